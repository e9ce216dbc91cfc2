// The drawing frame form on the headless window system: the update lock and
// the one paint at its end, ticks at the display's rate, mouse routing with
// the held button and the hover poll, keys, blocking, and the extra draw
// callbacks.
#include "controls/tqDrawFrameForm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/zqScreen.h"
#include "surfaces/hostDrawForm.h"
#include "tests/controls/FrameFixtures.h"
#include "tests/support/FreshApplication.h"

using framefix::AddBox;
using framefix::TBoxHandler;
namespace fu = tqDrawFrameUtils;

namespace {

// Builds a motion event with no button set. The hover poll test injects it so that the window
// system's idea of the mouse differs from what the form was last told.
HostInput MotionTo(int32_t X, int32_t Y) {
  HostInput in;
  in.Kind = HostInputKind::Motion;
  in.X = X;
  in.Y = Y;
  return in;
}

// Counts each paint and then hands it to the base, so the real update pass and drawing still
// happen. SetUp resets the count, which lets the tests compare it with small absolute numbers.
class TCountingForm : public TDrawFrameForm {
 public:
  using TDrawFrameForm::TDrawFrameForm;
  int32_t Paints = 0;
  std::vector<TRect> Painted;
  void PaintSurface(TDevDrawSurface* S) override {
    ++Paints;
    Painted.push_back(S->GetVisibleRect());
    TDrawFrameForm::PaintSurface(S);
  }
};

class DrawFrameForm : public testing::Test {
 protected:
  // The headless system and the surface hook must be in place before the form is made and shown.
  // The boxes are added to a form that is already visible.
  void SetUp() override {
    HostUseHeadless();
    InstallHostDrawSurfaceHook();
    testsupport::FreshApplication();
    Form = TRefPtr<TCountingForm>::Adopt(new TCountingForm(false));
    Form->SetClientSize(200, 150);
    Form->Show();
    HostProcessMessages(0);
    // Points used below follow from these rectangles: (20, 20) is inside A, (120, 20) is inside B,
    // and x from 60 to 100 belongs to neither.
    A = AddBox(Form->RootFrame, "A", TRect{10, 10, 60, 60});
    B = AddBox(Form->RootFrame, "B", TRect{100, 10, 150, 60});
    // An empty update pair: ending it paints what adding the boxes left pending. Without it the
    // first EndUpdate of a test would also paint that leftover, and the counts would be off.
    Form->BeginUpdate();
    Form->EndUpdate();
    Form->Paints = 0;
    Form->Painted.clear();
  }
  // The boxes go before the form whose root frame holds their frames, and the form goes while the
  // hook and the display still exist.
  void TearDown() override {
    A.reset();
    B.reset();
    Form.reset();
    UninstallHostDrawSurfaceHook();
    HostCloseDisplay();
    testsupport::FreshApplication();
  }
  TRefPtr<TCountingForm> Form;
  TRefPtr<TBoxHandler> A, B;
};

}  // namespace

TEST(DrawFrameFormTicks, TheIntervalFollowsTheRefreshRateWithin60To1000Hz) {
  // The interval is 1000 / rate in whole milliseconds, with the rate first brought into 60 to
  // 1000. So 144 gives 6 (6.94 cut), 30 and 0 count as 60 and give 16, and 5000 counts as 1000 and
  // gives 1.
  const std::pair<int32_t, uint32_t> cases[] = {{144, 6}, {30, 16}, {60, 16}, {61, 16}, {1000, 1}, {5000, 1}, {0, 16}};
  for (const auto& [rate, want] : cases) EXPECT_EQ(want, TDrawFrameForm::TickIntervalFor(rate)) << rate;
}

TEST_F(DrawFrameForm, NothingPaintsUntilTheOutermostEndUpdateAndThenOnce) {
  // A was already painted during SetUp, so the test compares against this count and not against
  // zero.
  const int32_t painted = A->Paints;
  Form->BeginUpdate();
  Form->BeginUpdate();
  A->Frame->SetPosition(20, 20);
  B->Invalidate();
  // The lock runs 1, 2, 1, 2, 1, 0 over the whole sequence. This call and the next EndUpdate bring
  // it down to 1, which must not paint; the third reaches 0.
  Form->EndUpdate();
  EXPECT_EQ(0, Form->Paints);
  Form->BeginUpdate();
  B->Frame->SetVisible(false);
  Form->EndUpdate();
  EXPECT_EQ(0, Form->Paints);
  Form->EndUpdate();
  ASSERT_EQ(1, Form->Paints);
  // The first paint runs the pass; everything it invalidated is painted by
  // the same paint.
  EXPECT_EQ(painted + 1, A->Paints);
  EXPECT_EQ(0, Form->UpdateLock);
  EXPECT_EQ(0, FrameUpdateCounter());
  // Nothing pending: no paint at all.
  Form->BeginUpdate();
  Form->EndUpdate();
  EXPECT_EQ(1, Form->Paints);
  // FlushUpdates paints now and gives the lock back as it was.
  Form->BeginUpdate(2);
  B->Frame->SetVisible(true);
  // The result is the number of levels that were held. The lock itself is 0 afterwards, so a
  // caller that still needs it has to take it again with that number.
  EXPECT_EQ(2, Form->FlushUpdates());
  EXPECT_EQ(2, Form->Paints);
  EXPECT_EQ(0, Form->UpdateLock);
  EXPECT_EQ(0, FrameUpdateCounter());
}

TEST_F(DrawFrameForm, APressInsideAndAReleaseOutsideReachTheSameHandler) {
  using M = std::vector<std::pair<uint8_t, int32_t>>;
  // The press lands in A. It marks the button as held and starts the hover poll, which the next
  // two checks confirm.
  Form->MouseEvent(fu::fsLeft, 20, 20, 1, fu::fmDown);
  EXPECT_TRUE(Form->MouseHeld);
  EXPECT_TRUE(Form->HoverTimer.GetEnabled());
  // (500, 400) is far outside the 200 x 150 client area. The move is still dispatched because a
  // button is held, and it goes to A, which took the press.
  Form->MouseEvent(fu::fsLeft, 500, 400, 0, fu::fmMove);
  // The state is 0 because no button is down any more, while the button argument still names the
  // one that was released.
  Form->MouseEvent(0, 500, 400, 1, fu::fmUp);
  EXPECT_EQ((M{{fu::fmDown, 1}, {fu::fmMove, 0}, {fu::fmUp, 1}}), A->Mouse);
  EXPECT_FALSE(Form->Device->Mouse->Captured);
  EXPECT_FALSE(Form->MouseHeld);
  // Outside without a button: nothing is dispatched.
  Form->MouseEvent(0, 500, 400, 0, fu::fmMove);
  EXPECT_EQ(3u, A->Mouse.size());
  // Hover moves between siblings.
  std::vector<std::string> log;
  // Both boxes write to one log, so it shows the order between them: A must hear its leave before
  // B hears its first move.
  A->Log = B->Log = &log;
  Form->MouseEvent(0, 20, 20, 0, fu::fmMove);
  Form->MouseEvent(0, 120, 20, 0, fu::fmMove);
  EXPECT_EQ((std::vector<std::string>{"A mouse 0", "A leave", "B mouse 0"}), log);
}

TEST_F(DrawFrameForm, TheHoverPollLeavesAndRepairsALostRelease) {
  const HWND window = Form->Controller->GetHandle();
  std::vector<std::string> log;
  A->Log = &log;
  // A press whose release the window never sees; the poll finds no button
  // down and delivers the release.
  Form->MouseEvent(fu::fsLeft, 20, 20, 1, fu::fmDown);
  // The injected motion lies inside A and carries no button, although the form still believes the
  // left one is held. Calling the timer event directly avoids waiting for the real timer.
  HostInjectInput(window, MotionTo(30, 30));
  Form->HoverTimerEvent();
  EXPECT_FALSE(Form->MouseHeld);
  EXPECT_EQ(fu::fmUp, A->Mouse.back().first);
  EXPECT_TRUE(Form->HoverTimer.GetEnabled()) << "still over the window";
  // The mouse goes away: A is left and the poll stops.
  HostInjectInput(window, MotionTo(-40, -40));
  Form->HoverTimerEvent();
  EXPECT_EQ("A leave", log.back());
  EXPECT_FALSE(Form->HoverTimer.GetEnabled());
  EXPECT_EQ(nullptr, Form->Device->Hover);
  HostProcessMessages(0);
}

TEST_F(DrawFrameForm, BlockedOrDisabledFormsDropInput) {
  // The two gates are tried one at a time: first the block count alone, then the disabled flag
  // with the count back at 0. A press must get through neither, nor the wheel through the second.
  Form->InputBlock = 1;
  Form->MouseEvent(fu::fsLeft, 20, 20, 1, fu::fmDown);
  Form->InputBlock = 0;
  Form->InputDisabled = true;
  Form->MouseEvent(fu::fsLeft, 20, 20, 1, fu::fmDown);
  TWheelRecord w = MakeWheelRecord(1, 0, nullptr);
  Form->MouseWheel(0, 20, 20, w);
  EXPECT_TRUE(A->Mouse.empty());
  Form->InputDisabled = false;
  // With both gates open, the same point and the same wheel record now reach A. This shows that
  // the earlier silence came from the gates and not from the coordinates.
  Form->MouseEvent(0, 20, 20, 0, fu::fmMove);
  Form->MouseWheel(0, 20, 20, w);
  EXPECT_EQ(fu::fmWheel, A->Mouse.back().first);
}

TEST_F(DrawFrameForm, KeysGoToOnKeyAndAHandledOneIsConsumed) {
  // The key is passed by reference, and a form that consumes it sets it to 0. An unchanged value
  // means the key is left for others.
  uint16_t key = 65;
  Form->KeyEvent(0, key, 1);
  EXPECT_EQ(65, key) << "without OnKey the form takes no key";
  std::vector<uint16_t> seen;
  Form->OnKey = [&](TDrawFrameForm*, TKeyboardData& k) {
    seen.push_back(k.Key);
    // Marks 13 as handled and nothing else, so the cases below expect 13 to become 0 and 65 to
    // stay 65.
    k.Handled = k.Key == 13;
  };
  struct Case {
    uint16_t Key;
    uint16_t After;
  };
  for (const Case c : {Case{13, 0}, Case{65, 65}}) {
    uint16_t k = c.Key;
    Form->KeyEvent(0, k, 1);
    EXPECT_EQ(c.After, k);
  }
  EXPECT_EQ((std::vector<uint16_t>{13, 65}), seen);
  // Ctrl down changes the device's shift state and re-runs the hover.
  Form->MouseEvent(0, 20, 20, 0, fu::fmMove);
  const size_t before = A->Mouse.size();
  uint16_t ctrl = 17;
  Form->KeyEvent(fu::fsCtrl, ctrl, 1);
  EXPECT_EQ(fu::fsCtrl, Form->Device->Mouse->GetShiftState());
  EXPECT_EQ(before + 1, A->Mouse.size()) << "the control under the mouse hears a move";
  EXPECT_FALSE(Form->Device->HoverRefresh);
}

TEST_F(DrawFrameForm, TicksRunAtThePassAndTheTimerStopsWhenNobodyAsks) {
  ASSERT_NE(nullptr, Form->TickTimer);
  uint32_t now = 1000;
  // The form reads time through this function, so the test decides exactly how many milliseconds
  // lie between a pass and a tick.
  Form->Clock = [&] { return now; };
  Form->LastPassTime = now;
  EXPECT_EQ(TDrawFrameForm::TickIntervalFor(60), Form->TickTimer->Interval());
  A->ScheduleTick();
  EXPECT_TRUE(Form->TickTimer->Enabled());
  // The interval is 16 ms, so half of it is 8. At 1008 exactly 8 ms have passed since the pass at
  // 1000, which is not more than half; at 1009 it is 9 and the tick runs.
  now += 8;
  Form->TickTimerEvent();  // half an interval: not yet
  EXPECT_EQ(0, A->Ticks);
  now += 1;
  Form->TickTimerEvent();  // late: more than half an interval since the pass
  EXPECT_EQ(1, A->Ticks);
  EXPECT_EQ(now, Form->LastPassTime);
  // A did not ask for another tick from inside its tick, so no request is left and the timer goes
  // off.
  EXPECT_FALSE(Form->TickTimer->Enabled());
}

TEST_F(DrawFrameForm, ExtraDrawCallbacksRunOldestFirstAndMayWidenThePaint) {
  std::vector<int> order;
  // The rectangle comes by reference. This callback replaces it with the whole client area and
  // returns true; the second leaves it alone and returns false.
  auto first = MakeRef<TExtraDrawCallback>(Form.get(), [&](TRect& r) {
    order.push_back(1);
    r = TRect{0, 0, 200, 150};
    return true;
  });
  auto second = MakeRef<TExtraDrawCallback>(Form.get(), [&](TRect&) {
    order.push_back(2);
    return false;
  });
  const int32_t painted = B->Paints;
  Form->BeginUpdate();
  // A alone is invalidated. B is 40 pixels away, so one more paint of B can come from the widened
  // rectangle and from nothing else.
  A->Invalidate();
  Form->EndUpdate();
  EXPECT_EQ((std::vector<int>{1, 2}), order);
  EXPECT_EQ(painted + 1, B->Paints) << "B lies in the widened area";
  // Releasing a callback unlinks it from the form. The first was the head of the list, so the
  // second must become the head with no successor.
  first.reset();
  EXPECT_EQ(second.get(), Form->ExtraDraw);
  EXPECT_EQ(nullptr, second->Next);
}

TEST(DrawFrameFormDpi, TheDeviceTakesTheScreensPixelsPerInch) {
  HostUseHeadless();
  HostScreenConfig config;
  config.Dpi = 144;
  config.RefreshRate = 144;
  config.Monitors.push_back(HostMonitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true});
  // The screens are set before the form is made, because its device and tick interval are checked
  // straight after construction. At 144 Hz the interval is 1000 / 144, cut to 6.
  HostSetHeadlessScreens(config);
  DoneScreenUnit();
  InstallHostDrawSurfaceHook();
  testsupport::FreshApplication();
  {
    auto form = TRefPtr<TDrawFrameForm>::Adopt(new TDrawFrameForm(false));
    EXPECT_FLOAT_EQ(144, form->Device->DpiX);
    EXPECT_EQ(6u, form->TickInterval);
  }
  // Puts the default screens back, so tests run later in the same process don't inherit 144 dpi.
  HostSetHeadlessScreens(HostScreenConfig{});
  DoneScreenUnit();
  UninstallHostDrawSurfaceHook();
  HostCloseDisplay();
  testsupport::FreshApplication();
}

TEST_F(DrawFrameForm, APostedEventIsDeliveredUnderTheLockAndPaintedOnce) {
  // Stays -1 until the handler has run. The wait loop uses that as its end condition, and the
  // final check tells a missing delivery (-1) from an early paint (above 0).
  int32_t paintsInside = -1;
  TRefPtr<TAppPostBox> box = TRefPtr<TAppPostBox>::Adopt(Postman()->CreatePostBox([&](uint32_t, TRefObject*) {
    A->Frame->SetPosition(30, 30);
    B->Invalidate();
    paintsInside = Form->Paints;
    EXPECT_GT(Form->UpdateLock, 0);
  }));
  // Posts from another thread and joins it at once, so the event is already posted when the loop
  // below starts to process messages.
  std::thread([&] { box->Post(1, nullptr); }).join();
  // Gives delivery up to 200 rounds with 5 ms between them, about a second, before the check below
  // fails.
  for (int i = 0; i < 200 && paintsInside < 0; ++i) {
    WinApplication()->ProcessMessages(0, 0);
    if (paintsInside < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(0, paintsInside) << "nothing painted while the handler ran";
  EXPECT_EQ(1, Form->Paints);
  EXPECT_EQ(0, Form->UpdateLock);
  // The callback refers to locals of this test, so the box is closed before they go out of scope.
  box->Close();
}

TEST_F(DrawFrameForm, ClicksOnTheOwnerAreDroppedWhileAModalFormRunsOverIt) {
  class TModal : public TDrawFrameForm {
   public:
    using TDrawFrameForm::TDrawFrameForm;
    std::function<void()> WhenShown;
    void Changed(uint8_t Kind) override {
      TDrawFrameForm::Changed(Kind);
      // Empties WhenShown before calling it, so that a change of visibility raised from inside the
      // callback can't run it a second time.
      if (Kind == fcVisibility && Visible && WhenShown) std::exchange(WhenShown, nullptr)();
    }
  };
  auto modal = TRefPtr<TModal>::Adopt(new TModal(false));
  modal->SetClientSize(50, 50);
  int32_t blockInside = -1;
  // The owner's lock is held across the whole modal run. ShowModal has to let go of it to paint
  // what is pending, and then take it again.
  Form->BeginUpdate();
  A->Frame->SetPosition(20, 20);  // pending when the modal form starts
  modal->WhenShown = [&] {
    blockInside = Form->InputBlock;
    Form->MouseEvent(fu::fsLeft, 25, 25, 1, fu::fmDown);
    // Hiding the form ends the modal run; without this ShowModal would not return.
    modal->Hide();
  };
  modal->ShowModal(Form.get());
  EXPECT_EQ(1, blockInside);
  EXPECT_TRUE(A->Mouse.empty()) << "the click was dropped";
  EXPECT_EQ(1, Form->Paints) << "what was pending was painted before the modal form ran";
  EXPECT_EQ(0, Form->InputBlock);
  EXPECT_EQ(1, Form->UpdateLock) << "the owner's lock is back";
  Form->EndUpdate();
  // The same click as inside the modal run. A now covers (20, 20) to (70, 70), so the point hits
  // it once the block is gone.
  Form->MouseEvent(fu::fsLeft, 25, 25, 1, fu::fmDown);
  EXPECT_EQ(1u, A->Mouse.size());
}
