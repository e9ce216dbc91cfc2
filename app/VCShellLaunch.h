// Opening documents, folders, links and programs for the user: the output of
// a task, its folder, the links of the about box and the converter window.
//
// There is no shell. A document, folder or link is handed to the desktop's
// opener, xdg-open, as one argument; a command text ("program parameters",
// several joined with commas) starts its program with its parameters as
// arguments. A command text whose command word is one of the system
// commands ("cmd", "del", "format", any text holding ">" ...) is refused as
// a whole. A file that Play or Show in folder opens is no command: its name
// is never read as one, whatever it holds ("copy.mp4", quotes, "$(...)").
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"

// The results of ShellExecuteChecked, as the shell numbers them: above 32 is
// success.
enum : int32_t {
  kShellFileNotFound = 2,
  kShellPathNotFound = 3,
  kShellAccessDenied = 5,
  kShellNoAssociation = 31,  // no opener installed (xdg-open is missing)
  kShellStarted = 42,
};

// Shown when a command text is refused.
inline const char* const ProhibitedCommandMessage =
    "Command line contains prohibited command and will not be performed.";

// Where the launcher's messages go (the refusal, a missing opener): standard
// error and the debug log unless the program puts a message box in place.
using TShellMessageFunc = std::function<void(const String& text)>;
TShellMessageFunc& ShellMessageHook();

// The first word (a quoted one with its blanks), without "@", quotes and
// "|", without its folder and extension; ">" for a text that holds ">".
String GetCommandWord(const String& command);
// False when the command word, lower-cased, is on the deny list.
bool IsCommandAllowed(const String& command);

struct TShellCommand {
  String Program;
  String Parameters;
};
// The text split as the launcher runs it: at commas outside double quotes,
// each part trimmed and split into its program (to the closing quote of a
// quoted one, else to the first blank; a quoted program keeps its quotes)
// and its parameters (a text that held quotes becomes one quoted
// parameter). Empty parts are dropped.
std::vector<TShellCommand> SplitShellCommands(const String& text);

// Starts one program or opens one target: with parameters the program runs
// with them (split as a command line, no shell); without, an existing file
// or folder or a link goes to xdg-open as one argument and any other name is
// looked for as a program along PATH. folder: where a relative name is
// looked for (empty: the current folder). The shell's result number.
int32_t ShellExecuteChecked(const String& file, const String& parameters, const String& folder);
// Runs every command of the text, refusing the whole text when any command
// is not allowed; a name not found is tried again in the default folder.
void ShellExecuteCommand(const String& text, const String& defaultFolder);
void ShellExecuteCommandSimple(const String& text);
// Opens one existing file, folder or link with the desktop's opener; the name
// is never read as a command. The shell's result number (2 when the file
// does not exist: nothing is started).
int32_t ShellOpenFile(const String& path);
// Opens the folder, or the folder that holds the file, in the file manager.
int32_t ShowInExplorer(const String& path);
