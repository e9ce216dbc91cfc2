// Filtered, separable resampling of one-channel 8-bit bitmaps: a horizontal
// pass into a 16-bit work buffer, then a vertical pass into the destination,
// each weighting the source samples with one of the named kernels. The drop
// shadow blurs with it by scaling down and up again with "B-Spline".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TSysBitmap;

// Called with the sender after each column or row of each step; the callee
// always sets Cancel (true stops the stretch, leaving a partial destination).
using TProgressCancelEvent = std::function<void(void* Sender, bool& Cancel)>;

// The weight of a sample at distance v from the centre (in source pixels at
// scale 1).
using TFilterProc = float (*)(float v);

struct TResampleFilter {
  std::string Name;
  TFilterProc Filter;
  float Support;
};

// 1 for v = 0, otherwise sin(p) / p with p = pi * v in single precision and
// the sine and quotient in double.
float Sinc(float v);
float BoxFilter(float v);
float TriangleFilter(float v);
float HermiteFilter(float v);
float BellFilter(float v);
float SplineFilter(float v);
float Lanczos3Filter(float v);
float MitchellFilter(float v);

// "Box", "Triangle", "Hermite", "Bell", "B-Spline", "Lanczos3", "Mitchell".
const std::array<TResampleFilter, 7>& ResampleFilters();

// Where a source index outside 0..Size-1 is read: -j below 0, 2*Size - j - 1
// from Size on, clamped into the side when the side is shorter than the
// kernel's reach.
int32_t MirrorIndex(int32_t j, int32_t Size);

// Stretches the one-byte-per-pixel Src into Dst, which has its final size;
// destination pixel i sits at source position i / Scale on both axes. Lut is
// empty or 4096 entries that map the 16-bit result on the way out. Answers
// false, with a line in the debug log and Dst untouched, for an empty side,
// a pixel that is not one byte, a Lut of another length, or a scale or
// support that is not a usable positive number. A cancel through OnProgress
// answers true with a partial destination.
bool StretchBitmap8(TSysBitmap* Src, TSysBitmap* Dst, TFilterProc Filter, float Support, float Scale, void* Sender,
                    const std::vector<uint8_t>& Lut, const TProgressCancelEvent& OnProgress);
