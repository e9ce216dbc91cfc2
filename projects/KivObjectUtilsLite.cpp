/*
 * Lists, renames or relocates the file names used by project objects. The scanner hooks its OnFile
 * into a walker, which hands over names by reference, so OnFile can replace one in place and
 * report that through changed. FindMovedFile does the search on disk when relocating. The options
 * are public fields to be set before Scan, and Relocate takes precedence over NameMap.
 */
#include "projects/KivObjectUtilsLite.h"

#include <algorithm>

#include "core/io/tqFileCopyUtils.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "export/seams/ExportSeams.h"
#include "content/tqKivFileAccessor2.h"

namespace {

bool EndsWithIgnoreCase(const String& text, const String& tail) {
  return text.size() >= tail.size() && SameTextIgnoreCase(text.substr(text.size() - tail.size()), tail);
}

bool IsConvertiblePicture(const String& name) {
  // The suffix is no part of the file on disk: for "a.gif|framesatlas" the check is made on
  // "a.gif".
  if (EndsWithIgnoreCase(name, u".gif|framesatlas"))
    return MacroFileExists(name.substr(0, name.size() - String(u"|framesatlas").size()));
  const String ext = LowerCase(ExtractFileExt(name));
  return (ext == u".png" || ext == u".bmp") && MacroFileExists(name);
}

}  // namespace

String FindMovedFile(const String& fileName, const String& projectFileName, bool searchAlways) {
  String name = fileName;
  std::replace(name.begin(), name.end(), u'\\', u'/');
  // Both spellings of the separators are tried, but the name is returned as it was written. With
  // searchAlways a file found beside the project wins even if the original still exists.
  if (!searchAlways && (FileExists(fileName) || FileExists(name))) return fileName;
  const String projectFolder = ExtractFilePath(projectFileName, true);
  if (!projectFolder.empty()) {
    const String beside = projectFolder + ExtractFileName(name);
    if (FileExists(beside)) return beside;
    const String program = GetProgData() ? GetProgData()->ProgramFolder() : String();
    if (!program.empty() && name.size() > program.size() &&
        SameTextIgnoreCase(name.substr(0, program.size()), program)) {
      // With program folder "/app/" and project folder "/prj/", "/app/img/a.png" is looked for as
      // "/prj/img/a.png", after "/prj/a.png" was not found.
      const String moved = projectFolder + name.substr(program.size());
      if (FileExists(moved)) return moved;
    }
  }
  // Reached by names that the plain check misses but whose picture exists, such as an atlas name.
  // The copy's name is the full name plus the ending, so "a.gif|framesatlas" becomes
  // "a.gif|framesatlas_kivconv_.tqgfx".
  if (!FileExists(name) && IsConvertiblePicture(name)) {
    const String copy = ExpandPathMacros(name) + u"_kivconv_.tqgfx";
    if (FileExists(copy)) return copy;
    if (!projectFolder.empty()) {
      const String besideCopy = projectFolder + ExtractFileName(copy);
      if (FileExists(besideCopy)) return besideCopy;
    }
  }
  // Found nowhere: the name stays as it was written.
  return fileName;
}

TObjectFilesScanner::TObjectFilesScanner(TIniList* clips, TIniList* nameMap, const String& projectFileName)
    : Walker(MakeRef<TKivFileScanner>()), WalkerOption(clips), NameMap(nameMap), ProjectFileName(projectFileName) {
  Walker->OnFile = [this](TKivFileScanner*, TIniObject* obj, String& name, bool& changed, bool, bool) {
    OnFile(obj, name, changed, false);
  };
}

TObjectFilesScanner::~TObjectFilesScanner() {
  // The walker is reference counted and may outlive the scanner, and its callback holds this.
  if (Walker) Walker->OnFile = nullptr;
}

// Collect stays on and Relocate stays off afterwards, so set both again before a later Scan. A
// NameMap still applies here, and the list then holds the new names.
std::vector<String> TObjectFilesScanner::CollectFiles(TIniList* objects) {
  Collect = true;
  Relocate = false;
  Files.clear();
  Scan(objects);
  std::vector<String> out;
  out.swap(Files);
  return out;
}

void TObjectFilesScanner::Scan(TIniList* objects) { Walker->Scan(objects, WalkerOption, WalkerFlag); }

void TObjectFilesScanner::OnFile(TIniObject* obj, String& fileName, bool& changed, bool skip) {
  changed = false;
  if (skip) return;
  // Empty names and names starting with "%" are never replaced, though they are still collected.
  if (!fileName.empty() && fileName[0] != u'%') {
    if (Relocate) {
      const String found = FindMovedFile(fileName, ProjectFileName, SearchAlways);
      // A result that differs only in case does not count as a move.
      if (!SameTextIgnoreCase(found, fileName)) {
        fileName = found;
        changed = true;
      }
    } else if (NameMap) {
      if (TIniItem* key = TIniList::FindValue(NameMap, fileName)) {
        fileName = TIniItem::GetString(key);
        changed = true;
      }
    }
  }
  if (!Collect) return;
  // Only the list entry gets the atlas ending; the object's own name stays "a.gif".
  if (GifAtlas && IsObjectOfClass(obj, u"Image") && SameTextIgnoreCase(ExtractStoredFileExt(fileName), u".gif") &&
      TIniList::ReadString(obj, u"AnimEnable", String()) == u"1")
    Files.push_back(ChangeFileExt(fileName, u".gif|framesatlas"));
  else
    Files.push_back(fileName);
}
