/*
 * Keeps a bevel and its first child in step through events: Resize pushes the inner rectangle to
 * the child, while the child's own resize or move arrives in HandleEvent and adjusts the bevel.
 * Syncing, SizingChild and LockCount keep the two directions from triggering each other.
 */
#include "controls/tqStdBevel.h"

#include <utility>

namespace fc = tqFrameControls;

TCreateFrameBevelFunc CreateFrameBevelProc = nullptr;

namespace {

// Raises a counter for a scope.
struct TCountScope {
  int32_t& Count;
  explicit TCountScope(int32_t& C) : Count(C) { ++Count; }
  ~TCountScope() { --Count; }
};

}  // namespace

TFrameBevel::TFrameBevel(TDrawFrame* AFrame) : TFrameControl(AFrame) {}

void TFrameBevel::ChildAdded(TFrameControl* AChild) {
  TFrameControl::ChildAdded(AChild);
  if (Child || !AChild) return;
  Child = AChild;
  Child->GetEvents()->AddHandlers({fc::fcResize, fc::fcDestroying, fc::fcMoved}, this);
}

void TFrameBevel::Resize() {
  TFrameControl::Resize();
  if (!FitChild || !Child) return;
  // The bevel is being resized to fit its child, so the child already has its size.
  if (Syncing) {
    Syncing = false;
    return;
  }
  TRect r;
  GetChildRect(r, TPoint{Width, Height});
  {
    TCountScope lock(LockCount);
    Child->SetPosition(r.Left, r.Top);
  }
  // Moving the child raises events during which it may be destroyed; fcDestroying then sets Child
  // to nil.
  if (!Child) return;
  // The old value is put back rather than false, so a nested resize leaves the outer one's guard
  // up.
  const bool was = std::exchange(SizingChild, true);
  struct TRestore {
    bool& Flag;
    bool Value;
    ~TRestore() { Flag = Value; }
  } restore{SizingChild, was};
  Child->SetSize(r.Width(), r.Height());
}

void TFrameBevel::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  if (Sender && Sender == Child) {
    switch (EventId) {
      case fc::fcDestroying: Child = nullptr; break;
      case fc::fcResize:
        if (!SizingChild && FitChild) {
          TPoint offset, size;
          GetOuterSize(TPoint{Child->Width, Child->Height}, offset, size);
          Syncing = true;
          SetSize(size.X, size.Y);
          // A size that did not change runs no Resize to clear the flag,
          // which would then swallow the bevel's next real resize.
          Syncing = false;
        }
        break;
      case fc::fcMoved:
        if (FollowChild && !Syncing && LockCount == 0) {
          Syncing = true;
          TRect r;
          GetChildRect(r, TPoint{Width, Height});
          // With a margin of 4, a child moved to (10, 7) puts the bevel at (6, 3), and the child
          // returns to (4, 4).
          const TPoint p = Child->GetPosition();
          SetPosition(p.X - r.Left, p.Y - r.Top);
          if (Child) {
            TCountScope lock(LockCount);
            Child->SetPosition(r.Left, r.Top);
          }
          Syncing = false;
        }
        break;
      default: break;
    }
  }
  TFrameControl::HandleEvent(Sender, EventId, Param);
}

bool TFrameBevel::PtInControl(int32_t PX, int32_t PY) {
  return !NoHit && TFrameControl::PtInControl(PX, PY);
}

TFrameBevel* CreateDefFrameBevel(TDrawFrame* Frame) { return new TDefFrameBevel(Frame); }

void InstallFrameBevel() { CreateFrameBevelProc = CreateDefFrameBevel; }

TFrameBevel* CreateFrameBevel(TDrawFrame* Frame, uint8_t Kind) {
  // An empty hook falls back to the built-in bevel; a nil result from a hook is passed on.
  TFrameBevel* bevel = (CreateFrameBevelProc ? CreateFrameBevelProc : CreateDefFrameBevel)(Frame);
  if (bevel) bevel->SetKind(Kind);
  return bevel;
}
