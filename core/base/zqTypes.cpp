/*
 * Turns numbers and GUIDs into UTF-16 text, reads and writes 32-bit values in byte buffers, and
 * does the range, fixed-point and floating-point arithmetic with fixed rules for edge cases.
 * Numbers become plain ASCII first and are then widened unit by unit. The float accessors go
 * through the integer ones, and ranges are combined through their inclusive last index. Nothing is
 * kept between calls except the generators: MathRnd has one per thread, and CreateGUID falls back
 * on rand when the system gives no random bytes.
 */
#include "core/base/zqTypes.h"

#include <sys/random.h>

#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

// Each char becomes one unit without decoding, so the input must be ASCII, as formatted numbers
// are.
String Widen(const char* s, size_t n) { return String(s, s + n); }
String Widen(const std::string& s) { return Widen(s.data(), s.size()); }

}  // namespace

String IntToHex(int64_t value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  // Unsigned, so that the shift below brings in zeros and the loop ends for negative values too:
  // -1 gives sixteen F digits, exactly what buf holds.
  uint64_t v = static_cast<uint64_t>(value);
  char buf[16];
  int n = 0;
  do {
    buf[n++] = kHex[v & 15];
    v >>= 4;
  } while (v);
  String out;
  // digits is a minimum, not a limit: 0x1A with 4 digits gives 001A, while a longer number is
  // never cut.
  for (int i = n; i < digits; ++i) out.push_back(u'0');
  while (n) out.push_back(static_cast<char16_t>(buf[--n]));
  return out;
}

String IntToStr(int32_t value) { return Widen(std::to_string(value)); }

String Int64ToStr(int64_t value) { return Widen(std::to_string(value)); }

String IntToStrPadded(int32_t value, int width, char16_t pad) {
  String s = IntToStr(value);
  // The cast keeps the comparison signed; a negative width then adds nothing instead of turning
  // into a huge count.
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), pad);
  return s;
}

String FloatToStrTrimmed(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  // The largest double has 309 digits before the point, which leaves room for a sign, the point
  // and 89 decimals. If the text does not fit, to_chars reports an error and to_string supplies
  // six decimals.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string s = r.ec == std::errc() ? std::string(buf, r.ptr) : std::to_string(value);
  // Without a decimal point the trailing zeros carry value: 100 must not become 1.
  if (decimals <= 0) return Widen(s);
  size_t end = s.size();
  while (end > 0 && s[end - 1] == '0') --end;
  if (end == s.size()) return Widen(s);
  // The point goes together with the last zero: 2.00 becomes 2, while 1.50 takes the loop below
  // and becomes 1.5.
  if (end > 0 && s[end - 1] == '.') return Widen(s.data(), end - 1);
  for (size_t i = end; i-- > 0;) {
    if (s[i] == 'E' || s[i] == 'e') break;
    if (s[i] == '.') return Widen(s.data(), end);
  }
  return Widen(s);
}

String CopyCharsToString(const char16_t* buffer, size_t start, size_t count) {
  return String(buffer + start, count);
}

bool CompareMem(const void* a, const void* b, size_t length) { return std::memcmp(a, b, length) == 0; }

bool IsEqualGUID(const TGUID& a, const TGUID& b) { return CompareMem(&a, &b, sizeof(TGUID)); }

void CreateGUID(TGUID& guid) {
  uint8_t bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes)) {
    // A random (version 4, RFC 4122 variant) GUID, as the system generator makes.
    std::memcpy(&guid, bytes, 16);
    guid.D3 = static_cast<uint16_t>((guid.D3 & 0x0FFF) | 0x4000);
    guid.D4[0] = static_cast<uint8_t>((guid.D4[0] & 0x3F) | 0x80);
    return;
  }
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(std::rand() % 256);
  std::memcpy(&guid, bytes, 16);
}

String GUIDToString(const TGUID& g) {
  String s = u"{" + IntToHex(g.D1, 8) + u"-" + IntToHex(g.D2, 4) + u"-" + IntToHex(g.D3, 4) + u"-";
  for (int i = 0; i < 8; ++i) {
    // The dash after the second byte of D4 completes the 8-4-4-4-12 grouping.
    if (i == 2) s += u"-";
    s += IntToHex(g.D4[i], 2);
  }
  return s + u"}";
}

String NewGuidText() {
  TGUID guid;
  CreateGUID(guid);
  return GUIDToString(guid);
}

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  // The product needs 64 bits: 100000 * 100000 / 50000 gives 200000 although the product exceeds
  // 32 bits. The quotient is cut toward zero; c must not be 0.
  int64_t p = static_cast<int64_t>(a) * b;
  return static_cast<int32_t>(p / c);
}

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

int32_t EnsureRange(int32_t value, int32_t low, int32_t high) {
  if (low > value) return low;
  if (high < value) return high;
  return value;
}

uint32_t ReadUInt32At(const void* buffer, size_t offset) {
  // Assembled byte by byte, so neither the alignment of the buffer nor the byte order of the
  // machine matters: 01 02 00 00 reads as 513. The caller must provide four readable bytes at
  // offset.
  const uint8_t* p = static_cast<const uint8_t*>(buffer) + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t ReadUInt32BEAt(const void* buffer, size_t offset) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer) + offset;
  return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

float ReadSingleAt(const void* buffer, size_t offset) {
  uint32_t bits = ReadUInt32At(buffer, offset);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

void WriteUInt32At(uint32_t value, void* buffer, size_t offset) {
  uint8_t* p = static_cast<uint8_t*>(buffer) + offset;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void WriteSingleAt(float value, void* buffer, size_t offset) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  WriteUInt32At(bits, buffer, offset);
}

// An empty range with Count 0 gives Start - 1, which SetRangeBounds turns back into Count 0.
int32_t RangeLast(const TRange& r) { return r.Start + r.Count - 1; }

void SetRange(TRange& r, int32_t start, int32_t count) {
  r.Start = start;
  r.Count = count;
}

void SetRangeBounds(TRange& r, int32_t first, int32_t last) {
  r.Start = first;
  r.Count = last - first + 1;
}

void IntersectRange(TRange& a, const TRange& b) {
  int32_t start = a.Start > b.Start ? a.Start : b.Start;
  int32_t lastA = RangeLast(a), lastB = RangeLast(b);
  int32_t last = lastA < lastB ? lastA : lastB;
  a.Start = start;
  // Ranges that do not meet give a Count below 1, which means empty: 0..2 with 5..6 gives start 5,
  // last 2 and Count -2.
  a.Count = last - start + 1;
}

void IncludeInRange(TRange& r, int32_t index) {
  if (r.Count < 1) {
    SetRange(r, index, 1);
    return;
  }
  int32_t last = RangeLast(r);
  // Any gap is filled, since a range has no holes: 2..4 with index 7 becomes 2..7, Count 6.
  SetRangeBounds(r, index < r.Start ? index : r.Start, index > last ? index : last);
}

float FixedToFloat(TFixed value) { return static_cast<float>(static_cast<double>(value) * (1.0 / 65536.0)); }

TFixed FloatToFixed(float x) {
  float v = 65536.0f * x - 0.5f;
  return static_cast<TFixed>(std::nearbyintf(v));  // default rounding: ties to even
}

TFixedPoint PointFToFixed(const TFloatPoint& p) { return {FloatToFixed(p.X), FloatToFixed(p.Y)}; }

// ---- arithmetic ----

double Power(double base, double exponent) {
  // Tested before the zero base, so that 0 to the power 0 is 1.
  if (exponent == 0) return 1;
  if (base == 0 && exponent > 0) return 0;
  // This path also serves negative bases, for which the logarithm below would give NaN. For 3 to
  // the power 5 (binary 101) the result takes the factors 3 and 81, giving 243.
  if (exponent == std::trunc(exponent) && std::fabs(exponent) <= 2147483647.0) {
    int64_t n = static_cast<int64_t>(exponent);
    double b = base;
    if (n < 0) {
      b = 1 / base;
      n = -n;
    }
    double result = 1;
    while (n > 0) {
      if (n & 1) result *= b;
      b *= b;
      n >>= 1;
    }
    return result;
  }
  return std::exp(exponent * std::log(base));
}

double MathArcTan2(double a, double b) {
  constexpr double pi = 3.141592653589793;
  if (b == 0) {
    if (a == 0) return 0;
    return a > 0 ? pi / 2 : -pi / 2;
  }
  double r = std::atan(a / b);
  // atan covers only the right half-plane. For a = b = -1 it gives pi/4; adding pi and taking off
  // a full turn gives -3pi/4.
  if (b < 0) {
    r += pi;
    if (r > pi) r -= 2 * pi;
  }
  return r;
}

double MathRound(double x) {
  // Values of 2^52 and more are integers already (and NaN stays NaN).
  if (!(std::fabs(x) < 4503599627370496.0)) return x;
  const double t = std::trunc(x);
  const double f = x - t;
  // 2.5 has the even whole part 2 and stays there; 3.5 goes to 4 and -1.5 to -2.
  if (std::fabs(f) == 0.5) return std::fmod(t, 2) == 0 ? t : t + (x > 0 ? 1 : -1);
  return std::round(x);
}



double MathCeil(double x) {
  double c = std::trunc(x);
  if (x - c > 0) c += 1;
  // Taken as a 32-bit signed integer; out of range (or NaN) it is left as it is.
  if (!(std::fabs(c) < 9.0e18)) return c;
  return static_cast<double>(
      static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(c)))));
}

double MathFrac(double x) {
  if (!(std::fabs(x) < 4503599627370496.0)) return std::isnan(x) ? x : 0;
  return x - std::trunc(x);
}

double MathRnd() {
  // One generator per thread: formulas are evaluated on several render
  // threads at once, and a shared generator would be a data race.
  thread_local std::mt19937 generator{std::random_device{}()};
  // The highest draw equals the divisor below, which makes the result span 0 to 1.
  std::uniform_int_distribution<int32_t> range(0, 2147483646);
  return range(generator) * (1.0 / 2147483646.0);
}
