// The styled controls together in one window made through the form
// services, in the light and the dark theme at 96 and 144 dpi, headless and
// on a private X server, against the same golden pictures: a default, a
// disabled and a focused push button, a checked and an unchecked check box,
// a radio group, a flat and a drop-down speed button, a horizontal and a
// vertical scroll bar, a panel with an image, a scroll box whose content
// overflows both ways and a panel with a line of text. The first check box,
// the second radio button and the focused button get there by real input:
// clicks and a Space key through XTest on the X server, the same records
// injected headless.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "controls/tqCommFrameControls.h"
#include "controls/tqControlStyles.h"
#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqFrameScrollBox.h"
#include "controls/tqStdFrameControls.h"
#include "controls/tqStyledControls.h"
#include "platform/zqScreen.h"
#include "surfaces/hostDrawForm.h"
#include "text/fonts/ftFontFaces.h"
#include "text/fonts/ftFontUtils.h"
#include "tests/controls/GoldenWindow.h"
#include "tests/controls/StyledFixtures.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/XvfbServer.h"

// After everything else: Xlib's macros clash with names of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef None
#undef Bool
#undef Status

namespace fc = tqFrameControls;

namespace {

constexpr int32_t kWidth = 330, kHeight = 250;  // at 96 dpi

int32_t Scaled(int32_t Length, int32_t Dpi) { return static_cast<int32_t>(std::nearbyint(Length * Dpi / 96.0)); }

void Place(TFrameControl* C, int32_t L, int32_t T, int32_t R, int32_t B) {
  C->SetBoundsRect(TRect{C->ScaleX(L), C->ScaleY(T), C->ScaleX(R), C->ScaleY(B)});
}

struct TScene {
  TFrameButton* Focus = nullptr;
  TFrameCheckBox* First = nullptr;
  TFrameRadioButton* Second = nullptr;
  TRefPtr<framefix::TClickCounter> Clicks = MakeRef<framefix::TClickCounter>();
};

TFrameButton* AddButton(TFrameControl* Top, const String& Text, int32_t L, int32_t T) {
  TFrameButton* b = CreateButtonProc(Top->CreateChildFrame(), Text);
  b->GetCaptionControl()->SetText(Text);
  Place(b, L, T, L + 85, T + 24);
  return b;
}

void BuildScene(TFrameControl* Top, TScene& Scene) {
  TFrameButton* ok = AddButton(Top, u"&OK", 8, 8);
  ok->SetDefault(true);
  AddButton(Top, u"Off", 100, 8)->SetEnabled(false);
  Scene.Focus = AddButton(Top, u"Focus", 192, 8);
  Scene.Focus->GetEvents()->AddHandler(fc::fcClick, Scene.Clicks.get());

  const char16_t* boxes[] = {u"Checked", u"Unchecked"};
  for (int32_t i = 0; i < 2; ++i) {
    TFrameCheckBox* c = CreateCheckBoxProc(Top->CreateChildFrame(), boxes[i]);
    c->GetCaptionControl()->SetText(boxes[i]);
    Place(c, 8, 44 + i * 22, 8, 44 + i * 22);
    if (i == 0) Scene.First = c;
  }
  TFramePanel* group = CreateFramePanel(Top->CreateChildFrame(), u"group");
  Place(group, 110, 44, 200, 110);
  const char16_t* radios[] = {u"One", u"Two", u"Three"};
  for (int32_t i = 0; i < 3; ++i) {
    TFrameRadioButton* r = CreateRadioButtonProc(group->CreateChildFrame(), radios[i]);
    r->GetCaptionControl()->SetText(radios[i]);
    Place(r, 0, i * 22, 0, i * 22);
    if (i == 0) r->SetChecked(true);
    if (i == 1) Scene.Second = r;
  }

  TFrameSpeedButton* flat = CreateSpeedButtonProc(Top->CreateChildFrame(), u"flat");
  flat->GetCaptionControl()->SetText(u"Flat");
  flat->SetAutoWidth(true);
  Place(flat, 8, 96, 8, 96);
  TFrameSpeedButton* drop = CreateSpeedButtonProc(Top->CreateChildFrame(), u"drop");
  drop->SetFlat(0);
  drop->DropDown = 1;
  drop->GetCaptionControl()->SetText(u"Menu");
  drop->SetAutoWidth(true);
  Place(drop, 8, 128, 8, 128);

  TFrameScrollBar* h = CreateFrameHorzScrollBar(Top->CreateChildFrame(), u"h");
  Place(h, 8, 226, 200, 226);
  h->SetParams(0.3f, 0.25f, false);
  TFrameScrollBar* v = CreateFrameScrollBar(Top->CreateChildFrame(), u"v");
  Place(v, 304, 8, 304, 120);
  v->SetParams(0.7f, 0.4f, false);

  TFramePanel* panel = CreateFramePanel(Top->CreateChildFrame(), u"panel");
  panel->SetColor(Top->GetStyles()->SelFill | 0xFF000000u);
  Place(panel, 214, 44, 290, 110);
  TFrameImage* image = AddFrameImage(panel, framefix::DiscImage(), true);
  image->SetSize(panel->Width, panel->Height);
  image->SetScaleAt(static_cast<float>(panel->ScaleX(48)) / 32, 0.5f, 0.5f);

  // A panel's own line of text, centred, over its colour.
  TFramePanel* label = CreateFramePanel(Top->CreateChildFrame(), u"label");
  label->SetColor(Top->GetStyles()->TxtFill | 0xFF000000u);
  label->Text = u"Panel text";
  Place(label, 8, 170, 200, 200);

  TFrameScrollBox* box = CreateFrameScrollBox(Top->CreateChildFrame(), u"box");
  Place(box, 214, 120, 320, 210);
  box->Content->SetColor(Top->GetStyles()->TxtFill | 0xFF000000u);
  box->Content->SetSize(box->ScaleX(240), box->ScaleY(200));
  for (int32_t i = 0; i < 4; ++i) {
    TFramePanel* tile = CreateFramePanel(box->CreateChildFrame(), u"");
    tile->SetColor(i % 2 ? 0xFF2080C0u : 0xFFC08020u);
    Place(tile, 10 + i * 55, 10 + i * 45, 50 + i * 55, 40 + i * 45);
  }
}

// Clicks and keys: XTest through a connection of the test's own on the X
// server, the host's input injection headless.
class TInput {
 public:
  TInput(HWND Window, Display* X) : Window_(Window), X_(X) {}
  void Click(int32_t CX, int32_t CY) {
    Move(CX, CY);
    Button(true);
    Button(false);
  }
  void Move(int32_t CX, int32_t CY) {
    X0_ = CX;
    Y0_ = CY;
    if (X_) {
      HostClientToScreen(Window_, CX, CY);
      XTestFakeMotionEvent(X_, 0, CX, CY, 0);
      XSync(X_, False);
      return;
    }
    Inject(HostInputKind::Motion, 0, 0);
  }
  void Button(bool Down) {
    if (X_) {
      XTestFakeButtonEvent(X_, 1, Down ? True : False, 0);
      XSync(X_, False);
      return;
    }
    Inject(Down ? HostInputKind::ButtonDown : HostInputKind::ButtonUp, 1, 0);
  }
  void Space(bool Down) {
    if (X_) {
      XTestFakeKeyEvent(X_, XKeysymToKeycode(X_, XK_space), Down ? True : False, 0);
      XSync(X_, False);
      return;
    }
    Inject(Down ? HostInputKind::KeyDown : HostInputKind::KeyUp, 0, 0x20);
  }

 private:
  void Inject(HostInputKind Kind, uint32_t ButtonNo, uint32_t Key) {
    HostInput in;
    in.Kind = Kind;
    in.X = X0_;
    in.Y = Y0_;
    in.Button = ButtonNo;
    in.VirtualKey = Key;
    if (Key == 0x20 && Kind == HostInputKind::KeyDown) in.Text = u" ";
    HostInjectInput(Window_, in);
  }
  HWND Window_;
  Display* X_;
  int32_t X0_ = 0, Y0_ = 0;
};

// A point of a control in the window's client coordinates (the top control
// fills the client area): DX from its left, or its centre.
TPoint PointIn(TFrameControl* Top, TFrameControl* C, int32_t DX = -1) {
  const TPoint p = C->ClientToScreen(DX >= 0 ? DX : C->Width / 2, C->Height / 2);
  return Top->ScreenToClient(p.X, p.Y);
}

testsupport::TPicture DrawWindow(int32_t Dpi, bool Dark, Display* X) {
  goldenwin::TDpiScope scope(Dpi);
  // One pinned font file, so the pictures do not depend on the machine's
  // fonts; the services are left as they were found.
  const bool hadFonts = FontUtils() != nullptr;
  EXPECT_TRUE(UsePrivateFontFiles({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}));
  InstallFontUtils();
  InstallHostDrawSurfaceHook();
  testsupport::FreshApplication();
  InstallDrawFormServices();
  InstallStyledControls();
  // The stores and the theme's shared styles keep the default font of the
  // font services they were made under: made again under the pinned ones,
  // and let go at the end for the tests after this one.
  FreeThemeControlStyles();
  DoneControlStylesUnit();
  SetDarkModeSetting(Dark);
  testsupport::TPicture picture;
  {
    auto services = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(0, false)));
    TServiceForm* form = services->Form;
    form->SetClientSize(Scaled(kWidth, Dpi), Scaled(kHeight, Dpi));
    auto* top = new TFrameControl(services->Root()->CreateChildFrame());
    top->SetSize(Scaled(kWidth, Dpi), Scaled(kHeight, Dpi));
    TScene scene;
    BuildScene(top, scene);
    services->Show();
    HostSetActiveWindow(form->Controller->GetHandle());
    goldenwin::ReadForm(form, X != nullptr);

    TInput input(form->Controller->GetHandle(), X);
    const TPoint box = PointIn(top, scene.First, scene.First->ScaleX(6));
    input.Click(box.X, box.Y);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return scene.First->GetChecked(); }));
    const TPoint radio = PointIn(top, scene.Second, scene.Second->ScaleX(30));
    input.Click(radio.X, radio.Y);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return scene.Second->Checked != 0; }));
    const TPoint button = PointIn(top, scene.Focus);
    input.Click(button.X, button.Y);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return scene.Clicks->Clicks == 1 && scene.Focus->Focused; }));
    // Away from every control, so that nothing shows its hot look.
    input.Move(top->Width - 2, top->Height - 2);
    input.Space(true);
    input.Space(false);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return scene.Clicks->Clicks == 2; }));
    picture = goldenwin::ReadForm(form, X != nullptr);
    TRefObject::Free(top);
  }
  SetDarkModeSetting(false);
  FormServicesFactory() = nullptr;
  FreeThemeControlStyles();
  DoneControlStylesUnit();
  UninstallHostDrawSurfaceHook();
  HostCloseDisplay();
  testsupport::FreshApplication();
  if (!hadFonts) SetFontUtils(nullptr);
  UsePrivateFontFiles({});
  return picture;
}

std::string Name(int32_t Dpi, bool Dark) {
  return std::string("StyledControls") + (Dark ? "Dark" : "Light") + std::to_string(Dpi);
}

class GoldenStyledControls : public testing::TestWithParam<std::tuple<int32_t, bool>> {};

}  // namespace

TEST_P(GoldenStyledControls, HeadlessBackBuffer) {
  const auto [dpi, dark] = GetParam();
  HostUseHeadless();
  const testsupport::TPicture picture = DrawWindow(dpi, dark, nullptr);
  ASSERT_EQ(Scaled(kWidth, dpi), picture.Width);
  EXPECT_MATCHES_GOLDEN(Name(dpi, dark), picture, 2);
}

TEST_P(GoldenStyledControls, XvfbWindowWithRealInput) {
  const auto [dpi, dark] = GetParam();
  testsupport::XvfbServer server;
  XVFB_OR_SKIP(server, 640, 480);
  Display* input = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(input, nullptr);
  const testsupport::TPicture picture = DrawWindow(dpi, dark, input);
  XCloseDisplay(input);
  ASSERT_EQ(Scaled(kWidth, dpi), picture.Width);
  EXPECT_MATCHES_GOLDEN(Name(dpi, dark), picture, 2);
}

INSTANTIATE_TEST_SUITE_P(Themes, GoldenStyledControls, testing::Combine(testing::Values(96, 144), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int32_t, bool>>& i) {
                           return std::string(std::get<1>(i.param) ? "Dark" : "Light") + "At" +
                                  std::to_string(std::get<0>(i.param));
                         });
