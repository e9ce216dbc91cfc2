/*
 * Checks how file names are collected from the objects of a project and how moved files are found
 * again. Each scanner test parses a document, sets the scanner's options and compares the names it
 * reports; with relocation on, the scan also changes the document itself. FindMovedFile is tested
 * directly with files in two temporary folders.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/ini/tqIni.h"
#include "projects/KivObjectUtilsLite.h"
#include "slides/project/tqKivUtils.h"
#include "tests/projects/MusicTestUtil.h"

using namespace musictest;

namespace {

// One full path and one name that begins with a %store% variable, because relocation treats the
// two differently. The doubled backslash is a single one in the document.
const char* const kMusic =
    "[Main]\nobject Music:Music\nobject Track0:TMusicTrack\n"
    " object Item0:TMusicItem\n  FileName=C:/music/a.mp3\n end\n"
    " object Item1:TMusicItem\n  FileName=%store%\\b.mp3\n end\nend\nend\n";

std::vector<std::string> Names(const std::vector<String>& list) {
  std::vector<std::string> out;
  for (const String& s : list) out.push_back(N(s));
  return out;
}

}  // namespace

// Without a project path and with relocation off, the names come back exactly as written and in
// document order.
TEST(ObjectFiles, CollectsMusicNamesAsReported) {
  TRefPtr<TIniFile> doc = Doc(kMusic);
  TObjectFilesScanner scanner(nullptr, nullptr, String());
  EXPECT_EQ(Names(scanner.CollectFiles(FindMusicObject(TIniFile::FindSection(doc.get(), u"Main")))),
            (std::vector<std::string>{"C:/music/a.mp3", "%store%\\b.mp3"}));
}

TEST(ObjectFiles, RelocateLooksForPlainNamesOnly) {
  const std::string folder = testsupport::MakeTempDir("moved");
  testsupport::WriteFile(folder + "/a.mp3", "x");
  // b.mp3 does lie beside the project, so its unchanged name below shows that the variable, not a
  // missing file, keeps it from being relocated.
  testsupport::WriteFile(folder + "/b.mp3", "x");
  TRefPtr<TIniFile> doc = Doc(kMusic);
  TIniObject* music = FindMusicObject(TIniFile::FindSection(doc.get(), u"Main"));
  // show.kiv is never written; only the folder part of the project name matters for the search.
  TObjectFilesScanner scanner(nullptr, nullptr, U(folder + "/show.kiv"));
  scanner.Relocate = true;
  scanner.Collect = true;
  scanner.Scan(music);
  EXPECT_EQ(Names(scanner.Files), (std::vector<std::string>{folder + "/a.mp3", "%store%\\b.mp3"}));
  // The new name is written back into the project.
  TIniObject* track = TIniList::FirstObject(music);
  EXPECT_EQ(N(TIniList::ReadString(TIniList::FirstObject(track), u"FileName", String())), folder + "/a.mp3");
}

TEST(ObjectFiles, MovedFileSearch) {
  const std::string folder = testsupport::MakeTempDir("search");
  const std::string other = testsupport::MakeTempDir("elsewhere");
  testsupport::WriteFile(folder + "/song.wav", "x");
  testsupport::WriteFile(other + "/song.wav", "x");
  const String project = U(folder + "/show.kiv");
  // With always off, a name that exists is kept. With always on, the copy beside the project wins
  // even then. A missing file is looked for by its last part in the project's folder, also when
  // the path uses backslashes, and a name found nowhere comes back unchanged.
  struct TCase {
    std::string name;
    bool always;
    std::string want;
  } cases[] = {
      {other + "/song.wav", false, other + "/song.wav"},
      {other + "/song.wav", true, folder + "/song.wav"},
      {"C:\\old\\place\\song.wav", false, folder + "/song.wav"},
      {"/nowhere/gone.wav", false, "/nowhere/gone.wav"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(N(FindMovedFile(U(c.name), project, c.always)), c.want) << c.name << " " << c.always;
}

TEST(ObjectFiles, NameMapAndGifAtlas) {
  TRefPtr<TIniFile> doc =
      Doc("[Slide1]\nobject Root:Root\n"
          " object I1:Image\n  ImageName=anim.GIF\n  AnimEnable=1\n end\n"
          " object I2:Image\n  ImageName=still.gif\n  AnimEnable=0\n end\n"
          " object I3:Image\n  ImageName=pic.png\n  AnimEnable=1\n end\n"
          "end\n[Map]\npic.png=renamed.png\n");
  TIniList* root = TIniFile::FindSection(doc.get(), u"Slide1");
  TObjectFilesScanner plain(nullptr, nullptr, String());
  // Only a GIF with AnimEnable=1 gets the atlas suffix, and its name is put in lower case:
  // anim.GIF becomes anim.gif|framesatlas. The still GIF and the animated PNG keep their names.
  plain.GifAtlas = true;
  EXPECT_EQ(Names(plain.CollectFiles(root)),
            (std::vector<std::string>{"anim.gif|framesatlas", "still.gif", "pic.png"}));
  // GifAtlas stays off here, so anim.GIF keeps its case and only the name listed in the map
  // changes.
  TObjectFilesScanner mapped(nullptr, TIniFile::FindSection(doc.get(), u"Map"), String());
  EXPECT_EQ(Names(mapped.CollectFiles(root)), (std::vector<std::string>{"anim.GIF", "still.gif", "renamed.png"}));
}
