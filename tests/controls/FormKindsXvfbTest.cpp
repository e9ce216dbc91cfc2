// The window kinds as the X server sees them, read back with Xlib from a
// private server: kind 3 asks to be left off the taskbar, kind 0 does not,
// and a popup (kind 5) is an override-redirect window owned by its owner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "surfaces/hostDrawForm.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/XvfbServer.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/controls/XServerFixtures.h"

namespace {

using xfix::FindByName;

std::vector<std::string> NetWmState(Display* D, Window W) {
  std::vector<std::string> out;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(D, W, XInternAtom(D, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* n = XGetAtomName(D, atoms[i]);
      out.emplace_back(n);
      XFree(n);
    }
    XFree(data);
  }
  return out;
}

bool Has(const std::vector<std::string>& V, const char* S) {
  for (const std::string& s : V)
    if (s == S) return true;
  return false;
}

}  // namespace

TEST(FormKindsXvfb, TheHintsOfKindsThreeAndFiveReadBackFromTheServer) {
  testsupport::XvfbServer server;
  XVFB_OR_SKIP(server, 800, 600);
  InstallHostDrawSurfaceHook();
  testsupport::FreshApplication();
  InstallDrawFormServices();
  Display* d = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(nullptr, d);
  {
    auto make = [](uint8_t Kind, TRect R) {
      auto s = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(Kind, false)));
      s->SetBoundsRect(R);
      return s;
    };
    auto main = make(0, {10, 10, 310, 210});
    auto dialog = make(3, {50, 50, 250, 150});
    auto popup = make(5, {100, 100, 200, 160});
    main->Show();
    dialog->Show();
    EXPECT_TRUE(popup->ShowOwned(main.get()));
    // Named once their windows exist, to find them among the server's.
    main->SetCaption(u"kind0");
    dialog->SetCaption(u"kind3");
    popup->SetCaption(u"kind5");
    for (int i = 0; i < 10; ++i) HostProcessMessages(20);
    XSync(d, False);
    const Window root = DefaultRootWindow(d);
    const Window w0 = FindByName(d, root, "kind0"), w3 = FindByName(d, root, "kind3");
    const Window w5 = FindByName(d, root, "kind5");
    ASSERT_NE(0u, w0);
    ASSERT_NE(0u, w3);
    ASSERT_NE(0u, w5);
    EXPECT_TRUE(Has(NetWmState(d, w3), "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_FALSE(Has(NetWmState(d, w0), "_NET_WM_STATE_SKIP_TASKBAR"));
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(d, w5, &a));
    EXPECT_TRUE(a.override_redirect) << "popups are never managed";
    Window owner = 0;
    ASSERT_TRUE(XGetTransientForHint(d, w5, &owner));
    EXPECT_EQ(w0, owner);
    HostFrame frame;
    ASSERT_TRUE(HostGetWindowFrame(dialog->Form->Controller->GetHandle(), frame));
    EXPECT_FALSE(frame.Resizable) << "kind 3 has a fixed border";
  }
  XCloseDisplay(d);
  FormServicesFactory() = nullptr;
  FreeThemeControlStyles();
  UninstallHostDrawSurfaceHook();
  HostCloseDisplay();
  testsupport::FreshApplication();
}
