/*
 * Implements an edit control drawn as a frame, an inner text editor and up to two button parts.
 * Mouse, focus and layout changes update the hot and pressed parts and set the parts' fade
 * targets; ticks and paints then read the fade level and have the style redraw a part's cached
 * image when its look has changed. Relayout must follow a change of size, button kind or enabled
 * state, since part rectangles and images derive from them. At the end, a helper attached to an
 * edit repeats its click while a part stays pressed.
 */
#include "widgets/tqFrameEdit.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "controls/tqDrawFrameUtils.h"
#include "controls/tqFrameControlStyles.h"
#include "core/time/zqClock.h"
#include "imaging/SysImage.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqPixelFormat.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

int64_t NowMs() { return GetClockMs(); }

bool InRect(const TRect& r, const TPoint& p) { return fu::PtInRect(r, p); }

// Draws one-pixel lines of a bevel: Top-left and bottom-right colours.
void DrawBevel(TDirectBitmap* b, const TRect& r, TFColorA topLeft, TFColorA bottomRight) {
  if (fu::IsRectEmpty(r)) return;
  b->FillRect(TRect{r.Left, r.Top, r.Right, r.Top + 1}, topLeft);
  b->FillRect(TRect{r.Left, r.Top, r.Left + 1, r.Bottom}, topLeft);
  // Drawn last, so the top-right and bottom-left corner pixels take the bottom-right colour as
  // well.
  b->FillRect(TRect{r.Left, r.Bottom - 1, r.Right, r.Bottom}, bottomRight);
  b->FillRect(TRect{r.Right - 1, r.Top, r.Right, r.Bottom}, bottomRight);
}

TRect Shrink(const TRect& r, int32_t d) { return TRect{r.Left + d, r.Top + d, r.Right - d, r.Bottom - d}; }

TFColorA Opaque(TFColorA c) { return c | 0xFF000000u; }

}  // namespace

// ---------------------------------------------------------------------------
// Fades

float TFadeState::Progress(int64_t Now) {
  // Rate is negative for a fade-out, so one formula serves both ways; a fade-in begun at 1000 with
  // rate 1/200 stands at 0.25 at 1050. Reading it past the end also stops the fade, which DoTick
  // relies on.
  if (Running) {
    const double p = (static_cast<double>(Now) - Start) * Rate;
    if ((Target && p < 1) || (!Target && p > 0)) return static_cast<float>(p);
    Running = false;
  }
  return Target ? 1.0f : 0.0f;
}

bool TFadeState::SetTarget(bool Hot, int32_t Duration, int64_t Now) {
  // A running fade counts as changed even with the same target. A zero duration, or nothing left
  // to travel, jumps straight to the target.
  const bool changed = Running || Hot != Target;
  if (changed && Duration != 0) {
    const double v = std::clamp(static_cast<double>(Progress(Now)), 0.0, 1.0);
    const double d = static_cast<double>(Duration);
    // At level 0.25 a 200 ms fade-out has 50 ms left: Start becomes Now + 50 and Rate -1/200,
    // which yields 0.25 now and 0 at the end.
    const int32_t remaining = static_cast<int32_t>(std::lround(Hot ? d * (1 - v) : d * v));
    if (remaining > 0) {
      // Start the ramp where it would have started to stand at v now, so a
      // reversed fade continues from the level reached.
      Rate = (Hot ? 1.0 : -1.0) / d;
      Start = Hot ? static_cast<double>(Now) - d * v : static_cast<double>(Now) + d * v;
      Running = true;
      Target = Hot;
      return changed;
    }
  }
  Running = false;
  Target = Hot;
  return changed;
}

// ---------------------------------------------------------------------------
// The style

TEditStyle::TEditStyle(TStyleItem* item, float scale, bool addToCache) : TCustomStyle(item, scale, addToCache) {
  Init();
}

// One style is made per item and horizontal scale and found again on later calls. The result may
// be null, so TFrameEdit tests Style before use.
TEditStyle* GetEditStyle(TControlStyles* Styles) {
  if (!Styles) return nullptr;
  TStyleItem* item = Styles->FindStyle(u"edit");
  const auto scale = static_cast<float>(Styles->ScaleX);
  if (TEditStyle* found = FindCustomStyle<TEditStyle>(item, scale)) return found;
  if (!item) return nullptr;
  auto* made = new TEditStyle(item, scale, true);
  // The item's cache holds the reference now.
  TRefObject::Release(made);
  return made;
}

void TEditStyle::Layout(TEditLayout& L, int32_t W, int32_t H, int32_t Kind) { ComputeEditLayout(L, W, H, Kind); }

// At 100 by 24 with Kind 1 the inner rectangle is 2,2 to 98,22, so b is 18: the button spans 80 to
// 98 and the text ends at 77 instead of 95. Part 0 covers the whole control, beneath the buttons;
// a Kind outside 0 to 2 is laid out as the frame alone.
void ComputeEditLayout(TEditLayout& L, int32_t W, int32_t H, int32_t Kind) {
  L = TEditLayout{};
  L.PartCount = (Kind >= 0 && Kind <= 2) ? Kind + 1 : 1;
  L.Parts[0].Rect = TRect{0, 0, W, H};
  L.TextRect = TRect{5, 4, W - 5, H - 4};
  L.InnerRect = TRect{2, 2, W - 2, H - 2};
  if (L.PartCount > 1) {
    const TRect& R = L.InnerRect;
    const int32_t b = (R.Bottom - R.Top) - 2;
    // Copied before InnerRect shrinks, since R refers to InnerRect and changes along with it.
    TRect area = R;
    area.Left = std::max(R.Right - b, R.Left);
    L.TextRect.Right -= b;
    L.InnerRect.Right -= b;
    if (L.PartCount == 2) {
      L.Parts[1].Rect = area;
    } else {
      // Part 2 is the upper half, part 1 the lower; with an odd height the middle row belongs to
      // neither.
      const int32_t half = (area.Bottom - area.Top) / 2;
      L.Parts[2].Rect = TRect{area.Left, area.Top, area.Right, area.Top + half};
      L.Parts[1].Rect = TRect{area.Left, area.Bottom - half, area.Right, area.Bottom};
    }
  }
  for (TEditPart& p : L.Parts) {
    p.FadeIn = kEditFadeInMs;
    p.FadeOut = kEditFadeOutMs;
  }
}

// Lays out a guess, then adds what the text area lacks. For 100 by 16 with Kind 1 the guess is 110
// by 24 and its text 82 wide, so the width grows by 18 to 128. One pass is enough, as the button's
// width follows from the height.
TPoint TEditStyle::GetControlSize(int32_t W, int32_t H, int32_t Kind) {
  TPoint size{W + 10, H + 8};
  TEditLayout L;
  Layout(L, size.X, size.Y, Kind);
  size.X += W - (L.TextRect.Right - L.TextRect.Left);
  size.Y += H - (L.TextRect.Bottom - L.TextRect.Top);
  return size;
}

// RenderPart compares this key to decide whether to redraw. A part 18 by 20 at level 64, not
// pressed and enabled, gives "DefEditTh:18,20,64,FT".
String EditPartKey(int32_t W, int32_t H, int32_t Level256, bool Pressed, bool Enabled) {
  std::u16string key = u"DefEditTh:";
  for (const std::string& n : {std::to_string(W), std::to_string(H), std::to_string(Level256)}) {
    key.append(n.begin(), n.end());
    key.push_back(u',');
  }
  key.push_back(Pressed ? u'T' : u'F');
  key.push_back(Enabled ? u'T' : u'F');
  return key;
}

// Returns true when the image was replaced or dropped, false when it already shows the wanted
// state.
bool TEditStyle::RenderPart(TControlStyles* Styles, TRefPtr<TImage>& Image, int32_t Part, int32_t W, int32_t H,
                            int32_t Kind, float Level, bool Pressed, bool Enabled) {
  // Rounding to 256 steps lets nearly equal fade levels share one key and skip the drawing.
  const int32_t L = std::clamp(static_cast<int32_t>(std::lround(Level * 256.0f)), 0, 256);
  const String key = EditPartKey(W, H, L, Pressed, Enabled);
  if (Image && Image->Params.FileName == key) return false;
  Image.reset();
  if (W <= 0 || H <= 0 || !Styles) return true;
  auto* bmp = new TDirectBitmap(W, H, pfA8R8G8B8());
  TRect r{0, 0, W, H};
  const TFColorA frameColor = Opaque(Styles->TxtState ? Styles->TxtState->FrameColor : Styles->TxtFrameColor);
  const TFColorA textColor = Opaque(Styles->TxtState ? Styles->TxtState->Color : Styles->DefColor);
  const TFColorA textFill = Opaque(Styles->TxtFill);
  const TFColorA defFill = Opaque(Styles->DefFill);
  const TFColorA light = Opaque(Styles->Light3D), shadow = Opaque(Styles->Shadow3D);
  const TFColorA hot = Opaque(Styles->Store ? Styles->Store->GetColor(u"selfone", Styles->SelFill) : Styles->SelFill);
  auto mixed = [&](TFColorA c) { return L > 0 ? Opaque(BlendFColorA(c, hot, L)) : c; };
  if (Part == epFrame) {
    const TFColorA f = Enabled ? mixed(frameColor) : shadow;
    DrawBevel(bmp, r, f, f);
    r = Shrink(r, 1);
    bmp->FillRect(r, textFill);
  } else {
    if (!Enabled)
      DrawBevel(bmp, r, light, light);
    else if (!Pressed)
      DrawBevel(bmp, r, mixed(light), mixed(shadow));
    else
      DrawBevel(bmp, r, shadow, light);
    const int32_t d = Kind == ebDropDown ? 2 : 1;
    r = Shrink(r, d);
    bmp->FillRect(r, defFill);
    r = Shrink(r, d);
    const int32_t rh = r.Bottom - r.Top;
    // For an 18 by 20 drop-down button rh is 12 and a is 3, so the arrow has four rows, 7, 5, 3
    // and 1 wide. With less than two rows of room a is negative and no arrow is drawn.
    const int32_t a = std::min(std::max(2, rh / 4), rh - 2);
    const int32_t o = Pressed ? 1 : 0;
    int32_t y0 = o + (r.Top + r.Bottom - a) / 2;
    if (Part == epUp) --y0;
    const TFColorA arrow = Enabled ? textColor : Opaque(AverageFColorA(textColor, defFill));
    for (int32_t i = 0; a >= 0 && i <= a; ++i) {
      const int32_t w = Part == epUp ? 2 * i + 1 : 2 * (a - i) + 1;
      const int32_t x = o + (r.Left + r.Right - w) / 2;
      bmp->FillRect(TRect{x, y0 + i, x + w, y0 + i + 1}, arrow);
    }
  }
  TImage* image = CreateImageFromBitmap ? CreateImageFromBitmap(bmp, true, key) : WrapBitmapAsImage(bmp, true, key);
  Image = TRefPtr<TImage>::Adopt(image);
  // The comparison at the top reads this key; without it a later call could not tell that the
  // image still fits.
  if (Image) Image->Params.FileName = key;
  return true;
}

// ---------------------------------------------------------------------------
// The control

TFrameEdit::TFrameEdit(TDrawFrame* AFrame) : TFrameControl(AFrame) {
  Style = GetEditStyle(GetStyles());
  if (Style) {
    if (TStyleState* def = Style->GetState(u"def")) Font = def->Font;
  } else if (TControlStyles* s = GetStyles()) {
    Font = s->TxtFont;
  } else {
    // Called on the base class by name, because this class's own override would just hand back
    // Font.
    TFrameControl::GetFontParams(Font);
  }
  TDrawFrame* child = CreateChildFrame();
  Editor = CreateEditText(child, String());
  if (Editor) Editor->GetEvents()->AddHandlers({fc::fcChanged, fc::fcMouse, fc::fcMouseLeave}, this);
}

TFrameEdit* CreateEdit(TDrawFrame* Frame) { return new TFrameEdit(Frame); }

void TFrameEdit::Cleanup() {
  for (TPartImage& p : Images) p.Image.reset();
  if (Editor) Editor->GetEvents()->RemoveHandlerAll(this);
  Editor = nullptr;
  TFrameControl::Cleanup();
}

void TFrameEdit::SetButtons(int32_t Kind) {
  if (Kind < 0 || Kind > 2) Kind = ebNone;
  if (Kind == ButtonsKind) return;
  ButtonsKind = Kind;
  Relayout();
}

void TFrameEdit::SetAutoHeight(bool Value) {
  if (Value == AutoHeight) return;
  AutoHeight = Value;
  if (Value) SetSize(Width, GetHeight(Width));
}

bool TFrameEdit::AnyFadeRunning() const {
  for (int32_t i = 0; i < Layout.PartCount && i < 3; ++i)
    if (Images[i].Fade.Running) return true;
  return false;
}

void TFrameEdit::UpdatePartState(int32_t Part, bool Hot) {
  if (Part < 0 || Part > 2) return;
  const TEditPart& p = Layout.Parts[Part];
  if (!Images[Part].Fade.SetTarget(Hot, Hot ? p.FadeIn : p.FadeOut, NowMs())) return;
  if (Images[Part].Fade.Running) {
    ScheduleTick();
    Invalidate();
  } else {
    RenderParts(true);
  }
}

void TFrameEdit::FadeAll() {
  for (int32_t i = 0; i < Layout.PartCount; ++i) UpdatePartState(i, i == 0 ? IsHot() : HotPart == i);
  // Parts not in the layout are reset, so a button that returns later does not resume an old fade.
  for (int32_t i = Layout.PartCount; i < 3; ++i) Images[i].Fade = TFadeState{};
}

void TFrameEdit::RenderParts(bool Repaint) {
  bool changed = false;
  const int64_t now = NowMs();
  const bool enabled = GetEnabled();
  for (int32_t i = 0; i < 3; ++i) {
    if (i >= Layout.PartCount) {
      changed |= static_cast<bool>(Images[i].Image);
      Images[i].Image.reset();
      continue;
    }
    const TRect& r = Layout.Parts[i].Rect;
    if (!Style) continue;
    // A pressed part looks pressed just while the pointer is on it; dragging off shows it
    // released, dragging back pressed again.
    changed |= Style->RenderPart(GetStyles(), Images[i].Image, i, r.Right - r.Left, r.Bottom - r.Top, ButtonsKind,
                                 Images[i].Fade.Progress(now), PressedPart == i && HotPart == i, enabled);
  }
  if (Repaint && changed) Invalidate();
}

void TFrameEdit::Relayout() {
  if (Style)
    Style->Layout(Layout, Width, Height, ButtonsKind);
  else
    ComputeEditLayout(Layout, Width, Height, ButtonsKind);
  if (Editor) {
    Editor->SetBoundsRect(Layout.TextRect);
    UserValue = Editor->GetPosition().Y + Editor->UserValue;
  }
  RenderParts(true);
}

void TFrameEdit::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  if (Editor && Sender == Editor) {
    switch (EventId) {
      case fc::fcChanged: Changed(Param); break;
      case fc::fcMouse:
        MouseOverEditor = true;
        HotPart = 0;
        UpdatePartState(0, IsHot());
        break;
      case fc::fcMouseLeave:
        MouseOverEditor = false;
        HotPart = -1;
        UpdatePartState(0, IsHot());
        break;
      default: break;
    }
  }
  TFrameControl::HandleEvent(Sender, EventId, Param);
}

int32_t TFrameEdit::HitTest(fu::TMouseData& Mouse) {
  if (Mouse.Kind == fu::fmWheel && !Focused) return 0;
  return PtInControl(Mouse.Pos.X, Mouse.Pos.Y) ? 1 : 0;
}

void TFrameEdit::MouseEvent(fu::TMouseData& Mouse) {
  // Holds a reference, since a click handler may release the control while this method still runs.
  TRefPtr<TFrameEdit> self = TRefPtr<TFrameEdit>::Share(this);
  if (GetEnabled()) {
    HotPart = -1;
    // No break here: the buttons lie inside part 0, so the last match, the button, has to win.
    for (int32_t i = 0; i < Layout.PartCount; ++i)
      if (InRect(Layout.Parts[i].Rect, Mouse.Pos)) HotPart = i;
    MouseOverFrame = InRect(Layout.Parts[0].Rect, Mouse.Pos);
    FadeAll();
    // A press whose release was not seen ends here. A left button-down is exempt, as it is handled
    // below.
    if (PressedPart >= 0 && (Mouse.State & fu::fsLeft) == 0 &&
        !(Mouse.Kind == fu::fmDown && Mouse.Button == 1)) {
      PressedPart = -1;
      RenderParts(true);
    }
    switch (Mouse.Kind) {
      case fu::fmMove:
        if (PressedPart >= 0) RenderParts(true);
        break;
      case fu::fmDown:
        if (Mouse.Button == 1 && !Mouse.Captured) {
          // Set before Click, so a click handler can tell which part is pressed.
          PressedPart = HotPart;
          RenderParts(true);
          Click();
        }
        break;
      case fu::fmUp:
        if (Mouse.Button == 1 && PressedPart >= 0) {
          PressedPart = -1;
          RenderParts(true);
        }
        break;
      default: break;
    }
  } else {
    HotPart = 0;
    if (PressedPart >= 0) {
      PressedPart = -1;
      RenderParts(true);
    }
  }
  TFrameControl::MouseEvent(Mouse);
}

void TFrameEdit::MouseLeave(TDrawFrame* AFrame) {
  HotPart = -1;
  MouseOverFrame = false;
  for (int32_t i = 0; i < Layout.PartCount; ++i) UpdatePartState(i, i == 0 ? IsHot() : false);
  TFrameControl::MouseLeave(AFrame);
}

void TFrameEdit::FocusChanged() {
  UpdatePartState(0, IsHot());
  TFrameControl::FocusChanged();
}

void TFrameEdit::DoTick() {
  // Taken before Progress is read, which clears the running flags; otherwise the end of a fade
  // would go unnoticed.
  const bool wasRunning = AnyFadeRunning();
  // Reading the progress ends a fade whose time is up.
  const int64_t now = NowMs();
  for (int32_t i = 0; i < Layout.PartCount && i < 3; ++i) Images[i].Fade.Progress(now);
  if (AnyFadeRunning()) {
    ScheduleTick();
    Invalidate();
  } else if (wasRunning) {
    // The last step of a fade is drawn even when no paint came between.
    RenderParts(true);
  }
  TFrameControl::DoTick();
}

void TFrameEdit::Paint(TDrawSurfaceEx* Surface) {
  if (!Surface) return;
  // Brings the images up to date without invalidating, which would ask for another paint from
  // within this one.
  if (AnyFadeRunning()) RenderParts(false);
  for (int32_t i = 0; i < Layout.PartCount; ++i)
    if (Images[i].Image) {
      const TRect& r = Layout.Parts[i].Rect;
      Surface->DrawImage(Images[i].Image.get(), r, r.Left, r.Top);
    }
}

void TFrameEdit::EnabledChanged() {
  TFrameControl::EnabledChanged();
  if (Editor) Editor->SetReadOnly(!GetEnabled());
  // GetFontParams picks its colour by the enabled state, so children have to hear of the change.
  NotifyChildrenFontChanged();
  Relayout();
}

void TFrameEdit::GetFontParams(TFontParams& AFont) {
  AFont = Font;
  if (!GetEnabled()) {
    if (TControlStyles* s = GetStyles()) AFont.Color = FColorAToFColor(s->Shadow3D);
  }
}

int32_t TFrameEdit::GetWidth() {
  if (!Editor || !Style) return Width;
  return Style->GetControlSize(Editor->GetWidth(), Editor->Height, ButtonsKind).X;
}

int32_t TFrameEdit::GetHeight(int32_t ForWidth) {
  if (!Editor || !Style) return Height;
  return Style->GetControlSize(ForWidth, Editor->GetHeight(ForWidth), ButtonsKind).Y;
}

void TFrameEdit::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  TFrameControl::ConstrainSize(NewWidth, NewHeight);
  if (AutoHeight && Editor && Style) NewHeight = GetHeight(NewWidth);
}

void TFrameEdit::Resize() {
  Relayout();
  TFrameControl::Resize();
}

// ---------------------------------------------------------------------------
// Auto-repeat

void TRepeatHelper::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TEventHandler::HandleEvent(Sender, EventId, Param);
  if (!Control || Sender != Control) return;
  // The clicks fired below come back here while Running is set and so do not restart the delay.
  if (EventId == fc::fcClick && !Running) {
    Part = Control->HotPart;
    // Set so that the first repeat falls after FirstDelay: with 500 and 100, a click at 1000 puts
    // Last at 1400, so the next is due at 1500 and later ones at least 100 apart.
    Last = GetClockMs() - Interval + FirstDelay;
    Control->ScheduleTick();
    Running = true;
  } else if (EventId == fc::fcTick && Running) {
    if (Control->PressedPart == Part) {
      const int64_t now = GetClockMs();
      // Off the part, ticks continue without clicks, so repeating resumes when the pointer
      // returns.
      if (Control->PressedPart == Control->HotPart && now - Last >= Interval) {
        Last = now;
        Control->FireEvent(fc::fcClick, 0);
      }
      if (Control) Control->ScheduleTick();
    } else {
      Running = false;
    }
  }
}

TRepeatHelper* AttachRepeat(TFrameEdit* Edit, int32_t FirstDelay, int32_t Interval) {
  if (!Edit) return nullptr;
  // A second call just changes the times, so the handlers are not added twice; 0 stands for 500
  // and 100 ms.
  TRepeatHelper* h = Edit->FindTag<TRepeatHelper>();
  if (!h) {
    h = new TRepeatHelper;
    h->Control = Edit;
    Edit->AddTag(h);
    Edit->GetEvents()->AddHandlers({fc::fcClick, fc::fcTick}, h);
  }
  h->FirstDelay = FirstDelay == 0 ? 500 : FirstDelay;
  h->Interval = Interval == 0 ? 100 : Interval;
  return h;
}
