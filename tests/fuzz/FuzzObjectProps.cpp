// libFuzzer target: an object block of a project as the property loader reads
// it (key points, modifiers, colour filters, children), loaded twice (the
// reload path) and evaluated at several times.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "slides/props/tqKivObjectProps.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string bytes(reinterpret_cast<const char*>(Data), Size);
  auto stream = MakeRef<TStringStream>(bytes);
  auto document = MakeRef<TIniFile>();
  document->LoadFromStream(stream.get());
  TIniList* list = document.get();
  if (TSectionList* sections = document->Sections())
    if (TSectionList::GetSection(sections, 0)) list = TSectionList::GetSection(sections, 0);
  TIniObject* node = TIniList::FirstObject(list);
  if (!node) return 0;
  auto props = MakeRef<TKivObjectProps>();
  const TKivObjectTiming timing{Size > 0 ? 1000 + Data[0] * 20 : 3000, 100, 200};
  props->Load(node, timing);
  for (double t : {-5.0, 0.0, 250.0, 999.5, 2500.0, 1e9}) props->CalcValues(t, true);
  props->SetTiming(timing, Size > 1 ? Data[1] / 64.0 : 1.0);
  props->Load(node, timing);
  props->CalcValues(400, true);
  static TSysBitmap* ramp = NewSysBitmap(256, 2, pfA8R8G8B8());
  for (const auto& key : props->Keys) {
    ApplyChainToBitmap(key->ColorFilter, ramp, 256, 1);
    FilterChainKind(key->ColorFilter);
    for (const auto& mod : key->Mods) mod->GetCaption();
  }
  return 0;
}
