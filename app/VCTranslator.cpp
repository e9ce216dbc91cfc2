/*
 * Looks up user-interface texts in the current language document and makes that look-up the
 * process's translator. Translate tries the given section, then "Common", then the default;
 * InstallVCTranslator hooks it in.
 */
#include "app/VCTranslator.h"

#include "app/VCProgramData.h"
#include "documents/locale/tqLocal.h"

String TVCTranslator::Translate(const String& section, const String& key, const String& def) const {
  // An empty section goes straight to "Common".
  TIniFile* document = GetLanguageDocument();
  String text = section.empty() ? MissingTextMark : TIniFile::ReadString(document, section, key, MissingTextMark);
  if (text == MissingTextMark) text = TIniFile::ReadString(document, u"Common", key, MissingTextMark);
  if (text == MissingTextMark) text = def;
  return text;
}

void InstallVCTranslator() {
  // Static, since the installed function keeps a bare pointer to it.
  static TRefPtr<TVCTranslator> translator = MakeRef<TVCTranslator>();
  // The language document comes from the program data, which the first
  // look-up makes.
  GetProgramData();
  Translator() = [t = translator.get()](String& result, const String& section, const String& key,
                                        const String& def) { result = t->Translate(section, key, def); };
}
