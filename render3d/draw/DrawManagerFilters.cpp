/*
 * Keeps the creation hooks for the image filters and provides the plain draw that replaces a
 * filter. Each maker passes the screen to its hook, or returns null while the hook is empty.
 */
#include "render3d/draw/DrawManagerFilters.h"

TBlurFilterFactory BlurFilterFactory;
TDirectionBlurFilterFactory DirectionBlurFilterFactory;
TNormalMapEnlargeFilterFactory NormalMapEnlargeFilterFactory;

// Draws nothing for a null argument, a screen that is not ready or an empty viewport. Otherwise it
// leaves its own view set on the screen.
void DrawTargetUnfiltered(T3DScreen* screen, TCustomTexture* input, const T3DViewParams& view) {
  if (!screen || !input || !screen->IsReady()) return;
  const int32_t w = view.Viewport.Width(), h = view.Viewport.Height();
  if (w <= 0 || h <= 0) return;
  T3DViewParams v;
  v.Viewport = TRect{view.Viewport.Left, view.Viewport.Top, view.Viewport.Left + w, view.Viewport.Top + h};
  // View and viewport have the same size, which keeps the scale at 1: an input 100 pixels wide
  // covers 100 target pixels, whatever ViewRect the caller had.
  v.ViewRect = TFloatRect{0, 0, static_cast<float>(w), static_cast<float>(h)};
  v.ViewSize = TFloatPoint{static_cast<float>(w), static_cast<float>(h)};
  v.Center = TFloatPoint{static_cast<float>(view.Viewport.Left), static_cast<float>(view.Viewport.Top)};
  screen->SetView(v);
  screen->DrawTexture(input, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                      TFloatRect{0, 0, static_cast<float>(input->Width), static_cast<float>(input->Height)});
}

TRefPtr<IBlurFilter> MakeBlurFilter(T3DScreen* screen) {
  return BlurFilterFactory ? BlurFilterFactory(screen) : nullptr;
}

TRefPtr<IDirectionBlurFilter> MakeDirectionBlurFilter(T3DScreen* screen) {
  return DirectionBlurFilterFactory ? DirectionBlurFilterFactory(screen) : nullptr;
}

TRefPtr<INormalMapEnlargeFilter> MakeNormalMapEnlargeFilter(T3DScreen* screen) {
  return NormalMapEnlargeFilterFactory ? NormalMapEnlargeFilterFactory(screen) : nullptr;
}
