/*
 * Checks where objects land, from the fit factor and frame to hit tests, hiding and the pixels
 * drawn. Several tests load an INI object just for its properties, then create a plain object on
 * them under the root and set its size before running a frame, because the placement is worked out
 * from that size. The picture tests instead load an image object and compare pixels drawn off
 * screen.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ObjectTestUtil.h"
#include "imaging/SysBitmap.h"

using namespace objtest;

namespace {

// A plain object whose size the test sets; drawn as nothing.
class TPlain : public TKivObject {
 public:
  using TKivObject::TKivObject;
};

struct PlacementCase {
  const char* Name;
  TFloatPoint Parent, Size;
  uint8_t Fit;
  double F;
};

uint32_t Quadrants(int32_t x, int32_t y) {
  // Left half red, right half blue; a mirrored drawing swaps them.
  (void)y;
  return x < 100 ? 0xFFFF0000u : 0xFF0000FFu;
}

// The show of one 200 x 100 picture on a 400 x 200 slide.
struct PictureShow {
  TShow Show{400, 200};
  explicit PictureShow(const std::string& items, const std::string& keys) {
    // Comes before Load, which needs the Image kind to build the picture object.
    RegisterSlideObjectKinds();
    Show.Accessor->Pictures[u"p.png"] = PatternPicture(200, 100, Quadrants, u"p.png");
    // Fitting the 200 x 100 picture to the slide gives a factor of 2 and the scale of 50 percent
    // halves it, so it is drawn pixel for pixel over (100, 50)-(300, 150). Nearest filtering
    // without antialiasing keeps the colours exact up to the edges.
    Show.Load(Slide(Object("P:Image", "ImageName=p.png\nFitMode=PlaceInto\nAntialiased=0\nFiltering=Nearest\n" + items,
                           "Time=0\nScaleX=50\nScaleY=50\nPosition=0,0\nCenterPos=0,0\n" + keys)));
  }
};

}  // namespace

TEST(Placement, FitFactorTable) {
  const PlacementCase cases[] = {
      {"same size place", {400, 200}, {400, 200}, fmPlaceInto, 1},
      {"half width place", {400, 200}, {200, 200}, fmPlaceInto, 1},
      {"half width cover", {400, 200}, {200, 200}, fmCover, 2},
      {"half width none acts as cover", {400, 200}, {200, 200}, fmNone, 2},
      {"zero width place", {400, 200}, {0, 100}, fmPlaceInto, 0},
      {"zero width cover", {400, 200}, {0, 100}, fmCover, 0},
      {"zero height none", {400, 200}, {100, 0}, fmNone, 0},
      {"zero parent cover", {0, 200}, {100, 100}, fmCover, 0},
  };
  // For 200 x 200 in 400 x 200 the ratios are 2 and 1: placing takes the smaller, covering the
  // larger. A zero side in either size gives 0; in the last case the ratios are 0 and 2, and
  // covering must still not return 2.
  for (const auto& c : cases) {
    const double f = TKivObject::FitFactor(c.Fit, c.Parent, c.Size);
    EXPECT_DOUBLE_EQ(c.F, f) << c.Name;
    EXPECT_TRUE(std::isfinite(f)) << c.Name;
  }
}

TEST(Placement, PivotScaleAndFrameTable) {
  struct Case {
    const char* Name;
    const char* Keys;
    float Width;
    T3DPoint Pivot;
    TFloatPoint Origin;
    bool Valid;
    double ScaleX;
  };
  // Owner 400 x 200 with its pivot at (200, 100).
  const Case cases[] = {
      {"owner size gives scale 1", "Position=0,0\n", 400, {200, 100, 0}, {-200, -100}, true, 1},
      {"pos x 100 percent moves by half the width", "Position=100,0\n", 400, {400, 100, 0}, {-200, -100}, true, 1},
      {"center x 100 puts the pivot on the right edge", "CenterPos=100,0\n", 400, {200, 100, 0}, {-400, -100}, true,
       1},
      {"angle x 90 stays valid", "AngleX=90\n", 400, {200, 100, 0}, {-200, -100}, true, 1},
      {"scale x 0 is degenerate", "ScaleX=0\n", 400, {200, 100, 0}, {-200, -100}, false, 0},
  };
  // Position and CenterPos are percentages of half the width, 200 here: 100 moves the pivot from
  // 200 to 400, or the origin from -200 to -400. With ScaleX 0 the pivot and origin are still
  // worked out, while FrameValid goes false.
  for (const auto& c : cases) {
    TShow show(400, 200);
    show.Load(Slide(Object("O:Thing", "", std::string("Time=0\n") + c.Keys)));
    auto obj = TKivObject::Create<TPlain>(show.Root.get(), show.Props->Children[0].get());
    // The object is as large as its owner, so the fit factor is 1 and EffScaleX is the key's scale
    // alone.
    obj->SetSize(c.Width, 200);
    show.Frame(0);
    EXPECT_NEAR(c.Pivot.X, obj->Frame.Origin.X, 1e-3) << c.Name;
    EXPECT_NEAR(c.Pivot.Y, obj->Frame.Origin.Y, 1e-3) << c.Name;
    EXPECT_NEAR(c.Origin.X, obj->Origin.X, 1e-3) << c.Name;
    EXPECT_NEAR(c.Origin.Y, obj->Origin.Y, 1e-3) << c.Name;
    EXPECT_EQ(c.Valid, obj->FrameValid) << c.Name;
    EXPECT_NEAR(c.ScaleX, obj->EffScaleX, 1e-9) << c.Name;
    obj->Owner->RemoveChild(obj.get());
  }
}

TEST(Placement, AngleX90TurnsVIntoDepth) {
  TShow show(400, 200);
  show.Load(Slide(Object("O:Thing", "", "Time=0\nAngleX=90\n")));
  auto obj = TKivObject::Create<TPlain>(show.Root.get(), show.Props->Children[0].get());
  obj->SetSize(400, 200);
  show.Frame(0);
  EXPECT_NEAR(0, obj->Frame.AxisV.X, 1e-6);
  EXPECT_NEAR(0, obj->Frame.AxisV.Y, 1e-6);
  // Minus Z points towards the viewer, who stands at Z = -200, so the lower edge tips forward. The
  // plane is seen edge on, yet its frame stays valid.
  EXPECT_NEAR(-1, obj->Frame.AxisV.Z, 1e-6);
  EXPECT_TRUE(obj->FrameValid);
}

TEST(Placement, HitTestIncludesTheBorder) {
  TShow show(400, 200);
  show.Load(Slide(Object("O:Thing", "", "Time=0\nScaleX=50\nScaleY=50\n")));
  auto obj = TKivObject::Create<TPlain>(show.Root.get(), show.Props->Children[0].get());
  obj->SetSize(400, 200);
  show.Frame(0);
  // The object covers (100, 50)-(300, 150) on the screen plane.
  const struct {
    float X, Y;
    bool Hit;
  } points[] = {{100, 50, true}, {300, 150, true}, {200, 100, true}, {99.5f, 100, false}, {200, 150.5f, false}};
  for (const auto& p : points) {
    float u, v;
    EXPECT_EQ(p.Hit, obj->HitTest(TFloatPoint{p.X, p.Y}, u, v)) << p.X << "," << p.Y;
  }
  float u, v;
  // u and v are in the object's own units from its pivot: (100 - 200) / 0.5 = -200 and (50 - 100)
  // / 0.5 = -100.
  obj->HitTest(TFloatPoint{100, 50}, u, v);
  EXPECT_NEAR(-200, u, 1e-2);
  EXPECT_NEAR(-100, v, 1e-2);
  TFloatPoint local;
  EXPECT_EQ(obj.get(), show.Root->FindObjectAt(250, 60, local, nullptr));
  EXPECT_EQ(nullptr, show.Root->FindObjectAt(250, 60, local, [](TKivObject*) { return false; }));
  obj->Owner->RemoveChild(obj.get());
}

TEST(Placement, MagnificationByNearestDepth) {
  TShow show(400, 200);
  show.Load(Slide(Object("O:Thing", "", "Time=0\n")));
  auto obj = TKivObject::Create<TPlain>(show.Root.get(), show.Props->Children[0].get());
  obj->SetSize(10, 10);
  // The viewer is 200 from the slide plane. The expected values fit 1 / (1 - depth / D): 2 halfway
  // to D, and the limit of 10 at D or past it, where the divisor is zero or negative.
  const double D = -200 / DepthFactor;
  const struct {
    double Depth, Magnification;
  } cases[] = {{0, 1}, {D / 2, 2}, {D, 10}, {D * 2, 10}};
  for (const auto& c : cases) {
    obj->MeasuredWidth = 10, obj->MeasuredHeight = 5;
    obj->NearestDepth = c.Depth;
    obj->FinishMeasure(false, false);
    EXPECT_NEAR(10 * c.Magnification, obj->NeededSize.X, 1e-3) << c.Depth;
    EXPECT_NEAR(5 * c.Magnification, obj->NeededSize.Y, 1e-3) << c.Depth;
  }
  obj->Owner->RemoveChild(obj.get());
}

TEST(Placement, ImageCoversItsRectangleOnTheDrawer) {
  PictureShow s("", "");
  TOffscreen off(400, 200);
  s.Show.Frame(0);
  auto* pic = s.Show.Child(0);
  ASSERT_NE(nullptr, pic);
  EXPECT_NEAR(1, pic->EffScaleX, 1e-9);  // F = 2, Scale 50
  auto out = off.Render(s.Show.Root.get());
  // Samples both sides of the edges: columns 100 to 299 and rows 50 to 149 belong to the picture,
  // while column 99, column 300, row 49 and row 150 keep the clear colour.
  EXPECT_EQ(0xFF000000u, out->Row32(49)[150]);
  EXPECT_EQ(0xFF000000u, out->Row32(100)[99]);
  EXPECT_EQ(0xFFFF0000u, out->Row32(50)[100]);
  EXPECT_EQ(0xFFFF0000u, out->Row32(100)[150]);
  EXPECT_EQ(0xFF0000FFu, out->Row32(149)[299]);
  EXPECT_EQ(0xFF000000u, out->Row32(150)[200]);
  EXPECT_EQ(0xFF000000u, out->Row32(100)[300]);
}

TEST(Placement, TurnedCardByHideMode) {
  struct Case {
    const char* Name;
    const char* HideMode;
    const char* Angle;
    uint32_t Left, Right;
  };
  const Case cases[] = {
      {"hide back, unturned: drawn", "2", "0", 0xFFFF0000u, 0xFF0000FFu},
      {"hide back, turned: not drawn", "2", "180", 0xFF000000u, 0xFF000000u},
      {"both sides, turned: mirrored", "0", "180", 0xFF0000FFu, 0xFFFF0000u},
      {"hide front, unturned: not drawn", "1", "0", 0xFF000000u, 0xFF000000u},
  };
  for (const auto& c : cases) {
    PictureShow s(std::string("HideMode=") + c.HideMode + "\n", std::string("AngleY=") + c.Angle + "\n");
    TOffscreen off(400, 200);
    s.Show.Frame(0);
    auto out = off.Render(s.Show.Root.get());
    // Columns 120 and 280 lie 80 either side of the centre at 200, so a turned card swaps the two
    // colours.
    EXPECT_EQ(c.Left, out->Row32(100)[120]) << c.Name;
    EXPECT_EQ(c.Right, out->Row32(100)[280]) << c.Name;
  }
}

TEST(Placement, MovedOnlyWhenTheGeometryChanges) {
  TShow show(400, 200);
  show.Load(Slide(Object("O:Thing", "", "Time=0\nPosition=0,0\n")));
  auto obj = TKivObject::Create<TPlain>(show.Root.get(), show.Props->Children[0].get());
  obj->SetSize(100, 100);
  show.Frame(0);
  obj->UpdateTransform(false);
  EXPECT_FALSE(obj->Moved);
  show.Props->Children[0]->SetCurrentValue(afPosX, 10);
  obj->UpdateTransform(false);
  EXPECT_TRUE(obj->Moved);
  // The commit ends the first move, so the next transform reports none.
  obj->CommitState(false);
  obj->UpdateTransform(false);
  EXPECT_FALSE(obj->Moved);
  // Opacity shifts nothing on the screen, yet a change of it also sets Moved.
  show.Props->Children[0]->SetCurrentValue(afOpacity, 50);
  obj->UpdateTransform(false);
  EXPECT_TRUE(obj->Moved);
  obj->Owner->RemoveChild(obj.get());
}

TEST(Placement, ChildInvisHidesTheSubtreeOfATurnedCard) {
  const struct {
    const char* Items;
    bool Hidden;
  } cases[] = {{"ChildInvis=1\nHideMode=2\n", true}, {"HideMode=2\n", false}, {"ChildInvis=1\n", false}};
  // Hiding takes ChildInvis, a hidden back and the turn of 180 degrees that shows this back. With
  // just one of the two items, both parent and child stay visible.
  for (const auto& c : cases) {
    TShow show(400, 200);
    show.Load(Slide(Object("O:Thing", c.Items, "Time=0\nAngleY=180\n", Object("Kid:Thing", "", "Time=0\n"))));
    auto parent = TKivObject::Create<TPlain>(show.Root.get(), show.Props->Children[0].get());
    auto kid = TKivObject::Create<TPlain>(parent.get(), show.Props->Children[0]->Children[0].get());
    // The parent is created by hand, so its ChildInvis and HideMode items are read here
    // explicitly.
    parent->LoadProps(nullptr, false);
    parent->SetSize(100, 100);
    kid->SetSize(50, 50);
    show.Frame(0);
    EXPECT_EQ(c.Hidden, parent->Hidden) << c.Items;
    EXPECT_EQ(c.Hidden, kid->Hidden) << c.Items;
    show.Root->RemoveChild(parent.get());
  }
}
