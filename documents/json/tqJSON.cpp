/*
 * Builds, edits and searches the item tree. The static path calls fetch an item's list and pass
 * the work on to TJSONList, so SetPath comes down to ForceMember and SetItem. An item's Parent and
 * Index and the list's Items and Names describe the same place from two sides and have to change
 * together, as they do in Extract, Insert, SetItem and Clear. A list holds the reference of the
 * items in it, while Parent is only a back pointer. An item leaves its old list before it enters a
 * new one.
 */
#include "documents/json/tqJSON.h"

namespace {

// The parts of a dotted path, empty parts left out.
std::vector<String> PathParts(const String& Path) {
  std::vector<String> parts;
  size_t start = 0;
  // Runs once more when start equals the size, so the part after the last dot is handled too;
  // "a..b" gives "a" and "b", and an empty path gives no parts.
  while (start <= Path.size()) {
    size_t dot = Path.find(u'.', start);
    if (dot == String::npos) dot = Path.size();
    if (dot > start) parts.push_back(Path.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

bool IsContainer(TJSONItem* Item) {
  uint8_t k = TJSONItem::GetKind(Item);
  return k == jkArray || k == jkObject;
}

}  // namespace

// ---- constructors -----------------------------------------------------------------

TJSONItem* NewJSONNull() { return new TJSONItem; }

TJSONItem* NewJSONBool(bool Value) { return new TJSONValue(TByteString::FromUtf8(Value ? "1" : "0"), jkBool); }

TJSONItem* NewJSONValue(const TByteString& Text, uint8_t Kind) { return new TJSONValue(Text, Kind); }

TJSONItem* NewJSONInt(int32_t Value) {
  TByteString t;
  t.SetInt(Value);
  return new TJSONValue(t, jkInteger);
}

TJSONItem* NewJSONInt64(int64_t Value) {
  TByteStringBuilder b;
  b.InsertInt64(-1, Value);
  TByteString t;
  b.MoveTo(t);
  return new TJSONValue(t, jkInteger);
}

TJSONItem* NewJSONFloat(double Value, int32_t Decimals) {
  TByteString t;
  t.SetFloat(Value, Decimals);
  return new TJSONValue(t, jkFloat);
}

// Array and object start as the same thing: the kind is worked out from the names in the list, so
// a new object reports jkArray until a named member is stored.
TJSONItem* NewJSONArray() { return new TJSONObject; }
TJSONItem* NewJSONObject() { return new TJSONObject; }

// ---- TJSONItem --------------------------------------------------------------------

void TJSONItem::Cleanup() {
  // An item freed while still in a list takes itself out first, so the list keeps no dangling
  // pointer. Code that has already removed it sets Parent to nil beforehand to skip this.
  if (Parent) TJSONList::Extract(Parent, Index);
  Text.Clear();
  TRefObject::Cleanup();
}

TJSONItem* TJSONItem::Clone() { return NewJSONNull(); }

bool TJSONItem::IsArray(TJSONItem* Item) {
  uint8_t k = GetKind(Item);
  return k == jkArray || (k == jkObject && TJSONList::Count(GetList(Item)) == 0);
}

bool TJSONItem::IsObject(TJSONItem* Item) {
  uint8_t k = GetKind(Item);
  return k == jkObject || (k == jkArray && TJSONList::Count(GetList(Item)) == 0);
}

String TJSONItem::GetString(TJSONItem* Item) {
  String s;
  if (Item) Item->Text.GetStr(s);
  return s;
}

int32_t TJSONItem::GetInteger(TJSONItem* Item, int32_t Default) {
  return Item ? Item->Text.ToIntDef(Default) : Default;
}

int64_t TJSONItem::GetInt64(TJSONItem* Item, int64_t Default) {
  return Item ? Item->Text.ToInt64Def(Default) : Default;
}

double TJSONItem::GetFloat(TJSONItem* Item, double Default) {
  return Item ? Item->Text.ToFloatDef(Default) : Default;
}

TByteString TJSONItem::GetName(TJSONItem* Item) {
  if (!Item || !Item->Parent) return TByteString();
  return TJSONList::GetName(Item->Parent, Item->Index);
}

TJSONItem* TJSONItem::Detach(TJSONItem* Item) {
  if (Item && Item->Parent) TJSONList::Extract(Item->Parent, Item->Index);
  return Item;
}

TJSONItem* TJSONItem::FindPath(TJSONItem* Item, const String& Path) {
  TJSONItem* current = Item;
  for (const String& part : PathParts(Path)) {
    TJSONList* list = GetList(current);
    if (!list) return nullptr;
    current = TJSONList::FindMember(list, part);
    if (!current) return nullptr;
  }
  return current;
}

TJSONItem* TJSONItem::ForcePath(TJSONItem* Item, const String& Path) {
  if (!IsContainer(Item)) return nullptr;
  TJSONItem* current = Item;
  for (const String& part : PathParts(Path)) {
    current = TJSONList::ForceMember(GetList(current), part);
    if (!current) return nullptr;
  }
  return current;
}

// For "a.b.c" this forces "a.b" and leaves "c" in Path. Without a dot, Item itself comes back
// unchecked, so callers still have to test that it has a list.
TJSONItem* TJSONItem::ForceParentPath(TJSONItem* Item, String& Path) {
  size_t dot = Path.rfind(u'.');
  if (dot == String::npos) return Item;
  TJSONItem* parent = ForcePath(Item, Path.substr(0, dot));
  Path.erase(0, dot + 1);
  return parent;
}

TJSONItem* TJSONItem::SetPath(TJSONItem* Item, const String& Path, TJSONItem* Value) {
  String last = Path;
  TJSONItem* container = Item ? ForceParentPath(Item, last) : nullptr;
  TJSONList* list = GetList(container);
  // A nil Value deletes the member here. A refused Value that still sits in some list belongs to
  // that list, so only a loose one is released.
  if (!list || last.empty() || TJSONList::SetItemStr(list, last, Value) < 0) {
    // The value has no place: a scalar without a container, or a cycle.
    if (Value && !Value->Parent) TRefObject::Free(Value);
    return nullptr;
  }
  return Value;
}

// ---- TJSONValue / TJSONObject -------------------------------------------------------

TJSONValue::TJSONValue(const TByteString& Text, uint8_t Kind) : Kind(Kind) { this->Text = Text; }

TJSONItem* TJSONValue::Clone() { return new TJSONValue(Text, Kind); }

TJSONObject::TJSONObject() : List(new TJSONList(this)) {}

void TJSONObject::Cleanup() {
  // List is set to nil before the release, so GetList and GetKind see no half-freed list while the
  // members go.
  TJSONList* list = List;
  List = nullptr;
  TRefObject::Free(list);
  TJSONItem::Cleanup();
}

uint8_t TJSONObject::GetKind() { return List && List->Names.GetCount() > 0 ? jkObject : jkArray; }

TJSONItem* TJSONObject::Clone() {
  auto* copy = new TJSONObject;
  if (!List) return copy;
  bool named = GetKind() == jkObject;
  for (size_t i = 0; i < List->Items.size(); ++i) {
    TJSONItem* member = List->Items[i]->Clone();
    if (named)
      TJSONList::SetItem(copy->List, TJSONList::GetName(List, static_cast<int32_t>(i)), member);
    else
      TJSONList::Append(copy->List, member);
  }
  return copy;
}

// ---- TJSONList ------------------------------------------------------------------------

void TJSONList::Cleanup() {
  Clear(this);
  TRefObject::Cleanup();
}

// Must follow a shift in Items: Detach and GetName trust Index without searching.
void TJSONList::Renumber(size_t From) {
  for (size_t i = From; i < Items.size(); ++i) Items[i]->Index = static_cast<int32_t>(i);
}

// Climbs from the owner through its parent lists to the root. Storing an ancestor would make a
// ring of items holding each other, which reference counting could not release.
bool TJSONList::WouldContain(TJSONItem* Item) const {
  for (TJSONItem* p = Owner; p; p = p->Parent ? p->Parent->Owner : nullptr)
    if (p == Item) return true;
  return false;
}

TJSONItem* TJSONList::GetItem(TJSONList* List, int32_t Index) {
  if (!List || Index < 0 || static_cast<size_t>(Index) >= List->Items.size()) return nullptr;
  return List->Items[static_cast<size_t>(Index)];
}

TByteString TJSONList::GetName(TJSONList* List, int32_t Index) {
  if (!List || Index < 0 || Index >= List->Names.GetCount()) return TByteString();
  return List->Names.Get(Index);
}

int32_t TJSONList::IndexOf(TJSONList* List, const TByteString& Name) {
  // Blank slots in Names are thus not found by name, and SetItem with an empty name appends
  // instead of replacing.
  if (!List || Name.IsEmpty()) return -1;
  return List->Names.IndexOf(Name, false, false);
}

int32_t TJSONList::IndexOfStr(TJSONList* List, const String& Name) {
  return IndexOf(List, TByteString::FromStr(Name));
}

TJSONItem* TJSONList::FindMember(TJSONList* List, const String& Name) {
  return GetItem(List, IndexOfStr(List, Name));
}

int32_t TJSONList::SetItem(TJSONList* List, const TByteString& Name, TJSONItem* Item) {
  if (!List) return -1;
  if (Item) {
    if (List->WouldContain(Item)) return -1;
    // Detaching comes before the lookup, because taking the item out of this same list shifts the
    // indices behind it. An item stored again under its own name therefore moves to the end.
    TJSONItem::Detach(Item);
  }
  int32_t index = IndexOf(List, Name);
  if (!Item) {
    if (index >= 0) TRefObject::Free(Extract(List, index));
    return index;
  }
  if (index < 0) {
    index = static_cast<int32_t>(List->Items.size());
    List->Items.push_back(Item);
    // Fills blank slots up to the new index so that the name lines up with its item: after three
    // unnamed items, three slots are added and the name gets index 3.
    if (!Name.IsEmpty()) {
      while (List->Names.GetCount() < index) List->Names.AllocSlot();
      List->Names.Add(Name);
    }
  } else {
    TJSONItem* old = List->Items[static_cast<size_t>(index)];
    List->Items[static_cast<size_t>(index)] = Item;
    // The old item still carries this index; with Parent left set, its Cleanup would extract the
    // new item from the slot.
    old->Parent = nullptr;
    TRefObject::Free(old);
  }
  Item->Parent = List;
  Item->Index = index;
  return index;
}

int32_t TJSONList::SetItemStr(TJSONList* List, const String& Name, TJSONItem* Item) {
  return SetItem(List, TByteString::FromStr(Name), Item);
}

bool TJSONList::Insert(TJSONList* List, int32_t Index, TJSONItem* Item) {
  if (!List || !Item || List->WouldContain(Item)) return false;
  // Counts the places as they will be after detaching. In a list of 3, moving one of its own items
  // allows 0 to 2, and Index means the place among the remaining items.
  int32_t count = static_cast<int32_t>(List->Items.size()) - (Item->Parent == List ? 1 : 0);
  if (Index < 0 || Index > count) return false;
  TJSONItem::Detach(Item);
  List->Items.insert(List->Items.begin() + Index, Item);
  Item->Parent = List;
  List->Renumber(static_cast<size_t>(Index));
  if (Index < List->Names.GetCount()) List->Names.Insert(Index, TByteString());
  return true;
}

int32_t TJSONList::Append(TJSONList* List, TJSONItem* Item) {
  if (!List || !Item) return -1;
  int32_t count = static_cast<int32_t>(List->Items.size()) - (Item->Parent == List ? 1 : 0);
  return Insert(List, count, Item) ? count : -1;
}

TJSONItem* TJSONList::Extract(TJSONList* List, int32_t Index) {
  TJSONItem* item = GetItem(List, Index);
  if (!item) return nullptr;
  List->Items.erase(List->Items.begin() + Index);
  if (Index < List->Names.GetCount()) List->Names.Delete(Index);
  List->Renumber(static_cast<size_t>(Index));
  item->Parent = nullptr;
  item->Index = 0;
  return item;
}

void TJSONList::Clear(TJSONList* List) {
  if (!List) return;
  // The items are moved out first, so the list is already empty while they are being released, and
  // each loses its Parent to keep its Cleanup from calling Extract.
  TJSONItemArray items;
  items.swap(List->Items);
  List->Names.Init();
  for (TJSONItem* item : items) {
    item->Parent = nullptr;
    TRefObject::Free(item);
  }
}

TJSONItem* TJSONList::ForceMember(TJSONList* List, const String& Name) {
  if (!List) return nullptr;
  TByteString name = TByteString::FromStr(Name);
  TJSONItem* member = GetItem(List, IndexOf(List, name));
  if (IsContainer(member)) return member;
  if (member) TRefObject::Free(TJSONItem::Detach(member));
  TJSONItem* made = NewJSONObject();
  SetItem(List, name, made);
  return made;
}
