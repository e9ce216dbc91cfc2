#include "controls/tqCommFrameIcons.h"

#include <cmath>

#include "imaging/SysBilinearUtils.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "text/vector/tqPaths.h"
#include "text/vector/tqRasterHelper.h"

namespace {

// How close to 1 a scale factor counts as no scaling.
constexpr double kNoScaleTolerance = 0.0001;
// The longest side a scaled image may get (far beyond any picture the
// toolkit draws, well inside the integer range).
constexpr int32_t kMaxScaledSide = 1 << 16;

}  // namespace

TImage* CreateRoundRectImage(int32_t Width, int32_t Height, float Radius, TFColorA Color) {
  if (Width < 1 || Height < 1 || !CreateImageFromBitmap) return nullptr;
  auto raster = MakeRef<TRasterHelper>();
  raster->NewFilledTarget(Width, Height, 0);
  TPath path;
  AddRoundRectPath(path, 0, 0, static_cast<float>(Width), static_cast<float>(Height), Radius);
  raster->Color = Color;
  raster->FillPath(path, false);
  return CreateImageFromBitmap(raster->ExtractTarget(), true, String());
}

TImage* ResizeBitmapTo(TImage* Image, int32_t Width, int32_t Height, bool HandedOver) {
  if (!Image) return nullptr;
  // Drops the caller's reference on every way out.
  TRefPtr<TImage> held = HandedOver ? TRefPtr<TImage>::Adopt(Image) : TRefPtr<TImage>::Share(Image);
  if (HandedOver && Image->Width() == Width && Image->Height() == Height) return held.release();
  if (Width < 1 || Height < 1 || !Image->Store || !CreateImageFromBitmap) return nullptr;
  const int32_t level = GetMipLevel(Image->Params.Size, Width, Height);
  TBitmap* source = Image->Store->GetBitmap(level, nullptr, TDirectBitmap::ClassInfo());
  // Formats the filter does not take (16 or 64 bits) go through 32 bits.
  if (!source || (source->BytesPerPixel() != 1 && source->BytesPerPixel() != 3 && source->BytesPerPixel() != 4))
    source = Image->Store->GetBitmap(level, pfA8R8G8B8(), TDirectBitmap::ClassInfo());
  if (!source || !source->PixelFormat) return nullptr;
  auto target = TRefPtr<TDirectBitmap>::Adopt(new TDirectBitmap(Width, Height, source->PixelFormat));
  if (!ResizeBitmapBilinear(target.get(), source)) return nullptr;
  return CreateImageFromBitmap(target.release(), true, Image->Params.FileName);
}

TImage* ScaleImage(TImage* Image, double Factor, bool HandedOver) {
  if (!Image) return nullptr;
  if (HandedOver && std::fabs(Factor - 1.0) <= kNoScaleTolerance) return Image;
  const float f = static_cast<float>(Factor);
  // A side that no bitmap can have (or no number at all) becomes 0: no image.
  const auto side = [f](int32_t Length) {
    const float v = std::nearbyint(static_cast<float>(Length) * f);
    return v >= 1.0f && v <= static_cast<float>(kMaxScaledSide) ? static_cast<int32_t>(v) : 0;
  };
  return ResizeBitmapTo(Image, side(Image->Width()), side(Image->Height()), HandedOver);
}

TByteString FindFieldValue(const TCommaList& Fields, const TByteString& Name) {
  const int32_t count = Fields.GetCount();
  const TByteString& text = Fields.Text;
  for (int32_t i = 0; i < count; ++i) {
    int32_t start, length;
    if (!Fields.GetFieldRange(i, start, length)) continue;
    int32_t colon = -1;
    for (int32_t k = start; k < start + length; ++k)
      if (text.GetByte(k) == ':') {
        colon = k;
        break;
      }
    if (colon < 0 || Name.CompareIgnoreCase(text, start, colon - start) != 0) continue;
    TByteString value;
    text.CopyTo(value, colon + 1, start + length - colon - 1, false);
    return value;
  }
  return TByteString();
}
