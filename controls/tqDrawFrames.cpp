/*
 * Keeps a tree of positioned frames in step with the screen and routes mouse events and ticks to
 * their handlers. A change sets flags from the frame up to its root and wakes the device;
 * UpdateFrames then walks the marked branches, recomputes origins and clips and reports old and
 * new areas, and PaintFrames draws. Mouse events go to the captured frame, or else to the one a
 * hit test finds, which is remembered in Hover. Clip records are shared between frames by
 * reference count. Handlers cleaned up while the update counter is raised stay in a queue until it
 * returns to zero.
 */
#include "controls/tqDrawFrames.h"

#include <utility>

namespace fu = tqDrawFrameUtils;

namespace {

// New clip records start with a count of 0, so the first hold makes it 1 and the matching DropClip
// deletes the record.
void HoldClip(TClipRef* Clip) {
  if (Clip) ++Clip->RefCount;
}

void DropClip(TClipRef*& Clip) {
  TClipRef* c = std::exchange(Clip, nullptr);
  if (c && --c->RefCount < 1) delete c;
}

void SetFrameClip(TDrawFrame* F, TClipRef* Clip) {
  if (F->Clip == Clip) return;
  HoldClip(Clip);
  DropClip(F->Clip);
  F->Clip = Clip;
}

TPoint Add(const TPoint& A, int32_t X, int32_t Y) { return TPoint{A.X + X, A.Y + Y}; }

// The area the frame showed last, given back to the device.
void RedrawOldArea(TDrawFrame* F) {
  // Works from the stored bounds, origin and clip, so callers run it before they change any of
  // these. Bounds 0,0,10,10 at origin 5,5 are reported as 5,5,15,15.
  if (!F->Device || !F->Clip || !(F->Flags & ffShown)) return;
  TRect r;
  fu::OffsetRect(r, F->DrawBounds, F->DeviceOrigin);
  // Only a frame marked as cut reaches beyond its clip, so the others skip the intersection.
  if ((F->Flags & ffCut) && !fu::IntersectRect(r, F->Clip->Rect)) return;
  F->Device->Invalidate(r);
}

void SetShown(TDrawFrame* F, bool Shown, bool Cut) {
  const bool was = (F->Flags & ffShown) != 0;
  // The flags are written before the handler is told, so it already sees the new state inside
  // ShownChanged.
  F->Flags = static_cast<uint8_t>((F->Flags & ~(ffShown | ffCut)) | (Shown ? ffShown : 0) | (Cut ? ffCut : 0));
  if (was != Shown && F->Handler) F->Handler->ShownChanged(Shown);
}

// The new area: what of it lies inside the clip is redrawn.
void AnnounceNewArea(TFrameDevice* Device, TDrawFrame* F) {
  if (!F->Clip || fu::IsRectEmpty(F->DrawBounds)) {
    SetShown(F, false, false);
    return;
  }
  TRect bounds;
  fu::OffsetRect(bounds, F->DrawBounds, F->DeviceOrigin);
  TRect r = bounds;
  if (!fu::IntersectRect(r, F->Clip->Rect)) {
    // Wholly outside its clip, the frame counts as cut but not shown.
    SetShown(F, false, true);
    return;
  }
  SetShown(F, true, r != bounds);
  Device->Invalidate(r);
}

// A frame with neither a clip nor a pending mark ends the descent, as it is taken to be hidden
// together with its subtree. The invalid and moved flags are left set, and the missing clip makes
// the next update place the frame anew.
void HideFrame(TDrawFrame* F) {
  if (F->Clip) {
    // This must come before the clip is dropped, because without a clip no old area is reported.
    RedrawOldArea(F);
    DropClip(F->Clip);
  } else if (!(F->Flags & ffUpdatePending)) {
    return;
  }
  const bool was = (F->Flags & ffShown) != 0;
  F->Flags &= static_cast<uint8_t>(~(ffUpdatePending | ffShown | ffCut));
  if (was && F->Handler) F->Handler->ShownChanged(false);
  for (size_t i = 0; i < F->Children.size(); ++i) HideFrame(F->Children[i]);
}

struct TWalkContext {
  TClipRef* Clip = nullptr;
  TPoint Origin;
  bool Force = false;
};

// Ctx carries the parent's clip, origin and force flag in. It is changed for the children and put
// back before returning, so the next sibling starts from the parent's values again.
void UpdateFrame(TFrameDevice* Device, TDrawFrame* F, TWalkContext& Ctx) {
  if (!(F->Flags & ffVisible)) {
    HideFrame(F);
    return;
  }
  const TWalkContext saved = Ctx;
  TClipRef* own = nullptr;  // a clip this frame made for itself and below
  Ctx.Origin = Add(Ctx.Origin, F->X, F->Y);
  if (F->Flags & ffClipped) {
    TRect r;
    fu::OffsetRect(r, F->ClipRect, Ctx.Origin);
    if (!fu::IntersectRect(r, Ctx.Clip->Rect)) {
      Ctx = saved;
      HideFrame(F);
      return;
    }
    // A frame whose rectangle takes nothing away from the inherited clip shares the parent's
    // record. Otherwise its earlier record is reused when the rectangle is unchanged, which keeps
    // the comparison below from seeing a new placement.
    if (r != Ctx.Clip->Rect) {
      own = TClipRef::SameRect(F->Clip, r) ? F->Clip : new TClipRef{0, r};
      // This hold keeps the record alive while handlers and children run; it is given back at the
      // end of the walk through this frame.
      HoldClip(own);
      Ctx.Clip = own;
    }
  }
  // Moving alone does not force a redraw; the resulting origin must differ. A frame moved from 5
  // to 9 and back to 5 before the pass keeps its DeviceOrigin and is left alone.
  const bool force = (saved.Force || (F->Flags & ffMoved)) && F->DeviceOrigin != Ctx.Origin;
  const bool placementChanged = force || !(F->Clip == Ctx.Clip || TClipRef::SameRect(F->Clip, Ctx.Clip->Rect));
  if (F->Flags & ffInvalid) {
    // The old area is reported first, since the next lines overwrite the origin, clip and bounds
    // it is computed from.
    RedrawOldArea(F);
    F->DeviceOrigin = Ctx.Origin;
    SetFrameClip(F, Ctx.Clip);
    if (F->Handler) {
      // Starting from zero means that a handler which sets nothing ends up with empty bounds and
      // is not shown.
      F->DrawBounds = fu::kZeroRect;
      F->Handler->GetDrawBounds(F->DrawBounds);
    }
    AnnounceNewArea(Device, F);
  } else if (placementChanged) {
    // Only the place or the clip changed, so the bounds, which are relative to the frame, are kept
    // and the handler is not asked again.
    RedrawOldArea(F);
    F->DeviceOrigin = Ctx.Origin;
    SetFrameClip(F, Ctx.Clip);
    AnnounceNewArea(Device, F);
  }
  Ctx.Force = force;
  for (size_t i = 0; i < F->Children.size(); ++i) {
    TDrawFrame* child = F->Children[i];
    // MarkDirty marks the whole path to the root, so an unmarked child under an unchanged parent
    // has nothing to do in its subtree.
    if (placementChanged || (child->Flags & ffUpdatePending)) UpdateFrame(Device, child, Ctx);
  }
  F->Flags &= static_cast<uint8_t>(~(ffUpdatePending | ffInvalid | ffMoved | 128));
  DropClip(own);
  Ctx = saved;
}

// Restores a surface's origin and clip however painting ends.
struct TSurfaceState {
  TDrawSurfaceEx* Surface;
  TPoint Origin;
  TRect Clip;
  explicit TSurfaceState(TDrawSurfaceEx* S) : Surface(S), Origin(S->Origin), Clip(S->ClipRect) {}
  ~TSurfaceState() {
    Surface->Origin = Origin;
    Surface->ClipRect = Clip;
  }
};

// Draws the handler first and then the children in list order, so later children cover earlier
// ones. The early return below is covered as well, because the destructor of the saved state puts
// the surface back.
void PaintFrame(TDrawSurfaceEx* S, TDrawFrame* F) {
  if (!(F->Flags & ffVisible) || (!F->Handler && F->Children.empty())) return;
  TSurfaceState state(S);
  const TPoint origin = Add(S->Origin, F->X, F->Y);
  if (F->Flags & ffClipped) {
    TRect r;
    fu::OffsetRect(r, F->ClipRect, origin);
    if (!fu::IntersectRect(r, S->ClipRect)) return;
    S->ClipRect = r;
  }
  S->Origin = origin;
  if (TFrameHandler* h = F->Handler) {
    TRect area = F->DrawBounds;
    // The stored bounds of an invalid frame are out of date. Fresh ones are used here but not
    // stored, so the next update can still report the area shown before.
    if (F->Flags & ffInvalid) {
      area = fu::kZeroRect;
      h->GetDrawBounds(area);
    }
    // Visibility decides only about the handler; the children are visited regardless, because they
    // may lie outside their parent's bounds.
    if (S->RectVisible(area)) h->Paint(S);
  }
  for (size_t i = 0; i < F->Children.size(); ++i) PaintFrame(S, F->Children[i]);
}

// On a hit M.Pos stays in the coordinates of the found frame, and on a miss it is restored.
// Position 50,40 becomes 40,35 inside a frame placed at 10,5.
int32_t HitTestFrames(TDrawFrame* F, fu::TMouseData& M, TDrawFrame*& Found) {
  if (!(F->Flags & ffVisible)) return 0;
  const TPoint saved = M.Pos;
  M.Pos = Add(M.Pos, -F->X, -F->Y);
  if ((F->Flags & ffClipped) && !fu::PtInRect(F->ClipRect, M.Pos)) {
    M.Pos = saved;
    return 0;
  }
  // Runs backwards because the last child is painted on top. The index is checked again each
  // round, since a handler's HitTest may have shortened the list.
  for (size_t i = F->Children.size(); i-- > 0;) {
    if (i >= F->Children.size()) continue;
    if (const int32_t r = HitTestFrames(F->Children[i], M, Found)) return r;
  }
  const int32_t r = F->Handler ? F->Handler->HitTest(M) : 0;
  if (r)
    Found = F;
  else
    M.Pos = saved;
  return r;
}

bool ButtonStillHeld(int32_t Button, uint8_t State) {
  switch (Button) {
    case 1: return (State & fu::fsLeft) != 0;
    case 4: return (State & fu::fsRight) != 0;
    case 5: return (State & fu::fsMiddle) != 0;
    default: return true;
  }
}

// Must accept just the buttons ButtonStillHeld knows; any other would count as held forever and
// its capture could not end by a lost release.
bool CapturingButton(int32_t Button) { return Button == 1 || Button == 4 || Button == 5; }

// ---- deferred release ----

int32_t gUpdateCounter = 0;

struct TReleaseQueue {
  std::vector<TFrameHandler*> Items;
  TReleaseQueue() { Items.reserve(64); }
  ~TReleaseQueue() { FlushDeferredFrameReleases(); }
};

TReleaseQueue& Queue() {
  static TReleaseQueue q;
  return q;
}

}  // namespace

// Two empty rectangles count as the same whatever their coordinates; a null clip matches nothing.
bool TClipRef::SameRect(const TClipRef* Clip, const TRect& R) {
  if (!Clip) return false;
  return Clip->Rect == R || (fu::IsRectEmpty(Clip->Rect) && fu::IsRectEmpty(R));
}

// ---- TDrawFrame ----

TDrawFrame* TDrawFrame::CreateRoot(TFrameDevice* Device) {
  auto* f = new TDrawFrame;
  f->Device = Device;
  f->Children.reserve(4);
  return f;
}

// Keeps Children[i]->Index equal to i from the changed position on; removal and insertion beside a
// sibling rely on it.
void TDrawFrame::Renumber(int32_t From) {
  for (int32_t i = From; i < Count(); ++i) Children[i]->Index = i;
}

TDrawFrame* TDrawFrame::InsertFrame(int32_t AtIndex) {
  // Count() itself is allowed and appends.
  if (AtIndex < 0 || AtIndex > Count()) return nullptr;
  auto* f = new TDrawFrame;
  f->Device = Device;
  f->Parent = this;
  if (Children.capacity() == 0) Children.reserve(4);
  Children.insert(Children.begin() + AtIndex, f);
  Renumber(AtIndex);
  return f;
}

TDrawFrame* TDrawFrame::InsertFrameAfter(TDrawFrame* Sibling) {
  // A null sibling or one with another parent falls back to appending; InsertFrameBefore falls
  // back to the front instead.
  return InsertFrame(Sibling && Sibling->Parent == this ? Sibling->Index + 1 : Count());
}

TDrawFrame* TDrawFrame::InsertFrameBefore(TDrawFrame* Sibling) {
  return InsertFrame(Sibling && Sibling->Parent == this ? Sibling->Index : 0);
}

// The list's reference passes to the caller, who has to free the frame.
TDrawFrame* TDrawFrame::RemoveChild(int32_t AtIndex) {
  if (AtIndex < 0 || AtIndex >= Count()) return nullptr;
  TDrawFrame* f = Children[AtIndex];
  Children.erase(Children.begin() + AtIndex);
  Renumber(AtIndex);
  f->Parent = nullptr;
  f->Index = 0;
  return f;
}

void TDrawFrame::LeaveParent() {
  if (!Parent) return;
  TDrawFrame* p = std::exchange(Parent, nullptr);
  // The slot is checked before erasing, so a stale index cannot remove another frame.
  if (Index >= 0 && Index < p->Count() && p->Children[Index] == this) {
    p->Children.erase(p->Children.begin() + Index);
    p->Renumber(Index);
  }
  Index = 0;
}

void TDrawFrame::MarkDirty() {
  TDrawFrame* f = this;
  for (;;) {
    // A pending frame implies pending ancestors, so the climb can stop here. The first mark after
    // a pass reaches the root and wakes the device; later ones in the same branch end early.
    if (f->Flags & ffUpdatePending) return;
    f->Flags |= ffUpdatePending;
    if (!f->Parent) break;
    f = f->Parent;
  }
  if (f->Device) f->Device->Invalidate(fu::kZeroRect);
}

void TDrawFrame::Invalidate() {
  if (Flags & ffInvalid) return;
  Flags |= ffInvalid;
  MarkDirty();
}

void TDrawFrame::SetPosition(int32_t NewX, int32_t NewY) {
  if (NewX == X && NewY == Y) return;
  if (Handler) Handler->Moving(NewX, NewY);
  X = NewX;
  Y = NewY;
  Flags |= ffMoved;
  // Without a clip the frame is not laid out, and the pass that first does so reads X and Y
  // anyway.
  if (Clip) MarkDirty();
  if (Handler) Handler->Moved();
}

void TDrawFrame::SetVisible(bool Visible) {
  if (Visible == GetVisible()) return;
  if (Visible)
    Flags |= ffVisible;
  else
    Flags &= static_cast<uint8_t>(~ffVisible);
  // Below a parent never laid out, the pass that first lays it out reaches
  // this frame anyway.
  if (Parent && !Parent->Clip) return;
  // Hiding needs a pass too, because HideFrame gives back the old area and drops the clips below.
  MarkDirty();
}

void TDrawFrame::SetClip(const TRect& R, bool On) {
  const bool same = ClipRect == R || (fu::IsRectEmpty(ClipRect) && fu::IsRectEmpty(R));
  if (On) {
    if (same && GetClipped()) return;
    if (!same) ClipRect = R;
  } else {
    // The rectangle is stored even while clipping is off, so a later SetClipped(true) uses it.
    ClipRect = R;
    if (!GetClipped()) return;
  }
  if (On)
    Flags |= ffClipped;
  else
    Flags &= static_cast<uint8_t>(~ffClipped);
  if (Clip) MarkDirty();
}

void TDrawFrame::SetClipped(bool On) { SetClip(ClipRect, On); }

void TDrawFrame::SetClipRect(const TRect& R) { SetClip(R, true); }

TDrawFrame* TDrawFrame::GetRoot() {
  TDrawFrame* f = this;
  while (f->Parent) f = f->Parent;
  return f;
}

int32_t TDrawFrame::UpdateHover() {
  TDrawFrame* root = GetRoot();
  return root->Device ? root->Device->UpdateHover(root) : 0;
}

// Adds the offsets up to the root. With a root placed at 0,0 and shown at 100,100, a frame at 5,5
// in a parent at 10,10 gives 115,115.
TPoint TDrawFrame::GetScreenOrigin() {
  TPoint base;
  if (Parent)
    base = Parent->GetScreenOrigin();
  else if (Device)
    base = Device->FrameToScreen(this);
  return Add(base, X, Y);
}

TPoint TDrawFrame::ClientToScreen(const TPoint& P) {
  const TPoint o = GetScreenOrigin();
  return Add(o, P.X, P.Y);
}

TTextElement* TDrawFrame::CreateTextElement(const String& Text, int32_t First, int32_t Count, const TFontParams& Font,
                                            int32_t TextFlags) {
  return Device ? Device->CreateTextElement(Text, First, Count, Font, TextFlags) : nullptr;
}

void TDrawFrame::GetFontMetrics(TFontMetrics& Metrics, const TFontParams& Font) {
  if (Device)
    Device->GetFontMetrics(Metrics, Font);
  else
    Metrics = TFontMetrics{};
}

void TDrawFrame::Cleanup() {
  // DispatchMouse recognizes a vanished capture by the empty Hover.
  if (Device && Device->Hover == this) Device->Hover = nullptr;
  LeaveParent();
  if (TFrameHandler* h = Handler) {
    if (Device) Device->RemoveTickHandler(h);
    // Has to run while the device, clip and flags are still set, as all three are cleared below.
    RedrawOldArea(this);
    h->Frame = nullptr;
    Handler = nullptr;
    DrawBounds = fu::kZeroRect;
  }
  Device = nullptr;
  Flags = 0;
  DropClip(Clip);
  std::vector<TDrawFrame*> children;
  // The list is emptied first and each child's Parent cleared, so a child's own clean-up finds no
  // parent and does not change the list being walked.
  children.swap(Children);
  for (TDrawFrame* c : children) {
    if (c->Handler) c->Handler->SetFrame(nullptr);
    c->Parent = nullptr;
    TRefObject::Free(c);
  }
  TRefObject::Cleanup();
}

// ---- TFrameHandler ----

TFrameDevice* TFrameHandler::GetDevice() const { return Frame ? Frame->Device : nullptr; }

// Moves the handler between frames, or detaches it when NewFrame is null. The old frame gives back
// its area and reports ShownChanged(false) while still linked, and a pending tick follows the
// handler to another device or is dropped.
void TFrameHandler::SetFrame(TDrawFrame* NewFrame) {
  if (NewFrame == Frame) return;
  TFrameDevice* oldDevice = GetDevice();
  // Slots count from 1, and 0 means not queued. The entry itself is compared because the number
  // alone may be stale. This is read before Frame changes, since GetDevice goes through it.
  const bool ticking = oldDevice && TickSlot > 0 && TickSlot <= oldDevice->TickCount() &&
                       oldDevice->Ticks[TickSlot - 1] == this;
  if (TDrawFrame* old = Frame) {
    RedrawOldArea(old);
    old->DrawBounds = fu::kZeroRect;
    SetShown(old, false, false);
    old->Handler = nullptr;
  }
  Frame = NewFrame;
  if (NewFrame) {
    if (NewFrame->Handler && NewFrame->Handler != this) NewFrame->Handler->Frame = nullptr;
    NewFrame->Handler = this;
    NewFrame->Invalidate();
  }
  TFrameDevice* newDevice = GetDevice();
  if (ticking && newDevice != oldDevice) {
    oldDevice->RemoveTickHandler(this);
    if (newDevice) newDevice->AddTickHandler(this);
  }
}

void TFrameHandler::Invalidate() {
  if (Frame) Frame->Invalidate();
}

void TFrameHandler::ScheduleTick() {
  if (TFrameDevice* d = GetDevice()) d->AddTickHandler(this);
}

// Cancels the tick, detaches, and then frees the frame if it has a parent. A root is only detached
// and stays with its owner.
void TFrameHandler::ReleaseFrame() {
  TDrawFrame* f = Frame;
  if (!f) return;
  if (f->Device) f->Device->RemoveTickHandler(this);
  SetFrame(nullptr);
  if (f->Parent) {
    // The parent list's reference is the one the handler gives back.
    TDrawFrame* owned = f->Parent->RemoveChild(f->Index);
    TRefObject::Free(owned);
  }
}

void TFrameHandler::Cleanup() {
  ReleaseFrame();
  TEventHandler::Cleanup();
  // A handler may be destroyed from inside its own event: its memory waits
  // for the end of the outermost update.
  if (gUpdateCounter > 0 && !ReleasePending) {
    ReleasePending = true;
    // The extra reference holds the memory past this clean-up; FreeNow later deletes the object
    // directly without counting down.
    TRefObject::AddRef(this);
    Queue().Items.push_back(this);
  }
}

void TFrameHandler::FreeNow() {
  if (!Name().empty()) SetName(String());
  delete this;
}

void RaiseFrameUpdateCounter() { ++gUpdateCounter; }

void LowerFrameUpdateCounter() {
  // With two nested raises the first lowering gives 1 and leaves the queue alone, and the second
  // gives 0 and empties it. A surplus call is clamped to 0.
  if (--gUpdateCounter < 1) {
    gUpdateCounter = 0;
    FlushDeferredFrameReleases();
  }
}

int32_t FrameUpdateCounter() { return gUpdateCounter; }

void FlushDeferredFrameReleases() {
  auto& items = Queue().Items;
  // Freeing one may not queue another (the counter is 0), but walk by index
  // all the same.
  for (size_t i = 0; i < items.size(); ++i) {
    // The slot is emptied before the handler is freed, so no later visit can free it again.
    TFrameHandler* h = std::exchange(items[i], nullptr);
    if (h) h->FreeNow();
  }
  items.clear();
}

int32_t DeferredFrameReleaseCount() { return static_cast<int32_t>(Queue().Items.size()); }

// ---- TFrameDevice ----

TFrameDevice::TFrameDevice(float ADpiX, float ADpiY) : DpiX(ADpiX), DpiY(ADpiY) {
  Mouse = new fu::TMouseEx;
  Ticks.reserve(64);
  SpareTicks.reserve(64);
}

void TFrameDevice::Cleanup() {
  // The handlers may outlive the device, so they must not keep a slot number in its list.
  for (TFrameHandler* h : Ticks)
    if (h) h->TickSlot = 0;
  Ticks.clear();
  TRefObject::Free(std::exchange(Mouse, nullptr));
  TRefObject::Cleanup();
}

// Delivers one event and returns the cursor the receiver asked for. A captured frame gets it
// first, wherever the pointer is. Without a capture, or once it has ended, the hit test picks the
// frame, the former one is told that the mouse left, and a press may start a new capture.
int32_t TFrameDevice::DispatchMouse(TDrawFrame* Root, const TPoint& Pos, const TPoint& ScreenPos, uint8_t State,
                                    uint8_t Kind, int32_t Button, bool Inside) {
  if (!Root || !Mouse) return 0;
  TFrameUpdateScope scope;
  // Handlers run below while m refers to this record, so it is kept alive even if the device lets
  // go of it.
  TRefPtr<fu::TMouseEx> hold = TRefPtr<fu::TMouseEx>::Share(Mouse);
  fu::TMouseData& m = *Mouse;
  LastPos = Pos;
  m.Pos = Pos;
  m.ScreenPos = ScreenPos;
  m.Kind = Kind;
  m.State = State;
  if (Kind == fu::fmDown || Kind == fu::fmUp || Kind == fu::fmDoubleClick) {
    m.Button = Button;
    m.Wheel = TWheelRecord{};
  } else {
    m.Button = 0;
  }
  bool captureEnded = false;
  if (m.Captured && !Hover) {
    // The captured frame went away: the capture ends without a delivery.
    m.Captured = false;
    m.CaptureHitCode = 0;
    captureEnded = true;
  } else if (m.Captured) {
    TDrawFrame* target = Hover;
    const TPoint saved = m.Pos;
    // Turns the position into the captured frame's coordinates by subtracting the offsets on the
    // way up.
    for (TDrawFrame* f = target; f && f != Root; f = f->Parent) m.Pos = Add(m.Pos, -f->X, -f->Y);
    TFrameHandler* h = target->Handler;
    m.HitCode = h ? h->HitTest(m) : 0;
    const uint8_t inKind = m.Kind;
    const int32_t inButton = m.Button;
    const bool released = inKind == fu::fmUp && inButton == m.CaptureButton;
    // If left was captured and a move arrives without the left bit, the handler first receives an
    // up event for button 1 in place of the move.
    if (!ButtonStillHeld(m.CaptureButton, State)) {
      captureEnded = true;
      if (!released) {
        // The release was lost: the captured frame gets it first.
        m.Kind = fu::fmUp;
        m.Button = m.CaptureButton;
      }
    }
    m.Cursor = DefaultCursor;
    if (h) h->MouseEvent(m);
    if (captureEnded) {
      m.Captured = false;
      m.CaptureHitCode = 0;
      // A real release has been delivered, so the rest goes on as a plain move; after a
      // substituted one the incoming event is restored.
      m.Kind = released ? static_cast<uint8_t>(fu::fmMove) : inKind;
      m.Button = released ? 0 : inButton;
    }
    m.Pos = saved;
    if (!captureEnded) return m.Cursor;
  }
  m.CaptureButton = 0;
  MouseInside = Inside;
  TDrawFrame* found = nullptr;
  const TPoint saved = m.Pos;
  m.HitCode = Inside ? HitTestFrames(Root, m, found) : 0;
  // After a capture has ended, a frame still under the pointer is not called a second time; only a
  // change of frame is delivered.
  if (found != Hover || !captureEnded) {
    TDrawFrame* old = Hover;
    if (old && old != found && old->Handler) old->Handler->MouseLeave(old);
    Hover = found;
    m.Cursor = 0;
    if (found && found->Handler) found->Handler->MouseEvent(m);
    // Hover now names the captured frame, which is where the next event looks for it.
    if (!captureEnded && found && m.Kind == fu::fmDown && CapturingButton(m.Button)) {
      m.Captured = true;
      m.CaptureButton = m.Button;
      m.CaptureHitCode = m.HitCode;
    }
  }
  m.Pos = saved;
  return m.Cursor;
}

void TFrameDevice::MouseEvent(TDrawFrame* Root, const TPoint& Pos, const TPoint& ScreenPos) {
  // Inside is false and the button bits are removed, so a captured frame receives its release and
  // a hovered one its MouseLeave.
  if (Mouse) DispatchMouse(Root, Pos, ScreenPos, Mouse->GetShiftState(), fu::fmMove, 0, false);
}

bool TFrameDevice::MouseWheel(TDrawFrame* Root, uint8_t Shift, TWheelRecord& Wheel) {
  if (!Mouse) return false;
  TRefPtr<fu::TMouseEx> hold = TRefPtr<fu::TMouseEx>::Share(Mouse);
  Mouse->Wheel = Wheel;
  // Held buttons come from the last state and shift keys from the caller: state 18 with Shift 8
  // gives 16 + 8 = 24.
  const uint8_t state = static_cast<uint8_t>((Mouse->State & 0x70) | (Shift & 15));
  DispatchMouse(Root, LastPos, Mouse->ScreenPos, state, fu::fmWheel, 0, MouseInside);
  TRefObject* taker = hold->Wheel.Claimant;
  if (!Wheel.Claimant) Wheel.Claimant = taker;
  // False only when the caller's record already named a claimant and the dispatch left a different
  // one.
  return Wheel.Claimant == taker || !taker;
}

// Replays the last position as a move, so hovering follows frames that shifted under a resting
// pointer. A copy of the record is used because the dispatch overwrites the kind, button and wheel
// data of the last real event.
int32_t TFrameDevice::UpdateHover(TDrawFrame* Root) {
  if (!Mouse || !Root) return 0;
  fu::TMouseEx* kept = Mouse;
  auto copy = MakeRef<fu::TMouseEx>();
  copy->Assign(*kept);
  Mouse = copy.get();
  int32_t cursor = 0;
  try {
    cursor = DispatchMouse(Root, LastPos, copy->ScreenPos, copy->State, fu::fmMove, 0, MouseInside);
  } catch (...) {
    // Mouse is a plain pointer to the copy, which goes away with this scope, so it must be set
    // back on a throw too.
    Mouse = kept;
    throw;
  }
  Mouse = kept;
  return cursor;
}

bool TFrameDevice::SetShiftKey(uint8_t Bit, bool Down) {
  if (!Mouse) return false;
  const uint8_t before = Mouse->State;
  Mouse->State = static_cast<uint8_t>(Down ? before | Bit : before & ~Bit);
  return Mouse->State != before;
}

bool TFrameDevice::AddTickHandler(TFrameHandler* Handler) {
  if (!Handler) return false;
  const int32_t slot = Handler->TickSlot;
  // Asking again before the tick has run changes nothing and still answers true.
  if (slot > 0 && slot <= TickCount() && Ticks[slot - 1] == Handler) return true;
  Ticks.push_back(Handler);
  Handler->TickSlot = TickCount();
  // Only the first request starts the timer; RunTicks stops it.
  if (!TicksActive) {
    TicksActive = true;
    SetTickTimer(true);
  }
  return true;
}

bool TFrameDevice::RemoveTickHandler(TFrameHandler* Handler) {
  if (!Handler) return false;
  const int32_t slot = Handler->TickSlot;
  if (slot <= 0 || slot > TickCount() || Ticks[slot - 1] != Handler) return false;
  // The entry is emptied, not erased, because erasing would shift the slots of the handlers behind
  // it.
  Ticks[slot - 1] = nullptr;
  Handler->TickSlot = 0;
  return true;
}

// Runs each queued handler once. Requests made during a Tick go into the fresh list and wait for
// the next pass, so a handler that reschedules itself cannot loop here.
void TFrameDevice::RunTicks() {
  if (!TicksActive) return;
  TFrameUpdateScope scope;
  TRefPtr<TFrameDevice> self = TRefPtr<TFrameDevice>::Share(this);
  std::vector<TFrameHandler*> taken;
  taken.swap(Ticks);
  Ticks.swap(SpareTicks);
  Ticks.clear();
  size_t n = 0;
  for (TFrameHandler* h : taken)
    if (h) {
      // Cleared before any Tick runs, so a handler can queue itself again from inside it.
      h->TickSlot = 0;
      taken[n++] = h;
    }
  taken.resize(n);
  for (TFrameHandler* h : taken) {
    // One destroyed by an earlier tick of this pass is skipped; its memory
    // waits for the end of the update.
    if (h->Flags() & ofCleanedUp) continue;
    h->Tick();
  }
  taken.clear();
  // The two buffers swap roles from pass to pass, which keeps their capacity in use.
  SpareTicks.swap(taken);
  bool any = false;
  // Emptied entries do not count, so the timer also stops when all new requests were withdrawn.
  for (TFrameHandler* h : Ticks) any = any || h;
  if (!any) {
    Ticks.clear();
    TicksActive = false;
    SetTickTimer(false);
  }
}

void TFrameDevice::UpdateFrames(TDrawFrame* Root, const TPoint& Origin, const TRect& ClipRect) {
  if (!Root) return;
  TClipRef* clip = nullptr;
  // Reusing the root's record for an unchanged rectangle lets the walk skip frames that have
  // nothing to update.
  if (TClipRef::SameRect(Root->Clip, ClipRect))
    clip = Root->Clip;
  else if (!fu::IsRectEmpty(ClipRect))
    clip = new TClipRef{0, ClipRect};
  // An empty clip area leaves nothing to show, so the whole tree is hidden.
  if (!clip) {
    HideFrame(Root);
    return;
  }
  TWalkContext ctx;
  ctx.Clip = clip;
  // Held before the walk, because a new record has a count of 0. If no frame takes it, the drop at
  // the end deletes it.
  HoldClip(clip);
  ctx.Origin = Origin;
  ctx.Force = true;
  UpdateFrame(this, Root, ctx);
  DropClip(ctx.Clip);
}

void TFrameDevice::PaintFrames(TDrawSurfaceEx* Surface, TDrawFrame* Root, const TPoint& Origin,
                               const TRect& ClipRect) {
  if (!Surface || !Root) return;
  TSurfaceState state(Surface);
  // Origin and clip are set for the root here; the frames below add their offsets and can only
  // narrow the clip.
  Surface->Origin = Origin;
  Surface->ClipRect = ClipRect;
  PaintFrame(Surface, Root);
}
