#include "viewer/tqFrame3DPanel.h"

#include <algorithm>
#include <cmath>

#include "core/time/zqClock.h"
#include "render3d/screen/Dev3DApp2.h"
#include "engine/tqAppServices.h"
#include "platform/tqApplication.h"

TFrame3DPanel::TFrame3DPanel(TFrameControl* parent, TDrawFormServices* services) : TFrameControl(parent, services) {}

void TFrame3DPanel::SetTrackMoves(bool on) {
  if (on == Tracking_) return;
  Tracking_ = on;
  const TEventMethod method(this, &TFrame3DPanel::HandleEvent);
  for (TFrameControl* c = this; c; c = c->Parent) {
    if (on)
      c->Events->AddHandler(feMoved, method);
    else
      c->Events->RemoveHandler(feMoved, method);
  }
}

void TFrame3DPanel::HandleEvent(TRefObject*, uint32_t id, TEventParam) {
  if (id == feMoved) UpdateView();
}

void TFrame3DPanel::Paint(const TRect& clip) {
  T3DScreen* screen = GetScreen();
  if (!screen) return;
  TRect r;
  if (!IntersectRect(r, WindowRect(), clip)) return;
  T3DViewParams saved;
  screen->GetView(saved);
  DrawContent(screen, WindowRect());
  screen->SetView(saved);
}

void TFrame3DPanel::DrawContent(T3DScreen* screen, const TRect& rect) {
  const int32_t w = std::max(1, rect.Width()), h = std::max(1, rect.Height());
  T3DViewParams view;
  screen->GetView(view);
  view.Viewport = rect;
  view.ViewSize = TFloatPoint{static_cast<float>(w), static_cast<float>(h)};
  view.ViewRect = TFloatRect{0, 0, static_cast<float>(w), static_cast<float>(h)};
  view.Center = TFloatPoint{2.0f * rect.Left / w, 2.0f * rect.Top / h};
  screen->SetView(view);
  if (OnPaint3D) OnPaint3D(screen, rect);
}

void TFrame3DPanel::MouseEvent(const TMouseData& data) {
  TFrameControl::MouseEvent(data);
  if (data.Kind == 1 && data.Button == 1 && !data.Captured) Click();
}

T3DScreen* TFrame3DPanel::GetScreen() const { return Services ? Services->Get3DScreen() : nullptr; }

void TFrame3DPanel::Cleanup() {
  SetTrackMoves(false);
  TFrameControl::Cleanup();
}

int32_t TPlayAnimator::IntervalFor(int32_t refreshRate) {
  if (refreshRate >= 61) return std::max(1, 1000 / refreshRate - 1);
  return 15;
}

TPlayAnimator::TPlayAnimator(TDrawFormServices* services, TClock clock)
    : Services_(services), Clock_(std::move(clock)) {
  if (!Clock_) Clock_ = [] { return static_cast<double>(GetClockMs()); };
  Sleep = [](uint32_t ms) { SleepMs(ms); };
  if (Services_) Services_->Events->AddHandler(feGoingAway, TEventMethod(this, &TPlayAnimator::OnServicesEvent));
  // The loop runs as an event of the application, on its thread; it holds
  // the application it registered with.
  App_ = TRefPtr<TApplication>::Share(Application());
  if (App_) LoopId_ = App_->RegisterHandler(TEventMethod(this, &TPlayAnimator::OnLoopEvent));
  Interval_ = IntervalFor(GetDisplayRefreshRate());
}

void TPlayAnimator::SetPaused(bool on) {
  if (on == Paused_) return;
  Paused_ = on;
  if (!on && !LoopPending_ && App_) {
    App_->PostEvent(LoopId_, new TRefObject());
    LoopPending_ = true;
  }
  if (OnStateChanged) OnStateChanged(this);
}

void TPlayAnimator::OnServicesEvent(TRefObject*, uint32_t id, TEventParam) {
  if (id != feGoingAway) return;
  Services_ = nullptr;
  Stopped_ = true;
}

void TPlayAnimator::OnLoopEvent(TRefObject*, uint32_t id, TEventParam) {
  if (id != LoopId_) return;
  TRefPtr<TPlayAnimator> self = TRefPtr<TPlayAnimator>::Share(this);
  if (Services_ && Services_->IsBusy())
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
      drift = Time_ - t;
      Resync_ = false;
    } else {
      Time_ = t + drift;
    }
    if (OnTick) OnTick(Time_, Paused_);
    if (App_) App_->HandleMessages();
    if (Stopped_ || Paused_) break;
    if (!Resync_) {
      const int64_t elapsed = std::llround(Clock_() - t);
      if (elapsed < Interval_) {
        // No vertical sync paces the CPU device: sleep out the interval
        // instead of spinning.
        Sleep(static_cast<uint32_t>(Interval_ - elapsed));
      } else if (elapsed >= std::max<int64_t>(3 * Interval_, 50)) {
        Resync_ = true;  // a slow frame does not make the time jump
        ++Resyncs_;
      }
    }
    if (!App_ || App_->Terminating()) break;
  }
}

void TPlayAnimator::Cleanup() {
  if (Services_) Services_->Events->RemoveHandler(feGoingAway, TEventMethod(this, &TPlayAnimator::OnServicesEvent));
  Services_ = nullptr;
  if (App_) App_->RemoveHandler(LoopId_, TEventMethod(this, &TPlayAnimator::OnLoopEvent));
  App_.reset();
  TRefObject::Cleanup();
}
