// Test helper, not part of the product: a test run on both window
// backends, headless and on a private Xvfb that the suite shares (the X
// run is skipped when no server starts). The parameter says which.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/window/HostWindow.h"
#include "tests/support/XvfbServer.h"

namespace testsupport {

class BackendTest : public testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    SuiteXvfb::Start(320, 240, 24);
    Server_ = SuiteXvfb::Server();
    Error_ = SuiteXvfb::Error();
  }
  static void TearDownTestSuite() {
    SuiteXvfb::Stop();
    Server_ = nullptr;
  }
  // Derived fixtures call this first and stop when it skipped.
  void SetUp() override {
    if (OnServer()) {
      if (!Server_) GTEST_SKIP() << "no X server: " << Error_;
      ASSERT_TRUE(HostOpenX11Display(Server_->Display()));
    } else {
      HostUseHeadless();
    }
  }
  void TearDown() override { HostCloseDisplay(); }
  static bool OnServer() { return GetParam(); }
  // Runs what the window system has and what was posted, a few rounds.
  static void Pump() {
    for (int i = 0; i < 10; ++i) {
      HostProcessMessages(OnServer() ? 20 : 0);
      HostMsg m;
      while (HostPeekMessage(m, 0, 0, 0, true)) HostDispatchMessage(m);
    }
  }

  inline static XvfbServer* Server_ = nullptr;
  inline static std::string Error_;
};

inline std::string BackendName(const testing::TestParamInfo<bool>& I) { return I.param ? "X11" : "Headless"; }

}  // namespace testsupport
