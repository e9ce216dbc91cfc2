/*
 * Checks the parts of a project file that lie around its slides: the sections of a new project,
 * the slide times, the repair of file paths after a move, and the hooks through which the exporter
 * reaches this code. Most tests parse a small document from text, call one function on it and read
 * single keys back. Times are stored as running end positions, so the tests compare both those
 * positions and the durations computed from them. The hooks are shared by the whole process, so
 * the test that installs them also clears them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "export/seams/ExportSeams.h"
#include "content/tqKivFileAccessor2.h"
#include "projects/tqKivProjectFile.h"
#include "projects/tqProjectHooks.h"
#include "tests/support/TestSupport.h"

namespace {

String U(const std::string& s) { return Utf8ToUnicode(s); }

// A parse error is reported as a failure but does not stop the test; the document is returned in
// either case.
TRefPtr<TIniFile> ParseProject(const std::string& text) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(text);
  EXPECT_TRUE(doc->LoadFromStream(stream.get()));
  return doc;
}

// The default text keeps a missing key apart from one that is present but empty.
std::string Value(TIniFile* doc, const char16_t* section, const char16_t* key) {
  return UnicodeToUtf8(TIniFile::ReadString(doc, section, key, u"<absent>"));
}

}  // namespace

TEST(ProjectFile, NewProjectWithThreeSlides) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  InitNewProject(doc.get(), u"Reeltune 12.0", u"11.012 ", u"/buttons/");
  EXPECT_EQ(Value(doc.get(), u"Main", u"minorversion"), "34");
  EXPECT_EQ(Value(doc.get(), u"Main", u"globalversion"), "1");
  EXPECT_EQ(Value(doc.get(), u"Main", u"type"), "save");
  EXPECT_EQ(Value(doc.get(), u"Main", u"opt_bstyle"), "1");
  EXPECT_EQ(Value(doc.get(), u"Main", u"opt_bcolorStyle"), "1");
  // The version text is stored as given, with its trailing space.
  EXPECT_EQ(Value(doc.get(), u"Main", u"KivVersion"), "11.012 ");
  // An empty string, not <absent>: a new project has the key without a value.
  EXPECT_EQ(Value(doc.get(), u"Main", u"AspectRatio"), "");
  EXPECT_TRUE(TIniList::FindObjectOfClass(TIniFile::FindSection(doc.get(), u"Main"), u"Music", u"Music"));
  EXPECT_EQ(Value(doc.get(), u"Times", u"opt_slidescount"), "<absent>");
  // The new sections are numbered from 1, so three calls give Slide1 to Slide3.
  for (int i = 0; i < 3; ++i) AddNewSlideSection(doc.get(), true);
  EXPECT_EQ(CountSlideSections(doc.get()), 3);
  EXPECT_EQ(Value(doc.get(), u"Slide2", u"ScaleMode"), "1");
  // Durations are summed into end positions: 5000, then 5000 + 3000 = 8000, then 8000 + 2000 =
  // 10000. Reading takes the differences again.
  WriteSlideDurations(doc.get(), {5000, 3000, 2000});
  EXPECT_EQ(Value(doc.get(), u"Times", u"opt_synchpos1"), "5000");
  EXPECT_EQ(Value(doc.get(), u"Times", u"opt_synchpos2"), "8000");
  EXPECT_EQ(Value(doc.get(), u"Times", u"opt_synchpos3"), "10000");
  EXPECT_EQ(Value(doc.get(), u"Times", u"opt_slidescount"), "3");
  EXPECT_EQ(ReadSlideDurations(doc.get()), (std::vector<int32_t>{5000, 3000, 2000}));
  // The index counts slides from 0 and the result is the slide's start, so slide 2 starts at 8000,
  // where the second slide ends. An index past the last slide gives 0.
  EXPECT_EQ(GetSyncPosition(doc.get(), 0), 0);
  EXPECT_EQ(GetSyncPosition(doc.get(), 2), 8000);
  EXPECT_EQ(GetSyncPosition(doc.get(), 7), 0);

  // A slide added after [Times] still stands before it.
  AddNewSlideSection(doc.get(), false);
  EXPECT_LT(TIniFile::FindSection(doc.get(), u"Slide4")->Index(), TIniFile::FindSection(doc.get(), u"Times")->Index());

  const std::string path = testsupport::MakeTempDir("proj") + "/src.kiv";
  ASSERT_TRUE(doc->SaveToFile(U(path)));
  const std::string saved = testsupport::ReadFile(path);
  // Nine bytes: the three of the UTF-8 byte order mark and the six of [Main], which must be the
  // first section.
  EXPECT_EQ(saved.substr(0, 9), "\xEF\xBB\xBF[Main]");
}

TEST(ProjectFile, TimesReading) {
  // Slides is the number of slide sections in the document, which may differ from the count that
  // the times declare.
  struct Case {
    const char* Times;
    int Slides;
    std::vector<int32_t> Durations;
  };
  const Case cases[] = {
      // The fifth position has no slide and is ignored.
      {"opt_slidescount=5\nopt_synchpos1=1000\nopt_synchpos2=3000\nopt_synchpos3=6000\nopt_synchpos4=10000\n"
       "opt_synchpos5=15000\n",
       4, {1000, 2000, 3000, 4000}},
      // A missing key reads 0.
      {"opt_slidescount=2\nopt_synchpos2=4000\n", 2, {0, 4000}},
      {"opt_slidescount=0\n", 3, {}},
      {"opt_slidescount=-4\n", 3, {}},
      {"", 2, {}},
  };
  for (const Case& c : cases) {
    std::string text = "[Main]\nminorversion=34\n";
    for (int k = 1; k <= c.Slides; ++k) text += "[Slide" + std::to_string(k) + "]\n";
    text += std::string("[Times]\n") + c.Times;
    TRefPtr<TIniFile> doc = ParseProject(text);
    // Each duration is a position minus the one before it: 1000, 3000, 6000 and 10000 give 1000,
    // 2000, 3000 and 4000. A count that is zero, negative or missing gives no durations, however
    // many slide sections there are.
    EXPECT_EQ(ReadSlideDurations(doc.get()), c.Durations) << c.Times;
  }
}

TEST(ProjectFile, WritingTimesWithoutSlides) {
  TRefPtr<TIniFile> doc = ParseProject("[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=5\nopt_synchpos2=9\n");
  // Writing an empty list has to remove the old positions as well, so the count is the only item
  // left in the section.
  WriteSlideDurations(doc.get(), {});
  TIniList* times = TIniFile::FindSection(doc.get(), u"Times");
  ASSERT_TRUE(times);
  ASSERT_EQ(times->Count(), 1);
  EXPECT_EQ(Value(doc.get(), u"Times", u"opt_slidescount"), "0");
  // Slides with gaps write the start of the next slide.
  WriteSlideTimes(doc.get(), {{0, 1000}, {1500, 500}});
  // The first slide ends at 1000, but the next one starts at 1500, and that is what is stored. The
  // last slide has no successor, so its own end is written: 1500 + 500 = 2000.
  EXPECT_EQ(Value(doc.get(), u"Times", u"opt_synchpos1"), "1500");
  EXPECT_EQ(Value(doc.get(), u"Times", u"opt_synchpos2"), "2000");
}

TEST(ProjectFile, RelocationTable) {
  const std::string dir = testsupport::MakeTempDir("reloc");
  testsupport::WriteFile(dir + "/a.jpg", "x");
  testsupport::WriteFile(dir + "/b.png", "x");
  testsupport::WriteFile(dir + "/existing.png", "x");
  const std::string existing = dir + "/existing.png";
  const std::string projectFile = dir + "/p.kiv";
  // The project file must exist, because otherwise no path is changed at all.
  testsupport::WriteFile(projectFile, "x");
  struct Case {
    std::string Value;
    std::string Expected;
    bool InKeyPoint;
    int MinorVersion;
  };
  // A path changes only when it is a full path, its file is missing and a file of that name lies
  // beside the project. Values inside a KeyPoint and projects of minor version 9 stay as they are,
  // and so do paths without a file name, plain names and C:a.jpg, which has a drive but no root.
  const std::vector<Case> cases = {
      {"C:\\old\\a.jpg", dir + "/a.jpg", false, 34},
      {"C:\\old\\a.jpg", "C:\\old\\a.jpg", true, 34},
      {"C:\\old\\a.jpg", "C:\\old\\a.jpg", false, 9},
      {"C:a.jpg", "C:a.jpg", false, 34},
      {"C:\\old\\missing.jpg", "C:\\old\\missing.jpg", false, 34},
      {existing, existing, false, 34},
      {"/gone/b.png", dir + "/b.png", false, 34},
      {"/gone/", "/gone/", false, 34},
      {"a.jpg", "a.jpg", false, 34},
      {"C:\\", "C:\\", false, 34},
  };
  for (const Case& c : cases) {
    std::string text = "[Main]\nminorversion=" + std::to_string(c.MinorVersion) + "\n[Slide1]\n";
    text += "object Root:Container\n  object Img:Image\n";
    if (c.InKeyPoint)
      text += "    object KeyPoint1:KeyPoint\n      ImageName=" + c.Value + "\n    end\n";
    else
      text += "    ImageName=" + c.Value + "\n";
    text += "  end\nend\n";
    TRefPtr<TIniFile> doc = ParseProject(text);
    RebaseProjectPaths(doc.get(), U(projectFile));
    TIniList* slide = TIniFile::FindSection(doc.get(), u"Slide1");
    // A key point adds one more level of nesting, so the path to the value depends on the case.
    TIniItem* item = TIniList::ResolvePath(slide, c.InKeyPoint ? u"Root:Img:KeyPoint1:ImageName" : u"Root:Img:ImageName",
                                           u':', false);
    ASSERT_TRUE(item) << c.Value;
    EXPECT_EQ(UnicodeToUtf8(TIniItem::GetString(item)), c.Expected) << c.Value;
  }
  // Nothing happens when the project file does not exist.
  TRefPtr<TIniFile> doc = ParseProject("[Main]\nminorversion=34\n[Slide1]\nPicture=C:\\old\\a.jpg\n");
  EXPECT_EQ(RebaseProjectPaths(doc.get(), U(dir + "/none.kiv")), 0);
  // The result counts the changed values. The same document can be used again because the call
  // before it changed nothing.
  EXPECT_EQ(RebaseProjectPaths(doc.get(), U(projectFile)), 1);
  // A project named without a folder lies in the current folder, not in the
  // file-system root.
  testsupport::WriteFile("bare-rebase.kiv", "x");
  testsupport::WriteFile("bare-rebase.jpg", "x");
  TRefPtr<TIniFile> bare = ParseProject("[Main]\nminorversion=34\n[Slide1]\nPicture=C:\\old\\bare-rebase.jpg\n");
  EXPECT_EQ(RebaseProjectPaths(bare.get(), u"bare-rebase.kiv"), 1);
  EXPECT_EQ(Value(bare.get(), u"Slide1", u"Picture"), "./bare-rebase.jpg");
}

TEST(ProjectFile, HookInstalledForTheExporter) {
  // Cleared first, so that the check below proves that InstallProjectHooks sets it.
  RebaseProjectPathsHook = nullptr;
  InstallProjectHooks();
  ASSERT_TRUE(RebaseProjectPathsHook);
  const std::string dir = testsupport::MakeTempDir("hook");
  testsupport::WriteFile(dir + "/a.jpg", "x");
  testsupport::WriteFile(dir + "/p.kiv", "x");
  TRefPtr<TIniFile> doc = ParseProject("[Main]\nminorversion=34\n[Slide1]\nPicture=C:\\old\\a.jpg\n");
  RebaseProjectPathsHook(doc.get(), U(dir + "/p.kiv"));
  EXPECT_EQ(Value(doc.get(), u"Slide1", u"Picture"), dir + "/a.jpg");
  // The hooks are global, so each is cleared after its check and does not reach later tests.
  RebaseProjectPathsHook = nullptr;
  // The encoder renders through the program's file accessor.
  ASSERT_TRUE(GetFileAccessorHook);
  // The pointer itself is compared: the hook must hand out the shared default accessor and not
  // make another one.
  EXPECT_EQ(GetFileAccessorHook(), static_cast<TFileAccessor*>(GetDefaultFileAccessor()));
  GetFileAccessorHook = nullptr;
  // The pipeline's questions go to the slide model's scanner.
  TRefPtr<TIniFile> video = ParseProject(
      "[Main]\nminorversion=34\n[Times]\nopt_slidescount=2\n[Slide1]\n[Slide2]\nobject Root:Container\n"
      " object V:Video\n  FileName=/v/clip.mp4\n  DoStabilize=1\n  StabilizeStrength=2\n  StartVideoTime=1000\n"
      "  Duration=3000\n end\nend\n");
  // Slide1 is empty, so the search has to go on to the video nested in the Root object of Slide2.
  EXPECT_EQ(UnicodeToUtf8(ProjectFirstVideoFileName(video.get())), "/v/clip.mp4");
  EXPECT_FALSE(ProjectHasMusic(video.get()));
  const std::vector<TStabilizedClip> clips = ListStabilizedClips(video.get());
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(UnicodeToUtf8(clips[0].FileName), "/v/clip.mp4");
  EXPECT_EQ(clips[0].StartMs, 1000);
  // The end is the start plus the duration, 1000 + 3000 = 4000. The mode of 2 matches
  // StabilizeStrength and cannot come from DoStabilize, which is 1.
  EXPECT_EQ(clips[0].EndMs, 4000);
  EXPECT_EQ(clips[0].Mode, 2);
  // Puts a default set of questions back in place of the installed one, which would otherwise stay
  // for later tests.
  ProjectQuestions() = TProjectQuestions();
}
