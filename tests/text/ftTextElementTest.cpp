/*
 * Checks how a shaped text element splits text into font and direction runs, turns them into
 * glyphs and places the carets. Inserting text triggers the layout, after which the tests read the
 * runs, glyphs and caret positions directly and compare them with what the query methods return.
 * Caret positions are stored in logical character order, one more than there are characters, so
 * they fall where text runs right to left. The arrays count from 0, while methods that take a text
 * position count from 1. The last tests cover the font list worker and a picture of one mixed
 * line.
 */
#include "text/fonts/ftTextElement.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <thread>

#include "imaging/SysBitmap.h"
#include "tests/text/FontTestSupport.h"
#include "text/fonts/tqFontSubstitute.h"

namespace {

using fonttest::Font;

// The insertion lays the text out, so the element is ready to inspect on return. A test that needs
// a run filter has to build its element by hand, since the filter must be set before this
// insertion.
TRefPtr<TShapedTextElement> Shaped(const String& text, const TFontParams& font, int32_t direction = tdNone) {
  TRefPtr<TShapedTextElement> e = MakeRef<TShapedTextElement>(font, direction);
  e->InsertText(1, text, 1, TextLength(text));
  return e;
}

class ShapedText : public fonttest::PinnedFonts {};

TEST_F(ShapedText, LatinRunCaretsAndWidths) {
  TRefPtr<TShapedTextElement> e = Shaped(u"Hello", Font(u"DejaVu Sans", 12));
  ASSERT_EQ(e->Runs.size(), 1u);
  EXPECT_EQ(e->GlyphCount, 5);
  EXPECT_EQ(e->Glyphs.size(), 5u);
  // Without kerning the shaped advances are the measured ones.
  EXPECT_EQ(e->GetTextWidth(), CreateFontHandle(u"DejaVu Sans", 96, 12, 0)->TextExtent(u"Hello", 1, 5));
  // Entry i is the edge before character i, and the sixth entry is the end of the text.
  for (int32_t i = 0; i < 5; ++i) EXPECT_LT(e->CaretX[size_t(i)], e->CaretX[size_t(i) + 1]);
  EXPECT_EQ(e->CaretX[0], 0);
  EXPECT_EQ(e->CaretX[5], e->GetTextWidth());
  EXPECT_EQ(e->GetCaretPos(0), (TCaretPos{0, 0}));
  // Position 2 is the second character, so its edges are entries 1 and 2. Positions below 1 give
  // zeros, and those past the end stop at the text's width.
  EXPECT_EQ(e->GetCaretPos(2), (TCaretPos{e->CaretX[1], e->CaretX[2]}));
  EXPECT_EQ(e->GetCaretPos(-3), (TCaretPos{0, 0}));
  EXPECT_EQ(e->GetCaretPos(77).Right, e->GetTextWidth());
  EXPECT_EQ(e->MeasureRange(1, 5), e->GetTextWidth());
  // Takes a first character and a count: characters 2 and 3 lie between entries 1 and 3.
  EXPECT_EQ(e->GetRangeWidth(2, 2), e->CaretX[3] - e->CaretX[1]);
  EXPECT_FALSE(e->IsClusterContinuation(1));
  const TTextMeasure m = e->GetTextMeasure();
  // Left and Right are the space beside the ink and Inner the ink itself; together they make up
  // the full advance width.
  EXPECT_EQ(m.Width, m.Left + m.Inner + m.Right);
  EXPECT_GT(m.Inner, 0);
  int32_t index = -1;
  // One pixel beyond a boundary is still nearest to it. The index returned is one into CaretX.
  EXPECT_TRUE(e->FindNearestBoundary(e->CaretX[3] + 1, index));
  EXPECT_EQ(index, 3);
}

TEST_F(ShapedText, HebrewCaretsRunRightToLeft) {
  TRefPtr<TShapedTextElement> e = Shaped(u"\u05E9\u05DC\u05D5\u05DD", Font(u"DejaVu Sans", 12));
  ASSERT_EQ(e->Runs.size(), 1u);
  EXPECT_TRUE(e->Runs[0].RightToLeft);
  // The first character in reading order stands at the right end, so the caret before it is at the
  // full width and the one after the last character at 0.
  EXPECT_EQ(e->CaretX[0], e->GetTextWidth());
  for (int32_t i = 0; i < 4; ++i) EXPECT_GT(e->CaretX[size_t(i)], e->CaretX[size_t(i) + 1]) << i;
  EXPECT_EQ(e->CaretX[4], 0);
  // Mixed: the Latin run first, the Hebrew run to its right, carets inside
  // the Hebrew part falling.
  TRefPtr<TShapedTextElement> mixed = Shaped(u"ab \u05E9\u05DC", Font(u"DejaVu Sans", 12));
  ASSERT_EQ(mixed->Runs.size(), 2u);
  EXPECT_EQ(mixed->Runs[0].First, 0);
  EXPECT_GT(mixed->CaretX[3], mixed->CaretX[4]);
  // Character 3 is the space. The end of the Hebrew in reading order is its left edge, which
  // touches the right edge of that space.
  EXPECT_EQ(mixed->CaretX[5], mixed->CaretX[2] + mixed->GetRangeWidth(3, 1));
}

TEST_F(ShapedText, ArabicJoinsItsLetters) {
  TRefPtr<TShapedTextElement> alone = Shaped(u"\u0633", Font(u"DejaVu Sans", 12));
  // One letter repeated, so a difference between its glyphs can come only from joining.
  TRefPtr<TShapedTextElement> joined = Shaped(u"\u0633\u0633\u0633", Font(u"DejaVu Sans", 12));
  ASSERT_EQ(joined->GlyphCount, 3);
  // The middle seen joins both neighbours: not the isolated form.
  EXPECT_NE(joined->Glyphs[1], alone->Glyphs[0]);
  EXPECT_NE(joined->Glyphs[0], joined->Glyphs[1]);  // visual order: final, medial, initial
  EXPECT_TRUE(joined->Runs[0].RightToLeft);
}

TEST_F(ShapedText, RightToLeftEmbeddingOnLatin) {
  // An embedding sets the direction around the text, but Latin letters keep their own
  // left-to-right order inside it. Only the override further down forces the letters themselves to
  // run the other way.
  TRefPtr<TShapedTextElement> e = Shaped(u"abc", Font(u"DejaVu Sans", 12), tdRtlEmbed);
  EXPECT_EQ(e->Length, 3);
  ASSERT_EQ(e->CaretX.size(), 4u);
  EXPECT_EQ(e->CaretX[0], 0);
  EXPECT_LT(e->CaretX[1], e->CaretX[2]);
  EXPECT_EQ(e->CaretX[3], e->GetTextWidth());
  // An override reverses the letters.
  TRefPtr<TShapedTextElement> o = Shaped(u"abc", Font(u"DejaVu Sans", 12), tdRtlOverride);
  EXPECT_EQ(o->CaretX[0], o->GetTextWidth());
  EXPECT_EQ(o->CaretX[3], 0);
}

TEST_F(ShapedText, FallbackRunsAndGlyphInfo) {
  // The pinned Latin face lacks the Chinese character, so the text splits into three runs: abc,
  // the one character in the fallback font, and def.
  TRefPtr<TShapedTextElement> e = Shaped(u"abc\u4E2Ddef", Font(u"DejaVu Sans", 12, fsBold));
  ASSERT_EQ(e->Runs.size(), 3u);
  EXPECT_EQ(e->Runs[1].Font.Name, u"Droid Sans Fallback");
  EXPECT_EQ(e->GetGlyphCount(), 7);
  TGlyphInfo info;
  e->GetGlyphInfo(3, info);
  // The font is described as family, colon and style words, the form ParseFontDescription reads
  // back. The fallback run keeps the bold style that was asked for.
  EXPECT_EQ(info.ID.Font, u"Droid Sans Fallback:Bold");
  EXPECT_EQ(info.ID.Size, e->Runs[1].Font.Size);
  EXPECT_EQ(info.X, e->CaretX[3]);
  // A and C are the space before and after the ink, and B is the width of the ink.
  EXPECT_EQ(info.Width, info.A + info.B + info.C);
  EXPECT_EQ(info.Height, info.Ascent + info.Descent);
  EXPECT_NE(info.ID.Glyph, 0);
  e->GetGlyphInfo(4, info);
  EXPECT_EQ(info.ID.Font, u"DejaVu Sans:Bold");
  EXPECT_EQ(info.X, e->CaretX[4]);
  // info still holds glyph 4 from the call before, so a 0 here shows that an index past the end
  // overwrites it.
  e->GetGlyphInfo(99, info);
  EXPECT_EQ(info.ID.Glyph, 0);
  EXPECT_EQ(FontStyleText(fsBold | fsItalic | fsUnderline | fsStrikeOut), u"Bold,Italic,Underline,StrikeOut");
  EXPECT_EQ(FontStyleText(fsItalic), u"Italic");
  EXPECT_EQ(FontStyleText(0), u"");
}

TEST_F(ShapedText, UncoveredSizeZeroAndClusters) {
  // Two private-use characters, each a surrogate pair in UTF-16, that no available font covers.
  // They stay together in one run marked as not covered.
  TRefPtr<TShapedTextElement> none = Shaped(u"\U000F0000\U000F0001", Font(u"DejaVu Sans", 12));
  ASSERT_EQ(none->Runs.size(), 1u);
  EXPECT_FALSE(none->Runs[0].Covered);
  EXPECT_EQ(none->Runs[0].Font.Name, u"Wingdings");
  EXPECT_EQ(none->Glyphs[0], 0);  // the default glyph
  // A size of 0 is replaced by 8 points, in the element's own font as well as in its runs.
  TRefPtr<TShapedTextElement> tiny = Shaped(u"ab", Font(u"DejaVu Sans", 0));
  EXPECT_EQ(tiny->Font.Size, 8);
  EXPECT_EQ(tiny->Runs[0].Font.Size, 8);
  // One letter, two combining marks and an x. Positions 2 and 3 continue the cluster begun at 1;
  // position 5 lies past the end and continues nothing.
  TRefPtr<TShapedTextElement> marks = Shaped(u"e\u0301\u0302x", Font(u"DejaVu Sans", 12));
  EXPECT_FALSE(marks->IsClusterContinuation(1));
  EXPECT_TRUE(marks->IsClusterContinuation(2));
  EXPECT_TRUE(marks->IsClusterContinuation(3));
  EXPECT_FALSE(marks->IsClusterContinuation(4));
  EXPECT_FALSE(marks->IsClusterContinuation(5));
  EXPECT_EQ(marks->CaretX[1], marks->CaretX[0]);  // no caret stop inside the cluster
}

TEST_F(ShapedText, MoreGlyphsThanCharacters) {
  // Presentation forms and precomposed letters the face lacks are decomposed
  // by the shaper into more glyphs than characters.
  bool found = false;
  for (const char16_t* t : {u"\uFB2C\uFB2D\uFB2C", u"\uFB2F\uFB1D", u"\u0344\u0344", u"\u2ADC\u2ADC", u"\u1E9B"}) {
    TRefPtr<TShapedTextElement> e = Shaped(t, Font(u"DejaVu Sans", 12));
    EXPECT_EQ(e->Glyphs.size(), size_t(e->GlyphCount));
    EXPECT_EQ(e->CharGlyph.size(), size_t(e->Length));
    // Maps each character to a glyph. With more glyphs than characters the two indexes drift
    // apart, so entries must be checked against the glyph count and not the length.
    for (int32_t g : e->CharGlyph) EXPECT_LT(g, e->GlyphCount);
    TGlyphInfo info;
    for (int32_t g = 0; g < e->GlyphCount; ++g) e->GetGlyphInfo(g, info);
    // One expanding text is enough, because which of the candidates gets decomposed depends on the
    // glyphs the face has.
    found = found || e->GlyphCount > e->Length;
  }
  EXPECT_TRUE(found) << "no text shaped into more glyphs than characters";
}

TEST_F(ShapedText, RunFilterRangeElementsAndEmptyText) {
  TRefPtr<TShapedTextElement> e = MakeRef<TShapedTextElement>(Font(u"DejaVu Sans", 12), tdNone);
  // The filter is asked about a candidate font for a run, and handled = true accepts it. Refusing
  // DejaVu Sans makes the layout move on to the next candidate, Liberation Sans.
  e->OnRunFilter = [](const String&, int32_t, int32_t, const TFontParams& f, bool, bool& handled) {
    handled = f.Name != u"DejaVu Sans";
  };
  e->InsertText(1, u"abc", 1, 3);
  ASSERT_EQ(e->Runs.size(), 1u);
  EXPECT_EQ(e->Runs[0].Font.Name, u"Liberation Sans");
  TRefPtr<TShapedTextElement> whole = Shaped(u"Hello world", Font(u"DejaVu Sans", 12));
  // Starts at the w, and the count of 99 is cut to the five characters left.
  TRefPtr<TTextElement> sub = TRefPtr<TTextElement>::Adopt(whole->CreateRangeElement(7, 99));
  EXPECT_EQ(static_cast<TShapedTextElement*>(sub.get())->Text, u"world");
  EXPECT_EQ(sub->Length, 5);
  TRefPtr<TShapedTextElement> empty = Shaped(u"", Font(u"DejaVu Sans", 12));
  EXPECT_EQ(empty->GetTextMeasure(), TTextMeasure{});
  EXPECT_EQ(empty->GetCaretPos(1), (TCaretPos{0, 0}));
  TPoint origin;
  EXPECT_EQ(empty->RenderBitmap(Font(u"DejaVu Sans", 12), origin), nullptr);
  // Inserting in the middle lays out again.
  whole->InsertText(6, u",", 1, 1);
  EXPECT_EQ(whole->Text, u"Hello, world");
  EXPECT_EQ(whole->CaretX.size(), 13u);
}

TEST_F(ShapedText, LayoutsFromSeveralThreads) {
  std::vector<std::thread> threads;
  // Threads only count their failures here; the check itself runs in the test's own thread after
  // the joins.
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&bad, t] {
      for (int i = 0; i < 20; ++i) {
        // Each thread uses its own size, 9 to 12 points, so different fonts are being created and
        // looked up at the same time.
        TRefPtr<TShapedTextElement> e = Shaped(u"ab\u4E2D\u05D0c", Font(u"DejaVu Sans", float(9 + t)));
        // Latin, Chinese, Hebrew and Latin again make four runs, with one glyph for each of the
        // five characters.
        if (e->Runs.size() != 4 || e->GlyphCount != 5) ++bad;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(ShapedText, SpacesHaveNoInk) {
  TRefPtr<TShapedTextElement> e = Shaped(u"   ", Font(u"DejaVu Sans", 12));
  // With no ink to measure from, the whole advance is reported as the space on the right.
  const TTextMeasure m = e->GetTextMeasure();
  EXPECT_GT(m.Width, 0);
  EXPECT_EQ(m.Left, 0);
  EXPECT_EQ(m.Inner, 0);
  EXPECT_EQ(m.Right, m.Width);
}

TEST_F(ShapedText, DrawRect) {
  TRefPtr<TShapedTextElement> e = Shaped(u"Hello", Font(u"DejaVu Sans", 12));
  TRect r;
  e->GetDrawRect(r, TPoint{3, 4});
  const TTextMeasure m = e->GetTextMeasure();
  // The rectangle starts at the ink and not at the origin, and is two pixels wider than the ink.
  // Its height is the font's line height, whatever the letters are.
  EXPECT_EQ(r, (TRect{3 + m.Left, 4, 3 + m.Left + m.Inner + 2, 4 + e->GetFontMetrics().Height}));
}

TEST_F(ShapedText, FontListWorker) {
  ASSERT_TRUE(FontThreadFactory);
  TRefPtr<TFontThread> worker = TRefPtr<TFontThread>::Adopt(FontThreadFactory());
  // The names are read only after the worker has finished, and then under its own lock.
  worker->WaitFor();
  TMonitorLock guard(*worker);
  ASSERT_TRUE(worker->FontNames);
  EXPECT_EQ(worker->FontNames->GetCount(), 3);
  EXPECT_GE(worker->FontNames->IndexOf(u"dejavu sans"), 0);  // case-insensitive
  TRefPtr<TStringList> plain = MakeRef<TStringList>();
  // The same listing without a thread. Each name carries an object with the font's properties.
  LoadFcFontNames(plain.get());
  ASSERT_EQ(plain->GetCount(), 3);
  auto* info = static_cast<TFontInfo*>(plain->GetObject(0));
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->Scalable);
  EXPECT_FALSE(info->FixedPitch);
  plain->ClearObjects(true);
}

// One line of Latin, CJK and Hebrew drawn through the shaped element, for
// review: written when REELTUNE_TEXT_PNG names a file.
TEST_F(ShapedText, MixedLinePicture) {
  TFontParams font = Font(u"DejaVu Sans", 20);
  font.Color = MakeFColor(20, 20, 120);
  font.Color2 = MakeFColor(255, 255, 255);
  // Gives opaque rows of three bytes per pixel, which the ink count and the PNG export below rely
  // on.
  font.SingleColor = false;
  TRefPtr<TShapedTextElement> e =
      Shaped(u"Reeltune \u4E2D\u6587\u5B57\u5E55 and \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD!", font);
  ASSERT_GE(e->Runs.size(), 4u);
  TPoint origin;
  TRefPtr<TBitmap> bitmap = TRefPtr<TBitmap>::Adopt(e->RenderBitmap(font, origin));
  ASSERT_TRUE(bitmap);
  auto* sys = dynamic_cast<TSysBitmap*>(bitmap.get());
  ASSERT_TRUE(sys);
  // Ink may reach beyond the advances, so the bitmap can be wider than the text but not narrower.
  EXPECT_GE(bitmap->Width, e->GetTextWidth());
  int ink = 0;
  for (int32_t y = 0; y < sys->Height; ++y)
    for (int32_t x = 0; x < sys->Width; ++x) ink += sys->Row24(y)[x] == font.Color;
  EXPECT_GT(ink, 100);
  const char* out = std::getenv("REELTUNE_TEXT_PNG");
  // The picture is optional: with the variable unset or empty, the test ends after its checks.
  if (!out || !*out) return;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(sys->Width);
  image.height = png_uint_32(sys->Height);
  image.format = PNG_FORMAT_BGR;
  // Rows are copied without any padding at their ends, because the row stride of 0 passed below
  // tells libpng that they are tightly packed.
  std::vector<uint8_t> pixels;
  for (int32_t y = 0; y < sys->Height; ++y)
    pixels.insert(pixels.end(), sys->Row8(y), sys->Row8(y) + 3 * sys->Width);
  EXPECT_NE(png_image_write_to_file(&image, out, 0, pixels.data(), 0, nullptr), 0);
}

}  // namespace
