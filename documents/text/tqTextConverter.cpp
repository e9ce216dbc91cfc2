/*
 * Turns bytes into UTF-16 units and chooses the decoder from a sample of the data. Detection runs
 * the UTF-16 statistics first, then asks the enabled classes of the registry in order, and a cache
 * supplies the instance. The user of a converter sets Fill and calls Read repeatedly; Read pulls
 * bytes through Ensure and FillBuffer and moves BufferPos and Position forward together. Reset
 * must come before a converter is put on other data, or its read-ahead bytes would be decoded as
 * part of that data.
 */
#include "documents/text/tqTextConverter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/text/tqUnicode.h"

namespace {

// Clips (Start, Count) to a buffer; false when nothing is left.
bool ClipSample(int32_t BufferLength, int32_t& Start, int32_t& Count) {
  if (BufferLength <= 0) return false;
  return ClipByteRange(BufferLength, Start, Count);
}

// Bytes that do not occur in text: 0-8, 14-25 and 27.
bool IsControlByte(uint8_t b) { return b <= 8 || (b >= 14 && b <= 25) || b == 27; }

// Control bytes making up 0.005 or more of a range mark it as binary.
bool TooManyControls(int64_t Controls, int64_t Count) { return Controls > 0 && Controls * 200 >= Count; }

const uint8_t Utf8Mark[] = {0xEF, 0xBB, 0xBF};
const uint8_t Utf16LEMark[] = {0xFF, 0xFE};
const uint8_t Utf16BEMark[] = {0xFE, 0xFF};

template <class T>
TCommonConverter* CreateConverter() {
  return new T;
}

}  // namespace

// ---- TCustomConverter ------------------------------------------------------

TCustomConverter::TCustomConverter() : Buffer(BufferSize) {}

void TCustomConverter::Cleanup() {
  Buffer.clear();
  Buffer.shrink_to_fit();
  Fill = nullptr;
  TCommonConverter::Cleanup();
}

// Drops the read-ahead and the callback as well as the position, so Fill has to be set again
// afterwards; without it FillBuffer reports the end of the data.
void TCustomConverter::Reset() {
  BufferPos = 0;
  BufferCount = 0;
  Position = TTextPosition{};
  Fill = nullptr;
}

int32_t TCustomConverter::FillBuffer() {
  if (!Fill || Buffer.empty()) return 0;
  int32_t unread = Available();
  // The ranges can overlap, hence memmove. With BufferPos 32766 and BufferCount 32767, the one
  // unread byte moves to offset 0 and the callback is asked for 32767 bytes from offset 1.
  if (unread > 0 && BufferPos > 0) std::memmove(Buffer.data(), Buffer.data() + BufferPos, static_cast<size_t>(unread));
  BufferPos = 0;
  BufferCount = unread;
  int32_t space = BufferSize - unread;
  // A full buffer answers 0 just like the end of the data. Ensure does not run into this, because
  // its callers ask for 4 bytes at most.
  if (space <= 0) return 0;
  int32_t got = Fill(Buffer.data(), BufferSize, unread, space);
  // Keeps BufferCount inside the buffer whatever the callback reports; a negative answer counts as
  // the end of the data.
  got = std::clamp(got, 0, space);
  BufferCount += got;
  return got;
}

bool TCustomConverter::Ensure(int32_t Needed) {
  // The callback may deliver less than asked, so filling repeats until it brings nothing. Bytes
  // that did arrive stay available even when the answer is false.
  while (Available() < Needed)
    if (FillBuffer() == 0) return false;
  return true;
}

void TCustomConverter::SkipByteOrderMark(const uint8_t* Mark, int32_t Length) {
  // After any progress the same bytes are ordinary text. A mark that is passed over counts in
  // Bytes but not in Chars.
  if (Position.Bytes != 0 || Position.Chars != 0 || Position.Pending != 0) return;
  Ensure(Length);
  if (Available() >= Length && std::memcmp(Buffer.data() + BufferPos, Mark, static_cast<size_t>(Length)) == 0) {
    BufferPos += Length;
    Position.Bytes += Length;
  }
}

// ---- UTF-16 ---------------------------------------------------------------

bool TCustomConverter::ReadUnits(char16_t* Out, int32_t OutLength, int32_t& Index, int32_t Count, bool BigEndian) {
  // Count is an end index in Out, not a number of units: Index 10 with Count 50 delivers at most
  // 40 units.
  Count = std::min(Count, OutLength);
  if (Index < 0) return false;
  SkipByteOrderMark(BigEndian ? Utf16BEMark : Utf16LEMark, 2);
  // Surrogates pass through as two separate units here, so no second half is ever owed.
  Position.Pending = 0;
  // The offsets of the two halves within a pair: the bytes 41 00 give 0x0041 in little-endian
  // order and 0x4100 in big-endian order.
  const int hi = BigEndian ? 0 : 1, lo = 1 - hi;
  while (Index < Count) {
    // A single byte left at the end of the data stays unread, and the call still succeeds.
    if (Available() < 2 && !Ensure(2)) break;
    // Only whole pairs are taken. With 5 bytes available and room for 10 units, n is 2, and the
    // fifth byte waits for the refill that brings its partner.
    int32_t n = std::min(Available() / 2, Count - Index);
    const uint8_t* p = Buffer.data() + BufferPos;
    for (int32_t i = 0; i < n; ++i, p += 2) Out[Index++] = static_cast<char16_t>((p[hi] << 8) | p[lo]);
    BufferPos += 2 * n;
    Position.Chars += n;
    Position.Bytes += 2 * n;
  }
  return true;
}

bool TUnicodeConverter::Read(char16_t* Out, int32_t OutLength, int32_t& Index, int32_t Count) {
  return ReadUnits(Out, OutLength, Index, Count, false);
}

bool TBEConverter::Read(char16_t* Out, int32_t OutLength, int32_t& Index, int32_t Count) {
  return ReadUnits(Out, OutLength, Index, Count, true);
}

int32_t TUnicodeConverter::Detect(const uint8_t* Buffer, int32_t BufferLength, int32_t Start, int32_t Count) {
  // The mask removes the big-endian bits, so a sample recognised as the other byte order answers 0
  // here.
  return DetectUnicodeText(Buffer, BufferLength, Start, Count, 0xFF0F) != 0 ? 2 : 0;
}

int32_t TBEConverter::Detect(const uint8_t* Buffer, int32_t BufferLength, int32_t Start, int32_t Count) {
  return DetectUnicodeText(Buffer, BufferLength, Start, Count, 0x00F0) != 0 ? 2 : 0;
}

// ---- UTF-8 ----------------------------------------------------------------

int32_t TUTF8Converter::Detect(const uint8_t* Buffer, int32_t BufferLength, int32_t Start, int32_t Count) {
  if (!Buffer || !ClipSample(BufferLength, Start, Count)) return 0;
  const uint8_t* p = Buffer + Start;
  // The mark alone decides; the rest of the sample is not examined.
  if (Count >= 3 && std::memcmp(p, Utf8Mark, 3) == 0) return 2;
  bool nonAscii = false;
  // 64 bits wide because TooManyControls multiplies it by 200, which would overflow 32 bits from
  // about 10.7 million control bytes.
  int64_t controls = 0;
  int32_t i = 0;
  while (i < Count) {
    uint8_t b = p[i];
    if (b < 0x80) {
      if (IsControlByte(b)) ++controls;
      ++i;
      continue;
    }
    nonAscii = true;
    int32_t n;
    // Continuation bytes (0x80 to 0xBF) cannot start a sequence, and no sequence of up to four
    // bytes starts at 0xF8 or above.
    if (b < 0xC0 || b >= 0xF8)
      return 0;
    else if (b < 0xE0)
      n = 2;
    else if (b < 0xF0)
      n = 3;
    else
      n = 4;
    // A sequence cut off at the end of the sample is accepted.
    for (int32_t k = 1; k < n && i + k < Count; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return 0;
    i += n;
  }
  // One control byte in 200 bytes reaches the limit (1 * 200 >= 200), while one in 201 does not.
  if (TooManyControls(controls, Count)) return 0;
  // Pure ASCII reads the same in many 8-bit encodings, so it is only possible; a valid multi-byte
  // sequence makes the answer certain.
  return nonAscii ? 2 : 1;
}

bool TUTF8Converter::Read(char16_t* Out, int32_t OutLength, int32_t& Index, int32_t Count) {
  Count = std::min(Count, OutLength);
  if (Index < 0) return false;
  SkipByteOrderMark(Utf8Mark, 3);
  while (Index < Count) {
    if (Available() < 1 && !Ensure(1)) break;
    const uint8_t* p = Buffer.data() + BufferPos;
    uint8_t b = *p;
    if (b < 0x80) {
      // Runs of ASCII go through without the general decoder.
      int32_t n = 0, room = std::min(Available(), Count - Index);
      while (n < room && p[n] < 0x80) {
        Out[Index++] = p[n];
        ++n;
      }
      BufferPos += n;
      Position.Chars += n;
      Position.Bytes += n;
      Position.Pending = 0;
      continue;
    }
    int32_t n;
    uint32_t cp;
    // Returning before BufferPos and Position move leaves both at the offending byte, so a reader
    // can carry on from there with another converter.
    if (b < 0xC0 || b >= 0xF8) return false;
    if (b < 0xE0) {
      n = 2;
      // The XOR strips the length prefix and the loop below appends six bits per byte: C3 A9 gives
      // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
      cp = b ^ 0xC0u;
    } else if (b < 0xF0) {
      n = 3;
      cp = b ^ 0xE0u;
    } else {
      n = 4;
      cp = b ^ 0xF0u;
    }
    // A sequence cut off at the very end of the data yields the bits read.
    if (!Ensure(n)) n = Available();
    // Ensure may have moved the unread bytes to the front of the buffer, so the pointer taken
    // before it is no longer valid.
    p = Buffer.data() + BufferPos;
    for (int32_t k = 1; k < n; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3Fu);
    }
    // Four-byte forms beyond the Unicode range have no UTF-16 form.
    if (cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x10000) {
      Out[Index++] = static_cast<char16_t>(cp);
      ++Position.Chars;
    } else {
      // Subtracting 0x40 takes off 0x10000 after the shift by 10. For U+1F600 the shift gives
      // 0x7D, so the high half is 0xD83D; the low ten bits are 0x200, so the low half is 0xDE00.
      char16_t high = static_cast<char16_t>(0xD800 + ((cp >> 10) - 0x40));
      char16_t low = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      // The previous call delivered the high half but left the bytes in the buffer, so they were
      // decoded again here and only the low half is still due.
      if (Position.Pending == 1) {
        Out[Index++] = low;
        ++Position.Chars;
      } else {
        Out[Index++] = high;
        ++Position.Chars;
        if (Index >= Count) {
          // No room for the second half: the sequence stays in the buffer and
          // the next call delivers only its low surrogate.
          Position.Pending = 1;
          break;
        }
        Out[Index++] = low;
        ++Position.Chars;
      }
    }
    // The bytes are consumed only once the whole character is out, so Position.Bytes stands at the
    // start of a sequence even while a low half is owed.
    Position.Pending = 0;
    BufferPos += n;
    Position.Bytes += n;
  }
  return true;
}

// ---- ANSI (Windows-1252) ----------------------------------------------------

int32_t TAnsiConverter::Detect(const uint8_t* Buffer, int32_t BufferLength, int32_t Start, int32_t Count) {
  if (!Buffer || !ClipSample(BufferLength, Start, Count)) return 0;
  int64_t controls = 0;
  for (int32_t i = 0; i < Count; ++i)
    if (IsControlByte(Buffer[Start + i])) ++controls;
  // Nearly every byte value can be Windows-1252 text, so passing this test proves little and the
  // answer never rises to certain.
  return TooManyControls(controls, Count) ? 0 : 1;
}

bool TAnsiConverter::Read(char16_t* Out, int32_t OutLength, int32_t& Index, int32_t Count) {
  Count = std::min(Count, OutLength);
  if (Index < 0) return false;
  Position.Pending = 0;
  while (Index < Count) {
    if (Available() < 1 && !Ensure(1)) break;
    int32_t n = std::min(Available(), Count - Index);
    String text = MultiByteToUnicode(Buffer.data(), BufferCount, BufferPos, n, CP_WINDOWS_1252);
    // A single-byte code page gives one unit per byte; anything else would
    // lose the positions, so it counts as undecodable.
    if (static_cast<int32_t>(text.size()) != n) return false;
    std::memcpy(Out + Index, text.data(), static_cast<size_t>(n) * sizeof(char16_t));
    Index += n;
    BufferPos += n;
    Position.Chars += n;
    Position.Bytes += n;
  }
  return true;
}

// ---- classes ----------------------------------------------------------------

const TConverterClassInfo TUnicodeConverter::Class = {"TUnicodeConverter", &CreateConverter<TUnicodeConverter>,
                                                      &TUnicodeConverter::Detect};
// The address of such a record is the identity of its class: the registry, the cache and the
// Excluded argument compare pointers, not names.
const TConverterClassInfo TBEConverter::Class = {"TBEConverter", &CreateConverter<TBEConverter>,
                                                 &TBEConverter::Detect};
const TConverterClassInfo TUTF8Converter::Class = {"TUTF8Converter", &CreateConverter<TUTF8Converter>,
                                                   &TUTF8Converter::Detect};
const TConverterClassInfo TAnsiConverter::Class = {"TAnsiConverter", &CreateConverter<TAnsiConverter>,
                                                   &TAnsiConverter::Detect};

// ---- registry -----------------------------------------------------------------

int32_t TRegisterConverter::Register(TConverterClass Class) {
  if (!Class) return -1;
  std::lock_guard<std::mutex> g(Lock);
  // Only an enabled entry blocks the registration. A disabled class gets a second entry at the
  // end, which places it behind the others in detection order.
  for (size_t i = Classes.size(); i-- > 0;)
    if (Classes[i] == Class && !Disabled[i]) return -1;
  Classes.push_back(Class);
  Disabled.push_back(false);
  return static_cast<int32_t>(Classes.size()) - 1;
}

bool TRegisterConverter::Disable(TConverterClass Class) {
  std::lock_guard<std::mutex> g(Lock);
  for (size_t i = Classes.size(); i-- > 0;)
    if (Classes[i] == Class && !Disabled[i]) {
      Disabled[i] = true;
      return true;
    }
  return false;
}

bool TRegisterConverter::Enable(TConverterClass Class) {
  std::lock_guard<std::mutex> g(Lock);
  // Takes the newest entry of the class and answers true even if it was enabled already; false
  // means the class was never registered.
  for (size_t i = Classes.size(); i-- > 0;)
    if (Classes[i] == Class) {
      Disabled[i] = false;
      return true;
    }
  return false;
}

void TRegisterConverter::EnableAll() {
  std::lock_guard<std::mutex> g(Lock);
  std::fill(Disabled.begin(), Disabled.end(), false);
}

int32_t TRegisterConverter::Count() const {
  std::lock_guard<std::mutex> g(Lock);
  return static_cast<int32_t>(Classes.size());
}

std::vector<TConverterClass> TRegisterConverter::EnabledClasses() const {
  // Callers get a copy, so the Detect functions run without the lock, which is not recursive.
  std::lock_guard<std::mutex> g(Lock);
  std::vector<TConverterClass> result;
  for (size_t i = 0; i < Classes.size(); ++i)
    if (!Disabled[i]) result.push_back(Classes[i]);
  return result;
}

void TRegisterConverter::Cleanup() {
  {
    std::lock_guard<std::mutex> g(Lock);
    Classes.clear();
    Disabled.clear();
  }
  TRefObject::Cleanup();
}

TRegisterConverter& ConverterRegistry() {
  // Lives for the whole process: readers on worker threads may still detect
  // while static objects are being destroyed.
  static TRegisterConverter* registry = [] {
    auto* r = new TRegisterConverter;
    // The order matters: for pure ASCII both classes answer "possible", and the first one asked
    // wins. The UTF-16 classes are absent because DetectConverterClass tests for them itself.
    r->Register(&TUTF8Converter::Class);
    r->Register(&TAnsiConverter::Class);
    return r;
  }();
  return *registry;
}

int32_t RegisterConverter(TConverterClass Class) { return ConverterRegistry().Register(Class); }
bool DisableConverter(TConverterClass Class) { return ConverterRegistry().Disable(Class); }
bool EnableConverter(TConverterClass Class) { return ConverterRegistry().Enable(Class); }

// ---- cache ----------------------------------------------------------------------

TConverterCache::~TConverterCache() {
  for (TCommonConverter* c : Items) TRefObject::Free(c);
}

TCommonConverter* TConverterCache::Get(TConverterClass Class) {
  if (!Class) return nullptr;
  // Repeated requests for a class return the same instance with whatever state it has, so two
  // readers must not share a cache.
  for (TCommonConverter* c : Items)
    if (c->GetClass() == Class) return c;
  TCommonConverter* c = Class->Create();
  Items.push_back(c);
  return c;
}

// ---- detection ------------------------------------------------------------------

uint16_t DetectUnicodeText(const uint8_t* Buffer, int32_t BufferLength, int32_t Start, int32_t Count,
                           uint16_t Mask) {
  // The sums of differences between neighbouring units show which half of the pairs varies. In
  // Latin text the high byte hardly moves, so the side with the larger sum is taken for the low
  // byte and gives the byte order.
  if (!Buffer || !ClipSample(BufferLength, Start, Count) || Count < 2) return 0;
  // A character followed by a zero may just as well be a one-character 8-bit string with its
  // terminator, so it is left undecided.
  if (Count == 2 && Buffer[Start] != 0 && Buffer[Start + 1] == 0) return 0;
  int32_t end = Start + Count;
  // A trailing zero of an even sample may be a cut-off terminator.
  if (Count > 2 && Count % 2 == 0 && Buffer[end - 1] == 0) end -= 2;

  int32_t nulls = 0, controls = 0, reversed = 0, illegal = 0, zeros = 0, splits = 0;
  int64_t lowDiff = 0, highDiff = 0;
  int32_t prevLow = 0, prevHigh = 0;
  int32_t units = 0;
  uint16_t first = 0;
  for (int32_t i = Start; i + 1 < end; i += 2) {
    int32_t lo = Buffer[i], hi = Buffer[i + 1];
    uint16_t u = static_cast<uint16_t>(lo | (hi << 8));
    if (units++ == 0) first = u;
    switch (u) {
      case 0x0000: ++nulls; break;
      case 0x0009: case 0x000A: case 0x000D: case 0x0020: case 0x3000: ++controls; break;
      case 0x0900: case 0x0A00: case 0x0D00: case 0x2000: ++reversed; break;
      // An 8-bit line end (0D 0A) that falls on one pair reads as 0x0A0D, and a single one rules
      // UTF-16 out.
      case 0xFFFF: case 0x0A0D: ++illegal; break;
      default: break;
    }
    if (lo == 0) ++zeros;
    if (hi == 0) ++zeros;
    // Finds 8-bit line ends spread over two pairs, as in "A\r" followed by "\nB".
    if ((lo == 13 && prevHigh == 10) || (lo == 10 && prevHigh == 13)) ++splits;
    lowDiff += std::abs(lo - prevLow);
    highDiff += std::abs(hi - prevHigh);
    prevLow = lo;
    prevHigh = hi;
  }
  if (units > 0) {
    if ((prevLow == 13 && prevHigh == 10) || (prevLow == 10 && prevHigh == 13)) ++splits;
    // A zero high byte in the last unit may be a terminator and is not held against the sample.
    if (prevHigh == 0 && zeros > 0) --zeros;
    if (prevHigh == 26) ++splits;
  }

  uint16_t flags = 0;
  // "Hi" as 48 00 69 00 loses its last pair above, leaving the unit 0x0048: lowDiff is 72 and
  // highDiff 0. This bit and utLEVaryingLow are set, so the result is 0x0003.
  if (lowDiff < 127 && highDiff == 0) flags |= utLEConstantHigh;
  if (highDiff < 127 && lowDiff == 0) flags |= utBEConstantHigh;
  if (3 * highDiff < lowDiff) flags |= utLEVaryingLow;
  if (3 * lowDiff < highDiff) flags |= utBEVaryingLow;
  if (controls) flags |= utLEControls;
  if (reversed) flags |= utBEControls;
  int32_t examined = std::min(end - Start, 512);
  // Below 40 examined bytes the quotient is 0 and one split is enough; from 512 bytes on it takes
  // 12.
  if (illegal || nulls || (splits > 0 && splits >= examined / 40)) flags |= utRuledOut;
  if (Count % 2 != 0) flags |= utOddLength;
  if (zeros) flags |= utZeroBytes;
  if (units > 0) {
    if (first == 0xFEFF)
      flags |= utLEByteOrderMark;
    else if (first == 0xFFFE)
      flags |= utBEByteOrderMark;
  }

  // A little-endian mark loses to the rule-out and odd-length bits, while a big-endian mark
  // decides despite them. Without a mark, little-endian evidence comes first, so the result holds
  // bits of one byte order only.
  uint16_t result = 0;
  if ((flags & utLEByteOrderMark) && !(flags & (utRuledOut | utOddLength | 0x0800)))
    result = flags & utLEMask;
  else if (flags & utBEByteOrderMark)
    result = flags & utBEMask;
  else if (!(flags & utRuleOutMask) && (flags & utLEMask))
    result = flags & utLEMask;
  // Zero bytes alone do not decide for little-endian: big-endian text has
  // them too and would otherwise never be recognised.
  else if (!(flags & utRuleOutMask) && (flags & utBEMask))
    result = flags & utBEMask;
  if (Mask != 0) result &= Mask;
  return result;
}

TConverterClass DetectConverterClass(const uint8_t* Buffer, int32_t BufferLength, int32_t Start,
                                     int32_t Count, TConverterClass Excluded) {
  uint16_t flags = DetectUnicodeText(Buffer, BufferLength, Start, Count, 0);
  // This test comes before the registry, so disabling a class there does not switch off UTF-16
  // detection.
  if ((flags & utLEMask) && Excluded != &TUnicodeConverter::Class) return &TUnicodeConverter::Class;
  if ((flags & utBEMask) && Excluded != &TBEConverter::Class) return &TBEConverter::Class;
  TConverterClass possible = nullptr;
  for (TConverterClass c : ConverterRegistry().EnabledClasses()) {
    if (c == Excluded || !c->Detect) continue;
    int32_t answer = c->Detect(Buffer, BufferLength, Start, Count);
    if (answer == 2) return c;
    // Only the first "possible" is kept, and a later class that is certain still overrides it.
    if (answer == 1 && !possible) possible = c;
  }
  return possible;
}

TCommonConverter* DetectConverter(TConverterCache& Cache, const uint8_t* Buffer, int32_t BufferLength,
                                  int32_t Start, int32_t Count, TConverterClass Excluded) {
  TConverterClass c = DetectConverterClass(Buffer, BufferLength, Start, Count, Excluded);
  if (!c) return nullptr;
  TCommonConverter* converter = Cache.Get(c);
  // The converter comes back without a Reset and without Fill; the caller has to attach it to its
  // data.
  converter->Prepare(Buffer, BufferLength, Start, Count);
  return converter;
}

TCommonConverter* DetectConverter(const uint8_t* Buffer, int32_t BufferLength, int32_t Start, int32_t Count) {
  // Callers on one thread share these instances: a second call that finds the same class returns
  // the same converter, and it is freed when the thread ends.
  thread_local TConverterCache cache;
  return DetectConverter(cache, Buffer, BufferLength, Start, Count);
}
