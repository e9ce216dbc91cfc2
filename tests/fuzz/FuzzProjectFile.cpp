// libFuzzer target: a project file's text read as a project: [Times] read
// back and rewritten, sync positions, slide positions mapped to sections and
// the relocation of moved files beside the project.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "projects/tqKivProjectFile.h"
#include "projects/tqKivSlideRandom.h"

namespace {

const std::string& ProjectFile() {
  static const std::string path = [] {
    const std::string folder = fuzz::ScratchFolder();
    for (const char* name : {"p.kiv", "a.jpg", "b.png"}) {
      FILE* f = fopen((folder + "/" + name).c_str(), "wb");
      if (f) fclose(f);
    }
    return folder + "/p.kiv";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  auto stream = fuzz::StreamOf(Data, Size);
  auto project = MakeRef<TIniFile>();
  if (!project->LoadFromStream(stream.get())) return 0;
  const std::vector<int32_t> durations = ReadSlideDurations(project.get());
  for (int32_t k = -1; k < 4; ++k) GetSyncPosition(project.get(), k);
  RebaseProjectPaths(project.get(), Utf8ToUnicode(ProjectFile()));
  const int32_t position = Size > 0 ? static_cast<int32_t>(Data[0]) * 7 : 0;
  GetSlideSection(project.get(), position);
  GetSlideSection(project.get(), INT32_MAX);
  WriteSlideDurations(project.get(), durations);
  if (ReadSlideDurations(project.get()).size() > durations.size()) abort();
  ClearSlideOrders();
  return 0;
}
