// The drawn push button: its size from the "btn" keys and the caption, its
// looks through a press, a drag off and back, and Space.
#include "controls/tqStyledButton.h"
#include "controls/tqStyledControls.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "controls/tqDrawFrameUtils.h"
#include "controls/tqFrameControlStyles.h"
#include "tests/controls/StyledFixtures.h"
#include "tests/controls/TextFixtures.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

using framefix::TClickCounter;
using framefix::TStyledTop;

// Looks told apart by their fill's red channel.
const char kButtonLooks[] =
    "object def\n  fone=#100000\nend\n"
    "object hot\n  fone=#200000\nend\n"
    "object down\n  fone=#300000\nend\n"
    "object focused\n  fone=#400000\nend\n"
    "object disabled\n  fone=#500000\nend\n"
    "object hittest\n  fone=#FFFFFF\nend\n";

// Builds a styled button from a small style sheet written in the test and watches its size, look
// and clicks. The sheet is made of the keys a test passes in, followed by a fixed set of looks, so
// each test calls Make itself before it touches the button. Mouse and key records go straight to
// the button, past any routing, which means the test has to set the capture flag itself. After
// each step the look is read back by name and the counter tells whether a click came out.
class StyledButton : public testing::Test {
 protected:
  void Make(const std::string& btnKeys, int32_t dpi = 96) {
    Store = MakeRef<TStylesStore>(TByteString::FromUtf8("[btn]\n" + btnKeys + kButtonLooks), u"lightcolors");
    Styles = MakeRef<TControlStyles>(Store.get(), dpi, dpi);
    Top = new TStyledTop(Tree.Top->CreateChildFrame());
    // The styles are set before the button is created, because the tests expect it to have its
    // styled size from the start.
    Top->Styles = Styles.get();
    Top->SetSize(400, 300);
    Button = static_cast<TStyledButton*>(CreateStyledButton(Top->CreateChildFrame(), u"b"));
    Counter = MakeRef<TClickCounter>();
    Button->GetEvents()->AddHandlers({fc::fcClick}, Counter.get());
  }
  void TearDown() override {
    TRefObject::Free(Button);
    TRefObject::Free(Top);
  }
  void Mouse(uint8_t kind, int32_t x, int32_t y, bool captured = false) {
    fu::TMouseData m;
    m.Kind = kind;
    m.Button = kind == fu::fmMove ? 0 : 1;
    m.Pos = TPoint{x, y};
    // Set for moves and releases that belong to a press, including those outside the button's
    // bounds.
    m.Captured = captured;
    Button->MouseEvent(m);
  }
  void Key(uint8_t kind, uint16_t key) {
    TKeyboardData k;
    k.Kind = kind;
    k.Key = key;
    Button->KeyEvent(k);
  }
  // Returns the name of the current look and also checks that State, after GetDrawBounds, is the
  // style's entry of that name, so name and drawn state cannot drift apart. The failure message
  // prints three characters, the length of the shortest names.
  std::string Look() {
    const char16_t* n = Button->StateName();
    TRect r{0, 0, 0, 0};
    Button->GetDrawBounds(r);
    EXPECT_EQ(Button->State, Store->GetItem(u"btn")->GetState(n, 1)) << std::string(n, n + 3);
    std::string s;
    for (const char16_t* p = n; *p; ++p) s += static_cast<char>(*p);
    return s;
  }

  framefix::TTextTree Tree;
  TRefPtr<TStylesStore> Store;
  TRefPtr<TControlStyles> Styles;
  TStyledTop* Top = nullptr;
  TStyledButton* Button = nullptr;
  TRefPtr<TClickCounter> Counter;
};

}  // namespace

TEST_F(StyledButton, DefaultSizeFromTheKeysOrTheirDefaults) {
  // The fixture's text is 12 pixels high.
  const struct {
    std::string keys;
    // The height is the 12-pixel text plus the vertical margins: 12 + 6 + 6 = 24. Unreadable or
    // empty entries fall back one by one, so "x,8,," keeps the 8 on top and the default 5 below: 8
    // + 12 + 5 = 25. At 144 dpi the width 85 * 1.5 = 127.5 becomes 128, and the height is 12 + 9 +
    // 9 = 30.
    int32_t dpi, w, h;
  } cases[] = {{"", 96, 85, 22},
               {"def_w=100\ncontent_marg=10,6,10,6\n", 96, 100, 24},
               {"def_w=wide\ncontent_marg=x,8,,\n", 96, 85, 25},
               // The fixture's text keeps 12 pixels whatever the scale.
               {"def_w=85\ncontent_marg=10,6,10,6\n", 144, 128, 30}};
  for (const auto& c : cases) {
    // Removes the previous round's controls before Make overwrites their pointers; in the first
    // round both are still null.
    TearDown();
    Make(c.keys, c.dpi);
    EXPECT_EQ(Button->Width, c.w) << c.keys << " @" << c.dpi;
    EXPECT_EQ(Button->Height, c.h) << c.keys << " @" << c.dpi;
  }
}

TEST_F(StyledButton, DefaultSizeAtEachDpiWhicheverDpiUsedTheStyleFirst) {
  // Windows of two DPIs share one store and so one button style; the text
  // keeps 12 pixels at both, so a height measured at the first DPI and
  // scaled to the second would be wrong at the second.
  const std::vector<int32_t> orders[] = {{96, 144}, {144, 96}};
  // Only the margins scale: 12 + 10 at 96 dpi and 12 + 15 at 144. Scaling a stored 22 would give
  // 33 instead of 27.
  const std::map<int32_t, TPoint> want = {{96, TPoint{85, 22}}, {144, TPoint{128, 27}}};
  for (const auto& order : orders) {
    // Each order starts with a fresh store, so the first DPI really is the first to use the style.
    auto store = MakeRef<TStylesStore>(TByteString::FromUtf8(std::string("[btn]\n") + kButtonLooks), u"lightcolors");
    for (int32_t dpi : order) {
      auto styles = MakeRef<TControlStyles>(store.get(), dpi, dpi);
      auto* top = new TStyledTop(Tree.Top->CreateChildFrame());
      top->Styles = styles.get();
      auto* button = static_cast<TStyledButton*>(CreateStyledButton(top->CreateChildFrame(), u"b"));
      EXPECT_EQ(button->Width, want.at(dpi).X) << dpi << " after " << order.front();
      EXPECT_EQ(button->Height, want.at(dpi).Y) << dpi << " after " << order.front();
      EXPECT_EQ(button->GetHeight(button->Width), want.at(dpi).Y) << dpi << " after " << order.front();
      TRefObject::Free(button);
      TRefObject::Free(top);
    }
  }
}

// The looks outrank each other: hover replaces the default button's "focused", and a press
// replaces hover. x 200 lies outside the 85-pixel button, where a captured press shows "hot" until
// the mouse returns.
TEST_F(StyledButton, PressDragOffAndBackThenRelease) {
  Make("");
  EXPECT_EQ(Look(), "def");
  Button->SetDefault(true);
  EXPECT_EQ(Look(), "focused");
  Mouse(fu::fmMove, 10, 10);
  EXPECT_EQ(Look(), "hot");
  Mouse(fu::fmDown, 10, 10);
  EXPECT_EQ(Look(), "down");
  Mouse(fu::fmMove, 200, 10, true);
  EXPECT_EQ(Look(), "hot");
  Mouse(fu::fmMove, 10, 10, true);
  EXPECT_EQ(Look(), "down");
  Mouse(fu::fmUp, 10, 10, true);
  EXPECT_EQ(Counter->Clicks, 1);
  // Released off the button: no click.
  Mouse(fu::fmDown, 10, 10);
  Mouse(fu::fmMove, 200, 10, true);
  Mouse(fu::fmUp, 200, 10, true);
  EXPECT_EQ(Counter->Clicks, 1);
  EXPECT_FALSE(Button->MousePressed);
}

TEST_F(StyledButton, SpaceHeldShowsDownAndClicksOnRelease) {
  Make("");
  Button->SetFocus();
  Key(1, 32);
  // The repeated key-down must neither click nor start a second press; the single release gives
  // the one click.
  Key(1, 32);  // auto-repeat
  EXPECT_EQ(Look(), "down");
  EXPECT_EQ(Counter->Clicks, 0);
  Key(0, 32);
  EXPECT_EQ(Counter->Clicks, 1);
  EXPECT_NE(Look(), "down");
  // A focus change while held cancels it.
  Key(1, 32);
  Button->SetFocused(false);
  Key(0, 32);
  EXPECT_EQ(Counter->Clicks, 1);
  EXPECT_NE(Look(), "down");
}

TEST_F(StyledButton, DisabledIgnoresMouseAndKeys) {
  Make("");
  // Down is set first to show that the disabled look outranks it.
  Button->SetDown(1);
  Button->SetEnabled(false);
  EXPECT_EQ(Look(), "disabled");
  Mouse(fu::fmMove, 10, 10);
  Mouse(fu::fmDown, 10, 10);
  Mouse(fu::fmUp, 10, 10, true);
  Key(1, 32);
  Key(0, 32);
  EXPECT_EQ(Counter->Clicks, 0);
  EXPECT_EQ(Look(), "disabled");
}

TEST_F(StyledButton, WidthModesFollowTheCaption) {
  Make("def_w=85\ncontent_marg=10,6,10,6\n");
  Button->GetCaptionControl()->SetText(u"A rather long caption");  // 21 units: 210 pixels
  EXPECT_EQ(Button->Width, 85);
  Button->SetWidthMode(bsFromCaption);
  // 210 for the text plus the side margins of 10 each gives 230; "OK" below gives 20 + 20 = 40.
  // The two limit flags then cut 230 down to 85 or raise 40 up to 85.
  EXPECT_EQ(Button->Width, 230);
  Button->SetWidthMode(bsFromCaption | bsAtMostDefault);
  EXPECT_EQ(Button->Width, 85);
  Button->GetCaptionControl()->SetText(u"OK");
  Button->SetWidthMode(bsFromCaption);
  EXPECT_EQ(Button->Width, 40);
  Button->SetWidthMode(bsFromCaption | bsAtLeastDefault);
  EXPECT_EQ(Button->Width, 85);
  // The caption fills the content rectangle.
  EXPECT_EQ(Button->Caption->GetBoundsRect(), (TRect{10, 6, 75, 18}));
}

TEST(StyledControlsInstall, TheButtonHookMakesStyledButtons) {
  // The creation hook is global, so its old value is kept and put back for the tests that follow.
  TFrameButton* (*saved)(TDrawFrame*, const String&) = CreateButtonProc;
  InstallStyledControls();
  EXPECT_EQ(CreateButtonProc, &CreateStyledButton);
  CreateButtonProc = saved;
}
