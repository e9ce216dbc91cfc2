// libFuzzer target: a text read as a 4.48 project and converted by the 4.48
// reader. The first byte picks the slide area (0 x 0 among them) and may
// force an old generation marker; texts with "nan" or "inf" in them are
// skipped, so any such word in the converted text was written by the
// reader, which must never happen. Measured sizes come from the fixed fake
// vectorizer of the text tests (line height 20, a character 5 wide).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "projects/converters/Kiv_448To500Parcer2.h"
#include "tests/content/TextPipeFakes.h"

namespace {

bool HasNanOrInf(const std::string& text) {
  std::string lower;
  lower.reserve(text.size());
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower.find("nan") != std::string::npos || lower.find("inf") != std::string::npos;
}

const String& ProjectFile() {
  static const String path = Utf8ToUnicode(fuzz::ScratchFolder() + "/p.kiv");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool installed = [] {
    SetVectorizerFactory(textpipe::NewFakeVectorizer);
    return true;
  }();
  (void)installed;
  if (Size < 1) return 0;
  const std::string body = fuzz::Bytes(Data + 1, Size - 1);
  if (HasNanOrInf(body)) return 0;
  static const TSlideArea448 areas[8] = {{800, 600}, {0, 0}, {1920, 1080}, {800, 0},
                                         {0, 600},   {1, 1}, {-640, 480},  {2147483647, 2147483647}};
  const TSlideArea448 area = areas[Data[0] & 7];
  auto stream = fuzz::StreamOf(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  auto project = MakeRef<TIniFile>();
  if (!project->LoadFromStream(stream.get())) return 0;
  if (Data[0] & 8) TIniFile::WriteInteger(project.get(), u"main", u"MinorVersion", (Data[0] >> 4) % 10);
  Convert448To500(project.get(), ProjectFile(), area.Width, area.Height);
  auto out = MakeRef<TStringStream>();
  TIniList::SaveToStream(project.get(), out.get(), false);
  if (HasNanOrInf(out->Text())) {
    fprintf(stderr, "converted text holds nan or inf:\n%s\n", out->Text().c_str());
    abort();
  }
  return 0;
}
