#include "render3d/draw/DrawManagerFilters.h"

TBlurFilterFactory BlurFilterFactory;
TDirectionBlurFilterFactory DirectionBlurFilterFactory;
TNormalMapEnlargeFilterFactory NormalMapEnlargeFilterFactory;

void TDrawManagerFilter::Apply(TRenderTargetTexture* source, const T3DViewParams& view) {
  if (!Screen || !source || !Screen->IsReady()) return;
  const int32_t w = view.Viewport.Width(), h = view.Viewport.Height();
  if (w <= 0 || h <= 0) return;
  T3DViewParams v;
  v.Viewport = TRect{view.Viewport.Left, view.Viewport.Top, view.Viewport.Left + w, view.Viewport.Top + h};
  v.ViewRect = TFloatRect{0, 0, static_cast<float>(w), static_cast<float>(h)};
  v.ViewSize = TFloatPoint{static_cast<float>(w), static_cast<float>(h)};
  v.Center = TFloatPoint{static_cast<float>(view.Viewport.Left), static_cast<float>(view.Viewport.Top)};
  Screen->SetView(v);
  Screen->DrawTexture(source, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                      TFloatRect{0, 0, static_cast<float>(source->Width), static_cast<float>(source->Height)});
}

void TBlurFilter::Setup(float radius, const TRect& bounds, const TFloatRect& clip, bool flag1, bool flag2,
                        bool targetScale) {
  Radius = radius / 2;
  Bounds = bounds;
  Clip = clip;
  Flag1 = flag1, Flag2 = flag2, TargetScale = targetScale;
}

void TDirectionBlurFilter::Setup(float radius, const TRect& bounds, const TFloatRect& clip, int32_t kind, double param,
                                 double angle, bool flag1, bool flag2, bool targetScale) {
  Radius = radius / 2;
  if (kind == 1 || kind == 2) Radius /= 2;
  Bounds = bounds;
  Clip = clip;
  Kind = kind;
  Param = param, Angle = angle;
  Flag1 = flag1, Flag2 = flag2, TargetScale = targetScale;
}

void TNormalMapEnlargeFilter::Setup(float radius, const TRect& outputRect) {
  Radius = radius;
  OutputRect = outputRect;
}

TRefPtr<TBlurFilter> MakeBlurFilter(T3DScreen* screen) {
  if (BlurFilterFactory)
    if (auto f = BlurFilterFactory(screen)) return f;
  return MakeRef<TBlurFilter>(screen);
}

TRefPtr<TDirectionBlurFilter> MakeDirectionBlurFilter(T3DScreen* screen) {
  if (DirectionBlurFilterFactory)
    if (auto f = DirectionBlurFilterFactory(screen)) return f;
  return MakeRef<TDirectionBlurFilter>(screen);
}

TRefPtr<TNormalMapEnlargeFilter> MakeNormalMapEnlargeFilter(T3DScreen* screen) {
  if (NormalMapEnlargeFilterFactory)
    if (auto f = NormalMapEnlargeFilterFactory(screen)) return f;
  return MakeRef<TNormalMapEnlargeFilter>(screen);
}
