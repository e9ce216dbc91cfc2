/*
 * Looks up named presets in two settings documents held in one process-wide slot behind a mutex. A
 * lookup goes from store to section to the preset's object block and then to a value item, and
 * each step passes a miss on as null, -1 or an empty result. Callers fetch the stores with
 * GetPresetStores and hand them to the lookup functions, which take no lock themselves.
 */
#include "text/vector/tqNamedPresets.h"

#include <mutex>

namespace {

struct TStoresSlot {
  std::mutex Lock;
  TRefPtr<TPresetStores> Stores;
};

TStoresSlot& Slot() {
  static TStoresSlot slot;
  return slot;
}

}  // namespace

// The reference is copied under the lock, so a caller keeps its stores alive even if another
// thread replaces them meanwhile.
TRefPtr<TPresetStores> GetPresetStores() {
  TStoresSlot& s = Slot();
  std::lock_guard<std::mutex> guard(s.Lock);
  return s.Stores;
}

void SetPresetStores(TPresetStores* stores) {
  // Declared before the guard and so destroyed after it: the previous stores, swapped in below,
  // are released with the mutex already free.
  TRefPtr<TPresetStores> keep = TRefPtr<TPresetStores>::Share(stores);
  TStoresSlot& s = Slot();
  std::lock_guard<std::mutex> guard(s.Lock);
  std::swap(s.Stores, keep);  // the old holder goes after the lock
}

String PresetFieldName(int32_t field) {
  switch (field) {
    case pfName: return u"name";
    case pfData: return u"data";
    default: return String();
  }
}

TIniList* GetPresetSection(TPresetStores* stores, int32_t store, const String& sectionName, bool create) {
  if (!stores || store < 0 || store > 1) return nullptr;
  TIniFile* doc = stores->Stores[store].get();
  if (!doc) return nullptr;
  return create ? TIniFile::GetOrAddSection(doc, sectionName) : TIniFile::FindSection(doc, sectionName);
}

TIniList* FindPresetSection(TPresetStores* stores, int32_t store, const String& sectionName) {
  return GetPresetSection(stores, store, sectionName, false);
}

int32_t IndexOfPreset(TIniList* section, const String& presetName) {
  if (!section) return -1;
  TIniObject* object = TIniList::FindObject(section, presetName);
  return object ? object->ListIndex() : -1;
}

TIniList* GetPresetObject(TIniList* section, int32_t index) {
  if (!section) return nullptr;
  return TObjectList::GetObject(section->Objects(), index);
}

void GetPresetFieldValue(TIniList* section, TByteString& raw, int32_t index, int32_t field) {
  raw.Clear();
  TIniList* object = GetPresetObject(section, index);
  if (!object) return;
  raw = TIniItem::GetRawValue(TIniList::FindValue(object, PresetFieldName(field)));
}

void FindPresetField(TPresetStores* stores, TByteString& raw, const String& section, const String& presetName,
                     int32_t field) {
  raw.Clear();
  for (int32_t store = 1; store >= 0; --store) {
    TIniList* s = FindPresetSection(stores, store, section);
    // A missing document or section arrives here as null and yields -1, so the search moves on to
    // store 0.
    const int32_t index = IndexOfPreset(s, presetName);
    if (index >= 0) {
      GetPresetFieldValue(s, raw, index, field);
      return;
    }
  }
}

void FindPresetText(TPresetStores* stores, String& text, const String& section, const String& presetName,
                    int32_t field) {
  TByteString raw;
  FindPresetField(stores, raw, section, presetName, field);
  text = raw.ToStr();
}
