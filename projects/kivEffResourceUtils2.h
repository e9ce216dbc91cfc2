// Gathering the files that the variant slides of a custom effect use into
// the shared store folder before its source file is saved, and rewriting
// the slides' file names to the store names
// ("%store%\Transitions\<effect>\<file>").
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "documents/stores/tqVirtFileResSys.h"
#include "projects/KivEffManager.h"
#include "projects/kivEffResourceUtils.h"

class TResEffectHelper : public TRefObject {
 public:
  TResEffectHelper(TKIVEffectManagerImpl* manager, TEffectProp* entry, const String& folder);

  // "%store%\Transitions\<entry name>\<last component of fileName>".
  String StoreName(const String& fileName);
  // Copies every file the entry's built variant slides use into the store
  // folder (once per name); the number of files copied.
  int32_t GatherFiles();
  // Rewrites the names in the entry's variant sections; the number changed.
  int32_t RewriteNames();
  TVirtFileSystem* VirtualFolder() const { return Virtual_.get(); }

 protected:
  void Cleanup() override;

 private:
  bool CopyToStore(const String& fileName);
  TRefPtr<TKIVEffectManagerImpl> Manager_;
  TEffectProp* Entry_;
  TRefPtr<TVirtFileSystem> Virtual_;
  String Folder_;  // with a trailing separator
  TRefPtr<THashFileList> Seen_;
};

// The virtual folder of the chain whose root contains the path.
TVirtFileSystem* VirtualFolderContaining(const String& path);
