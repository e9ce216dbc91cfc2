// The process's command line, read once: the program's path, all arguments in
// order, and a store of switches ("-name"), each holding the arguments that
// follow it. Arguments before the first switch, the program included, belong
// to the switch with the empty name.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/containers/tqHashLists.h"
#include "core/containers/tqStrings.h"

// One argument value of a switch.
class TCommandItem : public TRefObject {
 public:
  explicit TCommandItem(String text) : Text(std::move(text)) {}
  String Text;
};

// One switch: Key is its name in lower case; the list holds its values
// (TCommandItem) in order.
class TCommand : public TKeyItem {
 public:
  using TKeyItem::TKeyItem;
  // The value's text; empty outside 0..Count-1.
  String Value(int32_t index) const;
};

class TCommandsStorage : public THashList {
 public:
  explicit TCommandsStorage(int32_t bucketCount = 251) : THashList(bucketCount) {}
  TKeyItem* CreateKeyItem(THashItem* bucket, const String& key) override;
  // The switch when present (the name is compared exactly: pass lower case).
  TCommand* GetCommand(const String& name);

 protected:
  // Frees every switch together with its values.
  void Cleanup() override;
};

// The range (start 1-based) without its double quotes.
String UnquoteArg(const String& text, int32_t start, int32_t count);
// Appends the arguments of the text: characters up to U+0020 separate them
// outside double quotes; every double quote toggles the quoted state and is
// removed.
void SplitCommandLine(const String& text, TStringList* list);
// Splits the text into the list, then files every argument into the store.
void ParseCommandLineSwitches(const String& text, TStringList* list, TCommandsStorage* store);
// The command line of an argument vector in the form SplitCommandLine reads
// back: an argument that is empty or holds blanks or quotes is quoted. A
// double quote inside an argument cannot be carried by that form; it is left
// out, so that the argument boundaries survive.
String JoinCommandLine(const std::vector<String>& args);

// The process-wide values. The main program hands its argument vector over
// at start; without that they are read from /proc/self/cmdline on first use.
void InitCommandLine(int argc, const char* const* argv);
// The program's full path (/proc/self/exe).
const String& ExeName();
// The command line rebuilt from the argument vector.
const String& CommandLineText();
// All arguments in order; item 0 is the program as it was started.
TStringList* ParamList();
TCommandsStorage* Switches();
