// The UTF-8 text layer: TByteString holds UTF-8 (or any) bytes in shared,
// immutable storage, converts to and from UTF-16, parses and formats numbers,
// and compares and hashes code point by code point (optionally ignoring case
// through Unicode case folding), so that byte strings and UTF-16 texts can be
// compared and hashed interchangeably.
//
// Byte ranges are (start, count) from 0: a negative start counts as 0 and the
// count is cut to what remains; a count of MaxRange means up to the end.
// UTF-16 ranges are (start, count) from 1. No operation raises.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/tqUnicode.h"
#include "core/base/zqTypes.h"

using TIntegerDynArray = std::vector<int32_t>;

class TByteString {
 public:
  static constexpr int32_t MaxRange = INT32_MAX;

  TByteString() = default;
  // Convenience constructors for the common whole-text cases.
  static TByteString FromStr(const String& s);
  static TByteString FromUtf8(std::string_view utf8);

  // ---- setting ----
  // The UTF-8 form (each UTF-16 unit by itself) of the text range.
  void SetStr(const String& s, int32_t start = 1, int32_t count = MaxRange);
  void SetInt(int32_t value);
  void SetGUID(const TGUID& guid);
  // The text of TByteStringBuilder::InsertFloat.
  void SetFloat(double value, int32_t decimals);
  // The decimal texts of count items from index start, joined by separator.
  void SetIntArray(const std::vector<int32_t>& values, int32_t start, int32_t count, uint8_t separator);
  void SetFloatArray(const std::vector<double>& values, int32_t decimals, int32_t start, int32_t count,
                     uint8_t separator);
  // Takes the array over as shared storage.
  void SetData(TByteDynArray data);
  void SetFromArray(const TByteDynArray& data, int32_t start, int32_t count);
  void SetFromBuffer(const void* buffer, int32_t count);
  void Clear() { Data_.reset(); }

  // ---- reading ----
  bool IsEmpty() const { return GetLength() == 0; }
  // True when both share the same storage (both empty included).
  bool SameData(const TByteString& other) const { return Data_ == other.Data_; }
  int32_t GetLength() const { return Data_ ? static_cast<int32_t>(Data_->size()) : 0; }
  // Bytes available in the range (0 or more).
  int32_t GetRangeLength(int32_t start, int32_t count) const;
  // The byte at a valid index.
  uint8_t GetByte(int32_t index) const { return (*Data_)[static_cast<size_t>(index)]; }
  const uint8_t* Bytes() const { return Data_ ? Data_->data() : nullptr; }
  // Asks the processor early for the storage (stage 0) or, once that has
  // arrived, for the bytes (stage 1), so that a pass over many strings
  // overlaps their cache misses. Changes nothing.
  void Prefetch(int32_t stage) const {
    if (!Data_) return;
    if (stage == 0) __builtin_prefetch(Data_.get());
    else __builtin_prefetch(Data_->data());
  }
  // The range decoded from UTF-8.
  void GetStr(String& out, int32_t start = 0, int32_t count = MaxRange) const;
  String ToStr() const;
  std::string ToUtf8() const;
  // The destination gets the range: shared storage when the range is the
  // whole string and unique is false, else a copy.
  void CopyTo(TByteString& dest, int32_t start, int32_t count, bool unique) const;
  // Copies as many bytes of the range as fit into buffer from bufferStart;
  // returns their number.
  int32_t CopyToBuffer(int32_t start, int32_t count, void* buffer, int32_t bufferSize, int32_t bufferStart) const;
  // True when this string has exactly the bytes of the other's range.
  bool Equals(const TByteString& other, int32_t start = 0, int32_t count = MaxRange) const;
  bool EqualsBuffer(const void* buffer, int32_t bufferSize, int32_t start, int32_t count) const;
  // First index from start whose byte is / is not in the set; the length
  // when none.
  int32_t SkipToSet(int32_t start, const TCharSet& set) const;
  int32_t SkipSet(int32_t start, const TCharSet& set) const;
  // Bytes from start to the first CR or LF (or the end); true when start lies
  // inside the string.
  bool GetLineLength(int32_t start, int32_t& length) const;
  // Moves past the current line (start + length) and its break (CR, LF, CR LF
  // or LF CR) to the next line; true when a break was there.
  bool NextLine(int32_t& start, int32_t& length) const;

  // ---- numbers ----
  int32_t ToInt(int32_t start = 0, int32_t count = MaxRange) const { return ToIntDef(0, start, count); }
  int32_t ToIntDef(int32_t def, int32_t start = 0, int32_t count = MaxRange) const;
  int64_t ToInt64Def(int64_t def, int32_t start = 0, int32_t count = MaxRange) const;
  double ToFloat(int32_t start = 0, int32_t count = MaxRange) const { return ToFloatDef(0, start, count); }
  double ToFloatDef(double def, int32_t start = 0, int32_t count = MaxRange) const;
  uint32_t HexToInt(int32_t start = 0, int32_t count = MaxRange) const { return HexToIntDef(0, start, count); }
  uint32_t HexToIntDef(uint32_t def, int32_t start = 0, int32_t count = MaxRange) const;
  // Exactly one byte "1".
  bool IsTrue(int32_t start = 0, int32_t count = MaxRange) const;
  // Exactly one byte: "0" false, "1" true; anything else the default.
  bool ToBoolDef(bool def, int32_t start = 0, int32_t count = MaxRange) const;

  // ---- comparison and hashing (code point by code point) ----
  // The whole string against the other's range.
  int32_t Compare(const TByteString& other, int32_t start = 0, int32_t count = MaxRange) const;
  int32_t CompareIgnoreCase(const TByteString& other, int32_t start = 0, int32_t count = MaxRange) const;
  int32_t CompareBuffer(const void* buffer, int32_t size, int32_t start, int32_t count) const;
  // The whole string against a UTF-16 text range; 0 when equal.
  int32_t CompareStr(const String& s, int32_t start = 1, int32_t count = MaxRange) const;
  int32_t CompareStrIgnoreCase(const String& s, int32_t start = 1, int32_t count = MaxRange) const;
  // A byte range against a UTF-16 text range.
  int32_t CompareStrRange(int32_t byteStart, int32_t byteCount, const String& s, int32_t start,
                          int32_t count) const;
  int32_t CompareStrRangeIgnoreCase(int32_t byteStart, int32_t byteCount, const String& s, int32_t start,
                                    int32_t count) const;
  uint32_t Hash(int32_t start = 0, int32_t count = MaxRange) const;
  uint32_t HashIgnoreCase(int32_t start = 0, int32_t count = MaxRange) const;

 private:
  // Clips a byte range to this string; false when empty.
  bool Clip(int32_t& start, int32_t& count) const { return ClipByteRange(GetLength(), start, count); }

  std::shared_ptr<const TByteDynArray> Data_;
};

using TByteStringArray = std::vector<TByteString>;

// A process-wide empty byte string, used to clear fields.
extern const TByteString EmptyByteString;

// Builds byte strings by insertion. Storage starts at 16 bytes and doubles; a
// position that is negative or past the end means the end.
class TByteStringBuilder {
 public:
  // Opens a gap of count bytes at the position, filled with fill (0 to 255)
  // or left as it is (-1); returns the gap's position.
  int32_t InsertGap(int32_t position, int32_t count, int32_t fill);
  int32_t AppendByte(uint8_t b);
  int32_t InsertString(int32_t position, const TByteString& s, int32_t start = 0,
                       int32_t count = TByteString::MaxRange);
  int32_t InsertBuffer(int32_t position, const void* buffer, int32_t size, int32_t start, int32_t count);
  // The UTF-8 form of the text range, each UTF-16 unit by itself.
  int32_t InsertStr(int32_t position, const String& s, int32_t start = 1, int32_t count = TByteString::MaxRange);
  int32_t InsertInt(int32_t position, int32_t value);
  int32_t InsertInt64(int32_t position, int64_t value);
  // Fixed notation with that many decimals, trailing zeros and a bare point
  // removed: 1.2500 gives 1.25, 3.000 gives 3.
  int32_t InsertFloat(int32_t position, double value, int32_t decimals);
  // Exactly digits upper-case hexadecimal digits of the value's low nibbles.
  int32_t InsertHex(int32_t position, uint32_t value, int32_t digits);
  int32_t InsertGUID(int32_t position, const TGUID& guid);
  // Removes up to count bytes from index; returns how many.
  int32_t Delete(int32_t index, int32_t count);
  int32_t GetLength() const { return Data.empty() ? 0 : Length; }
  void GetStr(String& out, int32_t start = 0, int32_t count = TByteString::MaxRange) const;
  void GetBytes(TByteDynArray& out, int32_t start = 0, int32_t count = TByteString::MaxRange) const;
  // Hands the bytes over as a byte string; the builder is left empty.
  void MoveTo(TByteString& out);

  TByteDynArray Data;  // its length is the capacity; bytes past Length are 0
  int32_t Length = 0;

 private:
  int32_t InsertBytes(int32_t position, const uint8_t* bytes, int32_t count);
};

// Splits a byte string at a separator byte without copying it. Up to five
// separator positions below 63 are kept in one integer; more go to an array.
class TCommaList {
 public:
  void Init(const TByteString& text, uint8_t separator);
  // Records only separators after start; start itself (when 0 or more and
  // inside the text) counts as one.
  void InitFrom(const TByteString& text, int32_t start, uint8_t separator);
  void InitStr(const String& text, uint8_t separator);
  void Clear();
  void AddSeparator(int32_t position);
  // 0 for an empty text, else separators + 1.
  int32_t GetCount() const;
  int32_t GetSeparator(int32_t index) const;
  // The field's bytes; true only when the field is not empty.
  bool GetFieldRange(int32_t index, int32_t& start, int32_t& length) const;
  void GetStr(String& out, int32_t index) const;
  void GetStrDef(String& out, int32_t index, const String& def) const;
  void GetField(TByteString& out, int32_t index) const;
  int32_t GetInt(int32_t index, int32_t def) const;
  double GetFloat(int32_t index, double def) const;
  bool GetBool(int32_t index, bool def) const;

  TByteString Text;
  int32_t Packed = 0;
  TIntegerDynArray Positions;

 private:
  int32_t SeparatorCount() const;
};

// Appends an empty slot to a list of byte strings whose storage length is its
// capacity (initialCapacity at first, doubled when full); returns the slot's
// index and tells whether the storage grew.
int32_t AppendByteStringSlot(TByteStringArray& items, int32_t& count, size_t initialCapacity, bool& grown);

// A list of byte strings; storage starts at 16 slots and doubles.
class TByteStringList {
 public:
  int32_t GetCount() const { return Items.empty() ? 0 : Count; }
  // Appends an empty slot; returns its index.
  int32_t AllocSlot();
  int32_t Add(const TByteString& s);
  const TByteString& Get(int32_t index) const { return Items[static_cast<size_t>(index)]; }

  TByteStringArray Items;
  int32_t Count = 0;
};

// Reads "name=value" pairs against a fixed, ordered set of known names.
class TPListParser {
 public:
  // Appends the UTF-8 form of the name; the slot is the name's own index
  // (a different slot is not supported and is ignored).
  void AddName(const String& name, int32_t slot);
  // Fills one value slot per name; the number of pairs read, or the bitwise
  // complement of the start of a name that has no key separator or is not
  // known (names must come in the order of the list; one may repeat).
  int32_t Parse(TByteStringList& values, const TByteString& text, uint8_t keySeparator,
                uint8_t pairSeparator) const;

  TByteStringList Names;
};

// ---- plain routines -------------------------------------------------------

// One code point from position (advanced), -1 for an invalid or cut-off
// sequence. Accepts 2- to 6-byte forms and joins an encoded surrogate pair.
int32_t DecodeUtf8Char(const uint8_t* buffer, int32_t size, int32_t& position);
// Compare the byte ranges [startA, endA) and [startB, endB) code point by
// code point (A minus B), then by what is left.
int32_t CompareUtf8(const uint8_t* a, int32_t sizeA, const uint8_t* b, int32_t sizeB, int32_t startA,
                    int32_t endA, int32_t startB, int32_t endB);
int32_t CompareUtf8IgnoreCase(const uint8_t* a, int32_t sizeA, const uint8_t* b, int32_t sizeB, int32_t startA,
                              int32_t endA, int32_t startB, int32_t endB);
// A byte range against a UTF-16 text range (1-based start).
int32_t CompareUtf8Str(const uint8_t* buffer, int32_t size, int32_t byteStart, int32_t byteEnd, const String& s,
                       int32_t start, int32_t count);
int32_t CompareUtf8StrIgnoreCase(const uint8_t* buffer, int32_t size, int32_t byteStart, int32_t byteEnd,
                                 const String& s, int32_t start, int32_t count);

// The rotating hash: h := h + byte; h := h - (h rotated left by 13).
uint32_t HashByteStep(uint32_t hash, uint8_t b);
uint32_t HashBytes(uint32_t seed, const uint8_t* buffer, int32_t size, int32_t start, int32_t end);
// The steps of the code point's UTF-8 bytes (a code point above U+FFFF as its
// two surrogates); invalid values leave the hash unchanged.
uint32_t HashCodePoint(uint32_t hash, int32_t c);
uint32_t HashUtf8(const uint8_t* buffer, int32_t size, int32_t start, int32_t end);
uint32_t HashUtf8IgnoreCase(const uint8_t* buffer, int32_t size, int32_t start, int32_t end);
// Equal to HashUtf8IgnoreCase of the text's UTF-8 form.
uint32_t HashStrIgnoreCase(const String& s, int32_t start = 1, int32_t count = TByteString::MaxRange);

// Writes the decimal text at position; its length, or minus its length when
// it does not fit below min(size, limit) (nothing written then).
int32_t WriteIntToBuffer(int64_t value, uint8_t* buffer, int32_t size, int32_t position, int32_t limit);
