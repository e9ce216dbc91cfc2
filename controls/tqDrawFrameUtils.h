// What travels with the frame tree: its rectangle helpers and the mouse and
// keyboard records handed to frame handlers. The mouse record shares its
// name with the form layer's own record, so both live in this namespace.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "imaging/tqRects.h"
#include "platform/tqKeys.h"

namespace tqDrawFrameUtils {

// (0, 0, 0, 0), and the rectangle every empty intersection becomes.
inline constexpr TRect kZeroRect{0, 0, 0, 0};
inline constexpr TRect kInvertedEmptyRect{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};

inline bool IsRectEmpty(const TRect& R) { return R.Right <= R.Left || R.Bottom <= R.Top; }
// A := A and B; an empty result becomes the inverted empty rectangle and
// answers false.
bool IntersectRect(TRect& A, const TRect& B);
void OffsetRect(TRect& Result, const TRect& R, const TPoint& P);
// An empty B changes nothing, an empty A takes B, else the bounding box.
void UnionRect(TRect& A, const TRect& B);
inline bool PtInRect(const TRect& R, const TPoint& P) {
  return P.X >= R.Left && P.X < R.Right && P.Y >= R.Top && P.Y < R.Bottom;
}

// Mouse kinds of the frame record.
enum : uint8_t { fmMove = 0, fmDown = 1, fmUp = 2, fmDoubleClick = 3, fmWheel = 4 };
// State bits: the shift keys (low four) and the buttons held.
enum : uint8_t {
  fsWin = 1,
  fsShift = 2,
  fsAlt = 4,
  fsCtrl = 8,
  fsLeft = 16,
  fsRight = 32,
  fsMiddle = 64,
};

class TMouseData : public TRefObject {
 public:
  uint8_t Kind = 0;
  uint8_t State = 0;
  int32_t Button = 0;  // 1 left, 4 right, 5 middle; 0 for moves and the wheel
  TWheelRecord Wheel;  // the wheel's notches; Claimant is who took them
  TPoint Pos;          // in the receiving frame's coordinates
  TPoint ScreenPos;
  int32_t HitCode = 0;
  bool Captured = false;
  int32_t CaptureButton = 0;
  int32_t CaptureHitCode = 0;
  int32_t Cursor = 0;  // what the receiver asks for; 0 the default

  // Every field but Pos and Cursor.
  void Assign(const TMouseData& Other);
  uint8_t GetShiftState() const { return State & 15; }
  uint8_t GetButtons() const { return State & 112; }
};

class TMouseEx : public TMouseData {};

class TKeyboardData : public TRefObject {
 public:
  uint16_t Key = 0;  // virtual key, or the character for kind 2
  uint8_t Shift = 0;
  uint8_t Kind = 0;  // 0 up, 1 down, 2 character
  bool Handled = false;
};

}  // namespace tqDrawFrameUtils

using tqDrawFrameUtils::TKeyboardData;
