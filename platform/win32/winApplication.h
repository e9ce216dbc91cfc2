// The platform's application object: a hidden window ("TWinApplication")
// that a private message wakes when an event was posted, the message loop
// (Run, ProcessMessages), the busy objects that the bounded shutdown wait
// waits for, and the chain of clipboard listeners.
//
// Only the thread that made the application (the main thread) runs the loop,
// the window procedure and the handlers. Posting, sending, PostCall, the busy
// objects and Terminate work from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/threads/tqTimer2.h"
#include "platform/tqApplication.h"
#include "platform/win32/winHooks.h"

class TCustomWinApplication : public TApplication {
 public:
  // The longest the shutdown wait lasts before the process halts.
  static constexpr uint64_t kShutdownWaitMs = 30000;

  TCustomWinApplication();

  // Once set, posting to the application is refused.
  bool Closing() const { return Closing_.load(); }

  void Done() override;
  void Initialize() override;
  void HandleMessages() override;
  void WaitForMessages(uint32_t ms) override;
  void AddBusyObject(TRefObject* object) override;
  void RemoveBusyObject(TRefObject* object) override;
  int32_t BusyCount();

  // Handles the waiting messages of the range (0, 0: all) without waiting;
  // the number taken.
  virtual int32_t ProcessMessages(uint32_t min, uint32_t max);
  virtual void CreateHandle() = 0;
  virtual HWND GetHandle() = 0;
  virtual void SetClipboardListening(bool on) = 0;

  // The shutdown wait: handles what is posted until no busy object is
  // listed, at most kShutdownWaitMs; then posts are refused. When the time
  // ran out the process halts with its exit code.
  void WaitForBusyObjects();

  // The end of the unit: posts are refused from now on and the object is
  // no longer the process's application, also while others still hold it.
  virtual void Retire();

  // The clock of the shutdown wait and the halt at its end (tests put others
  // in their place).
  std::function<uint64_t()> Clock;
  std::function<void(int32_t exitCode)> Halt;

 protected:
  bool WakeOwner(uint32_t serial) override;
  void Cleanup() override;

 private:
  void HandleWakeMessage(HWND window, THookMsg& msg, bool& handled);

  TRefPtr<TCriticalSection> BusyLock_;
  TRefPtr<TEvent> IdleEvent_;
  std::vector<TRefObject*> BusyObjects_;  // not held; listed once per add
  std::atomic<bool> Closing_{false};
};

class TWinApplication : public TCustomWinApplication {
 public:
  TWinApplication();

  void Done() override;
  bool GetTerminated() override { return Terminated_.load(); }
  String GetTitle() override { return Title_; }
  void SetTitle(const String& title) override;
  void Run() override;
  void Terminate() override;
  int32_t ProcessMessages(uint32_t min, uint32_t max) override;
  void CreateHandle() override;
  HWND GetHandle() override { return Handle_.load(); }
  void SetClipboardListening(bool on) override;
  bool QuitPosted() const { return QuitPosted_.load(); }
  // Also destroys the hidden window, so that a next application can make
  // its own.
  void Retire() override;

 protected:
  void Cleanup() override;

 private:
  // Wheel re-addressing, translation and dispatch of one message; an
  // exception cancels the capture, is logged, and the loop goes on.
  void Dispatch(TMsg& msg);
  void DestroyHandle();

  std::atomic<HWND> Handle_{0};
  String Title_;
  std::atomic<bool> Terminated_{false};
  std::atomic<bool> QuitPosted_{false};
  std::mutex QuitLock_;
};

// The platform's application (nil when none).
TCustomWinApplication* WinApplication();
// The factory: frees the current application unless it is a
// TWinApplication, then makes and initializes one. Does nothing while one
// exists.
void CreateWinApplication();
// The timer factory: timers whose ticks arrive as events of the application.
TCustomTimer* CreateThreadTimer();
// The private message that wakes the hidden window.
uint32_t AppWakeMessage();
// Raised by the units that run a modal loop of the window system around it
// (user-interface thread only).
int32_t& ModalLoopCount();
// Whether a form window holds the mouse capture its controller took; the
// form windows install it (none: false).
extern std::function<bool()> CapturedFormWindowHook;

// One listener of clipboard changes; made on the user-interface thread. Its
// making and its release switch the hidden window's listening as the chain
// fills and empties.
class TClipbrdNotifier : public TRefObject {
 public:
  TClipbrdNotifier();
  TClipbrdNotifier* Next = nullptr;
  TAppNotifyEvent OnChange;
  void Changed();

 protected:
  void Cleanup() override;
};
// The newest notifier (the head of the chain); nil when none.
TClipbrdNotifier* ClipboardNotifiers();

// The start of the unit: the application and timer factories. Calls after
// the first do nothing.
void InitWinApplicationUnit();
// The end of the unit: frees the application made by the factory.
void DoneWinApplicationUnit();
