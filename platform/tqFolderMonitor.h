// Telling a window when the files of a folder change. The monitor is
// platform-neutral; the factory starts at a stub that never watches, and the
// system's unit (win32/winFolderMonitorOld, over inotify) points it at a real
// monitor. Change handlers always run on the thread of the event queue.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "core/threads/tqEventList.h"

// Start flags.
enum : uint32_t {
  fmSubtree = 1,     // watch the folder's subfolders too
  fmAttributes = 2,  // also report attribute changes
};

class TFolderChangeMonitor : public TRefObject {
 public:
  using TChangeEvent = std::function<void(TFolderChangeMonitor* monitor)>;

  explicit TFolderChangeMonitor(TPostEventListEx* queue);

  // Stops any current watch, then watches the path; true when watching.
  virtual bool Start(const String& path, uint32_t flags) = 0;
  // Ends the current watch; the monitor can be started again.
  virtual void Stop() = 0;

  TPostEventListEx* Queue() const { return Queue_.get(); }
  const String& Path() const { return Path_; }
  bool Active() const { return Active_; }
  // Called on the queue's thread, once per notification of the system.
  TChangeEvent OnChange;
  // The pause after a change, in which further changes gather into the next
  // notification.
  uint32_t PauseMs = 100;

 protected:
  void Cleanup() override;

  TRefPtr<TPostEventListEx> Queue_;
  String Path_;
  bool Active_ = false;
};

// The monitor of a system that cannot watch folders: it never starts.
class TFolderMonitorStub : public TFolderChangeMonitor {
 public:
  using TFolderChangeMonitor::TFolderChangeMonitor;
  bool Start(const String& path, uint32_t flags) override;
  void Stop() override;
};

// A new monitor on the queue; the caller owns the reference.
using TCreateFolderMonitor = TFolderChangeMonitor* (*)(TPostEventListEx* queue);
extern TCreateFolderMonitor CreateFolderMonitor;
// The stub's factory, where CreateFolderMonitor starts.
TFolderChangeMonitor* CreateFolderMonitorStub(TPostEventListEx* queue);
