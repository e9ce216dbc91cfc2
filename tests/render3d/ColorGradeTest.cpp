#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"
#include "imaging/tqColorProfile.h"
#include "imaging/tqPixelFormat.h"
#include "render3d/engine/DX11Wrapper.h"
#include "render3d/transitions/ColorGradeGenerator.h"
#include "filters/tqKivObjectFilters.h"

namespace {

using BitmapPtr = TRefPtr<TSysBitmap>;

// Sets the cube size for one test and puts the old one back.
class CubeSizeScope {
 public:
  explicit CubeSizeScope(int32_t n) : Old(ColorGradeSize.exchange(n)) {}
  ~CubeSizeScope() { ColorGradeSize = Old; }
  CubeSizeScope(const CubeSizeScope&) = delete;
  CubeSizeScope& operator=(const CubeSizeScope&) = delete;

 private:
  int32_t Old;
};

class ColorManagementOffScope {
 public:
  explicit ColorManagementOffScope(bool off) : Old(ColorManagementOff.exchange(off)) {}
  ~ColorManagementOffScope() { ColorManagementOff = Old; }
  ColorManagementOffScope(const ColorManagementOffScope&) = delete;
  ColorManagementOffScope& operator=(const ColorManagementOffScope&) = delete;

 private:
  bool Old;
};

BitmapPtr NewBitmap(int32_t w, int32_t h, TPixelFormat* format) {
  return BitmapPtr::Adopt(NewSysBitmap(w, h, format));
}

struct Bgr {
  int B, G, R;
};

Bgr PixelOf(TSysBitmap* b, int32_t x, int32_t y) {
  const uint8_t* p = b->PixelAddress(x, y);
  return Bgr{p[0], p[1], p[2]};
}

// The cube's output for (red, green, blue) in 0..255, sampled trilinearly at
// the normalised coordinate of `samplingSize` entries per side, as the
// grading kernels sample: texel position = coordinate * N - 0.5, clamped to
// the edge texels.
Bgr SampleCube(TSysBitmap* cube, int32_t samplingSize, int red, int green, int blue) {
  const int32_t n = cube->Width;
  auto axis = [&](int v, int32_t& i0, int32_t& i1, double& f) {
    const double p = ColorGradeCubeCoord(v / 255.0, samplingSize) * n - 0.5;
    const double c = std::clamp(p, 0.0, static_cast<double>(n - 1));
    i0 = static_cast<int32_t>(std::floor(c));
    i1 = std::min(i0 + 1, n - 1);
    f = c - i0;
  };
  int32_t r[2], g[2], b[2];
  double fr, fg, fb;
  axis(red, r[0], r[1], fr);
  axis(green, g[0], g[1], fg);
  axis(blue, b[0], b[1], fb);
  double out[3] = {0, 0, 0};
  for (int k = 0; k < 8; ++k) {
    const int ir = k & 1, ig = (k >> 1) & 1, ib = (k >> 2) & 1;
    const double w = (ir ? fr : 1 - fr) * (ig ? fg : 1 - fg) * (ib ? fb : 1 - fb);
    const uint8_t* p = cube->PixelAddress(r[ir], g[ig] + b[ib] * n);
    for (int c = 0; c < 3; ++c) out[c] += w * p[c];
  }
  return Bgr{static_cast<int>(std::lround(out[0])), static_cast<int>(std::lround(out[1])),
             static_cast<int>(std::lround(out[2]))};
}

std::vector<uint8_t> Bytes(TSysBitmap* b) {
  std::vector<uint8_t> out;
  const size_t row = static_cast<size_t>(b->Width) * static_cast<size_t>(b->GetBytesPerPixel());
  for (int32_t y = 0; y < b->Height; ++y) out.insert(out.end(), b->Row8(y), b->Row8(y) + row);
  return out;
}

// Settings documents with filter blocks ("object Name:Filter ... end").
TRefPtr<TIniFile> ParseIni(const std::string& text) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TRefPtr<TStringStream> in = MakeRef<TStringStream>("\xEF\xBB\xBF" + text);
  doc->LoadFromStream(in.get());
  return doc;
}

// A chain of one filter read from a block, and the document it lives in.
struct FilterChain {
  TRefPtr<TIniFile> Doc;
  TObjectFilter* Head = nullptr;
  FilterChain(const char* name, const std::string& items) {
    Doc = ParseIni(std::string("[S]\nobject ") + name + ":Filter\n" + items + "end\n");
    TIniList* s = TIniFile::FindSection(Doc.get(), u"S");
    Head = CreateObjectFilter(TIniList::FindObject(s, TByteString::FromUtf8(name).ToStr()));
  }
  ~FilterChain() { FreeFilterChain(Head); }
  FilterChain(const FilterChain&) = delete;
  FilterChain& operator=(const FilterChain&) = delete;
};

// A screen on the CPU device.
class ColorGradeScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDX11Wrapper();
    Device = Get3DEngine()->CreateOffscreenDevice(64, 64);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.get());
    ASSERT_TRUE(Screen->IsReady());
    Screen->BeginDraw();
  }
  void TearDown() override {
    if (Screen->DrawNesting > 0) Screen->EndDraw(false);
    Screen.reset();
    Device.reset();
  }
  void LoseDevice() {
    Screen->EndDraw(false);
    Screen->DeviceLost();
    ASSERT_FALSE(Screen->IsReady());
    Screen->BeginDraw();
    ASSERT_TRUE(Screen->IsReady());
  }
  // The device texture's contents as a cube (volume) or ramp image.
  static BitmapPtr Uploaded(TCustomColorGradeTexture* t) {
    auto* dx = dynamic_cast<TDX11Texture*>(t->DeviceTexture.get());
    if (!dx) return nullptr;
    if (t->Volume) {
      const D3D11TexelStore& s = *dx->Texture3D->Stores[0];
      BitmapPtr b = NewBitmap(static_cast<int32_t>(s.Width), static_cast<int32_t>(s.Height * s.Depth), pfA8R8G8B8());
      for (UINT z = 0; z < s.Depth; ++z)
        for (UINT y = 0; y < s.Height; ++y)
          for (UINT x = 0; x < s.Width; ++x)
            std::memcpy(b->PixelAddress(static_cast<int32_t>(x), static_cast<int32_t>(y + z * s.Height)),
                        s.PixelAt(x, y, z), 4);
      return b;
    }
    const D3D11TexelStore& s = *dx->Texture2D->Stores[0];
    BitmapPtr b = NewBitmap(static_cast<int32_t>(s.Width), static_cast<int32_t>(s.Height), pfA8R8G8B8());
    for (UINT y = 0; y < s.Height; ++y)
      for (UINT x = 0; x < s.Width; ++x)
        std::memcpy(b->PixelAddress(static_cast<int32_t>(x), static_cast<int32_t>(y)), s.PixelAt(x, y, 0), 4);
    return b;
  }

  TRefPtr<TRendererDevice> Device;
  TRefPtr<T3DScreen> Screen;
};

}  // namespace

// Cube and ramp images ------------------------------------------------------------------------------

TEST(ColorGradeLookups, IdentityValuesAndCubeLayout) {
  const struct {
    int32_t N, Index, Value;
  } values[] = {{64, 0, 0}, {64, 1, 4}, {64, 16, 65}, {64, 62, 251}, {64, 63, 255},
                {32, 0, 0}, {32, 16, 132}, {32, 31, 255}, {16, 1, 17}, {16, 15, 255}};
  for (const auto& v : values) EXPECT_EQ(v.Value, ColorGradeIdentityValue(v.Index, v.N)) << v.N << " " << v.Index;

  // Red selects the column, green the row within a slice, blue the slice.
  const struct {
    int32_t N, X, Y;
    Bgr Expected;
  } pixels[] = {{64, 63, 63 + 63 * 64, {255, 255, 255}}, {64, 1, 2 + 3 * 64, {12, 8, 4}},
                {64, 0, 0, {0, 0, 0}},                   {64, 63, 0, {0, 0, 255}},
                {64, 0, 63 * 64, {255, 0, 0}},           {32, 31, 16 + 31 * 32, {255, 132, 255}}};
  for (const auto& p : pixels) {
    CubeSizeScope size(p.N);
    BitmapPtr c24 = NewBitmap(p.N, p.N * p.N, pfR8G8B8());
    TCustomColorGradeTexture::ResetToIdentity(c24.get());
    BitmapPtr c32 = TCustomColorGradeTexture::NewIdentityCube(nullptr);
    ASSERT_EQ(p.N, c32->Width);
    ASSERT_EQ(p.N * p.N, c32->Height);
    for (TSysBitmap* b : {c24.get(), c32.get()}) {
      const Bgr got = PixelOf(b, p.X, p.Y);
      EXPECT_EQ(p.Expected.B, got.B) << p.N << " " << p.X << "," << p.Y;
      EXPECT_EQ(p.Expected.G, got.G) << p.N << " " << p.X << "," << p.Y;
      EXPECT_EQ(p.Expected.R, got.R) << p.N << " " << p.X << "," << p.Y;
    }
    EXPECT_EQ(255, c32->PixelAddress(p.X, p.Y)[3]);
  }
}

TEST(ColorGradeLookups, FillingKeepsToTheBitmapAndItsPixelSize) {
  CubeSizeScope size(16);  // identity 17 i
  // A bitmap given to NewIdentityCube is filled and handed back with one
  // more reference.
  BitmapPtr given = NewBitmap(16, 256, pfA8R8G8B8());
  BitmapPtr same = TCustomColorGradeTexture::NewIdentityCube(given.get());
  EXPECT_EQ(given.get(), same.get());
  EXPECT_EQ(2, given->RefCount());
  EXPECT_EQ(0xFFFFFFFFu, given->Row32(255)[15]);

  // A 32-bit bitmap is no 24-bit cube and the other way round: left alone.
  BitmapPtr b32 = NewBitmap(16, 256, pfA8R8G8B8());
  b32->FillRect(TRect{0, 0, 16, 256}, 0x11223344u);
  TCustomColorGradeTexture::ResetToIdentity(b32.get());
  TCustomColorGradeTexture::AddIdentity(b32.get());
  EXPECT_EQ(0x11223344u, b32->Row32(255)[15]);
  BitmapPtr b24 = NewBitmap(256, 2, pfR8G8B8());
  TCustomColorGradeTexture::ResetToRamp(b24.get());
  TCustomColorGradeTexture::ResetToIdentity32(b24.get());
  EXPECT_EQ(0, PixelOf(b24.get(), 255, 1).R);

  // Sizes outside 16..256 are taken as the nearest: below 16 the identity
  // would not reach white (t + t / N gives 240 at N = 4).
  const struct {
    int32_t Set, Used;
  } sizes[] = {{4, 16}, {-1, 16}, {1000, 256}, {64, 64}};
  for (const auto& c : sizes) {
    CubeSizeScope other(c.Set);
    EXPECT_EQ(c.Used, ColorGradeCubeSize()) << c.Set;
  }
  EXPECT_EQ(240, ColorGradeIdentityValue(3, 4));

  // Smaller and larger bitmaps than the cube: only the cube's part is written.
  BitmapPtr small = NewBitmap(3, 5, pfA8R8G8B8());
  TCustomColorGradeTexture::ResetToIdentity32(small.get());
  EXPECT_EQ(0xFF224400u, small->Row32(4)[2]);  // red index 2, green 4, blue 0
  BitmapPtr large = NewBitmap(20, 260, pfA8R8G8B8());
  large->FillRect(TRect{0, 0, 20, 260}, 0xFF010203u);
  TCustomColorGradeTexture::ResetToIdentity32(large.get());
  EXPECT_EQ(0xFF010203u, large->Row32(0)[19]);
  EXPECT_EQ(0xFF010203u, large->Row32(259)[0]);
  EXPECT_EQ(0xFFFFFFFFu, large->Row32(255)[15]);
}

TEST(ColorGradeLookups, AddIdentityTurnsADifferenceCubeIntoAFullOne) {
  CubeSizeScope size(16);
  BitmapPtr diff = NewBitmap(16, 256, pfR8G8B8());
  diff->FillRect(TRect{0, 0, 16, 256}, 0xFF000000u);
  // Differences at two pixels, one wrapping: 255 + 10 = 9 and 255 + 1 = 0
  // (mod 256); 17 + 200 = 217.
  uint8_t* p = diff->PixelAddress(15, 255);
  p[0] = 10, p[2] = 1;
  diff->PixelAddress(1, 0)[2] = 200;
  TCustomColorGradeTexture::AddIdentity(diff.get());
  EXPECT_EQ(9, PixelOf(diff.get(), 15, 255).B);
  EXPECT_EQ(255, PixelOf(diff.get(), 15, 255).G);
  EXPECT_EQ(0, PixelOf(diff.get(), 15, 255).R);
  EXPECT_EQ(217, PixelOf(diff.get(), 1, 0).R);
  // Everywhere else the identity itself.
  BitmapPtr identity = NewBitmap(16, 256, pfR8G8B8());
  TCustomColorGradeTexture::ResetToIdentity(identity.get());
  diff->PixelAddress(1, 0)[2] = 17;
  std::memcpy(diff->PixelAddress(15, 255), identity->PixelAddress(15, 255), 3);
  EXPECT_EQ(Bytes(identity.get()), Bytes(diff.get()));
}

TEST(ColorGradeLookups, RampHoldsTheGreysInEveryRow) {
  BitmapPtr ramp = NewBitmap(256, 16, pfA8R8G8B8());
  TCustomColorGradeTexture::ResetToRamp(ramp.get());
  for (int32_t y : {0, 1, 15})
    for (int32_t x : {0, 1, 128, 255}) EXPECT_EQ(0xFF000000u | static_cast<uint32_t>(x) * 0x010101u, ramp->Row32(y)[x]);
}

// An identity cube grades an image as it is when it is sampled at the size it
// has; sampled with the mapping of another size it lifts black and drops
// white.
TEST(ColorGradeLookups, IdentityCubeSampledAtItsSizeGradesWithinOneLevel) {
  const struct {
    int32_t CubeSize, SamplingSize, MaxError, Black, White;
  } cases[] = {{64, 64, 1, 0, 255}, {32, 32, 1, 0, 255}, {64, 32, 3, 2, 253}};
  for (const auto& c : cases) {
    CubeSizeScope size(c.CubeSize);
    BitmapPtr cube = TCustomColorGradeTexture::NewIdentityCube(nullptr);
    const Bgr black = SampleCube(cube.get(), c.SamplingSize, 0, 0, 0);
    const Bgr white = SampleCube(cube.get(), c.SamplingSize, 255, 255, 255);
    EXPECT_EQ((std::vector<int>{c.Black, c.Black, c.Black}), (std::vector<int>{black.R, black.G, black.B}))
        << c.CubeSize << "/" << c.SamplingSize;
    EXPECT_EQ((std::vector<int>{c.White, c.White, c.White}), (std::vector<int>{white.R, white.G, white.B}))
        << c.CubeSize << "/" << c.SamplingSize;
    // Every level of every channel, with the other channels elsewhere.
    int worst = 0;
    for (int v = 0; v < 256; ++v) {
      const int other = (v * 97 + 31) % 256;
      const Bgr a = SampleCube(cube.get(), c.SamplingSize, v, other, 255 - v);
      const Bgr b = SampleCube(cube.get(), c.SamplingSize, other, v, v);
      worst = std::max({worst, std::abs(a.R - v), std::abs(a.G - other), std::abs(a.B - (255 - v)),
                        std::abs(b.R - other), std::abs(b.G - v), std::abs(b.B - v)});
    }
    EXPECT_LE(worst, c.MaxError) << c.CubeSize << "/" << c.SamplingSize;
    if (c.CubeSize == c.SamplingSize) {
      // A small picture graded pixel by pixel.
      BitmapPtr image = NewBitmap(16, 16, pfA8R8G8B8());
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
          image->Row32(y)[x] = 0xFF000000u | ((static_cast<uint32_t>(x * 7919 + y * 104729) * 2654435761u) >> 8);
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
          const uint8_t* p = image->PixelAddress(x, y);
          const Bgr g = SampleCube(cube.get(), c.SamplingSize, p[2], p[1], p[0]);
          EXPECT_LE(std::abs(g.B - p[0]), 1);
          EXPECT_LE(std::abs(g.G - p[1]), 1);
          EXPECT_LE(std::abs(g.R - p[2]), 1);
        }
    }
  }
}

// The texture on the device --------------------------------------------------------------------------

TEST_F(ColorGradeScreen, VolumeWithoutSourceOrFiltersUploadsTheIdentity) {
  CubeSizeScope size(64);
  auto t = MakeRef<TCustomColorGradeTexture>(Screen.get(), true);
  EXPECT_EQ(nullptr, t->DeviceTexture.get());  // nothing made before it is asked for
  T3DTexture* dev = t->GetTexture();
  ASSERT_NE(nullptr, dev);
  EXPECT_EQ(tkVolume, dev->Kind);
  EXPECT_EQ(dev, t->GetColoringTexture());
  EXPECT_EQ(1, t->FillCount);  // asked again: not refilled
  BitmapPtr got = Uploaded(t.get());
  ASSERT_EQ(64, got->Width);
  ASSERT_EQ(64 * 64, got->Height);
  BitmapPtr identity = TCustomColorGradeTexture::NewIdentityCube(nullptr);
  EXPECT_EQ(Bytes(identity.get()), Bytes(got.get()));
}

TEST_F(ColorGradeScreen, RampWithALevelsFilterProcessesRowZeroAndCopiesIt) {
  FilterChain levels("Levels", "Min=100\nMax=200\n");
  ASSERT_NE(nullptr, levels.Head);
  auto t = MakeRef<TCustomColorGradeTexture>(Screen.get(), false);
  ASSERT_NE(nullptr, t->SetFilters(levels.Head));
  BitmapPtr got = Uploaded(t.get());
  ASSERT_EQ(256, got->Width);
  ASSERT_EQ(16, got->Height);
  // The curve on row 0: 0..100 black, 200..255 white, linear between.
  BitmapPtr expected = NewBitmap(256, 1, pfA8R8G8B8());
  TCustomColorGradeTexture::ResetToRamp(expected.get());
  ApplyChainToBitmap(levels.Head, expected.get(), 256, 1);
  EXPECT_EQ(0xFF000000u, got->Row32(0)[100]);
  EXPECT_EQ(0xFFFFFFFFu, got->Row32(0)[200]);
  EXPECT_EQ(0xFF7F7F7Fu, got->Row32(0)[150]);
  for (int32_t y = 0; y < 16; ++y)
    EXPECT_EQ(0, std::memcmp(expected->Row32(0), got->Row32(y), 256 * 4)) << "row " << y;
}

TEST_F(ColorGradeScreen, SourcesAreConvertedAndFiltersNeverAccumulate) {
  CubeSizeScope size(16);
  FilterChain invert("Invert", "");
  ASSERT_NE(nullptr, invert.Head);
  auto t = MakeRef<TCustomColorGradeTexture>(Screen.get(), true);
  // A 24-bit correction cube: every output (1, 2, 3).
  BitmapPtr source = NewBitmap(16, 256, pfR8G8B8());
  source->FillRect(TRect{0, 0, 16, 256}, 0xFF030201u);
  t->SetSource(source.get(), false);
  ASSERT_NE(nullptr, t->GetTexture());
  EXPECT_EQ(0xFF030201u, Uploaded(t.get())->Row32(255)[15]);  // alpha 255 from the conversion

  // Setting filters refills at once; setting them again starts from Source.
  for (int round = 0; round < 2; ++round) {
    const int32_t fills = t->FillCount;
    ASSERT_NE(nullptr, t->SetFilters(invert.Head));
    EXPECT_EQ(fills + 1, t->FillCount);
    EXPECT_EQ(0xFFFCFDFEu, Uploaded(t.get())->Row32(0)[0]) << round;
  }
  // No source: the identity inverted.
  t->SetSource(nullptr, false);
  t->SetFilters(invert.Head);
  BitmapPtr got = Uploaded(t.get());
  EXPECT_EQ(0xFFFFFFFFu, got->Row32(0)[0]);
  EXPECT_EQ(0xFF000000u, got->Row32(255)[15]);
  // A source smaller than the cube leaves the identity where it does not reach.
  BitmapPtr part = NewBitmap(4, 4, pfA8R8G8B8());
  part->FillRect(TRect{0, 0, 4, 4}, 0xFF102030u);
  t->SetSource(part.get(), false);
  t->SetFilters(nullptr);
  got = Uploaded(t.get());
  EXPECT_EQ(0xFF102030u, got->Row32(3)[3]);
  EXPECT_EQ(0xFFFFFFFFu, got->Row32(255)[15]);
  EXPECT_EQ(0xFFFF0000u, got->Row32(0)[15]);  // red index 15 alone
}

TEST_F(ColorGradeScreen, NothingIsMadeWhileTheScreenIsNotReadyAndALossRefills) {
  auto t = MakeRef<TCustomColorGradeTexture>(Screen.get(), true);
  ASSERT_NE(nullptr, t->GetTexture());
  Screen->EndDraw(false);
  Screen->DeviceLost();
  EXPECT_EQ(nullptr, t->DeviceTexture.get());  // released with the device
  EXPECT_EQ(nullptr, t->GetTexture());
  EXPECT_EQ(nullptr, t->SetFilters(nullptr));
  EXPECT_EQ(1, t->FillCount);
  Screen->BeginDraw();
  ASSERT_TRUE(Screen->IsReady());
  ASSERT_NE(nullptr, t->GetTexture());
  EXPECT_EQ(2, t->FillCount);

  // A texture without a screen answers nil.
  auto orphan = MakeRef<TCustomColorGradeTexture>(nullptr, false);
  EXPECT_EQ(nullptr, orphan->GetTexture());
  EXPECT_EQ(nullptr, orphan->Lock());
  TSysBitmap* none = nullptr;
  orphan->Unlock(none);  // nil: nothing
}

TEST_F(ColorGradeScreen, SourceReferencesFollowOwnership) {
  auto t = MakeRef<TCustomColorGradeTexture>(Screen.get(), false);
  BitmapPtr shared = NewBitmap(256, 16, pfA8R8G8B8());
  t->SetSource(shared.get(), false);
  EXPECT_EQ(2, shared->RefCount());
  t->SetSource(shared.get(), false);  // the same again: still one reference of the texture
  EXPECT_EQ(2, shared->RefCount());
  EXPECT_FALSE(t->OwnsSource);
  // Owned: the texture takes over the caller's reference.
  BitmapPtr owned = NewBitmap(256, 16, pfA8R8G8B8());
  TRefObject::AddRef(owned.get());
  t->SetSource(owned.get(), true);
  EXPECT_TRUE(t->OwnsSource);
  EXPECT_EQ(1, shared->RefCount());
  EXPECT_EQ(2, owned->RefCount());
  t.reset();
  EXPECT_EQ(1, owned->RefCount());
}

// The conversion-cube cache --------------------------------------------------------------------------

TEST(ColorGradeCache, SameTargetSameCubeAnotherTargetANewOne) {
  CubeSizeScope size(16);
  ColorManagementOffScope on(false);
  FreeColorConversionCubes();
  TColorProfile* srgb = GetSRGBColorProfile();
  TColorProfile* adobe = GetBuiltInColorProfile(u"AdobeRGB");
  ASSERT_NE(nullptr, srgb);
  ASSERT_NE(nullptr, adobe);
  String name;
  BitmapPtr first = GetColorConversionCube(false, srgb, 1, &name);
  ASSERT_NE(nullptr, first.get());
  EXPECT_EQ(srgb->Name, name);
  EXPECT_EQ(16, first->Width);
  EXPECT_EQ(256, first->Height);
  EXPECT_EQ(first.get(), GetColorConversionCube(false, srgb, 1).get());
  // BT.2020 into sRGB: no identity, black and white kept, alpha 255.
  BitmapPtr identity = TCustomColorGradeTexture::NewIdentityCube(nullptr);
  EXPECT_NE(Bytes(identity.get()), Bytes(first.get()));
  EXPECT_LE(PixelOf(first.get(), 0, 0).R, 1);
  EXPECT_GE(PixelOf(first.get(), 15, 255).G, 254);
  EXPECT_EQ(255, first->PixelAddress(7, 100)[3]);

  BitmapPtr other = GetColorConversionCube(false, adobe, 1, &name);
  EXPECT_NE(first.get(), other.get());
  EXPECT_EQ(adobe->Name, name);
  EXPECT_NE(Bytes(first.get()), Bytes(other.get()));
  // The entries are independent: standard 0 of RGB frames into sRGB is the
  // identity stored under sRGB's name.
  BitmapPtr plain = GetColorConversionCube(true, srgb, 0, &name);
  EXPECT_EQ(srgb->Name, name);
  EXPECT_EQ(Bytes(identity.get()), Bytes(plain.get()));
  EXPECT_EQ(other.get(), GetColorConversionCube(false, adobe, 1).get());
  // No target: the display profile (sRGB here).
  EXPECT_EQ(plain.get(), GetColorConversionCube(true, nullptr, 0).get());
  // A cube of another size is rebuilt at the size in use.
  {
    CubeSizeScope larger(32);
    BitmapPtr big = GetColorConversionCube(false, adobe, 1);
    EXPECT_EQ(32, big->Width);
    EXPECT_EQ(1024, big->Height);
  }
  FreeColorConversionCubes();
}

TEST(ColorGradeCache, ColorManagementOffGivesTheIdentityButStillConvertsBT2020) {
  CubeSizeScope size(16);
  ColorManagementOffScope off(true);
  FreeColorConversionCubes();
  TColorProfile* adobe = GetBuiltInColorProfile(u"AdobeRGB");
  BitmapPtr identity = TCustomColorGradeTexture::NewIdentityCube(nullptr);
  for (bool rgb : {false, true}) {
    String name = u"x";
    BitmapPtr cube = GetColorConversionCube(rgb, adobe, 0, &name);
    EXPECT_TRUE(name.empty()) << rgb;
    EXPECT_EQ(Bytes(identity.get()), Bytes(cube.get())) << rgb;
  }
  // BT.2020 frames go into sRGB whatever the target.
  String name;
  BitmapPtr bt2020 = GetColorConversionCube(false, adobe, 1, &name);
  EXPECT_EQ(GetSRGBColorProfile()->Name, name);
  EXPECT_NE(Bytes(identity.get()), Bytes(bt2020.get()));
  // Found again, not rebuilt on every frame.
  EXPECT_EQ(bt2020.get(), GetColorConversionCube(false, nullptr, 1).get());
  // RGB frames of standard 1 are sRGB already.
  EXPECT_EQ(Bytes(identity.get()), Bytes(GetColorConversionCube(true, adobe, 1).get()));
  FreeColorConversionCubes();
}

TEST_F(ColorGradeScreen, TextureKeepsItsCachedCubeAcrossARebuildAndALoss) {
  CubeSizeScope size(16);
  ColorManagementOffScope on(false);
  FreeColorConversionCubes();
  auto t = MakeRef<TCustomColorGradeTexture>(Screen.get(), true);
  std::vector<uint8_t> before;
  {
    BitmapPtr cube = GetColorConversionCube(false, GetBuiltInColorProfile(u"AdobeRGB"), 1);
    before = Bytes(cube.get());
    t->SetSource(cube.get(), false);
  }
  ASSERT_NE(nullptr, t->GetTexture());
  EXPECT_EQ(before, Bytes(Uploaded(t.get()).get()));
  // The cache rebuilds the entry for another target and lets the old cube go;
  // the texture still holds it.
  BitmapPtr rebuilt = GetColorConversionCube(false, GetBuiltInColorProfile(u"FunkyRGB"), 1);
  EXPECT_NE(rebuilt.get(), t->Source.get());
  rebuilt.reset();
  FreeColorConversionCubes();
  EXPECT_EQ(1, t->Source->RefCount());
  LoseDevice();
  ASSERT_NE(nullptr, t->GetTexture());
  EXPECT_EQ(2, t->FillCount);
  EXPECT_EQ(before, Bytes(Uploaded(t.get()).get()));
}
