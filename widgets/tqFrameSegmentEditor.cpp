/*
 * Edits a start and end position within 0..Max, plus a separate hot position, by dragging parts
 * along a track. The constructor renders the part pictures once at their scaled sizes; afterwards
 * one set of rectangles, derived from the positions through PosToX, serves both painting and hit
 * testing. A press picks a part and stores the pointer's offset in it, moves go through DragTo,
 * which turns pixels back into positions with XToPos, and a release ends the drag. Callbacks
 * report the press, each step and the end. The setters and DragTo keep StartPos at or below
 * EndPos.
 */
#include "widgets/tqFrameSegmentEditor.h"

#include <algorithm>
#include <cmath>

#include "controls/tqFrameControlStyles.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqPixelFormat.h"

namespace fu = tqDrawFrameUtils;

namespace {

// Unscaled sizes of the parts, in the order of the part numbers.
constexpr TPoint kPartSize[TFrameSegmentEditor::spCount] = {{12, 7}, {8, 8}, {8, 8}, {9, 9}, {9, 9}};

// The top byte FF makes these colours opaque; MakePart writes 0, fully transparent, for pixels
// outside a shape.
constexpr TFColorA kMarkerColor = 0xFF404040u;
constexpr TFColorA kHandleColor = 0xFF505050u;
constexpr TFColorA kTrackColor = 0xFFD0D0D0u, kTrackEdge = 0xFFA8A8A8u;
constexpr TFColorA kSelectionColor = 0xFF3A8EE6u, kSelectionEdge = 0xFF2469B3u;

// Whether the unscaled point (u, v) of a part of that size is covered.
bool PartCovers(int32_t Part, double U, double V, bool& Edge) {
  const double w = kPartSize[Part].X, h = kPartSize[Part].Y;
  // Marks a border one unscaled unit wide along the bounding box, not along a triangle's slope. It
  // shows only on the track and the selection, since the other parts use the same colour for edge
  // and fill.
  Edge = U < 1 || V < 1 || U >= w - 1 || V >= h - 1;
  switch (Part) {
    case TFrameSegmentEditor::spMarker: {
      // A triangle pointing down at the track.
      const double half = w / 2 * (1 - V / h);
      return std::abs(U - w / 2) <= half;
    }
    // For an 8 by 8 part the condition comes to U >= V - 1: the top row is fully covered and the
    // bottom row, sampled at V = 7.5, keeps just its two rightmost pixels. The end handle is the
    // mirror image.
    case TFrameSegmentEditor::spStart:
      // Its upright edge on the right, where the segment starts.
      return U >= w - w * (1 - V / h) - 1;
    case TFrameSegmentEditor::spEnd:
      return U <= w * (1 - V / h) + 1;
    default:
      return true;
  }
}

// A part picture drawn at its scaled size; nil without an image factory.
TImage* MakePart(int32_t Part, const TPoint& Size) {
  if (!CreateImageFromBitmap || Size.X < 1 || Size.Y < 1) return nullptr;
  // Unscaled units per pixel. Pixels are sampled at their centres, so an 8-unit part drawn 16
  // pixels wide has a factor of 0.5 and samples from 0.25 to 7.75, never on the border itself.
  const double sx = double(kPartSize[Part].X) / Size.X, sy = double(kPartSize[Part].Y) / Size.Y;
  TFColorA fill = kHandleColor, edge = kHandleColor;
  if (Part == TFrameSegmentEditor::spMarker) fill = edge = kMarkerColor;
  if (Part == TFrameSegmentEditor::spTrack) fill = kTrackColor, edge = kTrackEdge;
  if (Part == TFrameSegmentEditor::spSelection) fill = kSelectionColor, edge = kSelectionEdge;
  auto* bitmap = new TDirectBitmap(Size.X, Size.Y, pfA8R8G8B8());
  for (int32_t y = 0; y < Size.Y; ++y)
    for (int32_t x = 0; x < Size.X; ++x) {
      bool onEdge = false;
      const bool covered = PartCovers(Part, (x + 0.5) * sx, (y + 0.5) * sy, onEdge);
      bitmap->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)] = covered ? (onEdge ? edge : fill) : 0;
    }
  TImage* image = CreateImageFromBitmap(bitmap, true, String());
  // The bitmap is freed here only if no image was made from it; after success it must not be
  // touched.
  if (!image) TRefObject::Free(bitmap);
  return image;
}

// Round to the nearest integer, halves to even.
int64_t RoundEven(double V) { return static_cast<int64_t>(std::nearbyint(V)); }

// Right and bottom are exclusive, so touching rectangles share no pixel and an empty one is never
// hit.
bool Contains(const TRect& R, int32_t X, int32_t Y) { return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom; }

void Stretch(TDrawSurfaceEx* Surface, TImage* Image, const TRect& R) {
  // Skips a missing picture and an empty target, such as the selection when start equals end, and
  // keeps the divisions below from dividing by zero.
  if (!Image || R.Right <= R.Left || R.Bottom <= R.Top || Image->Width() <= 0 || Image->Height() <= 0) return;
  tqDrawSurface::TImageDrawParams params;
  tqDrawSurface::InitImageDrawParams(params);
  params.Offset = TFloatPoint{float(R.Left), float(R.Top)};
  tqDrawSurface::SetImageDrawAxes(params, TFloatPoint{float(R.Right - R.Left) / float(Image->Width()), 0},
                                  TFloatPoint{0, float(R.Bottom - R.Top) / float(Image->Height())});
  Surface->DrawImageEx(Image, R, params);
  tqDrawSurface::FreeImageDrawTag(params);
}

}  // namespace

TFrameSegmentEditor::TFrameSegmentEditor(TDrawFrame* AFrame, const TPoint& Size) : TFrameControl(AFrame) {
  // The scaled sizes must be set before MakeParts, which renders at them, and before any rectangle
  // is computed.
  for (int32_t i = 0; i < spCount; ++i) PartSize[i] = TPoint{ScaleX(kPartSize[i].X), ScaleY(kPartSize[i].Y)};
  if (TControlStyles* styles = GetStyles())
    if (styles->Store) Background = styles->Store->FillColor;
  MakeParts();
  SetSize(Size.X, Size.Y);
}

void TFrameSegmentEditor::MakeParts() {
  TControlStyles* styles = GetStyles();
  for (int32_t i = 0; i < spCount; ++i) {
    TImage* image = MakePart(i, PartSize[i]);
    // The handles follow the dark scheme; the other parts read on both.
    if (image && styles && styles->Store && (i == spStart || i == spEnd)) image = styles->Store->RecolorImage(image);
    Parts[i] = TRefPtr<TImage>::Adopt(image);
  }
}

void TFrameSegmentEditor::Cleanup() {
  for (auto& part : Parts) part.reset();
  TFrameControl::Cleanup();
}

// Asks for a redraw and nothing more. The drag callbacks are fired elsewhere, so a position set
// from code is not reported through them.
void TFrameSegmentEditor::Changed() { Invalidate(); }

// Set the maximum before the positions, because their setters clamp to the Max in force at that
// moment.
void TFrameSegmentEditor::SetMax(int64_t M) {
  Max = M;
  Changed();
}

// The start stops at the current end, so the order of calls matters when both move. To go from
// 10..20 to 30..40, set the end first; setting the start first would leave it at 20. When moving
// left, set the start first.
void TFrameSegmentEditor::SetStartPos(int64_t P) {
  StartPos = std::min(std::clamp<int64_t>(P, 0, std::max<int64_t>(Max, 0)), EndPos);
  Changed();
}

void TFrameSegmentEditor::SetEndPos(int64_t P) {
  EndPos = std::max(std::clamp<int64_t>(P, 0, std::max<int64_t>(Max, 0)), StartPos);
  Changed();
}

void TFrameSegmentEditor::SetHotPos(int64_t P) {
  HotPos = std::clamp<int64_t>(P, 0, std::max<int64_t>(Max, 0));
  Changed();
}

// Position 0 maps to the start handle's width and Max to the end handle's width before the right
// border, which leaves room for both handles at the extremes. With Width 216, handles of 8 and Max
// 1000, position 250 gives 8 + 200 * 0.25 = 58.
int32_t TFrameSegmentEditor::PosToX(int64_t P) const {
  const int32_t hs = PartSize[spStart].X, he = PartSize[spEnd].X;
  if (Max <= 0) return hs;
  const int64_t x = hs + RoundEven(double(Width - hs - he) * double(P) / double(Max));
  return static_cast<int32_t>(std::clamp<int64_t>(x, 0, INT32_MAX));
}

// The inverse of PosToX, bounded only below; callers clamp to Max. With the same numbers, 58 gives
// 250 again, but one pixel spans 5 positions, so 252 also maps to 58 and comes back as 250.
int64_t TFrameSegmentEditor::XToPos(int32_t X) const {
  const int32_t hs = PartSize[spStart].X, he = PartSize[spEnd].X;
  const int32_t span = Width - hs - he;
  if (span <= 0) return 0;
  return std::max<int64_t>(0, RoundEven(double(Max) * double(X - hs) / double(span)));
}

TRect TFrameSegmentEditor::MarkerRect() const {
  const TPoint m = PartSize[spMarker];
  const int32_t left = PosToX(HotPos) - m.X / 2;
  return TRect{left, 0, left + m.X, m.Y};
}

// Hangs below the track with its right edge on the start position, while the end handle has its
// left edge on the end position. With both at the same position they stand side by side, and each
// can still be grabbed.
TRect TFrameSegmentEditor::StartRect() const {
  const TPoint h = PartSize[spStart];
  const int32_t top = PartSize[spMarker].Y + PartSize[spTrack].Y, right = PosToX(StartPos);
  return TRect{right - h.X, top, right, top + h.Y};
}

TRect TFrameSegmentEditor::EndRect() const {
  const TPoint h = PartSize[spEnd];
  const int32_t top = PartSize[spMarker].Y + PartSize[spTrack].Y, left = PosToX(EndPos);
  return TRect{left, top, left + h.X, top + h.Y};
}

TRect TFrameSegmentEditor::TrackRect() const {
  const int32_t mh = PartSize[spMarker].Y;
  return TRect{PartSize[spStart].X, mh, Width - PartSize[spEnd].X, mh + PartSize[spTrack].Y};
}

TRect TFrameSegmentEditor::SelectionRect() const {
  const int32_t mh = PartSize[spMarker].Y;
  return TRect{PosToX(StartPos), mh, PosToX(EndPos), mh + PartSize[spTrack].Y};
}

// Marker, track and handles occupy separate rows, so the order of the tests decides nothing
// between them. The bare track outside the segment is not a part and gives sdNone.
int32_t TFrameSegmentEditor::PartAt(int32_t X, int32_t Y) const {
  if (Contains(MarkerRect(), X, Y)) return sdMarker;
  if (Contains(StartRect(), X, Y)) return sdStart;
  if (Contains(EndRect(), X, Y)) return sdEnd;
  if (Contains(SelectionRect(), X, Y)) return sdSegment;
  return sdNone;
}

void TFrameSegmentEditor::Paint(TDrawSurfaceEx* Surface) {
  TFrameControl::Paint(Surface);
  Surface->FillRect(TRect{0, 0, Width, Height}, Background);
  Stretch(Surface, Parts[spTrack].get(), TrackRect());
  // Disabled, only the track shows.
  if (!GetEnabled()) return;
  Stretch(Surface, Parts[spSelection].get(), SelectionRect());
  Stretch(Surface, Parts[spMarker].get(), MarkerRect());
  Stretch(Surface, Parts[spStart].get(), StartRect());
  Stretch(Surface, Parts[spEnd].get(), EndRect());
}

void TFrameSegmentEditor::EnabledChanged() {
  TFrameControl::EnabledChanged();
  Changed();
}

void TFrameSegmentEditor::EndDrag() {
  if (DragState == sdNone) return;
  // Cleared before the callback, so a nested EndDrag returns at once and the end is reported once
  // per drag.
  DragState = sdNone;
  if (OnDragEnd) OnDragEnd(this);
}

void TFrameSegmentEditor::DragTo(int32_t X) {
  // Each part's own reference point (the marker's centre, the start
  // handle's right edge, the end handle's and the segment's left edge)
  // stays at the offset from the pointer it had at the press.
  const int32_t left = X - GrabOffset;
  switch (DragState) {
    case sdMarker:
      // Adds the same halved width that MarkerRect subtracts, so an odd width causes no drift.
      HotPos = std::clamp<int64_t>(XToPos(left + PartSize[spMarker].X / 2), 0, std::max<int64_t>(Max, 0));
      break;
    case sdStart:
      SetStartPos(XToPos(left + PartSize[spStart].X));
      // Taken after the setter, so the marker follows the limited position and not the raw
      // pointer.
      HotPos = StartPos;
      break;
    case sdEnd:
      SetEndPos(XToPos(left));
      HotPos = EndPos;
      break;
    case sdSegment: {
      const int64_t max = std::max<int64_t>(Max, 0);
      const int64_t start = std::clamp<int64_t>(XToPos(left), 0, max);
      // Both ends are assigned directly, since the setters would stop each at the other's old
      // place. With Max 100 and length 30, dragging the start to 90 gives end 100 and start 70, so
      // the length survives at the border.
      EndPos = std::min(start + DragLength, max);
      // A segment longer than a lowered maximum is cut rather than pushed
      // below 0.
      StartPos = std::max<int64_t>(EndPos - DragLength, 0);
      HotPos = StartPos;
      break;
    }
    default:
      return;
  }
  Changed();
  if (OnDragStep) OnDragStep(this);
}

void TFrameSegmentEditor::MouseEvent(fu::TMouseData& Mouse) {
  TFrameControl::MouseEvent(Mouse);
  if (!GetEnabled()) return;
  const int32_t x = Mouse.Pos.X;
  if (Mouse.Kind == fu::fmDown && Mouse.Button == 1) {
    // Closes a drag still open from an earlier press, so its end is reported before a new one
    // begins.
    EndDrag();
    const int32_t part = PartAt(x, Mouse.Pos.Y);
    if (part == sdNone) return;
    TRect r;
    switch (part) {
      case sdMarker:
        r = MarkerRect();
        break;
      case sdStart:
        r = StartRect();
        break;
      case sdEnd:
        r = EndRect();
        break;
      default:
        r = SelectionRect();
        // The length is fixed at the press; measuring it again at each step would let a cut at the
        // border become permanent.
        DragLength = EndPos - StartPos;
        break;
    }
    // State and offset are in place before OnPress runs, so the handler sees the part being
    // dragged. The press itself moves nothing; positions change from the first move on.
    DragState = part;
    GrabOffset = x - r.Left;
    if (OnPress) OnPress(this, Mouse);
  } else if (Mouse.Kind == fu::fmUp) {
    EndDrag();
  } else if (Mouse.Kind == fu::fmMove && DragState != sdNone) {
    DragTo(x);
  }
}
