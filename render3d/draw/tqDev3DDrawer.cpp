/*
 * Draws a form's frame through a T3DScreen and links that drawer into the surface-hook chain.
 * BeginDraw aims the device at the window and marks the area dirty, BeginPaint opens the frame and
 * resets the view, and fills and images draw through the view SetClip last set. TakeInvalidRect
 * has to come before Present because it ends the screen's frame. Clip is shared: DrawImage moves
 * it to its own rectangle, FillRect widens it when it must.
 */
#include "render3d/draw/tqDev3DDrawer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

TCreateDrawSurfaceFunc EarlierFactory = nullptr;
bool FactoryInstalled = false;

uint32_t WindowOf(TDrawForm* Form) {
  if (!Form || !Form->Controller) return 0;
  return static_cast<uint32_t>(Form->Controller->GetHandle());
}

// Step 1 of the factory: a surface over a new 3D drawer.
bool MakeAcceleratedSurface(TDrawForm* Form, bool Accelerated) {
  if (!Form || !Accelerated || !Is3DEngineAvailable.load() || !Is3DEngineAvailable.load()()) return false;
  auto* drawer = new TDev3DDrawer(new TDrawDevice2(Form));
  Form->SetSurface(new TDevDrawSurface(drawer));
  return true;
}

}  // namespace

TDrawDevice2::TDrawDevice2(TDrawForm* AForm) : TDrawDevice(WindowOf(AForm)), Form(AForm) {}

TDev3DDrawer::TDev3DDrawer(TDrawDevice2* ADevice) : Device(ADevice) {
  Screen = new T3DScreen;
  Screen->SetDevice(Device);
}

void TDev3DDrawer::Cleanup() {
  // Freed from user to used: the texture manager was built on the screen, and the screen is bound
  // to the device. The exchange nulls each field first, so code reached from Free finds null and
  // not a dying object.
  TRefObject::Free(std::exchange(TextureManager, nullptr));
  TRefObject::Free(std::exchange(Screen, nullptr));
  TRefObject::Free(std::exchange(Device, nullptr));
  TDevDrawer::Cleanup();
}

TTextureManager6* TDev3DDrawer::GetTextureManager() {
  if (!TextureManager && Screen) TextureManager = new TTextureManager6(Screen);
  return TextureManager;
}

void TDev3DDrawer::BeginDraw(TNativeTarget Window, const TRect& Rect) {
  TDevDrawer::BeginDraw(Window, Rect);
  if (Device) {
    Device->Window = Window;
    const TPoint topLeft{Rect.Left, Rect.Top};
    const TPoint origin = Device->Form ? Device->Form->ClientToScreen(topLeft) : topLeft;
    Device->SetArea(Rect, origin, false);
  }
  DirtyRect = Rect;
  DirtyFrames = 1;
}

void TDev3DDrawer::BeginPaint(const TRect&) {
  if (!Screen) return;
  Screen->BeginDraw();
  // An empty clip keeps SetClip from returning early when the area is unchanged, so the view is
  // set again for the new frame.
  Clip = InvertedEmptyRect;
  SetFullClip();
  KeepDirty = Screen->Renderer && Screen->Renderer->IsUsable();
}

bool TDev3DDrawer::SetClip(const TRect& R) {
  if (R == Clip || (R.IsEmpty() && Clip.IsEmpty())) return !Clip.IsEmpty();
  TRect c;
  // In a 100 x 100 area (-10, 0, 50, 40) is cut to (0, 0, 50, 40). With nothing left only Clip
  // changes; the screen keeps its former view.
  if (!IntersectRect(c, R, TRect{0, 0, Width, Height})) {
    Clip = InvertedEmptyRect;
    return false;
  }
  Clip = c;
  if (Screen) {
    T3DViewParams v;
    v.Viewport = Clip;
    v.ViewRect = TFloatRect{0, 0, float(Clip.Width()), float(Clip.Height())};
    v.ViewSize = TFloatPoint{float(Clip.Width()), float(Clip.Height())};
    v.Center = TFloatPoint{0, 0};
    v.ShiftX = v.ShiftY = 0;
    Screen->SetView(v);
  }
  return true;
}

void TDev3DDrawer::InvalidateRect(const TRect& R) {
  TDevDrawer::InvalidateRect(R);
  if (!KeepDirty) return;
  // Grows one bounding rectangle: (0, 0, 10, 10) and (20, 5, 30, 40) become (0, 0, 30, 40).
  if (DirtyRect.IsEmpty())
    DirtyRect = R.IsEmpty() ? InvertedEmptyRect : R;
  else if (!R.IsEmpty())
    DirtyRect = TRect{std::min(DirtyRect.Left, R.Left), std::min(DirtyRect.Top, R.Top),
                      std::max(DirtyRect.Right, R.Right), std::max(DirtyRect.Bottom, R.Bottom)};
}

void TDev3DDrawer::FillRect(const TRect& R, TFColorA Color) {
  if (!Screen || AlphaOf(Color) == 0) return;
  if (!RectInside(R, Clip)) SetFullClip();
  if (AlphaOf(Color) == 255 && R.Left <= 0 && R.Top <= 0 && R.Right >= Width && R.Bottom >= Height) {
    Screen->ClearRect(Color, R);
    return;
  }
  const float l = float(R.Left), t = float(R.Top), r = float(R.Right), b = float(R.Bottom);
  Screen->FillQuad(T3DPoint{l, t, 0}, T3DPoint{r, t, 0}, T3DPoint{l, b, 0}, T3DPoint{r, b, 0}, Color, Color, Color,
                   Color);
}

void TDev3DDrawer::DrawImage(TImage* Image, const TRect& R, tqDrawSurface::TImageDrawParams& P) {
  if (!Image || !Screen) return;
  if (!(R == Clip || (R.IsEmpty() && Clip.IsEmpty()))) SetClip(R);
  TTextureManager6* manager = GetTextureManager();
  TImageTexStore* store = manager ? GetImageTexStore(Image) : nullptr;
  TImageTex* texture = store ? store->Get(manager, Image) : nullptr;
  if (!texture) return;
  // 0.5 gives 127.5, which rounds to 128; values above 1 stop at 255.
  texture->Opacity = uint8_t(std::clamp(std::nearbyint(double(P.Opacity) * 255), 0.0, 255.0));
  texture->PointSampling = (P.DeviceFlags & idfPointSampling) != 0;
  texture->Mipmapped = true;
  texture->Antialias = false;
  texture->Tinted = false;
  const float w = float(R.Width()), h = float(R.Height());
  texture->Draw2D(P.Offset, TFloatPoint{0, 0}, T3DPoint{w / 2, h / 2, -h}, P.AxisX, P.AxisY);
}

TRect TDev3DDrawer::TakeInvalidRect() {
  if (Screen) Screen->EndDraw(false);
  // Taken before the dirty area is added, so that area counts for the next frame. BeginDraw sets
  // the count to 1: the first call invalidates the area and lowers it to 0, a second without
  // another BeginDraw invalidates it again and then empties it.
  const TRect taken = TDevDrawer::TakeInvalidRect();
  if (KeepDirty) {
    if (!DirtyRect.IsEmpty()) TDevDrawer::InvalidateRect(DirtyRect);
    if (DirtyFrames < 1)
      DirtyRect = InvertedEmptyRect;
    else
      --DirtyFrames;
  }
  return taken;
}

bool TDev3DDrawer::Present(TRefreshParams* Area) {
  if (!Screen || !Area) return false;
  return Screen->Present(Area->Rect);
}

bool CreateDev3DDrawer(TDrawForm* Form, bool Accelerated) {
  bool retried = false;
  for (;;) {
    bool result = MakeAcceleratedSurface(Form, Accelerated);
    // The earlier handler's answer replaces the one above. The two flags end the loop after the
    // second pass at the latest.
    if (EarlierFactory) result = EarlierFactory(Form, Accelerated);
    if (result || Accelerated || retried) return result;
    Accelerated = true;
    retried = true;
  }
}

void InstallDev3DDrawerFactory() {
  // A second install would save CreateDev3DDrawer as its own earlier handler, and it would call
  // itself without end.
  if (FactoryInstalled) return;
  FactoryInstalled = true;
  EarlierFactory = CreateDrawSurfaceHook;
  CreateDrawSurfaceHook = CreateDev3DDrawer;
}

void UninstallDev3DDrawerFactory() {
  if (!FactoryInstalled) return;
  FactoryInstalled = false;
  // Writes back the value saved at install whatever the hook holds now, so handlers hooked in
  // front later must be removed first.
  CreateDrawSurfaceHook = EarlierFactory;
  EarlierFactory = nullptr;
}
