/*
 * Holds the process's font services instance behind a mutex and builds blurred text shadows with
 * it. RenderTextBitmap and SetTextShadowText fetch the instance through FontUtils() and give empty
 * results without one. A shadow is rendered, copied into a bitmap with a margin, tinted, softened
 * and wrapped as an image, while its Offset is corrected for margin and blur. GetTextShadowOrigin
 * then places that image within a rectangle.
 */
#include "text/fonts/tqTextServices.h"

#include <mutex>

#include "imaging/SysBitmap.h"
#include "imaging/tqBitmap.h"
#include "core/text/tqUnicode.h"

namespace {

std::mutex& UtilsLock() {
  static std::mutex m;
  return m;
}
TFontUtils*& UtilsSlot() {
  static TFontUtils* utils = nullptr;
  return utils;
}

// The row addresses of a 32-bit bitmap of either bitmap family; empty for
// any other bitmap.
std::vector<uint32_t*> Rows32Of(TBitmap* bitmap) {
  std::vector<uint32_t*> rows;
  if (!bitmap || bitmap->BytesPerPixel() != 4) return rows;
  if (auto* d = dynamic_cast<TDirectBitmap*>(bitmap)) {
    for (auto& r : d->Rows32) rows.push_back(r.data());
  } else if (auto* s = dynamic_cast<TSysBitmap*>(bitmap)) {
    for (int32_t y = 0; y < s->Height; ++y) rows.push_back(s->Row32(y));
  }
  return rows;
}

// Each 8-bit channel is averaged on its own, so no carry reaches its neighbour; halves round down,
// as in (255 + 0) >> 1 = 127.
inline uint32_t Average(uint32_t a, uint32_t b) {
  uint32_t r = 0;
  for (int s = 0; s < 32; s += 8) r |= ((((a >> s) & 0xFF) + ((b >> s) & 0xFF)) >> 1) << s;
  return r;
}

}  // namespace

void TFontUtils::GetDefaultFont(TFontParams& font) {
  MakeFontParams(font, u"Arial", 9, 0, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);
}

int32_t TFontUtils::GetTextWidth(const TFontParams& font, const String& text, int32_t first, int32_t count) {
  int32_t l = 0, r = 0;
  return MeasureText(font, text, first, count, l, r);
}

// The lock covers only the read of the slot and no reference is added, so the pointer is good only
// while the instance stays installed or is referenced elsewhere.
TFontUtils* FontUtils() {
  std::lock_guard<std::mutex> guard(UtilsLock());
  return UtilsSlot();
}

void SetFontUtils(TFontUtils* utils) {
  TFontUtils* old;
  {
    std::lock_guard<std::mutex> guard(UtilsLock());
    old = UtilsSlot();
    UtilsSlot() = utils;
  }
  // The old instance is released after the lock is gone: its cleanup could call FontUtils(), and
  // the mutex is not recursive.
  TRefObject::Free(old);
}

TImage* RenderTextBitmap(const TFontParams& font, const String& text, int32_t first, int32_t count,
                         TPoint& origin) {
  origin = TPoint{};
  TFontUtils* utils = FontUtils();
  return utils ? utils->RenderText(font, text, first, count, origin) : nullptr;
}

std::atomic<int32_t> CountDibInstances{0};

TCountDib::TCountDib() { CountDibInstances.fetch_add(1); }

void TCountDib::Cleanup() {
  CountDibInstances.fetch_sub(1);
  TFastDIB::Cleanup();
}

TDibBitmap* NewCountedDibBitmap(int32_t width, int32_t height, int32_t bitCount) {
  TRefPtr<TCountDib> dib = MakeRef<TCountDib>();
  // If the size is refused, the smart pointer drops the DIB; on success release() hands that
  // reference to the wrapper.
  if (!dib->SetSize(width, height, bitCount)) return nullptr;
  return WrapFastDIB(dib.release(), true);
}

// ---- shadows ----

void InitTextShadow(TTextShadow& shadow) {
  SetTextShadowText(shadow, String());
  // SetTextShadowText leaves Metrics alone when the text is empty, so they are reset here.
  shadow.Metrics = TFontMetrics{};
}

void SetTextShadowText(TTextShadow& shadow, const String& text) {
  // Equal text keeps the present image, so Font, ShadowColor and Strong have to be set before the
  // text they apply to.
  if (text == shadow.Text) return;
  shadow.Text = text;
  shadow.TextWidth = 0;
  FreeAndNilObject(shadow.Image);
  TFontUtils* utils = FontUtils();
  if (!utils || text.empty()) return;
  TFontParams font = shadow.Font;
  font.Color = MakeFColor(0, 0, 0);
  font.Color2 = MakeFColor(255, 255, 255);
  const int32_t n = TextLength(text);
  TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(utils->RenderText(font, text, 1, n, shadow.Offset));
  if (!image) return;
  shadow.TextWidth = utils->GetTextWidth(font, text, 1, n);
  shadow.Metrics = utils->GetFontMetrics(font);
  TBitmap* source = image->GetBitmap();
  if (!source) return;
  // The margin of 4 on each side gives the blur room, since each pass spreads one pixel left and
  // one down and a strong shadow takes four. A 20 x 10 image becomes 28 x 18.
  TRefPtr<TDirectBitmap> bitmap =
      MakeRef<TDirectBitmap>(image->Width() + 8, image->Height() + 8, source->PixelFormat);
  bitmap->CopyRect(TRect{4, 4, image->Width() + 4, image->Height() + 4}, source, TPoint{0, 0});
  image.reset();
  TintBitmapRGB(bitmap.get(), shadow.ShadowColor);
  SoftenBitmap(bitmap.get());
  SoftenBitmap(bitmap.get());
  if (shadow.Strong) {
    SoftenBitmap(bitmap.get());
    SoftenBitmap(bitmap.get());
    shadow.Offset.X += 1;
    shadow.Offset.Y -= 1;
  }
  shadow.Image = CreateImageFromBitmap ? CreateImageFromBitmap(bitmap.release(), true, String()) : nullptr;
  // The margin alone would need -4 and -4. Two passes shift the picture by about 1 left and 1
  // down, which -3 and -5 cancel; a strong shadow shifts by 2 and ends with -2 and -6.
  shadow.Offset.X -= 3;
  shadow.Offset.Y -= 5;
}

TPoint GetTextShadowOrigin(const TTextShadow& shadow, const TRect& rect) {
  return TPoint{rect.Left + ((rect.Right - rect.Left) - shadow.TextWidth) / 2 + shadow.Offset.X,
                rect.Top + ((rect.Bottom - rect.Top) - shadow.Metrics.Height) / 2 + shadow.Offset.Y};
}

void TintBitmapRGB(TBitmap* bitmap, const TFColor& color) {
  const uint32_t rgb = uint32_t(color.B) | uint32_t(color.G) << 8 | uint32_t(color.R) << 16;
  const int32_t w = bitmap ? bitmap->Width : 0;
  for (uint32_t* row : Rows32Of(bitmap))
    for (int32_t x = 0; x < w; ++x) row[x] = (row[x] & 0xFF000000u) | rgb;
}

void SoftenBitmap(TBitmap* bitmap) {
  std::vector<uint32_t*> rows = Rows32Of(bitmap);
  if (rows.empty()) return;
  const int32_t w = bitmap->Width;
  // Going left to right, the right neighbour is still unblurred when it is read, so one pass
  // reaches just one pixel.
  for (uint32_t* row : rows)
    for (int32_t x = 0; x + 1 < w; ++x) row[x] = Average(row[x], row[x + 1]);
  // Rows go bottom up for the same reason: the row above must still be unchanged when it is mixed
  // in.
  for (int32_t y = int32_t(rows.size()) - 2; y >= 0; --y)
    for (int32_t x = 0; x < w; ++x) rows[size_t(y) + 1][x] = Average(rows[size_t(y) + 1][x], rows[size_t(y)][x]);
}
