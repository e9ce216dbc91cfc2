// Drops from another program (a helper client with its own connection and
// thread, acting as a file manager's drag source) onto a drawn form's window
// on a real X server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "core/text/tqUnicode.h"
#include "host/window/HostDragDrop.h"
#include "host/window/HostSelection.h"
#include "platformui/winOsDragDrop.h"
#include "surfaces/hostDrawForm.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/XHelperClient.h"
#include "tests/support/XvfbServer.h"

// After the test headers: Xlib's macros would spoil them.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using testsupport::XHelperClient;
using TOffer = std::vector<std::pair<std::string, std::string>>;

// One X server serves the whole suite, while the application, form, target and helper client are
// made anew for each test. The target's handlers write what they see into the fields below, and
// the tests compare these with what the helper, playing the source, got back.
class DropX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::SuiteXvfb::Start(800, 600, 24); }
  static void TearDownTestSuite() { testsupport::SuiteXvfb::Stop(); }

  void SetUp() override {
    testsupport::XvfbServer* server = testsupport::SuiteXvfb::Server();
    if (!server) GTEST_SKIP() << testsupport::SuiteXvfb::Error();
    // The display is opened before the application and the form are made, so that the form's
    // window exists on the X server where the helper can find it.
    ASSERT_TRUE(HostOpenX11Display(server->Display()));
    InstallHostDrawSurfaceHook();
    A = testsupport::FreshApplication();
    InstallDrawFormServices();
    InitWinOsDragDropUnit();
    HostSelectionSetTimeout(5000);
    Services = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(0, false)));
    Services->SetBoundsRect({100, 100, 400, 300});
    Services->Show();
    Target = TRefPtr<TDragDropTarget>::Adopt(CreateFormDropTarget(Services.get()));
    ASSERT_NE(Target, nullptr);
    // The proposed effect is left untouched, so the status sent to the source shows the target's
    // own choice, and Accept decides whether it is taken.
    Target->OnDragOver = [this](TDragDropTarget*, TDropPoint&, TDropPoint client, uint8_t keys, TDropEffects allowed,
                                int32_t& effect) {
      ++Overs;
      Client = client;
      Allowed = allowed;
      return Accept;
    };
    // The data is read inside the handler because it goes with the drop; afterwards the tests have
    // just these copies.
    Target->OnDrop = [this](TDragDropTarget* t, TDropPoint&, TDropPoint, uint8_t, TDropEffects, int32_t& effect) {
      ++Drops;
      Files.clear();
      Read = t->GetFiles(Files);
      HadFiles = t->HasFormat(dfFiles);
      HadText = t->HasFormat(dfText);
      return Accept;
    };
    Target->OnDragLeave = [this](TDragDropTarget*) { ++Leaves; };
    Helper = std::make_unique<XHelperClient>();
    ASSERT_TRUE(Helper->Open(server->Display()));
    for (int i = 0; i < 10; ++i) HostProcessMessages(10);
  }
  // This also runs after a skipped SetUp, when the pointers are still empty. The target goes
  // before the form whose window it is registered for, and both go before the display is closed.
  void TearDown() override {
    Helper.reset();
    Target.reset();
    Services.reset();
    DoneWinOsDragDropUnit();
    FormServicesFactory() = nullptr;
    FreeThemeControlStyles();
    UninstallHostDrawSurfaceHook();
    HostCloseDisplay();
    HostSelectionSetTimeout(1000);
    testsupport::FreshApplication();
  }

  // The helper's thread waits for answers that this process gives from its message loop. A plain
  // wait on the future would stop that loop and leave both sides waiting, so messages are pumped
  // until the result is there.
  template <class T>
  T Await(std::future<T> f) {
    return testsupport::AwaitPumping(A, std::move(f));
  }

  // Plays one drag to the screen point (150, 130), which lies inside the fixture's form. With drop
  // false the source leaves instead of dropping. The list holds the further actions a source may
  // offer beside the proposed one. The arguments are captured by value because the work runs on
  // the helper's thread.
  XHelperClient::DropResult Drag(const TOffer& offer, const std::string& action = "XdndActionCopy",
                                 bool drop = true, std::vector<std::string> list = {}) {
    XHelperClient* h = Helper.get();
    return Await(h->Run([h, offer, action, drop, list] {
      const Window w = h->FindDropWindow();
      if (!w) return XHelperClient::DropResult{};
      return h->Drag(w, offer, 150, 130, action, drop, list);
    }));
  }

  TWinApplication* A = nullptr;
  TRefPtr<TDrawFormServices> Services;
  TRefPtr<TDragDropTarget> Target;
  std::unique_ptr<XHelperClient> Helper;
  bool Accept = true;
  // These counters run on across several drags of a test; a test that checks them after more than
  // one drag sets them back first.
  int Overs = 0, Drops = 0, Leaves = 0;
  TDropPoint Client;
  TDropEffects Allowed = 0;
  std::vector<String> Files;
  bool Read = false, HadFiles = false, HadText = false;
};

// A file's URI as file managers write it.
std::string FileUri(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  // The bytes are taken as unsigned so that the shift gives an index from 0 to 15; a negative char
  // would index before the table. A space, 0x20, becomes %20, and the two bytes of an e with acute
  // become %C3%A9.
  for (unsigned char c : path) {
    if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

TEST_F(DropX11, TheWindowTakesDropsOfVersionFive) {
  XHelperClient* h = Helper.get();
  const long version = Await(h->Run([h] { return h->AwareVersion(h->FindDropWindow()); }));
  EXPECT_EQ(version, 5);
  EXPECT_EQ(Services->DropWindow(), static_cast<TWinDragDropTarget*>(Target.get())->Window());
  // Without the target the window takes none.
  Target.reset();
  // Lets the removal reach the X server before the helper looks for a drop window on its own
  // connection.
  for (int i = 0; i < 5; ++i) HostProcessMessages(10);
  EXPECT_EQ(Await(h->Run([h] { return h->FindDropWindow(); })), 0u);
}

TEST_F(DropX11, ATargetMadeBeforeTheWindowIsShownTakesDropsOnceItIs) {
  // The fixture's own target goes first, so that its form no longer counts as a drop window and
  // the helper can find no other than the new one.
  Target.reset();
  auto later = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(0, false)));
  later->SetBoundsRect({420, 100, 700, 300});
  auto target = TRefPtr<TDragDropTarget>::Adopt(CreateFormDropTarget(later.get()));
  ASSERT_NE(target, nullptr);
  XHelperClient* h = Helper.get();
  EXPECT_EQ(Await(h->Run([h] { return h->FindDropWindow(); })), 0u);
  later->Show();
  for (int i = 0; i < 5; ++i) HostProcessMessages(10);
  EXPECT_EQ(Await(h->Run([h] { return h->AwareVersion(h->FindDropWindow()); })), 5);
}

TEST_F(DropX11, AFileManagersDropArrivesAsWholeFiles) {
  const std::string spaced = "/tmp/My Files/Gr\xC3\xBC\xC3\x9F" "e \xC3\xA9t\xC3\xA9.txt";
  // Each pass appends the length reached so far, beginning with "/folder-4", so the folders differ
  // and each stays short while the whole path passes 300 bytes. The files need not exist, since
  // the paths are compared as text.
  std::string deep = "/tmp";
  while (deep.size() < 300) deep += "/folder-" + std::to_string(deep.size());
  deep += "/end.mkv";
  ASSERT_GE(deep.size(), 300u);
  const std::string uris = FileUri(spaced) + "\r\n" + FileUri(deep) + "\r\n";
  const std::string text = spaced + "\n" + deep;
  // An XDND enter message has room for three types. The first case fits into it; the second offers
  // five, so the target has to read the source's type list, where the URI list comes last.
  const struct {
    const char* name;
    TOffer offer;
  } cases[] = {
      {"two types", {{"text/uri-list", uris}, {"text/plain;charset=utf-8", text}}},
      {"a type list", {{"x-special/gnome-copied-files", "copy"}, {"UTF8_STRING", text}, {"STRING", text},
                       {"text/plain;charset=utf-8", text}, {"text/uri-list", uris}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Overs = Drops = 0;
    const XHelperClient::DropResult r = Drag(c.offer);
    EXPECT_TRUE(r.StatusSeen);
    EXPECT_TRUE(r.Accepted);
    EXPECT_EQ(r.StatusAction, "XdndActionCopy");
    EXPECT_TRUE(r.FinishedSeen);
    EXPECT_TRUE(r.Succeeded);
    EXPECT_EQ(r.FinishedAction, "XdndActionCopy");
    EXPECT_EQ(Overs, 1);
    EXPECT_EQ(Drops, 1);
    EXPECT_TRUE(Read);
    EXPECT_TRUE(HadFiles);
    EXPECT_TRUE(HadText);
    ASSERT_EQ(Files.size(), 2u);
    EXPECT_TRUE(Files[0] == Utf8ToUnicode(spaced));
    EXPECT_TRUE(Files[1] == Utf8ToUnicode(deep));
    // The source proposed a copy only; the point is the window's.
    EXPECT_EQ(Allowed, DropEffectSet(deCopy));
    int32_t x = 0, y = 0;
    ASSERT_TRUE(HostClientToScreen(Services->DropWindow(), x, y));
    // The handler's point is relative to the window: with its client area at (100, 100) on the
    // screen, the drag to (150, 130) would arrive as (50, 30).
    EXPECT_EQ(Client.X, 150 - x);
    EXPECT_EQ(Client.Y, 130 - y);
    EXPECT_EQ(Target->State(), dsDropping);
  }
}

TEST_F(DropX11, TextRefusalsMovesAndLeaving) {
  // Text alone arrives as its lines.
  XHelperClient::DropResult r = Drag({{"text/plain;charset=utf-8", "one\r\ntwo"}});
  EXPECT_TRUE(r.Succeeded);
  EXPECT_FALSE(HadFiles);
  ASSERT_EQ(Files.size(), 2u);
  EXPECT_TRUE(Files[0] == u"one");
  EXPECT_TRUE(Files[1] == u"two");
  // A move proposal is answered with a move.
  r = Drag({{"text/uri-list", "file:///tmp/a\r\n"}}, "XdndActionMove");
  EXPECT_EQ(r.StatusAction, "XdndActionMove");
  EXPECT_EQ(r.FinishedAction, "XdndActionMove");
  EXPECT_EQ(Allowed, DropEffectSet(deMove));
  // A handler that declines: no acceptance, no success.
  Accept = false;
  r = Drag({{"text/uri-list", "file:///tmp/a\r\n"}});
  EXPECT_TRUE(r.StatusSeen);
  EXPECT_FALSE(r.Accepted);
  EXPECT_TRUE(r.FinishedSeen);
  EXPECT_FALSE(r.Succeeded);
  EXPECT_EQ(r.FinishedAction, "");
  // Leaving tells the leave handler; nothing is dropped.
  Accept = true;
  Drops = Leaves = 0;
  r = Drag({{"text/uri-list", "file:///tmp/a\r\n"}}, "XdndActionCopy", false);
  EXPECT_TRUE(r.Accepted);
  // The source gets no reply to a leave, so Drag can return before the target has handled it. A
  // few more rounds of messages give it time to arrive.
  for (int i = 0; i < 10 && Leaves == 0; ++i) A->ProcessMessages(0, 0), HostProcessMessages(10);
  EXPECT_EQ(Leaves, 1);
  EXPECT_EQ(Drops, 0);
  EXPECT_EQ(Target->State(), dsNone);
}

TEST_F(DropX11, ASourceThatSendsNoDataEndsTheDropInTime) {
  HostSelectionSetTimeout(300);
  XHelperClient* h = Helper.get();
  // The flag is set on the helper's own thread, which also reads it, and Await makes sure that it
  // is in place before the drag starts.
  Await(h->Run([h] { return h->SilentDrags = true; }));
  const auto start = std::chrono::steady_clock::now();
  const XHelperClient::DropResult r = Drag({{"text/uri-list", "file:///tmp/a\r\n"}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_TRUE(r.FinishedSeen);
  // The drop handler is still called when the data does not come; it learns of the failure from
  // GetFiles, which returns false and leaves the list empty.
  EXPECT_EQ(Drops, 1);
  EXPECT_FALSE(Read);
  EXPECT_TRUE(Files.empty());
}

TEST_F(DropX11, TheKeysHeldChooseAmongTheSourcesActions) {
  // The source allows copy and move (its action list); without a key the
  // drop moves, with Ctrl held it copies.
  Target->OnDragOver = nullptr;
  // With the over-handler gone, the accepted effects and the keys decide, so the status action
  // shows the target's own choice. The drags end without a drop because the status is enough.
  Target->SetAcceptedEffects(DropEffectSet(deCopy) | DropEffectSet(deMove));
  const TOffer offer = {{"text/uri-list", "file:///tmp/a\r\n"}};
  const std::vector<std::string> list = {"XdndActionCopy", "XdndActionMove"};
  XHelperClient::DropResult r = Drag(offer, "XdndActionMove", false, list);
  EXPECT_EQ(r.StatusAction, "XdndActionMove");
  Display* d = Helper->Dpy();
  XHelperClient* h = Helper.get();
  const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
  // XSync returns once the server has handled the key press, so the next drag is sure to find Ctrl
  // held.
  Await(h->Run([d, ctrl] {
    XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
    XSync(d, False);
    return true;
  }));
  r = Drag(offer, "XdndActionMove", false, list);
  // The server keeps the key down for whoever comes next, so it is released here; otherwise later
  // drags of the suite would be read as copies.
  Await(h->Run([d, ctrl] {
    XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
    XSync(d, False);
    return true;
  }));
  EXPECT_EQ(r.StatusAction, "XdndActionCopy");
}

TEST(DropInjected, AHeadlessDropReachesTheTarget) {
  HostUseHeadless();
  const HWND w = HostCreateWindow(u"drop", 100, 80, nullptr);
  ASSERT_NE(w, 0u);
  {
    // The target lives in an inner block so that it ends while the window still exists, and the
    // checks after the block can see that the window is no drop target any more.
    auto target = TRefPtr<TWinDragDropTarget>::Adopt(new TWinDragDropTarget(w));
    EXPECT_TRUE(HostIsDropTarget(w));
    std::vector<String> files;
    target->OnDrop = [&](TDragDropTarget* t, TDropPoint&, TDropPoint, uint8_t, TDropEffects, int32_t&) {
      return t->GetFiles(files);
    };
    HostDropEvent e;
    e.Phase = HostDropPhase::Drop;
    e.Offer = std::make_shared<HostFixedDragOffer>(
        std::vector<std::pair<std::string, std::string>>{{"text/uri-list", "file:///tmp/x%20y\r\n"}});
    e.Allowed = HostDropCopy | HostDropMove;
    // No over-handler or accepted effects are set, yet the drop goes through because the drop
    // handler returns true. With copy and move allowed and no key held, the answer is a move.
    EXPECT_EQ(HostInjectDrop(w, e), HostDropMove);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0] == u"/tmp/x y");
  }
  // The target's end takes its registration with it.
  EXPECT_FALSE(HostIsDropTarget(w));
  EXPECT_EQ(HostInjectDrop(w, HostDropEvent{}), 0u);
  HostDestroyWindow(w);
  HostCloseDisplay();
}

TEST(DropKeys, TheModifierMaskBecomesTheKeyState) {
  // X numbers the buttons left, middle, right, so Button2 is the middle one. In the last row Mod4
  // alone accounts for the 1, as the two lock bits add nothing.
  const struct {
    unsigned int mask;
    uint8_t keys;
  } cases[] = {
      {0, 0},
      {ShiftMask, dkShift},
      {ControlMask, dkCtrl},
      {Mod1Mask, dkAlt},
      {ControlMask | ShiftMask | Button1Mask, dkCtrl | dkShift | dkLeft},
      {Button2Mask | Button3Mask, dkMiddle | dkRight},
      {Mod4Mask | LockMask | Mod2Mask, 1},  // caps and num lock are no keys here
  };
  for (const auto& c : cases) EXPECT_EQ(HostDropKeysOfMask(c.mask), c.keys) << c.mask;
}

}  // namespace
