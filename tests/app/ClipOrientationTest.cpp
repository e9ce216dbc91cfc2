// Clips recorded with a display matrix (a phone held upright stores its
// picture lying on its side, a front camera mirrors it) converted through
// the real program, by scripts/convert.sh and by the conversion builder's
// project in a task folder: each comes out shown as its source is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/VCEncoderRole.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "export/presets/tqVideoConverterBuilder.h"
#include "export/presets/tqVideoPreset.h"
#include "tests/app/ConversionFixtures.h"
#include "tests/app/TaggedPictures.h"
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

// A grid of twelve colours, four across and three down as stored, each
// one distinct, so that the shown picture tells every turn and mirror and
// every colour is checked where it lands.
constexpr int GridW = 480, GridH = 270;
constexpr uint8_t GridColours[12][3] = {{102, 102, 102}, {191, 191, 191}, {191, 191, 0}, {0, 191, 191},
                                        {0, 191, 0},     {191, 0, 191},   {191, 0, 0},   {0, 0, 191},
                                        {24, 24, 24},    {220, 120, 30},  {100, 40, 160}, {40, 160, 120}};


// What the script says for a clip it cannot convert: the reason on
// standard error, exit 2, and no output written.
TEST(ConvertScript, AClipThatCannotBeConvertedIsRefusedWithItsReason) {
  const std::string dir = testsupport::MakeTempDir("convert-refused");
  cf::WriteBytes(dir + "/notes.mp4", "these are notes, not a video\n");
  cf::WriteBytes(dir + "/tone.wav", cf::ToneWav(44100, 0.5, 440, 8000));
  cf::WriteBytes(dir + "/empty.mp4", "");
  const struct {
    const char* Clip;
    const char* Reason;
  } cases[] = {{"missing.mp4", "convert: no such video file: "},
               {"notes.mp4", "convert: the file has no video stream: "},
               {"tone.wav", "convert: the file has no video stream: "},
               {"empty.mp4", "convert: the file has no video stream: "}};
  std::string program = REELTUNE_PROGRAM;
  const std::string buildDir = program.substr(0, program.rfind("/app/"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Clip);
    const std::string out = dir + "/out.mp4";
    const std::string command = "BUILD_DIR='" + buildDir + "' /bin/bash '" + REELTUNE_SOURCE_DIR +
                                "/scripts/convert.sh' '" + dir + "/" + c.Clip + "' '" + out + "' 2>&1 >/dev/null";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string said;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) said.append(buffer, n);
    const int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << said;
    EXPECT_NE(said.find(c.Reason), std::string::npos) << said;
    EXPECT_FALSE(testsupport::FileExists(out));
  }
}
// Paints the grid as BT.709 video-range samples.
void PaintGrid(AVFrame* f, int) {
  auto sample = [](int x, int y, int k) {
    const uint8_t* rgb = GridColours[(y * 3 / GridH) * 4 + x * 4 / GridW];
    const double r = rgb[0], g = rgb[1], b = rgb[2], l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double v = k == 0 ? 16 + 219 * l / 255 : k == 1 ? 128 + 224 * (b - l) / 1.8556 / 255
                                                         : 128 + 224 * (r - l) / 1.5748 / 255;
    return static_cast<uint8_t>(std::lround(v));
  };
  for (int y = 0; y < f->height; ++y)
    for (int x = 0; x < f->width; ++x) f->data[0][static_cast<ptrdiff_t>(y) * f->linesize[0] + x] = sample(x, y, 0);
  for (int y = 0; y < f->height / 2; ++y)
    for (int x = 0; x < f->width / 2; ++x)
      for (int k = 1; k < 3; ++k)
        f->data[k][static_cast<ptrdiff_t>(y) * f->linesize[k] + x] = sample(2 * x, 2 * y, k);
}

class BuilderOrientation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const char* argv[] = {"app_tests"};
    Loaded = InitEncoderRole(1, argv);
    Root = testsupport::MakeTempDir("builder-orientation");
    // A preset whose clip follows its display matrix, as the shipped ones do.
    ForceDirectories(Utf8ToUnicode(Root + "/presets"));
    cf::WritePresetPackage(Root + "/presets/upright.kivvc", std::string(), std::string(), "    AutoRotate=1\r\n");
  }
  static void TearDownTestSuite() { DoneEncoderRole(); }

  // The builder's project for the clip saved as a task's "src.kiv", with the
  // size the project asks for.
  static std::string BuildTask(const std::string& clip, const std::string& name, int& w, int& h) {
    const String presets = Utf8ToUnicode(Root + "/presets");
    TPresetList list = ListVideoPresets(presets);
    if (list.Entries.size() != 1) return std::string();
    auto preset = TRefPtr<TKIVVideoPreset>::Adopt(LoadPresetPackage(list.Entries[0].Name, presets));
    if (!preset) return std::string();
    auto files = MakeRef<TStringList>();
    files->Add(Utf8ToUnicode(clip));
    auto builder = MakeRef<TVideoConvertBuilder>(files.get());
    TRefPtr<TIniFile> project = TRefPtr<TIniFile>::Adopt(builder->Build(preset.get(), -1, INT32_MAX));
    if (!project) return std::string();
    w = TIniFile::ReadInteger(project.get(), u"Main", u"opt_scr_width", 0);
    h = TIniFile::ReadInteger(project.get(), u"Main", u"opt_scr_height", 0);
    const std::string task = Root + "/" + name + "-task";
    ForceDirectories(Utf8ToUnicode(task));
    if (!project->SaveToFile(Utf8ToUnicode(task + "/src.kiv"))) return std::string();
    return task + "/src.kiv";
  }

  static inline bool Loaded = false;
  static inline std::string Root;
};

// The builder's road: the project is the shown size and the program turns
// and mirrors the picture into it; every colour of the grid lands where the
// source shows it, read by each file's own tags within 2 levels.
TEST_F(BuilderOrientation, TurnedAndMirroredClipsComeOutUprightWithTheirColours) {
  ASSERT_TRUE(Loaded);
  const struct {
    int Rotation;  // counter-clockwise, as ffprobe reports it
    bool FlipH, FlipV;  // mirrors of the shown picture after the turn
  } cases[] = {{90, false, false}, {180, false, false}, {270, false, false},
               {0, true, false},   {0, false, true},    {90, true, false}};
  for (const auto& c : cases) {
    const std::string name = "grid" + std::to_string(c.Rotation) + (c.FlipH ? "h" : "") + (c.FlipV ? "v" : "");
    SCOPED_TRACE(name);
    mediafixtures::TClipParams params;
    params.Width = GridW;
    params.Height = GridH;
    params.Frames = 10;
    params.BFrames = 0;
    params.Paint = PaintGrid;
    params.ColorSpace = AVCOL_SPC_BT709;
    params.ColorRange = AVCOL_RANGE_MPEG;
    params.RawColorPrimaries = AVCOL_PRI_BT709;
    params.RawColorTransfer = AVCOL_TRC_BT709;
    params.Options = {{"preset", "ultrafast"}, {"crf", "1"}};
    params.Rotation = c.Rotation;
    params.FlipShownH = c.FlipH;
    params.FlipShownV = c.FlipV;
    const std::string clip = Root + "/" + name + ".mp4";
    std::string error;
    ASSERT_TRUE(mediafixtures::WriteClip(clip, params, error)) << error;
    const taggedpictures::TPicture source = taggedpictures::ReadPicture(clip, 5, true);
    ASSERT_GT(source.W, 0);
    int w = 0, h = 0;
    const std::string project = BuildTask(clip, name, w, h);
    ASSERT_FALSE(project.empty());
    EXPECT_EQ(w, source.W);
    EXPECT_EQ(h, source.H);
    const std::string output = project.substr(0, project.rfind('/')) + "/out.mp4";
    ASSERT_TRUE(cf::Run({REELTUNE_PROGRAM, "-encoder", cf::ParamLine(project, output, w, h, "-preset ultrafast", 4)}));
    const taggedpictures::TPicture shown = taggedpictures::ReadPicture(output, 5, true);
    ASSERT_EQ(shown.W, source.W);
    ASSERT_EQ(shown.H, source.H);
    // The shown grid: three across and four down after a quarter turn.
    const bool quarter = source.W < source.H;
    const int across = quarter ? 3 : 4, down = quarter ? 4 : 3;
    for (int j = 0; j < down; ++j)
      for (int i = 0; i < across; ++i) {
        const double x0 = (i + 0.25) / across, x1 = (i + 0.75) / across, y0 = (j + 0.25) / down,
                     y1 = (j + 0.75) / down;
        const taggedpictures::TRGBMean a = source.Mean(x0, y0, x1, y1), b = shown.Mean(x0, y0, x1, y1);
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(a[k], b[k], 2) << "cell " << i << ", " << j << " channel " << "RGB"[k] << ": source " << a[0]
                                     << " " << a[1] << " " << a[2] << ", output " << b[0] << " " << b[1] << " "
                                     << b[2];
      }
  }
}

}  // namespace

#endif
