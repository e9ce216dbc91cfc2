/*
 * Works from one flat list, Children: slides first, the overlay in the last slot even when it is
 * nil. SelectSlidesAtTime rebuilds that list, times the containers and notes in Changed whether
 * the result differs from PrevChildren, which IsChanged reports along with the children's own
 * state. Draw relies on the list, TransitionItem and SlideTime, so a selection has to come before
 * it. With motion blur it shifts slides and transition through several offsets and calls DrawFrame
 * for each.
 */
#include "slides/show/KivRootItem.h"

#include <algorithm>
#include <cmath>

#include "slides/objects/tqKivSlide.h"
#include "slides/show/tqKivSlideUtils3.h"

TKivRootItem::TKivRootItem(bool drawHider) : DrawHiderFlag(drawHider) { UnsharpAmount = 0; }

TDrawItem* TKivRootItem::GetChild(int32_t position) const {
  if (position < 0 || position >= static_cast<int32_t>(Children.size())) return nullptr;
  return Children[position];
}

// PrevChildren must take the old list before the clear, since SetChild compares against it.
// TransitionTime is left standing because SetTransition still needs the former value.
void TKivRootItem::Reset() {
  PrevChildren = Children;
  Children.clear();
  TransitionItem = nullptr;
  Changed = false;
  Moved = false;
}

// Compares pointers without following them. The position must not be negative; slots skipped by
// the resize are nil.
void TKivRootItem::SetChild(int32_t position, TDrawItem* item) {
  if (!Changed) {
    const bool had = position < static_cast<int32_t>(PrevChildren.size());
    if (!had || PrevChildren[position] != item) Changed = true;
  }
  if (static_cast<int32_t>(Children.size()) <= position) Children.resize(position + 1, nullptr);
  Children[position] = item;
}

void TKivRootItem::SetTransition(TKivFilter* item) {
  if (item && (Changed || item->Time != TransitionTime)) Changed = true;
  TransitionTime = item ? item->Time : 0;
  TransitionItem = item;
}

bool TKivRootItem::SelectSlidesAtTime(TRefObject* const* containers, int32_t count, TRefObject* overlay,
                                      bool flag) {
  Reset();
  std::vector<TDrawContainer*> list;
  for (int32_t k = 0; containers && k < count; ++k)
    if (auto* c = dynamic_cast<TDrawContainer*>(containers[k])) list.push_back(c);
  if (list.empty()) {
    TransitionItem = nullptr;
    return false;
  }
  auto timeOf = [this](TDrawContainer* c) { return c->GetTime() + TimeShift; };
  // Scans back to the latest container that has begun. With starts at 0 and 5000 and a time of
  // 5200, i is 1; if the first ends at 6000 and the second has a transition, p becomes 0 and both
  // get timed. At 6500 p stays 1.
  int32_t i = static_cast<int32_t>(list.size()) - 1;
  while (i >= 0 && list[i]->Times.Left > timeOf(list[i])) --i;
  if (i < 0) return false;
  int32_t p = i;
  if (i > 0 && list[i]->Transition) {
    TDrawContainer* prev = list[i - 1];
    const double t = timeOf(prev);
    // A lead-in that ends where the first slide starts (no transition into
    // it) is not shown once that slide has begun.
    const bool bareLeadIn = prev->Index == -1 && FloatRectBottom(prev->Times) <= list[i]->Times.Left;
    if (prev->Times.Left <= t && FloatRectBottom(prev->Times) >= t && !bareLeadIn) p = i - 1;
  }
  double last = 0;
  for (int32_t k = p; k <= i; ++k) {
    double t = timeOf(list[k]);
    // Only the current slide is held at its end, and the held value becomes SlideTime.
    if (k == i) t = std::min(t, FloatRectBottom(list[k]->Times));
    list[k]->SetTime(t, flag);
    last = t;
  }
  SlideTime = last;
  TDrawItem* overlayItem = dynamic_cast<TDrawItem*>(overlay);
  if (!overlayItem)
    if (auto* holder = dynamic_cast<IOverlayDrawItem*>(overlay)) overlayItem = holder->OverlayDrawItem();
  auto slideOf = [](TDrawContainer* c) -> TDrawItem* { return c->Slide.get(); };
  if (p == i || !list[i]->Transition || !list[i]->Transition->Effect) {
    SetChild(0, slideOf(list[p]));
    SetChild(1, overlayItem);
    SetTransition(nullptr);
    Transitioning = false;
  } else {
    SetChild(0, slideOf(list[p]));
    SetChild(1, slideOf(list[i]));
    SetChild(2, overlayItem);
    SetTransition(list[i]->Transition);
    Transitioning = true;
  }
  // SetChild sees only the slots it fills, so a list that shrinks from three to two is noticed
  // here.
  if (PrevChildren.size() != Children.size()) Changed = true;
  return true;
}

bool TKivRootItem::IsChanged() {
  if (Changed || Moved) return true;
  for (TDrawItem* c : Children)
    if (c && c->IsChanged()) return true;
  return false;
}

// A slide keeps its own size and is centred: 1440 wide in a viewport from 0 to 1920 gives 480 *
// 0.5 = 240, its left edge. Other items get View unaltered.
T3DViewParams TKivRootItem::GetItemView(TDrawItem* item) const {
  T3DViewParams v = View;
  if (auto* slide = dynamic_cast<TKivSlide*>(item)) {
    v.ViewSize = slide->Size;
    const TRect& r = View.Viewport;
    v.Center = TFloatPoint{static_cast<float>(r.Left + ((r.Right - r.Left) - slide->Size.X) * 0.5),
                           static_cast<float>(r.Top + ((r.Bottom - r.Top) - slide->Size.Y) * 0.5)};
  }
  return v;
}

void TKivRootItem::DrawHider(T3DDrawer* drawer) {
  if (DrawHiderFlag) drawer->FillOutside(HiderColor);
}

std::vector<double> TKivRootItem::SubFrameOffsets(int32_t renderLevel) const {
  // A fade of 0 or below has nothing to spread over: one plain frame (not
  // one sub-frame darkened by the blur weights).
  if (MotionBlurFrames < 2 || renderLevel != 2 || MotionBlurFade <= 0) return {0.0};
  // Four frames over a fade of 40 give 0, 10, 20 and 30; the end of the fade is not sampled.
  std::vector<double> offsets;
  for (int32_t k = 0; k < MotionBlurFrames; ++k)
    offsets.push_back(static_cast<double>(k) * MotionBlurFade / MotionBlurFrames);
  return offsets;
}

// Adds d to the remembered transition time, not the current one, so offsets do not pile up between
// sub-frames. Draw must have stored that time first.
void TKivRootItem::SetSubFrameTime(double d) {
  if (TransitionItem && Children.size() >= 2) TransitionItem->Time = RememberedTransitionTime_ + d;
  for (size_t k = 0; k + 1 < Children.size(); ++k)
    if (auto* slide = dynamic_cast<TKivSlide*>(Children[k]))
      slide->Update(std::min(SlideTime + d, slide->End + slide->TransOut), false, true);
}

void TKivRootItem::DrawFrame(T3DDrawer* drawer, bool unsharp) {
  if (unsharp) drawer->BeginSlideLayer();
  auto viewOf = [&](TDrawItem* item) {
    T3DViewParams v = GetItemView(item);
    if (!unsharp) return v;
    T3DViewParams local;
    T3DDrawer::MakeLocalView(local, v);
    return local;
  };
  size_t start = 0;
  if (TransitionItem && Children.size() >= 2) {
    TDrawItem* a = Children[0];
    TDrawItem* b = Children[1];
    auto* slideB = dynamic_cast<TKivSlide*>(b);
    drawer->DrawTransition(a, b, TransitionItem, viewOf(a), slideB ? slideB->Size : TFloatPoint{0, 0});
    start = 2;
  }
  for (size_t k = start; k + 1 < Children.size(); ++k)
    if (Children[k]) drawer->Draw(Children[k], viewOf(Children[k]));
  // The layer ends before the last slot is drawn, so the overlay stays out of it and uses the full
  // view. The hider is painted only when that slot is nil.
  if (unsharp) drawer->EndSlideLayer(UnsharpAmount);
  TDrawItem* top = Children.empty() ? nullptr : Children.back();
  if (!top)
    DrawHider(drawer);
  else
    drawer->Draw(top, GetItemView(top));
}

void TKivRootItem::Draw(T3DDrawer* drawer) {
  if (!drawer) return;
  const int32_t level = drawer->GetRenderLevel();
  const bool unsharp = UnsharpAmount > 0 && level == 2;
  const std::vector<double> offsets = SubFrameOffsets(level);
  if (offsets.size() < 2) {
    DrawFrame(drawer, unsharp);
    return;
  }
  const int32_t n = static_cast<int32_t>(offsets.size());
  double base = MotionBlurWeightBase;
  // Rounds up to a power of two when the stored base is too small: for 5 frames log2 is about
  // 2.32, raised to 3, so 8. Five weights of 1/8 add up to 5/8, and the last call's factor of 8/5
  // brings that to 1.
  if (base < n) base = std::exp2(std::ceil(std::log2(static_cast<double>(n))));
  const double w = 1 / base;
  drawer->BeginMotionFrame();
  RememberedTransitionTime_ = TransitionItem ? TransitionItem->Time : 0;
  for (int32_t k = 0; k < n; ++k) {
    SetSubFrameTime(offsets[k]);
    DrawFrame(drawer, unsharp);
    drawer->AccumulateMotionFrame(w, k == n - 1 ? base / n : 1.0);
  }
  drawer->EndMotionBlur();
}

TShowRootFactory InstallKivRootItem() {
  TShowRootFactory previous = ShowRootFactory;
  ShowRootFactory = [](bool drawHider) { return MakeRef<TKivRootItem>(drawHider); };
  return previous;
}
