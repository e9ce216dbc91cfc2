/*
 * Parses an option line into commands with parameters and can write the parameters out again. The
 * line is first cut into words, with quotes left in place; the constructor then walks the words,
 * opening a command at each prefixed one and adding the others to the command opened last. Lines
 * own their commands and commands own their parameters through references, so the plain pointers
 * returned are borrowed.
 */
#include "export/form/FFMpegOptionLines.h"

namespace optionlines {

String TCommandParam::GetText(const TCommandParam* param) {
  if (!param) return String();
  if (param->Quoted) return u"\"" + param->Value + u"\"";
  return param->Value;
}

String TCommand::GetName(const TCommand* command) {
  if (!command) return String();
  return command->NameBytes.ToStr();
}

TCommandParam* TCommand::GetParam(int32_t index) const {
  if (index < 0 || index >= GetParamCount()) return nullptr;
  return Params[static_cast<size_t>(index)].get();
}

String TCommand::GetParamsText() const {
  String result;
  for (size_t i = 0; i < Params.size(); ++i) {
    if (i > 0) result += u' ';
    result += TCommandParam::GetText(Params[i].get());
  }
  return result;
}

TCommandParam* TCommand::AddParam(TCommand* command, const String& word) {
  if (!command) return nullptr;
  auto param = MakeRef<TCommandParam>();
  param->Value = word;
  // Strips the stored copy in place; the flag lets GetText put the quotes back.
  param->Quoted = StripQuotes(param->Value);
  command->Params.push_back(param);
  return param.get();
}

void TCommand::Cleanup() {
  Params.clear();
  TRefObject::Cleanup();
}

TCommandLine::TCommandLine(const String& text, char16_t prefix) {
  Words_ = SplitCommandWords(text);
  TCommand* current = nullptr;
  for (const String& word : Words_) {
    // Reading the first character is valid because SplitCommandWords yields no empty words. A
    // quoted "-x" begins with the quote and so stays a parameter, while a bare -5 opens a command
    // when the prefix is "-".
    if (word[0] == prefix)
      current = AddCommand(word.substr(1));
    else {
      // Words before the first prefixed one are gathered in a command with an empty name.
      if (!current) current = AddCommand(String());
      TCommand::AddParam(current, word);
    }
  }
}

TCommand* TCommandLine::GetCommand(int32_t index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return Commands[static_cast<size_t>(index)].get();
}

TCommand* TCommandLine::AddCommand(const String& name) {
  auto command = MakeRef<TCommand>();
  command->NameBytes = TByteString::FromStr(name);
  // Taken before the command is appended, so the first one gets 0.
  command->Index = GetCount();
  Commands.push_back(command);
  return command.get();
}

void TCommandLine::Cleanup() {
  Words_.clear();
  Commands.clear();
  TRefObject::Cleanup();
}

std::vector<String> SplitCommandWords(const String& text) {
  std::vector<String> words;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    while (i < n && text[i] <= 32) ++i;
    if (i >= n) break;
    const size_t start = i;
    bool quoted = false;
    // Quotes may open in the middle of a word: a"b c"d is a single word.
    while (i < n) {
      const char16_t c = text[i];
      if (c == u'"')
        quoted = !quoted;
      else if (c <= 32 && !quoted)
        break;
      ++i;
    }
    words.push_back(text.substr(start, i - start));
  }
  return words;
}

bool StripQuotes(String& text) {
  // Both tests look at the word as it came: a lone quote is one leading
  // quote, and "" is an empty quoted value (not a value of one quote).
  const size_t length = text.size();
  const bool leading = length > 0 && text.front() == u'"';
  const bool trailing = length >= 2 && text.back() == u'"';
  if (trailing) text.pop_back();
  if (leading) text.erase(0, 1);
  return leading || trailing;
}

}  // namespace optionlines
