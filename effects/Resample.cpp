/*
 * Resizes 8-bit bitmaps with a choice of filters, in two passes. MakeContributors lists which
 * source pixels feed a target pixel and with what weight; the horizontal pass uses such lists to
 * fill a 16-bit work picture, and the vertical pass turns that into bytes, directly or through the
 * lookup table. A cancel leaves just the loop it was given in; the later ones still run and ask
 * again, so the bitmap may be partly done though the answer is true.
 */
#include "effects/Resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/log/tqLog.h"
#include "imaging/SysBitmap.h"

namespace {

// Sources of 8 bits are widened so that 255 becomes 65525 (not 65535), which
// keeps the top Lut entry out of reach of a full-scale sample.
constexpr float WorkFactor = 65525.0f / 255.0f;
// A full-scale sample of 65525 comes back as 254.96 and rounds to 255.
constexpr float WorkToByte = 0.0038910506f;  // 1 / 257
constexpr int32_t LutSize = 4096;
// Widest kernel footprint accepted, in source pixels either side: a scale so
// small that the footprint passes this would only smear the whole side into
// each pixel, at a cost that grows with the footprint.
constexpr float MaxFootprint = 1 << 20;

// The weights are used as they are, with no scaling to a sum of 1, and an index mirrored at an
// edge may appear twice in a list.
struct TContributor {
  int32_t Index;
  float Weight;
};
using TContributorList = std::vector<TContributor>;

// Asks the progress event; true when it answers cancel.
bool Cancelled(const TProgressCancelEvent& onProgress, void* sender) {
  if (!onProgress) return false;
  bool cancel = false;
  onProgress(sender, cancel);
  return cancel;
}

TContributorList MakeContributors(int32_t i, int32_t size, TFilterProc filter, float support, float scale) {
  TContributorList list;
  const float c = static_cast<float>(i) / scale;
  // Enlarging by 3 with the B-spline, pixel 4 sits at 1.333 in the source: j runs from -1 to 4,
  // the outer two weigh 0 and are dropped, and 0 to 3 weigh about 0.049, 0.574, 0.370 and 0.006.
  if (scale >= 1) {
    list.reserve(static_cast<size_t>(2 * support + 1));
    const auto lo = static_cast<int32_t>(std::floor(c - support));
    const auto hi = static_cast<int32_t>(std::ceil(c + support));
    for (int32_t j = lo; j <= hi; ++j) {
      const float w = filter(c - static_cast<float>(j));
      if (w != 0) list.push_back({MirrorIndex(j, size), w});
    }
  } else {
    // Reducing stretches the kernel by 1 / scale and divides its weights by the same amount, which
    // holds their sum near 1. At a scale of 1 / 3 the B-spline reaches 6 source pixels either way.
    const float width = support / scale;
    const float fscale = 1 / scale;
    list.reserve(static_cast<size_t>(2 * width + 1));
    const auto lo = static_cast<int32_t>(std::floor(c - width));
    const auto hi = static_cast<int32_t>(std::ceil(c + width));
    for (int32_t j = lo; j <= hi; ++j) {
      const float w = filter((c - static_cast<float>(j)) / fscale) / fscale;
      if (w != 0) list.push_back({MirrorIndex(j, size), w});
    }
  }
  return list;
}

bool Refuse(const char16_t* why) {
  GetDebugLog()->Add(String(u"stretch of an 8-bit bitmap refused: ") + why);
  return false;
}

}  // namespace

float Sinc(float v) {
  if (v == 0) return 1;
  const auto p = static_cast<float>(std::numbers::pi * static_cast<double>(v));
  return static_cast<float>(std::sin(static_cast<double>(p)) / static_cast<double>(p));
}

// One end is open, so of two pixels exactly 0.5 away on either side only one counts.
float BoxFilter(float v) { return (v > -0.5f && v <= 0.5f) ? 1.0f : 0.0f; }

float TriangleFilter(float v) {
  const float x = std::fabs(v);
  return x < 1 ? 1 - x : 0;
}

float HermiteFilter(float v) {
  const float x = std::fabs(v);
  return x < 1 ? (2 * x - 3) * x * x + 1 : 0;
}

float BellFilter(float v) {
  const float x = std::fabs(v);
  if (x < 0.5f) return 0.75f - x * x;
  if (x < 1.5f) {
    const float t = x - 1.5f;
    return 0.5f * t * t;
  }
  return 0;
}

float SplineFilter(float v) {
  const float x = std::fabs(v);
  // The centre weighs 2 / 3, not 1, so this filter smooths even at scale 1, with weights 1 / 6, 2
  // / 3, 1 / 6. The two pieces meet at 1 / 6 where x is 1.
  if (x < 1) return 0.5f * x * x * x - x * x + 0.6666667f;
  if (x < 2) {
    const float t = 2 - x;
    return t * t * t * 0.16666667f;
  }
  return 0;
}

float Lanczos3Filter(float v) {
  const float x = std::fabs(v);
  return x < 3 ? Sinc(x) * Sinc(x / 3) : 0;
}

float MitchellFilter(float v) {
  const float x = std::fabs(v);
  const float x2 = x * x;
  if (x < 1) return (7 * x2 * x - 12 * x2 + 5.3333335f) / 6;
  if (x < 2) return (-2.3333333f * x2 * x + 12 * x2 - 20 * x + 10.666667f) / 6;
  return 0;
}

const std::array<TResampleFilter, 7>& ResampleFilters() {
  static const std::array<TResampleFilter, 7> filters = {{
      {"Box", BoxFilter, 0.5f},
      {"Triangle", TriangleFilter, 1.0f},
      {"Hermite", HermiteFilter, 1.0f},
      {"Bell", BellFilter, 1.5f},
      {"B-Spline", SplineFilter, 2.0f},
      {"Lanczos3", Lanczos3Filter, 3.0f},
      {"Mitchell", MitchellFilter, 2.0f},
  }};
  return filters;
}

// The low side mirrors about pixel 0 without repeating it, while the high side repeats the last
// pixel: with Size 10, -1 gives 1 and 10 gives 9. An index too far out for one reflection is
// clamped, so 25 gives 0. Size has to be at least 1.
int32_t MirrorIndex(int32_t j, int32_t Size) {
  if (j < 0) j = -j;
  if (j >= Size) j = 2 * Size - j - 1;
  return std::clamp(j, 0, Size - 1);
}

bool StretchBitmap8(TSysBitmap* Src, TSysBitmap* Dst, TFilterProc Filter, float Support, float Scale, void* Sender,
                    const std::vector<uint8_t>& Lut, const TProgressCancelEvent& OnProgress) {
  if (!Src || !Dst || !Filter) return Refuse(u"no source, destination or filter");
  const int32_t sw = Src->Width, sh = Src->Height, dw = Dst->Width, dh = Dst->Height;
  if (sw <= 0 || sh <= 0) return Refuse(u"the source has no pixels");
  if (dw <= 0 || dh <= 0) return Refuse(u"the destination has no pixels");
  if (Src->GetBytesPerPixel() != 1 || Dst->GetBytesPerPixel() != 1) return Refuse(u"not one byte per pixel");
  if (!Lut.empty() && Lut.size() != LutSize) return Refuse(u"the lookup table is not 4096 entries");
  if (!(Scale > 0) || !std::isfinite(Scale)) return Refuse(u"the scale is not a positive number");
  if (!(Support >= 0) || !std::isfinite(Support)) return Refuse(u"the support is not a positive number");
  const float reach = Scale >= 1 ? Support : Support / Scale;
  if (!(reach <= MaxFootprint)) return Refuse(u"the scale is too small for the filter's footprint");
  const std::vector<uint8_t> lut = Lut;

  // Horizontal contributors and pass.
  std::vector<TContributorList> columns(static_cast<size_t>(dw));
  for (int32_t i = 0; i < dw; ++i) {
    columns[static_cast<size_t>(i)] = MakeContributors(i, sw, Filter, Support, Scale);
    if (Cancelled(OnProgress, Sender)) break;
  }
  // Stored by column, so the vertical pass runs along one vector; rows not reached after a cancel
  // stay 0.
  std::vector<std::vector<uint16_t>> work(static_cast<size_t>(dw), std::vector<uint16_t>(static_cast<size_t>(sh)));
  for (int32_t y = 0; y < sh; ++y) {
    const uint8_t* row = Src->Row8(y);
    for (int32_t x = 0; x < dw; ++x) {
      float s = 0;
      for (const TContributor& k : columns[static_cast<size_t>(x)]) s += k.Weight * row[k.Index];
      // Lanczos3 and Mitchell have negative weights, so a sum can leave the byte range; it has to
      // be cut before the narrowing.
      s = std::clamp(s, 0.0f, 255.0f);
      work[static_cast<size_t>(x)][static_cast<size_t>(y)] = static_cast<uint16_t>(std::nearbyint(s * WorkFactor));
    }
    if (Cancelled(OnProgress, Sender)) break;
  }

  // Vertical contributors and pass.
  std::vector<TContributorList> rows(static_cast<size_t>(dh));
  for (int32_t i = 0; i < dh; ++i) {
    rows[static_cast<size_t>(i)] = MakeContributors(i, sh, Filter, Support, Scale);
    if (Cancelled(OnProgress, Sender)) break;
  }
  for (int32_t x = 0; x < dw; ++x) {
    const std::vector<uint16_t>& column = work[static_cast<size_t>(x)];
    for (int32_t y = 0; y < dh; ++y) {
      float s = 0;
      for (const TContributor& k : rows[static_cast<size_t>(y)]) s += k.Weight * column[static_cast<size_t>(k.Index)];
      // The cut keeps the table index at 4095 or below. A sample of 128 is 32891 in the work
      // picture, which gives 128 back directly or picks entry 2055 of the table.
      s = std::clamp(s, 0.0f, 65535.0f);
      uint8_t out;
      if (lut.empty())
        out = static_cast<uint8_t>(std::nearbyint(s * WorkToByte));
      else
        out = lut[static_cast<size_t>(std::nearbyint(s * 4095.0f / 65535.0f))];
      Dst->Row8(y)[x] = out;
    }
    // After a cancel the remaining columns of Dst keep what they held.
    if (Cancelled(OnProgress, Sender)) break;
  }
  return true;
}
