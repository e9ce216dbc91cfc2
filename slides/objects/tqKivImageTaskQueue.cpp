/*
 * Makes shadows and pictures one after another on a worker thread and hands each result to its
 * completion. Enqueue starts the thread with the first task, and Run makes each result without
 * holding a lock before delivering it. Lock_ guards the list and the state of the current task,
 * while DeliveryLock_ is held through a completion so that cancelling waits for it. Code that
 * needs both takes DeliveryLock_ first.
 */
#include "slides/objects/tqKivImageTaskQueue.h"

#include "core/log/tqLog.h"

TKivImageTaskQueue::TKivImageTaskQueue(TShadowTaskMaker shadows, TPictureTaskMaker pictures)
    : ShadowMaker_(std::move(shadows)), PictureMaker_(std::move(pictures)) {}

bool TKivImageTaskQueue::Enqueue(TTask task) {
  std::lock_guard<std::mutex> g(Lock_);
  if (Stopping_) return false;
  Tasks_.push_back(std::move(task));
  // Run begins by taking Lock_, which is held here, so the new thread cannot look at the queue
  // before Worker_ is assigned.
  if (!Worker_.joinable()) Worker_ = std::thread([this] { Run(); });
  Wake_.notify_one();
  return true;
}

void TKivImageTaskQueue::AddImageTask(TShadowTaskDone done, const String& key, const String& pictureName,
                                      const TShadowParams& params, bool flag) {
  if (!done) return;
  TTask t;
  t.Key = key;
  t.ShadowDone = std::move(done);
  t.Name = pictureName;
  t.Params = params;
  t.Flag = flag;
  // After Stop the task is dropped and its completion is not called.
  Enqueue(std::move(t));
}

bool TKivImageTaskQueue::AddPictureTask(TPictureTaskDone done, const String& key, const String& pictureKey) {
  // A missing picture maker is refused here, whereas a missing shadow maker still leads to a null
  // delivery.
  if (!PictureMaker_ || !done) return false;
  TTask t;
  t.Key = key;
  t.IsPicture = true;
  t.PictureDone = std::move(done);
  t.Name = pictureKey;
  return Enqueue(std::move(t));
}

void TKivImageTaskQueue::CancelImageTasks(const String& key) {
  // A completion that runs now ends before the key counts as cancelled.
  std::lock_guard<std::recursive_mutex> d(DeliveryLock_);
  std::deque<TTask> dropped;  // released after the lock: a completion's captures may call back
  {
    std::lock_guard<std::mutex> g(Lock_);
    for (auto it = Tasks_.begin(); it != Tasks_.end();) {
      if (it->Key == key) {
        dropped.push_back(std::move(*it));
        it = Tasks_.erase(it);
      } else {
        ++it;
      }
    }
    // The running task has left the list, so it can only be marked. Run then discards its result.
    if (CurrentKey_ == key) CurrentCancelled_ = true;
  }
}

int32_t TKivImageTaskQueue::PendingCount() {
  std::lock_guard<std::mutex> g(Lock_);
  return static_cast<int32_t>(Tasks_.size());
}

void TKivImageTaskQueue::Stop() {
  std::thread worker;
  std::deque<TTask> dropped;  // released after the lock, as in CancelImageTasks
  {
    std::lock_guard<std::mutex> g(Lock_);
    Stopping_ = true;
    dropped.swap(Tasks_);
    CurrentCancelled_ = true;
    Wake_.notify_all();
    // Called from a completion: the worker ends by itself after it, and a
    // later Stop from another thread waits for it.
    if (Worker_.joinable() && Worker_.get_id() == std::this_thread::get_id()) return;
    // The thread is moved out and joined after Lock_ is released, because Run needs that lock to
    // finish.
    worker = std::move(Worker_);
  }
  if (worker.joinable()) worker.join();
}

void TKivImageTaskQueue::Run() {
  for (;;) {
    TTask task;
    {
      std::unique_lock<std::mutex> g(Lock_);
      Wake_.wait(g, [this] { return Stopping_ || !Tasks_.empty(); });
      // Stopping wins over tasks still in the list.
      if (Stopping_) return;
      task = std::move(Tasks_.front());
      Tasks_.pop_front();
      // Set under the same lock as the removal, so a cancel finds the task either in the list or
      // as the current one.
      CurrentKey_ = task.Key;
      CurrentCancelled_ = false;
    }
    TRefPtr<TShadow> shadow;
    TImagePtr picture;
    // An exception leaving a thread would end the program. After a failure here the empty result
    // is still delivered.
    try {
      if (task.IsPicture)
        picture = PictureMaker_(task.Name);
      else if (ShadowMaker_)
        shadow = ShadowMaker_(task.Name, task.Params, task.Flag);
    } catch (...) {
      LogSwallowedException(u"making the background image \"" + task.Name + u"\"", u"the object gets none");
    }
    // Held from the check through the completion, so CancelImageTasks cannot return between the
    // two.
    std::lock_guard<std::recursive_mutex> d(DeliveryLock_);
    {
      std::lock_guard<std::mutex> g(Lock_);
      const bool cancelled = CurrentCancelled_ || Stopping_;
      CurrentKey_.clear();
      if (cancelled) continue;
    }
    try {
      if (task.IsPicture)
        task.PictureDone(std::move(picture), task.Name);
      else
        task.ShadowDone(std::move(shadow));
    } catch (...) {
      LogSwallowedException(u"delivering the background image \"" + task.Name + u"\"", u"the object keeps none");
    }
  }
}

void TKivImageTaskQueue::Cleanup() {
  Stop();
  {
    // The last reference went in a completion, which the header forbids:
    // the worker cannot wait for itself. Say so rather than abort.
    std::lock_guard<std::mutex> g(Lock_);
    // Stop leaves the thread joinable when it was called on the worker itself, and destroying a
    // joinable std::thread terminates the program.
    if (Worker_.joinable()) {
      GetDebugLog()->Add(u"Image tasks: the queue was released by its own completion");
      Worker_.detach();
    }
  }
  TImageTaskQueue::Cleanup();
}

TRefPtr<TKivImageTaskQueue> CreateImageTaskQueue(TRefPtr<TFileAccessor> accessor, double blurScale) {
  TRefPtr<TSlideHostServices> services = GetSlideHostServices();
  TShadowTaskMaker shadows;
  // Without services the maker stays empty, and shadow tasks deliver null. The captured references
  // keep services and accessor alive for the worker.
  if (services)
    shadows = [services, accessor, blurScale](const String& name, const TShadowParams& params, bool) {
      TImagePtr picture = accessor && !name.empty() ? accessor->GetImage(name) : nullptr;
      return services->MakeShadow(picture.get(), name, params, blurScale, accessor.get());
    };
  TPictureTaskMaker pictures;
  if (accessor) pictures = [accessor](const String& key) { return accessor->GetImage(key); };
  return MakeRef<TKivImageTaskQueue>(std::move(shadows), std::move(pictures));
}
