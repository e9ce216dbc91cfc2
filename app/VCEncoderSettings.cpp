/*
 * Loads an encoder's ini document and turns its text into single strings, trimmed comma lists and
 * frame-size presets. The loader hands back a document even when reading fails, and the readers
 * only borrow it as a const pointer. Null is accepted by each reader: single keys then give the
 * caller's default, lists and presets come back empty.
 */
#include "app/VCEncoderSettings.h"

#include "core/io/zqFileUtils.h"
#include "core/text/tqCaseFolding.h"
#include "documents/ini/tqIni.h"
#include "export/form/QualityPresets.h"

const char16_t* const EncoderSettingsHdName = u"encoder-hd.ini";
const char16_t* const EncoderSettingsAv1Name = u"encoder-av1.ini";

namespace {

String Trimmed(const String& text) {
  // Text of blanks only moves from up to to, so the result is empty; " 30 " ends with from 1 and
  // to 3, giving "30".
  size_t from = 0, to = text.size();
  while (from < to && (text[from] == u' ' || text[from] == u'\t')) ++from;
  while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t')) --to;
  return text.substr(from, to - from);
}

}  // namespace

String EncoderSettingsFileName(const String& folder, bool av1) {
  return IncludeTrailingPathDelimiter(folder) + (av1 ? EncoderSettingsAv1Name : EncoderSettingsHdName);
}

TRefPtr<TIniFile> LoadEncoderSettings(const String& folder, bool av1) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  if (!doc->LoadFromFile(EncoderSettingsFileName(folder, av1))) doc->Clear();
  return doc;
}

String ReadEncoderMain(const TIniFile* settings, const String& key, const String& def, const String& vendorPrefix) {
  // The prefix is joined as it stands, so it must bring its own separator, as "Intel_" does.
  return settings ? TIniFile::ReadString(settings, u"main", vendorPrefix + key, def) : def;
}

String ReadEncoderDefault(const TIniFile* settings, const String& key, const String& def) {
  return settings ? TIniFile::ReadString(settings, u"Defaults", key, def) : def;
}

std::vector<String> ReadEncoderList(const TIniFile* settings, const String& key) {
  std::vector<String> items;
  const String text = ReadEncoderMain(settings, key);
  size_t start = 0;
  // The bound includes the size itself: "24,30," reaches start 6, where substr is still valid, and
  // the empty item is dropped.
  while (start <= text.size()) {
    const size_t comma = text.find(u',', start);
    const String item = Trimmed(text.substr(start, comma == String::npos ? String::npos : comma - start));
    if (!item.empty()) items.push_back(item);
    if (comma == String::npos) break;
    start = comma + 1;
  }
  return items;
}

std::vector<TEncoderSizePreset> ReadEncoderSizePresets(const TIniFile* settings) {
  std::vector<TEncoderSizePreset> presets;
  const TIniList* main = settings ? TIniFile::FindSection(settings, u"main") : nullptr;
  if (!main) return presets;
  for (TIniObject* o = TIniList::FirstObject(main); o; o = TIniList::NextObject(main, o)) {
    // Objects of other classes in the section are passed over.
    if (!SameTextIgnoreCase(o->IniClassName(), u"Preset")) continue;
    TEncoderSizePreset p;
    p.Name = TIniItem::GetName(o);
    p.SizeText = TIniList::ReadString(o, u"Sz", String());
    String w, h;
    SplitResolutionText(p.SizeText, w, h);
    ParseResolution(w, h, p.Width, p.Height);
    presets.push_back(p);
  }
  return presets;
}
