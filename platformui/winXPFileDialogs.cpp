/*
 * Provides the fallback file and folder dialogs, which the program draws with its own controls.
 * RunClassicDialog packs the parameters into a record with zero-separated texts, a hook shows the
 * dialog, and ParseClassicSelection reads the choice back from the record's File.
 * InstallDrawnFileDialogs points the hooks at RunDrawnFileDialog and RunDrawnFolderDialog, which
 * both go through RunDialog. There a TDrawnFileDialog lists folders, tracks selection and typed
 * name, and writes File before it closes. A TXPFileDialog hook is told of folder, selection and
 * size changes, which is how the picture preview follows along.
 */
#include "platformui/winXPFileDialogs.h"

#include <algorithm>

#include "controls/tqControlStyles.h"
#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameCaption.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqFrameDialogForm.h"
#include "controls/tqFrameScrollBox.h"
#include "controls/tqStdFrameControls.h"
#include "core/base/zqTypes.h"
#include "core/io/winFileAPI.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "documents/locale/tqLocal.h"
#include "imaging/drawing/SysBilinearDrawer.h"
#include "imaging/tqImage.h"
#include "platform/tqForms.h"
#include "platform/tqTextInputClient.h"
#include "platformui/winVistaFileDialogs.h"

namespace {

// Until a drawn dialog is installed nothing can ask; the question is
// answered as cancelled, with a line in the log.
bool NoDrawnDialog(const char16_t* what) {
  GetDebugLog()->Add(String(u"file dialog: no dialog program and no drawn ") + what + u"; nothing was asked");
  return false;
}

// The text from At up to the next zero (or the end); At moves behind the
// zero.
String NextText(const String& Buffer, size_t& At) {
  const size_t end = Buffer.find(u'\0', At);
  // A text that runs to the end of the buffer without a zero is accepted; At then lands one past
  // the size, so callers compare it with the size before they index.
  const size_t stop = end == String::npos ? Buffer.size() : end;
  String s = Buffer.substr(At, stop - At);
  At = stop + 1;
  return s;
}

}  // namespace

// Each field ends in a zero and the list in one more: "Video|*.mp4" becomes Video, zero, *.mp4,
// zero, zero.
String ClassicFilterBuffer(const String& Filter) {
  String s = Filter;
  for (char16_t& c : s)
    if (c == u'|') c = 0;
  s.append(2, u'\0');
  return s;
}

String ClassicFileBuffer(const String& FileName, int32_t MaxFile) {
  String s = FileName;
  s.append(2, u'\0');
  // The length is fixed at MaxFile plus two, with zeros behind a shorter name: "a.txt" with a
  // MaxFile of 10 gives 12 characters. A negative MaxFile counts as 0.
  s.resize(size_t(std::max(MaxFile, 0)) + 2, u'\0');
  return s;
}

String ClassicDefaultExtension(const String& DefaultExt, const String& FileName) {
  // An extension taken from the file name may bring its dot along; AddDefaultExtension strips
  // leading dots.
  return DefaultExt.empty() ? ExtractFileExt(FileName) : DefaultExt;
}

// Reads either one full path or a folder followed by names, each ended by a zero. With Multiple,
// "/v", "a.mp4", "b.mp4" gives "/v/a.mp4" and "/v/b.mp4". The paths are appended to List, which is
// not cleared here.
void ParseClassicSelection(const String& Buffer, bool Multiple, std::vector<String>& List) {
  size_t at = 0;
  const String first = NextText(Buffer, at);
  // Nothing behind the first text means that it is a whole path, not a folder, even where several
  // files were allowed.
  if (!Multiple || at >= Buffer.size() || Buffer[at] == u'\0') {
    if (!first.empty()) List.push_back(first);
    return;
  }
  const String folder = IncludeTrailingPathDelimiter(first);
  while (at < Buffer.size()) {
    const String name = NextText(Buffer, at);
    if (name.empty()) break;
    // Only the last component of a name is used, so the result stays directly inside the folder.
    List.push_back(folder + ExtractFileName(name));
  }
}

String ClassicSelectionBuffer(const String& Folder, const std::vector<String>& Names) {
  String s;
  // A single choice is written as one joined path, since ParseClassicSelection reads a lone text
  // as a path. With several, the folder comes first and the names follow, each behind a zero.
  if (Names.size() == 1) {
    s = CombinePath(Folder, Names.front());
  } else {
    s = Folder;
    for (const String& n : Names) {
      s += u'\0';
      s += n;
    }
  }
  s.append(2, u'\0');
  return s;
}

bool RunClassicDialog(const TClassicDialogFunction& Function, HWND Owner, TDialogOptions Options,
                      const String& Filter, int32_t FilterIndex, const String& DefaultExt,
                      const String& InitialFolder, const String& Title, std::vector<String>& Results,
                      bool Preview, String& FileName) {
  // Emptied before anything is asked, so a cancelled dialog returns no old results; FileName keeps
  // its value in that case.
  Results.clear();
  const bool multiple = Options & DialogOption(doAllowMultiSelect);
  TClassicDialogRecord r;
  r.Owner = Owner;
  r.Filter = ClassicFilterBuffer(Filter);
  r.FilterIndex = FilterIndex;
  r.MaxFile = multiple ? kClassicMaxMultiple : kClassicMaxPath;
  // File goes in as the proposed name and comes back as the selection.
  r.File = ClassicFileBuffer(FileName, r.MaxFile);
  r.InitialDir = InitialFolder;
  r.DefExt = ClassicDefaultExtension(DefaultExt, FileName);
  r.Flags = ClassicDialogFlags(Options) | OFN_EXPLORER | OFN_NOREADONLYRETURN | OFN_ENABLEHOOK;
  if (Preview) {
    r.Flags |= OFN_ENABLETEMPLATE;
    // The template name is what makes RunDialog choose the hook with the picture preview.
    r.TemplateName = kPreviewTemplateName;
  }
  r.Title = Title;
  if (!Function || !Function(r)) return false;
  ParseClassicSelection(r.File, multiple, Results);
  FileName = Results.empty() ? String() : Results.front();
  return true;
}

TDrawnFileDialogHook& DrawnFileDialogHook() {
  static TDrawnFileDialogHook hook;
  return hook;
}

TDrawnFolderDialogHook& DrawnFolderDialogHook() {
  static TDrawnFolderDialogHook hook;
  return hook;
}

bool ClassicSaveFileDialog(HWND Owner, TDialogOptions Options, const String& Filter, int32_t FilterIndex,
                           const String& DefaultExt, const String& InitialFolder, const String& Title,
                           std::vector<String>& Results, String& FileName) {
  // The hook is looked up when the dialog runs, so one installed later is still used; without one
  // the call answers as cancelled.
  auto save = [](TClassicDialogRecord& r) {
    const auto& hook = DrawnFileDialogHook();
    return hook ? hook(r, true) : NoDrawnDialog(u"dialog");
  };
  return RunClassicDialog(save, Owner, Options, Filter, FilterIndex, DefaultExt, InitialFolder, Title, Results,
                          false, FileName);
}

bool ClassicOpenFileDialog(HWND Owner, TDialogOptions Options, const String& Filter, int32_t FilterIndex,
                           const String& DefaultExt, const String& InitialFolder, const String& Title,
                           std::vector<String>& Results, bool Preview, String& FileName) {
  auto open = [](TClassicDialogRecord& r) {
    const auto& hook = DrawnFileDialogHook();
    return hook ? hook(r, false) : NoDrawnDialog(u"dialog");
  };
  return RunClassicDialog(open, Owner, Options, Filter, FilterIndex, DefaultExt, InitialFolder, Title, Results,
                          Preview, FileName);
}

bool BrowseForFolder(HWND Owner, const String& InitialFolder, const String& Title, String& Path) {
  Path.clear();
  const auto& hook = DrawnFolderDialogHook();
  if (!hook) return NoDrawnDialog(u"folder browser");
  String chosen;
  // A confirmed dialog that names no folder counts as cancelled, so true always comes with a path.
  if (!hook(Owner, InitialFolder, Title, chosen) || chosen.empty()) return false;
  Path = chosen;
  return true;
}

namespace {

// Patterns are separated by ";" or spaces and one match is enough. A list without any pattern,
// such as "" or ";", matches each name, which is how a dialog without file types shows all files.
bool MatchesAny(const String& Name, const String& Patterns) {
  bool any = false;
  size_t at = 0;
  while (at <= Patterns.size()) {
    size_t end = Patterns.find_first_of(u"; ", at);
    if (end == String::npos) end = Patterns.size();
    const String p = Patterns.substr(at, end - at);
    at = end + 1;
    if (p.empty()) continue;
    any = true;
    if (MatchesFileMask(Name, p)) return true;
  }
  return !any;
}

String FolderErrorText(uint32_t Code) {
  switch (Code) {
    case ERROR_ACCESS_DENIED:
      return u"access denied";
    case ERROR_PATH_NOT_FOUND:
      return u"no such folder";
    case ERROR_DIRECTORY:
      return u"not a folder";
    default:
      return u"error " + IntToStr(int32_t(Code));
  }
}

}  // namespace

TFolderListing ListDialogFolder(const String& Folder, const String& Patterns, bool ShowHidden, bool FoldersOnly) {
  TFolderListing out;
  TFileAPI& api = FileAPIClass();
  TWin32FindData data;
  TFindHandle search = api.FindFirstFile(CombinePath(Folder, u"*"), data);
  if (!search) {
    // Read right after the failed search, before another file call can replace the code.
    const uint32_t code = TFileAPI::GetLastError();
    // An empty folder matches nothing, which is no error.
    if (code != ERROR_FILE_NOT_FOUND) out.Error = u"cannot read " + Folder + u": " + FolderErrorText(code);
    return out;
  }
  std::vector<TFolderEntry> folders, files;
  do {
    const String& name = data.FileName;
    if (name.empty() || name == u"." || name == u"..") continue;
    // The leading dot hides folders as well as files.
    if (name[0] == u'.' && !ShowHidden) continue;
    if (data.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      folders.push_back({name, true});
    else if (!FoldersOnly && MatchesAny(name, Patterns))
      files.push_back({name, false});
  } while (api.FindNextFile(search, data));
  api.FindClose(search);
  auto byName = [](const TFolderEntry& a, const TFolderEntry& b) {
    // Names that the comparison calls equal are ordered by their plain characters, so two
    // different names never tie and the list has one fixed order.
    const int32_t c = CompareUnicodeStrings(a.Name, b.Name, true);
    return c != 0 ? c < 0 : a.Name < b.Name;
  };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  out.Entries = std::move(folders);
  // Folders stand before files, each group sorted on its own.
  out.Entries.insert(out.Entries.end(), files.begin(), files.end());
  return out;
}

// Only for showing: the result may no longer name the file, so paths are built from the original
// text.
String DialogDisplayName(const String& Name) {
  String s = Name;
  // PathFromOS keeps each byte that is no UTF-8 as 0xDC00 + byte.
  for (char16_t& c : s)
    if (c >= 0xDC80 && c <= 0xDCFF) c = 0xFFFD;
  return s;
}

// Decides what OK does with a typed name, without touching the screen or the disk's contents. In
// "/v" with the extension "mp4", saving "clip" first asks whether "/v/clip" is a folder, then
// works with "/v/clip.mp4", and ends in ConfirmOverwrite if that file exists and the record asks
// for the prompt.
TNameDecision DecideTypedName(const String& Folder, const String& Typed, const TClassicDialogRecord& Record,
                              bool Save) {
  TNameDecision d;
  if (Typed.empty()) {
    d.Why = u"no name was given";
    return d;
  }
  d.Path = !Typed.empty() && Typed[0] == u'/' ? Typed : CombinePath(Folder, Typed);
  // Comes before the extension is added, since otherwise typing a folder's name while saving would
  // make a file name of it.
  if (DirectoryExists(d.Path)) {
    d.Action = TNameAction::EnterFolder;
    return d;
  }
  // Must come before the existence checks, so that they look at the file that will really be
  // written.
  if (Save) d.Path = AddDefaultExtension(d.Path, Record.DefExt);
  const bool exists = FileExists(d.Path);
  // Checked before the file itself, so a wrong folder is reported as such and not as a missing
  // file.
  if ((Record.Flags & OFN_PATHMUSTEXIST) && !DirectoryExists(ExtractFilePath(d.Path, false))) {
    d.Action = TNameAction::Refuse;
    d.Why = u"the folder " + ExtractFilePath(d.Path, false) + u" does not exist";
    return d;
  }
  if (!exists && (Record.Flags & OFN_FILEMUSTEXIST)) {
    d.Action = TNameAction::Refuse;
    d.Why = ExtractFileName(d.Path) + u" does not exist";
    return d;
  }
  d.Action = exists && Save && (Record.Flags & OFN_OVERWRITEPROMPT) ? TNameAction::ConfirmOverwrite
                                                                    : TNameAction::Accept;
  return d;
}

// Centres the fitted size in the box, and an odd rest leaves the extra pixel at the right or
// bottom. A size of 157x88 in the box 3,35 to 160,300 gets x = 3 and y = 35 + 177 / 2 = 123.
TRect PreviewPlacement(const TSize& Fitted, const TRect& Box) {
  const int32_t x = Box.Left + (Box.Width() - Fitted.Width) / 2;
  const int32_t y = Box.Top + (Box.Height() - Fitted.Height) / 2;
  return TRect{x, y, x + Fitted.Width, y + Fitted.Height};
}

String PreviewSizeText(int32_t Width, int32_t Height) {
  return u"(" + IntToStr(Width) + u"x" + IntToStr(Height) + u")";
}

// ---- the drawn dialog ----

namespace {

namespace fc = tqFrameControls;

// Lengths at 96 dpi.
constexpr int32_t kListWidth = 420, kContentHeight = 300, kPreviewWidth = 170;
constexpr int32_t kMargin = 8, kRowHeight = 20, kLineHeight = 20, kNameLabelWidth = 56;
constexpr uint16_t kKeyBack = 8, kKeyEnter = 13, kKeyEscape = 27;
const String kOkName = u"ok";
// The window kind of a fixed dialog.
constexpr uint8_t kDialogWindowKind = 2;

// The drawn dialog opened last and still open. RunDialog saves the previous value and puts it
// back, so one dialog can open over another.
TDrawnFileDialog* gCurrent = nullptr;

class TNameField;

// The name field's side of the text-input link: what the window types
// goes into the field's text.
class TNameClient : public TTextInputClient {
 public:
  // Not owned. The field sets it and clears it in its Cleanup, because the window may hold the
  // client longer than the field lives.
  TNameField* Field = nullptr;
  bool ReplaceText(const String& Text, int32_t Start, int32_t Count) override;
  void GetText(String& Text, int32_t Start, int32_t Count) override;
  int32_t GetTextLength() override;
};

// One line of text typed at its end: characters come through the window's
// text input (or as plain character keys where it has none), Backspace takes
// the last one off.
class TNameField : public TFrameControl {
 public:
  explicit TNameField(TDrawFrame* AFrame) : TFrameControl(AFrame) {
    TabStop = true;
    Client = TRefPtr<TNameClient>::Adopt(new TNameClient());
    Client->Field = this;
    Caption = CreateFrameCaption(CreateChildFrame(), u"");
    Caption->SetAlignment(caLeft);
  }
  // The real name, which is used for paths; Caption shows only its display form.
  String Text;
  TFrameCaption* Caption = nullptr;
  TRefPtr<TNameClient> Client;
  std::function<void()> OnChange;

  void SetText(const String& AText) {
    // An unchanged text must not report a change: OnChange takes back a pending overwrite
    // confirmation.
    if (AText == Text) return;
    Text = AText;
    Caption->SetText(DialogDisplayName(Text));
    // Text is typed at its end, so the selection is kept as an empty range behind the last
    // character.
    Client->Selection = MakeTextRange(int32_t(Text.size()), int32_t(Text.size()));
    Invalidate();
    if (OnChange) OnChange();
  }
  void Paint(TDrawSurfaceEx* S) override {
    TControlStyles* st = GetStyles();
    S->FillRect(TRect{0, 0, Width, Height}, st->Shadow3D | 0xFF000000u);
    S->FillRect(TRect{1, 1, Width - 1, Height - 1}, st->TxtFill | 0xFF000000u);
    if (Focused) {
      const TRect c = Caption->GetBoundsRect();
      // The caret stands behind the shown text, but no further right than Width - 3: in a field
      // 200 wide it stays at 197 or less, inside the border.
      const int32_t x = std::min(c.Left + Caption->GetWidth(), Width - 3);
      S->FillRect(TRect{x, c.Top + 2, x + 1, c.Bottom - 2}, st->DefColor | 0xFF000000u);
    }
  }
  void Resize() override {
    TFrameControl::Resize();
    Caption->SetBoundsRect(TRect{ScaleX(4), 1, Width - ScaleX(4), Height - 1});
  }
  void FocusChanged() override {
    TFrameControl::FocusChanged();
    // The window's text goes to this client only while the field has the focus.
    if (TFormServices* s = GetControlFormServices(this)) s->SetTextInputClient(Focused ? Client.get() : nullptr);
    Invalidate();
  }
  void KeyEvent(TKeyboardData& Key) override {
    TFrameControl::KeyEvent(Key);
    if (Key.Handled) return;
    // Backspace on an empty field stays unhandled, so the dialog's UnhandledKey can use it to go
    // up one folder. Enter and Escape are left over for the dialog in the same way.
    if (Key.Kind == 1 && Key.Key == kKeyBack && !Text.empty()) {
      SetText(Text.substr(0, Text.size() - 1));
      Key.Handled = true;
    } else if (Key.Kind == 1 && Key.Key != kKeyEnter && Key.Key != kKeyEscape && Key.Key != kKeyBack) {
      // A key that types: the window delivers its text to the client.
      if (ProcessKey(Client.get(), Key.Key, Key.Shift)) Key.Handled = true;
    } else if (Key.Kind == 2 && Key.Key >= 32) {
      // Codes below 32 are control characters and never become text.
      SetText(Text + char16_t(Key.Key));
      Key.Handled = true;
    }
  }

 protected:
  void Cleanup() override {
    // Another control may already have set its own client, which must not be taken away.
    if (TFormServices* s = GetControlFormServices(this))
      if (s->GetTextInputClient() == Client.get()) s->SetTextInputClient(nullptr);
    Client->Field = nullptr;
    TFrameControl::Cleanup();
  }
};

bool TNameClient::ReplaceText(const String& Text, int32_t Start, int32_t Count) {
  if (!Field) return false;
  String s = Field->Text;
  const int32_t len = int32_t(s.size());
  // The range is forced into the text. On "clip", a Start of 9 becomes 4 and the Count becomes 0,
  // which makes the call an insertion at the end.
  Start = std::clamp(Start, 0, len);
  Count = std::clamp(Count, 0, len - Start);
  s.replace(size_t(Start), size_t(Count), Text);
  Field->SetText(s);
  return true;
}

void TNameClient::GetText(String& Text, int32_t Start, int32_t Count) {
  // Emptied first, so a client whose field is gone returns no text.
  Text.clear();
  if (!Field) return;
  const int32_t len = int32_t(Field->Text.size());
  Start = std::clamp(Start, 0, len);
  Text = Field->Text.substr(size_t(Start), size_t(std::clamp(Count, 0, len - Start)));
}

int32_t TNameClient::GetTextLength() { return Field ? int32_t(Field->Text.size()) : 0; }

// One entry of the folder list: a panel that clicks, with the name.
class TListRow : public TFramePanel {
 public:
  TListRow(TDrawFrame* AFrame, int32_t AEntry) : TFramePanel(AFrame), Entry(AEntry) {
    MouseMode = 2;
    Caption = CreateFrameCaption(CreateChildFrame(), u"");
    Caption->SetAlignment(caLeft);
  }
  // An index into the dialog's Listing.Entries, valid only until the next ShowFolder, which frees
  // the rows and reads a new listing.
  int32_t Entry = -1;
  TFrameCaption* Caption = nullptr;
  void Resize() override {
    TFramePanel::Resize();
    Caption->SetBoundsRect(TRect{ScaleX(4), 0, Width - ScaleX(4), Height});
  }
};

TFrameCaption* AddCaption(TFrameControl* Parent, const String& Text) {
  TFrameCaption* c = CreateFrameCaption(Parent->CreateChildFrame(), u"");
  c->SetAlignment(caLeft);
  c->SetText(Text);
  return c;
}

}  // namespace

// The dialog's form: it shows one folder at a time and ends by writing the choice into Record.
// ShowFolder replaces listing and rows, Pick handles clicks on rows, and Confirm decides between
// entering a folder, complaining, asking about an overwrite and finishing. Selected and the rows
// hold indexes into Listing.Entries, so they have to be renewed together with it.
class TDrawnFileDialog : public TFrameDialogForm {
 public:
  TDrawnFileDialog(TFrameControl* AOwner, TClassicDialogRecord* ARecord, bool ASave, bool AFolders,
                   TXPFileDialog* AHook)
      : TFrameDialogForm(AOwner, true, false, true), Record(ARecord), Save(ASave), Folders(AFolders), Hook(AHook) {
    // Several files make sense only when opening; saving and choosing a folder always give one
    // path.
    Multiple = !Folders && !Save && (Record->Flags & OFN_ALLOWMULTISELECT);
    Types = SplitFilterText(FilterTextOf(Record->Filter));
    TypeIndex = (Record->FilterIndex >= 1 && Record->FilterIndex <= int32_t(Types.size())) ? Record->FilterIndex : 1;
    Build();
  }

  // Not owned. It is read while the dialog is built and written when it finishes, so the caller's
  // record must outlive the dialog.
  TClassicDialogRecord* Record;
  bool Save, Folders, Multiple = false;
  // Not owned either; RunDialog keeps the hook alive until the form is gone.
  TXPFileDialog* Hook;
  std::vector<TFileType> Types;
  int32_t TypeIndex = 1;
  String Folder;
  TFolderListing Listing;
  std::vector<int32_t> Selected;  // entries, in the order chosen
  TFrameCaption* PathCaption = nullptr;
  TFrameCaption* StatusCaption = nullptr;
  TFrameCaption* NameLabel = nullptr;
  TFrameCaption* TypeLabel = nullptr;
  TFrameScrollBox* List = nullptr;
  TFrameCaption* ListMessage = nullptr;
  std::vector<TListRow*> Rows;
  TNameField* Name = nullptr;
  TFrameButton* TypeButton = nullptr;
  TFrameButton* OkButton = nullptr;
  // Set by the first OK on an existing file. A changed name or another folder empties it, so a
  // confirmation holds only for the very path the user was shown.
  String PendingOverwrite;  // a path that OK once more replaces

  // The preview's panel goes right of the list.
  int32_t PreviewWidth() const { return Hook && dynamic_cast<TXPOpenPictureDialog*>(Hook) ? kPreviewWidth : 0; }

  static String FilterTextOf(const String& Buffer) {
    // The zero-separated pairs back into the "|" form, up to the double zero.
    String s;
    size_t at = 0;
    while (at < Buffer.size()) {
      const size_t end = Buffer.find(u'\0', at);
      const String part = Buffer.substr(at, end == String::npos ? String::npos : end - at);
      if (part.empty()) break;
      if (!s.empty()) s += u'|';
      s += part;
      if (end == String::npos) break;
      at = end + 1;
    }
    return s;
  }

  void Build() {
    TFramePanel* client = GetClientPanel();
    if (TControlStyles* st = GetStyles()) client->SetColor(st->DlgFill | 0xFF000000u);
    PathCaption = AddCaption(client, u"");
    List = CreateFrameScrollBox(client->CreateChildFrame(), u"");
    List->Content->SetColor(GetStyles()->TxtFill | 0xFF000000u);
    List->Viewport->SetColor(GetStyles()->TxtFill | 0xFF000000u);
    StatusCaption = AddCaption(client, u"");
    NameLabel = AddCaption(client, Folders ? u"Folder:" : u"Name:");
    Name = new TNameField(client->CreateChildFrame());
    Name->OnChange = [this] { PendingOverwrite.clear(); };
    if (!Folders && !Types.empty()) {
      TypeLabel = AddCaption(client, u"Type:");
      TypeButton = CreateFrameButton(client->CreateChildFrame(), u"");
      // As wide as the field above it; a click shows the next type.
      TypeButton->SetWidthMode(0);
      TypeButton->GetCaptionControl()->SetText(Types[size_t(TypeIndex - 1)].Description);
      TypeButton->GetEvents()->AddHandlers({fc::fcClick}, this);
    }
    TButtonsPanel* row = GetButtonsPanel();
    OkButton = row->AddButton(TranslateText(u"Common", u"BtnOK_nohotkey", u"Ok"), kOkName, this);
    row->AddButton(TranslateText(u"Common", u"BtnCancel_nohotkey", u"Cancel"), kDialogCancelName, nullptr);
    // The proposed name, and where the dialog starts.
    std::vector<String> proposed;
    // Read as a single path even if several files may be chosen: what comes in is one proposed
    // name.
    ParseClassicSelection(Record->File, false, proposed);
    const String file = proposed.empty() ? String() : proposed.front();
    String start = Record->InitialDir;
    // The start folder is the initial folder, else the folder in the proposed name, else the
    // current one; the current one also replaces a folder that does not exist.
    if (start.empty() && file.find(u'/') != String::npos) start = ExtractFilePath(file, false);
    if (start.empty() || !DirectoryExists(start)) start = GetCurrentFolder(false);
    if (!Folders) Name->SetText(ExtractFileName(file));
    // Needs the caption, list, status line and name field above, as it fills and arranges them.
    ShowFolder(start);
    Name->SetFocus();
  }

  void ArrangeContent() {
    TFramePanel* client = ClientPanel;
    // A resize can arrive before Build has made the controls.
    if (!client || !PathCaption) return;
    const int32_t w = client->Width, h = client->Height;
    const int32_t m = ScaleX(kMargin), line = ScaleY(kLineHeight), right = w - ScaleX(PreviewWidth()) - m;
    PathCaption->SetBoundsRect(TRect{m, m, right, m + line});
    const int32_t bottomRows = TypeButton ? 3 : 2;
    // Counts upwards from the bottom: status, name and, with file types, the type row. In a client
    // area 300 high at 96 dpi with three rows this is 300 - 8 - 3 * 24 = 220, so the list ends at
    // 220 and the last row at 292.
    const int32_t listBottom = h - m - bottomRows * (line + ScaleY(4));
    List->SetBoundsRect(TRect{m, m + line + ScaleY(4), right, listBottom});
    int32_t y = listBottom + ScaleY(4);
    StatusCaption->SetBoundsRect(TRect{m, y, right, y + line});
    y += line + ScaleY(4);
    NameLabel->SetBoundsRect(TRect{m, y, m + ScaleX(kNameLabelWidth), y + line});
    Name->SetBoundsRect(TRect{m + ScaleX(kNameLabelWidth), y, right, y + line});
    if (TypeButton) {
      y += line + ScaleY(4);
      TypeLabel->SetBoundsRect(TRect{m, y, m + ScaleX(kNameLabelWidth), y + line});
      TypeButton->SetBoundsRect(TRect{m + ScaleX(kNameLabelWidth), y, right, y + line});
    }
    ArrangeRows();
    if (Hook) Hook->DialogResized();
  }

  void ArrangeRows() {
    // At least 1, so the content never gets a size of zero while the viewport has no width yet.
    const int32_t w = std::max(List->Viewport->Width, 1), rh = ScaleY(kRowHeight);
    int32_t y = 0;
    if (ListMessage) {
      ListMessage->SetBoundsRect(TRect{ScaleX(4), 0, w - ScaleX(4), rh});
      y = rh;
    }
    for (TListRow* r : Rows) {
      r->SetBoundsRect(TRect{0, y, w, y + rh});
      y += rh;
    }
    List->Content->SetSize(w, std::max(y, 1));
    // Comes last, when the content has its new size.
    List->Arrange();
  }

  void Resize() override {
    TFrameDialogForm::Resize();
    ArrangeContent();
  }

  // Replaces the shown folder. The old rows are freed, so callers must not touch a row, an entry
  // or an index from before the call.
  void ShowFolder(const String& Path) {
    Folder = ExcludeTrailingPathDelimiter(Path);
    // Without its trailing delimiter the root would be empty, but the rest of the dialog compares
    // with "/".
    if (Folder.empty()) Folder = u"/";
    for (TListRow* r : Rows) TRefObject::Free(r);
    Rows.clear();
    if (ListMessage) TRefObject::Free(ListMessage);
    ListMessage = nullptr;
    // The indexes belong to the listing that is about to be replaced.
    Selected.clear();
    PendingOverwrite.clear();
    // An empty pattern list shows all files.
    const String patterns = Folders || Types.empty() ? String() : Types[size_t(TypeIndex - 1)].Pattern;
    // A folder that cannot be read gives an error text and no entries of its own. It is still
    // entered, and the way up is still offered.
    Listing = ListDialogFolder(Folder, patterns, Record->Flags & OFN_FORCESHOWHIDDEN, Folders);
    // The way up is the list's first line, except at the root.
    if (Folder != u"/") Listing.Entries.insert(Listing.Entries.begin(), TFolderEntry{u"..", true});
    PathCaption->SetText(DialogDisplayName(Folder));
    StatusCaption->SetText(u"");
    if (!Listing.Error.empty()) {
      ListMessage = CreateFrameCaption(List->CreateChildFrame(), u"");
      ListMessage->SetAlignment(caLeft);
      ListMessage->SetText(DialogDisplayName(Listing.Error));
    }
    for (size_t i = 0; i < Listing.Entries.size(); ++i) {
      // The index is taken after the ".." line was put in front, so row and entry numbers agree.
      auto* row = new TListRow(List->CreateChildFrame(), int32_t(i));
      const TFolderEntry& e = Listing.Entries[i];
      row->Caption->SetText(DialogDisplayName(e.Name) + (e.IsFolder && e.Name != u".." ? u"/" : u""));
      row->GetEvents()->AddHandlers({fc::fcClick}, this);
      Rows.push_back(row);
    }
    PaintSelection();
    ArrangeContent();
    // Told last, when the listing is complete and the new rows are in place.
    if (Hook) Hook->FolderChanged();
  }

  void PaintSelection() {
    TControlStyles* st = GetStyles();
    for (TListRow* r : Rows) {
      const bool on = std::find(Selected.begin(), Selected.end(), r->Entry) != Selected.end();
      r->SetColor((on ? st->SelFill : st->TxtFill) | 0xFF000000u);
      r->Caption->SetFontParts(on ? st->SelFont : st->TxtFont, fpColors);
    }
  }

  String EntryPath(int32_t Entry) const {
    const String& n = Listing.Entries[size_t(Entry)].Name;
    // For ".." this is the parent: "/v/clips" gives "/v". Should the parent come out empty,
    // ShowFolder turns it into "/".
    return n == u".." ? ExtractFilePath(Folder, false) : CombinePath(Folder, n);
  }

  // A click on an entry: selects it (with several files, a click on a
  // chosen one takes it out again); a click on the one selected opens it.
  void Pick(int32_t Entry, bool Toggle) {
    const TFolderEntry& e = Listing.Entries[size_t(Entry)];
    const bool again = Selected.size() == 1 && Selected.front() == Entry;
    // With several files allowed, a second click on a file falls through, so that it can toggle; a
    // folder opens in either case.
    if (again && (e.IsFolder || !Multiple)) {
      if (e.IsFolder) {
        ShowFolder(EntryPath(Entry));
      } else {
        Confirm();
      }
      // Has to leave here: ShowFolder has replaced the listing that e refers to.
      return;
    }
    if (Toggle && Multiple && !e.IsFolder) {
      auto at = std::find(Selected.begin(), Selected.end(), Entry);
      if (at != Selected.end())
        Selected.erase(at);
      else
        Selected.push_back(Entry);
    } else {
      Selected = {Entry};
    }
    PaintSelection();
    // The name field shows what OK takes: the names of the chosen files,
    // or a folder when choosing folders.
    if (Folders) {
      Name->SetText(e.Name == u".." ? String() : e.Name);
    } else if (!e.IsFolder) {
      String text;
      for (int32_t s : Selected)
        if (!Listing.Entries[size_t(s)].IsFolder) text += (text.empty() ? u"" : u" ") + Listing.Entries[size_t(s)].Name;
      // With several entries selected the field is emptied, and the empty field is what makes
      // Confirm take the selection instead of a typed name. A click on a folder leaves the field
      // alone, so a name for saving survives browsing.
      Name->SetText(Selected.size() > 1 ? String() : text);
    }
    if (Hook) Hook->SelectionChanged();
  }

  // The selected files when several were picked and the field was left
  // alone; otherwise what the field says.
  std::vector<int32_t> SelectedFiles() const {
    std::vector<int32_t> files;
    for (int32_t s : Selected)
      if (!Listing.Entries[size_t(s)].IsFolder) files.push_back(s);
    return files;
  }

  void Finish(const String& Buffer) {
    // Written before the close, because the caller reads the record as soon as the modal run
    // returns.
    Record->File = Buffer;
    if (TFormServices* s = GetControlFormServices(this)) s->Close(kDialogConfirmed);
  }

  void Confirm() {
    StatusCaption->SetText(u"");
    if (Folders) {
      // An empty field chooses the folder shown, a name that starts with "/" stands for itself,
      // and any other name is taken inside the folder shown.
      const String path = Name->Text.empty() ? Folder : Name->Text[0] == u'/' ? Name->Text : CombinePath(Folder, Name->Text);
      if (!DirectoryExists(path)) {
        StatusCaption->SetText(DialogDisplayName(ExtractFileName(path)) + u" is not a folder");
        return;
      }
      Finish(path);
      return;
    }
    const std::vector<int32_t> files = SelectedFiles();
    // A typed name wins over the selection, so several files are returned only while the field is
    // empty.
    if (Multiple && files.size() > 1 && Name->Text.empty()) {
      std::vector<String> names;
      for (int32_t f : files) names.push_back(Listing.Entries[size_t(f)].Name);
      Finish(ClassicSelectionBuffer(Folder, names));
      return;
    }
    const TNameDecision d = DecideTypedName(Folder, Name->Text, *Record, Save);
    switch (d.Action) {
      case TNameAction::EnterFolder:
        // Emptied before the listing changes, as the typed folder name would otherwise be looked
        // up again inside that folder.
        Name->SetText(u"");
        ShowFolder(d.Path);
        return;
      case TNameAction::Refuse:
        StatusCaption->SetText(DialogDisplayName(d.Why));
        return;
      case TNameAction::ConfirmOverwrite:
        // The first OK only shows the question and remembers the path. A second OK with the same
        // path gets past this test and finishes.
        if (PendingOverwrite != d.Path) {
          StatusCaption->SetText(DialogDisplayName(ExtractFileName(d.Path)) + u" exists; OK again replaces it");
          PendingOverwrite = d.Path;
          return;
        }
        break;
      case TNameAction::Accept:
        break;
    }
    // Split into folder and name and joined again by ClassicSelectionBuffer, so this answer has
    // the same form as the others.
    Finish(ClassicSelectionBuffer(ExtractFilePath(d.Path, false), {ExtractFileName(d.Path)}));
  }

  void NextType() {
    if (Types.empty()) return;
    // Steps through 1 to the number of types and wraps around: with three types, 3 % 3 + 1 is 1
    // again.
    TypeIndex = TypeIndex % int32_t(Types.size()) + 1;
    Record->FilterIndex = TypeIndex;
    TypeButton->GetCaptionControl()->SetText(Types[size_t(TypeIndex - 1)].Description);
    // Reads the folder again with the new patterns, which also drops the selection.
    ShowFolder(Folder);
  }

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override {
    if (EventId == fc::fcClick) {
      if (Sender == OkButton) {
        Confirm();
        return;
      }
      if (TypeButton && Sender == TypeButton) {
        NextType();
        return;
      }
      for (TListRow* r : Rows)
        if (Sender == r) {
          TFormServices* s = GetControlFormServices(this);
          Pick(r->Entry, s && s->IsKeyDown(0x11));
          // Leaves the loop at once, because Pick may have opened a folder and so emptied Rows
          // while they were being walked.
          return;
        }
    }
    TFrameDialogForm::HandleEvent(Sender, EventId, Param);
  }

  void UnhandledKey(TKeyboardData& Key) override {
    TFrameDialogForm::UnhandledKey(Key);
    // The base form goes first, and a key that it handled must not act a second time.
    if (Key.Handled || Key.Kind != 1) return;
    if (Key.Key == kKeyEnter) {
      Key.Handled = true;
      Confirm();
    } else if (Key.Key == kKeyEscape) {
      Key.Handled = true;
      if (TFormServices* s = GetControlFormServices(this)) s->Close(kDialogCancelled);
    } else if (Key.Key == kKeyBack && Folder != u"/") {
      Key.Handled = true;
      ShowFolder(ExtractFilePath(Folder, false));
    }
  }
};

TDrawnFileDialog* CurrentDrawnDialog() { return gCurrent; }

HWND DrawnDialogWindow(TDrawnFileDialog* Dialog) {
  auto* s = dynamic_cast<TDrawFormServices*>(DrawnDialogServices(Dialog));
  // Answers 0 when any link from the dialog to its window is missing.
  return s && s->Form && s->Form->Controller ? s->Form->Controller->GetHandle() : 0;
}

String DrawnDialogFolder(TDrawnFileDialog* Dialog) { return Dialog ? Dialog->Folder : String(); }
String DrawnDialogName(TDrawnFileDialog* Dialog) { return Dialog ? Dialog->Name->Text : String(); }

bool DrawnDialogSelect(TDrawnFileDialog* Dialog, const String& Name, bool Toggle) {
  if (!Dialog) return false;
  for (size_t i = 0; i < Dialog->Listing.Entries.size(); ++i)
    if (Dialog->Listing.Entries[i].Name == Name) {
      // Goes through the same step as a click, so selecting the entry that is already the only one
      // selected opens a folder, or confirms a file where one file is chosen.
      Dialog->Pick(int32_t(i), Toggle);
      return true;
    }
  return false;
}

String DrawnDialogPreviewText(TDrawnFileDialog* Dialog) {
  auto* preview = Dialog ? dynamic_cast<TXPOpenPictureDialog*>(Dialog->Hook) : nullptr;
  return preview && preview->Label ? preview->Label->Text : String();
}

TFormServices* DrawnDialogServices(TDrawnFileDialog* Dialog) {
  return Dialog ? GetControlFormServices(Dialog) : nullptr;
}

String GetSelectedPath(TXPFileDialog* Hook) {
  TDrawnFileDialog* d = Hook ? Hook->Dialog : nullptr;
  if (!d || d->Selected.empty()) return String();
  // With several entries this is the one chosen last, which is the one the preview shows.
  return d->EntryPath(d->Selected.back());
}

// ---- the picture preview ----

TRect TXPOpenPictureDialog::ImageRect() const {
  if (!Panel) return TRect{};
  // In the panel's own coordinates: at 96 dpi from 3 to 160 across and from 35, below the label,
  // to the panel's bottom.
  return TRect{Panel->ScaleX(3), Panel->ScaleY(35), Panel->ScaleX(160), Panel->Height};
}

// Builds the preview in the strip that the dialog leaves free. It must run after the form has its
// final client size, because the strip is measured from the right edge.
void TXPOpenPictureDialog::InitDone() {
  LastPath.clear();
  if (!Dialog || !Dialog->ClientPanel) return;
  TFramePanel* client = Dialog->ClientPanel;
  Panel = new TFramePanel(client->CreateChildFrame());
  const int32_t left = client->Width - client->ScaleX(kPreviewWidth);
  Panel->SetBoundsRect(TRect{left, client->ScaleY(4), client->Width, client->Height});
  Label = CreateFrameCaption(Panel->CreateChildFrame(), u"");
  Label->SetAlignment(caLeft);
  Label->SetBoundsRect(TRect{Panel->ScaleX(6), Panel->ScaleY(6), Panel->ScaleX(163), Panel->ScaleY(29)});
  Image = new TFrameImage(Panel->CreateChildFrame());
  Image->SetBoundsRect(ImageRect());
  // Hidden until a picture has been loaded.
  Image->SetVisible(false);
}

void TXPOpenPictureDialog::DialogResized() {
  // The dialog arranges itself while it is still being built, before the hook knows it and before
  // InitDone has made the panel.
  if (!Panel || !Dialog || !Dialog->ClientPanel) return;
  // The panel keeps reaching the client's bottom, the picture its panel's.
  TRect r = Panel->GetBoundsRect();
  r.Bottom = Dialog->ClientPanel->Height;
  Panel->SetBoundsRect(r);
  PlaceImage();
}

void TXPOpenPictureDialog::PlaceImage() {
  TImage* picture = Image ? Image->Image : nullptr;
  // Without a usable picture the control just fills the whole box.
  if (!picture || picture->Width() <= 0 || picture->Height() <= 0) {
    if (Image) Image->SetBoundsRect(ImageRect());
    return;
  }
  const TRect box = ImageRect();
  const TSize fitted = FitSizeKeepAspect(picture->Width(), picture->Height(), box.Width(), box.Height());
  Image->SetBoundsRect(PreviewPlacement(fitted, box));
  // One factor serves both axes, so the picture keeps its shape: 640 pixels shown 157 wide give
  // 157 / 640, about 0.245.
  const float s = float(fitted.Width) / float(picture->Width());
  Image->SetPlacement(TFloatPoint{0, 0}, TFloatPoint{0, 0}, TFloatPoint{s, 0}, TFloatPoint{0, s});
}

void TXPOpenPictureDialog::ClearPreview() {
  if (Image) {
    Image->SetBitmap(nullptr, false, 2);
    Image->SetVisible(false);
  }
  if (Label) Label->SetText(u"");
}

void TXPOpenPictureDialog::SelectionChanged() {
  const String path = GetSelectedPath(this);
  // The same entry can be reported more than once; the picture is read from disk only when the
  // path changes.
  if (path == LastPath) return;
  LastPath = path;
  if (!Image) return;
  // Folders and an empty selection load nothing and so clear the preview.
  TImage* picture = !path.empty() && FileExists(path) ? LoadImageFromFile(path) : nullptr;
  if (!picture || picture->Width() <= 0 || picture->Height() <= 0) {
    // A picture that loaded but has no area is passed on to nobody, so it is released here.
    if (picture) TRefObject::Release(picture);
    ClearPreview();
    return;
  }
  // Label needs no check of its own: InitDone makes it before Image, and DialogDestroyed clears
  // both.
  Label->SetText(PreviewSizeText(picture->Width(), picture->Height()));
  Image->SetBitmap(picture, true, 2);
  PlaceImage();
  Image->SetVisible(true);
}

void TXPOpenPictureDialog::DialogDestroyed() {
  // The controls belong to the dialog's tree, which frees them.
  Panel = nullptr;
  Label = nullptr;
  Image = nullptr;
}

// ---- running the drawn dialogs ----

namespace {

// The drawn services of the owner window, when it is a drawn window.
TFormServices* OwnerServices(HWND Owner) {
  auto* form = Owner ? dynamic_cast<TServiceForm*>(FindFormByHandle(Owner)) : nullptr;
  return form ? form->Services : nullptr;
}

bool RunDialog(TClassicDialogRecord& Record, bool Save, bool Folders, const String& Caption,
               const String& SelectName) {
  // Declared before services, so it is destroyed after them: the form keeps a bare pointer to the
  // hook and may use it until it is gone.
  TRefPtr<TXPFileDialog> hook = TRefPtr<TXPFileDialog>::Adopt(
      Record.TemplateName.empty() ? new TXPFileDialog(Record.Owner) : new TXPOpenPictureDialog(Record.Owner));
  auto services = TRefPtr<TFormServices>::Adopt(GetFormServices(kDialogWindowKind, true));
  if (!services || !services->Control) {
    GetDebugLog()->Add(u"file dialog: no window can be made for the drawn dialog; nothing was asked");
    return false;
  }
  auto* dialog = new TDrawnFileDialog(services->Control, &Record, Save, Folders, hook.get());
  // Set only now because the form's constructor already calls the hook, which then finds no
  // dialog.
  hook->Dialog = dialog;
  services->SetCaption(Caption);
  // Widened by the preview's strip where there is one: 420 + 170 = 590 at 96 dpi.
  dialog->SetClientSize(dialog->ScaleX(kListWidth + dialog->PreviewWidth()), dialog->ScaleY(kContentHeight));
  hook->InitDone();
  // Arranged once more, now that the hook has made its controls.
  dialog->ArrangeContent();
  // After InitDone, so that the hook can already show what is selected.
  if (!SelectName.empty()) DrawnDialogSelect(dialog, SelectName);
  services->CenterOn(TFormServices::BoundsOf(OwnerServices(Record.Owner)));
  struct TOpen {
    TDrawnFileDialog* Saved;
    TXPFileDialog* Hook;
    // Runs before services goes, so the hook forgets its control pointers while the controls still
    // exist.
    ~TOpen() {
      gCurrent = Saved;
      Hook->DialogDestroyed();
      Hook->Dialog = nullptr;
    }
  } open{std::exchange(gCurrent, dialog), hook.get()};
  return services->ShowModal(OwnerServices(Record.Owner)) == kDialogConfirmed;
}

}  // namespace

bool RunDrawnFileDialog(TClassicDialogRecord& Record, bool Save) {
  // The record's title wins; the default differs for saving and opening.
  const String caption = !Record.Title.empty() ? Record.Title : Save ? String(u"Save as") : String(u"Open");
  return RunDialog(Record, Save, false, caption, String());
}

bool RunDrawnFolderDialog(HWND Owner, const String& InitialFolder, const String& Title, String& Path) {
  Path.clear();
  TClassicDialogRecord r;
  r.Owner = Owner;
  r.File = ClassicFileBuffer(String(), kClassicMaxPath);
  // An existing initial folder is shown selected in its parent; otherwise
  // the dialog starts in the current folder with nothing selected.
  const String initial = ExcludeTrailingPathDelimiter(InitialFolder);
  String select;
  if (!initial.empty() && initial != u"/" && DirectoryExists(initial)) {
    // For "/home/u/clips" the dialog starts in "/home/u" with "clips" selected, so OK alone
    // returns the initial folder. If the list does not show that name, nothing is selected.
    r.InitialDir = ExtractFilePath(initial, false);
    select = ExtractFileName(initial);
  }
  const String caption = !Title.empty() ? Title : InitialFolder;
  if (!RunDialog(r, false, true, caption, select)) return false;
  std::vector<String> chosen;
  ParseClassicSelection(r.File, false, chosen);
  // True is returned only together with a path.
  if (chosen.empty()) return false;
  Path = chosen.front();
  return true;
}

// Has to run before a classic dialog is asked for; until then those calls only write a log line
// and answer as cancelled.
void InstallDrawnFileDialogs() {
  DrawnFileDialogHook() = &RunDrawnFileDialog;
  DrawnFolderDialogHook() = &RunDrawnFolderDialog;
}
