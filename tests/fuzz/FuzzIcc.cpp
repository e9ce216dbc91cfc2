// libFuzzer target: ICC profile bytes through the profile constructor and a
// transform to and from sRGB, with a colour converted through it.
#include <vector>

#include "imaging/tqColorProfile.h"
#include "imaging/tqColors.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::vector<uint8_t> bytes(Data, Data + Size);
  try {
    TRefPtr<TColorProfile> p = TRefPtr<TColorProfile>::Adopt(ColorProfileFromData(bytes, u"fuzz.icc"));
    if (!p) return 0;
    TRefPtr<TColorTransform> to = TRefPtr<TColorTransform>::Adopt(CreateColorTransform(p.get(), GetSRGBColorProfile()));
    TRefPtr<TColorTransform> from = TRefPtr<TColorTransform>::Adopt(CreateColorTransform(GetSRGBColorProfile(), p.get()));
    TFColor in{}, out{};
    TransformColor(p.get(), out, in);
  } catch (const std::exception&) {
  }
  return 0;
}
