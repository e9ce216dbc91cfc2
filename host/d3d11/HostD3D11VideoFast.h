// The row path of the CPU device for the video kernels: draws of a picture
// whose Y, U, V planes are 8-bit textures, converted to RGB (and graded
// through two colour cubes) eight pixels at a time with AVX2 code, whole
// row segments per call, instead of span by span through the kernel's own
// function. The plain kernel ungraded takes sixteen pixels at a time with
// AVX-512 code where the processor has it (the same operations per pixel).
//
// The results are the kernel's, byte for byte: every pixel's texture
// coordinates are computed as the rasteriser steps them (spans of 16 pixels
// from the segment's first one), the bilinear weights and texel values are
// the plain sampler's, and the colour arithmetic is the kernels' own, in
// the same order (no fused multiply-add). Samples the vector code cannot
// fetch (texels outside the used rectangle, far outside the texture, other
// address modes) go through the device's general sampler one by one.
//
// The plain kernel filters each texel row of a magnified plane (the chroma
// of 4:2:0 drawn 1:1) across once and keeps the values for the next target
// rows its worker shades: those blend two kept rows with their own weights,
// the sampler's operations in its order, so the bytes stay the same.
//
// The rasteriser takes the row path for a draw when the pixel kernel is a
// video kernel, the vector level is 2 (AVX2), the planes are bound as
// linearly filtered single-level R8 textures and, per triangle, it is
// affine with texture coordinates v and the vertex alpha constant along
// each row (an axis-aligned or sheared quad at any scale).
#pragma once

#include <cstdint>
#include <memory>

#include "host/d3d11/HostD3D11.h"
#include "host/d3d11/HostD3D11Kernels.h"

// Whether draws may take the row path (on at start); returns the setting
// before. Off, every draw is shaded span by span (tests compare the two).
bool SetD3D11VideoRowPath(bool enabled);
bool D3D11VideoRowPathEnabled();
// Pixels shaded by the row path since the last reset (tests, benchmarks).
int64_t GetD3D11VideoRowPixels();
void ResetD3D11VideoRowPixels();

// Whether the row path may shade sixteen pixels at a time with AVX-512
// code on processors that have it (on at start; the same bytes as the AVX2
// code); returns the setting before. Usable: on and the processor has it.
bool SetD3D11VideoRowWide(bool enabled);
bool D3D11VideoRowWideUsable();
// Pixels of those shaded sixteen at a time since the last reset.
int64_t GetD3D11VideoRowWidePixels();

// Whether the eight-at-a-time code of the plain kernel may filter each
// texel row of a plane across once and keep the result for the next target
// rows that read it (on at start; the same bytes); returns the setting
// before. Off, every row filters its two texel rows itself.
bool SetD3D11VideoRowReuse(bool enabled);
// Plane samples of those rows taken from a kept texel row since the last
// reset (two per pixel where both chroma planes take them).
int64_t GetD3D11VideoRowReusedSamples();

// Samples the volume texture bound at the slot at count points (u, v, w
// each count floats) as D3D11SampleVolume does point by point, with the
// vector code where it can; out gets four floats per point (red, green,
// blue as D3D11SampleVolume gives them; alpha too). The context is
// D3D11PixelSpan's SampleContext.
void D3D11SampleVolumeRow(void* context, UINT slot, const float* u, const float* v, const float* w, UINT count,
                          float* out);

// Between the rasteriser and the row path ----------------------------------------------------

// A texture as the row path reads it (level 0).
struct D3D11RowTexture {
  bool Bound = false;
  bool Vector = false;  // the vector fetch may read it (else every sample goes the general way)
  bool Volume = false;
  const uint8_t* Data = nullptr;
  size_t Bytes = 0;
  UINT RowPitch = 0, DepthPitch = 0;
  int Width = 0, Height = 0, Depth = 1;
  D3D11_RECT Used{};
  D3D11_TEXTURE_ADDRESS_MODE AddressU = D3D11_TEXTURE_ADDRESS_CLAMP, AddressV = D3D11_TEXTURE_ADDRESS_CLAMP;
  // A zero weight may skip the far texel (see the rasteriser's R8 sampling).
  bool EdgeU = true, EdgeV = true;
};

// An attribute as a plane over the screen, as the rasteriser sets it up:
// v(x, y) = V0 + A (x - X0) + B (y - Y0).
struct D3D11RowPlane {
  float A = 0, B = 0, V0 = 0;
};

// Texel indices and weights of every column, made once per triangle and
// span phase and shared by its rows (see D3D11VideoRowPrepare).
struct D3D11VideoColumnCache;

struct D3D11VideoRowDraw {
  D3D11VideoKernel Kernel = D3D11VideoKernel::None;
  UINT LookupSlot = 0;
  D3D11RowTexture Textures[D3D11_RESOURCE_SLOTS];
  float Constants[3][4] = {};
  // The general sampler of a 2D slot, and the context of D3D11SampleVolume.
  D3D11SampleFunc Sample = nullptr;
  void* Context = nullptr;
  std::shared_ptr<D3D11VideoColumnCache> Columns;
  // Sixteen pixels at a time where the draw allows (set by
  // D3D11VideoRowPrepare from D3D11VideoRowWideUsable).
  bool Wide = false;
};

// Pixels [From, To) of row Y of one triangle whose covered pixels start at
// Lo (spans of 16 counted from there). U0, V0: texture coordinates of layer
// 0; U1, V1 of layer 1; Alpha the vertex alpha.
struct D3D11VideoRowSegment {
  D3D11RowPlane U0, V0, U1, V1, Alpha;
  float X0 = 0, Y0 = 0;
  int Y = 0, Lo = 0, From = 0, To = 0;
  // The triangle's index in the draw and its covered columns [Left, Right),
  // for the column cache; -1: columns computed per segment.
  int Triangle = -1;
  int Left = 0, Right = 0;
};

// Makes the column cache for a draw of that many triangles (after the
// textures are set up). Triangles whose texture coordinates u do not depend
// on the row (their B is 0) use it. The planes' texels must stay as they are
// until the draw's last row is shaded (rows keep what they filtered).
void D3D11VideoRowPrepare(D3D11VideoRowDraw& draw, int triangles);

// What a triangle's columns depend on: the texture coordinates u of both
// layers, the origin of their planes and its covered columns (as its
// segments give them).
struct D3D11VideoTriangleColumns {
  D3D11RowPlane U0, U1;
  float X0 = 0;
  int Left = 0, Right = 0;
};
// As above, given the draw's triangles: a draw whose triangles and plane
// geometry are those of a recent draw (the next frame of a video at the
// same place) takes the columns that draw made instead of making them
// again; the texels it filters are its own.
void D3D11VideoRowPrepare(D3D11VideoRowDraw& draw, const D3D11VideoTriangleColumns* triangles, int count);
// Column sets made since the start (tests).
int64_t GetD3D11VideoColumnSetsMade();

// The draw can take the row path on processors with AVX2 (the rasteriser
// checks the vector level).
bool D3D11VideoRowDrawUsable(const D3D11VideoRowDraw& draw);
// The segment's vertex alpha (constant along the row).
float D3D11VideoRowAlpha(const D3D11VideoRowSegment& segment);
// Shades the segment: red, green, blue, alpha floats into out (four per
// pixel from From), or, when out is nil, 8-bit BGRA into bgra (four bytes
// per pixel from From) rounded as the target writes do.
void D3D11VideoRowShade(const D3D11VideoRowDraw& draw, const D3D11VideoRowSegment& segment, float* out, uint8_t* bgra);
// The vector volume sampling of D3D11SampleVolumeRow on a texture (points
// the vector code cannot take go through D3D11SampleVolume with context).
void D3D11VideoRowSampleVolume(const D3D11RowTexture& texture, void* context, UINT slot, const float* u, const float* v,
                               const float* w, UINT count, float* out);
