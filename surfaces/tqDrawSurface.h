// Drawing surfaces and device drawers. A drawn form paints its whole content
// through a surface: TDrawSurface is the abstract drawing interface the
// controls call, TDrawSurfaceEx adds the origin of the control being painted
// and a clip rectangle, TDevDrawSurface clips and translates every call and
// forwards it to a device drawer. TDevDrawer is the drawer contract (the 3D
// layer has one); TSysDevDrawer draws in software into a 24-bit back buffer
// whose pixel (0, 0) is the drawer's origin. Also the image placement record
// TImageDrawParams with its operations, anti-aliased fills of float
// rectangles, and the software blends.
//
// Everything here runs on the user-interface thread; nothing raises: empty
// rectangles, nil images and a missing back buffer end an operation quietly.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "imaging/SysBitmap.h"
#include "imaging/geometry/tqFloatTypes.h"
#include "platform/tqForms.h"

// The native target of a drawing: a window of the window system.
using TNativeTarget = std::uintptr_t;
#include "imaging/tqColors.h"
#include "imaging/tqImage.h"
#include "imaging/tqRects.h"
#include "text/fonts/tqImageTextElement.h"
#include "text/fonts/tqTextElement.h"
#include "text/fonts/tqTextServices.h"

inline constexpr TRect ZeroRect{0, 0, 0, 0};
// The empty rectangle that every union replaces.
inline constexpr TRect InvertedEmptyRect{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};

// Device flags of a placement (for the 3D drawer): sample the nearest
// texel instead of filtering.
enum : uint8_t { idfPointSampling = 1 };

// Placement modes.
enum : uint8_t { idmTranslate = 0, idmScale = 1, idmAffine = 2 };

// The 3D draw manager has a placement record of the same name with other
// fields, so this one lives in the unit's namespace; its operations are
// found through their argument.
namespace tqDrawSurface {

// Where an image goes: its top-left corner, where one pixel step along x and
// along y goes, and the mode those axes need. Owned by whoever places the
// image; Tag is a cache the drawer keeps in it (freed by FreeImageDrawTag).
struct TImageDrawParams {
  TFloatPoint Offset{0, 0};
  TFloatPoint AxisX{1, 0};
  TFloatPoint AxisY{0, 1};
  uint8_t Mode = idmTranslate;
  TRefObject* Tag = nullptr;
  float Opacity = 1.0f;
  uint8_t DeviceFlags = 0;  // for the 3D drawer; the software drawer ignores it
};

void InitImageDrawParams(TImageDrawParams& P);
void FreeImageDrawTag(TImageDrawParams& P);
void OffsetImageDrawParams(TImageDrawParams& P, float DX, float DY);
// Mode 2 when a cross term reaches 1e-6, else 1 when a scale differs from 1
// by 1e-6 or more, else 0.
void SetImageDrawAxes(TImageDrawParams& P, const TFloatPoint& AxisX, const TFloatPoint& AxisY);
void ResetImageDrawAxes(TImageDrawParams& P);
// The integer rectangle an image of W x H covers when placed by P.
TRect GetImageDrawBounds(const TImageDrawParams& P, int32_t Width, int32_t Height);

}  // namespace tqDrawSurface


// Integer rectangle helpers of the surfaces.
TRect OffsetRectBy(const TRect& R, const TPoint& Delta);
bool RectInside(const TRect& Inner, const TRect& Outer);
bool RectsMeet(const TRect& A, const TRect& B);

// The abstract drawing interface.
class TDrawSurface : public TRefObject {
 public:
  virtual bool RectVisible(const TRect& R);
  virtual void FillRect(const TRect& R, TFColorA Color) = 0;
  // Tiles aligned to Origin, cut to R.
  virtual void TileImage(const TRect& R, TImage* Image, const TPoint& Origin);
  // Anti-aliased edges with 1/256 coverages.
  virtual void FillFloatRect(const TFloatRect& F, TFColorA Color);
  virtual void DrawText(TTextElement* Element, const TPoint& Pos, const TRect& Clip) = 0;
  virtual void DrawImage(TImage* Image, const TRect& Clip, int32_t X, int32_t Y) = 0;
  virtual void DrawImageEx(TImage* Image, const TRect& Clip, tqDrawSurface::TImageDrawParams& Params) = 0;
};

class TDrawSurfaceEx : public TDrawSurface {
 public:
  TPoint Origin;   // added to every coordinate handed to the surface
  TRect ClipRect;  // device coordinates; drawing outside it is discarded
};

// What a surface hands to its drawer's Present.
class TRefreshParams : public TRefObject {
 public:
  TNativeTarget Target = 0;
  TRect Rect;
};

class TDevDrawer : public TRefObject {
 public:
  TPoint Origin;
  int32_t Width = 0;
  int32_t Height = 0;
  TNativeTarget Target = 0;
  // Union of the areas invalidated since the last TakeInvalidRect, in
  // back-buffer coordinates; drawing is clipped to it.
  TRect InvalidRect = ZeroRect;

  virtual bool IsAccelerated() { return false; }
  // Stores the target, the origin (Rect's top-left) and the size.
  virtual void BeginDraw(TNativeTarget NewTarget, const TRect& Rect);
  virtual void InvalidateRect(const TRect& R);
  virtual void BeginPaint(const TRect&) {}
  virtual void FillRect(const TRect& R, TFColorA Color) = 0;
  virtual void DrawImage(TImage* Image, const TRect& Clip, tqDrawSurface::TImageDrawParams& Params) = 0;
  // InvalidRect, which becomes the zero rectangle.
  virtual TRect TakeInvalidRect();
  virtual bool Present(TRefreshParams*) { return false; }

  TRect GetDrawRect() const { return TRect{Origin.X, Origin.Y, Origin.X + Width, Origin.Y + Height}; }
};

// A scaled copy of an image kept between paints in a placement's Tag.
class TSysImageTag : public TRefObject {
 public:
  TImage* Source = nullptr;      // not owned: only compared
  TSysBitmap* Bitmap = nullptr;  // owned

 protected:
  void Cleanup() override;
};

// The software drawer: a 24-bit back buffer, re-created when the drawer's
// rectangle changes.
class TSysDevDrawer : public TDevDrawer {
 public:
  TSysBitmap* BackBuffer = nullptr;  // owned

  void BeginDraw(TNativeTarget NewTarget, const TRect& Rect) override;
  void FillRect(const TRect& R, TFColorA Color) override;
  void DrawImage(TImage* Image, const TRect& Clip, tqDrawSurface::TImageDrawParams& Params) override;
  virtual TSysBitmap* CreateBackBuffer(int32_t Width, int32_t Height) = 0;

 protected:
  void Cleanup() override;
};

// "A8R8G8B8" for "R8G8B8", "A8B8G8R8" for "B8G8R8", nil for other formats.
TPixelFormat* AlphaSiblingFormat(TPixelFormat* Format);
// Rectangle Src (SourcePoint, size of Dest) of a 32-bit source blended by its
// alpha (scaled by K when K < 256) onto the 24-bit destination rectangle.
void BlendAlphaRowsOnto24(TSysBitmap* Dest, const TRect& DestRect, TSysBitmap* Source, const TPoint& SourcePoint,
                          int32_t K);
// A 24-bit source blended with weight K (0..256).
void BlendRowsOnto24(TSysBitmap* Dest, const TRect& DestRect, TSysBitmap* Source, const TPoint& SourcePoint,
                     int32_t K);
// Alpha * K div 256 when K < 256; the colour bytes unchanged.
TFColorA ScaleColorAlpha(TFColorA Color, int32_t K);
// (B + G + R) div 3 < 128.
bool IsDarkColor(const TFColor& Color);

// One axis of a fractional fill: the pixels [First, End) and the coverages
// of the first and the last one (1..256). False when the span is empty.
struct TFloatSpan {
  int32_t First = 0;
  int32_t End = 0;
  int32_t CoverFirst = 0;
  int32_t CoverLast = 0;
};
bool GetFloatSpan(float Lo, float Hi, TFloatSpan& Span);

class TDevDrawSurface : public TDrawSurfaceEx {
 public:
  // Takes over one reference of Drawer. The default font comes from the font
  // services (when installed), in colours that contrast with the forms'
  // background colour.
  explicit TDevDrawSurface(TDevDrawer* Drawer);

  TDevDrawer* Drawer = nullptr;  // owned
  tqDrawSurface::TImageDrawParams DrawParams;   // used by DrawImage; only its Offset changes
  TFontParams FontParams;
  std::function<void(TDevDrawSurface*)> OnPaint;  // the form's Paint

  bool RectVisible(const TRect& R) override;
  void FillRect(const TRect& R, TFColorA Color) override;
  void DrawText(TTextElement* Element, const TPoint& Pos, const TRect& Clip) override;
  void DrawImage(TImage* Image, const TRect& Clip, int32_t X, int32_t Y) override;
  void DrawImageEx(TImage* Image, const TRect& Clip, tqDrawSurface::TImageDrawParams& Params) override;

  virtual void Refresh(const TRect& R);
  virtual void BeginDraw(TNativeTarget Target, const TRect& Rect);
  virtual void GetFontMetrics(const TFontParams& Font, TFontMetrics& Metrics);
  // A new element (the caller owns it) or nil without font services.
  virtual TTextElement* CreateTextElement(const String& Text, int32_t Start, int32_t Count, const TFontParams& Font,
                                          int32_t Flags);
  // The paint cycle: invalidates R (cut to the drawer), lets OnPaint draw,
  // takes the invalid rectangle and refreshes it. An exception in OnPaint
  // still takes the rectangle and resets the clip, skips the refresh and
  // passes on.
  virtual void Paint(const TRect& R);

  // ClipRect and the drawer's invalid rectangle; empty without a drawer.
  TRect GetVisibleRect() const;
  // R moved by Origin and cut to the visible rectangle; false (Out the
  // inverted empty rectangle) when nothing is left.
  bool ClipToVisible(const TRect& R, TRect& Out) const;

 protected:
  void Cleanup() override;
};
