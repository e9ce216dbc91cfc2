// The per-file options of a conversion preset as lines of the converter
// window's options list. Every property item of the preset gets a line with
// an editor of its kind; a change in an editor is written back into the item
// and reported to the owner, who stores the values into the presets of the
// selected files. Choices and check boxes show the sub-options of what is
// chosen below their line, a click on a caption puts the defaults back,
// three related time lines (start, length, end) are kept consistent with
// each other and with the duration of the current file, and a "Resolution"
// line shows the source size while its value is "Auto".
//
// The value "NoDefine" of an item means that the selected files differ in
// it: the editor then shows nothing (or a mixed check box) and writes
// nothing until the user sets a value.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "controls/tqDrawFrames.h"
#include "core/containers/tqHashLists.h"
#include "export/presets/tqVideoPreset.h"
#include "media/tqVideoSource.h"
#include "widgets/tqFrameOptionsList.h"
#include "widgets/tqFrameOptionsProps.h"

class TTrimHelper;

// A control and the translation key of its text (section "Property"), so
// the text can be translated again after a language change. For a choice
// the key is the untranslated choices joined by "|".
class TLocalizeControl : public TRefObject {
 public:
  TLocalizeControl(TFrameControl* AControl, const String& AKey) : Control(AControl), Key(AKey) {}
  TFrameControl* Control;
  String Key;
};

// How many lines a choice or a check box inserted below its own line.
class TDataInteger : public TRefObject {
 public:
  explicit TDataInteger(int32_t AValue) : Value(AValue) {}
  int32_t Value;
};

// The trimming bar's panel: an empty transparent panel that takes no mouse
// hits itself and has no value of its own.
class TVCOptionsPropProxy : public tqFrameOptionsProps::TOptionsPropProxy {
 public:
  using tqFrameOptionsProps::TOptionsPropProxy::TOptionsPropProxy;
};
TOptionsProp* CreateTrimPanelProp(TDrawFrame* Frame);

class TVCPropHelper : public TFrameHandler {
 public:
  // Line formats BaseFormat .. BaseFormat + 6 of the list are the editor's.
  enum : int32_t {
    lfFunction = 0,
    lfOpenDialog = 1,
    lfEdit = 2,
    lfHeader = 3,
    lfCheckBox = 4,
    lfResolution = 5,
    lfEnum = 6,
  };

  explicit TVCPropHelper(TFrameOptionsList* AList);
  static TVCPropHelper* Create(TFrameOptionsList* AList) { return new TVCPropHelper(AList); }

  TFrameOptionsList* List = nullptr;
  int32_t BaseFormat = 3;
  int32_t FirstLine = 0;  // the owner's lines above stay untouched
  int32_t UpdateCount = 0;
  int32_t SelectionCount = 0;
  String GlobalAspect = u"Auto";
  TVideoParams SourceParams;  // of the current file, read for "Resolution"
  TTrimHelper* TrimHelper = nullptr;
  TKIVVideoPreset* Preset = nullptr;  // while its lines are shown; not owned

  // After a value was written back: the options property holding the
  // control, and true.
  std::function<void(TOptionsProp* Prop, bool Flag)> OnValueChanged;
  // The preview position and the duration of the current file (ms).
  std::function<void(int64_t& Position, int64_t& Duration)> OnPreviewTimes;
  std::function<void(String& Name)> OnCurrentFileName;
  // Reads a file's parameters; false when it cannot be read. The default
  // goes through the media layer.
  std::function<bool(TVideoParams& Params, const String& FileName)> ReadFileParams;
  // How the trimming bar's frame loader opens files; nil: the media layer.
  std::function<TRefPtr<TFrameSource>(const String& FileName, TVideoParams& Params)> TrimSourceOpener;

  void LoadPreset(TKIVVideoPreset* APreset, int32_t Count);
  // Both accept nil and then answer false.
  static bool BeginUpdate(TVCPropHelper* Helper);
  static bool EndUpdate(TVCPropHelper* Helper);
  bool IsUpdating() const { return UpdateCount > 0; }
  void SetGlobalAspect(const String& Text) { GlobalAspect = Text; }
  TTrimHelper* GetTrimHelper() const { return TrimHelper; }
  void RetranslateAll();

  // The lines of a name (an item's full guid); empty when none.
  std::vector<TOptionsLine*> FindLines(const String& Name);
  // The item a control edits: its own tag, else its parents' up to its line.
  static TVCPropItem* ItemOf(TFrameControl* Control);

  void SetupLineFormats();
  int32_t AddPropItem(TVCPropItem* Item, int32_t Index);
  void ResetToDefault(TOptionsLine* Line);
  void WriteBackValue(TFrameControl* Control);
  void TimeChanged(TVCPropItem* Item);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  void Cleanup() override;

 private:
  TOptionsLine* InsertLine(int32_t& Index, int32_t Format);
  void Register(TOptionsLine* Line, const String& Name);
  void Unregister(TOptionsLine* Line);
  // Caption, spacer and the value control of the common kinds.
  TOptionsProp* AddCommonLine(TVCPropItem* Item, int32_t Index, int32_t Format, TOptionsPropFactory Factory,
                              const String& SetUp = String());
  int32_t AddCheckBoxLine(TVCPropItem* Item, int32_t Index);
  int32_t AddResolutionLine(TVCPropItem* Item, int32_t Index);
  int32_t AddTrimLine(TVCPropItem* Item, int32_t Index);
  void ShowBranch(TFrameControl* Control, TVCPropItem* Item, int32_t ChildIndex);
  void ShowEnumBranch(TFrameControl* Control);
  void ShowCheckBranch(TFrameControl* Control);
  void ShowResolution(TOptionsLine* Line, TVCPropItem* Item);
  void OpenFileDialog(TFrameControl* Button);
  void Retranslate(TLocalizeControl* Tag);
  void Localize(TFrameControl* Control, const String& Key);
  void SetTimeQuietly(TOptionsLine* Line, int64_t Ms);
  TFrameControl* ValueControl(TOptionsLine* Line);

  THashList* Registry_ = nullptr;
};

// The caption of an item's text through the translator (section
// "Property", the text as key and default).
String TranslatePropText(const String& Text);
// "Yes", "No" and the like compared ignoring case.
bool SamePropText(const String& A, const String& B);
