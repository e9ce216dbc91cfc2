// The rasteriser of the CPU graphics device: what DrawIndexed does.
//
// Triangle lists only. Vertices are fetched through the bound input layout
// (POSITION, TEXCOORD, COLOR), run through the vertex kernel, clipped in
// homogeneous space (near z = 0, far z = w, a guard band far outside the
// viewport) and mapped through the viewport. Coverage follows the rules of
// Direct3D 10: pixel centres at +0.5, positions snapped to 1/256 pixel, the
// top-left fill rule, so triangles sharing an edge never both cover a pixel.
// TEXCOORD (two layers: xy and zw) and COLOR are interpolated with
// perspective correction; texture coordinates have exact per-pixel
// derivatives for the mip level.
//
// Pixel slot s samples with layer 0 (xy) for s = 0 and layer 1 (zw) for the
// others; a volume texture in slot 0 is sampled at (x, y, z). Filters: point,
// linear (trilinear across mips) and anisotropic x4; address modes wrap,
// mirror, clamp and border; the LOD bias of the sampler. A slot without a
// sampler samples linear-clamp, as the platform's default sampler does.
//
// Blending is the blend state of target 0 in float, then the result is
// rounded to the target's format (8 or 16 bits per channel). Up to two
// targets: a kernel with two outputs writes both.
//
// The pixel paths of 8-bit BGRA textures and targets have vector versions
// (SSE2, AVX2) that give the same bytes as the plain code. Single-channel
// 8-bit textures (the planes of video frames) have vector versions of their
// level-0 sampling that give the plain code's floats.
// The vector paths fill only the per-pixel inputs the kernel declares it
// reads (D3D11Kernel::Reads), and hand kernels their level in
// D3D11PixelSpan::Simd (HostD3D11SpanVector.h has helpers).
//
// A covering draw (two triangles forming a rectangle) that replaces every
// channel over all a target holds in memory starts the target again from its
// clear value instead of first making its own copy of a block it shares
// (with the read-back texture a CopyResource made).
//
// Draws of the video kernels (D3D11Kernel::Video) whose triangles keep the
// texture coordinate v constant along rows take the row path of
// HostD3D11VideoFast.h at vector level 2: the same bytes, whole rows at a
// time.
//
// Work is split into bands of rows; a pool of workers (one per core, made
// once) shades the bands of a large draw in parallel, a small draw runs on
// the calling thread. Every pixel is computed from its own position, so any
// number of workers gives the same bytes. Large uploads (UpdateSubresource)
// copy their rows in bands on the same workers.
#pragma once

#include <functional>

#include "host/d3d11/HostD3D11.h"

// Installs the rasteriser as the device's draw function (idempotent).
void InstallD3D11Rasterizer();

// Threads that shade one draw: 0 every core (the default), 1 the calling
// thread only.
void SetD3D11RasterThreads(UINT threads);
UINT GetD3D11RasterThreads();

// Runs job(0) .. job(count - 1), each once, on the rasteriser's workers
// and the calling thread, and returns when all are done: for large copies
// and conversions of the device's memory that split into independent bands
// (the bands' results must not depend on the order they run in). Runs them
// on the calling thread alone when the threads are limited to 1, when
// another parallel run holds the workers, or from inside a job.
//
// The threads start on shares of their own: thread k (the caller first,
// then the workers) begins with the k-th of equal contiguous parts of
// 0 .. count - 1, as draws do with their bands of D3D11RasterBandRows()
// target rows. A copy of a draw's target cut into bands of that height so
// gives each thread the rows it drew itself, still in its core's caches.
void D3D11RunParallel(int count, const std::function<void(int)>& job);
// The height of the bands of target rows that draws are shaded in.
int D3D11RasterBandRows();

// The widest vector code of the pixel paths (span set-up, 8-bit sampling,
// 8-bit blending): 0 plain C++ (the reference the vector code matches byte
// for byte), 1 SSE2, 2 AVX2. Starts at what the processor has;
// SetD3D11RasterSimdLimit caps it (tests, benchmarks) and returns the limit
// before. Levels above the processor's are lowered to it. A draw keeps the
// level it started with.
int D3D11RasterSimdLevel();
int SetD3D11RasterSimdLimit(int level);

// Pixel kernels that compute their own coordinates: samples the volume
// texture bound at the slot at (u, v, w) with the slot's sampler (level 0);
// zeros when the slot holds no volume. The context is D3D11PixelSpan's
// SampleContext.
void D3D11SampleVolume(void* context, UINT slot, float u, float v, float w, float out[4]);

// Pixel kernels that sample many computed coordinates at once: level 0 of
// the texture bound at the slot at count points (u and v of each point at
// uv[4 i] and uv[4 i + 1]) with the slot's sampler, four floats per point
// into out. Each point gives the floats D3D11PixelSpan::Sample gives it, at
// every vector level (simd as D3D11PixelSpan::Simd; capped at the
// rasteriser's level).
void D3D11SampleSpan(void* context, UINT slot, const float* uv, UINT count, int simd, float* out);

// Counters of the rasteriser, for tests and benchmarks.
struct D3D11RasterStatistics {
  int64_t Draws = 0;           // draws that reached the pixel stage
  int64_t ParallelDraws = 0;   // of those, shaded by more than one thread
  int64_t Triangles = 0;       // triangles after clipping and culling
  int64_t Pixels = 0;          // pixels shaded
  int64_t SkippedFills = 0;    // pixels a covering draw did not pre-fill
};
D3D11RasterStatistics GetD3D11RasterStatistics();
void ResetD3D11RasterStatistics();
