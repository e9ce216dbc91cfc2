/*
 * Checks the resampling of 8-bit bitmaps on small images whose results can be worked out by hand.
 * Kernels and edge mirroring are tested alone first; the later tests build a grid or a flat fill,
 * stretch it and read the destination back as rows of ints. Where untouched pixels matter, the
 * destination starts at 7, so a pixel still holding 7 was not written. The refusal test swaps the
 * debug log and must put the default one back before its captured lines go out of scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/log/tqLog.h"
#include "effects/Resample.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqPixelFormat.h"

namespace {

using TGrid = std::vector<std::vector<int>>;

TRefPtr<TSysBitmap> Gray(int w, int h, int fill = 0) {
  auto b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(w, h, pfY8()));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->Row8(y)[x] = static_cast<uint8_t>(fill);
  return b;
}

// The width comes from the first row, so the grid needs at least one row and none longer than the
// first. A shorter row leaves its remaining pixels at 0.
TRefPtr<TSysBitmap> FromGrid(const TGrid& g) {
  auto b = Gray(static_cast<int>(g[0].size()), static_cast<int>(g.size()));
  for (size_t y = 0; y < g.size(); ++y)
    for (size_t x = 0; x < g[y].size(); ++x) b->Row8(static_cast<int>(y))[x] = static_cast<uint8_t>(g[y][x]);
  return b;
}

TGrid ToGrid(TSysBitmap* b) {
  TGrid g(static_cast<size_t>(b->Height), std::vector<int>(static_cast<size_t>(b->Width)));
  for (int y = 0; y < b->Height; ++y)
    for (int x = 0; x < b->Width; ++x) g[static_cast<size_t>(y)][static_cast<size_t>(x)] = b->Row8(y)[x];
  return g;
}

bool Stretch(TSysBitmap* src, TSysBitmap* dst, TFilterProc f, float support, float scale,
             const std::vector<uint8_t>& lut = {}, const TProgressCancelEvent& progress = {}) {
  return StretchBitmap8(src, dst, f, support, scale, nullptr, lut, progress);
}

TEST(ResampleKernels, TableNamesAndValues) {
  const auto& t = ResampleFilters();
  const char* names[] = {"Box", "Triangle", "Hermite", "Bell", "B-Spline", "Lanczos3", "Mitchell"};
  const float supports[] = {0.5f, 1, 1, 1.5f, 2, 3, 2};
  // The table's size drives the loop, so a kernel added to the table needs its entry in both
  // arrays, at the same index.
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].Name, names[i]);
    EXPECT_EQ(t[i].Support, supports[i]);
    // Every kernel is 0 at and beyond its support, and symmetric inside it
    // except the box, whose edge belongs to the positive side.
    EXPECT_EQ(t[i].Filter(t[i].Support + 0.01f), 0.0f) << names[i];
    EXPECT_EQ(t[i].Filter(-t[i].Support - 0.01f), 0.0f) << names[i];
    if (i != 0) {
      EXPECT_FLOAT_EQ(t[i].Filter(0.3f), t[i].Filter(-0.3f)) << names[i];
    }
  }
  struct TCase {
    TFilterProc F;
    float V, Want;
  };
  // Weights at whole offsets add up to 1, a quick check when a value here changes: Bell 0.75 + 2 *
  // 0.125, spline 2/3 + 2 * 1/6, Mitchell 8/9 + 2 * 1/18.
  const TCase cases[] = {
      {BoxFilter, 0.5f, 1},           {BoxFilter, -0.5f, 0},          {TriangleFilter, 0.25f, 0.75f},
      {HermiteFilter, 0.5f, 0.5f},    {BellFilter, 0, 0.75f},         {BellFilter, 1, 0.125f},
      {SplineFilter, 0, 2.0f / 3},    {SplineFilter, 1, 1.0f / 6},    {SplineFilter, 2, 0},
      {Lanczos3Filter, 0, 1},         {Lanczos3Filter, 1, 0},         {MitchellFilter, 0, 8.0f / 9},
      {MitchellFilter, 1, 1.0f / 18}, {MitchellFilter, 2, 0},
  };
  for (const TCase& c : cases) EXPECT_NEAR(c.F(c.V), c.Want, 1e-6) << c.V;
  EXPECT_EQ(Sinc(0), 1.0f);
  // The argument is in units of pi: sin(pi / 2) / (pi / 2) = 2 / pi. At 0 that quotient would be 0
  // / 0, hence the check for 1 above.
  EXPECT_NEAR(Sinc(0.5f), 2 / M_PI, 1e-6);
}

TEST(ResampleMirror, EdgesReflect) {
  const int n = 5;
  // The two sides reflect differently. On the left, -j skips the edge pixel (-1 gives 1); on the
  // right, 2n - 1 - j repeats it (5 gives 4, 6 gives 3).
  const std::pair<int, int> cases[] = {{-1, 1}, {-2, 2}, {0, 0}, {4, 4}, {5, 4}, {6, 3}};
  for (auto [j, want] : cases) EXPECT_EQ(MirrorIndex(j, n), want) << j;
  // A side shorter than the reach stays inside it.
  EXPECT_EQ(MirrorIndex(-3, 2), 0);
  EXPECT_EQ(MirrorIndex(-7, 2), 0);
  EXPECT_EQ(MirrorIndex(5, 1), 0);
}

// A kernel that takes only the sample Offset pixels to the left, so the
// destination is the source shifted and the mirrored edges show.
template <int Offset>
float ShiftFilter(float v) {
  // The exact comparison relies on whole sample offsets, as at scale 1; a rounded offset would get
  // weight 0 and the pixel would come out black.
  return v == static_cast<float>(Offset) ? 1.0f : 0.0f;
}

TEST(ResampleStretch, MirroredEdgesAreRead) {
  // The kernel shifts vertically as well, so the three rows are equal: whichever row is fetched,
  // row 1 of the result shows the horizontal shift alone.
  const TGrid rows(3, {10, 20, 30, 40, 50});
  struct TCase {
    TFilterProc F;
    std::vector<int> Want;
  };
  const TCase cases[] = {
      {ShiftFilter<1>, {20, 10, 20, 30, 40}},   // -1 read as 1
      {ShiftFilter<2>, {30, 20, 10, 20, 30}},   // -2 read as 2
      {ShiftFilter<-1>, {20, 30, 40, 50, 50}},  // n read as n - 1
      {ShiftFilter<-2>, {30, 40, 50, 50, 40}},  // n + 1 read as n - 2
  };
  for (const TCase& c : cases) {
    auto src = FromGrid(rows);
    auto dst = Gray(5, 3);
    ASSERT_TRUE(Stretch(src.get(), dst.get(), c.F, 2, 1));
    EXPECT_EQ(ToGrid(dst.get())[1], c.Want);
  }
}

TEST(ResampleStretch, SplineAtScaleOneSpreadsALineOverThree) {
  // A vertical one-pixel line: 1/6, 2/3, 1/6 across, flat along it.
  TGrid g(5, {0, 0, 255, 0, 0});
  auto src = FromGrid(g);
  auto dst = Gray(5, 5);
  ASSERT_TRUE(Stretch(src.get(), dst.get(), SplineFilter, 2, 1));
  // 255 / 6 = 42.5 comes out as 42 and 255 * 2/3 as 170. The top and bottom rows match the others
  // because mirrored rows hold the same line.
  for (const auto& row : ToGrid(dst.get())) EXPECT_EQ(row, (std::vector<int>{0, 42, 170, 42, 0}));
}

TEST(ResampleStretch, FlatAreasStayFlat) {
  struct TCase {
    int Fill, SrcSize, DstSize;
    float Scale;
  };
  // The sizes must agree with the scale, DstSize = SrcSize * Scale: 8 * 0.5 = 4, 4 * 2 = 8, 9 / 3
  // = 3.
  const TCase cases[] = {{100, 6, 6, 1}, {255, 6, 6, 1}, {100, 8, 4, 0.5f}, {200, 4, 8, 2}, {77, 9, 3, 1.0f / 3}};
  for (const auto& f : ResampleFilters()) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::Message() << f.Name << " fill " << c.Fill << " scale " << c.Scale);
      auto src = Gray(c.SrcSize, c.SrcSize, c.Fill);
      auto dst = Gray(c.DstSize, c.DstSize);
      ASSERT_TRUE(Stretch(src.get(), dst.get(), f.Filter, f.Support, c.Scale));
      // The weights sum to 1 only nearly: one step either way. Lanczos3's
      // weights between the samples are not normalised, and its sum strays
      // by about one per cent.
      const double slack = f.Filter == Lanczos3Filter ? 1 + c.Fill * 0.015 : 1;
      // For a fill of 200 under Lanczos3 the slack is 1 + 200 * 0.015 = 4 steps.
      for (const auto& row : ToGrid(dst.get()))
        for (int v : row) EXPECT_NEAR(v, c.Fill, slack);
    }
  }
}

TEST(ResampleStretch, FullScaleMapsToLutEntry4094) {
  std::vector<uint8_t> lut(4096, 0);
  // Entries next to each other get different marks, so an index one too high would show as 2 and
  // any lower one as 0.
  lut[4094] = 1;
  lut[4095] = 2;
  auto src = Gray(4, 4, 255);
  auto dst = Gray(4, 4);
  ASSERT_TRUE(Stretch(src.get(), dst.get(), SplineFilter, 2, 1, lut));
  for (const auto& row : ToGrid(dst.get()))
    for (int v : row) EXPECT_EQ(v, 1);
  // Black is entry 0; without a table 255 comes back as 255.
  lut[0] = 9;
  auto black = Gray(4, 4, 0);
  ASSERT_TRUE(Stretch(black.get(), dst.get(), SplineFilter, 2, 1, lut));
  EXPECT_EQ(ToGrid(dst.get())[2][2], 9);
  // dst still holds 9 from the run before, so reading 255 also proves that this run wrote the
  // pixel.
  ASSERT_TRUE(Stretch(src.get(), dst.get(), SplineFilter, 2, 1));
  EXPECT_EQ(ToGrid(dst.get())[2][2], 255);
}

TEST(ResampleStretch, ProgressIsAskedPerColumnAndRowAndCancelLeavesAPartialImage) {
  // Source 6 x 4, destination 3 x 2: 3 columns, 4 source rows, 2 rows,
  // 3 columns.
  auto src = Gray(6, 4, 200);
  int marker = 0;
  int calls = 0;
  auto dst = Gray(3, 2, 7);
  ASSERT_TRUE(StretchBitmap8(src.get(), dst.get(), SplineFilter, 2, 0.5f, &marker, {}, [&](void* sender, bool& cancel) {
    EXPECT_EQ(sender, &marker);
    ++calls;
    cancel = false;
  }));
  EXPECT_EQ(calls, 3 + 4 + 2 + 3);

  // Cancelled at once: each of the four loops runs one step and asks again.
  calls = 0;
  auto partial = Gray(3, 2, 7);
  // A cancelled stretch still answers true, so the result does not tell whether the image is
  // complete; a caller that cancels has to remember it.
  ASSERT_TRUE(StretchBitmap8(src.get(), partial.get(), SplineFilter, 2, 0.5f, nullptr, {}, [&](void*, bool& cancel) {
    ++calls;
    cancel = true;
  }));
  EXPECT_EQ(calls, 4);
  const TGrid g = ToGrid(partial.get());
  EXPECT_EQ(g[0][1], 7);  // columns after the first are never written
  EXPECT_EQ(g[1][2], 7);
}

TEST(ResampleStretch, UnusableInputsAnswerNoImage) {
  std::vector<String> lines;
  TLog* log = new TLog();
  log->Output = [&](const String& s) { lines.push_back(s); };
  SetDebugLog(log);
  auto ok = Gray(4, 4, 50);
  auto dst = Gray(4, 4, 7);
  auto empty = Gray(0, 0);
  auto noWidth = Gray(0, 4);
  auto noHeight = Gray(4, 0);
  auto wide = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(4, 4, pfA8R8G8B8()));
  const std::vector<uint8_t> shortLut(100, 0);
  struct TCase {
    const char* What;
    TSysBitmap *Src, *Dst;
    float Support, Scale;
    const std::vector<uint8_t>* Lut;
  };
  const std::vector<uint8_t> none;
  // NaN fails every ordered comparison, so a check like scale <= 0 would let it through. 1e-30 is
  // positive, but a reach of 2 / 1e-30 = 2e30 source pixels fits no int.
  const TCase cases[] = {
      {"empty source", empty.get(), dst.get(), 2, 1, &none},
      {"source without width", noWidth.get(), dst.get(), 2, 1, &none},
      {"empty destination", ok.get(), empty.get(), 2, 1, &none},
      {"destination without height", ok.get(), noHeight.get(), 2, 1, &none},
      {"four bytes a pixel", wide.get(), dst.get(), 2, 1, &none},
      {"lut of 100", ok.get(), dst.get(), 2, 1, &shortLut},
      {"scale 0", ok.get(), dst.get(), 2, 0, &none},
      {"scale NaN", ok.get(), dst.get(), 2, NAN, &none},
      {"scale 1e-30", ok.get(), dst.get(), 2, 1e-30f, &none},
      {"support -1", ok.get(), dst.get(), -1, 1, &none},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    lines.clear();
    EXPECT_FALSE(Stretch(c.Src, c.Dst, SplineFilter, c.Support, c.Scale, *c.Lut));
    EXPECT_EQ(lines.size(), 1u);
    // EXPECT_EQ does not end the test, so lines may be empty here and lines[0] has to be guarded.
    EXPECT_NE(lines.empty() ? String::npos : lines[0].find(u"stretch of an 8-bit bitmap refused"), String::npos);
    EXPECT_EQ(ToGrid(dst.get())[0][0], 7);
  }
  SetDefaultDebugLog();
  // A source smaller than the kernel's reach is read with clamped mirrors.
  auto one = Gray(1, 1, 90);
  // With one source pixel, each mirrored index has to end at 0, so even the far corner of the
  // enlarged image is about 90.
  ASSERT_TRUE(Stretch(one.get(), dst.get(), Lanczos3Filter, 3, 4));
  EXPECT_NEAR(ToGrid(dst.get())[3][3], 90, 1);
}

}  // namespace
