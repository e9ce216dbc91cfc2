// libFuzzer target: vector icon descriptions (settings objects of class "vi"
// with "vl" layers) loaded and rendered in every quarter turn.
#include <cstddef>
#include <cstdint>

#include "documents/ini/tqIni.h"
#include "imaging/tqImage.h"
#include "tests/fuzz/FuzzSupport.h"
#include "text/vector/tqVectorIcon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  auto stream = fuzz::StreamOf(Data, Size);
  auto document = MakeRef<TIniFile>();
  document->LoadFromStream(stream.get());
  TRefPtr<TVectorIcon> icon = MakeRef<TVectorIcon>();
  int32_t n = 0;
  for (TIniObject* o = TIniList::FirstObject(document.get()); o && n < 8;
       o = TIniList::NextObject(document.get(), o), ++n) {
    if (!icon->Load(o)) continue;
    for (int32_t angle : {0, 90, 180, 270, -450}) {
      TFColorA def = 0xFF000000u;
      TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(icon->Render(16, 12, def, angle));
    }
  }
  return 0;
}
