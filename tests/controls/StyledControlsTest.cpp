// Custom styles shared per class and scale, and the styled thumb's states,
// clicks and drags.
#include "controls/tqStyledControls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/tqDrawFrameUtils.h"
#include "tests/controls/StyledFixtures.h"
#include "tests/controls/TextFixtures.h"
#include "text/vector/tqRasterHelper.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

using framefix::TClickCounter;
using framefix::TStyledTop;

// A "thumb" item whose states differ by fill, and a round hit-test picture.
const char kThumbStyles[] =
    "[thumb]\n"
    "object def\n  fone=#101010\nend\n"
    "object hot\n  fone=#202020\nend\n"
    "object down\n  fone=#303030\nend\n"
    "object press\n  fone=#404040\nend\n"
    "object disabled\n  fone=#505050\nend\n"
    "object hittest\n  fone=#FFFFFF\n  round=10\nend\n";

class TOtherStyle : public TCustomStyle {
 public:
  // Init runs from this body, once Inits is zeroed; a virtual call made in the base constructor
  // would not reach this override.
  TOtherStyle(TStyleItem* item, float scale, bool add) : TCustomStyle(item, scale, add) { Init(); }
  int32_t Inits = 0;
  void Init() override { ++Inits; }
};

class StyledThumb : public testing::Test {
 protected:
  void SetUp() override {
    Store = MakeRef<TStylesStore>(TByteString::FromUtf8(kThumbStyles), u"lightcolors");
    // Passing false keeps the style out of the item's cache, so this reference holds it while the
    // thumb is given the bare pointer.
    Style = MakeRef<TCustomStyle>(Store->GetItem(u"thumb"), 1.0f, false);
    Thumb = new TStyledThumb(Tree.Top->CreateChildFrame(), Style.get());
    Thumb->SetPosition(50, 50);
    Thumb->SetSize(20, 20);
    Counter = MakeRef<TClickCounter>();
    Thumb->GetEvents()->AddHandlers({fc::fcClick}, Counter.get());
  }
  // Runs before the members are destroyed, so the thumb goes while its style and counter still
  // exist.
  void TearDown() override { TRefObject::Free(Thumb); }

  // A record at a point of the thumb; the screen position is the parent's.
  void Send(uint8_t kind, int32_t x, int32_t y, bool left, bool captured) {
    fu::TMouseData m;
    m.Kind = kind;
    m.Button = kind == fu::fmDown || kind == fu::fmUp ? 1 : 0;
    m.State = left ? fu::fsLeft : 0;
    m.Pos = TPoint{x, y};
    const TPoint at = Thumb->GetPosition();
    // Worked out from the thumb's position at the time of the call, so it also fits a thumb that a
    // drag has moved.
    m.ScreenPos = TPoint{at.X + x, at.Y + y};
    m.Captured = captured;
    Thumb->MouseEvent(m);
  }
  TFColorA Shown() {
    // GetDrawBounds is called for the state image it brings up to date, not for the rectangle.
    TRect r{0, 0, 0, 0};
    Thumb->GetDrawBounds(r);
    if (!Thumb->StateImage || !Thumb->StateImage->GetImage()) return 0;
    // The fills are greys, so one channel of a middle pixel tells the state: #202020 reads as
    // 0x20. This needs a picture of at least 11 x 11.
    return Thumb->StateImage->GetImage()->GetDirectBitmap()->Rows24[10][10].R;
  }

  framefix::TTextTree Tree;
  TRefPtr<TStylesStore> Store;
  TRefPtr<TCustomStyle> Style;
  TStyledThumb* Thumb = nullptr;
  TRefPtr<TClickCounter> Counter;
};

}  // namespace

TEST(CustomStyles, OneObjectPerItemClassAndScale) {
  auto store = MakeRef<TStylesStore>(TByteString::FromUtf8(kThumbStyles), u"lightcolors");
  TRefPtr<TControlStyles> at96 = MakeRef<TControlStyles>(store.get(), 96, 96);
  TRefPtr<TControlStyles> at144 = MakeRef<TControlStyles>(store.get(), 144, 144);
  framefix::TTextTree tree;
  auto* top = new TStyledTop(tree.Top->CreateChildFrame());
  // The controls look their styles up through this parent, so swapping the pointer later moves
  // both to another scale.
  top->Styles = at96.get();
  auto* a = new TFrameControl(top->CreateChildFrame());
  auto* b = new TFrameControl(top->CreateChildFrame());

  TOtherStyle* sa = GetControlStyle<TOtherStyle>(a, u"thumb");
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(sa->Inits, 1);
  // Same item, class and scale: the lookup returns the cached object instead of building another.
  EXPECT_EQ(GetControlStyle<TOtherStyle>(b, u"thumb"), sa);
  EXPECT_EQ(sa->Store, store.get());
  // Another scale gets its own object for the same item.
  top->Styles = at144.get();
  TOtherStyle* sc = GetControlStyle<TOtherStyle>(b, u"thumb");
  ASSERT_NE(sc, nullptr);
  EXPECT_NE(sc, sa);
  EXPECT_EQ(sc->Scale, 1.5f);
  TStyleItem* item = store->GetItem(u"thumb");
  // One entry for each scale; the repeated lookup from b added none.
  EXPECT_EQ(item->Cache.size(), 2u);
  // The base class finds a derived object; an object left out of the cache
  // is never found.
  EXPECT_EQ(FindCustomStyle<TCustomStyle>(item, 1.0f), sa);
  EXPECT_EQ(FindCustomStyle<TCustomStyle>(item, 1.25f), nullptr);
  // Uses a scale not seen so far, so no cached object can answer in place of this one.
  TRefPtr<TCustomStyle> loose = MakeRef<TCustomStyle>(item, 2.0f, false);
  EXPECT_EQ(FindCustomStyle<TCustomStyle>(item, 2.0f), nullptr);
  // Without styles there is no style.
  top->Styles = nullptr;
  EXPECT_EQ(GetControlStyle<TOtherStyle>(a, u"thumb"), nullptr);
  TRefObject::Free(a);
  TRefObject::Free(b);
  TRefObject::Free(top);
}


TEST_F(StyledThumb, PressDragOffAndBackShowPressAndDownAndReleaseOffDoesNotClick) {
  EXPECT_EQ(Shown(), 0x10);
  Send(fu::fmMove, 10, 10, false, false);
  EXPECT_EQ(Shown(), 0x20);  // hot
  Send(fu::fmDown, 10, 10, true, false);
  EXPECT_EQ(Shown(), 0x30);  // down
  // 30, 30 is outside the 20 x 20 thumb; the move still arrives because the press captured the
  // mouse.
  Send(fu::fmMove, 30, 30, true, true);
  EXPECT_EQ(Shown(), 0x40);  // press: held but off the thumb
  // No drag callback: the thumb stays where it was.
  EXPECT_EQ(Thumb->GetPosition(), (TPoint{50, 50}));
  Send(fu::fmMove, 10, 10, true, true);
  EXPECT_EQ(Shown(), 0x30);
  Send(fu::fmMove, 30, 30, true, true);
  Send(fu::fmUp, 30, 30, false, true);
  EXPECT_EQ(Counter->Clicks, 0);
  // A release off the thumb clears the hot state along with the pressed one.
  EXPECT_EQ(Thumb->Flags, 0u);
  EXPECT_EQ(Shown(), 0x10);
  // Released over it: one click.
  Send(fu::fmDown, 10, 10, true, false);
  Send(fu::fmUp, 10, 10, false, true);
  EXPECT_EQ(Counter->Clicks, 1);
  EXPECT_EQ(Shown(), 0x20);
  Thumb->SetEnabled(false);
  EXPECT_EQ(Shown(), 0x50);
}

TEST_F(StyledThumb, ClickModesAndCursor) {
  struct Case {
    // Mode 1 clicks on the release and mode 2 on the press, once each; 0 and 7 do not click.
    int32_t mode, clicksAfterDown, clicksAfterUp;
  } cases[] = {{1, 0, 1}, {2, 1, 1}, {0, 0, 0}, {7, 0, 0}};
  for (const Case& c : cases) {
    Counter->Clicks = 0;
    Thumb->ClickMode = c.mode;
    Send(fu::fmDown, 10, 10, true, false);
    EXPECT_EQ(Counter->Clicks, c.clicksAfterDown) << c.mode;
    Send(fu::fmUp, 10, 10, false, true);
    EXPECT_EQ(Counter->Clicks, c.clicksAfterUp) << c.mode;
  }
  Thumb->Cursor = 5;
  fu::TMouseData m;
  m.Pos = TPoint{10, 10};
  Thumb->MouseEvent(m);
  EXPECT_EQ(m.Cursor, 5);
  Thumb->SetEnabled(false);
  // A nonzero start shows that the disabled thumb writes 0 rather than leaving the field alone.
  m.Cursor = 9;
  Thumb->MouseEvent(m);
  EXPECT_EQ(m.Cursor, 0);
}

TEST_F(StyledThumb, DragsThroughItsCallback) {
  std::vector<TPoint> proposed;
  // The callback gets the proposed position by reference and may change it; the thumb then goes
  // where the callback leaves the values.
  Thumb->OnDrag = [&](int32_t& x, int32_t& y) {
    proposed.push_back(TPoint{x, y});
    y = 50;  // a horizontal track
  };
  Send(fu::fmDown, 5, 5, true, false);
  Send(fu::fmMove, 15, 25, true, true);
  ASSERT_EQ(proposed.size(), 1u);
  // The mouse moved by 10, 20 from the press at 5, 5, and that is added to the start at 50, 50.
  // The callback then pins y, so the thumb ends at 60, 50.
  EXPECT_EQ(proposed[0], (TPoint{60, 70}));
  EXPECT_EQ(Thumb->GetPosition(), (TPoint{60, 50}));
  // A move without the left button ends the press instead.
  Send(fu::fmMove, 5, 5, false, false);
  EXPECT_EQ(proposed.size(), 1u);
  // Just the pressed bit is checked, since 5, 5 is over the thumb and may leave it hot.
  EXPECT_EQ(Thumb->Flags & TStyledThumb::tfPressed, 0u);
}

TEST_F(StyledThumb, HitOnlyInsideTheRoundHitTestPicture) {
  EXPECT_TRUE(Thumb->PtInControl(10, 10));
  // Rounding by 10 cuts the corners off a 20 x 20 picture, so 0, 0 misses although it lies within
  // the bounds; 25 is past the width.
  EXPECT_FALSE(Thumb->PtInControl(0, 0));
  EXPECT_FALSE(Thumb->PtInControl(25, 10));
  // A corner press does nothing.
  Send(fu::fmDown, 0, 0, true, false);
  EXPECT_EQ(Thumb->Flags, 0u);
}

TEST_F(StyledThumb, SizeZeroRendersNothingAndIsNeverHit) {
  // Each side is zero in turn, since either one alone leaves no picture to make.
  for (TPoint size : {TPoint{0, 20}, TPoint{20, 0}}) {
    Thumb->SetSize(size.X, size.Y);
    EXPECT_EQ(Thumb->HitImage, nullptr);
    TRect r{0, 0, 0, 0};
    Thumb->GetDrawBounds(r);
    EXPECT_EQ(Thumb->StateImage, nullptr);
    EXPECT_FALSE(Thumb->PtInControl(0, 0));
    Send(fu::fmDown, 0, 0, true, false);
    EXPECT_EQ(Thumb->Flags, 0u);
  }
}

TEST_F(StyledThumb, OverlayTakesAReference) {
  TImage* image = RenderSvgPathImage(u"M0 0L4 0L4 4Z", 4, 4, 0xFF000000u, 0);
  ASSERT_NE(image, nullptr);
  Thumb->SetOverlay(image);
  EXPECT_EQ(image->RefCount(), 2);
  Thumb->SetOverlay(nullptr);
  EXPECT_EQ(image->RefCount(), 1);
  // Clearing an empty overlay must not release the image again: the test still holds the last
  // reference and frees it below.
  Thumb->SetOverlay(nullptr);
  TRefObject::Free(image);
}
