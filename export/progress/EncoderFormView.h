// What the encoder progress form needs of its window: a small view that the
// drawn-control toolkit implements with real captions, bars, buttons and
// message boxes. The form's logic only sets texts, values and visibility
// through it and reads the user's answers from it, so it runs (and is tested)
// without any window. Also the encoder job seam the form drives, so that the
// tick can be exercised against a scripted job.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "export/form/EncoderParams.h"
#include "imaging/tqImage.h"

enum class TFormButton : int32_t { Pause, Cancel, Close, Play, ShowInFolder, Count };
enum class TFormCaption : int32_t {
  Elapsed,
  Remaining,
  OutputFile,
  Fps,
  ResultLink,
  ProgressLabel,
  BatchLabel,
  Count
};
enum class TMessageIcon : int32_t { Information, Error };

class TEncoderFormView {
 public:
  virtual ~TEncoderFormView() = default;
  virtual void SetFormCaption(const String& text) = 0;
  virtual void SetCaption(TFormCaption which, const String& text) = 0;
  virtual void ShowCaption(TFormCaption which, bool visible) = 0;
  // Turns the output-file caption into a clickable link.
  virtual void MakeOutputLink() = 0;
  virtual void SetButtonText(TFormButton which, const String& text) = 0;
  virtual void ShowButton(TFormButton which, bool visible) = 0;
  virtual bool ButtonVisible(TFormButton which) = 0;
  virtual void SetRunBar(double percent) = 0;
  virtual void SetBatchBar(double percent) = 0;
  virtual void ShowBars(bool run, bool batch) = 0;
  // 0..1 on the task bar; may do nothing.
  virtual void SetTaskBarProgress(double fraction) = 0;
  // A new preview picture; the view takes the caller's reference.
  virtual void SetPreview(TImage* image) = 0;
  virtual void ShowReadyImage() = 0;
  // The HTML snippet memo (shown with its help panel when not empty).
  virtual void SetHtmlMemo(const String& text) = 0;
  virtual void SetNoHardwareNote(const String& text) = 0;
  // A modal message box; answers the index of the chosen button (-1 when
  // dismissed without one).
  virtual int32_t MessageBox(TMessageIcon icon, const String& text, const String& caption,
                             const std::vector<String>& buttons) = 0;
  // Opens a file or link with the desktop's handler; shows a file selected
  // in the file manager.
  virtual void OpenDocument(const String& target) = 0;
  virtual void ShowInFolder(const String& file) = 0;
  virtual void CloseWindow() = 0;
  // The form placement text of the window and placing it (default size in
  // unscaled pixels).
  virtual String GetPlacement() = 0;
  virtual void SetPlacement(const String& text, int32_t defaultWidth, int32_t defaultHeight) = 0;
};

// One encoding run as the form sees it; TKivEncoder behind it in the
// program, a scripted job in tests.
class TEncoderJob : public TRefObject {
 public:
  // Starts the encoding of one project into one output.
  virtual bool Start(const String& projectFile, const String& outputFile, const TEncoderParams& params) = 0;
  virtual void Stop() = 0;
  virtual bool IsFinished() = 0;
  // Every frame written and the file closed, and no stop.
  virtual bool IsCompleted() = 0;
  virtual bool IsFirstPass() = 0;
  virtual double GetProgress() = 0;
  virtual uint32_t GetElapsedMs() = 0;
  // A new preview image (the caller owns the reference) or nil.
  virtual TImage* GetPreviewImage() = 0;
  virtual bool IsPaused() = 0;
  virtual void SetPaused(bool paused) = 0;
  virtual int32_t RenderLengthMs() = 0;
};

// A job over a new TKivEncoder.
TEncoderJob* CreateKivEncoderJob();
