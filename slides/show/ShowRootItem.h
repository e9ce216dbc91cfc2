// The top of a show's draw tree as a drawing proxy drives it: once per frame
// (or field) it is handed the slide cache's built slides and the overlay,
// picks and times what is visible at the show's current time, and is then
// drawn as a draw item into the current target of a draw manager. The show's
// root item implements it and installs its factory at start-up; until then
// the factory is empty and a proxy has nothing to draw.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "imaging/tqColors.h"
#include "render3d/draw/DrawManager3D3.h"

// An overlay that its owner hands in through an object of its own (the
// export pipeline's overlay seam) and that draws through a draw item.
class IOverlayDrawItem {
 public:
  virtual ~IOverlayDrawItem() = default;
  virtual TDrawItem* OverlayDrawItem() = 0;
};

class TShowRootItem : public TDrawItem {
 public:
  // containers[0 .. count - 1]: the cache's built slides in slide order, as
  // the cache handed them out; overlay: drawn above the slides, or nil. The
  // flag goes to each slide's time update. False when nothing is to be
  // drawn.
  virtual bool SelectSlidesAtTime(TRefObject* const* containers, int32_t count, TRefObject* overlay,
                                  bool flag) = 0;

  // The view to draw with; the caller sets it before drawing.
  T3DViewParams View;
  // Project values, written by whoever sets the show up.
  TFColor HiderColor;
  float UnsharpAmount = 0;
  int32_t MotionBlurFrames = 0;
  // The smallest power of two not below the frame count (0 without blur).
  double MotionBlurWeightBase = 0;
  int32_t MotionBlurFade = 0;  // milliseconds
};

// Makes a new root item (the caller holds the reference); the flag asks it
// to paint the screen outside the slide with the hider colour.
using TShowRootFactory = std::function<TRefPtr<TShowRootItem>(bool drawHider)>;
extern TShowRootFactory ShowRootFactory;

// A new root item through the factory; nil while none is installed.
TRefPtr<TShowRootItem> CreateShowRootItem(bool drawHider);
