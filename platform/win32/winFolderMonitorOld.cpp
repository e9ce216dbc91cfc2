/*
 * Watches a folder, or a whole subtree, through inotify and reports changes on the queue's thread.
 * Start opens the descriptor, sets the watches and gives both to a watcher thread, which sleeps in
 * poll, drains the events and sends one event to the queue; OnWatcherEvent calls OnChange and
 * marks the send as handled, without which the thread ends. After a send the watcher pauses, so a
 * burst of changes is reported together. Stop detaches the watcher from the queue, wakes it, and
 * parks it in Detached when it cannot be waited for.
 */
#include "platform/win32/winFolderMonitorOld.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"

namespace {

// Touched only by the queue's thread.
std::vector<TRefPtr<TFolderWatcher>>& Detached() {
  // Kept on the heap for good, so the end of the program does not destroy watchers whose threads
  // still run.
  static auto* list = new std::vector<TRefPtr<TFolderWatcher>>;
  return *list;
}

void FreeEndedWatchers() {
  auto& list = Detached();
  for (size_t i = 0; i < list.size();) {
    if (!list[i]->IsRunning())
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
}

constexpr uint32_t kRootGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

bool IsFolder(const std::string& path) {
  struct stat st {};
  // lstat does not follow links: a link to a folder counts as no folder, in line with
  // IN_DONT_FOLLOW in WatchTree.
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Adds one watch and, for a subtree, those of the folders below (depth-first).
void WatchTree(int fd, const std::string& folder, uint32_t mask, bool subtree, std::map<int, std::string>& watches,
               int depth) {
  // The watch is set before the folder is listed, so a subfolder made in between shows up in the
  // listing, as an event, or both. A folder that cannot be watched is left out, and the rest of
  // the tree goes on.
  const int wd = inotify_add_watch(fd, folder.c_str(), mask | IN_ONLYDIR | IN_DONT_FOLLOW);
  if (wd < 0) return;
  watches[wd] = folder;
  // A link loop or a runaway tree cannot make the recursion endless.
  if (!subtree || depth >= 64) return;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = folder + "/" + name;
    if (e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && IsFolder(child)))
      WatchTree(fd, child, mask, subtree, watches, depth + 1);
  }
  closedir(dir);
}

}  // namespace

TFolderWatcher::TFolderWatcher(int inotifyFd, std::map<int, std::string> watches, int rootWd, bool subtree,
                               uint32_t mask, const String& path, TPostEventListEx* queue, uint32_t eventId,
                               uint32_t pauseMs)
    : TThread(u"Folder watcher"),
      Fd_(inotifyFd),
      WakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      Watches_(std::move(watches)),
      RootWd_(rootWd),
      Subtree_(subtree),
      Mask_(mask),
      Path_(path),
      Queue_(TRefPtr<TPostEventListEx>::Share(queue)),
      EventId_(eventId),
      PauseMs_(pauseMs) {}

// The flag is set before the wake-up, so the woken thread finds it. Nothing reads the counter
// back, so WakeFd_ stays readable and each later poll on it returns at once.
void TFolderWatcher::Terminate() {
  TThread::Terminate();
  if (WakeFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(WakeFd_, &one, sizeof one);
  }
}

void TFolderWatcher::Detach() {
  // Declared before the guard and so destroyed after it: the reference to the queue is let go with
  // the lock already free.
  TRefPtr<TPostEventListEx> gone;
  std::lock_guard<std::mutex> g(QueueLock_);
  gone = std::move(Queue_);
}

bool TFolderWatcher::WaitWake(int timeoutMs) {
  pollfd p{WakeFd_, POLLIN, 0};
  return poll(&p, 1, timeoutMs) > 0;
}

void TFolderWatcher::AddWatches(const std::string& folder) { WatchTree(Fd_, folder, Mask_, Subtree_, Watches_, 0); }

bool TFolderWatcher::ReadEvents() {
  alignas(inotify_event) char buffer[16384];
  bool rootAlive = true;
  for (;;) {
    // The descriptor does not block, so the loop ends once no more events are waiting.
    const ssize_t n = read(Fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      // Records vary in length: one with a name field of 16 bytes takes 16 more than the bare
      // header.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (at > n) break;
      if (e->mask & IN_Q_OVERFLOW) continue;  // still a change: the send follows
      const auto watch = Watches_.find(e->wd);
      if (e->mask & IN_IGNORED) {
        if (e->wd == RootWd_) rootAlive = false;
        if (watch != Watches_.end()) Watches_.erase(watch);
        continue;
      }
      if (e->wd == RootWd_ && (e->mask & kRootGone)) rootAlive = false;
      // A folder that appears in a subtree gets its own watches; the files
      // made in it before the watch was added are covered by this change.
      if (Subtree_ && (e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO)) && e->len > 0 &&
          watch != Watches_.end())
        AddWatches(watch->second + "/" + e->name);
    }
  }
  return rootAlive;
}

void TFolderWatcher::Execute() {
  if (WakeFd_ < 0) return;
  for (;;) {
    pollfd fds[2] = {{Fd_, POLLIN, 0}, {WakeFd_, POLLIN, 0}};
    const int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || Terminated() || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) return;  // the descriptor failed
    const bool rootAlive = ReadEvents();
    TRefPtr<TPostEventListEx> queue;
    {
      // InSend_ is set under the lock that Detach takes. So once Stop has detached, either this
      // thread finds the queue gone and ends, or InSend_ was set before Stop looks at it.
      std::lock_guard<std::mutex> g(QueueLock_);
      if (!Queue_) return;  // detached
      queue = Queue_;
      Handled_.store(false);
      InSend_.store(true);
    }
    queue->SendEvent(EventId_, this);
    InSend_.store(false);
    queue.reset();
    if (!Handled_.load()) return;
    // Checked after the send, so the loss of the folder itself is still reported as a change.
    if (!rootAlive) {
      GetDebugLog()->Add(u"folder monitor: the watched folder " + Path_ + u" was deleted or moved; watching ended");
      return;
    }
    if (Terminated()) return;
    // Changes of the pause stay queued in inotify and make the next send.
    if (WaitWake(static_cast<int>(PauseMs_)) || Terminated()) return;
  }
}

void TFolderWatcher::Cleanup() {
  // The base's clean-up comes first: closing the descriptors earlier could pull them away from a
  // thread still in poll.
  TThread::Cleanup();
  if (Fd_ >= 0) close(Fd_);
  Fd_ = -1;
  if (WakeFd_ >= 0) close(WakeFd_);
  WakeFd_ = -1;
  Detach();
}

TFolderMonitor::TFolderMonitor(TPostEventListEx* queue) : TFolderChangeMonitor(queue) {
  if (Queue_) EventId_ = Queue_->RegisterHandler(TEventMethod(this, &TFolderMonitor::OnWatcherEvent));
}

void TFolderMonitor::Cleanup() {
  Stop();
  if (Queue_) Queue_->RemoveHandler(EventId_, TEventMethod(this, &TFolderMonitor::OnWatcherEvent));
  TFolderChangeMonitor::Cleanup();
}

bool TFolderMonitor::Start(const String& path, uint32_t flags) {
  Stop();
  if (!Queue_) return false;
  // Trailing slashes go, except when the path is the root folder alone: "a/b//" becomes "a/b", and
  // "/" stays.
  std::string folder = UnicodeToUtf8(path);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || !IsFolder(folder)) return false;
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | kRootGone;
  if (flags & fmAttributes) mask |= IN_ATTRIB;
  std::map<int, std::string> watches;
  WatchTree(fd, folder, mask, (flags & fmSubtree) != 0, watches, 0);
  int rootWd = -1;
  // WatchTree stored the top folder under exactly this string; the folders below it have longer
  // names.
  for (const auto& [wd, name] : watches)
    if (name == folder) rootWd = wd;
  if (rootWd < 0) {
    // No watcher owns the descriptor yet, so it is closed here.
    close(fd);
    return false;
  }
  auto watcher = TRefPtr<TFolderWatcher>::Adopt(new TFolderWatcher(fd, std::move(watches), rootWd,
                                                                   (flags & fmSubtree) != 0, mask, path,
                                                                   Queue_.get(), EventId_, PauseMs));
  if (!watcher->Start()) return false;  // the watcher's clean-up closes the descriptor
  Watcher_ = std::move(watcher);
  Path_ = path;
  Active_ = true;
  return true;
}

void TFolderMonitor::Stop() {
  if (!Active_) return;
  FreeEndedWatchers();
  TRefPtr<TFolderWatcher> watcher = std::move(Watcher_);
  if (watcher) {
    watcher->Detach();
    watcher->Terminate();
    // A watcher inside a send waits for this very thread: it is not waited
    // for, and ends once the pending send has found it terminated.
    if (watcher->InSend() || !watcher->WaitFor(100)) Detached().push_back(std::move(watcher));
  }
  Path_.clear();
  Active_ = false;
}

void TFolderMonitor::OnWatcherEvent(TRefObject*, uint32_t, TEventParam param) {
  auto* watcher = static_cast<TFolderWatcher*>(param);
  // An event of a watcher stopped meanwhile is dropped; it stays unhandled, which ends the thread
  // after its send.
  if (!watcher || watcher->Terminated()) return;
  if (OnChange) OnChange(this);
  watcher->SetHandled();
}

TFolderChangeMonitor* CreateWinFolderMonitor(TPostEventListEx* queue) { return new TFolderMonitor(queue); }

void InitWinFolderMonitorOldUnit() { CreateFolderMonitor = &CreateWinFolderMonitor; }

void DoneWinFolderMonitorOldUnit() {
  FreeEndedWatchers();
  CreateFolderMonitor = &CreateFolderMonitorStub;
}

int32_t DetachedFolderWatcherCount() {
  // Ended watchers go first, so the count covers only those still running.
  FreeEndedWatchers();
  return static_cast<int32_t>(Detached().size());
}
