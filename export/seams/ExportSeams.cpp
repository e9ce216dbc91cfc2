/*
 * Keeps the process-wide connections through which export code reaches the show services, the
 * program data and the project functions, together with helpers for processes, graphics adapters
 * and picture sizes. The services and program data pointers sit in slots guarded by one mutex. The
 * function hooks and the project questions have no lock, so they need to be set before other
 * threads use them. Where a hook that is called here is empty, the caller gets a neutral answer or
 * a built-in fallback.
 */
#include "export/seams/ExportSeams.h"

#include "host/process/HostProcess.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "host/d3d11/HostD3D11.h"

extern char** environ;

namespace {

// A function-local static exists from its first use, so start-up code in other units can call this
// in any order. Callers hold SeamsMutex while they use the reference.
TShowServices*& ServicesSlot() {
  static TShowServices* services = nullptr;
  return services;
}

TProgramData*& ProgDataSlot() {
  static TProgramData* data = nullptr;
  return data;
}

std::mutex& SeamsMutex() {
  static std::mutex m;
  return m;
}

// Depth-first over the object blocks of a list: the first of class "Video"
// with a file name.
String FindVideoIn(const TIniList* list, int32_t depth) {
  // The depth limit bounds the recursion on deeply nested projects; blocks below it are ignored.
  if (!list || depth > 32) return String();
  for (TIniObject* o = TIniList::FirstObject(list); o; o = TIniList::NextObject(list, o)) {
    if (SameTextIgnoreCase(o->IniClassName(), u"Video")) {
      const String name = TIniList::ReadString(o, u"FileName", String());
      if (!name.empty()) return name;
    }
    // Also reached for a "Video" block without a file name, whose inner blocks may still hold one.
    const String inner = FindVideoIn(o, depth + 1);
    if (!inner.empty()) return inner;
  }
  return String();
}

// Under the default rounding mode ties go to the even number: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundHalfEven(float v) { return static_cast<int32_t>(std::nearbyint(v)); }

}  // namespace

TShowServices* GetShowServices() {
  std::lock_guard<std::mutex> g(SeamsMutex());
  return ServicesSlot();
}

// Returns the previous pointer so that the caller can put it back later.
TShowServices* SetShowServices(TShowServices* services) {
  std::lock_guard<std::mutex> g(SeamsMutex());
  TShowServices* old = ServicesSlot();
  ServicesSlot() = services;
  return old;
}

TShowServices* InstallChainedShowServices(TChainedShowServices* services) {
  std::lock_guard<std::mutex> g(SeamsMutex());
  TShowServices*& slot = ServicesSlot();
  // Linking the head to itself would make the chain endless, so a repeated install just answers
  // the existing successor.
  if (slot == services) return services->Next;
  TShowServices* previous = slot;
  // Linked before it enters the slot, so whoever fetches it finds the rest of the chain in place.
  services->Next = previous;
  slot = services;
  return previous;
}

std::function<TFileAccessor*()> GetFileAccessorHook;
TOpenProjectFunc OpenProjectFileHook;
std::function<void(TIniFile*, const String&)> RebaseProjectPathsHook;
std::function<TKivAudioParser*()> CreateAudioParserHook;
std::function<TPostBox*(const TPostHandler&)> CreateAppPostBoxHook;

TIniFile* OpenProjectFile(const String& fileName, const String& buttonsFolder, const String& versionText,
                          bool& refused) {
  // Cleared first, so a null result with refused still false means a failure and not a refusal.
  refused = false;
  if (!OpenProjectFileHook) {
    GetDebugLog()->Add(u"No project opener is installed: " + fileName);
    return nullptr;
  }
  return OpenProjectFileHook(fileName, buttonsFolder, versionText, refused);
}

TProjectQuestions& ProjectQuestions() {
  static TProjectQuestions questions;
  return questions;
}

bool ProjectHasMusic(TIniFile* project) {
  auto& q = ProjectQuestions();
  return project && q.HasMusic && q.HasMusic(project);
}

bool ProjectHasAudioItems(TIniFile* project) {
  auto& q = ProjectQuestions();
  return project && q.HasAudioItems && q.HasAudioItems(project);
}

std::vector<TStabilizedClip> ListStabilizedClips(TIniFile* project) {
  auto& q = ProjectQuestions();
  if (!project || !q.ListStabilizedClips) return {};
  return q.ListStabilizedClips(project);
}

String ProjectFirstVideoFileName(TIniFile* project) {
  if (!project) return String();
  auto& q = ProjectQuestions();
  if (q.FindFirstVideoFileName) return q.FindFirstVideoFileName(project);
  // Sections are tried as Slide1, Slide2 and so on, and the first missing number ends the search,
  // so slides after a gap are not seen.
  for (int32_t i = 1;; ++i) {
    const TIniList* slide = TIniFile::FindSection(project, u"Slide" + IntToStr(i));
    if (!slide) return String();
    const String name = FindVideoIn(slide, 0);
    if (!name.empty()) return name;
  }
}

// ---- Program data ----

String TProgramData::ProgramFolder() { return IncludeTrailingPathDelimiter(ExeFolder()); }
String TProgramData::ButtonsFolder() { return IncludeTrailingPathDelimiter(ProgramFolder() + u"Buttons"); }
String TProgramData::VersionText() { return String(); }
void TProgramData::ProjectOpened(TIniFile*) {}

// Never answers null: until something is installed, callers share one default object.
TProgramData* GetProgData() {
  std::lock_guard<std::mutex> g(SeamsMutex());
  if (!ProgDataSlot()) {
    static TProgramData fallback;
    return &fallback;
  }
  return ProgDataSlot();
}

TProgramData* SetProgData(TProgramData* data) {
  std::lock_guard<std::mutex> g(SeamsMutex());
  TProgramData* old = ProgDataSlot();
  ProgDataSlot() = data;
  return old;
}

// With wait, true means that the program ended with code 0. Without it, true only means that it
// was started, and the child is handed to HostReapProcess.
bool RunProcess(const std::vector<std::string>& argv, bool wait) {
  int error = 0;
  pid_t pid = 0;
  if (!HostSpawnProcess(argv, pid, &error)) {
    if (!argv.empty()) GetDebugLog()->Add(u"Cannot start " + Utf8ToUnicode(argv[0]) + u": " + IntToStr(error));
    return false;
  }
  if (!wait) {
    HostReapProcess(pid);
    return true;
  }
  int code = -1;
  return HostWaitProcess(pid, code) && code == 0;
}

// ---- Graphics helpers ----

int32_t GpuVendorKindOfId(uint32_t vendorId) { return D3D11VendorKind(vendorId); }

int32_t GetGpuVendorKind(const std::string& drmFolder) {
  DIR* dir = opendir(drmFolder.c_str());
  if (!dir) return 3;
  std::vector<std::string> cards;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // "card0", not the connectors "card0-HDMI-A-1".
    if (name.size() > 4 && name.compare(0, 4, "card") == 0 &&
        name.find_first_not_of("0123456789", 4) == std::string::npos)
      cards.push_back(name);
  }
  closedir(dir);
  // readdir gives no fixed order, so sorting makes the choice repeatable. The order is textual,
  // which puts "card10" before "card2".
  std::sort(cards.begin(), cards.end());
  int32_t kind = 3;
  for (const auto& card : cards) {
    std::ifstream in(drmFolder + "/" + card + "/device/vendor");
    std::string text;
    if (!(in >> text)) continue;
    char* end = nullptr;
    errno = 0;
    // Base 16 accepts the text with or without a "0x" prefix. Unreadable or overflowing text and
    // values above 0xFFFF skip the card.
    const unsigned long id = std::strtoul(text.c_str(), &end, 16);
    if (errno != 0 || end == text.c_str() || id > 0xFFFF) continue;
    kind = GpuVendorKindOfId(static_cast<uint32_t>(id));
    // A known vendor wins over an unknown adapter listed before it.
    if (kind != 3) break;
  }
  return kind;
}

// Scales a picture to fill the bounds while keeping its proportions, so one side may stick out.
// 640 x 480 in 1920 x 1080 gives 1920 x 1440, and 1920 x 1080 in 1280 x 1024 gives 1820 x 1024. An
// empty picture takes the bounds themselves.
TSize CoverSize(const TSize& size, const TSize& bounds) {
  if (size.Width <= 0 || size.Height <= 0) return bounds;
  // Cross-multiplying compares the two aspect ratios without division, and 64 bits keep the
  // products from overflowing.
  const int64_t boundsWide = static_cast<int64_t>(bounds.Width) * size.Height;
  const int64_t sizeWide = static_cast<int64_t>(bounds.Height) * size.Width;
  if (boundsWide >= sizeWide)  // frame at least as wide: full width
    return TSize{bounds.Width, RoundHalfEven(static_cast<float>(bounds.Width) * size.Height / size.Width)};
  return TSize{RoundHalfEven(static_cast<float>(bounds.Height) * size.Width / size.Height), bounds.Height};
}
