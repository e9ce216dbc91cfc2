// The converter's program data, its translator, the program settings store
// and the program-data answers of the encoder: folders from "Settings.ini",
// the options file, the languages, and the rules that pick a language and a
// colour scheme.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/ProgramTypes.h"
#include "app/VCEncoderProgData.h"
#include "app/VCFormSeam.h"
#include "app/VCProgramData.h"
#include "app/VCTranslator.h"
#include "core/io/zqFileUtils.h"
#include "core/system/zqCommandLine.h"
#include "core/text/tqUnicode.h"
#include "documents/locale/tqLocal.h"
#include "tests/support/TestSupport.h"
#include "widgets/TColorCache.h"

namespace {

using testsupport::FileExists;
using testsupport::MakeTempDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string S(const String& s) { return UnicodeToUtf8(s); }

// Every test gets a program folder of its own and leaves the process-wide
// state (translator, language documents, locale, switches, store) as it
// found it.
class ProgramDataTest : public ::testing::Test {
 protected:
  // The program folder and the data folder are separate on purpose: language files and
  // "Settings.ini" go to the first, "ozr.ini" to the second, so a mix-up of the two shows in a
  // test.
  void SetUp() override {
    Program = MakeTempDir("prog");
    Data = MakeTempDir("data");
    SavedTranslator = Translator();
    // The locale is pinned because the language rules read it. LC_ALL and LC_MESSAGES must go as
    // well, since by the POSIX rules they take precedence over LANG and would hide the values the
    // tests set there.
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    static const char* argv[] = {"app_tests"};
    InitCommandLine(1, argv);
  }
  // GoogleTest runs this even after an ASSERT has ended the test body early, so cleanup of
  // process-wide state belongs here and not at the end of a test.
  void TearDown() override {
    DoneProgramTypes();
    CreateKivProgramHook = nullptr;
    SetProgramDataForTest(nullptr);
    DoneProgramData();
    LanguageDocuments().LanguageText.clear();
    Translator() = SavedTranslator;
    SetFormsDarkMode(true);
    unsetenv("LANG");
    // Put back because a test may have installed switches such as "-dark" from an array of its own
    // that no longer exists. This array is static and outlives the call.
    static const char* argv[] = {"app_tests"};
    InitCommandLine(1, argv);
  }
  // A "Settings.ini" naming the test's data folder.
  void WriteSettings() {
    // Only names the folders. "common" is not created here, so a test that needs files in it must
    // make it first.
    WriteFile(Program + "/Settings.ini", "[Params]\nConfig=" + Data + "\nConfigCommon=" + Data + "/common\n");
  }
  // Call this before Make() or before building a store: the options are read while those objects
  // are constructed.
  void WriteOptions(const std::string& text) { WriteFile(Data + "/ozr.ini", text); }
  void WriteLanguage(const std::string& name, const std::string& text) {
    WriteFile(Program + "/" + name + ".ini", text);
  }
  // Each call builds a new object from the files as they are at that moment, so a test writes its
  // files first and then calls this.
  TRefPtr<TVCProgramData> Make() { return MakeRef<TVCProgramData>(U(Program)); }

  std::string Program, Data;
  TTranslator SavedTranslator;
};

// No WriteSettings() here, so the folders must come from the defaults below XDG_CONFIG_HOME. That
// variable has to be set for the run, as a std::string is built straight from it.
TEST_F(ProgramDataTest, AMissingSettingsFileUsesTheShippedFoldersNotTheRoot) {
  auto data = Make();
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  EXPECT_EQ(U(config + "/Reeltune"), data->DataFolder);
  EXPECT_FALSE(data->CommonFolder.empty());
  EXPECT_NE(u'/', data->GetTaskListFolder()[1]);  // not "/TaksList/"
  EXPECT_EQ(U(config + "/Reeltune/TaksList/"), data->GetTaskListFolder());
  EXPECT_TRUE(DirectoryExists(data->DataFolder));
  EXPECT_FALSE(FileExists("/ozr.ini"));
  // Shows that the default data folder is not just named but writable: the options file appears in
  // it only after this save.
  EXPECT_TRUE(data->SaveOptions());
  EXPECT_TRUE(FileExists(config + "/Reeltune/ozr.ini"));
}

TEST_F(ProgramDataTest, FolderTextsAreExpandedAndLoseOneTrailingDelimiter) {
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  // In the first case "%APPDATA%\Mine\" becomes the XDG configuration folder plus "/Mine": the
  // variable is expanded, backslashes turn into slashes and the last delimiter goes. The binary
  // case passes its length of 17 because the text holds a zero byte that would otherwise end it.
  // An empty expected folder marks the case where only DataFolderMissing is checked.
  const struct {
    std::string settings;
    std::string data;
  } cases[] = {
      {"[Params]\nConfig=%APPDATA%\\Mine\\\n", config + "/Mine"},
      {"[Params]\nConfig=" + Data + "/x/\n", Data + "/x"},
      {"[Params]\nConfig=\n", config + "/Reeltune"},
      {"[Params]\nConfig=\\\n", config + "/Reeltune"},  // the root alone is no data folder
      {std::string("\x01\x02\xff\xfe binary\x00[Params", 17), config + "/Reeltune"},
      {"[Params]\nConfig=" + std::string(1 << 20, 'y') + "\n", ""},  // checked below
  };
  for (const auto& c : cases) {
    WriteFile(Program + "/Settings.ini", c.settings);
    auto data = Make();
    if (!c.data.empty()) {
      EXPECT_EQ(U(c.data), data->DataFolder) << c.settings.substr(0, 40);
    } else {
      // A name no file system takes: the folder cannot be made, and that is
      // reported, never a crash.
      EXPECT_TRUE(data->DataFolderMissing);
    }
    // Done in every round as well as in TearDown, so that no case starts with process-wide state
    // from the one before.
    DoneProgramData();
  }
}

// A non-empty choice decides alone: if its file is missing the result is English, not the locale's
// language. The 1 MB case shows this, as LANG is German and "German.ini" exists, yet English is
// expected. Only an empty or absent choice lets the locale decide, and a locale without a language
// file also ends at English.
TEST_F(ProgramDataTest, TheLanguageComesFromTheOptionsOrTheLocale) {
  WriteSettings();
  WriteLanguage("English", "[Common]\nProgName=Reeltune\n");
  WriteLanguage("German", "[Common]\nProgName=Reeltune DE\n");
  const struct {
    const char* name;
    const char* lang;
    std::string options;  // "" for no ozr.ini
    const char16_t* language;
  } cases[] = {
      {"no options, plain locale", "C", "", u"English"},
      {"no options, German locale with its file", "de_DE.UTF-8", "", u"German"},
      {"no options, a locale without a file", "ko_KR.UTF-8", "", u"English"},
      {"the chosen language", "C", "[Options]\nCurrentLanguage=German\n", u"German"},
      {"an empty choice takes the locale", "de_DE.UTF-8", "[Options]\nCurrentLanguage=\n", u"German"},
      {"a chosen language without file", "C", "[Options]\nCurrentLanguage=Farsi\n", u"English"},
      {"binary options", "C", std::string("\x00\xff\xfe\x01[[[=\n", 10), u"English"},
      {"a 1 MB line", "de_DE.UTF-8", "[Options]\nCurrentLanguage=" + std::string(1 << 20, 'x') + "\n", u"English"},
  };
  for (const auto& c : cases) {
    setenv("LANG", c.lang, 1);
    ::unlink((Data + "/ozr.ini").c_str());
    // An empty text means no options file at all, which is why the previous round's file is
    // unlinked first. The binary case gives its length explicitly, since its first byte is zero
    // and it would otherwise count as empty here.
    if (!c.options.empty()) WriteOptions(c.options);
    auto data = Make();
    EXPECT_EQ(String(c.language), GetCurrentLanguage()) << c.name;
    ASSERT_NE(nullptr, GetLanguageDocument()) << c.name;
    DoneProgramData();
  }
}

// The files are written in a different order from the one expected, so the order cannot come from
// creation. "Polish.ini" is written too but must not be listed: having a file is not enough to
// appear.
TEST_F(ProgramDataTest, TheScanListsTheLanguageFilesInTheProgramsOrder) {
  for (const char* name : {"Spanish", "English", "Nederlands 2", "Polish", "Chinese Simplified"})
    WriteLanguage(name, "");
  auto data = Make();
  std::vector<String> names;
  for (int32_t i = 0; i < data->Languages->GetCount(); ++i) names.push_back(data->Languages->Get(i));
  EXPECT_EQ((std::vector<String>{u"English", u"Chinese Simplified", u"Nederlands 2", u"Spanish"}), names);
}

TEST_F(ProgramDataTest, AnOptionsFileThatCannotBeReadIsNeverReplaced) {
  WriteSettings();
  // A name that exists but reads nothing: a link to a file that is gone.
  ASSERT_EQ(0, ::symlink((Data + "/gone.ini").c_str(), (Data + "/ozr.ini").c_str()));
  auto data = Make();
  EXPECT_TRUE(data->OptionsUnreadable);
  // Changes a value so that the save has something new to write and its refusal is due to the
  // unreadable file.
  TIniFile::WriteString(data->Options.get(), u"Main", u"DarkMode", u"0");
  EXPECT_FALSE(data->SaveOptions());
  char target[256] = {};
  // readlink fails on a regular file, so a positive length proves the link itself was not
  // replaced. The next check covers the other way to lose data, writing through the link, which
  // would create its target.
  EXPECT_GT(::readlink((Data + "/ozr.ini").c_str(), target, sizeof target - 1), 0);
  EXPECT_FALSE(FileExists(Data + "/gone.ini"));
}

TEST_F(ProgramDataTest, SavedOptionsReadBackWithTheirByteOrderMark) {
  WriteSettings();
  // Written without a byte order mark, so the one found after saving was added by the save.
  WriteOptions("[Main]\nDarkMode=1\n");
  auto data = Make();
  TIniFile::WriteBool(data->Options.get(), u"Main", u"DarkMode", false);
  ASSERT_TRUE(data->SaveOptions());
  const std::string saved = ReadFile(Data + "/ozr.ini");
  EXPECT_EQ("\xEF\xBB\xBF", saved.substr(0, 3));
  EXPECT_NE(std::string::npos, saved.find("DarkMode=0"));
}

TEST_F(ProgramDataTest, ADataFolderThatCannotBeMadeIsReported) {
  // A regular file as the parent makes creating the folder fail for every user. Taking away write
  // permission would not stop a test run as root.
  WriteFile(Data + "/plain", "a file, not a folder");
  WriteFile(Program + "/Settings.ini", "[Params]\nConfig=" + Data + "/plain/sub\n");
  auto data = Make();
  EXPECT_TRUE(data->DataFolderMissing);
  EXPECT_FALSE(data->SaveOptions());
}

TEST_F(ProgramDataTest, VersionAndNameTexts) {
  auto data = Make();
  EXPECT_EQ(u"1.0", data->GetVersionText());
  EXPECT_EQ(u"Reeltune", data->GetProgName());
  EXPECT_FALSE(data->GetCreditsText().empty());
  // The credits text must not begin with a byte order mark, which would otherwise become its first
  // character.
  EXPECT_NE(0xFEFF, data->GetCreditsText()[0]);
}

TEST(FilterVideoFiles, KeepsVideoNamesInTheirOrderIgnoringCase) {
  auto list = MakeRef<TStringList>();
  // Only the ending of the last path part counts: "clip.mp4.txt" and "dir.avi/readme" are dropped,
  // while ".webm", which is nothing but an ending, is kept. The list is filtered in place, and the
  // result tells whether a name remains.
  for (const char16_t* name : {u"clip.MP4", u"clip.mp4.txt", u"noext", u"/a/b.mkv", u"x.Ts", u"dir.avi/readme", u".webm"})
    list->Add(name);
  EXPECT_TRUE(FilterVideoFiles(list.get()));
  std::vector<String> kept;
  for (int32_t i = 0; i < list->GetCount(); ++i) kept.push_back(list->Get(i));
  EXPECT_EQ((std::vector<String>{u"clip.MP4", u"/a/b.mkv", u"x.Ts", u".webm"}), kept);
  auto none = MakeRef<TStringList>();
  none->Add(u"notes.txt");
  EXPECT_FALSE(FilterVideoFiles(none.get()));
  EXPECT_EQ(0, none->GetCount());
}

// The look-up goes from the named section to "Common" and then to the caller's default. It does
// not search further: "OnlyHere" is stored under "Task", so asking for it under "Messages" gives
// the default "d".
TEST_F(ProgramDataTest, TheConvertersTranslatorFallsBackToCommonThenTheDefault) {
  WriteSettings();
  WriteLanguage("English",
                "[Messages]\nOutputFileExists=Exists!\nMarked=_Error_\n[Common]\nOK=Fine\nMarked=Common mark\n"
                "[Task]\nOnlyHere=Task text\n");
  SetProgramDataForTest(Make().get());
  InstallVCTranslator();
  const struct {
    const char16_t* section;
    const char16_t* key;
    const char16_t* def;
    const char16_t* text;
  } cases[] = {
      {u"Messages", u"OutputFileExists", u"d", u"Exists!"},
      {u"Messages", u"OK", u"d", u"Fine"},  // only in "Common"
      {u"", u"OK", u"d", u"Fine"},
      {u"Messages", u"Missing", u"default", u"default"},
      {u"Messages", u"Missing", u"", u""},
      {u"Messages", u"Marked", u"d", u"Common mark"},  // a stored "_Error_" is no text
      {u"Messages", u"OnlyHere", u"d", u"d"},
  };
  for (const auto& c : cases) EXPECT_EQ(String(c.text), TranslateText(c.section, c.key, c.def)) << S(c.key);

  // A language switch takes effect at the next look-up.
  WriteLanguage("German", "[Messages]\nOutputFileExists=Gibt es schon\n");
  // The same key was already looked up in English above, so the new text also proves that no
  // earlier answer is kept.
  GetProgramData()->LoadLanguage(u"German");
  EXPECT_EQ(u"Gibt es schon", TranslateText(u"Messages", u"OutputFileExists", u"d"));
}

TEST_F(ProgramDataTest, TheFirstProjectQuestionMakesTheStoreWhoseTranslatorUsesEnglish) {
  WriteSettings();
  WriteLanguage("English", "[Messages]\nOnlyEnglish=From English\n[Common]\nOK=Fine\n");
  WriteLanguage("German", "[Messages]\nBoth=Beide\n[Common]\nOK=Gut\n");
  WriteOptions("[Options]\nCurrentLanguage=German\n[Main]\nDarkMode=0\nsav_autorecovery=0\n");
  SetProgramDataForTest(Make().get());
  InstallVCTranslator();
  // Taken before the store exists, to show the contrast: "OK" is found through "Common" here, but
  // the same question gives the default "d" once the store's translator is in place.
  EXPECT_EQ(u"Gut", TranslateText(u"Messages", u"OK", u"d"));
  InstallProgramTypes();
  // The project code's question makes the store once.
  TKivProgram* first = GetKivProgram();
  ASSERT_NE(nullptr, dynamic_cast<TVCKivProgram*>(first));
  EXPECT_EQ(first, GetKivProgram());
  // The key reads as section, name and default. The stored 0 must win over the default 1, so false
  // can only come from the options file.
  EXPECT_FALSE(first->GetOptionBool(u":Main:sav_autorecovery:1"));
  EXPECT_EQ(u"German", GetCurrentLanguage());
  EXPECT_FALSE(GetFormsDarkMode());
  const struct {
    const char16_t* section;
    const char16_t* key;
    const char16_t* text;
  } cases[] = {
      {u"Messages", u"Both", u"Beide"},
      {u"Messages", u"OnlyEnglish", u"From English"},
      {u"Messages", u"OK", u"d"},  // "Common" is no fallback any more
      {u"", u"", u"German"},        // the language name
  };
  for (const auto& c : cases) EXPECT_EQ(String(c.text), TranslateText(c.section, c.key, u"d")) << S(c.key);
  // The flag is checked right after the call, so with the store already made the callback has to
  // run before GetVCKivProgram returns.
  bool called = false;
  GetVCKivProgram([&] { called = true; });
  EXPECT_TRUE(called);
}

// The scheme is decided in this order: "-dark", "-light", a stored DarkMode, then Appearance,
// where 1 means light, and dark if nothing is given. For the language a stored CurrentLanguage
// beats the locale, and without one the German locale picks German.
TEST_F(ProgramDataTest, TheStoresSchemeAndLanguageRules) {
  WriteSettings();
  WriteLanguage("English", "");
  WriteLanguage("German", "");
  WriteLanguage("French", "");
  const struct {
    const char* name;
    std::vector<const char*> args;
    std::string options;
    const char* lang;
    bool dark;
    const char16_t* language;
  } cases[] = {
      {"DarkMode 0 survives", {}, "[Main]\nDarkMode=0\n", "C", false, u"English"},
      {"DarkMode 1 over Appearance 1", {}, "[Main]\nDarkMode=1\n[Options]\nAppearance=1\n", "C", true, u"English"},
      {"Appearance 1 without DarkMode", {}, "[Options]\nAppearance=1\n", "C", false, u"English"},
      {"nothing stored", {}, "", "C", true, u"English"},
      {"-light wins over DarkMode 1", {"-light"}, "[Main]\nDarkMode=1\n", "C", false, u"English"},
      {"-dark wins over both", {"-dark", "-light"}, "[Main]\nDarkMode=0\n", "C", true, u"English"},
      {"a chosen language without Language_Detected", {}, "[Options]\nCurrentLanguage=French\n", "de_DE.UTF-8", true,
       u"French"},
      {"no choice, not detected", {}, "[Options]\nLanguage_Detected=0\n", "de_DE.UTF-8", true, u"German"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"app_tests"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The switches must be installed before the store is built, because its constructor applies
    // them. The vector lives for this round only; the next round or TearDown installs another
    // array.
    InitCommandLine(static_cast<int>(argv.size()), argv.data());
    setenv("LANG", c.lang, 1);
    ::unlink((Data + "/ozr.ini").c_str());
    if (!c.options.empty()) WriteOptions(c.options);
    {
      // Constructing the store is the whole action under test: it sets the forms' scheme and the
      // current language itself. The inner block destroys it before the scheme is reset.
      TVCKivProgram store(U(Program));
      EXPECT_EQ(c.dark, GetFormsDarkMode()) << c.name;
      EXPECT_EQ(String(c.language), GetCurrentLanguage()) << c.name;
    }
    // Back to dark, so that a light result in the next round must come from that round's own
    // store.
    SetFormsDarkMode(true);
  }
}

TEST_F(ProgramDataTest, TheStoresFoldersVersionsAndStylePacks) {
  WriteSettings();
  ASSERT_TRUE(ForceDirectories(U(Data + "/common/StylePacks")));
  // Mixes both line endings, a blank line and a last line without an ending; exactly three entries
  // must remain.
  WriteFile(Data + "/common/StylePacks/StylePacks.txt", "/packs/one\r\n/packs/two\n\n/packs/three");
  WriteOptions("[Main]\nStylesAndEffectsFolder=/styles/mine\n[ColorCache]\nCount=1\nColor0=255\n");
  TVCKivProgram store(U(Program));
  EXPECT_EQ(u"12.0", store.GetVersionTitle(false));
  EXPECT_EQ(u"12.05", store.GetVersionTitle(true));
  EXPECT_EQ(u"Reeltune 12.05", store.ProductFullTitle);
  // The store's path ends with a delimiter, whereas the encoder's GetButtonsFolder() returns the
  // same folder without one. Code that appends file names has to respect the difference.
  EXPECT_EQ(U(Program) + u"/All/Buttons/", store.ButtonsPath);
  EXPECT_EQ(U(Program) + u"/All/StylesAndTransitions/Transitions/", store.GetTransitionsFolder());
  EXPECT_EQ(u"/styles/mine/Slide Styles/", store.GetUserSlideStylesFolder());
  EXPECT_EQ(u"/styles/mine/Transitions/", store.GetUserTransitionsFolder());
  ASSERT_EQ(3, store.StylePacks->GetCount());
  EXPECT_EQ(u"/packs/three", store.StylePacks->Get(2));
  // The test made neither folder, so both come from constructing the store.
  EXPECT_TRUE(DirectoryExists(U(Data + "/ConvertedImages")));
  EXPECT_TRUE(DirectoryExists(U(Data + "/MusicTimes")));
  // The recent colours read the stored section.
  EXPECT_EQ(1, GetColorCache()->Count());
}

TEST_F(ProgramDataTest, TheEncodersProgramDataAnswersWithTheConvertersFolders) {
  WriteSettings();
  SetProgramDataForTest(Make().get());
  TEncoderProgData data;
  EXPECT_EQ(U(Program) + u"/All/Buttons", data.GetButtonsFolder());
  EXPECT_EQ(U(Program) + u"/", data.ProgramFolder());
  EXPECT_EQ(U(Data), data.GetDataFolder());
  EXPECT_EQ(U(Data + "/common"), data.GetCommonFolder());
  EXPECT_EQ(u"12.00", data.VersionText());
  // The dummy ignores the program data installed above: it has no data folder and finds the
  // buttons beside the running executable.
  TProgDummy dummy;
  EXPECT_EQ(u"", dummy.GetDataFolder());
  EXPECT_EQ(ExcludeTrailingPathDelimiter(ExeFolder()) + u"/All/Buttons", dummy.GetButtonsFolder());
}

}  // namespace
