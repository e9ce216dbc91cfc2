// The 3D layer's screen answers taken from the platform's screen.
#include <gtest/gtest.h>

#include "host/window/HostWindow.h"
#include "platform/zqScreen.h"
#include "render3d/engine/Dev3DScreenInfo.h"

namespace {

TEST(PlatformScreenInfo, MonitorsAndRefreshRateOfTheConfiguredScreens) {
  HostUseHeadless();
  HostScreenConfig c;
  c.Monitors = {HostMonitor{{0, 0, 1280, 720}, {0, 0, 1280, 700}, true},
                HostMonitor{{1280, 0, 3840, 1440}, {1280, 0, 3840, 1440}, false}};
  c.RefreshRate = 144;
  HostSetHeadlessScreens(c);
  InstallPlatformScreenInfo();
  T3DScreenInfo* info = Get3DScreenInfo();
  EXPECT_EQ(info->GetMonitorCount(), 2);
  // Indices start at 0, so 1 is the second monitor and 2 is past the end, which gives the
  // placeholder bounds.
  EXPECT_EQ(info->GetMonitorBounds(1), (TRect{1280, 0, 3840, 1440}));
  EXPECT_EQ(info->GetMonitorBounds(2), MissingMonitorBounds());
  EXPECT_EQ(info->GetRefreshRate(), 144);
  Set3DScreenInfo(nullptr);
  // Without a window system the headless answers stay.
  HostCloseDisplay();
  InstallPlatformScreenInfo();
  // With the display closed the rate is 60, although 144 is still configured.
  EXPECT_EQ(Get3DScreenInfo()->GetRefreshRate(), 60);
  // The screen configuration is global, so the default is put back for the tests that follow.
  HostSetHeadlessScreens(HostScreenConfig{});
  DoneScreenUnit();
}

}  // namespace
