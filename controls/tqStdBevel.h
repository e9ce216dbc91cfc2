// A bevel: a wrapper control holding one control (its first child) that,
// when asked, keeps its own size and place in step with it. Its look comes
// from an implementation made through a factory hook; the built-in one
// draws nothing and adds no margin. The bevel never takes the mouse unless
// NoHit is cleared.
#pragma once

#include <cstdint>

#include "controls/tqFrameControls.h"

class TFrameBevel : public TFrameControl {
 public:
  explicit TFrameBevel(TDrawFrame* AFrame);

  TFrameControl* Child = nullptr;  // the first child added; not owned
  // The child fills the bevel's inner rectangle on every resize of the
  // bevel, and a resize of the child resizes the bevel around it.
  bool FitChild = false;
  // A move of the child by other code moves the bevel instead; the child
  // goes back to its place inside.
  bool FollowChild = false;
  int32_t LockCount = 0;  // above 0: moves of the child are not followed
  bool NoHit = true;
  bool Syncing = false;      // the bevel is adjusting itself to its child
  bool OptionB = false, OptionA = false;  // for the implementations
  bool SizingChild = false;  // the bevel is setting its child's size

  virtual uint8_t GetKind() = 0;
  virtual void SetKind(uint8_t Kind) = 0;
  // The child's bounds inside a bevel of that size.
  virtual void GetChildRect(TRect& R, const TPoint& BevelSize) = 0;
  // The bevel size that holds a child of that size, and where the child
  // then sits.
  virtual void GetOuterSize(const TPoint& ChildSize, TPoint& ChildOffset, TPoint& BevelSize) = 0;
  virtual void SetOptionA(bool Value) { OptionA = Value; }
  virtual void SetOptionB(bool Value) { OptionB = Value; }
  virtual void GetClientRect(TRect& R) = 0;

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Resize() override;
  void ChildAdded(TFrameControl* AChild) override;
  bool PtInControl(int32_t PX, int32_t PY) override;
};

// The built-in bevel: no look, no margin.
class TDefFrameBevel : public TFrameBevel {
 public:
  using TFrameBevel::TFrameBevel;
  uint8_t Kind = 0;

  uint8_t GetKind() override { return Kind; }
  void SetKind(uint8_t AKind) override { Kind = AKind; }
  void GetChildRect(TRect& R, const TPoint& BevelSize) override { R = TRect{0, 0, BevelSize.X, BevelSize.Y}; }
  void GetOuterSize(const TPoint& ChildSize, TPoint& ChildOffset, TPoint& BevelSize) override {
    ChildOffset = TPoint{};
    BevelSize = ChildSize;
  }
  void GetClientRect(TRect& R) override { R = TRect{0, 0, Width, Height}; }
};

// Makes the bevel of the program's look in a frame.
using TCreateFrameBevelFunc = TFrameBevel* (*)(TDrawFrame* Frame);
// Empty until start-up installs the built-in bevel (InstallFrameBevel); a
// look unit may put its own in.
extern TCreateFrameBevelFunc CreateFrameBevelProc;
// A TDefFrameBevel in the frame.
TFrameBevel* CreateDefFrameBevel(TDrawFrame* Frame);
void InstallFrameBevel();
// A bevel made by the hook (the built-in one while the hook is empty), then
// given the kind. The program's forms pass 15, set OptionA and place the
// bevel themselves.
TFrameBevel* CreateFrameBevel(TDrawFrame* Frame, uint8_t Kind);
