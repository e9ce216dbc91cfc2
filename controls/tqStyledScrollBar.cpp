/*
 * Turns presses on the arrows and the track into steps, and thumb drags into positions, and paints
 * everything but the thumb, which is a child. PartRect defines the four parts for both hit testing
 * and painting. A press goes through SetPressed, which steps at once and requests ticks; DoTick
 * repeats the step until the press ends or the thumb reaches the pointer. LayoutThumb maps
 * position to pixels and DragThumb maps back, with Busy keeping the two from working against each
 * other.
 */
#include "controls/tqStyledScrollBar.h"

#include <algorithm>
#include <cmath>

#include "controls/tqDrawFrameUtils.h"
#include "controls/tqFrameControlStyles.h"
#include "core/time/zqClock.h"

namespace fu = tqDrawFrameUtils;

namespace {

// Nearest, ties to even (the default rounding mode).
int32_t RoundEven(float v) { return static_cast<int32_t>(std::nearbyint(v)); }

// Cut to 32 bits, so it wraps about every 49.7 days; compare times by difference only.
uint32_t NowMs() { return static_cast<uint32_t>(GetClockMs()); }

}  // namespace

// ---------------------------------------------------------------------------
// The style

TScrollStyle::TScrollStyle(TStyleItem* item, float scale, bool addToCache) : TCustomStyle(item, scale, addToCache) {
  Init();
}

void TScrollStyle::Init() { Thickness = RoundEven(16 * Scale); }

// Directions 0 to 3 are left, up, right and down, rotated by -180, -90, 0 and 90 degrees. Mode 0
// has full colour, the others half. Glyphs are kept per direction and mode, and the reference
// stays with the style.
TImage* TScrollStyle::GetArrowGlyph(int32_t direction, int32_t mode) {
  if (direction < 0 || direction > 3 || mode < 0 || mode > 2) return nullptr;
  TImage*& glyph = Glyphs[direction][mode];
  if (glyph || !Store) return glyph;
  // The glyph keeps the thickness' parity so that it centres on whole pixels.
  int32_t size = RoundEven(static_cast<float>(Thickness) * 0.5f);
  // A thickness of 16 gives 8, which fits; 18 gives 9, which becomes 10, so the margins are equal
  // whole pixels.
  if ((size & 1) != (Thickness & 1)) ++size;
  const TFColorA color = Store->LevelColor(mode == 0 ? 1.0 : 0.5);
  glyph = Store->GetIcon(u"Arrow", size, size, color, direction * 90 - 180);
  return glyph;
}

void TScrollStyle::Cleanup() {
  for (auto& row : Glyphs)
    for (TImage*& g : row) {
      TRefObject::Free(g);
      g = nullptr;
    }
  TCustomStyle::Cleanup();
}

TScrollStyle* GetScrollStyle(TFrameControl* control) { return GetControlStyle<TScrollStyle>(control, u"scroll"); }

// ---------------------------------------------------------------------------
// The bar

TStyledScrollBar::TStyledScrollBar(TDrawFrame* frame, uint8_t kind) : TFrameScrollBar(frame, kind) {
  Style = GetScrollStyle(this);
  // The thumb lets the wheel through like the bar itself.
  LowerWheelAcceptance();
  Thumb = new TStyledThumb(CreateChildFrame(), Style);
  RaiseWheelAcceptance();
  // The thumb is only dragged; mode 0 keeps it from clicking.
  Thumb->ClickMode = 0;
  Thumb->OnDrag = [this](int32_t& x, int32_t& y) { DragThumb(x, y); };
}

// Track parts reach half a thickness under the arrows and the thumb. With thickness 16, length 200
// and the thumb at 50..90, the arrows take 0..16 and 184..200, the track 8..58 and 82..192.
TRect TStyledScrollBar::PartRect(int32_t part) const {
  const int32_t t = Thickness(), h2 = t / 2, L = Length();
  int32_t from = 0, to = 0;
  const TRect thumb = Thumb ? Thumb->GetBoundsRect() : TRect{};
  const int32_t thumbFrom = IsVertical() ? thumb.Top : thumb.Left;
  const int32_t thumbTo = IsVertical() ? thumb.Bottom : thumb.Right;
  switch (part) {
    case spFirst: from = 0, to = t; break;
    case spSecond: from = L - t, to = L; break;
    case spTrackBefore: from = t - h2, to = thumbFrom + h2; break;
    case spTrackAfter: from = thumbTo - h2, to = L - t + h2; break;
    default: return TRect{};
  }
  return IsVertical() ? TRect{0, from, t, to} : TRect{from, 0, to, t};
}

int32_t TStyledScrollBar::PartAt(int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= Width || y >= Height) return 0;
  if (Thumb) {
    const TPoint at = Thumb->GetPosition();
    // The thumb's picture decides, not its rectangle, so a point beside its shape near either end
    // still counts as track.
    if (Thumb->PtInControl(x - at.X, y - at.Y)) return 0;
  }
  // The order settles the overlaps: an arrow is found before the track that reaches under it.
  for (int32_t part = spFirst; part <= spTrackAfter; ++part) {
    const TRect r = PartRect(part);
    if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) return part;
  }
  return 0;
}

void TStyledScrollBar::LayoutThumb() {
  // While a drag is reporting its position the thumb is placed by the drag itself.
  if (Busy > 0 || !Thumb) return;
  const int32_t t = Thickness(), L = Length();
  // The thumb is never shorter than the bar is thick. For length 200, thickness 16, page 0.25 and
  // position 0.5 it is 42 long (a quarter of 168) and starts at 79, which is 16 plus half of the
  // free 126.
  const int32_t len = std::max(t, RoundEven(static_cast<float>(L - 2 * t) * PageSize));
  const int32_t off = t + RoundEven(static_cast<float>(L - len - 2 * t) * Position);
  Thumb->SetBoundsRect(IsVertical() ? TRect{0, off, t, off + len} : TRect{off, 0, off + len, t});
}

// The reverse of LayoutThumb: a start of 79 in that example gives 63 / 126 = 0.5. The coordinate
// across the bar is held at 0, and a bar with no free range reports position 0.
void TStyledScrollBar::DragThumb(int32_t& x, int32_t& y) {
  const int32_t t = Thickness(), L = Length();
  const int32_t len = IsVertical() ? Thumb->Height : Thumb->Width;
  int32_t& along = IsVertical() ? y : x;
  (IsVertical() ? x : y) = 0;
  along = along < t ? t : std::min(along, L - len - t);
  const int32_t range = L - len - 2 * t;
  const float pos = range > 0 ? static_cast<float>(along - t) / static_cast<float>(range) : 0.0f;
  // Comes after the clamping, so even a nested call hands back corrected coordinates.
  if (Busy > 0) return;
  ++Busy;
  SetParams(pos, PageSize, true);
  --Busy;
}

void TStyledScrollBar::StopRepeat() {
  // Gives back the request SetPressed made; a press holds exactly one.
  if (TickRequests > 0) --TickRequests;
  Pressed = spNone;
  Invalidate();
}

void TStyledScrollBar::Step() {
  const bool track = Pressed == spTrackBefore || Pressed == spTrackAfter;
  if (track) Invalidate();
  switch (Pressed) {
    case spFirst: SetParams(Position - SmallStep, PageSize, true); break;
    case spSecond: SetParams(Position + SmallStep, PageSize, true); break;
    case spTrackBefore: SetParams(Position - LargeStep, PageSize, true); break;
    case spTrackAfter: SetParams(Position + LargeStep, PageSize, true); break;
    default: return;
  }
  if (track) Invalidate();
  // The thumb reaching the mouse ends a track press: the point now lies on
  // the thumb or outside the shrunken track part.
  const TRect r = PartRect(Pressed);
  // Uses the remembered pointer, because a step from a tick comes with no mouse event.
  bool inside = LastMouse.X >= r.Left && LastMouse.X < r.Right && LastMouse.Y >= r.Top && LastMouse.Y < r.Bottom;
  if (inside && Thumb) {
    const TPoint at = Thumb->GetPosition();
    inside = !Thumb->PtInControl(LastMouse.X - at.X, LastMouse.Y - at.Y);
  }
  if (!inside) StopRepeat();
}

void TStyledScrollBar::SetPressed(int32_t part) {
  // Repeated moves over the same part end here, so they do not add steps.
  if (part == Pressed) return;
  if (Pressed > 0) {
    if (TickRequests > 0) --TickRequests;
    Invalidate();
  }
  Pressed = part;
  if (part > 0) {
    // Only the first request schedules a tick; after that DoTick keeps the chain going.
    if (TickRequests++ == 0) ScheduleTick();
    Invalidate();
    Step();
  }
}

void TStyledScrollBar::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  // The base class goes first, so the side across the bar ends up as the thickness whatever it
  // chose.
  TFrameScrollBar::ConstrainSize(NewWidth, NewHeight);
  (IsVertical() ? NewWidth : NewHeight) = Thickness();
}

void TStyledScrollBar::Resize() {
  LayoutThumb();
  TFrameScrollBar::Resize();
}

void TStyledScrollBar::EnabledChanged() {
  Invalidate();
  TFrameScrollBar::EnabledChanged();
}

int32_t TStyledScrollBar::HitTest(fu::TMouseData& Mouse) {
  if (Mouse.Kind == fu::fmWheel && !AcceptsWheel) return 0;
  return PartAt(Mouse.Pos.X, Mouse.Pos.Y);
}

void TStyledScrollBar::MouseEvent(fu::TMouseData& Mouse) {
  TFrameScrollBar::MouseEvent(Mouse);
  // Events that match no case below leave the press as it is.
  int32_t next = Pressed;
  if (Mouse.Kind == fu::fmMove) {
    // One flag serves both arrows, so they light up together.
    const bool hot = Mouse.HitCode == spFirst || Mouse.HitCode == spSecond;
    if (hot != Hot) {
      Hot = hot;
      Invalidate();
    }
  }
  if (!GetEnabled()) {
    next = spNone;
  } else if (Mouse.Kind == fu::fmMove) {
    if (Mouse.Captured && Mouse.CaptureButton == 1) {
      LastMouse = Mouse.Pos;
      // Leaving the part where the press began suspends it; returning presses again, with an
      // immediate step.
      next = Mouse.HitCode == Mouse.CaptureHitCode ? Mouse.HitCode : spNone;
    }
  } else if (Mouse.Kind == fu::fmDown && !Mouse.Captured && Mouse.Button == 1) {
    LastMouse = Mouse.Pos;
    next = Mouse.HitCode;
    // DoTick waits until more than 50 ms past this time, so the first repeat comes after more than
    // 450 ms and later ones after more than 50.
    NextRepeat = NowMs() + 400;
  } else if (Mouse.Kind == fu::fmUp && Mouse.Button == 1) {
    next = spNone;
  }
  SetPressed(next);
}

void TStyledScrollBar::MouseLeave(TDrawFrame* AFrame) {
  TFrameScrollBar::MouseLeave(AFrame);
  if (Hot) {
    Hot = false;
    Invalidate();
  }
}

void TStyledScrollBar::DoTick() {
  if (TickRequests == 0) return;
  ++InTick;
  const uint32_t now = NowMs();
  // A 32-bit difference keeps working across the counter's wrap.
  if (Pressed > 0 && static_cast<int32_t>(now - NextRepeat) > 50) {
    // Restarts from now rather than adding an interval, so a late tick causes one step and no
    // burst.
    NextRepeat = now;
    Step();
  }
  --InTick;
  // Asked after Step, which may have ended the press and with it the need for ticks.
  if (TickRequests > 0) ScheduleTick();
}

void TStyledScrollBar::GetDrawBounds(TRect& R) { fu::UnionRect(R, TRect{0, 0, Width, Height}); }

void TStyledScrollBar::Paint(TDrawSurfaceEx* Surface) {
  const TRect bar{0, 0, Width, Height};
  if (TControlStyles* styles = GetStyles()) {
    Surface->FillRect(PartRect(spTrackBefore), styles->DefFill);
    Surface->FillRect(PartRect(spTrackAfter), styles->DefFill);
  }
  const bool enabled = GetEnabled();
  for (int32_t i = 0; i < 2; ++i) {
    const int32_t part = spFirst + i;
    const TRect r = PartRect(part);
    const TSize size{r.Right - r.Left, r.Bottom - r.Top};
    // The box picture is looked up again only when something differs from the last paint or none
    // is held.
    const bool stale = enabled != PaintedEnabled || !(size == PaintedSizes[i]) ||
                       (Pressed == part) != (PaintedPressed == part) || Hot != PaintedHot || !ArrowBoxes[i];
    if (stale && Style) Style->UpdateStateImage(ArrowBoxes[i], u"disabled", size.Width, size.Height);
    PaintedSizes[i] = size;
    if (ArrowBoxes[i]) ArrowBoxes[i]->Draw(Surface, r.Left, r.Top, bar);
    if (!Style) continue;
    const int32_t direction = IsVertical() ? (i == 0 ? 1 : 3) : (i == 0 ? 0 : 2);
    TImage* glyph = Style->GetArrowGlyph(direction, enabled && Hot ? 0 : 2);
    if (!glyph) continue;
    int32_t x = r.Left + (size.Width - glyph->Width()) / 2;
    int32_t y = r.Top + (size.Height - glyph->Height()) / 2;
    if (Pressed == part) ++x, ++y;
    // Moves the arrow towards its end of the bar. At scale 1 an 8 pixel left arrow in a 16 pixel
    // box is centred at 4, 4 and drawn at 3, 4, or at 4, 5 while pressed.
    const int32_t shift = RoundEven(Style->Scale);
    static constexpr int32_t kDx[4] = {-1, 0, 1, 0}, kDy[4] = {0, -1, 0, 1};
    x += kDx[direction] * shift;
    y += kDy[direction] * shift;
    Surface->DrawImage(glyph, r, x, y);
  }
  // Recorded after the loop, since both arrows must compare with the previous paint.
  PaintedHot = Hot;
  PaintedEnabled = enabled;
  PaintedPressed = Pressed;
}

void TStyledScrollBar::Cleanup() {
  for (TStageView*& box : ArrowBoxes) {
    TRefObject::Free(box);
    box = nullptr;
  }
  // The thumb is a child: the control clean-up releases it.
  Thumb = nullptr;
  TFrameScrollBar::Cleanup();
}

TFrameScrollBar* CreateStyledScrollBar(TDrawFrame* frame, uint8_t kind, const String& name) {
  auto* bar = new TStyledScrollBar(frame, kind);
  bar->SetName(name);
  return bar;
}
