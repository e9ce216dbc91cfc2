/*
 * Checks how a text producer turns laid-out lines into pixels: image size, background, line bands,
 * alignment, per-glyph output and early stop, followed by the rectangle list and the error image.
 * Most tests set a text through the fixture's Use, call one of the Produce methods and read back
 * single pixels or LineRects. The expected numbers come from the fake vectorizer: cells of 10
 * pixels, lines of 40 with the baseline 30 down, and a margin of 1 around the text.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imaging/SysBitmap.h"
#include "content/tqGlyphCache.h"
#include "content/tqKivFileAccessor2.h"
#include "content/tqTextProducer2.h"
#include "tests/content/TextPipeFakes.h"

namespace {

using namespace textpipe;

const TFColorA kWhite = MakeFColorA(255, 255, 255, 255);
// White at alpha 0 and not plain zero, so transparent pixels keep white colour bits;
// BackgroundFill compares the whole value.
const TFColorA kClearWhite = MakeFColorA(255, 255, 255, 0);

TFontParams Font72() { return DefaultTextFont(); }

struct ProducerFixture : public ::testing::Test {
  FakeVectorizerScope Fake;
  TRefPtr<TTextProducer2> Producer = MakeRef<TTextProducer2>();
  // Sets text and alignment together, so a loop can reuse the one Producer without keeping either
  // from the case before.
  void Use(const std::vector<String>& lines, TTextAlign align = ta_Left) {
    Producer->SetVectorText(NewSimpleVectorText(Font72(), lines).get(), true);
    Producer->Align = align;
  }
};

uint32_t Pixel(TImage* image, int32_t x, int32_t y) {
  TBitmap* b = image->GetBitmap();
  uint32_t p = 0;
  b->ReadPixels32(&p, 0, x, y, 1);
  return p;
}

// The columns holding any ink in the rows of a rectangle.
std::pair<int32_t, int32_t> InkColumns(TImage* image, int32_t top, int32_t bottom) {
  // The result is inclusive at both ends and stays at INT32_MAX and -1 when the rows hold no ink.
  int32_t lo = INT32_MAX, hi = -1;
  // The rows are clamped to the image, so a rectangle reaching past its edge causes no read
  // outside the bitmap.
  for (int32_t y = std::max(top, 0); y < std::min(bottom, image->Height()); ++y)
    for (int32_t x = 0; x < image->Width(); ++x)
      if (AlphaOf(Pixel(image, x, y)) > 0) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
  return {lo, hi};
}

TEST_F(ProducerFixture, NoLinesGiveTwoByTwo) {
  Use({});
  TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(Producer->ProduceSimple(kWhite, kClearWhite, 1));
  ASSERT_TRUE(image);
  // Without lines only the margin of 1 on each side is left.
  EXPECT_EQ(image->Width(), 2);
  EXPECT_EQ(image->Height(), 2);
  EXPECT_EQ(Producer->LineRects.Count, 0);
}

TEST_F(ProducerFixture, BackgroundFill) {
  struct Case {
    const char* What;
    TFColorA Back;
    uint32_t Outside;  // a pixel away from every glyph
  };
  const Case cases[] = {
      {"the text colour at alpha 0 stays transparent", kClearWhite, kClearWhite},
      {"an opaque background fills the rest", MakeFColorA(0, 0, 255, 255), MakeFColorA(0, 0, 255, 255)},
  };
  for (const Case& c : cases) {
    Use({u"AB"});
    TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(Producer->ProduceSimple(kWhite, c.Back, 1));
    ASSERT_TRUE(image) << c.What;
    EXPECT_EQ(Pixel(image.get(), 0, 0), c.Outside) << c.What;
    // Inside the first square (x 2..9 after the margin, 8 rows above the
    // baseline at 1 + 30): the text colour.
    EXPECT_EQ(Pixel(image.get(), 5, 27), kWhite) << c.What;
  }
}

TEST_F(ProducerFixture, UnderlineAndStrikeOutBands) {
  // The baseline lies at 1 + 30; the underline band 4 below it, 2 thick; the
  // strike-out band 12 above it. Column 10 lies between the two squares.
  struct Case {
    bool Underline, StrikeOut;
    bool InkBelow, InkAbove;
  };
  const Case cases[] = {{false, false, false, false}, {true, false, true, false}, {false, true, false, true},
                        {true, true, true, true}};
  for (const Case& c : cases) {
    Use({u"AB"});
    TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(
        Producer->Produce(kWhite, kClearWhite, 1, c.Underline, c.StrikeOut, TFloatPoint{0, 0}, String()));
    ASSERT_TRUE(image);
    // 31 + 4 = 35 for the underline and 31 - 12 = 19 for the strike-out. Alpha must be the full
    // 255, so a partly covered row does not pass as ink.
    EXPECT_EQ(AlphaOf(Pixel(image.get(), 10, 35)) == 255, c.InkBelow) << c.Underline << c.StrikeOut;
    EXPECT_EQ(AlphaOf(Pixel(image.get(), 10, 19)) == 255, c.InkAbove) << c.Underline << c.StrikeOut;
  }
}

TEST_F(ProducerFixture, RightAlignedLinesEndAtTheSameX) {
  Use({u"ABCD", u"AB"}, ta_Right);
  TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(Producer->ProduceSimple(kWhite, kClearWhite, 1));
  ASSERT_TRUE(image);
  ASSERT_EQ(Producer->LineRects.Count, 2);
  const TRect& a = Producer->LineRects.Items[0];
  const TRect& b = Producer->LineRects.Items[1];
  EXPECT_EQ(a.Right, b.Right);
  EXPECT_EQ(a.Width(), 40);
  EXPECT_EQ(b.Width(), 20);
  // The rectangles end at the same x, and so does the ink, because the last glyph of both lines is
  // the same square.
  EXPECT_EQ(InkColumns(image.get(), a.Top, a.Bottom).second, InkColumns(image.get(), b.Top, b.Bottom).second);
}

TEST_F(ProducerFixture, GlyphModeNumbersWordsAndLines) {
  Use({u"ab cd", u"ef"});
  TTxtBmpList items;
  ASSERT_TRUE(Producer->ProduceGlyphs(kWhite, kClearWhite, 1, false, false, TFloatPoint{0, 0}, items));
  ASSERT_EQ(items.Count, 6);
  // Word numbers run on across lines: "ef" is word 2 and does not start again at 0.
  const int32_t words[] = {0, 0, 1, 1, 2, 2};
  const int32_t lines[] = {0, 0, 0, 0, 1, 1};
  // The space gives no item but still takes a place in its line, so "c" is glyph 3 and not 2.
  const int32_t inLine[] = {0, 1, 3, 4, 0, 1};
  for (int32_t i = 0; i < 6; ++i) {
    TTxtBmpItem* it = items.Get(i);
    EXPECT_EQ(it->Word, words[i]) << i;
    EXPECT_EQ(it->Line, lines[i]) << i;
    EXPECT_EQ(it->GlyphInLine, inLine[i]) << i;
    // Every glyph bitmap holds the whole square, white.
    ASSERT_TRUE(it->Bitmap);
    EXPECT_GE(it->Bitmap->Width, 8);
    EXPECT_GE(it->Bitmap->Height, 8);
    EXPECT_LE(it->CellTopLeft.Y, float(it->Position.Y));
  }
  // An index outside the list gives null on either side.
  EXPECT_EQ(items.Get(6), nullptr);
  EXPECT_EQ(items.Get(-1), nullptr);
  EXPECT_EQ(Producer->LineRects.Count, 2);
}

TEST_F(ProducerFixture, AnAbortKeepsWhatWasDrawn) {
  Use({u"A", u"B", u"C"});
  int32_t calls = 0;
  // Abort is set during the second call. That line still gets its rectangle, the third is skipped,
  // and the image is returned all the same.
  Producer->OnLine = [&](TRefObject*, bool& abort) { abort = ++calls == 2; };
  TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(Producer->ProduceSimple(kWhite, kClearWhite, 1));
  ASSERT_TRUE(image);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Producer->LineRects.Count, 2);
}

TEST_F(ProducerFixture, OversizedScalesAreRefused) {
  Use({u"A"});
  // The 10 x 40 cell would become 10 million by 40 million pixels, so the result is null here and
  // false for the glyph mode below.
  EXPECT_FALSE(TRefPtr<TImage>::Adopt(Producer->ProduceSimple(kWhite, kClearWhite, 1e6)));
  TTxtBmpList items;
  EXPECT_FALSE(Producer->ProduceGlyphs(kWhite, kClearWhite, 1e6, false, false, TFloatPoint{0, 0}, items));
}

TEST(GlyphMode, OutlinesFarBeyondTheirCellsDoNotMultiplyTheText) {
  // One glyph of a 10-pixel cell whose outline spans 1000 x 1000 pixels,
  // forty times in a line: every glyph would copy nearly the whole text.
  GetFontCache()->SetKey(u"huge-outlines");
  TRefPtr<TGlyphCache> cache = MakeRef<TGlyphCache>();
  cache->Key = u"Huge:";
  TRefPtr<TGlyphData> g = MakeRef<TGlyphData>();
  // Cache key, letter and size must match the pointers added below, since they tie a pointer to
  // its glyph.
  g->Info.ID = TGlyphID{u"Huge:", u'A', 72};
  g->Info.A = 1, g->Info.B = 8, g->Info.C = 1, g->Info.Width = 10;
  g->Info.Ascent = 30, g->Info.Descent = 10, g->Info.Height = 40;
  AddRectPath(g->Path, -500, -900, 1000, 1000);
  cache->Glyphs.push_back(g);
  // Placed straight into the global cache, so the test needs no vectorizer.
  GetFontCache()->Caches.push_back(cache);
  TVectorFontMetrics m;
  m.Ascent = 30;
  m.Descent = 10;
  TRefPtr<TCachedVectorText> text = MakeRef<TCachedVectorText>(m, 1);
  // The pointers advance by the cell width, so the line is 400 pixels wide, while forty bitmaps of
  // 1000 x 1000 would hold 40 million pixels.
  for (int32_t i = 0; i < 40; ++i) text->Lines[0].Pointers.push_back(TGlyphPointer{u'A', u"Huge:", i * 10, 72});
  TRefPtr<TTextProducer2> producer = MakeRef<TTextProducer2>();
  producer->SetVectorText(text.get(), false);
  TTxtBmpList items;
  ASSERT_TRUE(producer->ProduceGlyphs(kWhite, kClearWhite, 1, false, false, TFloatPoint{0, 0}, items));
  // The call still succeeds, but the list is cut short after a few glyphs.
  EXPECT_GT(items.Count, 0);
  EXPECT_LE(items.Count, 5);
  // Another change of key keeps the huge glyph away from later tests.
  GetFontCache()->SetKey(u"huge-outlines-done");
}

TEST(RectList, RefusesEmptyRectanglesAndHitTests) {
  TRectList list;
  const struct {
    TRect R;
    int32_t Index;
  } cases[] = {{{0, 0, 10, 10}, 0}, {{5, 5, 5, 9}, -1}, {{5, 9, 8, 9}, -1}, {{3, 3, 1, 9}, -1}, {{20, 0, 30, 4}, 1}};
  // Add returns -1 when the right or bottom edge does not lie beyond the left or top. A refused
  // rectangle uses up no index, so the last one gets 1.
  for (const auto& c : cases) EXPECT_EQ(list.Add(c.R), c.Index);
  EXPECT_EQ(list.Count, 2);
  // Left and top count as inside, right and bottom as outside: column 29 and row 3 are the last
  // ones of the second rectangle.
  EXPECT_TRUE(list.Contains(0, 0));
  EXPECT_FALSE(list.Contains(10, 5));  // right is outside
  EXPECT_TRUE(list.Contains(29, 3));
  EXPECT_FALSE(list.Contains(25, 4));
  list.Clear();
  EXPECT_EQ(list.Count, 0);
  EXPECT_FALSE(list.Contains(0, 0));
}

TEST(ErrorImage, TwoLinesOnGrey) {
  FakeVectorizerScope fake;
  TImagePtr image = MakeErrorImage(u"/photos/pic.png", false, false);
  ASSERT_TRUE(image);
  TErrorImageText* text = image->Store->FindTag<TErrorImageText>();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->Lines[0], u" Image not found ");
  // The directory is cut from the path, and a space is put on either side of the name.
  EXPECT_EQ(text->Lines[1], u" pic.png ");
  // Half of the fake's 40-pixel lines, twice, and the margins.
  EXPECT_EQ(image->Height(), 2 + 40);
  EXPECT_EQ(Pixel(image.get(), 0, 0), MakeFColorA(100, 100, 100, 255));
  // Ink of the light grey text in both lines.
  int32_t light[2] = {0, 0};
  // Row 21 parts the two lines: 1 of margin and 20 for the first. Only the exact text colour
  // counts, so blended edge pixels are left out.
  for (int32_t y = 0; y < image->Height(); ++y)
    for (int32_t x = 0; x < image->Width(); ++x)
      if (Pixel(image.get(), x, y) == MakeFColorA(230, 230, 230, 255)) ++light[y < 21 ? 0 : 1];
  EXPECT_GT(light[0], 0);
  EXPECT_GT(light[1], 0);
}

}  // namespace
