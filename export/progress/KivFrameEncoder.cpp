/*
 * Runs a batch of encodings from the parameter string to one end report, leaving all drawing and
 * dialogs to the view. Start checks the lists and starts item 0; IdleTick then polls the job, and
 * TickEncoding either refreshes the display or moves on to the next item. After the last item
 * FinishRun chooses between the disc muxing, the HTML page and the ready picture, and EndRun
 * settles state, buttons and report. Cancelling or closing during an encoding sets flags and stops
 * the job, and a later tick ends the run. FormLock covers just the stop flag and the two progress
 * values, so the rest belongs on the user-interface thread.
 */
#include "export/progress/KivFrameEncoder.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "core/io/tqStream.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqResourceTable.h"
#include "core/io/zqFileUtilsEx.h"
#include "core/io/zqTempFolders.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "core/time/zqClock.h"
#include "documents/ini/tqIni.h"
#include "documents/locale/tqLocal.h"
#include "documents/stores/tqMustache.h"
#include "export/encoder/KivVideoEncoder.h"
#include "imaging/tqBitmapLoader.h"

namespace {

// Guards the stop request between the user-interface thread and anyone who
// asks whether the run is to stop.
std::mutex FormLock;

// IdleTick may be called more often than this; calls that come too early return without doing any
// work.
constexpr uint32_t TickIntervalMs = 200;

// Lets the form drive a TKivEncoder through the TEncoderJob interface, so that a different job
// factory can be put in its place.
class TKivEncoderJob : public TEncoderJob {
 public:
  bool Start(const String& projectFile, const String& outputFile, const TEncoderParams& p) override {
    const int32_t f = p.Flags;
    return Encoder->Encode2(projectFile, outputFile, p.VideoCodec, p.AudioCodec, p.VideoOptions, p.QualityTemplate,
                            TSize{p.FrameWidth, p.FrameHeight}, p.VideoRate, p.RateNumerator, p.RateDenominator,
                            p.AudioBitRate, p.AudioSampleRate, p.LengthLimit, f & epQualityMode, f & epLossless,
                            f & epInterlaced, f & epFieldOrder, f & epLineAveraging, f & epFill,
                            f & epColorCorrection, false);
  }
  void Stop() override { Encoder->Stop(); }
  bool IsFinished() override { return Encoder->IsFinished(); }
  bool IsCompleted() override { return Encoder->IsCompleted(); }
  bool IsFirstPass() override { return Encoder->IsFirstPass(); }
  double GetProgress() override { return Encoder->GetProgress(); }
  uint32_t GetElapsedMs() override { return Encoder->GetElapsedMs(); }
  TImage* GetPreviewImage() override { return Encoder->GetPreviewImage(); }
  bool IsPaused() override { return Encoder->IsPaused(); }
  void SetPaused(bool paused) override { Encoder->SetPaused(paused); }
  int32_t RenderLengthMs() override { return Encoder->Duration(); }

 protected:
  // The encoder is stopped before its reference is dropped, and the base class is cleaned up last.
  void Cleanup() override {
    Encoder->Stop();
    Encoder.reset();
    TEncoderJob::Cleanup();
  }

 private:
  TRefPtr<TKivEncoder> Encoder = MakeRef<TKivEncoder>();
};

// Pads to two digits: 5 gives "05" and 123 stays "123". The value must not be negative, which
// FormatDuration ensures by clamping first.
String Two(int64_t v) {
  String s = Utf8ToUnicode(std::to_string(v));
  return v < 10 ? u"0" + s : s;
}

}  // namespace

TDirectBitmap* LoadReadyCheckBitmap() {
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!FindResourceData(u"EncoderReadyCheck", RT_RCDATA, data, size)) return nullptr;
  TRefPtr<TStringStream> s = MakeRef<TStringStream>(std::string(reinterpret_cast<const char*>(data), size));
  return LoadBmpFromStream(s.get(), false);
}

// The caller takes over the new object's reference; StartItem adopts it instead of adding another.
TEncoderJob* CreateKivEncoderJob() { return new TKivEncoderJob(); }

// Whole seconds are split by division, so fractions are cut and not rounded: 3725999 ms is 3725 s
// and gives "01:02:05". Negative input counts as 0.
String FormatDuration(int64_t ms) {
  if (ms < 0) ms = 0;
  const int64_t s = ms / 1000;
  return Two(s / 3600) + u":" + Two(s / 60 % 60) + u":" + Two(s % 60);
}

// Prints two decimals and then strips from the right: "12.50" becomes "12.5", and "3.00" becomes
// "3." and then "3". The dot stops the loop, so "100.00" keeps the zeros of 100. Infinity and NaN
// give "0".
String FormatFps(double fps) {
  if (!std::isfinite(fps)) return u"0";
  char buf[512];  // %.2f of the largest double fits
  std::snprintf(buf, sizeof buf, "%.2f", fps);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  // A tiny negative value such as -0.001 prints as "-0.00" and would be left as "-0" after the
  // stripping.
  if (s == "-0") s = "0";
  return Utf8ToUnicode(s);
}

// The closing tag is searched from the opening one onwards, so an earlier stray "</video>" is not
// matched. The search is case-sensitive.
String ExtractVideoElement(const String& page) {
  const size_t start = page.find(u"<video");
  if (start == String::npos) return String();
  const size_t end = page.find(u"</video>", start);
  if (end == String::npos) return String();
  // 8 is the length of "</video>", which belongs to the result.
  return page.substr(start, end + 8 - start);
}

// ---- The form ----

TKivFrameEncoder::TKivFrameEncoder(TEncoderFormView* view) : View(view) {
  // These defaults can be replaced between construction and Start; the folders are also read by
  // LoadPlacement, which ShowEncoder calls before Start.
  Clock = [] { return SystemTickMs(); };
  CreateJob = [] { return CreateKivEncoderJob(); };
  SettingsFolder = GetAppDataFolder(2, false);
  ProgramFolder = GetProgData()->ProgramFolder();
  TempFolder = GetTempFolder(false);
  View->SetCaption(TFormCaption::Elapsed, Text("VideoOutput", "TimeElapsed", "Elapsed") + u": " + FormatDuration(0));
  View->SetCaption(TFormCaption::Remaining,
                   Text("VideoOutput", "TimeRemaining", "Remaining") + u": " + FormatDuration(0));
  View->SetCaption(TFormCaption::Fps, u"0 " + Text("VideoOutput", "FPS", "FPS"));
  View->SetCaption(TFormCaption::ProgressLabel, Text("VideoOutput", "ProgressLabel", "Progress"));
  View->SetCaption(TFormCaption::BatchLabel, Text("VideoOutput", "TotalProgress", "Total progress"));
  View->ShowCaption(TFormCaption::ResultLink, false);
  View->SetButtonText(TFormButton::Pause, Text("Objects", "M_BtnPause", "Pause"));
  View->SetButtonText(TFormButton::Cancel, Text("Common", "BtnCancel", "Cancel"));
  View->SetButtonText(TFormButton::Close, Text("Common", "BtnClose", "Close"));
  View->SetButtonText(TFormButton::Play, Text("VideoOutput", "BtnPlay", "Play"));
  View->SetButtonText(TFormButton::ShowInFolder, Text("Main menu", "ShowInExplorer", "Show in folder"));
  View->ShowButton(TFormButton::Pause, true);
  View->ShowButton(TFormButton::Cancel, true);
  // ConfirmClose and CloseQuery take a visible Close button as the sign that no question is
  // needed, so it has to stay hidden while the run is active.
  View->ShowButton(TFormButton::Close, false);
  View->ShowButton(TFormButton::Play, false);
  View->ShowButton(TFormButton::ShowInFolder, false);
}

String TKivFrameEncoder::Text(const char* section, const char* key, const char* def) const {
  return TranslateText(Utf8ToUnicode(section), Utf8ToUnicode(key), Utf8ToUnicode(def));
}

void TKivFrameEncoder::HideButtons() {
  // The flag outlasts this call: ShowResultButtons and ConfirmCancel test it so that they don't
  // bring the buttons back later.
  Embedded_ = true;
  for (TFormButton b : {TFormButton::Pause, TFormButton::Play, TFormButton::Cancel, TFormButton::Close,
                        TFormButton::ShowInFolder})
    View->ShowButton(b, false);
}

void TKivFrameEncoder::ReportDone(bool closed) {
  if (DoneReported) return;
  // Set before the callback runs, so that a call coming back into the form cannot report again.
  // The first report wins: after a confirmed cancel the later one from EndRun has no effect.
  DoneReported = true;
  if (OnDone) OnDone(closed);
}

bool TKivFrameEncoder::StopRequested() {
  std::lock_guard<std::mutex> g(FormLock);
  return Stop_;
}

// The flag is set before the job is stopped, so a tick that finds the job finished also finds the
// stop request and does not start the next item. The lock is released before Job->Stop, which
// therefore never runs under it.
void TKivFrameEncoder::RequestStop() {
  {
    std::lock_guard<std::mutex> g(FormLock);
    Stop_ = true;
  }
  if (Job) Job->Stop();
}

void TKivFrameEncoder::Start(const String& parameterString) {
  ParseEncoderParams(parameterString, P);
  Projects = SplitParamList(P.ProjectFiles);
  Outputs = SplitParamList(P.OutputFiles);
  const bool batch = Projects.size() >= 2;
  View->ShowBars(true, batch);
  View->ShowCaption(TFormCaption::BatchLabel, batch);
  BatchIndex_ = 0;
  if (P.Flags & epNoHardware) View->SetNoHardwareNote(Text("VideoOutput", "NoHWLongText", ""));
  // A length limit marks a preview: its output name is hidden, the result is opened once at the
  // end and Cleanup leaves the project files alone.
  PreviewRun = P.LengthLimit > 0;
  // The kind selects the caption here and the closing step in FinishRun: 4 leads to the HTML page
  // and 5 to the disc muxing. Kinds outside 1 to 5 keep the first key.
  const char* key = "HDFormCaption";
  switch (P.OutputKind) {
    case 1: key = "AVIFormCaption"; break;
    case 2: key = "MobileFormCaption"; break;
    case 3: key = "YoutubeFormCaption"; break;
    case 4: key = "HTML5FormCaption"; break;
    case 5: key = "BluRayFormCaption"; break;
    default: break;
  }
  View->SetFormCaption(Text("VideoOutput", key, "Video output") + u" " + P.CaptionNote);
  const String first = Outputs.empty() ? String() : Outputs[0];
  View->SetCaption(TFormCaption::OutputFile, first);
  View->ShowCaption(TFormCaption::OutputFile, !PreviewRun);

  // Every project needs its output; the disc tool's control file cannot
  // carry some characters, so such names are refused before any work.
  if (Projects.empty() || Projects.size() != Outputs.size()) {
    View->MessageBox(TMessageIcon::Error, Text("VideoOutput", "MessageCantCreateFile", "Cannot create the file") + u": " + first,
                     Text("CommonDialogs", "Error", "Error"), {Text("Common", "BtnTerminate", "Terminate")});
    // No job exists yet, so IdleTick will answer false and the tick is not re-armed. Passing false
    // for success also keeps EndRun away from Outputs[0], which may not exist here.
    EndRun(false, false);
    return;
  }
  if (P.OutputKind == 5) {
    for (const String& o : Outputs) {
      if (!IsAuthoringNameSafe(o)) {
        View->MessageBox(TMessageIcon::Error,
                         u"A disc cannot be made of a file whose name holds a double quote or a line break: " + o,
                         Text("CommonDialogs", "Error", "Error"), {Text("Common", "BtnTerminate", "Terminate")});
        EndRun(false, false);
        return;
      }
    }
  }
  StartItem(0);
}

// Replaces the previous item's job with a new one. A job that cannot be started ends the whole
// batch, whereas an item that fails while encoding only sets ItemFailed and lets the batch go on.
bool TKivFrameEncoder::StartItem(int32_t index) {
  Job = TRefPtr<TEncoderJob>::Adopt(CreateJob());
  const String& output = Outputs[static_cast<size_t>(index)];
  if (Job && Job->Start(Projects[static_cast<size_t>(index)], output, P)) {
    State_ = TEncoderFormState::Encoding;
    return true;
  }
  View->MessageBox(TMessageIcon::Error, Text("VideoOutput", "MessageCantCreateFile", "Cannot create the file") + u": " + output,
                   Text("CommonDialogs", "Error", "Error"), {Text("Common", "BtnTerminate", "Terminate")});
  EndRun(false, false);
  return false;
}

bool TKivFrameEncoder::IdleTick() {
  if (!Job) return false;
  const uint32_t now = Clock();
  // The unsigned difference stays right when the clock wraps: from 4294967200 to 104 it is 200,
  // and the tick runs. TickedOnce lets the first call through whatever the clock says.
  if (TickedOnce && now - LastTick < TickIntervalMs) return true;
  LastTick = now;
  TickedOnce = true;
  // With a queued post box the monitor's messages are delivered here, on the ticking thread. This
  // comes before the state test because a delivered result can end the run.
  if (Monitor) {
    if (auto* queued = dynamic_cast<TQueuedPostBox*>(Monitor->PostBox())) queued->Pump();
  }
  if (State_ == TEncoderFormState::Encoding) TickEncoding();
  return true;
}

void TKivFrameEncoder::UpdateTimes(uint32_t elapsed, double p) {
  // Assumes that the rest goes at the average speed so far: 25 percent after 30000 ms gives 75 *
  // 30000 / 25 = 90000 ms. Progress close to zero shows 0 and avoids the division.
  const double remaining = p > 0.000001 ? std::nearbyint((100 - p) * elapsed / p) : 0;
  View->SetCaption(TFormCaption::Elapsed, Text("VideoOutput", "TimeElapsed", "Elapsed") + u": " + FormatDuration(elapsed));
  View->SetCaption(TFormCaption::Remaining, Text("VideoOutput", "TimeRemaining", "Remaining") + u": " +
                                                FormatDuration(static_cast<int64_t>(remaining)));
  Fps = GetFPS();
  View->SetCaption(TFormCaption::Fps, FormatFps(Fps) + u" " + Text("VideoOutput", "FPS", "FPS"));
  LastTimeUpdate = elapsed;
}

// Handles one poll of the current item: while it runs the display is refreshed, and once it has
// finished the method ends the run, starts the next item or calls FinishRun.
void TKivFrameEncoder::TickEncoding() {
  const double count = static_cast<double>(Projects.size());
  if (!Job->IsFinished()) {
    View->SetCaption(TFormCaption::ProgressLabel, Job->IsFirstPass()
                                                      ? Text("VideoOutput", "ProgressLabel4", "Analysing")
                                                      : Text("VideoOutput", "ProgressLabel", "Progress"));
    const double p = Job->GetProgress();
    // Changes of up to 0.001 percent are not worth redrawing the bars.
    if (std::fabs(p - RunBar) > 0.001) {
      RunBar = p;
      ShowRunBar(p);
      // Finished items count as 100 each: the second of four items at 50 percent gives (100 + 50)
      // / 4 = 37.5. The task bar takes the same value as a fraction, 0.375.
      const double total = (BatchIndex_ * 100.0 + p) / count;
      ShowBatchBar(total);
      View->SetTaskBarProgress(total / 100);
    }
    // Held as a signed 64-bit value, so an elapsed time below the last mark gives a negative
    // difference and not a huge one.
    const int64_t e = Job->GetElapsedMs();
    if (e - LastTimeUpdate > 999) UpdateTimes(static_cast<uint32_t>(e), p);
    if (e - LastPreviewUpdate > 500) {
      if (TImage* image = Job->GetPreviewImage()) View->SetPreview(image);
      // Moved on even when there was no picture, so the next attempt waits its turn as well.
      LastPreviewUpdate = e;
    }
    return;
  }

  // Reached when the job says it has finished, whether it completed, failed or was stopped; the
  // tests below tell these apart.
  Job->Stop();
  View->MakeOutputLink();
  // A stopped run ends here: no further item, no post step, reported once.
  if (CancelConfirmed || StopRequested()) {
    EndRun(false, false);
    return;
  }
  // One failed item makes the whole run unsuccessful, yet the remaining items are still encoded.
  if (!Job->IsCompleted()) ItemFailed = true;
  ++BatchIndex_;
  if (BatchIndex_ < static_cast<int32_t>(Projects.size())) {
    // The next item has a new job with its own elapsed time. Old marks would hold back the time
    // and preview updates until that job had passed them.
    RunBar = 0;
    ShowRunBar(0);
    LastTimeUpdate = 0;
    LastPreviewUpdate = 0;
    const double total = BatchIndex_ / count * 100;
    ShowBatchBar(total);
    View->SetCaption(TFormCaption::OutputFile, Outputs[static_cast<size_t>(BatchIndex_)]);
    View->SetTaskBarProgress(total / 100);
    // Comes last because a failed start ends the run inside StartItem, and nothing here may touch
    // the display after that.
    StartItem(BatchIndex_);
    return;
  }
  FinishRun();
}

void TKivFrameEncoder::FinishRun() {
  Success_ = !ItemFailed;
  ShowBatchBar(100);
  // The run does not end here: AuthoringDone or a failure in StartAuthoring calls EndRun later. A
  // batch with a failed item is never muxed.
  if (P.OutputKind == 5 && Success_) {
    View->SetCaption(TFormCaption::ProgressLabel, Text("VideoOutput", "ProgressLabel3", "Creating the disc"));
    StartAuthoring();
    return;
  }
  // The tick that sees the job finished no longer reads its progress, so the bar may still stand
  // below 100.
  if (RunBar < 100) {
    RunBar = 100;
    ShowRunBar(100);
    View->SetTaskBarProgress(1);
  }
  const String first = Outputs[0];
  // If the first output is missing, no page is written and the ready picture is shown instead.
  if (P.OutputKind == 4 && Success_ && FileExists(first))
    WriteHtmlPage();
  else if (Success_)
    View->ShowReadyImage();
  EndRun(Success_, true);
}

// The argument is already false for runs that ended without a result to show. An embedded form
// gets none of the result buttons, since its window has its own.
void TKivFrameEncoder::ShowResultButtons(bool success) {
  View->ShowButton(TFormButton::Pause, false);
  View->ShowButton(TFormButton::Cancel, false);
  if (!Embedded_) {
    View->ShowButton(TFormButton::Close, true);
    View->ShowButton(TFormButton::Play, success);
    View->ShowButton(TFormButton::ShowInFolder, success && !PreviewRun);
  }
  View->ShowCaption(TFormCaption::Remaining, false);
}

void TKivFrameEncoder::EndRun(bool success, bool showResult) {
  // State and result are set before ReportDone, so the done callback already sees the final
  // values.
  State_ = TEncoderFormState::Ended;
  Success_ = success;
  ShowResultButtons(success && showResult);
  ReportDone(CloseRequested);
  // A successful preview is opened straight away; Played keeps this to one time.
  if (success && showResult && PreviewRun && !Played) {
    Played = true;
    View->OpenDocument(Outputs[0]);
  } else if (CloseRequested && !OnDone) {
    // Serves a close that CloseQuery had put off while the job was still running. With a done
    // callback set, closing the window is left to its owner.
    View->CloseWindow();
  }
}

void TKivFrameEncoder::ClickPause() { SetPaused(!IsPaused()); }

bool TKivFrameEncoder::IsPaused() { return Job && State_ == TEncoderFormState::Encoding && Job->IsPaused(); }

void TKivFrameEncoder::SetPaused(bool paused) {
  // Outside an encoding there is nothing to pause, and the button text must not change either.
  if (!Job || State_ != TEncoderFormState::Encoding) return;
  Job->SetPaused(paused);
  View->SetButtonText(TFormButton::Pause, paused ? Text("VideoOutput", "BtnResume", "Resume")
                                                 : Text("Objects", "M_BtnPause", "Pause"));
}

// Stores the value for GetProgress on other threads and then draws it. The view is called after
// the lock is released, because a view asking for GetProgress would otherwise block on the same
// mutex.
void TKivFrameEncoder::ShowRunBar(double percent) {
  {
    std::lock_guard<std::mutex> g(FormLock);
    Progress_ = percent;
  }
  View->SetRunBar(percent);
}

void TKivFrameEncoder::ShowBatchBar(double percent) {
  {
    std::lock_guard<std::mutex> g(FormLock);
    BatchProgress_ = percent;
  }
  View->SetBatchBar(percent);
}

double TKivFrameEncoder::GetProgress() const {
  std::lock_guard<std::mutex> g(FormLock);
  return Progress_;
}

double TKivFrameEncoder::GetBatchProgress() const {
  std::lock_guard<std::mutex> g(FormLock);
  return BatchProgress_;
}

void TKivFrameEncoder::ConfirmCancel() {
  // A run that is idle, ended or already cancelled has nothing to confirm.
  if (State_ == TEncoderFormState::Ended || State_ == TEncoderFormState::Idle || CancelConfirmed) return;
  const int32_t answer = View->MessageBox(
      TMessageIcon::Information, Text("VideoOutput", "MessageBoxCancelText", "Cancel the encoding?"),
      Text("VideoOutput", "MessageBoxCancelCaption", "Cancel"),
      {Text("Common", "BtnTerminate", "Terminate"), Text("Common", "BtnContinue", "Continue")});
  // Answers are positions in the button list, so only 0, Terminate, goes on.
  if (answer != 0) return;
  View->ShowCaption(TFormCaption::ProgressLabel, false);
  View->ShowCaption(TFormCaption::BatchLabel, false);
  View->ShowBars(false, false);
  View->ShowCaption(TFormCaption::Elapsed, false);
  View->ShowCaption(TFormCaption::Remaining, false);
  View->ShowCaption(TFormCaption::Fps, false);
  View->ShowButton(TFormButton::Cancel, false);
  View->ShowButton(TFormButton::Pause, false);
  if (!Embedded_) View->ShowButton(TFormButton::Close, true);
  CancelConfirmed = true;
  RequestStop();
  // Reported at once, without waiting for the job to wind down. The tick that later finds the job
  // finished still calls EndRun, whose own report is then swallowed.
  ReportDone(false);
}

// Asks only while Close is hidden and the form is not embedded, as an embedded form never shows
// that button. The placement is saved while the window still exists.
void TKivFrameEncoder::ConfirmClose() {
  if (!View->ButtonVisible(TFormButton::Close) && !Embedded_) {
    const int32_t answer = View->MessageBox(
        TMessageIcon::Information, Text("VideoOutput", "MessageBoxCancelText", "Cancel the encoding?"),
        Text("VideoOutput", "MessageBoxCancelCaption", "Cancel"),
        {Text("Messages", "Button_Yes", "Yes"), Text("Messages", "Button_No", "No")});
    if (answer != 0) return;
  }
  SavePlacement();
  RequestStop();
  CloseRequested = true;
  if (!OnDone) View->CloseWindow();
}

// Answers the window's request to close. CloseRequested prevents a second question after
// ConfirmClose has already asked.
bool TKivFrameEncoder::CloseQuery() {
  if (!CloseRequested && !View->ButtonVisible(TFormButton::Close) && !CancelConfirmed &&
      State_ != TEncoderFormState::Ended) {
    const int32_t answer = View->MessageBox(
        TMessageIcon::Information, Text("VideoOutput", "MessageBoxCancelText", "Cancel the encoding?"),
        Text("VideoOutput", "MessageBoxCancelCaption", "Cancel"),
        {Text("Messages", "Button_Yes", "Yes"), Text("Messages", "Button_No", "No")});
    if (answer != 0) return false;
  }
  SavePlacement();
  RequestStop();
  CloseRequested = true;
  // During encoding or muxing the window stays open although the stop is requested; EndRun can
  // close it once the run is over.
  return State_ == TEncoderFormState::Ended || State_ == TEncoderFormState::Idle;
}

void TKivFrameEncoder::ClickPlay() {
  if (Success_ && !Outputs.empty()) View->OpenDocument(Outputs[0]);
}
void TKivFrameEncoder::ClickShowInFolder() {
  if (Success_ && !Outputs.empty()) View->ShowInFolder(Outputs[0]);
}
void TKivFrameEncoder::ClickOutputCaption() {
  if (!PreviewRun && Success_ && !Outputs.empty()) View->OpenDocument(Outputs[0]);
}
void TKivFrameEncoder::ClickResultLink() {}

double TKivFrameEncoder::GetFPS() {
  if (!Job || P.RateDenominator == 0) return 0;
  const double e = Job->GetElapsedMs();
  if (e <= 0) return 0;
  // Frames done divided by time, with the milliseconds cancelling out: 50 percent of 60000 ms at
  // 25/1 after 10000 ms gives 50 * 60000 * 25 * 0.01 / 10000 = 75.
  return Job->GetProgress() * Job->RenderLengthMs() * (static_cast<double>(P.RateNumerator) / P.RateDenominator) *
         0.01 / e;
}

uint32_t TKivFrameEncoder::GetElapsedMs() { return Job ? Job->GetElapsedMs() : 0; }

// ---- Placement ----

String TKivFrameEncoder::SettingsPath() const {
  return IncludeTrailingPathDelimiter(SettingsFolder) + u"encoderprogress.ini";
}

void TKivFrameEncoder::LoadPlacement() {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  if (FileExists(SettingsPath())) doc->LoadFromFile(SettingsPath());
  View->SetPlacement(TIniFile::ReadString(doc.get(), u"EncoderProgress", u"FormPlacement", String()), 800, 600);
}

// The existing file is loaded first so that its other entries survive the rewrite. A failed save
// is only logged and does not hold up the closing.
void TKivFrameEncoder::SavePlacement() {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  if (FileExists(SettingsPath())) doc->LoadFromFile(SettingsPath());
  TIniFile::WriteString(doc.get(), u"EncoderProgress", u"FormPlacement", View->GetPlacement());
  if (!doc->SaveToFile(SettingsPath())) GetDebugLog()->Add(u"Cannot save " + SettingsPath());
}

// ---- HTML page ----

String TKivFrameEncoder::GetHtmlValue(const String& name) const {
  const String first = Outputs.empty() ? String() : Outputs[0];
  // For an output "clip.mp4" this gives "clip", while "FileName" keeps the extension. Names are
  // case-sensitive, and unknown ones give an empty text.
  if (name == u"name") return ChangeFileExt(ExtractFileName(first), String());
  if (name == u"FileName") return ExtractFileName(first);
  if (name == u"value_w") return IntToStr(P.PageWidth);
  if (name == u"value_h") return IntToStr(P.PageHeight);
  if (name == u"res_w") return IntToStr(P.FrameWidth);
  if (name == u"res_h") return IntToStr(P.FrameHeight);
  return String();
}

bool TKivFrameEncoder::IsHtmlSection(const String& name) const {
  if (name == u"if_cont") return P.Flags & epOption128;
  if (name == u"if_auto") return P.Flags & epOption256;
  if (name == u"if_loop") return P.Flags & epOption512;
  return false;
}

String TKivFrameEncoder::WriteHtmlPage() {
  if (Outputs.empty()) return String();
  TRefPtr<TMustacheParser> engine = MakeRef<TMustacheParser>();
  const String templ = IncludeTrailingPathDelimiter(ProgramFolder) + u"videohtml.ini";
  if (!engine->LoadFromFile(templ)) GetDebugLog()->Add(u"No page template " + templ);
  // Both handlers have to be in place before Execute, which asks them for values and sections
  // while it fills in the template.
  engine->OnValue = [this](String& value, TMustacheParser*, const String& name) { value = GetHtmlValue(name); };
  engine->OnSection = [this](TMustacheParser*, const String& name) { return IsHtmlSection(name); };
  engine->Execute();
  const String page = ChangeFileExt(Outputs[0], u"html");
  if (!engine->SaveToFile(page)) {
    GetDebugLog()->Add(u"Cannot write " + page);
    return String();
  }
  // Only the video element goes to the view, and only after the page has been saved.
  View->SetHtmlMemo(ExtractVideoElement(engine->GetText()));
  return page;
}

// ---- Disc muxing ----

void TKivFrameEncoder::StartAuthoring() {
  // Set before the monitor exists, because AuthoringDone ignores results that arrive in any other
  // state.
  State_ = TEncoderFormState::Muxing;
  const String tool = ToolPath.empty() ? DefaultAuthoringToolPath() : ToolPath;
  auto fail = [this](const String& text) {
    View->MessageBox(TMessageIcon::Error, text, Text("CommonDialogs", "Error", "Error"),
                     {Text("Common", "BtnTerminate", "Terminate")});
    EndRun(false, false);
  };
  const std::string toolUtf8 = UnicodeToUtf8(tool);
  // Checked up front so that a missing or non-executable tool gets its own message rather than a
  // general failure.
  if (access(toolUtf8.c_str(), X_OK) != 0) {
    fail(u"The muxing tool cannot be found or started: " + tool);
    return;
  }
  String metaPath;
  try {
    // Creating the folder and writing the file are both inside the try block, so either failure
    // ends the run with a message.
    if (MetaFolder.empty()) MetaFolder = CreateTempWorkFolder(false, false);
    metaPath = WriteAuthoringMeta(MetaFolder, BuildAuthoringMeta(Outputs, P.Flags & epOption128));
  } catch (const std::exception& e) {
    fail(u"Cannot write the muxing control file: " + Utf8ToUnicode(e.what()));
    return;
  }
  // All outputs go into one control file, but the disc is written to the folder of the first.
  const String target = ExtractFilePath(Outputs[0], false);
  Monitor = MakeRef<TAuthoringMonitor>(
      std::vector<std::string>{toolUtf8, UnicodeToUtf8(metaPath), UnicodeToUtf8(target)},
      [this](bool ok) { AuthoringDone(ok); });
}

void TKivFrameEncoder::AuthoringDone(bool toolSucceeded) {
  // Drops a result that comes after the run has ended, so EndRun is not repeated.
  if (State_ != TEncoderFormState::Muxing) return;
  if (RunBar < 100) {
    RunBar = 100;
    ShowRunBar(100);
    View->SetTaskBarProgress(1);
  }
  if (!toolSucceeded) {
    View->MessageBox(TMessageIcon::Error, u"The muxing tool failed.", Text("CommonDialogs", "Error", "Error"),
                     {Text("Common", "BtnTerminate", "Terminate")});
  } else {
    View->ShowReadyImage();
  }
  EndRun(toolSucceeded, true);
}

// ---- Clean-up ----

bool TKivFrameEncoder::InTempFolder(const String& file) const {
  // The folder must match exactly: with "/tmp/x" as the folder, "/tmp/x/a.avi" counts and
  // "/tmp/x/sub/a.avi" does not. An empty folder setting matches nothing, so nothing is deleted.
  return !TempFolder.empty() && ExtractFilePath(file, true) == IncludeTrailingPathDelimiter(TempFolder);
}

void TKivFrameEncoder::Cleanup() {
  // The monitor goes first because its callback points to this form. The job is stopped next,
  // before the files it may be using are deleted.
  Monitor.reset();
  if (Job) {
    Job->Stop();
    Job.reset();
  }
  // Errors are caught for each file, so one that cannot be deleted does not keep the others or the
  // base clean-up from being handled.
  auto remove = [](const String& f) {
    try {
      ForceDeleteFile(f);
    } catch (const std::exception& e) {
      GetDebugLog()->Add(u"Cannot delete " + f + u": " + Utf8ToUnicode(e.what()));
    }
  };
  if (!PreviewRun)
    for (const String& p : Projects)
      if (InTempFolder(p) && FileExists(p)) remove(p);
  for (const String& o : Outputs)
    if (InTempFolder(o) && FileExists(o)) remove(o);
  TRefObject::Cleanup();
}

// The placement is applied before Start, which may show a message box or even end the run at once;
// the caller should check State on the returned form.
TKivFrameEncoder* ShowEncoder(const String& parameterString, TEncoderFormView* view) {
  auto* form = new TKivFrameEncoder(view);
  form->LoadPlacement();
  form->Start(parameterString);
  return form;
}
