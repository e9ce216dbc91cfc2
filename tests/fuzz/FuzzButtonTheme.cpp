// libFuzzer target: button keys and themes. The bytes are read as a
// "Button: " key (which must round-trip through MakeButtonKey), as one patch
// entry, and as a theme's settings document whose buttons are rendered from
// a small image of the theme's size, at widths around the theme's own; and
// as the JSON text of a parameter theme.
#include <cstddef>
#include <cstdint>

#include "core/text/tqUnicode.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/tqPixelFormat.h"
#include "content/tqBtnWizzard.h"
#include "content/tqButtonGenerator2.h"
#include "slides/objects/tqKivObjects4.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string bytes = fuzz::Bytes(Data, Size);
  const String text = Utf8ToUnicode(bytes);
  String name;
  int32_t s = 0, w = 0, h = 0, sa = 0, l = 0;
  if (ParseButtonKeyText(u"Button: " + text, name, s, w, h, sa, l)) {
    String name2;
    int32_t s2, w2, h2, sa2, l2;
    if (!ParseButtonKeyText(MakeButtonKey(s, w, h, sa, l, name), name2, s2, w2, h2, sa2, l2)) __builtin_trap();
    if (name2 != name || s2 != s || w2 != w || h2 != h || sa2 != sa || l2 != l) __builtin_trap();
  }
  ParseBtnIniString(text);
  // As a parameter theme: the states and their patch rectangles.
  TKivButtonGenerator g;
  g.LoadFromText(text);
  for (int32_t state = 0; state < 3; ++state) {
    const TRect r = g.GetPatchRect(state);
    if (r.Left < 0 || r.Left > 200 || r.Right != 1200 - r.Left) __builtin_trap();
    g.GetStateParams(state);
  }
  int32_t cs = 0;
  String theme;
  ParseCustomBtnKey(u"CustomBtn:" + text, cs, theme);

  TRefPtr<TKivButtonProducer> p = MakeRef<TKivButtonProducer>(
      u"Fuzz",
      [](const String&) -> TImagePtr { return nullptr; }, nullptr);
  if (!p->LoadSettings(bytes)) return 0;
  if (p->ImageWidth < 1 || p->ImageHeight < 1 || p->ImageWidth > 64 || p->ImageHeight > 64) return 0;
  const int32_t iw = p->ImageWidth, ih = p->ImageHeight;
  p->LoadImage = [iw, ih](const String&) {
    TSysBitmap* b = NewSysBitmap(iw, ih, pfA8R8G8B8());
    b->FillRect(TRect{0, 0, iw, ih}, 0xFF808080u);
    return TImagePtr::Adopt(CreateImageFromBitmap(b, true, String()));
  };
  ClearButtonPatchCache();
  for (int32_t state = 0; state < 3; ++state)
    for (int32_t width : {0, iw / 2, iw, iw + 7})
      if (!p->MakeButton(state, false, width, 17, -20, 5)) __builtin_trap();
  return 0;
}
