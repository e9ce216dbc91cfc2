/*
 * Hands out private message numbers and keeps hooks in singly linked chains, from which the calls
 * pick those of one owner. A chain holds one reference to each of its hooks, and a call in
 * progress holds another, so a hook can be unlinked while it runs. The lock covers the message
 * numbers and names; the chains are changed and walked without it.
 */
#include "platform/win32/winHooks.h"

TPrivateHookManager::TPrivateHookManager() : Lock_(MakeRef<TCriticalSection>()) {}

// The caller holds Lock_. The new record goes to the head of UserMessages_, where RegisterMessage
// picks it up, and a number is not given out again.
uint32_t TPrivateHookManager::AllocateLocked(const String& name) {
  auto* info = new TUserMsgInfo;
  info->Name = name;
  info->Message = NextMessage_++;
  info->Next = UserMessages_;
  UserMessages_ = info;
  return info->Message;
}

uint32_t TPrivateHookManager::AllocateMessage() {
  TScopedLock<TCriticalSection> g(*Lock_);
  return AllocateLocked(String());
}

uint32_t TPrivateHookManager::RegisterMessage(const String& name) {
  TScopedLock<TCriticalSection> g(*Lock_);
  auto it = Names_.find(name);
  if (it != Names_.end()) return it->second->Message;
  const uint32_t message = AllocateLocked(name);
  // AllocateLocked has just put the record of this name at the head, and the lock held since the
  // lookup keeps another thread's record from taking its place.
  Names_[name] = UserMessages_;
  return message;
}

// The chain takes over the reference that came with new; Unlink or FreeChain gives it back.
// Duplicates are not checked: a method added twice is called twice and needs two removals.
void TPrivateHookManager::Push(TMsgHook*& chain, const void* owner, uint32_t message, const THookMethod& method) {
  auto* hook = new TMsgHook;
  hook->Owner = owner;
  hook->Message = message;
  hook->Method = method;
  hook->Next = chain;
  chain = hook;
}

bool TPrivateHookManager::Unlink(TMsgHook*& chain, const void* owner, const uint32_t* message,
                                 const THookMethod& method) {
  // Walks the pointers that lead to the hooks, so removing the head needs no case of its own.
  for (TMsgHook** link = &chain; *link; link = &(*link)->Next) {
    TMsgHook* h = *link;
    if (h->Owner != owner || (message && h->Message != *message) || !h->Method.SameCode(method)) continue;
    *link = h->Next;
    h->Next = nullptr;
    // A call that collected this hook earlier still holds it and skips it by this flag.
    h->Removed = true;
    TRefObject::Release(h);
    return true;
  }
  return false;
}

void TPrivateHookManager::AddWindowHook(const void* owner, const THookMethod& method) {
  Push(WindowHooks_, owner, 0, method);
}

void TPrivateHookManager::RemoveWindowHook(const void* owner, const THookMethod& method) {
  Unlink(WindowHooks_, owner, nullptr, method);
}

void TPrivateHookManager::AddMessageHooks(const void* owner, const std::vector<uint32_t>& messages,
                                          const THookMethod& method) {
  // The low byte picks the chain, so 0x1401 and 0x0001 share chain 1; calls and removals therefore
  // compare the full number too.
  for (uint32_t m : messages) Push(MessageHooks_[m & 0xFF], owner, m, method);
}

void TPrivateHookManager::RemoveMessageHooks(const void* owner, const std::vector<uint32_t>& messages,
                                             const THookMethod& method) {
  for (uint32_t m : messages) Unlink(MessageHooks_[m & 0xFF], owner, &m, method);
}

void TPrivateHookManager::CallHooks(const void* owner, HWND window, THookMsg& msg, bool& handled) {
  // The hooks to call are fixed first, each held, so that a hook may remove
  // itself or others; one removed before its turn is skipped.
  std::vector<TRefPtr<TMsgHook>> due;
  for (TMsgHook* h = WindowHooks_; h; h = h->Next)
    if (h->Owner == owner) due.push_back(TRefPtr<TMsgHook>::Share(h));
  for (TMsgHook* h = MessageHooks_[msg.Message & 0xFF]; h; h = h->Next)
    if (h->Owner == owner && h->Message == msg.Message) due.push_back(TRefPtr<TMsgHook>::Share(h));
  for (const auto& h : due)
    if (!h->Removed) h->Method(window, msg, handled);
}

void TPrivateHookManager::AddPostHook(const void* owner, const THookMethod& method) {
  Push(PostHooks_, owner, 0, method);
}

void TPrivateHookManager::RemovePostHook(const void* owner, const THookMethod& method) {
  Unlink(PostHooks_, owner, nullptr, method);
}

void TPrivateHookManager::CallPostHooks(const void* owner, HWND window, THookMsg& msg) {
  std::vector<TRefPtr<TMsgHook>> due;
  for (TMsgHook* h = PostHooks_; h; h = h->Next)
    if (h->Owner == owner) due.push_back(TRefPtr<TMsgHook>::Share(h));
  // Post hooks share the method signature, but what they set here is dropped.
  bool handled = false;
  for (const auto& h : due)
    if (!h->Removed) h->Method(window, msg, handled);
}

void TPrivateHookManager::FreeChain(TMsgHook*& chain) {
  while (TMsgHook* h = chain) {
    chain = h->Next;
    h->Next = nullptr;
    h->Removed = true;
    TRefObject::Release(h);
  }
}

void TPrivateHookManager::Cleanup() {
  FreeChain(WindowHooks_);
  FreeChain(PostHooks_);
  for (TMsgHook*& chain : MessageHooks_) FreeChain(chain);
  while (TUserMsgInfo* info = UserMessages_) {
    UserMessages_ = info->Next;
    TRefObject::Release(info);
  }
  Names_.clear();
  Lock_.reset();
  THookManager::Cleanup();
}

THookManager* HookManager() {
  // Lives as long as the process: windows pass messages through it until
  // the very end.
  static THookManager* manager = new TPrivateHookManager;
  return manager;
}
