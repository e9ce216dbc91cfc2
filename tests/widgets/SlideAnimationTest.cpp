#include "widgets/tqSlideAnimation.h"

#include <gtest/gtest.h>

#include "imaging/tqBitmap.h"
#include "tests/widgets/WidgetFixtures.h"

namespace {

// A control that the helpers move, on the fixed-metrics tree, with a clock
// the test sets.
class ItemAnimation : public ::testing::Test {
 protected:
  void SetUp() override {
    Target = new TFrameControl(T.Top->CreateChildFrame());
    Target->SetBoundsRect(TRect{10, 20, 60, 50});
    Helper = GetItemMoveHelper(Target);
    Helper->Clock = [this] { return Now; };
  }
  void TearDown() override { TRefObject::Free(Target); }
  void TickAt(int64_t Ms) {
    Now = Ms;
    T.Tree.Device->RunTicks();
  }
  widgetfix::TStyledTree T;
  TFrameControl* Target = nullptr;
  TItemMoveHelper* Helper = nullptr;
  int64_t Now = 5000;
};

TEST_F(ItemAnimation, AMoveSlidesLinearlyAndARepeatedTargetKeepsTheClock) {
  EXPECT_EQ(GetItemMoveHelper(Target), Helper);  // one per control
  EXPECT_EQ(Helper->Destination, (TPoint{10, 20}));
  Helper->MoveTo(200, false, TPoint{110, 20});
  TickAt(5100);
  EXPECT_EQ(Target->GetPosition(), (TPoint{60, 20}));
  // Heading there already: the move goes on from where it was started.
  Now = 5150;
  Helper->MoveTo(200, false, TPoint{110, 20});
  EXPECT_EQ(Helper->StartTime, 5000);
  TickAt(5150);
  EXPECT_EQ(Target->GetPosition(), (TPoint{85, 20}));
  TickAt(5200);
  EXPECT_EQ(Target->GetPosition(), (TPoint{110, 20}));
  // Done: no more ticks are asked for.
  EXPECT_EQ(Helper->TickSlot, 0);
}

TEST_F(ItemAnimation, AHiddenTargetIsNotMovedButFinishPlacesIt) {
  Target->SetVisible(false);
  Helper->MoveTo(100, false, TPoint{90, 40});
  TickAt(5050);
  TickAt(5100);
  EXPECT_EQ(Target->GetPosition(), (TPoint{10, 20}));
  Helper->FinishNow();
  EXPECT_EQ(Target->GetPosition(), (TPoint{90, 40}));
}

TEST_F(ItemAnimation, ADurationOfZeroPlacesTheTargetInTheSameCall) {
  Helper->MoveTo(0, false, TPoint{70, 80});
  EXPECT_EQ(Target->GetPosition(), (TPoint{70, 80}));
  // Negative durations count as 0.
  Helper->MoveTo(-5, false, TPoint{30, 30});
  EXPECT_EQ(Target->GetPosition(), (TPoint{30, 30}));
}

TEST_F(ItemAnimation, ARestartReturnsInNoMoreTimeThanTheMoveHadRun) {
  Helper->MoveTo(400, false, TPoint{410, 20});
  TickAt(5100);  // a quarter of the way: x = 110
  ASSERT_EQ(Target->GetPosition().X, 110);
  Helper->SetDestination(TPoint{10, 20});
  Helper->Restart(false, -1);
  EXPECT_EQ(Helper->Duration, 100);
  TickAt(5150);
  EXPECT_EQ(Target->GetPosition().X, 60);
  TickAt(5200);
  EXPECT_EQ(Target->GetPosition().X, 10);
  // Nothing to do when the move already heads for the destination.
  Helper->Restart(false, -1);
  EXPECT_EQ(Helper->StartTime, 5100);
}

TEST_F(ItemAnimation, AHelperThatFreesItselfLeavesTheTargetsTags) {
  Helper->MoveTo(100, true, TPoint{20, 20});
  TickAt(5200);
  EXPECT_EQ(Target->GetPosition(), (TPoint{20, 20}));
  EXPECT_EQ(FindItemMoveHelper(Target), nullptr);
  EXPECT_EQ(Target->Count(), 0);
}

// ---- scaled drawing ---------------------------------------------------------

// 64 x 64: the left half red, the right half blue, opaque.
TImage* HalvesImage() {
  auto* b = new TDirectBitmap(64, 64, pfA8R8G8B8());
  b->FillRect(TRect{0, 0, 32, 64}, 0xFFFF0000u);
  b->FillRect(TRect{32, 0, 64, 64}, 0xFF0000FFu);
  return ImageFromBitmap(b, true, TProgressCallback());
}

TEST(DrawImageScaled, TheSourceRectangleIsTakenAtFullSizeOnEveryLevel) {
  TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(HalvesImage());
  for (bool mip : {false, true}) {
    TRefPtr<TSysBitmap> dest = TRefPtr<TSysBitmap>::Adopt(NewSysDirectWrapper(16, 8, pfA8R8G8B8()));
    dest->FillRect(TRect{0, 0, 16, 8}, 0);
    // The left half into the left 8 x 8, the right half into the right.
    DrawImageScaled(dest.get(), image.get(), TRect{0, 0, 8, 8}, TRect{0, 0, 32, 64}, mip);
    DrawImageScaled(dest.get(), image.get(), TRect{8, 0, 16, 8}, TRect{32, 0, 64, 64}, mip);
    // The columns at the seam may mix on the smaller levels.
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x : {0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15})
        ASSERT_EQ(dest->Row32(y)[x], x < 8 ? 0xFFFF0000u : 0xFF0000FFu) << mip << " " << x << "," << y;
  }
}

TEST(DrawImageScaled, ARectangleOutsideTheDestinationDrawsOnlyWhatFits) {
  TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(HalvesImage());
  TRefPtr<TSysBitmap> dest = TRefPtr<TSysBitmap>::Adopt(NewSysDirectWrapper(8, 8, pfA8R8G8B8()));
  dest->FillRect(TRect{0, 0, 8, 8}, 0);
  DrawImageScaled(dest.get(), image.get(), TRect{-20, 4, 100, 40}, TRect{0, 0, 32, 64}, true);
  EXPECT_EQ(dest->Row32(3)[0], 0u);
  EXPECT_EQ(dest->Row32(4)[0], 0xFFFF0000u);
  EXPECT_EQ(dest->Row32(7)[7], 0xFFFF0000u);
  // Empty rectangles and a nil image draw nothing.
  DrawImageScaled(dest.get(), image.get(), TRect{0, 0, 0, 8}, TRect{0, 0, 32, 64}, true);
  DrawImageScaled(dest.get(), nullptr, TRect{0, 0, 8, 8}, TRect{0, 0, 32, 64}, true);
  EXPECT_EQ(dest->Row32(0)[0], 0u);
}

}  // namespace
