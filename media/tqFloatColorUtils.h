// Per-pixel colour conversion in floating point: YUV <-> RGB with the exact
// weights of BT.601, BT.709 and BT.2020, and two transfer curves (a power law
// and the sRGB curve). One shared converter per standard; callers never free
// what they get.
#pragma once

#include <array>
#include <cstdint>

#include "core/base/SysObj.h"

// The unit's own namespace keeps its TPixelConverter apart from the bitmap
// pixel converter of the same name (tqPixelFormat); the other names are also
// reachable without it (below).
namespace tqFloatColorUtils {

// A colour triple in the byte order of a 24- or 32-bit pixel: B, G, R for RGB
// (0 to 1), Y, U, V for YUV (Y 0 to 1, U and V -0.5 to 0.5).
using TFloatTriple = std::array<float, 3>;
using TByteTriple = std::array<uint8_t, 3>;

// x * 255 rounded to the nearest integer (halves to even), clamped to 0..255.
uint8_t FloatToByte(float x);
TByteTriple FloatRGBToBytes(const TFloatTriple& c);
// The limited range of video: 16 + 219 Y, 128 + 224 U, 128 + 224 V, rounded
// (halves to even) and clamped to 0..255.
TByteTriple FloatYUVToBytes(float y, float u, float v);

class TPixelConverter : public TRefObject {
 public:
  virtual void Encode(TFloatTriple& out, const TFloatTriple& in) const = 0;
  virtual void Decode(TFloatTriple& out, const TFloatTriple& in) const = 0;
  virtual void ToBytes(TByteTriple& out, const TFloatTriple& in) const;
  virtual void FromBytes(TFloatTriple& out, const TByteTriple& in) const;
  // In place over count pixels from index first: read the bytes, decode and
  // write back as RGB bytes (32-bit rows keep their fourth byte).
  virtual void DecodeRow24(uint8_t* row, int32_t first, int32_t count) const;
  virtual void DecodeRow32(uint8_t* row, int32_t first, int32_t count) const;
  // In place: bytes / 255, encoded, written back through ToBytes.
  virtual void EncodeRow32(uint8_t* row, int32_t first, int32_t count) const;
};

// The YUV matrices.
enum : int32_t {
  YUVStandardBT601 = 0,
  YUVStandardBT709 = 1,
  YUVStandardBT2020 = 2,
};

class TYUVPixelConverter : public TPixelConverter {
 public:
  TYUVPixelConverter(float kb, float kr);

  float Kr, Kg, Kb, BlueScale, RedScale, GreenFromRed, GreenFromBlue, InverseBlueScale, InverseRedScale;

  // B, G, R -> Y, U, V.
  void Encode(TFloatTriple& out, const TFloatTriple& in) const override;
  // Y, U, V -> B, G, R.
  void Decode(TFloatTriple& out, const TFloatTriple& in) const override;
  void ToBytes(TByteTriple& out, const TFloatTriple& in) const override;
  // Limited-range bytes: (Y - 16) / 219, (U - 128) / 224, (V - 128) / 224.
  void FromBytes(TFloatTriple& out, const TByteTriple& in) const override;
  void DecodeRow24(uint8_t* row, int32_t first, int32_t count) const override;
  void DecodeRow32(uint8_t* row, int32_t first, int32_t count) const override;
  void EncodeRow32(uint8_t* row, int32_t first, int32_t count) const override;

  // Decodes one row of planar 8-bit samples into packed B, G, R (3 bytes a
  // pixel) or B, G, R, 255 (4 bytes): pixel x takes luma y[x] and chroma
  // u[x / 2], v[x / 2]. Limited range reads the bytes as FromBytes does; full
  // range reads Y / 255 and (U - 128) / 255, (V - 128) / 255. Results equal
  // DecodeRow24 of the packed bytes (for limited range).
  void DecodePlanarRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t count,
                       int32_t bytesPerPixel, bool fullRange) const;
  // The same for two rows that share one chroma row (y1 and dst1 may be
  // null for one row); the chroma terms are worked out once for both.
  void DecodePlanarRowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* dst0,
                           uint8_t* dst1, int32_t count, int32_t bytesPerPixel, bool fullRange) const;
};

// A power law: Encode raises to 1 / Gamma, Decode to Gamma.
class TGammaConverter : public TPixelConverter {
 public:
  explicit TGammaConverter(float gamma) : Gamma(gamma), InverseGamma(1.0f / gamma) {}
  float Gamma, InverseGamma;
  void Encode(TFloatTriple& out, const TFloatTriple& in) const override;
  void Decode(TFloatTriple& out, const TFloatTriple& in) const override;
};

// The sRGB transfer curve (IEC 61966-2-1).
class TGamma24Converter : public TPixelConverter {
 public:
  void Encode(TFloatTriple& out, const TFloatTriple& in) const override;
  void Decode(TFloatTriple& out, const TFloatTriple& in) const override;
};

// Caps the vector width the planar row routines use: 0 SSE2 (or plain code),
// 1 AVX2, 2 AVX-512, 3 AVX-512 with byte permutes (the default: the widest
// the processor has). Every level
// gives the same bytes; tests use this to check that. Returns the old cap.
int32_t SetPlanarRowSimdLimit(int32_t level);

// The shared converter of standard 0 (BT.601), 1 (BT.709) or 2 (BT.2020);
// null for any other standard.
TYUVPixelConverter* GetYUVConverter(int32_t standard);
// Kind 0: a power law of 2.2; kind 1: the sRGB curve; null otherwise.
TPixelConverter* GetGammaConverter(int32_t kind);

}  // namespace tqFloatColorUtils

using tqFloatColorUtils::FloatRGBToBytes;
using tqFloatColorUtils::FloatToByte;
using tqFloatColorUtils::FloatYUVToBytes;
using tqFloatColorUtils::GetGammaConverter;
using tqFloatColorUtils::GetYUVConverter;
using tqFloatColorUtils::SetPlanarRowSimdLimit;
using tqFloatColorUtils::TByteTriple;
using tqFloatColorUtils::TFloatTriple;
using tqFloatColorUtils::TGamma24Converter;
using tqFloatColorUtils::TGammaConverter;
using tqFloatColorUtils::TYUVPixelConverter;
using tqFloatColorUtils::YUVStandardBT2020;
using tqFloatColorUtils::YUVStandardBT601;
using tqFloatColorUtils::YUVStandardBT709;
