// Synchronisation points of 4.48 projects: the end times of the slides from
// durations, transition times or the points of an advanced synchronisation.
#include <chrono>
#include <string>

#include "tests/projects/Conv448TestUtil.h"

namespace {

using namespace conv448;

// Each entry of keys must end with a line break, because the next section header is appended
// directly. The default gives every section one harmless key, so that none is empty.
std::string Slides(int n, const std::string& keys = "x=1\n") {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "[Slide" + std::to_string(i) + "]\n" + keys;
  return s;
}

// The written end times (opt_synch_pointscount of them; the old points of
// an advanced synchronisation stay beside them).
std::vector<std::string> EndTimes(TIniFile* doc) {
  std::vector<std::string> out;
  const int n = static_cast<int>(Num(Get(doc, "main", "opt_synch_pointscount")));
  for (int i = 1; i <= n; ++i) out.push_back(Get(doc, "main", "opt_synchpos" + std::to_string(i)));
  return out;
}

// The slides are appended straight after the main keys, so main must end with a line break or the
// first section header would become part of a value.
TRefPtr<TIniFile> Sync(const std::string& main, const std::string& slides) {
  TRefPtr<TIniFile> doc = Parse("[main]\n" + main + slides);
  ConvertSyncPoints448(doc.get());
  return doc;
}

// End times add up: each slide lasts its timer plus its transition, so 5000 + 1000 gives 6000,
// 12000, 18000. A duration of 0 or less counts as 1000. With an advanced synchronisation the
// points end all slides but the last, which runs for its own duration: 3000, 7000, then 7000 +
// 5000 = 12000.
TEST(Conv448Sync, EndTimes) {
  using V = std::vector<std::string>;
  // The count of 3 limits the search to opt_fx_eff2 and opt_fx_eff3. With a count of 1 the range
  // is empty, so no transition time is added.
  const std::string fx = "opt_fx_enable=1\nopt_fx_time=1000\nopt_fx_neweffectscount=3\n";
  // A single zero or missing point discards the whole list and the timer is used, even if the
  // slides would not reach that point. Five valid points for two slides are cut: the first ends at
  // 3000 and the last at 3000 + 5000 = 8000. A personal transition of class -1 falls back to the
  // show's time: 5700 + 5000 + 1000 = 11700.
  const struct {
    const char* Name;
    std::string Main;
    std::string Slides;
    V Ends;
  } cases[] = {
      {"timer", "opt_synch=0\nopt_timerint=5\nopt_slidescount=3\nopt_fx_enable=0\n", Slides(3), {"5000", "10000", "15000"}},
      {"transitions", "opt_synch=0\nopt_timerint=5\nopt_slidescount=3\nopt_fx_eff3=x\n" + fx, Slides(3),
       {"6000", "12000", "18000"}},
      // Only opt_fx_eff2 .. opt_fx_eff<k> count.
      {"no listed transition", "opt_timerint=5\nopt_slidescount=2\nopt_fx_eff1=x\nopt_fx_eff4=y\n" + fx, Slides(2),
       {"5000", "10000"}},
      {"one transition in the list", "opt_timerint=5\nopt_slidescount=1\nopt_fx_enable=1\nopt_fx_time=1000\n"
                                     "opt_fx_effectscount=1\nopt_fx_eff2=x\n",
       Slides(1), {"5000"}},
      {"old count", "opt_timerint=5\nopt_slidescount=1\nopt_fx_enable=1\nopt_fx_time=1000\n"
                    "opt_fx_effectscount=2\nopt_fx_eff2=x\n",
       Slides(1), {"6000"}},
      {"zero timer", "opt_timerint=0\nopt_TimerMs=0\nopt_slidescount=2\nopt_fx_enable=0\n", Slides(2), {"1000", "2000"}},
      {"negative timer", "opt_timerint=-3\nopt_slidescount=1\nopt_fx_enable=0\n", Slides(1), {"1000"}},
      {"timer ms", "opt_timerint=2\nopt_TimerMs=250\nopt_slidescount=2\nopt_fx_enable=0\n", Slides(2),
       {"2250", "4500"}},
      {"advanced", "opt_synch=1\nopt_advsynch=1\nopt_timerint=5\nopt_slidescount=3\nopt_synch_count=2\n"
                   "opt_synchpos1=3000\nopt_synchpos2=7000\n",
       Slides(3), {"3000", "7000", "12000"}},
      {"advanced with a zero point", "opt_synch=1\nopt_advsynch=1\nopt_timerint=5\nopt_slidescount=3\n"
                                     "opt_fx_enable=0\nopt_synch_count=2\nopt_synchpos1=3000\nopt_synchpos2=0\n",
       Slides(3), {"5000", "10000", "15000"}},
      {"advanced with a missing point", "opt_synch=1\nopt_advsynch=1\nopt_timerint=5\nopt_slidescount=2\n"
                                        "opt_fx_enable=0\nopt_synch_count=3\nopt_synchpos1=3000\nopt_synchpos2=4000\n",
       Slides(2), {"5000", "10000"}},
      {"more points than slides", "opt_synch=1\nopt_advsynch=1\nopt_timerint=5\nopt_slidescount=2\n"
                                  "opt_synch_count=5\nopt_synchpos1=3000\nopt_synchpos2=7000\nopt_synchpos3=8000\n"
                                  "opt_synchpos4=9000\nopt_synchpos5=10000\n",
       Slides(2), {"3000", "8000"}},
      {"advanced but off", "opt_synch=0\nopt_advsynch=1\nopt_timerint=5\nopt_slidescount=2\nopt_fx_enable=0\n"
                           "opt_synch_count=2\nopt_synchpos1=3000\nopt_synchpos2=7000\n",
       Slides(2), {"5000", "10000"}},
      {"no slides", "opt_synch=0\nopt_slidescount=0\n", "", {}},
      // Personal timing and personal transitions.
      {"personal", "opt_timerint=5\nopt_slidescount=2\nopt_fx_enable=0\n",
       "[Slide1]\nUsePersonal=1\nPers_Timing=1\nTime=2\nTimeMs=500\n[Slide2]\nUsePersonal=0\nPers_Timing=1\nTime=2\n",
       {"2500", "7500"}},
      {"personal default time", "opt_timerint=5\nopt_slidescount=1\nopt_fx_enable=0\n",
       "[Slide1]\nUsePersonal=1\nPers_Timing=1\n", {"1000"}},
      {"personal transition", "opt_timerint=5\nopt_slidescount=2\nopt_fx_eff2=x\n" + fx,
       "[Slide1]\nUsePersonal=1\nPers_Effect=1\nEffect_Class=2\nEffectTime=700\n"
       "[Slide2]\nUsePersonal=1\nPers_Effect=1\nEffect_Class=-1\nEffectTime=700\n",
       {"5700", "11700"}},
      // A missing slide section lasts the default.
      {"missing section", "opt_timerint=5\nopt_slidescount=2\nopt_fx_enable=0\n", Slides(1), {"5000", "10000"}},
  };
  for (const auto& c : cases) {
    TRefPtr<TIniFile> doc = Sync(c.Main, c.Slides);
    EXPECT_EQ(EndTimes(doc.get()), c.Ends) << c.Name;
    const size_t n = c.Ends.size();
    EXPECT_EQ(Get(doc.get(), "main", "opt_synch_pointscount"), std::to_string(n)) << c.Name;
    // The old count names the points between slides, one fewer than the slides. The check for 0
    // keeps the unsigned n - 1 from wrapping round.
    EXPECT_EQ(Get(doc.get(), "main", "opt_synch_count"), std::to_string(n ? n - 1 : 0)) << c.Name;
    if (n == 0) {
      EXPECT_EQ(Get(doc.get(), "main", "opt_synchpos1"), "<none>") << c.Name;
    }
  }
}

// Any value other than 0 switches the mode on, negative ones included, and the mode is written
// even when there are no slides.
TEST(Conv448Sync, SyncMode) {
  for (const char* synch : {"0", "1", "2", "-1"}) {
    TRefPtr<TIniFile> doc = Sync(std::string("opt_synch=") + synch + "\n", "");
    EXPECT_EQ(Get(doc.get(), "main", "opt_syncmode"), std::string(synch) == "0" ? "0" : "1") << synch;
  }
}

TEST(Conv448Sync, CountsFromTheFileAreBounded) {
  // Neither count may size a list or a loop by itself: the points are cut
  // to the slides, and slides beyond what the file holds are cut too.
  const auto start = std::chrono::steady_clock::now();
  TRefPtr<TIniFile> points = Sync(
      "opt_synch=1\nopt_advsynch=1\nopt_timerint=5\nopt_slidescount=2\nopt_synch_count=2147483647\n"
      "opt_synchpos1=3000\nopt_synchpos2=4000\n",
      Slides(2));
  EXPECT_EQ(EndTimes(points.get()), (std::vector<std::string>{"5000", "10000"}));  // later points are missing
  TRefPtr<TIniFile> slides = Sync("opt_synch=0\nopt_timerint=1\nopt_fx_enable=0\nopt_slidescount=2147483647\n", "");
  const std::vector<std::string> ends = EndTimes(slides.get());
  // No slide section exists, yet at least one slide is kept. The exact number is left open; it
  // only has to agree with the written count.
  EXPECT_GE(ends.size(), 1u);
  EXPECT_LE(ends.size(), 1000u);
  EXPECT_EQ(Get(slides.get(), "main", "opt_synch_pointscount"), std::to_string(ends.size()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  TSimpleIntList list;
  TRefPtr<TIniFile> doc = Parse("[main]\nopt_synch_count=2147483647\n");
  ReadSyncPoints448(doc.get(), 3, list);
  EXPECT_EQ(list.Count, 0);
  // Count says how many points were accepted, Items how much room was made. Both are checked, as a
  // large list could be allocated and then left empty.
  EXPECT_LE(list.Items.size(), 3u);
}

TEST(Conv448Sync, HelpersAndIntList) {
  TRefPtr<TIniFile> doc = Parse(
      "[main]\nopt_timerint=3\nopt_TimerMs=20\nopt_fx_enable=1\nopt_fx_time=400\nopt_fx_effectscount=2\n"
      "opt_fx_eff2=a\n[Slide2]\nUsePersonal=1\nPers_Effect=1\nEffect_Class=0\nEffectTime=90\n");
  // Seconds and milliseconds are added: 3 * 1000 + 20.
  EXPECT_EQ(DefaultSlideDuration(doc.get()), 3020);
  EXPECT_EQ(SlideEffectTime448(doc.get(), 1), 400);
  // Class 0 is a real transition, so the slide's own 90 is used; slide 1 has no section and takes
  // the show's 400.
  EXPECT_EQ(SlideEffectTime448(doc.get(), 2), 90);
  TRefPtr<TIniFile> empty = Parse("");
  EXPECT_EQ(DefaultSlideDuration(empty.get()), 1000);
  EXPECT_EQ(SlideEffectTime448(empty.get(), 1), 0);

  // Add returns the index of the new entry. Items is the storage and may be longer than Count: the
  // first Add makes 64 places, and the 65th entry doubles them to 128 while the earlier values are
  // kept.
  TSimpleIntList list;
  EXPECT_EQ(list.Add(7), 0);
  EXPECT_EQ(list.Items.size(), 64u);
  for (int i = 1; i < 65; ++i) list.Add(i);
  EXPECT_EQ(list.Count, 65);
  EXPECT_EQ(list.Items.size(), 128u);
  EXPECT_EQ(list.Items[0], 7);
  EXPECT_EQ(list.Items[64], 64);
  // Init empties the list and sets the storage to the given size; growth then doubles from there,
  // so the fourth entry takes it from 3 to 6. Clear gives up the storage as well.
  list.Init(3);
  EXPECT_EQ(list.Count, 0);
  EXPECT_EQ(list.Items.size(), 3u);
  for (int i = 0; i < 4; ++i) list.Add(i);
  EXPECT_EQ(list.Items.size(), 6u);
  list.Clear();
  EXPECT_EQ(list.Count, 0);
  EXPECT_TRUE(list.Items.empty());
}

}  // namespace
