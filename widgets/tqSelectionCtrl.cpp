/*
 * Keeps the selected, active and focused state of a frame laid over a list cell and paints it as
 * plain fills. Focus and visibility are asked of the owner through callbacks, while selected and
 * active are pushed in by setters. List views obtain their frames through one process-wide factory
 * pointer, which stays null until it is installed or set.
 */
#include "widgets/tqSelectionCtrl.h"

#include "controls/tqDrawFrames.h"
#include "controls/tqFrameControlStyles.h"

namespace fc = tqFrameControls;

namespace {

TSelectionFactory SelectionFactory_ = nullptr;

// The body of a selected plain frame: the colour at alpha 0x40.
constexpr TFColorA kSelectedBodyAlpha = 0x40000000u;

template <class T>
TFrameControl* CreatePlaced(TDrawFrame* AFrame, const TPoint& Position, const TPoint& Size) {
  auto* control = new T(AFrame);
  control->SetPositionPt(Position);
  control->SetSizePt(Size);
  return control;
}

}  // namespace

TVirtualSelection::TVirtualSelection(TDrawFrame* AFrame) : TFrameControl(AFrame) {
  if (Frame) Frame->SetClip(TRect{0, 0, 10, 10}, false);
}

bool TVirtualSelection::IsFocused() { return OnIsFocused ? OnIsFocused(this) : false; }

void TVirtualSelection::SetActive(bool Value) { Active = Value; }

void TVirtualSelection::SetSelected(bool Value) {
  if (Selected != Value) {
    Selected = Value;
    FireEvent(fc::fcChanged, 0);
  }
  Invalidate();
}

bool TVirtualSelection::IsVisible() { return OnIsVisible ? OnIsVisible(this) : true; }

void TVirtualSelection::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  auto* followed = dynamic_cast<TFrameControl*>(Sender);
  // The control's own moves and resizes are ignored; acting on them would set its size or position
  // from itself again.
  if (!followed || followed == this) return;
  if (EventId == fc::fcResize) SetSize(followed->Width, followed->Height);
  if (EventId == fc::fcMoved) SetPositionPt(followed->GetPosition());
}

void TDrawSelection::SetActive(bool Value) {
  TVirtualSelection::SetActive(Value);
  Invalidate();
}

void TDrawSelection::Paint(TDrawSurfaceEx* Surface) {
  TVirtualSelection::Paint(Surface);
  if (!Selectable || !IsVisible()) return;
  TControlStyles* styles = GetStyles();
  if (!styles) return;
  // The alpha is cleared first so that the body and the frame can each OR in their own, 0x40 and
  // 0xFF.
  const TFColorA c = ClearAlpha(Active ? styles->SelFill : styles->Shadow3D);
  const int32_t w = Width, h = Height;
  if (Selected) Surface->FillRect(TRect{0, 0, w, h}, c | kSelectedBodyAlpha);
  if (IsFocused()) {
    const TFColorA line = c | 0xFF000000u;
    Surface->FillRect(TRect{0, 0, w, 1}, line);
    Surface->FillRect(TRect{0, h - 1, w, h}, line);
    // The side strips leave out the first and last row, which the top and bottom strips fill: a
    // height of 20 leaves rows 1 to 18.
    Surface->FillRect(TRect{0, 1, 1, h - 1}, line);
    Surface->FillRect(TRect{w - 1, 1, w, h - 1}, line);
  }
}

TFrameControl* CreateDrawSelection(TDrawFrame* AFrame, const TPoint& Position, const TPoint& Size) {
  return CreatePlaced<TDrawSelection>(AFrame, Position, Size);
}

TFrameControl* CreateMouseSelection(TDrawFrame* AFrame, const TPoint& Position, const TPoint& Size) {
  return CreatePlaced<TMouseDrawSelection>(AFrame, Position, Size);
}

TSelectionFactory GetSelectionFactory() { return SelectionFactory_; }
void SetSelectionFactory(TSelectionFactory Factory) { SelectionFactory_ = Factory; }
void InstallSelectionCtrl() { SelectionFactory_ = CreateDrawSelection; }
