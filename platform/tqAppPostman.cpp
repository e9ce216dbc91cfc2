/*
 * Carries messages from other threads to the user-interface thread. A post box wraps a message and
 * its parameter in a reference-counted item; the postman puts that item on the application's event
 * queue under one registered event id, and DeliverMessage runs there and calls the box's handler.
 * Pending_ lists posted items without holding them, so an item strikes itself off when it goes.
 * HandlerLock_ guards the handler itself, while DeliverLock_ spans a running delivery, which is
 * why an owner closes its box first and then waits for it to fall idle.
 */
#include "platform/tqAppPostman.h"

#include <algorithm>

#include "platform/tqApplication.h"

// ---- TAppPostBox ----

TAppPostBox::TAppPostBox(TAppPostman* postman, THandler handler)
    : Postman_(TRefPtr<TAppPostman>::Share(postman)), Handler_(std::move(handler)) {}

// Answers with a copy, so the caller runs the handler without HandlerLock_; that mutex is not
// recursive, and a handler that closes its own box would otherwise block on itself.
TAppPostBox::THandler TAppPostBox::Handler() {
  std::lock_guard<std::mutex> g(HandlerLock_);
  return Handler_;
}

// Takes the lock a delivery holds and lets it go at once. The mutex is recursive, so a call from
// inside the handler returns instead of deadlocking.
void TAppPostBox::WaitIdle() { std::lock_guard<std::recursive_mutex> g(DeliverLock_); }

bool TAppPostBox::DoPost(uint32_t message, TRefObject* param) {
  if (!Handler() || !Postman_) return false;
  auto* item = new TAppPostman::TMessageItem;
  item->Msg = message;
  item->Param = param;
  item->Box = TRefPtr<TAppPostBox>::Share(this);
  // Once accepted, the item belongs to the queue and may already be freed on the other thread, so
  // it is not touched again.
  if (Postman_->PostItem(item)) return true;
  // Refused: Post disposes of the parameter.
  item->Param = nullptr;
  TRefObject::Release(item);
  return false;
}

// The item owns param from here on, so it is freed with the item whether the send was refused or
// handled.
bool TAppPostBox::Send(uint32_t message, TRefObject* param) {
  TRefPtr<TAppPostman::TMessageItem> item = TRefPtr<TAppPostman::TMessageItem>::Adopt(new TAppPostman::TMessageItem);
  item->Msg = message;
  item->Param = param;
  item->Box = TRefPtr<TAppPostBox>::Share(this);
  if (!Postman_ || !Postman_->SendItem(item.get())) return false;
  return item->Handled;
}

// A delivery that has already copied the handler still finishes; WaitIdle is what waits for it.
void TAppPostBox::DoClose() {
  std::lock_guard<std::mutex> g(HandlerLock_);
  Handler_ = nullptr;
}

void TAppPostBox::Cleanup() {
  {
    std::lock_guard<std::mutex> g(HandlerLock_);
    Handler_ = nullptr;
  }
  Postman_.reset();
  TPostBox::Cleanup();
}

// ---- TAppPostman ----

void TAppPostman::TMessageItem::Cleanup() {
  // An item dropped undelivered is still listed; it must leave Pending_ before its memory goes.
  if (Postman) Postman->Forget(this);
  TRefObject::Free(std::exchange(Param, nullptr));
  Box.reset();
  TRefObject::Cleanup();
}

TAppPostBox* TAppPostman::CreatePostBox(TAppPostBox::THandler handler) {
  TMonitorLock g(*this);
  return new TAppPostBox(this, std::move(handler));
}

int32_t TAppPostman::PendingCount() {
  TMonitorLock g(*this);
  return static_cast<int32_t>(Pending_.size());
}

uint32_t TAppPostman::EventId() {
  TMonitorLock g(*this);
  return EventId_;
}

// Accepts items that are not listed, since sent ones do not enter Pending_. PostItem calls this
// with the monitor taken, so the monitor has to allow re-entry.
void TAppPostman::Forget(TMessageItem* item) {
  TMonitorLock g(*this);
  auto it = std::find(Pending_.begin(), Pending_.end(), item);
  if (it != Pending_.end()) Pending_.erase(it);
  item->Postman = nullptr;
}

// Compares serials rather than pointers, because a new application may lie at the address of a
// freed one.
uint32_t TAppPostman::EnsureEventId(TApplication* app) {
  // A later application (tests make several) gets the handler anew.
  if (EventId_ == 0 || EventOwner_ != app->Serial()) {
    EventId_ = app->AllocateId();
    EventOwner_ = app->Serial();
    app->AddHandler(EventId_, TEventMethod(this, &TAppPostman::DeliverMessage));
  }
  return EventId_;
}

bool TAppPostman::PostItem(TMessageItem* item) {
  TMonitorLock g(*this);
  TApplication* app = Application();
  if (!app || app->GetTerminated()) return false;
  // Listed before the post: the user-interface thread may start delivering before TryPostEvent
  // returns, and its Forget has to find the entry. It waits there for the monitor held here.
  Pending_.push_back(item);
  item->Postman = this;
  const uint32_t id = EnsureEventId(app);
  // Held across the post: a refused post has freed the queue's reference.
  TRefObject::AddRef(item);
  const bool accepted = app->TryPostEvent(id, item);
  if (!accepted) {
    Forget(item);
    return false;  // the caller's reference is the one left
  }
  TRefObject::Release(item);
  return true;
}

bool TAppPostman::SendItem(TMessageItem* item) {
  TRefPtr<TApplication> app;
  uint32_t id = 0;
  {
    TMonitorLock g(*this);
    TApplication* current = Application();
    if (!current || current->GetTerminated()) return false;
    // The monitor is left before the send, because DeliverMessage takes it in Forget on the other
    // thread and both would wait for ever. This reference keeps the application alive meanwhile.
    app = TRefPtr<TApplication>::Share(current);
    id = EnsureEventId(current);
  }
  app->SendEvent(id, item);
  return true;
}

void TAppPostman::DeliverMessage(TRefObject*, uint32_t eventId, TEventParam param) {
  auto* item = dynamic_cast<TMessageItem*>(param);
  if (!item) return;
  // Keeps the postman alive should a handler give up the last other reference to it.
  TRefPtr<TAppPostman> self = TRefPtr<TAppPostman>::Share(this);
  if (Notifiers_) NotifyChain(Notifiers_, 0, eventId, item);
  Forget(item);
  if (TAppPostBox* box = item->Box.get()) {
    // Taken before the handler is fetched. After a Close, a delivery either holds this lock
    // already, and WaitIdle waits for it, or gets it later and finds no handler.
    std::lock_guard<std::recursive_mutex> delivering(box->DeliverLock_);
    if (TAppPostBox::THandler handler = box->Handler()) handler(item->Msg, item->Param);
  }
  item->Handled = true;
  if (Notifiers_) NotifyChain(Notifiers_, 1, eventId, nullptr);
}

void TAppPostman::Cleanup() {
  {
    TMonitorLock g(*this);
    // Queued items may outlive the postman; without the back pointer their Cleanup does not call
    // into it.
    for (TMessageItem* item : Pending_) item->Postman = nullptr;
    Pending_.clear();
  }
  TMonitor::Cleanup();
}

TAppPostman* Postman() {
  // Lives as long as the process: workers may post until the very end.
  static TAppPostman* postman = new TAppPostman;
  return postman;
}

// ---- TPostmanEventNotifier ----

TPostmanEventNotifier::TPostmanEventNotifier(TAppPostman* postman, TNotifyCallback callback)
    : TCallbackNotifyItem(std::move(callback)), Postman_(TRefPtr<TAppPostman>::Share(postman)) {
  if (!Postman_) return;
  TMonitorLock g(*Postman_);
  AddNotifyItem(this, Postman_->Notifiers_);
}

void TPostmanEventNotifier::Cleanup() {
  if (Postman_) {
    {
      // The inner block gives the monitor back before the reset below, which may free the very
      // object that is locked.
      TMonitorLock g(*Postman_);
      RemoveNotifyItem(this, Postman_->Notifiers_);
    }
    Postman_.reset();
  }
  TCallbackNotifyItem::Cleanup();
}

// ---- TAppPostMonitor ----

TAppPostMonitor::TAppPostMonitor() {
  // The handler captures this without a reference, so Cleanup has to detach the box before the
  // object goes.
  PostBox_ = TRefPtr<TAppPostBox>::Adopt(
      Postman()->CreatePostBox([this](uint32_t message, TRefObject* param) { HandleMessage(message, param); }));
}

bool TAppPostMonitor::Start() { return TActiveMonitor::Start([this] { Execute(); }); }

void TAppPostMonitor::Terminate() {
  if (PostBox_) PostBox_->Close();
  TActiveMonitor::Terminate();
}

void TAppPostMonitor::WaitUntilOrTerminated(std::chrono::steady_clock::time_point Due) {
  Lock();
  // The clock is read again after each wake, as a wait can end early. The added 1 makes up for
  // truncation: 250.7 ms left waits 251, and 0.4 ms left waits 1 instead of spinning on 0.
  for (auto now = std::chrono::steady_clock::now(); !Terminated() && now < Due; now = std::chrono::steady_clock::now())
    WaitTimeout(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Due - now).count() + 1));
  Leave();
}

void TAppPostMonitor::DetachMessages() {
  if (!PostBox_) return;
  // Closed before waiting; the other way round a new delivery could start in between.
  PostBox_->Close();
  PostBox_->WaitIdle();
}

void TAppPostMonitor::Cleanup() {
  DetachMessages();
  PostBox_.reset();
  TActiveMonitor::Cleanup();
}

void TerminateAndFree(TAppPostMonitor*& monitor) {
  // The caller's pointer is nil before the wait begins, so code that runs meanwhile does not find
  // a monitor on its way out.
  TAppPostMonitor* m = std::exchange(monitor, nullptr);
  if (!m) return;
  m->Terminate();
  m->WaitFor();
  TRefObject::Free(m);
}
