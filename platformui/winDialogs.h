// The platform's file and folder dialog objects. One object lives for one
// question: it is made, filled, executed and freed. Where the desktop offers
// a dialog program (winVistaFileDialogs: zenity, else kdialog, or the
// scripted answer of a test) that program asks the user; otherwise the
// program's own drawn dialog does (winXPFileDialogs).
//
// While a dialog runs the user-interface thread is inside its loop:
// ModalLoopCount is above zero, the owner window takes no input, and the
// program's windows keep painting. The process's current folder is the same
// afterwards, whatever the dialog did.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "host/window/HostWindow.h"

// The dialog options: option n is bit n of the word. The read-only box
// (set and hidden), the help and network buttons, short names, the include
// notification, sharing awareness and the test file are kept in the word
// and mean nothing to the dialogs here; sizable too: every dialog is.
enum : int32_t {
  doReadOnly = 0,             // the read-only box checked
  doOverwritePrompt = 1,      // confirm overwrite
  doHideReadOnly = 2,         // hide the read-only box
  doNoChangeDir = 3,          // keep the current folder
  doShowHelp = 4,             // a help button
  doNoValidate = 5,           // no validation
  doAllowMultiSelect = 6,     // several files may be chosen
  doExtensionDifferent = 7,   // the extension may differ from the default one
  doPathMustExist = 8,
  doFileMustExist = 9,
  doCreatePrompt = 10,        // confirm the creation of a new file
  doShareAware = 11,
  doNoReadOnlyReturn = 12,    // no read-only file as result
  doNoTestFileCreate = 13,
  doNoNetworkButton = 14,
  doNoLongNames = 15,         // short names
  doNoDereferenceLinks = 16,  // do not follow links
  doEnableIncludeNotify = 17,
  doEnableSizing = 18,        // sizable
  doDontAddToRecent = 19,     // not in the recent list
  doForceShowHidden = 20,     // show hidden files
  kDialogOptionCount = 21
};
using TDialogOptions = uint32_t;
constexpr TDialogOptions DialogOption(int32_t Option) { return TDialogOptions(1) << Option; }

// What each option becomes for the classic dialog and for the item dialog
// (0: the item dialog has no such flag, the option does nothing there).
struct TDialogOptionFlags {
  uint32_t Classic;
  uint32_t Item;
};
extern const TDialogOptionFlags kDialogOptionFlags[kDialogOptionCount];
// The flags of every option in the set; bits above the 21 options count
// for nothing.
uint32_t ClassicDialogFlags(TDialogOptions Options);
uint32_t ItemDialogFlags(TDialogOptions Options);

class TCommonDialog : public TRefObject {
 public:
  // A zero owner means the application's hidden window, when there is an
  // application.
  explicit TCommonDialog(HWND AOwner);
  HWND Owner = 0;

  // Raises ModalLoopCount around DoExecute, also when it throws; true when
  // the user confirmed.
  bool Execute();
  virtual bool DoExecute() = 0;
};

class TSaveDialog : public TCommonDialog {
 public:
  // Options: hide the read-only box and sizable.
  explicit TSaveDialog(HWND AOwner);

  TDialogOptions Options = 0;
  String InitialFolder;
  String FileName;  // proposed before, the first chosen path after
  String DefaultExt;
  int32_t FilterIndex = 1;  // counts the filter's pairs from 1
  String Filter;            // "Videos|*.mp4;*.avi|All files|*.*"
  String Title;             // empty: the dialog's own
  std::vector<String> Files;  // every chosen path after a confirmed dialog

  bool DoExecute() override;
};

class TOpenDialog : public TSaveDialog {
 public:
  using TSaveDialog::TSaveDialog;

  bool Preview = false;     // a preview of the selected picture
  bool PickFolder = false;  // a folder instead of files

  bool DoExecute() override;
};
