#include "app/UnitImportSettings.h"

#include <utility>

#include "app/ImportSettings.h"
#include "core/io/tqFileCopyUtils.h"
#include "core/text/tqStringUtils.h"
#include "documents/locale/tqLocal.h"
#include "widgets/tqFrameOptionsProps.h"

namespace fc = tqFrameControls;

namespace {

constexpr int32_t kMargin = 15, kDialogWidth = 350, kSpacerHeight = 8;
constexpr uint8_t kImportDialogFormKind = 2;

// The dialogs shown and not yet freed: a closed dialog only hides its
// window, which goes with the next dialog or the end.
std::vector<TRefPtr<TFormServices>>& OpenDialogs() {
  static std::vector<TRefPtr<TFormServices>> dialogs;
  return dialogs;
}

// A folder name may hold the chooser's separator: shown with a broken bar,
// so that the choices keep one entry per candidate.
String ChoiceText(const String& path) {
  String name = ExtractLastPathPart(path);
  for (char16_t& c : name)
    if (c == u'|') c = u'\u00A6';
  return name;
}

}  // namespace

TKivImportSettingsFrame::TKivImportSettingsFrame(TFrameControl* AOwner) : TFrameDialogForm(AOwner) {}

void TKivImportSettingsFrame::CreateContent(const String& Items) {
  Options = CreateOptionsList(GetClientPanel());
  Options->SetFitToOwner(true);
  Options->SetMargins(ScaleX(kMargin), ScaleY(kMargin), ScaleX(kMargin), ScaleY(kMargin));
  Options->DeleteLines(0, Options->Count());
  Options->AddLine(0)->AddProp(CreateMultilineProp, String(), ReadLanguageText(u"ImportSettings", u"Label1", String()));
  Chooser = static_cast<TComboProp*>(Options->AddLine(0)->AddProp(CreateComboProp, Items));
  // The folder names are the whole content: the chooser takes the width.
  if (Chooser && Chooser->Button) Chooser->Button->SetWidthMode(bsAtLeastDefault);
  TOptionsProp* spacer = Options->AddLine(0)->AddProp(CreateSpacerProp);
  if (spacer) spacer->SetSize(spacer->Width, ScaleY(kSpacerHeight));
  if (Options->Content) Options->Content->GetEvents()->AddHandler(fc::fcResize, this);

  OkButton = GetButtonsPanel()->AddButton(ReadLanguageText(u"Common", u"BtnOk", String()), kDialogOkName, nullptr);
  OkButton->SetDefault(true);
  CancelButton =
      GetButtonsPanel()->AddButton(ReadLanguageText(u"Common", u"BtnCancel", String()), kDialogCancelName, nullptr);
  CancelButton->SetCancel(true);
}

void TKivImportSettingsFrame::Report() {
  if (std::function<void(const String&)> callback = std::exchange(Callback, nullptr)) callback(Chosen);
}

void TKivImportSettingsFrame::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  if (EventId == fc::fcClick && Sender == OkButton && Chooser) {
    int32_t index = -1;
    Chosen.clear();
    if (TryStrToInt(Chooser->GetValue(), index) && index >= 0 && index < static_cast<int32_t>(Candidates.size()))
      Chosen = Candidates[static_cast<size_t>(index)];
  } else if (EventId == fc::fcClick && Sender == CancelButton) {
    Chosen.clear();
  }
  TFrameDialogForm::HandleEvent(Sender, EventId, Param);
  if (Options && EventId == fc::fcResize && Sender == Options->Content) Options->ArrangeLines(0);
}

void TKivImportSettingsFrame::Cleanup() {
  Candidates.clear();
  Report();
  TFrameDialogForm::Cleanup();
}

TImportSettingsShowHook& ImportSettingsShowHook() {
  static TImportSettingsShowHook hook;
  return hook;
}

void ShowImportSettingsDialog(const std::vector<String>& Candidates, std::function<void(const String& chosen)> Callback) {
  TRefPtr<TFormServices> services = TRefPtr<TFormServices>::Adopt(GetFormServices(kImportDialogFormKind, true));
  if (!services || !services->Control) {
    if (Callback) Callback(String());
    return;
  }
  services->SetCaption(ReadLanguageText(u"ImportSettings", u"Caption", String()));
  auto* dialog = new TKivImportSettingsFrame(services->Control);
  String items;
  for (size_t i = 0; i < Candidates.size(); ++i) items += (i ? u"|" : u"") + ChoiceText(Candidates[i]);
  dialog->CreateContent(items);
  dialog->Candidates = Candidates;
  if (dialog->Chooser) dialog->Chooser->SetValue(IntToStr(static_cast<int32_t>(Candidates.size()) - 1));
  dialog->Callback = std::move(Callback);
  // Whichever way the window closes, the answer goes out then.
  services->OnCloseQuery = [dialog] {
    dialog->Report();
    return true;
  };
  // The wrapped text's height depends on the width: the width first, then
  // the height of the lines laid out at it.
  const int32_t width = dialog->ScaleX(kDialogWidth);
  dialog->SetClientSize(width, dialog->ScaleY(100));
  const int32_t margins = 2 * dialog->ScaleY(kMargin);
  const int32_t height = dialog->Options ? dialog->Options->ArrangeLines(0) + margins : 0;
  dialog->SetClientSize(width, height);
  if (dialog->Options) dialog->Options->ArrangeLines(0);
  services->CenterOnWorkArea();
  // Closed dialogs still held go now; this one stays until the next or the end.
  std::vector<TRefPtr<TFormServices>>& open = OpenDialogs();
  std::erase_if(open, [](const TRefPtr<TFormServices>& s) { return !s->IsVisible(); });
  open.push_back(services);
  services->Show();
  if (const TImportSettingsShowHook& hook = ImportSettingsShowHook()) hook(dialog);
}

void InstallImportSettingsDialog() { ImportSettingsDialogHook() = ShowImportSettingsDialog; }

void DoneImportSettingsDialog() {
  ImportSettingsDialogHook() = nullptr;
  OpenDialogs().clear();
}
