/*
 * Asks the user for files or a folder and leaves the answer in the dialog object's own fields.
 * Execute counts the modal loop and calls the virtual DoExecute, which guards the current folder
 * and then picks one of two back ends by asking ItemDialogsAvailable. Both get the object's
 * fields, with Files and FileName as the places for the answer. One table translates the option
 * word into the flag words of either kind of dialog.
 */
#include "platformui/winDialogs.h"

#include "core/io/zqFileUtils.h"
#include "platform/win32/winApplication.h"
#include "platformui/winVistaFileDialogs.h"
#include "platformui/winXPFileDialogs.h"

// Row i belongs to option i, because MappedFlags uses the bit number as the index; a new option
// needs its row at the same position.
const TDialogOptionFlags kDialogOptionFlags[kDialogOptionCount] = {
    {OFN_READONLY, 0},
    {OFN_OVERWRITEPROMPT, FOS_OVERWRITEPROMPT},
    {OFN_HIDEREADONLY, 0},
    {OFN_NOCHANGEDIR, FOS_NOCHANGEDIR},
    {OFN_SHOWHELP, 0},
    {OFN_NOVALIDATE, FOS_NOVALIDATE},
    {OFN_ALLOWMULTISELECT, FOS_ALLOWMULTISELECT},
    {OFN_EXTENSIONDIFFERENT, FOS_STRICTFILETYPES},
    {OFN_PATHMUSTEXIST, FOS_PATHMUSTEXIST},
    {OFN_FILEMUSTEXIST, FOS_FILEMUSTEXIST},
    {OFN_CREATEPROMPT, FOS_CREATEPROMPT},
    {OFN_SHAREAWARE, FOS_SHAREAWARE},
    {OFN_NOREADONLYRETURN, FOS_NOREADONLYRETURN},
    {OFN_NOTESTFILECREATE, FOS_NOTESTFILECREATE},
    {OFN_NONETWORKBUTTON, 0},
    {OFN_NOLONGNAMES, 0},
    {OFN_NODEREFERENCELINKS, FOS_NODEREFERENCELINKS},
    {OFN_ENABLEINCLUDENOTIFY, 0},
    {OFN_ENABLESIZING, 0},
    {OFN_DONTADDTORECENT, FOS_DONTADDTORECENT},
    {OFN_FORCESHOWHIDDEN, FOS_FORCESHOWHIDDEN},
};

namespace {

// Which selects the column. Options 0x240 has bits 6 and 9 set, so with the classic column the
// result is OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST.
uint32_t MappedFlags(TDialogOptions Options, uint32_t TDialogOptionFlags::*Which) {
  uint32_t flags = 0;
  for (int32_t i = 0; i < kDialogOptionCount; ++i)
    if (Options & DialogOption(i)) flags |= kDialogOptionFlags[i].*Which;
  return flags;
}

// The process's current folder as it was, whatever the dialog does to it.
class TKeepCurrentFolder {
 public:
  TKeepCurrentFolder() : Folder_(GetCurrentFolder(false)) {}
  ~TKeepCurrentFolder() {
    if (!Folder_.empty()) SetCurrentFolder(Folder_);
  }
  // A copy would set the folder a second time when it dies.
  TKeepCurrentFolder(const TKeepCurrentFolder&) = delete;
  TKeepCurrentFolder& operator=(const TKeepCurrentFolder&) = delete;

 private:
  String Folder_;
};

}  // namespace

uint32_t ClassicDialogFlags(TDialogOptions Options) { return MappedFlags(Options, &TDialogOptionFlags::Classic); }
uint32_t ItemDialogFlags(TDialogOptions Options) { return MappedFlags(Options, &TDialogOptionFlags::Item); }

TCommonDialog::TCommonDialog(HWND AOwner) : Owner(AOwner) {
  if (!Owner)
    if (TCustomWinApplication* app = WinApplication()) Owner = app->GetHandle();
}

bool TCommonDialog::Execute() {
  struct TModalLoop {
    TModalLoop() { ++ModalLoopCount(); }
    ~TModalLoop() { --ModalLoopCount(); }
  } loop;
  return DoExecute();
}

TSaveDialog::TSaveDialog(HWND AOwner)
    : TCommonDialog(AOwner), Options(DialogOption(doHideReadOnly) | DialogOption(doEnableSizing)) {}

bool TSaveDialog::DoExecute() {
  TKeepCurrentFolder keep;
  if (ItemDialogsAvailable())
    return ItemSaveDialog(Owner, Options, Filter, FilterIndex, Title, DefaultExt, InitialFolder, Files, FileName);
  return ClassicSaveFileDialog(Owner, Options, Filter, FilterIndex, DefaultExt, InitialFolder, Title, Files,
                               FileName);
}

bool TOpenDialog::DoExecute() {
  TKeepCurrentFolder keep;
  // A folder question is the same item dialog with one more flag; the classic side has a separate
  // function for it.
  if (ItemDialogsAvailable())
    return ItemOpenDialog(Owner, Options, PickFolder ? FOS_PICKFOLDERS : 0, Filter, FilterIndex, Title, DefaultExt,
                          InitialFolder, Files, Preview, FileName);
  if (PickFolder) {
    // Cleared before asking, so a cancelled question leaves no earlier choice behind.
    Files.clear();
    FileName.clear();
    String path;
    if (!BrowseForFolder(Owner, InitialFolder, Title, path)) return false;
    Files.push_back(path);
    FileName = path;
    return true;
  }
  return ClassicOpenFileDialog(Owner, Options, Filter, FilterIndex, DefaultExt, InitialFolder, Title, Files,
                               Preview, FileName);
}
