// libFuzzer target: a mount table as the system lists it, through the
// mount-table reader and the drive icons of the icon service, and icon
// locations of the built-in library.
#include <cstdlib>
#include <string>

#include "core/text/tqUnicode.h"
#include "platform/win32/winIconUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  const std::vector<TMountEntry> mounts = ParseMountTable(text);
  for (const TMountEntry& m : mounts) {
    if (m.Device.empty() || m.Dir.empty() || m.Type.empty()) std::abort();
    if (m.Device.size() + m.Dir.size() + m.Type.size() > Size) std::abort();
    const int32_t kind = DriveTypeOfMount(m, m.Device.find('r') != std::string::npos);
    if (kind < dtUnknown || kind > dtRamDisk) std::abort();
  }
  static TWinIconUtils* icons = new TWinIconUtils();
  MountTableReader = [&text] { return text; };
  RemovableDeviceQuery = [](const std::string& device) { return device.size() % 2 == 1; };
  for (size_t i = 0; i < mounts.size() && i < 4; ++i) {
    const std::string& dir = mounts[i].Dir;
    const String name = icons->GetDriveIconName(Utf8ToUnicode(dir));
    // A mount point (spelt as the service spells paths) always has a drive
    // icon.
    const bool plain = dir[0] == '/' && (dir.size() == 1 || dir.back() != '/') &&
                       dir.find('\0') == std::string::npos && UnicodeToUtf8(Utf8ToUnicode(dir)) == dir;
    if (plain && name.empty()) std::abort();
  }
  MountTableReader = nullptr;
  RemovableDeviceQuery = nullptr;
  // The last line as a location in the built-in library.
  const size_t nl = text.rfind('\n');
  const std::string last = nl == std::string::npos ? text : text.substr(nl + 1);
  if (!last.empty() && last[0] == ',' && last.size() < 16) {
    TImage* image = icons->LoadIconBitmap(Utf8ToUnicode(last), 16, 16);
    if (image && (image->Width() != 16 || image->Height() != 16)) std::abort();
    TRefObject::Free(image);
  }
  return 0;
}
