// The column header: which column or edge a point hits, dragging widths at
// the edges (never below 0, the last edge gripped past the end), clicks only
// for a press and release on one column's body, the cell looks and the
// content rectangles, and the hook that makes headers.
#include "widgets/tqFrameHeader.h"

#include <gtest/gtest.h>

#include "controls/tqFrameControlStyles.h"
#include "controls/tqStdFrameControls.h"
#include "imaging/tqColors.h"
#include "tests/widgets/WidgetFixtures.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

class FrameHeader : public testing::Test {
 protected:
  // Columns of 50, 40 and 30 pixels in a header 200 wide.
  TFrameHeader* Make() {
    auto* h = CreateFrameHeader(T.Top->CreateChildFrame());
    h->Widths = {50, 40, 30};
    h->SetSize(200, 50);
    h->Rebuild();
    return h;
  }
  void Move(int32_t X, int32_t Y, uint8_t State = 0) { T.Mouse(X, Y, fu::fmMove, 0, State); }
  void Drag(int32_t FromX, int32_t ToX) {
    T.Press(FromX, 5);
    Move(ToX, 5, fu::fsLeft);
    T.Release(ToX, 5);
  }
  static TFColorA Pixel(TFrameHeader* H, int32_t X, int32_t Y) {
    TDirectBitmap* b = H->Image ? H->Image->GetDirectBitmap() : nullptr;
    return b ? b->Rows32[static_cast<size_t>(Y)][static_cast<size_t>(X)] | 0xFF000000u : 0;
  }
  static TFColorA Opaque(TFColorA C) { return C | 0xFF000000u; }
  widgetfix::TStyledTree T;
};

}  // namespace

TEST_F(FrameHeader, WhatEachPointHits) {
  TFrameHeader* h = Make();
  EXPECT_EQ(20, h->Height);  // the item height, whatever the owner asked
  const struct {
    int32_t x, y, column;
    bool edge;
  } cases[] = {
      {0, 0, 0, false},    {43, 5, 0, false},  {44, 5, 0, true},    {49, 19, 0, true},
      {50, 5, 0, true},    {55, 5, 0, true},   {56, 5, 1, false},   {83, 5, 1, false},
      {84, 5, 1, true},    {95, 5, 1, true},   {96, 5, 2, false},   {119, 5, 2, false},
      {120, 5, 2, true},   {125, 5, 2, true},  {126, 5, -1, false}, {-1, 5, -1, false},
      {10, -1, -1, false}, {10, 20, -1, false},
  };
  for (const auto& c : cases) {
    const TFrameHeader::THit hit = h->HitColumn(c.x, c.y);
    EXPECT_EQ(c.column, hit.Column) << c.x << "," << c.y;
    EXPECT_EQ(c.edge, hit.Edge) << c.x << "," << c.y;
  }
}

TEST_F(FrameHeader, DraggingAnEdgeSetsTheWidth) {
  const struct {
    int32_t from, to;
    std::vector<int32_t> widths;
    int32_t changes;
  } cases[] = {
      {48, 70, {72, 40, 30}, 1},   // the grab point keeps its distance to the end
      {48, -30, {0, 40, 30}, 1},   // left of the column's start: width 0, not less
      {52, 60, {58, 40, 30}, 1},   // the start of column 1 grips column 0's edge
      {124, 140, {50, 40, 46}, 1}, // the last edge, gripped past the column's end
      {48, 48, {50, 40, 30}, 0},   // no movement, no change
      {20, 90, {50, 40, 30}, 0},   // a press on a column's body resizes nothing
  };
  for (const auto& c : cases) {
    TFrameHeader* h = Make();
    auto events = widgetfix::CountEvents(h, {fc::fcChanged, fc::fcClick});
    Drag(c.from, c.to);
    EXPECT_EQ(c.widths, h->Widths) << c.from << " to " << c.to;
    EXPECT_EQ(c.changes, (*events)[fc::fcChanged]) << c.from << " to " << c.to;
    EXPECT_FALSE(h->Resizing);
    EXPECT_EQ(-1, h->PressedColumn);
    TRefObject::Free(h);
  }
}

TEST_F(FrameHeader, ClicksNeedPressAndReleaseOnOneColumnBody) {
  const struct {
    int32_t press, release, clicks;
  } cases[] = {
      {20, 30, 1},   // body to body of column 0
      {60, 70, 1},   // column 1
      {20, 70, 0},   // released on another column
      {46, 30, 0},   // pressed on column 0's edge, released on its body
      {46, 46, 0},   // press and release on one edge
      {20, 47, 0},   // released on the column's edge
      {150, 150, 0}, // right of every column
  };
  for (const auto& c : cases) {
    TFrameHeader* h = Make();
    auto events = widgetfix::CountEvents(h, {fc::fcClick});
    T.Press(c.press, 5);
    T.Release(c.release, 5);
    EXPECT_EQ(c.clicks, (*events)[fc::fcClick]) << c.press << " to " << c.release;
    EXPECT_EQ(50, h->Widths[0]);
    TRefObject::Free(h);
  }
}

TEST_F(FrameHeader, HotPressedAndEdgeCursor) {
  TFrameHeader* h = Make();
  fu::TMouseData m;
  m.Kind = fu::fmMove;
  m.Pos = TPoint{46, 5};
  h->MouseEvent(m);
  EXPECT_EQ(1, m.Cursor);  // over an edge
  EXPECT_EQ(0, h->HotColumn);
  m.Cursor = 0;
  m.Pos = TPoint{60, 5};
  h->MouseEvent(m);
  EXPECT_EQ(0, m.Cursor);
  EXPECT_EQ(1, h->HotColumn);
  h->MouseLeave(nullptr);
  EXPECT_EQ(-1, h->HotColumn);
}

TEST_F(FrameHeader, CellLooks) {
  TFrameHeader* h = Make();
  TControlStyles* s = T.Styles.get();
  const TFColorA fill = Opaque(s->DefFill), shadow = Opaque(s->Shadow3D), hi = Opaque(s->HiLight3D);
  // A plain cell: the face, the separator at its right end, shading rows.
  EXPECT_EQ(fill, Pixel(h, 20, 5));
  EXPECT_EQ(Opaque(AverageFColorA(shadow, fill)), Pixel(h, 48, 3));
  EXPECT_EQ(hi, Pixel(h, 49, 16));
  EXPECT_EQ(fill, Pixel(h, 49, 2));   // the separator starts at row 3
  EXPECT_EQ(Opaque(AverageFColorA(shadow, fill)), Pixel(h, 48, 16));  // and runs to height - 4
  auto toward = [&](int32_t Num) {
    TFColorA r = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      const int32_t a = (shadow >> shift) & 0xFF, b = (fill >> shift) & 0xFF;
      r |= static_cast<TFColorA>(a + (b - a) * Num / 5) << shift;
    }
    return r;
  };
  EXPECT_EQ(toward(2), Pixel(h, 20, 19));
  EXPECT_EQ(toward(3), Pixel(h, 20, 18));
  EXPECT_EQ(toward(4), Pixel(h, 20, 17));
  // The empty area right of the last column has no separator.
  EXPECT_EQ(fill, Pixel(h, 198, 5));
  EXPECT_EQ(toward(2), Pixel(h, 150, 19));

  Move(60, 5);  // hot column 1: a lighter face, no separator
  EXPECT_EQ(Opaque(AverageFColorA(hi, fill)), Pixel(h, 60, 5));
  EXPECT_EQ(Opaque(AverageFColorA(hi, fill)), Pixel(h, 89, 5));
  EXPECT_EQ(toward(2), Pixel(h, 60, 19));

  T.Press(60, 5);  // pressed: a darker face in a shadow frame
  EXPECT_EQ(Opaque(AverageFColorA(shadow, hi)), Pixel(h, 60, 5));
  EXPECT_EQ(shadow, Pixel(h, 50, 5));
  EXPECT_EQ(shadow, Pixel(h, 60, 19));
  EXPECT_EQ(shadow, Pixel(h, 89, 0));
  T.Release(60, 5);

  T.Press(46, 5);  // resizing draws no cell pressed, only the hot one
  EXPECT_TRUE(h->Resizing);
  EXPECT_EQ(Opaque(AverageFColorA(hi, fill)), Pixel(h, 20, 5));
  T.Release(46, 5);
}

TEST_F(FrameHeader, ColumnControlsGetTheContentRectSunkWhilePressed) {
  TFrameHeader* h = Make();
  auto* caption = new TFrameControl(h->CreateChildFrame());
  h->Controls = {nullptr, caption};
  h->Rebuild();
  EXPECT_EQ((TRect{58, 1, 82, 18}), caption->GetBoundsRect());
  T.Press(57, 5);  // on the cell, beside its caption
  EXPECT_EQ((TRect{59, 2, 83, 19}), caption->GetBoundsRect());
  T.Release(57, 5);
  EXPECT_EQ((TRect{58, 1, 82, 18}), caption->GetBoundsRect());
}

TEST_F(FrameHeader, TheHookMakesHeadersSharingOneThemePerStyles) {
  auto* saved = CreateHeaderProc;
  InstallFrameHeader();
  ASSERT_NE(nullptr, CreateHeaderProc);
  auto* a = dynamic_cast<TFrameHeader*>(CreateHeaderProc(T.Top->CreateChildFrame()));
  auto* b = dynamic_cast<TFrameHeader*>(CreateHeaderProc(T.Top->CreateChildFrame()));
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(a->Theme.get(), b->Theme.get());
  EXPECT_EQ(-1, a->PressedColumn);
  EXPECT_EQ(-1, a->HotColumn);
  EXPECT_EQ(1, a->EdgeCursor);
  CreateHeaderProc = saved;
}

TEST(FrameHeaderTheme, ItemSizeFollowsTheScale) {
  auto store = widgetfix::BuiltInStore(false);
  const struct {
    int32_t dpiX, dpiY, width, height;
  } cases[] = {{96, 96, 100, 20}, {144, 120, 150, 25}, {192, 192, 200, 40}};
  auto theme = MakeRef<THeaderTheme>();
  for (const auto& c : cases) {
    auto styles = MakeRef<TControlStyles>(store.get(), c.dpiX, c.dpiY);
    const TSize size = theme->GetItemSize(styles.get());
    EXPECT_EQ(c.width, size.Width) << c.dpiX;
    EXPECT_EQ(c.height, size.Height) << c.dpiY;
  }
}
