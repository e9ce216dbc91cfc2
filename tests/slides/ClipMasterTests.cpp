/*
 * Builds small projects as INI text and checks what is derived from them: the master object and
 * start slide of each clip, whether a project has audible video or music, and the list of
 * stabilisation jobs. The updates of clip masters write into the parsed document, so those tests
 * read the items back from the [Tracks] section afterwards. The audio and stabilisation tests
 * compare return values and output lists. One test also covers the keyed stores for clips and
 * objects.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "SlideTestUtil.h"
#include "core/text/tqUnicode.h"
#include "slides/project/tqKivUtils.h"

using slidetest::Obj;
using slidetest::ParseIni;
using slidetest::Str;

namespace {

std::string U8(const String& s) { return UnicodeToUtf8(s); }

// UpdateClipMasters gets only this finder, not the document. The finder keeps a plain pointer, so
// the caller's document must outlive it.
TFindSectionFunc SectionsOf(TIniFile* doc) {
  return [doc](const String& name) { return TIniFile::FindSection(doc, name); };
}

// A clip {C} used on slides 2 and 5 (and another clip on slide 3).
std::string ClipProject(const char* masterOn2, const char* masterOn5, const char* masterID) {
  // A null masterID leaves the line out altogether, which stands for a project never updated
  // before. V2 is nested in a box, so finding it needs a walk through children; V5 is an Audio
  // object and counts as a user as well; the video below the key point on slide 4 must not count,
  // even though it is marked as master.
  return std::string("[Tracks]\n"
                     "object Clip:VideoClip\n"
                     "  ClipGUID={C}\n") +
         (masterID ? std::string("  MasterID=") + masterID + "\n" : std::string()) +
         "end\n"
         "object Other:VideoClip\n"
         "  ClipGUID={O}\n"
         "end\n"
         "[Slide1]\n"
         "[Slide2]\n"
         "object Group:Box\n"
         "  object V2:Video\n"
         "    GUID={V2}\n"
         "    ClipGUID={C}\n"
         "    Master=" + masterOn2 + "\n"
         "  end\n"
         "end\n"
         "[Slide3]\n"
         "object VO:Video\n"
         "  GUID={VO}\n"
         "  ClipGUID={O}\n"
         "end\n"
         "[Slide4]\n"
         "object K:KeyPoint\n"
         "  object Ignored:Video\n"
         "    GUID={K}\n"
         "    ClipGUID={C}\n"
         "    Master=1\n"
         "  end\n"
         "end\n"
         "[Slide5]\n"
         "object V5:Audio\n"
         "  GUID={V5}\n"
         "  ClipGUID={C}\n"
         "  Master=" + masterOn5 + "\n"
         "end\n";
}

// The master is chosen in this order: the first user marked Master=1, then the stored MasterID if
// it still names a user of this clip, then the first user in slide order. The start slide is a
// zero-based index, so a master on [Slide2] gives 1 and one on [Slide5] gives 4.
TEST(ClipMasters, MasterAndStartSlide) {
  struct {
    const char* Name;
    const char* On2;
    const char* On5;
    const char* MasterID;  // before
    const char* Master;    // after
    int32_t Slide;
  } cases[] = {
      {"first user", "0", "0", nullptr, "{V2}", 1},
      {"marked master", "0", "1", nullptr, "{V5}", 4},
      {"first marked wins", "1", "1", "{V5}", "{V2}", 1},
      {"valid master kept", "0", "0", "{V5}", "{V5}", 4},
      {"master of another clip dropped", "0", "0", "{VO}", "{V2}", 1},
      {"unknown master dropped", "0", "0", "{GONE}", "{V2}", 1},
      {"key frames hold no users", "0", "0", "{K}", "{V2}", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRefPtr<TIniFile> doc = ParseIni(ClipProject(c.On2, c.On5, c.MasterID));
    TIniList* tracks = TIniFile::FindSection(doc.get(), u"Tracks");
    // True even when the stored master is kept, because StartSlideIdx is not in the text yet and
    // has to be written.
    EXPECT_TRUE(UpdateClipMasters(SectionsOf(doc.get())));
    EXPECT_EQ(U8(Str(Obj(tracks, "Clip"), "MasterID")), c.Master);
    EXPECT_EQ(U8(Str(Obj(tracks, "Clip"), "StartSlideIdx")), std::to_string(c.Slide));
    // The second clip shows that clips are settled independently: its only user is on [Slide3],
    // hence index 2 in each row.
    EXPECT_EQ(U8(Str(Obj(tracks, "Other"), "MasterID")), "{VO}");
    EXPECT_EQ(U8(Str(Obj(tracks, "Other"), "StartSlideIdx")), "2");
    // Settled: a second run changes nothing and says so.
    EXPECT_FALSE(UpdateClipMasters(SectionsOf(doc.get())));
  }
}

TEST(ClipMasters, MovingTheMarkMovesTheMaster) {
  TRefPtr<TIniFile> doc = ParseIni(ClipProject("0", "0", nullptr));
  TIniList* tracks = TIniFile::FindSection(doc.get(), u"Tracks");
  ASSERT_TRUE(UpdateClipMasters(SectionsOf(doc.get())));
  EXPECT_EQ(U8(Str(Obj(tracks, "Clip"), "MasterID")), "{V2}");
  // The stored {V2} is still a valid user at this point; the mark alone has to outrank it.
  TIniList::WriteString(Obj(TIniFile::FindSection(doc.get(), u"Slide5"), "V5"), u"Master", u"1");
  EXPECT_TRUE(UpdateClipMasters(SectionsOf(doc.get())));
  EXPECT_EQ(U8(Str(Obj(tracks, "Clip"), "MasterID")), "{V5}");
  EXPECT_EQ(U8(Str(Obj(tracks, "Clip"), "StartSlideIdx")), "4");
}

// A clip no slide uses keeps its old master and start slide, and since nothing is written the
// update returns false.
TEST(ClipMasters, StaleStateKeptWithoutUsers) {
  TRefPtr<TIniFile> doc = ParseIni(
      "[Tracks]\nobject Clip:VideoClip\n  ClipGUID={C}\n  MasterID={OLD}\n  StartSlideIdx=7\nend\n[Slide1]\n");
  EXPECT_FALSE(UpdateClipMasters(SectionsOf(doc.get())));
  TIniList* tracks = TIniFile::FindSection(doc.get(), u"Tracks");
  EXPECT_EQ(U8(Str(Obj(tracks, "Clip"), "MasterID")), "{OLD}");
  EXPECT_EQ(U8(Str(Obj(tracks, "Clip"), "StartSlideIdx")), "7");
  // No tracks, no finder: nothing to do.
  TRefPtr<TIniFile> empty = ParseIni("[Slide1]\n");
  EXPECT_FALSE(UpdateClipMasters(SectionsOf(empty.get())));
  EXPECT_FALSE(UpdateClipMasters(nullptr));
}

TEST(ClipMasters, StoresGrowAndHash) {
  TClipStore clips;
  EXPECT_EQ(clips.IndexOf("x"), -1);
  // One more than 128, so the last Add has to grow the store; the capacity doubles to 256 and the
  // earlier entries must still be found under their index.
  for (int i = 0; i < 129; ++i) clips.Add(TClipItem{}, "k" + std::to_string(i));
  EXPECT_EQ(clips.Count, 129);
  EXPECT_EQ(clips.Capacity, 256);
  EXPECT_EQ(clips.IndexOf("k128"), 128);
  clips.Add(TClipItem{}, "k5");
  // A repeated key is stored as a new entry, but lookups keep answering with the first index.
  EXPECT_EQ(clips.IndexOf("k5"), 5);  // the first of equal keys
  clips.Add(TClipItem{}, "");
  EXPECT_EQ(clips.IndexOf(""), -1);  // an empty GUID names nothing
  TObjectStore users;
  users.Add(TObjItem{}, "a");
  EXPECT_EQ(users.Capacity, 128);
  // Clearing has to empty the key lookup together with the items, or "a" would still lead to an
  // entry that is gone.
  users.Clear();
  EXPECT_EQ(users.IndexOf("a"), -1);
  EXPECT_EQ(users.Count, 0);
}

// ---------------------------------------------------------------------------
// Audio presence

TEST(AudioPresence, Clips) {
  // Each object is placed on [Slide2] of a project with two clips, one muted and one not. A speed
  // other than 1, UseSpeeds, Mute or a GIF file makes an object silent. Clip GUIDs are matched
  // without regard to case: {LOUD} finds the record written {loud}. A GUID without a record falls
  // back to the object's own settings.
  struct {
    const char* Object;
    bool Audible;
  } cases[] = {
      {"object V:Video\n  FileName=/v/a.mp4\nend\n", true},
      {"object A:Audio\n  FileName=/v/a.wav\nend\n", true},
      {"object V:Video\n  FileName=/v/a.mp4\n  FPSMultiplier=2\nend\n", false},
      {"object V:Video\n  FileName=/v/a.mp4\n  FPSMultiplier=1.0\nend\n", true},
      {"object V:Video\n  FileName=/v/a.mp4\n  UseSpeeds=1\nend\n", false},
      {"object V:Video\n  FileName=/v/a.mp4\n  Mute=1\nend\n", false},
      {"object V:Video\n  FileName=/v/a.GIF\nend\n", false},
      // The clip decides for an object that names one.
      {"object V:Video\n  FileName=/v/a.mp4\n  ClipGUID={MUTED}\nend\n", false},
      {"object V:Video\n  FileName=/v/a.mp4\n  Mute=1\n  ClipGUID={LOUD}\nend\n", true},
      {"object V:Video\n  FileName=/v/a.mp4\n  ClipGUID={NONE}\nend\n", true},
      // Sound below a silent object or another object counts.
      {"object G:Video\n  FileName=/v/a.gif\n  object A:Audio\n    FileName=/a.mp3\n  end\nend\n", true},
      {"object B:Box\n  object A:Audio\n    FileName=/a.mp3\n  end\nend\n", true},
      {"object I:Image\n  ImageName=/i.jpg\nend\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Object);
    TRefPtr<TIniFile> doc = ParseIni(std::string("[Tracks]\n"
                                                 "object M:VideoClip\n  ClipGUID={MUTED}\n  Mute=1\nend\n"
                                                 "object L:VideoClip\n  ClipGUID={loud}\nend\n"
                                                 "[Slide1]\n[Slide2]\n") +
                                     c.Object);
    // The search through the project and the search through a single section must agree, since
    // only [Slide2] has any objects.
    EXPECT_EQ(HasAudibleVideo(doc.get()), c.Audible);
    EXPECT_EQ(HasAudibleClip(TIniFile::FindSection(doc.get(), u"Slide2"), TIniFile::FindSection(doc.get(), u"Tracks")),
              c.Audible);
  }
}

TEST(AudioPresence, CustomTransitionSections) {
  // Left open on purpose, so that the second document can add one more item to the custom object
  // before the closing lines. Here only slide_1 counts, and it leads to the muted section.
  const std::string base =
      "[Main]\n"
      "object E:AnEffect\n"
      "  object C:custom\n"
      "    SLIDE_x=loud\n"
      "    other=loud\n"
      "    slide_1=quiet\n";
  const std::string sections =
      "[effect_loud]\nobject V:Video\n  FileName=/v/a.mp4\nend\n"
      "[effect_quiet]\nobject V:Video\n  FileName=/v/a.mp4\n  Mute=1\nend\n"
      "[Slide1]\nobject I:Image\nend\n";
  // Only items named "slide_..." (with case) point at effect sections.
  TRefPtr<TIniFile> quiet = ParseIni(base + "  end\nend\n" + sections);
  EXPECT_FALSE(HasAudibleVideo(quiet.get()));
  TRefPtr<TIniFile> loud = ParseIni(base + "    slide_2=loud\n  end\nend\n" + sections);
  // The added slide_2 item is the only difference from the quiet project, so the sound can only
  // come from [effect_loud].
  EXPECT_TRUE(HasAudibleVideo(loud.get()));
  // The effect object is not made by asking.
  EXPECT_FALSE(HasAudibleVideo(ParseIni("[Main]\n").get()));
  EXPECT_EQ(TIniFile::FindSection(ParseIni("[Main]\n").get(), u"Main")->Count(), 0);
  // A null document counts as a project without sound.
  EXPECT_FALSE(HasAudibleVideo(nullptr));
}

TEST(AudioPresence, Music) {
  // Music counts only if its file exists, so one is made in the working directory. The temporary
  // stream closes at the end of the statement, before anything looks for the file. One byte is
  // enough because the content is not decoded.
  std::ofstream("song.mp3") << "x";
  // An item is audible with an existing file, a duration above 0 and a volume other than 0, where
  // a missing Volume counts as audible. Muting the track silences its items, while one unusable
  // item does not hide a good one after it.
  struct {
    const char* Name;
    const char* Track;
    bool Audible;
  } cases[] = {
      {"plain", "  object I:TMusicItem\n    FileName=song.mp3\n    Duration=1000\n  end\n", true},
      {"default volume 100", "  object I:TMusicItem\n    FileName=song.mp3\n    Duration=1\n  end\n", true},
      {"missing file", "  object I:TMusicItem\n    FileName=gone.mp3\n    Duration=1000\n  end\n", false},
      {"name case matters", "  object I:TMusicItem\n    FileName=SONG.mp3\n    Duration=1000\n  end\n", false},
      {"no duration", "  object I:TMusicItem\n    FileName=song.mp3\n    Duration=0\n  end\n", false},
      {"volume 0", "  object I:TMusicItem\n    FileName=song.mp3\n    Duration=1000\n    Volume=0\n  end\n", false},
      {"muted track", "  IsMute=1\n  object I:TMusicItem\n    FileName=song.mp3\n    Duration=1000\n  end\n", false},
      {"second item counts",
       "  object I:TMusicItem\n    FileName=gone.mp3\n    Duration=1000\n  end\n"
       "  object J:TMusicItem\n    FileName=song.mp3\n    Duration=5\n  end\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRefPtr<TIniFile> doc =
        ParseIni(std::string("[Main]\nobject M:Music\nobject T:TMusicTrack\n") + c.Track + "end\nend\n");
    EXPECT_EQ(HasAudibleMusic(doc.get()), c.Audible);
  }
  EXPECT_FALSE(HasAudibleMusic(ParseIni("[Main]\n").get()));
}

// ---------------------------------------------------------------------------
// Stabilisation jobs

TEST(StabilizeJobs, InSlideOrder) {
  // The walk takes a parent before its children and the slides by number. An empty [Slide2] does
  // not stop it, but the absent [Slide4] does, so the job on [Slide5] is not collected. C has the
  // option off and D is an image, so neither gives a job.
  TRefPtr<TIniFile> doc = ParseIni(
      "[Slide1]\n"
      "object A:Video\n  FileName=/v/a.mp4\n  DoStabilize=1\n  StartVideoTime=1.5\n  Duration=4\n"
      "  StabilizeStrength=7\n"
      "  object B:Video\n    FileName=/v/b.mp4\n    DoStabilize=1\n    Duration=2.25\n  end\n"
      "end\n"
      "object C:Video\n  FileName=/v/c.mp4\n  DoStabilize=0\nend\n"
      "object D:Image\n  DoStabilize=1\nend\n"
      "[Slide2]\n"
      "[Slide3]\n"
      "object E:Video\n  FileName=/v/e.mp4\n  DoStabilize=1\n  StartVideoTime=10\n  Duration=5\n"
      "  StabilizeStrength=3\nend\n"
      "[Slide5]\n"
      "object F:Video\n  FileName=/v/f.mp4\n  DoStabilize=1\nend\n");
  // Filled beforehand to show that the call replaces the contents instead of appending to them.
  std::vector<double> starts{99}, ends{99};
  std::vector<int32_t> strengths{99};
  const std::vector<String> files = CollectProjectStabilizeJobs(doc.get(), starts, ends, strengths);
  EXPECT_EQ(files, (std::vector<String>{u"/v/a.mp4", u"/v/b.mp4", u"/v/e.mp4"}));
  EXPECT_EQ(starts, (std::vector<double>{1.5, 0, 10}));
  // The end is start plus duration: 1.5 + 4 = 5.5 for A. B names no start, which counts as 0, so
  // its end is its duration.
  EXPECT_EQ(ends, (std::vector<double>{5.5, 2.25, 15}));
  EXPECT_EQ(strengths, (std::vector<int32_t>{7, 0, 3}));
  // A project without jobs leaves no stale entries behind.
  CollectProjectStabilizeJobs(ParseIni("[Slide1]\n").get(), starts, ends, strengths);
  EXPECT_TRUE(starts.empty() && ends.empty() && strengths.empty());
}

}  // namespace
