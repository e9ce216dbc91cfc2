/*
 * Builds projects as ini text and checks the show source made from them: slide times, slide ids,
 * natural text order and the choice of transitions. Doc() and Parse() turn text into a document,
 * Project() writes one from slide ends and transition times, and Source() wraps the result. Times
 * are in milliseconds. Slide indexes run on past the last slide into further rounds, and negative
 * ones stand for the time before the show.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "projects/tqKivSlideTransitions.h"
#include "projects/tqKivSource2.h"

namespace {

String U(const std::string& s) { return Utf8ToUnicode(s); }

TIniFile* Doc(const std::string& text) {
  auto* doc = new TIniFile();
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(text);
  EXPECT_TRUE(doc->LoadFromStream(stream.get()));
  return doc;
}

// A project with slides of the given ends and own transition times.
TIniFile* Project(const std::vector<int>& ends, const std::vector<int>& transitions, const std::string& repeat) {
  std::string text = "[Main]\nobject TheEffect:AnEffect\n time=2000\nend\n";
  if (!repeat.empty()) text += "opt_repeat=" + repeat + "\n";
  text += "[Times]\nopt_slidescount=" + std::to_string(ends.size()) + "\n";
  // opt_synchpos counts from 1 and holds the end of a slide, not its length. Ends of 5000, 9000
  // and 12000 make slides of 5000, 4000 and 3000 ms.
  for (size_t i = 0; i < ends.size(); ++i) text += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(ends[i]) + "\n";
  // transitions is read at the same index as ends, so it needs at least as many entries.
  for (size_t i = 0; i < ends.size(); ++i)
    text += "[Slide" + std::to_string(i + 1) + "]\nslideid=s" + std::to_string(i + 1) +
            "\nobject TheEffect:AnEffect\n ref=fade\n time=" + std::to_string(transitions[i]) + "\nend\n";
  return Doc(text);
}

TRefPtr<TKivSourceImpl> Source(TIniFile* doc) {
  return TRefPtr<TKivSourceImpl>::Adopt(new TKivSourceImpl(nullptr, doc, true));
}

struct Rec { double start, end, in, out; };

// GetSlideTime returns the round and fills the record. The times are whole numbers that a double
// holds exactly, so they are compared without a tolerance.
void ExpectRecord(const TKivSourceImpl* s, int32_t index, const Rec& r, int32_t round) {
  TKivSlideTime t;
  EXPECT_EQ(s->GetSlideTime(index, t), round) << index;
  EXPECT_EQ(t.Start, r.start) << index;
  EXPECT_EQ(t.End, r.end) << index;
  EXPECT_EQ(t.TransitionIn, r.in) << index;
  EXPECT_EQ(t.TransitionOut, r.out) << index;
}

}  // namespace

TEST(ShowSource, TimeLine) {
  // "stop" in either case and "close" end the show. An empty or unknown value lets it repeat.
  for (const char* repeat : {"", "stop", "STOP", "close", "other"}) {
    auto s = Source(Project({5000, 9000, 12000}, {2000, 2000, 2000}, repeat));
    const bool ends = std::string(repeat) == "stop" || std::string(repeat) == "STOP" || std::string(repeat) == "close";
    EXPECT_EQ(s->ShowEnds() != 0, ends) << repeat;
    EXPECT_EQ(s->ShowLength(), 12000);
    ExpectRecord(s.get(), 0, {0, 5000, 2000, 2000}, 0);
    ExpectRecord(s.get(), 1, {5000, 9000, 2000, 2000}, 0);
    // In a show that ends, no slide follows the last one, so its outgoing transition is 0. In a
    // repeating show the first slide comes next and brings its 2000 ms.
    ExpectRecord(s.get(), 2, {9000, 12000, 2000, ends ? 0.0 : 2000.0}, 0);
    // The time before the show is split at -(2^30 - 1) into two stretches, and the second reaches
    // down to -(2^31 - 1).
    ExpectRecord(s.get(), -1, {-1073741823.0, 0, 0, 2000}, -1);
    ExpectRecord(s.get(), -2, {-2147483647.0, -1073741823.0, 0, 0}, -1);
    // Index 4 is the second slide of the second round: 12000 + 5000 = 17000 to 12000 + 9000 =
    // 21000, with round 1 returned.
    ExpectRecord(s.get(), 4, {17000, 21000, 2000, 2000}, 1);
  }
  auto s = Source(Project({5000, 9000, 12000}, {2000, 2000, 2000}, ""));
  // A slide owns its end but not its start, so 5000 belongs to slide 0 and 5001 to slide 1. At
  // 1.2e9 ms exactly 100000 rounds of three slides are over, which gives index 299999, and one
  // millisecond later the next slide begins.
  struct Case { double t; int32_t index; } cases[] = {
      {-5, -1}, {0, -1}, {1, 0}, {5000, 0}, {5001, 1}, {12000, 2}, {12001, 3}, {17000, 3}, {17001, 4}, {1.2e9, 299999}, {1.2e9 + 1, 300000}};
  for (const Case& c : cases) EXPECT_EQ(s->GetSlideIndexAt(c.t), c.index) << c.t;
  TKivSlideTime t;
  s->GetSlideTime(1, t);
  EXPECT_EQ(std::string(UnicodeToUtf8(t.SlideId)), "s2");
}

// A slide without an id takes its picture's file name without folder and
// extension; projects made on Windows store the picture with "\".
TEST(ShowSource, SlideIdFromAStoredPicturePath) {
  // Just the last extension is cut, so Sun.Set.JPG keeps its first dot. The dot in the folder a.b
  // must not count, as shot has no extension.
  struct Case {
    const char* picture;
    const char* id;
  } cases[] = {
      {"C:\\pics\\Sun.Set.JPG", "Sun.Set"},
      {"..\\Common\\a.b\\shot", "shot"},
      {"/home/me/pics/beach.png", "beach"},
      {"%SHOW%/sub\\mixed.jpeg", "mixed"},
  };
  for (const Case& c : cases) {
    std::string text = "[Times]\nopt_slidescount=1\nopt_synchpos1=4000\n[Slide1]\nPicture=";
    text += c.picture;
    text += "\nobject TheEffect:AnEffect\n ref=fade\n time=1000\nend\n";
    auto s = Source(Doc(text));
    TKivSlideTime t;
    s->GetSlideTime(0, t);
    EXPECT_EQ(std::string(UnicodeToUtf8(t.SlideId)), c.id) << c.picture;
  }
}

TEST(ShowSource, CutTransitionAndEmptyShows) {
  // The second slide lasts from 3000 to 7000, so its transition of 6000 ms is cut to the slide's
  // 4000 ms.
  auto cut = Source(Project({3000, 7000}, {1000, 6000}, ""));
  TKivSlideTime t;
  cut->GetSlideTime(1, t);
  EXPECT_EQ(t.TransitionIn, 4000);

  // No slides, or all ends 0: answers at once, no division by the count.
  auto none = Source(Project({}, {}, ""));
  EXPECT_EQ(none->GetSlideTime(5, t), 0);
  // The record was filled by the previous source, so the 0 shows that it is reset even without
  // slides.
  EXPECT_EQ(t.End, 0);
  EXPECT_EQ(none->GetSlideIndexAt(1000), -1);
  auto zero = Source(Project({0, 0}, {0, 0}, ""));
  EXPECT_EQ(zero->GetSlideIndexAt(1000), -1);
  EXPECT_EQ(zero->GetSlideIndexAt(0), -1);
}

TEST(ShowSource, CompareNatural) {
  // Runs of digits compare by value, so file2 comes before file10. With equal values the one with
  // more leading zeros comes first, as in a007 before a7.
  struct Case { const char* a; const char* b; bool ignoreCase; int sign; } cases[] = {
      {"file2", "file10", false, -1}, {"file10", "file2", false, 1}, {"a007", "a7", false, -1},
      {"a7", "a007", false, 1},       {"B", "b", true, 0},           {"B", "b", false, -1},
      {"abc", "abd", false, -1},      {"x1y", "x1y", false, 0},      {"", "", false, 0},
      {"a", "", false, 1},            {"12", "12a", false, -1},      {"09", "10", false, -1},
  };
  for (const Case& c : cases) {
    int r = CompareNatural(U(c.a), U(c.b), c.ignoreCase);
    // Reduces the result to its sign, since its size carries no promise.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
  }
}

namespace {

TIniFile* Parse(const std::string& text) {
  auto* doc = new TIniFile();
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(text);
  EXPECT_TRUE(doc->LoadFromStream(stream.get()));
  return doc;
}

}  // namespace

TEST(SlideTransitions, HourHandVariants) {
  auto s = Source(Parse("[Main]\nobject TheEffect:AnEffect\n time=1000\n object h:hourhand\n  checked=1\n"
                        "  stdidx=4\n  action=11\n  direction=100000001\n end\nend\n"
                        "[Times]\nopt_slidescount=1\nopt_synchpos1=5000\n"
                        "[Slide1]\nobject TheEffect:AnEffect\n ref=default\nend\n"));
  ASSERT_EQ(s->DefaultTransitionCount(), 1);
  TEffectProp* h = s->Effects()->FindEffect(u"h");
  TRefPtr<TKivEffect> d = BuildTransitionByName(h, u"hourhand");
  ASSERT_TRUE(d);
  // The switches 11 and 100000001 each have two set digits, and every action goes with every
  // direction: 2 * 2 = 4 variants.
  EXPECT_EQ(d->VariantCount, 4);
  EXPECT_NEAR(d->SmoothLine, 0.35, 1e-9);
  // Variants count from 0, so 3 is the last one. The flags hold the two actions first and then the
  // nine directions, which puts direction 9 at index 2 + 8 = 10.
  TRefPtr<TKivEffect> v3 = ReduceToVariant(*d, 3);
  std::vector<bool> want(11, false);
  want[1] = true;   // action 2
  want[10] = true;  // direction 9
  EXPECT_EQ(v3->Flags, want);

  s->RepeatableRandom = true;
  double time = 0, smooth = 0;
  // The slide refers to the default transitions and names no time of its own, so the 1000 ms come
  // from the main section.
  TRefPtr<TKivEffect> t = s->GetSlideTransition(0, time, smooth);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Kind, ekHourHand);
  EXPECT_EQ(time, 1000);
}

TEST(SlideTransitions, RandomPicksAndZeroTime) {
  auto s = Source(Parse("[Main]\nobject TheEffect:AnEffect\n time=1000\n"
                        " object a:gates\n  checked=1\n  stdidx=6\n  direction=1\n end\n"
                        " object b:page\n  checked=1\n  stdidx=7\n  direction=1\n end\n"
                        " object c:push\n  checked=1\n  stdidx=9\n  direction=01\n end\n"
                        " object d:push\n  checked=0\n  stdidx=9\n  direction=01\n end\nend\n"
                        "[Times]\nopt_slidescount=2\nopt_synchpos1=5000\nopt_synchpos2=9000\n"
                        "[Slide1]\nobject TheEffect:AnEffect\n ref=default\nend\n"
                        "[Slide2]\nobject TheEffect:AnEffect\n ref=gates\n time=0\n direction=1\nend\n"));
  // The fourth object is not checked and does not count.
  ASSERT_EQ(s->DefaultTransitionCount(), 3);
  for (int round = 0; round < 4; ++round) {
    std::vector<int> kinds;
    // Three picks in a row must bring up each default once before one comes again. Sorting removes
    // the random order, and the expected list relies on the kind values rising from gates to push.
    for (int i = 0; i < 3; ++i) kinds.push_back(s->PickDefault(0)->Kind);
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<int>{ekGates, ekPage, ekPush})) << round;
  }
  // Both values start at 1, so the 0 below shows that the time is written even when no effect is
  // returned.
  double time = 1, smooth = 1;
  EXPECT_EQ(s->GetSlideTransition(1, time, smooth), nullptr);
  EXPECT_EQ(time, 0);
  EXPECT_EQ(s->PickDefault(-1), nullptr);
}
