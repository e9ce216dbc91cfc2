// Keys (virtual-key codes 0 to 255): their display and short names, shortcut
// texts ("Ctrl+Shift+S") written and read back, matching a key event against
// a shortcut, and the wheel records of the form events.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"

// The shift-state byte of every input record and shortcut: the low four
// bits are the modifiers, bits 4 to 6 the mouse buttons.
enum : uint8_t {
  ssCmd = 0x01,  // a Windows key
  ssShift = 0x02,
  ssAlt = 0x04,
  ssCtrl = 0x08,
  ssLeft = 0x10,
  ssRight = 0x20,
  ssMiddle = 0x40,
};
inline uint8_t ExtractModifierKeys(uint8_t shift) { return shift & 0x0F; }
inline uint8_t ExtractButtons(uint8_t shift) { return shift & 0x70; }

// A shortcut: Key 0 is none; Mask says which modifiers must match (all four
// when read from text).
struct TShortcut {
  uint16_t Key = 0;
  uint8_t Modifiers = 0;
  uint8_t Mask = 0;
  friend bool operator==(const TShortcut&, const TShortcut&) = default;
};

// A key from 1 to 255: its short name (with preferShort, when it has one),
// else its display name, else "#" and its number in hexadecimal ("#07").
String KeyName(uint32_t key, bool preferShort);
// The key of a name or of "#" and a hexadecimal number; 0 when none. Display
// names are searched before short names, ignoring case.
uint16_t KeyFromName(const String& text);
// The set modifiers in the order Cmd, Shift, Alt, Ctrl, then the key's short
// name, joined with "+"; empty for no key.
String ShortcutToText(const TShortcut& shortcut);
// Reads such a text: every part before the last must be exactly "Ctrl",
// "Alt", "Shift" or "Cmd"; the last names the key. False (with a shortcut of
// no key) when the text is not a shortcut.
bool ParseShortcut(const String& text, TShortcut& shortcut);
TShortcut MakeShortcut(uint16_t key, uint8_t modifiers, uint8_t mask);
// The shortcut has a key, it is this key, and the masked shift state equals
// its modifiers.
bool ShortcutMatches(const TShortcut& shortcut, uint16_t key, uint8_t shift);

// The wheel part of a wheel event. Of several consumers only the first that
// claims it scrolls.
struct TWheelRecord {
  TRefObject* Claimant = nullptr;  // not held
  int32_t DeltaY = 0;              // whole notches, positive away from the user
  int32_t DeltaX = 0;
  uint8_t Flags = 0;
  float DeltaXF = 0;
  float DeltaYF = 0;
};
TWheelRecord MakeWheelRecord(int32_t deltaY, int32_t deltaX, TRefObject* claimant);
int32_t GetWheelDelta(const TWheelRecord& wheel);
// The consumer becomes the claimant when there is none; true when it is the
// claimant (or no consumer is given).
bool Claim(TWheelRecord& wheel, TRefObject* consumer);
// The vertical (horizontal) float delta when the claim succeeds, else 0.
float ClaimWheelDelta(TWheelRecord& wheel, TRefObject* consumer);
float ClaimWheelDeltaX(TWheelRecord& wheel, TRefObject* consumer);
