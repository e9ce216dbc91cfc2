/*
 * Gives each window that shares HookStoreWndProc a method of its own, kept in a linked list
 * searched by window. AddHookStore only returns the shared procedure's value; the caller has to
 * set it on the window. The list has no lock, so its users must stay on one thread.
 */
#include "platform/win32/winWndUtils.h"

namespace {

THookStore*& HookStoreEntries() {
  static THookStore* head = nullptr;
  return head;
}

THookStore* Find(HWND window) {
  for (THookStore* e = HookStoreEntries(); e; e = e->Next)
    if (e->Window == window) return e;
  return nullptr;
}

}  // namespace

intptr_t AddHookStore(HWND window, TWndMethod method) {
  auto* e = new THookStore;
  e->Window = window;
  e->Method = std::move(method);
  // Duplicates are not checked: a second entry for a window hides the first until RemoveHookStore
  // takes the newer one out.
  e->Next = HookStoreEntries();
  HookStoreEntries() = e;
  return HostProcValue(&HookStoreWndProc);
}

bool RemoveHookStore(HWND window) {
  for (THookStore** link = &HookStoreEntries(); *link; link = &(*link)->Next) {
    THookStore* e = *link;
    if (e->Window != window) continue;
    *link = e->Next;
    e->Next = nullptr;
    TRefObject::Release(e);
    return true;
  }
  return false;
}

intptr_t HookStoreWndProc(HWND window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  THookStore* e = Find(window);
  if (!e || !e->Method) return 0;
  // The method may remove its own entry, so the entry is held and the method runs from a copy.
  TRefPtr<THookStore> hold = TRefPtr<THookStore>::Share(e);
  TWndMessage m{window, msg, wparam, lparam};
  TWndMethod method = e->Method;
  return method(m);
}

bool AddClipboardFormatListener(HWND window) { return HostAddClipboardFormatListener(window); }

bool RemoveClipboardFormatListener(HWND window) { return HostRemoveClipboardFormatListener(window); }
