// The converter's program data: its name and version texts, the folders it
// works in (from "Settings.ini" beside the program), its options document
// "ozr.ini", the installed user-interface languages with the loading of the
// current one, and the flag that asks the main program to start itself again.
// The same unit holds the list of video file extensions the program takes.
//
// Folders here are held without a trailing "/"; the task-list folder and the
// documents folder, which callers join names to, keep theirs.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/containers/tqStrings.h"
#include "documents/ini/tqIni.h"

// The extensions (without dots, blank-separated) of the video files the
// converter takes from its command line and from drops.
inline const String VideoFileExtensions =
    u"avi mpg mpeg mpe mp2 mov mp4 m4v mkv divx xvid 3gp wmv flv rm ram rmvb mts m2ts m2v m2t f4v webm ts mxf";

// Used when "Settings.ini" is missing or names no folder: the data and shared
// folders the shipped "Settings.ini" names. Without them every data path would
// start at "/".
inline const String DefaultDataFolderText = u"%APPDATA%/Reeltune";
inline const String DefaultCommonFolderText = u"%PROGRAMDATA%/Reeltune";

class TVCProgramData : public TRefObject {
 public:
  // Reads "Settings.ini" and the languages in programFolder (the
  // executable's folder without trailing "/"), creates the folders, loads
  // "ozr.ini" and the current language.
  explicit TVCProgramData(const String& programFolder);

  String ProgName = u"Reeltune";
  String VersionMajor = u"1";
  String Release = u"3";
  String PlatformSuffix = u" (64-bit)";
  String Build = u"Build 1";
  String Beta;
  String VersionText;
  String CommonFolder;
  String DataFolder;
  String DocumentsFolder;  // with a trailing "/"
  String ProgramFolder;
  TRefPtr<TIniFile> Options;
  bool RestartRequested = false;
  TRefPtr<TStringList> Languages;
  // "ozr.ini" exists but could not be read (a damaged disk, a permission, a
  // link to nowhere): SaveOptions then never writes defaults over it.
  bool OptionsUnreadable = false;
  // The data folder could not be made; the roles with windows say so and end.
  bool DataFolderMissing = false;
  // The data folder was there before this object made it: false on a first
  // run, which the settings store offers an import for.
  bool DataFolderExisted = false;

  // "Common"/"ProgName" through the installed translator, ProgName without.
  String GetProgName();
  String GetDisplayName() { return GetProgName(); }
  String GetVersionText() const;
  String GetCreditsText() const;
  // DataFolder + "/TaksList/" (spelled so: stored task folders use it).
  String GetTaskListFolder() const;
  String OptionsFileName() const;
  // Writes "ozr.ini" (through a temporary file renamed over it). False, with
  // a log line, when the folder cannot be made, the write fails, or the
  // existing file could not be read at start.
  bool SaveOptions();
  // Reads "ozr.ini" again (an import of another version's settings wrote
  // it after the start), so that a later SaveOptions keeps what it holds.
  void LoadOptions();
  // Loads the language file of name ("English" when empty; English when the
  // file is missing) as the current language document; the English
  // document is loaded once.
  void LoadLanguage(const String& name);
};

// The process-wide object (made on first use from the executable's folder).
TVCProgramData* GetProgramData();
// Frees it and both language documents (the unit's end).
void DoneProgramData();
// For tests: puts an object of their own in place (nil: none).
void SetProgramDataForTest(TVCProgramData* data);

String GetCurrentLanguage();
void SetCurrentLanguage(const String& name);
// The current language document; nil before the first LoadLanguage.
TIniFile* GetLanguageDocument();
// The user-interface language of the locale as the environment names it now
// (LC_ALL, LC_MESSAGES, LANG), "English" when none matches.
String SystemLanguageName();
// Loads a language document of programFolder into the process-wide language
// state as TVCProgramData::LoadLanguage describes.
void LoadLanguageFrom(const String& programFolder, const String& name);

// The installed languages: the names whose "<name>.ini" is in the folder, in
// the program's fixed order.
void ScanLanguages(const String& programFolder, TStringList* list);

// Removes the names whose extension is not in VideoFileExtensions (ignoring
// case), keeping the order; true when names remain.
bool FilterVideoFiles(TStringList* files);

// Reads the data and shared folders from a "Settings.ini": an empty or
// missing value takes the default folder (logged).
void ReadProgramFolders(const String& settingsFile, String& commonFolder, String& dataFolder);
