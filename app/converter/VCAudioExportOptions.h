// The modal dialog in which the user chooses the format (MP3 or WAV) and,
// for MP3, the bit rate of a video file's exported audio.
#pragma once

#include <functional>

#include "app/converter/VCOptionProps.h"
#include "controls/tqFrameDialogForm.h"
#include "widgets/tqFrameOptionsProps.h"

class TFrameAudioExport : public TFrameDialogForm {
 public:
  explicit TFrameAudioExport(TFrameControl* AOwner);

  TFrameOptionsList* Options = nullptr;
  TComboProp* Format = nullptr;  // "0" MP3, "1" WAV
  TOptionsLine* BitRateLine = nullptr;
  TComboProp* BitRate = nullptr;
  TFrameButton* OkButton = nullptr;
  TFrameButton* CancelButton = nullptr;

  // Builds the lines and buttons; with Mp3 the format shows MP3, else WAV.
  void Setup(bool Mp3, const String& BitRateText, const String& BitRateChoices, const String& BitRateCaption,
             const String& OkCaption, const String& CancelCaption);
  // The bit-rate line is usable for MP3 only.
  void UpdateBitRateLine();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
};

// Called with the dialog once it is built and about to run modally.
using TAudioExportShowHook = std::function<void(TFrameAudioExport* Dialog)>;
TAudioExportShowHook& AudioExportShowHook();

// True when the user confirmed: BitRateText becomes the chosen bit rate and
// Wav whether WAV was chosen. The dialog opens with MP3 when Wav comes in
// true (what the audio export passes) and with WAV otherwise. Cancelled,
// both stay as they were.
bool ShowAudioExportOptions(TFormServices* Owner, bool& Wav, String& BitRateText, const String& BitRateChoices,
                            const String& BitRateCaption, const String& Caption, const String& OkCaption,
                            const String& CancelCaption);
