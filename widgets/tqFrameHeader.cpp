/*
 * Draws a bar of column cells into one cached bitmap and lets the mouse hover, press and resize
 * them. Mouse handling updates the hot, pressed and resizing fields and the widths; if one of them
 * changed, Rebuild places the child controls, has the theme redraw the bitmap and invalidates.
 * Paint copies the cached image and computes nothing, so a change to the columns or their state
 * stays unseen until Rebuild runs. Hit testing, layout and drawing each walk the widths from the
 * left and must agree on where a column starts.
 */
#include "widgets/tqFrameHeader.h"

#include <algorithm>
#include <cmath>

#include "controls/tqDrawFrameUtils.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStdFrameControls.h"
#include "imaging/SysImage.h"
#include "imaging/tqColors.h"
#include "imaging/tqPixelFormat.h"
#include "widgets/tqStyleItemObjects.h"

namespace fu = tqDrawFrameUtils;

namespace {

constexpr int32_t kItemWidth = 100, kItemHeight = 20;
constexpr int32_t kInsetX = 8, kInsetTop = 1, kInsetBottom = 2;

TFColorA Opaque(TFColorA C) { return (C & 0x00FFFFFFu) | 0xFF000000u; }

// Per channel A + (B - A) * Num / Den, truncated as integer division does.
TFColorA Toward(TFColorA A, TFColorA B, int32_t Num, int32_t Den) {
  // The loop covers the three colour channels; alpha is left at zero here and set to opaque on
  // return. From 100 towards 200 by 2/5 gives 140; from 200 towards 101 it gives 161, as -198 / 5
  // truncates to -39.
  TFColorA r = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int32_t a = static_cast<int32_t>((A >> shift) & 0xFF), b = static_cast<int32_t>((B >> shift) & 0xFF);
    r |= static_cast<TFColorA>(a + (b - a) * Num / Den) << shift;
  }
  return Opaque(r);
}

// Clips to the bitmap before writing to the rows directly, so callers may pass rectangles that
// stick out. An empty or inverted rectangle paints nothing.
void Fill(TDirectBitmap& B, TRect R, TFColorA C) {
  R.Left = std::max(R.Left, 0);
  R.Top = std::max(R.Top, 0);
  R.Right = std::min(R.Right, B.Width);
  R.Bottom = std::min(R.Bottom, B.Height);
  for (int32_t y = R.Top; y < R.Bottom; ++y)
    for (int32_t x = R.Left; x < R.Right; ++x) B.Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)] = C;
}

}  // namespace

// ---------------------------------------------------------------------------
// The theme

TSize THeaderTheme::GetItemSize(TControlStyles* Styles) {
  const double sx = Styles ? Styles->ScaleX : 1.0, sy = Styles ? Styles->ScaleY : 1.0;
  // With the default rounding mode a factor of 1.125 turns 112.5 into 112 and 22.5 into 22.
  return TSize{static_cast<int32_t>(std::nearbyint(kItemWidth * sx)),
               static_cast<int32_t>(std::nearbyint(kItemHeight * sy))};
}

// The insets are plain pixels and do not grow with the scale. A cell from 100 to 200 with height
// 20 yields 108, 1, 192, 18; of Cell only the left and right sides are used.
TRect THeaderTheme::GetContentRect(const TRect& Cell, int32_t ItemHeight) {
  return TRect{Cell.Left + kInsetX, kInsetTop, Cell.Right - kInsetX, ItemHeight - kInsetBottom};
}

void THeaderTheme::Render(TControlStyles* Styles, const TFrameHeader& Header, TDirectBitmap& Target) {
  const TFColorA shadow = Opaque(Styles ? Styles->Shadow3D : 0), hiLight = Opaque(Styles ? Styles->HiLight3D : 0);
  const TFColorA fill = Opaque(Styles ? Styles->DefFill : 0);
  const int32_t h = Target.Height;
  // One cell; Column -1 is the empty area right of the last column.
  auto cell = [&](int32_t Left, int32_t Right, int32_t Column) {
    // A column gripped for resizing also sits in PressedColumn, so Resizing has to be ruled out
    // here or the drag would show the cell as pushed in.
    const bool pressed = Column >= 0 && Column == Header.PressedColumn && !Header.Resizing;
    const bool hot = Column >= 0 && Column == Header.HotColumn;
    // Pressed wins over hot, because the cell under the button is usually both.
    const TFColorA face = pressed ? Opaque(AverageFColorA(shadow, hiLight))
                          : hot   ? Opaque(AverageFColorA(hiLight, fill))
                                  : fill;
    Fill(Target, TRect{Left, 0, Right, h}, face);
    if (pressed) {
      Fill(Target, TRect{Left, 0, Right, 1}, shadow);
      Fill(Target, TRect{Left, h - 1, Right, h}, shadow);
      Fill(Target, TRect{Left, 0, Left + 1, h}, shadow);
      Fill(Target, TRect{Right - 1, 0, Right, h}, shadow);
      return;
    }
    // Three rows fade from the bottom edge upwards: the lowest is 2/5 of the way from shadow to
    // fill, the next 3/5, the third 4/5.
    for (int32_t k = 1; k <= 3; ++k) Fill(Target, TRect{Left, h - k, Right, h - k + 1}, Toward(shadow, fill, k + 1, 5));
    // A hot cell and the empty area go without the two-pixel separator drawn below at the right
    // end.
    if (hot || Column < 0) return;
    Fill(Target, TRect{Right - 2, 3, Right - 1, h - 3}, Opaque(AverageFColorA(shadow, fill)));
    Fill(Target, TRect{Right - 1, 3, Right, h - 3}, hiLight);
  };
  int32_t left = 0;
  for (int32_t i = 0; i < Header.ColumnCount(); ++i) {
    const int32_t right = left + Header.Widths[static_cast<size_t>(i)];
    cell(left, right, i);
    left = right;
  }
  // Columns that fall short of the bar leave a rest, which is painted as an unpressed, unhot cell;
  // otherwise those pixels would never be written.
  if (left < Target.Width) cell(left, Target.Width, -1);
}

TRefPtr<THeaderTheme> GetHeaderTheme(TControlStyles* Styles) { return StyleItemObject<THeaderTheme>(Styles, u"HeaderTheme"); }

// ---------------------------------------------------------------------------
// The header

TFrameHeader::TFrameHeader(TDrawFrame* AFrame, TControlStyles* AStyles, THeaderTheme* ATheme)
    : TFrameControl(AFrame), Styles(AStyles), Theme(TRefPtr<THeaderTheme>::Share(ATheme)) {}

void TFrameHeader::Cleanup() {
  // Controls holds plain pointers, so clearing it frees no child.
  Image.reset();
  Controls.clear();
  Widths.clear();
  TFrameControl::Cleanup();
  Theme.reset();
}

// Without a theme the height falls back to the unscaled 20 pixels.
int32_t TFrameHeader::ItemHeight() { return Theme ? Theme->GetItemSize(Styles).Height : kItemHeight; }

// Checks Y against the control's height but leaves X unchecked against its width; MouseEvent does
// that itself before it sets HotColumn.
TFrameHeader::THit TFrameHeader::HitColumn(int32_t X, int32_t Y) const {
  THit hit;
  if (Y < 0 || Y >= Height) return hit;
  const int32_t n = ColumnCount();
  int32_t left = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t right = left + Widths[static_cast<size_t>(i)];
    // The last edge can be gripped a little past the end, where no
    // neighbour's start competes for it.
    if (i == n - 1) right += kEdgeGrip;
    if (left <= X && X < right) {
      // The grip extends to both sides of an inner edge. With widths 100 and 50, x from 94 to 99
      // grips column 0 by its own end and 100 to 105 grips it through column 1's start. This also
      // keeps a column dragged to zero width reachable, since its right neighbour's first pixels
      // still grip it.
      if (X >= right - kEdgeGrip)
        hit = THit{i, true};
      else if (i > 0 && X < left + kEdgeGrip)
        hit = THit{i - 1, true};
      else
        hit = THit{i, false};
      return hit;
    }
    // Advances by the bare width, not by right, which may include the extra grip.
    left += Widths[static_cast<size_t>(i)];
  }
  return hit;
}

void TFrameHeader::LayoutColumns() {
  const int32_t itemHeight = ItemHeight();
  int32_t left = 0;
  for (int32_t i = 0; i < ColumnCount(); ++i) {
    const int32_t right = left + Widths[static_cast<size_t>(i)];
    // Controls may be shorter than Widths or hold null; such a column is drawn but has nothing to
    // place.
    TFrameControl* c = i < static_cast<int32_t>(Controls.size()) ? Controls[static_cast<size_t>(i)] : nullptr;
    if (c) {
      TRect r = Theme ? Theme->GetContentRect(TRect{left, 0, right, itemHeight}, itemHeight)
                      : TRect{left + kInsetX, kInsetTop, right - kInsetX, itemHeight - kInsetBottom};
      // A pressed cell's content sinks with it; a resize draws no cell pressed.
      if (i == PressedColumn && !Resizing) r = TRect{r.Left + 1, r.Top + 1, r.Right + 1, r.Bottom + 1};
      c->SetBoundsRect(r);
    }
    left = right;
  }
}

void TFrameHeader::Render() {
  // The old picture goes first, so a bar without theme or area paints nothing instead of a stale
  // image.
  Image.reset();
  if (!Theme || Width < 1 || Height < 1) return;
  auto* bitmap = new TDirectBitmap(Width, Height, pfA8R8G8B8());
  Theme->Render(Styles, *this, *bitmap);
  TImage* image = CreateImageFromBitmap ? CreateImageFromBitmap(bitmap, true, String())
                                        : WrapBitmapAsImage(bitmap, true, String());
  // When no image was made the bitmap still belongs to this method and must be freed here.
  if (!image) {
    TRefObject::Free(bitmap);
    return;
  }
  Image = TRefPtr<TImage>::Adopt(image);
}

void TFrameHeader::Rebuild() {
  LayoutColumns();
  Render();
  Invalidate();
}

void TFrameHeader::Paint(TDrawSurfaceEx* Surface) {
  if (Image) Surface->DrawImage(Image.get(), TRect{0, 0, Image->Width(), Image->Height()}, 0, 0);
}

void TFrameHeader::MouseEvent(fu::TMouseData& Mouse) {
  // Click and Changed run foreign handlers that may release the header; this reference keeps it
  // alive to the end of the method.
  TRefPtr<TFrameHeader> self = TRefPtr<TFrameHeader>::Share(this);
  TFrameControl::MouseEvent(Mouse);
  const int32_t x = Mouse.Pos.X, y = Mouse.Pos.Y;
  const int32_t oldHot = HotColumn, oldPressed = PressedColumn;
  const bool oldResizing = Resizing;
  bool widthChanged = false;
  if (Resizing && PressedColumn >= 0 && PressedColumn < ColumnCount() && Mouse.Kind == fu::fmMove) {
    int32_t& w = Widths[static_cast<size_t>(PressedColumn)];
    // DragOffset keeps the edge at the same distance from the pointer. A column 50 wide starting
    // at 200 and gripped at 247 has offset -197, so moving to 260 makes it 63 wide. Dragging past
    // its left end stops at zero.
    const int32_t nw = std::max(0, DragOffset + x);
    widthChanged = nw != w;
    w = nw;
  }
  // Tested after the width update, so hover and cursor follow the new edges.
  const THit hit = HitColumn(x, y);
  HotColumn = x >= 0 && x < Width && y >= 0 && y < Height ? hit.Column : -1;
  if (Mouse.Kind == fu::fmDown && Mouse.Button == 1 && !Mouse.Captured) {
    PressedColumn = hit.Column;
    Resizing = hit.Column >= 0 && hit.Edge;
    DragOffset = hit.Column >= 0 ? Widths[static_cast<size_t>(hit.Column)] - x : 0;
  } else if (Mouse.Kind == fu::fmUp && Mouse.Button == 1 && PressedColumn >= 0) {
    // A press that gripped an edge was a resize, wherever it ends.
    const bool click = !Resizing && hit.Column == PressedColumn && !hit.Edge;
    // Cleared before Click, so a handler finds the header without a pressed column.
    PressedColumn = -1;
    Resizing = false;
    if (click) Click();
  }
  if (Resizing || (hit.Column >= 0 && hit.Edge)) Mouse.Cursor = EdgeCursor;
  if (widthChanged || HotColumn != oldHot || PressedColumn != oldPressed || Resizing != oldResizing) Rebuild();
  // Sent after Rebuild, so listeners see the controls in their new places.
  if (widthChanged) Changed(0);
}

void TFrameHeader::MouseLeave(TDrawFrame* AFrame) {
  TRefPtr<TFrameHeader> self = TRefPtr<TFrameHeader>::Share(this);
  // PressedColumn and Resizing stay as they are. Hover moves no child control, so redrawing
  // suffices and the layout is skipped.
  HotColumn = -1;
  Render();
  Invalidate();
  TFrameControl::MouseLeave(AFrame);
}

void TFrameHeader::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  TFrameControl::ConstrainSize(NewWidth, NewHeight);
  // Overrides both the caller's wish and the inherited result: the bar's height is fixed by the
  // theme.
  NewHeight = ItemHeight();
}

void TFrameHeader::Resize() {
  TFrameControl::Resize();
  // The bitmap has the control's size and must be remade. Column positions depend on the widths
  // alone, so the children stay put.
  Render();
  if (Frame) Frame->SetClipRect(TRect{0, 0, Width, Height});
}

TFrameHeader* CreateFrameHeader(TDrawFrame* AFrame) {
  TControlStyles* styles = TFrameControl::GetFrameStyles(AFrame);
  // This local reference keeps a theme that nobody else holds alive until the constructor has
  // taken its own.
  TRefPtr<THeaderTheme> theme = GetHeaderTheme(styles);
  return new TFrameHeader(AFrame, styles, theme.get());
}

namespace {
// Exists for its return type: a function returning TFrameHeader* cannot be assigned to a hook that
// returns TFrameControl*.
TFrameControl* MakeHeader(TDrawFrame* Frame) { return CreateFrameHeader(Frame); }
}  // namespace

void InstallFrameHeader() { CreateHeaderProc = MakeHeader; }
