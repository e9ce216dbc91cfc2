/*
 * Turns a control into a draggable divider between two siblings. A helper tagged onto the bar
 * listens to the bar and its parent: mouse moves become a limited bar position, the bar's moved
 * event leads to LayoutSides, and a parent's resize goes through ParentResized. Remembered holds
 * the position to return to, and Busy keeps a parent's resize from overwriting it. Each control is
 * forgotten when its destroying event arrives.
 */
#include "controls/tqFrameSplitUtils.h"

#include <algorithm>
#include <string>

#include "core/log/tqLog.h"
#include "core/base/zqTypes.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

// Cursor ids of the resize cursors.
constexpr int32_t kCursorSizeWE = 1;
constexpr int32_t kCursorSizeNS = 2;

TSplitHelper_* Attach(TFrameControl* Splitter, int32_t Orientation, TFrameControl* First, TFrameControl* Second) {
  if (!Splitter) return nullptr;
  TSplitHelper_* helper = nullptr;
  // The match is by type and orientation, so one bar can carry a vertical and a horizontal helper
  // side by side.
  for (TRefObject* t : Splitter->GetTags())
    if (auto* h = dynamic_cast<TSplitHelper_*>(t); h && h->Orientation == Orientation) helper = h;
  if (!helper) {
    helper = new TSplitHelper_(Splitter, Orientation);
    Splitter->AddTag(helper);
  }
  helper->SetSides(First, Second);
  return helper;
}

}  // namespace

TSplitHelper_::TSplitHelper_(TFrameControl* ASplitter, int32_t AOrientation)
    : Orientation(AOrientation), Splitter(ASplitter) {
  // SetSides moves the bar to Remembered, so this must start as the bar's present position or the
  // first attachment would shift it.
  Remembered = Splitter->GetPosition();
  Splitter->GetEvents()->AddHandlers({fc::fcDestroying, fc::fcMoved, fc::fcMouse, fc::fcResize}, this);
  // The bar needs its parent before the helper is made. With none, Limit passes values through and
  // LayoutSides does nothing.
  Parent = Splitter->Parent;
  // A freed parent stops the helper altogether.
  if (Parent) Parent->GetEvents()->AddHandlers({fc::fcResize, fc::fcDestroying}, this);
}

void TSplitHelper_::SetSides(TFrameControl* AFirst, TFrameControl* ASecond) {
  // Only a side that leaves the pair is unsubscribed and only a newcomer subscribed; one that
  // merely swaps places keeps its handler.
  for (TFrameControl* old : {First, Second})
    if (old && old != AFirst && old != ASecond) old->GetEvents()->RemoveHandler(fc::fcDestroying, this);
  for (TFrameControl* side : {AFirst, ASecond})
    if (side && side != First && side != Second) side->GetEvents()->AddHandler(fc::fcDestroying, this);
  First = AFirst;
  Second = ASecond;
  // The layout call after this is still needed: a bar already in place does not move and fires no
  // moved event.
  if (Splitter) MoveBarTo(Along(Remembered));
  LayoutSides();
}

void TSplitHelper_::SetMinSizes(int32_t AFirst, int32_t ASecond) {
  MinFirst = std::max(AFirst, 0);
  MinSecond = std::max(ASecond, 0);
  // The bar itself stays put; the new minima take effect in Limit, at the next drag or parent
  // resize.
  LayoutSides();
}

// With a parent of 400, a bar of 4 and minima of 100 and 150, the bar may lie from 100 to 400 -
// 150 - 4 = 246, so a proposed 300 becomes 246.
int32_t TSplitHelper_::Limit(int32_t P) {
  if (!Splitter || !Parent) return P;
  const int32_t extent = Orientation == soVertical ? Parent->Width : Parent->Height;
  const int32_t bar = Orientation == soVertical ? Splitter->Width : Splitter->Height;
  if (P < MinFirst) return MinFirst;
  // When both minima cannot be met the first one wins.
  return std::min(P, std::max(MinFirst, extent - MinSecond - bar));
}

TPoint TSplitHelper_::WithAlong(TPoint P, int32_t V) const {
  (Orientation == soVertical ? P.X : P.Y) = V;
  return P;
}

void TSplitHelper_::MoveBarTo(int32_t V) {
  if (!Splitter) return;
  const TPoint at = Splitter->GetPosition();
  // Moving fires the bar's moved event, which lays the sides out.
  if (Along(at) != V) Splitter->SetPositionPt(WithAlong(at, V));
}

void TSplitHelper_::LayoutSides() {
  if (!Splitter || !Parent) return;
  const TRect bar = Splitter->GetBoundsRect();
  // While a parent resize is handled, Busy is above 0, so a position forced by a small parent does
  // not replace the remembered one.
  if (Busy == 0) Remembered = TPoint{bar.Left, bar.Top};
  // The sides meet the bar's edges: in a parent 400 wide with the bar at 120 to 124, the first
  // side is 120 wide and the second starts at 124 with 276.
  if (First) {
    First->SetPosition(0, 0);
    if (Orientation == soVertical)
      First->SetSize(bar.Left, Parent->Height);
    else
      First->SetSize(Parent->Width, bar.Top);
  }
  if (Second) {
    if (Orientation == soVertical) {
      Second->SetPosition(bar.Right, 0);
      Second->SetSize(Parent->Width - bar.Right, Parent->Height);
    } else {
      Second->SetPosition(0, bar.Bottom);
      Second->SetSize(Parent->Width, Parent->Height - bar.Bottom);
    }
  }
}

void TSplitHelper_::Mouse(fu::TMouseData& M) {
  M.Cursor = Orientation == soHorizontal ? kCursorSizeNS : kCursorSizeWE;
  switch (M.Kind) {
    case fu::fmDown:
    case fu::fmDoubleClick:
      // Another button held down, or a press of another button, ends a drag instead of starting
      // one.
      if (M.Button == 1 && (M.GetButtons() & ~fu::fsLeft) == 0) {
        Dragging = 1;
        // The grabbed point within the bar, subtracted on each move so that the bar does not jump
        // to the pointer.
        DragOffset = M.Pos;
        Remembered = Splitter->GetPosition();
      } else {
        Dragging = 0;
      }
      break;
    case fu::fmUp:
      Dragging = 0;
      Remembered = Splitter->GetPosition();
      break;
    case fu::fmMove:
      if (Dragging) {
        // Read afresh on each move, because the mouse coordinates shift with the bar. A bar at 120
        // grabbed at 2 with the pointer now at 12 goes to 130.
        const TPoint at = Splitter->GetPosition();
        // The record is in the bar's coordinates; the bar moves in its
        // parent's.
        const TPoint inParent{at.X + M.Pos.X - DragOffset.X, at.Y + M.Pos.Y - DragOffset.Y};
        MoveBarTo(Limit(Along(inParent)));
      }
      break;
    default:
      break;
  }
}

void TSplitHelper_::ParentResized() {
  if (!Splitter) return;
  ++Busy;
  try {
    const int32_t now = Along(Splitter->GetPosition());
    const int32_t limited = Limit(now);
    // Say the bar is 4 wide, was left at 300 and the second minimum is 50. A parent shrinking to
    // 250 pushes it to 196; once the parent is 400 again, 196 is allowed but differs from 300, so
    // the other branch takes it back.
    if (limited != now) {
      MoveBarTo(limited);
    } else if (now != Along(Remembered)) {
      // Pushed back by an earlier, smaller parent: return towards where the
      // user left it.
      const int32_t back = Limit(Along(Remembered));
      if (back != now) {
        MoveBarTo(back);
        GetDebugLog()->Add(u"Splitter returns to " + IntToStr(back));
      } else {
        // The bar stays where it is and fires no moved event, so the sides are fitted to the new
        // parent size directly.
        LayoutSides();
      }
    } else {
      LayoutSides();
    }
  } catch (...) {
    // Left raised, the counter would stop LayoutSides from ever recording a new position.
    --Busy;
    throw;
  }
  --Busy;
}

void TSplitHelper_::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TEventHandler::HandleEvent(Sender, EventId, Param);
  if (EventId == fc::fcDestroying) {
    // A lost side is simply skipped from then on, while the other is still sized.
    if (Sender == First) First = nullptr;
    if (Sender == Second) Second = nullptr;
    if (Sender == Splitter || Sender == Parent) {
      Splitter = nullptr;
      Parent = nullptr;
      Dragging = 0;
    }
    return;
  }
  if (!Splitter) return;
  if (Sender == Parent && EventId == fc::fcResize) {
    ParentResized();
  } else if (Sender == Splitter) {
    if (EventId == fc::fcMoved || EventId == fc::fcResize)
      LayoutSides();
    else if (EventId == fc::fcMouse && Param)
      Mouse(*reinterpret_cast<fu::TMouseData*>(static_cast<intptr_t>(Param)));
  }
}

TSplitHelper_* AttachVertSplitter(TFrameControl* Splitter, TFrameControl* First, TFrameControl* Second) {
  return Attach(Splitter, soVertical, First, Second);
}

TSplitHelper_* AttachHorzSplitter(TFrameControl* Splitter, TFrameControl* First, TFrameControl* Second) {
  return Attach(Splitter, soHorizontal, First, Second);
}
