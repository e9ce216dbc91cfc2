/*
 * Builds the shift-state byte for input messages by combining bits carried in the message with the
 * current key state. The Windows keys are in no message flag, so both paths start from WinKey.
 */
#include "platform/win32/winKeys.h"

#include "host/window/HostWindow.h"
#include "platform/tqKeys.h"

namespace {

constexpr uint32_t kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12, kVkLWin = 0x5B, kVkRWin = 0x5C;
constexpr uint32_t kMkLButton = 0x01, kMkRButton = 0x02, kMkShift = 0x04, kMkControl = 0x08, kMkMButton = 0x10;

bool Down(uint32_t key) { return HostGetKeyState(key) < 0; }

uint8_t WinKey() { return Down(kVkLWin) || Down(kVkRWin) ? ssCmd : 0; }

}  // namespace

uint8_t MouseKeysToShiftState(uint32_t flags) {
  uint8_t s = WinKey();
  if (flags & kMkShift) s |= ssShift;
  if (flags & kMkControl) s |= ssCtrl;
  if (flags & kMkLButton) s |= ssLeft;
  if (flags & kMkRButton) s |= ssRight;
  if (flags & kMkMButton) s |= ssMiddle;
  if (Down(kVkMenu)) s |= ssAlt;
  return s;
}

// The high half carries the wheel distance: 0x00780008 is cut to 0x0008, which gives ssCtrl.
uint8_t WheelKeysToShiftState(uint32_t flags) { return MouseKeysToShiftState(flags & 0xFFFF); }

uint8_t KeyDataToShiftState(int64_t keyData) {
  uint8_t s = WinKey();
  if (Down(kVkShift)) s |= ssShift;
  if (Down(kVkControl)) s |= ssCtrl;
  if (keyData & (int64_t(1) << 29)) s |= ssAlt;
  return s;
}
