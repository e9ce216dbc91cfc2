// libFuzzer target: the project queries and edits over a parsed project
// document: file scanning with re-pointed names, clip and object look-ups,
// main images, clip starts, GUIDs, clip masters, audio presence and
// stabilisation jobs. The edited document must still save.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"
#include "slides/project/tqKivUtils.h"

// libFuzzer calls this once at start-up, before the first input, so the flag holds for the whole
// run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}

// All steps share one document that is edited in place, so their order matters: later look-ups see
// what earlier steps changed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TRefPtr<TStringStream> in = MakeRef<TStringStream>(std::string(reinterpret_cast<const char*>(Data), Size));
  doc->LoadFromStream(in.get());
  TIniFile* project = doc.get();
  TIniList* tracks = TIniFile::FindSection(project, u"Tracks");
  TIniList* main = TIniFile::FindSection(project, u"Main");
  // Any of the three sections is null when the input lacks it, and is still passed on, so the
  // calls below are exercised with null sections too.
  TIniList* slide1 = TIniFile::FindSection(project, u"Slide1");

  // Every other reported file is re-pointed (to a name with a folder).
  TRefPtr<TKivFileScanner> scanner = MakeRef<TKivFileScanner>();
  // The count goes up before the test, so the first report keeps its name and the second changes:
  // "a" becomes "/moved/a.png" with the changed flag set.
  int32_t reports = 0;
  scanner->OnFile = [&](TKivFileScanner*, TIniObject*, String& name, bool& changed, bool, bool) {
    if (++reports % 2 == 0) {
      name = u"/moved/" + name + u".png";
      changed = true;
    }
  };
  scanner->Scan(slide1, tracks, true);

  // Stays empty when there is no first clip, so the look-ups below then run with an empty GUID.
  String guid;
  if (TIniObject* clip = TIniList::FirstObject(tracks)) guid = TIniItem::GetString(TIniList::FindValue(clip, u"ClipGUID"));
  FindVideoClip(tracks, guid);
  FindVideoClipByCaption(tracks, u"x");
  FindMusicObject(main);
  FindVideoObject(slide1);
  FindFirstVideoFileName(project);
  FindEffectSection(project, u"x");
  HasClipObject(slide1, guid, true);
  GetClipStartTime(project, guid);
  GetClipStartTime(project, String());
  std::vector<TIniObjectWrapper> images;
  int32_t minIndex = INT32_MAX;
  CollectImageObjects(slide1, tracks, images, minIndex);
  FindMainImageObject(slide1, nullptr, -1);
  // Repeats the search with a callback that does nothing and index 0, where the call before passed
  // no callback and -1.
  FindMainImageObject(slide1, [](TIniObject*) {}, 0);
  GetMainImageFileName(slide1, tracks);

  HasAudibleMusic(project);
  HasAudibleVideo(project);
  std::vector<double> starts, ends;
  std::vector<int32_t> strengths;
  const std::vector<String> jobs = CollectProjectStabilizeJobs(project, starts, ends, strengths);
  // The four lists are parallel, one entry per job at the same index. Two jobs with a single start
  // time would trap here, which libFuzzer reports as a crash.
  if (jobs.size() != starts.size() || jobs.size() != ends.size() || jobs.size() != strengths.size())
    __builtin_trap();

  // The callback resolves names to sections of this same document.
  UpdateClipMasters([project](const String& name) { return TIniFile::FindSection(project, name); });
  TKivSlideConverter::ConvertShowPic(slide1, false);
  GetEffectObject(main, true);
  GetRootObject(slide1);
  AssignMusicGUIDs(project);
  AssignMissingGUIDs(slide1);
  // This conversion comes last, after the GUIDs are assigned, and is left out when the slide has
  // no object.
  if (TIniObject* first = TIniList::FirstObject(slide1)) ConvertToVideoObject(first, u"/v/x.mp4", 1000);

  TRefPtr<TStringStream> out = MakeRef<TStringStream>(std::string());
  TIniList::SaveToStream(doc.get(), out.get(), true);
  return 0;
}
