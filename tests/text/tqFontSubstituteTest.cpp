/*
 * Checks how text is split into runs when the requested font lacks some of its characters.
 * SplitText offers each run to a callback together with the font chosen for it, and a callback
 * that leaves the run unhandled sends it on to the next face. The Split helper records the
 * accepted runs, so the tests can compare positions, faces, matched sizes and the covered flag.
 * Other tests check clusters, the fallback items and the default font list for several languages.
 * The expected faces depend on the fixture's pinned fonts.
 */
#include "text/fonts/tqFontSubstitute.h"

#include <gtest/gtest.h>

#include "core/time/zqClock.h"
#include "tests/text/FontTestSupport.h"

namespace {

using fonttest::Font;

// One accepted run. First is a 1-based position and Count a length, both in UTF-16 units; Covered
// is false when no face was found for the text.
struct TRun {
  int32_t First, Count;
  String Face;
  float Size;
  bool Covered;
};

class FontFallback : public fonttest::PinnedFonts {
 protected:
  // Splits the whole text and returns the runs in callback order. accept is asked about covered
  // runs only: an uncovered run is marked as handled at once, because no face is left to try for
  // it.
  std::vector<TRun> Split(const String& text, const TFontParams& font,
                          std::function<bool(const TFontParams&)> accept = nullptr) {
    std::vector<TRun> runs;
    FontReplacer()->SplitText(text, 1, TextLength(text), font,
                              [&](const String&, int32_t first, int32_t count, const TFontParams& f, bool covered,
                                  bool& handled) {
                                handled = !accept || !covered || accept(f);
                                if (handled) runs.push_back({first, count, f.Name, f.Size, covered});
                              });
    return runs;
  }
};

TEST_F(FontFallback, CoveredTextStaysInItsFont) {
  const auto runs = Split(u"Hello, world", Font(u"DejaVu Sans", 12));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Face, u"DejaVu Sans");
  EXPECT_EQ(runs[0].Size, 12);
  EXPECT_TRUE(runs[0].Covered);
  EXPECT_EQ(runs[0].Count, 12);
  // The face name in other case is still the requested face: no size match.
  const auto lower = Split(u"Hello", Font(u"dejavu sans", 12));
  ASSERT_EQ(lower.size(), 1u);
  EXPECT_EQ(lower[0].Face, u"dejavu sans");
  EXPECT_EQ(lower[0].Size, 12);
}

TEST_F(FontFallback, CjkInTheMiddleGoesToTheFallbackAtMatchedSize) {
  const auto runs = Split(u"abc\u4E2Ddef", Font(u"DejaVu Sans", 12));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].Face, u"DejaVu Sans");
  EXPECT_EQ(runs[1].Face, u"Droid Sans Fallback");
  EXPECT_EQ(runs[2].Face, u"DejaVu Sans");
  // abc fills positions 1 to 3, the Han character is at 4 and def starts at 5.
  EXPECT_EQ((std::vector<int32_t>{runs[0].First, runs[1].First, runs[2].First}), (std::vector<int32_t>{1, 4, 5}));
  EXPECT_EQ(runs[1].Count, 1);
  // The smallest pixel height whose ascent exceeds DejaVu's at 16 px.
  const int32_t ref = CreateFontHandle(u"DejaVu Sans", 96, 12, 0)->Ascent;
  // The size px must exceed the reference ascent and px - 1 must not, which together prove that px
  // is the smallest. Pixels turn back into points as px * 72 / 96, so 16 px is 12 points.
  const int32_t px = PointsToPixels(runs[1].Size, 96);
  EXPECT_GT(CreateFontHandle(u"Droid Sans Fallback", 96, runs[1].Size, 0)->Ascent, ref);
  EXPECT_LE(CreateFontHandle(u"Droid Sans Fallback", 96, float((px - 1) * 72.0 / 96), 0)->Ascent, ref);
}

TEST_F(FontFallback, ClustersStayTogether) {
  EXPECT_EQ(ClusterLength(u"a\u0301\u0302b", 1, 4), 3);
  EXPECT_EQ(ClusterLength(u"a\u0301\u0302b", 1, 2), 2);  // cut at the range's end
  // The emoji is a surrogate pair of two units and the mark adds the third.
  EXPECT_EQ(ClusterLength(u"\U0001F600\u0301", 1, 3), 3);
  EXPECT_EQ(ClusterLength(u"\xD83D" u"a", 1, 2), 1);  // a lone high surrogate
  EXPECT_EQ(ClusterLength(u"ab", 3, 2), 0);
  // A Han base with two combining marks is one cluster, whatever draws it.
  const auto runs = Split(u"x\u4E2D\u0301\u0302y", Font(u"DejaVu Sans", 12));
  for (const TRun& r : runs) {
    const int32_t end = r.First + r.Count;  // exclusive
    // The cluster fills positions 2 to 4. A run may start at 2 or 5 but not at 3 or 4, and an
    // exclusive end of 3 or 4 would cut the cluster too.
    EXPECT_FALSE(r.First > 2 && r.First <= 4) << "a run starts inside the cluster at " << r.First;
    EXPECT_FALSE(end > 2 && end <= 4) << "a run ends inside the cluster";
  }
}

TEST_F(FontFallback, UncoveredCodePoint) {
  // A plane-15 private-use character: neither pinned face has it.
  const auto runs = Split(u"a\U000F0000b", Font(u"DejaVu Sans", 12));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_FALSE(runs[1].Covered);
  // A code point above U+FFFF takes two UTF-16 units.
  EXPECT_EQ(runs[1].Count, 2);
  EXPECT_EQ(runs[1].Face, u"DejaVu Sans");  // the requested font
  EXPECT_EQ(runs[1].Size, 12);
}

TEST_F(FontFallback, RefusedRunGoesToTheNextFace) {
  const auto runs = Split(u"abc", Font(u"DejaVu Sans", 12), [](const TFontParams& f) { return f.Name != u"DejaVu Sans"; });
  // The refused run is offered again as a whole, so abc comes back in one piece.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Face, u"Liberation Sans");
  EXPECT_TRUE(runs[0].Covered);
  // Refusing every face leaves the text uncovered.
  const auto none = Split(u"abc", Font(u"DejaVu Sans", 12), [](const TFontParams&) { return false; });
  // After the last refusal the text is offered once more as uncovered, and Split takes that offer
  // without asking accept.
  ASSERT_EQ(none.size(), 1u);
  EXPECT_FALSE(none[0].Covered);
}

TEST_F(FontFallback, BidiPiecesAndEmptyInput) {
  // Left-to-right and right-to-left pieces are split even in one face.
  const auto runs = Split(u"ab \u05E9\u05DC\u05D5\u05DD", Font(u"DejaVu Sans", 12));
  // ab and the space fill positions 1 to 3, so the four Hebrew letters start at 4. The number runs
  // to the end of the text in logical order, not in display order.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].First, 4);
  EXPECT_EQ(runs[1].Count, 4);
  EXPECT_TRUE(Split(u"", Font(u"DejaVu Sans", 12)).empty());
  std::vector<TRun> got;
  // This callback records each call whether it handles the run or not, so an empty result proves
  // that an empty range never reaches it.
  FontReplacer()->SplitText(u"abc", 1, 0, Font(u"DejaVu Sans", 12),
                            [&](const String&, int32_t, int32_t, const TFontParams&, bool, bool&) { got.push_back({}); });
  EXPECT_TRUE(got.empty());
}

TEST_F(FontFallback, ItemsAndSizeCache) {
  TRefPtr<TFontReplacer> r = FontReplacer();
  ASSERT_EQ(r->Fallbacks().size(), 3u);  // only the pinned faces are installed
  TFontItem* droid = r->FindItem(Font(u"droid sans FALLBACK", 10));
  ASSERT_TRUE(droid);
  EXPECT_TRUE(droid->Loaded);
  EXPECT_TRUE(droid->Proportional);
  const TFontParams ref = Font(u"DejaVu Sans", 12);
  const TFontMetrics m{15, 4, 19};
  const double s1 = droid->MatchSize(m, ref, 96);
  EXPECT_EQ(droid->MatchSize(m, ref, 96), s1);
  // The search starts after the given index: -1 finds the first item, and index 2 is the last of
  // three, so nothing follows it.
  EXPECT_EQ(r->FindNextFallback(-1, true), 0);
  EXPECT_EQ(r->FindNextFallback(0, true), 1);
  EXPECT_EQ(r->FindNextFallback(2, true), -1);
  EXPECT_EQ(r->FindNextFallback(-5, false), -1);
  // Bold counts 1 and italic 2, so both together give 3; underline and strike-out add nothing.
  EXPECT_EQ(StyleVariant(fsBold), 1);
  EXPECT_EQ(StyleVariant(fsItalic | fsUnderline), 2);
  EXPECT_EQ(StyleVariant(fsBold | fsItalic), 3);
  EXPECT_EQ(StyleVariant(fsStrikeOut), 0);
}

TEST(FontFallbackList, OrderedByLanguage) {
  // Returns the first name that contains CJK, or an empty string if there is none. The languages
  // are told apart by which CJK face leads the list.
  auto firstCjk = [](const std::vector<String>& names) {
    for (const String& n : names)
      if (n.find(u"CJK") != String::npos) return n;
    return String();
  };
  const auto english = BuildDefaultFontList(LocaleIdOfName("en_US.UTF-8"));
  ASSERT_FALSE(english.empty());
  EXPECT_EQ(english[0], u"DejaVu Sans");
  EXPECT_EQ(firstCjk(english), u"Noto Sans CJK JP");
  EXPECT_EQ(firstCjk(BuildDefaultFontList(LocaleIdOfName("ko_KR.UTF-8"))), u"Noto Sans CJK KR");
  EXPECT_EQ(firstCjk(BuildDefaultFontList(LocaleIdOfName("zh_CN.UTF-8"))), u"Noto Sans CJK SC");
  EXPECT_EQ(firstCjk(BuildDefaultFontList(LocaleIdOfName("zh_TW.UTF-8"))), u"Noto Sans CJK TC");
  const auto korean = BuildDefaultFontList(LocaleIdOfName("ko_KR.UTF-8"));
  // Language may change the order but must not make the list longer or shorter.
  EXPECT_EQ(korean.size(), english.size());
}

}  // namespace
