/*
 * Checks the transition filters from their choice to their geometry. The factory turns an effect's
 * kind, flags and parameters into a filter; Setup then gives it a rectangle, duration and edge
 * softness, SetTime moves it along, and Draw sends triangles to the tiles of a controller. Most
 * tests use a recording controller with a single tile, so the triangles can be inspected without a
 * device. The last group runs the real effecter on an offscreen screen and looks at its vertex
 * buffers and pooled targets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "effects/tqRandom.h"
#include "render3d/engine/DX11Wrapper.h"
#include "render3d/transitions/Dev3DTransEffects.h"

namespace {

// Tiles that record what filters hand them.
struct TRecTile : TEffTile {
  using TEffTile::TEffTile;
  // Mask triangles, whose V is the opacity from 0 to 255. Image triangles go to the next two
  // lists, kept in step: where each lies on the target and which part of the image it shows.
  std::vector<std::array<TPointInfo, 3>> Alpha;
  std::vector<std::array<TPointInfo, 3>> TexPos, Tex;
  int Begun = 0, Ended = 0;
  bool Textured = false;
  void BeginDraw(bool textured, bool) override {
    ++Begun;
    Textured = textured;
  }
  void DrawTriangle(const TPointInfo* v) override { Alpha.push_back({v[0], v[1], v[2]}); }
  // Coloured and 3D triangles are dropped, since the tests look only at masks and flat images.
  void DrawColorTriangle(const TPointInfo*, const uint32_t*) override {}
  void DrawImageTriangle(const TPointInfo* t, const TPointInfo* p) override {
    Tex.push_back({t[0], t[1], t[2]});
    TexPos.push_back({p[0], p[1], p[2]});
  }
  void DrawColorTriangle3D(const T3DPointInfo*, const uint32_t*) override {}
  void DrawImageTriangle3D(const TPointInfo*, const T3DPointInfo*) override {}
  void EndDraw() override { ++Ended; }
};

struct TRecController : TEffController {
  TRect Clip;
  // Two grid lines per axis make one cell over the whole rectangle, so what a filter draws lands
  // in tile (0, 0).
  explicit TRecController(const TRect& r) : Clip(r) {
    SetGrid({static_cast<float>(r.Left), static_cast<float>(r.Right)},
            {static_cast<float>(r.Top), static_cast<float>(r.Bottom)});
  }
  TRefPtr<TEffTile> CreateTile(const TRect& rect, int32_t c, int32_t r) override {
    return MakeRef<TRecTile>(this, rect, c, r);
  }
  void GetRect(TRect& r) override { r = Clip; }
  // The cast holds because CreateTile makes nothing but TRecTile.
  TRecTile* Tile() { return static_cast<TRecTile*>(GetTile(0, 0)); }
};

TRefPtr<TKivEffect> Effect(int32_t kind, std::vector<bool> flags, std::vector<int32_t> ints = {}) {
  auto e = MakeRef<TKivEffect>(kind);
  e->Flags = std::move(flags);
  e->IntParams = std::move(ints);
  return e;
}

// The point is inside when it lies on the same side of all three edges, in either winding; points
// on an edge count as inside. For (0,0), (10,0), (0,10) and the point (1,1) the sides are 10, 80
// and 10, so it is inside.
bool Inside(const std::array<TPointInfo, 3>& t, float x, float y) {
  auto side = [&](const TPointInfo& a, const TPointInfo& b) {
    return (b.X - a.X) * (y - a.Y) - (b.Y - a.Y) * (x - a.X);
  };
  const float d0 = side(t[0], t[1]), d1 = side(t[1], t[2]), d2 = side(t[2], t[0]);
  return (d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0);
}

TEST(TransitionFactory, FiltersByKindAndFirstSetFlag) {
  const TPoint size{200, 100};
  // Shapes centred at 50 %, 50 %: a circle; with flag 0 reversed.
  auto circle = CreateDrawFilter(size, Effect(ekShapes, {false, false, true}, {50, 50}).get(), nullptr);
  auto* c = dynamic_cast<TCircleFilter*>(circle.get());
  ASSERT_NE(nullptr, c);
  EXPECT_FLOAT_EQ(0.5f, c->CX);
  EXPECT_FLOAT_EQ(0.5f, c->CY);
  EXPECT_FALSE(c->Reverse);
  auto rev = CreateDrawFilter(size, Effect(ekShapes, {true, false, true}, {50, 50}).get(), nullptr);
  EXPECT_TRUE(rev->Reverse);
  EXPECT_NE(nullptr, dynamic_cast<TSquareFilter*>(
                         CreateDrawFilter(size, Effect(ekShapes, {true, false, false, false, true}).get(), nullptr)
                             .get()));
  // Flags 0 and 1 alone name no shape, so there is no filter, and the caller must cope with null.
  EXPECT_EQ(nullptr, CreateDrawFilter(size, Effect(ekShapes, {true, true}).get(), nullptr).get());
  // Mosaic: "appearence" 150 spreads over 1000, 40 stays.
  auto m = CreateDrawFilter(size, Effect(ekMosaic, {true}, {4, 3, 150, 7}).get(), nullptr);
  auto* mosaic = dynamic_cast<TRandomFilter*>(m.get());
  ASSERT_NE(nullptr, mosaic);
  EXPECT_FLOAT_EQ(1000, mosaic->Spread);
  EXPECT_EQ(7, mosaic->Seed);
  EXPECT_FLOAT_EQ(40, dynamic_cast<TRandomFilter*>(
                          CreateDrawFilter(size, Effect(ekMosaic, {true}, {4, 3, 40, 7}).get(), nullptr).get())
                          ->Spread);
  // Custom without hook, unknown kinds and the external kinds: cross-fade.
  for (int32_t kind : {int32_t{ekCustom}, 0, 13, 99})
    EXPECT_NE(nullptr, dynamic_cast<TAlphaFilter*>(CreateDrawFilter(size, Effect(kind, {true}).get(), nullptr).get()))
        << kind;
  EXPECT_NE(nullptr, dynamic_cast<TAlphaFilter*>(
                         CreateDrawFilter(size, Effect(ekFlip, {false, true}).get(), nullptr).get()));
  // All flags clear: none.
  for (int32_t kind : std::initializer_list<int32_t>{ekDissolve, ekGates, ekPage, ekMosaic, ekPush, ekSlide, ekFlip, ekSwap, ekHourHand, ekCurling})
    EXPECT_EQ(nullptr, CreateDrawFilter(size, Effect(kind, std::vector<bool>(12, false)).get(), nullptr).get())
        << kind;
  EXPECT_EQ(nullptr, CreateDrawFilter(size, nullptr, nullptr).get());
  // Movers: flags 0 to 3 are directions 2, 4, 1, 3.
  auto push = CreateDrawFilter(size, Effect(ekPush, {false, false, true}).get(), nullptr);
  ASSERT_NE(nullptr, dynamic_cast<TPushFilter*>(push.get()));
  // Flag 2 is the only one set, and the third direction in the list 2, 4, 1, 3 is 1.
  EXPECT_EQ(1, dynamic_cast<TPushFilter*>(push.get())->Direction);
  EXPECT_TRUE(push->ExtendEdges);
  auto slide = CreateDrawFilter(size, Effect(ekSlide, {false, true}).get(), nullptr);
  EXPECT_EQ(nullptr, dynamic_cast<TPushFilter*>(slide.get()));
  EXPECT_EQ(4, dynamic_cast<TSlideFilter*>(slide.get())->Direction);
  // Gates flag 0 reversed horizontal lines; page flag 1 vertical lines from
  // the bottom; gates flag 2 a reversed diagonal of mode 1.
  auto g = CreateDrawFilter(size, Effect(ekGates, {true}).get(), nullptr);
  EXPECT_NE(nullptr, dynamic_cast<THLines*>(g.get()));
  EXPECT_TRUE(g->Reverse);
  auto p = CreateDrawFilter(size, Effect(ekPage, {false, true}).get(), nullptr);
  ASSERT_NE(nullptr, dynamic_cast<TVLines*>(p.get()));
  EXPECT_FLOAT_EQ(1, dynamic_cast<TVLines*>(p.get())->CY);
  auto d = CreateDrawFilter(size, Effect(ekGates, {false, false, true}).get(), nullptr);
  ASSERT_NE(nullptr, dynamic_cast<TDiagLines*>(d.get()));
  EXPECT_EQ(1, dynamic_cast<TDiagLines*>(d.get())->Mode);
  EXPECT_TRUE(d->Reverse);
}

TEST(TransitionFactory, ExternalEffectArgumentsAndTheHook) {
  TExternalEffectArgs a;
  auto hour = Effect(ekHourHand, {true, true, false, false, true});
  hour->FloatParams = {0.5f};
  ASSERT_TRUE(ExternalEffectArgs(*hour, TPoint{200, 100}, a));
  EXPECT_EQ(TExternalEffectArgs::Broom, a.Class);
  EXPECT_EQ(5 + 8, a.Direction);
  // 75 equals 0.5 times 150, the mean of the sides 200 and 100.
  EXPECT_FLOAT_EQ(75, a.Length);
  auto curl = Effect(ekCurling, {true, false, false, true, false, false, false, false, false, false, true});
  curl->IntParams = {1, 0x0000FF};
  curl->FloatParams = {0.25f, 0.5f};
  ASSERT_TRUE(ExternalEffectArgs(*curl, TPoint{200, 100}, a));
  EXPECT_EQ(14, a.Mode);
  EXPECT_EQ(4, a.Variant);
  EXPECT_TRUE(a.Pipe);
  EXPECT_EQ(50, a.RadiusPixels);
  EXPECT_EQ(0xFF0000u, a.Colour);  // Windows red to blue, green, red
  int calls = 0;
  // The hook is global and this one refers to the local counter, so it must be replaced before the
  // test returns.
  ExternalEffectHook = [&](const TExternalEffectArgs& args) -> TRefPtr<TDrawFilter> {
    ++calls;
    EXPECT_EQ(TExternalEffectArgs::Overturn, args.Class);
    return MakeRef<TSlideFilter>(args.Direction);
  };
  auto f = CreateDrawFilter(TPoint{10, 10}, Effect(ekFlip, {false, false, false, true}).get(), nullptr);
  EXPECT_EQ(1, calls);
  ASSERT_NE(nullptr, dynamic_cast<TSlideFilter*>(f.get()));
  EXPECT_EQ(3, dynamic_cast<TSlideFilter*>(f.get())->Direction);
  // A class the hook does not draw yet cross-fades.
  ExternalEffectHook = [](const TExternalEffectArgs&) { return TRefPtr<TDrawFilter>(); };
  // An empty result from the hook is not passed on as null: the factory falls back to the
  // cross-fade.
  f = CreateDrawFilter(TPoint{10, 10}, Effect(ekFlip, {false, false, false, true}).get(), nullptr);
  // Cleared so that later tests in the same process see the factory without a hook.
  ExternalEffectHook = nullptr;
  EXPECT_NE(nullptr, dynamic_cast<TAlphaFilter*>(f.get()));
}

TEST(TransitionFilters, TimeIsClampedAndAZeroDurationStaysAtTheStart) {
  auto f = MakeRef<TAlphaFilter>();
  f->Setup(TRect{0, 0, 100, 50}, 0, 1);
  // A zero duration has no inverse; storing 0 keeps the progress at 0 for any time and avoids a
  // division by zero.
  EXPECT_EQ(0, f->InvDuration);
  f->SetTime(5);
  EXPECT_EQ(0, f->Progress());
  f->Setup(TRect{0, 0, 100, 50}, 2, 1);
  // With a duration of 2, -1 is held at 0 and 3 at 2.
  f->SetTime(-1);
  EXPECT_EQ(0, f->Time);
  f->SetTime(3);
  EXPECT_EQ(2, f->Time);
  f->SetTime(1);
  // Filters draw into DrawRect, which is set apart from the Rect given to Setup. Here both are the
  // same, so nothing is scaled.
  f->DrawRect = f->Rect;
  f->Draw(nullptr);  // no controller: nothing
  TRecController ctl(f->Rect);
  f->Draw(&ctl);
  ASSERT_EQ(2u, ctl.Tile()->Alpha.size());
  // Time 1 of 2 is half way, so the two triangles covering the rectangle have opacity 255 / 2 =
  // 127.5 at their corners.
  for (const auto& t : ctl.Tile()->Alpha)
    for (const TPointInfo& v : t) EXPECT_FLOAT_EQ(127.5f, v.V);
  // Reversed shapes at zero duration stay at full size.
  auto sq = MakeRef<TSquareFilter>(0.5f, 0.5f);
  // A reversed shape shrinks as time passes, so at progress 0 it must be drawn at full size rather
  // than left out.
  sq->Reverse = true;
  sq->Setup(TRect{0, 0, 100, 50}, 0, 4);
  sq->DrawRect = sq->Rect;
  TRecController c2(sq->Rect);
  sq->Draw(&c2);
  EXPECT_FALSE(c2.Tile()->Alpha.empty());
}

TEST(TransitionFilters, ACircleCentredOutsideGrowsFromTheEdgeToCoverAll) {
  const TRect r{0, 0, 200, 100};
  auto f = MakeRef<TCircleFilter>(1.5f, 0.5f, false);
  f->Setup(r, 1, 10);
  f->DrawRect = r;
  EXPECT_EQ(256, f->Segments);
  // The centre is at x = 1.5 * 200 = 300, 100 pixels beyond the right edge. Growing from that
  // radius makes the shape appear at once instead of spending time outside the picture.
  EXPECT_FLOAT_EQ(100, f->MinRadius);
  {
    TRecController ctl(r);
    f->SetTime(0);
    f->Draw(&ctl);
    EXPECT_TRUE(ctl.Tile()->Alpha.empty());
  }
  TRecController ctl(r);
  f->SetTime(1);
  f->Draw(&ctl);
  const auto& tris = ctl.Tile()->Alpha;
  for (float y = 2; y < 100; y += 7)
    for (float x = 2; x < 200; x += 7) {
      // A sample counts as covered only by a triangle whose three corners are fully opaque, so the
      // soft rim cannot hide a gap at the end of the transition.
      bool solid = false;
      for (const auto& t : tris)
        if (t[0].V == 255 && t[1].V == 255 && t[2].V == 255 && Inside(t, x, y)) solid = true;
      ASSERT_TRUE(solid) << x << "," << y;
    }
}

// A shape that records its rings.
struct TRingRecorder : TCommonFilter {
  TRingRecorder() : TCommonFilter(0.5f, 0.5f) {}
  struct Ring {
    float Ri, Ro, Ai, Ao;
    int32_t Band;
  };
  std::vector<Ring> Rings;
  // Fixes the radius in place of one worked out from a rectangle. The test below calls DrawBands
  // without Setup and therefore sets MaxRadius by hand as well.
  void Prepare() override { MaxRadius = 100; }
  void DrawRing(float ri, float ro, float ai, float ao, int32_t band) override { Rings.push_back({ri, ro, ai, ao, band}); }
};

TEST(TransitionFilters, SoftEdgesEaseFromSolidToNothing) {
  TRingRecorder f;
  f.MaxRadius = 100;
  // The disc is solid up to radius 20 and fades from 255 to 0 between 20 and 48.
  f.DrawBands(20, 48);
  ASSERT_GE(f.Rings.size(), 2u);
  EXPECT_EQ(-1, f.Rings[0].Band);  // the solid inside
  EXPECT_FLOAT_EQ(20, f.Rings[0].Ro);
  EXPECT_FLOAT_EQ(255, f.Rings[1].Ai);
  EXPECT_NEAR(48, f.Rings.back().Ro, 1e-3);
  EXPECT_FLOAT_EQ(0, f.Rings.back().Ao);
  // Each ring must start exactly where the one before it ends, or the soft edge would show a gap
  // or a doubled line.
  for (size_t i = 2; i < f.Rings.size(); ++i) EXPECT_FLOAT_EQ(f.Rings[i - 1].Ro, f.Rings[i].Ri);
  // A soft edge wider than the radius: no solid part, the first band starts
  // at 0 with the eased alpha there.
  TRingRecorder g;
  g.MaxRadius = 100;
  // Radius 0 lies half way between -10 and 10, so half of the fade is already over at the centre:
  // the eased value of 127.5 is taken from 255.
  g.DrawBands(-10, 10);
  ASSERT_FALSE(g.Rings.empty());
  EXPECT_EQ(0, g.Rings[0].Band);
  EXPECT_FLOAT_EQ(0, g.Rings[0].Ri);
  EXPECT_NEAR(255 - EaseByte(127.5f), g.Rings[0].Ai, 1e-3);
  TRingRecorder none;
  none.MaxRadius = 100;
  // The whole fade ends at radius 0, so there is nothing to draw.
  none.DrawBands(-5, 0);
  EXPECT_TRUE(none.Rings.empty());
  EXPECT_FLOAT_EQ(0, BandAlpha[0]);
  EXPECT_FLOAT_EQ(255, BandAlpha[14]);
}

// Setup alone fills the cells with their start values, so no controller or drawing is needed to
// compare two mosaics.
std::vector<std::vector<int32_t>> MosaicCells(int32_t seed) {
  auto f = MakeRef<TRandomFilter>(16, 12, seed);
  f->Spread = 1000;
  f->Setup(TRect{0, 0, 160, 120}, 1, 0);
  return f->Cells;
}

TEST(TransitionFilters, MosaicsOfOneSeedGiveOneOrderOnAnyThread) {
  const auto seven = MosaicCells(7), nine = MosaicCells(9);
  EXPECT_NE(seven, nine);
  // Counted atomically because both threads may add to it. It is read after both have been joined.
  std::atomic<int> wrong{0};
  // Two seeds are worked through at the same time, 300 mosaics each. If the filters shared one
  // generator state, the threads would disturb each other's sequences and some mosaic would
  // differ.
  auto run = [&](int32_t seed, const std::vector<std::vector<int32_t>>& want) {
    for (int i = 0; i < 300; ++i)
      if (MosaicCells(seed) != want) ++wrong;
  };
  std::thread a(run, 7, seven), b(run, 9, nine);
  a.join();
  b.join();
  EXPECT_EQ(0, wrong.load());
  // The cells are the global generator's values from the filter's seed.
  SetRandomSeed(7);
  const float first = RandomFloat();
  // Seeding the global generator with 7 and taking its first value must give the first cell,
  // scaled to 100000 and cut to a whole number. No other random call may come between the seeding
  // and this one.
  EXPECT_EQ(TruncToInt(first * 100000.0), seven[0][0]);
  // Spread 1000 spreads the starts over 100000; spread 0 starts all at 0.
  int32_t most = 0;
  for (const auto& col : seven)
    for (int32_t v : col) {
      EXPECT_LT(v, 100000);
      most = std::max(most, v);
    }
  // Only an upper limit would also be met by cells that are all 0. Among 16 * 12 = 192 starts at
  // least one must lie in the upper half.
  EXPECT_GT(most, 50000);
  auto flat = MakeRef<TRandomFilter>(3, 2, 5);
  flat->Setup(TRect{0, 0, 30, 20}, 1, 0);
  for (const auto& col : flat->Cells)
    for (int32_t v : col) EXPECT_EQ(0, v);
  flat->DrawRect = flat->Rect;
  TRecController ctl(flat->Rect);
  // At the full duration all 3 * 2 cells are showing.
  flat->SetTime(1);
  flat->Draw(&ctl);
  EXPECT_EQ(12u, ctl.Tile()->Alpha.size());  // six quads, two triangles each
  // Oversized grids from a project are bounded.
  auto huge = MakeRef<TRandomFilter>(1 << 30, 1 << 30, 1);
  // Without the limit, Setup would try to allocate 2^30 columns.
  huge->Setup(TRect{0, 0, 10, 10}, 1, 0);
  EXPECT_EQ(static_cast<size_t>(MaxMosaicCells), huge->Cells.size());
}

TEST(TransitionFilters, MoversSlideInAndReverseTwiceRestores) {
  const TRect r{0, 0, 100, 50};
  auto f = MakeRef<TSlideFilter>(1);
  f->Setup(r, 4, 0);
  f->SetTime(1);
  TRecController ctl(r);
  f->Draw(&ctl);
  ASSERT_EQ(2u, ctl.Tile()->TexPos.size());
  EXPECT_TRUE(ctl.Tile()->Textured);
  // Time 1 of 4 is a quarter of the way, so three quarters of the width of 100 are still outside:
  // the left edge is at -75. The image coordinates do not move, as the next lines check.
  EXPECT_FLOAT_EQ(-75, ctl.Tile()->TexPos[0][0].X);  // a quarter in from the left
  EXPECT_FLOAT_EQ(0, ctl.Tile()->Tex[0][0].X);
  EXPECT_FLOAT_EQ(255, ctl.Tile()->Tex[0][0].V);
  ReverseSlideFilter(f.get());
  EXPECT_EQ(2, f->Direction);
  // Reversing swaps directions 1 and 2 and mirrors the time within the duration, 4 - 1 = 3.
  // Applied twice it gives back both values, which allows a filter to be turned round for one draw
  // and then restored.
  EXPECT_FLOAT_EQ(3, f->Time);
  ReverseSlideFilter(f.get());
  EXPECT_EQ(1, f->Direction);
  EXPECT_FLOAT_EQ(1, f->Time);
  auto p = MakeRef<TPushFilter>(4);
  ReverseSlideFilter(p.get());
  EXPECT_EQ(3, p->Direction);
  auto odd = MakeRef<TSlideFilter>(7);
  ReverseSlideFilter(odd.get());
  // A direction outside 1 to 4 has no opposite and is left alone.
  EXPECT_EQ(7, odd->Direction);
}

TEST(TransitionFilters, ShapesMapOntoTheDrawRectangle) {
  auto f = MakeRef<THLines>(0.5f, 0.5f);
  f->Setup(TRect{0, 0, 100, 50}, 1, 0);
  f->DrawRect = TRect{10, 10, 210, 110};  // twice the size, moved
  f->SetTime(1);
  TRecController ctl(f->DrawRect);
  f->Draw(&ctl);
  // Start values far beyond the rectangle, so that the first vertex replaces them. If nothing were
  // drawn they would remain and fail the checks.
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
  for (const auto& t : ctl.Tile()->Alpha)
    for (const TPointInfo& v : t) {
      minX = std::min(minX, v.X), maxX = std::max(maxX, v.X);
      minY = std::min(minY, v.Y), maxY = std::max(maxY, v.Y);
    }
  EXPECT_FLOAT_EQ(10, minX);
  // The draw rectangle is 200 x 100, twice the set-up size, so x = 100 maps to 10 + 2 * 100 = 210
  // and y = 50 to 10 + 2 * 50 = 110.
  EXPECT_FLOAT_EQ(210, maxX);
  EXPECT_FLOAT_EQ(10, minY);
  EXPECT_FLOAT_EQ(110, maxY);
}

class Effecter : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDX11Wrapper();
    Device = Get3DEngine()->CreateOffscreenDevice(320, 240);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.get());
    ASSERT_TRUE(Screen->IsReady());
    Screen->BeginDraw();
    Pool = MakeRef<TRenderTargetManager>(true, false, false);
    Pool->SetSize(320, 240);
    Fx = MakeRef<TCustomD3DEffecter>(Screen.get(), Pool.get());
  }
  void TearDown() override {
    // The effecter is built on the screen and the pool, so it goes first, then the pool, and the
    // screen only after its drawing has ended.
    Fx.reset();
    Pool.reset();
    if (Screen->DrawNesting > 0) Screen->EndDraw(false);
    Screen.reset();
    Device.reset();
  }
  TRefPtr<TRendererDevice> Device;
  TRefPtr<T3DScreen> Screen;
  TRefPtr<TRenderTargetManager> Pool;
  TRefPtr<TCustomD3DEffecter> Fx;
};

TEST_F(Effecter, MaskVerticesOnTheLeftAndTopEdgesMoveTwoPixelsOut) {
  Fx->SetRect(TRect{10, 20, 110, 70});
  TEffTile* tile = Fx->Controller->GetTile(0, 0);
  ASSERT_NE(nullptr, tile);
  EXPECT_EQ((TRect{10, 20, 110, 70}), tile->Rect);
  tile->BeginDraw(false, false);
  // Expected results: the left edge 10 becomes 8 and the top edge 20 becomes 18, while 110 and 70
  // stay. The opacity 128.7 rounds to 129, which is 0x81 in the alpha byte over white.
  const TPointInfo v[3] = {{10, 20, 255}, {110, 20, 128.7f}, {110, 70, 0}};
  tile->DrawTriangle(v);
  const auto& out = Fx->PlainBuffer->Vertices;
  ASSERT_EQ(1, Fx->PlainBuffer->Count);  // triangles
  EXPECT_FLOAT_EQ(8, out[0].X);
  EXPECT_FLOAT_EQ(18, out[0].Y);
  EXPECT_FLOAT_EQ(110, out[1].X);  // right edge stays
  EXPECT_FLOAT_EQ(18, out[1].Y);
  EXPECT_FLOAT_EQ(70, out[2].Y);   // bottom edge stays
  EXPECT_EQ(0xFFFFFFFFu, out[0].Color);
  EXPECT_EQ(0x81FFFFFFu, out[1].Color);  // the opacity rounded
  EXPECT_EQ(0x00FFFFFFu, out[2].Color);
  tile->EndDraw();
}

TEST_F(Effecter, TargetsComeFromTheirPoolsAndClipsThatMissGiveTheEmptyRectangle) {
  Fx->SetRect(TRect{0, 0, 100, 60});
  Fx->AcquireTargets(false);
  ASSERT_NE(nullptr, Fx->FirstTarget.get());
  EXPECT_EQ(Fx->LocalPool.get(), Fx->FirstTarget->Pool);
  // The local pool rounds 100 x 60 up to powers of two, giving a target of 128 x 64.
  EXPECT_EQ(128, Fx->FirstTarget->Width);
  Fx->SetClipRect(TRect{200, 200, 300, 240});
  TRect got{};
  // The clip lies wholly outside the 100 x 60 rectangle. The callback receives the empty
  // rectangle, and no edges are copied.
  Fx->RenderToFirstTarget([&](const TRect& c) { got = c; }, true);
  EXPECT_EQ(EmptyClipRect, got);
  EXPECT_EQ(0, Fx->LastCopyBlocks);
  Fx->SetClipRect(TRect{0, 0, 50, 40});
  Fx->RenderToFirstTarget([&](const TRect& c) { got = c; }, true);
  EXPECT_EQ((TRect{0, 0, 50, 40}), got);
  // The drawn region of 50 x 40 ends inside the 128 x 64 target, so its last column and last row
  // are both repeated outwards.
  EXPECT_EQ(2, Fx->LastCopyBlocks);  // one column, one row
  // A region ending at the target's edges asks for no extension there.
  ASSERT_EQ(64, Fx->FirstTarget->Height);
  Fx->ExtendTargetEdges(Fx->FirstTarget.get(), TRect{0, 0, 128, 64});
  EXPECT_EQ(0, Fx->LastCopyBlocks);
  // The region fills the full width of 128 but stops at row 50 of 64, which leaves only the bottom
  // row to repeat.
  Fx->ExtendTargetEdges(Fx->FirstTarget.get(), TRect{0, 0, 128, 50});
  EXPECT_EQ(1, Fx->LastCopyBlocks);
  Fx->ReleaseTargets();
  EXPECT_EQ(1u, Fx->LocalPool->FreeList.size());
  // With true the targets come from the pool handed to the constructor, and the second one is
  // taken too; releasing them puts both on that pool's free list.
  Fx->AcquireTargets(true);
  EXPECT_EQ(Pool.get(), Fx->FirstTarget->Pool);
  EXPECT_EQ(Pool.get(), Fx->SecondTarget->Pool);
  Fx->ReleaseTargets();
  EXPECT_EQ(2u, Pool->FreeList.size());
}

TEST_F(Effecter, TransitionFiltersAreSetUpWithTheSmoothingInPixels) {
  auto e = Effect(ekShapes, {false, false, true}, {50, 50});
  auto f = CreateTransitionFilter(TRect{0, 0, 200, 100}, e.get(), 2.0, 0.05, nullptr);
  ASSERT_NE(nullptr, f.get());
  // The smoothing is given as a fraction: 0.05 of the width 200 is 10 pixels.
  EXPECT_FLOAT_EQ(10, f->SmoothWidth);
  EXPECT_FLOAT_EQ(2, f->Duration);
  EXPECT_EQ(nullptr, CreateTransitionFilter(TRect{0, 0, 200, 100}, nullptr, 2.0, 0.05, nullptr).get());
  // A filter draws through the effecter's controller onto the screen.
  Fx->SetRect(TRect{0, 0, 200, 100});
  Fx->SetClipRect(TRect{0, 0, 200, 100});
  f->DrawRect = f->Rect;
  // At the full duration the circle covers the rectangle, so there is certainly something to draw.
  f->SetTime(2);
  // The counter may already hold earlier draws, so only its growth is checked.
  const int32_t before = Fx->PlainBuffer->DrawCount;
  f->Draw(Fx->Controller.get());
  EXPECT_GT(Fx->PlainBuffer->DrawCount, before);
}

}  // namespace
