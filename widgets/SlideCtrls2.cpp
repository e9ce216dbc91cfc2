/*
 * Lays out and draws slide thumbnails with a caption and a soft shadow. A theme supplies margins
 * and font, from which the item derives its picture and caption areas; pictures come from outside
 * through request callbacks and are handed back to SetPicture. Caption controls and shadows are
 * made only while an item is on screen, and are dropped when text, font, picture or size make them
 * stale. Shadows are stretched from one drawn source and shared through a global cache, which
 * exists between InstallSlideCtrls and DoneSlideCtrls.
 */
#include "widgets/SlideCtrls2.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "controls/tqNinePatchUtils.h"
#include "surfaces/tqDrawSurface.h"
#include "widgets/tqListView3.h"

// ---- theme -----------------------------------------------------------------

TSlideTheme::TSlideTheme(TDrawFrame* AFrame) : TFrameControl(AFrame) {}

namespace {

double HorizontalScale(TFrameControl* Item) {
  double fx = 1, fy = 1;
  Item->GetScaleFactors(fx, fy);
  return fx;
}

}  // namespace

TSize TSlideTheme::CaptionSize(TFrameControl* Item, int32_t W) {
  if (!ShowCaption) return TSize{0, 0};
  const double s = HorizontalScale(Item);
  TFontMetrics m;
  if (Item->Frame) Item->Frame->GetFontMetrics(m, CaptionFont);
  // Margins are scaled and cut to whole pixels one by one: W 200 with margins of 6 at scale 1.5
  // leaves 200 - 9 - 9 = 182.
  return TSize{W - static_cast<int32_t>(MarginLeft * s) - static_cast<int32_t>(MarginRight * s), m.Height};
}

TRect TSlideTheme::CaptionRect(TFrameControl* Item, int32_t W, int32_t H) {
  const TSize c = CaptionSize(Item, W);
  const double s = HorizontalScale(Item);
  const int32_t x = static_cast<int32_t>(MarginLeft * s);
  // The caption hangs from the bottom edge: with H 150, a margin of 8, scale 1 and a font 14 high
  // it covers 128 to 142.
  const int32_t y = H - static_cast<int32_t>(MarginBottom * s) - c.Height;
  return TRect{x, y, x + c.Width, y + c.Height};
}

TRect TSlideTheme::PictureArea(TFrameControl* Item, int32_t W, int32_t H) {
  const int32_t l = Item->ScaleX(MarginLeft), t = Item->ScaleY(MarginTop);
  int32_t w = W - l - Item->ScaleX(MarginRight);
  int32_t h = H - t - Item->ScaleY(MarginBottom);
  // The caption takes its height and a gap of 8 from the picture. An unscaled 200 x 150 item with
  // margins 6, 8, 6, 8 and a caption 14 high gets (6, 8)-(194, 120).
  if (ShowCaption) h -= CaptionSize(Item, W).Height + Item->ScaleY(8);
  return TRect{l, t, l + w, t + h};
}

TSlideTheme* CreateDefaultSlideTheme(TControlStyles* Styles, TDrawFrame* AFrame) {
  auto* theme = new TSlideTheme(AFrame);
  if (Styles) theme->CaptionFont = Styles->DefFont;
  theme->MarginLeft = 6;
  theme->MarginTop = 8;
  theme->MarginRight = 6;
  theme->MarginBottom = 8;
  return theme;
}

// Null until InstallSlideCtrls sets it; an item made earlier falls back to
// CreateDefaultSlideTheme.
TSlideThemeFactory DefaultSlideThemeFactory = nullptr;

// ---- shadows ---------------------------------------------------------------

namespace {

constexpr int32_t kShadowSourceW = 139, kShadowSourceH = 125, kShadowInset = 30;
// How far the shadow image reaches beyond the picture on each side.
constexpr int32_t kShadowLeft = 8, kShadowTop = 8, kShadowRight = 12, kShadowBottom = 12;
// Shadows of pictures with both sides below this are kept by size, which also lets each side fit
// into 16 bits of the key.
constexpr int32_t kMaxKeptShadow = 1024;

// The shadow source: a black body a little larger than the picture (which
// covers the source from (8, 8) to 12 pixels before the far edges), moved
// down and right, with a soft falloff.
TDirectBitmap* DrawShadowSource() {
  auto* b = new TDirectBitmap(kShadowSourceW, kShadowSourceH, pfA8R8G8B8());
  const float l = 7, t = 8, r = kShadowSourceW - 8, bottom = kShadowSourceH - 7;
  for (int32_t y = 0; y < kShadowSourceH; ++y)
    for (int32_t x = 0; x < kShadowSourceW; ++x) {
      const float px = x + 0.5f, py = y + 0.5f;
      // Distance from the pixel's centre to the body, 0 inside it. Inside, the alpha is therefore
      // 110; 4 pixels out it is 110 * exp(-16 / 12), about 29.
      const float dx = std::max({l - px, 0.0f, px - r}), dy = std::max({t - py, 0.0f, py - bottom});
      const float d = std::hypot(dx, dy);
      const float a = 110.0f * std::exp(-(d * d) / 12.0f);
      // Only the alpha byte is set, the colour stays black.
      b->Rows32[size_t(y)][size_t(x)] = static_cast<uint32_t>(std::lround(a)) << 24;
    }
  return b;
}

TShadowCache* ShadowCache_ = nullptr;

}  // namespace

TShadowCache::TShadowCache() : Rendered_(MakeRef<TImageCache>()) {
  TRefPtr<TDirectBitmap> source = TRefPtr<TDirectBitmap>::Adopt(DrawShadowSource());
  // The insets mark off the corners, which keep their size while the parts between them stretch to
  // the wanted size.
  Source_.SetBitmap(source.get(), kShadowInset, kShadowInset, kShadowInset, kShadowInset);
}

TImage* TShadowCache::Render(int32_t W, int32_t H) {
  // The key is the size of the whole shadow image, not of the picture as in Kept_.
  const std::string key = std::to_string(W) + "," + std::to_string(H);
  if (TImage* found = Rendered_->FindImage(key)) return found;
  const T9PatchArray patches{Source_};
  TImage* image = RenderNinePatchLayers(W, H, patches, 1, nullptr);
  if (image) {
    ++RenderCount;
    Rendered_->AddImage(key, image);
  }
  return image;
}

// Returns a shadow with a reference that the caller must release, or null for an empty picture.
// Offset is set in both cases. A 100 x 80 picture gets a 120 x 100 image, to be drawn 8 pixels
// left of and above the picture.
TImage* TShadowCache::GetShadow(int32_t W, int32_t H, TPoint& Offset) {
  Offset = TPoint{-kShadowLeft, -kShadowTop};
  if (W < 1 || H < 1) return nullptr;
  const bool keep = W < kMaxKeptShadow && H < kMaxKeptShadow;
  // Width in the upper half, height in the lower: 300 x 200 gives 0x012C00C8. The key is used only
  // when keep holds, so two sizes cannot share one.
  const uint32_t id = (uint32_t(W) << 16) | uint32_t(H);
  if (keep) {
    auto found = Kept_.find(id);
    if (found != Kept_.end()) {
      TRefObject::AddRef(found->second);
      return found->second;
    }
  }
  TImage* shadow = Render(W + kShadowLeft + kShadowRight, H + kShadowTop + kShadowBottom);
  if (shadow && keep) {
    // This second reference belongs to Kept_ and is released in Cleanup; the first goes to the
    // caller.
    TRefObject::AddRef(shadow);
    Kept_[id] = shadow;
  }
  return shadow;
}

void TShadowCache::Cleanup() {
  for (auto& [id, image] : Kept_) TRefObject::Release(image);
  Kept_.clear();
  Rendered_.reset();
  Source_.Clear();
  TRefObject::Cleanup();
}

TShadowCache* GetShadowCache() { return ShadowCache_; }

void InstallSlideCtrls() {
  DefaultSlideThemeFactory = CreateDefaultSlideTheme;
  // A repeated call keeps the cache that is there, with its shadows.
  if (!ShadowCache_) ShadowCache_ = new TShadowCache;
}

void DoneSlideCtrls() {
  if (ShadowCache_) TRefObject::Release(ShadowCache_);
  // Items test GetShadowCache for null and then go without new shadows; the ones they hold have
  // references of their own.
  ShadowCache_ = nullptr;
}

// ---- the item --------------------------------------------------------------

TFrameSlideItem::TFrameSlideItem(TFrameListView* AOwnerListView, TDrawFrame* AFrame, TSlideThemeFactory AThemeFactory)
    : TFrameControl(AFrame), ThemeFactory(AThemeFactory), OwnerListView(AOwnerListView) {
  // The item's own factory goes first, then the installed default, then the built-in one.
  // ThemeFactory keeps what the caller passed, so that Clone can pass it on.
  TSlideThemeFactory factory = ThemeFactory ? ThemeFactory : DefaultSlideThemeFactory;
  if (!factory) factory = CreateDefaultSlideTheme;
  Theme = factory(GetStyles(), CreateChildFrame());
  // The theme only supplies measures and a font, so it is never to be seen as a control itself.
  if (Theme) Theme->SetVisible(false);
}

void TFrameSlideItem::SetKey(const String& AKey) {
  Key = AKey;
  // With the source size unknown, the next RequestPicture cannot take the old picture as good
  // enough. The old picture stays until a new one is set.
  SourceSize = TSize{0, 0};
}

String TFrameSlideItem::GetKey() { return Key; }

TFrameSlideItem* TFrameSlideItem::Clone(TDrawFrame* AFrame) {
  auto* item = new TFrameSlideItem(OwnerListView, AFrame, ThemeFactory);
  item->Assign(this);
  return item;
}

TRect TFrameSlideItem::GetPictureArea() {
  return Theme ? Theme->PictureArea(this, Width, Height) : TRect{0, 0, Width, Height};
}

TRect TFrameSlideItem::GetCaptionRect() {
  // Without a theme the caption is an empty strip at the bottom edge.
  return Theme ? Theme->CaptionRect(this, Width, Height) : TRect{0, Height, Width, Height};
}

TSize TFrameSlideItem::FittedSize() {
  const TRect p = GetPictureArea();
  // Until a picture arrives, its place is held by a 3:2 shape.
  const int32_t w = Picture ? Picture->Width() : 3, h = Picture ? Picture->Height() : 2;
  return FitSize(w, h, p.Right - p.Left, p.Bottom - p.Top);
}

bool TFrameSlideItem::RequestPicture(bool Force) {
  const TRect a = GetPictureArea();
  const TSize area{a.Right - a.Left, a.Bottom - a.Top};
  // Nothing is asked for when the picture fits the area and is already as large as its source: an
  // 80 x 60 source shown at 80 x 60 gains nothing from a larger area. A picture reduced from 4000
  // x 3000 is requested again, as is one whose source size is unknown.
  if (!Force && Picture && Picture->Width() <= area.Width && Picture->Height() <= area.Height &&
      SourceSize.Width > 0 && SourceSize.Height > 0 && SourceSize.Width <= Picture->Width() &&
      SourceSize.Height <= Picture->Height())
    return false;
  // Withdraws an earlier request for the key first, as it may have been made for another area.
  if (OnCancelRequest) OnCancelRequest(this, Key, area);
  if (OnRequestPicture) OnRequestPicture(this, Key, area);
  return true;
}

bool TFrameSlideItem::SetPicture(TImage* Image, const TSize& BoxSize, const TSize& ASourceSize, bool Force) {
  const TRect a = GetPictureArea();
  // A picture made for a smaller box than the present area is refused, for instance when the item
  // has grown since the request. On false the item has not taken the image; on true it owns it.
  if (!Force && (BoxSize.Width < a.Right - a.Left || BoxSize.Height < a.Bottom - a.Top)) return false;
  SourceSize = ASourceSize;
  // Setting the image the item already holds must not free it.
  if (Picture != Image) FreeAndNilIfAssigned(Picture);
  Picture = Image;
  // Dropped even if the size stays the same, because the new picture may have alpha and then gets
  // no shadow.
  FreeAndNilIfAssigned(Shadow);
  UpdateIfVisible();
  Invalidate();
  return true;
}

void TFrameSlideItem::SetCaption(const String& Text) {
  if (Text == Caption) return;
  Caption = Text;
  if (CaptionControl) TRefObject::Free(CaptionControl);
  // UpdateCaptionAndShadow makes a new control from the new text once the item is on screen.
  CaptionControl = nullptr;
  Invalidate();
  UpdateIfVisible();
}

void TFrameSlideItem::SetFont(const TFontParams& Font) {
  if (Theme) Theme->CaptionFont = Font;
  if (CaptionControl) TRefObject::Free(CaptionControl);
  CaptionControl = nullptr;
  Invalidate();
  UpdateIfVisible();
}

void TFrameSlideItem::Assign(TFrameSlideItem* Other) {
  if (!Other || Other == this) return;
  SetName(GetName(Other));
  SetCaption(Other->Caption);
  if (Other->Theme) SetFont(Other->Theme->CaptionFont);
  // Set directly, as SetKey would clear the source size, which is copied too.
  Key = Other->Key;
  SourceSize = Other->SourceSize;
  FreeAndNilIfAssigned(Picture);
  FreeAndNilIfAssigned(Shadow);
  // Each item frees its own picture, so the two must not share one.
  if (Other->Picture) Picture = Other->Picture->Clone();
  SetSize(Other->Width, Other->Height);
  OnRequestPicture = Other->OnRequestPicture;
  OnCancelRequest = Other->OnCancelRequest;
  OnIsVisible = Other->OnIsVisible;
  // Comes after the callbacks are copied, so the forced request goes to the ones of the other
  // item.
  RequestPicture(true);
}

TRect TFrameSlideItem::GetPictureRect() {
  const TRect p = GetPictureArea();
  const TSize f = FittedSize();
  const int32_t x = p.Left + (p.Right - p.Left - f.Width) / 2;
  // Centred across and resting on the bottom of the area: 100 x 80 in (6, 8)-(194, 120) gives (50,
  // 40)-(150, 120).
  return TRect{x, p.Bottom - f.Height, x + f.Width, p.Bottom};
}

bool TFrameSlideItem::IsOnScreen() {
  // The callback overrules the list view; an item with neither counts as on screen.
  if (OnIsVisible) return OnIsVisible(this);
  return OwnerListView ? OwnerListView->IsControlVisible(this) : true;
}

void TFrameSlideItem::UpdateCaptionAndShadow() {
  if (!Theme) return;
  if (Theme->ShowCaption) {
    if (!CaptionControl) {
      CaptionControl = new TFrameCaption(CreateChildFrame());
      CaptionControl->SetFont(Theme->CaptionFont, 0);
      CaptionControl->SetAlignment(caCenter);
      CaptionControl->SetText(Caption);
    }
    const TRect r = GetCaptionRect();
    const int32_t w = r.Right - r.Left;
    CaptionControl->SetSize(w, CaptionControl->GetHeight(w));
    // Centres the text in its strip; one taller than the strip starts at its top instead of
    // reaching up into the picture.
    CaptionControl->SetPosition(r.Left, r.Top + std::max(0, (r.Bottom - r.Top) - CaptionControl->Height) / 2);
  }
  const TSize f = FittedSize();
  // A shadow fits one picture size only.
  if (f.Width != ShadowSize.Width || f.Height != ShadowSize.Height) FreeAndNilIfAssigned(Shadow);
  if (!Shadow) {
    // A picture with alpha gets none, since the rectangular shadow would show through it.
    const bool transparent = Picture && Picture->Params.PixelFormat && Picture->Params.PixelFormat->HasAlpha;
    if (!transparent && f.Width >= 1 && f.Height >= 1 && GetShadowCache())
      Shadow = GetShadowCache()->GetShadow(f.Width, f.Height, ShadowOffset);
    ShadowSize = f;
  }
}

void TFrameSlideItem::UpdateIfVisible() {
  // Items out of sight skip the work and catch up when Moved or a later change finds them on
  // screen.
  if (IsOnScreen()) UpdateCaptionAndShadow();
}

void TFrameSlideItem::Moved() {
  TFrameControl::Moved();
  UpdateIfVisible();
}

void TFrameSlideItem::Resize() {
  TFrameControl::Resize();
  RequestPicture(false);
  UpdateIfVisible();
}

void TFrameSlideItem::GetFontParams(TFontParams& Font) {
  if (Theme)
    Font = Theme->CaptionFont;
  else
    TFrameControl::GetFontParams(Font);
}

void TFrameSlideItem::Paint(TDrawSurfaceEx* Surface) {
  if (!Surface) return;
  const TRect all{0, 0, Width, Height};
  if (!IsOnScreen()) {
    Surface->FillRect(all, 0xFFFFFFFFu);
    return;
  }
  const TRect p = GetPictureArea();
  const int32_t pw = p.Right - p.Left, ph = p.Bottom - p.Top;
  const TSize f = FittedSize();
  const bool caption = Theme && Theme->ShowCaption;
  // Drawn before the picture, which covers its middle. A placeholder gets a shadow only when there
  // is a caption.
  if (Shadow && (caption || Picture)) {
    // With a caption the picture rests on the bottom of its area, without one it is centred; the
    // picture's own offsets below follow the same rule.
    const int32_t d = caption ? ph - f.Height : (ph - f.Height) / 2;
    Surface->DrawImage(Shadow, all, p.Left + (pw - f.Width) / 2 + ShadowOffset.X, p.Top + d + ShadowOffset.Y);
  }
  if (!Picture) {
    const int32_t x = p.Left + (pw - f.Width) / 2;
    TControlStyles* styles = GetStyles();
    Surface->FillRect(TRect{x, p.Bottom - f.Height, x + f.Width, p.Bottom}, styles ? styles->DkShadow3D : 0xFF404040u);
    return;
  }
  const int32_t iw = Picture->Width(), ih = Picture->Height();
  // A picture that matches the area in one direction is drawn unscaled. Otherwise the smaller
  // factor keeps the proportions: 400 x 300 in 188 x 112 takes min(0.47, 0.373) and comes out
  // about 149 x 112.
  if (pw != iw && ph != ih && iw > 0 && ih > 0) {
    const float k = std::min(float(pw) / float(iw), float(ph) / float(ih));
    const float e = caption ? ph - ih * k : (ph - ih * k) / 2;
    tqDrawSurface::TImageDrawParams params;
    tqDrawSurface::InitImageDrawParams(params);
    params.Offset = TFloatPoint{(pw - iw * k) / 2 + p.Left, p.Top + e};
    tqDrawSurface::SetImageDrawAxes(params, TFloatPoint{k, 0}, TFloatPoint{0, k});
    Surface->DrawImageEx(Picture, all, params);
  } else {
    const int32_t e = caption ? ph - ih : (ph - f.Height) / 2;
    Surface->DrawImage(Picture, all, p.Left + (pw - iw) / 2, p.Top + e);
  }
}

bool TFrameSlideItem::PtInControl(int32_t PX, int32_t PY) {
  if (PX < 0 || PY < 0 || PX >= Width || PY >= Height) return false;
  // While the picture is missing, the whole item can be hit.
  if (!Picture) return true;
  const TRect r = GetPictureRect();
  if (PX >= r.Left && PX < r.Right && PY >= r.Top && PY < r.Bottom) return true;
  if (!CaptionControl) return false;
  const TRect c = GetCaptionRect();
  if (PY < c.Top || PY >= c.Bottom) return false;
  const TPoint at = CaptionControl->GetPosition();
  const bool transparent = CaptionControl->MouseTransparent;
  // Switched off for the test, so that the caption answers by its text, and restored right after.
  CaptionControl->MouseTransparent = false;
  // Tests at half the caption's height, so within the strip only the horizontal position decides.
  const bool hit = CaptionControl->PtInControl(PX - at.X, CaptionControl->Height / 2);
  CaptionControl->MouseTransparent = transparent;
  return hit;
}

void TFrameSlideItem::Cleanup() {
  // Withdraws a request still open, so that no picture is delivered to an item that is going away.
  if (OnCancelRequest) OnCancelRequest(this, Key, TSize{0, 0});
  FreeAndNilIfAssigned(Picture);
  FreeAndNilIfAssigned(Shadow);
  // Only the pointers are cleared here, unlike the picture and shadow, which are freed; code run
  // by the base clean-up then finds null.
  Theme = nullptr;
  CaptionControl = nullptr;
  TFrameControl::Cleanup();
}
