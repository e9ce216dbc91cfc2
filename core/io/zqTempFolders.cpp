#include "core/io/zqTempFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/containers/tqStrings.h"
#include "core/text/tqUnicode.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqFileUtilsEx.h"
#include "core/threads/zqThreads2.h"
#include "core/base/zqTypes.h"
#include "core/log/tqLog.h"

String TempRootName = u"TESMAR_TEMP_ROOT1";

namespace {

// Attempts at a new folder name before CreateTempWorkFolder gives up.
constexpr int32_t MaxCreateAttempts = 64;
const String LockSuffix = u".lock";

struct TTempFolderState {
  // Recursive: CreateTempWorkFolder asks GetTempRoot under the same lock.
  TCriticalSection* Lock = new TCriticalSection();
  // Held folders: path (as created, without trailing "/") -> lock stream.
  TStringList* Held = nullptr;
  String Root;
  bool RootReady = false;
  // The root was made for this process alone (the shared names were taken
  // by someone else) and goes with it.
  bool RootIsOwn = false;

  TTempFolderState() {
    // The file API must outlive the release at exit.
    FileAPIClass();
  }
  ~TTempFolderState();
};

TTempFolderState& State() {
  static TTempFolderState state;
  return state;
}

struct TStateLock {
  explicit TStateLock(TTempFolderState& s) : S(s) { S.Lock->Enter(); }
  ~TStateLock() { S.Lock->Leave(); }
  TTempFolderState& S;
};

// Whether the open handle and the path name the same regular file (the lock
// file was not removed or replaced by someone else's cleanup in between).
bool HandleNamesPath(THandle handle, const String& path) {
  struct stat a, b;
  if (fstat(static_cast<int>(handle), &a) != 0) return false;
  if (lstat(OSPathOf(path).c_str(), &b) != 0) return false;
  return S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the lock file exclusively; nil when another holder has it, when it
// cannot be opened or when the path is not a plain file.
TFileStream* TakeLock(const String& lockPath, uint32_t disposition) {
  const uint32_t a = FileAPIClass().GetFileAttributes(lockPath);
  if (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) return nullptr;
  TFileStream* lock = nullptr;
  try {
    lock = new TFileStream(lockPath, GENERIC_READ | GENERIC_WRITE, 0, disposition);
  } catch (...) {
    LogSwallowedException(u"Taking a work folder's lock", u"the folder counts as held");
    return nullptr;
  }
  if (!HandleNamesPath(lock->Handle(), lockPath)) {
    TRefObject::Free(lock);
    return nullptr;
  }
  return lock;
}

bool PathEntryExists(const String& path) {
  struct stat st;
  return lstat(OSPathOf(path).c_str(), &st) == 0;
}

// Deletes the folder (a link named like it goes as a link) and, when that
// worked, the lock file, all while the caller holds the lock. True when the
// folder is gone.
bool DeleteUnderLock(const String& folder, const String& lockPath) {
  bool gone = true;
  if (PathEntryExists(folder)) {
    const uint32_t a = FileAPIClass().GetFileAttributes(folder);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT))
      gone = FileAPIClass().DeleteFile(folder);
    else if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
      gone = DeleteFolderTree(folder);
    else
      gone = false;  // a plain file of that name is none of ours
  }
  if (gone) FileAPIClass().DeleteFile(lockPath);
  return gone;
}

// A folder only this user can enter: made with mode 0700 when missing,
// tightened when ours but open to others, refused when it is a link or
// belongs to someone else.
bool EnsurePrivateFolder(const String& path) {
  const std::string p = OSPathOf(path);
  if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
    if (errno != ENOENT || !ForceDirectories(ExtractFilePath(path, false))) return false;
    if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  if (lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 07777) != 0700 && chmod(p.c_str(), 0700) != 0) return false;
  return true;
}

// The root with a trailing "/"; empty when no private folder can be made.
// When both shared names are taken by someone else (another user may plant
// either one, as a link or as a folder of theirs), a fresh folder of a
// unique name is made for this process alone: a root that is not ours is
// never used, since its stale-folder cleanup would delete what others put
// there.
String PrepareRoot(bool& own) {
  own = false;
  const String base = GetTempFolder(true);
  const String shared = base + TempRootName;
  if (EnsurePrivateFolder(shared)) return shared + PathDelim;
  const String perUser = shared + u"-" + Utf8ToUnicode(std::to_string(geteuid()));
  if (EnsurePrivateFolder(perUser)) return perUser + PathDelim;
  std::string pattern = OSPathOf(perUser) + "-XXXXXX";
  if (!mkdtemp(pattern.data())) return String();
  own = true;
  return PathFromOS(pattern) + PathDelim;
}

String EnsureRoot(TTempFolderState& s) {
  TStateLock lock(s);
  if (!s.RootReady) {
    s.Held = new TStringList();
    s.Held->SetSorted(true);
    s.Root = PrepareRoot(s.RootIsOwn);
    s.RootReady = true;
    if (!s.Root.empty()) RemoveStaleTempFolders(s.Root);
  }
  return s.Root;
}

String HeldKey(const String& path) { return ExcludeTrailingPathDelimiter(path); }

// Whether name can be a work folder's: "", "." and ".." would make the
// folder the root itself or its parent.
bool IsEntryName(const String& name) {
  return !name.empty() && name != u"." && name != u".." && name.find(PathDelim) == String::npos;
}

// Whether folder (without trailing "/") is an entry directly inside root
// (with its trailing "/").
bool IsEntryOf(const String& root, const String& folder) {
  return !root.empty() && folder.size() > root.size() && folder.compare(0, root.size(), root) == 0 &&
         IsEntryName(folder.substr(root.size()));
}

// Takes the folder's entry out of the held list; the stream it held, or nil.
TFileStream* Unhold(TTempFolderState& s, const String& folder, TFileStream* expected) {
  TStateLock lock(s);
  if (!s.Held) return nullptr;
  const int32_t i = s.Held->IndexOf(folder);
  if (i < 0) return nullptr;
  if (expected && s.Held->GetObject(i) != expected) return nullptr;
  return static_cast<TFileStream*>(s.Held->ExtractObject(i));
}

bool ReleaseFolder(const String& path, TFileStream* lockStream) {
  const String folder = HeldKey(path);
  if (folder.empty()) {
    TRefObject::Free(lockStream);
    return false;
  }
  const String lockPath = folder + LockSuffix;
  TFileStream* lock = lockStream;
  if (!lock) {
    lock = TakeLock(lockPath, OPEN_ALWAYS);
    if (!lock) return false;  // another holder keeps it, or no lock file can be made
  } else if (!HandleNamesPath(lock->Handle(), lockPath)) {
    // The stream does not hold this folder's lock file: leave the folder.
    TRefObject::Free(lock);
    return false;
  }
  const bool existed = PathEntryExists(folder);
  const bool gone = DeleteUnderLock(folder, lockPath);
  TRefObject::Free(lock);
  return existed && gone;
}

TTempFolderState::~TTempFolderState() {
  if (Held) {
    // Unit finalisation: every folder of this process goes.
    while (Held->GetCount() > 0) {
      const String path = Held->Get(0);
      TFileStream* stream = static_cast<TFileStream*>(Held->ExtractObject(0));
      ReleaseFolder(path, stream);
    }
    TRefObject::Free(Held);
    Held = nullptr;
  }
  if (RootIsOwn) RemoveFolder(Root);
  TRefObject::Free(Lock);
  Lock = nullptr;
}

}  // namespace

String GetTempRoot() { return EnsureRoot(State()); }

String MakeBracketedGuidName(const String& guidText) {
  if (guidText.size() < 2) return u"[]";
  return u"[" + guidText.substr(1, guidText.size() - 2) + u"]";
}

String CreateTempWorkFolder(bool withDelimiter, bool bracketed) {
  TTempFolderState& s = State();
  const String root = EnsureRoot(s);
  if (root.empty()) throw EFileError("Cannot create a private temporary root in " + OSPathOf(GetTempFolder(false)));
  for (int32_t attempt = 0; attempt < MaxCreateAttempts; ++attempt) {
    TGUID guid;
    CreateGUID(guid);
    const String name = bracketed ? MakeBracketedGuidName(GUIDToString(guid)) : GUIDToString(guid);
    const String folder = root + name;
    const String lockPath = folder + LockSuffix;
    if (PathEntryExists(folder) || PathEntryExists(lockPath)) continue;
    // The lock comes first: another instance's cleanup must never meet the
    // folder without its held lock.
    TFileStream* lock = TakeLock(lockPath, CREATE_NEW);
    if (!lock) continue;
    if (!FileAPIClass().CreateDirectory(folder)) {
      FileAPIClass().DeleteFile(lockPath);
      TRefObject::Free(lock);
      continue;
    }
    {
      TStateLock guard(s);
      s.Held->AddObject(folder, lock);
    }
    return withDelimiter ? folder + PathDelim : folder;
  }
  throw EFileError("Cannot create a temporary work folder in " + OSPathOf(root));
}

bool ReleaseTempWorkFolder(const String& path, TFileStream* lockStream) {
  TTempFolderState& s = State();
  const String folder = HeldKey(path);
  // Only work folders are released: a path elsewhere (or one that climbs out
  // with "..") would have its tree deleted.
  if (!IsEntryOf(EnsureRoot(s), folder)) {
    if (lockStream) {
      Unhold(s, folder, lockStream);
      TRefObject::Free(lockStream);
    }
    return false;
  }
  if (lockStream) {
    Unhold(s, folder, lockStream);
  } else if (TFileStream* held = Unhold(s, folder, nullptr)) {
    // Our own folder released by name: use the lock we hold.
    lockStream = held;
  }
  try {
    return ReleaseFolder(path, lockStream);
  } catch (...) {
    LogSwallowedException(u"Releasing a work folder", u"the release answers false");
    return false;
  }
}

void ReleaseAllTempWorkFolders() {
  TTempFolderState& s = State();
  std::vector<std::pair<String, TFileStream*>> entries;
  {
    TStateLock lock(s);
    if (!s.Held) return;
    for (int32_t i = 0; i < s.Held->GetCount(); ++i)
      entries.emplace_back(s.Held->Get(i), static_cast<TFileStream*>(s.Held->GetObject(i)));
    s.Held->Clear();
  }
  for (auto& [path, stream] : entries) {
    try {
      ReleaseFolder(path, stream);
    } catch (...) {
      LogSwallowedException(u"Releasing a work folder at exit", u"the other folders are still released");
    }
  }
}

int32_t RemoveStaleTempFolders(const String& root) {
  std::vector<String> names;
  try {
    EnumFolder(nullptr, root, u"*" + LockSuffix, [&names](void*, int32_t, const TFileParams& params, bool&) {
      if (!params.IsFolder) names.push_back(params.Name);
      return true;
    });
  } catch (...) {
    LogSwallowedException(u"Listing the work-folder root", u"no stale folder is removed");
    return 0;
  }
  int32_t removed = 0;
  for (const String& name : names) {
    try {
      const String lockPath = CombinePath(root, name);
      const String folder = lockPath.substr(0, lockPath.size() - LockSuffix.size());
      // ".lock", "..lock" and "...lock" would name the root or its parent.
      if (!IsEntryName(name.substr(0, name.size() - LockSuffix.size()))) continue;
      // Held by a running instance (or by ourselves): skipped.
      TFileStream* lock = TakeLock(lockPath, OPEN_EXISTING);
      if (!lock) continue;
      const bool existed = PathEntryExists(folder);
      const bool gone = DeleteUnderLock(folder, lockPath);
      TRefObject::Free(lock);
      if (existed && gone) ++removed;
    } catch (...) {
      // One bad entry does not stop the others.
      LogSwallowedException(u"Removing a stale work folder", u"the other folders are still tried");
    }
  }
  return removed;
}

bool IsTempWorkFolderHeld(const String& path) {
  TTempFolderState& s = State();
  TStateLock lock(s);
  return s.Held && s.Held->IndexOf(HeldKey(path)) >= 0;
}
