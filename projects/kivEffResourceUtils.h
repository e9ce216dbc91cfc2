// File-name keyed hash lists (two spellings of one name that differ only in
// letter case meet in one key) and the resource manager of a project: its
// resource file lists and the way to learn its resource folder.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "core/containers/tqHashLists.h"

class THashFileList : public THashList {
 public:
  explicit THashFileList(int32_t bucketCount = 251) : THashList(bucketCount) {}
  // The ELF hash over the low 8 bits of each case-folded character.
  uint32_t HashKey(const String& key) override;
  // Equal as file names: ignoring letter case with Unicode case folding.
  bool SameKey(const String& a, const String& b) override;
};

class TKIVResourceManager : public TRefObject {
 public:
  using TFolderFunc = std::function<String()>;
  // Without a callback the manager answers its own Folder.
  explicit TKIVResourceManager(TFolderFunc folderCallback = nullptr);

  TRefPtr<THashFileList> OwnedFiles;  // its objects are freed with the list
  TRefPtr<THashFileList> Files;       // its objects are not
  String Folder;
  TFolderFunc FolderCallback;

  String GetResourceFolder() const { return FolderCallback ? FolderCallback() : Folder; }

 protected:
  void Cleanup() override;
};
