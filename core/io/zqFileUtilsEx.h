// Directory entries (TFileParams, TFileInfo), folder enumeration with a
// callback and its exceptions, file times and attributes, and the special
// folders, which are the XDG locations here:
//   application data (roaming)  $XDG_CONFIG_HOME, default ~/.config
//   local application data      $XDG_DATA_HOME, default ~/.local/share
//   program data (common)       $REELTUNE_PROGRAMDATA, else local application data
//   documents                   $XDG_DOCUMENTS_DIR, default ~/Documents
//   pictures, music, videos     $XDG_PICTURES_DIR, $XDG_MUSIC_DIR, $XDG_VIDEOS_DIR,
//                               default ~/Pictures, ~/Music, ~/Videos when they exist
//   temporary files             $TMPDIR, $TEMP, $TMP, then /tmp
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "core/containers/tqLists.h"
#include "core/time/zqDateTime.h"
#include "core/io/zqFileUtils.h"

struct TFileParams {
  String Name;           // no folder part
  int32_t ExtPos = 0;    // position (from 1) of the last dot, or length + 1
  String ShortName;      // there are no 8.3 names: Name
  uint16_t Attributes = 0;
  bool IsFolder = false;
  int64_t Size = 0;        // 0 for folders
  int64_t SizeOnDisk = 0;  // Size (no compressed files here); 0 for folders
  TSystemTime Created;     // local time
  TSystemTime LastAccess;
  TSystemTime LastWrite;
};

class TFileInfo : public TRefObject {
 public:
  TFileParams Params;
  int32_t Index = 0;  // position in the enumeration, from 0
  int32_t Kind = 0;   // 0 folder, 1 file
};

class EFolderError : public EFileError {
 public:
  using EFileError::EFileError;
};
class EFolderAccessDenied : public EFolderError {
 public:
  using EFolderError::EFolderError;
};
class EFolderNotFound : public EFolderError {
 public:
  using EFolderError::EFolderError;
};

// Called for each entry with the number of entries taken so far; returns
// whether the entry is taken (counted); setting stop ends the enumeration.
using TEnumFolderCallback = std::function<bool(void* data, int32_t index, const TFileParams& params, bool& stop)>;

// Entries of folder matching mask (see MatchesFileMask; "*.*" matches every
// name), "." and ".." never. Returns the count. A mask that matches nothing
// gives 0; a missing folder raises EFolderNotFound, an unreadable one
// EFolderAccessDenied, other failures EFolderError.
int32_t EnumFolder(void* data, const String& folder, const String& mask, const TEnumFolderCallback& callback);
// Appends a new TFileInfo for every entry to list (the caller frees them).
int32_t ListFolderMask(const String& folder, const String& mask, TList* list);
int32_t ListFolder(const String& folder, TList* list);

// The entry a path names (a link is described by its target).
bool QueryFileParams(const String& path, TFileParams& params);
bool GetFileAttr(const String& path, uint32_t& attributes);
bool SetFileAttr(const String& path, uint16_t attributes);
// Sets last access and last write (local times); the creation time cannot be
// set on Linux and is ignored. False when the path does not exist or a time
// is not a valid date.
bool SetFileTimes(const String& path, const TSystemTime& created, const TSystemTime& lastAccess,
                  const TSystemTime& lastWrite);

// CSIDL values of the special folders that have a location here.
inline constexpr int32_t CSIDL_PERSONAL = 5;
inline constexpr int32_t CSIDL_MYDOCUMENTS = 12;
inline constexpr int32_t CSIDL_MYMUSIC = 13;
inline constexpr int32_t CSIDL_MYVIDEO = 14;
inline constexpr int32_t CSIDL_APPDATA = 26;
inline constexpr int32_t CSIDL_LOCAL_APPDATA = 28;
inline constexpr int32_t CSIDL_COMMON_APPDATA = 35;
inline constexpr int32_t CSIDL_MYPICTURES = 39;
inline constexpr int32_t CSIDL_COMMON_DOCUMENTS = 46;

// Every routine with a withDelimiter argument adds or removes one trailing
// "/"; an empty result stays empty.
// Empty for a folder without a location here.
String GetSpecialFolder(int32_t csidl);
// There is no Windows folder: the environment value of SYSTEMROOT, else empty.
String GetWindowsFolder(bool withDelimiter);
// kind 0 common (program data), 1 local, 2 roaming.
String GetAppDataFolder(int32_t kind, bool withDelimiter);
// Linux has no shared documents folder: common gives the user's documents.
String GetDocumentsFolder(bool common, bool withDelimiter);
// kind 1 pictures, 2 music, 3 videos; missing (or another kind): documents,
// then local application data.
String GetMediaFolder(int32_t kind, bool withDelimiter);
// The first existing of $TMPDIR, $TEMP, $TMP, /tmp; then the program's own
// TEMP folder (created when missing), then the program's folder.
String GetTempFolder(bool withDelimiter);
// The target of a symbolic link as written; mountPoint is always false
// (there are no junctions). False for anything but a link.
bool ReadReparseTarget(const String& path, String& target, bool& mountPoint);
