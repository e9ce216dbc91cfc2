// The colour dialog's small controls: the swatch's checkerboard and colour,
// the registry's colour-management switch, the recent strip's slots and
// drops, and the preset grid's layout, clicks and keys.
#include <gtest/gtest.h>

#include <vector>

#include "controls/tqFrameDragDropUtils.h"
#include "imaging/FastDIB.h"
#include "imaging/tqColorProfile.h"
#include "tests/widgets/WidgetFixtures.h"
#include "widgets/tqFrameColorControls.h"

namespace fc = tqFrameControls;

namespace {

TFColorA PixelOf(TImage* Image, int32_t X, int32_t Y) {
  return Image->GetDirectBitmap()->Rows32[static_cast<size_t>(Y)][static_cast<size_t>(X)];
}

class ColorSwatches : public testing::Test {
 protected:
  widgetfix::TStyledTree T;
};

// ---------------------------------------------------------------------------
// Swatch

TEST_F(ColorSwatches, CheckerCellFollowsTheSmallerSide) {
  // The cell is 4 while the smaller side is below 24 and 8 from 24 on; 40 x 23 and 24 x 24 sit on
  // either side of that limit.
  struct TCase {
    int32_t W, H, Cell;
  } cases[] = {{20, 20, 4}, {20, 40, 4}, {40, 23, 4}, {24, 24, 8}, {40, 30, 8}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << " x " << c.H);
    auto* p = new TFrameColorPanel(T.Top->CreateChildFrame(), nullptr);
    p->SetSize(c.W, c.H);
    ASSERT_NE(p->Checker->Image, nullptr);
    TImage* img = p->Checker->Image;
    EXPECT_EQ(img->Width(), c.W);
    EXPECT_EQ(img->Height(), c.H);
    const TFColorA white = PixelOf(img, 0, 0);
    EXPECT_EQ(white, 0xFFFFFFFFu);
    // With cells of 4, (3, 3) ends the first white cell, (4, 0) and (0, 4) open its differently
    // coloured neighbours and (4, 4) is white again on the diagonal.
    EXPECT_EQ(PixelOf(img, c.Cell - 1, c.Cell - 1), white);
    EXPECT_NE(PixelOf(img, c.Cell, 0), white);
    EXPECT_NE(PixelOf(img, 0, c.Cell), white);
    EXPECT_EQ(PixelOf(img, c.Cell, c.Cell), white);
    EXPECT_EQ(AlphaOf(PixelOf(img, c.Cell, 0)), 255) << "the checker is opaque";
    // The colour lies over the whole checker.
    EXPECT_EQ(p->ColorPanel->Width, c.W);
    EXPECT_EQ(p->ColorPanel->Height, c.H);
    TRefObject::Free(p);
  }
}

TEST_F(ColorSwatches, ColourKeepsItsAlphaOverTheChecker) {
  auto* p = new TFrameColorPanel(T.Top->CreateChildFrame(), nullptr);
  p->SetSize(20, 20);
  for (uint8_t alpha : {uint8_t{0}, uint8_t{100}, uint8_t{255}}) {
    const TFColorA c = MakeFColorA(10, 20, 30, alpha);
    p->SetColor(c);
    // Even at alpha 0 the red, green and blue parts must come back, so the colour may not be
    // multiplied by its alpha on the way.
    EXPECT_EQ(p->GetColor(), c);
    // Alpha 0 leaves only the checkerboard; 255 covers it.
    EXPECT_EQ(p->ColorPanel->Color, c);
  }
  TRefObject::Free(p);
}

TEST_F(ColorSwatches, ClickOfTheColourIsPassedOnUnlessSwitchedOff) {
  auto* p = new TFrameColorPanel(T.Top->CreateChildFrame(), nullptr);
  p->SetBoundsRect(TRect{10, 10, 40, 40});
  auto events = widgetfix::CountEvents(p, {fc::fcClick});
  // The click lands on the child that shows the colour and covers the swatch, while the events are
  // counted on the swatch itself.
  T.Click(20, 20);
  EXPECT_EQ((*events)[fc::fcClick], 1);
  p->SetClickable(false);
  T.Click(20, 20);
  EXPECT_EQ((*events)[fc::fcClick], 1);
  TRefObject::Free(p);
}

// A display profile other than sRGB for the length of a test.
struct TForeignDisplay {
  TForeignDisplay() {
    TColorProfile* p = GetBuiltInColorProfile(u"FunkyRGB");
    // Skipped when the profile is not built in; Active then stays false and the tests skip
    // themselves.
    if (p) SetDisplayColorProfile(p, false);
    Active = p != nullptr;
  }
  // Runs on every way out of a test, including a failed ASSERT or a skip, so the foreign profile
  // does not leak into later tests.
  ~TForeignDisplay() { SetDisplayColorProfile(nullptr, false); }
  bool Active = false;
};

TEST_F(ColorSwatches, RegistryConvertsWhatIsShownNotWhatIsStored) {
  TForeignDisplay display;
  if (!display.Active) GTEST_SKIP() << "no built-in foreign profile";
  auto reg = MakeRef<TFrameColorPanelReg>();
  auto* a = new TFrameColorPanel(T.Top->CreateChildFrame(), reg.get());
  auto* b = new TFrameColorPanel(T.Top->CreateChildFrame(), reg.get());
  const TFColorA c = MakeFColorA(200, 60, 30, 128);
  a->SetColor(c);
  b->SetColor(c);
  EXPECT_EQ(a->ColorPanel->Color, c);

  reg->SetColorManaged(true);
  // The swatches were coloured before the switch was set, so what they show has to be worked out
  // again from the stored colour.
  reg->Reapply();
  TFColor want{};
  TransformColor(GetDisplayColorProfile(), want, FColorAToFColor(c));
  for (TFrameColorPanel* p : {a, b}) {
    EXPECT_EQ(p->GetColor(), c);
    EXPECT_EQ(p->ColorPanel->Color, FColorToFColorA(want, 128));
  }
  ASSERT_NE(FColorToFColorA(want, 128), c) << "the profile must change the colour for this test to mean anything";

  // A swatch freed first leaves the registry; a registry freed first clears
  // the link of the swatches left.
  TRefObject::Free(a);
  EXPECT_EQ(reg->Items.size(), 1u);
  // Drops the test's reference, which frees the registry while b is still alive; had b kept its
  // pointer, the SetColor below would go through freed memory.
  reg.reset();
  EXPECT_EQ(b->Registry, nullptr);
  b->SetColor(c);
  EXPECT_EQ(b->ColorPanel->Color, c);
  TRefObject::Free(b);
}

// ---------------------------------------------------------------------------
// Old and new colour

TEST_F(ColorSwatches, OldColourClickRestoresItIntoTheNewOne) {
  auto reg = MakeRef<TFrameColorPanelReg>();
  auto* s = new TColorSamplePanel(T.Top->CreateChildFrame(), MakeFColorA(1, 2, 3, 255), reg.get());
  s->SetBoundsRect(TRect{0, 0, 300, 100});
  EXPECT_EQ(reg->Items.size(), 2u);
  s->SetNewColor(MakeFColorA(200, 100, 50, 128));
  auto events = widgetfix::CountEvents(s, {fc::fcChanged});
  // The panel sits at 0, 0 of its parent, so the bounds of its children serve directly as click
  // positions.
  const TRect newR = s->NewSwatch->GetBoundsRect(), oldR = s->OldSwatch->GetBoundsRect();
  // The new swatch does not react; the old one does, once per click.
  T.Click((newR.Left + newR.Right) / 2, (newR.Top + newR.Bottom) / 2);
  EXPECT_EQ((*events)[fc::fcChanged], 0);
  EXPECT_EQ(s->GetNewColor(), MakeFColorA(200, 100, 50, 128));
  T.Click((oldR.Left + oldR.Right) / 2, (oldR.Top + oldR.Bottom) / 2);
  EXPECT_EQ((*events)[fc::fcChanged], 1);
  // The whole colour is copied, alpha 255 in place of 128 included, and the old swatch keeps its
  // own.
  EXPECT_EQ(s->GetNewColor(), MakeFColorA(1, 2, 3, 255));
  EXPECT_EQ(s->GetOldColor(), MakeFColorA(1, 2, 3, 255));
  TRefObject::Free(s);
}

TEST_F(ColorSwatches, OldAndNewLayoutGivesWayToNarrowWidths) {
  // Labels of 10 code units are 100 wide on the fixed-metrics device.
  struct TCase {
    int32_t Width;
    TRect New, Old;
    int32_t LabelRight, LabelWidth;
  } cases[] = {
      {300, {124, 14, 212, 42}, {124, 42, 212, 70}, 114, 100},
      {150, {106, 14, 154, 42}, {106, 42, 154, 70}, 96, 82},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Width);
    auto* s = new TColorSamplePanel(T.Top->CreateChildFrame(), 0, nullptr);
    s->SetBoundsRect(TRect{0, 0, c.Width, s->GetHeight(c.Width)});
    // The height is the same for both widths: 10 above the bevel, 4 inside it, two swatches of 28,
    // then 4 and 10 again make 84.
    EXPECT_EQ(s->Height, 84);
    EXPECT_EQ(s->NewSwatch->GetBoundsRect(), c.New);
    EXPECT_EQ(s->OldSwatch->GetBoundsRect(), c.Old);
    EXPECT_EQ(s->Bevel->GetBoundsRect(), (TRect{c.New.Left - 4, 10, c.New.Right + 4, 74}));
    for (TFrameCaption* label : {s->NewLabel, s->OldLabel}) {
      const TRect r = label->GetBoundsRect();
      EXPECT_EQ(r.Right, c.LabelRight);
      // At 300 the label runs from 14 to 114 at its full width; at 150 it is cut to 82, from 14 to
      // 96. The swatch starts 10 to its right in both cases.
      EXPECT_EQ(r.Right - r.Left, c.LabelWidth);
    }
    const TRect nl = s->NewLabel->GetBoundsRect();
    // Comparing the sums of the edges instead of their halves keeps integer division from hiding a
    // one-pixel shift.
    EXPECT_EQ(nl.Top + nl.Bottom, c.New.Top + c.New.Bottom) << "centred on its swatch";
    TRefObject::Free(s);
  }
}

// ---------------------------------------------------------------------------
// Recent strip

class RecentStrip : public ColorSwatches {
 protected:
  // At 324 x 24 the border of 2 on every side leaves 320 x 20 for the slots, the numbers the tests
  // below rely on.
  TFrameColorList* Strip(int32_t Max) {
    auto* s = new TFrameColorList(T.Top->CreateChildFrame());
    s->SetBoundsRect(TRect{0, 0, 324, 24});
    s->SetMaxCount(Max);
    return s;
  }
  // Puts N into red so that colours can be told apart; N must stay within 0 to 255 or the cast
  // wraps.
  static TFColorA Nth(int32_t N) { return MakeFColorA(static_cast<uint8_t>(N), 0, 0, 255); }
};

TEST_F(RecentStrip, NewestFirstAndTheOldestDropsBeyondTheMaximum) {
  TFrameColorList* s = Strip(16);
  for (int32_t n = 1; n <= 17; ++n) s->AddColor(Nth(n));
  ASSERT_EQ(s->Items.size(), 16u);
  // Index 0 holds colour 17 and index 15 holds colour 2; colour 1 was pushed out by the
  // seventeenth.
  for (size_t i = 0; i < s->Items.size(); ++i) EXPECT_EQ(s->Items[i]->GetColor(), Nth(17 - static_cast<int32_t>(i)));
  EXPECT_EQ(s->Registry->Items.size(), 16u) << "the dropped swatch left the registry";
  EXPECT_EQ(s->SelectedIndex, 0);
  EXPECT_EQ(s->GetSelectedColor(), Nth(17));
  s->Clear();
  EXPECT_TRUE(s->Items.empty());
  EXPECT_EQ(s->GetSelectedColor(), 0u);
  TRefObject::Free(s);
}

TEST_F(RecentStrip, FewColoursKeepTheSlotsOfAFullStrip) {
  TFrameColorList* full = Strip(16);
  TFrameColorList* three = Strip(16);
  for (int32_t n = 0; n < 16; ++n) full->AddColor(Nth(n));
  for (int32_t n = 0; n < 3; ++n) three->AddColor(Nth(n));
  // Inner width 320, 15 gaps of 2: slots of 18.125 rounded per edge.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Slot width comes from the maximum of 16 and not from the number of colours, so three colours
    // do not spread out over the strip.
    EXPECT_EQ(three->Items[i]->GetBoundsRect(), full->Items[i]->GetBoundsRect());
    EXPECT_EQ(three->Items[i]->Height, 20);
  }
  int32_t total = 0;
  for (TFrameColorPanel* p : full->Items) total += p->Width;
  // Widths of 18 and 19 must mix to 290. A fixed width of 18 would give 16 * 18 + 30 = 318 and
  // leave 2 pixels open.
  EXPECT_EQ(total + 15 * 2, 320);
  const TRect last = full->Items.back()->GetBoundsRect();
  EXPECT_EQ(last.Right, 322) << "the last slot ends at the inner edge";
  TRefObject::Free(full);
  TRefObject::Free(three);
}

TEST_F(RecentStrip, ClickSelectsTheItemAndFiresOnce) {
  TFrameColorList* s = Strip(16);
  for (int32_t n = 1; n <= 3; ++n) s->AddColor(Nth(n));
  auto events = widgetfix::CountEvents(s, {fc::fcChanged});
  const TRect r = s->Items[2]->GetBoundsRect();
  T.Click((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
  EXPECT_EQ((*events)[fc::fcChanged], 1);
  EXPECT_EQ(s->SelectedIndex, 2);
  EXPECT_EQ(s->GetSelectedColor(), Nth(1));
  TRefObject::Free(s);
}

TEST_F(RecentStrip, ColourManagementReappliesTheItems) {
  TForeignDisplay display;
  if (!display.Active) GTEST_SKIP() << "no built-in foreign profile";
  TFrameColorList* s = Strip(4);
  const TFColorA c = MakeFColorA(200, 60, 30, 255);
  s->AddColor(c);
  // Unlike the registry test, no Reapply call follows: the strip's own switch has to refresh
  // swatches that already have a colour.
  s->SetColorManaged(true);
  TFColor want{};
  TransformColor(GetDisplayColorProfile(), want, FColorAToFColor(c));
  EXPECT_EQ(s->Items[0]->ColorPanel->Color, FColorToFColorA(want, 255));
  EXPECT_EQ(s->GetSelectedColor(), c);
  s->SetColorManaged(false);
  EXPECT_EQ(s->Items[0]->ColorPanel->Color, c);
  TRefObject::Free(s);
}

// ---------------------------------------------------------------------------
// Preset grid

class PresetGrid : public ColorSwatches {
 protected:
  TFrameColorSamplePanel* Grid() {
    auto* g = new TFrameColorSamplePanel(T.Top->CreateChildFrame());
    g->SetBoundsRect(TRect{0, 0, 400, 300});
    // Row by row with 8 columns: index i lies in column i % 8 and row i / 8, so 10 is column 2,
    // row 1.
    for (int32_t i = 0; i < TFrameColorSamplePanel::kCells; ++i)
      g->SetCell(i % 8, i / 8, kPresetGridColors[i]);
    return g;
  }
  static void Select(TFrameColorSamplePanel* G, int32_t Index) {
    // A negative index leaves the selection alone; callers that want none must clear the active
    // child first.
    if (Index >= 0) G->SetActiveChild(G->Cells[static_cast<size_t>(Index)]);
  }
};

TEST_F(PresetGrid, CellsAreCentredWithTheirColours) {
  TFrameColorSamplePanel* g = Grid();
  EXPECT_EQ(g->CellWidth, 22);
  EXPECT_EQ(g->CellHeight, 20);
  EXPECT_EQ(g->Gap, 11);
  // Slack 400 - 33 * 8 = 136 and 300 - 31 * 6 = 114, halved, plus half a gap.
  EXPECT_EQ(g->CellAt(0, 0)->GetBoundsRect(), (TRect{73, 62, 95, 82}));
  // Cells repeat every 22 + 11 = 33 across and 20 + 11 = 31 down. The first starts at 68 + 5 = 73
  // and 57 + 5 = 62, half of the odd gap being cut to 5.
  EXPECT_EQ(g->CellAt(7, 5)->GetBoundsRect(), (TRect{73 + 7 * 33, 62 + 5 * 31, 95 + 7 * 33, 82 + 5 * 31}));
  struct TCell {
    int32_t Col, Row;
    TFColor Want;
  } cells[] = {{0, 0, MakeFColor(255, 128, 128)}, {5, 3, MakeFColor(0, 0, 160)}, {7, 5, MakeFColor(255, 255, 255)}};
  for (const TCell& c : cells) {
    const TFColor got = g->CellColor(c.Col, c.Row);
    EXPECT_EQ(FColorToFColorA(got, 255), FColorToFColorA(c.Want, 255)) << c.Col << "," << c.Row;
    EXPECT_EQ(g->CellAt(c.Col, c.Row)->Color, FColorToFColorA(c.Want, 255)) << "shown opaque";
  }
  // Outside the grid nothing is made or read.
  g->SetCell(8, 0, MakeFColor(1, 2, 3));
  g->SetCell(0, 6, MakeFColor(1, 2, 3));
  g->SetCell(-1, 0, MakeFColor(1, 2, 3));
  EXPECT_EQ(g->Cells.size(), 48u);
  // Column and row have to be checked separately: 0 * 8 + 8 is a valid index, that of the cell at
  // column 0, row 1.
  EXPECT_EQ(g->CellAt(8, 0), nullptr);
  TFColor none{};
  EXPECT_FALSE(g->GetSelectedColor(none));
  EXPECT_EQ(FColorToFColorA(none, 0), 0u);
  TRefObject::Free(g);
}

TEST_F(PresetGrid, ClickSelectsFramesAndFires) {
  TFrameColorSamplePanel* g = Grid();
  auto events = widgetfix::CountEvents(g, {fc::fcChanged});
  const TRect r = g->CellAt(2, 1)->GetBoundsRect();
  T.Click(r.Left + 5, r.Top + 5);
  EXPECT_EQ((*events)[fc::fcChanged], 1);
  EXPECT_EQ(g->SelectedIndex(), 10);
  TFColor c{};
  ASSERT_TRUE(g->GetSelectedColor(c));
  EXPECT_EQ(FColorToFColorA(c, 255), FColorToFColorA(kPresetGridColors[10], 255));
  ASSERT_NE(g->Caret, nullptr);
  EXPECT_EQ(g->Caret->GetBoundsRect(), r);
  // A second click on the framed cell still reaches the cell.
  T.Click(r.Left + 5, r.Top + 5);
  // The selection does not change here, yet a click counts as a choice and fires again.
  EXPECT_EQ((*events)[fc::fcChanged], 2);
  // Another cell moves the frame, not a second one.
  Select(g, 11);
  ASSERT_NE(g->Caret, nullptr);
  EXPECT_EQ(g->Caret->GetBoundsRect(), g->CellAt(3, 1)->GetBoundsRect());
  TRefObject::Free(g);
}

TEST_F(PresetGrid, KeysMoveTheSelectionClamped) {
  // Keys 37 and 39 step by 1, 38 and 40 by a row of 8, and 36 and 35 go to the first and last
  // cell. Results are clamped to 0 to 47: 44 + 8 = 52 gives 47, 3 - 8 = -5 gives 0. With nothing
  // selected the step starts from -1, so 40 gives -1 + 8 = 7.
  struct TCase {
    int32_t From;
    uint16_t Key;
    int32_t To;
  } cases[] = {
      {-1, 37, 0},  {-1, 38, 0},  {-1, 40, 7},  {-1, 39, 0},  {-1, 35, 47}, {-1, 36, 0}, {44, 40, 47},
      {3, 38, 0},   {12, 38, 4},  {12, 40, 20}, {12, 37, 11}, {12, 39, 13}, {47, 39, 47}, {0, 37, 0},
      {20, 35, 47}, {20, 36, 0},
  };
  TFrameColorSamplePanel* g = Grid();
  // Keys reach the grid itself and, when a cell has the focus, through the
  // cell's key event.
  for (bool viaCell : {false, true}) {
    for (const TCase& c : cases) {
      if (viaCell && c.From < 0) continue;
      SCOPED_TRACE(testing::Message() << "from " << c.From << " key " << c.Key << (viaCell ? " via cell" : ""));
      // Select ignores -1, so the selection left by the previous case must be cleared here.
      g->SetActiveChild(nullptr);
      Select(g, c.From);
      EXPECT_EQ(g->SelectedIndex(), c.From);
      auto k = MakeRef<TKeyboardData>();
      k->Key = c.Key;
      k->Kind = 1;
      if (viaCell)
        g->Cells[static_cast<size_t>(c.From)]->KeyEvent(*k);
      else
        g->KeyEvent(*k);
      // Keys count as handled even when the clamp leaves the selection in place, as with 39 at
      // cell 47.
      EXPECT_TRUE(k->Handled);
      EXPECT_EQ(g->SelectedIndex(), c.To);
    }
  }
  TRefObject::Free(g);
}

TEST_F(PresetGrid, ReleasesAreSwallowedSpaceFiresOtherKeysPass) {
  TFrameColorSamplePanel* g = Grid();
  Select(g, 12);
  auto events = widgetfix::CountEvents(g, {fc::fcChanged});
  // Kinds 0 and 2 are marked handled and do nothing for the keys tried. With kind 1, key 32 fires
  // a change for the current cell, while 65 stays unhandled so that others can use it.
  struct TCase {
    uint16_t Key;
    uint8_t Kind;
    bool Handled;
    int32_t Changes;
  } cases[] = {{40, 0, true, 0}, {32, 0, true, 0}, {65, 2, true, 0}, {32, 1, true, 1}, {65, 1, false, 0}};
  int32_t changes = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.Key << " kind " << int(c.Kind));
    auto k = MakeRef<TKeyboardData>();
    k->Key = c.Key;
    k->Kind = c.Kind;
    g->KeyEvent(*k);
    changes += c.Changes;
    EXPECT_EQ(k->Handled, c.Handled);
    EXPECT_EQ((*events)[fc::fcChanged], changes);
    EXPECT_EQ(g->SelectedIndex(), 12) << "the selection stays";
  }
  TRefObject::Free(g);
}

TEST_F(PresetGrid, ColourManagementRefillsTheCells) {
  TForeignDisplay display;
  if (!display.Active) GTEST_SKIP() << "no built-in foreign profile";
  TFrameColorSamplePanel* g = Grid();
  g->SetColorManaged(true);
  TFColor want{};
  // Index 9 is column 1, row 1. The cell shows the converted colour, while CellColor still returns
  // the stored one.
  TransformColor(GetDisplayColorProfile(), want, kPresetGridColors[9]);
  EXPECT_EQ(g->CellAt(1, 1)->Color, FColorToFColorA(want, 255));
  EXPECT_EQ(FColorToFColorA(g->CellColor(1, 1), 255), FColorToFColorA(kPresetGridColors[9], 255));
  g->SetColorManaged(false);
  EXPECT_EQ(g->CellAt(1, 1)->Color, FColorToFColorA(kPresetGridColors[9], 255));
  TRefObject::Free(g);
}

}  // namespace

// ---------------------------------------------------------------------------
// Pipette

namespace {

// A fake screen: red carries x, green y, blue 7; asked rectangles recorded.
std::vector<TRect> gAsked;
int gCaptureKind = 0;  // 0 24-bit, 1 nothing, 2 32-bit

// Records the request before anything can fail. The pixel carries the low 8 bits of the
// rectangle's left and top, so a pick reveals where it was taken; the tests cut their expected
// values the same way. One pixel is written, enough for 1 x 1 captures.
TSysBitmap* FakeCapture(const TRect& R) {
  gAsked.push_back(R);
  if (gCaptureKind == 1) return nullptr;
  TDibBitmap* b = NewDibBitmap(R.Width(), R.Height(), gCaptureKind == 2 ? 32 : 24);
  if (gCaptureKind == 0) b->Row24(0)[0] = MakeFColor(static_cast<uint8_t>(R.Left), static_cast<uint8_t>(R.Top), 7);
  return b;
}

class Pipette : public testing::Test {
 protected:
  void SetUp() override {
    // The capture function is a global, so it is saved here and put back in TearDown to keep later
    // tests off the fake screen.
    Saved = PipetteCaptureProc;
    PipetteCaptureProc = FakeCapture;
    gAsked.clear();
    gCaptureKind = 0;
    P = new TFramePipette(T.Top->CreateChildFrame());
    P->SetBoundsRect(TRect{10, 10, 40, 40});
  }
  void TearDown() override {
    TRefObject::Free(P);
    PipetteCaptureProc = Saved;
  }
  // Turns tree coordinates into screen coordinates, which Sample and the capture function work in.
  TPoint Screen(int32_t X, int32_t Y) const {
    const TPoint o = T.Tree.Device->ScreenOrigin;
    return TPoint{X + o.X, Y + o.Y};
  }
  // Alpha is set to 0, so black compares equal to 0.
  static uint32_t Rgb(const TFColor& C) { return FColorToFColorA(C, 0); }

  widgetfix::TStyledTree T;
  TFramePipette* P = nullptr;
  TPipetteCaptureFunc Saved = nullptr;
};

}  // namespace

TEST_F(Pipette, EveryHeldMovePicksOnceAndLinkedControlsHideMeanwhile) {
  auto* caret = new TFramePanel(T.Top->CreateChildFrame());
  auto* marker = new TFramePanel(T.Top->CreateChildFrame());
  P->Link(caret);
  P->Link(marker);
  P->Link(caret);
  EXPECT_EQ(P->Linked.size(), 2u);
  auto events = widgetfix::CountEvents(P, {fc::fcChanged});

  T.Press(20, 20);
  EXPECT_EQ((*events)[fc::fcChanged], 1);
  TPoint s = Screen(20, 20);
  EXPECT_EQ(Rgb(P->PickedColor), Rgb(MakeFColor(static_cast<uint8_t>(s.X), static_cast<uint8_t>(s.Y), 7)));
  EXPECT_FALSE(caret->GetVisible());
  EXPECT_FALSE(marker->GetVisible());

  for (int32_t i = 1; i <= 3; ++i) {
    T.Mouse(20 + i, 22, tqDrawFrameUtils::fmMove, 0, tqDrawFrameUtils::fsLeft);
    EXPECT_EQ((*events)[fc::fcChanged], 1 + i);
  }
  s = Screen(23, 22);
  EXPECT_EQ(Rgb(P->PickedColor), Rgb(MakeFColor(static_cast<uint8_t>(s.X), static_cast<uint8_t>(s.Y), 7)));
  // A move without the button picks nothing.
  T.Mouse(24, 22, tqDrawFrameUtils::fmMove, 0, 0);
  // One pick for the press and three for the held moves; this move carries no button state and
  // adds none.
  EXPECT_EQ((*events)[fc::fcChanged], 4);

  T.Mouse(23, 22, tqDrawFrameUtils::fmMove, 0, tqDrawFrameUtils::fsLeft);
  T.Release(23, 22);
  EXPECT_EQ((*events)[fc::fcChanged], 5) << "the release picks nothing";
  EXPECT_EQ(P->DragWindow, nullptr);
  EXPECT_TRUE(caret->GetVisible());
  EXPECT_TRUE(marker->GetVisible());

  // A linked control destroyed first leaves the list.
  TRefObject::Free(caret);
  EXPECT_EQ(P->Linked.size(), 1u);
  T.Press(20, 20);
  // One linked control is gone by now; hiding the rest must not touch it.
  EXPECT_FALSE(marker->GetVisible());
  T.Release(20, 20);
  TRefObject::Free(marker);
}

TEST_F(Pipette, ThePickedPixelLiesJustOutsideTheDragWindow) {
  const TPoint s = Screen(30, 25);
  P->Sample(true, s);
  ASSERT_NE(P->DragWindow, nullptr);
  ASSERT_EQ(gAsked.size(), 1u);
  EXPECT_EQ(gAsked[0], (TRect{s.X, s.Y, s.X + 1, s.Y + 1}));
  const TPoint size = P->DragWindow->Size;
  EXPECT_EQ(size, (TPoint{20, 20}));
  const TPoint c = P->DragWindow->Position;
  // Position is the window's centre. With a size of 20 and the pointer at s, the centre is (s.X +
  // 10, s.Y - 10), so the window reaches from s.X rightwards and ends at s.Y. Bottom is exclusive,
  // which leaves the pointer's own pixel uncovered.
  const TRect window{c.X - size.X / 2, c.Y - size.Y / 2, c.X - size.X / 2 + size.X, c.Y - size.Y / 2 + size.Y};
  EXPECT_EQ(window.Left, s.X) << "bottom-left corner on the pointer";
  EXPECT_EQ(window.Bottom, s.Y);
  EXPECT_FALSE(s.X >= window.Left && s.X < window.Right && s.Y >= window.Top && s.Y < window.Bottom)
      << "the window never shows in a pick";
  P->Sample(false, s);
  EXPECT_EQ(P->DragWindow, nullptr);
}

TEST_F(Pipette, CapturesThatAreMissingOrNot24BitPickBlack) {
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    // A good capture comes first, so that the black below has to come from the failed one and not
    // from the initial state.
    P->Sample(true, Screen(20, 20));
    EXPECT_NE(Rgb(P->PickedColor), 0u);
    gCaptureKind = kind;
    auto events = widgetfix::CountEvents(P, {fc::fcChanged});
    P->Sample(true, Screen(21, 20));
    EXPECT_EQ(Rgb(P->PickedColor), 0u);
    EXPECT_EQ((*events)[fc::fcChanged], 1) << "still a pick";
    gCaptureKind = 0;
  }
}

TEST_F(Pipette, IconSideFollowsTheScale) {
  // The side steps up at 1.25, 1.5 and 2.0 and takes the lower step between them; beyond 2.0 it
  // stays at 40.
  struct TCase {
    double Scale;
    int32_t Side;
  } cases[] = {{1.0, 20}, {1.24, 20}, {1.25, 25}, {1.49, 25}, {1.5, 30}, {1.99, 30}, {2.0, 40}, {3.0, 40}};
  for (const TCase& c : cases) EXPECT_EQ(PipetteIconSide(c.Scale), c.Side) << c.Scale;
  ASSERT_NE(P->Icon, nullptr);
  EXPECT_EQ(P->Icon->Width(), 20);
  // Tip at the bottom left, bulb at the top right, empty elsewhere.
  TImage* icon = MakePipetteIcon(40);
  EXPECT_NE(AlphaOf(PixelOf(icon, 1, 38)), 0);
  EXPECT_NE(AlphaOf(PixelOf(icon, 32, 8)), 0);
  EXPECT_EQ(AlphaOf(PixelOf(icon, 2, 2)), 0);
  EXPECT_EQ(AlphaOf(PixelOf(icon, 37, 37)), 0);
  TRefObject::Free(icon);
}

TEST_F(Pipette, ColourManagedPicksAreTurnedBackToSrgb) {
  TForeignDisplay display;
  if (!display.Active) GTEST_SKIP() << "no built-in foreign profile";
  P->ColorManaged = true;
  const TPoint s = Screen(20, 20);
  P->Sample(true, s);
  TColorTransform* t = CreateColorTransform(GetDisplayColorProfile(), GetSRGBColorProfile());
  if (!t) GTEST_SKIP() << "no colour transforms in this build";
  TDibBitmap* px = NewDibBitmap(1, 1, 24);
  // Builds the expected value by sending the same raw pixel through a display-to-sRGB transform,
  // the reverse of what the swatches do for display.
  px->Row24(0)[0] = MakeFColor(static_cast<uint8_t>(s.X), static_cast<uint8_t>(s.Y), 7);
  t->TransformBitmap(px);
  EXPECT_EQ(Rgb(P->PickedColor), Rgb(px->Row24(0)[0]));
  TRefObject::Free(px);
  TRefObject::Free(t);
  P->Sample(false, s);
}
