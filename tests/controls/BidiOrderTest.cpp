// The toolkit's bidirectional ordering: the class table, the two state
// machines against a rule-by-rule resolver over every short sequence, whole
// paragraphs against FriBidi where both follow the same rules, explicit
// embeddings, reordering and the run splitter.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "controls/tqFrameCaption.h"
#include "text/fonts/tqBidiOrder.h"

namespace bt = tqBidiTables;

namespace {

// ---- a resolver that applies the weak and neutral rules one by one ----

bool IsNumber(uint8_t C) { return C == bcAN || C == bcEN; }

// Classes of one level run resolved by the rules in their order.
std::vector<uint8_t> RulesWeak(std::vector<uint8_t> c, uint8_t Sos) {
  const size_t n = c.size();
  for (size_t i = 0; i < n; ++i)  // NSM takes the class before it
    if (c[i] == bcNSM) c[i] = i ? c[i - 1] : Sos;
  uint8_t strong = Sos;  // European numbers after an Arabic letter are Arabic
  for (size_t i = 0; i < n; ++i) {
    if (c[i] == bcL || c[i] == bcR || c[i] == bcAL) strong = c[i];
    if (c[i] == bcEN && strong == bcAL) c[i] = bcAN;
  }
  for (auto& x : c)
    if (x == bcAL) x = bcR;
  for (size_t i = 1; i + 1 < n; ++i) {  // one separator between two numbers
    if (c[i] == bcES && c[i - 1] == bcEN && c[i + 1] == bcEN) c[i] = bcEN;
    if (c[i] == bcCS && IsNumber(c[i - 1]) && c[i + 1] == c[i - 1]) c[i] = c[i - 1];
  }
  for (size_t i = 0; i < n; ++i) {  // terminators next to European numbers
    if (c[i] != bcET) continue;
    size_t j = i;
    while (j < n && c[j] == bcET) ++j;
    if ((i > 0 && c[i - 1] == bcEN) || (j < n && c[j] == bcEN))
      for (size_t k = i; k < j; ++k) c[k] = bcEN;
    i = j - 1;
  }
  for (auto& x : c)
    if (x == bcES || x == bcET || x == bcCS) x = bcON;
  strong = Sos;
  for (size_t i = 0; i < n; ++i) {
    if (c[i] == bcL || c[i] == bcR) strong = c[i];
    if (c[i] == bcEN && strong == bcL) c[i] = bcL;
  }
  return c;
}

uint8_t StrongSide(uint8_t C) { return C == bcL ? bcL : bcR; }

std::vector<uint8_t> RulesNeutral(std::vector<uint8_t> c, uint8_t E) {
  const size_t n = c.size();
  const auto neutral = [](uint8_t x) { return x != bcL && x != bcR && x != bcAN && x != bcEN; };
  for (size_t i = 0; i < n; ++i) {
    if (!neutral(c[i])) continue;
    size_t j = i;
    while (j < n && neutral(c[j])) ++j;
    const uint8_t before = i ? StrongSide(c[i - 1]) : E, after = j < n ? StrongSide(c[j]) : E;
    for (size_t k = i; k < j; ++k) c[k] = before == after ? before : E;
    i = j - 1;
  }
  return c;
}

// The machines of the unit over one level run.
std::vector<uint8_t> MachineRun(const std::vector<uint8_t>& Classes, bool Odd) {
  std::vector<TBidiItem> items(Classes.size());
  for (size_t i = 0; i < Classes.size(); ++i) {
    items[i].Class = Classes[i];
    items[i].Level = Odd ? 1 : 2;  // an embedding, so the level is never guessed
  }
  if (!items.empty()) ResolveParagraph(items.data(), 1, static_cast<int32_t>(items.size()), Odd ? bmRtlEmbed : bmLtrEmbed);
  std::vector<uint8_t> out;
  for (const TBidiItem& it : items) out.push_back(it.Class);
  return out;
}

std::string Names(const std::vector<uint8_t>& C) {
  static const char* const kNames[] = {"ON", "L", "R", "AN", "EN", "AL", "NSM", "CS", "ES", "ET",
                                       "BN", "S", "WS", "B"};
  std::string s;
  for (uint8_t x : C) s += std::string(x < 14 ? kNames[x] : "?") + " ";
  return s;
}

std::vector<int32_t> Levels(const std::vector<TBidiItem>& Items) {
  std::vector<int32_t> l;
  for (const TBidiItem& i : Items) l.push_back(i.Level);
  return l;
}

std::vector<TBidiItem> Resolved(const String& Text, int32_t Mode = bmAuto) {
  std::vector<TBidiItem> items = BidiItemsOf(Text);
  if (!items.empty()) ResolveParagraph(items.data(), 1, static_cast<int32_t>(items.size()), Mode);
  return items;
}

std::vector<int32_t> Visual(const std::vector<TBidiItem>& Items) {
  std::vector<int32_t> out(Items.size());
  if (!Items.empty()) BidiReorder(Items.data(), 1, static_cast<int32_t>(Items.size()), out.data());
  return out;
}

}  // namespace

TEST(BidiTable, ClassesOfSampleUnits) {
  const struct {
    char16_t Unit;
    uint8_t Class;
  } cases[] = {
      {u'A', bcL},     {u'z', bcL},      {u'\u00E9', bcL},   {u'\u00F7', bcON}, {u'\u0416', bcL},
      {u'\u0450', bcON}, {u'\u05D0', bcR}, {u'\u0627', bcAL}, {u'\u0661', bcAN}, {u'\u06F5', bcAN},
      {u'7', bcEN},    {u'\u0301', bcNSM}, {u'\u064E', bcNSM}, {u',', bcCS},     {u'/', bcCS},
      {u'\u202F', bcCS}, {u' ', bcWS},     {u'+', bcON},     {u'$', bcON},     {u'\u202A', bcLRE},
      {u'\u202B', bcRLE}, {u'\u202C', bcPDF}, {u'\u202D', bcLRO}, {u'\u202E', bcRLO}, {u'\t', bcON},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Class, BidiClassOf(c.Unit)) << std::hex << int(c.Unit);
}

// Every sequence of up to five classes of the weak columns and random
// longer ones, at both directions, resolved by the two machines and by the
// rules one at a time.
TEST(BidiTables, MachinesAgreeWithTheRulesOnEveryShortSequence) {
  const uint8_t alphabet[] = {bcON, bcL, bcR, bcAN, bcEN, bcAL, bcNSM, bcCS, bcES, bcET};
  int32_t mismatches = 0;
  const auto check = [&](const std::vector<uint8_t>& seq) {
    for (bool odd : {false, true}) {
      const uint8_t e = odd ? bcR : bcL;
      const std::vector<uint8_t> want = RulesNeutral(RulesWeak(seq, e), e);
      const std::vector<uint8_t> got = MachineRun(seq, odd);
      if (got != want && ++mismatches <= 5)
        ADD_FAILURE() << (odd ? "R: " : "L: ") << Names(seq) << "-> " << Names(got) << "want " << Names(want);
    }
  };
  std::mt19937 rng(11);
  for (int32_t round = 0; round < 5000; ++round) {
    std::vector<uint8_t> seq(6 + rng() % 10);
    for (uint8_t& c : seq) c = alphabet[rng() % 10];
    check(seq);
  }
  for (int32_t len = 1; len <= 5; ++len) {
    std::vector<int32_t> digits(static_cast<size_t>(len), 0);
    for (;;) {
      std::vector<uint8_t> seq;
      for (int32_t d : digits) seq.push_back(alphabet[d]);
      check(seq);
      size_t k = 0;
      while (k < digits.size() && ++digits[k] == 10) digits[k++] = 0;
      if (k == digits.size()) break;
    }
  }
  EXPECT_EQ(0, mismatches);
}

TEST(BidiTables, ShapeAndStartStates) {
  for (int32_t s = 0; s < bt::kWeakStates; ++s)
    for (uint8_t c = 0; c <= bcET; ++c) EXPECT_LT(bt::WeakStep(s, c).Next, bt::kWeakStates);
  for (int32_t s = 0; s < bt::kNeutralStates; ++s)
    for (uint8_t c = 0; c <= bcEN; ++c) EXPECT_LT(bt::NeutralStep(s, c).Next, bt::kNeutralStates);
  // The start state acts as a strong letter of the run's direction came
  // before: a terminator waits for a number, a mark takes the direction.
  EXPECT_TRUE(bt::WeakStep(bt::WeakStart(false), bcET).Defer);
  EXPECT_EQ(bcL, bt::WeakStep(bt::WeakStart(false), bcNSM).ItemClass);
  EXPECT_EQ(bcR, bt::WeakStep(bt::WeakStart(true), bcNSM).ItemClass);
  EXPECT_EQ(bcL, bt::WeakStep(bt::WeakStart(false), bcEN).ItemClass);
}

// Left-to-right paragraphs of letters, digits, marks, commas and spaces
// without trailing space, where FriBidi and the toolkit follow the same
// rules (FriBidi's paragraphs here always start left to right).
TEST(BidiParagraph, LevelsMatchFriBidiOnPlainText) {
  const String samples[] = {
      u"plain ascii text",
      u"one \u05E9\u05DC\u05D5\u05DD two",
      u"abc \u05D0\u05D1\u05D2 123 def",
      u"abc \u05D0\u05D1 12,5 \u05D2 x",
      u"x \u0627\u0644\u0639\u0631\u0628\u064A\u0629 12 abc x",
      u"Tel \u0661\u0662\u0663 and 45 \u05D0 y",
      u"a \u05D0\u0301\u05D1 b",
      u"x 1,2,3 \u05D0 4.5 \u0628 6/7 z",
      u"total: 3/4 \u05E9 b",
  };
  for (const String& text : samples) {
    const TBidiOrder oracle = GetBidiOrder(text, 1, static_cast<int32_t>(text.size()));
    std::vector<int32_t> want(oracle.Levels.begin(), oracle.Levels.end());
    EXPECT_EQ(want, Levels(Resolved(text))) << std::string(text.begin(), text.end());
  }
}

TEST(BidiParagraph, EdgeCases) {
  // Plain text: level 0 and the identity order.
  std::vector<TBidiItem> plain = Resolved(u"Hello, world");
  EXPECT_EQ(std::vector<int32_t>(12, 0), Levels(plain));
  std::vector<int32_t> identity(12);
  for (int32_t i = 0; i < 12; ++i) identity[static_cast<size_t>(i)] = i + 1;
  EXPECT_EQ(identity, Visual(plain));

  // A Hebrew word between English words is reversed on its own.
  std::vector<TBidiItem> mixed = Resolved(u"ab \u05D0\u05D1\u05D2 cd");
  EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 1, 1, 1, 0, 0, 0}), Levels(mixed));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 6, 5, 4, 7, 8, 9}), Visual(mixed));

  // Digits after a Hebrew word keep their order inside the reversed run.
  std::vector<TBidiItem> digits = Resolved(u"a \u05D0\u05D1 12 \u05D2 b");
  EXPECT_EQ((std::vector<int32_t>{0, 0, 1, 1, 1, 2, 2, 1, 1, 0, 0}), Levels(digits));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 9, 8, 6, 7, 5, 4, 3, 10, 11}), Visual(digits));

  // A right-to-left paragraph starts at level 1.
  EXPECT_EQ((std::vector<int32_t>{1, 1, 1, 2}), Levels(Resolved(u"\u05D0 \u05D1a")));

  // An unmatched PDF is ignored and becomes a boundary neutral.
  std::vector<TBidiItem> pdf = Resolved(u"ab\u202Ccd");
  EXPECT_EQ(std::vector<int32_t>(5, 0), Levels(pdf));
  EXPECT_EQ(bcBN, pdf[2].Class);
}

TEST(BidiParagraph, ExplicitEmbeddingsAndOverrides) {
  // RLE raises to 1, LRE inside it to 2, each PDF goes back one (Latin
  // letters at level 1 rise to 2).
  std::vector<TBidiItem> nested = Resolved(u"a\u202B\u05D0b\u202Ac\u202Cd\u202Ce");
  EXPECT_EQ((std::vector<int32_t>{0, 1, 1, 2, 2, 2, 2, 2, 1, 0}), Levels(nested));
  // An override forces the class: Latin letters inside RLO are R.
  std::vector<TBidiItem> over = Resolved(u"x\u202Eab\u202Cy");
  EXPECT_EQ((std::vector<int32_t>{0, 1, 1, 1, 1, 0}), Levels(over));
  EXPECT_EQ(bcR, over[2].Class);
  EXPECT_EQ((std::vector<int32_t>{1, 5, 4, 3, 2, 6}), Visual(over));
  // Modes start inside an embedding or override.
  EXPECT_EQ((std::vector<int32_t>{2, 2}), Levels(Resolved(u"ab", bmLtrEmbed)));
  EXPECT_EQ((std::vector<int32_t>{2, 2}), Levels(Resolved(u"ab", bmRtlEmbed)));
  EXPECT_EQ((std::vector<int32_t>{2, 2}), Levels(Resolved(u"\u05D0\u05D1", bmLtrOverride)));
  // A PDF closes only an embedding the text opened.
  EXPECT_EQ((std::vector<int32_t>{2, 2, 2}), Levels(Resolved(u"a\u202Cb", bmLtrEmbed)));
  EXPECT_EQ((std::vector<int32_t>{1, 1}), Levels(Resolved(u"ab", bmRtlOverride)));
}

TEST(BidiParagraph, EmbeddingThatWouldReachTheLimitChangesNothing) {
  // 31 pairs of RLE LRE climb to 62; the next LRE would reach 64 and RLE 63.
  String deep;
  for (int32_t i = 0; i < 31; ++i) deep += u"\u202B\u202A";
  for (const char16_t extra : {u'\u202A', u'\u202B', u'\u202D', u'\u202E'}) {
    std::vector<TBidiItem> items = BidiItemsOf(deep + extra + u"a");
    ResolveParagraph(items.data(), 1, static_cast<int32_t>(items.size()), bmAuto);
    EXPECT_EQ(62, items[61].Level);
    EXPECT_EQ(0, items[62].Level) << "the control is left as it was";
    EXPECT_EQ(BidiClassOf(extra), items[62].Class);
    EXPECT_EQ(62, items[63].Level);
    EXPECT_EQ(bcL, items[63].Class);
  }
}

TEST(BidiParagraph, SubRangesAndBadArguments) {
  std::vector<TBidiItem> items = BidiItemsOf(u"ab\u05D0\u05D1cd");
  EXPECT_EQ(2, ResolveParagraph(items.data(), 3, 2, bmAuto));  // a right-to-left paragraph of two
  EXPECT_EQ(1, items[2].Level);
  EXPECT_EQ(0, items[0].Level);
  int32_t out[2] = {0, 0};
  EXPECT_EQ(2, BidiReorder(items.data(), 3, 2, out));
  EXPECT_EQ(4, out[0]);
  EXPECT_EQ(3, out[1]);
  EXPECT_EQ(0, ResolveParagraph(nullptr, 1, 3, bmAuto));
  EXPECT_EQ(0, ResolveParagraph(items.data(), 0, 3, bmAuto));
  EXPECT_EQ(0, BidiReorder(items.data(), 1, 0, out));
}

TEST(BidiText, FirstStrongAndRuns) {
  const struct {
    String Text;
    int32_t First, Count;
    bool Rtl;
  } strong[] = {
      {u"123 abc", 1, 7, false}, {u"12 \u05D0b", 1, 5, true}, {u"..\u0627", 1, 3, true},
      {u"123", 1, 3, false},     {u"a\u05D0", 2, 1, true},    {u"a\u05D0", 2, 9, true},
      {u"a\u05D0", -3, 5, false}, {u"", 1, 1, false},
  };
  for (const auto& s : strong) EXPECT_EQ(s.Rtl, FirstStrongIsRTL(s.Text, s.First, s.Count));

  std::vector<std::string> runs;
  SplitRunsByClass(u"\u0301ab\u05D0\u0301\u05D1 12", 1, 9, [&](int32_t f, int32_t n, const TBidiRunRecord& r) {
    EXPECT_EQ(r.Class, r.Direction);
    runs.push_back(std::to_string(f) + "+" + std::to_string(n) + ":" + std::to_string(r.Class));
  });
  EXPECT_EQ((std::vector<std::string>{"1+3:1", "4+3:2", "7+1:12", "8+2:4"}), runs);

  runs.clear();
  SplitRunsByClass(u"\u05D0a", 1, 2, [&](int32_t f, int32_t n, const TBidiRunRecord& r) {
    runs.push_back(std::to_string(f) + "+" + std::to_string(n) + ":" + std::to_string(r.Class));
  });
  EXPECT_EQ((std::vector<std::string>{"1+1:2", "2+1:1"}), runs);
}

TEST(BidiText, RunTextFlagsTable) {
  const struct {
    uint8_t Direction, Class;
    int32_t Flags;
  } cases[] = {
      {bcL, bcR, tdLtrOverride}, {bcL, bcAL, tdLtrOverride}, {bcR, bcR, 0},    {bcR, bcAL, 0},
      {bcR, bcL, tdRtlOverride}, {bcR, bcEN, tdRtlOverride}, {bcL, bcL, 0},    {bcL, bcEN, 0},
  };
  for (const auto& c : cases) {
    TBidiRunRecord r;
    r.Direction = c.Direction;
    r.Class = c.Class;
    EXPECT_EQ(c.Flags, RunTextFlags(r)) << int(c.Direction) << " " << int(c.Class);
  }
}

TEST(BidiParagraph, RandomTextReordersToAPermutation) {
  std::mt19937 rng(7);
  const char16_t pool[] = {u'a', u'\u05D0', u'\u0627', u'1', u'\u0661', u' ', u',', u'\u0301', u'\u202A',
                           u'\u202B', u'\u202C', u'\u202D', u'\u202E', u'+'};
  for (int32_t round = 0; round < 500; ++round) {
    String text;
    const int32_t len = 1 + static_cast<int32_t>(rng() % 40);
    for (int32_t i = 0; i < len; ++i) text += pool[rng() % std::size(pool)];
    std::vector<TBidiItem> items = Resolved(text);
    std::vector<int32_t> v = Visual(items);
    std::sort(v.begin(), v.end());
    for (int32_t i = 0; i < len; ++i) ASSERT_EQ(i + 1, v[static_cast<size_t>(i)]);
    for (const TBidiItem& it : items) ASSERT_LT(it.Level, 64);
  }
}
