/*
 * Turns stored property texts into typed values and back. The list readers split an item at commas
 * and fall back to the caller's default as a whole when the number of fields is wrong, while
 * single fields get their own default. Font styles become a bit mask, in which unknown names are
 * ignored. The float parser works on its own characters and accepts either decimal separator, and
 * the key parser takes a sized text key apart field by field.
 */
#include "slides/objects/tqKivPropTexts.h"

#include <charconv>
#include <string>

#include "core/text/tqByteString.h"

String BoolToValueText(bool value) { return value ? u"1" : u"0"; }

bool ValueTextIsTrue(const String& text) { return text == u"1"; }

String FloatToValueText(double value) { return FloatToStrTrimmed(value, 6); }

float ParseFloatValueText(const String& text) {
  std::string s;
  s.reserve(text.size());
  int32_t counted = 0;
  for (char16_t c : text) {
    if (c >= 128) return 0;  // not a number in any form
    char b = static_cast<char>(c);
    if (b == ',') b = '.';
    if (counted > 0 || b == '.') {
      // The separator itself is counted, so "1,23456" becomes "1.234". The loop stops there, and
      // whatever follows the third decimal is not examined. A second separator before that point
      // stays in the text and makes the conversion fail.
      if (counted == 3) {
        // The separator and two characters are counted; the next one is
        // the last that is converted.
        s += b;
        break;
      }
      ++counted;
    }
    s += b;
  }
  // The run-time conversion: surrounding blanks and a leading "+" allowed,
  // nothing else around the number.
  size_t first = 0, last = s.size();
  while (first < last && s[first] == ' ') ++first;
  while (last > first && s[last - 1] == ' ') --last;
  // std::from_chars does not accept a leading plus sign, so it is removed first.
  if (first < last && s[first] == '+') ++first;
  if (first >= last) return 0;
  double value = 0;
  const auto r = std::from_chars(s.data() + first, s.data() + last, value);
  // The number must reach the end of the trimmed text: "12px" gives 0, as does a value out of
  // range.
  if (r.ec != std::errc() || r.ptr != s.data() + last) return 0;
  return static_cast<float>(value);
}

TIntPair ReadIntPairProp(const TIniItem* item, const TIntPair& def) {
  const TCommaList list = TIniItem::GetList(item, ',');
  if (list.GetCount() != 2) return def;
  return TIntPair{list.GetInt(0, def.A), list.GetInt(1, def.B)};
}

std::array<uint8_t, 3> ReadColorProp(const TIniItem* item, const std::array<uint8_t, 3>& def) {
  // The default is given as opaque, and the alpha of the parsed colour is dropped.
  const TFColorA c = ByteStrToColorDef(TIniItem::GetRawValue(item).ToUtf8(), MakeFColorA(def[0], def[1], def[2], 255));
  return {RedOf(c), GreenOf(c), BlueOf(c)};
}

TFColorA ReadColorAlphaProp(const TIniItem* item, TFColorA def) {
  return ByteStrToColorDef(TIniItem::GetRawValue(item).ToUtf8(), def);
}

namespace {

template <size_t N>
std::array<float, N> ReadFloats(const TIniItem* item, const std::array<float, N>& def) {
  const TCommaList list = TIniItem::GetList(item, ',');
  // A list with too few or too many fields is rejected entirely, so a partial list never mixes
  // with the defaults.
  if (list.GetCount() != static_cast<int32_t>(N)) return def;
  std::array<float, N> r;
  for (size_t i = 0; i < N; ++i) r[i] = static_cast<float>(list.GetFloat(static_cast<int32_t>(i), def[i]));
  return r;
}

// The position in names decides the bit: "Bold,Underline" gives 1 + 4 = 5. Both name tables must
// therefore keep the same order. A repeated name changes nothing.
uint8_t ReadStyle(const TIniItem* item, const char* const names[4]) {
  const TCommaList list = TIniItem::GetList(item, ',');
  uint8_t style = 0;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    TByteString f;
    list.GetField(f, i);
    for (int b = 0; b < 4; ++b)
      if (f.Compare(TByteString::FromUtf8(names[b])) == 0) style |= static_cast<uint8_t>(1 << b);
  }
  return style;
}

}  // namespace

TFloat4 ReadRectProp(const TIniItem* item, const TFloat4& def) { return ReadFloats(item, def); }

TFloat3 ReadPoint3Prop(const TIniItem* item, const TFloat3& def) { return ReadFloats(item, def); }

TFloatPoint ReadPointProp(const TIniList* node, const String& key, const TFloatPoint& def) {
  const std::array<float, 2> r = ReadFloats(TIniList::FindValue(node, key), std::array<float, 2>{def.X, def.Y});
  return TFloatPoint{r[0], r[1]};
}

uint8_t ReadFontStyleProp(const TIniItem* item) {
  static const char* const names[4] = {"Bold", "Italic", "Underline", "StrikeOut"};
  return ReadStyle(item, names);
}

uint8_t ReadFontStyleKey(const TIniList* node, const String& key) {
  static const char* const names[4] = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
  return ReadStyle(TIniList::FindValue(node, key), names);
}

std::array<uint8_t, 3> ColorToRGB(uint32_t color) {
  return {static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color)};
}

bool ParseTextWithSizeKey(const String& key, int32_t& width, int32_t& height, String& text) {
  static const String prefix = u"TextWithSize:";
  width = height = 0;
  text.clear();
  const bool prefixed = key.compare(0, prefix.size(), prefix) == 0;
  // The added colon ends the last field even when the key stops after the height.
  const String k = key + u":";
  // Parsing starts behind the prefix length even if the prefix did not match, so the outputs may
  // be filled although the result is false.
  size_t pos = prefix.size();
  auto field = [&](size_t& p) {
    while (p < k.size() && k[p] == u' ') ++p;
    const size_t end = k.find(u':', p);
    const String f = k.substr(p, end == String::npos ? String::npos : end - p);
    p = end == String::npos ? k.size() : end + 1;
    return f;
  };
  auto toInt = [](const String& f) {
    const TByteString b = TByteString::FromStr(f);
    return b.ToIntDef(0);
  };
  // substr throws for a start beyond the end, so keys too short for that are turned away here.
  if (pos > k.size()) return false;
  // Each call moves pos behind the field's colon, so width must be read before height.
  // "TextWithSize:120:40:a:b" gives 120, 40 and the text "a:b".
  width = toInt(field(pos));
  height = toInt(field(pos));
  while (pos < key.size() && key[pos] == u' ') ++pos;
  // Taken from key and not from k, so the added colon does not end up in the text.
  if (pos < key.size()) text = key.substr(pos);
  return prefixed;
}
