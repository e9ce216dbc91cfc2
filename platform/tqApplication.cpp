#include "platform/tqApplication.h"

#include <atomic>

namespace {

std::atomic<TApplication*> TheApplication{nullptr};
std::atomic<int32_t> ProcessExitCode{0};
std::atomic<uint64_t> NextSerial{1};
thread_local bool WakeRefused = false;

}  // namespace

std::function<void()> CreateApplicationHook;

void CreateApplication() {
  if (CreateApplicationHook) CreateApplicationHook();
}

int32_t GetExitCode() { return ProcessExitCode.load(); }
void SetExitCode(int32_t code) { ProcessExitCode.store(code); }

TApplication* Application() { return TheApplication.load(); }

void RetireApplication(TApplication* app) { TheApplication.compare_exchange_strong(app, nullptr); }

void TCallHandle::Cleanup() {
  TRefObject::Free(std::exchange(Param, nullptr));
  TRefObject::Cleanup();
}

TApplication::TApplication() : TPostEventListEx(1024, 1), Serial_(NextSerial.fetch_add(1)) {
  CallEventId_ = RegisterHandler(TEventMethod(this, &TApplication::RunCall));
  TheApplication.store(this);
}

void TApplication::Cleanup() {
  RemoveHandler(CallEventId_, TEventMethod(this, &TApplication::RunCall));
  RetireApplication(this);
  TPostEventListEx::Cleanup();
}

void TApplication::NoteWakeRefused(bool refused) { WakeRefused = refused; }

bool TApplication::TryPostEvent(uint32_t eventId, TEventParam param) {
  WakeRefused = false;
  PostEvent(eventId, param);
  return !WakeRefused;
}

void TApplication::Terminate() {
  if (Terminating_.exchange(true)) return;
  if (OnTerminate) OnTerminate(this);
}

TCallHandle* TApplication::PostCall(const TEventMethod& method, TRefObject* sender, uint32_t id, TRefObject* param) {
  auto* handle = new TCallHandle;
  handle->Method = method;
  handle->Sender = sender;
  handle->Id = id;
  handle->Param = param;
  TRefObject::AddRef(handle);  // the queue's reference
  if (TryPostEvent(CallEventId_, handle)) return handle;
  // Refused: the queue dropped its reference already, unless the owner took
  // the event in its last drain; then this release makes it a cancelled
  // call, which does not run.
  TRefObject::Release(handle);
  return nullptr;
}

void TApplication::RunCall(TRefObject*, uint32_t, TEventParam param) {
  auto* handle = dynamic_cast<TCallHandle*>(param);
  // Only the queue holds it: the caller released it, the call is cancelled.
  if (!handle || handle->RefCount() < 2) return;
  if (handle->Method) handle->Method(handle->Sender, handle->Id, handle->Param);
  if (handle->RefCount() >= 2) TRefObject::Release(handle);
}
