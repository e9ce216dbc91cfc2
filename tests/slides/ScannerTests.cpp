/*
 * Checks the routines that find, report and edit media references in a slide show project held as
 * INI text. Each test parses a small project, calls a routine on one of its sections or on the
 * whole document, and compares names, keys and returned objects. Lookups return pointers into the
 * parsed document, so that document has to outlive them, and the edits are checked by reading the
 * same document again. The GIF test also writes small files to the working directory, since its
 * routine reads real ones.
 */
#include "slides/project/tqKivUtils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "SlideTestUtil.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"
#include "imaging/codecs/SysGifLoader.h"
#include "tests/support/GifBuilder.h"

using slidetest::Obj;
using slidetest::ParseIni;
using slidetest::Str;

namespace {

std::string U8(const String& s) { return UnicodeToUtf8(s); }
String U(const std::string& s) { return Utf8ToUnicode(s); }
TIniList* Section(TIniFile* doc, const char* name) { return TIniFile::FindSection(doc, U(name)); }

// One call of the scanner's file callback, kept as plain values. The defaulted comparison lets
// whole vectors be compared, so the order of the reports is tested along with their content.
struct TReport {
  std::string Object;
  std::string File;
  bool LoadFromDisk;
  bool HasImageIndex;
  bool operator==(const TReport&) const = default;
};

std::vector<TReport> ScanAll(TIniList* list, TIniList* clips, bool readLoadFromDisk) {
  std::vector<TReport> out;
  TRefPtr<TKivFileScanner> s = MakeRef<TKivFileScanner>();
  // The callback leaves name and changed alone, so this scan only reads the document. changed has
  // to arrive as false, or a callback that ignores it would trigger an edit.
  s->OnFile = [&](TKivFileScanner*, TIniObject* o, String& name, bool& changed, bool disk, bool index) {
    out.push_back({U8(TIniItem::GetName(o)), U8(name), disk, index});
    EXPECT_FALSE(changed);
  };
  s->Scan(list, clips, readLoadFromDisk);
  return out;
}

// Most slide objects here stand for one rule. Not reported are Caption (Rasterize=0), Star and
// Sized (the ImageName prefixes presetedmask: and TEXTWITHSIZE:), Buffer
// (ReplaceWithEffectBuffer=2), V3 (no FileName key), Lost (no clip with its GUID) and Other (a
// Box). Photo shows that an image uses ImageName and not FileName, and that nested objects are
// scanned too. V1 and V2 take their file from Clip1, whatever their own FileName holds.
const char* const kProject =
    "[Tracks]\n"
    "object Clip1:VideoClip\n"
    "  ClipGUID={AAAA}\n"
    "  ClipCaption=Holiday\n"
    "  FileName=/v/holiday.mp4\n"
    "  LoadFromDisk=1\n"
    "end\n"
    "object Clip2:VideoClip\n"
    "  ClipGUID={BBBB}\n"
    "  ClipCaption=Beach\n"
    "  FileName=/v/beach.mp4\n"
    "end\n"
    "[Slide1]\n"
    "object Caption:Text\n"
    "  ImageName=/t/raster.png\n"
    "  Rasterize=0\n"
    "end\n"
    "object Caption2:Text\n"
    "  ImageName=/t/raster2.png\n"
    "  Rasterize=1\n"
    "end\n"
    "object Star:Image\n"
    "  ImageName=presetedmask:star\n"
    "end\n"
    "object Sized:Image\n"
    "  ImageName=TEXTWITHSIZE:10:10:x\n"
    "end\n"
    "object Buffer:Image\n"
    "  ImageName=/i/buffer.png\n"
    "  ReplaceWithEffectBuffer=2\n"
    "end\n"
    "object Photo:Image\n"
    "  ImageName=/i/photo.jpg\n"
    "  FileName=/i/ignored.jpg\n"
    "  object Inner:Image\n"
    "    ImageName=/i/inner.jpg\n"
    "  end\n"
    "end\n"
    "object V1:Video\n"
    "  ClipGUID={aaaa}\n"
    "  FileName=/v/stale.mp4\n"
    "  ImageIndex=0\n"
    "end\n"
    "object V2:Video\n"
    "  ClipGUID={AAAA}\n"
    "  FileName=\n"
    "end\n"
    "object V3:Video\n"
    "  ClipGUID={AAAA}\n"
    "end\n"
    "object Lost:Video\n"
    "  ClipGUID={CCCC}\n"
    "  FileName=/v/lost.mp4\n"
    "end\n"
    "object Own:Video\n"
    "  FileName=/v/own.mp4\n"
    "  LoadFromDisk=1\n"
    "end\n"
    "object Song:TMusicItem\n"
    "  FileName=/m/song.mp3\n"
    "end\n"
    "object Other:Box\n"
    "  FileName=/x/box.png\n"
    "end\n";

// Reports follow document order, with a parent before its nested objects. A video that refers to a
// clip is reported under the clip's name, with the clip's file and LoadFromDisk. The last flag is
// true for V1 alone, the only object here with an ImageIndex.
TEST(ProjectScanner, ReportsEachReference) {
  TRefPtr<TIniFile> doc = ParseIni(kProject);
  const std::vector<TReport> expected = {
      {"Caption2", "/t/raster2.png", false, false},
      {"Photo", "/i/photo.jpg", false, false},
      {"Inner", "/i/inner.jpg", false, false},
      {"Clip1", "/v/holiday.mp4", true, true},  // through the clip, GUID ignoring case
      {"Clip1", "/v/holiday.mp4", true, false},  // once per use (V3 has no "FileName" key: none)
      {"Own", "/v/own.mp4", true, false},
      {"Song", "/m/song.mp3", false, false},
  };
  // The scan without clips further down loses just the two Clip1 reports, 7 - 2 = 5. Own stays
  // because it has no ClipGUID and names its file itself.
  EXPECT_EQ(ScanAll(Section(doc.get(), "Slide1"), Section(doc.get(), "Tracks"), true), expected);
  // Without reading the flag every report says "not from disk".
  for (const TReport& r : ScanAll(Section(doc.get(), "Slide1"), Section(doc.get(), "Tracks"), false))
    EXPECT_FALSE(r.LoadFromDisk) << r.File;
  // Without clips a clip reference reports nothing; nil lists nothing at all.
  EXPECT_EQ(ScanAll(Section(doc.get(), "Slide1"), nullptr, true).size(), 5u);
  EXPECT_TRUE(ScanAll(nullptr, nullptr, true).empty());
}

TEST(ProjectScanner, RepointingRenamesObjectsNamedAfterTheFile) {
  TRefPtr<TIniFile> doc = ParseIni(
      "[Slide1]\n"
      "object beach:Image\n"
      "  ImageName=/a/beach.jpg\n"
      "end\n"
      "object Photo:Image\n"
      "  ImageName=/a/beach.jpg\n"
      "end\n"
      "object Beach:Image\n"
      "  ImageName=/a/beach.jpg\n"
      "end\n"
      "object kept:Image\n"
      "  ImageName=/a/kept.jpg\n"
      "end\n");
  TRefPtr<TKivFileScanner> s = MakeRef<TKivFileScanner>();
  // The callback changes the name and sets changed together. For kept.jpg it does neither, and
  // that object keeps both its name and its path.
  s->OnFile = [](TKivFileScanner*, TIniObject*, String& name, bool& changed, bool, bool) {
    if (name == u"/a/beach.jpg") {
      name = u"/b/sea.png";
      changed = true;
    }
  };
  TIniList* slide = Section(doc.get(), "Slide1");
  s->Scan(slide, nullptr, false);
  TIniObject* first = Obj(slide, "sea");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(U8(TIniItem::GetName(first)), "sea");
  EXPECT_EQ(U8(Str(first, "ImageName")), "/b/sea.png");
  // Photo gets the new path but keeps its name, as that was never the file's title.
  EXPECT_EQ(U8(Str(Obj(slide, "Photo"), "ImageName")), "/b/sea.png");
  // The title compares with case: "Beach" is not named after beach.jpg.
  ASSERT_NE(Obj(slide, "Beach"), nullptr);
  EXPECT_EQ(U8(TIniItem::GetName(Obj(slide, "Beach"))), "Beach");
  EXPECT_EQ(U8(Str(Obj(slide, "kept"), "ImageName")), "/a/kept.jpg");
}

TEST(ProjectScanner, ClipLookups) {
  TRefPtr<TIniFile> doc = ParseIni(kProject);
  TIniList* tracks = Section(doc.get(), "Tracks");
  // GUIDs match without regard to case: {bbbb} finds the clip stored as {BBBB}. An unknown GUID
  // gives null.
  EXPECT_EQ(FindVideoClip(tracks, u"{bbbb}"), Obj(tracks, "Clip2"));
  EXPECT_EQ(FindVideoClip(tracks, u"{CCCC}"), nullptr);
  // The cast selects the overload that takes a section, which answers null for a null list.
  EXPECT_EQ(FindVideoClip(static_cast<TIniList*>(nullptr), u"{AAAA}"), nullptr);
  // Captions ignore case too, so beach finds the clip captioned Beach.
  EXPECT_EQ(FindVideoClipByCaption(tracks, u"beach"), Obj(tracks, "Clip2"));
  // The media layer's seam answers the same clips.
  TRefPtr<TKivClipObjectList> seam = MakeRef<TKivClipObjectList>(tracks);
  EXPECT_EQ(::FindVideoClip(seam.get(), u"{AAAA}"), Obj(tracks, "Clip1"));
  EXPECT_EQ(::FindVideoClipByCaption(seam.get(), u"Holiday"), Obj(tracks, "Clip1"));
  String unique;
  TRefPtr<TIniFile> other = ParseIni("[S]\nobject C:VideoClip\n  FileName=/x/Beach.mp4\nend\n");
  // The new clip has no caption, so its name comes from the file title, Beach. Clip2 already uses
  // that caption, so a number is added, starting at 2.
  GetUniqueClipName(unique, Obj(Section(other.get(), "S"), "C"), seam.get(), false);
  EXPECT_EQ(U8(unique), "Beach (2)");
}

TEST(ProjectScanner, BlocksMadeOnDemand) {
  TRefPtr<TIniFile> doc = ParseIni("[Slide1]\nkey=1\n[Main]\nobject E:AnEffect\nend\nobject M:Music\nend\n");
  TIniList* slide = Section(doc.get(), "Slide1");
  // The first call creates the root object in the section. The second returns the same one, so the
  // count stays at 1 and callers need not check whether it exists. A null section gives null and
  // creates nothing.
  TIniObject* root = GetRootObject(slide);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(U8(TIniItem::GetName(root)), "Container");
  EXPECT_EQ(U8(root->IniClassName()), "Root");
  EXPECT_EQ(GetRootObject(slide), root);
  EXPECT_EQ(TObjectList::GetCount(slide->Objects()), 1);
  EXPECT_EQ(GetRootObject(nullptr), nullptr);

  // With false the lookup only searches. With true it adds an effect with default keys when none
  // is found, and later calls return that same object.
  EXPECT_EQ(GetEffectObject(slide, false), nullptr);
  TIniObject* effect = GetEffectObject(slide, true);
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(U8(TIniItem::GetName(effect)), "TheEffect");
  EXPECT_EQ(U8(Str(effect, "ref")), "default");
  EXPECT_EQ(U8(Str(effect, "stdidx")), "0");
  EXPECT_EQ(GetEffectObject(slide, true), effect);

  TIniList* main = Section(doc.get(), "Main");
  // Main already holds an effect object, so even a call that may create one returns the existing
  // E.
  EXPECT_EQ(GetEffectObject(main, true), Obj(main, "E"));
  EXPECT_EQ(FindMusicObject(main), Obj(main, "M"));
  EXPECT_EQ(FindMusicObject(slide), nullptr);
}

TEST(ProjectScanner, VideoObjectsAndClipStarts) {
  TRefPtr<TIniFile> doc = ParseIni(
      "[Main]\n"
      "[Times]\n"
      "opt_slidescount=4\n"
      "opt_synchpos1=3000\n"
      "opt_synchpos2=7500\n"
      "[Slide1]\n"
      "object I:Image\n"
      "  object Deep:Video\n"
      "    FileName=\n"
      "  end\n"
      "end\n"
      "[Slide2]\n"
      "object K:KeyPoint\n"
      "  object Hidden:Video\n"
      "    ClipGUID={D}\n"
      "  end\n"
      "end\n"
      "object A:Audio\n"
      "  ClipGUID={E}\n"
      "end\n"
      "[Slide3]\n"
      "object Group:Box\n"
      "  object V:Video\n"
      "    ClipGUID={d}\n"
      "    FileName=/v/third.mp4\n"
      "  end\n"
      "end\n"
      "[effect_wipe]\n"
      "x=1\n");
  // The search goes down into nested objects and accepts a video whose FileName is empty.
  EXPECT_EQ(FindVideoObject(Section(doc.get(), "Slide1")), Obj(Obj(Section(doc.get(), "Slide1"), "I"), "Deep"));
  // The videos of slides 1 and 2 (the latter inside a key frame) have no
  // file; slide 3's has one.
  EXPECT_EQ(U8(FindFirstVideoFileName(doc.get())), "/v/third.mp4");
  // The effect name is looked up with the prefix effect_, so wipe finds [effect_wipe].
  EXPECT_EQ(FindEffectSection(doc.get(), u"wipe"), Section(doc.get(), "effect_wipe"));
  EXPECT_EQ(FindEffectSection(doc.get(), u"none"), nullptr);

  struct {
    const char* Guid;
    double Start;
  } cases[] = {
      {"{D}", 7500},  // slide 2 only has it inside a key frame: slide 3, after opt_synchpos2
      {"{E}", 3000},  // slide 2
      {"{F}", -1},
      {"", 0},  // any clip: slide 1 has a video
  };
  // Slide 1 starts at 0 and slide n at opt_synchpos(n-1), so slide 2 gives 3,000 and slide 3 gives
  // 7,500. An audio object counts as a use of the clip, as {E} shows. -1 means the clip was not
  // found, which keeps it apart from a real start at 0.
  for (const auto& c : cases) EXPECT_EQ(GetClipStartTime(doc.get(), U(c.Guid)), c.Start) << c.Guid;

  TRefPtr<TIniFile> noMain = ParseIni("[Times]\nopt_slidescount=1\n[Slide1]\nobject V:Video\nend\n");
  // Without a [Main] section the answer is -1, although slide 1 has a video that an empty GUID
  // would match.
  EXPECT_EQ(GetClipStartTime(noMain.get(), u""), -1);
  // A count far beyond the sections ends with the sections.
  TRefPtr<TIniFile> huge = ParseIni("[Main]\n[Times]\nopt_slidescount=2147483647\n[Slide1]\n");
  // The walk has to stop at the first slide section that does not exist. Trusting the count would
  // mean about two billion lookups.
  EXPECT_EQ(GetClipStartTime(huge.get(), u"{X}"), -1);

  TRefPtr<TIniFile> images = ParseIni(
      "[S]\nobject I:Image\n  ImageName=/p/Scan.TIFF\nend\nobject J:Image\n  ImageName=/p/a.jpg\nend\n");
  // The section has images but no video. With the last argument true a picture can satisfy the
  // search; with false only clip objects count.
  EXPECT_TRUE(HasClipObject(Section(images.get(), "S"), u"", true));
  EXPECT_FALSE(HasClipObject(Section(images.get(), "S"), u"", false));
  EXPECT_FALSE(HasClipObject(nullptr, u"", true));
}

// In the first case V with index 0 wins over 1 and 2, and its file comes from the clip. In the
// second, A and the nested B both have index 0 and the later B wins. In the third nothing
// qualifies: x is not a number, B sits inside a key point and T is a text. In the fourth a lone
// video with index 3 is enough, and without a clip its own FileName is used.
TEST(ProjectScanner, MainImage) {
  struct {
    const char* Text;
    const char* Main;
    const char* File;
  } cases[] = {
      {"object A:Image\n  ImageIndex=1\n  ImageName=/a.jpg\nend\n"
       "object B:Image\n  ImageIndex=2\n  ImageName=/b.jpg\nend\n"
       "object V:Video\n  ImageIndex=0\n  ClipGUID={C}\nend\n",
       "V", "/clip.mp4"},
      {"object A:Image\n  ImageIndex=0\n  ImageName=/a.jpg\nend\n"
       "object G:Box\n  object B:Image\n    ImageIndex=0\n    ImageName=/b.jpg\n  end\nend\n",
       "B", "/b.jpg"},
      {"object A:Image\n  ImageIndex=x\n  ImageName=/a.jpg\nend\n"
       "object K:KeyPoint\n  object B:Image\n    ImageIndex=0\n  end\nend\n"
       "object T:Text\n  ImageIndex=0\nend\n",
       nullptr, ""},
      {"object V:Video\n  ImageIndex=3\n  FileName=/own.mp4\nend\n", "V", "/own.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TRefPtr<TIniFile> doc =
        ParseIni(std::string("[Tracks]\nobject C:VideoClip\n  ClipGUID={C}\n  FileName=/clip.mp4\nend\n[S]\n") + c.Text);
    TIniList* s = Section(doc.get(), "S");
    // With no callback and an index of -1 the function searches for the main image and returns it.
    TIniObject* main = FindMainImageObject(s, nullptr, -1);
    EXPECT_EQ(main ? U8(TIniItem::GetName(main)) : std::string(), c.Main ? c.Main : "");
    EXPECT_EQ(U8(GetMainImageFileName(s, Section(doc.get(), "Tracks"))), c.File);
  }
  TRefPtr<TIniFile> doc = ParseIni(
      "[S]\nobject A:Image\n  ImageIndex=2\nend\nobject B:Image\n  ImageIndex=1\nend\n"
      "object C:Image\n  ImageIndex=2\nend\n");
  std::vector<std::string> seen;
  // With a callback and an index it visits instead: each object with ImageIndex 2 is passed on in
  // document order, and the result is null.
  EXPECT_EQ(FindMainImageObject(Section(doc.get(), "S"), [&](TIniObject* o) { seen.push_back(U8(TIniItem::GetName(o))); }, 2),
            nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "C"}));
}

TEST(ProjectScanner, Edits) {
  TRefPtr<TIniFile> doc = ParseIni(
      "[Slide1]\nPicture=/p/old.jpg\n[Slide2]\nPicture=/p/x.jpg\nShowPic=0\n[Slide3]\nPicture=\n"
      "[Slide4]\nobject I:Image\n  ImageName=/p/a.gif\n  MipLodBias=1\n  AnimRows=2\n  IsMask=0\n"
      "  FitMode=Cover\n  GUID={OLD}\nend\n");
  // Slide1 has a Picture and no ShowPic key, so the picture becomes an Image object with one key
  // point. ShowPic=0 on Slide2 and the empty Picture on Slide3 each prevent that, and those
  // sections stay without objects.
  TKivSlideConverter::ConvertShowPic(Section(doc.get(), "Slide1"), true);
  TIniObject* image = Obj(Section(doc.get(), "Slide1"), "Image1");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(U8(image->IniClassName()), "Image");
  EXPECT_EQ(U8(Str(image, "ImageName")), "/p/old.jpg");
  EXPECT_EQ(U8(Str(image, "FitMode")), "None");
  // A GUID in text form is 38 characters long: 32 hex digits, 4 hyphens and 2 braces.
  EXPECT_EQ(Str(image, "GUID").size(), 38u);
  ASSERT_NE(Obj(image, "KeyPoint1"), nullptr);
  EXPECT_EQ(U8(Obj(image, "KeyPoint1")->IniClassName()), "KeyPoint");
  TKivSlideConverter::ConvertShowPic(Section(doc.get(), "Slide2"), false);
  TKivSlideConverter::ConvertShowPic(Section(doc.get(), "Slide3"), false);
  EXPECT_EQ(TObjectList::GetCount(Section(doc.get(), "Slide2")->Objects()), 0);
  EXPECT_EQ(TObjectList::GetCount(Section(doc.get(), "Slide3")->Objects()), 0);

  TIniObject* video = Obj(Section(doc.get(), "Slide4"), "I");
  // The object is converted in place, so the pointer taken before the call stays usable. Keys that
  // only make sense for an image are removed, FitMode is kept, and the GUID is replaced so that
  // the video does not share the old image's identity.
  ConvertToVideoObject(video, u"/v/new.mp4", 4200);
  EXPECT_EQ(U8(video->IniClassName()), "Video");
  EXPECT_EQ(U8(Str(video, "FileName")), "/v/new.mp4");
  EXPECT_EQ(U8(Str(video, "Duration")), "4200");
  EXPECT_EQ(U8(Str(video, "AutoRotate")), "1");
  EXPECT_EQ(U8(Str(video, "FitMode")), "Cover");
  EXPECT_NE(U8(Str(video, "GUID")), "{OLD}");
  for (const char* gone : {"ImageName", "MipLodBias", "AnimRows", "IsMask"})
    EXPECT_EQ(TIniList::FindValue(video, U(gone)), nullptr) << gone;
}

TEST(ProjectScanner, GUIDs) {
  TRefPtr<TIniFile> doc = ParseIni(
      "[Main]\nobject M:Music\n  object T:TMusicTrack\n    object I:TMusicItem\n      GUID=\n    end\n  end\n"
      "  object Keep:TMusicTrack\n    GUID={KEEP}\n  end\nend\n[Slide1]\nobject S:Image\nend\n");
  // Fills in GUIDs below the music object only: an empty value counts as missing, an existing one
  // such as {KEEP} is kept, and the image on Slide1 stays without one until AssignMissingGUIDs
  // runs on its section.
  AssignMusicGUIDs(doc.get());
  TIniObject* music = Obj(Section(doc.get(), "Main"), "M");
  const String made = Str(Obj(Obj(music, "T"), "I"), "GUID");
  EXPECT_EQ(made.size(), 38u);
  EXPECT_EQ(made.front(), u'{');
  // The text equals its own upper case form, so the hex digits are written in capitals.
  EXPECT_EQ(U8(made), U8(UpperCase(made)));
  TGUID parsed;
  EXPECT_TRUE(StringToGUID(made, parsed));
  EXPECT_EQ(U8(Str(Obj(music, "Keep"), "GUID")), "{KEEP}");
  EXPECT_NE(Str(Obj(music, "T"), "GUID"), made);
  EXPECT_EQ(TIniList::FindValue(Obj(Section(doc.get(), "Slide1"), "S"), u"GUID"), nullptr);
  AssignMissingGUIDs(Section(doc.get(), "Slide1"));
  EXPECT_EQ(Str(Obj(Section(doc.get(), "Slide1"), "S"), "GUID").size(), 38u);
}

TEST(ProjectScanner, GifAnimationKeys) {
  // The GIF loaders have to be registered before the keys are set, since that step reads the
  // frames from the file.
  RegisterGifLoaders();
  // Two 2x2 frames at 100 and 250 ms, looping three times; and a still.
  giftest::TGifBuilder gif;
  gif.Header(2, 2, {0xFF0000, 0x00FF00}).Loop(3);
  // GIF delays are in hundredths of a second, so 10 and 25 become the 100 and 250 ms expected in
  // AnimInterval.
  gif.Control(1, 10).Image(0, 0, 2, 2, {0, 0, 0, 0});
  gif.Control(1, 25).Image(0, 0, 2, 2, {1, 1, 1, 1}).Trailer();
  const std::string path = "anim.gif";
  // The temporary stream closes at the end of the statement, so the whole file is on disk before
  // it is read.
  std::ofstream(path, std::ios::binary) << gif.Bytes;
  giftest::TGifBuilder still;
  still.Header(2, 2, {0, 0xFFFFFF}).Image(0, 0, 2, 2, {0, 1, 1, 0}).Trailer();
  std::ofstream("still.gif", std::ios::binary) << still.Bytes;

  TRefPtr<TIniFile> doc = ParseIni("[S]\nobject A:Image\nend\nobject B:Image\nend\nobject C:Image\nend\n");
  TIniList* s = Section(doc.get(), "S");
  SetGifAnimationKeys(Obj(s, "A"), U(path));
  // The frames are laid out as a strip of one row: two frames give two columns.
  EXPECT_EQ(U8(Str(Obj(s, "A"), "AnimColumns")), "2");
  EXPECT_EQ(U8(Str(Obj(s, "A"), "AnimRows")), "1");
  EXPECT_EQ(U8(Str(Obj(s, "A"), "AnimInterval")), "100,250");
  EXPECT_EQ(U8(Str(Obj(s, "A"), "AnimRepCount")), "3");
  EXPECT_EQ(U8(Str(Obj(s, "A"), "AnimCount")), "2");
  SetGifAnimationKeys(Obj(s, "B"), u"still.gif");
  SetGifAnimationKeys(Obj(s, "C"), u"missing.gif");
  SetGifAnimationKeys(Obj(s, "C"), u"anim.png");
  // A GIF with a single frame, a missing GIF and a file with another extension add no keys at all,
  // so the objects remain empty.
  EXPECT_EQ(Obj(s, "B")->Count(), 0);
  EXPECT_EQ(Obj(s, "C")->Count(), 0);
}

TEST(ProjectScanner, NameRoutines) {
  // Only the folder and the last extension are dropped, so earlier dots stay in the title.
  EXPECT_EQ(U8(FileTitle(u"/a/b/photo.final.jpg")), "photo.final");
  EXPECT_EQ(U8(FileTitle(u"noext")), "noext");
  EXPECT_EQ(U8(MakeIndexedName(u"Blur:x", 3)), "3:Blur:x");
  // Only the leading number and its colon are removed; the colon inside Blur:x stays. A name
  // without a number comes back unchanged.
  EXPECT_EQ(U8(StripIndexedName(u"3:Blur:x")), "Blur:x");
  EXPECT_EQ(U8(StripIndexedName(u"plain")), "plain");
  const std::vector<String> names = {u"Low", u"Medium", u"High", u"low"};
  struct {
    const char* Name;
    const char* Index;
  } toIndex[] = {{"Medium", "1"}, {"low", "3"}, {"LOW", ""}, {"", ""}, {"None", ""}};
  // The comparison respects case: low is found at 3, not as Low at 0, and LOW is not found. An
  // unknown name gives an empty text, not an index.
  for (const auto& c : toIndex) EXPECT_EQ(U8(NameToIndexText(U(c.Name), names)), c.Index) << c.Name;
  struct {
    const char* Text;
    const char* Name;
  } toName[] = {{"2", "High"}, {"0", "Low"}, {"4", "Low"}, {"-1", "Low"}, {"x", "Low"}, {"", "Low"}};
  // An index that is not a number or lies outside 0 to 3 falls back to the first name.
  for (const auto& c : toName) EXPECT_EQ(U8(IndexTextToName(U(c.Text), names)), c.Name) << c.Text;
  // With no names there is nothing to fall back to, so the text itself is returned.
  EXPECT_EQ(U8(IndexTextToName(u"7", {})), "7");
}

}  // namespace
