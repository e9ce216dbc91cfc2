// libFuzzer target: a task folder's "TaskData" as the task list loads it,
// saves it back after a state change, and loads it again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/VCTaskData.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  // Every run saves twice: putting each save on the disk would be all the
  // time spent, and says nothing about the loader.
  TIniFile::SyncHook = [](TStream*) { return true; };
  return 0;
}

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/fuzz-taskdata-XXXXXX";
    const char* made = mkdtemp(name);
    if (!made) std::abort();
    return std::string(made);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string file = Folder() + "/TaskData";
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(Data, 1, Size, f);
  std::fclose(f);

  // Presets from a folder that does not exist: nothing is built.
  auto task = MakeRef<TTaskData>(Utf8ToUnicode(Folder()), u"/nonexistent-presets");
  if (task->Outputs.empty()) std::abort();  // field 2 stands in when no output is named
  if (task->ItemSections.size() != task->Items.size() || task->ItemTimes.size() != task->Items.size()) std::abort();
  if (task->GetState() > tsFailed && task->GetUnitCount() > 0) {
    // A stored state outside 0..2 still gives a task state of 0..2.
    std::abort();
  }
  if (task->GetItemTime(-1) != -1 || task->GetItemTime(task->GetItemCount()) != -1) std::abort();
  // A save costs far more than a load (its text buffers, the rename): one
  // input in sixteen, by its size, goes on to the save and the reload.
  if (Size % 16 != 0) return 0;
  const int32_t units = task->GetUnitCount();
  const String params = task->ParamsText();
  const auto items = task->Items;
  if (task->GetItemCount() > 0 && !task->SetItemState(0, task->GetItemState(0) == tsFinished ? tsFailed : tsFinished))
    return 0;  // the write can fail only for an unwritable folder
  if (!task->Save()) return 0;
  auto again = MakeRef<TTaskData>(Utf8ToUnicode(Folder()), u"/nonexistent-presets");
  // What the task keeps survives its own save.
  if (again->Items != items || again->GetUnitCount() != units) std::abort();
  if (again->ParamsText() != params && params.find_first_of(u"\r\n") == String::npos) std::abort();
  String error;
  if (again->BuildProject(Utf8ToUnicode(Folder() + "/project.kiv"), 0, error)) std::abort();
  return 0;
}
