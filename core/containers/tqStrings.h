// TStringList: the system's list of texts, each with an optional attached
// object. It can keep its entries sorted, compare case-sensitively (code-unit
// order) or case-insensitively (Unicode case folding), allows duplicates, and
// finds texts by binary search when sorted. Entries (TStringItem) are created
// lazily; the list owns them, never the attached objects (except
// ClearObjects(true)). No operation raises on a bad index.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/containers/tqLists.h"
#include "core/containers/tqSort.h"

// One entry. Freeing an entry never frees its object.
class TStringItem : public TRefObject {
 public:
  virtual void SetText(const String& text) { Text = text; }
  virtual void SetObject(TRefObject* object) { Object = object; }
  // Copies text and object of another entry.
  virtual void Assign(TStringItem* other) {
    SetText(other->Text);
    SetObject(other->Object);
  }

  String Text;
  TRefObject* Object = nullptr;
};

// The list operations that TStringList and TStrings offer alike.
class IStrings {
 public:
  virtual int32_t GetCount() = 0;
  virtual void SetCount(int32_t n) = 0;
  virtual void Clear() = 0;
  virtual int32_t Add(const String& text) = 0;
  virtual bool Insert(int32_t index, const String& text) = 0;
  virtual void Delete(int32_t index) = 0;
  // Takes the texts of another list: a TStringList replaces its own, a
  // TStrings appends them.
  virtual void Fill(IStrings* source) = 0;
  virtual String Get(int32_t index) = 0;
  virtual void Put(int32_t index, const String& text) = 0;

 protected:
  virtual ~IStrings() = default;
};

class TStringList : public TSorter, public IStrings {
 public:
  TStringList();

  // A new entry for a slot; descendants may return their own entry class.
  virtual TStringItem* CreateItem(TList* list, int32_t index);

  int32_t GetCount() override { return ItemList->Count(); }
  // The sorter's comparison and exchange.
  virtual int32_t CompareItems(int32_t i, int32_t j);
  virtual int32_t CompareWithItem(const String& text, int32_t j);
  virtual void ExchangeItems(int32_t i, int32_t j) { ItemList->Exchange(i, j); }
  int32_t Compare(int32_t i, int32_t j) final { return CompareItems(i, j); }
  int32_t CompareWith(const void* item, int32_t j) final { return CompareWithItem(*static_cast<const String*>(item), j); }
  void Exchange(int32_t i, int32_t j) final { ExchangeItems(i, j); }
  void Sort() override { TSorter::Sort(); }
  // lo clamped to 0, hi to Count - 1.
  void SortRange(int32_t lo, int32_t hi) override;

  // Equality and three-way comparison under the list's case rule.
  virtual bool SameString(const String& a, const String& b);
  virtual int32_t CompareStrings(const String& a, const String& b);

  // Frees the entries from n on; new slots are nil.
  void SetCount(int32_t n) override;
  // The entry, created when its slot is nil; nil outside the range.
  virtual TStringItem* GetItem(int32_t index);
  // The entry's text; empty outside the range.
  String Get(int32_t index) override;
  // Sets the text (re-sorting a sorted list); ignored outside the range.
  void Put(int32_t index, const String& text) override;
  TRefObject* GetObject(int32_t index);
  // Attaches the object (no re-sorting); ignored outside the range.
  void PutObject(int32_t index, TRefObject* object);
  // Frees every entry (not their objects).
  void Clear() override;
  // Frees the attached objects first when asked, then Clear.
  virtual void ClearObjects(bool freeObjects);
  virtual void Assign(TStringList* other);
  virtual void AssignStrings(IStrings* source);
  virtual void AddStringList(TStringList* other);
  virtual void AddStrings(IStrings* source);
  void Fill(IStrings* source) override { AssignStrings(source); }
  int32_t Add(const String& text) override { return AddObject(text, nullptr); }
  // Sorted: inserted where Find places the text (before an equal entry);
  // otherwise appended. Returns the entry's index.
  virtual int32_t AddObject(const String& text, TRefObject* object);
  // Inserts at 0..Count, then sorts a sorted list; false outside.
  bool Insert(int32_t index, const String& text) override;
  void Delete(int32_t index) override { ExtractObject(index); }
  // Removes the slot, frees its entry and returns the entry's object.
  virtual TRefObject* ExtractObject(int32_t index);
  // Sorted: binary search; otherwise the first entry with the text (a nil
  // slot matches the empty text). -1 when absent.
  virtual int32_t IndexOf(const String& text);
  // Binary search (meaningful when sorted): true and an equal entry's index,
  // or false and the insertion index.
  virtual bool Find(const String& text, int32_t& index);
  virtual bool FindInRange(const String& text, int32_t lo, int32_t hi, int32_t& index);

  bool Sorted() const { return Sorted_; }
  bool CaseInsensitive() const { return CaseInsensitive_; }
  void SetSorted(bool flag);
  void SetCaseInsensitive(bool flag);
  IStrings* GetIStrings() { return this; }

  TList* ItemList;  // owned; a slot may be nil (entry not yet created)

 protected:
  void Cleanup() override;

 private:
  TStringItem* Slot(int32_t index) const { return static_cast<TStringItem*>(ItemList->GetItem(index)); }
  TStringItem* NewItem(int32_t index, const String& text, TRefObject* object);
  void SortIfSorted() {
    if (Sorted_) Sort();
  }

  bool CaseInsensitive_ = false;
  bool Sorted_ = false;
};

// Owns a TStringList and offers it through IStrings; its fill operation
// appends.
class TStrings : public TRefObject, public IStrings {
 public:
  TStrings() : Strings(new TStringList) {}

  int32_t GetCount() override { return Strings->GetCount(); }
  void SetCount(int32_t n) override { Strings->SetCount(n); }
  void Clear() override { Strings->Clear(); }
  int32_t Add(const String& text) override { return Strings->Add(text); }
  bool Insert(int32_t index, const String& text) override { return Strings->Insert(index, text); }
  void Delete(int32_t index) override { Strings->Delete(index); }
  void AddStrings(IStrings* source) { Strings->AddStrings(source); }
  void Fill(IStrings* source) override { AddStrings(source); }
  String Get(int32_t index) override { return Strings->Get(index); }
  void Put(int32_t index, const String& text) override { Strings->Put(index, text); }
  IStrings* GetIStrings() { return this; }

  TStringList* Strings;  // owned

 protected:
  void Cleanup() override;
};
