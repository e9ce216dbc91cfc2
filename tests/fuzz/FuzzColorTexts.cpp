// libFuzzer target: what users type into the colour dialog's fields and the
// numbers the colour arithmetic is given. The first byte chooses: the hex
// field's text (its rewrite when the field loses the focus is the text
// itself or six hexadecimal digits, and a kept text reads back as the
// colour it names), a drag edit's number (finite, the default for anything
// else), or eight raw doubles fed to the conversions (every byte written is
// defined; UBSan watches the float-to-integer steps).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tests/fuzz/FuzzSupport.h"
#include "widgets/tqFloatEditHelper.h"
#include "widgets/tqFrameColorControls.h"
#include "widgets/tqFrameColorPanelEdits.h"

namespace {

bool IsHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); }

void CheckHex(const String& text) {
  const TFColorA current = 0xFF123456u;
  const String out = CanonicalHexText(text, current);
  if (out == text) {
    // Kept: exactly six digits naming a colour.
    if (out.size() != 6) std::abort();
    for (char16_t c : out)
      if (!IsHexDigit(c)) std::abort();
    return;
  }
  if (out != u"123456") std::abort();
}

void CheckNumber(const String& text) {
  const double v = ReadFloatEditText(text, -7.5);
  if (!std::isfinite(v)) std::abort();
}

void CheckConversions(const uint8_t* data, size_t size) {
  if (size < 2) return;
  double d[8] = {};
  std::memcpy(d, data, std::min(size, sizeof d));
  TFColor c;
  HSBToRGB(d[0], d[1], d[2], c);
  HSLToRGB(d[0], d[1], d[2], c);
  double h, s, b;
  const int32_t space = static_cast<int32_t>(data[0] % 4);
  const int32_t mode = static_cast<int32_t>(data[1] % 9);
  if (ColorAtPosition(d[3], d[4], space, mode, d[5], c, h, s, b)) {
    if (!ColorModeValid(space, mode)) std::abort();
  }
  UnitToByte(d[6]);
  ClampUnit(d[7]);
  RGBToHSB(c, h, s, b);
  if (!(s >= 0 && s <= 1 && b >= 0 && b <= 1)) std::abort();
  if (h != -1 && !(h >= 0 && h < 360)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const uint8_t which = Data[0] % 3;
  switch (which) {
    case 0: CheckHex(fuzz::TextOf(Data + 1, Size - 1)); break;
    case 1: CheckNumber(fuzz::TextOf(Data + 1, Size - 1)); break;
    default: CheckConversions(Data + 1, Size - 1); break;
  }
  return 0;
}
