/*
 * Runs engine work away from the calling thread. TKivThread repeats Step until told to stop and
 * owns an event queue; the loop itself does not process that queue, which is left to Step.
 * TKillThread takes over references and releases them on its own worker: Add files a pair in
 * Pending_, Run takes one a turn, and an object whose worker outlasts the wait limit is parked in
 * Waiting_. Its lists and its wait counter are guarded by the object's monitor.
 */
#include "engine/tqKivThreads.h"

#include "core/log/tqLog.h"
#include <string>

#include "core/text/tqUnicode.h"

// ---- TKivThread ----

TKivThread::TKivThread(String name) : TThread(std::move(name)), Queue_(MakeRef<TThreadEventList>()) {
  Queue_->Handler = [this](TRefObject* sender, uint32_t id, TEventParam param, bool& handled) {
    OnQueueEvent(sender, id, param, handled);
  };
}

bool TKivThread::Start() {
  // The id of an earlier run's thread must go, or SendEvent would take a call from that thread for
  // a send to itself.
  if (Queue_) Queue_->ResetProcessor();
  const bool started = TThread::Start();
  Started_.store(started);
  return started;
}

void TKivThread::Terminate() {
  // Closed first, so that a waiting sender is released even if the thread never processes the
  // queue again.
  if (Queue_) Queue_->Close();
  TThread::Terminate();
}

void TKivThread::Stop() {
  Terminate();
  WaitFor(kWaitInfinite);
}

void TKivThread::Execute() {
  OnStart();
  while (!Terminated()) {
    try {
      Step();
    } catch (...) {
      LogSwallowedException(u"A step of " + DisplayName(), u"the loop goes on");
    }
  }
  OnStop();
}

void TKivThread::Cleanup() {
  TThread::Cleanup();
  // A thread that did not end keeps the object (and its queue) alive.
  if (RefCount() > 0) return;
  if (Queue_) {
    // The handler holds a bare this and must not outlive the object through another holder of the
    // queue.
    Queue_->Handler = nullptr;
    Queue_.reset();
  }
}

void TKivThread::OnQueueEvent(TRefObject*, uint32_t, TEventParam, bool&) {}

// ---- TKillThread ----

TKillThread::TKillThread(uint32_t waitMs) : WaitLimit_(waitMs) {
  Start([this] { Run(); });
}

void TKillThread::Add(TRefObject* object, bool wait) {
  if (!object) return;
  TMonitorLock lock(*this);  // taking the monitor wakes the worker
  if (Pending_.empty()) Pending_.reserve(8);
  Pending_.push_back(TPair{object, wait});
  if (wait) ++PendingWaits_;
}

void TKillThread::AddAndWait(TRefObject* object) { Add(object, true); }
void TKillThread::AddRelease(TRefObject* object) { Add(object, false); }

int32_t TKillThread::PendingCount() {
  TMonitorLock lock(*this);
  return static_cast<int32_t>(Pending_.size());
}

int32_t TKillThread::WaitingCount() {
  TMonitorLock lock(*this);
  return static_cast<int32_t>(Waiting_.size());
}

int32_t TKillThread::PendingWaits() {
  TMonitorLock lock(*this);
  return PendingWaits_;
}

void TKillThread::Run() {
  for (;;) {
    TPair pair;
    bool have = false;
    std::vector<TRefObject*> done;
    size_t waitingBefore = 0, waitingAfter = 0;
    {
      TMonitorLock lock(*this);
      // Termination alone does not end the loop: pairs already queued are still worked off, one a
      // turn.
      if (Terminated() && Pending_.empty()) break;
      while (!Terminated() && Pending_.empty()) Wait();
      if (!Pending_.empty()) {
        pair = Pending_.front();
        Pending_.erase(Pending_.begin());
        have = true;
      }
      // The sweep: an active monitor whose worker still runs stays.
      waitingBefore = Waiting_.size();
      std::vector<TPair> keep;
      for (const TPair& w : Waiting_) {
        auto* monitor = dynamic_cast<TActiveMonitor*>(w.Object);
        if (monitor && monitor->State() == TActiveMonitor::asRunning)
          keep.push_back(w);
        else
          done.push_back(w.Object);
      }
      Waiting_.swap(keep);
      waitingAfter = Waiting_.size();
    }
    // Released outside the monitor, since a release may run a whole clean-up and Add would block
    // meanwhile.
    for (TRefObject* o : done) TRefObject::Release(o);
    if (waitingAfter != waitingBefore)
      EngineTrace(u"WaitList.Count " + Utf8ToUnicode(std::to_string(waitingAfter)));
    if (!have) continue;
    if (!pair.Wait) {
      TRefObject::Release(pair.Object);
      continue;
    }
    {
      TMonitorLock lock(*this);
      --PendingWaits_;
    }
    auto* monitor = dynamic_cast<TActiveMonitor*>(pair.Object);
    // The wait holds up the pairs queued behind this one. With a limit of 500 ms, a worker that
    // needs 800 ms is parked.
    if (!monitor || monitor->WaitForTimeout(WaitLimit_)) {
      TRefObject::Release(pair.Object);
    } else {
      TMonitorLock lock(*this);
      Waiting_.push_back(TPair{pair.Object, false});
    }
  }
}

void TKillThread::Cleanup() {
  int32_t waiting = 0;
  {
    TMonitorLock lock(*this);
    waiting = static_cast<int32_t>(Waiting_.size());
  }
  if (waiting > 0) EngineTrace(u"????????????? Kill Thread Free " + Utf8ToUnicode(std::to_string(waiting)));
  TActiveMonitor::Cleanup();
}
