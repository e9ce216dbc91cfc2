/*
 * Draws and runs a strip-based push button and a thumb on a track, and prepares their pictures.
 * The two Create functions load a built-in picture, fit it to the window's scale and hand its
 * reference to the control, which releases it when the picture is replaced or in Cleanup. Mouse
 * events change the Pressed, Hot, Dragging and Position state, and Paint draws from that state. In
 * the tracker, painting, hit position and change events all rest on ThumbOffset, so a new Position
 * counts as a move only when that rounded offset differs.
 */
#include "controls/tqFrameMediaControls.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "controls/tqCommFrameIcons.h"
#include "controls/tqControlStyles.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqNinePatchUtils.h"
#include "core/io/zqResourceTable.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqPixelFormat.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

// The fixed borders of the skins when they are stretched to another scale.
constexpr int32_t kSkinMargin = 3;
// Scales this close to 1 use the pictures as they are.
constexpr double kScaleTolerance = 0.0001;
// The track bar's thickness at 96 dpi.
constexpr int32_t kTrackThickness = 6;
// The least change of a position that counts.
constexpr double kPositionEpsilon = 1e-7;
// The track's colour where the styles name none: this far from the
// background towards the text.
constexpr double kTrackLevel = 0.3;

// In the default rounding mode ties go to the even number: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundEven(double V) { return static_cast<int32_t>(std::nearbyint(V)); }

TImage* LoadSkin(const String& Name) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!FindResourceData(Name, RT_RCDATA, data, size)) return nullptr;
  return LoadImageFromData(std::string(reinterpret_cast<const char*>(data), size), Name + u".bmp");
}

// The level-0 picture as 32-bit pixels with alpha; owned by the image.
TDirectBitmap* Pixels32(TImage* Image) {
  if (!Image || !Image->Store) return nullptr;
  auto* b = dynamic_cast<TDirectBitmap*>(Image->Store->GetBitmap(0, pfA8R8G8B8(), TDirectBitmap::ClassInfo()));
  return b && b->BytesPerPixel() == 4 ? b : nullptr;
}

TStylesStore* StoreOf(TFrameControl* Control) {
  TControlStyles* styles = Control->GetStyles();
  return styles ? styles->Store.get() : nullptr;
}

}  // namespace

// ---- pictures ----

TImage* LoadMediaButtonStrip(int32_t Kind) {
  return LoadSkin(Kind == mbWideStrip ? u"MediaButtonsA" : u"MediaButtonsB");
}

// Values in between take the next lower picture, so 140 loads the 125 one, and anything below 125
// loads the 100 one.
TImage* LoadMediaThumb(int32_t Percent) {
  return LoadSkin(Percent >= 150 ? u"MediaThumb150" : Percent >= 125 ? u"MediaThumb125" : u"MediaThumb100");
}

// Each frame is stretched by itself, so the new strip still divides evenly. Six frames of 19 at
// scale 1.25 become 24 pixels each (23.75 rounded), 144 in all; scaling the whole strip of 114
// would give 142, which six does not divide. The source strip stays the caller's to release.
TImage* ScaleMediaStrip(TImage* Strip, int32_t FrameCount, double Scale) {
  TDirectBitmap* src = Pixels32(Strip);
  if (!src || FrameCount < 1 || !CreateImageFromBitmap) return nullptr;
  const int32_t f = src->Width / FrameCount, h = src->Height;
  const int32_t f2 = RoundEven(f * Scale), h2 = RoundEven(h * Scale);
  if (f < 1 || f2 < 1 || h2 < 1) return nullptr;
  auto dst = TRefPtr<TDirectBitmap>::Adopt(new TDirectBitmap(FrameCount * f2, h2, pfA8R8G8B8()));
  T9Patch patch;
  for (int32_t i = 0; i < FrameCount; ++i) {
    patch.SetBitmapRect(src, TRect{i * f, 0, (i + 1) * f, h}, kSkinMargin, kSkinMargin, kSkinMargin, kSkinMargin);
    DrawNinePatch(dst.get(), TRect{i * f2, 0, (i + 1) * f2, h2}, patch);
  }
  return CreateImageFromBitmap(dst.release(), true, Strip->Params.FileName);
}

// ---- button ----

void TFrameMediaButton::Cleanup() {
  // Flag and pointer are cleared as the reference is given up, so a second Cleanup releases
  // nothing.
  if (std::exchange(HasImage, false)) TRefObject::Release(std::exchange(Image, nullptr));
  DisabledGlyph = nullptr;
  TFrameControl::Cleanup();
}

// Whichever way the image comes in, the button ends up with one reference of its own: a borrowed
// image gets an extra one first, a handed over one brings it along. A null image just empties the
// button.
void TFrameMediaButton::SetImage(TImage* AImage, bool HandedOver, int32_t AFrameCount) {
  if (std::exchange(HasImage, false)) TRefObject::Release(std::exchange(Image, nullptr));
  Image = nullptr;
  if (AImage) {
    if (!HandedOver) TRefObject::AddRef(AImage);
    // The dark theme turns the dark glyphs light; the light theme hands the
    // same image back.
    if (TStylesStore* store = StoreOf(this)) AImage = store->RecolorImage(AImage);
    Image = AImage;
    HasImage = AImage != nullptr;
  }
  // FrameWidth divides by this count and GlyphFrame needs an upper bound that is not negative.
  FrameCount = std::max(AFrameCount, 1);
  DisabledGlyph = nullptr;
  DisabledFrame = -1;
  // ConstrainSize replaces the old size passed here with that of one frame.
  SetSize(Width, Height);
  Invalidate();
}

void TFrameMediaButton::SetImageIndex(int32_t Index) {
  if (Index == ImageIndex) return;
  ImageIndex = Index;
  Invalidate();
}

void TFrameMediaButton::SetHoverEffect(bool Value) {
  if (Value == HoverEffect) return;
  HoverEffect = Value;
  Invalidate();
}

int32_t TFrameMediaButton::FrameWidth() const { return Image ? Image->Width() / FrameCount : 0; }

// With six frames, ImageIndex 0 to 3 gives frames 2 to 5, and a larger index stays at 5. Negative
// indexes fall back to the background frames: -1 gives frame 1, and -2 or less gives frame 0. The
// sum is made in 64 bits so that a huge index cannot overflow.
int32_t TFrameMediaButton::GlyphFrame() const {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t(ImageIndex) + 2, 0, FrameCount - 1));
}

void TFrameMediaButton::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  TFrameControl::ConstrainSize(NewWidth, NewHeight);
  if (!Image) return;
  NewWidth = FrameWidth();
  NewHeight = Image->Height();
}

void TFrameMediaButton::GetDrawBounds(TRect& R) {
  // A pressed glyph moves one pixel right and down.
  const int32_t extra = Pressed ? 1 : 0;
  fu::UnionRect(R, TRect{0, 0, Width + extra, Height + extra});
}

// The rectangle is one frame wide and the whole strip is placed so that the wanted frame falls
// into it. Frame 2 of a 19-pixel strip at DX 0 puts the strip at -38, and its columns 38 to 56
// show.
void TFrameMediaButton::DrawFrame(TDrawSurfaceEx* Surface, TImage* Strip, int32_t Frame, int32_t DX, int32_t DY) {
  const int32_t f = FrameWidth();
  Surface->DrawImage(Strip, TRect{DX, DY, DX + f, DY + Strip->Height()}, DX - Frame * f, DY);
}

void TFrameMediaButton::DrawDisabledGlyph(TDrawSurfaceEx* Surface) {
  const int32_t g = GlyphFrame(), f = FrameWidth(), h = Image->Height();
  // One faded glyph is kept, for the frame it was made from. A new ImageIndex makes this test fail
  // and rebuilds it; SetImage clears it, since another strip may use the same frame number.
  if (DisabledFrame != g || !DisabledGlyph) {
    DisabledGlyph = nullptr;
    DisabledFrame = g;
    TDirectBitmap* src = Pixels32(Image);
    if (!src || f < 1 || h < 1 || !CreateImageFromBitmap) return;
    auto* b = new TDirectBitmap(f, h, pfA8R8G8B8());
    b->CopyRect(TRect{0, 0, f, h}, src, TPoint{g * f, 0});
    // Shifting by 25 keeps the upper seven bits of the alpha, which halves it: 255 becomes 127 and
    // 200 becomes 100. The colour bits stay as they are.
    for (auto& row : b->Rows32)
      for (uint32_t& p : row) p = (p & 0x00FFFFFFu) | (p >> 25) << 24;
    DisabledGlyph = TRefPtr<TImage>::Adopt(CreateImageFromBitmap(b, true, String()));
  }
  if (DisabledGlyph) Surface->DrawImage(DisabledGlyph.get(), TRect{0, 0, f, h}, 0, 0);
}

void TFrameMediaButton::Paint(TDrawSurfaceEx* Surface) {
  TFrameControl::Paint(Surface);
  if (!Image || FrameWidth() < 1) return;
  const bool enabled = GetEnabled();
  const int32_t g = GlyphFrame();
  if (enabled && Pressed) {
    DrawFrame(Surface, Image, 1, 0, 0);
    const int32_t shift = NoPressShift ? 0 : 1;
    DrawFrame(Surface, Image, g, shift, shift);
    return;
  }
  // Without HoverEffect frame 0 is the permanent background, also behind a disabled glyph; with
  // it, the frame appears only while Hot is set.
  if (!HoverEffect || Hot) DrawFrame(Surface, Image, 0, 0, 0);
  if (enabled)
    DrawFrame(Surface, Image, g, 0, 0);
  else
    DrawDisabledGlyph(Surface);
}

void TFrameMediaButton::MouseEvent(fu::TMouseData& Mouse) {
  TFrameControl::MouseEvent(Mouse);
  if (!GetEnabled()) return;
  const bool inside = PtInControl(Mouse.Pos.X, Mouse.Pos.Y);
  switch (Mouse.Kind) {
    case fu::fmDown:
      if (Mouse.Button == 1) {
        Pressed = true;
        Invalidate();
      }
      break;
    case fu::fmMove:
      if (Mouse.State & fu::fsLeft) {
        // Dragged out of the button it lets go; dragged back in it is
        // pressed again.
        if (inside != Pressed) {
          Hot = inside;
          Pressed = !Pressed;
          Invalidate();
        }
      } else if (!Mouse.GetButtons() && Hot != inside) {
        Hot = inside;
        if (HoverEffect) Invalidate();
      }
      break;
    case fu::fmUp:
      // Dragging out has already cleared Pressed, so a release outside the button makes no click.
      // Click comes last so that its handler finds the button released.
      if (Mouse.Button == 1 && Pressed) {
        Pressed = false;
        Invalidate();
        Click();
      }
      break;
    default: break;
  }
}

void TFrameMediaButton::MouseLeave(TDrawFrame* AFrame) {
  TFrameControl::MouseLeave(AFrame);
  if (!std::exchange(Hot, false)) return;
  // Without HoverEffect the picture does not depend on Hot, so no repaint is needed.
  if (HoverEffect) Invalidate();
}

void TFrameMediaButton::EnabledChanged() {
  TFrameControl::EnabledChanged();
  // MouseEvent ignores a disabled button, so the coming release could not clear the press.
  if (!GetEnabled()) Pressed = false;
  Invalidate();
}

TFrameMediaButton* CreateMediaButton(TDrawFrame* Frame, int32_t Kind) {
  auto* button = new TFrameMediaButton(Frame);
  TImage* strip = LoadMediaButtonStrip(Kind);
  int32_t count = kSmallStripFrames;
  // The frames must be counted before scaling. A strip 176 wide holds 8 frames; at scale 1.5 it is
  // 264 wide, and dividing that by 22 would wrongly give 12.
  if (Kind == mbWideStrip) count = strip ? std::max(strip->Width() / kWideStripFrameWidth, 1) : 1;
  double sx = 1, sy = 1;
  button->GetScaleFactors(sx, sy);
  if (strip && std::fabs(sx - 1) > kScaleTolerance) {
    TImage* scaled = ScaleMediaStrip(strip, count, sx);
    TRefObject::Release(strip);
    strip = scaled;
  }
  button->SetImage(strip, true, count);
  return button;
}

// ---- tracker ----

void TFrameMediaTracker::Cleanup() {
  if (std::exchange(HasThumb, false)) TRefObject::Release(std::exchange(Thumb, nullptr));
  TrackImage = nullptr;
  TFrameControl::Cleanup();
}

// The result is in units of 1/Precision pixel, or whole pixels below 2. With Width 210, a thumb of
// 10, Position 0.5 and Precision 4 it is 4 x 200 x 0.5 = 400, that is 100 pixels.
int32_t TFrameMediaTracker::ThumbOffset() {
  const double travel = double(Width) - ThumbWidth();
  return RoundEven(std::max(Precision, 1) * travel * double(Position));
}

TRect TFrameMediaTracker::ThumbRect() {
  if (!Thumb || !Frame || !GetEnabled()) return TRect{};
  const int32_t off = ThumbOffset(), tw = ThumbWidth(), th = ThumbHeight();
  // Fractional offsets are rounded outwards to cover every touched pixel: 401 at Precision 4 is
  // 100.25, and a thumb 10 wide then spans 100 to 111.
  if (Precision < 2) return TRect{off, 0, off + tw, th};
  const double x = double(off) / Precision;
  return TRect{static_cast<int32_t>(std::trunc(x)), 0, static_cast<int32_t>(std::ceil(x + tw)), th};
}

bool TFrameMediaTracker::SetPositionValue(float Value) {
  Value = std::clamp(Value, 0.0f, 1.0f);
  // Also what keeps a value that is no number out.
  if (!(std::fabs(double(Value) - double(Position)) >= kPositionEpsilon)) return false;
  const int32_t before = ThumbOffset();
  // The value is kept even if the thumb stays put. With a travel of 200 whole pixels, going from
  // 0.5 to 0.501 leaves the offset at 100: Position is updated, but there is no event and the
  // result is false.
  Position = Value;
  if (ThumbOffset() == before) return false;
  Invalidate();
  Changed(0);
  return true;
}

bool TFrameMediaTracker::SetPosition(float Value, bool Notify) {
  // During a real drag the user's own release will send the closing change, so none is added here
  // and Dragging stays set.
  if (!Notify || Dragging) return SetPositionValue(Value);
  bool moved = false;
  {
    Dragging = true;
    // The guard clears Dragging when the block ends, even by an exception, and before the final
    // Changed below. That last change is sent whether or not the thumb moved.
    struct TClear {
      bool& Flag;
      ~TClear() { Flag = false; }
    } clear{Dragging};
    moved = SetPositionValue(Value);
  }
  Changed(0);
  return moved;
}

void TFrameMediaTracker::SetPrecision(int32_t Value) {
  if (Value == Precision) return;
  Precision = Value;
  Invalidate();
}

void TFrameMediaTracker::SetThumbImage(TImage* Image, bool HandedOver) {
  if (std::exchange(HasThumb, false)) TRefObject::Release(std::exchange(Thumb, nullptr));
  Thumb = Image;
  if (Image) {
    if (!HandedOver) TRefObject::AddRef(Image);
    HasThumb = true;
  }
  SetSize(Width, Height);
  Invalidate();
}

// The position is the mouse point less half the thumb, over the travel: X 60 with Width 210 and a
// thumb of 10 gives 55 / 200 = 0.275. Points beyond the ends are clamped by SetPositionValue, and
// without any travel the position is 0, which avoids a division by zero.
int32_t TFrameMediaTracker::SetPositionFromMouse(int32_t X) {
  const int32_t tw = ThumbWidth();
  const int32_t travel = Width - tw;
  const int32_t before = ThumbOffset();
  SetPositionValue(travel < 1 ? 0.0f : static_cast<float>((X - tw * 0.5) / travel));
  return ThumbOffset() != before ? travel : 0;
}

void TFrameMediaTracker::MouseEvent(fu::TMouseData& Mouse) {
  TFrameControl::MouseEvent(Mouse);
  if (!Thumb) return;
  switch (Mouse.Kind) {
    case fu::fmDown:
      if (Mouse.Button == 1 && GetEnabled()) {
        Dragging = true;
        // A thumb that moved has already sent its change. Otherwise one is sent here, so listeners
        // learn that Dragging was set even when the press lands on the thumb's centre.
        if (!SetPositionFromMouse(Mouse.Pos.X)) Changed(0);
      }
      break;
    case fu::fmMove:
      if (Dragging && (Mouse.State & fu::fsLeft)) SetPositionFromMouse(Mouse.Pos.X);
      break;
    case fu::fmUp:
      if (Mouse.Button == 1 && Dragging) {
        // Cleared before the last move, so the change that follows already shows the drag as
        // ended.
        Dragging = false;
        if (!SetPositionFromMouse(Mouse.Pos.X)) Changed(0);
      }
      break;
    default: break;
  }
}

void TFrameMediaTracker::EnabledChanged() {
  TFrameControl::EnabledChanged();
  // Disabling ends a running drag with the same closing change as a release; the later mouse-up
  // then finds Dragging clear and does nothing.
  if (!GetEnabled() && std::exchange(Dragging, false)) Changed(0);
  Invalidate();
}

void TFrameMediaTracker::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  TFrameControl::ConstrainSize(NewWidth, NewHeight);
  NewWidth = std::max(NewWidth, ThumbWidth());
  NewHeight = std::max(NewHeight, ThumbHeight());
}

int32_t TFrameMediaTracker::GetWidth() { return ThumbWidth(); }

int32_t TFrameMediaTracker::GetHeight(int32_t) { return std::max(ThumbHeight(), ScaleY(kTrackThickness)); }

void TFrameMediaTracker::GetDrawBounds(TRect& R) { fu::UnionRect(R, TRect{0, 0, Width, Height}); }

void TFrameMediaTracker::Paint(TDrawSurfaceEx* Surface) {
  TFrameControl::Paint(Surface);
  const int32_t t = ScaleY(kTrackThickness), w = Width, h = Height, tw = ThumbWidth();
  TRect track{1, (h - t) / 2, w - 1, (h + t) / 2};
  // Both ends are pulled in to just under the thumb's centre at its end positions, less 2 pixels.
  // A thumb of 11 in a width of 211 gives a track from 4 to 206.
  if (InsetTrack && Thumb) {
    track.Left += tw / 2 - 2;
    track.Right -= tw - tw / 2 - 2;
  }
  if (!HideTrack && !track.IsEmpty()) {
    // The colour is looked up only when the bar is built: "ScrollDef" from the styles, else a
    // level between background and text, or a fixed grey without a store.
    if (!TrackImage || TrackImage->Width() != track.Width() || TrackImage->Height() != track.Height()) {
      TStylesStore* store = StoreOf(this);
      const TFColorA color = store ? store->GetColor(u"ScrollDef", store->LevelColor(kTrackLevel)) : 0xFF808080u;
      TrackImage = TRefPtr<TImage>::Adopt(
          CreateRoundRectImage(track.Width(), track.Height(), static_cast<float>(track.Height()) / 4.0f, color));
    }
    if (TrackImage) Surface->DrawImage(TrackImage.get(), track, track.Left, track.Top);
  }
  if (!Thumb || !GetEnabled()) return;
  const TRect all{0, 0, w, h};
  // Whole-pixel offsets can be drawn directly; finer steps need the draw parameters below, which
  // take a fractional shift.
  if (Precision < 2) {
    Surface->DrawImage(Thumb, all, ThumbOffset(), 0);
    return;
  }
  tqDrawSurface::TImageDrawParams params;
  tqDrawSurface::InitImageDrawParams(params);
  tqDrawSurface::OffsetImageDrawParams(params, static_cast<float>(double(ThumbOffset()) / Precision), 0);
  Surface->DrawImageEx(Thumb, all, params);
  tqDrawSurface::FreeImageDrawTag(params);
}

TFrameMediaTracker* CreateMediaTracker(TDrawFrame* Frame, double ScaleX, double ScaleY) {
  auto* tracker = new TFrameMediaTracker(Frame);
  double fx = 1, fy = 1;
  tracker->GetScaleFactors(fx, fy);
  const int32_t p = RoundEven(100 * fx);
  // The largest picture not above the scale is taken and then stretched up. At 140 percent the
  // base is 125, and a thumb 20 wide becomes 2800 / 125 = 22. Below 100 percent the 100 picture is
  // used unshrunk unless ScaleX or ScaleY differs from 1.
  const int32_t base = p < 125 ? 100 : p >= 150 ? 150 : 125;
  TImage* thumb = LoadMediaThumb(base);
  if (thumb && (p > base || ScaleX != 1 || ScaleY != 1)) {
    // Integer division of the rounded product, as the sizes were chosen.
    const int32_t w = RoundEven(double(thumb->Width()) * p * ScaleX) / base;
    const int32_t h = RoundEven(double(thumb->Height()) * p * ScaleY) / base;
    T9PatchArray patches(1);
    patches[0].SetBitmap(Pixels32(thumb), kSkinMargin, kSkinMargin, kSkinMargin, kSkinMargin);
    TImage* stretched = RenderNinePatchLayers(w, h, patches, 1, &thumb->Params);
    // The old thumb may go only now: the patches read its pixels and the rendering is given its
    // Params.
    TRefObject::Release(thumb);
    thumb = stretched;
  }
  if (TControlStyles* styles = tracker->GetStyles(); thumb && styles) {
    TImage* tinted = TintImage(thumb, styles->SelFill);
    TRefObject::Release(thumb);
    thumb = tinted;
  }
  tracker->SetThumbImage(thumb, true);
  // GetWidth and GetHeight read the thumb, so it has to be set first. The tracker starts as wide
  // as its thumb, and until it is widened there is no travel and the offset stays 0.
  tracker->SetSize(tracker->GetWidth(), tracker->GetHeight(0));
  return tracker;
}
