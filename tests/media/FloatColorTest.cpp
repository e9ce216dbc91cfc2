// Float colour converters.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/tqFloatColorUtils.h"

TEST(FloatColor, FloatToByteRoundsHalvesToEvenAndClamps) {
  struct Case {
    float in;
    int out;
  } cases[] = {{1.2f, 255}, {-0.1f, 0}, {0.5f, 128}, {0.0f, 0}, {1.0f, 255}, {NAN, 0}, {2.5f / 255.0f, 2}};
  for (const Case& c : cases) EXPECT_EQ(c.out, FloatToByte(c.in)) << c.in;
}

TEST(FloatColor, YUVBytesUseTheLimitedRange) {
  EXPECT_EQ((TByteTriple{16, 128, 128}), FloatYUVToBytes(0, 0, 0));
  EXPECT_EQ((TByteTriple{235, 240, 16}), FloatYUVToBytes(1, 0.5f, -0.5f));
  EXPECT_EQ((TByteTriple{255, 255, 0}), FloatYUVToBytes(2, 1, -1));
}

TEST(FloatColor, StandardsHaveTheirWeights) {
  struct Case {
    int standard;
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
  EXPECT_EQ(nullptr, GetYUVConverter(3));
  EXPECT_EQ(nullptr, GetYUVConverter(-1));
}

TEST(FloatColor, BT601BlackAndWhite) {
  TYUVPixelConverter* c = GetYUVConverter(0);
  uint8_t row[6] = {16, 128, 128, 235, 128, 128};
  c->DecodeRow24(row, 0, 2);
  EXPECT_EQ(0, row[0] + row[1] + row[2]);
  EXPECT_EQ(255, row[3]);
  EXPECT_EQ(255, row[4]);
  EXPECT_EQ(255, row[5]);

  TFloatTriple yuv;
  c->Encode(yuv, {1, 1, 1});
  EXPECT_NEAR(1.0f, yuv[0], 1e-6);
  EXPECT_NEAR(0.0f, yuv[1], 1e-6);
  EXPECT_NEAR(0.0f, yuv[2], 1e-6);
  uint8_t white[8] = {255, 255, 255, 77, 0, 0, 0, 9};
  c->EncodeRow32(white, 0, 2);
  EXPECT_EQ((std::vector<uint8_t>{235, 128, 128, 77, 16, 128, 128, 9}), std::vector<uint8_t>(white, white + 8));
}

TEST(FloatColor, EncodeThenDecodeIsTheIdentity) {
  for (int s = 0; s < 3; ++s) {
    TYUVPixelConverter* c = GetYUVConverter(s);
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
  c->DecodeRow32(row, 1, 1);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 200, 9, 9, 9, 9}), std::vector<uint8_t>(row, row + 12));
}

TEST(FloatColor, PlanarRowsEqualPackedRows) {
  // Every SIMD lane and the scalar tail give the same bytes as the packed
  // row of the same samples.
  for (int s = 0; s < 3; ++s) {
    TYUVPixelConverter* c = GetYUVConverter(s);
    const int w = 37;
    std::vector<uint8_t> y(w), u((w + 1) / 2), v((w + 1) / 2), packed(w * 3), planar24(w * 3), planar32(w * 4);
    for (int x = 0; x < w; ++x) y[x] = static_cast<uint8_t>(x * 7 + 3);
    for (int x = 0; x < (w + 1) / 2; ++x) {
      u[x] = static_cast<uint8_t>(x * 13 + 40);
      v[x] = static_cast<uint8_t>(250 - x * 11);
    }
    for (int x = 0; x < w; ++x) {
      packed[3 * x] = y[x];
      packed[3 * x + 1] = u[x / 2];
      packed[3 * x + 2] = v[x / 2];
    }
    c->DecodeRow24(packed.data(), 0, w);
    c->DecodePlanarRow(y.data(), u.data(), v.data(), planar24.data(), w, 3, false);
    c->DecodePlanarRow(y.data(), u.data(), v.data(), planar32.data(), w, 4, false);
    EXPECT_EQ(packed, planar24) << s;
    for (int x = 0; x < w; ++x) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(packed[3 * x + i], planar32[4 * x + i]);
      EXPECT_EQ(255, planar32[4 * x + 3]);
    }
  }
}

TEST(FloatColor, FullRangeRowsReadWholeBytes) {
  TYUVPixelConverter* c = GetYUVConverter(1);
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
  EXPECT_EQ(FloatToByte(static_cast<float>(std::pow(128 / 255.0, 2.2))), row[2]);
}
