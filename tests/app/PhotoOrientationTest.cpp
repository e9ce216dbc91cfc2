// A photograph whose EXIF says it was taken turned, on a slide of a project
// encoded by the encoder role: the frames show it upright.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/VCEncoderRole.h"
#include "tests/app/ConversionFixtures.h"
#include "tests/app/EncodeProject.h"
#include "tests/imaging/CodecTestFiles.h"
#include "tests/support/ExifFixtures.h"
#include "tests/support/TestSupport.h"

namespace cf = conversionfixture;

namespace {

constexpr int OutWidth = 320, OutHeight = 180;

// A 128 x 64 JPEG, left half red and right half blue, whose EXIF
// orientation 6 says it must be turned a quarter clockwise to be seen.
std::string TurnedJpeg() {
  const int w = 128, h = 64;
  codectest::Bytes pixels(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = x < w / 2 ? 230 : 20;
      p[1] = 20;
      p[2] = x < w / 2 ? 20 : 230;
    }
  const std::string jpeg = codectest::AsString(codectest::WriteJpeg(codectest::TJpegSpec(w, h, 3, false, 95), pixels));
  exiffixture::TTiff tiff(false);
  tiff.Short(true, 0x0112, 6);
  return jpeg.substr(0, 2) + exiffixture::App1Exif(tiff.Build()) + jpeg.substr(2);
}

TEST(PhotoOrientation, AJpegTurnedByItsExifIsRenderedUprightOnASlide) {
  static const char* argv[] = {"app_tests"};
  ASSERT_TRUE(InitEncoderRole(1, argv));
  const std::string dir = testsupport::MakeTempDir("photo");
  const std::string photo = dir + "/Portrait.JPG";
  testsupport::WriteFile(photo, TurnedJpeg());
  const std::string project = dir + "/src.kiv";
  testsupport::WriteFile(project, "[Main]\nMinorVersion=34\nopt_scr_width=320\nopt_scr_height=180\n"
                                  "[Times]\nopt_slidescount=1\nopt_synchpos1=200\n"
                                  "[Slide1]\nobject Container:Root\n  object Photo:Image\n    ImageName=" +
                                      photo + "\n  end\nend\n");
  const std::string output = dir + "/out.mp4";
  ASSERT_TRUE(cf::EncodeProject(project, output, OutWidth, OutHeight, "-preset ultrafast"));
  const auto frames = cf::DecodeRgbFrames(output, OutWidth, OutHeight);
  ASSERT_FALSE(frames.empty());
  // The first frame (the show's time 0) and the last show the photograph.
  for (const size_t k : {size_t{0}, frames.size() - 1}) {
    SCOPED_TRACE("frame " + std::to_string(k));
    // The box of the red and of the blue pixels.
    struct TBox {
      int Left = OutWidth, Top = OutHeight, Right = -1, Bottom = -1;
      void Add(int x, int y) {
        Left = std::min(Left, x), Top = std::min(Top, y), Right = std::max(Right, x), Bottom = std::max(Bottom, y);
      }
    } red, blue;
    const auto& f = frames[k];
    for (int y = 0; y < OutHeight; ++y)
      for (int x = 0; x < OutWidth; ++x) {
        const uint8_t* px = &f[(static_cast<size_t>(y) * OutWidth + x) * 3];
        if (px[0] > 150 && px[1] < 90 && px[2] < 90) red.Add(x, y);
        if (px[2] > 150 && px[0] < 90 && px[1] < 90) blue.Add(x, y);
      }
    ASSERT_GE(red.Right, 0);
    ASSERT_GE(blue.Right, 0);
    // Upright: the red half above the blue one, together taller than wide.
    EXPECT_LT(red.Bottom, blue.Top);
    EXPECT_NEAR(red.Left, blue.Left, 2);
    EXPECT_GT(blue.Bottom - red.Top, 3 * (red.Right - red.Left) / 2);
  }
}

}  // namespace
