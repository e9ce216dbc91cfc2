// The desktop's own file dialog: a dialog program (zenity, else kdialog),
// looked for along $PATH each time a dialog opens and started from an
// argument array, never through a shell, so that titles, names and filter
// patterns are only ever data. Its exit code 0 confirms, 1 cancels; its
// standard output, read up to a bound, holds one chosen path per line. A
// name that holds a line break or a zero byte cannot be told apart from two
// names and is refused, with the reason in the log.
//
// A test (or a program without a display) installs the scripted answer
// instead: it receives the whole request and answers for the user; nothing
// is started then. Without a display no dialog program is started either:
// the drawn dialog asks instead.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platformui/winDialogs.h"

// The item-dialog flags the options map to, and the two the dialog routines
// add of their own.
inline constexpr uint32_t FOS_OVERWRITEPROMPT = 0x2;
inline constexpr uint32_t FOS_STRICTFILETYPES = 0x4;
inline constexpr uint32_t FOS_NOCHANGEDIR = 0x8;
inline constexpr uint32_t FOS_PICKFOLDERS = 0x20;
inline constexpr uint32_t FOS_NOVALIDATE = 0x100;
inline constexpr uint32_t FOS_ALLOWMULTISELECT = 0x200;
inline constexpr uint32_t FOS_PATHMUSTEXIST = 0x800;
inline constexpr uint32_t FOS_FILEMUSTEXIST = 0x1000;
inline constexpr uint32_t FOS_CREATEPROMPT = 0x2000;
inline constexpr uint32_t FOS_SHAREAWARE = 0x4000;
inline constexpr uint32_t FOS_NOREADONLYRETURN = 0x8000;
inline constexpr uint32_t FOS_NOTESTFILECREATE = 0x10000;
inline constexpr uint32_t FOS_NODEREFERENCELINKS = 0x100000;
inline constexpr uint32_t FOS_DONTADDTORECENT = 0x2000000;
inline constexpr uint32_t FOS_FORCESHOWHIDDEN = 0x10000000;
inline constexpr uint32_t FOS_FORCEPREVIEWPANEON = 0x40000000;

// One entry of a filter text: a description and its pattern list
// ("*.mp4;*.avi").
struct TFileType {
  String Description;
  String Pattern;
  friend bool operator==(const TFileType&, const TFileType&) = default;
};
// Splits "desc|patterns|desc|patterns": each "|" ends a field. A pair whose
// pattern is missing or empty ("A|*.a|B", "A|*.a|") would offer a type that
// shows nothing and is left out; a missing description shows the pattern.
std::vector<TFileType> SplitFilterText(const String& Filter);

// What the dialog is asked; the scripted answer and the argument builders
// read it.
struct TItemDialogRequest {
  bool Save = false;
  uint32_t Flags = 0;  // item-dialog flags (FOS_…)
  std::vector<TFileType> Types;
  int32_t TypeIndex = 1;  // the preselected type, from 1
  String Title;
  String DefaultExt;
  String Folder;  // the folder the dialog opens in (an existing one), or empty
  String Name;    // the name in the name box, or empty
};

// Answers in place of the user: true and the chosen paths to confirm, false
// to cancel. Empty: none installed.
using TDialogAnswerHook = std::function<bool(const TItemDialogRequest& Request, std::vector<String>& Paths)>;
TDialogAnswerHook& DialogAnswerHook();

enum class TDialogProgramKind { Missing, Zenity, KDialog };
struct TDialogProgram {
  TDialogProgramKind Kind = TDialogProgramKind::Missing;
  std::string Path;  // the program file found
};
// zenity, else kdialog, along $PATH as it is now (executable files only).
TDialogProgram FindDialogProgram();
// Whether the item dialogs can ask: a scripted answer is installed, or there
// is a display and a dialog program.
bool ItemDialogsAvailable();

// The program's arguments for the request (argv[0] is the program's path).
// The preselected type comes first, the others follow in their order.
std::vector<std::string> DialogProgramArgs(const TDialogProgram& Program, const TItemDialogRequest& Request);
// The question before a file is replaced that the program's own overwrite
// confirmation did not see (the default extension made the name).
std::vector<std::string> ReplaceQuestionArgs(const TDialogProgram& Program, const String& Path);
// A pattern list of the filter text as a dialog program reads it: ";" and
// spaces separate patterns, "*.*" is every file. With CaseBlind, letters
// match both cases ("*.mp4" becomes "*.[mM][pP]4": the desktop's patterns
// tell case apart, the filter texts come from a system that does not).
std::vector<std::string> DialogPatterns(const String& Pattern, bool CaseBlind);

// The longest answer read from a dialog program: far more than any
// selection a user makes by hand; a longer one is refused.
inline constexpr size_t kMaxDialogAnswerBytes = size_t(1) << 20;
// Reads the program's answer: one path per line, the last line end
// optional. False with the reason when the answer cannot be trusted: a zero
// byte, an empty answer, several lines where one path was asked, a line that
// is not an absolute path, or (open and folder dialogs, which only answer
// what exists) a path that does not exist: the name held a line break.
bool ParseDialogAnswer(const std::string& Output, const TItemDialogRequest& Request, std::vector<String>& Paths,
                       String& Why);

// The save dialog's default extension: added (with one dot) to a chosen
// name whose last component has none.
String AddDefaultExtension(const String& Path, const String& DefaultExt);

// Show the desktop's dialog for the request. Results gets the chosen paths
// (cleared first); on a confirmed dialog FileName becomes the first. Cancel
// leaves FileName as it was.
bool ItemSaveDialog(HWND Owner, TDialogOptions Options, const String& Filter, int32_t FilterIndex,
                    const String& Title, const String& DefaultExt, const String& InitialFolder,
                    std::vector<String>& Results, String& FileName);
bool ItemOpenDialog(HWND Owner, TDialogOptions Options, uint32_t ExtraFlags, const String& Filter,
                    int32_t FilterIndex, const String& Title, const String& DefaultExt,
                    const String& InitialFolder, std::vector<String>& Results, bool Preview, String& FileName);
// The common path of both: the request from the parameters, the answer from
// the hook or the program.
bool RunItemDialog(HWND Owner, const TItemDialogRequest& Request, std::vector<String>* Results, String& FileName);
// The request the parameters make (the folder from the initial folder, else
// from the file name; only an existing folder is given).
TItemDialogRequest MakeItemDialogRequest(bool Save, uint32_t Flags, const String& Filter, int32_t FilterIndex,
                                         const String& Title, const String& DefaultExt, const String& InitialFolder,
                                         const String& FileName);
