// The converter window's commands: the actions set with its command ids and
// names, their captions (section "Menu", the name when a text is missing),
// the keyboard shortcuts of "ShortCut.ini" in the current folder, the menus
// (menu bar, File, Settings with languages and appearance, Help, and the
// file list's context menu) and the two handlers that decide each command's
// state and run it.
//
// The handlers talk to the window only through TConverterCommands, so the
// commands' rules can be exercised without a window and any window can serve
// them.
//
// The unit also holds the time text of a duration and the built-in data the
// preview and the option rows use.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "widgets/tqActions.h"

// Shared by the windows and the file information.
// "h:mm:ss" when there is an hour, else "mm:ss", of |Ms| / 1000 seconds; a
// negative value gets a leading "-" (3,723,000 gives 1:02:03, -1,000 gives
// -00:01).
String FormatTimeMs(int64_t Ms);
// The decimal text, with a leading "0" when the value is 9 or less.
String PadTwoDigits(int64_t Value);

namespace videoconverter {

// Command ids of the converter's actions.
enum TConverterCommand : uint32_t {
  cmdHelp = 32,
  cmdVCMacMenu = 1024,
  cmdMacHideVC = 1025,
  cmdMacHideOthers = 1026,
  cmdMacShowAll = 1027,
  cmdFile = 4096,
  cmdFileInfo = 4097,
  cmdFileAdd = 4098,
  cmdFileConvert = 4099,
  cmdFileExtractAudio = 4100,
  cmdHelpWebsite = 4129,
  cmdHelpAbout = 4131,
  cmdSettings = 6144,
  cmdLanguage = 6400,
  cmdLanguageItems = 6528,
  cmdDarkMode = 6656,
  cmdDarkModeTrue = 6657,
  cmdDarkModeFalse = 6658,
  cmdFileExit = 8191,
  cmdFileRemove = 8193,
  cmdContextInfo = 8194,
  cmdContextExtractAudio = 8196,
};

// The settings file of the shortcuts (read from the current folder) and its
// section, spelled as the users' files have it.
inline const char16_t* const kShortcutFileName = u"ShortCut.ini";
inline const char16_t* const kShortcutSection = u"SortCuts";

// What the commands need of the window.
class TConverterCommands {
 public:
  virtual ~TConverterCommands() = default;

  // Until the file list exists no state is decided.
  virtual bool ListReady() const = 0;
  virtual int32_t SelectedFileCount() const = 0;
  // Whether the current entry of the file list is among the selected ones.
  virtual bool CurrentFileSelected() const = 0;
  virtual int32_t CurrentFileIndex() const = 0;
  // The entry whose name is the context target; -1 for none.
  virtual int32_t ContextTargetIndex() const = 0;
  // The user-interface languages in menu order, and the current one.
  virtual std::vector<String> LanguageNames() const = 0;
  virtual String CurrentLanguageName() const = 0;

  virtual void ShowFileInfo(int32_t Index) = 0;
  virtual void AddFilesFromDialog() = 0;
  virtual void CreateTasks() = 0;
  virtual void ExtractAudio(int32_t Index) = 0;
  virtual void OpenWebPage() = 0;
  virtual void ShowAbout() = 0;
  virtual void SetLanguage(int32_t Index) = 0;
  virtual void SetAppearance(bool Dark) = 0;
  virtual void CloseWindow() = 0;
  virtual void RemoveSelected() = 0;
};

// The translation of Key in section "Menu"; the key itself when missing.
String TranslateMenuText(const String& Key);

// Gives every action the translation of its name as a literal caption; the
// language items keep none (they show the language names).
void SetConverterCaptions(TActionsSet* Set);

// The converter's actions (caption section "Actions"), with the shortcuts of
// FileName (section "SortCuts"; a missing file or section leaves every
// command without one, a text that does not parse is skipped) and with
// their captions. The caller owns the set.
TActionsSet* CreateConverterActions(const String& FileName = kShortcutFileName);

// Decides an action's state before it is shown or run.
void UpdateConverterAction(TConverterCommands& Window, TAction* Action);
// Runs an action; the ids without a command do nothing.
void ExecuteConverterAction(TConverterCommands& Window, TAction* Action);
// Registers both with the set; the window outlives the set's use of them.
void SetConverterHandlers(TActionsSet* Set, TConverterCommands* Window);

// The lists of the converter's menus, registered with (and freed by) the set.
struct TConverterMenus {
  TActionsList* File = nullptr;
  TActionsList* Settings = nullptr;
  TActionsList* Languages = nullptr;
  TActionsList* Appearance = nullptr;
  TActionsList* Help = nullptr;
  TActionsList* Context = nullptr;
};

// Builds the lists. The appearance marks are set here once: a change takes
// a restart, so they never move while the window is open.
TConverterMenus CreateConverterMenus(TActionsSet* Set, bool Dark);
// The menu bar: File, Settings and Help.
void AddConverterMenuBar(TMainMenuActionsHelper* Helper, TActionsSet* Set, const TConverterMenus& Menus);

// Built-in documents, UTF-8 with a byte-order mark: the project the preview
// shows while the file list is empty (a 1920 x 1080 screen, one empty
// slide), and the project of one video ("MainVideo" in "Slide1", filled in
// by the preview for a single file).
const std::string& BuiltInEmptyProject();
const std::string& BuiltInVideoProject();
// A 16 x 16 picture, 32 bits per pixel, in BMP form, for the option rows.
const std::string& BuiltInOptionBitmap();

}  // namespace videoconverter
