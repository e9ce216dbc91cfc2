// The splitter panel: where its line lies, the widened grip, and the
// centring offset of the modal panel.
#include "controls/tqKIVDialogTheme.h"

#include <gtest/gtest.h>

#include "TextFixtures.h"
#include "controls/tqFrameControlStyles.h"
#include "core/io/zqFileStream.h"

namespace {

using framefix::TRecordingDevice;
using framefix::TThemedControl;

// Drives splitter panels through a headless drawing tree whose themed top control takes its
// colours from the built-in styles at 96 dpi. Each panel test creates its panel under that shared
// top control, gives it bounds, and reads back the line, the helper or the hit result. The
// centring test needs no theme, so it builds its own small tree instead of using the fixture.
class SplitterPanel : public testing::Test {
 protected:
  void SetUp() override {
    TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(OpenStreamByName(kBuiltInStylesName));
    Store = MakeRef<TStylesStore>(stream.get(), u"lightcolors");
    Styles = MakeRef<TControlStyles>(Store.get(), 96, 96);
    Device = MakeRef<TRecordingDevice>();
    Root = TDrawFrame::CreateRoot(Device.get());
    Top = new TThemedControl(Root->InsertFrame(0), Styles.get());
    Top->SetSize(300, 200);
  }
  // Top hangs on a frame inserted into Root, so it is freed first. The reference-counted members
  // are released later, when the fixture itself is destroyed.
  void TearDown() override {
    TRefObject::Free(Top);
    TRefObject::Free(Root);
  }
  TRefPtr<TStylesStore> Store;
  TRefPtr<TControlStyles> Styles;
  TRefPtr<TRecordingDevice> Device;
  TDrawFrame* Root = nullptr;
  TFrameControl* Top = nullptr;
};

}  // namespace

// The line is one pixel thick and in panel coordinates. For a panel 5 wide, the start edge gives x
// 0 to 1 and the far edge 4 to 5.
TEST_F(SplitterPanel, TheLineLiesAlongTheChosenEdge) {
  struct Case {
    int32_t Orientation;
    bool AtStart;
    TRect Bounds, Line;
  };
  const Case cases[] = {
      {soVertical, true, {100, 0, 105, 200}, {0, 0, 1, 200}},
      {soVertical, false, {100, 0, 105, 200}, {4, 0, 5, 200}},
      {soHorizontal, true, {0, 50, 300, 56}, {0, 0, 300, 1}},
      {soHorizontal, false, {0, 50, 300, 56}, {0, 5, 300, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Orientation * 10 + c.AtStart);
    auto* panel = new TSplitterPanel(Top->CreateChildFrame(), c.Orientation);
    panel->SetBoundsRect(c.Bounds);
    panel->SetLineAtStart(c.AtStart);
    EXPECT_EQ(panel->Line->GetBoundsRect(), c.Line);
    // A zero colour here would let the next comparison pass on a line that was never coloured.
    EXPECT_NE(Styles->Shadow3D, 0u);
    EXPECT_EQ(panel->Line->Color, Styles->Shadow3D);
    ASSERT_NE(panel->SplitHelper, nullptr);
    // Attaching again returns the helper already on the panel, which shows that the constructor
    // attached one for the same orientation.
    EXPECT_EQ(c.Orientation == soVertical ? AttachVertSplitter(panel, nullptr, nullptr)
                                          : AttachHorzSplitter(panel, nullptr, nullptr),
              panel->SplitHelper);
    TRefObject::Free(panel);
  }
}

TEST_F(SplitterPanel, HitMarginsWidenTheGrip) {
  auto* panel = new TSplitterPanel(Top->CreateChildFrame(), soVertical);
  panel->SetBoundsRect(TRect{100, 0, 105, 200});
  // x relative to the panel, without and with margins of 3 at each side.
  const std::pair<int32_t, std::pair<bool, bool>> points[] = {
      {-4, {false, false}}, {-3, {false, true}}, {-1, {false, true}}, {0, {true, true}},
      {4, {true, true}},    {5, {false, true}},  {7, {false, true}},  {8, {false, false}},
  };
  for (auto [x, inside] : points) {
    SCOPED_TRACE(x);
    panel->HitMargins = TRect{};
    EXPECT_EQ(panel->PtInControl(x, 10), inside.first);
    // Margins are added to the edges, so a negative left and a positive right widen the grip: 0 -
    // 3 = -3 is the first x inside and 5 + 3 = 8 the first outside.
    panel->HitMargins = TRect{-3, 0, 3, 0};
    EXPECT_EQ(panel->PtInControl(x, 10), inside.second);
  }
  // The margins left by the last round have no bottom part, so y 200 is already past a panel 200
  // high.
  EXPECT_FALSE(panel->PtInControl(2, 200));
}

TEST(CentreOffset, HalfTheSpareHeightOrNothing) {
  framefix::TTextTree tree;
  auto* container = new TFrameControl(tree.Top->CreateChildFrame());
  auto* child = new TFrameControl(container->CreateChildFrame());
  // Child height and offset in a 100-pixel container.
  const std::pair<int32_t, int32_t> cases[] = {{101, 0}, {100, 0}, {99, 0}, {97, 1}, {60, 20}};
  container->SetSize(50, 100);
  // The spare height is halved and rounded down: (100 - 97) / 2 gives 1, while 99 leaves one pixel
  // and gives 0.
  for (auto [height, offset] : cases) {
    child->SetSize(10, height);
    EXPECT_EQ(CentreOffset(container, child), offset) << height;
  }
  EXPECT_EQ(CentreOffset(nullptr, child), 0);
}
