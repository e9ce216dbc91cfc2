/*
 * Answers questions about the program's folders and version and hands on opened projects. The
 * slash-ended forms call the virtual getters, so overrides in TEncoderProgData change them too.
 */
#include "app/VCEncoderProgData.h"

#include "app/VCProgramData.h"
#include "core/io/zqFileUtils.h"

String TProgDummy::GetButtonsFolder() { return GetProgramFolder() + u"/All/Buttons"; }
String TProgDummy::GetProgramFolder() { return ExcludeTrailingPathDelimiter(ExeFolder()); }
String TProgDummy::ProgramFolder() { return IncludeTrailingPathDelimiter(GetProgramFolder()); }
String TProgDummy::ButtonsFolder() { return IncludeTrailingPathDelimiter(GetButtonsFolder()); }
String TProgDummy::VersionText() { return GetVersion() + GetRelease(); }
void TProgDummy::ProjectOpened(TIniFile* project) { PrepareProject(project); }

String TEncoderProgData::GetCommonFolder() { return GetProgramData()->CommonFolder; }
String TEncoderProgData::GetDataFolder() { return GetProgramData()->DataFolder; }
String TEncoderProgData::GetProgramFolder() { return GetProgramData()->ProgramFolder; }

void TEncoderProgData::ProjectOpened(TIniFile* project) {
  TProgDummy::ProjectOpened(project);
  // The comparison with this prevents endless recursion should the object be its own predecessor.
  if (Previous_ && Previous_ != this) Previous_->ProjectOpened(project);
}

TProgDummy* CreateProgDummy() { return new TProgDummy; }
// Must run before SetProgData, while GetProgData still returns the object to be chained.
TEncoderProgData* CreateEncoderProgData() { return new TEncoderProgData(GetProgData()); }

void InstallEncoderProgData() {
  // Later calls stop here, so the chain is not extended twice.
  static TEncoderProgData* data = nullptr;
  if (data) return;
  data = CreateEncoderProgData();
  SetProgData(data);
}
