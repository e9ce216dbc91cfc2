// A control whose area is painted with the 3D device through the screen of
// its window, and the play animator that repaints continuously while
// something plays: a frame loop inside the user-interface thread that hands
// a show time to a tick method and lets the application process its
// messages between frames, also while it waits out a frame's interval.
#pragma once

#include <cstdint>
#include <functional>

#include "controls/tqDrawFrameForm.h"
#include "controls/tqFrameControls.h"
#include "platform/tqApplication.h"
#include "controls/tqFormServices.h"

class T3DScreen;

class TFrame3DPanel : public TFrameControl {
 public:
  explicit TFrame3DPanel(TDrawFrame* AFrame);
  // Called after the view is set, before the content is drawn.
  std::function<void(T3DScreen* screen, const TRect& rect)> OnPaint3D;

  // Follows moves of the panel and of every ancestor.
  void SetTrackMoves(bool on);
  bool TrackingMoves() const { return Tracking_; }
  // The part of the panel inside the surface's clip is drawn with the
  // screen's view set to the panel; the view is restored afterwards.
  void Paint(TDrawSurfaceEx* Surface) override;
  // Sets the screen's view to the rectangle, then OnPaint3D.
  virtual void DrawContent(T3DScreen* screen, const TRect& rect);
  // A press of button 1 clicks.
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  // The window the panel is shown in (nil outside a drawing frame form).
  TDrawFrameForm* GetForm() const;
  // The screen of the window (nil when it is not drawn with the 3D device).
  T3DScreen* GetScreen() const;
  // The panel's rectangle in the window's client coordinates.
  TRect WindowRect() const;
  virtual void UpdateView() {}
  // Paints what is invalid in the panel's window now, whatever update lock
  // is held.
  void RepaintNow();

 protected:
  void Cleanup() override;

 private:
  bool Tracking_ = false;
};

// The animator's wait between frames: at most ms, returning early when a
// message waits (replaceable for tests).
using TAnimatorWait = std::function<void(uint32_t ms)>;

class TPlayAnimator : public TRefObject {
 public:
  using TClock = std::function<double()>;
  // clock nil: the program's millisecond clock. The interval comes from
  // the display's refresh rate.
  // host: the services of the window it plays in (a modal run over the
  // window pauses it; the services going away stop it).
  TPlayAnimator(TFormServices* host, TClock clock = nullptr);
  // 1000 / rate - 1 (at least 1) from 61 Hz on, else 15 ms.
  static int32_t IntervalFor(int32_t refreshRate);

  std::function<void(double time, bool paused)> OnTick;
  std::function<void(TPlayAnimator* sender)> OnStateChanged;
  // Default: the application's message wait.
  TAnimatorWait Wait;

  // Unpausing starts the loop through the application queue.
  void SetPaused(bool on);
  bool Paused() const { return Paused_; }
  bool Stopped() const { return Stopped_; }
  bool LoopPending() const { return LoopPending_; }
  int32_t Interval() const { return Interval_; }
  double Time() const { return Time_; }
  // Frames that took too long and resynchronised the time (tests).
  int32_t Resyncs() const { return Resyncs_; }

 protected:
  void Cleanup() override;

 private:
  void OnLoopEvent(TRefObject* sender, uint32_t id, TEventParam param);
  void Loop();

  TFormServices* Host_ = nullptr;  // not counted
  TRefPtr<TEventHandler> HostWatch_;  // hears the services go
  bool Stopped_ = false;
  TClock Clock_;
  TRefPtr<TApplication> App_;
  uint32_t LoopId_ = 0;
  double Time_ = 0;
  bool Paused_ = true;
  bool LoopPending_ = false;
  bool Resync_ = false;
  int32_t Interval_ = 15;
  int32_t Resyncs_ = 0;
};
