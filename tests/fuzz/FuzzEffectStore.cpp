// libFuzzer target: effect documents (a project's effects and an effect
// store, split at a line "====") through the effect manager: entries,
// variants, check states, property export and import, variant slides, slide
// transitions, synchronisation, copying a transition between documents, and
// the project as a show source (time line, transitions).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"
#include "projects/KivEffManager.h"
#include "projects/tqKivSource2.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}

namespace {

TRefPtr<TIniFile> Load(const std::string& text) {
  auto doc = MakeRef<TIniFile>();
  auto stream = MakeRef<TStringStream>(text);
  doc->LoadFromStream(stream.get());
  return doc;
}

void Walk(TKIVEffectManagerImpl* m) {
  int32_t count = std::min(m->GetEffectCount(), 32);
  for (int32_t i = 0; i < count; ++i) {
    TEffectProp* e = m->GetEffect(i);
    if (!e) continue;
    e->GetName();
    e->GetKind();
    e->GetStdIndex();
    e->GetTime();
    e->GetCheckState();
    int32_t variants = std::min(e->GetVariantCount(), 16);
    for (int32_t v = 0; v < variants; ++v) {
      e->GetVariantItem(v);
      e->IsVariantChecked(v);
    }
    TEffectProp::TPropList props;
    e->ExportProps(props);
    e->ImportProps(props);
    if (variants > 0) TRefPtr<TIniList>::Adopt(e->BuildVariantSlide(0));
    e->SetCheckState(static_cast<TEffectCheckState>(i % 3));
  }
  int32_t slides = std::min(m->GetSlideCount(0), 16);
  for (int32_t s = 0; s < slides; ++s)
    if (TEffectProp* r = m->GetSlideEffect(0, s)) {
      r->GetTime();
      r->GetValue(u"caption");
      r->GetVariantCount();
    }
  m->HasCheckedEffect();
}

}  // namespace

// Shows declaring more slides than this are skipped: the time line has a
// record per declared slide (valid, bounded at a million, covered by the
// source's tests), and a few bytes asking for hundreds of thousands take
// most of a run under the sanitizers.
constexpr long kMaxFuzzSlides = 5000;

static bool DeclaresManySlides(const std::string& bytes) {
  const std::string key = "opt_slidescount";
  for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
    size_t i = at + key.size();
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '=' || bytes[i] == '\t')) ++i;
    long n = 0;
    while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && n <= kMaxFuzzSlides) n = n * 10 + (bytes[i++] - '0');
    if (n > kMaxFuzzSlides) return true;
  }
  return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string bytes(reinterpret_cast<const char*>(Data), Size);
  if (DeclaresManySlides(bytes)) return 0;
  const size_t split = bytes.find("\n====\n");
  auto project = Load(bytes.substr(0, split));
  auto store = Load(split == std::string::npos ? std::string() : bytes.substr(split + 6));
  auto pm = TRefPtr<TKIVEffectManagerImpl>::Adopt(new TKIVEffectManagerImpl(new TIniEffectManagerData(project.get())));
  auto sm = TRefPtr<TKIVEffectManagerImpl>::Adopt(new TKIVEffectManagerImpl(new TIniEffectManagerData(store.get())));
  Walk(pm.get());
  Walk(sm.get());
  TKIVEffectManagerImpl::SynchronizeEffects(pm.get(), sm.get());
  pm->UpdateSlideEffects();
  if (TEffectProp* source = sm->GetSlideEffect(0, 0)) pm->ApplyEffectToSlide(0, 0, source, true);
  if (sm->GetEffectCount() > 0) pm->ApplyEffectToSlide(0, 0, sm->GetEffect(0), true);
  Walk(pm.get());
  // The project as a show: time line and transitions.
  auto showDoc = Load(bytes.substr(0, split));
  auto source = TRefPtr<TKivSourceImpl>::Adopt(new TKivSourceImpl(nullptr, showDoc.get(), false));
  source->RepeatableRandom = Size % 2 == 0;
  TKivSlideTime record;
  double time = 0, smooth = 0;
  for (int32_t i = -2; i < 8; ++i) {
    source->GetSlideTime(i, record);
    source->GetSlideTransition(i, time, smooth);
  }
  source->GetSlideIndexAt(source->ShowLength() * 1.5 + 1);
  return 0;
}
