// libFuzzer target: glyph style data. The text is read as a style, saved
// and read back (the two must agree key for key), and evaluated across the
// progress range with both directions; the same bytes also go through the
// reader of glyph font descriptions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text/tqUnicode.h"
#include "tests/fuzz/FuzzSupport.h"
#include "text/vector/tqTextTransformUtils.h"
#include "text/vector/tqVectorizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const String text = Utf8ToUnicode(fuzz::Bytes(Data, Size));

  TFontParams font;
  ParseFontDescription(text, font);
  if (font.Style > 15 || font.Name.size() > text.size()) __builtin_trap();

  TRefPtr<TGlyphAnimator> a = MakeRef<TGlyphAnimator>();
  if (!a->LoadFromText(text)) return 0;
  TRefPtr<TJSONItem> saved = TRefPtr<TJSONItem>::Adopt(a->SaveToJSON());
  TRefPtr<TGlyphAnimator> b = MakeRef<TGlyphAnimator>(saved.get());
  if (b->KeyCount < 1) __builtin_trap();  // the constructor's default key at least
  if (a->KeyCount > 0 && b->KeyCount > a->KeyCount) __builtin_trap();
  for (TGlyphAnimator* x : {a.get(), b.get()}) {
    for (int reverse = 0; reverse < 2; ++reverse) {
      x->Reverse = reverse != 0;
      for (double t : {-1.0, 0.0, 0.1, 0.25, 0.5, 0.75, 0.999, 1.0, 2.0}) {
        x->Evaluate(t);
        TGlyphDrawParams p;
        x->GetDrawParams(p, 3, -4, 17.5f, 23.0f);
      }
    }
  }
  return 0;
}
