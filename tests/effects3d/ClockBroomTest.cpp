#include <gtest/gtest.h>

#include <cmath>

#include "effects3d/Dev3DEffectsUnit.h"
#include "effects3d/tqDrawFilter2.h"
#include "filters/tqKivEffects.h"
#include "render3d/transitions/Dev3DTransEffects.h"
#include "tests/effects/EffectsTiles.h"

namespace {

constexpr double Pi = 3.141592653589793;

template <class F>
void SetUpAt(F& f, const TRect& r, float time, float band = 8) {
  f.Setup(r, 1, band);
  f.DrawRect = r;
  f.SetTime(time);
}

TEST(ClockEffect, NothingAtTheStartAndTheWholePictureAtTheEnd) {
  const TRect r{0, 0, 80, 60};
  auto start = MakeRef<TClockEffect>(0.5f, 0.5f, false);
  SetUpAt(*start, r, 0);
  auto c0 = MakeRef<TCoverageController>(80, 60);
  start->Draw(c0.get());
  EXPECT_EQ(0, c0->Tile()->Triangles);
  EXPECT_EQ(1, c0->Tile()->Begun);  // the frame still begins and ends
  EXPECT_EQ(1, c0->Tile()->Ended);
  EXPECT_EQ(nullptr, start->Tiles);

  auto end = MakeRef<TClockEffect>(0.5f, 0.5f, false);
  SetUpAt(*end, r, 1);
  auto c1 = MakeRef<TCoverageController>(80, 60);
  end->Draw(c1.get());
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 80; ++x) {
      ASSERT_EQ(1, c1->Raster.At(x, y));
      ASSERT_NEAR(255, c1->Raster.OpacityAt(x, y), 1e-3);  // opaque: the hand has passed
    }
  // The arrow is made once, on the first frame.
  TArrow* arrow = end->Arrow.get();
  end->SetTime(0.5f);
  end->Draw(c1.get());
  EXPECT_EQ(arrow, end->Arrow.get());
  EXPECT_NEAR(Pi, end->Arrow->Angle, 1e-5);
}

TEST(ClockEffect, AQuarterTurnShowsTheSweptQuarter) {
  const TRect r{0, 0, 80, 60};
  for (bool mirror : {false, true}) {
    auto f = MakeRef<TClockEffect>(0.5f, 0.5f, mirror);
    SetUpAt(*f, r, 0.25f, 4);  // a quarter turn: twelve to three o'clock
    auto c = MakeRef<TCoverageController>(80, 60);
    f->Draw(c.get());
    // The swept quarter is opaque, the rest transparent (away from the
    // soft edges); mirrored, the hand went to nine o'clock.
    const double inQuarter = c->Raster.OpacityAt(mirror ? 10 : 70, 10);
    const double outside = c->Raster.OpacityAt(mirror ? 70 : 10, 10);
    const double below = c->Raster.OpacityAt(40, 55);
    EXPECT_NEAR(255, inQuarter, 1e-3) << mirror;
    EXPECT_NEAR(0, outside, 1e-3) << mirror;
    EXPECT_NEAR(0, below, 1e-3) << mirror;
  }
}

TEST(ClockEffect, MirrorGivesTheMirrorImage) {
  const TRect r{0, 0, 80, 60};
  for (float t : {0.1f, 0.37f, 0.5f, 0.8f}) {
    auto plain = MakeRef<TClockEffect>(0.5f, 0.5f, false), mirrored = MakeRef<TClockEffect>(0.5f, 0.5f, true);
    SetUpAt(*plain, r, t);
    SetUpAt(*mirrored, r, t);
    auto a = MakeRef<TCoverageController>(80, 60), b = MakeRef<TCoverageController>(80, 60);
    plain->Draw(a.get());
    mirrored->Draw(b.get());
    int off = 0;
    for (int32_t y = 0; y < 60; ++y)
      for (int32_t x = 0; x < 80; ++x) {
        ASSERT_EQ(1, b->Raster.At(x, y));
        // Samples sit a little right of the pixel centres, so a mirrored
        // sample lands a few hundredths of a pixel away: soft edges may
        // differ by a few levels, steps of the curve by one more.
        if (std::fabs(a->Raster.OpacityAt(x, y) - b->Raster.OpacityAt(79 - x, y)) > 12) ++off;
      }
    EXPECT_LE(off, 4) << t;
  }
}

TEST(ClockEffect, TheMaskIsCarriedOntoTheDrawRectangle) {
  auto f = MakeRef<TClockEffect>(0.5f, 0.5f, false);
  f->Setup(TRect{0, 0, 40, 30}, 1, 4);
  f->DrawRect = TRect{0, 0, 80, 60};  // twice the size
  f->SetTime(1);
  auto c = MakeRef<TCoverageController>(80, 60);
  f->Draw(c.get());
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 80; ++x) ASSERT_EQ(1, c->Raster.At(x, y)) << x << "," << y;
}

std::vector<std::array<TPointInfo, 3>> BroomFrame(int32_t direction, float time) {
  auto f = MakeRef<TBroomEffect>(direction, 20);
  SetUpAt(*f, TRect{0, 0, 100, 60}, time);
  auto c = MakeRef<TRecordingController>();
  c->SetGrid({0, 100}, {0, 60});
  f->Draw(c.get());
  return c->Tile(0, 0)->Triangles;
}

TEST(BroomEffect, DirectionsAboveEightPlayBackwards) {
  auto f = MakeRef<TBroomEffect>(11, 20);
  EXPECT_TRUE(f->Reverse);
  EXPECT_EQ(3, f->Direction);
  // At the start the broom stands at the end of direction 3's range.
  const auto backwards = BroomFrame(11, 0), forwards = BroomFrame(3, 1);
  ASSERT_EQ(forwards.size(), backwards.size());
  for (size_t i = 0; i < forwards.size(); ++i)
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_FLOAT_EQ(forwards[i][k].X, backwards[i][k].X);
      EXPECT_FLOAT_EQ(forwards[i][k].V, backwards[i][k].V);
    }
  // The mask's opacity becomes the picture's: nothing shows at the start
  // of a forward play, all at its end.
  for (float time : {0.0f, 1.0f}) {
    auto g = MakeRef<TBroomEffect>(3, 20);
    SetUpAt(*g, TRect{0, 0, 100, 60}, time);
    auto c = MakeRef<TCoverageController>(100, 60);
    g->Draw(c.get());
    for (int32_t y = 0; y < 60; ++y)
      for (int32_t x = 0; x < 100; ++x) ASSERT_NEAR(time * 255, c->Raster.OpacityAt(x, y), 1e-3) << x << "," << y;
  }
  // A direction that is none draws nothing and makes no broom.
  auto none = MakeRef<TBroomEffect>(0, 20);
  SetUpAt(*none, TRect{0, 0, 100, 60}, 0.5f);
  auto c = MakeRef<TRecordingController>();
  c->SetGrid({0, 100}, {0, 60});
  none->Draw(c.get());
  EXPECT_EQ(nullptr, none->Broom.get());
}

TEST(BroomEffect, SweepsTheRectangleOnceInEveryDirection) {
  for (int32_t d = 1; d <= 16; ++d) {
    SCOPED_TRACE(d);
    auto f = MakeRef<TBroomEffect>(d, 20);
    SetUpAt(*f, TRect{0, 0, 100, 60}, 0.5f);
    auto c = MakeRef<TCoverageController>(100, 60);
    f->Draw(c.get());
    int opaque = 0, clear = 0;
    for (int32_t y = 0; y < 60; ++y)
      for (int32_t x = 0; x < 100; ++x) {
        ASSERT_EQ(1, c->Raster.At(x, y));
        opaque += c->Raster.OpacityAt(x, y) > 254;
        clear += c->Raster.OpacityAt(x, y) < 1;
      }
    EXPECT_GT(opaque, 500);  // half way: both parts show
    EXPECT_GT(clear, 500);
  }
}

TEST(ExternalEffects, HourHandDescriptionsMakeClocksAndBrooms) {
  auto clock = MakeRef<TKivEffect>(ekHourHand);
  clock->Flags = {false, true, false, false, false, false, true};
  TExternalEffectArgs args;
  ASSERT_TRUE(ExternalEffectArgs(*clock, TPoint{100, 60}, args));
  auto f = CreateTransitionEffect(args);
  auto* c = dynamic_cast<TClockEffect*>(f.get());
  ASSERT_NE(nullptr, c);
  EXPECT_TRUE(c->Mirror);
  EXPECT_FLOAT_EQ(0.5f, c->CenterX);
  auto broom = MakeRef<TKivEffect>(ekHourHand);
  broom->Flags = {false, true, false, false, true};
  broom->FloatParams = {0.5f};
  ASSERT_TRUE(ExternalEffectArgs(*broom, TPoint{100, 60}, args));
  f = CreateTransitionEffect(args);
  auto* b = dynamic_cast<TBroomEffect*>(f.get());
  ASSERT_NE(nullptr, b);
  EXPECT_TRUE(b->Reverse);
  EXPECT_FLOAT_EQ(40, b->Distance);  // the mean side times the effect's number
  args.Class = TExternalEffectArgs::Roll;  // of no kind: no roller mode
  EXPECT_EQ(nullptr, CreateTransitionEffect(args).get());
  // The start-up call installs them in the 3D layer, the roll too.
  const TExternalEffectHook saved = ExternalEffectHook;
  ExternalEffectHook = nullptr;
  InstallEffectsUnit();
  EXPECT_NE(nullptr, dynamic_cast<TClockEffect*>(CreateDrawFilter(TPoint{100, 60}, clock.get(), nullptr).get()));
  EXPECT_NE(nullptr, dynamic_cast<TBroomEffect*>(CreateDrawFilter(TPoint{100, 60}, broom.get(), nullptr).get()));
  auto curl = MakeRef<TKivEffect>(ekCurling);
  curl->Flags = {true, false, true};
  EXPECT_NE(nullptr, dynamic_cast<TRollEffect2*>(CreateDrawFilter(TPoint{100, 60}, curl.get(), nullptr).get()));
  ExternalEffectHook = saved;
}

}  // namespace
