/*
 * Builds a lock with a wait/notify step out of four POSIX shared-memory objects that several
 * processes map. Open creates or joins them, and publishes or awaits the ready marks so that
 * nobody uses a mutex before it is initialised. Lock and Unlock count the holds on the main mutex,
 * and a Lock also signals the event. Wait drops those holds, sleeps on the event and takes them
 * back, with the waiters' mutex admitting one sleeper at a time. Close releases, unmaps and, on
 * the creating side, removes the names.
 */
#include "export/encoder/SysSharedMonitor.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

#include "core/base/zqTypes.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"

// Lives in shared memory, so every process must agree on this layout. Ready stays 0, as a newly
// sized object is zero-filled, until the creator stores the mark.
struct TSharedMonitor::TSharedMutex {
  std::atomic<uint32_t> Ready;
  pthread_mutex_t Mutex;
};

struct TSharedMonitor::TSharedEvent {
  std::atomic<uint32_t> Ready;
  pthread_mutex_t Mutex;
  pthread_cond_t Changed;
  // Guarded by Mutex. It keeps its value until ResetEvent, so a signal that comes before the wait
  // begins is still seen.
  uint32_t Signaled;
};

namespace {

constexpr uint32_t ReadyMark = 0x52454459;  // set once the creator has set the object up

// The name becomes part of a POSIX object name, where a slash after the leading one is not
// portable.
bool ValidName(const String& name) {
  if (name.empty() || name.size() > 200) return false;
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c < 32) return false;
  return true;
}

// Maps a shared object of size bytes; creates it (exclusively) or opens an
// existing one of at least that size. Nil on failure.
void* MapObject(const std::string& name, size_t size, bool create) {
  // O_EXCL makes creation fail on a name already in use, so a creator never initialises mutexes
  // that others are using.
  const int fd = create ? shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600) : shm_open(name.c_str(), O_RDWR, 0);
  if (fd < 0) return nullptr;
  bool ok = true;
  if (create) {
    ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  } else {
    struct stat st {};
    // Touching pages beyond the end of a smaller object would raise SIGBUS, so a short one is
    // refused.
    ok = fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(size);
  }
  void* view = ok ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  // The mapping stays valid without the descriptor.
  close(fd);
  if (view == MAP_FAILED) {
    if (create) shm_unlink(name.c_str());
    return nullptr;
  }
  return view;
}

void InitRobustMutex(pthread_mutex_t* m) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
}

// The opening side may come before the creator has finished: give it a
// moment.
bool AwaitReady(const std::atomic<uint32_t>& ready) {
  // Polls 2000 times with 1 ms sleeps, so it gives up after about two seconds. The acquire load
  // pairs with the release store in Open: whoever sees the mark also sees the initialised mutex.
  for (int i = 0; i < 2000; ++i) {
    if (ready.load(std::memory_order_acquire) == ReadyMark) return true;
    usleep(1000);
  }
  return false;
}

// Robust lock: a dead owner's mutex is made consistent and counts as taken.
int LockRobust(pthread_mutex_t* m, bool& abandoned) {
  const int r = pthread_mutex_lock(m);
  // EOWNERDEAD means the lock was obtained. Unlocking without the consistent call would make the
  // mutex unusable for everyone. The flag is only ever raised here, so callers can tell that the
  // guarded data may be half written.
  if (r == EOWNERDEAD) {
    pthread_mutex_consistent(m);
    abandoned = true;
    return 0;
  }
  return r;
}

}  // namespace

std::string SharedObjectName(const String& name, const char* suffix) {
  return "/" + UnicodeToUtf8(name) + suffix;
}

bool TSharedMonitor::LockMutex(TSharedMutex* m, bool& abandoned) {
  return m && LockRobust(&m->Mutex, abandoned) == 0;
}

void TSharedMonitor::UnlockMutex(TSharedMutex* m) {
  if (m) pthread_mutex_unlock(&m->Mutex);
}

void TSharedMonitor::SetEvent() {
  if (!Event) return;
  bool abandoned = false;
  if (LockRobust(&Event->Mutex, abandoned) != 0) return;
  Event->Signaled = 1;
  pthread_cond_broadcast(&Event->Changed);
  pthread_mutex_unlock(&Event->Mutex);
}

void TSharedMonitor::ResetEvent() {
  if (!Event) return;
  bool abandoned = false;
  if (LockRobust(&Event->Mutex, abandoned) != 0) return;
  Event->Signaled = 0;
  pthread_mutex_unlock(&Event->Mutex);
}

bool TSharedMonitor::WaitEvent(uint32_t timeoutMs) {
  if (!Event) return false;
  bool abandoned = false;
  if (LockRobust(&Event->Mutex, abandoned) != 0) return false;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // Example: 1500 ms from 10.7 s gives 11 s and 1200000000 ns, which the carry below turns into
  // 12.2 s. The clock must be the one set for the condition in Open.
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // The loop absorbs spurious wake-ups; only the flag or the time-out ends it normally.
  while (!Event->Signaled) {
    const int r = timeoutMs == SharedWaitInfinite ? pthread_cond_wait(&Event->Changed, &Event->Mutex)
                                                  : pthread_cond_timedwait(&Event->Changed, &Event->Mutex, &deadline);
    // Waiting retakes the mutex, so a dead owner can be reported here as well.
    if (r == EOWNERDEAD) pthread_mutex_consistent(&Event->Mutex);
    if (r == ETIMEDOUT) break;
  }
  const bool signaled = Event->Signaled != 0;
  pthread_mutex_unlock(&Event->Mutex);
  return signaled;
}

bool TSharedMonitor::Open(int32_t size, const String& name) {
  GetDebugLog()->Add(u"Shared Monitor ID= " + name);
  if (IsOpen() || size <= 0) return false;
  const bool create = name.empty();
  String n = name;
  if (create) {
    TGUID guid;
    CreateGUID(guid);
    n = GUIDToString(guid);
  } else if (!ValidName(name)) {
    return false;
  }
  const std::string base = SharedObjectName(n, "");
  const std::string names[3] = {SharedObjectName(n, ".mutex"), SharedObjectName(n, ".mutex2"),
                                SharedObjectName(n, ".event")};
  View_ = MapObject(base, static_cast<size_t>(size), create);
  if (!View_) return false;
  // Each object is mapped only if the one before succeeded, so a non-null Event proves that all
  // are there.
  MainMutex = static_cast<TSharedMutex*>(MapObject(names[0], sizeof(TSharedMutex), create));
  WaitersMutex = MainMutex ? static_cast<TSharedMutex*>(MapObject(names[1], sizeof(TSharedMutex), create)) : nullptr;
  Event = WaitersMutex ? static_cast<TSharedEvent*>(MapObject(names[2], sizeof(TSharedEvent), create)) : nullptr;
  bool ok = Event != nullptr;
  if (ok && create) {
    InitRobustMutex(&MainMutex->Mutex);
    InitRobustMutex(&WaitersMutex->Mutex);
    InitRobustMutex(&Event->Mutex);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&Event->Changed, &ca);
    pthread_condattr_destroy(&ca);
    Event->Signaled = 0;
    // The marks come last, after all three objects are initialised, because an opener starts using
    // them once it has seen the marks.
    MainMutex->Ready.store(ReadyMark, std::memory_order_release);
    WaitersMutex->Ready.store(ReadyMark, std::memory_order_release);
    Event->Ready.store(ReadyMark, std::memory_order_release);
  } else if (ok) {
    ok = AwaitReady(MainMutex->Ready) && AwaitReady(WaitersMutex->Ready) && AwaitReady(Event->Ready);
  }
  // These fields are set even on failure: Close needs the name to count as open, Creator to remove
  // the names and Size_ to unmap the view.
  MainAbandoned_ = false;
  WaitersAbandoned_ = false;
  Name = n;
  Creator = create;
  Size_ = size;
  if (!ok) {
    Close();
    if (create)
      for (const std::string& s : names) shm_unlink(s.c_str());
    return false;
  }
  return true;
}

void TSharedMonitor::UnmapAll() {
  if (View_) munmap(View_, static_cast<size_t>(Size_));
  if (MainMutex) munmap(MainMutex, sizeof(TSharedMutex));
  if (WaitersMutex) munmap(WaitersMutex, sizeof(TSharedMutex));
  if (Event) munmap(Event, sizeof(TSharedEvent));
  View_ = nullptr;
  MainMutex = nullptr;
  WaitersMutex = nullptr;
  Event = nullptr;
}

void TSharedMonitor::Close() {
  if (!IsOpen()) return;
  // The copy serves the removal of the names below, since clearing Name already marks the monitor
  // as closed.
  const String n = Name;
  Name.clear();
  while (LockCount_ > 0) Unlock();
  MainAbandoned_ = true;
  WaitersAbandoned_ = true;
  // Must precede UnmapAll, which clears the Event pointer.
  SetEvent();
  UnmapAll();
  // Removing a name leaves existing mappings in other processes intact; only new openers fail.
  if (Creator)
    for (const char* suffix : {"", ".mutex", ".mutex2", ".event"}) shm_unlink(SharedObjectName(n, suffix).c_str());
  Creator = false;
  Size_ = 0;
}

bool TSharedMonitor::Lock() {
  if (!LockMutex(MainMutex, MainAbandoned_)) return false;
  // Changed only while the main mutex is held, and therefore lowered before the mutex is given up
  // in Unlock.
  ++LockCount_;
  SetEvent();
  return true;
}

void TSharedMonitor::Unlock() {
  if (LockCount_ < 1) return;
  --LockCount_;
  UnlockMutex(MainMutex);
}

bool TSharedMonitor::Wait(uint32_t timeoutMs) {
  if (!IsOpen() || LockCount_ < 1) return false;
  LockMutex(WaitersMutex, WaitersAbandoned_);
  // The reset happens while the main mutex is still held. A party that locks after the release
  // below sets the event again, so its signal cannot be lost.
  ResetEvent();
  const int32_t held = LockCount_;
  LockCount_ = 0;
  // A recursive mutex is free only after as many unlocks as locks: with two holds, both must go
  // before another process can enter.
  for (int32_t i = 0; i < held; ++i) UnlockMutex(MainMutex);
  sched_yield();
  const bool woken = WaitEvent(timeoutMs);
  // Released before the main mutex is retaken. A second waiter enters holding the main mutex and
  // wants this one, so the opposite order could deadlock.
  UnlockMutex(WaitersMutex);
  for (int32_t i = 0; i < held; ++i) LockMutex(MainMutex, MainAbandoned_);
  LockCount_ = held;
  // Retaking the lock counts as activity too, and wakes the next waiter.
  SetEvent();
  return woken;
}

void TSharedMonitor::Cleanup() {
  Close();
  TRefObject::Cleanup();
}
