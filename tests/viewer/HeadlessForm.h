// A drawn form without a window for the viewer tests: it keeps the
// invalid rectangle, repaints its controls when told, and keeps the tick
// callbacks until the test runs them.
#pragma once

#include <algorithm>
#include <vector>

#include "render3d/screen/Dev3DApp2.h"
#include "viewer/tqFormServices.h"

namespace viewertest {

class THeadlessForm : public TDrawFormServices {
 public:
  T3DScreen* Screen = nullptr;
  std::vector<TFrameControl*> Controls;  // painted, not counted
  TRect Dirty{};
  TRect LastPainted{};
  int Repaints = 0;
  bool Busy = false;
  std::vector<TFrameControl*> Ticks;

  T3DScreen* Get3DScreen() override { return Screen; }
  bool IsBusy() override { return Busy; }
  void Invalidate(TFrameControl*, const TRect& r) override {
    if (r.IsEmpty()) return;
    Dirty = Dirty.IsEmpty() ? r
                            : TRect{std::min(Dirty.Left, r.Left), std::min(Dirty.Top, r.Top),
                                    std::max(Dirty.Right, r.Right), std::max(Dirty.Bottom, r.Bottom)};
  }
  void RepaintNow() override {
    if (Dirty.IsEmpty()) return;
    TRect r = Dirty;
    WidenRect(r);
    Dirty = TRect{};
    LastPainted = r;
    ++Repaints;
    for (TFrameControl* c : Controls)
      if (c->GetVisible()) c->Paint(r);
  }
  void ScheduleTick(TFrameControl* c) override {
    if (std::find(Ticks.begin(), Ticks.end(), c) == Ticks.end()) Ticks.push_back(c);
  }
  void RunTicks() {
    std::vector<TFrameControl*> now;
    now.swap(Ticks);
    for (TFrameControl* c : now) c->DoTick();
  }
};

}  // namespace viewertest
