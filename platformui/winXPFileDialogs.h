// The program's own file dialogs, for a desktop without a dialog program:
// the dialog record is filled as the classic dialogs read it (the filter as
// zero-separated pairs, the file buffer, the flags of the options), a drawn
// dialog answers into the file buffer, and the buffer becomes the list of
// chosen paths. The folder browser is the same dialog choosing a folder.
//
// User-interface thread only; one classic dialog opens at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/tqRects.h"
#include "platformui/winDialogs.h"

// The classic dialog flags the options map to, and those the dialog
// routines add of their own.
inline constexpr uint32_t OFN_READONLY = 0x1;
inline constexpr uint32_t OFN_OVERWRITEPROMPT = 0x2;
inline constexpr uint32_t OFN_HIDEREADONLY = 0x4;
inline constexpr uint32_t OFN_NOCHANGEDIR = 0x8;
inline constexpr uint32_t OFN_SHOWHELP = 0x10;
inline constexpr uint32_t OFN_ENABLEHOOK = 0x20;
inline constexpr uint32_t OFN_ENABLETEMPLATE = 0x40;
inline constexpr uint32_t OFN_NOVALIDATE = 0x100;
inline constexpr uint32_t OFN_ALLOWMULTISELECT = 0x200;
inline constexpr uint32_t OFN_EXTENSIONDIFFERENT = 0x400;
inline constexpr uint32_t OFN_PATHMUSTEXIST = 0x800;
inline constexpr uint32_t OFN_FILEMUSTEXIST = 0x1000;
inline constexpr uint32_t OFN_CREATEPROMPT = 0x2000;
inline constexpr uint32_t OFN_SHAREAWARE = 0x4000;
inline constexpr uint32_t OFN_NOREADONLYRETURN = 0x8000;
inline constexpr uint32_t OFN_NOTESTFILECREATE = 0x10000;
inline constexpr uint32_t OFN_NONETWORKBUTTON = 0x20000;
inline constexpr uint32_t OFN_NOLONGNAMES = 0x40000;
inline constexpr uint32_t OFN_EXPLORER = 0x80000;
inline constexpr uint32_t OFN_NODEREFERENCELINKS = 0x100000;
inline constexpr uint32_t OFN_ENABLEINCLUDENOTIFY = 0x400000;
inline constexpr uint32_t OFN_ENABLESIZING = 0x800000;
inline constexpr uint32_t OFN_DONTADDTORECENT = 0x2000000;
inline constexpr uint32_t OFN_FORCESHOWHIDDEN = 0x10000000;

// The longest file buffer: one path, or a multiple selection.
inline constexpr int32_t kClassicMaxPath = 260;
inline constexpr int32_t kClassicMaxMultiple = 65519;
// The name of the dialog template with the picture preview.
inline constexpr const char16_t* kPreviewTemplateName = u"TQDLGTEMPLATE";

// The dialog record, as the classic dialog functions read and fill it.
struct TClassicDialogRecord {
  HWND Owner = 0;
  String Filter;  // "desc\0pattern\0…\0\0"
  int32_t FilterIndex = 1;
  String File;  // the name, then zeros up to MaxFile + 2; the answer after
  int32_t MaxFile = kClassicMaxPath;
  String InitialDir;
  String DefExt;
  uint32_t Flags = 0;
  String TemplateName;  // the preview's template, or empty
  String Title;
};

// The filter text with every "|" a zero and two zeros after it.
String ClassicFilterBuffer(const String& Filter);
// The file buffer: the name and two zeros, set to MaxFile + 2 characters
// (a longer name is cut).
String ClassicFileBuffer(const String& FileName, int32_t MaxFile);
// The default extension given, or when it is empty the file name's own
// with its dot.
String ClassicDefaultExtension(const String& DefaultExt, const String& FileName);
// The answer in the file buffer as paths. One selection: the text up to
// the first zero. Several: a text followed directly by a second zero is
// the one path; otherwise the first text is the folder and every following
// text up to an empty one a name in it (its last component joined to the
// folder).
void ParseClassicSelection(const String& Buffer, bool Multiple, std::vector<String>& List);
// The answer a drawn dialog writes: one path, or the folder and the names
// of several files in it, each ended by a zero, and one zero more.
String ClassicSelectionBuffer(const String& Folder, const std::vector<String>& Names);

// Runs the dialog function over the filled record; the results list gets
// the chosen paths and FileName the first (empty when there is none).
// Cancel leaves FileName as it was.
using TClassicDialogFunction = std::function<bool(TClassicDialogRecord& Record)>;
bool RunClassicDialog(const TClassicDialogFunction& Function, HWND Owner, TDialogOptions Options,
                      const String& Filter, int32_t FilterIndex, const String& DefaultExt,
                      const String& InitialFolder, const String& Title, std::vector<String>& Results,
                      bool Preview, String& FileName);

bool ClassicSaveFileDialog(HWND Owner, TDialogOptions Options, const String& Filter, int32_t FilterIndex,
                           const String& DefaultExt, const String& InitialFolder, const String& Title,
                           std::vector<String>& Results, String& FileName);
bool ClassicOpenFileDialog(HWND Owner, TDialogOptions Options, const String& Filter, int32_t FilterIndex,
                           const String& DefaultExt, const String& InitialFolder, const String& Title,
                           std::vector<String>& Results, bool Preview, String& FileName);
// A folder; Path is empty unless one was chosen.
bool BrowseForFolder(HWND Owner, const String& InitialFolder, const String& Title, String& Path);

// The drawn dialogs behind the two classic functions (save: true for the
// save dialog) and the folder browser. Replaceable for tests.
using TDrawnFileDialogHook = std::function<bool(TClassicDialogRecord& Record, bool Save)>;
TDrawnFileDialogHook& DrawnFileDialogHook();
using TDrawnFolderDialogHook = std::function<bool(HWND Owner, const String& InitialFolder, const String& Title,
                                                  String& Path)>;
TDrawnFolderDialogHook& DrawnFolderDialogHook();

// ---- what the drawn dialog shows and decides ----

// One entry of the folder list: its name as the file system has it (bytes
// that are not UTF-8 kept, see PathFromOS) and whether it is a folder.
struct TFolderEntry {
  String Name;
  bool IsFolder = false;
  friend bool operator==(const TFolderEntry&, const TFolderEntry&) = default;
};
struct TFolderListing {
  std::vector<TFolderEntry> Entries;  // folders first, each part by name
  String Error;                       // why the folder could not be read; empty when it could
};
// The folder's entries: every sub-folder, and the files that match one of
// the patterns ("*.mp4;*.avi", ignoring case; empty: every file) unless
// FoldersOnly. Names starting with "." only with ShowHidden. A folder that
// cannot be read lists nothing and says why.
TFolderListing ListDialogFolder(const String& Folder, const String& Patterns, bool ShowHidden, bool FoldersOnly);
// The name as the list shows it: bytes that are not UTF-8 become U+FFFD.
String DialogDisplayName(const String& Name);

// What OK does with the name in the name field.
enum class TNameAction {
  Accept,           // Path is the answer
  EnterFolder,      // Path is a folder: the dialog goes there
  ConfirmOverwrite, // Path exists and the dialog asks before it is replaced
  Refuse            // Why says what is wrong
};
struct TNameDecision {
  TNameAction Action = TNameAction::Refuse;
  String Path;
  String Why;
};
// The typed name (relative to the shown folder, or absolute) judged by the
// record's flags: a folder is entered; a save name gets the default
// extension and, with OFN_OVERWRITEPROMPT, an existing file asks first;
// OFN_FILEMUSTEXIST and OFN_PATHMUSTEXIST refuse what is missing.
TNameDecision DecideTypedName(const String& Folder, const String& Typed, const TClassicDialogRecord& Record,
                              bool Save);

// Where a fitted preview of that size sits in the box: centred.
TRect PreviewPlacement(const TSize& Fitted, const TRect& Box);
// The preview's label: "(1920x1080)".
String PreviewSizeText(int32_t Width, int32_t Height);

// ---- the drawn dialog ----

class TDrawnFileDialog;
class TFramePanel;
class TFrameCaption;
class TFrameImage;
class TFormServices;

// The object that hears what happens in one drawn dialog: made for the
// dialog, freed after it.
class TXPFileDialog : public TRefObject {
 public:
  explicit TXPFileDialog(HWND AOwnerWindow) : OwnerWindow(AOwnerWindow) {}
  HWND OwnerWindow = 0;
  TDrawnFileDialog* Dialog = nullptr;  // while the dialog is open

  virtual void InitDone() {}
  virtual void SelectionChanged() {}
  virtual void FolderChanged() {}
  virtual void DialogDestroyed() {}
  // The dialog's content changed size.
  virtual void DialogResized() {}
};

// The open-picture dialog: a panel beside the list with the picture's size
// above a preview of it, fitted into its place.
class TXPOpenPictureDialog : public TXPFileDialog {
 public:
  using TXPFileDialog::TXPFileDialog;
  TFramePanel* Panel = nullptr;
  TFrameCaption* Label = nullptr;
  TFrameImage* Image = nullptr;
  String LastPath;

  void InitDone() override;
  void SelectionChanged() override;
  void DialogDestroyed() override;
  void DialogResized() override;
  // The image's place (3, 35)-(160, panel height) at 96 dpi, in the panel.
  TRect ImageRect() const;

 private:
  void ClearPreview();
  // The loaded picture fitted and centred in the image's place.
  void PlaceImage();
};

// The path now selected in the dialog; empty before it exists.
String GetSelectedPath(TXPFileDialog* Hook);

// The dialog being shown (nil when none): tests drive it through its window.
TDrawnFileDialog* CurrentDrawnDialog();
// The window of the dialog (0 when none).
HWND DrawnDialogWindow(TDrawnFileDialog* Dialog);
// The folder the dialog shows and the text of its name field.
String DrawnDialogFolder(TDrawnFileDialog* Dialog);
String DrawnDialogName(TDrawnFileDialog* Dialog);
// Selects the list entry of that name as a click would, with Toggle as a
// click with Control held (false when there is none).
bool DrawnDialogSelect(TDrawnFileDialog* Dialog, const String& Name, bool Toggle = false);
// The picture preview's label (empty without a preview).
String DrawnDialogPreviewText(TDrawnFileDialog* Dialog);
// The services of the dialog's window.
TFormServices* DrawnDialogServices(TDrawnFileDialog* Dialog);

// The drawn dialogs themselves, modal over the owner's window, which
// InstallDrawnFileDialogs puts into the hooks above. False, with a line in
// the log, where no window can be made.
bool RunDrawnFileDialog(TClassicDialogRecord& Record, bool Save);
bool RunDrawnFolderDialog(HWND Owner, const String& InitialFolder, const String& Title, String& Path);
void InstallDrawnFileDialogs();
