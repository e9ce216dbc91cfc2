// The shift-state byte of the keyboard and mouse messages: from the key
// flags of a mouse or wheel message and the key state, or from a key
// message's key data.
#pragma once

#include <cstdint>

// From a mouse message's word parameter (its key flags).
uint8_t MouseKeysToShiftState(uint32_t flags);
// The same for the wheel message (its key flags are the low half).
uint8_t WheelKeysToShiftState(uint32_t flags);
// For a key message: Windows key, Shift and Control from the key state, Alt
// from bit 29 of the key data (the long parameter).
uint8_t KeyDataToShiftState(int64_t keyData);
