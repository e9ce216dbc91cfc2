// The drawn windows' dialog facades answered by the platform's dialogs:
// InitWinFrameDialogsUnit puts factories into the facades' hooks whose
// objects run a TOpenDialog or TSaveDialog, owned by the native window of
// the calling window.
//
// User-interface thread only.
#pragma once

#include "controls/tqFrameDialogs.h"
#include "host/window/HostWindow.h"

class TWinOpenDialog : public TFrameFormOpenDialog {
 public:
  using TFrameFormOpenDialog::TFrameFormOpenDialog;
  bool DoExecute(TFrameControl* Owner) override;
};

class TWinSaveDialog : public TFrameFormSaveDialog {
 public:
  using TFrameFormSaveDialog::TFrameFormSaveDialog;
  bool DoExecute(TFrameControl* Owner) override;
};

class TWinFolderDialog : public TFrameFormFolderDialog {
 public:
  using TFrameFormFolderDialog::TFrameFormFolderDialog;
  bool DoExecute(TFrameControl* Owner) override;
};

// The native window of the services (or, without them, of the window that
// hosts the control) when they are a drawn window's; zero otherwise.
HWND GetDialogOwnerWindow(TFormServices* Services, TFrameControl* Control);

// Installs the three factories.
void InitWinFrameDialogsUnit();
