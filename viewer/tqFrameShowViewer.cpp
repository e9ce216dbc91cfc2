/*
 * Plays a project in a panel by joining a show engine to a play animator. Each animator tick
 * invalidates the control and repaints it at once, and the painting in turn runs the engine. While
 * the control is hidden no painting comes, so scheduled ticks step the engine instead. The engine
 * is made on the first open, and until then position and pause calls have no effect. Paused_ is
 * kept equal in the control, the engine and the animator by SetPaused.
 */
#include "viewer/tqFrameShowViewer.h"

#include <algorithm>

#include "documents/ini/tqIni.h"
#include "content/tqKivFileAccessor2.h"

TFrameShowViewer::TFrameShowViewer(TDrawFrame* AFrame, TFormServices* host) : TFrame3DPanel(AFrame) {
  // Without a form there is no draw callback, and repainted rectangles are not widened.
  if (TDrawFrameForm* form = GetForm())
    DrawCallback_ = MakeRef<TExtraDrawCallback>(form, [this](TRect& rect) { return WidenDirtyRect(rect); });
  Animator_ = MakeRef<TPlayAnimator>(host);
  Animator_->OnTick = [this](double time, bool paused) { Tick(time, paused); };
  SetTrackMoves(true);
}

void TFrameShowViewer::OpenShow(TFileAccessor* accessor, TIniFile* project, int32_t startMs) {
  if (!project) return;
  auto copy = MakeRef<TIniFile>();
  copy->Assign(project);
  // The reference to the copy is handed over, which the first true tells; OnBeforeOpen then
  // changes the copy and not the caller's project.
  OpenShowEx(accessor, copy.release(), true, true, startMs);
}

void TFrameShowViewer::OpenShowEx(TFileAccessor* accessor, TIniFile* project, bool treeHandedOver,
                                  bool callBeforeOpen, int32_t startMs) {
  if (!project) return;
  EnsureEngine();
  TRefPtr<TKivFileAccessor> own;
  // The engine gets an accessor of its own. A null accessor or one of another type fails the cast
  // and is replaced by the default one.
  if (auto* kiv = dynamic_cast<TKivFileAccessor*>(accessor))
    own = kiv->Clone();
  else
    own = NewDefaultFileAccessor();
  TIniFile* tree = project;
  if (!treeHandedOver) {
    auto copy = MakeRef<TIniFile>();
    copy->Assign(project);
    tree = copy.release();
  }
  if (callBeforeOpen) BeforeOpen(tree);
  Engine_->OpenShow(own.release(), tree, true, true, startMs);
}

void TFrameShowViewer::BeforeOpen(TIniFile* project) {
  if (OnBeforeOpen) OnBeforeOpen(this, project);
}

void TFrameShowViewer::EnsureEngine() {
  if (Engine_) return;
  Engine_ = MakeRef<TKivEngine>(GetScreen(), true, true);
  Engine_->OnInvalidate = [this](TKivEngine*) { OnEngineInvalidate(); };
  Engine_->OnFirstFrame = [](TCustomKivEngine*) {};
  Engine_->OnPosition = [this](TCustomKivEngine*, int32_t position, int32_t length, bool) {
    OnEnginePosition(position, length);
  };
  Engine_->ColorOverride = true;
  Engine_->TransitionMode = TransitionMode_;
  Engine_->OverrideColor = Background_;
  UpdateViewRect();
  // Called last, so the handler finds the engine with its callbacks, colour and rectangle set.
  if (OnEngineCreated) OnEngineCreated(this);
}

void TFrameShowViewer::SetPosition(int32_t ms, bool paused) {
  // The position comes first, so that unpausing starts from it.
  if (Engine_) Engine_->SetPosition(ms);
  SetPaused(paused);
}

void TFrameShowViewer::SetPaused(bool on) {
  if (on == Paused_ || !Engine_) return;
  Paused_ = on;
  Engine_->SetPauseEvent(on);
  Animator_->SetPaused(on);
  // A pause brings the engine up to date once, as no tick will do it. On resuming, a hidden
  // control has to start its own chain of ticks.
  if (on)
    Engine_->Update();
  else
    StepWhenHidden();
  Invalidate();
}

void TFrameShowViewer::SetBackground(const TFColor& colour) {
  Background_ = colour;
  if (Engine_) Engine_->OverrideColor = colour;
}

void TFrameShowViewer::UpdateViewRect() {
  if (!Engine_) return;
  Engine_->DrawController()->SetRect(WindowRect());
}

void TFrameShowViewer::VisibleChanged() {
  TFrame3DPanel::VisibleChanged();
  StepWhenHidden();
}

void TFrameShowViewer::Resize() {
  TFrame3DPanel::Resize();
  UpdateViewRect();
}

void TFrameShowViewer::DoTick() {
  TFrame3DPanel::DoTick();
  StepWhenHidden();
  if (ReadyCheckPending_) CheckReady(true);
}

void TFrameShowViewer::DrawContent(T3DScreen* screen, const TRect& rect) {
  TFrame3DPanel::DrawContent(screen, rect);
  // The argument is false for a repaint that comes from Tick and true for one with another cause,
  // such as an uncovered window.
  if (Engine_) Engine_->Paint(!InTick_);
}

void TFrameShowViewer::Tick(double, bool) {
  InTick_ = true;
  Invalidate();
  // Repaints before InTick_ is cleared; a repaint left for later would not be seen as part of the
  // tick.
  RepaintNow();
  InTick_ = false;
}

void TFrameShowViewer::OnEngineInvalidate() {
  if (GetVisible()) {
    Invalidate();
    RepaintNow();
  } else if (Engine_) {
    // A hidden control is not painted, so the engine is updated directly.
    Engine_->Update();
  }
}

void TFrameShowViewer::StepWhenHidden() {
  if (GetVisible() || Paused_ || !Engine_) return;
  // Each step orders the next one: DoTick comes back here, and the chain ends once the control is
  // visible, paused or without an engine.
  ScheduleTick();
  Engine_->Update();
}

void TFrameShowViewer::OnEnginePosition(int32_t position, int32_t length) {
  ShowLength_ = length;
  if (OnPosition) OnPosition(this, position, length);
  // Only a paused show needs the check, since a playing one is repainted by the animator anyway.
  if (Engine_ && Engine_->Paused()) CheckReady(false);
}

// Polls until the slides are ready: while they are not, it asks for another tick, and DoTick calls
// it again with invalidate true. The picture is thus repainted once the slides have arrived.
void TFrameShowViewer::CheckReady(bool invalidate) {
  ReadyCheckPending_ = false;
  if (!Paused_ || !Engine_) return;
  if (!Engine_->AreSlidesReady() || Engine_->CurrentSlides()->GetCount() == 0) {
    ReadyCheckPending_ = true;
    ScheduleTick();
  } else if (invalidate) {
    Invalidate();
  }
}

bool TFrameShowViewer::WidenDirtyRect(TRect& rect) {
  if (!Engine_) return false;
  const TRect view = Engine_->DrawController()->GetRect();
  if (view.IsEmpty()) return false;
  // An empty rectangle overlaps nothing and is left alone, as is one that
  // misses the view or already holds all of it.
  TRect overlap;
  if (!IntersectRect(overlap, rect, view) || overlap == view) return false;
  // The result holds both rectangles: a dirty (50, 50)-(200, 200) and a view (100, 100)-(500, 400)
  // give (50, 50)-(500, 400).
  rect = TRect{std::min(rect.Left, view.Left), std::min(rect.Top, view.Top), std::max(rect.Right, view.Right),
               std::max(rect.Bottom, view.Bottom)};
  return true;
}

void TFrameShowViewer::Cleanup() {
  DrawCallback_.reset();  // unlinks it from the form
  // Pausing makes a loop that is still running end, and comes before the engine is released
  // because ticks paint with it.
  if (Animator_) Animator_->SetPaused(true);
  Engine_.reset();
  Animator_.reset();
  TFrame3DPanel::Cleanup();
}
