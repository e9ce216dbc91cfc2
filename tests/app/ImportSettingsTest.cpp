// The import of an earlier version's settings on a first run: which sibling
// folders are offered and in what order, what the copy takes and leaves, and
// that the store loads the copied settings once the dialog answered.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/ImportSettings.h"
#include "app/ProgramTypes.h"
#include "app/VCFormSeam.h"
#include "app/VCProgramData.h"
#include "core/io/zqFileUtils.h"
#include "core/system/zqCommandLine.h"
#include "core/text/tqUnicode.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::FileExists;
using testsupport::MakeTempDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string S(const String& s) { return UnicodeToUtf8(s); }

std::vector<std::string> Names(const std::vector<String>& paths) {
  std::vector<std::string> names;
  for (const String& p : paths) names.push_back(S(p.substr(p.rfind(u'/') + 1)));
  return names;
}

// A parent folder holding the new data folder's place and the siblings of
// earlier versions.
class ImportSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = MakeTempDir("import");
    Data = Root + "/Reeltune 12";
    ImportSettingsDialogHook() = nullptr;
  }
  void TearDown() override { ImportSettingsDialogHook() = nullptr; }
  void Sibling(const std::string& name, const std::string& version = std::string()) {
    ASSERT_TRUE(ForceDirectories(U(Root + "/" + name)));
    WriteFile(Root + "/" + name + "/ozr.ini", "[Main]\nFrom=" + name + "\n");
    if (!version.empty()) WriteFile(Root + "/" + name + "/Version", version);
  }
  // Runs the import with a dialog that records what it was offered and
  // answers with the candidate of that index (-1: Cancel).
  std::vector<String> Offered(int answer = -1, const char16_t* beta = u"") {
    std::vector<String> offered;
    ImportSettingsDialogHook() = [&](const std::vector<String>& candidates, std::function<void(const String&)> done) {
      offered = candidates;
      done(answer < 0 ? String() : candidates[static_cast<size_t>(answer)]);
    };
    auto import = MakeRef<TKivImportSettings>();
    Done = 0;
    import->OnDone = [this](TKivImportSettings*) { ++Done; };
    import->Run(U(Data), u"12.0", beta);
    return offered;
  }
  std::string Root, Data;
  int Done = 0;
};

TEST_F(ImportSettingsTest, DeveloperFoldersComeFirstAndAReleaseAfterItsBetas) {
  Sibling("A 11.0");
  Sibling("A 11.0 Beta 5");
  Sibling("A Developer");
  Sibling("A 10.2");
  ASSERT_TRUE(ForceDirectories(U(Root + "/No settings")));  // no "ozr.ini": no candidate
  WriteFile(Root + "/plain file", "x");
  const std::vector<String> offered = Offered();
  EXPECT_EQ((std::vector<std::string>{"A Developer", "A 10.2", "A 11.0 Beta 5", "A 11.0"}), Names(offered));
  EXPECT_EQ(1, Done);
  // Cancel copies nothing.
  EXPECT_FALSE(DirectoryExists(U(Data)));
}

TEST_F(ImportSettingsTest, FoldersOfANewerVersionAreNotOffered) {
  const struct {
    const char* name;
    std::string version;
    bool offered;
  } cases[] = {
      {"newer", "13.0", false},
      {"newer minor", "12.5\r\nrest", false},
      {"same", "12.0 Beta 2", true},
      {"older", "11.3\n", true},
      {"no digits", "a version", true},
      {"empty", "", true},
      // Only the first 1,024 bytes count: the number after them is never read.
      {"long line", std::string(1024, ' ') + "99.0", true},
      {"binary", std::string("\xff\xfe\x00", 3) + "13.0", true},
  };
  for (const auto& c : cases) {
    Sibling(c.name);
    WriteFile(Root + "/" + c.name + "/Version", c.version);
  }
  const std::vector<std::string> offered = Names(Offered());
  for (const auto& c : cases)
    EXPECT_EQ(c.offered, std::find(offered.begin(), offered.end(), c.name) != offered.end()) << c.name;
}

TEST(ImportSettingsFiles, TheFirstLineIsReadFromAtMost1024BytesOfARegularFile) {
  const std::string dir = MakeTempDir("firstline");
  const struct {
    const char* name;
    std::string bytes;
    std::string line;
  } cases[] = {
      {"crlf", "12.0\r\nnext", "12.0"},
      {"lf", "11.0\nnext", "11.0"},
      {"cr", "10.0\rnext", "10.0"},
      {"none", "9.0", "9.0"},
      {"long", std::string(2000, 'x'), std::string(1024, 'x')},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    WriteFile(dir + "/" + c.name, c.bytes);
    EXPECT_EQ(c.line, ReadFirstLine(U(dir + "/" + c.name))) << c.name;
  }
  EXPECT_EQ("", ReadFirstLine(U(dir + "/missing")));
  EXPECT_EQ("", ReadFirstLine(U(dir)));  // a folder
  // A pipe of that name never holds the start-up.
  ASSERT_EQ(0, mkfifo((dir + "/pipe").c_str(), 0600));
  EXPECT_EQ("", ReadFirstLine(U(dir + "/pipe")));
  EXPECT_FALSE(IsNewerVersion(u"12.0", U(dir + "/pipe")));
  ASSERT_TRUE(ForceDirectories(U(dir + "/VersionFolder")));
  EXPECT_FALSE(IsNewerVersion(u"12.0", U(dir + "/VersionFolder")));
}

TEST(ImportSettingsFiles, SectionNamesLoseTheirBrackets) {
  EXPECT_EQ(u"a<1>.jpg", ToSectionName(u"a[1].jpg"));
  EXPECT_EQ(u"<<x>>", ToSectionName(u"[[x]]"));
  EXPECT_EQ(u"plain", ToSectionName(u"plain"));
}

TEST_F(ImportSettingsTest, TheCopyLeavesCachesAndVersionBoundFilesAndFollowsNoLink) {
  Sibling("A 11.0", "11.0");
  const std::string src = Root + "/A 11.0";
  for (const char* folder : {"ConvertedImages", "VideoTestCache", "Sample Project", "Montavo", "Presets"}) {
    ASSERT_TRUE(ForceDirectories(U(src + "/" + folder)));
    WriteFile(src + "/" + folder + "/inside.txt", folder);
  }
  WriteFile(src + "/Toolbar.ini", "[Bar]\n");
  WriteFile(src + "/Presets/Version", "kept");
  WriteFile(src + "/Presets/Toolbar.ini", "kept");
  ASSERT_EQ(0, chmod((src + "/Presets/inside.txt").c_str(), 0640));
  // Links: to a file outside and to a folder outside; neither is followed.
  const std::string outside = MakeTempDir("outside");
  WriteFile(outside + "/secret", "outside");
  ASSERT_EQ(0, symlink((outside + "/secret").c_str(), (src + "/linked").c_str()));
  ASSERT_EQ(0, symlink(outside.c_str(), (src + "/linkedfolder").c_str()));

  Offered(0);
  EXPECT_EQ(1, Done);
  EXPECT_EQ("[Main]\nFrom=A 11.0\n", ReadFile(Data + "/ozr.ini"));
  for (const char* skipped : {"ConvertedImages", "VideoTestCache", "Sample Project", "Montavo", "Version",
                              "Toolbar.ini", "linked", "linkedfolder"}) {
    struct stat st;
    EXPECT_NE(0, lstat((Data + "/" + skipped).c_str(), &st)) << skipped;
  }
  // Only the names directly inside the source are left behind.
  EXPECT_EQ("kept", ReadFile(Data + "/Presets/Version"));
  EXPECT_EQ("kept", ReadFile(Data + "/Presets/Toolbar.ini"));
  struct stat st;
  ASSERT_EQ(0, stat((Data + "/Presets/inside.txt").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);
}

TEST_F(ImportSettingsTest, ABetaTakesTheToolbarOnlyFromAFolderOfItsOwnBeta) {
  Sibling("Reeltune 12.0 Beta 3");
  WriteFile(Root + "/Reeltune 12.0 Beta 3/Toolbar.ini", "beta");
  Offered(0, u"12.0 Beta");
  EXPECT_EQ("beta", ReadFile(Data + "/Toolbar.ini"));
}

TEST_F(ImportSettingsTest, WithoutADialogOrAnythingToOfferTheImportEndsAtOnce) {
  auto import = MakeRef<TKivImportSettings>();
  int done = 0;
  import->OnDone = [&](TKivImportSettings*) { ++done; };
  import->Run(U(Data), u"12.0", u"");  // nothing to offer
  EXPECT_EQ(1, done);
  Sibling("A 11.0");
  import->Run(U(Data), u"12.0", u"");  // no window to offer it in
  EXPECT_EQ(2, done);
  EXPECT_FALSE(DirectoryExists(U(Data)));
  // A data folder that has its settings offers nothing.
  ASSERT_TRUE(ForceDirectories(U(Data)));
  WriteFile(Data + "/ozr.ini", "[Main]\n");
  bool asked = false;
  ImportSettingsDialogHook() = [&](const std::vector<String>&, std::function<void(const String&)>) { asked = true; };
  import->Run(U(Data), u"12.0", u"");
  EXPECT_FALSE(asked);
  EXPECT_EQ(3, done);
}

// The program data makes the data folder before the store exists: the store
// must still know that this is a first run, offer the import and load what
// was copied.
TEST_F(ImportSettingsTest, AFirstRunOffersTheImportAndTheStoreUsesTheCopiedSettings) {
  const std::string program = MakeTempDir("prog");
  WriteFile(program + "/Settings.ini", "[Params]\nConfig=" + Data + "\nConfigCommon=" + Root + "/common\n");
  Sibling("Reeltune 11");
  WriteFile(Root + "/Reeltune 11/ozr.ini", "[Main]\nDarkMode=0\n");
  static const char* argv[] = {"app_tests"};
  InitCommandLine(1, argv);
  std::vector<String> offered;
  std::function<void(const String&)> answer;
  ImportSettingsDialogHook() = [&](const std::vector<String>& candidates, std::function<void(const String&)> done) {
    offered = candidates;
    answer = std::move(done);  // the dialog does not wait
  };
  auto data = MakeRef<TVCProgramData>(U(program));
  EXPECT_FALSE(data->DataFolderExisted);
  EXPECT_TRUE(DirectoryExists(U(Data)));
  SetProgramDataForTest(data.get());
  SetFormsDarkMode(true);
  int loaded = 0;
  TVCKivProgram* store = GetVCKivProgram([&] { ++loaded; });
  EXPECT_TRUE(store->FirstRun);
  ASSERT_EQ(1u, offered.size());
  EXPECT_EQ(0, loaded);  // the settings wait for the answer
  ASSERT_TRUE(answer);
  answer(offered[0]);
  EXPECT_EQ(1, loaded);
  EXPECT_FALSE(GetFormsDarkMode());
  EXPECT_EQ("[Main]\nDarkMode=0\n", ReadFile(Data + "/ozr.ini"));
  DoneProgramTypes();
  SetProgramDataForTest(nullptr);
  DoneProgramData();
  SetFormsDarkMode(true);
  // A second start: the folder existed, nothing is offered.
  offered.clear();
  auto again = MakeRef<TVCProgramData>(U(program));
  EXPECT_TRUE(again->DataFolderExisted);
  SetProgramDataForTest(again.get());
  EXPECT_FALSE(GetVCKivProgram()->FirstRun);
  EXPECT_TRUE(offered.empty());
  DoneProgramTypes();
  SetProgramDataForTest(nullptr);
  DoneProgramData();
  SetFormsDarkMode(true);
}

}  // namespace

// The dialog on the headless window system: it starts on the last folder,
// answers once with the chosen one or "" however it closes, and through the
// import it copies what OK chose.
#include "app/UnitImportSettings.h"
#include "controls/tqDrawFormServices.h"
#include "surfaces/hostDrawForm.h"
#include "documents/locale/tqLocal.h"
#include "tests/controls/GoldenWindow.h"
#include "tests/support/GoldenImage.h"
#include "tests/widgets/ToolkitScope.h"
#include "widgets/tqFrameOptionsProps.h"

namespace {

class ImportSettingsDialog : public ImportSettingsTest {
 protected:
  void SetUp() override {
    ImportSettingsTest::SetUp();
    HostUseHeadless();
    Toolkit = std::make_unique<widgetfix::TToolkitScope>();
    ImportSettingsShowHook() = [this](TKivImportSettingsFrame* d) { Dialog = d; };
  }
  void TearDown() override {
    ImportSettingsShowHook() = nullptr;
    DoneImportSettingsDialog();
    Toolkit.reset();
    ImportSettingsTest::TearDown();
  }
  // Shows the dialog over the candidates; the answers are counted.
  void Show(const std::vector<String>& candidates) {
    Dialog = nullptr;
    Answers.clear();
    ShowImportSettingsDialog(candidates, [this](const String& chosen) { Answers.push_back(chosen); });
    ASSERT_NE(nullptr, Dialog);
    ASSERT_NE(nullptr, Dialog->Chooser);
  }
  std::unique_ptr<widgetfix::TToolkitScope> Toolkit;
  TKivImportSettingsFrame* Dialog = nullptr;
  std::vector<String> Answers;
};

TEST_F(ImportSettingsDialog, ItStartsOnTheLastFolderAndAnswersOnceHoweverItCloses) {
  const std::vector<String> three{u"/c/A Developer", u"/c/A 11.0 Beta 5", u"/c/A 11.0"};
  const struct {
    const char* name;
    int choose;  // -1 keeps the first shown choice
    int close;   // 0 OK, 1 Cancel, 2 the window's close
    const char16_t* answer;
  } cases[] = {
      {"OK on the first shown", -1, 0, u"/c/A 11.0"},
      {"OK on another", 0, 0, u"/c/A Developer"},
      {"Cancel", 1, 1, u""},
      {"closed by the window", 0, 2, u""},
  };
  for (const auto& c : cases) {
    Show(three);
    EXPECT_EQ(u"2", Dialog->Chooser->GetValue()) << c.name;
    EXPECT_EQ(3, Dialog->Chooser->ChoiceCount()) << c.name;
    TFormServices* services = GetControlFormServices(Dialog);
    ASSERT_NE(nullptr, services);
    EXPECT_TRUE(services->IsVisible());
    if (c.choose >= 0) Dialog->Chooser->SetValue(IntToStr(c.choose));
    if (c.close == 0) Dialog->OkButton->Click();
    if (c.close == 1) Dialog->CancelButton->Click();
    if (c.close == 2) services->Close(0);
    EXPECT_FALSE(services->IsVisible()) << c.name;
    ASSERT_EQ(1u, Answers.size()) << c.name;
    EXPECT_EQ(String(c.answer), Answers[0]) << c.name;
  }
  // The end of the unit frees what is still open without a second answer.
  DoneImportSettingsDialog();
  EXPECT_EQ(1u, Answers.size());
}

TEST_F(ImportSettingsDialog, AFolderNameWithTheSeparatorKeepsOneChoicePerFolder) {
  Show({u"/c/a|b", u"/c/plain"});
  EXPECT_EQ(2, Dialog->Chooser->ChoiceCount());
  Dialog->Chooser->SetValue(u"0");
  Dialog->OkButton->Click();
  ASSERT_EQ(1u, Answers.size());
  EXPECT_EQ(u"/c/a|b", Answers[0]);
}

TEST_F(ImportSettingsDialog, OkThroughTheImportCopiesTheChosenFolder) {
  InstallImportSettingsDialog();
  Sibling("A 10.0");
  Sibling("A 11.0");
  auto import = MakeRef<TKivImportSettings>();
  int done = 0;
  import->OnDone = [&](TKivImportSettings*) { ++done; };
  import->Run(U(Data), u"12.0", u"");
  ASSERT_NE(nullptr, Dialog);
  EXPECT_EQ(0, done);  // the dialog does not wait
  Dialog->OkButton->Click();
  EXPECT_EQ(1, done);
  EXPECT_EQ("[Main]\nFrom=A 11.0\n", ReadFile(Data + "/ozr.ini"));
}

// The dialog as drawn with the shipped English texts, in both themes.
TEST_F(ImportSettingsDialog, LooksAsItsGoldenPictures) {
  LoadLanguageFrom(U(REELTUNE_SOURCE_DIR "/app/program"), u"English");
  std::string written;
  for (const bool dark : {false, true}) {
    const std::string name = std::string("ImportSettings") + (dark ? "Dark" : "Light");
    SCOPED_TRACE(name);
    Toolkit.reset();
    HostUseHeadless();
    Toolkit = std::make_unique<widgetfix::TToolkitScope>(dark);
    Show({u"/c/Reeltune 10.0", u"/c/Reeltune 11.0 Beta 2", u"/c/Reeltune 11.0"});
    auto* services = dynamic_cast<TDrawFormServices*>(GetControlFormServices(Dialog));
    ASSERT_TRUE(services && services->Form);
    const testsupport::TPicture picture = goldenwin::ReadForm(services->Form, false);
    EXPECT_EQ(350, picture.Width);
    Dialog->CancelButton->Click();
    const auto golden = testsupport::CompareWithGolden(name, picture, 2);
    if (golden.Outcome == testsupport::TGoldenOutcome::Written) {
      written += golden.Message + "\n";
      continue;
    }
    EXPECT_EQ(testsupport::TGoldenOutcome::Match, golden.Outcome) << golden.Message;
  }
  LanguageDocuments().Current = nullptr;
  LanguageDocuments().English = nullptr;
  if (!written.empty()) GTEST_SKIP() << written;
}

}  // namespace
