/*
 * Checks the measuring of vector text: glyph metrics widened to the outlines, line metrics,
 * extents, bitmap size and drawing bounds. Most tests feed TVectorText through StubText, whose
 * overrides hand out glyphs with chosen numbers, so each expected size can be worked out by hand.
 * The last tests use TSimpleVectorText on the pinned fonts, and one of them draws the outlines to
 * confirm that the computed size holds the ink.
 */
#include "text/vector/tqVectorText.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/PngDump.h"
#include "tests/text/FontTestSupport.h"
#include "text/vector/tqRasterHelper.h"

namespace {

using fonttest::Font;

// A text of given glyphs: each glyph has its metrics, x offset and outline
// (an axis-aligned box, or none); outline reads are counted.
struct StubGlyph {
  TVectorGlyphMetrics Metrics;
  // Distance from the start of the line to the glyph's origin; the box below is relative to that
  // origin.
  int32_t X = 0;
  bool HasBox = false;
  float Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// The overrides index Lines without a check, so they depend on the base class turning away lines
// and glyphs out of range before it calls them.
class StubText : public TVectorText {
 public:
  // The base is initialised before the member, so the line count is read before the vector is
  // moved from.
  StubText(const TVectorFontMetrics& m, std::vector<std::vector<StubGlyph>> lines)
      : TVectorText(m, int32_t(lines.size())), Lines(std::move(lines)) {}
  std::vector<std::vector<StubGlyph>> Lines;
  int32_t PathReads = 0;

  int32_t GetGlyphCount(int32_t line) override { return int32_t(Lines[size_t(line)].size()); }
  void GetGlyphInfo(int32_t line, int32_t index, TVectorGlyphMetrics& info, int32_t& x) override {
    info = Lines[size_t(line)][size_t(index)].Metrics;
    x = Lines[size_t(line)][size_t(index)].X;
  }
  void GetGlyphPath(int32_t line, int32_t index, TPath& path) override {
    ++PathReads;
    // Starts from an empty path, so a glyph without a box reports a count of 0, the sign that
    // there is nothing to draw.
    path.Count = 0;
    const StubGlyph& g = Lines[size_t(line)][size_t(index)];
    if (g.HasBox) AddRectPath(path, g.Left, g.Top, g.Right - g.Left, g.Bottom - g.Top);
  }
};

TVectorFontMetrics FontMetrics(int32_t ascent, int32_t descent) {
  TVectorFontMetrics m;
  m.Ascent = ascent;
  m.Descent = descent;
  return m;
}

// A glyph of advance w whose ink box is [l, r] x [top, bottom] (y downward).
StubGlyph Glyph(int32_t x, int32_t w, float l, float top, float r, float bottom) {
  StubGlyph g;
  g.X = x;
  // The fields are A, B, C, Width, Ascent, Descent and Height. A + B + C equals Width, and these
  // starting values match FontMetrics(10, 3) whatever the ink box is.
  g.Metrics = TVectorGlyphMetrics{0, w, 0, w, 10, 3, 13};
  g.HasBox = true;
  g.Left = l;
  g.Top = top;
  g.Right = r;
  g.Bottom = bottom;
  return g;
}

// Each size includes a margin of two pixels. The scaled ascent is compared in single and double
// precision, so a tiny positive difference rounds up to a whole pixel: the last row gives 2 + 1 +
// 1 = 4.
TEST(VectorText, ZeroLinesNeedOnlyTheMargin) {
  struct Case {
    int32_t Ascent, Descent;
    double Scale;
    float W, H;
  };
  const Case cases[] = {
      {10, 3, 1.0, 2, 2},
      {0, 0, 1.0, 2, 2},
      {3, 3, 1.1, 2, 2},  // single(3.3) lies below 3.3: no extra pixel
      {1, 1, 1.1, 2, 4},  // single(1.1) lies above 1.1: a pixel top and bottom
  };
  for (const Case& c : cases) {
    TRefPtr<StubText> t = MakeRef<StubText>(FontMetrics(c.Ascent, c.Descent), std::vector<std::vector<StubGlyph>>{});
    const TFloatPoint s = t->GetBitmapSize(c.Scale, 0);
    EXPECT_EQ(s.X, c.W) << c.Ascent << "/" << c.Descent << " at " << c.Scale;
    EXPECT_EQ(s.Y, c.H) << c.Ascent << "/" << c.Descent << " at " << c.Scale;
  }
  TRefPtr<StubText> t = MakeRef<StubText>(FontMetrics(10, 3), std::vector<std::vector<StubGlyph>>{});
  const TFloatRect r = t->GetBoundsRect(1, 0);
  EXPECT_EQ(r.Left, 0);
  EXPECT_EQ(r.Top, 0);
  EXPECT_EQ(r.Right, 1);  // extents are raised to at least one pixel
  EXPECT_EQ(r.Bottom, 1);
}

// Each side is rounded outward to whole pixels, and the font's ascent and descent are lower
// limits: ceil(14.3) = 15 replaces 10, while 3 stays. Height follows as 15 + 3.
TEST(VectorText, GlyphMetricsGrowToTheOutline) {
  // Ink from x -1.5 to 7.2 and from 14.3 above the baseline to 2.5 below.
  TRefPtr<StubText> t = MakeRef<StubText>(FontMetrics(10, 3), std::vector<std::vector<StubGlyph>>{
                                                                  {Glyph(0, 8, -1.5f, -14.3f, 7.2f, 2.5f)}});
  TGlyphInfoEx* g = t->GetGlyph(0, 0);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Metrics.A, -2);  // floor: the ink left of the origin is covered
  EXPECT_EQ(g->Metrics.B, 10);  // ceil(7.2) - A
  EXPECT_EQ(g->Metrics.C, 0);   // Width - ceil(7.2)
  EXPECT_EQ(g->Metrics.Width, 8);
  EXPECT_EQ(g->Metrics.Ascent, 15);
  EXPECT_EQ(g->Metrics.Descent, 3);  // ceil(2.5) does not reach the font's 3
  EXPECT_EQ(g->Metrics.Height, 18);
  EXPECT_EQ(g->Path.Count, 5);

  // Cached: asked again, read once.
  EXPECT_EQ(t->GetGlyph(0, 0), g);
  TVectorGlyphMetrics line;
  t->GetLineInfo(0, line);
  t->GetLineInfo(0, line);
  // The line metrics are built from the cached glyphs too, so four requests cost a single outline
  // read.
  EXPECT_EQ(t->PathReads, 1);
}

// The ink of the tall glyph reaches 14 above the baseline, 4 more than the font's ascent; that of
// the low one stays within it.
TEST(VectorText, AGlyphAboveTheAscentRaisesTheLineAndTheBitmap) {
  TRefPtr<StubText> low = MakeRef<StubText>(FontMetrics(10, 3), std::vector<std::vector<StubGlyph>>{
                                                                    {Glyph(0, 8, 1, -9, 7, 0)}});
  TRefPtr<StubText> tall = MakeRef<StubText>(FontMetrics(10, 3), std::vector<std::vector<StubGlyph>>{
                                                                     {Glyph(0, 8, 1, -14, 7, 0)}});
  TVectorGlyphMetrics line;
  low->GetLineInfo(0, line);
  EXPECT_EQ(line.Ascent, 10);
  tall->GetLineInfo(0, line);
  EXPECT_EQ(line.Ascent, 14);
  EXPECT_EQ(line.Height, 17);
  const TFloatPoint a = low->GetBitmapSize(1, 0), b = tall->GetBitmapSize(1, 0);
  EXPECT_EQ(a.Y, 13 + 2);
  EXPECT_EQ(b.Y, 13 + 4 + 2);  // the excess above the font ascent, on top
  EXPECT_EQ(a.X, b.X);
  // The bounds start below the excess, which leaves room in the bitmap for the part of the glyph
  // that rises above the font's ascent.
  EXPECT_EQ(tall->GetBoundsRect(1, 0).Top, 4);
  EXPECT_EQ(low->GetBoundsRect(1, 0).Top, 0);
}

TEST(VectorText, LineMetricsSpanTheGlyphs) {
  // Two glyphs: the first inks left of its origin, the second past its
  // advance; then an empty line, which has the font's metrics.
  TRefPtr<StubText> t = MakeRef<StubText>(FontMetrics(10, 3), std::vector<std::vector<StubGlyph>>{
                                                                  {Glyph(0, 8, -2, -9, 6, 0), Glyph(8, 8, 1, -9, 11, 1)},
                                                                  {}});
  TVectorGlyphMetrics line;
  // The second glyph starts at 8 and its ink ends at 8 + 11 = 19. A is the leftmost ink, C is 16 -
  // 19 = -3, and B is what remains: 16 + 2 + 3 = 21.
  t->GetLineInfo(0, line);
  EXPECT_EQ(line.Width, 16);
  EXPECT_EQ(line.A, -2);
  EXPECT_EQ(line.C, -3);  // ink ends at 19, the advance at 16
  EXPECT_EQ(line.B, 21);
  EXPECT_EQ(line.Ascent, 10);
  EXPECT_EQ(line.Descent, 3);
  t->GetLineInfo(1, line);
  EXPECT_EQ(line, (TVectorGlyphMetrics{0, 0, 0, 0, 10, 3, 13}));
  // Unlike an empty line, a line that does not exist gives all zeros, not the font's metrics.
  t->GetLineInfo(2, line);  // past the last line
  EXPECT_EQ(line, TVectorGlyphMetrics{});

  float ascent, descent, left, right;
  // Everything is scaled by 2. The width is the advance alone, 2 * 16; the overhangs of 2 and 3
  // come back separately as 4 and 6, and the height is two lines of 26.
  const TFloatPoint e = t->GetExtents(2, 0, ascent, descent, left, right);
  EXPECT_EQ(e.X, 32);
  EXPECT_EQ(e.Y, 52);
  EXPECT_EQ(left, 4);
  EXPECT_EQ(right, 6);
  EXPECT_EQ(ascent, 20);
  EXPECT_EQ(descent, 6);
  const TFloatPoint s = t->GetBitmapSize(2, 0);
  // Right overhang, advance, left overhang and the margin.
  EXPECT_EQ(s.X, 6 + 32 + 4 + 2);
  EXPECT_EQ(s.Y, 52 + 2);
  const TFloatRect r = t->GetBoundsRect(2, 0);
  // The bounds hold the advance, moved right by the left overhang: 4 to 4 + 32. The right overhang
  // lies outside them.
  EXPECT_EQ(r.Left, 4);
  EXPECT_EQ(r.Right, 36);
}

// Spacing is a percentage of half the line height: 100 adds 6.5 to a line of 13. Two lines measure
// 13 + 6.5 + 13 = 32.5, while GetLinesHeight adds it after the last line too and gives 39.
TEST(VectorText, SpacingGoesBetweenLines) {
  auto lines = [](int n) { return std::vector<std::vector<StubGlyph>>(size_t(n)); };
  TRefPtr<StubText> one = MakeRef<StubText>(FontMetrics(10, 3), lines(1));
  TRefPtr<StubText> two = MakeRef<StubText>(FontMetrics(10, 3), lines(2));
  float a, d, l, r;
  EXPECT_EQ(one->GetExtents(1, 100, a, d, l, r).Y, 13);  // one line: no spacing
  EXPECT_EQ(one->GetLinesHeight(1, 1, 100), 19.5f);    // but a line count always adds it
  EXPECT_EQ(two->GetExtents(1, 100, a, d, l, r).Y, 32.5f);
  EXPECT_EQ(two->GetLinesHeight(2, 1, 100), 39.0f);
  // The argument is a scale, 13 * 1.5; that it equals the spaced line above is chance.
  EXPECT_EQ(two->GetLineHeight(1.5), 19.5);
  EXPECT_EQ(two->GetBitmapSize(1, 100).Y, 32 + 2);  // 32.5 rounds to even
  EXPECT_EQ(two->GetBitmapSize(1, 140).Y, 35 + 2);  // 13 + 9.1 + 13 = 35.1
}

// Nil means there is no such glyph. Negative numbers have to be caught as well, since the stub
// would index its vectors with them.
TEST(VectorText, GlyphsOutsideTheTextAreNil) {
  TRefPtr<StubText> t = MakeRef<StubText>(FontMetrics(10, 3), std::vector<std::vector<StubGlyph>>{
                                                                  {Glyph(0, 8, 1, -9, 7, 0)}});
  EXPECT_TRUE(t->GetGlyph(0, 0));
  EXPECT_FALSE(t->GetGlyph(0, 1));
  EXPECT_FALSE(t->GetGlyph(0, -1));
  EXPECT_FALSE(t->GetGlyph(1, 0));
  EXPECT_FALSE(t->GetGlyph(-1, 0));
}

// ---- the simple text on the pinned fonts ----

class SimpleVectorText : public fonttest::PinnedFonts {};

TEST_F(SimpleVectorText, BoldMp3At72Points) {
  TRefPtr<TStringList> lines = MakeRef<TStringList>();
  lines->Add(u"MP3");
  lines->Add(u"");
  lines->Add(u"M P");
  TRefPtr<TSimpleVectorText> t = MakeRef<TSimpleVectorText>(Font(u"DejaVu Sans", 72, fsBold), lines.get());
  ASSERT_TRUE(t->Vectorizer);
  EXPECT_EQ(t->LineCount, 3);
  EXPECT_EQ(t->ElementCount, 3);
  EXPECT_GT(t->Metrics.Ascent, 80);
  EXPECT_GT(t->Metrics.Descent, 15);
  // Fatal, because the loop below needs the three glyphs.
  ASSERT_EQ(t->GetGlyphCount(0), 3);
  EXPECT_EQ(t->GetGlyphCount(1), 0);
  EXPECT_EQ(t->GetGlyphCount(3), 0);
  // Below 0, so that a first glyph at x 0 passes the strict comparison.
  int32_t x = -1;
  for (int32_t g = 0; g < 3; ++g) {
    TGlyphInfoEx* glyph = t->GetGlyph(0, g);
    ASSERT_TRUE(glyph) << g;
    EXPECT_GT(glyph->Path.Count, 0) << g;
    EXPECT_GT(glyph->X, x) << g;  // left to right
    x = glyph->X;
    EXPECT_GT(glyph->Metrics.B, 20) << g;
    EXPECT_LE(glyph->Metrics.Ascent, t->Metrics.Ascent) << g;  // the face's ascent covers its glyphs
  }
  EXPECT_FALSE(t->GetGlyph(0, 3));
  // A space is a real glyph with an advance and an empty outline, so callers must look at the path
  // count as well as at nil.
  TGlyphInfoEx* space = t->GetGlyph(2, 1);
  ASSERT_TRUE(space);
  EXPECT_EQ(space->Path.Count, 0);
  EXPECT_GT(space->Metrics.Width, 0);

  TVectorGlyphMetrics line0, line1;
  t->GetLineInfo(0, line0);
  t->GetLineInfo(1, line1);
  EXPECT_GT(line0.Width, 150);
  EXPECT_EQ(line0.Ascent, t->Metrics.Ascent);
  EXPECT_EQ(line1, (TVectorGlyphMetrics{0, 0, 0, 0, t->Metrics.Ascent, t->Metrics.Descent,
                                        t->Metrics.Ascent + t->Metrics.Descent}));
  const TFloatPoint size = t->GetBitmapSize(1, 0);
  // Three lines and the margin with nothing extra on top, as the glyphs stay within the font's
  // ascent. The empty line takes a full line's height.
  EXPECT_EQ(size.Y, 3 * (t->Metrics.Ascent + t->Metrics.Descent) + 2);
  float a, d, l, r;
  const TFloatPoint e = t->GetExtents(1, 0, a, d, l, r);
  EXPECT_GE(size.X, e.X + 2);
  EXPECT_LE(size.X, e.X + 2 + 2 * 3);  // bold capitals overhang a little at most
  const TFloatPoint half = t->GetBitmapSize(0.5, 0);
  // Only near half, because the margin of two pixels is not scaled and the sizes are rounded.
  EXPECT_NEAR(half.X, size.X / 2, 3);
}

// The glyphs filled where the bounds put them stay inside the bitmap size:
// drawn with a border of 4 pixels around that size, no ink falls on it.
TEST_F(SimpleVectorText, TheOutlinesFitTheBitmap) {
  // "jy" as the last line puts descenders next to the bottom edge of the bitmap.
  TRefPtr<TSimpleVectorText> t =
      MakeRef<TSimpleVectorText>(Font(u"DejaVu Sans", 72, fsBold), std::vector<String>{u"MP3", u"jy"});
  constexpr int32_t border = 4;
  for (double scale : {1.0, 0.37}) {
    const TFloatPoint size = t->GetBitmapSize(scale, 50);
    const TFloatRect bounds = t->GetBoundsRect(scale, 50);
    const int32_t w = int32_t(size.X), h = int32_t(size.Y);
    TRefPtr<TRasterHelper> r = MakeRef<TRasterHelper>();
    r->NewFilledTarget(w + 2 * border, h + 2 * border, 0xFFFFFFFFu);
    r->Color = 0xFF000000u;
    for (int32_t line = 0; line < t->LineCount; ++line) {
      TVectorGlyphMetrics info;
      t->GetLineInfo(line, info);
      // GetLinesHeight of the lines before this one gives the top of the line, spacing included.
      // Adding bounds.Top moves the text down by any excess above the font's ascent, and the
      // line's ascent leads on to the baseline.
      const double baseline = border + bounds.Top + t->GetLinesHeight(line, scale, 50) + info.Ascent * scale;
      for (int32_t g = 0; g < t->GetGlyphCount(line); ++g) {
        TGlyphInfoEx* glyph = t->GetGlyph(line, g);
        // Scaling comes first and the translation second: the offsets are already in target
        // pixels, so glyph->X is multiplied by the scale by hand.
        const TPathMatrix m =
            MultiplyMatrix3(ScalingMatrix(float(scale), float(scale)),
                            TranslationMatrix(float(border + bounds.Left + glyph->X * scale), float(baseline)));
        r->SetTransform(m);
        // Spaces and other empty outlines are not handed to FillPath.
        if (glyph->Path.Count > 0) {
          EXPECT_TRUE(r->FillPath(glyph->Path, false));
        }
      }
    }
    TRefPtr<TDirectBitmap> b = TRefPtr<TDirectBitmap>::Adopt(r->ExtractTarget());
    ASSERT_TRUE(b);
    int64_t ink = 0, outside = 0;
    for (int32_t y = 0; y < b->Height; ++y)
      for (int32_t x = 0; x < b->Width; ++x) {
        // Black on white gives equal colour channels, so one byte is enough; a partly covered edge
        // pixel also counts as ink.
        if ((b->Rows32[size_t(y)][size_t(x)] & 0xFF) == 0xFF) continue;  // untouched white
        ++ink;
        if (x < border || y < border || x >= border + w || y >= border + h) {
          ++outside;
        }
      }
    // Guards against an empty drawing, which would pass the check below without proving anything.
    EXPECT_GT(ink, int64_t(w) * h / 10) << scale;
    EXPECT_EQ(outside, 0) << scale;
    testsupport::WritePng(b.get(), scale == 1.0 ? "vector-text-mp3" : "vector-text-mp3-small");
  }
}

TEST_F(SimpleVectorText, WithoutAVectorizerTheLinesAreEmpty) {
  // The factory is shared by the process and is consulted while the text is constructed. It is put
  // back before the first check, so a failure cannot leave the other tests without one.
  TVectorizerFactoryFunc old = SetVectorizerFactory(nullptr);
  TRefPtr<TSimpleVectorText> t = MakeRef<TSimpleVectorText>(Font(u"DejaVu Sans", 12), std::vector<String>{u"ab"});
  SetVectorizerFactory(old);
  EXPECT_FALSE(t->Vectorizer);
  // The line is still counted although it has no glyphs; the width below is just the margin.
  EXPECT_EQ(t->LineCount, 1);
  EXPECT_EQ(t->GetGlyphCount(0), 0);
  EXPECT_FALSE(t->GetGlyph(0, 0));
  EXPECT_EQ(t->GetBitmapSize(1, 0).X, 2);
}

TEST_F(SimpleVectorText, ANilLineListGivesNoLines) {
  // The class also has a constructor taking a vector of strings; the cast names the one for a
  // string list.
  TRefPtr<TSimpleVectorText> t = MakeRef<TSimpleVectorText>(Font(u"DejaVu Sans", 12), static_cast<TStringList*>(nullptr));
  EXPECT_EQ(t->LineCount, 0);
  const TFloatPoint s = t->GetBitmapSize(1, 0);
  EXPECT_EQ(s.X, 2);
  EXPECT_EQ(s.Y, 2);
}

}  // namespace
