/*
 * Keeps settings text as a tree of items: plain lines, name=value lines, object...end blocks and,
 * in a document, [sections]. Text is read as UTF-8, cut into line tokens by NextToken and turned
 * into items by ParseText; writing walks the tree through the virtual WriteTo. Each list keeps its
 * children in order together with state that Insert and Extract must update in step: the
 * children's indexes, name buckets, the count of named items, the end of the value lines, and the
 * index of blocks or sections. A list holds one reference to each child, which Extract hands to
 * its caller. File saves go through a temporary sibling that then replaces the target.
 */
#include "documents/ini/tqIni.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "core/text/tqUnicode.h"
#include "core/io/winFileAPI.h"
#include "core/io/zqFileStream.h"
#include "core/io/zqFileUtils.h"

namespace {

constexpr int32_t kFirstItemCapacity = 16;
// Must be a power of two: BuildBuckets only doubles it, and the bucket of a hash is picked with
// the mask length - 1.
constexpr int32_t kFirstBucketCount = 16;
constexpr int32_t kFirstObjectCapacity = 8;
// Texts of this many bytes or more are refused, which also keeps every accepted length within
// int32_t.
constexpr int64_t kMaxTextBytes = 536870912;  // 512 MiB
// Object blocks nest at most this deep; deeper headers and their end lines
// are kept as plain lines, so a hostile file cannot exhaust the stack of the
// recursive operations (writing, cloning, freeing).
constexpr int32_t kMaxObjectDepth = 256;

// Counts every control byte except CR and LF as blank, so tabs and even zero bytes are trimmed
// like spaces.
inline bool IsBlankByte(uint8_t b) { return b <= 32 && b != 13 && b != 10; }
inline bool IsLineEndByte(uint8_t b) { return b == 13 || b == 10; }
inline bool IsIdentByte(uint8_t b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
}

void WriteByteString(TTextSaver* saver, const TByteString& s) {
  int32_t n = s.GetLength();
  // WriteBytes takes the highest index of the buffer, not its length; an empty string is skipped
  // because that index would be -1.
  if (n > 0) saver->WriteBytes(s.Bytes(), n - 1, 0, n);
}

void WriteAscii(TTextSaver* saver, const char* text) {
  int32_t n = static_cast<int32_t>(std::strlen(text));
  saver->WriteBytes(reinterpret_cast<const uint8_t*>(text), n - 1, 0, n);
}

TByteString Utf8Of(const String& s) { return TByteString::FromStr(s); }

// The bucket hash of a stored name: HashIgnoreCase, which for an ASCII code
// point takes one HashByteStep of its folded byte. That step is taken here in
// place while the name is ASCII (most are); the rest goes the general way.
// The look-up tests over hashed lists hold the two together.
uint32_t NameHash(const TByteString& name) {
  const uint8_t* b = name.Bytes();
  const int32_t n = name.GetLength();
  uint32_t hash = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t c = b[i];
    // One byte outside ASCII discards the hash so far and starts over the general way, because
    // folding such a character needs the whole code point.
    if (c >= 0x80) return name.HashIgnoreCase();
    // The unsigned subtraction wraps for bytes below 'A', so a single compare tests both ends of
    // the range: '0' - 'A' is -17, which becomes a huge number and fails.
    if (c - 'A' < 26u) c += 32;
    hash += c;
    // Subtracts the hash rotated left by 13 bits.
    hash -= (hash << 13) | (hash >> 19);
  }
  return hash;
}

void ReserveDoubling(std::vector<TIniItem*>& items) {
  if (items.capacity() == 0) items.reserve(kFirstItemCapacity);
  else if (items.size() == items.capacity()) items.reserve(items.capacity() * 2);
}

}  // namespace

// ===========================================================================
// TIniNameKey

void TIniNameKey::Set(const uint8_t* bytes, int32_t length) {
  *this = TIniNameKey();
  // Lengths from 255 on all share the value 255, so equal Length values prove equal name lengths
  // only below that.
  Length = static_cast<uint8_t>(length < 255 ? length : 255);
  const int32_t n = length < kBytes ? length : kBytes;
  int32_t i = 0;
  // Folding stops at the first byte outside ASCII, since only ASCII letters can be folded one byte
  // at a time.
  for (; i < n && bytes[i] < 0x80; ++i)
    Folded[i] = static_cast<uint8_t>(static_cast<uint32_t>(bytes[i] - 'A') < 26u ? bytes[i] + 32 : bytes[i]);
  // Known is how many leading bytes of Folded are filled; a name that starts with a non-ASCII
  // character has 0.
  Known = static_cast<uint8_t>(i);
}

// Builds the key of a name being looked for. Length counts UTF-16 units here but bytes in Set; the
// two agree for ASCII names and differ otherwise: "é" is 1 unit but 2 bytes in UTF-8.
TIniNameKey::TIniNameKey(const String& name) {
  const int32_t length = static_cast<int32_t>(name.size());
  Length = static_cast<uint8_t>(length < 255 ? length : 255);
  const int32_t n = length < kBytes ? length : kBytes;
  int32_t i = 0;
  for (; i < n && name[static_cast<size_t>(i)] < 0x80; ++i) {
    const char16_t c = name[static_cast<size_t>(i)];
    Folded[i] = static_cast<uint8_t>(static_cast<uint32_t>(c - u'A') < 26u ? c + 32 : c);
  }
  Known = static_cast<uint8_t>(i);
}

// ===========================================================================
// TIniItem

bool TIniItem::IsSingleLine(const TByteString& text) {
  const uint8_t* p = text.Bytes();
  int32_t n = text.GetLength();
  // Without storage there is nothing to search, and memchr must not be given a null pointer.
  return !p || (!std::memchr(p, '\r', static_cast<size_t>(n)) && !std::memchr(p, '\n', static_cast<size_t>(n)));
}

bool TIniItem::IsSingleLine(const String& text) { return text.find_first_of(u"\r\n") == String::npos; }

// Raises for a line break in either part, because each item is written as one line: a break inside
// would come back as two items when the text is read again.
TIniItem::TIniItem(const TByteString& name, const TByteString& value)
    : Name_(name), Value_(value), NameKey_(name) {
  if (!IsSingleLine(name) || !IsSingleLine(value)) throw EIniError("A settings name or value holds a line break");
}

void TIniItem::Cleanup() {
  // An item freed while still in a list takes itself out first, so that the list's array, buckets
  // and counts do not keep a pointer to it.
  if (Parent_) {
    TIniList* parent = Parent_;
    // The list's reference is the one being dropped: take the item out of
    // the list without dropping another.
    TIniList::Extract(parent, Index_);
  }
  TTextWriter::Cleanup();
}

void TIniItem::SaveTo(TTextSaver* saver) { WriteTo(saver, 0); }

void TIniItem::WriteTo(TTextSaver* saver, int32_t indent) {
  // An item without name and value stands for a blank line and is written without indentation. One
  // with only a value is a plain line, such as a comment, and is written as it was read, without
  // "=".
  if (Name_.IsEmpty() && Value_.IsEmpty()) {
    saver->NewLine();
    return;
  }
  saver->WriteIndent(indent);
  if (!Name_.IsEmpty()) {
    WriteByteString(saver, Name_);
    WriteAscii(saver, "=");
  }
  WriteByteString(saver, Value_);
  saver->NewLine();
}

bool TIniItem::IsAncestorOf(const TIniItem*) const { return false; }

void TIniItem::ParentChanged(bool) {}

TIniItem* TIniItem::Clone() const { return new TIniItem(Name_, Value_); }

bool TIniItem::IsValue() const { return !NameKey_.IsEmpty(); }

String TIniItem::GetName(const TIniItem* item) { return item->Name_.ToStr(); }

bool TIniItem::SetName(TIniItem* item, const String& name) { return SetRawName(item, Utf8Of(name)); }

// Renames an item and keeps its place in the list. Returns false, with nothing changed, when the
// new name holds a line break.
bool TIniItem::SetRawName(TIniItem* item, const TByteString& name) {
  if (!IsSingleLine(name)) return false;
  if (item->Name_.IsEmpty() && name.IsEmpty()) return true;
  if (item->Name_.CompareIgnoreCase(name) == 0) {
    item->StoreName(name);  // same hash: only the bytes change
    return true;
  }
  TIniList* parent = item->Parent_;
  if (!parent) {
    item->StoreName(name);
    return true;
  }
  // The bucket is found from the hash of the name, so the item has to leave the list under its old
  // name and come back under the new one. This also brings the count of named items and the end of
  // the value lines up to date. Extract drops no reference, so the item lives on between the two
  // calls.
  int32_t index = item->Index_;
  TIniList::Extract(parent, index);
  item->StoreName(name);
  TIniList::Insert(parent, index, item);
  return true;
}

// Like the other getters it accepts a null item, so the result of FindValue can be passed on
// unchecked and a missing line simply gives the default, here an empty string.
String TIniItem::GetString(const TIniItem* item) { return item ? item->Value_.ToStr() : String(); }

// Returns false for a null item or a text with a line break; the old value then stays.
bool TIniItem::SetString(TIniItem* item, const String& text) {
  if (!item || !IsSingleLine(text)) return false;
  item->Value_ = Utf8Of(text);
  return true;
}

TByteString TIniItem::GetRawValue(const TIniItem* item) { return item ? item->Value_ : TByteString(); }

bool TIniItem::SetRawValue(TIniItem* item, const TByteString& value) {
  if (!item || !IsSingleLine(value)) return false;
  item->Value_ = value;
  return true;
}

int32_t TIniItem::GetInteger(const TIniItem* item, int32_t def) { return item ? item->Value_.ToIntDef(def) : def; }

int64_t TIniItem::GetInt64(const TIniItem* item, int64_t def) { return item ? item->Value_.ToInt64Def(def) : def; }

void TIniItem::SetInteger(TIniItem* item, int32_t value) {
  if (item) item->Value_.SetInt(value);
}

void TIniItem::SetInt64(TIniItem* item, int64_t value) {
  if (!item) return;
  TByteStringBuilder b;
  b.InsertInt64(-1, value);
  b.MoveTo(item->Value_);
}

double TIniItem::GetFloat(const TIniItem* item, double def) { return item ? item->Value_.ToFloatDef(def) : def; }

void TIniItem::SetFloat(TIniItem* item, double value) {
  if (item) item->Value_.SetFloat(value, 16);
}

bool TIniItem::GetBool(const TIniItem* item, bool def) { return item ? item->Value_.ToBoolDef(def) : def; }

void TIniItem::SetBool(TIniItem* item, bool value) {
  if (item) item->Value_ = TByteString::FromUtf8(value ? "1" : "0");
}

// A null item gives a list over an empty text, and the separator asked for is then replaced by a
// comma.
TCommaList TIniItem::GetList(const TIniItem* item, uint8_t separator) {
  TCommaList list;
  if (item)
    list.Init(item->Value_, separator);
  else
    list.Init(TByteString(), ',');
  return list;
}

// Gives the position of the first entry of values that equals the item's value, so with duplicates
// the lowest one counts. A null item and a value not in the list both give def.
int32_t TIniItem::IndexOfValue(const TIniItem* item, const std::vector<String>& values, bool ignoreCase,
                               int32_t def) {
  if (!item) return def;
  for (size_t i = 0; i < values.size(); ++i)
    if (ValueEquals(item, values[i], ignoreCase)) return static_cast<int32_t>(i);
  return def;
}

bool TIniItem::ValueEquals(const TIniItem* item, const String& text, bool ignoreCase) {
  if (!item) return false;
  return (ignoreCase ? item->Value_.CompareStrIgnoreCase(text) : item->Value_.CompareStr(text)) == 0;
}

// Takes the item out of its list without freeing it: the reference the list held passes to the
// caller. False means the item was null or in no list.
bool TIniItem::Detach(TIniItem* item) {
  if (!item || !item->Parent_) return false;
  return TIniList::Extract(item->Parent_, item->Index_) != nullptr;
}

// ===========================================================================
// TIniList

void TIniList::Cleanup() {
  // The children go first; the base cleanup then takes this list out of its own parent.
  Clear();
  TIniItem::Cleanup();
}

TIniItem* TIniList::Item(int32_t index) const {
  return index >= 0 && index < Count() ? Items_[static_cast<size_t>(index)] : nullptr;
}

void TIniList::WriteTo(TTextSaver* saver, int32_t indent) { WriteItems(this, saver, indent); }

// Walks up from the item's parent, so a list is not its own ancestor; Insert tests that case
// separately.
bool TIniList::IsAncestorOf(const TIniItem* item) const {
  for (const TIniList* p = item ? item->Parent_ : nullptr; p; p = p->Parent_)
    if (p == this) return true;
  return false;
}

TIniList* TIniList::CreateEmpty() const { return new TIniList(); }

// Appends copies of the source's children. The source must not be this list, because the loop runs
// over the source's array while this one grows.
void TIniList::CopyChildrenFrom(const TIniList& source) {
  if (Items_.size() + source.Items_.size() > Items_.capacity())
    Items_.reserve(std::max<size_t>(Items_.size() + source.Items_.size(), kFirstItemCapacity));
  for (TIniItem* child : source.Items_) {
    if (typeid(*child) == typeid(TIniItem) && Buckets_.empty()) {
      // A plain line: appended as Insert would at the end (a line is no
      // section, has no children and no ParentChanged of its own), without
      // the checks a text of unknown origin needs; the source's name and
      // value are single lines already.
      auto* copy = new TIniItem();
      copy->CopyFields(*child);
      const int32_t index = Count();
      Items_.push_back(copy);
      copy->Parent_ = this;
      copy->Index_ = index;
      if (!copy->NameKey_.IsEmpty()) {
        ++NamedCount_;
        // An appended line lies at or behind ValueEnd_, so a named one moves the end right behind
        // itself, just as Insert does.
        ValueEnd_ = index + 1;
      }
      continue;
    }
    // Held until the list has it: a section refused by a list that is not a
    // document raises, and the copy must not be lost with it.
    TRefPtr<TIniItem> copy = TRefPtr<TIniItem>::Adopt(child->Clone());
    // On success the list takes over the copy's reference and the holder lets go of it; when Add
    // refuses, the holder frees the copy.
    if (Add(this, copy.get()) >= 0) copy.release();
  }
}

TIniItem* TIniList::Clone() const {
  // The virtual CreateEmpty gives a list of the same class as this one, so that a section clones
  // to a section and an object to an object.
  TIniList* copy = CreateEmpty();
  copy->SetFields(RawName(), RawValue());
  copy->CopyChildrenFrom(*this);
  // Appending cannot always rebuild this number. In "a=1", blank line, "b=2" it is 3, and taking
  // out b leaves 2, with the blank line inside the range; appending the two remaining items again
  // would give only 1.
  copy->ValueEnd_ = ValueEnd_;
  return copy;
}

// Empties the list in two passes: first all children are unhooked, then they are freed. A child
// that still had its parent set would call Extract from its Cleanup, on an array that has already
// been emptied.
void TIniList::Clear() {
  if (Objects_) {
    // The field is nulled before the free, so that nothing running during it can reach the dying
    // index.
    TObjectList* objects = Objects_;
    Objects_ = nullptr;
    TRefObject::Free(objects);
  }
  std::vector<TIniItem*> children;
  children.swap(Items_);
  ValueEnd_ = 0;
  NamedCount_ = 0;
  DropBuckets();
  for (TIniItem* child : children) {
    child->Parent_ = nullptr;
    child->Index_ = -1;
    child->NextInBucket_ = nullptr;
    if (typeid(*child) == typeid(TIniItem)) continue;  // the common case, without a cast
    if (auto* list = dynamic_cast<TIniList*>(child)) list->ListIndex_ = -1;
  }
  for (TIniItem* child : children) TRefObject::Free(child);
  // The array is kept for the children to come (a block that is cleared is
  // mostly filled again at once), unless a free added some meanwhile.
  children.clear();
  if (Items_.empty()) Items_.swap(children);
}

namespace {

// The text route of Assign: the lines of the source's text from its first
// header or key=value line on (leading plain lines skipped; a first "end"
// gives nothing).
void AssignFromText(TIniList* list, TTextWriter* source, TIniFile* document) {
  TIniParserParams params;
  params.InitFromWriter(source);
  while (params.Position < params.TextEnd) {
    int32_t lineStart = params.Position;
    int32_t kind = params.NextToken();
    if (kind == iniPlain) continue;
    // A value line is itself content, so the position goes back for ParseText to read it again. A
    // header is not read again, only what follows it: assigning "object A:B", "x=1", "end" to a
    // list gives it the child x=1 and no object A.
    if (kind == iniValue) params.Position = lineStart;
    if (kind != iniEnd) TIniList::ParseText(list, params, document);
    return;
  }
}

}  // namespace

// Replaces the children, while name and value of this list stay as they are. A list as source is
// copied item by item; another writer is saved to text and parsed, without a document, so reading
// stops at the next section header.
void TIniList::Assign(TTextWriter* source) {
  if (source == this) return;
  // The source may be one of our own children: keep it alive over Clear.
  TRefPtr<TTextWriter> keep = TRefPtr<TTextWriter>::Share(source);
  Clear();
  if (!source) return;
  if (auto* list = dynamic_cast<TIniList*>(source)) {
    CopyChildrenFrom(*list);
    return;
  }
  AssignFromText(this, source, nullptr);
}

// Appends the item and returns its index, or -1 when refused; the caller then still owns it. The
// index is read back from the item because moving within the same list shifts it: adding item 0 of
// a list of three again asks for index 3 and ends at 2.
int32_t TIniList::Add(TIniList* list, TIniItem* item) {
  if (!list) return -1;
  int32_t index = list->Count();
  if (!Insert(list, index, item)) return -1;
  return item->Index_;
}

// Puts the item before the child now at index, or at the end for index == Count(). An item already
// in a list is moved, with its reference; a new one brings the caller's reference, which the list
// takes over when the result is true. On false the caller keeps it.
bool TIniList::Insert(TIniList* list, int32_t index, TIniItem* item) {
  if (!list || !item || index < 0 || index > list->Count()) return false;
  // A list put into itself or into one of its descendants would make a cycle, and the recursive
  // writing would not end.
  if (item == list || item->IsAncestorOf(list)) return false;
  // A section belongs only in a document; refuse the misuse before anything
  // has moved, with the run-time library's cast error.
  if (dynamic_cast<TIniSection*>(item) && !dynamic_cast<TIniFile*>(list)) throw std::bad_cast();

  if (TIniList* old = item->Parent_) {
    // The index is meant for the list before the item leaves it. Moving item 1 to index 3 lands it
    // at 2, because the items behind it slide down by one; asking item 2 for index 2 or 3 changes
    // nothing.
    if (old == list && item->Index_ <= index) {
      if (item->Index_ + 1 >= index) return true;  // already there
      --index;
    }
    Extract(old, item->Index_);
  }

  ReserveDoubling(list->Items_);
  list->Items_.insert(list->Items_.begin() + index, item);
  // Every later child moved up by one. Their indexes must be right before the bucket chains and
  // the block index are touched, since both are ordered by them.
  for (int32_t i = index + 1; i < list->Count(); ++i) list->Items_[static_cast<size_t>(i)]->Index_ = i;
  item->Parent_ = list;
  item->Index_ = index;
  item->NextInBucket_ = nullptr;

  if (!item->NameKey_.IsEmpty()) {
    if (!list->Buckets_.empty()) {
      // A full table is dropped here instead of enlarged. With 16 buckets and 16 named items, the
      // next named item drops it, and BuildBuckets would then choose 32.
      if (static_cast<int32_t>(list->Buckets_.size()) <= list->NamedCount_)
        list->DropBuckets();
      else
        list->LinkIntoBucket(item);
    }
    ++list->NamedCount_;
  }

  // Comes after the parent and the index are set, because the overrides look up the parent and
  // file the item by its index.
  item->ParentChanged(true);

  // ValueEnd_ is where GetOrAddValue puts new lines: behind the last value, before what trails it.
  // With "a=1" and a blank line it is 1, so a new "b" goes to index 1 and the blank line stays
  // last. Anything inserted before that point shifts it by one; behind it only a value moves it.
  if (index >= list->ValueEnd_) {
    if (item->IsValue()) list->ValueEnd_ = index + 1;
  } else {
    ++list->ValueEnd_;
  }
  return true;
}

// Removes the child and returns it with the list's reference still on it, so the caller has to
// free it or insert it elsewhere. Returns nullptr for an index out of range.
TIniItem* TIniList::Extract(TIniList* list, int32_t index) {
  if (!list || index < 0 || index >= list->Count()) return nullptr;
  TIniItem* item = list->Items_[static_cast<size_t>(index)];
  // Must run while the parent is still set, because the overrides find the index they leave
  // through it.
  item->ParentChanged(false);
  if (!item->NameKey_.IsEmpty()) {
    if (!list->Buckets_.empty()) list->UnlinkFromBucket(item);
    --list->NamedCount_;
  }
  list->Items_.erase(list->Items_.begin() + index);
  for (int32_t i = index; i < list->Count(); ++i) list->Items_[static_cast<size_t>(i)]->Index_ = i;
  item->Parent_ = nullptr;
  item->Index_ = -1;
  item->NextInBucket_ = nullptr;
  if (index < list->ValueEnd_) --list->ValueEnd_;
  return item;
}

// Builds the name table from scratch, with a power-of-two length of at least the number of named
// items, for example 32 for 17 names. Items without a name, such as plain lines, are left out.
void TIniList::BuildBuckets() const {
  size_t length = kFirstBucketCount;
  while (static_cast<int64_t>(length) < NamedCount_) length *= 2;
  Buckets_.assign(length, nullptr);
  // Hashing reads every name, mostly out of the cache in a long list: the
  // items, their names' storage and bytes some items ahead are asked for.
  const size_t count = Items_.size();
  for (size_t i = 0; i < count; ++i) {
    // Each stage reads what the stage before it asked for, hence the falling distances: first the
    // item, then its name's storage, then the bytes.
    if (i + 12 < count) __builtin_prefetch(&Items_[i + 12]->Name_);
    if (i + 8 < count) Items_[i + 8]->Name_.Prefetch(0);
    if (i + 4 < count) Items_[i + 4]->Name_.Prefetch(1);
    TIniItem* item = Items_[i];
    if (item->NameKey_.IsEmpty()) continue;
    TIniItem*& head = Buckets_[NameHash(item->Name_) & (length - 1)];
    // Going upward and linking at the head leaves each chain ordered from the highest index down,
    // so of several equal names the last one is met first, as in a search in place from the end.
    item->NextInBucket_ = head;
    head = item;
  }
}

// Keeps the chain ordered from the highest index down: in a chain with the indexes 9 and 4, an
// item at 6 goes between them. The item's Index_ has to be set before the call.
void TIniList::LinkIntoBucket(TIniItem* item) {
  TIniItem** link = &Buckets_[NameHash(item->Name_) & (Buckets_.size() - 1)];
  while (*link && (*link)->Index_ >= item->Index_) link = &(*link)->NextInBucket_;
  item->NextInBucket_ = *link;
  *link = item;
}

// Finds the chain from the item's present name, so it has to run before the name changes. An item
// that is not in the chain leaves it as it is.
void TIniList::UnlinkFromBucket(TIniItem* item) {
  TIniItem** link = &Buckets_[NameHash(item->Name_) & (Buckets_.size() - 1)];
  while (*link && *link != item) link = &(*link)->NextInBucket_;
  if (*link) *link = item->NextInBucket_;
  item->NextInBucket_ = nullptr;
}

TIniItem* TIniList::FindValue(const TIniList* list, const String& name) {
  // An empty name finds nothing; otherwise it would match plain lines, which have no name.
  if (!list || name.empty()) return nullptr;
  const TIniNameKey key(name);
  return list->Lookup([&] { return HashStrIgnoreCase(name); }, [&](const TIniItem* item) {
    return item->NameEquals(name, key) && item->IsValue();
  });
}

// Looks for a byte range of name, so a caller holding a longer text need not cut the key out
// first.
TIniItem* TIniList::FindValueRaw(const TIniList* list, const TByteString& name, int32_t start, int32_t count) {
  if (!list || name.GetRangeLength(start, count) < 1) return nullptr;
  return list->Lookup([&] { return name.HashIgnoreCase(start, count); }, [&](const TIniItem* item) {
    return item->IsValue() && item->Name_.CompareIgnoreCase(name, start, count) == 0;
  });
}

// Finds the plain name=value line or makes one with an empty value. Only items of exactly the
// class TIniItem count as found, so an object block of the same name is passed over. The checks at
// the start keep the constructor from raising.
TIniItem* TIniList::GetOrAddValue(TIniList* list, const String& name) {
  if (!list || name.empty() || !IsSingleLine(name)) return nullptr;
  const TIniNameKey key(name);
  TIniItem* found = list->Lookup([&] { return HashStrIgnoreCase(name); }, [&](const TIniItem* item) {
    return item->NameEquals(name, key) && typeid(*item) == typeid(TIniItem);
  });
  if (found) return found;
  TIniItem* item = new TIniItem(Utf8Of(name), TByteString());
  // New lines go behind the last value and before trailing blank lines or comments.
  if (!Insert(list, list->ValueEnd_, item)) {
    TRefObject::Free(item);
    return nullptr;
  }
  return item;
}

TIniItem* TIniList::GetOrAddValueRaw(TIniList* list, const TByteString& name, int32_t start, int32_t count) {
  if (TIniItem* found = FindValueRaw(list, name, start, count)) return found;
  // Only a name that was not found is decoded to UTF-16; a hit costs no conversion.
  String decoded;
  name.GetStr(decoded, start, count);
  return GetOrAddValue(list, decoded);
}

namespace {

// Whether a stored name is prefix (ignoring case) followed by exactly these
// digits.
bool IsIndexedName(const TByteString& name, const String& prefix, int32_t prefixBytes, const std::string& digits) {
  int32_t digitCount = static_cast<int32_t>(digits.size());
  // The length test comes first, so the comparisons below stay inside the name. For the prefix
  // "Item" and 12, a stored "item12" passes with 4 + 2 bytes.
  if (name.GetLength() != prefixBytes + digitCount) return false;
  if (prefixBytes > 0 && name.CompareStrRangeIgnoreCase(0, prefixBytes, prefix, 1, TextLength(prefix)) != 0)
    return false;
  return std::memcmp(name.Bytes() + prefixBytes, digits.data(), digits.size()) == 0;
}

}  // namespace

TIniItem* TIniList::FindIndexedValue(const TIniList* list, const String& prefix, int32_t number) {
  if (!list) return nullptr;
  const std::string digits = std::to_string(number);
  const int32_t prefixBytes = Utf8LengthOfRange(prefix, 1, TextLength(prefix));
  // The hash runs on from the prefix into the digits, which gives the hash of the joined name
  // without building it. Digits have no case, so their bytes go in unfolded.
  uint32_t hash = HashStrIgnoreCase(prefix);
  hash = HashBytes(hash, reinterpret_cast<const uint8_t*>(digits.data()), static_cast<int32_t>(digits.size()), 0,
                   static_cast<int32_t>(digits.size()));
  return list->Lookup([hash] { return hash; }, [&](const TIniItem* item) {
    return item->IsValue() && IsIndexedName(item->Name_, prefix, prefixBytes, digits);
  });
}

TIniItem* TIniList::GetOrAddIndexedValue(TIniList* list, const String& prefix, int32_t number) {
  if (!list) return nullptr;
  TIniItem* found = FindIndexedValue(list, prefix, number);
  // A hit of another class does not count as a line to write to; GetOrAddValue then searches for a
  // plain one or makes it.
  if (found && typeid(*found) == typeid(TIniItem)) return found;
  return GetOrAddValue(list, prefix + IntToStr(number));
}

// Meant to be called with rising stages and other work in between: stage 0 asks for the list's own
// fields, stage 1 for its array of children, later ones for the children themselves. Each stage
// reads what the one before it fetched.
void TIniList::Prefetch(const TIniList* list, int32_t stage) {
  if (!list) return;
  // Only the last children are asked for: a search in place runs from the
  // end, and most blocks are short.
  constexpr size_t kChildren = 8;
  switch (stage) {
    case 0:
      PrefetchItem(list);
      __builtin_prefetch(&list->Items_);
      __builtin_prefetch(&list->ListIndex_);
      break;
    case 1: {
      const size_t n = std::min(list->Items_.size(), kChildren);
      if (n == 0) break;
      // The first and the last of these pointers are both asked for, since the run may straddle
      // two cache lines.
      __builtin_prefetch(list->Items_.data() + list->Items_.size() - n);
      __builtin_prefetch(list->Items_.data() + list->Items_.size() - 1);
      break;
    }
    default: {
      const size_t n = std::min(list->Items_.size(), kChildren);
      for (size_t i = list->Items_.size() - n; i < list->Items_.size(); ++i) {
        const TIniItem* child = list->Items_[i];
        PrefetchItem(child);
        // A block's child array, looked at next, follows the item's fields.
        __builtin_prefetch(reinterpret_cast<const char*>(child) + sizeof(TIniItem));
      }
      break;
    }
  }
}

TIniObject* TIniList::FindObject(const TIniList* list, const String& name) {
  return FindItemOfClass<TIniObject>(list, name);
}

// For an object block the item's value is the class name, so both conditions are tested on the
// same item, ignoring case. Another object of the same name but a different class is passed over.
TIniObject* TIniList::FindObjectOfClass(const TIniList* list, const String& name, const String& className) {
  if (!list || name.empty()) return nullptr;
  const TIniNameKey key(name);
  return static_cast<TIniObject*>(list->Lookup([&] { return HashStrIgnoreCase(name); }, [&](const TIniItem* item) {
    return item->NameEquals(name, key) && dynamic_cast<const TIniObject*>(item) &&
           item->Value_.CompareStrIgnoreCase(className) == 0;
  }));
}

TIniObject* TIniList::FirstObject(const TIniList* list) {
  if (!list || !list->Objects_ || list->Objects_->Count() == 0) return nullptr;
  return static_cast<TIniObject*>(list->Objects_->Items_[0]);
}

// Goes by the object's own parent and its place in that index; the list argument is not used. An
// object that has been taken out of its list gives nullptr, so a loop that removes objects must
// fetch the next one first.
TIniObject* TIniList::NextObject(const TIniList*, const TIniObject* object) {
  if (!object || !object->Parent_ || !object->Parent_->Objects_) return nullptr;
  return static_cast<TIniObject*>(TObjectList::GetObject(object->Parent_->Objects_, object->ListIndex_ + 1));
}

String TIniList::ReadString(const TIniList* list, const String& key, const String& def) {
  TIniItem* item = FindValue(list, key);
  // The default stands only for a missing key; a key with nothing behind "=" gives an empty
  // string.
  return item ? GetString(item) : def;
}

bool TIniList::ReadBool(const TIniList* list, const String& key, bool def) {
  return GetBool(FindValue(list, key), def);
}

bool TIniList::WriteString(TIniList* list, const String& key, const String& value) {
  // Tested before the key is looked up, so a refused value does not leave a new empty key behind.
  if (!IsSingleLine(value)) return false;
  return SetString(GetOrAddValue(list, key), value);
}

// Follows a path whose segments name containers, except the last, which names an item. With ':' as
// separator, "Main:Font:Size" on a document means section Main, object Font in it, and line Size
// in that. With create, missing parts are made on the way; otherwise a missing part gives nullptr.
TIniItem* TIniList::ResolvePath(TIniList* list, const String& path, char16_t separator, bool create) {
  if (!list) return nullptr;
  std::vector<String> segments;
  size_t from = 0;
  for (;;) {
    size_t at = path.find(separator, from);
    if (at == String::npos) {
      segments.push_back(path.substr(from));
      break;
    }
    segments.push_back(path.substr(from, at - from));
    from = at + 1;
  }
  // All segments are tested before the first one is made, so a path with a line break leaves
  // nothing half built.
  if (create) {
    for (const String& s : segments)
      if (!IsSingleLine(s)) return nullptr;
  }

  TIniList* current = list;
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    const String& segment = segments[i];
    auto* document = dynamic_cast<TIniFile*>(current);
    TIniList* next = nullptr;
    // Only a document at the top of its tree resolves a segment to a section; in every other list
    // a segment names an object block.
    if (document && !document->Parent_) {
      next = FindItemOfClass<TIniSection>(document, segment);
      if (!next && create) next = TIniFile::GetOrAddSection(document, segment);
    } else {
      // An empty segment stands for the first object block of the list.
      next = segment.empty() ? FirstObject(current) : FindObject(current, segment);
      if (!next && create) next = new TIniObject(current, segment, String());
    }
    if (!next) return nullptr;
    current = next;
  }

  const String& last = segments.back();
  // A path ending in the separator means the container itself: "Main:" gives the section Main, and
  // an empty path the starting list.
  if (last.empty()) return current;
  if (TIniItem* item = FindItemOfClass<TIniItem>(current, last)) return item;
  if (!create) return nullptr;
  TByteString name = Utf8Of(last);
  return GetOrAddValueRaw(current, name, 0, name.GetLength());
}

TIniItem* TIniList::ForcePath(TIniList* list, const String& path) { return ResolvePath(list, path, u':', true); }

// Adds the rest of the text to list, starting at params.Position. With a document, section headers
// switch the list that is being filled. Without one, a single block's contents are read: reading
// stops behind the first section header or unmatched "end", with Position after that line.
void TIniList::ParseText(TIniList* list, TIniParserParams& params, TIniFile* document) {
  if (!list) return;
  TIniList* current = list;           // the list at the top level (changes with sections)
  std::vector<TIniList*> open;        // object blocks being read, innermost last
  int32_t flattened = 0;              // headers kept as plain lines beyond the depth limit
  auto target = [&]() { return open.empty() ? current : open.back(); };
  auto addItem = [&](TIniItem* item) {
    if (Add(target(), item) < 0) TRefObject::Free(item);
  };

  while (params.Position < params.TextEnd) {
    int32_t kind = params.NextToken();
    switch (kind) {
      case iniPlain:
        addItem(new TIniItem(TByteString(), params.ValueBytes()));
        break;
      case iniValue:
        addItem(new TIniItem(params.NameBytes(), params.ValueBytes()));
        break;
      case iniSection: {
        // A section header ends every object block that is still open.
        open.clear();
        flattened = 0;
        if (!document) return;
        TByteString name = params.NameBytes();
        TIniList* section = nullptr;
        // A repeated header continues the section that already has that name, so its lines are
        // appended there. Each "[]" without a name makes a section of its own.
        if (!name.IsEmpty()) section = FindItemOfClass<TIniSection>(list, name.ToStr());
        if (!section) {
          // No blank line is added, because the text brings its own.
          auto* created = new TIniSection(false);
          created->SetFields(name, TByteString());
          if (Add(document, created) < 0) {
            TRefObject::Free(created);
            break;
          }
          section = created;
        }
        current = section;
        break;
      }
      case iniObject: {
        // Counting the flattened headers pairs them with their ends. With 256 blocks open, the
        // next header becomes a plain line and the count 1; the following "end" also becomes a
        // plain line, and the one after that closes block 256.
        if (static_cast<int32_t>(open.size()) >= kMaxObjectDepth) {
          ++flattened;
          int32_t from = params.LineStart + params.Indent;
          int32_t length = 0;
          // The token is already split into name and class, so the whole line is measured again to
          // keep its text as written, without indentation and trailing blanks.
          params.Text.GetLineLength(from, length);
          int32_t to = from + length;
          while (to > from && IsBlankByte(params.Text.GetByte(to - 1))) --to;
          TByteString text;
          params.Text.CopyTo(text, from, to - from, true);
          addItem(new TIniItem(TByteString(), text));
          break;
        }
        auto* object = new TIniObject();
        object->SetFields(params.NameBytes(), params.ValueBytes());
        if (Add(target(), object) < 0) {
          TRefObject::Free(object);
          break;
        }
        // The block joined the tree before its contents are read, so a block without "end" at the
        // end of the text keeps what was read.
        open.push_back(object);
        break;
      }
      case iniEnd:
        if (flattened > 0) {
          --flattened;
          addItem(new TIniItem(TByteString(), TByteString::FromUtf8("end")));
        } else if (!open.empty()) {
          open.pop_back();
        } else if (!document) {
          return;
        } else {
          // In a document an "end" that closes nothing is kept as a plain line and reading goes
          // on.
          addItem(new TIniItem(TByteString(), TByteString::FromUtf8("end")));
        }
        break;
    }
  }
}

void TIniList::WriteItems(const TIniList* list, TTextSaver* saver, int32_t indent) {
  if (!list || !saver) return;
  for (TIniItem* child : list->Items_) child->WriteTo(saver, indent);
}

// Exceptions are turned into false; the stream may then already hold a part of the text.
bool TIniList::SaveToStream(TIniList* list, TStream* stream, bool byteOrderMark) {
  if (!list || !stream) return false;
  TRefPtr<TStreamTextSaver> saver = MakeRef<TStreamTextSaver>(stream, false);
  try {
    if (byteOrderMark) saver->WriteBOM();
    list->WriteTo(saver.get(), 0);
    saver->Finish();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool TIniList::SaveToValueText(TIniList* list, TByteString& text) {
  text.Clear();
  if (!list) return false;
  TRefPtr<TValueTextSaver> saver = MakeRef<TValueTextSaver>();
  list->WriteTo(saver.get(), 0);
  text.SetData(saver->TakeBytes());
  return true;
}

// ===========================================================================
// TIniSection, TIniObject

TIniSection::TIniSection(bool withEmptyLine) {
  // The blank line separates a new section from the next one. Keys added later go before it,
  // because ValueEnd_ is still 0: adding a and then b writes the header, a, b and the blank line.
  if (withEmptyLine) Add(this, new TIniItem());
}

void TIniSection::WriteTo(TTextSaver* saver, int32_t indent) {
  WriteAscii(saver, "[");
  WriteByteString(saver, RawName());
  WriteAscii(saver, "]");
  saver->NewLine();
  WriteItems(this, saver, indent);
}

// Enters or leaves the document's index of sections. Insert tests the same condition beforehand,
// so that the error is raised there before the lists have changed.
void TIniSection::ParentChanged(bool added) {
  auto* document = dynamic_cast<TIniFile*>(Parent());
  if (!document) throw std::bad_cast();
  if (added)
    document->Sections_->Enter(this);
  else
    document->Sections_->Leave(this);
}

TIniList* TIniSection::CreateEmpty() const { return new TIniSection(false); }

// With a parent, the new object belongs to that list and the pointer only refers to it; without
// one the caller owns the object.
TIniObject::TIniObject(TIniList* parent, const String& name, const String& className) {
  if (!IsSingleLine(name) || !IsSingleLine(className))
    throw EIniError("A settings object name or class holds a line break");
  SetFields(Utf8Of(name), Utf8Of(className));
  if (!parent) return;
  // Goes behind the parent's last object, or behind the last value line when there is none, and so
  // before trailing blank lines: in "a=1", object X, blank line, the new object gets index 2.
  int32_t index = parent->ValueEnd_;
  if (parent->Objects_ && parent->Objects_->Count() > 0) index = parent->Objects_->Items_.back()->Index() + 1;
  if (!Insert(parent, index, this)) {
    // The object stays unparented; the caller's pointer then owns it.
  }
}

void TIniObject::WriteTo(TTextSaver* saver, int32_t indent) {
  saver->WriteIndent(indent);
  WriteAscii(saver, "object");
  // The separators are written only where needed: a block with neither name nor class is just
  // "object", and one with only a class T is "object :T", which reads back the same.
  if (!RawName().IsEmpty() || !RawValue().IsEmpty()) {
    WriteAscii(saver, " ");
    WriteByteString(saver, RawName());
  }
  if (!RawValue().IsEmpty()) {
    WriteAscii(saver, ":");
    WriteByteString(saver, RawValue());
  }
  saver->NewLine();
  WriteItems(this, saver, indent + 2);
  saver->WriteIndent(indent);
  WriteAscii(saver, "end");
  saver->NewLine();
}

void TIniObject::ParentChanged(bool added) {
  TIniList* parent = Parent();
  if (!parent) return;
  if (added) {
    // The index of blocks is made with the first one, so a list without objects has none and its
    // readers must allow for nullptr.
    if (!parent->Objects_) parent->Objects_ = new TObjectList();
    parent->Objects_->Enter(this);
  } else if (parent->Objects_) {
    parent->Objects_->Leave(this);
  }
}

TIniList* TIniObject::CreateEmpty() const { return new TIniObject(); }

// ===========================================================================
// TIniFile

TIniFile::TIniFile() : TIniSection(false), Sections_(new TSectionList()) {}

void TIniFile::Cleanup() {
  // The section index is freed only after the children are gone, and the field is nulled before
  // the free.
  TIniSection::Cleanup();
  TSectionList* sections = Sections_;
  Sections_ = nullptr;
  TRefObject::Free(sections);
}

// The document has no header or end line of its own; its children are written directly.
void TIniFile::WriteTo(TTextSaver* saver, int32_t indent) { WriteItems(this, saver, indent); }

TIniList* TIniFile::CreateEmpty() const { return new TIniFile(); }

void TIniFile::Clear() {
  // The base class drops the children without calling ParentChanged, so the sections would stay in
  // the index as dangling pointers if it were not emptied here.
  if (Sections_) Sections_->Reset();
  TIniSection::Clear();
}

void TIniFile::Assign(TTextWriter* source) {
  if (source == this) return;
  TRefPtr<TTextWriter> keep = TRefPtr<TTextWriter>::Share(source);
  // A list is copied item by item in the base class. Only the text route differs: it passes this
  // document along, so that section headers in the text make sections.
  if (!source || dynamic_cast<TIniList*>(source)) {
    TIniList::Assign(source);
    return;
  }
  Clear();
  AssignFromText(this, source, this);
}

TIniList* TIniFile::FindSection(const TIniFile* document, const String& name) {
  if (!document) return nullptr;
  // The empty name means the document itself, that is, the lines before the first header.
  if (name.empty()) return const_cast<TIniFile*>(document);
  return FindItemOfClass<TIniSection>(document, name);
}

TIniList* TIniFile::GetOrAddSection(TIniFile* document, const String& name) {
  // A name with a line break is refused, since the header has to fit on one line.
  if (!document || !IsSingleLine(name)) return nullptr;
  if (TIniList* found = FindSection(document, name)) return found;
  auto* section = new TIniSection(true);
  section->SetFields(Utf8Of(name), TByteString());
  if (Add(document, section) < 0) {
    TRefObject::Free(section);
    return nullptr;
  }
  return section;
}

String TIniFile::ReadString(const TIniFile* document, const String& section, const String& key, const String& def) {
  // A missing document, section or key travels through the chain as nullptr and ends in the
  // default; the typed readers below work the same way.
  return TIniList::ReadString(FindSection(document, section), key, def);
}

int32_t TIniFile::ReadInteger(const TIniFile* document, const String& section, const String& key, int32_t def) {
  return GetInteger(FindValue(FindSection(document, section), key), def);
}

double TIniFile::ReadFloat(const TIniFile* document, const String& section, const String& key, double def) {
  return GetFloat(FindValue(FindSection(document, section), key), def);
}

bool TIniFile::ReadBool(const TIniFile* document, const String& section, const String& key, bool def) {
  return GetBool(FindValue(FindSection(document, section), key), def);
}

TCommaList TIniFile::ReadList(const TIniFile* document, const String& section, const String& key,
                              uint8_t separator) {
  return GetList(FindValue(FindSection(document, section), key), separator);
}

namespace {

// The key of a section, made when missing; nullptr when refused.
TIniItem* WritableKey(TIniFile* document, const String& section, const String& key) {
  // Section and key are both tested before either is made, so a refused key does not leave an
  // empty new section in the document.
  if (!document || key.empty() || !TIniItem::IsSingleLine(key) || !TIniItem::IsSingleLine(section)) return nullptr;
  return TIniList::GetOrAddValue(TIniFile::GetOrAddSection(document, section), key);
}

}  // namespace

bool TIniFile::WriteString(TIniFile* document, const String& section, const String& key, const String& value) {
  if (!IsSingleLine(value)) return false;
  return SetString(WritableKey(document, section, key), value);
}

bool TIniFile::WriteInteger(TIniFile* document, const String& section, const String& key, int32_t value) {
  TIniItem* item = WritableKey(document, section, key);
  // The setter ignores a null item, so a refused key shows only in the result.
  SetInteger(item, value);
  return item != nullptr;
}

bool TIniFile::WriteFloat(TIniFile* document, const String& section, const String& key, double value) {
  TIniItem* item = WritableKey(document, section, key);
  SetFloat(item, value);
  return item != nullptr;
}

bool TIniFile::WriteBool(TIniFile* document, const String& section, const String& key, bool value) {
  TIniItem* item = WritableKey(document, section, key);
  SetBool(item, value);
  return item != nullptr;
}

// Replaces the contents with those of the file. When it cannot be opened or read the document ends
// up empty and the result is false; the former contents are gone in each case.
bool TIniFile::LoadFromFile(const String& fileName) {
  TStream* stream = OpenStreamHook ? OpenStreamHook(fileName) : nullptr;
  if (!stream) {
    Clear();
    return false;
  }
  bool ok = false;
  try {
    ok = LoadFromStream(stream);
  } catch (const std::exception&) {
    Clear();
    ok = false;
  }
  TRefObject::Free(stream);
  return ok;
}

bool TIniFile::LoadFromStream(TStream* stream) {
  Clear();
  TByteString bytes;
  // The stream is not freed here; it stays with the caller, as in LoadFromFile.
  if (!ReadTextAsUtf8(stream, false, bytes)) return false;
  TIniParserParams params;
  params.SetText(bytes);
  ParseText(this, params, this);
  return true;
}

namespace {

// The file a save replaces: the target of a symbolic link, so that the link
// stays a link.
String SaveTarget(const String& fileName) {
  std::string os = OSPathOf(fileName);
  struct stat st {};
  // lstat looks at the link itself, where stat would already follow it. A link that realpath
  // cannot resolve falls through to the name as given.
  if (lstat(os.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* resolved = realpath(os.c_str(), nullptr)) {
      String target = PathFromOS(resolved);
      // realpath allocated the buffer with malloc, so it has to go back through free.
      std::free(resolved);
      return target;
    }
  }
  return fileName;
}

// A sibling of the target no other writer uses.
String TemporarySibling(const String& target) {
  // The process id tells processes apart and the counter the saves within one process, including
  // those of several threads.
  static std::atomic<uint32_t> counter{0};
  // The same folder keeps the later move within one file system. Saving app.ini in process 4711
  // first uses ".app.ini.tmp-4711-0".
  String folder = ExtractFilePath(target, true);
  String name = ExtractFileName(target);
  return folder + u"." + name + u".tmp-" + IntToStr(static_cast<int32_t>(getpid())) + u"-" +
         IntToStr(static_cast<int32_t>(counter.fetch_add(1)));
}

}  // namespace

// Can be replaced; when it is null, SaveToFile calls SyncFileToDisk directly.
TIniFile::TSyncFunc TIniFile::SyncHook = &TIniFile::SyncFileToDisk;

bool TIniFile::SyncFileToDisk(TStream* stream) {
  // Streams that are not files (tests' memory streams) have nothing to sync.
  if (auto* file = dynamic_cast<TFileStream*>(stream)) return ::fsync(static_cast<int>(file->Handle())) == 0;
  return true;
}

// Writes the text to a temporary sibling, syncs it, copies the permissions, closes it and only
// then moves it over the target. A failure before the move leaves the existing file untouched; the
// temporary one is deleted and the result is false.
bool TIniFile::SaveToFile(const String& fileName) {
  if (!CreateStreamHook || fileName.empty()) return false;
  const String target = SaveTarget(fileName);
  const String temp = TemporarySibling(target);
  TStream* stream = CreateStreamHook(temp, true);
  if (!stream) return false;

  bool written = false;
  try {
    TRefPtr<TStreamTextSaver> saver = MakeRef<TStreamTextSaver>(stream, false);
    saver->WriteBOM();
    WriteTo(saver.get(), 0);
    saver->Finish();
    // Cuts off whatever the stream may hold behind the text just written.
    stream->SetSize(stream->GetPosition());
    written = true;
    // The text must be on the disk before the name points at it.
    written = SyncHook ? SyncHook(stream) : SyncFileToDisk(stream);
  } catch (const std::exception&) {
    written = false;
  }
  if (written) {
    // The replacement keeps the permissions of the file it replaces.
    struct stat st {};
    // The mask keeps the permission bits, including set-id and sticky, and drops the file type.
    // Without an existing target the new file keeps the mode it was created with.
    if (::stat(OSPathOf(target).c_str(), &st) == 0) ::chmod(OSPathOf(temp).c_str(), st.st_mode & 07777);
  }
  // Closes the file before it is moved or deleted.
  TRefObject::Free(stream);

  if (written && FileAPIClass().MoveFile(temp, target, MOVEFILE_REPLACE_EXISTING)) return true;
  FileAPIClass().DeleteFile(temp);
  return false;
}

bool TIniFile::LoadFromValueText(const TByteString& text) {
  Clear();
  int32_t n = text.GetLength();
  // The decoded text needs no more room than the source: both escapes take two bytes and give at
  // most two, "\n" becoming CR LF.
  std::vector<uint8_t> buffer(static_cast<size_t>(n));
  int32_t written = n > 0 ? DecodeIniValue(text, buffer.data(), n - 1, 0, n) : 0;
  // A malformed escape makes the load fail; the document has already been emptied by then.
  if (written < 0) return false;
  buffer.resize(static_cast<size_t>(written));
  TByteString decoded;
  decoded.SetData(std::move(buffer));
  TIniParserParams params;
  params.SetText(decoded);
  ParseText(this, params, this);
  return true;
}

// ===========================================================================
// TObjectList, TSectionList

int32_t TObjectList::GetCount(const TObjectList* list) { return list ? list->Count() : 0; }

TIniList* TObjectList::GetObject(const TObjectList* list, int32_t index) {
  if (!list || index < 0 || index >= list->Count()) return nullptr;
  return list->Items_[static_cast<size_t>(index)];
}

// Files the list by its place among the parent's children, so walking the index follows the order
// of the text. The children's indexes must already be renumbered. Every entry from the new one on
// then gets its new ListIndex_.
void TObjectList::Enter(TIniList* list) {
  if (Items_.capacity() == 0)
    Items_.reserve(kFirstObjectCapacity);
  else if (Items_.size() == Items_.capacity())
    Items_.reserve(Items_.capacity() * 2);
  auto at = std::upper_bound(Items_.begin(), Items_.end(), list->Index(),
                             [](int32_t index, const TIniList* entry) { return index < entry->Index(); });
  size_t pos = static_cast<size_t>(at - Items_.begin());
  Items_.insert(at, list);
  for (size_t i = pos; i < Items_.size(); ++i) Items_[i]->ListIndex_ = static_cast<int32_t>(i);
}

void TObjectList::Leave(TIniList* list) {
  // An unset ListIndex_ of -1 turns into a huge number here, fails the range test and leads to the
  // linear search.
  size_t pos = static_cast<size_t>(list->ListIndex_);
  if (pos >= Items_.size() || Items_[pos] != list) {
    auto it = std::find(Items_.begin(), Items_.end(), list);
    if (it == Items_.end()) return;
    pos = static_cast<size_t>(it - Items_.begin());
  }
  Items_.erase(Items_.begin() + static_cast<std::ptrdiff_t>(pos));
  for (size_t i = pos; i < Items_.size(); ++i) Items_[i]->ListIndex_ = static_cast<int32_t>(i);
  list->ListIndex_ = -1;
}

TIniSection* TSectionList::GetSection(const TSectionList* list, int32_t index) {
  return static_cast<TIniSection*>(GetObject(list, index));
}

// ===========================================================================
// Tokenizer

void TIniParserParams::SetText(const TByteString& text) {
  Text = text;
  Position = 0;
  TextEnd = text.GetLength();
}

void TIniParserParams::InitFromWriter(TTextWriter* writer) {
  TRefPtr<TBytesTextSaver> saver = MakeRef<TBytesTextSaver>();
  // A null writer gives an empty text, so the loops over tokens end at once.
  if (writer) writer->SaveTo(saver.get());
  TByteString text;
  text.SetData(saver->TakeBytes());
  SetText(text);
}

// Name and value are ranges in Text left by the last NextToken, so they must be copied out before
// the next call.
TByteString TIniParserParams::NameBytes() const {
  TByteString out;
  if (NameLength > 0) Text.CopyTo(out, NameStart, NameLength, true);
  return out;
}

TByteString TIniParserParams::ValueBytes() const {
  TByteString out;
  if (ValueLength > 0) Text.CopyTo(out, ValueStart, ValueLength, true);
  return out;
}

// Reads one line, sets the name and value ranges and moves Position behind the line break. At the
// end of the text it gives an empty plain token and does not advance, so callers must test
// Position < TextEnd.
int32_t TIniParserParams::NextToken() {
  const uint8_t* t = Text.Bytes();
  const int32_t end = std::min(TextEnd, Text.GetLength());
  LineStart = Position;
  int32_t i = Position;
  while (i < end && IsBlankByte(t[i])) ++i;
  Indent = i - LineStart;

  int32_t lineEnd = i;
  while (lineEnd < end && !IsLineEndByte(t[lineEnd])) ++lineEnd;
  auto trimEnd = [t](int32_t from, int32_t to) {
    while (to > from && IsBlankByte(t[to - 1])) --to;
    return to;
  };
  auto skipBlanks = [t](int32_t from, int32_t to) {
    while (from < to && IsBlankByte(t[from])) ++from;
    return from;
  };
  auto setName = [this](int32_t from, int32_t to) {
    NameStart = from;
    NameLength = to - from;
  };
  auto setValue = [this](int32_t from, int32_t to) {
    ValueStart = from;
    ValueLength = to - from;
  };
  // The keyword in any ASCII case, not followed by an identifier byte nor,
  // after blanks, by "="; gives the index behind it.
  auto keyword = [&](const char* word, int32_t& after) {
    int32_t n = static_cast<int32_t>(std::strlen(word));
    if (lineEnd - i < n) return false;
    for (int32_t k = 0; k < n; ++k) {
      uint8_t b = t[i + k];
      if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b + 32);
      if (b != static_cast<uint8_t>(word[k])) return false;
    }
    // The tests behind the word keep ordinary lines out: "ended" goes on with a letter and "end =
    // 5" is a value line named end.
    after = i + n;
    if (after < lineEnd && IsIdentByte(t[after])) return false;
    int32_t next = skipBlanks(after, lineEnd);
    if (next < lineEnd && t[next] == '=') return false;
    return true;
  };

  setName(i, i);
  setValue(i, i);
  int32_t kind = iniPlain;
  int32_t after = 0;
  // A blank line is a plain token with empty ranges, which becomes an item that is written as an
  // empty line again.
  if (i >= lineEnd) {
    kind = iniPlain;
  } else if (t[i] == ';' || t[i] == '=') {
    // Comments, and lines starting with "=", which would have an empty name, are kept whole as
    // plain lines, so a "=" inside a comment does not split it.
    setValue(i, trimEnd(i, lineEnd));
  } else if (t[i] == '[') {
    int32_t nameFrom = skipBlanks(i + 1, lineEnd);
    // The first "]" ends the name and the rest of the line is ignored: "[ Main ] x" gives the
    // section Main.
    const void* close = std::memchr(t + nameFrom, ']', static_cast<size_t>(lineEnd - nameFrom));
    if (close) {
      kind = iniSection;
      setName(nameFrom, trimEnd(nameFrom, static_cast<int32_t>(static_cast<const uint8_t*>(close) - t)));
    } else {
      setValue(i, trimEnd(i, lineEnd));  // a header without "]" stays a plain line
    }
  } else if (keyword("object", after)) {
    kind = iniObject;
    int32_t nameFrom = skipBlanks(after, lineEnd);
    int32_t colon = -1;
    // Searches from the right, so the last colon splits and the name may hold others: "object
    // a:b:TFont" gives the name "a:b" and the class TFont. Without a colon the class stays empty.
    for (int32_t k = lineEnd - 1; k >= nameFrom; --k)
      if (t[k] == ':') {
        colon = k;
        break;
      }
    if (colon >= 0) {
      setName(nameFrom, trimEnd(nameFrom, colon));
      int32_t classFrom = skipBlanks(colon + 1, lineEnd);
      setValue(classFrom, trimEnd(classFrom, lineEnd));
    } else {
      setName(nameFrom, trimEnd(nameFrom, lineEnd));
      setValue(lineEnd, lineEnd);
    }
  } else if (keyword("end", after)) {
    kind = iniEnd;
  } else {
    // The first "=" splits and later ones belong to the value: "a = b=c" gives the name "a" and
    // the value "b=c". The search can start one byte further on, since a leading "=" was handled
    // above.
    const void* eq = std::memchr(t + i + 1, '=', static_cast<size_t>(lineEnd - i - 1));
    if (eq) {
      kind = iniValue;
      int32_t at = static_cast<int32_t>(static_cast<const uint8_t*>(eq) - t);
      setName(i, trimEnd(i, at));
      int32_t valueFrom = skipBlanks(at + 1, lineEnd);
      setValue(valueFrom, trimEnd(valueFrom, lineEnd));
    } else {
      setValue(i, trimEnd(i, lineEnd));
    }
  }

  Position = lineEnd;
  if (lineEnd >= end) {
    LineEnd = leEndOfText;
  } else if (t[lineEnd] == '\r') {
    // CR LF counts as one break, as does LF CR below. Two equal bytes are two breaks with an empty
    // line between them.
    bool pair = lineEnd + 1 < end && t[lineEnd + 1] == '\n';
    LineEnd = pair ? leCrLf : leCr;
    Position += pair ? 2 : 1;
  } else {
    bool pair = lineEnd + 1 < end && t[lineEnd + 1] == '\r';
    LineEnd = pair ? leLfCr : leLf;
    Position += pair ? 2 : 1;
  }
  return kind;
}

// ===========================================================================
// Reading text

int32_t ReadStreamText(TByteString& bytes, TStream* stream, uint32_t codePage) {
  bytes.Clear();
  if (!stream) return rstFailed;
  try {
    const int64_t start = stream->GetPosition();
    const int64_t size = stream->GetSize();
    // Reading starts at the stream's position, not at its beginning. A stream that reports -1 as
    // its size is refused below.
    const int64_t count = size - start;
    if (size < 0 || count < 0 || count >= kMaxTextBytes) return rstFailed;
    const int32_t n = static_cast<int32_t>(count);
    auto readAll = [stream](std::vector<uint8_t>& buffer, int32_t want) {
      buffer.resize(static_cast<size_t>(want));
      if (want == 0) return true;
      return stream->Read(buffer.data(), want, want) == want;
    };
    if (n >= 2) {
      uint8_t head[3] = {};
      int32_t got = stream->Read(head, 3, std::min(n, 3));
      if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        std::vector<uint8_t> buffer;
        if (!readAll(buffer, n - 3)) return rstFailed;
        bytes.SetData(std::move(buffer));
        return rstUtf8;
      }
      if (got >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
        // Up to three bytes were read to look for a mark, but this one has two, so the position
        // goes back to the first character.
        stream->SetPosition(start + 2);
        std::vector<uint8_t> buffer;
        // An odd last byte is dropped: 7 bytes are the mark, two units and one byte that is
        // ignored.
        int32_t units = (n - 2) / 2;
        if (!readAll(buffer, units * 2)) return rstFailed;
        String text(static_cast<size_t>(units), u'\0');
        for (int32_t k = 0; k < units; ++k)
          text[static_cast<size_t>(k)] = static_cast<char16_t>(buffer[2 * k] | buffer[2 * k + 1] << 8);
        bytes = TByteString::FromStr(text);
        return rstUtf16;
      }
    }
    // No mark was found, so the bytes already looked at are part of the text and are read again.
    stream->SetPosition(start);
    std::vector<uint8_t> buffer;
    if (!readAll(buffer, n)) return rstFailed;
    // Text of the ANSI page that is all ASCII reads the same as UTF-8; most
    // stored documents are, and the page conversion is the slowest step of
    // a load.
    auto allAscii = [&buffer] {
      uint8_t any = 0;
      // The top bit survives the OR when even one byte has it, so a single compare after the loop
      // settles the question; an empty buffer counts as ASCII.
      for (uint8_t b : buffer) any |= b;
      return any < 0x80;
    };
    // Without a mark, the default page takes well-formed UTF-8 as UTF-8:
    // Windows-1252 text with high bytes is almost never well-formed UTF-8,
    // while UTF-8 read as Windows-1252 turns every accent into two signs.
    auto defaultPageUtf8 = [&] { return codePage == CP_ACP && IsWellFormedUtf8(buffer.data(), buffer.size()); };
    // Here the bytes are already UTF-8 and are taken over as they are; otherwise they go through
    // the code page to UTF-16 and from there to UTF-8.
    if (codePage == CP_UTF8 || ((codePage == CP_ACP || codePage == CP_WINDOWS_1252) && allAscii()) ||
        defaultPageUtf8()) {
      bytes.SetData(std::move(buffer));
    } else {
      bytes = TByteString::FromStr(MultiByteToUnicode(buffer.data(), n, 0, n, codePage));
    }
    return rstNoMark;
  } catch (const std::exception&) {
    bytes.Clear();
    return rstFailed;
  }
}

bool ReadTextAsUtf8(TStream* stream, bool freeStream, TByteString& bytes) {
  bool ok = ReadStreamText(bytes, stream, CP_ACP) != rstFailed;
  if (!ok) bytes.Clear();
  // With freeStream the stream is freed after a failed read too, so the caller must not touch it
  // again in either case.
  if (freeStream) TRefObject::Free(stream);
  return ok;
}

// Replaces the children of list with the items in the next count bytes, or in what is left when
// that is less. The bytes are taken as UTF-8, without a look for a mark. Since no document is
// given, reading ends at a section header or an unmatched "end".
bool LoadIniItems(TIniList* list, TStream* stream, int64_t count) {
  if (!list) return false;
  list->Clear();
  if (!stream) return false;
  try {
    int64_t remaining = stream->GetSize() - stream->GetPosition();
    int64_t want = std::min(count, remaining);
    if (want < 0 || want >= kMaxTextBytes) return false;
    std::vector<uint8_t> buffer(static_cast<size_t>(want));
    int32_t n = static_cast<int32_t>(want);
    if (n > 0 && stream->Read(buffer.data(), n, n) != n) return false;
    TByteString text;
    text.SetData(std::move(buffer));
    TIniParserParams params;
    params.SetText(text);
    TIniList::ParseText(list, params, nullptr);
    return true;
  } catch (const std::exception&) {
    list->Clear();
    return false;
  }
}

bool SaveIniItems(TTextSaver* saver, TIniList* list) {
  TIniList::WriteItems(list, saver, 0);
  return true;
}

// ===========================================================================
// The escaped one-line form

void EncodeIniValue(TByteString& bytes, const String& text) {
  TByteStringBuilder b;
  const int32_t n = TextLength(text);
  int32_t runStart = 0;  // 0-based start of the pending run of plain characters
  auto flush = [&](int32_t upTo) {
    // InsertStr counts characters from 1, hence the + 1 on the 0-based start.
    if (upTo > runStart) b.InsertStr(-1, text, runStart + 1, upTo - runStart);
  };
  for (int32_t i = 0; i < n; ++i) {
    char16_t c = text[static_cast<size_t>(i)];
    // Plain characters are only passed over here and copied as a whole run once something special
    // or the end is reached.
    if (c >= 32 && c != u'\\') continue;
    flush(i);
    if (c == u'\\') {
      b.AppendByte('\\');
      b.AppendByte('\\');
    } else if (c == u'\r' || c == u'\n') {
      b.AppendByte('\\');
      b.AppendByte('n');
      char16_t next = i + 1 < n ? text[static_cast<size_t>(i) + 1] : 0;
      // A mixed pair is one break and gives one "\n", while two equal characters give two: CR LF
      // becomes one escape and LF LF two.
      if ((next == u'\r' || next == u'\n') && next != c) ++i;  // CR LF or LF CR: one break
    }
    // The next run starts behind the character just handled. Control characters other than CR and
    // LF, such as a tab, reach this point with nothing written and so are left out.
    runStart = i + 1;
  }
  flush(n);
  b.MoveTo(bytes);
}

// Returns the number of bytes written to buffer, 0 for an empty range, or -1 when the buffer is
// too small or an escape is malformed. bufferHigh is the highest index of the buffer, not its
// length. After -1 the buffer may be partly filled.
int32_t DecodeIniValue(const TByteString& source, uint8_t* buffer, int32_t bufferHigh, int32_t start, int32_t count) {
  if (!ClipByteRange(source.GetLength(), start, count)) return 0;
  const uint8_t* s = source.Bytes() + start;
  const int32_t limit = bufferHigh + 1;
  int32_t out = 0;
  auto put = [&](uint8_t b) {
    if (out >= limit || !buffer) return false;
    buffer[out++] = b;
    return true;
  };
  for (int32_t i = 0; i < count; ++i) {
    uint8_t b = s[i];
    if (b != '\\') {
      if (!put(b)) return -1;
      continue;
    }
    // A backslash as the last byte of the range has nothing to escape and makes the text invalid.
    if (i + 1 >= count) return -1;
    uint8_t next = s[++i];
    if (next == '\\') {
      if (!put('\\')) return -1;
    } else if (next == 'n') {
      // The encoder does not keep which kind of break it met, so every break comes back as CR LF.
      if (!put('\r') || !put('\n')) return -1;
    } else {
      return -1;
    }
  }
  return out;
}

void DecodeIniValueBytes(TByteString& bytes, const TByteString& source, int32_t start, int32_t count) {
  bytes.Clear();
  // Decoding does not lengthen the text, so the length of the range is room enough.
  int32_t available = source.GetRangeLength(start, count);
  if (available <= 0) return;
  std::vector<uint8_t> buffer(static_cast<size_t>(available));
  int32_t n = DecodeIniValue(source, buffer.data(), available - 1, start, count);
  // A malformed text and one that decodes to nothing look alike to the caller: both leave bytes
  // empty.
  if (n <= 0) return;
  buffer.resize(static_cast<size_t>(n));
  bytes.SetData(std::move(buffer));
}

void DecodeIniValueStr(String& text, const TByteString& source) {
  TByteString bytes;
  DecodeIniValueBytes(bytes, source, 0, TByteString::MaxRange);
  text = bytes.ToStr();
}
