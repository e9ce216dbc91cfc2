// Shared pieces of the older-generation converter tests: running the whole
// converter over a project text, reading the result, a file-existence probe
// for relocation and a vectorizer with fixed metrics.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/io/tqStream.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "projects/converters/KivProjectConverter1.h"
#include "text/fonts/tqTextElementEx.h"
#include "text/vector/tqVectorizer.h"

namespace conv1 {

inline String U(const std::string& s) { return Utf8ToUnicode(s); }
inline std::string A(const String& s) { return UnicodeToUtf8(s); }

struct Converted {
  TRefPtr<TStringStream> source;
  TRefPtr<TKivConverter1> converter;
  std::string text;  // what Convert wrote (with the byte-order mark)
  TIniFile* doc() const { return converter->Converted(); }
};

// Runs the converter over the text as the factory would make it for the
// generation in its MinorVersion (any older one converts the same way).
inline Converted Convert(const std::string& text, const std::string& buttons = "/app/Buttons/",
                         bool effectSource = false, const String& fileName = u"/show/p.kiv") {
  Converted c;
  c.source = MakeRef<TStringStream>(text);
  c.converter = MakeRef<TKivConverter1>(c.source.get(), fileName, 800);
  String b = U(buttons);
  c.converter->Services = [b, effectSource](int32_t kind, String& answer) {
    if (kind == 0) answer = b;
    else if (kind == 1) answer = effectSource ? u"1" : u"0";
  };
  auto out = MakeRef<TStringStream>();
  EXPECT_TRUE(c.converter->Convert(out.get()));
  c.text = out->Text();
  return c;
}

inline TIniList* Sec(const TIniFile* doc, const char16_t* name) {
  TIniList* s = TIniFile::FindSection(doc, name);
  return s == doc ? nullptr : s;
}

// A key of a list as UTF-8; "<none>" when absent.
inline std::string Key(const TIniList* list, const char16_t* key) {
  TIniItem* item = TIniList::FindValue(list, key);
  return item ? A(TIniItem::GetString(item)) : "<none>";
}
inline std::string Key(const TIniFile* doc, const char16_t* section, const char16_t* key) {
  return Key(Sec(doc, section), key);
}

// The block at a path of names separated by "/" below a list.
inline TIniObject* Block(TIniList* list, const std::string& path) {
  TIniList* cur = list;
  size_t start = 0;
  while (cur && start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    cur = TIniList::FindItemOfClass<TIniObject>(cur, U(name));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return dynamic_cast<TIniObject*>(cur);
}

inline bool HasNanOrInf(const std::string& text) {
  std::string lower;
  for (char ch : text) lower += char(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  return lower.find("nan") != std::string::npos || lower.find("inf") != std::string::npos;
}

// Relocation sees exactly the names in the set (with "\"), and records the
// names it asked about.
struct ProbeScope {
  std::set<std::string> existing;
  std::vector<std::string> asked;
  TRelocateProbe previous;
  ProbeScope() {
    previous = SetRelocateFileProbe([this](const String& name) {
      asked.push_back(A(name));
      return existing.count(A(name)) > 0;
    });
  }
  ~ProbeScope() { SetRelocateFileProbe(previous); }
};

// Every line is LineHeight * 2 pixels high at the doubled size, every
// character 10 wide: a measured line height of LineHeight.
inline int32_t FakeLineHeight = 50;

class TFixedElement : public TTextElementEx {
 public:
  TFixedElement(const TFontParams& font, const String& text) : TTextElementEx(font, 0) {
    Length = int32_t(text.size());
  }
  TFontMetrics GetFontMetrics() override {
    const int32_t h = FakeLineHeight * 2;
    return TFontMetrics{h * 3 / 4, h - h * 3 / 4, h};
  }
  TCaretPos GetCaretPos(int32_t index) override { return TCaretPos{(index - 1) * 10, index * 10}; }
  bool IsClusterContinuation(int32_t) override { return false; }
  int32_t GetUnderlineThickness() override { return 1; }
  int32_t GetUnderlinePosition() override { return -1; }
  int32_t MeasureRange(int32_t, int32_t count) override { return count * 10; }
  TTextMeasure GetTextMeasure() override { return TTextMeasure{0, Length * 10, 0, Length * 10}; }
  TTextElement* CreateRangeElement(int32_t, int32_t count) override {
    return new TFixedElement(Font, String(size_t(std::max(count, 0)), u'x'));
  }
  int32_t GetGlyphCount() override { return Length; }
  void GetGlyphInfo(int32_t, TGlyphInfo& info) override { info = TGlyphInfo{}; }
};

class TFixedVectorizer : public TVectorizer {
 public:
  TTextElementEx* CreateTextElement(const TFontParams& font, const String& text, int32_t first,
                                    int32_t count) override {
    return new TFixedElement(font, text.substr(size_t(first - 1), size_t(count)));
  }
  bool GetGlyphPath(const TGlyphID&, TPath& path) override {
    path.Count = 0;
    return true;
  }
  void GetFontMetrics(TVectorFontMetrics& m, const TFontParams&) override { m = TVectorFontMetrics{}; }
  bool IsOutlineFont(const TFontParams&) override { return true; }
};

inline TVectorizer* NewFixedVectorizer() { return new TFixedVectorizer; }

struct FixedVectorizerScope {
  explicit FixedVectorizerScope(int32_t lineHeight) : Previous(SetVectorizerFactory(NewFixedVectorizer)) {
    FakeLineHeight = lineHeight;
  }
  ~FixedVectorizerScope() { SetVectorizerFactory(Previous); }
  TVectorizerFactoryFunc Previous;
};

}  // namespace conv1
