/*
 * Feeds the slide producer from a project's own source object: slide times, sections and
 * transitions are read through Source, and the installed hook wraps such a source on demand.
 */
#include "projects/KivSlideSource.h"

#include "projects/tqKivSlideRandom.h"

TDoubleRect TKivSlideSource::GetSlideRecord(int32_t index) {
  TKivSlideTime t;
  Source->GetSlideTime(index, t);
  return TDoubleRect{t.Start, t.End, t.TransitionIn, t.TransitionOut};
}

TIniList* TKivSlideSource::GetSlideSection(int32_t index) { return ::GetSlideSection(Source->Project(), index); }

TRefPtr<TKivEffect> TKivSlideSource::GetTransition(int32_t index, double& duration, float& smoothLine) {
  double smooth = 0;
  TRefPtr<TKivEffect> effect = Source->GetSlideTransition(index, duration, smooth);
  smoothLine = static_cast<float>(smooth);
  return effect;
}

TSlideSourceAdapter InstallKivSlideSource() {
  // The lambda holds the earlier adapter by value, so sources of another type still reach it; with
  // none installed they give null.
  TSlideSourceAdapter previous = SlideSourceAdapter;
  SlideSourceAdapter = [previous](TKivSource* source) -> TRefPtr<TSlideShowSource> {
    if (auto* own = dynamic_cast<TKivSourceImpl*>(source)) return MakeRef<TKivSlideSource>(own);
    return previous ? previous(source) : nullptr;
  };
  return previous;
}
