// Small pieces the styled-control tests share: a top control that hands its
// tree a given TControlStyles, and a counter of a control's clicks.
#pragma once

#include "controls/tqFrameControlStyles.h"
#include "controls/tqFrameControls.h"

namespace framefix {

class TStyledTop : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
  TControlStyles* Styles = nullptr;
  TControlStyles* GetStyles() override { return Styles; }
};

class TClickCounter : public TEventHandler {
 public:
  int32_t Clicks = 0;
  void HandleEvent(TRefObject*, uint32_t Id, int64_t) override { Clicks += Id == tqFrameControls::fcClick; }
};

}  // namespace framefix
