// The converter window's presets on the headless window system: each file
// keeps its own copy of the preset, the options of a selection show
// "NoDefine" where the files differ and an edit changes only what was
// edited, new files start from the package, a package of the same name
// keeps the copies, the global resolution reaches every copy, and the
// preview waits for the options to settle (an injected clock) and drops a
// result for a file that is no longer current. The merge of two files'
// values is checked on its own with a table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/VCProgramData.h"
#include "app/VCTranslator.h"
#include "app/VCViewerPanel.h"
#include "app/converter/KIVVideoConverterFrame.h"
#include "app/converter/VCTrimControl.h"
#include "app/converter/tqVCPropHelper.h"
#include "controls/tqDrawFormServices.h"
#include "core/system/zqCommandLine.h"
#include "core/text/tqUnicode.h"
#include "documents/locale/tqLocal.h"
#include "surfaces/hostDrawForm.h"
#include "tests/export/PresetFixtures.h"
#include "media/MediaUnits.h"
#include "tests/app/ConverterTestRole.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/ColorDialogFixture.h"
#include "widgets/tqFrameList.h"
#include "widgets/tqKivTimeEdit.h"

namespace {

using namespace videoconverter;
using testsupport::WriteFile;

String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string A(const String& s) { return UnicodeToUtf8(s); }

// The fixture preset under another name attribute.
std::string RenamedXml(const std::string& name) {
  std::string xml = presetfixtures::PresetXml;
  const std::string from = "name=\"Test &amp; preset\"";
  xml.replace(xml.find(from), from.size(), "name=\"" + name + "\"");
  return xml;
}

// Answers the audio export's questions as scripted and records them.
class TScriptedAudioUI : public TAudioExportUI {
 public:
  bool Confirm = true;
  std::vector<std::string> Asked;
  std::string Proposed;
  std::vector<int32_t> Progress;
  int32_t Removed = 0;
  int32_t MessageBox(TMessageIcon, const String& Text, const String&, const std::vector<String>&) override {
    Asked.push_back("message: " + A(Text));
    return 0;
  }
  bool AskAudioOptions(bool& Wav, String&, const String&, const String&) override {
    Asked.push_back("options");
    Wav = false;
    return Confirm;
  }
  bool AskSaveFile(const String&, const String&, String& FileName) override {
    Asked.push_back("save");
    Proposed = A(FileName);
    FileName = U(Target);
    return true;
  }
  void ShowProgressPanel(const String&, int32_t Percent) override { Progress.push_back(Percent); }
  void RemoveProgressPanel() override { ++Removed; }
  std::string Target;
};

// Keeps every posted project until the test ends.
class TKeepingBox : public TPostBox {
 public:
  std::mutex M;
  std::vector<TRefPtr<TRefObject>> Posts;

 protected:
  bool DoPost(uint32_t, TRefObject* object) override {
    std::lock_guard<std::mutex> g(M);
    Posts.push_back(TRefPtr<TRefObject>::Adopt(object));
    return true;
  }
  bool DoSend(uint32_t message, TRefObject* object) override { return DoPost(message, object); }
};

class ConverterPresets : public ::testing::Test {
 protected:
  void SetUp() override {
    Program = testsupport::MakeTempDir("prog");
    Data = testsupport::MakeTempDir("data");
    WriteFile(Program + "/Settings.ini", "[Params]\nConfig=" + Data + "\nConfigCommon=" + Data + "/common\n");
    WriteFile(Program + "/English.ini", "[Common]\nProgName=Reeltune\nPresetSettings=Preset settings\n");
    WriteFile(Program + "/German.ini", "[Common]\nPresetSettings=Voreinstellung\n[Property]\nSize=Gr\xC3\xB6\xC3\x9F" "e\n");
    // "Main" is the preset chosen at start; "Same" carries its name
    // attribute, "Other" another one.
    std::filesystem::create_directories(Program + "/PresetList");
    presetfixtures::WritePackage(Program + "/PresetList/Main.kivvc");
    presetfixtures::WritePackage(Program + "/PresetList/Same.kivvc", {}, presetfixtures::PresetXml);
    presetfixtures::WritePackage(Program + "/PresetList/Other.kivvc", {}, RenamedXml("Other preset"));
    Role = std::make_unique<converterfix::TConverterTestRole>(Program);
    Box = MakeRef<TKeepingBox>();
    CreateAppPostBoxHook = [this](const TPostHandler&) -> TPostBox* {
      TRefObject::AddRef(Box.get());
      return Box.get();
    };
    Services = TRefPtr<TFormServices>::Adopt(GetFormServices(0, false));
    ASSERT_TRUE(Services && Services->Control);
    Services->SetBoundsRect(TRect{0, 0, 1400, 960});
    Frame = new TMainFrame(Services->Control, String(), [](const String&, TVideoParams& P) {
      P.Width = 320;
      P.Height = 240;
      P.FrameCount = 300;
      P.FrameRate = 25;
      return true;
    });
    Frame->Clock = [this] { return Now; };
    Services->Show();
  }
  void TearDown() override {
    if (Frame) TRefObject::Free(std::exchange(Frame, nullptr));
    Services.reset();
    testsupport::FreshApplication();
    CreateAppPostBoxHook = nullptr;
    Box.reset();
    Role.reset();
  }
  void Select(std::initializer_list<int32_t> Indexes) {
    Frame->FileList->ListView->ClearSelection();
    for (int32_t i : Indexes) Frame->FileList->ListView->SetItemSelected(i, true);
    Frame->UpdateOptions();
  }
  // The file the user clicked: the current one, selected alone.
  void MakeCurrent(int32_t Index) {
    TFrameFileListView* view = Frame->FileList->ListView;
    view->ClearSelection();
    view->SetItemIndex(Index);
    view->SetItemSelected(Index, true);
  }
  TVCPropItem* Prop(TKIVVideoPreset* Preset, const char16_t* Path) {
    return Preset ? Preset->FindPropByPath(Path) : nullptr;
  }
  std::string Value(TKIVVideoPreset* Preset, const char16_t* Path) {
    TVCPropItem* p = Prop(Preset, Path);
    return p ? A(p->GetValue()) : "<none>";
  }
  std::string FileValue(int32_t Index, const char16_t* Path) { return Value(Frame->PresetOf(Index), Path); }
  // The choice button of the options line of that name; nil when none.
  TComboProp* ComboOf(const char16_t* LineName) {
    for (TOptionsLine* l : Frame->Options->Lines)
      if (TFrameControl::GetName(l) == LineName)
        for (TOptionsProp* p : l->Props)
          if (auto* combo = dynamic_cast<TComboProp*>(p)) return combo;
    return nullptr;
  }
  // An edit in the options: the shown preset changes and is written back.
  void Edit(const char16_t* Path, const String& Text) {
    Prop(Frame->Preset.get(), Path)->SetValue(Text);
    Frame->RequestPreview(nullptr, true);
  }

  std::string Program, Data;
  std::unique_ptr<converterfix::TConverterTestRole> Role;
  TRefPtr<TFormServices> Services;
  TRefPtr<TKeepingBox> Box;
  TMainFrame* Frame = nullptr;
  int64_t Now = 1000;
};

TEST_F(ConverterPresets, MainIsLoadedAtStartAndEveryFileGetsItsOwnCopy) {
  ASSERT_TRUE(Frame->Preset) << "the Main package loads when the window opens";
  EXPECT_EQ(A(Frame->SelectedPresetText()), "Main");
  Frame->AddFiles({u"/v/a.mp4", u"/v/b.mp4"});
  ASSERT_TRUE(Frame->PresetOf(0) && Frame->PresetOf(1));
  EXPECT_NE(Frame->PresetOf(0), Frame->PresetOf(1));
  EXPECT_NE(Frame->PresetOf(0), Frame->Package.get());
  EXPECT_GT(Frame->Options->Count(), 0) << "the property editor shows the preset's options";
  EXPECT_TRUE(Frame->Options->GetEnabled());
}

// The options list starts with the preset's group header and the hidden
// chooser row; the preset's own options follow from the third row on.
TEST_F(ConverterPresets, TheOptionsStartWithTheHeaderAndTheHiddenPresetChooser) {
  Frame->AddFiles({u"/v/a.mp4"});
  TFrameOptionsList* list = Frame->Options;
  ASSERT_GT(list->Count(), 2);
  TOptionsLine* header = list->Lines[0];
  EXPECT_EQ(header->Format, TMainFrame::kPresetHeaderFormat);
  ASSERT_EQ(header->Count(), 1);
  EXPECT_TRUE(header->Props[0]->Extra) << "a group header has its separator line";
  EXPECT_EQ(A(header->Props[0]->GetCaption()), "Preset settings");
  EXPECT_TRUE(header->GetVisible());

  TOptionsLine* row = list->Lines[1];
  EXPECT_EQ(row->Format, TMainFrame::kPresetRowFormat);
  EXPECT_FALSE(row->GetVisible());
  ASSERT_EQ(row->Count(), 2);
  EXPECT_EQ(A(row->Props[0]->GetCaption()), "?PresetName?");
  auto* chooser = dynamic_cast<TComboProp*>(row->Props[1]);
  ASSERT_TRUE(chooser);
  EXPECT_EQ(list->FindControl(u"PresetComboList"), chooser->Button);
  EXPECT_EQ(chooser->Combo->Items, (std::vector<String>{u"Main", u"Other", u"Same"}));
  EXPECT_EQ(A(chooser->ShownText()), "Main");

  ASSERT_TRUE(Frame->PropHelper);
  EXPECT_EQ(Frame->PropHelper->FirstLine, 2);
  ASSERT_FALSE(list->Lines[2]->Props.empty());
  EXPECT_EQ(A(list->Lines[2]->Props[0]->GetCaption()), "Size") << "the group of the preset's first option";
  // A file selected again rebuilds the options below the fixed rows only.
  Select({0});
  EXPECT_EQ(list->Lines[0], header);
  EXPECT_EQ(list->Lines[1], row);
  EXPECT_EQ(A(list->Lines[2]->Props[0]->GetCaption()), "Size");
}

// A pick in the chooser loads that package (its text found ignoring case):
// one of the same name attribute keeps the files' copies, another replaces
// them with its defaults. A text that is no entry, or a pick while the
// window updates, loads nothing.
TEST_F(ConverterPresets, ChoosingAPresetLoadsItsPackageAndKeepsOrReplacesTheCopies) {
  Frame->AddFiles({u"/v/a.mp4"});
  TComboProp* chooser = Frame->PresetCombo;
  ASSERT_TRUE(chooser);
  const struct {
    const char16_t* pick;
    int32_t updating;  // the window's update counter meanwhile
    bool loads;
    const char* name;   // of the current preset after it
    const char* title;  // the file's own value after it
  } cases[] = {
      {u"Same", 0, true, "Test & preset", "Changed"},
      {u"other", 0, true, "Other preset", "Hello"},
      {u"Nothing of that name", 0, false, "Other preset", "Changed"},
      {u"Main", 1, false, "Other preset", "Changed"},
      {u"MAIN", 0, true, "Test & preset", "Hello"},
  };
  for (const auto& c : cases) {
    Edit(u"Title", u"Changed");
    Frame->FreshStart = false;
    Frame->UpdateCount = c.updating;
    chooser->ShowText(c.pick);  // as the drop-down writes a pick
    Frame->UpdateCount = 0;
    EXPECT_EQ(A(chooser->ShownText()), A(c.pick)) << "the pick shows";
    EXPECT_EQ(Frame->FreshStart, c.loads) << A(c.pick);
    ASSERT_TRUE(Frame->Preset) << A(c.pick);
    EXPECT_EQ(A(Frame->Preset->GetName()), c.name) << A(c.pick);
    EXPECT_EQ(FileValue(0, u"Title"), c.title) << A(c.pick);
  }
}

TEST_F(ConverterPresets, SelectingAPresetOnlyShowsItsEntry) {
  const struct {
    const char16_t* text;
    bool found;
    const char* shown;
  } cases[] = {{u"other", true, "Other"}, {u"Unknown", false, "Other"}, {u"", false, "Other"}, {u"SAME", true, "Same"}};
  for (const auto& c : cases) {
    Frame->FreshStart = false;
    EXPECT_EQ(Frame->SelectPreset(c.text), c.found) << A(c.text);
    EXPECT_EQ(A(Frame->SelectedPresetText()), c.shown) << A(c.text);
    EXPECT_FALSE(Frame->FreshStart) << "nothing is loaded";
    EXPECT_EQ(A(Frame->Preset->GetName()), "Test & preset");
  }
}

// The window keeps the name of its preset; at the next start the chooser
// still shows the package it loaded, whatever name was stored.
TEST_F(ConverterPresets, ThePresetNameIsKeptAndTheChooserShowsThePackageLoaded) {
  TRefObject::Free(std::exchange(Frame, nullptr));
  EXPECT_NE(testsupport::ReadFile(Data + "/MainSettings.ini").find("PresetName=Test & preset"), std::string::npos);
  WriteFile(Data + "/MainSettings.ini", "[Main]\nPresetName=Other\n");
  Frame = new TMainFrame(Services->Control, String(), [](const String&, TVideoParams&) { return false; });
  EXPECT_EQ(A(Frame->SelectedPresetText()), "Main");
  ASSERT_TRUE(Frame->Preset);
  EXPECT_EQ(A(Frame->Preset->GetName()), "Test & preset");
}

// Without a "Main" package the first of the folder is chosen and loaded;
// without any the chooser is empty and no preset is current.
TEST_F(ConverterPresets, WithoutMainTheFirstPackageIsChosen) {
  const struct {
    std::vector<std::string> remove;
    const char* shown;
    const char* name;  // "-" no preset
  } cases[] = {{{"Main"}, "Other", "Other preset"}, {{"Main", "Other", "Same"}, "", "-"}};
  for (const auto& c : cases) {
    TRefObject::Free(std::exchange(Frame, nullptr));
    for (const std::string& n : c.remove) std::filesystem::remove(Program + "/PresetList/" + n + ".kivvc");
    Frame = new TMainFrame(Services->Control, String(), [](const String&, TVideoParams&) { return false; });
    EXPECT_EQ(A(Frame->SelectedPresetText()), c.shown);
    EXPECT_EQ(Frame->Preset ? A(Frame->Preset->GetName()) : "-", c.name);
    EXPECT_GE(Frame->Options->Count(), 2) << "the fixed rows are there either way";
  }
}

// A language change translates the header and the preset's options at once.
TEST_F(ConverterPresets, AnotherLanguageTranslatesTheFixedRowsAndTheOptions) {
  Frame->AddFiles({u"/v/a.mp4"});
  TVCProgramData* data = GetProgramData();
  const int32_t german = data->Languages->IndexOf(u"German");
  ASSERT_GE(german, 0);
  Frame->SetLanguage(german);
  EXPECT_EQ(A(Frame->PresetHeader->GetCaption()), "Voreinstellung");
  TOptionsLine* size = Frame->Options->Lines[2];
  ASSERT_TRUE(size && !size->Props.empty());
  EXPECT_EQ(A(size->Props[0]->GetCaption()), "Gr\xC3\xB6\xC3\x9F" "e") << "the Size group of the preset";
}

// The package names its "Resolution" choices by guid alone, as the shipped
// one does: the "Size" line shows the chosen "Auto", and every choice has
// its name in the drop-down list.
TEST_F(ConverterPresets, TheSizeLineShowsAutoAtStartWhenItsChoicesHaveNoCaptions) {
  Frame->AddFiles({u"/v/a.mp4"});
  TComboProp* size = ComboOf(u"Resolution");
  ASSERT_TRUE(size && size->Button && size->Combo);
  EXPECT_EQ(A(size->Button->GetCaptionControl()->Text), "Auto");
  EXPECT_EQ(A(size->GetValue()), "0");
  EXPECT_EQ(size->Combo->Items, (std::vector<String>{u"Auto", u"1280x720", u"Bad"}));
  TComboProp* rotate = ComboOf(u"Rotate");
  ASSERT_TRUE(rotate && rotate->Button);
  EXPECT_EQ(A(rotate->Button->GetCaptionControl()->Text), "r0") << "the default choice, by its guid";
}

TEST_F(ConverterPresets, ADifferingResolutionShowsNoDefineAndAnotherEditKeepsEachFilesOwn) {
  Frame->AddFiles({u"/v/a.mp4", u"/v/b.mp4"});
  Prop(Frame->PresetOf(1), u"Resolution")->SetValue(u"1280x720");
  Select({0, 1});
  EXPECT_EQ(Value(Frame->Preset.get(), u"Resolution"), "NoDefine");
  EXPECT_EQ(Value(Frame->Preset.get(), u"Title"), "Hello") << "an equal value shows as it is";

  Edit(u"Title", u"Changed");
  EXPECT_EQ(FileValue(0, u"Title"), "Changed");
  EXPECT_EQ(FileValue(1, u"Title"), "Changed");
  EXPECT_EQ(FileValue(0, u"Resolution"), "Auto");
  EXPECT_EQ(FileValue(1, u"Resolution"), "1280x720");

  // One file alone shows its own value again.
  Select({1});
  EXPECT_EQ(Value(Frame->Preset.get(), u"Resolution"), "1280x720");
}

TEST_F(ConverterPresets, AFileAddedLaterStartsWithThePackageDefaults) {
  Frame->AddFiles({u"/v/a.mp4"});
  Edit(u"Title", u"Changed");
  Frame->AddFiles({u"/v/b.mp4"});
  EXPECT_EQ(FileValue(0, u"Title"), "Changed");
  EXPECT_EQ(FileValue(1, u"Title"), "Hello") << "not the options shown for the first file";
}

// Files share one copy until a value of theirs changes: an edit, the
// global resolution or a change through the file's own copy reaches
// exactly the files it is meant for, and the others keep sharing what they
// had. Read without asking for an own copy, which would end the sharing.
TEST_F(ConverterPresets, FilesShareACopyUntilTheirValuesChangeAndAChangeLeaksToNoOtherFile) {
  Frame->AddFiles({u"/v/a.mp4", u"/v/b.mp4", u"/v/c.mp4", u"/v/d.mp4"});
  const auto shared = [&](int32_t Index) { return Frame->SharedPresetOf(Index); };
  const auto value = [&](int32_t Index, const char16_t* Path) { return Value(shared(Index), Path); };
  ASSERT_TRUE(shared(0));
  EXPECT_NE(shared(0), Frame->Package.get()) << "the package itself is never a file's copy";
  for (int32_t i = 1; i < 4; ++i) EXPECT_EQ(shared(i), shared(0)) << i;

  // One file edited alone; then two edited together, which change once
  // and go on sharing. The options show the selection's values first, as
  // after a click.
  MakeCurrent(1);
  Frame->UpdateOptions();
  Edit(u"Title", u"Second");
  MakeCurrent(2);
  Frame->FileList->ListView->SetItemSelected(3, true);
  Frame->UpdateOptions();
  Edit(u"Rotate", u"r90");
  EXPECT_EQ(shared(3), shared(2));
  // Every file gets the global resolution, each keeping its own edits.
  TTopToolPanel* top = Frame->TopPanel;
  top->ShowAspect(top->AspectTexts[6]);
  Frame->ApplyResolution();
  // A change through one file's own copy.
  Prop(Frame->PresetOf(3), u"Title")->SetValue(u"Fourth");

  const struct {
    const char* title;
    const char* rotate;
  } expected[] = {{"Hello", "r0"}, {"Second", "r0"}, {"Hello", "r90"}, {"Fourth", "r90"}};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(value(i, u"Title"), expected[i].title) << i;
    EXPECT_EQ(value(i, u"Rotate"), expected[i].rotate) << i;
    EXPECT_EQ(value(i, u"Resolution"), "1920x1080") << i;
  }
  EXPECT_NE(shared(1), shared(0));
  EXPECT_NE(shared(2), shared(0));
  EXPECT_NE(shared(3), shared(2)) << "the file changed through its own copy no longer shares";
  EXPECT_EQ(value(0, u"Title"), "Hello") << "the package's defaults are untouched";
  EXPECT_EQ(Value(Frame->Package.get(), u"Title"), "");

  // A file added now starts with the package's defaults.
  Frame->AddFiles({u"/v/e.mp4"});
  EXPECT_EQ(value(4, u"Title"), "Hello");
  EXPECT_EQ(value(4, u"Rotate"), "r0");
  for (int32_t i = 0; i < 4; ++i) EXPECT_NE(shared(4), shared(i)) << i;
}

// Typing into an option line while the file still shares its copy: the
// first key gives the file a copy of its own, and the keys after it must
// reach the same edit (the lines are not rebuilt under the user) and the
// file's copy, while the files it shared with keep the defaults.
TEST_F(ConverterPresets, KeysTypedOneByOneIntoALineOfASharingFileAllArriveInItsOwnCopy) {
  const std::string shipped = std::string(REELTUNE_PROGRAM).substr(0, std::string(REELTUNE_PROGRAM).rfind('/')) +
                              "/PresetList/Main.kivvc";
  std::filesystem::copy_file(shipped, Program + "/PresetList/Shipped.kivvc");
  ASSERT_TRUE(Frame->LoadPreset(u"Shipped"));
  Frame->AddFiles({u"/v/a.mp4", u"/v/b.mp4", u"/v/c.mp4"});
  EXPECT_EQ(Frame->SharedPresetOf(0), Frame->SharedPresetOf(1)) << "the files start sharing one copy";
  MakeCurrent(1);
  Frame->UpdateOptions();
  ASSERT_TRUE(Frame->PropHelper);
  const std::string before0 = Value(Frame->SharedPresetOf(0), u"Trim:Start");

  const auto shownControl = [&](const char16_t* Line, int32_t Prop) -> TFrameControl* {
    for (TOptionsLine* l : Frame->Options->Lines)
      if (TFrameControl::GetName(l) == Line) return l->GetPropControl(Prop);
    return nullptr;
  };
  // The size's width and height edits apply while typing; a time edit
  // takes its text on Return.
  const struct {
    const char16_t* line;
    int32_t prop;
    std::u16string typed;
    const char* value;  // in the file's copy after the keys
  } cases[] = {{u"Resolution", 1, u"240", "240x240"},
               {u"Resolution", 3, u"180", "240x180"},
               {u"Trim:Start", 2, u"1.5", "1500"},
               {u"Trim:Length", 2, u"2.25", "2250"}};
  TKIVVideoPreset* ownAfterFirstLine = nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(A(String(c.line)) + " " + std::to_string(c.prop));
    TFrameControl* edit = shownControl(c.line, c.prop);
    ASSERT_NE(dynamic_cast<TFrameEdit*>(edit), nullptr);
    colordlgfix::Click(edit);
    colordlgfix::Key(edit, colordlgfix::kVkEnd);
    for (int i = 0; i < 12; ++i) colordlgfix::Key(edit, colordlgfix::kVkBack);
    // One key at a time, as a user types (the period by its own key, not
    // the code that names Delete).
    for (char16_t ch : c.typed) colordlgfix::Key(edit, ch == u'.' ? 0xBE : uint32_t(ch), std::u16string(1, ch));
    ASSERT_EQ(shownControl(c.line, c.prop), edit)
        << "the line typed into is still the one shown";
    colordlgfix::Key(edit, colordlgfix::kVkReturn);
    EXPECT_TRUE(edit->Focused) << "the edit keeps the keys";
    EXPECT_EQ(Value(Frame->SharedPresetOf(1), c.line), c.value);
    if (!ownAfterFirstLine) ownAfterFirstLine = Frame->SharedPresetOf(1);
  }
  EXPECT_NE(Frame->SharedPresetOf(1), Frame->SharedPresetOf(0));
  EXPECT_EQ(Frame->SharedPresetOf(1), ownAfterFirstLine) << "the file's copy, once its own, changes in place";
  EXPECT_EQ(Frame->SharedPresetOf(2), Frame->SharedPresetOf(0)) << "the others go on sharing";
  EXPECT_EQ(Value(Frame->SharedPresetOf(0), u"Trim:Start"), before0);
  EXPECT_EQ(Value(Frame->SharedPresetOf(2), u"Trim:Start"), before0);
}

TEST_F(ConverterPresets, APackageOfTheSameNameKeepsTheCopiesAnotherReplacesThem) {
  Frame->AddFiles({u"/v/a.mp4"});
  Edit(u"Title", u"Changed");
  TKIVVideoPreset* copy = Frame->PresetOf(0);
  ASSERT_TRUE(Frame->LoadPreset(u"Same"));
  EXPECT_EQ(Frame->PresetOf(0), copy);
  EXPECT_EQ(FileValue(0, u"Title"), "Changed");

  ASSERT_TRUE(Frame->LoadPreset(u"Other"));
  ASSERT_TRUE(Frame->PresetOf(0));
  EXPECT_EQ(A(Frame->PresetOf(0)->GetName()), "Other preset");
  EXPECT_EQ(FileValue(0, u"Title"), "Hello");
}

TEST_F(ConverterPresets, AnUnreadablePackageLeavesNoPresetAndNoOptions) {
  Frame->AddFiles({u"/v/a.mp4"});
  WriteFile(Program + "/PresetList/Broken.kivvc", "not a zip");
  EXPECT_FALSE(Frame->LoadPreset(u"Broken"));
  EXPECT_FALSE(Frame->Preset);
  EXPECT_EQ(Frame->Options->Count(), 2) << "only the rows of the preset chooser stay";
  Now += 10000;
  Frame->DoTick();
  EXPECT_EQ(Frame->PreviewRequests, 0) << "nothing is previewed without a preset";
}

TEST_F(ConverterPresets, TheGlobalResolutionReachesEveryCopyAndOnlyCustomShowsTheSizeEdits) {
  Frame->AddFiles({u"/v/a.mp4", u"/v/b.mp4"});
  TTopToolPanel* top = Frame->TopPanel;
  const struct {
    size_t choice;  // index into the chooser
    bool edits;
    const char* value;
  } cases[] = {{6, false, "1920x1080"}, {8, true, "1920x1080"}, {0, false, "Auto"}, {1, false, "800x600"}};
  for (const auto& c : cases) {
    top->ShowAspect(top->AspectTexts[c.choice]);
    Frame->ApplyResolution();
    EXPECT_EQ(top->WidthEdit->GetVisible(), c.edits) << c.choice;
    EXPECT_EQ(top->HeightEdit->GetVisible(), c.edits) << c.choice;
    EXPECT_EQ(FileValue(0, u"Resolution"), c.value) << c.choice;
    EXPECT_EQ(FileValue(1, u"Resolution"), c.value) << c.choice;
  }
  top->ShowAspect(top->AspectTexts.back());
  top->WidthEdit->SetText(u"1000");
  top->HeightEdit->SetText(u"500");
  Frame->ApplyResolution();
  EXPECT_EQ(FileValue(1, u"Resolution"), "1000x500");
}

// The shipped preset's trim range over a file listed a moment ago, before
// the file information worker answered (its posts are kept here, never
// delivered): the range spans the file's 12 s, and a typed start stays.
TEST_F(ConverterPresets, TheTrimRangeOfANewFileSpansItsWholeLengthAtOnce) {
  const std::string shipped = std::string(REELTUNE_PROGRAM).substr(0, std::string(REELTUNE_PROGRAM).rfind('/')) +
                              "/PresetList/Main.kivvc";
  std::filesystem::copy_file(shipped, Program + "/PresetList/Shipped.kivvc");
  ASSERT_TRUE(Frame->LoadPreset(u"Shipped"));
  Frame->AddFiles({u"/v/a.mp4"});
  MakeCurrent(0);
  Frame->UpdateOptions();
  ASSERT_TRUE(Frame->PropHelper);
  TTrimHelper* trim = Frame->PropHelper->GetTrimHelper();
  ASSERT_NE(trim, nullptr);
  EXPECT_EQ(trim->Bar->GetMax(), 12000);
  EXPECT_EQ(trim->Bar->GetLength(), 12000);
  EXPECT_EQ(Value(Frame->Preset.get(), u"Trim:Length"), "12000");
  EXPECT_EQ(Value(Frame->Preset.get(), u"Trim:End"), "12000");

  auto lines = Frame->PropHelper->FindLines(u"Trim:Start");
  ASSERT_FALSE(lines.empty());
  auto* start = dynamic_cast<TFrameTimeEdit*>(lines.front()->GetPropControl(2));
  ASSERT_NE(start, nullptr);
  start->SetTime(2000);
  EXPECT_EQ(start->GetTime(), 2000) << "within the file's length";
  EXPECT_EQ(FileValue(0, u"Trim:Start"), "2000") << "the file's own copy takes it";
  EXPECT_EQ(FileValue(0, u"Trim:Length"), "10000");
}

TEST_F(ConverterPresets, ThePreviewIsBuiltOnlyAfterTheOptionsStayedUnchangedFor501Ms) {
  Frame->AddFiles({u"/v/a.mp4", u"/v/b.mp4"});
  const int32_t before = Frame->PreviewRequests;
  Now = 10000;
  Edit(u"Title", u"One");
  const struct {
    int64_t at;
    bool edit;
    int32_t builds;
  } steps[] = {{10300, false, 0}, {10400, true, 0}, {10800, false, 0}, {10900, false, 0}, {10901, false, 1}, {20000, false, 1}};
  for (const auto& s : steps) {
    Now = s.at;
    if (s.edit) Edit(u"Title", u"Two");
    Frame->DoTick();
    EXPECT_EQ(Frame->PreviewRequests - before, s.builds) << s.at;
  }
  EXPECT_EQ(A(Frame->LastPreviewFile), "/v/a.mp4") << "one file at a time: the current one";
}

TEST_F(ConverterPresets, AResultForAFileNoLongerCurrentOrForAnOlderRequestIsDropped) {
  Frame->AddFiles({u"/v/a.mp4", u"/v/b.mp4"});
  Now += 1000;
  Frame->DoTick();
  ASSERT_FALSE(Frame->LastPreviewId.empty());
  TRefPtr<TIniFile> project = NewPreviewProject();
  SetPreviewFile(project.get(), u"/v/a.mp4", 4000);

  static_cast<TRefObject*>(project.get())->SetName(u"an older request");
  Frame->PreviewReady(project.get());
  EXPECT_FALSE(Frame->Viewer->HasProject());

  static_cast<TRefObject*>(project.get())->SetName(Frame->LastPreviewId);
  MakeCurrent(1);
  ASSERT_EQ(Frame->CurrentIndex(), 1);
  Frame->PreviewReady(project.get());
  EXPECT_FALSE(Frame->Viewer->HasProject()) << "the result was for a.mp4, b.mp4 is current";

  MakeCurrent(0);
  ASSERT_EQ(Frame->CurrentIndex(), 0);
  Frame->PreviewReady(project.get());
  EXPECT_TRUE(Frame->Viewer->HasProject());
}

TEST_F(ConverterPresets, TheSoundOfAFileIsSavedThroughTheAudioWorkerWithItsProgress) {
  ASSERT_TRUE(mediafixtures::EnsureFFmpeg());
  InitMediaUnits();
  const std::string clip = mediafixtures::H264Clip();
  TScriptedAudioUI ui;
  ui.Target = Data + "/sound.mp3";
  std::mutex m;
  std::vector<std::string> converted;
  int64_t projectLength = -1;
  Frame->AudioUI = &ui;
  Frame->AudioConverter = [&](TIniFile* Project, const String& Output, bool Wav, int32_t BitRate,
                              const TKivAudioProgress& Progress) {
    std::lock_guard<std::mutex> g(m);
    converted.push_back(A(Output) + (Wav ? " wav " : " mp3 ") + std::to_string(BitRate));
    projectLength = TIniFile::ReadInteger(Project, u"Times", u"opt_synchpos1", 0);
    bool cancel = false;
    if (Progress) Progress(nullptr, 50, 100, cancel);
    return 0;
  };
  // The window gives the worker a box of the application's postman.
  CreateAppPostBoxHook = nullptr;
  Frame->AddFiles({U(clip)});
  Frame->ExtractAudio(0);
  EXPECT_EQ(ui.Asked, (std::vector<std::string>{"options", "save"}));
  const std::string base = clip.substr(0, clip.rfind('.'));
  EXPECT_EQ(ui.Proposed, base + ".mp3");
  ASSERT_TRUE(Frame->AudioExport);
  ASSERT_TRUE(testsupport::PumpUntil(static_cast<TWinApplication*>(WinApplication()), [&] {
    Frame->AudioExport->Pump();
    return ui.Removed > 0;
  }));
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(converted, (std::vector<std::string>{ui.Target + " mp3 256000"}));
  EXPECT_GT(projectLength, 0) << "the project built for the file has its length";
  EXPECT_FALSE(ui.Progress.empty());

  // A cancelled choice writes nothing.
  ui.Confirm = false;
  ui.Asked.clear();
  Frame->ExtractAudio(0);
  EXPECT_EQ(ui.Asked, (std::vector<std::string>{"options"}));
  Frame->ExtractAudio(5);  // no such entry
  EXPECT_EQ(ui.Asked.size(), 1u);
}

TEST(ConverterMergeValues, EqualValuesStayDifferingOnesBecomeNoDefine) {
  auto block = [](TIniList* parent, const char16_t* name, const char16_t* value, const char16_t* def) {
    auto* b = new TIniObject(parent, name, u"propitem");
    if (value) TIniList::WriteString(b, u"value", value);
    if (def) TIniList::WriteString(b, u"default", def);
    return b;
  };
  const struct {
    const char16_t *aValue, *aDefault, *bValue, *bDefault;
    bool inB;
    const char* value;  // of the merged block; "-" none
    const char* def;
    bool equal;
  } cases[] = {
      {u"x", nullptr, u"x", nullptr, true, "x", "-", true},
      {u"x", nullptr, u"y", nullptr, true, "NoDefine", "-", false},
      {u"x", nullptr, nullptr, nullptr, true, "NoDefine", "-", false},
      {nullptr, nullptr, nullptr, nullptr, true, "-", "-", false},
      {nullptr, u"d", u"d", nullptr, true, "d", "-", true},  // an empty value counts as its default
      {u"x", u"x", nullptr, nullptr, false, "x", "x", false},
      {u"x", u"y", nullptr, nullptr, false, "-", "-", false},
  };
  for (const auto& c : cases) {
    auto a = MakeRef<TIniList>(), b = MakeRef<TIniList>(), target = MakeRef<TIniList>();
    block(a.get(), u"P", c.aValue, c.aDefault);
    if (c.inB) block(b.get(), u"P", c.bValue, c.bDefault);
    EXPECT_EQ(MergePropValues(target.get(), a.get(), b.get()), c.equal) << c.value;
    TIniObject* out = TIniList::FindObject(target.get(), u"P");
    ASSERT_TRUE(out);
    EXPECT_EQ(A(out->IniClassName()), "propitem");
    EXPECT_EQ(A(TIniList::ReadString(out, u"value", u"-")), c.value);
    EXPECT_EQ(A(TIniList::ReadString(out, u"default", u"-")), c.def);
  }
}

TEST(ConverterMergeValues, NestedBlocksMergeAndBMayBeAbsent) {
  auto a = MakeRef<TIniList>(), b = MakeRef<TIniList>(), target = MakeRef<TIniList>();
  auto* pa = new TIniObject(a.get(), u"Clip", u"function");
  TIniList::WriteString(new TIniObject(pa, u"Start", u"propitem"), u"value", u"10");
  TIniList::WriteString(new TIniObject(pa, u"End", u"propitem"), u"value", u"20");
  auto* pb = new TIniObject(b.get(), u"Clip", u"function");
  TIniList::WriteString(new TIniObject(pb, u"Start", u"propitem"), u"value", u"10");
  TIniList::WriteString(new TIniObject(pb, u"End", u"propitem"), u"value", u"30");
  EXPECT_TRUE(MergePropValues(target.get(), a.get(), b.get())) << "the nested Start is equal";
  TIniObject* clip = TIniList::FindObject(target.get(), u"Clip");
  ASSERT_TRUE(clip);
  EXPECT_EQ(A(TIniList::ReadString(TIniList::FindObject(clip, u"Start"), u"value", u"-")), "10");
  EXPECT_EQ(A(TIniList::ReadString(TIniList::FindObject(clip, u"End"), u"value", u"-")), "NoDefine");

  auto alone = MakeRef<TIniList>();
  EXPECT_FALSE(MergePropValues(alone.get(), a.get(), nullptr));
  ASSERT_TRUE(TIniList::FindObject(alone.get(), u"Clip"));
  EXPECT_EQ(A(TIniList::ReadString(TIniList::FindObject(TIniList::FindObject(alone.get(), u"Clip"), u"End"), u"value",
                                   u"-")),
            "-")
      << "a value that is not its default is not carried over alone";
}

}  // namespace
