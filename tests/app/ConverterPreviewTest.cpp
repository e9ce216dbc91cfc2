// The converter window on the headless window system with every service of
// a program role (the 3D device, FFmpeg) and the presets the program ships:
// the preview shows the listed file's picture in the window the form
// services made.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/VCEncoderRole.h"
#include "app/VCViewerPanel.h"
#include "app/VCProgramData.h"
#include "app/VCTranslator.h"
#include "app/converter/KIVVideoConverterFrame.h"
#include "controls/tqDrawFormServices.h"
#include "core/text/tqUnicode.h"
#include "host/window/HostWindow.h"
#include "tests/app/ConversionFixtures.h"
#include "tests/app/PreviewFixtures.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/TestSupport.h"

namespace {

namespace cf = conversionfixture;
namespace fs = std::filesystem;

String U(const std::string& s) { return Utf8ToUnicode(s); }

class ConverterPreview : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const char* argv[] = {"app_tests"};
    Loaded = InitEncoderRole(1, argv);
    Clips = testsupport::MakeTempDir("converter-preview-clips");
    // Frames painted with their index: the first one is not the viewer's
    // background nor black.
    if (Loaded) Clip = cf::MakeToneClip(Clips, "listed", 320, 180, 25, 25, true);
  }
  static void TearDownTestSuite() { DoneEncoderRole(); }

  void SetUp() override {
    if (!Loaded) GTEST_SKIP() << "no FFmpeg libraries";
    ASSERT_FALSE(Clip.empty());
    App = testsupport::FreshApplication();
    Program = testsupport::MakeTempDir("converter-preview-prog");
    Data = testsupport::MakeTempDir("converter-preview-data");
    testsupport::WriteFile(Program + "/Settings.ini",
                           "[Params]\nConfig=" + Data + "\nConfigCommon=" + Data + "/common\n");
    testsupport::WriteFile(Program + "/English.ini", "[Common]\nProgName=Reeltune\n");
    // The presets the program ships beside itself.
    fs::copy(fs::path(REELTUNE_PROGRAM).parent_path() / "PresetList", Program + "/PresetList",
             fs::copy_options::recursive);
    SetProgramDataForTest(MakeRef<TVCProgramData>(U(Program)).get());
    InstallVCTranslator();
  }
  void TearDown() override {
    if (Frame) TRefObject::Free(std::exchange(Frame, nullptr));
    Services.reset();
    SetProgramDataForTest(nullptr);
    DoneProgramData();
    testsupport::FreshApplication();
  }
  bool Pump(const std::function<bool()>& done) { return previewfix::Pump(App, Services.get(), done); }
  // The engine's view as the window shows it: drawn, and not only the
  // viewer's background and the slide's black.
  bool PreviewDrawn() {
    TFrameShowViewer* viewer = Frame->Viewer->GetViewer();
    if (!viewer->Engine() || viewer->Engine()->FramesDrawn() == 0) return false;
    const std::vector<uint32_t> px = previewfix::ViewerPixels(viewer);
    const uint32_t background = px.empty() ? 0 : px.front();
    return std::any_of(px.begin(), px.end(), [&](uint32_t p) { return p != background && p != 0; });
  }

  static inline bool Loaded = false;
  static inline std::string Clips, Clip;
  TWinApplication* App = nullptr;
  std::string Program, Data;
  TRefPtr<TFormServices> Services;
  videoconverter::TMainFrame* Frame = nullptr;
};

}  // namespace

TEST_F(ConverterPreview, TheListedFilesFirstFrameIsDrawnInTheWindow) {
  Services = TRefPtr<TFormServices>::Adopt(GetFormServices(0, false));
  ASSERT_TRUE(Services && Services->Control);
  Services->SetBoundsRect(TRect{0, 0, 1200, 800});
  Frame = new videoconverter::TMainFrame(Services->Control, String());
  // A show that plays where nothing is drawn never ends, and its play loop
  // would keep the test's own loop from getting back: past the deadline
  // the play loop is paused, so such a fault fails instead of hanging.
  TPlayAnimator* animator = Frame->Viewer->GetViewer()->Animator();
  ASSERT_NE(animator, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  animator->Wait = [animator, deadline](uint32_t ms) {
    if (std::chrono::steady_clock::now() > deadline) animator->SetPaused(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  };
  Services->Show();
  Frame->AddFiles({U(Clip)});
  ASSERT_TRUE(Pump([&] { return Frame->Viewer->HasProject(); })) << "no preview was built";
  EXPECT_TRUE(Pump([&] { return PreviewDrawn(); })) << "the preview drew nothing into the window";
}

// The window changes to the 3D device's surface, which repaints all of it on
// the device, in a message of its own once files are listed: not inside the
// turn that listed them, nor later in the one that opens the built preview.
// A window that goes first cancels the change.
TEST_F(ConverterPreview, TheWindowTakesThe3DSurfaceInAMessageOfItsOwnOnceFilesAreListed) {
  Services = TRefPtr<TFormServices>::Adopt(GetFormServices(0, false));
  ASSERT_TRUE(Services && Services->Control);
  Services->SetBoundsRect(TRect{0, 0, 1200, 800});
  Frame = new videoconverter::TMainFrame(Services->Control, String());
  Services->Show();
  App->ProcessMessages(0, 0);
  EXPECT_FALSE(Services->GetState(fsSurfaceMode)) << "a window without files keeps the software surface";
  Frame->AddFiles({U(Clip)});
  EXPECT_FALSE(Services->GetState(fsSurfaceMode)) << "changed in the turn that listed the files";
  EXPECT_NE(Frame->SurfaceSwitch, nullptr);
  App->ProcessMessages(0, 0);
  EXPECT_TRUE(Services->GetState(fsSurfaceMode)) << "not changed by the messages waiting after the listing";
  EXPECT_EQ(Frame->SurfaceSwitch, nullptr);

  TRefObject::Free(std::exchange(Frame, nullptr));
  Services.reset();
  App->ProcessMessages(0, 0);
  Services = TRefPtr<TFormServices>::Adopt(GetFormServices(0, false));
  Frame = new videoconverter::TMainFrame(Services->Control, String());
  Services->Show();
  Frame->AddFiles({U(Clip)});
  ASSERT_NE(Frame->SurfaceSwitch, nullptr);
  TRefObject::Free(std::exchange(Frame, nullptr));
  App->ProcessMessages(0, 0);  // the cancelled change reaches no window
  EXPECT_FALSE(Services->GetState(fsSurfaceMode));
}
