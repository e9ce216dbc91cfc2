/*
 * Draws a control's area through the window's 3D screen and runs the frame loop that keeps such a
 * control moving. The panel sets the screen's view to its own rectangle, lets OnPaint3D draw and
 * puts the old view back. The animator's loop is started by an event posted to the application and
 * then stays inside that event's handler until it is paused or stopped, handling messages between
 * frames. Those messages may change the animator's state, so the loop tests its flags again after
 * they are handled.
 */
#include "viewer/tqFrame3DPanel.h"

#include <algorithm>
#include <cmath>

#include "core/time/zqClock.h"
#include "render3d/screen/Dev3DApp2.h"
#include "engine/tqAppServices.h"
#include "platform/tqApplication.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

TFrame3DPanel::TFrame3DPanel(TDrawFrame* AFrame) : TFrameControl(AFrame) {}

void TFrame3DPanel::SetTrackMoves(bool on) {
  // Returning on no change keeps the registrations paired: one handler on the panel and one on
  // each ancestor, since a move of an ancestor moves the panel in the window too.
  if (on == Tracking_) return;
  Tracking_ = on;
  for (TFrameControl* c = this; c; c = c->Parent) {
    if (on)
      c->GetEvents()->AddHandler(fc::fcMoved, this);
    else if (c->Events)
      c->Events->RemoveHandler(fc::fcMoved, this);
  }
}

void TFrame3DPanel::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  if (EventId == fc::fcMoved) UpdateView();
}

// Adds up the origins of the panel's frame and its ancestors: a frame at (10, 5) in one at (100,
// 20) gives the origin (110, 25).
TRect TFrame3DPanel::WindowRect() const {
  TPoint o;
  for (const TDrawFrame* f = Frame; f; f = f->Parent) o = TPoint{o.X + f->X, o.Y + f->Y};
  return TRect{o.X, o.Y, o.X + Width, o.Y + Height};
}

void TFrame3DPanel::Paint(TDrawSurfaceEx* Surface) {
  T3DScreen* screen = GetScreen();
  if (!screen || !Surface) return;
  const TRect window = WindowRect();
  TRect r;
  // The clip only decides whether anything is drawn; DrawContent still gets the panel's whole
  // rectangle, so the view does not depend on which part is repainted.
  if (!IntersectRect(r, window, Surface->ClipRect)) return;
  T3DViewParams saved;
  screen->GetView(saved);
  DrawContent(screen, window);
  screen->SetView(saved);
}

void TFrame3DPanel::DrawContent(T3DScreen* screen, const TRect& rect) {
  // An empty panel counts as one pixel, because the sizes divide below.
  const int32_t w = std::max(1, rect.Width()), h = std::max(1, rect.Height());
  T3DViewParams view;
  screen->GetView(view);
  view.Viewport = rect;
  view.ViewSize = TFloatPoint{static_cast<float>(w), static_cast<float>(h)};
  view.ViewRect = TFloatRect{0, 0, static_cast<float>(w), static_cast<float>(h)};
  // The offset is in units of half the panel's size: a 400 x 200 panel at (200, 100) gives (1, 1).
  view.Center = TFloatPoint{2.0f * rect.Left / w, 2.0f * rect.Top / h};
  screen->SetView(view);
  if (OnPaint3D) OnPaint3D(screen, rect);
}

void TFrame3DPanel::MouseEvent(fu::TMouseData& Mouse) {
  TFrameControl::MouseEvent(Mouse);
  // A press while another button holds the capture does not click.
  if (Mouse.Kind == fu::fmDown && Mouse.Button == 1 && !Mouse.Captured) Click();
}

TDrawFrameForm* TFrame3DPanel::GetForm() const { return TDrawFrameForm::OfDevice(GetDevice()); }

T3DScreen* TFrame3DPanel::GetScreen() const {
  TDrawFrameForm* form = GetForm();
  return form ? form->Get3DScreen() : nullptr;
}

void TFrame3DPanel::RepaintNow() {
  TDrawFrameForm* form = GetForm();
  if (!form) return;
  // Keeps the form alive while painting runs code that may let go of it.
  TRefPtr<TDrawFrameForm> hold = TRefPtr<TDrawFrameForm>::Share(form);
  const int32_t lock = form->FlushUpdates();
  if (lock > 0) {
    // Takes the update lock again with the count FlushUpdates returned, so the callers' later
    // EndUpdate calls still match.
    form->BeginUpdate(lock);
    return;
  }
  form->BeginUpdate();
  form->EndUpdate();
}

void TFrame3DPanel::Cleanup() {
  // Done before the base class cleans up, while the chain of parents can still be walked.
  SetTrackMoves(false);
  TFrameControl::Cleanup();
}

int32_t TPlayAnimator::IntervalFor(int32_t refreshRate) {
  // 61 Hz gives 1000 / 61 - 1 = 15 and 144 Hz gives 6 - 1 = 5. Lower rates, zero included, get the
  // fixed 15.
  if (refreshRate >= 61) return std::max(1, 1000 / refreshRate - 1);
  return 15;
}

namespace {

// Calls back when the window's services go away.
class TServicesWatch : public TEventHandler {
 public:
  std::function<void()> OnGone;
  void HandleEvent(TRefObject* sender, uint32_t id, int64_t param) override {
    TEventHandler::HandleEvent(sender, id, param);
    if (id == fsDestroying && OnGone) OnGone();
  }
};

}  // namespace

TPlayAnimator::TPlayAnimator(TFormServices* host, TClock clock) : Host_(host), Clock_(std::move(clock)) {
  if (!Clock_) Clock_ = [] { return static_cast<double>(GetClockMs()); };
  // App_ is looked up at each wait, not captured, as it is set only further down and dropped again
  // in Cleanup.
  Wait = [this](uint32_t ms) {
    if (App_)
      App_->WaitForMessages(ms);
    else
      SleepMs(ms);
  };
  if (Host_) {
    auto watch = MakeRef<TServicesWatch>();
    watch->OnGone = [this] {
      // The host is not counted, so the pointer must go before the services do. Nothing sets
      // Stopped_ back: the animator cannot run again.
      Host_ = nullptr;
      Stopped_ = true;
    };
    Host_->Events->AddHandler(fsDestroying, watch.get());
    HostWatch_ = watch;
  }
  // The loop runs as an event of the application, on its thread; it holds
  // the application it registered with.
  App_ = TRefPtr<TApplication>::Share(Application());
  if (App_) LoopId_ = App_->RegisterHandler(TEventMethod(this, &TPlayAnimator::OnLoopEvent));
  Interval_ = IntervalFor(GetDisplayRefreshRate());
}

void TPlayAnimator::SetPaused(bool on) {
  if (on == Paused_) return;
  Paused_ = on;
  // At most one loop event is under way. LoopPending_ stays true until the loop has returned, so
  // pausing and unpausing from inside a tick posts no second one and the running loop just goes
  // on.
  if (!on && !LoopPending_ && App_) {
    App_->PostEvent(LoopId_, new TRefObject());
    LoopPending_ = true;
  }
  if (OnStateChanged) OnStateChanged(this);
}

void TPlayAnimator::OnLoopEvent(TRefObject*, uint32_t id, TEventParam) {
  if (id != LoopId_) return;
  // A handler run by the loop may drop the last outside reference, and the members are still used
  // after it.
  TRefPtr<TPlayAnimator> self = TRefPtr<TPlayAnimator>::Share(this);
  if (Host_ && Host_->IsBusy())
    SetPaused(true);
  else
    Loop();
  LoopPending_ = false;
}

void TPlayAnimator::Loop() {
  Resync_ = true;
  double drift = 0;
  while (!Paused_ && !Stopped_) {
    const double t = Clock_();
    if (Resync_) {
      // The drift ties the clock to the show time: with Time_ 500 and the clock at 10000 it is
      // -9500, so a frame at 10016 gets 516. Time spent paused therefore does not count.
      drift = Time_ - t;
      Resync_ = false;
    } else {
      Time_ = t + drift;
    }
    if (OnTick) OnTick(Time_, Paused_);
    if (App_) App_->HandleMessages();
    // The tick or a message may have paused or stopped the animator.
    if (Stopped_ || Paused_) break;
    if (!Resync_) {
      int64_t elapsed = std::llround(Clock_() - t);
      // No vertical sync paces the CPU device: the rest of the interval is
      // waited out instead of spun, and what comes meanwhile is handled as
      // it comes. A plain sleep here kept every event, input and paint
      // waiting behind the frame for up to an interval.
      while (elapsed < Interval_) {
        Wait(static_cast<uint32_t>(Interval_ - elapsed));
        if (App_) App_->HandleMessages();
        if (Stopped_ || Paused_ || !App_ || App_->Terminating()) break;
        elapsed = std::llround(Clock_() - t);
      }
      // With interval 15 the limit is max(45, 50) = 50 ms. After a frame of 80 ms the next one
      // takes a new drift and repeats the last show time, so those 80 ms are left out.
      if (elapsed >= std::max<int64_t>(3 * Interval_, 50)) {
        Resync_ = true;  // a slow frame does not make the time jump
        ++Resyncs_;
      }
    }
    // Without an application the loop ends after one frame.
    if (!App_ || App_->Terminating()) break;
  }
}

void TPlayAnimator::Cleanup() {
  // The callback captures this, so it is cut first in case something else still holds the watch.
  if (auto* watch = static_cast<TServicesWatch*>(HostWatch_.get())) watch->OnGone = nullptr;
  HostWatch_.reset();  // its clean-up leaves the services' list
  Host_ = nullptr;
  if (App_) App_->RemoveHandler(LoopId_, TEventMethod(this, &TPlayAnimator::OnLoopEvent));
  App_.reset();
  TRefObject::Cleanup();
}
