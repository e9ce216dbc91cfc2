// The drawn form: a base form whose whole content is painted through a
// drawing surface. Which surface a form gets is decided by the handlers
// chained in CreateDrawSurfaceHook: each unit that installs one keeps the
// value it replaced and calls it, so the last installed runs first (the 3D
// layer's before the host window's).
#pragma once

#include <cstdint>

#include "surfaces/tqDrawSurface.h"
#include "platform/tqForms.h"

class TDrawForm;

// (form, accelerated) -> true when the form got a surface.
using TCreateDrawSurfaceFunc = bool (*)(TDrawForm* Form, bool Accelerated);
extern TCreateDrawSurfaceFunc CreateDrawSurfaceHook;
// Pixels added around a refreshed rectangle before it is copied to the
// window.
extern int32_t RefreshMargin;

class TDrawForm : public TTqForm {
 public:
  // Runs the base constructor, then CreateDrawSurfaceHook(form, Accelerated).
  explicit TDrawForm(bool Accelerated, const TFormControllerFactory& Factory = nullptr);

  TDevDrawSurface* Surface = nullptr;  // owned

  // Paints the whole client area through the surface.
  void Invalidate();
  // Moved for a position change; the surface follows visibility, size and
  // window-state changes.
  void Changed(uint8_t Kind) override;
  virtual void Moved() {}
  // Sizes the drawer to the client area of the native window; with Repaint
  // paints all of it.
  virtual void UpdateSurface(bool Repaint);
  virtual void Paint(TDevDrawSurface* Surface) = 0;

  // Takes over one reference of NewSurface, binds its OnPaint to Paint, and
  // releases a surface still attached.
  void SetSurface(TDevDrawSurface* NewSurface);
  // Gives up the surface (its OnPaint cleared) to the caller's reference.
  TDevDrawSurface* DetachSurface();
  bool IsAccelerated() const;
  // Makes the surface again through the hook when the drawer's acceleration
  // differs from Value.
  void SetAccelerated(bool Value);

 protected:
  // Frees the surface, then the base form; terminates the application when
  // no form is left alive.
  void Cleanup() override;
};
