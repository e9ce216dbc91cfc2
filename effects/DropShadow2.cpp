/*
 * Blurs a picture's alpha by shrinking it and enlarging it again. Render copies the alpha into a
 * padded picture, reduces that into Small, and enlarges Small into Result, applying the contour
 * from ContourTable in that last stretch. Factor ties the steps together: it sets the padding, the
 * size of Small and both scales, so it has to be settled before Margin is called.
 */
#include "effects/DropShadow2.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/log/tqLog.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqPixelFormat.h"

namespace {

// Largest padded picture rendered, in pixels: the padded alpha, the result
// and the coloured copy the producer makes stay within about 200 MB.
constexpr int64_t MaxPaddedArea = int64_t(1) << 25;
// Matches SplineFilter, which is 0 from a distance of 2 on.
constexpr float SplineSupport = 2.0f;
// StretchBitmap8 refuses a table of another length, apart from an empty one.
constexpr int32_t ContourSize = 4096;

bool Refuse(TDropShadow* shadow, const char16_t* why) {
  shadow->Small = nullptr;
  shadow->Result = nullptr;
  GetDebugLog()->Add(String(u"drop shadow not made: ") + why);
  return false;
}

bool Cancelled(const TProgressCancelEvent& onProgress, void* sender) {
  if (!onProgress) return false;
  bool cancel = false;
  onProgress(sender, cancel);
  return cancel;
}

// The factor a render uses: 0 or less, and NaN, render as 1.
double UsableFactor(double factor) { return factor > 0 ? factor : 1.0; }

TRefPtr<TSysBitmap> NewAlpha(int64_t w, int64_t h) {
  return TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(static_cast<int32_t>(w), static_cast<int32_t>(h), pfA8()));
}

}  // namespace

TDropShadow::TDropShadow(TProgressCancelEvent onProgress) : OnProgress(std::move(onProgress)) {
  SetBlur(2.0);
  Curves.Reset();
}

// A blur of 0 still runs both stretches at scale 1, where the spline itself smooths a little.
void TDropShadow::SetBlur(double blur) { Factor = blur + 1.0; }

int32_t TDropShadow::Margin() const {
  // The default blur of 2 gives a factor of 3, and 7.5 rounded up makes 8 pixels a side.
  const double m = std::ceil(UsableFactor(Factor) * 2.5);
  if (!(m <= static_cast<double>(std::numeric_limits<int32_t>::max()))) return -1;
  return static_cast<int32_t>(m);
}

std::vector<uint8_t> TDropShadow::ContourTable() {
  std::vector<uint8_t> lut;
  if (Curves.PresetIndex == 0 || Curves.PresetIndex == -1) return lut;
  Curves.Build();
  lut.resize(ContourSize);
  const float down = 255.0f / 4095.0f, up = 4095.0f / 255.0f;
  // Entry 100 falls at 6.227 on the 256-entry curve, so it lies 0.227 of the way from value 6 to
  // value 7. The loop stops one short because the last entry would need Table[256].
  for (int32_t i = 0; i < ContourSize - 1; ++i) {
    const auto j = static_cast<int32_t>(static_cast<float>(i) * down);
    const float t = (static_cast<float>(i) - static_cast<float>(j) * up) * down;
    const float a = Curves.Table[static_cast<size_t>(j)], b = Curves.Table[static_cast<size_t>(j + 1)];
    lut[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp(std::nearbyint(a + (b - a) * t), 0.0f, 255.0f));
  }
  lut[ContourSize - 1] = Curves.Table[255];
  return lut;
}

bool TDropShadow::Render(TSysBitmap* src) {
  if (!src || src->Width <= 0 || src->Height <= 0) return Refuse(this, u"the source has no pixels");
  if (!(Factor > 0)) Factor = 1.0;
  const int32_t m = Margin();
  if (m < 0) return Refuse(this, u"the blur's padding does not fit in 32 bits");
  const int64_t pw = src->Width + 2 * int64_t(m), ph = src->Height + 2 * int64_t(m);
  // The two side tests come first and keep the product within 64 bits.
  if (pw > std::numeric_limits<int32_t>::max() || ph > std::numeric_limits<int32_t>::max() ||
      pw * ph > MaxPaddedArea)
    return Refuse(this, u"the padded picture is too large");

  TRefPtr<TSysBitmap> padded = NewAlpha(pw, ph);
  const int32_t bpp = src->GetBytesPerPixel();
  for (int32_t y = 0; y < src->Height; ++y) {
    uint8_t* out = padded->Row8(y + m) + m;
    const uint8_t* in = src->Row8(y);
    if (bpp == 1)
      std::memcpy(out, in, static_cast<size_t>(src->Width));
    else if (bpp == 4)
      for (int32_t x = 0; x < src->Width; ++x) out[x] = in[4 * x + 3];
    // A cancel ends only this copy; both stretches still run and ask the event again.
    if (Cancelled(OnProgress, this)) break;
  }

  const double f = Factor;
  // A source 100 wide with blur 2 is padded to 116; 116 / 3 rounds to 39, and one more makes Small
  // 40 wide.
  Small = NewAlpha(static_cast<int64_t>(std::nearbyint(static_cast<double>(pw) / f)) + 1,
                   static_cast<int64_t>(std::nearbyint(static_cast<double>(ph) / f)) + 1);
  Result = NewAlpha(pw, ph);
  const std::vector<uint8_t> none;
  if (!StretchBitmap8(padded.get(), Small.get(), SplineFilter, SplineSupport, static_cast<float>(1 / f), this, none,
                      OnProgress))
    return Refuse(this, u"the reduction was refused");
  padded = nullptr;
  if (!StretchBitmap8(Small.get(), Result.get(), SplineFilter, SplineSupport, static_cast<float>(f), this,
                      ContourTable(), OnProgress))
    return Refuse(this, u"the enlargement was refused");
  return true;
}

void TDropShadow::Cleanup() {
  Result = nullptr;
  Small = nullptr;
  TRefObject::Cleanup();
}
