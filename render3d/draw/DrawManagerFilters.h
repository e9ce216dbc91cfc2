// The image filters that the draw manager runs over its off-screen targets
// (an ordinary blur, a directional blur, the normal-map enlarger of masks)
// belong to the transitions library above; they reach the drawer through
// these classes and a factory hook each. Without a hook the drawer uses the
// classes themselves, which keep their settings and draw the target as it
// is (unblurred, edges not extended), so that every pass still shows its
// content.
#pragma once

#include <cstdint>
#include <functional>

#include "render3d/draw/Dev3DRTPool.h"

class TDrawManagerFilter : public TRefObject {
 public:
  explicit TDrawManagerFilter(T3DScreen* screen) : Screen(screen) {}
  T3DScreen* Screen = nullptr;  // not owned

  // Sizes the filter's own targets to the screen's viewport.
  virtual void UpdateSize() {}
  // Draws the target, processed, into the current target: one target pixel
  // on one pixel at the view's viewport origin.
  virtual void Apply(TRenderTargetTexture* source, const T3DViewParams& view);
};

class TBlurFilter : public TDrawManagerFilter {
 public:
  using TDrawManagerFilter::TDrawManagerFilter;
  float Radius = 0;  // half the radius given to Setup
  TRect Bounds;
  TFloatRect Clip;
  bool Flag1 = false, Flag2 = false, TargetScale = false;
  virtual void Setup(float radius, const TRect& bounds, const TFloatRect& clip, bool flag1, bool flag2,
                     bool targetScale);
};

class TDirectionBlurFilter : public TDrawManagerFilter {
 public:
  using TDrawManagerFilter::TDrawManagerFilter;
  float Radius = 0;  // halved, and halved again for kinds 1 and 2
  TRect Bounds;
  TFloatRect Clip;
  int32_t Kind = 0;
  double Param = 0, Angle = 0;
  bool Flag1 = false, Flag2 = false, TargetScale = false;
  virtual void Setup(float radius, const TRect& bounds, const TFloatRect& clip, int32_t kind, double param,
                     double angle, bool flag1, bool flag2, bool targetScale);
};

class TNormalMapEnlargeFilter : public TDrawManagerFilter {
 public:
  using TDrawManagerFilter::TDrawManagerFilter;
  float Radius = 0;
  TRect OutputRect;
  virtual void Setup(float radius, const TRect& outputRect);
};

using TBlurFilterFactory = std::function<TRefPtr<TBlurFilter>(T3DScreen* screen)>;
using TDirectionBlurFilterFactory = std::function<TRefPtr<TDirectionBlurFilter>(T3DScreen* screen)>;
using TNormalMapEnlargeFilterFactory = std::function<TRefPtr<TNormalMapEnlargeFilter>(T3DScreen* screen)>;
extern TBlurFilterFactory BlurFilterFactory;
extern TDirectionBlurFilterFactory DirectionBlurFilterFactory;
extern TNormalMapEnlargeFilterFactory NormalMapEnlargeFilterFactory;

// The filters as the hooks make them, else the stand-ins above.
TRefPtr<TBlurFilter> MakeBlurFilter(T3DScreen* screen);
TRefPtr<TDirectionBlurFilter> MakeDirectionBlurFilter(T3DScreen* screen);
TRefPtr<TNormalMapEnlargeFilter> MakeNormalMapEnlargeFilter(T3DScreen* screen);
