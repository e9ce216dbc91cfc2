// The background image worker of a show: one thread that makes the shadows
// and pictures slide objects ask for, in the order they were asked, so that
// drawing never waits for a blur. Tasks are grouped by the asking object's
// key; cancelling a key drops its queued tasks and discards the result of
// the one being made. The completions run on the worker's thread; none may
// release the last reference to the queue.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "slides/objects/tqKivHostServices.h"

// Makes a shadow of the picture (by name) for the parameters; nil when none
// can be made.
using TShadowTaskMaker = std::function<TRefPtr<TShadow>(const String& pictureName, const TShadowParams& params,
                                                         bool flag)>;
// Makes the picture of a key; nil when none can be made.
using TPictureTaskMaker = std::function<TImagePtr(const String& pictureKey)>;

class TKivImageTaskQueue : public TImageTaskQueue {
 public:
  // Without a picture maker the queue takes no picture tasks. The worker
  // starts with the first task.
  TKivImageTaskQueue(TShadowTaskMaker shadows, TPictureTaskMaker pictures);

  // Drops the queued tasks, lets the current one end (its result is
  // discarded) and waits for the worker. Tasks added afterwards are dropped
  // at once. Safe to call more than once and from a completion.
  void Stop() override;
  void AddImageTask(TShadowTaskDone done, const String& key, const String& pictureName,
                    const TShadowParams& params, bool flag) override;
  // After it returns no completion of the key runs (one that was running
  // has ended). May be called from a completion.
  void CancelImageTasks(const String& key) override;
  bool AddPictureTask(TPictureTaskDone done, const String& key, const String& pictureKey) override;

  // Tasks waiting (not counting the one being made).
  int32_t PendingCount();

 protected:
  void Cleanup() override;

 private:
  struct TTask {
    String Key;
    bool IsPicture = false;
    TShadowTaskDone ShadowDone;
    TPictureTaskDone PictureDone;
    String Name;  // picture name or picture key
    TShadowParams Params;
    bool Flag = false;
  };
  bool Enqueue(TTask task);
  void Run();

  TShadowTaskMaker ShadowMaker_;
  TPictureTaskMaker PictureMaker_;
  std::mutex Lock_;
  // Held while a completion runs: cancelling waits for it. Recursive, so a
  // completion may cancel or add.
  std::recursive_mutex DeliveryLock_;
  std::condition_variable Wake_;
  std::deque<TTask> Tasks_;
  String CurrentKey_;
  bool CurrentCancelled_ = false;
  bool Stopping_ = false;
  std::thread Worker_;
};

// A queue over a file accessor and the installed slide-host services: the
// pictures from the accessor, the shadows from the services' shadow maker at
// the given blur scale. Nil services make a queue without shadows.
TRefPtr<TKivImageTaskQueue> CreateImageTaskQueue(TRefPtr<TFileAccessor> accessor, double blurScale);
