/*
 * Turns paths into item identifier lists and back, checking them against the disk.
 * InitWinShellFoldersUnit must run first, since lists come from the shared allocator and lookups
 * without a folder start at the shared desktop. Parsing splits a path into names, checks each step
 * and packs them into a list; naming, attributes and binding go the other way, through ListPath.
 * PathToItemList tries the whole path first, then finds one component, binds to it and recurses on
 * the rest. Returned lists belong to the caller, who gives them back with ItemListFree.
 */
#include "platform/win32/winShellFolders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"

namespace {

TRefPtr<TShellFolder> TheDesktop;
TRefPtr<TShellMalloc> TheMalloc;

uint16_t ItemCount(PCItemIDList item) {
  uint16_t count;
  // Names have any length, so an item can start at an odd address; copying the bytes avoids an
  // unaligned read.
  std::memcpy(&count, item, sizeof count);
  return count;
}

std::string ItemName(PCItemIDList item) {
  const uint16_t count = ItemCount(item);
  // The count includes its own two bytes: a count of 6 means a name of four bytes, and 2 means an
  // empty name.
  return count > 2 ? std::string(reinterpret_cast<const char*>(item + 2), count - 2u) : std::string();
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // The root already ends in a slash, so "/" and "home" give "/home", not "//home".
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The components of a path, without empty ones; false for "." and "..",
// which would lead outside the item the list names.
bool SplitComponents(const std::string& path, std::vector<std::string>& parts) {
  size_t at = 0;
  while (at <= path.size()) {
    const size_t slash = path.find('/', at);
    const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (part == "." || part == "..") return false;
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return true;
}

// A list of the names (each at most 65,533 bytes, as the count is 16-bit).
PItemIDList ListFromNames(const std::vector<std::string>& names) {
  // Starts with the two bytes of the terminator. For "/" and "usr" the size is 2 + 3 + 5 = 10.
  size_t size = 2;
  for (const std::string& n : names) {
    if (n.size() > 0xFFFFu - 2) return nullptr;
    size += 2 + n.size();
  }
  PItemIDList list = ItemListAlloc(size);
  if (!list) return nullptr;
  uint8_t* at = list;
  for (const std::string& n : names) {
    const uint16_t count = static_cast<uint16_t>(2 + n.size());
    std::memcpy(at, &count, 2);
    std::memcpy(at + 2, n.data(), n.size());
    at += count;
  }
  at[0] = at[1] = 0;
  return list;
}

bool StatPath(const std::string& path, struct stat& st, bool follow) {
  return (follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0;
}

}  // namespace

void* TShellMalloc::Alloc(size_t size) {
  // malloc may return null for zero bytes, which would look like a failure, so at least one byte
  // is asked for.
  void* block = std::malloc(size ? size : 1);
  if (!block) return nullptr;
  std::lock_guard<std::mutex> g(Lock_);
  Blocks_.insert(block);
  return block;
}

void TShellMalloc::Free(void* block) {
  {
    std::lock_guard<std::mutex> g(Lock_);
    // The block leaves the set before it is freed. In the other order, another thread could be
    // given the same address by malloc and have its new entry erased here.
    if (!Blocks_.erase(block)) return;
  }
  std::free(block);
}

int32_t TShellMalloc::DidAlloc(const void* block) {
  if (!block) return -1;
  std::lock_guard<std::mutex> g(Lock_);
  return Blocks_.count(block) ? 1 : 0;
}

int32_t TShellMalloc::LiveCount() {
  std::lock_guard<std::mutex> g(Lock_);
  return static_cast<int32_t>(Blocks_.size());
}

// Blocks still out are freed along with the allocator, so no list may be used after this.
void TShellMalloc::Cleanup() {
  {
    std::lock_guard<std::mutex> g(Lock_);
    for (const void* block : Blocks_) std::free(const_cast<void*>(block));
    Blocks_.clear();
  }
  TRefObject::Cleanup();
}

TShellEnumIDList::TShellEnumIDList(const std::string& folder, uint32_t flags, bool desktop)
    : Folder_(folder), Flags_(flags), Desktop_(desktop) {
  // The desktop has no directory to open, so Opened() is false for it and EnumObjects must test
  // for the desktop separately.
  if (!desktop) Dir_ = opendir(folder.c_str());
}

bool TShellEnumIDList::Next(PItemIDList& item) {
  item = nullptr;
  if (Desktop_) {
    // The desktop's one child is the root.
    if (DesktopDone_ || !(Flags_ & SHCONTF_FOLDERS)) return false;
    DesktopDone_ = true;
    item = ItemListFromName("/");
    return item != nullptr;
  }
  if (!Dir_) return false;
  while (const dirent* e = readdir(static_cast<DIR*>(Dir_))) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (name[0] == '.' && !(Flags_ & SHCONTF_INCLUDEHIDDEN)) continue;
    struct stat st {};
    // Links are followed here: a link to a folder is listed as a folder, while a dangling link
    // fails the call and is listed as a non-folder.
    const bool folder = StatPath(Join(Folder_, name), st, true) && S_ISDIR(st.st_mode);
    if (!(Flags_ & (folder ? SHCONTF_FOLDERS : SHCONTF_NONFOLDERS))) continue;
    item = ItemListFromName(name);
    if (item) return true;
  }
  return false;
}

void TShellEnumIDList::Cleanup() {
  if (Dir_) closedir(static_cast<DIR*>(Dir_));
  Dir_ = nullptr;
  TRefObject::Cleanup();
}

TShellFolder::TShellFolder(std::string folder) : Folder_(std::move(folder)) {}

bool TShellFolder::ParseDisplayName(const String& name, PItemIDList& list, uint32_t* attributes) {
  list = nullptr;
  const std::string text = UnicodeToUtf8(name);
  // The desktop parses rooted paths, a folder the paths below it.
  if (text.empty() || (text[0] == '/') != IsDesktop() || text.find('\0') != std::string::npos) return false;
  std::vector<std::string> names;
  // The root is an item of its own, because splitting drops the empty part before the first slash:
  // "/usr/lib" becomes "/", "usr" and "lib".
  if (IsDesktop()) names.push_back("/");
  if (!SplitComponents(text, names)) return false;
  if (names.empty()) return false;
  // Every step must exist under its exact name.
  std::string path = Folder_;
  struct stat st {};
  for (const std::string& n : names) {
    path = Join(path, n);
    // The last component is not followed if it is a link, so a dangling link can still be parsed.
    if (!StatPath(path, st, false)) return false;
  }
  list = ListFromNames(names);
  if (!list) return false;
  // Failing to read the attributes does not fail the parse; the caller gets the list with no
  // attributes set.
  if (attributes && !GetAttributesOf(list, *attributes)) *attributes = 0;
  return true;
}

TRefPtr<TShellEnumIDList> TShellFolder::EnumObjects(uint32_t flags) {
  auto e = MakeRef<TShellEnumIDList>(Folder_, flags, IsDesktop());
  return IsDesktop() || e->Opened() ? e : nullptr;
}

bool TShellFolder::ListPath(PCItemIDList list, std::string& path) const {
  if (!list) return false;
  path = Folder_;
  bool first = true;
  for (PCItemIDList item = list; ItemCount(item) != 0; item = NextItemId(item)) {
    // A count of 1 cannot cover its own two bytes, so the list is malformed and the walk stops.
    if (ItemCount(item) < 2) return false;
    const std::string name = ItemName(item);
    if (IsDesktop() && first) {
      if (name != "/") return false;
      path = "/";
    } else {
      // A list may not come from the parser, so names that would step out of their folder are
      // refused here too.
      if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
      path = Join(path, name);
    }
    first = false;
  }
  // An empty list names the folder itself, but on the desktop it leaves no path and fails.
  return !path.empty();
}

bool TShellFolder::GetDisplayNameOf(PCItemIDList list, uint32_t flags, String& name) {
  std::string path;
  if (!ListPath(list, path)) return false;
  if (flags & SHGDN_INFOLDER) {
    // For an empty list this stays on the terminator, which yields an empty name.
    PCItemIDList last = list;
    for (PCItemIDList item = list; ItemCount(item) != 0; item = NextItemId(item)) last = item;
    name = Utf8ToUnicode(ItemName(last));
  } else {
    name = Utf8ToUnicode(path);
  }
  return true;
}

bool TShellFolder::GetAttributesOf(PCItemIDList list, uint32_t& attributes) {
  std::string path;
  struct stat st {};
  if (!ListPath(list, path) || !StatPath(path, st, false)) return false;
  uint32_t has = SFGAO_FILESYSTEM;
  if (S_ISLNK(st.st_mode)) has |= SFGAO_LINK;
  struct stat target {};
  // The first call looked at the link itself and this one looks at its target, so a link to a
  // folder has both SFGAO_LINK and SFGAO_FOLDER.
  if (StatPath(path, target, true) && S_ISDIR(target.st_mode)) has |= SFGAO_FOLDER;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash + 1 < path.size() && path[slash + 1] == '.') has |= SFGAO_HIDDEN;
  // Only requested bits survive: asking for SFGAO_FOLDER about a plain file gives 0, although it
  // also has SFGAO_FILESYSTEM.
  attributes &= has;
  return true;
}

TRefPtr<TShellFolder> TShellFolder::BindToObject(PCItemIDList list) {
  std::string path;
  struct stat st {};
  // A link to a folder binds as well; the new folder keeps the link's path, not the target's.
  if (!ListPath(list, path) || !StatPath(path, st, true) || !S_ISDIR(st.st_mode)) return nullptr;
  return MakeRef<TShellFolder>(path);
}

TRefPtr<TShellFolder> GetDesktopFolder() { return TheDesktop; }

TShellMalloc* ShellMalloc() { return TheMalloc.get(); }

PItemIDList ItemListAlloc(size_t size) {
  return TheMalloc ? static_cast<PItemIDList>(TheMalloc->Alloc(size)) : nullptr;
}

bool ItemListFree(PItemIDList list) {
  if (!list || !TheMalloc || TheMalloc->DidAlloc(list) <= 0) return false;
  TheMalloc->Free(list);
  return true;
}

uint32_t ItemListSize(PCItemIDList list) {
  if (!list) return 0;
  uint32_t size = 2;
  for (PCItemIDList item = list; ItemCount(item) != 0; item = NextItemId(item)) size += ItemCount(item);
  return size;
}

PCItemIDList NextItemId(PCItemIDList item) { return item + ItemCount(item); }

PItemIDList ItemListConcat(PCItemIDList first, PCItemIDList second) {
  // The first list's terminator is dropped, or readers would stop there. Joining "/" (5 bytes) and
  // "home" (8 bytes) takes 3 + 8 = 11 bytes.
  const uint32_t head = first ? ItemListSize(first) - 2 : 0;
  // A nil second list still needs two bytes, for the terminator written by hand below.
  const uint32_t tail = second ? ItemListSize(second) : 2;
  PItemIDList list = ItemListAlloc(head + tail);
  if (!list) return nullptr;
  if (head) std::memcpy(list, first, head);
  if (second)
    std::memcpy(list + head, second, tail);
  else
    list[head] = list[head + 1] = 0;
  return list;
}

PItemIDList ItemListFromName(const std::string& name) { return ListFromNames({name}); }

String GetDisplayNameText(TShellFolder* folder, PCItemIDList item, uint32_t flags) {
  String name;
  if (!folder || !folder->GetDisplayNameOf(item, flags, name)) return String();
  return name;
}

bool FindChildItem(TShellFolder* folder, const String& name, PItemIDList& item, uint32_t* attributes) {
  item = nullptr;
  if (!folder) return false;
  if (folder->ParseDisplayName(name, item, attributes)) return true;
  TRefPtr<TShellEnumIDList> children =
      folder->EnumObjects(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN);
  if (!children) return false;
  PItemIDList child = nullptr;
  while (children->Next(child)) {
    // The exact parse has already failed, so usually the case-insensitive comparison decides. If
    // several children differ only in case, the first one enumerated wins.
    if (GetDisplayNameText(folder, child, SHGDN_INFOLDER | SHGDN_INCLUDE_NONFILESYS | SHGDN_FORPARSING) == name ||
        SameTextIgnoreCase(
            GetDisplayNameText(folder, child, SHGDN_INFOLDER | SHGDN_INCLUDE_NONFILESYS | SHGDN_FORADDRESSBAR),
            name)) {
      if (attributes && !folder->GetAttributesOf(child, *attributes)) *attributes = 0;
      // The matching child passes to the caller; those that did not match are freed as the loop
      // goes on.
      item = child;
      return true;
    }
    ItemListFree(child);
  }
  return false;
}

bool PathToItemList(TShellFolder* folder, const String& path, PItemIDList& list, uint32_t* attributes) {
  list = nullptr;
  TRefPtr<TShellFolder> in = folder ? TRefPtr<TShellFolder>::Share(folder) : GetDesktopFolder();
  if (!in || path.empty()) return false;
  if (in->ParseDisplayName(path, list, attributes)) return true;
  // The first component: the root for a rooted path, else the text before
  // the first separator. The rest starts behind the separators after it.
  String first, rest;
  size_t restAt;
  if (path[0] == u'/') {
    first = u"/";
    // Zero leaves the leading slashes to the skipping loop below: "/Home/x" gives "/" first and
    // "Home/x" as the rest.
    restAt = 0;
  } else {
    const size_t slash = path.find(u'/');
    first = path.substr(0, slash);
    restAt = slash == String::npos ? path.size() : slash;
  }
  while (restAt < path.size() && path[restAt] == u'/') ++restAt;
  rest = path.substr(restAt);
  PItemIDList item = nullptr;
  // Attributes describe the last item, so they are requested only when nothing follows this
  // component.
  if (!FindChildItem(in.get(), first, item, rest.empty() ? attributes : nullptr)) return false;
  if (rest.empty()) {
    list = item;
    return true;
  }
  TRefPtr<TShellFolder> sub = in->BindToObject(item);
  PItemIDList restList = nullptr;
  // The rest is parsed relative to the folder just bound, so its list must be appended to this
  // item to be valid from the starting folder. Each recursion has one component less, which ends
  // it.
  if (sub && PathToItemList(sub.get(), rest, restList, attributes)) list = ItemListConcat(item, restList);
  // The joined list is a copy, so both pieces are freed whether or not the rest was found; a nil
  // rest is ignored.
  ItemListFree(item);
  ItemListFree(restList);
  return list != nullptr;
}

// Calling this again keeps the existing objects, and with them the record of lists already handed
// out.
void InitWinShellFoldersUnit() {
  if (!TheMalloc) TheMalloc = MakeRef<TShellMalloc>();
  if (!TheDesktop) TheDesktop = MakeRef<TShellFolder>(std::string());
}

// From here on GetDesktopFolder returns nil, ItemListAlloc gives nil and ItemListFree refuses
// every list, so lists should be given back before this.
void DoneWinShellFoldersUnit() {
  TheDesktop.reset();
  TheMalloc.reset();
}
