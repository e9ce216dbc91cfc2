// Border bands of each look, width and side, borders following their
// parent's size, the mouse passing through borders and bevels, and bevels
// keeping their size and place in step with the control they hold.
#include "controls/tqFrameBorder.h"
#include "controls/tqStdBevel.h"

#include <gtest/gtest.h>

#include <vector>

#include "controls/tqControlStyles.h"
#include "controls/tqFrameControlStyles.h"
#include "tests/controls/FrameFixtures.h"
#include "tests/controls/StyledFixtures.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

// The fills of a paint replayed into pixels (0 where nothing was drawn).
std::vector<TFColorA> Replay(const framefix::TImageRecordingSurface& S, int32_t W, int32_t H) {
  std::vector<TFColorA> pixels(static_cast<size_t>(W) * H, 0);
  // Fills are laid down in recorded order without blending, so where two overlap the later colour
  // stays. Each rectangle is cut to the W x H image first, and its right and bottom edges are
  // exclusive, which keeps the index inside the vector even for rectangles with negative or
  // oversized edges.
  for (const auto& [r, c] : S.Fills)
    for (int32_t y = std::max(r.Top, 0); y < std::min(r.Bottom, H); ++y)
      for (int32_t x = std::max(r.Left, 0); x < std::min(r.Right, W); ++x) pixels[static_cast<size_t>(y) * W + x] = c;
  return pixels;
}

// Counts the mouse presses that reach it.
class TPressed : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
  int32_t Presses = 0;
  void MouseEvent(fu::TMouseData& M) override {
    TFrameControl::MouseEvent(M);
    // The comparison adds 1 for a press and 0 for other kinds, so the release that Press sends as
    // well is not counted.
    Presses += M.Kind == fu::fmDown;
  }
};

// Gives each test a fresh tree: the root frame on a recording device, one styled 400 x 300 top on
// it, and the test's controls below that. Top gets a bare pointer to the styles; the reference
// held here keeps them alive until the fixture itself goes, which is after TearDown.
class Framing : public testing::Test {
 protected:
  void SetUp() override {
    Device = MakeRef<framefix::TRecordingDevice>();
    Root = TDrawFrame::CreateRoot(Device.get());
    Styles = MakeRef<TControlStyles>(framefix::BuiltInStore(stLightTheme).get(), 96, 96);
    Top = new framefix::TStyledTop(Root->InsertFrame(0));
    Top->Styles = Styles.get();
    Top->SetSize(400, 300);
  }
  void TearDown() override {
    // Top sits on a frame inserted into Root, so it goes first.
    TRefObject::Free(Top);
    TRefObject::Free(Root);
  }
  TFrameControl* Panel(int32_t W, int32_t H) {
    auto* p = new TFrameControl(Top->CreateChildFrame());
    p->SetSize(W, H);
    return p;
  }
  // Sends a left press and its release at one point, so no button is left down for the next call.
  // The result tells about the release; that of the press is dropped.
  bool Press(const TPoint& P) {
    Device->DispatchMouse(Root, P, P, fu::fsLeft, fu::fmDown, 1, true);
    return Device->DispatchMouse(Root, P, P, 0, fu::fmUp, 1, true) != 0;
  }
  TRefPtr<framefix::TRecordingDevice> Device;
  TDrawFrame* Root = nullptr;
  framefix::TStyledTop* Top = nullptr;
  TRefPtr<TControlStyles> Styles;
};

}  // namespace

TEST_F(Framing, BordersPaintTheirBandsInTheLookColours) {
  const TFColorA shadow = Styles->Shadow3D, light = Styles->Light3D, flat = 0xFF102030u;
  // With equal colours a sunken border could not be told from a raised one.
  ASSERT_NE(shadow, light);
  const struct {
    // Where bands overlap, the right and bottom colour wins. With left and bottom sides at width
    // 2, the left band covers x 0 to 1 and the bottom one y 18 to 19; (0, 19) lies in both and is
    // light. At width 12 the top band reaches y 11 and the bottom one starts at y 8, so (50, 10)
    // is light too.
    int32_t Style, Sides, Width;
    // Pixels of a 100 x 20 border: (0, 0), (99, 0), (0, 19), (99, 19),
    // (1, 10), (50, 1), (98, 10), (50, 18), (50, 10).
    TFColorA At[9];
  } cases[] = {
      {fbSunken, 15, 2, {shadow, light, light, light, shadow, shadow, light, light, 0}},
      {fbRaised, 15, 2, {light, shadow, shadow, shadow, light, light, shadow, shadow, 0}},
      {fbFlat, 15, 2, {flat, flat, flat, flat, flat, flat, flat, flat, 0}},
      {fbSunken, bdLeft | bdBottom, 2, {shadow, 0, light, light, shadow, 0, 0, light, 0}},
      {fbSunken, bdTop, 1, {shadow, shadow, 0, 0, 0, 0, 0, 0, 0}},
      {fbSunken, 15, 12, {shadow, light, light, light, light, shadow, light, light, light}},  // bands overlap
      {fbSunken, 15, -3, {0, 0, 0, 0, 0, 0, 0, 0, 0}},  // width 0: empty bands
      {fbNone, 15, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {4, 15, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {fbSunken, 0, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // Same order as the columns of At; the two must change together.
  const TPoint at[9] = {{0, 0}, {99, 0}, {0, 19}, {99, 19}, {1, 10}, {50, 1}, {98, 10}, {50, 18}, {50, 10}};
  TFrameControl* parent = Panel(100, 20);
  for (const auto& c : cases) {
    auto* border = new TFrameBorder(parent->CreateChildFrame());
    // The sample points assume a 100 x 20 border, and the size comes from the parent at creation,
    // without a SetSize here.
    ASSERT_EQ(100, border->Width);
    ASSERT_EQ(20, border->Height);
    EXPECT_EQ(Styles->DefColor, border->BorderColor);
    // Replaces the default so that the fbFlat row proves the border's own colour is used.
    border->BorderColor = flat;
    border->SetStyle(c.Style);
    border->SetSides(c.Sides);
    border->SetBorderWidth(c.Width);
    // Guards the row with width -3, which must not be stored as a negative width.
    EXPECT_GE(border->BorderWidth, 0);
    framefix::TImageRecordingSurface surface;
    border->Paint(&surface);
    const std::vector<TFColorA> pixels = Replay(surface, 100, 20);
    for (int32_t i = 0; i < 9; ++i)
      EXPECT_EQ(c.At[i], pixels[static_cast<size_t>(at[i].Y) * 100 + at[i].X])
          << "style " << c.Style << " sides " << c.Sides << " width " << c.Width << " at " << at[i].X << ","
          << at[i].Y;
    TRefObject::Free(border);
  }
}

TEST_F(Framing, ABorderTakesItsParentsSizeOnlyWhileFitting) {
  TFrameControl* parent = Panel(100, 20);
  auto* border = new TFrameBorder(parent->CreateChildFrame());
  EXPECT_FALSE(border->FitToParent);
  parent->SetSize(150, 30);
  EXPECT_EQ(100, border->Width);  // kept the size it had at creation
  border->SetFitToParent(true);
  EXPECT_EQ(150, border->Width);  // at once
  EXPECT_EQ(30, border->Height);
  parent->SetSize(60, 10);
  EXPECT_EQ(60, border->Width);
  EXPECT_EQ(10, border->Height);
  border->SetFitToParent(false);
  parent->SetSize(80, 80);
  EXPECT_EQ(60, border->Width);
}

TEST_F(Framing, TheMousePassesThroughBordersAndBevels) {
  // Made first, so it lies beneath the border and the bevel created after it.
  auto* below = new TPressed(Top->CreateChildFrame());
  below->SetBoundsRect(TRect{0, 0, 200, 100});
  auto* border = new TFrameBorder(Top->CreateChildFrame());  // over all of the top
  border->SetStyle(fbSunken);
  border->SetSides(15);
  auto* bevel = CreateFrameBevel(Top->CreateChildFrame(), 15);
  bevel->SetBoundsRect(TRect{0, 0, 200, 100});
  EXPECT_TRUE(bevel->NoHit);
  Press(TPoint{10, 10});
  EXPECT_EQ(1, below->Presses);
  // A bevel that takes the mouse hides what lies beneath it.
  bevel->NoHit = false;
  Press(TPoint{10, 10});
  EXPECT_EQ(1, below->Presses);
  bevel->NoHit = true;
  Press(TPoint{150, 90});
  EXPECT_EQ(2, below->Presses);
}

TEST_F(Framing, TheBevelHookMakesTheBuiltInBevel) {
  // The hook is global, so its value is put back at the end for the tests that follow.
  const TCreateFrameBevelFunc saved = CreateFrameBevelProc;
  InstallFrameBevel();
  TFrameBevel* bevel = CreateFrameBevel(Top->CreateChildFrame(), 15);
  ASSERT_NE(nullptr, dynamic_cast<TDefFrameBevel*>(bevel));
  EXPECT_EQ(15, bevel->GetKind());
  bevel->SetOptionA(true);
  EXPECT_TRUE(bevel->OptionA);
  bevel->SetSize(40, 30);
  TRect r;
  bevel->GetClientRect(r);
  EXPECT_EQ((TRect{0, 0, 40, 30}), r);
  framefix::TImageRecordingSurface surface;
  bevel->Paint(&surface);
  EXPECT_TRUE(surface.Fills.empty());  // no look of its own
  // A look unit's own bevel takes the hook's place.
  static int32_t made = 0;
  // The hook receives just the frame; the kind 3 checked below is therefore applied by
  // CreateFrameBevel after the hook returns.
  CreateFrameBevelProc = [](TDrawFrame* F) -> TFrameBevel* {
    ++made;
    return new TDefFrameBevel(F);
  };
  TFrameBevel* other = CreateFrameBevel(Top->CreateChildFrame(), 3);
  EXPECT_EQ(1, made);
  EXPECT_EQ(3, other->GetKind());
  CreateFrameBevelProc = saved;
}

TEST_F(Framing, AFittingBevelAndItsChildFollowEachOthersSize) {
  TFrameBevel* bevel = CreateFrameBevel(Top->CreateChildFrame(), 15);
  auto* child = new TFrameControl(bevel->CreateChildFrame());
  auto* second = new TFrameControl(bevel->CreateChildFrame());
  EXPECT_EQ(child, bevel->Child);  // later children are not tracked
  bevel->FitChild = true;
  bevel->SetSize(120, 30);
  EXPECT_EQ((TRect{0, 0, 120, 30}), child->GetBoundsRect());
  // Now the other direction: the child's new size is passed up to the bevel.
  child->SetSize(80, 20);
  EXPECT_EQ(80, bevel->Width);
  EXPECT_EQ(20, bevel->Height);
  EXPECT_FALSE(bevel->Syncing);
  // The child sized to what the bevel already is leaves no flag behind
  // that would swallow the bevel's next resize.
  bevel->FitChild = false;
  // With fitting off the child stays at 80 x 20 while the bevel becomes 90 x 25. The child's next
  // resize then asks the bevel for the size it already has.
  bevel->SetSize(90, 25);
  bevel->FitChild = true;
  child->SetSize(90, 25);
  EXPECT_FALSE(bevel->Syncing);
  bevel->SetSize(100, 50);
  EXPECT_EQ((TRect{0, 0, 100, 50}), child->GetBoundsRect());
  second->SetSize(5, 5);
  EXPECT_EQ(100, bevel->Width);
  // Without FitChild neither follows the other.
  bevel->FitChild = false;
  bevel->SetSize(60, 60);
  // Still the width from the 100 x 50 resize above.
  EXPECT_EQ(100, child->Width);
  TRefObject::Free(child);
  // Freeing the child must clear the bevel's pointer, or the resize below would reach a dead
  // control.
  EXPECT_EQ(nullptr, bevel->Child);
  bevel->FitChild = true;
  bevel->SetSize(70, 70);  // no child: nothing to place
}

TEST_F(Framing, AFollowingBevelMovesAroundItsChild) {
  TFrameBevel* bevel = CreateFrameBevel(Top->CreateChildFrame(), 15);
  bevel->SetBoundsRect(TRect{10, 10, 110, 60});
  auto* child = new TFrameControl(bevel->CreateChildFrame());
  child->SetSize(100, 50);
  bevel->FollowChild = true;
  child->SetPosition(50, 40);
  // The child's new position becomes the bevel's as it stands, not added to the old (10, 10),
  // which would give (60, 50). The child then returns to the bevel's origin.
  EXPECT_EQ((TPoint{50, 40}), bevel->GetPosition());
  EXPECT_EQ((TPoint{0, 0}), child->GetPosition());
  // While locked the child's move stays its own.
  ++bevel->LockCount;
  child->SetPosition(5, 6);
  --bevel->LockCount;
  EXPECT_EQ((TPoint{50, 40}), bevel->GetPosition());
  EXPECT_EQ((TPoint{5, 6}), child->GetPosition());
  bevel->FollowChild = false;
  child->SetPosition(7, 8);
  EXPECT_EQ((TPoint{50, 40}), bevel->GetPosition());
}
