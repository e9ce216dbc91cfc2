// Media buttons (their strips and scales, painting of each state, the mouse)
// and the position tracker (clamping, thumb geometry at every precision,
// change events, thumb pictures per scale, the mouse).
#include "controls/tqFrameMediaControls.h"

#include <gtest/gtest.h>

#include <vector>

#include "controls/tqControlStyles.h"
#include "controls/tqFrameControlStyles.h"
#include "imaging/codecs/SysImageCodecs.h"
#include "tests/controls/FrameFixtures.h"
#include "tests/controls/StyledFixtures.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

// The images drawn with their placements, both kinds of call.
class TDrawLog : public framefix::TImageRecordingSurface {
 public:
  // One drawing call: the picture as a bare pointer, which the log does not release, and the
  // offset it was placed at.
  struct TEx {
    TImage* Image;
    float X, Y;
  };
  std::vector<TEx> Placed;
  // Calls with fractional placement land in Placed and plain DrawImage calls in the inherited
  // Images. The tracker draws its thumb the first way and its track the second, so a test can look
  // at either alone. The target rectangle is dropped.
  void DrawImageEx(TImage* I, const TRect&, tqDrawSurface::TImageDrawParams& P) override {
    Placed.push_back({I, P.Offset.X, P.Offset.Y});
  }
};

// Records Dragging at each change of a tracker.
class TDragWatch : public TEventHandler {
 public:
  // Must be set before the handler can receive a change, since HandleEvent reads through it
  // without a check.
  TFrameMediaTracker* Tracker = nullptr;
  std::vector<bool> Seen;
  void HandleEvent(TRefObject*, uint32_t Id, int64_t) override {
    // Dragging is sampled while the event is being handled, so Seen gives both the number of
    // changes and whether each one came as part of a drag.
    if (Id == fc::fcChanged) Seen.push_back(Tracker->Dragging);
  }
};

class Media : public testing::Test {
 protected:
  // The built-in strips and thumbs are image files, so the codecs have to be registered before a
  // test loads one or creates a control.
  void SetUp() override { RegisterImageCodecs(); }
  // Builds the frame tree and the styles for one DPI. Tests call it themselves because the DPI
  // varies; a second call needs a TearDown first, or the earlier Root and Top would be overwritten
  // without being freed.
  void Make(int32_t Dpi, int32_t Theme = stLightTheme) {
    Device = MakeRef<framefix::TRecordingDevice>(float(Dpi));
    Root = TDrawFrame::CreateRoot(Device.get());
    Styles = MakeRef<TControlStyles>(framefix::BuiltInStore(Theme).get(), Dpi, Dpi);
    Top = new framefix::TStyledTop(Root->InsertFrame(0));
    Top->Styles = Styles.get();
    Top->SetSize(400, 300);
  }
  // Also called by hand at the end of each round of a DPI loop. Clearing both pointers lets the
  // framework's own call afterwards find nothing left to free. Top goes before the Root whose tree
  // it stands in.
  void TearDown() override {
    if (Top) TRefObject::Free(Top);
    if (Root) TRefObject::Free(Root);
    Top = nullptr;
    Root = nullptr;
  }
  // Sends the event in at the root, so it finds its way through the frame tree. State holds the
  // buttons still down, which is why a release passes 0, and Button is the one that changed, 0 for
  // a move. The controls stay at the origin of Top, so points read as control coordinates.
  int32_t Mouse(const TPoint& P, uint8_t State, uint8_t Kind, int32_t Button) {
    return Device->DispatchMouse(Root, P, P, State, Kind, Button, true);
  }
  TRefPtr<framefix::TRecordingDevice> Device;
  TDrawFrame* Root = nullptr;
  framefix::TStyledTop* Top = nullptr;
  TRefPtr<TControlStyles> Styles;
};

}  // namespace

TEST_F(Media, TheBuiltInPicturesHaveTheirSizes) {
  // The strips' widths are whole numbers of frames: 308 is 14 frames of 22 and 114 is 6 of 19. A
  // thumb is asked for by scale in percent, and a scale between two pictures gets the lower one:
  // 149 still gives the 12 x 20 thumb of 125.
  const struct {
    TImage* (*Load)(int32_t);
    int32_t Arg, W, H;
  } cases[] = {{LoadMediaButtonStrip, mbWideStrip, 308, 20}, {LoadMediaButtonStrip, 0, 114, 17},
               {LoadMediaThumb, 100, 10, 16},               {LoadMediaThumb, 125, 12, 20},
               {LoadMediaThumb, 149, 12, 20},               {LoadMediaThumb, 150, 14, 24}};
  for (const auto& c : cases) {
    auto image = TRefPtr<TImage>::Adopt(c.Load(c.Arg));
    ASSERT_TRUE(image) << c.Arg;
    EXPECT_EQ(c.W, image->Width()) << c.Arg;
    EXPECT_EQ(c.H, image->Height()) << c.Arg;
  }
}

TEST_F(Media, ButtonsTakeOneFrameOfTheirStripAtTheWindowsScale) {
  // Frame sizes are scaled and rounded to whole pixels: at 120 dpi the small frame of 19 x 17
  // becomes 23.75 x 21.25, so 24 x 21. Kinds 0 and 2 both give the small strip.
  const struct {
    int32_t Dpi, Kind, Frames, W, H;
  } cases[] = {{96, mbWideStrip, 14, 22, 20}, {96, 2, 6, 19, 17}, {144, mbWideStrip, 14, 33, 30}, {120, 0, 6, 24, 21}};
  for (const auto& c : cases) {
    Make(c.Dpi);
    TFrameMediaButton* b = CreateMediaButton(Top->CreateChildFrame(), c.Kind);
    EXPECT_EQ(c.Frames, b->FrameCount) << c.Dpi << " kind " << c.Kind;
    EXPECT_EQ(c.W, b->Width) << c.Dpi << " kind " << c.Kind;
    EXPECT_EQ(c.H, b->Height) << c.Dpi << " kind " << c.Kind;
    ASSERT_TRUE(b->Image);
    // The strip is as wide as its rounded frames together, 6 x 24 = 144 at 120 dpi, not 114 x 1.25
    // = 142.5. Otherwise the later frames would drift out of step with the offsets.
    EXPECT_EQ(c.W * c.Frames, b->Image->Width());
    b->SetSize(100, 100);  // the size stays one frame
    EXPECT_EQ(c.W, b->Width);
    TearDown();
  }
}

TEST_F(Media, AButtonPaintsItsBackgroundAndGlyphPerState) {
  Make(96);
  TFrameMediaButton* b = CreateMediaButton(Top->CreateChildFrame(), mbWideStrip);
  // Frames 0 and 1 are the hover and pressed backgrounds, so image index 3 is frame 3 + 2 = 5.
  b->SetImageIndex(3);  // frame 5
  const int32_t f = b->FrameWidth();
  struct TDrawn {
    int32_t X, Y;
  };
  // Paints into a fresh log each time. The whole strip is drawn shifted left until the wanted
  // frame lies at the control's origin, so X is minus the frame number times the frame width: with
  // frames of 22, frame 5 gives -110.
  const auto paint = [&] {
    TDrawLog log;
    b->Paint(&log);
    std::vector<TDrawn> out;
    for (const auto& i : log.Images) out.push_back({i.X, i.Y});
    return out;
  };
  std::vector<TDrawn> normal = paint();
  ASSERT_EQ(2u, normal.size());
  EXPECT_EQ(0, normal[0].X);       // the hover background, always without the effect
  EXPECT_EQ(-5 * f, normal[1].X);  // the glyph
  // With the effect on, a button that is neither hot nor pressed draws no background, which leaves
  // the glyph as the only call.
  b->SetHoverEffect(true);
  std::vector<TDrawn> cold = paint();
  ASSERT_EQ(1u, cold.size());
  EXPECT_EQ(-5 * f, cold[0].X);
  b->Pressed = true;
  std::vector<TDrawn> pressed = paint();
  ASSERT_EQ(2u, pressed.size());
  EXPECT_EQ(-f, pressed[0].X);  // the pressed background
  EXPECT_EQ(1 - 5 * f, pressed[1].X);  // the glyph one pixel right and down
  EXPECT_EQ(1, pressed[1].Y);
  b->NoPressShift = true;
  EXPECT_EQ(-5 * f, paint()[1].X);
  // An index past the strip's end draws its last frame.
  b->Pressed = false;
  // Index 40 would be frame 42; it is held to frame 13, the last of 14. The hover effect is still
  // on and the button is up, so the glyph is entry 0 here.
  b->SetImageIndex(40);
  EXPECT_EQ(-13 * f, paint()[0].X);
}

TEST_F(Media, ADisabledButtonDrawsItsGlyphAtHalfOpacityAndIgnoresTheMouse) {
  Make(96);
  TFrameMediaButton* b = CreateMediaButton(Top->CreateChildFrame(), mbWideStrip);
  auto clicks = MakeRef<framefix::TClickCounter>();
  b->GetEvents()->AddHandler(fc::fcClick, clicks.get());
  b->SetEnabled(false);
  TDrawLog log;
  b->Paint(&log);
  ASSERT_EQ(2u, log.Images.size());
  // Entry 0 is the background, entry 1 the glyph. The disabled glyph is a picture of its own, one
  // frame wide, not the shared strip.
  TImage* half = log.Images[1].Image;
  ASSERT_NE(b->Image, half);
  ASSERT_EQ(b->FrameWidth(), half->Width());
  TDirectBitmap* strip = b->Image->GetDirectBitmap();
  TDirectBitmap* glyph = half->GetDirectBitmap();
  ASSERT_TRUE(strip && glyph);
  // The pixel column where the glyph's frame starts in the strip; the separate picture starts at
  // column 0.
  const int32_t g = b->GlyphFrame() * b->FrameWidth();
  int32_t opaque = 0;
  for (int32_t y = 0; y < glyph->Height; ++y)
    for (int32_t x = 0; x < glyph->Width; ++x) {
      const TFColorA s = strip->Rows32[y][g + x], d = glyph->Rows32[y][x];
      // Alpha is halved by a shift, so 255 becomes 127 and 1 becomes 0, while the colour bits stay
      // as they were.
      ASSERT_EQ(AlphaOf(s) >> 1, AlphaOf(d)) << x << "," << y;
      ASSERT_EQ(s & 0xFFFFFFu, d & 0xFFFFFFu);
      opaque += AlphaOf(s) == 255;
    }
  EXPECT_GT(opaque, 0);  // the glyph has pixels to halve
  Mouse({5, 5}, fu::fsLeft, fu::fmDown, 1);
  EXPECT_FALSE(b->Pressed);
  Mouse({5, 5}, 0, fu::fmUp, 1);
  EXPECT_EQ(0, clicks->Clicks);
  // Disabling a pressed button lets it go.
  b->SetEnabled(true);
  Mouse({5, 5}, fu::fsLeft, fu::fmDown, 1);
  EXPECT_TRUE(b->Pressed);
  b->SetEnabled(false);
  EXPECT_FALSE(b->Pressed);
}

TEST_F(Media, AButtonClicksOnlyWhenReleasedOverIt) {
  Make(96);
  TFrameMediaButton* b = CreateMediaButton(Top->CreateChildFrame(), mbWideStrip);
  auto clicks = MakeRef<framefix::TClickCounter>();
  b->GetEvents()->AddHandler(fc::fcClick, clicks.get());
  const TPoint in{5, 5}, out{60, 60};
  // Pressed, dragged off and released there: no click.
  Mouse(in, fu::fsLeft, fu::fmDown, 1);
  EXPECT_TRUE(b->Pressed);
  // The button still gets moves outside its bounds while the mouse button is held, and this is
  // what lets it drop its pressed look.
  Mouse(out, fu::fsLeft, fu::fmMove, 0);
  EXPECT_FALSE(b->Pressed);
  EXPECT_FALSE(b->Hot);
  Mouse(out, 0, fu::fmUp, 1);
  EXPECT_EQ(0, clicks->Clicks);
  // Dragged back in before the release: a click.
  Mouse(in, fu::fsLeft, fu::fmDown, 1);
  Mouse(out, fu::fsLeft, fu::fmMove, 0);
  Mouse(in, fu::fsLeft, fu::fmMove, 0);
  EXPECT_TRUE(b->Pressed);
  EXPECT_TRUE(b->Hot);
  Mouse(in, 0, fu::fmUp, 1);
  EXPECT_EQ(1, clicks->Clicks);
  EXPECT_FALSE(b->Pressed);
  // Hovering without a button, then leaving.
  Mouse(in, 0, fu::fmMove, 0);
  EXPECT_TRUE(b->Hot);
  Mouse(out, 0, fu::fmMove, 0);
  EXPECT_FALSE(b->Hot);
}

TEST_F(Media, TheTrackerClampsItsPosition) {
  Make(96);
  TFrameMediaTracker* t = CreateMediaTracker(Top->CreateChildFrame(), 1, 1);
  // With a thumb 10 pixels wide this leaves 100 pixels of travel, so a position of 0.25 is pixel
  // 25. The other tracker tests use the same size.
  t->SetSize(110, 16);
  const struct {
    float Value, Expected;
  } cases[] = {{1.7f, 1}, {-0.2f, 0}, {0.25f, 0.25f}, {1, 1}, {0, 0}};
  for (const auto& c : cases) {
    t->SetPositionValue(c.Value);
    EXPECT_FLOAT_EQ(c.Expected, t->Position) << c.Value;
  }
  t->SetPositionValue(0.5f);
  // NaN compares false with both limits, so it needs refusing in its own right; the old position
  // stays.
  EXPECT_FALSE(t->SetPositionValue(std::nanf("")));
  EXPECT_FLOAT_EQ(0.5f, t->Position);
}

TEST_F(Media, TheThumbSitsByPrecision) {
  Make(96);
  TFrameMediaTracker* t = CreateMediaTracker(Top->CreateChildFrame(), 1, 1);
  ASSERT_EQ(10, t->Thumb->Width());
  t->SetSize(110, 16);
  const struct {
    int32_t Precision;
    float Position;
    int32_t Offset;
    TRect Thumb;
  } cases[] = {
      {6, 0.5f, 300, {50, 0, 60, 16}},
      {0, 0.5f, 50, {50, 0, 60, 16}},
      {1, 0.333f, 33, {33, 0, 43, 16}},
      {4, 0.333f, 133, {33, 0, 44, 16}},  // 33.25: from its floor to the ceiling of its end
      {6, 1.0f, 600, {100, 0, 110, 16}},
  };
  // Precision is the number of steps per pixel, and 0 counts as 1. The offset is in those steps:
  // 0.333 x 100 x 4 = 133.2 gives 133, which is 33.25 pixels. The thumb then reaches to 43.25,
  // hence the right edge of 44.
  for (const auto& c : cases) {
    t->SetPrecision(c.Precision);
    t->SetPositionValue(c.Position);
    EXPECT_EQ(c.Offset, t->ThumbOffset()) << c.Precision << " at " << c.Position;
    EXPECT_EQ(c.Thumb, t->ThumbRect()) << c.Precision << " at " << c.Position;
  }
  // Drawn at x 50 through a fractional placement at precision 6.
  t->SetPrecision(6);
  t->SetPositionValue(0.5f);
  TDrawLog log;
  t->Paint(&log);
  ASSERT_EQ(1u, log.Placed.size());
  EXPECT_FLOAT_EQ(50.0f, log.Placed[0].X);
  EXPECT_EQ(t->Thumb, log.Placed[0].Image);
  // Disabled: no thumb drawn and an empty thumb rectangle.
  t->SetEnabled(false);
  EXPECT_TRUE(t->ThumbRect().IsEmpty());
  TDrawLog disabled;
  t->Paint(&disabled);
  EXPECT_TRUE(disabled.Placed.empty());
}

TEST_F(Media, SmallChangesAndChangesWithinAStepFireNothing) {
  Make(96);
  TFrameMediaTracker* t = CreateMediaTracker(Top->CreateChildFrame(), 1, 1);
  t->SetSize(110, 16);
  t->SetPositionValue(0.5f);
  auto changes = MakeRef<framefix::TChangeCounter>();
  t->GetEvents()->AddHandler(fc::fcChanged, changes.get());
  // The sum rounds to the next float above 0.5, so the value does differ, yet it is too close to
  // count as a change.
  EXPECT_FALSE(t->SetPositionValue(0.5f + 5e-8f));
  EXPECT_FLOAT_EQ(0.5f, t->Position);
  // 0.502 of 100 pixels is still pixel 50: taken, no event.
  EXPECT_FALSE(t->SetPositionValue(0.502f));
  EXPECT_FLOAT_EQ(0.502f, t->Position);
  EXPECT_EQ(0, changes->Changes);
  // The result tells whether the thumb moved by a step, not whether Position was altered: pixel 50
  // to pixel 52 here.
  EXPECT_TRUE(t->SetPositionValue(0.52f));
  EXPECT_EQ(1, changes->Changes);
}

TEST_F(Media, ANotifyingSetShowsTheMoveAsDraggedThenOneMoreChange) {
  Make(96);
  TFrameMediaTracker* t = CreateMediaTracker(Top->CreateChildFrame(), 1, 1);
  t->SetSize(110, 16);
  auto watch = MakeRef<TDragWatch>();
  watch->Tracker = t;
  t->GetEvents()->AddHandler(fc::fcChanged, watch.get());
  // Notifying makes two events out of one move, the first with Dragging on and the closing one
  // with it off.
  EXPECT_TRUE(t->SetPosition(0.8f, true));
  EXPECT_EQ((std::vector<bool>{true, false}), watch->Seen);
  EXPECT_FALSE(t->Dragging);
  watch->Seen.clear();
  EXPECT_FALSE(t->SetPosition(0.8f, true));  // no move: the last change only
  EXPECT_EQ((std::vector<bool>{false}), watch->Seen);
  watch->Seen.clear();
  EXPECT_TRUE(t->SetPosition(0.1f, false));
  EXPECT_EQ((std::vector<bool>{false}), watch->Seen);
}

TEST_F(Media, TheThumbPictureFollowsTheScale) {
  // SX and SY multiply the window's scale: at 96 dpi, 2 and 1.5 turn 10 x 16 into 20 x 24. At 134
  // dpi the thumb comes from the 12 x 20 picture, 12 x 134 / 120 = 13.4, so 13 wide; scaling the
  // 10-pixel one would give 13.96.
  const struct {
    int32_t Dpi;
    double SX, SY;
    int32_t W, H;
  } cases[] = {
      {96, 1, 1, 10, 16},    {120, 1, 1, 12, 20}, {134, 1, 1, 13, 22},  // 140 %: the 125 % thumb redrawn
      {144, 1, 1, 14, 24},   {192, 1, 1, 18, 32}, {96, 2, 1.5, 20, 24},
  };
  for (const auto& c : cases) {
    Make(c.Dpi);
    TFrameMediaTracker* t = CreateMediaTracker(Top->CreateChildFrame(), c.SX, c.SY);
    ASSERT_TRUE(t->Thumb) << c.Dpi;
    EXPECT_EQ(c.W, t->Thumb->Width()) << c.Dpi << " x " << c.SX;
    EXPECT_EQ(c.H, t->Thumb->Height()) << c.Dpi << " x " << c.SY;
    // Never smaller than its thumb; preferred: the thumb's width.
    t->SetSize(1, 1);
    EXPECT_EQ(c.W, t->Width);
    EXPECT_EQ(c.H, t->Height);
    EXPECT_EQ(c.W, t->GetWidth());
    TearDown();
  }
}

TEST_F(Media, TheMouseDragsTheThumb) {
  Make(96);
  TFrameMediaTracker* t = CreateMediaTracker(Top->CreateChildFrame(), 1, 1);
  t->SetSize(110, 16);
  auto watch = MakeRef<TDragWatch>();
  watch->Tracker = t;
  t->GetEvents()->AddHandler(fc::fcChanged, watch.get());
  // Half the thumb is 5 pixels, so its left edge goes to 55 - 5 = 50 of 100.
  Mouse({55, 8}, fu::fsLeft, fu::fmDown, 1);  // the thumb centred under the mouse
  EXPECT_TRUE(t->Dragging);
  EXPECT_FLOAT_EQ(0.5f, t->Position);
  Mouse({300, 8}, fu::fsLeft, fu::fmMove, 0);  // beyond the end
  EXPECT_FLOAT_EQ(1.0f, t->Position);
  Mouse({300, 8}, 0, fu::fmUp, 1);  // no move: a change all the same
  EXPECT_FALSE(t->Dragging);
  // One change each for the press, the move and the release; Dragging is already off when the
  // release reports.
  EXPECT_EQ((std::vector<bool>{true, true, false}), watch->Seen);
  // Disabling while dragging ends the drag with a change.
  Mouse({20, 8}, fu::fsLeft, fu::fmDown, 1);
  // The press moved the thumb and fired a change of its own, which is dropped here so that only
  // the one from disabling is counted.
  watch->Seen.clear();
  t->SetEnabled(false);
  EXPECT_FALSE(t->Dragging);
  EXPECT_EQ((std::vector<bool>{false}), watch->Seen);
}

TEST_F(Media, TheTrackRunsUnderTheThumbAsAsked) {
  Make(96);
  TFrameMediaTracker* t = CreateMediaTracker(Top->CreateChildFrame(), 1, 1);
  t->SetSize(110, 16);
  t->SetEnabled(false);  // the track alone
  const struct {
    bool Inset, Hide;
    TRect Track;  // empty: none drawn
  } cases[] = {
      {false, false, {1, 5, 109, 11}},  // 6 pixels high, one pixel in from each end
      {true, false, {4, 5, 106, 11}},   // ends under the thumb's centre, less 2
      {false, true, {}},
      {true, true, {}},
  };
  for (const auto& c : cases) {
    // One tracker serves all the rows, so going from a track 108 pixels wide to one of 98 also
    // shows that a kept picture is replaced when the size changes.
    t->InsetTrack = c.Inset;
    t->HideTrack = c.Hide;
    TDrawLog log;
    t->Paint(&log);
    if (c.Track.IsEmpty()) {
      EXPECT_TRUE(log.Images.empty()) << c.Inset;
      continue;
    }
    ASSERT_EQ(1u, log.Images.size()) << c.Inset;
    TImage* track = log.Images[0].Image;
    EXPECT_EQ(c.Track.Left, log.Images[0].X);
    EXPECT_EQ(c.Track.Top, log.Images[0].Y);
    EXPECT_EQ(c.Track.Width(), track->Width());
    EXPECT_EQ(c.Track.Height(), track->Height());
    // The style store's "ScrollDef" colour, or its level 0.3, in the middle.
    const TFColorA expected = Styles->Store->GetColor(u"ScrollDef", Styles->Store->LevelColor(0.3));
    // Row 3 of 6, halfway along, is well inside the track and away from its edges.
    EXPECT_EQ(expected, track->GetDirectBitmap()->Rows32[3][static_cast<size_t>(track->Width() / 2)]);
    // Kept while its size holds.
    TDrawLog again;
    t->Paint(&again);
    EXPECT_EQ(track, again.Images[0].Image);
  }
}
