// The files that project objects use: collected into a list, renamed
// through a name map, or looked for where a moved project would have them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "slides/project/tqKivUtils.h"

class TIniList;
class TIniObject;

class TObjectFilesScanner {
 public:
  // clips: the "Tracks" section the walker resolves clip references in (may
  // be nil); nameMap: key = old name, value = new name (may be nil, not
  // owned); projectFileName: where the project file lies.
  TObjectFilesScanner(TIniList* clips, TIniList* nameMap, const String& projectFileName);
  ~TObjectFilesScanner();
  TObjectFilesScanner(const TObjectFilesScanner&) = delete;
  TObjectFilesScanner& operator=(const TObjectFilesScanner&) = delete;

  TRefPtr<TKivFileScanner> Walker;
  bool Relocate = false;
  bool SearchAlways = false;
  bool Collect = false;
  std::vector<String> Files;
  TIniList* WalkerOption = nullptr;
  TIniList* NameMap = nullptr;
  String ProjectFileName;
  bool GifAtlas = false;
  bool WalkerFlag = false;

  // Every reported name below objects, in the order reported (duplicates
  // kept); the list is the caller's.
  std::vector<String> CollectFiles(TIniList* objects);
  // Walks the objects with the current options (relocating or mapping).
  void Scan(TIniList* objects);
  void OnFile(TIniObject* obj, String& fileName, bool& changed, bool skip);
};

// Where a file that moved with its project is: the name itself when it
// exists (unless searchAlways), else the project's folder with the name's
// file part, else the project's folder with what follows the program's
// folder, else a converted picture copy beside either; the name unchanged
// when nothing is found.
String FindMovedFile(const String& fileName, const String& projectFileName, bool searchAlways);
