/*
 * Renders a byte template into Output in one forward pass. The load methods replace Template, and
 * Execute then clears Output, copies the bytes between tags unchanged and asks GetValue and
 * IsSection about the names inside tags. GetText and the save methods read what the last Execute
 * left in Output. Saving also looks at Template for the byte-order mark, so the template must
 * still be loaded at that point.
 */
#include "documents/stores/tqMustache.h"

#include <vector>

namespace {

// Bytes of multi-byte UTF-8 characters are 128 or more, so trimming with this test cannot cut a
// character in half.
bool IsBlankByte(uint8_t b) { return b <= 32; }

// One section level of the rendering: its name and whether it writes.
struct TLevel {
  bool HasName = false;
  String Name;
  // A level is pushed only while the one below it writes, so the top level alone decides whether
  // output is on.
  bool OutputOn = true;
};

}  // namespace

// One pass over the source characters, so the "&" of an inserted entity is not escaped again: "<"
// becomes "&lt;" and not "&amp;lt;".
String EscapeHtmlText(const String& Text) {
  String out;
  out.reserve(Text.size());
  for (char16_t c : Text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void TMustacheParser::GetValue(String& Value, const String& Name) {
  Value.clear();
  if (OnValue) OnValue(Value, this, Name);
}

bool TMustacheParser::IsSection(const String& Name) { return OnSection ? OnSection(this, Name) : false; }

bool TMustacheParser::HasBOM() const {
  return Template.GetLength() >= 3 && Template.GetByte(0) == 0xEF && Template.GetByte(1) == 0xBB &&
         Template.GetByte(2) == 0xBF;
}

bool TMustacheParser::LoadFromFile(const String& FileName) {
  Template.Clear();
  TStream* stream = OpenStreamHook ? OpenStreamHook(FileName) : nullptr;
  if (!stream) return false;
  bool ok = false;
  try {
    ok = LoadFromStream(stream);
  } catch (const std::exception&) {
    Template.Clear();
  }
  TRefObject::Free(stream);
  return ok;
}

bool TMustacheParser::LoadFromStream(TStream* Stream) {
  Template.Clear();
  if (!Stream) return false;
  int64_t size = Stream->GetSize();
  int64_t position = Stream->GetPosition();
  int64_t count = size - position;
  // A position past the end gives a negative count, and the read below takes 32-bit counts.
  if (size < 0 || count < 0 || count > INT32_MAX) return false;
  TByteDynArray bytes(static_cast<size_t>(count));
  // With nothing left in the stream no read is made, and the load succeeds with an empty template.
  int32_t read = count ? Stream->ReadData(bytes.data(), static_cast<int32_t>(count), 0, static_cast<int32_t>(count)) : 0;
  if (read != count) return false;
  Template.SetData(std::move(bytes));
  return true;
}

void TMustacheParser::AppendValue(const String& Content, bool Raw) {
  String value;
  GetValue(value, Content);
  if (value.empty()) return;
  Output.InsertStr(-1, (Raw || !HtmlEscape) ? value : EscapeHtmlText(value));
}

void TMustacheParser::Execute(int32_t StartOffset) {
  Output = TByteStringBuilder();
  const int32_t length = Template.GetLength();
  // The pointer and length are taken once, so OnValue and OnSection handlers must not change
  // Template during a run.
  const uint8_t* t = Template.Bytes();
  // The mark is skipped here because SaveToStream writes it by itself.
  int32_t pos = StartOffset < 0 ? (HasBOM() ? 3 : 0) : StartOffset;
  if (pos > length) pos = length;
  // Levels are kept on an explicit stack, so deeply nested sections cannot
  // exhaust the call stack.
  std::vector<TLevel> levels(1);

  // The next "{{" starting before the last byte, and the next "}}" after it.
  auto findPair = [&](int32_t from, int32_t& open, int32_t& close) {
    for (open = from; open + 1 < length; ++open)
      if (t[open] == '{' && t[open + 1] == '{') break;
    if (open + 1 >= length) return false;
    for (close = open + 2; close + 1 < length; ++close)
      if (t[close] == '}' && t[close + 1] == '}') return true;
    return false;
  };
  auto decode = [&](int32_t start, int32_t end) {
    while (start < end && IsBlankByte(t[start])) ++start;
    while (end > start && IsBlankByte(t[end - 1])) --end;
    String s;
    Template.GetStr(s, start, end - start);
    return s;
  };

  for (;;) {
    int32_t open = 0, close = 0;
    // An opening pair without a closing one also ends the loop, and the rest, braces included, is
    // copied as text.
    if (!findPair(pos, open, close)) {
      if (levels.back().OutputOn && pos < length) Output.InsertString(-1, Template, pos, length - pos);
      return;
    }
    // This reference must not be used after levels.push_back or pop_back.
    TLevel& level = levels.back();
    if (level.OutputOn && open > pos) Output.InsertString(-1, Template, pos, open - pos);
    int32_t contentStart = open + 2, contentEnd = close;
    pos = close + 2;
    // "{{{name}}}": a raw value; its third closing brace belongs to the tag.
    bool triple = t[contentStart] == '{' && pos < length && t[pos] == '}';
    // For "{{{a}}}" open is 0 and close is 4, so pos is 6, where the third "}" stands; the name is
    // then byte 3 and pos moves to 7.
    if (triple) {
      ++contentStart;
      ++pos;
    }
    String content = decode(contentStart, contentEnd);
    if (content.empty()) continue;
    // Closing tags are handled before the OutputOn test, or a switched-off section could never
    // end. The size test keeps the base level, and a name that does not match is ignored.
    if (!triple && content[0] == u'/') {
      if (levels.size() > 1 && content.compare(1, String::npos, level.Name) == 0) levels.pop_back();
      continue;
    }
    if (!level.OutputOn) continue;
    if (triple) {
      AppendValue(content, true);
    } else if (content[0] == u'#' || content[0] == u'^') {
      String name = content.substr(1);
      // IsSection is asked once per opening tag; the section's content is written once or not at
      // all.
      bool on = IsSection(name);
      if (content[0] == u'^') on = !on;
      levels.push_back(TLevel{true, name, on});
    } else if (content[0] == u'!') {
      // a comment
    } else if (content[0] == u'&') {
      size_t first = content.find_first_not_of(u" \t", 1);
      AppendValue(first == String::npos ? String() : content.substr(first), true);
    } else {
      AppendValue(content, false);
    }
  }
}

String TMustacheParser::GetText() const {
  String s;
  Output.GetStr(s);
  return s;
}

bool TMustacheParser::SaveToStream(TStream* Stream) {
  if (!Stream) return false;
  try {
    if (HasBOM()) {
      static const uint8_t bom[3] = {0xEF, 0xBB, 0xBF};
      if (Stream->Write(bom, 3, 3) != 3) return false;
    }
    int32_t n = Output.GetLength();
    // Writing an empty result counts as success without calling Write.
    return n == 0 || Stream->Write(Output.Data.data(), n, n) == n;
  } catch (const std::exception&) {
    return false;
  }
}

bool TMustacheParser::SaveToFile(const String& FileName) {
  TStream* stream = CreateStreamHook ? CreateStreamHook(FileName, true) : nullptr;
  if (!stream) return false;
  bool ok = SaveToStream(stream);
  TRefObject::Free(stream);
  return ok;
}
