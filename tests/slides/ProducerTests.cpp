#include <gtest/gtest.h>

#include "SlideShowDouble.h"
#include "slides/objects/KivVideoObject2.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysPixelFormat.h"

using namespace showtest;

namespace {

TRefPtr<TKivSlideProducer> MakeProducer(const std::string& project) {
  InitSysPixelFormat();
  auto source = MakeRef<TDocShow>(project);
  auto producer = MakeRef<TKivSlideProducer>(source.get(), true, nullptr, nullptr, nullptr);
  producer->Timing = MakeRef<TTiming>();
  return producer;
}

}  // namespace

TEST(SlideLayout, SizesForOutputsRatiosAndCover) {
  struct Case {
    TSize Output;
    float Scale;
    double Ratio;
    bool Cover;
    TSize Slide;
  } cases[] = {
      {{1920, 1080}, 100, 1920.0 / 1080, false, {1920, 1080}},
      {{1920, 1080}, 100, 1.333333333, false, {1440, 1080}},
      {{1920, 1080}, 100, 1.333333333, true, {1920, 1440}},
      {{1920, 1080}, 50, 1.333333333, false, {1440, 1080}},
      // An odd width below the output's gets one more; one equal to it stays.
      {{1000, 333}, 100, 1.0, false, {334, 333}},
      {{333, 1000}, 100, 1.0, false, {333, 334}},
      {{0, 0}, 100, 1.333333333, false, {0, 0}},
  };
  for (const Case& c : cases) {
    const TSize s = TKivSlideProducer::LayoutSlide(c.Output, c.Scale, c.Scale, c.Ratio, c.Cover);
    EXPECT_EQ(c.Slide.Width, s.Width) << c.Output.Width << "x" << c.Output.Height << " cover " << c.Cover;
    EXPECT_EQ(c.Slide.Height, s.Height) << c.Output.Width << "x" << c.Output.Height << " cover " << c.Cover;
  }
}

TEST(SlideLayout, RectanglesOfAFourByThreeProject) {
  auto p = MakeProducer(Project(1, 1000, {0}, {}, 1440, 1080));
  p->SetScreenSize(TSize{1920, 1080}, 100.0f, 100.0f, false);
  TRect r;
  ASSERT_TRUE(p->GetSlideRect(r));
  EXPECT_EQ((TRect{240, 0, 1680, 1080}), r);
  EXPECT_EQ(1440, p->GetVisibleSlideSize().Width);
  TFloatPoint units;
  EXPECT_TRUE(p->GetSlideSize(units));
  EXPECT_FLOAT_EQ(1440, units.X);

  p->SetScreenSize(TSize{1920, 1080}, 100.0f, 100.0f, true);
  EXPECT_EQ(1920, p->SlidePixels.Width);
  EXPECT_EQ(1440, p->SlidePixels.Height);
  ASSERT_TRUE(p->GetSlideRect(r));
  EXPECT_EQ((TRect{0, 0, 1920, 1080}), r);  // clipped
  p->GetViewParams(r, TSize{1920, 1080});
  EXPECT_EQ((TRect{0, -180, 1920, 1260}), r);  // cover: unclipped
}

TEST(SlideLayout, SmallOutputsAndOldProjects) {
  // Under 32 slide units: the minimum size, reported as not valid.
  auto p = MakeProducer(Project(1, 1000));
  p->SetScreenSize(TSize{20, 10}, 100.0f, 100.0f, false);
  TFloatPoint units;
  EXPECT_FALSE(p->GetSlideSize(units));
  EXPECT_FLOAT_EQ(32, units.X);
  EXPECT_FLOAT_EQ(p->SlidePixels.Height * 32.0f / p->SlidePixels.Width, units.Y);
  p->SetScreenSize(TSize{0, 0}, 100.0f, 100.0f, false);
  EXPECT_FALSE(p->GetSlideSize(units));
  EXPECT_FLOAT_EQ(18, units.Y);
  TRect r;
  EXPECT_FALSE(p->GetSlideRect(r));
  EXPECT_EQ((TRect{0, 0, 0, 0}), r);

  // Before minor version 13 the stored ratio wins over the project size.
  auto old = MakeProducer(Project(1, 1000, {0}, {}, 1440, 1080, "MinorVersion=12\nopt_scr_ratio=1.7777\n"));
  old->SetScreenSize(TSize{1920, 1080}, 100.0f, 100.0f, false);
  EXPECT_NEAR(1.7777, old->Ratio, 1e-9);
  EXPECT_EQ(1920, old->SlidePixels.Width);
  auto current = MakeProducer(Project(1, 1000, {0}, {}, 1440, 1080, "opt_scr_ratio=1.7777\n"));
  current->SetScreenSize(TSize{1920, 1080}, 100.0f, 100.0f, false);
  EXPECT_EQ(1440, current->SlidePixels.Width);
}

TEST(SlideTimes, RecordsOfLeadInLoopsAndBeyond) {
  auto p = MakeProducer(Project(5, 4000, {0}, {{0, 700}, {2, 500}}));
  TDoubleRect r;
  p->GetSlideTimes(r, -1);
  EXPECT_EQ(-1073741823, r.Left);
  EXPECT_EQ(0, r.Top);
  EXPECT_EQ(700, r.Height);  // slide 0's incoming transition
  p->GetSlideTimes(r, -2);
  EXPECT_EQ(-2147483647, r.Left);
  EXPECT_EQ(-1073741823, r.Top);
  p->GetSlideTimes(r, 7);
  EXPECT_EQ(28000, r.Left);
  EXPECT_EQ(32000, r.Top);
  EXPECT_EQ(500, r.Width);

  // Unwrapped index 7 of 5 slides: slide 2 of the second loop.
  p->SetScreenSize(TSize{320, 180}, 100.0f, 100.0f, false);
  TRefPtr<TDrawContainer> c = p->CreateContainer(7);
  ASSERT_TRUE(c->Slide);
  EXPECT_EQ(2, c->Slide->SlideIndex);
  EXPECT_EQ(1, c->Slide->LoopNumber);
  EXPECT_EQ(20000, c->LoopOffset);
  EXPECT_EQ(28000, c->Times.Left);
  EXPECT_EQ(32000, c->Times.Top);
  EXPECT_EQ(8000, c->Slide->Start);  // the slide keeps its own first-loop times
  ASSERT_TRUE(c->Transition);
  EXPECT_EQ(500, c->Transition->Duration);
}

TEST(SlideRange, FoundRangesAroundBoundaries) {
  // Slides of 2,000 ms; a 1,000 ms transition into slide 0 and 500 ms into
  // slide 6, so slide 5 is visible until 12,500.
  const std::string project = Project(8, 2000, {0}, {{0, 1000}, {6, 500}});
  struct Case {
    double Time;
    int32_t First, Last;
  } cases[] = {
      {0, -1, 0},          {999, -1, 0},  // lead-in until slide 0's transition ends
      {1001, 0, 0},        {11000, 5, 5},      {12000, 5, 6},  // on slide 6's Start: started
      {12500, 5, 6},                                           // on slide 5's Bottom: still visible
      {12501, 6, 6},       {41000, 20, 20},                    // slide 4 of the third loop
  };
  for (const Case& c : cases) {
    auto p = MakeProducer(project);
    int32_t first = 0, last = 0;
    ASSERT_TRUE(p->FindSlideRange(c.Time, first, last));
    EXPECT_EQ(c.First, first) << c.Time;
    EXPECT_EQ(c.Last, last) << c.Time;
  }
  // The cursor carries over: walking forward then back finds the same.
  auto p = MakeProducer(project);
  int32_t first = 0, last = 0;
  for (double t : {0.0, 5000.0, 11000.0, 3000.0, 500.0}) p->FindSlideRange(t, first, last);
  EXPECT_EQ(-1, first);
  EXPECT_EQ(0, last);
}

TEST(SlideCache, PrepareKeepsTheSpanAndReportsChanges) {
  auto p = MakeProducer(Project(8, 2000, {0}, {{0, 1000}}));
  p->SetScreenSize(TSize{320, 180}, 100.0f, 100.0f, false);
  auto cache = MakeRef<TKivSlideCache>(p.get(), 2);
  int32_t adds = 0, changes = 0;
  cache->OnAdd = [&](TKivSlideCache*, TDrawContainer*) { ++adds; };
  cache->OnChange = [&](TKivSlideCache*, const TContainerArray&) { ++changes; };

  ASSERT_TRUE(cache->PrepareFrame(0));
  ASSERT_EQ(2, cache->Count());
  EXPECT_EQ(-1, cache->Item(0)->Index);  // the lead-in slide
  EXPECT_EQ(0, cache->Item(1)->Index);
  EXPECT_FALSE(cache->Item(0)->Transition);

  ASSERT_TRUE(cache->PrepareFrame(11000));
  ASSERT_EQ(2, cache->Count());
  EXPECT_EQ(5, cache->Item(0)->Index);
  EXPECT_EQ(6, cache->Item(1)->Index);
  EXPECT_EQ(10000, cache->SpanStart());
  EXPECT_EQ(14000, cache->SpanEnd());
  const int32_t addsBefore = adds, changesBefore = changes;
  EXPECT_FALSE(cache->PrepareFrame(11500));
  EXPECT_EQ(addsBefore, adds);
  EXPECT_EQ(changesBefore, changes);

  // Moving on by one keeps slide 6 and builds slide 7.
  ASSERT_TRUE(cache->PrepareFrame(13000));
  EXPECT_EQ(6, cache->Item(0)->Index);
  EXPECT_EQ(7, cache->Item(1)->Index);
  EXPECT_EQ(addsBefore + 1, adds);
  EXPECT_EQ(2, cache->EntryCount());
  EXPECT_EQ(cache->Item(1), cache->Entries()[1]);
}

// A show that ends (as every conversion's does) builds no slide of a round
// that never comes ahead of the time, and nothing from its end on. The next
// round starts at the end, even when a transition leads into its first
// slide, so nothing drawn before the end changes.
TEST(SlideCache, AShowThatEndsBuildsNothingPastItsLastSlide) {
  struct Case {
    double Time;
    std::vector<int32_t> Repeats, Ends;
  };
  struct Show {
    std::vector<std::pair<int32_t, int32_t>> Transitions;
    std::vector<Case> Cases;
  };
  const Show shows[] = {
      {{},
       {
           {0, {0, 1}, {0, 1}},     // the first slide and the next either way
           {3000, {1, 2}, {1, 2}},  // the last slide is still built ahead
           {5000, {2, 3}, {2}},     // on the last slide
           {5999, {2, 3}, {2}},     // its last moment
           {6000, {2, 3}, {}},      // the show's end: nothing
           {6001, {3, 4}, {}},      // past it: the next round or nothing
       }},
      // A dissolve of 1 s into the first slide.
      {{{0, 1000}},
       {
           {4000, {1, 2}, {1, 2}},
           {5500, {2, 3}, {2}},
           {6000, {2, 3}, {}},
       }},
  };
  for (const Show& show : shows)
    for (const bool ends : {false, true}) {
      auto p = MakeProducer(Project(3, 2000, {0}, show.Transitions, 1920, 1080, ends ? "opt_repeat=stop\n" : ""));
      p->SetScreenSize(TSize{320, 180}, 100.0f, 100.0f, false);
      auto cache = MakeRef<TKivSlideCache>(p.get(), 2);
      for (const Case& c : show.Cases) {
        cache->PrepareFrame(c.Time);
        std::vector<int32_t> built;
        for (int32_t i = 0; i < cache->Count(); ++i) built.push_back(cache->Item(i)->Index);
        EXPECT_EQ(ends ? c.Ends : c.Repeats, built)
            << (ends ? "ends, " : "repeats, ") << show.Transitions.size() << " transitions, " << c.Time << " ms";
        EXPECT_EQ(cache->Count(), cache->EntryCount());
      }
    }
}

TEST(SlideCache, DepthIsClampedAndAsyncBuildsOneAtATime) {
  auto p = MakeProducer(Project(8, 2000));
  p->SetScreenSize(TSize{320, 180}, 100.0f, 100.0f, false);
  EXPECT_EQ(1, MakeRef<TKivSlideCache>(p.get(), 0)->Depth);
  EXPECT_EQ(3, MakeRef<TKivSlideCache>(p.get(), 9)->Depth);
  auto cache = MakeRef<TKivSlideCache>(p.get(), 3);
  TContainerArray handed;
  cache->OnChange = [&](TKivSlideCache*, const TContainerArray& a) { handed = a; };
  for (int32_t k = 1; k <= 3; ++k) {
    EXPECT_TRUE(cache->PrepareAsync(5000));
    EXPECT_EQ(k, cache->Count());
  }
  EXPECT_EQ(2, cache->Item(0)->Index);
  EXPECT_EQ(4, cache->Item(2)->Index);
  EXPECT_FALSE(cache->PrepareAsync(5000));
  EXPECT_EQ(3u, handed.size());
  // A removal alone is no build; the handed array keeps what it holds.
  TDrawContainer* old = handed[0].get();
  const TContainerArray held = handed;     // what a drawing side still draws
  EXPECT_TRUE(cache->PrepareAsync(7000));  // drops slide 2, builds slide 5
  // The dropped container lives while the drawing side holds it.
  EXPECT_EQ(2, held[0]->Index);
  held[0]->SetTime(5500, false);
  EXPECT_EQ(5500, held[0]->Slide->LastUpdateTime);
  EXPECT_EQ(3, cache->Item(0)->Index);
  EXPECT_EQ(5, cache->Item(2)->Index);
  EXPECT_NE(old, handed[0].get());
}

TEST(SlideCache, AShowWithoutSlides) {
  auto p = MakeProducer(Project(0, 2000));
  p->SetScreenSize(TSize{320, 180}, 100.0f, 100.0f, false);
  int32_t first = 7, last = 7;
  EXPECT_FALSE(p->FindSlideRange(1000, first, last));
  EXPECT_LT(last, first);
  auto cache = MakeRef<TKivSlideCache>(p.get(), 2);
  EXPECT_FALSE(cache->PrepareFrame(1000));
  EXPECT_FALSE(cache->PrepareAsync(1000));
  EXPECT_EQ(0, cache->Count());
  EXPECT_FALSE(p->BuildSlide(0, 0));
}

TEST(SlideCache, MissingSectionGivesAContainerWithoutSlide) {
  std::string project = Project(3, 2000);
  project.replace(project.find("[Slide2]"), 8, "[Other2]");
  auto p = MakeProducer(project);
  p->SetScreenSize(TSize{320, 180}, 100.0f, 100.0f, false);
  TRefPtr<TDrawContainer> c = p->CreateContainer(1);
  EXPECT_FALSE(c->Slide);
  EXPECT_FALSE(c->Transition);
  EXPECT_EQ(2000, c->Times.Left);
  c->SetTime(2500, false);  // nothing to time, no fault
}

TEST(SlideRange, FarSeeksSkipWholeLoops) {
  // A 3 ms show sought to hours later and back finds the same slides as a
  // fresh search would, without walking every slide between.
  const std::string project = Project(3, 1, {0}, {});
  for (double t : {1e7 + 1.5, 36e5, 2.0, 0.5}) {
    auto fresh = MakeProducer(project);
    int32_t f1 = 0, l1 = 0, f2 = 0, l2 = 0;
    fresh->FindSlideRange(t, f1, l1);
    auto walked = MakeProducer(project);
    walked->FindSlideRange(5e6, f2, l2);
    walked->FindSlideRange(t, f2, l2);
    EXPECT_EQ(f1, f2) << t;
    EXPECT_EQ(l1, l2) << t;
    TDoubleRect r;
    fresh->GetSlideTimes(r, f1);
    EXPECT_LE(r.Left, std::nearbyint(t)) << t;
    EXPECT_GE(FloatRectBottom(r), std::nearbyint(t)) << t;
  }
}

TEST(SlideCache, HandedContainersOutliveTheCacheAndProducer) {
  TContainerArray held;
  {
    auto p = MakeProducer(Project(3, 2000));
    p->SetScreenSize(TSize{320, 180}, 100.0f, 100.0f, false);
    auto cache = MakeRef<TKivSlideCache>(p.get(), 2);
    cache->OnChange = [&](TKivSlideCache*, const TContainerArray& a) { held = a; };
    ASSERT_TRUE(cache->PrepareFrame(500));
  }
  ASSERT_EQ(2u, held.size());
  held[0]->SetTime(700, false);
  TKivSlideHost* host = held[0]->Slide->GetHost();
  ASSERT_NE(nullptr, host);
  EXPECT_EQ(320, host->GetBufferSize().Width);  // the host's callbacks still answer
  TKivSectionQuery q;
  q.Name = u"Slide2";
  EXPECT_EQ(1, host->ThirdCallback(hcFindSection, &q));
  EXPECT_NE(nullptr, q.Section);
}
