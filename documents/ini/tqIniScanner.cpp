/*
 * Looks up one value in settings text by reading forward, without building a document.
 * ScanIniValue puts a scanner over the stream and replaces the default only when FindValue
 * succeeds. FindValue goes to the first section whose name matches, then compares keys line by
 * line until one matches or another section begins. Names match regardless of the case of A to Z.
 */
#include "documents/ini/tqIniScanner.h"

namespace {

constexpr int32_t IniScannerBufferSize = 1024;

const TCharSet& SectionOpen() {
  static const TCharSet s = MakeCharSet("[");
  return s;
}
const TCharSet& SectionClose() {
  static const TCharSet s = MakeCharSet("]");
  return s;
}
const TCharSet& LineBreaks() {
  static const TCharSet s = MakeCharSet("\r\n");
  return s;
}
const TCharSet& LineBreaksOrEquals() {
  static const TCharSet s = MakeCharSet("\r\n=");
  return s;
}
// Characters 0 to 9, 12 and 14 to 32.
const TCharSet& Blanks() {
  static const TCharSet s = [] {
    TCharSet set;
    for (int c = 0; c <= 32; ++c)
      if (c != 10 && c != 11 && c != 13) set.set(static_cast<size_t>(c));
    return set;
  }();
  return s;
}
// The end of a key: characters 0 to 32 and "=".
const TCharSet& KeyEnd() {
  static const TCharSet s = [] {
    TCharSet set = MakeCharSet("=");
    for (int c = 0; c <= 32; ++c) set.set(static_cast<size_t>(c));
    return set;
  }();
  return s;
}

// Steps 2 to 6 of the lookup; false when the text ended before a value began.
bool FindValue(TTextScanner& s, const String& Section, const String& Key, String& Value) {
  String token;
  for (;;) {
    if (!s.SkipUntil(SectionOpen()) || !s.Next()) return false;
    s.BeginToken();
    if (!s.SkipUntil(SectionClose())) return false;
    s.EndToken(token);
    if (SameTextAscii(token, Section)) break;
  }
  for (;;) {
    if (!s.SkipUntil(LineBreaks()) || !s.SkipWhile(LineBreaks()) || !s.SkipWhile(Blanks())) return false;
    // Another section ends the search, so a later section with the same name is not looked at.
    if (s.Current() == u'[') return false;
    s.BeginToken();
    // A key ends at its first blank, so a Key that contains one never matches.
    if (!s.SkipUntil(KeyEnd())) return false;
    s.EndToken(token);
    if (SameTextAscii(token, Key)) break;
  }
  Value.clear();
  if (!s.SkipUntil(LineBreaksOrEquals())) return true;
  // A key line without "=" has an empty value; the next line is not its value.
  if (s.Current() != u'=') return true;
  if (!s.Next()) return true;
  // Blanks leaves out CR and LF, so after a bare "a=" the scan stops at the line end and the value
  // stays empty.
  s.SkipWhile(Blanks());
  s.BeginToken();
  s.SkipUntil(LineBreaks());
  s.EndToken(Value);
  while (!Value.empty() && Value.back() <= 32) Value.pop_back();
  return true;
}

}  // namespace

bool SameTextAscii(const String& A, const String& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char16_t a = A[i], b = B[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
    if (a != b) return false;
  }
  return true;
}

TTextScanner* CreateIniScanner(TStream* Stream, bool OwnsStream) {
  if (Stream) {
    int64_t start = Stream->GetPosition();
    uint8_t mark[3] = {};
    int32_t got = Stream->Read(mark, 3, 3);
    // Without the three mark bytes the position goes back, or the text would lose its beginning.
    if (!(got == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF)) Stream->SetPosition(start);
  }
  auto* reader = new TAsciiTextReader(Stream, OwnsStream, IniScannerBufferSize);
  return new TTextScanner(reader, true, IniScannerBufferSize);
}

void ScanIniValue(String& Result, TStream* Stream, const String& Section, const String& Key,
                  const String& Default) {
  // Result is overwritten before Section and Key are read, so it must not be the same string as
  // either. A key with nothing after "=" gives an empty Result, not Default.
  Result = Default;
  if (!Stream) return;
  TRefPtr<TTextScanner> scanner = TRefPtr<TTextScanner>::Adopt(CreateIniScanner(Stream, false));
  String value;
  if (FindValue(*scanner, Section, Key, value)) Result = value;
}
