// The show's shadow maker: the drop shadow of an image's alpha, in one
// colour, as a new image larger than the source by the drop shadow's margin
// on every side (drawn that many pixels up and left of the source it lines
// up with it).
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "effects/DropShadow2.h"

class TImage;

class TShadowProducer : public TRefObject {
 public:
  // OnProgress is asked after every row of every step; a cancel ends the
  // step and the next ones ask again.
  explicit TShadowProducer(TProgressCancelEvent OnProgress);

  TRefPtr<TDropShadow> DropShadow;
  TProgressCancelEvent OnProgress;
  uint32_t Color = 0xFFFFFFFFu;  // A8R8G8B8, alpha in the high byte
  double Blur = 0;

  TCurvesData& GetCurves() { return DropShadow->Curves; }
  // The coloured shadow (straight alpha), named like Image; the caller owns
  // it. Nil, with the drop shadow's logged reason, when Image has no pixels
  // or the shadow would be too large. A cancelled render still answers its
  // partial picture: see Cancelled.
  TImage* Render(TImage* Image);
  // Whether OnProgress answered cancel during the last Render: its picture
  // is not a finished shadow.
  bool Cancelled() const { return Cancelled_; }

 protected:
  void Cleanup() override;

 private:
  bool Cancelled_ = false;
};
