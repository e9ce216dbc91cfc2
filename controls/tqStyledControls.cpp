/*
 * Gives styled controls access to a style item's rendered states and implements the thumb that
 * shows them. The thumb's mouse and enabled changes end in UpdateState, which picks a state by
 * name and marks the picture stale; RefreshImage renders it later, when bounds or painting need
 * it. The hit-test picture is instead rendered at once in Resize, since PtInControl depends on it.
 * Dragging and clicking are both driven from MouseEvent, steered by OnDrag and ClickMode.
 */
#include "controls/tqStyledControls.h"

#include "controls/tqDrawFrameUtils.h"
#include "controls/tqStdBevel.h"
#include "controls/tqStyledButton.h"
#include "controls/tqStyledCheckBox.h"
#include "controls/tqStyledRadioButton.h"
#include "controls/tqStyledSpeedButton.h"
#include "controls/tqStyledScrollBar.h"

namespace fu = tqDrawFrameUtils;

// ---------------------------------------------------------------------------
// Custom styles

TCustomStyle::TCustomStyle(TStyleItem* item, float scale, bool addToCache)
    : Item(item), Store(item ? item->Store : nullptr), Scale(scale) {
  // The cache takes a reference of its own, which keeps the style alive after GetControlStyle
  // releases the one from construction.
  if (addToCache && item) item->Cache.push_back(TRefPtr<TRefObject>::Share(this));
}

TStyleState* TCustomStyle::GetState(const String& name) const { return Item ? Item->GetState(name, Scale) : nullptr; }

TStageView* TCustomStyle::GetStateImage(const String& name, int32_t width, int32_t height) const {
  if (width < 1 || height < 1) return nullptr;
  TStyleState* state = GetState(name);
  return state ? state->GetView(width, height) : nullptr;
}

bool TCustomStyle::UpdateStateImage(TStageView*& view, const String& name, int32_t width, int32_t height) const {
  // A side below 1 has nothing to show: the held picture goes.
  TStyleState* state = width >= 1 && height >= 1 ? GetState(name) : nullptr;
  return TStyleState::UpdateView(state, view, width, height);
}

// ---------------------------------------------------------------------------
// The thumb

TStyledThumb::TStyledThumb(TDrawFrame* frame, TCustomStyle* style) : TFrameControl(frame), Style(style) {}

// Takes its own reference, so the caller's is untouched. Nil removes the overlay, and nil over nil
// causes no repaint.
void TStyledThumb::SetOverlay(TImage* image) {
  if (!image && !Overlay) return;
  Overlay = TRefPtr<TImage>::Share(image);
  Invalidate();
}

// Disabled wins over everything, then pressed, then hot. A pressed thumb shows "down" with the
// pointer on it and "press" with the pointer off it.
void TStyledThumb::UpdateState() {
  const char16_t* name = u"def";
  if (!GetEnabled())
    name = u"disabled";
  else if (Flags & tfPressed)
    name = Flags & tfHot ? u"down" : u"press";
  else if (Flags & tfHot)
    name = u"hot";
  TStyleState* next = Style ? Style->GetState(name) : nullptr;
  if (next == State) return;
  State = next;
  // Only marked here, so several state changes before the next paint cost one rendering.
  ImageStale = true;
  Invalidate();
}

void TStyledThumb::RefreshImage() {
  if (!ImageStale) return;
  ImageStale = false;
  TStageView* view = StateImage;
  // A nil state makes UpdateView drop the held picture, as needed when a side is below 1.
  TStyleState* state = Width >= 1 && Height >= 1 ? State : nullptr;
  TStyleState::UpdateView(state, view, Width, Height);
  StateImage = view;
}

void TStyledThumb::GetDrawBounds(TRect& R) {
  RefreshImage();
  if (StateImage) fu::UnionRect(R, StateImage->Bounds);
  if (Overlay) fu::UnionRect(R, TRect{0, 0, Width, Height});
}

void TStyledThumb::Paint(TDrawSurfaceEx* Surface) {
  RefreshImage();
  if (StateImage) StateImage->Draw(Surface, 0, 0, StateImage->Bounds);
  if (Overlay) Surface->DrawImage(Overlay.get(), TRect{0, 0, Width, Height}, 0, 0);
}

// The shape comes from the "hittest" picture; without one no point hits the thumb.
bool TStyledThumb::PtInControl(int32_t PX, int32_t PY) { return HitImage && HitImage->HitTest(PX, PY); }

void TStyledThumb::MouseEvent(fu::TMouseData& Mouse) {
  const uint32_t was = Flags;
  Flags = PtInControl(Mouse.Pos.X, Mouse.Pos.Y) ? Flags | tfHot : Flags & ~tfHot;
  if (Flags & (tfHot | tfPressed)) {
    if (Mouse.Kind == fu::fmDown && !Mouse.Captured && Mouse.Button == 1) {
      Flags |= tfPressed;
      const TPoint at = GetPosition();
      // Screen coordinates do not shift as the thumb moves. Pressed at 500 with the thumb at 20,
      // the offset is 480, so a pointer at 510 puts the thumb at 30.
      DragOffset = TPoint{Mouse.ScreenPos.X - at.X, Mouse.ScreenPos.Y - at.Y};
      if (ClickMode == 2) Click();
    } else if ((Mouse.Kind == fu::fmMove || Mouse.Kind == fu::fmUp) && (Flags & tfPressed)) {
      if (Mouse.Captured && (Mouse.State & fu::fsLeft) && GetEnabled() && OnDrag) {
        int32_t x = Mouse.ScreenPos.X - DragOffset.X, y = Mouse.ScreenPos.Y - DragOffset.Y;
        // The handler may correct x and y, so it has to run before the position is set.
        OnDrag(x, y);
        SetPosition(x, y);
      } else if (!Mouse.Captured || !(Mouse.State & fu::fsLeft)) {
        // The press ends when the capture or the left button is gone; in mode 1 it counts as a
        // click only with the pointer still on the thumb.
        Flags &= ~tfPressed;
        if (ClickMode == 1 && (Flags & tfHot)) Click();
      }
    }
  }
  if (Flags != was) UpdateState();
  Mouse.Cursor = GetEnabled() ? Cursor : 0;
  TFrameControl::MouseEvent(Mouse);
}

void TStyledThumb::MouseLeave(TDrawFrame* AFrame) {
  if (Flags & (tfHot | tfPressed)) {
    // The press is dropped along with the hover, so a release after leaving does not click.
    Flags &= ~(tfHot | tfPressed);
    UpdateState();
  }
  TFrameControl::MouseLeave(AFrame);
}

void TStyledThumb::EnabledChanged() {
  UpdateState();
  TFrameControl::EnabledChanged();
}

void TStyledThumb::Resize() {
  ImageStale = true;
  if (Style) Style->UpdateStateImage(HitImage, u"hittest", Width, Height);
  // Gives a thumb its first state if nobody has called UpdateState yet, as with the scroll bar's.
  if (!State) UpdateState();
  TFrameControl::Resize();
}

void TStyledThumb::Cleanup() {
  Overlay.reset();
  TRefObject::Free(StateImage);
  TRefObject::Free(HitImage);
  StateImage = HitImage = nullptr;
  // Only forgotten, not freed: no reference to the state was taken, unlike the two pictures.
  State = nullptr;
  TFrameControl::Cleanup();
}

void InstallStyledControls() {
  CreateButtonProc = CreateStyledButton;
  CreateCheckBoxProc = CreateStyledCheckBox;
  CreateRadioButtonProc = CreateStyledRadioButton;
  CreateSpeedButtonProc = CreateStyledSpeedButton;
  CreateScrollBarProc = CreateStyledScrollBar;
  InstallFrameBevel();
}
