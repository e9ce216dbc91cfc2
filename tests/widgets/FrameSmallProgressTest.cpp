// The small progress indicator: the label of each value, the bar length in
// eighths of a pixel with its partial column, the size-keyed picture cache
// shared by indicators of one size, and one change event per new value.
#include "widgets/tqFrameSmallProgress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/widgets/WidgetFixtures.h"

namespace fc = tqFrameControls;

namespace {

// Records where images and texts go and the colour of each text.
class TRecordingSurface : public TDrawSurfaceEx {
 public:
  struct TText {
    TFColor Color;
    TRect Clip;
  };
  std::vector<std::pair<TImage*, TRect>> Images;
  std::vector<TText> Texts;
  bool RectVisible(const TRect&) override { return true; }
  void FillRect(const TRect&, TFColorA) override {}
  void DrawText(TTextElement* E, const TPoint&, const TRect& C) override { Texts.push_back({E->Font.Color, C}); }
  void DrawImage(TImage* I, const TRect& C, int32_t, int32_t) override { Images.emplace_back(I, C); }
  void DrawImageEx(TImage*, const TRect&, tqDrawSurface::TImageDrawParams&) override {}
};

class FrameSmallProgress : public testing::Test {
 protected:
  TFrameSmallProgress* Make(int32_t W, int32_t H) {
    auto* p = CreateSmallProgress(T.Top->CreateChildFrame());
    p->SetSize(W, H);
    return p;
  }
  // Only the per mille sign is spelled out; any other code unit is cut to a single char, so the
  // result is right for ASCII labels only.
  static std::string Utf8(const String& S) {
    std::string out;
    for (char16_t c : S) out += c == u'\u2030' ? std::string("\u2030") : std::string(1, static_cast<char>(c));
    return out;
  }
  widgetfix::TStyledTree T;
};

}  // namespace

// Values outside the range clamp, so 250 reads 100%, but an infinity counts as no number and gives
// 0% whatever its sign. A zero decimal is dropped: 0.04 rounds to 0.0 and reads 0%. Per mille is
// whole: 42.46 is 424.6 and reads 425.
TEST_F(FrameSmallProgress, TheLabelOfEachValue) {
  TFrameSmallProgress* p = Make(120, 16);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    float value;
    bool whole, perMille;
    const char* text;
  } cases[] = {
      {-5, false, false, "0%"},       {250, false, false, "100%"},   {nan, false, false, "0%"},
      {inf, false, false, "0%"},      {-inf, false, false, "0%"},    {42.46f, false, false, "42.5%"},
      {42.44f, false, false, "42.4%"}, {42.46f, true, false, "42%"},  {0.04f, false, false, "0%"},
      {99.96f, false, false, "100%"}, {99.94f, false, false, "99.9%"}, {42.46f, false, true, "425\u2030"},
      {100, false, true, "1000\u2030"},
  };
  for (const auto& c : cases) {
    p->WholePercent = c.whole;
    p->PerMille = c.perMille;
    // Several rows in turn come to 0 and the flags are plain fields, so the 50 in between makes
    // each value a change; otherwise a setter that skips equal values could keep the former label.
    p->SetPercent(50);
    p->SetPercent(c.value);
    EXPECT_EQ(c.text, Utf8(p->LabelText())) << c.value;
  }
  p->SetText(u"waiting");
  EXPECT_EQ("waiting", Utf8(p->LabelText()));
}

TEST_F(FrameSmallProgress, TheSamePercentTwiceFiresOneChange) {
  TFrameSmallProgress* p = Make(120, 16);
  auto events = widgetfix::CountEvents(p, {fc::fcChanged});
  p->SetPercent(30);
  p->SetPercent(30);
  EXPECT_EQ(1, (*events)[fc::fcChanged]);
  // The comparison is made on the cleaned value: -1 becomes 0 and fires the second event, then NaN
  // becomes 0 as well and fires none.
  p->SetPercent(-1);
  p->SetPercent(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(2, (*events)[fc::fcChanged]) << "both are 0";
}

TEST_F(FrameSmallProgress, IndicatorsOfOneSizeShareTheirPictures) {
  TFrameSmallProgress* a = Make(120, 16);
  TFrameSmallProgress* b = Make(120, 16);
  ASSERT_EQ(a->Theme, b->Theme) << "one theme per styles";
  TSmallProgressTheme* theme = a->Theme.get();
  EXPECT_EQ(a->EntryId, b->EntryId);
  EXPECT_EQ(1, theme->EntryCount());
  TSmallProgressTheme::TEntry* e = theme->Entry(a->EntryId);
  EXPECT_EQ(2, e->Users);
  TRefObject::Free(a);
  EXPECT_NE(nullptr, theme->Entry(b->EntryId)->Bar) << "one user left";
  // The resize moves b to entry 2 and ends the last use of entry 1. The emptied entry loses its
  // pictures but keeps its place in the count, so the other ids do not shift and c can take id 1
  // again.
  b->SetSize(121, 16);
  EXPECT_EQ(2, theme->EntryCount()) << "another size, another entry";
  EXPECT_EQ(nullptr, theme->Entry(1)->Bar) << "no user of 120 x 16 is left";
  EXPECT_EQ(121, theme->Entry(b->EntryId)->Bar->Width());
  TFrameSmallProgress* c = Make(120, 16);
  EXPECT_EQ(1, c->EntryId) << "the entry and its key are used again";
  TRefObject::Free(b);
  TRefObject::Free(c);
  EXPECT_EQ(nullptr, theme->Entry(2)->Bar);
  EXPECT_EQ(nullptr, theme->Entry(1)->Track);
}

TEST_F(FrameSmallProgress, TheBarEndsInEighthsOfAPixel) {
  TFrameSmallProgress* p = Make(102, 16);  // 100 inner pixels
  // The length is 8 eighths for the left edge pixel plus the percent of 800, rounded to the
  // nearest: 50.3 gives 402.4, so 410 in all. 0 drops the edge as well. Once the rounding reaches
  // 800, as 99.99 does with 799.92, the right edge joins in and makes 816.
  const struct {
    float percent;
    int32_t eighths;
  } cases[] = {{0, 0}, {0.1f, 8 + 1}, {50, 8 + 400}, {50.3f, 8 + 402}, {100, 102 * 8}, {99.9f, 8 + 799}, {99.99f, 102 * 8}};
  for (const auto& c : cases) {
    p->SetPercent(c.percent);
    EXPECT_EQ(c.eighths, p->BarLength()) << c.percent;
  }
  p->SetPercent(50.3f);  // x = 51, r = 2
  TRecordingSurface s;
  p->Paint(&s);
  const TSmallProgressTheme::TEntry* e = p->Theme->Entry(p->EntryId);
  ASSERT_EQ(3u, s.Images.size());
  EXPECT_EQ(e->Bar.get(), s.Images[0].first);
  EXPECT_EQ((TRect{0, 0, 51, 16}), s.Images[0].second);
  EXPECT_EQ(e->Track.get(), s.Images[1].first);
  EXPECT_EQ((TRect{51, 0, 102, 16}), s.Images[1].second);
  EXPECT_EQ((TRect{51, 0, 52, 16}), s.Images[2].second) << "the partial column";
  TDirectBitmap* edge = s.Images[2].first->GetDirectBitmap();
  TDirectBitmap* bar = e->Bar->GetDirectBitmap();
  // The partial column is taken from the bar picture where the bar stops, here column 51, with its
  // alpha scaled by 2 of 8; an opaque 255 would become 63.
  EXPECT_EQ(AlphaOf(bar->Rows32[8][51]) * 2 / 8, AlphaOf(edge->Rows32[8][0]));
  // The label is drawn once for each zone, so its colour changes where the bar ends: white on the
  // bar, a mix on the partial column with weight 64, which is 2 eighths of 256, and the default
  // colour from 52 on.
  ASSERT_EQ(3u, s.Texts.size());
  EXPECT_EQ(MakeFColor(255, 255, 255), s.Texts[0].Color);
  EXPECT_EQ((TRect{0, 0, 51, 16}), s.Texts[0].Clip);
  EXPECT_EQ(BlendFColor(TFColor{}, MakeFColor(255, 255, 255), 64), s.Texts[1].Color);
  EXPECT_EQ((TRect{52, 0, 102, 16}), s.Texts[2].Clip);
  EXPECT_EQ(TFColor{}, s.Texts[2].Color);
}

TEST_F(FrameSmallProgress, NoInnerRoomDrawsNoBarAndNoHeightNothing) {
  // The two edge pixels use up the whole width, so even 80 percent gives 0 rather than the 8 of a
  // lone edge.
  TFrameSmallProgress* narrow = Make(2, 16);
  narrow->SetPercent(80);
  EXPECT_EQ(0, narrow->BarLength());
  TRecordingSurface s;
  narrow->Paint(&s);
  ASSERT_EQ(1u, s.Images.size()) << "the track only";
  EXPECT_EQ(narrow->Theme->Entry(narrow->EntryId)->Track.get(), s.Images[0].first);
  TFrameSmallProgress* flat = Make(120, 0);
  flat->SetPercent(50);
  // Id 0 stands for no entry, so there are no pictures to paint from.
  EXPECT_EQ(0, flat->EntryId);
  TRecordingSurface none;
  flat->Paint(&none);
  EXPECT_TRUE(none.Images.empty());
  EXPECT_TRUE(none.Texts.empty());
  flat->NoHits = true;
  EXPECT_FALSE(flat->PtInControl(1, 0));
}
