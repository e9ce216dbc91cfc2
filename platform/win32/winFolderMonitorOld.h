// The system's folder monitor: an inotify instance watched by a worker thread
// that hands each change to the queue's thread synchronously. A subtree watch
// is one inotify watch per folder, added as folders appear. A watcher that
// Stop cannot wait for (it is inside a send) is detached and ends by itself;
// the detached ones are freed by a later Stop or at the unit's end.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "core/threads/zqThreads2.h"
#include "platform/tqFolderMonitor.h"

class TFolderWatcher : public TThread {
 public:
  // Takes over the inotify descriptor with its watches (wd -> folder).
  TFolderWatcher(int inotifyFd, std::map<int, std::string> watches, int rootWd, bool subtree, uint32_t mask,
                 const String& path, TPostEventListEx* queue, uint32_t eventId, uint32_t pauseMs);

  void Terminate() override;
  // Clears the queue, so that no further change is sent.
  void Detach();
  bool InSend() const { return InSend_.load(); }
  void SetHandled() { Handled_.store(true); }

 protected:
  void Execute() override;
  void Cleanup() override;

 private:
  // Reads every waiting event; false when the watched folder itself went.
  bool ReadEvents();
  // Watches the folder and, for a subtree, every folder below it.
  void AddWatches(const std::string& folder);
  bool WaitWake(int timeoutMs);

  int Fd_;
  int WakeFd_ = -1;
  std::map<int, std::string> Watches_;
  int RootWd_;
  bool Subtree_;
  uint32_t Mask_;
  String Path_;
  std::mutex QueueLock_;
  TRefPtr<TPostEventListEx> Queue_;
  uint32_t EventId_;
  uint32_t PauseMs_;
  std::atomic<bool> Handled_{false};
  std::atomic<bool> InSend_{false};
};

class TFolderMonitor : public TFolderChangeMonitor {
 public:
  explicit TFolderMonitor(TPostEventListEx* queue);

  bool Start(const String& path, uint32_t flags) override;
  void Stop() override;
  uint32_t EventId() const { return EventId_; }

 protected:
  void Cleanup() override;

 private:
  void OnWatcherEvent(TRefObject* sender, uint32_t eventId, TEventParam param);

  uint32_t EventId_ = 0;
  TRefPtr<TFolderWatcher> Watcher_;
};

TFolderChangeMonitor* CreateWinFolderMonitor(TPostEventListEx* queue);
// Points CreateFolderMonitor at the inotify monitor.
void InitWinFolderMonitorOldUnit();
// Frees the detached watchers that have ended and puts the stub back.
void DoneWinFolderMonitorOldUnit();
// The detached watchers not freed yet (for tests).
int32_t DetachedFolderWatcherCount();
