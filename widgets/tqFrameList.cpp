/*
 * Implements a vertical list whose rows are child controls, with one selected row (the active
 * child) and a separate mark on each row for multiple selection. Items holds the display order,
 * and a row's List and ItemIndex mirror its place there; PlaceItem and RemoveItem keep the three
 * in step. Changes in a row climb through Changed to the list, which stacks the rows again and
 * then notifies, or merely notes the need while an update lock is held. Mouse and keys set
 * SelectionMode and then the active child; ActiveChildChanged turns that mode into marks.
 */
#include "widgets/tqFrameList.h"

#include <algorithm>
#include <utility>

#include "controls/tqFrameControlStyles.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

// Virtual keys and characters the list answers.
enum : uint16_t {
  kKeyEnter = 13,
  kKeySpace = 32,
  kKeyEnd = 35,
  kKeyHome = 36,
  kKeyLeft = 37,
  kKeyUp = 38,
  kKeyRight = 39,
  kKeyDown = 40,
};

// The levels of a divider's two lines: light scheme, dark scheme.
constexpr double kDividerLight[2] = {0.4, -0.1};
constexpr double kDividerDark[2] = {-0.2, 0.5};

// Runs before the item's base class is constructed, to pick the place of its frame: in front of
// the frame of the item now at that index, so that frame order follows item order. An index
// outside the list, -1 included, appends.
TDrawFrame* ItemFrame(TFrameList* List, int32_t AIndex) {
  if (!List || !List->Frame) return nullptr;
  if (AIndex >= 0 && AIndex < List->GetCount()) return List->Frame->InsertFrameBefore(List->Items[AIndex]->Frame);
  return List->Frame->InsertFrame(List->Frame->Count());
}

}  // namespace

// ---------------------------------------------------------------------------
// Items

TFrameListItem::TFrameListItem(TFrameList* AList, int32_t AIndex) : TFrameControl(ItemFrame(AList, AIndex)) {
  // A negative index leaves the new item a child of the list but outside Items, until SetIndex
  // puts it in.
  if (AList && AIndex >= 0 && Parent == AList) AList->PlaceItem(this, std::min(AIndex, AList->GetCount()));
}

void TFrameListItem::Cleanup() {
  // Leaves the list while the item is still whole, because RemoveItem may move the selection and
  // restyle this item on the way.
  if (List) List->RemoveItem(this);
  TFrameControl::Cleanup();
}

TFrameCaption* TFrameListItem::GetCaption(bool Create) {
  for (TFrameControl* c : Children)
    if (auto* caption = dynamic_cast<TFrameCaption*>(c)) return caption;
  if (!Create) return nullptr;
  auto* caption = CreateFrameCaption(CreateChildFrame(), String());
  // Sizes cached so far were computed without a caption.
  DropCaches();
  LayoutCaption();
  Invalidate();
  return caption;
}

void TFrameListItem::SetIndex(int32_t AIndex) {
  if (List) {
    // A negative index takes the item out without freeing it; it remains the list's child, so a
    // later call can enter it again through Parent. For a listed item the highest position is
    // count - 1, for an unlisted one it is count.
    if (AIndex < 0)
      List->RemoveItem(this);
    else
      List->PlaceItem(this, std::min(AIndex, List->GetCount() - 1));
    return;
  }
  auto* list = dynamic_cast<TFrameList*>(Parent);
  if (list && AIndex >= 0) list->PlaceItem(this, std::min(AIndex, list->GetCount()));
}

void TFrameListItem::GetContentBounds(TRect& R) {
  R = fu::kZeroRect;
  // The caption is left out because its rectangle is derived from the item's own size and says
  // nothing about other content.
  TFrameCaption* caption = GetCaption(false);
  for (TFrameControl* c : Children)
    if (c != caption) fu::UnionRect(R, c->GetBoundsRect());
}

void TFrameListItem::SetSelectable(bool Value) { Selectable = Value; }

void TFrameListItem::SetMarked(bool Value) {
  if (Value == Marked) return;
  Marked = Value;
  Restyle();
  // Reaches the list and causes a layout, so code that marks many items should hold an update
  // lock.
  Changed(0);
}

void TFrameListItem::GetPadding(TRect& R) {
  if (List)
    List->GetPadding(R);
  else
    R = fu::kZeroRect;
}

uint32_t TFrameListItem::GetState() { return List ? List->StateOf(ItemIndex) : 0; }

void TFrameListItem::Restyle() {
  // The children's font depends on selection, mark, focus and enabled state, so it has to be
  // announced again along with the repaint.
  NotifyChildrenFontChanged();
  Invalidate();
}

void TFrameListItem::DropCaches() {
  WidthCached = false;
  HeightCount = 0;
}

void TFrameListItem::CheckGeneration() {
  // One number on the list invalidates the sizes of its items without visiting them: each compares
  // it when next asked for a size. Outside a list -1 stands in for it.
  const int32_t g = List ? List->Generation : -1;
  if (g == CacheGeneration) return;
  CacheGeneration = g;
  DropCaches();
}

void TFrameListItem::LayoutCaption() {
  TFrameCaption* caption = GetCaption(false);
  if (!caption) return;
  TRect p;
  GetPadding(p);
  caption->SetBoundsRect(TRect{p.Left, p.Top, Width - p.Right, Height - p.Bottom});
}

void TFrameListItem::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  auto* child = dynamic_cast<TFrameControl*>(Sender);
  if (EventId == fc::fcChanged && child && child->Parent == this) {
    // Must come before Changed, which makes the list ask for this item's height at once.
    DropCaches();
    Changed(0);
  }
}

void TFrameListItem::Paint(TDrawSurfaceEx* Surface) {
  if (!List || List->CustomDrawn || !List->Theme) return;
  // The neighbours' states go along so that the theme can take adjoining rows into account.
  // StateOf returns 0 before the first and after the last item.
  List->Theme->DrawItem(List->ItemsFocused(), GetEnabled(), GetState(), List->StateOf(ItemIndex - 1),
                        List->StateOf(ItemIndex + 1), Surface, TRect{0, 0, Width, Height});
}

// Selects under the mode the shift keys call for and then restores the list's mode. Combinations
// other than none, Shift or Ctrl alone keep the mode the list already has. The caller must hold
// this item and the list, as selection handlers may remove either.
void TFrameListItem::SelectByPointer(fu::TMouseData& Mouse) {
  TFrameList* list = List;
  const uint8_t saved = list->SelectionMode;
  const uint8_t shift = Mouse.GetShiftState();
  bool toggle = false;
  if (shift == 0) {
    list->SelectionMode = 0;
  } else if (shift == fu::fsShift) {
    list->SelectionMode = 1;
  } else if (shift == fu::fsCtrl) {
    list->SelectionMode = 2;
    toggle = true;
  }
  list->HoverSelecting = list->HotTrack && Mouse.Kind == fu::fmMove;
  // The pointer may have left this item by now, for instance when a deferred press is released
  // elsewhere; then the item under it is taken, or none.
  TFrameListItem* target = PtInControl(Mouse.Pos.X, Mouse.Pos.Y) ? this : list->ItemAtScreen(Mouse.ScreenPos);
  // Hold the target: a selection handler may free items.
  TRefPtr<TFrameListItem> hold = TRefPtr<TFrameListItem>::Share(target);
  if (target && target == list->GetSelectedItem() && list->MarkedCount() > 1) {
    // A plain click on the focused item of a multi-selection keeps only it.
    list->SetActiveChild(nullptr);
    list->SetActiveChild(target);
  } else {
    list->SetActiveChild(target);
  }
  list->HoverSelecting = false;
  // Mode 2 leaves the marks alone, so Ctrl+click flips the target's mark here, provided a handler
  // has not taken it out of the list.
  if (toggle && list->MultiSelect && target && target->List == list) target->SetMarked(!target->Marked);
  list->SelectionMode = saved;
}

void TFrameListItem::MouseEvent(fu::TMouseData& Mouse) {
  if (Mouse.Kind == fu::fmWheel) {
    // The wheel goes to the list before the checks below, so it works over disabled items and
    // dividers too.
    if (List) List->MouseEvent(Mouse);
    return;
  }
  if (!IsSelectable() || !GetEnabled()) return;
  if (!List) {
    TFrameControl::MouseEvent(Mouse);
    return;
  }
  TRefPtr<TFrameListItem> hold = TRefPtr<TFrameListItem>::Share(this);
  TRefPtr<TFrameList> list = TRefPtr<TFrameList>::Share(List);
  const bool press = Mouse.Kind == fu::fmDown || Mouse.Kind == fu::fmDoubleClick;
  if (press) PressDeferred = false;
  if (Mouse.Kind == fu::fmDown && Mouse.Button == 1 && !Mouse.Captured) {
    list->SetFocus();
    // Pressing an item that is marked but not focused leaves the marks alone until the button is
    // released, so a multiple selection outlasts the press.
    PressDeferred = Marked && !Focused;
    // List is tested again because the focus change may have run handlers that removed this item.
    if (!PressDeferred && List) SelectByPointer(Mouse);
  }
  if (Mouse.Kind == fu::fmMove && list->HotTrack) {
    // While hot tracking, the selection follows the pointer without a click.
    if (List) SelectByPointer(Mouse);
    TFrameControl::MouseEvent(Mouse);
    return;
  }
  if (Mouse.Kind == fu::fmUp && Mouse.Button == 1 && PressDeferred) {
    PressDeferred = false;
    if (List) SelectByPointer(Mouse);
  }
  TFrameControl::MouseEvent(Mouse);
  if (Mouse.Kind == fu::fmUp && Mouse.Button == 1 && Mouse.Captured && Mouse.CaptureButton == 1) Click();
  if (Mouse.Kind == fu::fmDoubleClick && Mouse.Button == 1 && !(Mouse.Captured && Mouse.CaptureButton != 1))
    list->Click();
}

void TFrameListItem::MouseLeave(TDrawFrame* AFrame) {
  // Under hot tracking the selection lasts only while the pointer is on the item.
  if (List && List->HotTrack && List->GetSelectedItem() == this) List->SetActiveChild(nullptr);
  TFrameControl::MouseLeave(AFrame);
}

void TFrameListItem::EnabledChanged() {
  Restyle();
  TFrameControl::EnabledChanged();
}

void TFrameListItem::VisibleChanged() {
  TFrameControl::VisibleChanged();
  // Hidden items take no room, so showing or hiding one moves those below it.
  if (List) List->Changed(0);
}

void TFrameListItem::Resize() {
  LayoutCaption();
  TFrameControl::Resize();
}

void TFrameListItem::FocusChanged() {
  // In a custom-drawn list focus does not affect the fonts given out here, so the restyle is
  // skipped.
  if (!List || !List->CustomDrawn) Restyle();
  TFrameControl::FocusChanged();
}

void TFrameListItem::ChildAdded(TFrameControl* Child) {
  TFrameControl::ChildAdded(Child);
  if (Child) Child->GetEvents()->AddHandler(fc::fcChanged, this);
  DropCaches();
}

void TFrameListItem::ChildRemoved(TFrameControl* Child) {
  TFrameControl::ChildRemoved(Child);
  // Events is read directly: a child without an event object has no handler to remove.
  if (Child && Child->Events) Child->Events->RemoveHandler(fc::fcChanged, this);
  DropCaches();
}

void TFrameListItem::Changed(int64_t Value) {
  TFrameControl::Changed(Value);
  if (List) List->Changed(0);
}

void TFrameListItem::KeyEvent(TKeyboardData& Key) {
  TFrameControl::KeyEvent(Key);
  // Focus may sit on the item, so the list gets the key from here; it stops early if the key is
  // already marked as handled.
  if (List) List->KeyEvent(Key);
}

void TFrameListItem::GetFontParams(TFontParams& Font) {
  TControlStyles* styles = List && !List->CustomDrawn && List->Theme ? GetStyles() : nullptr;
  if (!styles) {
    TFrameControl::GetFontParams(Font);
    return;
  }
  // Starts from the styles' default font and lets the theme adjust it to the item's state. Items
  // outside a list, or in a custom-drawn or themeless one, use the inherited font.
  Font = styles->DefFont;
  List->Theme->GetItemFont(List->ItemsFocused(), GetEnabled(), GetState(), Font);
}

int32_t TFrameListItem::GetWidth() {
  CheckGeneration();
  if (WidthCached) return CachedWidth;
  TRect p;
  GetPadding(p);
  TFrameCaption* caption = GetCaption(false);
  CachedWidth = p.Left + p.Right + (caption && caption->GetVisible() ? caption->GetWidth() : 0);
  WidthCached = true;
  return CachedWidth;
}

int32_t TFrameListItem::GetHeight(int32_t ForWidth) {
  CheckGeneration();
  for (int32_t i = 0; i < HeightCount; ++i)
    if (HeightCache[i].Width == ForWidth) return HeightCache[i].Height;
  TFrameCaption* caption = GetCaption(false);
  // Without a visible caption there is no text to measure, so the current height stands. It is not
  // cached, as it can change by a plain resize.
  if (!caption || !caption->GetVisible()) return Height;
  TRect p;
  GetPadding(p);
  const int32_t h = caption->GetHeight(std::max(0, ForWidth - p.Left - p.Right)) + p.Top + p.Bottom;
  // Two widths are remembered and the older one gives way: after asking for 100, 120 and 140, the
  // heights for 120 and 140 remain.
  if (HeightCount == 2) {
    HeightCache[0] = HeightCache[1];
    HeightCount = 1;
  }
  HeightCache[HeightCount++] = TSizeEntry{ForWidth, h};
  return h;
}

// ---------------------------------------------------------------------------
// Dividers

TDivItem::TDivItem(TFrameList* AList, int32_t AIndex, int32_t AFixedHeight)
    : TFrameListItem(AList, AIndex), FixedHeight(AFixedHeight) {
  Selectable = false;
  // The list laid it out while it was still a plain item: again with its
  // own height.
  DropCaches();
  if (List) List->Changed(0);
}

void TDivItem::Paint(TDrawSurfaceEx* Surface) {
  // A FixedHeight of -1 means the two-line divider; with a given height the item is just a blank
  // gap.
  if (FixedHeight != -1 || !List) return;
  TControlStyles* styles = GetStyles();
  if (!styles) return;
  TRect p;
  GetPadding(p);
  const double* levels = styles->IsDark() ? kDividerDark : kDividerLight;
  Surface->FillRect(TRect{p.Left, p.Top, Width - p.Right, p.Top + 1}, styles->Store->LevelColor(levels[0]));
  Surface->FillRect(TRect{p.Left, p.Top + 1, Width - p.Right, p.Top + 2}, styles->Store->LevelColor(levels[1]));
}

int32_t TDivItem::GetHeight(int32_t) {
  if (FixedHeight >= 0) return FixedHeight;
  if (!List) return 2;
  TRect p;
  GetPadding(p);
  // With 3 pixels of padding above and below the divider is 8 high, and Paint puts its lines in
  // rows 3 and 4. The width plays no part, so the cache is bypassed.
  return p.Top + 2 + p.Bottom;
}

// ---------------------------------------------------------------------------
// The list

TFrameList::TFrameList(TDrawFrame* AFrame) : TFrameControl(AFrame) {
  TControlStyles* styles = GetStyles();
  Theme = TRefPtr<TListTheme>::Share(GetListTheme(styles));
  if (styles) Color = styles->TxtFill;
  MarksFollowSelection = true;
  OwnFocusable = true;
}

void TFrameList::Cleanup() {
  // Deselecting comes before Destroying is set, so the lock taken in ActiveChildChanging is still
  // released in ActiveChildChanged and the outgoing item is restyled normally.
  SetActiveChild(nullptr);
  Destroying = true;
  for (TFrameListItem* item : Items) {
    // Detached items skip RemoveItem in their own clean-up and so do not touch the emptied vector.
    item->List = nullptr;
    item->ItemIndex = -1;
  }
  Items.clear();
  Anchor = nullptr;
  TFrameControl::Cleanup();
  Theme.reset();
}

TFrameListItem* TFrameList::GetItem(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < GetCount() ? Items[AIndex] : nullptr;
}

TFrameListItem* TFrameList::GetSelectedItem() const { return dynamic_cast<TFrameListItem*>(ActiveChild); }

int32_t TFrameList::GetSelectedIndex() const {
  TFrameListItem* item = GetSelectedItem();
  return item ? item->ItemIndex : -1;
}

TFrameListItem* TFrameList::InsertItem(int32_t AIndex, const String& Text) {
  if (AIndex < 0 || AIndex > GetCount()) return nullptr;
  // Creating the item and setting its text would each trigger a layout; the lock merges them into
  // one at the end.
  TListUpdateScope lock(this);
  auto* item = new TFrameListItem(this, AIndex);
  item->GetCaption(true)->SetText(Text);
  return item;
}

TDivItem* TFrameList::InsertDivider(int32_t AIndex, int32_t Height) {
  if (AIndex < 0 || AIndex > GetCount()) return nullptr;
  return new TDivItem(this, AIndex, Height);
}

void TFrameList::Clear() {
  TListUpdateScope lock(this);
  // Deselecting first keeps RemoveItem from passing the selection on to a neighbour for each item
  // freed.
  SetActiveChild(nullptr);
  // A copy, because freeing a child changes Children during the loop. Children outside Items are
  // freed as well.
  std::vector<TFrameControl*> children = Children;
  for (TFrameControl* c : children) TRefObject::Free(c);
  Changed(0);
}

void TFrameList::BeginUpdate() { ++UpdateLock; }

void TFrameList::EndUpdate() {
  // Calls nest and the outermost one does the work; a surplus EndUpdate is ignored.
  if (UpdateLock <= 0 || --UpdateLock > 0) return;
  if (PendingChanged) {
    // Cleared before Changed, so that requests made by its handlers are not lost. A full change
    // includes the layout, so that flag goes too.
    PendingChanged = PendingLayout = false;
    Changed(0);
  } else if (PendingLayout) {
    PendingLayout = false;
    const int32_t before = ContentHeight;
    Layout();
    // A resize that leaves the total height as it was is laid out without a notification.
    if (ContentHeight != before) Changed(0);
  }
}

void TFrameList::SetColor(TFColorA AColor) {
  if (SameFColorA(AColor, Color, true)) return;
  Color = AColor;
  Invalidate();
}

void TFrameList::GetPadding(TRect& R) {
  const TRect p = Theme ? Theme->Padding : kListItemPadding;
  R = TRect{ScaleX(p.Left), ScaleX(p.Top), ScaleX(p.Right), ScaleX(p.Bottom)};
}

void TFrameList::SelectAll() {
  TListUpdateScope lock(this);
  for (TFrameListItem* item : Items)
    if (item->IsSelectable() && item->GetEnabled()) item->SetMarked(true);
}

void TFrameList::DeselectAll() {
  TListUpdateScope lock(this);
  // Disabled items lose their mark too, although SelectAll would not have given them one.
  for (TFrameListItem* item : Items)
    if (item->IsSelectable()) item->SetMarked(false);
}

TFrameListItem* TFrameList::NextSelectable(TFrameListItem* From, bool SelectableOnly) {
  // Null, or an item of another list, starts at the first item, and PrevSelectable likewise at the
  // last; key handling relies on this for wrapping, Home and End. Disabled items are skipped
  // whatever SelectableOnly says.
  const int32_t start = From && From->List == this ? From->ItemIndex + 1 : 0;
  for (int32_t i = start; i < GetCount(); ++i)
    if (Items[i]->GetEnabled() && (!SelectableOnly || Items[i]->IsSelectable())) return Items[i];
  return nullptr;
}

TFrameListItem* TFrameList::PrevSelectable(TFrameListItem* From, bool SelectableOnly) {
  const int32_t start = From && From->List == this ? From->ItemIndex - 1 : GetCount() - 1;
  for (int32_t i = start; i >= 0; --i)
    if (Items[i]->GetEnabled() && (!SelectableOnly || Items[i]->IsSelectable())) return Items[i];
  return nullptr;
}

uint32_t TFrameList::StateOf(int32_t AIndex) const {
  TFrameListItem* item = GetItem(AIndex);
  if (!item) return 0;
  // lsHot stands for the mark here, not for the pointer being over the item.
  return (item == ActiveChild ? lsSelected : 0u) | (item->Marked ? lsHot : 0u);
}

int32_t TFrameList::MarkedCount() const {
  int32_t n = 0;
  for (TFrameListItem* item : Items) n += item->Marked;
  return n;
}

TFrameListItem* TFrameList::ItemAtScreen(const TPoint& P) {
  for (TFrameListItem* item : Items) {
    if (!item->GetVisible()) continue;
    const TPoint o = item->ClientToScreen(0, 0);
    if (fu::PtInRect(TRect{o.X, o.Y, o.X + item->Width, o.Y + item->Height}, P)) return item;
  }
  return nullptr;
}

// Enters an unlisted item or moves a listed one. For a move AIndex is the final position and must
// be a valid index; SetIndex limits it to that.
void TFrameList::PlaceItem(TFrameListItem* Item, int32_t AIndex) {
  if (Item->List != this) {
    AIndex = std::clamp(AIndex, 0, GetCount());
    Items.insert(Items.begin() + AIndex, Item);
    Item->List = this;
    Renumber(AIndex);
  } else {
    const int32_t old = Item->ItemIndex;
    if (AIndex == old) return;
    // The item is inserted at its new place before the old entry is erased, so both positions
    // allow for the duplicate. Moving A in A B C D to 2 inserts at 3, giving A B C A D, and erases
    // 0: B C A D. Moving D to 1 gives A D B C D and erases 4: A D B C.
    const int32_t at = AIndex > old ? AIndex + 1 : AIndex;
    Items.insert(Items.begin() + at, Item);
    Items.erase(Items.begin() + (AIndex < old ? old + 1 : old));
    Renumber(std::min(old, AIndex));
  }
  Item->DropCaches();
  Changed(0);
}

void TFrameList::RemoveItem(TFrameListItem* Item) {
  // No reference is taken here: this runs inside the item's own clean-up.
  if (Item->List != this) return;
  if (Anchor == Item) Anchor = nullptr;
  if (ActiveChild == Item && !Destroying) {
    // The successor is sought while the item still has its index, first below it and then above.
    TFrameListItem* next = NextSelectable(Item, true);
    if (!next) next = PrevSelectable(Item, true);
    SetActiveChild(next);
    // A handler of the change may have taken the item out already.
    if (Item->List != this) return;
    // Still selected means there was no successor or a handler chose the item again; the selection
    // must not outlive its membership.
    if (ActiveChild == Item) SetActiveChild(nullptr);
  }
  Item->List = nullptr;
  // Read this late because handlers of the selection change may have moved the item.
  const int32_t at = Item->ItemIndex;
  if (at >= 0 && at < GetCount() && Items[at] == Item) {
    Items.erase(Items.begin() + at);
    Renumber(at);
  }
  Item->ItemIndex = -1;
  Item->DropCaches();
  if (!Destroying) Changed(0);
}

void TFrameList::Renumber(int32_t From) {
  for (int32_t i = std::max(From, 0); i < GetCount(); ++i) Items[i]->ItemIndex = i;
}

void TFrameList::Layout() {
  // Sizing an item can lead back here through its change events; the flag stops that recursion.
  if (LayingOut || Destroying) return;
  LayingOut = true;
  int32_t y = 0;
  for (TFrameListItem* item : Items) {
    if (!item->GetVisible()) continue;
    item->SetPosition(0, y);
    item->SetSize(Width, item->GetHeight(Width));
    // Adds the height the item really has, which may differ from the one requested.
    y += item->Height;
  }
  ContentHeight = y;
  LayingOut = false;
}

void TFrameList::Paint(TDrawSurfaceEx* Surface) {
  if (AlphaOf(Color) > 0) Surface->FillRect(TRect{0, 0, Width, Height}, Color);
}

void TFrameList::Resize() {
  if (UpdateLock > 0)
    PendingLayout = true;
  else
    Layout();
  TFrameControl::Resize();
}

void TFrameList::FocusChanged() {
  // Fonts and backgrounds depend on whether the list's items have the focus, so the rows are
  // restyled, not just the selected one.
  if (!CustomDrawn && !Destroying)
    for (TFrameListItem* item : Items) item->Restyle();
  TFrameControl::FocusChanged();
}

void TFrameList::ActiveChildChanging() {
  TFrameControl::ActiveChildChanging();
  if (Destroying) return;
  // Released by EndUpdate in ActiveChildChanged, so marking many items during one selection change
  // costs a single layout. Both methods return early when Destroying is set, which keeps the lock
  // count even.
  BeginUpdate();
  if (TFrameListItem* old = GetSelectedItem()) {
    // The tab stop travels with the selection: the old item gives it up here and the new one
    // receives it in ActiveChildChanged.
    old->SetTabStop(false);
    old->Restyle();
  }
}

void TFrameList::MarkRange(TFrameListItem* A, TFrameListItem* B, bool Value, bool OthersToo) {
  // The ends may come in either order. With items 2 and 4, Value true and OthersToo set, 2 to 4
  // become marked and the rest unmarked.
  const int32_t lo = std::min(A->ItemIndex, B->ItemIndex), hi = std::max(A->ItemIndex, B->ItemIndex);
  for (TFrameListItem* item : Items) {
    const bool inside = item->ItemIndex >= lo && item->ItemIndex <= hi;
    if (inside)
      item->SetMarked(Value);
    else if (OthersToo)
      item->SetMarked(!Value);
  }
}

void TFrameList::ActiveChildChanged() {
  if (Destroying) {
    TFrameControl::ActiveChildChanged();
    return;
  }
  TFrameListItem* selected = GetSelectedItem();
  if (selected) {
    selected->SetTabStop(OwnFocusable);
    selected->Restyle();
  }
  // Without MultiSelect the mode counts as 0, whatever was set.
  const uint8_t mode = MultiSelect ? SelectionMode : 0;
  switch (mode) {
    case 0:
      if (MarksFollowSelection)
        for (TFrameListItem* item : Items) item->SetMarked(item == selected);
      // A plain selection moves the anchor; modes 1 and 3 leave it, so successive Shift steps
      // pivot on it. From anchor 2, extending to 4 marks 2 to 4, and going back to 1 then marks 1
      // and 2.
      Anchor = selected;
      break;
    case 1:
      if (MarksFollowSelection) {
        if (Anchor && selected)
          MarkRange(Anchor, selected, true, true);
        else
          for (TFrameListItem* item : Items) item->SetMarked(false);
      }
      break;
    case 3:
      // Spreads the anchor's own mark, set or clear, over the range and leaves items outside it
      // alone.
      if (MarksFollowSelection && Anchor && selected) MarkRange(Anchor, selected, Anchor->Marked, false);
      break;
    // Mode 2 ends up here: Ctrl moves the selection without touching marks or anchor.
    default:
      break;
  }
  // Ends the lock before the inherited notification, so unless an outer lock is held its listeners
  // find the rows laid out.
  EndUpdate();
  TFrameControl::ActiveChildChanged();
}

void TFrameList::Changed(int64_t Value) {
  if (Destroying) return;
  if (UpdateLock > 0) {
    PendingChanged = true;
    return;
  }
  // Layout comes first, so listeners read an up-to-date ContentHeight.
  Layout();
  TFrameControl::Changed(Value);
}

// The list takes the tab stop itself only while no item is selected to take it.
bool TFrameList::GetTabStop() { return OwnFocusable && !GetSelectedItem(); }

void TFrameList::SetTabStop(bool Value) {
  OwnFocusable = Value;
  if (TFrameListItem* selected = GetSelectedItem()) selected->SetTabStop(Value);
}

void TFrameList::KeyEvent(TKeyboardData& Key) {
  TRefPtr<TFrameList> hold = TRefPtr<TFrameList>::Share(this);
  // Declared after hold, so it is destroyed first: the delayed update runs while the list is
  // certainly alive.
  TListUpdateScope lock(this);
  TFrameControl::KeyEvent(Key);
  if (Key.Handled) return;
  if (Key.Kind == 2) {
    // Enter is answered for Kind 2 and the other keys below for Kind 1; it counts as handled even
    // with nothing selected.
    if (Key.Key == kKeyEnter) {
      if (TFrameListItem* selected = GetSelectedItem()) selected->Click();
      Key.Handled = true;
    }
    return;
  }
  if (Key.Kind != 1) return;
  const uint8_t shift = Key.Shift & 15;
  if (MultiSelect) {
    if (shift == ssShift)
      SelectionMode = 1;
    else if (shift == (ssShift | ssCtrl))
      SelectionMode = 3;
    else if (shift == ssCtrl)
      SelectionMode = 2;
  }
  TFrameListItem* selected = GetSelectedItem();
  switch (Key.Key) {
    case kKeyUp: {
      TFrameListItem* found = PrevSelectable(selected, true);
      // Wrapping restarts from the far end. With nothing selected, Up already begins at the last
      // item and Down at the first.
      if (!found && Wrap) found = PrevSelectable(nullptr, true);
      if (found) SetActiveChild(found);
      Key.Handled = true;
      break;
    }
    case kKeyDown: {
      TFrameListItem* found = NextSelectable(selected, true);
      if (!found && Wrap) found = NextSelectable(nullptr, true);
      if (found) SetActiveChild(found);
      Key.Handled = true;
      break;
    }
    case kKeyHome:
      if (GetCount() > 0) {
        // If no item qualifies this passes null and clears the selection.
        SetActiveChild(NextSelectable(nullptr, true));
        Key.Handled = true;
      }
      break;
    case kKeyEnd:
      if (GetCount() > 0) {
        SetActiveChild(PrevSelectable(nullptr, true));
        Key.Handled = true;
      }
      break;
    case kKeyLeft:
    case kKeyRight:
      Key.Handled = true;
      break;
    case kKeySpace:
      // Ctrl+Space toggles the focused item's mark; the key itself goes on.
      if (shift == ssCtrl && selected) {
        if (selected->IsSelectable()) selected->SetMarked(!selected->Marked);
        Anchor = selected;
      }
      break;
    default:
      break;
  }
  // The mode belongs to this key press; left set, it would make later selection changes from code
  // extend or keep marks.
  SelectionMode = 0;
}

int32_t TFrameList::GetWidth() {
  int32_t w = 0;
  for (TFrameListItem* item : Items) w = std::max(w, item->GetWidth());
  return w;
}

int32_t TFrameList::GetHeight(int32_t ForWidth) {
  int32_t h = 0;
  // Measures without moving anything, adding up the same visible items that Layout stacks.
  for (TFrameListItem* item : Items)
    if (item->GetVisible()) h += item->GetHeight(ForWidth);
  return h;
}
