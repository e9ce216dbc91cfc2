// libFuzzer target: transition descriptions as the project's settings give
// them (kind, flags, integer and real parameters, any values), made into
// draw filters (the clock and broom among them), set up for a rectangle and
// drawn at several times through a controller that only counts what it
// receives.
#include <cstring>

#include "effects3d/tqDrawFilter2.h"
#include "render3d/transitions/Dev3DTransEffects.h"

namespace {

struct TCountTile : TEffTile {
  using TEffTile::TEffTile;
  size_t Triangles = 0;
  void BeginDraw(bool, bool) override {}
  void DrawTriangle(const TPointInfo*) override { ++Triangles; }
  void DrawColorTriangle(const TPointInfo*, const uint32_t*) override { ++Triangles; }
  void DrawImageTriangle(const TPointInfo*, const TPointInfo*) override { ++Triangles; }
  void DrawColorTriangle3D(const T3DPointInfo*, const uint32_t*) override { ++Triangles; }
  void DrawImageTriangle3D(const TPointInfo*, const T3DPointInfo*) override { ++Triangles; }
  void EndDraw() override {}
};

struct TCountController : TEffController {
  TRect Clip;
  TRefPtr<TEffTile> CreateTile(const TRect& r, int32_t c, int32_t w) override { return MakeRef<TCountTile>(this, r, c, w); }
  void GetRect(TRect& r) override { r = Clip; }
};

struct TReader {
  const uint8_t* P;
  size_t N;
  template <class T>
  T Get() {
    T v{};
    const size_t k = std::min(sizeof(T), N);
    std::memcpy(&v, P, k);
    P += k, N -= k;
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The clock and broom are drawn too, with whatever rectangle, soft edge
  // and broom distance the bytes give.
  ExternalEffectHook = CreateTransitionEffect;
  TReader in{Data, Size};
  auto e = MakeRef<TKivEffect>(in.Get<uint8_t>() % 16);
  const auto flags = in.Get<uint16_t>();
  for (int i = 0; i < 12; ++i) e->Flags.push_back((flags >> i) & 1);
  for (int i = 0; i < 4; ++i) e->IntParams.push_back(in.Get<int32_t>());
  // Mosaic grids: the size limit is tested elsewhere; here small grids keep
  // the runs fast enough to explore the rest.
  if (e->Kind == ekMosaic) {
    e->IntParams[0] %= 65;
    e->IntParams[1] %= 65;
  }
  for (int i = 0; i < 3; ++i) e->FloatParams.push_back(in.Get<float>());
  e->SetSmoothLine(in.Get<float>());
  e->VariantCount = e->CountVariants();
  const int32_t w = in.Get<uint16_t>() % 4097, h = in.Get<uint16_t>() % 4097;
  const int32_t x = in.Get<int16_t>(), y = in.Get<int16_t>();
  const TRect rect{x, y, x + w, y + h};
  const float duration = in.Get<float>();
  const double smoothing = in.Get<float>();
  auto f = CreateTransitionFilter(rect, e.get(), duration, smoothing, nullptr);
  if (!f) return 0;
  f->DrawRect = TRect{0, 0, in.Get<uint16_t>() % 4097, in.Get<uint16_t>() % 4097};
  auto ctl = MakeRef<TCountController>();
  ctl->Clip = rect;
  ctl->SetGrid({static_cast<float>(rect.Left), static_cast<float>(rect.Right)},
               {static_cast<float>(rect.Top), static_cast<float>(rect.Bottom)});
  for (int i = 0; i < 3; ++i) {
    f->SetTime(in.Get<float>());
    f->Draw(ctl.get());
    if (auto* s = dynamic_cast<TSlideFilter*>(f.get())) ReverseSlideFilter(s);
  }
  f->Draw(nullptr);
  return 0;
}
