/*
 * Builds BMP files and icon images byte by byte in memory and checks what LoadBmpFromStream and
 * LoadIconDib make of them. A test fills a Dib, BmpFile or IconData serialises it on top of
 * InfoHeader, StreamOf turns the bytes into a stream, and the loaded pixels are compared with the
 * bytes put in. Bitmap rows are indexed from the top, while stored rows run from the bottom when
 * the height is positive.
 */
#include "imaging/tqBitmapLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low byte first, the order BMP fields use: 19778 is 0x4D42 and comes out as 0x42,
// 0x4D, the letters BM.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// Describes one image before it is serialised. Nothing is derived or checked, so a test must pad
// each row to four bytes itself and can state sizes that do not match Pixels.
struct Dib {
  int32_t Width = 1, Height = 1;
  uint16_t Bits = 24;
  uint32_t Compression = 0, ClrUsed = 0;
  Bytes Extra;   // palette or masks
  Bytes Pixels;  // rows as stored
};

// The 40-byte info header with the palette or masks directly behind it. Width, height and ClrUsed
// are written as given, a negative height as its two's complement.
Bytes InfoHeader(const Dib& d) {
  Bytes b;
  Put32(b, 40);
  Put32(b, uint32_t(d.Width));
  Put32(b, uint32_t(d.Height));
  Put16(b, 1);
  Put16(b, d.Bits);
  Put32(b, d.Compression);
  Put32(b, uint32_t(d.Pixels.size()));
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, d.ClrUsed);
  Put32(b, 0);
  b.insert(b.end(), d.Extra.begin(), d.Extra.end());
  return b;
}

Bytes IconData(const Dib& d) {
  Bytes b = InfoHeader(d);
  b.insert(b.end(), d.Pixels.begin(), d.Pixels.end());
  return b;
}

Bytes BmpFile(const Dib& d) {
  Bytes info = InfoHeader(d);
  Bytes b;
  Put16(b, 19778);
  Put32(b, uint32_t(14 + info.size() + d.Pixels.size()));
  Put32(b, 0);
  Put32(b, uint32_t(14 + info.size()));
  b.insert(b.end(), info.begin(), info.end());
  b.insert(b.end(), d.Pixels.begin(), d.Pixels.end());
  return b;
}

// The filler prefix makes the image start away from position 0, so a loader that seeks from the
// start of the stream, or goes back to 0 instead of where it began, is caught.
TRefPtr<TMemoryStream> StreamOf(const Bytes& b, size_t prefix = 0) {
  TRefPtr<TMemoryStream> s = MakeRef<TMemoryStream>();
  Bytes all(prefix, 0xAA);
  all.insert(all.end(), b.begin(), b.end());
  if (!all.empty()) s->Write(all.data(), int32_t(all.size()), int32_t(all.size()));
  s->SetPosition(int64_t(prefix));
  return s;
}

TRefPtr<TDirectBitmap> LoadBmp(const Bytes& b, bool opaque = true) {
  auto s = StreamOf(b);
  return TRefPtr<TDirectBitmap>::Adopt(LoadBmpFromStream(s.get(), opaque));
}

// A 2 x 2 24-bit image: rows top (1,2,3)(4,5,6), bottom (7,8,9)(10,11,12).
Dib Rgb24(bool topDown) {
  Dib d;
  d.Width = 2;
  d.Height = topDown ? -2 : 2;
  // Two pixels take 6 bytes, so 2 bytes of padding bring each row to 8.
  Bytes top = {1, 2, 3, 4, 5, 6, 0, 0}, bottom = {7, 8, 9, 10, 11, 12, 0, 0};
  d.Pixels = topDown ? top : bottom;
  const Bytes& second = topDown ? bottom : top;
  d.Pixels.insert(d.Pixels.end(), second.begin(), second.end());
  return d;
}

TEST(BitmapLoader, BottomUpAndTopDownLoadAlike) {
  auto a = LoadBmp(BmpFile(Rgb24(false)));
  auto b = LoadBmp(BmpFile(Rgb24(true)));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->PixelFormat, pfR8G8B8());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(a->Rows24[y][x].B, b->Rows24[y][x].B);
      EXPECT_EQ(a->Rows24[y][x].R, b->Rows24[y][x].R);
    }
  EXPECT_EQ(a->Rows24[0][0].B, 1);
  EXPECT_EQ(a->Rows24[1][1].R, 12);
}

TEST(BitmapLoader, ZeroAlphaIsOpaqueOnlyWithTheFlag) {
  Dib d;
  d.Width = 2;
  d.Bits = 32;
  d.Pixels = {10, 20, 30, 0, 40, 50, 60, 0};
  auto opaque = LoadBmp(BmpFile(d), true);
  auto clear = LoadBmp(BmpFile(d), false);
  ASSERT_TRUE(opaque && clear);
  // Stored bytes are blue, green, red, alpha: 10, 20, 30 read as a little-endian word give
  // 0x1E140A, and the flag decides the top byte.
  EXPECT_EQ(opaque->Rows32[0][0], 0xFF1E140Au);
  EXPECT_EQ(clear->Rows32[0][0], 0x001E140Au);
  d.Pixels[7] = 9;  // one alpha byte set: all alpha kept as stored
  auto kept = LoadBmp(BmpFile(d), true);
  EXPECT_EQ(kept->Rows32[0][0] >> 24, 0u);
  EXPECT_EQ(kept->Rows32[0][1] >> 24, 9u);
}

TEST(BitmapLoader, PaletteImages) {
  // 8 bits with two palette entries used: index 5 is black.
  Dib d;
  d.Width = 3;
  d.Bits = 8;
  d.ClrUsed = 2;
  d.Extra = {1, 2, 3, 0, 4, 5, 6, 0};
  d.Pixels = {0, 1, 5, 0};
  auto b = LoadBmp(BmpFile(d));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Rows24[0][0].R, 3);
  EXPECT_EQ(b->Rows24[0][1].B, 4);
  EXPECT_EQ(b->Rows24[0][2].B + b->Rows24[0][2].G + b->Rows24[0][2].R, 0);

  // 4 bits, odd width 3: exactly three pixels.
  Dib f;
  f.Width = 3;
  f.Bits = 4;
  // Blue is set to the index, so the blue read back tells which entry was used. ClrUsed stays 0,
  // which stands for the full 16 entries.
  for (int i = 0; i < 16; ++i) f.Extra.insert(f.Extra.end(), {uint8_t(i), 0, 0, 0});
  // The high half of a byte comes first: 0x12, 0x3F hold 1, 2, 3, and the F is filler that must
  // not become a fourth pixel.
  f.Pixels = {0x12, 0x3F, 0, 0};
  auto g = LoadBmp(BmpFile(f));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Width, 3);
  EXPECT_EQ(g->Rows24[0][0].B, 1);
  EXPECT_EQ(g->Rows24[0][1].B, 2);
  EXPECT_EQ(g->Rows24[0][2].B, 3);

  // 1 bit.
  Dib m;
  m.Width = 10;
  m.Bits = 1;
  m.Extra = {0, 0, 0, 0, 255, 255, 255, 0};
  // The highest bit is the leftmost pixel: 0x80 sets pixel 0, and 0x40 in the second byte sets
  // pixel 8 + 1 = 9.
  m.Pixels = {0x80, 0x40, 0, 0};
  auto h = LoadBmp(BmpFile(m));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Rows24[0][0].G, 255);
  EXPECT_EQ(h->Rows24[0][1].G, 0);
  EXPECT_EQ(h->Rows24[0][9].G, 255);
}

TEST(BitmapLoader, SixteenBitFormats) {
  struct Case {
    uint32_t Compression, Green;
    TPixelFormat* Expected;
  };
  const Case cases[] = {
      {3, 0x3E0, pfB5G5R5X1()}, {3, 0x7E0, pfB5G6R5()}, {0, 0, pfB5G5R5X1()}, {3, 0x0F0, nullptr}, {1, 0, nullptr},
  };
  for (const auto& c : cases) {
    Dib d;
    d.Width = 2;
    d.Bits = 16;
    d.Compression = c.Compression;
    // Compression 3 puts red, green and blue masks after the header. Red has to sit above green:
    // 0xF800 over six green bits, 0x7C00 over five.
    if (c.Compression == 3) {
      Put32(d.Extra, c.Green == 0x7E0 ? 0xF800 : 0x7C00);
      Put32(d.Extra, c.Green);
      Put32(d.Extra, 0x1F);
    }
    d.Pixels = {0x1F, 0, 0, 0};
    auto b = LoadBmp(BmpFile(d));
    if (!c.Expected) {
      EXPECT_FALSE(b) << c.Compression << " " << c.Green;
      continue;
    }
    ASSERT_TRUE(b);
    EXPECT_EQ(b->PixelFormat, c.Expected);
    EXPECT_EQ(b->Rows16[0][0], 0x1F);
  }
}

TEST(BitmapLoader, RunLengthImages) {
  Dib d;
  d.Width = 4;
  d.Height = 2;
  d.Bits = 8;
  d.Compression = 1;
  d.ClrUsed = 2;
  d.Extra = {0, 0, 0, 0, 0, 0, 200, 0};  // index 1 is red 200
  // Pairs of count and index: 4 pixels of index 1, 0 0 ends the row, 2 pixels of index 0, 0 1 ends
  // the image.
  d.Pixels = {4, 1, 0, 0, 2, 0, 0, 1};   // bottom row red, top row black
  auto b = LoadBmp(BmpFile(d));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->PixelFormat, pfR8G8B8());
  EXPECT_EQ(b->Rows24[1][3].R, 200);
  EXPECT_EQ(b->Rows24[0][0].R, 0);

  // A run that passes the last row is refused and the position kept.
  d.Pixels = {4, 1, 0, 0, 9, 1, 0, 1};
  // The run of 9 starts on the second and last row, where only 4 pixels are left.
  Bytes file = BmpFile(d);
  auto s = StreamOf(file, 5);
  EXPECT_EQ(LoadBmpFromStream(s.get(), true), nullptr);
  EXPECT_EQ(s->GetPosition(), 5);
  // So is data that ends before the image does.
  d.Pixels = {4, 1};
  EXPECT_FALSE(LoadBmp(BmpFile(d)));
}

TEST(BitmapLoader, RefusalsAndCutOffPalette) {
  Dib ok = Rgb24(false);
  Bytes bad = BmpFile(ok);
  bad[0] = 'X';
  EXPECT_FALSE(LoadBmp(bad));
  Bytes shortFile = BmpFile(ok);
  shortFile.resize(13);
  EXPECT_FALSE(LoadBmp(shortFile));
  Bytes sizeField = BmpFile(ok);
  sizeField[2] = 0xFF;  // file size beyond the stream
  EXPECT_FALSE(LoadBmp(sizeField));
  Dib huge = ok;
  // The product is 2^40, which would be 0 in 32-bit arithmetic.
  huge.Width = 1 << 20;
  huge.Height = 1 << 20;
  EXPECT_FALSE(LoadBmp(BmpFile(huge)));  // refused before allocating

  Dib pal;
  pal.Bits = 8;
  pal.Width = 1;
  Bytes cut = BmpFile(pal);  // the 256-entry palette is missing
  auto s = StreamOf(cut, 3);
  // Data that runs out in the palette raises instead of giving null, and the position is still put
  // back to 3.
  EXPECT_THROW(LoadBmpFromStream(s.get(), true), EStreamReadError);
  EXPECT_EQ(s->GetPosition(), 3);
}

// A header of a few bytes that claims one pixel by four million rows is
// within the pixel bound, but every row is storage of its own: such headers
// are refused up front, the longest side allowed still loads.
TEST(BitmapLoader, NarrowHeadersWithMillionsOfRowsAreRefused) {
  Dib tall;
  tall.Width = 1;
  tall.Height = 1 << 22;
  tall.Bits = 32;
  EXPECT_FALSE(LoadBmp(BmpFile(tall)));
  tall.Height = -(1 << 22);
  EXPECT_FALSE(LoadBmp(BmpFile(tall)));
  // An icon's height counts colour and mask rows together, so 2 << 22 stands for 1 << 22 rows of
  // image.
  tall.Height = 2 << 22;
  auto s = StreamOf(IconData(tall));
  EXPECT_FALSE(TRefPtr<TDirectBitmap>::Adopt(LoadIconDib(s.get())));
  EXPECT_EQ(s->GetPosition(), 0);

  tall.Height = int32_t(MaxBmpSide);
  // No pixel bytes follow the header here, yet the load succeeds: missing rows do not make it
  // refuse an uncompressed image, unlike run-length data.
  auto b = LoadBmp(BmpFile(tall));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Height, MaxBmpSide);
  Dib wide = tall;
  wide.Width = int32_t(MaxBmpSide) + 1;
  wide.Height = 1;
  EXPECT_FALSE(LoadBmp(BmpFile(wide)));
}

TEST(IconDib, MaskGivesTransparency) {
  // 16 x 32: 16 x 16 colour rows (24 bits) and the mask.
  Dib d;
  d.Width = 16;
  d.Height = 32;
  d.Bits = 24;
  // Each colour row is 16 x 3 = 48 bytes, so it needs no padding, and its value tells which stored
  // row a pixel came from.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 48; ++x) d.Pixels.push_back(uint8_t(y));
  for (int y = 0; y < 16; ++y) {
    // Mask row y (bottom-up): the first pixel of the bottom row transparent.
    d.Pixels.insert(d.Pixels.end(), {uint8_t(y == 0 ? 0x80 : 0), 0, 0, 0});
  }
  auto s = StreamOf(IconData(d));
  auto b = TRefPtr<TDirectBitmap>::Adopt(LoadIconDib(s.get()));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Width, 16);
  EXPECT_EQ(b->Height, 16);
  EXPECT_EQ(b->PixelFormat, pfA8R8G8B8());
  EXPECT_EQ(b->Rows32[15][0] >> 24, 0u);
  EXPECT_EQ(b->Rows32[15][1] >> 24, 255u);
  EXPECT_EQ(b->Rows32[0][0], 0xFF0F0F0Fu);  // top row is the last colour row stored
}

TEST(IconDib, RealAlphaIgnoresTheMask) {
  Dib d;
  d.Width = 1;
  d.Height = 2;
  d.Bits = 32;
  // One colour pixel with alpha 77, then a mask row that calls it transparent. 77 is 0x4D and must
  // win.
  d.Pixels = {1, 2, 3, 77, 0x80, 0, 0, 0};
  auto s = StreamOf(IconData(d));
  auto b = TRefPtr<TDirectBitmap>::Adopt(LoadIconDib(s.get()));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Rows32[0][0], 0x4D030201u);
  // All alpha 0: the mask decides.
  d.Pixels[3] = 0;
  s = StreamOf(IconData(d));
  b = TRefPtr<TDirectBitmap>::Adopt(LoadIconDib(s.get()));
  EXPECT_EQ(b->Rows32[0][0] >> 24, 0u);
}

TEST(IconDib, PaletteEntriesAndTinyHeights) {
  Dib d;
  d.Width = 2;
  d.Height = 4;
  d.Bits = 1;
  d.ClrUsed = 0;
  d.Extra = {1, 2, 3, 0, 9, 9, 9, 0};
  // Two colour rows, then two mask rows of zeros, which make everything opaque. The bottom row
  // 0x40 is indices 0, 1 and the top row 0x80 is 1, 0.
  d.Pixels = {0x40, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto s = StreamOf(IconData(d));
  auto b = TRefPtr<TDirectBitmap>::Adopt(LoadIconDib(s.get()));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Rows32[1][1], 0xFF090909u);
  EXPECT_EQ(b->Rows32[0][0], 0xFF090909u);
  EXPECT_EQ(b->Rows32[0][1], 0xFF030201u);
  // Halving 1 or -1 in integers gives 0 rows; the result is an empty bitmap, not null.
  for (int32_t h : {1, -1}) {
    Dib t;
    t.Height = h;
    auto ts = StreamOf(IconData(t));
    auto tb = TRefPtr<TDirectBitmap>::Adopt(LoadIconDib(ts.get()));
    ASSERT_TRUE(tb);
    EXPECT_EQ(tb->Height, 0);
  }
  Dib wrong;
  wrong.Bits = 64;
  auto ws = StreamOf(IconData(wrong), 2);
  EXPECT_EQ(LoadIconDib(ws.get()), nullptr);
  EXPECT_EQ(ws->GetPosition(), 2);
}

}  // namespace
