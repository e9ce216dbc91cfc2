// Float colour converters.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/tqFloatColorUtils.h"

// Checks the conversions between RGB, YUV and gamma-encoded colour, first on float triples, then
// on byte rows that are converted in place, then on planar rows. The expected numbers for single
// values and packed rows are written out or derived from the conversion formulas. The packed rows
// and the plain one-pixel decode then serve as references for the vector paths. Converters are
// fetched by number and used through raw pointers that the tests don't free. The vector level is a
// process-wide setting, so the planar tests save it on entry and put it back when they finish.
TEST(FloatColor, FloatToByteRoundsHalvesToEvenAndClamps) {
  struct Case {
    float in;
    // Two inputs are exact ties: 0.5 scales to 127.5 and goes up to 128, while 2.5 / 255 scales to
    // 2.5 and goes down to 2. Rounding halves up would give 3 for the second. NAN must come out as
    // 0.
    int out;
  } cases[] = {{1.2f, 255}, {-0.1f, 0}, {0.5f, 128}, {0.0f, 0}, {1.0f, 255}, {NAN, 0}, {2.5f / 255.0f, 2}};
  for (const Case& c : cases) EXPECT_EQ(c.out, FloatToByte(c.in)) << c.in;
}

TEST(FloatColor, YUVBytesUseTheLimitedRange) {
  EXPECT_EQ((TByteTriple{16, 128, 128}), FloatYUVToBytes(0, 0, 0));
  EXPECT_EQ((TByteTriple{235, 240, 16}), FloatYUVToBytes(1, 0.5f, -0.5f));
  // Luma maps to 16 + 219 * Y and chroma to 128 + 224 * C, so these inputs give 454, 352 and -96.
  // They are clamped to the byte range 0..255, not to the nominal limits 235 and 240.
  EXPECT_EQ((TByteTriple{255, 255, 0}), FloatYUVToBytes(2, 1, -1));
}

TEST(FloatColor, StandardsHaveTheirWeights) {
  struct Case {
    int standard;
    // The weights depend on each other. With Kr and Kb for red and blue, blue is 2 * (1 - Kb), red
    // is 2 * (1 - Kr), gfr is red * Kr / kg and gfb is blue * Kb / kg. In the first row Kr = 0.299
    // gives red 1.402 and gfr 1.402 * 0.299 / 0.587 = 0.714136.
    float kg, blue, red, gfr, gfb;
  } cases[] = {
      {0, 0.587f, 1.772f, 1.402f, 0.714136f, 0.344136f},
      {1, 0.7152f, 1.8556f, 1.5748f, 0.468124f, 0.187324f},
      {2, 0.678f, 1.8814f, 1.4746f, 0.571353f, 0.164553f},
  };
  for (const Case& c : cases) {
    TYUVPixelConverter* conv = GetYUVConverter(c.standard);
    ASSERT_NE(nullptr, conv);
    EXPECT_NEAR(c.kg, conv->Kg, 1e-6);
    EXPECT_NEAR(c.blue, conv->BlueScale, 1e-6);
    EXPECT_NEAR(c.red, conv->RedScale, 1e-6);
    EXPECT_NEAR(c.gfr, conv->GreenFromRed, 1e-6);
    EXPECT_NEAR(c.gfb, conv->GreenFromBlue, 1e-6);
    EXPECT_EQ(conv, GetYUVConverter(c.standard)) << "shared";
  }
  // Numbers outside 0..2 give null, not a default standard, so a caller with an unchecked number
  // must test the result.
  EXPECT_EQ(nullptr, GetYUVConverter(3));
  EXPECT_EQ(nullptr, GetYUVConverter(-1));
}

TEST(FloatColor, BT601BlackAndWhite) {
  TYUVPixelConverter* c = GetYUVConverter(0);
  uint8_t row[6] = {16, 128, 128, 235, 128, 128};
  c->DecodeRow24(row, 0, 2);
  // The bytes are unsigned, so the sum is 0 only if all three are.
  EXPECT_EQ(0, row[0] + row[1] + row[2]);
  EXPECT_EQ(255, row[3]);
  EXPECT_EQ(255, row[4]);
  EXPECT_EQ(255, row[5]);

  TFloatTriple yuv;
  c->Encode(yuv, {1, 1, 1});
  EXPECT_NEAR(1.0f, yuv[0], 1e-6);
  EXPECT_NEAR(0.0f, yuv[1], 1e-6);
  EXPECT_NEAR(0.0f, yuv[2], 1e-6);
  // The fourth byte of a pixel is not a colour: 77 and 9 must survive the conversion in place.
  uint8_t white[8] = {255, 255, 255, 77, 0, 0, 0, 9};
  c->EncodeRow32(white, 0, 2);
  EXPECT_EQ((std::vector<uint8_t>{235, 128, 128, 77, 16, 128, 128, 9}), std::vector<uint8_t>(white, white + 8));
}

TEST(FloatColor, EncodeThenDecodeIsTheIdentity) {
  for (int s = 0; s < 3; ++s) {
    TYUVPixelConverter* c = GetYUVConverter(s);
    // The triples are in blue, green, red order, so {1, 0, 0} is pure blue. No bytes are involved
    // on the way, which is why the tolerance can be as tight as 1e-5.
    for (TFloatTriple bgr : {TFloatTriple{0.1f, 0.7f, 0.3f}, TFloatTriple{1, 0, 0}, TFloatTriple{0.5f, 0.5f, 0.9f}}) {
      TFloatTriple yuv, back;
      c->Encode(yuv, bgr);
      c->Decode(back, yuv);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(bgr[i], back[i], 1e-5) << s;
    }
  }
}

TEST(FloatColor, RowsConvertOnlyTheirRange) {
  TYUVPixelConverter* c = GetYUVConverter(0);
  uint8_t row[12] = {1, 2, 3, 4, 16, 128, 128, 200, 9, 9, 9, 9};
  // Start and count are in pixels, not bytes: start 1 at four bytes a pixel touches bytes 4 to 6
  // and leaves its fourth byte, 200, alone.
  c->DecodeRow32(row, 1, 1);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 200, 9, 9, 9, 9}), std::vector<uint8_t>(row, row + 12));
}

TEST(FloatColor, PlanarRowsEqualPackedRowsOnEveryVectorWidth) {
  // Each vector width and the scalar tail give the bytes of the packed row
  // of the same samples, one row or a pair of rows sharing chroma. The
  // widths from 16 to 48 sit on the edges of the 16-column steps, where the
  // next step's samples are read ahead (the rows end at their last sample,
  // so a read past them is caught by the address sanitizer).
  const int saved = SetPlanarRowSimdLimit(3);
  for (int level : {0, 1, 2, 3}) {
    SetPlanarRowSimdLimit(level);
    for (int s = 0; s < 3; ++s) {
      TYUVPixelConverter* c = GetYUVConverter(s);
      for (int w : {1, 7, 16, 31, 32, 33, 37, 48, 50, 67, 1921}) {
        // Chroma is halved rounding up, so an odd width has a last sample that serves one pixel:
        // width 7 needs 4 samples.
        const int cw = (w + 1) / 2;
        std::vector<uint8_t> y0(w), y1(w), u(cw), v(cw);
        uint32_t seed = 12345u + w;
        // A fixed seed for each width makes a failure repeatable. The top byte is taken because
        // the low bits of such a generator repeat after short periods.
        auto next = [&] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24); };
        for (int x = 0; x < w; ++x) y0[x] = next(), y1[x] = next();
        for (int x = 0; x < cw; ++x) u[x] = next(), v[x] = next();
        for (int bpp : {3, 4}) {
          // Eight guard bytes follow each row to show writes past its end.
          std::vector<uint8_t> out0(w * bpp + 8, 0x5A), out1(w * bpp + 8, 0x5A);
          c->DecodePlanarRowPair(y0.data(), y1.data(), u.data(), v.data(), out0.data(), out1.data(), w, bpp, false);
          for (int row = 0; row < 2; ++row) {
            const std::vector<uint8_t>& yr = row ? y1 : y0;
            const std::vector<uint8_t>& out = row ? out1 : out0;
            std::vector<uint8_t> packed(w * 3);
            for (int x = 0; x < w; ++x) {
              packed[3 * x] = yr[x];
              // Chroma is repeated, not interpolated: pixels 4 and 5 both take sample 2.
              packed[3 * x + 1] = u[x / 2];
              packed[3 * x + 2] = v[x / 2];
            }
            c->DecodeRow24(packed.data(), 0, w);
            for (int x = 0; x < w; ++x) {
              for (int i = 0; i < 3; ++i)
                ASSERT_EQ(packed[3 * x + i], out[bpp * x + i]) << "level " << level << " w " << w << " x " << x;
              if (bpp == 4) {
                // Planar decoding has no fourth byte to keep, so it fills in 255.
                ASSERT_EQ(255, out[4 * x + 3]);
              }
            }
            for (int i = 0; i < 8; ++i) ASSERT_EQ(0x5A, out[w * bpp + i]) << "nothing written past the row";
          }
          std::vector<uint8_t> single(w * bpp);
          // The packed reference takes no range flag, so for full range the single row is compared
          // with the second row of a pair instead.
          c->DecodePlanarRow(y1.data(), u.data(), v.data(), single.data(), w, bpp, true);
          std::vector<uint8_t> paired0(w * bpp), paired1(w * bpp);
          c->DecodePlanarRowPair(y0.data(), y1.data(), u.data(), v.data(), paired0.data(), paired1.data(), w, bpp,
                                 true);
          ASSERT_EQ(single, paired1);
        }
      }
    }
  }
  SetPlanarRowSimdLimit(saved);
}

TEST(FloatColor, PlanarRowsEqualThePixelByPixelDecodeForEveryChromaPair) {
  // Over the row pairs below every (U, V) pair shows up beside luma values
  // all over 0..255, so each rounding the vector paths could get wrong is
  // met; the reference is one pixel at a time on the plain code. The width
  // leaves a tail after the vector steps.
  constexpr int w = 517, cw = (w + 1) / 2;
  struct Case {
    int standard;
    bool full;
    int bpp;
  } cases[] = {{0, false, 3}, {1, false, 3}, {2, false, 3}, {0, true, 3}, {1, true, 3}, {2, true, 3},
               {0, false, 4}, {1, true, 4}, {2, false, 4}};
  const int saved = SetPlanarRowSimdLimit(0);
  for (const Case& c : cases) {
    TYUVPixelConverter* conv = GetYUVConverter(c.standard);
    for (int k = 0; k < 256; ++k) {
      std::vector<uint8_t> y0(w), y1(w), u(cw), v(cw);
      for (int x = 0; x < w; ++x) {
        y0[x] = static_cast<uint8_t>(x * 7 + k);
        y1[x] = static_cast<uint8_t>(x * 13 + 3 * k + 1);
      }
      // With 259 chroma columns, U runs through all 256 values, and V is U + k modulo 256, so the
      // 256 rounds of k cover every pair. For example, U = 10 with V = 5 appears at x = 10 when k
      // = 251.
      for (int x = 0; x < cw; ++x) u[x] = static_cast<uint8_t>(x), v[x] = static_cast<uint8_t>(x + k);
      std::vector<uint8_t> expect0(w * c.bpp), expect1(w * c.bpp);
      // The previous round left the limit at 3, so it must go back to 0 before the reference is
      // computed.
      SetPlanarRowSimdLimit(0);
      for (int x = 0; x < w; ++x) {
        // A width of 1 starts a new chroma pair at every call, so the pointers must already be at
        // the pixel's own sample, x / 2.
        conv->DecodePlanarRow(&y0[x], &u[x / 2], &v[x / 2], &expect0[x * c.bpp], 1, c.bpp, c.full);
        conv->DecodePlanarRow(&y1[x], &u[x / 2], &v[x / 2], &expect1[x * c.bpp], 1, c.bpp, c.full);
      }
      for (int level : {0, 1, 2, 3}) {
        SetPlanarRowSimdLimit(level);
        std::vector<uint8_t> out0(w * c.bpp), out1(w * c.bpp), single(w * c.bpp);
        conv->DecodePlanarRowPair(y0.data(), y1.data(), u.data(), v.data(), out0.data(), out1.data(), w, c.bpp,
                                  c.full);
        conv->DecodePlanarRow(y1.data(), u.data(), v.data(), single.data(), w, c.bpp, c.full);
        const std::vector<uint8_t>* got[3] = {&out0, &out1, &single};
        // The single row is decoded from y1, so it shares the second row's reference.
        const std::vector<uint8_t>* want[3] = {&expect0, &expect1, &expect1};
        for (int i = 0; i < 3; ++i) {
          if (*got[i] == *want[i]) continue;
          // The rows have equal size and are known to differ, so the search stops inside them. x
          // counts bytes, hence the division by bpp in the message.
          int x = 0;
          while ((*got[i])[x] == (*want[i])[x]) ++x;
          ADD_FAILURE() << "standard " << c.standard << " full " << c.full << " bpp " << c.bpp << " level "
                        << level << " k " << k << (i == 2 ? " one row" : " row ") << (i == 2 ? 0 : i)
                        << " pixel " << x / c.bpp;
          // ADD_FAILURE does not leave the test, so the limit is restored here before the explicit
          // return.
          SetPlanarRowSimdLimit(saved);
          return;
        }
      }
    }
  }
  SetPlanarRowSimdLimit(saved);
}

TEST(FloatColor, FullRangeRowsReadWholeBytes) {
  TYUVPixelConverter* c = GetYUVConverter(1);
  // Chroma 128 is neutral, and one sample serves both pixels, so the output is pure grey.
  const uint8_t y[2] = {0, 255}, u[1] = {128}, v[1] = {128};
  uint8_t out[6];
  c->DecodePlanarRow(y, u, v, out, 2, 3, true);
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 255, 255, 255}), std::vector<uint8_t>(out, out + 6));
}

TEST(FloatColor, GammaCurves) {
  tqFloatColorUtils::TPixelConverter* srgb = GetGammaConverter(1);
  tqFloatColorUtils::TPixelConverter* power = GetGammaConverter(0);
  ASSERT_NE(nullptr, srgb);
  ASSERT_NE(nullptr, power);
  EXPECT_EQ(nullptr, GetGammaConverter(2));
  TFloatTriple out;
  // 0.0031308 is where the sRGB curve changes from its linear part to its power part: times 12.92
  // it gives 0.04045. Negative input mirrors the curve, so -0.5 encodes to minus the result for
  // 0.5.
  srgb->Encode(out, {0.0031308f, -0.5f, 0.5f});
  EXPECT_NEAR(0.04045f, out[0], 1e-5);
  EXPECT_FLOAT_EQ(-out[2], out[1]);
  TFloatTriple back;
  srgb->Decode(back, out);
  EXPECT_NEAR(0.0031308f, back[0], 1e-6);
  EXPECT_NEAR(0.5f, back[2], 1e-6);
  power->Encode(out, {0.25f, 1, 0});
  EXPECT_NEAR(std::pow(0.25, 1 / 2.2), out[0], 1e-6);
  power->Decode(back, out);
  EXPECT_NEAR(0.25f, back[0], 1e-6);
  // The base row operations: bytes / 255, decoded, written back as RGB.
  uint8_t row[3] = {255, 0, 128};
  power->DecodeRow24(row, 0, 1);
  EXPECT_EQ(255, row[0]);
  EXPECT_EQ(0, row[1]);
  // 128 / 255 to the power 2.2 is about 0.2195, which makes byte 56. The ends 0 and 255 are fixed
  // points of the curve.
  EXPECT_EQ(FloatToByte(static_cast<float>(std::pow(128 / 255.0, 2.2))), row[2]);
}
