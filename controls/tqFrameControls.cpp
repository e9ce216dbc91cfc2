/*
 * Base behaviour of a tree of controls laid over a tree of draw frames: parentage, size, enabled
 * state, events, focus and keys. A control finds its parent by climbing the frames, and a parent's
 * Children and each child's Index must change together. State changes go through virtual methods
 * whose base versions fire an event, which costs little while nobody has asked for Events. Focus
 * runs down the chain of ActiveChild links; a key goes to the end of that chain first, then climbs
 * back until handled.
 */
#include "controls/tqFrameControls.h"

#include <cmath>
#include <utility>

#include "controls/tqFrameControlStyles.h"
#include "core/text/tqCaseFolding.h"
#include "text/fonts/tqTextServices.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

// A count and not a flag, so nested lower and raise calls pair up. It is read once, when a control
// is made: after one lowering it is 0 and new controls refuse the wheel, while existing ones keep
// their setting.
int32_t gWheelAcceptance = 1;

int64_t AsParam(const void* P) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(P)); }

// Halves go to the even neighbour in the default rounding mode: 4.5 gives 4, 7.5 gives 8.
int32_t RoundHalfEven(double V) { return static_cast<int32_t>(std::nearbyint(V)); }

}  // namespace

void LowerWheelAcceptance() { --gWheelAcceptance; }
void RaiseWheelAcceptance() { ++gWheelAcceptance; }

void TEventsWithTags::Cleanup() {
  std::vector<TRefObject*> tags;
  // The list is emptied before the tags are freed, so a tag that reaches back to it while going
  // finds nothing to free a second time; the event part is still whole at that point.
  tags.swap(Tags);
  for (TRefObject* t : tags) TRefObject::Free(t);
  TEvents::Cleanup();
}

// ---- creation and clean-up ----

TFrameControl::TFrameControl(TDrawFrame* AFrame) {
  AcceptsWheel = gWheelAcceptance > 0;
  EnabledState = 0;
  UserValue = -1;
  TFrameControl* parent = nullptr;
  for (TDrawFrame* f = AFrame ? AFrame->Parent : nullptr; f && !parent; f = f->Parent)
    parent = dynamic_cast<TFrameControl*>(f->Handler);
  if (parent) {
    int32_t at = parent->Count();
    if (AFrame->Parent == parent->Frame) {
      // Before the first later sibling frame that holds a child of ours, so
      // the list order follows the paint order.
      for (int32_t i = AFrame->Index + 1; i < AFrame->Parent->Count(); ++i) {
        auto* c = dynamic_cast<TFrameControl*>(AFrame->Parent->Children[i]->Handler);
        if (c && c->Parent == parent) {
          at = c->Index;
          break;
        }
      }
    }
    Parent = parent;
    parent->Children.insert(parent->Children.begin() + at, this);
    // Everything from the insertion point on has shifted. If frames 0 and 2 hold siblings A and C,
    // a control on frame 1 finds C with Index 1, goes in there, and C becomes 2.
    for (int32_t i = at; i < parent->Count(); ++i) parent->Children[i]->Index = i;
  }
  SetFrame(AFrame);
  // Runs last, with frame and index in place. The derived constructor has not run yet, so a
  // ChildAdded override can use the new child only as a plain TFrameControl.
  if (parent) parent->ChildAdded(this);
}

void TFrameControl::Cleanup() {
  FireEvent(fc::fcDestroying);
  SetActiveChild(nullptr);
  std::vector<TFrameControl*> children;
  // ChildRemoved handlers and dying children see an empty list, so nothing is erased from it
  // during the walk.
  children.swap(Children);
  for (TFrameControl* c : children) {
    c->Index = -1;
    ChildRemoved(c);
    c->Detached = true;
    c->Parent = nullptr;
    TRefObject::Free(c);  // one someone else still holds lives on, out of the tree
  }
  // Only a control that goes by itself, not through its parent's clean-up, takes itself out of the
  // list. The slot is compared with this control before it is erased.
  if (!Detached && Parent) {
    TFrameControl* p = std::exchange(Parent, nullptr);
    if (p->ActiveChild == this) p->SetActiveChild(nullptr);
    if (Index >= 0 && Index < p->Count() && p->Children[Index] == this) {
      p->Children.erase(p->Children.begin() + Index);
      for (int32_t i = Index; i < p->Count(); ++i) p->Children[i]->Index = i;
    }
    Index = -1;
    p->ChildRemoved(this);
  }
  Parent = nullptr;
  ReleaseFrame();
  // Freed late so that the notifications above still reach listeners; after this FireEvent has
  // nobody to tell.
  TRefObject::Free(std::exchange(Events, nullptr));
  TFrameHandler::Cleanup();
}

// ---- handler operations ----

void TFrameControl::Moving(int32_t, int32_t) { FireEvent(fc::fcMoving); }
void TFrameControl::Moved() { FireEvent(fc::fcMoved); }

void TFrameControl::GetDrawBounds(TRect& R) { fu::UnionRect(R, TRect{0, 0, Width, Height}); }

int32_t TFrameControl::HitTest(fu::TMouseData& Mouse) {
  if (Mouse.Kind == fu::fmWheel && !AcceptsWheel) return 0;
  return PtInControl(Mouse.Pos.X, Mouse.Pos.Y) ? 1 : 0;
}

void TFrameControl::MouseEvent(fu::TMouseData& Mouse) { FireEvent(fc::fcMouse, AsParam(&Mouse)); }
void TFrameControl::MouseLeave(TDrawFrame*) { FireEvent(fc::fcMouseLeave); }
void TFrameControl::Tick() { DoTick(); }

// ---- own operations ----

void TFrameControl::EnabledChanged() {
  FireEvent(fc::fcEnabledChanged);
  // Only children that inherit are told, since one with a state of its own is unaffected. The loop
  // goes by index because a handler may change the list.
  for (size_t i = 0; i < Children.size(); ++i)
    if (Children[i]->EnabledState == 0) Children[i]->EnabledChanged();
}

void TFrameControl::VisibleChanged() { FireEvent(fc::fcVisibleChanged); }

void TFrameControl::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  if (NewWidth < 0) NewWidth = 0;
  if (NewHeight < 0) NewHeight = 0;
}

void TFrameControl::SizeChanging() { FireEvent(fc::fcSizeChanging); }

void TFrameControl::Resize() {
  Invalidate();
  FireEvent(fc::fcResize);
}

void TFrameControl::FocusChanged() { FireEvent(fc::fcFocusChanged); }
void TFrameControl::Activate(bool Active) { FireEvent(Active ? fc::fcActivated : fc::fcDeactivated); }
void TFrameControl::ActiveChildChanging() { FireEvent(fc::fcActiveChildChanging); }
void TFrameControl::ActiveChildChanged() { FireEvent(fc::fcActiveChildChanged); }
void TFrameControl::ChildAdded(TFrameControl* Child) { FireEvent(fc::fcChildAdded, AsParam(Child)); }
void TFrameControl::ChildRemoved(TFrameControl* Child) { FireEvent(fc::fcChildRemoved, AsParam(Child)); }
void TFrameControl::DoTick() { FireEvent(fc::fcTick); }
void TFrameControl::Changed(int64_t Value) { FireEvent(fc::fcChanged, Value); }
void TFrameControl::Click() { FireEvent(fc::fcClick); }
void TFrameControl::KeyEvent(TKeyboardData& Key) { FireEvent(fc::fcKey, AsParam(&Key)); }

void TFrameControl::UnhandledKey(TKeyboardData& Key) {
  FireEvent(fc::fcUnhandledKey, AsParam(&Key));
  if (!Parent && !Key.Handled) Navigate(Key);
}

void TFrameControl::GetFontParams(TFontParams& Font) {
  if (Parent) {
    Parent->GetFontParams(Font);
    return;
  }
  // A themed control takes the theme's default font; without styles the
  // font services' default.
  if (TControlStyles* s = GetStyles()) {
    Font = s->DefFont;
    return;
  }
  if (TFontUtils* u = FontUtils()) u->GetDefaultFont(Font);
}

TControlStyles* TFrameControl::GetStyles() { return Parent ? Parent->GetStyles() : nullptr; }

TDrawFrame* TFrameControl::CreateChildFrame() { return Frame ? Frame->InsertFrame(Frame->Count()) : nullptr; }

bool TFrameControl::PtInControl(int32_t PX, int32_t PY) { return PX >= 0 && PX < Width && PY >= 0 && PY < Height; }

// ---- tree ----

TFrameControl* TFrameControl::GetRoot() {
  TFrameControl* c = this;
  while (c->Parent) c = c->Parent;
  return c;
}

TFrameControl* TFrameControl::RootControl(TFrameControl* Control) { return Control ? Control->GetRoot() : nullptr; }

TFrameControl* TFrameControl::NextSibling() const {
  if (!Parent || Index < 0 || Index + 1 >= Parent->Count()) return nullptr;
  return Parent->Children[Index + 1];
}

TFrameControl* TFrameControl::GetChild(int32_t AtIndex) const {
  return AtIndex >= 0 && AtIndex < Count() ? Children[AtIndex] : nullptr;
}

TFrameControl* TFrameControl::FindByName(const String& Name, bool IgnoreCase) {
  const String own = ControlName.ToStr();
  if (IgnoreCase ? SameTextIgnoreCase(own, Name) : own == Name) return this;
  for (size_t i = 0; i < Children.size(); ++i)
    if (TFrameControl* found = Children[i]->FindByName(Name, IgnoreCase)) return found;
  return nullptr;
}

TFrameControl* TFrameControl::ControlAt(int32_t PX, int32_t PY, TPoint& Local, int32_t& HitCode) {
  // Children are asked before the control's own bounds are tested, so one reaching outside its
  // parent is still found. The point is shifted for each: 30,12 becomes 10,2 for a child at 20,10.
  for (TFrameControl* c : Children) {
    const TPoint p = c->GetPosition();
    if (TFrameControl* found = c->ControlAt(PX - p.X, PY - p.Y, Local, HitCode)) return found;
  }
  HitCode = PtInControl(PX, PY) ? 1 : 0;
  if (!HitCode) return nullptr;
  Local = TPoint{PX, PY};
  return this;
}

TControlStyles* TFrameControl::GetFrameStyles(TDrawFrame* AFrame) {
  for (TDrawFrame* f = AFrame; f; f = f->Parent)
    if (auto* c = dynamic_cast<TFrameControl*>(f->Handler)) return c->GetStyles();
  return nullptr;
}

String TFrameControl::GetName(const TFrameControl* Control) { return Control ? Control->ControlName.ToStr() : String(); }

void TFrameControl::SetName(const String& Name) { ControlName = TByteString::FromStr(Name); }

// ---- state ----

bool TFrameControl::GetVisible() const { return Frame && Frame->GetVisible(); }

void TFrameControl::SetVisible(bool Visible) {
  if (!Frame || Visible == GetVisible()) return;
  Frame->SetVisible(Visible);
  VisibleChanged();
}

bool TFrameControl::GetEnabled() const {
  if (EnabledState == 0) return Parent ? Parent->GetEnabled() : true;
  return EnabledState == 1;
}

void TFrameControl::SetEnabled(bool Enabled) {
  const bool before = GetEnabled();
  // Enabling goes back to inheriting and not to state 1, which would hold even under a disabled
  // parent. A control in state 2 that is enabled below a disabled parent therefore stays disabled,
  // and no event is fired.
  EnabledState = Enabled ? 0 : 2;
  if (GetEnabled() != before) EnabledChanged();
}

void TFrameControl::SetSize(int32_t NewWidth, int32_t NewHeight) {
  // Limits are applied before the comparison, so a request that ends at the present size fires
  // nothing. SizeChanging still sees the old size, Resize the new one.
  ConstrainSize(NewWidth, NewHeight);
  if (NewWidth == Width && NewHeight == Height) return;
  SizeChanging();
  Width = NewWidth;
  Height = NewHeight;
  Resize();
}

int32_t TFrameControl::AutoSize(int32_t ForWidth) {
  if (ForWidth == fc::kPreferredWidth) ForWidth = GetWidth();
  const int32_t h = GetHeight(ForWidth);
  SetSize(ForWidth, h);
  return h;
}

TPoint TFrameControl::GetPosition() const { return Frame ? TPoint{Frame->X, Frame->Y} : TPoint{}; }

void TFrameControl::SetPosition(int32_t NewX, int32_t NewY) {
  if (Frame) Frame->SetPosition(NewX, NewY);
}

TRect TFrameControl::GetBoundsRect() const {
  const TPoint p = GetPosition();
  return TRect{p.X, p.Y, p.X + Width, p.Y + Height};
}

void TFrameControl::SetBoundsRect(const TRect& R) {
  SetPosition(R.Left, R.Top);
  SetSize(R.Right - R.Left, R.Bottom - R.Top);
}

TPoint TFrameControl::ClientToScreen(int32_t PX, int32_t PY) const {
  return Frame ? Frame->ClientToScreen(TPoint{PX, PY}) : TPoint{};
}

TPoint TFrameControl::ScreenToClient(int32_t PX, int32_t PY) const {
  const TPoint o = ClientToScreen(0, 0);
  return TPoint{PX - o.X, PY - o.Y};
}

void TFrameControl::GetScaleFactors(double& FactorX, double& FactorY) {
  FactorX = FactorY = 1.0;
  // The theme's factors hold for every window of that theme; without styles
  // the device's pixels per inch decide.
  if (TControlStyles* s = GetStyles()) {
    FactorX = s->ScaleX;
    FactorY = s->ScaleY;
    return;
  }
  if (TFrameDevice* d = GetDevice()) {
    if (d->DpiX > 0) FactorX = d->DpiX / 96.0;
    if (d->DpiY > 0) FactorY = d->DpiY / 96.0;
  }
}

int32_t TFrameControl::ScaleX(int32_t Length) {
  double x = 1, y = 1;
  GetScaleFactors(x, y);
  return RoundHalfEven(Length * x);
}

int32_t TFrameControl::ScaleY(int32_t Length) {
  double x = 1, y = 1;
  GetScaleFactors(x, y);
  return RoundHalfEven(Length * y);
}

// ---- events and tags ----

TEventsWithTags* TFrameControl::GetEvents() {
  if (!Events) Events = new TEventsWithTags(this);
  return Events;
}

void TFrameControl::FireEvent(uint32_t Id, int64_t Param) {
  if (Events) Events->Notify(Id, Param);
}

std::vector<TRefObject*>& TFrameControl::GetTags() { return GetEvents()->Tags; }

void TFrameControl::AddTag(TRefObject* Tag) {
  // The list takes over the caller's reference and releases it when Events is cleaned up.
  if (Tag) GetTags().push_back(Tag);
}

// ---- focus ----

void TFrameControl::SetChildActive(TFrameControl* Child, bool Active) {
  Child->Activate(Active);
  // Being active and having the focus are separate: a child of an unfocused parent becomes active
  // but gets the focus only when the parent does.
  if (Active && Focused && !Child->Focused)
    Child->SetFocused(true);
  else if (!Active && Child->Focused)
    Child->SetFocused(false);
}

void TFrameControl::SetActiveChild(TFrameControl* Child) {
  if (Child == ActiveChild) return;
  if (Child && Child->Parent != this) return;
  ActiveChildChanging();
  // ActiveChild is empty while the old child is told, so its handlers see no active one. The catch
  // pairs ActiveChildChanging with ActiveChildChanged even when a handler throws.
  try {
    if (TFrameControl* old = std::exchange(ActiveChild, nullptr)) SetChildActive(old, false);
    if (Child) {
      ActiveChild = Child;
      SetChildActive(Child, true);
    }
  } catch (...) {
    ActiveChildChanged();
    throw;
  }
  ActiveChildChanged();
}

void TFrameControl::SetFocused(bool Value) {
  if (Value == Focused) return;
  // Set before the notification, so a handler asking for the same value again returns at once.
  Focused = Value;
  FocusChanged();
  if (ActiveChild && ActiveChild->Focused != Value) ActiveChild->SetFocused(Value);
}

void TFrameControl::SetFocus() {
  if (Focused) return;
  // Links are made from the bottom up, then the focus runs down them: for root, panel and edit,
  // the panel takes the edit as active, the root takes the panel, and SetFocused on the root
  // reaches the edit through both. An ancestor that already has the focus ends the climb.
  if (Parent) {
    if (Parent->ActiveChild != this) Parent->SetActiveChild(this);
    Parent->SetFocus();
  } else {
    SetFocused(true);
  }
}

void TFrameControl::DispatchKey(TKeyboardData& Key) {
  // The path is held, so a control released by a handler on the way still
  // hears the rest of the key before it goes.
  std::vector<TRefPtr<TFrameControl>> path;
  for (TFrameControl* c = this; c; c = c->ActiveChild) path.push_back(TRefPtr<TFrameControl>::Share(c));
  // Only the deepest active control gets KeyEvent; UnhandledKey then starts with that same control
  // and climbs to this one until Handled is set.
  path.back()->KeyEvent(Key);
  for (size_t i = path.size(); i-- > 0 && !Key.Handled;) path[i]->UnhandledKey(Key);
}

namespace {

struct TWalkItem {
  TFrameControl* Control;
  bool Reachable;
};

void CollectWalk(TFrameControl* C, bool Reachable, std::vector<TWalkItem>& Out) {
  const bool reach = Reachable && C->GetVisible() && C->GetEnabled();
  // Unreachable controls are listed as well, so that the current one has a place to start from
  // even when hidden or disabled.
  Out.push_back({C, reach});
  for (TFrameControl* child : C->Children) CollectWalk(child, reach, Out);
}

}  // namespace

void TFrameControl::Navigate(TKeyboardData& Key) {
  int32_t kind = -1;
  bool forward = true;
  const uint8_t shift = Key.Shift & 15;
  // Tab counts alone or with Shift, which reverses it; other modifiers rule it out. Of the arrows,
  // 37 and 38 go back, 39 and 40 forward.
  if (Key.Kind == 2 && Key.Key == 9 && (shift & ~fu::fsShift) == 0) {
    kind = fc::nkTab;
    forward = (shift & fu::fsShift) == 0;
  } else if (Key.Kind == 1 && Key.Key >= 37 && Key.Key <= 40) {
    kind = fc::nkArrows;
    forward = Key.Key >= 39;
  }
  if (kind < 0) return;
  TFrameControl* current = this;
  while (current->ActiveChild) current = current->ActiveChild;
  std::vector<TWalkItem> walk;
  CollectWalk(this, true, walk);
  const auto takes = [kind](const TWalkItem& w) {
    return w.Reachable && w.Control->GetTabStop() && (w.Control->GetNavigationKinds() >> kind & 1);
  };
  int32_t at = 0;
  for (size_t i = 0; i < walk.size(); ++i)
    if (walk[i].Control == current) at = static_cast<int32_t>(i);
  TFrameControl* found = nullptr;
  const int32_t n = static_cast<int32_t>(walk.size());
  // After the end the search wraps over the whole list, the current control included: from 3 of 5
  // it tries 4, then 0 to 4. A sole candidate thus finds itself.
  if (forward) {
    for (int32_t i = at + 1; i < n && !found; ++i)
      if (takes(walk[i])) found = walk[i].Control;
    for (int32_t i = 0; i < n && !found; ++i)
      if (takes(walk[i])) found = walk[i].Control;
  } else {
    for (int32_t i = at - 1; i >= 0 && !found; --i)
      if (takes(walk[i])) found = walk[i].Control;
    for (int32_t i = n - 1; i >= 0 && !found; --i)
      if (takes(walk[i])) found = walk[i].Control;
  }
  if (found) {
    // A remembered active child would draw the focus further down, so it is dropped and the focus
    // stays on the found control.
    found->SetActiveChild(nullptr);
    found->SetFocus();
  }
  Key.Handled = true;
}

// ---- other ----

void TFrameControl::UpdateHover() {
  if (Frame) Frame->UpdateHover();
}

void TFrameControl::NotifyFontChanged() {
  bool propagate = true;
  // An override of FontChanged can clear the flag to keep the change from its children.
  FontChanged(propagate);
  if (propagate) NotifyChildrenFontChanged();
}

void TFrameControl::NotifyChildrenFontChanged() {
  for (size_t i = 0; i < Children.size(); ++i) Children[i]->NotifyFontChanged();
}

void TFrameControl::ScheduleTickSafe(TFrameControl* Control) {
  if (Control) Control->ScheduleTick();
}
