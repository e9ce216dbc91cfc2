// Short, tick-driven animations of list items that their owner starts and
// retargets freely: TItemAnimationHelper is the time base (progress from 0 to
// 1 over a duration, linear, optionally freeing itself at the end) and
// TItemMoveHelper slides one control from where it stands to a destination.
// The file list uses them to open a gap at the insertion point while files
// are dragged over it. Unlike the list view's own move helper, the
// destination can change while a move runs, and the position is updated only
// while the target is visible.
//
// Also here: drawing a part of an image scaled into a 32-bit bitmap, through
// the image's smaller levels when asked.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "controls/tqFrameControls.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqImage.h"

// Lives in a child frame of its target and is found among the target's tags
// (which hold no reference of their own: the helper leaves them when it
// goes, and goes with the target's children).
class TItemAnimationHelper : public TFrameControl {
 public:
  TItemAnimationHelper(TDrawFrame* AFrame, TFrameControl* ATarget);

  TFrameControl* Target = nullptr;
  int64_t StartTime = 0;  // ms
  int32_t Duration = 0;   // ms; 0 applies at once
  bool FreeWhenDone = false;
  std::function<int64_t()> Clock;  // empty: the process clock

  int64_t Now() const;
  // Duration = max(0, duration); the clock starts now; a duration of 0
  // runs one tick at once, else a tick is asked for.
  void Start(int32_t ADuration, bool AFreeWhenDone);

  virtual void Init() {}
  // Completes at once.
  virtual void Finish() {}
  // Shows the state at a progress from 0 to 1.
  virtual void Apply(double Progress) {}
  virtual void FinishNow() { Finish(); }
  // The base ignores the duration: the time run so far (at least 1 ms)
  // becomes the duration and the clock starts again.
  virtual void Restart(bool AFreeWhenDone, int32_t ADuration);

  void DoTick() override;

 protected:
  void Cleanup() override;
};

class TItemMoveHelper : public TItemAnimationHelper {
 public:
  TItemMoveHelper(TDrawFrame* AFrame, TFrameControl* ATarget);

  TPoint Destination;  // where the target should end up
  TPoint From, To;     // of the running move

  // Destination and end point := the target's position.
  void Init() override;
  // Puts the target at the destination.
  void Finish() override;
  void Apply(double Progress) override;
  // When the end point differs from the destination, moves there; a
  // duration of -1 takes no longer than the interrupted move has run.
  void Restart(bool AFreeWhenDone, int32_t ADuration) override;

  void SetDestination(const TPoint& Point) { Destination = Point; }
  // Nothing when the move already heads for the point (the clock goes on);
  // else from the target's position to the point.
  void MoveTo(int32_t ADuration, bool AFreeWhenDone, const TPoint& Point);
};

// The control's move helper, made on first use in a new child frame of it.
TItemMoveHelper* GetItemMoveHelper(TFrameControl* Control);
TItemMoveHelper* FindItemMoveHelper(TFrameControl* Control);

// Draws the source rectangle of the image (full-size coordinates) scaled
// into the destination rectangle of a 32-bit bitmap; with mip levels the
// largest level still at least twice the destination's size is sampled.
void DrawImageScaled(TSysBitmap* Destination, TImage* Image, const TRect& DestRect, const TRect& SourceRect,
                     bool UseMipLevels);
