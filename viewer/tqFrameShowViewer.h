// The control in which the converter window's preview plays a project: a
// 3D panel owning a show engine (made on the first OpenShow) and a play
// animator. While the show plays the animator repaints the control
// continuously and each repaint runs one engine step that draws the current
// frame into the control's rectangle; the engine's positions are passed on.
#pragma once

#include <cstdint>
#include <functional>

#include "imaging/tqColors.h"
#include "engine/tqKivEngine2.h"
#include "viewer/tqFrame3DPanel.h"

class TFileAccessor;
class TIniFile;

// A repainted rectangle that overlaps part of the engine's view is widened
// to take in the whole view (an extra draw callback of the viewer's form).
class TFrameShowViewer : public TFrame3DPanel {
 public:
  // host: the busy test and the going-away event of the window (may be nil).
  TFrameShowViewer(TDrawFrame* AFrame, TFormServices* host);

  std::function<void(TFrameShowViewer* sender)> OnEngineCreated;
  std::function<void(TFrameShowViewer* sender, int32_t position, int32_t length)> OnPosition;
  std::function<void(TFrameShowViewer* sender, TIniFile* project)> OnBeforeOpen;

  // A copy of the tree is opened; OnBeforeOpen may adjust it first.
  void OpenShow(TFileAccessor* accessor, TIniFile* project, int32_t startMs);
  void OpenShowEx(TFileAccessor* accessor, TIniFile* project, bool treeHandedOver, bool callBeforeOpen,
                  int32_t startMs);
  // Both change nothing before the first OpenShow (there is no engine).
  void SetPosition(int32_t ms, bool paused);
  virtual void SetPaused(bool on);
  bool Paused() const { return Paused_; }
  void SetBackground(const TFColor& colour);
  virtual void BeforeOpen(TIniFile* project);

  TKivEngine* Engine() const { return Engine_.get(); }
  TPlayAnimator* Animator() const { return Animator_.get(); }
  int32_t ShowLength() const { return ShowLength_; }
  bool ReadyCheckPending() const { return ReadyCheckPending_; }
  // The widening of a dirty rectangle (the extra draw callback's work).
  bool WidenDirtyRect(TRect& rect);

  void VisibleChanged() override;
  void Resize() override;
  void DoTick() override;
  void DrawContent(T3DScreen* screen, const TRect& rect) override;
  void UpdateView() override { UpdateViewRect(); }

 protected:
  void Cleanup() override;

 private:
  void EnsureEngine();
  void UpdateViewRect();
  void Tick(double time, bool paused);
  void OnEngineInvalidate();
  void StepWhenHidden();
  void OnEnginePosition(int32_t position, int32_t length);
  void CheckReady(bool invalidate);

  TRefPtr<TKivEngine> Engine_;
  TRefPtr<TPlayAnimator> Animator_;
  bool InTick_ = false;
  bool Paused_ = true;
  TFColor Background_{24, 24, 24};
  int32_t ShowLength_ = 0;
  bool TransitionMode_ = false;
  bool ReadyCheckPending_ = false;
  TRefPtr<TExtraDrawCallback> DrawCallback_;
};
