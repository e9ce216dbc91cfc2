// The program settings store that the project code asks for (GetKivProgram):
// the product family's version texts, the folders of buttons, styles and
// transitions, the options document "ozr.ini" (read, never written back), the
// user-interface language, the dark-mode choice and the recent colours. It
// is made when the project code first asks, and from then on its translator
// (section, then the English file; never "Common") and its language and
// scheme are the program's.
#pragma once

#include <functional>

#include "app/ImportSettings.h"
#include "core/containers/tqStrings.h"
#include "projects/tqKivProgram.h"

class TVCKivProgram : public TKivProgram {
 public:
  // programFolder: the executable's folder without trailing "/". onLoaded
  // runs after the settings are loaded. dataFolderExisted: whether the data
  // folder was there before the program data made it (a first run when
  // false); without it the store looks at the folder itself.
  explicit TVCKivProgram(const String& programFolder, std::function<void()> onLoaded = nullptr,
                         int dataFolderExisted = -1);
  ~TVCKivProgram() override;
  TVCKivProgram(const TVCKivProgram&) = delete;
  TVCKivProgram& operator=(const TVCKivProgram&) = delete;

  bool FirstRun = false;
  // The import of an earlier version's settings of a first run; the
  // settings are loaded when it is over.
  TRefPtr<TKivImportSettings> ImportSettings;
  std::function<void()> OnLoaded;
  bool SkipDurationFix = false;
  bool NextSlideDurationFix = false;
  String ButtonsPath;  // with a trailing "/"
  String CommonFolder;
  String DataFolder;
  String UserDocumentsFolder;  // with a trailing "/"
  String OptionsFile;
  String ProgramFolder;
  String AllFolder;
  String ButtonsFolderPath;  // without trailing "/"
  String StylesAndTransitionsFolder;
  String StylesAndEffectsFolder;
  String ProductName = u"Reeltune";
  String ProductFullTitle;
  String VersionMajor = u"12";
  String Release = u"5";
  String Beta;
  String CurrentProjectFile;
  TRefPtr<TStringList> StylePacks;

  // The translator the store installs: ReadLanguageText (section of the
  // current language, then of English, then the default).
  static String Translate(const String& section, const String& key, const String& def);
  void LoadLanguage(const String& name);
  void LoadSettings();
  String GetVersionTitle(bool withRelease) const;
  String GetTransitionsFolder() const;
  String GetSlideStylesFolder() const;
  String GetUserStylesFolder() const;
  String GetUserSlideStylesFolder() const;
  String GetUserTransitionsFolder() const;

  String CreationTool() const override { return ProductFullTitle; }
};

// GetKivProgram of the program: the store, made on the first call (with the
// callback as OnLoaded); a later callback runs at once.
TVCKivProgram* GetVCKivProgram(const std::function<void()>& onLoaded = nullptr);
// Module start: the show objects' texture factor 1.0 and the creation hook
// of GetKivProgram, so that the first project read makes the store.
void InstallProgramTypes();
// Module end: frees the store when it exists.
void DoneProgramTypes();
