/*
 * Binds drawn forms to their native windows. The hook handler replaces a form's surface with a
 * THostDrawSurface, keeping the drawer an earlier handler made, and routes the controller's paint
 * messages to WMPaint. WMPaint either paints the damaged area or, during a Refresh, copies what is
 * already in the back buffer; PaintDepth and RefreshDepth tell the two cases apart. All paint
 * messages of a surface share one RefreshParams, so a nested message must put the outer device
 * context back.
 */
#include "surfaces/hostDrawForm.h"

#include <algorithm>
#include <utility>

namespace {

TCreateDrawSurfaceFunc SavedHandler = nullptr;
bool Installed = false;

// Restores a counter however the block ends.
struct DepthGuard {
  int32_t& Depth;
  explicit DepthGuard(int32_t& D) : Depth(D) { ++Depth; }
  ~DepthGuard() { --Depth; }
};

}  // namespace

// ---- THostDevDrawer ----

bool THostDevDrawer::Present(TRefreshParams* P) {
  // BackBuffer is compared before Dib is followed: after a resize to an empty area BackBuffer is
  // nil while Dib still holds the old pointer.
  if (!P || P->Target != Target || !Dib || BackBuffer != Dib || !Dib->DIB) return false;
  auto* hp = dynamic_cast<THostRefreshParams*>(P);
  HostDC dc = hp && hp->DC ? hp->DC : 0;
  // Only a device context fetched here is released here; that of a paint message ends with
  // HostEndPaint.
  const bool own = dc == 0;
  if (own) dc = HostGetDC(HWND(Target));
  if (!dc) return false;
  const TRect& r = P->Rect;
  // The rectangle is in window coordinates and the back buffer starts at Origin: with Origin.X =
  // 10, window column 50 comes from buffer column 40.
  Dib->DIB->Draw(dc, r.Left, r.Top, r.Width(), r.Height(), r.Left - Origin.X, r.Top - Origin.Y);
  if (own) HostReleaseDC(HWND(Target), dc);
  return true;
}

TSysBitmap* THostDevDrawer::CreateBackBuffer(int32_t Width, int32_t Height) {
  Dib = NewDibBitmap(Width, Height, 24);
  return Dib;
}

void THostDevDrawer::Cleanup() {
  // The base class frees the bitmap through BackBuffer; Dib is only a second pointer to it.
  TSysDevDrawer::Cleanup();
  Dib = nullptr;
}

// ---- THostDrawSurface ----

THostDrawSurface::THostDrawSurface(TDevDrawer* ADrawer) : TDevDrawSurface(ADrawer) {
  RefreshParams = new THostRefreshParams;
}

void THostDrawSurface::Cleanup() {
  TRefObject::Free(std::exchange(RefreshParams, nullptr));
  TDevDrawSurface::Cleanup();
}

void THostDrawSurface::Refresh(const TRect& R) {
  if (R.IsEmpty()) return;
  TRect w = R;
  if (RefreshMargin >= 1 && Drawer) {
    // With a margin of 32 and a drawer 200 wide, columns 10 to 50 become 0 to 82.
    w = TRect{std::max(R.Left - RefreshMargin, 0), std::max(R.Top - RefreshMargin, 0),
              std::min(R.Right + RefreshMargin, Drawer->Width), std::min(R.Bottom + RefreshMargin, Drawer->Height)};
  }
  const TPoint origin = Drawer ? Drawer->Origin : TPoint{};
  w = OffsetRectBy(w, origin);
  const HWND window = Drawer ? HWND(Drawer->Target) : 0;
  const HostRect hr{w.Left, w.Top, w.Right, w.Bottom};
  HostInvalidateRect(window, &hr, false);
  // Raised just for the forced update, so that the paint message it brings copies the back buffer
  // instead of painting again.
  DepthGuard depth(RefreshDepth);
  HostUpdateWindow(window);
}

void THostDrawSurface::WMPaint(HWND Window, TFormMessage& Message, bool& Handled) {
  HostPaintStruct ps;
  HostBeginPaint(Window, ps);
  // A nested paint message has its own device context; the outer one's
  // comes back afterwards.
  const HostDC outerDC = RefreshParams->DC;
  RefreshParams->DC = ps.DC;
  // Runs on every way out, exceptions included. The DC is put back first, since the one from this
  // message is no longer usable after HostEndPaint.
  struct EndPaintGuard {
    THostDrawSurface* Surface;
    HWND Window;
    const HostPaintStruct& Paint;
    HostDC OuterDC;
    ~EndPaintGuard() {
      Surface->RefreshParams->DC = OuterDC;
      HostEndPaint(Window, Paint);
    }
  } endPaint{this, Window, ps, outerDC};

  const TRect clip = Drawer ? Drawer->GetDrawRect() : ZeroRect;
  TRect paint{ps.PaintRect.Left, ps.PaintRect.Top, ps.PaintRect.Right, ps.PaintRect.Bottom};
  if (paint.IsEmpty()) paint = clip;
  Message.Result = 0;
  Handled = true;
  TRect r;
  if (!IntersectRect(r, clip, paint)) {
    RefreshParams->Rect = r;
    return;
  }
  RefreshParams->Rect = r;
  RefreshParams->Target = Window;
  // If the copy fails, the message goes on to a real paint, unless one is already running further
  // up the stack.
  if (RefreshDepth != 0 && Drawer && Drawer->Present(RefreshParams)) return;
  if (PaintDepth != 0) return;
  DepthGuard depth(PaintDepth);
  Paint(RefreshParams->Rect);
}

// ---- the handler ----

bool HostCreateDrawSurface(TDrawForm* Form, bool Accelerated) {
  if (!Form) return false;
  bool answer = false;
  if (!Form->Surface && SavedHandler) answer = SavedHandler(Form, Accelerated);
  auto* controller = dynamic_cast<TWinFormController*>(Form->Controller);
  if (!controller || dynamic_cast<THostDrawSurface*>(Form->Surface)) return answer;

  TDevDrawer* drawer = nullptr;
  if (Form->Surface && Form->Surface->Drawer) {
    drawer = Form->Surface->Drawer;
    // Taken before the old surface is freed below, because that surface releases its own reference
    // to the drawer.
    TRefObject::AddRef(drawer);
  } else {
    drawer = new THostDevDrawer;
  }
  TRefObject::Free(Form->DetachSurface());

  TRefPtr<THostDrawSurface> surface = TRefPtr<THostDrawSurface>::Adopt(new THostDrawSurface(drawer));
  // The handler holds the surface, so a paint message that arrives while the
  // form replaces its surface never reaches a freed one.
  controller->OnPaint = [surface](TWinFormController*, HWND Window, TFormMessage& Message, bool& Handled) {
    surface->WMPaint(Window, Message, Handled);
  };
  // The copy adds a reference for the form; the one held by OnPaint stays separate.
  Form->SetSurface(TRefPtr<THostDrawSurface>(surface).release());
  return true;
}

void InstallHostDrawSurfaceHook() {
  if (Installed) return;
  Installed = true;
  InitWinFormsUnit();
  SavedHandler = CreateDrawSurfaceHook;
  CreateDrawSurfaceHook = HostCreateDrawSurface;
}

void UninstallHostDrawSurfaceHook() {
  if (!Installed) return;
  Installed = false;
  // Restores the saved value whatever the hook holds now, so handlers installed later have to be
  // uninstalled first or they drop out of the chain.
  CreateDrawSurfaceHook = SavedHandler;
  SavedHandler = nullptr;
}
