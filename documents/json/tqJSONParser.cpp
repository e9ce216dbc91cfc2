/*
 * Reads JSON text by recursive descent and reports what it finds to a builder, which hangs the
 * items into a tree. SetText comes first, then Parse; ParseValue picks a reader by the first byte,
 * and ParseContainer calls it again for each member. Pos is the shared cursor, left just behind a
 * value that was read. A failure sets Error and returns false through the open levels, and
 * ParseJSON then drops the partial tree. The grammar is looser than standard JSON: bare member
 * names, a comma before the closing bracket and words in any letter case are accepted.
 */
#include "documents/json/tqJSONParser.h"

#include <cstring>
#include <limits>

namespace {

// Bytes from 128 up belong to multi-byte UTF-8 characters, so bare names outside ASCII are taken
// whole. A digit may not come first, which keeps names and numbers apart.
bool IsIdentByte(uint8_t b, bool first) {
  return b == '$' || (b >= 'A' && b <= 'Z') || b == '_' || (b >= 'a' && b <= 'z') || b >= 128 ||
         (!first && b >= '0' && b <= '9');
}

bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// The identifier equals the word, ignoring ASCII case only.
bool SameWordAscii(const TByteString& Ident, const char* Word) {
  // Only Ident is folded, so Word must be given in lower case.
  size_t n = std::strlen(Word);
  if (static_cast<size_t>(Ident.GetLength()) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = Ident.GetByte(static_cast<int32_t>(i));
    if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b + 32);
    if (b != static_cast<uint8_t>(Word[i])) return false;
  }
  return true;
}

int32_t HexDigit(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return 0;  // any other byte counts as 0
}

}  // namespace

// ---- TJSONBuilder --------------------------------------------------------------

void TJSONBuilder::Cleanup() {
  Clear();
  TCustomJSONBuilder::Cleanup();
}

void TJSONBuilder::Clear() {
  TJSONItem* root = Root;
  Root = nullptr;
  Current = nullptr;
  Depth = 0;
  TRefObject::Free(root);
}

void TJSONBuilder::Store(const TByteString& Name, TJSONItem* Item) {
  if (Current) {
    // A repeated name replaces the earlier member: {"a":1,"a":2} keeps one "a" with 2. Array
    // elements arrive with an empty name and are appended.
    if (TJSONList::SetItem(Current, Name, Item) < 0) {
      TRefObject::Free(Item);
      return;
    }
  }
  if (!Root)
    Root = Item;
  else if (!Current)
    TRefObject::Free(Item);  // a second top-level item has no place
}

int32_t TJSONBuilder::BeginContainer(const TByteString& Name, bool IsObject) {
  TJSONItem* container = IsObject ? NewJSONObject() : NewJSONArray();
  Store(Name, container);
  Current = container->GetList();
  return Depth++;
}

void TJSONBuilder::EndContainer() {
  if (Current) {
    // The way back out is read from the tree itself: the owner's Parent is the enclosing list, or
    // nil once the root is closed.
    TJSONObject* owner = Current->Owner;
    Current = owner ? owner->Parent : nullptr;
  }
  --Depth;
}

void TJSONBuilder::AddValue(const TByteString& Name, const TByteString& Text, uint8_t Kind) {
  TJSONItem* item = nullptr;
  switch (Kind) {
    case jkNull:
      item = NewJSONNull();
      break;
    case jkBool:
      item = NewJSONBool(Text.IsTrue());
      break;
    case jkString:
      item = NewJSONValue(Text, jkString);
      break;
    case jkInteger: {
      // An integer outside 32 bits keeps its value: as a 64-bit integer, or
      // as a float beyond that.
      constexpr int64_t Missing = std::numeric_limits<int64_t>::min();
      int64_t v = Text.ToInt64Def(Missing);
      // 2147483648 is one above INT32_MAX and becomes a 64-bit item; a text that ToInt64Def cannot
      // read comes back as Missing and goes the float way.
      if (v == Missing)
        item = NewJSONFloat(Text.ToFloat(), 8);
      else if (v >= INT32_MIN && v <= INT32_MAX)
        item = NewJSONInt(static_cast<int32_t>(v));
      else
        item = NewJSONInt64(v);
      break;
    }
    case jkFloat:
      item = NewJSONFloat(Text.ToFloat(), 8);
      break;
    default:
      return;
  }
  Store(Name, item);
}

// ---- TJSONParser ---------------------------------------------------------------------

void TJSONParser::SetText(const TByteString& NewText) {
  Text = NewText;
  Pos = 0;
  Len = Text.GetLength();
}

bool TJSONParser::Parse(TCustomJSONBuilder* NewBuilder) {
  Builder = NewBuilder;
  // A failed run leaves Depth raised, so it starts again at 0. Pos is not reset: a second call
  // goes on behind the value read before.
  Depth = 0;
  bool ok = Builder && ParseValue(TByteString());
  Builder = nullptr;
  return ok;
}

bool TJSONParser::Fail(const char16_t* Message) {
  Error = Message;
  return false;
}

// Bytes below 33 all count as blank, control codes included. False means the end of the text was
// reached, so callers may use Current() only after true.
bool TJSONParser::SkipSpaces() {
  while (Pos < Len && Current() < 33) ++Pos;
  return Pos < Len;
}

bool TJSONParser::ParseValue(const TByteString& Name) {
  if (!SkipSpaces()) return Fail(u"Wait for Value");
  uint8_t c = Current();
  if (c == '"') {
    TByteString s;
    if (!ParseString(s)) return false;
    Builder->AddValue(Name, s, jkString);
    return true;
  }
  if (c == '+' || c == '-' || c == '.' || IsDigit(c)) {
    TByteString n;
    bool isFloat = false;
    if (!ParseNumber(n, isFloat)) return false;
    Builder->AddValue(Name, n, isFloat ? jkFloat : jkInteger);
    return true;
  }
  if (c == '[' || c == '{') return ParseContainer(Name);
  TByteString ident;
  if (!ParseIdent(ident)) return false;
  if (SameWordAscii(ident, "null"))
    Builder->AddValue(Name, TByteString(), jkNull);
  else if (SameWordAscii(ident, "true"))
    Builder->AddValue(Name, TByteString::FromUtf8("1"), jkBool);
  else if (SameWordAscii(ident, "false"))
    Builder->AddValue(Name, TByteString::FromUtf8("0"), jkBool);
  else
    return Fail(u"Invaliv Value");
  return true;
}

bool TJSONParser::ParseContainer(const TByteString& Name) {
  const bool isObject = Current() == '{';
  const uint8_t close = isObject ? '}' : ']';
  // Depth counts the open containers, so 256 nested ones pass and the 257th fails, before the
  // builder hears of it.
  if (Depth >= JSONMaxDepth) return Fail(u"Nesting Too Deep");
  ++Depth;
  Builder->BeginContainer(Name, isObject);
  ++Pos;
  for (;;) {
    if (!SkipSpaces()) return Fail(isObject ? u"Wait for Ident or \"}\"" : u"Wait for Value or \"]\"");
    // Tested at the top of the loop too, which accepts an empty container and a comma right before
    // the closing bracket: [1,] has one element.
    if (Current() == close) break;
    TByteString member;
    if (isObject) {
      if (Current() == '"') {
        if (!ParseString(member)) return Fail(u"Wait Ident");
      } else if (!ParseIdent(member)) {
        return Fail(u"Wait for Ident");
      }
      if (!SkipSpaces() || Current() != ':') return Fail(u"Wait for \":\"");
      ++Pos;
    }
    if (!ParseValue(member)) return false;
    const char16_t* comma = isObject ? u"Wait for \",\" or \"}\"" : u"Wait for \",\" or \"]\"";
    if (!SkipSpaces()) return Fail(comma);
    if (Current() == close) break;
    if (Current() != ',') return Fail(comma);
    ++Pos;
  }
  // Failure paths return without this call and leave the builder with open containers, which is
  // why ParseJSON clears it.
  Builder->EndContainer();
  --Depth;
  ++Pos;
  return true;
}

bool TJSONParser::ParseString(TByteString& Result) {
  if (!SkipSpaces() || Current() != '"') return Fail(u"Wait for String");
  ++Pos;
  const int32_t start = Pos;
  bool escaped = false;
  for (;;) {
    if (Pos >= Len) return Fail(u"Unterminated String");
    uint8_t c = Current();
    if (c == '"') break;
    if (c == '\\') {
      escaped = true;
      if (Pos + 1 >= Len) return Fail(u"Wait for Escaped Char");
      // Takes the backslash and the next byte together, so an escaped quote does not end the
      // string. The escape is decoded later, in UnescapeString.
      Pos += 2;
      continue;
    }
    ++Pos;
  }
  TByteString raw;
  Text.CopyTo(raw, start, Pos - start, false);
  Result = escaped ? UnescapeString(raw) : raw;
  ++Pos;
  return true;
}

bool TJSONParser::ParseNumber(TByteString& Result, bool& IsFloat) {
  IsFloat = false;
  if (Pos >= Len) return Fail(u"Wait for Number");
  const int32_t start = Pos;
  if (Current() == '+' || Current() == '-') ++Pos;
  // Digits on both sides of the dot are counted together: "5." and ".5" pass, a lone "." or "-"
  // fails. An exponent makes the number a float even without a dot, as in 1e3.
  int32_t digits = 0;
  while (Pos < Len && IsDigit(Current())) ++Pos, ++digits;
  if (Pos < Len && Current() == '.') {
    IsFloat = true;
    ++Pos;
    while (Pos < Len && IsDigit(Current())) ++Pos, ++digits;
  }
  if (digits == 0) return Fail(u"Wait for Number");
  if (Pos < Len && (Current() == 'e' || Current() == 'E')) {
    IsFloat = true;
    ++Pos;
    if (Pos < Len && (Current() == '+' || Current() == '-')) ++Pos;
    int32_t exponent = 0;
    while (Pos < Len && IsDigit(Current())) ++Pos, ++exponent;
    if (exponent == 0) return Fail(u"Wait for Exponent");
  }
  Text.CopyTo(Result, start, Pos - start, false);
  return true;
}

bool TJSONParser::ParseIdent(TByteString& Result) {
  if (!SkipSpaces()) return Fail(u"Wait for Ident");
  const int32_t start = Pos;
  while (Pos < Len && IsIdentByte(Current(), Pos == start)) ++Pos;
  if (Pos == start) return Fail(u"Wait for Ident");
  Text.CopyTo(Result, start, Pos - start, false);
  return true;
}

TByteString TJSONParser::UnescapeString(const TByteString& Raw) {
  TByteStringBuilder out;
  const int32_t n = Raw.GetLength();
  int32_t i = 0;
  while (i < n) {
    int32_t run = i;
    while (run < n && Raw.GetByte(run) != '\\') ++run;
    if (run > i) out.InsertString(-1, Raw, i, run - i);
    i = run;
    if (i >= n) break;
    // ParseString does not pass such text on, since its scan takes a backslash only with a byte
    // after it.
    if (i + 1 >= n) {  // a lone backslash at the very end stays
      out.AppendByte('\\');
      break;
    }
    uint8_t e = Raw.GetByte(i + 1);
    i += 2;
    switch (e) {
      case '0': out.AppendByte(0); break;
      case 'a': out.AppendByte(7); break;
      case 'b': out.AppendByte(8); break;
      case 't': out.AppendByte(9); break;
      case 'n': out.AppendByte(10); break;
      case 'v': out.AppendByte(11); break;
      case 'f': out.AppendByte(12); break;
      case 'r': out.AppendByte(13); break;
      case 'e': out.AppendByte(27); break;
      case 'u': {
        // Fewer than four bytes after "\u": the escape is dropped and the
        // bytes stay as plain text.
        if (n - i < 4) break;
        uint32_t unit = 0;
        for (int32_t k = 0; k < 4; ++k) unit = (unit << 4) | static_cast<uint32_t>(HexDigit(Raw.GetByte(i + k)));
        i += 4;
        out.InsertStr(-1, String(1, static_cast<char16_t>(unit)));
        break;
      }
      default:
        // Covers the escaped quote, backslash and slash; an unknown escape such as \q gives plain
        // q.
        out.AppendByte(e);
        break;
    }
  }
  TByteString result;
  out.MoveTo(result);
  return result;
}

TJSONItem* ParseJSON(const TByteString& Text) {
  if (Text.IsEmpty()) return nullptr;
  TJSONParser parser;
  parser.SetText(Text);
  auto builder = MakeRef<TJSONBuilder>();
  if (!parser.Parse(builder.get())) {
    builder->Clear();
    return nullptr;
  }
  TJSONItem* root = builder->Root;
  // Taken from the builder before it goes, because its Cleanup would otherwise free the tree about
  // to be returned.
  builder->Root = nullptr;
  return root;
}
