// Colour-space arithmetic of the colour picker: RGB with 8-bit channels, HSB
// (hue, saturation, brightness) and HSL (hue, saturation, lightness), and
// the colour at a point of a two-component colour field with its slider.
//
// Colour spaces: 0 RGB, 1 HSB, 2 HSL. Colour modes name the component the
// slider sets; the other two vary across the field (x left to right, y
// bottom to top):
//   0 red (x green, y blue)        1 green (x red, y blue)
//   2 blue (x red, y green)        3 none, rejected everywhere
//   4 hue (x saturation, y brightness or lightness)
//   5 saturation (x hue, y brightness or lightness)
//   6 brightness (x hue, y saturation; HSB only)
//   7 lightness (x hue, y saturation; HSL only)
// Hue is in degrees 0 <= h < 360, -1 for no hue (a grey); the other
// components are 0..1. Rounding is to the nearest integer with halves to
// even. No state; any thread.
#pragma once

#include <cstdint>

#include "imaging/tqColors.h"

// The hue of a colour, -1 for a grey; Chroma receives (max - min) / 255.
// Ties between the largest channels go to red, then green.
double RGBToHue(const TFColor& Color, double& Chroma);
void RGBToHSB(const TFColor& Color, double& H, double& S, double& B);
void RGBToHSL(const TFColor& Color, double& H, double& S, double& L);
// False when H is exactly -1 (no hue: the grey of the other two is written);
// a hue of 360 or more counts as 0, any other negative hue or NaN as the
// first sextant without its second component.
bool HSBToRGB(double H, double S, double B, TFColor& Color);
bool HSLToRGB(double H, double S, double L, TFColor& Color);
// The colour at (X, Y) of a field (0..1 each, Y = 1 at the top) with the
// slider at Value (0..1); H, S, B are always HSB components. False, with
// nothing written, when Mode is not valid in Space.
bool ColorAtPosition(double X, double Y, int32_t Space, int32_t Mode, double Value, TFColor& Color, double& H,
                     double& S, double& B);

// Whether a field or strip mode is valid in a colour space.
bool ColorModeValid(int32_t Space, int32_t Mode);
// round(V * 255) limited to 0..255; NaN gives 0.
uint8_t UnitToByte(double V);
// V limited to 0..1; NaN gives 0.
double ClampUnit(double V);
