// Colour-grade lookups: filling cube and ramp images, the texture that puts
// one on the device, and the conversion-cube cache.
#include "render3d/transitions/ColorGradeGenerator.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "imaging/tqColorProfile.h"
#include "imaging/tqPixelFormat.h"
#include "filters/tqKivObjectFilters.h"

std::atomic<int32_t> ColorGradeSize{32};
std::atomic<bool> ColorManagementOff{false};

int32_t ColorGradeCubeSize() { return std::clamp(ColorGradeSize.load(), 16, 256); }

namespace {

// The cube size in use: ColorGradeSize within 16..256. Below 16 the identity
// of the last index falls short of 255 (white would darken), and a cube of
// 256 per side is 64 MiB already.
int32_t CurrentCubeSize() { return ColorGradeCubeSize(); }

std::vector<uint8_t> IdentityTable(int32_t n) {
  std::vector<uint8_t> t(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) t[static_cast<size_t>(i)] = static_cast<uint8_t>(ColorGradeIdentityValue(i, n));
  return t;
}

// Writes (or, with add, adds modulo 256) the identity into a cube image of
// bytesPerPixel 3 or 4; alpha (the fourth byte) becomes 255.
void WriteIdentity(TSysBitmap* b, int32_t bytesPerPixel, bool add) {
  if (!b || b->GetBytesPerPixel() != bytesPerPixel) return;
  const int32_t n = CurrentCubeSize();
  const std::vector<uint8_t> id = IdentityTable(n);
  const int32_t rows = std::min(b->Height, n * n), cols = std::min(b->Width, n);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t green = id[static_cast<size_t>(y % n)], blue = id[static_cast<size_t>(y / n)];
    uint8_t* p = b->Row8(y);
    for (int32_t x = 0; x < cols; ++x, p += bytesPerPixel) {
      const uint8_t red = id[static_cast<size_t>(x)];
      if (add) {
        p[0] = static_cast<uint8_t>(p[0] + blue);
        p[1] = static_cast<uint8_t>(p[1] + green);
        p[2] = static_cast<uint8_t>(p[2] + red);
      } else {
        p[0] = blue;
        p[1] = green;
        p[2] = red;
        if (bytesPerPixel == 4) p[3] = 255;
      }
    }
  }
}

// Hands the locked bitmap back however the fill ends.
class TUnlockGuard {
 public:
  TUnlockGuard(TCustomColorGradeTexture* texture, TSysBitmap*& bitmap) : Texture(texture), Bitmap(bitmap) {}
  ~TUnlockGuard() { Texture->Unlock(Bitmap); }
  TUnlockGuard(const TUnlockGuard&) = delete;
  TUnlockGuard& operator=(const TUnlockGuard&) = delete;

 private:
  TCustomColorGradeTexture* Texture;
  TSysBitmap*& Bitmap;
};

}  // namespace

// Filling ------------------------------------------------------------------------------------------

void TCustomColorGradeTexture::ResetToIdentity(TSysBitmap* bitmap) { WriteIdentity(bitmap, 3, false); }

void TCustomColorGradeTexture::ResetToIdentity32(TSysBitmap* bitmap) { WriteIdentity(bitmap, 4, false); }

void TCustomColorGradeTexture::AddIdentity(TSysBitmap* bitmap) { WriteIdentity(bitmap, 3, true); }

TRefPtr<TSysBitmap> TCustomColorGradeTexture::NewIdentityCube(TSysBitmap* bitmap) {
  TRefPtr<TSysBitmap> b;
  if (bitmap) {
    b = TRefPtr<TSysBitmap>::Share(bitmap);
  } else {
    const int32_t n = CurrentCubeSize();
    b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(n, n * n, pfA8R8G8B8()));
  }
  ResetToIdentity32(b.get());
  return b;
}

void TCustomColorGradeTexture::ResetToRamp(TSysBitmap* bitmap) {
  if (!bitmap || bitmap->GetBytesPerPixel() != 4 || bitmap->Height < 1) return;
  uint32_t* row0 = bitmap->Row32(0);
  const int32_t w = std::min(bitmap->Width, ColorGradeRampWidth);
  for (int32_t i = 0; i < w; ++i) row0[i] = 0xFF000000u | static_cast<uint32_t>(i) * 0x010101u;
  const size_t bytes = static_cast<size_t>(bitmap->Width) * 4;
  for (int32_t y = 1; y < bitmap->Height; ++y) std::memcpy(bitmap->Row32(y), row0, bytes);
}

// The texture ----------------------------------------------------------------------------------------

TCustomColorGradeTexture::TCustomColorGradeTexture(T3DScreen* screen, bool volume)
    : TCustomColoringTexture(screen), Volume(volume) {}

void TCustomColorGradeTexture::SetSource(TSysBitmap* bitmap, bool owns) {
  // The new reference is taken before the old one goes: the same bitmap
  // given again must survive.
  TRefPtr<TSysBitmap> held = owns ? TRefPtr<TSysBitmap>::Adopt(bitmap) : TRefPtr<TSysBitmap>::Share(bitmap);
  Source = std::move(held);
  OwnsSource = owns;
}

T3DTexture* TCustomColorGradeTexture::SetFilters(TObjectFilter* chain) {
  Filters = chain;
  ReleaseDeviceObjects();
  return GetTexture();
}

T3DTexture* TCustomColorGradeTexture::GetTexture() {
  if (!Screen || !Screen->IsReady()) return nullptr;
  if (!DeviceTexture) {
    T3DRenderer* r = Screen->Renderer.get();
    if (Volume) {
      const int32_t n = CurrentCubeSize();
      DeviceTexture = r->CreateVolumeTexture(n, n, n);
      CubeSize = DeviceTexture ? n : 0;
    } else {
      const TSize size{ColorGradeRampWidth, ColorGradeRampHeight};
      DeviceTexture = r->CreateTexture(tkImage, size, size, false);
      CubeSize = 0;
    }
    // A lost device releases every object of the screen (this one too), so
    // the next request makes and fills the texture again.
    if (DeviceTexture) Fill();
  }
  return DeviceTexture.get();
}

TSysBitmap* TCustomColorGradeTexture::Lock() {
  if (!DeviceTexture) return nullptr;
  T3DSurface* s = DeviceTexture->GetSurface(0);
  if (!s) return nullptr;
  if (Volume) {
    auto* v = dynamic_cast<TVolumeSurface*>(s);
    if (!v || CubeSize < 1) return nullptr;
    T3DBox box;
    box.Right = box.Bottom = box.Back = CubeSize;
    return v->LockBox(0, box);
  }
  return s->Lock(TRect{0, 0, ColorGradeRampWidth, ColorGradeRampHeight}, 0);
}

void TCustomColorGradeTexture::Unlock(TSysBitmap*& bitmap) {
  if (!bitmap) return;
  T3DSurface* s = DeviceTexture ? DeviceTexture->GetSurface(0) : nullptr;
  bool done = false;
  if (Volume) {
    if (auto* v = dynamic_cast<TVolumeSurface*>(s)) done = v->UnlockBox(0, bitmap);
  } else if (s) {
    done = s->Unlock(bitmap);
  }
  // A surface that refused the bitmap leaves it to us.
  if (!done && bitmap) {
    TRefObject::Free(bitmap);
    bitmap = nullptr;
  }
}

void TCustomColorGradeTexture::Fill() {
  TSysBitmap* bitmap = Lock();
  if (!bitmap) return;
  ++FillCount;
  TUnlockGuard unlock(this, bitmap);
  // Every fill starts from Source or the identity, so filters never
  // accumulate. A Source smaller than the lookup (or of a format that does
  // not convert) leaves the identity where it does not reach, not whatever
  // the lock's memory held.
  const bool covers = Source && Source->Width >= bitmap->Width && Source->Height >= bitmap->Height;
  if (!covers) {
    if (Volume)
      ResetToIdentity32(bitmap);
    else
      ResetToRamp(bitmap);
  }
  if (Source) bitmap->CopyFrom(Source.get());
  if (Filters) ApplyChainToBitmap(Filters, bitmap, bitmap->Width, Volume ? bitmap->Height : 1);
}

void TCustomColorGradeTexture::Cleanup() {
  Source.reset();
  OwnsSource = false;
  Filters = nullptr;
  TCustomColoringTexture::Cleanup();
}

// The conversion-cube cache ------------------------------------------------------------------------

namespace {

struct TCubeEntry {
  TRefPtr<TSysBitmap> Cube;
  String Name;  // the target profile's name; empty for an identity cube
};

struct TCubeCache {
  std::mutex Lock;
  TCubeEntry Entries[2][2];  // [RgbFrames][ColorStandard]

  void FreeAll() {
    for (auto& row : Entries)
      for (TCubeEntry& e : row) {
        e.Cube.reset();
        e.Name.clear();
      }
  }
  ~TCubeCache() {
    std::lock_guard<std::mutex> guard(Lock);
    FreeAll();
  }
};

TCubeCache& CubeCache() {
  static TCubeCache cache;
  return cache;
}

}  // namespace

TRefPtr<TSysBitmap> GetColorConversionCube(bool rgbFrames, TColorProfile* target, uint8_t colorStandard,
                                           String* name) {
  TCubeCache& cache = CubeCache();
  std::lock_guard<std::mutex> guard(cache.Lock);
  // Standards other than 0 are taken as 1: there are two entries per row.
  const int32_t standard = colorStandard ? 1 : 0;
  TCubeEntry& entry = cache.Entries[rgbFrames ? 1 : 0][standard];
  const bool off = ColorManagementOff.load();
  const int32_t n = CurrentCubeSize();

  TRefPtr<TColorProfile> to;
  if (!off) to = TRefPtr<TColorProfile>::Share(target ? target : GetDisplayColorProfile());
  // The identity needs no target; every other cube is built for one, sRGB
  // when none is given.
  const bool identity = off && standard == 0;
  if (!identity && !to) to = TRefPtr<TColorProfile>::Share(GetSRGBColorProfile());
  // The key is the name the cube is stored under, so that a cube built for
  // the stand-in sRGB target (BT.2020 frames with colour management off) is
  // found again rather than rebuilt on every call.
  const String key = identity || !to ? String() : to->Name;

  const bool fits = entry.Cube && entry.Cube->Width == n && entry.Cube->Height == n * n;
  if (!fits || entry.Name != key) {
    entry.Cube.reset();
    entry.Name.clear();
    TRefPtr<TSysBitmap> cube = TCustomColorGradeTexture::NewIdentityCube(nullptr);
    if (!identity) {
      TColorProfile* from = !rgbFrames && standard == 1 ? GetBuiltInColorProfile(u"BT2020_G24") : GetSRGBColorProfile();
      // None when the profiles are the same, or no transform can be made:
      // the cube stays the identity, stored under the target's name.
      TRefPtr<TColorTransform> t = TRefPtr<TColorTransform>::Adopt(CreateColorTransform(from, to.get()));
      if (t) t->TransformBitmap(cube.get());
    }
    entry.Cube = std::move(cube);
    entry.Name = key;
  }
  if (name) *name = entry.Name;
  return entry.Cube;
}

void FreeColorConversionCubes() {
  TCubeCache& cache = CubeCache();
  std::lock_guard<std::mutex> guard(cache.Lock);
  cache.FreeAll();
}
