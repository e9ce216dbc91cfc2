// The preview panel on the headless window system, drawn with the CPU
// device off screen, every service of a program role installed: the time
// texts, the bar's states and layout, a real clip previewed and played to
// its end, the tracker's drag and the clicks.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/VCEncoderRole.h"
#include "app/VCViewerPanel.h"
#include "controls/tqStdFrameControls.h"
#include "core/text/tqUnicode.h"
#include "export/presets/tqVideoConverterBuilder.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysPixelFormat.h"
#include "render3d/engine/DX11Wrapper.h"
#include "render3d/screen/Dev3DApp2.h"
#include "tests/app/ConversionFixtures.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/TestSupport.h"
#include "tests/viewer/HeadlessForm.h"

namespace cf = conversionfixture;
namespace fc = tqFrameControls;

namespace {

TEST(ViewerPanelTimes, PositionAndTotalTexts) {
  const struct {
    int32_t Ms;
    const char16_t* Position;
    const char16_t* Total;
  } cases[] = {
      {0, u"00:00.000", u"00:00"},
      {999, u"00:00.999", u"00:00"},
      {65432, u"01:05.432", u"01:05"},
      {3599999, u"59:59.999", u"59:59"},
      {3600000, u"60:00.000", u"60:00"},
      {3601000, u"1:00:01.000", u"1:00:01"},
      {36061005, u"10:01:01.005", u"10:01:01"},
      {-5, u"00:00.000", u"00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String(c.Position), ViewerPositionText(c.Ms)) << c.Ms;
    EXPECT_EQ(String(c.Total), ViewerTotalText(c.Ms)) << c.Ms;
  }
}

TEST(ViewerPanelProject, TheBuiltInProjectTakesTheFileAndItsDuration) {
  TRefPtr<TIniFile> doc = NewPreviewProject();
  EXPECT_EQ(1920, TIniFile::ReadInteger(doc.get(), u"Main", u"opt_scr_width", 0));
  EXPECT_EQ(1080, TIniFile::ReadInteger(doc.get(), u"Main", u"opt_scr_height", 0));
  EXPECT_EQ(String(u"VideoPrj"), TIniFile::ReadString(doc.get(), u"Main", u"projectname", u""));
  EXPECT_EQ(1, TIniFile::ReadInteger(doc.get(), u"Times", u"opt_slidescount", 0));
  SetPreviewFile(doc.get(), u"/clips/holiday.mp4", 12345);
  EXPECT_EQ(12345, TIniFile::ReadInteger(doc.get(), u"Times", u"opt_synchpos1", 0));
  TIniList* slide = TIniFile::FindSection(doc.get(), u"Slide1");
  ASSERT_NE(nullptr, slide);
  TIniList* video = FindMainClip(slide);
  ASSERT_NE(nullptr, video);
  EXPECT_EQ(String(u"/clips/holiday.mp4"), TIniList::ReadString(video, u"FileName", u""));
  EXPECT_EQ(String(u"12345"), TIniList::ReadString(video, u"Duration", u""));
  // A second file replaces the first rather than adding a clip.
  SetPreviewFile(doc.get(), u"/clips/b.mp4", 500);
  EXPECT_EQ(String(u"/clips/b.mp4"), TIniList::ReadString(FindMainClip(slide), u"FileName", u""));
  EXPECT_EQ(500, TIniFile::ReadInteger(doc.get(), u"Times", u"opt_synchpos1", 0));
}

// A window of 400 x 300 whose whole client area is the panel.
class ViewerPanel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const char* argv[] = {"app_tests"};
    Loaded = InitEncoderRole(1, argv);
    Root = testsupport::MakeTempDir("viewer-panel");
    if (Loaded) Clip = cf::MakeToneClip(Root, "clip", 320, 180, 25, 25, true);
  }
  static void TearDownTestSuite() { DoneEncoderRole(); }

  void SetUp() override {
    if (!Loaded) GTEST_SKIP() << "no FFmpeg libraries";
    Device = Get3DEngine()->CreateOffscreenDevice(400, 300);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.get());
    App = testsupport::FreshApplication();
    Form = MakeRef<viewertest::THeadlessForm>();
    Form->Screen = Screen.get();
    Form->SetClientSize(400, 300);
    Form->Show();
    Top = new TFrameControl(Form->RootFrame->InsertFrame(0));
    Top->SetBoundsRect(TRect{0, 0, 400, 300});
    Panel = new TVCViewerPanel(Top->CreateChildFrame());
    Panel->SetBoundsRect(TRect{0, 0, 400, 300});
  }
  void TearDown() override {
    if (Top) TRefObject::Free(Top);
    Form.reset();
    Screen.reset();
    Device.reset();
  }
  // Queue, ticks and repaint until the condition holds or 20 s passed.
  bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      App->ProcessMessages(0, 0);
      Form->RunTicks();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  bool OpenClip() {
    if (!Panel->PreviewFile(Utf8ToUnicode(Clip))) return false;
    return PumpUntil([this] { return Panel->TotalLength() > 0; });
  }
  static std::vector<TFrameControl*> BarControls(TVCViewerPanel* p) {
    return {p->PlayButton(), p->ReturnButton(), p->CurrentTimeCaption(), p->TotalTimeCaption(), p->Tracker()};
  }

  static inline bool Loaded = false;
  static inline std::string Root, Clip;
  TRefPtr<TRendererDevice> Device;
  TRefPtr<T3DScreen> Screen;
  TWinApplication* App = nullptr;
  TRefPtr<viewertest::THeadlessForm> Form;
  TFrameControl* Top = nullptr;
  TVCViewerPanel* Panel = nullptr;  // Top's
};

TEST_F(ViewerPanel, BeforeAnyProjectTheBarIsDisabledAndReadsZero) {
  EXPECT_FALSE(Panel->HasProject());
  EXPECT_TRUE(Panel->IsPaused());
  EXPECT_EQ(nullptr, Panel->PreviewDocument());
  for (TFrameControl* c : BarControls(Panel)) EXPECT_FALSE(c->GetEnabled()) << UnicodeToUtf8(TFrameControl::GetName(c));
  EXPECT_EQ(String(u"00:00.000"), Panel->CurrentTimeCaption()->Text);
  EXPECT_EQ(String(u"00:00"), Panel->TotalTimeCaption()->Text);
  // Clicks and a return change nothing without a project.
  Panel->ReturnToStart();
  Panel->HandleEvent(Panel->PlayButton(), fc::fcClick, 0);
  EXPECT_EQ(nullptr, Panel->GetViewer()->Engine());
}

TEST_F(ViewerPanel, TheBarRunsAlongTheBottomWithItsControlsInOrder) {
  EXPECT_EQ(TRect({0, 0, 400, 260}), Panel->GetViewer()->GetBoundsRect());
  EXPECT_EQ(TRect({0, 260, 400, 300}), Panel->Bar()->GetBoundsRect());
  // The buttons sit centred in slots of 25 x 25: 10 from the left, the
  // second 3 after the first, both in the bar's middle.
  for (TFrameMediaButton* b : {Panel->PlayButton(), Panel->ReturnButton()}) {
    const TRect r = b->GetBoundsRect();
    EXPECT_NEAR(20, (r.Top + r.Bottom) / 2.0, 1.0);
  }
  const TRect play = Panel->PlayButton()->GetBoundsRect();
  EXPECT_NEAR(22.5, (play.Left + play.Right) / 2.0, 1.0);
  EXPECT_EQ(28, Panel->ReturnButton()->GetBoundsRect().Left - play.Left);
  const TRect current = Panel->CurrentTimeCaption()->GetBoundsRect();
  const TRect total = Panel->TotalTimeCaption()->GetBoundsRect();
  const TRect tracker = Panel->Tracker()->GetBoundsRect();
  EXPECT_EQ(73, current.Left);
  EXPECT_EQ(Panel->CurrentTimeCaption()->GetWidth(), current.Right - current.Left);
  EXPECT_EQ(390, total.Right);
  EXPECT_EQ(Panel->TotalTimeCaption()->GetWidth(), total.Right - total.Left);
  EXPECT_EQ(current.Right + 10, tracker.Left);
  EXPECT_EQ(total.Left - 6, tracker.Right);
  // A wider window moves the total and stretches the tracker.
  Panel->SetBoundsRect(TRect{0, 0, 600, 300});
  EXPECT_EQ(590, Panel->TotalTimeCaption()->GetBoundsRect().Right);
  EXPECT_EQ(Panel->TotalTimeCaption()->GetBoundsRect().Left - 6, Panel->Tracker()->GetBoundsRect().Right);
}

TEST_F(ViewerPanel, AFileThatIsNoVideoOpensNothing) {
  testsupport::WriteFile(Root + "/garbage.mp4", std::string(4096, 'x'));
  EXPECT_FALSE(Panel->PreviewFile(Utf8ToUnicode(Root + "/garbage.mp4")));
  EXPECT_FALSE(Panel->PreviewFile(u"/nonexistent/clip.mp4"));
  EXPECT_FALSE(Panel->HasProject());
  for (TFrameControl* c : BarControls(Panel)) EXPECT_FALSE(c->GetEnabled());
}

TEST_F(ViewerPanel, AClipOpensPausedAtZeroAndPlaysToItsEnd) {
  ASSERT_FALSE(Clip.empty());
  ASSERT_TRUE(OpenClip());
  EXPECT_TRUE(Panel->HasProject());
  EXPECT_TRUE(Panel->IsPaused());
  EXPECT_TRUE(Panel->GetViewer()->Paused());
  EXPECT_EQ(1000, Panel->TotalLength());
  EXPECT_EQ(String(u"00:01"), Panel->TotalTimeCaption()->Text);
  for (TFrameControl* c : BarControls(Panel)) EXPECT_TRUE(c->GetEnabled()) << UnicodeToUtf8(TFrameControl::GetName(c));
  EXPECT_EQ(1000, TIniFile::ReadInteger(Panel->PreviewDocument(), u"Times", u"opt_synchpos1", 0));
  // The paused first frame (a busy pattern) is drawn into the view on the
  // window's device: its middle holds the clip, not the slide's black.
  TFrameShowViewer* viewer = Panel->GetViewer();
  viewer->Engine()->DrawController()->Drawer()->Offscreen = true;
  ASSERT_TRUE(PumpUntil([&] {
    viewer->Invalidate();
    viewer->RepaintNow();
    return viewer->Engine()->FramesDrawn() > 0 && viewer->Engine()->AreSlidesReady() && !viewer->ReadyCheckPending();
  }));
  viewer->Invalidate();
  viewer->RepaintNow();
  auto bitmap = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(400, 300, PixelFormatByName(u"A8R8G8B8")));
  ASSERT_TRUE(viewer->Engine()->DrawController()->Drawer()->ReadPixels(bitmap.get()));
  const uint32_t middle = reinterpret_cast<const uint32_t*>(bitmap->Rows[130])[200] & 0xFFFFFFu;
  EXPECT_NE(0xDCDCDCu, middle);
  EXPECT_NE(0u, middle);  // the slide's own black

  // Play: the show runs (its sound through the audio player's output) and
  // stops itself at the end, which becomes the start position.
  Panel->HandleEvent(Panel->PlayButton(), fc::fcClick, 0);
  EXPECT_FALSE(Panel->IsPaused());
  EXPECT_EQ(kViewerPauseGlyph, Panel->PlayButton()->ImageIndex);
  EXPECT_FALSE(Panel->GetViewer()->Paused());
  ASSERT_TRUE(PumpUntil([this] { return Panel->IsPaused(); })) << Panel->CurrentPosition();
  EXPECT_EQ(1000, Panel->CurrentPosition());
  EXPECT_EQ(1000, Panel->StartPosition());
  EXPECT_TRUE(Panel->GetViewer()->Paused());
  EXPECT_FLOAT_EQ(1.f, Panel->Tracker()->Position);
  EXPECT_EQ(String(u"00:01.000"), Panel->CurrentTimeCaption()->Text);
  // Returning goes to where playback last started: the end.
  Panel->ReturnToStart();
  EXPECT_EQ(1000, Panel->CurrentPosition());
  EXPECT_TRUE(Panel->IsPaused());
  // The current time, a link, goes back to the beginning.
  Panel->HandleEvent(Panel->CurrentTimeCaption(), fc::fcClick, 0);
  EXPECT_TRUE(PumpUntil([this] { return Panel->CurrentPosition() == 0; })) << Panel->CurrentPosition();
}

TEST_F(ViewerPanel, DraggingTheTrackerSeeksPausedAndTheReleaseResumes) {
  ASSERT_FALSE(Clip.empty());
  ASSERT_TRUE(OpenClip());
  Panel->SetPaused(false);
  ASSERT_FALSE(Panel->GetViewer()->Paused());
  TFrameMediaTracker* tracker = Panel->Tracker();
  tracker->Dragging = true;
  tracker->SetPositionValue(0.5f);
  EXPECT_EQ(500, Panel->CurrentPosition());
  EXPECT_EQ(String(u"00:00.500"), Panel->CurrentTimeCaption()->Text);
  EXPECT_TRUE(Panel->GetViewer()->Paused());  // the seek holds the show
  EXPECT_EQ(kViewerPauseGlyph, Panel->PlayButton()->ImageIndex);  // the button remembers playing
  EXPECT_FALSE(Panel->IsPaused());
  tracker->Dragging = false;
  tracker->Changed(0);
  EXPECT_FALSE(Panel->GetViewer()->Paused());

  // Paused before the drag, the release leaves it paused.
  Panel->SetPaused(true);
  tracker->Dragging = true;
  tracker->SetPositionValue(0.25f);
  tracker->Dragging = false;
  tracker->Changed(0);
  EXPECT_TRUE(Panel->GetViewer()->Paused());
  EXPECT_EQ(250, Panel->CurrentPosition());
}

TEST_F(ViewerPanel, PositionReportsMoveTheTrackerWithoutSeeking) {
  ASSERT_FALSE(Clip.empty());
  ASSERT_TRUE(OpenClip());
  Panel->PositionChanged(250, 1000);
  EXPECT_FLOAT_EQ(0.25f, Panel->Tracker()->Position);
  EXPECT_EQ(250, Panel->CurrentPosition());
  EXPECT_EQ(String(u"00:00.250"), Panel->CurrentTimeCaption()->Text);
  // Totals of an hour and of an hour and a second, as the engine reports
  // them.
  Panel->PositionChanged(0, 3600000);
  EXPECT_EQ(String(u"60:00"), Panel->TotalTimeCaption()->Text);
  Panel->PositionChanged(3600000, 3601000);
  EXPECT_EQ(String(u"1:00:01"), Panel->TotalTimeCaption()->Text);
  EXPECT_EQ(String(u"60:00.000"), Panel->CurrentTimeCaption()->Text);
  // The wider texts were laid out again at their preferred widths.
  EXPECT_EQ(Panel->TotalTimeCaption()->GetWidth(), Panel->TotalTimeCaption()->Width);
  EXPECT_EQ(Panel->CurrentTimeCaption()->GetWidth(), Panel->CurrentTimeCaption()->Width);
}

TEST_F(ViewerPanel, APressOnTheViewerTogglesPlayingAndClearsAButtonsFocus) {
  ASSERT_FALSE(Clip.empty());
  ASSERT_TRUE(OpenClip());
  TFrameButton* button = CreateButtonProc(Top->CreateChildFrame(), u"OK");
  ASSERT_NE(nullptr, button);
  button->SetFocus();
  ASSERT_EQ(button, Top->ActiveChild);
  tqDrawFrameUtils::TMouseData press;
  press.Kind = tqDrawFrameUtils::fmDown;
  press.Button = 1;
  Panel->GetViewer()->MouseEvent(press);
  EXPECT_FALSE(Panel->IsPaused());
  EXPECT_EQ(nullptr, Top->ActiveChild);
  Panel->GetViewer()->MouseEvent(press);
  EXPECT_TRUE(Panel->IsPaused());
  // A right press neither plays nor pauses.
  press.Button = 4;
  Panel->GetViewer()->MouseEvent(press);
  EXPECT_TRUE(Panel->IsPaused());
}

}  // namespace
