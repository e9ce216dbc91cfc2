// The settings document: the one tree behind every settings file, project,
// task data, store and language file. Each line of the text is an item;
// sections and nested object blocks are lists of items. Names and values stay
// UTF-8 and are compared and hashed in place, case-insensitively, through a
// lazily built hash per list. A document that is loaded and saved keeps its
// comments, blank lines, repeated keys and order.
//
// Text form (written as UTF-8 after EF BB BF, CR LF after every line):
//   key=value            a named item          ; comment / plain text  an unnamed item
//   [Section]            a section (document level only)
//   object Name:Class    a nested block, its lines two blanks deeper, closed by "end"
//
// Ownership: a list holds one reference of each child. Add and Insert take
// over the caller's reference (on refusal the caller keeps it); Extract and
// Detach hand the list's reference back. Finders return borrowed pointers.
//
// Names and values are single lines: the setters refuse a text that holds a
// CR or LF (the item is left unchanged and the result is false), so that no
// value can add lines, keys or sections to the file it is written into. A
// multi-line text is stored in the escaped one-line form (EncodeIniValue).
//
// The list operations take the list as their first argument and accept a
// missing list or item (nullptr): getters give the default, setters do
// nothing, finders give nullptr.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/text/tqByteString.h"
#include "core/io/tqStream.h"
#include "core/base/zqExceptions.h"
#include "documents/ini/tqIniInterfaces.h"

class TIniList;
class TIniSection;
class TIniObject;
class TIniFile;
class TObjectList;
class TSectionList;
struct TIniParserParams;

// Raised when an item or object is constructed with a name or value that
// holds a line break.
class EIniError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};

// ---------------------------------------------------------------------------
// Items

// The first bytes of a name, kept inside the item so that a look-up rules out
// most children, and decides for a short ASCII name, without reading the
// name's own storage (two pointers further, mostly out of the cache in a
// large document). Case folding maps ASCII to ASCII, and within the leading
// ASCII run byte i is code point i, so two runs can be compared folded; past
// the run (a code point beyond ASCII may fold to ASCII) only the names tell.
struct TIniNameKey {
  static constexpr int32_t kBytes = 10;
  // The leading ASCII run folded to lower case, zeros after it.
  uint8_t Folded[kBytes] = {};
  // Length of that run (at most kBytes).
  uint8_t Known = 0;
  // The name's length (bytes of a stored name, units of a wanted one), 255
  // for 255 or more.
  uint8_t Length = 0;

  TIniNameKey() = default;
  explicit TIniNameKey(const TByteString& name) { Set(name.Bytes(), name.GetLength()); }
  explicit TIniNameKey(const String& name);
  void Set(const uint8_t* bytes, int32_t length);

  bool IsEmpty() const { return Length == 0; }
  // The whole name is in the key: all of it ASCII and at most kBytes long.
  bool IsComplete() const { return Known == Length; }
  // 1 when the names are equal ignoring case, 0 when they are not, -1 when
  // only the names themselves can tell.
  static int32_t Match(const TIniNameKey& a, const TIniNameKey& b) {
    if (a.IsComplete() && b.IsComplete())
      return a.Length == b.Length && __builtin_memcmp(a.Folded, b.Folded, kBytes) == 0 ? 1 : 0;
    const int32_t n = a.Known < b.Known ? a.Known : b.Known;
    for (int32_t i = 0; i < n; ++i)
      if (a.Folded[i] != b.Folded[i]) return 0;
    // A complete name ends where the other still has an ASCII code point.
    if ((a.IsComplete() && b.Known > a.Length) || (b.IsComplete() && a.Known > b.Length)) return 0;
    return -1;
  }
};

class TIniItem : public TTextWriter {
 public:
  TIniItem() = default;
  // EIniError for a name or value with a line break.
  TIniItem(const TByteString& name, const TByteString& value);

  TIniList* Parent() const { return Parent_; }
  int32_t Index() const { return Index_; }
  TIniItem* NextInBucket() const { return NextInBucket_; }
  const TByteString& RawName() const { return Name_; }
  const TIniNameKey& NameKey() const { return NameKey_; }
  const TByteString& RawValue() const { return Value_; }

  // Writes the item at indent 0.
  void SaveTo(TTextSaver* saver) override;
  virtual void WriteTo(TTextSaver* saver, int32_t indent);
  virtual bool IsAncestorOf(const TIniItem* item) const;
  // Runs when the item enters (true) or leaves (false) a parent.
  virtual void ParentChanged(bool added);
  // A new unparented copy (deep for lists); the caller owns it.
  virtual TIniItem* Clone() const;
  // A key=value item: a plain item with a name.
  virtual bool IsValue() const;

  // ---- value access (nil-safe except GetName / SetName) ----
  static String GetName(const TIniItem* item);
  static bool SetName(TIniItem* item, const String& name);
  // Renames, keeping the parent's hash right; false for a name with a line
  // break.
  static bool SetRawName(TIniItem* item, const TByteString& name);
  static String GetString(const TIniItem* item);
  static bool SetString(TIniItem* item, const String& text);
  static TByteString GetRawValue(const TIniItem* item);
  static bool SetRawValue(TIniItem* item, const TByteString& value);
  static int32_t GetInteger(const TIniItem* item, int32_t def);
  static int64_t GetInt64(const TIniItem* item, int64_t def);
  static void SetInteger(TIniItem* item, int32_t value);
  static void SetInt64(TIniItem* item, int64_t value);
  static double GetFloat(const TIniItem* item, double def);
  // Fixed point with at most 16 decimals, "." as point, trailing zeros removed.
  static void SetFloat(TIniItem* item, double value);
  // "1" true, "0" false, anything else the default.
  static bool GetBool(const TIniItem* item, bool def);
  static void SetBool(TIniItem* item, bool value);
  // The value split at the separator; an empty list (separator ",") without
  // an item.
  static TCommaList GetList(const TIniItem* item, uint8_t separator);
  static int32_t IndexOfValue(const TIniItem* item, const std::vector<String>& values, bool ignoreCase,
                              int32_t def);
  static bool ValueEquals(const TIniItem* item, const String& text, bool ignoreCase);
  // Removes the item from its parent; the caller then holds the list's
  // reference. True when it had a parent.
  static bool Detach(TIniItem* item);

  // Whether a name or value text can be stored on one line.
  static bool IsSingleLine(const TByteString& text);
  static bool IsSingleLine(const String& text);

 protected:
  void Cleanup() override;
  // Stores without checks (parser and clones).
  void SetFields(const TByteString& name, const TByteString& value) {
    StoreName(name);
    Value_ = value;
  }
  // Copies another item's name and value (its name key with them).
  void CopyFields(const TIniItem& source) {
    Name_ = source.Name_;
    NameKey_ = source.NameKey_;
    Value_ = source.Value_;
  }
  void SetValueField(const TByteString& value) { Value_ = value; }

 private:
  friend class TIniList;
  friend class TObjectList;

  // Every change of the name goes through here, so that the key follows it.
  void StoreName(const TByteString& name) {
    Name_ = name;
    NameKey_ = TIniNameKey(name);
  }
  // Whether the item's name equals the wanted one ignoring case (wantedKey is
  // the key of wanted).
  bool NameEquals(const String& wanted, const TIniNameKey& wantedKey) const {
    const int32_t m = TIniNameKey::Match(NameKey_, wantedKey);
    return m > 0 || (m < 0 && Name_.CompareStrIgnoreCase(wanted) == 0);
  }

  // The order keeps the item at 136 bytes and a list at 200 (the integers
  // fill the space the base leaves after its last field).
  int32_t Index_ = -1;
  TIniList* Parent_ = nullptr;
  TIniItem* NextInBucket_ = nullptr;
  TByteString Name_;
  TByteString Value_;
  TIniNameKey NameKey_;
};

// ---------------------------------------------------------------------------
// Lists

class TIniList : public TIniItem {
 public:
  TIniList() = default;

  int32_t Count() const { return static_cast<int32_t>(Items_.size()); }
  // The child at index, nullptr outside 0..Count-1.
  TIniItem* Item(int32_t index) const;
  int32_t NamedCount() const { return NamedCount_; }
  // Where GetOrAddValue inserts: one past the last key=value child.
  int32_t ValueEnd() const { return ValueEnd_; }
  // Index of this list in its parent's object list or the document's section
  // list; -1 when in none.
  int32_t ListIndex() const { return ListIndex_; }
  // The object blocks among the children; nullptr before the first.
  TObjectList* Objects() const { return Objects_; }
  // Number of hash buckets (0 while the hash is not built).
  int32_t BucketCount() const { return static_cast<int32_t>(Buckets_.size()); }

  // Writes the children (a plain list has no header of its own).
  void WriteTo(TTextSaver* saver, int32_t indent) override;
  bool IsAncestorOf(const TIniItem* item) const override;
  TIniItem* Clone() const override;
  bool IsValue() const override { return false; }
  // A new empty list of the same class; the caller owns it.
  virtual TIniList* CreateEmpty() const;
  // Releases every child; no ParentChanged runs.
  virtual void Clear();
  // Replaces the children by copies of the source's (a list) or by the text
  // the source writes (a single item).
  virtual void Assign(TTextWriter* source);

  // ---- children ----
  // Insert at Count; the new index, -1 when refused.
  static int32_t Add(TIniList* list, TIniItem* item);
  // Places the item before the child now at index, moving it from any other
  // parent. Refused (false) for a missing item, an index above Count, or the
  // list itself or one of its ancestors. A section goes only into a document
  // (std::bad_cast otherwise, before anything changes).
  static bool Insert(TIniList* list, int32_t index, TIniItem* item);
  // Removes and returns the child without releasing it; nullptr when the
  // index is not below Count.
  static TIniItem* Extract(TIniList* list, int32_t index);

  // ---- look-ups (case-insensitive; the last of equal names wins) ----
  // The child of class T (or a descendant) with that name.
  template <class T>
  static T* FindItemOfClass(const TIniList* list, const String& name) {
    if (!list || name.empty()) return nullptr;
    const TIniNameKey key(name);
    return static_cast<T*>(list->Lookup([&] { return HashStrIgnoreCase(name); }, [&](const TIniItem* item) {
      // The name first: it rules out almost every child, and more cheaply.
      return item->NameEquals(name, key) && dynamic_cast<const T*>(item);
    }));
  }
  static TIniItem* FindValue(const TIniList* list, const String& name);
  static TIniItem* FindValueRaw(const TIniList* list, const TByteString& name, int32_t start, int32_t count);
  // The child of class exactly TIniItem with that name, else a new one at
  // ValueEnd; nullptr for a missing list, an empty name or one with a line
  // break.
  static TIniItem* GetOrAddValue(TIniList* list, const String& name);
  static TIniItem* GetOrAddValueRaw(TIniList* list, const TByteString& name, int32_t start, int32_t count);
  // The key=value child named prefix + decimal number ("item" and 3: "item3").
  static TIniItem* FindIndexedValue(const TIniList* list, const String& prefix, int32_t number);
  static TIniItem* GetOrAddIndexedValue(TIniList* list, const String& prefix, int32_t number);
  // Asks the processor early for the memory a look-up by name in the list
  // reads, so that a pass over many lists overlaps their cache misses instead
  // of waiting for each in turn. Stage 0 asks for the list's own fields, 1
  // for its child array, 2 for the children; each stage reads only what the
  // one before asked for, so a pass runs stage 0 some lists ahead of the one
  // it works on, stage 1 fewer, stage 2 fewer still. Changes nothing.
  static void Prefetch(const TIniList* list, int32_t stage);
  // Stage 0 for an item: the fields a look-up reads.
  static void PrefetchItem(const TIniItem* item) {
    __builtin_prefetch(item);
    __builtin_prefetch(&item->NameKey_);
  }
  static TIniObject* FindObject(const TIniList* list, const String& name);
  static TIniObject* FindObjectOfClass(const TIniList* list, const String& name, const String& className);
  static TIniObject* FirstObject(const TIniList* list);
  // The object block after the given one in its parent.
  static TIniObject* NextObject(const TIniList* list, const TIniObject* object);
  static String ReadString(const TIniList* list, const String& key, const String& def);
  static bool ReadBool(const TIniList* list, const String& key, bool def);
  // False when refused (a missing list, an empty key, a line break).
  static bool WriteString(TIniList* list, const String& key, const String& value);
  // The item at a path of separated names (sections, then object blocks,
  // then any child); with create, what is missing is made.
  static TIniItem* ResolvePath(TIniList* list, const String& path, char16_t separator, bool create);
  static TIniItem* ForcePath(TIniList* list, const String& path);

  // ---- text ----
  // Parses the rest of the text into the list; sections only with a document.
  static void ParseText(TIniList* list, TIniParserParams& params, TIniFile* document);
  static void WriteItems(const TIniList* list, TTextSaver* saver, int32_t indent);
  // The list as text (a section or object with its header); false for a
  // missing list or stream, or when the stream fails.
  static bool SaveToStream(TIniList* list, TStream* stream, bool byteOrderMark);
  // The list as one escaped value line.
  static bool SaveToValueText(TIniList* list, TByteString& text);

 protected:
  void Cleanup() override;
  // The lookup behind the finders: the last child passing the test whose
  // name equals the wanted one. The hash of the wanted name is asked for
  // only when the buckets are used.
  template <class Hash, class Match>
  TIniItem* Lookup(Hash&& hashOf, Match&& match) const {
    if (NamedCount_ == 0) return nullptr;
    // A short list is searched in place, last child first, as the buckets
    // would answer: most blocks hold a handful of keys, and building their
    // buckets costs more than the scan.
    if (Buckets_.empty() && NamedCount_ <= kInPlaceLookupMax) {
      for (auto it = Items_.rbegin(); it != Items_.rend(); ++it)
        if (!(*it)->NameKey_.IsEmpty() && match(*it)) return *it;
      return nullptr;
    }
    if (Buckets_.empty()) BuildBuckets();
    const uint32_t hash = hashOf();
    for (TIniItem* item = Buckets_[hash & (Buckets_.size() - 1)]; item; item = item->NextInBucket_)
      if (match(item)) return item;
    return nullptr;
  }
  static constexpr int32_t kInPlaceLookupMax = 8;
  void BuildBuckets() const;
  void DropBuckets() const { Buckets_.clear(); }
  void LinkIntoBucket(TIniItem* item);
  void UnlinkFromBucket(TIniItem* item);
  void CopyChildrenFrom(const TIniList& source);

 private:
  friend class TIniItem;
  friend class TIniObject;
  friend class TIniSection;
  friend class TIniFile;
  friend class TObjectList;

  int32_t NamedCount_ = 0;
  std::vector<TIniItem*> Items_;
  mutable std::vector<TIniItem*> Buckets_;
  TObjectList* Objects_ = nullptr;
  int32_t ValueEnd_ = 0;
  int32_t ListIndex_ = -1;
};

class TIniSection : public TIniList {
 public:
  // With the empty line a section made by the program is written as its
  // header, its keys and one blank line.
  explicit TIniSection(bool withEmptyLine = false);

  void WriteTo(TTextSaver* saver, int32_t indent) override;
  void ParentChanged(bool added) override;
  TIniList* CreateEmpty() const override;
};

class TIniObject : public TIniList {
 public:
  // A given parent receives the object at once, after its last object block
  // or at its ValueEnd; it then holds the reference new gave. EIniError for a
  // name or class name with a line break.
  TIniObject(TIniList* parent = nullptr, const String& name = String(), const String& className = String());

  void WriteTo(TTextSaver* saver, int32_t indent) override;
  void ParentChanged(bool added) override;
  TIniList* CreateEmpty() const override;

  // The object's class name (held in the value).
  String IniClassName() const { return RawValue().ToStr(); }
};

class TIniFile : public TIniSection {
 public:
  TIniFile();

  TSectionList* Sections() const { return Sections_; }

  void WriteTo(TTextSaver* saver, int32_t indent) override;
  TIniList* CreateEmpty() const override;
  void Clear() override;
  void Assign(TTextWriter* source) override;

  // The section of that name; the document itself for an empty name.
  static TIniList* FindSection(const TIniFile* document, const String& name);
  // The section, else a new one (with one empty line) at the end; the
  // document itself for an empty name; nullptr for a name with a line break.
  static TIniList* GetOrAddSection(TIniFile* document, const String& name);
  static String ReadString(const TIniFile* document, const String& section, const String& key, const String& def);
  static int32_t ReadInteger(const TIniFile* document, const String& section, const String& key, int32_t def);
  static double ReadFloat(const TIniFile* document, const String& section, const String& key, double def);
  static bool ReadBool(const TIniFile* document, const String& section, const String& key, bool def);
  static TCommaList ReadList(const TIniFile* document, const String& section, const String& key, uint8_t separator);
  // False when refused (missing document, empty key, a line break).
  static bool WriteString(TIniFile* document, const String& section, const String& key, const String& value);
  static bool WriteInteger(TIniFile* document, const String& section, const String& key, int32_t value);
  static bool WriteFloat(TIniFile* document, const String& section, const String& key, double value);
  static bool WriteBool(TIniFile* document, const String& section, const String& key, bool value);

  // Opens through OpenStreamHook; cleared and false when it cannot be opened
  // or read.
  bool LoadFromFile(const String& fileName);
  // Clear, then the stream from its position to its end; false (document
  // empty) when the text could not be read.
  bool LoadFromStream(TStream* stream);
  // Writes a temporary sibling through CreateStreamHook and renames it over
  // the target, so that a failed save (full disk, crash) leaves the old file
  // as it was. False when the file could not be written or replaced.
  bool SaveToFile(const String& fileName);
  // Puts a saved text on the disk before its name replaces the old file;
  // false when that failed, and the save then fails too. Holds
  // SyncFileToDisk unless a test watches the step.
  using TSyncFunc = bool (*)(TStream* stream);
  static TSyncFunc SyncHook;
  static bool SyncFileToDisk(TStream* stream);
  // Clear, then decodes and parses the escaped value line; false (document
  // empty) for malformed escapes.
  bool LoadFromValueText(const TByteString& text);

 protected:
  void Cleanup() override;

 private:
  friend class TIniSection;
  TSectionList* Sections_ = nullptr;
};

// ---------------------------------------------------------------------------
// Object and section indexes (no references of their own)

class TObjectList : public TRefObject {
 public:
  static int32_t GetCount(const TObjectList* list);
  static TIniList* GetObject(const TObjectList* list, int32_t index);

  int32_t Count() const { return static_cast<int32_t>(Items_.size()); }

 protected:
  friend class TIniObject;
  friend class TIniSection;
  friend class TIniFile;
  friend class TIniList;
  // Enters the list in document order (by its Index) and renumbers.
  void Enter(TIniList* list);
  void Leave(TIniList* list);
  void Reset() { Items_.clear(); }

  std::vector<TIniList*> Items_;  // capacity 8 first, then doubled
};

class TSectionList : public TObjectList {
 public:
  static TIniSection* GetSection(const TSectionList* list, int32_t index);
};

// ---------------------------------------------------------------------------
// Tokenizer

// Token kinds of TIniParserParams::NextToken.
enum : int32_t {
  iniPlain = 0,
  iniValue = 1,
  iniSection = 2,
  iniObject = 3,
  iniEnd = 4,
};

// Line ends of TIniParserParams::LineEnd.
enum : int32_t {
  leEndOfText = 0,
  leCrLf = 1,
  leLfCr = 2,
  leCr = 3,
  leLf = 4,
};

struct TIniParserParams {
  int32_t NameStart = 0;
  int32_t NameLength = 0;
  int32_t ValueStart = 0;
  int32_t ValueLength = 0;
  TByteString Text;
  int32_t Position = 0;
  int32_t TextEnd = 0;
  int32_t LineStart = 0;
  int32_t Indent = 0;
  int32_t LineEnd = leEndOfText;

  // Text, Position 0 and TextEnd of the whole text.
  void SetText(const TByteString& text);
  // The text a writer writes into a byte sink.
  void InitFromWriter(TTextWriter* writer);
  // Classifies the line at Position, fills the ranges, moves past the line
  // and its line end; returns the token kind.
  int32_t NextToken();

  TByteString NameBytes() const;
  TByteString ValueBytes() const;
};

// ---------------------------------------------------------------------------
// Reading text and the escaped one-line form

// Results of ReadStreamText.
enum : int32_t {
  rstFailed = 0,
  rstNoMark = 1,
  rstUtf16 = 2,
  rstUtf8 = 3,
};

// Reads from the stream's position to its end into UTF-8: after EF BB BF as
// UTF-8, after FF FE as UTF-16LE, otherwise in codePage (65001: UTF-8 as it
// stands; 0: UTF-8 when the bytes are well-formed UTF-8, else the ANSI page,
// so that text written on Linux without a mark and text written on Windows
// both read right). Fails for 512 MiB or more, or a short read.
int32_t ReadStreamText(TByteString& bytes, TStream* stream, uint32_t codePage);
// ReadStreamText in the ANSI page; bytes empty on failure; frees the stream
// when asked.
bool ReadTextAsUtf8(TStream* stream, bool freeStream, TByteString& bytes);

// Clear; up to count bytes from the stream's position parsed without
// sections; false (list empty) on a short read.
bool LoadIniItems(TIniList* list, TStream* stream, int64_t count);
bool SaveIniItems(TTextSaver* saver, TIniList* list);

// The escaped one-line form: "\" as "\\", a line break (CR, LF, CR LF or
// LF CR) as "\n", other control characters dropped.
void EncodeIniValue(TByteString& bytes, const String& text);
// Decodes source[start, start + count) into buffer[0..bufferHigh]: "\\" is
// "\", "\n" is CR LF. The bytes written, or -1 for a "\" followed by any
// other byte or standing last (or a buffer too small).
int32_t DecodeIniValue(const TByteString& source, uint8_t* buffer, int32_t bufferHigh, int32_t start, int32_t count);
// Empty for malformed escapes.
void DecodeIniValueBytes(TByteString& bytes, const TByteString& source, int32_t start, int32_t count);
void DecodeIniValueStr(String& text, const TByteString& source);
