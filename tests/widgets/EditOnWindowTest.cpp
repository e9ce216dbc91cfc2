// Edit controls on a drawn window, used as a person would: a click gives
// the edit the focus (and the window's text input to its editor), typed
// keys become its text, Ctrl+A and Ctrl+C put it on the process's clipboard
// and Ctrl+V pastes it into the time edit, which refuses what is no time
// (on the X server another program, with a connection of its own, reads
// what we copied from CLIPBOARD and pastes into our edit what it copied); a
// spin edit's up button, the editor's context menu from the right button,
// and a drop-down menu near the screen's bottom. Headless through the
// host's input injection and on a private X server through XTest.
#include <gtest/gtest.h>

#include <memory>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "core/text/tqUnicode.h"
#include "core/threads/tqTimer2.h"
#include "host/window/HostSelection.h"
#include "host/window/HostWindow.h"
#include "platform/tqClipbrd.h"
#include "platform/win32/winClipbrd.h"
#include "platform/zqScreen.h"
#include "surfaces/hostDrawForm.h"
#include "tests/support/FreshApplication.h"
#include "tests/widgets/PinnedFonts.h"
#include "tests/support/XHelperClient.h"
#include "tests/support/XvfbServer.h"
#include "widgets/tqFrameEdit.h"
#include "widgets/tqFrameMemo.h"
#include "widgets/tqFrameSpinEditHelper.h"
#include "widgets/tqKivTimeEdit.h"
#include "widgets/tqPopupForm.h"

namespace {

std::string Utf8(const String& S) { return TByteString::FromStr(S).ToUtf8(); }

enum class TBackend { Headless, X11 };

class EditOnWindow : public testing::TestWithParam<TBackend> {
 protected:
  static testsupport::XvfbServer* Server;
  static std::string ServerError;
  Display* Input = nullptr;

  static void SetUpTestSuite() {
    testsupport::SuiteXvfb::Start(800, 600, 24);
    Server = testsupport::SuiteXvfb::Server();
    ServerError = testsupport::SuiteXvfb::Error();
  }
  static void TearDownTestSuite() {
    testsupport::SuiteXvfb::Stop();
    Server = nullptr;
  }
  void SetUp() override {
    if (X()) {
      if (!Server) GTEST_SKIP() << ServerError;
      ASSERT_TRUE(HostOpenX11Display(Server->Display()));
      Input = XOpenDisplay(Server->Display().c_str());
      ASSERT_NE(Input, nullptr);
      // Generous for a loaded machine: the other program answers from its
      // own thread, but may be slow to be scheduled.
      HostSelectionSetTimeout(5000);
    } else {
      HostUseHeadless();
    }
    Fonts = std::make_unique<editfix::TPinnedFonts>();
    InstallHostDrawSurfaceHook();
    App = testsupport::FreshApplication();
    InstallDrawFormServices();
    InitWinClipbrdUnit();
    for (uint32_t k : {0x10u, 0x11u, 0x12u}) HostSetKeyState(k, false);
  }
  void TearDown() override {
    if (Input) XCloseDisplay(Input);
    Input = nullptr;
    DoneWinClipbrdUnit();
    HostSelectionSetTimeout(1000);
    FormServicesFactory() = nullptr;
    FreeThemeControlStyles();
    UninstallHostDrawSurfaceHook();
    DoneScreenUnit();
    HostCloseDisplay();
    testsupport::FreshApplication();
    Fonts.reset();
  }
  std::unique_ptr<editfix::TPinnedFonts> Fonts;
  TWinApplication* App = nullptr;
  bool X() const { return GetParam() == TBackend::X11; }

  // Generous: a busy machine may take seconds to bring an event round.
  static bool PumpUntil(const std::function<bool()>& Done, int Ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (std::chrono::steady_clock::now() < end) {
      Application()->HandleMessages();
      if (Done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Application()->HandleMessages();
    return Done();
  }

  // Button 1 left, 3 right (X numbering).
  void Click(HWND W, int32_t X0, int32_t Y0, uint32_t Button = 1) {
    if (X()) {
      int32_t sx = X0, sy = Y0;
      HostClientToScreen(W, sx, sy);
      XTestFakeMotionEvent(Input, 0, sx, sy, 0);
      XTestFakeButtonEvent(Input, Button, True, 0);
      XTestFakeButtonEvent(Input, Button, False, 0);
      XSync(Input, False);
      return;
    }
    HostInput in;
    in.X = X0;
    in.Y = Y0;
    in.Button = Button;
    in.Kind = HostInputKind::Motion;
    HostInjectInput(W, in);
    in.Kind = HostInputKind::ButtonDown;
    HostInjectInput(W, in);
    in.Kind = HostInputKind::ButtonUp;
    HostInjectInput(W, in);
  }
  void Key(HWND W, KeySym Sym, uint32_t Vk, bool Down, char16_t Text = 0) {
    if (X()) {
      XTestFakeKeyEvent(Input, XKeysymToKeycode(Input, Sym), Down ? True : False, 0);
      XSync(Input, False);
      return;
    }
    if (Vk == 0x11 || Vk == 0x10) HostSetKeyState(Vk, Down);
    HostInput in;
    in.Kind = Down ? HostInputKind::KeyDown : HostInputKind::KeyUp;
    in.VirtualKey = Vk;
    if (Text) in.Text = std::u16string(1, Text);
    HostInjectInput(W, in);
  }
  void Press(HWND W, KeySym Sym, uint32_t Vk, char16_t Text = 0) {
    Key(W, Sym, Vk, true, Text);
    Key(W, Sym, Vk, false);
  }
  void TypeText(HWND W, const std::u16string& Text) {
    for (char16_t c : Text) {
      if (c >= u'a' && c <= u'z')
        Press(W, XK_a + (c - u'a'), 'A' + (c - u'a'), c);
      else if (c >= u'0' && c <= u'9')
        Press(W, XK_0 + (c - u'0'), '0' + (c - u'0'), c);
      else if (c == u' ')
        Press(W, XK_space, 0x20, c);
    }
  }
  void CtrlKey(HWND W, KeySym Sym, uint32_t Vk) {
    Key(W, XK_Control_L, 0x11, true);
    Press(W, Sym, Vk);
    Key(W, XK_Control_L, 0x11, false);
  }
};

testsupport::XvfbServer* EditOnWindow::Server = nullptr;
std::string EditOnWindow::ServerError;

TEST_P(EditOnWindow, TypeCopyAndPasteAsAUserWould) {
  auto s = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(0, false)));
  ASSERT_NE(s, nullptr);
  s->SetBoundsRect(TRect{60, 60, 360, 220});
  TFrameEdit* edit = CreateEdit(s->Root()->CreateChildFrame());
  edit->SetBoundsRect(TRect{10, 10, 210, 32});
  TFrameTimeEdit* time = CreateTimeEdit(s->Root()->CreateChildFrame(), u"time");
  time->SetBoundsRect(TRect{10, 50, 210, 72});
  s->Show();
  const HWND w = s->Form->Controller->GetHandle();
  HostSetActiveWindow(w);
  ASSERT_TRUE(PumpUntil([&] { return s->IsVisible(); }));
  if (X()) PumpUntil([] { return false; }, 200);

  Click(w, 40, 20);
  ASSERT_TRUE(PumpUntil([&] { return edit->Editor->Focused; }));
  EXPECT_EQ(s->GetTextInputClient(), edit->Editor->InputClient.get());
  TypeText(w, u"hello 42");
  ASSERT_TRUE(PumpUntil([&] { return edit->GetText() == u"hello 42"; })) << std::string(edit->GetText().begin(),
                                                                                        edit->GetText().end());
  CtrlKey(w, XK_a, 'A');
  CtrlKey(w, XK_c, 'C');
  ASSERT_TRUE(PumpUntil([&] { return Clipboard->GetText() == u"hello 42"; }));
  std::unique_ptr<testsupport::XHelperClient> other;
  if (X()) {
    // Another program reads what we copied, as UTF-8, while our messages
    // run (we answer its request from them).
    other = std::make_unique<testsupport::XHelperClient>();
    ASSERT_TRUE(other->Open(Server->Display()));
    EXPECT_TRUE(HostClipboardOwned());
    testsupport::XHelperClient* h = other.get();
    std::string got, type;
    ASSERT_TRUE(testsupport::AwaitPumping(
        App, h->Run([h, &got, &type] { return h->Read("CLIPBOARD", "UTF8_STRING", got, &type); })));
    EXPECT_EQ(type, "UTF8_STRING");
    EXPECT_EQ(got, "hello 42");
  }

  // Into the time edit: what is no time is refused, a time is taken.
  Click(w, 40, 60);
  ASSERT_TRUE(PumpUntil([&] { return time->Editor->Focused; }));
  EXPECT_EQ(s->GetTextInputClient(), time->Editor->InputClient.get());
  CtrlKey(w, XK_v, 'V');
  PumpUntil([] { return false; }, X() ? 200 : 0);
  EXPECT_EQ(time->GetText(), u"0:00.000");
  Clipboard->SetText(u"1:30.5");
  CtrlKey(w, XK_v, 'V');
  ASSERT_TRUE(PumpUntil([&] { return time->GetTime() == 90500; }));
  Press(w, XK_Return, 0x0D);
  ASSERT_TRUE(PumpUntil([&] { return time->GetText() == u"1:30.500"; }));
  // The edit it left keeps its text and gave the text input away.
  EXPECT_EQ(edit->GetText(), u"hello 42");
  EXPECT_FALSE(edit->Editor->Focused);
  if (X()) {
    // The other program copies several lines with a control character and
    // far more than a line may hold; Ctrl+V in our edit (its text selected
    // by the focusing click) makes one bounded line of it.
    const std::string tail(size_t(kMaxInsertLength) + 500, 'w');
    testsupport::XHelperClient::Serving serving;
    serving.Data["UTF8_STRING"] = std::string("Gr\xC3\xBC\xC3\x9F" "e\r\nzwei\tdrei\n") + tail;
    testsupport::XHelperClient* h = other.get();
    ASSERT_TRUE(testsupport::AwaitPumping(App, h->Run([h, serving] { return h->Own("CLIPBOARD", serving); })));
    ASSERT_TRUE(PumpUntil([] { return !HostClipboardOwned(); }));
    Click(w, 40, 20);
    ASSERT_TRUE(PumpUntil([&] { return edit->Editor->Focused; }));
    CtrlKey(w, XK_v, 'V');
    const String want = (u"Grüßezweidrei" + Utf8ToUnicode(tail)).substr(0, size_t(kMaxInsertLength));
    ASSERT_TRUE(PumpUntil([&] { return edit->GetText().size() >= want.size(); }));
    EXPECT_TRUE(edit->GetText() == want) << edit->GetText().size() << " code units";
    EXPECT_FALSE(HostClipboardOwned());
  }
  TRefObject::Free(edit);
  TRefObject::Free(time);
  EXPECT_EQ(s->GetTextInputClient(), nullptr);
}

// A window near the bottom of the screen: the spin edit's up button, the
// editor's context menu from the right button, and a drop-down menu under
// the lowest edit that moves up to meet the monitor's bottom edge.
TEST_P(EditOnWindow, SpinButtonContextMenuAndDropDownNearTheBottom) {
  const TRect mon = GetScreen()->GetMonitor(0)->GetBoundsRect();
  auto s = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(0, false)));
  ASSERT_NE(s, nullptr);
  s->SetBoundsRect(TRect{60, mon.Bottom - 120, 360, mon.Bottom - 20});
  TFrameEdit* spin = CreateEdit(s->Root()->CreateChildFrame());
  spin->SetBoundsRect(TRect{10, 10, 110, 32});
  spin->SetText(u"5");
  AttachSpinEditHelper(spin)->SetRange(0, 10);
  TFrameEdit* edit = CreateEdit(s->Root()->CreateChildFrame());
  edit->SetBoundsRect(TRect{10, 50, 210, 72});
  edit->SetText(u"words");
  s->Show();
  const HWND w = s->Form->Controller->GetHandle();
  HostSetActiveWindow(w);
  ASSERT_TRUE(PumpUntil([&] { return s->IsVisible(); }));
  if (X()) PumpUntil([] { return false; }, 200);

  // The up button is the upper half of the button column at the right end.
  const TRect up = spin->Layout.Parts[epUp].Rect;
  Click(w, 10 + (up.Left + up.Right) / 2, 10 + (up.Top + up.Bottom) / 2);
  ASSERT_TRUE(PumpUntil([&] { return spin->GetText() == u"6"; })) << std::string(spin->GetText().begin(),
                                                                                  spin->GetText().end());
  EXPECT_TRUE(spin->Editor->Focused);

  Click(w, 40, 60, 3);
  ASSERT_TRUE(PumpUntil([&] { return edit->Editor->ContextMenu && edit->Editor->ContextMenu->IsShown(); }));
  Press(w, XK_Escape, 0x1B);
  ASSERT_TRUE(PumpUntil([&] { return !edit->Editor->ContextMenu->IsShown(); }));
  EXPECT_EQ(edit->GetText(), u"words");

  TPopupMenuPtr menu = TPopupMenu::Create(0);
  ASSERT_NE(menu, nullptr);
  for (const char16_t* t : {u"First", u"Second", u"Third", u"Fourth", u"Fifth"}) menu->AddItem(t);
  menu->SizeToList(edit->Width);
  ASSERT_TRUE(menu->PopupAt(edit, false, false));
  TRect r;
  menu->OwnServices->GetBoundsRect(r);
  EXPECT_EQ(r.Bottom, mon.Bottom);
  EXPECT_LT(r.Top, edit->ClientToScreen(0, edit->Height).Y);
  EXPECT_EQ(r.Left, edit->ClientToScreen(0, 0).X);
  EXPECT_EQ(r.Width(), edit->Width);
  Click(w, 280, 20);  // a press in the owner, beside the menu, closes it
  ASSERT_TRUE(PumpUntil([&] { return !menu->IsShown(); }));
  EXPECT_TRUE(menu->Cancelled);
  menu.reset();
  TRefObject::Free(spin);
  TRefObject::Free(edit);
}

// A read-only memo, as the credits text shows: clicks give it the focus and
// the window's text input, typed characters, Enter, Backspace, Delete,
// Ctrl+V, Ctrl+X and Ctrl+Z change nothing, and Ctrl+A with Ctrl+C put its
// lines on the clipboard, where another program reads them.
TEST_P(EditOnWindow, ReadOnlyMemoKeepsItsTextAndCopies) {
  auto s = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(0, false)));
  ASSERT_NE(s, nullptr);
  s->SetBoundsRect(TRect{60, 60, 360, 220});
  TFrameMemo* memo = CreateFrameMemo(s->Root()->CreateChildFrame(), u"credits");
  memo->SetBoundsRect(TRect{10, 10, 290, 140});
  const String text = u"Credits line one\r\nsecond line";
  memo->ReplaceSelection(text);
  memo->SetReadOnly(true);
  s->Show();
  const HWND w = s->Form->Controller->GetHandle();
  HostSetActiveWindow(w);
  ASSERT_TRUE(PumpUntil([&] { return s->IsVisible(); }));
  if (X()) PumpUntil([] { return false; }, 200);

  Click(w, 40, 20);
  ASSERT_TRUE(PumpUntil([&] { return memo->Focused; }));
  EXPECT_EQ(s->GetTextInputClient(), memo->InputClient.get());
  Clipboard->SetText(u"pasted");
  TypeText(w, u"abc 1");
  Press(w, XK_Return, 0x0D);
  Press(w, XK_BackSpace, 0x08);
  Press(w, XK_Delete, 0x2E);
  CtrlKey(w, XK_v, 'V');
  CtrlKey(w, XK_x, 'X');
  CtrlKey(w, XK_z, 'Z');
  // Keys are handled in order: once the copy of everything arrived, every
  // key before it has been handled.
  CtrlKey(w, XK_a, 'A');
  CtrlKey(w, XK_c, 'C');
  ASSERT_TRUE(PumpUntil([&] { return Clipboard->GetText() == text; })) << Utf8(Clipboard->GetText());
  EXPECT_EQ(Utf8(memo->GetText()), Utf8(text));
  EXPECT_EQ(memo->GetLineCount(), 2);
  if (X()) {
    auto other = std::make_unique<testsupport::XHelperClient>();
    ASSERT_TRUE(other->Open(Server->Display()));
    EXPECT_TRUE(HostClipboardOwned());
    testsupport::XHelperClient* h = other.get();
    std::string got;
    ASSERT_TRUE(testsupport::AwaitPumping(App, h->Run([h, &got] { return h->Read("CLIPBOARD", "UTF8_STRING", got); })));
    EXPECT_EQ(got, "Credits line one\r\nsecond line");
  }
  // The context menu, from the right button and from the Menu key, opens
  // and closes without touching the text.
  Click(w, 40, 40, 3);
  ASSERT_TRUE(PumpUntil([&] { return memo->ContextMenu && memo->ContextMenu->IsShown(); }));
  Press(w, XK_Escape, 0x1B);
  ASSERT_TRUE(PumpUntil([&] { return !memo->ContextMenu->IsShown(); }));
  Click(w, 40, 20);
  Press(w, XK_Menu, 0x5D);
  ASSERT_TRUE(PumpUntil([&] { return memo->ContextMenu && memo->ContextMenu->IsShown(); }));
  Press(w, XK_Escape, 0x1B);
  ASSERT_TRUE(PumpUntil([&] { return !memo->ContextMenu->IsShown(); }));
  EXPECT_EQ(Utf8(memo->GetText()), Utf8(text));
  TRefObject::Free(memo);
  EXPECT_EQ(s->GetTextInputClient(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Backends, EditOnWindow, testing::Values(TBackend::Headless, TBackend::X11),
                         [](const testing::TestParamInfo<TBackend>& i) {
                           return std::string(i.param == TBackend::X11 ? "X11" : "Headless");
                         });

}  // namespace
