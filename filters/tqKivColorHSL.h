// Hue, saturation and lightness on the 0..255 scale of colour lookups: pure
// helpers, so that the colour filters and the lookup baking share one rule.
#pragma once

#include <cstdint>

// (R, G, B), each 0..255, become (H, S, L), each 0..255: the hue in steps of
// 42.5 per sixth of the circle (red 0, yellow 42.5, green 85 ...); grey gives
// H = S = 0. Halves round to even.
void RGBToHSL(int32_t& r, int32_t& g, int32_t& b);
// (H, S, L) become (R, G, B): S = 0 gives grey L, otherwise the two-level
// formula with the hue of each channel offset by +85, 0 and -85.
void HSLToRGB(int32_t& h, int32_t& s, int32_t& l);
