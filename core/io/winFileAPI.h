// The single place where the system calls the operating system's file
// functions. The interface keeps the shape of the Win32 file calls (handles,
// access and share values, dispositions, attributes, the thread's last error
// with Win32 codes) because its callers test those values; underneath it is
// POSIX. All file access goes through FileAPIClass(), so installing a
// descendant redirects every file operation of the system.
//
// Paths are UTF-16 texts with "/" as separator; they cross to the kernel as
// UTF-8 (OSPathOf) and come back through PathFromOS.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/SysObj.h"

// An open file: a POSIX file descriptor.
using THandle = intptr_t;
inline constexpr THandle INVALID_HANDLE_VALUE = -1;

// Access, share modes, dispositions and flags (Win32 values).
inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr uint32_t GENERIC_ALL = 0x10000000u;
inline constexpr uint32_t FILE_SHARE_READ = 1;
inline constexpr uint32_t FILE_SHARE_WRITE = 2;
inline constexpr uint32_t FILE_SHARE_DELETE = 4;
inline constexpr uint32_t CREATE_NEW = 1;
inline constexpr uint32_t CREATE_ALWAYS = 2;
inline constexpr uint32_t OPEN_EXISTING = 3;
inline constexpr uint32_t OPEN_ALWAYS = 4;
inline constexpr uint32_t TRUNCATE_EXISTING = 5;
inline constexpr uint32_t FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
inline constexpr uint32_t FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;
inline constexpr uint32_t FILE_BEGIN = 0;
inline constexpr uint32_t FILE_CURRENT = 1;
inline constexpr uint32_t FILE_END = 2;
inline constexpr uint32_t MOVEFILE_REPLACE_EXISTING = 1;

// File attributes, synthesised from stat(2).
inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;   // no owner write permission
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;     // the name begins with "."
inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;     // not a file or folder (device, fifo, socket)
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;    // a file without other attributes
inline constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;  // a symbolic link
inline constexpr uint32_t FILE_ATTRIBUTE_COMPRESSED = 0x800;
inline constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// The Win32 error codes that callers test. errno values without a Win32
// counterpart become ErrorFromErrnoBase | errno.
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_NOT_SAME_DEVICE = 17;
inline constexpr uint32_t ERROR_NO_MORE_FILES = 18;
inline constexpr uint32_t ERROR_WRITE_PROTECT = 19;
inline constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr uint32_t ERROR_HANDLE_EOF = 38;
inline constexpr uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_DISK_FULL = 112;
inline constexpr uint32_t ERROR_NEGATIVE_SEEK = 131;
inline constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
inline constexpr uint32_t ERROR_BUSY = 170;
inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr uint32_t ERROR_FILE_TOO_LARGE = 223;
inline constexpr uint32_t ERROR_DIRECTORY = 267;
inline constexpr uint32_t ERROR_NOT_A_REPARSE_POINT = 4390;
inline constexpr uint32_t ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr uint32_t ERROR_IO_DEVICE = 1117;
inline constexpr uint32_t ERROR_CANT_RESOLVE_FILENAME = 1921;
inline constexpr uint32_t ErrorFromErrnoBase = 0x20000000u;

// A directory entry as a search reports it. Times are Win32 file times:
// 100-nanosecond units since 1601-01-01 UTC.
struct TWin32FindData {
  uint32_t FileAttributes = 0;
  uint64_t CreationTime = 0;  // birth time where the file system keeps it, else the last write
  uint64_t LastAccessTime = 0;
  uint64_t LastWriteTime = 0;
  uint64_t FileSize = 0;
  String FileName;
  String AlternateFileName;  // 8.3 names do not exist here: always empty
};

struct TFindSearch;
using TFindHandle = TFindSearch*;  // nullptr when a search could not start

class TFileAPI {
 public:
  virtual ~TFileAPI() = default;

  // The path of a module: nullptr is the running program, otherwise a handle
  // of dlopen. Empty on failure.
  virtual String GetModuleFileName(void* module);
  // The program's arguments joined as one command line; arguments with
  // blanks or quotes are quoted.
  virtual String GetCommandLine();
  virtual String GetCurrentDirectory();
  virtual bool SetCurrentDirectory(const String& path);
  // A search over the entries of a folder that match the last path component
  // (wildcards "*" and "?", see MatchesFileMask), or over the one entry a
  // path without wildcards names. Fails with ERROR_PATH_NOT_FOUND when the
  // folder is missing and ERROR_FILE_NOT_FOUND when nothing matches.
  virtual TFindHandle FindFirstFile(const String& pathOrMask, TWin32FindData& data);
  // False with ERROR_NO_MORE_FILES at the end.
  virtual bool FindNextFile(TFindHandle search, TWin32FindData& data);
  virtual bool FindClose(TFindHandle search);
  virtual uint32_t GetFileAttributes(const String& path);
  // Only FILE_ATTRIBUTE_READONLY has an effect: it removes or restores the
  // write permission.
  virtual bool SetFileAttributes(const String& path, uint32_t attributes);
  virtual bool CreateDirectory(const String& path, const void* security = nullptr);
  virtual bool RemoveDirectory(const String& path);
  // Share modes are held with flock(2): a share mode of 0 takes the file
  // exclusively, any other mode shares it with all but exclusive holders;
  // a conflict fails with ERROR_SHARING_VIOLATION. Only regular files (and
  // folders with FILE_FLAG_BACKUP_SEMANTICS) are opened. With OPEN_ALWAYS and
  // CREATE_ALWAYS the last error tells ERROR_ALREADY_EXISTS when the file
  // was there.
  virtual THandle CreateFile(const String& path, uint32_t access, uint32_t shareMode, const void* security,
                             uint32_t disposition, uint32_t flagsAndAttributes, THandle templateFile = INVALID_HANDLE_VALUE);
  // -1 on failure.
  virtual int64_t GetFileSize(THandle handle);
  virtual bool CloseHandle(THandle handle);
  // Without MOVEFILE_REPLACE_EXISTING an existing target is never
  // overwritten (ERROR_ALREADY_EXISTS).
  virtual bool MoveFile(const String& oldPath, const String& newPath, uint32_t flags);
  virtual bool DeleteFile(const String& path);
  // Programs here carry no version resource: always 0xFFFFFFFF.
  virtual uint32_t GetFileVersion(const String& path);
  // There are no short names: the path itself as UTF-8, true.
  virtual bool GetShortPathName(const String& path, std::string& shortPath);
  // Sets the access and write times (Win32 file times; nullptr keeps one) of
  // a file or folder. The creation time cannot be set here and is ignored.
  virtual bool SetFileTime(const String& path, const uint64_t* creationTime, const uint64_t* lastAccessTime,
                           const uint64_t* lastWriteTime);
  // The text of a symbolic link as written; false for anything else.
  virtual bool ReadLink(const String& path, String& target);

  // -1 on failure.
  static int64_t SetFilePointer(THandle handle, int64_t distance, uint32_t moveMethod);
  static bool SetEndOfFile(THandle handle);
  // Reads until count bytes or the end of the file.
  static bool ReadFile(THandle handle, void* buffer, uint32_t count, uint32_t& done, void* overlapped = nullptr);
  // Writes all count bytes or fails; done tells how many were taken.
  static bool WriteFile(THandle handle, const void* buffer, uint32_t count, uint32_t& done, void* overlapped = nullptr);

  // The calling thread's last error (Win32 code) of the file operations.
  static uint32_t GetLastError();
  static void SetLastError(uint32_t code);
};

// The file API every caller uses; SetFileAPIClass(nullptr) restores the
// built-in one. The installed object stays the caller's.
TFileAPI& FileAPIClass();
void SetFileAPIClass(TFileAPI* api);

// Win32 code of an errno value.
uint32_t Win32ErrorFromErrno(int error);
// The system's text for a Win32 code of this unit.
std::string FileErrorMessage(uint32_t code);

// Paths to and from the kernel's UTF-8 bytes. Bytes of a name that are not
// well-formed UTF-8 (overlong forms and encoded surrogates included) come
// back each as the unit 0xDC00 + b, and go out again as that byte, so every
// existing name can be reached and no name reads as another.
std::string OSPathOf(const String& path);
String PathFromOS(const std::string& path);

// Whether a name matches a search mask, ignoring case: "*" any run of
// characters, "?" one character; "*" and "*.*" match every name, a mask
// ending in ".*" also matches the name without extension ("a.*" matches
// "a"), a mask ending in "." matches only names without a dot.
bool MatchesFileMask(const String& name, const String& mask);

// The long-path prefix and 8.3 forms do not exist here: both are the
// identity, kept so that path texts pass one seam as in the design.
inline const String& LongPathName(const String& path) { return path; }
inline String StripLongPathPrefix(const String& path) { return path; }
