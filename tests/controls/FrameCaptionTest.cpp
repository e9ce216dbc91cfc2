// The caption: text filter and change events, the ellipsis, alignment by
// direction, children on the shared baseline, preferred sizes and the mouse.
// Text here has fixed metrics (TextFixtures.h): 10 pixels a code unit, "…" 6,
// ascent 9, height 12.
#include <gtest/gtest.h>

#include "controls/tqFrameCaption.h"
#include "tests/controls/TextFixtures.h"

namespace fc = tqFrameControls;

namespace {

class TCounter : public TEventHandler {
 public:
  int32_t Changed = 0, Clicks = 0;
  void HandleEvent(TRefObject*, uint32_t Id, int64_t) override {
    if (Id == fc::fcChanged) ++Changed;
    if (Id == fc::fcClick) ++Clicks;
  }
};

class Caption : public testing::Test {
 protected:
  void SetUp() override {
    Cap = CreateFrameCaption(Top->CreateChildFrame(), u"cap");
    Counter = MakeRef<TCounter>();
    Cap->GetEvents()->AddHandlers({fc::fcChanged, fc::fcClick}, Counter.get());
  }
  // A box child with an optional baseline.
  TFrameControl* AddChild(int32_t W, int32_t H, int32_t Baseline) {
    auto* c = new TFrameControl(Cap->CreateChildFrame());
    c->UserValue = Baseline;
    c->SetSize(W, H);
    return c;
  }
  framefix::TTextTree Tree;
  framefix::TTextDevice* Device = Tree.Device.get();
  TDrawFrame* Root = Tree.Root;
  TFrameControl* Top = Tree.Top;
  TFrameCaption* Cap = nullptr;
  TRefPtr<TCounter> Counter;
};

String PrefixText(TFrameCaption* C) {
  auto* p = dynamic_cast<framefix::TFixedTextElement*>(C->PrefixElement);
  return p ? p->Text : String();
}

}  // namespace

TEST_F(Caption, SameTextTwiceChangesOnceAndTheFilterRunsFirst) {
  Cap->SetText(u"abc");
  Cap->SetText(u"abc");
  EXPECT_EQ(1, Counter->Changed);
  Cap->TextFilter = [](const String& T) { return T.substr(0, 2); };
  Cap->SetText(u"abX");  // filtered to "ab"
  EXPECT_EQ(u"ab", Cap->Text);
  Cap->SetText(u"abY");  // "ab" again: nothing
  EXPECT_EQ(2, Counter->Changed);
}

TEST_F(Caption, EllipsisKeepsTheLongestPrefixThatFits) {
  Cap->SetText(u"abcdefgh");  // 80 wide
  const struct {
    int32_t Width;
    int32_t Mode;
    String Prefix;
  } cases[] = {
      {100, cdWholeText, u""}, {80, cdWholeText, u""},   {79, cdPrefixEllipsis, u"abcdefg"},
      {46, cdPrefixEllipsis, u"abcd"}, {45, cdPrefixEllipsis, u"abc"}, {7, cdPrefixEllipsis, u""},
      {4, cdPrefixEllipsis, u""}, {0, cdNothing, u""},
  };
  for (const auto& c : cases) {
    Cap->SetSize(c.Width, 20);
    EXPECT_EQ(c.Mode, Cap->DisplayMode) << c.Width;
    EXPECT_EQ(c.Prefix, PrefixText(Cap)) << c.Width;
  }
  // Narrower than "…" alone: the ellipsis is still there, clipped.
  Cap->SetSize(4, 20);
  EXPECT_NE(nullptr, Cap->EllipsisElement);
  EXPECT_EQ(cdPrefixEllipsis, Cap->DisplayMode);
  // With the ellipsis off the whole text is shown and clipped.
  Cap->EllipsisEnabled = false;
  Cap->SetSize(30, 20);
  EXPECT_EQ(cdWholeText, Cap->DisplayMode);
  EXPECT_EQ(TRect(0, 0, 30, 20), Cap->Frame->ClipRect);
}

TEST_F(Caption, DirectionAlignsTheTextAndPlacesTheEllipsis) {
  Cap->SetSize(100, 20);
  Cap->SetText(u"abc");
  EXPECT_FALSE(Cap->RightToLeft);
  EXPECT_EQ(0, Cap->TextPos.X);
  Cap->SetText(u"12 \u05D0\u05D1\u05D2");  // the first strong letter is Hebrew
  EXPECT_TRUE(Cap->RightToLeft);
  EXPECT_EQ(100 - 60, Cap->TextPos.X);
  Cap->SetAlignment(caCenter);
  EXPECT_EQ(20, Cap->TextPos.X);
  Cap->SetAlignment(caLeft);
  EXPECT_EQ(0, Cap->TextPos.X);
  Cap->SetAlignment(caByDirection);
  // Cut: the ellipsis sits left of the kept prefix, the run on the right.
  Cap->SetSize(40, 20);
  ASSERT_EQ(cdPrefixEllipsis, Cap->DisplayMode);
  EXPECT_EQ(u" 12", PrefixText(Cap));  // the kept "12 " in display order
  EXPECT_EQ(40 - 36, Cap->TextPos.X);
  Cap->MouseTransparent = false;
  EXPECT_TRUE(Cap->PtInControl(5, 5));    // the ellipsis at 4..10
  EXPECT_TRUE(Cap->PtInControl(12, 5));   // the prefix at 10..40
  EXPECT_FALSE(Cap->PtInControl(2, 5));
}

// The text services draw code units in the order given: the caption hands
// them its text in display order, and measures prefixes in reading order.
TEST_F(Caption, TextIsHandedOverInDisplayOrder) {
  const auto drawn = [&] {
    auto* e = dynamic_cast<framefix::TFixedTextElement*>(Cap->TextElement);
    return e ? e->Text : String();
  };
  const struct {
    String Text, Drawn;
  } cases[] = {
      {u"plain", u"plain"},
      {u"ab \u05D0\u05D1\u05D2 12", u"ab 12 \u05D2\u05D1\u05D0"},
      {u"\u05D0\u05D1 12 ab", u"ab 12 \u05D1\u05D0"},
      {u"Tel 123 \u0661\u0662\u0663 ok", u"Tel 123 \u0661\u0662\u0663 ok"},
  };
  Cap->SetSize(400, 20);
  for (const auto& c : cases) {
    Cap->SetText(c.Text);
    EXPECT_EQ(c.Drawn, drawn());
  }
  // Cut Hebrew: the first logical letters are kept, shown right to left.
  Cap->SetText(u"\u05D0\u05D1\u05D2\u05D3\u05D4");
  Cap->SetSize(36, 20);
  EXPECT_EQ(u"\u05D2\u05D1\u05D0", PrefixText(Cap));
}

TEST_F(Caption, ChildrenSitBeforeTheTextInReadingOrderOnTheBaseline) {
  Cap->SetIndent(4);
  Cap->SetSize(200, 40);
  TFrameControl* icon = AddChild(16, 16, -1);
  TFrameControl* small = AddChild(20, 14, 10);  // has a baseline at 10
  Cap->SetText(u"abc");
  // Left to right: children at the left, then the indent, then the text.
  EXPECT_EQ(0, icon->GetPosition().X);
  EXPECT_EQ(16, small->GetPosition().X);
  EXPECT_EQ(40, Cap->TextPos.X);
  // The caption's baseline: text y (40 - 12) / 2 = 14, plus ascent 9.
  EXPECT_EQ(23, Cap->UserValue);
  // Content height: max(16, max(10, 9) + max(4, 3)) = 16.
  EXPECT_EQ(23 + (40 - 16) / 2 - 10, small->GetPosition().Y);
  EXPECT_EQ((16 - 16) / 2 + (40 - 16) / 2, icon->GetPosition().Y);
  // Right to left, aligned right: the text first, then the indent and the icons.
  Cap->SetText(u"\u05D0\u05D1\u05D2");
  EXPECT_EQ(200 - 30 - 40, Cap->TextPos.X);
  EXPECT_EQ(200 - 36, icon->GetPosition().X);
  // A child that changes size lays the caption out and reports it.
  const int32_t before = Counter->Changed;
  icon->SetSize(24, 16);
  EXPECT_EQ(before + 1, Counter->Changed);
  EXPECT_EQ(200 - 44, icon->GetPosition().X);
}

TEST_F(Caption, EdgePlacements) {
  Cap->SetSize(100, 20);
  AddChild(10, 10, -1);
  Cap->SetText(u"ab");
  Cap->SetChildrenPlacement(cpRightEdge);
  EXPECT_EQ(90, Cap->Children[0]->GetPosition().X);
  EXPECT_EQ(0, Cap->TextPos.X);
  Cap->SetChildrenPlacement(cpLeftEdge);
  Cap->SetAlignment(caRight);
  EXPECT_EQ(0, Cap->Children[0]->GetPosition().X);
  EXPECT_EQ(80, Cap->TextPos.X);
}

TEST_F(Caption, PreferredSizes) {
  EXPECT_EQ(0, Cap->GetWidth());
  EXPECT_EQ(12, Cap->GetHeight(0));
  Cap->SetIndent(3);
  AddChild(10, 30, -1);
  Cap->SetText(u"abcd");
  EXPECT_EQ(10 + 3 + 40, Cap->GetWidth());
  EXPECT_EQ(30, Cap->GetHeight(0));
}

TEST_F(Caption, OnlyAnOpaqueCaptionIsClickedAndOnlyOnItsText) {
  Cap->SetSize(100, 20);
  Cap->SetText(u"abc");
  EXPECT_FALSE(Cap->PtInControl(5, 10));
  Cap->MouseTransparent = false;
  EXPECT_TRUE(Cap->PtInControl(5, 10));
  EXPECT_FALSE(Cap->PtInControl(50, 10));
  Device->UpdateFrames(Root, {}, TRect{0, 0, 400, 300});
  Device->DispatchMouse(Root, {5, 10}, {}, tqDrawFrameUtils::fsLeft, tqDrawFrameUtils::fmDown, 1, true);
  Device->DispatchMouse(Root, {5, 10}, {}, 0, tqDrawFrameUtils::fmUp, 1, true);
  EXPECT_EQ(1, Counter->Clicks);
}

TEST_F(Caption, FontPartsComeFromTheParentUnlessSetExplicitly) {
  TFontParams f = Cap->Font;
  f.Size = 31;
  f.Name = u"Mine";
  Cap->SetFontParts(f, fpSize);  // only the size is its own
  EXPECT_EQ(31.0f, Cap->Font.Size);
  EXPECT_NE(u"Mine", Cap->Font.Name);
  EXPECT_EQ(fpName | fpStyle | fpColors, Cap->InheritedFont);
}
