// The drawn scroll bar: the thumb laid out from page and position and
// dragged back into one, arrow and track presses stepping at once and
// repeating on the ticks of an injected clock until the thumb meets the
// mouse, and the wheel let through.
#include "controls/tqStyledScrollBar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "controls/tqDrawFrameUtils.h"
#include "controls/tqFrameControlStyles.h"
#include "core/time/zqClock.h"
#include "tests/controls/StyledFixtures.h"
#include "tests/controls/TextFixtures.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

using framefix::TChangeCounter;
using framefix::TImageRecordingSurface;
using framefix::TStyledTop;

// The thumb's hit area is its whole box; the arrow is a 5 x 9 triangle.
const char kScrollLooks[] =
    "[icons]\n"
    "object Arrow:vi\n  size=5,9\n  color=\n  object layer:vl\n    pen=\n    color=\n    pos=0,0\n"
    "    scale=1,1\n    path=m 0,0 l 5,4.5 l -5,4.5 l 0,-9\n  end\nend\n"
    "[scroll]\n"
    "object def\n  fone=#100000\nend\n"
    "object hot\n  fone=#200000\nend\n"
    "object down\n  fone=#300000\nend\n"
    "object press\n  fone=#400000\nend\n"
    "object disabled\n  fone=#500000\nend\n"
    "object hittest\n  fone=#FFFFFF\nend\n";

class StyledScrollBar : public testing::Test {
 protected:
  void SetUp() override {
    SetClockTickSource([this] { return Tick.load(); });
  }
  void Make(int32_t length, uint8_t kind = 2, int32_t dpi = 96) {
    Store = MakeRef<TStylesStore>(TByteString::FromUtf8(kScrollLooks), u"lightcolors");
    Styles = MakeRef<TControlStyles>(Store.get(), dpi, dpi);
    Top = new TStyledTop(Tree.Top->CreateChildFrame());
    Top->Styles = Styles.get();
    Top->SetSize(400, 400);
    Bar = static_cast<TStyledScrollBar*>(CreateStyledScrollBar(Top->CreateChildFrame(), kind, u"bar"));
    Bar->SetSize(length, length);
    Counter = MakeRef<TChangeCounter>();
    Bar->GetEvents()->AddHandlers({fc::fcChanged}, Counter.get());
  }
  void TearDown() override {
    TRefObject::Free(Bar);
    TRefObject::Free(Top);
    SetClockTickSource(nullptr);
  }
  // A record as the device hands it over: the hit code from the bar's own
  // hit test, captured with the part the press started on.
  void Mouse(uint8_t kind, int32_t x, int32_t y, bool captured = false) {
    fu::TMouseData m;
    m.Kind = kind;
    m.Button = kind == fu::fmMove ? 0 : 1;
    m.Pos = TPoint{x, y};
    m.HitCode = Bar->HitTest(m);
    m.Captured = captured;
    m.CaptureButton = captured ? 1 : 0;
    if (kind == fu::fmDown) PressCode = m.HitCode;
    m.CaptureHitCode = PressCode;
    m.State = captured ? fu::fsLeft : 0;
    Bar->MouseEvent(m);
  }
  // The device's tick pass at the given time after the press.
  void TickAt(uint32_t ms) {
    Tick = PressTime + ms;
    Bar->Tick();
  }
  TRect ThumbRect() { return Bar->Thumb->GetBoundsRect(); }

  std::atomic<uint32_t> Tick{100000};
  uint32_t PressTime = 100000;
  int32_t PressCode = 0;
  framefix::TTextTree Tree;
  TRefPtr<TStylesStore> Store;
  TRefPtr<TControlStyles> Styles;
  TStyledTop* Top = nullptr;
  TStyledScrollBar* Bar = nullptr;
  TRefPtr<TChangeCounter> Counter;
};

}  // namespace

TEST_F(StyledScrollBar, ThumbFromPageAndPosition) {
  const struct {
    int32_t length;
    float page, position;
    int32_t top, bottom;
  } cases[] = {
      {200, 1.0f, 0.0f, 16, 184},   // the whole track
      {200, 0.0f, 0.0f, 16, 32},    // never shorter than a thickness
      {200, 0.0f, 1.0f, 168, 184},  // at the end of the track
      {200, 0.5f, 0.5f, 58, 142},
      {20, 0.5f, 0.0f, 16, 32},  // shorter than two thicknesses: still t long
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    Make(c.length);
    Bar->SetParams(c.position, c.page, false);
    Bar->LayoutThumb();
    EXPECT_EQ(ThumbRect(), (TRect{0, c.top, 16, c.bottom})) << c.length << " " << c.page << " " << c.position;
  }
}

TEST_F(StyledScrollBar, ThicknessIsFixedAcrossAndScaled) {
  const struct {
    uint8_t kind;
    int32_t dpi, width, height;
  } cases[] = {{2, 96, 16, 200}, {3, 96, 200, 16}, {2, 144, 24, 200}};
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    Make(200, c.kind, c.dpi);
    EXPECT_EQ(Bar->Width, c.width);
    EXPECT_EQ(Bar->Height, c.height);
  }
}

TEST_F(StyledScrollBar, DraggingTheThumbSetsThePosition) {
  Make(200);
  Bar->SetParams(0, 0.5f, false);  // thumb 84 long, range 84
  const struct {
    int32_t y, clamped;
    float position;
  } cases[] = {{58, 58, 0.5f}, {0, 16, 0.0f}, {500, 100, 1.0f}};
  for (const auto& c : cases) {
    int32_t x = 7, y = c.y;
    Bar->DragThumb(x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, c.clamped);
    EXPECT_FLOAT_EQ(Bar->Position, c.position) << c.y;
  }
  EXPECT_EQ(Counter->Changes, 3);
  // No range left: position 0.
  TearDown();
  SetUp();
  Make(20);
  Bar->SetParams(0.5f, 0.5f, false);
  int32_t x = 0, y = 5;
  Bar->DragThumb(x, y);
  EXPECT_EQ(Bar->Position, 0.0f);
}

TEST_F(StyledScrollBar, TrackPressRepeatsOnTheClockUntilTheThumbMeetsTheMouse) {
  Make(200);
  Bar->SetParams(0, 0.1f, false);  // thumb 17 long
  Bar->SetLargeStep(0.1f);
  Counter->Changes = 0;
  Mouse(fu::fmDown, 8, 180);
  ASSERT_EQ(Bar->Pressed, TStyledScrollBar::spTrackAfter);
  EXPECT_EQ(Counter->Changes, 1);  // the press steps at once
  const struct {
    uint32_t at;
    int32_t changes;
  } ticks[] = {{300, 1}, {450, 1}, {451, 2}, {480, 2}, {501, 2}, {502, 3}, {553, 4}};
  for (const auto& t : ticks) {
    TickAt(t.at);
    EXPECT_EQ(Counter->Changes, t.changes) << t.at;
  }
  for (uint32_t at = 604; at < 2000; at += 51) TickAt(at);
  // Ten pages reach the end, where the thumb covers the mouse.
  EXPECT_EQ(Counter->Changes, 10);
  EXPECT_EQ(Bar->Pressed, 0);
  EXPECT_EQ(Bar->TickRequests, 0);
  EXPECT_NEAR(Bar->Position, 1.0f, 1e-5);
  EXPECT_EQ(Bar->PartAt(8, 180), 0);
  Mouse(fu::fmUp, 8, 180, true);
  EXPECT_EQ(Bar->TickRequests, 0);
}

TEST_F(StyledScrollBar, LeavingThePartStopsAndComingBackResumesAtOnce) {
  Make(200);
  Bar->SetParams(0, 0.1f, false);
  Mouse(fu::fmDown, 8, 180);
  EXPECT_EQ(Counter->Changes, 1);
  Mouse(fu::fmMove, 300, 180, true);  // off the bar
  EXPECT_EQ(Bar->Pressed, 0);
  EXPECT_EQ(Bar->TickRequests, 0);
  TickAt(600);
  EXPECT_EQ(Counter->Changes, 1);
  Mouse(fu::fmMove, 8, 180, true);
  EXPECT_EQ(Bar->Pressed, TStyledScrollBar::spTrackAfter);
  EXPECT_EQ(Counter->Changes, 2);
  Mouse(fu::fmUp, 8, 180, true);
  EXPECT_EQ(Bar->Pressed, 0);
  EXPECT_EQ(Bar->TickRequests, 0);
  TickAt(2000);
  EXPECT_EQ(Counter->Changes, 2);
}

TEST_F(StyledScrollBar, ArrowsStepBySmallStepsWithinRange) {
  Make(200);
  Bar->SetParams(0, 0.2f, false);
  Mouse(fu::fmDown, 8, 4);  // first arrow at position 0
  EXPECT_EQ(Bar->Pressed, TStyledScrollBar::spFirst);
  EXPECT_EQ(Counter->Changes, 0);
  Mouse(fu::fmUp, 8, 4, true);
  Mouse(fu::fmDown, 8, 196);
  EXPECT_EQ(Counter->Changes, 1);
  EXPECT_FLOAT_EQ(Bar->Position, 0.01f);
  Mouse(fu::fmUp, 8, 196, true);
  // A disabled bar takes no press.
  Bar->SetEnabled(false);
  Mouse(fu::fmDown, 8, 196);
  EXPECT_EQ(Bar->Pressed, 0);
  EXPECT_EQ(Counter->Changes, 1);
}

TEST_F(StyledScrollBar, WheelPassesBarAndThumb) {
  Make(200);
  Bar->SetParams(0, 0.5f, false);
  fu::TMouseData wheel;
  wheel.Kind = fu::fmWheel;
  wheel.Pos = TPoint{8, 150};
  EXPECT_EQ(Bar->HitTest(wheel), 0);
  wheel.Pos = TPoint{8, 20};
  EXPECT_EQ(Bar->Thumb->HitTest(wheel), 0);
  // Other records do hit: the track and the thumb's own picture.
  wheel.Kind = fu::fmMove;
  wheel.Pos = TPoint{8, 150};
  EXPECT_EQ(Bar->HitTest(wheel), TStyledScrollBar::spTrackAfter);
  EXPECT_TRUE(Bar->Thumb->PtInControl(8, 4));
}

TEST_F(StyledScrollBar, InstalledAsTheScrollBarHook) {
  Make(200);
  auto* saved = CreateScrollBarProc;
  InstallStyledControls();
  TFrameScrollBar* made = CreateFrameHorzScrollBar(Top->CreateChildFrame(), u"h");
  EXPECT_NE(dynamic_cast<TStyledScrollBar*>(made), nullptr);
  EXPECT_EQ(made->Kind, 3);
  TRefObject::Free(made);
  CreateScrollBarProc = saved;
}

TEST_F(StyledScrollBar, PaintsTrackArrowBoxesAndCentredGlyphs) {
  Make(200);
  Bar->SetParams(0.5f, 0.5f, false);
  Bar->SetPosition(0, 0);
  auto paint = [this] {
    auto s = MakeRef<TImageRecordingSurface>();
    Bar->Paint(s.get());
    return s;
  };
  TRefPtr<TImageRecordingSurface> surface = paint();
  TImageRecordingSurface* s = surface.get();
  ASSERT_EQ(s->Fills.size(), 2u);
  EXPECT_EQ(s->Fills[0].first, (TRect{0, 8, 16, 66}));     // under the arrow and the thumb by half
  EXPECT_EQ(s->Fills[1].first, (TRect{0, 134, 16, 192}));  // thumb 58..142
  EXPECT_EQ(s->Fills[0].second, Styles->DefFill);
  // Each arrow: its box, then its glyph (up, then down) centred and moved a
  // pixel toward where it points.
  ASSERT_EQ(s->Images.size(), 4u);
  TImage* up = s->Images[1].Image;
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->Width() % 2, 0);  // the glyph keeps the thickness' parity
  const int32_t gx = (16 - up->Width()) / 2, gy = (16 - up->Height()) / 2;
  EXPECT_EQ(s->Images[1].X, gx);
  EXPECT_EQ(s->Images[1].Y, gy - 1);
  EXPECT_EQ(s->Images[3].X, gx);
  EXPECT_EQ(s->Images[3].Y, 184 + gy + 1);
  EXPECT_EQ(s->Images[3].Clip, (TRect{0, 184, 16, 200}));
  // Hot arrows switch both glyphs to the full colour; a pressed arrow's
  // glyph sits one pixel down and right.
  Mouse(fu::fmMove, 8, 4);
  Mouse(fu::fmDown, 8, 196);
  surface = paint();
  s = surface.get();
  ASSERT_EQ(s->Images.size(), 4u);
  EXPECT_NE(s->Images[1].Image, up);
  EXPECT_EQ(s->Images[3].X, gx + 1);
  EXPECT_EQ(s->Images[3].Y, 184 + gy + 2);
  Mouse(fu::fmUp, 8, 196, true);
}
