// The scroll box: which bars the content needs, the viewport that is left,
// the bars' steps, the offset brought back when the content shrinks, bars
// asked for by hand, and children on the content panel under a fixed top
// panel.
#include "controls/tqFrameScrollBox.h"

#include <gtest/gtest.h>

#include "controls/tqFrameControlStyles.h"
#include "controls/tqStyledScrollBar.h"
#include "tests/controls/StyledFixtures.h"
#include "tests/controls/TextFixtures.h"

namespace fc = tqFrameControls;

namespace {

using framefix::TChangeCounter;
using framefix::TStyledTop;

// Bars 16 pixels thick at 96 dpi.
class FrameScrollBox : public testing::Test {
 protected:
  void SetUp() override {
    Store = MakeRef<TStylesStore>(TByteString::FromUtf8("[scroll]\nobject def\n  fone=#100000\nend\n"),
                                  u"lightcolors");
    Styles = MakeRef<TControlStyles>(Store.get(), 96, 96);
    Top = new TStyledTop(Tree.Top->CreateChildFrame());
    Top->Styles = Styles.get();
    Top->SetSize(600, 600);
    SavedProc = CreateScrollBarProc;
    CreateScrollBarProc = CreateStyledScrollBar;
    Box = CreateFrameScrollBox(Top->CreateChildFrame(), u"box");
    CreateScrollBarProc = SavedProc;
    Box->SetSize(200, 100);
    Counter = MakeRef<TChangeCounter>();
    Box->GetEvents()->AddHandlers({fc::fcChanged}, Counter.get());
  }
  void TearDown() override {
    TRefObject::Free(Box);
    TRefObject::Free(Top);
  }

  framefix::TTextTree Tree;
  TRefPtr<TStylesStore> Store;
  TRefPtr<TControlStyles> Styles;
  TStyledTop* Top = nullptr;
  TFrameScrollBox* Box = nullptr;
  TFrameScrollBar* (*SavedProc)(TDrawFrame*, uint8_t, const String&) = nullptr;
  TRefPtr<TChangeCounter> Counter;
};

}  // namespace

TEST_F(FrameScrollBox, BarsTheContentNeeds) {
  const struct {
    int32_t w, h;
    uint32_t bars;
    int32_t viewW, viewH;
  } cases[] = {
      {200, 100, 0, 200, 100},                                          // exactly the viewport
      {201, 100, TFrameScrollBox::sbHorz | TFrameScrollBox::sbVert, 184, 84},  // the bar makes it too high
      {201, 84, TFrameScrollBox::sbHorz, 200, 84},
      {200, 101, TFrameScrollBox::sbHorz | TFrameScrollBox::sbVert, 184, 84},  // the bar makes it too wide
      {184, 101, TFrameScrollBox::sbVert, 184, 100},
      {50, 20, 0, 200, 100},
  };
  for (const auto& c : cases) {
    Box->Content->SetSize(c.w, c.h);
    EXPECT_EQ(Box->Bars, c.bars) << c.w << "x" << c.h;
    EXPECT_EQ(Box->HorzBar != nullptr, (c.bars & TFrameScrollBox::sbHorz) != 0) << c.w << "x" << c.h;
    EXPECT_EQ(Box->VertBar != nullptr, (c.bars & TFrameScrollBox::sbVert) != 0) << c.w << "x" << c.h;
    EXPECT_EQ(Box->Viewport->GetBoundsRect(), (TRect{0, 0, c.viewW, c.viewH})) << c.w << "x" << c.h;
  }
  // Both bars at their edges, each leaving the corner to the other.
  Box->Content->SetSize(400, 400);
  EXPECT_EQ(Box->VertBar->GetBoundsRect(), (TRect{184, 0, 200, 84}));
  EXPECT_EQ(Box->HorzBar->GetBoundsRect(), (TRect{0, 84, 184, 100}));
  EXPECT_FALSE(Box->PtInControl(10, 10));
}

TEST_F(FrameScrollBox, StepsAreShareOfTheRange) {
  Box->SetSize(200, 200);
  Box->Content->SetSize(100, 1000);  // range 800
  ASSERT_NE(Box->VertBar, nullptr);
  EXPECT_FLOAT_EQ(Box->VertBar->SmallStep, 0.01f);
  EXPECT_FLOAT_EQ(Box->VertBar->LargeStep, 0.08f);
  EXPECT_FLOAT_EQ(Box->VertBar->PageSize, 0.2f);
  Box->SetScrollSteps(16, 200);
  EXPECT_FLOAT_EQ(Box->VertBar->SmallStep, 0.02f);
  EXPECT_FLOAT_EQ(Box->VertBar->LargeStep, 0.25f);
}

TEST_F(FrameScrollBox, BarMovesContentAndShrinkingBringsItBack) {
  Box->SetSize(200, 200);
  Box->Content->SetSize(100, 1000);
  Box->VertBar->SetParams(0.5f, Box->VertBar->PageSize, true);
  EXPECT_EQ(Box->Content->GetPosition(), (TPoint{0, -400}));
  Counter->Changes = 0;
  Box->Content->SetSize(100, 500);  // range 300: the bottom meets the viewport's
  EXPECT_EQ(Box->Content->GetPosition(), (TPoint{0, -300}));
  EXPECT_FLOAT_EQ(Box->VertBar->Position, 1.0f);
  EXPECT_GE(Counter->Changes, 1);
  Box->Content->SetSize(100, 150);  // fits again: the bar goes, the content comes home
  EXPECT_EQ(Box->VertBar, nullptr);
  EXPECT_EQ(Box->Content->GetPosition(), (TPoint{0, 0}));
}

TEST_F(FrameScrollBox, RequestedBarOverContentThatFitsIsDisabled) {
  Box->SetAutoBars(false);
  Counter->Changes = 0;
  Box->SetBars(TFrameScrollBox::sbVert);
  EXPECT_EQ(Counter->Changes, 1);
  Box->Content->SetSize(50, 50);
  ASSERT_NE(Box->VertBar, nullptr);
  EXPECT_EQ(Box->HorzBar, nullptr);
  EXPECT_FALSE(Box->VertBar->GetEnabled());
  EXPECT_EQ(Box->Viewport->Width, 184);
  // With automatic bars on, SetBars is not the caller's to decide.
  Box->SetAutoBars(true);
  EXPECT_EQ(Box->VertBar, nullptr);
  Box->SetBars(TFrameScrollBox::sbHorz);
  EXPECT_EQ(Box->HorzBar, nullptr);
}

TEST_F(FrameScrollBox, ChildrenScrollWithTheContentUnderAFixedTopPanel) {
  TTopPanel* top = Box->GetTopPanel();
  top->SetSize(10, 20);
  TFramePanel* child = CreateFramePanel(Box->CreateChildFrame(), u"child");
  EXPECT_EQ(child->Parent, Box->Content);
  Box->Content->SetSize(150, 300);
  EXPECT_EQ(top->GetBoundsRect(), (TRect{0, 0, 184, 20}));  // as wide as the viewport
  EXPECT_EQ(Box->Viewport->GetBoundsRect(), (TRect{0, 20, 184, 100}));
  ASSERT_NE(Box->VertBar, nullptr);
  Box->VertBar->SetParams(1, Box->VertBar->PageSize, true);
  EXPECT_EQ(Box->Content->GetPosition(), (TPoint{0, -220}));
  EXPECT_EQ(top->GetPosition(), (TPoint{0, 0}));
}
