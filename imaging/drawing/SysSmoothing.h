// Preparing 32-bit images with transparency for filtering: fully transparent
// pixels usually hold black or garbage, which bleeds into visible edges when
// the image is scaled or blurred. FillTransparentColors gives each of them the
// colour of the nearest visible area, taken from coarser alpha-aware averaged
// levels (HalveRGBASmooth), while keeping them transparent. Also the small
// text routines that reduce a command line to the name of its program.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "imaging/SysBitmap.h"

// A new 32-bit bitmap of max(ceil(W / 2), 4) x max(ceil(H / 2), 4) pixels of
// alpha-aware averages; the caller owns it. Consecutive calls alternate the
// sampling parity (even and odd source positions).
TSysBitmap* HalveRGBASmooth(TSysBitmap* Src);
// In place: every pixel of alpha 0 takes the colour of the coarser levels
// (alpha stays 0); nothing for a bitmap narrower or lower than 2.
void FillTransparentColors(TSysBitmap* B);

// The program name of a command line, lower-cased, without folder and
// extension; ">" for any line containing ">". A text routine, not a check:
// programs are started with an argument vector, never through a shell.
String CommandWord(const String& CommandLine);
void RemoveAllChars(char16_t C, String& S);
// Deletes from the start through the first C until none is left.
void KeepAfterLastChar(char16_t C, String& S);
// Cuts at the first C.
void KeepBeforeFirstChar(char16_t C, String& S);

// The phase the next HalveRGBASmooth call starts from (0 or 1); tests set it
// to make results reproducible.
void SetHalveSmoothPhase(int32_t Phase);
