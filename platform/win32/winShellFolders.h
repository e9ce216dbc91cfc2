// The shell's view of the file system: item identifier lists relative to the
// desktop folder, which holds the root "/" as its one child, and folder
// objects that parse, enumerate, name and bind their children. A path is found
// even where a folder cannot parse it whole (a component whose case differs),
// one component at a time. The item list format is the shell's own: items that
// start with a 16-bit byte count (the count included), ended by a zero count;
// an item here holds one name in UTF-8. Lists come from one allocator that
// knows what it handed out. User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "core/base/SysObj.h"

using PItemIDList = uint8_t*;
using PCItemIDList = const uint8_t*;

// Enumeration flags.
enum : uint32_t {
  SHCONTF_FOLDERS = 0x20,
  SHCONTF_NONFOLDERS = 0x40,
  SHCONTF_INCLUDEHIDDEN = 0x80,
};
// Display-name flags.
enum : uint32_t {
  SHGDN_INFOLDER = 0x1,
  SHGDN_FORADDRESSBAR = 0x4000,
  SHGDN_FORPARSING = 0x8000,
  SHGDN_INCLUDE_NONFILESYS = 0x2000,
};
// Item attributes: asked for in, those the item has out.
enum : uint32_t {
  SFGAO_LINK = 0x10000,
  SFGAO_HIDDEN = 0x80000,
  SFGAO_FOLDER = 0x20000000,
  SFGAO_FILESYSTEM = 0x40000000,
};

// The allocator of item lists: it remembers every block it handed out, so that
// memory from elsewhere is never given back through it.
class TShellMalloc : public TRefObject {
 public:
  void* Alloc(size_t size);
  void Free(void* block);
  // 1 when the block came from here, 0 when not, -1 for nil.
  int32_t DidAlloc(const void* block);
  // Blocks handed out and not freed.
  int32_t LiveCount();

 protected:
  void Cleanup() override;

 private:
  std::mutex Lock_;
  std::set<const void*> Blocks_;
};

class TShellFolder;

// Children of a folder, one item (a one-item list) at a time.
class TShellEnumIDList : public TRefObject {
 public:
  TShellEnumIDList(const std::string& folder, uint32_t flags, bool desktop);
  // The next child as a new list; false at the end.
  bool Next(PItemIDList& item);
  bool Opened() const { return Dir_ != nullptr; }

 protected:
  void Cleanup() override;

 private:
  std::string Folder_;
  uint32_t Flags_;
  bool Desktop_;
  bool DesktopDone_ = false;
  void* Dir_ = nullptr;
};

class TShellFolder : public TRefObject {
 public:
  // The folder at an absolute path; empty for the desktop.
  explicit TShellFolder(std::string folder);

  bool IsDesktop() const { return Folder_.empty(); }
  const std::string& FolderPath() const { return Folder_; }
  // Parses a name relative to this folder (an absolute path on the desktop)
  // into a new list of existing items, matched exactly. The attributes asked
  // for come back as those the last item has.
  bool ParseDisplayName(const String& name, PItemIDList& list, uint32_t* attributes);
  // Nil when the folder cannot be read.
  TRefPtr<TShellEnumIDList> EnumObjects(uint32_t flags);
  // The name of the list's last item (with SHGDN_INFOLDER) or its whole path.
  bool GetDisplayNameOf(PCItemIDList list, uint32_t flags, String& name);
  bool GetAttributesOf(PCItemIDList list, uint32_t& attributes);
  // The folder the list leads to; nil when it is no folder.
  TRefPtr<TShellFolder> BindToObject(PCItemIDList list);

 private:
  // The absolute path the list leads to; false for a malformed list.
  bool ListPath(PCItemIDList list, std::string& path) const;

  std::string Folder_;
};

// The desktop folder (a new reference); nil outside the unit's life.
TRefPtr<TShellFolder> GetDesktopFolder();
TShellMalloc* ShellMalloc();

// Memory from the shell allocator; nil when there is none.
PItemIDList ItemListAlloc(size_t size);
// True when the allocator handed the list out and took it back; false for nil,
// no allocator or foreign memory (which is left alone).
bool ItemListFree(PItemIDList list);
// Size in bytes with the terminator; 0 for nil.
uint32_t ItemListSize(PCItemIDList list);
// The item after this one.
PCItemIDList NextItemId(PCItemIDList item);
// A new list of the first's items followed by the whole second; the first may
// be nil.
PItemIDList ItemListConcat(PCItemIDList first, PCItemIDList second);
// A new one-item list holding the name.
PItemIDList ItemListFromName(const std::string& name);
String GetDisplayNameText(TShellFolder* folder, PCItemIDList item, uint32_t flags);
// Finds a child by its name: parsed at once, else by enumeration comparing the
// parsing name exactly, then the address-bar name ignoring case.
bool FindChildItem(TShellFolder* folder, const String& name, PItemIDList& item, uint32_t* attributes);
// The list of a path relative to the folder (nil: the desktop), found step by
// step where the folder cannot parse it whole.
bool PathToItemList(TShellFolder* folder, const String& path, PItemIDList& list, uint32_t* attributes);

// Makes the desktop folder and the allocator (there is no COM to start).
void InitWinShellFoldersUnit();
void DoneWinShellFoldersUnit();
