// The lowest layer of the system's concurrency: small reference-counted lock
// and signal objects, the worker thread base TThread, and class-less OS
// routines (millisecond clock since start, pooled mutex handles, per-thread
// initialisation count, processor count, atomic pointer exchange).
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/base/SysObj.h"
#include "core/base/zqExceptions.h"

// Time-out value that means "wait without limit".
constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

// The end of a wait of some milliseconds (kWaitInfinite: no end). Waits on a
// condition return as soon as the condition holds.
class TWaitDeadline {
 public:
  explicit TWaitDeadline(uint32_t ms)
      : Infinite_(ms == kWaitInfinite),
        At_(std::chrono::steady_clock::now() + std::chrono::milliseconds(Infinite_ ? 0 : ms)) {}
  bool Infinite() const { return Infinite_; }
  bool Expired() const { return !Infinite_ && std::chrono::steady_clock::now() >= At_; }
  // Waits on cv until pred holds or the deadline passes; the result is pred.
  template <class Lock, class Pred>
  bool Wait(std::condition_variable& cv, Lock& lock, Pred pred) const {
    if (Infinite_) {
      cv.wait(lock, pred);
      return true;
    }
    return cv.wait_until(lock, At_, pred);
  }

 private:
  bool Infinite_;
  std::chrono::steady_clock::time_point At_;
};

// ---- OS routines (callable from any thread) ----

void SysSleep(uint32_t milliseconds);
// Milliseconds since the routines started, 32-bit; wraps after ~49.7 days,
// callers subtract two readings as unsigned 32-bit values.
uint32_t GetMsSinceStart();

// An unnamed, unowned, recursive mutex. A thread that ends while holding it
// leaves it abandoned; the next waiter takes it over.
class TOsMutex;
using TMutexHandle = TOsMutex*;

// Creates a pooled mutex (closed at exit with the rest of the pool).
void CreateMutexHandle(TMutexHandle& handle);
// Waits without limit: 0 when acquired, also when it was abandoned; nonzero
// (an errno value) on failure.
uint32_t WaitMutexHandle(TMutexHandle& handle);
// True when released.
bool ReleaseMutexHandle(TMutexHandle& handle);
// The same under the names lazily created singletons use.
void CreateLock(TMutexHandle& handle);
uint32_t EnterLock(TMutexHandle& handle);
bool LeaveLock(TMutexHandle& handle);

// Counts the threads that hold the per-thread initialisation; refuses once the
// shutdown of these routines has begun.
bool ThreadCoInitialize();
void ThreadCoUninitialize();
int32_t ThreadCoInitializedCount();
// The finalisation of these routines: refuses further ThreadCoInitialize,
// waits up to timeoutMs for the initialised threads to end and, when they
// all did, closes the pooled mutexes. Runs once at process exit; a call
// before that makes the exit run do nothing more.
void FinalizeThreadRoutines(uint32_t timeoutMs = 5000);
bool ThreadShutdownStarted();

// The processors this process may run on (its affinity, as taskset or a
// container's CPU set leave it), queried once; at least 1. Threads sized by
// it do not outnumber the processors they share.
int32_t GetProcessorCount();
// The same for the calling thread now, not kept.
int32_t CountUsableProcessors();
// Atomic compare-and-exchange with full barrier; the result is the old value.
void* CompareExchangePointer(void*& target, void* newValue, void* comparand);

// True on the process's main thread.
bool IsMainThread();

// Optional process-wide hook told about every TThread's start (started =
// true) and end, with the thread's name and id. The system installs none.
using TThreadNotifyHook = std::function<void(bool started, const String& name, uint32_t threadId)>;
void SetThreadNotifyHook(TThreadNotifyHook hook);

// ---- Lock and signal classes ----

class EThreadError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};

class EMutexTakeOwnershipError : public EThreadError {
 public:
  using EThreadError::EThreadError;
};

// A recursive in-process lock.
class TCriticalSection : public TRefObject {
 public:
  void Enter() { Lock_.lock(); }
  void Leave() { Lock_.unlock(); }
  bool TryEnter() { return Lock_.try_lock(); }

 private:
  std::recursive_mutex Lock_;
};

// A recursive lock that a thread dying while holding it does not block: the
// next Enter takes it over and notes that it was abandoned.
class TSafeCriticalSection : public TRefObject {
 public:
  TSafeCriticalSection();
  // 0 when entered (also when taken over from a dead owner); otherwise the
  // errno value of the failure.
  uint32_t Enter();
  bool Leave();
  bool Abandoned() const { return Abandoned_.load(); }

 protected:
  void Cleanup() override;

 private:
  TOsMutex* Mutex_;
  std::atomic<bool> Abandoned_{false};
};

// A mutex as a token of a thread's life: once a wait found it abandoned, every
// later wait reports not acquired.
class TMutex : public TRefObject {
 public:
  TMutex();
  // True when this wait holds the mutex now. abandoned receives the sticky
  // abandoned flag; an abandoned mutex is never reported as acquired.
  bool WaitFor(uint32_t timeoutMs, bool& abandoned);
  bool Acquire();
  bool Release();

 protected:
  void Cleanup() override;

 private:
  TOsMutex* Mutex_;
  std::atomic<bool> Abandoned_{false};
};

// Manual-reset event, created not signalled.
class TEvent : public TRefObject {
 public:
  bool SetEvent();
  bool ResetEvent();
  // True when signalled within the time-out.
  bool WaitFor(uint32_t timeoutMs);

 private:
  std::mutex Lock_;
  std::condition_variable Changed_;
  bool Signalled_ = false;
};

class TInterlockedCounter : public TRefObject {
 public:
  explicit TInterlockedCounter(int32_t start = 0) : Value_(start) {}
  int32_t Increment() { return Value_.fetch_add(1) + 1; }
  int32_t Decrement() { return Value_.fetch_sub(1) - 1; }
  int32_t Value() const { return Value_.load(); }

 private:
  std::atomic<int32_t> Value_;
};

// Enter/Leave for the length of a scope.
template <class L>
class TScopedLock {
 public:
  explicit TScopedLock(L& lock) : Lock_(lock) { Lock_.Enter(); }
  ~TScopedLock() { Lock_.Leave(); }
  TScopedLock(const TScopedLock&) = delete;
  TScopedLock& operator=(const TScopedLock&) = delete;

 private:
  L& Lock_;
};

// ---- TThread ----

// Milliseconds the release of a TThread waits for its thread to end after
// telling it to stop (3,000 unless changed).
extern std::atomic<uint32_t> ThreadReleaseTimeoutMs;

// Base of every worker thread. Execute runs on a new thread at each Start;
// the object must stay alive while it runs, and its release tells the thread
// to stop and waits for its end.
class TThread : public TRefObject {
 public:
  explicit TThread(String name = String());

  // False when already running or when no thread could be created.
  bool Start();
  // Sets the stop flag that Execute polls. Overrides may also wake the thread.
  virtual void Terminate();
  bool Terminated() const { return Terminated_.load(); }
  // True from Start until the thread function ended.
  bool IsRunning() const;
  // True when the thread has ended (also when never started, and when the
  // caller is the thread itself).
  bool WaitFor(uint32_t timeoutMs);
  void WaitForEnd() { WaitFor(kWaitInfinite); }
  // A thread cannot be killed safely here: when it still runs, this logs and
  // lets the thread go on detached. WaitFor still sees its end.
  void Kill();
  // 0 when the last run's Execute returned normally (or the run was refused at
  // shutdown), 1 when it raised or is still running.
  uint32_t ExitCode() const;
  // The name given to the constructor.
  const String& ThreadName() const { return ThreadName_; }
  // The name the thread carries: the given one, or "Obj: " and the class.
  String DisplayName() const;
  // The OS thread name: the display name in UTF-8, cut to 15 bytes.
  static std::string OsThreadName(const String& name);

 protected:
  virtual void Execute() = 0;
  void Cleanup() override;
  bool IsCurrentThread() const;

 private:
  struct TRun;
  static void ThreadMain(TThread* self, std::shared_ptr<TRun> run);

  std::shared_ptr<TRun> CurrentRun() const;

  mutable std::mutex RunLock_;  // guards Run_ and Thread_
  std::shared_ptr<TRun> Run_;
  std::thread Thread_;
  std::atomic<bool> Terminated_{false};
  String ThreadName_;
};
