// The row path of the video kernels, called directly: sixteen pixels at a
// time (AVX-512) give the floats and bytes of eight at a time (AVX2) bit for
// bit, at 1:1 and other scales, mirrored, at every span phase, with partial
// spans at both ends and on the last rows of the planes (where a window of
// texels would pass the end of their memory); and texel rows filtered once
// and kept for the next rows give the floats and bytes of every row
// filtering its own, whatever the order of the rows and bands, across
// triangles, draws and threads; draws of the same geometry share their
// columns and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/d3d11/HostD3D11Raster.h"
#include "host/d3d11/HostD3D11VideoFast.h"

namespace {

// An 8-bit plane of w x h samples in memory of its own, exactly as large as
// the plane (nothing readable after its last row).
struct TPlane {
  std::vector<uint8_t> Bytes;
  D3D11RowTexture Texture;
  TPlane(int w, int h, uint32_t seed) : Bytes(static_cast<size_t>(w) * h) {
    for (size_t i = 0; i < Bytes.size(); ++i) {
      uint32_t x = static_cast<uint32_t>(i) * 2654435761u ^ seed * 40503u;
      x ^= x >> 15;
      x *= 0x2c1b3c6du;
      x ^= x >> 12;
      Bytes[i] = static_cast<uint8_t>(x);  // the whole range, outside the video range too
    }
    D3D11RowTexture& t = Texture;
    t.Bound = t.Vector = true;
    t.Data = Bytes.data();
    t.Bytes = Bytes.size();
    t.RowPitch = static_cast<UINT>(w);
    t.Width = w, t.Height = h;
    t.Used = D3D11_RECT{0, 0, w, h};
  }
};

struct TCase {
  const char* Name;
  int W, H;              // the luma plane (chroma is half of it)
  int TargetW, TargetH;  // the triangle's columns and the rows drawn
  float ScaleX, ScaleY;  // plane texels per target pixel
  float OffsetU;         // u at the target's left edge
  bool Mirrored;
};

const TCase Cases[] = {
    {"1:1", 128, 40, 128, 40, 1, 1, 0, false},
    {"1:1, picture narrower than its planes", 160, 36, 136, 36, 1, 1, 0, false},
    {"1:1, shifted by a fraction", 128, 24, 120, 24, 1, 1, 0.3f / 128, false},
    {"down 0.75", 192, 30, 128, 40, 1.5f, 0.75f, 0, false},
    {"up 1.5", 64, 32, 96, 48, 1.0f / 1.5f, 1.0f / 1.5f, 0, false},
    {"width of no power of two", 96, 20, 96, 20, 1, 1, 0, false},
    {"down to a third", 200, 60, 64, 20, 3, 3, 0, false},
    {"mirrored", 128, 20, 128, 20, 1, 1, 1, true},
};

class D3D11VideoRows : public ::testing::Test {
 protected:
  void TearDown() override {
    SetD3D11VideoRowWide(true);
    SetD3D11VideoRowReuse(true);
  }
};

TEST_F(D3D11VideoRows, SixteenAtATimeGiveTheFloatsAndBytesOfEight) {
  if (D3D11RasterSimdLevel() < 2 || !D3D11VideoRowWideUsable()) GTEST_SKIP() << "no AVX-512 on this processor";
  for (const TCase& c : Cases) {
    TPlane y(c.W, c.H, 1), u(c.W / 2, c.H / 2, 2), v(c.W / 2, c.H / 2, 3);
    // Draws every row of the case with the setting; bytes and floats.
    auto run = [&](bool wide, std::vector<uint8_t>& bytes, std::vector<float>& floats) {
      SetD3D11VideoRowWide(wide);
      D3D11VideoRowDraw d;
      d.Kernel = D3D11VideoKernel::Plain;
      d.Textures[0] = y.Texture, d.Textures[1] = u.Texture, d.Textures[2] = v.Texture;
      const float k[4] = {1.5748f, 0.1873f, 0.4681f, 1.8556f};
      std::memcpy(d.Constants[0], k, sizeof k);
      if (!D3D11VideoRowDrawUsable(d)) return false;
      D3D11VideoRowPrepare(d, 1);
      EXPECT_EQ(wide, d.Wide) << c.Name;
      bytes.assign(static_cast<size_t>(c.TargetW) * c.TargetH * 4, 0);
      floats.assign(static_cast<size_t>(c.TargetW) * c.TargetH * 4, -1.0f);
      D3D11VideoRowSegment s;
      // u, v over the target as the rasteriser sets them up; chroma has the
      // same normalised coordinates (its planes are half the size).
      const float du = (c.Mirrored ? -c.ScaleX : c.ScaleX) / static_cast<float>(c.W);
      s.U0 = s.U1 = D3D11RowPlane{du, 0, c.OffsetU};
      s.V0 = s.V1 = D3D11RowPlane{0, c.ScaleY / static_cast<float>(c.H), 0};
      s.Alpha = D3D11RowPlane{0, 0, 1};
      s.Triangle = 0, s.Left = 0, s.Right = c.TargetW;
      for (int row = 0; row < c.TargetH; ++row) {
        s.Y = row;
        // Rows start at every phase of the span grid (runs of rows at
        // phase 0 too) and end anywhere.
        s.Lo = (row / 4) % 2 == 0 ? 0 : (row * 7) % 19;
        s.From = s.Lo + (row % 3 == 1 ? 16 : 0);
        s.To = c.TargetW - (row * 5) % 11;
        if (s.From >= s.To) continue;
        const size_t at = (static_cast<size_t>(row) * c.TargetW + static_cast<size_t>(s.From)) * 4;
        D3D11VideoRowShade(d, s, nullptr, bytes.data() + at);
        D3D11VideoRowShade(d, s, floats.data() + at, nullptr);
      }
      return true;
    };
    std::vector<uint8_t> bytes16, bytes8;
    std::vector<float> floats16, floats8;
    ResetD3D11VideoRowPixels();
    ASSERT_TRUE(run(true, bytes16, floats16)) << c.Name;
    EXPECT_GT(GetD3D11VideoRowWidePixels(), 0) << c.Name;
    ResetD3D11VideoRowPixels();
    ASSERT_TRUE(run(false, bytes8, floats8)) << c.Name;
    EXPECT_EQ(0, GetD3D11VideoRowWidePixels()) << c.Name;
    for (size_t i = 0; i < floats8.size(); ++i)
      if (std::memcmp(&floats8[i], &floats16[i], sizeof(float)) != 0) {
        const size_t px = i / 4;
        ADD_FAILURE() << c.Name << ": pixel (" << px % static_cast<size_t>(c.TargetW) << ", "
                      << px / static_cast<size_t>(c.TargetW) << ") channel " << i % 4 << ": " << floats16[i]
                      << " (sixteen) vs " << floats8[i] << " (eight)";
        break;
      }
    for (size_t i = 0; i < bytes8.size(); ++i)
      if (bytes8[i] != bytes16[i]) {
        ADD_FAILURE() << c.Name << ": byte " << i << ": " << int(bytes16[i]) << " (sixteen) vs " << int(bytes8[i])
                      << " (eight)";
        break;
      }
  }
}

// The planes of a picture and a draw of the plain kernel over a case's
// target as the rasteriser issues it: two triangles split along a slanted
// line (the second's first column off the span grid), rows of each starting
// at every phase of the grid, some from inside a chunk, ending anywhere.
struct TPicture {
  TPlane Y, U, V;
  TPicture(const TCase& c, uint32_t seed)
      : Y(c.W, c.H, seed), U(c.W / 2, c.H / 2, seed + 1), V(c.W / 2, c.H / 2, seed + 2) {}
};

D3D11VideoRowDraw PlainDraw(const TPicture& p) {
  D3D11VideoRowDraw d;
  d.Kernel = D3D11VideoKernel::Plain;
  d.Textures[0] = p.Y.Texture, d.Textures[1] = p.U.Texture, d.Textures[2] = p.V.Texture;
  const float k[4] = {1.5748f, 0.1873f, 0.4681f, 1.8556f};
  std::memcpy(d.Constants[0], k, sizeof k);
  D3D11VideoRowPrepare(d, 2);
  return d;
}

std::vector<D3D11VideoRowSegment> Segments(const TCase& c) {
  const float du = (c.Mirrored ? -c.ScaleX : c.ScaleX) / static_cast<float>(c.W);
  D3D11VideoRowSegment s;
  s.U0 = s.U1 = D3D11RowPlane{du, 0, c.OffsetU};
  s.V0 = s.V1 = D3D11RowPlane{0, c.ScaleY / static_cast<float>(c.H), 0};
  s.Alpha = D3D11RowPlane{0, 0, 1};
  const int split0 = 5;  // the second triangle's first column
  std::vector<D3D11VideoRowSegment> out;
  for (int row = 0; row < c.TargetH; ++row) {
    s.Y = row;
    const int split = split0 + (c.TargetW - split0) * row / c.TargetH;
    // The first triangle: columns [0, split), its rows starting at varying
    // phases, some from inside a chunk or a span further on.
    s.Triangle = 0, s.Left = 0, s.Right = c.TargetW;
    s.Lo = (row / 4) % 2 == 0 ? 0 : (row * 7) % 19;
    s.From = s.Lo + (row % 3 == 1 ? 16 : row % 5 == 2 ? 3 : 0);
    s.To = std::min(split, c.TargetW - (row * 5) % 11);
    if (s.From < s.To) out.push_back(s);
    // The second: the rest of the row.
    s.Triangle = 1, s.Left = split0, s.Right = c.TargetW;
    s.Lo = s.From = split;
    s.To = c.TargetW;
    if (s.From < s.To) out.push_back(s);
  }
  return out;
}

struct TShaded {
  std::vector<uint8_t> Bytes;
  std::vector<float> Floats;
};

// Shades the segments with the draw into the target's bytes and floats.
void Shade(const D3D11VideoRowDraw& d, const TCase& c, const std::vector<D3D11VideoRowSegment>& segments, TShaded& t) {
  for (const D3D11VideoRowSegment& s : segments) {
    const size_t at = (static_cast<size_t>(s.Y) * c.TargetW + static_cast<size_t>(s.From)) * 4;
    D3D11VideoRowShade(d, s, nullptr, t.Bytes.data() + at);
    D3D11VideoRowShade(d, s, t.Floats.data() + at, nullptr);
  }
}

TShaded Blank(const TCase& c) {
  TShaded t;
  t.Bytes.assign(static_cast<size_t>(c.TargetW) * c.TargetH * 4, 0);
  t.Floats.assign(static_cast<size_t>(c.TargetW) * c.TargetH * 4, -1.0f);
  return t;
}

// Where two results differ first, or "".
std::string Difference(const TCase& c, const TShaded& a, const TShaded& b) {
  auto at = [&](size_t i) {
    const size_t px = i / 4;
    return "pixel (" + std::to_string(px % static_cast<size_t>(c.TargetW)) + ", " +
           std::to_string(px / static_cast<size_t>(c.TargetW)) + ") channel " + std::to_string(i % 4) + ": ";
  };
  for (size_t i = 0; i < a.Floats.size(); ++i)
    if (std::memcmp(&a.Floats[i], &b.Floats[i], sizeof(float)) != 0)
      return at(i) + std::to_string(a.Floats[i]) + " vs " + std::to_string(b.Floats[i]);
  for (size_t i = 0; i < a.Bytes.size(); ++i)
    if (a.Bytes[i] != b.Bytes[i]) return at(i) + std::to_string(a.Bytes[i]) + " vs " + std::to_string(b.Bytes[i]);
  return "";
}

// The segments in bands of four rows (as the rasteriser's workers take
// them), the bands in the order given: 0 top down, 1 shuffled, 2 bottom up.
std::vector<std::vector<D3D11VideoRowSegment>> Bands(const std::vector<D3D11VideoRowSegment>& segments, int order) {
  std::vector<std::vector<D3D11VideoRowSegment>> bands;
  for (const D3D11VideoRowSegment& s : segments) {
    const size_t b = static_cast<size_t>(s.Y / 4);
    if (bands.size() <= b) bands.resize(b + 1);
    bands[b].push_back(s);
  }
  if (order == 1) std::shuffle(bands.begin(), bands.end(), std::mt19937(7));
  if (order == 2) std::reverse(bands.begin(), bands.end());
  return bands;
}

TEST_F(D3D11VideoRows, KeptTexelRowsGiveTheFloatsAndBytesOfRowsFilteredAlone) {
  if (D3D11RasterSimdLevel() < 2) GTEST_SKIP() << "no AVX2 on this processor";
  SetD3D11VideoRowWide(false);  // the eight-at-a-time code
  // Besides the cases above: v offset by a fraction of a texel (two texel
  // rows at every target row), and planes whose last columns lie outside
  // their used rectangles (those texels go to the general sampler, and the
  // chunks that take them keep nothing).
  struct TKeptCase {
    TCase Case;
    float OffsetV;
    int Unused;  // columns of each plane past its used rectangle
  };
  std::vector<TKeptCase> cases;
  for (const TCase& c : Cases) cases.push_back({c, 0, 0});
  cases.push_back({{"up 2", 64, 32, 128, 64, 0.5f, 0.5f, 0, false}, 0, 0});
  // 1080 lines to 720: luma from two texel rows, chroma magnified.
  cases.push_back({{"down 1.5", 192, 60, 128, 40, 1.5f, 1.5f, 0, false}, 0, 0});
  cases.push_back({{"down 1.5, shifted by a fraction", 192, 60, 120, 40, 1.5f, 1.5f, 0.7f / 192, false}, 0, 0});
  cases.push_back({{"1:1, shifted by a fraction down", 128, 24, 128, 24, 1, 1, 0, false}, 0.3f, 0});
  cases.push_back({{"up 3, mirrored", 48, 16, 144, 48, 1.0f / 3, 1.0f / 3, 1, true}, 0, 0});
  cases.push_back({{"1:1, texels past the used columns", 128, 24, 128, 24, 1, 1, 0, false}, 0, 12});
  for (const TKeptCase& kc : cases) {
    const TCase& c = kc.Case;
    TPicture picture(c, 11);
    for (TPlane* p : {&picture.Y, &picture.U, &picture.V}) p->Texture.Used.right -= kc.Unused;
    std::vector<D3D11VideoRowSegment> segments = Segments(c);
    for (D3D11VideoRowSegment& s : segments) s.V0.V0 = s.V1.V0 = kc.OffsetV / static_cast<float>(c.H);
    SetD3D11VideoRowReuse(false);
    const D3D11VideoRowDraw alone = PlainDraw(picture);
    ASSERT_TRUE(D3D11VideoRowDrawUsable(alone)) << c.Name;
    ResetD3D11VideoRowPixels();
    TShaded expected = Blank(c);
    Shade(alone, c, segments, expected);
    EXPECT_EQ(0, GetD3D11VideoRowReusedSamples()) << c.Name;
    SetD3D11VideoRowReuse(true);
    for (int order : {0, 1, 2}) {
      const std::string what = std::string(c.Name) + ", band order " + std::to_string(order);
      const D3D11VideoRowDraw kept = PlainDraw(picture);
      ResetD3D11VideoRowPixels();
      TShaded got = Blank(c);
      for (const auto& band : Bands(segments, order)) Shade(kept, c, band, got);
      // Magnified chroma is what the rows keep (at 1:1 and above).
      if (c.ScaleY <= 1) {
        EXPECT_GT(GetD3D11VideoRowReusedSamples(), 0) << what;
      }
      EXPECT_EQ("", Difference(c, got, expected)) << what;
    }
  }
}

// Rows kept by one draw are never taken by the next, even where its planes
// are the same memory with new pictures in it; and workers shading bands
// at once keep their own rows.
TEST_F(D3D11VideoRows, KeptTexelRowsBelongToTheirDrawAndWorker) {
  if (D3D11RasterSimdLevel() < 2) GTEST_SKIP() << "no AVX2 on this processor";
  SetD3D11VideoRowWide(false);
  const TCase& c = Cases[0];
  TPicture picture(c, 21);
  const std::vector<D3D11VideoRowSegment> segments = Segments(c);
  TShaded first = Blank(c), again = Blank(c);
  Shade(PlainDraw(picture), c, segments, first);
  // The next frame into the same planes, from the bottom up: its first
  // rows read the texel rows the first draw kept last.
  const TPicture next(c, 99);
  picture.Y.Bytes = next.Y.Bytes, picture.U.Bytes = next.U.Bytes, picture.V.Bytes = next.V.Bytes;
  const D3D11VideoRowDraw second = PlainDraw(picture);
  for (const auto& band : Bands(segments, 2)) Shade(second, c, band, again);
  SetD3D11VideoRowReuse(false);
  TShaded expected = Blank(c);
  Shade(PlainDraw(picture), c, segments, expected);
  SetD3D11VideoRowReuse(true);
  ASSERT_NE("", Difference(c, first, expected)) << "the frames should differ";
  EXPECT_EQ("", Difference(c, again, expected)) << "the second frame";

  const D3D11VideoRowDraw d = PlainDraw(picture);
  const auto bands = Bands(segments, 1);
  TShaded threaded = Blank(c);
  std::vector<std::thread> workers;
  constexpr size_t kWorkers = 4;
  for (size_t w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      for (size_t b = w; b < bands.size(); b += kWorkers) Shade(d, c, bands[b], threaded);
    });
  for (std::thread& t : workers) t.join();
  EXPECT_EQ("", Difference(c, threaded, expected)) << "four workers";
}

// The triangles of Segments(c), as the rasteriser gives them to the
// column cache.
std::vector<D3D11VideoTriangleColumns> TrianglesOf(const TCase& c) {
  const std::vector<D3D11VideoRowSegment> segments = Segments(c);
  std::vector<D3D11VideoTriangleColumns> t(2);
  for (const D3D11VideoRowSegment& s : segments) {
    D3D11VideoTriangleColumns& k = t[static_cast<size_t>(s.Triangle)];
    k.U0 = s.U0, k.U1 = s.U1, k.X0 = s.X0, k.Left = s.Left, k.Right = s.Right;
  }
  return t;
}

D3D11VideoRowDraw SharingDraw(const TPicture& p, const std::vector<D3D11VideoTriangleColumns>& triangles) {
  D3D11VideoRowDraw d = PlainDraw(p);
  D3D11VideoRowPrepare(d, triangles.data(), static_cast<int>(triangles.size()));
  return d;
}

// The next frame at the same place takes the columns the last one made
// (and only those: its texels are its own, read from the same memory);
// another geometry makes its own, and every result is that of a draw that
// makes its columns alone.
TEST_F(D3D11VideoRows, DrawsOfTheSameGeometryShareTheirColumns) {
  if (D3D11RasterSimdLevel() < 2) GTEST_SKIP() << "no AVX2 on this processor";
  for (bool wide : {false, true}) {
    SetD3D11VideoRowWide(wide);
    const std::string pass = wide ? "wide" : "eight at a time";
    TCase c = Cases[0];
    // u shifted by a fraction unique to the pass, so that it shares with
    // no draw before it.
    c.OffsetU = (wide ? 0.125f : 0.375f) / static_cast<float>(c.W);
    TPicture picture(c, 31);
    auto alone = [&](const TCase& k) {
      TShaded t = Blank(k);
      Shade(PlainDraw(picture), k, Segments(k), t);
      return t;
    };
    auto shared = [&](const TCase& k, int order) {
      const std::vector<D3D11VideoTriangleColumns> triangles = TrianglesOf(k);
      const D3D11VideoRowDraw d = SharingDraw(picture, triangles);
      TShaded t = Blank(k);
      for (const auto& band : Bands(Segments(k), order)) Shade(d, k, band, t);
      return t;
    };
    // (Each expected result made first: a draw alone makes its own sets.)
    TShaded expected = alone(c);
    int64_t before = GetD3D11VideoColumnSetsMade();
    EXPECT_EQ("", Difference(c, shared(c, 0), expected)) << pass;
    EXPECT_GT(GetD3D11VideoColumnSetsMade(), before) << pass;
    // The next picture into the same memory, bottom up: no column made.
    const TPicture next(c, 77);
    picture.Y.Bytes = next.Y.Bytes, picture.U.Bytes = next.U.Bytes, picture.V.Bytes = next.V.Bytes;
    expected = alone(c);
    before = GetD3D11VideoColumnSetsMade();
    EXPECT_EQ("", Difference(c, shared(c, 2), expected)) << pass;
    EXPECT_EQ(before, GetD3D11VideoColumnSetsMade()) << pass;
    // Moved by a fraction of a texel: columns of its own.
    TCase moved = c;
    moved.OffsetU += 0.5f / static_cast<float>(c.W);
    expected = alone(moved);
    before = GetD3D11VideoColumnSetsMade();
    EXPECT_EQ("", Difference(moved, shared(moved, 1), expected)) << pass;
    EXPECT_GT(GetD3D11VideoColumnSetsMade(), before) << pass;
  }
}

}  // namespace
