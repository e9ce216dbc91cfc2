// Forms, the window forms over the host windows, screens, cursors, desktop
// switches and text input. The window tests run twice: headless, and on an
// X server of their own with real input through XTest.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "host/d3d11/HostD3D11.h"
#include "platform/tqCursors.h"
#include "platform/tqForms.h"
#include "platform/tqTextInputClient.h"
#include "platform/win32/winCursors.h"
#include "platform/win32/winDesktops.h"
#include "platform/win32/winForms.h"
#include "platform/zqScreen.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XvfbServer.h"

// Xlib last: its macros would rename names of the test framework.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>
#undef None
#undef Bool
#undef Status

namespace {

// Every event of a form, in order, with the input records copied.
class TRecorder : public TEventHandler {
 public:
  // One record serves mouse, key and wheel events; fields that the event's data does not have stay
  // zero.
  struct TEntry {
    uint32_t Id = 0;
    uint8_t Shift = 0;
    int32_t X = 0, Y = 0, Button = 0;
    uint8_t Kind = 0;
    uint16_t Key = 0;
    int32_t Wheel = 0;
  };
  std::vector<TEntry> Seen;
  // Runs after the entry is stored, so it already finds its event at the end of Seen. Its Param is
  // null when the event carried none.
  std::function<void(uint32_t Id, TRefObject* Param)> Extra;
  // The data's dynamic type decides which fields are copied, not the Id. Param must be 0 or a
  // pointer to a TRefObject; listening to an event that passes a plain number would make the cast
  // read a bad address.
  void HandleEvent(TRefObject*, uint32_t Id, int64_t Param) override {
    TEntry e;
    e.Id = Id;
    auto* p = reinterpret_cast<TRefObject*>(Param);
    if (auto* m = dynamic_cast<TMouseData*>(p)) e.Shift = m->Shift, e.X = m->X, e.Y = m->Y, e.Button = m->Button, e.Kind = m->Kind;
    if (auto* k = dynamic_cast<TKeybordData*>(p)) e.Shift = k->Shift, e.Key = k->Key, e.Kind = k->Kind;
    if (auto* w = dynamic_cast<TMouseWheelData*>(p)) e.Shift = w->Shift, e.Wheel = w->Wheel.DeltaY;
    Seen.push_back(e);
    if (Extra) Extra(Id, p);
  }
  std::vector<uint32_t> Ids() const {
    std::vector<uint32_t> ids;
    for (const TEntry& e : Seen) ids.push_back(e.Id);
    return ids;
  }
  // Returns copies, so the result stays valid while further events are recorded.
  std::vector<TEntry> Of(uint32_t Id) const {
    std::vector<TEntry> out;
    for (const TEntry& e : Seen)
      if (e.Id == Id) out.push_back(e);
    return out;
  }
};

// Events fired before this call are not seen, so the tests attach it after the setup whose events
// do not matter to them.
TRefPtr<TRecorder> Listen(TTqForm* Form, std::initializer_list<uint32_t> Ids) {
  auto r = TRefPtr<TRecorder>::Adopt(new TRecorder);
  Form->Events->AddHandlers(Ids, r.get());
  return r;
}

// The factory supplies a plain TFormController, so the form works without a host window and its
// setters act on its own state.
TTqForm* BareForm() {
  return new TTqForm([](TTqForm* f) { return new TFormController(f); });
}

// ---- the form's own state, without a window ----

TEST(Forms, SettersWithoutAWindowRecordAndAnnounceOnlyChanges) {
  auto form = TRefPtr<TTqForm>::Adopt(BareForm());
  auto rec = Listen(form.get(), {3, 7, 8, 11});
  form->SetCaption(u"One");
  form->SetCaption(u"One");
  EXPECT_EQ(rec->Ids(), (std::vector<uint32_t>{3})) << "the same caption again fires nothing";
  rec->Seen.clear();
  // Size first, then the move; an unchanged part fires nothing.
  form->SetBounds(TRect{10, 20, 110, 70});
  EXPECT_EQ(rec->Ids(), (std::vector<uint32_t>{8, 7}));
  EXPECT_EQ(form->BoundsRect, (TRect{10, 20, 110, 70}));
  rec->Seen.clear();
  // The right edge moves along from 110 to 130, so the width stays 100 and the move is the only
  // change.
  form->SetBounds(TRect{30, 20, 130, 70});
  EXPECT_EQ(rec->Ids(), (std::vector<uint32_t>{7})) << "only moved";
  rec->Seen.clear();
  // Left and top stay while the width drops from 100 to 20.
  form->SetBounds(TRect{30, 20, 50, 70});
  EXPECT_EQ(rec->Ids(), (std::vector<uint32_t>{8})) << "only resized";
  rec->Seen.clear();
  form->SetWindowState(wsMaximized);
  form->SetWindowState(wsMaximized);
  EXPECT_EQ(rec->Ids(), (std::vector<uint32_t>{11}));
}

TEST(Forms, ActivatingAFormWithAModalChildLeavesItInactive) {
  auto owner = TRefPtr<TTqForm>::Adopt(BareForm());
  auto child = TRefPtr<TTqForm>::Adopt(BareForm());
  // Counts what the owner's form asks of its modal child instead of doing it.
  struct TProbe : TFormController {
    using TFormController::TFormController;
    int Activations = 0, Flashes = 0;
    void Activate() override { ++Activations; }
    void Flash() override { ++Flashes; }
  };
  auto* probe = new TProbe(child.get());
  // The exchange puts the probe in place before the old controller is freed, so the child never
  // points to a dead one.
  TRefObject::Free(std::exchange(child->Controller, probe));
  // Set by hand here; in a running program a modal run brings about this state.
  owner->Controller->ModalChild = probe;
  auto rec = Listen(owner.get(), {1});
  TFormUpdate u;
  u.Kind = fcActivated;
  owner->ApplyChanges(&u, 1);
  EXPECT_FALSE(owner->Active);
  EXPECT_TRUE(rec->Seen.empty());
  EXPECT_EQ(probe->Activations, 1);
  EXPECT_EQ(probe->Flashes, 1);
  // Cleared for the second half of the test, and also because the child is destroyed before the
  // owner and would leave a dangling pointer.
  owner->Controller->ModalChild = nullptr;
  owner->ApplyChanges(&u, 1);
  EXPECT_TRUE(owner->Active);
}

// ---- translation of window messages ----

TEST(FormInput, WheelDeltasGatherIntoWholeNotches) {
  struct TCase {
    std::vector<int16_t> Deltas;
    std::vector<int32_t> Notches;
  };
  // A notch is 120, and the rest is carried over with its sign. With 100, 100, 100 the sums are
  // 100 (nothing), 200 (one notch, 80 left) and 180 (one notch, 60 left). With -120, -250 the
  // second message gives two notches at once and leaves -10.
  const TCase cases[] = {
      {{60, 60}, {1}}, {{240}, {2}}, {{-119}, {}}, {{-120, -250}, {-1, -2}}, {{100, 100, 100}, {1, 1}}};
  for (const TCase& c : cases) {
    // The rest is kept outside the call, so without a reset one case would start with what the
    // previous one left.
    ResetWheelAccumulator();
    std::vector<int32_t> got;
    for (int16_t d : c.Deltas) {
      // The delta sits in the high word of the first parameter. The cast to uint16_t keeps the
      // sign of a negative delta from filling the bits above that word.
      TFormMessage m{HWM_MOUSEWHEEL, uintptr_t(uint16_t(d)) << 16, 0, 0};
      // A wheel message counts as handled even when it does not complete a notch, as with the
      // single -119.
      EXPECT_TRUE(TranslateWheelMessage(m, 0, [&](uint8_t, int32_t, int32_t, int32_t n) { got.push_back(n); }));
    }
    EXPECT_EQ(got, c.Notches) << c.Deltas.size() << " messages from " << c.Deltas[0];
  }
  // Leaves no rest behind for tests that run later in the same process.
  ResetWheelAccumulator();
}

TEST(FormInput, MouseMessagesAndTheDoubleClickAsAPressFirst) {
  std::vector<std::pair<int32_t, uint8_t>> got;
  auto cb = [&](uint8_t, int32_t x, int32_t y, int32_t b, uint8_t k) {
    EXPECT_EQ(x, -3);
    EXPECT_EQ(y, 7);
    got.emplace_back(b, k);
  };
  // X is packed in the low word and Y in the high word. -3 is stored as 0xFFFD, so the translation
  // has to widen it as a signed 16-bit value; read as unsigned it would be 65533, a point far to
  // the right.
  const intptr_t lp = intptr_t(uint16_t(-3)) | (intptr_t(7) << 16);
  for (uint32_t msg : {0x200u, 0x201u, 0x202u, 0x203u, 0x204u, 0x209u})
    EXPECT_TRUE(TranslateMouseMessage(TFormMessage{msg, 0, lp, 0}, cb));
  // The wheel message follows the button messages in number but is refused, so the callback adds
  // nothing for it.
  EXPECT_FALSE(TranslateMouseMessage(TFormMessage{0x20A, 0, lp, 0}, cb));
  // Six messages give eight entries: 0x203 and 0x209 each give a press and then the double click,
  // so a handler that looks only at presses misses none.
  const std::vector<std::pair<int32_t, uint8_t>> want{{mbNone, mkMove}, {mbLeft, mkDown},   {mbLeft, mkUp},
                                                      {mbLeft, mkDown}, {mbLeft, mkDoubleClick},
                                                      {mbRight, mkDown}, {mbMiddle, mkDown}, {mbMiddle, mkDoubleClick}};
  EXPECT_EQ(got, want);
}

// Key messages as the window system sends them while Alt is held.
struct TKeyFeed {
  // Carries what one message leaves for the next, such as the digits of an Alt code or a consumed
  // key press. Each case therefore starts with a feed of its own.
  TKeyState State;
  std::vector<std::pair<uint8_t, uint16_t>> Got;  // kind, key
  bool ConsumeDown = false;
  // The callback gets the key by reference, and setting it to 0 consumes it. Got stores the key
  // before that, so a consumed press is still recorded with its real value.
  void Send(uint32_t Msg, uintptr_t W, intptr_t L) {
    TranslateKeyMessage(TFormMessage{Msg, W, L, 0}, State, true, [&](uint8_t, uint16_t& k, uint8_t kind) {
      Got.emplace_back(kind, k);
      if (kind == kkDown && ConsumeDown) k = 0;
      return k == 0;
    });
  }
  std::u16string Chars() const {
    std::u16string s;
    for (auto& [kind, k] : Got)
      if (kind == kkChar) s += char16_t(k);
    return s;
  }
  // Plays a whole Alt sequence: Alt down, each keypad key down and up, Alt up, then the closing
  // character message.
  void AltCode(std::initializer_list<uint32_t> Keys) {
    // Bit 29 of a key message's second parameter says that Alt is held. Bits 16 to 23 hold the
    // scan code, and bits 30 and 31 are both set on a release.
    const intptr_t alt = intptr_t(1) << 29;
    // The messages here do not pass through a window, so the key state that goes with them is set
    // by hand.
    HostSetKeyState(0x12, true);
    Send(HWM_SYSKEYDOWN, 0x12, alt | (intptr_t(0x38) << 16));
    for (uint32_t k : Keys) {
      Send(HWM_SYSKEYDOWN, k, alt);
      Send(HWM_SYSKEYUP, k, alt | (intptr_t(3) << 30));
    }
    HostSetKeyState(0x12, false);
    // Alt's own release comes as a plain key-up, not as a system key message like the digits
    // before it.
    Send(HWM_KEYUP, 0x12, intptr_t(0x38) << 16 | (intptr_t(3) << 30));
    // The message carries the character 0, so a typed character can only come from the digits
    // gathered in State. When those give nothing, the 0 must not be reported as a character
    // either.
    Send(HWM_CHAR, 0, intptr_t(0x38) << 16 | alt | (intptr_t(3) << 30));
  }
};

TEST(FormInput, AltKeypadCodes) {
  struct TCase {
    std::initializer_list<uint32_t> Keys;
    char16_t Want;  // 0: nothing typed
  };
  // 0x60 is the keypad's digit 0, so 0x61, 0x62, 0x68 spell 128. A leading 0 selects the code
  // page: 0130 and 130 are different characters. The number must stay below 256.
  const TCase cases[] = {
      {{0x60, 0x62, 0x63, 0x63}, u'é'},  // 0233: Windows-1252
      {{0x61}, u'☺'},                    // 1: the graphic character of code page 437
      {{0x61, 0x62, 0x68}, u'Ç'},        // 128 without a leading 0: code page 437
      {{0x60, 0x61, 0x63, 0x60}, u'‚'},  // 0130: Windows-1252
      {{0x2D, 0x62, 0x22, 0x22}, u'é'},  // the same with Num Lock off (Insert, Down, Page Down)
      {{0x66, 0x65}, u'A'},              // 65
      {{0x62, 0x65, 0x66}, 0},           // 256: out of range
  };
  for (const TCase& c : cases) {
    TKeyFeed f;
    f.AltCode(c.Keys);
    EXPECT_EQ(f.Chars(), c.Want ? std::u16string(1, c.Want) : std::u16string()) << int(c.Want);
  }
  // Codes below 32 give graphic characters instead of control characters, shown here near both
  // ends of that range.
  EXPECT_EQ(AltCodeCharacter(1, 3), u'☺');
  EXPECT_EQ(AltCodeCharacter(31, 2), u'▼');
}

// The character message still follows a consumed press, so the translation has to remember the
// press and swallow it. The second pair shows that this memory ends with the next press that is
// not consumed.
TEST(FormInput, AConsumedKeyDownSuppressesItsCharacter) {
  TKeyFeed f;
  f.ConsumeDown = true;
  f.Send(HWM_KEYDOWN, 'A', 0x1E << 16);
  f.Send(HWM_CHAR, 'a', 0x1E << 16);
  EXPECT_EQ(f.Chars(), u"");
  f.ConsumeDown = false;
  f.Send(HWM_KEYDOWN, 'B', 0x30 << 16);
  f.Send(HWM_CHAR, 'b', 0x30 << 16);
  EXPECT_EQ(f.Chars(), u"b");
}

// ---- text input ----

class TTextClient : public TTextInputClient {
 public:
  String Text = u"abcdefgh";
  // Indexed by the kind of notification, which must therefore stay within 0 to 3.
  int32_t Notified[4] = {0, 0, 0, 0};
  TTextClient() {
    // Accepting each offered key makes the result of ProcessKey show whether the key was offered
    // at all.
    OnNotify = [this](TTextInputClient*, int32_t k, int64_t) {
      ++Notified[k];
      if (k == tnKeyOffered) KeyAccepted = true;
    };
  }
  // Start must not lie beyond the end of the text, or std::u16string::replace throws; a Count that
  // reaches past the end is cut to it.
  bool ReplaceText(const String& T, int32_t Start, int32_t Count) override {
    Text.replace(size_t(Start), size_t(Count), T);
    return true;
  }
  void GetText(String& T, int32_t Start, int32_t Count) override { T = Text.substr(size_t(Start), size_t(Count)); }
  int32_t GetTextLength() override { return int32_t(Text.size()); }
};

TEST(TextInput, SelectionKeysAndInsertion) {
  auto c = TRefPtr<TTextClient>::Adopt(new TTextClient);
  // The range is given backwards, from 5 to 2. Setting it a second time changes nothing and so
  // notifies nothing.
  c->SetSelection(MakeTextRange(5, 2));
  c->SetSelection(MakeTextRange(5, 2));
  EXPECT_EQ(c->Notified[tnSelectionChanged], 1);
  // Replaces the selected "cde", places 2 to 5, by two characters. The caret ends up behind them
  // at 2 + 2 = 4, as an empty range.
  c->InsertText(u"xy");
  EXPECT_EQ(c->Text, u"abxyfgh");
  EXPECT_TRUE(SameRange(c->Selection, MakeTextRange(4, 4)));
  // Ctrl+A, Tab, Enter, Escape and Left are turned down before the client is asked, so the counter
  // of offered keys stays 0.
  for (auto [key, shift] : std::vector<std::pair<uint32_t, uint8_t>>{{'A', ssCtrl}, {9, 0}, {13, 0}, {27, 0}, {37, 0}})
    EXPECT_FALSE(ProcessKey(c.get(), key, shift)) << key;
  EXPECT_EQ(c->Notified[tnKeyOffered], 0);
  // Shift alone does not make a shortcut: the key is offered, the client accepts it, and it stays
  // pending for the text that follows.
  EXPECT_TRUE(ProcessKey(c.get(), 'A', ssShift));
  EXPECT_EQ(c->PendingKey, 'A');
  // Key codes 35 and 34 are End and Page Down; with Ctrl held each has a caret command of its own.
  EXPECT_EQ(KeyToCaretCommand(35, ssCtrl), 14);
  EXPECT_EQ(KeyToCaretCommand(34, ssCtrl), 12);
}

// ---- screens ----

class ScreenHeadless : public testing::Test {
 protected:
  // The monitors are set before the screen object is dropped, so the next GetScreen builds its
  // list from them and not from what an earlier test left.
  void SetUp() override {
    HostUseHeadless();
    HostScreenConfig c;
    // Two monitors side by side that meet at x = 1920. The first is the primary one and loses 40
    // rows at the bottom of its work area, so that bounds and work area can be told apart.
    c.Monitors = {HostMonitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true},
                  HostMonitor{{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}, false}};
    c.RefreshRate = 144;
    HostSetHeadlessScreens(c);
    DoneScreenUnit();
  }
  // The screen object goes first, then the default configuration comes back, so later tests do not
  // find these two monitors.
  void TearDown() override {
    DoneScreenUnit();
    HostSetHeadlessScreens(HostScreenConfig{});
    HostCloseDisplay();
  }
};

TEST_F(ScreenHeadless, MonitorsOfRectanglesDpiAndRefresh) {
  TScreen* s = GetScreen();
  ASSERT_EQ(s->GetMonitorCount(), 2);
  struct TCase {
    TRect Rect;
    int32_t Index;
  };
  // The first rectangle has 120 columns left of 1920 and 180 right of it, so the second monitor
  // wins. The next has 220 and 80, so the first does. With 50 on each side the lower index is
  // taken. No overlap, or a rectangle without area, gives -1.
  const TCase cases[] = {
      {{1800, 100, 2100, 200}, 1},   // more of it on the second
      {{1700, 100, 2000, 200}, 0},   // more of it on the first
      {{1870, 0, 1970, 10}, 0},      // equal halves: the first
      {{5000, 5000, 5100, 5100}, -1},
      {{100, 100, 100, 300}, -1},    // empty
  };
  for (const TCase& c : cases) EXPECT_EQ(s->FindMonitorIndex(c.Rect), c.Index) << c.Rect.Left;
  EXPECT_EQ(s->MonitorFromRect(TRect{5000, 5000, 5100, 5100}), nullptr);
  EXPECT_EQ(s->GetMonitor(1)->GetBoundsRect(), (TRect{1920, 0, 3200, 1024}));
  EXPECT_EQ(s->GetWorkArea(), (TRect{0, 0, 1920, 1040}));
  // No monitor gives a rectangle that starts at INT_MAX, not an empty one at the origin that could
  // pass for a real place.
  EXPECT_EQ(GetMonitorBoundsRect(nullptr).Left, INT_MAX);
  EXPECT_EQ(s->GetRefreshRate(), 144);
  // The variable must be set before the first query, because the answer is kept: Y still reads 144
  // after it has been removed.
  setenv("REELTUNE_DPI", "144", 1);
  EXPECT_EQ(s->GetPixelsPerInch().X, 144);
  unsetenv("REELTUNE_DPI");
  EXPECT_EQ(s->GetPixelsPerInch().Y, 144) << "read once";
  // The counter moves with a change of state only, so the repeated call adds nothing and switching
  // off makes it 2.
  s->SetKeepAwake(true);
  s->SetKeepAwake(true);
  EXPECT_EQ(s->KeepAwakeCalls, 1);
  s->SetKeepAwake(false);
  EXPECT_EQ(s->KeepAwakeCalls, 2);
}

// ---- window forms, headless and on an X server ----

enum class TBackend { Headless, X11 };

class TPaintForm : public TTqForm {
 public:
  uint32_t Fill = 0x00DC141E;  // red
  int32_t Paints = 0;
  // Fills the whole client area with one colour. The count lets a test wait for a paint, or show
  // that none happened.
  void Paint(const TRect&) override {
    ++Paints;
    const HWND w = Controller->GetHandle();
    HostRect r;
    HostGetClientRect(w, r);
    std::vector<uint32_t> px(size_t(r.Right) * size_t(r.Bottom), Fill);
    // Describes the memory of px without owning it, so px has to live until the blit is done. Rows
    // are four bytes per pixel with no padding.
    HostPixels p{reinterpret_cast<const uint8_t*>(px.data()), intptr_t(r.Right) * 4, r.Right, r.Bottom, 32};
    HostBlt(HostGetDC(w), 0, 0, r.Right, r.Bottom, p, 0, 0);
  }
};

class WindowForms : public testing::TestWithParam<TBackend> {
 protected:
  // One server serves the whole suite, as starting one for each test would be slow; each test
  // opens its own connections to it.
  static testsupport::XvfbServer* Server;
  static std::string ServerError;
  Display* Input = nullptr;  // our own connection, for XTest

  // A server that fails to start is not an error here. Its message is kept, and the X11 tests are
  // skipped with it.
  static void SetUpTestSuite() {
    testsupport::SuiteXvfb::Start(1920, 1200, 24);
    Server = testsupport::SuiteXvfb::Server();
    ServerError = testsupport::SuiteXvfb::Error();
  }
  static void TearDownTestSuite() {
    testsupport::SuiteXvfb::Stop();
    Server = nullptr;
  }
  // The host backend is chosen before the forms unit and the application are set up, so that these
  // already work on the right display.
  void SetUp() override {
    if (GetParam() == TBackend::X11) {
      if (!Server) GTEST_SKIP() << ServerError;
      ASSERT_TRUE(HostOpenX11Display(Server->Display()));
      Input = XOpenDisplay(Server->Display().c_str());
      ASSERT_NE(Input, nullptr);
    } else {
      HostUseHeadless();
    }
    InitWinFormsUnit();
    testsupport::FreshApplication();
    ResetWheelAccumulator();
    // The key state outlives a test. A mouse button, Shift, Ctrl or Alt left down by an earlier
    // one would show up in the Shift bits of this test's events.
    for (uint32_t k : {0x01u, 0x02u, 0x04u, 0x10u, 0x11u, 0x12u}) HostSetKeyState(k, false);
  }
  void TearDown() override {
    // Also runs after a skipped or failed SetUp, where the connection may never have been opened.
    if (Input) XCloseDisplay(Input);
    Input = nullptr;
    // The screen object is dropped while its display is still open, and a fresh application then
    // replaces the one that worked on it.
    DoneScreenUnit();
    HostCloseDisplay();
    testsupport::FreshApplication();
  }
  bool X() const { return GetParam() == TBackend::X11; }

  static bool PumpUntil(const std::function<bool()>& Done, int Ms = 10000) {
    return testsupport::PumpUntil(Done, Ms);
  }
  // The condition never holds, so this runs for the full time; it is used to give unwanted events
  // a chance to arrive.
  static void Pump(int Ms) { PumpUntil([] { return false; }, Ms); }

  TRefPtr<TPaintForm> NewShownForm(TRect Bounds = TRect{40, 30, 240, 180}) {
    auto f = TRefPtr<TPaintForm>::Adopt(new TPaintForm);
    f->SetBounds(Bounds);
    f->SetVisible(true);
    // On X the mapping, the first exposure and the focus come back from the server a little later;
    // headless there is no such round trip to wait for.
    Pump(X() ? 60 : 0);
    return f;
  }

  // A press and release at a client point: XTest on X, the host's input
  // injection headless. DelayMs: before the press.
  void Click(HWND W, int32_t X0, int32_t Y0, unsigned long DelayMs = 0, uint32_t Time = 0) {
    // On X the distance between two clicks is real time, so DelayMs counts and Time is ignored.
    // Headless the stamp in Time counts and DelayMs is ignored. Tests of double clicks have to
    // give both.
    if (X()) {
      int32_t sx = X0, sy = Y0;
      // XTest moves the pointer in screen coordinates, while the injected input below takes client
      // coordinates.
      HostClientToScreen(W, sx, sy);
      XTestFakeMotionEvent(Input, 0, sx, sy, 0);
      XTestFakeButtonEvent(Input, 1, True, DelayMs);
      XTestFakeButtonEvent(Input, 1, False, 0);
      // Returns once the server has processed the requests, so the events are on their way before
      // the caller starts to pump.
      XSync(Input, False);
      return;
    }
    HostInput in;
    in.X = X0;
    in.Y = Y0;
    in.Button = 1;
    in.Time = Time;
    in.Kind = HostInputKind::ButtonDown;
    HostInjectInput(W, in);
    in.Kind = HostInputKind::ButtonUp;
    HostInjectInput(W, in);
  }
  // On X the key symbol alone decides, and the server's keyboard map supplies the text. Headless
  // the virtual key and the text are taken as given, so callers pass both descriptions of the same
  // key.
  void Key(HWND W, KeySym Sym, uint32_t Vk, bool Down, char16_t Text = 0) {
    if (X()) {
      XTestFakeKeyEvent(Input, XKeysymToKeycode(Input, Sym), Down ? True : False, 0);
      XSync(Input, False);
      return;
    }
    HostInput in;
    in.Kind = Down ? HostInputKind::KeyDown : HostInputKind::KeyUp;
    in.VirtualKey = Vk;
    if (Text) in.Text = std::u16string(1, Text);
    HostInjectInput(W, in);
  }
};

testsupport::XvfbServer* WindowForms::Server = nullptr;
std::string WindowForms::ServerError;

TEST_P(WindowForms, APaintedFormReadsBack) {
  auto f = NewShownForm();
  ASSERT_TRUE(PumpUntil([&] { return f->Paints > 0; }));
  const HWND w = f->Controller->GetHandle();
  std::vector<uint32_t> px;
  // A paint that was counted may not have reached the window yet, so the pixel is read until it
  // shows the fill. It is looked at only after a successful read, as px is empty before.
  ASSERT_TRUE(PumpUntil([&] { return HostReadPixels(HostGetDC(w), 50, 50, 1, 1, px) && px[0] == 0xDC141Eu; }));
  EXPECT_TRUE(f->Visible);
  EXPECT_TRUE(f->Active) << "shown forms take the activation, with or without a window manager";
  EXPECT_EQ(f->BoundsRect, (TRect{40, 30, 240, 180}));
}

TEST_P(WindowForms, ClicksBecomeMouseEventsAtTheClientPoint) {
  auto f = NewShownForm();
  auto rec = Listen(f.get(), {feMouse});
  const HWND w = f->Controller->GetHandle();
  Click(w, 25, 35, 0, 1000);
  // On X pointer moves come in between, so the count alone is not enough; the release has to be
  // the latest event.
  ASSERT_TRUE(PumpUntil([&] { return rec->Of(feMouse).size() >= 2 && rec->Seen.back().Kind == mkUp; }));
  std::vector<TRecorder::TEntry> presses;
  for (const auto& e : rec->Seen)
    if (e.Kind != mkMove) presses.push_back(e);
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0].Kind, mkDown);
  EXPECT_EQ(presses[0].Button, mbLeft);
  EXPECT_EQ(presses[0].X, 25);
  EXPECT_EQ(presses[0].Y, 35);
  // The button's bit is already set in its own press and already cleared in its own release.
  EXPECT_EQ(presses[0].Shift & ssLeft, ssLeft);
  EXPECT_EQ(presses[1].Kind, mkUp);
  EXPECT_EQ(presses[1].Shift & ssLeft, 0);
  EXPECT_FALSE(f->IsMouseCaptured()) << "the capture of the press ends with the release";
  // A second click 100 ms later is a double click; a third starts again.
  rec->Seen.clear();
  // On X the server waits 100 ms before the press; headless the stamps are 1000 and 1100. Both lie
  // within the double-click time, and the point is only one pixel off in each direction.
  Click(w, 26, 36, 100, 1100);
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& e : rec->Seen)
      if (e.Kind == mkDoubleClick) return true;
    return false;
  }));
  Pump(X() ? 50 : 0);
  std::vector<uint8_t> kinds;
  for (const auto& e : rec->Seen)
    if (e.Kind != mkMove) kinds.push_back(e.Kind);
  EXPECT_EQ(kinds, (std::vector<uint8_t>{mkDown, mkDoubleClick, mkUp}));
  rec->Seen.clear();
  // Just as close to the last press in time and place, but a double click uses up the press before
  // it, so this one counts as a first press.
  Click(w, 26, 36, 100, 1200);
  ASSERT_TRUE(PumpUntil([&] { return !rec->Seen.empty() && rec->Seen.back().Kind == mkUp; }));
  for (const auto& e : rec->Seen) EXPECT_NE(e.Kind, mkDoubleClick);
  // Far from the last press: no double click either.
  rec->Seen.clear();
  // Quick enough to follow the last press, but 34 pixels away from it.
  Click(w, 60, 36, 0, 1250);
  ASSERT_TRUE(PumpUntil([&] { return !rec->Seen.empty() && rec->Seen.back().Kind == mkUp; }));
  for (const auto& e : rec->Seen) EXPECT_NE(e.Kind, mkDoubleClick);
}

TEST_P(WindowForms, WheelAndKeys) {
  auto f = NewShownForm();
  auto rec = Listen(f.get(), {feWheel, feKey});
  const HWND w = f->Controller->GetHandle();
  if (X()) {
    int32_t sx = 20, sy = 20;
    HostClientToScreen(w, sx, sy);
    XTestFakeMotionEvent(Input, 0, sx, sy, 0);
    // X reports the wheel as buttons, 4 for up and 5 for down. The release that follows each press
    // must not count as a second notch.
    for (unsigned b : {4u, 4u, 5u}) {
      XTestFakeButtonEvent(Input, b, True, 0);
      XTestFakeButtonEvent(Input, b, False, 0);
    }
    XSync(Input, False);
  } else {
    // Headless the press alone is sent, as that is what makes the notch.
    for (uint32_t b : {4u, 4u, 5u}) {
      HostInput in;
      in.Kind = HostInputKind::ButtonDown;
      in.Button = b;
      in.X = in.Y = 20;
      HostInjectInput(w, in);
    }
  }
  ASSERT_TRUE(PumpUntil([&] { return rec->Of(feWheel).size() == 3; }));
  std::vector<int32_t> notches;
  for (const auto& e : rec->Of(feWheel)) notches.push_back(e.Wheel);
  EXPECT_EQ(notches, (std::vector<int32_t>{1, 1, -1}));

  // Ctrl+S carries the Control bit.
  rec->Seen.clear();
  Key(w, XK_Control_L, 0x11, true);
  // 0x13 is the control character that Ctrl+S types, 'S' & 0x1F. It goes along as the text of the
  // key.
  Key(w, XK_s, 'S', true, 0x13);
  Key(w, XK_s, 'S', false);
  Key(w, XK_Control_L, 0x11, false);
  // Waits for the release of S, so the press looked for below has surely been recorded by then.
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& e : rec->Seen)
      if (e.Key == 'S' && e.Kind == kkUp) return true;
    return false;
  }));
  bool sawDown = false;
  for (const auto& e : rec->Of(feKey))
    if (e.Key == 'S' && e.Kind == kkDown) {
      sawDown = true;
      EXPECT_EQ(e.Shift & ssCtrl, ssCtrl);
    }
  EXPECT_TRUE(sawDown);

  // Alt with keypad 0, 2, 3, 3 types "é".
  rec->Seen.clear();
  Key(w, XK_Alt_L, 0x12, true);
  // The keypad without Num Lock: Insert, Down, Page Down, Page Down stand for 0, 2, 3, 3. On X the
  // symbols lead to the same physical keys.
  for (auto [sym, vk] : std::vector<std::pair<KeySym, uint32_t>>{
           {XK_KP_Insert, 0x2D}, {XK_KP_Down, 0x28}, {XK_KP_Next, 0x22}, {XK_KP_Next, 0x22}}) {
    Key(w, sym, vk, true);
    Key(w, sym, vk, false);
  }
  Key(w, XK_Alt_L, 0x12, false);
  // The character comes with the release of Alt, after the last digit has been let go.
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& e : rec->Seen)
      if (e.Kind == kkChar) return true;
    return false;
  }));
  std::u16string typed;
  for (const auto& e : rec->Of(feKey))
    if (e.Kind == kkChar) typed += char16_t(e.Key);
  EXPECT_EQ(typed, u"é");
}

TEST_P(WindowForms, ModalFormsDropTheOwnersInputUntilHidden) {
  auto owner = NewShownForm();
  auto rec = Listen(owner.get(), {feMouse});
  const HWND ow = owner->Controller->GetHandle();
  auto modal = TRefPtr<TPaintForm>::Adopt(new TPaintForm);
  modal->SetBounds(TRect{300, 30, 400, 130});
  bool ownerEnabledInside = true;
  int step = 0;
  // Runs inside the modal loop: input to the owner is dropped, then the
  // modal form goes away.
  std::function<void()> tick = [&] {
    if (step == 0) {
      // Stored here and checked after the modal run has ended.
      ownerEnabledInside = HostIsWindowEnabled(ow);
      Click(ow, 10, 10, 0, 5000);
      step = 1;
      Application()->PostCall(TEventMethod(&tick, [&](TRefObject*, uint32_t, TEventParam) { tick(); }), nullptr, 0,
                              nullptr);
    } else if (step < 30) {
      // Goes from step 1 to 30 in 29 turns of 2 ms, about 58 ms in which the click could still
      // reach the owner if it were not dropped.
      ++step;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      Application()->PostCall(TEventMethod(&tick, [&](TRefObject*, uint32_t, TEventParam) { tick(); }), nullptr, 0,
                              nullptr);
    } else {
      modal->Hide();
    }
  };
  // Posted before ShowModal, which does not return until the form is hidden; the call then runs
  // inside its loop.
  Application()->PostCall(TEventMethod(&tick, [&](TRefObject*, uint32_t, TEventParam) { tick(); }), nullptr, 0,
                          nullptr);
  modal->ShowModal(owner.get());
  EXPECT_FALSE(ownerEnabledInside);
  EXPECT_FALSE(modal->Visible);
  EXPECT_TRUE(HostIsWindowEnabled(ow));
  EXPECT_EQ(owner->Controller->ModalChild, nullptr);
  // The activation comes back to the owner by way of the queue, so it is awaited and not checked
  // at once.
  ASSERT_TRUE(PumpUntil([&] { return owner->Active; }));
  for (const auto& e : rec->Seen) EXPECT_NE(e.Kind, mkDown) << "a click while disabled arrived";
  // Closing asks the form; with a modal child shown it does nothing.
  EXPECT_TRUE(owner->Visible);
}

// The window manager's close of the owner, by where the modal run is when
// it arrives. While the modal form is shown the close is dropped, as the
// owner is disabled. Once the modal form is hidden the owner is enabled
// again and the close counts, even when it comes in the same turn of the
// modal loop, before the loop has seen the form go (a slow repaint of the
// owner as the modal form uncovers it makes that turn long).
TEST_P(WindowForms, TheOwnersCloseCountsOnceTheModalFormIsHidden) {
  const struct {
    const char* name;
    bool hideFirst;     // the modal form goes before the close arrives
    bool ownerCloses;
  } cases[] = {
      {"the close while the modal form is shown", false, false},
      {"the close in the turn the modal form was hidden", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = NewShownForm();
    const HWND ow = owner->Controller->GetHandle();
    auto modal = TRefPtr<TPaintForm>::Adopt(new TPaintForm);
    modal->SetBounds(TRect{300, 30, 400, 130});
    // One call inside the modal loop: both messages are handled in one turn
    // of it.
    std::function<void()> step = [&] {
      if (c.hideFirst) modal->Hide();
      // In the first case this message is queued ahead of the call that hides the form, so it
      // meets a disabled owner. In the second the form is hidden already and the owner is enabled.
      HostPostMessage(ow, HWM_CLOSE, 0, 0);
      if (!c.hideFirst)
        Application()->PostCall(TEventMethod(&step, [&](TRefObject*, uint32_t, TEventParam) { modal->Hide(); }),
                                nullptr, 0, nullptr);
    };
    Application()->PostCall(TEventMethod(&step, [&](TRefObject*, uint32_t, TEventParam) { step(); }), nullptr, 0,
                            nullptr);
    modal->ShowModal(owner.get());
    ASSERT_FALSE(modal->Visible);
    EXPECT_EQ(owner->Controller->ModalChild, nullptr);
    if (c.ownerCloses) {
      EXPECT_TRUE(PumpUntil([&] { return !owner->Visible; })) << "the owner's close was lost";
    } else {
      // A close that was merely put off would be delivered in this time and hide the owner.
      Pump(200);
      EXPECT_TRUE(owner->Visible) << "a close dropped during the modal run came back";
    }
  }
}

TEST_P(WindowForms, ChangingTheTaskbarButtonRecreatesTheWindow) {
  auto f = NewShownForm();
  const HWND before = f->Controller->GetHandle();
  HostFrame frame;
  HostGetWindowFrame(before, frame);
  EXPECT_TRUE(frame.SkipTaskbar);
  f->SetShowInTaskbar(true);
  // The old handle is dead after the change, so code that kept one has to fetch it from the
  // controller again.
  const HWND after = f->Controller->GetHandle();
  EXPECT_NE(after, before);
  EXPECT_FALSE(HostIsWindow(before));
  EXPECT_TRUE(HostIsWindowVisible(after));
  HostGetWindowFrame(after, frame);
  EXPECT_FALSE(frame.SkipTaskbar);
  EXPECT_TRUE(f->ShowInTaskbar);
  // Border styles become hints: fixed has no sizing, popups are unmanaged.
  f->SetBorderStyle(bsFixed);
  HostGetWindowFrame(after, frame);
  EXPECT_FALSE(frame.Resizable);
  EXPECT_TRUE(frame.Decorated);
  f->SetBorderStyle(bsNone);
  HostGetWindowFrame(after, frame);
  EXPECT_FALSE(frame.Decorated);
  // The dark theme variant through the window-manager attribute.
  const int32_t on = 1;
  EXPECT_EQ(DwmSetWindowAttributeDyn(after, 20, &on, sizeof on), HS_OK);
  EXPECT_EQ(HostGetWindowProperty(after, "_GTK_THEME_VARIANT"), "dark");
  // An attribute that is not supported is answered with an error, so a caller can tell that it had
  // no effect.
  EXPECT_EQ(DwmSetWindowAttributeDyn(after, 33, &on, sizeof on), HE_NOTIMPL);
}

TEST_P(WindowForms, CursorsOfAWindow) {
  auto f = NewShownForm();
  const HWND w = f->Controller->GetHandle();
  f->SetCursor(crWait);
  EXPECT_EQ(f->Cursor, crWait);
  EXPECT_EQ(HostCursorName(HostGetWindowCursor(w)), "wait");
  f->SetCursor(crSizeWE);
  EXPECT_EQ(HostCursorName(HostGetWindowCursor(w)), "ew-resize");
  f->SetCursor(crNone);
  // Hiding the pointer needs a real cursor without a picture, which is why the handle is not 0
  // while the name is empty.
  EXPECT_NE(HostGetWindowCursor(w), 0u);
  EXPECT_EQ(HostCursorName(HostGetWindowCursor(w)), "") << "the blank cursor";
  EXPECT_FALSE(SetCursorById(w, 12345)) << "never made";
  std::vector<uint32_t> argb(16 * 16, 0xFF00FF00u);
  const int32_t id = CreateCursorFromBitmap(argb, 16, 16, 3, 4);
  EXPECT_GE(id, crFirstProgramCursor);
  EXPECT_TRUE(SetCursorById(w, id));
  EXPECT_EQ(HostCursorName(HostGetWindowCursor(w)), "bitmap");
  // The same name gives the same id, so repeated loading does not pile up cursors.
  EXPECT_EQ(LoadCursorByName(u"@crosshair"), LoadCursorByName(u"@crosshair"));
  // Program cursors do not belong to the form, so they are cleared by hand at the end of the test.
  ClearCursors();
}

// A cursor file of one 16 x 16 32-bit image of Argb with the hot spot;
// Cut: bytes taken off its end.
std::string CursorFile(uint32_t Argb, uint16_t HotX, uint16_t HotY, size_t Cut = 0) {
  std::string f;
  // Writes byte by byte, low byte first, as the file format wants it whatever the machine's own
  // byte order.
  auto le16 = [&](uint32_t v) { f += char(v & 0xFF), f += char((v >> 8) & 0xFF); };
  auto le32 = [&](uint32_t v) { le16(v & 0xFFFF), le16(v >> 16); };
  // Header, pixels and mask: 40 + 1024 + 64 = 1128 bytes. A mask row has 16 bits but is padded to
  // 4 bytes, which makes 64 for 16 rows.
  const uint32_t dib = 40 + 16 * 16 * 4 + 16 * 4;
  // The directory header: a reserved 0, the type 2 for cursors (icons have 1) and the number of
  // images.
  le16(0), le16(2), le16(1);
  f += char(16), f += char(16), f += char(0), f += char(0);
  // The hot spot stands where an icon has its planes and bit count. The image starts at 22, behind
  // the 6-byte header and the one 16-byte entry.
  le16(HotX), le16(HotY), le32(dib), le32(6 + 16);
  // The height is given as 32, twice the real one, because it counts the rows of the colours and
  // of the mask together.
  le32(40), le32(16), le32(32), le16(1), le16(32);
  for (int i = 0; i < 6; ++i) le32(0);
  for (int i = 0; i < 16 * 16; ++i) le32(Argb);
  f.append(16 * 4, '\0');
  // Cut must not be larger than the file, or the subtraction wraps round to a huge size.
  f.resize(f.size() - Cut);
  return f;
}

TEST_P(WindowForms, CursorFilesBecomeProgramCursorsWithTheirHotSpot) {
  const std::string dir = testsupport::MakeTempDir("cursors");
  // The stream is a temporary that closes at the end of its statement, so the bytes are written
  // out before the name is returned.
  auto write = [&](const std::string& Name, const std::string& Bytes) {
    std::ofstream(dir + "/" + Name, std::ios::binary) << Bytes;
    return Utf8ToUnicode(dir + "/" + Name);
  };
  auto f = NewShownForm();
  const HWND w = f->Controller->GetHandle();
  const String good = write("hand.cur", CursorFile(0xFF2040C0u, 5, 7));
  const int32_t id = LoadCursorByName(good);
  ASSERT_GE(id, crFirstProgramCursor);
  EXPECT_EQ(LoadCursorByName(good), id) << "read once";
  EXPECT_TRUE(SetCursorById(w, id));
  HostCursorImage img;
  ASSERT_TRUE(HostGetCursorImage(HostGetWindowCursor(w), img));
  EXPECT_EQ(img.Width, 16);
  EXPECT_EQ(img.Height, 16);
  EXPECT_EQ(img.HotX, 5);
  EXPECT_EQ(img.HotY, 7);
  EXPECT_EQ(img.Argb[0], 0xFF2040C0u);

  struct Bad {
    const char* Name;
    std::string Bytes;  // empty: no file
  };
  // The directory is cut at 12 bytes, 6 into its only entry. The last file has 1150 - 1118 = 32
  // bytes, which leaves 10 of the 40 bytes of the image header.
  const Bad bad[] = {
      {"missing.cur", ""},
      {"text.cur", "not a cursor at all"},
      {"cut-directory.cur", CursorFile(0xFF000000u, 0, 0).substr(0, 12)},
      {"cut-image-header.cur", CursorFile(0xFF000000u, 0, 0, 40 + 16 * 16 * 4 + 16 * 4 - 10)},
  };
  for (const Bad& b : bad) {
    // The file with no bytes is not written at all, so its name leads nowhere.
    const String name = b.Bytes.empty() ? Utf8ToUnicode(dir + "/" + b.Name) : write(b.Name, b.Bytes);
    std::vector<String> lines;
    TLog* log = new TLog();
    // Collects the log of this round in lines, so the default log has to be back before lines goes
    // out of scope.
    log->Output = [&](const String& l) { lines.push_back(l); };
    SetDebugLog(log);
    EXPECT_EQ(LoadCursorByName(name), 0) << b.Name;
    SetDefaultDebugLog();
    // One line per failure that names the file, so a user can find out which cursor is broken.
    ASSERT_EQ(lines.size(), 1u) << b.Name;
    EXPECT_NE(lines[0].find(name), String::npos) << b.Name;
  }
  ClearCursors();
}

TEST_P(WindowForms, AFormsWindowCarriesTheProgramsIcon) {
  auto f = NewShownForm();
  std::vector<uint32_t> argb;
  int32_t width = 0, height = 0;
  ASSERT_TRUE(HostGetWindowIcon(f->Controller->GetHandle(), argb, width, height));
  ASSERT_EQ(width, 32);
  ASSERT_EQ(height, 32);
  EXPECT_EQ(argb[0] >> 24, 0u) << "the corner lies outside the reel";
  // Pixels are found at row * 32 + column, so this is row 2, column 16, and the next check looks
  // at the middle, row 16, column 16.
  EXPECT_EQ(argb[2 * 32 + 16], 0xFF2878C8u) << "the rim at the top, the right way up";
  EXPECT_EQ(argb[16 * 32 + 16] >> 24, 0u) << "the hub is a hole";
}

// Bytes that do not form a valid sequence are dropped without a replacement character, and
// decoding goes on with the next valid byte. The U+1F3AC of the first case takes two UTF-16 units.
TEST(HostTexts, InputMethodUtf8BecomesWholeUtf16) {
  struct Case {
    const char* Name;
    std::string Utf8;
    std::u16string Want;
  };
  // Some literals are split before their last letter, because a hex escape takes in every hex
  // digit that follows: written in one piece, "\x80c" would be one escape and not a byte and a
  // letter.
  const Case cases[] = {
      {"ascii, two, three and four bytes", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC", u"a\u00E9\u20AC\U0001F3AC"},
      {"a sequence cut off at the end", "a\xE2\x82", u"a"},
      {"a lead byte without its continuation", "\xC3z", u"z"},
      {"overlong forms", "\xC0\xAF\xE0\x80\xAF" "b", u"b"},
      {"an encoded surrogate", "\xED\xA0\x80" "c", u"c"},
      {"past U+10FFFF", "\xF4\x90\x80\x80" "d", u"d"},
      {"stray continuation bytes", "\x80\xBF" "e", u"e"},
  };
  for (const Case& c : cases) {
    // The function appends to its output, so each case needs an empty string of its own.
    std::u16string out;
    HostAppendUtf8AsUtf16(c.Utf8.data(), int(c.Utf8.size()), out);
    EXPECT_EQ(out, c.Want) << c.Name;
  }
}

TEST(HostTexts, DpiValues) {
  // The limits 24 and 960 are themselves allowed. The whole text has to be a number, so "144dpi"
  // counts as no override, which is what 0 means. A number too long for an integer is turned down
  // as well, not wrapped round.
  const std::pair<const char*, int32_t> overrides[] = {
      {"144", 144}, {"24", 24}, {"960", 960}, {"23", 0}, {"961", 0}, {"", 0}, {"144dpi", 0}, {" 144x", 0},
      {"99999999999999999999", 0}, {"-144", 0},
  };
  for (const auto& [text, want] : overrides) EXPECT_EQ(HostParseDpiOverride(text), want) << text;
  // A null text is what getenv returns for a variable that is not set.
  EXPECT_EQ(HostParseDpiOverride(nullptr), 0);
  // The entry may stand on any line, and a fraction is rounded: 120.6 gives 121. A value out of
  // range, one that is no number and a missing entry all give 0.
  const std::pair<const char*, int32_t> resources[] = {
      {"Xft.dpi:\t144\n", 144}, {"Xft.antialias: 1\nXft.dpi: 120.6\n", 121}, {"Xft.dpi: 2000\n", 0},
      {"Xft.dpi: none\n", 0},    {"*.foreground: black\n", 0},              {"", 0},
  };
  for (const auto& [text, want] : resources) EXPECT_EQ(HostDpiFromResources(text), want) << text;
}

TEST_P(WindowForms, FullScreenTakesTheMonitorWithTheMostOverlap) {
  if (X()) GTEST_SKIP() << "the server has one monitor";
  HostScreenConfig c;
  c.Monitors = {HostMonitor{{0, 0, 1000, 800}, {0, 0, 1000, 760}, true},
                HostMonitor{{1000, 0, 2600, 900}, {1000, 0, 2600, 900}, false}};
  HostSetHeadlessScreens(c);
  // Drops the screen object made from the earlier monitors, so that the form meets the two set
  // above.
  DoneScreenUnit();
  // Spans x = 900 to 1200 with the border between the monitors at 1000: 100 columns on the first
  // and 200 on the second, which therefore wins although the form starts on the first.
  auto f = NewShownForm(TRect{900, 100, 1200, 300});
  f->SetFullScreen(true);
  EXPECT_EQ(f->BoundsRect, (TRect{1000, 0, 2600, 900}));
  EXPECT_EQ(f->BorderStyle, bsNone);
  EXPECT_EQ(f->WindowState & wsMaximized, wsMaximized);
  // Leaving full screen brings back all three things it had changed: bounds, border style and
  // window state.
  f->SetFullScreen(false);
  EXPECT_EQ(f->BoundsRect, (TRect{900, 100, 1200, 300}));
  EXPECT_EQ(f->BorderStyle, bsSizeable);
  EXPECT_EQ(f->WindowState, wsNormal);
  HostSetHeadlessScreens(HostScreenConfig{});
}

TEST_P(WindowForms, DesktopSwitchesReachEveryHookNewestFirst) {
  std::vector<int> heard;
  auto older = TRefPtr<TDesktopChangeHook>::Adopt(
      new TDesktopChangeHook([&](TDesktopChangeHook*, uint32_t, int64_t) { heard.push_back(1); }));
  auto newer = TRefPtr<TDesktopChangeHook>::Adopt(
      new TDesktopChangeHook([&](TDesktopChangeHook*, uint32_t, int64_t) { heard.push_back(2); }));
  // On X the screen saver plays the part of the desktop switch; headless the switch is injected
  // directly.
  if (X()) {
    XForceScreenSaver(Input, ScreenSaverActive);
    XSync(Input, False);
  } else {
    HostInjectDesktopSwitch(true);
  }
  ASSERT_TRUE(PumpUntil([&] { return heard.size() >= 2; }));
  // Gives a repeated notification time to show up, as the comparison below allows one call for
  // each hook.
  Pump(X() ? 50 : 0);
  EXPECT_EQ(heard, (std::vector<int>{2, 1}));
  // Comes after the check, because switching the saver off may be reported to the hooks as well.
  if (X()) {
    XForceScreenSaver(Input, ScreenSaverReset);
    XSync(Input, False);
    Pump(50);
  }
  // The hooks go before the unit that serves them is closed.
  newer.reset();
  older.reset();
  DoneWinDesktopsUnit();
}

TEST_P(WindowForms, ASwapChainsFrameAppearsInItsWindow) {
  auto f = NewShownForm(TRect{0, 0, 1920, 1080});
  const HWND w = f->Controller->GetHandle();
  DXGI_SWAP_CHAIN_DESC d;
  d.BufferDesc.Width = 1920;
  d.BufferDesc.Height = 1080;
  d.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  d.BufferCount = 2;
  d.OutputWindow = w;
  d.Windowed = 1;
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_10_0};
  TComPtr<IDXGISwapChain> chain;
  TComPtr<ID3D11Device> device;
  TComPtr<ID3D11DeviceContext> context;
  D3D_FEATURE_LEVEL level{};
  ASSERT_EQ(S_OK, D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 1,
                                                D3D11_SDK_VERSION, &d, chain.ReleaseAndGetAddressOf(),
                                                device.ReleaseAndGetAddressOf(), &level,
                                                context.ReleaseAndGetAddressOf()));
  TComPtr<ID3D11Texture2D> buffer;
  ASSERT_EQ(S_OK, chain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(buffer.ReleaseAndGetAddressOf())));
  TComPtr<ID3D11RenderTargetView> view;
  ASSERT_EQ(S_OK, device->CreateRenderTargetView(buffer.Get(), nullptr, view.ReleaseAndGetAddressOf()));
  // Green 0.25 * 255 = 63.75 is rounded to 64 = 0x40, and full blue gives 0xFF, hence the 0x0040FF
  // read back.
  const FLOAT blue[4] = {0.0f, 0.25f, 1.0f, 1.0f};
  context->ClearRenderTargetView(view.Get(), blue);
  ASSERT_EQ(S_OK, chain->Present(0, 0));
  std::vector<uint32_t> px;
  // Read without pumping, so the frame has to be in the window when Present returns. The point
  // near the lower right corner shows that the whole area was drawn.
  ASSERT_TRUE(HostReadPixels(HostGetDC(w), 1900, 1070, 1, 1, px));
  EXPECT_EQ(px[0], 0x0040FFu);
}

// Without a compositor (the test server runs none) a layered form is opaque
// and takes the outline of its more than half covered pixels.
TEST_P(WindowForms, ALayeredFormWithoutACompositorIsShapedByItsAlpha) {
  ASSERT_FALSE(HostCompositorRunning());
  auto f = NewShownForm();
  const HWND w = f->Controller->GetHandle();
  EXPECT_TRUE(HostGetWindowShape(w).empty()) << "whole before";
  // 4 x 2, alphas by column: 0, 127, 128, 255 in the top row, reversed below.
  const uint8_t alphas[2][4] = {{0, 127, 128, 255}, {255, 128, 127, 0}};
  // Sets all bytes to 200 first; the loop then overwrites the fourth byte of each pixel, its
  // alpha. A row is 4 * 4 = 16 bytes long.
  std::vector<uint8_t> rows(4 * 2 * 4, 200);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) rows[size_t(y * 16 + x * 4 + 3)] = alphas[y][x];
  const HostPixels p{rows.data(), 16, 4, 2, 32};
  // Right and bottom edges are outside a rectangle, so neighbours that touch do not overlap.
  auto inShape = [](const std::vector<HostRect>& s, int32_t x, int32_t y) {
    for (const HostRect& r : s)
      if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) return true;
    return false;
  };
  struct Case {
    uint8_t Opacity;
    const char* Rows[2];  // '#' inside the outline
  };
  // A pixel is inside when alpha * opacity / 256, not rounded down, is above 127. At 255 an alpha
  // of 128 gives 127.5 and stays, while 127 gives 126.5 and goes. At 127 even a full alpha gives
  // only 126.5.
  const Case cases[] = {
      {255, {"..##", "##.."}},
      {128, {"...#", "#..."}},  // 255 * 128 / 256 = 127.5 is just above 127
      {127, {"....", "...."}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(f->Controller->SetLayeredImage(p, c.Opacity));
    const std::vector<HostRect> shape = HostGetWindowShape(w);
    // An empty list stands for a window without a shape. At opacity 127 no pixel is left, yet the
    // list must not be empty, or the window would count as whole.
    ASSERT_FALSE(shape.empty()) << "shaped at opacity " << int(c.Opacity);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(inShape(shape, x, y), c.Rows[y][x] == '#')
            << "opacity " << int(c.Opacity) << " at " << x << "," << y;
  }
}

// A compositing manager owns the screen's _NET_WM_CM_S0 selection; here the
// test's own connection takes it, as one would. Under it a layered form's
// window has a 32-bit ARGB visual (the form made before the compositor came
// gets one with its next image) and holds its pixels premultiplied, alpha
// and all, put back after exposures without paints over them; when the
// compositor goes, the next image makes the window opaque again, shaped by
// its alpha. Headless, and on X without the selection, the depth stays 24.
TEST_P(WindowForms, ALayeredFormUnderACompositorHasAnArgbVisual) {
  // Blue, green, red, alpha: half-transparent white, opaque red, a
  // transparent grey.
  const uint8_t rows[12] = {255, 255, 255, 128, 0, 0, 255, 255, 90, 90, 90, 0};
  // The rows are not copied by this line, so the array above has to outlive each use of the image.
  const HostPixels image{rows, 12, 3, 1, 32};
  auto expectPixels = [](TPaintForm* form, const std::vector<uint32_t>& want) {
    std::vector<uint32_t> px;
    ASSERT_TRUE(HostReadPixels(HostGetDC(form->Controller->GetHandle()), 0, 0, 3, 1, px));
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(px[i], want[i]) << "pixel " << i;
  };
  // Without a compositor: opaque, premultiplied on black (an opacity of 256
  // keeps the image's own alphas), the transparent pixel cut away.
  const std::vector<uint32_t> opaque = {0x7F7F7Fu, 0xFF0000u, 0u};
  auto f = NewShownForm();
  ASSERT_TRUE(f->Controller->SetLayeredImage(image, 256));
  // Counted from here on: the form may have painted itself when it was first shown, but must not
  // do so over the image.
  const int32_t paints = f->Paints;
  Pump(X() ? 100 : 0);  // the new size and exposures paint nothing over the image
  EXPECT_EQ(f->Paints, paints);
  EXPECT_EQ(HostGetWindowDepth(f->Controller->GetHandle()), 24);
  const std::vector<HostRect> twoPixels = {HostRect{0, 0, 2, 1}};
  EXPECT_EQ(HostGetWindowShape(f->Controller->GetHandle()), twoPixels);
  expectPixels(f.get(), opaque);
  if (!X()) {
    EXPECT_FALSE(HostCompositorRunning());
    return;
  }
  // Never shown; it exists because a selection has to be owned by a window.
  const Window owner = XCreateSimpleWindow(Input, DefaultRootWindow(Input), 0, 0, 1, 1, 0, 0, 0);
  const Atom selection = XInternAtom(Input, "_NET_WM_CM_S0", False);
  XSetSelectionOwner(Input, selection, owner, CurrentTime);
  // The host asks over a connection of its own, so the server must have handled the new owner
  // before that.
  XSync(Input, False);
  ASSERT_TRUE(HostCompositorRunning());
  auto g = NewShownForm(TRect{300, 30, 400, 100});
  for (TPaintForm* form : {g.get(), f.get()}) {
    SCOPED_TRACE(form == f.get() ? "made before the compositor" : "made under it");
    // Fetched before the image is set and used afterwards, so the form's handle has to survive the
    // change to another visual.
    const HWND w = form->Controller->GetHandle();
    ASSERT_TRUE(form->Controller->SetLayeredImage(image, 256));
    const int32_t paints = form->Paints;
    EXPECT_EQ(HostGetWindowDepth(w), 32);
    EXPECT_TRUE(HostGetWindowShape(w).empty()) << "whole: the compositor blends the edges";
    EXPECT_TRUE(HostGetClickThrough(w));
    Pump(100);
    EXPECT_EQ(form->Paints, paints);
    // The colours are the same premultiplied ones as before, now with the alpha in the top byte:
    // 0x80 for the half-transparent white and 0xFF for the red.
    expectPixels(form, {0x807F7F7Fu, 0xFFFF0000u, 0u});
  }
  XSetSelectionOwner(Input, selection, 0, CurrentTime);  // None
  XDestroyWindow(Input, owner);
  XSync(Input, False);
  ASSERT_FALSE(HostCompositorRunning());
  // The window changes back with its next image, not at the moment the compositor goes.
  ASSERT_TRUE(g->Controller->SetLayeredImage(image, 256));
  EXPECT_EQ(HostGetWindowDepth(g->Controller->GetHandle()), 24);
  EXPECT_EQ(HostGetWindowShape(g->Controller->GetHandle()), twoPixels);
  Pump(100);
  expectPixels(g.get(), opaque);
}

// Runs each window test once per backend; the names make the backend visible in the test's name,
// so one of them can be picked by a filter.
INSTANTIATE_TEST_SUITE_P(Backends, WindowForms, testing::Values(TBackend::Headless, TBackend::X11),
                         [](const testing::TestParamInfo<TBackend>& i) {
                           return i.param == TBackend::X11 ? std::string("X11") : std::string("Headless");
                         });

}  // namespace

namespace {

TEST(LayeredImage, PremultipliedByOpacityAndClickThrough) {
  HostUseHeadless();
  InitWinFormsUnit();
  testsupport::FreshApplication();
  {
    auto f = TRefPtr<TTqForm>::Adopt(new TTqForm);
    // Blue, green, red, alpha: half-transparent white, opaque red.
    const uint8_t rows[8] = {255, 255, 255, 128, 0, 0, 255, 255};
    HostPixels p{rows, 8, 2, 1, 32};
    f->SetVisible(true);
    ASSERT_TRUE(f->Controller->SetLayeredImage(p, 255));
    const HWND w = f->Controller->GetHandle();
    EXPECT_TRUE(HostGetClickThrough(w));
    std::vector<uint32_t> px;
    ASSERT_TRUE(HostReadPixels(HostGetDC(w), 0, 0, 2, 1, px));
    // a = 128 * 255 / 256 = 127; each channel 255 * 127 / 256 = 126.
    EXPECT_EQ(px[0], 0x7E7E7Eu);
    // The opaque red pixel: a = 255 * 255 / 256 = 254, and red 255 * 254 / 256 = 253 = 0xFD. An
    // opacity of 255 is thus slightly less than full, which takes 256.
    EXPECT_EQ(px[1], 0xFD0000u) << "a = 254 is premultiplied too";
  }
  // The block above has released the form by now, so it is gone before its display is closed.
  HostCloseDisplay();
  testsupport::FreshApplication();
}

}  // namespace
