/*
 * Keeps the program's one vectorizer factory in an atomic slot, makes vectorizers through it, and
 * splits font descriptions into a face name and style bits.
 */
#include "text/vector/tqVectorizer.h"

#include <atomic>

#include "core/text/tqUnicode.h"

namespace {

TVectorizer* NoVectorizer() { return nullptr; }

// Never null, since SetVectorizerFactory stores NoVectorizer in place of null; CreateVectorizer
// therefore calls the loaded pointer without a check.
std::atomic<TVectorizerFactoryFunc> Factory{NoVectorizer};

}  // namespace

TVectorizerFactoryFunc GetVectorizerFactory() { return Factory.load(); }

TVectorizerFactoryFunc SetVectorizerFactory(TVectorizerFactoryFunc factory) {
  TVectorizerFactoryFunc old = Factory.exchange(factory ? factory : NoVectorizer);
  return old == NoVectorizer ? nullptr : old;
}

void CreateVectorizer(TVectorFontMetrics& metrics, TRefPtr<TVectorizer>& vectorizer, const TFontParams& font) {
  metrics = TVectorFontMetrics{};
  // Adopt takes over the reference the factory's result already carries.
  vectorizer = TRefPtr<TVectorizer>::Adopt(GetVectorizerFactory()());
  if (vectorizer) vectorizer->GetFontMetrics(metrics, font);
}

void ParseFontDescription(const String& description, TFontParams& params) {
  const size_t colon = description.find(u':');
  // Without a colon the count is npos, so the whole description becomes the name.
  params.Name = description.substr(0, colon);
  params.Style = 0;
  if (colon == String::npos) return;
  const size_t end = description.find(u':', colon + 1);
  const String list = description.substr(colon + 1, end == String::npos ? String::npos : end - colon - 1);
  static const char16_t* const words[4] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};
  size_t p = 0;
  // "Bold,Italic" has size 11 and moves p through 0, 5 and 12, which ends the loop.
  for (int n = 0; n < 4 && p <= list.size(); ++n) {
    size_t comma = list.find(u',', p);
    if (comma == String::npos) comma = list.size();
    size_t s = p;
    while (s < comma && (list[s] == u' ' || list[s] == u'\t')) ++s;
    const String word = list.substr(s, comma - s);
    // A word's index in the table is its bit: "Italic" sets 2, "StrikeOut" 8.
    for (int w = 0; w < 4; ++w)
      if (word == words[w]) params.Style |= uint8_t(1 << w);
    p = comma + 1;
  }
}
