/*
 * Turns an image's alpha into a coloured shadow picture: the drop shadow works on the image's
 * level 0 bitmap, and its 8-bit result then scales the alpha of Color pixel by pixel. Both steps
 * report progress through one wrapper, which records a cancel.
 */
#include "effects/zqShadowProducer2.h"

#include "imaging/SysBitmap.h"
#include "imaging/tqImage.h"
#include "imaging/tqPixelFormat.h"

TShadowProducer::TShadowProducer(TProgressCancelEvent onProgress) : OnProgress(std::move(onProgress)) {
  // The drop shadow asks through this object, so that a cancel in any step
  // is remembered for the owner.
  DropShadow = MakeRef<TDropShadow>([this](void* sender, bool& cancel) {
    cancel = false;
    if (OnProgress) OnProgress(sender, cancel);
    if (cancel) Cancelled_ = true;
  });
}

TImage* TShadowProducer::Render(TImage* image) {
  Cancelled_ = false;
  TBitmap* level0 = image && image->Store ? image->Store->GetBitmap(0, pfA8R8G8B8(), TSysBitmap::ClassInfo()) : nullptr;
  DropShadow->SetBlur(Blur);
  if (!DropShadow->Render(dynamic_cast<TSysBitmap*>(level0))) return nullptr;
  TSysBitmap* alpha = DropShadow->Result.get();
  TSysBitmap* out = NewSysBitmap(alpha->Width, alpha->Height, pfA8R8G8B8());
  const uint32_t rgb = Color & 0xFFFFFFu, ca = Color >> 24;
  for (int32_t y = 0; y < alpha->Height; ++y) {
    const uint8_t* in = alpha->Row8(y);
    uint32_t* row = out->Row32(y);
    for (int32_t x = 0; x < alpha->Width; ++x) {
      const uint32_t a = in[x];
      // Only alpha is scaled: Color 0x80FF0000 with a = 128 gives 128 * 128 / 255 = 64, so
      // 0x40FF0000.
      row[x] = a == 255 ? Color : rgb | ((ca * a / 255) << 24);
    }
    if (!DropShadow->OnProgress) continue;
    bool cancel = false;
    // Asked through the wrapper, not this object's own OnProgress, so that a cancel here also sets
    // Cancelled_.
    DropShadow->OnProgress(this, cancel);
    if (cancel) break;
  }
  return CreateImageFromBitmap(out, true, image->Params.FileName);
}

void TShadowProducer::Cleanup() {
  DropShadow = nullptr;
  TRefObject::Cleanup();
}
