// Colours through the whole road of a conversion, with every service of the
// encoder role installed and no test double: colour bars made at test time
// into clips of each common matrix, range and size, a still picture on a
// slide, and a photograph with its own colour profile. Each output is read
// back as its own samples and turned into RGB by its own tags, as a player
// does, and compared with the source read the same way.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/VCEncoderRole.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "core/threads/zqThreads2.h"
#include "export/encoder/KivVideoEncoder.h"
#include "export/form/EncoderParams.h"
#include "imaging/tqBuiltInProfiles.h"
#include "tests/app/ConversionFixtures.h"
#include "tests/app/TaggedPictures.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/imaging/CodecTestFiles.h"
#include "tests/support/TestSupport.h"

namespace cf = conversionfixture;
using taggedpictures::ReadPicture;
using taggedpictures::TPicture;
using taggedpictures::TRGBMean;

namespace {

constexpr int ClipFrames = 10;
constexpr int ClipMs = ClipFrames * 40;  // 25 frames a second
constexpr int Crf = 4;

// The interiors of the top row of colour bars (ffmpeg's "smptehdbars"):
// 40 % grey at the left, then 75 % white, yellow, cyan, green, magenta,
// red and blue, each 3/28 of the width, over the top 7/12 of the height.
struct TPatch {
  const char* Name;
  double X0, X1;
  bool Grey;
};
std::vector<TPatch> BarPatches() {
  std::vector<TPatch> patches = {{"grey 40 %", 0.03, 0.10, true}};
  const char* names[7] = {"white 75 %", "yellow", "cyan", "green", "magenta", "red", "blue"};
  for (int i = 0; i < 7; ++i) {
    const double left = 0.125 + i * 3.0 / 28, width = 3.0 / 28;
    patches.push_back({names[i], left + width / 4, left + 3 * width / 4, i == 0});
  }
  return patches;
}
constexpr double BarTop = 0.1, BarBottom = 0.5;

void ExpectSameBars(const TPicture& source, const TPicture& output, double colourBound, double greyBound) {
  ASSERT_GT(source.W, 0);
  ASSERT_GT(output.W, 0);
  for (const TPatch& patch : BarPatches()) {
    const TRGBMean a = source.Mean(patch.X0, BarTop, patch.X1, BarBottom);
    const TRGBMean b = output.Mean(patch.X0, BarTop, patch.X1, BarBottom);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(a[k], b[k], patch.Grey ? greyBound : colourBound)
          << patch.Name << " channel " << "RGB"[k] << ": source " << a[0] << " " << a[1] << " " << a[2]
          << ", output " << b[0] << " " << b[1] << " " << b[2];
  }
}

class ColourRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const char* argv[] = {"app_tests"};
    Loaded = InitEncoderRole(1, argv);
    Root = testsupport::MakeTempDir("colour-road");
    Bars = Root + "/bars.png";
    BarsMade = cf::Run({cf::FfmpegProgram, "-v", "error", "-y", "-f", "lavfi", "-i", "smptehdbars=s=1920x1080",
                        "-frames:v", "1", "-pix_fmt", "rgb24", Bars});
  }
  static void TearDownTestSuite() { DoneEncoderRole(); }

  // The bars as a clip of a size, matrix, range and pixel format, tagged
  // with the given options (none: untagged).
  static std::string BarsClip(const std::string& name, int w, int h, const std::string& matrix,
                              const std::string& range, const std::string& format,
                              const std::vector<std::string>& tags) {
    const std::string path = Root + "/" + name + ".mp4";
    std::vector<std::string> argv = {cf::FfmpegProgram, "-v", "error", "-y", "-loop", "1", "-i", Bars,
                                     "-frames:v", std::to_string(ClipFrames), "-r", "25", "-vf",
                                     "scale=" + std::to_string(w) + ":" + std::to_string(h) +
                                         ":in_range=pc:out_color_matrix=" + matrix + ":out_range=" + range +
                                         ",setsar=1,format=" + format,
                                     "-c:v", "libx264", "-preset", "ultrafast", "-crf", "1"};
    argv.insert(argv.end(), tags.begin(), tags.end());
    argv.push_back(path);
    return cf::Run(argv) ? path : std::string();
  }

  // A one-slide project showing one object (the block's lines), encoded by
  // the encoder at crf 4 into an MP4 of the given size.
  static std::string Encode(const std::string& name, int projectW, int projectH, const std::string& object, int w,
                            int h) {
    const std::string dir = Root + "/" + name;
    ForceDirectories(Utf8ToUnicode(dir));
    const std::string project = dir + "/src.kiv";
    testsupport::WriteFile(project, "[Main]\nMinorVersion=34\nopt_scr_width=" + std::to_string(projectW) +
                                        "\nopt_scr_height=" + std::to_string(projectH) +
                                        "\n[Times]\nopt_slidescount=1\nopt_synchpos1=" + std::to_string(ClipMs) +
                                        "\n[Slide1]\nobject Container:Root\n" + object + "end\n");
    const std::string output = dir + "/out.mp4";
    TEncoderParams p;
    ParseEncoderParams(Utf8ToUnicode(cf::ParamLine(project, output, w, h, "-preset ultrafast", Crf)), p);
    auto encoder = MakeRef<TKivEncoder>();
    const bool started = cf::StartEncoder(encoder.get(), p);
    EXPECT_TRUE(started) << name;
    if (!started) return std::string();
    for (int i = 0; i < 60000 && !encoder->IsFinished(); ++i) SysSleep(10);
    EXPECT_TRUE(encoder->IsCompleted()) << name;
    return encoder->IsCompleted() ? output : std::string();
  }

  static std::string ClipObject(const std::string& file) {
    return "  object Clip:Video\n    ImageIndex=1\n    Duration=" + std::to_string(ClipMs) + "\n    FileName=" + file +
           "\n  end\n";
  }
  static std::string ImageObject(const std::string& file) {
    return "  object Picture:Image\n    ImageName=" + file + "\n  end\n";
  }

  // The tags the encoder writes: the matrix of the colour-corrected render
  // output, video range, the project's BT.709 primaries and transfer.
  static void ExpectOutputTags(const std::string& output) {
    const auto probe = exporttest::Probe(output);
    EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.0.pix_fmt"), "yuv420p");
    EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.0.color_space"), "smpte170m");
    EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.0.color_range"), "tv");
    EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.0.color_primaries"), "bt709");
    EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.0.color_transfer"), "bt709");
  }

  static inline bool Loaded = false, BarsMade = false;
  static inline std::string Root, Bars;
};

// Every common kind of source keeps its colours: each bar's mean within 2
// levels of the source's, greys within 1, also when the frame is scaled.
TEST_F(ColourRoad, ColourBarsOfEveryMatrixRangeAndSizeKeepTheirColours) {
  ASSERT_TRUE(Loaded);
  ASSERT_TRUE(BarsMade);
  const std::vector<std::string> bt709 = {"-colorspace", "bt709", "-color_primaries", "bt709",
                                          "-color_trc",  "bt709", "-color_range",     "tv"};
  const struct {
    const char* Name;
    int W, H;
    const char* Matrix;
    const char* Range;
    const char* Format;
    std::vector<std::string> Tags;
    int OutW, OutH;
  } cases[] = {
      {"bt709-hd", 1920, 1080, "bt709", "tv", "yuv420p", bt709, 1920, 1080},
      {"bt601-576", 720, 576, "bt601", "tv", "yuv420p",
       {"-colorspace", "bt470bg", "-color_primaries", "bt470bg", "-color_trc", "smpte170m", "-color_range", "tv"},
       720, 576},
      {"bt601-480", 720, 480, "bt601", "tv", "yuv420p",
       {"-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m", "-color_range",
        "tv"},
       720, 480},
      {"untagged-hd", 1920, 1080, "bt709", "tv", "yuv420p", {}, 1920, 1080},
      {"untagged-sd", 720, 576, "bt601", "tv", "yuv420p", {}, 720, 576},
      {"full-range", 1280, 720, "bt709", "pc", "yuvj420p", {"-colorspace", "bt709", "-color_range", "pc"}, 1280, 720},
      {"hd-to-720p", 1920, 1080, "bt709", "tv", "yuv420p", bt709, 1280, 720},
      {"bt2020-10bit", 1280, 720, "bt2020", "tv", "yuv420p10le",
       {"-colorspace", "bt2020nc", "-color_primaries", "bt2020", "-color_trc", "bt709", "-color_range", "tv"}, 1280,
       720},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string clip = BarsClip(c.Name, c.W, c.H, c.Matrix, c.Range, c.Format, c.Tags);
    ASSERT_FALSE(clip.empty());
    const std::string output = Encode(c.Name, c.W, c.H, ClipObject(clip), c.OutW, c.OutH);
    ASSERT_FALSE(output.empty());
    ExpectOutputTags(output);
    ExpectSameBars(ReadPicture(clip, ClipFrames / 2), ReadPicture(output, ClipFrames / 2), 2, 1);
  }
}

// A picture on a slide is sRGB: its bars come out as the picture holds
// them.
TEST_F(ColourRoad, APngOnASlideKeepsItsColours) {
  ASSERT_TRUE(Loaded);
  ASSERT_TRUE(BarsMade);
  const std::string output = Encode("png", 1280, 720, ImageObject(Bars), 1280, 720);
  ASSERT_FALSE(output.empty());
  ExpectOutputTags(output);
  // The picture itself as a full-range BT.709 source, read the same way.
  const std::string reference = Root + "/bars-reference.mp4";
  ASSERT_TRUE(cf::Run({cf::FfmpegProgram, "-v", "error", "-y", "-i", Bars, "-vf",
                       "scale=1280:720:in_range=pc:out_color_matrix=bt709:out_range=pc,format=yuv444p", "-c:v",
                       "libx264", "-preset", "ultrafast", "-qp", "0", "-colorspace", "bt709", "-color_range", "pc",
                       reference}));
  TPicture source = ReadPicture(reference, 0);
  if (source.W == 0) {
    // 4:4:4 is read through a 4:2:0 reader; the bars' interiors do not care.
    ASSERT_TRUE(cf::Run({cf::FfmpegProgram, "-v", "error", "-y", "-i", Bars, "-vf",
                         "scale=1280:720:in_range=pc:out_color_matrix=bt709:out_range=pc,format=yuvj420p", "-c:v",
                         "libx264", "-preset", "ultrafast", "-qp", "0", "-colorspace", "bt709", "-color_range", "pc",
                         reference}));
    source = ReadPicture(reference, 0);
  }
  ExpectSameBars(source, ReadPicture(output, 0), 2, 1);
}

// A photograph with an embedded Adobe RGB profile is converted to sRGB:
// its colours come out as sRGB shows them, not as its numbers read in sRGB.
TEST_F(ColourRoad, AJpegWithAnAdobeRgbProfileComesOutInSrgb) {
  ASSERT_TRUE(Loaded);
  // Four flat quarters of known Adobe RGB colours and their sRGB values
  // (D65, Adobe's gamma 563/256, sRGB's curve).
  const struct {
    uint8_t Adobe[3];
    double Srgb[3];
  } quarters[] = {
      {{180, 60, 60}, {208.4, 57.4, 57.4}},
      {{70, 90, 170}, {57.2, 89.6, 174.0}},
      {{128, 128, 128}, {129.0, 129.0, 129.0}},
      {{200, 180, 40}, {208.5, 181.5, 0.0}},
  };
  const int w = 256, h = 144;
  codectest::Bytes pixels(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto& q = quarters[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
      for (int k = 0; k < 3; ++k) pixels[(static_cast<size_t>(y) * w + x) * 3 + k] = q.Adobe[k];
    }
  codectest::TJpegSpec spec(w, h, 3, false, 98);
  const std::vector<uint8_t> adobe = BuiltInProfileData(u"AdobeRGB");
  ASSERT_FALSE(adobe.empty());
  spec.App2 = {codectest::IccSegment(codectest::Bytes(adobe.begin(), adobe.end()))};
  const std::string photo = Root + "/adobe.jpg";
  testsupport::WriteFile(photo, codectest::AsString(codectest::WriteJpeg(spec, pixels)));
  const std::string output = Encode("adobe", 1280, 720, ImageObject(photo), 1280, 720);
  ASSERT_FALSE(output.empty());
  ExpectOutputTags(output);
  const TPicture out = ReadPicture(output, 0);
  ASSERT_GT(out.W, 0);
  for (int i = 0; i < 4; ++i) {
    const double x0 = (i % 2) * 0.5 + 0.15, y0 = (i / 2) * 0.5 + 0.15;
    const TRGBMean m = out.Mean(x0, y0, x0 + 0.2, y0 + 0.2);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(quarters[i].Srgb[k], m[k], 3) << "quarter " << i << " channel " << "RGB"[k];
  }
}

}  // namespace
