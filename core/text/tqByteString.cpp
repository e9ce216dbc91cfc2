/*
 * Implements UTF-8 byte strings with their conversions, comparisons and hashes, a growing buffer
 * to build them, and two parsers that cut them into fields. A string holds a shared, constant byte
 * array, so copies can share it, while the builder owns a mutable one and gives it away in MoveTo.
 * Ranges are clipped to the data before use. Comparisons and hashes read both UTF-8 and UTF-16 as
 * code points through small source types, so text in either form can be matched. TCommaList
 * records separator positions once and cuts fields on demand; TPListParser copies named values
 * into slots.
 */
#include "core/text/tqByteString.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/text/tqCaseFolding.h"

const TByteString EmptyByteString;

namespace {

bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// Skips the leading blanks (32 and 8) and takes one sign; returns the index
// after them.
int32_t SkipBlanksAndSign(const uint8_t* p, int32_t n, bool& negative) {
  int32_t i = 0;
  while (i < n && (p[i] == 32 || p[i] == 8)) ++i;
  negative = false;
  // One sign at most is taken: for "+-5" the index stops at the minus, which then fails as a
  // digit.
  if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  return i;
}

// An integer over a whole byte range: at least one digit, nothing else after
// the sign; the magnitude at most maxPositive (or maxNegative for a negative
// value). False on any other text.
bool ParseInteger(const uint8_t* p, int32_t n, uint64_t maxPositive, uint64_t maxNegative, bool& negative,
                  uint64_t& magnitude) {
  const int32_t i = SkipBlanksAndSign(p, n, negative);
  return AccumulateDigits(p + i, n - i, 10, negative ? maxNegative : maxPositive, magnitude);
}

int32_t ParseInt32Def(const uint8_t* p, int32_t n, int32_t def) {
  bool negative;
  uint64_t m;
  // The negative limit is one larger, so "-2147483648" is accepted while "2147483648" gives def.
  // The negation below goes through 64 bits because that magnitude does not fit an int32_t.
  if (!ParseInteger(p, n, INT32_MAX, uint64_t(INT32_MAX) + 1, negative, m)) return def;
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(m)) : static_cast<int32_t>(m);
}

double PowerOfTen(int64_t exponent) {
  // Adding 1 before negating keeps the smallest int64_t from overflowing.
  uint64_t e = exponent < 0 ? uint64_t(-(exponent + 1)) + 1 : uint64_t(exponent);
  double result = 1.0, square = 10.0;
  // Squares the base once per bit of e and multiplies in the squares whose bit is set: for 5,
  // binary 101, the result is 10 times 10000.
  while (e) {
    if (e & 1) result *= square;
    square *= square;
    e >>= 1;
  }
  return exponent < 0 ? 1.0 / result : result;
}

double ParseFloatDef(const uint8_t* p, int32_t n, double def) {
  if (n <= 0) return def;
  bool negative;
  int32_t i = SkipBlanksAndSign(p, n, negative);
  // The mantissa and the count of decimals serve only the fallback at the end; the normal result
  // is parsed from the text itself.
  double mantissa = 0;
  int64_t decimals = 0;
  bool point = false;
  const int32_t digitsStart = i;
  for (; i < n; ++i) {
    if (IsDigit(p[i])) {
      mantissa = mantissa * 10 + (p[i] - '0');
      if (point) ++decimals;
    } else if (p[i] == '.') {
      if (point) return def;
      point = true;
    } else {
      break;
    }
  }
  const int32_t digitsEnd = i;
  int64_t exponent = 0;
  if (i < n) {
    // Whatever stops the digits must be an exponent letter with at least one byte after it; any
    // other trailing byte, a blank included, rejects the whole text.
    if ((p[i] != 'E' && p[i] != 'e') || i + 1 >= n) return def;
    const int32_t e = ParseInt32Def(p + i + 1, n - i - 1, INT32_MAX);
    // INT32_MAX doubles as the failure mark, so an exponent of exactly that value is refused as
    // well.
    if (e == INT32_MAX) return def;
    exponent = e;
  }
  // The syntax is checked above; the value is the nearest double to the
  // decimal text, which repeated multiplication would miss ("0.3" would read
  // as 0.30000000000000004).
  std::string text(reinterpret_cast<const char*>(p) + digitsStart, reinterpret_cast<const char*>(p) + digitsEnd);
  // A range without digits, such as "." or a lone sign, reads as zero and not as def.
  if (text == "." || text.empty()) text = "0";
  text += "e" + std::to_string(exponent);
  double value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // Reached when the value is outside the range of a double. "1.25e400" has mantissa 125 and two
  // decimals, so it is scaled by ten to the 398th, which overflows to infinity; a far too small
  // value ends as 0.
  if (r.ec != std::errc()) value = mantissa * PowerOfTen(exponent - decimals);
  return negative ? -value : value;
}

// ---- code point sources of the comparisons and hashes ----

// Code points of a byte range; -1 for an invalid sequence, one that runs
// past the range, or a value beyond Unicode.
struct TUtf8Source {
  const uint8_t* Buffer;
  // Members are initialised in this order, and End is clipped to Size, so Size must stay declared
  // before it. A null buffer gets size 0 and the source is empty from the start.
  int32_t Size, Pos, End;
  TUtf8Source(const uint8_t* buffer, int32_t size, int32_t start, int32_t end)
      : Buffer(buffer), Size(buffer ? size : 0), Pos(std::max(start, 0)), End(std::min(end, Size)) {}
  bool More() const { return Pos < End; }
  int32_t Next() {
    const uint8_t b = Buffer[Pos];
    if (b < 0x80) {
      ++Pos;
      return b;
    }
    // Decoding is bounded by Size, not End, so a sequence cut by the range is still read whole.
    // Pos then lies past End, which yields -1 here and ends the iteration.
    const int32_t c = DecodeUtf8Char(Buffer, Size, Pos);
    return Pos > End || c >= 0x110000 ? -1 : c;
  }
};

// Code points of a UTF-16 range (1-based start), surrogate pairs joined.
struct TUtf16Source {
  // Held by reference: the string must outlive the source.
  const String& Text;
  int32_t Pos, End;
  TUtf16Source(const String& s, int32_t start, int32_t count) : Text(s) {
    ClipTextRange(TextLength(s), start, count);
    // The clipped 1-based start becomes a 0-based position.
    Pos = start - 1;
    End = Pos + count;
  }
  bool More() const { return Pos < End; }
  int32_t Next() { return static_cast<int32_t>(NextCodePoint(Text, Pos, End)); }
};

// The -1 of an invalid sequence skips folding, so it stays below every code point and two invalid
// sequences compare equal.
inline int32_t FoldIf(int32_t c, bool ignoreCase) {
  return ignoreCase && c >= 0 ? static_cast<int32_t>(CaseFoldChar(static_cast<uint32_t>(c))) : c;
}

template <class A, class B>
int32_t CompareSources(A a, B b, bool ignoreCase) {
  // The first differing pair decides, and its difference is returned, so callers may rely on the
  // sign only. When one side runs out first it is the smaller: "ab" against "abc" gives -1.
  while (a.More() && b.More()) {
    const int32_t d = FoldIf(a.Next(), ignoreCase) - FoldIf(b.Next(), ignoreCase);
    if (d != 0) return d;
  }
  return a.More() ? 1 : b.More() ? -1 : 0;
}

template <class Source>
uint32_t HashSource(Source s, bool ignoreCase) {
  uint32_t h = 0;
  while (s.More()) {
    const int32_t c = s.Next();
    // Invalid sequences add nothing to the hash. Texts that compare equal still hash equally,
    // because they have the same code points in the same order.
    if (c >= 0) h = HashCodePoint(h, FoldIf(c, ignoreCase));
  }
  return h;
}

std::string_view AsciiOf(const String& s, std::string& holder) {
  // Each UTF-16 unit is narrowed to one char, so this suits ASCII text only, such as formatted
  // numbers and GUIDs. The returned view points into holder, which must live as long as the view
  // is used.
  holder.assign(s.begin(), s.end());
  return holder;
}

}  // namespace

// ---- TByteString ------------------------------------------------------------

TByteString TByteString::FromStr(const String& s) {
  TByteString b;
  b.SetStr(s);
  return b;
}

TByteString TByteString::FromUtf8(std::string_view utf8) {
  TByteString b;
  b.SetFromBuffer(utf8.data(), static_cast<int32_t>(utf8.size()));
  return b;
}

void TByteString::SetStr(const String& s, int32_t start, int32_t count) { SetData(UnicodeToUtf8Bytes(s, start, count)); }

void TByteString::SetInt(int32_t value) {
  TByteStringBuilder b;
  // Position -1 means append; see InsertGap.
  b.InsertInt(-1, value);
  b.MoveTo(*this);
}

void TByteString::SetGUID(const TGUID& guid) {
  TByteStringBuilder b;
  b.InsertGUID(-1, guid);
  b.MoveTo(*this);
}

void TByteString::SetFloat(double value, int32_t decimals) {
  TByteStringBuilder b;
  b.InsertFloat(-1, value, decimals);
  b.MoveTo(*this);
}

void TByteString::SetIntArray(const std::vector<int32_t>& values, int32_t start, int32_t count, uint8_t separator) {
  TByteStringBuilder b;
  // An empty range skips the loop, and MoveTo then leaves an empty string. Separators go between
  // the items only, so 1, 2, 3 with a comma gives "1,2,3".
  if (ClipByteRange(static_cast<int32_t>(values.size()), start, count))
    for (int32_t i = start; i < start + count; ++i) {
      if (i > start) b.AppendByte(separator);
      b.InsertInt(-1, values[static_cast<size_t>(i)]);
    }
  b.MoveTo(*this);
}

void TByteString::SetFloatArray(const std::vector<double>& values, int32_t decimals, int32_t start, int32_t count,
                                uint8_t separator) {
  TByteStringBuilder b;
  if (ClipByteRange(static_cast<int32_t>(values.size()), start, count))
    for (int32_t i = start; i < start + count; ++i) {
      if (i > start) b.AppendByte(separator);
      b.InsertFloat(-1, values[static_cast<size_t>(i)], decimals);
    }
  b.MoveTo(*this);
}

void TByteString::SetData(TByteDynArray data) {
  // Emptiness is stored as a null pointer and not as an empty array, which is why ToUtf8 tests
  // Data_ before reading it.
  if (data.empty())
    Data_.reset();
  else
    Data_ = std::make_shared<const TByteDynArray>(std::move(data));
}

void TByteString::SetFromArray(const TByteDynArray& data, int32_t start, int32_t count) {
  if (!ClipByteRange(static_cast<int32_t>(data.size()), start, count)) {
    Clear();
    return;
  }
  SetData(TByteDynArray(data.begin() + start, data.begin() + start + count));
}

void TByteString::SetFromBuffer(const void* buffer, int32_t count) {
  if (buffer == nullptr || count <= 0) {
    Clear();
    return;
  }
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  // The copy is complete before SetData lets go of the old array, so the buffer may point into
  // this string's own bytes, as it does when CopyTo writes a part back to its source.
  SetData(TByteDynArray(p, p + count));
}

int32_t TByteString::GetRangeLength(int32_t start, int32_t count) const {
  Clip(start, count);
  return count;
}

void TByteString::GetStr(String& out, int32_t start, int32_t count) const {
  out = Utf8BufferToUnicode(Bytes(), GetLength(), start, count);
}

String TByteString::ToStr() const {
  String s;
  GetStr(s);
  return s;
}

std::string TByteString::ToUtf8() const {
  return Data_ ? std::string(Data_->begin(), Data_->end()) : std::string();
}

// The whole range shares the array with dest unless unique asks for a separate copy; a partial
// range is copied in either case. An empty range clears dest.
void TByteString::CopyTo(TByteString& dest, int32_t start, int32_t count, bool unique) const {
  if (!Clip(start, count)) {
    dest.Clear();
  } else if (start == 0 && count == GetLength() && !unique) {
    dest = *this;
  } else {
    dest.SetFromBuffer(Bytes() + start, count);
  }
}

int32_t TByteString::CopyToBuffer(int32_t start, int32_t count, void* buffer, int32_t bufferSize,
                                  int32_t bufferStart) const {
  if (buffer == nullptr || bufferStart < 0 || !Clip(start, count)) return 0;
  // Copies what fits and returns that number: 10 bytes wanted into a buffer of 8 from offset 5
  // gives 3. The 64-bit difference cannot overflow.
  const int32_t n = std::min<int64_t>(count, int64_t(bufferSize) - bufferStart);
  if (n <= 0) return 0;
  std::memcpy(static_cast<uint8_t*>(buffer) + bufferStart, Bytes() + start, static_cast<size_t>(n));
  return n;
}

// The range selects a part of other, which is compared with the whole of this string. When both
// share one array, only the full range can match, so no bytes need comparing.
bool TByteString::Equals(const TByteString& other, int32_t start, int32_t count) const {
  if (SameData(other)) {
    other.Clip(start, count);
    return start == 0 && count == GetLength();
  }
  return EqualsBuffer(other.Bytes(), other.GetLength(), start, count);
}

bool TByteString::EqualsBuffer(const void* buffer, int32_t bufferSize, int32_t start, int32_t count) const {
  if (buffer == nullptr) bufferSize = 0;
  ClipByteRange(bufferSize, start, count);
  // The length test comes first so that memcmp stays within both ranges, and a count of 0 keeps
  // null pointers away from it.
  return count == GetLength() &&
         (count == 0 || std::memcmp(Bytes(), static_cast<const uint8_t*>(buffer) + start, static_cast<size_t>(count)) == 0);
}

int32_t TByteString::SkipToSet(int32_t start, const TCharSet& set) const {
  const int32_t n = GetLength();
  for (int32_t i = std::max(start, 0); i < n; ++i)
    if (set.test(GetByte(i))) return i;
  return n;
}

int32_t TByteString::SkipSet(int32_t start, const TCharSet& set) const {
  const int32_t n = GetLength();
  for (int32_t i = std::max(start, 0); i < n; ++i)
    if (!set.test(GetByte(i))) return i;
  return n;
}

bool TByteString::GetLineLength(int32_t start, int32_t& length) const {
  const int32_t n = GetLength();
  length = 0;
  // False means that start is outside the text; an empty line inside it returns true with length
  // 0.
  if (start < 0 || start >= n) return false;
  int32_t i = start;
  while (i < n && GetByte(i) != 13 && GetByte(i) != 10) ++i;
  length = i - start;
  return true;
}

bool TByteString::NextLine(int32_t& start, int32_t& length) const {
  const int32_t n = GetLength();
  // Continues from the end of the current line, as left in start and length by the previous call
  // or by GetLineLength.
  int32_t p = std::max(start, 0) + std::max(length, 0);
  bool brk = false;
  if (p < n && (GetByte(p) == 13 || GetByte(p) == 10)) {
    const uint8_t first = GetByte(p++);
    // CR LF and LF CR count as one break, two equal bytes as two. In "ab", CR, LF, LF, "cd" the
    // step from the first line lands on offset 4 with length 0, the next one on offset 5 with
    // length 2.
    if (p < n && (GetByte(p) == 13 || GetByte(p) == 10) && GetByte(p) != first) ++p;
    brk = true;
  }
  // After a break at the very end the result is still true, with start at the text length and
  // length 0.
  start = std::min(p, n);
  GetLineLength(start, length);
  return brk;
}

int32_t TByteString::ToIntDef(int32_t def, int32_t start, int32_t count) const {
  if (!Clip(start, count)) return def;
  return ParseInt32Def(Bytes() + start, count, def);
}

int64_t TByteString::ToInt64Def(int64_t def, int32_t start, int32_t count) const {
  if (!Clip(start, count)) return def;
  bool negative;
  uint64_t m;
  // Both limits are INT64_MAX, so the negation below cannot overflow; the text of the smallest
  // int64_t gives def.
  if (!ParseInteger(Bytes() + start, count, INT64_MAX, INT64_MAX, negative, m)) return def;
  return negative ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
}

double TByteString::ToFloatDef(double def, int32_t start, int32_t count) const {
  if (!Clip(start, count)) return def;
  return ParseFloatDef(Bytes() + start, count, def);
}

uint32_t TByteString::HexToIntDef(uint32_t def, int32_t start, int32_t count) const {
  // An empty range gives 0, while def is kept for a byte that is not a hex digit.
  if (!Clip(start, count)) return 0;
  uint32_t value = 0;
  for (int32_t i = start; i < start + count; ++i) {
    const int32_t d = HexDigitValue(GetByte(i));
    if (d < 0) return def;
    // Beyond eight digits the leading ones are shifted out: "123456789" gives 0x23456789.
    value = (value << 4) | static_cast<uint32_t>(d);
  }
  return value;
}

bool TByteString::IsTrue(int32_t start, int32_t count) const {
  return Clip(start, count) && count == 1 && GetByte(start) == '1';
}

bool TByteString::ToBoolDef(bool def, int32_t start, int32_t count) const {
  // Only a single '0' or '1' counts; longer text such as "01" gives def.
  if (start < 0 || !Clip(start, count) || count != 1) return def;
  const uint8_t b = GetByte(start);
  return b == '1' ? true : b == '0' ? false : def;
}

int32_t TByteString::Compare(const TByteString& other, int32_t start, int32_t count) const {
  // The range is taken from other and compared with the whole of this string, as in Equals.
  other.Clip(start, count);
  return CompareUtf8(Bytes(), GetLength(), other.Bytes(), other.GetLength(), 0, GetLength(), start, start + count);
}

int32_t TByteString::CompareIgnoreCase(const TByteString& other, int32_t start, int32_t count) const {
  other.Clip(start, count);
  return CompareUtf8IgnoreCase(Bytes(), GetLength(), other.Bytes(), other.GetLength(), 0, GetLength(), start,
                               start + count);
}

int32_t TByteString::CompareBuffer(const void* buffer, int32_t size, int32_t start, int32_t count) const {
  if (buffer == nullptr) size = 0;
  ClipByteRange(size, start, count);
  return CompareUtf8(Bytes(), GetLength(), static_cast<const uint8_t*>(buffer), size, 0, GetLength(), start,
                     start + count);
}

int32_t TByteString::CompareStr(const String& s, int32_t start, int32_t count) const {
  return CompareUtf8Str(Bytes(), GetLength(), 0, GetLength(), s, start, count);
}

int32_t TByteString::CompareStrIgnoreCase(const String& s, int32_t start, int32_t count) const {
  return CompareUtf8StrIgnoreCase(Bytes(), GetLength(), 0, GetLength(), s, start, count);
}

int32_t TByteString::CompareStrRange(int32_t byteStart, int32_t byteCount, const String& s, int32_t start,
                                     int32_t count) const {
  // The byte range is 0-based, while start in the UTF-16 string is 1-based.
  Clip(byteStart, byteCount);
  return CompareUtf8Str(Bytes(), GetLength(), byteStart, byteStart + byteCount, s, start, count);
}

int32_t TByteString::CompareStrRangeIgnoreCase(int32_t byteStart, int32_t byteCount, const String& s, int32_t start,
                                               int32_t count) const {
  Clip(byteStart, byteCount);
  return CompareUtf8StrIgnoreCase(Bytes(), GetLength(), byteStart, byteStart + byteCount, s, start, count);
}

uint32_t TByteString::Hash(int32_t start, int32_t count) const {
  Clip(start, count);
  return HashUtf8(Bytes(), GetLength(), start, start + count);
}

uint32_t TByteString::HashIgnoreCase(int32_t start, int32_t count) const {
  Clip(start, count);
  return HashUtf8IgnoreCase(Bytes(), GetLength(), start, start + count);
}

// ---- TByteStringBuilder -----------------------------------------------------

int32_t TByteStringBuilder::InsertGap(int32_t position, int32_t count, int32_t fill) {
  // The size of Data is the capacity and Length the used part. With no buffer yet the position
  // does not matter, and at least 16 bytes are allocated, already zeroed.
  if (Data.empty()) {
    Length = 0;
    if (count < 1) return 0;
    Data.assign(static_cast<size_t>(std::max(count, 16)), 0);
    Length = count;
    if (fill >= 1 && fill <= 255) std::memset(Data.data(), fill, static_cast<size_t>(count));
    return 0;
  }
  // Read as unsigned, a negative position is huge, so -1 and anything from Length upward all mean
  // the end.
  const int32_t p = static_cast<uint32_t>(position) < static_cast<uint32_t>(Length) ? position : Length;
  if (count < 1) return p;
  // Over the limit nothing is changed and -1 is returned, which the inserting methods pass on.
  if (int64_t(Length) + count > TByteString::MaxRange) return -1;
  const int32_t newLength = Length + count;
  // Doubling needs a capacity above 0, which the branch for empty Data guarantees. With 16 bytes,
  // 10 of them used, inserting 30 needs 40 and grows to 64.
  size_t capacity = Data.size();
  while (capacity < static_cast<size_t>(newLength)) capacity *= 2;
  Data.resize(capacity, 0);
  uint8_t* d = Data.data();
  // The tail overlaps its new place, hence memmove. A gap inside the text keeps its old bytes
  // until it is filled or overwritten.
  std::memmove(d + p + count, d + p, static_cast<size_t>(Length - p));
  // Bytes past Length are kept 0, so a gap at the end is 0 even unfilled.
  if ((fill >= 0 && fill <= 255 && p < Length) || (fill >= 1 && fill <= 255))
    std::memset(d + p, fill, static_cast<size_t>(count));
  Length = newLength;
  return p;
}

// Opens an unfilled gap and overwrites all of it. The source must not lie in this builder's own
// buffer, because growing may reallocate it before the copy.
int32_t TByteStringBuilder::InsertBytes(int32_t position, const uint8_t* bytes, int32_t count) {
  const int32_t p = InsertGap(position, count, -1);
  if (p >= 0 && count > 0) std::memcpy(Data.data() + p, bytes, static_cast<size_t>(count));
  return p;
}

int32_t TByteStringBuilder::AppendByte(uint8_t b) { return InsertBytes(-1, &b, 1); }

int32_t TByteStringBuilder::InsertString(int32_t position, const TByteString& s, int32_t start, int32_t count) {
  ClipByteRange(s.GetLength(), start, count);
  // The offset is added only for a non-empty range, so an empty string contributes no pointer
  // arithmetic.
  return InsertBytes(position, s.Bytes() + (count > 0 ? start : 0), count);
}

int32_t TByteStringBuilder::InsertBuffer(int32_t position, const void* buffer, int32_t size, int32_t start,
                                         int32_t count) {
  if (buffer == nullptr) size = 0;
  ClipByteRange(size, start, count);
  return InsertBytes(position, static_cast<const uint8_t*>(buffer) + (count > 0 ? start : 0), count);
}

int32_t TByteStringBuilder::InsertStr(int32_t position, const String& s, int32_t start, int32_t count) {
  ClipTextRange(TextLength(s), start, count);
  // Measures first, so that the gap has exactly the encoded length and the encoder below can be
  // stopped at its end.
  const int32_t n = Utf8LengthOfRange(s, start, count);
  const int32_t p = InsertGap(position, n, -1);
  if (p >= 0 && n > 0) {
    int32_t pos = p;
    EncodeUtf8Into(s, start, count, Data.data(), static_cast<int32_t>(Data.size()), pos, p + n);
  }
  return p;
}

int32_t TByteStringBuilder::InsertInt(int32_t position, int32_t value) { return InsertInt64(position, value); }

int32_t TByteStringBuilder::InsertInt64(int32_t position, int64_t value) {
  // The longest int64_t text has 20 characters. No terminator is written, so the length comes from
  // the returned end pointer.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return InsertBytes(position, reinterpret_cast<const uint8_t*>(buf), static_cast<int32_t>(r.ptr - buf));
}

int32_t TByteStringBuilder::InsertFloat(int32_t position, double value, int32_t decimals) {
  std::string holder;
  const std::string_view text = AsciiOf(FloatToStrTrimmed(value, decimals), holder);
  return InsertBytes(position, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
}

int32_t TByteStringBuilder::InsertHex(int32_t position, uint32_t value, int32_t digits) {
  static const char kHex[] = "0123456789ABCDEF";
  if (digits < 1) return InsertGap(position, 0, -1);
  std::vector<uint8_t> text(static_cast<size_t>(digits));
  // Fewer digits than the value needs drop the high ones: 0x1A2B in 3 digits is "A2B". From the
  // ninth digit on a '0' is written, since shifting a 32-bit value by 32 or more is undefined.
  for (int32_t k = 0; k < digits; ++k)  // k-th nibble from the low end
    text[static_cast<size_t>(digits - 1 - k)] = static_cast<uint8_t>(kHex[k < 8 ? (value >> (4 * k)) & 15 : 0]);
  return InsertBytes(position, text.data(), digits);
}

int32_t TByteStringBuilder::InsertGUID(int32_t position, const TGUID& guid) {
  std::string holder;
  const std::string_view text = AsciiOf(GUIDToString(guid), holder);
  return InsertBytes(position, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
}

int32_t TByteStringBuilder::Delete(int32_t index, int32_t count) {
  const int32_t length = GetLength();
  if (index < 0 || index >= length || count < 1) return 0;
  // Limits the count to what is left: from index 7 of 10 bytes a count of 5 removes 3.
  const int32_t n = std::min(count, length - index);
  uint8_t* d = Data.data();
  std::memmove(d + index, d + index + n, static_cast<size_t>(length - index - n));
  // Restores the rule that bytes past Length are 0, on which InsertGap relies for gaps at the end.
  std::memset(d + length - n, 0, static_cast<size_t>(n));
  Length = length - n;
  return n;
}

void TByteStringBuilder::GetStr(String& out, int32_t start, int32_t count) const {
  out = Utf8BufferToUnicode(Data.data(), GetLength(), start, count);
}

void TByteStringBuilder::GetBytes(TByteDynArray& out, int32_t start, int32_t count) const {
  out.clear();
  if (ClipByteRange(GetLength(), start, count)) out.assign(Data.begin() + start, Data.begin() + start + count);
}

void TByteStringBuilder::MoveTo(TByteString& out) {
  // Cuts off the spare capacity, which would otherwise become part of the string. The array is
  // then moved, not copied, and the builder is left empty and ready for reuse.
  Data.resize(static_cast<size_t>(GetLength()));
  out.SetData(std::move(Data));
  Data = TByteDynArray();
  Length = 0;
}

// ---- TCommaList -------------------------------------------------------------

void TCommaList::Clear() {
  Text.Clear();
  // Packed selects the storage. 0 means no separators; a negative value, with the top bit set,
  // holds up to five positions in 6-bit fields; a positive value is the number of entries used in
  // Positions.
  Packed = 0;
  Positions = TIntegerDynArray();
}

void TCommaList::Init(const TByteString& text, uint8_t separator) { InitFrom(text, -1, separator); }

void TCommaList::InitFrom(const TByteString& text, int32_t start, uint8_t separator) {
  Clear();
  Text = text;
  const int32_t n = text.GetLength();
  // A start past the end records no separator, so the whole text is one field.
  if (start >= n) return;
  // The byte at start is taken as a separator without being examined. For "abc=1,2" with start 3
  // and a comma, the fields are "abc", "1" and "2".
  if (start >= 0) AddSeparator(start);
  // Any negative start means "from the first byte".
  for (int32_t i = std::max(start + 1, 0); i < n; ++i)
    if (text.GetByte(i) == separator) AddSeparator(i);
}

void TCommaList::InitStr(const String& text, uint8_t separator) { Init(TByteString::FromStr(text), separator); }

int32_t TCommaList::SeparatorCount() const {
  if (Packed >= 0) return Packed;
  // Each 6-bit field holds its position plus 1, so the first zero field marks the end of the used
  // ones.
  const uint32_t bits = static_cast<uint32_t>(Packed);
  int32_t n = 0;
  while (n < 5 && ((bits >> (6 * n)) & 63) != 0) ++n;
  return n;
}

void TCommaList::AddSeparator(int32_t position) {
  if (Packed > 0) {
    if (Positions.size() <= static_cast<size_t>(Packed)) Positions.resize(Positions.empty() ? 8 : Positions.size() * 2);
    Positions[static_cast<size_t>(Packed++)] = position;
    return;
  }
  const int32_t n = SeparatorCount();
  // A position plus 1 must fit in 6 bits, so 62 is the last that can be packed. Positions 1 and 3
  // are stored as 2 and 4 shifted left by 6, that is 258, plus the top bit.
  if (n < 5 && position >= 0 && position < 63) {
    Packed = static_cast<int32_t>(static_cast<uint32_t>(Packed) | (static_cast<uint32_t>(position + 1) << (6 * n)) |
                                  0x80000000u);
    return;
  }
  // A sixth separator or a position from 63 on moves everything to the array, whose 8 entries hold
  // the at most six positions.
  TIntegerDynArray positions(8);
  // GetSeparator still decodes the packed form here, so Packed may change only after this loop.
  for (int32_t k = 0; k < n; ++k) positions[static_cast<size_t>(k)] = GetSeparator(k);
  positions[static_cast<size_t>(n)] = position;
  Positions = std::move(positions);
  Packed = n + 1;
}

// An empty text has no fields, but a text without separators has one, and "a,,b" has three.
int32_t TCommaList::GetCount() const { return Text.IsEmpty() ? 0 : SeparatorCount() + 1; }

int32_t TCommaList::GetSeparator(int32_t index) const {
  if (index < 0 || index >= SeparatorCount()) return -1;
  if (Packed >= 0) return Positions[static_cast<size_t>(index)];
  return static_cast<int32_t>((static_cast<uint32_t>(Packed) >> (6 * index)) & 63) - 1;
}

// Returns false for an empty field as well as for an index out of range, so the getters below
// treat both alike and fall back to their default. In "a,,b" index 1 gives start 2 with length 0,
// index 2 gives start 3 with length 1.
bool TCommaList::GetFieldRange(int32_t index, int32_t& start, int32_t& length) const {
  const int32_t n = GetCount(), textLength = Text.GetLength();
  length = 0;
  if (index < 0) {
    start = 0;
    return false;
  }
  if (index >= n) {
    start = textLength;
    return false;
  }
  start = index == 0 ? 0 : GetSeparator(index - 1) + 1;
  const int32_t end = index == n - 1 ? textLength : GetSeparator(index);
  length = std::max(end - start, 0);
  return length > 0;
}

void TCommaList::GetStr(String& out, int32_t index) const { GetStrDef(out, index, String()); }

void TCommaList::GetStrDef(String& out, int32_t index, const String& def) const {
  int32_t start, length;
  if (GetFieldRange(index, start, length))
    Text.GetStr(out, start, length);
  else
    out = def;
}

void TCommaList::GetField(TByteString& out, int32_t index) const {
  int32_t start, length;
  // Without separators the field is the whole text, and CopyTo then shares its array.
  if (GetFieldRange(index, start, length))
    Text.CopyTo(out, start, length, false);
  else
    out = EmptyByteString;
}

int32_t TCommaList::GetInt(int32_t index, int32_t def) const {
  int32_t start, length;
  return GetFieldRange(index, start, length) ? Text.ToIntDef(def, start, length) : def;
}

double TCommaList::GetFloat(int32_t index, double def) const {
  int32_t start, length;
  return GetFieldRange(index, start, length) ? Text.ToFloatDef(def, start, length) : def;
}

bool TCommaList::GetBool(int32_t index, bool def) const {
  int32_t start, length;
  return GetFieldRange(index, start, length) ? Text.ToBoolDef(def, start, length) : def;
}

// ---- TByteStringList and TPListParser ---------------------------------------

int32_t AppendByteStringSlot(TByteStringArray& items, int32_t& count, size_t initialCapacity, bool& grown) {
  // An empty array restarts at slot 0 whatever count holds. initialCapacity must be at least 1, or
  // there would be no slot to hand out.
  const int32_t n = items.empty() ? 0 : count;
  grown = static_cast<size_t>(n) >= items.size();
  if (grown) items.resize(items.empty() ? initialCapacity : items.size() * 2);
  // A slot beyond the old count may still hold an earlier value, so it is emptied before use.
  items[static_cast<size_t>(n)] = TByteString();
  count = n + 1;
  return n;
}

int32_t TByteStringList::AllocSlot() {
  bool grown;
  return AppendByteStringSlot(Items, Count, 16, grown);
}

int32_t TByteStringList::Add(const TByteString& s) {
  const int32_t index = AllocSlot();
  Items[static_cast<size_t>(index)] = s;
  return index;
}

// The order of the calls fixes both the value slot of a name and the order in which Parse expects
// the keys.
void TPListParser::AddName(const String& name, int32_t /*slot*/) { Names.Add(TByteString::FromStr(name)); }

int32_t TPListParser::Parse(TByteStringList& values, const TByteString& text, uint8_t keySeparator,
                            uint8_t pairSeparator) const {
  const int32_t slots = Names.GetCount();
  // The array grows when needed but does not shrink; the surplus items are emptied along with the
  // slots.
  values.Items.resize(std::max<size_t>(values.Items.size(), static_cast<size_t>(slots)));
  for (TByteString& v : values.Items) v.Clear();
  values.Count = slots;

  const int32_t n = text.GetLength();
  auto blank = [&](int32_t i) { return text.GetByte(i) <= 32; };
  int32_t pos = 0, pairs = 0, nameIndex = 0;
  while (pos < n) {
    while (pos < n && blank(pos)) ++pos;
    const int32_t nameStart = pos;
    while (pos < n && text.GetByte(pos) != keySeparator) ++pos;
    // Failure returns the complement of the key's offset. That is negative even for offset 0, so
    // it cannot be confused with a count of 0 pairs.
    if (pos >= n) return ~nameStart;
    int32_t nameEnd = pos;
    while (nameEnd > nameStart && blank(nameEnd - 1)) --nameEnd;
    int32_t found = -1;
    // The search starts at the last match, so keys may be left out or repeated but must follow the
    // order of the names. With names a, b and c, "a=1;c=3" fills slots 0 and 2, while "b=1;a=2"
    // fails at offset 4 and returns -5.
    for (int32_t k = nameIndex; k < slots && found < 0; ++k)
      if (Names.Get(k).CompareIgnoreCase(text, nameStart, nameEnd - nameStart) == 0) found = k;
    if (found < 0) return ~nameStart;
    nameIndex = found;
    ++pos;  // the key separator
    while (pos < n && blank(pos)) ++pos;
    const int32_t valueStart = pos;
    while (pos < n && text.GetByte(pos) != pairSeparator) ++pos;
    int32_t valueEnd = pos;
    while (valueEnd > valueStart && blank(valueEnd - 1)) --valueEnd;
    if (pos < n) ++pos;  // the pair separator
    // A blank value is not copied, so the slot keeps what it had.
    if (valueEnd > valueStart) text.CopyTo(values.Items[static_cast<size_t>(found)], valueStart, valueEnd - valueStart, false);
    ++pairs;
  }
  return pairs;
}

// ---- plain routines ---------------------------------------------------------

namespace {

// One sequence without joining surrogates.
int32_t DecodeOneUtf8(const uint8_t* buffer, int32_t size, int32_t& position) {
  // Apart from this case at least one byte is consumed, so loops over a range come to an end.
  if (position >= size) return -1;
  const uint8_t b = buffer[position++];
  if (b < 0x80) return b;
  auto skipContinuations = [&] {
    while (position < size && (buffer[position] & 0xC0) == 0x80) ++position;
  };
  int32_t more;
  int32_t value;
  if (b < 0xC0 || b >= 0xFE) {
    // A stray continuation byte, or 0xFE or 0xFF, is reported once together with the continuation
    // bytes behind it.
    skipContinuations();
    return -1;
  } else if (b < 0xE0) {
    more = 1, value = b ^ 0xC0;
  } else if (b < 0xF0) {
    more = 2, value = b ^ 0xE0;
  } else if (b < 0xF8) {
    more = 3, value = b ^ 0xF0;
  } else if (b < 0xFC) {
    more = 4, value = b ^ 0xF8;
  } else {
    more = 5, value = b ^ 0xFC;
  }
  // A sequence cut off by the end of the buffer gives up all remaining bytes.
  if (int64_t(position) + more > size) {
    position = size;
    return -1;
  }
  // Each byte adds six bits to those of the lead byte: E2 82 AC starts with 2, becomes 130, then
  // 8364, which is U+20AC.
  for (; more > 0; --more) {
    const uint8_t c = buffer[position];
    // The offending byte is not consumed, so decoding resumes with it: E2 41 42 gives -1, then 41
    // and 42 as themselves.
    if ((c & 0xC0) != 0x80) return -1;
    ++position;
    // Six-byte forms reach 31 bits; the value is only compared with the
    // Unicode limit by the callers.
    value = static_cast<int32_t>((static_cast<uint32_t>(value) << 6) | (c & 0x3F));
  }
  return value;
}

}  // namespace

int32_t DecodeUtf8Char(const uint8_t* buffer, int32_t size, int32_t& position) {
  if (buffer == nullptr) return -1;
  const int32_t value = DecodeOneUtf8(buffer, size, position);
  if (value < 0 || !IsHighSurrogate(static_cast<uint32_t>(value))) return value;
  int32_t next = position;
  // A low surrogate takes three bytes and therefore a lead byte of at least 224, so other bytes
  // need no trial decoding.
  if (next < size && buffer[next] >= 224) {
    const int32_t low = DecodeOneUtf8(buffer, size, next);
    if (low >= 0 && IsLowSurrogate(static_cast<uint32_t>(low))) {
      // The position moves past the second sequence only when a pair was found; otherwise that
      // sequence is left for the next call.
      position = next;
      // ED A0 BD ED B8 80 decodes to D83D and DE00, so 65536 + 61 * 1024 + 512 gives U+1F600, the
      // same code point as its four-byte form.
      return 0x10000 + (value - 0xD800) * 1024 + (low - 0xDC00);
    }
  }
  return value;
}

int32_t CompareUtf8(const uint8_t* a, int32_t sizeA, const uint8_t* b, int32_t sizeB, int32_t startA, int32_t endA,
                    int32_t startB, int32_t endB) {
  return CompareSources(TUtf8Source(a, sizeA, startA, endA), TUtf8Source(b, sizeB, startB, endB), false);
}

int32_t CompareUtf8IgnoreCase(const uint8_t* a, int32_t sizeA, const uint8_t* b, int32_t sizeB, int32_t startA,
                              int32_t endA, int32_t startB, int32_t endB) {
  return CompareSources(TUtf8Source(a, sizeA, startA, endA), TUtf8Source(b, sizeB, startB, endB), true);
}

int32_t CompareUtf8Str(const uint8_t* buffer, int32_t size, int32_t byteStart, int32_t byteEnd, const String& s,
                       int32_t start, int32_t count) {
  return CompareSources(TUtf8Source(buffer, size, byteStart, byteEnd), TUtf16Source(s, start, count), false);
}

int32_t CompareUtf8StrIgnoreCase(const uint8_t* buffer, int32_t size, int32_t byteStart, int32_t byteEnd,
                                 const String& s, int32_t start, int32_t count) {
  return CompareSources(TUtf8Source(buffer, size, byteStart, byteEnd), TUtf16Source(s, start, count), true);
}

uint32_t HashByteStep(uint32_t hash, uint8_t b) {
  hash += b;
  // Subtracts the sum rotated left by 13 bits, with 32-bit wraparound: hash 0 and byte 1 give 1 -
  // 8192, that is 0xFFFFE001.
  return hash - ((hash << 13) | (hash >> 19));
}

// The seed carries the hash on, so hashing a text in consecutive parts gives the same result as
// hashing it at once.
uint32_t HashBytes(uint32_t seed, const uint8_t* buffer, int32_t size, int32_t start, int32_t end) {
  if (buffer == nullptr) return seed;
  end = std::min(end, size);
  for (int32_t i = std::max(start, 0); i < end; ++i) seed = HashByteStep(seed, buffer[i]);
  return seed;
}

uint32_t HashCodePoint(uint32_t hash, int32_t c) {
  if (c < 0 || c >= 0x110000) return hash;
  char16_t units[2];
  // A code point above U+FFFF is hashed as its two surrogates, each encoded on its own, so the
  // result need not match HashBytes over the four-byte sequence.
  const int32_t n = CodePointToSurrogates(static_cast<uint32_t>(c), units[0], units[1]) ? 2 : 1;
  for (int32_t k = 0; k < n; ++k) {
    uint8_t bytes[3];
    const int32_t len = EncodeUtf8Unit(units[k], bytes);
    hash = HashBytes(hash, bytes, len, 0, len);
  }
  return hash;
}

uint32_t HashUtf8(const uint8_t* buffer, int32_t size, int32_t start, int32_t end) {
  return HashSource(TUtf8Source(buffer, size, start, end), false);
}

uint32_t HashUtf8IgnoreCase(const uint8_t* buffer, int32_t size, int32_t start, int32_t end) {
  return HashSource(TUtf8Source(buffer, size, start, end), true);
}

uint32_t HashStrIgnoreCase(const String& s, int32_t start, int32_t count) {
  // Uses the same steps as HashUtf8IgnoreCase, so well-formed text hashes alike in UTF-16 and
  // UTF-8. The start is 1-based here and 0-based there.
  return HashSource(TUtf16Source(s, start, count), true);
}

int32_t WriteIntToBuffer(int64_t value, uint8_t* buffer, int32_t size, int32_t position, int32_t limit) {
  char text[24];
  const int32_t n = static_cast<int32_t>(std::to_chars(text, text + sizeof text, value).ptr - text);
  // The limit is an end offset in the buffer, not a count. When the digits do not fit, nothing is
  // written and the negated length tells how much room is needed: -120 at position 6 with limit 9
  // returns -4.
  if (buffer == nullptr || position < 0 || int64_t(position) + n > std::min(size, limit)) return -n;
  std::memcpy(buffer + position, text, static_cast<size_t>(n));
  return n;
}
