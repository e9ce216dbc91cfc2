// Clips recorded with a display matrix (a phone held upright stores its
// picture lying on its side) converted by scripts/convert.sh through the
// real program: each comes out shown as its source is shown.
#include <gtest/gtest.h>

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

// What a player shows of a file: the size after its rotation and the corner
// (0 top left, 1 top right, 2 bottom left, 3 bottom right) that holds the
// white marker; -1 when no corner stands out.
struct TShown {
  int W = 0, H = 0, Corner = -1;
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
  if (s.W <= 0 || s.H <= 0) return s;
  // ffmpeg turns the picture by the matrix, as players do.
  const std::string cmd = std::string(cf::FfmpegProgram) + " -v error -i '" + path +
                          "' -frames:v 1 -f rawvideo -pix_fmt gray - 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return s;
  std::vector<uint8_t> grey(static_cast<size_t>(s.W) * s.H);
  const bool ok = std::fread(grey.data(), 1, grey.size(), f) == grey.size();
  pclose(f);
  if (!ok) return TShown{};
  for (int c = 0; c < 4; ++c) {
    const int cx = c % 2 ? s.W - s.W / 8 : s.W / 8, cy = c / 2 ? s.H - s.H / 8 : s.H / 8;
    double sum = 0;
    int n = 0;
    for (int y = cy - s.H / 32; y <= cy + s.H / 32; ++y)
      for (int x = cx - s.W / 32; x <= cx + s.W / 32; ++x, ++n) sum += grey[static_cast<size_t>(y) * s.W + x];
    if (sum / n > 128) s.Corner = s.Corner == -1 ? c : -2;
  }
  return s;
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
    int AskW, AskH;  // 0: the clip's shown size
  } cases[] = {{90, 0, 0}, {180, 0, 0}, {270, 0, 0}, {90, 90, 160}, {0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("rotation " + std::to_string(c.Rotation) + (c.AskW ? " asked " + std::to_string(c.AskW) : ""));
    mediafixtures::TClipParams params;
    params.Width = 320;
    params.Height = 180;
    params.Frames = 10;
    params.CornerMarker = true;
    params.Rotation = c.Rotation;
    const std::string clip = dir + "/turned" + std::to_string(c.Rotation) + ".mp4", out = clip + ".out.mp4";
    std::string error;
    ASSERT_TRUE(mediafixtures::WriteClip(clip, params, error)) << error;
    const TShown source = Shown(clip);
    ASSERT_GE(source.Corner, 0);
    std::vector<std::string> args = {clip, out};
    if (c.AskW) args.insert(args.end(), {std::to_string(c.AskW), std::to_string(c.AskH), "23"});
    ASSERT_TRUE(Convert(args));
    const TShown output = Shown(out);
    EXPECT_EQ(output.Corner, source.Corner);
    EXPECT_EQ(output.W, c.AskW ? c.AskW : source.W);
    EXPECT_EQ(output.H, c.AskH ? c.AskH : source.H);
  }
}

}  // namespace

#endif
