/*
 * Supplies open, save and folder dialogs whether or not a platform has installed its own. Each
 * Create function tries its factory hook first and otherwise builds the base object on the control
 * of the given services. Execute hands that control to the virtual DoExecute, whose base version
 * ends in NoDialog and answers false.
 */
#include "controls/tqFrameDialogs.h"


#include "controls/tqFormServices.h"
#include "core/log/tqLog.h"

namespace {

// Without the platform's dialogs there is nothing to show; a program that
// asks anyway hears it once rather than at every click.
bool NoDialog() {
  // One flag for all three kinds: the first request of any kind logs, later ones stay silent.
  static bool logged = false;
  if (!logged) {
    logged = true;
    DebugOutput(u"file dialogs: no dialog factory is installed; the request is answered as cancelled");
  }
  return false;
}

TFrameControl* TopControl(TFormServices* Services) { return Services ? Services->Control : nullptr; }

}  // namespace

TFrameFormOpenDialog::TFrameFormOpenDialog(TFormServices* AServices, TFrameControl* AControl)
    : Services(AServices), Control(AControl) {}

bool TFrameFormOpenDialog::Execute() {
  // Emptied first so that a dialog run again cannot report its earlier choice. A DoExecute that
  // answers true but leaves the list empty counts as cancelled.
  Files.clear();
  const bool ok = DoExecute(Control) && !Files.empty();
  FileName = ok ? Files.front() : String();
  return ok;
}

bool TFrameFormOpenDialog::DoExecute(TFrameControl*) { return NoDialog(); }

TFrameFormSaveDialog::TFrameFormSaveDialog(TFormServices* AServices, TFrameControl* AControl)
    : Services(AServices), Control(AControl) {}

bool TFrameFormSaveDialog::Execute() { return DoExecute(Control); }
bool TFrameFormSaveDialog::DoExecute(TFrameControl*) { return NoDialog(); }

TFrameFormFolderDialog::TFrameFormFolderDialog(TFormServices* AServices, TFrameControl* AControl)
    : Services(AServices), Control(AControl) {}

bool TFrameFormFolderDialog::Execute() { return DoExecute(Control); }
bool TFrameFormFolderDialog::DoExecute(TFrameControl*) { return NoDialog(); }

TOpenDialogFactory& OpenDialogFactory() {
  // Built on the first call, so a hook can be installed even while other units' static objects are
  // still being constructed.
  static TOpenDialogFactory f;
  return f;
}
TSaveDialogFactory& SaveDialogFactory() {
  static TSaveDialogFactory f;
  return f;
}
TFolderDialogFactory& FolderDialogFactory() {
  static TFolderDialogFactory f;
  return f;
}

TFrameFormOpenDialog* CreateOpenDialog(TFormServices* Services) {
  // An empty std::function tests false. An installed factory's answer is returned as it is, with
  // no fallback to the base object.
  if (auto& f = OpenDialogFactory()) return f(Services);
  return new TFrameFormOpenDialog(Services, TopControl(Services));
}
TFrameFormSaveDialog* CreateSaveDialog(TFormServices* Services) {
  if (auto& f = SaveDialogFactory()) return f(Services);
  return new TFrameFormSaveDialog(Services, TopControl(Services));
}
TFrameFormFolderDialog* CreateFolderDialog(TFormServices* Services) {
  if (auto& f = FolderDialogFactory()) return f(Services);
  return new TFrameFormFolderDialog(Services, TopControl(Services));
}
