/*
 * Checks the memory layout of DIBs and the bitmaps built on top of them. The first tests size a
 * TFastDIB and look at its stride, row pointers, channel masks and refusals. The next ones wrap a
 * DIB as a TDibBitmap, directly or through the BitmapFactory hook, where row order and pixel
 * format must match the stored data. The last ones feed hand-written run-length data to the
 * decoders and read the stored rows back. The factory test installs a global hook and removes it
 * again at its end.
 */
#include "imaging/FastDIB.h"

#include <gtest/gtest.h>

namespace {

// Rows are padded to a multiple of 4 bytes, and Gap is the padding. Width 33 at 1 bit needs 5
// bytes, so Stride is 8 and Gap 3; width 3 at 24 bits needs 9, so 12 and 3.
TEST(FastDIB, StrideAndGap) {
  struct Case {
    int32_t Width, Bits, Stride, Gap;
  };
  const Case cases[] = {
      {1, 24, 4, 1}, {3, 24, 12, 3}, {5, 32, 20, 0}, {1, 1, 4, 3}, {33, 1, 8, 3}, {3, 4, 4, 2}, {2, 8, 4, 2},
      {3, 16, 8, 2},
  };
  for (const auto& c : cases) {
    TRefPtr<TFastDIB> dib = MakeRef<TFastDIB>();
    ASSERT_TRUE(dib->SetSize(c.Width, 2, c.Bits));
    EXPECT_EQ(dib->Stride, c.Stride) << c.Width << "x" << c.Bits;
    EXPECT_EQ(dib->Gap, c.Gap) << c.Width << "x" << c.Bits;
    EXPECT_EQ(dib->Header.SizeImage, uint32_t(c.Stride * 2));
    ASSERT_EQ(dib->Rows.size(), 2u);
    EXPECT_EQ(dib->Rows[1] - dib->Rows[0], c.Stride);
  }
}

// Blue sits in the lowest bits, then green, then red: for 5-6-5 that is 31, 63 << 5 = 2016 and 31
// << 11 = 63488.
TEST(FastDIB, ChannelMasks) {
  TChannelMasks m = MakeChannelMasks(5, 6, 5);
  EXPECT_EQ(m.Red, 63488u);
  EXPECT_EQ(m.Green, 2016u);
  EXPECT_EQ(m.Blue, 31u);
  m = MakeChannelMasks(8, 8, 16);
  EXPECT_EQ(m.Red, 0xFF000000u);
  int32_t r, g, b;
  MaskBitCounts(MakeChannelMasks(5, 5, 5), r, g, b);
  EXPECT_EQ(r * 100 + g * 10 + b, 555);

  TRefPtr<TFastDIB> dib = MakeRef<TFastDIB>();
  ASSERT_TRUE(dib->SetSizeEx(nullptr, 4, 4, 16, 5, 6, 5));
  EXPECT_EQ(dib->Header.Compression, BI_BITFIELDS);
  // The left shifts are the widths of the channels below: 5 for green, 5 + 6 = 11 for red. GShr is
  // 8 - 6 = 2, the bits an 8-bit green value loses.
  EXPECT_EQ(dib->GShl, 5);
  EXPECT_EQ(dib->RShl, 11);
  EXPECT_EQ(dib->GShr, 2);
  // Sizing the same DIB again without widths must not keep the 5-6-5 masks: green falls back to 5
  // bits.
  ASSERT_TRUE(dib->SetSize(4, 4, 16));
  EXPECT_EQ(dib->Header.Compression, BI_RGB);
  EXPECT_EQ(dib->GBits, 5);
}

TEST(FastDIB, RefusesSizesItCannotHold) {
  TRefPtr<TFastDIB> dib = MakeRef<TFastDIB>();
  EXPECT_FALSE(dib->SetSize(0, 4, 32));
  EXPECT_FALSE(dib->SetSize(4, 4, 7));
  // 100000 * 100000 * 4 is 40,000,000,000 bytes, more than a 32-bit size can hold.
  EXPECT_FALSE(dib->SetSize(100000, 100000, 32));
  EXPECT_TRUE(dib->Rows.empty());
  EXPECT_EQ(dib->Bits, nullptr);
}

TEST(FastDIB, SizeFromInfoTakesMaskWidths) {
  TBitmapInfo info;
  info.Header.Width = 3;
  info.Header.Height = -2;
  info.Header.BitCount = 16;
  info.Header.Compression = BI_BITFIELDS;
  TChannelMasks m = MakeChannelMasks(5, 6, 5);
  // With BI_BITFIELDS the first three colour entries hold the masks, low byte in Blue. Red's 63488
  // (0xF800) becomes Blue 0, Green 0xF8.
  auto put = [](TRGBQuad& q, uint32_t v) {
    q.Blue = uint8_t(v);
    q.Green = uint8_t(v >> 8);
    q.Red = uint8_t(v >> 16);
    q.Reserved = uint8_t(v >> 24);
  };
  put(info.Colors[0], m.Red);
  put(info.Colors[1], m.Green);
  put(info.Colors[2], m.Blue);
  TRefPtr<TFastDIB> dib = MakeRef<TFastDIB>();
  ASSERT_TRUE(dib->SetSizeFromInfo(info));
  EXPECT_EQ(dib->GBits, 6);
  EXPECT_EQ(dib->AbsHeight, 2);
  // A top-down DIB is presented in its stored order.
  TRefPtr<TDibBitmap> bmp = TRefPtr<TDibBitmap>::Adopt(WrapFastDIB(dib.get(), false));
  EXPECT_EQ(bmp->Rows[0], dib->Rows[0]);
  EXPECT_EQ(bmp->RowStep, dib->Stride);
  EXPECT_EQ(bmp->PixelFormat, pfB5G6R5());
}

// A positive height stores the bottom row first, so the wrapper turns the row table round. RowStep
// is negative for the same reason: adding it to a row's address leads to the next row down the
// image.
TEST(FastDIB, RowZeroIsTheLastStoredRow) {
  TRefPtr<TDibBitmap> bmp = TRefPtr<TDibBitmap>::Adopt(NewDibBitmap(4, 3, 24));
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->Width, 4);
  EXPECT_EQ(bmp->Height, 3);
  EXPECT_EQ(bmp->Rows[0], bmp->DIB->Rows[2]);
  EXPECT_EQ(bmp->Rows[2], bmp->DIB->Rows[0]);
  EXPECT_EQ(bmp->RowStep, -bmp->DIB->Stride);
  EXPECT_EQ(bmp->PixelFormat, pfR8G8B8());
  EXPECT_EQ(NewDibBitmap(4, 3, 1), nullptr);  // no pixel format for 1 bit
}

TEST(FastDIB, FactoryMakesDibBitmapsOnlyForDibFormats) {
  InstallDibBitmapFactory();
  TRefPtr<TBitmap> a = TRefPtr<TBitmap>::Adopt(BitmapFactory(5, 5, pfA8R8G8B8(), TDibBitmap::ClassInfo(), nullptr, {}));
  auto* dib = dynamic_cast<TDibBitmap*>(a.get());
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->DIB->Header.BitCount, 32);
  // A request for the TDibBitmap class in a format that DIBs lack gives null; it does not fall
  // back to another class.
  EXPECT_EQ(BitmapFactory(5, 5, pfA8B8G8R8(), TDibBitmap::ClassInfo(), nullptr, {}), nullptr);
  // Other classes go on to the earlier factories.
  TRefPtr<TBitmap> s = TRefPtr<TBitmap>::Adopt(BitmapFactory(5, 5, pfA8B8G8R8(), nullptr, nullptr, {}));
  EXPECT_NE(dynamic_cast<TSysDirectWrapper*>(s.get()), nullptr);

  // A source is copied in.
  TRefPtr<TDirectBitmap> src = MakeRef<TDirectBitmap>(2, 2, pfA8R8G8B8());
  src->Rows32[1][1] = 0x80112233u;
  TRefPtr<TBitmap> c = TRefPtr<TBitmap>::Adopt(BitmapFactory(2, 2, pfA8R8G8B8(), TDibBitmap::ClassInfo(), src.get(), {}));
  ASSERT_TRUE(c);
  EXPECT_EQ(static_cast<TDibBitmap*>(c.get())->Row32(1)[1], 0x80112233u);
  UninstallDibBitmapFactory();
  EXPECT_NE(BitmapFactory, DibBitmapFactory);
}

TEST(FastDIB, RunLengthDecoding) {
  TRefPtr<TFastDIB> dib = MakeRef<TFastDIB>();
  ASSERT_TRUE(dib->SetSize(4, 2, 8));
  // Pairs are count and value: 3, 5 writes three fives, 0, 0 ends the row and 0, 1 ends the
  // bitmap, so the pair 9, 9 is never drawn.
  dib->DecodeRLE8({3, 5, 0, 0, 0, 1, 9, 9});
  EXPECT_EQ(dib->Rows[0][0], 5);
  EXPECT_EQ(dib->Rows[0][2], 5);
  EXPECT_EQ(dib->Rows[0][3], 0);
  EXPECT_EQ(dib->Rows[1][0], 0);  // stopped at the end-of-bitmap mark
  // Runs past the row's end and data that ends early write nothing outside.
  dib->DecodeRLE8({200, 7, 0, 0, 0, 2, 1, 0, 0, 3, 1, 2, 3});
  // The run of 200 is cut after four pixels. On the next row 0, 2, 1, 0 skips one column, then 0,
  // 3 copies the three literal bytes 1, 2, 3.
  EXPECT_EQ(dib->Rows[0][3], 7);
  EXPECT_EQ(dib->Rows[1][1], 1);
  EXPECT_EQ(dib->Rows[1][2], 2);
  EXPECT_EQ(dib->Rows[1][3], 3);

  ASSERT_TRUE(dib->SetSize(4, 1, 4));
  // A 4-bit run alternates the two halves of its value: 18 is 0x12, so three pixels come out as 1,
  // 2, 1.
  dib->DecodeRLE4({3, 18, 0, 1});
  EXPECT_EQ(dib->Rows[0][0], 0x12);  // pixels 1, 2
  EXPECT_EQ(dib->Rows[0][1], 0x10);  // pixel 1, then the untouched fourth
}

// Deltas move the column on without bound; enough of them (hostile data)
// pass the 32-bit range, which must not overflow the column.
TEST(FastDIB, RunLengthDeltasBeyondTheIntegerRange) {
  TRefPtr<TFastDIB> dib = MakeRef<TFastDIB>();
  ASSERT_TRUE(dib->SetSize(4, 2, 8));
  // 8421505 deltas of 255 columns add up to 2147483775, just past INT32_MAX.
  const size_t deltas = size_t(INT32_MAX) / 255 + 1;
  std::vector<uint8_t> data(deltas * 4);
  for (size_t i = 0; i < data.size(); i += 4) data[i + 1] = 2, data[i + 2] = 255;
  // The run of nines lies far right of the row and must vanish. The end-of-row mark then brings
  // the column back to 0, so the eights land at the start of row 1.
  data.insert(data.end(), {2, 9, 0, 0, 2, 8, 0, 1});
  dib->DecodeRLE8(data);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(dib->Rows[0][x], 0) << x;
  EXPECT_EQ(dib->Rows[1][0], 8);
  EXPECT_EQ(dib->Rows[1][1], 8);
}

}  // namespace
