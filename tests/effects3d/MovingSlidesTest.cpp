// The roll, overturn and two-slides filters on a recording controller: what
// each cell is handed, in which order, with which points.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "effects3d/tqDrawFilter2.h"
#include "filters/tqKivEffects.h"

namespace {

constexpr double Pi = 3.141592653589793;

struct TDrawn {
  int32_t Column, Row;
  bool Image;  // through DrawImageTriangle3D, else DrawColorTriangle3D
  std::array<TPointInfo, 3> Source;
  std::array<T3DPointInfo, 3> Dest;
  std::array<uint32_t, 3> Colors;
};

struct TBegun {
  int32_t Column, Row;
  bool First, Second;
};

struct TLog3D {
  std::vector<TDrawn> Drawn;
  std::vector<TBegun> Begun;
  std::vector<std::array<TPointInfo, 3>> Flat;  // DrawColorTriangle (the black fill)
};

struct T3DTile : TEffTile {
  T3DTile(TEffController* owner, const TRect& rect, int32_t c, int32_t r, TLog3D* log)
      : TEffTile(owner, rect, c, r), Log(log) {}
  TLog3D* Log;
  void BeginDraw(bool first, bool second) override { Log->Begun.push_back({Column, Row, first, second}); }
  void DrawTriangle(const TPointInfo*) override {}
  void DrawColorTriangle(const TPointInfo* p, const uint32_t*) override { Log->Flat.push_back({p[0], p[1], p[2]}); }
  void DrawImageTriangle(const TPointInfo*, const TPointInfo*) override {}
  void DrawColorTriangle3D(const T3DPointInfo* p, const uint32_t* c) override {
    Log->Drawn.push_back({Column, Row, false, {}, {p[0], p[1], p[2]}, {c[0], c[1], c[2]}});
  }
  void DrawImageTriangle3D(const TPointInfo* s, const T3DPointInfo* d) override {
    Log->Drawn.push_back({Column, Row, true, {s[0], s[1], s[2]}, {d[0], d[1], d[2]}, {}});
  }
  void EndDraw() override {}
};

struct TGridController : TEffController {
  TLog3D Log;
  TRect Area;
  TGridController(const std::vector<float>& xs, const std::vector<float>& ys, const TRect& area) : Area(area) {
    SetGrid(xs, ys);
  }
  TRefPtr<TEffTile> CreateTile(const TRect& rect, int32_t c, int32_t r) override {
    return MakeRef<T3DTile>(this, rect, c, r, &Log);
  }
  void GetRect(TRect& rect) override { rect = Area; }
};

// A 200 x 100 area in four 50-pixel columns and two rows.
TRefPtr<TGridController> Grid() {
  return MakeRef<TGridController>(std::vector<float>{0, 50, 100, 150, 200}, std::vector<float>{0, 50, 100},
                                  TRect{0, 0, 200, 100});
}

template <class F>
void At(F& f, double progress, const TRect& r = TRect{0, 0, 200, 100}) {
  f.Setup(r, 1000, 0);
  f.DrawRect = r;
  f.SetTime(static_cast<float>(progress * 1000));
}

TRefPtr<TRollEffect2> Roll(int32_t kind, int32_t direction, int32_t radius = 20) {
  auto f = MakeRef<TRollEffect2>(kind, direction);
  f->Radius = radius;
  return f;
}

}  // namespace

TEST(RollEffect, ModesStepsAndShadedColour) {
  const int32_t axis[8] = {1, 4, 2, 3, 2, 3, 1, 4}, diagonal[8] = {5, 7, 8, 6, 8, 6, 5, 7};
  for (int32_t d = 1; d <= 8; ++d) {
    EXPECT_EQ(TRollEffect2::RollerMode(14, d), axis[d - 1]);
    EXPECT_EQ(TRollEffect2::RollerMode(15, d), diagonal[d - 1]);
    EXPECT_EQ(MakeRef<TRollEffect2>(14, d)->Reverse, d > 4);
  }
  EXPECT_EQ(TRollEffect2::RollerMode(13, 1), 0);
  EXPECT_EQ(TRollEffect2::RollerMode(14, 0), 0);
  EXPECT_EQ(TRollEffect2::RollerMode(14, 9), 0);
  const std::pair<int32_t, int32_t> steps[] = {{2, 3}, {35, 3}, {40, 4}, {95, 9}, {99, 9}, {100, 8}, {500, 8}};
  for (const auto& [radius, step] : steps) EXPECT_EQ(TRollEffect2::StepForRadius(radius), step) << radius;
  // Blue 200, green 100, red 0 at shade 128: half of each, opaque.
  EXPECT_EQ(TRollEffect2::ShadedColor(0x000064C8u, 128), 0xFF003264u);
  EXPECT_EQ(TRollEffect2::ShadedColor(0x00FFFFFFu, 255.4f), 0xFFFEFEFEu);
  EXPECT_EQ(TRollEffect2::ShadedColor(0x00FFFFFFu, 0), 0xFF000000u);
}

TEST(RollEffect, StartsRolledAtTheStartSideAndEndsFlat) {
  auto start = Roll(14, 1);
  At(*start, 0);
  auto c0 = Grid();
  start->Draw(c0.get());
  ASSERT_TRUE(start->Roller);
  EXPECT_FLOAT_EQ(start->RangeStart, -20);
  EXPECT_FLOAT_EQ(start->RangeEnd, 200);
  ASSERT_FALSE(c0->Log.Drawn.empty());
  // The whole page is on the roll at the left side: nothing mapped to the
  // right of it.
  for (const TDrawn& d : c0->Log.Drawn)
    for (const T3DPointInfo& p : d.Dest) ASSERT_LE(p.X, 0.01f);
  EXPECT_EQ(start->Controller, nullptr);  // held during the frame only

  auto end = Roll(14, 1);
  At(*end, 1);
  auto c1 = Grid();
  end->Draw(c1.get());
  double area = 0;
  for (const TDrawn& d : c1->Log.Drawn) {
    ASSERT_TRUE(d.Image);
    for (int i = 0; i < 3; ++i) {
      ASSERT_FLOAT_EQ(d.Dest[i].X, d.Source[i].X);
      ASSERT_FLOAT_EQ(d.Dest[i].Y, d.Source[i].Y);
      ASSERT_EQ(d.Dest[i].Z, 0);
      ASSERT_FLOAT_EQ(d.Source[i].V, 255);
    }
    area += std::fabs((d.Source[1].X - d.Source[0].X) * (d.Source[2].Y - d.Source[0].Y) -
                      (d.Source[2].X - d.Source[0].X) * (d.Source[1].Y - d.Source[0].Y)) / 2;
  }
  EXPECT_NEAR(area, 200 * 100, 1);  // the page covered once
}

TEST(RollEffect, ReverseDirectionsPlayTheRangeBackwards) {
  // Direction 5 of kind 14 is roller mode 2 backwards: flat at the start,
  // rolled up at the right side at the end.
  auto f = Roll(14, 5);
  At(*f, 0);
  auto c = Grid();
  f->Draw(c.get());
  EXPECT_EQ(f->Roller->DirX, -1);
  EXPECT_FLOAT_EQ(f->RangeStart, 0);
  EXPECT_FLOAT_EQ(f->RangeEnd, 220);
  for (const TDrawn& d : c->Log.Drawn)
    for (int i = 0; i < 3; ++i) ASSERT_FLOAT_EQ(d.Dest[i].X, d.Source[i].X);
  f->SetTime(500);
  f->Draw(c.get());
  EXPECT_FLOAT_EQ(f->Roller->Position, 110);  // the roll has moved rightwards
  f->SetTime(1000);
  c->Log = TLog3D{};
  f->Draw(c.get());
  for (const TDrawn& d : c->Log.Drawn)
    for (const T3DPointInfo& p : d.Dest) ASSERT_GE(p.X, 199.99f);
}

TEST(RollEffect, TurnedOverPartIsDrawnLastAndShadedWhenAsked) {
  auto f = Roll(14, 1);
  f->ShadeBack = true;
  f->BackColor = 0x000064C8u;
  At(*f, 0.5);
  auto c = Grid();
  f->Draw(c.get());
  // Face cells first, with the image; then back cells in the shade colour.
  bool inBack = false;
  int backTriangles = 0;
  for (const TDrawn& d : c->Log.Drawn) {
    if (!d.Image) inBack = true;
    ASSERT_EQ(d.Image, !inBack) << "an image piece after a shaded one";
    if (!d.Image) {
      ++backTriangles;
      for (int i = 0; i < 3; ++i) {
        const uint32_t want = TRollEffect2::ShadedColor(0x000064C8u, d.Dest[i].W);
        EXPECT_EQ(d.Colors[i], want);
      }
    }
  }
  EXPECT_GT(backTriangles, 0);
  int plainBegins = 0;
  for (const TBegun& b : c->Log.Begun) plainBegins += !b.First && !b.Second;
  EXPECT_EQ(plainBegins, 8);  // every back cell begins without the image
  // Without ShadeBack the back is the image too.
  auto g = Roll(14, 1);
  At(*g, 0.5);
  auto c2 = Grid();
  g->Draw(c2.get());
  for (const TDrawn& d : c2->Log.Drawn) EXPECT_TRUE(d.Image);
}

TEST(RollEffect, EveryFrameDrawsOnlyItsOwnStrips) {
  auto f = Roll(14, 2);
  At(*f, 0.4);
  auto c = Grid();
  f->Draw(c.get());
  const size_t once = c->Log.Drawn.size();
  ASSERT_GT(once, 0u);
  c->Log = TLog3D{};
  f->Draw(c.get());
  EXPECT_EQ(c->Log.Drawn.size(), once);
  // The grid and the roller are made once, on the first frame.
  TRoller3* roller = f->Roller.get();
  f->SetTime(700);
  f->Draw(c.get());
  EXPECT_EQ(f->Roller.get(), roller);
}

TEST(RollEffect, ColumnsOutsideTheAreaGetNoSeparatorColumn) {
  auto c = MakeRef<TGridController>(std::vector<float>{0, 50, 100, 150, 200}, std::vector<float>{0, 50, 100},
                                    TRect{60, 0, 140, 100});
  auto f = Roll(14, 1);
  At(*f, 0.3, TRect{60, 0, 140, 100});
  f->Draw(c.get());
  EXPECT_EQ(f->ColumnMap, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(f->RowMap, (std::vector<int32_t>{0, 1}));
  ASSERT_EQ(f->FacePieces->ColumnCount, 2);
  for (const TDrawn& d : c->Log.Drawn) {
    EXPECT_TRUE(d.Column == 1 || d.Column == 2);
    for (const TPointInfo& p : d.Source) {
      EXPECT_GE(p.X, 60 - 1e-3);
      EXPECT_LE(p.X, 140 + 1e-3);
    }
  }
}

TEST(RollEffect, DiagonalAndSpiralRollsCoverThePageAtTheEnd) {
  for (const bool spiral : {false, true})
    for (int32_t d = 1; d <= 4; ++d) {
      SCOPED_TRACE(::testing::Message() << "direction " << d << (spiral ? " spiral" : ""));
      auto f = Roll(15, d);
      f->Spiral = spiral;
      f->Depth = 1;
      At(*f, 1);
      auto c = Grid();
      f->Draw(c.get());
      double area = 0;
      for (const TDrawn& t : c->Log.Drawn) {
        for (int i = 0; i < 3; ++i) ASSERT_NEAR(t.Dest[i].X, t.Source[i].X, 1e-3);
        area += std::fabs((t.Source[1].X - t.Source[0].X) * (t.Source[2].Y - t.Source[0].Y) -
                          (t.Source[2].X - t.Source[0].X) * (t.Source[1].Y - t.Source[0].Y)) / 2;
      }
      EXPECT_NEAR(area, 200 * 100, 2);
    }
}

namespace {

std::vector<TDrawn> Images(const TLog3D& log) {
  std::vector<TDrawn> r;
  for (const TDrawn& d : log.Drawn)
    if (d.Image) r.push_back(d);
  return r;
}

}  // namespace

TEST(OverturnEffect, FaceOnAtTheStartEdgeOnHalfWay) {
  auto f = MakeRef<TOverturnEffect>(1, 0.5f, false, false);
  At(*f, 0);
  auto c = Grid();
  f->Draw(c.get());
  EXPECT_EQ(c->Log.Flat.size(), 16u);  // the black fill: two triangles per cell
  const auto drawn = Images(c->Log);
  ASSERT_EQ(drawn.size(), 16u);
  for (const TDrawn& d : drawn)
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(d.Dest[i].X, d.Source[i].X);
      EXPECT_FLOAT_EQ(d.Dest[i].Y, d.Source[i].Y);
      EXPECT_FLOAT_EQ(d.Dest[i].Z, 0);
      EXPECT_EQ(d.Source[i].V, 255);
    }
  T3DPointInfo q[4];
  f->TurningQuad(TRect{0, 0, 200, 100}, Pi / 2, q);
  for (const T3DPointInfo& p : q) EXPECT_NEAR(p.X, 100, 1e-4);  // no width
  EXPECT_EQ(TOverturnEffect::Shade(Pi / 2), 100);
  EXPECT_EQ(TOverturnEffect::Shade(0), 255);
  EXPECT_EQ(TOverturnEffect::Shade(Pi), 255);
  At(*f, 0.5);
  EXPECT_NEAR(f->Angle(), Pi / 2, 1e-6);
  // Past half way the other slide is seen face-on, not mirrored.
  f->TurningQuad(TRect{0, 0, 200, 100}, Pi * 0.9, q);
  EXPECT_GT(q[0].X, q[2].X);
}

TEST(OverturnEffect, SwingAndCentredTurnDifferOnlyInDepth) {
  const TRect B{0, 0, 200, 100};
  struct TCase {
    int32_t Direction;
    bool Centred;
    float Z1, Z2;  // for dz = 0.5 * sin(pi/4) * 100
  } cases[] = {
      {1, false, 0, 70.710678f},
      {2, false, 0, 70.710678f},
      {1, true, -35.355339f, 35.355339f},
      {2, true, -35.355339f, 35.355339f},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Direction + (c.Centred ? 4 : 0));
    TOverturnEffect f(c.Direction, 0.5f, c.Centred, false);
    T3DPointInfo q[4];
    f.TurningQuad(B, Pi / 4, q);
    EXPECT_NEAR(q[0].X, 100 + 70.710678f, 1e-3);
    EXPECT_NEAR(q[2].X, 100 - 70.710678f, 1e-3);
    EXPECT_NEAR(q[0].Z, c.Z1, 1e-3);
    EXPECT_NEAR(q[1].Z, c.Z1, 1e-3);
    EXPECT_NEAR(q[2].Z, c.Z2, 1e-3);
    EXPECT_NEAR(q[3].Z, c.Z2, 1e-3);
  }
  // About the horizontal line the same depths go to the top and bottom.
  TOverturnEffect h(3, 0.5f, false, false);
  T3DPointInfo q[4];
  h.TurningQuad(B, Pi / 4, q);
  EXPECT_NEAR(q[0].Y, 50 + 35.355339f, 1e-3);
  EXPECT_NEAR(q[1].Y, 50 - 35.355339f, 1e-3);
  EXPECT_NEAR(q[0].Z, 0, 1e-3);
  EXPECT_NEAR(q[1].Z, 35.355339f, 1e-3);
  EXPECT_EQ(q[2].X, 200);
}

TEST(OverturnEffect, EasedAngleAndCellsOutsideTheTarget) {
  auto f = MakeRef<TOverturnEffect>(4, 1, false, true);
  At(*f, 0.25);
  EXPECT_NEAR(f->Angle(), Pi / 8, 1e-6);
  EXPECT_FLOAT_EQ(OverturnEase(0.75f), 0.875f);
  // The target covers the first two columns: the others are only filled black.
  f->DrawRect = TRect{0, 0, 100, 100};
  auto c = Grid();
  f->Draw(c.get());
  EXPECT_EQ(c->Log.Flat.size(), 16u);
  for (const TDrawn& d : Images(c->Log)) EXPECT_LT(d.Column, 2);
  EXPECT_EQ(Images(c->Log).size(), 8u);
  EXPECT_EQ(f->Tile, nullptr);
}

TEST(TwoSlidesEffect, AtTheStartOneSlideIsFlatAndTheOtherFarAndTilted) {
  auto f = MakeRef<TTwoSlidesEffect>(1, 0.5f, 0.3f, 30);
  EXPECT_NEAR(f->Tilt, Pi / 6, 1e-6);
  At(*f, 0);
  auto first = Grid();
  f->Draw(first.get());  // odd call: black fill, the slide behind at t = 1
  EXPECT_EQ(first->Log.Flat.size(), 16u);
  auto second = Grid();
  f->Draw(second.get());  // even call: the slide in front at t = 0
  EXPECT_TRUE(second->Log.Flat.empty());
  EXPECT_EQ(f->CallCount, 2);
  // The front slide: the cell's two triangles unmoved and flat, then its
  // reflection.
  const auto front = Images(second->Log);
  ASSERT_EQ(front.size(), 32u);
  for (size_t i = 0; i < front.size(); i += 4)
    for (size_t k = i; k < i + 2; ++k)
      for (int v = 0; v < 3; ++v) {
        EXPECT_FLOAT_EQ(front[k].Dest[v].X, front[k].Source[v].X);
        EXPECT_FLOAT_EQ(front[k].Dest[v].Y, front[k].Source[v].Y);
        EXPECT_FLOAT_EQ(front[k].Dest[v].Z, 0);
      }
  // The slide behind: |H| * Depth = 50 deep, no shift (sin pi), tilted
  // about its left edge (the move is to the left: V is negative).
  const auto back = Images(first->Log);
  ASSERT_EQ(back.size(), 32u);
  for (size_t i = 0; i < back.size(); i += 4)
    for (int v = 0; v < 3; ++v) {
      const TPointInfo& s = back[i].Source[v];
      EXPECT_NEAR(back[i].Dest[v].X, s.X, 1e-3);
      EXPECT_NEAR(back[i].Dest[v].Z, 50 + s.X * std::sin(Pi / 6), 1e-3);
    }
  // The reflection lies below the target, fading: rows above a third of
  // the height are raised to it.
  for (size_t i = 2; i < front.size(); i += 4)
    for (int v = 0; v < 3; ++v) {
      EXPECT_GE(front[i].Dest[v].Y, 100 - 1e-3);
      EXPECT_GE(front[i].Source[v].Y, 33 - 1e-3);
      EXPECT_NEAR(front[i].Source[v].V, front[i].Source[v].Y * 192 / 100 - 64, 1e-3);
    }
}

TEST(TwoSlidesEffect, UpAndDownMovesHaveNoReflection) {
  auto f = MakeRef<TTwoSlidesEffect>(3, 0.5f, 0.3f, 0);
  At(*f, 0.25);
  auto c = Grid();
  f->Draw(c.get());
  const auto drawn = Images(c->Log);
  EXPECT_EQ(drawn.size(), 16u);  // two triangles per cell
  // t = 1 - Ease(0.25) = 0.875 with V pointing up: shifted up by
  // H * Shift * sin(pi t).
  const double t = 1 - OverturnEase(0.25f);
  for (const TDrawn& d : drawn)
    for (int v = 0; v < 3; ++v)
      EXPECT_NEAR(d.Dest[v].Y, d.Source[v].Y - 100 * 0.3 * std::sin(Pi * t), 1e-3);
}

TEST(ExternalEffects, EveryClassIsDrawnHere) {
  TExternalEffectArgs args;
  args.Class = TExternalEffectArgs::Roll;
  args.Mode = 15;
  args.Variant = 6;
  args.Pipe = true;
  args.RadiusPixels = 35;
  args.UseColour = true;
  args.Colour = 0x123456;
  args.UseVolume = true;
  args.Volume = 0.7f;
  const TRefPtr<TDrawFilter> rollFilter = CreateTransitionEffect(args);
  auto roll = dynamic_cast<TRollEffect2*>(rollFilter.get());
  ASSERT_NE(roll, nullptr);
  EXPECT_TRUE(roll->Reverse);
  EXPECT_TRUE(roll->FullTurn);
  EXPECT_EQ(roll->Radius, 35);
  EXPECT_TRUE(roll->ShadeBack);
  EXPECT_EQ(roll->BackColor, 0x123456u);
  EXPECT_TRUE(roll->Spiral);
  EXPECT_FLOAT_EQ(roll->Depth, 0.7f);
  args.Mode = 3;
  EXPECT_EQ(CreateTransitionEffect(args).get(), nullptr);

  args = TExternalEffectArgs{};
  args.Class = TExternalEffectArgs::Overturn;
  args.Direction = 2;
  args.Volume = 0.4f;
  args.SpinCentre = true;
  args.NonLinearSpeed = true;
  const TRefPtr<TDrawFilter> overFilter = CreateTransitionEffect(args);
  auto over = dynamic_cast<TOverturnEffect*>(overFilter.get());
  ASSERT_NE(over, nullptr);
  EXPECT_EQ(over->Direction, 6);
  EXPECT_TRUE(over->Eased);
  EXPECT_FLOAT_EQ(over->Depth, 0.4f);
  EXPECT_EQ(over->GetDrawOrder(), TDrawFilterOrder::Overturn);

  args = TExternalEffectArgs{};
  args.Class = TExternalEffectArgs::TwoSlides;
  args.Direction = 4;
  args.Depth = 0.5f;
  args.Distance = 0.25f;
  args.Angle = 90;
  const TRefPtr<TDrawFilter> twoFilter = CreateTransitionEffect(args);
  auto two = dynamic_cast<TTwoSlidesEffect*>(twoFilter.get());
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->Direction, 4);
  EXPECT_FLOAT_EQ(two->Shift, 0.25f);
  EXPECT_NEAR(two->Tilt, Pi / 2, 1e-6);
  EXPECT_EQ(two->GetDrawOrder(), TDrawFilterOrder::TwoSlides);
  // All three draw the slide images moved: the drawer extends their edges.
  EXPECT_TRUE(roll->ExtendEdges && over->ExtendEdges && two->ExtendEdges);
}
