/*
 * Checks how a show's settings become the data that drives its music: a play list for the
 * background and, for each slide, a sound text with a limited duration. The shows are built in
 * memory by the Show helper and read through a TKivMusicSource, so no output, loader or clock
 * takes part. Times are in milliseconds, and slide indexes count from 0 while the section names
 * count from 1. Each show is held in a local declared before its source, so it outlives the
 * source.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/tqCompositeAudio.h"
#include "engine/tqKivMusicSource2.h"
#include "tests/engine/MusicFakes.h"

using musicfake::Comment;
using musicfake::MainMusic;
using musicfake::Show;

TEST(MusicSource, PlayListEntriesFollowOneAnotherAndRepeatByRounds) {
  auto list = MakeRef<TPlayList>(true);
  // With no entries there is no round to reduce the index by, so even a repeating list has to
  // answer without dividing by its count.
  EXPECT_EQ(list->GetEntry(0).Duration, 0);  // empty: an empty entry
  EXPECT_EQ(list->GetEntry(3).FileName, u"");
  EXPECT_EQ(list->AddFile(u"a", 3000), 0);
  EXPECT_EQ(list->AddFile(u"b", 2000), 1);
  EXPECT_EQ(list->TotalLength, 5000);
  struct TCase {
    int index;
    const char16_t* file;
    double start;
  } cases[] = {{0, u"a", 0}, {1, u"b", 3000}, {2, u"a", 5000}, {4, u"a", 10000}, {5, u"b", 13000}};
  // An index past the end adds whole rounds of 5,000: index 5 is two rounds plus entry 1, so 2 *
  // 5,000 + 3,000 = 13,000.
  for (const TCase& c : cases) {
    const TMusicItemInfo e = list->GetEntry(c.index);
    EXPECT_EQ(e.FileName, c.file) << c.index;
    EXPECT_EQ(e.Start, c.start) << c.index;
  }
  // The storage grows 1, 8, then doubles.
  for (int i = 0; i < 20; ++i) list->AddFile(u"x", 10);
  EXPECT_EQ(list->Count, 22);
  // Entries is the storage and Count the used part: 22 entries need the step from 16 to 32, so the
  // size of Entries must not be taken for the number of items.
  EXPECT_EQ(list->Entries.size(), 32u);
  list->Clear();
  EXPECT_EQ(list->Count, 0);
  // An entry placed anywhere moves the total to its end.
  TMusicItemInfo late{u"late", 50000, 100, 1000};
  list->Add(late);
  // Start 50,000 plus duration 1,000; the 100 between them does not count.
  EXPECT_EQ(list->TotalLength, 51000);
}

TEST(MusicSource, DisabledMusicGivesNothing) {
  auto show = Show({5000, 10000}, "object Music:Music\nmusic_disable=1\nend\n",
                   {Comment("voice.wav", 3000), Comment("voice.wav", 3000)});
  auto m = MakeRef<TKivMusicSource>(show.get());
  EXPECT_FALSE(m->Enabled);
  EXPECT_EQ(m->PlayList()->Count, 0);
  // Disabling the music drops the slide sounds too, although both slides have a comment.
  EXPECT_EQ(m->SlideCount(), 0);
}

TEST(MusicSource, WithoutAMusicObjectTheSlideSoundsStillPlay) {
  auto show = Show({5000, 10000}, "", {Comment("voice.wav", 3000)});
  auto m = MakeRef<TKivMusicSource>(show.get());
  EXPECT_TRUE(m->Enabled);
  EXPECT_EQ(m->PlayList()->Count, 0);
  ASSERT_EQ(m->SlideCount(), 2);
  EXPECT_EQ(m->SlideInfo(0)->SoundDuration, 3000);
  EXPECT_TRUE(IsCompositeText(m->SlideInfo(0)->SoundText));
  EXPECT_TRUE(m->SlideInfo(1)->SoundText.empty());
  // A slide without a sound still has its entry, with its times filled in.
  EXPECT_EQ(m->SlideInfo(1)->Time.Start, 5000);
  EXPECT_EQ(m->SlideInfo(1)->Time.End, 10000);
  EXPECT_FALSE(m->SlideInfo(2));
  EXPECT_FALSE(m->SlideInfo(-1));
}

TEST(MusicSource, MainMusicAndShowOptions) {
  struct TCase {
    std::string main;
    bool repeat, sync, wholeSlide;
  } cases[] = {
      {MainMusic("a.wav", 60000, false), false, false, true},
      {MainMusic("a.wav", 60000, true) + "opt_syncmode=1\n", true, true, true},
      {MainMusic("a.wav", 60000, false) + "opt_fullyplaysound=1\n", false, false, false},
  };
  for (const TCase& c : cases) {
    auto show = Show({30000}, c.main);
    auto m = MakeRef<TKivMusicSource>(show.get());
    ASSERT_TRUE(m->Enabled);
    ASSERT_EQ(m->PlayList()->Count, 1);
    // The item keeps its full 60,000 although the show lasts only 30,000.
    EXPECT_EQ(m->PlayList()->GetEntry(0).Duration, 60000);
    EXPECT_EQ(m->PlayList()->GetEntry(0).Start, 0);
    EXPECT_TRUE(IsCompositeText(m->PlayList()->GetEntry(0).FileName));
    EXPECT_EQ(m->Repeat, c.repeat);
    EXPECT_EQ(m->PlayList()->Repeat, c.repeat);
    EXPECT_EQ(m->SyncMode, c.sync);
    // The option works in reverse: opt_fullyplaysound=1 turns the limit off.
    EXPECT_EQ(m->WholeSlideLimit, c.wholeSlide);
    EXPECT_EQ(m->ShowLength(), 30000);
  }
}

TEST(MusicSource, ASoundIsLimitedToItsSlideOrUpToTheNextComment) {
  // Slides of 5 s; slide 2 has a 20 s comment, slide 6 the next one.
  const std::vector<int> ends = {5000, 10000, 15000, 20000, 25000, 30000, 35000};
  const std::vector<std::string> slides = {"", Comment("v.wav", 20000), "", "", "", Comment("w.wav", 20000), ""};
  struct TCase {
    const char* name;
    std::string main;
    double second, sixth;
  } cases[] = {
      // the whole-slide limit: the slide's own 5 s
      {"limited", "", 5000, 5000},
      // up to the end of the slide before the next comment (slide 5 ends at
      // 25,000); the last comment up to the end of the show (35,000)
      {"fully", "opt_fullyplaysound=1\n", 20000, 10000},
  };
  for (const TCase& c : cases) {
    auto show = Show(ends, c.main, slides);
    auto m = MakeRef<TKivMusicSource>(show.get());
    ASSERT_EQ(m->SlideCount(), 7) << c.name;
    // Slide 2 starts at 5,000, so in the second case it has 25,000 - 5,000 = 20,000, just enough
    // for its sound.
    EXPECT_EQ(m->SlideInfo(1)->SoundDuration, c.second) << c.name;
    // Slide 6 starts at 25,000, which leaves 10,000 of its 20,000 sound before the show ends.
    EXPECT_EQ(m->SlideInfo(5)->SoundDuration, c.sixth) << c.name;
    EXPECT_TRUE(m->SlideInfo(2)->SoundText.empty());
  }
  auto show = Show(ends, "opt_fullyplaysound=1\n", slides);
  auto m = MakeRef<TKivMusicSource>(show.get());
  // The extent is a point in show time, not a length; an index past the last slide gives 0.
  EXPECT_EQ(m->SoundExtent(1), 25000);
  EXPECT_EQ(m->SoundExtent(5), 35000);
  EXPECT_EQ(m->SoundExtent(7), 0);
  // A comment without a file does not end the one before it.
  auto unnamed = Show(ends, "opt_fullyplaysound=1\n",
                      {"", Comment("v.wav", 30000), "", Comment("", 1000), "", "", ""});
  auto u = MakeRef<TKivMusicSource>(unnamed.get());
  // If the nameless comment on slide 4 counted, the extent would be 15,000 and the sound would be
  // cut to 10,000.
  EXPECT_EQ(u->SoundExtent(1), 35000);
  EXPECT_EQ(u->SlideInfo(1)->SoundDuration, 30000);
}

TEST(MusicSource, AShowWithoutSlides) {
  auto show = Show({}, MainMusic("a.wav", 10000, false));
  auto m = MakeRef<TKivMusicSource>(show.get());
  EXPECT_TRUE(m->Enabled);
  EXPECT_EQ(m->SlideCount(), 0);
  EXPECT_EQ(m->ShowLength(), 0);
  // The play list does not depend on there being slides.
  EXPECT_EQ(m->PlayList()->Count, 1);
}

TEST(MusicSource, ASlideOfNoLengthStillLimitsItsSound) {
  // A limit of 0 would mean none: the 30 s comment would play in full.
  auto show = Show({5000, 5000, 9000}, "", {"", Comment("v.wav", 30000), ""});
  auto m = MakeRef<TKivMusicSource>(show.get());
  ASSERT_EQ(m->SlideCount(), 3);
  // Slide 2 both starts and ends at 5,000; the check accepts a token limit of up to 1 ms.
  EXPECT_LE(m->SlideInfo(1)->SoundDuration, 1);
}
