#include "text/vector/ftVectorizer.h"

#include <gtest/gtest.h>

#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "tests/text/FontTestSupport.h"
#include "text/fonts/ftTextElement.h"
#include "text/fonts/tqFontSubstitute.h"

namespace {

using fonttest::Font;

// ---- font descriptions ----

TEST(FontDescription, NameAndStyleWords) {
  struct Case {
    const char16_t* Text;
    const char16_t* Name;
    uint8_t Style;
  };
  const Case cases[] = {
      {u"Arial:Bold,Italic", u"Arial", fsBold | fsItalic},
      {u"Arial", u"Arial", 0},
      {u"Arial:", u"Arial", 0},
      {u"", u"", 0},
      {u"Serif:Underline,StrikeOut", u"Serif", fsUnderline | fsStrikeOut},
      {u"Serif: Bold,\t\tItalic", u"Serif", fsBold | fsItalic},  // leading blanks and tabs are skipped
      {u"Serif:Bold ,Italic", u"Serif", fsItalic},               // a trailing blank spoils the word
      {u"Serif:bold", u"Serif", 0},                              // compared exactly
      {u"Serif:Bold:Italic", u"Serif", fsBold},                  // nothing after a second colon
      {u"Serif:Italic,Italic,Italic,Italic,Bold", u"Serif", fsItalic},  // only four words count
      {u"Serif:,,,Bold", u"Serif", fsBold},                      // empty words count as words
      {u"Serif:,,,,Bold", u"Serif", 0},
      {u"Serif:Heavy,Bold", u"Serif", fsBold},                   // unknown words are skipped
  };
  for (const Case& c : cases) {
    TFontParams f;
    f.Style = 0xF0;
    ParseFontDescription(c.Text, f);
    EXPECT_EQ(f.Name, String(c.Name)) << UnicodeToUtf8(c.Text);
    EXPECT_EQ(f.Style, c.Style) << UnicodeToUtf8(c.Text);
  }
}

// ---- outlines from FreeType's contours ----

// A hand-made outline: one contour per entry of Ends, points in 26.6 units.
struct RawOutline {
  std::vector<FT_Vector> Points;
  std::vector<char> Tags;
  std::vector<short> Ends;
  FT_Outline Get() {
    FT_Outline o{};
    o.n_points = short(Points.size());
    o.n_contours = short(Ends.size());
    o.points = Points.data();
    o.tags = Tags.data();
    o.contours = Ends.data();
    return o;
  }
  void Add(int x, int y, char tag) {
    Points.push_back(FT_Vector{x * 64, y * 64});
    Tags.push_back(tag);
  }
};

std::vector<int32_t> Kinds(const TPath& p) {
  std::vector<int32_t> k;
  for (int32_t i = 0; i < p.Count; ++i) k.push_back(p.Items[size_t(i)].Kind);
  return k;
}

TEST(GlyphOutline, ConicPairsCubicTriplesAndFlippedY) {
  RawOutline r;
  // A square with a line, an implied-midpoint conic chain and a closing line.
  r.Add(0, 0, FT_CURVE_TAG_ON);
  r.Add(10, 0, FT_CURVE_TAG_ON);
  r.Add(10, 10, FT_CURVE_TAG_CONIC);
  r.Add(0, 10, FT_CURVE_TAG_CONIC);
  r.Ends.push_back(3);
  // A second contour made of a cubic piece.
  r.Add(20, 0, FT_CURVE_TAG_ON);
  r.Add(20, 8, FT_CURVE_TAG_CUBIC);
  r.Add(28, 8, FT_CURVE_TAG_CUBIC);
  r.Add(28, 0, FT_CURVE_TAG_ON);
  r.Ends.push_back(7);
  FT_Outline o = r.Get();
  TPath path;
  ASSERT_TRUE(AppendOutline(o, path));
  // Conics: (10,10)-(5,10) midpoint, then (0,10) back to the start (0,0).
  // The straight closing line of the cubic contour is dropped: figures stay
  // open for the consumer to close.
  const std::vector<int32_t> want = {pkMove, pkLine, pkQuadratic, pkQuadratic, pkQuadratic, pkQuadratic,
                                     pkMove, pkCubic, pkCubic, pkCubic};
  EXPECT_EQ(Kinds(path), want);
  ASSERT_EQ(path.Count, 10);
  EXPECT_FLOAT_EQ(path.Items[2].Y, -10);  // y grows downward
  EXPECT_FLOAT_EQ(path.Items[3].X, 5);    // the implied on-curve midpoint
  EXPECT_FLOAT_EQ(path.Items[3].Y, -10);
  EXPECT_FLOAT_EQ(path.Items[5].X, 0);    // the conic closes on the start point
  EXPECT_FLOAT_EQ(path.Items[5].Y, 0);
  EXPECT_FLOAT_EQ(path.Items[8].X, 28);
  EXPECT_FLOAT_EQ(path.Items[8].Y, -8);
  EXPECT_FLOAT_EQ(path.Items[9].Y, 0);
}

TEST(GlyphOutline, FitIntoTheAbcCell) {
  struct Case {
    const char* What;
    std::vector<float> Xs;
    int32_t A, B;
    std::vector<float> Want;
  };
  const Case cases[] = {
      {"inside the cell", {2, 6}, 1, 8, {2, 6}},
      {"ink left of A moves right", {0, 4}, 2, 10, {2, 6}},
      {"ink past A + B is squeezed", {2, 12}, 2, 5, {2, 7}},
      {"both", {0, 20}, 2, 10, {2, 12}},
      {"squeezed proportionally", {2, 7, 12}, 2, 5, {2, 4.5f, 7}},
      {"zero ink width is left alone", {3, 3}, 5, 0, {3, 3}},
      // The cell ends before the ink starts: squeezing would mirror it.
      {"cell left of the ink", {10, 12}, 2, 5, {10, 12}},
  };
  for (const Case& c : cases) {
    TPath p;
    for (float x : c.Xs) AddPathItem(p, x, 1, pkLine);
    FitPathIntoCell(p, c.A, c.B);
    for (size_t i = 0; i < c.Want.size(); ++i) {
      EXPECT_NEAR(p.Items[i].X, c.Want[i], 1e-5) << c.What << " point " << i;
      EXPECT_EQ(p.Items[i].Y, 1) << c.What;
    }
  }
}

// ---- the FreeType vectorizer on the pinned fonts ----

class Vectorizer : public fonttest::PinnedFonts {
 protected:
  TRefPtr<TVectorizer> V = TRefPtr<TVectorizer>::Adopt(GetVectorizerFactory()());
};

// Kinds as a consumer reads them: a move first, kind-2 items in pairs and
// kind-3 items in triples.
void ExpectWellFormed(const TPath& p, const std::string& what) {
  ASSERT_GT(p.Count, 0) << what;
  EXPECT_EQ(p.Items[0].Kind, pkMove) << what;
  for (int32_t i = 0; i < p.Count;) {
    const int32_t k = p.Items[size_t(i)].Kind;
    const int32_t n = k == pkQuadratic ? 2 : k == pkCubic ? 3 : 1;
    ASSERT_LE(i + n, p.Count) << what << " item " << i;
    for (int32_t j = 1; j < n; ++j) EXPECT_EQ(p.Items[size_t(i + j)].Kind, k) << what << " item " << i + j;
    ASSERT_TRUE(k == pkMove || k == pkLine || k == pkQuadratic || k == pkCubic) << what;
    i += n;
  }
}

TEST_F(Vectorizer, TheFactoryIsInstalledWithTheFontServices) {
  ASSERT_TRUE(V);
  TVectorFontMetrics m;
  TRefPtr<TVectorizer> v;
  CreateVectorizer(m, v, Font(u"DejaVu Sans", 12));
  EXPECT_TRUE(v);
  EXPECT_GT(m.Ascent, 0);

  // Without a factory: no vectorizer and zero metrics.
  TVectorizerFactoryFunc old = SetVectorizerFactory(nullptr);
  ASSERT_TRUE(old);
  CreateVectorizer(m, v, Font(u"DejaVu Sans", 12));
  EXPECT_FALSE(v);
  EXPECT_EQ(m.Ascent, 0);
  EXPECT_EQ(SetVectorizerFactory(old), nullptr);
}

TEST_F(Vectorizer, BoldMp3At72PointsHasOutlinesInsideItsCells) {
  const TFontParams font = Font(u"DejaVu Sans", 72, fsBold);
  TRefPtr<TTextElementEx> e = TRefPtr<TTextElementEx>::Adopt(V->CreateTextElement(font, u"MP3", 1, 3));
  ASSERT_EQ(e->GetGlyphCount(), 3);
  TRefPtr<TFTFont> ft = CreateFontFromParams(font);
  ASSERT_TRUE(ft);
  EXPECT_EQ(ft->PixelSize, 96);  // 72 points at 96 dpi
  for (int32_t g = 0; g < 3; ++g) {
    TGlyphInfo info;
    e->GetGlyphInfo(g, info);
    EXPECT_EQ(info.ID.Font, u"DejaVu Sans:Bold");
    EXPECT_EQ(info.ID.Size, 72);
    TPath p;
    ASSERT_TRUE(V->GetGlyphPath(info.ID, p));
    const std::string what = "glyph " + std::to_string(g);
    ExpectWellFormed(p, what);
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    bool conic = false;
    for (int32_t i = 0; i < p.Count; ++i) {
      minX = std::min(minX, p.Items[size_t(i)].X);
      maxX = std::max(maxX, p.Items[size_t(i)].X);
      minY = std::min(minY, p.Items[size_t(i)].Y);
      maxY = std::max(maxY, p.Items[size_t(i)].Y);
      conic |= p.Items[size_t(i)].Kind == pkQuadratic;
    }
    // The ink stands on the baseline with y downward: up to about the cap
    // height (0.73 em) above it, at most an overshoot below.
    EXPECT_LT(minY, -60) << what;
    EXPECT_GT(minY, -80) << what;
    EXPECT_LT(maxY, 3) << what;
    EXPECT_GE(minX, float(info.A) - 1e-3f) << what;
    EXPECT_LE(maxX, float(info.A + info.B) + 1e-3f) << what;
    if (g > 0) {
      EXPECT_TRUE(conic) << what;  // "P" and "3" have curves
    }
  }
}

TEST_F(Vectorizer, AGlyphWithoutOutlineGivesAnEmptyPath) {
  const TFontParams font = Font(u"DejaVu Sans", 72, fsBold);
  TRefPtr<TTextElementEx> e = TRefPtr<TTextElementEx>::Adopt(V->CreateTextElement(font, u" ", 1, 1));
  ASSERT_EQ(e->GetGlyphCount(), 1);
  TGlyphInfo info;
  e->GetGlyphInfo(0, info);
  TPath p;
  AddPathItem(p, 1, 1, pkMove);  // whatever was there goes
  EXPECT_TRUE(V->GetGlyphPath(info.ID, p));
  EXPECT_EQ(p.Count, 0);

  // A glyph index past the face's glyphs is no outline either.
  info.ID.Glyph = 65535;
  EXPECT_TRUE(V->GetGlyphPath(info.ID, p));
  EXPECT_EQ(p.Count, 0);
}

TEST_F(Vectorizer, ASizeOfZeroLaysOutAtEightPoints) {
  TRefPtr<TTextElementEx> e = TRefPtr<TTextElementEx>::Adopt(V->CreateTextElement(Font(u"DejaVu Sans", 0), u"ab", 1, 2));
  EXPECT_EQ(e->Font.Size, 8);
  TGlyphInfo info;
  e->GetGlyphInfo(0, info);
  EXPECT_EQ(info.ID.Size, 8);
}

TEST_F(Vectorizer, TheElementHoldsTheRangeAsked) {
  TRefPtr<TTextElementEx> e = TRefPtr<TTextElementEx>::Adopt(V->CreateTextElement(Font(u"DejaVu Sans", 12), u"xMP3y", 2, 3));
  EXPECT_EQ(e->Length, 3);
  EXPECT_EQ(e->GetGlyphCount(), 3);
}

TEST_F(Vectorizer, MetricsComeFromTheFaceTables) {
  const TFontParams font = Font(u"DejaVu Sans", 72, fsBold);
  TVectorFontMetrics m;
  V->GetFontMetrics(m, font);
  TRefPtr<TFTFont> ft = CreateFontFromParams(font);
  ASSERT_TRUE(ft);
  EXPECT_EQ(m.Ascent, ft->Ascent);
  EXPECT_EQ(m.Descent, ft->Descent);
  EXPECT_GT(m.Ascent, 80);
  EXPECT_GT(m.Descent, 15);
  EXPECT_LT(m.UnderlinePos, 0);
  EXPECT_GE(m.UnderlineSize, 1);
  // The strike-out line of the OS/2 table, scaled to 96 pixels per em.
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft->Face->Face, FT_SFNT_OS2));
  ASSERT_TRUE(os2);
  const double em = ft->Face->Face->units_per_EM;
  EXPECT_NEAR(m.StrikeoutPos, os2->yStrikeoutPosition * 96 / em, 0.51);
  EXPECT_NEAR(m.StrikeoutSize, std::max(1.0, os2->yStrikeoutSize * 96 / em), 0.51);
  EXPECT_TRUE(V->IsOutlineFont(font));
}

// A vectorizer that takes one family for a font without outlines.
class RefusingVectorizer : public TFTVectorizer {
 public:
  int32_t Asked = 0;
  bool IsOutlineFont(const TFontParams& f) override {
    ++Asked;
    return f.Name != u"DejaVu Sans" && TFTVectorizer::IsOutlineFont(f);
  }
};

TEST_F(Vectorizer, TextFallsBackFromAFontWithoutOutlines) {
  TRefPtr<RefusingVectorizer> v = MakeRef<RefusingVectorizer>();
  TRefPtr<TTextElementEx> e = TRefPtr<TTextElementEx>::Adopt(v->CreateTextElement(Font(u"DejaVu Sans", 20), u"MP3", 1, 3));
  EXPECT_GT(v->Asked, 0);
  ASSERT_EQ(e->GetGlyphCount(), 3);
  TGlyphInfo info;
  e->GetGlyphInfo(0, info);
  EXPECT_NE(info.ID.Font.substr(0, 12), u"DejaVu Sans:");
  TPath p;
  EXPECT_TRUE(v->GetGlyphPath(info.ID, p));
  EXPECT_GT(p.Count, 0);
  // The element's own filter is back: nothing is refused once laid out.
  auto* shaped = dynamic_cast<TShapedTextElement*>(e.get());
  ASSERT_TRUE(shaped);
  EXPECT_FALSE(shaped->OnRunFilter);
}

TEST_F(Vectorizer, ThreadsReadTheSameOutlines) {
  const TFontParams font = Font(u"DejaVu Sans", 30, fsBold);
  TRefPtr<TTextElementEx> e = TRefPtr<TTextElementEx>::Adopt(V->CreateTextElement(font, u"MP3 sound", 1, 9));
  const int32_t n = e->GetGlyphCount();
  std::vector<TGlyphID> ids(static_cast<size_t>(n));
  std::vector<int32_t> counts(static_cast<size_t>(n));
  for (int32_t g = 0; g < n; ++g) {
    TGlyphInfo info;
    e->GetGlyphInfo(g, info);
    ids[size_t(g)] = info.ID;
    TPath p;
    V->GetGlyphPath(info.ID, p);
    counts[size_t(g)] = p.Count;
  }
  std::vector<int32_t> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      TRefPtr<TVectorizer> own = TRefPtr<TVectorizer>::Adopt(GetVectorizerFactory()());
      for (int round = 0; round < 20; ++round)
        for (int32_t g = 0; g < n; ++g) {
          TPath p;
          TVectorFontMetrics m;
          (round & 1 ? own : V)->GetGlyphPath(ids[size_t(g)], p);
          own->GetFontMetrics(m, font);
          if (p.Count != counts[size_t(g)] || m.Ascent <= 0) ++mismatches[size_t(t)];
        }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[size_t(t)], 0) << t;
}

// "Arial" through the machine's own fontconfig rules, as the audio-icon
// label asks for it.
class SystemFonts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetScreenDpi(96);
    UsePrivateFontFiles({});
    InstallFontServices();
  }
  static void TearDownTestSuite() { SetScreenDpi(0); }
};

TEST_F(SystemFonts, BoldArialResolvesThroughSubstitution) {
  bool embolden = false, oblique = false;
  TRefPtr<TFontFace> face = ResolveFace(u"Arial", fsBold, false, embolden, oblique);
  ASSERT_TRUE(face);
  RecordProperty("ArialBoldFace", UnicodeToUtf8(face->Family) + " " + face->File);
  if (fonttest::Exists("/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf")) {
    EXPECT_EQ(face->Family, u"Liberation Sans");  // the metric-compatible substitute
    EXPECT_FALSE(embolden);
  }
  TRefPtr<TVectorizer> v = TRefPtr<TVectorizer>::Adopt(GetVectorizerFactory()());
  const TFontParams font = Font(u"Arial", 72, fsBold);
  TVectorFontMetrics m;
  v->GetFontMetrics(m, font);
  EXPECT_GT(m.Ascent, 0);
  TRefPtr<TTextElementEx> e = TRefPtr<TTextElementEx>::Adopt(v->CreateTextElement(font, u"MP3", 1, 3));
  ASSERT_EQ(e->GetGlyphCount(), 3);
  TGlyphInfo info;
  e->GetGlyphInfo(0, info);
  EXPECT_EQ(info.ID.Font, u"Arial:Bold");
  TPath p;
  v->GetGlyphPath(info.ID, p);
  EXPECT_GT(p.Count, 0);
}

}  // namespace
