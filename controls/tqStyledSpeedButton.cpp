/*
 * Draws and drives a tool button from two objects: a style that holds scaled sizes and glyphs, and
 * the button itself, which picks one named look from it. StateName turns the enabled, down,
 * pressed, hot and flat flags into that look, UpdateState swaps the State pointer and drops the
 * old picture, and drawing renders a new one on demand at the current size. Size changes go
 * through ApplySizeRules, which sends the current size to SetSize again so that ConstrainSize can
 * correct it. The mouse is tested against a separate hit picture, so the sensitive area follows
 * the style's shape and not the plain rectangle.
 */
#include "controls/tqStyledSpeedButton.h"

#include <algorithm>
#include <cmath>

#include "controls/tqDrawFrameUtils.h"
#include "controls/tqDrawFrames.h"
#include "controls/tqStyledButton.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

int32_t Scaled(double v, float s) { return static_cast<int32_t>(std::nearbyint(static_cast<float>(v) * s)); }

}  // namespace

// ---------------------------------------------------------------------------
// The style

TSpeedButtonStyle::TSpeedButtonStyle(TStyleItem* item, float scale, bool addToCache)
    : TCustomStyle(item, scale, addToCache) {
  // Inside a constructor the call binds to this class's Init, so an override in a derived class
  // would not run from here.
  Init();
}

void TSpeedButtonStyle::Init() {
  TIniList* section = Item ? Item->Section : nullptr;
  int32_t w = 32, h = 32, drop = 16;
  float marg[4] = {5, 5, 5, 5};
  if (section) {
    w = TIniItem::GetInteger(TIniList::FindValue(section, u"def_w"), 32);
    h = TIniItem::GetInteger(TIniList::FindValue(section, u"def_h"), 32);
    drop = TIniItem::GetInteger(TIniList::FindValue(section, u"drop_w"), 16);
    ReadContentMargins(section, marg);
  }
  DefaultWidth = Scaled(w, Scale);
  DefaultHeight = Scaled(h, Scale);
  DropWidth = Scaled(drop, Scale);
  // Margins are rounded one by one and kept as whole numbers in floats, so the integer casts in
  // OuterSize and ContentRect lose nothing.
  for (int32_t i = 0; i < 4; ++i) Margins[i] = static_cast<float>(Scaled(marg[i], Scale));
}

TPoint TSpeedButtonStyle::DefaultSize(bool dropDown) const {
  return TPoint{DefaultWidth + (dropDown ? DropWidth : 0), DefaultHeight};
}

// The inverse of ContentRect. With margins of 5 and a drop part of 16, a 40 x 20 caption needs 66
// x 30, and ContentRect of that size gives back 5, 5, 45, 25.
TPoint TSpeedButtonStyle::OuterSize(int32_t cw, int32_t ch, bool dropDown) const {
  return TPoint{cw + static_cast<int32_t>(Margins[0] + Margins[2]) + (dropDown ? DropWidth : 0),
                ch + static_cast<int32_t>(Margins[1] + Margins[3])};
}

TRect TSpeedButtonStyle::ContentRect(int32_t w, int32_t h, bool dropDown) const {
  const auto left = static_cast<int32_t>(Margins[0]), top = static_cast<int32_t>(Margins[1]);
  const int32_t cw = w - left - static_cast<int32_t>(Margins[2]) - (dropDown ? DropWidth : 0);
  const int32_t ch = h - top - static_cast<int32_t>(Margins[3]);
  return TRect{left, top, left + cw, top + ch};
}

TImage* TSpeedButtonStyle::GetDropGlyph(int32_t index) {
  index = std::clamp(index, 0, 1);
  TRefPtr<TImage>& slot = DropGlyphs[index];
  // Loaded on first request and then kept until Cleanup. A missing icon leaves the slot empty, so
  // it is looked up again at each call.
  if (!slot && Store)
    slot = TRefPtr<TImage>::Adopt(
        Store->GetIcon(index == 0 ? u"DropDown" : u"DropDownSep", DropWidth, DefaultHeight, Store->LevelColor(1.0), 0));
  return slot.get();
}

void TSpeedButtonStyle::Cleanup() {
  DropGlyphs[0].reset();
  DropGlyphs[1].reset();
  TCustomStyle::Cleanup();
}

TSpeedButtonStyle* GetSpeedButtonStyle(TFrameControl* control) {
  return GetControlStyle<TSpeedButtonStyle>(control, u"spdbtn");
}

// ---------------------------------------------------------------------------
// The button

TStyledSpeedButton::TStyledSpeedButton(TDrawFrame* frame) : TFrameSpeedButton(frame) {
  // The style has to be set before the two calls below: without it ConstrainSize skips its style
  // rules and UpdateState finds no look.
  Style = GetSpeedButtonStyle(this);
  ApplySizeRules();
  UpdateState();
}

// The order of the tests is the priority of the looks. A press dragged off the button shows "hot"
// rather than "down", which tells the user that a release there will not click.
const char16_t* TStyledSpeedButton::StateName() const {
  const bool enabled = const_cast<TStyledSpeedButton*>(this)->GetEnabled();
  if (!enabled) return Flat ? nullptr : u"disabled";
  if (Down || (Pressed && Hot)) return u"down";
  if (Hot || Pressed) return u"hot";
  return Flat ? nullptr : u"def";
}

void TStyledSpeedButton::UpdateState() {
  if (Destroying) return;
  const char16_t* name = StateName();
  TStyleState* next = name && Style ? Style->GetState(name) : nullptr;
  // Looks are compared by pointer, so mouse moves that do not change the look keep the rendered
  // picture and cause no repaint.
  if (next == State) return;
  State = next;
  TRefObject::Free(StateImage);
  StateImage = nullptr;
  Invalidate();
  LayoutCaption();
}

void TStyledSpeedButton::RenderStateImage() {
  // The picture is valid for one size only. It is checked here, at drawing time, because Resize
  // does not drop it.
  if (StateImage && (StateImage->Width != Width || StateImage->Height != Height)) {
    TRefObject::Free(StateImage);
    StateImage = nullptr;
  }
  if (StateImage || !State || Width < 1 || Height < 1) return;
  StateImage = State->GetView(Width, Height);
}

void TStyledSpeedButton::UpdateHitImage() {
  if (Style) Style->UpdateStateImage(HitImage, u"hittest", Width, Height);
}

void TStyledSpeedButton::LayoutCaption() {
  if (!Style || Destroying || !Caption) {
    UserValue = -1;
    return;
  }
  const TRect r = Style->ContentRect(Width, Height, DropDown != 0);
  Caption->SetBoundsRect(r);
  // The caption's value is moved down by the top margin: 12 with a margin of 5 becomes 17. A
  // negative value means none and becomes -1.
  UserValue = Caption->UserValue >= 0 ? Caption->UserValue + r.Top : -1;
}

TFrameCaption* TStyledSpeedButton::GetCaptionControl() {
  if (!Caption && !Destroying) {
    Caption = CreateFrameCaption(CreateChildFrame(), String());
    Caption->SetAlignment(caCenter);
    Caption->GetEvents()->AddHandlers({fc::fcChanged, fc::fcChildAdded, fc::fcChildRemoved}, this);
    LayoutCaption();
  }
  return Caption;
}

int32_t TStyledSpeedButton::HitPart(int32_t PX, int32_t PY) {
  if (!HitImage || HitImage->Width != Width || HitImage->Height != Height) UpdateHitImage();
  if (!HitImage || !HitImage->HitTest(PX, PY)) return 0;
  // The shape is tested first, then the column: at width 48 with a drop part of 16, a hit at x 32
  // or beyond is part 2.
  return DropDown && Style && PX >= Width - Style->DropWidth ? 2 : 1;
}

int32_t TStyledSpeedButton::HitTest(fu::TMouseData& Mouse) {
  if (Mouse.Kind == fu::fmWheel && !AcceptsWheel) return 0;
  return HitPart(Mouse.Pos.X, Mouse.Pos.Y);
}

void TStyledSpeedButton::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  if (Caption && Sender == Caption &&
      (EventId == fc::fcChanged || EventId == fc::fcChildAdded || EventId == fc::fcChildRemoved)) {
    // The caption can still send events while the button is being torn down; resizing then would
    // work on a half-freed control.
    if (Destroying) return;
    ApplySizeRules();
    LayoutCaption();
    return;
  }
  TFrameSpeedButton::HandleEvent(Sender, EventId, Param);
}

void TStyledSpeedButton::GetDrawBounds(TRect& R) {
  RenderStateImage();
  if (StateImage) fu::UnionRect(R, StateImage->Bounds);
  if (DropDown && Style)
    if (TImage* g = Style->GetDropGlyph(0)) {
      // Centres the glyph in the drop part: width 48, part 16 and glyph 10 give 32 + 3 = 35. Paint
      // uses the same formula, so a change here belongs there too.
      const int32_t x = Width - Style->DropWidth + (Style->DropWidth - g->Width()) / 2;
      const int32_t y = (Height - g->Height()) / 2;
      fu::UnionRect(R, TRect{x, y, x + g->Width(), y + g->Height()});
    }
}

void TStyledSpeedButton::Paint(TDrawSurfaceEx* Surface) {
  RenderStateImage();
  if (StateImage) StateImage->Draw(Surface, 0, 0, StateImage->Bounds);
  if (!DropDown || !Style) return;
  const TRect clip{0, 0, Width, Height};
  for (int32_t index = 0; index < (Hot ? 2 : 1); ++index) {
    TImage* g = Style->GetDropGlyph(index);
    if (!g) continue;
    const int32_t x = Width - Style->DropWidth + (Style->DropWidth - g->Width()) / 2;
    Surface->DrawImage(g, clip, x, (Height - g->Height()) / 2);
  }
}

void TStyledSpeedButton::MouseEvent(fu::TMouseData& Mouse) {
  TFrameSpeedButton::MouseEvent(Mouse);
  if (!GetEnabled()) return;
  if (Mouse.Kind == fu::fmMove) {
    const uint8_t hot = HitPart(Mouse.Pos.X, Mouse.Pos.Y) != 0;
    if (hot != Hot) {
      Hot = hot;
      UpdateState();
      // The separator shows only while hot.
      if (DropDown) Invalidate();
    }
  } else if (Mouse.Kind == fu::fmDown) {
    if (Mouse.Captured || Mouse.Button != 1) return;
    // Returns before Pressed is set, so the release that follows does not click a second time.
    if (DropDown && Mouse.HitCode == 2) {
      DropDownClick();
      return;
    }
    // A press arrives without a move first when the pointer did not move.
    Hot = HitPart(Mouse.Pos.X, Mouse.Pos.Y) != 0;
    if (!Hot) return;
    Pressed = 1;
    if (TabStop) SetFocus();
    UpdateState();
  } else if (Mouse.Kind == fu::fmUp && Mouse.Button == 1 && Pressed) {
    // Cleared before DoClick, so a click handler already finds the button released. Hot decides
    // whether the release still counts.
    Pressed = 0;
    UpdateState();
    if (Hot) DoClick();
  }
}

void TStyledSpeedButton::MouseLeave(TDrawFrame* AFrame) {
  TFrameSpeedButton::MouseLeave(AFrame);
  // Pressed is left alone, so a button held while the mouse leaves goes to "hot" and can go "down"
  // again on return.
  if (Hot) {
    Hot = 0;
    UpdateState();
    if (DropDown) Invalidate();
  }
}

void TStyledSpeedButton::EnabledChanged() {
  TFrameSpeedButton::EnabledChanged();
  NotifyChildrenFontChanged();
  UpdateState();
}

void TStyledSpeedButton::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  TFrameSpeedButton::ConstrainSize(NewWidth, NewHeight);
  if (Style && !FixedSize && !Destroying) {
    if (AutoWidth || AutoHeight) {
      TFrameCaption* caption = GetCaptionControl();
      const int32_t cw = caption->GetWidth();
      const TPoint outer = Style->OuterSize(cw, caption->GetHeight(cw), DropDown != 0);
      if (AutoWidth) NewWidth = outer.X;
      if (AutoHeight) NewHeight = outer.Y;
    }
    // The default size is also the minimum, even with auto-size: a caption of 10 with margins of 5
    // asks for 20 but gets the default width of 32.
    const TPoint d = Style->DefaultSize(DropDown != 0);
    NewWidth = std::max(NewWidth, d.X);
    NewHeight = std::max(NewHeight, d.Y);
  }
  NewWidth = std::max(NewWidth, 0);
  NewHeight = std::max(NewHeight, 0);
}

void TStyledSpeedButton::Resize() {
  // Freed rather than rendered anew; the next HitPart does that when the mouse needs it.
  TRefObject::Free(HitImage);
  HitImage = nullptr;
  LayoutCaption();
  Invalidate();
  TFrameSpeedButton::Resize();
}

void TStyledSpeedButton::SetFixedSize(uint8_t Value) {
  if (Value == FixedSize) return;
  FixedSize = Value;
  ApplySizeRules();
}

void TStyledSpeedButton::SetFlat(uint8_t Value) {
  if (Value == Flat) return;
  Flat = Value;
  UpdateState();
}

void TStyledSpeedButton::DownChanged() {
  UpdateState();
  TFrameSpeedButton::DownChanged();
}

void TStyledSpeedButton::UpdateLayout() {
  ApplySizeRules();
  LayoutCaption();
  Invalidate();
}

void TStyledSpeedButton::Cleanup() {
  // Set first, because UpdateState, ApplySizeRules, LayoutCaption and GetCaptionControl test it
  // and would otherwise build or resize things during the clean-up.
  Destroying = true;
  TRefObject::Free(StateImage);
  TRefObject::Free(HitImage);
  StateImage = HitImage = nullptr;
  State = nullptr;
  TFrameSpeedButton::Cleanup();
  // Cleared only after the base clean-up, so that HandleEvent still recognises an event from the
  // caption meanwhile and drops it.
  Caption = nullptr;
}

TFrameSpeedButton* CreateStyledSpeedButton(TDrawFrame* frame, const String& name) {
  auto* b = new TStyledSpeedButton(frame);
  b->SetName(name);
  return b;
}
