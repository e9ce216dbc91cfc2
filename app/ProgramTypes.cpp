/*
 * Builds and owns the single settings store of the program. GetVCKivProgram makes it on demand in
 * StoreSlot from the program data and registers it with SetKivProgram. The constructor works out
 * version texts and folders, then either calls LoadSettings itself or, on a first run, leaves that
 * to the import's OnDone. LoadSettings therefore is the common last step: it reads the options,
 * sets scheme and language and calls OnLoaded. The store also hooks into shared objects
 * (translator, language documents, colour cache), and the destructor detaches the documents and
 * the cache.
 */
#include "app/ProgramTypes.h"

#include <memory>

#include "app/VCFormSeam.h"
#include "app/VCProgramData.h"
#include "core/io/tqStream.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqFileUtilsEx.h"
#include "core/log/tqLog.h"
#include "core/system/zqCommandLine.h"
#include "documents/locale/tqLocal.h"
#include "slides/objects/tqKivHostServices.h"
#include "widgets/TColorCache.h"

namespace {

std::unique_ptr<TVCKivProgram>& StoreSlot() {
  static std::unique_ptr<TVCKivProgram> store;
  return store;
}

String Joined(const String& folder, const String& name) { return IncludeTrailingPathDelimiter(folder) + name; }

// Appends the non-empty lines of a text file to the list. A missing file is normal and stays
// silent; one that exists but cannot be read is logged and adds nothing.
void ReadLines(const String& fileName, TStringList* list) {
  if (!FileExists(fileName)) return;
  TStream* stream = OpenStreamHook ? OpenStreamHook(fileName) : nullptr;
  TByteString bytes;
  if (!stream || !ReadTextAsUtf8(stream, true, bytes)) {
    GetDebugLog()->Add(u"Program settings: cannot read " + fileName);
    return;
  }
  const String text = bytes.ToStr();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of(u"\r\n", start);
    if (end == String::npos) end = text.size();
    // In "a\r\nb" the empty piece between "\r" and "\n" is dropped here, so both kinds of line
    // break work without a special case; blank lines vanish too.
    if (end > start) list->Add(text.substr(start, end - start));
    start = end + 1;
  }
}

bool HasSwitch(const char16_t* name) { return Switches() && Switches()->GetCommand(name) != nullptr; }

}  // namespace

// dataFolderExisted has three states: 0 forces a first run, while 1 and the default -1 leave the
// decision to whether the folder exists now.
TVCKivProgram::TVCKivProgram(const String& programFolder, std::function<void()> onLoaded, int dataFolderExisted)
    : OnLoaded(std::move(onLoaded)), StylePacks(MakeRef<TStringList>()) {
  // The lambda captures nothing and calls a static method, so it does not depend on this object's
  // lifetime.
  Translator() = [](String& result, const String& section, const String& key, const String& def) {
    result = Translate(section, key, def);
  };
  // A bare major number gets a minor part: "12" becomes "12.0", while a text with a dot is kept as
  // it is.
  Version = VersionMajor.find(u'.') == String::npos ? VersionMajor + u".0" : VersionMajor;
  if (Release.empty()) Release = u"0";
  Build = Release;
  PreRelease = Beta;
  ProgramName = ProductName;
  ProductFullTitle = ProductName + u" " + Version + Release + (Beta.empty() ? String() : u" " + Beta);

  ProgramFolder = ExcludeTrailingPathDelimiter(programFolder);
  AllFolder = ProgramFolder + u"/All";
  ButtonsFolderPath = AllFolder + u"/Buttons";
  ButtonsPath = ButtonsFolderPath + u"/";
  ButtonsFolder = ButtonsPath;

  ReadProgramFolders(Joined(ProgramFolder, u"Settings.ini"), CommonFolder, DataFolder);
  // The program data makes the data folder before the store exists, so the
  // store is told whether it was there.
  FirstRun = !DirectoryExists(DataFolder) || dataFolderExisted == 0;
  // FirstRun has to be settled before this point, because the calls below create the folder whose
  // absence it tests.
  ForceDirectories(CommonFolder);
  ForceDirectories(DataFolder);
  UserDocumentsFolder = GetDocumentsFolder(false, true) + u"Vistrelle/";
  OptionsFile = Joined(DataFolder, u"ozr.ini");

  // A leftover of an update that was unpacked and applied.
  const String updated = Joined(CommonFolder, u"UpdatedVersion");
  if (DirectoryExists(updated)) DeleteFolderTree(updated);

  // Starts as an empty document, so that the colour cache has a section to use even while a first
  // run still waits for the import dialog.
  Settings = MakeRef<TIniFile>();
  ForceDirectories(Joined(DataFolder, u"ConvertedImages"));
  ForceDirectories(Joined(DataFolder, u"MusicTimes"));
  GetColorCache()->AssignStore(TIniFile::GetOrAddSection(Settings.get(), u"ColorCache"));

  // On a later run OnLoaded is called from within this constructor, while StoreSlot is still
  // empty.
  if (!FirstRun) {
    LoadSettings();
    return;
  }
  // A first run offers the settings of an earlier version; the settings are
  // loaded once that is over, which may be after this returns (the dialog
  // does not wait).
  LoadLanguage(SystemLanguageName());
  ImportSettings = MakeRef<TKivImportSettings>();
  ImportSettings->OnDone = [this](TKivImportSettings*) { LoadSettings(); };
  // A beta build passes a marker such as "12.0 Beta", without the beta's own number, so it matches
  // folders of other betas of that version.
  ImportSettings->Run(DataFolder, GetVersionTitle(false), Beta.empty() ? String() : Version + u" Beta");
}

TVCKivProgram::~TVCKivProgram() {
  // The dialog may still hold the import object after the store is gone, and OnDone captured this
  // store; clearing it keeps a late answer from calling into freed memory.
  if (ImportSettings) ImportSettings->OnDone = nullptr;
  TLanguageDocuments& documents = LanguageDocuments();
  documents.Current = nullptr;
  documents.English = nullptr;
  // The cache is shared and points into Settings, which goes away with the store. It is detached
  // when it still uses this store's section; another owner's section is left alone.
  if (GetColorCache()->Store() &&
      GetColorCache()->Store() == TIniFile::FindSection(Settings.get(), u"ColorCache"))
    GetColorCache()->AssignStore(nullptr);
}

String TVCKivProgram::Translate(const String& section, const String& key, const String& def) {
  return ReadLanguageText(section, key, def);
}

void TVCKivProgram::LoadLanguage(const String& name) { LoadLanguageFrom(ProgramFolder, name); }

void TVCKivProgram::LoadSettings() {
  if (FileExists(OptionsFile) && !Settings->LoadFromFile(OptionsFile))
    GetDebugLog()->Add(u"Program settings: cannot read " + OptionsFile + u"; the options keep their defaults");
  // Assigned again after the load, so that the cache works on the section of the document as it
  // now stands.
  GetColorCache()->AssignStore(TIniFile::GetOrAddSection(Settings.get(), u"ColorCache"));
  StylesAndTransitionsFolder = AllFolder + u"/StylesAndTransitions";
  // The default is the same folder that MigrateStyleFolders fills, so merged styles are found
  // without an entry in the options.
  StylesAndEffectsFolder = TIniFile::ReadString(Settings.get(), u"Main", u"StylesAndEffectsFolder",
                                                UserDocumentsFolder + u"Styles and Transitions");
  StoreFolder = IncludeTrailingPathDelimiter(StylesAndEffectsFolder);
  // This getter and the next build on StylesAndEffectsFolder, so they must come after it is read.
  StylesFolder = GetUserSlideStylesFolder();
  EffectsFolder = GetUserTransitionsFolder();
  // A fresh list, so that loading again does not add the packs twice.
  StylePacks = MakeRef<TStringList>();
  ReadLines(Joined(CommonFolder, u"StylePacks/StylePacks.txt"), StylePacks.get());

  // The scheme: a switch of the command line, else what the converter's
  // appearance switch wrote ("Main"/"DarkMode"); the older "Appearance"
  // only when that key is absent.
  bool dark = true;
  // The dark switch is tested first and wins when both switches are given.
  if (HasSwitch(u"dark")) {
    dark = true;
  } else if (HasSwitch(u"light")) {
    dark = false;
  } else if (TIniList::FindValue(TIniFile::FindSection(Settings.get(), u"Main"), u"DarkMode")) {
    dark = TIniFile::ReadBool(Settings.get(), u"Main", u"DarkMode", true);
  } else {
    // 0 means dark here, and it is also the default, so a document with neither key gives the dark
    // scheme.
    dark = TIniFile::ReadInteger(Settings.get(), u"Options", u"Appearance", 0) == 0;
  }
  SetFormsDarkMode(dark);

  // The language: the user's choice in the converter whenever one was made;
  // the "Language_Detected" rule only without one.
  const String chosen = TIniFile::ReadString(Settings.get(), u"Options", u"CurrentLanguage", u"");
  String name = chosen;
  if (chosen.empty())
    name = TIniFile::ReadBool(Settings.get(), u"Options", u"Language_Detected", false) ? GetCurrentLanguage()
                                                                                       : SystemLanguageName();
  SetCurrentLanguage(name);
  LoadLanguage(GetCurrentLanguage());
  // Comes last, so that the callback finds folders, scheme and language in place.
  if (OnLoaded) OnLoaded();
}

String TVCKivProgram::GetVersionTitle(bool withRelease) const {
  return Version + (withRelease ? Release : String()) + (Beta.empty() ? String() : u" " + Beta);
}

String TVCKivProgram::GetTransitionsFolder() const { return StylesAndTransitionsFolder + u"/Transitions/"; }
String TVCKivProgram::GetSlideStylesFolder() const { return StylesAndTransitionsFolder + u"/Slide Styles/"; }
String TVCKivProgram::GetUserStylesFolder() const { return IncludeTrailingPathDelimiter(StylesAndEffectsFolder); }
String TVCKivProgram::GetUserSlideStylesFolder() const { return GetUserStylesFolder() + u"Slide Styles/"; }
String TVCKivProgram::GetUserTransitionsFolder() const { return GetUserStylesFolder() + u"Transitions/"; }

TVCKivProgram* GetVCKivProgram(const std::function<void()>& onLoaded) {
  if (!StoreSlot()) {
    TVCProgramData* data = GetProgramData();
    StoreSlot() = std::make_unique<TVCKivProgram>(data->ProgramFolder, onLoaded, data->DataFolderExisted ? 1 : 0);
    SetKivProgram(StoreSlot().get());
  } else if (onLoaded) {
    onLoaded();
  }
  return StoreSlot().get();
}

void InstallProgramTypes() {
  SetTextureResolution(1.0f);
  CreateKivProgramHook = [] { return static_cast<TKivProgram*>(GetVCKivProgram()); };
}

void DoneProgramTypes() {
  if (!StoreSlot()) return;
  // Unregistered before the store is freed, so that the project code is not left with a dangling
  // pointer.
  SetKivProgram(nullptr);
  StoreSlot().reset();
}
