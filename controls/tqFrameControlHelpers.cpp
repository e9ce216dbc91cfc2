/*
 * Keeps chosen edges of one control at stored distances from the same edges of another, measured
 * in root coordinates so that the two may sit under different parents. A move or resize of the
 * reference applies the distances again; one of the control itself measures them afresh. While the
 * anchor does the moving, Control is empty and the control waits in Moving, which is how its own
 * moves are told from those of other code.
 */
#include "controls/tqFrameControlHelpers.h"

#include <utility>

namespace fc = tqFrameControls;

namespace {

TPoint RootOffset(const TFrameControl* Control) {
  TPoint p;
  for (const TFrameControl* c = Control; c; c = c->Parent) {
    const TPoint q = c->GetPosition();
    p.X += q.X;
    p.Y += q.Y;
  }
  return p;
}

}  // namespace

TRect ControlRootRect(const TFrameControl* Control) {
  const TPoint p = RootOffset(Control);
  return TRect{p.X, p.Y, p.X + Control->Width, p.Y + Control->Height};
}

TFrameAnchor::TFrameAnchor(TFrameControl* AReference, TFrameControl* AControl, uint8_t ASides)
    : Reference(AReference), Control(AControl), Sides(ASides) {
  for (TFrameControl* c : {Reference, Control})
    if (c) c->GetEvents()->AddHandlers({fc::fcMoved, fc::fcResize, fc::fcDestroying}, this);
  CaptureDistances();
}

TFrameAnchor* TFrameAnchor::SetDistances(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  DistLeft = Left;
  DistTop = Top;
  DistRight = Right;
  DistBottom = Bottom;
  ApplyDistances();
  return this;
}

void TFrameAnchor::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TEventHandler::HandleEvent(Sender, EventId, Param);
  // Control and Reference can be empty, and a null Sender would compare equal to them.
  if (!Sender) return;
  if (EventId == fc::fcDestroying) {
    if (Sender == Control) Control = nullptr;
    if (Sender == Moving) Moving = nullptr;
    if (Sender == Reference) Reference = nullptr;
    return;
  }
  if (EventId != fc::fcMoved && EventId != fc::fcResize) return;
  if (Sender == Control)
    CaptureDistances();
  else if (Sender == Reference)
    ApplyDistances();
}

void TFrameAnchor::CaptureDistances() {
  if (!Reference || !Control) return;
  const TRect c = ControlRootRect(Control), r = ControlRootRect(Reference);
  DistLeft = c.Left - r.Left;
  DistTop = c.Top - r.Top;
  DistRight = r.Right - c.Right;
  DistBottom = r.Bottom - c.Bottom;
}

void TFrameAnchor::ApplyDistances() {
  if (Sides == 0 || !Reference || !Control) return;
  TRect c = ControlRootRect(Control);
  const TRect r = ControlRootRect(Reference);
  // Left and top move the rectangle at its old size; right and bottom move it too, unless the
  // opposite side is anchored, when only the far edge changes. A control at 20..190 in a reference
  // 0..200 has distances 20 and 10; when the reference grows to 260, both sides give 20..250, the
  // right side alone 80..250.
  if (Sides & asLeft) {
    const int32_t w = c.Width();
    c.Left = r.Left + DistLeft;
    c.Right = c.Left + w;
  }
  if (Sides & asTop) {
    const int32_t h = c.Height();
    c.Top = r.Top + DistTop;
    c.Bottom = c.Top + h;
  }
  if (Sides & asRight) {
    const int32_t w = c.Width();
    c.Right = r.Right - DistRight;
    if (!(Sides & asLeft)) c.Left = c.Right - w;
  }
  if (Sides & asBottom) {
    const int32_t h = c.Height();
    c.Bottom = r.Bottom - DistBottom;
    if (!(Sides & asTop)) c.Top = c.Bottom - h;
  }
  // SetBoundsRect takes parent coordinates, so the parent's root offset is subtracted again.
  const TPoint origin = Control->Parent ? RootOffset(Control->Parent) : TPoint{};
  // While the anchor moves the control, the control's own move and resize
  // must not capture the distances again; restored on every way out unless
  // the control was destroyed meanwhile.
  // The control's tags own the anchor: keep it alive should the move
  // destroy the control.
  auto self = TRefPtr<TFrameAnchor>::Share(this);
  Moving = std::exchange(Control, nullptr);
  struct TRestore {
    TFrameAnchor* Anchor;
    ~TRestore() { Anchor->Control = std::exchange(Anchor->Moving, nullptr); }
  } restore{this};
  Moving->SetBoundsRect(TRect{c.Left - origin.X, c.Top - origin.Y, c.Right - origin.X, c.Bottom - origin.Y});
}

TFrameAnchor* AnchorControl(TFrameControl* Reference, TFrameControl* Control, uint8_t Sides) {
  return new TFrameAnchor(Reference, Control, Sides);
}
