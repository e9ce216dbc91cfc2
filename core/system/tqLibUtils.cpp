/*
 * Wraps the system loader in null-tolerant routines and in a class that holds one library at a
 * time, unloading it before the next load.
 */
#include "core/system/tqLibUtils.h"

#include <dlfcn.h>

#include "core/text/tqUnicode.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqPathMacros.h"

TLibHandle LoadLib(const String& FileName) {
  // An empty name would give the running program itself.
  if (FileName.empty()) return nullptr;
  // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL keeps the
  // library's symbols from resolving those of libraries loaded afterwards.
  return dlopen(UnicodeToUtf8(FileName).c_str(), RTLD_NOW | RTLD_LOCAL);
}

void UnloadLib(TLibHandle Handle) {
  if (Handle) dlclose(Handle);
}

void* GetLibProc(TLibHandle Handle, const String& Name) {
  if (!Handle || Name.empty()) return nullptr;
  return dlsym(Handle, UnicodeToUtf8(Name).c_str());
}

TLib::TLib(const String& AFileName, bool Expand) {
  if (!AFileName.empty()) TLib::Load(AFileName, Expand);
}

bool TLib::Load(const String& AFileName, bool Expand) {
  Unload();
  FileName = AFileName;
  if (Expand) {
    Path = ExpandPath(AFileName);
    // Both names stay set after a failed load, so only Handle tells whether a library is loaded.
    if (!FileExists(Path)) return false;
  } else {
    Path = AFileName;
  }
  Handle = LoadLib(Path);
  return Handle != nullptr;
}

void TLib::Unload() {
  if (!Handle) return;
  UnloadLib(Handle);
  Handle = nullptr;
  FileName.clear();
  Path.clear();
}

void* TLib::GetProc(const String& Name) const { return GetLibProc(Handle, Name); }

void TLib::Cleanup() {
  Unload();
  TRefObject::Cleanup();
}
