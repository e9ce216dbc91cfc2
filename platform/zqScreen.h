// What the program asks about the display: the monitors and their
// rectangles, the monitor that shows a rectangle, the primary screen's size
// and work area, the logical DPI, refresh rate and colour depth, the cursor
// position, a capture of the screen, and keeping the display awake while
// the encoder runs. The platform layer does no DPI scaling itself: its
// scale is 1.0 and callers that need the DPI read GetPixelsPerInch.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "host/window/HostWindow.h"
#include "imaging/tqRects.h"

class TSysBitmap;

namespace zqScreen {

// One display monitor; Handle is its place in the window system's list.
class TMonitor {
 public:
  TMonitor(int32_t Handle, int32_t Index) : Handle(Handle), Index(Index) {}
  int32_t Handle = 0;
  int32_t Index = 0;
  TRect GetBoundsRect() const;
  TRect GetWorkArea() const;
};

}  // namespace zqScreen

// The bounds of a nil monitor: a rectangle that intersects nothing.
TRect GetMonitorBoundsRect(const zqScreen::TMonitor* Monitor);

class TScreen : public TRefObject {
 public:
  TScreen();
  bool KeepAwake = false;
  std::vector<zqScreen::TMonitor*> Monitors;  // owned
  TPoint PixelsPerInch;                        // 0 until first read

  // Takes the monitor list again.
  void Refresh();
  int32_t GetMonitorCount() const { return static_cast<int32_t>(Monitors.size()); }
  zqScreen::TMonitor* GetMonitor(int32_t Index) const;
  // -1 for an empty rectangle or one no monitor shows; otherwise the monitor
  // with the largest overlap, the first of equals.
  int32_t FindMonitorIndex(const TRect& Rect) const;
  zqScreen::TMonitor* MonitorFromRect(const TRect& Rect) const;
  TSize GetScreenSize() const;
  TRect GetWorkArea() const;
  TPoint GetCursorPos() const;
  int32_t GetRefreshRate() const;
  int32_t GetColorDepth() const;
  TPoint GetPixelsPerInch();
  double GetScale() const { return 1.0; }
  // Changes the system only when the value changes; the stored state follows
  // only a call that succeeded.
  void SetKeepAwake(bool Value);
  // A 24-bit bitmap of the rectangle of the screen; nil for an empty one.
  TSysBitmap* CaptureScreen(const TRect& Rect);
  // How often the window system was asked to keep the display awake or to
  // let it sleep (tests).
  int32_t KeepAwakeCalls = 0;

 protected:
  void Cleanup() override;

 private:
  std::vector<HostMonitor> Infos_;
};

// The one screen object, made on first use.
TScreen* GetScreen();
// Frees it (the next GetScreen takes the monitors again).
void DoneScreenUnit();
