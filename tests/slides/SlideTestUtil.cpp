/*
 * Parses settings text held in memory and looks up its objects and strings by UTF-8 names.
 */
#include "SlideTestUtil.h"

namespace slidetest {

TRefPtr<TIniFile> ParseIni(const std::string& text) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  // The byte order mark in front marks the text as UTF-8.
  TRefPtr<TStringStream> in = MakeRef<TStringStream>("\xEF\xBB\xBF" + text);
  doc->LoadFromStream(in.get());
  return doc;
}

TIniObject* Obj(TIniList* list, const char* name) {
  return TIniList::FindObject(list, TByteString::FromUtf8(name).ToStr());
}

String Str(TIniList* list, const char* key) {
  return TIniItem::GetString(TIniList::FindValue(list, TByteString::FromUtf8(key).ToStr()));
}

}  // namespace slidetest
