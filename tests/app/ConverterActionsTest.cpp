// The converter's commands without a window: a recording stand-in of the
// window serves the state and execute handlers. Covers the actions and their
// names, "ShortCut.ini" (missing, misspelt section, parts that do not parse,
// the two actions sharing a name), the state of the file commands by
// selection, the language items, what every command calls, the menus'
// layout and marks, the captions and the built-in data.
#include "app/converter/VCConverterActions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controls/tqMenuServices.h"
#include "core/io/tqStream.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "documents/locale/tqLocal.h"
#include "platform/tqKeys.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace videoconverter;
using testsupport::WriteFile;

// Expectations are written as UTF-8 text while the program's String holds UTF-16, so these two
// convert at the border and the comparisons below are made on plain std::string.
String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string A(const String& s) { return UnicodeToUtf8(s); }

// Records what the handlers ask and call.
class TRecordingWindow : public TConverterCommands {
 public:
  // The defaults stand for one file that is both current and selected, the state in which the file
  // commands are enabled; a test changes just the part it is about.
  bool Ready = true;
  int32_t Selected = 1;
  bool CurrentSelected = true;
  int32_t Current = 0;
  // Kept apart from Current so that a test can give the two different values and see from the
  // recorded number which one a handler read. -1 stands for a context target that is no longer in
  // the list.
  int32_t ContextIndex = 0;
  std::vector<String> Languages;
  String Language;
  // One text per call, in call order, with the argument after a space. Comparing the whole vector
  // therefore also proves that nothing else was called.
  std::vector<std::string> Calls;

  // The queries return the fields and record nothing, so working out an action's state leaves no
  // trace in Calls.
  bool ListReady() const override { return Ready; }
  int32_t SelectedFileCount() const override { return Selected; }
  bool CurrentFileSelected() const override { return CurrentSelected; }
  int32_t CurrentFileIndex() const override { return Current; }
  int32_t ContextTargetIndex() const override { return ContextIndex; }
  std::vector<String> LanguageNames() const override { return Languages; }
  String CurrentLanguageName() const override { return Language; }

  void ShowFileInfo(int32_t Index) override { Calls.push_back("info " + std::to_string(Index)); }
  void AddFilesFromDialog() override { Calls.push_back("add"); }
  void CreateTasks() override { Calls.push_back("convert"); }
  void ExtractAudio(int32_t Index) override { Calls.push_back("audio " + std::to_string(Index)); }
  void OpenWebPage() override { Calls.push_back("web"); }
  void ShowAbout() override { Calls.push_back("about"); }
  void SetLanguage(int32_t Index) override { Calls.push_back("language " + std::to_string(Index)); }
  void SetAppearance(bool Dark) override { Calls.push_back(Dark ? "dark" : "light"); }
  void CloseWindow() override { Calls.push_back("close"); }
  void RemoveSelected() override { Calls.push_back("remove"); }
};

// Every test runs in a folder of its own, which holds no "ShortCut.ini"
// unless the test writes one, and with a translator that knows only the
// texts the test gives it.
class ConverterActions : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = testsupport::MakeTempDir("actions");
    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    Saved = here;
    // The folder must be current before Create runs, because a test's "ShortCut.ini" is written
    // there and nothing passes its path on.
    ASSERT_EQ(chdir(Folder.c_str()), 0);
    SavedTranslator = Translator();
    // The lambda looks into Texts on each call, under "Section/Key" such as "Menu/Menu_File_Add",
    // so a text added later counts from the next lookup. A key that is not there yields the
    // caller's default.
    Translator() = [this](String& Out, const String& Section, const String& Key, const String& Def) {
      auto it = Texts.find(A(Section) + "/" + A(Key));
      Out = it == Texts.end() ? Def : U(it->second);
    };
  }
  void TearDown() override {
    // The handlers refer to Window, a member of this fixture, so they are detached while the set
    // still exists. Set is null when a test made none or released it itself.
    if (Set) SetConverterHandlers(Set.get(), nullptr);
    Set.reset();
    // The replacement captured this fixture, so it must be gone before the fixture is destroyed.
    Translator() = SavedTranslator;
    ASSERT_EQ(chdir(Saved.c_str()), 0);
  }
  // The file is written before the set is made, since the tests expect the shortcuts to be there
  // as soon as this returns. An empty argument writes no file at all, which is the missing-file
  // case.
  void Create(const std::string& ShortcutFile = std::string()) {
    if (!ShortcutFile.empty()) WriteFile(Folder + "/ShortCut.ini", ShortcutFile);
    Set = TRefPtr<TActionsSet>::Adopt(CreateConverterActions());
    SetConverterHandlers(Set.get(), &Window);
    // Dark is handed over here, so a test that wants the dark appearance sets it before calling
    // Create.
    Menus = CreateConverterMenus(Set.get(), Dark);
  }
  TAction* Action(uint32_t Id) { return Set->FindAction(Id); }
  // Gives the shortcuts in their stored order and in the program's own spelling, which can differ
  // from the file's: "Ctrl+Shift+F5" comes back as "Shift+Ctrl+F5".
  std::vector<std::string> Shortcuts(uint32_t Id) {
    std::vector<std::string> out;
    for (const TShortcut& s : Action(Id)->Shortcuts) out.push_back(A(ShortcutToText(s)));
    return out;
  }
  // The entries of a built menu as "name", "-" for a separator, with "*"
  // for a check mark, "(o)"/"(*)" for radio marks and "!" for disabled.
  static std::vector<std::string> Entries(TMenuDesc* Menu) {
    std::vector<std::string> out;
    // A null menu reads as an empty list, so a test that must tell a missing submenu from an empty
    // one checks the pointer itself.
    if (!Menu) return out;
    for (const TMenuItemDesc& item : Menu->Items) {
      if (item.Caption == u"-") {
        out.push_back("-");
        continue;
      }
      std::string e = A(item.Caption);
      // Flags is compared as a whole and not bit by bit, so a value other than these three adds no
      // mark.
      if (item.Flags == csChecked) e += " *";
      if (item.Flags == csRadioChecked) e += " (*)";
      if (item.Flags == csRadioUnchecked) e += " (o)";
      if (item.Disabled) e += " !";
      out.push_back(e);
    }
    return out;
  }
  // Adopt takes over the reference BuildMenu returns. In Entries(Build(...).get()) the menu lives
  // until the full expression ends, by which time the texts have been copied.
  static TRefPtr<TMenuDesc> Build(TActionsList* List) { return TRefPtr<TMenuDesc>::Adopt(List->BuildMenu()); }

  std::string Folder, Saved;
  std::map<std::string, std::string> Texts;
  TTranslator SavedTranslator;
  TRecordingWindow Window;
  bool Dark = false;
  TRefPtr<TActionsSet> Set;
  TConverterMenus Menus;
};

TEST_F(ConverterActions, TheSetHoldsEveryCommandAndTheLaterOfTwoNamesakes) {
  Create();
  const struct {
    uint32_t id;
    const char* name;
  } table[] = {{4096, "Menu_File"},          {4098, "Menu_File_Add"},        {4097, "Menu_File_Info"},
               {4099, "Menu_File_Convert"},  {4100, "Menu_File_ExtractAudio"}, {8191, "Menu_File_Exit"},
               {6144, "Menu_Settings"},      {6656, "Menu_DarkMode"},        {6658, "Menu_DarkMode_False"},
               {6657, "Menu_DarkMode_True"}, {6400, "Menu_Language"},        {6528, "Menu_Language_Items"},
               {32, "Menu_Help"},            {4129, "Menu_Help_Website"},    {4131, "Menu_Help_About"},
               {1024, "Menu_VCMacMenu"},     {1025, "MacMenu_HideVC"},       {1026, "MacMenu_HideOthers"},
               {1027, "MacMenu_ShowAll"},    {8193, "Menu_File_Remove"},     {8196, "Menu_File_ExtractAudio"},
               {8194, "Menu_File_Info"}};
  for (const auto& row : table) {
    TAction* a = Action(row.id);
    ASSERT_NE(a, nullptr) << row.id;
    EXPECT_EQ(a->Name.ToUtf8(), row.name) << row.id;
  }
  // This is not the section the menu texts come from: the caption tests below supply theirs under
  // "Menu/".
  EXPECT_EQ(A(Set->CaptionSection), "Actions");
  // Two names occur twice in the table, 4097 and 8194 sharing one, 4100 and 8196 the other. The
  // name lookup answers with the later action; the earlier one is still reached by its id.
  EXPECT_EQ(Set->FindActionByName(u"Menu_File_Info")->CommandId, 8194u);
  EXPECT_EQ(Set->FindActionByName(u"Menu_File_ExtractAudio")->CommandId, 8196u);
}

TEST_F(ConverterActions, WithoutTheShortcutFileNoCommandHasAShortcut) {
  Create();
  // Walks the set's own chain instead of a list of ids, so actions that no table here names are
  // checked too.
  for (TAction* a = Set->Head; a; a = a->Next) EXPECT_TRUE(a->Shortcuts.empty()) << a->Name.ToUtf8();
  EXPECT_FALSE(Set->HandleKey('O', ssCtrl));
  EXPECT_TRUE(Window.Calls.empty());
}

// The file is the user's: what does not parse is skipped part by part, the
// rest still counts, and the set is always made.
TEST_F(ConverterActions, TheShortcutFileKeepsWhatParsesAndSkipsTheRest) {
  // The section name has to stay "SortCuts", as the next test shows. Of the four parts given to
  // Menu_File_Convert, "Foo+X", the empty one and "NoSuchKey" drop out and one shortcut remains;
  // Menu_Nothing matches no action.
  Create(
      "[SortCuts]\n"
      "Menu_File_Add=Ctrl+O\n"
      "Menu_File_Convert=Foo+X,Ctrl+Shift+F5,,NoSuchKey\n"
      "Menu_Help_About=F1,Alt+X\n"
      "Menu_Nothing=Ctrl+N\n"
      "Menu_File_Exit=\xFF\xFE\x01garbage\n");
  EXPECT_EQ(Shortcuts(4098), (std::vector<std::string>{"Ctrl+O"}));
  EXPECT_EQ(Shortcuts(4099), (std::vector<std::string>{"Shift+Ctrl+F5"}));
  EXPECT_EQ(Shortcuts(4131), (std::vector<std::string>{"F1", "Alt+X"}));
  EXPECT_TRUE(Shortcuts(8191).empty());
  EXPECT_TRUE(Shortcuts(4129).empty()) << "a key the file does not name has none";
  // A letter's key code is its capital letter, so 'O' with ssCtrl is Ctrl+O. True means that an
  // action took the key and ran.
  EXPECT_TRUE(Set->HandleKey('O', ssCtrl));
  EXPECT_TRUE(Set->HandleKey(0x70 /* F1 */, 0));
  EXPECT_EQ(Window.Calls, (std::vector<std::string>{"add", "about"}));
}

TEST_F(ConverterActions, ASectionSpelledOtherwiseGivesNoShortcuts) {
  Create("[ShortCuts]\nMenu_File_Add=Ctrl+O\n");
  EXPECT_TRUE(Shortcuts(4098).empty());
}

// Both actions of a name take its shortcut; the context menu's one, added
// later, is found first and acts on the context target.
TEST_F(ConverterActions, AShortcutOfExtractAudioActsOnTheContextTarget) {
  Create("[SortCuts]\nMenu_File_ExtractAudio=Ctrl+E\nMenu_File_Info=Ctrl+I\n");
  EXPECT_EQ(Shortcuts(4100), (std::vector<std::string>{"Ctrl+E"}));
  EXPECT_EQ(Shortcuts(8196), (std::vector<std::string>{"Ctrl+E"}));
  Window.Current = 0;
  Window.ContextIndex = 2;
  EXPECT_TRUE(Set->HandleKey('E', ssCtrl));
  EXPECT_TRUE(Set->HandleKey('I', ssCtrl));
  EXPECT_EQ(Window.Calls, (std::vector<std::string>{"audio 2", "info 2"}));
  // Two selected: both namesakes are disabled, the key does nothing.
  Window.Calls.clear();
  // CurrentSelected is still true, so the count alone disables the actions. The set was made
  // before this change, which shows that the state is asked for again when the key arrives.
  Window.Selected = 2;
  EXPECT_FALSE(Set->HandleKey('E', ssCtrl));
  EXPECT_TRUE(Window.Calls.empty());
}

TEST_F(ConverterActions, TheFileCommandsNeedTheCurrentFileAloneSelected) {
  Create();
  // Both conditions are needed: {2, true} fails on the count, and {1, false} is a single selected
  // file that is not the current one.
  const struct {
    int32_t selected;
    bool currentSelected;
    bool enabled;
  } table[] = {{1, true, true}, {2, true, false}, {0, false, false}, {1, false, false}};
  for (const auto& row : table) {
    Window.Selected = row.selected;
    Window.CurrentSelected = row.currentSelected;
    for (uint32_t id : {4097u, 4100u, 8194u, 8196u})
      EXPECT_EQ(Action(id)->Update(), row.enabled) << id << " with " << row.selected << " selected";
    EXPECT_TRUE(Action(4098)->Update()) << "adding files never depends on the selection";
  }
  Window.Selected = 2;
  EXPECT_EQ(Entries(Build(Menus.File).get()),
            (std::vector<std::string>{"Menu_File_Add", "Menu_File_Info !", "Menu_File_ExtractAudio !",
                                      "Menu_File_Convert", "-", "Menu_File_Exit"}));
}

TEST_F(ConverterActions, BeforeTheListExistsNoStateIsDecided) {
  Create();
  Window.Ready = false;
  // Two selected files would disable the action if the list were ready, so the true below shows
  // that the selection was not consulted.
  Window.Selected = 2;
  EXPECT_TRUE(Action(4097)->Update());
  Window.Languages = {u"English"};
  Action(6528)->Update();
  // One language is on offer, yet the count stays 0 because the handler leaves it alone until the
  // list is ready.
  EXPECT_EQ(Action(6528)->RepeatCount, 0);
}

TEST_F(ConverterActions, TheLanguageItemsShowTheNamesAndCheckTheCurrentIgnoringCase) {
  Window.Languages = {u"English", u"Deutsch", u"Fran\u00E7ais"};
  Window.Language = u"english";
  Create();
  // The first build of the menu already shows every language.
  TRefPtr<TMenuDesc> settings = Build(Menus.Settings);
  ASSERT_TRUE(settings);
  ASSERT_EQ(settings->ItemCount(), 2);
  // One action, 6528, repeats once per language to give these entries. The literal is split after
  // \xA7 because a hex escape takes in every hex digit that follows, and the "a" of "ais" is one.
  EXPECT_EQ(Entries(settings->Items[0].SubMenu),
            (std::vector<std::string>{"English (*)", "Deutsch (o)", "Fran\xC3\xA7" "ais (o)"}));
  // Choosing the third runs the language change with its position.
  TMenuDesc* languages = settings->Items[0].SubMenu;
  languages->Select(2);
  EXPECT_EQ(Window.Calls, (std::vector<std::string>{"language 2"}));
}

TEST_F(ConverterActions, WithoutLanguagesTheSubmenuShowsNoItem) {
  Create();
  TRefPtr<TMenuDesc> settings = Build(Menus.Settings);
  ASSERT_TRUE(settings);
  ASSERT_EQ(settings->ItemCount(), 2);
  // The language entry itself stays, hence the count of 2; it just has no submenu to open.
  EXPECT_EQ(settings->Items[0].SubMenu, nullptr);
}

TEST_F(ConverterActions, EveryCommandCallsItsWindowCommand) {
  Create();
  Window.Current = 1;
  Window.ContextIndex = 3;
  // Languages is empty here, so the expected "language 4" also shows that the position is passed
  // on without being checked against the names.
  Action(6528)->SelectedSubIndex = 4;
  const struct {
    uint32_t id;
    const char* call;  // "" for none
  } table[] = {{4097, "info 1"},  {4098, "add"},    {4099, "convert"},  {4100, "audio 1"},     {4129, "web"},
               {4131, "about"},   {6528, "language 4"}, {6657, "dark"}, {6658, "light"},      {8191, "close"},
               {8193, "remove"},  {8194, "info 3"}, {8196, "audio 3"},  {4096, ""},            {6144, ""},
               {6400, ""},        {6656, ""},       {32, ""},           {1024, ""},            {1027, ""}};
  for (const auto& row : table) {
    Window.Calls.clear();
    // Execute answers true for the rows without a call as well, so its result does not tell
    // whether the window was asked to do anything.
    EXPECT_TRUE(Action(row.id)->Execute()) << row.id;
    // An empty text must become an empty list, not a list holding one empty string, or the rows
    // without a call would fail.
    const std::vector<std::string> expected =
        *row.call ? std::vector<std::string>{row.call} : std::vector<std::string>{};
    EXPECT_EQ(Window.Calls, expected) << row.id;
  }
  // A context target that left the list is no file to act on.
  Window.ContextIndex = -1;
  Window.Calls.clear();
  Action(8194)->Execute();
  Action(8196)->Execute();
  EXPECT_TRUE(Window.Calls.empty());
}

TEST_F(ConverterActions, TheMenusHoldTheirCommandsInOrder) {
  Create();
  Texts["Menu/Menu_Help_About"] = "About &Reeltune";
  // The text was added after Create, so the captions have to be set again before the menu shows
  // it. The "&" stays part of the caption.
  SetConverterCaptions(Set.get());
  EXPECT_EQ(Entries(Build(Menus.Help).get()),
            (std::vector<std::string>{"Menu_Help_Website", "-", "About &Reeltune"}));
  TRefPtr<TMenuDesc> context = Build(Menus.Context);
  EXPECT_EQ(Entries(context.get()), (std::vector<std::string>{"Menu_File_Remove", "-", "Menu_File_ExtractAudio", "-",
                                                                "Menu_File_Info"}));
  // The context menu's entries are its own commands, not the File menu's.
  EXPECT_EQ(ActionByRegistryId(context->Items[2].Id)->CommandId, 8196u);
  EXPECT_EQ(ActionByRegistryId(context->Items[4].Id)->CommandId, 8194u);
  context->Select(0);
  EXPECT_EQ(Window.Calls, (std::vector<std::string>{"remove"}));
}

TEST_F(ConverterActions, TheAppearanceMarksFollowTheProgramsAppearance) {
  for (bool dark : {false, true}) {
    // Set before Create, which hands the value to the menus; each round makes a new set and new
    // menus.
    Dark = dark;
    Create();
    TRefPtr<TMenuDesc> settings = Build(Menus.Settings);
    ASSERT_TRUE(settings && settings->ItemCount() == 2);
    const std::vector<std::string> expected =
        dark ? std::vector<std::string>{"Menu_DarkMode_True *", "Menu_DarkMode_False"}
             : std::vector<std::string>{"Menu_DarkMode_True", "Menu_DarkMode_False *"};
    EXPECT_EQ(Entries(settings->Items[1].SubMenu), expected) << dark;
    // The same order as in TearDown, detach and then release, done here because the next round's
    // Create replaces the set.
    SetConverterHandlers(Set.get(), nullptr);
    Set.reset();
  }
}

TEST_F(ConverterActions, ACaptionKeyMissingFromTheLanguageShowsTheKey) {
  // Supplied before Create, so the new set already carries it; the text added further down needs
  // SetConverterCaptions.
  Texts["Menu/Menu_File_Add"] = "Add files...";
  Create();
  EXPECT_EQ(A(Action(4098)->GetCaption(true)), "Add files...");
  EXPECT_EQ(A(Action(4099)->GetCaption(true)), "Menu_File_Convert");
  EXPECT_EQ(A(TranslateMenuText(u"Menu_Nowhere")), "Menu_Nowhere");
  // A language change renews them.
  Texts["Menu/Menu_File_Convert"] = "Convert";
  SetConverterCaptions(Set.get());
  EXPECT_EQ(A(Action(4099)->GetCaption(true)), "Convert");
}

TEST(ConverterBuiltIns, TheProjectsReadAsSettingsAndTheBitmapIsA16By16BMP) {
  for (const std::string* text : {&BuiltInEmptyProject(), &BuiltInVideoProject()}) {
    // rfind from position 0 can match only at the start, so this tests for the UTF-8 byte order
    // mark as a prefix. The loader below gets the text with the mark still on it.
    ASSERT_EQ(text->rfind("\xEF\xBB\xBF", 0), 0u);
    auto doc = MakeRef<TIniFile>();
    auto stream = MakeRef<TStringStream>(*text);
    ASSERT_TRUE(doc->LoadFromStream(stream.get()));
    // The default of 0 differs from the expected value, so a missing key fails here instead of
    // passing unnoticed.
    EXPECT_EQ(TIniFile::ReadInteger(doc.get(), u"Main", u"opt_scr_width", 0), 1920);
    EXPECT_EQ(TIniFile::ReadInteger(doc.get(), u"Main", u"opt_scr_height", 0), 1080);
    EXPECT_EQ(TIniFile::ReadInteger(doc.get(), u"Times", u"opt_slidescount", 0), 1);
    EXPECT_NE(TIniFile::FindSection(doc.get(), u"Slide1"), nullptr);
  }
  EXPECT_NE(BuiltInVideoProject().find("object MainVideo:Video"), std::string::npos);
  EXPECT_EQ(BuiltInEmptyProject().find("MainVideo"), std::string::npos);

  const std::string& bmp = BuiltInOptionBitmap();
  // 54 bytes of headers plus 16 * 16 pixels of 4 bytes make 1078. This is an ASSERT because the
  // reads below index into the string without a bounds check.
  ASSERT_EQ(bmp.size(), 1078u);
  // Reads a little-endian number from its highest byte down: 36 04 00 00 gives 0x0436, which is
  // 1078. The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended into the bits
  // above it.
  const auto le = [&](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bmp[at + static_cast<size_t>(i)]);
    return v;
  };
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  // The file size, the pixel data's offset, the width, the height and the bits per pixel, in that
  // order; the size field has to agree with the string's real length.
  EXPECT_EQ(le(2, 4), 1078u);
  EXPECT_EQ(le(10, 4), 54u);
  EXPECT_EQ(le(18, 4), 16u);
  EXPECT_EQ(le(22, 4), 16u);
  EXPECT_EQ(le(28, 2), 32u);
}

}  // namespace
