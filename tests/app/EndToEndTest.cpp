// One conversion as a new user makes it, with every service of the encoder
// role installed and no test double on the road: a preset package, a clip
// with sound, the conversion builder's project in a task folder, and the
// encoder's parameter string into an MP4 file that is then read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/VCEncoderRole.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "core/threads/zqThreads2.h"
#include "export/encoder/KivVideoEncoder.h"
#include "export/form/EncoderParams.h"
#include "export/presets/tqVideoConverterBuilder.h"
#include "export/presets/tqVideoPreset.h"
#include "tests/app/ConversionFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/export/ExportTestSupport.h"

namespace cf = conversionfixture;

namespace {

constexpr int ClipWidth = 640, ClipHeight = 360, ClipFrames = 50, ClipRate = 25;
constexpr int OutWidth = 320, OutHeight = 180;

class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const char* argv[] = {"app_tests"};
    Loaded = InitEncoderRole(1, argv);
    Root = testsupport::MakeTempDir("end-to-end");
    if (Loaded) Clip = cf::MakeToneClip(Root, "holiday", ClipWidth, ClipHeight, ClipFrames, ClipRate);
    Logo = Root + "/logo.png";
    testsupport::WriteFile(Logo, cf::TwoColourPng(64, 32));
  }
  static void TearDownTestSuite() { DoneEncoderRole(); }

  // The package's preset applied to the clip, the project saved as the
  // task's "src.kiv", and the encoder run on the parameter string; the
  // output file, empty when a step failed.
  std::string Convert(const std::string& name, const std::string& music,
                      const std::string& videoOptions = "-preset ultrafast") {
    const std::string presets = Root + "/" + name + "-presets";
    ForceDirectories(Utf8ToUnicode(presets));
    cf::WritePresetPackage(presets + "/" + name + ".kivvc", Logo, music);
    TPresetList list = ListVideoPresets(Utf8ToUnicode(presets));
    EXPECT_EQ(list.Entries.size(), 1u);
    if (list.Entries.empty()) return std::string();
    auto preset = TRefPtr<TKIVVideoPreset>::Adopt(LoadPresetPackage(list.Entries[0].Name, Utf8ToUnicode(presets)));
    EXPECT_TRUE(preset);
    if (!preset) return std::string();
    auto files = MakeRef<TStringList>();
    files->Add(Utf8ToUnicode(Clip));
    auto builder = MakeRef<TVideoConvertBuilder>(files.get());
    TRefPtr<TIniFile> project = TRefPtr<TIniFile>::Adopt(builder->Build(preset.get(), -1, INT32_MAX));
    EXPECT_TRUE(project);
    if (!project) return std::string();
    const std::string task = Root + "/" + name + "-task";
    ForceDirectories(Utf8ToUnicode(task));
    EXPECT_TRUE(project->SaveToFile(Utf8ToUnicode(task + "/src.kiv")));
    project.reset();
    const std::string output = task + "/out.mp4";
    TEncoderParams p;
    ParseEncoderParams(Utf8ToUnicode(cf::ParamLine(task + "/src.kiv", output, OutWidth, OutHeight, videoOptions)),
                       p);
    auto encoder = MakeRef<TKivEncoder>();
    const bool started = cf::StartEncoder(encoder.get(), p);
    EXPECT_TRUE(started);
    if (!started) return std::string();
    EXPECT_EQ(encoder->TotalFrames(), ClipFrames);
    for (int i = 0; i < 30000 && !encoder->IsFinished(); ++i) SysSleep(10);
    EXPECT_TRUE(encoder->IsFinished());
    EXPECT_TRUE(encoder->IsCompleted());
    if (!encoder->IsCompleted()) return std::string();
    return output;
  }

  // The checks of a converted file: streams, pictures and sound.
  void ExpectTheClipWithItsLogoAndSound(const std::string& output) {
    const auto probe = exporttest::Probe(output);
    EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.0.codec_name"), "h264");
    EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.0.width"), "320");
    EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.0.height"), "180");
    EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.0.r_frame_rate"), "25/1");
    EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.0.nb_frames"), "50");
    EXPECT_NEAR(exporttest::ProbeDouble(probe, "streams.stream.0.duration"), 2.0, 0.05);
    EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.1.codec_name"), "aac");
    EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.1.sample_rate"), "44100");
    EXPECT_EQ(exporttest::ProbeText(probe, "streams.stream.1.channels"), "2");
    EXPECT_NEAR(exporttest::ProbeDouble(probe, "streams.stream.1.duration"), 2.0, 0.1);

    const auto frames = cf::DecodeRgbFrames(output, OutWidth, OutHeight);
    ASSERT_EQ(frames.size(), 50u);
    for (int k = 0; k < ClipFrames; ++k) {
      const auto& f = frames[static_cast<size_t>(k)];
      // The pattern: the clip's frame k in the top-left corner, and its
      // square moving along the bottom (at x = 2k of the clip's 640 x 360,
      // so x = k here), which also tells frame 0's video black from a black
      // screen: the clip is on screen from the show's time 0.
      const double luma = cf::BlockLuma(f, OutWidth, 4, 4, 8);
      EXPECT_NEAR(luma, mediafixtures::LumaOfIndex(k), 2.5) << "frame " << k;
      EXPECT_GT(cf::BlockLuma(f, OutWidth, k + 1, OutHeight - 3, 2), 150) << "frame " << k;
      // The logo in the top-right quarter: its red and its blue half.
      int red = 0, blue = 0;
      double redSum = 0, blueSum = 0;
      for (int y = 0; y < OutHeight / 2; ++y)
        for (int x = OutWidth / 2; x < OutWidth; ++x) {
          const uint8_t* px = &f[(static_cast<size_t>(y) * OutWidth + x) * 3];
          if (px[0] > 150 && px[1] < 90 && px[2] < 90) {
            ++red;
            redSum += px[0];
          } else if (px[2] > 150 && px[0] < 90 && px[1] < 90) {
            ++blue;
            blueSum += px[2];
          }
        }
      EXPECT_GT(red, 600) << "frame " << k;
      EXPECT_GT(blue, 600) << "frame " << k;
      if (red > 0) {
        EXPECT_GT(redSum / red, 215) << "frame " << k;
      }
      if (blue > 0) {
        EXPECT_GT(blueSum / blue, 215) << "frame " << k;
      }
    }

    // The sound: the tone, from the start of the picture.
    const auto sound = cf::DecodeStereo(output);
    ASSERT_GT(sound.size(), 2u * 44100u * 19u / 10u);
    const size_t window = 2205;  // 50 ms
    for (size_t at : {size_t{441}, size_t{22050}, size_t{66150}}) {
      const double tone = cf::TonePower(sound, at, window, 440.0);
      const double other = cf::TonePower(sound, at, window, 1000.0);
      EXPECT_GT(tone, 0.005) << "at frame " << at;
      EXPECT_GT(tone, 100 * other) << "at frame " << at;
    }
  }

  static inline bool Loaded = false;
  static inline std::string Root, Clip, Logo;
};

TEST_F(EndToEnd, APresetPackageAndAClipBecomeAnMp4WithTheLogoAndTheSound) {
  ASSERT_TRUE(Loaded);
  ASSERT_FALSE(Clip.empty());
  const std::string output = Convert("plain", std::string());
  ASSERT_FALSE(output.empty());
  ExpectTheClipWithItsLogoAndSound(output);
}

TEST_F(EndToEnd, MusicThatIsMissingIsLoggedAndTheClipIsStillEncoded) {
  ASSERT_TRUE(Loaded);
  ASSERT_FALSE(Clip.empty());
  exporttest::TLogCatcher log;
  const std::string missing = Root + "/gone/summer-song.mp3";
  const std::string output = Convert("missing-music", missing);
  ASSERT_FALSE(output.empty());
  EXPECT_TRUE(log.Has("summer-song.mp3")) << log.All();
  if (std::getenv("E2E_DEBUG")) std::fprintf(stderr, "%s", log.All().c_str());
  ExpectTheClipWithItsLogoAndSound(output);
}

// The encoder turns B-frames off unless the preset's options ask for them;
// asked for, the encoder holds frames back and reorders them, and every
// frame must still come out in its place.
TEST_F(EndToEnd, BFramesAskedByThePresetKeepEveryFrameInItsPlace) {
  ASSERT_TRUE(Loaded);
  ASSERT_FALSE(Clip.empty());
  const std::string output = Convert("b-frames", std::string(), "-preset ultrafast -bf 2");
  ASSERT_FALSE(output.empty());
  const auto probe = exporttest::Probe(output);
  EXPECT_NE(exporttest::ProbeText(probe, "streams.stream.0.has_b_frames"), "0");
  ExpectTheClipWithItsLogoAndSound(output);
}

}  // namespace
