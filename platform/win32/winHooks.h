// The hook manager: private message numbers of this process, and hooks per
// owner object that see the messages of a window before its own handling
// (window and message hooks) and after it (post hooks). The application
// window and the form windows pass every message through it with their
// controller object as owner, so that other units observe or handle a
// window's messages without subclassing it.
#pragma once

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "core/threads/zqThreads2.h"
#include "platform/win32/winWndAPI.h"

// The message record of the hooks; Result is the message's result when a
// hook handles it.
struct THookMsg {
  uint32_t Message = 0;
  uint64_t WParam = 0;
  int64_t LParam = 0;
  int64_t Result = 0;
};

// A hook method: an object and one of its members, or a function with an
// identity of the caller's choice. Removal compares the code (the member or
// the identity) and, through the owner, the object.
class THookMethod {
 public:
  using TFunction = std::function<void(HWND, THookMsg&, bool& handled)>;
  THookMethod() = default;
  template <class C>
  THookMethod(C* object, void (C::*member)(HWND, THookMsg&, bool&))
      : Function_([object, member](HWND w, THookMsg& m, bool& h) { (object->*member)(w, m, h); }) {
    static_assert(sizeof(member) <= sizeof(Code_));
    std::memcpy(Code_, &member, sizeof(member));
  }
  THookMethod(const void* code, TFunction function) : Function_(std::move(function)) {
    std::memcpy(Code_, &code, sizeof(code));
  }
  explicit operator bool() const { return static_cast<bool>(Function_); }
  void operator()(HWND w, THookMsg& m, bool& handled) const { Function_(w, m, handled); }
  bool SameCode(const THookMethod& other) const { return std::memcmp(Code_, other.Code_, sizeof Code_) == 0; }

 private:
  TFunction Function_;
  unsigned char Code_[2 * sizeof(void*)] = {};
};

class TUserMsgInfo : public TRefObject {
 public:
  TUserMsgInfo* Next = nullptr;
  String Name;  // empty for an unnamed message
  uint32_t Message = 0;
};

class TMsgHook : public TRefObject {
 public:
  TMsgHook* Next = nullptr;
  const void* Owner = nullptr;
  uint32_t Message = 0;  // of a message hook
  THookMethod Method;
  bool Removed = false;  // unlinked while a call still held it
};

class THookManager : public TRefObject {
 public:
  virtual uint32_t AllocateMessage() = 0;
  virtual uint32_t RegisterMessage(const String& name) = 0;
  virtual void AddWindowHook(const void* owner, const THookMethod& method) = 0;
  virtual void RemoveWindowHook(const void* owner, const THookMethod& method) = 0;
  virtual void AddMessageHooks(const void* owner, const std::vector<uint32_t>& messages, const THookMethod& method) = 0;
  virtual void RemoveMessageHooks(const void* owner, const std::vector<uint32_t>& messages,
                                  const THookMethod& method) = 0;
  virtual void CallHooks(const void* owner, HWND window, THookMsg& msg, bool& handled) = 0;
  virtual void AddPostHook(const void* owner, const THookMethod& method) = 0;
  virtual void RemovePostHook(const void* owner, const THookMethod& method) = 0;
  virtual void CallPostHooks(const void* owner, HWND window, THookMsg& msg) = 0;
};

class TPrivateHookManager : public THookManager {
 public:
  // The first private message number; never registered with the window
  // system, so only meaningful inside this process.
  static constexpr uint32_t kFirstMessage = 0x1400;

  TPrivateHookManager();
  uint32_t AllocateMessage() override;
  // The same number for every call with the name.
  uint32_t RegisterMessage(const String& name) override;
  void AddWindowHook(const void* owner, const THookMethod& method) override;
  void RemoveWindowHook(const void* owner, const THookMethod& method) override;
  void AddMessageHooks(const void* owner, const std::vector<uint32_t>& messages, const THookMethod& method) override;
  void RemoveMessageHooks(const void* owner, const std::vector<uint32_t>& messages,
                          const THookMethod& method) override;
  // The owner's window hooks, then the message's hooks of the owner, newest
  // first each; every one is called, also after one set handled.
  void CallHooks(const void* owner, HWND window, THookMsg& msg, bool& handled) override;
  void AddPostHook(const void* owner, const THookMethod& method) override;
  void RemovePostHook(const void* owner, const THookMethod& method) override;
  void CallPostHooks(const void* owner, HWND window, THookMsg& msg) override;

 protected:
  void Cleanup() override;

 private:
  uint32_t AllocateLocked(const String& name);
  // A new hook at the head of the chain.
  static void Push(TMsgHook*& chain, const void* owner, uint32_t message, const THookMethod& method);
  // Unlinks the first hook of the chain that matches; true when one did.
  static bool Unlink(TMsgHook*& chain, const void* owner, const uint32_t* message, const THookMethod& method);
  static void FreeChain(TMsgHook*& chain);

  TRefPtr<TCriticalSection> Lock_;
  TUserMsgInfo* UserMessages_ = nullptr;
  uint32_t NextMessage_ = kFirstMessage;
  std::map<String, TUserMsgInfo*> Names_;  // sorted
  std::array<TMsgHook*, 256> MessageHooks_{};
  TMsgHook* WindowHooks_ = nullptr;
  TMsgHook* PostHooks_ = nullptr;
};

// The process's hook manager, made on first use.
THookManager* HookManager();
