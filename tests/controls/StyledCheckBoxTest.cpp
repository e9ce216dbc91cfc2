// The drawn check box and radio button: sizes from the box and the caption,
// the right-to-left layout, which parts a click toggles, and radio buttons
// selected on the press.
#include "controls/tqStyledCheckBox.h"
#include "controls/tqStyledRadioButton.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/tqDrawFrameUtils.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStyledControls.h"
#include "tests/controls/StyledFixtures.h"
#include "tests/controls/TextFixtures.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

using framefix::TClickCounter;
using framefix::TStyledTop;

// Each icon is 13 x 13, the box's own size at 96 dpi. The marks are squares inset in it: Check
// spans 3..10 and CheckOpt 4..9, so either one shows inside the drawn box.
const char kBoxStyles[] =
    "[lightcolors]\nmin=#F0F0F0\nmax=#101010\n"
    "[icons]\n"
    "object CheckBox:vi\n  size=13,13\n  object layer:vl\n    path=m0,0 l13,0 l0,13 l-13,0 l0,-13\n  end\nend\n"
    "object Check:vi\n  size=13,13\n  object layer:vl\n    path=m3,3 l7,0 l0,7 l-7,0 l0,-7\n  end\nend\n"
    "object CheckOpt:vi\n  size=13,13\n  object layer:vl\n    path=m4,4 l5,0 l0,5 l-5,0 l0,-5\n  end\nend\n"
    "[checkbox]\nobject def\n  frame=1\nend\n"
    "[radiobtn]\nobject def\n  fone=0\n  frame=1\n  round=100\nend\n"
    "object hittest\n  fone=#FFFFFF\n  round=100\nend\n";

// Controls find their styles through Top, which only borrows its pointer to Styles. Each test
// frees its own controls before TearDown frees Top; the reference-counted members go after that.
class StyledBox : public testing::Test {
 protected:
  void SetUp() override { MakeTop(96); }
  // Can be called again for another scale: the old Top goes first, before the Styles it points at
  // are replaced. The scale is dpi / 96, so 144 gives 1.5.
  void MakeTop(int32_t dpi) {
    TRefObject::Free(Top);
    Store = MakeRef<TStylesStore>(TByteString::FromUtf8(kBoxStyles), u"lightcolors");
    Styles = MakeRef<TControlStyles>(Store.get(), dpi, dpi);
    Top = new TStyledTop(Tree.Top->CreateChildFrame());
    Top->Styles = Styles.get();
    Top->SetSize(400, 300);
  }
  void TearDown() override { TRefObject::Free(Top); }
  TStyledCheckBox* MakeCheckBox(const String& caption, bool rightToLeft = false) {
    auto* c = static_cast<TStyledCheckBox*>(CreateStyledCheckBox(Top->CreateChildFrame(), u"c"));
    c->RightToLeft = rightToLeft;
    if (!caption.empty()) c->GetCaptionControl()->SetText(caption);
    return c;
  }
  TStyledRadioButton* MakeRadio(const String& caption, int32_t y) {
    auto* r = static_cast<TStyledRadioButton*>(CreateStyledRadioButton(Top->CreateChildFrame(), u"r"));
    r->GetCaptionControl()->SetText(caption);
    r->SetPosition(0, y);
    return r;
  }
  // Positions are in the control's own coordinates. Only a release is marked captured, since it
  // follows a press that took the mouse.
  static void Mouse(TFrameControl* c, uint8_t kind, int32_t x, int32_t y) {
    fu::TMouseData m;
    m.Kind = kind;
    m.Button = kind == fu::fmMove ? 0 : 1;
    m.Pos = TPoint{x, y};
    m.Captured = kind == fu::fmUp;
    c->MouseEvent(m);
  }
  static void Click(TFrameControl* c, int32_t x, int32_t y) {
    Mouse(c, fu::fmMove, x, y);
    Mouse(c, fu::fmDown, x, y);
    Mouse(c, fu::fmUp, x, y);
  }

  framefix::TTextTree Tree;
  TRefPtr<TStylesStore> Store;
  TRefPtr<TControlStyles> Styles;
  TStyledTop* Top = nullptr;
};

}  // namespace

TEST_F(StyledBox, SizeFollowsTheBoxTheGapAndTheCaption) {
  // The fixture's text is 10 pixels a character; 13 and 6 at 1.5 are 19.5
  // (to even: 20) and 9.
  const struct {
    int32_t dpi;
    std::u16string caption;
    bool autoSize;
    int32_t w, h;
  } cases[] = {{96, u"", true, 19, 13},    {96, u"Abc", true, 49, 13},  {144, u"", true, 29, 20},
               {144, u"Abc", true, 59, 20}, {96, u"Abc", false, 200, 13}};
  for (const auto& c : cases) {
    MakeTop(c.dpi);
    TStyledCheckBox* box = MakeCheckBox(c.caption);
    box->SetAutoSize(c.autoSize);
    // Asks for more than is needed both ways. Auto-size replaces the width with box + gap + text,
    // 13 + 6 + 30 = 49 for three characters; without it 200 stays. The height falls back to the
    // box's in either mode.
    box->SetSize(200, 50);
    EXPECT_EQ(box->Width, c.w) << c.dpi << " " << c.caption.size();
    EXPECT_EQ(box->Height, c.h) << c.dpi << " " << c.caption.size();
    TRefObject::Free(box);
  }
}

TEST_F(StyledBox, RightToLeftPutsTheBoxAtTheRightAndCutsTheCaptionAtTheLeft) {
  TStyledCheckBox* box = MakeCheckBox(u"A long caption", true);  // 140 pixels
  box->SetAutoSize(false);
  box->SetSize(100, 13);
  EXPECT_EQ(box->Style->BoxRect(box->Width, true), (TRect{87, 0, 100, 13}));
  // Ends a gap left of the box and never starts below 0.
  EXPECT_EQ(box->Caption->GetBoundsRect(), (TRect{0, 0, 81, 13}));
  // A new text lays the caption out again at once: its right edge stays at 87 - 6 = 81, so 20
  // pixels of text start at 61.
  box->GetCaptionControl()->SetText(u"Ab");
  EXPECT_EQ(box->Caption->GetBoundsRect(), (TRect{61, 0, 81, 13}));
  // 90 lies in the box, 84 in the gap 81..87, and 30 left of the caption, which now starts at 61.
  EXPECT_EQ(box->HitPart(90, 5), TStyledCheckBox::hpBox);
  EXPECT_EQ(box->HitPart(84, 5), TStyledCheckBox::hpBand);
  EXPECT_EQ(box->HitPart(30, 5), TStyledCheckBox::hpNone);
  TRefObject::Free(box);
}

TEST_F(StyledBox, ClicksOnTheBoxTheBandAndTheCaptionToggleOnlyThere) {
  TStyledCheckBox* box = MakeCheckBox(u"Abc");  // box 0..13, caption 19..49
  box->SetAutoSize(false);
  box->SetSize(120, 13);
  auto counter = MakeRef<TClickCounter>();
  box->GetEvents()->AddHandlers({fc::fcClick}, counter.get());
  const struct {
    // 5 is in the box, 15 in the gap and 30 on the caption; 60 and 119 are past the caption's end
    // at 49, though still within the width of 120.
    int32_t x;
    bool toggles;
  } cases[] = {{5, true}, {15, true}, {30, true}, {60, false}, {119, false}};
  for (const auto& c : cases) {
    const uint8_t before = box->State;
    Click(box, c.x, 5);
    EXPECT_EQ(box->State != before, c.toggles) << c.x;
    // The hit test covers the same area as the toggling, so the empty right part does not count as
    // the control.
    EXPECT_EQ(box->PtInControl(c.x, 5), c.toggles) << c.x;
  }
  EXPECT_EQ(counter->Clicks, 3);
  // Pressed on the box, released beyond the caption: no toggle.
  Mouse(box, fu::fmDown, 5, 5);
  Mouse(box, fu::fmMove, 90, 5);
  Mouse(box, fu::fmUp, 90, 5);
  EXPECT_EQ(counter->Clicks, 3);
  // Disabled: the mouse does nothing.
  box->SetEnabled(false);
  Click(box, 5, 5);
  EXPECT_EQ(counter->Clicks, 3);
  TRefObject::Free(box);
}

TEST_F(StyledBox, GlyphsComeFromTheIconsAtTheBoxSizePerEnabledState) {
  TStyledCheckBox* box = MakeCheckBox(u"");
  TCheckBoxStyle* style = box->Style;
  ASSERT_NE(style, nullptr);
  // State 0 is the empty box and 2 the mark that painting lays over it when checked.
  for (uint8_t state = 0; state < 3; ++state) {
    TImage* on = style->GetGlyph(state, true);
    TImage* off = style->GetGlyph(state, false);
    // CheckNet is missing from the fixture's icons.
    if (state == 1) {
      EXPECT_EQ(on, nullptr);
      continue;
    }
    ASSERT_NE(on, nullptr);
    ASSERT_NE(off, nullptr);
    EXPECT_NE(on, off);
    EXPECT_EQ(style->GetGlyph(state, true), on);  // kept
    EXPECT_EQ(on->Width(), 13);
  }
  TRefObject::Free(box);
  // One style object per scale, shared by the controls of that scale.
  TStyledCheckBox* a = MakeCheckBox(u"");
  TStyledCheckBox* b = MakeCheckBox(u"");
  EXPECT_EQ(a->Style, b->Style);
  TRefObject::Free(a);
  TRefObject::Free(b);
}

TEST_F(StyledBox, PaintDrawsTheEmptyBoxThenTheMarkInTheEnabledLook) {
  TStyledCheckBox* box = MakeCheckBox(u"Abc", true);
  box->SetAutoSize(false);
  box->SetSize(100, 13);
  TCheckBoxStyle* style = box->Style;
  // Paints onto a fresh recording and returns the pictures in draw order. Each must be clipped to
  // the box and centred in it: a glyph 13 wide starts at 87, one 7 wide would start at 90.
  auto images = [&] {
    framefix::TImageRecordingSurface surface;
    box->Paint(&surface);
    std::vector<TImage*> drawn;
    for (const auto& d : surface.Images) {
      drawn.push_back(d.Image);
      EXPECT_EQ(d.Clip, (TRect{87, 0, 100, 13}));
      EXPECT_EQ(d.X, 87 + (13 - d.Image->Width()) / 2);
    }
    return drawn;
  };
  // Glyphs can be compared by pointer because the style hands out the same image each time for a
  // state and look.
  EXPECT_EQ(images(), (std::vector<TImage*>{style->GetGlyph(0, true)}));
  box->SetChecked(true);
  EXPECT_EQ(images(), (std::vector<TImage*>{style->GetGlyph(0, true), style->GetGlyph(2, true)}));
  box->SetEnabled(false);
  // Disabling swaps both pictures but keeps the mark, since the box is still checked.
  EXPECT_EQ(images(), (std::vector<TImage*>{style->GetGlyph(0, false), style->GetGlyph(2, false)}));
  TRefObject::Free(box);
}

TEST_F(StyledBox, RadioChecksOnThePressAndUnchecksItsSiblings) {
  // Both hang under Top, which makes them siblings; 20 pixels down keeps the 13-high rows apart.
  TStyledRadioButton* one = MakeRadio(u"One", 0);
  TStyledRadioButton* two = MakeRadio(u"Two", 20);
  EXPECT_EQ(one->Width, 49);
  EXPECT_EQ(one->Indicator->GetBoundsRect(), (TRect{0, 0, 13, 13}));
  // Only the caption is the control's own; the circle is the indicator's.
  EXPECT_TRUE(one->PtInControl(25, 5));
  EXPECT_FALSE(one->PtInControl(5, 5));
  // The gap 13..19 is not hit here, unlike the check box's, where a click on it toggles.
  EXPECT_FALSE(one->PtInControl(15, 5));

  Mouse(one, fu::fmDown, 25, 5);
  EXPECT_TRUE(one->Checked);
  // The mark is the indicator's overlay: present while checked, null again once a sibling takes
  // over.
  EXPECT_NE(one->Indicator->Overlay, nullptr);
  // A press on the other's circle checks it before any release.
  Mouse(two->Indicator, fu::fmMove, 6, 6);
  // Sent to the indicator in its own coordinates, where 6, 6 is the middle of the circle; the
  // indicator passes the press on to its radio button.
  Mouse(two->Indicator, fu::fmDown, 6, 6);
  EXPECT_TRUE(two->Checked);
  EXPECT_FALSE(one->Checked);
  EXPECT_EQ(one->Indicator->Overlay, nullptr);
  TRefObject::Free(one);
  TRefObject::Free(two);
}

TEST(StyledControlsInstall, TheBoxHooksMakeStyledBoxes) {
  // The hooks are process-wide, so the test puts back the two it checks. EXPECT carries on after a
  // failure, so the restoring lines still run.
  auto* savedCheck = CreateCheckBoxProc;
  auto* savedRadio = CreateRadioButtonProc;
  InstallStyledControls();
  EXPECT_EQ(CreateCheckBoxProc, &CreateStyledCheckBox);
  EXPECT_EQ(CreateRadioButtonProc, &CreateStyledRadioButton);
  CreateCheckBoxProc = savedCheck;
  CreateRadioButtonProc = savedRadio;
}
