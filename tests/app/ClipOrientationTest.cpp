// Clips recorded with a display matrix (a phone held upright stores its
// picture lying on its side) converted by scripts/convert.sh through the
// real program: each comes out shown as its source is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/app/ConversionFixtures.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"

#if defined(REELTUNE_PROGRAM) && defined(REELTUNE_SOURCE_DIR)

namespace cf = conversionfixture;

namespace {

// What a player shows of a file: the size and the grey picture of its
// first frame after the display matrix (turns and mirrors), as ffmpeg's own
// automatic turning gives it.
struct TShown {
  int W = 0, H = 0;
  std::vector<uint8_t> Grey;

  // The mean of cell (i, j) of an n x n grid laid over the picture, so that
  // pictures of different sizes compare cell by cell.
  double Cell(int i, int j, int n) const {
    const int x0 = i * W / n, x1 = (i + 1) * W / n, y0 = j * H / n, y1 = (j + 1) * H / n;
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += Grey[static_cast<size_t>(y) * W + x];
    return sum / std::max(1, (x1 - x0) * (y1 - y0));
  }
};

TShown Shown(const std::string& path) {
  TShown s;
  const auto probe = exporttest::Probe(path);
  s.W = std::atoi(exporttest::ProbeText(probe, "streams.stream.0.width").c_str());
  s.H = std::atoi(exporttest::ProbeText(probe, "streams.stream.0.height").c_str());
  double rotation = 0;
  for (const auto& [key, value] : probe)
    if (key.find("side_data") != std::string::npos && key.find(".rotation") != std::string::npos)
      rotation = std::atof(value.c_str());
  if (static_cast<int>(std::lround(std::fabs(rotation))) % 180 == 90) std::swap(s.W, s.H);
  if (s.W <= 0 || s.H <= 0) return TShown{};
  const std::string cmd = std::string(cf::FfmpegProgram) + " -v error -i '" + path +
                          "' -frames:v 1 -f rawvideo -pix_fmt gray - 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return TShown{};
  s.Grey.resize(static_cast<size_t>(s.W) * s.H);
  const bool ok = std::fread(s.Grey.data(), 1, s.Grey.size(), f) == s.Grey.size();
  pclose(f);
  return ok ? s : TShown{};
}

// The shown pictures agree cell by cell: the source's white corner marker
// and grey edge marker together tell every turn and mirror apart. A
// picture scaled to another size is softer at the markers' edges.
void ExpectSamePicture(const TShown& source, const TShown& output, bool scaled) {
  constexpr int N = 16;
  ASSERT_FALSE(source.Grey.empty());
  ASSERT_FALSE(output.Grey.empty());
  int white = 0, grey = 0;
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < N; ++i) {
      const double a = source.Cell(i, j, N), b = output.Cell(i, j, N);
      white += a > 200;
      grey += a > 100 && a < 200;
      EXPECT_NEAR(a, b, scaled ? 40 : 24) << "cell " << i << ", " << j;
    }
  EXPECT_EQ(white, N * N / 16);
  EXPECT_EQ(grey, N * N / 32);
}

// Runs the script with the program this build made; true on success.
bool Convert(const std::vector<std::string>& args) {
  std::string program = REELTUNE_PROGRAM;
  const std::string buildDir = program.substr(0, program.rfind("/app/"));
  std::vector<std::string> argv = {"/usr/bin/env", "BUILD_DIR=" + buildDir, "/bin/bash",
                                   std::string(REELTUNE_SOURCE_DIR) + "/scripts/convert.sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return cf::Run(argv);
}

TEST(ClipOrientation, ClipsWithADisplayMatrixComeOutShownAsTheSourceIsShown) {
  ASSERT_TRUE(mediafixtures::EnsureFFmpeg());
  const std::string dir = testsupport::MakeTempDir("orientation");
  const struct {
    int Rotation;  // counter-clockwise, as ffprobe reports it
    bool FlipH, FlipV;  // mirrors of the shown picture after the turn
    int AskW, AskH;  // 0: the clip's shown size
  } cases[] = {{90, false, false, 0, 0}, {180, false, false, 0, 0}, {270, false, false, 0, 0},
               {90, false, false, 90, 160}, {0, false, false, 0, 0}, {0, true, false, 0, 0},
               {0, false, true, 0, 0},  {90, true, false, 0, 0},  {270, true, false, 0, 0},
               {90, false, true, 90, 160}};
  for (const auto& c : cases) {
    const std::string name = "turned" + std::to_string(c.Rotation) + (c.FlipH ? "h" : "") + (c.FlipV ? "v" : "") +
                             (c.AskW ? "-asked" : "");
    SCOPED_TRACE(name);
    mediafixtures::TClipParams params;
    params.Width = 320;
    params.Height = 180;
    params.Frames = 10;
    params.CornerMarker = true;
    params.Rotation = c.Rotation;
    params.FlipShownH = c.FlipH;
    params.FlipShownV = c.FlipV;
    const std::string clip = dir + "/" + name + ".mp4", out = clip + ".out.mp4";
    std::string error;
    ASSERT_TRUE(mediafixtures::WriteClip(clip, params, error)) << error;
    const TShown source = Shown(clip);
    std::vector<std::string> args = {clip, out};
    if (c.AskW) args.insert(args.end(), {std::to_string(c.AskW), std::to_string(c.AskH), "23"});
    ASSERT_TRUE(Convert(args));
    const TShown output = Shown(out);
    EXPECT_EQ(output.W, c.AskW ? c.AskW : source.W);
    EXPECT_EQ(output.H, c.AskH ? c.AskH : source.H);
    ExpectSamePicture(source, output, c.AskW != 0);
  }
}

}  // namespace

#endif
