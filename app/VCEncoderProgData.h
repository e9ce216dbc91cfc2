// What the encoder, the project opener and the show code ask of the program
// they run in (the export seam's program data): its folders, the project
// format version it assumes, the button images, and a look at every project
// opened. TProgDummy answers for a program without program data of its own;
// TEncoderProgData answers with the converter's folders.
#pragma once

#include "export/seams/ExportSeams.h"

class TProgDummy : public TProgramData {
 public:
  virtual String GetButtonsFolder();
  virtual String GetVersion() { return u"12.0"; }
  virtual String GetRelease() { return u"0"; }
  virtual void PrepareProject(TIniFile* project) {}
  virtual String GetCommonFolder() { return String(); }
  virtual String GetDataFolder() { return String(); }
  // The executable's folder without trailing "/".
  virtual String GetProgramFolder();

  // The export seam's questions, answered from the ones above.
  String ProgramFolder() override;
  String ButtonsFolder() override;
  // The version the project opener is told: version and release ("12.00").
  String VersionText() override;
  void ProjectOpened(TIniFile* project) override;
};

class TEncoderProgData : public TProgDummy {
 public:
  // previous: the program data installed before (the project model's), to
  // which each opened project is passed on so that the store folders of the
  // project ("%store%", "%styles%", "%effects%") keep being set.
  explicit TEncoderProgData(TProgramData* previous = nullptr) : Previous_(previous) {}
  String GetCommonFolder() override;
  String GetDataFolder() override;
  String GetProgramFolder() override;
  void ProjectOpened(TIniFile* project) override;

 private:
  TProgramData* Previous_;
};

TProgDummy* CreateProgDummy();
TEncoderProgData* CreateEncoderProgData();
// Installs the converter's program data as the export seam's, in front of
// the one in force (the program roles' start; calls after the first keep
// it).
void InstallEncoderProgData();
