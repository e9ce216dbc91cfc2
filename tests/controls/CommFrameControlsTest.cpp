// Panels (colour, background image, clipping, mouse modes) and image controls
// (size modes, placement, scale about a point, alpha hit test, disabled look).
#include "controls/tqCommFrameControls.h"

#include <gtest/gtest.h>

#include <vector>

#include "controls/tqDrawFrameUtils.h"
#include "controls/tqDrawFrames.h"
#include "controls/tqFrameControlStyles.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "tests/controls/StyledFixtures.h"
#include "tests/controls/TextFixtures.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

using framefix::TClickCounter;
using framefix::TStyledTop;

// A W x H image whose pixel (x, y) has alpha alphaOf(x, y) over red.
template <class F>
TImage* AlphaImage(int32_t w, int32_t h, F alphaOf) {
  auto* b = new TDirectBitmap(w, h, pfA8R8G8B8());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)] = static_cast<uint32_t>(alphaOf(x, y)) << 24 | 0xFF0000u;
  return CreateImageFromBitmap(b, true, String());
}

class TFontCounter : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
  int32_t Changes = 0;
  void FontChanged(bool& Propagate) override { ++Changes; }
};

// A parent with styles and a font of the test's choosing.
class TFontSource : public TStyledTop {
 public:
  using TStyledTop::TStyledTop;
  TFontParams Font;
  void GetFontParams(TFontParams& F) override { F = Font; }
};

}  // namespace

TEST(FramePanel, ColourAndBackgroundImage) {
  framefix::TTextTree tree;
  TFramePanel* panel = CreateFramePanel(tree.Top->CreateChildFrame(), u"p");
  panel->SetSize(40, 30);
  auto* child = new TFontCounter(panel->CreateChildFrame());
  // Transparent: nothing of its own to draw.
  TRect r{0, 0, 0, 0};
  panel->GetDrawBounds(r);
  EXPECT_TRUE(fu::IsRectEmpty(r));
  // Made opaque, the children re-colour text that takes the background.
  panel->SetColor(0xFF336699u);
  EXPECT_EQ(child->Changes, 1);
  panel->SetColor(0xFF336699u);
  panel->SetColor(0xFF112233u);
  EXPECT_EQ(child->Changes, 1);
  r = TRect{0, 0, 0, 0};
  panel->GetDrawBounds(r);
  EXPECT_EQ(r, (TRect{0, 0, 40, 30}));
  // While an image is set the colour stays, also after the image went.
  TImage* image = AlphaImage(4, 4, [](int, int) { return 255; });
  panel->SetImage(image, true);
  panel->SetColor(0xFF00FF00u);
  EXPECT_EQ(panel->Color, 0xFF112233u);
  panel->SetImage(nullptr, false);
  EXPECT_EQ(panel->Color, 0xFF112233u);
  panel->SetColor(0xFF00FF00u);
  EXPECT_EQ(panel->Color, 0xFF00FF00u);
  TRefObject::Free(child);
  TRefObject::Free(panel);
}

TEST(FramePanel, MouseModesAndClipping) {
  framefix::TTextTree tree;
  TFramePanel* panel = CreateFramePanel(tree.Top->CreateChildFrame(), u"p");
  panel->SetSize(40, 30);
  auto counter = MakeRef<TClickCounter>();
  panel->GetEvents()->AddHandlers({fc::fcClick}, counter.get());
  fu::TMouseData down;
  down.Kind = fu::fmDown;
  down.Button = 1;
  const struct {
    uint8_t mode;
    bool hit;
    int32_t clicks;
  } cases[] = {{0, false, 0}, {1, true, 0}, {2, true, 1}};
  for (const auto& c : cases) {
    counter->Clicks = 0;
    panel->MouseMode = c.mode;
    EXPECT_EQ(panel->PtInControl(5, 5), c.hit) << int(c.mode);
    EXPECT_FALSE(panel->PtInControl(40, 5));
    panel->MouseEvent(down);
    EXPECT_EQ(counter->Clicks, c.clicks) << int(c.mode);
  }
  panel->SetClipChildren(true);
  EXPECT_TRUE(panel->Frame->GetClipped());
  EXPECT_EQ(panel->Frame->ClipRect, (TRect{0, 0, 40, 30}));
  panel->SetSize(50, 20);
  EXPECT_EQ(panel->Frame->ClipRect, (TRect{0, 0, 50, 20}));
  panel->SetClipChildren(false);
  EXPECT_FALSE(panel->Frame->GetClipped());
  TRefObject::Free(panel);
}

TEST(FrameImage, SizeModesAndTheSameImageAgain) {
  framefix::TTextTree tree;
  TImage* image = AlphaImage(12, 8, [](int, int) { return 255; });
  TFrameImage* c = AddFrameImage(tree.Top, image, true);
  EXPECT_EQ(c->Width, 12);
  EXPECT_EQ(c->Height, 8);
  EXPECT_TRUE(c->Owned);
  c->SetScaleAt(2, 0.5f, 0.5f);
  EXPECT_TRUE(c->HasTransform);
  // The same image: only the owned flag and the size by the mode change.
  c->SetSize(30, 30);
  c->SetBitmap(image, true, 2);
  EXPECT_EQ(c->Image, image);
  EXPECT_TRUE(c->HasTransform);
  EXPECT_EQ(c->Width, 30);
  c->SetBitmap(image, true, 1);
  EXPECT_FALSE(c->HasTransform);
  EXPECT_EQ(c->Width, 30);
  c->SetBitmap(image, true, 0);
  EXPECT_EQ(c->Width, 12);
  c->SetBitmap(nullptr, false, 0);
  EXPECT_EQ(c->Width, 0);
  EXPECT_EQ(c->Height, 0);
  TRefObject::Free(c);
}

TEST(FrameImage, ScaleAtKeepsThePointInPlace) {
  framefix::TTextTree tree;
  TFrameImage* c = AddFrameImage(tree.Top, AlphaImage(10, 10, [](int, int) { return 255; }), true);
  c->SetScaleAt(2, 0.5f, 0.5f);
  // Doubled about the centre: (-5, -5) to (15, 15).
  EXPECT_EQ(c->ImageBounds(), (TRect{-5, -5, 15, 15}));
  c->TransformMode = 1;
  c->SetScaleAt(2, 0.5f, 0.5f);
  EXPECT_TRUE(c->Invertible);
  EXPECT_EQ(c->ImageBounds(), (TRect{-5, -5, 15, 15}));
  // Parallel axes cannot be inverted: nothing is drawn or hit.
  c->SetPlacement(TFloatPoint{0, 0}, TFloatPoint{0, 0}, TFloatPoint{1, 1}, TFloatPoint{2, 2});
  EXPECT_FALSE(c->Invertible);
  c->HitThreshold = 1;
  EXPECT_FALSE(c->PtInControl(5, 5));
  TRefObject::Free(c);
}

TEST(FrameImage, HitThresholdAgainstTheImagesAlpha) {
  framefix::TTextTree tree;
  // Column 0 alpha 127, column 1 alpha 128, column 2 transparent.
  TFrameImage* c = AddFrameImage(tree.Top, AlphaImage(3, 1, [](int x, int) { return x == 0 ? 127 : x == 1 ? 128 : 0; }), true);
  const struct {
    int32_t threshold;
    float opacity;
    int32_t x;
    bool hit;
  } cases[] = {{128, 1, 0, false}, {128, 1, 1, true},  {256, 1, 1, false}, {0, 1, 2, true},
               {-5, 1, 2, true},   {1, 1, 2, false},   {128, 0.5f, 1, false}, {64, 0.5f, 1, true},
               {0, 1, 3, false}};
  for (const auto& t : cases) {
    c->HitThreshold = t.threshold;
    c->DrawParams.Opacity = t.opacity;
    EXPECT_EQ(c->PtInControl(t.x, 0), t.hit) << t.threshold << " " << t.opacity << " " << t.x;
  }
  // A background colour with enough alpha hits the whole control.
  c->DrawParams.Opacity = 1;
  c->HitThreshold = 200;
  c->SetBackgroundColor(0xC8000000u);
  EXPECT_TRUE(c->PtInControl(2, 0));
  TRefObject::Free(c);
}

TEST(FrameImage, DisabledLookIsHalfAlpha) {
  framefix::TTextTree tree;
  for (uint8_t look : {0, 1}) {
    TFrameImage* c = CreateFrameImage(tree.Top->CreateChildFrame());
    c->DisabledLook = look;
    c->SetEnabled(false);
    c->SetBitmap(AlphaImage(2, 1, [](int x, int) { return x ? 255 : 100; }), true, 0);
    if (look == 1) {
      EXPECT_EQ(c->DisabledImage, nullptr);
    } else {
      ASSERT_NE(c->DisabledImage, nullptr);
      TDirectBitmap* b = c->DisabledImage->GetDirectBitmap();
      EXPECT_EQ(b->Rows32[0][0], 50u << 24 | 0xFF0000u);
      EXPECT_EQ(b->Rows32[0][1], 127u << 24 | 0xFF0000u);
    }
    TRefObject::Free(c);
  }
}

TEST(FramePanel, TextPlacedByAlignmentWithItsBaseline) {
  framefix::TTextTree tree;
  TFramePanel* panel = CreateFramePanel(tree.Top->CreateChildFrame(), u"p");
  panel->Text = u"abc";  // 30 pixels wide, 12 high, ascent 9
  // The text is placed when the panel is resized; a text wider than the
  // panel starts at 0 whatever the alignment.
  const struct {
    uint8_t align;
    int32_t width, x;
  } cases[] = {{0, 100, 35}, {1, 100, 0}, {2, 100, 70}, {7, 100, 35}, {0, 20, 0}, {2, 20, 0}, {1, 31, 0}};
  for (const auto& c : cases) {
    panel->TextAlignment = c.align;
    panel->SetSize(c.width, 41);
    panel->SetSize(c.width, 40);
    EXPECT_EQ(panel->TextPos, (TPoint{c.x, 14})) << int(c.align) << " " << c.width;
    EXPECT_EQ(panel->UserValue, 23);
  }
  EXPECT_EQ(panel->GetWidth(), 30);
  EXPECT_EQ(panel->GetHeight(0), 12);
  TRect r{0, 0, 0, 0};
  panel->GetDrawBounds(r);
  EXPECT_FALSE(fu::IsRectEmpty(r));
  // Without text the preferred size is the current one.
  panel->Text.clear();
  panel->SetSize(50, 40);
  EXPECT_EQ(panel->TextElement, nullptr);
  EXPECT_EQ(panel->GetWidth(), 50);
  EXPECT_EQ(panel->GetHeight(0), 40);
  TRefObject::Free(panel);
}

TEST(FramePanel, FontForChildrenAndText) {
  framefix::TTextTree tree;
  auto store = MakeRef<TStylesStore>(TByteString::FromUtf8("[btn]\n"), u"lightcolors");
  auto styles = MakeRef<TControlStyles>(store.get(), 96, 96);
  auto* top = new TFontSource(tree.Top->CreateChildFrame());
  top->Styles = styles.get();
  TFontParams parent;
  MakeFontParams(parent, u"Sans", 9, 0, MakeFColor(200, 210, 220), MakeFColor(5, 6, 7), false);
  top->Font = parent;
  TFramePanel* panel = CreateFramePanel(top->CreateChildFrame(), u"p");
  auto* child = new TFrameControl(panel->CreateChildFrame());
  TFontParams f;

  // Transparent: the parent's font as it is.
  child->GetFontParams(f);
  EXPECT_TRUE(SameFontParamsColors(f, parent));
  // Opaque: text that draws its background takes the panel's colour...
  panel->SetColor(0xFF102030u);
  child->GetFontParams(f);
  EXPECT_EQ(f.Color2, FColorAToFColor(0xFF102030u));
  EXPECT_EQ(f.Color, parent.Color);
  // ...single-colour text keeps its own.
  top->Font.SingleColor = true;
  child->GetFontParams(f);
  EXPECT_EQ(f.Color2, parent.Color2);
  top->Font.SingleColor = false;

  // Disabled: the shadow colour, also for the text element made before.
  panel->Text = u"x";
  panel->SetSize(40, 20);
  ASSERT_NE(panel->TextElement, nullptr);
  panel->SetEnabled(false);
  child->GetFontParams(f);
  EXPECT_EQ(f.Color, FColorAToFColor(styles->Shadow3D));
  EXPECT_EQ(panel->TextElement->Font.Color, FColorAToFColor(styles->Shadow3D));
  panel->SetEnabled(true);
  EXPECT_EQ(panel->TextElement->Font.Color, parent.Color);

  // An own font wins over all of that, for children and text alike.
  TFontParams own = parent;
  own.Size = parent.Size + 3;
  own.Color = MakeFColor(1, 2, 3);
  panel->Font = own;
  panel->OwnFont = 1;
  panel->SetEnabled(false);
  child->GetFontParams(f);
  EXPECT_TRUE(SameFontParams(f, own));
  EXPECT_EQ(f.Color, own.Color);
  panel->SetSize(41, 20);
  EXPECT_EQ(panel->TextElement->Font.Size, own.Size);
  TRefObject::Free(child);
  TRefObject::Free(panel);
  TRefObject::Free(top);
}

TEST(FramePanel, TextOverAHalfTransparentPanelGetsTheMixedBackground) {
  framefix::TTextTree tree;
  TFramePanel* panel = CreateFramePanel(tree.Top->CreateChildFrame(), u"p");
  panel->OwnFont = 1;
  panel->Font.Color2 = MakeFColor(0, 0, 0);
  panel->Font.SingleColor = false;
  panel->SetColor(0x80FFFFFFu);
  panel->Text = u"x";
  panel->SetSize(40, 20);
  ASSERT_NE(panel->TextElement, nullptr);
  const TFColor mixed = panel->TextElement->Font.Color2;
  EXPECT_EQ(mixed, MakeFColor(128, 128, 128));
  // The panel paints its fill under the text.
  framefix::TImageRecordingSurface s;
  panel->Paint(&s);
  ASSERT_EQ(s.Fills.size(), 1u);
  EXPECT_EQ(s.Fills[0].second, 0x80FFFFFFu);
  TRefObject::Free(panel);
}
