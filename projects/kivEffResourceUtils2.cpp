/*
 * Copies the files named by an effect's variant slides into the store folder of a virtual file
 * system, then points the names in the variant sections there. The constructor picks that file
 * system from the given folder, or failing that from the manager's folder; without one nothing is
 * copied. Gathering scans slides built for each variant, rewriting scans the sections themselves,
 * and both take the target from StoreName, so they agree on it. Gather first: outside the
 * manager's folder a name is rewritten only when its store file exists.
 */
#include "projects/kivEffResourceUtils2.h"

#include <vector>

#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "content/tqKivFileAccessor2.h"
#include "slides/project/tqKivUtils.h"

namespace {

bool IsVirtualName(const String& name) { return ExpandVirtualFolder(name) != name; }

// Compares the prefix alone, so the folder needs its trailing separator: "C:\Fx" would also match
// "C:\Fx2\a.png".
bool BeginsWithFolder(const String& path, const String& folder) {
  return !folder.empty() && path.size() >= folder.size() && SameFileName(path.substr(0, folder.size()), folder);
}

// Every file name the objects report, in order.
std::vector<String> ScanNames(TIniList* list) {
  std::vector<String> names;
  auto scanner = MakeRef<TKivFileScanner>();
  scanner->OnFile = [&](TKivFileScanner*, TIniObject*, String& fileName, bool&, bool, bool) {
    names.push_back(fileName);
  };
  scanner->ScanObjects(list, nullptr, false);
  return names;
}

}  // namespace

TVirtFileSystem* VirtualFolderContaining(const String& path) {
  // The added separator lets a path that is itself the root match a root ending in one.
  const String p = IncludeTrailingPathDelimiter(ConvertForwardSlashes(path));
  for (TVirtFileSystem* fs = VirtualFolders(); fs; fs = fs->Next)
    if (BeginsWithFolder(p, fs->Root)) return fs;
  return nullptr;
}

// The manager and the virtual file system are held by reference count, the entry by plain pointer,
// so the entry must outlive the calls that use it.
TResEffectHelper::TResEffectHelper(TKIVEffectManagerImpl* manager, TEffectProp* entry, const String& folder)
    : Manager_(TRefPtr<TKIVEffectManagerImpl>::Share(manager)), Entry_(entry) {
  Folder_ = IncludeTrailingPathDelimiter(ConvertForwardSlashes(folder));
  TVirtFileSystem* fs = DirectoryExists(Folder_) ? VirtualFolderContaining(Folder_) : nullptr;
  if (!fs && manager) fs = VirtualFolderContaining(manager->GetFolder());
  Virtual_ = TRefPtr<TVirtFileSystem>::Share(fs);
}

void TResEffectHelper::Cleanup() {
  Seen_.reset();
  Virtual_.reset();
  Manager_.reset();
  TRefObject::Cleanup();
}

String TResEffectHelper::StoreName(const String& fileName) {
  // The effect's folder name is case-folded like its source file's folder,
  // so that both meet on a case-sensitive file system.
  return u"%store%\\Transitions\\" + LowerCase(Entry_->GetName()) + u"\\" + ExtractLastName(fileName);
}

bool TResEffectHelper::CopyToStore(const String& fileName) {
  if (!Virtual_) return false;
  const String dest = StoreName(fileName);
  const String destReal = ResolveVirtualPathIn(dest, Virtual_.get());
  const bool isVirtual = IsVirtualName(fileName);
  const String source = isVirtual ? ResolveVirtualPathIn(fileName, Virtual_.get()) : ExpandPathMacros(fileName);
  // A file already in its store place must stop here: the destination is cleared before copying,
  // which would empty the source too.
  if (destReal.empty() || SameFileName(destReal, source)) return false;
  try {
    TRefPtr<TStream> in = TRefPtr<TStream>::Adopt(isVirtual ? OpenVirtualStreamIn(fileName, Virtual_.get())
                                                            : (OpenStreamHook ? OpenStreamHook(source) : nullptr));
    if (!in) return false;
    ForceDirectories(ExtractFilePath(destReal));
    TRefPtr<TStream> out = TRefPtr<TStream>::Adopt(
        Virtual_->OpenStream(ConvertForwardSlashes(ExpandVirtualFolder(dest)), true));
    if (!out) return false;
    // Drops what an earlier copy left, so a shorter file does not keep the old tail.
    out->Clear();
    in->SetPosition(0);
    out->CopyFrom(in.get(), in->GetSize());
    return true;
  } catch (...) {
    // One file that fails does not end the gathering; it is just not counted.
    LogSwallowedException(u"copying " + fileName + u" into the effect store", u"the file is skipped");
    return false;
  }
}

int32_t TResEffectHelper::GatherFiles() {
  if (!Entry_) return 0;
  // The list lives on between calls, so a later call copies only names not met before, whatever
  // their letter case.
  if (!Seen_) Seen_ = MakeRef<THashFileList>(251);
  int32_t copied = 0;
  const int32_t count = Entry_->GetVariantCount();
  for (int32_t i = 0; i < count; ++i) {
    TRefPtr<TIniList> slide = TRefPtr<TIniList>::Adopt(Entry_->BuildVariantSlide(i));
    if (!slide) continue;
    for (const String& name : ScanNames(slide.get())) {
      if (name.empty()) continue;
      bool created = false;
      Seen_->GetEx(name, created);
      if (created && CopyToStore(name)) ++copied;
    }
  }
  return copied;
}

int32_t TResEffectHelper::RewriteNames() {
  if (!Entry_) return 0;
  int32_t rewritten = 0;
  const String managerFolder = IncludeTrailingPathDelimiter(ConvertForwardSlashes(Manager_->GetFolder()));
  const int32_t count = Entry_->GetVariantCount();
  for (int32_t i = 0; i < count; ++i) {
    TIniList* section = Entry_->GetVariantSection(i, true);
    if (!section) continue;
    auto scanner = MakeRef<TKivFileScanner>();
    scanner->OnFile = [&](TKivFileScanner*, TIniObject*, String& fileName, bool& changed, bool, bool) {
      if (fileName.empty()) return;
      const String store = StoreName(fileName);
      // A name that already points to the store is neither changed nor counted, so a second run
      // over the same sections gives 0.
      if (store == fileName) return;
      if (BeginsWithFolder(ConvertForwardSlashes(fileName), managerFolder) || VirtualFileExists(store)) {
        fileName = store;
        changed = true;
        ++rewritten;
      }
    };
    scanner->ScanObjects(section, nullptr, false);
  }
  return rewritten;
}
