/*
 * Turns a mask text into linked chains and matches names against them. The compound parser splits
 * the text into include and exclude masks, and each of these becomes a chain of parts. In
 * matching, a part consumes characters from a 1-based position and passes the next position to the
 * part after it. One TMaskContext holds the lower-cased name and the failed tries for a call, so
 * it serves a single name.
 */
#include "documents/stores/tqFileMasks.h"

#include "core/text/tqUnicode.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsSeparator(char16_t c) { return c == u',' || c == u';'; }
bool EndsMask(char16_t c) { return IsSeparator(c) || c == u'|'; }

[[noreturn]] void RaiseAt(const char* what, char16_t c, int32_t position) {
  throw EFileMaskParsing(std::string(what) + " \"" + UnicodeToUtf8(String(1, c)) +
                         "\" at pos: " + std::to_string(position));
}

[[noreturn]] void RaiseOpenQuote() { throw EFileMaskParsing(" Incorrect File Mask: Brace hasn't been closed "); }

// Frees a chain linked through Next without recursing along it.
template <class T>
void FreeChain(T*& head) {
  T* p = head;
  head = nullptr;
  while (p) {
    // Next is read and cleared before the free; otherwise the Cleanup of the freed element would
    // free the rest of the chain and leave p dangling.
    T* next = p->Next;
    p->Next = nullptr;
    TRefObject::Free(p);
    p = next;
  }
}

}  // namespace

// The cached text is not compared with name, so a context reused for another name would still give
// the old one.
const String& TMaskContext::Lower(const String& name) {
  if (!Lowered) {
    LowerName = LowerCase(name);
    LowerLength = static_cast<int32_t>(LowerName.size());
    Lowered = true;
  }
  return LowerName;
}

// ---- parts ----------------------------------------------------------------

void TMaskPart::Cleanup() {
  FreeChain(Next);
  TRefObject::Cleanup();
}

bool TMaskPart::MatchRest(const String& Name, TMaskContext& Context, int32_t Position, int32_t Dots) {
  if (!Next) return Position == Context.NameEnd + 1;
  return Next->Match(Name, Context, Position, Dots);
}

TEqualPart::TEqualPart(const String& text) : Text(LowerCase(text)), Length(static_cast<int32_t>(Text.size())) {}

bool TEqualPart::Match(const String& Name, TMaskContext& Context, int32_t Position, int32_t Dots) {
  // Keeps the index below inside the name: with 5 characters, "abc" fits at position 3 (3 + 3 - 1
  // = 5) but not at 4.
  if (Position + Length - 1 > Context.NameEnd) return false;
  const String& lower = Context.Lower(Name);
  for (int32_t i = 0; i < Length; ++i) {
    char16_t c = lower[size_t(Position - 1 + i)];
    if (c != Text[size_t(i)]) return false;
    if (c == u'.') ++Dots;
  }
  return MatchRest(Name, Context, Position + Length, Dots);
}

bool TAnyChars::Match(const String& Name, TMaskContext& Context, int32_t Position, int32_t Dots) {
  if (!Next) return true;
  // Of the dots passed, a try depends only on whether there was one (a
  // trailing "." or "*." matches a name without dots), so the failed tries
  // are keyed on that, not on the count.
  auto key = [](const TMaskPart* part, int32_t p, int32_t dots) { return std::make_tuple(part, p, dots > 0 ? 1 : 0); };
  const int32_t startDots = Dots;
  int32_t p = Position;
  // p is where the next part is tried, up to one past the end so that the star can take the whole
  // name. For "*.txt" on "a.b.txt" the dot fits at 2 but "txt" fails at 3; the dot at 4 then leads
  // to "txt" at 5, which ends the name.
  for (; p <= Context.NameEnd + 1; ++p) {
    if (p > Position && Name[size_t(p - 2)] == u'.') ++Dots;
    // This part failed from p on before, in the same state: so it does now.
    if (Context.Failed.count(key(this, p, Dots))) break;
    auto next = key(Next, p, Dots);
    if (Context.Failed.count(next)) continue;
    if (Next->Match(Name, Context, p, Dots)) return true;
    Context.Failed.insert(next);
  }
  // Every start from Position to p - 1 fails as well: a later try from any of
  // them stops at once, which keeps a mask of many "*" linear per part.
  Dots = startDots;
  // The dots are counted again from startDots, because the key for q needs the state of a try that
  // starts there.
  for (int32_t q = Position; q < p; ++q) {
    if (q > Position && Name[size_t(q - 2)] == u'.') ++Dots;
    Context.Failed.insert(key(this, q, Dots));
  }
  return false;
}

bool TSingleChar::Match(const String& Name, TMaskContext& Context, int32_t Position, int32_t Dots) {
  if (Position > Context.NameEnd) return false;
  if (Name[size_t(Position - 1)] == u'.') ++Dots;
  return MatchRest(Name, Context, Position + 1, Dots);
}

bool TDotChar::Match(const String& Name, TMaskContext& Context, int32_t Position, int32_t Dots) {
  if (Position > Context.NameEnd) {
    // "*." and "*.*" also stand for names without any dot.
    if (DotIndex != 0 || Dots > 0) return false;
    // "*.*" on "readme": the star reaches position 7 without passing a dot, the dot part consumes
    // nothing there, and the last star accepts the empty rest.
    return !Next || Next->Match(Name, Context, Position, Dots);
  }
  if (Name[size_t(Position - 1)] != u'.') return false;
  return MatchRest(Name, Context, Position + 1, Dots + 1);
}

// ---- one mask ---------------------------------------------------------------

void TSingleFileMask::Cleanup() {
  FreeChain(Parts);
  Last_ = nullptr;
  FreeChain(Next);
  TRefObject::Cleanup();
}

void TSingleFileMask::Append(TMaskPart* part) {
  if (Last_) Last_->Next = part;
  else Parts = part;
  Last_ = part;
}

void TSingleFileMask::Parse(const String& text, int32_t& Position) {
  const int32_t length = static_cast<int32_t>(text.size());
  String run;
  bool quoted = false;
  int32_t dots = 0;
  auto flushRun = [&]() {
    if (!run.empty()) Append(new TEqualPart(run));
    run.clear();
  };
  for (; Position <= length; ++Position) {
    char16_t c = text[size_t(Position - 1)];
    // Inside quotes a separator or "|" is an ordinary character, so a quoted "a,b" stays one mask.
    if (!quoted && EndsMask(c)) break;
    switch (c) {
      case u'"':
        flushRun();
        quoted = !quoted;
        break;
      case u'*':
      case u'?':
      case u'.':
        if (quoted) RaiseOpenQuote();
        flushRun();
        if (c == u'*') {
          // "**" becomes one part; the run is flushed first, so Last_ really is the preceding
          // part.
          if (!dynamic_cast<TAnyChars*>(Last_)) Append(new TAnyChars());
        } else if (c == u'?') {
          Append(new TSingleChar());
        } else {
          Append(new TDotChar(dots++));
        }
        break;
      default:
        run += c;
    }
  }
  // A quote left open at the end of the text is malformed as well.
  if (quoted) RaiseOpenQuote();
  while (!run.empty() && IsBlank(run.back())) run.pop_back();
  flushRun();
}

bool TSingleFileMask::Matches(const String& Name) {
  TMaskContext context;
  return Matches(Name, context);
}

bool TSingleFileMask::Matches(const String& Name, TMaskContext& Context) {
  // A mask without parts, such as an empty pair of quotes, matches no name.
  if (!Parts) return false;
  Context.NameEnd = static_cast<int32_t>(Name.size());
  return Parts->Match(Name, Context, 1, 0);
}

// ---- compound mask -------------------------------------------------------

void TCompoundFileMask::Cleanup() {
  Clear();
  TRefObject::Cleanup();
}

void TCompoundFileMask::Clear() {
  FreeChain(Include);
  FreeChain(Exclude);
}

void TCompoundFileMask::SetMask(const String& text) {
  if (text == Text) return;
  Clear();
  Text = text;
  Parse();
}

void TCompoundFileMask::Parse() {
  if (Text.empty()) return;
  const int32_t length = static_cast<int32_t>(Text.size());
  // justRead permits a separator, barAllowed a "|" and expectMask a new mask. "*.cpp;*.h|test*"
  // puts two masks into Include and one into Exclude, while ";a" and "a;|b" raise, as no mask
  // stands directly before the separator or the bar.
  bool expectMask = true, justRead = false, barAllowed = true, inExclude = false;
  TSingleFileMask* lastInclude = nullptr;
  TSingleFileMask* lastExclude = nullptr;
  int32_t pos = 1;
  while (pos <= length) {
    char16_t c = Text[size_t(pos - 1)];
    if (IsBlank(c)) {
      ++pos;
    } else if (IsSeparator(c)) {
      if (!justRead) RaiseAt("Incorrect separator", c, pos);
      while (pos <= length && IsSeparator(Text[size_t(pos - 1)])) ++pos;
      justRead = false;
      // A run such as ";;" counts as one separator, and one that ends the text needs no mask after
      // it.
      expectMask = pos <= length;
      barAllowed = false;
    } else if (c == u'|') {
      if (!barAllowed) RaiseAt("Incorrect Exclude File Mask Prefix", c, pos);
      if (inExclude) RaiseAt("Duplicate Exclude File Mask Prefix", c, pos);
      inExclude = true;
      ++pos;
      justRead = false;
      expectMask = pos <= length;
      barAllowed = false;
    } else {
      if (!expectMask) RaiseAt("Incorrect char", c, pos);
      auto* mask = new TSingleFileMask();
      TSingleFileMask*& head = inExclude ? Exclude : Include;
      TSingleFileMask*& last = inExclude ? lastExclude : lastInclude;
      // Linked in before parsing, so that a mask whose Parse raises already belongs to the chain
      // and Clear frees it.
      if (last) last->Next = mask;
      else head = mask;
      last = mask;
      mask->Parse(Text, pos);
      justRead = true;
      barAllowed = true;
      expectMask = false;
    }
  }
  if (expectMask) throw EFileMaskParsing("File Mask Expected");
}

bool TCompoundFileMask::Matches(const String& Name) {
  TMaskContext context;
  // Excludes win: "*.cpp|test*" refuses "test.cpp" although the include mask fits. The masks can
  // share the context because the keys in Failed contain the part.
  for (TSingleFileMask* m = Exclude; m; m = m->Next)
    if (m->Matches(Name, context)) return false;
  // With excludes alone, as in "|*.bak", or an empty text, whatever was not refused matches.
  if (!Include) return true;
  for (TSingleFileMask* m = Include; m; m = m->Next)
    if (m->Matches(Name, context)) return true;
  return false;
}
