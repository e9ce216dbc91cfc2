/*
 * Checks how slide images pick the key they request, their filtering, their sprite cell, their
 * border and crop, their shadow and their colour grading. Most tests load slide text into a TShow,
 * call Frame or Update to make the object act, then read the image's fields or a pixel of an
 * offscreen render. Pictures come from a table in the show's accessor, which also records each
 * request. The object kinds have to be registered before a slide is loaded. The cell, framing and
 * crop tables skip the show and call the calculating functions directly.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ObjectTestUtil.h"
#include "imaging/SysBitmap.h"
#include "slides/objects/tqBorderParams.h"
#include "slides/objects/tqKivColorGrade.h"

using namespace objtest;

namespace {

// A child that is no image gives null here. Some tests assert on the result first, the others
// dereference it at once and so rely on their slide text putting an image at index 0.
TKivImage* Img(TShow& s, int32_t i = 0) { return dynamic_cast<TKivImage*>(s.Child(i)); }

// Gives each cell the same interval and makes the interval list as long as Count, so the two
// agree. The count must not be negative, as the cast to size_t would turn it into a huge length.
TImageAnimationParams Sheet(int32_t cols, int32_t rows, int32_t count, int32_t interval, int32_t reps) {
  TImageAnimationParams a;
  a.Enabled = true;
  a.Columns = cols, a.Rows = rows, a.Count = count, a.RepCount = reps;
  a.Intervals.assign(static_cast<size_t>(count), interval);
  return a;
}

}  // namespace

// The word is matched without regard to case, and an unknown word acts like a missing one: both
// "Sharp" and an empty item list end as flDefault.
TEST(Images, FilteringWords) {
  RegisterSlideObjectKinds();
  const struct {
    const char* Items;
    uint8_t Filtering;
  } cases[] = {{"Filtering=nearest\n", flNearest},
               {"Filtering=BILINEAR\n", flBilinear},
               {"Filtering=Sharp\n", flDefault},
               {"", flDefault}};
  for (const auto& c : cases) {
    TShow s(400, 200);
    s.Load(Slide(Object("P:Image", c.Items)));
    ASSERT_NE(nullptr, Img(s)) << c.Items;
    EXPECT_EQ(c.Filtering, Img(s)->Filtering) << c.Items;
  }
}

// The key sent to the accessor is more than the image name. An enabled animation adds
// "|framesatlas" for "a.gif" but not for "a.GIF", so that test of the extension minds case.
// RestoreAlpha=1 puts "Mask: " in front, while 2 leaves the name alone. ReplaceWithEffectBuffer
// replaces the name "x" altogether.
TEST(Images, RequestKeys) {
  RegisterSlideObjectKinds();
  const struct {
    const char* Items;
    const char16_t* Key;
  } cases[] = {
      {"ImageName=a.gif\nAnimEnable=1\nAnimColumns=2\nAnimCount=2\n", u"a.gif|framesatlas"},
      {"ImageName=a.GIF\nAnimEnable=1\nAnimColumns=2\nAnimCount=2\n", u"a.GIF"},
      {"ImageName=a.gif\n", u"a.gif"},
      {"ImageName=m.png\nRestoreAlpha=1\n", u"Mask: m.png"},
      {"ImageName=m.png\nRestoreAlpha=2\n", u"m.png"},
      {"ImageName=x\nReplaceWithEffectBuffer=2\n", u"EffectResource:2, 640, 360, 1920, 1080"},
  };
  for (const auto& c : cases) {
    TShow s(400, 200);
    s.Load(Slide(Object("P:Image", c.Items)));
    // Loading alone is not relied on to ask for the picture; the request is looked for after a
    // frame. The assertion below also keeps front() from being called on an empty list.
    s.Frame(0);
    ASSERT_FALSE(s.Accessor->Asked.empty()) << c.Items;
    EXPECT_EQ(String(c.Key), s.Accessor->Asked.front()) << c.Items;
  }
  TShow s(400, 200);
  s.Load(Slide(Object("P:Image", "ImageName=x\nReplaceWithEffectBuffer=2\n")));
  s.Frame(0);
  // The frame has also overwritten ImageName: "x" is gone and the last two numbers of the effect
  // request stand in its place.
  EXPECT_EQ(u"1920, 1080", Img(s)->ImageName);
}

// A cell's time includes its end but not its start: with 100 per cell, cell 2 covers times above
// 200 up to 300, so 300 gives 2 and 300.001 gives 3. RepCount 0 loops without end, while any other
// count stops on the last cell: 800.001 gives 0 when looping and 7 after one repetition. With two
// repetitions, 1500 is 700 into the second round, hence cell 6. Negative times, a one-cell grid
// and a zero total all give cell 0.
TEST(Images, SpriteSheetCells) {
  const struct {
    TImageAnimationParams Anim;
    double T;
    int32_t Cell;
  } cases[] = {
      {Sheet(4, 2, 8, 100, 0), 0, 0},
      {Sheet(4, 2, 8, 100, 0), 100, 0},
      {Sheet(4, 2, 8, 100, 0), 300, 2},
      {Sheet(4, 2, 8, 100, 0), 300.001, 3},
      {Sheet(4, 2, 8, 100, 0), 400, 3},
      {Sheet(4, 2, 8, 100, 0), 800, 7},
      {Sheet(4, 2, 8, 100, 0), 800.001, 0},
      {Sheet(4, 2, 8, 100, 1), 800.001, 7},
      {Sheet(4, 2, 8, 100, 1), 5000, 7},
      {Sheet(4, 2, 8, 100, 2), 1500, 6},
      {Sheet(4, 2, 8, 100, 0), -50, 0},
      {Sheet(1, 1, 8, 100, 0), 350, 0},
      {Sheet(4, 2, 3, 100, 0), 350, 0},  // three cells of eight: starts again
      {Sheet(4, 2, 8, 0, 0), 350, 0},    // intervals that add to nothing
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Cell, TKivImage::AnimCellAt(c.Anim, c.T)) << c.T << " reps " << c.Anim.RepCount;
  TImageAnimationParams offset = Sheet(4, 2, 8, 100, 0);
  // The offset is taken off the time before the cell is looked up: 300 - 250 = 50 lies in cell 0
  // and 400 - 250 = 150 in cell 1. Without it the same times would give cells 2 and 3.
  offset.Offset = 250;
  EXPECT_EQ(0, TKivImage::AnimCellAt(offset, 300));
  EXPECT_EQ(1, TKivImage::AnimCellAt(offset, 400));
}

TEST(Images, LoadedSheetFollowsTheRecordTime) {
  RegisterSlideObjectKinds();
  TShow s(400, 200);
  // The sheet is 400 by 100 in 4 columns and 2 rows, so a cell is 100 by 50. The object must
  // report that as its size, not the size of the whole sheet.
  s.Accessor->Pictures[u"s.png"] = SolidPicture(400, 100, 0xFFFFFFFFu, u"s.png");
  s.Load(Slide(Object("P:Image",
                      "ImageName=s.png\nAnimEnable=1\nAnimColumns=4\nAnimRows=2\nAnimCount=8\nAnimInterval=100\n")));
  TKivImage* p = Img(s);
  ASSERT_NE(nullptr, p);
  s.Frame(350);
  EXPECT_EQ(3, p->CurrentAnimFrame());
  EXPECT_FLOAT_EQ(100, p->Size.X);  // one cell
  EXPECT_FLOAT_EQ(50, p->Size.Y);
  // Time 450 falls in cell 4 where the frame at 350 stood in cell 3. Nothing else about the object
  // differs, so the change of cell alone has to mark it as changed.
  s.Root->Update(450, false, true);
  EXPECT_TRUE(p->IsChanged());  // the cell moved on
}

// Framing records compare their measures bit for bit: a NaN read back from
// a project equals itself (no endless "changed"), 0 and -0 differ; the
// switches, colour and offset compare as values, and the name not at all.
TEST(Images, SameBorderParamsComparesBits) {
  // NaN is unequal to itself under ==, so a comparison written with plain float operators would
  // fail the first check of the loop.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  using Set = void (*)(TBorderParams&, float);
  // The lambdas capture nothing and so convert to the plain function pointer, which lets one loop
  // run the same three checks on each measure.
  struct Case {
    const char* Field;
    Set Put;
  } measures[] = {
      {"BorderWidth", [](TBorderParams& p, float v) { p.BorderWidth = v; }},
      {"CropRect.Left", [](TBorderParams& p, float v) { p.CropRect.Left = v; }},
      {"CropRect.Top", [](TBorderParams& p, float v) { p.CropRect.Top = v; }},
      {"CropRect.Right", [](TBorderParams& p, float v) { p.CropRect.Right = v; }},
      {"CropRect.Bottom", [](TBorderParams& p, float v) { p.CropRect.Bottom = v; }},
      {"Aspect", [](TBorderParams& p, float v) { p.Aspect = v; }},
      {"VisiblePercent", [](TBorderParams& p, float v) { p.VisiblePercent = v; }},
  };
  for (const Case& c : measures) {
    TBorderParams a, b;
    c.Put(a, nan), c.Put(b, nan);
    EXPECT_TRUE(SameBorderParams(a, b)) << c.Field << " NaN";
    c.Put(a, 0.0f), c.Put(b, -0.0f);
    EXPECT_FALSE(SameBorderParams(a, b)) << c.Field << " 0 and -0";
    // Here a still holds 0 from the line before, so this shows that no tolerance is applied: even
    // 1e-30 counts as a difference.
    c.Put(b, 1e-30f);
    EXPECT_FALSE(SameBorderParams(a, b)) << c.Field << " tiny";
  }
  TBorderParams a, b;
  a.Offset = TFloatPoint{0.0f, 0.0f}, b.Offset = TFloatPoint{-0.0f, -0.0f};
  a.Name = u"one", b.Name = u"other";
  EXPECT_TRUE(SameBorderParams(a, b));
  b.Offset.Y = 1;
  EXPECT_FALSE(SameBorderParams(a, b));
  EXPECT_TRUE(DefaultBorderParams().Name.empty());
}

// Crop sides and border width are percentages, while the results are pixels of the picture. Each
// push_back copies p, so later edits leave the stored cases alone, but a setting stays in force
// for the following cases until it is changed again.
TEST(Images, BorderCropTable) {
  auto params = [](uint8_t border, uint8_t crop, uint8_t aspect) {
    TBorderParams p;
    p.EnableBorder = border, p.EnableCrop = crop, p.EnableAspect = aspect;
    return p;
  };
  struct Case {
    const char* Name;
    TBorderParams P;
    int32_t W, H;
    double PixelAspect;
    TFloatRect Rect;
    float Border;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", params(0, 0, 0), 200, 100, 1, {0, 0, 200, 100}, 0});
  {
    TBorderParams p = params(1, 0, 0);
    p.BorderWidth = 10;
    cases.push_back({"border of 10 percent of the height", p, 200, 100, 1, {0, 0, 200, 100}, 10});
  }
  {
    TBorderParams p = params(0, 1, 0);
    p.CropRect = TFloatRect{10, 10, 10, 10};
    // 10 percent of the width 200 is 20 and of the height 100 is 10, hence 20 to 180 across and 10
    // to 90 down.
    cases.push_back({"crop each side", p, 200, 100, 1, {20, 10, 180, 90}, 0});
    // 60 percent from both sides would put the left edge at 120 and the right at 80. Such an
    // inverted window is dropped and the whole picture used.
    p.CropRect = TFloatRect{60, 0, 60, 0};
    cases.push_back({"crop past the middle gives the picture", p, 200, 100, 1, {0, 0, 200, 100}, 0});
  }
  {
    TBorderParams p = params(0, 0, 1);
    p.Aspect = 1;
    cases.push_back({"square window", p, 200, 100, 1, {50, 0, 150, 100}, 0});
    // Pixels count double in width here, so a window that looks square and is 100 high needs only
    // 50 columns, centred from 25 to 75.
    cases.push_back({"square window with pixel aspect 2", p, 100, 100, 2, {25, 0, 75, 100}, 0});
    cases.push_back({"pixel aspect 0 counts as 1", p, 200, 100, 0, {50, 0, 150, 100}, 0});
    // Half of the 100 by 100 window is 50 by 50 around the same centre. This value also holds for
    // the two offset cases, where the window slides but keeps its size and stays inside the
    // picture.
    p.VisiblePercent = 50;
    cases.push_back({"half visible", p, 200, 100, 1, {75, 25, 125, 75}, 0});
    p.Offset = TFloatPoint{100, 0};
    cases.push_back({"moved to the right edge", p, 200, 100, 1, {150, 25, 200, 75}, 0});
    p.Offset = TFloatPoint{-500, 0};
    cases.push_back({"offset clamped", p, 200, 100, 1, {0, 25, 50, 75}, 0});
    p.Offset = TFloatPoint{0, 0};
    p.VisiblePercent = 0;
    cases.push_back({"visible 0 counts as 100", p, 200, 100, 1, {50, 0, 150, 100}, 0});
    p.VisiblePercent = 100;
    p.Aspect = 0;
    cases.push_back({"aspect 0 is the picture's own", p, 200, 100, 1, {0, 0, 200, 100}, 0});
  }
  for (const auto& c : cases) {
    TFloatRect r;
    // No case expects a negative border, so a call that left this output unset would fail the
    // check.
    float b = -1;
    ComputeBorderCrop(r, c.P, c.W, c.H, c.PixelAspect, b);
    EXPECT_NEAR(c.Rect.Left, r.Left, 1e-3) << c.Name;
    EXPECT_NEAR(c.Rect.Top, r.Top, 1e-3) << c.Name;
    EXPECT_NEAR(c.Rect.Right, r.Right, 1e-3) << c.Name;
    EXPECT_NEAR(c.Rect.Bottom, r.Bottom, 1e-3) << c.Name;
    EXPECT_NEAR(c.Border, b, 1e-3) << c.Name;
  }
}

TEST(Images, BorderFramesThePicture) {
  RegisterSlideObjectKinds();
  TShow s(400, 200);
  s.Accessor->Pictures[u"p.png"] = SolidPicture(200, 100, 0xFF0000FFu, u"p.png");
  s.Load(Slide(Object("P:Image",
                      "ImageName=p.png\nFitMode=None\nEnableBorder=1\nBorderWidth=10\nBorderColor=0,255,0,255\n"
                      "Antialiased=0\nFiltering=Nearest\n",
                      "Time=0\nScaleX=100\nScaleY=100\n")));
  TOffscreen off(400, 200);
  s.Frame(0);
  TKivImage* p = Img(s);
  // The border is 10 percent of the height 100, so 10 pixels are added on every side: 200 by 100
  // becomes 220 by 120.
  EXPECT_FLOAT_EQ(220, p->Size.X);
  EXPECT_FLOAT_EQ(120, p->Size.Y);
  EXPECT_FLOAT_EQ(10, p->Inset.X);
  // None acts as Cover: 400 / 220 against 200 / 120, the larger.
  EXPECT_NEAR(400.0 / 220, p->EffScaleY, 1e-6);
  s.Root->Update(0, false, true);
  auto out = off.Render(s.Root.get());
  // The picture reaches 100 units from the centre and the border 110, so 105 is the middle of the
  // left border. At scale 400 / 220 that is 190 columns after truncation, which samples column 10
  // of the centre row.
  const uint32_t border = out->Row32(100)[200 - static_cast<int32_t>(105 * p->EffScaleX)];
  EXPECT_EQ(0xFF00FF00u, border);
  EXPECT_EQ(0xFF0000FFu, out->Row32(100)[200]);
}

TEST(Images, BackgroundShadowArrivesAtTheNextUpdate) {
  RegisterSlideObjectKinds();
  TShow s(400, 200);
  // This queue holds its tasks until FinishAll is called, so the test decides when background work
  // completes and needs no waiting.
  auto queue = MakeRef<TManualQueue>();
  s.Host->ImageTasks = queue;
  s.Accessor->Pictures[u"p.png"] = SolidPicture(200, 100, 0xFF0000FFu, u"p.png");
  s.Accessor->Pictures[u"q.png"] = SolidPicture(100, 100, 0xFF00FF00u, u"q.png");
  s.Load(Slide(Object("P:Image", "ImageName=p.png\nShadowEnable=1\nGUID={P}\n")));
  TKivImage* p = Img(s);
  s.Frame(0);
  // The first shadow is made at once.
  ASSERT_NE(nullptr, p->ShadowPicture);
  EXPECT_EQ(1, s.Services->ShadowsMade.load());
  EXPECT_TRUE(queue->Tasks.empty());
  // Kept only to compare addresses. The object drops this shadow when it takes the new one, so the
  // pointer must not be dereferenced later.
  TShadow* first = p->ShadowPicture.get();
  // A new picture: its shadow is made in the background.
  p->SetImageName(u"q.png");
  s.Frame(0);
  ASSERT_EQ(1u, queue->Tasks.size());
  EXPECT_EQ(u"{P}", queue->Tasks[0].Key);
  EXPECT_EQ(u"q.png", queue->Tasks[0].Picture);
  s.Frame(0);
  EXPECT_EQ(1u, queue->Tasks.size());  // still waiting: nothing queued twice
  EXPECT_EQ(1, queue->FinishAll());
  EXPECT_EQ(first, p->ShadowPicture.get());  // not before the update
  s.Frame(0);
  EXPECT_NE(first, p->ShadowPicture.get());
  EXPECT_EQ(1, s.Services->ShadowsMade.load());
  // Drawn with the object's opacity times the shadow opacity.
  TOffscreen off(400, 200);
  // Update has to precede Render. The cast below holds only because the queue's finished shadow is
  // a TCountingShadow too.
  s.Root->Update(0, false, true);
  off.Render(s.Root.get());
  auto* shadow = static_cast<TCountingShadow*>(p->ShadowPicture.get());
  EXPECT_EQ(1, shadow->Draws.load());
  EXPECT_FLOAT_EQ(59, shadow->LastOpacity);
  // An object that dies cancels its queued tasks.
  p->SetImageName(u"p.png");
  s.Frame(0);
  // Loading an empty slide destroys the image while its task for p.png still waits, so p dangles
  // from here on. The cancel is found by the object's GUID, the same key the task was queued
  // under.
  s.Load(Slide(""));
  EXPECT_NE(queue->Cancelled.end(), std::find(queue->Cancelled.begin(), queue->Cancelled.end(), String(u"{P}")));
  EXPECT_TRUE(queue->Tasks.empty());
}

// The accessor has no entry for this name, so Image stays null through update and render, and the
// centre pixel keeps the opaque black of the empty target.
TEST(Images, MissingPictureDrawsNothing) {
  RegisterSlideObjectKinds();
  TShow s(400, 200);
  s.Load(Slide(Object("P:Image", "ImageName=gone.png\n")));
  TOffscreen off(400, 200);
  s.Root->Update(0, false, true);
  auto out = off.Render(s.Root.get());
  EXPECT_EQ(nullptr, Img(s)->Image);
  EXPECT_EQ(0xFF000000u, out->Row32(100)[200]);
}

TEST(Images, ColourFilterGradesThroughPerKeyLookups) {
  RegisterSlideObjectKinds();
  TShow s(400, 200);
  s.Accessor->Pictures[u"p.png"] = SolidPicture(200, 100, 0xFF204060u, u"p.png");
  // The slide is written out by hand because the filter has to sit inside a key point: filters
  // belong to a key, which is why it is then looked for in Keys[0].
  s.Load(Slide("  object P:Image\n    ImageName=p.png\n    object K:KeyPoint\n      Time=0\n"
               "      object Invert:Filter\n        id={F1}\n      end\n    end\n  end\n"));
  TKivImage* p = Img(s);
  ASSERT_NE(nullptr, p);
  ASSERT_NE(nullptr, p->Props->Keys[0]->ColorFilter);
  TOffscreen off(400, 200);
  s.Root->Update(0, false, true);
  TColorGradeParams g;
  // Without a drawer no lookup texture can be made, so the answer is Kind 0 even though the key
  // has a filter. The same call with a drawer fills in Kind and texture and leaves one wrapper in
  // ColorGrades.
  p->GetColorGrading(g, nullptr);
  EXPECT_EQ(0, g.Kind);  // no screen, no lookup
  p->GetColorGrading(g, off.Drawer.get());
  EXPECT_EQ(2, g.Kind);  // curves
  EXPECT_TRUE(static_cast<bool>(g.Texture1));
  ASSERT_EQ(1u, p->ColorGrades.size());
  TColorGradeWrapper* w = p->ColorGrades[0].get();
  p->GetColorGrading(g, off.Drawer.get());
  EXPECT_EQ(w, p->ColorGrades[0].get());  // kept while the chain is unchanged
  EXPECT_FALSE(w->Dirty);
  EXPECT_NO_FATAL_FAILURE(off.Render(s.Root.get()));
}
