// The encoder options dialog on the headless window system, scripted by
// input posted to its window once it is shown: the simple and the custom
// view, AV1 against H.264 with their own settings files, the lossless and
// fast-decode rules, the OK checks (the question about existing outputs,
// names the parameter string cannot carry, the writability probe and the
// outputs the user may not replace, the last two as the "nobody" user in a
// child), the choices stored on every close and the string OK answers.
#include "app/converter/KivEncoderOptionsFrame.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/VCEncoderSettings.h"
#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameDialogs.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqFileUtilsEx.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "platform/tqApplication.h"
#include "tests/app/ConversionFixtures.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/ToolkitScope.h"
#include "widgets/TFrameGroupPanel.h"
#include "widgets/tqFrameComboBox.h"
#include "widgets/tqFrameEdit.h"
#include "widgets/tqFrameMessageBox.h"

namespace {

// Virtual-key codes in the form HostInput carries them. Show also compares Answer with kVkReturn
// to pick the character sent along with the key.
constexpr uint32_t kVkReturn = 13, kVkEscape = 27, kVkDown = 0x28;

// The H.264 settings. Several tests depend on these numbers being different: the medium level's 60
// and 160 differ from the default 70 and 192, so a step of the quality level is visible, and 22050
// is a listed sample rate but not the default one. The frame rates count after the "Auto" entry,
// so 24, 25 and 30 are choices 1, 2 and 3.
const char* const HdIni =
    "[main]\n"
    "CodecV=libx264\n"
    "CodecA=aac\n"
    "VidCmdLine=-preset fast\n"
    "QualityRange=34,20\n"
    "NVidia_CodecV=h264_nvenc\n"
    "Ext=mp4\n"
    "FPS=24,25,30\n"
    "AudRate=128,192,256\n"
    "SampleRate=22050,44100\n"
    "QualityVidMedium=60\n"
    "QualityAudMedium=160\n"
    "[Defaults]\n"
    "Sz=1280x720\n"
    "Quality=70\n"
    "Vidrate=3000\n"
    "AudRate=192\n"
    "SampleRate=44100\n";

// The AV1 settings, kept apart from the H.264 ones in each value the tests compare: another
// extension, another default sample rate, and a list of rates without 22050 or 44100. Copying a
// rate from the other file would blur the test of switching formats.
const char* const Av1Ini =
    "[main]\n"
    "CodecV=libsvtav1\n"
    "CodecA=aac\n"
    "QualityRange=50,24\n"
    "Ext=mkv\n"
    "FPS=24,25,30\n"
    "AudRate=128,192\n"
    "SampleRate=32000,48000\n"
    "[Defaults]\n"
    "Quality=60\n"
    "SampleRate=48000\n";

std::string Utf8(const String& S) { return UnicodeToUtf8(S); }
String U(const std::string& S) { return Utf8ToUnicode(S); }

// Gives 0 when the services are not the drawn kind or have no form yet. Callers pass the result
// straight on as the target of the input.
HWND WindowOf(TFormServices* Services) {
  auto* s = dynamic_cast<TDrawFormServices*>(Services);
  return s && s->Form ? s->Form->Controller->GetHandle() : 0;
}

void Pump() {
  // Gives the message loop a fixed five rounds and checks no condition, so a test that needs
  // something slower has to wait for it by itself.
  for (int i = 0; i < 5; ++i) Application()->HandleMessages();
}

// Posts a press and a release without pumping: StepDown pumps after its last key, while the answer
// to a message box and Cancel leave the key to the loop that is running.
void PostKey(HWND W, uint32_t Vk, char16_t Text = 0) {
  HostInput in;
  in.Kind = HostInputKind::KeyDown;
  in.VirtualKey = Vk;
  if (Text) in.Text = std::u16string(1, Text);
  HostInjectInput(W, in);
  in.Kind = HostInputKind::KeyUp;
  // The release carries no character; the text belongs to the press alone.
  in.Text.clear();
  HostInjectInput(W, in);
}

// A left click in the middle of a control, in its window's coordinates.
void ClickOn(TFrameControl* C) {
  // An ASSERT here leaves only this helper, not the test that called it, so the calling script
  // goes on after the failure.
  TFormServices* services = GetControlFormServices(C);
  ASSERT_NE(nullptr, services);
  const TPoint p = C->ClientToScreen(C->Width / 2, C->Height / 2);
  // Input is given in window coordinates, so the window's own origin is taken off the screen
  // position: a middle at 350,420 in a window whose origin is 100,100 is sent as 250,320.
  const TPoint o = services->Control->ClientToScreen(0, 0);
  HostInput in;
  in.X = p.X - o.X;
  in.Y = p.Y - o.Y;
  in.Button = 1;
  // The pointer arrives first, then the button goes down and up on the same spot, the order in
  // which a real mouse reports a click.
  in.Kind = HostInputKind::Motion;
  HostInjectInput(WindowOf(services), in);
  in.Kind = HostInputKind::ButtonDown;
  HostInjectInput(WindowOf(services), in);
  in.Kind = HostInputKind::ButtonUp;
  HostInjectInput(WindowOf(services), in);
  // Tests read the dialog's state right after ClickOn returns, so the click has to be handled
  // here, including a message box that it opens and the scripted answer to that box.
  Pump();
}

// Steps a drop-down choice with the Down key, as a user does with the
// keyboard while its menu is closed.
void StepDown(TKivEncoderOptionsFrame* F, TFrameButton* B, int Times = 1) {
  // Keys are sent to the window and not to a control, so the button needs the focus before the
  // first one is posted.
  B->SetFocus();
  for (int i = 0; i < Times; ++i) PostKey(WindowOf(F->FormServices), kVkDown);
  Pump();
}

std::string Caption(TFrameButton* B) { return Utf8(B->GetCaptionControl()->Text); }

// Runs Then once, when the form it listens to becomes visible.
struct TOnShown : TEventHandler {
  // Holds the one pending action; it is empty once the action has started.
  std::function<void()> Then;
  void HandleEvent(TRefObject* S, uint32_t, int64_t) override {
    // The exchange empties Then before the call, so a further visibility event raised while the
    // action runs cannot start it a second time. The cast is valid only because Show adds this
    // handler to the events of a form and to nothing else.
    if (static_cast<TTqForm*>(S)->Visible && Then) std::exchange(Then, nullptr)();
  }
};

// One message box the dialog showed: its lines and how it was answered.
struct TBoxSeen {
  std::vector<std::string> Lines;
  std::string Caption;
};

// Shared ground of the dialog tests. A test stores choices, then calls Show, which blocks until
// the dialog has closed; the checks on the open dialog therefore stand in the script given to
// Show, and those on stored values, message boxes and the answered string come after it.
class EncoderOptionsDialog : public testing::Test {
 protected:
  void SetUp() override {
    // The headless host is chosen before the toolkit starts, and the main form, which owns the
    // dialogs, needs the toolkit; TearDown releases the two in the opposite order.
    HostUseHeadless();
    Toolkit = std::make_unique<widgetfix::TToolkitScope>();
    Main = TRefPtr<TFormServices>::Adopt(GetFormServices(0, false));
    Main->SetBoundsRect(TRect{100, 100, 900, 800});
    Main->Show();
    Root = testsupport::MakeTempDir("encoder-options");
    UseFolder(Root);
  }
  void TearDown() override {
    // The factories and hooks are global, while the functions put into them hold references to
    // locals of a finished test or of Show. They are emptied so that the next test cannot call
    // into those.
    SaveDialogFactory() = nullptr;
    FolderDialogFactory() = nullptr;
    MessageBoxShowHook() = nullptr;
    EncoderOptionsShowHook() = nullptr;
    Main.reset();
    Toolkit.reset();
  }

  // The settings files, the task's project and the output folder under a
  // folder.
  void UseFolder(const std::string& Folder) {
    // All later paths start from Base, so a test can call this again with another folder, as the
    // one run as "nobody" does, and Request follows.
    Base = Folder;
    mkdir((Base + "/settings").c_str(), 0755);
    mkdir((Base + "/task").c_str(), 0755);
    mkdir((Base + "/out").c_str(), 0777);
    testsupport::WriteFile(Base + "/settings/encoder-hd.ini", HdIni);
    testsupport::WriteFile(Base + "/settings/encoder-av1.ini", Av1Ini);
    // The project name is what the dialog proposes as output: holiday.kiv becomes holiday.mp4, or
    // holiday.mkv for AV1. The tests compare with these names.
    testsupport::WriteFile(Base + "/task/src.kiv", "[Main]\nprojectname=holiday.kiv\n");
    Project = MakeRef<TIniFile>();
    Project->LoadFromFile(U(Base + "/task/src.kiv"));
    // Empty settings, so the dialog opens with the defaults of the two files until a test stores
    // something.
    Settings = MakeRef<TIniFile>();
  }

  TEncoderOptionsRequest Request() {
    // The request holds plain pointers to the main form, the project and the settings. A test that
    // replaces one of these objects must do so before it asks for the request, and the fixture
    // must keep them until the dialog is closed.
    TEncoderOptionsRequest r;
    r.Owner = Main.get();
    r.ProjectFile = U(Base + "/task/src.kiv");
    r.DefaultOutputFolder = U(Base + "/out/");
    r.EncoderSettingsFolder = U(Base + "/settings");
    r.WorkPath = U(Base + "/task/{0F0F0F0F-0000-0000-0000-000000000000}/");
    r.MessageCaption = u"Reeltune";
    r.Project = Project.get();
    r.Settings = Settings.get();
    return r;
  }

  void Store(const char16_t* Key, const String& Value) {
    TIniFile::WriteString(Settings.get(), EncoderOptionsSection, Key, Value);
  }
  std::string Stored(const char16_t* Key) {
    // The fallback text tells a key that was not written from one stored with an empty value.
    return Utf8(TIniFile::ReadString(Settings.get(), EncoderOptionsSection, Key, u"<none>"));
  }

  // Shows the dialog; once it is up, Script drives it (and must close it).
  // Message boxes it opens are recorded and answered by Answer (Enter
  // presses the default button, Escape the cancel one).
  bool Show(const TEncoderOptionsRequest& R, const std::function<void(TKivEncoderOptionsFrame*)>& Script,
            String& Params) {
    // The form's events get only a plain pointer to this handler; the reference in this frame
    // keeps it alive until ShowEncoderOptions has returned.
    auto onShow = MakeRef<TOnShown>();
    // Cleared for each call, so that an earlier dialog of the same test cannot satisfy the check
    // at the end.
    Shown = false;
    // Called with the frame before it is visible. It sets up the dialog and hooks the script to
    // the moment of showing, because clicks and focus need a window that is up.
    EncoderOptionsShowHook() = [&](TKivEncoderOptionsFrame* F) {
      F->VendorPrefix = VendorPrefix;
      // Runs after the vendor prefix is set but before the hardware test is replaced: a BeforeShow
      // may change the prefix, while a hardware test it installs would be overwritten.
      if (BeforeShow) BeforeShow(F);
      // Stands in for the trial of the hardware encoder, always passes and counts the calls, so
      // the result does not depend on the machine's adapter.
      F->HardwareTest = [this](const THardwareTestRequest&) {
        ++HardwareTests;
        return true;
      };
      auto* s = dynamic_cast<TDrawFormServices*>(F->FormServices);
      ASSERT_TRUE(s && s->Form);
      onShow->Then = [&, F] {
        Shown = true;
        Script(F);
      };
      s->Form->Events->AddHandler(fcVisibility + 1u, onShow.get());
    };
    // Records a box before it is shown and arranges its answer for the moment it becomes visible;
    // the box then runs its normal way and closes on the posted key.
    MessageBoxShowHook() = [&](TFrameMessageBox* Box) {
      TBoxSeen seen;
      for (TFrameCaption* l : Box->Lines) seen.Lines.push_back(Utf8(l->Text));
      String caption;
      Box->FormServices->GetCaption(caption);
      seen.Caption = Utf8(caption);
      Boxes.push_back(seen);
      auto answer = MakeRef<TOnShown>();
      // Copied when the box opens, so a later change of Answer applies to the next box and not to
      // this one.
      const uint32_t key = Answer;
      auto* s = dynamic_cast<TDrawFormServices*>(Box->FormServices);
      // The key needs its matching character: a carriage return goes with Return, and whatever
      // else Answer holds is sent with the escape character.
      answer->Then = [s, key] { PostKey(s->Form->Controller->GetHandle(), key, key == kVkReturn ? u'\r' : u'\x1b'); };
      s->Form->Events->AddHandler(fcVisibility + 1u, answer.get());
      // The box appears after this hook has returned, so the fixture keeps the reference;
      // otherwise the handler would lose its last holder here.
      Answers.push_back(answer);
    };
    const bool ok = ShowEncoderOptions(R, Params);
    // The checks inside a script count for nothing if the script did not run. This fails the test
    // when the dialog never became visible.
    EXPECT_TRUE(Shown);
    return ok;
  }
  // Builds the request at the time of the call, so it takes up settings or a folder replaced just
  // before.
  bool Show(const std::function<void(TKivEncoderOptionsFrame*)>& Script, String& Params) {
    return Show(Request(), Script, Params);
  }
  // Posts Escape without pumping, so the scripts call it as their last step.
  static void Cancel(TKivEncoderOptionsFrame* F) { PostKey(WindowOf(F->FormServices), kVkEscape, u'\x1b'); }

  std::unique_ptr<widgetfix::TToolkitScope> Toolkit;
  TRefPtr<TFormServices> Main;
  std::string Root, Base;
  TRefPtr<TIniFile> Project, Settings;
  bool Shown = false;
  std::optional<String> VendorPrefix = String();  // the CPU device: no vendor
  int HardwareTests = 0;
  // Escape unless a test says otherwise, so a question the test did not expect is declined and
  // shows up in Boxes.
  uint32_t Answer = kVkEscape;
  std::function<void(TKivEncoderOptionsFrame*)> BeforeShow;
  // Grows over all the dialogs of one test; a test that shows several and counts their boxes
  // clears it in between.
  std::vector<TBoxSeen> Boxes;
  std::vector<TRefPtr<TOnShown>> Answers;
};

bool Visible(TFrameControl* C) { return C->GetVisible(); }

// Dialogs that answer as scripted and keep what they were asked with.
struct TAsked {
  // The test owns this record and the dialogs point to it, because a new dialog object is made for
  // each request while the answers and the count must outlive it.
  bool Confirm = true;
  String Answer;
  String Filter, DefaultExt, Proposed;
  int Runs = 0;
};
// Replaces only the execution: nothing is drawn, and the caller sees the same fields and result as
// after a real dialog.
class TScriptedSave : public TFrameFormSaveDialog {
 public:
  TScriptedSave(TFormServices* S, TAsked* A) : TFrameFormSaveDialog(S, nullptr), Asked(A) {}
  bool DoExecute(TFrameControl*) override {
    ++Asked->Runs;
    Asked->Filter = Filter;
    Asked->DefaultExt = DefaultExt;
    // The proposed name has to be kept before the next step overwrites it with the answer. When
    // the dialog is refused, the name stays as the caller set it.
    Asked->Proposed = FileName;
    if (Asked->Confirm) FileName = Asked->Answer;
    return Asked->Confirm;
  }
  TAsked* Asked;
};
class TScriptedFolder : public TFrameFormFolderDialog {
 public:
  TScriptedFolder(TFormServices* S, TAsked* A) : TFrameFormFolderDialog(S, nullptr), Asked(A) {}
  bool DoExecute(TFrameControl*) override {
    ++Asked->Runs;
    // As in the save dialog, the proposal is read before the answer replaces it.
    Asked->Proposed = Folder;
    if (Asked->Confirm) Folder = Asked->Answer;
    return Asked->Confirm;
  }
  TAsked* Asked;
};

}  // namespace

TEST_F(EncoderOptionsDialog, TheSimpleViewShowsThePresetChoicesOnlyAndTheLinkSwitchesViews) {
  Store(u"ShowCustom", u"0");
  String params;
  const bool ok = Show(
      [&](TKivEncoderOptionsFrame* F) {
        for (TFrameControl* c : std::initializer_list<TFrameControl*>{F->QualityLevel, F->FrameRate, F->Format,
                                                                      F->Hardware, F->HardwareInfo, F->OutputName})
          EXPECT_TRUE(Visible(c)) << Utf8(TFrameControl::GetName(c));
        for (TFrameControl* c : std::initializer_list<TFrameControl*>{
                 F->CustomFrameRate, F->Mode, F->QualityNumber, F->BitRate, F->Lossless, F->FastDecode, F->AudioRate,
                 F->SampleRate, F->GroupVideo, F->GroupAudio})
          EXPECT_FALSE(Visible(c)) << Utf8(TFrameControl::GetName(c));
        EXPECT_EQ("Show custom settings", Utf8(F->CustomLink->Text));

        ClickOn(F->CustomLink);
        EXPECT_EQ("Hide custom settings", Utf8(F->CustomLink->Text));
        EXPECT_FALSE(Visible(F->QualityLevel));
        EXPECT_FALSE(Visible(F->FrameRate));
        for (TFrameControl* c :
             std::initializer_list<TFrameControl*>{F->CustomFrameRate, F->Mode, F->QualityNumber, F->Lossless,
                                                   F->FastDecode, F->AudioRate, F->SampleRate, F->Format})
          EXPECT_TRUE(Visible(c)) << Utf8(TFrameControl::GetName(c));
        EXPECT_FALSE(Visible(F->BitRate)) << "quality mode shows the quality number";
        // One step moves the mode from quality to bit rate, and the two fields change places; the
        // stored mode index 1 checked below comes from this step.
        StepDown(F, F->Mode);
        EXPECT_TRUE(Visible(F->BitRate));
        EXPECT_FALSE(Visible(F->QualityNumber));
        Cancel(F);
      },
      params);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(params.empty());
  // The dialog was cancelled, yet the view and the mode chosen in it are stored.
  EXPECT_EQ("1", Stored(u"ShowCustom"));
  EXPECT_EQ("1", Stored(u"ModeIdx"));
}

TEST_F(EncoderOptionsDialog, Av1HidesHardwareAndLosslessAndTakesNameAndRatesFromItsFile) {
  Store(u"ShowCustom", u"1");
  // A rate that the H.264 file lists and the AV1 file does not, so after the switch the AV1
  // default of 48000 must appear, and going back to a stored value would be noticed.
  Store(u"SampleRate", u"22050");
  String params;
  Show(
      [&](TKivEncoderOptionsFrame* F) {
        EXPECT_EQ(Base + "/out/holiday.mp4", Utf8(F->OutputName->GetText()));
        EXPECT_EQ("22050", Utf8(F->SampleRate->GetText())) << "the stored rate while the format is H.264";
        EXPECT_TRUE(Visible(F->Hardware));
        EXPECT_TRUE(Visible(F->Lossless));
        StepDown(F, F->Format);
        ASSERT_EQ("AV1", Caption(F->Format));
        EXPECT_FALSE(Visible(F->Hardware));
        EXPECT_FALSE(Visible(F->HardwareInfo));
        EXPECT_FALSE(Visible(F->Lossless));
        EXPECT_FALSE(Visible(F->LosslessInfo));
        EXPECT_EQ(Base + "/out/holiday.mkv", Utf8(F->OutputName->GetText()));
        EXPECT_EQ("48000", Utf8(F->SampleRate->GetText()));
        // The list behind the edit field is checked as well as its text: the field could show
        // 48000 while still offering the H.264 rates.
        TComboHelper* rates = FindComboHelper(F->SampleRate);
        ASSERT_NE(nullptr, rates);
        EXPECT_EQ((std::vector<String>{u"32000", u"48000"}), rates->Items);
        Cancel(F);
      },
      params);
  EXPECT_EQ("1", Stored(u"FormatIdx"));
  EXPECT_EQ("22050", Stored(u"SampleRate")) << "the H.264 rate is not overwritten while AV1 is chosen";
}

TEST_F(EncoderOptionsDialog, LosslessDisablesQualityBitRateAndModeAndHidesFastDecoding) {
  Store(u"ShowCustom", u"1");
  String params;
  Show(
      [&](TKivEncoderOptionsFrame* F) {
        EXPECT_TRUE(Visible(F->FastDecode));
        ClickOn(F->Lossless);
        ASSERT_TRUE(F->Lossless->GetChecked());
        // These controls stay in place and are only disabled, whereas fast decoding is hidden; the
        // two states are checked separately.
        for (TFrameControl* c : std::initializer_list<TFrameControl*>{F->QualityNumber, F->BitRate, F->Mode,
                                                                      F->QualityNumberLabel, F->ModeLabel})
          EXPECT_FALSE(c->GetEnabled()) << Utf8(TFrameControl::GetName(c));
        EXPECT_FALSE(Visible(F->FastDecode));
        ClickOn(F->Lossless);
        EXPECT_TRUE(F->QualityNumber->GetEnabled());
        EXPECT_TRUE(Visible(F->FastDecode));
        // A checked hardware box forbids fast decoding too, unless AV1.
        ClickOn(F->Hardware);
        EXPECT_FALSE(Visible(F->FastDecode));
        // The hardware box is still checked here. Changing the format to AV1 alone brings fast
        // decoding back.
        StepDown(F, F->Format);
        EXPECT_TRUE(Visible(F->FastDecode));
        Cancel(F);
      },
      params);
}

TEST_F(EncoderOptionsDialog, ChoicesFollowEachOther) {
  String params;
  Show(
      [&](TKivEncoderOptionsFrame* F) {
        // The quality level fills the custom quality number and audio rate
        // from the level's numbers of the settings file.
        StepDown(F, F->QualityLevel);
        // One step goes from High, index 0, to Normal, index 1, whose numbers are
        // QualityVidMedium=60 and QualityAudMedium=160.
        EXPECT_EQ("Normal", Caption(F->QualityLevel));
        EXPECT_EQ("60", Utf8(F->QualityNumber->GetText()));
        EXPECT_EQ("160", Utf8(F->AudioRate->GetText()));
        // The two frame-rate choices go together, either way.
        StepDown(F, F->FrameRate, 2);
        // Two steps from Auto pass 24p and stop at 25p.
        EXPECT_EQ("25p", Caption(F->FrameRate));
        EXPECT_EQ("25p", Caption(F->CustomFrameRate));
        ClickOn(F->CustomLink);
        // This step continues from 25p, which the other choice has set, so it ends at 30p. A
        // custom choice that had not followed would stop at 24p.
        StepDown(F, F->CustomFrameRate);
        EXPECT_EQ("30p", Caption(F->CustomFrameRate));
        EXPECT_EQ("30p", Caption(F->FrameRate));
        Cancel(F);
      },
      params);
  EXPECT_EQ("1", Stored(u"QualityIdx"));
  // Index 3 is 30p, since Auto takes index 0 in front of the file's three rates. Both keys hold it
  // because the choices move together.
  EXPECT_EQ("3", Stored(u"FPSIdx"));
  EXPECT_EQ("3", Stored(u"FPSCustIdx"));
  EXPECT_EQ("60", Stored(u"Quality"));
}

TEST_F(EncoderOptionsDialog, CancelStillStoresEveryChoiceAndTheOutputName) {
  String params;
  const bool ok = Show(
      [&](TKivEncoderOptionsFrame* F) {
        StepDown(F, F->QualityLevel, 2);
        ClickOn(F->Hardware);
        F->OutputName->SetText(U(Base + "/out/mine.mp4"));
        ClickOn(F->CancelButton);
      },
      params);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(params.empty());
  EXPECT_EQ("2", Stored(u"QualityIdx"));
  EXPECT_EQ("1", Stored(u"HWAcc"));
  EXPECT_EQ("0", Stored(u"FormatIdx"));
  EXPECT_EQ("1280", Stored(u"Width")) << "kept choices are stored as they were read";
  EXPECT_EQ("44100", Stored(u"SampleRate"));
  // The output name is kept in the project and not in the settings, which hold the choices shared
  // by all projects.
  EXPECT_EQ(Base + "/out/mine.mp4", Utf8(TIniFile::ReadString(Project.get(), u"Main", u"opt_vidmp4fn", String())));
  EXPECT_TRUE(testsupport::FileExists(Base + "/task/src.kiv")) << "a project outside the temporary folder stays";
}

TEST_F(EncoderOptionsDialog, OkAnswersTheStringOfTheChoicesAndTheCpuDeviceAddsNoHardware) {
  // Hardware is asked for in all three cases, so the vendor prefix alone decides whether the test
  // runs and whether the description ends with HW.
  const struct {
    const char* name;
    bool custom;
    bool hardware;
    std::optional<String> vendor;
    int tests;           // hardware tests run
    const char* suffix;  // the end of the description
  } cases[] = {
      {"simple, CPU device", false, true, String(), 0, "High]"},
      {"custom, CPU device", true, true, String(), 0, "Quality: 70]"},
      {"simple, adapter with an encoder", false, true, String(u"NVidia_"), 1, "High, HW]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each dialog stores its choices on closing. Without fresh settings the next case would start
    // at 25p, and its two steps would no longer end there.
    Settings = MakeRef<TIniFile>();
    Store(u"ShowCustom", c.custom ? u"1" : u"0");
    Store(u"HWAcc", c.hardware ? u"1" : u"0");
    VendorPrefix = c.vendor;
    HardwareTests = 0;
    String params;
    const bool ok = Show(
        [&](TKivEncoderOptionsFrame* F) {
          // Moves the choice that is visible in this view to 25p; left at Auto, the string would
          // hold the "auto|auto" that is excluded below.
          StepDown(F, c.custom ? F->CustomFrameRate : F->FrameRate, 2);
          ClickOn(F->OkButton);
        },
        params);
    ASSERT_TRUE(ok);
    // The same choices, read back from what the dialog stored, through the
    // string's maker.
    TRefPtr<TIniFile> hd = LoadEncoderSettings(U(Base + "/settings"), false);
    TRefPtr<TIniFile> av1 = LoadEncoderSettings(U(Base + "/settings"), true);
    TEncoderParamsInput in;
    // The expected string is made from the stored values and not from the controls, so the
    // comparison covers both what the dialog stored and what it passed to the maker.
    in.Options = LoadEncoderOptions(Settings.get(), hd.get(), av1.get());
    in.HdFile = hd.get();
    in.Av1File = av1.get();
    in.ProjectFile = U(Base + "/task/src.kiv");
    in.OutputName = U(Base + "/out/holiday.mp4");
    in.WorkPath = Request().WorkPath;
    in.DefaultOutputFolder = U(Base + "/out/");
    // A checked hardware box rules out fast decoding even on the CPU device, where no hardware
    // encoder is then used.
    in.FastDecodingAllowed = !c.hardware;
    in.VendorPrefix = c.vendor;
    in.HardwareTest = [](const THardwareTestRequest&) { return true; };
    const std::string expected = Utf8(MakeEncoderParams(in));
    EXPECT_EQ(expected, Utf8(params));
    EXPECT_EQ(c.tests, HardwareTests);
    const std::string p = Utf8(params);
    EXPECT_EQ(std::string(c.suffix), p.substr(p.size() - std::string(c.suffix).size()));
    EXPECT_EQ(std::string::npos, p.find("auto|auto")) << "the frame rate chosen";
    // The field is a set of bits and only the one worth 1024 is looked at, so other flags may be
    // set freely.
    EXPECT_EQ(0, std::stoi(conversionfixture::ParamField(p, 19)) & 1024)
        << "no fall-back where no hardware was asked for or it passed";
    EXPECT_EQ(Base + "/out/holiday.mp4", Utf8(TIniFile::ReadString(Project.get(), u"Main", u"opt_vidmp4fn", String())));
  }
}

TEST_F(EncoderOptionsDialog, NamesTheStringCannotCarryAreRefusedAndTheDialogStaysOpen) {
  // In the parameter string "|" separates the fields and "?" joins the outputs of a batch, so
  // either one inside a name would be read as a boundary.
  for (const char* name : {"/out/a|b.mp4", "/out/what?.mp4"}) {
    SCOPED_TRACE(name);
    Boxes.clear();
    bool stillOpen = false;
    String params;
    const bool ok = Show(
        [&](TKivEncoderOptionsFrame* F) {
          F->OutputName->SetText(U(Base + name));
          ClickOn(F->OkButton);
          // Read after the error box is answered and before Escape is sent; after Show has
          // returned the dialog is closed in any case.
          stillOpen = F->OkButton->GetEnabled() && F->FormServices->IsVisible();
          Cancel(F);
        },
        params);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(1u, Boxes.size());
    std::string text;
    for (const std::string& l : Boxes[0].Lines) text += l;
    // Both names begin with "/out/", so index 5 is the first letter of the file name: 'a' stands
    // for the name with "|", 'w' for the one with "?".
    EXPECT_EQ("The output file " + Base + name + " holds \"" + (name[5] == 'a' ? "|" : "?") +
                  "\", which the encoder parameter string cannot carry",
              text);
    EXPECT_EQ("Error", Boxes[0].Caption);
  }
}

TEST_F(EncoderOptionsDialog, FolderModeAsksOnceAboutExistingOutputsListingFiveAndMore) {
  std::vector<String> sources;
  // Seven existing outputs, two more than the question lists, so five names and the closing "..."
  // must appear. The source clip1.mov gives clip1.converted.mp4; the sources themselves are not
  // created.
  for (int i = 1; i <= 7; ++i) {
    const std::string n = "clip" + std::to_string(i);
    sources.push_back(U(Base + "/task/" + n + ".mov"));
    testsupport::WriteFile(Base + "/out/" + n + ".converted.mp4", "x");
  }
  TEncoderOptionsRequest r = Request();
  r.SingleOutput = false;
  r.Sources = sources;
  String params;
  bool stillOpen = false;
  Show(
      r,
      [&](TKivEncoderOptionsFrame* F) {
        EXPECT_EQ(Base + "/out/", Utf8(F->OutputName->GetText()));
        ClickOn(F->OkButton);
        stillOpen = F->FormServices->IsVisible() && F->OkButton->GetEnabled();
        Cancel(F);
      },
      params);
  EXPECT_TRUE(stillOpen) << "Cancel in the question keeps the dialog";
  ASSERT_EQ(1u, Boxes.size());
  const std::vector<std::string> expected{"These output files exist and will be replaced:",
                                          "",
                                          "clip1.converted.mp4",
                                          "clip2.converted.mp4",
                                          "clip3.converted.mp4",
                                          "clip4.converted.mp4",
                                          "clip5.converted.mp4",
                                          "..."};
  EXPECT_EQ(expected, Boxes[0].Lines);
  EXPECT_EQ("Reeltune", Boxes[0].Caption);

  // Yes goes on: the folder is probed and the string names the folder.
  Boxes.clear();
  // Return presses the question's default button. The script then needs no Cancel, because the
  // accepted OK closes the dialog.
  Answer = kVkReturn;
  const bool ok = Show(
      r, [&](TKivEncoderOptionsFrame* F) { ClickOn(F->OkButton); }, params);
  EXPECT_TRUE(ok);
  EXPECT_EQ(1u, Boxes.size());
  EXPECT_NE(std::string::npos, Utf8(params).find("|" + Base + "/out/|||||||")) << Utf8(params);
  // The probe file is gone again: only the seven outputs are left.
  int entries = 0;
  if (DIR* d = opendir((Base + "/out").c_str())) {
    // Names that begin with a dot are left out, among them the entries for the folder itself and
    // its parent.
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++entries;
    closedir(d);
  }
  EXPECT_EQ(7, entries);
}

// Sources of one base name get numbered outputs: the question names the
// numbered one that exists, the name the task will really write.
TEST_F(EncoderOptionsDialog, FolderModeAsksAboutTheNumberedOutputOfASecondSourceOfOneName) {
  // Only the second name is taken. The source a.mov would write a.converted.mp4, which is free,
  // and a.avi gets a.converted2.mp4, so a check that ignored the numbering would find nothing to
  // ask about.
  testsupport::WriteFile(Base + "/out/a.converted2.mp4", "x");
  TEncoderOptionsRequest r = Request();
  r.SingleOutput = false;
  r.Sources = {U(Base + "/task/a.mov"), U(Base + "/task/a.avi")};
  String params;
  Show(
      r,
      [&](TKivEncoderOptionsFrame* F) {
        ClickOn(F->OkButton);
        Cancel(F);
      },
      params);
  ASSERT_EQ(1u, Boxes.size());
  EXPECT_EQ((std::vector<std::string>{"These output files exist and will be replaced:", "", "a.converted2.mp4"}),
            Boxes[0].Lines);
}

TEST_F(EncoderOptionsDialog, ReplacingAFileAsksFirstAndNoStopsTheConfirmation) {
  testsupport::WriteFile(Base + "/out/holiday.mp4", "old");
  String params;
  EXPECT_FALSE(Show(
      [&](TKivEncoderOptionsFrame* F) {
        EXPECT_EQ(Base + "/out/holiday (2).mp4", Utf8(F->OutputName->GetText())) << "a free name is proposed";
        // The proposal avoids the existing file, so the taken name has to be typed back in to
        // bring up the question.
        F->OutputName->SetText(U(Base + "/out/holiday.mp4"));
        ClickOn(F->OkButton);
        Cancel(F);
      },
      params));
  ASSERT_EQ(1u, Boxes.size());
  EXPECT_EQ((std::vector<std::string>{"\"holiday.mp4\"", "This file already exists. Do you want to replace it?"}),
            Boxes[0].Lines);
  EXPECT_EQ("old", testsupport::ReadFile(Base + "/out/holiday.mp4"));
}

// The writability probe and the outputs that cannot be replaced, as a user
// without rights to them: a child process that runs the dialog as
// "nobody" (the tests run as root, who may write everywhere).
TEST_F(EncoderOptionsDialog, AFolderOrOutputsTheUserMayNotWriteStopTheConfirmation) {
  // Changing to this user is needed only as root, so only root without such an account skips;
  // another user runs the child under its own account.
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() == 0 && !nobody) GTEST_SKIP() << "no user nobody";
  char pattern[] = "/tmp/reeltune-encopt-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string shared = pattern;
  // mkdtemp makes a folder that only its owner may enter. The child changes its user and could
  // otherwise not reach anything below it.
  chmod(shared.c_str(), 0755);
  UseFolder(shared);
  // Set by chmod because the modes given to mkdir are cut down by the process's umask.
  chmod((shared + "/task").c_str(), 0777);
  chmod((shared + "/out").c_str(), 0777);
  chmod((shared + "/task/src.kiv").c_str(), 0666);
  mkdir((shared + "/closed").c_str(), 0755);
  testsupport::WriteFile(shared + "/out/free.converted.mp4", "x");
  testsupport::WriteFile(shared + "/out/held.converted.mp4", "x");
  chmod((shared + "/out/free.converted.mp4").c_str(), 0666);
  // The two outputs differ only in their rights and lie in a folder open to all. The folder's own
  // check therefore passes, and the read-only file alone must stop the confirmation.
  chmod((shared + "/out/held.converted.mp4").c_str(), 0444);

  const struct {
    const char* name;
    std::string folder;
    std::vector<std::string> lines;
  } cases[] = {
      {"a folder the user may not write", shared + "/closed/", {"The output folder cannot be written to."}},
      {"an output the user may not replace",
       shared + "/out/",
       {"These files cannot be replaced:", "held.converted.mp4", "", "They are open in another program or read-only.",
        "Close them or choose another output."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The child is a copy of this process, so the boxes it records and the checks it fails stay
    // there; its findings come back as text through the pipe.
    int pipefd[2];
    ASSERT_EQ(0, pipe(pipefd));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipefd[0]);
      // The group is changed first, since a process that has given up root may no longer change
      // its group.
      if (geteuid() == 0 && (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) _exit(3);
      TEncoderOptionsRequest r = Request();
      r.SingleOutput = false;
      r.Sources = {U(shared + "/task/free.mov"), U(shared + "/task/held.mov")};
      Answer = kVkReturn;  // yes to the existing outputs' question
      bool open = false;
      String params;
      Show(
          r,
          [&](TKivEncoderOptionsFrame* F) {
            F->OutputName->SetText(U(c.folder));
            ClickOn(F->OkButton);
            open = F->FormServices->IsVisible() && F->OkButton->GetEnabled();
            Cancel(F);
          },
          params);
      // One line for the dialog's state, then the lines of each box closed by "--", so that the
      // number and order of the boxes are compared too.
      std::string report = open ? "open\n" : "closed\n";
      for (const TBoxSeen& b : Boxes) {
        for (const std::string& l : b.Lines) report += l + "\n";
        report += "--\n";
      }
      if (write(pipefd[1], report.data(), report.size()) < 0) _exit(4);
      // Leaves at once, without the fixture's tear-down or the exit handlers, which belong to the
      // parent that goes on with the test.
      _exit(0);
    }
    // The parent must close its own writing end: the read below ends only when no process holds
    // that end open.
    close(pipefd[1]);
    std::string report;
    char buf[512];
    // The pipe is emptied before the child is waited for, so a long report cannot leave the child
    // blocked in writing while the parent waits for its end.
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string expected = "open\n";
    // Only this folder holds outputs of the two sources, so here the question comes first, names
    // both files and is answered yes; the refusal follows as a second box. In the closed folder
    // the refusal is the only box.
    if (c.folder == shared + "/out/")
      expected +=
          "These output files exist and will be replaced:\n\n"
          "free.converted.mp4\nheld.converted.mp4\n--\n";
    for (const std::string& l : c.lines) expected += l + "\n";
    expected += "--\n";
    EXPECT_EQ(expected, report);
  }
  std::filesystem::remove_all(shared);
}

// The dialog as drawn, in both views and both themes.
TEST_F(EncoderOptionsDialog, LooksAsItsGoldenPictures) {
  std::string written;
  for (const bool dark : {false, true}) {
    for (const bool custom : {false, true}) {
      const std::string name =
          std::string("EncoderOptions") + (custom ? "Custom" : "Simple") + (dark ? "Dark" : "Light");
      SCOPED_TRACE(name);
      // The theme is fixed when the toolkit is made, so it is rebuilt for each picture, with the
      // form that depends on it released first. The main form is not made again, so these dialogs
      // open without an owner.
      Main.reset();
      Toolkit.reset();
      HostUseHeadless();
      Toolkit = std::make_unique<widgetfix::TToolkitScope>(dark);
      Settings = MakeRef<TIniFile>();
      Store(u"ShowCustom", custom ? u"1" : u"0");
      // A name that does not depend on the test's folder.
      BeforeShow = [](TKivEncoderOptionsFrame* F) { F->OutputName->SetText(u"/home/me/Videos/holiday.mp4"); };
      testsupport::TPicture picture;
      String params;
      Show(
          [&](TKivEncoderOptionsFrame* F) {
            // The picture is taken inside the script, while the form still exists, and is compared
            // after the dialog has closed.
            picture = goldenwin::ReadForm(dynamic_cast<TDrawFormServices*>(F->FormServices)->Form, false);
            Cancel(F);
          },
          params);
      ASSERT_EQ(600, picture.Width);
      ASSERT_EQ(527, picture.Height);
      const auto golden = testsupport::CompareWithGolden(name, picture, 2);
      // A golden picture that has just been written proves nothing about the drawing. The names
      // are collected so that all four pictures are made in one run, and the test is then reported
      // as skipped.
      if (golden.Outcome == testsupport::TGoldenOutcome::Written) {
        written += golden.Message + "\n";
        continue;
      }
      EXPECT_EQ(testsupport::TGoldenOutcome::Match, golden.Outcome) << golden.Message;
    }
  }
  if (!written.empty()) GTEST_SKIP() << written;
}

TEST_F(EncoderOptionsDialog, BrowseAsksTheSaveOrFolderDialogAndARefusedDialogChangesNothing) {
  TAsked asked;
  // The factories refer to the record above by reference; TearDown empties them after the test.
  SaveDialogFactory() = [&](TFormServices* S) -> TFrameFormSaveDialog* { return new TScriptedSave(S, &asked); };
  FolderDialogFactory() = [&](TFormServices* S) -> TFrameFormFolderDialog* { return new TScriptedFolder(S, &asked); };
  String params;
  asked.Answer = U(Base + "/out/chosen.mp4");
  Show(
      [&](TKivEncoderOptionsFrame* F) {
        ClickOn(F->Browse);
        EXPECT_EQ(Base + "/out/chosen.mp4", Utf8(F->OutputName->GetText()));
        EXPECT_EQ(Base + "/out/holiday.mp4", Utf8(asked.Proposed));
        EXPECT_EQ("Video Files (*.mp4)|*.mp4|All Files|*.*", Utf8(asked.Filter));
        EXPECT_EQ("mp4", Utf8(asked.DefaultExt));
        // AV1 files end in the AV1 file's extension.
        StepDown(F, F->Format);
        // The answer is still chosen.mp4, so this confirmed dialog puts that name into the field
        // whatever the change of format made of it. The refused dialog below must leave exactly
        // that.
        ClickOn(F->Browse);
        EXPECT_EQ("Video Files (*.mkv)|*.mkv|All Files|*.*", Utf8(asked.Filter));
        asked.Confirm = false;
        ClickOn(F->Browse);
        EXPECT_EQ(Base + "/out/chosen.mp4", Utf8(F->OutputName->GetText())) << "a dialog not confirmed changes nothing";
        Cancel(F);
      },
      params);
  EXPECT_EQ(3, asked.Runs);

  TEncoderOptionsRequest r = Request();
  r.SingleOutput = false;
  // A new record starts the count again, so the single run checked at the end belongs to the
  // folder dialog.
  asked = TAsked{};
  asked.Answer = U(Base + "/task");
  Show(
      r,
      [&](TKivEncoderOptionsFrame* F) {
        ClickOn(F->Browse);
        EXPECT_EQ(Base + "/out/", Utf8(asked.Proposed));
        EXPECT_EQ(Base + "/task/", Utf8(F->OutputName->GetText())) << "the chosen folder ends with the delimiter";
        Cancel(F);
      },
      params);
  EXPECT_EQ(1, asked.Runs);
}

TEST_F(EncoderOptionsDialog, AProjectInTheTemporaryFolderGoesWhenNoTaskKeepsIt) {
  const String temp = GetTempFolder(true);
  for (const bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "OK" : "Cancel");
    // The process number keeps test programs running at the same time from using one another's
    // file.
    const std::string project = Utf8(temp) + "encoder-options-" + std::to_string(getpid()) + ".kiv";
    testsupport::WriteFile(project, "[Main]\nprojectname=temp.kiv\n");
    TEncoderOptionsRequest r = Request();
    r.ProjectFile = U(project);
    String params;
    EXPECT_EQ(confirm, Show(
                           r,
                           [&](TKivEncoderOptionsFrame* F) {
                             if (confirm)
                               ClickOn(F->OkButton);
                             else
                               Cancel(F);
                           },
                           params));
    // After Cancel no task refers to the project and its file is gone; after OK the file must
    // remain for the task to read.
    EXPECT_EQ(confirm, testsupport::FileExists(project));
    // Removes the file that the OK case leaves behind; after Cancel there is nothing left to
    // delete.
    unlink(project.c_str());
  }
}

TEST_F(EncoderOptionsDialog, GarbageStoredChoicesOpenWithTheDefaults) {
  for (const char16_t* key : {u"QualityIdx", u"FPSIdx", u"FormatIdx", u"ModeIdx", u"FPSCustIdx"}) Store(key, u"x7");
  Store(u"ShowCustom", u"maybe");
  // Replaces the "x7" stored for the format just above, so this key tests a number past the end of
  // the list while the others test text that is no number.
  Store(u"FormatIdx", u"9");
  String params;
  Show(
      [&](TKivEncoderOptionsFrame* F) {
        EXPECT_EQ("High", Caption(F->QualityLevel));
        EXPECT_EQ("Auto", Caption(F->FrameRate));
        EXPECT_EQ("H.264 (recommended)", Caption(F->Format));
        EXPECT_EQ("Quality", Caption(F->Mode));
        EXPECT_FALSE(F->CustomShown());
        Cancel(F);
      },
      params);
  // The bad values do not survive the dialog: closing it, even by Cancel, stores the defaults it
  // opened with.
  EXPECT_EQ("0", Stored(u"QualityIdx")) << "the stored choices are written anew";
  EXPECT_EQ("0", Stored(u"FormatIdx"));
}
