/*
 * Keeps texts with optional objects in a list of pointers whose slots may stay null until an entry
 * is needed. Sorting and searching run in the base sorter, which calls back into the comparison
 * and exchange methods, so the list's case rule decides both the order and what a search finds.
 * Changes that may break the order end in a re-sort when the list is sorted, because binary search
 * relies on it; an index taken before such a change may then name another entry.
 */
#include "core/containers/tqStrings.h"

#include <algorithm>

#include "core/text/tqUnicode.h"

TStringList::TStringList() : ItemList(new TList) {}

void TStringList::Cleanup() {
  Clear();
  // Clear still needs the list, so it is freed only now; the member is nulled before the free,
  // leaving no pointer to a freed list.
  TRefObject::Free(std::exchange(ItemList, nullptr));
  TSorter::Cleanup();
}

TStringItem* TStringList::CreateItem(TList* /*list*/, int32_t /*index*/) { return new TStringItem; }

TStringItem* TStringList::NewItem(int32_t index, const String& text, TRefObject* object) {
  // The entry is filled through its virtual setters, so a descendant's entry class sees both
  // values. It is not in the list yet: the caller must place it or free it.
  TStringItem* item = CreateItem(ItemList, index);
  item->SetText(text);
  item->SetObject(object);
  return item;
}

int32_t TStringList::CompareItems(int32_t i, int32_t j) {
  if (i == j) return 0;
  TStringItem* a = Slot(i);
  TStringItem* b = Slot(j);
  if (a && b) return CompareStrings(a->Text, b->Text);
  if (!a && !b) return 0;
  return a ? 1 : -1;  // a nil slot sorts first
}

int32_t TStringList::CompareWithItem(const String& text, int32_t j) {
  TStringItem* b = Slot(j);
  // An empty text is found only in a nil slot.
  if (text.empty()) return b ? -1 : 0;
  return b ? CompareStrings(text, b->Text) : 1;
}

void TStringList::SortRange(int32_t lo, int32_t hi) { TSorter::SortRange(std::max(lo, 0), std::min(hi, GetCount() - 1)); }

bool TStringList::SameString(const String& a, const String& b) {
  return CaseInsensitive_ ? CompareUnicodeStrings(a, b, true) == 0 : a == b;
}

int32_t TStringList::CompareStrings(const String& a, const String& b) {
  if (CaseInsensitive_) return CompareUnicodeStrings(a, b, true);
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void TStringList::SetCount(int32_t n) {
  if (n < 0) return;
  for (int32_t i = n; i < GetCount(); ++i) {
    TRefObject* item = ItemList->GetItem(i);
    // The slot is nulled before its entry is freed, so the list holds no pointer to a freed entry.
    ItemList->SetItem(i, nullptr);
    TRefObject::Free(item);
  }
  ItemList->SetCount(n);
}

TStringItem* TStringList::GetItem(int32_t index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  TStringItem* item = Slot(index);
  if (!item) {
    item = CreateItem(ItemList, index);
    ItemList->SetItem(index, item);
  }
  return item;
}

String TStringList::Get(int32_t index) {
  TStringItem* item = Slot(index);
  return item ? item->Text : String();
}

void TStringList::Put(int32_t index, const String& text) {
  TStringItem* item = GetItem(index);
  if (!item) return;
  item->SetText(text);
  // The entry may move: in the sorted list a, c, e, putting d at 0 leaves it at index 1.
  SortIfSorted();
}

TRefObject* TStringList::GetObject(int32_t index) {
  TStringItem* item = Slot(index);
  return item ? item->Object : nullptr;
}

void TStringList::PutObject(int32_t index, TRefObject* object) {
  if (TStringItem* item = GetItem(index)) item->SetObject(object);
}

void TStringList::Clear() {
  // The storage is detached first, so the list is consistent while entries go.
  ItemList->FreeItemsDetached();
}

void TStringList::ClearObjects(bool freeObjects) {
  if (freeObjects)
    for (int32_t i = 0; i < GetCount(); ++i) {
      TStringItem* item = Slot(i);
      if (!item || !item->Object) continue;
      TRefObject* object = item->Object;
      item->SetObject(nullptr);
      TRefObject::Free(object);
    }
  Clear();
}

void TStringList::Assign(TStringList* other) {
  if (other == this) return;
  const int32_t n = other->GetCount();
  SetCount(n);
  // GetItem on the source fills its null slots with new entries, so the source can change too.
  for (int32_t i = 0; i < n; ++i) GetItem(i)->Assign(other->GetItem(i));
  SortIfSorted();
}

void TStringList::AssignStrings(IStrings* source) {
  if (source == static_cast<IStrings*>(this)) return;
  const int32_t n = source->GetCount();
  SetCount(n);
  for (int32_t i = 0; i < n; ++i) GetItem(i)->SetText(source->Get(i));
  SortIfSorted();
}

void TStringList::AddStringList(TStringList* other) {
  // Taken once, so that adding a list to itself stops after the original entries. The additions
  // are appended in any order and sorted once at the end.
  const int32_t n = other->GetCount();
  for (int32_t i = 0; i < n; ++i) {
    TStringItem* from = other->Slot(i);
    ItemList->Add(NewItem(GetCount(), from ? from->Text : String(), from ? from->Object : nullptr));
  }
  SortIfSorted();
}

void TStringList::AddStrings(IStrings* source) {
  const int32_t n = source->GetCount();
  for (int32_t i = 0; i < n; ++i) ItemList->Add(NewItem(GetCount(), source->Get(i), nullptr));
  SortIfSorted();
}

int32_t TStringList::AddObject(const String& text, TRefObject* object) {
  int32_t index = GetCount();
  // Find sets index on a miss as well as on a hit, so its result is not needed and duplicates are
  // kept: b added to a, b, c goes to 1.
  if (Sorted_) Find(text, index);
  TStringItem* item = NewItem(index, text, object);
  if (!ItemList->Insert(index, item)) {
    TRefObject::Free(item);
    return -1;
  }
  return index;
}

bool TStringList::Insert(int32_t index, const String& text) {
  if (index < 0 || index > GetCount()) return false;
  TStringItem* item = NewItem(index, text, nullptr);
  if (!ItemList->Insert(index, item)) {
    TRefObject::Free(item);
    return false;
  }
  SortIfSorted();
  return true;
}

TRefObject* TStringList::ExtractObject(int32_t index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  // A null slot is removed as well, so a null result does not tell whether a slot went.
  TStringItem* item = static_cast<TStringItem*>(ItemList->Extract(index));
  if (!item) return nullptr;
  TRefObject* object = item->Object;
  TRefObject::Free(item);
  return object;
}

int32_t TStringList::IndexOf(const String& text) {
  int32_t index;
  if (Sorted_) return Find(text, index) ? index : -1;
  const int32_t n = GetCount();
  for (int32_t i = 0; i < n; ++i) {
    TStringItem* item = Slot(i);
    if (item ? SameString(item->Text, text) : text.empty()) return i;
  }
  return -1;
}

// The text travels as an untyped pointer and comes back in CompareWith, which casts it to String;
// a key of another type must not be passed.
bool TStringList::Find(const String& text, int32_t& index) { return TSorter::Find(&text, index); }

bool TStringList::FindInRange(const String& text, int32_t lo, int32_t hi, int32_t& index) {
  return TSorter::FindInRange(&text, std::max(lo, 0), std::min(hi, GetCount() - 1), index);
}

void TStringList::SetSorted(bool flag) {
  if (flag == Sorted_) return;
  Sorted_ = flag;
  SortIfSorted();
}

void TStringList::SetCaseInsensitive(bool flag) {
  if (flag == CaseInsensitive_) return;
  // Set before the sort that reads it. Code-unit order puts B before a, case folding a before B,
  // so the old order would mislead a binary search.
  CaseInsensitive_ = flag;
  SortIfSorted();
}

void TStrings::Cleanup() {
  TRefObject::Free(std::exchange(Strings, nullptr));
  TRefObject::Cleanup();
}
