/*
 * Writes the text parameters that shape a text picture into a colon-separated key and reads such a
 * key back. Both directions rely on one field order, so a field added to MakeTextBitmapKey must be
 * added at the same place in ParseTextBitmapKey, with the field counts there raised. The parser
 * changes the caller's parameters only after the last field has passed.
 */
#include "slides/objects/tqKivTextParams.h"

#include <charconv>
#include <cmath>
#include <string>

#include "slides/objects/tqKivPropTexts.h"

namespace {

// A number field in the key's own form; false for anything else.
bool ReadDouble(const String& s, double& v) {
  std::string b;
  for (char16_t c : s) {
    // Narrowing would otherwise turn U+0131 into the byte 0x31 and pass it as the digit 1.
    if (c >= 128) return false;
    b += static_cast<char>(c);
  }
  if (b.empty()) return false;
  const auto r = std::from_chars(b.data(), b.data() + b.size(), v);
  // The whole field must be used up, so 1.5x fails, and the inf and nan that from_chars accepts
  // are refused.
  return r.ec == std::errc() && r.ptr == b.data() + b.size() && std::isfinite(v);
}

}  // namespace

String MakeTextBitmapKey(const TTextParams& p, const std::vector<String>& lines, bool textTransform) {
  String k = u"Text: " + p.FontName;
  auto add = [&k](const String& s) {
    k += u':';
    k += s;
  };
  add(FloatToValueText(p.RenderScale));
  add(FloatToValueText(p.SubPixelOffset.X));
  add(FloatToValueText(p.SubPixelOffset.Y));
  add(IntToStr(p.FontStyle));
  add(IntToStr(p.Alignment));
  add(FloatToValueText(p.HeightFactor));
  add(IntToStr(p.LineSpacing));
  add(textTransform ? u"1" : u"0");
  for (const String& l : lines) add(l);
  return k;
}

bool ParseTextBitmapKey(const String& key, TTextParams& params, bool& textTransform, String* lines) {
  static const String prefix = u"Text: ";
  if (key.compare(0, prefix.size(), prefix) != 0) return false;
  // The font name holds no colon; the nine fields follow it.
  std::vector<String> f;
  size_t pos = prefix.size();
  while (f.size() < 9) {
    const size_t c = key.find(u':', pos);
    if (c == String::npos) break;
    f.push_back(key.substr(pos, c - pos));
    pos = c + 1;
  }
  String rest;
  if (f.size() == 9) {
    rest = key.substr(pos);
  } else if (f.size() == 8 && pos <= key.size()) {
    f.push_back(key.substr(pos));  // no lines
  } else {
    return false;
  }
  double scale, ox, oy, style, align, hf, spacing, flag;
  if (!ReadDouble(f[1], scale) || !ReadDouble(f[2], ox) || !ReadDouble(f[3], oy) || !ReadDouble(f[4], style) ||
      !ReadDouble(f[5], align) || !ReadDouble(f[6], hf) || !ReadDouble(f[7], spacing) || !ReadDouble(f[8], flag))
    return false;
  // Checked before the integer casts below, since converting an out-of-range double to an integer
  // is undefined.
  if (style < 0 || style > 15 || align < 0 || align > 2 || std::fabs(spacing) > 1e9) return false;
  // Starts from the caller's values so that the colour, which no key holds, survives.
  TTextParams p = params;
  p.FontName = f[0];
  p.RenderScale = scale;
  p.SubPixelOffset = TFloatPoint{static_cast<float>(ox), static_cast<float>(oy)};
  p.FontStyle = static_cast<uint8_t>(style);
  p.Alignment = static_cast<uint8_t>(align);
  p.HeightFactor = hf;
  p.LineSpacing = static_cast<int32_t>(spacing);
  params = p;
  textTransform = flag != 0;
  if (lines) *lines = rest;
  return true;
}
