/*
 * Renders the pictures behind the colour page: a field that varies two components, a strip that
 * varies one, and a bar that carries a marker over its parent. Field and strip work alike: setters
 * change the space, mode or values and call Render, which builds an sRGB bitmap for the current
 * size, and Paint draws it. With colour management on, Paint first makes a converted copy and
 * keeps it until Render or SetColorManaged drops it. The bar turns mouse positions into a fraction
 * from 0 to 1 of its parent's length and draws its marker there.
 */
#include "widgets/tqFrameColorPalette.h"

#include <algorithm>
#include <cmath>

#include "controls/tqFrameControlStyles.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqColorProfile.h"
#include "imaging/tqPixelFormat.h"
#include "widgets/tqFrameColorControls.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

TImage* WrapBitmap(TDirectBitmap* Bitmap) {
  TImage* image = CreateImageFromBitmap ? CreateImageFromBitmap(Bitmap, true, String()) : nullptr;
  if (!image) TRefObject::Free(Bitmap);
  return image;
}

// The 24-bit copy of a picture for the display: converted from sRGB to the
// display's profile, unconverted when the display is sRGB or has none.
TImage* DisplayCopy(TImage* Picture) {
  TDirectBitmap* src = Picture ? Picture->GetDirectBitmap() : nullptr;
  if (!src || src->Width < 1 || src->Height < 1) return nullptr;
  auto* out = new TDirectBitmap(src->Width, src->Height, pfR8G8B8());
  TColorProfile* display = GetDisplayColorProfile();
  const bool convert = display && display != GetSRGBColorProfile();
  for (int32_t y = 0; y < src->Height; ++y) {
    const auto& row = src->Rows32[static_cast<size_t>(y)];
    auto& dst = out->Rows24[static_cast<size_t>(y)];
    for (int32_t x = 0; x < src->Width; ++x) {
      const TFColor c = FColorAToFColor(row[static_cast<size_t>(x)]);
      if (convert)
        TransformColor(display, dst[static_cast<size_t>(x)], c);
      else
        dst[static_cast<size_t>(x)] = c;
    }
  }
  return WrapBitmap(out);
}

void PaintPicture(TDrawSurfaceEx* Surface, bool Managed, TRefPtr<TImage>& Picture, TRefPtr<TImage>& Display) {
  // The converted copy is made at the first managed paint, not in Render, so a picture replaced
  // before it is painted costs no conversion. If the copy fails, the plain picture is drawn.
  if (Managed && !Display && Picture) Display = TRefPtr<TImage>::Adopt(DisplayCopy(Picture.get()));
  TImage* shown = Managed && Display ? Display.get() : Picture.get();
  if (shown) Surface->DrawImage(shown, TRect{0, 0, shown->Width(), shown->Height()}, 0, 0);
}

bool HasSize(const TRefPtr<TImage>& Image, int32_t W, int32_t H) {
  return Image && Image->Width() == W && Image->Height() == H;
}

// A field's or strip's hue source (the strip's ends both mean hue 0).
double StripHue(double V) {
  // Below 0 means no hue and passes as -1; 0.5 becomes 180, and 1 becomes 0 rather than 360.
  if (V < 0) return -1;
  if (V >= 1) return 0;
  return V * 360;
}

}  // namespace

int32_t ScaleTruncated(TFrameControl* Control, int32_t Length) {
  TControlStyles* styles = Control ? Control->GetStyles() : nullptr;
  const double f = styles ? styles->ScaleX : 1.0;
  // Cuts towards zero: 10 at scale 1.25 gives 12. Sizes built from several lengths must scale each
  // part separately, as the page's GetWidth and Resize do, or the parts no longer add up.
  return static_cast<int32_t>(std::trunc(Length * f));
}

TImage* NewColorImage(int32_t Width, int32_t Height, TFColorA Fill) {
  if (Width < 1 || Height < 1) return nullptr;
  auto* b = new TDirectBitmap(Width, Height, pfA8R8G8B8());
  for (auto& row : b->Rows32) std::fill(row.begin(), row.end(), Fill);
  return WrapBitmap(b);
}

// ---------------------------------------------------------------------------
// The field

TFrameColorPalette::TFrameColorPalette(TDrawFrame* AFrame) : TFrameControl(AFrame) {}

void TFrameColorPalette::Cleanup() {
  Picture.reset();
  DisplayImage.reset();
  TFrameControl::Cleanup();
}

void TFrameColorPalette::SetSpace(int32_t ASpace) {
  if (ASpace == Space) return;
  Space = ASpace;
  // A mode that does not exist in the new space falls back to 2, 6 or 7; the strip falls back to 0
  // or 4 instead, so set the mode on both after a change of space.
  if (Space == 0 && Mode >= 3)
    Mode = 2;
  else if (Space == 1 && (Mode < 4 || Mode > 6))
    Mode = 6;
  else if (Space == 2 && Mode != 4 && Mode != 5 && Mode != 7)
    Mode = 7;
  Render();
  Changed(0);
}

void TFrameColorPalette::SetMode(int32_t AMode) {
  if (AMode == Mode || !ColorModeValid(Space, AMode)) return;
  Mode = AMode;
  Render();
  Changed(0);
}

void TFrameColorPalette::SetValue(double AValue) {
  if (AValue == Value) return;
  Value = AValue;
  Render();
  // Unlike the space and mode setters, this passes the field itself as the event's parameter.
  Changed(static_cast<int64_t>(reinterpret_cast<intptr_t>(this)));
}

void TFrameColorPalette::SetColorManaged(bool On) {
  if (On == ColorManaged) return;
  ColorManaged = On;
  DisplayImage.reset();
  Invalidate();
}

void TFrameColorPalette::Render() {
  Picture.reset();
  DisplayImage.reset();
  if (Width >= 1 && Height >= 1) {
    double fixed;
    uint8_t fixedByte = 0;
    // Prepares the component that is constant over the field: a byte for RGB, degrees for a hue
    // (-1 for none), otherwise a value limited to 0..1.
    if (Mode <= 2) {
      fixedByte = UnitToByte(Value);
      fixed = fixedByte;
    } else if (Mode == 4) {
      fixed = Value >= 1 ? 360 : Value < 0 ? -1 : Value * 360;
    } else {
      fixed = ClampUnit(Value);
    }
    auto* b = new TDirectBitmap(Width, Height, pfA8R8G8B8());
    for (int32_t r = 0; r < Height; ++r) {
      // The top row is exactly 1 and the bottom one stops at 1 / Height; x starts at 0 and stops
      // short of 1. With 4 rows y is 1, 0.75, 0.5 and 0.25.
      const double y = 1 - static_cast<double>(r) / Height;
      const uint8_t yb = UnitToByte(y);
      auto& row = b->Rows32[static_cast<size_t>(r)];
      for (int32_t c = 0; c < Width; ++c) {
        const double x = static_cast<double>(c) / Width;
        const uint8_t xb = UnitToByte(x);
        TFColor p;
        switch (Mode) {
          case 0: p = MakeFColor(fixedByte, xb, yb); break;
          case 1: p = MakeFColor(xb, fixedByte, yb); break;
          case 2: p = MakeFColor(xb, yb, fixedByte); break;
          case 4:
            if (Space == 1)
              HSBToRGB(fixed, x, y, p);
            else
              HSLToRGB(fixed, x, y, p);
            break;
          case 5:
            if (Space == 1)
              HSBToRGB(x * 360, fixed, y, p);
            else
              HSLToRGB(x * 360, fixed, y, p);
            break;
          case 6: HSBToRGB(x * 360, y, fixed, p); break;
          case 7: HSLToRGB(x * 360, y, fixed, p); break;
          default: break;
        }
        row[static_cast<size_t>(c)] = FColorToFColorA(p, 255);
      }
    }
    Picture = TRefPtr<TImage>::Adopt(WrapBitmap(b));
  }
  Invalidate();
}

void TFrameColorPalette::Paint(TDrawSurfaceEx* Surface) {
  TFrameControl::Paint(Surface);
  PaintPicture(Surface, ColorManaged, Picture, DisplayImage);
}

void TFrameColorPalette::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  TFrameControl::ConstrainSize(NewWidth, NewHeight);
  NewWidth = std::max(NewWidth, GetWidth());
  NewHeight = std::max(NewHeight, GetHeight(NewWidth));
}

void TFrameColorPalette::Resize() {
  TFrameControl::Resize();
  if (!HasSize(Picture, Width, Height)) Render();
}

bool TFrameColorPalette::PtInControl(int32_t PX, int32_t PY) {
  const int32_t m = ScaleTruncated(this, 5);
  // Presses up to m pixels outside still hit the field: at scale 1 PX may run from -5 to Width +
  // 4. The caret clamps such a point, so they select the edge values.
  return PX >= -m && PX < Width + m && PY >= -m && PY < Height + m;
}

// ---------------------------------------------------------------------------
// The strip

TFrameColorLineEx::TFrameColorLineEx(TDrawFrame* AFrame) : TFrameControl(AFrame) {}

void TFrameColorLineEx::Cleanup() {
  Picture.reset();
  DisplayImage.reset();
  TFrameControl::Cleanup();
}

void TFrameColorLineEx::SetVertical(bool On) {
  if (On == Vertical) return;
  Vertical = On;
  Render();
  Changed(0);
}

void TFrameColorLineEx::SetSpace(int32_t ASpace) {
  if (ASpace == Space) return;
  Space = ASpace;
  if (Space == 0 && Mode >= 3)
    Mode = 0;
  else if ((Space == 1 || Space == 2) && !ColorModeValid(Space, Mode))
    Mode = 4;
  Render();
  Changed(0);
}

void TFrameColorLineEx::SetMode(int32_t AMode) {
  if (AMode == Mode || !ColorModeValid(Space, AMode)) return;
  Mode = AMode;
  Render();
  Changed(0);
}

void TFrameColorLineEx::SetComponent1(double V) {
  // Stored as given, without a test for equality: each call renders the strip and fires Changed.
  // ComponentsAt limits the value when it is used.
  Component1 = V;
  Render();
  Changed(0);
}

void TFrameColorLineEx::SetComponent2(double V) {
  Component2 = V;
  Render();
  Changed(0);
}

void TFrameColorLineEx::SetColorManaged(bool On) {
  if (On == ColorManaged) return;
  ColorManaged = On;
  DisplayImage.reset();
  Invalidate();
}

// Gives three bytes (0 to 255) in modes 0 to 2, and a hue in degrees with two unit values in modes
// 4 to 7. Component1 and Component2 fill, in order, the places that the position along the strip
// does not.
void TFrameColorLineEx::ComponentsAt(int32_t X, int32_t Y, double& C1, double& C2, double& C3) {
  double t = 0;
  if (Vertical)
    t = Height > 0 ? 1 - static_cast<double>(Y) / Height : 1;
  else
    t = Width > 0 ? static_cast<double>(X) / Width : 0;
  const double tb = UnitToByte(t);
  switch (Mode) {
    case 0: C1 = tb, C2 = UnitToByte(Component1), C3 = UnitToByte(Component2); break;
    case 1: C1 = UnitToByte(Component1), C2 = tb, C3 = UnitToByte(Component2); break;
    case 2: C1 = UnitToByte(Component1), C2 = UnitToByte(Component2), C3 = tb; break;
    // In a strip 128 high, row 0 has t = 1 and hue 0, row 32 hue 270 and row 64 hue 180, so the
    // colour circle closes at the ends.
    case 4: C1 = StripHue(t), C2 = ClampUnit(Component1), C3 = ClampUnit(Component2); break;
    case 5: C1 = StripHue(Component1), C2 = ClampUnit(t), C3 = ClampUnit(Component2); break;
    case 6:
    case 7: C1 = StripHue(Component1), C2 = ClampUnit(Component2), C3 = ClampUnit(t); break;
    default: C1 = C2 = C3 = 0; break;
  }
}

TFColor TFrameColorLineEx::ColorAt(int32_t X, int32_t Y) {
  double c1, c2, c3;
  ComponentsAt(X, Y, c1, c2, c3);
  TFColor c;
  // Chosen by Space although ComponentsAt goes by Mode; this works because the setters keep the
  // mode valid for the space.
  if (Space == 0) {
    // The components are whole bytes already.
    c = MakeFColor(static_cast<uint8_t>(c1), static_cast<uint8_t>(c2), static_cast<uint8_t>(c3));
  } else if (Space == 1) {
    HSBToRGB(c1, c2, c3, c);
  } else {
    HSLToRGB(c1, c2, c3, c);
  }
  return c;
}

void TFrameColorLineEx::Render() {
  Picture.reset();
  DisplayImage.reset();
  if (Width >= 1 && Height >= 1) {
    auto* b = new TDirectBitmap(Width, Height, pfA8R8G8B8());
    // Along a vertical strip the colour depends on the row alone, so one ColorAt fills it; a
    // horizontal strip computes its first row and copies it down.
    if (Vertical) {
      for (int32_t y = 0; y < Height; ++y) {
        auto& row = b->Rows32[static_cast<size_t>(y)];
        std::fill(row.begin(), row.end(), FColorToFColorA(ColorAt(0, y), 255));
      }
    } else {
      auto& first = b->Rows32[0];
      for (int32_t x = 0; x < Width; ++x) first[static_cast<size_t>(x)] = FColorToFColorA(ColorAt(x, 0), 255);
      for (int32_t y = 1; y < Height; ++y) b->Rows32[static_cast<size_t>(y)] = first;
    }
    Picture = TRefPtr<TImage>::Adopt(WrapBitmap(b));
  }
  Invalidate();
}

void TFrameColorLineEx::Paint(TDrawSurfaceEx* Surface) {
  TFrameControl::Paint(Surface);
  PaintPicture(Surface, ColorManaged, Picture, DisplayImage);
}

void TFrameColorLineEx::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  TFrameControl::ConstrainSize(NewWidth, NewHeight);
  NewWidth = std::max(NewWidth, GetWidth());
  NewHeight = std::max(NewHeight, GetHeight(NewWidth));
}

void TFrameColorLineEx::Resize() {
  TFrameControl::Resize();
  if (!HasSize(Picture, Width, Height)) Render();
}

int32_t TFrameColorLineEx::GetWidth() { return ScaleTruncated(this, Vertical ? 20 : 128); }
int32_t TFrameColorLineEx::GetHeight(int32_t) { return ScaleTruncated(this, Vertical ? 128 : 20); }

// ---------------------------------------------------------------------------
// The marker bar

TFrameColorBar::TFrameColorBar(TDrawFrame* AFrame) : TFrameControl(AFrame) {
  if (Parent) {
    SetSize(Parent->Width, Parent->Height);
    Parent->GetEvents()->AddHandler(fc::fcResize, this);
  }
}

void TFrameColorBar::Cleanup() {
  Marker.reset();
  TFrameControl::Cleanup();
}

void TFrameColorBar::FitParent() {
  if (!Parent) return;
  // Names the base class because SetPosition(double) of this class hides the one that moves the
  // control.
  TFrameControl::SetPosition(-MarginX, -MarginY);
  // With margins 11 and 4, a parent of 20 by 148 gets a bar of 42 by 156 at (-11, -4).
  SetSize(2 * MarginX + Parent->Width, 2 * MarginY + Parent->Height);
}

void TFrameColorBar::SetMargins(int32_t X, int32_t Y) {
  X = std::max(X, 0);
  Y = std::max(Y, 0);
  if (X == MarginX && Y == MarginY) return;
  MarginX = X;
  MarginY = Y;
  FitParent();
  Invalidate();
}

void TFrameColorBar::SetOrientation(uint8_t O) {
  if (O == Orientation) return;
  Orientation = O;
  Marker.reset();
  Invalidate();
}

void TFrameColorBar::SetPosition(double P) {
  Position = P;
  // Fires even when the value is unchanged, so a listener that sets the position itself has to
  // guard against its own events, as the page does with its update count.
  Changed(0);
  Invalidate();
}

// The picture is a square on the bar's thickness, margins included, so arrows at both sides fit
// into one image.
TPoint TFrameColorBar::MarkerSize() const { return Orientation == 1 ? TPoint{Width, Width} : TPoint{Height, Height}; }

TRect TFrameColorBar::MarkerRect() const {
  const TPoint s = MarkerSize();
  const int32_t pw = Parent ? Parent->Width : 0, ph = Parent ? Parent->Height : 0;
  int32_t left = 0, top = 0;
  // The position is 0..1 in use; a stray value must not overflow the cut.
  const double p = std::isfinite(Position) ? std::clamp(Position, -1e6, 1e6) : 0;
  // Centres the square on the position, measured within the parent: length 148, position 0.25, a
  // square of 42 and margin 4 give 37 - 21 + 4 = 20 as its top.
  if (Orientation == 0)
    left = static_cast<int32_t>(std::trunc(pw * p)) - s.X / 2 + MarginX;
  else
    top = static_cast<int32_t>(std::trunc(ph * p)) - s.Y / 2 + MarginY;
  return TRect{left, top, left + s.X, top + s.Y};
}

TImage* TFrameColorBar::RenderImage(const TPoint& Size) {
  if (Size.X < 1 || Size.Y < 1) return nullptr;
  auto* b = new TDirectBitmap(Size.X, Size.Y, pfA8R8G8B8());
  for (auto& row : b->Rows32) std::fill(row.begin(), row.end(), 0u);
  auto& middle = b->Rows32[static_cast<size_t>(Size.Y / 2)];
  std::fill(middle.begin(), middle.end(), MakeFColorA(0, 0, 0, 255));
  return WrapBitmap(b);
}

void TFrameColorBar::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  if (EventId == fc::fcResize && Parent && Sender == Parent) FitParent();
}

void TFrameColorBar::Paint(TDrawSurfaceEx* Surface) {
  TFrameControl::Paint(Surface);
  // Built on demand, because the size may change several times before a paint; a derived bar
  // supplies its own picture through RenderImage.
  if (!Marker) Marker = TRefPtr<TImage>::Adopt(RenderImage(MarkerSize()));
  if (!Marker) return;
  const TRect r = MarkerRect();
  Surface->DrawImage(Marker.get(), r, r.Left, r.Top);
}

void TFrameColorBar::MouseEvent(fu::TMouseData& Mouse) {
  TFrameControl::MouseEvent(Mouse);
  const bool press = Mouse.Kind == fu::fmDown && Mouse.Button == 1;
  // Any event with the left button held moves the marker too, which makes a drag follow without a
  // state of its own.
  if (!press && !(Mouse.State & fu::fsLeft)) return;
  if (!Parent) return;
  const TPoint p = ScreenToClientPt(Mouse.ScreenPos);
  if (Orientation == 1) {
    const int32_t h = Parent->Height;
    // Removing the margin gives the parent's coordinates; a pointer in the margin is held to the
    // ends. Row 41 with margin 4 and height 148 gives 37 / 148 = 0.25.
    const int32_t y = std::clamp(p.Y - MarginY, 0, std::max(h, 0));
    SetPosition(h > 0 ? static_cast<double>(y) / h : 0);
  } else {
    const int32_t w = Parent->Width;
    const int32_t x = std::clamp(p.X - MarginX, 0, std::max(w, 0));
    SetPosition(w > 0 ? static_cast<double>(x) / w : 0);
  }
}

void TFrameColorBar::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  TFrameControl::ConstrainSize(NewWidth, NewHeight);
  NewWidth = std::max(NewWidth, 1);
  NewHeight = std::max(NewHeight, 1);
}

void TFrameColorBar::Resize() {
  TFrameControl::Resize();
  // The picture depends on the bar's size through MarkerSize; the next Paint builds a new one.
  Marker.reset();
}
