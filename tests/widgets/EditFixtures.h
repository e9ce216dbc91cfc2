// What the editor tests share: a text device whose characters are all 10
// pixels wide (line height 12), a themed top control with known colours, the
// process clock driven by the test, the in-process clipboard, and scripted
// keys and mouse records delivered the way the form delivers them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "controls/tqControlStyles.h"
#include "controls/tqDrawFrameUtils.h"
#include "controls/tqFrameControlStyles.h"
#include "core/threads/tqTimer2.h"
#include "core/time/zqClock.h"
#include "platform/win32/winClipbrd.h"
#include "tests/controls/StyledFixtures.h"
#include "tests/controls/TextFixtures.h"
#include "tests/support/FreshApplication.h"

namespace editfix {

namespace fu = tqDrawFrameUtils;

// Colours chosen apart from one another so that a test can tell which one
// a picture used.
inline const char kEditLooks[] =
    "[lightcolors]\n"
    "min=#F0F0F0\nmax=#101010\nselfone=#0000FF\nselcolor=#FFFFFF\n"
    "3DLight=#C0C0C0\n3DShadow=#404040\n"
    "[default]\n"
    "object def\n  fone=#E0E0E0\n  color=#202020\nend\n"
    "[txt]\n"
    "object def\n  fone=#FFFFFF\n  color=#000000\n  framecolor=#808080\nend\n"
    "object sel\n  fone=#0000FF\n  color=#FFFFFF\nend\n"
    "[edit]\n";

class EditTest : public testing::Test {
 public:
  void SetUp() override {
    SetClockTickSource([this] { return Now.load(); });
    App = testsupport::FreshApplication();
    InitWinClipbrdUnit();
    Store = MakeRef<TStylesStore>(TByteString::FromUtf8(kEditLooks), u"lightcolors");
    Styles = MakeRef<TControlStyles>(Store.get(), 96, 96);
    Top = new framefix::TStyledTop(Tree.Top->CreateChildFrame());
    Top->Styles = Styles.get();
    Top->SetSize(400, 300);
  }
  void TearDown() override {
    TRefObject::Free(Top);
    DoneWinClipbrdUnit();
    FreeSharedTimer();
    DoneWinApplicationUnit();
    SetClockTickSource(nullptr);
  }

  // The device's tick pass at a time from the start of the test.
  void RunTicksAt(uint32_t ms) {
    Now = Start + ms;
    Tree.Device->RunTicks();
  }

  // A key down (and, for a printable key, the character it types) sent
  // from the top of the tree.
  bool KeyDown(uint16_t key, uint8_t shift = 0) {
    TKeyboardData k;
    k.Key = key;
    k.Shift = shift;
    k.Kind = 1;
    Tree.Top->DispatchKey(k);
    return k.Handled;
  }
  bool Char(char16_t c, uint8_t shift = 0) {
    TKeyboardData k;
    k.Key = c;
    k.Shift = shift;
    k.Kind = 2;
    Tree.Top->DispatchKey(k);
    return k.Handled;
  }
  void Type(const std::u16string& text) {
    for (char16_t c : text) Char(c);
  }
  // A mouse record at a point of the control, with the hit code its own
  // hit test gives.
  void Mouse(TFrameControl* c, uint8_t kind, int32_t button, int32_t x, int32_t y, uint8_t state = 0,
             bool captured = false) {
    fu::TMouseData m;
    m.Kind = kind;
    m.Button = button;
    m.State = state;
    m.Pos = TPoint{x, y};
    m.HitCode = c->HitTest(m);
    m.Captured = captured;
    m.CaptureButton = captured ? 1 : 0;
    c->MouseEvent(m);
  }

  static constexpr uint32_t Start = 100000;
  std::atomic<uint32_t> Now{Start};
  TWinApplication* App = nullptr;
  framefix::TTextTree Tree;
  TRefPtr<TStylesStore> Store;
  TRefPtr<TControlStyles> Styles;
  framefix::TStyledTop* Top = nullptr;
};

}  // namespace editfix
