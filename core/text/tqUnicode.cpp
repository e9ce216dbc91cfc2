/*
 * Converts text between UTF-16, UTF-8 and 8-bit code pages, and compares and changes case unit by
 * unit. UTF-8 input takes two passes: a scan checks the structure and counts the UTF-16 units,
 * then a decoder fills a text of that size, relying on what the scan accepted. Encoding likewise
 * measures first and writes second. Code-page work passes through UTF-16LE bytes and an iconv
 * handle that stays open per thread and is reset before reuse. Two helpers clip ranges, one
 * counting from 1 and one from 0.
 */
#include "core/text/tqUnicode.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include "core/text/tqCaseFolding.h"
#include "core/text/tqCaseTables.h"

// ---- range helpers -------------------------------------------------------

bool ClipTextRange(int32_t Length, int32_t& Start, int32_t& Count) {
  // Raising Start does not shorten Count, so (-2, 3) covers units 1 to 3. With Length 5, (4, 10)
  // leaves remain = 2 and becomes (4, 2).
  if (Start < 1) Start = 1;
  const int64_t remain = int64_t(Length) - Start + 1;
  if (remain <= 0 || Count <= 0) {
    // Count is zeroed as well as false returned, so a caller that ignores the result still loops
    // over nothing.
    Count = 0;
    return false;
  }
  if (Count > remain) Count = static_cast<int32_t>(remain);
  return true;
}

// The byte twin counts from 0, so what remains is Length - Start without the extra 1: Length 5 and
// Start 3 leave 2 bytes.
bool ClipByteRange(int32_t Length, int32_t& Start, int32_t& Count) {
  if (Start < 0) Start = 0;
  const int64_t remain = int64_t(Length) - Start;
  if (remain <= 0 || Count <= 0) {
    Count = 0;
    return false;
  }
  if (Count > remain) Count = static_cast<int32_t>(remain);
  return true;
}

TCharSet MakeCharSet(std::string_view chars) {
  TCharSet set;
  // The cast matters where char is signed: a character from 0x80 up would otherwise become a huge
  // index, and bitset::set would throw.
  for (char c : chars) set.set(static_cast<uint8_t>(c));
  return set;
}

// ---- UTF-16 and UTF-8 ----------------------------------------------------

bool CodePointToSurrogates(uint32_t c, char16_t& High, char16_t& Low) {
  if (c >= 0x10000) {
    // U+1F600 minus 0x10000 is 0xF600; its upper ten bits 0x3D give D83D and its lower ten bits
    // 0x200 give DE00. The low half can skip the subtraction because 0x10000 has no bits in the
    // lower ten.
    High = static_cast<char16_t>(0xD800 | ((c - 0x10000) >> 10));
    Low = static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    return true;
  }
  // Low stays unwritten here, so a caller may read it only after a true result.
  High = static_cast<char16_t>(c);
  return false;
}

bool JoinSurrogatePair(uint32_t& c, uint32_t Next) {
  if (!IsLowSurrogate(Next)) return false;
  // The masks drop the surrogate marks: D83D and DE00 give 0xF600, plus 0x10000 is U+1F600. That c
  // really holds a high surrogate is the caller's duty; only Next is tested.
  c = (((c & 0x3FF) << 10) | (Next & 0x3FF)) + 0x10000;
  return true;
}

namespace {

// Surrogates fall into the 3-byte case, so a pair takes six bytes. EncodeUtf8Unit must use the
// same limits, as buffers are sized from this.
inline int32_t Utf8UnitLength(char16_t u) { return u < 0x80 ? 1 : u < 0x800 ? 2 : 3; }


// The UTF-8 form of a clipped range into a container of bytes.
template <class Bytes>
Bytes EncodeRange(const String& S, int32_t Start, int32_t Count) {
  Bytes out;
  if (!ClipTextRange(TextLength(S), Start, Count)) return out;
  // The exact size is measured first, so the writer below never stops early and no byte of the
  // container is left over.
  out.resize(static_cast<size_t>(Utf8LengthOfRange(S, Start, Count)));
  int32_t pos = 0;
  EncodeUtf8Into(S, Start, Count, reinterpret_cast<uint8_t*>(out.data()),
                 static_cast<int32_t>(out.size()), pos, static_cast<int32_t>(out.size()));
  return out;
}

// The decoding both Utf8ToUnicode forms share: code 1 widens, code 2 decodes,
// anything else fails.
bool DecodeUtf8Range(const uint8_t* buffer, int32_t length, int32_t start, int32_t count,
                     String& text) {
  text.clear();
  // An empty range is a success with an empty text, which callers can tell apart from invalid
  // input by the result.
  if (!ClipByteRange(length, start, count)) return true;
  int32_t pos = start, units = 0;
  // The scan must come before any decoding: it supplies the unit count for the resize and vouches
  // for the continuation bytes that DecodeUtf8Into does not check.
  const int32_t code = ScanUtf8(buffer, length, pos, units, start + count);
  if (code == utf8Ascii) {
    text.assign(buffer + start, buffer + start + count);
    return true;
  }
  if (code == utf8Valid) {
    text.resize(static_cast<size_t>(units));
    DecodeUtf8Into(buffer, length, start, start + count, text);
    return true;
  }
  // Invalid and cut-off input end here with the text still empty from the clear above. A null
  // buffer scans as utf8Nothing and so counts as success.
  return code == utf8Nothing;
}

const uint8_t* BytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

// There is no bounds check: p needs room for the length that Utf8UnitLength gives for u.
int32_t EncodeUtf8Unit(char16_t u, uint8_t* p) {
  if (u < 0x80) {
    p[0] = static_cast<uint8_t>(u);
    return 1;
  }
  if (u < 0x800) {
    p[0] = static_cast<uint8_t>(0xC0 + (u >> 6));
    p[1] = static_cast<uint8_t>(0x80 + (u & 0x3F));
    return 2;
  }
  // U+20AC splits into 2, 0x02 and 0x2C, written as E2 82 AC.
  p[0] = static_cast<uint8_t>(0xE0 + (u >> 12));
  p[1] = static_cast<uint8_t>(0x80 + ((u >> 6) & 0x3F));
  p[2] = static_cast<uint8_t>(0x80 + (u & 0x3F));
  return 3;
}

int32_t Utf8LengthOfRange(const String& S, int32_t Start, int32_t Count) {
  if (!ClipTextRange(TextLength(S), Start, Count)) return 0;
  int32_t n = 0;
  for (int32_t i = Start - 1, e = Start - 1 + Count; i < e; ++i) n += Utf8UnitLength(S[i]);
  return n;
}

std::string UnicodeToUtf8(const String& S) { return EncodeRange<std::string>(S, 1, TextLength(S)); }

std::string UnicodeToUtf8(const String& S, int32_t Start, int32_t Count) {
  return EncodeRange<std::string>(S, Start, Count);
}

TByteDynArray UnicodeToUtf8Bytes(const String& S, int32_t Start, int32_t Count) {
  return EncodeRange<TByteDynArray>(S, Start, Count);
}

int32_t EncodeUtf8Into(const String& S, int32_t Start, int32_t Count, uint8_t* Buffer,
                       int32_t BufferLength, int32_t& Pos, int32_t Limit) {
  if (Start < 1 || Pos < 0 || Buffer == nullptr) return 0;
  const int32_t len = TextLength(S);
  if (Start > len || Count <= 0) return 0;
  Count = std::min<int64_t>(Count, int64_t(len) - Start + 1);
  const int32_t end = std::min(BufferLength, Limit);
  int32_t done = 0;
  uint8_t* p = Buffer + Pos;
  for (; done < Count; ++done) {
    const char16_t u = S[Start - 1 + done];
    const int32_t need = Utf8UnitLength(u);
    // Testing before writing keeps a sequence from being split at the limit. Pos and done advance
    // together, so a caller can go on at Start + done with a fresh buffer.
    if (Pos + need > end) break;
    p += EncodeUtf8Unit(u, p);
    Pos += need;
  }
  return done;
}

// Checks the structure alone: the lead byte sets the length and the rest must be continuation
// bytes. Overlong forms and encoded surrogates pass, which lets the two 3-byte halves of a
// character above U+FFFF be read. IsWellFormedUtf8 is the strict test.
int32_t ScanUtf8(const uint8_t* Buffer, int32_t BufferLength, int32_t& Pos, int32_t& Units,
                 int32_t Limit) {
  if (Pos < 0) Pos = 0;
  Units = 0;
  const int32_t end = std::min(BufferLength, Limit);
  if (Buffer == nullptr || Pos >= end) return utf8Nothing;
  bool multi = false;
  int32_t i = Pos;
  while (i < end) {
    const uint8_t b = Buffer[i];
    if (b < 0x80) {
      ++i;
      ++Units;
      Pos = i;
      continue;
    }
    int32_t n, units = 1;
    if (b >= 0xC0 && b <= 0xDF) {
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3;
    } else if (b >= 0xF0 && b <= 0xF7) {
      n = 4;
      // Four bytes decode to a surrogate pair, hence two units.
      units = 2;
    } else {
      return utf8Invalid;  // stray continuation byte or F8-FF
    }
    // This precedes the continuation check so that no byte past end is read. Pos still points at
    // the start of the unfinished sequence, where a caller with more bytes can resume.
    if (i + n > end) return utf8CutOff;
    for (int32_t k = i + 1; k < i + n; ++k)
      if ((Buffer[k] & 0xC0) != 0x80) return utf8Invalid;
    i += n;
    Units += units;
    Pos = i;
    multi = true;
  }
  return multi ? utf8Valid : utf8Ascii;
}

bool IsWellFormedUtf8(const uint8_t* Buffer, size_t Count) {
  size_t i = 0;
  while (i < Count) {
    const uint8_t b = Buffer[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    // The lead byte fixes the length and the range of the second byte.
    size_t n;
    uint8_t low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
    if (b >= 0xC2 && b <= 0xDF) {
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3;
      // The narrowed second byte does the remaining work: E0 below A0 and F0 below 90 would be
      // overlong, ED above 9F would be a surrogate, and F4 above 8F would pass U+10FFFF.
      // Surrogates encoded one by one, as EncodeUtf8Unit writes them, are therefore refused.
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Subtracting cannot wrap because i is below Count, and it ensures that the reads below stay
    // inside the buffer.
    if (Count - i < n) return false;
    if (Buffer[i + 1] < low || Buffer[i + 1] > high) return false;
    for (size_t k = 2; k < n; ++k)
      if ((Buffer[i + k] & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

void DecodeUtf8Into(const uint8_t* Buffer, int32_t BufferLength, int32_t From, int32_t To,
                    String& Text) {
  if (Buffer == nullptr) return;
  if (From < 0) From = 0;
  To = std::min(To, BufferLength);
  const size_t size = Text.size();
  size_t out = 0;
  int32_t i = From;
  // Both ends are guarded: decoding stops when the bytes run out or when Text is full, and Text is
  // never enlarged.
  while (i < To && out < size) {
    const uint8_t b = Buffer[i++];
    uint32_t value;
    int32_t more;
    if (b < 0x80) {
      Text[out++] = b;
      continue;
    } else if (b < 0xE0) {
      // The exclusive or clears the marker bits of the lead byte and leaves its payload, as in the
      // two branches below.
      value = b ^ 0xC0;
      more = 1;
    } else if (b < 0xF0) {
      value = b ^ 0xE0;
      more = 2;
    } else {
      value = b ^ 0xF0;
      more = 3;
    }
    for (; more > 0 && i < To; --more) value = (value << 6) | (Buffer[i++] & 0x3F);
    char16_t high, low;
    if (value > 0x10FFFF) {
      // Four-byte forms beyond Unicode (F4 90 and up, F5-F7): the scanner
      // counted two units for them, so they give two replacement characters.
      high = low = 0xFFFD;
    } else if (!CodePointToSurrogates(value, high, low)) {
      // Surrogates encoded separately also come through here. ED A0 BD gives 0x0D, then 0x360,
      // then D83D; the following ED B8 80 gives DE00, and the two units stand side by side as a
      // proper pair.
      Text[out++] = high;
      continue;
    }
    Text[out++] = high;
    if (out < size) Text[out++] = low;
  }
}

String Utf8ToUnicode(const std::string& S) {
  String text;
  // The result can be ignored, since a failure leaves the text empty.
  DecodeUtf8Range(BytesOf(S), static_cast<int32_t>(S.size()), 0, static_cast<int32_t>(S.size()), text);
  return text;
}

String Utf8ToUnicode(const std::string& S, int32_t Start, int32_t Count) {
  const int32_t len = static_cast<int32_t>(S.size());
  String text;
  // The range is clipped while it still counts from 1; Start - 1 then turns it into a byte offset.
  if (!ClipTextRange(len, Start, Count)) return text;
  DecodeUtf8Range(BytesOf(S), len, Start - 1, Count, text);
  return text;
}

bool TryUtf8ToUnicode(const uint8_t* Buffer, int32_t BufferLength, int32_t Start, int32_t Count,
                      String& Text) {
  if (DecodeUtf8Range(Buffer, BufferLength, Start, Count, Text)) return true;
  Text.clear();
  return false;
}

String Utf8BufferToUnicode(const uint8_t* Buffer, int32_t BufferLength, int32_t Start,
                           int32_t Count) {
  String text;
  DecodeUtf8Range(Buffer, BufferLength, Start, Count, text);
  return text;
}

// ---- code pages ----------------------------------------------------------
//
// The operating system's code-page services are iconv here. Conversions go
// through UTF-16LE on the wide side. Bytes a code page cannot decode become
// U+FFFD; characters it cannot encode become "?" (the system default
// character). Windows-1252 keeps its five unassigned bytes (81, 8D, 8F, 90, 9D)
// as the C1 controls of the same number, as the system's own tables do, so
// every byte survives a round trip.

namespace {

bool IsAnsiPage(uint32_t cp) { return cp == CP_ACP || cp == CP_WINDOWS_1252; }
bool IsCp1252Hole(uint32_t v) { return v == 0x81 || v == 0x8D || v == 0x8F || v == 0x90 || v == 0x9D; }

// The iconv name of a code page number; empty when none is known.
std::string IconvName(uint32_t cp) {
  switch (cp) {
    case CP_ACP:
    case CP_WINDOWS_1252: return "WINDOWS-1252";
    case CP_UTF8: return "UTF-8";
    case 65000: return "UTF-7";
    case CP_UTF16LE: return "UTF-16LE";
    case CP_UTF16BE: return "UTF-16BE";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 10000: return "MACINTOSH";
    case 932: return "CP932";
    case 936: return "GBK";
    case 949: return "CP949";
    case 950: return "BIG5";
    case 20932:
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 50220: return "ISO-2022-JP";
    case 54936: return "GB18030";
    default: break;
  }
  // Page 28592 becomes ISO-8859-2, and 28606 becomes ISO-8859-16.
  if (cp >= 28591 && cp <= 28606) return "ISO-8859-" + std::to_string(cp - 28590);
  // Page 1250 becomes CP1250. The name is only a candidate: if iconv does not know it, iconv_open
  // fails and the page counts as unknown.
  if (cp >= 1 && cp < 10000) return "CP" + std::to_string(cp);
  return {};
}

// One open conversion per thread, code page and direction, kept for reuse.
class TIconvCache {
 public:
  ~TIconvCache() {
    for (Entry& e : Entries_) iconv_close(e.Handle);
  }
  // A converter in its initial state, or (iconv_t)-1 when the page is unknown.
  iconv_t Get(uint32_t cp, bool toWide) {
    for (Entry& e : Entries_)
      if (e.CodePage == cp && e.ToWide == toWide) {
        // The call with null arguments returns the handle to its initial shift state; without it,
        // a run that ended midway would affect the next text.
        iconv(e.Handle, nullptr, nullptr, nullptr, nullptr);
        return e.Handle;
      }
    const std::string name = IconvName(cp);
    if (name.empty()) return reinterpret_cast<iconv_t>(-1);
    iconv_t h = toWide ? iconv_open("UTF-16LE", name.c_str()) : iconv_open(name.c_str(), "UTF-16LE");
    if (h == reinterpret_cast<iconv_t>(-1)) return h;
    // At most eight handles stay open, and the one opened first goes, however recently it was
    // used. A returned handle is therefore good only until a later Get on the same thread, and it
    // belongs to the cache, so callers must not close it.
    if (Entries_.size() >= 8) {
      iconv_close(Entries_.front().Handle);
      Entries_.erase(Entries_.begin());
    }
    Entries_.push_back({cp, toWide, h});
    return h;
  }

 private:
  struct Entry {
    uint32_t CodePage;
    bool ToWide;
    iconv_t Handle;
  };
  std::vector<Entry> Entries_;
};

iconv_t Converter(uint32_t cp, bool toWide) {
  // An iconv handle carries conversion state and must not be used by two threads at once, so each
  // thread has its own cache, closed when the thread ends.
  thread_local TIconvCache cache;
  return cache.Get(cp, toWide);
}

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Runs iconv over the whole input, calling onBad(in, left) on a sequence the
// page cannot take; onBad appends its replacement and returns how many input
// bytes to skip (0 stops).
template <class OnBad>
bool RunIconv(iconv_t h, const char* in, size_t inLeft, std::string& out, OnBad onBad) {
  char chunk[4096];
  while (inLeft > 0) {
    char* dst = chunk;
    size_t room = sizeof chunk;
    char* src = const_cast<char*>(in);
    const size_t r = iconv(h, &src, &inLeft, &dst, &room);
    // errno is saved at once, because the append below may allocate and change it.
    const int err = r == static_cast<size_t>(-1) ? errno : 0;
    // Output made before the error is appended first, so the replacement from onBad lands in its
    // right place.
    out.append(chunk, static_cast<size_t>(dst - chunk));
    in = src;
    // E2BIG means merely that the chunk is full: iconv has advanced src and inLeft, and the next
    // turn goes on from there.
    if (err == 0 || err == E2BIG) continue;
    // EILSEQ is a sequence that cannot be converted, EINVAL one cut off at the end of the input;
    // both go to onBad. Other errors end the run, and the callers then discard the partial output.
    if (err != EILSEQ && err != EINVAL) return false;
    const size_t skip = std::min(onBad(in, inLeft), inLeft);
    if (skip == 0) break;
    in += skip;
    inLeft -= skip;
  }
  char* dst = chunk;
  size_t room = sizeof chunk;
  iconv(h, nullptr, nullptr, &dst, &room);  // shift sequence of stateful pages
  out.append(chunk, static_cast<size_t>(dst - chunk));
  return true;
}

// Takes one UTF-16 unit, low byte first: 0x20AC is stored as AC 20. A value above 0xFFFF would
// lose its upper bits.
void AppendUnitLE(std::string& out, uint32_t u) {
  out.push_back(static_cast<char>(u & 0xFF));
  out.push_back(static_cast<char>(u >> 8));
}

}  // namespace

String MultiByteToUnicode(const uint8_t* Buffer, int32_t BufferLength, int32_t Start,
                          int32_t Count, uint32_t CodePage) {
  String text;
  if (Buffer == nullptr || !ClipByteRange(BufferLength, Start, Count)) return text;
  iconv_t h = Converter(CodePage, true);
  if (h == kNoConverter) return text;
  const bool ansi = IsAnsiPage(CodePage);
  std::string wide;
  wide.reserve(static_cast<size_t>(Count) * 2);
  const bool ok = RunIconv(h, reinterpret_cast<const char*>(Buffer + Start), static_cast<size_t>(Count), wide,
                           [&](const char* in, size_t) -> size_t {
                             const uint8_t b = static_cast<uint8_t>(*in);
                             AppendUnitLE(wide, ansi && IsCp1252Hole(b) ? b : 0xFFFD);
                             // One byte is skipped at a time, so a damaged multi-byte sequence
                             // costs as little text as possible and conversion tries again at the
                             // next byte.
                             return 1;
                           });
  if (!ok) return text;
  text.resize(wide.size() / 2);
  // Units are put together from single bytes, so the result does not depend on the byte order of
  // the machine.
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(uint8_t(wide[2 * i]) | uint8_t(wide[2 * i + 1]) << 8);
  return text;
}

TByteDynArray UnicodeToMultiByte(const String& S, int32_t Start, int32_t Count, uint32_t CodePage) {
  TByteDynArray bytes;
  if (!ClipTextRange(TextLength(S), Start, Count)) return bytes;
  iconv_t h = Converter(CodePage, false);
  if (h == kNoConverter) return bytes;
  const bool ansi = IsAnsiPage(CodePage);
  std::string wide;
  wide.reserve(static_cast<size_t>(Count) * 2);
  for (int32_t i = Start - 1; i < Start - 1 + Count; ++i) AppendUnitLE(wide, S[i]);
  std::string out;
  const bool ok = RunIconv(h, wide.data(), wide.size(), out, [&](const char* in, size_t left) -> size_t {
    if (left < 2) return 0;
    const uint32_t u = uint8_t(in[0]) | uint8_t(in[1]) << 8;
    out.push_back(ansi && IsCp1252Hole(u) ? static_cast<char>(u) : '?');
    // A whole surrogate pair stands for one character and one "?".
    if (IsHighSurrogate(u) && left >= 4 && IsLowSurrogate(uint8_t(in[2]) | uint8_t(in[3]) << 8)) return 4;
    // A lone surrogate or an ordinary character the page lacks is one unit, two bytes.
    return 2;
  });
  if (ok) bytes.assign(out.begin(), out.end());
  return bytes;
}

std::string UnicodeToAnsi(const String& S) {
  const TByteDynArray b = UnicodeToMultiByte(S, 1, TextLength(S), CP_ACP);
  return std::string(b.begin(), b.end());
}

String AnsiToUnicode(const std::string& S) {
  return MultiByteToUnicode(BytesOf(S), static_cast<int32_t>(S.size()), 0, static_cast<int32_t>(S.size()), CP_ACP);
}

uint8_t AnsiCharOf(char16_t u) {
  if (u < 0x80) return static_cast<uint8_t>(u);
  if (u >= 256) return '?';
  // The upper half of the table, made once from the code page.
  static const std::array<uint8_t, 128> kHigh = [] {
    std::array<uint8_t, 128> t{};
    for (int i = 0; i < 128; ++i) {
      // U+00E9 is entry 0x69 and gives byte E9; U+0081 gives 81 through the rule for unassigned
      // bytes. The language makes the initialisation of the static table safe when several threads
      // arrive together.
      const TByteDynArray b = UnicodeToMultiByte(String(1, static_cast<char16_t>(0x80 + i)), 1, 1, CP_ACP);
      t[i] = b.size() == 1 ? b[0] : '?';
    }
    return t;
  }();
  return kHigh[u - 0x80];
}

// ---- casing --------------------------------------------------------------

namespace {

// The ASCII case tables: identity except a-z <-> A-Z.
constexpr std::array<uint8_t, 128> MakeAsciiTable(bool upper) {
  std::array<uint8_t, 128> t{};
  for (int i = 0; i < 128; ++i) t[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 26; ++i) {
    if (upper)
      t['a' + i] = static_cast<uint8_t>('A' + i);
    else
      t['A' + i] = static_cast<uint8_t>('a' + i);
  }
  return t;
}
constexpr std::array<uint8_t, 128> kAsciiUpper = MakeAsciiTable(true);
constexpr std::array<uint8_t, 128> kAsciiLower = MakeAsciiTable(false);

}  // namespace

char16_t UpperCaseUnit(char16_t u) {
  return u < 0x80 ? kAsciiUpper[u] : static_cast<char16_t>(MapThroughPages(UpperCasePages, u));
}

char16_t LowerCaseUnit(char16_t u) {
  return u < 0x80 ? kAsciiLower[u] : static_cast<char16_t>(MapThroughPages(LowerCasePages, u));
}

String ChangeCaseRange(const String& S, int32_t Start, int32_t Count, int32_t Mode) {
  String out;
  // A Start below 1 is refused before ClipTextRange could raise it. LowerCaseRange raises it
  // beforehand and so accepts such ranges.
  if (Start < 1 || !ClipTextRange(TextLength(S), Start, Count)) return out;
  // Casing maps one unit to one unit, so the result has exactly the clipped Count units.
  out.assign(S, static_cast<size_t>(Start - 1), static_cast<size_t>(Count));
  // Units are cased one by one, as the system's casing does: surrogates and
  // characters beyond the BMP stay as they are.
  if (Mode == 0)
    for (char16_t& u : out) u = UpperCaseUnit(u);
  else
    for (char16_t& u : out) u = LowerCaseUnit(u);
  return out;
}

String UpperCase(const String& S) { return ChangeCaseRange(S, 1, TextLength(S), 0); }
String LowerCase(const String& S) { return ChangeCaseRange(S, 1, TextLength(S), 1); }
String LowerCaseRange(const String& S, int32_t Start, int32_t Count) {
  if (Start < 1) Start = 1;
  return ChangeCaseRange(S, Start, Count, 1);
}

int32_t CompareCodeUnits(const String& S1, const String& S2, int32_t Start1, int32_t Start2,
                         int32_t Count) {
  // The index is 64-bit because Start plus a large Count can pass the 32-bit range. The loop does
  // not stop at the end of the texts, so a huge Count over equal texts runs to its full length.
  for (int64_t k = 0; k < Count; ++k) {
    const int64_t i1 = int64_t(Start1) - 1 + k, i2 = int64_t(Start2) - 1 + k;
    // Reading 0 beyond the end makes a shorter text smaller, unless the longer one continues with
    // zero units, which compare equal.
    const int32_t a = i1 >= 0 && i1 < TextLength(S1) ? S1[i1] : 0;
    const int32_t b = i2 >= 0 && i2 < TextLength(S2) ? S2[i2] : 0;
    if (a != b) return a - b;
  }
  return 0;
}

int32_t CompareUnicodeStrings(const String& S1, const String& S2, bool IgnoreCase) {
  if (IgnoreCase) return CompareTextRange(S1, S2, 1, 1, INT32_MAX, INT32_MAX);
  const int32_t l1 = TextLength(S1), l2 = TextLength(S2);
  if (l1 == l2) return CompareCodeUnits(S1, S2, 1, 1, l1);
  // The common part decides first and the lengths only break a tie: "b" against "abc" gives 1,
  // "ab" against "abcd" gives 2 - 4 = -2. Comparing lengths separately also tells apart texts that
  // differ only by trailing zero units.
  const int32_t r = CompareCodeUnits(S1, S2, 1, 1, std::min(l1, l2));
  return r != 0 ? r : l1 - l2;
}
