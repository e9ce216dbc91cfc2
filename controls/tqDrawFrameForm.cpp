/*
 * Drives a window of drawn frames: input, timers and posted events come in, and layout and
 * painting follow in batches. Each entry point raises the update lock, and the handlers just mark
 * the device as needing an update or a repaint. When the last level is given up, RunPass refreshes
 * the hover state, runs the ticks and asks the surface to paint, and PaintSurface lays out and
 * paints the frames and clears the marks. InputBlock is a separate counter that turns input away
 * while a mouse event is being handled or a modal window is open. Every BeginUpdate needs its
 * EndUpdate, or the window stops painting.
 */
#include "controls/tqDrawFrameForm.h"

#include <algorithm>
#include <utility>

#include "core/time/zqClock.h"
#include "platform/zqScreen.h"
#include "render3d/draw/tqDev3DDrawer.h"
#include "text/fonts/tqImageTextElement.h"

namespace fu = tqDrawFrameUtils;

namespace {

// Holds the form's update lock (and an input block) for a scope.
struct TUpdateScope {
  TDrawFrameForm* Form;
  bool Block;
  // With Block set, mouse, wheel, key and hover events that arrive during the scope are dropped.
  // The destructor lifts the block before EndUpdate and may throw, since EndUpdate can run a whole
  // pass.
  TUpdateScope(TDrawFrameForm* F, bool B) : Form(F), Block(B) {
    Form->BeginUpdate(1);
    if (Block) ++Form->InputBlock;
  }
  ~TUpdateScope() noexcept(false) {
    if (Block) --Form->InputBlock;
    Form->EndUpdate();
  }
};

bool AnyButtonHeld(uint8_t Shift) { return (Shift & (fu::fsLeft | fu::fsRight | fu::fsMiddle)) != 0; }

}  // namespace

// ---- TFormDevice ----

void TFormDevice::SetTickTimer(bool Enabled) {
  if (Form && Form->TickTimer) Form->TickTimer->SetEnabled(Enabled);
}

int32_t TFormDevice::UpdateHover(TDrawFrame* Root) {
  // Cleared before the inherited call, so a request raised while it runs is kept for the next
  // pass.
  HoverRefresh = false;
  const int32_t cursor = TFrameDevice::UpdateHover(Root);
  if (Form) Form->SetCursor(cursor);
  return cursor;
}

// The frame is ignored: the answer is the screen position of the client area's corner, which the
// mouse code uses to convert between the two.
TPoint TFormDevice::FrameToScreen(TDrawFrame*) { return Form ? Form->ClientToScreen(TPoint{}) : TPoint{}; }

void TFormDevice::Invalidate(const TRect& R) {
  // Requests made while the frames are being painted are dropped; PaintSurface raises PaintDepth
  // for that time.
  if (!Form || !Form->Surface || PaintDepth > 0) return;
  // An empty rectangle asks for a layout update without marking any pixels.
  if (fu::IsRectEmpty(R)) {
    UpdateNeeded = true;
    return;
  }
  TDevDrawSurface* s = Form->Surface;
  s->Origin = TPoint{};
  if (s->Drawer) {
    TRect r = R;
    if (fu::IntersectRect(r, TRect{0, 0, s->Drawer->Width, s->Drawer->Height})) s->Drawer->InvalidateRect(r);
  }
  RepaintNeeded = true;
}

TTextElement* TFormDevice::CreateTextElement(const String& Text, int32_t First, int32_t Count, const TFontParams& Font,
                                             int32_t TextFlags) {
  return ::CreateTextElement(Text, First, Count, Font, TextFlags);
}

void TFormDevice::GetFontMetrics(TFontMetrics& Metrics, const TFontParams& Font) { Metrics = QueryFontMetrics(Font); }

// ---- TExtraDrawCallback ----

TExtraDrawCallback::TExtraDrawCallback(TDrawFrameForm* AForm, TMethod AMethod) : Form(AForm), Method(std::move(AMethod)) {
  if (!Form) return;
  // New callbacks go to the head of the form's chain, so the oldest is at the tail.
  Next = Form->ExtraDraw;
  Form->ExtraDraw = this;
}

void TExtraDrawCallback::Cleanup() {
  if (Form) {
    // Walking the links themselves lets the head and the middle of the chain be unhooked in the
    // same way. Form is nil here if the form went first.
    for (TExtraDrawCallback** p = &Form->ExtraDraw; *p; p = &(*p)->Next)
      if (*p == this) {
        *p = Next;
        break;
      }
  }
  Next = nullptr;
  Form = nullptr;
  TRefObject::Cleanup();
}

// ---- TDrawFrameForm ----

uint32_t TDrawFrameForm::TickIntervalFor(int32_t RefreshRate) {
  // The clamp rules out a division by zero and an interval of 0: a rate of 0 counts as 60 and
  // gives 16 ms, 144 gives 6 ms, and 2000 counts as 1000 and gives 1 ms.
  const int32_t rate = std::clamp(RefreshRate, 60, 1000);
  return static_cast<uint32_t>(1000 / rate);
}

TDrawFrameForm::TDrawFrameForm(bool Accelerated, const TFormControllerFactory& Factory)
    : TDrawForm(Accelerated, Factory) {
  Clock = [] { return static_cast<uint32_t>(GetClockMs()); };
  KeyData = new TKeyboardData;
  TickInterval = TickIntervalFor(GetScreen()->GetRefreshRate());
  TickTimer = CreatePlatformTimer();
  if (TickTimer) {
    TickTimer->SetInterval(TickInterval);
    TickTimer->SetOnTimer([this](TRefObject*) { TickTimerEvent(); });
  }
  HoverTimer.Interval = kHoverInterval;
  HoverTimer.Handler = [this](TTimerEvent*) { HoverTimerEvent(); };
  const TPoint dpi = GetScreen()->GetPixelsPerInch();
  Device = new TFormDevice(static_cast<float>(dpi.X), static_cast<float>(dpi.Y));
  Device->Form = this;
  RootFrame = TDrawFrame::CreateRoot(Device);
  DefaultCursor = 0;
  PostmanNotifier =
      new TPostmanEventNotifier(Postman(), [this](uint32_t Phase, uint32_t, TEventParam) { PostmanCallback(Phase); });
}

void TDrawFrameForm::Cleanup() {
  // The sources of calls are silenced first, then the frames go, and then the device they were
  // created on.
  if (PostmanNotifier) PostmanNotifier->Callback = nullptr;
  TRefObject::Free(std::exchange(PostmanNotifier, nullptr));
  // The form does not own these callbacks. It cuts their links, so that their own Cleanup later
  // finds no form to leave.
  while (TExtraDrawCallback* c = ExtraDraw) {
    ExtraDraw = c->Next;
    c->Next = nullptr;
    c->Form = nullptr;
  }
  if (TickTimer) {
    TickTimer->SetEnabled(false);
    TickTimer->SetOnTimer(nullptr);
  }
  TRefObject::Free(std::exchange(TickTimer, nullptr));
  HoverTimer.Done();
  HoverTimer.Handler = nullptr;
  if (RootFrame) {
    // The frames go with the lock raised, so handlers freed on the way are
    // given back together.
    TFrameUpdateScope scope;
    TRefObject::Free(std::exchange(RootFrame, nullptr));
  }
  // Whoever still holds the device finds no form behind it, and its methods then do nothing.
  if (Device) Device->Form = nullptr;
  TRefObject::Free(std::exchange(Device, nullptr));
  TDrawForm::Cleanup();
  TRefObject::Free(std::exchange(KeyData, nullptr));
}

void TDrawFrameForm::BeginUpdate(int32_t Count) {
  UpdateLock += Count;
  // One level of the frame counter per level of the lock, so that every
  // EndUpdate lowers what its BeginUpdate raised.
  for (int32_t i = 0; i < Count; ++i) RaiseFrameUpdateCounter();
}

void TDrawFrameForm::RunPass() {
  if (!Device) return;
  // Ticks and hover handling can release the form; the reference keeps it until the pass is over.
  TRefPtr<TDrawFrameForm> self = TRefPtr<TDrawFrameForm>::Share(this);
  // The hover state comes first because it can mark the device for the repaint that the next test
  // looks at.
  if (Device->HoverRefresh && RootFrame) Device->UpdateHover(RootFrame);
  if (!(Device->RepaintNeeded || Device->UpdateNeeded || TickLate)) return;
  Device->RunTicks();
  LastPassTime = Clock();
  TickLate = false;
  // The marks are read again, as the ticks may have set them. For a hidden window they stay set
  // and wait for a later pass.
  if ((Device->RepaintNeeded || Device->UpdateNeeded) && Visible && Surface) Surface->Paint(fu::kZeroRect);
}

void TDrawFrameForm::EndUpdate() {
  struct TLower {
    TDrawFrameForm* Form;
    ~TLower() {
      --Form->UpdateLock;
      LowerFrameUpdateCounter();
    }
  } lower{this};
  // The lock is still 1 during the pass and is lowered after it, even when the pass throws. Nested
  // Begin and End calls thus go from 1 to 2 and back without starting a second pass.
  if (UpdateLock == 1) RunPass();
}

int32_t TDrawFrameForm::FlushUpdates() {
  const int32_t before = UpdateLock;
  if (before <= 0) return before;
  // Every level is given up here; the caller takes them again (BeginUpdate
  // with the answer) when it goes on under the lock.
  UpdateLock = 1;
  // With three levels held, the pass runs at 1, the lock drops to 0, the frame counter is lowered
  // three times and the answer is 3.
  struct TRelease {
    TDrawFrameForm* Form;
    int32_t Levels;
    ~TRelease() {
      Form->UpdateLock = 0;
      for (int32_t i = 0; i < Levels; ++i) LowerFrameUpdateCounter();
    }
  } release{this, before};
  RunPass();
  return before;
}

void TDrawFrameForm::PostmanCallback(uint32_t Code) {
  // Code 0 opens a batch and 1 closes it, so the events in between share one pass; other codes are
  // ignored.
  if (Code == 0)
    BeginUpdate(1);
  else if (Code == 1)
    EndUpdate();
}

void TDrawFrameForm::TickTimerEvent() {
  TUpdateScope update(this, false);
  // A tick counts as late when more than half an interval has gone by since the last pass: at 16
  // ms, 9 ms is late and 8 ms is not. TickLate makes the pass at the end of this scope run even
  // when nothing is marked. The unsigned subtraction stays right when the clock wraps.
  if ((Clock() - LastPassTime) * 2 > TickInterval) TickLate = true;
}

bool TDrawFrameForm::PointInWindow(const TPoint& Client, const TPoint& Screen) {
  if (Client.X < 0 || Client.Y < 0) return false;
  int32_t w = 0, h = 0;
  GetClientSize(w, h);
  if (Client.X >= w || Client.Y >= h) return false;
  return ContainsScreenPoint(Screen.X, Screen.Y);
}

T3DScreen* TDrawFrameForm::Get3DScreen() {
  auto* drawer = Surface ? dynamic_cast<TDev3DDrawer*>(Surface->Drawer) : nullptr;
  return drawer ? drawer->Screen : nullptr;
}

TDrawFrameForm* TDrawFrameForm::OfDevice(TFrameDevice* Device) {
  auto* d = dynamic_cast<TFormDevice*>(Device);
  return d ? d->Form : nullptr;
}

void TDrawFrameForm::SetFormCursor(int32_t Cursor) { SetCursor(Cursor); }

void TDrawFrameForm::MouseEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Kind) {
  if (InputDisabled || InputBlock > 0 || !Device) return;
  {
    TUpdateScope update(this, true);
    const TPoint client{X, Y};
    const TPoint origin = Device->FrameToScreen(RootFrame);
    const TPoint screen{origin.X + X, origin.Y + Y};
    // Kept from before the update, so the release that ends a hold is still dispatched when it
    // happens outside the window.
    const bool heldBefore = MouseHeld;
    if (MouseHeld && !AnyButtonHeld(Shift)) MouseHeld = false;
    const bool inside = PointInWindow(client, screen);
    // Only a press inside the window starts a hold. The button is remembered for HoverTimerEvent,
    // which may have to make up its release.
    if (!MouseHeld && Kind == fu::fmDown && (Button == 1 || Button == 4 || Button == 5)) {
      MouseHeld = inside;
      HeldButton = Button;
    }
    if (heldBefore || inside || MouseHeld) {
      Device->DefaultCursor = DefaultCursor;
      const int32_t cursor = Device->DispatchMouse(RootFrame, client, screen, Shift, Kind, Button, inside);
      SetFormCursor(cursor);
      // The timer then polls the cursor, to notice when it leaves the window without a further
      // mouse event.
      if (inside || MouseHeld) HoverTimer.SetEnabled(true);
    }
  }
  // The inherited handler runs after the scope, with the block lifted and the lock level given
  // back.
  TDrawForm::MouseEvent(Shift, X, Y, Button, Kind);
}

void TDrawFrameForm::HoverTimerEvent() {
  if (InputDisabled || InputBlock > 0 || !Device) return;
  const TPoint cursorPos = GetScreen()->GetCursorPos();
  const TPoint origin = Device->FrameToScreen(RootFrame);
  const TPoint client{cursorPos.X - origin.X, cursorPos.Y - origin.Y};
  const bool inside = PointInWindow(client, cursorPos);
  if (MouseHeld && Controller && !Controller->IsKeyDown(1) && !Controller->IsKeyDown(2) &&
      !Controller->IsKeyDown(4)) {
    // The release never reached the window: the held control gets it now.
    MouseHeld = false;
    TUpdateScope update(this, true);
    SetFormCursor(Device->DispatchMouse(RootFrame, client, cursorPos, 0, fu::fmUp, HeldButton, inside));
  }
  // The timer goes on while the cursor is inside or a button is held. Once neither is so, it stops
  // itself and the device gets one last position outside, so that the hover state can end.
  if (inside || MouseHeld) return;
  HoverTimer.SetEnabled(false);
  TUpdateScope update(this, true);
  Device->MouseEvent(RootFrame, client, cursorPos);
}

void TDrawFrameForm::MouseWheel(uint8_t Shift, int32_t X, int32_t Y, TWheelRecord& Wheel) {
  if (InputDisabled || InputBlock > 0 || !Device) return;
  {
    TUpdateScope update(this, false);
    Device->MouseWheel(RootFrame, Shift, Wheel);
  }
  TDrawForm::MouseWheel(Shift, X, Y, Wheel);
}

void TDrawFrameForm::KeyEvent(uint8_t Shift, uint16_t& Key, uint8_t Kind) {
  if (InputBlock > 0 || !OnKey || !Device) return;
  TUpdateScope update(this, false);
  if (Kind == 0 || Kind == 1) {
    // Modifier keys can change what the frames show under the cursor, so the device is told, and
    // its answer decides whether the pass at the end of this scope refreshes the hover state.
    uint8_t bit = 0;
    switch (Key) {
      case 16: bit = fu::fsShift; break;
      case 17: bit = fu::fsCtrl; break;
      case 18: bit = fu::fsAlt; break;
      case 91:
      case 92: bit = fu::fsWin; break;
      default: break;
    }
    if (bit) Device->HoverRefresh = Device->SetShiftKey(bit, Kind == 1);
  }
  KeyData->Key = Key;
  KeyData->Shift = Shift;
  KeyData->Kind = Kind;
  KeyData->Handled = false;
  // The handler may free the form and its KeyData with it; this reference keeps Handled readable.
  // A handled key is set to 0 for the caller.
  TRefPtr<TKeyboardData> key = TRefPtr<TKeyboardData>::Share(KeyData);
  OnKey(this, *key);
  if (key->Handled) Key = 0;
}

void TDrawFrameForm::ShowModal(TTqForm* Owner) {
  auto* owner = dynamic_cast<TDrawFrameForm*>(Owner);
  if (!owner) {
    TDrawForm::ShowModal(Owner);
    return;
  }
  TRefPtr<TDrawFrameForm> hold = TRefPtr<TDrawFrameForm>::Share(owner);
  // A dialog is often opened from a handler that runs under the owner's lock, and with it held the
  // owner could not paint during the modal loop. If two levels were held, both are given up here
  // and taken again afterwards, because the scopes further up the stack will still lower them.
  const int32_t lock = owner->FlushUpdates();
  ++owner->InputBlock;
  struct TRestore {
    TDrawFrameForm* Owner;
    int32_t Lock;
    ~TRestore() {
      --Owner->InputBlock;
      // Back to the depth it had.
      Owner->BeginUpdate(Lock - Owner->UpdateLock);
    }
  } restore{owner, lock};
  TDrawForm::ShowModal(Owner);
}

void TDrawFrameForm::Moved() {
  TUpdateScope update(this, false);
  if (OnMoved) OnMoved(this);
}

// The argument is ignored. The whole client area is marked for layout and repaint before OnResize,
// and the scope joins that with whatever the handler changes.
void TDrawFrameForm::UpdateSurface(bool) {
  TUpdateScope update(this, false);
  TDrawForm::UpdateSurface(false);
  int32_t w = 0, h = 0;
  GetClientSize(w, h);
  if (Device) {
    Device->Invalidate(TRect{0, 0, w, h});
    Device->UpdateNeeded = true;
  }
  if (OnResize) OnResize(this, w, h);
}

bool TDrawFrameForm::CallExtraDraw(TExtraDrawCallback* Link, TRect& R) {
  if (!Link) return false;
  // The oldest registration is called first: the tail, then back up.
  const bool later = CallExtraDraw(Link->Next, R);
  // Both calls are made before the results are joined, as || alone would skip the second. They
  // share R, so a callback sees what the older ones made of it.
  const bool own = Link->Method && Link->Method(R);
  return later || own;
}

void TDrawFrameForm::PaintSurface(TDevDrawSurface* S) {
  if (!Device || !S) return;
  // A region the surface already has to show counts as a repaint, even if no frame asked for one.
  if (!fu::IsRectEmpty(S->GetVisibleRect())) Device->RepaintNeeded = true;
  if (Device->UpdateNeeded && S->Drawer)
    Device->UpdateFrames(RootFrame, TPoint{}, TRect{0, 0, S->Drawer->Width, S->Drawer->Height});
  // Read after the layout update, which may have invalidated more.
  TRect update = S->GetVisibleRect();
  if (Device->RepaintNeeded && !fu::IsRectEmpty(update)) {
    if (ExtraDraw && CallExtraDraw(ExtraDraw, update)) {
      Device->Invalidate(update);
      // The callbacks may have changed the rectangle; it is invalidated and read back, so the
      // frames are painted for the surface's whole region.
      update = S->GetVisibleRect();
    }
    S->Origin = TPoint{};
    S->FillRect(TRect{0, 0, GetWidth(), GetHeight()}, Color);
    // From here on, Invalidate calls from the frames are dropped, so painting cannot ask for
    // another repaint. The guard lowers the depth again even if a frame throws.
    ++Device->PaintDepth;
    struct TDepth {
      TFormDevice* D;
      ~TDepth() { --D->PaintDepth; }
    } depth{Device};
    Device->PaintFrames(S, RootFrame, TPoint{}, update);
  }
  Device->UpdateNeeded = false;
  Device->RepaintNeeded = false;
}
