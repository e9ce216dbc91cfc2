// The encoder options dialog tried as a user would, on a private X server
// with real X input through XTest: the quality drop-down is opened with a
// click, "Low" is chosen in its menu with the keyboard, and OK is clicked;
// the dialog answers the parameter string of that choice.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "app/converter/KivEncoderOptionsFrame.h"
#include "controls/tqDrawFormServices.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "platform/tqApplication.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XvfbServer.h"
#include "tests/widgets/ToolkitScope.h"
#include "widgets/tqFrameComboBox.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;
// Generous: the machine may be loaded and the test runs under the sanitizers.
constexpr auto kDeadline = std::chrono::seconds(30);

bool PumpUntil(const std::function<bool()>& Condition) {
  const auto end = Clock::now() + kDeadline;
  while (Clock::now() < end) {
    Application()->HandleMessages();
    if (Condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Application()->HandleMessages();
  return Condition();
}

void ClickAt(Display* D, TPoint P) {
  XTestFakeMotionEvent(D, 0, P.X, P.Y, 0);
  XTestFakeButtonEvent(D, 1, True, 0);
  XTestFakeButtonEvent(D, 1, False, 0);
  XSync(D, False);
}

void Click(Display* D, TFrameControl* C) { ClickAt(D, C->ClientToScreen(C->Width / 2, C->Height / 2)); }

void Key(Display* D, KeySym Sym) {
  const KeyCode code = XKeysymToKeycode(D, Sym);
  XTestFakeKeyEvent(D, code, True, 0);
  XTestFakeKeyEvent(D, code, False, 0);
  XSync(D, False);
}

struct TOnShown : TEventHandler {
  std::function<void()> Then;
  void HandleEvent(TRefObject* S, uint32_t, int64_t) override {
    if (static_cast<TTqForm*>(S)->Visible && Then) std::exchange(Then, nullptr)();
  }
};

}  // namespace

TEST(EncoderOptionsXTest, ChooseTheLowQualityAndPressOk) {
  testsupport::XvfbServer server;
  std::string error;
  if (!server.Start(800, 600, 24, error)) GTEST_SKIP() << "no X server for this test: " << error;
  Display* d = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(nullptr, d);
  int event = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &errorBase, &major, &minor)) {
    XCloseDisplay(d);
    GTEST_SKIP() << "the X server has no XTest";
  }
  ASSERT_TRUE(HostOpenX11Display(server.Display()));
  const std::string root = testsupport::MakeTempDir("encoder-options-x");
  mkdir((root + "/out").c_str(), 0755);
  testsupport::WriteFile(root + "/encoder-hd.ini",
                         "[main]\nCodecV=libx264\nCodecA=aac\nQualityRange=34,20\nExt=mp4\nFPS=25,30\n"
                         "AudRate=128,256\nSampleRate=44100\n[Defaults]\nSampleRate=44100\n");
  testsupport::WriteFile(root + "/src.kiv", "[Main]\nprojectname=trip.kiv\n");
  String params;
  bool ok = false, chosen = false;
  {
    widgetfix::TToolkitScope scope(false);
    auto project = MakeRef<TIniFile>();
    project->LoadFromFile(Utf8ToUnicode(root + "/src.kiv"));
    auto settings = MakeRef<TIniFile>();
    TEncoderOptionsRequest r;
    r.ProjectFile = Utf8ToUnicode(root + "/src.kiv");
    r.DefaultOutputFolder = Utf8ToUnicode(root + "/out/");
    r.EncoderSettingsFolder = Utf8ToUnicode(root);
    r.MessageCaption = u"Reeltune";
    r.Project = project.get();
    r.Settings = settings.get();
    auto onShow = MakeRef<TOnShown>();
    EncoderOptionsShowHook() = [&](TKivEncoderOptionsFrame* F) {
      F->VendorPrefix = String();
      auto* s = dynamic_cast<TDrawFormServices*>(F->FormServices);
      ASSERT_TRUE(s && s->Form);
      onShow->Then = [&, F] {
        for (int i = 0; i < 10; ++i) HostProcessMessages(20);
        Click(d, F->QualityLevel);
        TComboHelper* h = FindComboHelper(F->QualityLevel);
        ASSERT_TRUE(PumpUntil([&] { return h && h->IsOpen(); })) << "the click opens the quality menu";
        Key(d, XK_Down);
        Key(d, XK_Down);
        Key(d, XK_Return);
        chosen = PumpUntil([&] { return !h->IsOpen() && F->QualityLevel->GetCaptionControl()->Text == u"Low"; });
        Click(d, F->OkButton);
        // The modal run ends when OK closes the form; a failed step leaves
        // it to the deadline and Escape.
        if (!PumpUntil([&] { return !F->FormServices->IsVisible(); })) Key(d, XK_Escape);
      };
      s->Form->Events->AddHandler(fcVisibility + 1u, onShow.get());
    };
    ok = ShowEncoderOptions(r, params);
    EncoderOptionsShowHook() = nullptr;
    EXPECT_EQ("2", UnicodeToUtf8(TIniFile::ReadString(settings.get(), EncoderOptionsSection, u"QualityIdx", u"")));
  }
  XCloseDisplay(d);
  EXPECT_TRUE(chosen);
  ASSERT_TRUE(ok);
  const std::string p = UnicodeToUtf8(params);
  EXPECT_EQ(", Low]", p.substr(p.size() - 6)) << p;
  // The low level (43) by the rule 34..20: 340 - 60.
  EXPECT_NE(std::string::npos, p.find("|aac|libx264|280|auto|auto|128|44100|0|")) << p;
  EXPECT_NE(std::string::npos, p.find("|" + root + "/out/trip.mp4|")) << p;
}
