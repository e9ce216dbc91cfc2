// The drawn encoder progress form on the headless window system, driven by
// a scripted job on the test's clock: what the bars, captions and buttons
// show while a run goes and after it, pause and resume for an embedding
// window, the embedded form without buttons, closing the stand-alone window
// in the middle of a run, a done callback that frees the form, and the
// picture of a running form against its golden.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/VCEncoderFormView.h"
#include "controls/tqDrawFormServices.h"
#include "core/text/tqUnicode.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "tests/controls/GoldenWindow.h"
#include "tests/export/ScriptedEncoderJob.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/ToolkitScope.h"

namespace {

std::string A(const String& s) { return UnicodeToUtf8(s); }

// The job's preview: a small picture of two colour bands.
TImage* BandsPreview() {
  auto* b = new TDirectBitmap(32, 18, pfA8R8G8B8());
  b->FillRect(TRect{0, 0, 16, 18}, MakeFColorA(200, 40, 40, 255));
  b->FillRect(TRect{16, 0, 32, 18}, MakeFColorA(40, 40, 200, 255));
  return CreateImageFromBitmap(b, true, u"preview");
}

// The 23 fields of a parameter string; outputs joined with "?" make a batch.
String Line(const std::string& projects, const std::string& outputs) {
  return Utf8ToUnicode(projects + "|0|" + outputs +
                       "|854|480|||||640|360|aac|libx264|1300|25|1|128|44100|0|1||-preset ultrafast|[note]");
}

class EncoderFormView : public ::testing::Test {
 protected:
  void SetUp() override {
    HostUseHeadless();
    Toolkit = std::make_unique<widgetfix::TToolkitScope>();
    Dir = testsupport::MakeTempDir("encoder-form");
    Script.Now = &Now;
    Script.LengthMs = 3000;
    Script.RenderLengthMs = 3000;
    Script.Preview = BandsPreview;
  }
  void TearDown() override {
    Window.reset();
    Toolkit.reset();
  }
  // The form's logic on the test's clock and job; its files in the test's
  // folder.
  void Prepare(TFrameEncoderFormView* view) {
    TKivFrameEncoder* e = view->Encoder();
    e->Clock = [this] { return Now; };
    e->CreateJob = [this] { return new formjob::TScriptedJob(&Script); };
    e->SettingsFolder = Utf8ToUnicode(Dir);
    e->ProgramFolder = Utf8ToUnicode(Dir);
    e->TempFolder = Utf8ToUnicode(Dir + "/tmp");
    view->OnOpen = [this](const String& target, bool inFolder) { Opened.push_back(A(target) + (inFolder ? " (folder)" : "")); };
    view->OnMessageBox = [this](TMessageIcon, const String& text, const std::vector<String>&) {
      Asked.push_back(A(text));
      return Answer;
    };
  }
  // A stand-alone window of the form, not ticking by itself.
  TFrameEncoderFormView* OpenWindow(const String& line) {
    TFrameEncoderFormView* view = ShowEncoderWindow(line, [this] { ++Closed; }, Window, [this](TFrameEncoderFormView* v) {
      Prepare(v);
    });
    if (view) {
      view->SetTicking(false);
      Window->SetBoundsRect(TRect{20, 20, 660, 420});
    }
    return view;
  }
  // Ticks every 50 ms of the test's clock up to the time.
  void RunTo(TFrameEncoderFormView* view, uint32_t t) {
    while (Now < t) {
      Now += 50;
      view->Tick();
    }
  }
  static std::string Text(TFrameCaption* c) { return A(c->Text); }

  std::unique_ptr<widgetfix::TToolkitScope> Toolkit;
  std::string Dir;
  uint32_t Now = 0;
  formjob::TJobScript Script;
  TRefPtr<TFormServices> Window;
  std::vector<std::string> Opened, Asked;
  int32_t Answer = 0;
  int Closed = 0;
};

TEST_F(EncoderFormView, ARunShowsItsProgressAndEndsWithTheResultButtons) {
  TFrameEncoderFormView* view = OpenWindow(Line("a.kiv", Dir + "/a.mp4"));
  ASSERT_NE(nullptr, view);
  EXPECT_EQ("Video output [note]", A(view->FormCaption()));
  EXPECT_EQ(Dir + "/a.mp4", Text(view->Caption(TFormCaption::OutputFile)));
  EXPECT_TRUE(view->ButtonVisible(TFormButton::Pause));
  EXPECT_TRUE(view->ButtonVisible(TFormButton::Cancel));
  for (TFormButton b : {TFormButton::Close, TFormButton::Play, TFormButton::ShowInFolder})
    EXPECT_FALSE(view->ButtonVisible(b));
  EXPECT_FALSE(view->BatchBar()->GetVisible()) << "one item: no batch bar";

  // The form looks every 200 ms (at 50, 250, ... here): its last look
  // found 1250 of 3000 ms done.
  RunTo(view, 1250);
  EXPECT_NEAR(41.67, view->Encoder()->GetProgress(), 0.01);
  EXPECT_NEAR(view->Encoder()->GetProgress(), view->RunBar()->Percent, 0.01);
  EXPECT_EQ("Elapsed: 00:00:01", Text(view->Caption(TFormCaption::Elapsed)));
  EXPECT_EQ("Remaining: 00:00:01", Text(view->Caption(TFormCaption::Remaining)));  // 1750 ms
  EXPECT_EQ("25 FPS", Text(view->Caption(TFormCaption::Fps)));  // as fast as the show plays
  EXPECT_NE(nullptr, view->PreviewImage()->Image);
  // The frame keeps its 16:9 shape inside the preview area, centred.
  const TRect shown = view->PreviewImage()->GetBoundsRect();
  const TRect area = view->PreviewPanel()->GetBoundsRect();
  EXPECT_NEAR(32.0 / 18.0, double(shown.Right - shown.Left) / (shown.Bottom - shown.Top), 0.05);
  EXPECT_NEAR((area.Right - area.Left) / 2.0, (shown.Left + shown.Right) / 2.0, 1.0);

  RunTo(view, 3400);
  EXPECT_EQ(TEncoderFormState::Ended, view->Encoder()->State());
  EXPECT_TRUE(view->Encoder()->Success());
  EXPECT_DOUBLE_EQ(100.0, view->Encoder()->GetProgress());
  EXPECT_DOUBLE_EQ(1.0, view->TaskBarProgress());
  EXPECT_TRUE(view->ReadyShown());
  EXPECT_FALSE(view->ButtonVisible(TFormButton::Pause));
  EXPECT_FALSE(view->ButtonVisible(TFormButton::Cancel));
  for (TFormButton b : {TFormButton::Close, TFormButton::Play, TFormButton::ShowInFolder})
    EXPECT_TRUE(view->ButtonVisible(b));
  EXPECT_FALSE(view->Caption(TFormCaption::Remaining)->GetVisible());

  // The result buttons act through the desktop's handler.
  view->HandleEvent(view->Button(TFormButton::Play), tqFrameControls::fcClick, 0);
  view->HandleEvent(view->Button(TFormButton::ShowInFolder), tqFrameControls::fcClick, 0);
  EXPECT_EQ((std::vector<std::string>{Dir + "/a.mp4", Dir + "/a.mp4 (folder)"}), Opened);
  // Closing a finished run asks nothing and lets the window go.
  Window->Close(0);
  EXPECT_TRUE(Asked.empty());
  EXPECT_EQ(1, Closed);
}

TEST_F(EncoderFormView, ABatchNamesTheOutputBeingEncodedAndFillsItsBar) {
  TFrameEncoderFormView* view = OpenWindow(Line("1.kiv?2.kiv?3.kiv", "1.mp4?2.mp4?3.mp4"));
  ASSERT_NE(nullptr, view);
  Script.LengthMs = 1000;
  EXPECT_TRUE(view->BatchBar()->GetVisible());
  EXPECT_TRUE(view->Caption(TFormCaption::BatchLabel)->GetVisible());
  std::vector<std::string> names;
  std::vector<double> atStart;
  size_t seen = Script.Started.size();  // the first item started with the window
  while (view->Encoder()->State() != TEncoderFormState::Ended && Now < 10000) {
    Now += 50;
    view->Tick();
    if (Script.Started.size() > seen) {
      seen = Script.Started.size();
      names.push_back(Text(view->Caption(TFormCaption::OutputFile)));
      atStart.push_back(view->Encoder()->GetBatchProgress());
    }
  }
  EXPECT_EQ((std::vector<std::string>{"2.mp4", "3.mp4"}), names);
  ASSERT_EQ(2u, atStart.size());
  EXPECT_NEAR(33.33, atStart[0], 0.01);
  EXPECT_NEAR(66.67, atStart[1], 0.01);
  EXPECT_DOUBLE_EQ(100.0, view->Encoder()->GetBatchProgress());
  EXPECT_NEAR(100.0, view->BatchBar()->Percent, 0.01);
}

TEST_F(EncoderFormView, PauseAndResumeWorkWithoutTheFormsButton) {
  TFrameEncoderFormView* view = OpenWindow(Line("a.kiv", Dir + "/a.mp4"));
  ASSERT_NE(nullptr, view);
  TKivFrameEncoder* e = view->Encoder();
  e->HideButtons();
  RunTo(view, 400);
  e->SetPaused(true);
  EXPECT_TRUE(e->IsPaused());
  EXPECT_EQ("Resume", A(view->Button(TFormButton::Pause)->GetCaptionControl()->Text));
  e->SetPaused(true);  // twice is still paused
  EXPECT_TRUE(e->IsPaused());
  e->SetPaused(false);
  EXPECT_FALSE(e->IsPaused());
  EXPECT_EQ("Pause", A(view->Button(TFormButton::Pause)->GetCaptionControl()->Text));
  RunTo(view, 3400);
  EXPECT_FALSE(e->IsPaused()) << "nothing to pause after the run";
  e->SetPaused(true);
  EXPECT_FALSE(e->IsPaused());
}

TEST_F(EncoderFormView, EmbeddedTheFormShowsNoButtonsAndTheDoneCallbackMayFreeIt) {
  Window = TRefPtr<TFormServices>::Adopt(GetFormServices(0, false));
  auto* drawn = dynamic_cast<TDrawFormServices*>(Window.get());
  ASSERT_TRUE(drawn && drawn->Root());
  Window->SetBoundsRect(TRect{0, 0, 800, 500});
  Window->Show();
  TFramePanel* panel = CreateFramePanel(drawn->Root()->CreateChildFrame(), u"TaskPanel");
  panel->SetBoundsRect(TRect{200, 0, 800, 500});
  auto* view = new TFrameEncoderFormView(panel);
  Prepare(view);
  EXPECT_EQ(TRect({0, 0, 600, 500}), view->GetBoundsRect()) << "it fills its owner";
  const int32_t standaloneHeight = view->PreviewPanel()->GetBoundsRect().Bottom;
  view->Encoder()->HideButtons();
  view->Layout();
  EXPECT_GT(view->PreviewPanel()->GetBoundsRect().Bottom, standaloneHeight) << "the buttons' row goes to the preview";
  int done = 0;
  view->Encoder()->OnDone = [&](bool closed) {
    ++done;
    EXPECT_FALSE(closed);
    for (int32_t b = 0; b < static_cast<int32_t>(TFormButton::Count); ++b)
      EXPECT_FALSE(view->ButtonVisible(static_cast<TFormButton>(b))) << b;
    // The task list frees the finished unit's form from here.
    TRefObject::Free(view);
  };
  view->Encoder()->Start(Line("a.kiv", Dir + "/a.mp4"));
  for (int i = 0; i < 200 && done == 0; ++i) {
    Now += 50;
    view->Tick();
  }
  EXPECT_EQ(1, done);
  EXPECT_TRUE(panel->Children.empty());
  EXPECT_TRUE(Asked.empty());
}

TEST_F(EncoderFormView, ClosingTheWindowMidRunAsksThenStopsAndClosesOnceStopped) {
  TFrameEncoderFormView* view = OpenWindow(Line("a.kiv", Dir + "/a.mp4"));
  ASSERT_NE(nullptr, view);
  RunTo(view, 600);
  // "No" keeps the window and the run.
  Answer = 1;
  Window->Close(0);
  EXPECT_EQ(1u, Asked.size());
  EXPECT_EQ(0, Closed);
  EXPECT_EQ(0, Script.Stops);
  RunTo(view, 800);
  EXPECT_EQ(TEncoderFormState::Encoding, view->Encoder()->State());
  // "Yes" stops the job; the window stays until the next tick has ended
  // the run, then closes without asking again.
  Answer = 0;
  Window->Close(0);
  EXPECT_EQ(2u, Asked.size());
  EXPECT_EQ(0, Closed);
  EXPECT_GE(Script.Stops, 1);
  RunTo(view, 1000);
  EXPECT_EQ(TEncoderFormState::Ended, view->Encoder()->State());
  EXPECT_FALSE(view->Encoder()->Success());
  EXPECT_EQ(1, Closed);
  EXPECT_EQ(2u, Asked.size());
}

TEST_F(EncoderFormView, ARunningFormMatchesItsPicture) {
  TFrameEncoderFormView* view = OpenWindow(Line("a.kiv", "/videos/holiday.mp4"));
  ASSERT_NE(nullptr, view);
  RunTo(view, 1200);
  auto* drawn = dynamic_cast<TDrawFormServices*>(Window.get());
  ASSERT_NE(nullptr, drawn);
  // The changes since the window was shown are painted by the
  // application's message loop.
  testsupport::PumpUntil(static_cast<TWinApplication*>(WinApplication()), [] { return false; }, 0.2);
  Window->ProcessUpdates();
  const testsupport::TPicture picture = goldenwin::ReadForm(drawn->Form, false);
  ASSERT_EQ(640, picture.Width);
  EXPECT_MATCHES_GOLDEN("EncoderFormRunning", picture, 2);
}

}  // namespace
