/*
 * Builds and runs the layer drawn over the show: a logo, the navigation bar's pictures and a stack
 * of dialogs. CreateShowOverlay reads the project's settings; the logo and the bar's pictures
 * become records in Images, and NavImage1, NavImage2 and LogoIndex tell which record is which.
 * Draw paints the dialogs and then the records, Update moves the fades on by the clock, and
 * MouseEvent offers input to the dialogs from the top down and then to the bar. Draw and Update
 * depend on each other: a dialog's fade starts only after Draw has marked it as drawn, and Draw
 * clears the change flags that the other methods raise. At the end, a show service wraps the same
 * overlay, with the logo alone, for the encoder.
 */
#include "engine/KivThirdSlide3.h"

#include <algorithm>
#include <cmath>

#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "core/time/zqClock.h"
#include "documents/ini/tqIni.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/tqColorProfile.h"
#include "imaging/tqImage.h"
#include "imaging/tqPixelFormat.h"
#include "drawproxy/KivDrawProxy3.h"
#include "render3d/transitions/ColorGradeGenerator.h"
#include "content/KivTextTypes.h"
#include "slides/show/KivRootItem.h"

namespace {

int32_t RoundInt(double v) {
  // NaN and values beyond the int32 range become 0 instead of reaching the cast.
  if (!(v > -2147483648.0 && v < 2147483647.0)) return 0;
  return static_cast<int32_t>(std::lround(v));
}

double Clamp100(double v) { return std::clamp(v, 0.0, 100.0); }

// Progress of a fade in percent: 100 once it is over (or has no length).
double FadeProgress(int64_t now, int64_t start, int64_t end) {
  // Testing the length first keeps the division below away from zero. From 1000 to 1500, a time of
  // 1200 gives 40; a time before the start is clamped to 0.
  if (end <= start || now >= end) return 100;
  return Clamp100(static_cast<double>(now - start) / static_cast<double>(end - start) * 100);
}

}  // namespace

// Position 4 and unknown numbers mean the centre.
int32_t LogoAnchorOfPosition(int32_t position) {
  switch (position) {
    case 0:
      return tca_Left;
    case 1:
      return tca_Top;
    case 2:
      return tca_Right;
    case 3:
      return tca_Bottom;
    case 5:
      return tca_LeftTop;
    case 6:
      return tca_RightTop;
    case 7:
      return tca_RightBottom;
    case 8:
      return tca_LeftBottom;
    default:
      return tca_Center;
  }
}

int32_t AnchorOfName(const String& name) {
  // The index in this table is returned as the anchor number, so the order of the names must match
  // the anchor constants.
  static const char16_t* const names[] = {u"Left-Top", u"Top",         u"Right-Top", u"Right", u"Right-Bottom",
                                          u"Bottom",   u"Left-Bottom", u"Left",      u"Center"};
  for (int32_t i = 0; i < 9; ++i)
    if (SameTextIgnoreCase(name, names[i])) return i;
  return tca_Center;
}

// Halves a size as long as it stays at least as large as the size on display, so that the drawing
// only has a small reduction left to do. The outputs are set to the full size before the test, so
// they are defined even when the answer is false. A display height of NaN is refused too.
bool LogoReducedSize(int32_t width, int32_t height, double displayHeight, int32_t& outWidth, int32_t& outHeight) {
  outWidth = width;
  outHeight = height;
  // Below one pixel (and for a size of 0 or less) there is nothing to show,
  // and the halving below would never end.
  if (width <= 0 || height <= 0 || !(displayHeight >= 1)) return false;
  const double ratio = static_cast<double>(width) / height;
  // Each step halves the height at least once it is 2 or more, and the
  // height condition needs 2 x displayHeight >= 2: the loop ends. The guard
  // keeps a side of 1 from being "halved" forever all the same.
  while (displayHeight * ratio * 2 <= outWidth && displayHeight * 2 <= outHeight && (outWidth > 1 || outHeight > 1)) {
    outWidth = (outWidth + 1) / 2;
    outHeight = (outHeight + 1) / 2;
  }
  return true;
}

namespace showengine {

TThirdSlide::TThirdSlide() : Detector(MakeRef<TMouseMoveDetector>()) { ContentChanged = true; }

int64_t TThirdSlide::Now() { return GetClockMs(); }

// Images -----------------------------------------------------------------------------------------------

int32_t TThirdSlide::AddImage(TImage* image, const TImageDrawParams& params, const TRect& rect) {
  // The record is added empty and filled by SetImage, so the scale is worked out in one place.
  // Nothing here removes single records, so the index stays good until Cleanup.
  Images.emplace_back();
  const int32_t index = static_cast<int32_t>(Images.size()) - 1;
  SetImage(index, image, params, rect);
  return index;
}

void TThirdSlide::SetImage(int32_t index, TImage* image, const TImageDrawParams& params, const TRect& rect) {
  if (index < 0 || index >= static_cast<int32_t>(Images.size())) return;
  TOverlayImage& r = Images[static_cast<size_t>(index)];
  r.Image = TRefPtr<TImage>::Share(image);
  r.Params = params;
  r.Position = TFloatPoint{static_cast<float>(rect.Left), static_cast<float>(rect.Top)};
  const int32_t w = image ? image->Width() : 0, h = image ? image->Height() : 0;
  // The scale stretches the image to the rectangle: 200 pixels in a width of 100 give 0.5. A
  // missing or empty image gets 0 instead of a division by zero.
  r.ScaleX = w > 0 ? static_cast<float>(rect.Width()) / static_cast<float>(w) : 0;
  r.ScaleY = h > 0 ? static_cast<float>(rect.Height()) / static_cast<float>(h) : 0;
}

// Loads the logo, shrinks it by halves to near its display size and adds it as a record whose
// rectangle does the remaining scaling. On a screen 1080 high, 10 percent asks for 108 pixels, so
// a 1000 x 500 logo is stored as 250 x 125 and shown as 216 x 108. Needs Accessor, ScreenRect and
// OutputProfile to be set already. Any failure leaves the overlay without a logo record.
void TThirdSlide::AddLogo(const String& fileName, int32_t anchor, float opacity, float offset, float sizePercent) {
  if (!Accessor) return;
  TImagePtr image = Accessor->GetImage(fileName);
  if (!image) return;
  const int32_t iw = image->Width(), ih = image->Height();
  const double screenH = ScreenRect.Height();
  const double d = screenH * sizePercent / 100;
  int32_t w = 0, h = 0;
  if (!LogoReducedSize(iw, ih, d, w, h)) return;
  TSysBitmap* source = image->GetSysBitmap(true, false, false);
  if (!source || source->Width <= 0 || source->Height <= 0) return;

  if (!ColorManagementOff.load()) {
    TColorProfile* profile = image->Store ? image->Store->Data : nullptr;
    if (TColorTransform* t = CreateColorTransform(profile, OutputProfile.get())) {
      // The colour transform is applied to an identity colour cube, not to the logo's own pixels.
      // DrawRecord later hands this table to the drawer as a grade texture. The cube has to be
      // reset first, because the transform changes it in place.
      const int32_t n = ColorGradeCubeSize();
      LogoLookup = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(n, n * n, pfR8G8B8()));
      TCustomColorGradeTexture::ResetToIdentity(LogoLookup.get());
      t->TransformBitmap(LogoLookup.get());
      TRefObject::Free(t);
    }
  }

  TRefPtr<TImage> logo = image;
  // Compared with the bitmap's size: when no halving was needed, the loaded image is used as it
  // is.
  if (w != source->Width || h != source->Height) {
    TPixelFormat* format = source->PixelFormat == pfA8R8G8B8() ? pfA8R8G8B8() : pfR8G8B8();
    TSysBitmap* reduced = NewSysBitmap(w, h, format);
    if (!reduced) return;
    // GetSysBitmap gave "A8R8G8B8" or "R8G8B8": the same format as the target.
    if (!ResizeBitmapBilinear(reduced, source)) {
      TRefObject::Free(reduced);
      GetDebugLog()->Add(u"Show overlay: the logo \"" + fileName + u"\" could not be resampled");
      return;
    }
    logo = TRefPtr<TImage>::Adopt(ImageFromBitmap(reduced, true, TProgressCallback{}));
    if (!logo) {
      TRefObject::Free(reduced);  // no image was made: the bitmap is still ours
      return;
    }
  }
  Logo = logo;
  const int32_t rh = RoundInt(d);
  // The width comes from the original proportions, not from the reduced size, where rounding can
  // shift them: 101 x 51 halves to 51 x 26.
  const int32_t rw = RoundInt(static_cast<double>(iw) * rh / ih);
  TFloatPoint pos, anc;
  TextCommentAnchor(anchor, offset, pos, anc);
  TRect r;
  PlaceAnchoredRect(r, pos, anc, ScreenRect, rw, rh);
  TImageDrawParams p;
  p.Opacity = opacity;
  // An image without a pixel format counts as not premultiplied.
  p.Premultiplied = logo->Params.PixelFormat && logo->Params.PixelFormat->Premultiplied;
  LogoIndex = AddImage(logo.get(), p, r);
}

// Navigation ---------------------------------------------------------------------------------------------

void TThirdSlide::SetNavOpacity(double opacity) {
  for (int32_t index : {NavImage1, NavImage2})
    if (index >= 0 && index < static_cast<int32_t>(Images.size()))
      Images[static_cast<size_t>(index)].Params.Opacity = static_cast<float>(opacity);
}

// Reads the bar's settings and creates the panel. It leaves Nav empty when opt_hidecursor is 1 or
// opt_fcp is off, and the other methods take an empty Nav to mean that there is no bar.
void TThirdSlide::SetupNavigation(TIniFile* project) {
  const String main = u"Main";
  if (TIniFile::ReadInteger(project, main, u"opt_hidecursor", 2) == 1) return;
  if (!TIniFile::ReadBool(project, main, u"opt_fcp", false)) return;
  auto nav = MakeRef<TNavPanel>();
  const String iniFile = TIniFile::ReadString(project, main, u"opt_nav_inifile", String());
  nav->ShowBackground = TIniFile::ReadBool(project, main, u"opt_nav_showbg", false);
  nav->Hue = TIniFile::ReadInteger(project, main, u"opt_nav_hue", 0);
  const float viewScale = static_cast<float>(TIniFile::ReadFloat(project, main, u"opt_nav_viewscale", 10));
  const bool useVideoScale = TIniFile::ReadBool(project, main, u"opt_nav_usevideoscale", false);
  const float offset = static_cast<float>(TIniFile::ReadFloat(project, main, u"opt_nav_offset", 0));
  const int32_t anchor = AnchorOfName(TIniFile::ReadString(project, main, u"opt_cp", String()));
  const int32_t buttons = TIniFile::ReadInteger(project, main, u"opt_newnavbuttons_count", 0);
  // A damaged count must not make a loop of billions of lookups.
  for (int32_t i = 1; i <= std::min(buttons, 1000); ++i)
    nav->ButtonNames.push_back(TIniFile::ReadString(project, main, u"opt_newnavbutton" + IntToStr(i), String()));
  AutoHide = TIniFile::ReadBool(project, main, u"opt_hidenavbar", false);
  BarHidden = AutoHide;
  // The setting is multiplied by 1000, so 2.5 becomes 2500. The upper limit keeps the cast in
  // range; zero and negative values give 0.
  const double interval = TIniFile::ReadFloat(project, main, u"opt_nav_hideinterval", 0) * 1000;
  Detector->Interval = interval > 0 ? static_cast<uint32_t>(std::min(interval, 2147483647.0)) : 0;
  Detector->Reset(true);
  // A negative length becomes 0, which FadeProgress treats as a fade that is already over.
  FadeOutTime = std::max(0, TIniFile::ReadInteger(project, main, u"opt_nav_hidefadeout", 1000));
  FadeInTime = std::max(0, TIniFile::ReadInteger(project, main, u"opt_nav_fadein", 500));
  NavWindowBottom = TIniFile::ReadBool(project, main, u"opt_nav_wndbottom", true);
  // Has to be set before the panel loads, because pictures handed over during loading take their
  // opacity from it.
  BarOpacity = AutoHide ? 0 : 100;
  // The exit picture is wanted only when the show runs full screen or without a border.
  const bool wantExit = TIniFile::ReadBool(project, main, u"opt_nav_videoexit", true) &&
                        (TIniFile::ReadBool(project, main, u"opt_scr_full", true) ||
                         TIniFile::ReadBool(project, main, u"opt_withoutborder", false));
  TFloatPoint pos, anc;
  TextCommentAnchor(anchor, offset, pos, anc);
  const TRect place = NavWindowBottom ? TRect{0, 0, WindowSize.Width, WindowSize.Height} : ScreenRect;
  nav->SetPlacement(viewScale, pos, anc, place);
  nav->Show = Show;
  nav->Accessor = Accessor;
  // The panel is owned here; clean-up cuts these callbacks before it lets
  // the panel go.
  auto handOver = [this](int32_t& slot) {
    // The slot is captured by reference, so the index found on the first call is kept in NavImage1
    // or NavImage2 itself. Later pictures replace the same record and keep its place in the
    // drawing order.
    return [this, &slot](TImage* image, const TImageDrawParams& params, const TRect& rect) {
      TImageDrawParams p = params;
      // Overrides the panel's own value, so that a picture renewed in the middle of a fade doesn't
      // jump to full opacity.
      p.Opacity = static_cast<float>(BarOpacity);
      if (slot == NoNavImage)
        slot = AddImage(image, p, rect);
      else
        SetImage(slot, image, p, rect);
      ContentChanged = true;
      return slot;
    };
  };
  nav->OnBarImage = handOver(NavImage1);
  nav->OnExitImage = handOver(NavImage2);
  Nav = nav;
  // Comes last: pictures made while loading are handed over at once, and the panel drops them if
  // the slots or the placement are not set yet.
  nav->Load(iniFile, Duration, Volume, useVideoScale, wantExit);
}

// 0 without a bar or when the mouse is idle, 2 with the pointer over the bar, else 1. The pointer
// over the bar counts before idleness.
int32_t TThirdSlide::GetNavigationState() {
  if (!Nav) return 0;
  if (Nav->MouseOver) return 2;
  return Detector->IsIdle() ? 0 : 1;
}

// Drawing ------------------------------------------------------------------------------------------------

T3DViewParams TThirdSlide::WindowView(const T3DViewParams& kept) const {
  T3DViewParams v = kept;
  const TRect& vp = kept.Viewport;
  const double dw = DesignSize.Width, dh = DesignSize.Height;
  const double ww = WindowSize.Width, wh = WindowSize.Height;
  // A size of zero or less would break the ratios below; the view then stays as it was.
  if (dw <= 0 || dh <= 0 || ww <= 0 || wh <= 0) return v;
  // Fits the design's proportions into the window. A 1600 x 1200 design in a 1920 x 1080 window is
  // limited by the height and gets a view of 1440 x 1080. A 1920 x 1080 design in a 1000 x 1000
  // window is limited by the width and gets 1000 x 562.5. Only the limiting side is centred in the
  // viewport; the other starts at its edge.
  if (dw / dh < ww / wh) {
    v.ViewSize = TFloatPoint{static_cast<float>(wh * dw / dh), static_cast<float>(wh)};
    v.Center = TFloatPoint{static_cast<float>(vp.Left), static_cast<float>(vp.Top + (vp.Height() - wh) * 0.5)};
  } else {
    v.ViewSize = TFloatPoint{static_cast<float>(ww), static_cast<float>(ww * dh / dw)};
    v.Center = TFloatPoint{static_cast<float>(vp.Left + (vp.Width() - ww) * 0.5), static_cast<float>(vp.Top)};
  }
  return v;
}

void TThirdSlide::DrawHider(T3DDrawer* drawer) {
  // The root item paints the areas outside the show frame only when it was
  // made to.
  auto* root = dynamic_cast<TKivRootItem*>(Root.get());
  if (root && root->DrawHiderFlag) drawer->FillOutside(root->HiderColor);
}

void TThirdSlide::DrawRecord(T3DDrawer* drawer, int32_t index) {
  TOverlayImage& r = Images[static_cast<size_t>(index)];
  // A copy, so that the grade set below lasts for this draw only and the record keeps its own
  // parameters.
  TImageDrawParams p = r.Params;
  // Only the logo has a colour table, and applying it takes a screen. Without one the logo is
  // drawn with its colours unconverted.
  if (index == LogoIndex && LogoLookup && drawer->Screen) {
    if (!LogoGrade) LogoGrade = MakeRef<TColorGradeWrapper>(nullptr);
    LogoGrade->Update(drawer->Screen, 3, LogoLookup.get());
    if (LogoGrade->Texture) {
      p.GradeTexture1 = LogoGrade->Texture.get();
      p.GradeTexture2 = LogoGrade->Texture.get();
      p.GradeAmount = 0;
      p.GradeKind = 1;
    }
  }
  drawer->DrawImage(r.Image.get(), T3DPoint{r.Position.X, r.Position.Y, 0}, TFloatPoint{0, 0}, T3DPoint{r.ScaleX, 0, 0},
                    T3DPoint{0, r.ScaleY, 0}, p);
}

namespace {

// The drawer's view, the screen's view and the eye have to agree, so they are changed together.
// The eye sits over the middle of the view, one view height in front: (960, 540, -1080) for 1920 x
// 1080.
void ApplyView(T3DDrawer* drawer, const T3DViewParams& v) {
  drawer->View = v;
  if (drawer->Screen) drawer->Screen->SetView(v);
  drawer->Eye = T3DPoint{v.ViewSize.X * 0.5f, v.ViewSize.Y * 0.5f, -v.ViewSize.Y};
}

// A view of `size` units centred in the viewport, as the root item gives
// its slides.
T3DViewParams CentredView(const T3DViewParams& kept, const TFloatPoint& size) {
  T3DViewParams v = kept;
  const TRect& vp = kept.Viewport;
  v.ViewSize = size;
  // Half the free space on each side: a size of 1600 in a viewport 1920 wide gives Left + 160. A
  // larger size gives a negative offset and sticks out evenly.
  v.Center = TFloatPoint{static_cast<float>(vp.Left + (vp.Width() - size.X) * 0.5),
                         static_cast<float>(vp.Top + (vp.Height() - size.Y) * 0.5)};
  return v;
}

}  // namespace

// Dialogs are painted first, each in a view of its own size, and the picture records over them.
// The drawer's view changes several times on the way and is put back at the end for the caller.
void TThirdSlide::Draw(T3DDrawer* drawer) {
  if (!drawer) return;
  const T3DViewParams kept = drawer->View;
  // Without a design size the screen's size is used, and kept for later frames; WindowView would
  // otherwise leave the view unfitted.
  if (DesignSize.Width == 0 || DesignSize.Height == 0) DesignSize = TSize{ScreenRect.Width(), ScreenRect.Height()};
  for (TOverlayDialog& d : Dialogs) {
    if (!d.Dialog) continue;
    drawer->Draw(d.Dialog.get(), CentredView(kept, d.Dialog->Size));
    // Update waits for this mark before it starts the dialog's fade.
    d.Drawn = true;
  }
  // The records are in screen units: the screen is laid over the frame the
  // way the root item lays a slide of that size (at an output of the
  // screen's size this is the kept view itself).
  const TFloatPoint screen{static_cast<float>(ScreenRect.Width()), static_cast<float>(ScreenRect.Height())};
  ApplyView(drawer, CentredView(kept, screen));
  const int32_t firstNav = std::min(NavImage1, NavImage2);
  bool windowView = false, hiderDrawn = false;
  for (int32_t i = 0; i < static_cast<int32_t>(Images.size()); ++i) {
    if (!Images[static_cast<size_t>(i)].Image) continue;
    const bool nav = i == NavImage1 || i == NavImage2;
    // Tested before the view switch, so hidden bar pictures never cause it; the hider is then
    // painted after the loop.
    if (nav && HideNavigation) continue;
    // Happens once, at the first bar picture drawn. The logo is added before the bar and so has
    // the lower index: it is drawn in screen units and the hider can cover what sticks out of the
    // frame. The bar comes after the hider and stays visible there.
    if (nav && !windowView && i >= firstNav) {
      ApplyView(drawer, WindowView(kept));
      windowView = true;
      DrawHider(drawer);
      hiderDrawn = true;
    }
    DrawRecord(drawer, i);
  }
  ApplyView(drawer, kept);
  // Also when a panel exists but made no image: the hider is never left
  // out.
  if (!hiderDrawn) DrawHider(drawer);
  ContentChanged = false;
  AppearanceChanged = false;
  Changed = false;
  Moved = false;
}

// Update ---------------------------------------------------------------------------------------------------

void TThirdSlide::Update(double time) {
  const int64_t now = Now();
  // The fade waits until the dialog has been on a frame, so a slow first drawing doesn't use up
  // part of it.
  if (CurrentDialog >= 0 && CurrentDialog < static_cast<int32_t>(Dialogs.size()) &&
      Dialogs[static_cast<size_t>(CurrentDialog)].Drawn) {
    TKivDialog* dialog = Dialogs[static_cast<size_t>(CurrentDialog)].Dialog.get();
    // ShowDialog and StartClosingDialog only raise this flag; the times are taken here, when the
    // fade can really begin.
    if (Starting) {
      FadeStart = now;
      FadeEnd = now + DialogFadeMs;
      Starting = false;
    }
    Fade = FadeProgress(now, FadeStart, FadeEnd);
    const double opacity = Closing ? 100 - Fade : Fade;
    if (dialog) {
      // Only a visible change asks for a new frame, so a dialog at rest doesn't keep the show
      // redrawing.
      if (std::fabs(opacity - dialog->DialogOpacity) > 0.001) AppearanceChanged = true;
      dialog->DialogOpacity = static_cast<float>(opacity);
    }
    // A dialog on its way out is removed once it is below 1 percent. This may free it, so the
    // pointer above must not be used afterwards.
    if (Closing && opacity < 1) CloseDialog(CurrentDialog);
  }
  if (!Nav) return;
  Nav->SetPosition(time);
  if (!AutoHide) return;
  const double progress = FadeProgress(now, BarFadeStart, BarFadeEnd);
  // Comes before the idle state is read, so that a pointer over the bar counts in the decision
  // below.
  if (Nav->MouseOver) Detector->Reset(false);
  const bool idle = Detector->IsIdle();
  // While the bar's direction suits the mouse, the running fade goes on. Otherwise the direction
  // turns round.
  if (idle == BarHidden) {
    const double opacity = BarHidden ? 100 - progress : progress;
    if (std::fabs(opacity - BarOpacity) > 0.001) AppearanceChanged = true;
    BarOpacity = opacity;
    SetNavOpacity(opacity);
  } else {
    BarHidden = !BarHidden;
    const int64_t length = BarHidden ? FadeOutTime : FadeInTime;
    // The new fade is placed so that the opacity doesn't jump. Suppose a 500 ms fade-in is at 40
    // percent when the mouse goes idle and the fade-out takes 1000 ms. It ends at now + 400 and
    // began at now - 600, so it stands at 60 percent, which is again an opacity of 40.
    BarFadeEnd = now + std::llround(static_cast<double>(length) * progress / 100);
    BarFadeStart = BarFadeEnd - length;
  }
}

// Mouse --------------------------------------------------------------------------------------------------

TOverlayMouseResult TThirdSlide::MouseEvent(int32_t button, int32_t x, int32_t y, uint8_t shift, int32_t kind) {
  TOverlayMouseResult result;
  bool hasAction = false;
  // Dialogs are drawn in list order, so the last one is on top and is asked first. The search
  // stops at the first dialog that returns an action.
  for (int32_t i = static_cast<int32_t>(Dialogs.size()) - 1; i >= 0 && !hasAction; --i) {
    TKivDialog* dialog = Dialogs[static_cast<size_t>(i)].Dialog.get();
    if (!dialog || dialog->Size.X <= 0 || dialog->Size.Y <= 0) continue;
    const TSize own{RoundInt(dialog->Size.X), RoundInt(dialog->Size.Y)};
    const TSize fitted = FitSizeInto(own, WindowSize);
    if (fitted.Width <= 0 || fitted.Height <= 0) continue;
    const double left = (WindowSize.Width - fitted.Width) * 0.5, top = (WindowSize.Height - fitted.Height) * 0.5;
    // Window pixels become dialog units. For a dialog 1600 wide, fitted to 800 with left at 100, x
    // = 300 gives 200 * 1600 / 800 = 400. The size checks above keep the divisor from being zero.
    const float lx = static_cast<float>((x - left) * dialog->Size.X / fitted.Width);
    const float ly = static_cast<float>((y - top) * dialog->Size.Y / fitted.Height);
    TKivActionInfo action;
    dialog->MouseEvent(shift, lx, ly, button, kind, action, true);
    if (dialog->IsChanged()) AppearanceChanged = true;
    if (action.Kind != akNone) {
      result.Action = action;
      hasAction = true;
    }
  }
  // Called for every kind of event, so a press also reaches the idle detector. It comes before the
  // bar's turn and doesn't depend on Nav.
  Detector->MouseMoved(x, y);
  if (Nav) {
    switch (kind) {
      case nmMove:
        result.Command = Nav->MouseMove(button, x, y);
        break;
      case nmDown:
        result.Command = Nav->MouseDown(button, x, y);
        break;
      case nmUp:
        result.Command = Nav->MouseUp(button, x, y);
        break;
      default:
        break;
    }
  }
  // The bar wins over a dialog: any command, even ncOverBar, discards the action found above,
  // although the dialog has already handled the event.
  if (result.Command.Code != ncNone) {
    result.Action = TKivActionInfo{};
    hasAction = false;
  }
  // A pointer over the bar counts as taken even without a command, so the caller can tell it from
  // a click on the slide.
  result.Taken = hasAction || (Nav && Nav->MouseOver) || result.Command.Code != ncNone;
  return result;
}

// Dialogs ------------------------------------------------------------------------------------------------

void TThirdSlide::ShowDialog(TRefPtr<TKivDialog> dialog) {
  if (!dialog || Closing) return;  // the holder frees a refused dialog
  int32_t index = -1;
  // Asking for a dialog whose name is already open closes that one instead, so the same action can
  // switch a dialog on and off.
  if (FindDialog(dialog->DialogName, index)) {
    StartClosingDialog(index);
    return;
  }
  // Added at the end, which puts it on top, and marked as not yet drawn so that its fade waits for
  // the first frame.
  Dialogs.push_back(TOverlayDialog{std::move(dialog), false});
  CurrentDialog = static_cast<int32_t>(Dialogs.size()) - 1;
  Starting = true;
  Closing = false;
  ContentChanged = true;
}

void TThirdSlide::CloseDialog(int32_t index) {
  const int32_t count = static_cast<int32_t>(Dialogs.size());
  // Any index out of range means the last dialog.
  if (index < 0 || index >= count) index = count - 1;
  if (index < 0) return;
  Dialogs.erase(Dialogs.begin() + index);
  // Ends a fade-out in progress as well. ClosePausingDialogs relies on this, because
  // StartClosingDialog does nothing while the flag is set.
  Closing = false;
  // Erasing shifts the later dialogs down. With CurrentDialog at 2, closing dialog 0 moves it to
  // 1. If the current dialog itself went, the last one takes over, or -1 when none is left.
  if (CurrentDialog == index)
    CurrentDialog = static_cast<int32_t>(Dialogs.size()) - 1;
  else if (CurrentDialog > index)
    --CurrentDialog;
  ContentChanged = true;
}

// Begins the fade-out only; Update removes the dialog when it is over. A second call during a
// fade-out is ignored, and an index out of range means the last dialog.
void TThirdSlide::StartClosingDialog(int32_t index) {
  if (Closing || Dialogs.empty()) return;
  if (index < 0 || index >= static_cast<int32_t>(Dialogs.size())) index = static_cast<int32_t>(Dialogs.size()) - 1;
  Closing = true;
  Starting = true;
  CurrentDialog = index;
}

// Names are compared exactly, and the first match counts. The index is -1 on failure, which
// CloseDialog and StartClosingDialog would take as the last dialog, so callers have to check the
// result first.
TKivDialog* TThirdSlide::FindDialog(const String& name, int32_t& index) {
  for (size_t i = 0; i < Dialogs.size(); ++i)
    if (Dialogs[i].Dialog && Dialogs[i].Dialog->DialogName == name) {
      index = static_cast<int32_t>(i);
      return Dialogs[i].Dialog.get();
    }
  index = -1;
  return nullptr;
}

TKivDialog* TThirdSlide::LastDialog() { return Dialogs.empty() ? nullptr : Dialogs.back().Dialog.get(); }

void TThirdSlide::ClosePausingDialogs() {
  int32_t topmost = -1;
  for (int32_t i = static_cast<int32_t>(Dialogs.size()) - 1; i >= 0 && topmost < 0; --i)
    if (Dialogs[static_cast<size_t>(i)].Dialog && Dialogs[static_cast<size_t>(i)].Dialog->Pause) topmost = i;
  if (topmost < 0) return;
  // The pausing dialogs below the topmost one go at once. Walking downwards keeps the indexes
  // still to be visited valid, but the topmost one may move, which is why it is searched for again
  // below.
  for (int32_t i = topmost - 1; i >= 0; --i)
    if (Dialogs[static_cast<size_t>(i)].Dialog && Dialogs[static_cast<size_t>(i)].Dialog->Pause) CloseDialog(i);
  // The one pausing dialog left fades out instead of vanishing.
  for (int32_t i = 0; i < static_cast<int32_t>(Dialogs.size()); ++i)
    if (Dialogs[static_cast<size_t>(i)].Dialog && Dialogs[static_cast<size_t>(i)].Dialog->Pause) {
      StartClosingDialog(i);
      break;
    }
}

// A pausing dialog that is fading out still counts until Update removes it.
bool TThirdSlide::HasPausingDialog() {
  for (const TOverlayDialog& d : Dialogs)
    if (d.Dialog && d.Dialog->Pause) return true;
  return false;
}

void TThirdSlide::Cleanup() {
  // The panel's callbacks point here: they are cut, and it goes first.
  if (Nav) {
    Nav->OnBarImage = nullptr;
    Nav->OnExitImage = nullptr;
  }
  Nav.reset();
  Dialogs.clear();
  Images.clear();
  Logo.reset();
  LogoGrade.reset();
  LogoLookup.reset();
  Detector.reset();
  Root.reset();
  OutputProfile.reset();
  Accessor.reset();
  Show = TNavShowCallbacks{};
  TDrawItem::Cleanup();
}

}  // namespace showengine

// Set-up -------------------------------------------------------------------------------------------------

TRefPtr<showengine::TThirdSlide> CreateShowOverlay(TFileAccessor* accessor, TIniFile* project, double duration,
                                                   double volume, const TSize& windowSize,
                                                   const TNavShowCallbacks& callbacks, bool withoutNavigation,
                                                   bool logoOnly, TShowRootItem* rootItem,
                                                   TColorProfile* outputProfile) {
  // The fields come first because the later steps read them: AddLogo needs Accessor, OutputProfile
  // and ScreenRect, and SetupNavigation also needs WindowSize, Show, Duration and Volume.
  auto o = MakeRef<showengine::TThirdSlide>();
  o->Accessor = TRefPtr<TFileAccessor>::Share(accessor);
  o->Duration = duration;
  o->Volume = volume;
  o->WindowSize = windowSize;
  o->Show = callbacks;
  o->Root = TRefPtr<TShowRootItem>::Share(rootItem);
  o->OutputProfile = TRefPtr<TColorProfile>::Share(outputProfile);
  const String main = u"Main";
  o->ScreenRect = TRect{0, 0, TIniFile::ReadInteger(project, main, u"opt_scr_width", 1920),
                        TIniFile::ReadInteger(project, main, u"opt_scr_height", 1080)};
  const String logo = TIniFile::ReadString(project, main, u"opt_logo_fn", String());
  if (!logo.empty() && TIniFile::ReadBool(project, main, u"opt_logo", false)) {
    const int32_t anchor = LogoAnchorOfPosition(TIniFile::ReadInteger(project, main, u"opt_logo_pos", 0));
    const auto opacity = static_cast<float>(TIniFile::ReadFloat(project, main, u"opt_logo_opacity", 100));
    const auto offset = static_cast<float>(TIniFile::ReadFloat(project, main, u"opt_logo_offset", 0));
    const auto size = static_cast<float>(TIniFile::ReadFloat(project, main, u"opt_logo_size", 10));
    try {
      o->AddLogo(logo, anchor, opacity, offset, size);
    } catch (const TCommonException&) {
      // A logo that cannot be read must not stop the show or the export.
      LogSwallowedException(u"loading the show logo \"" + logo + u"\"", u"the show has no logo");
    }
  }
  // Must happen before SetupNavigation: the hand-over tells a first picture, which gets a new
  // record, from a later one by this value.
  o->NavImage1 = o->NavImage2 = NoNavImage;
  if (withoutNavigation || logoOnly) return o;
  o->SetupNavigation(project);
  return o;
}

// The base here is the global TThirdSlide, a different class from showengine::TThirdSlide. Item is
// let go before the base cleans up.
void TProjectOverlay::Cleanup() {
  Item.reset();
  ::TThirdSlide::Cleanup();
}

namespace {

// Overrides only the creation of the project overlay.
class TOverlayShowServices : public TChainedShowServices {
 public:
  ::TThirdSlide* CreateProjectOverlay(TFileAccessor* accessor, TIniFile* project, TRootItem* root,
                                      TRefObject*) override {
    // Stays null when the root is not a proxy root item; the overlay then has no hider to paint.
    TShowRootItem* showRoot = nullptr;
    if (auto* proxyRoot = dynamic_cast<TProxyRootItem*>(root)) showRoot = proxyRoot->Root.get();
    // The encoder's frames show the logo only: no navigation, no dialogs.
    TRefPtr<showengine::TThirdSlide> item =
        CreateShowOverlay(accessor, project, 0, 0, TSize{0, 0}, TNavShowCallbacks{}, true, false, showRoot, nullptr);
    return new TProjectOverlay(std::move(item));
  }
};

}  // namespace

void InstallShowOverlay() {
  // Made on the first call only; later calls pass the same object on again.
  static TOverlayShowServices* services = new TOverlayShowServices();  // lives for the process, as the hook does
  InstallChainedShowServices(services);
}
