// Enter and Escape reach the push buttons of a drawn window: the window's
// keys enter its root control, and the button roles kept on that root click
// the default and the cancel button.
#include <gtest/gtest.h>

#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStdFrameControls.h"
#include "surfaces/hostDrawForm.h"
#include "tests/support/FreshApplication.h"

namespace fc = tqFrameControls;

namespace {

// Collects the names of clicked buttons while one test sends Enter and Escape to a window on the
// headless host. The keys go in at the form, and the buttons sit one panel below the window's
// root, so a click proves the whole way from the window to the roles. The host hooks must be
// installed before the window is made and removed only after it is gone.
class TClickCount : public TEventHandler {
 public:
  std::vector<std::string> Seen;
  void HandleEvent(TRefObject* S, uint32_t Id, int64_t) override {
    if (Id != fc::fcClick) return;
    const String n = TFrameControl::GetName(static_cast<TFrameControl*>(S));
    Seen.emplace_back(n.begin(), n.end());
  }
};

}  // namespace

TEST(StdControlsOnForm, EnterAndEscapeClickTheWindowsDefaultAndCancelButtons) {
  HostUseHeadless();
  InstallHostDrawSurfaceHook();
  testsupport::FreshApplication();
  InstallDrawFormServices();
  {
    // The enclosing block ends the test's hold on the window and the log before the factory, the
    // theme styles and the display are taken down.
    auto s = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(3, false)));
    s->SetBoundsRect(TRect{100, 100, 400, 300});
    s->Show();
    auto log = MakeRef<TClickCount>();
    auto* panel = new TFrameControl(s->Root()->CreateChildFrame());
    auto* ok = new TFrameButton(panel->CreateChildFrame());
    ok->SetName(u"ok");
    auto* cancel = new TFrameButton(panel->CreateChildFrame());
    cancel->SetName(u"cancel");
    ok->GetEvents()->AddHandler(fc::fcClick, log.get());
    cancel->GetEvents()->AddHandler(fc::fcClick, log.get());
    ok->SetDefault(true);
    cancel->SetCancel(true);
    EXPECT_NE(nullptr, s->Root()->FindTag<TButtonHelper>()) << "the roles live on the window's root";
    uint16_t key = 13;
    s->Form->KeyEvent(0, key, 1);
    key = 27;
    s->Form->KeyEvent(0, key, 1);
    // With both buttons disabled the two keys must add nothing, so the final list still holds just
    // the first two clicks.
    ok->SetEnabled(false);
    cancel->SetEnabled(false);
    key = 13;
    s->Form->KeyEvent(0, key, 1);
    key = 27;
    s->Form->KeyEvent(0, key, 1);
    EXPECT_EQ((std::vector<std::string>{"ok", "cancel"}), log->Seen);
  }
  FormServicesFactory() = nullptr;
  FreeThemeControlStyles();
  UninstallHostDrawSurfaceHook();
  HostCloseDisplay();
  testsupport::FreshApplication();
}
