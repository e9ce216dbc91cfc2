// The image filters that the draw manager runs over its render targets: the
// blur, the directional (motion, bokeh, three-direction) blur and the
// normal-map enlarger, on a shared base. Each pass draws one textured quad
// with one of the filter kernels (Dev3DFilterKernels.h) into a working
// target of the filter's pools, or, the last one, into the caller's
// current target.
//
// The classes live in the namespace Dev3DFilters2: the base's name,
// TCommonFilter, is also the mask-filter base of the transitions in the 3D
// layer, and one program cannot hold two classes of one name.
#pragma once

#include <cstdint>
#include <utility>

#include "render3d/draw/Dev3DRTPool.h"
#include "render3d/draw/DrawManagerFilters.h"

namespace Dev3DFilters2 {

// Taps of one pass of the iterated passes, and the largest radius a single
// linear or bokeh pass covers.
inline constexpr int32_t MaxPassTaps = 20;

// What a pass did, for observers (tests, tracing): the kernel, its first
// two registers, the target (nil: the caller's).
struct TPassInfo {
  const char* Kernel = "";
  float Param0[4] = {0, 0, 0, 0};
  float Param1[4] = {0, 0, 0, 0};
  bool IntoCaller = false;
};

// Fills a view record and applies it: viewport, world rectangle, world
// size (a component at or below 0 takes sizeRect's), origin; the pair is
// the record's shift.
void SetFilterView(T3DScreen* screen, const TRect& sizeRect, const TRect& viewport, const TFloatRect& world,
                   const TFloatPoint& origin, const TFloatPoint& pair = {0, 0}, const TFloatPoint& size = {0, 0});
// A view over the clip rectangle moved by origin, its corners rounded to
// whole pixels; world (0, 0, width, height) of the clip.
void SetClipView(T3DScreen* screen, const TFloatRect& clip, const TFloatPoint& origin);
template <class T>
void SwapTargets(T& a, T& b) {
  T t = std::move(a);
  a = std::move(b);
  b = std::move(t);
}
// (cos a × sx, sin a × sy): a step along angle a, sx and sy being one step
// in texture coordinates along x and y.
TFloatPoint DirectionVector(double sx, double sy, double a);

class TCommonFilter : public virtual IDrawFilter {
 public:
  explicit TCommonFilter(T3DScreen* screen) : Screen(screen) {}

  T3DScreen* Screen = nullptr;  // not owned
  TRefPtr<TRenderTargetManager> TargetPool;
  TRect TargetRect;
  TRect SourceRect;
  TFloatRect ClipRect;
  double Radius = 0;

  // TargetRect := the screen's viewport from (0, 0); the pool made and
  // sized to it.
  void Prepare() override;

  // Called after every pass.
  virtual void NotePass(const TPassInfo&) {}

 protected:
  void Cleanup() override;

  bool Ready() const { return Screen && Screen->IsReady(); }
  // Makes the target current and clears it to transparent; false when it
  // cannot be made current (nothing to pop then).
  bool BeginTarget(TRenderTargetTexture* target);
  void EndTarget();
  // A pixel-exact view: viewport and world the rectangle (0, 0, w, h).
  void PixelView(int32_t w, int32_t h);
  // The caller's view origin over TargetRect, or the clip view over
  // ClipRect with that origin.
  void CallerView(const T3DViewParams& view, bool clipView);
  // The shader as the renderer's pixel shader, nil for none.
  void UseShader(TShader* shader);
  // Parameter i as one register of four floats.
  void SetParam(int32_t index, float a, float b = 0, float c = 0, float d = 0);
  TRefPtr<TShader> MakeShader(const char* kernel, uint8_t blendKind, int32_t params);
  void Note(const char* kernel, const float p0[4], const float p1[4], bool intoCaller);

  // The edge strips: each side of clip that lies inside source grown by m
  // takes the 2 outermost texels of input along that side stretched over m
  // outside it, the corners of two such sides the 2 x 2 corner texels over
  // m x m. Positions are relative to origin, the point of the current
  // target that stands for source's top-left corner; rectangles are in
  // input texels.
  void DrawEdgeStrips(TCustomTexture* input, const TFloatRect& source, const TFloatRect& clip, double m,
                      const TFloatPoint& origin);
};

class TBlurFilter : public TCommonFilter, public IBlurFilter {
 public:
  using TCommonFilter::TCommonFilter;

  TRefPtr<TShader> HorzShader, VertShader, MixShader;
  TRefPtr<TRenderTargetManager> HalfPool;
  T3DViewParams View;
  bool Expanded = false, FullResolution = false, ClipView = false;

  // Radius := half the caller's: the work runs at half resolution.
  void SetParams(double radius, const TRect& sourceRect, const TFloatRect& clipRect, bool expanded,
                 bool fullResolution, bool clipView) override;
  void Prepare() override;
  void Apply(TCustomTexture* input, const T3DViewParams& view) override;

  // The four weights (w3, w2, w1, w0) of a pass of strength s: s = 1 the
  // normalised kernel exp(-|k| / 2) over seven taps, s = 0 the identity.
  static void PassWeights(float s, float w[4]);
  // One 7-tap pass; step in texels of input; dest nil: into the caller's
  // target, scaled by 2 from the working origin unless FullResolution.
  void BlurPass(TCustomTexture* input, TRenderTargetTexture* dest, double step, bool vertical, float strength);
  // Cross-fade of the sharp a and the half-size b over the item's area of
  // the caller's target.
  void MixPass(TCustomTexture* a, TCustomTexture* b, float t);

 protected:
  void Cleanup() override;

 private:
  TFloatPoint WorkOrigin(const TCustomTexture* input) const;
  void RunSchedule(TRefPtr<TRenderTargetTexture>& work, TRenderTargetManager* pool);
  void InsidePath(TCustomTexture* input);
  void ExpandedPath(TCustomTexture* input);
  TCustomTexture* Input_ = nullptr;  // during Apply
  TFloatRect Live_{};                // the working texels the schedule's passes compute; empty: all
};

class TDirectionBlurFilter : public TCommonFilter, public IDirectionBlurFilter {
 public:
  using TCommonFilter::TCommonFilter;

  T3DViewParams View;
  TRefPtr<TShader> BoxShader, MixShader, VertBinomialShader, HorzBinomialShader, HorzBinomialMixShader,
      AverageMaxShader, PairFirstShader, PairNextShader;
  uint8_t Mode = 0;
  double Bokeh = 0;
  double Angle = 0;
  bool Half = false, EdgeExtend = false, ClipView = false;

  // Radius := half the caller's, a quarter in modes 1 and 2.
  void SetParams(double radius, const TRect& sourceRect, const TFloatRect& clipRect, uint8_t mode, double bokeh,
                 double angle, bool half, bool edgeExtend, bool clipView) override;
  void Prepare() override;
  void Apply(TCustomTexture* input, const T3DViewParams& view) override;

  // One pass of a direction kernel: into dest 1:1, or (dest nil) into the
  // caller's target with the input's working origin at the item's corner.
  void DirectionalPass(TShader* shader, const char* kernel, TCustomTexture* input, TRenderTargetTexture* dest,
                       const TFloatPoint& direction, double kx, double ky);
  void BinomialPass(TCustomTexture* input, TRenderTargetTexture* dest, bool horizontal);

 protected:
  void Cleanup() override;

 private:
  TFloatPoint WorkOrigin(const TCustomTexture* input) const;
  // Draws input into the caller's target at the working origin (scaled
  // by 2 when Half).
  void DrawToCaller(TCustomTexture* input);
  void IteratedLinear(TRefPtr<TRenderTargetTexture>& src, TRefPtr<TRenderTargetTexture>& dst, double a);
  void BokehPass(TCustomTexture* src, TRenderTargetTexture* dest, double a);
  void IteratedBokeh(TCustomTexture* src, TRenderTargetTexture* dest, double a);
  void ModeLinear(TRefPtr<TRenderTargetTexture>& src, TRefPtr<TRenderTargetTexture>& tmp);
  void ModeBokeh(TCustomTexture* input, TRefPtr<TRenderTargetTexture>& src, TRefPtr<TRenderTargetTexture>& tmp);
  void ModeBoxes(TRefPtr<TRenderTargetTexture>& src, TRefPtr<TRenderTargetTexture>& tmp);
};

class TNormalMapEnlargeFilter : public TCommonFilter, public INormalMapEnlargeFilter {
 public:
  using TCommonFilter::TCommonFilter;

  TRefPtr<TShader> CopyShader;

  void SetParams(double radius, const TRect& sourceRect, const TFloatRect& clipRect) override;
  void Prepare() override;
  void Apply(TCustomTexture* input, const T3DViewParams& view) override;

 protected:
  void Cleanup() override;
};

}  // namespace Dev3DFilters2
