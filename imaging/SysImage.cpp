/*
 * Supplies image levels from a bitmap store: ProduceBitmap first asks LoadLevel for the level and
 * passes what it gets through PostProcess, and otherwise halves the next larger level obtained
 * from GetBitmap. The wrapper store answers only level 0, so its smaller levels come from that
 * halving. WrapBitmapAsImage settles who frees the bitmap before building such a store. The
 * turning functions take the same arguments as PostProcess is called with, and may replace the
 * item's bitmap, so ownership travels in Item.Owned.
 */
#include "imaging/SysImage.h"

#include "imaging/SysBitmapTransforms.h"

// ---- TSysBitmapStore ----

TSysBitmapStore::TSysBitmapStore(const String& FileName, const TSize& Size, TPixelFormat* PixelFormat,
                                 const TImageLoadCallback& Callback) {
  Params.FileName = FileName;
  Params.Size = Size;
  Params.PixelFormat = PixelFormat;
  if (Callback) PostProcess = Callback(Params);
}

TBitmap* TSysBitmapStore::MatchBitmap(TBitmap* Bitmap, TBitmapClass BitmapClass, TPixelFormat* PixelFormat) {
  if (BitmapClass == TDirectBitmap::ClassInfo())
    if (auto* w = dynamic_cast<TSysDirectWrapper*>(Bitmap))
      if (w->Bitmap && (!PixelFormat || w->Bitmap->PixelFormat == PixelFormat)) return w->Bitmap;
  return TBitmapStore::MatchBitmap(Bitmap, BitmapClass, PixelFormat);
}

void TSysBitmapStore::ProduceBitmap(TLevelBitmap& Item, int32_t Level, TPixelFormat* PixelFormat,
                                    TBitmapClass BitmapClass) {
  LoadLevel(Item, Level);
  if (Item.Bitmap) {
    Item.Bitmap->OnProgress = OnProgress;
    // Only levels from LoadLevel pass through here. A halved level descends from one already
    // processed, so running this on it too would, for example, turn the picture twice.
    if (PostProcess) {
      PostProcess(this, Item);
      // PostProcess may have put another bitmap in the item, as a quarter turn does, or cleared
      // it.
      if (Item.Bitmap) Item.Bitmap->OnProgress = OnProgress;
    }
    return;
  }
  // Level 0 has nothing larger to halve, so Item stays empty.
  if (Level < 1) return;

  // Made by halving the next larger level, premultiplied when the image has
  // alpha so that transparent pixels do not bleed their colour.
  const bool alpha = Params.PixelFormat && Params.PixelFormat->HasAlpha;
  TPixelFormat* working = alpha ? pfA8r8g8b8() : pfR8G8B8();
  // With alpha, the premultiplied form is kept only when exactly that was asked for; any other
  // request, null included, gets straight alpha.
  TPixelFormat* output = !alpha ? working : (PixelFormat == pfA8r8g8b8() ? pfA8r8g8b8() : pfA8R8G8B8());

  TSysBitmap* source = nullptr;
  // Declared outside the block because source may point at this bitmap until the halving is done.
  TRefPtr<TSysBitmap> temporary;
  if (Level == 1) {
    // Level 0 is asked for without a format, so an image with alpha is converted here into a
    // temporary.
    TBitmap* level0 = GetBitmap(0, nullptr, nullptr);
    auto* sys0 = dynamic_cast<TSysBitmap*>(level0);
    if (sys0 && sys0->PixelFormat == working) {
      source = sys0;
    } else if (level0 && working == pfA8r8g8b8()) {
      temporary = TRefPtr<TSysBitmap>::Adopt(NewSysBitmapOfSize(level0->GetSize(), working));
      if (temporary) {
        temporary->CopyFrom(level0);  // premultiplied by the converter
        source = temporary.get();
      }
    }
  }
  if (!source) source = dynamic_cast<TSysBitmap*>(GetBitmap(Level - 1, working, TSysBitmap::ClassInfo()));
  if (!source) return;

  // Rounding up keeps the last odd column: width 5 gives 3, and column 2 samples source column 4.
  // The size comes from source, not Params.Size, because PostProcess may have swapped width and
  // height.
  const int32_t w = (source->Width + 1) / 2, h = (source->Height + 1) / 2;
  TRefPtr<TSysBitmap> dest;
  if ((!PixelFormat || PixelFormat == output) && BitmapClass && BitmapClass->InheritsFrom(TSysBitmap::ClassInfo()) &&
      BitmapFactory) {
    TBitmap* made = BitmapFactory(w, h, output, BitmapClass, nullptr, TProgressCallback());
    if (auto* s = dynamic_cast<TSysBitmap*>(made)) dest = TRefPtr<TSysBitmap>::Adopt(s);
    else TRefObject::Free(made);
  }
  if (!dest) dest = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(w, h, output));
  if (!dest) return;
  dest->OnProgress = OnProgress;

  if (working->BytesPerPixel == 3) {
    HalveBitmap24(source, dest.get());
  } else if (output == working) {
    HalveBitmap32(source, dest.get());
  } else {
    TRefPtr<TSysBitmap> halved = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(w, h, working));
    HalveBitmap32(source, halved.get());
    dest->CopyFrom(halved.get());  // back to straight alpha through the converter
  }
  Item.Bitmap = dest.release();
  Item.Owned = true;
  Item.Level = Level;
}

// ---- TWrapperBitmapStore ----

TWrapperBitmapStore::TWrapperBitmapStore(const String& FileName, TSysBitmap* ABitmap, bool AOwnsBitmap,
                                         const TImageLoadCallback& Callback)
    : TSysBitmapStore(FileName, ABitmap ? ABitmap->GetSize() : TSize{},
                      ABitmap ? ABitmap->PixelFormat : nullptr, Callback),
      OwnsBitmap(AOwnsBitmap),
      Bitmap(ABitmap) {}

void TWrapperBitmapStore::LoadLevel(TLevelBitmap& Item, int32_t Level) {
  if (Level != 0) return;
  Item.Bitmap = Bitmap;
  Item.Owned = false;
  Item.Level = 0;
}

// A bitmap that is not owned is merely forgotten. It must outlive the store's use, since LoadLevel
// hands out this very pointer.
void TWrapperBitmapStore::Cleanup() {
  if (OwnsBitmap) TRefObject::Free(Bitmap);
  Bitmap = nullptr;
  TSysBitmapStore::Cleanup();
}

TImage* WrapBitmapAsImage(TBitmap* Bitmap, bool OwnsBitmap, const String& FileName) {
  if (!Bitmap) return nullptr;
  TSysBitmap* sys = nullptr;
  bool owns = OwnsBitmap;
  if (auto* direct = dynamic_cast<TDirectBitmap*>(Bitmap)) {
    sys = new TSysDirectWrapper(direct, OwnsBitmap);
    // The wrapper was created here, so the store must free it whatever OwnsBitmap says; that flag
    // went to the wrapper and concerns the inner bitmap.
    owns = true;
  } else if (auto* s = dynamic_cast<TSysBitmap*>(Bitmap)) {
    sys = s;
  } else {
    TRefPtr<TSysBitmap> copy = TRefPtr<TSysBitmap>::Adopt(NewSysBitmapOfSize(Bitmap->GetSize(), Bitmap->PixelFormat));
    if (!copy) return nullptr;
    copy->CopyFrom(Bitmap);
    // The pixels are already copied, so an owned original can go.
    if (OwnsBitmap) TRefObject::Free(Bitmap);
    sys = copy.release();
    owns = true;
  }
  TRefPtr<TWrapperBitmapStore> store = MakeRef<TWrapperBitmapStore>(FileName, sys, owns, TImageLoadCallback());
  return new TImage(store.get());
}

// ---- turning delivered bitmaps ----

namespace {

// Brings Item's bitmap to a TSysBitmap in "A8R8G8B8" or "R8G8B8" that the
// cache owns; false when that cannot be made.
TSysBitmap* HeldForTurning(TBitmapStore* Store, TLevelBitmap& Item) {
  TBitmap* b = Item.Bitmap;
  if (!b) return nullptr;
  TPixelFormat* format = b->PixelFormat && b->PixelFormat->HasAlpha ? pfA8R8G8B8() : pfR8G8B8();
  auto* sys = dynamic_cast<TSysBitmap*>(b);
  // Ownership matters as much as format: a half turn overwrites this bitmap and a quarter turn
  // frees it, which would ruin a wrapped bitmap still held by its store.
  if (sys && sys->PixelFormat == format && Item.Owned) return sys;
  TBitmap* copy = b->CloneEx(format, TSysBitmap::ClassInfo(), Store->OnProgress);
  auto* sysCopy = dynamic_cast<TSysBitmap*>(copy);
  if (!sysCopy) {
    TRefObject::Free(copy);
    return nullptr;
  }
  // Freed only once the copy exists; on failure above, Item still holds its bitmap, unturned.
  if (Item.Owned) TRefObject::Free(b);
  Item.Bitmap = sysCopy;
  Item.Owned = true;
  return sysCopy;
}

void RotateHeldQuarter(TBitmapStore* Store, TLevelBitmap& Item, bool Clockwise) {
  TSysBitmap* held = HeldForTurning(Store, Item);
  if (!held) return;
  // Width and height trade places, as the quarter turns demand: 640 by 480 becomes 480 by 640.
  TRefPtr<TSysBitmap> turned = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(held->Height, held->Width, held->PixelFormat));
  if (!turned) return;
  turned->OnProgress = Store->OnProgress;
  if (held->BytesPerPixel() == 4) Clockwise ? RotateCW32(held, turned.get()) : RotateCCW32(held, turned.get());
  else Clockwise ? RotateCW24(held, turned.get()) : RotateCCW24(held, turned.get());
  TRefObject::Free(held);
  Item.Bitmap = turned.release();
  Item.Owned = true;
}

}  // namespace

// The size does not change, so the pixels are turned in place and Item already points at the
// result.
void RotateHeld180(TBitmapStore* Store, TLevelBitmap& Item) {
  TSysBitmap* held = HeldForTurning(Store, Item);
  if (!held) return;
  if (held->BytesPerPixel() == 4) Rotate180x32(held);
  else Rotate180x24(held);
}

void RotateHeldCW(TBitmapStore* Store, TLevelBitmap& Item) { RotateHeldQuarter(Store, Item, true); }
void RotateHeldCCW(TBitmapStore* Store, TLevelBitmap& Item) { RotateHeldQuarter(Store, Item, false); }
