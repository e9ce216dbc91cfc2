/*
 * Supplies the colour lookups with which an object is graded between two key frames.
 * GetColorGrading keeps one wrapper per key index, brings each in step with its key's filter
 * chain, and then updates the two wrappers at the ends of the current animation step. SetFilter
 * only notes that something changed; the texture is rebuilt in Update, so keys that are not being
 * drawn cost no rebuild.
 */
#include "slides/objects/tqKivColorGrade.h"

#include <algorithm>
#include <type_traits>

#include "slides/objects/tqKivObjectBase.h"

TColorGradeWrapper::TColorGradeWrapper(TObjectFilter* filter)
    : Description(FilterChainRevision(filter)), Filter(TRefPtr<TObjectFilter>::Share(filter)) {}

void TColorGradeWrapper::SetFilter(TObjectFilter* filter) {
  const TByteString text = FilterChainRevision(filter);
  if (filter == Filter.get()) {
    // The same chain object may have been edited in place, which only its revision text reveals.
    if (text.Compare(Description) != 0) Dirty = true;
  } else {
    Filter = TRefPtr<TObjectFilter>::Share(filter);
    Dirty = true;
  }
  Description = text;
}

void TColorGradeWrapper::Update(T3DScreen* screen, int32_t kind, TSysBitmap* lookup) {
  const bool volume = kind == 3;
  // A new texture is empty, so it has to be filled even when the chain did not change.
  if (!Texture || Texture->Volume != volume) {
    Texture = MakeRef<TCustomColorGradeTexture>(screen, volume);
    Dirty = true;
  }
  if (!Dirty) return;
  if (lookup) Texture->SetSource(lookup, false);
  Texture->SetFilters(Filter.get());
  Dirty = false;
}

void TColorGradeWrapper::Cleanup() {
  // The texture was given the chain as a plain pointer, so it lets go while the chain is still
  // held here.
  if (Texture) Texture->SetFilters(nullptr);
  Texture.reset();
  Filter.reset();
  TRefObject::Cleanup();
}

namespace {

// The draw manager's record names the textures by the type its grading
// passes take; without a matching one the object draws ungraded.
template <class P, class T>
void SetGradeTextures(P& params, T* first, T* second, float amount, uint8_t kind) {
  if constexpr (std::is_convertible_v<T*, decltype(params.Texture1)>) {
    params.Texture1 = first;
    params.Texture2 = second;
    params.Amount = amount;
    params.Kind = kind;
  }
}

}  // namespace

// The object's grading lives here with the wrapper it drives.
void TKivObject::GetColorGrading(TColorGradeParams& params, T3DDrawer* drawer) {
  // Cleared first, so each early return below leaves the object ungraded.
  params = TColorGradeParams{};
  if (!Props) return;
  TSysBitmap* extra = GetColorCorrection();
  const TAnimGroupState& g = Props->GroupStates[agColor];
  const bool animating = g.Last >= 0;
  const int32_t n = Props->KeyCount();
  auto chainOf = [&](int32_t i) -> TObjectFilter* {
    if (!animating || i < 0 || i >= n) return nullptr;
    const auto& k = Props->Keys[static_cast<size_t>(i)];
    return k ? k->ColorFilter : nullptr;
  };
  auto wrapperAt = [&](int32_t i) -> TColorGradeWrapper* {
    if (ColorGrades.size() <= static_cast<size_t>(i)) ColorGrades.resize(static_cast<size_t>(i) + 1);
    auto& w = ColorGrades[static_cast<size_t>(i)];
    if (!w) w = MakeRef<TColorGradeWrapper>(chainOf(i));
    else w->SetFilter(chainOf(i));
    return w.get();
  };
  for (int32_t i = 0; i < n; ++i) {
    const auto& k = Props->Keys[static_cast<size_t>(i)];
    // An existing wrapper is visited even when its key has lost its filter, so that it drops the
    // old chain.
    const bool has = (k && k->ColorFilter) || extra ||
                     (static_cast<size_t>(i) < ColorGrades.size() && ColorGrades[static_cast<size_t>(i)]);
    if (has) wrapperAt(i);
  }
  int32_t f = g.From, t = g.To;
  // A picture's own colour profile is converted whether or not the object
  // has key frames to grade between: without them it is one state.
  if (extra && (f < 0 || f >= n || t < 0 || t >= n)) f = t = 0;
  if (f < 0 || (f >= n && !extra) || t < 0 || (t >= n && !extra) || !(animating || extra)) return;
  int32_t level;
  if (extra) {
    level = 3;
  } else {
    TObjectFilter* cf = chainOf(f);
    TObjectFilter* ct = chainOf(t);
    // The higher kind serves both ends, so they get the same sort of texture: kinds 2 and 3 give
    // two cubes.
    level = (!cf && !ct) ? 0 : std::max(FilterChainKind(cf), FilterChainKind(ct));
  }
  if (level < 2) return;
  T3DScreen* screen = drawer ? drawer->Screen : nullptr;
  if (!screen) return;  // lookups live on a screen
  // The pointer stays valid if the next call enlarges the list, because the list holds references
  // and the wrappers themselves do not move.
  TColorGradeWrapper* wf = wrapperAt(f);
  TColorGradeWrapper* wt = wrapperAt(t);
  wf->Update(screen, level, extra);
  // When both ends are the same key this second call finds nothing left to do.
  wt->Update(screen, level, extra);
  SetGradeTextures(params, wf->Texture.get(), wt->Texture.get(), static_cast<float>(g.Fraction),
                   static_cast<uint8_t>(level == 3 ? 1 : 2));
}
