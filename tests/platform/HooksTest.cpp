/*
 * Exercises two layers of message interception: hook managers that hold callbacks per owner
 * object, and subclassing that swaps a window's procedure. The manager tests build private
 * managers and log hook names into a local vector, so the order of calls can be compared as a
 * list. The subclassing tests create real windows whose procedures append to the shared trace
 * gTrace, and a test that compares the trace clears it first. A message travels from the procedure
 * installed last down to BaseProc, each layer forwarding to the value it found when it was
 * installed. The last test checks the window API wrapper on its own: texts, show commands, bounds
 * and titles.
 */
#include "platform/win32/winHooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/winWndAPI.h"
#include "platform/win32/winWndUtils.h"

namespace {

TEST(HookManager, PrivateMessageNumbers) {
  auto m = MakeRef<TPrivateHookManager>();
  const uint32_t a = m->RegisterMessage(u"Reeltune.A");
  EXPECT_GE(a, 0x1400u);
  EXPECT_EQ(m->RegisterMessage(u"Reeltune.A"), a);
  const uint32_t b = m->RegisterMessage(u"Reeltune.B");
  const uint32_t u1 = m->AllocateMessage();
  const uint32_t u2 = m->AllocateMessage();
  EXPECT_NE(b, a);
  EXPECT_GT(u2, u1);
  EXPECT_GT(u1, b) << "numbers rise; an unnamed one never equals a named one";
  // Asking for a known name again must find the old number, even after two unnamed numbers were
  // handed out in between.
  EXPECT_EQ(m->RegisterMessage(u"Reeltune.B"), b);
  // The process's manager hands out the same kind of numbers.
  EXPECT_GE(HookManager()->AllocateMessage(), 0x1400u);
}

TEST(HookManager, WindowHooksThenMessageHooksNewestFirstThenPostHooks) {
  auto m = MakeRef<TPrivateHookManager>();
  int owner = 0, other = 0;
  std::vector<std::string> calls;
  // The name serves twice: as the text logged and as the code of the THookMethod, which is what
  // removal compares. That is why a THookMethod with the same code and a null function is enough
  // to take a hook out.
  auto hook = [&](const char* name, bool handle) {
    return THookMethod(name, [&calls, name, handle](HWND, THookMsg& msg, bool& handled) {
      calls.push_back(name);
      if (handle) {
        handled = true;
        msg.Result = 42;
      }
    });
  };
  // The low byte picks the chain: 0x1510 and 0x1610 (msg + 0x100) both end in 0x10 and share one,
  // while 0x1511 (msg + 1) lies in another.
  const uint32_t msg = 0x1510;
  m->AddMessageHooks(&owner, {msg}, hook("m1", true));
  m->AddMessageHooks(&owner, {msg, msg + 1}, hook("m2", false));
  // Same chain (low byte), other number and other owner: not called.
  m->AddMessageHooks(&owner, {msg + 0x100}, hook("same-chain", false));
  m->AddMessageHooks(&other, {msg}, hook("other-owner", false));
  m->AddWindowHook(&owner, hook("w1", false));
  m->AddWindowHook(&owner, hook("w2", false));
  m->AddPostHook(&owner, hook("p1", false));
  m->AddPostHook(&other, hook("p-other", false));
  // A hook that takes itself and the next one out while it runs: the rest
  // of the chain still runs, the removed one does not.
  THookMethod remover("m3", [&](HWND, THookMsg&, bool&) {
    calls.push_back("m3");
    m->RemoveMessageHooks(&owner, {msg}, THookMethod("m3", nullptr));
    m->RemoveMessageHooks(&owner, {msg}, THookMethod("m2", nullptr));
  });
  // Added last, so it runs before m2 and m1. At that moment m2 is the next hook in the chain,
  // which makes its removal the hard case.
  m->AddMessageHooks(&owner, {msg}, remover);
  THookMsg record{msg, 1, 2, 0};
  bool handled = false;
  m->CallHooks(&owner, 0, record, handled);
  m->CallPostHooks(&owner, 0, record);
  // Window hooks come first, newest first, then the message hooks. m2 is missing because m3
  // removed it before its turn, and p1 comes from the separate CallPostHooks call.
  EXPECT_EQ(calls, (std::vector<std::string>{"w2", "w1", "m3", "m1", "p1"}));
  EXPECT_TRUE(handled);
  EXPECT_EQ(record.Result, 42);
  calls.clear();
  // m1 left the flag true, and CallHooks takes it by reference. The later calls do not reset it
  // and their hooks still run, so a flag that is already true on entry does not stop the chain.
  handled = false;
  m->CallHooks(&owner, 0, record, handled);
  EXPECT_EQ(calls, (std::vector<std::string>{"w2", "w1", "m1"}));
  // Removal matches owner, number and code.
  m->RemoveWindowHook(&other, THookMethod("w1", nullptr));
  m->RemoveWindowHook(&owner, THookMethod("w1", nullptr));
  // m3 has already taken m2 out of this number, so this is a repeated removal. The registration of
  // m2 under msg + 1 is separate and survives, as the call with 0x1511 below shows.
  m->RemoveMessageHooks(&owner, {msg}, THookMethod("m2", nullptr));
  calls.clear();
  m->CallHooks(&owner, 0, record, handled);
  EXPECT_EQ(calls, (std::vector<std::string>{"w2", "m1"}));
  THookMsg second{msg + 1, 0, 0, 0};
  calls.clear();
  m->CallHooks(&owner, 0, second, handled);
  EXPECT_EQ(calls, (std::vector<std::string>{"w2", "m2"}));
}

// ---- Subclassing ----

std::vector<std::string> gTrace;
// The procedure that OtherProc forwards to. It has to be set from the result of SetWindowLongPtr
// before a test message is sent, because OtherProc reads it at each call.
intptr_t gOtherPrev = 0;

intptr_t BaseProc(HWND w, uint32_t msg, uintptr_t wp, intptr_t lp) {
  // Only numbers from HWM_USER up are traced, so messages the system sends while creating or
  // destroying a window do not disturb the expected lists.
  if (msg >= HWM_USER) gTrace.push_back("base");
  return DefWndProc(w, msg, wp, lp);
}

intptr_t OtherProc(HWND w, uint32_t msg, uintptr_t wp, intptr_t lp) {
  if (msg >= HWM_USER) gTrace.push_back("other");
  return WndAPI()->CallWindowProc(gOtherPrev, w, msg, wp, lp);
}

HWND MakeWindow() {
  static bool registered = false;
  // The class is registered once per process and shared by the tests. If registration fails the
  // flag stays false and the next call tries again. The caller has to destroy the window it gets.
  if (!registered) {
    TWndClassRecord c;
    c.Proc = &BaseProc;
    c.ClassName = u"HooksTestWindow";
    registered = WndAPI()->RegisterClass(c) != 0;
  }
  TWndCreateParams p;
  p.ClassName = u"HooksTestWindow";
  return WndAPI()->CreateWindow(p, nullptr);
}

// Takes a pointer to the previous procedure and reads it at each message, so the variable has to
// outlive the hook.
TWndMethod Recording(HWND window, intptr_t* prev) {
  return [window, prev](TWndMessage& m) {
    if (m.Message >= HWM_USER) gTrace.push_back("hook");
    return WndAPI()->CallWindowProc(*prev, window, m.Message, m.WParam, m.LParam);
  };
}

TEST(WindowHooks, UnhookingRestoresTheProcedure) {
  gTrace.clear();
  const HWND w = MakeWindow();
  ASSERT_NE(w, 0u);
  const intptr_t base = WndAPI()->GetWindowLongPtr(w, HGWLP_WNDPROC);
  // Read before hooking. Taken afterwards, it would be the hook's own procedure, and forwarding to
  // it would never reach BaseProc.
  intptr_t prev = base;
  HookWindow(w, Recording(w, &prev));
  ASSERT_NE(FindWndHook(w), nullptr);
  EXPECT_EQ(FindWndHook(w)->PrevProc, base);
  WndAPI()->SendMessage(w, HWM_USER, 0, 0);
  UnhookWindow(w);
  EXPECT_EQ(FindWndHook(w), nullptr);
  EXPECT_EQ(WndAPI()->GetWindowLongPtr(w, HGWLP_WNDPROC), base);
  WndAPI()->SendMessage(w, HWM_USER, 0, 0);
  EXPECT_EQ(gTrace, (std::vector<std::string>{"hook", "base", "base"}));
  WndAPI()->DestroyWindow(w);
}

TEST(WindowHooks, UnhookingUnderAProcedureInstalledOnTopKeepsForwarding) {
  gTrace.clear();
  const HWND w = MakeWindow();
  intptr_t prev = WndAPI()->GetWindowLongPtr(w, HGWLP_WNDPROC);
  HookWindow(w, Recording(w, &prev));
  gOtherPrev = WndAPI()->SetWindowLongPtr(w, HGWLP_WNDPROC, HostProcValue(&OtherProc));
  // The chain is now OtherProc, hook, BaseProc. Writing BaseProc back here would cut OtherProc
  // out, so only the hook method goes.
  UnhookWindow(w);
  ASSERT_NE(FindWndHook(w), nullptr) << "the entry stays while a procedure lies on top";
  EXPECT_EQ(WndAPI()->GetWindowLongPtr(w, HGWLP_WNDPROC), HostProcValue(&OtherProc));
  WndAPI()->SendMessage(w, HWM_USER, 0, 0);
  // OtherProc still forwards to the hook's procedure, and the entry that stayed behind passes the
  // message on to BaseProc.
  EXPECT_EQ(gTrace, (std::vector<std::string>{"other", "base"})) << "the window still works, without the hook";
  WndAPI()->DestroyWindow(w);
  EXPECT_EQ(FindWndHook(w), nullptr) << "dropped with the window";
}

TEST(WindowHooks, HookingTwiceKeepsOneEntry) {
  // A second subclassing by the same chain would make the hook its own
  // previous procedure and recurse without end.
  gTrace.clear();
  const HWND w = MakeWindow();
  intptr_t prev = WndAPI()->GetWindowLongPtr(w, HGWLP_WNDPROC);
  HookWindow(w, Recording(w, &prev));
  // The second method replaces the first: the trace below holds "second" and no "hook", and
  // PrevProc still names the procedure from before the first hooking.
  HookWindow(w, [w, &prev](TWndMessage& m) {
    if (m.Message >= HWM_USER) gTrace.push_back("second");
    return WndAPI()->CallWindowProc(prev, w, m.Message, m.WParam, m.LParam);
  });
  EXPECT_EQ(FindWndHook(w)->PrevProc, prev);
  WndAPI()->SendMessage(w, HWM_USER, 0, 0);
  EXPECT_EQ(gTrace, (std::vector<std::string>{"second", "base"}));
  UnhookWindow(w);
  EXPECT_EQ(FindWndHook(w), nullptr);
  WndAPI()->DestroyWindow(w);
}

TEST(WindowHooks, HookStoreAndUnknownWindows) {
  const HWND w = MakeWindow();
  int calls = 0;
  // The returned value can be installed as a window procedure. This method answers by itself and
  // forwards nothing, so the results seen below come from it.
  const intptr_t shared = AddHookStore(w, [&](TWndMessage& m) -> intptr_t {
    ++calls;
    return m.Message == HWM_USER ? 7 : 0;
  });
  WndAPI()->SetWindowLongPtr(w, HGWLP_WNDPROC, shared);
  EXPECT_EQ(WndAPI()->SendMessage(w, HWM_USER, 0, 0), 7);
  EXPECT_EQ(HookStoreWndProc(w + 1000, HWM_USER, 0, 0), 0);
  EXPECT_EQ(HookWindowProc(w + 1000, HWM_USER, 0, 0), 0);
  EXPECT_TRUE(RemoveHookStore(w));
  EXPECT_FALSE(RemoveHookStore(w));
  // The shared procedure is still installed, but it finds no entry for the window and answers 0.
  // The counter therefore stays at 1.
  EXPECT_EQ(WndAPI()->SendMessage(w, HWM_USER, 0, 0), 0);
  EXPECT_EQ(calls, 1);
  // A value that stands for no procedure is refused.
  EXPECT_EQ(WndAPI()->SetWindowLongPtr(w, HGWLP_WNDPROC, 12345), 0);
  EXPECT_EQ(WndAPI()->GetWindowLongPtr(w, HGWLP_WNDPROC), shared);
  WndAPI()->DestroyWindow(w);
}

TEST(WndAPI, TextsShowCommandsAndBounds) {
  String s;
  // An explicit length keeps the embedded null: 3 + 1 + 3 = 7 characters. With -1 the text ends at
  // the first null.
  WndAPI()->TextToString(s, u"abc\0def", 7);
  EXPECT_EQ(s.size(), 7u);
  WndAPI()->TextToString(s, u"abc\0def", -1);
  EXPECT_EQ(s, u"abc");
  EXPECT_EQ(WndAPI()->StringToText(u""), nullptr);
  char16_t* t = WndAPI()->StringToText(u"xy");
  EXPECT_EQ(String(t), u"xy");
  WndAPI()->FreeText(t);
  // Indexed by the platform's show command. Entries 1 and 6 both give 3, so the mapping cannot be
  // turned back.
  const uint32_t expected[] = {0, 3, 6, 9, 5, 10, 3, 2, 7, 8, 4, 1};
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(SystemShowCommand(i), expected[i]);
  const HWND parent = MakeWindow();
  TWndCreateParams p;
  p.ClassName = u"HooksTestWindow";
  p.Style = HWS_CHILD;
  p.Parent = parent;
  p.X = 30;
  p.Y = 40;
  p.Width = 10;
  p.Height = 5;
  const HWND child = WndAPI()->CreateWindow(p, nullptr);
  HostSetWindowPos(parent, 100, 200, 50, 50);
  // A child's position is in its parent's client coordinates, as on Win32.
  HostSetWindowPos(child, 30, 40, 10, 5);
  HostRect r;
  ASSERT_TRUE(WndAPI()->GetWindowBounds(r, child));
  // Edges, not sizes: 30 + 10 = 40 and 40 + 5 = 45. The parent's position of 100, 200 is not
  // added.
  EXPECT_EQ(r, (HostRect{30, 40, 40, 45}));
  EXPECT_TRUE(WndAPI()->ShowWindow(parent, swShowMinimized, false));
  EXPECT_FALSE(HostIsWindowVisible(parent)) << "written into the placement only";
  EXPECT_EQ(HostGetShowCommand(parent), 2u);
  EXPECT_TRUE(WndAPI()->ShowWindow(parent, swShowNormal, true));
  EXPECT_TRUE(HostIsWindowVisible(parent));
  WndAPI()->SetWindowText(parent, u"Title");
  WndAPI()->GetWindowText(s, parent);
  EXPECT_EQ(s, u"Title");
  // Win32 hands out registered message numbers from 0xC000 up.
  EXPECT_GE(WndAPI()->RegisterWindowMessage(u"HooksTest"), 0xC000u);
  WndAPI()->DestroyWindow(child);
  WndAPI()->DestroyWindow(parent);
}

}  // namespace
