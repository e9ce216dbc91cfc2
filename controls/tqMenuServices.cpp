/*
 * Builds menu descriptions, keeps a form's menu-bar entries and shows pop-ups from the
 * application's queue. PopupMenu wraps a description in a request and posts it; HandlePopupEvent
 * shows it, then posts the description itself so that its reference is released later. Changes to
 * the bar's entries go through RequestRebuild, which an open BeginUpdate holds back until the
 * matching EndUpdate. References are counted by hand: an Owned argument hands over the caller's
 * reference, otherwise the callee adds its own.
 */
#include "controls/tqMenuServices.h"

#include <algorithm>
#include <utility>

#include "platform/tqApplication.h"

// ---- descriptions ----

TMenuDesc::TMenuDesc(const String& AName) : TEvents(this, 16), MenuName(AName) {}

void TMenuDesc::Cleanup() {
  TRefObject::Free(std::exchange(Attached, nullptr));
  // Sent before the entries are cleared, so that a handler can still read them.
  Notify(mdGoingAway, 0);
  Clear();
  TEvents::Cleanup();
}

TMenuDesc* TMenuDesc::AddItem(const String& Caption, int32_t Id, bool Enabled) {
  // Growing the vector moves the entries, so a pointer to an entry does not outlast a later
  // addition.
  if (Items.size() == Items.capacity()) Items.reserve(std::max<size_t>(16, Items.capacity() * 2));
  TMenuItemDesc& item = Items.emplace_back();
  item.Caption = Caption;
  item.Id = Id;
  item.Disabled = !Enabled;
  return this;
}

// Named entries all carry Id 0 and are told apart by GetSelectedName.
TMenuDesc* TMenuDesc::AddNamedItem(const String& Caption, const String& ItemName, bool Enabled) {
  AddItem(Caption, 0, Enabled);
  Items.back().Name.SetStr(ItemName);
  return this;
}

TMenuDesc* TMenuDesc::AddSeparator() { return AddNamedItem(u"-", String(), true); }

TMenuItemDesc* TMenuDesc::ItemAt(int32_t Index) {
  if (Index < 0 || Items.empty()) return nullptr;
  // With three entries, kLastMenuItem and 7 both address index 2; a negative index addresses
  // nothing.
  return &Items[std::min<size_t>(static_cast<size_t>(Index), Items.size() - 1)];
}

void TMenuDesc::SetItemFlags(uint8_t Flags, int32_t Index) {
  if (TMenuItemDesc* item = ItemAt(Index)) item->Flags = Flags;
}

void TMenuDesc::SetSubMenu(TMenuDesc* Sub, int32_t Index) {
  TMenuItemDesc* item = ItemAt(Index);
  if (!item) {
    // The reference was handed over, so it is released here too when the description has no entry
    // to hold it.
    TRefObject::Free(Sub);
    return;
  }
  // A submenu set earlier on the entry is released in favour of the new one.
  TRefObject::Free(std::exchange(item->SubMenu, Sub));
}

void TMenuDesc::SetShortCut(uint16_t Key, uint8_t Shift, int32_t Index) {
  if (TMenuItemDesc* item = ItemAt(Index)) item->ShortCut = TShortcut{Key, static_cast<uint8_t>(Shift & 15), 15};
}

// Clamped against the entries present now: kLastMenuItem with three entries stores 2 and does not
// follow later additions.
void TMenuDesc::SetDefaultIndex(int32_t Index) {
  if (Index < 0 || Items.empty())
    DefaultIndex = -1;
  else
    DefaultIndex = std::min(Index, ItemCount() - 1);
}

void TMenuDesc::Clear() {
  std::vector<TMenuItemDesc> items;
  // The list is emptied before any submenu is freed, so code run by that release finds no
  // half-released entries.
  items.swap(Items);
  for (TMenuItemDesc& item : items) TRefObject::Free(std::exchange(item.SubMenu, nullptr));
}

void TMenuDesc::Assign(const TMenuDesc* Source) {
  // Without this test, clearing would destroy the very entries to be copied.
  if (Source == this) return;
  Clear();
  if (!Source) return;
  for (const TMenuItemDesc& from : Source->Items) {
    if (Items.size() == Items.capacity()) Items.reserve(std::max<size_t>(16, Items.capacity() * 2));
    TMenuItemDesc& item = Items.emplace_back(from);
    // The copied entry holds the source's submenu pointer without a reference of its own. It is
    // reset at once, as otherwise both descriptions would release the same submenu.
    item.SubMenu = nullptr;
    if (from.SubMenu) {
      auto* copy = new TMenuDesc(from.SubMenu->MenuName);
      copy->Assign(from.SubMenu);
      item.SubMenu = copy;
    }
  }
}

void TMenuDesc::AddSelectHandler(TEventHandler* Handler, bool Recursive, uint32_t DeliveredId) {
  if (!Handler) return;
  AddHandlerMapped(mdItemSelected, DeliveredId, Handler);
  if (!Recursive) return;
  // Reaches the submenus attached at this moment; one set later needs its own call.
  for (TMenuItemDesc& item : Items)
    if (item.SubMenu) item.SubMenu->AddSelectHandler(Handler, true, DeliveredId);
}

void TMenuDesc::Select(int32_t Index) {
  // A handler may release the description.
  TRefPtr<TMenuDesc> keep = TRefPtr<TMenuDesc>::Share(this);
  // Declared after the reference above, so it is destroyed first and writes to a description that
  // is still alive. Restoring the old index also serves a Select called from within a handler.
  struct TRestore {
    TMenuDesc* Desc;
    int32_t Old;
    ~TRestore() { Desc->SelectedIndex = Old; }
  } restore{this, SelectedIndex};
  SelectedIndex = Index;
  Notify(mdItemSelected, reinterpret_cast<int64_t>(this));
}

int32_t TMenuDesc::GetSelectedId() const {
  // The index is checked again because a handler may have removed entries since the selection.
  if (SelectedIndex < 0 || SelectedIndex >= ItemCount()) return -1;
  return Items[static_cast<size_t>(SelectedIndex)].Id;
}

TByteString TMenuDesc::GetSelectedName() const {
  if (SelectedIndex < 0 || SelectedIndex >= ItemCount()) return TByteString();
  return Items[static_cast<size_t>(SelectedIndex)].Name;
}

// ---- menu-bar entries ----

void TMainMenuItem::SetCaption(const String& Text) {
  if (Text == Caption) return;
  Caption = Text;
  Changed();
}

void TMainMenuItem::SetDisabled(bool Value) {
  if (Value == Disabled) return;
  Disabled = Value;
  Changed();
}

void TMainMenuItem::SetHidden(bool Value) {
  if (Value == Hidden) return;
  Hidden = Value;
  Changed();
  // Hiding alters which entries the bar shows, so the bar is rebuilt as well. An entry outside a
  // bar has no services to ask.
  if (Services) Services->RequestRebuild();
}

void TMainMenuItem::SetMenuDesc(TMenuDesc* Desc, bool Owned) {
  // The new reference is taken before the old one is released; setting the same description again
  // could otherwise destroy it.
  if (Desc && !Owned) TRefObject::AddRef(Desc);
  TRefObject::Free(std::exchange(MenuDesc, Desc));
  MenuDescChanged();
}

void TMainMenuItem::Cleanup() {
  // Takes the entry out of the list while it is being destroyed. The services' own clean-up clears
  // the link first and so skips this.
  if (Services) Services->RemoveMainItem(this);
  TRefObject::Free(std::exchange(MenuDesc, nullptr));
  TRefObject::Cleanup();
}

// ---- pop-up requests ----

void TPopupData::Cleanup() {
  if (Services) Services->ForgetPopup(this);
  // Still held only when the request was never shown (refused by the queue,
  // or dropped with the services): the reference did not move on then.
  TRefObject::Free(std::exchange(MenuDesc, nullptr));
  TRefObject::Cleanup();
}

// ---- services ----

TMainMenuItem* TMenuServices::InsertMainItem(int32_t Index, const String& Caption, TMenuDesc* Desc, bool Owned) {
  // An index equal to the count appends. Each failing path releases an owned description, since
  // the caller has already given it away.
  if (Index < 0 || Index > MainItemCount()) {
    if (Owned) TRefObject::Free(Desc);
    return nullptr;
  }
  TMainMenuItem* item = CreateMainMenuItem(Index, Caption);
  if (!item) {
    if (Owned) TRefObject::Free(Desc);
    return nullptr;
  }
  if (MainItems.size() == MainItems.capacity()) MainItems.reserve(std::max<size_t>(8, MainItems.capacity() * 2));
  MainItems.insert(MainItems.begin() + Index, item);
  for (int32_t i = Index; i < MainItemCount(); ++i) MainItems[static_cast<size_t>(i)]->Index = i;
  item->Services = this;
  // Written directly because the entry was created with this caption; SetCaption would call
  // Changed for nothing new.
  item->Caption = Caption;
  item->SetMenuDesc(Desc, Owned);
  RequestRebuild();
  return item;
}

// Also runs from the entry's own clean-up, so it unlinks and renumbers but releases nothing. An
// entry not in the list is ignored.
void TMenuServices::RemoveMainItem(TMainMenuItem* Item) {
  auto it = std::find(MainItems.begin(), MainItems.end(), Item);
  if (it == MainItems.end()) return;
  MainItems.erase(it);
  Item->Services = nullptr;
  for (int32_t i = 0; i < MainItemCount(); ++i) MainItems[static_cast<size_t>(i)]->Index = i;
  RequestRebuild();
}

int32_t TMenuServices::EndUpdate() {
  // Surplus calls leave the count at 0. Three insertions between BeginUpdate and EndUpdate end in
  // one UpdateMenuBar.
  if (UpdateCount > 0) --UpdateCount;
  if (UpdateCount == 0 && RebuildPending) {
    // Cleared before the call, so that a nested update pair inside it does not rebuild again for
    // the same request.
    RebuildPending = false;
    UpdateMenuBar();
  }
  return UpdateCount;
}

void TMenuServices::RequestRebuild() {
  if (UpdateCount > 0) {
    RebuildPending = true;
    return;
  }
  UpdateMenuBar();
}

void TMenuServices::PopupMenu(int32_t X, int32_t Y, TMenuDesc* Desc, bool Owned) {
  if (!Desc || Desc->Items.empty()) {
    if (Owned) TRefObject::Free(Desc);
    return;
  }
  TApplication* app = Application();
  if (!app) {
    if (Owned) TRefObject::Free(Desc);
    return;
  }
  // Registered on the first pop-up; later ones reuse the id.
  if (PopupEventId == 0) PopupEventId = app->RegisterHandler(TEventMethod(this, &TMenuServices::HandlePopupEvent));
  if (!Owned) TRefObject::AddRef(Desc);
  auto* data = new TPopupData;
  data->Services = this;
  data->X = X;
  data->Y = Y;
  data->MenuDesc = Desc;
  // Recorded before posting, because a refused request is freed during the post and its clean-up
  // removes it from here again. PendingPopup names the newest request, while the list holds each
  // one for Cleanup.
  PendingPopup = data;
  Outstanding_.push_back(data);
  // The request's reference passes to the queue (a refused one is freed
  // there, and its description with it). Until it is dispatched the
  // description's reference is the request's; afterwards the second posting
  // carries it.
  app->TryPostEvent(PopupEventId, data);
}

void TMenuServices::ForgetPopup(TPopupData* Data) {
  if (PendingPopup == Data) PendingPopup = nullptr;
  auto it = std::find(Outstanding_.begin(), Outstanding_.end(), Data);
  if (it != Outstanding_.end()) Outstanding_.erase(it);
}

void TMenuServices::HandlePopupEvent(TRefObject*, uint32_t EventId, TEventParam Param) {
  if (EventId != PopupEventId) return;
  // The second posting uses the same event id but carries a description, so the cast gives nil and
  // the handler leaves it to the queue to release.
  auto* data = dynamic_cast<TPopupData*>(Param);
  if (!data || data->Services != this || !data->MenuDesc) return;
  TMenuDesc* desc = data->MenuDesc;
  // Hand the description's reference to a posting of its own, so that it
  // outlives every event queued while the menu was open; a refused posting
  // frees it.
  data->MenuDesc = nullptr;
  // Done before showing, so that the request no longer counts as pending while its menu is open.
  ForgetPopup(data);
  data->Services = nullptr;
  {
    // An extra reference for the time the menu is open; it ends with this block, leaving the one
    // that is posted next.
    TRefPtr<TMenuDesc> during = TRefPtr<TMenuDesc>::Share(desc);
    ShowPopup(data->X, data->Y, desc);
  }
  if (TApplication* app = Application()) {
    app->TryPostEvent(PopupEventId, desc);
  } else {
    // With no queue to carry it, the reference is released right here.
    TRefObject::Free(desc);
  }
}

void TMenuServices::Cleanup() {
  std::vector<TMainMenuItem*> items;
  // The list is emptied and each back link cut before the release, so the entries do not call
  // RemoveMainItem and trigger rebuilds of a bar that is going away.
  items.swap(MainItems);
  for (TMainMenuItem* item : items) {
    item->Services = nullptr;
    TRefObject::Free(item);
  }
  if (PopupEventId != 0) {
    if (TApplication* app = Application())
      app->RemoveHandler(PopupEventId, TEventMethod(this, &TMenuServices::HandlePopupEvent));
    PopupEventId = 0;
  }
  // The queue still holds these requests and will release them with their
  // descriptions; they must not reach these services then.
  for (TPopupData* data : Outstanding_) data->Services = nullptr;
  Outstanding_.clear();
  PendingPopup = nullptr;
  TEventHandler::Cleanup();
}

// A function-local static exists from its first use, whatever the start-up order of the units. It
// starts empty, and calling an empty std::function throws, so test it first.
TMenuServicesFactory& MenuServicesFactory() {
  static TMenuServicesFactory factory;
  return factory;
}

TShellMenuDescHook& ShellMenuDescHook() {
  // Unlike the factory, this hook starts with a callable default, so it can be called without a
  // test; the result may be nil.
  static TShellMenuDescHook hook = [](const String&, const std::vector<String>&, int32_t) -> TMenuDesc* {
    return nullptr;
  };
  return hook;
}
