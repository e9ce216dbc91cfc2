// libFuzzer target: colon paths into a parsed settings document. The first
// line of the input is the path, the rest the document; the path is looked
// up in the document and in each of its sections, with and without making
// what is missing, and the document must still save afterwards.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/io/tqStream.h"
#include "core/text/tqByteString.h"
#include "documents/ini/tqIni.h"
#include "slides/project/tqTemplateIniUtils.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string input(reinterpret_cast<const char*>(Data), Size);
  const size_t eol = input.find('\n');
  const std::string pathBytes = input.substr(0, eol);
  const std::string docBytes = eol == std::string::npos ? std::string() : input.substr(eol + 1);
  String path;
  TByteString::FromUtf8(pathBytes).GetStr(path);

  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TRefPtr<TStringStream> in = MakeRef<TStringStream>(docBytes);
  doc->LoadFromStream(in.get());

  IsPlainKeyName(path);
  ReplaceDoubleHash(path, u"12");
  FindObjectByPath(doc.get(), path);
  FindValueByPath(doc.get(), path, false);
  TSectionList* sections = doc->Sections();
  const int32_t count = TObjectList::GetCount(sections);
  for (int32_t i = 0; i < count && i < 16; ++i) {
    TIniList* section = TSectionList::GetSection(sections, i);
    TIniItem* found = FindByPath(section, path, false);
    TIniItem* made = FindByPath(section, path, true);
    // What was found is found again when making; a made item is found after.
    if (found && made != found) __builtin_trap();
    if (made && FindByPath(section, path, false) != made) __builtin_trap();
    if (TIniItem* value = FindValueByPath(section, path, true)) {
      if (!value->IsValue()) __builtin_trap();
      TIniItem::SetString(value, u"v");
    }
    GetSynchPos(section, i);
    GetSlideDuration(section, i);
    CountSynchPos(section);
  }
  TRefPtr<TStringStream> out = MakeRef<TStringStream>(std::string());
  TIniList::SaveToStream(doc.get(), out.get(), true);
  return 0;
}
