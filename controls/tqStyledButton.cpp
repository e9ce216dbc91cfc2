/*
 * Draws a push button from the looks of a style item and turns mouse and Space input into clicks.
 * Input, focus and enabled changes set flags and call UpdateState, which picks a look by name,
 * drops an image that no longer fits and places the caption; the new image is made only when
 * painting or draw bounds need it. Caption and mode changes request the current size again, and
 * ConstrainSize fits it to the caption and the default size. Buttons of one style item share a
 * TButtonStyle, which holds the margins and measured text heights.
 */
#include "controls/tqStyledButton.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "controls/tqDrawFrameUtils.h"
#include "controls/tqDrawFrames.h"
#include "controls/tqFrameControlStyles.h"
#include "core/text/tqUnicode.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

// A field of a comma list as a number; def when missing or malformed.
float NumberField(const std::string& text, float def) {
  size_t a = text.find_first_not_of(" \t"), b = text.find_last_not_of(" \t");
  if (a == std::string::npos) return def;
  const std::string s = text.substr(a, b - a + 1);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The whole trimmed field must be a number, so "5px" gives def; so does "inf", which strtod
  // accepts.
  return end == s.c_str() + s.size() && std::isfinite(v) ? static_cast<float>(v) : def;
}

}  // namespace

// ---------------------------------------------------------------------------
// The style

TButtonStyle::TButtonStyle(TStyleItem* item) : Item(item) {
  TIniList* section = item ? item->Section : nullptr;
  if (!section) return;
  DefaultWidth = TIniItem::GetInteger(TIniList::FindValue(section, u"def_w"), 85);
  ReadContentMargins(section, Margins);
}

void ReadContentMargins(TIniList* section, float margins[4]) {
  const std::string marg = UnicodeToUtf8(TIniItem::GetString(TIniList::FindValue(section, u"content_marg")));
  size_t start = 0;
  // For "8,,x" the result is 8, 5, 5, 5: the second field is empty, the third is no number, and
  // for the fourth start has passed the end of the text.
  for (int32_t i = 0; i < 4; ++i) {
    margins[i] = 5;
    if (start > marg.size()) continue;
    size_t comma = marg.find(',', start);
    if (comma == std::string::npos) comma = marg.size();
    margins[i] = NumberField(marg.substr(start, comma - start), 5);
    start = comma + 1;
  }
}

TRect TButtonStyle::ContentRect(int32_t w, int32_t h, double sx, double sy) const {
  const int32_t left = RoundEven(Margins[0] * sx), top = RoundEven(Margins[1] * sy);
  // Both margins are summed before rounding, as in OuterWidth, so the two undo each other. With
  // margins of 5 at scale 1.5 the left edge is 8 (from 7.5) but the sum is 15: a width of 100
  // leaves 85, and OuterWidth(85) is 100 again. Rounding each side alone would take 16.
  const int32_t cw = w - RoundEven((Margins[0] + Margins[2]) * sx);
  const int32_t ch = h - RoundEven((Margins[1] + Margins[3]) * sy);
  return TRect{left, top, left + cw, top + ch};
}

int32_t TButtonStyle::OuterWidth(int32_t content, double sx) const {
  return content + RoundEven((Margins[0] + Margins[2]) * sx);
}

int32_t TButtonStyle::OuterHeight(int32_t content, double sy) const {
  return content + RoundEven((Margins[1] + Margins[3]) * sy);
}

int32_t TButtonStyle::DefaultTextHeight(TFrameControl* control, double sy) {
  for (const TTextHeight& h : TextHeights)
    if (h.Scale == sy) return h.Pixels;
  // Failures below add no entry to TextHeights, so a later call measures again instead of keeping
  // a height of 0.
  if (!Item || !control->Frame) return 0;
  TStyleState* def = Item->GetState(u"def", static_cast<float>(sy));
  if (!def) return 0;
  TFontMetrics m;
  control->Frame->GetFontMetrics(m, def->Font);
  TextHeights.push_back(TTextHeight{sy, m.Height});
  return m.Height;
}

TPoint TButtonStyle::DefaultSize(TFrameControl* control, double sx, double sy) {
  return TPoint{RoundEven(DefaultWidth * sx), OuterHeight(DefaultTextHeight(control, sy), sy)};
}

TButtonStyle* GetButtonStyle(TFrameControl* control) {
  TControlStyles* styles = control ? control->GetStyles() : nullptr;
  if (!styles) return nullptr;
  TStyleItem* item = styles->FindStyle(u"btn");
  if (!item) return nullptr;
  // The cache holds objects of several possible types, hence the cast. Its reference keeps the
  // style alive; callers get a plain pointer.
  for (const TRefPtr<TRefObject>& o : item->Cache)
    if (auto* s = dynamic_cast<TButtonStyle*>(o.get())) return s;
  auto style = MakeRef<TButtonStyle>(item);
  item->Cache.push_back(style);
  return style.get();
}

// ---------------------------------------------------------------------------
// The button

TStyledButton::TStyledButton(TDrawFrame* frame) : TFrameButton(frame) {
  // Set before ApplySizeRules, because the size rules read the margins and default size from it.
  Style = GetButtonStyle(this);
  FocusHelper = GetFocusHelperProc ? GetFocusHelperProc(this) : GetFocusHelper(this);
  if (FocusHelper) FocusHelper->AddHandler(1, this);
  ApplySizeRules();
}

void TStyledButton::Scales(double& sx, double& sy) {
  TControlStyles* styles = GetStyles();
  sx = styles ? styles->ScaleX : 1;
  sy = styles ? styles->ScaleY : 1;
}

const char16_t* TStyledButton::StateName() {
  // The first match wins. A mouse press dragged off the button leaves Hot false and shows "hot";
  // moving back over it shows "down" again.
  if (!GetEnabled()) return u"disabled";
  if (Down || KeyPressed || (MousePressed && Hot)) return u"down";
  if (Hot || MousePressed) return u"hot";
  if (Focused && FocusHelper && FocusHelper->ShowFocus()) return u"focused";
  if (ShowsDefault()) return u"focused";
  return u"def";
}

void TStyledButton::UpdateState() {
  if (Destroying) return;
  double sx, sy;
  Scales(sx, sy);
  TStyleState* next = Style && Style->Item ? Style->Item->GetState(StateName(), static_cast<float>(sx)) : nullptr;
  // Without an image this test fails even for an unchanged look, so the caption is still placed
  // once the button has a size.
  if (next == State && StateImage && StateImage->Width == Width && StateImage->Height == Height) return;
  State = next;
  if (!StateImage && (Width < 1 || Height < 1)) return;
  // Only dropped here: RenderStateImage makes the next one on demand, so several changes before a
  // paint cost one image.
  TRefObject::Free(StateImage);
  StateImage = nullptr;
  LayoutCaption();
  Invalidate();
}

void TStyledButton::RenderStateImage() {
  if (StateImage || Width < 1 || Height < 1 || !State) return;
  StateImage = State->GetView(Width, Height);
}

void TStyledButton::LayoutCaption() {
  if (!Style || Destroying) return;
  double sx, sy;
  Scales(sx, sy);
  const TRect r = Style->ContentRect(Width, Height, sx, sy);
  TFrameCaption* caption = GetCaptionControl();
  caption->SetBoundsRect(r);
  // Moves the caption's value into the button's coordinates: 12 with a top of 5 gives 17. A
  // negative value stays a plain -1.
  UserValue = caption->UserValue >= 0 ? caption->UserValue + r.Top : -1;
}

void TStyledButton::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  // The number 1 alone is not enough, since other senders may use it for their own events.
  if (EventId == 1 && FocusHelper && Sender == FocusHelper->Sender()) {
    UpdateState();
    return;
  }
  TFrameButton::HandleEvent(Sender, EventId, Param);
}

void TStyledButton::Refresh() {
  ApplySizeRules();
  UpdateState();
}

void TStyledButton::GetDrawBounds(TRect& R) {
  RenderStateImage();
  if (StateImage) fu::UnionRect(R, StateImage->Bounds);
}

void TStyledButton::Paint(TDrawSurfaceEx* Surface) {
  RenderStateImage();
  if (StateImage) StateImage->Draw(Surface, 0, 0, StateImage->Bounds);
}

bool TStyledButton::PtInControl(int32_t PX, int32_t PY) { return HitImage && HitImage->HitTest(PX, PY); }

void TStyledButton::MouseEvent(fu::TMouseData& Mouse) {
  TFrameButton::MouseEvent(Mouse);
  if (!GetEnabled()) return;
  if (Mouse.Kind == fu::fmMove) {
    const bool hot = PtInControl(Mouse.Pos.X, Mouse.Pos.Y);
    if (hot != Hot) {
      Hot = hot;
      UpdateState();
    }
  } else if (Mouse.Kind == fu::fmDown && !Mouse.Captured && Mouse.Button == 1) {
    // A press arrives without a move first when the pointer did not move.
    Hot = PtInControl(Mouse.Pos.X, Mouse.Pos.Y);
    if (!Hot) return;
    MousePressed = true;
    if (TabStop) SetFocus();
    UpdateState();
  } else if (Mouse.Kind == fu::fmUp && Mouse.Button == 1 && MousePressed) {
    // Cleared and redrawn before the click, so handlers find the button released. A release off
    // the button ends the press without a click.
    MousePressed = false;
    UpdateState();
    if (Hot) Click();
  }
}

void TStyledButton::MouseLeave(TDrawFrame* AFrame) {
  TFrameButton::MouseLeave(AFrame);
  if (Hot) {
    Hot = false;
    UpdateState();
  }
}

void TStyledButton::EnabledChanged() {
  TFrameButton::EnabledChanged();
  NotifyChildrenFontChanged();
  UpdateState();
}

void TStyledButton::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  TFrameButton::ConstrainSize(NewWidth, NewHeight);
  NewWidth = std::max(NewWidth, 0);
  NewHeight = std::max(NewHeight, 0);
  if (!Style) return;
  double sx, sy;
  Scales(sx, sy);
  const TPoint d = Style->DefaultSize(this, sx, sy);
  // The limits follow the caption so that they win. At scale 1 with a default width of 85, caption
  // plus at-least turns 60 into 85 and keeps 120; at-least plus at-most always gives 85.
  if (WidthMode & bsFromCaption) NewWidth = Style->OuterWidth(GetCaptionControl()->GetWidth(), sx);
  if (WidthMode & bsAtLeastDefault) NewWidth = std::max(NewWidth, d.X);
  if (WidthMode & bsAtMostDefault) NewWidth = std::min(NewWidth, d.X);
  if (HeightMode & bsFromCaption) {
    // The height depends on the width settled above, as the caption may wrap. Only the horizontal
    // edges are used, so a height of 0 will do.
    const TRect c = Style->ContentRect(NewWidth, 0, sx, sy);
    NewHeight = Style->OuterHeight(GetCaptionControl()->GetHeight(c.Right - c.Left), sy);
  }
  if (HeightMode & bsAtLeastDefault) NewHeight = std::max(NewHeight, d.Y);
  if (HeightMode & bsAtMostDefault) NewHeight = std::min(NewHeight, d.Y);
}

int32_t TStyledButton::GetWidth() {
  if (!Style) return Width;
  double sx, sy;
  Scales(sx, sy);
  const TPoint d = Style->DefaultSize(this, sx, sy);
  int32_t w = Style->OuterWidth(GetCaptionControl()->GetWidth(), sx);
  if (WidthMode & bsAtLeastDefault) w = std::max(w, d.X);
  if (WidthMode & bsAtMostDefault) w = std::min(w, d.X);
  return w;
}

int32_t TStyledButton::GetHeight(int32_t ForWidth) {
  if (!Style) return Height;
  double sx, sy;
  Scales(sx, sy);
  const TPoint d = Style->DefaultSize(this, sx, sy);
  // Both limits together force the default height, so the caption need not be measured.
  if ((HeightMode & 3) == 3) return d.Y;
  const TRect c = Style->ContentRect(ForWidth, 0, sx, sy);
  int32_t h = Style->OuterHeight(GetCaptionControl()->GetHeight(c.Right - c.Left), sy);
  if (HeightMode & bsAtLeastDefault) h = std::max(h, d.Y);
  if (HeightMode & bsAtMostDefault) h = std::min(h, d.Y);
  return h;
}

void TStyledButton::Resize() {
  double sx, sy;
  Scales(sx, sy);
  TStyleState* hit = Style && Style->Item && Width >= 1 && Height >= 1
                         ? Style->Item->GetState(u"hittest", static_cast<float>(sx))
                         : nullptr;
  TStyleState::UpdateView(hit, HitImage, Width, Height);
  UpdateState();
  TFrameButton::Resize();
}

void TStyledButton::FocusChanged() {
  if (!Focused && (MousePressed || KeyPressed)) {
    // Losing the focus mid-press cancels it: no click.
    MousePressed = KeyPressed = false;
  }
  // The base moves the focus role first; StateName reads it through ShowsDefault, so the look must
  // be chosen afterwards.
  TFrameButton::FocusChanged();
  UpdateState();
}

void TStyledButton::KeyEvent(TKeyboardData& Key) {
  TFrameButton::KeyEvent(Key);
  if (!GetEnabled() || Key.Handled) return;
  if (Key.Kind == 1 && Key.Key == 32) {
    Key.Handled = true;
    // A held key repeats its press; the repeats are taken as handled but change nothing.
    if (!KeyPressed) {
      KeyPressed = true;
      UpdateState();
    }
  } else if (Key.Kind == 0 && Key.Key == 32 && KeyPressed) {
    Key.Handled = true;
    KeyPressed = false;
    UpdateState();
    Click();
  }
}

void TStyledButton::CaptionChanged() {
  TFrameButton::CaptionChanged();
  ApplySizeRules();
}

void TStyledButton::SetWidthMode(uint8_t Mode) {
  TFrameButton::SetWidthMode(Mode);
  ApplySizeRules();
}

void TStyledButton::SetHeightMode(uint8_t Mode) {
  TFrameButton::SetHeightMode(Mode);
  ApplySizeRules();
}

void TStyledButton::Cleanup() {
  // Set first, because the base cleanup can still call the overrides here. With the flag up they
  // neither resize the button nor ask for a caption or a new image.
  Destroying = true;
  if (FocusHelper) FocusHelper->RemoveHandler(1, this);
  FocusHelper = nullptr;
  TFrameButton::Cleanup();
  TRefObject::Free(StateImage);
  TRefObject::Free(HitImage);
  StateImage = HitImage = nullptr;
  State = nullptr;
}

TFrameButton* CreateStyledButton(TDrawFrame* frame, const String& name) {
  auto* b = new TStyledButton(frame);
  b->SetName(name);
  return b;
}
