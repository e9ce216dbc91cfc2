/*
 * Lays out cells in a grid or a single row inside a container that slides behind a viewport, and
 * turns mouse, wheel and key input into selection, focus, bands, drags and scrolling. Scrolling
 * sets a bar's position between 0 and 1; the bar's change event then reaches HandleEvent, and
 * MoveContainer shifts the container. UpdateLayout is the central pass and does nothing while an
 * update is open. MouseState names the gesture under way, while PressMouse and SavedSelection keep
 * how it began. Bars, band and scroll helper may be freed elsewhere, so the list clears its
 * pointers on their destroying events.
 */
#include "widgets/tqListView3.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/base/zqTypes.h"
#include "core/time/zqClock.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;
using tqListView3::TMoveHelper;
using tqListView3::TScrollHelper;
using tqListView3::FindMoveHelper;

namespace {

// Event parameters are 64-bit integers; this and FromParam carry a pointer through them and back.
int64_t AsParam(const void* P) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(P)); }
template <class T>
T* FromParam(int64_t P) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(P));
}

// Virtual keys the list answers.
enum : uint16_t {
  kKeyShift = 16,
  kKeyEscape = 27,
  kKeySpace = 32,
  kKeyPageUp = 33,
  kKeyPageDown = 34,
  kKeyEnd = 35,
  kKeyHome = 36,
  kKeyLeft = 37,
  kKeyUp = 38,
  kKeyRight = 39,
  kKeyDown = 40,
};

// The wheel record's flag for pixel deltas (touch pads) in DeltaXF/DeltaYF.
constexpr uint8_t kWheelPixelDeltas = 1;
// The pointer must leave the press point by this much (unscaled, on either
// axis) before a press becomes a band or a drag.
constexpr int32_t kDragThreshold = 5;
// Edge scrolling: three bands of 10 pixels at each edge, slow to fast.
constexpr int32_t kEdgeBand = 30 / 3;
// A target of 0 or 1 is taken when the pointer is this near an edge.
constexpr int32_t kEdgeSnap = 90;

TRect ScreenRectOf(const TFrameControl* C) {
  const TPoint o = C->ClientToScreen(0, 0);
  return TRect{o.X, o.Y, o.X + C->Width, o.Y + C->Height};
}

TPoint Centre(const TRect& R) { return TPoint{(R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2}; }

int32_t Clamp(int32_t V, int32_t Lo, int32_t Hi) { return V < Lo ? Lo : (V > Hi ? Hi : V); }

// Sizes from a zoom typed or wheeled by the user stay inside int32_t.
int32_t TruncLength(double V) {
  // Written as a negation so that NaN gives 0 too.
  if (!(V > 0)) return 0;
  return static_cast<int32_t>(std::min(V, 1.0e6));
}

void RemoveTag(TFrameControl* Target, TRefObject* Tag) {
  // A control without an event object has no tags, and none is created just to look.
  if (!Target || !Target->Events) return;
  auto& tags = Target->Events->Tags;
  tags.erase(std::remove(tags.begin(), tags.end(), Tag), tags.end());
}

void StopListeningAll(TFrameControl* Control, TEventHandler* Handler) {
  if (Control && Control->Events) Control->Events->RemoveHandlerAll(Handler);
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

namespace tqListView3 {

TAnimationHelper::TAnimationHelper(TDrawFrame* AFrame) : TFrameControl(AFrame) { SetName(NewGuidText()); }

int64_t TAnimationHelper::Now() const { return Clock ? Clock() : GetClockMsWrapSafe(); }

void TAnimationHelper::SetRunning(bool Value) {
  if (Value) {
    // A second start must neither announce itself nor schedule a second chain of ticks.
    if (Running > 0) return;
    Running = 1;
    FireEvent(fc::fcChanged);
    ScheduleTick();
  } else if (Running > 0) {
    Running = 0;
    FireEvent(fc::fcChanged);
  }
}

void TAnimationHelper::DoTick() {
  TFrameControl::DoTick();
  // Step can reach listeners that free the helper, and Running is read after it.
  TRefPtr<TAnimationHelper> hold = TRefPtr<TAnimationHelper>::Share(this);
  Step();
  // Each tick orders the next one only while running, so the chain ends by itself.
  if (Running >= 1) ScheduleTick();
}

TMoveHelper::TMoveHelper(TDrawFrame* AFrame, TFrameControl* ATarget) : TAnimationHelper(AFrame), Target(ATarget) {
  // Found among the target's tags; the reference stays with the parent.
  if (Target) Target->GetTags().push_back(this);
}

void TMoveHelper::Cleanup() {
  // The tag list does not own the helper, so the entry must go first or the target would keep a
  // dead pointer.
  RemoveTag(Target, this);
  Target = nullptr;
  TAnimationHelper::Cleanup();
}

void TMoveHelper::Done() {
  if (Target) {
    // The exact end position is set before the change is announced, so listeners see the target at
    // rest.
    Target->SetPositionPt(EndPoint);
    Target->SetVisible(true);
  }
  SetRunning(false);
}

void TMoveHelper::MoveTo(const TPoint& Point, int32_t Time) {
  if (!Target) return;
  EndPoint = Point;
  // Nothing to animate: the target is still placed and made visible, and a move under way ends.
  if (Target->GetPosition() == Point || Time <= 0) {
    Done();
    return;
  }
  // A move that interrupts another starts from where the target is now, so the target changes
  // course without a jump.
  StartPoint = Target->GetPosition();
  StartTime = Now();
  Duration = Time;
  SetRunning(true);
}

void TMoveHelper::Step() {
  // A disabled target stands still while ticks and clock go on. Once enabled it takes the place
  // that fits the time passed.
  if (!Target || !Target->GetEnabled() || Running < 1) return;
  const int64_t elapsed = Now() - StartTime;
  if (elapsed <= Duration) {
    // From 0 to 100 in 200 ms, 50 ms give k = 0.25 and position 25.
    const double k = static_cast<double>(elapsed) / Duration;
    Target->SetPosition(StartPoint.X + static_cast<int32_t>(std::lround((EndPoint.X - StartPoint.X) * k)),
                        StartPoint.Y + static_cast<int32_t>(std::lround((EndPoint.Y - StartPoint.Y) * k)));
  } else {
    Done();
  }
}

TMoveHelper* FindMoveHelper(TFrameControl* Target) { return Target ? Target->FindTag<TMoveHelper>() : nullptr; }

void TScrollHelper::Listen(TFrameScrollBar* Bar, bool On) {
  // Removing the handler does not create an event object on a bar that has none.
  if (!Bar) return;
  if (On)
    Bar->GetEvents()->AddHandler(fc::fcDestroying, this);
  else if (Bar->Events)
    Bar->Events->RemoveHandler(fc::fcDestroying, this);
}

void TScrollHelper::Start(TFrameScrollBar* AHorz, TFrameScrollBar* AVert, float ATargetX, float ATargetY,
                          int32_t Time) {
  // The helper can be started again with other bars, so it leaves the old ones first.
  Listen(HorzBar, false);
  Listen(VertBar, false);
  HorzBar = AHorz;
  VertBar = AVert;
  Listen(HorzBar, true);
  Listen(VertBar, true);
  StartTime = Now();
  StartX = HorzBar ? HorzBar->Position : 0;
  StartY = VertBar ? VertBar->Position : 0;
  TargetX = ATargetX;
  TargetY = ATargetY;
  Duration = Time;
  if (Time != 0) {
    SetRunning(true);
  } else {
    // Set directly, without an event or a tick. The change event comes once, when Step ends the
    // run.
    Running = 1;  // the single step stops it
    Step();
  }
}

void TScrollHelper::Step() {
  const int64_t elapsed = Now() - StartTime;
  // A late tick is held at the end and cannot overshoot, and a zero duration counts as finished.
  const double k = Duration > 0 ? std::min(1.0, static_cast<double>(elapsed) / Duration) : 1.0;
  auto move = [k](TFrameScrollBar* bar, float from, float to) {
    // A page of 1 means that everything is visible and the bar has nowhere to go.
    if (bar && bar->PageSize < 1)
      bar->SetParams(static_cast<float>(from + k * (to - from)), bar->PageSize, true);
  };
  move(HorzBar, StartX, TargetX);
  move(VertBar, StartY, TargetY);
  // With every bar already at its target, or no bar left, the run ends now and does not tick
  // through its time.
  const bool still = (!HorzBar || StartX == TargetX) && (!VertBar || StartY == TargetY);
  if (elapsed >= Duration || still) SetRunning(false);
}

void TScrollHelper::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TAnimationHelper::HandleEvent(Sender, EventId, Param);
  if (EventId != fc::fcDestroying) return;
  if (Sender == HorzBar) HorzBar = nullptr;
  if (Sender == VertBar) VertBar = nullptr;
}

void TScrollHelper::Cleanup() {
  // A helper freed midway takes a last step, so the bars stop where the clock puts them and not at
  // the previous tick.
  if (Running > 0) Step();
  Listen(HorzBar, false);
  Listen(VertBar, false);
  HorzBar = VertBar = nullptr;
  TAnimationHelper::Cleanup();
}

}  // namespace tqListView3

TScrollHelper* CreateListViewScrollHelper(TDrawFrame* AFrame, TFrameListView* Owner, TFrameScrollBar* Horz,
                                          TFrameScrollBar* Vert, float TargetX, float TargetY, int32_t Time) {
  auto* helper = new TScrollHelper(AFrame);
  // The clock must be set before Start, which takes its start time from it.
  if (Owner) helper->Clock = Owner->Clock;
  helper->Start(Horz, Vert, TargetX, TargetY, Time);
  return helper;
}

// ---------------------------------------------------------------------------
// TListViewItem

TListViewItem::TListViewItem(TDrawFrame* AFrame, TFrameListView* AOwner) : TFrameControl(AFrame), Owner(AOwner) {
  // An owner's factory wins over the plain frame, which also serves items without an owner.
  TSelectionFactory factory = Owner && Owner->SelectionFrameFactory ? Owner->SelectionFrameFactory : CreateDrawSelection;
  TFrameControl* frame = factory(CreateChildFrame(), TPoint{0, 0}, TPoint{Width, Height});
  Selection = dynamic_cast<TVirtualSelection*>(frame);
  if (!Selection) {
    // A factory that made something else: a plain frame keeps the cell usable.
    TRefObject::Free(frame);
    Selection = static_cast<TVirtualSelection*>(CreateDrawSelection(CreateChildFrame(), TPoint{0, 0}, TPoint{Width, Height}));
  }
  // The focus is not stored in the frame: an item is focused while it is its parent's active
  // child. Both callbacks capture this item and are cleared in Cleanup.
  Selection->OnIsFocused = [this](TVirtualSelection*) { return Parent && Parent->ActiveChild == this; };
  Selection->OnIsVisible = [this](TVirtualSelection*) { return !Owner || Owner->IsControlVisible(this); };
  Selection->GetEvents()->AddHandler(fc::fcChanged, this);
}

void TListViewItem::Cleanup() {
  // Goes first, while Owner is still known, so that the list's handlers are taken off the content
  // as well.
  SetContent(nullptr);
  // The frame goes with the children, before the parent drops this item as
  // its focused child and the list repaints the focused item's frame: the
  // list must not find it then.
  if (TVirtualSelection* selection = std::exchange(Selection, nullptr)) {
    selection->OnIsFocused = nullptr;
    selection->OnIsVisible = nullptr;
  }
  TFrameControl::Cleanup();
  // Owner stays set through the base cleanup, because the list recognises its own items by it when
  // they report their end.
  Owner = nullptr;
}

void TListViewItem::SetContent(TFrameControl* AContent) {
  if (Content == AContent) return;
  // The old content is only let go of, not freed. Its handlers must come off, or it would go on
  // reporting to this item and the list.
  if (Content && Content->Events) {
    Content->Events->RemoveHandler(fc::fcResize, this);
    Content->Events->RemoveHandler(fc::fcDestroying, this);
    if (Owner) StopListeningAll(Content, Owner);
  }
  Content = AContent;
  if (!Content) return;
  Content->GetEvents()->AddHandlers({fc::fcResize, fc::fcDestroying}, this);
  // The content covers the cell, so its mouse events have to reach the list directly.
  if (Owner) Content->GetEvents()->AddHandlers({fc::fcMouse, fc::fcMouseLeave}, Owner);
  CentreContent();
}

void TListViewItem::MoveTo(int32_t AtIndex) {
  if (!Owner) return;
  TFrameListView* owner = Owner;
  owner->BeginUpdate();
  auto& items = owner->Items;
  items.erase(std::remove(items.begin(), items.end(), this), items.end());
  // The index counts without this item: in A B C, moving A to 1 gives B A C. Values out of range
  // go to the nearest end.
  const int32_t at = Clamp(AtIndex, 0, static_cast<int32_t>(items.size()));
  items.insert(items.begin() + at, this);
  owner->EndUpdate(0);
}

void TListViewItem::SelectionChanged() { FireEvent(kListItemSelectionChanged, 0); }

void TListViewItem::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  // The frame's change is passed on as the item's own event, so listeners need not know the frame.
  if (Sender == Selection && EventId == fc::fcChanged) {
    SelectionChanged();
  } else if (Sender == Content && Content) {
    if (EventId == fc::fcResize) CentreContent();
    if (EventId == fc::fcDestroying) Content = nullptr;
  }
}

void TListViewItem::CentreContent() {
  if (!Content) return;
  // Content larger than the cell starts at 0 and is not shifted to a negative position.
  Content->SetPosition(std::max(0, Width - Content->Width) / 2, std::max(0, Height - Content->Height) / 2);
}

void TListViewItem::Resize() {
  TFrameControl::Resize();
  if (Selection) Selection->SetSize(Width, Height);
  CentreContent();
}

bool TListViewItem::PtInControl(int32_t PX, int32_t PY) {
  // With content, only the content's own shape counts, asked in its own coordinates.
  if (!Content) return TFrameControl::PtInControl(PX, PY);
  const TPoint at = Content->GetPosition();
  return Content->PtInControl(PX - at.X, PY - at.Y);
}

// ---------------------------------------------------------------------------
// TFrameListView: construction, items

TFrameListView::TFrameListView(TDrawFrame* AFrame) : TFrameControl(AFrame) {
  TabStop = true;
  Viewport = new TFrameTransparentControl(CreateChildFrame());
  // The cells live in the container and the container in the viewport, so scrolling is one move of
  // the container and no cell changes its position.
  Container = new TFrameTransparentControl(Viewport->CreateChildFrame());
  Container->SetName(u"container");
  Container->GetEvents()->AddHandlers({fc::fcActiveChildChanged, fc::fcActiveChildChanging}, this);
  PressMouse = new TMouseDataListView;
  LastMouse = new TMouseDataListView;
  SelectionFrameFactory = GetSelectionFactory();
  ScrollHelperFactory = CreateListViewScrollHelper;
  BandFactory = CreateMouseSelection;
}

void TFrameListView::Cleanup() {
  // Raised and never lowered again, so no layout runs while the parts are taken down.
  ++UpdateCount;
  StopScrolling();
  if (Band) EndBand(true);
  // The handlers come off before the children are freed, so no item reports its end to a list that
  // is half gone.
  for (TListViewItem* item : Items) {
    StopListeningAll(item, this);
    if (item->Content) StopListeningAll(item->Content, this);
  }
  Items.clear();
  // A nil PressMouse also makes MouseEvent pass input straight to the base class.
  TRefObject::Free(std::exchange(PressMouse, nullptr));
  TRefObject::Free(std::exchange(LastMouse, nullptr));
  TFrameControl::Cleanup();
  Viewport = Container = nullptr;
  HorzBar = VertBar = nullptr;
}

int64_t TFrameListView::Now() const { return Clock ? Clock() : GetClockMsWrapSafe(); }

TDrawFrame* TFrameListView::InsertItem(int32_t AtIndex) {
  auto* item = new TListViewItem(Container->CreateChildFrame(), this);
  item->SetSizePt(GetItemSize());
  if (item->Selection) item->Selection->SetActive(Focused);
  item->GetEvents()->AddHandlers({fc::fcMouse, fc::fcDestroying, fc::fcMouseLeave}, this);
  // A negative index inserts at the front and one past the end appends. Each call lays out anew,
  // so many inserts are best put between BeginUpdate and EndUpdate.
  const int32_t at = Clamp(AtIndex, 0, GetCount());
  Items.insert(Items.begin() + at, item);
  UpdateLayout();
  // The caller gets a frame inside the new cell in which to create its content.
  return item->CreateChildFrame();
}

void TFrameListView::Clear() {
  ++UpdateCount;
  // Freeing an item makes it report back and leave Items, so the loop runs over a copy.
  std::vector<TListViewItem*> items = Items;
  for (TListViewItem* item : items) TRefObject::Free(item);
  Items.clear();
  // Lowers the count raised above and lays out once for all the items removed.
  EndUpdate(0);
}

void TFrameListView::ItemGone(TListViewItem* Item) {
  auto it = std::find(Items.begin(), Items.end(), Item);
  // An item already out of the list needs no new layout.
  if (it == Items.end()) return;
  Items.erase(it);
  UpdateLayout();
}

int32_t TFrameListView::IndexOf(TListViewItem* Item) const {
  auto it = std::find(Items.begin(), Items.end(), Item);
  return it == Items.end() ? -1 : static_cast<int32_t>(it - Items.begin());
}

TListViewItem* TFrameListView::GetItem(int32_t AtIndex) const {
  return AtIndex >= 0 && AtIndex < GetCount() ? Items[static_cast<size_t>(AtIndex)] : nullptr;
}

void TFrameListView::EndUpdate(int32_t AnimationMs) {
  // The time serves only the layout started here. With nested updates the outermost call decides,
  // since an inner one lays out nothing and resets it to 0.
  LayoutAnimationTime = AnimationMs;
  if (UpdateCount > 0) --UpdateCount;
  if (UpdateCount == 0) UpdateLayout();
  LayoutAnimationTime = 0;
}

// ---------------------------------------------------------------------------
// Selection and focus

int32_t TFrameListView::GetItemIndex() const {
  // The focus is the container's active child and not a stored number, so it stays right when
  // items are inserted or removed before it.
  auto* item = Container ? dynamic_cast<TListViewItem*>(Container->ActiveChild) : nullptr;
  return item ? IndexOf(item) : -1;
}

void TFrameListView::SetItemIndex(int32_t AtIndex) {
  TListViewItem* item = GetItem(AtIndex);
  // An index out of range gives nil and so clears the focus.
  Container->SetActiveChild(item);
  if (item) ScrollIntoView(AtIndex);
}

void TFrameListView::SetFocusedWithScrollTime(int32_t AtIndex, int32_t Time) {
  const int32_t saved = std::exchange(ScrollAnimationTime, Time);
  SetItemIndex(AtIndex);
  ScrollAnimationTime = saved;
}

bool TFrameListView::IsItemSelected(int32_t AtIndex) const {
  TListViewItem* item = GetItem(AtIndex);
  return item && item->IsSelected();
}

void TFrameListView::SetItemSelected(int32_t AtIndex, bool State) {
  TListViewItem* item = GetItem(AtIndex);
  if (!item || !item->Selection) return;
  // Selectable can only prevent selecting; deselecting always goes through.
  item->Selection->SetSelected(State && item->Selection->Selectable);
}

void TFrameListView::ClearSelection() {
  // One update: listeners that lay out on a change wait for the end.
  ++UpdateCount;
  for (int32_t i = 0; i < GetCount(); ++i) SetItemSelected(i, false);
  // Lowered without EndUpdate, because a change of selection moves no cell.
  --UpdateCount;
}

void TFrameListView::SelectItem(int32_t AtIndex, uint8_t Modifiers) {
  const int32_t count = GetCount();
  // Only the four low bits matter, so the comparisons below can test for exact combinations.
  const uint8_t mods = Modifiers & 15;
  ++UpdateCount;
  if (!MultiSelect) {
    for (int32_t i = 0; i < count; ++i)
      if (i != AtIndex) SetItemSelected(i, false);
    // Without multi-selection Control toggles the item, while any other modifier selects it.
    if (AtIndex >= 0 && AtIndex < count) SetItemSelected(AtIndex, mods == ssCtrl ? !IsItemSelected(AtIndex) : true);
    --UpdateCount;
    return;
  }
  // The new state is worked out completely before anything is applied. It starts as a plain click,
  // with this item alone, and the branches below replace it.
  std::vector<uint8_t> state(static_cast<size_t>(count), 0);
  if (AtIndex >= 0 && AtIndex < count) state[static_cast<size_t>(AtIndex)] = 1;
  // The range runs between item and anchor in either direction. An anchor of -1 makes it start at
  // item 0.
  const int32_t lo = std::max(0, std::min(AtIndex, Anchor));
  const int32_t hi = std::min(count - 1, std::max(AtIndex, Anchor));
  if (mods == (ssCtrl | ssShift)) {
    // Control+Shift gives the whole range the state of the focused item and leaves the others
    // alone.
    const uint8_t value = IsItemSelected(GetItemIndex()) ? 1 : 0;
    for (int32_t i = 0; i < count; ++i) state[static_cast<size_t>(i)] = IsItemSelected(i) ? 1 : 0;
    for (int32_t i = lo; i <= hi; ++i) state[static_cast<size_t>(i)] = value;
  } else if (mods == ssShift) {
    // Shift on empty space keeps the selection.
    if (AtIndex == -1) {
      for (int32_t i = 0; i < count; ++i) state[static_cast<size_t>(i)] = IsItemSelected(i) ? 1 : 0;
    } else {
      std::fill(state.begin(), state.end(), 0);
      for (int32_t i = lo; i <= hi; ++i) state[static_cast<size_t>(i)] = 1;
    }
  } else if (mods == ssCtrl) {
    // Toggling works on the saved selection and not on the current one, so SaveSelection must have
    // run before. Saved 1 0 1 with item 0 gives 0 0 1; an index of -1 gives the saved selection
    // back.
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t saved = static_cast<size_t>(i) < SavedSelection.size() ? SavedSelection[static_cast<size_t>(i)] : 0;
      state[static_cast<size_t>(i)] = saved ^ state[static_cast<size_t>(i)];
    }
  }
  for (int32_t i = 0; i < count; ++i) SetItemSelected(i, state[static_cast<size_t>(i)] != 0);
  --UpdateCount;
}

void TFrameListView::SetMultiSelect(bool Flag) {
  MultiSelect = Flag;
  if (Flag) return;
  // Of several selected items only the focused one may stay, and without a focus none does.
  const int32_t focused = GetItemIndex();
  for (int32_t i = 0; i < GetCount(); ++i)
    if (i != focused) SetItemSelected(i, false);
}

void TFrameListView::SaveSelection() {
  // This is what Control clicks and bands combine with, and what a cancelled band returns to.
  SavedSelection.assign(static_cast<size_t>(GetCount()), 0);
  for (int32_t i = 0; i < GetCount(); ++i) SavedSelection[static_cast<size_t>(i)] = IsItemSelected(i) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Layout

TPoint TFrameListView::GetItemSize() {
  // The callback gets the zoom as it was set, without the floor applied below.
  if (OnItemSize) return OnItemSize(BaseItemSize, Zoom);
  // NaN and everything below the floor lay out as the floor.
  const double z = Zoom >= 0.2 ? Zoom : 0.2;
  double sx = 1, sy = 1;
  GetScaleFactors(sx, sy);
  return TPoint{TruncLength(BaseItemSize.X * z * sx), TruncLength(BaseItemSize.Y * z * sx)};
}

int32_t TFrameListView::GetGap() {
  double sx = 1, sy = 1;
  GetScaleFactors(sx, sy);
  return static_cast<int32_t>(4 * sx);
}

TPoint TFrameListView::GetContentSize() {
  const TPoint item = GetItemSize();
  const int32_t g = GetGap(), count = GetCount();
  if (GridLayout) {
    // The added 1 prevents a division by zero for cells without width. It also means cells must
    // fit with room to spare: 400 pixels hold 3 cells of 100, since 400 / 101 is 3.
    const int32_t c = std::max(1, Viewport->Width / (item.X + 1));
    // Rounded up: 10 items in 3 columns take (10 + 2) / 3 = 4 rows.
    const int32_t rows = c >= 2 ? (count + c - 1) / c : count;
    // Gaps lie only between rows, so an empty list comes out slightly negative. Callers bound it
    // at 0.
    return TPoint{Viewport->Width, rows * item.Y + g * (rows - 1)};
  }
  return TPoint{count * item.X + g * (count - 1), Viewport->Height};
}

void TFrameListView::SetItemSize(const TPoint& Size) {
  BaseItemSize = Size;
  // Cells are sized here as well, since UpdateLayout does nothing while an update is open.
  for (TListViewItem* item : Items) item->SetSizePt(GetItemSize());
  UpdateLayout();
}

void TFrameListView::SetZoom(double Factor) {
  Zoom = Factor;
  for (TListViewItem* item : Items) item->SetSizePt(GetItemSize());
  UpdateLayout();
}

void TFrameListView::SetGridLayout(bool Flag) {
  if (GridLayout == Flag) return;
  GridLayout = Flag;
  // Each direction has its own bar, and UpdateScrollBars makes the one now needed. The container
  // returns to the origin, because its offset belonged to the other direction.
  FreeScrollBar(HorzBar);
  FreeScrollBar(VertBar);
  Container->SetPosition(0, 0);
  UpdateViewport();
  UpdateLayout();
}

void TFrameListView::SetMargins(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  MarginLeft = Left;
  MarginTop = Top;
  MarginRight = Right;
  MarginBottom = Bottom;
  UpdateViewport();
  UpdateLayout();
}

int32_t TFrameListView::BarThickness() {
  // A styled bar keeps its style's thickness; the viewport leaves it room.
  if (GridLayout && VertBar) return VertBar->Width;
  if (!GridLayout && HorzBar) return HorzBar->Height;
  double sx = 1, sy = 1;
  GetScaleFactors(sx, sy);
  // Room to keep free until a real bar exists to be measured.
  return static_cast<int32_t>(10 * sx);
}

void TFrameListView::UpdateViewport() {
  if (!Viewport) return;
  const int32_t t = BarThickness();
  // The bar's room is set aside even while the bar is disabled, so the view does not change width
  // when the content starts to overflow.
  const int32_t w = Width - MarginLeft - MarginRight - (GridLayout ? t : 0);
  const int32_t h = Height - MarginTop - MarginBottom - (GridLayout ? 0 : t);
  Viewport->SetPosition(MarginLeft, MarginTop);
  Viewport->SetSize(std::max(0, w), std::max(0, h));
  const TPoint content = GetContentSize();
  Container->SetSize(std::max(0, content.X), std::max(0, content.Y));
  PlaceScrollBars();
}

void TFrameListView::PlaceScrollBars() {
  const int32_t t = BarThickness();
  // The bars run along the outer edge of the list and ignore its margins.
  if (HorzBar) {
    HorzBar->SetPosition(0, Height - t);
    HorzBar->SetSize(Width, t);
  }
  if (VertBar) {
    VertBar->SetPosition(Width - t, 0);
    VertBar->SetSize(t, Height);
  }
}

void TFrameListView::FreeScrollBar(TFrameScrollBar*& Bar) {
  if (!Bar) return;
  // Pointer and handlers go before the bar does, so its destroying event finds nothing to do here.
  TFrameScrollBar* bar = std::exchange(Bar, nullptr);
  StopListeningAll(bar, this);
  TRefObject::Free(bar);
}

void TFrameListView::UpdateScrollBars() {
  // Without a visible area there is no sensible page size.
  if (Viewport->Height < 1 || Viewport->Width == 0) return;
  const bool grid = GridLayout;
  FreeScrollBar(grid ? HorzBar : VertBar);
  TFrameScrollBar*& bar = grid ? VertBar : HorzBar;
  if (!bar) {
    bar = grid ? CreateFrameScrollBar(CreateChildFrame(), u"VertScrollBar")
               : CreateFrameHorzScrollBar(CreateChildFrame(), u"HorzScrollBar");
    if (!bar) bar = new TFrameScrollBar(CreateChildFrame(), grid ? 2 : 3);
    // The list answers the wheel itself, and wheel events over the bar are handed on to it by
    // HandleEvent.
    bar->AcceptsWheel = false;
    bar->SetEnabled(false);
    bar->GetEvents()->AddHandlers({fc::fcChanged, fc::fcMouse, fc::fcDestroying}, this);
    PlaceScrollBars();
    // The bar may be thicker than asked (a styled one keeps its own size).
    UpdateViewport();
  }
  const TPoint item = GetItemSize();
  const int32_t g = GetGap();
  const int32_t content = grid ? Container->Height : Container->Width;
  const int32_t view = grid ? Viewport->Height : Viewport->Width;
  // The page is the visible share of the content: 300 of 1200 pixels give 0.25. At 1 everything
  // fits and the bar is disabled.
  float page = content < 1 ? 1.0f : static_cast<float>(view) / static_cast<float>(content);
  if (page > 1 || page <= 0) page = 1;
  bar->SetEnabled(page < 1);
  const int32_t range = content - view;
  // One step moves by a cell and its gap: 100 pixels in a range of 900 give about 0.11.
  const float small = range < 1 ? 1.0f : static_cast<float>(grid ? item.Y + g : item.X + g) / static_cast<float>(range);
  bar->SetSmallStep(small);
  bar->SetLargeStep(page);
  // The position is a fraction and is kept, so the view stays at the same relative place when the
  // content grows.
  bar->SetParams(bar->Position, page, true);
}

void TFrameListView::MoveContainer() {
  if (!Container || !Viewport) return;
  auto offset = [](TFrameScrollBar* bar, int32_t range) {
    // A bar with nothing to scroll pins the container to 0, whatever position it still holds.
    if (!bar || !bar->GetEnabled() || bar->PageSize >= 1) return 0;
    // Position 0.5 in a range of 900 puts the container at -450.
    return -static_cast<int32_t>(std::lround(range * static_cast<double>(bar->Position)));
  };
  Container->SetPosition(offset(HorzBar, Container->Width - Viewport->Width),
                         offset(VertBar, Container->Height - Viewport->Height));
  // The content moved beneath a pointer that may be at rest, so the band now reaches other cells.
  if (Band) UpdateBand(LastMouse->ScreenPos);
}

void TFrameListView::UpdateLayout() {
  if (IsUpdating() || !Container) return;
  TListViewItem* focused = GetItem(GetItemIndex());
  // Noted before anything moves: a focused cell that was in view is brought back at the end, while
  // one scrolled away on purpose is left where it is.
  const bool focusedVisible = focused && RectsMeet(ScreenRectOf(focused), ViewportScreenRect());
  const TPoint content = GetContentSize();
  // UpdateScrollBars reads the container's size, so this must come first.
  Container->SetSize(std::max(0, content.X), std::max(0, content.Y));
  UpdateScrollBars();
  const TPoint item = GetItemSize();
  const int32_t g = GetGap(), count = GetCount();
  int32_t columns = count;
  double extra = 0;
  int32_t y = 0;
  if (GridLayout) {
    const int32_t w = Container->Width;
    // This must agree with the column count in GetContentSize, or the rows would not fit the
    // container's height.
    columns = w / (item.X + 1);
    if (columns < 2) {
      columns = 1;
      extra = std::max(0, w - item.X);
    } else {
      // The spare width is shared among the columns, half a share before the first. A width of 400
      // with cells of 100 gives 3 columns, a share of 33.3 and positions 16, 149 and 282.
      extra = static_cast<double>(w - columns * item.X) / columns;
    }
  } else {
    // A single row is centred vertically when the view is higher than its cells.
    y = std::max(0, (Container->Height - item.Y) / 2);
  }
  for (int32_t i = 0; i < count; ++i) {
    const int32_t k = columns > 0 ? i % columns : i;
    if (GridLayout && i > 0 && k == 0) y += g + item.Y;
    const int32_t x = GridLayout ? static_cast<int32_t>(k * item.X + k * extra + std::trunc(extra / 2)) : k * item.X;
    TListViewItem* cell = Items[static_cast<size_t>(i)];
    cell->SetSizePt(item);
    PlaceItem(cell, TPoint{x, y});
  }
  MoveContainer();
  if (focusedVisible) {
    // The cell is brought back at once: this follows a layout and is no scrolling by the user.
    const int32_t saved = std::exchange(ScrollAnimationTime, 0);
    ScrollIntoView(IndexOf(focused));
    ScrollAnimationTime = saved;
  }
}

void TFrameListView::PlaceItem(TListViewItem* Item, const TPoint& Point) {
  TMoveHelper* helper = FindMoveHelper(Item);
  // A cell already at its place has nothing to animate: with a thousand
  // cells, a helper control for each would cost more than the layout.
  if (LayoutAnimationTime != 0 && (helper || Item->GetPosition() != Point)) {
    if (!helper) {
      // The helper is a child of the cell and goes with it. Its change events let an open band
      // follow the start and end of the move.
      helper = new TMoveHelper(Item->CreateChildFrame(), Item);
      helper->Clock = Clock;
      helper->GetEvents()->AddHandler(fc::fcChanged, this);
    }
    helper->MoveTo(Point, LayoutAnimationTime);
    return;
  }
  // A helper still running would carry the cell on to its old destination.
  if (helper) TRefObject::Free(helper);
  Item->SetPositionPt(Point);
  Item->SetVisible(true);
}

// ---------------------------------------------------------------------------
// Hit tests

TRect TFrameListView::ViewportScreenRect() const { return Viewport ? ScreenRectOf(Viewport) : TRect{}; }

bool TFrameListView::IsControlVisible(TFrameControl* Control) {
  TRect v = ViewportScreenRect();
  // The margins count as visible, so a cell that reaches only into them still paints its frame.
  v.Left -= MarginLeft;
  v.Top -= MarginTop;
  v.Right += MarginRight;
  v.Bottom += MarginBottom;
  return Control && RectsMeet(ScreenRectOf(Control), v);
}

TRect TFrameListView::GetItemRect(int32_t AtIndex) {
  TListViewItem* item = GetItem(AtIndex);
  return item ? ScreenRectOf(item) : TRect{};
}

int32_t TFrameListView::ItemIndexAtPoint(const TPoint& P) {
  const TPoint p = Container->ScreenToClientPt(P);
  const TPoint item = GetItemSize();
  const int32_t count = GetCount();
  int32_t first = 0, last = count - 1;
  if (GridLayout) {
    // The same column count as in the layout; otherwise the row would be turned into the wrong
    // index.
    const int32_t c = std::max(1, Viewport->Width / (item.X + 1));
    if (p.Y < 1) return -1;
    // The gap below a row belongs to that row: with cells of 100 and a gap of 4, 230 / 104 is row
    // 2.
    const int32_t row = p.Y / std::max(1, item.Y + GetGap());
    first = c * row;
    last = first + c - 1;
  }
  int32_t result = first;
  for (int32_t i = first; i <= last && i < count; ++i) {
    // The last cell that begins left of the point wins, so the space between two cells belongs to
    // the left one. In the single row the height of the point does not matter.
    if (Items[static_cast<size_t>(i)]->GetPosition().X >= p.X) break;
    result = i;
  }
  if (result < 0) return -1;
  // A row below the last item ends up at the count, for which GetItem returns nil.
  return std::min(result, count);
}

TListViewItem* TFrameListView::ItemAtPoint(const TPoint& P, bool NeedContent) {
  TListViewItem* item = GetItem(ItemIndexAtPoint(P));
  if (!item) return nullptr;
  const TPoint local = item->ScreenToClientPt(P);
  // The index names only the nearest candidate, so the point is tested against the cell itself.
  if (!fu::PtInRect(TRect{0, 0, item->Width, item->Height}, local) && !item->PtInControl(local.X, local.Y))
    return nullptr;
  // An unselected cell counts only where something inside it is hit, so a press on its empty
  // border can begin a band. A selected cell counts all over.
  if (NeedContent && !item->IsSelected()) {
    TPoint at;
    int32_t hit = 0;
    TFrameControl* deepest = item->ControlAt(local.X, local.Y, at, hit);
    if (!deepest || deepest == item) return nullptr;
  }
  return item;
}

std::pair<int32_t, int32_t> TFrameListView::InsertionIndexAtPoint(const TPoint& P) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TRect r = GetItemRect(i);
    if (!fu::PtInRect(r, P)) continue;
    const int32_t x = P.X - r.Left, w = r.Right - r.Left;
    // For a cell 100 wide, 4 to 49 is zone 1 and 50 to 95 is zone 2. The outer 4 pixels on each
    // side are zone 0.
    int32_t zone = 0;
    if (x >= 4 && x < w / 2)
      zone = 1;
    else if (x >= 4 && x < w - 4)
      zone = 2;
    return {i, zone};
  }
  int32_t index = ItemIndexAtPoint(P);
  // Off all the cells and nearest to the last one means after the end.
  if (index == GetCount() - 1) index = GetCount();
  return {index, 0};
}

// ---------------------------------------------------------------------------
// Scrolling

void TFrameListView::StopScrolling() {
  if (!Scroller) return;
  // The pointer is cleared and the handlers are removed first, so the helper's end does not come
  // back here. Freeing it takes its last step, which can still move the bars.
  TScrollHelper* helper = std::exchange(Scroller, nullptr);
  StopListeningAll(helper, this);
  TRefObject::Free(helper);
  if (Band) UpdateBand(LastMouse->ScreenPos);
}

void TFrameListView::StartScroll(float TargetX, float TargetY, int32_t Time) {
  if (ScrollHelperFactory && GetEnabled() && Time != 0) {
    StopScrolling();
    TScrollHelper* helper = ScrollHelperFactory(CreateChildFrame(), this, HorzBar, VertBar, TargetX, TargetY, Time);
    if (!helper) return;
    Scroller = helper;
    helper->GetEvents()->AddHandlers({fc::fcChanged, fc::fcDestroying}, this);
    // The helper announced its start inside the factory, before this list was listening, so the
    // event is raised once more.
    helper->FireEvent(fc::fcChanged);
    return;
  }
  // Without an animation the bars jump, and their change events move the container.
  if (HorzBar) HorzBar->SetParams(TargetX, HorzBar->PageSize, true);
  if (VertBar) VertBar->SetParams(TargetY, VertBar->PageSize, true);
}

void TFrameListView::ScrollIntoView(int32_t AtIndex) {
  // Stopping can still move the container, so it has to come before the item's rectangle is read.
  StopScrolling();
  if (!GetItem(AtIndex)) return;
  const TRect r = GetItemRect(AtIndex);
  if (RectInside(r, ViewportScreenRect())) return;
  ScrollToRect(r);
}

void TFrameListView::ScrollToRect(const TRect& R) {
  const TRect v = ViewportScreenRect();
  if (RectInside(R, v)) return;
  // The shortest move that brings the rectangle in: a view of 0 to 300 and a cell at 350 to 450
  // give -150. When the cell is larger than the view the near edge wins, as it is tested last.
  auto shift = [](int32_t nearV, int32_t farV, int32_t nearR, int32_t farR) {
    int32_t d = 0;
    if (farR >= farV) d = farV - farR;
    if (nearR <= nearV) d = nearV - nearR;
    return d;
  };
  float targetX = BarPos(HorzBar), targetY = BarPos(VertBar);
  int32_t distance = 0;
  if (GridLayout) {
    const int32_t range = Container->Height - Viewport->Height;
    if (range <= 0) return;
    const int32_t dy = shift(v.Top, v.Bottom, R.Top, R.Bottom);
    // With the container at -100, a shift of -150 and a range of 900 the target is 250 / 900,
    // about 0.28.
    targetY = static_cast<float>(-(Container->GetPosition().Y + dy)) / static_cast<float>(range);
    distance = std::abs(dy);
  } else {
    const int32_t range = Container->Width - Viewport->Width;
    if (range <= 0) return;
    const int32_t dx = shift(v.Left, v.Right, R.Left, R.Right);
    targetX = static_cast<float>(-(Container->GetPosition().X + dx)) / static_cast<float>(range);
    distance = std::abs(dx);
  }
  // The time grows with the distance scrolled, up to one and a half times
  // the scroll animation time for 4,500 pixels and more.
  const double factor = std::min(1.5, distance / 3000.0);
  // A distance of 1500 pixels takes half the animation time.
  const int32_t time = AnimateScroll ? static_cast<int32_t>(std::lround(ScrollAnimationTime * factor)) : 0;
  StartScroll(std::clamp(targetX, 0.0f, 1.0f), std::clamp(targetY, 0.0f, 1.0f), time);
}

void TFrameListView::EnsureFocusedVisible(int32_t AtIndex) {
  StopScrolling();
  TListViewItem* item = GetItem(AtIndex);
  if (!item) return;
  const TRect b = item->GetBoundsRect();
  const TPoint offset = Container->GetPosition();
  // Only the scrolling direction is tested, in the container's coordinates plus its offset.
  const bool inside = GridLayout
                          ? b.Top + offset.Y >= 0 && std::max(0, b.Bottom) + offset.Y <= Viewport->Height
                          : b.Left + offset.X >= 0 && std::max(0, b.Right) + offset.X <= Viewport->Width;
  if (!inside) ScrollToRect(GetItemRect(AtIndex));
}

void TFrameListView::AutoScroll(const TPoint& ScreenPoint) {
  // A bit for each gesture state tells whether that gesture may scroll at the edges.
  if (!(AutoScrollStates & (1u << MouseState))) return;
  StopScrolling();
  const TPoint p = Viewport->ScreenToClientPt(ScreenPoint);
  const int32_t u = AutoScrollTimeUnit;
  auto axis = [u](TFrameScrollBar* bar, int32_t pos, int32_t extent, bool top, float& target) -> int32_t {
    target = bar ? bar->Position : 0.0f;
    if (!bar || !bar->GetEnabled()) return 0;
    // The time unit for one page: the outermost 10 pixels take u, the next 10 take 3u and the last
    // 9u, so scrolling speeds up towards the edge.
    int32_t t = 0;
    if (top ? pos <= kEdgeBand : pos < kEdgeBand)
      t = u;
    else if (pos < 2 * kEdgeBand)
      t = 3 * u;
    else if (top ? pos < 3 * kEdgeBand : pos <= 3 * kEdgeBand)
      t = 9 * u;
    else if (pos > extent - kEdgeBand)
      t = u;
    else if (pos > extent - 2 * kEdgeBand)
      t = 3 * u;
    else if (pos >= extent - 3 * kEdgeBand)
      t = 9 * u;
    if (t == 0 || !(bar->PageSize > 0)) return 0;
    target = pos <= kEdgeSnap ? 0.0f : (pos >= extent - kEdgeSnap ? 1.0f : bar->Position);
    // The time is the distance in pages multiplied by t: half the range with a page of 0.25 is two
    // pages and takes 2t. The speed thus does not depend on the length of the list.
    return std::abs(static_cast<int32_t>(std::lround((target - bar->Position) * t / bar->PageSize)));
  };
  float tx = 0, ty = 0;
  const int32_t timeX = axis(HorzBar, p.X, Viewport->Width, false, tx);
  const int32_t timeY = axis(VertBar, p.Y, Viewport->Height, true, ty);
  // One helper moves both bars, so both take the longer of the two times.
  StartScroll(tx, ty, std::max(timeX, timeY));
}

// ---------------------------------------------------------------------------
// Events, painting

void TFrameListView::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  if (Sender == Container) {
    auto* focused = dynamic_cast<TListViewItem*>(Container->ActiveChild);
    // Handling both the changing and the changed event lets the frame that loses the focus and the
    // one that gains it repaint. Only the completed change is passed on.
    if (focused && focused->Selection) focused->Selection->Invalidate();
    if (EventId == fc::fcActiveChildChanged) FireEvent(fc::fcActiveChildChanged, AsParam(this));
    return;
  }
  if (Sender == HorzBar || Sender == VertBar) {
    auto* bar = static_cast<TFrameScrollBar*>(Sender);
    if (EventId == fc::fcChanged) {
      MoveContainer();
    } else if (EventId == fc::fcMouse) {
      auto* m = FromParam<TMouse>(Param);
      // The bar does not take the wheel itself, so the list scrolls as if the pointer were over a
      // cell.
      if (m && m->Kind == fu::fmWheel) MouseEvent(*m);
    } else if (EventId == fc::fcDestroying) {
      if (bar == HorzBar) HorzBar = nullptr;
      if (bar == VertBar) VertBar = nullptr;
    }
    return;
  }
  if (Sender == Scroller) {
    if (EventId == fc::fcDestroying) Scroller = nullptr;
    if (EventId == fc::fcChanged && Band) UpdateBand(LastMouse->ScreenPos);
    return;
  }
  if (Band && Sender == Band) {
    // UpdateBand only places the band. The selection follows from its change of size.
    if (EventId == fc::fcResize) SelectInBand();
    if (EventId == fc::fcDestroying) Band = nullptr;
    return;
  }
  if (EventId == fc::fcDestroying) {
    // Content also reports its end here, so only a real item of this list is removed.
    if (auto* item = dynamic_cast<TListViewItem*>(static_cast<TRefObject*>(Sender)); item && item->Owner == this)
      ItemGone(item);
    return;
  }
  if (EventId == fc::fcMouse) {
    if (auto* m = FromParam<TMouse>(Param)) MouseEvent(*m);
  } else if (EventId == fc::fcMouseLeave) {
    MouseLeave(nullptr);
  } else if (EventId == fc::fcChanged && Band && dynamic_cast<TMoveHelper*>(Sender)) {
    UpdateBand(LastMouse->ScreenPos);
  }
}

void TFrameListView::Paint(TDrawSurfaceEx* Surface) {
  Surface->FillRect(TRect{0, 0, Width, Height}, Color);
  TFrameControl::Paint(Surface);
}

void TFrameListView::Resize() {
  TFrameControl::Resize();
  if (Frame && Width >= 1 && Height >= 1) Frame->SetClipRect(TRect{0, 0, Width, Height});
  // The layout reads the viewport's size, so the viewport comes first.
  UpdateViewport();
  UpdateLayout();
}

void TFrameListView::FocusChanged() {
  // The frames show their active colour only while the list has the focus. InsertItem gives new
  // cells the same state.
  TFrameControl::FocusChanged();
  for (TListViewItem* item : Items)
    if (item->Selection) item->Selection->SetActive(Focused);
}

// ---------------------------------------------------------------------------
// Input

void TFrameListView::CopyMouse(TMouseDataListView* Dest, const TMouse& Source) {
  if (!Dest) return;
  Dest->Assign(Source);
  Dest->Pos = Source.Pos;
}

void TFrameListView::MouseEvent(TMouse& Mouse) {
  // A disabled list, or one whose Cleanup has run, starts no gesture.
  if (!GetEnabled() || !PressMouse) {
    TFrameControl::MouseEvent(Mouse);
    return;
  }
  // Selection and focus changes run listeners that may release the list during the event.
  TRefPtr<TFrameListView> hold = TRefPtr<TFrameListView>::Share(this);
  CopyMouse(LastMouse, Mouse);
  ModifierKeys = Mouse.GetShiftState();
  const uint8_t mods = ModifierKeys;
  const TPoint p = Mouse.ScreenPos;
  switch (Mouse.Kind) {
    case fu::fmDown:
      if ((PressMouse->State & fu::fsRight) && !(Mouse.State & fu::fsRight)) {
        PressMouse->State = 0;
        MouseState = msIdle;
        break;
      }
      CopyMouse(PressMouse, Mouse);
      PressMouse->PressedOnSelected = false;
      if (!Mouse.Captured) {
        if (Mouse.CaptureButton == 0 && Mouse.Button == 1) {
          // Saved before SelectItem changes anything, since Control toggles and bands build on the
          // selection as it was at the press.
          SaveSelection();
          TListViewItem* item = ItemAtPoint(p, true);
          const int32_t i = item ? IndexOf(item) : -1;
          // A press on a selected cell may begin a drag of the whole selection, so the click is
          // put off until the release. Control waits in the same way, because it would toggle the
          // cell.
          PressMouse->PressedOnSelected = item && (mods == ssCtrl || item->IsSelected());
          MouseState = msPressed;
          if (!PressMouse->PressedOnSelected) {
            SelectItem(i, mods);
            if (i >= 0) SetFocusedWithScrollTime(i, 50);
            // Shift keeps the anchor, so several Shift clicks in a row stretch the range from the
            // same item.
            if (mods != ssShift) Anchor = GetItemIndex();
          }
        } else {
          if (Mouse.Button == 4) {
            const int32_t i = InsertionIndexAtPoint(p).first;
            // This button selects a cell that is not selected yet and leaves an existing selection
            // alone when the cell belongs to it.
            if (MouseState == msIdle && !IsItemSelected(i) && mods == 0) {
              SelectItem(i, 0);
              if (GetItem(i)) SetItemIndex(i);
            }
          }
          // Another button cancels the band and brings the saved selection back.
          if (Band) EndBand(false);
          MouseState = msIdle;
        }
      }
      SetFocus();
      break;
    case fu::fmMove:
      if (Mouse.State != PressMouse->State) {
        // Buttons or modifiers changed under way: the gesture ends.
        if (MouseState == msBand) EndBand(true);
        if (MouseState != msIdle) StopScrolling();
        MouseState = msIdle;
        PressMouse->State = 0;
        break;
      }
      if (MouseState == msPressed) {
        const TPoint s = PressMouse->ScreenPos;
        if (std::abs(p.X - s.X) < kDragThreshold && std::abs(p.Y - s.Y) < kDragThreshold) break;
        // The cell under the press point decides, not the one the pointer has reached since.
        TListViewItem* item = ItemAtPoint(s, true);
        if (!item) {
          MouseState = msBand;
          UpdateBand(p);
        } else {
          MouseState = msDragging;
          // A cell pressed with Control may still be unselected and must be part of what is
          // dragged. Clearing the flag keeps the release from acting as a click.
          if (PressMouse->PressedOnSelected) {
            SetItemSelected(IndexOf(item), true);
            PressMouse->PressedOnSelected = false;
          }
          StartDrag(*PressMouse);
        }
      } else if (MouseState == msBand || MouseState == msDragging) {
        EdgeScroll(p);
        if (MouseState == msBand) UpdateBand(p);
      }
      break;
    case fu::fmUp:
      // No drag came of it, so the click put off at the press is done now, with the modifiers held
      // then.
      if (MouseState == msPressed && PressMouse->PressedOnSelected) {
        if (TListViewItem* item = ItemAtPoint(PressMouse->ScreenPos, true)) {
          const int32_t i = IndexOf(item);
          SelectItem(i, PressMouse->GetShiftState());
          SetItemIndex(i);
          if (PressMouse->GetShiftState() != ssShift) Anchor = GetItemIndex();
        }
      } else if (MouseState == msPressed) {
        if (AnimateScroll) EnsureFocusedVisible(GetItemIndex());
      } else if (MouseState == msBand) {
        EndBand(true);
      } else if (MouseState == msDragging) {
        StopScrolling();
      }
      MouseState = msIdle;
      // The release becomes the new reference, so the moves that follow do not look like a change
      // of buttons.
      CopyMouse(PressMouse, Mouse);
      PressMouse->PressedOnSelected = false;
      break;
    case fu::fmDoubleClick:
      // Leaving the pressed state makes the second release of a double click do nothing.
      if (MouseState == msPressed) MouseState = msIdle;
      PressMouse->State = 0;
      break;
    case fu::fmWheel:
      Wheel(Mouse);
      break;
    default:
      break;
  }
  TFrameControl::MouseEvent(Mouse);
}

void TFrameListView::Wheel(TMouse& Mouse) {
  if (Mouse.GetShiftState() != 0) return;  // left to the owner (zoom, say)
  // The step must start from where the bar is now, not run against an animation.
  StopScrolling();
  TFrameScrollBar* bar = GridLayout ? VertBar : HorzBar;
  if (!bar) return;
  float step = 0;
  if (Mouse.Wheel.Flags & kWheelPixelDeltas) {
    double sx = 1, sy = 1;
    GetScaleFactors(sx, sy);
    const float delta = GridLayout ? ClaimWheelDelta(Mouse.Wheel, this) : ClaimWheelDeltaX(Mouse.Wheel, this);
    const int32_t range =
        GridLayout ? Container->Height - Viewport->Height : Container->Width - Viewport->Width;
    // Pixels become a share of the range: a delta of 45 in a range of 900 at scale 1 is a step of
    // -0.05. A positive delta leads towards the start.
    if (range >= 1) step = static_cast<float>(-delta * sy / range);
  } else {
    const int32_t d = GetWheelDelta(Mouse.Wheel);
    // A notch moves by one cell whatever the size of the delta, and the step is dropped if the
    // wheel cannot be claimed.
    step = d > 0 ? -bar->SmallStep : (d < 0 ? bar->SmallStep : 0.0f);
    if (step != 0 && !Claim(Mouse.Wheel, this)) step = 0;
  }
  if (step != 0) bar->SetParams(bar->Position + step, bar->PageSize, true);
}

void TFrameListView::EdgeScroll(const TPoint& P) {
  const TRect v = ViewportScreenRect();
  double sx = 1, sy = 1;
  GetScaleFactors(sx, sy);
  // The border in which scrolling can start is 30 units wide and grows with the scale.
  const int32_t inset = static_cast<int32_t>(30 * sx);
  const TRect inner{v.Left + inset, v.Top + inset, v.Right - inset, v.Bottom - inset};
  if (fu::PtInRect(inner, P)) {
    StopScrolling();
    return;
  }
  // A drag outside the view changes nothing: a running edge scroll ends
  // on its own.
  if (MouseState == msDragging && !fu::PtInRect(v, P)) return;
  if (AutoScrollStates & (1u << MouseState))
    AutoScroll(P);
  else
    StopScrolling();
}

void TFrameListView::UpdateBand(const TPoint& ScreenPoint) {
  // The band is created on the first call, once the pointer has passed the threshold, so a plain
  // click never makes one.
  if (!Band) {
    if (!BandFactory) return;
    TFrameControl* band = BandFactory(Container->CreateChildFrame(), TPoint{0, 0}, TPoint{0, 0});
    if (!band) return;
    Band = band;
    Band->SetName(u"MouseSelection");
    if (auto* sel = dynamic_cast<TVirtualSelection*>(Band)) {
      sel->SetActive(true);
      sel->SetSelected(true);
      // The start is kept in the container's coordinates, so it stays with the content when the
      // list scrolls.
      sel->BandStart = Container->ScreenToClientPt(PressMouse->ScreenPos);
    }
    Band->GetEvents()->AddHandlers({fc::fcResize, fc::fcDestroying}, this);
  }
  auto* sel = dynamic_cast<TVirtualSelection*>(Band);
  const TPoint s0 = sel ? sel->BandStart : Container->ScreenToClientPt(PressMouse->ScreenPos);
  const TPoint p = Container->ScreenToClientPt(ScreenPoint);
  const TPoint c = Container->GetPosition();
  // The visible part of the container: moved to -450, it shows from 450 on.
  const TRect v{-c.X, -c.Y, -c.X + Viewport->Width, -c.Y + Viewport->Height};
  // The band may cover the container and the viewport, whichever reaches further, so it can also
  // be drawn beside a few cells that do not fill the view.
  const int32_t loX = std::min(v.Left, 0), hiX = std::max(Container->Width, v.Right);
  const int32_t loY = std::min(v.Top, 0), hiY = std::max(Container->Height, v.Bottom);
  // The added 1 takes in the pixel under the pointer: from 10 to 20 the band is 11 wide.
  const int32_t left = Clamp(std::min(s0.X, p.X), loX, hiX), right = Clamp(std::max(s0.X, p.X) + 1, loX, hiX);
  const int32_t top = Clamp(std::min(s0.Y, p.Y), loY, hiY), bottom = Clamp(std::max(s0.Y, p.Y) + 1, loY, hiY);
  // The position is set first, because the change of size starts SelectInBand, which reads the
  // band's bounds.
  Band->SetPosition(left, top);
  Band->SetSize(right - left, bottom - top);
}

void TFrameListView::SelectInBand() {
  if (!Band) return;
  const TRect band = Band->GetBoundsRect();
  const uint8_t mods = PressMouse->GetShiftState();
  for (int32_t i = 0; i < GetCount(); ++i) {
    const bool hit = RectsMeet(Items[static_cast<size_t>(i)]->GetBoundsRect(), band);
    const bool saved = static_cast<size_t>(i) < SavedSelection.size() && SavedSelection[static_cast<size_t>(i)];
    // Shift adds the cells hit, Control inverts them and a plain band replaces the selection. Each
    // pass starts from the saved state, so a cell the band leaves again returns to what it was.
    SetItemSelected(i, mods == ssShift ? (saved || hit) : (mods == ssCtrl ? (saved != hit) : hit));
  }
}

void TFrameListView::EndBand(bool Keep) {
  // Stopping updates the band once more and so can change the selection. It must come before the
  // saved state is restored.
  StopScrolling();
  if (!Keep) {
    // Items may have come or gone since the selection was saved, so only the common part is
    // restored.
    const size_t n = std::min(Items.size(), SavedSelection.size());
    for (size_t i = 0; i < n; ++i) SetItemSelected(static_cast<int32_t>(i), SavedSelection[i] != 0);
  }
  // The pointer is cleared first, so a band being freed is neither updated nor freed twice.
  if (TFrameControl* band = std::exchange(Band, nullptr)) {
    StopListeningAll(band, this);
    TRefObject::Free(band);
  }
  MouseState = msIdle;
}

void TFrameListView::Leave() {
  if (MouseState == msIdle) return;
  // Leaving cancels the band, and the selection from before the press returns.
  if (MouseState == msBand) EndBand(false);
  if (MouseState == msDragging) {
    TDragDropManager* manager = GetDragDropManager();
    // Only a drag that began in this list is cancelled; one passing over it belongs to another
    // source.
    if (manager->Dragging() && manager->Data->Source == this) manager->EndDrag(this, true);
  }
  StopScrolling();
  MouseState = msIdle;
}

void TFrameListView::MouseLeave(TDrawFrame* AFrame) {
  // The pointer going from the list onto one of its cells is no leave.
  TFrameDevice* device = GetDevice();
  if (device && device->Mouse && device->MouseInside &&
      fu::PtInRect(ScreenRectOf(this), device->Mouse->ScreenPos))
    return;
  Leave();
  TFrameControl::MouseLeave(AFrame);
}

void TFrameListView::StartDrag(TMouse& Mouse) {
  TDragDropDataEx* data = GetDragDropManager()->BeginDrag(
      this, this, Mouse,
      [this](TFrameControl* target, TDragDropData* d, TMouse& m, int32_t effect) {
        return DragOver(target, d, m, effect);
      },
      [this](TFrameControl* target, TDragDropData* d, TMouse& m, bool cancelled) {
        DragEnd(target, d, m, cancelled);
        // A drag ended by the manager (Escape, focus loss) ends the gesture
        // too: the release may never reach the list, and edge scrolling
        // must not go on for a drag that is over.
        if (MouseState == msDragging) {
          StopScrolling();
          MouseState = msIdle;
        }
      });
  // Without a drag there is nothing to fill. The gesture still counts as dragging until the
  // release.
  if (!data) return;
  DragStarted(data);
  FillDragData(data, Mouse);
}

void TFrameListView::UnhandledKey(TKeyboardData& Key) {
  TFrameControl::UnhandledKey(Key);
  if (Key.Handled || !GetEnabled() || Key.Kind != 1) return;
  const int32_t count = GetCount();
  // The index calculations below need at least one item; Escape needs none.
  if (count == 0 && Key.Key != kKeyEscape) return;
  ModifierKeys = Key.Shift & 15;
  const uint8_t mods = ModifierKeys;
  int32_t i = GetItemIndex();
  uint16_t key = Key.Key;
  // A single row has nothing above or below, so these two keys turn pages.
  if (!GridLayout && key == kKeyUp) key = kKeyPageUp;
  if (!GridLayout && key == kKeyDown) key = kKeyPageDown;
  const TPoint item = GetItemSize();
  switch (key) {
    case kKeyShift:
      // Pressing Shift fixes the start of the range before the arrows move the focus.
      if (Anchor == -1) Anchor = i;
      return;
    case kKeyEscape:
      if (Band) EndBand(false);
      return;
    case kKeySpace:
      if (mods != ssCtrl) return;
      break;
    case kKeyPageUp:
    case kKeyPageDown: {
      i = std::max(i, 0);
      // The new item is found by shifting the cell's centre by a viewport, or by a cell if that is
      // larger, and looking up what lies there. This holds for any number of columns.
      TPoint c = Centre(GetItemRect(i));
      const int32_t sign = key == kKeyPageUp ? -1 : 1;
      if (GridLayout)
        c.Y += sign * std::max(item.Y, Viewport->Height);
      else
        c.X += sign * std::max(item.X, Viewport->Width);
      // Above the first row the lookup gives -1 and below the last one the count; both end at the
      // nearest item.
      i = Clamp(ItemIndexAtPoint(c), 0, count - 1);
      break;
    }
    case kKeyEnd:
      i = count - 1;
      break;
    case kKeyHome:
      i = 0;
      break;
    case kKeyLeft:
      // May become -1 here; the index is bounded before it is used.
      i = i - 1;
      break;
    case kKeyRight:
      i = i + 1;
      break;
    case kKeyUp:
    case kKeyDown: {
      TPoint c = Centre(GetItemRect(i));
      // One row and its gap further, in the same column.
      c.Y += (key == kKeyUp ? -1 : 1) * (item.Y + GetGap());
      TRect r = ScreenRectOf(Container);
      r = TRect{r.Left - 1, r.Top - 1, r.Right + 1, r.Bottom + 1};
      // Beyond the first or last row the point leaves the container and the focus stays where it
      // is.
      if (fu::PtInRect(r, c)) i = Clamp(ItemIndexAtPoint(c), 0, count - 1);
      break;
    }
    default:
      return;
  }
  // While the mouse is in a gesture the key changes nothing, yet it still counts as handled.
  if (MouseState == msIdle) {
    const int32_t anchor = Anchor;
    // Without Shift the anchor is dropped, so the next press of Shift takes the item focused then.
    if (!(mods & ssShift)) Anchor = -1;
    // Control+Space toggles against the saved selection, so it must be current.
    SaveSelection();
    i = Clamp(i, 0, count - 1);
    // Control moves the focus without selecting; Control+Space toggles.
    if (!(mods == ssCtrl && key != kKeySpace)) SelectItem(i, mods);
    // Keys jump without an animation, so a held key does not run ahead of the view.
    SetFocusedWithScrollTime(i, 0);
    if (mods & ssShift) Anchor = anchor;
  }
  Key.Handled = true;
}
