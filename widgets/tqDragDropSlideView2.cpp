/*
 * Keeps a dashed vertical mark positioned from up to two neighbouring controls and an offset
 * point. SetPlace switches its event handlers to the new neighbours, and HandleEvent calls Place
 * again when one of them moves or is destroyed. Paint draws the dashes that Dashes computes from
 * the height.
 */
#include "widgets/tqDragDropSlideView2.h"

#include <utility>
#include <vector>

#include "controls/tqFrameControlStyles.h"

namespace fc = tqFrameControls;

TFrameDragDropCaret::TFrameDragDropCaret(TDrawFrame* AFrame) : TFrameControl(AFrame) {}

void TFrameDragDropCaret::Listen(TFrameControl* Control, bool On) {
  if (!Control || Control == this) return;
  if (On) {
    Control->GetEvents()->AddHandlers({fc::fcDestroying, fc::fcMoved}, this);
  } else if (Control->Events) {
    Control->Events->RemoveHandler(fc::fcDestroying, this);
    Control->Events->RemoveHandler(fc::fcMoved, this);
  }
}

void TFrameDragDropCaret::SetPlace(TFrameControl* ABefore, TFrameControl* AAfter, const TPoint& APoint) {
  if (ABefore == Before && AAfter == After && APoint.X == Point.X && APoint.Y == Point.Y) return;
  // The old neighbours are released before the new ones are hooked, so a neighbour kept in place
  // does not end up with its handlers twice.
  Listen(Before, false);
  Listen(After, false);
  Before = ABefore;
  After = AAfter;
  Point = APoint;
  Listen(Before, true);
  Listen(After, true);
  Place();
}

void TFrameDragDropCaret::Place() {
  int32_t x = 0, y = 0;
  for (TFrameControl* c : {Before, After})
    if (c) {
      const TPoint p = c->GetPosition();
      x += p.X;
      y += p.Y;
    }
  // Neighbours at x 100 and 140 with Point.X 3 give 3 + 240 / 2 = 123.
  SetPosition(Point.X + x / 2, Point.Y + y / 2);
}

void TFrameDragDropCaret::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  if (Sender != this && (Sender == Before || Sender == After)) {
    if (EventId == fc::fcDestroying) {
      if (Sender == Before) Before = nullptr;
      if (Sender == After) After = nullptr;
      Place();
      return;
    }
    if (EventId == fc::fcMoved) {
      Place();
      return;
    }
  }
  TFrameControl::HandleEvent(Sender, EventId, Param);
}

// The first dash is 4 to 6 rows long, later ones 3, with gaps of 2. Height 20 gives (0,4), (6,9),
// (11,14) and (16,20), the last stretched from 19 to the bottom. A height of 0 gives none.
std::vector<std::pair<int32_t, int32_t>> TFrameDragDropCaret::Dashes(int32_t Height) {
  std::vector<std::pair<int32_t, int32_t>> out;
  int32_t top = 0, length = (Height % 5) / 2 + 4;
  while (top < Height) {
    int32_t bottom = top + length;
    // A dash ending close to the bottom runs to it.
    if (bottom > Height - 5) bottom = Height;
    out.emplace_back(top, bottom);
    top = bottom + 2;
    length = 3;
  }
  return out;
}

void TFrameDragDropCaret::Paint(TDrawSurfaceEx* Surface) {
  if (!Surface) return;
  TControlStyles* styles = GetStyles();
  const TFColorA colour = styles ? styles->TxtFrameColor : 0xFF000000u;
  const int32_t x = Width / 2;
  for (auto [top, bottom] : Dashes(Height)) Surface->FillRect(TRect{x, top, x + 1, bottom}, colour);
}

void TFrameDragDropCaret::Cleanup() {
  // Handlers are removed while the pointers are still set; clearing them first would leave the
  // neighbours calling this control.
  Listen(Before, false);
  Listen(After, false);
  Before = After = nullptr;
  TFrameControl::Cleanup();
}
