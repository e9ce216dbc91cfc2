#include "projects/tqProjectHooks.h"

#include "export/seams/ExportSeams.h"
#include "projects/tqKivProjectFile.h"
#include "content/tqKivFileAccessor2.h"
#include "slides/project/tqKivUtils.h"

void InstallProjectHooks() {
  // The encoder renders through the program's one file accessor.
  GetFileAccessorHook = []() -> TFileAccessor* { return GetDefaultFileAccessor(); };
  RebaseProjectPathsHook = [](TIniFile* project, const String& projectFile) {
    RebaseProjectPaths(project, projectFile);
  };
  // What the pipeline asks of an opened project is answered by the slide
  // model's scanner.
  TProjectQuestions& q = ProjectQuestions();
  q.HasMusic = [](TIniFile* project) { return HasAudibleMusic(project); };
  q.HasAudioItems = [](TIniFile* project) { return HasAudibleVideo(project); };
  q.FindFirstVideoFileName = [](TIniFile* project) { return FindFirstVideoFileName(project); };
  q.ListStabilizedClips = [](TIniFile* project) {
    std::vector<double> starts, ends;
    std::vector<int32_t> strengths;
    const std::vector<String> files = CollectProjectStabilizeJobs(project, starts, ends, strengths);
    std::vector<TStabilizedClip> clips;
    for (size_t i = 0; i < files.size(); ++i) {
      // 1 strong, 2 tripod, any other strength medium.
      const int32_t s = strengths[i];
      clips.push_back(TStabilizedClip{files[i], starts[i], ends[i], s == 1 || s == 2 ? s : 0});
    }
    return clips;
  };
}
