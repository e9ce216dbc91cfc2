// The encoder options dialog: how the video of the conversion tasks is
// encoded (quality level, frame rate, H.264 or AV1, hardware encoding, the
// output file or folder), with a link to the custom settings (frame rate,
// constant quality or bit rate, lossless, fast decoding, audio bit rate and
// sample rate). OK checks the output location and answers the encoder
// parameter string; every close, Cancel too, keeps the choices in section
// "EncoderOptions_HD" of the settings document.
//
// Choices the panel keeps without showing them (frame size, size lock, pan
// and scan, codec, motion blur, preview length) pass from the stored
// settings into the string as they are.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/VCEncoderParams.h"
#include "controls/tqFormServices.h"
#include "controls/tqStdFrameControls.h"

class TIniFile;
class TFrameEdit;
class TFrameGroupPanel;
class TComboHelper;
class TFrameFormSaveDialog;

// What the dialog is opened with.
struct TEncoderOptionsRequest {
  TFormServices* Owner = nullptr;  // the converter window (may be nil)
  String ProjectFile;              // the task's project on disk
  String DefaultOutputFolder;      // with a trailing "/"
  String EncoderSettingsFolder;    // holds "encoder-hd.ini" and "encoder-av1.ini"
  String WorkPath;                 // a name containing it is a placeholder
  String MessageCaption;           // the caption of the question boxes
  bool MotionBlurAllowed = true;
  TIniFile* Project = nullptr;   // the project document: "projectname", "opt_vidmp4fn"
  TIniFile* Settings = nullptr;  // "EncoderSettings.ini"
  bool SingleOutput = true;      // false: one output per source in a folder
  std::vector<String> Sources;   // full names, for the predicted outputs
};

class TKivEncoderOptionsFrame : public TFormComponent {
 public:
  TKivEncoderOptionsFrame(TFrameControl* AOwner, const TEncoderOptionsRequest& ARequest);

  TEncoderOptionsRequest Request;
  TRefPtr<TIniFile> HdFile, Av1File;  // the encoder settings files
  // The graphics vendor's prefix for the hardware box; detected from the
  // adapter when unset (the CPU device has none).
  std::optional<String> VendorPrefix;
  THardwareTest HardwareTest = RunHardwareTest;
  bool ProjectKept = false;  // OK closed the dialog: the project file stays
  // The choices the panel keeps without a control of their own.
  TEncoderOptionsValues Kept;

  TFrameCaption* Text1 = nullptr;
  TFrameCaption* Text2 = nullptr;
  TFrameGroupPanel* GroupPreset = nullptr;
  TFrameGroupPanel* GroupOutput = nullptr;
  TFrameGroupPanel* GroupVideo = nullptr;
  TFrameGroupPanel* GroupAudio = nullptr;
  TFrameButton* QualityLevel = nullptr;
  TFrameButton* FrameRate = nullptr;
  TFrameButton* Format = nullptr;
  TFrameCheckBox* Hardware = nullptr;
  TFrameControl* HardwareInfo = nullptr;
  TFrameEdit* OutputName = nullptr;
  TFrameButton* Browse = nullptr;
  TFrameCaption* CustomLink = nullptr;
  TFrameButton* CustomFrameRate = nullptr;
  TFrameButton* Mode = nullptr;
  TFrameEdit* QualityNumber = nullptr;
  TFrameEdit* BitRate = nullptr;
  TFrameCheckBox* Lossless = nullptr;
  TFrameControl* LosslessInfo = nullptr;
  TFrameCheckBox* FastDecode = nullptr;
  TFrameEdit* AudioRate = nullptr;
  TFrameEdit* SampleRate = nullptr;
  TFrameButton* OkButton = nullptr;
  TFrameButton* CancelButton = nullptr;
  // The captions left of their controls.
  TFrameCaption* QualityLevelLabel = nullptr;
  TFrameCaption* FrameRateLabel = nullptr;
  TFrameCaption* FormatLabel = nullptr;
  TFrameCaption* CustomFrameRateLabel = nullptr;
  TFrameCaption* ModeLabel = nullptr;
  TFrameCaption* QualityNumberLabel = nullptr;
  TFrameCaption* BitRateLabel = nullptr;
  TFrameCaption* AudioRateLabel = nullptr;
  TFrameCaption* SampleRateLabel = nullptr;

  bool CustomShown() const;
  bool Av1Chosen() const;
  bool FastDecodingAllowed() const;
  void ShowCustom(bool Show);
  // The choices as they stand (what Cleanup stores).
  TEncoderOptionsValues CurrentValues() const;
  // The output name as OK takes it: folder mode with a trailing "/".
  String OutputNameText() const;
  // The parameter string of the current choices; writes the motion-blur
  // keys into the project file.
  String MakeEncoderParams();
  // The OK checks and the close; false leaves the dialog open.
  bool Confirm();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Resize() override;

  // The text the dialog's result is written to when OK closes it.
  String* ResultParams = nullptr;

 protected:
  void Cleanup() override;

 private:
  void BuildControls();
  void LoadSettings();
  void RefillFromFormat();
  void UpdateSaveFilter();
  void UpdateVisibility();
  void UpdateLossless();
  void BrowseClicked();
  TIniFile* ActiveFile() const;
  int32_t Ask(const String& Text, int32_t IconKind, const std::vector<String>& Buttons, int32_t CloseResult,
              const String& Caption);
  TComboHelper* Combo(TFrameButton* Button) const;
  int32_t ItemIndex(TFrameButton* Button) const;
  void SetItem(TFrameButton* Button, int32_t Index);

  std::vector<String> FrameRateItems_;
  int32_t Updating_ = 0;  // the panel itself sets texts: handlers stay quiet
  bool SettingCustomFps_ = false;
  bool Stored_ = false;
  TRefPtr<TFrameFormSaveDialog> SaveDialog_;
  TFrameControl* BrowseImage_ = nullptr;  // the disk on the browse button
};

// Called with the panel after it is built and placed, just before its modal
// run (tests script the dialog from here); empty by default.
using TEncoderOptionsShowHook = std::function<void(TKivEncoderOptionsFrame* Frame)>;
TEncoderOptionsShowHook& EncoderOptionsShowHook();

// Runs the dialog modally. True with the parameter string when OK closed
// it; false with an empty string otherwise (also when no window can be
// made). The choices are stored either way.
bool ShowEncoderOptions(const TEncoderOptionsRequest& Request, String& Params);
