/*
 * Splits a picture and a target into matching 3 x 3 grids and paints each source cell into its
 * target cell: copied at equal size, stretched bilinearly otherwise, or filled with one colour
 * when the middle is uniform. A patch first takes its own 32-bit copy of the picture, together
 * with the margins and the solid-middle flag that drawing relies on. Both grids come from the same
 * edge formula, so neighbouring cells share their edges. Rendering a list draws the patches in
 * index order into one new bitmap and hands it to the image hook.
 */
#include "controls/tqNinePatchUtils.h"

#include <algorithm>
#include <cmath>

namespace {

bool HasPixels32(TDirectBitmap* B) {
  return B && B->Width > 0 && B->Height > 0 && B->BytesPerPixel() == 4 &&
         B->Rows32.size() == static_cast<size_t>(B->Height);
}

// Where one destination column (or row) samples its source: the two pixels
// and the weight of the second in 1/65536.
struct TSample {
  int32_t P0, P1, Frac;
};

// End-aligned sampling of a source span First..Last (exclusive) of a bitmap
// side Size for a destination span of Count pixels.
std::vector<TSample> SampleSpan(int32_t Count, int32_t First, int32_t Last, int32_t Size) {
  std::vector<TSample> samples(static_cast<size_t>(Count));
  // Dividing by Count - 1 puts the last pixel on the last source pixel; a single pixel gets step 0
  // and samples First. Stretching source 0..3 over 5 pixels gives positions 0, 0.5, 1, 1.5 and 2,
  // so pixel 1 mixes source pixels 0 and 1 with weight 32768.
  const double step = Count > 1 ? 1.0 / (Count - 1) : 0.0;
  const int32_t pmax = std::min(Last, Size) - 1;
  const int32_t span = Last - First;
  for (int32_t i = 0; i < Count; ++i) {
    const double pos = i * step * (span - 1);
    const double whole = std::trunc(pos);
    const int32_t p0 = std::clamp(static_cast<int32_t>(First + whole), 0, std::max(pmax, 0));
    // The fraction to 1/65536, half a step below so that 0..65535 results.
    const double frac = std::nearbyint((pos - whole) * 65536.0 - 0.5);
    // The second pixel stops at the last one of the span, so a cell's edge never mixes in colour
    // from the neighbouring cell.
    samples[static_cast<size_t>(i)] = {p0, std::min(p0 + 1, std::max(pmax, 0)),
                                       static_cast<int32_t>(std::clamp(frac, 0.0, 65535.0))};
  }
  return samples;
}

// a + (b - a) * f / 65536 in each of the four channels, truncating.
TFColorA Lerp(TFColorA A, TFColorA B, int32_t F) {
  TFColorA result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int64_t a = (A >> shift) & 0xFF, b = (B >> shift) & 0xFF;
    // The difference is signed and the division truncates towards zero, so the result leans
    // towards A: 10 to 13 at weight 32768 gives 11, 13 to 10 gives 12.
    const int64_t v = a + (b - a) * F / 65536;
    result |= static_cast<TFColorA>(v & 0xFF) << shift;
  }
  return result;
}

// The cells of equal size: every source pixel composited over its
// destination pixel.
void CopyCellBlended(TDirectBitmap* Dst, TDirectBitmap* Src, const TRect& D, const TRect& S) {
  int32_t dx = D.Left, dy = D.Top, w = D.Width(), h = D.Height(), sx = S.Left, sy = S.Top;
  if (!ClipCopyRects(dx, dy, w, h, sx, sy, Dst->GetSize(), Src->GetSize())) return;
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* s = Src->Rows32[static_cast<size_t>(sy + y)].data() + sx;
    uint32_t* d = Dst->Rows32[static_cast<size_t>(dy + y)].data() + dx;
    for (int32_t x = 0; x < w; ++x) BlendPixelOver(d[x], s[x]);
  }
}

}  // namespace

// Without overlap the inner edges are A + M1 and B - M2: 0..100 with borders 10 and 20 gives 10
// and 80. When the borders overlap, both edges take the midpoint between those two values, held
// within A..B: 0..20 with borders 15 and 15 gives 10 twice. The inner edges therefore never cross.
int32_t NinePatchEdge(int32_t I, int32_t A, int32_t B, int32_t M1, int32_t M2) {
  if (I <= 0) return A;
  if (I >= 3) return B;
  // 64 bits: margins near the integer range must not wrap around.
  const int64_t mid = std::clamp<int64_t>((int64_t(A) + M1 + (int64_t(B) - M2)) / 2, A, std::max(A, B));
  if (I == 1) return static_cast<int32_t>(std::min<int64_t>(mid, int64_t(A) + M1));
  return static_cast<int32_t>(std::max<int64_t>(mid, int64_t(B) - M2));
}

void T9Patch::GetCellRect(TRect& Cell, int32_t Col, int32_t Row, const TRect& Area, const TRect& M) {
  Cell = TRect{NinePatchEdge(Col, Area.Left, Area.Right, M.Left, M.Right),
               NinePatchEdge(Row, Area.Top, Area.Bottom, M.Top, M.Bottom),
               NinePatchEdge(Col + 1, Area.Left, Area.Right, M.Left, M.Right),
               NinePatchEdge(Row + 1, Area.Top, Area.Bottom, M.Top, M.Bottom)};
}

void T9Patch::SetBitmapRect(TBitmap* Src, const TRect& SrcRect, int32_t MarginLeft, int32_t MarginTop,
                            int32_t MarginRight, int32_t MarginBottom) {
  // The patch is emptied first, so a nil source or an empty rectangle does not leave the previous
  // picture in place.
  Bitmap = nullptr;
  Flags = 0;
  BoundsRect = TRect{};
  Margins = TRect{};
  if (!Src || SrcRect.Width() < 1 || SrcRect.Height() < 1) return;
  BoundsRect = TRect{0, 0, SrcRect.Width(), SrcRect.Height()};
  Bitmap = TRefPtr<TDirectBitmap>::Adopt(new TDirectBitmap(BoundsRect.Right, BoundsRect.Bottom, pfA8R8G8B8()));
  Bitmap->CopyRect(BoundsRect, Src, TPoint{SrcRect.Left, SrcRect.Top});
  Margins = TRect{std::max(MarginLeft, 0), std::max(MarginTop, 0), std::max(MarginRight, 0),
                  std::max(MarginBottom, 0)};
  TRect middle;
  GetCellRect(middle, 1, 1, BoundsRect, Margins);
  // An empty middle is excluded here because IsUniformRect also returns true for a rectangle with
  // no pixels. Testing once per picture spares later draws the scan.
  if (!middle.IsEmpty() && IsUniformRect(Bitmap.get(), middle)) Flags |= kNinePatchSolidMiddle;
}

void T9Patch::SetBitmap(TBitmap* Src, int32_t MarginLeft, int32_t MarginTop, int32_t MarginRight,
                        int32_t MarginBottom) {
  SetBitmapRect(Src, Src ? TRect{0, 0, Src->Width, Src->Height} : TRect{}, MarginLeft, MarginTop, MarginRight,
                MarginBottom);
}

void T9Patch::Clear() { SetBitmap(nullptr, 0, 0, 0, 0); }

int32_t T9PatchList::Add() {
  // Growing may move the patches, so references to them do not survive an Add. The fifth entry
  // takes the size from 4 to 8 and returns index 4.
  if (Count >= static_cast<int32_t>(Items.size())) Items.resize(Items.empty() ? 4 : Items.size() * 2);
  return Count++;
}

void T9PatchList::Clear() {
  for (int32_t i = Count - 1; i >= 0; --i) Items[static_cast<size_t>(i)].Clear();
  Count = 0;
}

TImage* T9PatchList::Render(int32_t Width, int32_t Height) const {
  // The entries in use only: the spare capacity is no layer (and Count 0
  // of the layers' call would mean all of it).
  const T9PatchArray used(Items.begin(), Items.begin() + std::clamp<size_t>(Count, 0, Items.size()));
  return RenderNinePatchLayers(Width, Height, used, static_cast<int32_t>(used.size()), nullptr);
}

bool IsUniformRect(TDirectBitmap* Bitmap, const TRect& Rect) {
  if (!HasPixels32(Bitmap)) return false;
  TRect r;
  if (!IntersectRect(r, Rect, TRect{0, 0, Bitmap->Width, Bitmap->Height})) return true;
  const uint32_t first = Bitmap->Rows32[static_cast<size_t>(r.Top)][static_cast<size_t>(r.Left)];
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    const uint32_t* row = Bitmap->Rows32[static_cast<size_t>(y)].data();
    for (int32_t x = r.Left; x < r.Right; ++x)
      if (row[x] != first) return false;
  }
  return true;
}

void FillRectBlended(TDirectBitmap* Dst, const TRect& Rect, TFColorA Color) {
  if (AlphaOf(Color) == 0 || !HasPixels32(Dst)) return;
  TRect r;
  if (!IntersectRect(r, Rect, TRect{0, 0, Dst->Width, Dst->Height})) return;
  if (AlphaOf(Color) == 255) {
    Dst->FillRect(r, Color);
    return;
  }
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    uint32_t* row = Dst->Rows32[static_cast<size_t>(y)].data();
    for (int32_t x = r.Left; x < r.Right; ++x) BlendPixelOver(row[x], Color);
  }
}

void StretchCellBilinear(TDirectBitmap* Dst, TDirectBitmap* Src, const TRect& D, const TRect& S, const TRect& Clip) {
  if (!HasPixels32(Dst) || !HasPixels32(Src) || D.Width() < 1 || D.Height() < 1 || S.Width() < 1 ||
      S.Height() < 1)
    return;
  TRect area;
  if (!IntersectRect(area, D, Clip) || !IntersectRect(area, area, TRect{0, 0, Dst->Width, Dst->Height})) return;
  // Offsets keep counting from D's own corner, so a clipped cell shows the
  // same pixels as a whole one.
  const std::vector<TSample> cols = SampleSpan(D.Width(), S.Left, S.Right, Src->Width);
  const std::vector<TSample> rows = SampleSpan(D.Height(), S.Top, S.Bottom, Src->Height);
  for (int32_t y = area.Top; y < area.Bottom; ++y) {
    const TSample& ry = rows[static_cast<size_t>(y - D.Top)];
    const uint32_t* r0 = Src->Rows32[static_cast<size_t>(ry.P0)].data();
    const uint32_t* r1 = Src->Rows32[static_cast<size_t>(ry.P1)].data();
    uint32_t* d = Dst->Rows32[static_cast<size_t>(y)].data();
    for (int32_t x = area.Left; x < area.Right; ++x) {
      const TSample& cx = cols[static_cast<size_t>(x - D.Left)];
      // One horizontal mix in each of the two source rows, then a vertical mix of both; alpha is
      // interpolated like the colours before the result is composited.
      const TFColorA top = Lerp(r0[cx.P0], r0[cx.P1], cx.Frac);
      const TFColorA bottom = Lerp(r1[cx.P0], r1[cx.P1], cx.Frac);
      BlendPixelOver(d[x], Lerp(top, bottom, ry.Frac));
    }
  }
}

void DrawNinePatch(TDirectBitmap* Dst, const TRect& DestRect, const T9Patch& Patch) {
  TDirectBitmap* src = Patch.Bitmap.get();
  if (!HasPixels32(src) || !HasPixels32(Dst)) return;
  const TRect clip{0, 0, Dst->Width, Dst->Height};
  TRect met;
  if (!IntersectRect(met, DestRect, clip)) return;
  // With margins of 10, a 30 x 30 picture drawn at 100 x 50 has its 10 x 10 corners copied, its
  // top cell stretched to 80 x 10 and its middle enlarged to 80 x 30. A target too small for both
  // borders shrinks the corners, which are then resampled rather than copied.
  for (int32_t row = 0; row < 3; ++row)
    for (int32_t col = 0; col < 3; ++col) {
      TRect d, s;
      T9Patch::GetCellRect(d, col, row, DestRect, Patch.Margins);
      T9Patch::GetCellRect(s, col, row, Patch.BoundsRect, Patch.Margins);
      // Cells vanish where borders meet or a margin is 0, and the solid fill needs a source pixel
      // to read its colour from.
      if (d.Width() < 1 || d.Height() < 1 || s.Width() < 1 || s.Height() < 1) continue;
      if (row == 1 && col == 1 && (Patch.Flags & kNinePatchSolidMiddle)) {
        FillRectBlended(Dst, d, src->Rows32[static_cast<size_t>(s.Top)][static_cast<size_t>(s.Left)]);
      } else if (d.Width() != s.Width() || d.Height() != s.Height()) {
        if (IntersectRect(met, d, clip)) StretchCellBilinear(Dst, src, d, s, clip);
      } else {
        CopyCellBlended(Dst, src, d, s);
      }
    }
}

TImage* RenderNinePatchLayers(int32_t Width, int32_t Height, const T9PatchArray& Patches, int32_t Count,
                              const TImageParams* Params) {
  if (Width < 1 || Height < 1 || !CreateImageFromBitmap) return nullptr;
  auto bitmap = TRefPtr<TDirectBitmap>::Adopt(new TDirectBitmap(Width, Height, pfA8R8G8B8()));
  // A Count beyond the array is cut to its size, and a negative one means all the patches, like 0.
  const size_t layers = Count <= 0 ? Patches.size() : std::min<size_t>(Count, Patches.size());
  for (size_t i = 0; i < layers; ++i) DrawNinePatch(bitmap.get(), TRect{0, 0, Width, Height}, Patches[i]);
  return CreateImageFromBitmap(bitmap.release(), true, Params ? Params->FileName : String());
}
