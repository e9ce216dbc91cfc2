/*
 * Draws the boxes behind style states and shares the pictures between controls of the same size. A
 * generator keeps its views in buckets chosen by size and hands out counted references, while a
 * view renders its picture through the generator on first need and keeps it. The generator's lists
 * hold no references, so a view unlinks itself when its last holder lets go, and a generator that
 * goes first cuts its views loose. Box values must be set before the first view is asked for,
 * since views and pictures do not follow later changes.
 */
#include "controls/tqControlStylesUtils.h"

#include <algorithm>
#include <cmath>

#include "imaging/tqBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "surfaces/tqDrawSurface.h"
#include "text/vector/tqPaths.h"
#include "text/vector/tqRasterHelper.h"

namespace {

// One rasteriser serves every anti-aliased box; made on first use.
TRefPtr<TRasterHelper>& SharedRaster() {
  static TRefPtr<TRasterHelper> raster;
  return raster;
}

TRasterHelper* Raster() {
  auto& raster = SharedRaster();
  if (!raster) raster = MakeRef<TRasterHelper>();
  return raster.get();
}

// Only the sum of the sides picks the bucket, so 100 x 20 and 20 x 100 share one and GetView must
// compare both sides. The sum is taken in 64 bits so that it cannot overflow, and the second
// remainder brings a negative one into range.
int32_t BucketOf(int32_t width, int32_t height) {
  // Sizes are never negative here, but an odd caller must not index outside.
  const int64_t sum = static_cast<int64_t>(width) + height;
  return static_cast<int32_t>(((sum % TStageGenerator::kBucketCount) + TStageGenerator::kBucketCount) %
                              TStageGenerator::kBucketCount);
}

}  // namespace

// ---------------------------------------------------------------------------
// Generators

TStageView* TStageGenerator::GetView(int32_t width, int32_t height) {
  TStageView*& head = Buckets[BucketOf(width, height)];
  for (TStageView* v = head; v; v = v->Next)
    if (v->Width == width && v->Height == height) {
      TRefObject::AddRef(v);
      return v;
    }
  TStageView* view = CreateView(width, height);
  // Linked without adding a reference: the one the view was made with goes to the caller.
  view->Next = head;
  head = view;
  return view;
}

TStageView* TStageGenerator::CreateView(int32_t width, int32_t height) {
  return new TStageView(this, width, height);
}

void TStageGenerator::Unlink(TStageView* view) {
  // Walks the links and not the views, so removing the head needs no special case. The bucket is
  // worked out from the view's size, which must therefore not change while it is linked. A view
  // not in the list changes nothing there.
  TStageView** link = &Buckets[BucketOf(view->Width, view->Height)];
  while (*link && *link != view) link = &(*link)->Next;
  if (*link) *link = view->Next;
  view->Next = nullptr;
}

void TStageGenerator::Cleanup() {
  // Views still held by controls outlive the generator; they keep their
  // picture and only forget where it came from.
  for (TStageView*& head : Buckets) {
    while (head) {
      // The next view is taken as the new head before the link is cleared, or the rest of the list
      // would be lost.
      TStageView* v = head;
      head = v->Next;
      v->Next = nullptr;
      v->Generator = nullptr;
    }
  }
  TRefObject::Cleanup();
}

TStageView* TBoxGenerator::CreateView(int32_t width, int32_t height) {
  TStageView* view = TStageGenerator::CreateView(width, height);
  // A box with square corners is hit anywhere inside its bounds, so its hit test needs no picture.
  view->HitAll = Radius == 0;
  return view;
}

// Lays a straight-alpha colour over the pixels, clipped to the bitmap. Pixels of 32 bits are taken
// as premultiplied.
void BlendRect(TDirectBitmap* bitmap, const TRect& rect, TFColorA color) {
  if (!bitmap) return;
  const uint32_t alpha = AlphaOf(color);
  if (alpha == 0) return;
  const TRect r{std::max(rect.Left, 0), std::max(rect.Top, 0), std::min(rect.Right, bitmap->Width),
                std::min(rect.Bottom, bitmap->Height)};
  if (r.Left >= r.Right || r.Top >= r.Bottom) return;
  if (alpha == 255) {
    bitmap->FillRect(r, color);
    return;
  }
  const uint32_t k = 255 - alpha;
  // The colour's share is at most alpha and the old pixel's share stays below k, so their sum fits
  // a byte. Half-transparent red, 0x80FF0000, over white in 24 bits gives red 128 + 126 = 254 and
  // 126 for green and blue.
  const uint32_t pr = RedOf(color) * alpha / 255, pg = GreenOf(color) * alpha / 255,
                 pb = BlueOf(color) * alpha / 255;
  const int32_t bpp = bitmap->BytesPerPixel();
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    if (bpp == 3) {
      TFColor* row = bitmap->Rows24[static_cast<size_t>(y)].data();
      for (int32_t x = r.Left; x < r.Right; ++x) {
        TFColor& p = row[x];
        p.R = static_cast<uint8_t>(pr + p.R * k / 256);
        p.G = static_cast<uint8_t>(pg + p.G * k / 256);
        p.B = static_cast<uint8_t>(pb + p.B * k / 256);
      }
    } else if (bpp == 4) {
      uint32_t* row = bitmap->Rows32[static_cast<size_t>(y)].data();
      for (int32_t x = r.Left; x < r.Right; ++x) {
        const uint32_t p = row[x];
        const uint32_t a = AlphaOf(p);
        // A fully transparent pixel adds nothing, whatever its colour bytes hold, so it is simply
        // replaced.
        if (a == 0) {
          row[x] = MakeFColorA(static_cast<uint8_t>(pr), static_cast<uint8_t>(pg), static_cast<uint8_t>(pb),
                               static_cast<uint8_t>(alpha));
        } else {
          row[x] = MakeFColorA(static_cast<uint8_t>(pr + RedOf(p) * k / 256),
                               static_cast<uint8_t>(pg + GreenOf(p) * k / 256),
                               static_cast<uint8_t>(pb + BlueOf(p) * k / 256),
                               static_cast<uint8_t>(std::min<uint32_t>(alpha + a * k / 256, 255)));
        }
      }
    }
  }
}

TImage* TBoxGenerator::RenderImage(int32_t w, int32_t h) {
  if (w < 1 || h < 1) return nullptr;
  if (AlphaOf(Fill) == 0 && AlphaOf(FrameColor) == 0) return nullptr;
  ++RenderCount;
  const float frac = FrameWidth - std::floor(FrameWidth);
  // Square corners with a whole frame width need no anti-aliasing and are filled directly. The
  // test looks at the width before scaling, so a width of 2 at scale 1.25 still comes here and is
  // 2.5 rounded to 2 pixels.
  if (Radius < 0.00001f && frac < 0.01f) {
    // The bands blend premultiplied, so a box with alpha is held
    // premultiplied throughout; a straight-alpha bitmap would show every
    // half-transparent band darker than its colour.
    const bool alpha = AlphaOf(Fill) < 255;
    auto* bitmap = new TDirectBitmap(w, h, alpha ? pfA8r8g8b8() : pfR8G8B8());
    bitmap->FillRect(TRect{0, 0, w, h}, alpha ? PremultiplyColor(Fill) : Fill);
    // Ties to even, as the rounding mode of the process leaves it.
    const auto t = static_cast<int32_t>(std::nearbyint(FrameWidth * Scale));
    if (t > 0) {
      // The top and bottom bands take the full width and the side bands only the height between
      // them, so a half-transparent frame is not blended twice at the corners.
      BlendRect(bitmap, TRect{0, 0, w, t}, FrameColor);
      BlendRect(bitmap, TRect{0, t, t, h - t}, FrameColor);
      BlendRect(bitmap, TRect{w - t, t, w, h - t}, FrameColor);
      BlendRect(bitmap, TRect{0, h - t, w, h}, FrameColor);
    }
    return CreateImageFromBitmap(bitmap, true, String());
  }
  TRasterHelper* raster = Raster();
  // The rasteriser is shared, so whatever the last box left in it is reset or set again before
  // drawing.
  raster->ResetTransform();
  raster->NewFilledTarget(w, h, 0);
  const float s = FrameWidth * Scale;
  // The path runs along the middle of the frame. With w 40 and s 2 it goes from 1 to 39, and a
  // stroke of 2 covers 0 to 2 and 38 to 40, staying inside the picture.
  const float x = s / 2, y = s / 2, rw = w - s, rh = h - s;
  TPath path;
  if (Radius > 0) {
    // The radius is held to half the height of the path: with h 20 and s 2 that is 9, which makes
    // the ends half circles.
    const float r = std::min(Radius * Scale, rh * 0.5f);
    AddRoundRectPath(path, x, y, rw, rh, r);
    raster->Color = Fill;
    raster->FillPath(path, false);
    if (FrameWidth > 0) {
      raster->Color = FrameColor;
      raster->StrokePath(path, s, true);
    }
  } else {
    AddRectPath(path, x, y, rw, rh);
    raster->Color = Fill;
    raster->FillPath(path, false);
    if (FrameWidth > 0) {
      TPath ring;
      AddFrameRectPath(ring, 0, 0, static_cast<float>(w), static_cast<float>(h), s);
      raster->Color = FrameColor;
      raster->FillPath(ring, false);
    }
  }
  return CreateImageFromBitmap(raster->ExtractTarget(), true, String());
}

// ---------------------------------------------------------------------------
// Views

TStageView::TStageView(TStageGenerator* generator, int32_t width, int32_t height)
    : Generator(generator), Width(width), Height(height), Bounds{0, 0, width, height} {}

TImage* TStageView::GetImage() {
  if (!Rendered && Generator) {
    // Set before rendering, so a box that yields no picture is not tried again. A view cut from
    // its generator before this point has no picture and returns nil.
    Rendered = true;
    Image = TRefPtr<TImage>::Adopt(Generator->RenderImage(Width, Height));
  }
  return Image.get();
}

bool TStageView::HitTest(int32_t x, int32_t y) {
  if (x < Bounds.Left || y < Bounds.Top || x >= Bounds.Right || y >= Bounds.Bottom) return false;
  if (HitAll) return true;
  TImage* image = GetImage();
  if (!image || x >= image->Width() || y >= image->Height()) return false;
  TDirectBitmap* bitmap = image->GetDirectBitmap();
  // A picture without alpha is solid, so any point inside it counts as a hit. Otherwise the pixel
  // must be at least about half opaque.
  if (!bitmap || bitmap->BytesPerPixel() != 4) return bitmap != nullptr;
  return AlphaOf(bitmap->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)]) > 127;
}

void TStageView::Draw(TDrawSurface* surface, int32_t x, int32_t y, const TRect& clip) {
  TImage* image = GetImage();
  if (surface && image) surface->DrawImage(image, clip, x - Bounds.Left, y - Bounds.Top);
}

void TStageView::Cleanup() {
  // The generator's list holds a plain pointer to this view, which would be left dangling without
  // the unlinking. Generator is nil when the generator went first.
  if (Generator) Generator->Unlink(this);
  Generator = nullptr;
  Image.reset();
  TRefObject::Cleanup();
}

// Drops the shared rasteriser; the next anti-aliased box makes a new one.
void DoneControlStylesUtilsUnit() { SharedRaster().reset(); }
