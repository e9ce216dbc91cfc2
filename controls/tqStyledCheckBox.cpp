/*
 * Lays out a square box beside a caption from scaled measures, then paints, hit-tests and toggles
 * the check box built on them. The style holds only geometry and tinted glyphs, so controls can
 * share it, while state, caption and mouse flags stay in the control. HitPart alone decides what
 * lies under a point, for hit codes, hovering and toggling. The functions that lay out, size and
 * create a caption are free functions because the radio button calls them too.
 */
#include "controls/tqStyledCheckBox.h"

#include <algorithm>
#include <cmath>

#include "controls/tqDrawFrameUtils.h"
#include "controls/tqDrawFrames.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

// ---------------------------------------------------------------------------
// The style

TCheckBoxStyle::TCheckBoxStyle(TStyleItem* item, float scale, bool addToCache) : TCustomStyle(item, scale, addToCache) {
  // A derived style's own Init would not run from here. TRadioButtonStyle inherits this
  // constructor and adds no Init, so it gets the same measures.
  Init();
}

// Halves round to even in the default mode: scale 1.5 gives a side of 20 (from 19.5) and a gap of
// 9.
void TCheckBoxStyle::Init() {
  const auto side = static_cast<int32_t>(std::nearbyint(13.0f * Scale));
  Box = TRect{0, 0, side, side};
  Gap = static_cast<int32_t>(std::nearbyint(6.0f * Scale));
}

const char16_t* TCheckBoxStyle::GetGlyphName(uint8_t state) const {
  return state == 1 ? u"CheckNet" : state == 2 ? u"Check" : u"CheckBox";
}

// Right to left the box is mirrored in the control's width: 0..13 becomes 87..100 at width 100.
TRect TCheckBoxStyle::BoxRect(int32_t width, bool rightToLeft) const {
  if (!rightToLeft) return Box;
  const int32_t right = width - Box.Left;
  return TRect{right - (Box.Right - Box.Left), Box.Top, right, Box.Bottom};
}

// At scale 1 a caption of 50 gets 19..69 in a control 100 wide, and 19..60 in one 60 wide.
// Mirrored at width 100 it gets 31..81. With no room left the rectangle becomes empty, never
// inverted.
TRect TCheckBoxStyle::CaptionRect(int32_t width, bool rightToLeft, int32_t captionWidth) const {
  const TRect box = BoxRect(width, rightToLeft);
  if (!rightToLeft) {
    const int32_t left = box.Right + Gap;
    return TRect{left, box.Top, std::max(left, std::min(left + captionWidth, width)), box.Bottom};
  }
  const int32_t right = box.Left - Gap;
  return TRect{std::max(right - captionWidth, 0), box.Top, std::max(right, 0), box.Bottom};
}

TPoint TCheckBoxStyle::OuterSize(int32_t captionWidth) const {
  return TPoint{captionWidth + Gap + (Box.Right - Box.Left), Box.Bottom - Box.Top};
}

// Each glyph is fetched on first use and kept by enabled flag and state. Adopt takes over the
// reference GetIcon returns. A missing icon leaves the slot empty, so the next call asks the store
// again.
TImage* TCheckBoxStyle::GetGlyph(uint8_t state, bool enabled) {
  // Keeps the index inside the three slots: a state of 7 is treated as 2.
  state = std::min<uint8_t>(state, 2);
  TRefPtr<TImage>& slot = Glyphs[enabled ? 1 : 0][state];
  if (!slot && Store)
    slot = TRefPtr<TImage>::Adopt(Store->GetIcon(GetGlyphName(state), Box.Right - Box.Left, Box.Bottom - Box.Top,
                                                 Store->LevelColor(enabled ? 1.0 : 0.5), 0));
  return slot.get();
}

void TCheckBoxStyle::Cleanup() {
  for (auto& row : Glyphs)
    for (auto& g : row) g.reset();
  TCustomStyle::Cleanup();
}

TCheckBoxStyle* GetCheckBoxStyle(TFrameControl* control) { return GetControlStyle<TCheckBoxStyle>(control, u"checkbox"); }

// ---------------------------------------------------------------------------
// What the check box and the radio button share

void LayoutBoxCaption(TCheckBoxStyle* style, TFrameControl* control, TFrameCaption* caption, bool rightToLeft) {
  if (!style || !caption) return;
  const TRect r = style->CaptionRect(control->Width, rightToLeft, caption->GetWidth());
  caption->SetPosition(r.Left, r.Top);
  caption->SetSize(r.Right - r.Left, r.Bottom - r.Top);
}

// With AutoSize a caption preferring 50 gives 69 x 13 at scale 1, just the width at which
// CaptionRect shows it whole. Without AutoSize the width is kept, though not below 0. Without a
// style both sides stay as they came.
void ConstrainBoxSize(TCheckBoxStyle* style, TFrameCaption* caption, bool autoSize, int32_t& width, int32_t& height) {
  if (!style) return;
  const int32_t captionWidth = !caption ? 0 : autoSize ? caption->GetWidth() : caption->Width;
  const TPoint outer = style->OuterSize(captionWidth);
  if (autoSize) width = outer.X;
  height = outer.Y;
  width = std::max(width, 0);
}

TFrameCaption* CreateBoxCaption(TFrameControl* owner) {
  TFrameCaption* caption = CreateFrameCaption(owner->CreateChildFrame(), String());
  caption->TextFilter = MnemonicFilterProc;
  caption->SetAlignment(caCenter);
  // The owner's HandleEvent must answer this event by sizing and laying out again, as both box
  // controls do.
  caption->GetEvents()->AddHandler(fc::fcChanged, owner);
  return caption;
}

// ---------------------------------------------------------------------------
// The check box

TStyledCheckBox::TStyledCheckBox(TDrawFrame* frame) : TFrameCheckBox(frame) {
  Style = GetCheckBoxStyle(this);
  // When the hook is set its answer is final, even nil; there is no fallback to GetFocusHelper.
  FocusHelper = GetFocusHelperProc ? GetFocusHelperProc(this) : GetFocusHelper(this);
  if (FocusHelper) FocusHelper->AddHandler(1, this);
  // Repeated now that Style is set: during the base constructor this class's overrides were not
  // yet in effect.
  SetSize(Width, Height);
}

// The box is tested before the caption and the caption before the band. Right and bottom edges are
// outside.
uint8_t TStyledCheckBox::HitPart(int32_t PX, int32_t PY) {
  if (!Style) return hpNone;
  auto inside = [&](const TRect& r) { return PX >= r.Left && PX < r.Right && PY >= r.Top && PY < r.Bottom; };
  const TRect box = Style->BoxRect(Width, RightToLeft);
  if (inside(box)) return hpBox;
  if (!Caption) return hpNone;
  const TRect cap = Caption->GetBoundsRect();
  if (cap.Right > cap.Left && inside(cap)) return hpCaption;
  // The band between the box and the caption, as high as both together.
  const TRect band{std::min(box.Right, cap.Right), std::min(box.Top, cap.Top), std::max(box.Left, cap.Left),
                   std::max(box.Bottom, cap.Bottom)};
  // The min and max pick the facing edges in either direction: box 0..13 and caption 19..69 give
  // 13..19, box 87..100 and caption 31..81 give 81..87.
  return inside(band) ? hpBand : hpNone;
}

int32_t TStyledCheckBox::HitTest(fu::TMouseData& Mouse) {
  if (Mouse.Kind == fu::fmWheel && !AcceptsWheel) return 0;
  return HitPart(Mouse.Pos.X, Mouse.Pos.Y);
}

TFrameCaption* TStyledCheckBox::GetCaptionControl() {
  // Created on first request, but not once clean-up has begun, when a new child must not appear.
  if (!Caption && !Destroying) Caption = CreateBoxCaption(this);
  return Caption;
}

void TStyledCheckBox::LayoutCaption() {
  if (!Destroying) LayoutBoxCaption(Style, this, Caption, RightToLeft);
}

void TStyledCheckBox::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  TFrameCheckBox::ConstrainSize(NewWidth, NewHeight);
  if (!Destroying) ConstrainBoxSize(Style, Caption, AutoSize, NewWidth, NewHeight);
}

void TStyledCheckBox::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  if (EventId == fc::fcChanged && Caption && Sender == Caption) {
    if (Destroying) return;
    // Size before layout, because the caption's rectangle is computed from Width.
    SetSize(Width, Height);
    LayoutCaption();
    Invalidate();
    return;
  }
  // The sender is compared as well, since the event number alone does not tell the focus helper
  // from other sources.
  if (EventId == 1 && FocusHelper && Sender == FocusHelper->Sender()) {
    Invalidate();
    return;
  }
  TFrameCheckBox::HandleEvent(Sender, EventId, Param);
}

void TStyledCheckBox::GetDrawBounds(TRect& R) {
  // Only the box is added here; the caption sits in a child frame of its own.
  if (Style) fu::UnionRect(R, Style->BoxRect(Width, RightToLeft));
}

void TStyledCheckBox::Paint(TDrawSurfaceEx* Surface) {
  if (!Style) return;
  const TRect box = Style->BoxRect(Width, RightToLeft);
  const bool enabled = GetEnabled();
  auto draw = [&](uint8_t state) {
    TImage* g = Style->GetGlyph(state, enabled);
    if (!g) return;
    // Centres the glyph: one 11 wide in a box of 13 starts 1 pixel in.
    const int32_t x = box.Left + (box.Right - box.Left - g->Width()) / 2;
    const int32_t y = box.Top + (box.Bottom - box.Top - g->Height()) / 2;
    Surface->DrawImage(g, box, x, y);
  };
  // The empty box, then the mark over it (the empty box is not drawn twice).
  draw(0);
  if (State != 0) draw(State);
}

void TStyledCheckBox::MouseEvent(fu::TMouseData& Mouse) {
  TFrameCheckBox::MouseEvent(Mouse);
  if (!GetEnabled()) return;
  if (Mouse.Kind == fu::fmMove) {
    // Hot is followed during a press too, so sliding off the parts before the release cancels the
    // toggle.
    const uint8_t hot = HitPart(Mouse.Pos.X, Mouse.Pos.Y);
    if (hot != Hot) {
      Hot = hot;
      Invalidate();
    }
  } else if (Mouse.Kind == fu::fmDown && Mouse.Button == 1) {
    // A press arrives without a move first when the pointer did not move.
    Hot = HitPart(Mouse.Pos.X, Mouse.Pos.Y);
    Pressed = 1;
    if (TabStop) SetFocus();
  } else if (Mouse.Kind == fu::fmUp && Mouse.Button == 1 && Pressed) {
    // Hot, as left by the last move or press, decides here; the release's own position is not
    // tested.
    Pressed = 0;
    if (Hot) Toggle();
  }
}

void TStyledCheckBox::MouseLeave(TDrawFrame* AFrame) {
  TFrameCheckBox::MouseLeave(AFrame);
  Hot = 0;
}

void TStyledCheckBox::StateChanged() {
  Invalidate();
  TFrameCheckBox::StateChanged();
}

void TStyledCheckBox::Cleanup() {
  // Must come first: Caption is cleared only after the base clean-up, and the flag keeps sizing
  // and layout calls in between from using it.
  Destroying = true;
  if (FocusHelper) FocusHelper->RemoveHandler(1, this);
  FocusHelper = nullptr;
  TFrameCheckBox::Cleanup();
  Caption = nullptr;
}

TFrameCheckBox* CreateStyledCheckBox(TDrawFrame* frame, const String& name) {
  auto* c = new TStyledCheckBox(frame);
  c->SetName(name);
  return c;
}
