// libFuzzer target: the EXIF reader and the IPTC reader (JPEG header walk,
// Photoshop resources, IIM datasets) over one input taken as a JPEG file;
// an input starting with "L" is a slide-text line for the macro parser.
#include <exception>

#include "core/text/tqUnicode.h"
#include "slides/project/JpegExif.h"
#include "slides/show/Kiv_MacrosToTextParser.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 0 && Data[0] == 'L') {
    static TRefPtr<TMTParser> parser = [] {
      TRefPtr<TMTParser> p = MakeRef<TMTParser>();
      // Values that hold macros themselves must not be expanded again.
      p->OnMacro = [](const String& macro, int32_t number, String& value) {
        value = number == 2 ? u"C:\\a\\<%MainImg2.FileName%>.jpg" : macro;
      };
      return p;
    }();
    String result;
    parser->Parse(result, Utf8BufferToUnicode(Data, static_cast<int32_t>(Size), 1, static_cast<int32_t>(Size) - 1));
    if (result.empty()) abort();
    return 0;
  }
  auto s = fuzz::StreamOf(Data, Size);
  // Neither reader may throw: damage ends reading, it is no exception.
  TExif exif;
  exif.LoadFromStream(s.get());
  (void)exif.GetISOText();
  static TMacroImageFacts facts;
  (void)facts.GetValue(u".IPTC.AuthorByline%>", s.get());
  return 0;
}
