// The drawn form services on the headless window system: the window kinds,
// popups (closed by a press on the owner that still reaches the owner's
// controls, newest first, taking the owner's keys), the shadow's alphas,
// the sizing limit, the closing rules and a modal run.
#include "controls/tqDrawFormServices.h"

#include <gtest/gtest.h>

#include "controls/tqControlStyles.h"
#include "controls/tqFrameControlStyles.h"
#include "surfaces/hostDrawForm.h"
#include "tests/support/FreshApplication.h"

namespace fu = tqDrawFrameUtils;

namespace {

// Each test gets a fresh application on the headless window system, with the drawn services
// installed as the factory. References held by a test body end with it, so its windows are gone
// before TearDown closes the display.
class DrawFormServices : public testing::Test {
 protected:
  void SetUp() override {
    HostUseHeadless();
    InstallHostDrawSurfaceHook();
    testsupport::FreshApplication();
    InstallDrawFormServices();
  }
  void TearDown() override {
    FormServicesFactory() = nullptr;
    FreeThemeControlStyles();
    UninstallHostDrawSurfaceHook();
    HostCloseDisplay();
    testsupport::FreshApplication();
  }
  // GetFormServices hands over a reference, which Adopt takes without adding another. The cast
  // relies on SetUp having installed the drawn services.
  static TRefPtr<TDrawFormServices> Make(uint8_t Kind, TRect Bounds = {100, 100, 500, 400}) {
    auto s = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(Kind, false)));
    s->SetBoundsRect(Bounds);
    return s;
  }
};

// A control that records the presses that reach it.
struct TPressed : TFrameControl {
  using TFrameControl::TFrameControl;
  int32_t Downs = 0;
  // Counts before passing the event on, so the number does not depend on what the inherited
  // handling does with it.
  void MouseEvent(fu::TMouseData& M) override {
    if (M.Kind == fu::fmDown) ++Downs;
    TFrameControl::MouseEvent(M);
  }
};

}  // namespace

TEST_F(DrawFormServices, KindsSetBorderIconsAndTaskbarButton) {
  struct Case {
    uint8_t kind, border, icons;
    bool taskbar;
  } cases[] = {
      {0, bsSizeable, biSystemMenu | biMinimize | biMaximize, true},
      {1, bsSizeable, biSystemMenu | biMaximize, true},
      {2, bsSingle, biSystemMenu | biMinimize | biMaximize, true},
      {3, bsSingle, biSystemMenu, false},
      {4, bsSizeable, biSystemMenu | biMaximize, false},
      {5, bsPopup, biSystemMenu | biMinimize | biMaximize, false},
      {6, bsPopup, biSystemMenu | biMinimize | biMaximize, false},
  };
  for (const Case& c : cases) {
    auto s = Make(c.kind);
    EXPECT_EQ(c.border, s->Form->BorderStyle) << int(c.kind);
    EXPECT_EQ(c.icons, s->Form->BorderIcons) << int(c.kind);
    EXPECT_EQ(c.taskbar, s->Form->ShowInTaskbar) << int(c.kind);
    EXPECT_EQ(s.get(), GetControlFormServices(s->Root())) << "the root carries the tag";
  }
}

TEST_F(DrawFormServices, APressOnTheOwnerClosesItsPopupsNewestFirstAndStillReachesTheOwner) {
  auto owner = Make(0);
  owner->Show();
  auto* target = new TPressed(owner->Root()->CreateChildFrame());
  target->SetBoundsRect(TRect{0, 0, 200, 200});
  // Popup bounds are on the screen, the target's are relative to the owner, whose corner is at
  // 100, 100. The press at 20, 20 below therefore hits the target and lies outside both popups.
  auto a = Make(5, {150, 150, 250, 250});
  auto b = Make(6, {160, 160, 260, 260});
  EXPECT_TRUE(a->ShowOwned(owner.get()));
  EXPECT_TRUE(b->ShowOwned(owner.get()));
  EXPECT_FALSE(b->ShowOwned(owner.get())) << "already visible";
  ASSERT_EQ((std::vector<TDrawFormServices*>{a.get(), b.get()}), owner->Popups);
  EXPECT_EQ(owner.get(), a->PopupOwner);
  ASSERT_NE(nullptr, a->Form->Shadow);
  // The shadow reaches 8 beyond the popup on each side: 150 - 8 = 142 and 250 + 8 = 258.
  EXPECT_EQ((TRect{142, 142, 258, 258}), a->Form->Shadow->BoundsRect);
  struct TWatch : TEventHandler {
    std::vector<TTqForm*>* Order;
    // Showing a form raises the same event, so only a form that is no longer visible is noted. The
    // list then holds the order of closing.
    void HandleEvent(TRefObject* S, uint32_t Id, int64_t) override {
      if (Id == fcVisibility + 1u && !static_cast<TTqForm*>(S)->Visible) Order->push_back(static_cast<TTqForm*>(S));
    }
  };
  std::vector<TTqForm*> order;
  auto watch = MakeRef<TWatch>();
  watch->Order = &order;
  a->Form->Events->AddHandler(fcVisibility + 1u, watch.get());
  b->Form->Events->AddHandler(fcVisibility + 1u, watch.get());
  owner->Form->MouseEvent(fu::fsLeft, 20, 20, 1, fu::fmDown);
  EXPECT_EQ((std::vector<TTqForm*>{b->Form, a->Form}), order) << "newest first";
  EXPECT_TRUE(owner->Popups.empty());
  EXPECT_EQ(nullptr, a->PopupOwner);
  EXPECT_EQ(nullptr, a->Form->Shadow);
  EXPECT_EQ(1, target->Downs) << "the click still reached the owner's control";
}

// Four keys are sent and three are handled: 65 goes to the owner, which has no popup yet, 66 to b,
// 67 to nobody while b is disabled, and 68 to a, the newest once b is closed.
TEST_F(DrawFormServices, KeysGoToTheNewestPopupOnly) {
  auto owner = Make(0);
  owner->Show();
  std::vector<std::string> got;
  owner->OnKey = [&](TKeyboardData&) { got.push_back("owner"); };
  auto a = Make(5), b = Make(5);
  a->OnKey = [&](TKeyboardData&) { got.push_back("a"); };
  b->OnKey = [&](TKeyboardData& K) {
    got.push_back("b");
    EXPECT_GT(b->Form->UpdateLock, 0) << "under the popup's lock";
  };
  uint16_t key = 65;
  owner->Form->KeyEvent(0, key, 1);
  a->ShowOwned(owner.get());
  b->ShowOwned(owner.get());
  key = 66;
  owner->Form->KeyEvent(0, key, 1);
  b->SetEnabled(false);
  key = 67;
  owner->Form->KeyEvent(0, key, 1);  // a disabled newest popup swallows it
  b->Close(0);
  key = 68;
  owner->Form->KeyEvent(0, key, 1);
  EXPECT_EQ((std::vector<std::string>{"owner", "b", "a"}), got);
}

// The alphas are one byte per pixel, row after row, so pixel x of row y is at y * w + x. In a
// middle row they climb over the first 8 pixels, fall over the last 8 and are 0 between.
TEST(DrawFormShadow, AlphasRampAtTheEdgesAndLeaveTheMiddleClear) {
  EXPECT_EQ(0, ShadowRamp(0));
  EXPECT_EQ(255, ShadowRamp(255));
  const int32_t w = 40, h = 30;
  const std::vector<uint8_t> a = ShadowAlphas(w, h);
  ASSERT_EQ(size_t(w * h), a.size());
  const uint8_t* mid = a.data() + 15 * w;  // a row between the edge rows
  EXPECT_EQ(0, mid[0]);
  EXPECT_EQ(8, mid[1]);
  EXPECT_EQ(127, mid[4]);
  EXPECT_EQ(247, mid[7]);
  EXPECT_EQ(0, mid[20]) << "the middle stays transparent";
  EXPECT_EQ(247, mid[w - 8]);
  EXPECT_EQ(0, mid[w - 1]);
  for (int32_t x = 0; x < w; ++x) EXPECT_EQ(0, a[x]) << "the outermost row";
  // Row 4 (ramp(128) = 128): half of the edge row's alpha in the corner,
  // 255 * 128 / 256 between the corners.
  EXPECT_EQ(247 * 128 / 256, a[4 * w + 7]);
  EXPECT_EQ(127, a[4 * w + 20]);
  EXPECT_EQ(a[4 * w + 20], a[(h - 5) * w + 20]) << "bottom mirrors top";
  // Narrower than twice the radius: the ramp stops at the middle.
  const std::vector<uint8_t> thin = ShadowAlphas(6, 6);
  // Columns 2 and 3 are the middle two of 6. Equal values show that neither side's ramp runs into
  // the other half.
  EXPECT_EQ(thin[3 * 6 + 2], thin[3 * 6 + 3]);
  EXPECT_TRUE(ShadowAlphas(0, 5).empty());
}

// The window starts at 500 x 300 with a minimum of 400 x 200. Only the dragged edge is held back
// and the opposite one stays: a left edge dragged to 300 ends at 600 - 400 = 200, a top edge
// dragged to 250 at 400 - 200 = 200.
TEST_F(DrawFormServices, DraggingAnEdgeBelowTheMinimumStopsThatEdge) {
  auto s = Make(0, {100, 100, 600, 400});
  s->SetMinSize(TPoint{400, 200});
  struct Case {
    TRect dragged, want;
  } cases[] = {
      {{300, 100, 600, 400}, {200, 100, 600, 400}},  // left edge dragged right
      {{100, 100, 400, 400}, {100, 100, 500, 400}},  // right edge dragged left
      {{100, 250, 600, 400}, {100, 200, 600, 400}},  // top edge dragged down
      {{100, 100, 600, 150}, {100, 100, 600, 300}},  // bottom edge dragged up
      {{100, 100, 700, 500}, {100, 100, 700, 500}},  // larger: untouched
  };
  for (const Case& c : cases) {
    TRect r = c.dragged;
    s->Form->AdjustBounds(r);
    EXPECT_EQ(c.want, r);
  }
}

// Only asks the closing question; nothing is closed. The services made first become the main ones,
// so the order of the two Make calls matters. The handler captures allow by reference, so changing
// the variable changes the next answer.
TEST_F(DrawFormServices, TheMainWindowIsFreedOnCloseOthersHiddenAndCloseQueriesAsked) {
  auto main = Make(0);
  auto other = Make(2);
  ASSERT_TRUE(main->IsMain);
  int32_t action = -1;
  main->Form->CloseQuery(action);
  EXPECT_EQ(caFree, action);
  other->Form->CloseQuery(action);
  EXPECT_EQ(caHide, action);
  bool allow = false;
  other->OnCloseQuery = [&] { return allow; };
  other->Form->CloseQuery(action);
  EXPECT_EQ(caNone, action);
  allow = true;
  other->Form->CloseQuery(action);
  EXPECT_EQ(caHide, action);
}

TEST_F(DrawFormServices, AModalRunReturnsItsResultAndBlocksTheOwnerMeanwhile) {
  auto owner = Make(0);
  owner->Show();
  auto* target = new TPressed(owner->Root()->CreateChildFrame());
  target->SetBoundsRect(TRect{0, 0, 200, 200});
  auto dialog = Make(2, {200, 200, 400, 300});
  bool busyInside = false;
  struct TOnShow : TEventHandler {
    std::function<void()> Then;
    void HandleEvent(TRefObject* S, uint32_t, int64_t) override {
      // Then is emptied before it is called, so the visibility change caused by closing the dialog
      // cannot run it again.
      if (static_cast<TTqForm*>(S)->Visible && Then) std::exchange(Then, nullptr)();
    }
  };
  auto onShow = MakeRef<TOnShow>();
  // Runs inside ShowModal, once the dialog is visible. The Close(6) at its end is what lets
  // ShowModal return.
  onShow->Then = [&] {
    busyInside = owner->IsBusy();
    owner->Form->MouseEvent(fu::fsLeft, 20, 20, 1, fu::fmDown);
    dialog->Close(6);
  };
  dialog->Form->Events->AddHandler(fcVisibility + 1u, onShow.get());
  EXPECT_EQ(6, dialog->ShowModal(owner.get()));
  EXPECT_TRUE(busyInside);
  EXPECT_EQ(0, target->Downs) << "the owner's input was blocked";
  EXPECT_FALSE(owner->IsBusy());
  owner->Form->MouseEvent(fu::fsLeft, 20, 20, 1, fu::fmDown);
  EXPECT_EQ(1, target->Downs);
}

TEST_F(DrawFormServices, TheRootTakesItsThemesSharedStylesAndServicesOutliveTheirWindow) {
  // The theme is fixed when a window's root gets its styles: dark is still dark below, after the
  // setting has been switched back.
  SetDarkModeSetting(true);
  auto dark = Make(0);
  SetDarkModeSetting(false);
  auto light = Make(0), light2 = Make(0);
  ASSERT_NE(nullptr, dark->Root()->GetStyles());
  EXPECT_TRUE(dark->Root()->GetStyles()->IsDark());
  EXPECT_EQ(light->Root()->GetStyles(), light2->Root()->GetStyles()) << "one per theme";
  EXPECT_FALSE(light->Root()->GetStyles()->IsDark());
  // The window goes first (as a freed main window does): the services answer
  // defaults.
  TRefObject::Free(light->Form);
  EXPECT_EQ(nullptr, light->Form);
  EXPECT_EQ(TRect{}, TFormServices::BoundsOf(light.get()));
  EXPECT_FALSE(light->IsVisible());
  // Without a form, Close does not store its result either: ModalResult stays 0 and does not
  // become 3.
  light->Close(3);
  EXPECT_EQ(0, light->ModalResult);
  EXPECT_EQ(TRect{}, TFormServices::BoundsOf(nullptr));
}
