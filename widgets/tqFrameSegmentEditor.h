// A drawn bar on which a segment (start, end) of the range 0..maximum is
// chosen, with a position marker above it. The user drags the start handle,
// the end handle, the whole segment or the marker; the owner hears of each
// press, each step of a drag and its end through callbacks, and reads the
// positions from the fields.
//
// Layout, top to bottom: the marker (12 x 7 units), the track with the
// selection over it (9 units high), the handles (8 x 8) below the track,
// the start handle left of the start and the end handle right of the end,
// so neither covers the segment. Positions map to x linearly between the
// start handle's width and the width less the end handle's.
//
// The setters keep 0 <= start <= end <= maximum and 0 <= marker <= maximum;
// lowering the maximum alone moves nothing until a setter or a drag does.
// A grabbed part keeps the offset between the pointer and itself that it
// had at the press, so a press without a move changes nothing.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "controls/tqFrameControls.h"

class TFrameSegmentEditor : public TFrameControl {
 public:
  // What is dragged.
  enum : int32_t { sdNone = -1, sdMarker = 0, sdStart = 1, sdEnd = 2, sdSegment = 4 };
  // The part pictures, in the order of their sizes.
  enum : int32_t { spMarker = 0, spStart = 1, spEnd = 2, spTrack = 3, spSelection = 4, spCount = 5 };

  TFrameSegmentEditor(TDrawFrame* AFrame, const TPoint& Size);

  TRefPtr<TImage> Parts[spCount];  // nil where no picture could be made
  TPoint PartSize[spCount];        // scaled
  int32_t DragState = sdNone;
  int64_t Max = 10000, StartPos = 1000, EndPos = 5000, HotPos = 0;
  int64_t DragLength = 0;
  int32_t GrabOffset = 0;
  TFColorA Background = 0;

  std::function<void(TFrameSegmentEditor*)> OnDragEnd;
  std::function<void(TFrameSegmentEditor*, tqDrawFrameUtils::TMouseData&)> OnPress;
  std::function<void(TFrameSegmentEditor*)> OnDragStep;

  void SetMax(int64_t M);
  void SetStartPos(int64_t P);
  void SetEndPos(int64_t P);
  void SetHotPos(int64_t P);

  int32_t PosToX(int64_t P) const;
  int64_t XToPos(int32_t X) const;
  TRect MarkerRect() const;
  TRect StartRect() const;
  TRect EndRect() const;
  TRect TrackRect() const;
  TRect SelectionRect() const;
  // The part under a point of the control, sdNone for none.
  int32_t PartAt(int32_t X, int32_t Y) const;

  void Paint(TDrawSurfaceEx* Surface) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void EnabledChanged() override;

 protected:
  void Cleanup() override;

 private:
  void MakeParts();
  void EndDrag();
  void DragTo(int32_t X);
  void Changed();
};
