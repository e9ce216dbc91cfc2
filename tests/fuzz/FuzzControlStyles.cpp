// libFuzzer target: styles texts, the look of the drawn controls, as the
// store of each theme reads them: colour values and chains of colour names,
// style sections with state references and index keys, states at several
// scales, the colour sets over them, and the icons.
#include <cstddef>
#include <cstdint>

#include "controls/tqControlStyles.h"
#include "controls/tqFrameControlStyles.h"
#include "documents/ini/tqIni.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Bounds the work per input: a text of many sections is no more telling.
constexpr int32_t kMaxLists = 8;
constexpr int32_t kMaxKeys = 8;

void Exercise(TStylesStore* store) {
  TIniList* colors = store->Colors;
  for (int32_t i = 0; i < colors->Count() && i < kMaxKeys; ++i) {
    const String name = TIniItem::GetName(colors->Item(i));
    store->GetColor(name, 0x11223344u);
    store->ParseColor(TIniItem::GetString(colors->Item(i)), 0);
  }
  TSectionList* sections = store->Doc->Sections();
  for (int32_t s = 0; s < TObjectList::GetCount(sections) && s < kMaxLists; ++s) {
    TIniSection* section = TSectionList::GetSection(sections, s);
    const String sectionName = TIniItem::GetName(section);
    for (int32_t i = 0; i < section->Count() && i < kMaxKeys; ++i) {
      const String stateName = TIniItem::GetName(section->Item(i));
      for (float scale : {0.0f, 1.5f, 1.0f})
        if (TStyleState* state = store->GetStyleState(sectionName, stateName, scale)) {
          state->FrameWidth();
          state->Radius();
        }
    }
    store->GetItem(sectionName)->GetState(u"hot", 2.0f);
  }
  TIniList* icons = TIniFile::FindSection(store->Doc.get(), u"icons");
  int32_t drawn = 0;
  for (TIniObject* o = TIniList::FirstObject(icons); o && drawn < 1; o = TIniList::NextObject(icons, o), ++drawn) {
    TRefPtr<TImage> icon = TRefPtr<TImage>::Adopt(store->GetIcon(TIniItem::GetName(o), 12, 12, 0xFF00FF00u, 90));
    if (icon) TRefObject::Free(store->RecolorImage(TRefPtr<TImage>(icon).release()));
  }
  auto styles = MakeRef<TControlStyles>(store, 144, 120);
  styles->FindStyle(u"btn");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The theme and the way in come from the size: the bytes as the look-up
  // reads a file, or as they stand (the store must also hold up under text
  // that reading would refuse).
  const String section = Size % 2 ? u"darkcolors" : u"lightcolors";
  TRefPtr<TStylesStore> store;
  if (Size % 4 < 2) {
    auto stream = fuzz::StreamOf(Data, Size);
    store = MakeRef<TStylesStore>(stream.get(), section);
  } else {
    store = MakeRef<TStylesStore>(TByteString::FromUtf8(fuzz::Bytes(Data, Size)), section);
  }
  Exercise(store.get());
  return 0;
}
