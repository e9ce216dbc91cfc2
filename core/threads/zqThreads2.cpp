#include "core/threads/zqThreads2.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "core/time/zqClock.h"
#include "core/base/zqTypes.h"

// ---- The OS mutex ----

// Recursive and robust: when its owner thread ends holding it, the next lock
// reports EOWNERDEAD and takes it over, as a Win32 mutex reports abandonment.
class TOsMutex {
 public:
  enum TResult { Acquired, AcquiredAbandoned, TimedOut, Failed };

  TOsMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&Mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~TOsMutex() { pthread_mutex_destroy(&Mutex_); }
  TOsMutex(const TOsMutex&) = delete;
  TOsMutex& operator=(const TOsMutex&) = delete;

  TResult Wait(uint32_t ms, int& error) {
    int rc;
    if (ms == kWaitInfinite) {
      rc = pthread_mutex_lock(&Mutex_);
    } else if (ms == 0) {
      rc = pthread_mutex_trylock(&Mutex_);
    } else {
      // The time-out counts on the monotonic clock, so that setting the wall
      // clock neither stretches nor cuts it.
      timespec at;
      clock_gettime(CLOCK_MONOTONIC, &at);
      at.tv_sec += ms / 1000;
      at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
      if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
      }
      rc = ClockLock(at);
    }
    error = rc;
    switch (rc) {
      case 0:
        return Acquired;
      case EOWNERDEAD:
        pthread_mutex_consistent(&Mutex_);
        return AcquiredAbandoned;
      case EBUSY:
      case ETIMEDOUT:
        return TimedOut;
      default:
        return Failed;
    }
  }

  bool Release() { return pthread_mutex_unlock(&Mutex_) == 0; }

 private:
  pthread_mutex_t Mutex_;

  int ClockLock(const timespec& at) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer (GCC 12) intercepts the other lock calls but not this
    // one: it is told about the lock by hand, as its interceptors would.
    __tsan_mutex_pre_lock(&Mutex_, __tsan_mutex_try_lock);
    const int rc = pthread_mutex_clocklock(&Mutex_, CLOCK_MONOTONIC, &at);
    const bool locked = rc == 0 || rc == EOWNERDEAD;
    const unsigned failed = locked ? 0u : __tsan_mutex_try_lock_failed;
    __tsan_mutex_post_lock(&Mutex_, __tsan_mutex_try_lock | failed, 0);
    return rc;
#else
    return pthread_mutex_clocklock(&Mutex_, CLOCK_MONOTONIC, &at);
#endif
  }
};

namespace {

struct ThreadRoutines {
  std::mutex PoolLock;
  std::vector<TOsMutex*> Pool;

  std::mutex CountLock;
  std::condition_variable CountChanged;
  int32_t CoCount = 0;
  bool Shutdown = false;
  bool Finalized = false;

  std::mutex HookLock;
  TThreadNotifyHook NotifyHook;
};

ThreadRoutines& Routines() {
  // Never destroyed: detached threads may still use it while the process ends.
  static ThreadRoutines* r = new ThreadRoutines;
  return *r;
}

// Runs the finalisation when the process ends. Created while the program
// loads, so it goes after every singleton made at run time (the monitors'
// wait for their workers among them).
struct ThreadRoutinesAtExit {
  ThreadRoutinesAtExit() { Routines(); }
  ~ThreadRoutinesAtExit() { FinalizeThreadRoutines(5000); }
} threadRoutinesAtExit;

TThreadNotifyHook CurrentNotifyHook() {
  ThreadRoutines& r = Routines();
  std::lock_guard<std::mutex> g(r.HookLock);
  return r.NotifyHook;
}

}  // namespace

// ---- OS routines ----

void SysSleep(uint32_t milliseconds) { SleepMs(milliseconds); }

uint32_t GetMsSinceStart() {
  static const uint32_t startTick = SystemTickMs();
  return SystemTickMs() - startTick;
}

void CreateMutexHandle(TMutexHandle& handle) {
  handle = new TOsMutex;
  ThreadRoutines& r = Routines();
  std::lock_guard<std::mutex> g(r.PoolLock);
  r.Pool.push_back(handle);
}

uint32_t WaitMutexHandle(TMutexHandle& handle) {
  if (!handle) return static_cast<uint32_t>(EINVAL);
  int error = 0;
  TOsMutex::TResult res = handle->Wait(kWaitInfinite, error);
  if (res == TOsMutex::Acquired || res == TOsMutex::AcquiredAbandoned) return 0;
  return static_cast<uint32_t>(error ? error : EINVAL);
}

bool ReleaseMutexHandle(TMutexHandle& handle) { return handle && handle->Release(); }

void CreateLock(TMutexHandle& handle) { CreateMutexHandle(handle); }
uint32_t EnterLock(TMutexHandle& handle) { return WaitMutexHandle(handle); }
bool LeaveLock(TMutexHandle& handle) { return ReleaseMutexHandle(handle); }

bool ThreadCoInitialize() {
  ThreadRoutines& r = Routines();
  std::lock_guard<std::mutex> g(r.CountLock);
  if (r.Shutdown) return false;
  ++r.CoCount;
  return true;
}

void ThreadCoUninitialize() {
  ThreadRoutines& r = Routines();
  std::lock_guard<std::mutex> g(r.CountLock);
  --r.CoCount;
  r.CountChanged.notify_all();
}

int32_t ThreadCoInitializedCount() {
  ThreadRoutines& r = Routines();
  std::lock_guard<std::mutex> g(r.CountLock);
  return r.CoCount;
}

bool ThreadShutdownStarted() {
  ThreadRoutines& r = Routines();
  std::lock_guard<std::mutex> g(r.CountLock);
  return r.Shutdown;
}

void FinalizeThreadRoutines(uint32_t timeoutMs) {
  ThreadRoutines& r = Routines();
  bool allEnded;
  {
    std::unique_lock<std::mutex> lk(r.CountLock);
    if (r.Finalized) return;
    r.Finalized = true;
    r.Shutdown = true;
    allEnded = TWaitDeadline(timeoutMs).Wait(r.CountChanged, lk, [&] { return r.CoCount <= 0; });
  }
  // A thread still alive may hold a pooled mutex: leave them all open then.
  if (!allEnded) return;
  std::lock_guard<std::mutex> g(r.PoolLock);
  while (!r.Pool.empty()) {
    delete r.Pool.back();
    r.Pool.pop_back();
  }
}

int32_t CountUsableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : static_cast<int32_t>(n);
}

int32_t GetProcessorCount() {
  static const int32_t count = CountUsableProcessors();
  return count;
}

void* CompareExchangePointer(void*& target, void* newValue, void* comparand) {
  std::atomic_ref<void*> ref(target);
  ref.compare_exchange_strong(comparand, newValue, std::memory_order_seq_cst);
  return comparand;  // the old value, whether or not it was replaced
}

// The main thread's kernel id is the process id.
bool IsMainThread() { return CurrentThreadId() == static_cast<uint32_t>(getpid()); }

void SetThreadNotifyHook(TThreadNotifyHook hook) {
  ThreadRoutines& r = Routines();
  std::lock_guard<std::mutex> g(r.HookLock);
  r.NotifyHook = std::move(hook);
}

// ---- TSafeCriticalSection ----

TSafeCriticalSection::TSafeCriticalSection() : Mutex_(new TOsMutex) {}

uint32_t TSafeCriticalSection::Enter() {
  int error = 0;
  switch (Mutex_->Wait(kWaitInfinite, error)) {
    case TOsMutex::Acquired:
      return 0;
    case TOsMutex::AcquiredAbandoned:
      Abandoned_ = true;
      return 0;
    default:
      return static_cast<uint32_t>(error ? error : EINVAL);
  }
}

bool TSafeCriticalSection::Leave() { return Mutex_->Release(); }

void TSafeCriticalSection::Cleanup() {
  delete Mutex_;
  Mutex_ = nullptr;
  TRefObject::Cleanup();
}

// ---- TMutex ----

TMutex::TMutex() : Mutex_(new TOsMutex) {}

bool TMutex::WaitFor(uint32_t timeoutMs, bool& abandoned) {
  if (Abandoned_) {
    abandoned = true;
    return false;
  }
  int error = 0;
  TOsMutex::TResult res = Mutex_->Wait(timeoutMs, error);
  bool held = res == TOsMutex::Acquired || res == TOsMutex::AcquiredAbandoned;
  if (res == TOsMutex::AcquiredAbandoned) Abandoned_ = true;
  if (Abandoned_ && held) {
    Mutex_->Release();
    held = false;
  }
  abandoned = Abandoned_;
  return held;
}

bool TMutex::Acquire() {
  bool abandoned = false;
  return WaitFor(kWaitInfinite, abandoned);
}

bool TMutex::Release() { return Mutex_->Release(); }

void TMutex::Cleanup() {
  delete Mutex_;
  Mutex_ = nullptr;
  TRefObject::Cleanup();
}

// ---- TEvent ----

bool TEvent::SetEvent() {
  std::lock_guard<std::mutex> g(Lock_);
  Signalled_ = true;
  Changed_.notify_all();
  return true;
}

bool TEvent::ResetEvent() {
  std::lock_guard<std::mutex> g(Lock_);
  Signalled_ = false;
  return true;
}

bool TEvent::WaitFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lk(Lock_);
  return TWaitDeadline(timeoutMs).Wait(Changed_, lk, [this] { return Signalled_; });
}

// ---- TThread ----

std::atomic<uint32_t> ThreadReleaseTimeoutMs{3000};

// One run of the thread, shared by the object and its OS thread: the thread
// function reports its start and end here, so waiters never depend on the
// object outliving Execute.
struct TThread::TRun {
  std::mutex Lock;
  std::condition_variable Changed;
  std::thread::id Id;
  bool Started = false;
  bool Ended = false;
  uint32_t ExitCode = 1;
  String Name;
};

TThread::TThread(String name) : ThreadName_(std::move(name)) {}

String TThread::DisplayName() const {
  if (!ThreadName_.empty()) return ThreadName_;
  return u"Obj: " + Utf8ToUnicode(ClassName());
}

std::string TThread::OsThreadName(const String& name) {
  std::string utf8 = UnicodeToUtf8(name);
  constexpr size_t kMax = 15;  // the kernel's limit without the terminating 0
  if (utf8.size() <= kMax) return utf8;
  size_t cut = kMax;
  // Do not split a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return utf8.substr(0, cut);
}

std::shared_ptr<TThread::TRun> TThread::CurrentRun() const {
  std::lock_guard<std::mutex> g(RunLock_);
  return Run_;
}

bool TThread::Start() {
  std::lock_guard<std::mutex> g(RunLock_);
  if (Run_) {
    std::lock_guard<std::mutex> rg(Run_->Lock);
    if (!Run_->Ended) return false;
  }
  if (Thread_.joinable()) {
    // The previous run has ended; its thread is finishing or gone.
    if (Thread_.get_id() == std::this_thread::get_id())
      Thread_.detach();
    else
      Thread_.join();
  }
  Terminated_ = false;
  auto run = std::make_shared<TRun>();
  run->Name = DisplayName();
  Run_ = run;
  try {
    Thread_ = std::thread(&TThread::ThreadMain, this, run);
  } catch (const std::system_error&) {
    Run_.reset();
    return false;
  }
  return true;
}

void TThread::ThreadMain(TThread* self, std::shared_ptr<TRun> run) {
  {
    std::lock_guard<std::mutex> g(run->Lock);
    run->Id = std::this_thread::get_id();
  }
  if (!ThreadCoInitialize()) {
    // Shutdown has begun: nothing runs, and waiters learn at once that the
    // thread has ended.
    std::lock_guard<std::mutex> g(run->Lock);
    run->ExitCode = 0;
    run->Started = true;
    run->Ended = true;
    run->Changed.notify_all();
    return;
  }
  const uint32_t tid = CurrentThreadId();
  pthread_setname_np(pthread_self(), OsThreadName(run->Name).c_str());
  TThreadNotifyHook hook = CurrentNotifyHook();
  if (hook) {
    try {
      hook(true, run->Name, tid);
    } catch (...) {
      LogSwallowedException(u"Announcing a thread's start", u"the thread runs all the same");
    }
  }
  uint32_t exitCode = 1;
  {
    std::lock_guard<std::mutex> g(run->Lock);
    run->Started = true;
    run->Changed.notify_all();
  }
  try {
    self->Execute();
    exitCode = 0;
  } catch (...) {
    // An escaping exception ends the thread with exit code 1; nothing is shown.
    LogSwallowedException(u"Running a thread", u"the thread ends with exit code 1");
  }
  // From here on the object may be gone: Execute may have released it.
  if (hook) {
    try {
      hook(false, run->Name, tid);
    } catch (...) {
      LogSwallowedException(u"Announcing a thread's end", u"the thread ends all the same");
    }
  }
  ThreadCoUninitialize();
  std::lock_guard<std::mutex> g(run->Lock);
  run->ExitCode = exitCode;
  run->Ended = true;
  run->Changed.notify_all();
}

void TThread::Terminate() { Terminated_ = true; }

bool TThread::IsRunning() const {
  std::shared_ptr<TRun> run = CurrentRun();
  if (!run) return false;
  std::lock_guard<std::mutex> g(run->Lock);
  return !run->Ended;
}

bool TThread::IsCurrentThread() const {
  std::shared_ptr<TRun> run = CurrentRun();
  if (!run) return false;
  std::lock_guard<std::mutex> g(run->Lock);
  return run->Id == std::this_thread::get_id();
}

bool TThread::WaitFor(uint32_t timeoutMs) {
  std::shared_ptr<TRun> run = CurrentRun();
  if (!run) return true;
  std::unique_lock<std::mutex> lk(run->Lock);
  // A thread waiting for itself counts as ended.
  if (run->Id == std::this_thread::get_id()) return true;
  return TWaitDeadline(timeoutMs).Wait(run->Changed, lk, [&] { return run->Ended; });
}

uint32_t TThread::ExitCode() const {
  std::shared_ptr<TRun> run = CurrentRun();
  if (!run) return 0;
  std::lock_guard<std::mutex> g(run->Lock);
  return run->ExitCode;
}

void TThread::Kill() {
  std::shared_ptr<TRun> run = CurrentRun();
  if (!run) return;
  {
    std::lock_guard<std::mutex> g(run->Lock);
    if (run->Ended) return;
  }
  GetDebugLog()->Add(u"Thread \"" + run->Name + u"\" did not stop in time; it is left running detached");
  std::lock_guard<std::mutex> g(RunLock_);
  if (Thread_.joinable()) Thread_.detach();
}

void TThread::Cleanup() {
  Terminate();
  const uint32_t timeout = ThreadReleaseTimeoutMs.load();
  if (!WaitFor(timeout)) {
    Kill();
    // The thread still runs on this object. Freeing it now would pull the
    // object away under the running thread, so it is kept (and leaked) for
    // that thread instead.
    TRefObject::AddRef(this);
    return;
  }
  {
    std::lock_guard<std::mutex> g(RunLock_);
    if (Thread_.joinable()) {
      if (Thread_.get_id() == std::this_thread::get_id())
        Thread_.detach();  // released on its own thread: it ends right after
      else
        Thread_.join();
    }
    Run_.reset();
  }
  TRefObject::Cleanup();
}
