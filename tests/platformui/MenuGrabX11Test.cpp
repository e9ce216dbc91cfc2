// A pop-up on a private X server: keys and clicks that the server delivers
// (through XTest, while no window of ours has the focus) reach the menu by
// its grab, a press outside it dismisses it, and the grab is gone after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/tqFrameControlStyles.h"
#include "platform/win32/winForms.h"
#include "platformui/winMenuServices.h"
#include "tests/platformui/MenuFixtures.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/XvfbServer.h"

// Xlib last: its macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Ends a menu that never got its input, so that a broken grab fails the
// test instead of hanging it.
bool WatchdogFired = false;
std::intptr_t WatchdogProc(HWND W, std::uint32_t Msg, std::uintptr_t WP, std::intptr_t LP) {
  if (Msg == HWM_TIMER) {
    WatchdogFired = true;
    EndMenu();
  }
  return HostDefWindowProc(W, Msg, WP, LP);
}

TEST(MenuGrabX11, ServerKeysAndClicksReachTheOpenMenu) {
  testsupport::XvfbServer server;
  XVFB_OR_SKIP(server, 640, 480);
  InitWinFormsUnit();
  testsupport::FreshApplication();
  Display* input = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(input, nullptr);
  {
    auto form = TRefPtr<TTqForm>::Adopt(new TTqForm);
    form->SetBounds(TRect{0, 0, 300, 200});
    form->SetVisible(true);
    auto services = TRefPtr<TMenuServices>::Adopt(
        CreateWinMenuServices(form->Controller->GetHandle(), GetThemeControlStyles(stLightTheme, 96, 96)));
    ASSERT_TRUE(services);
    const HWND watchdog = HostCreateWindow(u"", 1, 1, WatchdogProc);
    struct Case {
      const char* Name;
      bool Click;
      std::vector<int32_t> Expected;
    };
    for (const Case& c : {Case{"Down, Down, Return", false, {1}}, Case{"a press outside", true, {}}}) {
      auto d = TRefPtr<TMenuDesc>::Adopt(new TMenuDesc);
      d->AddItem(u"&First", 1)->AddItem(u"&Second", 2)->AddItem(u"&Third", 3);
      auto log = menufix::LogSelections(d.get());
      HWND grabbed = 0;
      MenuPopupShownHook() = [&](HWND P, int32_t) {
        grabbed = HostGetGrab();
        WatchdogFired = false;
        HostSetTimer(watchdog, 1, 10000);
        // The pointer away from every window of ours: without the grab the
        // server would give the input to the root window.
        XTestFakeMotionEvent(input, -1, 600, 450, 0);
        if (c.Click) {
          XTestFakeButtonEvent(input, 1, True, 0);
          XTestFakeButtonEvent(input, 1, False, 0);
        } else {
          for (KeySym k : {XK_Down, XK_Down, XK_Return}) {
            XTestFakeKeyEvent(input, XKeysymToKeycode(input, k), True, 0);
            XTestFakeKeyEvent(input, XKeysymToKeycode(input, k), False, 0);
          }
        }
        XFlush(input);
      };
      services->ShowPopup(50, 40, d.get());
      HostKillTimer(watchdog, 1);
      EXPECT_EQ(log->During, c.Expected) << c.Name;
      EXPECT_FALSE(WatchdogFired) << c.Name << ": the menu never got the server's input";
      EXPECT_NE(grabbed, 0u) << c.Name;
      EXPECT_EQ(HostGetGrab(), 0u) << c.Name;
      EXPECT_TRUE(OpenMenuPopups().empty()) << c.Name;
    }
    MenuPopupShownHook() = nullptr;
    HostDestroyWindow(watchdog);
  }
  XCloseDisplay(input);
  HostCloseDisplay();
  testsupport::FreshApplication();
}

}  // namespace
