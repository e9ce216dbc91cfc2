// Windows device-independent bitmaps into TDirectBitmap objects: whole BMP
// files (file header, info header, palette or channel masks, plain or
// run-length-encoded rows) and the images of icons (a DIB without file
// header whose height counts the colour rows and the 1-bit mask together).
#pragma once

#include "core/io/tqStream.h"
#include "imaging/FastDIB.h"
#include "imaging/tqBitmap.h"

// The largest image the readers make, in pixels, and its longest side;
// bigger headers are refused before anything is allocated. Every row costs
// storage of its own, so the side bound keeps a narrow header that claims
// millions of rows from taking gigabytes.
inline constexpr int64_t MaxBmpPixels = int64_t(1) << 26;
inline constexpr int64_t MaxBmpSide = int64_t(1) << 16;

// The 40-byte info header at the stream's position and its checks. False
// when fewer than 40 bytes remain or a check fails.
bool ReadBmpInfoHeader(TStream* Stream, TBitmapInfoHeader& Header);
// A new bitmap owned by the caller, or nil with the stream back at its
// position on entry. ZeroAlphaOpaque makes a 32-bit image whose alpha bytes
// are all 0 opaque. Stream read errors of a cut-off palette or mask pass to
// the caller after the same clean-up.
TDirectBitmap* LoadBmpFromStream(TStream* Stream, bool ZeroAlphaOpaque);
// An icon image in "A8R8G8B8" with its transparency, or nil as above.
TDirectBitmap* LoadIconDib(TStream* Stream);
