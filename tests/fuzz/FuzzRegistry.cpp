// libFuzzer target: a registry hive file as another process (or a hand edit)
// may leave it, read through the registry calls: keys opened, enumerated
// to some depth and their values queried, then one value written back.
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "host/registry/HostRegistry.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

void Walk(HKEY key, int depth) {
  std::vector<char16_t> name(512);
  std::vector<uint8_t> data(4096);
  for (uint32_t i = 0; i < 32; ++i) {
    uint32_t length = static_cast<uint32_t>(name.size());
    uint32_t type = 0, size = static_cast<uint32_t>(data.size());
    if (RegEnumValueW(key, i, name.data(), &length, nullptr, &type, data.data(), &size) != 0) break;
  }
  if (depth >= 4) return;
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t length = static_cast<uint32_t>(name.size());
    if (RegEnumKeyExW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != 0) break;
    HKEY sub = 0;
    if (RegOpenKeyExW(key, name.data(), 0, KEY_READ, &sub) == 0) {
      Walk(sub, depth + 1);
      RegCloseKey(sub);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Two store folders taken in turn: a change of folder drops the hives read
  // before, so every input is read afresh whatever its file times.
  static int turn = 0;
  const std::string folder = fuzz::ScratchFolder() + "/registry" + std::to_string(turn ^= 1);
  mkdir(folder.c_str(), 0700);
  RegSetStoreFolder(folder);
  {
    std::ofstream f(folder + "/HKEY_CURRENT_USER.reg", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  }
  Walk(HKEY_CURRENT_USER, 0);
  // Writing back rewrites and syncs the whole hive: done for one input in 16,
  // so that the reading side gets most of the executions.
  HKEY key = 0;
  if (Size % 16 == 0 && RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == 0) {
    const uint32_t value = 7;
    RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const uint8_t*>(&value), sizeof value);
    RegCloseKey(key);
  }
  return 0;
}
