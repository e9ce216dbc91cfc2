#include "core/threads/tqMonitors.h"

#include "core/text/tqUnicode.h"
#include "core/log/tqLog.h"

namespace {

struct MonitorsUnit {
  std::recursive_mutex UnitLock;
  std::atomic<bool> Initialised{true};
  std::mutex CountLock;
  std::condition_variable CountChanged;
  int32_t LiveWorkers = 0;
};

// The unit's finalisation: waits for the live workers when the process ends.
struct MonitorsAtExit {
  ~MonitorsAtExit();
};

MonitorsUnit& Unit() {
  // Never destroyed: workers left alive may still end after the exit wait.
  static MonitorsUnit* unit = new MonitorsUnit;
  static MonitorsAtExit atExit;
  return *unit;
}

MonitorsAtExit::~MonitorsAtExit() {
  WaitForActiveThreads(10000);
  Unit().Initialised = false;
}

void ChangeLiveWorkers(int32_t delta) {
  MonitorsUnit& u = Unit();
  std::lock_guard<std::mutex> g(u.CountLock);
  u.LiveWorkers += delta;
  u.CountChanged.notify_all();
}

}  // namespace

// ---- TMonitor ----

void TMonitor::Enter() {
  std::unique_lock<std::mutex> lk(State_);
  const std::thread::id me = std::this_thread::get_id();
  if (Owner_ != me || Count_ == 0) {
    Changed_.wait(lk, [this] { return Count_ == 0; });
    Owner_ = me;
  }
  ++Count_;
  ++Acquisitions_;
  Changed_.notify_all();
}

void TMonitor::Leave() {
  std::lock_guard<std::mutex> g(State_);
  if (Count_ <= 0 || Owner_ != std::this_thread::get_id()) return;  // not held by the caller
  if (--Count_ == 0) {
    Owner_ = std::thread::id();
    Changed_.notify_all();
  }
}

int32_t TMonitor::LockDepth() const {
  std::lock_guard<std::mutex> g(State_);
  return (Count_ > 0 && Owner_ == std::this_thread::get_id()) ? Count_ : 0;
}

int32_t TMonitor::GiveUp(std::unique_lock<std::mutex>& lk) {
  if (Count_ <= 0 || Owner_ != std::this_thread::get_id()) return 0;
  int32_t depth = Count_;
  Count_ = 0;
  Owner_ = std::thread::id();
  Changed_.notify_all();
  return depth;
}

void TMonitor::TakeBack(std::unique_lock<std::mutex>& lk, int32_t depth) {
  Changed_.wait(lk, [this] { return Count_ == 0; });
  Owner_ = std::this_thread::get_id();
  Count_ = depth;
  // Coming back is an acquisition too: a further waiter re-checks.
  ++Acquisitions_;
  Changed_.notify_all();
}

void TMonitor::Wait() {
  std::unique_lock<std::mutex> lk(State_);
  const uint64_t seen = Acquisitions_;
  const int32_t depth = GiveUp(lk);
  if (depth == 0) return;  // the caller did not hold the monitor
  Changed_.wait(lk, [&] { return Acquisitions_ != seen; });
  TakeBack(lk, depth);
}

bool TMonitor::WaitTimeout(uint32_t ms) {
  std::unique_lock<std::mutex> lk(State_);
  const uint64_t seen = Acquisitions_;
  const int32_t depth = GiveUp(lk);
  if (depth == 0) return false;
  bool taken = TWaitDeadline(ms).Wait(Changed_, lk, [&] { return Acquisitions_ != seen; });
  TakeBack(lk, depth);
  return taken;
}

void TMonitor::Sleep(uint32_t ms) {
  std::unique_lock<std::mutex> lk(State_);
  const int32_t depth = GiveUp(lk);
  lk.unlock();
  SysSleep(ms);
  lk.lock();
  if (depth > 0) TakeBack(lk, depth);
}

// ---- TActiveThread ----

bool TActiveThread::StartFor(TActiveMonitor* monitor) {
  if (!Procedure || !monitor) return false;
  TRefObject::AddRef(monitor);
  Monitor_ = monitor;
  monitor->Worker_ = this;
  if (Start()) return true;
  monitor->Worker_ = nullptr;
  Monitor_ = nullptr;
  TRefObject::Release(monitor);
  return false;
}

void TActiveThread::Execute() {
  TActiveMonitor* m = Monitor_;
  if (!m) return;
  if (m->State_ == TActiveMonitor::asStarting) {
    m->Enter();
    m->State_ = TActiveMonitor::asRunning;
  }
  try {
    Procedure();
  } catch (...) {
    // A procedure that raises ends the worker like one that returns.
    LogSwallowedException(u"Running a monitor's worker procedure", u"the worker ends as if it had returned");
  }
  // Taking the monitor wakes anybody waiting for the worker's end.
  if (!m->HeldByCurrentThread()) m->Enter();
  m->State_ = TActiveMonitor::asDone;
  Monitor_ = nullptr;
  std::function<void()> done = std::move(m->OnWorkerDone);
  m->Leave();
  // The last reference may go here, taking the monitor and this object with
  // it; nothing of either is touched afterwards. The hook was taken out onto
  // this thread's stack for that reason: it runs whatever went.
  TRefObject::Release(m);
  if (done) done();
}

// ---- TActiveMonitor ----

bool TActiveMonitor::Start(std::function<void()> procedure, bool startLocked) {
  TMonitorLock guard(*this);
  if (Worker_) return false;
  State_ = startLocked ? asStarting : asRunning;
  auto* thread = new TActiveThread(u"ActiveThread:" + Utf8ToUnicode(ClassName()));
  thread->Procedure = std::move(procedure);
  if (thread->StartFor(this)) {
    ChangeLiveWorkers(1);
    return true;
  }
  TRefObject::Free(thread);
  // Nothing started: a later Lock must not wait for a start that never comes.
  State_ = asNotStarted;
  return false;
}

void TActiveMonitor::Lock() {
  Enter();
  while (State_ == asStarting) Wait();
}

void TActiveMonitor::Terminate() {
  TMonitorLock guard(*this);
  Terminated_ = true;
}

void TActiveMonitor::WaitFor() {
  TMonitorLock guard(*this);
  while (State_ == asRunning) Wait();
}

bool TActiveMonitor::WaitForTimeout(uint32_t ms) {
  if (ms == kWaitInfinite) {
    WaitFor();
    return true;
  }
  TMonitorLock guard(*this);
  const uint32_t start = GetMsSinceStart();
  while (State_ == asRunning) {
    const uint32_t elapsed = GetMsSinceStart() - start;
    if (elapsed >= ms) break;
    // Wakes when the worker takes the monitor to report its end.
    WaitTimeout(ms - elapsed);
  }
  return State_ != asRunning;
}

void TActiveMonitor::Cleanup() {
  if (TActiveThread* worker = Worker_) {
    Worker_ = nullptr;
    TRefObject::Free(worker);
    ChangeLiveWorkers(-1);
  }
  TMonitor::Cleanup();
}

// ---- TPostBox ----

bool TPostBox::Post(uint32_t message, TRefObject* object) {
  bool accepted = false;
  {
    TMonitorLock guard(*this);
    if (!Closed_) accepted = DoPost(message, object);
  }
  if (!accepted) TRefObject::Free(object);
  return accepted;
}

void TPostBox::Close() {
  TMonitorLock guard(*this);
  if (Closed_) return;
  Closed_ = true;
  DoClose();
}

// ---- Unit ----

bool EnterMonitorsLock() {
  MonitorsUnit& u = Unit();
  if (!u.Initialised) return false;
  u.UnitLock.lock();
  return true;
}

void LeaveMonitorsLock() {
  MonitorsUnit& u = Unit();
  if (u.Initialised) u.UnitLock.unlock();
}

int32_t ActiveThreadCount() {
  MonitorsUnit& u = Unit();
  std::lock_guard<std::mutex> g(u.CountLock);
  return u.LiveWorkers;
}

int32_t WaitForActiveThreads(uint32_t ms) {
  MonitorsUnit& u = Unit();
  std::unique_lock<std::mutex> lk(u.CountLock);
  TWaitDeadline(ms).Wait(u.CountChanged, lk, [&] { return u.LiveWorkers <= 0; });
  return u.LiveWorkers;
}
