// An options list with a combo edit tried as a user would, on a private X
// server driven through XTest: a real click opens the combo's menu, typing
// "h" and "i" selects the first choice beginning with "hi", Enter chooses
// it; then Ctrl+O, offered to an actions set before the window's own key
// handling, runs the action, which builds its menu. Conditions are polled
// with a generous deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/window/HostWindow.h"
#include "platform/tqApplication.h"
#include "tests/support/XvfbServer.h"
#include "tests/widgets/ToolkitScope.h"
#include "widgets/tqActions.h"
#include "widgets/tqFrameComboBox.h"
#include "widgets/tqFrameOptionsList.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

TOptionsProp* ComboProp(TDrawFrame* Frame) {
  auto* p = new TOptionsProp(Frame);
  TFrameEdit* edit = CreateEdit(p->CreateChildFrame());
  edit->SetSize(160, 24);
  AttachComboEdit(nullptr, edit, true)->AddItems({u"Low", u"Hat", u"Hi-Fi", u"High"});
  edit->SetText(u"Low");
  p->SetControls(edit, nullptr);
  return p;
}

bool PumpUntil(const std::function<bool()>& Done, int Ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (std::chrono::steady_clock::now() < end) {
    Application()->HandleMessages();
    if (Done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Application()->HandleMessages();
  return Done();
}

void Key(Display* D, KeySym Sym, KeySym Modifier = 0) {
  if (Modifier) XTestFakeKeyEvent(D, XKeysymToKeycode(D, Modifier), True, 0);
  XTestFakeKeyEvent(D, XKeysymToKeycode(D, Sym), True, 0);
  XTestFakeKeyEvent(D, XKeysymToKeycode(D, Sym), False, 0);
  if (Modifier) XTestFakeKeyEvent(D, XKeysymToKeycode(D, Modifier), False, 0);
  XSync(D, False);
}

TEST(OptionsXTest, TheComboOpensTakesATypedPrefixAndAShortcutRunsItsAction) {
  testsupport::XvfbServer server;
  std::string error;
  if (!server.Start(800, 600, 24, error)) GTEST_SKIP() << "no X server for this test: " << error;
  ASSERT_TRUE(HostOpenX11Display(server.Display()));
  widgetfix::TToolkitScope scope(false);
  Display* input = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(input, nullptr);

  auto s = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(0, false)));
  s->SetBoundsRect(TRect{50, 50, 450, 350});
  s->Show();
  TRootControl* root = s->Root();
  auto* host = new TFrameControl(root->CreateChildFrame());
  host->SetBoundsRect(TRect{0, 0, 400, 300});
  TFrameOptionsList* list = CreateOptionsList(host);
  list->AddGroup(u"Quality", 0);
  TOptionsProp* prop = list->AddLine(0)->AddProp(ComboProp);
  auto* edit = static_cast<TFrameEdit*>(prop->Control);
  TComboHelper* combo = FindComboHelper(edit);
  ASSERT_NE(combo, nullptr);

  // The window's keys go to the actions first.
  auto actions = MakeRef<TActionsSet>(nullptr, u"Menu");
  std::vector<std::string> ran;
  TAction* open = actions->AddAction(1, u"Open", u"=&Open");
  actions->AddAction(2, u"Close", u"=&Close");
  open->SetShortcuts(u"Ctrl+O", u',');
  TActionsList* menu = actions->CreateList({1, -1, 2});
  actions->SetHandlers(
      [&](TActionsSet*, TAction* a) {
        ran.push_back(a->Name.ToUtf8());
        if (TMenuDesc* d = menu->BuildMenu()) {
          ran.push_back(std::to_string(d->ItemCount()) + " items");
          TRefObject::Free(d);
        }
      },
      nullptr);
  auto previous = s->OnKey;
  s->OnKey = [&](TKeyboardData& k) {
    if (k.Kind == 1 && actions->HandleKey(k.Key, k.Shift)) {
      k.Handled = true;
      return;
    }
    if (previous) previous(k);
  };
  ASSERT_TRUE(PumpUntil([&] { return s->IsVisible(); }));
  PumpUntil([] { return false; }, 200);

  // The drop-down button at the edit's right end, in window coordinates.
  const TPoint at = edit->ClientToScreen(edit->Width - 6, edit->Height / 2);
  const TPoint origin = root->ClientToScreen(0, 0);
  int32_t sx = at.X - origin.X, sy = at.Y - origin.Y;
  HostClientToScreen(s->Form->Controller->GetHandle(), sx, sy);
  XTestFakeMotionEvent(input, 0, sx, sy, 0);
  XTestFakeButtonEvent(input, 1, True, 0);
  XTestFakeButtonEvent(input, 1, False, 0);
  XSync(input, False);
  ASSERT_TRUE(PumpUntil([&] { return combo->IsOpen(); })) << "the click opens the menu";
  PumpUntil([] { return false; }, 200);
  Key(input, XK_h);
  Key(input, XK_i);
  ASSERT_TRUE(PumpUntil([&] { return combo->Menu->GetSelectedIndex() == 2; })) << "\"hi\" selects Hi-Fi";
  Key(input, XK_Return);
  ASSERT_TRUE(PumpUntil([&] { return !combo->IsOpen(); }));
  EXPECT_EQ(edit->GetText(), u"Hi-Fi");

  Key(input, XK_o, XK_Control_L);
  EXPECT_TRUE(PumpUntil([&] { return ran.size() >= 2; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"Open", "3 items"}));

  s->OnKey = previous;
  TRefObject::Free(host);
  s.reset();
  XCloseDisplay(input);
}

}  // namespace
