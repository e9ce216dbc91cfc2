/*
 * Builds show overlays from a few INI lines, draws them into an off-screen frame and reads the
 * pixels back to see how the logo is reduced, placed, blended and colour converted. A test first
 * puts a picture or an encoded file into the accessor's table, because creating the overlay looks
 * the logo up there; drawing comes last. Most expected numbers follow from a displayed height of
 * 10 % of the screen: a 2:1 picture on 1920 x 1080 shows as 216 x 108. The colour management
 * switch is shared by the whole process, so the test that changes it also saves it.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "render3d/transitions/ColorGradeGenerator.h"
#include "engine/KivThirdSlide3.h"
#include "tests/imaging/PngTestSupport.h"
#include "tests/engine/ShowOverlayFixture.h"

namespace {

using showtest::Pixel;
using showtest::TOverlayDrawer;
using showtest::TTableAccessor;

// The three channels of each colour differ, so a frame with red and blue exchanged fails the
// comparisons.
constexpr uint32_t Clear = 0xFF102030u;
constexpr uint32_t LogoColour = 0xFFE0C040u;

// Compares red, green and blue one by one and ignores alpha. The casts to int matter: an unsigned
// difference would wrap for a darker first colour. With tolerance 1, 0x40 matches 0x41 but not
// 0x42.
bool NearRGB(uint32_t a, uint32_t b, int tolerance) {
  for (int s = 0; s < 24; s += 8)
    if (std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)) > tolerance) return false;
  return true;
}

std::string Hex(uint32_t c) {
  char t[16];
  std::snprintf(t, sizeof t, "%06X", c & 0xFFFFFFu);
  return t;
}

// gtest makes a new fixture for each test, so pictures registered in one test are not seen by the
// next. Within a test, storing under the same name replaces the picture for the overlays made
// afterwards.
class ShowOverlayLogo : public ::testing::Test {
 protected:
  TOverlayDrawer Drawer;
  TRefPtr<TTableAccessor> Accessor = MakeRef<TTableAccessor>();

  // The keys in `main` land in the [Main] section. The screen size passed is 0 x 0, and the
  // expected positions are those of 1920 x 1080 unless the keys name another screen.
  TRefPtr<showengine::TThirdSlide> Make(const std::string& main) {
    auto project = showtest::ParseIni("[Main]\n" + main);
    return CreateShowOverlay(Accessor.get(), project.get(), 0, 0, TSize{0, 0}, TNavShowCallbacks{}, true, false,
                             nullptr, nullptr);
  }
  // Every pixel inside r is near `inside`, every other one is the clear
  // colour exactly (reported once).
  void ExpectOnly(TSysBitmap* f, const TRect& r, uint32_t inside, int tolerance) {
    // Counts the mismatches but reports just the first one, since a wrong full frame would
    // otherwise print about two million messages.
    int bad = 0;
    for (int32_t y = 0; y < f->Height; ++y)
      for (int32_t x = 0; x < f->Width; ++x) {
        // Right and bottom are exclusive. An empty rectangle therefore has no inside, and the
        // whole frame must be the clear colour.
        const bool in = x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
        // The rim of the quad samples the texture's edge: only the pixels
        // within it are compared with the picture.
        const bool rim = in && (x == r.Left || x == r.Right - 1 || y == r.Top || y == r.Bottom - 1);
        if (rim) continue;
        const uint32_t p = Pixel(f, x, y);
        const bool ok = in ? NearRGB(p, inside, tolerance) : (p & 0xFFFFFFu) == (Clear & 0xFFFFFFu);
        if (!ok && bad++ == 0)
          ADD_FAILURE() << "pixel " << x << ", " << y << (in ? " inside" : " outside") << " is " << Hex(p);
      }
    EXPECT_EQ(0, bad);
  }
};

// The third argument is the displayed height. A picture is halved while its height is at least
// twice that; 400 x 200 at 108 stays because 200 is below 216, although its width is not.
TEST_F(ShowOverlayLogo, ReducedSizeHalvesWhileTwiceTheDisplayFits) {
  struct TCase {
    int32_t W, H;
    double D;
    bool Shown;
    int32_t OutW, OutH;
  };
  // For 433 x 217 at 108, 217 is at least 216, so both sides are halved and rounded up to 217 x
  // 109, where 109 stops the loop. At 0.5 the double is 1, which a height of one pixel still
  // meets, so halving could never end; such sizes have to be refused up front.
  const TCase cases[] = {
      {4000, 2000, 108, true, 250, 125},  // 2000 x 1000, 1000 x 500, 500 x 250, 250 x 125
      {400, 200, 108, true, 400, 200},    // twice the display does not fit: as it is
      {433, 217, 108, true, 217, 109},    // halving rounds up
      {1, 4000, 1, true, 1, 1},           // never below one pixel
      {1, 1, 1, true, 1, 1},
      {4000, 2000, 0, false, 4000, 2000},  // "opt_logo_size" 0: no logo, and no endless halving
      {4000, 2000, -10, false, 4000, 2000},
      {4000, 2000, 0.5, false, 4000, 2000},
      {4000, 0, 108, false, 4000, 0},  // an empty picture
      {0, 10, 108, false, 0, 10},
  };
  for (const TCase& c : cases) {
    // Starting from -1 shows that both outputs are written even when the answer is false; they
    // then hold the unreduced size.
    int32_t w = -1, h = -1;
    EXPECT_EQ(c.Shown, LogoReducedSize(c.W, c.H, c.D, w, h)) << c.W << " x " << c.H << " at " << c.D;
    EXPECT_EQ(c.OutW, w) << c.W << " x " << c.H << " at " << c.D;
    EXPECT_EQ(c.OutH, h) << c.W << " x " << c.H << " at " << c.D;
  }
}

TEST_F(ShowOverlayLogo, LargeLogoIsHalvedAndDrawnAtItsSizeAndAnchor) {
  Accessor->Pictures[u"logo.png"] = showtest::SolidImage(4000, 2000, LogoColour);
  auto o = Make("opt_logo=1\nopt_logo_fn=logo.png\nopt_logo_pos=7\n");
  ASSERT_TRUE(o->Logo);
  // This is the stored picture, not the displayed size: halving stops at 125 high, and drawing
  // scales 250 x 125 down to 216 x 108.
  EXPECT_EQ(250, o->Logo->Width());
  EXPECT_EQ(125, o->Logo->Height());
  EXPECT_FALSE(o->LogoLookup);  // a picture without a profile is sRGB already
  auto f = Drawer.Frame(o.get(), Clear);
  // 216 x 108 at the bottom right.
  ExpectOnly(f.get(), TRect{1920 - 216, 1080 - 108, 1920, 1080}, LogoColour, 1);
}

TEST_F(ShowOverlayLogo, PositionsFollowTheLogoAnchorTable) {
  Accessor->Pictures[u"l"] = showtest::SolidImage(400, 200, LogoColour);
  struct TCase {
    int32_t Position;
    int32_t Left, Top;
  };
  // The numbers are cx = 852, cy = 486, r = 1704 and b = 972. In the table 0 to 3 are the middles
  // of the left, top, right and bottom sides, 4 is the centre, 5 to 8 are the corners clockwise
  // from the top left, and values outside that range fall back to the centre.
  const int32_t cx = (1920 - 216) / 2, cy = (1080 - 108) / 2, r = 1920 - 216, b = 1080 - 108;
  const TCase cases[] = {{0, 0, cy}, {1, cx, 0}, {2, r, cy}, {3, cx, b},   {4, cx, cy}, {5, 0, 0},
                         {6, r, 0},  {7, r, b},  {8, 0, b},  {-1, cx, cy}, {9, cx, cy}};
  for (const TCase& c : cases) {
    auto o = Make("opt_logo=1\nopt_logo_fn=l\nopt_logo_pos=" + std::to_string(c.Position) + "\n");
    // Must stop the test here: -1 means no logo and would become a huge index in the cast below.
    ASSERT_GE(o->LogoIndex, 0);
    const auto& rec = o->Images[static_cast<size_t>(o->LogoIndex)];
    EXPECT_EQ(c.Left, rec.Position.X) << c.Position;
    EXPECT_EQ(c.Top, rec.Position.Y) << c.Position;
    auto f = Drawer.Frame(o.get(), Clear);
    EXPECT_TRUE(NearRGB(Pixel(f.get(), c.Left + 108, c.Top + 54), LogoColour, 1)) << c.Position;
    // One pixel in from the corner, and likewise 214 and 106 below, stays clear of the rim, where
    // sampling mixes in the texture's edge.
    EXPECT_TRUE(NearRGB(Pixel(f.get(), c.Left + 1, c.Top + 1), LogoColour, 1)) << c.Position;
    EXPECT_TRUE(NearRGB(Pixel(f.get(), c.Left + 214, c.Top + 106), LogoColour, 1)) << c.Position;
    // A logo at the left border has no pixel beside it to read; the check on the right is guarded
    // for the same reason.
    if (c.Left > 0) {
      EXPECT_EQ(Clear & 0xFFFFFF, Pixel(f.get(), c.Left - 1, c.Top + 54) & 0xFFFFFF) << c.Position;
    }
    if (c.Left + 216 < 1920) {
      EXPECT_EQ(Clear & 0xFFFFFF, Pixel(f.get(), c.Left + 216, c.Top + 54) & 0xFFFFFF) << c.Position;
    }
  }
}

TEST_F(ShowOverlayLogo, OffsetAndOtherScreenSizes) {
  Accessor->Pictures[u"l"] = showtest::SolidImage(400, 200, LogoColour);
  // 10 % of 1000 = 100 high, 200 wide; an offset of 10 % moves it in from
  // the top-left corner by 5 % of each side.
  auto o = Make(
      "opt_scr_width=1600\nopt_scr_height=1000\nopt_logo=1\nopt_logo_fn=l\nopt_logo_pos=5\n"
      "opt_logo_offset=10\n");
  ASSERT_GE(o->LogoIndex, 0);
  const auto& rec = o->Images[static_cast<size_t>(o->LogoIndex)];
  EXPECT_EQ(80, rec.Position.X);
  EXPECT_EQ(50, rec.Position.Y);
  // Twice the displayed size is exactly the picture's: halved once.
  ASSERT_TRUE(o->Logo);
  // The limit is inclusive: 200 is at least 2 x 100, so the picture is halved here, while on a
  // 1080 high screen the same picture keeps its size.
  EXPECT_EQ(200, o->Logo->Width());
  EXPECT_FLOAT_EQ(1.0f, rec.ScaleX);
  EXPECT_FLOAT_EQ(1.0f, rec.ScaleY);
}

TEST_F(ShowOverlayLogo, NoLogoDrawsNothing) {
  // The picture exists, so the cases that name it get no logo because of their options and not
  // because of a failed lookup.
  Accessor->Pictures[u"l"] = showtest::SolidImage(400, 200, LogoColour);
  const char* const projects[] = {
      "opt_logo=1\nopt_logo_fn=\n",                    // an empty file name
      "opt_logo=0\nopt_logo_fn=l\n",                   // switched off
      "opt_logo_fn=l\n",                               // off by default
      "opt_logo=1\nopt_logo_fn=l\nopt_logo_size=0\n",  // no size: no logo, and set-up returns
      "opt_logo=1\nopt_logo_fn=l\nopt_logo_size=-5\n",
      "opt_logo=1\nopt_logo_fn=missing.png\n",
  };
  for (const char* p : projects) {
    auto o = Make(p);
    EXPECT_EQ(-1, o->LogoIndex) << p;
    EXPECT_TRUE(o->Images.empty()) << p;
    auto f = Drawer.Frame(o.get(), Clear);
    // With an empty rectangle the colour and tolerance are never used; the call demands an
    // untouched frame.
    ExpectOnly(f.get(), TRect{0, 0, 0, 0}, 0, 0);
  }
}

TEST_F(ShowOverlayLogo, OpacityBlendsTheLogo) {
  struct TCase {
    int32_t W, H;
    uint32_t Colour;
    bool Alpha;
    const char* Opacity;
  };
  // The logo's opacity, and a logo's own alpha (kept through the halving).
  const TCase cases[] = {{400, 200, 0xFFFFFFFFu, false, "50"},
                         {400, 200, 0x80FFFFFFu, true, "100"},
                         {1600, 800, 0x80FFFFFFu, true, "100"}};
  for (const TCase& c : cases) {
    Accessor->Pictures[u"l"] = showtest::SolidImage(c.W, c.H, c.Colour, c.Alpha);
    auto o = Make(std::string("opt_logo=1\nopt_logo_fn=l\nopt_logo_pos=5\nopt_logo_opacity=") + c.Opacity + "\n");
    ASSERT_TRUE(o->Logo);
    // 432 is twice the displayed width. 1600 x 800 goes to 800 x 400 and then 400 x 200, where 200
    // is below 216.
    EXPECT_EQ(c.W > 432 ? 400 : c.W, o->Logo->Width());
    auto f = Drawer.Frame(o.get(), 0xFF000000u);
    const uint32_t p = Pixel(f.get(), 100, 50);
    // White over black leaves the effective alpha in each channel: 0x80 is 128, and 50 % of 255 is
    // 127.5, hence the tolerance of 1.
    for (int s = 0; s < 24; s += 8) EXPECT_NEAR(128, static_cast<int>((p >> s) & 0xFF), 1) << Hex(p) << " " << c.W;
  }
}

// Display P3 with the sRGB tone curve, made with Little CMS.
std::string DisplayP3Profile() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  // Little CMS's parametric type 4 takes gamma, a, b, c, d and computes (aX + b)^gamma from d
  // upwards and cX below it. An input of 0.5 gives about 0.214.
  const double srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsMLU* desc = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(desc, "en", "US", "Display P3 (test)");
  cmsWriteTag(p, cmsSigProfileDescriptionTag, desc);
  cmsMLUfree(desc);
  cmsUInt32Number size = 0;
  // Without a buffer the call just reports the size needed; the second call fills the string.
  cmsSaveProfileToMem(p, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(p, bytes.data(), &size);
  cmsCloseProfile(p);
  // One curve serves the three channels, so it is freed once.
  cmsFreeToneCurve(curve);
  return bytes;
}

// The colour Little CMS makes of a Display P3 colour in sRGB.
uint32_t P3ToSRGB(uint8_t r, uint8_t g, uint8_t b, const std::string& profile) {
  cmsHPROFILE p3 = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(p3, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  const uint8_t in[3] = {r, g, b};
  uint8_t out[3] = {0, 0, 0};
  cmsDoTransform(t, in, out, 1);
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(p3);
  return 0xFF000000u | (static_cast<uint32_t>(out[0]) << 16) | (static_cast<uint32_t>(out[1]) << 8) | out[2];
}

TEST_F(ShowOverlayLogo, TaggedLogoIsConvertedUnlessColourManagementIsOff) {
  const std::string profile = DisplayP3Profile();
  const uint8_t r = 40, g = 200, b = 90;
  pngtest::TPngSpec spec;
  spec.Width = 400;
  spec.Height = 200;
  spec.Icc = profile;
  spec.Rows.assign(200, std::vector<uint8_t>());
  for (auto& row : spec.Rows)
    for (int x = 0; x < 400; ++x) row.insert(row.end(), {r, g, b});
  // Stored as encoded bytes and not as a ready bitmap, because the profile travels inside the PNG.
  Accessor->Files[u"p3.png"] = pngtest::WritePng(spec);
  const uint32_t original = 0xFF000000u | (r << 16) | (g << 8) | b;
  const uint32_t converted = P3ToSRGB(r, g, b, profile);
  // The pixel check allows 2 per channel. With red more than 4 apart, no pixel can match both the
  // original and the converted colour.
  ASSERT_GT(std::abs(static_cast<int>((converted >> 16) & 0xFF) - r), 4);  // the test means something

  const bool saved = ColorManagementOff.load();
  for (const bool off : {false, true}) {
    // Has to be set before the overlay is made, since the lookup is expected to exist or not right
    // after creation.
    ColorManagementOff = off;
    auto o = Make("opt_logo=1\nopt_logo_fn=p3.png\nopt_logo_pos=5\n");
    ASSERT_GE(o->LogoIndex, 0);
    EXPECT_EQ(!off, static_cast<bool>(o->LogoLookup));
    auto f = Drawer.Frame(o.get(), Clear);
    const uint32_t p = Pixel(f.get(), 100, 50);
    const uint32_t want = off ? original : converted;
    EXPECT_TRUE(NearRGB(p, want, 2)) << "off " << off << ": want " << Hex(want) << " got " << Hex(p);
  }
  ColorManagementOff = saved;
}

}  // namespace

namespace {

// The output is smaller than the project's screen (the encoder renders a
// 1920 x 1080 project at 320 x 180): the logo is scaled with the frame.
TEST(ShowOverlaySmallOutput, LogoScalesWithTheFrame) {
  showtest::TOverlayDrawer drawer(320, 180);
  auto accessor = MakeRef<showtest::TTableAccessor>();
  accessor->Pictures[u"l"] = showtest::SolidImage(400, 200, 0xFFFFFFFFu);
  auto project = showtest::ParseIni("[Main]\nopt_logo=1\nopt_logo_fn=l\nopt_logo_pos=7\n");
  auto o = CreateShowOverlay(accessor.get(), project.get(), 0, 0, TSize{0, 0}, TNavShowCallbacks{}, true, false,
                             nullptr, nullptr);
  auto f = drawer.Frame(o.get(), 0xFF000000u);
  // The box starts inside out, so the first lit pixel sets all four sides, and a frame without a
  // logo fails the comparison. Right and bottom are inclusive here: 284 + 36 - 1 = 319.
  int32_t left = 9999, top = 9999, right = -1, bottom = -1;
  for (int32_t y = 0; y < 180; ++y)
    for (int32_t x = 0; x < 320; ++x)
      if ((f->Row32(y)[x] & 0xFFFFFF) != 0) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  // 216 x 108 of 1920 x 1080 at the bottom right is 36 x 18 of 320 x 180.
  EXPECT_EQ((TRect{284, 162, 319, 179}), (TRect{left, top, right, bottom}));
  // The box would also fit a hollow picture, so a pixel inside it is checked too.
  EXPECT_EQ(0xFFFFFFu, f->Row32(170)[300] & 0xFFFFFF);
}

}  // namespace
