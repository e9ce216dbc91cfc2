/*
 * Splits XML text into tokens on demand and loads a stream into an element through them. NextToken
 * looks at the character at Pos and hands over to a Read method, which measures the token by
 * offsets from TokenStart and finishes through Token or Fail. Characters are fetched through
 * CharAt, which calls Refill when the buffer runs out, so buffer indices and pointers may shift
 * during a scan while offsets stay valid. InTag carries over between calls and tells whether
 * attributes or content come next. GetAttribute, FillText and CheckEndTag describe the latest
 * token and must be called before the next NextToken.
 */
#include "documents/xml/tqXMLAnalyzer.h"

#include <algorithm>
#include <cstring>

#include "documents/text/tqTextReader2.h"

namespace {

bool IsSpace(char16_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

}  // namespace

// Works on single UTF-16 units, so both halves of a surrogate pair pass without being joined.
// Below 256 the gaps at 0xD7 and 0xF7 leave out the multiplication and division signs.
bool IsXMLNameStart(char16_t C) {
  if (C >= 256) return true;
  return C == u':' || (C >= u'A' && C <= u'Z') || C == u'_' || (C >= u'a' && C <= u'z') ||
         (C >= 0xC0 && C <= 0xD6) || (C >= 0xD8 && C <= 0xF6) || C >= 0xF8;
}

bool IsXMLNameChar(char16_t C) {
  return IsXMLNameStart(C) || C == u'-' || C == u'.' || (C >= u'0' && C <= u'9') || C == 0xB7;
}

TXMLAnalyzer::TXMLAnalyzer() : Buffer(InitialBufferSize) {}

// Returns true when at least one new unit arrived. After a decoding failure the reader is not
// called again.
bool TXMLAnalyzer::Refill() {
  if (!Read || ReadFailed_) return false;
  // Everything before the current token is consumed; the token itself stays,
  // so that markup is never cut at a refill.
  int32_t keep = std::clamp(std::min(TokenStart, Pos), 0, Len);
  if (keep > 0) {
    std::memmove(Buffer.data(), Buffer.data() + keep, static_cast<size_t>(Len - keep) * sizeof(char16_t));
    Len -= keep;
    Pos -= keep;
    TokenStart -= keep;
    // BufferBase grows by what was dropped, so GetPosition still counts from the start of the
    // text.
    BufferBase += keep;
  }
  // Still full after the move means that a single token fills the buffer. Doubling, from 65536 to
  // 131072 units the first time, makes room for the rest of it.
  if (Len >= static_cast<int32_t>(Buffer.size())) Buffer.resize(Buffer.size() * 2);
  int32_t capacity = static_cast<int32_t>(Buffer.size());
  int32_t index = Len;
  if (!Read(Buffer.data(), capacity, index, capacity)) ReadFailed_ = true;
  // Text delivered before a decoding failure still counts. The clamp keeps Len within the buffer
  // whatever index the reader returns.
  index = std::clamp(index, Len, capacity);
  bool got = index > Len;
  Len = index;
  return got;
}

bool TXMLAnalyzer::CharAt(int32_t Offset, char16_t& C) {
  // TokenStart and Len are read again on each pass because Refill changes both.
  while (TokenStart + Offset >= Len)
    if (!Refill()) return false;
  C = Buffer[static_cast<size_t>(TokenStart + Offset)];
  return true;
}

// Ends a token: Pos moves behind it, where the next NextToken starts.
uint8_t TXMLAnalyzer::Token(uint8_t Kind, int32_t Length) {
  TokenLen = Length;
  Pos = TokenStart + Length;
  LastKind = Kind;
  return Kind;
}

// Callers set TokenLen to the length scanned so far, and that much is consumed. The kind is xtEnd,
// like a real end tag; Malformed_ is what tells them apart.
uint8_t TXMLAnalyzer::Fail() {
  Malformed_ = true;
  InTag = false;
  return Token(xtEnd, std::max(TokenLen, 0));
}

// Returns 0 when the character at Offset cannot start a name.
int32_t TXMLAnalyzer::NameLength(int32_t Offset) {
  int32_t n = 0;
  char16_t c;
  while (CharAt(Offset + n, c) && (n == 0 ? IsXMLNameStart(c) : IsXMLNameChar(c))) ++n;
  return n;
}

int32_t TXMLAnalyzer::SkipSpace(int32_t Offset) {
  char16_t c;
  while (CharAt(Offset, c) && IsSpace(c)) ++Offset;
  return Offset;
}

// For <a x="1">t</a> the kinds are xtStartTag for "<a ", xtAttribute, xtText and xtEnd. The ">"
// behind the attributes gives no token of its own.
uint8_t TXMLAnalyzer::NextToken() {
  for (;;) {
    if (InTag) {
      TokenStart = Pos;
      // SkipSpace may refill, which moves the token start.
      const int32_t skipped = SkipSpace(0);
      Pos = TokenStart + skipped;
    }
    if (Pos >= Len) {
      TokenStart = Pos;
      // Nothing left to read gives xtEnd with length 0. A decoding failure ends here as well, so
      // EndOfText alone does not prove that the text was complete.
      if (!Refill()) {
        EndOfText = true;
        TokenLen = 0;
        return xtEnd;
      }
    }
    TokenStart = Pos;
    TokenLen = 0;
    char16_t c = Buffer[static_cast<size_t>(Pos)];
    if (!InTag) return c == u'<' ? ReadMarkup() : ReadText(0);
    // "/>" after attributes closes the element. TagName still holds the name of the start tag, so
    // CheckEndTag matches it.
    if (c == u'/') {
      char16_t n;
      bool closed = CharAt(1, n) && n == u'>';
      InTag = false;
      if (!closed) Malformed_ = true;
      return Token(xtEnd, closed ? 2 : 1);
    }
    if (c == u'>') {
      InTag = false;
      Pos = TokenStart + 1;
      // The tag is complete, so the loop goes on with the content behind it.
      continue;
    }
    if (IsXMLNameStart(c) && c <= 0xD7A3) return ReadAttribute();
    TokenLen = 1;
    return Fail();
  }
}

// Stops at "<" or at the end of the buffered text without refilling, so one long run of text can
// arrive as several xtText tokens. From skips units already known to be text.
uint8_t TXMLAnalyzer::ReadText(int32_t From) {
  int32_t i = TokenStart + From;
  while (i < Len && Buffer[static_cast<size_t>(i)] != u'<') ++i;
  return Token(xtText, i - TokenStart);
}

uint8_t TXMLAnalyzer::ReadMarkup() {
  char16_t n, m;
  TokenLen = 1;
  if (!CharAt(1, n)) return Fail();
  switch (n) {
    case u'!':
      TokenLen = 2;
      if (!CharAt(2, m)) return Fail();
      if (m == u'-') return ReadComment();
      if (m == u'[') return ReadCDATA();
      if (IsXMLNameStart(m)) return ReadDeclaration();
      // "<!" before anything else is taken as text; starting at offset 2 steps over its "<", which
      // would otherwise end the text at length 0.
      return ReadText(2);
    case u'/':
      return ReadTag(true);
    case u'?':
      return ReadInstruction();
    default:
      if (IsXMLNameStart(n)) return ReadTag(false);
      return Fail();
  }
}

uint8_t TXMLAnalyzer::ReadTag(bool EndTag) {
  int32_t start = EndTag ? 2 : 1;
  int32_t length = NameLength(start);
  // Copied at once, since the tag's characters leave the buffer later. An end tag replaces the
  // name too, and CheckEndTag compares against that.
  TagName.assign(Buffer.data() + TokenStart + start, static_cast<size_t>(length));
  int32_t off = SkipSpace(start + length);
  char16_t c;
  bool more = CharAt(off, c);
  if (EndTag) {
    // "</a >" has its ">" at offset 4 and gives length 5.
    if (length > 0 && more && c == u'>') return Token(xtEnd, off + 1);
    TokenLen = off;
    return Fail();
  }
  if (more && c == u'/') {
    int32_t after = SkipSpace(off + 1);
    char16_t g;
    InTag = false;
    return Token(xtEmptyTag, CharAt(after, g) && g == u'>' ? after + 1 : off + 1);
  }
  if (more && c == u'>') {
    InTag = false;
    return Token(xtStartTag, off + 1);
  }
  // Neither "/" nor ">" follows the name, so the next NextToken looks for attributes.
  InTag = true;
  return Token(xtStartTag, off);
}

// In a = "x" the "=" is at offset 2, the quotes are at 4 and 6, and the token length is 7.
uint8_t TXMLAnalyzer::ReadAttribute() {
  int32_t off = SkipSpace(NameLength(0));
  char16_t c, quote;
  if (!CharAt(off, c) || c != u'=') {
    // A bare name is malformed: it is consumed and ends the load.
    TokenLen = off;
    return Fail();
  }
  off = SkipSpace(off + 1);
  if (!CharAt(off, quote) || (quote != u'"' && quote != u'\'')) {
    TokenLen = off;
    return Fail();
  }
  ++off;
  while (CharAt(off, c) && c != quote) ++off;
  if (!CharAt(off, c)) {
    TokenLen = off;
    return Fail();
  }
  return Token(xtAttribute, off + 1);
}

// Counts the run of dashes just before each ">". In <!--a--> the "a" resets the count, the dashes
// at offsets 5 and 6 bring it to 2, and the ">" at 7 gives length 8.
uint8_t TXMLAnalyzer::ReadComment() {
  int32_t dashes = 0, off = 3;
  char16_t c;
  dashes = 1;  // the "-" after "<!"
  while (CharAt(off, c)) {
    if (c == u'>' && dashes >= 2) return Token(xtComment, off + 1);
    dashes = c == u'-' ? dashes + 1 : 0;
    ++off;
  }
  TokenLen = off;
  return Fail();
}

uint8_t TXMLAnalyzer::ReadCDATA() {
  static const char16_t Open[] = u"<![CDATA[";
  char16_t c;
  // ReadMarkup has matched the first three characters, so the check starts at offset 3.
  for (int32_t i = 3; i < 9; ++i)
    if (!CharAt(i, c) || c != Open[i]) {
      TokenLen = i;
      return Fail();
    }
  int32_t off = 9, brackets = 0;
  while (CharAt(off, c)) {
    // Two or more brackets may precede the ">", so content that itself ends in "]" closes
    // properly.
    if (c == u'>' && brackets >= 2) return Token(xtCDATA, off + 1);
    brackets = c == u']' ? brackets + 1 : 0;
    ++off;
  }
  TokenLen = off;
  return Fail();
}

// The declaration ends at a ">" outside quotes, comments, nested markup and the bracketed subset.
// In <!DOCTYPE a [<!ELEMENT b (c)>]> the first ">" only lowers nested from 1 to 0; after "]"
// brings subset to 0, the last one ends the token.
uint8_t TXMLAnalyzer::ReadDeclaration() {
  int32_t off = 2, nested = 0, subset = 0;
  char16_t c;
  while (CharAt(off, c)) {
    if (c == u'"' || c == u'\'') {
      char16_t q = c;
      ++off;
      while (CharAt(off, c) && c != q) ++off;
      if (!CharAt(off, c)) break;
    } else if (c == u'<') {
      char16_t a, b, d;
      // Without this case an apostrophe in a comment would open a quoted run and swallow the text
      // behind it.
      if (CharAt(off + 1, a) && a == u'!' && CharAt(off + 2, b) && b == u'-' && CharAt(off + 3, d) && d == u'-') {
        // A comment inside the declaration may hold any character.
        off += 4;
        int32_t dashes = 0;
        while (CharAt(off, c) && !(c == u'>' && dashes >= 2)) {
          dashes = c == u'-' ? dashes + 1 : 0;
          ++off;
        }
        if (!CharAt(off, c)) break;
      } else {
        ++nested;
      }
    } else if (c == u'[') {
      ++subset;
    } else if (c == u']') {
      if (subset > 0) --subset;
    } else if (c == u'>') {
      if (nested > 0)
        --nested;
      else if (subset == 0)
        return Token(xtDeclaration, off + 1);
    }
    ++off;
  }
  TokenLen = off;
  return Fail();
}

uint8_t TXMLAnalyzer::ReadInstruction() {
  int32_t off = 2;
  char16_t c, prev = 0;
  while (CharAt(off, c)) {
    if (c == u'>' && prev == u'?' && off > 2) return Token(xtInstruction, off + 1);
    prev = c;
    ++off;
  }
  TokenLen = off;
  return Fail();
}

bool TXMLAnalyzer::CheckEndTag(const String& Name) {
  // Malformed markup and the end of the text also come as xtEnd, so they are ruled out before the
  // kind is compared.
  if (Malformed_ || EndOfText) return false;
  return Name == TagName && (LastKind == xtEnd || LastKind == xtEmptyTag);
}

// Scans the token again instead of keeping offsets from ReadAttribute. The value is the text
// between the quotes as written, with entities left as they are; for other token kinds both
// results are empty.
void TXMLAnalyzer::GetAttribute(String& Name, String& Value) {
  Name.clear();
  Value.clear();
  if (LastKind != xtAttribute) return;
  const char16_t* p = Buffer.data() + TokenStart;
  int32_t n = TokenLen, i = 0;
  while (i < n && (i == 0 ? IsXMLNameStart(p[i]) : IsXMLNameChar(p[i]))) ++i;
  Name.assign(p, static_cast<size_t>(i));
  while (i < n && p[i] != u'=') ++i;
  ++i;
  while (i < n && IsSpace(p[i])) ++i;
  if (i >= n) return;
  char16_t quote = p[i++];
  int32_t start = i;
  while (i < n && p[i] != quote) ++i;
  Value.assign(p + start, static_cast<size_t>(i - start));
}

void TXMLAnalyzer::FillText(TXMLText* Node) {
  // Takes the whole token with its delimiters, so a comment's text includes "<!--" and "-->".
  if (Node) Node->RawText.assign(Buffer.data() + TokenStart, static_cast<size_t>(TokenLen));
}

uint8_t LoadXML(TStream* Stream, TXMLElement* Element) {
  if (!Element) return xlNoElement;
  if (!Stream) return xlNoReader;
  auto reader = MakeRef<TStreamReader>();
  auto analyzer = MakeRef<TXMLAnalyzer>();
  reader->SetStream(Stream);
  TXMLAnalyzer* a = analyzer.get();
  // The reader and the analyzer call each other through plain pointers. That holds because the
  // local references keep both alive until Parse has returned.
  reader->OnRead = [a](TStream* s, int64_t position, int64_t size) {
    if (a->OnNotify) a->OnNotify(s, position, size);
  };
  if (!reader->SetConverter(reader->DetectConverter(), TTextPosition{})) return xlNoReader;
  TStreamReader* r = reader.get();
  analyzer->SetReader([r](char16_t* Buffer, int32_t BufferLength, int32_t& Index, int32_t Count) {
    return r->ReadText(Buffer, BufferLength, Index, Count);
  });
  bool ok = analyzer->Parse(Element);
  // The whole text must have been read: a stray end tag, malformed markup or
  // undecodable bytes fail the load rather than silently dropping the rest.
  ok = ok && !analyzer->Malformed() && !analyzer->ReadFailed() && analyzer->AtEndOfText();
  return ok ? xlSuccess : xlLoadFailed;
}
