#include "projects/tqProjectHooks.h"

#include "export/seams/ExportSeams.h"
#include "projects/tqKivProjectFile.h"
#include "show/content/tqKivFileAccessor2.h"

void InstallProjectHooks() {
  // The encoder renders through the program's one file accessor.
  GetFileAccessorHook = []() -> TFileAccessor* { return GetDefaultFileAccessor(); };
  RebaseProjectPathsHook = [](TIniFile* project, const String& projectFile) {
    RebaseProjectPaths(project, projectFile);
  };
}
