// Keeps a colour-grading lookup texture in step with a colour-filter chain:
// the lookup is rebuilt only when the chain's revision text changes, another
// chain is given, or the lookup kind (cube or curves) switches.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/text/tqByteString.h"
#include "render3d/transitions/ColorGradeGenerator.h"
#include "filters/tqKivObjectFilters.h"

class TColorGradeWrapper : public TRefObject {
 public:
  explicit TColorGradeWrapper(TObjectFilter* filter);

  TRefPtr<TCustomColorGradeTexture> Texture;
  TByteString Description;  // the chain's revision text
  TRefPtr<TObjectFilter> Filter;
  bool Dirty = true;

  void SetFilter(TObjectFilter* filter);
  // kind 3 wants a cube (volume texture), any other kind curves; lookup is
  // the cube image loaded before the filters (nil: the identity).
  void Update(T3DScreen* screen, int32_t kind, TSysBitmap* lookup);

 protected:
  void Cleanup() override;
};
