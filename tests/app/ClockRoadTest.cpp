// A clock transition on the encoder's road: between a red and a blue
// slide, the frame at half the transition's time shows the hand's wedge
// (the right half blue, the left half still red), not a cross-fade.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "tests/app/ConversionFixtures.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"

namespace cf = conversionfixture;

namespace {

#ifdef REELTUNE_PROGRAM
constexpr int W = 320, H = 180;
constexpr double Pi = 3.141592653589793;

// Slide 1 red for a second, then a one-second clock into slide 2, blue.
const char* const ClockProject =
    "[Main]\nMinorVersion=34\nopt_scr_width=320\nopt_scr_height=180\n"
    "object TheEffect:AnEffect\n time=1000\n"
    " object h:hourhand\n  checked=1\n  stdidx=4\n  action=10\n  direction=000010000\n  smoothline=0.02\n end\nend\n"
    "[Times]\nopt_slidescount=2\nopt_synchpos1=1000\nopt_synchpos2=3000\n"
    "[Slide1]\nbstyle=1\nbcolor=255\nobject TheEffect:AnEffect\n ref=fade\n time=0\nend\nobject Container:Root\nend\n"
    "[Slide2]\nbstyle=1\nbcolor=16711680\nobject TheEffect:AnEffect\n ref=default\nend\nobject Container:Root\nend\n";

// 1 red, 2 blue, 0 neither (a mix, or the soft edge).
int ColourAt(const std::vector<uint8_t>& f, double x, double y) {
  const uint8_t* p = &f[(static_cast<size_t>(std::lround(y)) * W + static_cast<size_t>(std::lround(x))) * 3];
  if (p[0] > 200 && p[2] < 50) return 1;
  if (p[2] > 200 && p[0] < 50) return 2;
  return 0;
}

TEST(ClockRoad, AtHalfTimeTheHandHasSweptTheRightHalf) {
  ASSERT_TRUE(mediafixtures::EnsureFFmpeg());
  const std::string dir = testsupport::MakeTempDir("clockroad");
  const std::string project = dir + "/clock.kiv", output = dir + "/clock.mp4", log = dir + "/stderr.txt";
  testsupport::WriteFile(project, ClockProject);
  const std::string line = cf::ParamLine(project, output, W, H, "-preset ultrafast -qp 0");
  const std::string cmd = std::string("'") + REELTUNE_PROGRAM + "' -encoder '" + line + "' 2> '" + log + "'";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << testsupport::ReadFile(log);
  const auto frames = cf::DecodeRgbFrames(output, W, H);
  ASSERT_GE(frames.size(), 60u);
  // Before the transition all red, after it all blue.
  EXPECT_EQ(1, ColourAt(frames[10], W / 2.0, H / 2.0));
  EXPECT_EQ(2, ColourAt(frames[frames.size() - 5], W / 2.0, H / 2.0));
  // 25 frames a second: frame 37 lies at 1480 ms, 48% of the way, the hand
  // at about 173 degrees. Around the centre, every direction the hand has
  // passed shows blue and every other red.
  const auto& mid = frames[37];
  const double hand = 0.48 * 2 * Pi;
  int blue = 0, red = 0;
  for (int deg = 0; deg < 360; deg += 5) {
    const double a = deg * Pi / 180;
    if (std::fabs(a - hand) < 0.3 || a < 0.15 || a > 2 * Pi - 0.15) continue;  // the soft edges
    const int want = a < hand ? 2 : 1;
    for (double r : {30.0, 60.0, 80.0}) {
      const int got = ColourAt(mid, W / 2.0 + std::sin(a) * r, H / 2.0 - std::cos(a) * r);
      EXPECT_EQ(want, got) << deg << " degrees at radius " << r;
      blue += got == 2, red += got == 1;
    }
  }
  EXPECT_GT(blue, 60);
  EXPECT_GT(red, 60);
}
#endif

}  // namespace
