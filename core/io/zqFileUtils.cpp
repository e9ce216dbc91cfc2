/*
 * Does the file, path, folder and environment work on top of the file API. The handle routines
 * turn a failed call into an EFileError with the thread's last error code, which has to be read
 * before another API call can replace it; the folder and existence routines answer with a bool.
 * The path routines work on text alone and do not ask whether a path exists. Folder deletion walks
 * the tree through open descriptors when /proc can be used and by name otherwise, with the same
 * rules for links and read-only entries in both walks.
 */
#include "core/io/zqFileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"
#include "core/log/tqLog.h"

extern char** environ;

namespace {

[[noreturn]] void RaiseAccessError() { throw EFileError::CreateLastError<EFileAccessError>(); }

// Cuts a (offset, count) request to the caller's buffer.
bool ClampToBuffer(int32_t bufferLength, int32_t& offset, int32_t& count) {
  // A negative offset becomes 0 and count is not shortened for it. In a 10-byte buffer, offset 8
  // with count 5 is cut to count 2, while offset 10 or count 0 moves nothing, and FileRead and
  // FileWrite then return 0 without a system call. The subtraction cannot overflow, as offset lies
  // between 0 and bufferLength by then.
  if (offset < 0) offset = 0;
  if (count <= 0 || offset >= bufferLength) return false;
  count = std::min(count, bufferLength - offset);
  return true;
}

bool IsDelim(char16_t c) { return c == PathDelim; }

// Deletes the entries of folder (already known to be a folder, not a link),
// then the folder itself.
bool DeleteTree(const String& folder, uint32_t attributes) {
  TFileAPI& api = FileAPIClass();
  // Entries of a folder without write permission cannot be removed here, so
  // the folder loses its read-only attribute first.
  if (attributes & FILE_ATTRIBUTE_READONLY) api.SetFileAttributes(folder, FILE_ATTRIBUTE_DIRECTORY);
  TWin32FindData data;
  TFindHandle h = api.FindFirstFile(CombinePath(folder, u"*"), data);
  // "Not found" means a listing without entries, which is no failure: the walk is skipped and the
  // folder itself is removed below.
  if (!h && TFileAPI::GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  if (h) {
    bool more = true;
    while (more) {
      const String& name = data.FileName;
      if (name != u"." && name != u"..") {
        const String child = CombinePath(folder, name);
        const uint32_t a = data.FileAttributes;
        bool ok;
        if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
          ok = DeleteTree(child, a);
        } else {
          // A link is removed itself; its target is never touched.
          if ((a & FILE_ATTRIBUTE_READONLY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT))
            api.SetFileAttributes(child, FILE_ATTRIBUTE_NORMAL);
          ok = api.DeleteFile(child);
        }
        if (!ok) {
          api.FindClose(h);
          return false;
        }
      }
      more = api.FindNextFile(h, data);
    }
    api.FindClose(h);
  }
  api.RemoveDirectory(folder);
  return api.GetFileAttributes(folder) == INVALID_FILE_ATTRIBUTES;
}

// The name, through /proc, of the folder open at fd itself. Entries reached
// below it lie in that very folder even when someone renames the folder or
// puts a link in its place meanwhile: the name-based form of openat and
// unlinkat, so that every call still goes through the file API.
String OpenFolderPath(int fd) { return u"/proc/self/fd/" + Utf8ToUnicode(std::to_string(fd)); }

// Opens a folder without following a link in its place; -1 when that fails.
int OpenFolderAt(int dirfd, const std::string& name) {
  // O_PATH gives a descriptor that only marks the place, so opening needs no read permission on
  // the folder. O_NOFOLLOW guards the last component alone; links earlier in name are still
  // followed.
  return openat(dirfd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Deletes the entries of the folder open at fd (known to be a folder, not a
// link), descending through folders opened without following links. The
// folder itself stays; its parent removes it.
bool DeleteEntriesAt(int fd, uint32_t attributes) {
  TFileAPI& api = FileAPIClass();
  // Every path built from here works only while fd is open, so the caller closes it after this
  // returns, not before.
  const String here = OpenFolderPath(fd);
  if (attributes & FILE_ATTRIBUTE_READONLY) api.SetFileAttributes(here, FILE_ATTRIBUTE_DIRECTORY);
  TWin32FindData data;
  TFindHandle h = api.FindFirstFile(CombinePath(here, u"*"), data);
  if (!h) return TFileAPI::GetLastError() == ERROR_FILE_NOT_FOUND;
  bool ok = true;
  for (bool more = true; more && ok; more = api.FindNextFile(h, data)) {
    const String& name = data.FileName;
    if (name == u"." || name == u"..") continue;
    const String child = CombinePath(here, name);
    const uint32_t a = data.FileAttributes;
    if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // The listing may be out of date by now. Opening the entry relative to fd, without following
      // links, makes the recursion work on the folder really entered and not on whatever a path
      // from the top leads to.
      const int sub = OpenFolderAt(fd, OSPathOf(name));
      if (sub < 0) {
        // Replaced by a link or a file since it was listed: that entry goes.
        ok = (errno == ELOOP || errno == ENOTDIR) && api.DeleteFile(child);
        continue;
      }
      ok = DeleteEntriesAt(sub, a);
      close(sub);
      if (ok) ok = api.RemoveDirectory(child);
    } else {
      if ((a & FILE_ATTRIBUTE_READONLY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT))
        api.SetFileAttributes(child, FILE_ATTRIBUTE_NORMAL);
      ok = api.DeleteFile(child);
    }
  }
  api.FindClose(h);
  return ok;
}

// The path without "." and empty components ("/a/./b//c" is "/a/b/c"); a
// path that ended in "/" or "/." keeps one trailing "/".
String WithoutDotComponents(const String& path) {
  // The loop runs while start <= size so that a final "/" yields one last empty component: "/a/"
  // gives "a" and then "", which sets trailing, and the result is "/a/". The root alone gets no
  // second "/". A ".." is not resolved; it stays as an ordinary component.
  const size_t root = static_cast<size_t>(GetPathRootLength(path));
  String out = path.substr(0, root);
  bool trailing = false;
  for (size_t start = root; start <= path.size();) {
    size_t end = path.find(PathDelim, start);
    if (end == String::npos) end = path.size();
    const String part = path.substr(start, end - start);
    trailing = part.empty() || part == u".";
    if (!trailing) {
      if (out.size() > root) out += PathDelim;
      out += part;
    }
    start = end + 1;
  }
  if (trailing && out.size() > root) out += PathDelim;
  return out;
}

String EnvironmentVariable(const String& name) {
  if (name.empty()) return String();
  const std::string n = OSPathOf(name);
  if (n.find('=') != std::string::npos) return String();
  // The exact name wins, so variables that differ only in case can each be reached. The scan below
  // takes the first match in the order of environ.
  if (const char* v = std::getenv(n.c_str())) return PathFromOS(v);
  // Names of the design's environment are not case-sensitive.
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    if (SameTextIgnoreCase(PathFromOS(std::string(*e, static_cast<size_t>(eq - *e))), name)) return PathFromOS(eq + 1);
  }
  return String();
}

bool EnvironmentVariableSet(const String& name, String& value) {
  value = EnvironmentVariable(name);
  // An empty text can mean "not set" or "set to nothing". Asking getenv for the name tells the two
  // apart, so that ExpandEnvironmentText replaces a variable with an empty value and does not
  // leave its %NAME% standing.
  if (!value.empty()) return true;
  const std::string n = OSPathOf(name);
  return !n.empty() && n.find('=') == std::string::npos && std::getenv(n.c_str()) != nullptr;
}

}  // namespace

// ---------------------------------------------------------------- program path

const String& ExeFileName() {
  // Asked for once and kept, so the reference stays valid for later callers; C++ runs this
  // initialiser a single time even when several threads arrive together.
  static const String name = FileAPIClass().GetModuleFileName(nullptr);
  return name;
}

const String& ExeFolder() {
  static const String folder = ExtractFilePath(ExeFileName(), true);
  return folder;
}

// ---------------------------------------------------------------- file handles

THandle FileOpen(const String& path, uint32_t access, uint32_t shareMode, uint32_t disposition,
                 const void* security) {
  THandle h = INVALID_HANDLE_VALUE;
  try {
    h = FileAPIClass().CreateFile(path, access, shareMode, security, disposition, FILE_ATTRIBUTE_NORMAL);
  } catch (...) {
    LogSwallowedException(u"Opening a file", u"EFileOpenError is raised with the system code");
    h = INVALID_HANDLE_VALUE;
  }
  if (h == INVALID_HANDLE_VALUE) throw EFileOpenError(OSPathOf(path), TFileAPI::GetLastError());
  return h;
}

int64_t FileSeek(THandle handle, int64_t offset, uint32_t origin) {
  const int64_t r = TFileAPI::SetFilePointer(handle, offset, origin);
  if (r < 0) throw EFileError::CreateLastError<EFileSeekError>();
  return r;
}

int64_t FileSize(THandle handle) {
  const int64_t r = FileAPIClass().GetFileSize(handle);
  if (r < 0) throw EFileError::CreateLastError();
  return r;
}

void FileSetSize(THandle handle, int64_t size) {
  const int64_t pos = TFileAPI::SetFilePointer(handle, 0, FILE_CURRENT);
  if (pos < 0) RaiseAccessError();
  FileSetSizeAndPosition(handle, size, pos);
}

void FileSetSizeAndPosition(THandle handle, int64_t size, int64_t position) {
  const int64_t before = TFileAPI::SetFilePointer(handle, 0, FILE_CURRENT);
  if (before < 0) RaiseAccessError();
  // SetEndOfFile cuts or extends the file at the pointer, so the pointer has to go to size first
  // and to position last. Size 100 with position 250 therefore leaves the pointer beyond the end.
  if (TFileAPI::SetFilePointer(handle, size, FILE_BEGIN) < 0 || !TFileAPI::SetEndOfFile(handle) ||
      TFileAPI::SetFilePointer(handle, position, FILE_BEGIN) < 0) {
    // The length could not be set: the file keeps its position, so that the
    // caller's next read or write still lands where it stood.
    const uint32_t code = TFileAPI::GetLastError();
    TFileAPI::SetFilePointer(handle, before, FILE_BEGIN);
    throw EFileError::CreateCode<EFileAccessError>(code);
  }
}

int32_t FileRead(THandle handle, void* buffer, int32_t bufferLength, int32_t offset, int32_t count) {
  if (!ClampToBuffer(bufferLength, offset, count)) return 0;
  uint32_t done = 0;
  if (!TFileAPI::ReadFile(handle, static_cast<uint8_t*>(buffer) + offset, static_cast<uint32_t>(count), done))
    throw EFileError::CreateLastError<EFileReadError>();
  return static_cast<int32_t>(done);
}

int32_t FileWrite(THandle handle, const void* buffer, int32_t bufferLength, int32_t offset, int32_t count) {
  if (!ClampToBuffer(bufferLength, offset, count)) return 0;
  uint32_t done = 0;
  if (!TFileAPI::WriteFile(handle, static_cast<const uint8_t*>(buffer) + offset, static_cast<uint32_t>(count),
                           done))
    throw EFileError::CreateLastError<EFileWriteError>();
  return static_cast<int32_t>(done);
}

void FileClose(THandle handle) {
  if (!FileAPIClass().CloseHandle(handle)) RaiseAccessError();
}

void ForceDeleteFile(const String& path) {
  TFileAPI& api = FileAPIClass();
  if (api.DeleteFile(path) || !FileExists(path)) return;
  const uint32_t attributes = api.GetFileAttributes(path);
  api.SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
  if (api.DeleteFile(path)) return;
  const uint32_t code = TFileAPI::GetLastError();
  // The file stays, so it gets its attributes back. The error code was read before this call,
  // which could have replaced it.
  api.SetFileAttributes(path, attributes);
  throw EFileAccessError(std::to_string(code) + " " + OSPathOf(path), code);
}

bool RenameFile(const String& oldPath, const String& newPath) {
  try {
    return FileAPIClass().MoveFile(oldPath, newPath, 0);
  } catch (...) {
    LogSwallowedException(u"Renaming a file", u"the rename answers false");
    return false;
  }
}

// ---------------------------------------------------------------- path texts

String IncludeTrailingPathDelimiter(const String& path) {
  if (!path.empty() && IsDelim(path.back())) return path;
  return path + PathDelim;
}

String ExcludeTrailingPathDelimiter(const String& path) {
  if (!path.empty() && IsDelim(path.back())) return path.substr(0, path.size() - 1);
  return path;
}

int32_t GetPathRootLength(const String& path) { return !path.empty() && IsDelim(path[0]) ? 1 : 0; }

String ExtractFileDrive(const String& path) { return path.substr(0, static_cast<size_t>(GetPathRootLength(path))); }

String ExtractFilePath(const String& path, bool withDelimiter) {
  if (path.size() < 2) return String();
  // The search starts at the last but one character, so a trailing "/" is passed over: "/a/b/"
  // finds index 2 and gives "/a/", or "/a" without the delimiter. "/a" finds index 0 and gives "/"
  // either way. The size test above keeps size - 2 from wrapping and gives "/" itself an empty
  // parent.
  const size_t slash = path.find_last_of(PathDelim, path.size() - 2);
  if (slash == String::npos) return String();
  if (!withDelimiter && slash + 1 > static_cast<size_t>(GetPathRootLength(path))) return path.substr(0, slash);
  return path.substr(0, slash + 1);
}

String ExtractFileName(const String& path) {
  const String p = ExcludeTrailingPathDelimiter(path);
  const size_t slash = p.find_last_of(PathDelim);
  return slash == String::npos ? p : p.substr(slash + 1);
}

int32_t GetExtensionPos(const String& name) {
  // Scanning from the end and stopping at "/" keeps a dot in a folder name from counting: "/a.b/c"
  // gives 7, its length plus 1. "a.tar.gz" gives 6, the last dot, and ".profile" gives 1, so the
  // whole name is its extension.
  for (size_t i = name.size(); i > 0; --i) {
    const char16_t c = name[i - 1];
    if (c == u'.') return static_cast<int32_t>(i);
    if (IsDelim(c)) break;
  }
  return TextLength(name) + 1;
}

int32_t GetExtensionLength(const String& name) { return TextLength(name) + 1 - GetExtensionPos(name); }

String ExtractFileExt(const String& name) { return name.substr(static_cast<size_t>(GetExtensionPos(name) - 1)); }

String ChangeFileExt(const String& name, const String& extension) {
  String r = name.substr(0, static_cast<size_t>(GetExtensionPos(name) - 1));
  // "bak" and ".bak" both turn "a.txt" into "a.bak"; an empty extension removes the dot too and
  // leaves "a".
  if (!extension.empty() && extension[0] != u'.') r += u'.';
  return r + extension;
}

String CombinePath(const String& first, const String& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  const bool a = IsDelim(first.back());
  const bool b = IsDelim(second.front());
  if (a && b) return first + second.substr(1);
  if (a || b) return first + second;
  return first + PathDelim + second;
}

String ExtractRelativePath(const String& baseFolder, const String& targetPath) {
  const int32_t rootLength = GetPathRootLength(baseFolder);
  if (rootLength == 0 || GetPathRootLength(targetPath) == 0) return targetPath;
  // "." and doubled "/" name no folder: counted as steps they would give
  // too many "../".
  const String target = WithoutDotComponents(targetPath);
  const String base = UpperCase(IncludeTrailingPathDelimiter(WithoutDotComponents(baseFolder)));
  const String dest = UpperCase(target);
  if (base.compare(0, static_cast<size_t>(rootLength), dest, 0, static_cast<size_t>(rootLength)) != 0) return target;
  // last is the index of the last "/" both texts share. Base "/a/b" and target "/a/c/d.txt" are
  // compared as "/A/B/" and "/A/C/D.TXT"; they part at index 3 with last at 2. One "/" is left in
  // base, so the result is one "../" and then "c/d.txt". That tail is cut from target to keep its
  // case, which relies on UpperCase leaving the positions unchanged.
  size_t last = static_cast<size_t>(rootLength) - 1;
  size_t i = static_cast<size_t>(rootLength);
  while (i < base.size() && i < dest.size() && base[i] == dest[i]) {
    if (IsDelim(base[i])) last = i;
    ++i;
  }
  // The target ended just where base has a "/", so it is the base folder or one of its parents
  // written without the final "/". Counting that "/" as shared makes "/a/b" relative to "/a/b"
  // empty; otherwise the result would be "../b".
  if (i == dest.size() && i < base.size() && IsDelim(base[i])) last = i;
  String result;
  for (size_t k = last + 1; k < base.size(); ++k)
    if (IsDelim(base[k])) result += u"../";
  return result + target.substr(std::min(last + 1, target.size()));
}

bool SameFileName(const String& a, const String& b) { return SameTextIgnoreCase(a, b); }

// ---------------------------------------------------------------- folders

bool FileExists(const String& path) {
  if (path.empty()) return false;
  const uint32_t a = FileAPIClass().GetFileAttributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const String& path) {
  if (path.empty()) return false;
  const uint32_t a = FileAPIClass().GetFileAttributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool ForceDirectories(const String& path) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  const String folder = ExcludeTrailingPathDelimiter(path);
  const String parent = ExtractFilePath(folder, false);
  // The recursion climbs until it meets an existing folder, or gives up at a text with no parent
  // left. For "/a/b/c" with only "/a" present, the inner call makes "/a/b" and this one then makes
  // "/a/b/c".
  if (parent.empty() || parent == folder) return false;
  if (!DirectoryExists(parent) && !ForceDirectories(parent)) return false;
  FileAPIClass().CreateDirectory(folder);
  // Also true when another thread made it at the same moment.
  return DirectoryExists(folder);
}

bool RemoveFolder(const String& path) {
  if (path.empty()) return false;
  const String folder = IncludeTrailingPathDelimiter(path);
  TFileAPI& api = FileAPIClass();
  const uint32_t a = api.GetFileAttributes(folder);
  bool changed = false;
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_READONLY)) {
    if (!api.SetFileAttributes(folder, FILE_ATTRIBUTE_DIRECTORY)) return false;
    changed = true;
  }
  if (api.RemoveDirectory(folder)) return true;
  if (changed && a != INVALID_FILE_ATTRIBUTES) {
    // The code of the failed removal is carried over the attribute call and set again, so the last
    // error the caller reads is about the removal.
    const uint32_t code = TFileAPI::GetLastError();
    api.SetFileAttributes(folder, a);
    TFileAPI::SetLastError(code);
  }
  return false;
}

bool DeleteFolderTree(const String& path) {
  if (path.empty()) return false;
  const String folder = ExcludeTrailingPathDelimiter(path);
  if (folder.empty()) return false;  // never the root
  TFileAPI& api = FileAPIClass();
  const uint32_t a = api.GetFileAttributes(folder);
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
  // A link to a folder goes as a link; what it points to stays.
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) return api.DeleteFile(folder);
  // The attributes were read by name a moment ago. If a link has taken the folder's place since,
  // this open fails and nothing is deleted.
  const int fd = OpenFolderAt(AT_FDCWD, OSPathOf(folder));
  if (fd < 0) return false;
  struct stat st;
  if (stat(OSPathOf(OpenFolderPath(fd)).c_str(), &st) != 0) {
    // No /proc: by name.
    close(fd);
    return DeleteTree(folder, a);
  }
  const bool emptied = DeleteEntriesAt(fd, a);
  close(fd);
  if (!emptied) return false;
  api.RemoveDirectory(folder);
  return api.GetFileAttributes(folder) == INVALID_FILE_ATTRIBUTES;
}

String GetCurrentFolder(bool withDelimiter) {
  const String cwd = FileAPIClass().GetCurrentDirectory();
  if (cwd.empty()) return cwd;
  return withDelimiter ? IncludeTrailingPathDelimiter(cwd) : ExcludeTrailingPathDelimiter(cwd);
}

bool SetCurrentFolder(const String& path) { return FileAPIClass().SetCurrentDirectory(path); }

// ---------------------------------------------------------------- environment

String ExpandEnvironmentText(const String& text) {
  String out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find(u'%', i);
    if (open == String::npos) break;
    const size_t close = text.find(u'%', open + 1);
    if (close == String::npos) break;
    String value;
    // The length test rules out "%%", which has no name between its signs. In "100%%HOME%" the
    // first pair is at 3 and 4, so "100%" is copied and the search resumes at 4, where "%HOME%" is
    // replaced if HOME is set. An inserted value is not searched again, so a "%" inside it stays
    // text.
    if (close > open + 1 && EnvironmentVariableSet(text.substr(open + 1, close - open - 1), value)) {
      out.append(text, i, open - i);
      out += value;
      i = close + 1;
    } else {
      // Not a variable: the first "%" is text, the second may open one.
      out.append(text, i, close - i);
      i = close;
    }
  }
  out.append(text, std::min(i, text.size()), String::npos);
  return out;
}

String GetEnvironmentValue(const String& name) {
  if (name.empty() || name == u"%") return String();
  const bool lead = name.front() == u'%';
  const bool trail = name.back() == u'%';
  // The signs come as a pair or not at all: "%NAME" and "NAME%" both give an empty text, as does a
  // name with a "%" inside it.
  if (lead != trail) return String();
  const String bare = lead ? name.substr(1, name.size() - 2) : name;
  if (bare.empty() || bare.find(u'%') != String::npos) return String();
  return EnvironmentVariable(bare);
}
