// The step after encoding for disc outputs: the ".meta" control file of the
// outside muxing tool and the worker thread that runs the tool and reports
// its end to the user-interface thread through a post box. Also the queued
// post box the progress form falls back to when no platform postman is
// installed: its messages wait until the form's tick pumps them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/threads/tqMonitors.h"
#include "export/seams/ExportSeams.h"

// Holds posted messages until Pump hands them to the handler on the
// caller's thread. Messages still queued at release are dropped with their
// objects.
class TQueuedPostBox : public TPostBox {
 public:
  explicit TQueuedPostBox(TPostHandler handler) : Handler(std::move(handler)) {}
  // Delivers what is queued; answers the number delivered.
  int32_t Pump();

 protected:
  bool DoPost(uint32_t message, TRefObject* object) override;
  bool DoSend(uint32_t, TRefObject*) override { return false; }
  void DoClose() override;
  void Cleanup() override;

 private:
  void DropQueued();
  TPostHandler Handler;
  std::mutex QueueLock;
  std::deque<std::pair<uint32_t, TRefObject*>> Queue;
};

// A post box from the platform postman, else a queued one.
TPostBox* CreateProgressPostBox(const TPostHandler& handler);

// True when a name can go into the control file: no double quote, CR or LF
// (the tool's line format has no escape for them).
bool IsAuthoringNameSafe(const String& name);

// The three lines of the control file (UTF-8, "\n" between them, none at
// the end); inputs are the batch's output files in order.
std::string BuildAuthoringMeta(const std::vector<String>& outputs, bool bluRay);

// Writes the control file ".meta" into folder (created anew: an existing
// one is deleted first; the file is opened exclusively and never through a
// link). Answers its path; raises EFileOpenError when it cannot be created
// and EFileAccessError when an existing one cannot be deleted.
String WriteAuthoringMeta(const String& folder, const std::string& text);

// The default place of the muxing tool, from the program's folder.
String DefaultAuthoringToolPath();

// Runs the muxing tool once on its own thread and posts message 0 when it
// has ended; the done method then runs on the thread that delivers the post
// box's messages. Success tells whether the tool ran and exited with 0.
class TAuthoringMonitor : public TActiveMonitor {
 public:
  TAuthoringMonitor(std::vector<std::string> argv, std::function<void(bool success)> done);
  // The post box (to pump a queued one).
  TPostBox* PostBox() const { return Box.get(); }
  bool Started() const { return Started_; }

 protected:
  void Cleanup() override;

 private:
  void Run();
  void HandlePost(uint32_t message);
  std::vector<std::string> Argv;
  std::function<void(bool)> Done;
  TRefPtr<TPostBox> Box;
  bool Started_ = false;
  std::atomic<bool> Success{false};
};
