// What the 3D engine asks of the display: the monitors with their bounds,
// the refresh rate and the colour depth. The platform layer installs its
// answers at start-up; until then (and headless) there is one 1920 x 1080
// monitor at the origin, 60 Hz, 32 bits per pixel.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "imaging/tqRects.h"

class T3DScreenInfo : public TRefObject {
 public:
  virtual int32_t GetMonitorCount() { return 1; }
  // The monitor's full rectangle in desktop coordinates; for an index without
  // monitor the inverted rectangle (MaxInt, MaxInt, MinInt, MinInt).
  virtual TRect GetMonitorBounds(int32_t index);
  virtual int32_t GetRefreshRate() { return 60; }
  virtual int32_t GetBitsPerPixel() { return 32; }
};

// The rectangle of a missing monitor.
TRect MissingMonitorBounds();
// The installed screen information, or the headless one.
T3DScreenInfo* Get3DScreenInfo();
// Takes over the caller's reference; nil restores the headless answers.
void Set3DScreenInfo(T3DScreenInfo* info);
// Installs the platform screen's answers (monitors, refresh rate, depth) as
// they are now; on the user-interface thread, at start-up. Without a window
// system the headless answers stay.
void InstallPlatformScreenInfo();
