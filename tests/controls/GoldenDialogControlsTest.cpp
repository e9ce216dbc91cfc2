// A dialog window in the light and the dark theme at 96 and 144 dpi,
// headless and on a private X server, against the same golden pictures:
// the dialog form's content in the dialog fill above its row of two styled
// push buttons, and in the content two themed tab controls, the scrolling
// layout (arrows, a cut tab) left and the squeezing one (equal shares,
// captions cut) right, with a vertical splitter panel between them. A page
// other than the first is active in each. The pointer, moved by real input
// (XTest on the server, the window system's injected motion headless),
// makes one control hot at a time: a tab of the scrolling control, a tab of
// the squeezing one, then the Cancel button; the golden shows the three
// pictures one above the other.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cmath>
#include <string>
#include <thread>

#include "controls/tqControlStyles.h"
#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameCaption.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqFrameDialogForm.h"
#include "controls/tqKIVDialogTheme.h"
#include "controls/tqStyledButton.h"
#include "controls/tqStyledControls.h"
#include "controls/tqThemedTabControl.h"
#include "platform/tqApplication.h"
#include "surfaces/hostDrawForm.h"
#include "tests/controls/GoldenWindow.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/XvfbServer.h"

// Xlib last: its macros would rename names of the test framework.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef None
#undef Bool
#undef Status

namespace {

constexpr int32_t kWidth = 360, kHeight = 200;  // the content at 96 dpi, above the row
constexpr int32_t kSplitAt = 170, kSplitterWidth = 5;

int32_t Scaled(int32_t Length, int32_t Dpi) { return static_cast<int32_t>(std::nearbyint(Length * Dpi / 96.0)); }

// The standard controls' hooks and the tab-control hook, put back after a
// test that installs the styled looks.
struct TLookScope {
  TLookScope()
      : Button(CreateButtonProc),
        CheckBox(CreateCheckBoxProc),
        Radio(CreateRadioButtonProc),
        Speed(CreateSpeedButtonProc),
        ScrollBar(CreateScrollBarProc),
        Tabs(CreateTabControlHook),
        TabTheme(TabControlThemeClass) {
    InstallStyledControls();
    InstallThemedTabControl();
  }
  ~TLookScope() {
    CreateButtonProc = Button;
    CreateCheckBoxProc = CheckBox;
    CreateRadioButtonProc = Radio;
    CreateSpeedButtonProc = Speed;
    CreateScrollBarProc = ScrollBar;
    CreateTabControlHook = Tabs;
    TabControlThemeClass = TabTheme;
  }
  decltype(CreateButtonProc) Button;
  decltype(CreateCheckBoxProc) CheckBox;
  decltype(CreateRadioButtonProc) Radio;
  decltype(CreateSpeedButtonProc) Speed;
  decltype(CreateScrollBarProc) ScrollBar;
  decltype(CreateTabControlHook) Tabs;
  const TControlThemeClass* TabTheme;
};

struct TScene {
  TFrameDialogForm* Dialog = nullptr;
  TThemedTabControl* Scrolling = nullptr;
  TThemedTabControl* Squeezing = nullptr;
};

TThemedTabControl* AddTabs(TFrameControl* Parent, int32_t Layout, std::initializer_list<const char16_t*> Captions,
                           int32_t Active) {
  auto* tabs = static_cast<TThemedTabControl*>(CreateTabControl(Parent->CreateChildFrame()));
  tabs->SetLayoutMode(Layout);
  for (const char16_t* c : Captions) tabs->AddPage()->GetCaptionControl()->SetText(c);
  TFramePage* page = tabs->GetPage(Active);
  TFrameCaption* text = CreateFrameCaption(page->CreateChildFrame(), u"");
  text->SetBoundsRect(TRect{text->ScaleX(8), text->ScaleY(8), text->ScaleX(150), text->ScaleY(26)});
  text->SetText(u"Page content");
  tabs->SetActivePage(page);
  return tabs;
}

TScene BuildScene(TDrawFormServices* Services, int32_t Dpi) {
  TScene s;
  s.Dialog = new TFrameDialogForm(Services->Root());
  TButtonsPanel* row = s.Dialog->GetButtonsPanel();
  row->AddButton(u"OK", kDialogOkName, nullptr);
  row->AddButton(u"Cancel", kDialogCancelName, nullptr);
  s.Dialog->SetClientSize(Scaled(kWidth, Dpi), Scaled(kHeight, Dpi));
  TFramePanel* content = s.Dialog->GetClientPanel();
  s.Scrolling = AddTabs(content, tlScrolling, {u"General", u"Video", u"Audio", u"Subtitles"}, 1);
  auto* splitter = new TSplitterPanel(content->CreateChildFrame(), soVertical);
  s.Squeezing = AddTabs(content, tlSqueezing, {u"Encoding", u"Filters", u"Output", u"Advanced"}, 2);
  splitter->SetBoundsRect(TRect{Scaled(kSplitAt, Dpi), 0, Scaled(kSplitAt + kSplitterWidth, Dpi), content->Height});
  AttachVertSplitter(splitter, s.Scrolling, s.Squeezing);
  return s;
}

// Pumps the window system until the condition holds; generous, since a
// loaded machine may take long to bring an event round.
bool PumpUntil(const std::function<bool()>& Done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Done() && std::chrono::steady_clock::now() < end) {
    HostProcessMessages(10);
    Application()->HandleMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return Done();
}

// Moves the pointer to the middle of the control.
void PointAt(TDrawForm* Form, Display* Input, TFrameControl* Control) {
  // In the window's client coordinates, where the root control starts.
  const TPoint local = TFrameControl::RootControl(Control)->ScreenToClientPt(
      Control->ClientToScreen(Control->Width / 2, Control->Height / 2));
  HWND window = Form->Controller->GetHandle();
  if (Input) {
    int32_t sx = local.X, sy = local.Y;
    ASSERT_TRUE(HostClientToScreen(window, sx, sy));
    XTestFakeMotionEvent(Input, -1, sx, sy, 0);
    XSync(Input, False);
  } else {
    HostInput in;
    in.Kind = HostInputKind::Motion;
    in.X = local.X;
    in.Y = local.Y;
    ASSERT_TRUE(HostInjectInput(window, in));
  }
}

// Both pictures, the second below the first.
testsupport::TPicture Stack(const testsupport::TPicture& A, const testsupport::TPicture& B) {
  testsupport::TPicture p = A;
  if (A.Width != B.Width) return p;
  p.Height += B.Height;
  p.Pixels.insert(p.Pixels.end(), B.Pixels.begin(), B.Pixels.end());
  return p;
}

testsupport::TPicture DrawScene(int32_t Dpi, bool Dark, Display* Input) {
  goldenwin::TDpiScope scope(Dpi);
  goldenwin::TPinnedFontScope fonts;
  TLookScope looks;
  InstallHostDrawSurfaceHook();
  testsupport::FreshApplication();
  InstallDrawFormServices();
  SetDarkModeSetting(Dark);
  testsupport::TPicture picture;
  {
    auto services = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(2, false)));
    services->SetPosition(20, 20);
    const TScene s = BuildScene(services.get(), Dpi);
    services->Show();
    const bool fromServer = Input != nullptr;
    goldenwin::ReadForm(services->Form, fromServer);
    // The simple tab theme draws a hot tab as any other, so the tabs' state
    // is asked; the push button's hot look shows in the picture.
    TThemedTabButton* scrolled = static_cast<TThemedPage*>(s.Scrolling->GetPage(0))->TabButton;
    TThemedTabButton* squeezed = static_cast<TThemedPage*>(s.Squeezing->GetPage(0))->TabButton;
    auto* cancel = static_cast<TStyledButton*>(s.Dialog->ButtonsPanel->Buttons.back());
    auto hoverOnly = [&](TFrameControl* Over) {
      PointAt(services->Form, Input, Over);
      return PumpUntil([&] {
        return scrolled->Hot == (Over == scrolled) && squeezed->Hot == (Over == squeezed) &&
               cancel->Hot == (Over == cancel);
      });
    };
    EXPECT_TRUE(hoverOnly(scrolled)) << "the pointer reached the scrolling control's tab";
    const testsupport::TPicture a = goldenwin::ReadForm(services->Form, fromServer);
    EXPECT_TRUE(hoverOnly(squeezed)) << "the pointer reached the squeezing control's tab";
    const testsupport::TPicture b = goldenwin::ReadForm(services->Form, fromServer);
    EXPECT_TRUE(hoverOnly(cancel)) << "the pointer reached the Cancel button";
    const testsupport::TPicture c = goldenwin::ReadForm(services->Form, fromServer);
    picture = Stack(Stack(a, b), c);
  }
  SetDarkModeSetting(false);
  FormServicesFactory() = nullptr;
  FreeThemeControlStyles();
  UninstallHostDrawSurfaceHook();
  HostCloseDisplay();
  testsupport::FreshApplication();
  return picture;
}

std::string Name(int32_t Dpi, bool Dark) {
  return std::string("DialogControls") + (Dark ? "Dark" : "Light") + std::to_string(Dpi);
}

class GoldenDialogControls : public testing::TestWithParam<std::tuple<int32_t, bool>> {};

}  // namespace

TEST_P(GoldenDialogControls, HeadlessBackBuffer) {
  const auto [dpi, dark] = GetParam();
  HostUseHeadless();
  const testsupport::TPicture picture = DrawScene(dpi, dark, nullptr);
  ASSERT_EQ(Scaled(kWidth, dpi), picture.Width);
  EXPECT_MATCHES_GOLDEN(Name(dpi, dark), picture, 2);
}

TEST_P(GoldenDialogControls, XvfbWindow) {
  const auto [dpi, dark] = GetParam();
  testsupport::XvfbServer server;
  XVFB_OR_SKIP(server, 800, 900);
  Display* input = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(input, nullptr);
  const testsupport::TPicture picture = DrawScene(dpi, dark, input);
  XCloseDisplay(input);
  ASSERT_EQ(Scaled(kWidth, dpi), picture.Width);
  EXPECT_MATCHES_GOLDEN(Name(dpi, dark), picture, 2);
}

INSTANTIATE_TEST_SUITE_P(Themes, GoldenDialogControls, testing::Combine(testing::Values(96, 144), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int32_t, bool>>& i) {
                           return std::string(std::get<1>(i.param) ? "Dark" : "Light") + "At" +
                                  std::to_string(std::get<0>(i.param));
                         });
