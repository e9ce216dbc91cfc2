/*
 * Checks which slide children a root item selects at a given time, when it reports a change, and
 * what it then draws. The selection tests build containers by hand, so start, end and transition
 * times are exact numbers. The drawing tests run a three-slide show through the producer, the
 * slide cache and the root item, then read back pixels. In both, one timing object shared with the
 * containers or the producer carries the current time, so it has to be set before slides are
 * selected, and slides have to be selected before anything is drawn.
 */
#include <gtest/gtest.h>

#include "ObjectTestUtil.h"
#include "SlideShowDouble.h"
#include <cmath>

#include "imaging/SysBitmap.h"
#include "slides/show/KivRootItem.h"

using namespace objtest;

namespace {

// An overlay that draws nothing.
class TOverlay : public TDrawItem {
 public:
  void Draw(T3DDrawer*) override {}
};

// Containers built by hand: slide index, Start, End, TransOut and whether
// the transition into it has an effect.
struct TRow {
  TShow Show{400, 200};
  TRefPtr<TTiming> Timing = MakeRef<TTiming>();
  std::vector<TRefPtr<TDrawContainer>> Items;
  // Plain pointers in the form SelectSlidesAtTime takes. Items holds the references that keep
  // these containers alive, so both lists grow together and share positions.
  std::vector<TRefObject*> Raw;
  TRefPtr<TOverlay> Overlay = MakeRef<TOverlay>();

  // Times takes start, end, transition in and transition out in that order, and the slide gets the
  // same numbers. A transIn of 0 leaves the slide with no transition item, while a transIn above 0
  // with effect false gives it an item that has a length but no effect.
  TDrawContainer* Add(int32_t index, double start, double end, double transIn, double transOut, bool effect) {
    auto c = MakeRef<TDrawContainer>();
    c->Index = index;
    c->Timing = Timing;
    c->Times = TDoubleRect{start, end, transIn, transOut};
    c->Slide = MakeRef<TKivSlide>(Show.Host.get(), 0, nullptr);
    c->Slide->SetSize(400, 200);
    c->Slide->Start = start;
    c->Slide->End = end;
    c->Slide->TransOut = transOut;
    if (transIn > 0) {
      c->Slide->Transition = MakeRef<TKivFilter>();
      if (effect) c->Slide->Transition->Effect = MakeRef<TKivEffect>(1);
      c->Slide->Transition->Duration = transIn;
      c->Transition = c->Slide->Transition.get();
    }
    Items.push_back(c);
    Raw.push_back(c.get());
    return c.get();
  }
  // All containers share Timing, so setting it once moves the whole row to t before the selection
  // reads it.
  bool Select(TKivRootItem& root, double t) {
    Timing->CurrentTime = t;
    return root.SelectSlidesAtTime(Raw.data(), static_cast<int32_t>(Raw.size()), Overlay.get(), false);
  }
  TDrawItem* SlideOf(int32_t i) const { return Items[i]->Slide.get(); }
};

// Records the sub-frame offsets a draw makes.
class TRecordingRoot : public TKivRootItem {
 public:
  using TKivRootItem::TKivRootItem;
  std::vector<double> Offsets;
  int32_t Frames = 0;

 protected:
  void SetSubFrameTime(double d) override {
    Offsets.push_back(d);
    TKivRootItem::SetSubFrameTime(d);
  }
  // Counts the frames and still calls the base, so the real drawing path runs underneath the
  // recording.
  void DrawFrame(T3DDrawer* drawer, bool unsharp) override {
    ++Frames;
    TKivRootItem::DrawFrame(drawer, unsharp);
  }
};

}  // namespace

// The first row spans 5,000 to 10,000 and stays available for its TransOut of 1,000, until 11,000.
// The second starts at 10,000 with a 1,000 ms transition, ends at 19,000 and stops at 19,000 +
// 1,000 = 20,000. Both slides are children only while the transition has an effect and is still
// running.
TEST(RootItem, SelectionAtTimes) {
  struct Case {
    double Time;
    bool Effect;
    bool Result;
    std::vector<int32_t> Slides;  // container positions of the slide children
    bool Transitioning;
    double SlideTime;
  } cases[] = {
      {10500, true, true, {0, 1}, true, 10500},  // slide 3 outgoing, slide 4 coming in
      {11200, true, true, {1}, false, 11200},    // after slide 3's Bottom at 11,000
      {10500, false, true, {0}, false, 10500},   // no effect: the previous slide alone
      {20400, true, true, {1}, false, 20000},    // the last slide stops at its Bottom
      {4000, true, false, {}, false, 0},         // before every Start
  };
  for (const Case& c : cases) {
    TRow row;
    row.Add(3, 5000, 10000, 0, 1000, false);
    row.Add(4, 10000, 19000, 1000, 1000, c.Effect);
    TKivRootItem root(true);
    EXPECT_EQ(c.Result, row.Select(root, c.Time)) << c.Time;
    if (!c.Result) {
      EXPECT_TRUE(root.Children.empty());
      continue;
    }
    // The overlay is appended after the slides, hence one child more than the slides expected.
    // Being last, it is drawn on top of them.
    ASSERT_EQ(c.Slides.size() + 1, root.Children.size()) << c.Time;
    for (size_t k = 0; k < c.Slides.size(); ++k) EXPECT_EQ(row.SlideOf(c.Slides[k]), root.Children[k]) << c.Time;
    EXPECT_EQ(row.Overlay.get(), root.Children.back());
    EXPECT_EQ(c.Transitioning, root.Transitioning) << c.Time;
    EXPECT_EQ(c.Transitioning, root.TransitionItem != nullptr) << c.Time;
    EXPECT_EQ(c.SlideTime, root.SlideTime) << c.Time;
    for (int32_t k : c.Slides) {
      // Selected slides are updated to the clamped time. At 20,400 the last slide gets min(20,400,
      // 20,000) = 20,000, so it stands still after its end.
      EXPECT_EQ(std::min(c.Time, 20000.0), row.Items[k]->Slide->LastUpdateTime) << c.Time;
    }
    if (c.Transitioning) {
      // Transition time counts from the start of the incoming slide: 10,500 - 10,000 = 500.
      EXPECT_EQ(500, root.TransitionItem->Time);
    }
  }
}

// Changed compares each selection with the one before it on the same root, so the order of these
// calls matters. From 10,500 to 10,600 the slides stay the same but the transition time goes from
// 500 to 600. At 12,000 the outgoing slide is gone, and at 12,500 the same single slide is still
// selected.
TEST(RootItem, ChangedOnlyWhenTheSelectionDiffers) {
  TRow row;
  row.Add(3, 5000, 10000, 0, 1000, false);
  row.Add(4, 10000, 19000, 1000, 1000, true);
  TKivRootItem root(true);
  ASSERT_TRUE(row.Select(root, 10500));
  EXPECT_TRUE(root.Changed);
  ASSERT_TRUE(row.Select(root, 10500));
  EXPECT_FALSE(root.Changed);  // same slides, overlay and transition time
  ASSERT_TRUE(row.Select(root, 10600));
  EXPECT_TRUE(root.Changed);  // the transition moved on
  ASSERT_TRUE(row.Select(root, 12000));
  EXPECT_TRUE(root.Changed);
  ASSERT_TRUE(row.Select(root, 12500));
  EXPECT_FALSE(root.Changed);
  // An empty list fails and also clears the children, so no slide of the earlier selection stays
  // behind.
  EXPECT_FALSE(root.SelectSlidesAtTime(nullptr, 0, nullptr, false));
  EXPECT_TRUE(root.Children.empty());
}

// Sub-frame k is offset by k * Fade / Frames: 4 frames over 40 ms give steps of 10, and 3 frames
// give steps of 40/3. The last offset stays below the fade length. With fewer than two frames, or
// a fade of zero or less, no offset is set.
TEST(RootItem, MotionBlurSubFrames) {
  TOffscreen screen(64, 32);
  struct Case {
    int32_t Frames, Fade;
    std::vector<double> Offsets;
  } cases[] = {
      {4, 40, {0, 10, 20, 30}},
      {3, 40, {0, 40.0 / 3, 80.0 / 3}},
      {4, 0, {}},  // no fade: the plain frame
      {4, -5, {}},
      {1, 40, {}},
  };
  for (const Case& c : cases) {
    TRow row;
    row.Add(0, 0, 5000, 0, 0, false);
    TRecordingRoot root(true);
    root.MotionBlurFrames = c.Frames;
    root.MotionBlurFade = c.Fade;
    root.MotionBlurWeightBase = c.Frames >= 2 ? 4 : 0;
    ASSERT_TRUE(row.Select(root, 1000));
    screen.Screen->GetView(root.View);
    screen.Drawer->Draw(&root, root.View);
    ASSERT_EQ(c.Offsets.size(), root.Offsets.size()) << c.Frames << "/" << c.Fade;
    for (size_t k = 0; k < c.Offsets.size(); ++k) EXPECT_NEAR(c.Offsets[k], root.Offsets[k], 1e-9);
    // Without sub-frames the plain frame is still drawn exactly once, hence the lower bound of 1.
    EXPECT_EQ(std::max<size_t>(1, c.Offsets.size()), static_cast<size_t>(root.Frames));
  }
}

namespace {

// Reads a row as 32-bit pixels and drops the top byte, so comparisons ignore alpha. The
// coordinates are not checked and must lie inside the bitmap.
uint32_t PixelAt(TSysBitmap* b, int32_t x, int32_t y) {
  return reinterpret_cast<const uint32_t*>(b->Rows[y])[x] & 0xFFFFFFu;
}

// Red, green and blue slides of 2,000 ms with a 1,000 ms dissolve into the
// second, drawn through the producer, the cache and the root item.
struct TShowRender {
  TOffscreen Screen{320, 240};
  TRefPtr<TKivSlideProducer> Producer;
  TRefPtr<TKivSlideCache> Cache;
  TRefPtr<TKivRootItem> Root = MakeRef<TKivRootItem>(true);

  explicit TShowRender(std::vector<std::pair<int32_t, int32_t>> transitions = {{1, 1000}}) {
    // The project's colors have red in the low byte, while PixelAt returns red in the high one:
    // 0x0000FF here is read back as 0xFF0000.
    auto source = MakeRef<showtest::TDocShow>(
        showtest::Project(3, 2000, {0x0000FF, 0x00FF00, 0xFF0000}, transitions, 320, 240));
    Producer = MakeRef<TKivSlideProducer>(source.get(), true, nullptr, nullptr, nullptr);
    Producer->Timing = MakeRef<TTiming>();
    Cache = MakeRef<TKivSlideCache>(Producer.get(), 2);
    Producer->SetScreenSize(TSize{320, 240}, 100.0f, 100.0f, false);
  }
  TRefPtr<TSysBitmap> At(double t) {
    Producer->Timing->CurrentTime = t;
    // The cache is prepared again only when t leaves the span it covers, so calls inside the span
    // reuse the same containers. Times may also go backwards, as the step from 3,500 to 2,500
    // below does.
    if (t < Cache->SpanStart() || t > Cache->SpanEnd()) Cache->Prepare(t);
    std::vector<TRefObject*> raw;
    for (int32_t i = 0; i < Cache->Count(); ++i) raw.push_back(Cache->Item(i));
    EXPECT_TRUE(Root->SelectSlidesAtTime(raw.data(), static_cast<int32_t>(raw.size()), nullptr, false));
    Screen.Screen->GetView(Root->View);
    // Clearing to opaque black keeps the previous frame from showing through when one show renders
    // several times.
    Screen.Screen->Clear(0xFF000000u, true);
    return Screen.Render(Root.get());
  }
};

}  // namespace

TEST(RootItem, DrawsTheShowsSlidesAndTransition) {
  TShowRender show;
  TRefPtr<TSysBitmap> red = show.At(500);
  EXPECT_EQ(0xFF0000u, PixelAt(red.get(), 0, 0));
  EXPECT_EQ(0xFF0000u, PixelAt(red.get(), 160, 120));
  EXPECT_EQ(0xFF0000u, PixelAt(red.get(), 319, 239));
  TRefPtr<TSysBitmap> green = show.At(3500);
  EXPECT_EQ(0x00FF00u, PixelAt(green.get(), 160, 120));
  // The dissolve runs from 2,000 to 3,000, so 2,500 is halfway: half of red and half of green, 128
  // and 127 after rounding, and no blue.
  TRefPtr<TSysBitmap> mid = show.At(2500);
  const uint32_t p = PixelAt(mid.get(), 160, 120);
  EXPECT_NEAR(128, static_cast<int>((p >> 16) & 0xFF), 1);
  EXPECT_NEAR(127, static_cast<int>((p >> 8) & 0xFF), 1);
  EXPECT_EQ(0, static_cast<int>(p & 0xFF));
}

// Both shows are drawn in the middle of the dissolve, where any stray sub-frame would alter the
// mix. With a fade of 0 the sampled pixels must match exactly, even though the frame count and
// weight base are set.
TEST(RootItem, NoFadeBlurIsThePlainFrame) {
  TShowRender plain, blurred;
  blurred.Root->MotionBlurFrames = 4;
  blurred.Root->MotionBlurWeightBase = 4;
  blurred.Root->MotionBlurFade = 0;
  TRefPtr<TSysBitmap> a = plain.At(2500), b = blurred.At(2500);
  for (int32_t y = 0; y < 240; y += 7)
    for (int32_t x = 0; x < 320; x += 5) ASSERT_EQ(PixelAt(a.get(), x, y), PixelAt(b.get(), x, y)) << x << "," << y;
}

TEST(RootItem, TheLeadInSlideShowsTheFirstBackground) {
  // A transition into the first slide runs from the lead-in slide, which
  // has only the first slide's background.
  TShowRender show({{0, 1000}, {1, 1000}});
  // At 300 the transition is under way, but both of its sides are red, so the mix must stay full
  // red. A lead-in without the background would darken it.
  TRefPtr<TSysBitmap> early = show.At(300);
  ASSERT_EQ(2, show.Cache->Count());
  EXPECT_EQ(-1, show.Cache->Item(0)->Index);
  EXPECT_TRUE(show.Root->Transitioning);
  EXPECT_EQ(0xFF0000u, PixelAt(early.get(), 160, 120));
  EXPECT_EQ(0xFF0000u, PixelAt(show.At(1500).get(), 10, 10));
}

TEST(RootItem, BlurredStillFramesKeepTheirBrightness) {
  // However many sub-frames are drawn, their weights add up to one frame.
  for (int32_t frames : {2, 3, 4, 5}) {
    TShowRender show;
    show.Root->MotionBlurFrames = frames;
    // The weight base is the frame count rounded up to a power of two: 2 gives 2, 3 and 4 give 4,
    // and 5 gives 8. The counts 3 and 5 are the interesting ones, since equal shares of 1/4 or 1/8
    // would not add up to a whole frame.
    show.Root->MotionBlurWeightBase = std::exp2(std::ceil(std::log2(frames)));
    show.Root->MotionBlurFade = 30;
    // At 500 with a 30 ms fade every sub-frame falls before 530, well inside the red slide, so
    // only wrong weights could alter the color. The tolerance of 2 leaves room for rounding.
    const uint32_t p = PixelAt(show.At(500).get(), 160, 120);
    EXPECT_NEAR(255, static_cast<int>((p >> 16) & 0xFF), 2) << frames;
    EXPECT_NEAR(0, static_cast<int>((p >> 8) & 0xFF), 2) << frames;
  }
}
