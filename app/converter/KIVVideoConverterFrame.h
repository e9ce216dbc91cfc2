// The converter's main window: the list of video files to convert with the
// options of the selected ones and a preview area above it, the top bar with
// the resolution choice, the bottom bar with "Add file" and "Convert" and the
// status bar, and "MainSettings.ini" in the data folder, which keeps the
// window's placement, its splitters and the user's choices between runs.
//
// User-interface thread only; the file-information worker reads the current
// file's media parameters and posts them back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/converter/KivEncoderOptionsFrame.h"
#include "app/converter/VCConverterActions.h"
#include "app/converter/VCFileInfo.h"
#include "app/converter/tqVCListView.h"
#include "controls/tqCommFrameControls.h"
#include "controls/tqFormServices.h"
#include "controls/tqFrameBorder.h"
#include "controls/tqFrameCaption.h"
#include "controls/tqKIVDialogTheme.h"
#include "controls/tqStdFrameControls.h"
#include "core/containers/tqStrings.h"
#include "documents/ini/tqIni.h"
#include "export/presets/tqVideoConverterBuilder.h"
#include "export/presets/tqVideoPreset.h"
#include "export/progress/KivAudioExport.h"
#include "platform/tqApplication.h"
#include "widgets/tqFrameComboBox.h"
#include "widgets/tqFrameEdit.h"
#include "widgets/tqFrameListBox.h"
#include "widgets/tqFrameOptionsList.h"
#include "widgets/tqFrameOptionsProps.h"
#include "widgets/tqFrameToolBar.h"

class TMenuDesc;
class TVCViewerPanel;
class TVCPropHelper;
class TProgressPanel;

namespace videoconverter {

// The resolutions of the chooser, in order ("Auto" first, "Custom" last).
const std::vector<String>& BuiltInAspectList();
// The size the custom edits start with.
inline constexpr int32_t kDefaultCustomWidth = 1920;
inline constexpr int32_t kDefaultCustomHeight = 1080;

// A preview build starts once the options stayed unchanged this long.
inline constexpr int64_t kPreviewDelayMs = 501;

// Merges the property blocks of B into those of A, writing the result into
// Target: a value both agree on is kept, one they differ in (or that only
// one of them has) becomes "NoDefine". B may be nil. True when any value was
// equal in both.
bool MergePropValues(TIniList* Target, const TIniList* A, const TIniList* B);

// The text with its first run of "#" replaced by the number when that run is
// exactly "##"; otherwise the text as it is.
String ReplaceCountMark(const String& Text, int64_t Number);

class TTopToolPanel : public TFramePanel {
 public:
  explicit TTopToolPanel(TDrawFrame* AFrame);

  TFrameCheckBox* UnitCheck = nullptr;  // "CheckBoxUnit"
  TFrameCaption* ResolutionCaption = nullptr;
  TFrameButton* Aspect = nullptr;  // "GlobalAspect"
  TComboHelper* AspectCombo = nullptr;
  TFrameButton* ShowTasks = nullptr;  // "BtnShowTasks"
  TFrameBorder* Border = nullptr;
  TFrameEdit* WidthEdit = nullptr;  // "GlobalWidth"
  TFrameCaption* TimesCaption = nullptr;
  TFrameEdit* HeightEdit = nullptr;  // "GlobalHeight"
  // Where the options list's value column starts (the caption's right edge
  // is one gap before it).
  int32_t ValueColumn = 0;

  // The chooser's item texts (translated), in list order.
  std::vector<String> AspectTexts;
  // Fills the chooser from the built-in list, keeping the chosen entry.
  void FillAspects();
  String AspectShown() const;
  void ShowAspect(const String& Text);
  bool CustomChosen() const;
  void Translate();
  void Layout();

  void Resize() override;
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
};

class TVCBottomToolPanel : public TFramePanel {
 public:
  explicit TVCBottomToolPanel(TDrawFrame* AFrame);

  TFramePanel* ToolBar = nullptr;
  TToolBarHelper* ToolBarHelper = nullptr;  // "ToolBarHelper"
  TFramePanel* StatusBar = nullptr;
  TToolBarHelper_StatusBar* StatusBarHelper = nullptr;  // "StatusBarHelper"

  TFrameButton* Button(const String& Name) const;
  TFrameCaption* Status(const String& Name) const;
  void SetStatus(const String& Name, const String& Text, int32_t MinWidth);
  void Translate();

  void Resize() override;
  int32_t GetHeight(int32_t ForWidth) override;
};

// The window serves the converter's commands: its menus, context menu and
// shortcuts run through the actions set.
class TMainFrame : public TFormComponent, public TConverterCommands {
 public:
  // Reader nil: the media probing. A non-empty task name opens that task.
  TMainFrame(TFrameControl* AOwner, const String& ATaskName, TVCFileParamsReader AReader = nullptr);

  // Entries of the file list: full names; duplicates are allowed.
  TRefPtr<TStringList> Files;
  TFramePanel* UpperPanel = nullptr;
  TFramePanel* ListPanel = nullptr;
  // The thumbnail strip of the file list (in ListPanel).
  TRefPtr<TVCListViewHelper> FileList;
  TFrameOptionsList* Options = nullptr;
  // Where the preview goes; the preview panel fills it.
  TFramePanel* PreviewArea = nullptr;
  TVCViewerPanel* Viewer = nullptr;
  TSplitterPanel* HorzSplitter = nullptr;
  TSplitterPanel* VertSplitter = nullptr;
  TTopToolPanel* TopPanel = nullptr;
  TVCBottomToolPanel* BottomPanel = nullptr;
  TRefPtr<TIniFile> Settings;  // "MainSettings.ini"
  TThreadVCFileInfo* FileInfo = nullptr;
  bool Loaded = false;
  String TaskId;
  bool TaskEdit = false;
  int32_t PresetMode = 1;
  int64_t PendingStatus = 0;  // clock stamp of a pending status refresh; 0 none
  int32_t UpdateCount = 0;
  String ContextTarget;  // the file the context menu's commands act on

  // The commands (with the shortcuts of "ShortCut.ini" in the current
  // folder), the lists of the menus, owned by the set, and the menu bar
  // built from them (nil when the form has no menu services or the window
  // is not the form's).
  TRefPtr<TActionsSet> Actions;
  TConverterMenus Menus;
  TRefPtr<TMainMenuActionsHelper> MainMenu;

  // Milliseconds of a monotonic clock (replaceable for tests).
  std::function<int64_t()> Clock;
  // Pops a menu up at a screen point (replaceable for tests); the window
  // keeps no reference to the description.
  std::function<void(TMenuDesc* Menu, int32_t X, int32_t Y)> PopupMenu;

  String SettingsFileName() const;
  void AddFiles(TStringList* Names);
  void AddFiles(const std::vector<String>& Names);
  void ListChanged();
  // The files go to the index: the listed ones (from a drag inside the
  // list) move there in their list order, others are inserted there.
  void DropFiles(int32_t AtIndex, TStringList* Names, bool External);
  int32_t CollectFiles(TStringList* List);
  int32_t CollectSelectedFiles(TStringList* List);
  String GetGlobalAspect();
  bool RemoveFile(const String& FileName);
  void RemoveSelected() override;
  void AddFilesFromDialog() override;
  // Convert: the encoder options dialog over the listed files.
  void ConvertFiles();

  // ---- conversion tasks ----
  // Writes the listed files, the preset, each file's values and the chosen
  // encoder options into the task folder named by the task id; once the
  // dialog is confirmed the task list is started and the window closes.
  void CreateTasks() override;
  // The window's task id, made on first use and kept for its lifetime.
  String GetTaskId();
  // Starts the program's task list without waiting; false when it could not
  // be started.
  bool RunTaskList();
  // Loads a stored task of the task list's folder for editing.
  void ShowStoredAspect(const String& Value);
  void OpenTask(const String& TaskName);
  // The command that starts the task list of a program.
  static std::vector<std::string> TaskListCommand(const String& Program);
  // The encoder options dialog (replaceable for tests): true with the
  // parameter string when confirmed. Empty: ShowEncoderOptions.
  std::function<bool(const TEncoderOptionsRequest& Request, String& Params)> EncoderOptions;
  // Starts a program by its argument vector without waiting (replaceable
  // for tests). Empty: the host's process start.
  std::function<bool(const std::vector<std::string>& Argv)> StartProgram;
  void ShowFileInfo(int32_t Index) override;
  void SetLanguage(int32_t Index) override;
  // Asks; only on "Restart" is the choice stored and the program restarted.
  void SetAppearance(bool Dark) override;
  void UpdateStatusBar();
  void Translate();
  void CurrentItemChanged();
  // The file list's context menu on that entry (Point in screen
  // coordinates), which becomes the context target.
  void ShowContextMenu(int32_t Index, const TPoint& ScreenPoint);

  // ---- the commands' view of the window ----
  bool ListReady() const override { return FileList != nullptr && Files != nullptr; }
  int32_t SelectedFileCount() const override { return SelectedCount(); }
  bool CurrentFileSelected() const override;
  int32_t CurrentFileIndex() const override { return CurrentIndex(); }
  int32_t ContextTargetIndex() const override;
  std::vector<String> LanguageNames() const override;
  String CurrentLanguageName() const override;
  void OpenWebPage() override;
  void ShowAbout() override;
  void CloseWindow() override;
  void LoadPlacement();
  void SavePlacement();
  void SetPresetMode(int32_t Mode);

  // ---- presets and preview ----
  // Where the packages and "presetlist.data" are: "PresetList" in the
  // program folder (empty: the one beside the executable).
  String PresetFolder;
  TPresetList PresetList;  // filled by FillPresetList
  TRefPtr<TKIVVideoPreset> Package;  // as loaded
  TRefPtr<TKIVVideoPreset> Preset;   // shows the selection's values
  TVCPropHelper* PropHelper = nullptr;
  TRefPtr<TThreadVCBuilder> Builder;
  bool FreshStart = false;
  int64_t PendingPreview = 0;  // clock stamp of a pending preview request; 0 none
  String LastPreviewId;        // the builder's id of the last request
  String LastPreviewFile;      // its first file
  int32_t PreviewRequests = 0;  // builds asked of the builder
  // The posted switch of the window to the 3D device's surface (nil when
  // none waits); released, it is cancelled.
  TCallHandle* SurfaceSwitch = nullptr;

  // The fixed rows on top of the options list: the group header of the
  // preset settings and, hidden, the preset chooser, whose change loads
  // the chosen package. The preset's own options follow from the third
  // row on.
  static constexpr int32_t kPresetHeaderFormat = 6, kPresetRowFormat = 1;
  TOptionsProp* PresetHeader = nullptr;
  TOptionsLine* PresetRow = nullptr;
  TOptionsProp* PresetCaption = nullptr;
  TComboProp* PresetCombo = nullptr;  // its button is "PresetComboList"
  // Column positions of the window's own line formats 0 to 2.
  void SetupOptionColumns();
  void BuildOptionsList();

  // The display texts of the packages, in listing order.
  void FillPresetList(std::vector<String>& Texts);
  // False when the package could not be read (no preset is current then).
  bool LoadPreset(const String& Name);
  // Only shows the entry of that display text (ignoring case) in the
  // chooser; loads nothing. False when no entry has that text.
  bool SelectPreset(const String& DisplayText);
  String SelectedPresetText() const { return PresetCombo ? PresetCombo->ShownText() : String(); }
  void UpdatePresetCopies();
  void ApplyResolution();
  void UpdateOptions();
  void RequestPreview(TRefObject* Sender, bool ApplyValues);
  void ClearPreview();
  // A built project (not taken over); dropped unless it answers the last
  // request and its file is still the one previewed.
  void PreviewReady(TIniFile* Project);
  // Saves the sound of a file (asking the format and the name, a ".mp3"
  // beside the file proposed) on the audio worker, its progress in a panel
  // over the file list.
  void ExtractAudio(int32_t Index) override;
  // Where the audio export asks and shows its progress; nil: the window's
  // own dialogs and panel. The converter nil: the real one.
  TAudioExportUI* AudioUI = nullptr;
  TConvertAudioFunc AudioConverter;
  TRefPtr<TKivAudioExport> AudioExport;
  TProgressPanel* ProgressPanel = nullptr;

  // The preset copy of a file-list entry, to change: an entry that still
  // shares its copy with others gets one of its own first. Nil when it has
  // none.
  TKIVVideoPreset* PresetOf(int32_t Index);
  // The copy the entry reads its values from, maybe shared: not to be
  // changed. Nil when it has none.
  TKIVVideoPreset* SharedPresetOf(int32_t Index) const;
  // Gives the entries' copies a change. Entries sharing a copy get one
  // changed copy, which they share in turn: the copy they shared stays as
  // it was for the others.
  void ChangePresetCopies(const std::vector<int32_t>& Indexes, const std::function<void(TKIVVideoPreset*)>& Change);

  int32_t CurrentIndex() const;
  std::vector<int32_t> SelectedIndexes() const;
  int32_t SelectedCount() const { return static_cast<int32_t>(SelectedIndexes().size()); }
  // The last-seen value stored under a control's name.
  String LastSeen(const String& Name) const;

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Resize() override;
  void DoTick() override;
  void UnhandledKey(TKeyboardData& Key) override;

 protected:
  void Cleanup() override;

 private:
  void SwitchSurfaceLater();
  void OnSurfaceSwitch(TRefObject* Sender, uint32_t Id, TEventParam Param);
  void CreateControls_();
  void CreateMenus();
  // The language of the list's position; stored in "ozr.ini" too when Store.
  void ApplyLanguage(int32_t Index, bool Store);
  void LayoutHorizontal();
  void LayoutVertical();
  void FileInfoReady(TVCFileData* Data);
  void HandleKey(TKeyboardData& Key);
  void ResolutionChanged(TFrameControl* Control, const String& Value);
  // The chooser's shown text names the package to load.
  void PresetChosen();
  // The entry of the preset list with that display text, ignoring case; -1.
  int32_t FindPresetEntry(const String& DisplayText) const;
  void StartPreviewBuild();
  void ReleaseEntry(int32_t Index);
  // A message box with one OK button.
  void Inform(const String& Text, bool Error);
  std::unique_ptr<TAudioExportUI> OwnAudioUI_;
  TVideoParams CurrentParams_;
  String CurrentParamsFile_;
  // The file information worker's reader, also asked on this thread for
  // what the options need at once (the file's duration and size).
  TVCFileParamsReader ParamsReader_;
  bool Minimised();
  int32_t PreviewHeight();

  TRefPtr<TIniFile> LastSeen_;  // values keyed by control name
  // Listed files hold their own preset copy only once a value of theirs
  // changes: until then they share a clone of the package, never changed in
  // place, so that a thousand dropped files cost no thousand clones.
  // FreshCopy_ is the one new entries share (made on first need after each
  // load); SharedCopies_ holds every copy entries may share.
  TRefPtr<TKIVVideoPreset> FreshCopy_;
  std::vector<TRefPtr<TKIVVideoPreset>> SharedCopies_;
  bool IsSharedCopy(const TKIVVideoPreset* Copy) const;
  // How many of these entries hold the copy.
  int32_t HoldersAmong(const TKIVVideoPreset* Copy, const std::vector<int32_t>& Indexes) const;
  // Drops the shared copies no entry holds any more.
  void PruneSharedCopies();
  TFrameControl* KeyRoot_ = nullptr;
  int64_t LastContextMenu_ = INT64_MIN;
  int32_t Current_ = 0;
  bool Placing_ = false;
  bool CustomSizeSet_ = false;
  bool KeepEmptySelection_ = false;
};

// Opens the converter window as the program's main window (closing it ends
// the program); the files go into its list. Nil when no window could be made.
TFormServices* OpenConverterWindow(const String& TaskName, TStringList* Files);

}  // namespace videoconverter
