/*
 * Turns the file API's directory searches into entry records and works out per-user folders from
 * environment variables. Enumeration and single-path queries both hold their find handle in
 * SearchCloser and pass the raw record through FillParams, so an entry is described the same way
 * by either route. Times cross between 100 ns counts from 1601 and local calendar fields in
 * LocalTimeOf and FileTimeOfLocal. The application data, documents and media getters build on
 * GetSpecialFolder, where an empty string means "no location" and lets the caller try its next
 * choice. No state is kept here between calls.
 */
#include "core/io/zqFileUtilsEx.h"

#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <vector>

#include "core/text/tqUnicode.h"

namespace {

constexpr int64_t FileTimeEpochSeconds = 11644473600LL;  // 1601-01-01 to 1970-01-01

// A file time counts 100 ns units, so dividing by 10000000 gives seconds from 1601:
// 116444736000000000 becomes 11644473600, and less the epoch offset 0, the start of 1970 in UTC.
// The division happens while the value is unsigned, so times before 1970 round down too and agree
// with the milliseconds. When localtime_r fails, the default TSystemTime is returned.
TSystemTime LocalTimeOf(uint64_t fileTime) {
  const time_t sec = static_cast<time_t>(static_cast<int64_t>(fileTime / 10000000ULL) - FileTimeEpochSeconds);
  tm t{};
  TSystemTime st;
  if (!localtime_r(&sec, &t)) return st;
  st.Year = static_cast<uint16_t>(t.tm_year + 1900);
  st.Month = static_cast<uint16_t>(t.tm_mon + 1);
  st.DayOfWeek = static_cast<uint16_t>(t.tm_wday);
  st.Day = static_cast<uint16_t>(t.tm_mday);
  st.Hour = static_cast<uint16_t>(t.tm_hour);
  st.Minute = static_cast<uint16_t>(t.tm_min);
  st.Second = static_cast<uint16_t>(t.tm_sec);
  st.Millisecond = static_cast<uint16_t>((fileTime / 10000ULL) % 1000ULL);
  return st;
}

// The inverse of LocalTimeOf. The fields are range-checked first because mktime would accept
// values such as hour 25 and carry them over into the next day. fileTime is written only on
// success.
bool FileTimeOfLocal(const TSystemTime& st, uint64_t& fileTime) {
  if (st.Month < 1 || st.Month > 12 || st.Day < 1 || st.Day > 31 || st.Hour > 23 || st.Minute > 59 ||
      st.Second > 59 || st.Millisecond > 999 || st.Year < 1601)
    return false;
  tm t{};
  t.tm_year = st.Year - 1900;
  t.tm_mon = st.Month - 1;
  t.tm_mday = st.Day;
  t.tm_hour = st.Hour;
  t.tm_min = st.Minute;
  t.tm_sec = st.Second;
  // A negative value makes mktime work out from the time zone rules whether summer time applies on
  // that date; 0 would shift summer times by the daylight offset.
  t.tm_isdst = -1;
  const time_t sec = mktime(&t);
  if (sec == static_cast<time_t>(-1) && !(t.tm_year == 69 && t.tm_mday == 31)) return false;
  const int64_t s = static_cast<int64_t>(sec) + FileTimeEpochSeconds;
  // A local time early on 1601-01-01 in a zone east of UTC lies before the epoch; the cast to
  // unsigned below would turn it into a huge count.
  if (s < 0) return false;
  fileTime = static_cast<uint64_t>(s) * 10000000ULL + static_cast<uint64_t>(st.Millisecond) * 10000ULL;
  return true;
}

// Fills p in an order that matters: ExtPos is computed from the Name just stored, and SizeOnDisk
// copies the Size already zeroed for folders. Attributes keeps only the low 16 bits, while
// IsFolder is tested on the full value.
void FillParams(const TWin32FindData& d, TFileParams& p) {
  p.Name = d.FileName;
  p.ExtPos = GetExtensionPos(p.Name);
  p.ShortName = d.AlternateFileName.empty() ? d.FileName : d.AlternateFileName;
  p.Attributes = static_cast<uint16_t>(d.FileAttributes);
  p.IsFolder = (d.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  p.Size = p.IsFolder ? 0 : static_cast<int64_t>(d.FileSize);
  p.SizeOnDisk = p.Size;
  p.Created = LocalTimeOf(d.CreationTime);
  p.LastAccess = LocalTimeOf(d.LastAccessTime);
  p.LastWrite = LocalTimeOf(d.LastWriteTime);
}

bool IsDotEntry(const String& name) { return name == u"." || name == u".."; }

// Picks the exception class by error code. The two specific classes derive from EFolderError, so a
// handler for that one catches every case here.
[[noreturn]] void RaiseFolderError(uint32_t code) {
  switch (code) {
    case ERROR_PATH_NOT_FOUND:
      throw EFileError::CreateCode<EFolderNotFound>(code);
    case ERROR_ACCESS_DENIED:
      throw EFileError::CreateCode<EFolderAccessDenied>(code);
    default:
      throw EFileError::CreateCode<EFolderError>(code);
  }
}

// Closes the find handle on each way out of a scope, including an exception thrown by a callback.
// Create it only for a valid handle and don't copy it, since each copy would close the same handle
// again.
struct SearchCloser {
  TFindHandle Handle;
  ~SearchCloser() { FileAPIClass().FindClose(Handle); }
};

String WithDelimiter(const String& path, bool withDelimiter) {
  if (path.empty()) return path;
  return withDelimiter ? IncludeTrailingPathDelimiter(path) : ExcludeTrailingPathDelimiter(path);
}

// $HOME wins over the user database. The strings in pw point into buf, so the path has to be
// converted before buf goes away. getpwuid_r also returns 0 when the user has no entry, which is
// why found is tested as well.
String HomeFolder() {
  String home = GetEnvironmentValue(u"HOME");
  if (!home.empty()) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return PathFromOS(found->pw_dir);
  return String();
}

// An XDG variable when it holds an absolute path (relative values are
// ignored, as the XDG rules say), else the default below the home folder.
String XdgFolder(const char16_t* variable, const char16_t* homeDefault, bool defaultMustExist) {
  const String v = GetEnvironmentValue(variable);
  if (GetPathRootLength(v) > 0) return v;
  const String home = HomeFolder();
  if (home.empty()) return String();
  const String folder = CombinePath(home, homeDefault);
  if (defaultMustExist && !DirectoryExists(folder)) return String();
  return folder;
}

}  // namespace

// ---------------------------------------------------------------- enumeration

int32_t EnumFolder(void* data, const String& folder, const String& mask, const TEnumFolderCallback& callback) {
  TFileAPI& api = FileAPIClass();
  TWin32FindData fd;
  TFindHandle h = api.FindFirstFile(CombinePath(folder, mask), fd);
  if (!h) {
    const uint32_t code = TFileAPI::GetLastError();
    // The folder could be searched but holds no match, so this is an empty result and not an
    // error.
    if (code == ERROR_FILE_NOT_FOUND) return 0;
    if (code == ERROR_PATH_NOT_FOUND || code == ERROR_ACCESS_DENIED) RaiseFolderError(code);
    throw EFolderError(OSPathOf(folder), code);
  }
  SearchCloser closer{h};
  int32_t count = 0;
  bool stop = false;
  do {
    // In a do-while loop, continue jumps to the condition, so FindNextFile still advances; the
    // same holds for the counting branch below.
    if (IsDotEntry(fd.FileName)) continue;
    TFileParams params;
    FillParams(fd, params);
    // Without a callback the entries are just counted.
    if (!callback) {
      ++count;
      continue;
    }
    // The index handed over is the number taken so far, so a refused entry uses none up: with
    // three entries and the second refused, the callback sees 0, 1, 1 and the result is 2. stop is
    // looked at after counting, so an entry that is taken and also sets stop is included. params
    // lasts for this pass only; a callback that wants to keep it must copy it.
    if (callback(data, count, params, stop)) ++count;
    if (stop) return count;
  } while (api.FindNextFile(h, fd));
  // The loop also ends when reading fails partway, and only the error code tells that from the
  // normal end. Read it before any other file API call, including the FindClose made by closer.
  const uint32_t code = TFileAPI::GetLastError();
  if (code != ERROR_SUCCESS && code != ERROR_NO_MORE_FILES) RaiseFolderError(code);
  return count;
}

// The callback takes every entry, so Index runs without gaps from 0 in each call. The list is not
// cleared, so Index differs from the list position when it already held items. If the enumeration
// throws partway, the objects added until then stay in the list.
int32_t ListFolderMask(const String& folder, const String& mask, TList* list) {
  return EnumFolder(nullptr, folder, mask, [list](void*, int32_t index, const TFileParams& params, bool&) {
    auto* info = new TFileInfo();
    info->Params = params;
    info->Index = index;
    info->Kind = params.IsFolder ? 0 : 1;
    list->Add(info);
    return true;
  });
}

int32_t ListFolder(const String& folder, TList* list) { return ListFolderMask(folder, u"*.*", list); }

// ---------------------------------------------------------------- entries

bool QueryFileParams(const String& path, TFileParams& params) {
  TWin32FindData fd;
  TFindHandle h = FileAPIClass().FindFirstFile(path, fd);
  if (!h) return false;
  SearchCloser closer{h};
  // "*" and "?" are legal in names here: the search then runs as a mask,
  // and only the entry of exactly that name is the one asked about.
  const size_t slash = path.find_last_of(PathDelim);
  const String name = slash == String::npos ? path : path.substr(slash + 1);
  const bool mask = name.find_first_of(u"*?") != String::npos;
  // For "/a/b*c" the search may deliver "bxc" first; the loop moves on until the name is exactly
  // "b*c", and reports false when the matches run out.
  while (mask && fd.FileName != name)
    if (!FileAPIClass().FindNextFile(h, fd)) return false;
  if (IsDotEntry(fd.FileName)) return false;
  FillParams(fd, params);
  return true;
}

// When the direct query fails, the directory search gets a second try. Its result carries only the
// 16 attribute bits that TFileParams holds. attributes is left alone on failure.
bool GetFileAttr(const String& path, uint32_t& attributes) {
  const uint32_t a = FileAPIClass().GetFileAttributes(path);
  if (a != INVALID_FILE_ATTRIBUTES) {
    attributes = a;
    return true;
  }
  TFileParams params;
  if (!QueryFileParams(path, params)) return false;
  attributes = params.Attributes;
  return true;
}

bool SetFileAttr(const String& path, uint16_t attributes) { return FileAPIClass().SetFileAttributes(path, attributes); }

bool SetFileTimes(const String& path, const TSystemTime& created, const TSystemTime& lastAccess,
                  const TSystemTime& lastWrite) {
  uint32_t attributes;
  // The attributes are not used; the call only proves that the path exists.
  if (!GetFileAttr(path, attributes)) return false;
  uint64_t c = 0, a = 0, w = 0;
  // All three times are converted before anything is set, so one bad time leaves the file
  // unchanged. An out-of-range created fails the call as well, although that time is not applied.
  if (!FileTimeOfLocal(created, c) || !FileTimeOfLocal(lastAccess, a) || !FileTimeOfLocal(lastWrite, w)) return false;
  return FileAPIClass().SetFileTime(path, &c, &a, &w);
}

// ---------------------------------------------------------------- special folders

String GetSpecialFolder(int32_t csidl) {
  switch (csidl) {
    case CSIDL_APPDATA:
      return XdgFolder(u"XDG_CONFIG_HOME", u".config", false);
    case CSIDL_LOCAL_APPDATA:
      return XdgFolder(u"XDG_DATA_HOME", u".local/share", false);
    case CSIDL_COMMON_APPDATA: {
      const String own = GetEnvironmentValue(u"REELTUNE_PROGRAMDATA");
      // A relative value is ignored, as in XdgFolder. The recursion goes one level deep, since the
      // local case does not come back here.
      return GetPathRootLength(own) > 0 ? own : GetSpecialFolder(CSIDL_LOCAL_APPDATA);
    }
    case CSIDL_PERSONAL:
    case CSIDL_MYDOCUMENTS:
    case CSIDL_COMMON_DOCUMENTS:
      return XdgFolder(u"XDG_DOCUMENTS_DIR", u"Documents", false);
    case CSIDL_MYPICTURES:
      return XdgFolder(u"XDG_PICTURES_DIR", u"Pictures", true);
    case CSIDL_MYMUSIC:
      return XdgFolder(u"XDG_MUSIC_DIR", u"Music", true);
    case CSIDL_MYVIDEO:
      return XdgFolder(u"XDG_VIDEOS_DIR", u"Videos", true);
    default:
      return String();
  }
}

String GetWindowsFolder(bool withDelimiter) { return WithDelimiter(GetEnvironmentValue(u"SYSTEMROOT"), withDelimiter); }

// Any kind other than 0 and 1 means roaming. The Windows-style variables are asked only when
// GetSpecialFolder finds nothing, for instance when no home folder is known; kind 0 then uses
// APPDATA too.
String GetAppDataFolder(int32_t kind, bool withDelimiter) {
  const int32_t csidl = kind == 0 ? CSIDL_COMMON_APPDATA : kind == 1 ? CSIDL_LOCAL_APPDATA : CSIDL_APPDATA;
  String folder = GetSpecialFolder(csidl);
  if (folder.empty()) folder = GetEnvironmentValue(kind == 1 ? u"LOCALAPPDATA" : u"APPDATA");
  return WithDelimiter(folder, withDelimiter);
}

String GetDocumentsFolder(bool common, bool withDelimiter) {
  return WithDelimiter(GetSpecialFolder(common ? CSIDL_COMMON_DOCUMENTS : CSIDL_PERSONAL), withDelimiter);
}

String GetMediaFolder(int32_t kind, bool withDelimiter) {
  String folder;
  if (kind == 1)
    folder = GetSpecialFolder(CSIDL_MYPICTURES);
  else if (kind == 2)
    folder = GetSpecialFolder(CSIDL_MYMUSIC);
  else if (kind == 3)
    folder = GetSpecialFolder(CSIDL_MYVIDEO);
  // Kind 2 without $XDG_MUSIC_DIR and ~/Music ends up in the documents folder. That one is not
  // checked for existence, so the last fallback is reached only when no home folder is known
  // either.
  if (folder.empty()) folder = GetSpecialFolder(CSIDL_MYDOCUMENTS);
  if (folder.empty()) folder = GetAppDataFolder(1, false);
  return WithDelimiter(folder, withDelimiter);
}

String GetTempFolder(bool withDelimiter) {
  for (const char16_t* name : {u"TMPDIR", u"TEMP", u"TMP"}) {
    const String v = GetEnvironmentValue(name);
    if (!v.empty() && DirectoryExists(v)) return WithDelimiter(v, withDelimiter);
  }
  if (DirectoryExists(u"/tmp")) return WithDelimiter(u"/tmp", withDelimiter);
  const String own = CombinePath(ExeFolder(), u"TEMP");
  // ForceDirectories runs only if the folder is missing; when it can't be created, the program's
  // folder itself is the answer.
  if (DirectoryExists(own) || ForceDirectories(own)) return WithDelimiter(own, withDelimiter);
  return WithDelimiter(ExeFolder(), withDelimiter);
}

bool ReadReparseTarget(const String& path, String& target, bool& mountPoint) {
  mountPoint = false;
  const uint32_t a = FileAPIClass().GetFileAttributes(path);
  // The reparse flag is tested first, so ReadLink is called only for links.
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  return FileAPIClass().ReadLink(path, target);
}
