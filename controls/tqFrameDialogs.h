// The file and folder dialogs as drawn windows ask for them: small facades
// made through one factory hook per kind with the form services of the
// calling window. The platform's dialogs unit installs factories whose
// objects run the system's dialogs; until it does, the base objects answer
// false from Execute and say so once in the log.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"

class TFormServices;
class TFrameControl;

// Open-dialog options: several files may be chosen.
enum : uint32_t { odAllowMultiSelect = 1u << 0 };

class TFrameFormOpenDialog : public TRefObject {
 public:
  TFrameFormOpenDialog(TFormServices* AServices, TFrameControl* AControl);
  TFormServices* Services = nullptr;
  TFrameControl* Control = nullptr;
  std::vector<String> Files;  // after a confirmed dialog
  uint32_t Options = 0;
  String FileName;  // the first of Files after Execute, else empty
  String InitialFolder;
  String Filter;
  int32_t FilterIndex = 1;

  // True when the dialog was confirmed with at least one file.
  bool Execute();
  // Runs the platform's dialog and fills Files.
  virtual bool DoExecute(TFrameControl* Owner);
};

class TFrameFormSaveDialog : public TRefObject {
 public:
  TFrameFormSaveDialog(TFormServices* AServices, TFrameControl* AControl);
  TFormServices* Services = nullptr;
  TFrameControl* Control = nullptr;
  String FileName;  // proposed before, chosen after
  String InitialFolder;
  String Filter;
  int32_t FilterIndex = 1;
  String DefaultExt;
  String Title;
  uint32_t Options = 0;

  bool Execute();
  virtual bool DoExecute(TFrameControl* Owner);
};

class TFrameFormFolderDialog : public TRefObject {
 public:
  TFrameFormFolderDialog(TFormServices* AServices, TFrameControl* AControl);
  TFormServices* Services = nullptr;
  TFrameControl* Control = nullptr;
  String Folder;  // proposed before, chosen after
  String Title;

  bool Execute();
  virtual bool DoExecute(TFrameControl* Owner);
};

// The factories take the calling window's services and give a new dialog
// (one reference to the caller). Empty hooks make the base objects.
using TOpenDialogFactory = std::function<TFrameFormOpenDialog*(TFormServices*)>;
using TSaveDialogFactory = std::function<TFrameFormSaveDialog*(TFormServices*)>;
using TFolderDialogFactory = std::function<TFrameFormFolderDialog*(TFormServices*)>;
TOpenDialogFactory& OpenDialogFactory();
TSaveDialogFactory& SaveDialogFactory();
TFolderDialogFactory& FolderDialogFactory();
TFrameFormOpenDialog* CreateOpenDialog(TFormServices* Services);
TFrameFormSaveDialog* CreateSaveDialog(TFormServices* Services);
TFrameFormFolderDialog* CreateFolderDialog(TFormServices* Services);
