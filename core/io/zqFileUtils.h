// File and path routines: file handle operations that raise on failure, the
// EFileError family, path texts (folder, name, extension, root, joining,
// relative paths), existence tests, folder creation and deletion, the
// environment, and the running program's own path. Every operating-system
// call goes through FileAPIClass().
//
// Paths use "/" (PathDelim); a path that begins with "/" is rooted and its
// root is that "/". Text positions count from 1.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/SysObj.h"
#include "core/io/winFileAPI.h"
#include "core/base/zqExceptions.h"

inline constexpr char16_t PathDelim = u'/';

// File errors carry the Win32 code of winFileAPI (0 when made from a text).
class EFileError : public TCommonException {
 public:
  EFileError() = default;
  explicit EFileError(std::string message, uint32_t code = 0) : TCommonException(std::move(message)), ErrorCode(code) {}

  // The system's text for a code, with that code.
  template <class E = EFileError>
  static E CreateCode(uint32_t code) {
    return E(FileErrorMessage(code), code);
  }
  // The same for the calling thread's last error of the file API.
  template <class E = EFileError>
  static E CreateLastError() {
    return CreateCode<E>(TFileAPI::GetLastError());
  }

  uint32_t ErrorCode = 0;
};

class EFileOpenError : public EFileError {
 public:
  using EFileError::EFileError;
};
class EFileSeekError : public EFileError {
 public:
  using EFileError::EFileError;
};
class EFileReadError : public EFileError {
 public:
  using EFileError::EFileError;
};
class EFileWriteError : public EFileError {
 public:
  using EFileError::EFileError;
};
class EFileAccessError : public EFileError {
 public:
  using EFileError::EFileError;
};

// The running program's full path and its folder with a trailing "/".
const String& ExeFileName();
const String& ExeFolder();

// ---- file handles (every failure raises) --------------------------------

// EFileOpenError with the path as message (and the file API's code).
THandle FileOpen(const String& path, uint32_t access, uint32_t shareMode, uint32_t disposition,
                 const void* security = nullptr);
// origin 0 begin, 1 current, 2 end; returns the new position (EFileSeekError).
int64_t FileSeek(THandle handle, int64_t offset, uint32_t origin);
int64_t FileSize(THandle handle);  // EFileError
// Sets the length and keeps the position (which may then lie beyond the
// end); EFileAccessError, and then the position is as it was before.
void FileSetSize(THandle handle, int64_t size);
void FileSetSizeAndPosition(THandle handle, int64_t size, int64_t position);
// Bytes moved between the file and buffer[offset...]; count is cut to the
// buffer. EFileReadError / EFileWriteError; a write takes all or raises.
int32_t FileRead(THandle handle, void* buffer, int32_t bufferLength, int32_t offset, int32_t count);
int32_t FileWrite(THandle handle, const void* buffer, int32_t bufferLength, int32_t offset, int32_t count);
void FileClose(THandle handle);  // EFileAccessError
// Deletes a file, clearing its read-only attribute when needed; a missing file
// is no error. EFileAccessError ("<code> <path>") when it stays.
void ForceDeleteFile(const String& path);
// Never replaces an existing file; never raises.
bool RenameFile(const String& oldPath, const String& newPath);

// ---- path texts ----------------------------------------------------------

String IncludeTrailingPathDelimiter(const String& path);
String ExcludeTrailingPathDelimiter(const String& path);
// 1 for a rooted path ("/..."), else 0.
int32_t GetPathRootLength(const String& path);
String ExtractFileDrive(const String& path);
// The text up to the last "/" before the final character; a trailing "/"
// belongs to the last component. The root keeps its "/" also without
// delimiter.
String ExtractFilePath(const String& path, bool withDelimiter = true);
String ExtractFileName(const String& path);
// Index (from 1) of the extension's dot, or length + 1.
int32_t GetExtensionPos(const String& name);
int32_t GetExtensionLength(const String& name);
String ExtractFileExt(const String& name);
String ChangeFileExt(const String& name, const String& extension);
// Joins with exactly one "/"; an empty side gives the other.
String CombinePath(const String& first, const String& second);
// target relative to baseFolder ("../" steps), compared ignoring case; the
// target unchanged when the roots differ or either has none.
String ExtractRelativePath(const String& baseFolder, const String& target);
bool SameFileName(const String& a, const String& b);

// ---- folders and existence (never raise) ---------------------------------

bool FileExists(const String& path);
bool DirectoryExists(const String& path);
// Creates the folder and its missing parents; true when it exists afterwards.
// A relative single name is never created.
bool ForceDirectories(const String& path);
// Removes one empty folder.
bool RemoveFolder(const String& path);
// Deletes a folder with everything in it. Symbolic links are removed, never
// followed. True when the folder is gone.
bool DeleteFolderTree(const String& path);
String GetCurrentFolder(bool withDelimiter);
bool SetCurrentFolder(const String& path);

// ---- environment ---------------------------------------------------------

// Replaces every %NAME% of a set variable by its value (names compared
// exactly first, then ignoring case); others stay as written.
String ExpandEnvironmentText(const String& text);
// The value of NAME or %NAME%; empty when not set.
String GetEnvironmentValue(const String& name);
