/*
 * Packs, converts, mixes and compares colours, reads and writes them as text, and copies font
 * parameters. Channel work is done in wider integers and narrowed to bytes at the end, by plain
 * casts, by wrapping through Lo8 or by clamping. The text reader splits at commas and lets the
 * number of fields decide the form, then uses the same packing helpers as other callers. Font
 * functions treat the colours as a base part that can be compared and assigned on its own.
 */
#include "imaging/tqColors.h"

#include <cstdio>
#include <vector>

#include "core/text/tqUnicode.h"

namespace {

inline uint8_t Lo8(int64_t v) { return static_cast<uint8_t>(v & 0xFF); }

// From 20 to 17 at weight 128 this gives 20 + (-384 / 256) = 19; a right shift would round down
// and give 18.
inline int32_t Blend1(int32_t c1, int32_t c2, int32_t w) {
  // Signed product, division truncating toward zero.
  return c1 + (w * (c2 - c1)) / 256;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Expects a character that passed IsHexDigit; the tests rely on digits, capitals and small letters
// following in that order.
int HexValue(char c) {
  if (c <= '9') return c - '0';
  if (c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

// Hexadecimal digits of s (32-bit, later digits shift the first out); any
// other character makes the whole value 0.
uint32_t ParseHexField(const std::string& s) {
  uint32_t v = 0;
  for (char c : s) {
    if (!IsHexDigit(c)) return 0;
    v = (v << 4) | static_cast<uint32_t>(HexValue(c));
  }
  return v;
}

// A decimal 32-bit integer with an optional sign; false when s is not one.
bool ParseDecimalField(const std::string& s, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  if (i >= s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    // Checked after every digit, so long input cannot overflow v. The limit is one above the
    // largest positive value to let "-2147483648" through; without the minus sign the later test
    // rejects it.
    if (v > 0x80000000LL) return false;
  }
  if (negative) v = -v;
  if (v > 0x7FFFFFFFLL) return false;
  value = v;
  return true;
}

// A field of the one- and two-field forms: hexadecimal after "#", else
// decimal. False when malformed.
bool ParseColorField(const std::string& s, int64_t& value) {
  if (!s.empty() && s[0] == '#') {
    value = ParseHexField(s.substr(1));
    return true;
  }
  return ParseDecimalField(s, value);
}

// Empty text gives no fields, but empty parts are kept: "1,,3" gives three fields and "5," gives
// two.
std::vector<std::string> SplitFields(const std::string& s) {
  std::vector<std::string> fields;
  if (s.empty()) return fields;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(',', start);
    if (p == std::string::npos) {
      fields.push_back(s.substr(start));
      break;
    }
    fields.push_back(s.substr(start, p - start));
    start = p + 1;
  }
  return fields;
}

}  // namespace

TFColor MakeFColor(uint8_t Red, uint8_t Green, uint8_t Blue) { return TFColor{Blue, Green, Red}; }

TFColorA MakeFColorA(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t Alpha) {
  // Red 1, green 2, blue 3, alpha 4 gives 0x04010203.
  return static_cast<TFColorA>(Blue) | (static_cast<TFColorA>(Green) << 8) | (static_cast<TFColorA>(Red) << 16) |
         (static_cast<TFColorA>(Alpha) << 24);
}

TFColorA FColorToFColorA(const TFColor& Color, uint8_t Alpha) { return MakeFColorA(Color.R, Color.G, Color.B, Alpha); }

TFColor FColorAToFColor(TFColorA Color) { return TFColor{BlueOf(Color), GreenOf(Color), RedOf(Color)}; }

TFColorA ClearAlpha(TFColorA Color) { return Color & 0x00FFFFFFu; }

// Red and blue change places against TFColorA: red 255, green 128, blue 0 gives 0x0080FF, decimal
// 33023.
TColorRef FColorToColorRef(const TFColor& Color) {
  return static_cast<TColorRef>(Color.R) | (static_cast<TColorRef>(Color.G) << 8) |
         (static_cast<TColorRef>(Color.B) << 16);
}

TFColor ColorRefToFColor(TColorRef Color) {
  return TFColor{static_cast<uint8_t>(Color >> 16), static_cast<uint8_t>(Color >> 8), static_cast<uint8_t>(Color)};
}

TFColorA PremultiplyColor(TFColorA Color) {
  uint32_t a = AlphaOf(Color);
  if (a == 255) return Color;
  if (a == 0) return ZeroColor;
  // Rounds down: channel 200 at alpha 128 gives 25600 / 255 = 100. No channel ends up above its
  // alpha.
  return MakeFColorA(static_cast<uint8_t>(RedOf(Color) * a / 255), static_cast<uint8_t>(GreenOf(Color) * a / 255),
                     static_cast<uint8_t>(BlueOf(Color) * a / 255), static_cast<uint8_t>(a));
}

TFColor AverageFColor(const TFColor& A, const TFColor& B) {
  // The sum is formed as int, so it cannot overflow a byte; halves round down, and 10 with 13
  // gives 11.
  return TFColor{static_cast<uint8_t>((A.B + B.B) >> 1), static_cast<uint8_t>((A.G + B.G) >> 1),
                 static_cast<uint8_t>((A.R + B.R) >> 1)};
}

TFColorA AverageFColorA(TFColorA A, TFColorA B) {
  TFColorA r = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t x = (A >> shift) & 0xFF, y = (B >> shift) & 0xFF;
    r |= ((x + y) >> 1) << shift;
  }
  return r;
}

TFColor BlendFColor(const TFColor& A, const TFColor& B, int32_t Weight) {
  // Weights outside 0..256 are not clamped and the result wraps: from 0 to 255 at weight 512 gives
  // 510, stored as 254.
  return TFColor{Lo8(Blend1(A.B, B.B, Weight)), Lo8(Blend1(A.G, B.G, Weight)), Lo8(Blend1(A.R, B.R, Weight))};
}

TFColorA BlendFColorA(TFColorA A, TFColorA B, int32_t Weight) {
  TFColorA r = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    int32_t x = static_cast<int32_t>((A >> shift) & 0xFF), y = static_cast<int32_t>((B >> shift) & 0xFF);
    // Alpha is mixed like any other channel and does not weight the colours.
    r |= static_cast<TFColorA>(Lo8(Blend1(x, y, Weight))) << shift;
  }
  return r;
}

TFColor InvertFColor(const TFColor& Color) {
  return TFColor{static_cast<uint8_t>(255 - Color.B), static_cast<uint8_t>(255 - Color.G),
                 static_cast<uint8_t>(255 - Color.R)};
}

// For a byte, XOR with 0xFF equals 255 minus the value; the zero top byte of the mask keeps alpha.
TFColorA InvertFColorA(TFColorA Color) { return Color ^ 0x00FFFFFFu; }

bool SameFColor(const TFColor& A, const TFColor& B) { return A == B; }

bool SameFColorA(TFColorA A, TFColorA B, bool IgnoreTransparent) {
  if (A == B) return true;
  return IgnoreTransparent && AlphaOf(A) == 0 && AlphaOf(B) == 0;
}

void BlendPixelOver(TFColorA& Pixel, TFColorA Color) {
  const int32_t a = AlphaOf(Color);
  const int32_t pa = AlphaOf(Pixel);
  if (a == 0) return;
  // An opaque colour hides the pixel, and a fully transparent pixel adds nothing, so Color is
  // taken exactly, including its alpha.
  if (a == 255 || pa == 0) {
    Pixel = Color;
    return;
  }
  TFColorA result = 0;
  if (pa == 255) {
    for (int shift = 0; shift < 24; shift += 8) {
      int32_t p = static_cast<int32_t>((Pixel >> shift) & 0xFF), c = static_cast<int32_t>((Color >> shift) & 0xFF);
      // An opaque pixel needs no division by the resulting alpha. From 0 towards 255 at alpha 128
      // this gives 32640 >> 8 = 127.
      result |= static_cast<TFColorA>(Lo8(p + ((a * (c - p)) >> 8))) << shift;
    }
    Pixel = result | 0xFF000000u;
    return;
  }
  // The combined alpha. Both alphas are at least 1 here, so t is never zero; 128 over 128 gives
  // 256 - 64 = 192.
  const int32_t t = a + pa - ((a * pa) >> 8);
  // A 16-bit reciprocal replaces one division per channel; for t = 192 it is 341.
  const int64_t k = 65536 / t;
  for (int shift = 0; shift < 24; shift += 8) {
    int32_t p = static_cast<int32_t>((Pixel >> shift) & 0xFF), c = static_cast<int32_t>((Color >> shift) & 0xFF);
    int64_t q = static_cast<int64_t>(p) * pa;
    // The pixel's share, less what Color covers, plus Color's share, divided by t. With both
    // alphas 128, pixel channel 0 and colour channel 255 this is (32640 * 341) >> 16 = 169.
    int64_t v = ((q + a * (c - (q >> 8))) * k) >> 16;
    if (v > 255) v = 255;  // rounding of k can overshoot the top by a hair
    if (v < 0) v = 0;
    result |= static_cast<TFColorA>(v) << shift;
  }
  // t can reach 256, as with both alphas 254 (508 - 252), and must be cut to fit the byte.
  Pixel = result | (static_cast<TFColorA>(t < 256 ? t : 255) << 24);
}

std::string ColorToStr(TFColorA Color, int32_t Format, bool WithAlpha) {
  char buf[64];
  const unsigned r = RedOf(Color), g = GreenOf(Color), b = BlueOf(Color), a = AlphaOf(Color);
  switch (Format) {
    case 1:
      std::snprintf(buf, sizeof buf, "#%02X%02X%02X", r, g, b);
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "%u,%u,%u", r, g, b);
      break;
    default:
      std::snprintf(buf, sizeof buf, "%u", r + 256 * g + 65536 * b);
      break;
  }
  std::string s = buf;
  // Alpha 255 is left out because the reader assumes it when the field is absent. Red 255, green
  // 128, blue 0, alpha 128 in format 0 gives "33023,128".
  if (WithAlpha && a < 255) {
    s += ',';
    s += std::to_string(a);
  }
  return s;
}

TFColorA StrToColor(const String& Text) { return ByteStrToColorDef(UnicodeToUtf8(Text), ZeroColor); }

TFColorA ByteStrToColor(const std::string& Bytes) { return ByteStrToColorDef(Bytes, ZeroColor); }

TFColorA ByteStrToColorDef(const std::string& Bytes, TFColorA Default) {
  const std::vector<std::string> f = SplitFields(Bytes);
  // Only the number of fields leads to Default; malformed numbers are handled field by field
  // below.
  if (f.empty() || f.size() > 4) return Default;
  int64_t v = 0;
  if (f.size() <= 2) {
    TFColorA color;
    if (!f[0].empty() && f[0][0] == '#') {
      // The digits RRGGBB already have the bit order of TFColorA, while the decimal form is a
      // COLORREF and needs red and blue exchanged.
      color = ParseHexField(f[0].substr(1)) & 0x00FFFFFFu;
    } else {
      if (!ParseDecimalField(f[0], v)) v = 0;
      color = FColorToFColorA(ColorRefToFColor(static_cast<TColorRef>(v)), 0);
    }
    int64_t alpha = 255;
    // Alpha may be decimal or hexadecimal here, so "#80" means 128. It is clamped to 0..255, and a
    // field that cannot be read leaves it at 255.
    if (f.size() == 2 && ParseColorField(f[1], v)) alpha = v < 0 ? 0 : (v > 255 ? 255 : v);
    return ClearAlpha(color) | (static_cast<TFColorA>(alpha) << 24);
  }
  // Start values for fields that are absent or unreadable: "1,,3" gives green 0 and alpha 255.
  // Readable values keep their low byte, so 300 becomes 44.
  uint8_t c[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < f.size(); ++i)
    if (ParseDecimalField(f[i], v)) c[i] = Lo8(v);
  return MakeFColorA(c[0], c[1], c[2], c[3]);
}

void MakeFontColors(TFontColors& Colors, const TFColor& Color, const TFColor& Color2, bool SingleColor) {
  Colors.Color = Color;
  Colors.Color2 = Color2;
  Colors.SingleColor = SingleColor;
}

void MakeFontParams(TFontParams& Params, const String& Name, float Size, uint8_t Style, const TFColor& Color,
                    const TFColor& Color2, bool SingleColor) {
  Params.Name = Name;
  Params.Size = Size;
  Params.Style = Style;
  MakeFontColors(Params, Color, Color2, SingleColor);
}

bool AssignFontParams(TFontParams& Dest, const TFontParams& Source, uint32_t Mask) {
  bool changed = false;
  if ((Mask & fpName) && Dest.Name != Source.Name) {
    Dest.Name = Source.Name;
    changed = true;
  }
  if ((Mask & fpSize) && Dest.Size != Source.Size) {
    Dest.Size = Source.Size;
    changed = true;
  }
  if ((Mask & fpStyle) && Dest.Style != Source.Style) {
    Dest.Style = Source.Style;
    changed = true;
  }
  // SameFontColors ignores Color2 when both sides are single-colour, so a difference in Color2
  // alone is then neither copied nor reported.
  if ((Mask & fpColors) && !SameFontColors(Dest, Source)) {
    // Assigns only the base part, with both colours and the flag; name, size and style stay as
    // they are.
    static_cast<TFontColors&>(Dest) = static_cast<const TFontColors&>(Source);
    changed = true;
  }
  return changed;
}

bool SameFontParams(const TFontParams& A, const TFontParams& B) {
  return A.Name == B.Name && A.Size == B.Size && A.Style == B.Style;
}

bool SameFontColors(const TFontColors& A, const TFontColors& B) {
  if (A.SingleColor != B.SingleColor || !(A.Color == B.Color)) return false;
  return A.SingleColor || A.Color2 == B.Color2;
}

bool SameFontParamsColors(const TFontParams& A, const TFontParams& B) { return SameFontColors(A, B); }
