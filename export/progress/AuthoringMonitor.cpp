/*
 * Carries messages from worker threads to the thread that pumps them, and uses this to run an
 * outside muxing tool in the background. Queued messages own a reference to their object until
 * they are delivered or dropped. Separate functions build and write the tool's control file; the
 * monitor then runs the given arguments once, stores the result and posts message 0, whose
 * delivery calls the done method.
 */
#include "export/progress/AuthoringMonitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"

// ---- Queued post box ----

bool TQueuedPostBox::DoPost(uint32_t message, TRefObject* object) {
  std::lock_guard<std::mutex> g(QueueLock);
  Queue.emplace_back(message, object);
  return true;
}

// The lock is taken anew for each message and released before the handler runs, so a handler may
// post; its message is delivered by the same call. Closing the box from a handler ends the loop.
int32_t TQueuedPostBox::Pump() {
  int32_t count = 0;
  for (;;) {
    std::pair<uint32_t, TRefObject*> item;
    {
      std::lock_guard<std::mutex> g(QueueLock);
      if (Queue.empty() || Closed()) break;
      item = Queue.front();
      Queue.pop_front();
    }
    // Takes over the queue's reference and releases it after the handler returns; a handler that
    // keeps the object needs its own.
    TRefPtr<TRefObject> object = TRefPtr<TRefObject>::Adopt(item.second);
    if (Handler) Handler(item.first, object.get());
    ++count;
  }
  return count;
}

void TQueuedPostBox::DropQueued() {
  std::deque<std::pair<uint32_t, TRefObject*>> dropped;
  {
    std::lock_guard<std::mutex> g(QueueLock);
    // Swapped out first so the objects are freed without the lock; a destructor that posts here
    // would otherwise deadlock.
    dropped.swap(Queue);
  }
  for (auto& item : dropped) TRefObject::Free(item.second);
}

void TQueuedPostBox::DoClose() { DropQueued(); }

void TQueuedPostBox::Cleanup() {
  DropQueued();
  TPostBox::Cleanup();
}

TPostBox* CreateProgressPostBox(const TPostHandler& handler) {
  if (CreateAppPostBoxHook) {
    if (TPostBox* box = CreateAppPostBoxHook(handler)) return box;
  }
  return new TQueuedPostBox(handler);
}

// ---- Control file ----

bool IsAuthoringNameSafe(const String& name) {
  return !name.empty() && name.find_first_of(u"\"\r\n") == String::npos;
}

std::string BuildAuthoringMeta(const std::vector<String>& outputs, bool bluRay) {
  std::string inputs;
  for (const String& o : outputs) {
    if (!inputs.empty()) inputs += '+';
    // Names go in unescaped, so check them with IsAuthoringNameSafe first. Outputs a.mp4 and b.mp4
    // give "a.mp4"+"b.mp4".
    inputs += '"' + UnicodeToUtf8(o) + '"';
  }
  std::string text = "MUXOPT --no-pcr-on-video-pid --new-audio-pes ";
  text += bluRay ? "--blu-ray" : "--avchd";
  text += " --vbr  --insertBlankPL --auto-chapters=5 --vbv-len=500\n";
  text += "V_MPEG4/ISO/AVC, " + inputs + ", insertSEI, contSPS, track=256\n";
  text += "A_AAC, " + inputs + ", timeshift=-22ms, track=257";
  return text;
}

String WriteAuthoringMeta(const String& folder, const std::string& text) {
  const String path = IncludeTrailingPathDelimiter(folder) + u".meta";
  const std::string p = UnicodeToUtf8(path);
  struct stat st{};
  // lstat sees a link itself, even a dangling one, and unlink removes the link, not its target.
  if (lstat(p.c_str(), &st) == 0 && unlink(p.c_str()) != 0)
    throw EFileAccessError(p + ": " + std::strerror(errno), static_cast<uint32_t>(errno));
  const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw EFileOpenError(p + ": " + std::strerror(errno), static_cast<uint32_t>(errno));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved because close and unlink may change errno.
      const int e = errno;
      close(fd);
      unlink(p.c_str());
      throw EFileOpenError(p + ": " + std::strerror(e), static_cast<uint32_t>(e));
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return path;
}

String DefaultAuthoringToolPath() {
  return IncludeTrailingPathDelimiter(GetProgData()->ProgramFolder()) + u"../Common/AVCHD/tsMuxeR";
}

// ---- Monitor ----

TAuthoringMonitor::TAuthoringMonitor(std::vector<std::string> argv, std::function<void(bool)> done)
    : Argv(std::move(argv)), Done(std::move(done)) {
  // The box must exist before Start, because Run posts through it.
  Box = TRefPtr<TPostBox>::Adopt(CreateProgressPostBox([this](uint32_t message, TRefObject*) { HandlePost(message); }));
  Start([this] { Run(); });
}

void TAuthoringMonitor::Run() {
  if (Started_) return;
  Started_ = true;
  // Stored before the post, since HandlePost reads it. A failed run is posted too, so Done gets
  // false.
  Success = RunProcess(Argv, true);
  if (!Success) GetDebugLog()->Add(u"The muxing tool failed: " + Utf8ToUnicode(Argv.empty() ? "" : Argv[0]));
  if (Box) Box->Post(0, nullptr);
}

void TAuthoringMonitor::HandlePost(uint32_t message) {
  if (message == 0 && Done) Done(Success.load());
}

void TAuthoringMonitor::Cleanup() {
  if (Box) {
    Box->Close();
    Box.reset();
  }
  TActiveMonitor::Cleanup();
}
