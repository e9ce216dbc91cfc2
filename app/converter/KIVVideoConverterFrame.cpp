/*
 * Runs the converter's main window: the file list, the options and preview above it, and the bars
 * at top and bottom. Files holds the names, each with its preset copy as the entry's object;
 * entries share a copy until an edit separates them. UpdateOptions merges the selected copies into
 * Preset for display, and RequestPreview writes edits back. Status and preview requests are time
 * stamps that DoTick carries out after a delay. Results come through FileInfoReady and
 * PreviewReady, which drop those no longer wanted. UpdateCount above 0 mutes reactions to the
 * window's own changes.
 */
#include "app/converter/KIVVideoConverterFrame.h"

#include <algorithm>
#include <numeric>
#include <chrono>

#include "app/UnitAbout.h"
#include "app/VCFormSeam.h"
#include "app/VCProgramData.h"
#include "app/VCShellLaunch.h"
#include "app/VCViewerPanel.h"
#include "app/converter/KivEncoderOptionsFrame.h"
#include "app/converter/VCAudioExportOptions.h"
#include "app/converter/VCOptionProps.h"
#include "app/converter/VCProgressPanel.h"
#include "app/converter/VCTrimControl.h"
#include "app/converter/tqVCPropHelper.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqFrameDialogs.h"
#include "controls/tqMenuServices.h"
#include "core/base/zqTypes.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqStringUtils.h"
#include "documents/locale/tqLocal.h"
#include "documents/stores/tqIconUtils.h"
#include "platform/tqAppPostman.h"
#include "platform/tqApplication.h"
#include "platform/zqScreen.h"
#include "widgets/tqFrameList.h"
#include "widgets/tqFrameMessageBox.h"
#include "widgets/tqFrameSpinEditHelper.h"

namespace fc = tqFrameControls;

namespace videoconverter {

namespace {

// The gap between the bars' controls (unscaled).
constexpr int32_t G = 10;
constexpr int32_t kTopHeight = 40;
constexpr int32_t kDefaultPreviewHeight = 240;
constexpr int32_t kSplitterSize = 5;
// The message id of the file-information worker's results.
constexpr uint32_t kFileInfoMessage = 1;
// Below this a second context-menu request is taken for the same click.
constexpr int64_t kContextMenuGuardMs = 200;
// A pending status refresh waits this long for more selection changes.
constexpr int64_t kStatusDelayMs = 100;
// The range of the custom width and height.
constexpr double kMinCustomSide = 1, kMaxCustomSide = 16384;
constexpr uint32_t kVkDelete = 46, kVkSpace = 32;
// Kinds of the message box's stock icons and of the forms made.
constexpr int32_t kQuestionIcon = 3;
constexpr uint8_t kMainFormKind = 0;
// The video-files filter of the open dialog.
const String kVideoFilter = u"Video files|*.avi;*.mpg;*.mpeg;*.mp4;*.m4v;*.mkv;*.mov;*.wmv;*.flv;*.webm;*.ts;*.mts;"
                            u"*.m2ts;*.3gp;*.mxf|All files|*";

String Tr(const String& Section, const String& Key, const String& Def) { return TranslateText(Section, Key, Def); }

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SetCaptionText(TFrameControl* Control, const String& Text) {
  TFrameCaption* c = nullptr;
  if (auto* b = dynamic_cast<TFrameButton*>(Control)) c = b->GetCaptionControl();
  if (auto* b = dynamic_cast<TFrameCheckBox*>(Control)) c = b->GetCaptionControl();
  if (c) c->SetText(Text);
}

// A button's width for its caption: the text and a gap on either side.
int32_t ButtonWidthFor(TFrameButton* Button, int32_t Minimum) {
  // A caption 90 wide needs 110 unscaled, which beats a minimum of 100; the button's own wish wins
  // when it is larger still.
  TFrameCaption* c = Button->GetCaptionControl();
  const int32_t text = c ? c->GetWidth() + Button->ScaleX(2 * 10) : 0;
  return std::max({Minimum, text, Button->GetWidth()});
}

String ButtonText(TFrameControl* Control) {
  auto* b = dynamic_cast<TFrameButton*>(Control);
  TFrameCaption* c = b ? b->GetCaptionControl() : nullptr;
  return c ? c->Text : String();
}

TFrameButton* NewButton(TFrameControl* Parent, const String& Name) {
  TDrawFrame* frame = Parent->CreateChildFrame();
  return CreateButtonProc ? CreateButtonProc(frame, Name) : CreateFrameButton(frame, Name);
}

// A control 23 high in a bar of 40 sits at 8. One taller than its container starts at 0 rather
// than above the edge.
int32_t CentreY(TFrameControl* Container, int32_t Height) { return std::max(0, (Container->Height - Height) / 2); }

const String kStatusNames[] = {u"Status_SelectCount", u"Status_Resolution", u"Status_Duration", u"Status_FPS",
                               u"Status_FileName"};
// Parallel to kStatusNames. The 0 belongs to the file name, whose width Resize works out from what
// the others leave.
constexpr int32_t kStatusWidths[] = {100, 75, 90, 75, 0};

}  // namespace

// The untranslated values, whose order carries meaning. GetGlobalAspect finds a value by the index
// of its translated text, FillAspects falls back to the first, and CustomChosen takes the last for
// the custom size. A new size therefore belongs between "Auto" and "Custom".
const std::vector<String>& BuiltInAspectList() {
  static const std::vector<String> list{u"Auto",      u"800x600",   u"1024x768",  u"1280x720", u"1280x960",
                                        u"1440x1080", u"1920x1080", u"3840x2160", u"Custom"};
  return list;
}

// Replaces the first run of "#" if it is exactly two long, so nested calls fill the marks from
// left to right: "File ## from ##" with 3 and then 12 becomes "File 3 from 12". A first run of
// another length leaves the text alone, even when a proper mark follows.
String ReplaceCountMark(const String& Text, int64_t Number) {
  const size_t at = Text.find(u'#');
  if (at == String::npos) return Text;
  size_t end = at;
  while (end < Text.size() && Text[end] == u'#') ++end;
  if (end - at != 2) return Text;
  return Text.substr(0, at) + Utf8ToUnicode(std::to_string(Number)) + Text.substr(end);
}

// ---- top bar ------------------------------------------------------------

TTopToolPanel::TTopToolPanel(TDrawFrame* AFrame) : TFramePanel(AFrame) {
  SetName(u"TopToolPanel");
  // May stay null when no check box factory is installed, so each later use tests it.
  UnitCheck = CreateCheckBoxProc ? CreateCheckBoxProc(CreateChildFrame(), u"CheckBoxUnit") : nullptr;
  ResolutionCaption = CreateFrameCaption(CreateChildFrame(), u"ResolutionCaption");
  Aspect = NewButton(this, u"GlobalAspect");
  if (TFrameCaption* c = Aspect->GetCaptionControl()) {
    c->SetAlignment(0);
    c->SetIndent(ScaleX(G));
  }
  AspectCombo = AttachComboHelper(this, Aspect, true);
  ShowTasks = NewButton(this, u"BtnShowTasks");
  // Sized by the bar's layout (at least 100 wide), not by the button.
  ShowTasks->SetWidthMode(0);
  Border = new TFrameBorder(CreateChildFrame());
  Border->Style = fbFlat;
  Border->SetSides(bdTop | bdBottom);
  Border->FitToParent = true;
  Border->SetSize(Width, Height);
  WidthEdit = CreateEdit(CreateChildFrame());
  WidthEdit->SetName(u"GlobalWidth");
  TimesCaption = CreateFrameCaption(CreateChildFrame(), u"TimesCaption");
  TimesCaption->SetText(u"x");
  HeightEdit = CreateEdit(CreateChildFrame());
  HeightEdit->SetName(u"GlobalHeight");
  for (TFrameEdit* e : {WidthEdit, HeightEdit})
    if (TSpinEditHelper* spin = AttachSpinEditHelper(e)) spin->SetRange(kMinCustomSide, kMaxCustomSide);
  // The defaults go in once; later layouts leave what the user typed.
  WidthEdit->SetText(IntToStr(kDefaultCustomWidth));
  HeightEdit->SetText(IntToStr(kDefaultCustomHeight));
  // A pick is shown first, then laid out because the custom edits appear or vanish with it. The
  // changed event comes last, so that the window reads the new text.
  AspectCombo->OnSelect = [this](TComboHelper*, TFrameControl*, const String& Text, bool) {
    ShowAspect(Text);
    Layout();
    Aspect->FireEvent(fc::fcChanged);
  };
  FillAspects();
}

void TTopToolPanel::FillAspects() {
  // The choice is carried over by index, since the texts change with the language. The old text
  // must be looked up before AspectTexts is refilled. Nothing found gives -1, which the clamp
  // below turns into the first entry.
  const String shown = AspectShown();
  int32_t chosen = -1;
  for (size_t i = 0; i < AspectTexts.size(); ++i)
    if (AspectTexts[i] == shown) chosen = static_cast<int32_t>(i);
  AspectTexts.clear();
  for (const String& value : BuiltInAspectList()) AspectTexts.push_back(Tr(u"VideoOutput", value, value));
  AspectCombo->Items = AspectTexts;
  ShowAspect(AspectTexts[static_cast<size_t>(std::max(chosen, 0))]);
}

String TTopToolPanel::AspectShown() const { return ButtonText(Aspect); }

void TTopToolPanel::ShowAspect(const String& Text) {
  TFrameCaption* c = Aspect->GetCaptionControl();
  if (!c) return;
  // The caption's filter is taken off while the text is set and put back afterwards, so that the
  // entry appears exactly as it stands in AspectTexts. AspectShown is compared with those texts,
  // and an altered one would match none.
  const TCaptionTextFilter filter = std::exchange(c->TextFilter, nullptr);
  c->SetText(Text);
  c->TextFilter = filter;
}

bool TTopToolPanel::CustomChosen() const { return !AspectTexts.empty() && AspectShown() == AspectTexts.back(); }

void TTopToolPanel::Translate() {
  if (UnitCheck) SetCaptionText(UnitCheck, Tr(u"Menu", u"Menu_UnitAllFiles", u"?UnitAllFiles?"));
  ResolutionCaption->SetText(Tr(u"Common", u"Resolution", u"?Resolution?"));
  SetCaptionText(ShowTasks, Tr(u"Common", u"BtnShowTasks", u"?Show Tasks?"));
  FillAspects();
  Layout();
}

void TTopToolPanel::Layout() {
  const bool custom = CustomChosen();
  int32_t x = ScaleX(2 * G);
  if (UnitCheck) {
    const int32_t w = UnitCheck->GetWidth(), h = UnitCheck->GetHeight(w);
    UnitCheck->SetBoundsRect(TRect{x, CentreY(this, h), x + w, CentreY(this, h) + h});
    x += w;
  }
  const int32_t cw = ResolutionCaption->GetWidth(), ch = ResolutionCaption->GetHeight(cw);
  // The caption ends one gap before ValueColumn, so the button starts on that column: with a
  // column at 260 and a caption 70 wide, the caption starts at 180 and the button at 260,
  // unscaled. When the check box reaches too far right, a distance of three gaps from it wins and
  // the button moves along.
  const int32_t captionLeft = std::max(x + ScaleX(3 * G), ValueColumn - ScaleX(G) - cw);
  ResolutionCaption->SetBoundsRect(TRect{captionLeft, CentreY(this, ch), captionLeft + cw, CentreY(this, ch) + ch});
  x = captionLeft + cw + ScaleX(G);
  const int32_t aw = ButtonWidthFor(Aspect, ScaleX(125)), ah = Aspect->GetHeight(aw);
  Aspect->SetBoundsRect(TRect{x, CentreY(this, ah), x + aw, CentreY(this, ah) + ah});
  x += aw + ScaleX(3 * G);
  const int32_t ew = ScaleX(75), eh = ScaleY(23);
  WidthEdit->SetBoundsRect(TRect{x, CentreY(this, eh), x + ew, CentreY(this, eh) + eh});
  x += ew + ScaleX(G);
  const int32_t tw = TimesCaption->GetWidth(), th = TimesCaption->GetHeight(tw);
  TimesCaption->SetBoundsRect(TRect{x, CentreY(this, th), x + tw, CentreY(this, th) + th});
  x += tw + ScaleX(G);
  HeightEdit->SetBoundsRect(TRect{x, CentreY(this, eh), x + ew, CentreY(this, eh) + eh});
  for (TFrameControl* c : {static_cast<TFrameControl*>(WidthEdit), static_cast<TFrameControl*>(TimesCaption),
                           static_cast<TFrameControl*>(HeightEdit)})
    c->SetVisible(custom);
  // Placed from the right edge, independent of the running x, so it keeps its place when the
  // custom edits come and go.
  const int32_t bw = ButtonWidthFor(ShowTasks, ScaleX(100)), bh = ShowTasks->GetHeight(bw);
  const int32_t bx = Width - ScaleX(2 * G) - bw;
  ShowTasks->SetBoundsRect(TRect{bx, CentreY(this, bh), bx + bw, CentreY(this, bh) + bh});
}

void TTopToolPanel::Resize() {
  TFramePanel::Resize();
  Layout();
}

void TTopToolPanel::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFramePanel::HandleEvent(Sender, EventId, Param);
}

// ---- bottom bar ---------------------------------------------------------

TVCBottomToolPanel::TVCBottomToolPanel(TDrawFrame* AFrame) : TFramePanel(AFrame) {
  SetName(u"BottomToolPanel");
  ToolBar = new TFramePanel(CreateChildFrame());
  ToolBar->SetName(u"ToolBar");
  ToolBarHelper = CreateToolBarHelper(ToolBar, u"ToolBarHelper", true);
  StatusBar = new TFramePanel(CreateChildFrame());
  StatusBar->SetName(u"StatusBar");
  StatusBarHelper = CreateStatusBarHelper(StatusBar, u"StatusBarHelper", true);
  for (TToolBarHelper* h : {ToolBarHelper, static_cast<TToolBarHelper*>(StatusBarHelper)}) {
    // Resize counts the same margins and spacing when it works out the file name's width; the two
    // must change together.
    h->SetMargins(ScaleX(5), ScaleY(2), ScaleX(5), ScaleY(2));
    h->SetSpacing(ScaleX(7));
  }
  ToolBarHelper->AddControl(0, CreateToolBarButton, u"BtnAddFile", u",,100");
  ToolBarHelper->AddControl(1, CreateToolBarButton, u"BtnConvert", u",,100");
  // Disabled until ListChanged finds at least one file.
  if (TFrameControl* convert = ToolBarHelper->FindControl(u"BtnConvert")) convert->SetEnabled(false);
  for (int32_t i = 0; i < 5; ++i)
    StatusBarHelper->AddControl(i, CreateStatusCaption, kStatusNames[i], IntToStr(kStatusWidths[i]));
  for (TFrameControl* p : {static_cast<TFrameControl*>(this), static_cast<TFrameControl*>(StatusBar)}) {
    auto* line = new TFrameBorder(p->CreateChildFrame());
    line->Style = fbFlat;
    line->SetSides(bdTop);
    line->FitToParent = true;
    line->SetSize(p->Width, p->Height);
  }
}

TFrameButton* TVCBottomToolPanel::Button(const String& Name) const {
  return dynamic_cast<TFrameButton*>(ToolBarHelper->FindControl(Name));
}

TFrameCaption* TVCBottomToolPanel::Status(const String& Name) const {
  return dynamic_cast<TFrameCaption*>(StatusBarHelper->FindControl(Name));
}

void TVCBottomToolPanel::SetStatus(const String& Name, const String& Text, int32_t MinWidth) {
  if (TFrameCaption* c = Status(Name)) c->SetText(Text);
  const int32_t index = StatusBarHelper->IndexOf(StatusBarHelper->FindControl(Name));
  // A MinWidth of 0 changes the text alone and keeps the cell's minimum width.
  if (index >= 0 && MinWidth > 0) StatusBarHelper->SetMinWidth(index, MinWidth);
}

void TVCBottomToolPanel::Translate() {
  SetCaptionText(Button(u"BtnAddFile"), Tr(u"Common", u"BtnAddFile", u"?Add file?"));
  SetCaptionText(Button(u"BtnConvert"), Tr(u"Menu", u"Menu_File_Convert", u"?Convert?"));
  ToolBarHelper->Relayout();
}

// Unscaled 43 for the tool bar and 24 for the status bar, 67 in all. Resize places the two with
// the same numbers.
int32_t TVCBottomToolPanel::GetHeight(int32_t) { return ScaleY(40 + 3) + ScaleY(24); }

void TVCBottomToolPanel::Resize() {
  TFramePanel::Resize();
  ToolBar->SetBoundsRect(TRect{0, 0, Width, ScaleY(40 + 3)});
  StatusBar->SetBoundsRect(TRect{0, Height - ScaleY(24), Width, Height});
  // The file name takes what is left up to the right margin.
  int32_t used = ScaleX(5) + ScaleX(5);
  // Unscaled, the margins take 10, the four fixed cells 340 and the gaps after them 28, together
  // 378. A window 1000 wide leaves 622 for the file name, and one narrower than 378 leaves 0.
  for (int32_t i = 0; i < 4; ++i) used += ScaleX(kStatusWidths[i]) + ScaleX(7);
  const int32_t rest = std::max(0, Width - used);
  if (TFrameControl* name = StatusBarHelper->FindControl(kStatusNames[4])) {
    name->SetSize(rest, name->Height);
    StatusBarHelper->Relayout();
  }
}

// ---- the window -----------------------------------------------------------

TMainFrame::TMainFrame(TFrameControl* AOwner, const String& ATaskName, TVCFileParamsReader AReader)
    : TFormComponent(AOwner, true, false, true) {
  SetName(u"MainFrame");
  Clock = MonotonicMs;
  PopupMenu = [this](TMenuDesc* Menu, int32_t X, int32_t Y) {
    // The menu gets a reference of its own, because ShowContextMenu drops the one it holds as soon
    // as it returns.
    TRefObject::AddRef(Menu);
    ShowPopupMenu(FormServices, Menu, X, Y, true);
  };
  LastSeen_ = MakeRef<TIniFile>();
  // One reader serves the worker behind the status bar and the options list, so both see the same
  // parameters for a file.
  ParamsReader_ = AReader ? std::move(AReader) : TVCFileParamsReader(ReadVCFileParams);
  FileInfo = new TThreadVCFileInfo(
      kFileInfoMessage, [this](uint32_t, TVCFileData* Data) { FileInfoReady(Data); }, ParamsReader_);
  if (FormServices) FormServices->SetMinSize(TPoint{ScaleX(800), ScaleY(600)});
  // Unhandled keys are heard at the root control. Its destruction is heard too, so that Cleanup
  // does not reach for a root that has gone.
  KeyRoot_ = RootControl(this);
  if (KeyRoot_) KeyRoot_->GetEvents()->AddHandlers({fc::fcUnhandledKey, fc::fcDestroying}, this);

  Settings = MakeRef<TIniFile>();
  Settings->LoadFromFile(SettingsFileName());
  TIniList* aspects = TIniFile::FindSection(Settings.get(), u"AspectList");
  // The replacement is numbered from 1: item1 is "Auto" and item9 is "Custom".
  if (!aspects || aspects->Count() <= 1) {
    // Too short a list offers no choice: the built-in one replaces it.
    if (aspects) aspects->Clear();
    const auto& list = BuiltInAspectList();
    for (size_t i = 0; i < list.size(); ++i)
      TIniFile::WriteString(Settings.get(), u"AspectList", u"item" + IntToStr(static_cast<int32_t>(i + 1)), list[i]);
  }
  PendingStatus = 0;
  PresetMode = 1;
  // Made before the controls, whose construction ends in loading a preset, and that walks the file
  // list.
  Files = MakeRef<TStringList>();
  // Before the controls: building the options list loads the chosen preset.
  if (TVCProgramData* data = GetProgramData())
    PresetFolder = IncludeTrailingPathDelimiter(data->ProgramFolder) + u"PresetList";
  CreateMenus();
  CreateControls_();

  TVCProgramData* data = GetProgramData();
  const String language = TIniFile::ReadString(Settings.get(), u"Main", u"Localization", GetCurrentLanguage());
  int32_t index = -1;
  if (data && data->Languages)
    for (int32_t i = 0; i < data->Languages->GetCount(); ++i)
      if (SameTextIgnoreCase(data->Languages->Get(i), language)) index = i;
  // Applied, not stored: "ozr.ini" is written on the user's choices only,
  // so that a first run still finds the data folder without one (and the
  // settings store offers an older version's settings).
  if (index >= 0)
    ApplyLanguage(index, false);
  else if (data)
    data->LoadLanguage(String());

  // From here on a moved splitter is written to the settings. The moves fired while the controls
  // were being built would otherwise have overwritten the stored sizes with the starting ones.
  Loaded = true;
  LoadPlacement();
  TaskEdit = false;
  TaskId.clear();
  if (!ATaskName.empty()) OpenTask(ATaskName);
  Resize();
  Translate();
}

void TMainFrame::CreateMenus() {
  // The actions come first: the menus are made from them, and the handlers link them to this
  // window. Cleanup cuts that link again.
  Actions = TRefPtr<TActionsSet>::Adopt(CreateConverterActions());
  SetConverterHandlers(Actions.get(), this);
  // The appearance marks show what the program runs with: a change takes a
  // restart, so they stay as they are while the window is open.
  Menus = CreateConverterMenus(Actions.get(), GetFormsDarkMode());
  // Only the form's own window has a menu bar (an embedded one has none).
  if (!FormServices || FormServices->Control != Owner || !FormServices->GetMenuServices()) return;
  MainMenu = MakeRef<TMainMenuActionsHelper>(FormServices, nullptr);
  AddConverterMenuBar(MainMenu.get(), Actions.get(), Menus);
}

void TMainFrame::ConvertFiles() { CreateTasks(); }

String TMainFrame::SettingsFileName() const {
  TVCProgramData* data = GetProgramData();
  return IncludeTrailingPathDelimiter(data ? data->DataFolder : String()) + u"MainSettings.ini";
}

void TMainFrame::CreateControls_() {
  UpperPanel = new TFramePanel(CreateChildFrame());
  UpperPanel->SetName(u"UpperPanel");
  ListPanel = new TFramePanel(CreateChildFrame());
  ListPanel->SetName(u"ListPanel");
  FileList = MakeRef<TVCListViewHelper>(ListPanel, FormServices);
  FileList->ListView->GetEvents()->AddHandler(fc::fcActiveChildChanged, this);
  FileList->OnCollectFiles = [this](TStringList* List) { return CollectSelectedFiles(List); };
  FileList->OnDrop = [this](int32_t At, TStringList* Names, bool External) { DropFiles(At, Names, External); };
  FileList->OnSelectionChanged = [this] {
    // Selection changes made by the window itself are skipped here; the code that makes them
    // brings the rest up to date.
    if (UpdateCount > 0) return;
    // A selection change: the status waits briefly for more of them.
    PendingStatus = Clock();
    // 0 means that nothing is pending, so a clock reading of 0 is stored as 1.
    if (PendingStatus == 0) PendingStatus = 1;
    ScheduleTickSafe(this);
  };
  FileList->OnContextMenu = [this](TFrameControl*, tqDrawFrameUtils::TMouseData& m) {
    TFrameFileListView* view = FileList->ListView;
    const int32_t at = view->ItemIndexAtPoint(m.ScreenPos);
    // A click beside the items acts on the current file.
    ShowContextMenu(at >= 0 ? at : CurrentIndex(), m.ScreenPos);
  };
  FileList->OnNothingAdded = [this](int32_t) {
    BottomPanel->SetStatus(u"Status_FileName",
                           Tr(u"MainForm", u"Msg_NoVideoFiles", u"No video files were added."), 0);
  };

  Options = CreateOptionsList(UpperPanel);
  Options->SetFitToOwner(false);
  Options->SetEnabled(false);
  Options->SetClipped(true);
  Options->LineColor = 0xFF808080u;
  // The preview panel fills this area; its screen is named so.
  PreviewArea = new TFramePanel(UpperPanel->CreateChildFrame());
  PreviewArea->SetName(u"PreviewArea");
  Viewer = new TVCViewerPanel(PreviewArea->CreateChildFrame(), FormServices);
  if (TFrameShowViewer* v = Viewer->GetViewer()) v->SetName(u"ViewerScreen");
  PreviewArea->GetEvents()->AddHandler(fc::fcResize, this);

  HorzSplitter = new TSplitterPanel(CreateChildFrame(), soHorizontal);
  HorzSplitter->SetName(u"HorzSplitter");
  HorzSplitter->SetSize(Width, ScaleY(kSplitterSize));
  HorzSplitter->SetPosition(0, Height - ScaleY(kDefaultPreviewHeight));
  if (TSplitHelper_* h = AttachHorzSplitter(HorzSplitter, nullptr, nullptr)) h->SetMinSizes(ScaleX(240), ScaleX(160));
  VertSplitter = new TSplitterPanel(CreateChildFrame(), soVertical);
  VertSplitter->SetName(u"VertSplitter");
  VertSplitter->SetSize(ScaleX(kSplitterSize), Height);
  VertSplitter->SetPosition(Width / 2, 0);
  if (TSplitHelper_* h = AttachVertSplitter(VertSplitter, nullptr, nullptr)) h->SetMinSizes(ScaleX(480), ScaleX(120));
  for (TFrameControl* s : {static_cast<TFrameControl*>(HorzSplitter), static_cast<TFrameControl*>(VertSplitter)})
    s->GetEvents()->AddHandler(fc::fcMoved, this);

  TopPanel = new TTopToolPanel(CreateChildFrame());
  if (TopPanel->UnitCheck) TopPanel->UnitCheck->GetEvents()->AddHandler(fc::fcChanged, this);
  TopPanel->Aspect->GetEvents()->AddHandler(fc::fcChanged, this);
  TopPanel->WidthEdit->GetEvents()->AddHandler(fc::fcChanged, this);
  TopPanel->HeightEdit->GetEvents()->AddHandler(fc::fcChanged, this);
  TopPanel->ShowTasks->GetEvents()->AddHandler(fc::fcClick, this);
  // The last-seen values start as shown, so that a layout or translation
  // that shows the same values applies nothing.
  for (TFrameControl* c : {static_cast<TFrameControl*>(TopPanel->Aspect),
                           static_cast<TFrameControl*>(TopPanel->WidthEdit),
                           static_cast<TFrameControl*>(TopPanel->HeightEdit)}) {
    auto* e = dynamic_cast<TFrameEdit*>(c);
    TIniFile::WriteString(LastSeen_.get(), u"LastSeen", GetName(c), e ? e->GetText() : ButtonText(c));
  }

  BottomPanel = new TVCBottomToolPanel(CreateChildFrame());
  BottomPanel->ToolBarHelper->OnClick = [this](TToolBarHelper* Helper, int32_t Index) {
    const String name = GetName(Helper->GetControl(Index));
    if (name == u"BtnAddFile")
      AddFilesFromDialog();
    else if (name == u"BtnConvert")
      ConvertFiles();
  };
  // The first layout, run through the same event as a user's move. It waits until the bottom bar
  // exists, because LayoutHorizontal does nothing without it.
  HorzSplitter->FireEvent(fc::fcMoved);
  VertSplitter->FireEvent(fc::fcMoved);
  SetupOptionColumns();
  // Last, because its final event loads the chosen preset, and that reads the top bar, enables the
  // options and asks for a preview.
  BuildOptionsList();
}

void TMainFrame::SetupOptionColumns() {
  auto r = [this](int32_t X) { return Options->ScaleX(X); };
  const int32_t g = r(G), right = Options->Width - 2 * g;
  // With a scale of 1 the gap is 10 and the value column is at 260. The last format then has its
  // columns at 20, 260, 335, 345, 420, 430 and the right edge, which is the list's width less 20.
  // The right edge is why this runs again whenever the list is resized.
  const int32_t value = 2 * g + r(240);
  const std::vector<std::vector<int32_t>> formats = {
      {g},
      {2 * g, value, right},
      {2 * g, value, value + r(75), value + r(75) + g, value + 2 * r(75) + g, value + 2 * r(75) + 2 * g, right},
  };
  for (size_t i = 0; i < formats.size(); ++i)
    if (TOptionsLineFormat* f = Options->GetLineFormat(static_cast<int32_t>(i))) {
      f->Clear();
      for (int32_t x : formats[i]) f->AddColumn(x);
    }
}

void TMainFrame::BuildOptionsList() {
  PresetHeader = Options->AddGroup(Tr(u"Common", u"PresetSettings", u"?Preset Settings?"), kPresetHeaderFormat)->Props[0];
  PresetRow = Options->AddLine(kPresetRowFormat);
  PresetCaption = PresetRow->AddProp(CreateRowCaptionProp, Tr(u"Common", u"PresetName", u"?PresetName?"));
  PresetCombo = static_cast<TComboProp*>(PresetRow->AddProp(CreateComboProp));
  PresetCombo->Button->SetName(u"PresetComboList");
  // The display texts are the chooser's list as they stand (a "|" in one
  // is no separator), looked up ignoring case.
  std::vector<String> texts;
  FillPresetList(texts);
  PresetCombo->Combo->Items = texts;
  // The first preset is shown as a fallback; SelectPreset changes that if there is one called
  // "Main".
  if (!texts.empty()) PresetCombo->ShowText(texts.front());
  SelectPreset(u"Main");
  // A pick shows on the button, whose caption change is the button's.
  PresetCombo->Button->GetEvents()->AddHandler(fc::fcChanged, this);
  // The preset stays the one chosen here: the row is not offered.
  PresetRow->SetVisible(false);
  Options->ArrangeLines(0);
  PresetCombo->Button->FireEvent(fc::fcChanged);
}

bool TMainFrame::Minimised() { return FormServices && FormServices->IsMinimized(); }

int32_t TMainFrame::PreviewHeight() {
  return TIniFile::ReadInteger(Settings.get(), u"Main", u"PreviewHeight", ScaleY(kDefaultPreviewHeight));
}

void TMainFrame::Resize() {
  TFormComponent::Resize();
  // Resizing can come before the bars exist. A minimised window is not laid out, so its tiny size
  // does not squeeze the panels.
  if (!TopPanel || Minimised()) return;
  TopPanel->SetBoundsRect(TRect{0, 0, Width, ScaleY(kTopHeight)});
  Placing_ = true;
  // The splitter keeps its distance from the bottom edge: a height of 960 with 240 stored puts it
  // at 720 to 725, unscaled. Placing_ keeps the move this causes from being taken for the user's;
  // the layout is called by hand below.
  HorzSplitter->SetBoundsRect(TRect{0, Height - PreviewHeight(), Width, Height - PreviewHeight() + ScaleY(kSplitterSize)});
  Placing_ = false;
  LayoutHorizontal();
}

void TMainFrame::LayoutHorizontal() {
  if (!BottomPanel) return;
  const int32_t bottomHeight = BottomPanel->GetHeight(Width);
  BottomPanel->SetBoundsRect(TRect{0, Height - bottomHeight, Width, Height});
  // Both panels depend on the splitter's place. The max calls keep a panel's bottom from rising
  // above its top when the window is too low for the stored height.
  const int32_t top = TopPanel->Height, split = HorzSplitter->GetBoundsRect().Top;
  UpperPanel->SetBoundsRect(TRect{0, top, Width, std::max(top, split)});
  ListPanel->SetBoundsRect(
      TRect{0, HorzSplitter->GetBoundsRect().Bottom + 1, Width, std::max(split, Height - bottomHeight)});
  const int32_t vx = VertSplitter->GetBoundsRect().Left;
  Placing_ = true;
  VertSplitter->SetBoundsRect(TRect{vx, top, vx + ScaleX(kSplitterSize), std::max(top, split)});
  Placing_ = false;
  LayoutVertical();
}

void TMainFrame::LayoutVertical() {
  if (!Options) return;
  const TRect v = VertSplitter->GetBoundsRect();
  Options->SetBoundsRect(TRect{0, 0, v.Left, UpperPanel->Height});
  if (PresetRow) {
    // The last columns end at the list's width.
    SetupOptionColumns();
    Options->ArrangeLines(0);
  }
  PreviewArea->SetBoundsRect(TRect{v.Right, 0, UpperPanel->Width, UpperPanel->Height});
  // The top bar lines its size button up with the options' value column, so it is laid out again
  // after the columns have moved.
  TopPanel->ValueColumn = Options->GetLineFormat(0)->Count() > 2 ? Options->GetLineFormat(0)->Positions[2] : v.Left / 2;
  TopPanel->Layout();
}

void TMainFrame::LoadPlacement() {
  Placing_ = true;
  // Stored form positions are applied, and later saved, only where the form is the window's own
  // control; an embedded one leaves its host's place alone.
  const String text = TIniFile::ReadString(Settings.get(), u"Main", u"MainFormSizePos", u"0,0,,,1");
  if (FormServices && FormServices->Control == Owner)
    TFormServices::LoadFormPosition(FormServices, text, GetScreen()->GetWorkArea(), ScaleX(1400), ScaleY(960));
  const int32_t h = PreviewHeight();
  HorzSplitter->SetPosition(0, Height - h);
  LayoutHorizontal();
  const int32_t w = TIniFile::ReadInteger(Settings.get(), u"Main", u"PreviewWidth", VertSplitter->GetPosition().X);
  VertSplitter->SetPosition(w, VertSplitter->GetPosition().Y);
  LayoutVertical();
  Placing_ = false;
  // "PresetName" is not shown in the chooser here: the chooser would then
  // name another package than the one loaded at construction, and Convert
  // takes the package's name from the chooser.
}

void TMainFrame::SavePlacement() {
  // Cleanup and a restart for a new appearance both come through here. Settings must still exist,
  // as must the splitter and Preset, so Cleanup calls it before it lets go of them.
  if (!Settings) return;
  if (Preset) TIniFile::WriteString(Settings.get(), u"Main", u"PresetName", Preset->GetName());
  TIniFile::WriteInteger(Settings.get(), u"Main", u"PreviewHeight", PreviewHeight());
  TIniFile::WriteInteger(Settings.get(), u"Main", u"PreviewWidth", VertSplitter->GetPosition().X);
  if (FormServices && FormServices->Control == Owner) {
    String placement;
    TFormServices::SaveFormPosition(placement, FormServices, GetScreen()->GetWorkArea());
    TIniFile::WriteString(Settings.get(), u"Main", u"MainFormSizePos", placement);
  }
  const String name = SettingsFileName();
  ForceDirectories(ExtractFilePath(name, false));
  // A failed write is logged and goes no further, so closing the window is not held up.
  if (!Settings->SaveToFile(name)) GetDebugLog()->Add(u"Converter: cannot write " + name);
}

// ---- the file list ------------------------------------------------------------

void TMainFrame::AddFiles(TStringList* Names) {
  if (!Names) return;
  // Names alone are copied; objects attached to the given list are not taken over.
  std::vector<String> names;
  for (int32_t i = 0; i < Names->GetCount(); ++i) names.push_back(Names->Get(i));
  AddFiles(names);
}

void TMainFrame::AddFiles(const std::vector<String>& Names) {
  // The whole batch goes in before the single ListChanged, so a thousand files cost one refresh of
  // the view, the options and the preview.
  for (const String& n : Names)
    if (!n.empty()) Files->Add(n);
  ListChanged();
}

// An empty list keeps Current_ at 0, so callers must ask here: -1 says that there is no file.
int32_t TMainFrame::CurrentIndex() const { return Files->GetCount() ? Current_ : -1; }

std::vector<int32_t> TMainFrame::SelectedIndexes() const {
  std::vector<int32_t> out;
  TFrameFileListView* view = FileList ? FileList->ListView : nullptr;
  // The view is walked from the top, so the indexes come out ascending.
  for (int32_t i = 0; view && i < view->GetCount(); ++i)
    if (view->IsItemSelected(i)) out.push_back(i);
  return out;
}

void TMainFrame::ListChanged() {
  const String remembered = CurrentIndex() >= 0 ? Files->Get(CurrentIndex()) : String();
  // Updating the view changes its selection and active item; the count mutes the handlers for that
  // until the list and Current_ agree again.
  ++UpdateCount;
  // Items of files still listed are kept, and with them their selection.
  FileList->Update(Files.get());
  TFrameFileListView* view = FileList->ListView;
  const int32_t count = Files->GetCount();
  if (!remembered.empty()) {
    const int32_t now = Files->IndexOf(remembered);
    if (now >= 0) Current_ = now;
  }
  // With the last of three files removed, index 2 becomes 1. An empty list leaves 0.
  Current_ = count ? std::clamp(Current_, 0, count - 1) : 0;
  if (count) view->SetItemIndex(Current_);
  // The commands on the context target (and their shortcuts) need a listed
  // file: a target that is gone, or none yet, becomes the current file.
  if (!count)
    ContextTarget.clear();
  else if (Files->IndexOf(ContextTarget) < 0)
    ContextTarget = Files->Get(Current_);
  Options->SetEnabled(count > 0);
  if (TFrameButton* convert = BottomPanel->Button(u"BtnConvert")) convert->SetEnabled(count > 0);
  // Some file is selected after a change, so that the options have something to show. A drop from
  // outside asks for an empty selection and is left with it.
  if (count && !KeepEmptySelection_ && SelectedIndexes().empty()) view->SetItemSelected(Current_, true);
  --UpdateCount;
  // After the count is lowered, since RequestPreview returns at once while it is raised. New
  // entries get their preset copy first, because UpdateOptions reads the copies of the selected
  // files.
  UpdatePresetCopies();
  UpdateOptions();
  RequestPreview(this, false);
  UpdateStatusBar();
}

int32_t TMainFrame::CollectFiles(TStringList* List) {
  if (!List) return 0;
  int32_t n = 0;
  // Files missing from the disk are passed over. The others go in with their preset copies as
  // objects, and the result is the number added by this call.
  for (int32_t i = 0; i < Files->GetCount(); ++i)
    if (FileExists(Files->Get(i))) {
      List->AddObject(Files->Get(i), Files->GetObject(i));
      ++n;
    }
  return n;
}

int32_t TMainFrame::CollectSelectedFiles(TStringList* List) {
  if (!List) return 0;
  int32_t n = 0;
  for (int32_t i : SelectedIndexes())
    if (i < Files->GetCount() && FileExists(Files->Get(i))) {
      List->AddObject(Files->Get(i), Files->GetObject(i));
      ++n;
    }
  return n;
}

void TMainFrame::DropFiles(int32_t AtIndex, TStringList* Names, bool External) {
  if (!Names || Names->GetCount() == 0) return;
  const int32_t count = Files->GetCount();
  int32_t at = std::clamp(AtIndex, 0, count);
  if (External) {
    // Each insertion moves the place on by one, which keeps the dropped order: X and Y dropped at
    // 1 into A, B give A, X, Y, B. An insertion that is refused does not move it.
    for (int32_t i = 0; i < Names->GetCount(); ++i)
      if (!Names->Get(i).empty() && Files->Insert(at, Names->Get(i))) ++at;
    Current_ = std::clamp(AtIndex, 0, Files->GetCount() - 1);
    // Dropped files come in unselected, and nothing else is selected.
    ++UpdateCount;
    FileList->ListView->ClearSelection();
    --UpdateCount;
    KeepEmptySelection_ = true;
    ListChanged();
    KeepEmptySelection_ = false;
    return;
  }
  // The entries that move: for every dragged name the next entry of that
  // name, so a file listed twice moves as often as it was dragged.
  std::vector<bool> moving(static_cast<size_t>(count), false);
  for (int32_t k = 0; k < Names->GetCount(); ++k)
    for (int32_t i = 0; i < count; ++i)
      if (!moving[static_cast<size_t>(i)] && Files->Get(i) == Names->Get(k)) {
        moving[static_cast<size_t>(i)] = true;
        break;
      }
  // The new order: the staying entries before the drop index, the moving
  // ones, the rest.
  std::vector<int32_t> order;
  // The drop index counts the dragged entries too, so the ones before it are left out. Dragging A
  // and C of A, B, C, D to index 3 leaves only B before that index: insertAt is 1, and the new
  // order is B, A, C, D.
  int32_t insertAt = 0;
  for (int32_t i = 0; i < at; ++i)
    if (!moving[static_cast<size_t>(i)]) ++insertAt;
  for (int32_t i = 0; i < count; ++i)
    if (!moving[static_cast<size_t>(i)]) order.push_back(i);
  std::vector<int32_t> moved;
  for (int32_t i = 0; i < count; ++i)
    if (moving[static_cast<size_t>(i)]) moved.push_back(i);
  order.insert(order.begin() + insertAt, moved.begin(), moved.end());
  // Applied by exchanges, so every entry keeps its object.
  std::vector<int32_t> where(static_cast<size_t>(count)), at_(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) where[static_cast<size_t>(i)] = at_[static_cast<size_t>(i)] = i;
  // where[e]: the position of original entry e; at_[p]: the entry at p.
  for (int32_t p = 0; p < count; ++p) {
    // Position p receives its entry by one exchange, and positions before p are final by then.
    // Both tables are corrected for the two entries that moved, since a later step looks up where
    // its entry has gone meanwhile.
    const int32_t e = order[static_cast<size_t>(p)];
    const int32_t q = where[static_cast<size_t>(e)];
    if (q == p) continue;
    Files->Exchange(p, q);
    const int32_t other = at_[static_cast<size_t>(p)];
    std::swap(at_[static_cast<size_t>(p)], at_[static_cast<size_t>(q)]);
    where[static_cast<size_t>(e)] = p;
    where[static_cast<size_t>(other)] = q;
  }
  // The first of the moved files becomes the current one; a drag that matched no entry leaves the
  // current index alone.
  if (!moved.empty()) Current_ = insertAt;
  ListChanged();
}

bool TMainFrame::RemoveFile(const String& FileName) {
  // Removes the first entry of that name. The view, options and preview are not refreshed here;
  // ListChanged does that.
  const int32_t at = Files->IndexOf(FileName);
  if (at < 0) return false;
  ReleaseEntry(at);
  return true;
}

void TMainFrame::RemoveSelected() {
  std::vector<int32_t> selected = SelectedIndexes();
  if (selected.empty()) return;
  std::sort(selected.begin(), selected.end());
  // From the highest index down: removing entry 3 before entry 1 leaves index 1 valid, while the
  // other way round the entry at 3 would have moved to 2.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it)
    if (*it < Files->GetCount()) ReleaseEntry(*it);
  // The selection went with the files; the current entry is clamped.
  ++UpdateCount;
  FileList->ListView->ClearSelection();
  --UpdateCount;
  ListChanged();
}

void TMainFrame::AddFilesFromDialog() {
  auto dialog = MakeRef<TFrameFormOpenDialog>(FormServices, this);
  dialog->Options = odAllowMultiSelect;
  String folder = TIniFile::ReadString(Settings.get(), u"Main", u"AddFileFolder", String());
  dialog->InitialFolder = folder.empty() ? folder : IncludeTrailingPathDelimiter(folder);
  dialog->Filter = kVideoFilter;
  // Cancelling, or picking nothing, leaves the list and the remembered folder unchanged.
  if (!dialog->Execute() || dialog->Files.empty()) return;
  Files->GetCount();
  AddFiles(dialog->Files);
  Current_ = Files->GetCount() - 1;
  ++UpdateCount;
  FileList->ListView->ClearSelection();
  FileList->ListView->SetItemSelected(Current_, true);
  FileList->ListView->SetItemIndex(Current_);
  --UpdateCount;
  // The next dialog starts in the folder of the first picked file. The value reaches the disk with
  // SavePlacement.
  TIniFile::WriteString(Settings.get(), u"Main", u"AddFileFolder", ExtractFilePath(dialog->Files.front(), false));
  UpdateStatusBar();
}

void TMainFrame::ShowFileInfo(int32_t Index) {
  if (Index < 0 || Index >= Files->GetCount()) return;
  ::ShowFileInfo(Files->Get(Index), 2, FormServices);
}

void TMainFrame::CurrentItemChanged() {
  if (CurrentIndex() >= 0) ContextTarget = Files->Get(CurrentIndex());
  UpdateOptions();
  RequestPreview(this, false);
  UpdateStatusBar();
  // The status bar is up to date now, so a refresh that was waiting for the selection to settle is
  // dropped.
  PendingStatus = 0;
}

// ---- status bar -----------------------------------------------------------

void TMainFrame::UpdateStatusBar() {
  TToolBarHelper_StatusBar* bar = BottomPanel->StatusBarHelper;
  // The cells are changed as one update. An empty list clears them all; several selected files
  // show a count alone, since size, duration and rate differ between files; otherwise the current
  // file is described.
  bar->BeginUpdate();
  const int32_t count = Files->GetCount();
  const int32_t selected = SelectedCount();
  if (count == 0) {
    for (const String& n : kStatusNames) BottomPanel->SetStatus(n, String(), 0);
  } else if (selected > 1) {
    String t = Tr(u"StatusBar", u"Status_SelectCount", u"Selected ## from ##?");
    t = ReplaceCountMark(ReplaceCountMark(t, selected), count);
    BottomPanel->SetStatus(kStatusNames[0], t, ScaleX(100));
    for (int32_t i = 1; i < 5; ++i) BottomPanel->SetStatus(kStatusNames[i], String(), 0);
  } else {
    String t = Tr(u"StatusBar", u"Status_SelectCountN", u"File ## from ##?");
    // The index counts from 0 and the text from 1: entry 2 of 12 files reads "File 3 from 12".
    t = ReplaceCountMark(ReplaceCountMark(t, CurrentIndex() + 1), count);
    BottomPanel->SetStatus(kStatusNames[0], t, ScaleX(100));
    BottomPanel->SetStatus(kStatusNames[4], ExtractFileName(Files->Get(CurrentIndex())), ScaleX(170));
    // Size, duration and frame rate arrive later through FileInfoReady.
    FileInfo->Request(Files->Get(CurrentIndex()));
  }
  bar->EndUpdate();
}

void TMainFrame::FileInfoReady(TVCFileData* Data) {
  // The worker answers late, so its result is checked against the window as it is now. It is
  // dropped when it failed, when the list is empty, when two or more files are selected, or when
  // another file has become current.
  if (!Data || !Data->GetOk()) return;
  if (Files->GetCount() == 0 || CurrentIndex() < 0) return;
  if (SelectedCount() >= 2) return;
  if (Data->FileName != Files->Get(CurrentIndex())) return;
  const TVideoParams& p = Data->Params;
  CurrentParams_ = p;
  CurrentParamsFile_ = Data->FileName;
  BottomPanel->SetStatus(kStatusNames[1], IntToStr(p.Width) + u"x" + IntToStr(p.Height), ScaleX(75));
  BottomPanel->SetStatus(kStatusNames[2], FormatTimeMs(p.DurationMsRounded()), ScaleX(90));
  BottomPanel->SetStatus(kStatusNames[3],
                         Tr(u"VideoOutput", u"FPS", u"FPS") + u" " +
                             FrameRateText(p.RateNumerator, p.RateDenominator, 2),
                         ScaleX(75));
}

// ---- resolution -----------------------------------------------------------

String TMainFrame::LastSeen(const String& Name) const {
  return TIniFile::ReadString(LastSeen_.get(), u"LastSeen", Name, String());
}

String TMainFrame::GetGlobalAspect() {
  const String shown = TopPanel->AspectShown();
  const auto& values = BuiltInAspectList();
  // The shown text is translated, so its index leads to the untranslated value. For the custom
  // entry the two edits are joined as typed: 1920 and 1080 give "1920x1080". A text that matches
  // no entry gives an empty result.
  for (size_t i = 0; i < TopPanel->AspectTexts.size(); ++i) {
    if (TopPanel->AspectTexts[i] != shown) continue;
    const String& value = values[i];
    if (SameTextIgnoreCase(value, u"Custom")) return TopPanel->WidthEdit->GetText() + u"x" + TopPanel->HeightEdit->GetText();
    return SameTextIgnoreCase(value, u"Auto") ? String(u"Auto") : value;
  }
  return String();
}

void TMainFrame::ResolutionChanged(TFrameControl* Control, const String& Value) {
  const String name = GetName(Control);
  // The change event can come without a new value, for instance from a layout. Only a value that
  // differs from the last one applied goes on, since ApplyResolution touches the preset copies of
  // all files and asks for a new preview.
  if (LastSeen(name) == Value) return;
  TIniFile::WriteString(LastSeen_.get(), u"LastSeen", name, Value);
  ApplyResolution();
}

// Mode 1 previews the current file and mode 0 all listed files. It is merely stored here;
// StartPreviewBuild and PreviewReady read it.
void TMainFrame::SetPresetMode(int32_t Mode) { PresetMode = Mode; }

// ---- presets, per-file options and preview --------------------------------------

namespace {

String PropValueOrDefault(const TIniList* Block) {
  // An absent or empty value counts as the default, so a file left at the default compares equal
  // to one where the same value was typed.
  String v = TIniList::ReadString(Block, u"value", String());
  return v.empty() ? TIniList::ReadString(Block, u"default", String()) : v;
}

const String kNoDefine = u"NoDefine";

// The workers' results must reach the user-interface thread: without a box
// of the platform's they would wait in a queue nobody delivers.
void EnsureUiPostBoxes() {
  if (!CreateAppPostBoxHook)
    CreateAppPostBoxHook = [](const TPostHandler& H) -> TPostBox* { return Postman()->CreatePostBox(H); };
}

}  // namespace

// Builds in Target the properties of A, level by level, with what A and B agree on. Values 5 and 5
// give 5, while 5 and 8, or 5 and nothing, give "NoDefine"; two empty ones leave the block without
// a value. Properties found in B alone are left out. The result tells whether some property, at
// whatever depth, had equal values.
bool MergePropValues(TIniList* Target, const TIniList* A, const TIniList* B) {
  if (!Target || !A) return false;
  bool anyEqual = false;
  for (TIniObject* x = TIniList::FirstObject(A); x; x = TIniList::NextObject(A, x)) {
    const String name = TIniItem::GetName(x);
    TIniObject* y = B ? TIniList::FindObject(B, name) : nullptr;
    auto* block = new TIniObject(Target, name, x->IniClassName());
    if (y) {
      const String a = PropValueOrDefault(x), b = PropValueOrDefault(y);
      if (a.empty() && b.empty()) {
      } else if (a.empty() || b.empty() || a != b) {
        TIniList::WriteString(block, u"value", kNoDefine);
      } else {
        TIniList::WriteString(block, u"value", a);
        anyEqual = true;
      }
    } else {
      // B lacks this property: its value is kept only where it equals A's own default.
      const String v = TIniList::ReadString(x, u"value", String());
      if (!v.empty() && v == TIniList::ReadString(x, u"default", String())) {
        TIniList::WriteString(block, u"value", v);
        TIniList::WriteString(block, u"default", v);
      }
    }
    anyEqual |= MergePropValues(block, x, y);
  }
  return anyEqual;
}

// For reading. Other entries may hold the same copy, so a caller that means to change it goes
// through PresetOf or ChangePresetCopies. The result is null where the entry has no preset.
TKIVVideoPreset* TMainFrame::SharedPresetOf(int32_t Index) const {
  return Files ? dynamic_cast<TKIVVideoPreset*>(Files->GetObject(Index)) : nullptr;
}

bool TMainFrame::IsSharedCopy(const TKIVVideoPreset* Copy) const {
  return Copy && std::any_of(SharedCopies_.begin(), SharedCopies_.end(),
                             [Copy](const TRefPtr<TKIVVideoPreset>& p) { return p.get() == Copy; });
}

void TMainFrame::PruneSharedCopies() {
  // The list's own reference is the last one: no entry (and no build)
  // holds the copy.
  std::erase_if(SharedCopies_, [](const TRefPtr<TKIVVideoPreset>& p) { return p->RefCount() <= 1; });
}

// Gives the entry a copy that it shares with no other, cloning on first need. If cloning fails the
// entry keeps the shared copy and the caller gets null.
TKIVVideoPreset* TMainFrame::PresetOf(int32_t Index) {
  TKIVVideoPreset* copy = SharedPresetOf(Index);
  if (!IsSharedCopy(copy)) return copy;
  TKIVVideoPreset* own = copy->Clone();
  if (!own) return nullptr;
  // The clone's first reference passes to the entry, and the reference the entry had on the shared
  // copy is given back by hand.
  Files->PutObject(Index, own);
  TRefObject::Free(copy);  // the entry's reference
  PruneSharedCopies();
  return own;
}

int32_t TMainFrame::HoldersAmong(const TKIVVideoPreset* Copy, const std::vector<int32_t>& Indexes) const {
  // An index given twice must count once, because the number is compared with a reference count
  // and an entry holds a single reference.
  std::vector<int32_t> unique(Indexes);
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  return static_cast<int32_t>(
      std::count_if(unique.begin(), unique.end(), [&](int32_t i) { return SharedPresetOf(i) == Copy; }));
}

// Changes the copies of the given entries and keeps them shared where they were. Say entries 0, 1
// and 2 hold P, which with the shared list makes 4 references. Changing all three finds 3 holders
// plus 1, so P changes in place. Changing 0 and 1 finds 2 plus 1, so P is cloned once, both
// entries take the clone, and entry 2 keeps P as it was.
void TMainFrame::ChangePresetCopies(const std::vector<int32_t>& Indexes,
                                    const std::function<void(TKIVVideoPreset*)>& Change) {
  // Shared copy before the change, the changed one its entries share after.
  std::vector<std::pair<TKIVVideoPreset*, TKIVVideoPreset*>> changed;
  std::vector<TKIVVideoPreset*> inPlace;
  for (int32_t i : Indexes) {
    TKIVVideoPreset* copy = SharedPresetOf(i);
    if (!copy) continue;
    // Already changed for an earlier entry that holds the same copy; Change must run once per
    // copy.
    if (std::find(inPlace.begin(), inPlace.end(), copy) != inPlace.end()) continue;
    // A copy held by none but these entries (and the shared list) changes
    // in place: every key typed into an option would clone it again
    // otherwise. Not the copy new files start from, nor one a preview
    // build still reads (its reference counts too).
    if (!IsSharedCopy(copy) || (copy != FreshCopy_.get() && copy->RefCount() == HoldersAmong(copy, Indexes) + 1)) {
      Change(copy);
      inPlace.push_back(copy);
      continue;
    }
    // Entries that shared a copy before the change share its one clone afterwards.
    auto it = std::find_if(changed.begin(), changed.end(), [copy](const auto& c) { return c.first == copy; });
    TKIVVideoPreset* next = it != changed.end() ? it->second : nullptr;
    if (!next) {
      next = copy->Clone();
      if (!next) continue;
      Change(next);
      // The shared list takes over the clone's first reference; each entry adds its own below.
      SharedCopies_.push_back(TRefPtr<TKIVVideoPreset>::Adopt(next));
      changed.emplace_back(copy, next);
    }
    TRefObject::AddRef(next);
    Files->PutObject(i, next);
    TRefObject::Free(copy);
  }
  // Pruned after the loop: until then the shared list keeps the old copies alive, and the pointers
  // in changed go on naming the copies they were noted for.
  if (!changed.empty()) PruneSharedCopies();
}

void TMainFrame::ReleaseEntry(int32_t Index) {
  // The entry owns its preset copy.
  TRefObject::Free(Files->ExtractObject(Index));
}

void TMainFrame::FillPresetList(std::vector<String>& Texts) {
  Texts.clear();
  // Texts and PresetList.Entries are filled together. The chooser holds display names, and
  // FindPresetEntry leads from those back to the entry whose Name is loaded.
  PresetList = ListVideoPresets(PresetFolder);
  for (const TPresetListEntry& e : PresetList.Entries) Texts.push_back(e.DisplayName);
}

int32_t TMainFrame::FindPresetEntry(const String& DisplayText) const {
  for (size_t i = 0; i < PresetList.Entries.size(); ++i)
    if (SameTextIgnoreCase(PresetList.Entries[i].DisplayName, DisplayText)) return static_cast<int32_t>(i);
  return -1;
}

bool TMainFrame::SelectPreset(const String& DisplayText) {
  const int32_t at = FindPresetEntry(DisplayText);
  if (at < 0 || !PresetCombo) return false;
  // The window hears the chooser's change: held off, so nothing loads.
  ++UpdateCount;
  PresetCombo->ShowText(PresetList.Entries[static_cast<size_t>(at)].DisplayName);
  --UpdateCount;
  return true;
}

void TMainFrame::PresetChosen() {
  const int32_t at = PresetCombo ? FindPresetEntry(PresetCombo->ShownText()) : -1;
  if (at >= 0) LoadPreset(PresetList.Entries[static_cast<size_t>(at)].Name);
}

bool TMainFrame::LoadPreset(const String& Name) {
  // Two objects come from one package. Package stays as it was read and supplies the defaults for
  // new files; Preset is a clone that the options show and edit. The old preset goes first, so a
  // failed load leaves none rather than one that does not match the chooser.
  Preset.reset();
  const String folder = PresetFolder.empty() ? PresetListFolder() : IncludeTrailingPathDelimiter(PresetFolder);
  Package = TRefPtr<TKIVVideoPreset>::Adopt(LoadPresetPackage(Name, folder));
  // New files start with this package's defaults; files that keep their
  // copy keep what they share.
  FreshCopy_.reset();
  if (Package) Preset = TRefPtr<TKIVVideoPreset>::Adopt(Package->Clone());
  if (!Preset) {
    GetDebugLog()->Add(u"Converter: the preset " + Name + u" cannot be read");
    // The options shown belonged to the preset just released.
    if (PropHelper && Options->Count() > PropHelper->FirstLine) Options->DeleteLines(PropHelper->FirstLine, Options->Count() - 1);
    if (PropHelper) PropHelper->Preset = nullptr;
    return false;
  }
  // The entries get copies of the new preset before the chosen resolution is written into them and
  // into Preset.
  UpdatePresetCopies();
  ApplyResolution();
  UpdateOptions();
  // The next preview starts from the beginning and plays, instead of going on at the old position.
  // PreviewReady clears the mark.
  FreshStart = true;
  RequestPreview(this, false);
  return true;
}

void TMainFrame::UpdatePresetCopies() {
  if (!Files) return;
  const String name = Preset ? Preset->GetName() : String();
  for (int32_t i = 0; i < Files->GetCount(); ++i) {
    TKIVVideoPreset* copy = SharedPresetOf(i);
    // A copy made from another preset is dropped and replaced below; one of the same name keeps
    // the file's edits.
    if (copy && copy->GetName() != name) {
      Files->PutObject(i, nullptr);
      TRefObject::Free(copy);
      copy = nullptr;
    }
    // A new file starts with the package's defaults, not the options shown.
    if (copy || !Package) continue;
    // New files share a single clone. A thousand of them cost one Clone call, and its count is
    // then 1002: the entries, FreshCopy_ and the shared list. The count of FreshCopy_ itself keeps
    // PruneSharedCopies from dropping it.
    if (!FreshCopy_) {
      FreshCopy_ = TRefPtr<TKIVVideoPreset>::Adopt(Package->Clone());
      if (!FreshCopy_) continue;
      SharedCopies_.push_back(FreshCopy_);
    }
    TRefObject::AddRef(FreshCopy_.get());
    Files->PutObject(i, FreshCopy_.get());
  }
  PruneSharedCopies();
}

void TMainFrame::ApplyResolution() {
  TopPanel->Layout();  // the custom edits show only for "Custom"
  String value = GetGlobalAspect();
  if (SameTextIgnoreCase(value, u"Auto")) value = u"Auto";
  // The options list may not exist yet during the first load; UpdateOptions makes it and gives it
  // the same value.
  if (PropHelper) PropHelper->SetGlobalAspect(value);
  if (!Preset) return;
  auto set = [&](TKIVVideoPreset* p) {
    if (TVCPropItem* item = p ? p->FindPropByPath(u"Resolution") : nullptr) item->SetValue(value);
  };
  set(Preset.get());
  // The resolution is global: it goes into the copy of each listed file, selected or not.
  std::vector<int32_t> all(static_cast<size_t>(Files->GetCount()));
  std::iota(all.begin(), all.end(), 0);
  ChangePresetCopies(all, set);
  UpdateOptions();
  RequestPreview(this, true);
}

void TMainFrame::UpdateOptions() {
  // Loading values into the options raises changes of its own, which must not start another load
  // on top.
  if (PropHelper && PropHelper->IsUpdating()) return;
  if (!Preset) return;
  const std::vector<int32_t> selected = SelectedIndexes();
  auto accumulated = MakeRef<TIniList>();
  bool first = true;
  // The first file's values start the result and each further file is merged into it. A single
  // selected file is therefore shown as it is, and several show what they agree on.
  for (int32_t i : selected) {
    TKIVVideoPreset* copy = SharedPresetOf(i);
    if (!copy) continue;
    auto values = MakeRef<TIniList>();
    copy->SavePropValues(values.get());
    if (first) {
      accumulated = values;
      first = false;
      continue;
    }
    auto merged = MakeRef<TIniList>();
    MergePropValues(merged.get(), accumulated.get(), values.get());
    accumulated = merged;
  }
  // "NoDefine" goes in too, so the options show where the files differ.
  if (!first) Preset->LoadPropValues(accumulated.get(), false);
  // Made on the first call and kept. Its callbacks reach back into this window, so Cleanup frees
  // it before the files and presets go.
  if (!PropHelper) {
    PropHelper = TVCPropHelper::Create(Options);
    // The preset's options go below the fixed rows, whenever it is made.
    if (PresetRow) PropHelper->FirstLine = PresetRow->Index + 1;
    PropHelper->OnValueChanged = [this](TOptionsProp*, bool) { RequestPreview(this, true); };
    PropHelper->ReadFileParams = [this](TVideoParams& Params, const String& Name) {
      return ParamsReader_(Name, Params);
    };
    // The duration from the file's (cached) parameters: the status bar's
    // come from the worker only after the options of a new file were built,
    // and a trim range built over a duration of 0 would convert nothing.
    PropHelper->OnPreviewTimes = [this](int64_t& Position, int64_t& Duration) {
      const int32_t at = CurrentIndex();
      Position = at >= 0 && Viewer ? Viewer->CurrentPosition() : 0;
      TVideoParams params;
      Duration = at >= 0 && ParamsReader_(Files->Get(at), params) ? params.DurationMsRounded() : 0;
    };
    PropHelper->OnCurrentFileName = [this](String& Name) {
      Name = CurrentIndex() >= 0 ? Files->Get(CurrentIndex()) : String();
    };
  }
  String aspect = GetGlobalAspect();
  PropHelper->SetGlobalAspect(SameTextIgnoreCase(aspect, u"Auto") ? String(u"Auto") : aspect);
  PropHelper->LoadPreset(Preset.get(), static_cast<int32_t>(selected.size()));
  Options->SetEnabled(!selected.empty());
  if (TTrimHelper* trim = PropHelper->GetTrimHelper(); trim && CurrentIndex() >= 0)
    trim->SetFileName(Files->Get(CurrentIndex()));
  Options->ArrangeLines(0);
}

void TMainFrame::RequestPreview(TRefObject*, bool ApplyValues) {
  // Nothing is stamped while the window changes itself; whoever raised UpdateCount asks again
  // afterwards if a preview is needed.
  if (UpdateCount > 0 || !Files) return;
  if (Files->GetCount() == 0) {
    ClearPreview();
    if (Viewer) Viewer->SetEnabled(false);
    PendingPreview = 0;
    return;
  }
  if (Viewer) Viewer->SetEnabled(true);
  SwitchSurfaceLater();
  if (ApplyValues && Preset) {
    // The options shown are written to the files being edited. That is the current file, even if
    // it is not selected, and all selected ones: current 2 with 0 and 4 selected edits 0, 2 and 4.
    auto values = MakeRef<TIniList>();
    Preset->SavePropValues(values.get());
    const std::vector<int32_t> selected = SelectedIndexes();
    std::vector<int32_t> edited;
    for (int32_t i = 0; i < Files->GetCount(); ++i)
      if (i == CurrentIndex() || std::find(selected.begin(), selected.end(), i) != selected.end()) edited.push_back(i);
    // Only what was edited changes: the values the files differ in stay
    // each file's own.
    ChangePresetCopies(edited, [&values](TKIVVideoPreset* Copy) { Copy->LoadPropValues(values.get(), true); });
  }
  // Each request restarts the delay, so a run of quick edits ends in one build. As with the
  // status, 0 means that nothing is pending.
  PendingPreview = Clock();
  if (PendingPreview == 0) PendingPreview = 1;
  ScheduleTickSafe(this);
}

// The preview draws on the window's 3D screen, so the window changes to the
// 3D device's surface before its first show opens. That change repaints the
// whole window on the device, over again in its next paints as its buffers fill,
// which is the costliest paint the window makes. Asked for with the first
// files, while the preview is still being built, it runs as a message of its
// own: neither the turn that listed the files (a drop of a thousand) nor the
// one that opens the show pays for it on top of its own work.
void TMainFrame::SwitchSurfaceLater() {
  // The handle also marks a call already on its way, so requests that follow quickly post it once.
  // With a screen present there is nothing to switch.
  if (SurfaceSwitch || !Viewer || Viewer->GetViewer()->GetScreen()) return;
  if (TApplication* app = Application())
    SurfaceSwitch = app->PostCall(TEventMethod(this, &TMainFrame::OnSurfaceSwitch), this, 0, nullptr);
}

void TMainFrame::OnSurfaceSwitch(TRefObject*, uint32_t, TEventParam) {
  SurfaceSwitch = nullptr;  // the call's handle goes when it returns
  // The files may have been removed while the call was waiting; the window then keeps its surface.
  if (Viewer && Files && Files->GetCount() > 0) Viewer->UseDeviceSurface();
}

void TMainFrame::StartPreviewBuild() {
  // Cleared at the start, so that the early returns below do not leave a request that each tick
  // would try again.
  PendingPreview = 0;
  if (!Preset) return;  // nothing to preview without a preset
  auto files = MakeRef<TStringList>();
  // One file in mode 1: the current one, or else the first selected. Otherwise all listed files
  // that exist go into one project.
  if (PresetMode == 1) {
    int32_t at = CurrentIndex();
    if (at < 0) {
      const std::vector<int32_t> selected = SelectedIndexes();
      at = selected.empty() ? -1 : selected.front();
    }
    if (at >= 0) files->AddObject(Files->Get(at), Files->GetObject(at));
  } else {
    CollectFiles(files.get());
  }
  if (files->GetCount() == 0) return;
  if (!Builder) {
    EnsureUiPostBoxes();
    Builder = TRefPtr<TThreadVCBuilder>::Adopt(new TThreadVCBuilder(
        VCBuilderMessageId, [this](uint32_t, TRefObject* Object) { PreviewReady(dynamic_cast<TIniFile*>(Object)); }));
  }
  // The id and the first file's name are kept for PreviewReady. A newer request replaces them, and
  // with that the result of an older build no longer matches.
  LastPreviewId = Builder->Request(Preset.get(), files.get());
  LastPreviewFile = files->Get(0);
  ++PreviewRequests;
}

void TMainFrame::PreviewReady(TIniFile* Project) {
  if (!Project || !Files || LastPreviewId.empty()) return;
  if (static_cast<TRefObject*>(Project)->Name() != LastPreviewId) return;
  // A result for a file that is no longer the one previewed is dropped.
  if (PresetMode == 1) {
    const int32_t at = CurrentIndex();
    if (at < 0 || Files->Get(at) != LastPreviewFile) return;
  } else if (Files->IndexOf(LastPreviewFile) < 0) {
    return;
  }
  if (!Viewer) return;
  // By default the new show opens where the old one stood, so an edited option is seen at the same
  // moment of the film.
  int64_t start = Viewer->CurrentPosition();
  if (FreshStart && PresetMode == 0) {
    const int32_t at = std::max(0, CurrentIndex());
    // With all files in one project a fresh start goes to the current file: its slide's start time
    // plus 1 ms, so "opt_synchpos2" at 9000 starts entry 2 at 9001. Entry 0 starts at 1.
    start = at == 0 ? 1
                    : TIniFile::ReadInteger(Project, u"Times", u"opt_synchpos" + IntToStr(at), 0) + 1;
  } else if (FreshStart) {
    start = 0;
  }
  // Playback goes on if it was running, and starts by itself after a new preset or when the
  // preview was disabled.
  const bool play = !Viewer->IsPaused() || !Viewer->GetEnabled() || FreshStart;
  // Before OpenProject, because the engine binds to the window's screen when its first show opens.
  // The posted switch may not have run yet.
  Viewer->UseDeviceSurface();
  Viewer->OpenProject(nullptr, Project, static_cast<int32_t>(start), !play);
  FreshStart = false;
  // The request is answered; the empty id turns away further results until the next one.
  LastPreviewId.clear();
}

namespace {

// The audio export's dialogs and progress panel in the converter window.
class TWindowAudioUI : public TAudioExportUI {
 public:
  explicit TWindowAudioUI(TMainFrame* AWindow) : Window(AWindow) {}
  int32_t MessageBox(TMessageIcon Icon, const String& Text, const String& Caption,
                     const std::vector<String>& Buttons) override {
    TIconImage icon;
    LoadMessageIcon(icon, Icon == TMessageIcon::Error ? siError : siInformation);
    return ShowMessageBox(Window->FormServices, Text, Caption, Buttons, icon, 0, 0);
  }
  bool AskAudioOptions(bool& Wav, String& BitRateText, const String& BitRates, const String& Caption) override {
    return ShowAudioExportOptions(Window->FormServices, Wav, BitRateText, BitRates, Tr(u"Common", u"Bitrate", u"Bitrate"),
                                  Caption, Tr(u"Common", u"BtnOk", u"OK"), Tr(u"Common", u"BtnCancel", u"Cancel"));
  }
  bool AskSaveFile(const String& Filter, const String& DefaultExt, String& FileName) override {
    auto dialog = MakeRef<TFrameFormSaveDialog>(Window->FormServices, Window);
    dialog->Filter = Filter;
    dialog->DefaultExt = DefaultExt;
    dialog->FileName = FileName;
    dialog->InitialFolder = ExtractFilePath(FileName, true);
    // On cancel FileName keeps the suggestion it came with.
    if (!dialog->Execute()) return false;
    FileName = dialog->FileName;
    return true;
  }
  void ShowProgressPanel(const String& Text, int32_t Percent) override {
    // Made at the first progress report and reused by later exports.
    if (!Window->ProgressPanel) Window->ProgressPanel = CreateProgressPanel(Window->ListPanel);
    Window->ProgressPanel->SetVisible(true);
    Window->ProgressPanel->SetProgress(Text, Percent);
  }
  void RemoveProgressPanel() override {
    // Kept hidden for the next export: the list panel frees it.
    if (Window->ProgressPanel) Window->ProgressPanel->SetVisible(false);
  }
  TMainFrame* Window;
};

}  // namespace

void TMainFrame::ExtractAudio(int32_t Index) {
  if (!Preset || !Files || Index < 0 || Index >= Files->GetCount()) return;
  const String target = ChangeFileExt(Files->Get(Index), u".mp3");
  // The build gets a clone, so whatever it does to the preset does not reach the options shown.
  TRefPtr<TKIVVideoPreset> preset = TRefPtr<TKIVVideoPreset>::Adopt(Preset->Clone());
  auto files = MakeRef<TStringList>();
  files->AddObject(Files->Get(Index), Files->GetObject(Index));
  auto builder = MakeRef<TVideoConvertBuilder>(files.get());
  TIniFile* project = builder->Build(preset.get(), -1, 2147483647);
  if (!project) {
    GetDebugLog()->Add(u"Converter: no project for the sound of " + Files->Get(Index));
    return;
  }
  // The length is the slide's end less its start, both in milliseconds: 500 and 9500 give 9000. An
  // end before the start counts as 0.
  const int64_t duration = std::max<int64_t>(0, TIniFile::ReadInteger(project, u"Times", u"opt_synchpos1", 0) -
                                                    TIniFile::ReadInteger(project, u"Times", u"opt_synchpos0", 0));
  if (!AudioExport) {
    EnsureUiPostBoxes();
    // A user interface set beforehand is used as it is; otherwise the window makes its own and
    // owns it.
    if (!AudioUI) {
      OwnAudioUI_ = std::make_unique<TWindowAudioUI>(this);
      AudioUI = OwnAudioUI_.get();
    }
    AudioExport = TRefPtr<TKivAudioExport>::Adopt(new TKivAudioExport(AudioUI, AudioConverter));
  }
  // Nothing to save from a file without length; the export says so.
  if (!AudioExport->Export(duration > 0, target, project)) TRefObject::Free(project);
}

void TMainFrame::ClearPreview() {
  // Needed only when a project was opened before. The empty built-in project then takes the place
  // of the show whose file has left the list.
  if (!Viewer || !Viewer->HasProject()) return;
  Viewer->OpenProject(nullptr, NewPreviewProject().get(), 0, true);
  if (TFrameShowViewer* v = Viewer->GetViewer()) v->SetVisible(false);
}

// ---- language and appearance ------------------------------------------------

void TMainFrame::SetLanguage(int32_t Index) { ApplyLanguage(Index, true); }

void TMainFrame::ApplyLanguage(int32_t Index, bool Store) {
  TVCProgramData* data = GetProgramData();
  // An index outside the list of languages changes nothing.
  if (!data || !data->Languages || Index < 0 || Index >= data->Languages->GetCount()) return;
  const String name = data->Languages->Get(Index);
  // The language document is loaded before Translate, which reads the texts from it.
  data->LoadLanguage(name);
  SetCurrentLanguage(name);
  TIniFile::WriteString(data->Options.get(), u"Options", u"CurrentLanguage", name);
  TIniFile::WriteString(Settings.get(), u"Main", u"Localization", name);
  // Both documents carry the name in memory either way; Store decides whether the program's
  // options are written to disk now.
  if (Store) data->SaveOptions();
  Translate();
}

void TMainFrame::SetAppearance(bool Dark) {
  TVCProgramData* data = GetProgramData();
  TIconImage icon;
  LoadMessageIcon(icon, kQuestionIcon);
  const int32_t answer = ShowMessageBox(
      FormServices, Tr(u"Messages", u"RestartRequired", u"The program must start again to change its appearance."),
      data ? data->GetDisplayName() : String(),
      {Tr(u"Common", u"BtnRestart", u"Restart"), Tr(u"Common", u"BtnContinue", u"Continue")}, icon, 0, 1);
  // 0 is the first button, Restart. Another answer stores nothing, so the program keeps its
  // appearance.
  if (answer != 0 || !data) return;
  TIniFile::WriteBool(data->Options.get(), u"Main", u"DarkMode", Dark);
  data->SaveOptions();
  // The placement is saved and the restart noted before the window is asked to close.
  SavePlacement();
  data->RestartRequested = true;
  if (FormServices) FormServices->Close(0);
}

void TMainFrame::Translate() {
  // New captions raise the same change events as the user's choices. The count keeps them from
  // applying a resolution, loading a preset or asking for a preview.
  ++UpdateCount;
  if (FormServices && FormServices->Control == Owner)
    FormServices->SetCaption(Tr(u"Common", u"ProgName", u"?KIV Video Converter?"));
  TopPanel->Translate();
  BottomPanel->Translate();
  // The drop-downs are built when they open; the bar's entries now.
  SetConverterCaptions(Actions.get());
  if (MainMenu) MainMenu->Rebuild();
  UpdateStatusBar();
  if (PresetHeader) PresetHeader->SetText(Tr(u"Common", u"PresetSettings", u"?Preset Settings?"));
  if (PresetCaption) PresetCaption->SetText(Tr(u"Common", u"PresetName", u"?PresetName?"));
  if (PropHelper) PropHelper->RetranslateAll();
  // One pixel wider and back: the lines are laid out again for the new
  // texts.
  Options->SetSize(Options->Width + 1, Options->Height);
  Options->SetSize(Options->Width - 1, Options->Height);
  --UpdateCount;
}

// ---- input ------------------------------------------------------------------

void TMainFrame::ShowContextMenu(int32_t Index, const TPoint& ScreenPoint) {
  const int64_t now = Clock();
  // Requests at 1000 and 1150 ms open one menu; one at 1200 would open another. The start value is
  // tested first, because subtracting INT64_MIN from the clock would overflow.
  if (LastContextMenu_ != INT64_MIN && now - LastContextMenu_ < kContextMenuGuardMs) return;
  LastContextMenu_ = now;
  if (Index < 0 || Index >= Files->GetCount() || !Menus.Context) return;
  // Kept by name, so that a menu command still finds its file after the list was reordered.
  // ContextTargetIndex gives -1 once the file has gone.
  ContextTarget = Files->Get(Index);
  // Built now, so that the states follow the selection of the moment.
  TRefPtr<TMenuDesc> menu = TRefPtr<TMenuDesc>::Adopt(Menus.Context->BuildMenu());
  if (menu && PopupMenu) PopupMenu(menu.get(), ScreenPoint.X, ScreenPoint.Y);
}

bool TMainFrame::CurrentFileSelected() const {
  const int32_t at = CurrentIndex();
  TFrameFileListView* view = FileList ? FileList->ListView : nullptr;
  return at >= 0 && view && at < view->GetCount() && view->IsItemSelected(at);
}

int32_t TMainFrame::ContextTargetIndex() const {
  return Files && !ContextTarget.empty() ? Files->IndexOf(ContextTarget) : -1;
}

std::vector<String> TMainFrame::LanguageNames() const {
  std::vector<String> names;
  if (TVCProgramData* data = GetProgramData(); data && data->Languages)
    for (int32_t i = 0; i < data->Languages->GetCount(); ++i) names.push_back(data->Languages->Get(i));
  return names;
}

String TMainFrame::CurrentLanguageName() const { return GetCurrentLanguage(); }

void TMainFrame::OpenWebPage() { ShellExecuteCommandSimple(AboutWebAddress()); }

void TMainFrame::ShowAbout() { ShowAboutBox(FormServices); }

void TMainFrame::CloseWindow() {
  if (FormServices) FormServices->Close(0);
}

void TMainFrame::HandleKey(TKeyboardData& Key) {
  if (Key.Handled) return;
  // The space character toggles the preview and counts as handled even without a project, so it
  // goes no further.
  if (Key.Kind == 2 && Key.Key == u' ') {
    if (Viewer && Viewer->HasProject()) Viewer->SetPaused(!Viewer->IsPaused());
    Key.Handled = true;
  } else if (Key.Kind == 1 && Key.Key == kVkDelete) {
    RemoveSelected();
    Key.Handled = true;
  } else if (Key.Kind == 1 && Key.Key != kVkSpace && Actions) {
    // The space bar's key-down is left alone: its character starts and
    // stops the preview, whatever shortcut "ShortCut.ini" gives it.
    if (Actions->HandleKey(Key.Key, Key.Shift)) Key.Handled = true;
  }
}

void TMainFrame::UnhandledKey(TKeyboardData& Key) { TFormComponent::UnhandledKey(Key); }

void TMainFrame::DoTick() {
  TFormComponent::DoTick();
  bool again = false;
  if (PendingStatus != 0) {
    // More than 100 ms must have passed since the last selection change: one at 1000 waits in a
    // tick at 1100 and is served from 1101 on.
    if (Clock() - PendingStatus > kStatusDelayMs) {
      PendingStatus = 0;
      UpdateStatusBar();
      // The selection settled: show its options and preview it.
      UpdateOptions();
      // This stamps PendingPreview, which the block below sees in the same tick and waits for.
      RequestPreview(this, false);
    } else {
      again = true;
    }
  }
  if (PendingPreview != 0) {
    if (Clock() - PendingPreview >= kPreviewDelayMs)
      StartPreviewBuild();
    else
      again = true;
  }
  // Ticks are asked for only while something still waits, so an idle window has none running.
  if (again) ScheduleTickSafe(this);
}

void TMainFrame::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFormComponent::HandleEvent(Sender, EventId, Param);
  if (EventId == fc::fcDestroying) {
    // The root is going away, so its pointer is cleared; Cleanup then leaves its handlers alone.
    if (Sender == KeyRoot_) KeyRoot_ = nullptr;
    return;
  }
  if (EventId == fc::fcUnhandledKey && Sender == KeyRoot_ && Param) {
    HandleKey(*reinterpret_cast<TKeyboardData*>(static_cast<intptr_t>(Param)));
    return;
  }
  if (FileList && Sender == FileList->ListView && EventId == fc::fcActiveChildChanged) {
    if (UpdateCount > 0) return;
    // A negative index, with no active item, keeps the last current file.
    const int32_t at = FileList->ListView->GetItemIndex();
    if (at >= 0) Current_ = at;
    CurrentItemChanged();
    return;
  }
  if (PreviewArea && Sender == PreviewArea && EventId == fc::fcResize) {
    if (Viewer) Viewer->SetBoundsRect(TRect{0, 0, PreviewArea->Width, PreviewArea->Height});
    return;
  }
  if (EventId == fc::fcMoved && (Sender == HorzSplitter || Sender == VertSplitter)) {
    if (Placing_) return;
    // The height is stored as the distance from the bottom edge: a splitter at 700 in a window of
    // 960 gives 260. Moves during construction or while minimised are not the user's and are not
    // stored.
    if (Loaded && !Minimised()) {
      if (Sender == HorzSplitter)
        TIniFile::WriteInteger(Settings.get(), u"Main", u"PreviewHeight", Height - HorzSplitter->GetPosition().Y);
      else
        TIniFile::WriteInteger(Settings.get(), u"Main", u"PreviewWidth", VertSplitter->GetPosition().X);
    }
    if (Sender == HorzSplitter)
      LayoutHorizontal();
    else
      LayoutVertical();
    return;
  }
  // Keys, list and splitters were dealt with above. What remains are the choices in the bars and
  // the preset chooser, which are ignored while the window fills them itself.
  if (!TopPanel || UpdateCount > 0) return;
  if (EventId == fc::fcChanged) {
    if (Sender == TopPanel->UnitCheck) {
      SetPresetMode(TopPanel->UnitCheck->GetChecked() ? 0 : 1);
    } else if (Sender == TopPanel->Aspect) {
      ResolutionChanged(TopPanel->Aspect, TopPanel->AspectShown());
    } else if (Sender == TopPanel->WidthEdit || Sender == TopPanel->HeightEdit) {
      auto* e = static_cast<TFrameEdit*>(Sender);
      ResolutionChanged(e, e->GetText());
    } else if (PresetCombo && Sender == PresetCombo->Button) {
      PresetChosen();
    }
  } else if (EventId == fc::fcClick && Sender == TopPanel->ShowTasks) {
    RunTaskList();
  }
}

void TMainFrame::Cleanup() {
  // A surface switch still waiting is given up first, as it would call into a window that is being
  // taken down.
  if (SurfaceSwitch) TRefObject::Release(std::exchange(SurfaceSwitch, nullptr));
  SavePlacement();
  // A menu still open may outlive the window: its descriptions keep the
  // set, which no longer reaches the window.
  SetConverterHandlers(Actions.get(), nullptr);
  MainMenu.reset();
  Actions.reset();
  Menus = TConverterMenus{};
  if (KeyRoot_ && KeyRoot_->Events) {
    KeyRoot_->Events->RemoveHandler(fc::fcUnhandledKey, this);
    KeyRoot_->Events->RemoveHandler(fc::fcDestroying, this);
  }
  KeyRoot_ = nullptr;
  FileList.reset();
  if (FileInfo) {
    // The member is cleared before the worker is ended, so nothing reached meanwhile can send it
    // another request.
    TAppPostMonitor* m = FileInfo;
    FileInfo = nullptr;
    TerminateAndFree(m);
  }
  if (AudioExport) {
    AudioExport->Terminate();
    AudioExport.reset();
  }
  if (Builder) {
    // Closes the post box: a build still running posts to no one.
    Builder->Terminate();
    Builder.reset();
  }
  if (PropHelper) {
    TRefObject::Free(PropHelper);
    PropHelper = nullptr;
  }
  // Each entry holds a counted reference to its copy, which ReleaseEntry gives back; taking the
  // last entry each time needs no index corrected.
  if (Files)
    while (Files->GetCount() > 0) ReleaseEntry(Files->GetCount() - 1);
  Preset.reset();
  Package.reset();
  FreshCopy_.reset();
  SharedCopies_.clear();
  LastSeen_.reset();
  Settings.reset();
  Files.reset();
  // The base class goes last, after the workers, menus and handlers that could still call this
  // window are gone.
  TFormComponent::Cleanup();
  // Closing this window ends the program's message loop.
  if (TApplication* app = Application()) app->Terminate();
}

// ---- the role ---------------------------------------------------------------

TFormServices* OpenConverterWindow(const String& TaskName, TStringList* Files) {
  TFormServices* services = GetFormServices(kMainFormKind, true);
  if (!services) return nullptr;
  // Services without a control cannot hold the frame, so they are freed and the caller gets null.
  if (!services->Control) {
    TRefObject::Free(services);
    return nullptr;
  }
  services->IsMain = true;
  // The frame is made on the form's control and filled before Show, so the window appears with its
  // files already listed.
  auto* frame = new TMainFrame(services->Control, TaskName);
  if (Files) frame->AddFiles(Files);
  services->Show();
  return services;
}

}  // namespace videoconverter
