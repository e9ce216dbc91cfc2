// Small helpers of the tests of the 4.48 reader: documents parsed from a
// text written by the test, values read back as UTF-8, numbers compared
// after parsing, and the check that a converted text holds no "nan"/"inf".
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/io/tqStream.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "projects/converters/Kiv_448To500Parcer2.h"
#include "tests/content/TextPipeFakes.h"

namespace conv448 {

inline String U(const std::string& s) { return Utf8ToUnicode(s); }
inline std::string A(const String& s) { return UnicodeToUtf8(s); }

inline TRefPtr<TIniFile> Parse(const std::string& text) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(text);
  doc->LoadFromStream(stream.get());
  return doc;
}

inline std::string Text(TIniFile* doc) {
  TRefPtr<TStringStream> out = MakeRef<TStringStream>();
  TIniList::SaveToStream(doc, out.get(), false);
  return out->Text();
}

inline TIniList* Section(TIniFile* doc, const std::string& name) { return TIniFile::FindSection(doc, U(name)); }

// The value of a key, "<none>" when it is absent.
inline std::string Get(const TIniList* list, const std::string& key) {
  const TIniItem* item = TIniList::FindValue(list, U(key));
  return item ? A(TIniItem::GetString(item)) : std::string("<none>");
}
inline std::string Get(TIniFile* doc, const std::string& section, const std::string& key) {
  return Get(Section(doc, section), key);
}
inline std::string Raw(const TIniList* list, const std::string& key) {
  const TIniItem* item = TIniList::FindValue(list, U(key));
  return item ? TIniItem::GetRawValue(item).ToUtf8() : std::string("<none>");
}

inline double Num(const std::string& text) { return std::strtod(text.c_str(), nullptr); }
inline std::vector<double> Nums(const std::string& text) {
  std::vector<double> out;
  size_t p = 0;
  while (p <= text.size()) {
    size_t q = text.find(',', p);
    if (q == std::string::npos) q = text.size();
    out.push_back(Num(text.substr(p, q - p)));
    p = q + 1;
  }
  return out;
}

// The direct blocks of a list, as "name:class".
inline std::vector<std::string> Blocks(const TIniList* list) {
  std::vector<std::string> out;
  for (TIniObject* o = TIniList::FirstObject(list); o; o = TIniList::NextObject(list, o))
    out.push_back(A(TIniItem::GetName(o)) + ":" + A(o->IniClassName()));
  return out;
}
inline TIniObject* Block(const TIniList* list, const std::string& name, const std::string& className) {
  return TIniList::FindObjectOfClass(list, U(name), U(className));
}
inline TIniObject* KeyPoint(const TIniList* block) { return Block(block, "KeyPoint1", "KeyPoint"); }

// A "nan" or "inf" (any case) that starts a value or a field of one.
inline bool HasNanOrInf(const std::string& text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (const char* word : {"nan", "inf"})
    for (size_t p = lower.find(word); p != std::string::npos; p = lower.find(word, p + 1))
      if (p > 0 && (lower[p - 1] == '=' || lower[p - 1] == ',' || lower[p - 1] == '-' || lower[p - 1] == '+'))
        return true;
  return false;
}

}  // namespace conv448
