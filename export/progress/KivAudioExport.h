// Saving the sound of a video as WAV or MP3: asks the user for the format
// and the file, converts the project's sound on a worker thread and shows
// the progress in a panel of the converter window. The dialogs, the message
// box and the progress panel come through TAudioExportUI, which the window
// implements.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "core/threads/tqMonitors.h"
#include "documents/ini/tqIni.h"
#include "export/encoder/KivAudioSource.h"
#include "export/progress/EncoderFormView.h"

class TAudioExportUI {
 public:
  virtual ~TAudioExportUI() = default;
  virtual int32_t MessageBox(TMessageIcon icon, const String& text, const String& caption,
                             const std::vector<String>& buttons) = 0;
  // The format and bit-rate dialog; wav and bitRateText in and out; false
  // when cancelled.
  virtual bool AskAudioOptions(bool& wav, String& bitRateText, const String& bitRates, const String& caption) = 0;
  // The save dialog; false when cancelled.
  virtual bool AskSaveFile(const String& filter, const String& defaultExt, String& fileName) = 0;
  // The progress panel: made, set (text and percent) and removed.
  virtual void ShowProgressPanel(const String& text, int32_t percent) = 0;
  virtual void RemoveProgressPanel() = 0;
};

// One conversion request as the worker takes it.
class TCreateInfo : public TRefObject {
 public:
  TRefPtr<TIniFile> Project;
  String FileName;
  bool Wav = true;
  int32_t BitRate = 0;
  bool Ok = false;
};

// The converter of a request; ConvertProjectAudio unless replaced (tests).
using TConvertAudioFunc = std::function<int32_t(TIniFile* project, const String& outputFile, bool wav, int32_t bitRate,
                                                const TKivAudioProgress& progress)>;

class TKivAudioExport : public TActiveMonitor {
 public:
  explicit TKivAudioExport(TAudioExportUI* ui, TConvertAudioFunc convert = nullptr);

  // Asks and queues one export; true when queued (the export then holds the
  // project).
  bool Export(bool hasAudio, const String& suggestedName, TIniFile* project);
  void Request(const String& fileName, TIniFile* project, bool wav, int32_t bitRate);
  // The worker's progress callback.
  void OnProgress(int64_t done, int64_t total);
  // Delivers queued messages when the post box is a queued one (tests and
  // programs without a platform postman); answers the number delivered.
  int32_t Pump();
  TPostBox* PostBox() const { return Box.get(); }
  int32_t LastPercent() const { return Percent; }

  void Terminate() override;

 protected:
  void Cleanup() override;

 private:
  void Execute();
  void HandleMessage(uint32_t message, TRefObject* object);
  TAudioExportUI* UI;
  TConvertAudioFunc Convert;
  TRefPtr<TPostBox> Box;
  String PendingName;
  TRefPtr<TIniFile> PendingProject;
  bool Wav = true;
  int32_t BitRate = 0;
  bool ProgressPending = false;
  int32_t Percent = 0;
  bool PanelShown = false;
};

// done / total in percent, rounded; 0 for an empty total.
int32_t AudioProgressPercent(int64_t done, int64_t total);
