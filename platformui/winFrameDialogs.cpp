/*
 * Answers the drawn windows' open, save and folder requests with the dialogs of winDialogs. Each
 * facade object copies its fields into a fresh dialog, executes it and takes the result back after
 * a confirmed answer. InitWinFrameDialogsUnit has to run before the facades' hooks yield these
 * objects.
 */
#include "platformui/winFrameDialogs.h"

#include "controls/tqDrawFormServices.h"
#include "core/log/tqLog.h"
#include "platformui/winDialogs.h"
#include "platformui/winXPFileDialogs.h"

// Services passed in win over those found through the control. Zero is a usable answer:
// TCommonDialog then takes the application's window, when there is an application.
HWND GetDialogOwnerWindow(TFormServices* Services, TFrameControl* Control) {
  TFormServices* services = Services ? Services : GetControlFormServices(Control);
  auto* drawn = dynamic_cast<TDrawFormServices*>(services);
  if (!drawn || !drawn->Form || !drawn->Form->Controller) return 0;
  return drawn->Form->Controller->GetHandle();
}

bool TWinOpenDialog::DoExecute(TFrameControl* Owner) {
  auto dialog = TRefPtr<TOpenDialog>::Adopt(new TOpenDialog(GetDialogOwnerWindow(Services, Owner)));
  dialog->Options = DialogOption(doEnableSizing) | DialogOption(doNoChangeDir);
  if (Options & odAllowMultiSelect) dialog->Options |= DialogOption(doAllowMultiSelect);
  dialog->FileName = FileName;
  dialog->InitialFolder = InitialFolder;
  dialog->Filter = Filter;
  dialog->FilterIndex = FilterIndex;
  if (!dialog->Execute()) return false;
  // Appended, so paths already in Files stay in front of the new ones.
  Files.insert(Files.end(), dialog->Files.begin(), dialog->Files.end());
  return true;
}

bool TWinSaveDialog::DoExecute(TFrameControl* Owner) {
  // An exception is logged and looks like a cancel to the caller. FileName is assigned after a
  // confirmed Execute, so it still holds the old value then.
  try {
    auto dialog = TRefPtr<TSaveDialog>::Adopt(new TSaveDialog(GetDialogOwnerWindow(Services, Owner)));
    // The new dialog's defaults give way to what the facade asks.
    dialog->Options = (Options & 1u) ? DialogOption(doOverwritePrompt) : 0;
    dialog->FileName = FileName;
    dialog->InitialFolder = InitialFolder;
    dialog->Filter = Filter;
    dialog->FilterIndex = FilterIndex;
    dialog->DefaultExt = DefaultExt;
    dialog->Title = Title;
    if (!dialog->Execute()) return false;
    FileName = dialog->FileName;
    return true;
  } catch (...) {
    LogSwallowedException(u"the save dialog", u"answered as cancelled");
    return false;
  }
}

bool TWinFolderDialog::DoExecute(TFrameControl* Owner) {
  try {
    auto dialog = TRefPtr<TOpenDialog>::Adopt(new TOpenDialog(GetDialogOwnerWindow(Services, Owner)));
    // Drops the two options that the TSaveDialog constructor sets.
    dialog->Options = 0;
    dialog->PickFolder = true;
    dialog->InitialFolder = Folder;
    dialog->Title = Title;
    if (!dialog->Execute()) return false;
    // With PickFolder set, a confirmed dialog has the folder's path in FileName.
    Folder = dialog->FileName;
    return true;
  } catch (...) {
    LogSwallowedException(u"the folder dialog", u"answered as cancelled");
    return false;
  }
}

namespace {

// Without services the facade is made with a null control.
TFrameControl* TopControl(TFormServices* Services) { return Services ? Services->Control : nullptr; }

}  // namespace

void InitWinFrameDialogsUnit() {
  InstallDrawnFileDialogs();
  OpenDialogFactory() = [](TFormServices* s) -> TFrameFormOpenDialog* { return new TWinOpenDialog(s, TopControl(s)); };
  SaveDialogFactory() = [](TFormServices* s) -> TFrameFormSaveDialog* { return new TWinSaveDialog(s, TopControl(s)); };
  FolderDialogFactory() = [](TFormServices* s) -> TFrameFormFolderDialog* {
    return new TWinFolderDialog(s, TopControl(s));
  };
}
