/*
 * Shows the tasks of a folder in a window with the list on the left and a panel for the selected
 * task on the right. A timer drives Poll, which compares file stamps and queue state with those
 * last seen, refreshes the list and passes the selection to the panel. The panel starts, pauses
 * and cancels work through the shared TTaskQueue, and embeds an encoder view while its task runs.
 * The queue reports back through callbacks that capture the window, so Cleanup must clear them.
 * OpenTaskListWindow ties closing to CloseQuery, which halts the queue and saves the settings.
 */
#include "app/tasklist/VCTaskListWindow.h"

#include <algorithm>
#include <utility>

#include "app/VCProgramData.h"
#include "app/VCShellLaunch.h"
#include "controls/tqFrameBorder.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqFrameSplitUtils.h"
#include "controls/tqStyledButton.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "documents/locale/tqLocal.h"
#include "documents/stores/tqIconUtils.h"
#include "export/encoder/KivVideoEncoder.h"
#include "platform/tqApplication.h"
#include "widgets/tqFrameMessageBox.h"

namespace fc = tqFrameControls;

namespace tasklist {

namespace {

// Lengths of the window (unscaled).
constexpr int32_t kGap = 10;
constexpr int32_t kButtonBarHeight = 48;
constexpr int32_t kButtonWidth = 125;
constexpr int32_t kStatusHeight = 23;
constexpr int32_t kStatusItemGap = 30;
constexpr int32_t kTimeColumnWidth = 170;
constexpr int32_t kFpsColumnWidth = 100;
// Serves as the list's first width and its minimum, and one and a half times as the panel's
// minimum: 240 and 360.
constexpr int32_t kListWidth = 240;
constexpr int32_t kSplitterWidth = 5;
constexpr int32_t kMinWidth = 800, kMinHeight = 600;
constexpr int32_t kDefaultWidth = 1080, kDefaultHeight = 650;
// The question lists this many existing outputs by name.
constexpr size_t kListedOutputs = 5;
// The window's own kind of form services: a main window with a task-bar
// entry and every border icon.
constexpr uint8_t kMainWindowKind = 0;
// The kind of a keyboard record that carries a typed character.
constexpr uint8_t kKeyChar = 2;

// The task-list window of the process while it stands (its form may go
// with a close before its services do).
TMainFrame* ProcessWindow = nullptr;

// The progress view's job over the unit the queue runs: it reports what the
// queue's encoder does; starting and stopping stay the queue's.
class TRunningUnitJob : public TEncoderJob {
 public:
  // Takes its own reference, so the encoder stays alive for the view even if the queue lets go of
  // it first.
  explicit TRunningUnitJob(TKivEncoder* encoder) : Encoder_(TRefPtr<TKivEncoder>::Share(encoder)) {}
  // Ignores the arguments and only says whether there is an encoder to watch.
  bool Start(const String&, const String&, const TEncoderParams&) override { return static_cast<bool>(Encoder_); }
  void Stop() override {}
  // Without an encoder the job is finished but not completed, so a view waiting for the end does
  // not wait forever and does not see a success.
  bool IsFinished() override { return !Encoder_ || Encoder_->IsFinished(); }
  bool IsCompleted() override { return Encoder_ && Encoder_->IsCompleted(); }
  bool IsFirstPass() override { return Encoder_ && Encoder_->IsFirstPass(); }
  double GetProgress() override { return Encoder_ ? Encoder_->GetProgress() : 0; }
  uint32_t GetElapsedMs() override { return Encoder_ ? Encoder_->GetElapsedMs() : 0; }
  TImage* GetPreviewImage() override { return Encoder_ ? Encoder_->GetPreviewImage() : nullptr; }
  bool IsPaused() override { return Encoder_ && Encoder_->IsPaused(); }
  // Unlike Start and Stop, a pause is passed on to the encoder.
  void SetPaused(bool paused) override {
    if (Encoder_) Encoder_->SetPaused(paused);
  }
  int32_t RenderLengthMs() override { return Encoder_ ? Encoder_->Duration() : 0; }

 protected:
  void Cleanup() override {
    Encoder_.reset();
    TEncoderJob::Cleanup();
  }

 private:
  TRefPtr<TKivEncoder> Encoder_;
};

String T(const char16_t* section, const char16_t* key, const char16_t* def) { return TranslateText(section, key, def); }

// Returns the index of the chosen button, or closeResult when the box is closed without one. The
// icon picture is the caller's to release, after the box has returned.
int32_t DefaultAsk(TFrameControl* owner, int32_t icon, const String& text, const String& caption,
                   const std::vector<String>& buttons, int32_t defaultIndex, int32_t closeResult) {
  TIconImage image;
  LoadMessageIcon(image, icon);
  const int32_t answer =
      ShowMessageBox(GetControlFormServices(owner), text, caption, buttons, image, defaultIndex, closeResult);
  TRefObject::Free(image.Image);
  return answer;
}

}  // namespace

String OverwriteQuestion(const std::vector<String>& existingOutputs) {
  String text = T(u"Messages", u"OutputFileExists",
                  u"?Output video file already exists. Do you want to overwrite this file(-s)?") +
                u"\r\n\r\n";
  for (size_t i = 0; i < existingOutputs.size() && i < kListedOutputs; ++i)
    text += ExtractFileName(existingOutputs[i]) + u"\r\n";
  // Each name ends in a line break of two characters. Seven outputs give five names and then "..."
  // on its own line; two outputs give two names, and the last break is cut off.
  if (existingOutputs.size() > kListedOutputs)
    text += u"...";
  else if (text.size() >= 2)
    text.resize(text.size() - 2);
  return text;
}

// ---- the task panel ----

TFrameTaskPanel::TFrameTaskPanel(TDrawFrame* AFrame, TTaskQueue* AQueue) : TFrameControl(AFrame), Queue(TRefPtr<TTaskQueue>::Share(AQueue)) {
  SetName(u"TFrameTaskPanel");
  // The panel's questions and the one in CloseQuery go through this member, so replacing it
  // answers them without a message box.
  Ask = [this](int32_t icon, const String& text, const String& caption, const std::vector<String>& buttons,
               int32_t def, int32_t close) { return DefaultAsk(this, icon, text, caption, buttons, def, close); };
  FormHost = new TFramePanel(CreateChildFrame());
  FormHost->SetName(u"EncoderFormHost");
  // The window's services pause the preview while a modal run covers it.
  Viewer = new TVCViewerPanel(CreateChildFrame(), GetControlFormServices(this));
  Viewer->SetName(u"Viewer");
  OutputCaption = CreateFrameCaption(CreateChildFrame(), u"OutputFile");
  StatusBar = new TFramePanel(CreateChildFrame());
  StatusBar->SetName(u"StatusBar");
  auto* border = new TFrameBorder(StatusBar->CreateChildFrame());
  border->SetStyle(fbFlat);
  border->SetSides(bdLeft | bdTop | bdRight | bdBottom);
  border->SetFitToParent(true);
  StatusHelper = CreateStatusBarHelper(StatusBar, u"StatusBarHelper", true);
  StatusHelper->BeginUpdate();
  StatusHelper->SetMargins(5, 2, 5, 2);
  StatusHelper->SetSpacing(kStatusItemGap);
  // The order matters: ShowTaskResult sets the minimum widths by index, 0 for the time and 1 for
  // the frame rate.
  StatusHelper->AddControl(StatusHelper->Count(), CreateStatusCaption, u"TimeElapsed", String());
  StatusHelper->AddControl(StatusHelper->Count(), CreateStatusCaption, u"Status_FPS", String());
  StatusHelper->EndUpdate();
  ButtonBar = new TFramePanel(CreateChildFrame());
  ButtonBar->SetName(u"ButtonBar");
  StartButton = MakeButton(u"BtnStart", T(u"Common", u"BtnStart", u"?Start?"));
  PlayButton = MakeButton(u"BtnPlay", T(u"VideoOutput", u"BtnPlay", u"?Play?"));
  ExplorerButton = MakeButton(u"ShowInExplorer", T(u"Common", u"ShowInExplorer", u"?ShowInFolder?"));
  PauseButton = MakeButton(u"BtnPaused", T(u"Common", u"BtnPaused", u"?Pause?"));
  StopButton = MakeButton(u"BtnStop", T(u"Common", u"BtnStop", u"?Canceled?"));
  CloseButton = MakeButton(u"BtnClose", T(u"Common", u"BtnClose", u"?Close?"));
  CloseButton->SetVisible(false);
  // With no task set yet these calls bring the panel to its empty state; they touch the viewer,
  // the captions and the buttons, so all of those must exist by now.
  SetPauseCaption();
  UpdateButtons();
  ShowTaskResult();
}

TFrameButton* TFrameTaskPanel::MakeButton(const char16_t* name, const String& caption) {
  TFrameButton* b = CreateStyledButton(ButtonBar->CreateChildFrame(), name);
  b->SetTabStop(false);
  b->SetWidthMode(0);
  b->GetCaptionControl()->SetText(caption);
  b->SetSize(ScaleX(kButtonWidth), b->Height);
  b->GetEvents()->AddHandler(fc::fcClick, this);
  return b;
}

// Makes the embedded view exist just while the shown task is the running one. UpdateButtons calls
// it on every pass, so a view that is already there is kept and not started again.
void TFrameTaskPanel::SyncEncoderForm() {
  const bool show = ShownIsRunning() && Queue->RunningEncoder();
  if (!show) {
    if (EncoderForm) TRefObject::Free(std::exchange(EncoderForm, nullptr));
    return;
  }
  if (EncoderForm) return;
  EncoderForm = new TFrameEncoderFormView(FormHost);
  EncoderForm->SetName(u"EncoderForm");
  // The panel says what went wrong in the list; the view asks nothing and
  // opens nothing by itself.
  EncoderForm->OnMessageBox = [](TMessageIcon, const String&, const std::vector<String>&) { return -1; };
  EncoderForm->OnOpen = [](const String&, bool) {};
  TKivEncoder* running = Queue->RunningEncoder();
  // Set before Start so that the view watches the queue's encoder instead of starting one of its
  // own. The function holds a plain pointer; the job it creates takes the reference.
  EncoderForm->Encoder()->CreateJob = [running] { return new TRunningUnitJob(running); };
  EncoderForm->Encoder()->HideButtons();
  EncoderForm->Encoder()->Start(Queue->RunningParams());
  EncoderForm->SetBoundsRect(TRect{0, 0, FormHost->Width, FormHost->Height});
  EncoderForm->SetTicking(true);
}

// The viewer and the encoder view go while the queue is still referenced. Each member is cleared
// before its control is freed, so code that runs during the destruction finds null.
void TFrameTaskPanel::Cleanup() {
  if (Viewer) TRefObject::Free(std::exchange(Viewer, nullptr));
  if (EncoderForm) TRefObject::Free(std::exchange(EncoderForm, nullptr));
  ShownTask.reset();
  Ask = nullptr;
  OnStarted = nullptr;
  OnPausedChanged = nullptr;
  Queue.reset();
  TFrameControl::Cleanup();
}

// Compares names, not pointers, because a reloaded list item brings a new TTaskData for the same
// task.
bool TFrameTaskPanel::ShownIsRunning() const {
  return ShownTask && Queue && Queue->Running() && Queue->RunningName() == ShownTask->Name;
}

// Takes a reference, so the panel's task survives a reload or removal of the list item. Null is
// allowed and empties the panel.
void TFrameTaskPanel::SetTask(TTaskData* task) {
  ShownTask = TRefPtr<TTaskData>::Share(task);
  ShowTaskResult();
  UpdateButtons();
}

// Returns true only when the shown task is the running one at the end. The pause is lifted first,
// even if nothing can be started afterwards.
bool TFrameTaskPanel::StartShownTask() {
  if (!Queue) return false;
  SetPaused(false);
  if (!ShownTask || !FileExists(ShownTask->DataFile())) return false;
  // The copy in memory may be older than the file, so it is read again before its state and
  // outputs are used.
  ShownTask->Load();
  // Only a finished task asks about overwriting, and only if an output is still on disk. Answer 1
  // is both the cancel button and closing the box, and leaves the task unchanged.
  if (ShownTask->GetState() == tsFinished) {
    std::vector<String> existing;
    for (const String& output : ShownTask->Outputs)
      if (!output.empty() && FileExists(output)) existing.push_back(output);
    if (!existing.empty()) {
      const int32_t answer = Ask(siQuestion, OverwriteQuestion(existing), GetProgramData()->GetDisplayName(),
                                 {T(u"Common", u"BtnContinue", u"BtnContinue?"), T(u"Common", u"BtnCancel", u"BtnCancel?")},
                                 0, 1);
      if (answer == 1) return false;
    }
  }
  // Every unit runs again, a failed one too.
  for (int32_t k = 0; k < ShownTask->GetUnitCount(); ++k)
    if (ShownTask->GetItemState(k) != tsWaiting) ShownTask->SetItemState(k, tsWaiting);
  // Another task's unit is given up to make room. If the shown task is already running, neither
  // this nor the next branch applies, and the call only ends a pause.
  if (Queue->Running() && Queue->RunningName() != ShownTask->Name) Queue->Abandon();
  if (!Queue->Running()) {
    // The preference has to be set before Tick, which would otherwise be free to pick another
    // task.
    Queue->PreferTask(ShownTask->Name);
    Queue->Tick();
  }
  UpdateButtons();
  ShowTaskResult();
  if (OnStarted) OnStarted(this);
  return Queue->Running() && Queue->RunningName() == ShownTask->Name;
}

// The controls are updated on every call, but the callback fires only when the queue's value
// really changed. Poll passes the queue's own value back in and so does not set it off.
void TFrameTaskPanel::SetPaused(bool paused) {
  if (!Queue) return;
  const bool changed = Queue->Paused() != paused;
  Queue->SetPaused(paused);
  SetPauseCaption();
  UpdateButtons();
  if (changed && OnPausedChanged) OnPausedChanged(this);
}

void TFrameTaskPanel::SetPauseCaption() {
  PauseButton->GetCaptionControl()->SetText(IsPaused() ? T(u"Common", u"BtnResume", u"?Resume?")
                                                       : T(u"Common", u"BtnPaused", u"?Pause?"));
}

// Derives every button from the task's state and the queue. Pause stays visible without a shown
// task, since the queue may be running another one. The form host shows only for a waiting task
// because it covers the area where a finished one has its viewer and captions.
void TFrameTaskPanel::UpdateButtons() {
  const bool running = Queue && Queue->Running();
  if (!ShownTask) {
    FormHost->SetVisible(false);
    StartButton->SetEnabled(false);
    PlayButton->SetVisible(false);
    ExplorerButton->SetVisible(false);
    StopButton->SetVisible(false);
    PauseButton->SetVisible(running);
    SyncEncoderForm();
    return;
  }
  const uint8_t state = ShownTask->GetState();
  FormHost->SetVisible(state == tsWaiting);
  // Start is off only while the shown task runs without a pause. In a pause it resumes the task,
  // and during another task's run it switches to this one.
  StartButton->SetEnabled(!running || !ShownIsRunning() || IsPaused());
  PlayButton->SetVisible(state == tsFinished);
  ExplorerButton->SetVisible(state == tsFinished);
  StopButton->SetVisible(state == tsWaiting && ShownIsRunning());
  PauseButton->SetVisible(running);
  SetPauseCaption();
  SyncEncoderForm();
}

// Fills the result area for a finished task and otherwise hides it. A hidden viewer is also
// paused, so it does not play on unseen. Only the first output is previewed and named.
void TFrameTaskPanel::ShowTaskResult() {
  const bool finished = ShownTask && ShownTask->GetState() == tsFinished;
  if (ShownTask) Viewer->ReturnToStart();
  OutputCaption->SetVisible(finished);
  StatusBar->SetVisible(finished);
  if (!finished) {
    Viewer->SetVisible(false);
    Viewer->SetPaused(true);
    return;
  }
  const String output = ShownTask->Outputs.empty() ? String() : ShownTask->Outputs[0];
  bool previewed = false;
  if (!output.empty() && FileExists(output)) {
    Viewer->UseDeviceSurface();
    previewed = Viewer->PreviewFile(output);
  }
  // Without a preview of this output (deleted, or no video) the viewer
  // would still hold the one shown before, another task's: it is hidden.
  Viewer->SetVisible(previewed);
  if (!previewed) Viewer->SetPaused(true);
  OutputCaption->SetText(output);
  const String unknown = T(u"StatusBar", u"Status_Unknown", u"?Unknown?");
  auto* time = dynamic_cast<TFrameCaption*>(StatusHelper->FindControl(u"TimeElapsed"));
  auto* fps = dynamic_cast<TFrameCaption*>(StatusHelper->FindControl(u"Status_FPS"));
  StatusHelper->BeginUpdate();
  // The width is measured first because the height depends on it.
  auto fit = [](TFrameCaption* c) { c->SetSize(c->GetWidth(), c->GetHeight(c->GetWidth())); };
  if (time)
    time->SetText(T(u"VideoOutput", u"TimeElapsed", u"?Convert time?") + u": " +
                  (ShownTask->TimeElapsed > 0 ? FormatMs(ShownTask->TimeElapsed) : unknown));
  if (fps) {
    const String unit = T(u"VideoOutput", u"FPS", u"");
    fps->SetText(ShownTask->FPS > 0 ? FloatToStrDecSep(ShownTask->FPS, 2, u'.') + u" " + unit : unknown);
  }
  if (time) fit(time);
  if (fps) fit(fps);
  // The scaled constant keeps the column steady from task to task; a longer text may widen it.
  if (time) StatusHelper->SetMinWidth(0, std::max(ScaleX(kTimeColumnWidth), time->GetWidth()));
  if (fps) StatusHelper->SetMinWidth(1, std::max(ScaleX(kFpsColumnWidth), fps->GetWidth()));
  StatusHelper->EndUpdate();
}

// Looks for the file again at the click, as it may have been deleted since the result was shown;
// in that case a message takes the place of the action.
void TFrameTaskPanel::PlayOrShow(bool play) {
  const String output = ShownTask && !ShownTask->Outputs.empty() ? ShownTask->Outputs[0] : String();
  if (!output.empty() && FileExists(output)) {
    if (play)
      ShellOpenFile(output);
    else
      ShowInExplorer(output);
    return;
  }
  Ask(siInformation, T(u"Messages", u"OutputFileDelete", u"File not exists?"),
      play ? T(u"Messages", u"OutputPlay", u"Play File Error?") : T(u"Messages", u"OutputExplorer", u"Explorer file error?"),
      {T(u"Common", u"BtnOK", u"OK?")}, 0, 0);
}

// Queue is null once Cleanup has run, and clicks are ignored from then on.
void TFrameTaskPanel::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  if (EventId != fc::fcClick || !Queue) return;
  if (Sender == StartButton) {
    StartShownTask();
  } else if (Sender == PauseButton) {
    SetPaused(!IsPaused());
  } else if (Sender == StopButton) {
    if (!ShownIsRunning()) return;
    const int32_t answer = Ask(siQuestion, T(u"VideoOutput", u"MessageBoxCancelText", u"Cancel the encoding?"),
                               T(u"VideoOutput", u"MessageBoxCancelCaption", u"Cancel"),
                               {T(u"Common", u"BtnTerminate", u"Terminate"), T(u"Common", u"BtnContinue", u"Continue")},
                               1, 1);
    // The unit may have ended while the box was open, so the check is repeated before cancelling.
    // Only answer 0 cancels; closing the box gives 1 and lets the run continue. The task is then
    // loaded again so that the buttons follow the state on disk.
    if (answer == 0 && ShownIsRunning()) {
      Queue->CancelRunning();
      if (ShownTask) ShownTask->Load();
      UpdateButtons();
      ShowTaskResult();
    }
  } else if (Sender == PlayButton) {
    PlayOrShow(true);
  } else if (Sender == ExplorerButton) {
    PlayOrShow(false);
  }
}

void TFrameTaskPanel::Resize() {
  TFrameControl::Resize();
  Layout();
}

// Stacks the parts from the bottom upwards. At scale 1.0, with a height of 650 and a caption 16
// high, the button bar starts at 602, the status bar at 579 and the caption at 553, and the viewer
// ends at 550. The limits at 0 and g keep the rectangles from turning inside out in a small
// window.
void TFrameTaskPanel::Layout() {
  const int32_t g = ScaleX(kGap);
  const int32_t barH = ScaleY(kButtonBarHeight);
  ButtonBar->SetBoundsRect(TRect{0, std::max(0, Height - barH), Width, Height});
  FormHost->SetBoundsRect(TRect{0, 0, Width, std::max(0, Height - barH)});
  if (EncoderForm) EncoderForm->SetBoundsRect(TRect{0, 0, FormHost->Width, FormHost->Height});
  const int32_t w = ScaleX(kButtonWidth);
  auto place = [&](TFrameButton* b, int32_t x) {
    b->SetSize(w, b->Height);
    b->SetPosition(x, (ButtonBar->Height - b->Height) / 2);
  };
  place(StartButton, 2 * g);
  place(ExplorerButton, 2 * g + w + g);
  // Stop, Play and Close share the right-hand place. Stop needs a waiting task and Play a finished
  // one, so these two are not visible together.
  place(StopButton, Width - 2 * g - w);
  place(PlayButton, Width - 2 * g - w);
  place(PauseButton, Width - 2 * g - w - g - w);
  place(CloseButton, Width - 2 * g - w);
  const int32_t statusH = ScaleY(kStatusHeight);
  const int32_t statusTop = std::max(0, ButtonBar->GetPosition().Y - statusH);
  StatusBar->SetBoundsRect(TRect{g, statusTop, std::max(g, Width - g), statusTop + statusH});
  const int32_t captionH = OutputCaption->GetHeight(std::max(0, Width - g));
  const int32_t captionTop = std::max(0, statusTop - ScaleY(kGap) - captionH);
  OutputCaption->SetBoundsRect(TRect{g, captionTop, std::max(g, Width), captionTop + captionH});
  Viewer->SetBoundsRect(TRect{0, 0, Width, std::max(0, captionTop - ScaleY(3))});
}

// ---- the window ----

TMainFrame::TMainFrame(TFrameControl* AOwner, TTaskQueue* AQueue, const String& ATaskListFolder)
    : TFormComponent(AOwner, true, false), Queue(TRefPtr<TTaskQueue>::Share(AQueue)), TaskListFolder(IncludeTrailingPathDelimiter(ATaskListFolder)) {
  SetName(u"TaskListWindow");
  // Set at once, so GetTaskListWindow can already return this window while it is being built.
  ProcessWindow = this;
  // Keys no control took reach the window through its root (Space plays
  // and pauses the preview).
  KeyRoot_ = RootControl(this);
  if (KeyRoot_) KeyRoot_->GetEvents()->AddHandlers({fc::fcUnhandledKey, fc::fcDestroying}, this);
  if (FormServices) {
    FormServices->SetMinSize(TPoint{ScaleX(kMinWidth), ScaleY(kMinHeight)});
    FormServices->SetCaption(T(u"Common", u"ProgName", (u"?" + GetProgramData()->GetProgName() + u"?").c_str()) +
                             u": " + T(u"Common", u"TaskList", u"?Task List?"));
  }
  // The folder has to exist before the list reads it.
  ForceDirectories(TaskListFolder);
  LeftPanel = new TFramePanel(CreateChildFrame());
  LeftPanel->SetName(u"LeftPanel");
  LeftPanel->SetSize(ScaleX(kListWidth), Height);
  TaskList = MakeRef<TVCTaskList>(LeftPanel, TaskListFolder);
  // The callbacks are set before Refresh because the items ask IsPaused when they choose their
  // text.
  TaskList->OnEditTask = [this](TFrameTaskListItem* item) { EditTask(item); };
  TaskList->OnRemoveTask = [this](TFrameTaskListItem* item) { RemoveTask(item); };
  TaskList->IsPaused = [this] { return Queue && Queue->Paused(); };
  TaskList->Refresh();
  // Added after the first Refresh: the selection made there would otherwise reach ShowSelectedTask
  // before the panel exists.
  TaskList->List()->GetEvents()->AddHandler(fc::fcActiveChildChanged, this);
  TaskList->NewTaskButton->GetEvents()->AddHandler(fc::fcClick, this);
  TaskPanel = new TFrameTaskPanel(CreateChildFrame(), Queue.get());
  TaskPanel->OnStarted = [this](TFrameTaskPanel*) { Poll(); };
  TaskPanel->OnPausedChanged = [this](TFrameTaskPanel*) {
    for (int32_t i = 0; i < TaskList->Count(); ++i) TaskList->Item(i)->UpdateContents();
  };
  Splitter = new TSplitterPanel(CreateChildFrame(), soVertical);
  Splitter->SetName(u"Splitter");
  Splitter->SetBoundsRect(TRect{ScaleX(kListWidth), 0, ScaleX(kListWidth) + ScaleX(kSplitterWidth), Height});
  if (TSplitHelper_* split = AttachVertSplitter(Splitter, LeftPanel, TaskPanel))
    split->SetMinSizes(ScaleX(kListWidth), ScaleX(kListWidth) * 3 / 2);
  Splitter->GetEvents()->AddHandler(fc::fcMoved, this);
  ShowSelectedTask();
  LoadSettings();
  if (Queue) {
    // Called by the queue, outside the window's input passes, which is why it paints by itself.
    // Only the items with the task's name take the percentage.
    Queue->OnProgress = [this](const String& name, double percent) {
      for (int32_t i = 0; i < TaskList->Count(); ++i)
        if (TaskList->Item(i)->TaskName == name) TaskList->Item(i)->SetProgress(percent);
      Repaint();
    };
    Queue->OnUnitDone = [this](const String& name, bool) { OnTaskDone(name); };
  }
  // The starting point for Poll. Without it the first tick would find existing tasks to be new and
  // refresh the list again.
  SeenFolder_ = FolderState();
  Resize();
  // The timer comes last because Poll uses the list, the panel and the seen state without building
  // any of them.
  Timer_.SetOnTimer([this](TTimerEvent*) { Poll(); });
  Timer_.SetInterval(PollMs);
  Timer_.SetEnabled(true);
}

// Takes the window apart in order: first what can call into it (the key root and the timer), then
// the settings while the list and queue still exist, then the callbacks and references. The queue
// is shared and may live on, so a callback left in it would point to a dead window.
void TMainFrame::Cleanup() {
  if (ProcessWindow == this) ProcessWindow = nullptr;
  if (KeyRoot_ && KeyRoot_->Events) KeyRoot_->Events->RemoveHandlerAll(this);
  KeyRoot_ = nullptr;
  Timer_.Done();
  if (Queue) {
    SaveSettings();
    Queue->OnProgress = nullptr;
    Queue->OnUnitDone = nullptr;
  }
  if (TaskList) TaskList->OnEditTask = nullptr, TaskList->OnRemoveTask = nullptr;
  TaskList.reset();
  Queue.reset();
  OnClosed = nullptr;
  TFormComponent::Cleanup();
}

void TMainFrame::LoadSettings() {
  if (!Queue) return;
  TTaskSettings& s = Queue->Settings();
  if (FormServices)
    TFormServices::LoadFormPosition(FormServices, s.MainFormSizePos, TRect{}, ScaleX(kDefaultWidth),
                                    ScaleY(kDefaultHeight));
  // The stored width is raised to the minimum, so a value of 0 from empty settings still gives a
  // list 240 wide at scale 1.0.
  Splitter->SetPosition(std::max(ScaleX(kListWidth), s.TaskListWidth), 0);
  if (!s.ActiveTask.empty()) TaskList->SelectByName(s.ActiveTask);
  // Goes through the setter for its event, which applies the filter to the items already listed.
  TaskList->ShowHide->SetShowFinished(s.ShowTasks != 0);
  TaskPanel->SetPaused(s.Paused);
}

// Runs at the close and again in Cleanup. Values that can no longer be read then, such as the
// splitter's place or the selected task, keep what was stored before.
void TMainFrame::SaveSettings() {
  if (!Queue) return;
  TTaskSettings& s = Queue->Settings();
  // Once the window went its bounds read as empty: the last placement stays.
  TRect bounds;
  if (FormServices) FormServices->GetRestoredBounds(bounds);
  if (bounds.Width() > 0 && bounds.Height() > 0)
    TFormServices::SaveFormPosition(s.MainFormSizePos, FormServices, TRect{});
  s.TaskListWidth = Splitter ? Splitter->GetPosition().X : s.TaskListWidth;
  s.Paused = Queue->Paused();
  std::vector<String> listed;
  if (TaskList && TaskList->ListBox) {
    if (TFrameTaskListItem* item = TaskList->SelectedItem()) s.ActiveTask = item->TaskName;
    for (int32_t i = 0; i < TaskList->Count(); ++i) listed.push_back(TaskList->Item(i)->TaskName);
  }
  // Null says that the list's controls are gone and the names are unknown; an empty vector would
  // say that there are no tasks.
  if (!Queue->SaveSettings(TaskList && TaskList->ListBox ? &listed : nullptr)) GetDebugLog()->Add(u"Task list: cannot save " + Queue->SettingsFile());
}

// Also renews SeenNames_, with the stamps in the same order as the names. A caller that needs the
// former names has to copy them first, as Poll does.
std::vector<TTaskFileStamp> TMainFrame::FolderState() {
  std::vector<TTaskFileStamp> state;
  SeenNames_ = TaskFolderNames(TaskListFolder);
  for (const String& name : SeenNames_) state.push_back(ReadTaskFileStamp(TaskListFolder + name + u"/" + TaskDataFileName));
  return state;
}

void TMainFrame::Poll() {
  if (!TaskList || !TaskList->ListBox) return;
  const std::vector<String> names = SeenNames_;
  const std::vector<TTaskFileStamp> now = FolderState();
  // The names are compared too, because renaming a folder leaves the stamps of the files inside it
  // equal.
  if (now != SeenFolder_ || names != SeenNames_) {
    SeenFolder_ = now;
    OnFolderChanged();
  }
  // The queue starts units by itself (also a new task while paused, which
  // ends the pause): the window follows.
  const String running = Queue && Queue->Running() ? Queue->RunningName() : String();
  const bool paused = Queue && Queue->Paused();
  // Acts only on a change, so a user may look at another task during a run without being pulled
  // back at each tick. The items are updated here because SetPaused with the queue's own value
  // does not fire OnPausedChanged.
  if (running != SeenRunning_ || paused != SeenPaused_) {
    SeenRunning_ = running;
    SeenPaused_ = paused;
    if (!running.empty()) TaskList->SelectByName(running);
    TaskPanel->SetPaused(paused);
    for (int32_t i = 0; i < TaskList->Count(); ++i) TaskList->Item(i)->UpdateContents();
    ShowSelectedTask();
  }
  Repaint();
}

void TMainFrame::Repaint() {
  // Changes made from a timer lie outside the window's own input passes,
  // which paint what they changed: they are painted here.
  if (FormServices) FormServices->ProcessUpdates();
}

void TMainFrame::OnFolderChanged() {
  TaskList->Refresh();
  // A hidden window comes forward when there are tasks to show, but not once it is closing, when
  // the timer may still tick.
  if (FormServices && TaskList->Count() > 0 && !FormServices->IsVisible() && !Closing_) FormServices->Show();
  ShowSelectedTask();
  TaskList->ShowHide->SetEnabled(TaskList->Count() > 0);
}

// Hidden items are passed over. With no waiting task in view, the named one is selected, or the
// selection stays if the name is empty.
void TMainFrame::SelectFirstWaiting(const String& otherwise) {
  for (int32_t i = 0; i < TaskList->Count(); ++i) {
    TFrameTaskListItem* item = TaskList->Item(i);
    if (item->Task && item->Task->GetState() == tsWaiting && item->GetVisible()) {
      TaskList->List()->SetSelectedItem(item);
      return;
    }
  }
  if (!otherwise.empty()) TaskList->SelectByName(otherwise);
}

// The finished unit's item is reloaded by force, whatever its stamp says. The seen state is then
// renewed, so the next Poll does not repeat the refresh for the same change.
void TMainFrame::OnTaskDone(const String& taskName) {
  if (!TaskList || !TaskList->ListBox) return;
  TaskList->Refresh();
  TaskList->RefreshItem(taskName, nullptr, true);
  SeenFolder_ = FolderState();
  SelectFirstWaiting(taskName);
  ShowSelectedTask();
  Repaint();
}

// A selected item that is hidden leaves the previous task in the panel but disables it, so that
// nothing can be started from there.
void TMainFrame::ShowSelectedTask() {
  TFrameTaskListItem* item = TaskList ? TaskList->SelectedItem() : nullptr;
  if (!item) {
    TaskPanel->SetTask(nullptr);
    return;
  }
  if (item->GetVisible()) TaskPanel->SetTask(item->Task.get());
  TaskPanel->SetEnabled(item->GetVisible());
}

// If several items share the name, the last one is returned. The pointer stays the item's own and
// is null when nothing matches.
TTaskData* TMainFrame::GetTaskByName(const String& name) {
  TTaskData* found = nullptr;
  for (int32_t i = 0; i < TaskList->Count(); ++i)
    if (TaskList->Item(i)->TaskName == name) found = TaskList->Item(i)->Task.get();
  return found;
}

// A null item stands for a new task and reaches the queue as an empty name.
void TMainFrame::EditTask(TFrameTaskListItem* item) {
  if (Queue && !Queue->EditTask(item ? item->TaskName : String()))
    GetDebugLog()->Add(u"Task list: the editor did not start");
}

void TMainFrame::RemoveTask(TFrameTaskListItem* item) {
  if (!item || !Queue) return;
  // Copied because Refresh frees the item. The neighbour is also kept by name: removing index 2 of
  // three finds nothing after it and takes index 1.
  const String name = item->TaskName;
  // The item after it is shown next; else the one before.
  const int32_t index = item->ItemIndex;
  String next;
  if (index + 1 < TaskList->Count())
    next = TaskList->Item(index + 1)->TaskName;
  else if (index > 0)
    next = TaskList->Item(index - 1)->TaskName;
  // A failure is only logged. Refresh goes by the folder, so a task that could not be removed
  // stays in the list.
  if (!Queue->RemoveTask(name)) GetDebugLog()->Add(u"Task list: the task " + name + u" could not be removed");
  TaskList->Refresh();
  if (!next.empty()) TaskList->SelectByName(next);
  SeenFolder_ = FolderState();
  ShowSelectedTask();
}

// Returns false to keep the window open, which happens when something is running and the answer is
// not 0 (Yes).
bool TMainFrame::CloseQuery() {
  if (Queue && Queue->Running()) {
    const int32_t answer = TaskPanel->Ask(
        siQuestion, T(u"VideoOutput", u"MessageBoxCancelText", u"Cancel the encoding?"),
        T(u"VideoOutput", u"MessageBoxCancelCaption", u"Cancel"),
        {T(u"Messages", u"Button_Yes", u"Yes"), T(u"Messages", u"Button_No", u"No")}, 0, 1);
    if (answer != 0) return false;
  }
  // Nothing may start between the close and the end of the program (a
  // next task would start, or fail and be marked so); the running unit
  // stays waiting and runs again at the next start.
  if (Queue) {
    Queue->Halt();
    Queue->Abandon();
  }
  // Set before the settings are saved and the end is announced, so a folder change noticed
  // meanwhile does not show the window again. Saving happens here because the form's bounds can
  // still be read. With OnClosed set, the owner decides what follows; otherwise the application
  // ends.
  Closing_ = true;
  SaveSettings();
  if (OnClosed)
    OnClosed();
  else if (TApplication* app = Application())
    app->Terminate();
  return true;
}

// Takes the space only when the selected task is finished and its viewer is visible with something
// loaded. In the other cases the key stays unhandled.
void TMainFrame::HandleKey(TKeyboardData& Key) {
  if (Key.Handled || Key.Kind != kKeyChar || Key.Key != u' ' || !TaskPanel || !TaskPanel->Viewer) return;
  TFrameTaskListItem* item = TaskList ? TaskList->SelectedItem() : nullptr;
  if (!item || !item->Task || item->Task->GetState() != tsFinished) return;
  TVCViewerPanel* viewer = TaskPanel->Viewer;
  if (!viewer->GetVisible() || !viewer->HasProject()) return;
  viewer->SetPaused(!viewer->IsPaused());
  Key.Handled = true;
  // A key outside the window's input passes of the controls: painted now.
  Repaint();
}

void TMainFrame::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFormComponent::HandleEvent(Sender, EventId, Param);
  // The root is dealt with before the list is tested, because its end must be noted even when the
  // list's controls are gone. For a key event, Param carries the address of the key record, which
  // HandleKey marks as handled.
  if (Sender == KeyRoot_ && KeyRoot_) {
    if (EventId == fc::fcDestroying)
      KeyRoot_ = nullptr;
    else if (EventId == fc::fcUnhandledKey && Param)
      HandleKey(*reinterpret_cast<TKeyboardData*>(static_cast<intptr_t>(Param)));
    return;
  }
  if (!TaskList || !TaskList->ListBox) return;
  if (EventId == fc::fcActiveChildChanged && Sender == TaskList->List()) {
    ShowSelectedTask();
  } else if (EventId == fc::fcClick && Sender == TaskList->NewTaskButton) {
    EditTask(nullptr);
  } else if (EventId == fc::fcMoved && Sender == Splitter) {
    Resize();
  }
}

void TMainFrame::Resize() {
  TFormComponent::Resize();
  // The base class may resize the window before the constructor has made all three parts. A
  // minimized window is left alone, so its tiny size does not squeeze the panels.
  if (!Splitter || !LeftPanel || !TaskPanel) return;
  if (FormServices && FormServices->IsMinimized()) return;
  Splitter->SetSize(ScaleX(kSplitterWidth), Height);
  if (TSplitHelper_* split = AttachVertSplitter(Splitter, LeftPanel, TaskPanel)) split->LayoutSides();
}

// Returns null and leaves *frame untouched when no form can be made. The close query is set before
// the window is shown, so no close by the user can pass without it.
TFormServices* OpenTaskListWindow(TTaskQueue* queue, const String& taskListFolder, TMainFrame** frame) {
  TFormServices* services = GetFormServices(kMainWindowKind, true);
  if (!services || !services->Control) {
    if (services) TRefObject::Free(services);
    return nullptr;
  }
  auto* window = new TMainFrame(services->Control, queue, taskListFolder);
  services->OnCloseQuery = [window] { return window->CloseQuery(); };
  services->Show();
  if (frame) *frame = window;
  return services;
}

TMainFrame* GetTaskListWindow() { return ProcessWindow; }

}  // namespace tasklist
