// The preview panel of the converter and of the task list: the show viewer
// playing a project (or one video file through a small built-in project)
// and, below it, a bar with a play/pause button, a return button, the
// current time (a link that seeks to 0), a position tracker and the total
// length. The viewer draws with the window's 3D device and plays the show's
// sound through the audio player's output; the bar follows the engine's
// position callback. User-interface thread only.
#pragma once

#include <cstdint>

#include "controls/tqCommFrameControls.h"
#include "controls/tqFrameCaption.h"
#include "controls/tqFrameControls.h"
#include "controls/tqFrameMediaControls.h"
#include "documents/ini/tqIni.h"
#include "viewer/tqFrameShowViewer.h"

class TFileAccessor;
class TFormServices;

// The glyphs of the media button strip the bar shows.
enum : int32_t { kViewerPlayGlyph = 0, kViewerPauseGlyph = 1, kViewerReturnGlyph = 3 };

// The current position's text ("00:00.000", "1:00:01.000") and the total's
// in whole seconds ("60:00", "1:00:01").
String ViewerPositionText(int32_t ms);
String ViewerTotalText(int32_t ms);

// The built-in project of one video file: a 1920 x 1080 frame, one slide
// whose main video "MainVideo" is placed into the frame, turned upright,
// with an empty file name and duration. A new document each call.
TRefPtr<TIniFile> NewPreviewProject();
// Puts the file with its duration into the project's "Slide1" video and
// makes the duration the slide's end ("Times"/"opt_synchpos1").
void SetPreviewFile(TIniFile* project, const String& fileName, int64_t durationMs);

class TVCViewerPanel : public TFrameControl {
 public:
  // host: the window's form services (a modal run over the window pauses
  // the animation; may be nil).
  explicit TVCViewerPanel(TDrawFrame* AFrame, TFormServices* host = nullptr);

  TFrameShowViewer* GetViewer();
  // Switches the window to the 3D device's surface unless the viewer already
  // has a screen to draw on (done by OpenProject before the first show).
  void UseDeviceSurface();
  // Loads a copy of the project at the start position (accessor nil: the
  // default file accessor).
  void OpenProject(TFileAccessor* accessor, TIniFile* project, int32_t startMs, bool paused);
  // The file in the built-in project, opened paused at 0; false (nothing
  // opened) when the file has no duration that can be read.
  bool PreviewFile(const String& fileName);
  void SetPaused(bool paused);
  bool IsPaused() const;
  // As a click on the return button.
  void ReturnToStart();
  bool HasProject() const { return Loaded_; }
  void UpdateTimes();
  void LayoutBar();

  int32_t StartPosition() const { return StartPosition_; }
  int32_t CurrentPosition() const { return CurrentPosition_; }
  int32_t TotalLength() const { return TotalLength_; }
  // The built-in project after the first PreviewFile (nil before).
  TIniFile* PreviewDocument() const { return PreviewDoc_.get(); }

  // The bar's controls (children of the bar).
  TFramePanel* Bar() const { return Bar_; }
  TFrameMediaButton* PlayButton() const { return PlayButton_; }
  TFrameMediaButton* ReturnButton() const { return ReturnButton_; }
  TFrameCaption* CurrentTimeCaption() const { return CurrentTime_; }
  TFrameCaption* TotalTimeCaption() const { return TotalTime_; }
  TFrameMediaTracker* Tracker() const { return Tracker_; }

  // The viewer's position report (ms of a show of length ms).
  void PositionChanged(int32_t position, int32_t length);
  // The viewer's engine exists: the bar comes alive.
  void ViewerReady();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void Resize() override;

 protected:
  void Cleanup() override;

 private:
  TFrameCaption* MakeTimeCaption(const char* name);
  void SetPlayGlyph(int32_t glyph);
  void ApplyBackground();
  // The first focused button, box, edit or memo on the active chain of the
  // window loses the focus, so that Space and Enter go to the preview's
  // window rather than to the control last clicked.
  void ClearFocus();

  TFormServices* Host_ = nullptr;  // not counted
  TFrameShowViewer* Viewer_ = nullptr;  // a child
  TFramePanel* Bar_ = nullptr;
  TFrameMediaButton* PlayButton_ = nullptr;
  TFrameMediaButton* ReturnButton_ = nullptr;
  TFrameCaption* CurrentTime_ = nullptr;
  TFrameCaption* TotalTime_ = nullptr;
  TFrameMediaTracker* Tracker_ = nullptr;
  int32_t StartPosition_ = 0;
  int32_t CurrentPosition_ = 0;
  int32_t TotalLength_ = 0;
  bool Loaded_ = false;
  int32_t UpdateDepth_ = 0;
  TRefPtr<TIniFile> PreviewDoc_;
};
