// Decoded frames into bitmaps and YUV images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "media/ffmpeg/FFMpegUtils2.h"
#include "media/tqFloatColorUtils.h"
#include "media/tqYUVPlanes.h"

namespace {

// An AVFrame of a format and size, its samples set by fill(plane, x, y).
struct TFrame {
  AVFrame* F = nullptr;
  TFrame(AVPixelFormat format, int w, int h) {
    F = ff::av_frame_alloc();
    F->format = format;
    F->width = w;
    F->height = h;
    // Alignment 0 lets libavutil choose the row alignment, so linesize can be larger than the
    // row's samples. Tests must reach samples through Row or Row16 instead of stepping by width.
    EXPECT_EQ(0, ff::av_frame_get_buffer(F, 0));
  }
  ~TFrame() { ff::av_frame_free(&F); }
  uint8_t* Row(int plane, int y) const { return F->data[plane] + y * F->linesize[plane]; }
  // The step to the row is made in bytes before the cast, so the index put on the result counts
  // 16-bit samples.
  uint16_t* Row16(int plane, int y) const { return reinterpret_cast<uint16_t*>(Row(plane, y)); }
};

// A YUV image over bitmaps of its own.
class TTestImage : public TYUVImage {
 public:
  // The mode decides which slots get a bitmap: YUV fills 0 to 2, Grey fills 3 with 16-bit 5-6-5
  // pixels, RGBA fills 4 with 32-bit pixels. The other slots stay null, and GetPlane answers null
  // for them.
  enum Mode { YUV, Grey, RGBA };
  TTestImage(int w, int h, Mode mode, TPixelFormat* planeFormat = pfY8()) : TYUVImage(w, h) {
    IsGrey = mode == Grey;
    IsRGBA = mode == RGBA;
    if (mode == YUV) {
      Planes[0] = NewSysBitmap(w, h, planeFormat);
      // Chroma sizes round up, so a 5x3 image has 3x2 chroma samples and its last odd column and
      // row have samples of their own.
      Planes[1] = NewSysBitmap((w + 1) / 2, (h + 1) / 2, planeFormat);
      Planes[2] = NewSysBitmap((w + 1) / 2, (h + 1) / 2, planeFormat);
    } else if (mode == Grey) {
      Planes[3] = NewSysBitmap(w, h, pfB5G6R5());
    } else {
      Planes[4] = NewSysBitmap(w, h, pfA8R8G8B8());
    }
    // A known filler makes samples that a conversion failed to write stand out from the expected
    // values.
    for (TSysBitmap* p : Planes)
      if (p) Fill(p, 0xEE);
  }
  static void Fill(TSysBitmap* b, uint8_t v) {
    for (int y = 0; y < b->Height; ++y) std::memset(b->Row8(y), v, static_cast<size_t>(b->Width) * b->BytesPerPixel());
  }
  TSysBitmap* GetPlane(int32_t plane) override {
    if (plane < 0 || plane > 4 || !Planes[plane]) return nullptr;
    // Held goes up for a plane handed out and down for one given back, so 0 after a conversion
    // means that each successful GetPlane was matched by a ReleasePlane.
    ++Held;
    return Planes[plane];
  }
  bool ReleasePlane(int32_t plane, TSysBitmap* bitmap) override {
    // A bitmap that does not belong to the named slot is refused and leaves Held as it is, so a
    // release with mixed-up planes shows as a count above 0.
    if (plane < 0 || plane > 4 || Planes[plane] != bitmap) return false;
    --Held;
    return true;
  }
  void Commit() override {}
  TSysBitmap* Planes[5] = {};
  int Held = 0;

 protected:
  void Cleanup() override {
    // The slots are raw pointers that own their bitmaps, so they are released here by hand. Each
    // slot is emptied before its bitmap is freed, and the base class cleans up last.
    for (TSysBitmap*& p : Planes) TRefObject::Free(std::exchange(p, nullptr));
    TYUVImage::Cleanup();
  }
};

std::vector<uint8_t> RowBytes(TSysBitmap* b, int y) {
  // Width times bytes per pixel leaves the row padding out, so its unspecified bytes cannot
  // disturb a comparison.
  return std::vector<uint8_t>(b->Row8(y), b->Row8(y) + b->Width * b->BytesPerPixel());
}

// What one pixel decodes to with a matrix and range.
std::vector<uint8_t> Decoded(int standard, bool full, uint8_t y, uint8_t u, uint8_t v) {
  uint8_t out[3];
  // Decodes a row of one pixel into three bytes, in the byte order of a 24-bit bitmap. The tests
  // below use this as the reference for whole frames.
  GetYUVConverter(standard)->DecodePlanarRow(&y, &u, &v, out, 1, 3, full);
  return std::vector<uint8_t>(out, out + 3);
}

class FFMpegUtils2Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadFFmpeg(0)); }
  // gtest builds a new fixture object for each test, so this starts out null. It is filled when a
  // conversion needs swscale, which lets a test tell which path was taken.
  TFFConvertorCache Convertor;
};

}  // namespace

// Crafted headers cannot make the demuxers ask for gigabytes.
TEST_F(FFMpegUtils2Test, SingleAllocationsAreCapped) {
  // One byte over the limit must fail, while 64 MiB (67,108,864 bytes) must still succeed. av_free
  // accepts null, so the refused request can be freed in the same way.
  void* big = ff::av_malloc(MaxFFmpegAllocation + 1);
  EXPECT_EQ(big, nullptr);
  ff::av_free(big);
  void* fine = ff::av_malloc(size_t{64} << 20);
  EXPECT_NE(fine, nullptr);
  ff::av_free(fine);
}

TEST_F(FFMpegUtils2Test, YUV420PIntoABitmapTakesEachHalfsChroma) {
  TFrame f(AV_PIX_FMT_YUV420P, 4, 2);
  const uint8_t luma[2][4] = {{16, 100, 180, 235}, {50, 60, 70, 80}};
  for (int y = 0; y < 2; ++y) std::memcpy(f.Row(0, y), luma[y], 4);
  // A 4x2 picture has one chroma row of two samples: columns 0 and 1 take U 90 and V 160, columns
  // 2 and 3 take U 200 and V 30, in both luma rows.
  f.Row(1, 0)[0] = 90, f.Row(1, 0)[1] = 200;
  f.Row(2, 0)[0] = 160, f.Row(2, 0)[1] = 30;
  TRefPtr<TSysBitmap> bmp = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(4, 2, pfR8G8B8()));
  ASSERT_TRUE(FrameToBitmap24(bmp.get(), f.F, AV_PIX_FMT_YUV420P, Convertor));
  EXPECT_EQ(nullptr, Convertor) << "the own path needs no swscale";
  // The same as packing the planes and converting the rows in place with
  // the BT.601 converter.
  for (int y = 0; y < 2; ++y) {
    std::vector<uint8_t> expect(12);
    for (int x = 0; x < 4; ++x) {
      // DecodeRow24 works in place on Y, U, V triplets, so the row is packed that way first. The
      // last pixel of row 1 goes in as 80, 200, 30.
      expect[3 * x] = luma[y][x];
      expect[3 * x + 1] = f.Row(1, 0)[x / 2];
      expect[3 * x + 2] = f.Row(2, 0)[x / 2];
    }
    GetYUVConverter(0)->DecodeRow24(expect.data(), 0, 4);
    EXPECT_EQ(expect, RowBytes(bmp.get(), y)) << y;
  }
  // 32 bits: the same colours and alpha 255.
  TRefPtr<TSysBitmap> bmp32 = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(4, 2, pfA8R8G8B8()));
  ASSERT_TRUE(FrameToBitmap32(bmp32.get(), f.F, AV_PIX_FMT_YUV420P, Convertor));
  for (int x = 0; x < 4; ++x) {
    // The 24-bit rows have just been checked against the converter, so they serve as the reference
    // for the colours of the 32-bit bitmap.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bmp->Row8(1)[3 * x + i], bmp32->Row8(1)[4 * x + i]);
    EXPECT_EQ(255, bmp32->Row8(1)[4 * x + 3]);
  }
}

TEST_F(FFMpegUtils2Test, BitmapsUseTheFramesMatrixAndRange) {
  // An untagged 2x2 frame falls to standard 0, and one without a range tag counts as limited
  // unless it has a J format, which alone makes it full range.
  struct Case {
    AVPixelFormat format;
    AVColorSpace space;
    AVColorRange range;
    int standard;
    bool full;
  } cases[] = {
      {AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, 0, false},
      {AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 1, false},
      {AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, 1, true},
      {AV_PIX_FMT_YUV420P, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, 2, false},
      {AV_PIX_FMT_YUVJ420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, 0, true},
      {AV_PIX_FMT_NV12, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 1, false},
  };
  for (const Case& c : cases) {
    TFrame f(c.format, 2, 2);
    f.F->colorspace = c.space;
    f.F->color_range = c.range;
    // Both pixels of a row share one chroma pair and differ in luma, and the two rows are alike,
    // so checking row 1 also covers the second luma row.
    for (int y = 0; y < 2; ++y) f.Row(0, y)[0] = 200, f.Row(0, y)[1] = 40;
    if (c.format == AV_PIX_FMT_NV12) {
      // NV12 keeps both chroma samples in plane 1, U before V; the planar formats have a plane for
      // each.
      f.Row(1, 0)[0] = 60, f.Row(1, 0)[1] = 210;
    } else {
      f.Row(1, 0)[0] = 60, f.Row(2, 0)[0] = 210;
    }
    TRefPtr<TSysBitmap> bmp = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(2, 2, pfR8G8B8()));
    ASSERT_TRUE(FrameToBitmap24(bmp.get(), f.F, c.format, Convertor));
    std::vector<uint8_t> expect = Decoded(c.standard, c.full, 200, 60, 210);
    const std::vector<uint8_t> second = Decoded(c.standard, c.full, 40, 60, 210);
    // The expected row is the decode of luma 200 followed by that of luma 40, six bytes in all.
    expect.insert(expect.end(), second.begin(), second.end());
    EXPECT_EQ(expect, RowBytes(bmp.get(), 1)) << "case " << (&c - cases);
  }
  // The colours differ between the matrices: the frame's matters.
  EXPECT_NE(Decoded(0, false, 200, 60, 210), Decoded(1, false, 200, 60, 210));
  // If the matrices or ranges gave equal bytes for these samples, a frame decoded with the wrong
  // one would still pass the cases above.
  EXPECT_NE(Decoded(1, false, 200, 60, 210), Decoded(1, true, 200, 60, 210));
}

TEST_F(FFMpegUtils2Test, OwnYUVFramesGiveThePixelDecodeOnEveryLevelAndInBands) {
  // Random samples, odd sizes (a last row without a partner, a last chroma
  // column of one pixel), each vector width, one thread and bands on the
  // pool: every bitmap byte is that of the pixel's own decode. The large
  // frame is big enough to be split into bands.
  struct Case {
    AVPixelFormat format;
    AVColorSpace space;
    AVColorRange range;
    int w, h;
  } cases[] = {
      {AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 37, 5},
      {AV_PIX_FMT_YUV420P, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_JPEG, 16, 2},
      {AV_PIX_FMT_YUVJ420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, 33, 3},
      {AV_PIX_FMT_NV12, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, 67, 7},
      {AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 1031, 515},
  };
  struct TRestoreLimit {
    // SetPlanarRowSimdLimit returns the limit it replaces. The destructor puts that back even when
    // an ASSERT leaves the test early, so later tests do not run with a lowered level.
    int Saved = SetPlanarRowSimdLimit(3);
    ~TRestoreLimit() { SetPlanarRowSimdLimit(Saved); }
  } restore;
  for (const Case& c : cases) {
    TFrame f(c.format, c.w, c.h);
    f.F->colorspace = c.space;
    f.F->color_range = c.range;
    // The seed depends on the width alone, so a failing case can be repeated with the same
    // samples. The top byte is used because the low bits of such a generator repeat after short
    // periods.
    uint32_t seed = 77u + c.w;
    auto next = [&] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24); };
    // Odd sizes round up: 37x5 luma has 19x3 chroma samples, and 1031x515 has 516x258.
    const int cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) f.Row(0, y)[x] = next();
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        if (c.format == AV_PIX_FMT_NV12) {
          f.Row(1, y)[2 * x] = next(), f.Row(1, y)[2 * x + 1] = next();
        } else {
          f.Row(1, y)[x] = next(), f.Row(2, y)[x] = next();
        }
      }
    // The expectation takes its matrix and range from the same helpers the library offers, so this
    // test checks the pixel work. How tags are read is checked with fixed values in the test
    // before.
    const int standard = FrameColorStandard(f.F);
    const bool full = FrameIsFullRange(f.F, c.format);
    TYUVPixelConverter* conv = GetYUVConverter(standard);
    std::vector<std::vector<uint8_t>> expect(c.h, std::vector<uint8_t>(c.w * 3));
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        uint8_t u, v;
        if (c.format == AV_PIX_FMT_NV12) {
          // Halving the pixel's position finds its chroma: pixel 36 of row 4 in the 37x5 frame
          // takes sample 18 of chroma row 2, the last one there is.
          u = f.Row(1, y / 2)[2 * (x / 2)], v = f.Row(1, y / 2)[2 * (x / 2) + 1];
        } else {
          u = f.Row(1, y / 2)[x / 2], v = f.Row(2, y / 2)[x / 2];
        }
        conv->DecodePlanarRow(&f.Row(0, y)[x], &u, &v, &expect[y][3 * x], 1, 3, full);
      }
    TRefPtr<TSysBitmap> bmp = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(c.w, c.h, pfR8G8B8()));
    TRefPtr<TSysBitmap> bmp32 = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(c.w, c.h, pfA8R8G8B8()));
    for (int level : {0, 1, 2, 3}) {
      SetPlanarRowSimdLimit(level);
      for (int threads : {1, 4}) {
        // Both bitmaps are refilled before a conversion, or the correct bytes from the previous
        // level would hide rows or pixels that this one leaves out.
        TTestImage::Fill(bmp.get(), 0xEE);
        TTestImage::Fill(bmp32.get(), 0xEE);
        ASSERT_TRUE(FrameToBitmap24(bmp.get(), f.F, c.format, Convertor, threads));
        ASSERT_TRUE(FrameToBitmap32(bmp32.get(), f.F, c.format, Convertor, threads));
        for (int y = 0; y < c.h; ++y) {
          ASSERT_EQ(expect[y], RowBytes(bmp.get(), y))
              << c.w << "x" << c.h << " level " << level << " threads " << threads << " row " << y;
          // The 32-bit row has the same three colour bytes for each pixel and 255 in the fourth.
          std::vector<uint8_t> wide(c.w * 4);
          for (int x = 0; x < c.w; ++x) {
            for (int i = 0; i < 3; ++i) wide[4 * x + i] = expect[y][3 * x + i];
            wide[4 * x + 3] = 255;
          }
          ASSERT_EQ(wide, RowBytes(bmp32.get(), y))
              << c.w << "x" << c.h << " level " << level << " threads " << threads << " row " << y;
        }
      }
    }
  }
}

TEST_F(FFMpegUtils2Test, TenBitFramesIntoBitmaps) {
  TFrame p010(AV_PIX_FMT_P010LE, 2, 2);
  TFrame p10(AV_PIX_FMT_YUV420P10LE, 2, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      // P010 keeps its ten bits at the top of the word, so the six low bits set here carry no
      // sample and must not matter. The planar format keeps them at the bottom, where 150 << 2 | 3
      // is 603. Both must decode as 150: the bitmap path cuts the low bits, while rounding 603
      // would give 151.
      p010.Row16(0, y)[x] = static_cast<uint16_t>(150 << 8 | 0x3F);
      p10.Row16(0, y)[x] = static_cast<uint16_t>(150 << 2 | 3);
    }
  p010.Row16(1, 0)[0] = 100 << 8, p010.Row16(1, 0)[1] = 170 << 8;
  p10.Row16(1, 0)[0] = 100 << 2, p10.Row16(2, 0)[0] = 170 << 2;
  const std::vector<uint8_t> one = Decoded(0, false, 150, 100, 170);
  for (TFrame* f : {&p010, &p10}) {
    TRefPtr<TSysBitmap> bmp = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(2, 2, pfR8G8B8()));
    // The depth comes from the frame's own format, and both layouts must give the same first
    // pixel.
    ASSERT_TRUE(FrameToBitmap24(bmp.get(), f->F, f->F->format, Convertor));
    EXPECT_EQ(one, std::vector<uint8_t>(bmp->Row8(0), bmp->Row8(0) + 3));
  }
}

TEST_F(FFMpegUtils2Test, OtherFormatsGoThroughSwscale) {
  TFrame f(AV_PIX_FMT_YUV444P, 8, 4);
  // Each plane has one value throughout, so neither scaling filters nor chroma placement can
  // change the expected colour.
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < 4; ++y) std::memset(f.Row(p, y), p == 0 ? 120 : (p == 1 ? 90 : 180), 8);
  const std::vector<uint8_t> expect = Decoded(0, false, 120, 90, 180);
  // Rows at a fixed step are written straight; others through the buffer.
  std::vector<uint8_t> block(8 * 4 * 3 + 16);
  TScanLines rows;
  for (int y = 0; y < 4; ++y) rows.push_back(block.data() + y * 24);
  // This bitmap lies over the test's own memory with its rows exactly 24 bytes apart and no
  // padding, so block must outlive it.
  TRefPtr<TSysBitmap> stepped = MakeRef<TSysBitmap>(TSize{8, 4}, pfR8G8B8(), rows, 24);
  TRefPtr<TSysBitmap> plain = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(8, 4, pfR8G8B8()));
  for (TSysBitmap* bmp : {stepped.get(), plain.get()}) {
    ASSERT_TRUE(FrameToBitmap24(bmp, f.F, AV_PIX_FMT_YUV444P, Convertor));
    ASSERT_NE(nullptr, Convertor);
    // Byte 21 begins the last pixel of the last row (x = 7), which shows that the conversion
    // reached the far corner. The margin of 3 allows for swscale's own rounding.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(expect[i], bmp->Row8(3)[21 + i], 3) << i;
  }
  EXPECT_EQ(0u, block[8 * 4 * 3]) << "nothing written past the bitmap";
}

TEST_F(FFMpegUtils2Test, RefusesWhatItCannotConvert) {
  TFrame f(AV_PIX_FMT_YUV420P, 4, 4);
  TRefPtr<TSysBitmap> bmp24 = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(4, 4, pfR8G8B8()));
  TRefPtr<TSysBitmap> bmp32 = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(4, 4, pfA8R8G8B8()));
  TRefPtr<TSysBitmap> big = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(8, 8, pfR8G8B8()));
  // The frame is good here and only the bitmap's depth is wrong: the 24-bit function does not take
  // a 32-bit bitmap, nor the other way round.
  EXPECT_FALSE(FrameToBitmap24(bmp32.get(), f.F, AV_PIX_FMT_YUV420P, Convertor)) << "wrong depth";
  EXPECT_FALSE(FrameToBitmap32(bmp24.get(), f.F, AV_PIX_FMT_YUV420P, Convertor));
  EXPECT_FALSE(FrameToBitmap24(bmp24.get(), nullptr, AV_PIX_FMT_YUV420P, Convertor));
  EXPECT_FALSE(FrameToBitmap24(bmp24.get(), f.F, AV_PIX_FMT_NONE, Convertor));
  // A frame smaller than the bitmap is not read past its end.
  EXPECT_FALSE(FrameToBitmap24(big.get(), f.F, AV_PIX_FMT_YUV420P, Convertor));
  // The size rule holds for a grey frame too: 4x4 samples cannot fill an 8x8 bitmap, and the
  // picture is not stretched.
  TFrame g(AV_PIX_FMT_GRAY8, 4, 4);
  EXPECT_FALSE(FrameToBitmap24(big.get(), g.F, AV_PIX_FMT_GRAY8, Convertor));
}

TEST_F(FFMpegUtils2Test, OddFramesFillEveryChromaSample) {
  TFrame f(AV_PIX_FMT_YUV420P, 5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) f.Row(0, y)[x] = static_cast<uint8_t>(10 * y + x);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      f.Row(1, y)[x] = static_cast<uint8_t>(100 + 10 * y + x);
      f.Row(2, y)[x] = static_cast<uint8_t>(200 + 10 * y + x);
    }
  TRefPtr<TTestImage> image = MakeRef<TTestImage>(5, 3, TTestImage::YUV);
  ASSERT_TRUE(FrameToYUVImage(image.get(), f.F, AV_PIX_FMT_YUV420P, Convertor));
  EXPECT_EQ(0, image->Held) << "every plane handed back";
  // Row 2 is the odd luma row that has no partner, and it must come through as 20 to 24.
  EXPECT_EQ((std::vector<uint8_t>{20, 21, 22, 23, 24}), RowBytes(image->Planes[0], 2));
  // The last chroma row and column come from the frame too.
  EXPECT_EQ((std::vector<uint8_t>{110, 111, 112}), RowBytes(image->Planes[1], 1));
  EXPECT_EQ((std::vector<uint8_t>{200, 201, 202}), RowBytes(image->Planes[2], 0));
}

TEST_F(FFMpegUtils2Test, TenBitSamplesIntoEightAndSixteenBitPlanes) {
  TFrame p010(AV_PIX_FMT_P010LE, 2, 2);
  TFrame p10(AV_PIX_FMT_YUV420P10LE, 2, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      // The two words hold the same sample: 0x2AF << 6 is 0xABC0. Likewise 0x1240 is a sample of
      // 0x49, and 0xFFC0 is the largest one, 0x3FF.
      p010.Row16(0, y)[x] = 0xABC0;
      p10.Row16(0, y)[x] = 0x2AF;
    }
  p010.Row16(1, 0)[0] = 0x1240, p010.Row16(1, 0)[1] = 0xFFC0;
  p10.Row16(1, 0)[0] = 0x123, p10.Row16(2, 0)[0] = 0x3FF;
  // Eight-bit planes get rounded samples: 0x2AF is 687, and (687 + 2) >> 2 = 172 = 0xAC. For 0x3FF
  // the sum gives 256, which must be held at 255 instead of wrapping to 0. Sixteen-bit planes hold
  // the ten bits at the top, so planar samples move up by six.
  struct Case {
    TFrame* frame;
    TPixelFormat* planeFormat;
    uint16_t y, u, v;
  } cases[] = {
      {&p010, pfY8(), 0xAC, 0x12, 0xFF},         // the high byte, rounded (and kept below 256)
      {&p010, pfY16(), 0xABC0, 0x1240, 0xFFC0},  // the words unchanged
      {&p10, pfY8(), (0x2AF + 2) >> 2, (0x123 + 2) >> 2, 0xFF},
      {&p10, pfY16(), 0x2AF << 6, 0x123 << 6, 0x3FF << 6},
  };
  for (const Case& c : cases) {
    TRefPtr<TTestImage> image = MakeRef<TTestImage>(2, 2, TTestImage::YUV, c.planeFormat);
    ASSERT_TRUE(FrameToYUVImage(image.get(), c.frame->F, c.frame->F->format, Convertor));
    // Reads the first sample at the plane's own depth, so one comparison serves 8-bit and 16-bit
    // planes.
    auto at = [&](int plane) {
      TSysBitmap* b = image->Planes[plane];
      return b->BytesPerPixel() == 2 ? b->Row16(0)[0] : b->Row8(0)[0];
    };
    EXPECT_EQ(c.y, at(0));
    EXPECT_EQ(c.u, at(1));
    EXPECT_EQ(c.v, at(2));
  }
}

TEST_F(FFMpegUtils2Test, OtherFormatsIntoPlanesThroughSwscale) {
  TFrame f(AV_PIX_FMT_YUV444P, 4, 4);
  // The planes hold 60, 110 and 160 throughout, so the averaging that makes 4:2:0 chroma out of
  // 4:4:4 keeps the values.
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < 4; ++y) std::memset(f.Row(p, y), 60 + 50 * p, 4);
  TRefPtr<TTestImage> image = MakeRef<TTestImage>(4, 4, TTestImage::YUV);
  ASSERT_TRUE(FrameToYUVImage(image.get(), f.F, AV_PIX_FMT_YUV444P, Convertor));
  EXPECT_NEAR(60, image->Planes[0]->Row8(3)[3], 1);
  // The 4x4 image has 2x2 chroma samples, so this is the last one of the plane.
  EXPECT_NEAR(110, image->Planes[1]->Row8(1)[1], 1);
  EXPECT_NEAR(160, image->Planes[2]->Row8(1)[1], 1);
}

// Full-range samples reach the planes in video range, by the pixel format
// (the J formats) or by the frame's range tag, on the own paths and through
// swscale alike; limited frames keep their samples.
TEST_F(FFMpegUtils2Test, FullRangeFramesComeIntoVideoRangePlanes) {
  struct Case {
    AVPixelFormat Format;
    AVColorRange Range;
    uint8_t Y[3], C[3];  // in: black, mid, white luma; lowest, centre, highest chroma
    // Luma maps to 16 + y * 219 / 255, so 128 gives 125.9 and becomes 126. Chroma is scaled about
    // its centre by 224 / 255: 0 gives 15.6, becoming 16, and 255 gives 239.6, becoming 240. The
    // limited case shows the difference, since its 128 stays 128.
    uint8_t WantY[3], WantC[3];
  } cases[] = {
      {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, {0, 128, 255}, {0, 128, 255}, {16, 126, 235}, {16, 128, 240}},
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, {0, 128, 255}, {0, 128, 255}, {16, 126, 235}, {16, 128, 240}},
      {AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG, {0, 128, 255}, {0, 128, 255}, {16, 126, 235}, {16, 128, 240}},
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, {16, 128, 235}, {16, 128, 240}, {16, 128, 235}, {16, 128, 240}},
      {AV_PIX_FMT_YUVJ444P, AVCOL_RANGE_UNSPECIFIED, {0, 128, 255}, {0, 128, 255}, {16, 126, 235}, {16, 128, 240}},
  };
  // Three regions of 16 pixels, wide enough that swscale's filter taps of
  // the 4:4:4 frame stay inside one.
  constexpr int W = 48, Region = 16;
  for (const Case& c : cases) {
    const bool nv12 = c.Format == AV_PIX_FMT_NV12, full444 = c.Format == AV_PIX_FMT_YUVJ444P;
    TFrame f(c.Format, W, 2);
    f.F->color_range = c.Range;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < W; ++x) {
        f.Row(0, y)[x] = c.Y[x / Region];
        const uint8_t chroma = c.C[x / Region];
        if (full444) {
          f.Row(1, y)[x] = chroma, f.Row(2, y)[x] = chroma;
        } else if (y == 0 && x % 2 == 0) {
          if (nv12)
            f.Row(1, 0)[x] = chroma, f.Row(1, 0)[x + 1] = chroma;
          else
            f.Row(1, 0)[x / 2] = chroma, f.Row(2, 0)[x / 2] = chroma;
        }
      }
    TRefPtr<TTestImage> image = MakeRef<TTestImage>(W, 2, TTestImage::YUV);
    ASSERT_TRUE(FrameToYUVImage(image.get(), f.F, c.Format, Convertor)) << c.Format;
    const int tolerance = full444 ? 1 : 0;  // swscale rounds in its own way
    for (int k = 0; k < 3; ++k) {
      // Probes the middle of each region, luma columns 8, 24 and 40 and chroma columns 4, 12 and
      // 20, to stay away from the steps between regions.
      const int x = k * Region + Region / 2;
      EXPECT_NEAR(c.WantY[k], image->Planes[0]->Row8(1)[x], tolerance) << c.Format << " luma " << k;
      EXPECT_NEAR(c.WantC[k], image->Planes[1]->Row8(0)[x / 2], tolerance) << c.Format << " U " << k;
      EXPECT_NEAR(c.WantC[k], image->Planes[2]->Row8(0)[x / 2], tolerance) << c.Format << " V " << k;
    }
  }
}

// The matrix a picture is decoded by: its tag, or, untagged (or tagged
// with a matrix the system does not decode by), the size's: high
// definition from 1280 wide or 720 high.
TEST(FFMpegUtils2, TheMatrixComesFromTheTagOrTheSize) {
  // A known tag wins over the size in both directions. Without one, 1280x536 is high definition by
  // its width and 960x720 by its height, while 1279x719 misses both limits. The RGB and reserved
  // tags fall back to the size in the same way.
  const struct {
    int Space, W, H, Want;
  } cases[] = {
      {AVCOL_SPC_BT709, 720, 576, YUVStandardBT709},         {AVCOL_SPC_BT470BG, 1920, 1080, YUVStandardBT601},
      {AVCOL_SPC_SMPTE170M, 1920, 1080, YUVStandardBT601},   {AVCOL_SPC_BT2020_NCL, 720, 480, YUVStandardBT2020},
      {AVCOL_SPC_BT2020_CL, 3840, 2160, YUVStandardBT2020},  {AVCOL_SPC_UNSPECIFIED, 1920, 1080, YUVStandardBT709},
      {AVCOL_SPC_UNSPECIFIED, 1280, 536, YUVStandardBT709},  {AVCOL_SPC_UNSPECIFIED, 960, 720, YUVStandardBT709},
      {AVCOL_SPC_UNSPECIFIED, 1279, 719, YUVStandardBT601},  {AVCOL_SPC_UNSPECIFIED, 720, 576, YUVStandardBT601},
      {AVCOL_SPC_UNSPECIFIED, 640, 360, YUVStandardBT601},   {AVCOL_SPC_RGB, 1920, 1080, YUVStandardBT709},
      {AVCOL_SPC_RESERVED, 720, 480, YUVStandardBT601},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Want, ColorStandardOf(c.Space, c.W, c.H)) << c.Space << " " << c.W << "x" << c.H;
}

TEST_F(FFMpegUtils2Test, GreyImagesTakeTheLookup) {
  TFrame f(AV_PIX_FMT_YUV420P, 4, 2);
  // Luma runs through 0, 85, 170 and 255. Chroma is left unset because the expected grey comes
  // from luma alone.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) f.Row(0, y)[x] = static_cast<uint8_t>(x * 85);
  TRefPtr<TTestImage> image = MakeRef<TTestImage>(4, 2, TTestImage::Grey);
  ASSERT_TRUE(FrameToYUVImage(image.get(), f.F, AV_PIX_FMT_YUV420P, Convertor));
  // The grey plane holds one 16-bit pixel per luma sample, so the table entry is expected there
  // unchanged.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(GreyLookup()[x * 85], image->Planes[3]->Row16(1)[x]);
  EXPECT_EQ(0, image->Held);
}

TEST_F(FFMpegUtils2Test, GreyLookupIsLimitedRangeGrey565) {
  // Packs one grey level into 5, 6 and 5 bits. The table squeezes its index into 16 to 235 first:
  // 127 gives 16 + 127 * 219 / 255 = 125.07, so entry 127 is grey 125.
  auto grey565 = [](int y) { return static_cast<uint16_t>((y >> 3) << 11 | (y >> 2) << 5 | (y >> 3)); };
  EXPECT_EQ(grey565(16), GreyLookup()[0]);
  EXPECT_EQ(grey565(235), GreyLookup()[255]);
  EXPECT_EQ(grey565(125), GreyLookup()[127]);
}

TEST_F(FFMpegUtils2Test, PackedRGBAOrdersIntoTheRGBAPlane) {
  struct Case {
    // The input bytes are in the order of the format's name and the output is B, G, R, A. In ARGB
    // the bytes 1, 2, 3, 4 are A, R, G, B, so they come out as 4, 3, 2, 1.
    AVPixelFormat format;
    uint8_t in[4];
    uint8_t out[4];  // B, G, R, A
  } cases[] = {
      {AV_PIX_FMT_BGRA, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {AV_PIX_FMT_RGBA, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {AV_PIX_FMT_ARGB, {1, 2, 3, 4}, {4, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    TFrame f(c.format, 3, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) std::memcpy(f.Row(0, y) + 4 * x, c.in, 4);
    TRefPtr<TTestImage> image = MakeRef<TTestImage>(3, 2, TTestImage::RGBA);
    ASSERT_TRUE(FrameToRGBAImage(image.get(), f.F, c.format, Convertor));
    // Byte 8 of row 1 begins the third and last pixel of the last row.
    EXPECT_EQ(0, std::memcmp(image->Planes[4]->Row8(1) + 8, c.out, 4)) << "case " << (&c - cases);
    EXPECT_EQ(0, image->Held);
  }
  // Other formats through swscale; a YUV image has no RGBA plane.
  TFrame rgb(AV_PIX_FMT_RGB24, 2, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      rgb.Row(0, y)[3 * x] = 200, rgb.Row(0, y)[3 * x + 1] = 100, rgb.Row(0, y)[3 * x + 2] = 50;
  TRefPtr<TTestImage> image = MakeRef<TTestImage>(2, 2, TTestImage::RGBA);
  ASSERT_TRUE(FrameToRGBAImage(image.get(), rgb.F, AV_PIX_FMT_RGB24, Convertor));
  // RGB24 has no alpha, so the missing channel must come out opaque, and the colours change places
  // to blue 50, green 100, red 200.
  EXPECT_EQ((std::vector<uint8_t>{50, 100, 200, 255}),
            std::vector<uint8_t>(image->Planes[4]->Row8(1), image->Planes[4]->Row8(1) + 4));
  TRefPtr<TTestImage> yuv = MakeRef<TTestImage>(2, 2, TTestImage::YUV);
  EXPECT_FALSE(FrameToRGBAImage(yuv.get(), rgb.F, AV_PIX_FMT_RGB24, Convertor));
  // The refused conversion must not leave a plane held.
  EXPECT_EQ(0, yuv->Held);
}

TEST_F(FFMpegUtils2Test, PlaneSetsPackIntoBitmaps) {
  TYUVPlanes planes;
  CreatePlaneSet(planes, 3, 3);
  ASSERT_EQ(3, planes.PlaneCount);
  // An image 3 wide and 3 high gets chroma planes of 2x2, rounded up.
  EXPECT_EQ(2, planes.Planes[1]->Width);
  EXPECT_EQ(2, planes.Planes[2]->Height);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) planes.Planes[0]->Row8(y)[x] = static_cast<uint8_t>(y * 3 + x);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      planes.Planes[1]->Row8(y)[x] = static_cast<uint8_t>(50 + y * 2 + x),
      planes.Planes[2]->Row8(y)[x] = static_cast<uint8_t>(90 + y * 2 + x);
  TRefPtr<TSysBitmap> bmp = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(3, 3, pfA8R8G8B8()));
  // A 32-bit bitmap is refused by the 24-bit packer, just as the frame conversions refuse the
  // wrong depth.
  EXPECT_FALSE(PlanesToRGB24(planes, bmp.get()));
  ASSERT_TRUE(PlanesToRGB32(planes, bmp.get()));
  // Despite the function's name no colour is converted: the pixels hold Y, U, V and 255. Row 2
  // takes chroma row 1, so its first two pixels share 52 and 92, and the third has 53 and 93.
  EXPECT_EQ((std::vector<uint8_t>{6, 52, 92, 255, 7, 52, 92, 255, 8, 53, 93, 255}), RowBytes(bmp.get(), 2));
  FreePlaneSet(planes);
  // Freeing also resets the count and the pointers, so the set no longer names bitmaps it has
  // given up.
  EXPECT_EQ(0, planes.PlaneCount);
  EXPECT_EQ(nullptr, planes.Planes[0]);
}

TEST_F(FFMpegUtils2Test, ConvertorCachesItsContext) {
  TRefPtr<TFFVideoFormatConvertor> c = MakeRef<TFFVideoFormatConvertor>(AV_PIX_FMT_BGR24, SWS_BICUBIC);
  // A size without pixels is refused before any layout is made.
  EXPECT_FALSE(c->PrepareBuffer(0, 4));
  ASSERT_TRUE(c->PrepareBuffer(4, 4));
  // swscale writes whole vector blocks, so every line is padded to 64 bytes
  // (a 12-byte line without padding was written past).
  EXPECT_EQ(0, c->DestLinesize[0] % 64);
  EXPECT_GE(c->DestLinesize[0], 4 * 3);
  // The buffer is exactly the lines times the padded line size, with no reserve after the last
  // line.
  EXPECT_EQ(4 * c->DestLinesize[0], c->BufferSize);
  TFrame f(AV_PIX_FMT_YUV444P, 4, 4);
  EXPECT_FALSE(c->Convert(f.F, AV_PIX_FMT_NONE));
  ASSERT_TRUE(c->Convert(f.F, AV_PIX_FMT_YUV444P));
  // Comparing the pointer shows that a second conversion with the same format and size uses the
  // swscale context again.
  SwsContext* first = c->Context.get();
  ASSERT_TRUE(c->Convert(f.F, AV_PIX_FMT_YUV444P));
  EXPECT_EQ(first, c->Context.get());
  uint8_t* buffer = c->Buffer.get();
  ASSERT_TRUE(c->PrepareBuffer(2, 2));
  EXPECT_EQ(buffer, c->Buffer.get()) << "the buffer only grows";
  // The smaller size keeps the memory but forgets the source format that belonged to the old
  // layout.
  EXPECT_EQ(AV_PIX_FMT_NONE, c->SourceFormat);
  c->SetDestFormat(AV_PIX_FMT_BGRA, SWS_BICUBIC);
  // A new destination format clears the size, so the old width does not stand for the new layout.
  EXPECT_EQ(0, c->Width);
  // The view describes the convertor's destination without copying the picture: it must carry the
  // same pointer and line size.
  const TFFFrameView& view = c->DestAsFrame();
  EXPECT_EQ(c->DestData[0], view.data[0]);
  EXPECT_EQ(c->DestLinesize[0], view.linesize[0]);
}

// The buffer layout the convertor picks for itself must hold everything
// swscale writes: a picture converted into memory of exactly that layout
// leaves a guard region after it untouched (with unpadded lines swscale's
// vector code writes whole blocks past the last line).
TEST_F(FFMpegUtils2Test, ConversionStaysInsideTheBufferItsLayoutGives) {
  constexpr size_t kGuard = 256;
  constexpr uint8_t kGuardByte = 0xA5;
  struct Case {
    AVPixelFormat source, dest;
    int width, height;
  } cases[] = {
      {AV_PIX_FMT_YUV444P, AV_PIX_FMT_BGR24, 4, 4}, {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR24, 2, 2},
      {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, 3, 3},  {AV_PIX_FMT_YUV422P, AV_PIX_FMT_BGR24, 5, 1},
      {AV_PIX_FMT_GBRP, AV_PIX_FMT_BGRA, 1, 1},     {AV_PIX_FMT_YUV444P, AV_PIX_FMT_GRAY8, 7, 3},
  };
  for (const Case& k : cases) {
    TRefPtr<TFFVideoFormatConvertor> c = MakeRef<TFFVideoFormatConvertor>(k.dest, SWS_BICUBIC);
    ASSERT_TRUE(c->PrepareBuffer(k.width, k.height));
    const int line = c->DestLinesize[0];
    const size_t size = static_cast<size_t>(c->BufferSize);
    // Exactly the size the layout asked for, followed by 256 guard bytes of a known value, so a
    // write past the end becomes visible instead of damaging the heap.
    std::vector<uint8_t> memory(size + kGuard, kGuardByte);
    c->SetTargetSize(k.width, k.height);
    // PrepareBuffer was called to learn the layout. From here on the conversion writes into the
    // test's memory with that same line size.
    c->SetDestPlane(0, memory.data(), line);
    TFrame f(k.source, k.width, k.height);
    const AVPixFmtDescriptor* d = ff::av_pix_fmt_desc_get(k.source);
    for (int p = 0; p < 3; ++p) {
      // Negating, shifting and negating again rounds the halved height up: 3 rows with a shift of
      // 1 give 2 chroma rows. RGB planes have full height.
      const int rows = p == 0 || (d->flags & AV_PIX_FMT_FLAG_RGB) ? k.height : -((-k.height) >> d->log2_chroma_h);
      if (f.F->data[p]) std::memset(f.F->data[p], 0x40 + p, static_cast<size_t>(f.F->linesize[p]) * rows);
    }
    ASSERT_TRUE(c->Convert(f.F, k.source));
    size_t touched = 0;
    // Counts the changed guard bytes, so a failure tells how far swscale wrote beyond the layout.
    for (size_t i = size; i < memory.size(); ++i) touched += memory[i] != kGuardByte;
    EXPECT_EQ(0u, touched) << ff::av_get_pix_fmt_name(k.source) << " -> " << ff::av_get_pix_fmt_name(k.dest) << " "
                           << k.width << "x" << k.height << ", line " << line;
  }
}

TEST(FFMpegUtils2, FormatListsAndAspects) {
  ASSERT_TRUE(LoadFFmpeg(0));  // for the names in messages
  // The two format lists overlap but neither contains the other: BGRA is in both, YUVA444P12LE
  // only in the first, and YUVA420P only in the second.
  for (AVPixelFormat f : {AV_PIX_FMT_ARGB, AV_PIX_FMT_RGBA, AV_PIX_FMT_ABGR, AV_PIX_FMT_BGRA, AV_PIX_FMT_RGBA64LE,
                          AV_PIX_FMT_GBRAP, AV_PIX_FMT_GBRAP16LE, AV_PIX_FMT_YUVA444P12LE})
    EXPECT_TRUE(IsRGBAPixelFormat(f)) << ff::av_get_pix_fmt_name(f);
  for (AVPixelFormat f : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVA420P, AV_PIX_FMT_RGB24, AV_PIX_FMT_NONE})
    EXPECT_FALSE(IsRGBAPixelFormat(f)) << ff::av_get_pix_fmt_name(f);
  for (AVPixelFormat f : {AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUVA444P16LE, AV_PIX_FMT_YUVA422P9BE, AV_PIX_FMT_BGRA})
    EXPECT_TRUE(IsAlphaPixelFormat(f)) << ff::av_get_pix_fmt_name(f);
  for (AVPixelFormat f : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_YUVA444P12LE})
    EXPECT_FALSE(IsAlphaPixelFormat(f)) << ff::av_get_pix_fmt_name(f);
  // Class 1 is 16:9, class 2 is 4:3 and 0 is everything else here. The match is narrow: 1.7777 is
  // within 0.0001 of 16:9 and counts, while 1.78 is about 0.0022 away and does not.
  struct Case {
    float aspect;
    int cls;
  } cases[] = {{0.0f, 0}, {1.7777f, 1}, {1.78f, 0}, {1.3333f, 2}, {16.0f / 9, 1}, {2.35f, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.cls, AspectClass(c.aspect)) << c.aspect;
}

TEST(FFMpegUtils2, FormatIntArgs) {
  char buf[64];
  const int32_t args[] = {1920, 1080, -3, 7};
  FormatIntArgs(buf, sizeof buf, "video_size=%dx%d:x=%i:y=%u", args, 4);
  EXPECT_STREQ("video_size=1920x1080:x=-3:y=7", buf);
  // The doubled percent sign gives one character and uses up no argument, so the single value
  // still goes to %d.
  FormatIntArgs(buf, sizeof buf, "100%% %d%%", args, 1);
  EXPECT_STREQ("100% 1920%", buf);
  // Six bytes hold five characters and the terminator, so abc1920 is cut inside the number.
  FormatIntArgs(buf, 6, "abc%d", args, 1);
  EXPECT_STREQ("abc19", buf) << "cut to the buffer";
  // The count decides, not the array: args does have a second value, 1080, but with a count of 1
  // the second place must read as 0.
  FormatIntArgs(buf, sizeof buf, "%d %d", args, 1);
  EXPECT_STREQ("1920 0", buf) << "missing arguments are 0";
}

TEST_F(FFMpegUtils2Test, PlanesWithoutChromaSamples) {
  // Planes of Width div 2 chroma samples, as the simple YUV image of reverse
  // play is described: a one pixel wide image has none.
  TYUVPlanes planes;
  // The set is built by hand because CreatePlaneSet rounds chroma sizes up and would give a one
  // pixel wide image a chroma column.
  planes.Planes[0] = NewSysBitmap(1, 2, pfY8());
  planes.Planes[1] = NewSysBitmap(0, 1, pfY8());
  planes.Planes[2] = NewSysBitmap(0, 1, pfY8());
  planes.PlaneCount = 3;
  planes.Width = 1;
  planes.Height = 2;
  for (int format :
       {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_P010LE, AV_PIX_FMT_YUV444P}) {
    // The frame itself does have a chroma column, since its size rounds up to 1. The copy must
    // leave that sample out instead of writing into a bitmap of width 0.
    TFrame f(static_cast<AVPixelFormat>(format), 1, 2);
    const bool tenBit = format == AV_PIX_FMT_YUV420P10LE || format == AV_PIX_FMT_P010LE;
    for (int y = 0; y < 2; ++y) {
      // Puts an 8-bit value into the ten-bit layouts without a remainder, 100 << 8 for P010 and
      // 100 << 2 for the planar one, so rounding gives 100 back.
      if (tenBit)
        f.Row16(0, y)[0] = static_cast<uint16_t>(format == AV_PIX_FMT_P010LE ? (100 + y) << 8 : (100 + y) << 2);
      else
        f.Row(0, y)[0] = static_cast<uint8_t>(100 + y);
    }
    EXPECT_TRUE(CopyFrameToPlanes(planes, f.F, format, Convertor)) << format;
    // For the format that goes through swscale only success is asked for; the luma values are
    // compared on the other paths.
    if (format != AV_PIX_FMT_YUV444P) {
      EXPECT_EQ(100, planes.Planes[0]->Row8(0)[0]) << format;
      EXPECT_EQ(101, planes.Planes[0]->Row8(1)[0]) << format;
    }
  }
  TRefPtr<TSysBitmap> bmp = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(1, 2, GetPixelFormat(u"R8G8B8")));
  // Packing needs a chroma sample for each pixel, and these planes have none.
  EXPECT_FALSE(PlanesToRGB24(planes, bmp.get()));
  FreePlaneSet(planes);
}

namespace {

// Rows of an 8-bit bitmap over memory of the test's own: rows pitch bytes
// apart from a 64-byte boundary plus offset (0: rows on 16-byte boundaries).
struct TOwnRows {
  // Declared before Bitmap, so it is destroyed after it: the bitmap's rows point into this memory.
  std::vector<uint8_t> Memory;
  TRefPtr<TSysBitmap> Bitmap;
  TOwnRows(int32_t w, int32_t h, size_t offset, uint8_t fill) {
    // Rounds width plus offset up to whole 64-byte steps: 50 with offset 1 gives 64, and 1928
    // gives 1984. Since the step is a multiple of 64, all rows keep the same distance from a
    // boundary.
    const size_t pitch = (static_cast<size_t>(w) + offset + 63) / 64 * 64;
    // The extra 128 bytes cover the shift to the boundary, at most 63, and the offset. What
    // remains after the last row is a guard that keeps the fill value.
    Memory.assign(pitch * static_cast<size_t>(h) + 128, fill);
    uint8_t* base = Memory.data() + (64 - reinterpret_cast<uintptr_t>(Memory.data()) % 64) % 64 + offset;
    TScanLines rows;
    for (int32_t y = 0; y < h; ++y) rows.push_back(base + pitch * static_cast<size_t>(y));
    Bitmap = TRefPtr<TSysBitmap>::Adopt(new TSysBitmap(TSize{w, h}, pfY8(), rows, static_cast<int32_t>(pitch)));
  }
};

// A YUV image whose bitmaps have room past the picture, which it fills at
// the release unless the writer said it did (as the plane textures do).
class TPaddingImage : public TYUVImage {
 public:
  TPaddingImage(int32_t w, int32_t h) : TYUVImage(w, h) {
    Picture[0] = TSize{w, h};
    // Chroma pictures round down here: a 37x11 image has 18x5, less than the 19x6 samples of a
    // frame of that size, so the copy has to leave the last ones out.
    Picture[1] = Picture[2] = TSize{w / 2, h / 2};
    for (int p = 0; p < 3; ++p) {
      // Seven columns and three rows of room beyond the picture, prefilled so that places nobody
      // wrote stand out.
      Planes[p] = NewSysBitmap(Picture[p].Width + 7, Picture[p].Height + 3, pfY8());
      for (int32_t y = 0; y < Planes[p]->Height; ++y)
        std::memset(Planes[p]->Row8(y), 0xEE, static_cast<size_t>(Planes[p]->Width));
    }
  }
  TSysBitmap* GetPlane(int32_t plane) override { return plane >= 0 && plane < 3 ? Planes[plane] : nullptr; }
  bool ReleasePlane(int32_t plane, TSysBitmap* bitmap) override {
    if (plane < 0 || plane > 2 || Planes[plane] != bitmap) return false;
    // The flag is read at the release, so a writer that has made the repeat itself must say so
    // before it gives the plane back.
    if (!Written[plane]) PadPlaneBitmap(bitmap, Picture[plane].Width, Picture[plane].Height);
    return true;
  }
  void Commit() override {}
  TSize PlanePicture(int32_t plane, const TSysBitmap*) const override {
    return plane >= 0 && plane < 3 ? Picture[plane] : TSize{};
  }
  void PlaneEdgesWritten(int32_t plane) override { Written[plane] = true; }

  TSysBitmap* Planes[3] = {};
  TSize Picture[3];
  bool Written[3] = {};

 protected:
  void Cleanup() override {
    for (TSysBitmap*& p : Planes) TRefObject::Free(std::exchange(p, nullptr));
    TYUVImage::Cleanup();
  }
};

// Every byte of a padded plane: the source sample at the point clamped into
// the picture.
void ExpectPadded(TSysBitmap* b, const std::function<uint8_t(int32_t, int32_t)>& source, int32_t w, int32_t h,
                  const std::string& what) {
  for (int32_t y = 0; y < b->Height; ++y)
    for (int32_t x = 0; x < b->Width; ++x)
      ASSERT_EQ(source(std::min(x, w - 1), std::min(y, h - 1)), b->Row8(y)[x]) << what << " at " << x << "," << y;
}

}  // namespace

// The copy that writes the edge repeat in the same pass leaves the bytes of
// a copy followed by the release's repeat, through the cache and past it
// (in blocks on rows on 16-byte boundaries, the plain way off them), with
// the picture ending inside a block, on its end, too close to the bitmap's
// end for a block, or at the bitmap's end; a picture larger than the bitmap
// is cut to it.
TEST(YUVPlaneRows, PaddedCopyGivesTheCopyAndTheReleasesRepeat) {
  // Blocks are 16 bytes. A picture 37 wide ends inside the block that starts at 32, and that block
  // would reach 48, beyond a bitmap 40 wide. In a bitmap 64 wide, a picture of 20 leaves room for
  // whole blocks.
  const struct {
    int32_t W, H, PicW, PicH;
    size_t Offset;
  } cases[] = {{1928, 6, 1920, 4, 0}, {40, 5, 37, 3, 0},  {64, 4, 20, 2, 0},  {17, 3, 1, 1, 0},  {33, 3, 33, 3, 0},
               {16, 2, 16, 2, 0},     {50, 4, 45, 2, 1},  {50, 4, 45, 2, 8},  {10, 2, 30, 5, 0}, {964, 544, 960, 540, 0}};
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.W) + "x" + std::to_string(c.H) + " picture " + std::to_string(c.PicW) +
                             "x" + std::to_string(c.PicH) + " offset " + std::to_string(c.Offset);
    // Source rows with bytes after the picture that must not show.
    const int32_t stride = c.PicW + 19;
    std::vector<uint8_t> src(static_cast<size_t>(stride) * static_cast<size_t>(c.PicH), 0xEE);
    auto sample = [](int32_t x, int32_t y) { return static_cast<uint8_t>((x * 7 + y * 13 + 1) & 255); };
    for (int32_t y = 0; y < c.PicH; ++y)
      for (int32_t x = 0; x < c.PicW; ++x) src[static_cast<size_t>(y) * stride + x] = sample(x, y);
    // The part that can be seen: a 30x5 picture in a 10x2 bitmap is cut to 10x2 and leaves nothing
    // to repeat.
    const int32_t w = std::min(c.W, c.PicW), h = std::min(c.H, c.PicH);

    // Both ways of writing must leave the same bytes, since the flag may change how memory is
    // written but not what is in it.
    for (bool stream : {true, false}) {
      TOwnRows fused(c.W, c.H, c.Offset, 0x11);
      CopyPlaneRowsPadded(fused.Bitmap.get(), src.data(), stride, c.PicW, c.PicH, stream);
      ExpectPadded(fused.Bitmap.get(), sample, w, h, "fused " + what + (stream ? " streamed" : ""));
      // Nothing written past a row's end or after the last row.
      const size_t pitch = static_cast<size_t>(fused.Bitmap->RowStep);
      // The gap behind each row but the last runs up to the next row. The loop after this one
      // takes everything behind the last row to the end of the memory.
      for (int32_t y = 0; y + 1 < c.H; ++y)
        for (size_t x = static_cast<size_t>(c.W); x < pitch; ++x) ASSERT_EQ(0x11, fused.Bitmap->Row8(y)[x]) << what;
      for (const uint8_t* p = fused.Bitmap->Row8(c.H - 1) + c.W; p < fused.Memory.data() + fused.Memory.size(); ++p)
        ASSERT_EQ(0x11, *p) << what;
    }

    // The same result in two steps, a plain copy of the visible part and then the repeat.
    // PadPlaneBitmap gets the uncut picture size, so it has to limit that to the bitmap itself.
    TOwnRows apart(c.W, c.H, c.Offset, 0x11);
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(apart.Bitmap->Row8(y), src.data() + static_cast<size_t>(y) * stride, static_cast<size_t>(w));
    PadPlaneBitmap(apart.Bitmap.get(), c.PicW, c.PicH);
    ExpectPadded(apart.Bitmap.get(), sample, w, h, "apart " + what);
  }
}

// Decoded frames into an image that repeats the picture's edges: the copy
// writes the repeat where the samples stay as copied and says so; a full
// range frame's samples are mapped after the copy, so its repeat is left to
// the release and shows the mapped edge; NV12's chroma is split by hand.
TEST_F(FFMpegUtils2Test, FramesIntoAPaddingImageRepeatTheFinalEdge) {
  const struct {
    AVPixelFormat Format;
    bool Written[3];
  } cases[] = {{AV_PIX_FMT_YUV420P, {true, true, true}},
               {AV_PIX_FMT_YUVJ420P, {false, false, false}},
               {AV_PIX_FMT_NV12, {true, false, false}}};
  const int32_t w = 37, h = 11;
  for (const auto& c : cases) {
    TFrame f(c.Format, w, h);
    const int planes = c.Format == AV_PIX_FMT_NV12 ? 2 : 3;
    for (int p = 0; p < planes; ++p) {
      const int32_t rows = p ? (h + 1) / 2 : h;
      // An NV12 chroma row holds U and V for 19 columns, 38 bytes in all, while a planar one holds
      // 19.
      const int32_t bytes = p == 0 ? w : c.Format == AV_PIX_FMT_NV12 ? 2 * ((w + 1) / 2) : (w + 1) / 2;
      for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < bytes; ++x) f.Row(p, y)[x] = static_cast<uint8_t>(20 + x * 5 + y * 3 + p * 40);
    }
    auto image = MakeRef<TPaddingImage>(w, h);
    ASSERT_TRUE(FrameToYUVImage(image.get(), f.F, c.Format, Convertor)) << c.Format;
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(c.Written[p], image->Written[p]) << c.Format << " plane " << p;
      // Whoever wrote it, the room past the picture repeats the final edge.
      TSysBitmap* b = image->Planes[p];
      const TSize pic = image->Picture[p];
      // The bitmap serves as its own source, so this proves that the room repeats the edge as it
      // finally stands, not that the picture is right. A repeat made before the range mapping
      // would show the old edge and fail.
      ExpectPadded(b, [&](int32_t x, int32_t y) { return b->Row8(y)[x]; }, pic.Width, pic.Height,
                   std::to_string(c.Format) + " plane " + std::to_string(p));
    }
    // The full range luma was mapped (16 + 219 / 255 of the sample).
    if (c.Format == AV_PIX_FMT_YUVJ420P) {
      // The first luma sample is 20, which maps to 16 + 17.2 and is rounded to 33. It is checked
      // apart because the comparison above would also accept unmapped samples.
      EXPECT_EQ(16 + std::lround(20 * 219.0 / 255), image->Planes[0]->Row8(0)[0]);
    }
  }
}
