/*
 * Keeps a form and its drawing surface in step. The constructor gets a surface through the hook,
 * size and visibility changes resize its drawer, and the surface's OnPaint calls back into the
 * form's Paint. That callback holds a bare form pointer, so DetachSurface clears it before a
 * surface is handed on or released.
 */
#include "surfaces/tqDrawForm.h"

#include <utility>

#include "platform/tqApplication.h"

TCreateDrawSurfaceFunc CreateDrawSurfaceHook = nullptr;
int32_t RefreshMargin = 32;

TDrawForm::TDrawForm(bool Accelerated, const TFormControllerFactory& Factory) : TTqForm(Factory) {
  if (CreateDrawSurfaceHook) CreateDrawSurfaceHook(this, Accelerated);
}

void TDrawForm::Cleanup() {
  TRefObject::Free(DetachSurface());
  TTqForm::Cleanup();
  // The last form ends the program.
  if (LiveFormCount() == 0)
    if (TApplication* app = Application()) app->Terminate();
}

void TDrawForm::Invalidate() {
  int32_t w = 0, h = 0;
  GetClientSize(w, h);
  if (Surface) Surface->Paint(TRect{0, 0, w, h});
}

void TDrawForm::Changed(uint8_t Kind) {
  if (Kind == fcPosition)
    Moved();
  else if (Kind == fcVisibility || Kind == fcSize || Kind == fcWindowState)
    UpdateSurface(Visible);
  TTqForm::Changed(Kind);
}

void TDrawForm::UpdateSurface(bool Repaint) {
  if (!Surface) return;
  int32_t w = 0, h = 0;
  GetClientSize(w, h);
  Surface->BeginDraw(Controller ? Controller->GetHandle() : 0, TRect{0, 0, w, h});
  if (Repaint && Surface && Surface->Drawer)
    Surface->Paint(TRect{0, 0, Surface->Drawer->Width, Surface->Drawer->Height});
}

void TDrawForm::SetSurface(TDevDrawSurface* NewSurface) {
  if (NewSurface == Surface) return;
  TRefObject::Free(DetachSurface());
  Surface = NewSurface;
  if (Surface) Surface->OnPaint = [this](TDevDrawSurface* S) { Paint(S); };
}

TDevDrawSurface* TDrawForm::DetachSurface() {
  TDevDrawSurface* old = std::exchange(Surface, nullptr);
  if (old) old->OnPaint = nullptr;
  return old;
}

bool TDrawForm::IsAccelerated() const { return Surface && Surface->Drawer && Surface->Drawer->IsAccelerated(); }

void TDrawForm::SetAccelerated(bool Value) {
  if (!Surface || IsAccelerated() == Value) return;
  // The old surface has to go first: a handler such as HostCreateDrawSurface asks the one before
  // it only when the form has no surface. The new drawer has no size yet, hence UpdateSurface
  // afterwards.
  TRefObject::Free(DetachSurface());
  if (CreateDrawSurfaceHook) CreateDrawSurfaceHook(this, Value);
  UpdateSurface(Visible);
}
