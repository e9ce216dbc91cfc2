// The encoder progress form drawn with the toolkit: a preview of the frames
// being encoded above the output's name, the progress and batch bars with
// their labels, the elapsed and remaining times, the speed, and the Pause,
// Cancel, Close, Play and Show-in-folder buttons. It is the view of one
// TKivFrameEncoder, which it owns and ticks on the user-interface thread;
// the form's logic decides every text and state, this control only shows
// them and hands the clicks back.
//
// Embedded, the control fills another window's panel (the task list hides
// its buttons and drives it); stand-alone it fills a window of its own,
// whose close asks before it stops a running encode (ShowEncoderWindow).
#pragma once

#include <cstdint>
#include <functional>

#include "controls/tqCommFrameControls.h"
#include "controls/tqFormServices.h"
#include "controls/tqFrameCaption.h"
#include "controls/tqStdFrameControls.h"
#include "core/threads/tqTimer2.h"
#include "export/progress/EncoderFormView.h"
#include "export/progress/KivFrameEncoder.h"
#include "widgets/tqFrameSmallProgress.h"

class TFrameEncoderFormView : public TFormComponent, public TEncoderFormView {
 public:
  // A child of the owner that fills it. The form's logic is made at once;
  // its settings and job factory may be changed before Start.
  explicit TFrameEncoderFormView(TFrameControl* owner);

  TKivFrameEncoder* Encoder() const { return Encoder_.get(); }
  // The form's tick every 100 ms (its own pace is 200 ms) until the run has
  // ended; tests tick by hand.
  void SetTicking(bool on);
  bool Ticking() const { return Ticking_; }
  // One tick of the form's logic now. The done callback that it may call
  // can free this control: the tick holds it until it returns.
  void Tick();

  // ---- what the form's logic sets ----
  void SetFormCaption(const String& text) override;
  void SetCaption(TFormCaption which, const String& text) override;
  void ShowCaption(TFormCaption which, bool visible) override;
  void MakeOutputLink() override;
  void SetButtonText(TFormButton which, const String& text) override;
  void ShowButton(TFormButton which, bool visible) override;
  bool ButtonVisible(TFormButton which) override;
  void SetRunBar(double percent) override;
  void SetBatchBar(double percent) override;
  void ShowBars(bool run, bool batch) override;
  void SetTaskBarProgress(double fraction) override;
  void SetPreview(TImage* image) override;
  void ShowReadyImage() override;
  void SetHtmlMemo(const String& text) override;
  void SetNoHardwareNote(const String& text) override;
  int32_t MessageBox(TMessageIcon icon, const String& text, const String& caption,
                     const std::vector<String>& buttons) override;
  void OpenDocument(const String& target) override;
  void ShowInFolder(const String& file) override;
  void CloseWindow() override;
  String GetPlacement() override;
  void SetPlacement(const String& text, int32_t defaultWidth, int32_t defaultHeight) override;

  // ---- the parts (tests and the embedding window read them) ----
  TFrameButton* Button(TFormButton which) const { return Buttons_[static_cast<int32_t>(which)]; }
  TFrameCaption* Caption(TFormCaption which) const { return Captions_[static_cast<int32_t>(which)]; }
  TFrameSmallProgress* RunBar() const { return RunBar_; }
  TFrameSmallProgress* BatchBar() const { return BatchBar_; }
  TFrameImage* PreviewImage() const { return Preview_; }
  TFrameImage* ReadyImage() const { return Ready_; }
  TFramePanel* PreviewPanel() const { return PreviewPanel_; }
  TFramePanel* HtmlMemo() const { return HtmlMemo_; }
  TFramePanel* NoHardwareNote() const { return NoHardware_; }
  String FormCaption() const { return FormCaption_; }
  double TaskBarProgress() const { return TaskBar_; }
  bool ReadyShown() const { return ReadyShown_; }

  // Stand-ins for the desktop's handler and for the modal message box
  // (tests); empty: the shell and the drawn message box.
  std::function<void(const String& target, bool inFolder)> OnOpen;
  std::function<int32_t(TMessageIcon icon, const String& text, const std::vector<String>& buttons)> OnMessageBox;

  void Layout();
  void Resize() override;
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  void Cleanup() override;

 private:
  TFrameCaption* MakeCaption(TFrameControl* parent, const char* name);
  void LayoutPreview(int32_t width, int32_t height);
  // The form's logic hid the buttons: another window drives it.
  bool Embedded() const;
  int32_t TextWidth(TFrameCaption* caption) const;

  TRefPtr<TKivFrameEncoder> Encoder_;
  TTimerLink Timer_;
  bool Ticking_ = false;
  TFramePanel* Main_ = nullptr;
  TFramePanel* PreviewPanel_ = nullptr;
  TFrameImage* Preview_ = nullptr;
  TFrameImage* Ready_ = nullptr;
  TFramePanel* Separator_ = nullptr;
  TFramePanel* HtmlMemo_ = nullptr;
  TFramePanel* NoHardware_ = nullptr;
  TFrameSmallProgress* RunBar_ = nullptr;
  TFrameSmallProgress* BatchBar_ = nullptr;
  TFrameButton* Buttons_[static_cast<int32_t>(TFormButton::Count)] = {};
  TFrameCaption* Captions_[static_cast<int32_t>(TFormCaption::Count)] = {};
  bool CaptionShown_[static_cast<int32_t>(TFormCaption::Count)] = {};
  bool RunBarShown_ = true, BatchBarShown_ = false;
  bool ReadyShown_ = false;
  bool HasFrame_ = false;  // an encoded frame replaced the stand-in picture
  String FormCaption_;
  double TaskBar_ = 0;
};

// The "-encoder" role's window: new form services whose whole client area
// is the form view, placed from the form's settings file, shown, and the
// encode started; the window's close asks the form first (a running encode
// is stopped and the window closes once it has). OnClosed runs when the
// window has gone. Nil when no window could be made.
// window receives the services, which the caller holds until the program
// ends.
// beforeStart may change the form's settings first.
TFrameEncoderFormView* ShowEncoderWindow(const String& parameterString, std::function<void()> onClosed,
                                         TRefPtr<TFormServices>& window,
                                         const std::function<void(TFrameEncoderFormView*)>& beforeStart = nullptr);
