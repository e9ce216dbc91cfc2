// Loading dynamic libraries at run time: plain routines over the system's
// loader (dlopen, dlsym) and TLib, which owns one loaded library.
#pragma once

#include "core/base/SysObj.h"

// A loaded library; nullptr when none.
using TLibHandle = void*;

// Loads the library (the loader's search order applies to a bare name);
// nullptr on failure.
TLibHandle LoadLib(const String& FileName);
void UnloadLib(TLibHandle Handle);
// The address of an exported symbol; nullptr for a nil handle or a missing
// export. Symbol names are bytes on Linux: the name is passed as UTF-8.
void* GetLibProc(TLibHandle Handle, const String& Name);

class TLib : public TRefObject {
 public:
  TLib() = default;
  // Loads FileName when it is not empty.
  explicit TLib(const String& FileName, bool Expand = false);

  String FileName;  // the name given to the last Load
  String Path;      // the name actually loaded
  TLibHandle Handle = nullptr;

  // Unloads first. With Expand the path macros are expanded and the loader
  // is asked only when a file exists there. True when a handle was obtained.
  virtual bool Load(const String& FileName, bool Expand);
  void Unload();
  // nullptr without a library or on a nil holder.
  void* GetProc(const String& Name) const;

 protected:
  void Cleanup() override;
};

// The nil-safe GetProc of a holder that may be missing.
inline void* GetLibProc(const TLib* Lib, const String& Name) { return Lib ? Lib->GetProc(Name) : nullptr; }

// Frees the object held in the variable and sets the variable to nil.
template <class T>
void FreeObjectVar(T*& Obj) {
  T* p = Obj;
  Obj = nullptr;
  TRefObject::Free(p);
}
