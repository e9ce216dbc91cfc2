/*
 * Holds the process-wide settings object and answers the program-data questions from it.
 * GetKivProgram returns the object in the slot, else one made by the creation hook, else a default
 * one; SetKivProgram swaps the slot. The TProgReal methods ask GetKivProgram anew on each call, so
 * a newly installed object takes effect at once. ProgramLock guards the slot pointer, not the
 * fields of the object behind it.
 */
#include "projects/tqKivProgram.h"

#include <mutex>
#include <vector>

#include "core/io/zqFileUtils.h"
#include "documents/stores/tqOptionsStore.h"
#include "documents/stores/tqVirtFileResSys.h"

namespace {
std::mutex& ProgramLock() {
  static std::mutex m;
  return m;
}
TKivProgram*& ProgramSlot() {
  static TKivProgram* program = nullptr;
  return program;
}
}  // namespace

TKivProgram::TKivProgram() : Settings(MakeRef<TIniFile>()) {}

bool TKivProgram::GetOptionBool(const String& descriptor) const {
  auto store = MakeRef<TIniOptionsStore>();
  store->Document = Settings.get();
  return store->GetOptionBool(descriptor);
}

std::function<TKivProgram*()> CreateKivProgramHook;

TKivProgram* GetKivProgram() {
  static TKivProgram fallback;
  {
    std::lock_guard<std::mutex> guard(ProgramLock());
    if (ProgramSlot()) return ProgramSlot();
  }
  // One creation per process, even when render threads ask at the same
  // moment; questions asked by the creation itself get the default.
  static std::recursive_mutex creationLock;
  // One flag per thread: the recursive lock would let the creating thread in again, so its nested
  // questions must turn back here, while other threads wait below for the finished object.
  static thread_local bool creating = false;
  if (creating) return &fallback;
  std::lock_guard<std::recursive_mutex> creation(creationLock);
  {
    std::lock_guard<std::mutex> guard(ProgramLock());
    // Looked at again because another thread may have filled the slot during the wait for
    // creationLock.
    if (ProgramSlot() || !CreateKivProgramHook) return ProgramSlot() ? ProgramSlot() : &fallback;
  }
  creating = true;
  TKivProgram* made = nullptr;
  try {
    // ProgramLock is released by now: the hook may call GetKivProgram or SetKivProgram, which take
    // that non-recursive mutex.
    made = CreateKivProgramHook();
  } catch (...) {
    creating = false;
    throw;
  }
  creating = false;
  std::lock_guard<std::mutex> guard(ProgramLock());
  // An object installed during the creation wins over the returned one. A nil result leaves the
  // slot empty, so the next question runs the hook again.
  if (!ProgramSlot()) ProgramSlot() = made;
  return ProgramSlot() ? ProgramSlot() : &fallback;
}

TKivProgram* SetKivProgram(TKivProgram* program) {
  std::lock_guard<std::mutex> guard(ProgramLock());
  TKivProgram* old = ProgramSlot();
  ProgramSlot() = program;
  return old;
}

String TProgReal::ButtonsFolder() { return GetKivProgram()->ButtonsFolder; }
String TProgReal::VersionText() { return GetKivProgram()->Version; }
String TProgReal::BuildText() { return GetKivProgram()->Build; }
String TProgReal::StylesFolder() { return GetKivProgram()->StylesFolder; }
String TProgReal::EffectsFolder() { return GetKivProgram()->EffectsFolder; }
String TProgReal::StoreFolder() { return GetKivProgram()->StoreFolder; }

void TProgReal::ProjectOpened(TIniFile* project) {
  // "%store%", "%styles%" and "%effects%" name a store and its "Slide
  // Styles" and "Transitions" folders: the project's overlapping resources
  // are searched first, then the program's store, which takes new files.
  std::vector<String> folders;
  const String overlap = TIniFile::ReadString(project, u"Main", u"OverlapResourcePath", u"");
  if (!overlap.empty()) folders.push_back(ExcludeTrailingPathDelimiter(ConvertForwardSlashes(overlap)));
  const String store = StoreFolder();
  if (!store.empty()) folders.push_back(ExcludeTrailingPathDelimiter(store));
  if (folders.empty()) return;
  String joined;
  for (const String& folder : folders) joined += (joined.empty() ? u"" : u"|") + folder;
  SetVirtualFolders(joined, static_cast<int32_t>(folders.size()) - 1);
}

void InstallKivProjectModel() {
  static TProgReal real;
  SetProgData(&real);
}
