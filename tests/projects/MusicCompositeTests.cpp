/*
 * Checks the path from a Music block or a slide's objects to the composite that is played.
 * TMusicOptionsReader::Build turns a Music object plus an array of extra clips into MusicText and
 * SoundText with their lengths, and the tests read that text back to compare start times, lengths
 * and volume envelopes. GatherSlideClips covers the step before it, collecting a slide's audible
 * clips into the same array type that Build accepts. The documents are written inline, and times
 * are in milliseconds.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "documents/ini/tqIni.h"
#include "projects/KivEffManager.h"
#include "projects/MusicConverterUnit.h"
#include "projects/MusicConverterUtils.h"
#include "slides/project/tqKivUtils.h"
#include "tests/projects/MusicTestUtil.h"

using namespace musictest;

namespace {

// Slides 1..4 end at 5,000, 12,000, 20,000 and 30,000 ms; slide 3 starts
// the item {33333333-0000-0000-0000-000000000003}.
const char* const kTimes =
    "[Times]\nopt_slidescount=4\nopt_synchpos1=5000\nopt_synchpos2=12000\nopt_synchpos3=20000\n"
    "opt_synchpos4=30000\n[Slide3]\nLinkedAudio={33333333-0000-0000-0000-000000000003}\n";

// The expected item: timeLine is its start in the whole composite, while envelope points are
// "time:level" pairs counted from the item's own start, with 1000 as full volume. An empty string
// means the item has no envelope.
struct TItemWant {
  int timeLine, duration;
  std::string envelopes;
};

// A duration of 0 means the block yields no music; items is then not looked at.
struct TMusicCase {
  const char* name;
  const char* music;  // the Music block's body
  int duration;
  std::vector<TItemWant> items;
};

// Builds without extra clips and with shuffling allowed, then reads back MusicText only. The
// result is null-checked by the caller, not here.
TRefPtr<TCompositeParams> BuildMusic(TMusicOptionsReader* reader, TIniFile* doc) {
  reader->Build(FindMusicObject(TIniFile::FindSection(doc, u"Main")), TExtraMusicItemArray(), false);
  return ReadComposite(reader->MusicText);
}

}  // namespace

// Each case compares the reader's own length with the length in the composite text, then the items
// in order, track by track. In the cross-fade case the second item starts at 10000 - 2000 = 8000
// and ends at 18000; the first fades out over exactly the span in which the second fades in. With
// the pause, the second starts at 5000 + 1500 = 6500 and ends at 11500.
TEST(MusicComposite, PlacesItemsOfTracks) {
  // For the item tied to slide 3, the slide starts where slide 2 ends, at 12000; the cross of 300
  // moves the item to 11700, the 15000 item before it is cut to 11700, and the total is 11700 +
  // 5000 = 16700. In the volume case the silent item is left out but its 3000 still delays the
  // next one, whose fade-out starts at 2000 - 200 = 1800. A volume without fades gives a flat
  // envelope, 800 at both ends.
  const std::vector<TMusicCase> cases = {
      {"cross-fade of two 10 s items",
       "object Track0:TMusicTrack\n object Item0:TMusicItem\n FileName=a.wav\n Duration=10000\n end\n"
       " object Item1:TMusicItem\n FileName=b.wav\n Duration=10000\n Cross=2000\n end\nend\n",
       18000,
       {{0, 10000, "8000:1000 10000:0"}, {8000, 10000, "0:0 2000:1000"}}},
      {"pause between two 5 s items",
       "object Track0:TMusicTrack\n object Item0:TMusicItem\n FileName=a.wav\n Duration=5000\n end\n"
       " object Item1:TMusicItem\n FileName=b.wav\n Duration=5000\n CrossMode=1\n Pause=1500\n end\nend\n",
       11500,
       {{0, 5000, ""}, {6500, 5000, ""}}},
      {"item tied to slide 3 cuts the one before it, without a fade-out",
       "object Track0:TMusicTrack\n object Item0:TMusicItem\n FileName=a.wav\n Duration=15000\n end\n"
       " object Item1:TMusicItem\n GUID={33333333-0000-0000-0000-000000000003}\n FileName=b.wav\n"
       " Duration=5000\n Cross=300\n end\nend\n",
       16700,
       {{0, 11700, ""}, {11700, 5000, ""}}},
      {"two tracks play together; the longer one sets the length",
       "object Track0:TMusicTrack\n object Item0:TMusicItem\n FileName=a.wav\n Duration=4000\n end\nend\n"
       "object Track1:TMusicTrack\n object Item0:TMusicItem\n FileName=b.wav\n Duration=3000\n end\n"
       " object Item1:TMusicItem\n FileName=c.wav\n Duration=3000\n end\nend\n",
       6000,
       {{0, 4000, ""}, {0, 3000, ""}, {3000, 3000, ""}}},
      {"a muted track adds nothing",
       "object Track0:TMusicTrack\n IsMute=1\n object Item0:TMusicItem\n FileName=a.wav\n Duration=9000\n end\nend\n"
       "object Track1:TMusicTrack\n object Item0:TMusicItem\n FileName=b.wav\n Duration=2000\n end\nend\n",
       2000,
       {{0, 2000, ""}}},
      {"volume 0 is silence that keeps its time; fades and volume are envelopes",
       "object Track0:TMusicTrack\n object Item0:TMusicItem\n FileName=a.wav\n Duration=3000\n Volume=0\n end\n"
       " object Item1:TMusicItem\n FileName=b.wav\n Duration=2000\n FadeIn=100\n FadeOut=200\n Volume=50\n end\n"
       " object Item2:TMusicItem\n FileName=c.wav\n Duration=1000\n Volume=80\n end\nend\n",
       6000,
       {{3000, 2000, "0:0 100:500 1800:500 2000:0"}, {5000, 1000, "0:800 1000:800"}}},
      {"a block of options only is no music", "object Options:TMusicOptions\n IsRepeat=1\nend\n", 0, {}},
  };
  for (const TMusicCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The "end" added here closes the Music object opened in front of the case's body; kTimes then
    // starts new sections, so it must come last.
    TRefPtr<TIniFile> doc = Doc(std::string("[Main]\nobject Music:Music\n") + c.music + "end\n" + kTimes);
    TRefPtr<TMusicOptionsReader> reader = MakeRef<TMusicOptionsReader>(doc.get());
    reader->Build(FindMusicObject(TIniFile::FindSection(doc.get(), u"Main")), TExtraMusicItemArray(), false);
    EXPECT_EQ(reader->MusicDuration, c.duration);
    // The empty case stops here because there is no composite to compare.
    if (c.duration == 0) continue;
    TRefPtr<TCompositeParams> composite = ReadComposite(reader->MusicText);
    ASSERT_TRUE(composite);
    EXPECT_EQ(composite->Duration, c.duration);
    // The count is asserted, not just expected, since the loop below indexes the composite by the
    // case's items.
    ASSERT_EQ(composite->GetCount(), static_cast<int32_t>(c.items.size()));
    for (size_t i = 0; i < c.items.size(); ++i) {
      const TCompositeItem* item = composite->GetItem(static_cast<int32_t>(i));
      EXPECT_EQ(item->TimeLine, c.items[i].timeLine) << i;
      EXPECT_EQ(item->Duration, c.items[i].duration) << i;
      EXPECT_EQ(Envelopes(item), c.items[i].envelopes) << i;
    }
  }
}

TEST(MusicComposite, NamesPassUnchangedAndRepeatIsRead) {
  TRefPtr<TIniFile> doc =
      Doc("[Main]\nobject Music:Music\nobject Options:TMusicOptions\n IsRepeat=1\nend\n"
          "object Track0:TMusicTrack\n object Item0:TMusicItem\n FileName=C:/music/a.mp3\n Duration=1000\n end\n"
          " object Item1:TMusicItem\n FileName=%store%\\b.mp3\n Duration=1000\n end\nend\nend\n");
  // The names mix forward slashes, a backslash and a %store% prefix; none may be expanded or
  // normalised on the way into the text and back.
  TRefPtr<TMusicOptionsReader> reader = MakeRef<TMusicOptionsReader>(doc.get());
  TRefPtr<TCompositeParams> c = BuildMusic(reader.get(), doc.get());
  ASSERT_TRUE(c);
  ASSERT_EQ(c->GetCount(), 2);
  EXPECT_EQ(c->GetItem(0)->FileName, u"C:/music/a.mp3");
  EXPECT_EQ(c->GetItem(1)->FileName, u"%store%\\b.mp3");
  // The repeat flag comes from the Options object beside the track and shows up on the reader, as
  // a result of the same Build call.
  EXPECT_TRUE(reader->MusicRepeat);
}

TEST(MusicComposite, ShuffleIsStablePerReader) {
  std::string music = "[Main]\nobject Music:Music\nobject Track0:TMusicTrack\n IsRandom=1\n";
  // Every item has its own length, 100 to 700, adding up to 2800. The total must therefore be the
  // same in whatever order the items are played.
  for (int i = 1; i <= 7; ++i)
    music += " object Item" + std::to_string(i) + ":TMusicItem\n FileName=f" + std::to_string(i) +
             ".wav\n Duration=" + std::to_string(i * 100) + "\n end\n";
  music += "end\nend\n";
  TRefPtr<TIniFile> doc = Doc(music);
  // Returns the file names in playing order, or an empty list when no composite comes back, which
  // the size check on the first order then reports.
  auto order = [&](TMusicOptionsReader* r, bool noShuffle) {
    r->Build(FindMusicObject(TIniFile::FindSection(doc.get(), u"Main")), TExtraMusicItemArray(), noShuffle);
    TRefPtr<TCompositeParams> c = ReadComposite(r->MusicText);
    std::vector<String> names;
    for (int32_t i = 0; c && i < c->GetCount(); ++i) names.push_back(c->GetItem(i)->FileName);
    return names;
  };
  TRefPtr<TMusicOptionsReader> reader = MakeRef<TMusicOptionsReader>(doc.get());
  const std::vector<String> first = order(reader.get(), false);
  ASSERT_EQ(first.size(), 7u);
  // Seven names, all different: the shuffle neither repeats nor loses an item.
  EXPECT_EQ(std::set<String>(first.begin(), first.end()).size(), 7u);
  // Building again with the same reader must give the same order, so a rebuild does not reshuffle
  // the music.
  EXPECT_EQ(order(reader.get(), false), first);
  EXPECT_EQ(reader->MusicDuration, 2800);
  // The noShuffle argument overrides the track's IsRandom=1 and gives document order.
  const std::vector<String> plain = order(reader.get(), true);
  EXPECT_EQ(plain.front(), u"f1.wav");
  EXPECT_EQ(plain.back(), u"f7.wav");
  // New readers draw their own keys: among a few, some order differs.
  bool differs = false;
  // Seven items have 5040 possible orders. A single reader may match the first by chance, so the
  // loop goes on until one differs and fails only if all six match.
  for (int i = 0; i < 6 && !differs; ++i) {
    TRefPtr<TMusicOptionsReader> other = MakeRef<TMusicOptionsReader>(doc.get());
    differs = order(other.get(), false) != first;
  }
  EXPECT_TRUE(differs);
}

TEST(MusicComposite, SoundCommentAndClips) {
  TRefPtr<TIniFile> doc =
      Doc("[Slide1]\nobject Music:Music\nobject Comment:TSoundComment\n FileName=ERROR\n Duration=4000\n Pause=-5\n"
          " FadeIn=500\nend\nend\n");
  // This reader has no document of its own; the Music object handed to Build is all it gets.
  TRefPtr<TMusicOptionsReader> reader = MakeRef<TMusicOptionsReader>(nullptr);
  // Limits the sound comment: its 4000 is cut to 3000. The clip below ends at 3500, past this
  // value, and is not shortened.
  reader->MaxSoundLength = 3000;
  TExtraMusicItemArray clips(1);
  clips[0].FileName = u"clip.wav";
  clips[0].TimeLine = 1000;
  clips[0].BeginTime = 250;
  clips[0].Duration = 2500;
  clips[0].Volume = 0.5f;
  clips[0].Reverse = true;
  reader->Build(FindMusicObject(TIniFile::FindSection(doc.get(), u"Slide1")), clips, false);
  // The block has no track, so the music length is 0 while the sound length is set by the clip,
  // 1000 + 2500 = 3500, which outlasts the cut comment.
  EXPECT_EQ(reader->MusicDuration, 0);
  EXPECT_EQ(reader->SoundDuration, 3500);
  TRefPtr<TCompositeParams> c = ReadComposite(reader->SoundText);
  ASSERT_TRUE(c);
  // The comment without a file keeps its timing (cut to the limit) but adds
  // no item, which would hide the clips behind it when read back.
  ASSERT_EQ(c->GetCount(), 1);
  EXPECT_EQ(c->GetItem(0)->TimeLine, 1000);
  EXPECT_EQ(c->GetItem(0)->BeginTime, 250);
  EXPECT_TRUE(c->GetItem(0)->Reverse);
  // The clip's Volume of 0.5 becomes level 500, held flat from its start to its end at 2500.
  EXPECT_EQ(Envelopes(c->GetItem(0)), "0:500 2500:500");

  TRefPtr<TIniFile> named =
      Doc("[Slide1]\nobject Music:Music\nobject Comment:TSoundComment\n FileName=voice.wav\n Duration=4000\n"
          " Pause=200\n FadeIn=500\nend\nend\n");
  // The same reader is used again, so the limit of 3000 still applies, and the clip from the first
  // Build must be gone from the new SoundText.
  reader->Build(FindMusicObject(TIniFile::FindSection(named.get(), u"Slide1")), TExtraMusicItemArray(), false);
  c = ReadComposite(reader->SoundText);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->GetCount(), 1);
  // The pause is the comment's start time.
  EXPECT_EQ(c->GetItem(0)->TimeLine, 200);
  EXPECT_EQ(c->GetItem(0)->Duration, 3000);
  // A fade-in alone needs no closing point: the level reaches 1000 at 500 and stays there.
  EXPECT_EQ(Envelopes(c->GetItem(0)), "0:0 500:1000");
}

namespace {

// Four slides ending at 4,000, 8,000, 12,000 and (the last without a time
// when asked) 16,000 ms; the clip {C1} is shared by slides 2 and 3.
std::string ClipProject(const std::string& slide2, bool lastTimed) {
  // The caller's slide2 text goes inside the Root object of [Slide2]; the other slides are fixed.
  // Each slide lasts 4000.
  std::string s = "[Main]\n[Times]\nopt_slidescount=4\nopt_synchpos1=4000\nopt_synchpos2=8000\nopt_synchpos3=12000\n";
  // Without this key the slide count still says 4, so the last slide exists but has no end time.
  if (lastTimed) s += "opt_synchpos4=16000\n";
  // The shared clip is defined once under [Tracks]; slides refer to it by ClipGUID and carry no
  // file name or length themselves.
  s += "[Tracks]\nobject Clip1:VideoClip\n ClipGUID={C1}\n FileName=shared.wav\n Duration=6000\nend\n";
  s += "[Slide1]\n[Slide2]\nobject Root:Root\n" + slide2 + "end\n";
  s += "[Slide3]\nobject Root:Root\n object V:Video\n ClipGUID={C1}\n end\nend\n";
  // This length is only 647 below the largest signed 32-bit value, 2147483647, so adding even a
  // short time to it would overflow.
  s += "[Slide4]\nobject Root:Root\n object A:Audio\n FileName=long.wav\n Duration=2147483000\n end\n"
       "end\n";
  return s;
}

// Writes each clip as name@start+length, so one string comparison covers all three and a failure
// prints them.
std::vector<std::string> ClipNames(const TExtraMusicItemArray& clips) {
  std::vector<std::string> names;
  for (const auto& c : clips)
    names.push_back(N(c.FileName) + "@" + std::to_string(c.TimeLine) + "+" + std::to_string(c.Duration));
  return names;
}

}  // namespace

TEST(MusicComposite, GathersTheAudibleClipsOfASlide) {
  // Slide 2 lasts 4000, so a clip of 9000 starting at 500 is cut to 3500. In the silent case each
  // object has a different reason to be left out, the last one because it starts at 7000, after
  // the slide has ended. The shared clip keeps its full 6000 and runs on into slide 3; its two
  // references differ only in the case of the GUID and must count as one clip.
  struct TCase {
    const char* name;
    std::string objects;
    std::vector<std::string> want;
  } cases[] = {
      {"own clip cut at the slide's end",
       " object A:Audio\n FileName=a.wav\n Duration=9000\n StartKIVTime=500\n end\n",
       {"a.wav@500+3500"}},
      {"silent clips",
       " object A:Audio\n FileName=a.wav\n Duration=900\n Mute=1\n end\n"
       " object B:Video\n FileName=b.mp4\n Duration=900\n FPSMultiplier=2\n end\n"
       " object C:Video\n FileName=c.gif\n Duration=900\n end\n"
       " object D:Audio\n FileName=d.wav\n Duration=900\n Volume=0\n end\n"
       " object E:Audio\n FileName=e.wav\n Duration=900\n UseSpeeds=1\n end\n"
       " object F:Audio\n FileName=f.wav\n Duration=900\n StartKIVTime=7000\n end\n",
       {}},
      {"key points are not entered; other objects are",
       " object K:KeyPoint\n  object A:Audio\n  FileName=k.wav\n  Duration=900\n  end\n end\n"
       " object G:Container\n  object A:Audio\n  FileName=g.wav\n  Duration=900\n  LoadFromDisk=1\n  end\n end\n",
       {"LoadFromDisk:g.wav@0+900"}},
      {"shared clip sounds from its first slide, uncut, once",
       " object V:Video\n ClipGUID={C1}\n end\n object W:Video\n ClipGUID={c1}\n end\n",
       {"shared.wav@0+6000"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRefPtr<TIniFile> doc = Doc(ClipProject(c.objects, true));
    // The last argument is the 1-based slide number and has to match the section passed with it.
    EXPECT_EQ(ClipNames(GatherSlideClips(doc.get(), nullptr, TIniFile::FindSection(doc.get(), u"Slide2"), 0, 2)),
              c.want);
  }
  // Slide 3 also shows the shared clip, which already sounded on slide 2.
  TRefPtr<TIniFile> doc = Doc(ClipProject(" object V:Video\n ClipGUID={C1}\n end\n", true));
  // Slide 2 has to contain the clip for this check to mean anything: the clip belongs to the first
  // slide that shows it, and slide 3 must not start it again.
  EXPECT_TRUE(GatherSlideClips(doc.get(), nullptr, TIniFile::FindSection(doc.get(), u"Slide3"), 0, 3).empty());
}

TEST(MusicComposite, LastSlideWithoutTimeNeitherOverflowsNorGoesNegative) {
  // The last slide's length reaches to the end of 32 bits and the repeated
  // show's first transition is added on top.
  std::string text = ClipProject("", false);
  // The 9 is the length of "[Slide1]\n", so the header is replaced by itself plus a transition of
  // 20000.
  text.replace(text.find("[Slide1]\n"), 9, "[Slide1]\nobject TheEffect:AnEffect\n ref=fade\n time=20000\nend\n");
  TRefPtr<TIniFile> doc = Doc(text);
  // Repeat makes slide 1 follow slide 4, which is what brings slide 1's transition into the last
  // slide's length.
  TIniFile::WriteString(doc.get(), u"Main", u"opt_repeat", u"repeat");
  TRefPtr<TKIVEffectManagerImpl> effects = MakeRef<TKIVEffectManagerImpl>(new TIniEffectManagerData(doc.get()));
  const TExtraMusicItemArray clips =
      GatherSlideClips(doc.get(), effects.get(), TIniFile::FindSection(doc.get(), u"Slide4"), 0, 4);
  // The clip must come back whole. A sum that wrapped to a negative length would cut it or drop
  // it.
  EXPECT_EQ(ClipNames(clips), std::vector<std::string>{"long.wav@0+2147483000"});
}

TEST(MusicComposite, TransitionLengthsAndCustomTransitionClips) {
  // The three transition times differ so that the result shows which one was used: slide 1's own
  // 1000 would give 5000, [Main]'s 2000 would give 6000, and slide 2's 1500 gives 5500.
  TRefPtr<TIniFile> doc =
      Doc("[Main]\nobject TheEffect:AnEffect\n time=2000\nend\n"
          "[Times]\nopt_slidescount=2\nopt_synchpos1=4000\nopt_synchpos2=8000\n"
          "[Slide1]\nobject TheEffect:AnEffect\n ref=fade\n time=1000\nend\n"
          "object Root:Root\n object A:Audio\n FileName=a.wav\n Duration=9000\n end\nend\n"
          "[Slide2]\nobject TheEffect:AnEffect\n ref=fade\n time=1500\nend\n");
  // The effect manager reads the transitions from the same document. The clip of 9000 is cut at
  // the end of the transition into slide 2, not at the slide's own end, so the sound carries on
  // while the next slide appears.
  TRefPtr<TKIVEffectManagerImpl> effects = MakeRef<TKIVEffectManagerImpl>(new TIniEffectManagerData(doc.get()));
  // Slide 1 lasts 4,000 ms and the transition into slide 2 1,500 ms.
  EXPECT_EQ(ClipNames(GatherSlideClips(doc.get(), effects.get(), TIniFile::FindSection(doc.get(), u"Slide1"), 0, 1)),
            std::vector<std::string>{"a.wav@0+5500"});
}
