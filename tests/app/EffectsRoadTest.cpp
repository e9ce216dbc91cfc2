// The effects on the encoder's road: a picture on a slide, blurred by the
// slide's blur, and a project without blur whose colours must come through
// the real program unchanged.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/VCEncoderRole.h"
#include "effects3d/Dev3DFilters2.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/tqPixelFormat.h"
#include "render3d/engine/DX11Wrapper.h"
#include "tests/app/ConversionFixtures.h"
#include "tests/app/EncodeProject.h"
#include "tests/support/TestSupport.h"

namespace cf = conversionfixture;

namespace {

constexpr int OutWidth = 320, OutHeight = 180;

// A one-slide project of 200 ms holding the picture, with the object's own
// lines (a key point, say) after its file name.
std::string PictureProject(const std::string& picture, const std::string& objectLines) {
  return "[Main]\nMinorVersion=34\nopt_scr_width=320\nopt_scr_height=180\n"
         "[Times]\nopt_slidescount=1\nopt_synchpos1=200\n"
         "[Slide1]\nobject Container:Root\n  object Photo:Image\n    ImageName=" +
         picture + "\n" + objectLines + "  end\nend\n";
}

// The project encoded in this process (lossless H.264), and its first frame.
std::vector<uint8_t> EncodeFirstFrame(const std::string& dir, const std::string& name, const std::string& text) {
  const std::string project = dir + "/" + name + ".kiv";
  testsupport::WriteFile(project, text);
  const std::string output = dir + "/" + name + ".mp4";
  EXPECT_TRUE(cf::EncodeProject(project, output, OutWidth, OutHeight, "-preset ultrafast -qp 0"));
  auto frames = cf::DecodeRgbFrames(output, OutWidth, OutHeight);
  return frames.empty() ? std::vector<uint8_t>() : frames.front();
}

double Luma(const std::vector<uint8_t>& f, int x, int y) {
  const uint8_t* p = &f[(static_cast<size_t>(y) * OutWidth + x) * 3];
  return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
}

// A texture of an RGB frame (opaque).
class TFrameTexture : public TCustomTexture {
 public:
  TFrameTexture(T3DScreen* screen, const std::vector<uint8_t>& rgb) : TCustomTexture(screen), Rgb(rgb) {
    SetSize(TSize{OutWidth, OutHeight});
  }
  std::vector<uint8_t> Rgb;
  void FillBits(TSysBitmap* b) override {
    for (int y = 0; y < OutHeight; ++y)
      for (int x = 0; x < OutWidth; ++x) {
        const uint8_t* p = &Rgb[(static_cast<size_t>(y) * OutWidth + x) * 3];
        b->Row32(y)[x] = 0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
      }
  }
};

// The blur filter's own output of a frame, as the draw manager calls it
// for an item covering the frame: the same CPU device, off screen.
std::vector<uint8_t> FilterOutput(const std::vector<uint8_t>& rgb, double radius) {
  InitDX11Wrapper();
  auto device = Get3DEngine()->CreateOffscreenDevice(OutWidth, OutHeight);
  auto screen = MakeRef<T3DScreen>();
  screen->SetDevice(device.get());
  std::vector<uint8_t> out(rgb.size());
  if (!screen->IsReady()) return out;
  auto pool = MakeRef<TRenderTargetManager>(true, false, true);
  pool->SetSize(OutWidth, OutHeight);
  auto input = pool->Acquire(screen.get());
  auto frame = MakeRef<TFrameTexture>(screen.get(), rgb);
  auto filter = MakeRef<Dev3DFilters2::TBlurFilter>(screen.get());
  screen->BeginDraw();
  T3DViewParams view;
  view.Viewport = TRect{0, 0, OutWidth, OutHeight};
  view.ViewRect = TFloatRect{0, 0, OutWidth, OutHeight};
  view.ViewSize = TFloatPoint{OutWidth, OutHeight};
  screen->SetView(view);
  filter->Prepare();
  screen->SetRenderTarget(input->GetDeviceTexture(), 0, 0, true);
  screen->Clear(0, true);
  screen->SetView(view);
  screen->DrawTexture(frame.get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                      TFloatRect{0, 0, OutWidth, OutHeight});
  screen->SetRenderTarget(nullptr, 0, 0, true);
  screen->Clear(0, true);
  filter->SetParams(radius, TRect{0, 0, OutWidth, OutHeight}, TFloatRect{0, 0, OutWidth, OutHeight}, false, false,
                    false);
  filter->Apply(input.get(), view);
  screen->EndDraw(false);
  auto back = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(OutWidth, OutHeight, pfA8R8G8B8()));
  T3DSurface* surface = nullptr;
  if (!screen->Renderer->GetBackBuffer(surface) || !surface || !surface->CopyToBitmap(back.get())) return out;
  for (int y = 0; y < OutHeight; ++y)
    for (int x = 0; x < OutWidth; ++x) {
      const uint32_t c = back->Row32(y)[x];
      uint8_t* p = &out[(static_cast<size_t>(y) * OutWidth + x) * 3];
      p[0] = static_cast<uint8_t>(c >> 16), p[1] = static_cast<uint8_t>(c >> 8), p[2] = static_cast<uint8_t>(c);
    }
  return out;
}

class EffectsRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const char* argv[] = {"app_tests"};
    Loaded = InitEncoderRole(1, argv);
  }
  static void TearDownTestSuite() { DoneEncoderRole(); }
  static inline bool Loaded = false;
};

TEST_F(EffectsRoad, ABlurredPictureIsTheBlurFiltersOutputOfThePicture) {
  ASSERT_TRUE(Loaded);
  ASSERT_TRUE(mediafixtures::EnsureFFmpeg());
  const std::string dir = testsupport::MakeTempDir("blur-road");
  // Dark and light halves: one step edge down the middle.
  const std::string picture = dir + "/step.png";
  testsupport::WriteFile(picture, cf::RgbPng(320, 180, [](int x, int, uint8_t* rgb) {
                           rgb[0] = rgb[1] = rgb[2] = x < 160 ? 40 : 220;
                         }));
  const auto sharp = EncodeFirstFrame(dir, "sharp", PictureProject(picture, ""));
  const auto blurred =
      EncodeFirstFrame(dir, "blurred",
                       PictureProject(picture, "    object K:KeyPoint\n      Time=0\n      Blur=40\n    end\n"));
  ASSERT_FALSE(sharp.empty());
  ASSERT_FALSE(blurred.empty());
  // Blur 40 on a slide 320 pixels wide: a radius of 40 x 320 / 1000.
  const auto want = FilterOutput(sharp, 12.8);
  double most = 0, worst = 0;
  for (int y = 20; y < OutHeight - 20; y += 7)
    for (int x = 100; x < 220; ++x) {
      most = std::max(most, std::fabs(Luma(blurred, x, y) - Luma(sharp, x, y)));
      worst = std::max(worst, std::fabs(Luma(blurred, x, y) - Luma(want, x, y)));
    }
  EXPECT_GT(most, 50) << "the blurred slide differs from the sharp one";
  EXPECT_LE(worst, 2.5) << "and is the blur filter's output of the sharp one";
  // The blur spreads the edge over several pixels each way.
  EXPECT_GT(Luma(blurred, 155, 90), Luma(sharp, 155, 90) + 8);
  EXPECT_LT(Luma(blurred, 164, 90), Luma(sharp, 164, 90) - 8);
}

#ifdef REELTUNE_PROGRAM
// Eight bars of full colours; each bar's middle comes out of the program
// with its colour, now that pictures reach the device through the texture
// store and the render output's BT.601 conversion keeps full chroma.
TEST_F(EffectsRoad, ColourBarsKeepTheirColoursThroughTheProgram) {
  ASSERT_TRUE(mediafixtures::EnsureFFmpeg());
  static constexpr uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                         {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  const std::string dir = testsupport::MakeTempDir("bars");
  const std::string picture = dir + "/bars.png";
  testsupport::WriteFile(picture, cf::RgbPng(320, 180, [](int x, int, uint8_t* rgb) {
                           for (int c = 0; c < 3; ++c) rgb[c] = bars[x / 40][c];
                         }));
  const std::string project = dir + "/bars.kiv";
  testsupport::WriteFile(project, PictureProject(picture, ""));
  const std::string output = dir + "/bars.mp4";
  const std::string log = dir + "/stderr.txt";
  const std::string line = cf::ParamLine(project, output, OutWidth, OutHeight, "-preset ultrafast -qp 0");
  const std::string cmd = std::string("'") + REELTUNE_PROGRAM + "' -encoder '" + line + "' 2> '" + log + "'";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << testsupport::ReadFile(log);
  const auto frames = cf::DecodeRgbFrames(output, OutWidth, OutHeight);
  ASSERT_FALSE(frames.empty());
  for (int b = 0; b < 8; ++b)
    for (int c = 0; c < 3; ++c) {
      double sum = 0;
      int n = 0;
      for (int y = 60; y < 120; y += 4)
        for (int x = 40 * b + 12; x < 40 * b + 28; ++x, ++n)
          sum += frames.front()[(static_cast<size_t>(y) * OutWidth + x) * 3 + static_cast<size_t>(c)];
      EXPECT_NEAR(bars[b][c], sum / n, 2.0) << "bar " << b << " channel " << c;
    }
}
#endif

}  // namespace
