/*
 * Checks how text elements measure, fit and draw a piece of text. The base class builds on widths
 * from its virtual methods, so its width caches, fitting, hit testing and rectangles are tested
 * with a stub whose widths are easy to predict. The image element is tested on real fonts: its
 * metrics must agree with the shared font services, and its rendered images are cached by colour.
 * The last test takes those services away for a moment and must put them back for the tests that
 * follow.
 */
#include "text/fonts/tqImageTextElement.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "tests/text/FontTestSupport.h"

namespace {

using fonttest::Font;

// An element whose characters are 10 pixels wide; counts its measurements.
class TFixedElement : public TTextElement {
 public:
  explicit TFixedElement(int32_t length) : TTextElement(TFontParams{}, 0) { Length = length; }
  int32_t Measured = 0;
  TFontMetrics GetFontMetrics() override { return TFontMetrics{8, 2, 10}; }
  // Returns the left and right edge of character i, so 3 gives 20 and 30, while 0 stands before
  // the text and gives 0 and 0. An index outside the text is clamped to its ends.
  TCaretPos GetCaretPos(int32_t i) override {
    i = std::clamp(i, 0, Length);
    return TCaretPos{i ? 10 * (i - 1) : 0, 10 * i};
  }
  bool IsClusterContinuation(int32_t) override { return false; }
  int32_t GetUnderlineThickness() override { return 1; }
  int32_t GetUnderlinePosition() override { return -2; }
  int32_t MeasureRange(int32_t, int32_t count) override {
    // A rise in this count is how the tests tell a fresh measurement from a cached width.
    ++Measured;
    return 10 * count;
  }
  TTextMeasure GetTextMeasure() override { return TTextMeasure{0, 10 * Length, 0, 10 * Length}; }
  TTextElement* CreateRangeElement(int32_t, int32_t count) override { return new TFixedElement(count); }
};

TEST(TextElement, PrefixAndSuffixCaches) {
  TRefPtr<TFixedElement> e = MakeRef<TFixedElement>(5);
  EXPECT_EQ(e->GetRangeWidth(1, 5), 50);  // the whole text: the measure, no cache
  EXPECT_TRUE(e->PrefixWidths.empty());
  EXPECT_EQ(e->Measured, 0);
  // A range from position 1 is a prefix: the first call measures it and the second is answered
  // from the cache, so Measured stays at 1.
  EXPECT_EQ(e->GetRangeWidth(1, 3), 30);
  EXPECT_EQ(e->GetRangeWidth(1, 3), 30);
  EXPECT_EQ(e->Measured, 1);
  EXPECT_EQ(e->GetRangeWidth(3, 3), 30);  // the last three
  EXPECT_EQ(e->GetRangeWidth(3, 9), 30);  // count cut to the end: the same suffix
  EXPECT_EQ(e->Measured, 2);
  EXPECT_EQ(e->SuffixWidths[2], 30);
  // One character short of the end: measured every time.
  e->GetRangeWidth(2, 3);
  e->GetRangeWidth(2, 3);
  // Characters 2 to 4 touch neither end of the text, so neither cache applies and the two calls
  // take the count from 2 to 4.
  EXPECT_EQ(e->Measured, 4);
  EXPECT_EQ(e->GetRangeWidth(2, 0), 0);
  EXPECT_EQ(e->GetRangeWidth(9, 2), 0);
}

TEST(TextElement, FitCount) {
  TRefPtr<TFixedElement> e = MakeRef<TFixedElement>(5);
  // FitCount asks this function for a smaller count while the text is too wide; here it gives up
  // one character at a time.
  const TStepBackFunc back = [](TTextElement*, int32_t n) { return n - 1; };
  struct Case {
    int32_t First, MaxWidth, Expected;
  };
  // With a limit of 49, five characters need 50 and are too wide, and one step back gives 40,
  // which fits. From position 3 with 25, three need 30 and two need 20. Start 0 gives the same as
  // start 1, and start 9, past the end, gives the same as the last character.
  for (const Case& c : {Case{1, 50, 5}, Case{1, 49, 4}, Case{1, 9, 0}, Case{3, 25, 2}, Case{0, 100, 5},
                        Case{9, 100, 1}, Case{2, 5, 0}})
    EXPECT_EQ(e->FitCount(c.First, c.MaxWidth, back), c.Expected) << c.First << " " << c.MaxWidth;
  // A step back to a word break.
  EXPECT_EQ(e->FitCount(1, 45, [](TTextElement*, int32_t n) { return n > 2 ? 2 : 0; }), 2);
  TRefPtr<TFixedElement> empty = MakeRef<TFixedElement>(0);
  EXPECT_EQ(empty->FitCount(1, 10, back), 0);
  // A step back that stays where it is (or goes forward) still comes down
  // one character at a time instead of asking again for ever.
  testsupport::ExpectEndsWithin(10, "fitting with a step back that does not move", [&] {
    // The first callback returns the count unchanged and the second a larger one, yet the results
    // must still come down to 2 (20 of 25 pixels) and to 0, as no character fits in 5.
    EXPECT_EQ(e->FitCount(1, 25, [](TTextElement*, int32_t n) { return n; }), 2);
    EXPECT_EQ(e->FitCount(2, 5, [](TTextElement*, int32_t n) { return n + 1; }), 0);
  });
}

TEST(TextElement, NearestBoundaryAndRects) {
  TRefPtr<TFixedElement> e = MakeRef<TFixedElement>(3);
  struct Case {
    int32_t X, Index;
  };
  // The middle of the first character is at 5. A tie goes to the left, so 5 gives boundary 0 and 6
  // gives 1; positions outside the text go to the nearer end.
  for (const Case& c : {Case{-7, 0}, Case{4, 0}, Case{5, 0}, Case{6, 1}, Case{15, 1}, Case{16, 2}, Case{99, 3}}) {
    int32_t index = -1;
    EXPECT_TRUE(e->FindNearestBoundary(c.X, index));
    EXPECT_EQ(index, c.Index) << c.X;
  }
  TRect r;
  e->GetBoundsRect(r, TPoint{5, 6});
  EXPECT_EQ(r, (TRect{5, 6, 35, 16}));
  e->GetDrawRect(r, TPoint{5, 6});
  // The drawing rectangle is one pixel wider than the bounds, 36 against 35.
  EXPECT_EQ(r, (TRect{5, 6, 36, 16}));
  e->Font.Style = fsUnderline;
  e->GetDrawRect(r, TPoint{5, 6});
  // The baseline is at 6 + 8 = 14. The underline starts 2 below it and is 1 thick, so the bottom
  // moves to 17, past the text's own 16.
  EXPECT_EQ(r.Bottom, 6 + 8 + 2 + 1);
}

class ImageTextElement : public fonttest::PinnedFonts {};

TEST_F(ImageTextElement, MeasuresThroughTheServices) {
  const TFontParams font = Font(u"DejaVu Sans", 12);
  TRefPtr<TImageTextElement> e =
      TRefPtr<TImageTextElement>::Adopt(CreateTextElement(u"xHellox", 2, 5, font, tdNone));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Text, u"Hello");
  EXPECT_EQ(e->Length, 5);
  EXPECT_EQ(e->GetCaretPos(0), (TCaretPos{0, 0}));
  const int32_t w1 = FontUtils()->GetTextWidth(font, u"Hello", 1, 1);
  EXPECT_EQ(e->GetCaretPos(1), (TCaretPos{0, w1}));
  EXPECT_EQ(e->GetCaretPos(99).Right, e->GetTextWidth());
  EXPECT_EQ(e->GetFontMetrics(), QueryFontMetrics(font));
  const TTextMeasure m = e->GetTextMeasure();
  EXPECT_EQ(m.Width, m.Left + m.Inner + m.Right);
  int32_t pos, thick;
  FontUtils()->GetUnderlineMetrics(font, pos, thick);
  EXPECT_EQ(e->GetUnderlinePosition(), pos);
  EXPECT_EQ(e->GetUnderlineThickness(), thick);
  TRefPtr<TTextElement> sub = TRefPtr<TTextElement>::Adopt(e->CreateRangeElement(2, 3));
  // The range counts from the element's own text: 2, 3 in Hello is ell, whereas in the source
  // string it would be Hel.
  EXPECT_EQ(static_cast<TImageTextElement*>(sub.get())->Text, u"ell");
  EXPECT_FALSE(e->IsClusterContinuation(2));
}

TEST_F(ImageTextElement, ImageCacheKeepsThreeColourCombinations) {
  TRefPtr<TImageTextElement> e =
      TRefPtr<TImageTextElement>::Adopt(CreateTextElement(u"Hello", 1, 5, Font(u"DejaVu Sans", 12), tdNone));
  const TFColor colours[4] = {MakeFColor(255, 0, 0), MakeFColor(0, 255, 0), MakeFColor(0, 0, 255),
                              MakeFColor(9, 9, 9)};
  auto draw = [&](int i) {
    // Only the colour changes between draws, so a higher RenderCount means that no cached image
    // had this colour.
    e->Font.Color = colours[i];
    TPoint origin;
    return e->GetImage(origin);
  };
  TImage* first = draw(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(draw(0), first);
  draw(1);
  draw(2);
  // New images go to the end of the list, so after colours 0, 1 and 2 the third entry is 2, the
  // newest. Colour 3 overwrites that one, and 0 and 1 stay.
  draw(3);  // reuses the third entry
  EXPECT_EQ(e->RenderCount(), 4);
  draw(2);  // gone: rendered again
  EXPECT_EQ(e->RenderCount(), 5);
  draw(1);  // still there, and moves to the front
  EXPECT_EQ(e->RenderCount(), 5);
  // The same pointer shows that this image survived both times the third entry was overwritten.
  EXPECT_EQ(draw(0), first);
  EXPECT_EQ(e->RenderCount(), 5);
  TRefPtr<TImageTextElement> empty =
      TRefPtr<TImageTextElement>::Adopt(CreateTextElement(u"", 1, 0, Font(u"DejaVu Sans", 12), tdNone));
  TPoint origin;
  EXPECT_FALSE(empty->HasText());
  EXPECT_EQ(empty->GetImage(origin), nullptr);
}

TEST_F(ImageTextElement, NoServicesNoElement) {
  TFontUtils* saved = FontUtils();
  // Holds the services while the global pointer is null; without this reference, clearing it could
  // destroy the object that is put back below.
  TRefObject::AddRef(saved);
  SetFontUtils(nullptr);
  EXPECT_EQ(CreateTextElement(u"x", 1, 1, Font(u"DejaVu Sans", 12), 0), nullptr);
  EXPECT_EQ(QueryFontMetrics(Font(u"DejaVu Sans", 12)), TFontMetrics{});
  SetFontUtils(saved);
}

}  // namespace
