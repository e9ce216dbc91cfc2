// libFuzzer target: a project text of an older generation run through every
// step of the older-generation converter, as the opener does. The converter
// may read files only inside the scratch folder (a picture, a theme, a
// sound); it must not crash, hang or write "nan" or "inf" into a document
// whose text had neither.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "projects/converters/KivProjectConverter1.h"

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

void WriteScratch(const std::string& name, const std::string& bytes) {
  FILE* f = fopen((fuzz::ScratchFolder() + "/" + name).c_str(), "wb");
  if (!f) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// The files a seed may name: a 400 x 200 picture, a button theme 40 high.
const String& Folder() {
  static const String folder = [] {
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x01\x90\0\0\0\xc8\x08\x06\0\0\0\0\0\0\0", 33);
    WriteScratch("a.png", png);
    std::error_code error;
    std::filesystem::create_directories(fuzz::ScratchFolder() + "/Buttons/crystal", error);
    WriteScratch("Buttons/crystal/btn.ini", "[NormalState]\r\nRightBottom=rb.png,0,0,10,40\r\n");
    return Utf8ToUnicode(fuzz::ScratchFolder() + "/");
  }();
  return folder;
}

// A show declaring a slide numbered past this is skipped: missing slides up
// to the highest one present are made as sections, so a few bytes stand for
// a show of that many slides (the bound itself is covered by the tests), and
// every input would spend seconds on long but finite work.
constexpr long kMaxDeclaredSlide = 5000;

bool DeclaresHugeSlide(const std::string& text) {
  const std::string l = Lower(text);
  for (size_t at = l.find("slide"); at != std::string::npos; at = l.find("slide", at + 1)) {
    long n = 0;
    for (size_t i = at + 5; i < l.size() && l[i] >= '0' && l[i] <= '9' && n <= kMaxDeclaredSlide; ++i)
      n = n * 10 + (l[i] - '0');
    if (n > kMaxDeclaredSlide) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const String folder = Folder();
  static const String folderBack = NormalizePathSeparators(folder);
  // Only names inside the scratch folder exist for the converter.
  static const bool probe = [] {
    SetRelocateFileProbe([](const String& name) {
      String n = NormalizePathSeparators(name);
      if (n.compare(0, folderBack.size(), folderBack) != 0 || n.find(u"..") != String::npos) return false;
      std::string path = UnicodeToUtf8(HostFileName(n));
      FILE* f = fopen(path.c_str(), "rb");
      if (!f) return false;
      fclose(f);
      return true;
    });
    return true;
  }();
  (void)probe;
  const std::string input = fuzz::Bytes(Data, Size);
  if (DeclaresHugeSlide(input)) return 0;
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
