/*
 * Runs a modal dialog that asks how and where a conversion is to be encoded and returns the
 * answers as one parameter string. ShowEncoderOptions makes the window, the frame's constructor
 * builds the controls and loads the stored choices, and HandleEvent then keeps dependent controls
 * in step. Confirm checks the output name and its files, writes the string through ResultParams
 * and closes the window. Cleanup stores the control values in the caller's settings and the output
 * name in the caller's project, after a cancel too, so both objects must outlive the frame.
 * OkButton, Updating_ and Stored_ tell the handlers whether the controls are built, being filled
 * or already stored.
 */
#include "app/converter/KivEncoderOptionsFrame.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "app/VCEncoderSettings.h"
#include "app/VCTaskWriter.h"
#include "controls/tqCommFrameControls.h"
#include "controls/tqFrameDialogs.h"
#include "core/base/zqTypes.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqFileUtilsEx.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "documents/locale/tqLocal.h"
#include "documents/stores/tqIconUtils.h"
#include "export/form/QualityPresets.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "projects/tqFileTypeGroups.h"
#include "widgets/TFrameGroupPanel.h"
#include "widgets/TPopupHintHelper.h"
#include "widgets/tqFrameCaptionUtils.h"
#include "widgets/tqFrameComboBox.h"
#include "widgets/tqFrameEdit.h"
#include "widgets/tqFrameMessageBox.h"
#include "widgets/tqFrameSliderCombobox.h"
#include "widgets/tqFrameSpinEditHelper.h"

namespace fc = tqFrameControls;

namespace {

// The window kind of a fixed dialog.
constexpr uint8_t kDialogFormKind = 2;
// How the modal run ends.
constexpr int32_t kClosedByOk = 1;
// ShowEncoderOptions tests for kClosedByOk alone, so this and any other modal result count as a
// refusal.
constexpr int32_t kClosedByCancel = 2;

// Unscaled lengths of the layout (a 96-dpi screen).
constexpr int32_t kClientWidth = 600;
constexpr int32_t kClientHeight = 527;
// Lower limit for the output row; the 50 units left below it, 527 - 477, hold the link and the two
// buttons.
constexpr int32_t kOptionAreaHeight = 477;
constexpr int32_t kMargin = 12;
constexpr int32_t kTextLeft = 24;
constexpr int32_t kControlLeft = 140;
constexpr int32_t kRightColumn = 330;
constexpr int32_t kDropDownWidth = 170;
constexpr int32_t kRowHeight = 25;
// The tops must leave room for the rows that Resize puts under the headers. The video group is the
// tightest to check: its rows start at 217 + 20 + 8 = 245 and step by 33, so the third ends at 245
// + 66 + 25 = 336, above the audio header at 352.
constexpr int32_t kGroupPresetTop = 70;
constexpr int32_t kGroupVideoTop = 217;
constexpr int32_t kGroupAudioTop = 352;
constexpr int32_t kGroupOutputTop = 417;
constexpr int32_t kGroupHeaderHeight = 20;
constexpr int32_t kRowGap = 8;
constexpr int32_t kInfoSide = 20;
constexpr int32_t kButtonGap = 4;
// A question lists this many names; more end the list with "...".
constexpr size_t kListedNames = 5;

String Tr(const char16_t* section, const char16_t* key, const char16_t* def) {
  return TranslateText(section, key, def);
}
String Vo(const char16_t* key, const char16_t* def) { return Tr(u"VideoOutput", key, def); }

// The folder part of a name, delimiter kept; a name that ends with the
// delimiter is its own folder.
String FolderOf(const String& name) {
  // "/out/a.mp4" gives "/out/" and "/out/" gives itself, but "/out" gives "/"; a folder must
  // therefore arrive with its delimiter, which OutputNameText adds. A name without a slash gives
  // an empty string.
  const size_t slash = name.rfind(u'/');
  return slash == String::npos ? String() : name.substr(0, slash + 1);
}

// The names without folder, one a line, the sixth and later as one "...".
String NameLines(const std::vector<String>& files) {
  String text;
  for (size_t i = 0; i < files.size() && i < kListedNames; ++i) {
    if (i > 0) text += u'\r';
    text += ExtractFileName(files[i]);
  }
  if (files.size() > kListedNames) text += u"\r...";
  return text;
}

// Creates a new file in the folder, writes one byte and deletes it again;
// a failed delete is no failure.
bool FolderIsWritable(const String& folder) {
  const String probe = IncludeTrailingPathDelimiter(folder) + NewGuidText() + u".test";
  // O_EXCL together with a fresh GUID name means that the probe never opens or changes a file that
  // is already there.
  const int fd = ::open(UnicodeToUtf8(probe).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const char byte = 0;
  // Creating a file can succeed on a full disk, so a byte is written as well, and the result of
  // close is kept because some file systems report a failed write only there.
  const bool written = ::write(fd, &byte, 1) == 1;
  const bool closed = ::close(fd) == 0;
  ::unlink(UnicodeToUtf8(probe).c_str());
  return written && closed;
}

// Whether an existing output could be replaced: opened for writing, never
// truncated; a FIFO or device does not block the dialog.
bool CanOpenForWriting(const String& file) {
  // Without O_CREAT a file that has vanished since it was listed is not made anew but counts as
  // one that cannot be opened.
  const int fd = ::open(UnicodeToUtf8(file).c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The 16 x 16 disk of the browse button.
TImage* MakeDiskImage() {
  auto* bitmap = new TDirectBitmap(16, 16, pfA8R8G8B8());
  constexpr uint32_t body = 0xFF2F4F8Fu, label = 0xFFF4F4F4u, shutter = 0xFFB8C0C8u, hole = 0xFF2F4F8Fu;
  for (int32_t y = 1; y < 15; ++y)
    for (int32_t x = 1; x < 15; ++x) {
      // The later tests win, so the order matters: pixel x = 9, y = 11 first becomes shutter and
      // then hole. The outermost rows and columns are not drawn at all.
      uint32_t c = body;
      if (y >= 2 && y <= 6 && x >= 4 && x <= 11) c = label;
      if (y >= 10 && x >= 4 && x <= 11) c = shutter;
      if (y >= 11 && y <= 13 && x >= 9 && x <= 10) c = hole;
      if (x == 14 && y == 1) c = 0;  // the cut corner
      bitmap->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)] = c;
    }
  TImage* image = CreateImageFromBitmap(bitmap, true, String());
  // The bitmap is freed here only if no image was made from it; otherwise the image refers to it.
  if (!image) TRefObject::Free(bitmap);
  return image;
}

TFrameCaption* MakeCaption(TFrameControl* parent, const String& name, const String& text) {
  TFrameCaption* c = CreateFrameCaption(parent->CreateChildFrame(), name);
  c->SetText(text);
  // The size is fixed now because Resize only positions captions and reads their Width and Height
  // to centre them and to place their neighbours.
  c->SetSize(c->GetWidth(), c->GetHeight(0));
  return c;
}

TFrameButton* MakeButton(TFrameControl* parent, const String& name, const String& text) {
  TFrameButton* b = CreateFrameButton(parent->CreateChildFrame(), name);
  b->GetCaptionControl()->SetText(text);
  return b;
}

TFrameCheckBox* MakeCheck(TFrameControl* parent, const String& name, const String& text) {
  // CreateCheckBoxProc is called without a test; ShowEncoderOptions returns before it makes a
  // frame when none is installed, and other code that makes this frame needs the same check.
  TFrameCheckBox* c = CreateCheckBoxProc(parent->CreateChildFrame(), name);
  c->GetCaptionControl()->SetText(text);
  return c;
}

TFrameControl* MakeInfo(TFrameControl* parent, const String& name, const String& hint) {
  TFramePanel* p = CreateFramePanel(parent->CreateChildFrame(), name);
  p->SetSize(parent->ScaleX(kInfoSide), parent->ScaleY(kInfoSide));
  TPopupHintHelper* h = AttachPopupHint(p);
  h->GetLines()->Add(hint);
  h->ShowIcon(TPopupHintHelper::isNormal);
  return p;
}

TFrameEdit* MakeEdit(TFrameControl* parent, const String& name) {
  TFrameEdit* e = CreateEdit(parent->CreateChildFrame());
  e->SetName(name);
  return e;
}

void ShowAll(std::initializer_list<TFrameControl*> controls, bool visible) {
  // Null entries are skipped, so a list may name controls that were not made.
  for (TFrameControl* c : controls)
    if (c) c->SetVisible(visible);
}

// Keeps the panel's result when the panel goes before it was read.
class TFrameWatch : public TEventHandler {
 public:
  TKivEncoderOptionsFrame* Frame = nullptr;
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override {
    TEventHandler::HandleEvent(Sender, EventId, Param);
    // Once the panel reports its own end, the null Frame tells ShowEncoderOptions neither to touch
    // nor to free it again.
    if (EventId == fc::fcDestroying && Sender == Frame) Frame = nullptr;
  }
};

}  // namespace

// Returns a reference to one shared hook, created on first use, so a caller installs its function
// by assigning to the result. ShowEncoderOptions calls it with the finished frame just before the
// modal run.
TEncoderOptionsShowHook& EncoderOptionsShowHook() {
  static TEncoderOptionsShowHook hook;
  return hook;
}

// The base would run CreateControls before this class exists: the controls
// are built here.
TKivEncoderOptionsFrame::TKivEncoderOptionsFrame(TFrameControl* AOwner, const TEncoderOptionsRequest& ARequest)
    : TFormComponent(AOwner, true, false), Request(ARequest) {
  SetName(u"EncoderOptions");
  // Both files are loaded before BuildControls, which fills the frame rate and audio rate lists
  // from HdFile.
  HdFile = LoadEncoderSettings(Request.EncoderSettingsFolder, false);
  Av1File = LoadEncoderSettings(Request.EncoderSettingsFolder, true);
  if (FormServices) FormServices->SetCaption(Vo(u"HDFormCaption", u"Video options"));
  // Holds back the fcChanged branch of HandleEvent while the stored values go in. Otherwise the
  // two frame rate lists would copy each other: stored positions 1 and 3 would both end as 3,
  // since the custom list is set last.
  ++Updating_;
  BuildControls();
  LoadSettings();
  --Updating_;
  // Gives the finished controls their first layout; a Resize before OkButton exists places
  // nothing.
  Resize();
}

// The result follows the Format list, so that list must be set before this is asked. The frame
// keeps ownership, and the pointer ends with the reset in Cleanup.
TIniFile* TKivEncoderOptionsFrame::ActiveFile() const { return Av1Chosen() ? Av1File.get() : HdFile.get(); }

TComboHelper* TKivEncoderOptionsFrame::Combo(TFrameButton* Button) const { return FindComboHelper(Button); }

// Gives -1 when the button has no combo helper; CurrentValues passes that on unchanged.
int32_t TKivEncoderOptionsFrame::ItemIndex(TFrameButton* Button) const {
  TComboHelper* h = Combo(Button);
  return h ? h->GetItemIndex(Button) : -1;
}

// Selects by position but shows the entry through its text. Positions outside the list are
// clamped: with three entries, 7 selects the last and -1 the first. An empty list leaves the
// button as it is.
void TKivEncoderOptionsFrame::SetItem(TFrameButton* Button, int32_t Index) {
  TComboHelper* h = Combo(Button);
  if (!h || h->Items.empty()) return;
  const int32_t last = static_cast<int32_t>(h->Items.size()) - 1;
  const String text = h->GetItemText(std::clamp(Index, 0, last));
  if (TComboData* d = h->FindData(Button); d && d->SetText) d->SetText(d->TextControl, text, true);
}

// The link's text is itself the state; there is no separate flag. ShowCustom must therefore set
// exactly this translated text, and the "hide" and "show" texts must differ in each language.
bool TKivEncoderOptionsFrame::CustomShown() const {
  return CustomLink && CustomLink->Text == Vo(u"HideCustom", u"Hide custom settings");
}

// AV1 is recognised as the last entry of the Format list, here position 1 of two, so a further
// format has to be inserted before it. Before the list exists the answer is false.
bool TKivEncoderOptionsFrame::Av1Chosen() const {
  TComboHelper* h = Format ? Combo(Format) : nullptr;
  return h && !h->Items.empty() && h->GetItemIndex(Format) == static_cast<int32_t>(h->Items.size()) - 1;
}

// The hardware check is ignored for AV1, because UpdateVisibility hides that box without clearing
// it. MotionBlur comes from the loaded values, as no control of this dialog changes it.
bool TKivEncoderOptionsFrame::FastDecodingAllowed() const {
  return (!Hardware->GetChecked() || Av1Chosen()) && !Lossless->GetChecked() && !Kept.MotionBlur;
}

// Creates the controls without positions, which Resize assigns later. OkButton comes near the end
// because HandleEvent, Resize and Cleanup take a non-null OkButton as the sign that the controls
// can be used.
void TKivEncoderOptionsFrame::BuildControls() {
  const String auto_ = Vo(u"Auto", u"Auto");
  // Position 0 is the automatic rate and the file's rates follow with a "p", so a listed "30"
  // shows as "30p" and the first listed rate has position 1. Both frame rate lists use these
  // items, which lets HandleEvent carry a position from one to the other.
  FrameRateItems_ = {auto_};
  for (const String& e : ReadEncoderList(HdFile.get(), u"FPS")) FrameRateItems_.push_back(e + u"p");

  Text1 = MakeCaption(this, u"HDText1", Vo(u"HDText1", u"Choose how the video is encoded."));
  Text2 = MakeCaption(this, u"HDText2", Vo(u"HDText2", u"The custom settings give full control."));
  auto group = [&](const char16_t* name, const String& caption) {
    TFrameGroupPanel* g = CreateGroupPanel(CreateChildFrame());
    g->SetName(name);
    g->SetCaption(caption);
    return g;
  };
  GroupPreset = group(u"GroupPreset", Vo(u"GroupPreset", u"Preset"));
  GroupVideo = group(u"GroupVideo", Vo(u"GroupVideo", u"Video"));
  GroupAudio = group(u"GroupAudio", Vo(u"GroupAudio", u"Audio"));
  GroupOutput =
      group(u"GroupOutput", Request.SingleOutput ? Vo(u"GroupFN", u"Output file") : Vo(u"GroupDir", u"Output folder"));

  // The settings keep the position of the chosen entry and not its text, so reordering or
  // inserting items changes what stored choices mean.
  auto dropDown = [&](const char16_t* name, const std::vector<String>& items) {
    TFrameButton* b = MakeButton(this, name, items.empty() ? String() : items.front());
    // Sized by the layout, not by the caption or the default button width.
    b->SetWidthMode(0);
    b->SetHeightMode(0);
    TComboHelper* h = AttachComboHelper(this, b, true);
    h->Items = items;
    b->GetEvents()->AddHandler(fc::fcChanged, this);
    return b;
  };
  QualityLevelLabel = MakeCaption(this, u"QualityLevelLabel", Vo(u"QualityLevel", u"Quality"));
  // The position doubles as the level that HandleEvent hands to GetVideoQualityPercent and
  // GetAudioBitrate: High is 0, Normal 1 and Low 2.
  QualityLevel = dropDown(u"QualityLevel",
                          {Vo(u"QualityHigh", u"High"), Vo(u"QualityNormal", u"Normal"), Vo(u"QualityLow", u"Low")});
  FrameRateLabel = MakeCaption(this, u"FrameRateLabel", Vo(u"FrameRate", u"Frame rate"));
  FrameRate = dropDown(u"FrameRate", FrameRateItems_);
  FormatLabel = MakeCaption(this, u"FormatLabel", Vo(u"VideoFormat", u"Format"));
  Format = dropDown(u"Format", {u"H.264 " + Tr(u"Common", u"Recommended", u"(recommended)"), u"AV1"});
  Hardware = MakeCheck(this, u"Hardware", Vo(u"CheckBoxHWEnc", u"Hardware encoding"));
  Hardware->GetEvents()->AddHandler(fc::fcChanged, this);
  HardwareInfo = MakeInfo(this, u"HardwareInfo",
                          Vo(u"CheckBoxHWEncHint", u"Encodes on the graphics adapter when it has an encoder."));

  OutputName = MakeEdit(this, u"OutputName");
  Browse = MakeButton(this, u"Browse", String());
  Browse->SetWidthMode(0);
  Browse->SetHeightMode(0);
  if (TImage* disk = MakeDiskImage()) BrowseImage_ = AddFrameImage(Browse, disk, true);
  Browse->GetEvents()->AddHandler(fc::fcClick, this);

  CustomLink = MakeCaption(this, u"CustomLink", Vo(u"ShowCustom", u"Show custom settings"));
  // The link has to take the mouse itself, or no click on it would reach HandleEvent.
  CustomLink->MouseTransparent = false;
  AttachHyperlinkHelper(CustomLink)->SetShowAsLink(true);
  CustomLink->GetEvents()->AddHandler(fc::fcClick, this);

  CustomFrameRateLabel = MakeCaption(this, u"CustomFrameRateLabel", Vo(u"FrameRate", u"Frame rate"));
  CustomFrameRate = dropDown(u"CustomFrameRate", FrameRateItems_);
  ModeLabel = MakeCaption(this, u"ModeLabel", Vo(u"Mode", u"Mode"));
  // UpdateVisibility tests for position 1 as the bitrate mode, so the order of these two entries
  // is fixed.
  Mode = dropDown(u"Mode", {Vo(u"Quality", u"Quality"), Tr(u"Common", u"Bitrate", u"Bitrate")});
  QualityNumberLabel = MakeCaption(this, u"QualityNumberLabel", Vo(u"Quality", u"Quality"));
  QualityNumber = MakeEdit(this, u"QualityNumber");
  if (tqFrameSliderCombobox::TScrollHelper* s = AttachSliderEdit(this, QualityNumber)) {
    s->Minimum = 0;
    s->Maximum = 150;
  }
  BitRateLabel = MakeCaption(this, u"BitRateLabel", Tr(u"Common", u"Bitrate", u"Bitrate"));
  BitRate = MakeEdit(this, u"BitRate");
  if (TSpinEditHelper* s = AttachSpinEditHelper(BitRate)) {
    s->SetKind(skInteger);
    s->SetRange(100, 99999);
  }
  Lossless = MakeCheck(this, u"Lossless", Vo(u"LossLessCheck", u"Lossless"));
  Lossless->GetEvents()->AddHandler(fc::fcChanged, this);
  LosslessInfo =
      MakeInfo(this, u"LosslessInfo", Vo(u"LossLessEncHint", u"Keeps every pixel; the files become very large."));
  // This box needs no change handler, since no other control depends on it; CurrentValues reads it
  // when the values are collected.
  FastDecode = MakeCheck(this, u"FastDecode", Vo(u"CheckBoxFastDec", u"Fast decoding"));

  auto listEdit = [&](const char16_t* name, const std::vector<String>& items) {
    TFrameEdit* e = MakeEdit(this, name);
    // Typing is blocked, so the user's values come from the list, while SetText can still show a
    // stored value that the list lacks.
    if (e->Editor) e->Editor->SetReadOnly(true);
    if (TComboHelper* h = AttachComboEdit(this, e, true)) h->Items = items;
    return e;
  };
  AudioRateLabel = MakeCaption(this, u"AudioRateLabel", Tr(u"Common", u"Bitrate", u"Bitrate"));
  AudioRate = listEdit(u"AudioRate", ReadEncoderList(HdFile.get(), u"AudRate"));
  SampleRateLabel = MakeCaption(this, u"SampleRateLabel", Vo(u"Samplerate", u"Sample rate"));
  // The list stays empty here because the sample rates depend on the format; RefillFromFormat
  // fills it.
  SampleRate = listEdit(u"SampleRate", {});

  OkButton = MakeButton(this, u"Ok", Tr(u"Common", u"BtnOk", u"OK"));
  OkButton->SetDefault(true);
  OkButton->GetEvents()->AddHandler(fc::fcClick, this);
  CancelButton = MakeButton(this, u"Cancel", Tr(u"Common", u"BtnCancel", u"Cancel"));
  CancelButton->SetCancel(true);
  CancelButton->GetEvents()->AddHandler(fc::fcClick, this);
}

// Puts the stored choices into the controls. The order counts: Format comes before
// RefillFromFormat, which picks its file by it, and ShowCustom comes last, because the visibility
// it works out reads the mode, format, hardware and lossless controls.
void TKivEncoderOptionsFrame::LoadSettings() {
  const TEncoderOptionsValues v = LoadEncoderOptions(Request.Settings, HdFile.get(), Av1File.get());
  // The whole set is kept because fields without a control here, such as LowCompIdx and
  // MotionBlur, steer the visibility and must come back unchanged from CurrentValues.
  Kept = v;
  SetItem(Format, v.FormatIdx);
  SetItem(QualityLevel, v.QualityIdx);
  SetItem(FrameRate, v.FPSIdx);
  SetItem(CustomFrameRate, v.FPSCustIdx);
  SetItem(Mode, v.ModeIdx);
  Hardware->SetChecked(v.HWAcc);
  Lossless->SetChecked(v.LossLess);
  FastDecode->SetChecked(v.FastDec);
  QualityNumber->SetText(v.Quality);
  BitRate->SetText(v.VidRate);
  AudioRate->SetText(v.AudRate);
  RefillFromFormat();
  // Replaces the rate that RefillFromFormat has just entered; for AV1 that is the file's default,
  // which would otherwise hide the loaded value.
  SampleRate->SetText(v.SampleRate);
  UpdateLossless();
  ShowCustom(v.ShowCustom);
}

// Redoes what depends on the format: the output name, the sample rates and the save dialog's
// filter. The name is resolved from the project's "opt_vidmp4fn" entry and the active file, not
// from the text in the edit.
void TKivEncoderOptionsFrame::RefillFromFormat() {
  TIniFile* active = ActiveFile();
  TEncoderParamsInput in;
  in.ProjectFile = Request.ProjectFile;
  in.OutputName = TIniFile::ReadString(Request.Project, u"Main", u"opt_vidmp4fn", String());
  in.FolderMode = !Request.SingleOutput;
  in.WorkPath = Request.WorkPath;
  in.DefaultOutputFolder = Request.DefaultOutputFolder;
  const String name = ResolveEncoderOutputName(in, active);
  // With several outputs only the folder is shown: a resolved "/out/a.mp4" appears as "/out/".
  OutputName->SetText(Request.SingleOutput ? name : FolderOf(name));

  if (TComboHelper* h = FindComboHelper(SampleRate)) h->Items = ReadEncoderList(active, u"SampleRate");
  const String defaultRate = ReadEncoderDefault(active, u"SampleRate");
  // AV1 starts from its own file's default, while H.264 takes the stored rate and falls back to
  // the default. This class writes the settings only in Cleanup, so a switch to AV1 and back
  // brings up the stored rate, not one picked meanwhile.
  SampleRate->SetText(Av1Chosen()
                          ? defaultRate
                          : TIniFile::ReadString(Request.Settings, EncoderOptionsSection, u"SampleRate", defaultRate));
  UpdateSaveFilter();
}

void TKivEncoderOptionsFrame::UpdateSaveFilter() {
  // The dialog is made on the first browse, and BrowseClicked calls this again right after making
  // it, so a format change before that loses nothing.
  if (!SaveDialog_) return;
  const String ext = ReadEncoderMain(ActiveFile(), u"Ext", u"mp4");
  // The chosen format's entry is put first: for "mp4" the filter begins with "Video Files
  // (*.mp4)|*.mp4|", and the general file types follow.
  SaveDialog_->Filter =
      Tr(u"Messages", u"OpenDialogVideo", u"Video Files") + u" (*." + ext + u")|*." + ext + u"|" + GetFileTypeFilter(0);
  SaveDialog_->DefaultExt = ext;
}

void TKivEncoderOptionsFrame::ShowCustom(bool Show) {
  // The text must change before UpdateVisibility runs, because CustomShown reads the state from
  // it. The two texts differ in length, hence the new size.
  CustomLink->SetText(Show ? Vo(u"HideCustom", u"Hide custom settings") : Vo(u"ShowCustom", u"Show custom settings"));
  CustomLink->SetSize(CustomLink->GetWidth(), CustomLink->GetHeight(0));
  UpdateVisibility();
}

// Derives each control's visibility from the present state, so it can be called after any change
// and in any number. With custom settings shown, H.264, LowCompIdx 0 and Mode at 1, the bitrate
// row and the lossless box appear and the quality number is hidden.
void TKivEncoderOptionsFrame::UpdateVisibility() {
  const bool custom = CustomShown();
  const bool normalCodec = Kept.LowCompIdx != 1;
  const bool bitrateMode = ItemIndex(Mode) == 1;
  const bool av1 = Av1Chosen();
  ShowAll({QualityLevel, QualityLevelLabel, FrameRate, FrameRateLabel}, !custom);
  ShowAll({Hardware, HardwareInfo}, !av1);
  ShowAll({GroupVideo, GroupAudio, CustomFrameRate, CustomFrameRateLabel, AudioRate, AudioRateLabel, SampleRate,
           SampleRateLabel},
          custom);
  ShowAll({Mode, ModeLabel}, custom && normalCodec);
  // QualityNumber and BitRate occupy the same row in Resize, so the opposite tests on the mode
  // keep them from covering each other.
  ShowAll({QualityNumber, QualityNumberLabel}, custom && normalCodec && !bitrateMode);
  ShowAll({BitRate, BitRateLabel}, custom && normalCodec && bitrateMode);
  ShowAll({Lossless, LosslessInfo}, custom && normalCodec && !av1);
  ShowAll({FastDecode}, custom && FastDecodingAllowed());
}

// Lossless encoding leaves mode, quality and bitrate without effect, so they are disabled but keep
// their values for when the box is cleared. Whether they are shown is left to UpdateVisibility.
void TKivEncoderOptionsFrame::UpdateLossless() {
  const bool on = !Lossless->GetChecked();
  for (TFrameControl* c : {static_cast<TFrameControl*>(BitRate), static_cast<TFrameControl*>(BitRateLabel),
                           static_cast<TFrameControl*>(QualityNumber), static_cast<TFrameControl*>(QualityNumberLabel),
                           static_cast<TFrameControl*>(Mode), static_cast<TFrameControl*>(ModeLabel)})
    c->SetEnabled(on);
}

TEncoderOptionsValues TKivEncoderOptionsFrame::CurrentValues() const {
  // Starting from the loaded set carries along the fields that have no control here; a
  // default-made set would wipe them from the settings when Cleanup stores it.
  TEncoderOptionsValues v = Kept;
  v.QualityIdx = ItemIndex(QualityLevel);
  v.FPSIdx = ItemIndex(FrameRate);
  v.FPSCustIdx = ItemIndex(CustomFrameRate);
  v.ModeIdx = ItemIndex(Mode);
  v.FormatIdx = ItemIndex(Format);
  v.HWAcc = Hardware->GetChecked();
  v.LossLess = Lossless->GetChecked();
  v.FastDec = FastDecode->GetChecked();
  v.Quality = QualityNumber->GetText();
  v.VidRate = BitRate->GetText();
  v.AudRate = AudioRate->GetText();
  v.SampleRate = SampleRate->GetText();
  v.ShowCustom = CustomShown();
  return v;
}

// A folder gets its delimiter, "/out" becoming "/out/", because FolderOf would otherwise cut it to
// "/". An empty name is left empty, and a single output file is returned as typed.
String TKivEncoderOptionsFrame::OutputNameText() const {
  const String name = OutputName->GetText();
  return !Request.SingleOutput && !name.empty() ? IncludeTrailingPathDelimiter(name) : name;
}

String TKivEncoderOptionsFrame::MakeEncoderParams() {
  TEncoderParamsInput in;
  in.Options = CurrentValues();
  in.HdFile = HdFile.get();
  in.Av1File = Av1File.get();
  in.ProjectFile = Request.ProjectFile;
  in.OutputName = OutputNameText();
  in.FolderMode = !Request.SingleOutput;
  in.WorkPath = Request.WorkPath;
  in.DefaultOutputFolder = Request.DefaultOutputFolder;
  // Passed beside the options because the FastDecode box may be hidden and still checked; its
  // state alone does not say whether fast decoding applies.
  in.FastDecodingAllowed = FastDecodingAllowed();
  in.MotionBlurAllowed = Request.MotionBlurAllowed;
  in.VendorPrefix = VendorPrefix;
  in.HardwareTest = HardwareTest;
  // The leading :: reaches the free function, which the member of the same name hides.
  return ::MakeEncoderParams(in);
}

// Returns the position of the pressed button, or CloseResult when the box is closed without one.
// Confirm passes 1 for its questions, so closing the box counts as Cancel and only 0 means Yes.
int32_t TKivEncoderOptionsFrame::Ask(const String& Text, int32_t IconKind, const std::vector<String>& Buttons,
                                     int32_t CloseResult, const String& Caption) {
  TIconImage icon;
  LoadMessageIcon(icon, IconKind);
  const int32_t r = ShowMessageBox(FormServices, Text, Caption, Buttons, icon, 0, CloseResult);
  // The icon's image belongs to this method and must stay valid until the box has closed.
  TRefObject::Free(icon.Image);
  return r;
}

// Checks in turn the name, the files to be replaced, the folder and write access to those files.
// The first refusal returns false and leaves the dialog open with the user's input intact; the
// result is written only after the last check.
bool TKivEncoderOptionsFrame::Confirm() {
  const String name = OutputNameText();
  const String caption = Request.MessageCaption;
  const std::vector<String> yesCancel{Tr(u"CommonDialogs", u"Yes", u"Yes"), Tr(u"Common", u"BtnCancel", u"Cancel")};
  const std::vector<String> ok{Tr(u"Common", u"BtnOK", u"OK")};
  const String errorCaption = Tr(u"Messages", u"Caption_Error", u"Error");

  // The name travels in the parameter string, whose fields "|" separates
  // and whose output field is a "?" list.
  const String bad = CheckParamName(Request.SingleOutput ? u"The output file" : u"The output folder", name, true);
  if (!bad.empty()) {
    Ask(bad, siError, ok, 0, errorCaption);
    return false;
  }
  if (FileExists(name)) {
    const String text = u"\"" + ExtractFileName(name) + u"\"\r" +
                        Vo(u"ConfirmReplace", u"This file already exists. Do you want to replace it?");
    if (Ask(text, siQuestion, yesCancel, 1, caption) != 0) return false;
  }
  std::vector<String> existing;
  if (!Request.SingleOutput) {
    // The names the task will write, numbered ones too.
    const String ext = ReadEncoderMain(ActiveFile(), u"Ext", u"mp4");
    // For several outputs the user gave just a folder, so the names are worked out from the
    // sources and the active format's extension, and one question covers those already there.
    for (const String& out : ConvertedOutputNames(FolderOf(name), Request.Sources, ext))
      if (FileExists(out)) existing.push_back(out);
    if (!existing.empty()) {
      // The message box breaks lines at carriage returns.
      const String text = Tr(u"Messages", u"OutputFileExists", u"These output files exist and will be replaced:") +
                          u"\r\r" + NameLines(existing);
      if (Ask(text, siQuestion, yesCancel, 1, caption) != 0) return false;
    }
  } else if (FileExists(name)) {
    // The user has already agreed to replace this file; it joins the list for the write test
    // below.
    existing.push_back(name);
  }
  // The folder is tested before the single files, so an unwritable folder gives one message
  // instead of a list of files. The test leaves existing files alone.
  if (!FolderIsWritable(Request.SingleOutput ? FolderOf(name) : name)) {
    Ask(Tr(u"Messages", u"OutputFolder_AccessError", u"The output folder cannot be written to."), siError, ok, 0,
        caption);
    return false;
  }
  std::vector<String> locked;
  for (const String& file : existing)
    if (!CanOpenForWriting(file)) locked.push_back(file);
  if (!locked.empty()) {
    const String text = Tr(u"Messages", u"CantCreatePreview1a", u"These files cannot be replaced:") + u"\r" +
                        NameLines(locked) + u"\r\r" +
                        Tr(u"Messages", u"CantCreatePreview1b", u"They are open in another program or read-only.") +
                        u"\r" + Tr(u"Messages", u"CantCreatePreview1c", u"Close them or choose another output.");
    Ask(text, siError, ok, 0, errorCaption);
    return false;
  }
  // Keeps a second click on OK from confirming again while the parameters are made.
  OkButton->SetEnabled(false);
  // Must be set before the frame is cleaned up, because Cleanup otherwise deletes a project file
  // that lies in the temporary folder.
  ProjectKept = true;
  const String params = MakeEncoderParams();
  // The string is handed over before Close, since the frame may be gone by the time the modal run
  // returns.
  if (ResultParams) *ResultParams = params;
  if (FormServices) FormServices->Close(kClosedByOk);
  return true;
}

void TKivEncoderOptionsFrame::BrowseClicked() {
  const String current = OutputName->GetText();
  if (!Request.SingleOutput) {
    // The folder dialog lives for this one call, unlike the save dialog, which is kept until
    // Cleanup so that its filter can follow the format.
    TRefPtr<TFrameFormFolderDialog> d = TRefPtr<TFrameFormFolderDialog>::Adopt(CreateFolderDialog(FormServices));
    if (!d) return;
    d->Folder = current;
    if (d->Execute()) OutputName->SetText(IncludeTrailingPathDelimiter(d->Folder));
    return;
  }
  if (!SaveDialog_) {
    SaveDialog_ = TRefPtr<TFrameFormSaveDialog>::Adopt(CreateSaveDialog(FormServices));
    if (!SaveDialog_) return;
    UpdateSaveFilter();
  }
  // Set anew each time, so the filter picked on an earlier browse does not stay in force.
  SaveDialog_->FilterIndex = 1;
  SaveDialog_->FileName = current;
  if (SaveDialog_->Execute()) OutputName->SetText(SaveDialog_->FileName);
}

void TKivEncoderOptionsFrame::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFormComponent::HandleEvent(Sender, EventId, Param);
  // Events can arrive before the controls are complete and after the values were stored; neither
  // may act on the controls.
  if (Stored_ || !OkButton) return;
  if (EventId == fc::fcClick) {
    if (Sender == CustomLink) {
      ShowCustom(!CustomShown());
    } else if (Sender == Browse) {
      BrowseClicked();
    } else if (Sender == CancelButton) {
      if (FormServices) FormServices->Close(kClosedByCancel);
    } else if (Sender == OkButton) {
      Confirm();
    }
    return;
  }
  if (EventId != fc::fcChanged || Updating_ > 0) return;
  // A quality level also fills the custom fields, even while they are hidden, so that opening the
  // custom settings shows the level's numbers. They come from HdFile whichever format is chosen.
  if (Sender == QualityLevel) {
    const int32_t level = ItemIndex(QualityLevel);
    QualityNumber->SetText(IntToStr(GetVideoQualityPercent(HdFile.get(), level)));
    AudioRate->SetText(IntToStr(GetAudioBitrate(HdFile.get(), level)));
  } else if (Sender == FrameRate || Sender == CustomFrameRate) {
    // Setting the other list can raise fcChanged for it too; the flag ends that echo here instead
    // of letting the two lists answer each other.
    if (SettingCustomFps_) return;
    SettingCustomFps_ = true;
    TFrameButton* other = Sender == FrameRate ? CustomFrameRate : FrameRate;
    SetItem(other, ItemIndex(static_cast<TFrameButton*>(Sender)));
    SettingCustomFps_ = false;
  } else if (Sender == Format) {
    // The name and the sample rates belong to the format's own file, and several boxes are shown
    // for one format only.
    RefillFromFormat();
    UpdateVisibility();
  } else if (Sender == Mode || Sender == Hardware) {
    UpdateVisibility();
  } else if (Sender == Lossless) {
    UpdateLossless();
    UpdateVisibility();
  }
}

// Computes the whole layout anew from the unscaled constants and the present size, in scaled
// pixels. Hidden controls are placed as well, so UpdateVisibility can show them without another
// layout.
void TKivEncoderOptionsFrame::Resize() {
  TFormComponent::Resize();
  if (!OkButton) return;
  const int32_t w = Width, h = Height;
  const int32_t margin = ScaleX(kMargin), rowH = ScaleY(kRowHeight), dropW = ScaleX(kDropDownWidth);
  const int32_t left = ScaleX(kTextLeft), controlX = ScaleX(kControlLeft), right = ScaleX(kRightColumn);
  const int32_t headerH = ScaleY(kGroupHeaderHeight), step = rowH + ScaleY(kRowGap);
  Text1->SetPosition(left, ScaleY(12));
  Text2->SetPosition(left, ScaleY(12) + Text1->Height + ScaleY(8));
  auto header = [&](TFrameGroupPanel* g, int32_t top) {
    g->SetBoundsRect(TRect{0, ScaleY(top), w - margin, ScaleY(top) + headerH});
  };
  header(GroupPreset, kGroupPresetTop);
  header(GroupVideo, kGroupVideoTop);
  header(GroupAudio, kGroupAudioTop);
  header(GroupOutput, kGroupOutputTop);
  // A caption at the left of its control, on the control's middle.
  auto row = [&](TFrameCaption* label, TFrameControl* control, int32_t x, int32_t y, int32_t width) {
    control->SetBoundsRect(TRect{x, y, x + width, y + rowH});
    // Shifts the label with its control: for x at 140 unscaled it starts at 24. A label 15 high in
    // a row of 25 is placed 5 lower than the control's top.
    if (label) label->SetPosition(x - controlX + left, y + (rowH - label->Height) / 2);
  };
  const int32_t presetTop = ScaleY(kGroupPresetTop) + headerH + ScaleY(kRowGap);
  row(QualityLevelLabel, QualityLevel, controlX, presetTop, dropW);
  row(FrameRateLabel, FrameRate, controlX, presetTop + step, dropW);
  // The format and the hardware box form the right column of the preset.
  const int32_t rightControlX = right + ScaleX(85);
  FormatLabel->SetPosition(right, presetTop + (rowH - FormatLabel->Height) / 2);
  // The list is narrowed if it would cross the right margin. At 96 dpi and a width of 600 it runs
  // from 415 to 585, within the limit of 588, and keeps its full width.
  Format->SetBoundsRect(TRect{rightControlX, presetTop, std::min(w - margin, rightControlX + dropW), presetTop + rowH});
  Hardware->SetPosition(right, presetTop + step + (rowH - Hardware->Height) / 2);
  HardwareInfo->SetPosition(right + Hardware->Width + ScaleX(4), presetTop + step + (rowH - HardwareInfo->Height) / 2);

  const int32_t videoTop = ScaleY(kGroupVideoTop) + headerH + ScaleY(kRowGap);
  row(CustomFrameRateLabel, CustomFrameRate, controlX, videoTop, dropW);
  row(ModeLabel, Mode, controlX, videoTop + step, dropW);
  row(QualityNumberLabel, QualityNumber, controlX, videoTop + 2 * step, dropW);
  row(BitRateLabel, BitRate, controlX, videoTop + 2 * step, dropW);
  Lossless->SetPosition(right + ScaleX(40), videoTop + (rowH - Lossless->Height) / 2);
  LosslessInfo->SetPosition(right + ScaleX(40) + Lossless->Width + ScaleX(4),
                            videoTop + (rowH - LosslessInfo->Height) / 2);
  FastDecode->SetPosition(right + ScaleX(40), videoTop + step + (rowH - FastDecode->Height) / 2);

  const int32_t audioTop = ScaleY(kGroupAudioTop) + headerH + ScaleY(kRowGap) / 2;
  row(AudioRateLabel, AudioRate, controlX, audioTop, dropW);
  SampleRateLabel->SetPosition(right + ScaleX(40), audioTop + (rowH - SampleRateLabel->Height) / 2);
  // A long translated label pushes the list to the right, while a short one leaves it 90 units
  // from the label's start. At 96 dpi that is 370 + 90 = 460; the full 170 would end at 630, so
  // the next line cuts the list at 588.
  const int32_t sampleX = right + ScaleX(40) + std::max(SampleRateLabel->Width + ScaleX(8), ScaleX(90));
  SampleRate->SetBoundsRect(TRect{sampleX, audioTop, std::min(w - margin, sampleX + dropW), audioTop + rowH});

  // At 96 dpi the row starts at 417 + 20 + 4 = 441; the limit of 477 - 25 = 452 keeps it clear of
  // the buttons if the first sum grows larger.
  const int32_t outputTop =
      std::min(ScaleY(kGroupOutputTop) + headerH + ScaleY(kRowGap) / 2, ScaleY(kOptionAreaHeight) - rowH);
  // One horizontal length serves for both sides, so the button stays square.
  const int32_t browseSide = ScaleX(kRowHeight);
  Browse->SetBoundsRect(TRect{w - margin - browseSide, outputTop, w - margin, outputTop + browseSide});
  if (BrowseImage_)
    BrowseImage_->SetPosition((Browse->Width - BrowseImage_->Width) / 2, (Browse->Height - BrowseImage_->Height) / 2);
  OutputName->SetBoundsRect(TRect{left, outputTop, w - margin - browseSide - ScaleX(kButtonGap), outputTop + rowH});

  CancelButton->SetPosition(w - margin - CancelButton->Width, h - margin - CancelButton->Height);
  // Cancel must be placed first, because OK is set to the left of its position.
  OkButton->SetPosition(CancelButton->GetPosition().X - ScaleX(kButtonGap) - OkButton->Width,
                        h - margin - OkButton->Height);
  // Centres the link on the buttons: with a height of 527, a button of 25 and a link of 15, the
  // button spans 490 to 515 and the link 495 to 510.
  CustomLink->SetPosition(left, h - margin - (OkButton->Height + CustomLink->Height) / 2);
}

void TKivEncoderOptionsFrame::Cleanup() {
  if (!Stored_ && OkButton) {
    // Set before the values are read, so a second Cleanup stores nothing again and events from
    // here on are ignored. The values are stored whether or not the user confirmed.
    Stored_ = true;
    StoreEncoderOptions(Request.Settings, CurrentValues());
    if (Request.Project) TIniFile::WriteString(Request.Project, u"Main", u"opt_vidmp4fn", OutputNameText());
  }
  Stored_ = true;
  HdFile.reset();
  Av1File.reset();
  SaveDialog_.reset();
  // A project that no task keeps is not left in the temporary folder.
  if (!ProjectKept && !Request.ProjectFile.empty() && ExtractFilePath(Request.ProjectFile, true) == GetTempFolder(true))
    ::unlink(UnicodeToUtf8(Request.ProjectFile).c_str());
  // The base runs last because the values above are read from controls that the frame has to have
  // still.
  TFormComponent::Cleanup();
}

// Returns true only after OK; in the other cases Params stays empty. The frame is freed before the
// return, so its Cleanup has by then stored the choices in Request.Settings, where the caller can
// read them at once.
bool ShowEncoderOptions(const TEncoderOptionsRequest& Request, String& Params) {
  Params.clear();
  if (!CreateCheckBoxProc) {
    GetDebugLog()->Add(u"encoder options: no control look is installed; no dialog was shown");
    return false;
  }
  TRefPtr<TFormServices> services = TRefPtr<TFormServices>::Adopt(GetFormServices(kDialogFormKind, true));
  if (!services || !services->Control) {
    GetDebugLog()->Add(u"encoder options: no window can be made for the dialog; nothing was asked");
    return false;
  }
  auto* frame = new TKivEncoderOptionsFrame(services->Control, Request);
  String result;
  frame->ResultParams = &result;
  auto watch = MakeRef<TFrameWatch>();
  watch->Frame = frame;
  frame->GetEvents()->AddHandler(fc::fcDestroying, watch.get());
  // The frame supplies the scaling, so it has to exist before the window gets its size.
  services->SetClientSize(frame->ScaleX(kClientWidth), frame->ScaleY(kClientHeight));
  services->CenterOnOwner(Request.Owner);
  if (const TEncoderOptionsShowHook& hook = EncoderOptionsShowHook()) hook(frame);
  const int32_t closed = services->ShowModal(Request.Owner);
  if (watch->Frame) {
    // Cuts the link to the local string before the frame is freed; when the frame has already
    // gone, the string still holds what Confirm wrote.
    watch->Frame->ResultParams = nullptr;
    TRefObject::Free(watch->Frame);
  }
  if (closed != kClosedByOk) return false;
  Params = result;
  return true;
}
