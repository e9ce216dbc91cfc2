// The colour dialog tried as a user would, on a private X server with real
// X input through XTest: a click on a colour button opens the dialog; a
// preset cell is picked, a hex value typed and the pipette dragged over a
// window that another X client shows in a known colour; OK closes the
// dialog, the button shows the colour and the recent colours written to a
// settings file hold it. The dialog's window is also read back from the
// server and compared with the headless golden pictures.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/win32/winApplication.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XvfbServer.h"
#include "tests/widgets/ColorDialogFixture.h"
#include "widgets/tqFrameColorHelper.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xutil.h>

#include "tests/widgets/XTestInput.h"

namespace {

using namespace xtestinput;

void Settle() {
  for (int i = 0; i < 10; ++i) HostProcessMessages(20);
  Application()->HandleMessages();
}

std::string Utf8(const String& S) { return std::string(S.begin(), S.end()); }
TPoint CentreOf(TFrameControl* C) { return C->ClientToScreen(C->Width / 2, C->Height / 2); }

// The first window below Parent whose name is Name; 0 when none.
Window FindWindowNamed(Display* D, Window Parent, const char* Name) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(D, Parent, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(D, children[i], &name) && name) {
      if (std::string(name) == Name) found = children[i];
      XFree(name);
    }
    if (!found) found = FindWindowNamed(D, children[i], Name);
  }
  if (children) XFree(children);
  return found;
}

// The private server with XTest, and the program's connection to it.
class ColorDialogOnServer : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!Server.Start(1024, 768, 24, error)) GTEST_SKIP() << "no X server for this test: " << error;
    Input = XOpenDisplay(Server.Display().c_str());
    ASSERT_NE(nullptr, Input);
    int event = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(Input, &event, &errorBase, &major, &minor)) GTEST_SKIP() << "the X server has no XTest";
    ASSERT_TRUE(HostOpenX11Display(Server.Display()));
  }
  void TearDown() override {
    if (Other) XCloseDisplay(Other);
    if (Input) XCloseDisplay(Input);
  }
  // Another client's window filled with one colour (0xRRGGBB), unmanaged.
  TPoint ShowColouredWindow(int32_t X, int32_t Y, uint32_t Rgb) {
    Other = XOpenDisplay(Server.Display().c_str());
    if (!Other) return TPoint{};
    XSetWindowAttributes a{};
    a.background_pixel = Rgb;
    a.override_redirect = True;
    const Window w = XCreateWindow(Other, DefaultRootWindow(Other), X, Y, 80, 80, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
    XMapRaised(Other, w);
    XSync(Other, False);
    return TPoint{X + 40, Y + 40};
  }

  testsupport::XvfbServer Server;
  Display* Input = nullptr;
  Display* Other = nullptr;
};

}  // namespace

TEST_F(ColorDialogOnServer, AColourButtonTakesWhatThePipettePickedAfterAPresetAndAHexValue) {
  {
    colordlgfix::TDialogScope scope(false, false);
    scope.Main->SetBoundsRect(TRect{40, 40, 440, 240});
    const TPoint spot = ShowColouredWindow(880, 620, 0x2080C0);
    ASSERT_NE(0, spot.X);
    TFrameControl* root = scope.Main->Control;
    TFrameButton* button = CreateFrameButton(root->CreateChildFrame(), u"colour");
    button->SetBoundsRect(TRect{20, 20, 80, 50});
    TColorDlgHelper* helper = GetColorDlgHelper(button);
    helper->SetColor(0xFF000000u);
    Settle();

    bool ended = false;
    scope.Arm([&](TFrameColorDlgPanel* P) {
      // Whatever fails below, the dialog ends, so that its modal run does
      // not hold the test.
      struct TEnd {
        TFrameColorDlgPanel* Panel;
        bool& Ended;
        ~TEnd() {
          if (!Ended) colordlgfix::PressCancel(Panel);
          Ended = true;
        }
      } end{P, ended};
      Settle();
      // No window manager runs here to give the new window the keyboard:
      // the test does what one would.
      const Window dialog = FindWindowNamed(Input, DefaultRootWindow(Input), "Color Dialog");
      ASSERT_NE(0u, dialog);
      XSetInputFocus(Input, dialog, RevertToParent, CurrentTime);
      XSync(Input, False);
      EXPECT_TRUE(PumpUntil([&] { return HostGetActiveWindow() == colordlgfix::WindowOf(P); }));
      // A preset cell.
      ClickAt(Input, CentreOf(P->TabControl->GetPage(2)->GetTabButton()));
      EXPECT_TRUE(PumpUntil([&] { return P->TabControl->GetActivePage() == P->TabControl->GetPage(2); }));
      ClickAt(Input, CentreOf(P->PresetGrid->CellAt(4, 3)));
      EXPECT_TRUE(PumpUntil([&] { return P->Color == 0xFF0000FFu; })) << std::hex << P->Color;
      // A hex value, all of the field replaced.
      ClickAt(Input, CentreOf(P->Edits->HexEdit));
      EXPECT_TRUE(PumpUntil([&] { return P->Edits->HexEdit->Focused || P->Edits->HexEdit->Editor->Focused; }));
      Key(Input, XK_a, true);
      for (KeySym k : {XK_f, XK_f, XK_8, XK_0, XK_0, XK_0}) Key(Input, k);
      EXPECT_TRUE(PumpUntil([&] { return P->Color == 0xFFFF8000u; }))
          << std::hex << P->Color << " " << Utf8(P->Edits->HexEdit->GetText());
      EXPECT_EQ(0xFFFF8000u, P->Sample->GetNewColor());
      // The pipette, dragged to the other client's window.
      Move(Input, CentreOf(P->Pipette));
      Button(Input, true);
      for (int step = 1; step <= 4; ++step) {
        const TPoint from = CentreOf(P->Pipette);
        Move(Input, TPoint{from.X + (spot.X - from.X) * step / 4, from.Y + (spot.Y - from.Y) * step / 4});
        Settle();
      }
      EXPECT_TRUE(PumpUntil([&] { return P->Color == 0xFF2080C0u; })) << std::hex << P->Color;
      Button(Input, false);
      Settle();
      EXPECT_EQ(0xFF2080C0u, P->Color);
      ClickAt(Input, CentreOf(P->ModalHelper->OkButton));
      ended = true;  // the click ends the dialog once it is handled
    });
    ClickAt(Input, CentreOf(button));
    EXPECT_TRUE(PumpUntil([&] { return ended && helper->State == cdsIdle; }));
    EXPECT_TRUE(scope.Shown);
    EXPECT_EQ(0xFF2080C0u, helper->GetColor());
    ASSERT_NE(nullptr, helper->Swatch);
    EXPECT_EQ(0xFF2080C0u, helper->Swatch->GetDirectBitmap()->Rows32[5][5]) << "the button shows the colour";

    const std::string file = testsupport::MakeTempDir("colours") + "/ozr.ini";
    ASSERT_TRUE(scope.Document->SaveToFile(String(file.begin(), file.end())));
    auto reread = MakeRef<TIniFile>();
    ASSERT_TRUE(reread->LoadFromFile(String(file.begin(), file.end())));
    EXPECT_EQ(u"1", TIniFile::ReadString(reread.get(), u"ColorCache", u"Count", u""));
    EXPECT_EQ(u"4280320192", TIniFile::ReadString(reread.get(), u"ColorCache", u"Color0", u""));
    TRefObject::Free(button);
  }
  HostCloseDisplay();
}

// The dialog's window as the server shows it matches the headless pictures.
TEST_F(ColorDialogOnServer, TheDialogLooksAsHeadless) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    {
      colordlgfix::TDialogScope scope(dark, false);
      scope.SetRecent({0xFFE03C28u, 0x8028A050u, 0xFF3250C8u});
      testsupport::TPicture picture;
      TFColorA color = MakeFColorA(40, 160, 220, 200);
      scope.Show(color, true, [&](TFrameColorDlgPanel* P) {
        auto* s = dynamic_cast<TDrawFormServices*>(GetControlFormServices(P));
        picture = goldenwin::ReadForm(s->Form, true);
        colordlgfix::PressCancel(P);
      });
      ASSERT_TRUE(scope.Shown);
      ASSERT_GT(picture.Width, 0);
      EXPECT_MATCHES_GOLDEN(std::string("ColorDialog") + (dark ? "Dark" : "Light"), picture, 2);
    }
    HostCloseDisplay();
    ASSERT_TRUE(HostOpenX11Display(Server.Display()));
  }
  HostCloseDisplay();
}
