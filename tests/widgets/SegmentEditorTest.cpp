// The segment editor 216 pixels wide at 96 dpi (handles 8 wide, so 200
// pixels span the range; with the maximum 10000 a pixel is 50): the setters'
// bounds, the mapping between positions and pixels, and drags of each part
// by scripted presses, moves and releases through the frame device.
#include "widgets/tqFrameSegmentEditor.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/widgets/WidgetFixtures.h"

namespace fu = tqDrawFrameUtils;

namespace {

// Places the editor away from its parent's corner, at (10, 10), so that mixing up editor and root
// coordinates would show, and counts its three callbacks. Tests give points in the editor's own
// coordinates and the pointer helpers convert them.
struct SegmentEditor : testing::Test {
  void SetUp() override {
    E = new TFrameSegmentEditor(Tree.Top->CreateChildFrame(), TPoint{216, 24});
    E->SetPosition(10, 10);
    E->OnPress = [this](TFrameSegmentEditor*, fu::TMouseData&) { ++Presses; };
    E->OnDragStep = [this](TFrameSegmentEditor*) { ++Steps; };
    E->OnDragEnd = [this](TFrameSegmentEditor*) { ++Ends; };
  }
  // Pointer actions at points of the editor.
  TPoint Root(int32_t X, int32_t Y) const {
    // The device takes points relative to its own screen origin, so the point goes from the editor
    // to the screen and then has that origin taken off.
    const TPoint s = E->ClientToScreen(X, Y), o = Tree.Tree.Device->ScreenOrigin;
    return TPoint{s.X - o.X, s.Y - o.Y};
  }
  void Press(int32_t X, int32_t Y) {
    const TPoint p = Root(X, Y);
    Tree.Press(p.X, p.Y);
  }
  void MoveHeld(int32_t X, int32_t Y) {
    const TPoint p = Root(X, Y);
    Tree.Mouse(p.X, p.Y, fu::fmMove, 0, fu::fsLeft);
  }
  void Release(int32_t X, int32_t Y) {
    const TPoint p = Root(X, Y);
    Tree.Release(p.X, p.Y);
  }
  // Makes exactly one move, so a drag that starts on a part is expected to report one OnDragStep.
  // The height stays that of the press.
  void Drag(int32_t FromX, int32_t FromY, int32_t ToX) {
    Press(FromX, FromY);
    MoveHeld(ToX, FromY);
    Release(ToX, FromY);
  }

  widgetfix::TStyledTree Tree;
  TFrameSegmentEditor* E = nullptr;
  int32_t Presses = 0, Steps = 0, Ends = 0;
};

TEST_F(SegmentEditor, StartsWithItsDefaultsAndLaysThePartsOut) {
  EXPECT_EQ(E->Max, 10000);
  EXPECT_EQ(E->StartPos, 1000);
  EXPECT_EQ(E->EndPos, 5000);
  EXPECT_EQ(E->DragState, TFrameSegmentEditor::sdNone);
  // With 50 to a pixel, start 1000 lies at 8 + 20 = 28 and end 5000 at 8 + 100 = 108. The start
  // handle ends at its position and the end handle begins at its own, so the selection fills
  // exactly the gap between them. The marker is centred on its position: 0 is pixel 8, hence 2 to
  // 14.
  const struct {
    const char* name;
    TRect got, want;
  } rects[] = {
      {"marker", E->MarkerRect(), TRect{2, 0, 14, 7}},        {"start", E->StartRect(), TRect{20, 16, 28, 24}},
      {"end", E->EndRect(), TRect{108, 16, 116, 24}},         {"track", E->TrackRect(), TRect{8, 7, 208, 16}},
      {"selection", E->SelectionRect(), TRect{28, 7, 108, 16}},
  };
  for (const auto& r : rects) {
    EXPECT_EQ(r.got.Left, r.want.Left) << r.name;
    EXPECT_EQ(r.got.Top, r.want.Top) << r.name;
    EXPECT_EQ(r.got.Right, r.want.Right) << r.name;
    EXPECT_EQ(r.got.Bottom, r.want.Bottom) << r.name;
  }
}

// Position 25 is half a pixel and rounds to 0, giving 8, while 75 is one and a half and rounds to
// 2, giving 10. PosToX does not clamp, so -400 and 20000 land off the track. XToPos clamps at the
// low end only: pixel 0 would be -400 and gives 0, but pixel 300 gives 292 * 50 = 14600.
TEST_F(SegmentEditor, PositionsAndPixelsMapRoundingHalvesToEven) {
  const struct {
    int64_t pos;
    int32_t x;
  } toX[] = {{0, 8}, {10000, 208}, {25, 8}, {75, 10}, {5000, 108}, {-400, 0}, {20000, 408}};
  for (const auto& c : toX) EXPECT_EQ(E->PosToX(c.pos), c.x) << c.pos;
  const struct {
    int32_t x;
    int64_t pos;
  } toPos[] = {{8, 0}, {208, 10000}, {0, 0}, {58, 2500}, {300, 14600}};
  for (const auto& c : toPos) EXPECT_EQ(E->XToPos(c.x), c.pos) << c.x;
  E->SetMax(3);
  EXPECT_EQ(E->XToPos(108), 2) << "1.5 rounds to the even 2";
  EXPECT_EQ(E->XToPos(8 + 50), 1) << "0.75";
  E->SetMax(0);
  EXPECT_EQ(E->PosToX(5), 8) << "an empty range maps everything to its start";
  // A width of 10 is less than the two 8-pixel handles, so the span would be negative.
  E->SetSize(10, 24);
  EXPECT_EQ(E->XToPos(5), 0) << "no room between the handles";
}

// The rows build on each other: every row starts from the state the previous one left, so their
// order matters. A setter clamps its own value and never pushes the other edge: start 6000 stops
// at the end, 5000, and end 500 stops at the start, 3000. The marker is bound by the range alone,
// not by the segment.
TEST_F(SegmentEditor, SettersKeepTheOrderAndTheRange) {
  const struct {
    char what;  // s start, e end, h marker
    int64_t value;
    int64_t start, end, hot;
  } cases[] = {
      {'s', 6000, 5000, 5000, 0},  {'s', -5, 0, 5000, 0},        {'e', 20000, 0, 10000, 0},
      {'s', 3000, 3000, 10000, 0}, {'e', 500, 3000, 3000, 0},    {'h', -1, 3000, 3000, 0},
      {'h', 10001, 3000, 3000, 10000}, {'e', 7000, 3000, 7000, 10000},
  };
  for (const auto& c : cases) {
    if (c.what == 's') E->SetStartPos(c.value);
    if (c.what == 'e') E->SetEndPos(c.value);
    if (c.what == 'h') E->SetHotPos(c.value);
    EXPECT_EQ(E->StartPos, c.start) << c.what << c.value;
    EXPECT_EQ(E->EndPos, c.end) << c.what << c.value;
    EXPECT_EQ(E->HotPos, c.hot) << c.what << c.value;
  }
}

TEST_F(SegmentEditor, DraggingEachPart) {
  // Ten pixels are worth 500 here, so pressing the segment at 60 and moving to 70 takes 1000..5000
  // to 1500..5500. The marker goes along with the dragged part: it ends at the start for a segment
  // or start drag and at the end for an end drag, even when the handle is held still.
  const struct {
    const char* name;
    int64_t hot;  // the marker before the drag
    int32_t pressX, pressY, toX;
    int64_t start, end, marker;
  } cases[] = {
      // The segment against either end keeps its length.
      {"segment right", 0, 60, 10, 1000, 6000, 10000, 6000},
      {"segment left", 0, 60, 10, -500, 0, 4000, 0},
      {"segment a little", 0, 60, 10, 70, 1500, 5500, 1500},
      // Handles never cross.
      {"start past the end", 0, 24, 20, 300, 5000, 5000, 5000},
      {"end before the start", 0, 112, 20, -50, 1000, 1000, 1000},
      {"start a little", 0, 24, 20, 34, 1500, 5000, 1500},
      {"end a little", 0, 110, 20, 100, 1000, 4500, 4500},
      // A grabbed part keeps its offset from the pointer: a press off its
      // centre and a move to the same point move nothing.
      {"start held still", 0, 21, 20, 21, 1000, 5000, 1000},
      {"marker held still", 2000, 44, 3, 44, 1000, 5000, 2000},
      {"marker a little", 2000, 44, 3, 54, 1000, 5000, 2500},
      {"marker past the end", 2000, 44, 3, 900, 1000, 5000, 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Start before end: after a case that leaves 6000..10000, setting the end to 5000 first would
    // be clamped to 6000.
    E->SetStartPos(1000);
    E->SetEndPos(5000);
    E->SetHotPos(c.hot);
    Presses = Steps = Ends = 0;
    Drag(c.pressX, c.pressY, c.toX);
    EXPECT_EQ(E->StartPos, c.start);
    EXPECT_EQ(E->EndPos, c.end);
    EXPECT_EQ(E->HotPos, c.marker);
    EXPECT_EQ(Presses, 1);
    // A move to the same point is a step too, as the "held still" rows show.
    EXPECT_EQ(Steps, 1);
    EXPECT_EQ(Ends, 1);
    EXPECT_EQ(E->DragState, TFrameSegmentEditor::sdNone);
  }
}

TEST_F(SegmentEditor, APressOutsideEveryPartStartsNoDrag) {
  // The points are above the track and clear of the marker, left of the track, between the handles
  // in their row, and right of the track. OnPress stays silent as well, so it reports only presses
  // that hit a part.
  for (const TPoint p : {TPoint{150, 3}, TPoint{4, 10}, TPoint{150, 20}, TPoint{214, 10}}) {
    Drag(p.X, p.Y, p.X + 40);
    EXPECT_EQ(E->StartPos, 1000) << p.X << "," << p.Y;
    EXPECT_EQ(E->EndPos, 5000) << p.X << "," << p.Y;
    EXPECT_EQ(E->HotPos, 0) << p.X << "," << p.Y;
  }
  EXPECT_EQ(Presses + Steps + Ends, 0);
}

TEST_F(SegmentEditor, ALoweredMaximumMovesNothingUntilASetterOrADrag) {
  E->SetMax(3000);
  EXPECT_EQ(E->StartPos, 1000);
  EXPECT_EQ(E->EndPos, 5000);
  // A drag of a segment longer than the new range stops inside it.
  Press(E->SelectionRect().Left + 2, 10);
  MoveHeld(E->SelectionRect().Left + 30, 10);
  // The length of 4000 cannot be kept in a range of 3000, so here the segment is shortened to the
  // whole range instead of just being shifted.
  EXPECT_EQ(E->StartPos, 0);
  EXPECT_EQ(E->EndPos, 3000);
  Release(0, 10);
  E->SetMax(10000);
  E->SetEndPos(5000);
  E->SetStartPos(1000);
  E->SetMax(3000);
  E->SetEndPos(4000);
  EXPECT_EQ(E->EndPos, 3000);
}

TEST_F(SegmentEditor, APressDuringADragEndsItFirstAndADisabledEditorIgnoresThePointer) {
  Press(60, 10);
  MoveHeld(70, 10);
  EXPECT_EQ(E->DragState, TFrameSegmentEditor::sdSegment);
  // A second press (as after a lost release) ends the first drag.
  fu::TMouseData m;
  m.Kind = fu::fmDown;
  m.Button = 1;
  // The first drag moved the start to 1500, pixel 38, so the handle is looked up rather than
  // assumed. The press goes straight to the editor with no release before it.
  m.Pos = TPoint{E->StartRect().Left + 2, 20};
  E->MouseEvent(m);
  EXPECT_EQ(Ends, 1);
  EXPECT_EQ(E->DragState, TFrameSegmentEditor::sdStart);
  // The handle now covers 30 to 38, so this release is off it and still ends the drag.
  Release(24, 20);
  EXPECT_EQ(Ends, 2);

  E->SetEnabled(false);
  const int64_t start = E->StartPos;
  Drag(60, 10, 150);
  EXPECT_EQ(E->StartPos, start);
  // Both counted presses came before the editor was disabled.
  EXPECT_EQ(Presses, 2);
}

}  // namespace

// The editor painted in a drawn window of the headless backend, read back
// pixel by pixel.
#include "controls/tqDrawFormServices.h"
#include "tests/widgets/ToolkitScope.h"

namespace {

struct TPainted {
  testsupport::TPicture Picture;
  // Pixels are stored row by row without padding. There is no bounds check, so callers must keep
  // to the picture's size.
  uint32_t At(int32_t X, int32_t Y) const {
    return Picture.Pixels[static_cast<size_t>(Y) * static_cast<size_t>(Picture.Width) + static_cast<size_t>(X)];
  }
};

using widgetfix::PixelsNear;

// The editor at (10, 10) of a form, 216 x 24, drawn once.
TPainted PaintEditor(bool Enabled, uint32_t& Background) {
  HostUseHeadless();
  auto s = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(0, false)));
  s->SetBoundsRect(TRect{40, 40, 300, 100});
  s->Show();
  auto* e = new TFrameSegmentEditor(s->Root()->CreateChildFrame(), TPoint{216, 24});
  e->SetPosition(10, 10);
  e->SetEnabled(Enabled);
  // The alpha byte is dropped so that the colour compares equal to pixels read from the picture.
  Background = e->Background & 0xFFFFFFu;
  // The picture has to be taken while the editor is still part of the form.
  TPainted p{goldenwin::ReadForm(s->Form, false)};
  TRefObject::Free(e);
  return p;
}

TEST(SegmentEditorPaint, ADisabledEditorShowsOnlyTheTrack) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    widgetfix::TToolkitScope scope(dark);
    uint32_t background = 0;
    const TPainted on = PaintEditor(true, background);
    // The editor ends at pixel 226 of the form, so this keeps every sample below inside a row.
    ASSERT_GT(on.Picture.Width, 230);
    // Selection 28..108 and track 8..208 at y 7..16; handles below; the
    // marker over position 0 (2..14, 0..7).
    const uint32_t selection = on.At(10 + 68, 10 + 11), track = on.At(10 + 150, 10 + 11);
    EXPECT_TRUE(PixelsNear(selection, 0x3A8EE6u)) << std::hex << selection;
    EXPECT_TRUE(PixelsNear(track, 0xD0D0D0u)) << std::hex << track;
    EXPECT_EQ(on.At(10 + 150, 10 + 3), background);
    EXPECT_NE(on.At(10 + 8, 10 + 2), background) << "the marker";
    const uint32_t handle = on.At(10 + 26, 10 + 17);
    EXPECT_NE(handle, background) << "the start handle";
    // An equality of two truths: the handle must be near this grey in the light scheme and must
    // not be near it in the dark one.
    EXPECT_EQ(PixelsNear(handle, 0x505050u), !dark) << "the handles follow the dark scheme: " << std::hex << handle;

    const TPainted off = PaintEditor(false, background);
    // The same point lay in the selection when enabled; now it must match the bare track exactly,
    // and the marker and handle points must match the background.
    EXPECT_EQ(off.At(10 + 68, 10 + 11), track);
    EXPECT_EQ(off.At(10 + 8, 10 + 2), background);
    EXPECT_EQ(off.At(10 + 26, 10 + 17), background);
  }
}

}  // namespace
