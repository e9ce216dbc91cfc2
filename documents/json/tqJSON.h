// A small JSON document model: a tree of reference-counted items whose scalar
// values are held as UTF-8 text, with members looked up by dotted paths.
// Nothing writes a tree back as JSON text.
//
// Every static accessor below takes an item or a list that may be nil and
// then does nothing and returns nil, 0, an empty text or the given default.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/text/tqByteString.h"
#include "core/containers/tqMaps.h"

// Kind codes of TJSONItem::GetKind.
enum : uint8_t {
  jkNull = 0,
  jkBool = 1,
  jkString = 2,
  jkInteger = 3,  // decimal text of a signed 32- or 64-bit value
  jkFloat = 4,
  jkArray = 5,
  jkObject = 6,
};

class TJSONList;
using TJSONItemArray = std::vector<class TJSONItem*>;

// The null item and the base of all items.
class TJSONItem : public TRefObject {
 public:
  TJSONList* Parent = nullptr;  // the list holding the item (not owning)
  int32_t Index = 0;            // its place there
  TByteString Text;             // the value text; empty for null and containers

  virtual TJSONList* GetList() { return nullptr; }
  virtual uint8_t GetKind() { return jkNull; }
  // A deep copy with one reference.
  virtual TJSONItem* Clone();

  static uint8_t GetKind(TJSONItem* Item) { return Item ? Item->GetKind() : static_cast<uint8_t>(jkNull); }
  static TJSONList* GetList(TJSONItem* Item) { return Item ? Item->GetList() : nullptr; }
  // Kind 5, or kind 6 without items. IsObject: kind 6, or kind 5 without items.
  static bool IsArray(TJSONItem* Item);
  static bool IsObject(TJSONItem* Item);
  static TByteString GetText(TJSONItem* Item) { return Item ? Item->Text : TByteString(); }
  static String GetString(TJSONItem* Item);
  // A 32-bit integer text, or the default (a boolean gives 1 or 0).
  static int32_t GetInteger(TJSONItem* Item, int32_t Default);
  // A 64-bit integer text, or the default: integers beyond 32 bits keep their
  // value here.
  static int64_t GetInt64(TJSONItem* Item, int64_t Default);
  static double GetFloat(TJSONItem* Item, double Default);
  // The member name in the parent list; empty when none.
  static TByteString GetName(TJSONItem* Item);
  static TJSONItem* Clone(TJSONItem* Item) { return Item ? Item->Clone() : nullptr; }
  // Removes the item from its parent list without freeing it; the caller
  // takes over the list's reference.
  static TJSONItem* Detach(TJSONItem* Item);

  // Member names separated by "."; empty parts are skipped; an empty path
  // gives the item itself.
  static TJSONItem* FindPath(TJSONItem* Item, const String& Path);
  // Like FindPath, making every part a container; for containers only.
  static TJSONItem* ForcePath(TJSONItem* Item, const String& Path);
  // ForcePath of the part before the last "."; Path keeps the last part.
  static TJSONItem* ForceParentPath(TJSONItem* Item, String& Path);
  // Stores Value (taking over its reference) under the path's last part,
  // creating the containers on the way; returns it. Released and nil when
  // there is no container for it or the last part is empty.
  static TJSONItem* SetPath(TJSONItem* Item, const String& Path, TJSONItem* Value);

 protected:
  void Cleanup() override;
};

// A scalar of kind 1 to 4.
class TJSONValue : public TJSONItem {
 public:
  TJSONValue(const TByteString& Text, uint8_t Kind);
  uint8_t Kind;
  uint8_t GetKind() override { return Kind; }
  TJSONItem* Clone() override;
};

// An array or object: kind 6 when its list has names, else 5.
class TJSONObject : public TJSONItem {
 public:
  TJSONObject();
  TJSONList* List;
  TJSONList* GetList() override { return List; }
  uint8_t GetKind() override;
  TJSONItem* Clone() override;

 protected:
  void Cleanup() override;
};

// The members of a container; the list owns its items. Indices are 0-based;
// an index outside 0..Count-1 gives nil or no effect.
class TJSONList : public TRefObject {
 public:
  explicit TJSONList(TJSONObject* Owner) : Owner(Owner) {}
  TJSONObject* Owner;
  TJSONItemArray Items;
  TIDList Names;  // aligned with Items; may be shorter

  static int32_t Count(TJSONList* List) { return List ? static_cast<int32_t>(List->Items.size()) : 0; }
  static TJSONItem* GetItem(TJSONList* List, int32_t Index);
  static TByteString GetName(TJSONList* List, int32_t Index);
  // Index of the member with exactly that name; -1 for an empty name.
  static int32_t IndexOf(TJSONList* List, const TByteString& Name);
  static int32_t IndexOfStr(TJSONList* List, const String& Name);
  static TJSONItem* FindMember(TJSONList* List, const String& Name);
  // Stores a member (taking over the item's reference), replacing and
  // releasing one of the same name in its place; a nil item deletes the
  // member. Returns the index, -1 for a nil list or an item that would
  // contain itself.
  static int32_t SetItem(TJSONList* List, const TByteString& Name, TJSONItem* Item);
  static int32_t SetItemStr(TJSONList* List, const String& Name, TJSONItem* Item);
  static bool Insert(TJSONList* List, int32_t Index, TJSONItem* Item);
  static int32_t Append(TJSONList* List, TJSONItem* Item);
  // Removes without freeing; the caller takes over the reference.
  static TJSONItem* Extract(TJSONList* List, int32_t Index);
  static void Clear(TJSONList* List);
  // The container member of that name, made (replacing a scalar) when needed.
  static TJSONItem* ForceMember(TJSONList* List, const String& Name);

 protected:
  void Cleanup() override;

 private:
  void Renumber(size_t From);
  // True when Item is this list's owner or one of its ancestors.
  bool WouldContain(TJSONItem* Item) const;
};

TJSONItem* NewJSONNull();
TJSONItem* NewJSONBool(bool Value);
TJSONItem* NewJSONValue(const TByteString& Text, uint8_t Kind);
TJSONItem* NewJSONInt(int32_t Value);
TJSONItem* NewJSONInt64(int64_t Value);
TJSONItem* NewJSONFloat(double Value, int32_t Decimals);
TJSONItem* NewJSONArray();
TJSONItem* NewJSONObject();
