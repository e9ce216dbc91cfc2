// The top of a show's draw tree. At each selection it decides what is on
// screen at the show time: the current slide, the previous slide while the
// transition into the current one runs, and the overlay drawn above them;
// it times them and draws them through the draw manager, optionally as a
// motion blur of several sub-frames, through an unsharp slide layer, and
// with the screen outside the slide painted in the hider colour.
//
// It owns none of what it draws: the slides belong to the cache's
// containers, the overlay to the caller, so a selection must follow every
// change of the cache before the next draw.
#pragma once

#include <cstdint>
#include <vector>

#include "filters/tqKivEffects.h"
#include "slides/show/ShowRootItem.h"

class TKivRootItem : public TShowRootItem {
 public:
  explicit TKivRootItem(bool drawHider);

  std::vector<TDrawItem*> Children;      // slide(s), then the overlay (may be nil)
  std::vector<TDrawItem*> PrevChildren;  // of the previous selection
  bool DrawHiderFlag = false;
  TKivFilter* TransitionItem = nullptr;
  double TransitionTime = 0;
  double SlideTime = 0;
  bool Transitioning = false;
  double TimeShift = 0;  // ms added to the timing's time

  bool SelectSlidesAtTime(TRefObject* const* containers, int32_t count, TRefObject* overlay, bool flag) override;
  bool IsChanged() override;
  void Draw(T3DDrawer* drawer) override;

  TDrawItem* GetChild(int32_t position) const;
  T3DViewParams GetItemView(TDrawItem* item) const;
  // The show times of the sub-frames a draw makes (offsets from the
  // selected time): {0} without blur.
  std::vector<double> SubFrameOffsets(int32_t renderLevel) const;

 protected:
  void Reset();
  void SetChild(int32_t position, TDrawItem* item);
  void SetTransition(TKivFilter* item);
  void DrawHider(T3DDrawer* drawer);
  virtual void DrawFrame(T3DDrawer* drawer, bool unsharp);
  virtual void SetSubFrameTime(double d);

 private:
  double RememberedTransitionTime_ = 0;
};

// Installs the root item's factory (ShowRootFactory); answers the one
// installed before.
TShowRootFactory InstallKivRootItem();
