/*
 * Builds a page that picks a colour with a square field for two components and a strip for the
 * third, and keeps the two in step. Mouse input moves the caret or the marker, whose Changed
 * events reach the page's HandleEvent; this updates the other part and passes on a Changed of its
 * own. Colours set by code go the opposite way, through SetComponents, which places everything
 * with the update count raised so that those events are ignored. ColorAtCaret and ColorAtCaretRGB
 * read the colour back from the caret point and the marker position.
 */
#include "widgets/tqFrameColorPage.h"

#include <algorithm>
#include <cmath>

#include "controls/tqFrameControlStyles.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "widgets/tqFrameColorControls.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

int64_t AsParam(const void* P) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(P)); }

double StylesScale(TFrameControl* C) {
  TControlStyles* s = C ? C->GetStyles() : nullptr;
  return s && s->ScaleX > 0 ? s->ScaleX : 1.0;
}

// Side of the caret ring and width of the arrow (its height is the ring's)
// for a scale factor.
void ImageSizes(double Scale, int32_t& Ring, int32_t& ArrowWidth) {
  if (Scale < 1.25) {
    Ring = 9, ArrowWidth = 8;
  } else if (Scale < 1.5) {
    Ring = 11, ArrowWidth = 10;
  } else if (Scale < 2.0) {
    Ring = 14, ArrowWidth = 12;
  } else {
    Ring = 18, ArrowWidth = 16;
  }
}

TImage* Wrap(TDirectBitmap* B) {
  TImage* image = CreateImageFromBitmap ? CreateImageFromBitmap(B, true, String()) : nullptr;
  if (!image) TRefObject::Free(B);
  return image;
}

// Nearest integer, halves to even, limited to the 32-bit range (NaN 0).
int32_t RoundToInt(double V) {
  // Only NaN differs from itself; it would pass through the clamp and make the cast below
  // undefined.
  if (!(V == V)) return 0;
  const double r = std::nearbyint(std::clamp(V, -2147483648.0, 2147483647.0));
  return static_cast<int32_t>(r);
}

// Which of the three components (in the space's order) the strip, the
// field's x and the field's y carry in a mode.
struct TModeSlots {
  int Slider, X, Y;
};
// The field's axes take the two components the strip leaves over, in their own order: in mode 6
// the strip has component 2 (brightness), x component 0 (hue) and y component 1 (saturation).
TModeSlots SlotsOf(int32_t Mode) {
  switch (Mode) {
    case 0: return {0, 1, 2};
    case 1: return {1, 0, 2};
    case 2: return {2, 0, 1};
    case 4: return {0, 1, 2};
    case 5: return {1, 0, 2};
    default: return {2, 0, 1};  // 6 and 7
  }
}

}  // namespace

TImage* MakeCaretImage(double Scale) {
  int32_t d, aw;
  ImageSizes(Scale, d, aw);
  auto* b = new TDirectBitmap(d, d, pfA8R8G8B8());
  const double c = (d - 1) / 2.0, r = c - 0.6;
  for (int32_t y = 0; y < d; ++y)
    for (int32_t x = 0; x < d; ++x) {
      const double dist = std::hypot(x - c, y - c);
      // Opacity falls off with the distance from a circle of radius r, which smooths the ring. For
      // d = 9, c is 4 and r is 3.4: on the middle row, x = 0 gives 0.6 (alpha 153), x = 1 gives
      // 0.8 (alpha 204) and the centre gives 0.
      const double a = std::clamp(1.2 - std::fabs(dist - r), 0.0, 1.0);
      b->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)] =
          MakeFColorA(64, 64, 64, static_cast<uint8_t>(std::lround(a * 255)));
    }
  return Wrap(b);
}

TImage* MakeArrowImage(double Scale) {
  int32_t h, w;
  ImageSizes(Scale, h, w);
  auto* b = new TDirectBitmap(w, h, pfA8R8G8B8());
  const double c = (h - 1) / 2.0;
  auto inside = [&](int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return false;
    // The half height shrinks linearly from c at the left to 0 at the tip. With a height of 9 and
    // a width of 8, column 0 covers all nine rows and column 7 only row 4.
    return std::fabs(y - c) <= c * (1 - static_cast<double>(x) / (w - 1)) + 0.5;
  };
  for (int32_t y = 0; y < h; ++y) {
    const auto shade = static_cast<uint8_t>(128 + 127 * y / std::max(h - 1, 1));
    for (int32_t x = 0; x < w; ++x) {
      TFColorA p = 0;
      if (inside(x, y)) {
        const bool edge = x == 0 || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
        p = edge ? MakeFColorA(24, 24, 24, 255) : MakeFColorA(shade, shade, shade, 255);
      }
      b->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)] = p;
    }
  }
  return Wrap(b);
}

// ---------------------------------------------------------------------------
// The caret

TFrameColorBoxCaret::TFrameColorBoxCaret(TDrawFrame* AFrame) : TFrameControl(AFrame) {
  Image = TRefPtr<TImage>::Adopt(MakeCaretImage(StylesScale(this)));
  const int32_t side = ScaleTruncated(this, 10) + 1;
  SetSize(side, side);
  // The caret is never hit itself (see PtInControl), so it has to follow the mouse through its
  // parent.
  if (Parent) Parent->GetEvents()->AddHandler(fc::fcMouse, this);
}

void TFrameColorBoxCaret::Cleanup() {
  Image.reset();
  TFrameControl::Cleanup();
}

void TFrameColorBoxCaret::ListenTo(TFrameControl* Source) {
  if (Source) Source->GetEvents()->AddHandler(fc::fcMouse, this);
}

TRect TFrameColorBoxCaret::ImageRect() const {
  if (!Image) return TRect{};
  const int32_t w = Image->Width(), h = Image->Height();
  const int32_t l = PointX - w / 2, t = PointY - h / 2;
  return TRect{l, t, l + w, t + h};
}

void TFrameColorBoxCaret::SetPoint(const TPoint& P) {
  const int32_t fw = Parent ? Parent->Width : 0, fh = Parent ? Parent->Height : 0;
  // The far ends are allowed, so that a point divided by the field's size can reach exactly 1.
  const int32_t x = std::clamp(P.X, 0, std::max(fw, 0)), y = std::clamp(P.Y, 0, std::max(fh, 0));
  if (x == PointX && y == PointY) return;
  // Called on both sides of the move so that the ring's old place is redrawn as well as its new
  // one.
  Invalidate();
  PointX = x;
  PointY = y;
  Invalidate();
  Changed(AsParam(this));
}

void TFrameColorBoxCaret::Mouse(fu::TMouseData& M) {
  auto pointer = [&] { return Parent ? Parent->ScreenToClientPt(M.ScreenPos) : TPoint{}; };
  switch (M.Kind) {
    case fu::fmDown:
      // Only a left press with no other button held starts a drag.
      if (M.Button == 1 && (M.GetButtons() & ~fu::fsLeft) == 0) {
        Tracking = true;
        SetPoint(pointer());
      } else {
        Tracking = false;
      }
      break;
    case fu::fmUp:
      Tracking = false;
      break;
    case fu::fmMove:
      if (Tracking) SetPoint(pointer());
      break;
    default:
      break;
  }
}

void TFrameColorBoxCaret::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  if (EventId == fc::fcMouse && Param != 0 && Sender != this)
    Mouse(*reinterpret_cast<fu::TMouseData*>(static_cast<intptr_t>(Param)));
}

void TFrameColorBoxCaret::GetDrawBounds(TRect& R) {
  TFrameControl::GetDrawBounds(R);
  fu::UnionRect(R, ImageRect());
}

void TFrameColorBoxCaret::Paint(TDrawSurfaceEx* Surface) {
  if (!Image) return;
  const TRect r = ImageRect();
  Surface->DrawImage(Image.get(), r, r.Left, r.Top);
}

// ---------------------------------------------------------------------------
// The marker

TFrameKIVColorBar::TFrameKIVColorBar(TDrawFrame* AFrame) : TFrameColorBar(AFrame) {
  SetOrientation(1);
  Arrow = TRefPtr<TImage>::Adopt(MakeArrowImage(StylesScale(this)));
  // At scale 1 the arrow is 8 by 9, so the margins are 11 and 4: a strip 20 wide gets a bar 42
  // wide, with 3 free pixels between each arrow and the strip.
  if (Arrow) SetMargins(Arrow->Width() + 3, Arrow->Height() / 2);
}

void TFrameKIVColorBar::Cleanup() {
  Arrow.reset();
  TFrameColorBar::Cleanup();
}

TImage* TFrameKIVColorBar::RenderImage(const TPoint& Size) {
  TDirectBitmap* arrow = Arrow ? Arrow->GetDirectBitmap() : nullptr;
  // Without an arrow picture the plain line of the base class serves as marker.
  if (!arrow) return TFrameColorBar::RenderImage(Size);
  if (Size.X < 1 || Size.Y < 1) return nullptr;
  auto* b = new TDirectBitmap(Size.X, Size.Y, pfA8R8G8B8());
  for (auto& row : b->Rows32) std::fill(row.begin(), row.end(), 0u);
  const int32_t aw = arrow->Width, ah = arrow->Height;
  const int32_t columns = std::min(aw, Size.X);
  // An arrow taller than the picture loses rows evenly at both ends.
  const int32_t top = std::max((Size.Y - ah) / 2, 0), skip = std::max((ah - Size.Y) / 2, 0);
  for (int32_t y = 0; y + skip < ah && top + y < Size.Y; ++y) {
    const auto& src = arrow->Rows32[static_cast<size_t>(y + skip)];
    auto& dst = b->Rows32[static_cast<size_t>(top + y)];
    std::copy(src.begin(), src.begin() + columns, dst.begin());
  }
  // The right half mirrors the left: the second arrow points the other way.
  for (auto& row : b->Rows32)
    for (int32_t x = Size.X / 2; x < Size.X; ++x)
      row[static_cast<size_t>(x)] = row[static_cast<size_t>(Size.X - 1 - x)];
  return Wrap(b);
}

// ---------------------------------------------------------------------------
// The page

TFrameColorPage::TFrameColorPage(TDrawFrame* AFrame, int32_t ASpace, int32_t AMode) : TFrameControl(AFrame) {
  StripFrame = CreateFrameBevel(CreateChildFrame(), 15);
  FieldFrame = CreateFrameBevel(CreateChildFrame(), 15);
  // Presses on the field's border reach the caret through the bevel.
  FieldFrame->NoHit = false;
  Strip = new TFrameColorLineEx(StripFrame->CreateChildFrame());
  Strip->SetVertical(true);
  // The space goes first, since SetMode rejects a mode that is not valid in the current space.
  Strip->SetSpace(ASpace);
  Strip->SetMode(AMode);
  Field = new TFrameColorPalette(FieldFrame->CreateChildFrame());
  Field->SetSize(1, 1);
  Field->SetSpace(ASpace);
  Field->SetMode(AMode);
  Field->SetValue(ASpace == 2 && AMode == 7 ? 0.5 : 0);
  Caret = new TFrameColorBoxCaret(Field->CreateChildFrame());
  Caret->GetEvents()->AddHandler(fc::fcChanged, this);
  Marker = new TFrameKIVColorBar(Strip->CreateChildFrame());
  Marker->SetPosition(Field->Value);
  // Added after the starting position is set, so that this first change does not come back to
  // HandleEvent.
  Marker->GetEvents()->AddHandler(fc::fcChanged, this);
  Caret->ListenTo(FieldFrame);
}

int32_t TFrameColorPage::GetWidth() {
  // At scale 1 this is 128 + 20 + 8 + 60 = 216, for which GetHeight gives 172; Resize then finds
  // the same side, 152, from either dimension.
  return 128 + ScaleTruncated(this, 20) + 4 * ScaleTruncated(this, 2) + 6 * ScaleTruncated(this, 10);
}

int32_t TFrameColorPage::GetHeight(int32_t ForWidth) {
  return ForWidth - ScaleTruncated(this, 20) - 2 * ScaleTruncated(this, 10) - 2 * ScaleTruncated(this, 2);
}

void TFrameColorPage::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  TFrameControl::ConstrainSize(NewWidth, NewHeight);
  NewWidth = std::max(NewWidth, GetWidth());
  // The height needed is capped at that of the narrowest page: a page 300 wide would ask for 256
  // but may stay at 172, and Resize then limits the square by the height.
  NewHeight = std::max(NewHeight, std::min(GetHeight(NewWidth), GetHeight(GetWidth())));
}

void TFrameColorPage::Resize() {
  TFrameControl::Resize();
  if (Frame) Frame->SetClip(TRect{0, 0, Width, Height}, true);
  const int32_t M = ScaleTruncated(this, 10), B = ScaleTruncated(this, 2), S = ScaleTruncated(this, 20);
  const int32_t side = std::max(std::min(Width - S - 4 * M - 2 * B, Height - 2 * M), 0);
  FieldFrame->SetBoundsRect(TRect{M, M, M + side, M + side});
  if (FieldFrame->Frame) FieldFrame->Frame->SetClip(TRect{0, 0, side, side}, true);
  Field->SetBoundsRect(TRect{B, B, side - B, side - B});
  // One and a half margins separate field and strip, and at the minimum width the same is left at
  // the right: the strip's frame takes 177 to 201 of 216 at scale 1.
  const int32_t sx = M + side + (M * 3) / 2;
  StripFrame->SetBoundsRect(TRect{sx, M, sx + S + 2 * B, M + side});
  Strip->SetBoundsRect(TRect{B, B, B + S, side - B});
}

void TFrameColorPage::PlaceCaret(double X, double Y) {
  const int32_t w1 = Field->Width - 1, h1 = Field->Height - 1;
  // Y counts upwards while rows count downwards. In a field of 148 pixels X = 1 lands on column
  // 147 and Y = 1 on row 0; a hue of -1 is clamped to column 0 by SetPoint.
  Caret->SetPoint(TPoint{RoundToInt(w1 * X), RoundToInt(h1 * (1 - Y))});
}

void TFrameColorPage::SetComponents(double C1, double C2, double C3) {
  const int32_t mode = GetMode();
  const bool hsx = GetSpace() != 0;
  double c[3] = {C1, C2, C3};
  for (int i = 0; i < 3; ++i) {
    // A hue keeps -1 (no hue: the strip shows a grey ramp); the rest and
    // stray values are held to 0..1.
    if (hsx && i == 0 && c[i] < 0)
      c[i] = -1;
    else
      c[i] = ClampUnit(c[i]);
  }
  const TModeSlots slots = SlotsOf(mode);
  // Without the raised count the caret's event would make HandleEvent replace the exact strip
  // components by ones rounded to pixels, and the page would report a change.
  BeginUpdate();
  Field->SetValue(c[slots.Slider]);
  if (mode == 4) {
    // The hue strip always shows every hue at full saturation and brightness.
    Strip->SetComponent1(1);
    Strip->SetComponent2(1);
  } else {
    Strip->SetComponent1(c[slots.X]);
    Strip->SetComponent2(c[slots.Y]);
  }
  Marker->SetPosition(1 - Field->Value);
  PlaceCaret(c[slots.X], c[slots.Y]);
  EndUpdate();
}

void TFrameColorPage::InitColor(const TFColor& Color) {
  if (GetSpace() != 1) {
    SetColor(Color);
    return;
  }
  double h, s, b;
  RGBToHSB(Color, h, s, b);
  // A grey starts the hue page at hue 0 but gives the brightness page no hue,
  // so that its strip shows a grey ramp.
  const double grey = GetMode() == 6 ? -1 : 0;
  SetComponents(h < 0 ? grey : h / 360, s, b);
}

bool TFrameColorPage::SetHSB(double H, double S, double B) {
  if (GetSpace() == 1) {
    SetComponents(H < 0 ? 0 : H / 360, S, B);
    return true;
  }
  TFColor c;
  // Another space goes through RGB. SetColor then ends in SetComponents or in the setter of the
  // page's own space, so the calls cannot go round in circles.
  HSBToRGB(H, S, B, c);
  SetColor(c);
  return false;
}

bool TFrameColorPage::SetHSL(double H, double S, double L) {
  if (GetSpace() == 2) {
    SetComponents(H < 0 ? 0 : H / 360, S, L);
    return true;
  }
  TFColor c;
  HSLToRGB(H, S, L, c);
  SetColor(c);
  return false;
}

bool TFrameColorPage::SetColor(const TFColor& Color) {
  double h, s, v;
  switch (GetSpace()) {
    case 0:
      SetComponents(Color.R / 255.0, Color.G / 255.0, Color.B / 255.0);
      return true;
    case 1:
      RGBToHSB(Color, h, s, v);
      SetHSB(h, s, v);
      return false;
    default:
      RGBToHSL(Color, h, s, v);
      SetComponents(h < 0 ? 0 : h / 360, s, v);
      return false;
  }
}

bool TFrameColorPage::ColorAtCaret(double& H, double& S, double& B) {
  const double fw = Field->Width, fh = Field->Height;
  TFColor c;
  // x and y are fractions with y upwards: the point (37, 37) in a field of 148 reads as 0.25 and
  // 0.75. A field without size reads as its top left corner.
  return ColorAtPosition(fw > 0 ? Caret->PointX / fw : 0, fh > 0 ? 1 - Caret->PointY / fh : 1, GetSpace(), GetMode(),
                         1 - Marker->Position, c, H, S, B);
}

TFColorA TFrameColorPage::ColorAtCaretRGB() {
  const double fw = Field->Width, fh = Field->Height;
  const double value = GetMode() == 4 && Marker->Position == 0 ? 0 : 1 - Marker->Position;
  TFColor c;
  double h, s, b;
  if (!ColorAtPosition(fw > 0 ? Caret->PointX / fw : 0, fh > 0 ? 1 - Caret->PointY / fh : 1, GetSpace(), GetMode(),
                       value, c, h, s, b))
    return MakeFColorA(0, 0, 0, 255);
  return FColorToFColorA(c, 255);
}

void TFrameColorPage::SetColorManaged(bool On) {
  if (On == ColorManaged) return;
  ColorManaged = On;
  Field->SetColorManaged(On);
  Strip->SetColorManaged(On);
}

void TFrameColorPage::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  if (EventId != fc::fcChanged || IsUpdating()) return;
  if (Sender == Marker) {
    const double p = Marker->Position;
    // The hue marker at the very top is hue 0 as at the bottom.
    Field->SetValue(GetMode() == 4 && p <= 0 ? 0 : 1 - p);
    Changed(0);
  } else if (Sender == Caret) {
    // In mode 4 the strip is the hue scale and does not depend on the caret.
    if (GetMode() != 4) {
      // The strip shows the ramp of the colour under the caret.
      const double fw = Field->Width, fh = Field->Height;
      BeginUpdate();
      Strip->SetComponent1(fw > 0 ? Caret->PointX / fw : 0);
      Strip->SetComponent2(fh > 0 ? 1 - Caret->PointY / fh : 1);
      EndUpdate();
    }
    Changed(0);
  }
}
