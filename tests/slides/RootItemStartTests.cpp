// What a show shows at its very first moment: the first slide, unless a
// transition into it fades it in from the lead-in.
#include <gtest/gtest.h>

#include "ObjectTestUtil.h"
#include "SlideShowDouble.h"
#include "imaging/SysPixelFormat.h"
#include "slides/show/KivRootItem.h"

namespace {

// A producer, a cache of depth 2 and a root item over a show of three
// slides of 2,000 ms, prepared and selected as an export does per frame.
struct TStart {
  TRefPtr<TKivSlideProducer> Producer;
  TRefPtr<TKivSlideCache> Cache;
  TKivRootItem Root{true};

  explicit TStart(const std::vector<std::pair<int32_t, int32_t>>& transitions) {
    InitSysPixelFormat();
    auto source =
        MakeRef<showtest::TDocShow>(showtest::Project(3, 2000, {0x0000FF, 0x00FF00, 0xFF0000}, transitions, 320, 240));
    Producer = MakeRef<TKivSlideProducer>(source.get(), true, nullptr, nullptr, nullptr);
    Producer->Timing = MakeRef<TTiming>();
    Cache = MakeRef<TKivSlideCache>(Producer.get(), 2);
    Producer->SetScreenSize(TSize{320, 240}, 100.0f, 100.0f, false);
  }
  bool At(double t) {
    Producer->Timing->CurrentTime = t;
    Cache->PrepareFrame(t);
    std::vector<TRefObject*> raw;
    for (int32_t i = 0; i < Cache->Count(); ++i) raw.push_back(Cache->Item(i));
    return Root.SelectSlidesAtTime(raw.data(), static_cast<int32_t>(raw.size()), nullptr, false);
  }
  TDrawItem* SlideOfIndex(int32_t index) const {
    for (int32_t i = 0; i < Cache->Count(); ++i)
      if (Cache->Item(i)->Index == index) return Cache->Item(i)->Slide.get();
    return nullptr;
  }
};

}  // namespace

TEST(RootItemStart, TheFirstFrameShowsTheFirstSlideUnlessATransitionFadesItIn) {
  struct Case {
    const char* Name;
    std::vector<std::pair<int32_t, int32_t>> Transitions;
    double Time;
    int32_t FirstCached;
    std::vector<int32_t> Shown;  // slide indexes of the slide children
    bool Transitioning;
  } cases[] = {
      // No transition into slide 0: the lead-in has no moment of its own.
      {"plain start", {}, 0, 0, {0}, false},
      {"plain, a frame later", {}, 40, 0, {0}, false},
      // A transition into slide 0 runs from the lead-in.
      {"faded start", {{0, 1000}}, 0, -1, {-1, 0}, true},
      {"faded, midway", {{0, 1000}}, 500, -1, {-1, 0}, true},
      {"faded, after", {{0, 1000}}, 1500, 0, {0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TStart show(c.Transitions);
    ASSERT_TRUE(show.At(c.Time));
    ASSERT_GT(show.Cache->Count(), 0);
    EXPECT_EQ(c.FirstCached, show.Cache->Item(0)->Index);
    ASSERT_EQ(c.Shown.size() + 1, show.Root.Children.size());
    for (size_t k = 0; k < c.Shown.size(); ++k) {
      ASSERT_TRUE(show.SlideOfIndex(c.Shown[k]));
      EXPECT_EQ(show.SlideOfIndex(c.Shown[k]), show.Root.Children[k]) << k;
    }
    EXPECT_EQ(c.Transitioning, show.Root.Transitioning);
  }
}

TEST(RootItemStart, TheRangeAtTimeZeroIsTheSameHoweverTheSearchGotThere) {
  // A fresh search, one that comes back from later in the show and one
  // that comes back from hours later find the same range at time 0.
  for (const bool faded : {false, true}) {
    SCOPED_TRACE(faded ? "faded" : "plain");
    const int32_t want = faded ? -1 : 0;
    for (const double before : {-1.0, 5000.0, 3.6e6}) {
      TStart show(faded ? std::vector<std::pair<int32_t, int32_t>>{{0, 1000}} : std::vector<std::pair<int32_t, int32_t>>{});
      int32_t first = 7, last = 7;
      if (before >= 0) show.Producer->FindSlideRange(before, first, last);
      ASSERT_TRUE(show.Producer->FindSlideRange(0, first, last));
      EXPECT_EQ(want, first) << before;
      EXPECT_EQ(0, last) << before;
    }
    // Before time 0 the lead-in stands alone.
    TStart show(faded ? std::vector<std::pair<int32_t, int32_t>>{{0, 1000}} : std::vector<std::pair<int32_t, int32_t>>{});
    int32_t first = 7, last = 7;
    ASSERT_TRUE(show.Producer->FindSlideRange(-40, first, last));
    EXPECT_EQ(-1, first);
    EXPECT_EQ(-1, last);
  }
}

TEST(RootItemStart, ALeadInStillCachedAtTimeZeroIsNotShownWithoutATransition) {
  // Containers made before time 0 (the lead-in and slide 0, whose
  // transition item has no effect and no length) selected at 0 and before.
  objtest::TShow host(320, 240);
  auto timing = MakeRef<TTiming>();
  auto container = [&](int32_t index, double start, double end, bool transition) {
    auto c = MakeRef<TDrawContainer>();
    c->Index = index;
    c->Timing = timing;
    c->Times = TDoubleRect{start, end, 0, 0};
    c->Slide = MakeRef<TKivSlide>(host.Host.get(), 0, nullptr);
    c->Slide->SetSize(320, 240);
    if (transition) {
      c->Slide->Transition = MakeRef<TKivFilter>();
      c->Transition = c->Slide->Transition.get();
    }
    return c;
  };
  auto leadIn = container(-1, -1073741823, 0, false);
  auto first = container(0, 0, 2000, true);
  TRefObject* raw[] = {leadIn.get(), first.get()};
  TKivRootItem root(true);
  struct Case {
    double Time;
    TDrawItem* Shown;
  } cases[] = {{0, first->Slide.get()}, {40, first->Slide.get()}, {-40, leadIn->Slide.get()}};
  for (const Case& c : cases) {
    timing->CurrentTime = c.Time;
    ASSERT_TRUE(root.SelectSlidesAtTime(raw, 2, nullptr, false)) << c.Time;
    ASSERT_EQ(2u, root.Children.size()) << c.Time;
    EXPECT_EQ(c.Shown, root.Children[0]) << c.Time;
    EXPECT_FALSE(root.Transitioning) << c.Time;
  }
}
