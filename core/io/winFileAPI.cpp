/*
 * Implements a Win32-shaped file interface on POSIX calls: paths are converted to kernel bytes,
 * the call is made, and results come back as Win32 attributes, file times and error codes.
 * Failures go through Fail, FailErrno or FailPath, which store a code in a per-thread variable and
 * return false. Some successful calls leave that code alone, so it is meaningful only after a
 * failure or where a method sets it on success, as CreateFile does. Callers reach the methods
 * through FileAPIClass(), which picks the installed object or a built-in one. A search started by
 * FindFirstFile stays allocated until FindClose.
 */
#include "core/io/winFileAPI.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"
#include "core/base/zqExceptions.h"

// State of one running search. It has no destructor, so whoever deletes it must close Dir first,
// as FindClose does.
struct TFindSearch {
  DIR* Dir = nullptr;  // nullptr for a search over one named entry
  String Mask;
};

namespace {

// One value per thread, so an error on one thread cannot replace the code another is about to
// read.
thread_local uint32_t LastError = 0;

// One row of the table that is read by errno in Win32ErrorFromErrno and by Win32 code in
// FileErrorMessage. Repeated keys are deliberate: ENOENT always yields ERROR_FILE_NOT_FOUND, while
// its second row only gives ERROR_PATH_NOT_FOUND a message text. Reordering rows with equal keys
// changes the results.
struct ErrnoCode {
  int Errno;
  uint32_t Code;
};
// First match wins in both directions.
constexpr ErrnoCode kErrnoCodes[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOENT, ERROR_PATH_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {EROFS, ERROR_WRITE_PROTECT},
    {EWOULDBLOCK, ERROR_SHARING_VIOLATION},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {EEXIST, ERROR_FILE_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EBUSY, ERROR_BUSY},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {EIO, ERROR_IO_DEVICE},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
};

// Returns false so that a bool method can record the code and leave in one statement.
bool Fail(uint32_t code) {
  LastError = code;
  return false;
}

// Reads errno at the moment of the call, so no other system call may come between the failure and
// this.
bool FailErrno() { return Fail(Win32ErrorFromErrno(errno)); }

// ENOENT means a missing file when the folder exists, else a missing path.
bool FailPath(const std::string& path) {
  // Saved first because the stat below overwrites errno.
  const int e = errno;
  if (e == ENOENT) {
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      struct stat st;
      // For "/a/b/c" this tests "/a/b". A path with no slash, or only a leading one, skips the
      // test and counts as a missing file.
      if (stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ERROR_PATH_NOT_FOUND);
    }
    return Fail(ERROR_FILE_NOT_FOUND);
  }
  // The saved value is used, not errno.
  return Fail(Win32ErrorFromErrno(e));
}

// Shifts Unix seconds to the 1601 epoch and scales to 100 ns units: second 0 gives
// 116444736000000000. Times before 1601 would wrap in the unsigned result, so they become 0.
uint64_t FileTimeOf(int64_t sec, uint32_t nsec) {
  const int64_t fromEpoch1601 = 11644473600LL;
  if (sec < -fromEpoch1601) return 0;
  return static_cast<uint64_t>(sec + fromEpoch1601) * 10000000ULL + nsec / 100;
}

// Builds the attribute bits from the mode and name. A regular file with mode 0644 named "a.txt"
// has no bits and becomes NORMAL; mode 0444 named ".x" gives READONLY | HIDDEN, that is 3. NORMAL
// is never combined with another bit.
uint32_t AttributesOf(uint32_t mode, bool link, const std::string& name) {
  uint32_t a = 0;
  if (S_ISDIR(mode))
    a |= FILE_ATTRIBUTE_DIRECTORY;
  else if (!S_ISREG(mode))
    a |= FILE_ATTRIBUTE_SYSTEM;
  if (link) a |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (!(mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  // The entries "." and ".." begin with a dot but are not hidden.
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// Gives the name without trailing slashes: for "/a/b/" end drops to 4, the last slash before it is
// at 2, and the result is "b". For "/" the result is empty, which AttributesOf allows for.
std::string LastComponent(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.find_last_of('/', end - 1);
  return slash == std::string::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
}

// Fills data for the entry name relative to dirfd; a symbolic link is
// described by its target (broken links as empty files) and marked as
// a reparse point, as Win32 shows links.
bool FillFindData(int dirfd, const char* name, const std::string& displayName, TWin32FindData& data) {
  struct statx sx;
  const unsigned want = STATX_BASIC_STATS | STATX_BTIME;
  // Looks at the link itself first, so that a link can be recognised before it is followed. On
  // failure errno is left for the caller and data is untouched.
  if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW, want, &sx) != 0) return false;
  const bool link = S_ISLNK(sx.stx_mode);
  if (link) {
    struct statx target;
    // A flag of 0 follows the link. The link's own name still decides HIDDEN, since displayName is
    // kept.
    if (statx(dirfd, name, 0, want, &target) == 0) {
      sx = target;
    } else {
      // The type becomes a regular file while the permission bits stay; otherwise AttributesOf
      // would mark the broken link as SYSTEM.
      sx.stx_mode = S_IFREG | (sx.stx_mode & 07777);
      sx.stx_size = 0;
      sx.stx_blocks = 0;
    }
  }
  data = TWin32FindData();
  data.FileAttributes = AttributesOf(sx.stx_mode, link, displayName);
  data.LastWriteTime = FileTimeOf(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  data.LastAccessTime = FileTimeOf(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  // The kernel clears STATX_BTIME in stx_mask when the file system supplies no birth time, and
  // stx_btime must not be read then.
  data.CreationTime = (sx.stx_mask & STATX_BTIME) ? FileTimeOf(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                                  : data.LastWriteTime;
  const bool isFile = S_ISREG(sx.stx_mode);
  data.FileSize = isFile ? sx.stx_size : 0;
  data.FileName = PathFromOS(displayName);
  return true;
}

// The next entry of a folder search that matches its mask.
bool NextMatch(TFindSearch* s, TWin32FindData& data) {
  const int dirfd = ::dirfd(s->Dir);
  for (;;) {
    // readdir returns null both at the end and on an error and leaves errno alone at the end, so
    // only a zero set beforehand tells the two apart.
    errno = 0;
    dirent* e = readdir(s->Dir);
    if (!e) return errno ? FailErrno() : Fail(ERROR_NO_MORE_FILES);
    const std::string name = e->d_name;
    // "." and ".." are tested like other entries, so a mask such as "*" reports them.
    if (!MatchesFileMask(PathFromOS(name), s->Mask)) continue;
    // An entry that vanished since it was listed is passed over.
    if (FillFindData(dirfd, e->d_name, name, data)) return true;
  }
}

bool HasWildcards(const String& s) { return s.find_first_of(u"*?") != String::npos; }

// Folds case and splits the text into code points, so that "?" matches a whole character outside
// the basic plane and not half of a surrogate pair.
std::u32string FoldedCodePoints(const String& s) {
  const String folded = CaseFoldRange(s, 1, TextLength(s));
  std::u32string out;
  int32_t i = 0;
  const int32_t end = TextLength(folded);
  while (i < end) out.push_back(NextCodePoint(folded, i, end));
  return out;
}

// "*" any run, "?" one code point; iterative with one backtrack point.
bool GlobMatch(const std::u32string& name, const std::u32string& mask) {
  size_t n = 0, m = 0, starM = std::u32string::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == U'?' || mask[m] == name[n])) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == U'*') {
      starM = m++;
      starN = n;
    } else if (starM != std::u32string::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == U'*') ++m;
  return m == mask.size();
}

// Writes the four-byte form, so c must lie in 0x10000 to 0x10FFFF. For example, 0x1F600 gives F0
// 9F 98 80.
void AppendUtf8CodePoint(std::string& out, uint32_t c) {
  out += static_cast<char>(0xF0 | (c >> 18));
  out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (c & 0x3F));
}

// The text of a symbolic link; errno tells why not.
bool ReadLinkBytes(const std::string& path, std::string& out) {
  std::string buf(4096, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    // readlink cuts a long text silently and adds no terminator. A result that fills the buffer
    // may therefore be cut, and the read is repeated with twice the room.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      out = std::move(buf);
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

// Created on first use, so it also works when called during the static initialisation of another
// unit.
TFileAPI& BuiltInFileAPI() {
  static TFileAPI api;
  return api;
}

// nullptr stands for the built-in object. The atomic covers the pointer only, not the lifetime of
// the object behind it.
std::atomic<TFileAPI*> InstalledFileAPI{nullptr};

}  // namespace

// ---------------------------------------------------------------- errors

uint32_t TFileAPI::GetLastError() { return LastError; }
void TFileAPI::SetLastError(uint32_t code) { LastError = code; }

uint32_t Win32ErrorFromErrno(int error) {
  for (const ErrnoCode& e : kErrnoCodes)
    if (e.Errno == error) return e.Code;
  // The base bit keeps the errno recoverable: EPIPE, which is 32 on Linux and has no row, becomes
  // 0x20000020, and FileErrorMessage strips the bit again.
  return ErrorFromErrnoBase | static_cast<uint32_t>(error);
}

std::string FileErrorMessage(uint32_t code) {
  if (code & ErrorFromErrnoBase) return GetSysErrorMessage(static_cast<int>(code & ~ErrorFromErrnoBase));
  for (const ErrnoCode& e : kErrnoCodes)
    if (e.Code == code) return GetSysErrorMessage(e.Errno);
  // Reached by codes without a row, such as ERROR_NO_MORE_FILES, which gives "Error 18".
  return "Error " + std::to_string(code);
}

// ---------------------------------------------------------------- paths

std::string OSPathOf(const String& path) {
  std::string out;
  out.reserve(path.size());
  const size_t n = path.size();
  // Start of the stretch not yet written. Ordinary units are only counted and then converted in
  // one piece by flush, which must run before any special unit is appended to keep the order.
  size_t run = 0;
  auto flush = [&](size_t upTo) {
    // The conversion takes a 1-based position and a length, hence run + 1.
    if (upTo > run) out += UnicodeToUtf8(path, static_cast<int32_t>(run) + 1, static_cast<int32_t>(upTo - run));
  };
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = path[i];
    if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(path[i + 1])) {
      // The kernel and every other program know the standard four-byte form.
      flush(i);
      uint32_t cp = c;
      JoinSurrogatePair(cp, path[i + 1]);
      AppendUtf8CodePoint(out, cp);
      ++i;
      // Both halves of the pair are consumed; the next stretch starts after the low one.
      run = i + 1;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      flush(i);
      // Undoes the escape of PathFromOS: unit 0xDCC0 becomes byte 0xC0. Low halves that belong to
      // a pair were taken by the branch above.
      out += static_cast<char>(c - 0xDC00);
      run = i + 1;
    }
  }
  flush(n);
  return out;
}

String PathFromOS(const std::string& path) {
  // Only well-formed UTF-8 is read as text: overlong forms, encoded
  // surrogates and values beyond U+10FFFF would make one name read as another
  // ("\xC0\xAF" as "/"), so each of their bytes b is kept as 0xDC00 + b and
  // OSPathOf writes that byte back.
  const auto* p = reinterpret_cast<const uint8_t*>(path.data());
  const size_t n = path.size();
  String r;
  r.reserve(n);
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    if (b < 0x80) {
      r += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0, least = 0;
    // Bytes that cannot start a sequence (0x80 to 0xC1 and 0xF5 to 0xFF) match no branch, keep len
    // at 0 and are escaped. least is the smallest code point that needs the given length.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1Fu, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0Fu, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07u, least = 0x10000;
    }
    // The length is checked before the loop so that a sequence cut off at the end of the name is
    // not read past it.
    bool ok = len > 0 && len <= n - i;
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (p[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (p[i + k] & 0x3Fu);
    }
    // E2 82 AC gives 0x20AC, above its least of 0x800, and is accepted. E0 80 AF gives 0x2F, below
    // 0x800, and is refused as overlong.
    if (ok) ok = cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!ok) {
      // Only the first byte is escaped and decoding resumes at the next one, so E0 80 AF ends as
      // the three units DCE0 DC80 DCAF.
      r += static_cast<char16_t>(0xDC00 + b);
      ++i;
      continue;
    }
    char16_t high, low;
    if (CodePointToSurrogates(cp, high, low)) {
      r += high;
      r += low;
    } else {
      // Without a pair, high holds the single unit.
      r += high;
    }
    i += len;
  }
  return r;
}

bool MatchesFileMask(const String& name, const String& mask) {
  if (mask.empty()) return false;
  // Answers the commonest masks without folding either text.
  if (mask == u"*" || mask == u"*.*") return true;
  const std::u32string n = FoldedCodePoints(name);
  std::u32string m = FoldedCodePoints(mask);
  const bool nameHasDot = n.find(U'.') != std::u32string::npos;
  if (m.size() >= 2 && m.compare(m.size() - 2, 2, U".*") == 0) {
    if (GlobMatch(n, m)) return true;
    // Dropping the last two characters turns "a.*" into "a", which is tried only on names without
    // a dot.
    return !nameHasDot && GlobMatch(n, m.substr(0, m.size() - 2));
  }
  if (m.back() == U'.') {
    while (!m.empty() && m.back() == U'.') m.pop_back();
    // With its trailing dots removed, "a." matches "a" but not "a.b".
    return !nameHasDot && GlobMatch(n, m);
  }
  return GlobMatch(n, m);
}

// ---------------------------------------------------------------- TFileAPI

TFileAPI& FileAPIClass() {
  // Loaded at each call, so a newly installed object takes effect at the next use. References
  // handed out earlier still point to the former object, which must outlive them.
  TFileAPI* api = InstalledFileAPI.load();
  return api ? *api : BuiltInFileAPI();
}

void SetFileAPIClass(TFileAPI* api) { InstalledFileAPI.store(api); }

String TFileAPI::GetModuleFileName(void* module) {
  if (module) {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name) {
      LastError = 0;
      return PathFromOS(map->l_name);
    }
    // No map means dlinfo did not accept the handle. A map with an empty name belongs to the main
    // program, and control falls through to the executable's path.
    if (!map) {
      Fail(ERROR_INVALID_HANDLE);
      return String();
    }
  }
  std::string exe;
  if (!ReadLinkBytes("/proc/self/exe", exe)) {
    FailErrno();
    return String();
  }
  LastError = 0;
  return PathFromOS(exe);
}

// Rebuilds the line from the NUL-separated arguments the kernel provides. The three arguments
// prog, a b and an empty one give: prog "a b" "". Quoting the empty argument keeps it visible.
String TFileAPI::GetCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  String line;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    const String arg = PathFromOS(all.substr(start, end - start));
    if (!line.empty()) line += u' ';
    if (arg.empty() || arg.find_first_of(u" \t\"") != String::npos) {
      line += u'"';
      for (char16_t c : arg) {
        if (c == u'"') line += u'\\';
        line += c;
      }
      line += u'"';
    } else {
      line += arg;
    }
    start = end + 1;
  }
  return line;
}

String TFileAPI::GetCurrentDirectory() {
  // With a null buffer and size 0, glibc allocates as much as the path needs; the block comes from
  // malloc and must go back through free.
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  if (!cwd) {
    FailErrno();
    return String();
  }
  LastError = 0;
  return PathFromOS(cwd.get());
}

bool TFileAPI::SetCurrentDirectory(const String& path) {
  const std::string p = OSPathOf(path);
  // The current directory belongs to the whole process, so this changes how relative paths resolve
  // on every thread.
  if (chdir(p.c_str()) != 0) return FailPath(p);
  return true;
}

TFindHandle TFileAPI::FindFirstFile(const String& pathOrMask, TWin32FindData& data) {
  const size_t slash = pathOrMask.find_last_of(u'/');
  const String last = slash == String::npos ? pathOrMask : pathOrMask.substr(slash + 1);
  // A path ending in a slash has no last component and names no entry.
  if (last.empty()) {
    Fail(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (!HasWildcards(last)) {
    const std::string p = OSPathOf(pathOrMask);
    if (!FillFindData(AT_FDCWD, p.c_str(), LastComponent(p), data)) {
      FailPath(p);
      return nullptr;
    }
    LastError = 0;
    // Dir stays null, so the next FindNextFile reports the end. This object too must be passed to
    // FindClose.
    return new TFindSearch();
  }
  // "*.txt" searches "." and "/x*" searches "/", whose folder part would otherwise be empty.
  String folder = slash == String::npos ? String(u".") : pathOrMask.substr(0, slash);
  if (folder.empty()) folder = u"/";
  auto search = std::make_unique<TFindSearch>();
  search->Mask = last;
  search->Dir = opendir(OSPathOf(folder).c_str());
  if (!search->Dir) {
    const int e = errno;
    // What failed to open here is the folder, so ENOENT must not take its table value, which
    // speaks of a missing file.
    Fail(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(e));
    return nullptr;
  }
  if (!NextMatch(search.get(), data)) {
    // An exhausted first scan means that nothing matched, which is a different answer from the end
    // of a running search.
    if (LastError == ERROR_NO_MORE_FILES) LastError = ERROR_FILE_NOT_FOUND;
    const uint32_t code = LastError;
    // The unique_ptr frees only the structure, so the directory stream is closed by hand.
    closedir(search->Dir);
    LastError = code;
    return nullptr;
  }
  LastError = 0;
  // Ownership passes to the caller, who gives it back through FindClose.
  return search.release();
}

bool TFileAPI::FindNextFile(TFindHandle search, TWin32FindData& data) {
  if (!search) return Fail(ERROR_INVALID_HANDLE);
  if (!search->Dir) return Fail(ERROR_NO_MORE_FILES);
  // The last error is set only when this returns false.
  return NextMatch(search, data);
}

bool TFileAPI::FindClose(TFindHandle search) {
  if (!search) return Fail(ERROR_INVALID_HANDLE);
  // Deleting the search would not close the stream, so this comes first.
  if (search->Dir) closedir(search->Dir);
  delete search;
  return true;
}

uint32_t TFileAPI::GetFileAttributes(const String& path) {
  const std::string p = OSPathOf(path);
  TWin32FindData data;
  if (p.empty() || !FillFindData(AT_FDCWD, p.c_str(), LastComponent(p), data)) {
    // No system call has run for an empty path, so errno is set here to make FailPath report
    // ERROR_FILE_NOT_FOUND.
    if (p.empty()) errno = ENOENT;
    FailPath(p);
    return INVALID_FILE_ATTRIBUTES;
  }
  return data.FileAttributes;
}

bool TFileAPI::SetFileAttributes(const String& path, uint32_t attributes) {
  const std::string p = OSPathOf(path);
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return FailPath(p);
  mode_t mode = st.st_mode & 07777;
  // Read-only removes all three write bits, 0644 to 0444. Clearing it restores the owner's bit
  // alone, 0444 to 0644, and only if that is missing.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= static_cast<mode_t>(~0222);
  else if (!(mode & S_IWUSR))
    mode |= S_IWUSR;
  // chmod is skipped when nothing changes, so asking for the present state succeeds even without
  // the right to change the mode.
  if (mode != (st.st_mode & 07777) && chmod(p.c_str(), mode) != 0) return FailErrno();
  return true;
}

bool TFileAPI::CreateDirectory(const String& path, const void*) {
  const std::string p = OSPathOf(path);
  // The process umask is taken off 0777.
  if (mkdir(p.c_str(), 0777) != 0) return FailPath(p);
  return true;
}

bool TFileAPI::RemoveDirectory(const String& path) {
  const std::string p = OSPathOf(path);
  // ENOTDIR has its own code here; the table would turn it into ERROR_PATH_NOT_FOUND.
  if (rmdir(p.c_str()) != 0) return errno == ENOTDIR ? Fail(ERROR_DIRECTORY) : FailPath(p);
  return true;
}

// Works in a fixed order: access becomes open flags, the disposition decides how to open and
// whether the file existed, then come the type check, the share lock and the truncation. From the
// type check on, failures leave through reject, which undoes the opening.
THandle TFileAPI::CreateFile(const String& path, uint32_t access, uint32_t shareMode, const void*,
                             uint32_t disposition, uint32_t flagsAndAttributes, THandle) {
  const std::string p = OSPathOf(path);
  const bool rd = access & (GENERIC_READ | GENERIC_ALL);
  const bool wr = access & (GENERIC_WRITE | GENERIC_ALL);
  // Without read or write access the descriptor is opened with O_PATH. It serves fstat, as in
  // GetFileSize, but not reading or writing, and takes no share lock.
  const bool noAccess = !rd && !wr;
  // Non-blocking only while opening, so that a fifo never hangs the open.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (noAccess)
    flags = O_CLOEXEC | O_PATH;
  else if (rd && wr)
    flags |= O_RDWR;
  else if (wr)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;

  int fd = -1;
  bool existed = true;
  switch (disposition) {
    case CREATE_NEW:
      fd = open(p.c_str(), flags | O_CREAT | O_EXCL, 0666);
      existed = false;
      if (fd < 0 && errno == EEXIST) {
        // Set directly because the table gives ERROR_ALREADY_EXISTS for EEXIST.
        Fail(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      // Trying an exclusive creation first is what tells a new file from an existing one. If the
      // file vanishes between the two opens, the second fails with ENOENT and the round repeats.
      // The limit also ends the loop for a dangling link, where creation reports EEXIST and
      // opening ENOENT every time.
      for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        fd = open(p.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
          existed = false;
          break;
        }
        if (errno != EEXIST) break;
        fd = open(p.c_str(), flags);
        if (fd < 0 && errno != ENOENT) break;
      }
      break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      fd = open(p.c_str(), flags);
      break;
    default:
      Fail(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  if (fd < 0) {
    FailPath(p);
    return INVALID_HANDLE_VALUE;
  }
  // Removes the file only if this call created it, then closes the descriptor. Callers must have
  // computed the code from errno beforehand, as the cleanup calls may change it.
  auto reject = [&](uint32_t code) {
    const int e = errno;
    if (!existed) unlink(p.c_str());
    close(fd);
    errno = e;
    Fail(code);
    return INVALID_HANDLE_VALUE;
  };
  struct stat st;
  if (fstat(fd, &st) != 0) return reject(Win32ErrorFromErrno(errno));
  if (S_ISDIR(st.st_mode)) {
    if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) return reject(ERROR_ACCESS_DENIED);
  } else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
    // Fifos, sockets and block devices end here. Character devices such as /dev/null pass, but are
    // not locked below.
    return reject(ERROR_ACCESS_DENIED);
  }
  if (!noAccess) {
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    // LOCK_NB makes a conflict fail at once instead of waiting. Errors other than EWOULDBLOCK are
    // ignored, so a file still opens where flock is unsupported. The lock belongs to the open file
    // and ends when its last descriptor is closed.
    if (S_ISREG(st.st_mode) && flock(fd, (shareMode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 &&
        errno == EWOULDBLOCK)
      return reject(ERROR_SHARING_VIOLATION);
  }
  // Truncation only once the share lock is held.
  if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && st.st_size != 0 &&
      ftruncate(fd, 0) != 0)
    return reject(Win32ErrorFromErrno(errno));
  // Set on success too, because for these two dispositions the caller learns only from this code
  // whether the file was there.
  LastError = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS : 0;
  return fd;
}

int64_t TFileAPI::GetFileSize(THandle handle) {
  struct stat st;
  if (fstat(static_cast<int>(handle), &st) != 0) {
    FailErrno();
    return -1;
  }
  LastError = 0;
  // Folders and devices count as 0, so only -1 means failure.
  return S_ISREG(st.st_mode) ? st.st_size : 0;
}

bool TFileAPI::CloseHandle(THandle handle) {
  if (handle < 0) return Fail(ERROR_INVALID_HANDLE);
  // On Linux the descriptor is gone also when close reports EINTR.
  if (close(static_cast<int>(handle)) != 0 && errno != EINTR) return FailErrno();
  return true;
}

bool TFileAPI::MoveFile(const String& oldPath, const String& newPath, uint32_t flags) {
  const std::string from = OSPathOf(oldPath);
  const std::string to = OSPathOf(newPath);
  if (flags & MOVEFILE_REPLACE_EXISTING) {
    // rename replaces an existing target in one step. A missing component is judged by the source
    // path.
    if (rename(from.c_str(), to.c_str()) != 0) return FailPath(from);
    return true;
  }
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These three values mean that renaming without replacement may be unsupported and lead to the
  // fallback below. Any other error is final; an existing target, for instance, gives
  // ERROR_ALREADY_EXISTS.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno == ENOENT ? FailPath(from) : FailErrno();
  // The file system cannot rename without replacing: a hard link fails on an
  // existing target, so link + unlink never overwrites.
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return FailPath(from);
  if (!S_ISDIR(st.st_mode)) {
    if (link(from.c_str(), to.c_str()) != 0) return FailErrno();
    if (unlink(from.c_str()) != 0) {
      const int e = errno;
      // The source could not be removed, so the new name is taken back; otherwise the file would
      // be left with two names.
      unlink(to.c_str());
      errno = e;
      return FailErrno();
    }
    return true;
  }
  // Folders cannot be hard-linked, and rename would replace an empty target folder, so the target
  // is looked up first.
  if (lstat(to.c_str(), &st) == 0) return Fail(ERROR_ALREADY_EXISTS);
  if (rename(from.c_str(), to.c_str()) != 0) return FailErrno();
  return true;
}

bool TFileAPI::DeleteFile(const String& path) {
  const std::string p = OSPathOf(path);
  // A symbolic link is removed itself, not its target. A folder gives EISDIR on Linux and so
  // ERROR_ACCESS_DENIED.
  if (unlink(p.c_str()) != 0) return FailPath(p);
  return true;
}

uint32_t TFileAPI::GetFileVersion(const String& path) {
  Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return 0xFFFFFFFFu;
}

bool TFileAPI::GetShortPathName(const String& path, std::string& shortPath) {
  shortPath = OSPathOf(path);
  return true;
}

bool TFileAPI::SetFileTime(const String& path, const uint64_t*, const uint64_t* lastAccessTime,
                           const uint64_t* lastWriteTime) {
  auto toTimespec = [](const uint64_t* ft) {
    timespec ts{};
    if (!ft) {
      // UTIME_OMIT makes utimensat leave this time as it is and ignore tv_sec.
      ts.tv_nsec = UTIME_OMIT;
      return ts;
    }
    const int64_t units = static_cast<int64_t>(*ft);
    // Reverses FileTimeOf: 116444736000000000 gives 11644473600 seconds and so Unix second 0. The
    // remainder, below 10000000 units, times 100 stays under one second of nanoseconds.
    ts.tv_sec = units / 10000000 - 11644473600LL;
    ts.tv_nsec = (units % 10000000) * 100;
    return ts;
  };
  const timespec times[2] = {toTimespec(lastAccessTime), toTimespec(lastWriteTime)};
  const std::string p = OSPathOf(path);
  if (utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) return FailPath(p);
  return true;
}

bool TFileAPI::ReadLink(const String& path, String& target) {
  const std::string p = OSPathOf(path);
  std::string bytes;
  // readlink reports EINVAL for a path that exists but is no link. target is not changed on
  // failure.
  if (!ReadLinkBytes(p, bytes)) return errno == EINVAL ? Fail(ERROR_NOT_A_REPARSE_POINT) : FailPath(p);
  target = PathFromOS(bytes);
  return true;
}

int64_t TFileAPI::SetFilePointer(THandle handle, int64_t distance, uint32_t moveMethod) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  // moveMethod indexes kWhence, so it must be checked before the seek.
  if (moveMethod > FILE_END) {
    Fail(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const off_t r = lseek(static_cast<int>(handle), distance, kWhence[moveMethod]);
  if (r < 0) {
    // A resulting position before the start of the file is what lseek reports as EINVAL here,
    // since the whence value is known to be valid.
    errno == EINVAL ? Fail(ERROR_NEGATIVE_SEEK) : FailErrno();
    return -1;
  }
  LastError = 0;
  return r;
}

bool TFileAPI::SetEndOfFile(THandle handle) {
  const int fd = static_cast<int>(handle);
  const off_t pos = lseek(fd, 0, SEEK_CUR);
  // The file ends at the current position: it is cut when longer and extended with zeros when
  // shorter.
  if (pos < 0 || ftruncate(fd, pos) != 0) return FailErrno();
  return true;
}

bool TFileAPI::ReadFile(THandle handle, void* buffer, uint32_t count, uint32_t& done, void*) {
  done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    // read may deliver less than asked, so it continues behind the bytes already received. On an
    // error done still counts those.
    const ssize_t n = read(static_cast<int>(handle), p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno();
    }
    // The end of the file is a success; callers recognise it by done being less than count.
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return true;
}

bool TFileAPI::WriteFile(THandle handle, const void* buffer, uint32_t count, uint32_t& done, void*) {
  done = 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = write(static_cast<int>(handle), p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno();
    }
    // A write that takes nothing without an error would repeat forever, so it is reported as a
    // full disk.
    if (n == 0) return Fail(ERROR_DISK_FULL);
    done += static_cast<uint32_t>(n);
  }
  return true;
}
