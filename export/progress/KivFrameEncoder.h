// The encoder progress form's logic: it parses the parameter string, runs one
// encoder job per output of the batch, polls the job every 200 ms on the
// user-interface thread, shows times, speed, bars and previews through its
// view, lets the user pause, resume and cancel, runs the step after encoding
// (the HTML page, the disc muxing) and reports the end of the run exactly
// once through the done callback.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/base/SysObj.h"
#include "export/form/EncoderParams.h"
#include "export/progress/AuthoringMonitor.h"
#include "export/progress/EncoderFormView.h"

// hh:mm:ss, each part at least two digits, hours unlimited; ms dropped.
String FormatDuration(int64_t ms);
// At most two decimals, trailing zeros removed ("12.5", "3", "0").
String FormatFps(double fps);
// The text from the first "<video" to the end of the first "</video>"
// after it; empty when either is missing.
String ExtractVideoElement(const String& page);

class TDirectBitmap;
// The 64 x 64 "ready" picture of the resource table (a new bitmap, straight
// alpha), or nil when the table lacks it.
TDirectBitmap* LoadReadyCheckBitmap();

// Where the run is; the tick moves between these.
enum class TEncoderFormState : int32_t {
  Idle,        // created, not started (or the start failed)
  Encoding,    // a batch item is being encoded
  Muxing,      // the disc muxing tool runs
  Ended,       // the run has ended and been reported
};

class TKivFrameEncoder : public TRefObject {
 public:
  using TDoneCallback = std::function<void(bool closedByUser)>;
  using TClock = std::function<uint32_t()>;
  using TJobFactory = std::function<TEncoderJob*()>;

  // The view is not owned and must outlive the form.
  explicit TKivFrameEncoder(TEncoderFormView* view);

  // Set before Start.
  TDoneCallback OnDone;
  TClock Clock;               // program clock in ms (default SystemTickMs)
  TJobFactory CreateJob;      // default CreateKivEncoderJob
  String SettingsFolder;      // where "encoderprogress.ini" lives
  String ProgramFolder;       // where "videohtml.ini" lives
  String ToolPath;            // the muxing tool (default DefaultAuthoringToolPath)
  String MetaFolder;          // the control file's folder (default a work folder of this process)
  String TempFolder;          // the shared temporary folder (default GetTempFolder)

  void HideButtons();
  void Start(const String& parameterString);
  // One tick; false when the tick is not to be re-armed (no job).
  bool IdleTick();
  void ClickPause();
  void ConfirmCancel();
  void ConfirmClose();
  // True lets the window close.
  bool CloseQuery();
  // Clicks on the result buttons and captions.
  void ClickPlay();
  void ClickShowInFolder();
  void ClickOutputCaption();
  void ClickResultLink();

  double GetFPS();
  uint32_t GetElapsedMs();
  // The run's and the whole batch's progress in percent as the bars show
  // them; read from any thread.
  double GetProgress() const;
  double GetBatchProgress() const;
  // Pause and resume for a window that hides the form's own Pause button
  // (the button's text follows); nothing happens unless an item encodes.
  bool IsPaused();
  void SetPaused(bool paused);

  void LoadPlacement();
  void SavePlacement();
  String SettingsPath() const;

  // The template events of the HTML page.
  String GetHtmlValue(const String& name) const;
  bool IsHtmlSection(const String& name) const;
  // Writes the page next to the first output; answers its path (empty on
  // failure).
  String WriteHtmlPage();
  void StartAuthoring();
  void AuthoringDone(bool toolSucceeded);

  TEncoderFormState State() const { return State_; }
  bool Success() const { return Success_; }
  bool Embedded() const { return Embedded_; }
  const TEncoderParams& Params() const { return P; }
  int32_t BatchIndex() const { return BatchIndex_; }
  TAuthoringMonitor* Authoring() const { return Monitor.get(); }

 protected:
  void Cleanup() override;

 private:
  bool StartItem(int32_t index);
  void TickEncoding();
  void FinishRun();
  void EndRun(bool success, bool showResult);
  void ReportDone(bool closed);
  void ShowResultButtons(bool success);
  void UpdateTimes(uint32_t elapsed, double progress);
  void ShowRunBar(double percent);
  void ShowBatchBar(double percent);
  bool StopRequested();
  void RequestStop();
  String Text(const char* section, const char* key, const char* def) const;
  bool InTempFolder(const String& file) const;

  TEncoderFormView* View;
  TRefPtr<TEncoderJob> Job;
  TRefPtr<TAuthoringMonitor> Monitor;
  TEncoderParams P;
  std::vector<String> Projects;
  std::vector<String> Outputs;
  TEncoderFormState State_ = TEncoderFormState::Idle;
  int32_t BatchIndex_ = 0;
  double RunBar = 0;
  double Fps = 0;
  uint32_t LastTick = 0;
  bool TickedOnce = false;
  int64_t LastTimeUpdate = 0;
  int64_t LastPreviewUpdate = 0;
  bool PreviewRun = false;
  bool Played = false;
  bool Success_ = false;
  bool CancelConfirmed = false;
  bool CloseRequested = false;
  bool Embedded_ = false;
  bool DoneReported = false;
  bool ItemFailed = false;
  bool Stop_ = false;  // under FormLock
  double Progress_ = 0;       // under FormLock
  double BatchProgress_ = 0;  // under FormLock
};

// The "-encoder" role without a window of its own: a new form on the view,
// placed from its settings file and started.
TKivFrameEncoder* ShowEncoder(const String& parameterString, TEncoderFormView* view);
