/*
 * Stores the bounds and visibility of controls in a tree and turns changes into virtual hooks and
 * events on each control's own list. Bounds are relative to the parent, so a control that
 * invalidates itself first adds up the origins along its parents and hands its services a
 * rectangle in window coordinates.
 */
#include "viewer/tqFormServices.h"

#include <algorithm>

void TDrawFormServices::RemoveExtraDraw(TExtraDrawCallback* callback) {
  ExtraDraw.erase(std::remove(ExtraDraw.begin(), ExtraDraw.end(), callback), ExtraDraw.end());
}

bool TDrawFormServices::WidenRect(TRect& rect) {
  bool changed = false;
  // Iterates over a copy, so a callback may add or remove entries meanwhile.
  const auto callbacks = ExtraDraw;
  // The call stands left of the ||, so each callback runs even after an earlier one returned true,
  // and sees the rectangle as widened so far.
  for (TExtraDrawCallback* c : callbacks) changed = c->WidenRect(rect) || changed;
  return changed;
}

void TDrawFormServices::GoAway() {
  if (Gone_) return;
  // Set before the event goes out, so a handler that calls GoAway again sends nothing.
  Gone_ = true;
  Events->Notify(this, feGoingAway, nullptr);
}

TFrameControl::TFrameControl(TFrameControl* parent, TDrawFormServices* services)
    : Parent(parent), Services(services), Events(MakeRef<TEventList>(16, 1)) {}

void TFrameControl::SetBounds(const TRect& bounds) {
  const bool moved = bounds.Left != Bounds_.Left || bounds.Top != Bounds_.Top;
  const bool sized = bounds.Width() != Bounds_.Width() || bounds.Height() != Bounds_.Height();
  // Stored before the hooks run, so that they see the new bounds.
  Bounds_ = bounds;
  if (moved) Moved();
  if (sized) Resize();
}

void TFrameControl::SetVisible(bool visible) {
  if (visible == Visible_) return;
  Visible_ = visible;
  VisibleChanged();
}

TPoint TFrameControl::ClientToWindow(const TPoint& p) const {
  TPoint out = p;
  for (const TFrameControl* c = this; c; c = c->Parent) {
    out.X += c->Bounds_.Left;
    out.Y += c->Bounds_.Top;
  }
  return out;
}

TRect TFrameControl::WindowRect() const {
  const TPoint o = ClientToWindow(TPoint{0, 0});
  return TRect{o.X, o.Y, o.X + Bounds_.Width(), o.Y + Bounds_.Height()};
}

void TFrameControl::Invalidate() {
  if (Services) Services->Invalidate(this, WindowRect());
}

void TFrameControl::Moved() { Events->Notify(this, feMoved, nullptr); }

void TFrameControl::MouseEvent(const TMouseData&) { Events->Notify(this, feMouse, nullptr); }

void TFrameControl::Click() {
  Events->Notify(this, feClick, nullptr);
  if (OnClick) OnClick(this);
}
