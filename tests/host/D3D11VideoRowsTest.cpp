// The row path of the video kernels, called directly: sixteen pixels at a
// time (AVX-512) give the floats and bytes of eight at a time (AVX2) bit for
// bit, at 1:1 and other scales, mirrored, at every span phase, with partial
// spans at both ends and on the last rows of the planes (where a window of
// texels would pass the end of their memory).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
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
  void TearDown() override { SetD3D11VideoRowWide(true); }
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

}  // namespace
