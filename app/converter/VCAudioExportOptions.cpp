/*
 * Builds the two-row audio export dialog, runs it modally and hands the choices back through
 * reference parameters. ShowAudioExportOptions makes the window, lets Setup fill it, then calls
 * the show hook and blocks in ShowModal. Meanwhile a change of the format caption reaches
 * HandleEvent, which switches the bit-rate row on or off. The results are read from the controls
 * before the dialog is freed.
 */
#include "app/converter/VCAudioExportOptions.h"

#include "app/converter/VCFileInfo.h"
#include "documents/locale/tqLocal.h"

namespace fc = tqFrameControls;

namespace {

constexpr int32_t kMargin = 15, kClientWidth = 300, kValueColumn = 100;
// Form kind of a dialog window.
constexpr uint8_t kDialogFormKind = 3;

}  // namespace

TFrameAudioExport::TFrameAudioExport(TFrameControl* AOwner) : TFrameDialogForm(AOwner) {}

void TFrameAudioExport::Setup(bool Mp3, const String& BitRateText, const String& BitRateChoices,
                              const String& BitRateCaption, const String& OkCaption, const String& CancelCaption) {
  Options = CreateOptionsList(GetClientPanel());
  Options->SetFitToOwner(true);
  const int32_t m = ScaleX(kMargin);
  Options->SetMargins(m, ScaleY(kMargin), m, ScaleY(kMargin));
  Options->DeleteLines(0, Options->Count());

  // Both rows are added with format 1, so the columns set through GetLineFormat(1) below line them
  // up.
  TOptionsLine* format = Options->AddLine(1);
  format->AddProp(CreateRowCaptionProp, TranslateText(u"SoundRecForm", u"10", String()));
  Format = static_cast<TComboProp*>(format->AddProp(CreateComboProp, u"MP3|WAV"));
  Format->SetValue(Mp3 ? u"0" : u"1");

  BitRateLine = Options->AddLine(1);
  BitRateLine->AddProp(CreateRowCaptionProp, BitRateCaption);
  BitRate = static_cast<TComboProp*>(BitRateLine->AddProp(CreateComboProp, BitRateChoices));
  // Unlike the format, which is set by its index as text, the bit rate goes in as visible text,
  // and ShownText reads it back the same way.
  BitRate->ShowText(BitRateText);

  // The caption column is as wide as its widest caption.
  int32_t captionWidth = 0;
  for (TOptionsLine* line : {format, BitRateLine})
    if (!line->Props.empty() && line->Props[0]->CaptionControl)
      captionWidth = std::max(captionWidth, line->Props[0]->CaptionControl->GetWidth());
  TOptionsLineFormat* columns = Options->GetLineFormat(1);
  columns->Clear();
  // Columns are running positions: with a caption 60 wide and no scaling they are 0, 75 and 175.
  columns->AddColumn(0);
  columns->AddColumn(captionWidth + ScaleX(kMargin));
  columns->AddColumn(captionWidth + ScaleX(kMargin) + ScaleX(kValueColumn));

  // A chosen format shows on the button's caption, which reports it.
  if (TFrameCaption* shown = Format->Button ? Format->Button->GetCaptionControl() : nullptr)
    shown->GetEvents()->AddHandler(fc::fcChanged, this);
  // SetValue ran before the handler was attached, so the row's first state has to be set by hand.
  UpdateBitRateLine();

  OkButton = GetButtonsPanel()->AddButton(OkCaption, kDialogOkName, nullptr);
  OkButton->SetDefault(true);
  CancelButton = GetButtonsPanel()->AddButton(CancelCaption, kDialogCancelName, nullptr);
  CancelButton->SetCancel(true);
  const int32_t listHeight = Options->ArrangeLines(0);
  SetClientSize(ScaleX(kClientWidth), listHeight);
}

void TFrameAudioExport::UpdateBitRateLine() {
  if (BitRateLine && Format) BitRateLine->SetEnabled(Format->GetValue() == u"0");
}

void TFrameAudioExport::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameDialogForm::HandleEvent(Sender, EventId, Param);
  if (Options && EventId == fc::fcResize && Sender == Options->Content) Options->ArrangeLines(0);
  if (EventId == fc::fcChanged && Format && Format->Button && Sender == Format->Button->GetCaptionControl())
    UpdateBitRateLine();
}

TAudioExportShowHook& AudioExportShowHook() {
  static TAudioExportShowHook hook;
  return hook;
}

bool ShowAudioExportOptions(TFormServices* Owner, bool& Wav, String& BitRateText, const String& BitRateChoices,
                            const String& BitRateCaption, const String& Caption, const String& OkCaption,
                            const String& CancelCaption) {
  TRefPtr<TFormServices> services = TRefPtr<TFormServices>::Adopt(GetFormServices(kDialogFormKind, true));
  if (!services || !services->Control) return false;
  auto* dialog = new TFrameAudioExport(services->Control);
  dialog->Setup(Wav, BitRateText, BitRateChoices, BitRateCaption, OkCaption, CancelCaption);
  services->CenterOnOwner(Owner);
  services->SetCaption(Caption);
  auto watch = MakeRef<TDialogWatch>();
  watch->Dialog = dialog;
  // Attached before the hook and the modal run, since the dialog may be destroyed during either;
  // watch->Dialog then tells whether it still exists.
  dialog->GetEvents()->AddHandler(fc::fcDestroying, watch.get());
  if (const TAudioExportShowHook& hook = AudioExportShowHook()) hook(dialog);
  const bool ok = services->ShowModal(Owner) == kDialogConfirmed && watch->Dialog;
  if (ok) {
    BitRateText = dialog->BitRate->ShownText();
    Wav = dialog->Format->GetValue() == u"1";
  }
  // Frees through the watch, not through the local pointer, so a dialog that is already gone is
  // not freed twice.
  TRefObject::Free(watch->Dialog);
  return ok;
}
