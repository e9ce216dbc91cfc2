// libFuzzer target: the texts the window host takes from outside, the UTF-8
// an input method delivers, a REELTUNE_DPI value and the resource-manager
// string whose Xft.dpi sets the screen's DPI.
#include <cstdlib>
#include <string>

#include "host/window/HostWindow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  std::u16string out;
  HostAppendUtf8AsUtf16(text.data(), int(text.size()), out);
  // Every unit made is whole UTF-16: a high surrogate is always followed by a
  // low one, and a low one never stands alone.
  for (size_t i = 0; i < out.size(); ++i) {
    const char16_t c = out[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= out.size() || out[i + 1] < 0xDC00 || out[i + 1] > 0xDFFF) std::abort();
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      std::abort();
    }
  }
  if (out.size() > text.size()) std::abort();
  const std::string z = text.substr(0, text.find('\0'));
  const int32_t v = HostParseDpiOverride(z.c_str());
  if (v != 0 && (v < 24 || v > 960)) std::abort();
  const int32_t d = HostDpiFromResources(z.c_str());
  if (d != 0 && (d < 24 || d > 960)) std::abort();
  return 0;
}

extern "C" const char* __asan_default_options() { return "suppressions=" FUZZ_ASAN_SUPPRESSIONS; }
