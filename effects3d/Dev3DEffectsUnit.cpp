/*
 * Connects the filter kernels and the effect classes to the 3D layer at start-up. Each factory
 * hook receives a function that makes a new object for the screen it is given, while the
 * transition hook points at CreateTransitionEffect directly.
 */
#include "effects3d/Dev3DEffectsUnit.h"

#include "effects3d/Dev3DBoxExt2.h"
#include "effects3d/Dev3DFilterKernels.h"
#include "effects3d/Dev3DFilters2.h"
#include "effects3d/Dev3DTexStore.h"
#include "effects3d/tqDrawFilter2.h"

void InstallEffectsUnit() {
  // Runs under a once flag, so a repeated call registers nothing twice, and the tests below leave
  // filled hooks alone.
  RegisterFilterKernels();
  if (!TextureSourceFactory)
    TextureSourceFactory = [](T3DScreen* screen) -> TRefPtr<ITextureSource> {
      return MakeRef<TTextureSource>(screen);
    };
  if (!BlurFilterFactory)
    BlurFilterFactory = [](T3DScreen* screen) -> TRefPtr<IBlurFilter> {
      return MakeRef<Dev3DFilters2::TBlurFilter>(screen);
    };
  if (!DirectionBlurFilterFactory)
    DirectionBlurFilterFactory = [](T3DScreen* screen) -> TRefPtr<IDirectionBlurFilter> {
      return MakeRef<Dev3DFilters2::TDirectionBlurFilter>(screen);
    };
  if (!NormalMapEnlargeFilterFactory)
    NormalMapEnlargeFilterFactory = [](T3DScreen* screen) -> TRefPtr<INormalMapEnlargeFilter> {
      return MakeRef<Dev3DFilters2::TNormalMapEnlargeFilter>(screen);
    };
  if (!BoxAntialiaserFactory)
    BoxAntialiaserFactory = [](T3DScreen* screen) -> TRefPtr<IBoxAntialiaser> {
      return MakeRef<TBoxAntialiaser>(screen);
    };
  if (!ExternalEffectHook) ExternalEffectHook = CreateTransitionEffect;
}
