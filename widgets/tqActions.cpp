/*
 * Ties commands to menus, menu bars and key presses. Constructing an action enters it in one
 * shared registry, and BuildMenu stores that registry id in the items it adds, so a selection
 * event leads back to the action and from there to the handlers of its own set. Captions, enabled
 * state and check marks are read while a menu is built, after the update handler has run, so a
 * built menu is a snapshot. A set holds one reference each to its actions, lists and child sets;
 * lists merely borrow the actions they name.
 */
#include "widgets/tqActions.h"

#include <algorithm>

#include "documents/ini/tqIni.h"
#include "documents/locale/tqLocal.h"

namespace {

// Every live action; an action's registry id is its index here.
std::vector<TAction*>& Registry() {
  // A function-local static is built at the first call, so an action constructed during static
  // initialisation elsewhere still finds the registry ready.
  static std::vector<TAction*> registry;
  return registry;
}

// Passed to TranslateText as its default; getting it back is how GetCaption recognises that there
// is no translation.
constexpr char16_t kMissingCaption[] = u"\\?/";

std::string NameKey(const TByteString& Name) { return Name.ToUtf8(); }

}  // namespace

TAction* ActionByRegistryId(int32_t Id) {
  auto& r = Registry();
  return Id >= 0 && Id < static_cast<int32_t>(r.size()) ? r[static_cast<size_t>(Id)] : nullptr;
}

int32_t ActionRegistryCount() { return static_cast<int32_t>(Registry().size()); }

// ---------------------------------------------------------------------------
// TAction

TAction::TAction() {
  auto& r = Registry();
  if (r.capacity() == 0) r.reserve(64);
  RegistryId = static_cast<int32_t>(r.size());
  r.push_back(this);
}

// Removal swaps with the last entry instead of shifting. With ids 0, 1 and 2, releasing action 0
// moves action 2 to id 0, and id 2 then finds nothing. An id kept across a release may therefore
// name another action. The set's own chain is left alone here, because the set unlinks an action
// before giving up its reference.
void TAction::Cleanup() {
  auto& r = Registry();
  if (RegistryId >= 0 && RegistryId < static_cast<int32_t>(r.size()) && r[static_cast<size_t>(RegistryId)] == this) {
    // The last registered action takes the freed slot and its id.
    TAction* last = r.back();
    r[static_cast<size_t>(RegistryId)] = last;
    // When this action is itself the last one, this writes its own id back, so the reset to -1 has
    // to come after the swap.
    last->RegistryId = RegistryId;
    r.pop_back();
  }
  RegistryId = -1;
  TRefObject::Free(std::exchange(SubList, nullptr));
  TRefObject::Cleanup();
}

String TAction::GetCaption(bool KeepAmpersands) {
  if (!CaptionSpec.empty() && CaptionSpec[0] == u'=') return CaptionSpec.substr(1);
  const String section0 = Set ? Set->CaptionSection : String();
  String section = section0, key;
  if (CaptionSpec.empty()) {
    // The search for the colon starts at the second character, so a leading colon stays part of
    // the key. "Menu:Open" gives section "Menu" and key "Open"; "a:b:c" gives section "a" and key
    // "b:c".
    key = Name.ToStr();
  } else if (const size_t colon = CaptionSpec.find(u':', 1); colon != String::npos) {
    section = CaptionSpec.substr(0, colon);
    key = CaptionSpec.substr(colon + 1);
  } else {
    key = CaptionSpec;
  }
  String caption = TranslateText(section, key, kMissingCaption);
  if (caption == kMissingCaption) return u"?" + Name.ToStr();
  if (!KeepAmpersands) caption.erase(std::remove(caption.begin(), caption.end(), u'&'), caption.end());
  return caption;
}

// The new list gains its reference before the old one loses its own. In the other order, setting
// the list already held could destroy it in between. Null just drops the current list.
void TAction::SetSubList(TActionsList* List) {
  if (List) TRefObject::AddRef(List);
  TRefObject::Free(std::exchange(SubList, List));
}

void TAction::SetShortcuts(const String& Text, char16_t Separator) {
  std::vector<TShortcut> parsed;
  size_t from = 0;
  // The comparison includes the end position so that the last part is handled by the same code.
  // For "F5,F6" the parts are 0 to 2 and 3 to 5, then from becomes 6 and the loop ends. Empty
  // parts are passed over, and an empty text leaves no shortcuts.
  while (from <= Text.size()) {
    size_t to = Text.find(Separator, from);
    if (to == String::npos) to = Text.size();
    TShortcut s;
    if (to > from && ParseShortcut(Text.substr(from, to - from), s) && s.Key != 0) parsed.push_back(s);
    from = to + 1;
  }
  // An unchanged list returns early, which spares the set a rebuild of its bucket table.
  if (parsed == Shortcuts) return;
  Shortcuts = std::move(parsed);
  if (Set) Set->InvalidateShortcuts();
}

bool TAction::Matches(uint16_t Key, uint8_t Shift) const {
  return std::any_of(Shortcuts.begin(), Shortcuts.end(),
                     [&](const TShortcut& s) { return ShortcutMatches(s, Key, Shift); });
}

bool TAction::Update() {
  // The handler may change Disabled, so the flag is read only after the call.
  if (Set && Set->OnUpdate) Set->OnUpdate(Set, this);
  return !Disabled;
}

bool TAction::Execute() {
  // A toggle is complete once its flag has flipped; the set's execute handler is not called for
  // it. Disabled is taken as it stands, so a caller wanting a fresh answer calls Update first.
  if (Toggle) {
    if (Disabled) return false;
    Checked = !Checked;
    return true;
  }
  if (Disabled || !Set || !Set->OnExecute) return false;
  Set->OnExecute(Set, this);
  return true;
}

// ---------------------------------------------------------------------------
// Action objects and lists

TActionObject::TActionObject(TActionsSet* ASet) : Set(ASet) {
  // No reference is added on registering: the one from creation passes to the set. Without a set
  // it stays with the creator.
  if (!Set) return;
  IndexInSet = static_cast<int32_t>(Set->Objects.size());
  Set->Objects.push_back(this);
}

void TActionObject::Cleanup() {
  // The set's Cleanup clears this pointer before it releases the object, so this swap-removal runs
  // only while the set is still alive.
  if (Set) {
    auto& objects = Set->Objects;
    if (IndexInSet >= 0 && IndexInSet < static_cast<int32_t>(objects.size()) &&
        objects[static_cast<size_t>(IndexInSet)] == this) {
      TActionObject* last = objects.back();
      objects[static_cast<size_t>(IndexInSet)] = last;
      last->IndexInSet = IndexInSet;
      objects.pop_back();
    }
  }
  Set = nullptr;
  TRefObject::Cleanup();
}

// The sub-list gains a reference but the action does not, so the action has to outlive its use in
// this list.
void TActionsList::AddItem(TAction* Action, TActionsList* Sub) {
  if (Sub) TRefObject::AddRef(Sub);
  Items.push_back(TPair{Action, Sub});
}

// Changes the first pair holding the action and stops; later pairs with the same action keep their
// sub-lists.
bool TActionsList::SetSubList(TAction* Action, TActionsList* Sub) {
  for (TPair& p : Items)
    if (p.Action == Action) {
      if (Sub) TRefObject::AddRef(Sub);
      TRefObject::Free(std::exchange(p.Sub, Sub));
      return true;
    }
  return false;
}

TAction* TActionsList::GetAction(int32_t Index) const {
  return Index >= 0 && Index < Count() ? Items[static_cast<size_t>(Index)].Action : nullptr;
}

void TActionsList::Cleanup() {
  for (TPair& p : Items) TRefObject::Free(std::exchange(p.Sub, nullptr));
  Items.clear();
  TActionObject::Cleanup();
}

TMenuDesc* TActionsList::BuildMenu() {
  auto* desc = new TMenuDesc;
  bool separatorPending = false;
  TActionsSet* firstSet = nullptr;
  for (const TPair& pair : Items) {
    if (!pair.Action) {
      // A separator is only noted here and is written when a visible item follows. The entries A,
      // separator, hidden B, separator, C thus give A, one separator, C, and a trailing separator
      // never appears.
      if (desc->ItemCount() > 0) separatorPending = true;
      continue;
    }
    TAction* a = pair.Action;
    // The update handler is what sets a repeated action's count (the
    // languages of the moment), so it is asked before the count is read;
    // the first visit uses that answer.
    bool enabled = a->Update();
    // A count of 0 still gives one item. A count of 3 gives three items with the same registry id,
    // which HandleEvent later tells apart by position.
    const int32_t repeats = std::max(1, a->RepeatCount);
    for (int32_t sub = 0; sub < repeats; ++sub) {
      if (sub > 0) enabled = a->Update();
      if (a->Hidden || (!enabled && a->HideWhenDisabled)) continue;
      if (separatorPending) {
        desc->AddSeparator();
        separatorPending = false;
      }
      String caption;
      bool isDefault = false;
      if (a->RepeatCount >= 1 && a->ItemCaption)
        a->ItemCaption(caption, a, sub, isDefault);
      else
        caption = a->GetCaption(true);
      desc->AddItem(caption, a->RegistryId, enabled);
      desc->Items.back().Name = a->Name;
      // Radio and Checked are read after ItemCaption has run, since that callback may set them for
      // this very copy.
      uint8_t check = csNone;
      if (a->Radio)
        check = a->Checked ? csRadioChecked : csRadioUnchecked;
      else if (a->Checked)
        check = csChecked;
      if (check != csNone) desc->SetItemFlags(check, kLastMenuItem);
      if (isDefault) desc->SetDefaultIndex(desc->ItemCount() - 1);
      if (!a->Shortcuts.empty())
        desc->SetShortCut(a->Shortcuts[0].Key, a->Shortcuts[0].Modifiers, kLastMenuItem);
      // A sub-list given in the pair takes precedence over the action's own. The call recurses, so
      // lists must not contain themselves, directly or through others.
      if (TActionsList* subList = pair.Sub ? pair.Sub : a->SubList)
        if (TMenuDesc* subMenu = subList->BuildMenu()) desc->SetSubMenu(subMenu, kLastMenuItem);
      if (!firstSet) firstSet = a->Set;
    }
  }
  if (desc->ItemCount() == 0) {
    TRefObject::Free(desc);
    return nullptr;
  }
  // One set is enough as the receiver even when the menu mixes several, because registry ids are
  // shared and Execute goes to the action's own set.
  if (firstSet) desc->AddHandler(mdItemSelected, firstSet);
  return desc;
}

// ---------------------------------------------------------------------------
// TActionsSet

TActionsSet::TActionsSet(TActionsSet* Parent, const String& CaptionSection) : CaptionSection(CaptionSection) {
  ById.resize(32, nullptr);
  Unknown = AddAction(0, u"Unknown");
  if (Parent) {
    // This reference belongs to the parent and comes on top of the creator's.
    TRefObject::AddRef(this);
    Parent->Children.push_back(this);
  }
}

TAction* TActionsSet::AddAction(uint32_t CommandId, const String& Name, const String& CaptionSpec) {
  // The table is indexed directly by command id and doubles until the id fits: id 100 takes it
  // from 32 to 64 to 128. Large, sparse ids therefore cost memory.
  if (CommandId >= ById.size()) {
    size_t capacity = std::max<size_t>(32, ById.size());
    while (capacity <= CommandId) capacity *= 2;
    ById.resize(capacity, nullptr);
  }
  auto* a = new TAction;
  a->Set = this;
  a->CommandId = CommandId;
  a->Name = TByteString::FromStr(Name);
  a->CaptionSpec = CaptionSpec;
  a->Next = Head;
  Head = a;
  // A repeated id or name redirects the lookup to the newer action; the older one stays in the
  // chain and is still released with the set.
  ById[CommandId] = a;
  if (!Name.empty()) Names[NameKey(a->Name)] = a;
  ShortcutsValid = false;
  return a;
}

TAction* TActionsSet::FindAction(uint32_t CommandId) {
  if (CommandId < ById.size() && ById[CommandId]) return ById[CommandId];
  for (TActionsSet* child : Children)
    if (TAction* a = child->FindAction(CommandId)) return a;
  return nullptr;
}

// Looks in this set alone, whereas FindAction also descends into the children.
TAction* TActionsSet::FindActionByName(const String& Name) {
  auto it = Names.find(TByteString::FromStr(Name).ToUtf8());
  return it == Names.end() ? nullptr : it->second;
}

void TActionsSet::SetHandlers(TActionHandler Execute, TActionHandler Update) {
  OnExecute = std::move(Execute);
  OnUpdate = std::move(Update);
}

TActionsList* TActionsSet::CreateList(const std::vector<int64_t>& Ids) {
  auto* list = new TActionsList(this);
  for (int64_t id : Ids)
    list->AddItem(id < 0 || id > UINT32_MAX ? nullptr : FindAction(static_cast<uint32_t>(id)));
  return list;
}

void TActionsSet::RebuildShortcuts() {
  for (auto& bucket : Buckets) bucket.clear();
  for (TAction* a = Head; a; a = a->Next)
    for (const TShortcut& s : a->Shortcuts) {
      // The mask works because kBuckets is a power of two. Key 0x53 lands in bucket 19, and so
      // does 0x73, so HandleKey still has to compare the full shortcut.
      auto& bucket = Buckets[s.Key & (kBuckets - 1)];
      if (bucket.size() == bucket.capacity()) bucket.reserve(std::max<size_t>(8, bucket.capacity() * 2));
      // An action with two shortcuts in one bucket is looked at once.
      if (std::find(bucket.begin(), bucket.end(), a) == bucket.end()) bucket.push_back(a);
    }
  ShortcutsValid = true;
}

bool TActionsSet::HandleKey(uint16_t Key, uint8_t Shift) {
  if (!ShortcutsValid) RebuildShortcuts();
  // Buckets are filled from Head, so the newest action with a shortcut is tried first. An update
  // handler that changes shortcuts merely marks the table stale and leaves the bucket being walked
  // as it is.
  for (TAction* a : Buckets[Key & (kBuckets - 1)]) {
    // A disabled action lets a later one with the same shortcut run.
    if (!a->Matches(Key, Shift) || !a->Update()) continue;
    if (a->Toggle)
      a->Checked = !a->Checked;
    else if (OnExecute)
      OnExecute(this, a);
    return true;
  }
  for (TActionsSet* child : Children)
    if (child->HandleKey(Key, Shift)) return true;
  return false;
}

bool TActionsSet::LoadShortcuts(const String& FileName, const String& Section) {
  auto document = MakeRef<TIniFile>();
  if (!document->LoadFromFile(FileName)) return false;
  TIniList* section = TIniFile::FindSection(document.get(), Section);
  if (!section) return false;
  // The section is read while document still holds the file. Both failure returns come earlier, so
  // a failed load changes no shortcut. Child sets are not touched.
  for (TAction* a = Head; a; a = a->Next) a->SetShortcuts(TIniList::ReadString(section, a->Name.ToStr(), String()), u',');
  return true;
}

void TActionsSet::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TEventHandler::HandleEvent(Sender, EventId, Param);
  auto* desc = dynamic_cast<TMenuDesc*>(Sender);
  if (EventId != mdItemSelected || !desc) return;
  const int32_t index = desc->SelectedIndex;
  if (index < 0 || index >= desc->ItemCount()) return;
  const int32_t id = desc->Items[static_cast<size_t>(index)].Id;
  TAction* a = ActionByRegistryId(id);
  if (!a) return;
  // Copies of a repeated action sit next to each other, so the sub-index is the number of items
  // with the same id directly above. If items 3, 4 and 5 share an id, selecting item 5 gives 2. It
  // is stored before Execute so that the handler can read it.
  int32_t sub = 0;
  if (a->RepeatCount >= 1)
    for (int32_t i = index - 1; i >= 0 && desc->Items[static_cast<size_t>(i)].Id == id &&
                                desc->Items[static_cast<size_t>(i)].Caption != u"-";
         --i)
      ++sub;
  a->SelectedSubIndex = sub;
  a->Execute();
}

void TActionsSet::Cleanup() {
  for (auto& bucket : Buckets) bucket.clear();
  Names.clear();
  std::fill(ById.begin(), ById.end(), nullptr);
  while (Head) {
    TAction* a = Head;
    Head = a->Next;
    // Someone else may still hold the action; without a set it can no longer reach the handlers.
    a->Set = nullptr;
    a->Next = nullptr;
    TRefObject::Free(a);
  }
  Unknown = nullptr;
  // The vector is emptied first and each Set cleared, so that TActionObject::Cleanup does not edit
  // the list during this walk.
  for (TActionObject* o : std::exchange(Objects, {})) {
    o->Set = nullptr;
    TRefObject::Free(o);
  }
  for (TActionsSet* child : std::exchange(Children, {})) TRefObject::Free(child);
  TEventHandler::Cleanup();
}

// ---------------------------------------------------------------------------
// TMainMenuActionsHelper

TMainMenuActionsHelper::TMainMenuActionsHelper(TFormServices* Form, TMenuServices* AMenu) : Menu(AMenu) {
  if (!Menu && Form) Menu = Form->GetMenuServices();
}

void TMainMenuActionsHelper::AddMenu(TAction* Action, TActionsList* Sub) {
  if (Sub) TRefObject::AddRef(Sub);
  Bar.push_back(TActionsList::TPair{Action, Sub});
  Rebuild();
}

void TMainMenuActionsHelper::BeginUpdate() {
  ++UpdateCount_;
  if (Menu) Menu->BeginUpdate();
}

void TMainMenuActionsHelper::EndUpdate() {
  if (UpdateCount_ > 0) --UpdateCount_;
  if (Menu) Menu->EndUpdate();
}

// The entry's index in the bar is also its index in Bar. A drop-down is built anew on opening, so
// it shows the state of that moment.
void TMainMenuActionsHelper::OpenEntry(TMainMenuItem* Item) {
  if (!Item || Item->Index < 0 || Item->Index >= static_cast<int32_t>(Bar.size())) return;
  const TActionsList::TPair& pair = Bar[static_cast<size_t>(Item->Index)];
  if (pair.Sub)
    Item->SetMenuDesc(pair.Sub->BuildMenu(), true);
  else if (pair.Action)
    pair.Action->Execute();
}

void TMainMenuActionsHelper::Rebuild() {
  if (!Menu) return;
  Menu->BeginUpdate();
  for (size_t i = 0; i < Bar.size(); ++i) {
    const TActionsList::TPair& pair = Bar[i];
    String caption = u"-";
    bool enabled = true, visible = true;
    if (pair.Action) {
      caption = pair.Action->GetCaption(true);
      enabled = pair.Action->Update();
      visible = !(pair.Action->Hidden || (!enabled && pair.Action->HideWhenDisabled));
    }
    TMenuDesc* drop = pair.Sub ? pair.Sub->BuildMenu() : nullptr;
    TMainMenuItem* item = nullptr;
    // Existing items are reused by position, missing ones added and surplus ones removed from the
    // end, which keeps bar indexes in step with Bar. The helper thus takes over the whole bar.
    if (static_cast<int32_t>(i) < Menu->MainItemCount()) {
      item = Menu->MainItems[i];
      item->SetCaption(caption);
      item->SetMenuDesc(drop, true);
    } else {
      item = Menu->AddMainItem(caption, drop, true);
    }
    if (!item) continue;
    item->OnClick = [this](TMainMenuItem* entry) { OpenEntry(entry); };
    item->SetDisabled(!enabled);
    item->SetHidden(!visible);
  }
  while (Menu->MainItemCount() > static_cast<int32_t>(Bar.size())) Menu->RemoveMainItem(Menu->MainItems.back());
  Menu->EndUpdate();
}

void TMainMenuActionsHelper::Cleanup() {
  // The click callbacks capture this helper, so they must be gone before it is. Menu is used here
  // and has to be alive still.
  if (Menu)
    for (TMainMenuItem* item : Menu->MainItems) item->OnClick = nullptr;
  for (auto& p : Bar) TRefObject::Free(std::exchange(p.Sub, nullptr));
  Bar.clear();
  Menu = nullptr;
  TEventHandler::Cleanup();
}
