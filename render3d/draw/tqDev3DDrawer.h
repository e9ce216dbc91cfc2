// The 3D device drawer of drawn forms: the same fills and images as the
// software drawer, painted with the 3D engine on the form's window. Its
// factory sits in front of the drawn forms' surface-hook chain: a form that
// asks for acceleration while the engine is available gets a surface over
// this drawer (the host window's handler then wraps it for paint messages).
//
// A frame is BeginDraw, BeginPaint, fills and images, TakeInvalidRect,
// Present. The renderer keeps several back buffers, so an area drawn in one
// frame is drawn again in the next (DirtyRect). User-interface thread only.
#pragma once

#include <cstdint>

#include "surfaces/tqDrawForm.h"
#include "render3d/draw/Dev3DExt2.h"
#include "render3d/engine/Dev3DCore.h"
#include "render3d/screen/Dev3DApp2.h"

// The drawing device of one form's window.
class TDrawDevice2 : public TDrawDevice {
 public:
  // For the window the form's controller reports (made when missing).
  explicit TDrawDevice2(TDrawForm* Form);
  TDrawForm* Form = nullptr;  // not owned
};

class TDev3DDrawer : public TDevDrawer {
 public:
  // Takes over one reference of Device; the screen is bound to it.
  explicit TDev3DDrawer(TDrawDevice2* Device);

  TDrawDevice2* Device = nullptr;            // owned
  T3DScreen* Screen = nullptr;               // owned
  TTextureManager6* TextureManager = nullptr;  // owned, made on first use
  // The part of the drawing area the current view shows.
  TRect Clip = InvertedEmptyRect;
  bool KeepDirty = false;
  TRect DirtyRect = InvertedEmptyRect;
  int32_t DirtyFrames = 0;

  bool IsAccelerated() override { return true; }
  // Also moves the device to the window and the rectangle (with its screen
  // origin through the form).
  void BeginDraw(TNativeTarget Window, const TRect& Rect) override;
  void InvalidateRect(const TRect& R) override;
  // Begins a frame.
  void BeginPaint(const TRect& R) override;
  // Alpha 0 draws nothing; an opaque fill of the whole area is a clear.
  void FillRect(const TRect& R, TFColorA Color) override;
  void DrawImage(TImage* Image, const TRect& R, tqDrawSurface::TImageDrawParams& Params) override;
  // Ends the frame without presenting and hands over the invalid rectangle;
  // a kept dirty area is invalid again for the next frame.
  TRect TakeInvalidRect() override;
  bool Present(TRefreshParams* Area) override;

  TTextureManager6* GetTextureManager();
  // The view shows R cut to the drawing area; false (and the empty clip)
  // when nothing is left.
  bool SetClip(const TRect& R);
  bool SetFullClip() { return SetClip(TRect{0, 0, Width, Height}); }

 protected:
  void Cleanup() override;
};

// The factory of this unit in CreateDrawSurfaceHook: a surface over a new 3D
// drawer for an accelerated request while the engine is available, then the
// handler it replaced; a request without acceleration that the earlier
// handler refuses is tried once more with it.
bool CreateDev3DDrawer(TDrawForm* Form, bool Accelerated);
// Puts the factory in front of the chain (once); Uninstall puts back what it
// replaced. Called by the program's start-up after the host window's handler.
void InstallDev3DDrawerFactory();
void UninstallDev3DDrawerFactory();
