/*
 * Draws film-strip borders onto preview pictures and offers this through a replaceable hook. The
 * strip image is loaded once and shared by all calls; each call scales it to the picture's height
 * and copies one half to each side. When the strip is missing or the picture too small, the
 * picture comes back without borders.
 */
#include "stills/VideoPreviewOverlay.h"

#include <cmath>
#include <mutex>

#include "core/io/zqResourceTable.h"
#include "imaging/SysBitmapTransforms.h"
#include "imaging/tqBitmapLoader.h"

TOverlayPreviewFunc OverlayPreviewHook = nullptr;

TSysBitmap* FilmStripImage() {
  static std::once_flag once;
  static TSysBitmap* image = nullptr;
  std::call_once(once, [] {
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!FindResourceData(u"FilmStrip", RT_RCDATA, data, size)) return;
    TRefPtr<TStringStream> s = MakeRef<TStringStream>(std::string(reinterpret_cast<const char*>(data), size));
    TDirectBitmap* bmp = LoadBmpFromStream(s.get(), true);
    if (bmp) image = new TSysDirectWrapper(bmp, true);  // kept for the process
  });
  // A failed load is not tried again; later calls return null too.
  return image;
}

TSysBitmap* DrawFilmStripBorders(TBitmap* Bitmap, bool OwnsBitmap) {
  if (!Bitmap) return nullptr;
  TDirectBitmap* work = nullptr;
  auto* direct = dynamic_cast<TDirectBitmap*>(Bitmap);
  // An owned 32-bit picture is drawn on in place; any other is copied first, so a picture the
  // caller keeps is not changed.
  if (OwnsBitmap && direct && direct->PixelFormat == pfA8R8G8B8()) {
    work = direct;
  } else {
    work = new TDirectBitmap(Bitmap->Width, Bitmap->Height, pfA8R8G8B8());
    work->CopyFrom(Bitmap);
    if (OwnsBitmap) TRefObject::Free(Bitmap);
  }
  TRefPtr<TSysDirectWrapper> result = MakeRef<TSysDirectWrapper>(work, true);
  TSysBitmap* strip = FilmStripImage();
  if (!strip || strip->Height < 1) return result.release();

  const int32_t w = result->Width, h = result->Height;
  if (w < 1 || h < 1) return result.release();
  const bool wide = static_cast<double>(w) / h > 16.0 / 9.0;
  const float k = wide ? 1.4f : 1.0f;
  const double m = wide ? 1.0 / 7.0 : 0.0;
  // For 2100 x 900, wider than 16:9, stripH is 1260 and off 180, so visH is 900: the middle of the
  // enlarged strip covers the picture's height exactly.
  const int32_t stripH = static_cast<int32_t>(std::nearbyint(static_cast<float>(h) * k));
  const int32_t stripW = static_cast<int32_t>(std::nearbyint(static_cast<double>(stripH) * strip->Width / strip->Height));
  if (stripW < 3 || stripH < 1) return result.release();
  TRefPtr<TSysBitmap> scaled = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(stripW, stripH, pfA8R8G8B8()));
  ResizeNearest32(strip, scaled.get());
  const int32_t half = (stripW - 2) / 2;
  const int32_t off = static_cast<int32_t>(std::nearbyint(stripH * m));
  const int32_t visH = stripH - 2 * off;
  result->CopyRect(TRect{0, 0, half - 1, visH}, scaled.get(), TPoint{1, off}, pmNoPremultiply);
  result->CopyRect(TRect{w - half, 0, w, visH}, scaled.get(), TPoint{half, off}, pmNoPremultiply);
  return result.release();
}

void InstallPreviewOverlay() { OverlayPreviewHook = DrawFilmStripBorders; }
