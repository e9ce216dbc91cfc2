/*
 * Draws, places and hit-tests two controls that live in a draw frame: a panel and an image.
 * Setters change state and invalidate; GetDrawBounds and Paint later read that same state, so a
 * change to one of them usually needs the matching change in the other. The panel turns its text
 * and the result of GetFontParams into an owned text element and a position, which Resize lays out
 * again and EnabledChanged only recolours. The image control funnels placements through
 * UpdateOffset, whose offset and flags then steer ImageBounds, Paint and PtInControl.
 */
#include "controls/tqCommFrameControls.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "controls/tqFrameControlStyles.h"
#include "controls/tqDrawFrameUtils.h"
#include "controls/tqDrawFrames.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqPixelFormat.h"

namespace ds = tqDrawSurface;
namespace fu = tqDrawFrameUtils;

// ---------------------------------------------------------------------------
// Panels

void TFramePanel::SetColor(TFColorA color) {
  if (color == Color || Image) return;
  const bool wasOpaque = AlphaOf(Color) != 0;
  // Comes before the colour changes, because GetDrawBounds stops reporting the panel's rectangle
  // once the alpha is 0.
  if (wasOpaque) Invalidate();
  Color = color;
  if (!wasOpaque && AlphaOf(color) != 0) {
    // Captions that take their background from the parent must re-colour.
    NotifyChildrenFontChanged();
    Invalidate();
  }
}

void TFramePanel::SetImage(TImage* image, bool takeOver) {
  const bool had = static_cast<bool>(Image);
  if (had) {
    Image.reset();
    Invalidate();
  }
  Image = takeOver ? TRefPtr<TImage>::Adopt(image) : TRefPtr<TImage>::Share(image);
  // A replaced image was already invalidated above, so only a panel that had none needs it here.
  if (Image && !had) Invalidate();
}

void TFramePanel::SetClipChildren(bool on) {
  if (static_cast<bool>(ClipChildren) == on) return;
  ClipChildren = on;
  if (Frame) Frame->SetClip(TRect{0, 0, Width, Height}, on);
}

void TFramePanel::UpdateText() {
  // The member is cleared before the element is freed, so an early return below leaves nil and not
  // a dangling pointer; GetWidth and GetHeight then fall back to the panel's size.
  TRefObject::Free(std::exchange(TextElement, nullptr));
  if (!Frame || Text.empty()) return;
  TFontParams font;
  GetFontParams(font);
  // Text over a half-transparent panel gets the background it will really
  // be drawn on.
  if (!font.SingleColor) {
    const int32_t a = AlphaOf(Color);
    // Stretches the alpha from 0..255 to a weight of 0..256, so that opaque is a full 256: 255
    // gives 255 + 1, 128 gives 129, and 127 stays 127.
    font.Color2 = BlendFColor(font.Color2, FColorAToFColor(Color), a + (a >> 7));
  }
  TextElement = Frame->CreateTextElement(Text, 1, static_cast<int32_t>(Text.size()), font, tdNone);
  if (!TextElement) return;
  const int32_t w = TextElement->GetTextWidth();
  const TFontMetrics m = TextElement->GetFontMetrics();
  // With Width 100 and a text 40 wide, x is 0 at the left, 60 at the right and 30 centred. A text
  // wider than the panel starts at 0 in each case, so its beginning stays visible. The vertical
  // position has no such limit: a 30 high text in a height of 20 starts at -5.
  TextPos.X = TextAlignment == 1 ? 0 : TextAlignment == 2 ? std::max(0, Width - w) : std::max(0, (Width - w) / 2);
  TextPos.Y = (Height - m.Height) / 2;
  UserValue = TextPos.Y + m.Ascent;
  Invalidate();
}

void TFramePanel::GetFontParams(TFontParams& AFont) {
  // An own font is handed out unchanged: neither the disabled colour nor the panel's background
  // colour is mixed in.
  if (OwnFont) {
    AFont = Font;
    return;
  }
  TFrameControl::GetFontParams(AFont);
  if (!GetEnabled())
    if (TControlStyles* s = GetStyles()) AFont.Color = FColorAToFColor(s->Shadow3D);
  if (AlphaOf(Color) != 0 && !AFont.SingleColor) AFont.Color2 = FColorAToFColor(Color);
}

void TFramePanel::EnabledChanged() {
  // An own font does not depend on the enabled state, so only inherited colours are renewed. The
  // existing element is recoloured in place and TextPos is kept.
  if (!OwnFont) {
    NotifyChildrenFontChanged();
    if (TextElement) {
      TFontParams font;
      GetFontParams(font);
      MakeFontColors(TextElement->Font, font.Color, font.Color2, font.SingleColor);
      Invalidate();
    }
  }
  TFrameControl::EnabledChanged();
}

int32_t TFramePanel::GetWidth() { return TextElement ? TextElement->GetTextWidth() : Width; }

int32_t TFramePanel::GetHeight(int32_t) { return TextElement ? TextElement->GetFontMetrics().Height : Height; }

void TFramePanel::GetDrawBounds(TRect& R) {
  if (Image || AlphaOf(Color) != 0) fu::UnionRect(R, TRect{0, 0, Width, Height});
  if (TextElement) {
    TRect r;
    TextElement->GetDrawRect(r, TextPos);
    // The text is added separately because it may reach beyond the panel's rectangle.
    fu::UnionRect(R, r);
  }
}

void TFramePanel::Paint(TDrawSurfaceEx* Surface) {
  const TRect all{0, 0, Width, Height};
  if (Image)
    Surface->TileImage(all, Image.get(), TPoint{0, 0});
  else if (AlphaOf(Color) != 0)
    Surface->FillRect(all, Color);
  if (TextElement) {
    TRect r;
    TextElement->GetDrawRect(r, TextPos);
    Surface->DrawText(TextElement, TextPos, r);
  }
}

void TFramePanel::MouseEvent(fu::TMouseData& Mouse) {
  if (MouseMode == 2 && Mouse.Kind == fu::fmDown && Mouse.Button == 1 && !Mouse.Captured) Click();
  TFrameControl::MouseEvent(Mouse);
}

void TFramePanel::Resize() {
  TFrameControl::Resize();
  if (ClipChildren && Frame) Frame->SetClipRect(TRect{0, 0, Width, Height});
  // The test for an existing element matters when Text has been emptied since the last layout:
  // UpdateText then frees the stale element.
  if (!Text.empty() || TextElement) UpdateText();
}

bool TFramePanel::PtInControl(int32_t PX, int32_t PY) {
  return MouseMode != 0 && TFrameControl::PtInControl(PX, PY);
}

void TFramePanel::Cleanup() {
  Image.reset();
  TRefObject::Free(std::exchange(TextElement, nullptr));
  TFrameControl::Cleanup();
}

// ---------------------------------------------------------------------------
// Images

TFrameImage::TFrameImage(TDrawFrame* frame) : TFrameControl(frame) {
  ds::InitImageDrawParams(DrawParams);
  ResetPlacement();
}

void TFrameImage::DropImage() {
  // The disabled copy is made from Image and must go with it.
  DisabledImage.reset();
  if (Owned) TRefObject::Free(Image);
  Image = nullptr;
}

void TFrameImage::SetBitmap(TImage* image, bool owned, int32_t sizeMode) {
  if (image != Image) {
    DropImage();
    Image = image;
    if (!GetEnabled() && DisabledLook != 1) GetDisabledImage();
  }
  // Set only after DropImage, which still needs the flag of the previous image to decide whether
  // to free it.
  Owned = image && owned;
  if (sizeMode <= 1) {
    ResetPlacement();
    if (sizeMode == 0) SetSize(Image ? Image->Width() : 0, Image ? Image->Height() : 0);
  }
  Invalidate();
}

void TFrameImage::ResetPlacement() {
  // In transform mode 1 the cleared Invertible flag also keeps the image from being drawn until
  // SetPlacement supplies a usable frame.
  HasTransform = false;
  Invertible = false;
  Position = TFloatPoint{0, 0};
  Pivot = TFloatPoint{0, 0};
  Placement = TFloatFrame2D{};
  ds::ResetImageDrawAxes(DrawParams);
  DrawParams.Offset = TFloatPoint{0, 0};
  Invalidate();
}

void TFrameImage::SetPlacement(const TFloatPoint& position, const TFloatPoint& pivot, const TFloatPoint& u,
                               const TFloatPoint& v) {
  Pivot = pivot;
  ds::SetImageDrawAxes(DrawParams, u, v);
  Position = position;
  // Must precede UpdateOffset, which reads both Placement and Invertible in this mode.
  if (TransformMode == 1) Invertible = InitFloatFrame2D(Placement, position, u, v);
  UpdateOffset();
  Invalidate();
}

void TFrameImage::SetScaleAt(float s, float rx, float ry) {
  const TFloatPoint pivot =
      Image ? TFloatPoint{Image->Width() * rx, Image->Height() * ry} : TFloatPoint{0, 0};
  // For a 200 x 100 control, a 100 x 50 image, s = 2 and rx = ry = 0.5, the pivot is (50, 25) and
  // the position (100, 50); the pivot scales to (100, 50), so the offset is (0, 0) and the image
  // fills the control. The position is computed from the current size, so call this again after
  // the control or image changes size.
  SetPlacement(TFloatPoint{Width * rx, Height * ry}, pivot, TFloatPoint{s, 0}, TFloatPoint{0, s});
}

void TFrameImage::UpdateOffset() {
  // The pivot goes through the axes too, so that a scaled image keeps its
  // pivot on the position (scaling about the image's own origin would move
  // a picture scaled "about its centre" off the centre).
  const TFloatPoint u = DrawParams.AxisX, v = DrawParams.AxisY;
  const TFloatPoint mapped{u.X * Pivot.X + v.X * Pivot.Y, u.Y * Pivot.X + v.Y * Pivot.Y};
  if (TransformMode == 0) {
    DrawParams.Offset = TFloatPoint{Position.X - mapped.X, Position.Y - mapped.Y};
    HasTransform = DrawParams.Offset.X != 0 || DrawParams.Offset.Y != 0 || DrawParams.Mode != 0;
  } else if (Invertible) {
    // Seen from the frame, whose origin is the position, the image's top-left lies at minus the
    // pivot.
    DrawParams.Offset = FrameToWorld2D(Placement, TFloatPoint{-Pivot.X, -Pivot.Y});
    HasTransform = true;
  } else {
    DrawParams.Offset = TFloatPoint{0, 0};
  }
}

void TFrameImage::SetBackgroundColor(TFColorA color) {
  if (color == BackgroundColor) return;
  BackgroundColor = color;
  Invalidate();
}

TRect TFrameImage::ImageBounds() const {
  if (!Image || (TransformMode == 1 && !Invertible)) return TRect{0, 0, 0, 0};
  if (HasTransform) return ds::GetImageDrawBounds(DrawParams, Image->Width(), Image->Height());
  return TRect{0, 0, Image->Width(), Image->Height()};
}

void TFrameImage::GetDrawBounds(TRect& R) {
  if (AlphaOf(BackgroundColor) != 0) fu::UnionRect(R, TRect{0, 0, Width, Height});
  if (DrawParams.Opacity > 0) {
    const TRect b = ImageBounds();
    if (!fu::IsRectEmpty(b)) fu::UnionRect(R, b);
  }
}

TImage* TFrameImage::GetDisabledImage() {
  // The copy is built once and kept until DropImage.
  if (DisabledImage || !Image) return DisabledImage.get();
  TDirectBitmap* source = Image->GetDirectBitmap();
  if (!source) return nullptr;
  auto* copy = new TDirectBitmap(source->Width, source->Height, pfA8R8G8B8());
  copy->CopyFrom(source);
  // Halves each alpha and keeps the colour bits: 255 becomes 127, 128 becomes 64. This is done on
  // a 32-bit copy, so every pixel has an alpha byte and the source stays unchanged.
  for (auto& row : copy->Rows32)
    for (uint32_t& p : row) p = (p & 0x00FFFFFFu) | (static_cast<uint32_t>(AlphaOf(p) / 2) << 24);
  DisabledImage = TRefPtr<TImage>::Adopt(CreateImageFromBitmap(copy, true, String()));
  return DisabledImage.get();
}

void TFrameImage::Paint(TDrawSurfaceEx* Surface) {
  if (AlphaOf(BackgroundColor) != 0) Surface->FillRect(TRect{0, 0, Width, Height}, BackgroundColor);
  if (!Image || (TransformMode == 1 && !Invertible) || DrawParams.Opacity <= 0) return;
  TImage* picture = !GetEnabled() && DisabledLook != 1 ? GetDisabledImage() : Image;
  if (!picture) return;
  // The plain call knows neither offset, axes nor opacity, so it serves only an unmoved, fully
  // opaque image.
  if (TransformMode == 0 && !HasTransform && DrawParams.Opacity >= 1)
    Surface->DrawImage(picture, TRect{0, 0, picture->Width(), picture->Height()}, 0, 0);
  else
    Surface->DrawImageEx(picture, ImageBounds(), DrawParams);
}

void TFrameImage::EnabledChanged() {
  if (DisabledLook != 1) Invalidate();
  TFrameControl::EnabledChanged();
}

bool TFrameImage::PtInControl(int32_t PX, int32_t PY) {
  const int32_t t = HitThreshold;
  const bool inside = TFrameControl::PtInControl(PX, PY);
  if (t <= 0) return inside;
  if (t >= 256) return false;
  // The background counts only inside the control, but the image is tested further even outside
  // it, since a placement can carry it past the edges.
  if (inside && static_cast<int32_t>(AlphaOf(BackgroundColor)) >= t) return true;
  if (!Image) return false;
  TFloatPoint p{static_cast<float>(PX), static_cast<float>(PY)};
  if (HasTransform) {
    if (TransformMode == 1 && !Invertible) return false;
    const TFloatPoint u = DrawParams.AxisX, v = DrawParams.AxisY;
    // Solves the placement backwards to find the image pixel under the point. With scale 2 and
    // offset (10, 0), point (30, 8) gives dx = 20, dy = 8 and det = 4, hence pixel (10, 4). A
    // determinant near 0 means the axes have collapsed and the image covers no area.
    const double det = static_cast<double>(u.X) * v.Y - static_cast<double>(v.X) * u.Y;
    if (std::fabs(det) < 1e-12) return false;
    const double dx = p.X - DrawParams.Offset.X, dy = p.Y - DrawParams.Offset.Y;
    p = TFloatPoint{static_cast<float>((dx * v.Y - dy * v.X) / det), static_cast<float>((dy * u.X - dx * u.Y) / det)};
  }
  const auto x = static_cast<int32_t>(std::lround(p.X)), y = static_cast<int32_t>(std::lround(p.Y));
  int32_t alpha = 0;
  if (x >= 0 && y >= 0 && x < Image->Width() && y < Image->Height()) {
    TDirectBitmap* b = Image->GetDirectBitmap();
    // Pixels that are not 4 bytes wide count as opaque; without a bitmap the point misses.
    alpha = !b ? 0 : b->BytesPerPixel() != 4 ? 255 : AlphaOf(b->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)]);
  }
  // Opacity weakens the hit as it weakens the picture: alpha 200 at opacity 0.5 counts as 100,
  // which meets a threshold of 100 but not 101. The halved alpha of the disabled copy is not
  // considered.
  return static_cast<int32_t>(std::nearbyint(alpha * DrawParams.Opacity)) >= t;
}

void TFrameImage::Cleanup() {
  ds::FreeImageDrawTag(DrawParams);
  DropImage();
  TFrameControl::Cleanup();
}

TFramePanel* CreateFramePanel(TDrawFrame* frame, const String& name) {
  auto* panel = new TFramePanel(frame);
  panel->SetName(name);
  return panel;
}

TFrameImage* CreateFrameImage(TDrawFrame* frame) { return new TFrameImage(frame); }

TFrameImage* AddFrameImage(TFrameControl* control, TImage* image, bool owned) {
  TFrameImage* c = CreateFrameImage(control->CreateChildFrame());
  // With owned set the new control takes the caller's reference and frees it in DropImage; a
  // borrowed image must outlive its use by the control.
  c->SetBitmap(image, owned, 0);
  return c;
}
