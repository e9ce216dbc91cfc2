#include "core/io/tqFileCopyUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/io/zqFileStream.h"
#include "core/io/zqFileUtils.h"
#include "core/base/zqTypes.h"
#include "core/log/tqLog.h"

namespace {

// Attempts at a free name for the temporary sibling.
constexpr int32_t MaxSiblingAttempts = 16;

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Frees the held object on every exit.
struct TFreeOnExit {
  TRefObject* Object = nullptr;
  ~TFreeOnExit() { TRefObject::Free(Object); }
};

// Bytes a name may have (NAME_MAX) and that the sibling adds to one.
constexpr size_t MaxNameBytes = 255;
constexpr size_t SiblingExtraBytes = 14;

// A hidden sibling of target that no one else uses: "." + name + "." +
// random hex + ".tmp"; without the name when that would make it too long.
String SiblingName(const String& target) {
  TGUID guid;
  CreateGUID(guid);
  String name = ExtractFileName(target);
  if (OSPathOf(name).size() + SiblingExtraBytes > MaxNameBytes) name.clear();
  return ExtractFilePath(target, true) + u"." + name + u"." + IntToHex(guid.D1, 8) + u".tmp";
}

void DeleteQuietly(const String& path) {
  try {
    ForceDeleteFile(path);
  } catch (...) {
    LogSwallowedException(u"Deleting a copy's temporary file", u"the file stays; the copy reports its own result");
  }
}

bool IsInside(const String& folder, const String& path) {
  const String f = IncludeTrailingPathDelimiter(folder);
  const String p = IncludeTrailingPathDelimiter(path);
  return p.size() >= f.size() && p.compare(0, f.size(), f) == 0;
}

// Whether target, however it is spelt ("..", ".", links), lies in the folder
// source or is that folder: the nearest existing folder of target and each
// of its parents, walked on the disk, are compared with source.
bool IsInsideOnDisk(const String& source, const String& target) {
  struct stat src;
  if (stat(OSPathOf(source).c_str(), &src) != 0) return false;
  String existing = ExcludeTrailingPathDelimiter(target);
  while (!existing.empty() && !DirectoryExists(existing)) existing = ExtractFilePath(existing, false);
  int fd = open(existing.empty() ? "." : OSPathOf(existing).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  bool inside = false;
  struct stat prev = {};
  for (int depth = 0; fd >= 0 && depth < 4096; ++depth) {
    struct stat st;
    if (fstat(fd, &st) != 0) break;
    if (st.st_dev == src.st_dev && st.st_ino == src.st_ino) {
      inside = true;
      break;
    }
    if (depth > 0 && st.st_dev == prev.st_dev && st.st_ino == prev.st_ino) break;  // "/" is its own parent
    prev = st;
    const int parent = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = parent;
  }
  if (fd >= 0) close(fd);
  return inside;
}

bool IsLink(const String& path) {
  struct stat st;
  return lstat(OSPathOf(ExcludeTrailingPathDelimiter(path)).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

void TFileCopier::Cleanup() {
  if (FileList) {
    FileList->FreeItems();
    TRefObject::Free(FileList);
    FileList = nullptr;
  }
  TRefObject::Cleanup();
}

TStream* TFileCopier::CreateTargetStream(const String& path) {
  return new TFileStream(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
}

int32_t TFileCopier::CopyFile(const String& source, const String& target) {
  // 1. The source.
  uint32_t sourceAttributes = 0;
  if (!GetFileAttr(source, sourceAttributes) || (sourceAttributes & FILE_ATTRIBUTE_DIRECTORY)) return fcSourceFailed;
  TFreeOnExit sourceHolder;
  TFileStream* in = nullptr;
  int64_t size = 0;
  TFileParams sourceParams;
  struct stat sourceStat;
  try {
    in = new TFileStream(source, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    sourceHolder.Object = in;
    size = in->GetSize();
  } catch (...) {
    LogSwallowedException(u"Opening a copy's source", u"the copy reports fcSourceFailed");
    return fcSourceFailed;
  }
  if (size < 0 || !QueryFileParams(source, sourceParams) || fstat(static_cast<int>(in->Handle()), &sourceStat) != 0)
    return fcSourceFailed;

  // 2. The target is checked, never touched: the copy goes to a sibling.
  uint32_t targetAttributes = 0;
  struct stat targetStat;
  const bool targetExisted = GetFileAttr(target, targetAttributes);
  if (targetExisted) {
    if (targetAttributes & FILE_ATTRIBUTE_DIRECTORY) return fcTargetFailed;
    if (!Overwrite) return fcTargetFailed;
  }
  const bool keepMode = targetExisted && stat(OSPathOf(target).c_str(), &targetStat) == 0;

  // 3. The sibling, sized at once.
  String temp;
  TStream* out = nullptr;
  for (int32_t attempt = 0; attempt < MaxSiblingAttempts && !out; ++attempt) {
    temp = SiblingName(target);
    if (FileExists(temp)) continue;
    try {
      out = CreateTargetStream(temp);
    } catch (...) {
      LogSwallowedException(u"Creating a copy's temporary file", u"another name is tried");
      out = nullptr;
      if (FileAPIClass().GetFileAttributes(temp) == INVALID_FILE_ATTRIBUTES) break;  // the folder refuses files
    }
  }
  if (!out) return fcTargetFailed;
  int32_t result = fcCopied;
  // The copy is never readable by more users than the source: a private
  // file stays private (the owner keeps reading and writing it).
  {
    const mode_t allowed = (sourceStat.st_mode & 0777) | S_IRUSR | S_IWUSR;
    auto* file = dynamic_cast<TFileStream*>(out);
    const int fd = file ? static_cast<int>(file->Handle()) : -1;
    const std::string tempPath = OSPathOf(temp);
    struct stat made;
    if ((fd >= 0 ? fstat(fd, &made) : stat(tempPath.c_str(), &made)) != 0) {
      result = fcTargetFailed;
    } else if ((made.st_mode & 0777 & ~allowed) != 0) {
      const mode_t mode = made.st_mode & 0777 & allowed;
      if ((fd >= 0 ? fchmod(fd, mode) : chmod(tempPath.c_str(), mode)) != 0) result = fcTargetFailed;
    }
  }
  try {
    if (result == fcCopied) out->SetSize(size);
  } catch (...) {
    LogSwallowedException(u"Sizing a copy's temporary file", u"the copy reports fcTargetFailed");
    result = fcTargetFailed;
  }

  // 4. The buffer.
  const int32_t bufferSize = std::clamp(BufferSize, MinBufferSize, MaxBufferSize);
  if (static_cast<int32_t>(Buffer.size()) != bufferSize) Buffer.resize(static_cast<size_t>(bufferSize));

  // 5. The copy.
  int64_t position = 0;
  while (result == fcCopied && position < size) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(bufferSize, size - position));
    int32_t got = 0;
    try {
      got = in->Read(Buffer.data(), bufferSize, want);
    } catch (...) {
      LogSwallowedException(u"Reading a copy's source", u"the copy reports fcReadFailed");
      got = -1;
    }
    if (got <= 0) {
      result = fcReadFailed;
      break;
    }
    try {
      if (out->WriteData(Buffer.data(), bufferSize, 0, got) != got) result = fcWriteFailed;
    } catch (...) {
      LogSwallowedException(u"Writing a copy", u"the copy reports fcWriteFailed");
      result = fcWriteFailed;
    }
    position += got;
  }

  // 6. Times, closing, attributes, then the finished copy takes the target's
  // place; on failure only the sibling goes.
  if (result == fcCopied && KeepTimes)
    SetFileTimes(temp, sourceParams.Created, sourceParams.LastAccess, sourceParams.LastWrite);
  try {
    if (auto* file = dynamic_cast<TFileStream*>(out)) file->Close();
  } catch (...) {
    LogSwallowedException(u"Closing a copy", u"the copy reports fcWriteFailed");
    if (result == fcCopied) result = fcWriteFailed;
  }
  TRefObject::Free(out);
  // A replaced file keeps its permissions for others (made writable, as a
  // replaced read-only file is).
  if (result == fcCopied && keepMode) chmod(OSPathOf(temp).c_str(), (targetStat.st_mode & 07777) | S_IWUSR);
  if (result == fcCopied && KeepAttributes) SetFileAttr(temp, static_cast<uint16_t>(sourceAttributes));
  if (result == fcCopied) {
    // Without Overwrite a target that appeared meanwhile is never replaced.
    const bool placed = FileAPIClass().MoveFile(temp, target, Overwrite ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!placed) result = fcTargetFailed;
  }
  if (result != fcCopied) DeleteQuietly(temp);
  return result;
}

bool TFileCopier::CopyFolder(const String& source, const String& target) {
  if (source.empty() || target.empty()) return false;
  const String from = IncludeTrailingPathDelimiter(source);
  const String to = IncludeTrailingPathDelimiter(target);
  // A copy into its own tree would meet itself.
  if (IsInside(from, to) || IsInsideOnDisk(from, to)) return false;
  if (!FileList) FileList = new TList();
  bool ok = false;
  if (ForceDirectories(to)) ok = CopyTree(from, to, FileList);
  FileList->FreeItems();
  return ok;
}

bool TFileCopier::CopyTree(const String& sourceFolder, const String& targetFolder, TList* list) {
  // 1. The entries of this level go after those of the levels above.
  const int32_t first = list->Count();
  try {
    ListFolder(sourceFolder, list);
  } catch (...) {
    LogSwallowedException(u"Listing a folder to copy", u"the tree copy answers false");
    while (list->Count() > first) TRefObject::Free(list->Extract(list->Count() - 1));
    return false;
  }
  const int32_t last = list->Count();
  bool ok = ForceDirectories(targetFolder);
  if (ok) {
    auto accepted = [&](TFileInfo* entry) { return !OnFilter || OnFilter(this, sourceFolder, entry); };
    // 3. Folders first.
    for (int32_t i = first; i < last; ++i) {
      TFileInfo* entry = list->ItemAs<TFileInfo>(i);
      if (!entry || !entry->Params.IsFolder || !accepted(entry)) continue;
      if (entry->Params.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        ok = false;  // a linked folder is not followed
        continue;
      }
      const String from = sourceFolder + entry->Params.Name + PathDelim;
      const String to = targetFolder + entry->Params.Name + PathDelim;
      // A link in the target tree would lead the copy out of it.
      if (IsLink(to) || !CopyTree(from, to, list)) {
        ok = false;
        continue;
      }
      if (KeepAttributes) SetFileAttr(to, entry->Params.Attributes);
      if (KeepTimes) SetFileTimes(to, entry->Params.Created, entry->Params.LastAccess, entry->Params.LastWrite);
    }
    // 4. Then the files.
    for (int32_t i = first; i < last; ++i) {
      TFileInfo* entry = list->ItemAs<TFileInfo>(i);
      if (!entry || entry->Params.IsFolder || !accepted(entry)) continue;
      if (CopyFile(sourceFolder + entry->Params.Name, targetFolder + entry->Params.Name) != fcCopied) ok = false;
    }
  }
  // 5. The list gets its count back.
  while (list->Count() > first) TRefObject::Free(list->Extract(list->Count() - 1));
  return ok;
}

namespace {
TRefPtr<TFileCopier> CopierWith(bool keepAttributes, bool keepTimes, bool overwrite) {
  TRefPtr<TFileCopier> copier = MakeRef<TFileCopier>();
  copier->KeepAttributes = keepAttributes;
  copier->KeepTimes = keepTimes;
  copier->Overwrite = overwrite;
  return copier;
}
}  // namespace

int32_t CopyFileWithOptions(const String& source, const String& target, bool keepAttributes, bool keepTimes,
                            bool overwrite) {
  return CopierWith(keepAttributes, keepTimes, overwrite)->CopyFile(source, target);
}

bool CopyFolderWithOptions(const String& source, const String& target, bool keepAttributes, bool keepTimes,
                           bool overwrite) {
  return CopierWith(keepAttributes, keepTimes, overwrite)->CopyFolder(source, target);
}

bool GetFileTimesOf(const String& path, TSystemTime& creation, TSystemTime& lastAccess, TSystemTime& lastWrite) {
  TFileParams params;
  if (!QueryFileParams(path, params)) return false;
  creation = params.Created;
  lastAccess = params.LastAccess;
  lastWrite = params.LastWrite;
  return true;
}

String ExtractLastPathPart(const String& path) {
  size_t end = path.size();
  if (end > 0 && IsSeparator(path[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !IsSeparator(path[start - 1])) --start;
  return path.substr(start, end - start);
}

String ExtractStoredFileTitle(const String& path) { return ChangeFileExt(ExtractLastPathPart(path), String()); }

String ExtractStoredFileExt(const String& path) { return ExtractFileExt(ExtractLastPathPart(path)); }

String ExtractParentPath(const String& path, bool withSeparator) {
  if (path.size() < 2) return String();
  for (size_t i = path.size() - 1; i-- > 0;)
    if (IsSeparator(path[i])) return path.substr(0, withSeparator ? i + 1 : i);
  return String();
}

void CollectSubfoldersWithFile(const String& folder, const String& fileName, TStringList* names,
                               int32_t& newestIndex) {
  newestIndex = -1;
  if (!names) return;
  TList* entries = new TList();
  try {
    ListFolder(folder, entries);
  } catch (...) {
    LogSwallowedException(u"Listing a folder's subfolders", u"none are listed");
  }
  TSystemTime newest;
  for (int32_t i = 0; i < entries->Count(); ++i) {
    TFileInfo* entry = entries->ItemAs<TFileInfo>(i);
    if (!entry || !entry->Params.IsFolder) continue;
    if (!FileExists(CombinePath(CombinePath(folder, entry->Params.Name), fileName))) continue;
    const int32_t index = names->Add(entry->Params.Name);
    if (newestIndex < 0 || CompareSystemTime(entry->Params.Created, newest) > 0) {
      newestIndex = index;
      newest = entry->Params.Created;
    }
  }
  entries->FreeItems();
  TRefObject::Free(entries);
}
