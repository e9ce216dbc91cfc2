/*
 * Runs HTTP requests one at a time on a worker thread and reports them through callbacks. Get
 * fills a single pending slot and starts a timer; Execute takes the request, transfers it and
 * posts the result, which HandleMessage passes to OnDone. A serial number ties each result to the
 * request it answers, so one that arrives after its timeout can be told apart. The lock covers the
 * request state the threads exchange, and OnDone and OnProgress are called after it is released.
 */
#include "platform/tqHTTPGet.h"

THTTPClientFactory CreateHTTPClient;

void THTTPGetInfo::Cleanup() {
  TRefObject::Free(Stream);
  Stream = nullptr;
  TRefObject::Cleanup();
}

THTTPClientThread::THTTPClientThread() {
  Timer_.SetOnTimer([this](TTimerEvent*) { OnTimeout(); });
  Timer_.SetInterval(TimeoutMs);
}

bool THTTPClientThread::Get(const String& url) {
  Lock();
  // Busy_ stays set until HandleMessage has taken the result, so a request that timed out still
  // blocks a new one until the worker finishes.
  if (Busy_ || Terminated()) {
    Leave();
    return false;
  }
  Busy_ = true;
  CancelRequested_ = false;
  HasPending_ = true;
  PendingURL_ = url;
  PendingKind_ = hkGetData;
  PendingStream_ = nullptr;
  ++Serial_;
  Leave();
  Timer_.SetEnabled(false);
  Timer_.SetInterval(TimeoutMs);
  Timer_.SetEnabled(true);
  return true;
}

void THTTPClientThread::Cancel() {
  Lock();
  CancelRequested_ = true;
  // Client_ is set only during a transfer; before that, the flag alone carries the cancellation.
  if (Client_) Client_->Abort();
  Leave();
}

bool THTTPClientThread::Busy() {
  Lock();
  const bool busy = Busy_;
  Leave();
  return busy;
}

void THTTPClientThread::Terminate() {
  Timer_.SetEnabled(false);
  Lock();
  // A worker inside a long transfer would otherwise keep the caller of
  // WaitFor waiting for the whole transfer.
  if (Client_) Client_->Abort();
  Leave();
  TAppPostMonitor::Terminate();
}

void THTTPClientThread::Cleanup() {
  TRefObject::Free(PendingStream_);
  PendingStream_ = nullptr;
  Timer_.SetEnabled(false);
  TAppPostMonitor::Cleanup();
}

void THTTPClientThread::OnTimeout() {
  Timer_.SetEnabled(false);
  Lock();
  const bool busy = Busy_;
  // Marks this request as answered. If request 7 times out, its later result is dropped in
  // HandleMessage, while request 8 no longer matches.
  if (busy) TimedOutSerial_ = Serial_;
  Leave();
  if (!busy) return;
  TByteString empty;
  if (OnDone) OnDone(this, hsTimedOut, empty, nullptr);
}

void THTTPClientThread::OnClientProgress(THTTPClient* client, uint32_t position, uint32_t total) {
  Lock();
  // Catches a cancellation made before Client_ was set, at the first progress report.
  if (CancelRequested_) client->Abort();
  // At most one report waits; it carries whatever position is newest when
  // the user-interface thread takes it.
  ProgressPosition_ = position;
  ProgressTotal_ = total;
  ProgressSerial_ = RunningSerial_;
  const bool post = !ProgressPending_;
  ProgressPending_ = true;
  Leave();
  if (post) PostBox()->Post(MsgProgress, nullptr);
}

void THTTPClientThread::Execute() {
  THTTPClient* client = CreateHTTPClient ? CreateHTTPClient() : nullptr;
  if (client) client->OnProgress = [this](THTTPClient* c, uint32_t p, uint32_t t) { OnClientProgress(c, p, t); };
  while (!Terminated()) {
    TRefPtr<THTTPGetInfo> info = MakeRef<THTTPGetInfo>();
    Lock();
    while (!HasPending_ && !Terminated()) Wait();
    if (Terminated()) {
      Leave();
      break;
    }
    info->URL = std::move(PendingURL_);
    info->Kind = PendingKind_;
    info->Stream = PendingStream_;
    info->Serial = Serial_;
    PendingURL_.clear();
    PendingStream_ = nullptr;
    HasPending_ = false;
    RunningSerial_ = info->Serial;
    Client_ = client;
    Leave();
    // Without a client the result stays empty, which HandleMessage reports as hsFailed.
    if (client) {
      switch (info->Kind) {
        case hkGetText: client->GetText(info->Result, info->URL); break;
        case hkDownload: client->Download(info->Result, info->URL, info->Stream); break;
        default: client->GetData(info->Result, info->URL); break;
      }
    }
    Lock();
    // Cleared under the lock so that Cancel and Terminate cannot abort an idle or freed client.
    Client_ = nullptr;
    Leave();
    PostBox()->Post(MsgDone, info.release());
  }
  TRefObject::Free(client);
}

void THTTPClientThread::HandleMessage(uint32_t message, TRefObject* param) {
  if (message == MsgDone) {
    auto* info = static_cast<THTTPGetInfo*>(param);
    Timer_.SetEnabled(false);
    Lock();
    // Only the request the user-interface thread gave up on is dropped; the
    // next one is answered as usual.
    const bool late = info->Serial == TimedOutSerial_;
    const bool cancelled = CancelRequested_;
    Leave();
    if (!late) {
      uint8_t status = info->Result.IsEmpty() ? hsFailed : hsSucceeded;
      // Cancellation wins even when data has arrived.
      if (cancelled) status = hsCancelled;
      // Taken out of info so that its Cleanup does not free the stream given to OnDone.
      TStream* stream = std::exchange(info->Stream, nullptr);
      if (OnDone) OnDone(this, status, info->Result, stream);
      else TRefObject::Free(stream);
    }
    Lock();
    // Cleared after OnDone returns, so a Get called from inside OnDone returns false.
    Busy_ = false;
    Leave();
  } else if (message == MsgProgress) {
    Lock();
    ProgressPending_ = false;
    const uint32_t position = ProgressPosition_, total = ProgressTotal_;
    const bool report = !CancelRequested_ && ProgressSerial_ != TimedOutSerial_;
    Leave();
    if (report && OnProgress) OnProgress(this, position, total);
  }
}
