// Fuzzes text layout with arbitrary UTF-16 (lone surrogates, controls, marks,
// mixed scripts and directions): font fallback, bidirectional order,
// shaping, carets, range widths and glyph queries, on pinned fonts. The first
// byte picks direction, style and size; the rest are little-endian units.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/text/tqUnicode.h"
#include "text/fonts/ftFontFaces.h"
#include "text/fonts/ftTextElement.h"
#include "text/fonts/tqFontSubstitute.h"

namespace {

// Runs once, from the static in the entry point, before any text element exists, so every input is
// laid out at 96 dpi with the same four font files.
bool Setup() {
  SetScreenDpi(96);
  UsePrivateFontFiles({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                       "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                       "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
                       "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"});
  InstallFontServices();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  if (size < 1) return 0;
  // Bits 0-2 give the direction modulo 5, bits 3-5 the size in steps of 3, bit 6 the face, bit 7
  // bold with underline: 0xD2 means direction 2, size 6, Liberation Sans, bold and underlined.
  const uint8_t mode = data[0];
  String text;
  // Stops at 128 units and drops an odd last byte; 41 00 becomes U+0041.
  for (size_t i = 1; i + 1 < size && text.size() < 128; i += 2) text.push_back(char16_t(data[i] | data[i + 1] << 8));
  TFontParams font;
  MakeFontParams(font, (mode & 0x40) ? u"Liberation Sans" : u"DejaVu Sans", float((mode >> 3) & 7) * 3.0f,
                 uint8_t(mode & 0x80 ? fsBold | fsUnderline : 0), MakeFColor(0, 0, 0), MakeFColor(255, 255, 255),
                 true);
  TRefPtr<TShapedTextElement> e = MakeRef<TShapedTextElement>(font, int32_t(mode & 7) % 5);
  e->InsertText(1, text, 1, TextLength(text));
  const int32_t n = e->Length;
  // Carets are boundaries, so there is one more than characters, and empty text still needs one.
  if (e->CaretX.size() != size_t(n) + 1 || e->CharGlyph.size() != size_t(n) ||
      e->Glyphs.size() != size_t(e->GlyphCount))
    std::abort();
  for (int32_t g : e->CharGlyph)
    if (n > 0 && (g < 0 || g >= e->GlyphCount)) std::abort();
  // Starts below the first position, 1, and ends past the last character; empty text still queries
  // 0 and 1.
  for (int32_t i = 0; i <= n + 1; ++i) {
    e->GetCaretPos(i);
    e->IsClusterContinuation(i);
    ClusterLength(e->Text, i, n);
  }
  // Short text drives the second argument negative: n = 1 passes -1 here.
  e->GetRangeWidth(2, n - 2);
  e->GetRangeWidth(1, n - 1);
  e->FitCount(1, 40, nullptr);
  int32_t index;
  e->FindNearestBoundary(17, index);
  TGlyphInfo info;
  for (int32_t g = 0; g < e->GlyphCount && g < 16; ++g) e->GetGlyphInfo(g, info);
  TRect r;
  e->GetDrawRect(r, TPoint{});
  // Rendering depends on the input size alone, so a saved input repeats the same path.
  if (size % 7 == 0) {
    TPoint origin;
    TRefPtr<TBitmap> b = TRefPtr<TBitmap>::Adopt(e->RenderBitmap(font, origin));
  }
  return 0;
}
