/*
 * Checks the effect and filter objects and the double rectangle helpers through their public
 * values. The effect tests set a value or flag array and read back what was stored or counted. The
 * clone and filter tests read reference counts to show who still holds a shared object.
 */
#include <gtest/gtest.h>

#include "filters/tqKivEffects.h"

namespace {

TEST(KivEffect, SmoothLineKeepsOnlyValuesFromOneTenth) {
  EXPECT_DOUBLE_EQ(0.001, MakeRef<TKivEffect>(ekShapes)->SmoothLine);
  const struct {
    double In, Stored;
  } cases[] = {{0, 0.001}, {0.05, 0.001}, {-1, 0.001}, {0.0999, 0.001}, {0.1, 0.1}, {0.25, 0.25}, {3, 3}};
  // A new effect for each case means a refused value shows the default 0.001, not the value of the
  // case before.
  for (const auto& c : cases) {
    auto e = MakeRef<TKivEffect>(ekShapes);
    e->SetSmoothLine(c.In);
    EXPECT_DOUBLE_EQ(c.Stored, e->SmoothLine) << c.In;
  }
}

TEST(KivEffect, VariantsCountSetDirectionsTimesSetActions) {
  // Flags fall into groups whose counts are multiplied, so twelve set flags give 16 for ekCurling.
  // An unknown kind such as 99 gives 0 even with a flag set.
  const struct {
    int32_t Kind;
    std::vector<bool> Flags;
    int32_t Variants;
  } cases[] = {
      {ekShapes, {true, false, false, false, false}, 0},  // no shape: no effect
      {ekShapes, {true, true, true, false, true}, 4},
      {ekGates, {false, false, false, false, false, false, false, false}, 0},
      {ekGates, {true, false, true}, 2},  // short arrays read as unset
      {ekHourHand, {true, false, false, false, false, false, true, false, false, false, true}, 2},
      {ekCurling, {true, true, true, true, true, true, true, true, true, true, true, true}, 16},
      {ekPush, {false, true, true, true}, 3},
      {ekDissolve, {true}, 1},
      {ekDissolve, {}, 0},
      {ekMosaic, {true}, 1},
      {ekCustom, {true}, 1},
      {99, {true}, 0},
  };
  for (const auto& c : cases) {
    auto e = MakeRef<TKivEffect>(c.Kind);
    e->Flags = c.Flags;
    EXPECT_EQ(c.Variants, e->CountVariants()) << c.Kind;
  }
}

TEST(KivEffect, CloneCopiesValuesAndSharesSettings) {
  auto settings = MakeRef<TRefObject>();
  auto e = MakeRef<TKivEffect>(ekCustom);
  e->Flags = {true};
  e->IntParams = {1, 2};
  e->FloatParams = {0.5f};
  e->Settings = settings;
  e->SetSmoothLine(0.2);
  auto c = e->Clone();
  EXPECT_EQ(ekCustom, c->Kind);
  EXPECT_EQ(e->IntParams, c->IntParams);
  EXPECT_EQ(e->FloatParams, c->FloatParams);
  EXPECT_DOUBLE_EQ(0.2, c->SmoothLine);
  EXPECT_EQ(settings.get(), c->Settings.get());
  // The three holders are the local pointer, the effect and its clone.
  EXPECT_EQ(3, settings->RefCount());
  e.reset();
  c.reset();
  EXPECT_EQ(1, settings->RefCount());  // both released their reference
}

TEST(KivFilter, ReleasesEffectAndDrawFilter) {
  auto effect = MakeRef<TKivEffect>(ekDissolve);
  auto draw = MakeRef<TRefObject>();
  {
    auto f = MakeRef<TKivFilter>();
    f->Effect = effect;
    f->DrawFilter = draw;
  }
  // The inner block has destroyed the filter, so just the local pointers hold the two objects.
  EXPECT_EQ(1, effect->RefCount());
  EXPECT_EQ(1, draw->RefCount());
}

TEST(DoubleRect, EndsAndIncrement) {
  // The last two values are width and height, not far edges: the bottom is 2.5 + 4 = 6.5, and
  // moving Top to 4 moves it to 8.
  TDoubleRect r{0, 2.5, 10, 4};
  EXPECT_DOUBLE_EQ(6.5, FloatRectBottom(r));
  EXPECT_DOUBLE_EQ(10, FloatRectRight(r));
  double* p = IncFloat(r.Top, 1.5);
  EXPECT_EQ(&r.Top, p);
  EXPECT_DOUBLE_EQ(4, r.Top);
  EXPECT_DOUBLE_EQ(8, FloatRectBottom(r));
}

}  // namespace
