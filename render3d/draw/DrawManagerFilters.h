// The image filters that the draw manager runs over its off-screen targets
// (an ordinary blur, a directional blur, the normal-map enlarger of masks)
// belong to the effects library above; they reach the drawer through these
// seams and a factory hook each. Without a hook the drawer draws the target
// as it is (unblurred, edges not extended), so that every pass still shows
// its content.
//
// A use is always: the caller makes the target that receives the result
// current, calls the filter's SetParams, then Apply with the input (a
// render target holding the item drawn at its place) and the caller's view;
// the filter draws into the caller's current target, and the caller applies
// its own view again afterwards.
#pragma once

#include <cstdint>
#include <functional>

#include "render3d/draw/Dev3DRTPool.h"

class IDrawFilter : public TRefObject {
 public:
  // Sizes the filter's own targets to the screen's current viewport and
  // makes what it lacks; runs at every set-up of the drawing size.
  virtual void Prepare() = 0;
  // Draws the input, processed, into the current target; the first two
  // integers of view (its viewport's left and top) are the origin of the
  // caller's target.
  virtual void Apply(TCustomTexture* input, const T3DViewParams& view) = 0;
};

// Radius in target pixels; sourceRect the item's bounds in the input;
// clipRect its visible part. Expanded: the blur may reach beyond the item,
// whose visible edges are first extended. ClipView: the last pass draws
// through a view over the clip rectangle.
class IBlurFilter : public virtual IDrawFilter {
 public:
  virtual void SetParams(double radius, const TRect& sourceRect, const TFloatRect& clipRect, bool expanded,
                         bool fullResolution, bool clipView) = 0;
};

// Mode 0 linear both ways along angle, 1 and 2 bokeh (2 with the iterated
// form for large radii), 3 and 4 boxes along three fixed directions.
class IDirectionBlurFilter : public virtual IDrawFilter {
 public:
  virtual void SetParams(double radius, const TRect& sourceRect, const TFloatRect& clipRect, uint8_t mode,
                         double bokeh, double angle, bool half, bool edgeExtend, bool clipView) = 0;
};

// Grows the input by radius / 2 pixels around clipRect, repeating its
// outermost pixels; sourceRect is the caller's whole target rectangle.
class INormalMapEnlargeFilter : public virtual IDrawFilter {
 public:
  virtual void SetParams(double radius, const TRect& sourceRect, const TFloatRect& clipRect) = 0;
};

using TBlurFilterFactory = std::function<TRefPtr<IBlurFilter>(T3DScreen* screen)>;
using TDirectionBlurFilterFactory = std::function<TRefPtr<IDirectionBlurFilter>(T3DScreen* screen)>;
using TNormalMapEnlargeFilterFactory = std::function<TRefPtr<INormalMapEnlargeFilter>(T3DScreen* screen)>;
extern TBlurFilterFactory BlurFilterFactory;
extern TDirectionBlurFilterFactory DirectionBlurFilterFactory;
extern TNormalMapEnlargeFilterFactory NormalMapEnlargeFilterFactory;

// The filters as the hooks make them; nil without a hook.
TRefPtr<IBlurFilter> MakeBlurFilter(T3DScreen* screen);
TRefPtr<IDirectionBlurFilter> MakeDirectionBlurFilter(T3DScreen* screen);
TRefPtr<INormalMapEnlargeFilter> MakeNormalMapEnlargeFilter(T3DScreen* screen);

// What the drawer does without a filter: the input drawn unprocessed, one
// input pixel on one target pixel from the view's viewport origin.
void DrawTargetUnfiltered(T3DScreen* screen, TCustomTexture* input, const T3DViewParams& view);
