/*
 * Holds the converter's start-up state and the language documents loaded from the program folder.
 * GetProgramData builds one TVCProgramData on first use, and its constructor works in a fixed
 * order: folders from the settings file, then the options kept in the data folder, then the
 * language those options name. The language name and documents live in LanguageDocuments(),
 * outside the object, so the free functions here and the object change the same state.
 * DoneProgramData drops both, after which earlier raw pointers must not be used.
 */
#include "app/VCProgramData.h"

#include <sys/stat.h>

#include "core/io/zqFileUtils.h"
#include "core/io/zqFileUtilsEx.h"
#include "core/io/zqPathMacros.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "core/time/zqClock.h"
#include "documents/locale/tqLocal.h"
#include "media/tqFileExtUtils.h"

namespace {

// The languages the program can be shipped with, in the order the language
// menu lists them.
const char16_t* const LanguageNames[] = {
    u"English", u"Arabic",      u"Chinese Simplified", u"Chinese Traditional", u"Farsi",  u"French",
    u"German",  u"Hungarian",   u"Italian",            u"Korean",              u"Nederlands", u"Nederlands 2",
    u"Slovak",  u"Russian",     u"Slovenian",          u"Spanish",
};

TRefPtr<TVCProgramData>& DataSlot() {
  static TRefPtr<TVCProgramData> data;
  return data;
}

// A name that exists in any form (a file, a folder, a link to nowhere).
bool NameExists(const String& path) {
  // lstat does not follow a link, so a dangling one still counts as existing and LoadOptions
  // treats it as unreadable rather than absent.
  struct stat st {};
  return lstat(UnicodeToUtf8(path).c_str(), &st) == 0;
}

String ProgramFile(const String& programFolder, const String& name) {
  return IncludeTrailingPathDelimiter(programFolder) + name;
}

String DefaultFolder(const String& text) { return ExcludeTrailingPathDelimiter(ExpandPath(text)); }

}  // namespace

void ReadProgramFolders(const String& settingsFile, String& commonFolder, String& dataFolder) {
  ReadConfigFolders(settingsFile, commonFolder, dataFolder);
  // An empty folder (or one that names the root) would put every data file
  // at "/": the shipped defaults stand in.
  if (dataFolder.empty() || IsRootPath(dataFolder)) {
    dataFolder = DefaultFolder(DefaultDataFolderText);
    GetDebugLog()->Add(u"Program data: " + settingsFile + u" names no data folder (Params/Config); using " +
                       dataFolder);
  }
  // Each folder is checked for itself, so a default can stand beside a configured one.
  if (commonFolder.empty() || IsRootPath(commonFolder)) {
    commonFolder = DefaultFolder(DefaultCommonFolderText);
    GetDebugLog()->Add(u"Program data: " + settingsFile + u" names no shared folder (Params/ConfigCommon); using " +
                       commonFolder);
  }
}

// Appends to the list without clearing it. A file whose name is not in LanguageNames is not
// listed, though LoadLanguageFrom would still load it by name.
void ScanLanguages(const String& programFolder, TStringList* list) {
  for (const char16_t* name : LanguageNames)
    if (FileExists(ProgramFile(programFolder, String(name) + u".ini"))) list->Add(name);
}

String SystemLanguageName() {
  const uint32_t locale = GetThreadLocale();
  if (locale == 0) return GetOSLanguageNameOf(9, 1);
  // The low 10 bits are the primary language and the 6 above them the sub-language: 0x0804 gives 4
  // and 2.
  return GetOSLanguageNameOf(static_cast<int32_t>(locale & 0x3FF), static_cast<int32_t>((locale & 0xFFFF) >> 10));
}

String GetCurrentLanguage() { return LanguageDocuments().LanguageText; }
void SetCurrentLanguage(const String& name) { LanguageDocuments().LanguageText = name; }
TIniFile* GetLanguageDocument() { return LanguageDocuments().Current.get(); }

// The stored language name changes here only on the fallback to English; a caller that switches
// languages sets it with SetCurrentLanguage, as the constructor does.
void LoadLanguageFrom(const String& programFolder, const String& name) {
  String file = (name.empty() ? String(u"English") : name) + u".ini";
  if (!FileExists(ProgramFile(programFolder, file))) {
    file = u"English.ini";
    SetCurrentLanguage(u"English");
  }
  TLanguageDocuments& documents = LanguageDocuments();
  auto current = MakeRef<TIniFile>();
  // A missing English.ini passes silently; only a file that exists and fails to load is logged.
  // The new document becomes the current one either way, so GetLanguageDocument is not nil
  // afterwards.
  if (!current->LoadFromFile(ProgramFile(programFolder, file)) && FileExists(ProgramFile(programFolder, file)))
    GetDebugLog()->Add(u"Program data: cannot read the language file " + ProgramFile(programFolder, file));
  documents.Current = current;
  // Kept across language switches, so only the first call reads it, until DoneProgramData clears
  // it.
  if (!documents.English) {
    documents.English = MakeRef<TIniFile>();
    documents.English->LoadFromFile(ProgramFile(programFolder, u"English.ini"));
  }
}

TVCProgramData::TVCProgramData(const String& programFolder)
    : Options(MakeRef<TIniFile>()), Languages(MakeRef<TStringList>()) {
  // A version without a dot gets one: "1" becomes "1.0", while "2.5" stays as it is.
  VersionText = VersionMajor.find(u'.') == String::npos ? VersionMajor + u".0" : VersionMajor;
  ProgramFolder = ExcludeTrailingPathDelimiter(programFolder);
  DocumentsFolder = GetDocumentsFolder(false, true);
  ReadProgramFolders(ProgramFile(ProgramFolder, u"Settings.ini"), CommonFolder, DataFolder);
  ScanLanguages(ProgramFolder, Languages.get());
  ForceDirectories(CommonFolder);
  // Must be asked before ForceDirectories below, which would make the answer true on a first run
  // as well.
  DataFolderExisted = DirectoryExists(DataFolder);
  if (!ForceDirectories(DataFolder)) {
    DataFolderMissing = true;
    GetDebugLog()->Add(u"Program data: cannot create the data folder " + DataFolder);
  }
  LoadOptions();
  const String system = SystemLanguageName();
  String name = TIniFile::ReadString(Options.get(), u"Options", u"CurrentLanguage", system);
  // An option that is present but empty also falls back to the system's language.
  if (name.empty()) name = system;
  SetCurrentLanguage(name);
  LoadLanguage(GetCurrentLanguage());
}

void TVCProgramData::LoadOptions() {
  const String optionsFile = OptionsFileName();
  // Cleared first, so that a later successful read lets SaveOptions write again. A file that does
  // not exist leaves it false: on a first run there is nothing to protect.
  OptionsUnreadable = false;
  if (NameExists(optionsFile) && !Options->LoadFromFile(optionsFile)) {
    OptionsUnreadable = true;
    GetDebugLog()->Add(u"Program data: cannot read " + optionsFile + u"; the options keep their defaults");
  }
}

String TVCProgramData::GetProgName() { return TranslateText(u"Common", u"ProgName", ProgName); }

String TVCProgramData::GetVersionText() const { return Beta.empty() ? VersionText : VersionText + u" " + Beta; }

String TVCProgramData::GetCreditsText() const {
  String text = Utf8ToUnicode(CreditsText);
  // Drops a leading byte order mark, which would otherwise become part of the shown text.
  if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
  return text;
}

String TVCProgramData::GetTaskListFolder() const { return IncludeTrailingPathDelimiter(DataFolder) + u"TaksList/"; }

String TVCProgramData::OptionsFileName() const { return IncludeTrailingPathDelimiter(DataFolder) + u"ozr.ini"; }

bool TVCProgramData::SaveOptions() {
  const String file = OptionsFileName();
  if (OptionsUnreadable) {
    // What is on the disk was never read: writing now would put the
    // defaults in place of the user's settings.
    GetDebugLog()->Add(u"Program data: " + file + u" could not be read at start; it is not replaced");
    return false;
  }
  // The folder is tried again on each save, so a failure at start does not rule out a later
  // success.
  if (!ForceDirectories(DataFolder) || !Options->SaveToFile(file)) {
    GetDebugLog()->Add(u"Program data: cannot write " + file);
    return false;
  }
  return true;
}

void TVCProgramData::LoadLanguage(const String& name) { LoadLanguageFrom(ProgramFolder, name); }

TVCProgramData* GetProgramData() {
  // The slot stays empty until the constructor returns, so nothing the constructor calls may call
  // GetProgramData: it would start building a second object.
  if (!DataSlot()) DataSlot() = MakeRef<TVCProgramData>(ExcludeTrailingPathDelimiter(ExeFolder()));
  return DataSlot().get();
}

void DoneProgramData() {
  DataSlot() = nullptr;
  TLanguageDocuments& documents = LanguageDocuments();
  documents.Current = nullptr;
  documents.English = nullptr;
}

void SetProgramDataForTest(TVCProgramData* data) { DataSlot() = TRefPtr<TVCProgramData>::Share(data); }

bool FilterVideoFiles(TStringList* files) {
  int32_t i = 0;
  while (i < files->GetCount()) {
    // The index moves on only when a name stays, because Delete shifts the next one into its
    // place. With a.avi, b.txt, c.mp4, b.txt goes at index 1 and c.mp4 is then tested at index 1.
    if (IndexOfFileExt(files->Get(i), VideoFileExtensions) < 0)
      files->Delete(i);
    else
      ++i;
  }
  return files->GetCount() > 0;
}
