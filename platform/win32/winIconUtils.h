// The platform's icon service: icon names (locations: a file, a comma and
// an index; a negative index names an icon group by its number) for stock
// symbols, paths, folders and file types, and icon images by location and
// size. A location without a file part refers to the program's own icon
// library, drawn by the program at the usual sizes. Drives are the mounts
// of the mount table: the mount that holds "/" is the system drive, and
// removable, optical, remote and memory file systems have icons of their
// own.
//
// Icon locations that folder information files name are data: only icon,
// cursor and PNG files (and the built-in library) are read for them, and as
// pictures only; a location naming a program or module gives the stock
// folder icon. Nothing named by data is ever loaded as code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/stores/tqIconUtils.h"
#include "documents/stores/tqResUtils.h"

// Icon groups of the built-in library.
enum : int32_t {
  icoProgram = 15,
  icoFile = 2,
  icoFolder = 4,
  icoError = 98,
  icoWarning = 84,
  icoQuestion = 99,
  icoInformation = 81,
  icoDriveUnknown = 75,
  icoDriveRemovable = 35,
  icoDriveSystem = 36,
  icoDriveFixed = 32,
  icoDriveRemote = 33,
  icoDriveOptical = 30,
  icoDriveRam = 34,
  icoShare = 143,
};

// Drive kinds, numbered as the program's callers know them.
enum : int32_t {
  dtUnknown = 0,
  dtNoRoot = 1,
  dtRemovable = 2,
  dtFixed = 3,
  dtRemote = 4,
  dtCDRom = 5,
  dtRamDisk = 6,
};

struct TMountEntry {
  std::string Device, Dir, Type;
};

// The lines of a mount table ("/proc/self/mounts": device, folder, type and
// more fields, blanks in names as octal escapes). Lines with fewer than
// three fields are skipped.
std::vector<TMountEntry> ParseMountTable(std::string_view text);
// The drive kind of a mount, given whether its device is removable.
int32_t DriveTypeOfMount(const TMountEntry& mount, bool removableDevice);

// Where the service reads the mount table and asks whether a device is
// removable; tests put their own in. Empty: "/proc/self/mounts" and the
// block device's "removable" flag in sysfs.
extern std::function<std::string()> MountTableReader;
extern std::function<bool(const std::string& device)> RemovableDeviceQuery;

// The program's own icon library (shared, made on first use; callers do
// not free it).
TResSource* BuiltInIconLibrary();

class TWinIconUtils : public TIconUtils {
 public:
  String GetStockIconName(int32_t Kind) override;
  String GetPathIconName(const String& Path);
  bool GetFolderIconName(const String& Path, String& Name);
  bool GetFolderIconInfo(const String& Path, String& Name, String& Description);
  String GetExtensionIconName(const String& Extension);
  // A new image (caller frees) of the best-fitting icon, or nil.
  TImage* LoadIconBitmap(const String& Location, int32_t Width, int32_t Height);

  // The icon service's slots answered by the operations above.
  String GetIconNameForFile(const String& Path) override { return GetPathIconName(Path); }
  bool GetIconName(const String& Path, String& Name) override { return GetFolderIconName(Path, Name); }
  bool GetIconNames(const String& Path, String& Name, String& SecondName) override {
    return GetFolderIconInfo(Path, Name, SecondName);
  }
  String GetDefaultIconName() override { return GetStockIconName(siFile); }
  TImage* GetIconImageByName(const String& Name, int32_t Width, int32_t Height) override {
    return LoadIconBitmap(Name, Width, Height);
  }

  // The drive icon of a mount point, or empty when the path is none.
  String GetDriveIconName(const String& Path);
};

// Installs a new TWinIconUtils as the process-wide icon service.
void InitWinIconUtilsUnit();
