#include "engine/tqAppServices.h"

#include <sys/resource.h>

#include <cerrno>

#include "core/log/tqLog.h"
#include "host/priority/HostPriority.h"
#include "render3d/engine/Dev3DScreenInfo.h"

namespace {

// One message of a post monitor on the application queue.
class TAppMessage : public TRefObject {
 public:
  TAppMessage(std::shared_ptr<TAppPostMonitor::TToken> token, uint32_t message, TRefObject* object)
      : Token(std::move(token)), Message(message), Object(object) {}
  std::shared_ptr<TAppPostMonitor::TToken> Token;
  uint32_t Message = 0;
  TRefObject* Object = nullptr;  // owned

 protected:
  void Cleanup() override {
    TRefObject::Free(std::exchange(Object, nullptr));
    TRefObject::Cleanup();
  }
};

std::mutex& QueueLock() {
  static std::mutex lock;
  return lock;
}
TRefPtr<TAppEventQueue>& QueueHolder() {
  static TRefPtr<TAppEventQueue> queue;
  return queue;
}

std::atomic<int32_t> LoadMode{0};
std::atomic<bool> RefusalLogged{false};

}  // namespace

std::function<void()> AppProcessMessagesHook;
std::function<bool()> AppTerminatingHook;

TAppEventQueue::TAppEventQueue() {
  PostBoxEventId_ = RegisterHandler(TEventMethod(this, [](TRefObject*, uint32_t, TEventParam param) {
    auto* message = dynamic_cast<TAppMessage*>(param);
    if (!message || !message->Token) return;
    // Held while the message is handled, so that the monitor cannot go
    // meanwhile; a monitor that went has cleared the target.
    std::lock_guard<std::mutex> lock(message->Token->Lock);
    if (TAppPostMonitor* target = message->Token->Target) target->HandleMessage(message->Message, message->Object);
  }));
}

void TAppEventQueue::Wake() {
  if (WakeHook) WakeHook();
}

TAppEventQueue* GetAppQueue() {
  std::lock_guard<std::mutex> lock(QueueLock());
  auto& q = QueueHolder();
  if (!q) q = MakeRef<TAppEventQueue>();
  return q.get();
}

void SetAppQueue(TAppEventQueue* queue) {
  TRefPtr<TAppEventQueue> old;
  {
    std::lock_guard<std::mutex> lock(QueueLock());
    old = std::move(QueueHolder());
    QueueHolder() = TRefPtr<TAppEventQueue>::Share(queue);
  }
  if (old && old.get() != queue) old->Close();
}

void AppProcessMessages() {
  if (AppProcessMessagesHook) {
    AppProcessMessagesHook();
    return;
  }
  GetAppQueue()->ProcessMessages();
}

bool AppTerminating() { return AppTerminatingHook ? AppTerminatingHook() : false; }

int32_t GetDisplayRefreshRate() {
  T3DScreenInfo* info = Get3DScreenInfo();
  return info ? info->GetRefreshRate() : 60;
}

TAppPostMonitor::TAppPostMonitor() : Token_(std::make_shared<TToken>()) { Token_->Target = this; }

void TAppPostMonitor::Post(uint32_t message, TRefObject* object) {
  TAppEventQueue* queue = GetAppQueue();
  // The queue frees the message (and the object with it) when it is closed.
  queue->PostEvent(queue->PostBoxEventId(), new TAppMessage(Token_, message, object));
}

bool TAppPostMonitor::StartWorker() {
  return Start([this] { Run(); });
}

void TAppPostMonitor::DetachMessages() {
  std::lock_guard<std::mutex> lock(Token_->Lock);
  Token_->Target = nullptr;
}

void TAppPostMonitor::Cleanup() {
  DetachMessages();
  TActiveMonitor::Cleanup();
}

void SetLoadMode(int32_t mode) {
  if (LoadMode.exchange(mode) == mode) return;
  const uint32_t cls = mode == 2 ? HIGH_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS;
  SetPriorityClass(cls);
  if (mode != 2) return;
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);
  if (errno == 0 && nice > NiceOfPriorityClass(cls) && !RefusalLogged.exchange(true))
    DebugOutput(u"SetLoadMode: the raised priority was refused; the show plays at normal priority");
}

int32_t GetLoadMode() { return LoadMode.load(); }
