// What the project model asks of the program settings object of the
// application (which fills it at start): the program options document, the
// version texts, the buttons folder, the file being edited, the three store
// folders and the two flags of kept slide durations. Without an installed
// object a default one answers: empty options (every option its default),
// version "12.0", build "0".
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "documents/ini/tqIni.h"
#include "export/seams/ExportSeams.h"

class TKivProgram {
 public:
  TKivProgram();
  virtual ~TKivProgram() = default;

  TRefPtr<TIniFile> Settings;  // program options (":Main:sav_...")
  String ProgramName = u"Reeltune";
  String Version = u"12.0";
  String Build = u"0";
  String PreRelease;
  String ButtonsFolder;    // with a trailing separator
  String EditedFileName;   // the project being edited
  String StylesFolder;     // "%styles%"
  String EffectsFolder;    // "%effects%"
  String StoreFolder;      // "%store%"
  bool NoKeptDurations = false;    // turns kept slide durations off
  bool FollowTransitions = false;  // a changed following transition skips the keep

  // Name and version of the program, as project files name their maker.
  virtual String CreationTool() const { return ProgramName + u" " + Version; }
  // A program option by its descriptor (":Main:sav_autorecovery:1").
  bool GetOptionBool(const String& descriptor) const;
};

// The installed object; when none is installed yet, the creation hook (when
// set) makes one on this first question and it is kept for the process;
// without either the default object answers.
TKivProgram* GetKivProgram();
// Set by the program at start: makes its settings object (which it keeps
// alive). While it runs, questions get the default object.
extern std::function<TKivProgram*()> CreateKivProgramHook;
// Installs an object the caller keeps alive (nil: the default); returns the
// previous one.
TKivProgram* SetKivProgram(TKivProgram* program);

// The program-data answers for programs that run with the program settings
// object: buttons folder, version, build and the store folders from it, and
// the path macros of an opened project.
class TProgReal : public TProgramData {
 public:
  String ButtonsFolder() override;
  String VersionText() override;
  virtual String BuildText();
  virtual String StylesFolder();
  virtual String EffectsFolder();
  virtual String StoreFolder();
  // Sets the virtual folders behind "%store%", "%styles%" and "%effects%":
  // the folder [Main] "OverlapResourcePath" names (searched first), then the
  // program's store folder (where new files go).
  void ProjectOpened(TIniFile* project) override;
};

// Start-up: installs a TProgReal as the program data (the converter's own
// class, installed after it, wins) and makes the project event list.
void InstallKivProjectModel();
