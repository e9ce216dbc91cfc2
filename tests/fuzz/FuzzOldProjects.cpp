// libFuzzer target: a project text of an older generation run through every
// step of the older-generation converter, as the opener does. The converter
// may read files only inside the scratch folder (a picture, a theme, a
// sound); it must not crash, hang or write "nan" or "inf" into a document
// whose text had neither.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "projects/converters/KivProjectConverter1.h"
#include "tests/fuzz/FuzzProjects.h"

namespace {

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

// Control characters and quotes may be dropped by the writer, which could
// join the letters around them: they do not count. Line ends separate.
bool HasNanOrInf(const std::string& text) {
  std::string l;
  for (char c : Lower(text)) {
    if (c == '\r' || c == '\n') l += '\n';
    else if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != 0x7f) l += c;
  }
  return l.find("nan") != std::string::npos || l.find("inf") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const String folder = Utf8ToUnicode(fuzz::ProjectFolder());
  static const bool probe = fuzz::OnlyScratchFilesExist();
  (void)probe;
  const std::string input = fuzz::Bytes(Data, Size);
  if (fuzz::DeclaresHugeSlide(input)) return 0;
  auto source = fuzz::StreamOf(Data, Size);
  auto converter = MakeRef<TKivConverter1>(source.get(), folder + u"p.kiv", Size > 0 && Data[0] & 1 ? 448 : 800);
  const bool effectSource = Size > 1 && (Data[1] & 1);
  converter->Services = [effectSource](int32_t kind, String& answer) {
    if (kind == 0) answer = folder + u"Buttons/";
    else if (kind == 1) answer = effectSource ? u"1" : u"0";
  };
  auto out = MakeRef<TStringStream>();
  if (!converter->Convert(out.get())) abort();
  const std::string text = out->Text();
  if (!HasNanOrInf(input) && HasNanOrInf(text)) abort();
  // A second pass writes the same document.
  auto again = MakeRef<TStringStream>();
  converter->Convert(again.get());
  if (again->Text() != text) abort();
  return 0;
}
