/*
 * Checks how a box generator turns fill, frame colour, frame width, corner radius and scale into
 * pixels, and how its views are shared, hit-tested and outlive it. The first tests set up a
 * generator by hand, take a view of a given size from it and read single pixels back from the
 * view's image. The last two start from a styles text instead, so that a state builds the
 * generator from its keys and hands out the views. Views are reference counted, and several
 * expectations hold only while a particular holder is still alive.
 */
#include "controls/tqControlStylesUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/tqControlStyles.h"
#include "core/log/tqLog.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqPixelFormat.h"

namespace {

// The top byte of rgb must be clear, since the alpha is merely or-ed over it.
TFColorA Argb(uint32_t rgb, uint32_t alpha = 255) { return alpha << 24 | rgb; }

// A 24-bit bitmap stores no alpha, so its pixels come back with 255 and compare equal to opaque
// Argb values.
uint32_t Pixel(TImage* image, int32_t x, int32_t y) {
  TDirectBitmap* bitmap = image->GetDirectBitmap();
  if (bitmap->BytesPerPixel() == 4) return bitmap->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)];
  return FColorToFColorA(bitmap->Rows24[static_cast<size_t>(y)][static_cast<size_t>(x)], 255);
}

// Frame and radius are given unscaled; the scale is handed to the generator separately.
TRefPtr<TBoxGenerator> Box(float scale, TFColorA fill, TFColorA frameColor, float frame, float radius) {
  auto box = MakeRef<TBoxGenerator>(scale);
  box->Fill = fill;
  box->FrameColor = frameColor;
  box->FrameWidth = frame;
  box->Radius = radius;
  return box;
}

// GetView returns a reference that the caller owns. Adopt takes it over without counting it again,
// so resetting the result really lets the view go.
TRefPtr<TStageView> ViewOf(TStageGenerator* g, int32_t w, int32_t h) {
  return TRefPtr<TStageView>::Adopt(g->GetView(w, h));
}

// How many pixels of a row, from the left edge, carry the frame colour.
int32_t FrameRun(TImage* image, int32_t y, TFColorA frame) {
  // Stops at the first pixel of another colour. The frame colour must therefore differ from the
  // fill, or the run would go on across the inside.
  int32_t n = 0;
  while (n < image->Width() && Pixel(image, n, y) == frame) ++n;
  return n;
}

// Replaces the debug log while it lives. The log's callback points into this object, so the
// destructor puts the default log back before Lines is destroyed.
struct LogCapture {
  std::vector<String> Lines;
  LogCapture() {
    TLog* log = new TLog();
    log->Output = [this](const String& s) { Lines.push_back(s); };
    SetDebugLog(log);
  }
  ~LogCapture() { SetDefaultDebugLog(); }
};

}  // namespace

TEST(BoxStages, ViewsOfOneSizeAreSharedAndRenderedOnce) {
  auto box = Box(1, Argb(0xC0C0C0), Argb(0x202020), 1, 0);
  TRefPtr<TStageView> a = ViewOf(box.get(), 85, 23);
  TRefPtr<TStageView> b = ViewOf(box.get(), 85, 23);
  EXPECT_EQ(a.get(), b.get());
  // Another size in the same bucket ((w + h) mod 64) is a view of its own.
  TRefPtr<TStageView> other = ViewOf(box.get(), 86, 22);
  EXPECT_NE(other.get(), a.get());
  EXPECT_EQ(a->GetImage(), b->GetImage());
  ASSERT_NE(a->GetImage(), nullptr);
  // One rendering serves both holders of the 85 x 23 view. The 86 x 22 view exists too, but adds
  // nothing because its image has not been asked for.
  EXPECT_EQ(box->RenderCount, 1);
  // When the last holder lets it go the next request makes a new view.
  a.reset();
  // Both references have to go; with either one left, the next request would find the old view and
  // its image.
  b.reset();
  TRefPtr<TStageView> again = ViewOf(box.get(), 85, 23);
  ASSERT_NE(again->GetImage(), nullptr);
  EXPECT_EQ(box->RenderCount, 2);
  // This view was held throughout, so dropping its neighbour in the bucket (both sums are 108,
  // which gives 44) must not have lost it.
  EXPECT_EQ(ViewOf(box.get(), 86, 22).get(), other.get());
}

TEST(BoxStages, FrameBandsAreScaledAndRoundedToEven) {
  const TFColorA fill = Argb(0xC0C0C0), frame = Argb(0x202020);
  struct Case {
    float scale, frame;
    // Expected width in whole pixels: 1.5 x 1 rounds up to 2, while 2.5 x 1 and 1.25 x 2 both give
    // 2.5 and round down to 2.
    int32_t bands;
  } cases[] = {{1, 1, 1}, {1.5f, 1, 2}, {2, 1, 2}, {2.5f, 1, 2}, {1, 0, 0}, {1.25f, 2, 2}};
  for (const Case& c : cases) {
    auto box = Box(c.scale, fill, frame, c.frame, 0);
    TRefPtr<TStageView> view = ViewOf(box.get(), 20, 10);
    TImage* image = view->GetImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(FrameRun(image, 5, frame), c.bands) << c.scale << " x " << c.frame;
    // The first pixel inside the right-hand frame: with 2 bands, columns 18 and 19 are frame and
    // column 17 is fill.
    EXPECT_EQ(Pixel(image, 19 - c.bands, 5), fill) << c.scale;
    EXPECT_EQ(Pixel(image, 10, 9 - c.bands), fill) << c.scale;
    if (c.bands) {
      EXPECT_EQ(Pixel(image, 10, 9), frame);
    }
    // Opaque square boxes are made without alpha.
    EXPECT_EQ(image->GetDirectBitmap()->BytesPerPixel(), 3);
  }
}

TEST(BoxStages, BandsBlendTheirColourOverTheFill) {
  // A half-transparent frame over an opaque fill: c + channel * k div 256.
  auto opaque = Box(1, Argb(0xFF0000), Argb(0x0000FF, 128), 1, 0);
  TRefPtr<TStageView> v1 = ViewOf(opaque.get(), 4, 4);
  TImage* image = v1->GetImage();
  // Red is 255 * 127 div 256 = 126 and blue is the premultiplied 128; the result is opaque again.
  EXPECT_EQ(Pixel(image, 0, 0), Argb(255 * 127 / 256 << 16 | 128));
  EXPECT_EQ(Pixel(image, 1, 1), Argb(0xFF0000));
  // Over a transparent fill a pixel takes the premultiplied colour: the box
  // is held premultiplied, so that it shows the band in its own colour at
  // half alpha, not darkened.
  auto clear = Box(1, 0, Argb(0x0000FF, 128), 1, 0);
  TRefPtr<TStageView> v2 = ViewOf(clear.get(), 4, 4);
  ASSERT_NE(v2->GetImage(), nullptr);
  EXPECT_TRUE(v2->GetImage()->Params.PixelFormat->Premultiplied);
  // Asks the store for the bitmap in its premultiplied form, because Pixel shows the colour with
  // the alpha divided out again.
  auto* held = dynamic_cast<TDirectBitmap*>(
      v2->GetImage()->Store->GetBitmap(0, pfA8r8g8b8(), TDirectBitmap::ClassInfo()));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->Rows32[0][0], Argb(128, 128));
  const uint32_t shown = Pixel(v2->GetImage(), 0, 0);
  EXPECT_EQ(AlphaOf(shown), 128u);
  // Leaves room for rounding when the premultiplied 128 is turned back into a full channel.
  EXPECT_GE(BlueOf(shown), 254u);
  EXPECT_EQ(shown & 0xFFFF00u, 0u);
  EXPECT_EQ(AlphaOf(Pixel(v2->GetImage(), 1, 1)), 0u);
  // A half-transparent fill is premultiplied before the bands go over it.
  auto veiled = Box(1, Argb(0xFF0000, 128), Argb(0x0000FF, 128), 1, 0);
  TRefPtr<TStageView> v3 = ViewOf(veiled.get(), 4, 4);
  const uint32_t inner = Pixel(v3->GetImage(), 1, 1), band = Pixel(v3->GetImage(), 0, 0);
  EXPECT_EQ(AlphaOf(inner), 128u);
  EXPECT_GE(RedOf(inner), 254u);
  // 128 * 127 div 256 is 63, so the alpha is 191. The fill's red shrinks to the same 63 and the
  // band's blue is 128; divided by 191 they show as about 84 and 171.
  EXPECT_EQ(AlphaOf(band), 128u + 128u * 127u / 256u);
  EXPECT_NEAR(RedOf(band), 255.0 * 63 / 191, 2);
  EXPECT_NEAR(BlueOf(band), 255.0 * 128 / 191, 2);
}

TEST(BoxStages, NothingToDrawGivesNoImageAndNoHit) {
  // The frame is 1 wide but its colour is fully transparent, as is the fill, so there is nothing
  // to render.
  auto box = Box(1, 0, 0, 1, 0);
  TRefPtr<TStageView> view = ViewOf(box.get(), 10, 10);
  EXPECT_EQ(view->GetImage(), nullptr);
  EXPECT_EQ(box->RenderCount, 0);
  auto round = Box(1, 0, 0, 1, 5);
  TRefPtr<TStageView> rv = ViewOf(round.get(), 10, 10);
  EXPECT_FALSE(rv->HitTest(5, 5));
  // A size of zero renders nothing either.
  auto solid = Box(1, Argb(0xFFFFFF), 0, 0, 4);
  EXPECT_EQ(ViewOf(solid.get(), 0, 10)->GetImage(), nullptr);
  EXPECT_FALSE(ViewOf(solid.get(), 10, 0)->HitTest(0, 0));
}

TEST(BoxStages, RoundBoxesAreHitOnlyInside) {
  // A 13 x 13 radio circle.
  auto circle = Box(1, Argb(0xFFFFFF), Argb(0x404040), 1, 6.5f);
  TRefPtr<TStageView> view = ViewOf(circle.get(), 13, 13);
  EXPECT_FALSE(view->HitAll);
  struct Case {
    int32_t x, y;
    bool hit;
  } cases[] = {{6, 6, true}, {0, 0, false}, {12, 12, false}, {12, 0, false}, {6, 1, true},
               {-1, 6, false}, {13, 6, false}, {6, 13, false}};
  for (const Case& c : cases) EXPECT_EQ(view->HitTest(c.x, c.y), c.hit) << c.x << "," << c.y;
  // Square boxes hit everywhere inside, even where they are transparent.
  auto square = Box(1, 0, Argb(0x404040), 1, 0);
  TRefPtr<TStageView> sv = ViewOf(square.get(), 13, 13);
  EXPECT_TRUE(sv->HitAll);
  EXPECT_TRUE(sv->HitTest(6, 6));
  EXPECT_FALSE(sv->HitTest(13, 0));
}

TEST(BoxStages, FractionalFramesAreAntialiased) {
  const TFColorA fill = Argb(0xFFFFFF), frame = Argb(0x000000);
  // Here the width itself is fractional. A whole width that only becomes 1.5 through the scale is
  // rounded to full bands instead, as the test of the bands shows.
  auto box = Box(1, fill, frame, 1.5f, 0);
  TRefPtr<TStageView> view = ViewOf(box.get(), 10, 10);
  TImage* image = view->GetImage();
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->GetDirectBitmap()->BytesPerPixel(), 4);
  // The ring is 1.5 pixels wide: the first column is frame, the second
  // partly covered, the middle is fill.
  EXPECT_EQ(AlphaOf(Pixel(image, 0, 5)), 255);
  EXPECT_EQ(Pixel(image, 0, 5) & 0xFFFFFF, 0u);
  const uint32_t partial = Pixel(image, 1, 5);
  // Half coverage of black over white lies near 0x80; the wide bounds leave the exact filter open.
  EXPECT_GT(RedOf(partial), 0x20);
  EXPECT_LT(RedOf(partial), 0xE0);
  EXPECT_EQ(Pixel(image, 5, 5), fill);
}

TEST(BoxStages, ViewsOutliveTheirGenerator) {
  auto box = Box(1, Argb(0x808080), 0, 0, 0);
  TRefPtr<TStageView> view = ViewOf(box.get(), 8, 8);
  ASSERT_NE(view->GetImage(), nullptr);
  // The image was rendered before this, so the view can still show it without a generator.
  box.reset();
  EXPECT_EQ(view->Generator, nullptr);
  EXPECT_NE(view->GetImage(), nullptr);
}

TEST(BoxStages, StatesMakeTheirStageFromTheirKeys) {
  auto store = MakeRef<TStylesStore>(TByteString::FromUtf8("[x]\n"
                                                           "object def\n  fone=#FF0000\n  frame=1\n  round=4\nend\n"
                                                           "object neg\n  fone=#FF0000\n  frame=-3\nend\n"
                                                           "object big\n  fone=#FF0000\n  round=250\nend\n"
                                                           "object patch\n  typ=9patch\nend\n"),
                                     u"lightcolors");
  // The scale reaches the stage as it is, while frame and radius keep the values of the text.
  TStyleState* def = store->GetStyleState(u"x", u"def", 1.5f);
  auto* stage = dynamic_cast<TBoxGenerator*>(def->MakeStage());
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->Scale, 1.5f);
  EXPECT_EQ(stage->Fill, Argb(0xFF0000));
  EXPECT_EQ(stage->FrameWidth, 1);
  EXPECT_EQ(stage->Radius, 4);
  EXPECT_EQ(def->MakeStage(), stage);
  EXPECT_EQ(store->GetStyleState(u"x", u"patch", 1)->MakeStage(), nullptr);

  // Bad values draw as if they were empty and are told once.
  LogCapture log;
  for (const char16_t* name : {u"neg", u"big"}) {
    TStyleState* state = store->GetStyleState(u"x", name, 1);
    auto* box = dynamic_cast<TBoxGenerator*>(state->MakeStage());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->FrameWidth, 0);
    EXPECT_EQ(box->Radius, 0);
    // A second call must not log again: two bad states give two lines in all.
    state->MakeStage();
    TRefPtr<TStageView> view = TRefPtr<TStageView>::Adopt(state->GetView(6, 6));
    ASSERT_NE(view->GetImage(), nullptr);
    EXPECT_EQ(Pixel(view->GetImage(), 0, 0), Argb(0xFF0000));
  }
  EXPECT_EQ(log.Lines.size(), 2u);
}

TEST(BoxStages, UpdateViewTellsWhetherTheHeldViewChanged) {
  auto store =
      MakeRef<TStylesStore>(TByteString::FromUtf8("[x]\nobject def\n  fone=#00FF00\nend\n"), u"lightcolors");
  TStyleState* state = store->GetStyleState(u"x", u"def", 1);
  // A plain pointer that owns one reference. UpdateView swaps it and releases the old view, so it
  // must start as null or as a view held this way.
  TStageView* held = nullptr;
  EXPECT_TRUE(TStyleState::UpdateView(state, held, 10, 10));
  TStageView* first = held;
  EXPECT_EQ(first->RefCount(), 1);
  EXPECT_FALSE(TStyleState::UpdateView(state, held, 10, 10));
  EXPECT_EQ(held, first);
  // An unchanged view must not gain a reference, or repeated updates would leak it.
  EXPECT_EQ(first->RefCount(), 1);
  EXPECT_TRUE(TStyleState::UpdateView(state, held, 12, 10));
  EXPECT_NE(held, nullptr);
  // A null state releases the held view, which also leaves nothing to free at the end of the test.
  EXPECT_TRUE(TStyleState::UpdateView(nullptr, held, 12, 10));
  EXPECT_EQ(held, nullptr);
  EXPECT_FALSE(TStyleState::UpdateView(nullptr, held, 12, 10));
}
