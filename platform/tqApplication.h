// The application object: the one object that owns the user-interface
// thread. It is at the same time the thread-safe event queue through which
// every other thread reaches that thread: posting an event to it, sending
// one and registering handlers are the post-event-list operations. The
// platform's form of it (win32/winApplication) adds the hidden window that a
// private message wakes when an event was posted, the message loop, the busy
// objects and the bounded shutdown wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/threads/tqEventList.h"

using TAppNotifyEvent = std::function<void(TRefObject* sender)>;

// One deferred call: the method is called with (Sender, Id, Param) on the
// user-interface thread. The handle owns Param.
class TCallHandle : public TRefObject {
 public:
  TEventMethod Method;
  TRefObject* Sender = nullptr;
  uint32_t Id = 0;
  TRefObject* Param = nullptr;

 protected:
  void Cleanup() override;
};

class TApplication : public TPostEventListEx {
 public:
  // 1,024 handler buckets, event ids from 1; becomes the process's
  // Application.
  TApplication();

  // Set once by Terminate.
  bool Terminating() const { return Terminating_.load(); }
  // The id under which deferred calls travel.
  uint32_t CallEventId() const { return CallEventId_; }
  // The terminate hook, called once with the application as sender.
  TAppNotifyEvent OnTerminate;

  virtual void Done() = 0;
  virtual bool GetTerminated() = 0;
  virtual String GetTitle() = 0;
  virtual void SetTitle(const String& title) = 0;
  virtual void Initialize() = 0;
  virtual void Run() = 0;
  // Handles every waiting message without waiting (the modal loops call it).
  virtual void HandleMessages() = 0;
  // Sleeps at most ms until a message waits for the user-interface thread,
  // handling none. Loops that pace themselves inside a message (animation)
  // wait here instead of sleeping, so that what comes meanwhile is handled
  // at once rather than after their interval. That thread only.
  virtual void WaitForMessages(uint32_t ms) = 0;
  // From any thread; only the first call does anything.
  virtual void Terminate();
  // From any thread: an object listed keeps the shutdown wait going.
  virtual void AddBusyObject(TRefObject* object) = 0;
  virtual void RemoveBusyObject(TRefObject* object) = 0;

  // Posts a call of the method to the user-interface thread (any thread).
  // The result is the caller's handle, nil when the post was refused (then
  // nothing is called and param is freed). Releasing the handle before the
  // call ran cancels it; once it ran the handle is gone and must not be
  // touched again.
  TCallHandle* PostCall(const TEventMethod& method, TRefObject* sender, uint32_t id, TRefObject* param);
  // PostEvent that tells whether the application accepted the event (a
  // refused one was freed with its parameter).
  bool TryPostEvent(uint32_t eventId, TEventParam param);
  // A number no other application object of this process had.
  uint64_t Serial() const { return Serial_; }

 protected:
  void Cleanup() override;
  // Set on the posting thread by a WakeOwner that refused the post.
  static void NoteWakeRefused(bool refused);

 private:
  void RunCall(TRefObject* sender, uint32_t eventId, TEventParam param);

  std::atomic<bool> Terminating_{false};
  uint32_t CallEventId_ = 0;
  uint64_t Serial_ = 0;
};

// The application object; nil before the factory ran and after it went.
TApplication* Application();
// The object stops being the process's application (others may still hold
// it for a while).
void RetireApplication(TApplication* app);

// The application factory; the platform's unit start sets it. Roles call
// CreateApplication once at start.
extern std::function<void()> CreateApplicationHook;
void CreateApplication();

// The exit code the process ends with (also when the shutdown wait halts
// it).
int32_t GetExitCode();
void SetExitCode(int32_t code);
