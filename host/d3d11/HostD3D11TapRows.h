// The row path of the CPU device for pixel kernels that filter slot 0 along
// one texture axis (D3D11AxisTaps: the passes of a separable blur).
//
// The span path samples every tap of every pixel bilinearly: four texels
// and their weights, seven times a pixel. The row path takes the same sums
// in another order, since the bilinear filter is linear. A pass along v
// merges the taps of a row into one weight per texel row (each tap's
// footprint as the sampler takes it), filters the texel columns the row
// reads once, then blends each pixel's two columns. A pass along u blends
// the row's two texel rows once; when the taps are whole texels apart (the
// blur's always are) every tap has the pixel's own footprint moved by whole
// texels, so the taps become one filter of that line at each texel, which
// each pixel then blends at its footprint; other steps take each tap's own
// footprint. A magnified pass (the last one of a half-resolution blur,
// drawn at twice the size) so filters each texel once for two pixels
// instead of each tap four times for every pixel. Along v with whole-texel
// taps, likewise, each texel row is filtered down once and every pixel row
// blends the two filtered rows at its footprint; a worker keeps the rows it
// filtered for the later pixel rows of the same draw (the draw's Serial
// tells them apart from another draw's).
//
// The results are the span path's but for rounding: the sums are taken in
// another order, and a tap moved by whole texels has the footprint exact
// arithmetic gives (the sampler's differs only where a position lies within
// float rounding of a 1/256 step). The bytes written are the span path's or
// one level beside them. Every vector level computes the row path with the
// same operations in the same order (four channels of a pixel lane by lane,
// with GCC vector types; two pixels at a time with AVX2 code; no fused
// multiply-add), so every level gives the same bytes, as it does for the
// span path.
//
// The rasteriser takes the row path for a draw when its pixel kernel
// declares taps, the draw writes one target, slot 0 is a linearly filtered
// single-level 8-bit BGRA texture with clamped addressing, the weights and
// the step are finite and, per triangle, it is affine with u depending on x
// alone and v on y alone (an axis-aligned quad at any scale, mirrored too).
#pragma once

#include <cstdint>

#include "host/d3d11/HostD3D11Kernels.h"
#include "host/d3d11/HostD3D11VideoFast.h"

// Whether draws may take the row path (on at start); returns the setting
// before. Off, every draw is shaded span by span through the kernel's own
// function (tests compare the two).
bool SetD3D11TapRowPath(bool enabled);
bool D3D11TapRowPathEnabled();
// Pixels shaded by the row path since the last reset (tests, benchmarks).
int64_t GetD3D11TapRowPixels();
void ResetD3D11TapRowPixels();

// A draw as the row path reads it.
struct D3D11TapRowDraw {
  D3D11RowTexture Texture;  // slot 0, level 0
  // Red, green, blue, alpha of the texels outside Texture.Used.
  float Clear[4] = {};
  bool Vertical = false;  // the taps go along v
  int Reach = 0;          // taps on each side of the centre
  float Weights[4] = {};  // w(|k|)
  float Step = 0;         // texture coordinates from one tap to the next
  // The rasteriser steps texture coordinates from the first pixel of every
  // run of Span pixels of a row (counted from the row's first covered
  // pixel); the row path computes them the same way.
  int Span = 16;
  // The vector level (D3D11PixelSpan::Simd): 2 takes AVX2 code for the
  // longer loops, the same operations lane by lane, so the same floats.
  int Simd = 0;
  // Tells this draw apart from every other (non-zero): a worker keeps the
  // texel rows it filtered for the draw and reuses them for later pixel
  // rows of the same draw. Zero keeps nothing.
  uint64_t Serial = 0;
};
// A fresh serial for a draw.
uint64_t D3D11TapRowNewSerial();
bool D3D11TapRowDrawUsable(const D3D11TapRowDraw& draw);

// Pixels [From, To) of row Y of one triangle whose covered pixels start at
// Lo. U and V: the texture coordinates of layer 0 as planes over the screen
// (U.B and V.A zero).
struct D3D11TapRowSegment {
  D3D11RowPlane U, V;
  float X0 = 0, Y0 = 0;
  int Y = 0, Lo = 0, From = 0, To = 0;
  // The triangle's pixel columns [Left, Right) (empty: not known), the
  // columns whose texels a filtered texel row keeps for later rows.
  int Left = 0, Right = 0;
};

// The kernel's outputs of the segment's pixels into out: (To - From) x 4
// floats, red, green, blue, alpha. Given bgra (the segment's pixels of an
// 8-bit BGRA row), it may instead write them there packed as the rasteriser
// packs a pixel it replaces, and then answers true: where nothing else is to
// be done with them (the draw replaces the pixels, or blends premultiplied
// over pixels at a zero clear value).
bool D3D11TapRowShade(const D3D11TapRowDraw& draw, const D3D11TapRowSegment& segment, float* out,
                      uint8_t* bgra = nullptr);
