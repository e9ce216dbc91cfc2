// Option lines in command-line style ("-crf 23 -preset fast"): a line splits
// into words, a word that starts with the prefix character begins a command,
// the words after it up to the next command are its parameters. The FFmpeg
// encoder applies every command of its video and audio lines as one codec
// option. Kept in a namespace of its own: the core's program command line has
// classes of the same names.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/text/tqByteString.h"

namespace optionlines {

// One parameter: the word with its outer double quotes removed.
class TCommandParam : public TRefObject {
 public:
  String Value;
  bool Quoted = false;

  // The value, in double quotes again when it was quoted; empty for none.
  static String GetText(const TCommandParam* param);
};

class TCommand : public TRefObject {
 public:
  TByteString NameBytes;  // UTF-8
  int32_t Index = 0;      // position of the command in its line
  std::vector<TRefPtr<TCommandParam>> Params;

  // The name as UTF-16 text; empty for an unnamed command or for none.
  static String GetName(const TCommand* command);
  int32_t GetParamCount() const { return static_cast<int32_t>(Params.size()); }
  // Nil outside 0 .. count - 1.
  TCommandParam* GetParam(int32_t index) const;
  // The parameters joined by one blank, quoted ones in double quotes again.
  String GetParamsText() const;
  // A new parameter from a word (StripQuotes); nil when command is nil.
  static TCommandParam* AddParam(TCommand* command, const String& word);

 protected:
  void Cleanup() override;
};

class TCommandLine : public TRefObject {
 public:
  // Parses the text; never fails.
  TCommandLine(const String& text, char16_t prefix);

  int32_t GetCount() const { return static_cast<int32_t>(Commands.size()); }
  // Nil outside 0 .. count - 1.
  TCommand* GetCommand(int32_t index) const;
  TCommand* AddCommand(const String& name);
  const std::vector<String>& Words() const { return Words_; }

 protected:
  void Cleanup() override;

 private:
  std::vector<TRefPtr<TCommand>> Commands;
  std::vector<String> Words_;
};

// Characters up to 32 separate words except inside double quotes; a quote
// toggles the inside-quotes state and stays in the word; an unclosed quote
// runs to the end.
std::vector<String> SplitCommandWords(const String& text);
// Drops one leading double quote (text not empty) and one trailing one (text
// then at least two characters long); true when anything was dropped.
bool StripQuotes(String& text);

}  // namespace optionlines
