/*
 * Plays a show above a bar of transport controls and keeps the two in step. The viewer reports
 * positions to PositionChanged, which moves the tracker and refreshes the captions; clicks and
 * drags come back through HandleEvent and become seeks or pauses. The play button's glyph is
 * itself the paused state, so code that changes the glyph changes what IsPaused answers.
 * UpdateDepth_ marks the panel's own tracker updates, which must not be taken for the user's.
 */
#include "app/VCViewerPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/converter/VCConverterActions.h"
#include "app/tasklist/VCTaskQueue.h"
#include "controls/tqFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStdFrameControls.h"
#include "core/base/zqTypes.h"
#include "core/io/tqStream.h"
#include "core/text/tqUnicode.h"
#include "export/presets/tqVideoConverterBuilder.h"
#include "media/tqVideoSource.h"
#include "widgets/tqFrameCaptionUtils.h"
#include "widgets/tqFrameEdit.h"
#include "widgets/tqFrameMemo.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

// Unscaled lengths of the bar.
constexpr int32_t kBarHeight = 40;
constexpr int32_t kButtonSize = 25;
constexpr int32_t kOuterGap = 10;   // from the bar's edges and between groups
constexpr int32_t kButtonGap = 3;   // between the two buttons
constexpr int32_t kTrackerEndGap = 6;
// The time captions are this much larger than the window's font, in points,
// and drawn in this level between background and text colour.
constexpr float kTimeFontGrowth = 1.5f;
constexpr double kTimeLevel = 0.8;
// The viewer's background in the light scheme.
const TFColor kLightBackground = MakeFColor(220, 220, 220);

// Media button kinds: the wide strip holds the return glyph.
TFrameMediaButton* MakeButton(TDrawFrame* frame, const char* name, int32_t glyph) {
  TFrameMediaButton* button = CreateMediaButton(frame, mbWideStrip);
  button->SetName(Utf8ToUnicode(name));
  button->SetImageIndex(glyph);
  return button;
}

bool LosesFocusOnPreviewClick(TFrameControl* c) {
  return dynamic_cast<TFrameCheckBox*>(c) || dynamic_cast<TFrameRadioButton*>(c) ||
         dynamic_cast<TFrameMultiline*>(c) || dynamic_cast<TFrameEdit*>(c) || dynamic_cast<TFrameButton*>(c);
}

}  // namespace

String ViewerPositionText(int32_t ms) { return FormatMs(std::max<int32_t>(ms, 0)); }
// Whole seconds by truncation: 1999 ms shows as 1 second, and a negative length as 0.
String ViewerTotalText(int32_t ms) { return FormatSeconds(std::max<int32_t>(ms, 0) / 1000); }

TRefPtr<TIniFile> NewPreviewProject() {
  auto doc = MakeRef<TIniFile>();
  auto stream = MakeRef<TStringStream>(videoconverter::BuiltInVideoProject());
  doc->LoadFromStream(stream.get());
  return doc;
}

// The duration goes in twice, as the clip's length and as the end of the slide. The duration is in
// milliseconds in both places, and a project without "Slide1" still gets the second.
void SetPreviewFile(TIniFile* project, const String& fileName, int64_t durationMs) {
  if (!project) return;
  if (TIniList* slide = TIniFile::FindSection(project, u"Slide1")) SetMainClipFile(slide, fileName, durationMs);
  TIniFile::WriteString(project, u"Times", u"opt_synchpos1", Int64ToStr(durationMs));
}

// ---- TVCViewerPanel ----

TVCViewerPanel::TVCViewerPanel(TDrawFrame* AFrame, TFormServices* host) : TFrameControl(AFrame), Host_(host) {
  GetViewer();
  Bar_ = new TFramePanel(CreateChildFrame());
  Bar_->SetName(u"Bar");
  Bar_->SetColor(0);
  PlayButton_ = MakeButton(Bar_->CreateChildFrame(), "PlayButton", kViewerPlayGlyph);
  ReturnButton_ = MakeButton(Bar_->CreateChildFrame(), "ReturnButton", kViewerReturnGlyph);
  CurrentTime_ = MakeTimeCaption("CurrentTime");
  if (THyperlinkHelper* link = AttachHyperlinkHelper(CurrentTime_)) link->SetShowAsLink(true);
  CurrentTime_->MouseTransparent = false;
  Tracker_ = CreateMediaTracker(Bar_->CreateChildFrame(), 1, 1);
  Tracker_->SetName(u"Tracker");
  TotalTime_ = MakeTimeCaption("TotalTime");

  // Handlers go on after all the controls exist: LayoutBar tests Bar_ alone and then uses the
  // buttons, captions and tracker without a check.
  Bar_->GetEvents()->AddHandler(fc::fcResize, this);
  for (TFrameControl* c : {static_cast<TFrameControl*>(PlayButton_), static_cast<TFrameControl*>(ReturnButton_),
                           static_cast<TFrameControl*>(CurrentTime_)})
    c->GetEvents()->AddHandler(fc::fcClick, this);
  CurrentTime_->GetEvents()->AddHandler(fc::fcChanged, this);
  TotalTime_->GetEvents()->AddHandler(fc::fcChanged, this);
  Tracker_->GetEvents()->AddHandler(fc::fcChanged, this);
  UpdateTimes();
}

TFrameCaption* TVCViewerPanel::MakeTimeCaption(const char* name) {
  TFrameCaption* caption = CreateFrameCaption(Bar_->CreateChildFrame(), Utf8ToUnicode(name));
  TFontParams font;
  caption->GetFontParams(font);
  font.Size += kTimeFontGrowth;
  if (TControlStyles* styles = caption->GetStyles())
    font.Color = FColorAToFColor(styles->Store->LevelColor(kTimeLevel));
  caption->SetFont(font, 0);
  caption->SetAlignment(caLeft);
  return caption;
}

TFrameShowViewer* TVCViewerPanel::GetViewer() {
  if (Viewer_) return Viewer_;
  // Viewer_ is set before the rest because ApplyBackground, called below, does nothing while it is
  // null.
  Viewer_ = new TFrameShowViewer(CreateChildFrame(), Host_);
  Viewer_->SetName(u"Viewer");
  Viewer_->OnPosition = [this](TFrameShowViewer*, int32_t position, int32_t length) {
    PositionChanged(position, length);
  };
  Viewer_->OnEngineCreated = [this](TFrameShowViewer*) { ViewerReady(); };
  Viewer_->GetEvents()->AddHandler(fc::fcMouse, this);
  ApplyBackground();
  return Viewer_;
}

void TVCViewerPanel::ApplyBackground() {
  if (!Viewer_) return;
  TControlStyles* styles = GetStyles();
  if (styles && styles->IsDark())
    Viewer_->SetBackground(FColorAToFColor(styles->Store->LevelColor(0.05)));
  else
    Viewer_->SetBackground(kLightBackground);
}

void TVCViewerPanel::UseDeviceSurface() {
  // The viewer's engine draws on the window's 3D screen and binds to it
  // when the first show opens. A window of the form services starts with
  // the software surface, which has no such screen (the engine would play
  // and draw nowhere): it is switched to the 3D device's surface first, and
  // only then, so that a window that never previews keeps the software one.
  if (GetViewer()->GetScreen()) return;
  TFormServices* services = GetControlFormServices(this);
  if (!services) services = Host_;
  if (services) services->SetState(fsSurfaceMode, true);
}

void TVCViewerPanel::OpenProject(TFileAccessor* accessor, TIniFile* project, int32_t startMs, bool paused) {
  if (!project) return;
  GetViewer()->OpenShow(accessor, project, startMs);
  // Both positions are set before SetPaused, which copies CurrentPosition_ into StartPosition_
  // when pausing. With the old show's position still there, the return button would seek to a
  // place from that show.
  StartPosition_ = startMs;
  CurrentPosition_ = startMs;
  Loaded_ = true;
  SetPaused(paused);
  UpdateTimes();
}

bool TVCViewerPanel::PreviewFile(const String& fileName) {
  if (!PreviewDoc_) PreviewDoc_ = NewPreviewProject();
  TVideoParams params;
  GetVideoFileParams(params, fileName);
  // The duration is checked before the project is touched, so an unreadable file leaves the show
  // now open as it was.
  const int64_t duration = params.DurationMsRounded();
  if (duration <= 0) return false;
  SetPreviewFile(PreviewDoc_.get(), fileName, duration);
  OpenProject(nullptr, PreviewDoc_.get(), 0, true);
  return true;
}

void TVCViewerPanel::SetPlayGlyph(int32_t glyph) {
  if (PlayButton_ && PlayButton_->ImageIndex != glyph) PlayButton_->SetImageIndex(glyph);
}

// Pausing makes the present position the one the return button goes back to. Paused at 5000 ms and
// played on to 8000, a return click seeks to 5000. The glyph is set first because the viewer is
// then told what IsPaused reads from it.
void TVCViewerPanel::SetPaused(bool paused) {
  if (paused) {
    StartPosition_ = CurrentPosition_;
    SetPlayGlyph(kViewerPlayGlyph);
  } else {
    SetPlayGlyph(kViewerPauseGlyph);
  }
  GetViewer()->SetPaused(IsPaused());
}

bool TVCViewerPanel::IsPaused() const { return PlayButton_ && PlayButton_->ImageIndex == kViewerPlayGlyph; }

void TVCViewerPanel::ReturnToStart() {
  if (ReturnButton_) HandleEvent(ReturnButton_, fc::fcClick, 0);
}

void TVCViewerPanel::PositionChanged(int32_t position, int32_t length) {
  // Moving the tracker can raise its changed event; the raised depth makes HandleEvent ignore it,
  // or each report would be answered with a command to the viewer.
  ++UpdateDepth_;
  CurrentPosition_ = position;
  TotalLength_ = length;
  // The tracker runs from 0 to 1: 2500 ms of 10000 gives 0.25. A length of 0 gives 0 rather than a
  // division by zero.
  if (Tracker_) Tracker_->SetPositionValue(length > 0 ? static_cast<float>(static_cast<double>(position) / length) : 0.f);
  UpdateTimes();
  // At the end of the show the bar turns to paused, which also makes the end the new start
  // position.
  if (length > 0 && position >= length) SetPaused(true);
  --UpdateDepth_;
}

void TVCViewerPanel::ViewerReady() {
  // The engine made anew: hear the viewer's presses again and let the bar
  // work.
  if (Viewer_) {
    // Removed before it is added, so that an engine made again does not leave the panel registered
    // twice for one press.
    Viewer_->GetEvents()->RemoveHandlerAll(this);
    Viewer_->GetEvents()->AddHandler(fc::fcMouse, this);
  }
  if (Bar_) Bar_->SetEnabled(true);
}

void TVCViewerPanel::UpdateTimes() {
  if (!CurrentTime_ || !TotalTime_) return;
  // The controls work once a project is open and a length of at least 1 ms was reported. Until
  // then the times read zero and the bar is disabled.
  const bool live = Loaded_ && TotalLength_ >= 1;
  if (!live) {
    CurrentTime_->SetText(ViewerPositionText(0));
    TotalTime_->SetText(ViewerTotalText(0));
  } else {
    CurrentTime_->SetText(ViewerPositionText(CurrentPosition_));
    TotalTime_->SetText(ViewerTotalText(TotalLength_));
  }
  for (TFrameControl* c : {static_cast<TFrameControl*>(CurrentTime_), static_cast<TFrameControl*>(TotalTime_),
                           static_cast<TFrameControl*>(Tracker_), static_cast<TFrameControl*>(PlayButton_),
                           static_cast<TFrameControl*>(ReturnButton_)})
    c->SetEnabled(live);
  // During a drag the glyph stays as it is: the release reads it to decide whether playback goes
  // on. Otherwise it follows the viewer, and a disabled button shows the play glyph.
  if (!Tracker_->Dragging)
    SetPlayGlyph(Viewer_ && !Viewer_->Paused() && PlayButton_->GetEnabled() ? kViewerPauseGlyph : kViewerPlayGlyph);
  if (CurrentTime_->GetWidth() != CurrentTime_->Width || TotalTime_->GetWidth() != TotalTime_->Width) LayoutBar();
}

void TVCViewerPanel::LayoutBar() {
  if (!Bar_) return;
  const int32_t h = Bar_->Height;
  const int32_t slotW = ScaleX(kButtonSize), slotH = ScaleY(kButtonSize);
  const int32_t slotTop = (h - slotH) / 2;
  // A media button keeps the size of its strip's frame: it is centred in
  // its slot.
  auto place = [&](TFrameMediaButton* b, int32_t left) {
    b->SetBoundsRect(TRect{left, slotTop, left + slotW, slotTop + slotH});
    const int32_t dx = (slotW - b->Width) / 2, dy = (slotH - b->Height) / 2;
    b->SetPosition(left + dx, slotTop + dy);
  };
  // Left to right, unscaled: the play slot spans 10 to 35, the return slot 38 to 63, and the
  // current time starts at 73. The total time is placed from the right edge and the tracker takes
  // what lies between.
  int32_t x = ScaleX(kOuterGap);
  place(PlayButton_, x);
  x += slotW + ScaleX(kButtonGap);
  place(ReturnButton_, x);
  x += slotW + ScaleX(kOuterGap);
  const int32_t cw = CurrentTime_->GetWidth();
  const int32_t ch = CurrentTime_->GetHeight(cw);
  CurrentTime_->SetBoundsRect(TRect{x, (h - ch) / 2, x + cw, (h - ch) / 2 + ch});
  x += cw + ScaleX(kOuterGap);
  const int32_t tw = TotalTime_->GetWidth();
  const int32_t th = TotalTime_->GetHeight(tw);
  const int32_t totalRight = Bar_->Width - ScaleX(kOuterGap);
  TotalTime_->SetBoundsRect(TRect{totalRight - tw, (h - th) / 2, totalRight, (h - th) / 2 + th});
  // In a narrow bar the tracker shrinks to width 0; its right edge never falls left of its left
  // edge.
  const int32_t trackerRight = std::max(x, totalRight - tw - ScaleX(kTrackerEndGap));
  const int32_t trh = Tracker_->GetHeight(trackerRight - x);
  Tracker_->SetBoundsRect(TRect{x, (h - trh) / 2, trackerRight, (h - trh) / 2 + trh});
}

void TVCViewerPanel::Resize() {
  TFrameControl::Resize();
  // A panel lower than the bar gives its whole height to the bar, so the viewer's height stops at
  // 0 instead of going negative.
  const int32_t bar = std::min(Height, ScaleY(kBarHeight));
  if (Viewer_) Viewer_->SetBoundsRect(TRect{0, 0, Width, Height - bar});
  if (Bar_) Bar_->SetBoundsRect(TRect{0, Height - bar, Width, Height});
}

void TVCViewerPanel::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  if (Sender == Tracker_ && EventId == fc::fcChanged) {
    if (UpdateDepth_ > 0) return;
    if (Tracker_->Dragging) {
      ++UpdateDepth_;
      // The tracker's fraction turned back into milliseconds: 0.25 of 10000 gives 2500. The raised
      // depth keeps the resulting position report or tracker change from seeking again.
      const int32_t target = static_cast<int32_t>(std::lround(static_cast<double>(TotalLength_) * Tracker_->Position));
      GetViewer()->SetPosition(target, true);
      CurrentPosition_ = target;
      UpdateTimes();
      --UpdateDepth_;
    } else {
      // The drag is over: the viewer gets back the play state that the glyph kept meanwhile.
      GetViewer()->SetPaused(IsPaused());
    }
  } else if ((Sender == CurrentTime_ || Sender == TotalTime_) && EventId == fc::fcChanged) {
    auto* caption = static_cast<TFrameCaption*>(Sender);
    if (caption->GetWidth() > caption->Width) LayoutBar();
  } else if (Sender == Bar_ && EventId == fc::fcResize) {
    LayoutBar();
  } else if (Sender == Viewer_ && EventId == fc::fcMouse) {
    const auto* mouse = reinterpret_cast<const fu::TMouseData*>(static_cast<intptr_t>(Param));
    if (mouse && mouse->Kind == fu::fmDown && mouse->Button == 1 && Viewer_->Engine()) SetPaused(!IsPaused());
    ClearFocus();
  } else if (EventId == fc::fcClick) {
    if (Sender == PlayButton_) {
      SetPaused(!IsPaused());
    } else if (Sender == ReturnButton_) {
      GetViewer()->SetPosition(StartPosition_, true);
      // Set before SetPaused(true), which takes CurrentPosition_ as the new start; a second return
      // click then goes to the same place.
      CurrentPosition_ = StartPosition_;
      SetPaused(true);
      UpdateTimes();
    } else if (Sender == CurrentTime_) {
      // The time link seeks to 0 and leaves the show playing or paused as it was.
      GetViewer()->SetPosition(0, GetViewer()->Paused());
    } else {
      return;
    }
    ClearFocus();
  }
}

void TVCViewerPanel::MouseEvent(fu::TMouseData& Mouse) {
  TFrameControl::MouseEvent(Mouse);
  if (Mouse.Kind == fu::fmDown && Mouse.Button == 1) ClearFocus();
}

void TVCViewerPanel::ClearFocus() {
  // Follows the active children down from the root and stops at the first control of the listed
  // kinds; its parent is told to have no active child.
  for (TFrameControl* c = GetRoot(); c; c = c->ActiveChild) {
    if (!LosesFocusOnPreviewClick(c)) continue;
    if (c->Parent) c->Parent->SetActiveChild(nullptr);
    return;
  }
}

void TVCViewerPanel::Cleanup() {
  PreviewDoc_.reset();
  if (Viewer_) {
    // The callbacks hold a bare pointer to this panel, so they are cut before the base class
    // cleans up.
    Viewer_->OnPosition = nullptr;
    Viewer_->OnEngineCreated = nullptr;
  }
  TFrameControl::Cleanup();
  Viewer_ = nullptr;
  Bar_ = nullptr;
  PlayButton_ = ReturnButton_ = nullptr;
  CurrentTime_ = TotalTime_ = nullptr;
  Tracker_ = nullptr;
}
