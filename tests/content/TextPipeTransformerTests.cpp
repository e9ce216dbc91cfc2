/*
 * Checks how a transformer turns rules and a list of glyphs into a time window per glyph, for the
 * in phase at index 0 and the out phase at index 1, and how SetTime turns those windows into draw
 * parameters. Glyphs are added first, then Reschedule divides each phase into slots by direction,
 * group and word. Time runs from 0 to 1, and a dur of 20 in the rules is 0.2 of it before the
 * factor is applied.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/tqTextTransformer.h"

namespace {

// Glyphs of 10 x 10 in a row; words and lines as given.
TRefPtr<TTextTransformer> WithGlyphs(TRefPtr<TTextTransformer> t, const std::vector<std::pair<int32_t, int32_t>>& wordLine) {
  // x runs on across lines, as these tests look only at word and line numbers. AddGlyph takes the
  // line before the word, the reverse of the pair's order.
  int32_t x = 0;
  for (const auto& [word, line] : wordLine) {
    t->AddGlyph(TFloatPoint{10, 10}, TPoint{x, line * 12}, line, word);
    x += 10;
  }
  // Called after the last glyph, because the windows depend on how many glyphs there are.
  t->Reschedule();
  return t;
}

TRefPtr<TTextTransformer> Glyphs(TRefPtr<TTextTransformer> t, int32_t n) {
  std::vector<std::pair<int32_t, int32_t>> wl(size_t(n), {0, 0});
  return WithGlyphs(std::move(t), wl);
}

TEST(TextTransformer, BuiltInRulesFadeGlyphsInOneAfterAnother) {
  TRefPtr<TTextTransformer> t = Glyphs(MakeRef<TTextTransformer>(nullptr), 10);
  EXPECT_EQ(t->Mode, 3);
  EXPECT_GE(t->Phase[0].PresetIndex, 0);  // "Fade"
  EXPECT_FALSE(t->Phase[0].Mirror);
  EXPECT_TRUE(t->Phase[1].Mirror);  // ".eq": the in phase's style, mirrored
  EXPECT_FALSE(t->Phase[1].Reversed);
  for (int32_t i = 0; i < 10; ++i) {
    const TGlyphTransform* g = t->Glyphs[size_t(i)].get();
    // Ten glyphs share the in phase from 0 to 0.3 and the out phase from 0.7 to 1, so each has
    // 0.03 in both.
    EXPECT_NEAR(g->Window[0].Start, 0.03 * i, 1e-9) << i;
    EXPECT_NEAR(g->Window[0].End, 0.03 * (i + 1), 1e-9) << i;
    EXPECT_NEAR(g->Window[1].Start, 0.7 + 0.03 * i, 1e-9) << i;
    EXPECT_NEAR(g->Window[1].End, 0.7 + 0.03 * (i + 1), 1e-9) << i;
    EXPECT_EQ(t->Params[size_t(i)].Alpha, 0) << i;  // at amount 0 until the time moves
  }
  // 0.5 lies after the last in window and before the first out window, so each glyph is fully
  // visible.
  t->SetTime(0.5f);
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(t->Params[size_t(i)].Alpha, 1) << i;
  t->SetTime(0.045f);  // glyph 1 halfway in
  EXPECT_EQ(t->Params[0].Alpha, 1);
  EXPECT_NEAR(t->Params[1].Alpha, 0.5, 1e-3);
  EXPECT_EQ(t->Params[2].Alpha, 0);
  t->SetTime(1.0f);
  EXPECT_EQ(t->Params[9].Alpha, 0);
}

TEST(TextTransformer, SlotArithmetic) {
  struct Case {
    uint8_t Dir;
    int32_t N;
    std::vector<int32_t> Slots;
    int32_t M;
  };
  // Dir 0 runs forward, 1 backward, 2 from the middle outwards, 3 from the ends inwards and 4 all
  // at once. Glyphs in the same slot move together, so 2 and 3 need half the count, rounded up: 5
  // glyphs take 3 slots.
  const Case cases[] = {
      {0, 3, {0, 1, 2}, 3},          {1, 3, {2, 1, 0}, 3},       {2, 4, {1, 0, 0, 1}, 2},
      {2, 5, {2, 1, 0, 1, 2}, 3},    {3, 4, {0, 1, 1, 0}, 2},    {3, 5, {0, 1, 2, 1, 0}, 3},
      {4, 3, {0, 0, 0}, 1},          {4, 1, {0}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlyphSlotCount(c.Dir, c.N), c.M) << int(c.Dir) << "/" << c.N;
    for (int32_t i = 0; i < c.N; ++i) EXPECT_EQ(GlyphSlotIndex(c.Dir, i, c.N), c.Slots[size_t(i)]) << int(c.Dir) << "/" << c.N << " #" << i;
  }
  const TTimeWindow w{0.2, 0.6};
  // One slot is the whole window whatever the time says.
  const TTimeWindow one = GlyphSlotWindow(0, 1, GlyphSlotLength(0.1f, 1, 0.4), w);
  EXPECT_EQ(one.Start, 0.2);
  EXPECT_EQ(one.End, 0.6);
  // Time 0 with several slots: windows of 0.000001; no slots at all too.
  EXPECT_EQ(GlyphSlotLength(0, 4, 0.4), 0.000001);
  EXPECT_EQ(GlyphSlotLength(1, 0, 0.4), 0.000001);
  // The last slot ends with the window however short it is, here running from 0.599999 to 0.6.
  const TTimeWindow last = GlyphSlotWindow(3, 4, 0.000001, w);
  EXPECT_NEAR(last.End, 0.6, 1e-12);
  // A time beyond the slot count takes the whole length.
  EXPECT_EQ(GlyphSlotLength(8, 4, 0.4), 0.4);
}

TEST(TextTransformer, TwoGroupsRunSideBySide) {
  // With gcnt 2 the glyphs are dealt out in turn: 0, 2 and 4 follow g1, while 1, 3 and 5 follow
  // g2. Each group has three slots of 1/3.
  const String rules = u"{mod:1,in:{ord:1,dur:100,gl:{gcnt:2,g1:{dir:0,time:100},g2:{dir:1,time:100}}}}";
  TRefPtr<TTextTransformer> t = Glyphs(CreateTextTransformer(rules, 1), 6);
  // Even glyphs forward, odd ones backward, each group over the whole window.
  const double starts[] = {0, 2 / 3.0, 1 / 3.0, 1 / 3.0, 2 / 3.0, 0};
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(t->Glyphs[size_t(i)]->Window[0].Start, starts[i], 1e-9) << i;
    EXPECT_NEAR(t->Glyphs[size_t(i)]->Window[0].End - t->Glyphs[size_t(i)]->Window[0].Start, 1 / 3.0, 1e-9) << i;
  }
  // The out phase is off: empty windows, not yet out.
  EXPECT_EQ(t->Glyphs[0]->Window[1].Scale, 0);
  EXPECT_EQ(t->Glyphs[0]->Progress[1], 0.0);
}

TEST(TextTransformer, WordAndLineRulesWrapTheGlyphRule) {
  // Words one after another (two words), the glyphs of each word all at once.
  const String rules = u"{mod:1,in:{ord:3,dur:100,wd:{g1:{dir:0,time:100}},gl:{g1:{dir:4,time:100}}}}";
  // The word rule gives each of the two words half of the window, and dir 4 then gives each glyph
  // the whole half of its word.
  TRefPtr<TTextTransformer> t = WithGlyphs(CreateTextTransformer(rules, 1), {{0, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 0}});
  EXPECT_EQ(t->WordRanges.Count, 2);
  EXPECT_EQ(t->WordRanges.Get(1).Start, 2);
  EXPECT_EQ(t->WordRanges.Get(1).Count, 3);
  EXPECT_EQ(t->Glyphs[4]->IndexInWord, 2);
  const double starts[] = {0, 0, 0.5, 0.5, 0.5};
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(t->Glyphs[size_t(i)]->Window[0].Start, starts[i], 1e-9) << i;
    EXPECT_NEAR(t->Glyphs[size_t(i)]->Window[0].End, starts[i] + 0.5, 1e-9) << i;
  }
}

TEST(TextTransformer, RulesTextsAndDefaults) {
  struct Case {
    const char* What;
    String Text;
    double Factor;
    int32_t Mode;
    double InDuration, OutDuration;
  };
  // In mod, bit 1 turns on the in phase and bit 2 the out phase. The scaled duration is not capped
  // at 1: 50 percent times 3 gives 1.5. In the last case the in phase is off, so ".rev" has
  // nothing to take over and both durations are 0.
  const Case cases[] = {
      {"invalid JSON takes the built-in rules, unscaled", u"{mod:", 2, 3, 0.3, 0.3},
      {"a factor scales both durations", u"{mod:3,in:{dur:20,glstl:\"Fade\"},out:{dur:10}}", 2, 3, 0.4, 0.2},
      {"a duration of 0 turns the phase off", u"{mod:3,in:{dur:0},out:{dur:50}}", 3, 3, 0, 1.5},
      {"the out phase needs its mode bit", u"{mod:1,in:{dur:20},out:{dur:10}}", 1, 1, 0.2, 0},
      {"\".rev\" needs the in phase", u"{mod:2,in:{dur:20},out:{effstl:\".rev\",dur:10}}", 1, 2, 0, 0},
  };
  for (const Case& c : cases) {
    TRefPtr<TTextTransformer> t = CreateTextTransformer(c.Text, c.Factor);
    EXPECT_EQ(t->Mode, c.Mode) << c.What;
    EXPECT_NEAR(t->Phase[0].Duration, c.InDuration, 1e-9) << c.What;
    EXPECT_NEAR(t->Phase[1].Duration, c.OutDuration, 1e-9) << c.What;
  }
  // ".rev" takes the in phase's rules with the directions reversed.
  TRefPtr<TTextTransformer> rev =
      Glyphs(CreateTextTransformer(u"{mod:3,in:{ord:1,dur:50,gl:{g1:{dir:0,time:100}}},out:{effstl:\".rev\",dur:50}}", 1), 2);
  // Both phases last 0.5 and have two slots of 0.25. Reversed, glyph 0 takes the second out slot
  // at 0.75 and glyph 1 the first at 0.5.
  EXPECT_TRUE(rev->Phase[1].Reversed);
  EXPECT_NEAR(rev->Glyphs[0]->Window[0].Start, 0, 1e-9);
  EXPECT_NEAR(rev->Glyphs[0]->Window[1].Start, 0.75, 1e-9);
  EXPECT_NEAR(rev->Glyphs[1]->Window[1].Start, 0.5, 1e-9);
}

TEST(TextTransformer, TheSameTimeTwiceChangesNothing) {
  TRefPtr<TTextTransformer> t = Glyphs(MakeRef<TTextTransformer>(nullptr), 3);
  t->SetTime(0.04f);
  const std::vector<TGlyphDrawParams> before = t->Params;
  // The value survives only if SetTime leaves Params alone when the time has not changed.
  t->Params[1].Alpha = 0.123f;  // a change SetTime would overwrite
  t->SetTime(0.04f);
  EXPECT_EQ(t->Params[1].Alpha, 0.123f);
  EXPECT_EQ(t->Params[0].Alpha, before[0].Alpha);
  EXPECT_TRUE(t->InTimeRange(0.5));
  EXPECT_FALSE(t->InTimeRange(1.5));
  t->SetTime(7.0f);  // clamped to the end
  EXPECT_EQ(t->Time, 1.0);
  t->Clear();
  EXPECT_EQ(t->Count, 0);
}

}  // namespace
