// Named presets kept in settings documents: in a section named after the
// kind of preset ("TextGlyphStyle" for glyph styles) each preset is an
// object block named after it, holding the value items "name" and "data".
// Lookups go through two preset documents, the second one first. Nothing in
// this program installs the stores, so every lookup answers empty unless a
// caller (or a test) sets them.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/text/tqByteString.h"
#include "documents/ini/tqIni.h"

// The two preset documents, store 0 and store 1; either may be missing.
class TPresetStores : public TRefObject {
 public:
  TRefPtr<TIniFile> Stores[2];
};

// The installed stores (nil when none; the holder keeps them alive).
TRefPtr<TPresetStores> GetPresetStores();
void SetPresetStores(TPresetStores* Stores);

// Field numbers of a preset.
enum : int32_t { pfName = 0, pfData = 1 };
// "name", "data"; empty for any other number.
String PresetFieldName(int32_t Field);

// The field's raw UTF-8 value as text; empty when neither store has the
// preset or the field.
void FindPresetText(TPresetStores* Stores, String& Text, const String& Section, const String& PresetName,
                    int32_t Field);
// The raw value from store 1, else store 0: the first store that has the
// preset answers, even with an empty field.
void FindPresetField(TPresetStores* Stores, TByteString& Raw, const String& Section, const String& PresetName,
                     int32_t Field);
// The section of a store; with Create it is made when missing. Nil without
// stores, without that store's document or outside 0..1.
TIniList* GetPresetSection(TPresetStores* Stores, int32_t Store, const String& SectionName, bool Create);
TIniList* FindPresetSection(TPresetStores* Stores, int32_t Store, const String& SectionName);
// The index of the preset's object block among the section's objects; -1
// when absent or for a nil section.
int32_t IndexOfPreset(TIniList* Section, const String& PresetName);
TIniList* GetPresetObject(TIniList* Section, int32_t Index);
// The object's value item named by the field number; empty when the object
// or the item is missing.
void GetPresetFieldValue(TIniList* Section, TByteString& Raw, int32_t Index, int32_t Field);
