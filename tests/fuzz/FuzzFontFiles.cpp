// libFuzzer target: a font file as projects and users bring them. The bytes
// are written to a file that becomes the only font fontconfig knows; then
// the face is resolved and opened at a size and style from the first byte,
// its metrics, glyph indices, ABC widths and extents read, its coverage set
// made and queried, a line shaped, and glyph outlines and coverage drawn
// (into a canvas of fixed size: canvases sized by a font's own metrics are
// the drawing code's bound, not this parser's).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/text/tqUnicode.h"
#include "imaging/tqColors.h"
#include "text/fonts/ftFontFaces.h"
#include "text/fonts/ftFontUtils.h"
#include "text/fonts/ftTextElement.h"
#include "text/fonts/tqFontCoverage.h"
#include "text/vector/ftVectorizer.h"
#include "text/vector/tqPaths.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const std::string& FontFile() {
  static const std::string path = fuzz::ScratchFolder() + "/font.ttf";
  return path;
}

bool Setup() {
  SetScreenDpi(96);
  // The services start over a private configuration, as every input runs:
  // fontconfig's own default configuration is never made.
  UsePrivateFontFiles({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
  InstallFontServices();
  return true;
}

// Latin, a mark, Arabic, CJK, an emoji, a private-use and a missing one.
const uint32_t kCodePoints[] = {u'A', u'g', u' ', 0x301, 0x627, 0x4E2D, 0x1F600, 0xE000, 0x10FFFD};

}  // namespace

// fontconfig's own overlapping copies are passed over (see the file).
extern "C" const char* __asan_default_options() { return "suppressions=" FUZZ_ASAN_SUPPRESSIONS; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool ready = Setup();
  (void)ready;
  if (Size < 2) return 0;
  const uint8_t mode = Data[0];
  {
    FILE* f = fopen(FontFile().c_str(), "wb");
    if (!f) abort();
    fwrite(Data + 1, 1, Size - 1, f);
    fclose(f);
  }
  // Forgets the faces and fonts of the last input and scans the new file.
  if (!UsePrivateFontFiles({FontFile()})) return 0;
  const uint8_t style = uint8_t((mode & 1 ? fsBold : 0) | (mode & 2 ? fsItalic : 0) | (mode & 4 ? fsUnderline : 0) |
                                (mode & 8 ? fsStrikeOut : 0));
  const float points = float(1 + (mode >> 4) * 5);  // 1 to 76 points
  TFontParams params;
  MakeFontParams(params, ResolvedFamily(u""), points, style, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);

  TRefPtr<TFontUnicodeChars> coverage = MakeRef<TFontUnicodeChars>();
  if (FcFontCharacters(params, coverage.get(), 0, 0))
    for (uint32_t c : kCodePoints) (void)coverage->Contains(c);

  TRefPtr<TFTFont> font = CreateFontFromParams(params);
  if (!font) return 0;
  (void)GetDCFontMetrics(font.get());
  TCoverageCanvas canvas(64, 64);
  TPath path;
  for (uint32_t c : kCodePoints) {
    const uint32_t glyph = font->GlyphIndex(c);
    (void)font->GlyphMetrics(glyph);
    ReadGlyphOutline(font.get(), glyph, path);
    DrawGlyphCoverage(font.get(), glyph, 8 * 64, 48, canvas);
  }
  // Glyph indices past the ones the code points reach.
  for (uint32_t glyph : {0u, 1u, 2u, 1000u, 65535u}) {
    (void)font->GlyphMetrics(glyph);
    ReadGlyphOutline(font.get(), glyph, path);
  }
  DrawFontLines(font.get(), 0, 64, 48, canvas);
  const String text = u"Ag\u0301 \u0627\u0644 \u4E2D\U0001F600";
  int32_t left = 0, right = 0;
  MeasureTextExtent(font.get(), text, 1, TextLength(text), left, right);
  TRefPtr<TShapedTextElement> line = MakeRef<TShapedTextElement>(params, 0);
  line->InsertText(1, text, 1, TextLength(text));
  for (int32_t i = 0; i <= line->Length; ++i) line->GetCaretPos(i);
  line->GetRangeWidth(1, line->Length);
  return 0;
}
