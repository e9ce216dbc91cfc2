/*
 * Parses version texts into numbers, copies a user's styles and transitions into a new settings
 * folder, and keeps two process-wide paths plus a worker slot. The paths are worked out on first
 * request unless a setter has given them before, and the shutdown function empties them again. One
 * mutex guards both paths and the slot.
 */
#include "projects/tqKivVersionUtils.h"

#include <limits>
#include <mutex>

#include "core/io/tqFileCopyUtils.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqFileUtilsEx.h"
#include "core/threads/tqMonitors.h"

int32_t ParseVersionNumbers(const String& text, int32_t* numbers, int32_t highIndex) {
  if (!numbers || highIndex < 0) return 0;
  const int32_t size = highIndex + 1;
  int32_t count = 0;
  // Only the components that are reached get zeroed; the rest of the array is left as it was, so
  // callers fill it beforehand.
  numbers[0] = 0;
  for (char16_t c : text) {
    if (c < u'!') {
      if (count == 0) continue;
      break;
    }
    if (c == u'.') {
      // A leading dot counts as a first number of 0: ".5" gives 0 and 5, two components.
      const int32_t next = count == 0 ? 2 : count + 1;
      // A dot beyond the array ends the reading: "1.2.3" with highIndex 1 gives 1, 2 and the count
      // 2.
      if (next > size) {
        count = size;
        break;
      }
      // With nothing read, the first number is the 0 already there.
      count = next;
      numbers[count - 1] = 0;
      continue;
    }
    if (c >= u'0' && c <= u'9') {
      if (count < 1) count = 1;
      // Worked out in 64 bits, so one more digit cannot overflow before the value is capped.
      int64_t v = static_cast<int64_t>(numbers[count - 1]) * 10 + (c - u'0');
      if (v > std::numeric_limits<int32_t>::max()) v = std::numeric_limits<int32_t>::max();
      numbers[count - 1] = static_cast<int32_t>(v);
      continue;
    }
    break;
  }
  return count;
}

int32_t VersionToNumber(const String& text) {
  int32_t numbers[2] = {0, 0};
  const int32_t count = ParseVersionNumbers(text, numbers, 1);
  const int64_t major = count >= 1 ? numbers[0] : 0;
  // The minor is a whole number, not a fraction: "9.5" and "9.05" both give 905.
  int64_t minor = count >= 2 ? numbers[1] : 0;
  while (minor >= 100) minor /= 10;
  const int64_t v = major * 100 + minor;
  return v > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(v);
}

bool CopyImportedStylesAndEffects(const String& stylesFolder, const String& effectsFolder,
                                  const String& destinationFolder) {
  bool styles = false;
  bool effects = false;
  const String dest = IncludeTrailingPathDelimiter(destinationFolder);
  if (!stylesFolder.empty() && FileExists(CombinePath(stylesFolder, u"userstyles_v9.ini"))) {
    // Folders are made only after the marker file is found, so an import with nothing to copy
    // creates none. The rename runs only after a successful copy, and if it fails the styles part
    // counts as failed although its files are there.
    ForceDirectories(destinationFolder);
    const String target = dest + u"Slide Styles";
    // Core's rename never replaces a file, as the original move did not.
    styles = CopyFolderWithOptions(stylesFolder, target, true, true, true) &&
             RenameFile(CombinePath(target, u"userstyles_v9.ini"), CombinePath(target, u"styles.ini"));
  }
  if (!effectsFolder.empty() && FileExists(CombinePath(effectsFolder, u"effectuser.ini"))) {
    ForceDirectories(destinationFolder);
    effects = CopyFolderWithOptions(effectsFolder, dest + u"Transitions", true, true, true);
  }
  return styles || effects;
}

namespace {

struct TProcessPaths {
  // Guards the three members below.
  std::mutex Lock;
  String ShadowFile;
  String WaveCache;
  TRefPtr<TWaveCacheWorker> Worker;
};

TProcessPaths& Paths() {
  static TProcessPaths paths;
  return paths;
}

}  // namespace

String GetShadowSettingsFile() {
  TProcessPaths& p = Paths();
  std::lock_guard<std::mutex> guard(p.Lock);
  if (p.ShadowFile.empty()) p.ShadowFile = GetAppDataFolder(2, true) + u"ozr_shadows.ini";
  // The returned copy is made before the guard lets go, so a setter on another thread cannot
  // change it midway.
  return p.ShadowFile;
}

void SetShadowSettingsFolder(const String& userDataFolder) {
  TProcessPaths& p = Paths();
  std::lock_guard<std::mutex> guard(p.Lock);
  p.ShadowFile = IncludeTrailingPathDelimiter(userDataFolder) + u"ozr_shadows.ini";
}

String GetWaveCacheFolder() {
  TProcessPaths& p = Paths();
  std::lock_guard<std::mutex> guard(p.Lock);
  if (p.WaveCache.empty()) p.WaveCache = GetAppDataFolder(1, true) + u"Tesmar-WaveCache/";
  return p.WaveCache;
}

void SetWaveCacheBaseFolder(const String& folder) {
  TProcessPaths& p = Paths();
  std::lock_guard<std::mutex> guard(p.Lock);
  p.WaveCache = IncludeTrailingPathDelimiter(folder) + u"Tesmar-WaveCache/";
}

void SetWaveCacheWorker(TRefPtr<TWaveCacheWorker> worker) {
  TProcessPaths& p = Paths();
  std::lock_guard<std::mutex> guard(p.Lock);
  // The slot is just replaced; Terminate is not called on a worker that was there before.
  p.Worker = std::move(worker);
}

void DoneVersionUtilsUnit() {
  TRefPtr<TWaveCacheWorker> worker;
  {
    TProcessPaths& p = Paths();
    std::lock_guard<std::mutex> guard(p.Lock);
    // Taken out under the lock but stopped after it is released. The mutex is not recursive, so a
    // worker asking for a path while it stops would otherwise hang.
    worker = std::move(p.Worker);
    p.ShadowFile.clear();
    p.WaveCache.clear();
  }
  if (worker) {
    const bool locked = EnterMonitorsLock();
    worker->Terminate();
    worker.reset();
    // Left only if it was entered, and after the reference is dropped, so that the release is
    // covered too.
    if (locked) LeaveMonitorsLock();
  }
}
