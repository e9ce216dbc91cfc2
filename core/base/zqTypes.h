// Small conversions every layer uses: numbers to text, memory and GUID
// comparison, GUIDs, 32-bit arithmetic, byte-buffer accessors, index ranges
// and 16.16 fixed point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"

using TDynStringArray = std::vector<String>;
using TDynObjectArray = std::vector<TRefObject*>;

// Index range; empty when Count < 1.
struct TRange {
  int32_t Start = 0;
  int32_t Count = 0;
  friend bool operator==(const TRange&, const TRange&) = default;
};

// Standard 16-byte GUID layout.
struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
};
static_assert(sizeof(TGUID) == 16);

// 16.16 fixed point and float points of the graphics layer.
using TFixed = int32_t;
struct TFixedPoint {
  TFixed X = 0;
  TFixed Y = 0;
};
struct TFloatPoint {
  float X = 0;
  float Y = 0;
};

String IntToHex(int64_t value, int digits);
String IntToStr(int32_t value);
String Int64ToStr(int64_t value);
String IntToStrPadded(int32_t value, int width, char16_t pad);
String FloatToStrTrimmed(double value, int decimals);
String CopyCharsToString(const char16_t* buffer, size_t start, size_t count);

bool CompareMem(const void* a, const void* b, size_t length);
bool IsEqualGUID(const TGUID& a, const TGUID& b);
void CreateGUID(TGUID& guid);
String GUIDToString(const TGUID& guid);
// A new GUID in its 38-character braced upper-case form.
String NewGuidText();

int32_t MulDiv(int32_t a, int32_t b, int32_t c);
int32_t Max(int32_t a, int32_t b);
int32_t EnsureRange(int32_t value, int32_t low, int32_t high);

uint32_t ReadUInt32At(const void* buffer, size_t offset);
uint32_t ReadUInt32BEAt(const void* buffer, size_t offset);
float ReadSingleAt(const void* buffer, size_t offset);
void WriteUInt32At(uint32_t value, void* buffer, size_t offset);
void WriteSingleAt(float value, void* buffer, size_t offset);

int32_t RangeLast(const TRange& r);
void SetRange(TRange& r, int32_t start, int32_t count);
void SetRangeBounds(TRange& r, int32_t first, int32_t last);
void IntersectRange(TRange& a, const TRange& b);
void IncludeInRange(TRange& r, int32_t index);

float FixedToFloat(TFixed value);
TFixed FloatToFixed(float x);
TFixedPoint PointFToFixed(const TFloatPoint& p);

// Arithmetic of the expression engine and the colour filters, with the exact
// rules their stored results depend on.

// 1 for b = 0; 0 for a = 0 and b > 0; an integral exponent up to 2^31 - 1
// in magnitude by repeated squaring; otherwise exp(b ln a).
double Power(double base, double exponent);
// The angle of the point (b, a).
double MathArcTan2(double a, double b);
// Ties to even.
double MathRound(double x);
double MathCeil(double x);
double MathFrac(double x);
// From 0 to 1 inclusive, from a generator of the calling thread.
double MathRnd();
