// The converter's main window on the headless window system, driven by
// scripted input: the status bar for one file (filled once the media worker
// answered) and for a selection of several, Delete in the focused list, the
// context menu's double-request guard, "MainSettings.ini" (a short
// resolution list replaced, garbage values taken as defaults, the placement
// written at the end), the custom size surviving a resize, the language
// changing the texts at once and the appearance switch asking first.
#include "app/converter/KIVVideoConverterFrame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "app/VCProgramData.h"
#include "app/VCTranslator.h"
#include "app/converter/KivEncoderOptionsFrame.h"
#include "controls/tqDrawFormServices.h"
#include "controls/tqMenuServices.h"
#include "core/system/zqCommandLine.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "documents/locale/tqLocal.h"
#include "export/form/EncoderParams.h"
#include "host/window/HostDragDrop.h"
#include "media/MediaUnits.h"
#include "stills/ImagingFFmpegUnits.h"
#include "platformui/winOsDragDrop.h"
#include "surfaces/hostDrawForm.h"
#include "tests/app/ConverterTestRole.h"
#include "tests/app/WhenShown.h"
#include "tests/app/XTestPointer.h"
#include "tests/export/PresetFixtures.h"
#include "tests/export/PresetFixtures.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XvfbServer.h"
#include "widgets/tqFrameList.h"
#include "widgets/tqFrameMessageBox.h"

namespace {

using namespace videoconverter;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Turns the UTF-8 used for paths and fixtures into the toolkit's String; A below goes the other
// way, so expectations compare and print as plain UTF-8.
String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string A(const String& s) { return UnicodeToUtf8(s); }

// The Windows virtual-key code VK_DELETE, 0x2E.
constexpr uint32_t kVkDelete = 46;

using apptest::TOnShown;

// Gives each test a program folder and a data folder of its own. A test calls Open when it has
// written the files it needs, and may Close and Open again: both folders stay, so the second
// window reads what the first one left.
class ConverterWindow : public ::testing::Test {
 protected:
  // The ini files have to be on disk before the role is made, because the role builds the program
  // data over Program and installs the translator there. The drag and drop unit and the
  // application pointer come after the role, which has by then picked the window system.
  void SetUp() override {
    Program = testsupport::MakeTempDir("prog");
    Data = testsupport::MakeTempDir("data");
    // Config sends the settings to Data, which is why the tests look for "MainSettings.ini" and
    // "ozr.ini" there and not beside the program.
    WriteFile(Program + "/Settings.ini", "[Params]\nConfig=" + Data + "\nConfigCommon=" + Data + "/common\n");
    WriteFile(Program + "/English.ini", "[Common]\nProgName=Reeltune\n");
    // Two texts are enough to tell German from English: the first ## takes the file's number
    // counted from 1, the second the number of files. The "s" after \xB6 is no hex digit, so the
    // escape ends where it should.
    WriteFile(Program + "/German.ini",
              "[StatusBar]\nStatus_SelectCountN=Datei ## von ##\n[Common]\nResolution=Aufl\xC3\xB6sung\n");
    Role = std::make_unique<converterfix::TConverterTestRole>(Program, !OnX);
    InitWinOsDragDropUnit();
    App = static_cast<TWinApplication*>(WinApplication());
  }
  // Undoes SetUp from the last step to the first. The window goes while the role still holds the
  // program data, since freeing it writes settings. The message box hook is cleared here too,
  // because it captures a test's locals by reference and a failed ASSERT can leave the test before
  // its own cleanup.
  void TearDown() override {
    Close();
    MessageBoxShowHook() = nullptr;
    Services.reset();
    DoneWinOsDragDropUnit();
    Role.reset();
  }
  // The window in a form of its own, 1400 x 960, with a reader that gives
  // every file the same parameters unless the real probing is asked for.
  void Open(bool RealReader = false) {
    // A failed ASSERT here returns from Open alone and leaves Frame null, which Close accepts;
    // TearDown then still drops Services.
    Services = TRefPtr<TFormServices>::Adopt(GetFormServices(0, false));
    ASSERT_TRUE(Services && Services->Control);
    Services->SetBoundsRect(TRect{0, 0, 1400, 960});
    // Left empty for the real probing, so the frame gets no substitute reader.
    TVCFileParamsReader reader;
    if (!RealReader)
      reader = [](const String&, TVideoParams& P) {
        // The substitute answers for paths that do not exist, so most tests can list made-up
        // names. 30000 / 1001 is 29.97 frames a second, the figure the status bar shows.
        P.Width = 320;
        P.Height = 240;
        P.RateNumerator = 30000;
        P.RateDenominator = 1001;
        P.FrameRate = 30000.0 / 1001;
        P.FrameCount = 300;
        return true;
      };
    // Built once the form has its size and before it is shown. The fixture holds a plain pointer,
    // and Close is what frees it.
    Frame = new TMainFrame(Services->Control, String(), reader);
    Services->Show();
  }
  // Frees the window, which writes "MainSettings.ini", then its form (whose
  // timers would go on posting ticks nobody takes).
  void Close() {
    // Makes a second call harmless, so TearDown can call Close whether or not the test already
    // did.
    if (!Frame) return;
    // Frame is null before the destructor starts, and the form that holds the window's parent
    // control is let go only after the window.
    TRefObject::Free(std::exchange(Frame, nullptr));
    Services.reset();
    testsupport::FreshApplication();
  }
  std::string Status(const char16_t* Name) {
    TFrameCaption* c = Frame->BottomPanel->Status(Name);
    return c ? A(c->Text) : "<none>";
  }
  // Makes the selection exactly the given indexes and refreshes the status bar itself, so a test
  // can check the texts right after the call. It sets no current index; a test that needs one sets
  // it with SetItemIndex first.
  void Select(std::initializer_list<int32_t> Indexes) {
    Frame->FileList->ListView->ClearSelection();
    for (int32_t i : Indexes) Frame->FileList->ListView->SetItemSelected(i, true);
    Frame->UpdateStatusBar();
  }
  // Gives 0 while there are no services or no form. The handle itself may also still be 0 just
  // after Open, which is why the test on X pumps until it is not.
  HWND Window() {
    auto* s = dynamic_cast<TDrawFormServices*>(Services.get());
    return s && s->Form ? s->Form->Controller->GetHandle() : 0;
  }
  void AddFour() { Frame->AddFiles({u"/v/a.mp4", u"/v/b.mp4", u"/v/c.mp4", u"/v/d.mp4"}); }

  bool OnX = false;  // the display is opened before
  std::string Program, Data;
  std::unique_ptr<converterfix::TConverterTestRole> Role;
  TRefPtr<TFormServices> Services;
  // Owned by the fixture between Open and Close. App below is borrowed from the toolkit and is not
  // freed here.
  TMainFrame* Frame = nullptr;
  TWinApplication* App = nullptr;
};

TEST_F(ConverterWindow, TwoClipsShowTheFirstAndItsParametersOnceTheWorkerAnswered) {
  ASSERT_TRUE(mediafixtures::EnsureFFmpeg());
  InitMediaUnits();
  // 90 frames at 30000 / 1001 a second last 90 * 1001 / 30000 = 3.003 seconds, hence "00:03"
  // below.
  mediafixtures::TClipParams p;
  p.Width = 96;
  p.Height = 64;
  p.Rate = {30000, 1001};
  p.Frames = 90;
  const std::string first = mediafixtures::ClipOnce("window_a.mp4", p), second = mediafixtures::H264Clip();
  Open(true);
  Frame->AddFiles({U(first), U(second)});
  // The count and the name are there as soon as AddFiles returns, before any message is pumped;
  // the fields that need the file opened come later.
  EXPECT_EQ(Status(u"Status_SelectCount"), "File 1 from 2?");
  EXPECT_EQ(Status(u"Status_FileName"), "window_a.mp4");
  // The worker's answer reaches the status bar while messages are pumped, so the test waits for
  // the resolution and then checks the other fields, which come from the same answer.
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return Status(u"Status_Resolution") == "96x64"; }))
      << Status(u"Status_Resolution");
  EXPECT_EQ(Status(u"Status_Duration"), "00:03");
  EXPECT_EQ(Status(u"Status_FPS"), "FPS 29.97");
  EXPECT_TRUE(Frame->BottomPanel->Button(u"BtnConvert")->GetEnabled());
}

TEST_F(ConverterWindow, SeveralSelectedShowTheCountAndEmptyFields) {
  Open();
  EXPECT_FALSE(Frame->BottomPanel->Button(u"BtnConvert")->GetEnabled()) << "nothing to convert yet";
  AddFour();
  // Waits for the first answer, so that the fields are known to be filled before the selection has
  // to empty them.
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return Status(u"Status_Resolution") == "320x240"; }));
  EXPECT_EQ(Status(u"Status_FPS"), "FPS 29.97");
  Select({0, 1, 2});
  EXPECT_EQ(Status(u"Status_SelectCount"), "Selected 3 from 4?");
  for (const char16_t* n : {u"Status_Resolution", u"Status_Duration", u"Status_FPS", u"Status_FileName"})
    EXPECT_EQ(Status(n), "") << A(n);
  // A late answer of the worker must not fill them again.
  testsupport::PumpUntil(App, [] { return false; }, 0.3);
  EXPECT_EQ(Status(u"Status_Resolution"), "");
}

TEST_F(ConverterWindow, DeleteInTheFocusedListRemovesTheSelectedAndClampsTheCurrentIndex) {
  Open();
  AddFour();
  // The current index is set apart from the selection: 3 is the last of four files, and it will
  // point past the end once two of them are gone.
  Frame->FileList->ListView->SetItemIndex(3);
  Select({1, 3});
  // The key is injected into the window, not into the list, so the list must have the focus to
  // receive it.
  Frame->FileList->ListView->SetFocus();
  HostInput in;
  in.Kind = HostInputKind::KeyDown;
  in.VirtualKey = kVkDelete;
  ASSERT_TRUE(HostInjectInput(Window(), in));
  // Lets the key go again, so it does not stay down; whether anybody handled the release does not
  // matter here.
  in.Kind = HostInputKind::KeyUp;
  HostInjectInput(Window(), in);
  // Files 1 and 3 (b and d) go, leaving a and c. The current index 3 becomes 1, shown as "File 2
  // from 2?" because the status bar counts from 1.
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return Frame->Files->GetCount() == 2; }));
  EXPECT_EQ(A(Frame->Files->Get(0)), "/v/a.mp4");
  EXPECT_EQ(A(Frame->Files->Get(1)), "/v/c.mp4");
  EXPECT_EQ(Frame->CurrentIndex(), 1) << "the current index 3 is clamped to the new count";
  EXPECT_EQ(Status(u"Status_SelectCount"), "File 2 from 2?");
  EXPECT_EQ(Frame->FileList->ListView->GetCount(), 2);
}

TEST_F(ConverterWindow, DroppedFilesGoToTheDropIndex) {
  Open();
  // At is a gap in the list as it stands before the drop: 0 is in front of the first file and 4
  // behind the last of four. External files are inserted; the others are moved from their old
  // places.
  struct TCase {
    const char* Name;
    std::vector<String> Dragged;
    int32_t At;
    bool External;
    std::vector<std::string> Order;
  };
  // Dragged files that stood before the gap shift it down when they are taken out. For "first
  // behind the third", a leaves b, c, d and gap 3 becomes 2, giving b, c, a, d. For "two to the
  // end", gap 4 loses two and becomes 2, behind d. From the last place to gap 0 nothing shifts.
  // The names with a space and a "|" must come through unchanged.
  const TCase cases[] = {
      {"first behind the third", {u"/v/a.mp4"}, 3, false, {"/v/b.mp4", "/v/c.mp4", "/v/a.mp4", "/v/d.mp4"}},
      {"two to the end", {u"/v/a.mp4", u"/v/c.mp4"}, 4, false, {"/v/b.mp4", "/v/d.mp4", "/v/a.mp4", "/v/c.mp4"}},
      {"last to the front", {u"/v/d.mp4"}, 0, false, {"/v/d.mp4", "/v/a.mp4", "/v/b.mp4", "/v/c.mp4"}},
      {"onto itself", {u"/v/b.mp4"}, 2, false, {"/v/a.mp4", "/v/b.mp4", "/v/c.mp4", "/v/d.mp4"}},
      {"from outside", {u"/x/y z.mp4", u"/x/p|q.mov"}, 1, true,
       {"/v/a.mp4", "/x/y z.mp4", "/x/p|q.mov", "/v/b.mp4", "/v/c.mp4", "/v/d.mp4"}},
  };
  for (const TCase& c : cases) {
    // Names the case in a failure message, as the checks below are shared by the whole table.
    SCOPED_TRACE(c.Name);
    while (Frame->Files->GetCount()) Frame->Files->Delete(0);
    AddFour();
    auto dragged = MakeRef<TStringList>();
    for (const String& n : c.Dragged) dragged->Add(n);
    // Dragged files are given by name, not by index, and keep the order of this list at the new
    // place.
    Frame->DropFiles(c.At, dragged.get(), c.External);
    std::vector<std::string> order;
    for (int32_t i = 0; i < Frame->Files->GetCount(); ++i) order.push_back(A(Frame->Files->Get(i)));
    EXPECT_EQ(order, c.Order);
    // The strip has its own items beside Files, so both the number and the file behind each item
    // are compared; a move that changed just one side would show here.
    ASSERT_EQ(Frame->FileList->ListView->GetCount(), Frame->Files->GetCount());
    for (int32_t i = 0; i < Frame->Files->GetCount(); ++i)
      EXPECT_EQ(TVCListViewHelper::FileOf(Frame->FileList->ListView->GetItem(i)), Frame->Files->Get(i));
  }
  // Dropped from outside: nothing selected afterwards.
  EXPECT_TRUE(Frame->SelectedIndexes().empty());
}

TEST_F(ConverterWindow, VideoFilesDroppedOnTheWindowAreListedAndOtherFilesAreNot) {
  Open();
  AddFour();
  HostDropEvent e;
  // A uri-list has one percent-encoded address on each line, ended by CR LF. "%20" must become a
  // space, and the text file must be dropped from the list without spoiling the rest.
  e.Offer = std::make_shared<HostFixedDragOffer>(std::vector<std::pair<std::string, std::string>>{
      {"text/uri-list", "file:///d/new%20one.mp4\r\nfile:///d/notes.txt\r\n"}});
  // The source would allow a move as well, yet the window has to answer copy in every phase.
  e.Allowed = HostDropCopy | HostDropMove;
  TFrameFileListView* view = Frame->FileList->ListView;
  // The drop event takes screen coordinates, so the container's origin is converted first. A
  // quarter of an item's width lies in the left half, which means the gap before item 0.
  const TPoint o = view->Container->ClientToScreen(0, 0);
  e.X = o.X + view->GetItemSize().X / 4;  // the first item's left half
  e.Y = o.Y + view->Container->Height / 2;
  for (HostDropPhase phase : {HostDropPhase::Enter, HostDropPhase::Over, HostDropPhase::Drop}) {
    e.Phase = phase;
    EXPECT_EQ(HostInjectDrop(Window(), e), HostDropCopy);
  }
  ASSERT_EQ(Frame->Files->GetCount(), 5);
  EXPECT_EQ(A(Frame->Files->Get(0)), "/d/new one.mp4");
  EXPECT_TRUE(Frame->SelectedIndexes().empty());

  e.Offer = std::make_shared<HostFixedDragOffer>(
      std::vector<std::pair<std::string, std::string>>{{"text/uri-list", "file:///d/notes.txt\r\n"}});
  e.Phase = HostDropPhase::Enter;
  // 0 is the refusal of the drag: it holds no video file. The drop is injected all the same, to
  // show that it adds nothing and leaves a message in the file name field.
  EXPECT_EQ(HostInjectDrop(Window(), e), 0u);
  e.Phase = HostDropPhase::Drop;
  HostInjectDrop(Window(), e);
  EXPECT_EQ(Frame->Files->GetCount(), 5);
  EXPECT_EQ(Status(u"Status_FileName"), "No video files were added.");
}

TEST_F(ConverterWindow, ASecondContextMenuRequestWithin200MsOpensNoMenu) {
  Open();
  AddFour();
  int64_t now = 1000;
  // The lambda reads now by reference, so each step sets the time and the test never has to sleep.
  Frame->Clock = [&] { return now; };
  std::vector<std::string> opened;
  // Replaces the real menu with a note of the file it was asked for. ContextTarget must therefore
  // be set before PopupMenu is called.
  Frame->PopupMenu = [&](TMenuDesc* Menu, int32_t, int32_t) { opened.push_back(A(Frame->ContextTarget)); };
  // 1199 is 199 ms after the first menu and is refused. 1399 is 399 ms after that menu and 200 ms
  // after the refused request, so it opens by either measure. 1500 comes 101 ms later and is
  // refused; 1700 is 301 ms after the last menu and 200 ms after the last request.
  const struct {
    int64_t at;
    int32_t index;
    size_t menus;
  } steps[] = {{1000, 0, 1}, {1199, 1, 1}, {1399, 2, 2}, {1500, 3, 2}, {1700, 3, 3}};
  for (const auto& s : steps) {
    now = s.at;
    Frame->ShowContextMenu(s.index, TPoint{10, 10});
    EXPECT_EQ(opened.size(), s.menus) << s.at;
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"/v/a.mp4", "/v/c.mp4", "/v/d.mp4"}));
}

TEST_F(ConverterWindow, AResolutionListOfOneItemIsReplacedByTheNineBuiltInOnes) {
  WriteFile(Data + "/MainSettings.ini", "[AspectList]\nitem1=640x480\n");
  Open();
  Close();
  // Read after Close, because the settings are written when the window is freed.
  const std::string text = ReadFile(Data + "/MainSettings.ini");
  EXPECT_NE(text.find("item1=Auto"), std::string::npos) << text;
  EXPECT_NE(text.find("item9=Custom"), std::string::npos) << text;
  EXPECT_EQ(text.find("640x480"), std::string::npos) << text;
  EXPECT_NE(text.find("MainFormSizePos="), std::string::npos) << "the placement is written at the end";
}

// Convert opens the encoder options over the listed files that exist: one
// output in the first file's folder for one file, one per source for
// several; a cancelled dialog stores no choices in the data folder.
TEST_F(ConverterWindow, ConvertOpensTheEncoderOptionsOverTheListedFiles) {
  // The encoder and the preset are in place before Open. This test calls no LoadPreset, unlike the
  // one on X, which adds its files later and loads the preset by hand.
  WriteFile(Program + "/encoder-hd.ini", "[main]\nCodecV=libx264\nCodecA=aac\nQualityRange=34,20\nExt=mp4\n");
  std::filesystem::create_directories(Program + "/PresetList");
  presetfixtures::WritePackage(Program + "/PresetList/Main.kivvc");
  const std::string v = testsupport::MakeTempDir("v"), w = testsupport::MakeTempDir("w");
  // The content need not be a clip: the reader is the substitute, and what counts is whether the
  // file exists. "gone.mp4" is listed below but not created.
  for (const std::string& f : {v + "/one.mp4", v + "/a.mp4", w + "/b.mkv"}) WriteFile(f, "clip");
  const struct {
    std::vector<std::string> listed, sources;
    bool single;
  } cases[] = {
      {{v + "/one.mp4"}, {v + "/one.mp4"}, true},
      {{v + "/a.mp4", v + "/gone.mp4", w + "/b.mkv"}, {v + "/a.mp4", w + "/b.mkv"}, false},
  };
  for (const auto& c : cases) {
    Open();
    std::vector<String> listed;
    for (const std::string& f : c.listed) listed.push_back(U(f));
    Frame->AddFiles(listed);
    bool shown = false;
    // A copy of the request, for the checks made after the dialog has closed.
    TEncoderOptionsRequest seen;
    auto watch = MakeRef<TOnShown>();
    EncoderOptionsShowHook() = [&](TKivEncoderOptionsFrame* F) {
      shown = true;
      seen = F->Request;
      // ConvertFiles returns once the dialog is answered, so the click is arranged beforehand.
      // WhenShown gets a plain pointer to watch, which has to live until then.
      apptest::WhenShown(F->CancelButton, watch.get(), [F] { F->CancelButton->Click(); });
    };
    Frame->ConvertFiles();
    EncoderOptionsShowHook() = nullptr;
    ASSERT_TRUE(shown) << c.listed.size();
    std::vector<std::string> sources;
    for (const String& f : seen.Sources) sources.push_back(A(f));
    EXPECT_EQ(c.sources, sources);
    EXPECT_EQ(c.single, seen.SingleOutput);
    // The folder of the first source, also when a later one, such as b.mkv, lies elsewhere.
    EXPECT_EQ(v + "/", A(seen.DefaultOutputFolder));
    EXPECT_EQ(Program + "/", A(seen.EncoderSettingsFolder));
    EXPECT_FALSE(std::filesystem::exists(Data + "/EncoderSettings.ini"));
    Close();
  }
  // With no file left there is nothing to convert: no dialog, a message.
  Open();
  Frame->AddFiles({U(v + "/gone.mp4")});
  bool shown = false;
  std::string said;
  auto watch = MakeRef<TOnShown>();
  MessageBoxShowHook() = [&](TFrameMessageBox* Box) {
    // Collects the lines of the box for the check below, then presses its first button, so that
    // ConvertFiles can return.
    for (TFrameCaption* line : Box->Lines) said += A(line->Text) + " ";
    TFrameButton* ok = Box->Buttons.front();
    apptest::WhenShown(Box, watch.get(), [ok] { ok->Click(); });
  };
  EncoderOptionsShowHook() = [&](TKivEncoderOptionsFrame*) { shown = true; };
  Frame->ConvertFiles();
  EncoderOptionsShowHook() = nullptr;
  MessageBoxShowHook() = nullptr;
  EXPECT_FALSE(shown);
  EXPECT_NE(said.find("nothing was converted"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(Data + "/TaksList/" + A(Frame->GetTaskId())));
}

TEST_F(ConverterWindow, GarbageSettingsGiveTheDefaults) {
  // The first case is a readable section whose values are of the wrong kind; the second is not a
  // proper ini file. The length is passed because the text holds a NUL byte, which would otherwise
  // end it after two bytes.
  const std::string cases[] = {
      "[Main]\nPreviewHeight=tall\nPreviewWidth=-x\nMainFormSizePos=a,b,c\nLocalization=\x01\xff\n",
      std::string("\xff\xfe\x00\x01[Main\n=\n", 10),
  };
  for (const std::string& c : cases) {
    WriteFile(Data + "/MainSettings.ini", c);
    Open();
    // The preview lies below the horizontal splitter, so its height is what remains from the
    // splitter down to the window's bottom.
    EXPECT_EQ(Frame->Height - Frame->HorzSplitter->GetPosition().Y, 240) << "the default preview height";
    EXPECT_GT(Frame->VertSplitter->GetPosition().X, 0);
    EXPECT_EQ(A(Frame->GetGlobalAspect()), "Auto");
    Close();
    Services.reset();
  }
}

TEST_F(ConverterWindow, ATypedCustomSizeSurvivesAResize) {
  Open();
  TTopToolPanel* top = Frame->TopPanel;
  EXPECT_FALSE(top->WidthEdit->GetVisible()) << "only with Custom chosen";
  // Calls the combo's handler directly, as a choice made in the list would.
  top->AspectCombo->OnSelect(top->AspectCombo, nullptr, u"Custom", true);
  EXPECT_TRUE(top->WidthEdit->GetVisible());
  EXPECT_EQ(A(Frame->GetGlobalAspect()), "1920x1080") << "the defaults, set once";
  top->WidthEdit->SetText(u"1000");
  top->HeightEdit->SetText(u"500");
  EXPECT_EQ(A(Frame->LastSeen(u"GlobalWidth")), "1000") << "the typed value was taken";
  // One size larger and one smaller than the 1400 x 960 at the start. Translate sets the texts
  // anew as well, and neither step may bring back 1920x1080.
  for (const TRect& r : {TRect{0, 0, 1600, 1000}, TRect{0, 0, 900, 700}}) {
    Services->SetBoundsRect(r);
    Frame->Translate();
    EXPECT_EQ(A(Frame->GetGlobalAspect()), "1000x500") << r.Right;
  }
  top->AspectCombo->OnSelect(top->AspectCombo, nullptr, u"1280x720", true);
  EXPECT_EQ(A(Frame->GetGlobalAspect()), "1280x720");
  EXPECT_FALSE(top->WidthEdit->GetVisible());
}

TEST_F(ConverterWindow, AnotherLanguageChangesTheTextsAtOnce) {
  Open();
  Frame->AddFiles({u"/v/a.mp4"});
  EXPECT_EQ(Status(u"Status_SelectCount"), "File 1 from 1?");
  TVCProgramData* data = GetProgramData();
  // The menu's entries stand in the order of Languages, so this index also picks the menu entry;
  // the count check below guards that pairing.
  const int32_t german = data->Languages->IndexOf(u"German");
  ASSERT_GE(german, 0);
  // Chosen in the window's menu: Settings, Language.
  TRefPtr<TMenuDesc> settings = TRefPtr<TMenuDesc>::Adopt(Frame->Menus.Settings->BuildMenu());
  ASSERT_TRUE(settings && settings->ItemCount() == 2);
  TMenuDesc* languages = settings->Items[0].SubMenu;
  ASSERT_NE(languages, nullptr);
  ASSERT_EQ(languages->ItemCount(), data->Languages->GetCount());
  languages->Select(german);
  // "Datei ## von ##" from German.ini with both marks filled, checked without pumping any message.
  EXPECT_EQ(Status(u"Status_SelectCount"), "Datei 1 von 1");
  EXPECT_EQ(A(Frame->TopPanel->ResolutionCaption->Text), "Aufl\xC3\xB6sung");
  // The chosen language is in "ozr.ini" at once, while the window is still open.
  // "MainSettings.ini" gets its copy when the window closes.
  EXPECT_NE(ReadFile(Data + "/ozr.ini").find("CurrentLanguage=German"), std::string::npos);
  EXPECT_FALSE(data->RestartRequested) << "no restart for a language";
  Close();
  EXPECT_NE(ReadFile(Data + "/MainSettings.ini").find("Localization=German"), std::string::npos);
}

TEST_F(ConverterWindow, TheAppearanceSwitchAsksAndOnlyRestartStoresIt) {
  auto shown = MakeRef<TOnShown>();
  // The answer is the index of the button: 1 is Continue, 0 is Restart. Continue goes first, so
  // its check that nothing was stored cannot be disturbed by the stored value of the Restart
  // round.
  for (int32_t answer : {1, 0}) {
    Open();
    TVCProgramData* data = GetProgramData();
    // Both rounds start from the light look, since the program data belongs to the role and lives
    // on from one window to the next.
    TIniFile::WriteBool(data->Options.get(), u"Main", u"DarkMode", false);
    std::vector<std::string> buttons;
    MessageBoxShowHook() = [&](TFrameMessageBox* Box) {
      for (TFrameButton* b : Box->Buttons) buttons.push_back(A(b->GetCaptionControl()->Text));
      // Answered once the box is up: the click lands in the modal run.
      TFrameButton* chosen = Box->Buttons[static_cast<size_t>(answer)];
      apptest::WhenShown(Box, shown.get(), [chosen] { chosen->Click(); });
    };
    // Settings, Appearance, "Dark" in the window's menu.
    TRefPtr<TMenuDesc> settings = TRefPtr<TMenuDesc>::Adopt(Frame->Menus.Settings->BuildMenu());
    ASSERT_TRUE(settings && settings->ItemCount() == 2);
    TMenuDesc* menu = settings->Items[1].SubMenu;
    ASSERT_TRUE(menu && menu->ItemCount() == 2);
    ASSERT_EQ(A(menu->Items[0].Caption), "Menu_DarkMode_True") << "no language file gives it a text here";
    // Returns after the box was answered, so the results can be checked on the next lines.
    menu->Select(0);
    EXPECT_EQ(buttons, (std::vector<std::string>{"Restart", "Continue"}));
    EXPECT_EQ(data->RestartRequested, answer == 0) << answer;
    EXPECT_EQ(TIniFile::ReadBool(data->Options.get(), u"Main", u"DarkMode", false), answer == 0) << answer;
    if (answer == 0) {
      EXPECT_NE(ReadFile(Data + "/ozr.ini").find("DarkMode=1"), std::string::npos);
      EXPECT_NE(ReadFile(Data + "/MainSettings.ini").find("MainFormSizePos="), std::string::npos);
    }
    // The flag sits in the program data, which outlives this window, and must not carry over into
    // the next round or the closing.
    data->RestartRequested = false;
    Close();
    Services.reset();
  }
}

// The first run of exactly two marks is replaced and later ones are left: "File ## from ##" with 7
// gives "File 7 from ##", so a second call can fill in the total. Runs of one or three stay as
// they are.
TEST(ConverterCountMark, OnlyARunOfExactlyTwoIsReplaced) {
  const struct {
    const char16_t* text;
    const char* result;
  } cases[] = {{u"File ## from ##", "File 7 from ##"}, {u"# x", "# x"},   {u"### x", "### x"},
               {u"no mark", "no mark"},                {u"##", "7"},      {u"a##b#", "a7b#"}};
  for (const auto& c : cases) EXPECT_EQ(A(ReplaceCountMark(c.text, 7)), c.result) << A(c.text);
}

// On an X server of its own, with another program dragging files the way a
// file manager does.
class ConverterWindowOnX : public ConverterWindow {
 protected:
  // The server must be up before the base SetUp makes the role, and OnX must be set by then, as
  // the base reads it to decide against headless.
  void SetUp() override {
    XVFB_OR_SKIP(Server, 1600, 1100);
    OnX = true;
    ConverterWindow::SetUp();
  }
  // A member of the fixture, so the display is still there while TearDown closes the window and
  // puts back the toolkit.
  testsupport::XvfbServer Server;
};

// A new user drops three clips and a text file from a file manager, then
// drags the first file behind the third with the mouse.
TEST_F(ConverterWindowOnX, ThreeVideosDroppedByAnotherProgramGoInAtTheDropPositionAsCopiesAndTheMouseReordersThem) {
  InitMediaUnits();
  InitImagingFFmpegUnits();  // the clips' thumbnails
  if (!mediafixtures::EnsureFFmpeg()) GTEST_SKIP() << "no FFmpeg libraries to make the clips";
  // The space in the folder name means that the folder part of each address has to be decoded too,
  // not just the file name.
  const std::string folder = testsupport::MakeTempDir("drop clips");
  std::string error;
  mediafixtures::TClipParams p;
  for (const char* name : {"one.mp4", "two words.mp4", "three.mp4"})
    ASSERT_TRUE(mediafixtures::WriteClip(folder + "/" + name, p, error)) << error;
  WriteFile(folder + "/notes.txt", "not a video\n");
  std::string list;
  std::string encoded;
  for (char c : folder) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
  // The text file stands between two videos, so leaving it out must not disturb the order of the
  // others.
  for (const char* name : {"one.mp4", "two%20words.mp4", "notes.txt", "three.mp4"})
    list += "file://" + encoded + "/" + name + "\r\n";
  const std::string listFile = folder + "/list.txt";
  WriteFile(listFile, list);

  Open();
  Frame->AddFiles({u"/v/a.mp4", u"/v/b.mp4"});
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return Window() != 0; }));
  for (int i = 0; i < 20; ++i) HostProcessMessages(10);
  TFrameFileListView* view = Frame->FileList->ListView;
  // The second item's left half: the files go in before it.
  const TPoint o = view->Container->ClientToScreen(view->GetItemSize().X + view->GetItemSize().X / 4,
                                                   view->Container->Height / 2);
  // The list file is quoted because its folder name has a space. Errors go to the same output, so
  // a failed check prints them.
  const std::string command = std::string(REELTUNE_XDND_SOURCE) + " " + Server.Display() + " " + std::to_string(o.X) +
                              " " + std::to_string(o.Y) + " '" + listFile + "' 2>&1";
  // The helper runs on another thread because this one has to keep pumping: the converter answers
  // the drag through its messages, and waiting for the helper here would hold up both sides.
  auto run = std::async(std::launch::async, [command] {
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, f)) out += buffer;
      pclose(f);
    }
    return out;
  });
  ASSERT_TRUE(testsupport::PumpUntil(
      App, [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 40));
  const std::string out = run.get();
  // Asked to move, the converter answers copy: it only reads the files.
  EXPECT_NE(out.find("status_action=XdndActionCopy"), std::string::npos) << out;
  EXPECT_NE(out.find("finished_action=XdndActionCopy"), std::string::npos) << out;
  EXPECT_NE(out.find("succeeded=1"), std::string::npos) << out;
  std::vector<std::string> order;
  for (int32_t i = 0; i < Frame->Files->GetCount(); ++i) order.push_back(A(Frame->Files->Get(i)));
  // The pointer was over the left half of item 1, so the three clips go into gap 1, between a and
  // b.
  EXPECT_EQ(order, (std::vector<std::string>{"/v/a.mp4", folder + "/one.mp4", folder + "/two words.mp4",
                                             folder + "/three.mp4", "/v/b.mp4"}));
  EXPECT_TRUE(Frame->SelectedIndexes().empty());
  EXPECT_EQ(view->GetCount(), 5);

  // The user then drags the first of the three with the mouse and lets it
  // go over the right half of the third: it goes in behind the third.
  apptest::TXTestPointer pointer;
  if (!pointer.Open(Server.Display())) GTEST_SKIP() << "the X server has no XTest";
  TVCListViewHelper* strip = Frame->FileList.get();
  // The strip's move animation of the inserted files has ended.
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] {
    // Until each item stands at its home place, a point worked out from HomeOf could miss the item
    // on the screen.
    for (int32_t i = 0; i < view->GetCount(); ++i)
      if (view->GetItem(i)->GetPosition() != strip->HomeOf(i)) return false;
    return true;
  }));
  const TPoint size = view->GetItemSize();
  const auto onItem = [&](int32_t Index, int32_t X) {
    const TPoint home = strip->HomeOf(Index);
    return view->Container->ClientToScreen(home.X + X, home.Y + size.Y / 2);
  };
  // Three quarters across item 3 is its right half, so the gap is 4. Taking item 1 out shifts it
  // to 3, the index checked at the end.
  const TPoint from = onItem(1, size.X / 2), to = onItem(3, size.X * 3 / 4);
  // The condition is never true, so this just runs the message loop for a moment and lets each
  // pointer event be handled before the next.
  const auto pump = [&] { testsupport::PumpUntil(App, [] { return false; }, 0.03); };
  pointer.MoveTo(from);
  pump();
  pointer.Button(true);
  pump();
  // A few pixels first, below the drag threshold, then on in steps as a
  // hand moves.
  pointer.MoveTo(TPoint{from.X + 2, from.Y + 1});
  pump();
  EXPECT_FALSE(view->Dragging) << "2 pixels are no drag yet";
  constexpr int kSteps = 12;
  for (int step = 1; step <= kSteps; ++step) {
    // Multiplying before dividing makes the last step, 12 * distance / 12, land exactly on the
    // target in spite of integer division.
    pointer.MoveTo(TPoint{from.X + (to.X - from.X) * step / kSteps, from.Y + (to.Y - from.Y) * step / kSteps});
    pump();
  }
  EXPECT_TRUE(view->Dragging);
  EXPECT_TRUE(strip->Caret->GetVisible()) << "the drop caret shows where the file goes";
  pointer.Button(false);
  const std::vector<std::string> reordered{"/v/a.mp4", folder + "/two words.mp4", folder + "/three.mp4",
                                           folder + "/one.mp4", "/v/b.mp4"};
  // Used both as the condition to wait for and as the text printed when the wait fails.
  const auto fileOrder = [&] {
    std::vector<std::string> o;
    for (int32_t i = 0; i < Frame->Files->GetCount(); ++i) o.push_back(A(Frame->Files->Get(i)));
    return o;
  };
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return fileOrder() == reordered; })) << ::testing::PrintToString(fileOrder());
  EXPECT_FALSE(view->Dragging);
  EXPECT_FALSE(strip->Caret->GetVisible());
  for (int32_t i = 0; i < view->GetCount(); ++i)
    EXPECT_EQ(A(TVCListViewHelper::FileOf(view->GetItem(i))), reordered[static_cast<size_t>(i)]) << i;
  // Convert takes the listed files that exist, in the new order.
  auto collected = MakeRef<TStringList>();
  // Five files are listed, but a and b do not exist on disk, so three remain.
  ASSERT_EQ(Frame->CollectFiles(collected.get()), 3);
  EXPECT_EQ(A(collected->Get(0)), folder + "/two words.mp4");
  EXPECT_EQ(A(collected->Get(1)), folder + "/three.mp4");
  EXPECT_EQ(A(collected->Get(2)), folder + "/one.mp4");
  // The press selected the dragged file; it is the current one at its new
  // place.
  EXPECT_EQ(Frame->SelectedIndexes(), (std::vector<int32_t>{3}));
  EXPECT_EQ(Frame->CurrentIndex(), 3);

  // The strip with the thumbnails of the three clips and the missing-file
  // icons of the other two, the pointer out of the way.
  pointer.MoveTo(TPoint{1590, 1090});
  ASSERT_TRUE(testsupport::PumpUntil(
      App,
      [&] {
        // An item counts as ready when its slide has a picture, be it a thumbnail or an icon.
        for (int32_t i = 0; i < view->GetCount(); ++i) {
          auto* slide = dynamic_cast<TFrameSlideItem*>(view->GetItem(i)->Content);
          if (!slide || !slide->Picture) return false;
        }
        return true;
      },
      20));
  testsupport::TPicture shot, before;
  // The top byte of each pixel is masked off, so that only the colours are compared. When the
  // pixels cannot be read, the picture comes back without any, and the wait below does not accept
  // that.
  const auto grab = [&] {
    testsupport::TPicture p;
    p.Width = Frame->Width;
    p.Height = Frame->Height;
    std::vector<uint32_t> px;
    if (!HostReadPixels(HostGetDC(Window()), 0, 0, p.Width, p.Height, px)) return p;
    for (uint32_t v : px) p.Pixels.push_back(v & 0xFFFFFFu);
    return p;
  };
  // Painted once two grabs a moment apart agree.
  ASSERT_TRUE(testsupport::PumpUntil(
      App,
      [&] {
        before = grab();
        testsupport::PumpUntil(App, [] { return false; }, 0.2);
        shot = grab();
        return !shot.Pixels.empty() && shot.Pixels == before.Pixels;
      },
      20));
  EXPECT_MATCHES_GOLDEN("converter_strip_reordered", shot, 24);

  // Convert, with an encoder and a preset (loaded only now: the preview a
  // preset brings would play on in the pictures above) and the encoder
  // options answered by the test: the task lists the clips in the new order.
  WriteFile(Program + "/encoder-hd.ini", "[main]\nCodecV=libx264\nCodecA=aac\nExt=mp4\n");
  std::filesystem::create_directories(Program + "/PresetList");
  presetfixtures::WritePackage(Program + "/PresetList/Main.kivvc");
  ASSERT_TRUE(Frame->LoadPreset(u"Main"));
  std::vector<std::string> sources;
  // Stands in for the dialog: it notes the sources, fills in the parameters and returns true for
  // an accepted choice.
  Frame->EncoderOptions = [&](const TEncoderOptionsRequest& R, String& Params) {
    for (const String& f : R.Sources) sources.push_back(A(f));
    // Each field starts as "0" and the needed ones are set by position: the project file, the
    // output folder, and the audio and video codecs that "encoder-hd.ini" names. A change to the
    // order of the fields has to be followed here.
    std::vector<String> fields(EncoderParamFieldCount, u"0");
    fields[0] = R.ProjectFile;
    fields[2] = U(folder + "/out/");
    fields[11] = u"aac";
    fields[12] = u"libx264";
    Params = JoinParamFields(fields);
    return true;
  };
  // Reports a successful start without running any program, so the test ends at the written task.
  Frame->StartProgram = [](const std::vector<std::string>&) { return true; };
  // A message would say why no task was written; answered, it ends the run.
  std::string told;
  auto answered = MakeRef<TOnShown>();
  MessageBoxShowHook() = [&](TFrameMessageBox* Box) {
    for (TFrameCaption* line : Box->Lines) told += A(line->Text) + " ";
    TFrameButton* ok = Box->Buttons.front();
    apptest::WhenShown(Box, answered.get(), [ok] { ok->Click(); });
  };
  const std::string taskFolder = A(GetProgramData()->GetTaskListFolder() + Frame->GetTaskId());
  Frame->ConvertFiles();
  // Checked first, so that a message explaining a missing task is what the failure shows.
  EXPECT_EQ(told, "");
  const std::vector<std::string> clipsInOrder{folder + "/two words.mp4", folder + "/three.mp4", folder + "/one.mp4"};
  EXPECT_EQ(sources, clipsInOrder);
  auto task = MakeRef<TIniFile>();
  ASSERT_TRUE(task->LoadFromFile(U(taskFolder + "/TaskData"))) << taskFolder;
  std::vector<std::string> items;
  // Items are numbered from 1. Reading a fourth, which must come back empty, shows that neither
  // the missing files nor a duplicate got into the task.
  for (int i = 1; i <= 4; ++i) items.push_back(A(TIniList::ReadString(task.get(), u"item" + IntToStr(i), u"")));
  EXPECT_EQ(items, (std::vector<std::string>{clipsInOrder[0], clipsInOrder[1], clipsInOrder[2], ""}));
}

}  // namespace
