// libFuzzer target: the texts of the text pipeline. The bytes are read as a
// text key (and its vector-text key), as capital-letter markup (marking and
// unmarking must give the text back), and as the animation rules of a text
// transformer driven across its time range.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/text/tqUnicode.h"
#include "content/tqTextImage.h"
#include "content/tqTextTransformer.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const String text = Utf8ToUnicode(fuzz::Bytes(Data, Size));

  std::vector<String> lines;
  TTextParams params;
  bool perGlyph = false;
  ParseTextBitmapKey(u"Text: " + text, lines, params, perGlyph);
  if (params.Alignment > 2 || params.FontStyle > 15) __builtin_trap();
  MakeVectorTextKey(u"Text: " + text);
  EncodeValueLine(text);
  if (UnmarkCapitals(MarkCapitals(text)) != text) __builtin_trap();
  UnmarkCapitals(text);

  TRefPtr<TTextTransformer> t = CreateTextTransformer(text, 1.5);
  for (int32_t i = 0; i < 12; ++i) t->AddGlyph(TFloatPoint{8, 8}, TPoint{i * 8, (i / 4) * 10}, i / 4, i / 2);
  t->Reschedule();
  for (float time : {0.0f, 0.1f, 0.33f, 0.5f, 0.75f, 0.99f, 1.0f}) t->SetTime(time);
  return 0;
}
