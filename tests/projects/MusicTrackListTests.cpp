/*
 * Checks how music track lists are written into the Music block of a project document and read
 * back. The save tests fill a list in memory, save it into a document parsed from text, look at
 * the raw keys of the blocks, and load the result into a second list. Other tests start from
 * document text, or work on a list alone. Tests about slides go through AutoList, because an item
 * is tied to a slide by finding its GUID in the slide's link text, and the slide's sync time then
 * decides where the item starts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/ini/tqIni.h"
#include "projects/tqKivMusicUtils.h"
#include "slides/project/tqKivUtils.h"
#include "tests/projects/MusicTestUtil.h"

using namespace musictest;

namespace {

const String kGuid = u"{0000000A-0000-0000-0000-000000000001}";

// Returns a plain pointer into the document, so a caller has to keep its TRefPtr alive for as long
// as it uses the block.
TIniObject* MusicOf(TIniFile* doc) { return FindMusicObject(TIniFile::FindSection(doc, u"Main")); }

// Counts tracks from the first TMusicTrack block, so an Options block before it does not shift the
// numbers. The steps after that take the next object of whatever class, so a track above 0 is
// right only when the tracks stand next to each other.
TIniObject* ItemBlock(TIniList* music, int track, int item) {
  TIniObject* t = TIniList::FirstObject(music);
  while (t && !IsObjectOfClass(t, u"TMusicTrack")) t = TIniList::NextObject(music, t);
  for (int i = 0; i < track && t; ++i) t = TIniList::NextObject(music, t);
  TIniObject* o = TIniList::FirstObject(t);
  for (int i = 0; i < item && o; ++i) o = TIniList::NextObject(t, o);
  return o;
}

// The default -99 marks a key that is not there, which keeps a left-out key apart from a stored 0.
int Key(TIniList* block, const char16_t* key) { return TIniItem::GetInteger(TIniList::FindValue(block, key), -99); }

// A list of slides with these sync times; slide 0 starts kGuid.
TRefPtr<TTrackListAuto> AutoList(const std::vector<int32_t>& times) {
  // The first time belongs to slide 0, so with {1000, 5000} an item linked by kGuid is placed
  // relative to 1000.
  TRefPtr<TTrackListAuto> list = MakeRef<TTrackListAuto>();
  list->SetSyncTimes(times);
  list->SetSlideLink(0, kGuid);
  return list;
}

// The GUID is the name in braces, "a.mp3" giving "{a.mp3}", so files of one test need different
// names to keep different GUIDs.
TTrackFile File(const char* name, int start, int duration) {
  TTrackFile f;
  f.FileName = U(name);
  f.GUID = U(std::string("{") + name + "}");
  f.Start = start;
  f.Duration = duration;
  return f;
}

}  // namespace

TEST(MusicTrackList, SavesGapsAndOverlapsAndLoadsThemBack) {
  // The first file ends at 4000. A second start of 3500 overlaps it by 500 and must be saved as
  // Cross=500; a start of 5000 leaves a gap of 1000 and must be saved as Pause=1000 with
  // CrossMode=1. An expected -99 means the key must be missing.
  struct TCase {
    const char* name;
    int secondStart;
    int cross, crossMode, pause;
  } cases[] = {
      {"overlap becomes a cross-fade", 3500, 500, -99, -99},
      {"gap becomes a pause", 5000, -99, 1, 1000},
      {"back to back", 4000, -99, -99, -99},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRefPtr<TTrackList> list = MakeRef<TTrackList>();
    TTrackFileList* track = list->InsertTrack(0);
    track->Files = {File("a.mp3", 0, 4000), File("b.mp3", c.secondStart, 3000)};
    TRefPtr<TIniFile> doc = Doc("[Main]\nobject Music:Music\nend\n");
    list->SaveToObject(MusicOf(doc.get()));
    // The keys are looked up on the second item because a pause or cross-fade is stored with the
    // later of the two files.
    TIniObject* second = ItemBlock(MusicOf(doc.get()), 0, 1);
    EXPECT_EQ(Key(second, u"Cross"), c.cross);
    EXPECT_EQ(Key(second, u"CrossMode"), c.crossMode);
    EXPECT_EQ(Key(second, u"Pause"), c.pause);
    EXPECT_EQ(Key(second, u"Volume"), -99);  // defaults are left out
    // A fresh list, so the starts compared below can come only from the document.
    TRefPtr<TTrackList> back = MakeRef<TTrackList>();
    EXPECT_TRUE(back->LoadFromObject(MusicOf(doc.get()), false));
    ASSERT_EQ(back->Count(), 1);
    ASSERT_EQ(back->GetTrack(0)->Count(), 2);
    EXPECT_EQ(back->GetTrack(0)->Files[1].Start, c.secondStart);
    // The length is the end of the last file, for example 3500 + 3000 = 6500 for the overlap.
    EXPECT_EQ(back->LongestLength, c.secondStart + 3000);
  }
}

TEST(MusicTrackList, ItemsTiedToSlides) {
  // A linked item starts its cross-fade before the slide's sync time: 20000 - 300 = 19700. With a
  // sync time of 100 the result would be -200, and it is held at 0.
  struct TCase {
    int sync, cross, start;
  } cases[] = {{20000, 300, 19700}, {100, 300, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sync);
    TRefPtr<TIniFile> doc = Doc(
        "[Main]\nobject Music:Music\nobject Track0:TMusicTrack\n"
        " object Item0:TMusicItem\n  FileName=a.mp3\n  Duration=1000\n end\n"
        " object Item1:TMusicItem\n  GUID=" +
        N(kGuid) + "\n  FileName=b.mp3\n  Cross=" + std::to_string(c.cross) + "\n  Duration=2000\n end\nend\nend\n");
    TRefPtr<TTrackListAuto> list = AutoList({c.sync, 40000});
    EXPECT_TRUE(list->LoadFromObject(MusicOf(doc.get()), false));
    const TTrackFileList* track = list->GetTrack(0);
    ASSERT_EQ(track->Count(), 2);
    // Item1 carries kGuid, which AutoList put into the links of slide 0. Item0 has no GUID and
    // stays unlinked, hence the LinkedCount of 1.
    EXPECT_EQ(track->Files[1].SlideIndex, 0);
    EXPECT_EQ(track->Files[1].Start, c.start);
    EXPECT_EQ(track->LinkedCount, 1);
    EXPECT_TRUE(list->HasLinked);
    // Unlink returns how many files it released, and a released file goes back to the slide index
    // -1.
    EXPECT_EQ(list->Unlink(false), 1);
    EXPECT_EQ(list->GetTrack(0)->Files[1].SlideIndex, -1);
  }
}

TEST(MusicTrackList, OptionsCommentsAndRefusals) {
  TRefPtr<TTrackList> list = MakeRef<TTrackList>();
  // Only MuteVolume and Repeat are set here; the IsMute=1 expected below has to follow from them
  // on saving.
  list->MuteVolume = 40;
  list->Repeat = true;
  list->InsertTrack(0)->Files = {File("a.mp3", 0, 1000)};
  TRefPtr<TIniFile> doc = Doc("[Main]\nobject Music:Music\nend\n");
  list->SaveToObject(MusicOf(doc.get()));
  TIniObject* options = TIniList::FindObject(MusicOf(doc.get()), u"Options");
  EXPECT_EQ(Key(options, u"IsMute"), 1);
  EXPECT_EQ(Key(options, u"MuteVolume"), 40);
  EXPECT_EQ(Key(options, u"IsRepeat"), 1);
  TRefPtr<TTrackList> back = MakeRef<TTrackList>();
  EXPECT_TRUE(back->LoadFromObject(MusicOf(doc.get()), false));
  EXPECT_EQ(back->MuteVolume, 40);
  EXPECT_TRUE(back->Repeat);

  // Both blocks have the name Comments, but a list has one comment track: the first block gets the
  // role and the second loads as an ordinary track.
  TRefPtr<TIniFile> two =
      Doc("[Main]\nobject Music:Music\n"
          "object Comments:TMusicTrack\nend\nobject Comments:TMusicTrack\nend\nend\n");
  EXPECT_TRUE(back->LoadFromObject(MusicOf(two.get()), false));
  ASSERT_EQ(back->Count(), 2);
  EXPECT_TRUE(back->GetTrack(0)->IsComments);
  EXPECT_FALSE(back->GetTrack(1)->IsComments);
  TTrackFileList* comments = nullptr;
  EXPECT_TRUE(back->GetComments(comments, false));
  EXPECT_EQ(comments, back->GetTrack(0));

  // Each body is placed inside the Music block, and one bad block is enough to make the whole load
  // return false.
  struct TRefusal {
    const char* name;
    const char* body;
  } refusals[] = {
      {"item without a file", "object Track0:TMusicTrack\n object Item0:TMusicItem\n  Duration=5\n end\nend\n"},
      {"unknown block in a track", "object Track0:TMusicTrack\n object X:Other\n end\nend\n"},
      {"sound comment", "object C:TSoundComment\n FileName=a.mp3\nend\n"},
  };
  for (const TRefusal& r : refusals) {
    TRefPtr<TIniFile> d = Doc(std::string("[Main]\nobject Music:Music\n") + r.body + "end\n");
    EXPECT_FALSE(back->LoadFromObject(MusicOf(d.get()), false)) << r.name;
  }
}

TEST(MusicTrackList, SavingKeepsWhatTheListDoesNotOwn) {
  TRefPtr<TIniFile> doc = Doc(
      "[Main]\nobject Music:Music\nmusic_disable=1\n"
      "object Track0:TMusicTrack\n IsRandom=1\n object Item0:TMusicItem\n  FileName=a.mp3\n  Duration=10\n end\nend\n"
      "object Voice:TSoundComment\n FileName=voice.wav\nend\n"
      "object Later:FutureBlock\n key=1\nend\nend\n");
  TRefPtr<TTrackList> list = MakeRef<TTrackList>();
  // The sound comment makes the load return false, yet the track before it has been read. A false
  // result therefore does not mean an empty list, and the test goes on to edit and save that list.
  EXPECT_FALSE(list->LoadFromObject(MusicOf(doc.get()), false));
  ASSERT_EQ(list->Count(), 1);
  EXPECT_TRUE(list->GetTrack(0)->IsRandom);
  // The added file changes the track, so the save must really rewrite Track0 while it leaves the
  // neighbouring blocks alone.
  list->GetTrack(0)->Files.push_back(File("b.mp3", 10, 20));
  list->SaveToObject(MusicOf(doc.get()));
  TIniObject* music = MusicOf(doc.get());
  EXPECT_EQ(TIniList::ReadString(music, u"music_disable", String()), u"1");
  EXPECT_TRUE(TIniList::FindObject(music, u"Voice"));
  EXPECT_TRUE(TIniList::FindObject(music, u"Later"));
  // The track keeps its place before the sound comment.
  std::vector<std::string> order;
  for (TIniObject* o = TIniList::FirstObject(music); o; o = TIniList::NextObject(music, o))
    order.push_back(N(TIniItem::GetName(o)));
  EXPECT_EQ(order, (std::vector<std::string>{"Track0", "Voice", "Later"}));
  TRefPtr<TTrackList> back = MakeRef<TTrackList>();
  // The result is not checked, because the saved block still holds the sound comment that made the
  // first load return false.
  back->LoadFromObject(music, false);
  ASSERT_EQ(back->Count(), 1);
  EXPECT_TRUE(back->GetTrack(0)->IsRandom);
  EXPECT_EQ(back->GetTrack(0)->Count(), 2);
}

TEST(MusicTrackList, RecordsAndLinks) {
  TRefPtr<TTrackFileList> track = MakeRef<TTrackFileList>();
  // AddFile returns the index of the new record. The element is picked only after the call, so
  // growth of the list cannot leave a stale reference.
  for (int s : {30, 10, 20}) track->Files[static_cast<size_t>(track->AddFile())].Start = s;
  EXPECT_EQ(track->Files[0].SlideIndex, -1);
  EXPECT_TRUE(track->SortByStart());
  EXPECT_EQ(track->Files[0].Start, 10);
  EXPECT_EQ(track->Files[2].Start, 30);
  // The result tells whether the order changed: 30, 10, 20 gave true, and the sorted list now
  // gives false.
  EXPECT_FALSE(track->SortByStart());
  // An index past the end is ignored, so of the three records only the one deleted next goes away.
  track->Delete(7);
  track->Delete(0);
  EXPECT_EQ(track->Count(), 2);

  // Linking keeps as much of the pause or cross-fade as the slide allows.
  TRefPtr<TTrackListAuto> list = AutoList({1000, 5000});
  TTrackFileList* t = list->InsertTrack(0);
  t->Files = {File("a.mp3", 0, 800)};
  // Slide 0 has its sync time at 1000, so a cross-fade of 1500 would begin at -500. Linking cuts
  // it to 1000 and the file starts at 0.
  t->Files[0].Cross = 1500;
  // LinkFile returns the index of the linked file, or -1 when it fails; the check below has to
  // come before the index is cast to size_t.
  const int32_t at = list->LinkFile(t, 0, 0, true, true);
  ASSERT_GE(at, 0);
  EXPECT_EQ(t->Files[static_cast<size_t>(at)].Start, 0);
  EXPECT_EQ(t->Files[static_cast<size_t>(at)].Cross, 1000);
  // A copy, since RenewGUID replaces the GUID in the record and the old one is still needed for
  // the lookups after it.
  const String linked = t->Files[static_cast<size_t>(at)].GUID;
  int32_t slide = -1, time = -1;
  EXPECT_TRUE(list->GetSyncTime(linked, slide, time));
  EXPECT_EQ(slide, 0);
  EXPECT_EQ(time, 1000);
  EXPECT_NE(list->SlideLinks[0].find(linked), String::npos);
  EXPECT_TRUE(list->Modified);

  // Renewing has to change the record and the slide's link text together. If only one changed, the
  // new GUID would not lead to the slide, or the old one still would.
  EXPECT_EQ(list->RenewGUID(t, at), 0);
  const String renewed = t->Files[static_cast<size_t>(at)].GUID;
  EXPECT_NE(renewed, linked);
  EXPECT_EQ(list->SlideLinks[0].find(linked), String::npos);
  EXPECT_FALSE(list->GetSyncTime(linked, slide, time));
  EXPECT_TRUE(list->GetSyncTime(renewed, slide, time));
  // The list has sync times for two slides, so slide 9 cannot be linked to.
  EXPECT_EQ(list->LinkFile(t, 0, 9, false, false), -1);

  EXPECT_EQ(list->Unlink(true), 1);
  EXPECT_EQ(list->GetTrack(0)->Count(), 1);
}
