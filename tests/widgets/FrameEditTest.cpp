// The edit control: its layout for each buttons kind, the part pictures and
// their keys, the look of a disabled control, fades that reverse from the
// level they reached, the held button's repeats on the injected clock, and
// the automatic height.
#include "widgets/tqFrameEdit.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imaging/tqBitmap.h"
#include "tests/widgets/EditFixtures.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

bool SameRect(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

std::string RectText(const TRect& r) {
  return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom);
}

// The pixel of a part picture, alpha included.
TFColorA PixelOf(TImage* image, int32_t x, int32_t y) {
  TDirectBitmap* b = image ? image->GetDirectBitmap() : nullptr;
  if (!b) return 0;
  uint32_t v = 0;
  if (const uint8_t* p = b->GetPixelAddress(x, y)) std::memcpy(&v, p, 4);
  return v;
}

class FrameEdit : public editfix::EditTest {
 public:
  void SetUp() override {
    EditTest::SetUp();
    Edit = CreateEdit(Top->CreateChildFrame());
    Edit->SetAutoHeight(false);
    Edit->SetSize(120, 22);
  }
  TFrameEdit* Edit = nullptr;
};

TEST(EditLayout, PartsOfEachButtonsKind) {
  struct Case {
    int32_t kind;
    int32_t parts;
    TRect part1, part2, text, inner;
  };
  const Case cases[] = {
      {ebNone, 1, {}, {}, {5, 4, 115, 18}, {2, 2, 118, 20}},
      {ebDropDown, 2, {102, 2, 118, 20}, {}, {5, 4, 99, 18}, {2, 2, 102, 20}},
      // The up button is the upper nine rows, the down button the lower nine.
      {ebUpDown, 3, {102, 11, 118, 20}, {102, 2, 118, 11}, {5, 4, 99, 18}, {2, 2, 102, 20}},
      {7, 1, {}, {}, {5, 4, 115, 18}, {2, 2, 118, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TEditLayout L;
    ComputeEditLayout(L, 120, 22, c.kind);
    EXPECT_EQ(L.PartCount, c.parts);
    EXPECT_TRUE(SameRect(L.Parts[0].Rect, TRect{0, 0, 120, 22}));
    if (c.parts > 1) {
      EXPECT_TRUE(SameRect(L.Parts[1].Rect, c.part1)) << RectText(L.Parts[1].Rect);
    }
    if (c.parts > 2) {
      EXPECT_TRUE(SameRect(L.Parts[2].Rect, c.part2)) << RectText(L.Parts[2].Rect);
    }
    EXPECT_TRUE(SameRect(L.TextRect, c.text)) << RectText(L.TextRect);
    EXPECT_TRUE(SameRect(L.InnerRect, c.inner)) << RectText(L.InnerRect);
    EXPECT_EQ(L.Parts[0].FadeIn, 30);
    EXPECT_EQ(L.Parts[0].FadeOut, 50);
  }
}

TEST_F(FrameEdit, PartPicturesAreKeyedAndDrawnOncePerKey) {
  Edit->SetButtons(ebUpDown);
  TImage* frame = Edit->Images[0].Image.get();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->Params.FileName, u"DefEditTh:120,22,0,FT");
  EXPECT_EQ(Edit->Images[2].Image->Params.FileName, u"DefEditTh:16,9,0,FT");
  // The same key draws nothing; a new size does.
  TEditStyle* style = Edit->Style;
  ASSERT_NE(style, nullptr);
  EXPECT_FALSE(style->RenderPart(Styles.get(), Edit->Images[0].Image, 0, 120, 22, ebUpDown, 0, false, true));
  EXPECT_TRUE(style->RenderPart(Styles.get(), Edit->Images[0].Image, 0, 121, 22, ebUpDown, 0, false, true));
  EXPECT_TRUE(style->RenderPart(Styles.get(), Edit->Images[0].Image, 0, 0, 22, ebUpDown, 0, false, true));
  EXPECT_EQ(Edit->Images[0].Image.get(), nullptr);
  // The frame line, the text fill, and the up arrow pointing up in the text
  // colour on the default background.
  Edit->Relayout();
  frame = Edit->Images[0].Image.get();
  EXPECT_EQ(PixelOf(frame, 0, 0), 0xFF808080u);
  EXPECT_EQ(PixelOf(frame, 5, 5), 0xFFFFFFFFu);
  TImage* up = Edit->Images[2].Image.get();
  EXPECT_EQ(PixelOf(up, 0, 0), 0xFFC0C0C0u);    // raised: light at the top left
  EXPECT_EQ(PixelOf(up, 15, 8), 0xFF404040u);   // shadow at the bottom right
  EXPECT_EQ(PixelOf(up, 3, 3), 0xFFE0E0E0u);    // the default background
  EXPECT_EQ(PixelOf(up, 7, 2), 0xFF000000u);    // the arrow's tip
  EXPECT_EQ(PixelOf(up, 6, 2), 0xFFE0E0E0u);
  EXPECT_EQ(PixelOf(up, 5, 4), 0xFF000000u);    // its base is wider
  EXPECT_EQ(PixelOf(up, 4, 4), 0xFFE0E0E0u);
}

TEST_F(FrameEdit, DisabledControlIsGreyReadOnlyAndFlat) {
  Edit->SetButtons(ebUpDown);
  Edit->SetText(u"abc");
  Edit->SetEnabled(false);
  TFontParams font;
  Edit->Editor->GetFontParams(font);
  EXPECT_EQ(FColorToFColorA(font.Color, 255), 0xFF404040u);
  EXPECT_TRUE(Edit->Editor->ReadOnly);
  TImage* up = Edit->Images[2].Image.get();
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->Params.FileName, u"DefEditTh:16,9,0,FF");
  EXPECT_EQ(PixelOf(up, 0, 0), 0xFFC0C0C0u);
  EXPECT_EQ(PixelOf(up, 15, 8), 0xFFC0C0C0u);
  EXPECT_EQ(PixelOf(Edit->Images[0].Image.get(), 0, 0), 0xFF404040u);
  // The arrow is halfway to the background.
  EXPECT_EQ(PixelOf(up, 7, 2), 0xFF707070u);
  Edit->SetEnabled(true);
  EXPECT_FALSE(Edit->Editor->ReadOnly);
}

TEST(EditFade, ReversedFadeContinuesFromTheLevelReached) {
  TFadeState f;
  EXPECT_TRUE(f.SetTarget(true, 30, 1000));
  EXPECT_FLOAT_EQ(f.Progress(1015), 0.5f);
  // Back towards normal over 50 ms from 0.5: no jump, then 1/50 per ms.
  EXPECT_TRUE(f.SetTarget(false, 50, 1015));
  EXPECT_FLOAT_EQ(f.Progress(1015), 0.5f);
  EXPECT_NEAR(f.Progress(1025), 0.3f, 1e-5);
  // And forwards again from there.
  EXPECT_TRUE(f.SetTarget(true, 30, 1025));
  EXPECT_NEAR(f.Progress(1025), 0.3f, 1e-5);
  EXPECT_NEAR(f.Progress(1046), 1.0f, 1e-5);
  EXPECT_FLOAT_EQ(f.Progress(1100), 1.0f);
  EXPECT_FALSE(f.Running);
  EXPECT_FALSE(f.SetTarget(true, 30, 1200));
  // Without a duration the state is set at once.
  EXPECT_TRUE(f.SetTarget(false, 0, 1200));
  EXPECT_FALSE(f.Running);
  EXPECT_FLOAT_EQ(f.Progress(1200), 0.0f);
}

TEST_F(FrameEdit, HoverFadesThePartAndItsPictureFollows) {
  Edit->SetButtons(ebUpDown);
  Mouse(Edit, fu::fmMove, 0, 110, 5);
  EXPECT_EQ(Edit->HotPart, epUp);
  EXPECT_TRUE(Edit->Images[epUp].Fade.Running);
  Now = Start + 15;
  framefix::TImageRecordingSurface surface;
  Edit->Paint(&surface);
  EXPECT_EQ(Edit->Images[epUp].Image->Params.FileName, u"DefEditTh:16,9,128,FT");
  RunTicksAt(100);
  EXPECT_FALSE(Edit->AnyFadeRunning());
  EXPECT_EQ(Edit->Images[epUp].Image->Params.FileName, u"DefEditTh:16,9,256,FT");
}

TEST_F(FrameEdit, HeldButtonRepeatsAfterTheFirstDelay) {
  Edit->SetButtons(ebUpDown);
  AttachRepeat(Edit, 0, 0);  // 500 ms, then every 100 ms
  auto clicks = MakeRef<framefix::TClickCounter>();
  Edit->GetEvents()->AddHandler(fc::fcClick, clicks.get());
  Mouse(Edit, fu::fmDown, 1, 110, 5, fu::fsLeft);
  EXPECT_EQ(Edit->PressedPart, epUp);
  EXPECT_EQ(clicks->Clicks, 1);
  struct Step {
    uint32_t at;
    int32_t x;  // where the mouse is
    int32_t clicks;
  } steps[] = {
      {100, 110, 1}, {499, 110, 1}, {500, 110, 2}, {599, 110, 2}, {600, 110, 3},
      {700, 60, 3},   // off the button: paused
      {800, 60, 3},
      {850, 110, 4},  // back on it
      {949, 110, 4}, {950, 110, 5},
  };
  for (const Step& s : steps) {
    Now = Start + s.at;
    Mouse(Edit, fu::fmMove, 0, s.x, 5, fu::fsLeft, true);
    Tree.Device->RunTicks();
    EXPECT_EQ(clicks->Clicks, s.clicks) << s.at;
  }
  Mouse(Edit, fu::fmUp, 1, 110, 5, 0, true);
  RunTicksAt(2000);
  RunTicksAt(3000);
  EXPECT_EQ(clicks->Clicks, 5);
  EXPECT_FALSE(Edit->FindTag<TRepeatHelper>()->Running);
}

TEST_F(FrameEdit, AutoHeightIsTheLineHeightPlusEight) {
  EXPECT_EQ(Edit->Height, 22);
  Edit->SetAutoHeight(true);
  EXPECT_EQ(Edit->Height, 12 + 8);
  Edit->SetSize(150, 60);
  EXPECT_EQ(Edit->Height, 20);
  Edit->SetText(u"abcd");
  EXPECT_EQ(Edit->GetWidth(), 40 + 10);
  Edit->SetButtons(ebDropDown);
  EXPECT_EQ(Edit->GetWidth(), 40 + 10 + 14);  // the button is two less than the inner height (16)
}

TEST_F(FrameEdit, EditorChangesAreTheControlsChanges) {
  auto changes = MakeRef<framefix::TChangeCounter>();
  Edit->GetEvents()->AddHandler(fc::fcChanged, changes.get());
  Edit->SetText(u"x");
  EXPECT_EQ(changes->Changes, 1);
  EXPECT_EQ(Edit->GetText(), u"x");
  EXPECT_EQ(Edit->Editor->GetBoundsRect().Left, 5);
  EXPECT_EQ(Edit->Editor->GetBoundsRect().Top, 4);
}


// The edit style is shared through the style item, which lives with the
// store; the control styles of one window may go before it does.
TEST(EditStyleSharing, OutlivesTheControlStylesOfAWindow) {
  auto store = MakeRef<TStylesStore>(TByteString::FromUtf8(editfix::kEditLooks), u"lightcolors");
  for (int round = 0; round < 2; ++round) {
    framefix::TTextTree tree;
    auto styles = MakeRef<TControlStyles>(store.get(), 96, 96);
    auto* top = new framefix::TStyledTop(tree.Top->CreateChildFrame());
    top->Styles = styles.get();
    TFrameEdit* edit = CreateEdit(top->CreateChildFrame());
    edit->SetAutoHeight(false);
    edit->SetSize(60 + round, 22);
    ASSERT_NE(edit->Images[0].Image.get(), nullptr);
    EXPECT_EQ(PixelOf(edit->Images[0].Image.get(), 0, 0), 0xFF808080u);
    TRefObject::Free(top);
  }
}

}  // namespace
