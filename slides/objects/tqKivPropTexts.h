// Conversions between the texts in which object properties are stored and
// typed values: booleans, floats, integer pairs, colours, rectangles, points,
// font styles and the key of a sized text picture. Free functions without
// state; numbers read and write "." as the separator under every locale.
#pragma once

#include <array>
#include <cstdint>

#include "core/base/SysObj.h"
#include "core/base/zqTypes.h"
#include "documents/ini/tqIni.h"
#include "imaging/tqColors.h"

struct TIntPair {
  int32_t A = 0, B = 0;
  friend bool operator==(const TIntPair&, const TIntPair&) = default;
};
using TFloat3 = std::array<float, 3>;
using TFloat4 = std::array<float, 4>;  // Left, Top, Right, Bottom

// "1" or "0".
String BoolToValueText(bool value);
// True exactly for "1".
bool ValueTextIsTrue(const String& text);
// At most 6 decimals, trailing zeros and point removed, never an exponent.
String FloatToValueText(double value);
// "," and "." both separate decimals; at most three decimals are kept (cut,
// not rounded); a text that does not convert gives 0.
float ParseFloatValueText(const String& text);

TIntPair ReadIntPairProp(const TIniItem* item, const TIntPair& def);
// Red, green, blue.
std::array<uint8_t, 3> ReadColorProp(const TIniItem* item, const std::array<uint8_t, 3>& def);
TFColorA ReadColorAlphaProp(const TIniItem* item, TFColorA def);
TFloat4 ReadRectProp(const TIniItem* item, const TFloat4& def);
TFloat3 ReadPoint3Prop(const TIniItem* item, const TFloat3& def);
TFloatPoint ReadPointProp(const TIniList* node, const String& key, const TFloatPoint& def);
// Fields "Bold", "Italic", "Underline", "StrikeOut" (exact case).
uint8_t ReadFontStyleProp(const TIniItem* item);
// The same with "fsBold", "fsItalic", "fsUnderline", "fsStrikeOut".
uint8_t ReadFontStyleKey(const TIniList* node, const String& key);
// 0xRRGGBB into red, green, blue.
std::array<uint8_t, 3> ColorToRGB(uint32_t color);
// "TextWithSize:" width ":" height ":" text (the text may hold colons); a
// malformed number gives 0. False when the key lacks the prefix.
bool ParseTextWithSizeKey(const String& key, int32_t& width, int32_t& height, String& text);
