// Copies single files and whole folder trees through the system's own file
// streams, keeping or dropping the source's attributes and times, refusing or
// allowing overwriting and filtering entries. A copy is written into a
// temporary sibling of the target and renamed over it only when it is
// complete, so that a failed copy leaves neither a half-written file nor a
// damaged old target. Also a few path routines other subsystems use.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "core/containers/tqLists.h"
#include "core/io/tqStream.h"
#include "core/containers/tqStrings.h"
#include "core/time/zqDateTime.h"
#include "core/io/zqFileUtilsEx.h"

// Result codes of TFileCopier::CopyFile.
enum : int32_t {
  fcCopied = 0,
  // The source does not exist, is a folder, or cannot be opened or examined.
  fcSourceFailed = 2,
  // The target is a folder, or exists and Overwrite is false, or cannot be
  // created, sized or put in place.
  fcTargetFailed = 3,
  // Reading the source failed, or it ended before its size was reached.
  fcReadFailed = 4,
  // Writing the target failed or wrote fewer bytes, or closing it failed.
  fcWriteFailed = 5,
};

class TFileCopier;
// Whether an entry of sourceFolder is copied.
using TFileCopyFilter = std::function<bool(TFileCopier* copier, const String& sourceFolder, TFileInfo* entry)>;

class TFileCopier : public TRefObject {
 public:
  // Buffer sizes are used clamped to this range.
  static constexpr int32_t MinBufferSize = 16384;
  static constexpr int32_t MaxBufferSize = 16777216;

  std::vector<uint8_t> Buffer;  // sized on first use
  int32_t BufferSize = 65536;
  // Scratch list of folder entries shared by the recursion of one folder copy.
  TList* FileList = nullptr;
  bool KeepAttributes = true;
  bool KeepTimes = true;
  bool Overwrite = false;
  TFileCopyFilter OnFilter;

  // Copies the entries of sourceFolder into targetFolder (both with a
  // trailing "/"): subfolders first (recursively), then the files. List is
  // scratch space; it has its count again afterwards. True when every
  // accepted entry was copied; a failure does not stop the others. Linked
  // folders are not followed (and count as not copied).
  virtual bool CopyTree(const String& sourceFolder, const String& targetFolder, TList* list);
  // One file; a result code above. Never raises.
  virtual int32_t CopyFile(const String& source, const String& target);
  // The folder tree of source into target (made with its parents). False
  // for an empty source or a target inside the source.
  bool CopyFolder(const String& source, const String& target);

 protected:
  void Cleanup() override;
  // The stream the copy is written to (a new file at path). Raises when it
  // cannot be made.
  virtual TStream* CreateTargetStream(const String& path);
};

int32_t CopyFileWithOptions(const String& source, const String& target, bool keepAttributes, bool keepTimes,
                            bool overwrite);
bool CopyFolderWithOptions(const String& source, const String& target, bool keepAttributes, bool keepTimes,
                           bool overwrite);
// The three times of a file or folder (local); false when it cannot be
// examined.
bool GetFileTimesOf(const String& path, TSystemTime& creation, TSystemTime& lastAccess, TSystemTime& lastWrite);
// Paths read from project and settings files may have been written on
// Windows: these cut at "\" as well as "/". Use them, not the native
// ExtractFileName and kin, wherever a name is taken out of a stored path.
//
// The last component; one trailing "\" or "/" is ignored; both separators
// count; a path without separator is returned whole.
String ExtractLastPathPart(const String& path);
// The last component without its extension ("C:\pics\Sun.Set.JPG" gives
// "Sun.Set").
String ExtractStoredFileTitle(const String& path);
// The extension of the last component, with its dot; empty when it has none.
String ExtractStoredFileExt(const String& path);
// The path up to the last separator before its final character, with that
// separator when asked; empty when there is none.
String ExtractParentPath(const String& path, bool withSeparator);
// Adds to names the subfolders of folder (listing order) that contain a file
// fileName; newestIndex receives the index of the one created last (-1 when
// there is none; the first found wins a tie).
void CollectSubfoldersWithFile(const String& folder, const String& fileName, TStringList* names,
                               int32_t& newestIndex);
