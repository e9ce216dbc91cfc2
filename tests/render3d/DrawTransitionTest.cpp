/*
 * Draws transitions between two slides and checks which slide is drawn when, plainly or through
 * the filter, and what reaches the pixels. The slides write to a shared log as they are drawn or
 * prepared, so the order can be compared as a list of strings. DrawTransition takes its filter
 * from the transition object, where it stays cached for later frames as long as the output
 * rectangle is unchanged. Some tests rely on that cache to put in recording filters of their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/tqKivEffects.h"
#include "tests/render3d/DrawFxFixture.h"

namespace {

using namespace drawfx;

using Transitions = FxDrawer;

const TFloatRect Whole{0, 0, 320, 240};

// The duration is fixed at 1000, so a time of 500 is half way. The single flag decides whether the
// effect describes a filter at all; with it clear, none is made.
TRefPtr<TKivFilter> Dissolve(double time, bool makesFilter = true) {
  auto effect = MakeRef<TKivEffect>(ekDissolve);
  effect->Flags = {makesFilter};
  auto t = MakeRef<TKivFilter>();
  t->Effect = effect;
  t->Duration = 1000;
  t->Time = time;
  return t;
}

// A slide that says how it was drawn: plainly or rendered for the filter.
TRefPtr<TFxItem> Slide(const char* name, uint32_t colour, std::vector<std::string>& log) {
  auto item = BoxItem(colour, Whole);
  auto box = item->OnDraw;
  // The closure is stored in the item itself, so it holds a plain pointer; a counted one would
  // keep the item alive for ever. The log is held by reference and must outlive the item.
  TFxItem* self = item.get();
  item->OnDraw = [name, box, self, &log](T3DDrawer* d) {
    // While a slide is rendered for the filter the drawer names it as its effect source. A plain
    // draw leaves another value there.
    log.push_back(std::string(name) + (d->EffectSource == self ? " through" : " plain"));
    box(d);
  };
  item->OnPrepare = [name, &log](double a, double b) {
    log.push_back(std::string(name) + " prepare " + std::to_string(static_cast<int>(a)) + " " +
                  std::to_string(static_cast<int>(b)));
  };
  return item;
}

TEST_F(Transitions, ADissolveAtHalfItsTimeMixesTheSlides) {
  std::vector<std::string> log;
  auto a = Slide("A", 0xFFFF0000u, log);
  auto b = Slide("B", 0xFF0000FFu, log);
  auto t = Dissolve(500);
  const T3DViewParams view = ScreenView();
  auto out = Frame([&](T3DDrawer* d) { d->DrawTransition(a.get(), b.get(), t.get(), view, view.ViewSize); });
  // Half of red and half of blue give about 0x80 and 0x7F; Near leaves room for rounding.
  EXPECT_TRUE(Near(0xFF80007Fu, out->Row32(120)[160]));
  EXPECT_TRUE(Near(0xFF80007Fu, out->Row32(1)[1]));
  // The outgoing slide goes straight to the screen, and only the incoming one is rendered aside
  // and laid over it by the filter.
  EXPECT_EQ((std::vector<std::string>{"A plain", "B through"}), log);
  EXPECT_EQ(nullptr, D->EffectSource);
  EXPECT_EQ(nullptr, D->Effecter->FirstTarget.get()) << "the effecter's targets are given back";
}

TEST_F(Transitions, OutsideItsTimeOrWithoutAFilterOnlyOneSlideIsDrawnPlainly) {
  // Each row should draw just one slide, with no filter involved. None passes a null transition,
  // which leaves slide A showing, while a transition without a usable filter or time shows B.
  const struct {
    double Time;
    bool MakesFilter, None;
    std::vector<std::string> Log;
    uint32_t Colour;
  } cases[] = {
      {1000, true, false, {"B plain"}, 0xFF0000FFu},  // at the duration: B alone
      {-1, true, false, {"B plain"}, 0xFF0000FFu},
      {500, false, false, {"B plain"}, 0xFF0000FFu},  // the description gives no filter
      {500, true, true, {"A plain"}, 0xFFFF0000u},    // no transition at all
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    auto a = Slide("A", 0xFFFF0000u, log);
    auto b = Slide("B", 0xFF0000FFu, log);
    auto t = Dissolve(c.Time, c.MakesFilter);
    const T3DViewParams view = ScreenView();
    auto out = Frame(
        [&](T3DDrawer* d) { d->DrawTransition(a.get(), b.get(), c.None ? nullptr : t.get(), view, view.ViewSize); });
    EXPECT_EQ(c.Log, log) << c.Time;
    EXPECT_EQ(c.Colour, out->Row32(120)[160]) << c.Time;
    if (!c.MakesFilter) {
      EXPECT_EQ(nullptr, t->DrawFilter.get());
    }
  }
}

TEST_F(Transitions, TheFilterIsKeptWhileTheOutputRectangleStays) {
  std::vector<std::string> log;
  auto a = Slide("A", 0xFFFF0000u, log);
  auto b = Slide("B", 0xFF0000FFu, log);
  auto t = Dissolve(250);
  T3DViewParams view = ScreenView();
  Frame([&](T3DDrawer* d) { d->DrawTransition(a.get(), b.get(), t.get(), view, view.ViewSize); });
  // Held here, so that a new filter cannot take the old one's address.
  auto first = TRefPtr<TDrawFilter>::Share(dynamic_cast<TDrawFilter*>(t->DrawFilter.get()));
  ASSERT_NE(nullptr, first.get());
  EXPECT_EQ((TRect{0, 0, 320, 240}), first->DrawRect);
  // A filter built anew would lose this mark, so finding 7 again after the next frame shows that
  // only the time was updated.
  first->SmoothWidth = 7;  // state of its own
  t->Time = 500;
  Frame([&](T3DDrawer* d) { d->DrawTransition(a.get(), b.get(), t.get(), view, view.ViewSize); });
  EXPECT_EQ(first.get(), t->DrawFilter.get());
  EXPECT_FLOAT_EQ(7, first->SmoothWidth);
  EXPECT_FLOAT_EQ(500, first->Time);
  // Another output size: a new filter for the new rectangle.
  view.ViewRect = TFloatRect{0, 0, 160.4f, 119.6f};
  Frame([&](T3DDrawer* d) { d->DrawTransition(a.get(), b.get(), t.get(), view, view.ViewSize); });
  auto* second = dynamic_cast<TDrawFilter*>(t->DrawFilter.get());
  ASSERT_NE(nullptr, second);
  EXPECT_NE(first.get(), second);
  // The output rectangle is rounded to whole pixels: 160.4 becomes 160 and 119.6 becomes 120.
  EXPECT_EQ((TRect{0, 0, 160, 120}), second->DrawRect);
}

// A filter that stands for a class of the transitions library above.
class TOrderFilter : public TDrawFilter {
 public:
  TDrawFilterOrder Order = TDrawFilterOrder::Mask;
  std::vector<std::string>* Log = nullptr;
  TDrawFilterOrder GetDrawOrder() const override { return Order; }
  void Draw(TEffController* controller) override {
    EXPECT_NE(nullptr, controller);
    Log->push_back("filter");
  }
};

// Logs the direction and time it has at the moment of drawing, because a push is turned round
// between its two draws.
class TRecPush : public TPushFilter {
 public:
  using TPushFilter::TPushFilter;
  std::vector<std::string>* Log = nullptr;
  void Draw(TEffController*) override {
    Log->push_back("filter " + std::to_string(Direction) + " " + std::to_string(static_cast<int>(Time)));
  }
};

TEST_F(Transitions, TheOrderOfTheSlidesFollowsTheFilterClass) {
  using O = TDrawFilterOrder;
  // The duration is 1000, so 300 and 700 lie on either side of the middle. Overturn shows one
  // slide in each half and, in the first half, only prepares the other with 500 for both
  // arguments. TwoSlides draws both and swaps their order at the middle. Mask draws one plainly
  // and the other through the filter. Reverse exchanges the roles of A and B.
  const struct {
    O Order;
    bool Reverse;
    double Time;
    std::vector<std::string> Log;
  } cases[] = {
      {O::Overturn, false, 300, {"A through", "filter", "B prepare 500 500"}},
      {O::Overturn, false, 700, {"B through", "filter"}},
      {O::Overturn, true, 300, {"B through", "filter", "A prepare 500 500"}},
      {O::Overturn, true, 700, {"A through", "filter"}},
      {O::TwoSlides, false, 300, {"B through", "filter", "A through", "filter"}},
      {O::TwoSlides, false, 700, {"A through", "filter", "B through", "filter"}},
      {O::TwoSlides, true, 300, {"A through", "filter", "B through", "filter"}},
      {O::TwoSlides, true, 700, {"B through", "filter", "A through", "filter"}},
      {O::Mask, false, 300, {"A plain", "B through", "filter"}},
      {O::Mask, true, 300, {"B plain", "A through", "filter"}},
      // A push moves the outgoing slide out with the filter turned round.
      {O::Push, false, 300, {"A through", "filter 2 700", "B through", "filter 1 300"}},
      {O::Push, true, 300, {"B plain", "A through", "filter 1 300"}},
  };
  const T3DViewParams view = ScreenView();
  for (const auto& c : cases) {
    std::vector<std::string> log;
    auto a = Slide("A", 0xFFFF0000u, log);
    auto b = Slide("B", 0xFF0000FFu, log);
    auto t = Dissolve(c.Time);
    TRefPtr<TDrawFilter> f;
    if (c.Order == O::Push) {
      // Direction 1 turned round is 2, and time 300 becomes 1000 - 300 = 700. The log then expects
      // 1 and 300 for B, so the filter must be turned back after A is drawn.
      auto push = MakeRef<TRecPush>(1);
      push->Log = &log;
      f = push;
    } else {
      auto order = MakeRef<TOrderFilter>();
      order->Order = c.Order;
      order->Log = &log;
      f = order;
    }
    f->Setup(TRect{0, 0, 320, 240}, 1000, 0);
    // This must equal the output rectangle of the view; otherwise the cached filter would be
    // replaced and nothing logged.
    f->DrawRect = TRect{0, 0, 320, 240};
    f->Reverse = c.Reverse;
    t->DrawFilter = f;
    Frame([&](T3DDrawer* d) { d->DrawTransition(a.get(), b.get(), t.get(), view, view.ViewSize); });
    EXPECT_EQ(c.Log, log) << static_cast<int>(c.Order) << " reverse " << c.Reverse << " time " << c.Time;
    EXPECT_EQ(f.get(), t->DrawFilter.get()) << "the cached filter was used";
  }
}

TEST_F(Transitions, SlideBIsLaidOutInItsOwnSizeCentredInTheViewport) {
  std::vector<std::string> log;
  auto a = Slide("A", 0xFFFF0000u, log);
  auto b = MakeRef<TFxItem>();
  T3DViewParams seen;
  b->OnDraw = [&](T3DDrawer* d) { seen = d->View; };
  // At its full duration the transition draws B alone, so the recorded view is the one laid out
  // for B.
  auto t = Dissolve(1000);
  const T3DViewParams view = ScreenView();
  Frame([&](T3DDrawer* d) { d->DrawTransition(a.get(), b.get(), t.get(), view, TFloatPoint{200, 100}); });
  EXPECT_FLOAT_EQ(200, seen.ViewSize.X);
  // The 200 x 100 slide is centred in 320 x 240: (320 - 200) / 2 = 60 and (240 - 100) / 2 = 70.
  EXPECT_FLOAT_EQ(60, seen.Center.X);
  EXPECT_FLOAT_EQ(70, seen.Center.Y);
}

}  // namespace
