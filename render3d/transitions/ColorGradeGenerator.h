// Colour-grade lookups and the screen object that holds one on the device.
//
// A lookup is either a colour cube of N x N x N entries (N = ColorGradeSize),
// for full colour transforms, or a ramp of 256 entries per channel, for
// per-channel curves. A cube image is N pixels wide and N * N rows high: the
// pixel at column r, row g + b * N holds the output colour for the input with
// red index r, green index g and blue index b (the layout of a locked volume
// box, so a cube image is the volume texture's contents as they are). The
// identity value of index i is t + t / N with t = i * 256 / N, which gives 0
// for index 0 and 255 for index N - 1.
//
// Sampling a cube: a colour channel c in 0..1 sits at the texture coordinate
// c * (N - 1) / N + 0.5 / N (ColorGradeCubeCoord), i.e. on the centres of the
// first and last texels for 0 and 1, so that the identity cube gives black
// and white back unchanged at every N.
//
// A ramp image is 256 x 16 pixels of 32 bits: pixel i of row 0 is the grey
// (i, i, i) with alpha 255, every other row a copy of row 0. Curve filters
// work on row 0 and copy it down; the grading kernels read the first row.
//
// Cubes are reference counted. The conversion-cube cache keeps one reference
// of each cube it made; GetColorConversionCube hands out another, and a
// texture keeps its own reference of its Source. A cube replaced in the cache
// stays alive while a texture still refills from it.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/base/SysObj.h"
#include "imaging/SysBitmap.h"
#include "render3d/screen/Dev3DApp2.h"

class TObjectFilter;
class TColorProfile;

// Entries per side of every lookup cube. Starts at 32; the program sets it
// to 64 at start, before any cube is made. Values outside 16..256 are taken
// as the nearest of them (below 16 the identity would not reach white).
// Cubes made before a change keep their size; the conversion cache rebuilds
// a cube whose size no longer fits.
extern std::atomic<int32_t> ColorGradeSize;
// The size cubes are made at now: ColorGradeSize within 16..256.
int32_t ColorGradeCubeSize();

// Set by the show engine when no output profile is in use: object colours
// are not converted, and GetColorConversionCube uses no target profile.
extern std::atomic<bool> ColorManagementOff;

// The identity value of cube index i (0 <= i < n): t + t / n with
// t = i * 256 / n.
inline int32_t ColorGradeIdentityValue(int32_t i, int32_t n) {
  const int32_t t = i * 256 / n;
  return t + t / n;
}

// Where a cube of n entries per side is sampled for a channel value c in
// 0..1 (normalised texture coordinate).
inline double ColorGradeCubeCoord(double c, int32_t n) { return c * (n - 1) / n + 0.5 / n; }

// Ramp images.
inline constexpr int32_t ColorGradeRampWidth = 256;
inline constexpr int32_t ColorGradeRampHeight = 16;

class TCustomColorGradeTexture : public TCustomColoringTexture {
 public:
  // Registers with the screen; no device texture is made yet.
  TCustomColorGradeTexture(T3DScreen* screen, bool volume);

  // Kept for callers that ask; the texture holds a reference of Source in
  // either case (see SetSource).
  bool OwnsSource = false;
  // A lookup image loaded in place of the identity (a 24-bit or 32-bit cube
  // image for a volume texture, a ramp image otherwise), or nil.
  TRefPtr<TSysBitmap> Source;
  // True: a volume texture of N x N x N texels (kind 7). False: a 256 x 16
  // image texture (kind 0, no mip levels).
  bool Volume = false;
  // The chain of colour filters baked in, or nil. Not owned: the texture's
  // owner keeps it alive while it is set.
  TObjectFilter* Filters = nullptr;
  // The cube size the device texture was made with (0 while there is none).
  int32_t CubeSize = 0;

  // Plain operations on a bitmap whose size the caller made right (pixels
  // beyond the bitmap are left out; a bitmap of another pixel size is left
  // alone).
  // The identity into a 24-bit cube image of N x N^2 pixels.
  static void ResetToIdentity(TSysBitmap* bitmap);
  // The same for a 32-bit cube image, with alpha 255.
  static void ResetToIdentity32(TSysBitmap* bitmap);
  // Fills the given bitmap with the 32-bit identity, or, for nil, a new
  // N x N^2 "A8R8G8B8" bitmap; the result carries one reference for the
  // caller (also for a bitmap given, which gets one more).
  static TRefPtr<TSysBitmap> NewIdentityCube(TSysBitmap* bitmap);
  // The 256 greys into row 0, copied into every other row (32-bit).
  static void ResetToRamp(TSysBitmap* bitmap);
  // Adds the identity values byte by byte, modulo 256, into a 24-bit cube
  // image (a stored difference cube becomes a full one).
  static void AddIdentity(TSysBitmap* bitmap);

  // Replaces Source. owns: the texture takes over the caller's reference
  // (the caller must not free it); otherwise it takes a reference of its
  // own. Nothing is refilled until the next SetFilters or device texture.
  void SetSource(TSysBitmap* bitmap, bool owns);
  // Filters := chain; the device texture is dropped and made again at once
  // when the screen is ready (else on first use).
  T3DTexture* SetFilters(TObjectFilter* chain);
  // The device texture, made and filled when there is none; nil while the
  // screen is not ready.
  T3DTexture* GetTexture();
  T3DTexture* GetColoringTexture() override { return GetTexture(); }

  // The device texture's contents as a bitmap to write (N x N^2 for a
  // volume, 256 x 16 otherwise), or nil; hand it back to Unlock.
  TSysBitmap* Lock();
  // Uploads and frees the bitmap (nil: nothing).
  void Unlock(TSysBitmap*& bitmap);
  // Source or the identity (ramp), then the filters, uploaded.
  void Fill();

  // How often the device texture was filled, for tests.
  int32_t FillCount = 0;

 protected:
  void Cleanup() override;
};

// The 32-bit cube converting frames of a colour standard (0 or 1; RGB frames
// or not) into the target profile (nil: the display profile), from the
// process-wide cache of four cubes; the same cube while the target's name
// stays the same. The result is a new reference for the caller; the cache
// keeps its own. name, when given, receives the target name stored with the
// cube (empty for an identity cube). Any thread may call it.
TRefPtr<TSysBitmap> GetColorConversionCube(bool rgbFrames, TColorProfile* target, uint8_t colorStandard,
                                           String* name = nullptr);
// Releases the cache's references of the four cubes.
void FreeColorConversionCubes();
