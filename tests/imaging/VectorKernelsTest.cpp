// The vector code of the bitmaps (bilinear resize, premultiplication, the fast
// converters) against the plain code, which stays the reference: every vector
// level and banded runs must give the same bytes over random images and odd
// sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "imaging/SysBilinearUtils.h"
#include "imaging/SysPixelFormat.h"

namespace {

using SysPtr = TRefPtr<TSysBitmap>;

SysPtr NewSys(int w, int h, TPixelFormat* f) { return SysPtr::Adopt(NewSysBitmap(w, h, f)); }

// Random bytes, or with Smooth a random walk (neighbours close, as in photos,
// so the mixes of near values and their truncation get exercised too).
SysPtr RandomBitmap(int w, int h, TPixelFormat* f, std::mt19937& rng, bool Smooth) {
  SysPtr b = NewSys(w, h, f);
  const int n = w * b->BytesPerPixel();
  for (int y = 0; y < h; ++y) {
    uint8_t* p = b->Row8(y);
    for (int x = 0; x < n; ++x) {
      if (Smooth && x > 0) p[x] = static_cast<uint8_t>(p[x - 1] + static_cast<int>(rng() % 7) - 3);
      else p[x] = static_cast<uint8_t>(rng());
    }
  }
  return b;
}

void ExpectSameBytes(TSysBitmap* a, TSysBitmap* b, const std::string& what) {
  ASSERT_EQ(a->Width, b->Width);
  ASSERT_EQ(a->Height, b->Height);
  const size_t n = static_cast<size_t>(a->Width) * a->BytesPerPixel();
  for (int y = 0; y < a->Height; ++y)
    ASSERT_EQ(0, std::memcmp(a->Row8(y), b->Row8(y), n)) << what << " row " << y;
}

// Runs the test body at one vector level and puts the limit back.
struct TSimdLimit {
  int32_t Saved;
  explicit TSimdLimit(int32_t Level) : Saved(SetImagingSimdLimit(Level)) {}
  ~TSimdLimit() { SetImagingSimdLimit(Saved); }
};

SysPtr Resized(TSysBitmap* src, int w, int h, int32_t level, int32_t threads) {
  TSimdLimit limit(level);
  SysPtr dst = NewSys(w, h, src->PixelFormat);
  EXPECT_TRUE(ResizeBitmapBilinear(dst.get(), src, threads));
  return dst;
}

// A resize (threads: how many may work on it) compared, at every vector
// level, with the plain code on one thread, over random and smooth pictures
// of each format.
struct TResizeCase {
  int sw, sh, dw, dh;
  int threads = 1;
};

template <class TCases>
void ExpectEveryLevelMatchesPlain(const TCases& cases, std::initializer_list<TPixelFormat*> formats,
                                  std::mt19937& rng) {
  for (TPixelFormat* f : formats)
    for (const TResizeCase& c : cases)
      for (bool smooth : {false, true}) {
        SysPtr src = RandomBitmap(c.sw, c.sh, f, rng, smooth);
        SysPtr ref = Resized(src.get(), c.dw, c.dh, 0, 1);
        for (int32_t level : {1, 2, 3})
          ExpectSameBytes(ref.get(), Resized(src.get(), c.dw, c.dh, level, c.threads).get(),
                          f->Name + " " + std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " +
                              std::to_string(c.dw) + "x" + std::to_string(c.dh) + " level " + std::to_string(level));
      }
}

TEST(VectorKernels, BilinearResizeMatchesThePlainCodeAtEveryLevel) {
  std::mt19937 rng(20);
  // Odd sizes, one-pixel rows and columns, down and up, same width.
  const TResizeCase cases[] = {{1, 1, 5, 3},     {2, 2, 1, 1},     {3, 1, 17, 4},     {1, 9, 7, 5},
                               {17, 13, 5, 29},  {33, 7, 33, 15},  {101, 57, 67, 38}, {67, 38, 134, 77},
                               {255, 3, 85, 1},  {5, 255, 3, 85}};
  ExpectEveryLevelMatchesPlain(cases, {pfY8(), pfR8G8B8(), pfA8R8G8B8()}, rng);
}

TEST(VectorKernels, BandedResizeOfALargeFrameMatchesOneThread) {
  std::mt19937 rng(7);
  for (TPixelFormat* f : {pfY8(), pfR8G8B8(), pfA8R8G8B8()}) {
    SysPtr src = RandomBitmap(641, 479, f, rng, true);
    SysPtr one = Resized(src.get(), 1001, 777, 2, 1);
    SysPtr many = Resized(src.get(), 1001, 777, 2, 8);
    ExpectSameBytes(one.get(), many.get(), f->Name + " up");
    SysPtr oneRow = NewSys(641, 1, f);
    std::memcpy(oneRow->Row8(0), src->Row8(0), static_cast<size_t>(641) * src->BytesPerPixel());
    ExpectSameBytes(Resized(oneRow.get(), 900, 600, 0, 1).get(), Resized(oneRow.get(), 900, 600, 2, 8).get(),
                    f->Name + " one source row");
  }
}

// Narrower destinations: 32-bit ones at most half as wide mix only the source
// columns they use, each pixel from its four source pixels; 8-bit spans
// gather their sample pairs up to the row's last byte. Still the bytes of
// the two plain passes, with and without bands.
TEST(VectorKernels, NarrowerDestinationsMatchTheTwoPlainPasses) {
  std::mt19937 rng(31);
  const TResizeCase cases[] = {{961, 541, 320, 180, 1}, {1920, 17, 1280, 11, 1}, {1000, 7, 999, 3, 1},
                         {64, 64, 9, 64, 1},      {300, 2, 8, 5, 1},       {2, 9, 1, 4, 1},
                         {40, 1, 39, 3, 1},       {20, 5, 19, 2, 1},       {1921, 1081, 640, 360, 8},
                         {1921, 5, 641, 3, 1},    {255, 4, 100, 3, 1},     {400, 3, 97, 2, 1},
                         {130, 2, 65, 2, 1},      {1000, 3, 237, 4, 1}};
  ExpectEveryLevelMatchesPlain(cases, {pfA8R8G8B8(), pfY8(), pfR8G8B8()}, rng);
}

// Wide rows (32-bit, and 8- and 24-bit where the processor has the byte
// lookups) take a block of outputs a time from one window of source pixels
// where the sources lie close: long upscales (every weight over the row),
// downscales up to half, the row's last pixels, and a one-row source shrunk
// to a third whose blocks spread too wide for the window.
TEST(VectorKernels, WideSpansMatchThePlainCode) {
  std::mt19937 rng(77);
  const TResizeCase cases[] = {{977, 5, 1954, 9}, {960, 3, 1920, 5},  {33, 2, 1000, 3}, {1919, 3, 1280, 4},
                         {199, 2, 100, 2},  {1000, 1, 333, 2}, {47, 4, 64, 3},   {64, 3, 47, 2},
                         {257, 2, 4099, 3}, {48, 2, 48, 3},    {130, 2, 160, 2}, {300, 3, 170, 2},
                         {1000, 2, 390, 2}};
  ExpectEveryLevelMatchesPlain(cases, {pfA8R8G8B8(), pfR8G8B8(), pfY8()}, rng);
}

TEST(VectorKernels, RowMixerOfEveryWeightMatchesThePlainMixer) {
  // The resize uses its vector mixer when RowMixer is the plain one; every
  // weight over every byte pair the two rows can hold.
  std::vector<uint8_t> base(65536 + 37), next(65536 + 37);
  for (size_t i = 0; i < base.size(); ++i) {
    base[i] = static_cast<uint8_t>(i);
    next[i] = static_cast<uint8_t>(i >> 8);
  }
  SysPtr b = NewSys(static_cast<int>(base.size()), 2, pfY8());
  std::memcpy(b->Row8(0), base.data(), base.size());
  std::memcpy(b->Row8(1), next.data(), next.size());
  for (int dh : {3, 5, 257}) {
    SysPtr ref = Resized(b.get(), b->Width, dh, 0, 1);
    for (int32_t level : {1, 2, 3}) ExpectSameBytes(ref.get(), Resized(b.get(), b->Width, dh, level, 1).get(), "mix");
  }
}

// Doublings of the width (2 w and 2 w - 1 columns) take the 8-bit pair span:
// both ways and one way only, pair runs around its block sizes (16 and 32
// pairs, the shortest run it takes), one-row and one- or two-column sources,
// and rows held separately at their exact lengths so that a read past any
// row's end shows.
TEST(VectorKernels, DoublingsMatchThePlainCode) {
  std::mt19937 rng(2);
  std::vector<TResizeCase> cases = {{480, 9, 960, 18},  {97, 13, 194, 26}, {97, 13, 193, 25}, {64, 5, 127, 9},
                              {300, 7, 600, 11},  {300, 7, 599, 5},  {300, 7, 451, 14}, {300, 7, 300, 13},
                              {50, 1, 100, 3},    {33, 1, 65, 1},    {1, 9, 2, 18},     {2, 5, 4, 10},
                              {1000, 3, 2000, 5}, {1001, 2, 2001, 3}, {960, 4, 1921, 7}, {961, 3, 1920, 6}};
  for (int sw : {15, 16, 17, 18, 31, 32, 33, 34, 35, 47, 48, 49, 50, 63, 64, 65, 66, 95, 96, 97, 129}) {
    cases.push_back({sw, 3, 2 * sw, 6});
    cases.push_back({sw, 2, 2 * sw - 1, 3});
  }
  ExpectEveryLevelMatchesPlain(cases, {pfY8(), pfR8G8B8(), pfA8R8G8B8()}, rng);

  // The same on views whose every row is its own block of exactly its bytes.
  for (const TResizeCase& c : cases) {
    std::vector<std::vector<uint8_t>> from(static_cast<size_t>(c.sh)), want(static_cast<size_t>(c.dh)),
        got(static_cast<size_t>(c.dh));
    TBitmapParams s, r, g;
    s.Width = c.sw, s.Height = c.sh, s.Bpp = 8;
    r.Width = g.Width = c.dw, r.Height = g.Height = c.dh, r.Bpp = g.Bpp = 8;
    for (auto& row : from) {
      row.resize(static_cast<size_t>(c.sw));
      for (uint8_t& v : row) v = static_cast<uint8_t>(rng());
      s.Rows.push_back(row.data());
    }
    for (size_t y = 0; y < want.size(); ++y) {
      want[y].assign(static_cast<size_t>(c.dw), 0);
      got[y].assign(static_cast<size_t>(c.dw), 0);
      r.Rows.push_back(want[y].data());
      g.Rows.push_back(got[y].data());
    }
    {
      TSimdLimit limit(0);
      ResizeBitmapParams8(r, s);
    }
    for (int32_t level : {1, 2, 3}) {
      TSimdLimit limit(level);
      ResizeBitmapParams8(g, s);
      ASSERT_EQ(want, got) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " level " << level;
    }
  }
}

// The vertical mix works on pairs of channels as one number (bytes 0 and 2,
// 1 and 3 of every four): the low channel rounds differently where the high
// one falls, so every low pair is set beside a high channel that rises, stays
// and falls (and the other pair beside the opposite).
TEST(VectorKernels, RowMixerOfEveryLowPairBesideEveryHighTrendMatchesThePlainMixer) {
  const int trends[3][2] = {{40, 41}, {40, 40}, {41, 40}};
  const int words = 3 * 65536;
  SysPtr b = NewSys(4 * words + 3, 2, pfY8());
  for (int i = 0; i < words; ++i) {
    const int lo = i & 0xFFFF, t = i >> 16;
    uint8_t* base = b->Row8(0) + 4 * i;
    uint8_t* next = b->Row8(1) + 4 * i;
    base[0] = static_cast<uint8_t>(lo), next[0] = static_cast<uint8_t>(lo >> 8);
    base[2] = static_cast<uint8_t>(trends[t][0]), next[2] = static_cast<uint8_t>(trends[t][1]);
    base[1] = static_cast<uint8_t>(lo >> 8), next[1] = static_cast<uint8_t>(lo);
    base[3] = static_cast<uint8_t>(trends[2 - t][0]), next[3] = static_cast<uint8_t>(trends[2 - t][1]);
  }
  for (int x = 4 * words; x < b->Width; ++x) b->Row8(0)[x] = 200, b->Row8(1)[x] = static_cast<uint8_t>(x);
  for (int dh : {9, 23}) {
    SysPtr ref = Resized(b.get(), b->Width, dh, 0, 1);
    for (int32_t level : {1, 2, 3})
      ExpectSameBytes(ref.get(), Resized(b.get(), b->Width, dh, level, 1).get(),
                      "rows " + std::to_string(dh) + " level " + std::to_string(level));
  }
}

TEST(VectorKernels, PremultiplyAndRestoreOfEveryPairMatchThePlainCode) {
  // Every colour and alpha pair, with odd counts so the tails run too.
  std::vector<uint8_t> src(256 * 256 * 4);
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t c = 0; c < 256; ++c) {
      uint8_t* p = &src[(a * 256 + c) * 4];
      p[0] = static_cast<uint8_t>(c);
      p[1] = static_cast<uint8_t>(255 - c);
      p[2] = static_cast<uint8_t>(c * 7);
      p[3] = static_cast<uint8_t>(a);
    }
  struct TPair {
    TPixelFormat *Target, *Source;
    int TargetBytes, SourceBytes;
  };
  const TPair pairs[] = {{pfA8r8g8b8(), pfA8R8G8B8(), 4, 4}, {pfA8R8G8B8(), pfA8r8g8b8(), 4, 4},
                         {pfA8R8G8B8(), pfR8G8B8(), 4, 3},   {pfR8G8B8(), pfA8R8G8B8(), 3, 4},
                         {pfR8G8B8(), pfA8r8g8b8(), 3, 4},   {pfA8B8G8R8(), pfA8R8G8B8(), 4, 4},
                         {pfX8B8G8R8(), pfA8R8G8B8(), 4, 4}, {pfA8R8G8B8(), pfX8B8G8R8(), 4, 4}};
  for (const TPair& pr : pairs) {
    TPixelConverter* conv = GetConverter(pr.Target, pr.Source);
    ASSERT_NE(nullptr, conv);
    for (int32_t count : {65536, 65533, 17, 3}) {
      std::vector<uint8_t> ref(static_cast<size_t>(count) * pr.TargetBytes + 16, 0xA5), got(ref);
      {
        TSimdLimit limit(0);
        conv->ConvertPixels(ref.data(), src.data(), count);
      }
      for (int32_t level : {1, 2, 3}) {
        TSimdLimit limit(level);
        std::fill(got.begin(), got.end(), 0xA5);
        conv->ConvertPixels(got.data(), src.data(), count);
        ASSERT_EQ(ref, got) << pr.Source->Name << " -> " << pr.Target->Name << " count " << count << " level "
                            << level;
      }
    }
  }
}

TEST(VectorKernels, UnpremultiplyBitmapMatchesThePlainCode) {
  std::mt19937 rng(3);
  const TFColorA fill = MakeFColorA(10, 20, 30, 0);
  for (int w : {1, 3, 4, 61, 700}) {
    SysPtr src = RandomBitmap(w, 400, pfA8R8G8B8(), rng, false);
    // Every fourth pixel opaque and every fifth clear, as in real frames.
    for (int y = 0; y < src->Height; ++y)
      for (int x = 0; x < w; ++x) {
        if ((x + y) % 4 == 0) src->Row8(y)[4 * x + 3] = 255;
        if ((x + y) % 5 == 0) src->Row8(y)[4 * x + 3] = 0;
      }
    SysPtr ref = NewSys(w, 400, pfA8R8G8B8());
    ref->CopyFrom(src.get());
    {
      TSimdLimit limit(0);
      UnpremultiplyBitmap(ref.get(), fill);
    }
    for (int32_t level : {1, 2, 3})
      for (int32_t threads : {1, 8}) {
        TSimdLimit limit(level);
        SysPtr got = NewSys(w, 400, pfA8R8G8B8());
        got->CopyFrom(src.get());
        UnpremultiplyBitmap(got.get(), fill, threads);
        ExpectSameBytes(ref.get(), got.get(),
                        "width " + std::to_string(w) + " threads " + std::to_string(threads) + " level " +
                            std::to_string(level));
      }
  }
}

TEST(VectorKernels, UnpremultiplyBitmapOfEveryPairMatchesThePlainCode) {
  // Every colour and alpha pair (colour above alpha too: the cap), in rows of
  // odd widths so the tails of every vector width run.
  const TFColorA fill = MakeFColorA(1, 2, 3, 0);
  for (int w : {256, 253, 31}) {
    const int h = (65536 + w - 1) / w;
    SysPtr src = NewSys(w, h, pfA8R8G8B8());
    for (int i = 0; i < w * h; ++i) {
      uint8_t* p = src->Row8(i / w) + 4 * (i % w);
      const uint32_t a = static_cast<uint32_t>(i / 256) & 255, c = static_cast<uint32_t>(i) & 255;
      p[0] = static_cast<uint8_t>(c);
      p[1] = static_cast<uint8_t>(255 - c);
      p[2] = static_cast<uint8_t>(c * 7);
      p[3] = static_cast<uint8_t>(a);
    }
    SysPtr ref = NewSys(w, h, pfA8R8G8B8());
    ref->CopyFrom(src.get());
    {
      TSimdLimit limit(0);
      UnpremultiplyBitmap(ref.get(), fill);
    }
    for (int32_t level : {1, 2, 3}) {
      TSimdLimit limit(level);
      SysPtr got = NewSys(w, h, pfA8R8G8B8());
      got->CopyFrom(src.get());
      UnpremultiplyBitmap(got.get(), fill);
      ExpectSameBytes(ref.get(), got.get(), "width " + std::to_string(w) + " level " + std::to_string(level));
    }
  }
}

}  // namespace
