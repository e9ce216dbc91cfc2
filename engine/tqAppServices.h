// What the show engine needs of its surroundings besides the application
// object (platform/tqApplication) and its post monitors
// (platform/tqAppPostman): the display's refresh rate and the load mode of
// long loads.
#pragma once

#include <cstdint>

// The display's refresh rate in Hz (the 3D engine's monitor information:
// 60 Hz headless).
int32_t GetDisplayRefreshRate();

// Load-progress mode of long loads: 2 while a show plays (the process asks
// for the high priority class), 0 otherwise (normal class). A refused raise
// (an unprivileged process) is logged once and otherwise ignored; only this
// process is ever changed.
void SetLoadMode(int32_t mode);
int32_t GetLoadMode();
