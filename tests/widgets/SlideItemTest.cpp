/*
 * Drives slide items on a styled widget tree and checks when they ask for pictures, where they
 * paint picture and shadow, which points they claim and what freeing or cloning does to requests.
 * The fixture collects the sizes passed to the request handler. A test measures an item's picture
 * area, hands over a picture whose size is derived from it, then inspects the item or paints it
 * onto a surface that records placements instead of pixels. InstallSlideCtrls runs before the
 * first item exists, and DoneSlideCtrls only after the listed items are freed.
 */
#include "widgets/SlideCtrls2.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/PngDump.h"
#include "tests/widgets/WidgetFixtures.h"

namespace {

// The default format carries no alpha; passing one with alpha yields the picture for which no
// shadow is made.
TImage* Picture(int32_t w, int32_t h, TPixelFormat* format = pfR8G8B8()) {
  return ImageFromBitmap(new TDirectBitmap(w, h, format), true, TProgressCallback());
}

// Where the shadow and the picture were drawn.
class TPlacementSurface : public TDrawSurfaceEx {
 public:
  // Scale holds the X component of the horizontal axis alone, and is 1 for an unscaled draw.
  struct TDraw {
    TImage* Image;
    float X, Y, Scale;
  };
  std::vector<TDraw> Draws;
  // Kept in paint order, so back() is whatever was filled last.
  std::vector<std::pair<TRect, TFColorA>> Fills;
  bool RectVisible(const TRect&) override { return true; }
  void FillRect(const TRect& R, TFColorA C) override { Fills.emplace_back(R, C); }
  void DrawText(TTextElement*, const TPoint&, const TRect&) override {}
  // Plain and scaled draws go into the same list, so their order relative to each other can be
  // checked.
  void DrawImage(TImage* I, const TRect&, int32_t X, int32_t Y) override { Draws.push_back({I, float(X), float(Y), 1}); }
  void DrawImageEx(TImage* I, const TRect&, tqDrawSurface::TImageDrawParams& P) override {
    Draws.push_back({I, P.Offset.X, P.Offset.Y, P.AxisX.X});
  }
};

class SlideItem : public ::testing::Test {
 protected:
  void SetUp() override { InstallSlideCtrls(); }
  // Runs while the fixture's vectors still exist, so handlers that fire during the freeing can
  // still push into them. A test that frees an item itself has to take it out of Items first, or
  // it would be freed twice here.
  void TearDown() override {
    for (TFrameSlideItem* item : Items) TRefObject::Free(item);
    DoneSlideCtrls();
  }
  // The handler is attached before SetSize so that the request caused by the first sizing is
  // recorded too.
  TFrameSlideItem* NewItem(int32_t w = 100, int32_t h = 120) {
    auto* item = new TFrameSlideItem(nullptr, T.Top->CreateChildFrame());
    item->OnRequestPicture = [this](TFrameSlideItem*, const String&, const TSize& s) { Requests.push_back(s); };
    item->SetSize(w, h);
    Items.push_back(item);
    return item;
  }
  TSize AreaSize(TFrameSlideItem* item) {
    const TRect a = item->GetPictureArea();
    return TSize{a.Right - a.Left, a.Bottom - a.Top};
  }
  widgetfix::TStyledTree T;
  std::vector<TFrameSlideItem*> Items;
  std::vector<TSize> Requests;
  // Stays empty unless a test sets OnCancelRequest itself.
  std::vector<TSize> Cancels;
};

TEST_F(SlideItem, AResizeAsksForAPictureOfTheAreaAndAPictureTooSmallIsRefusedUnlessForced) {
  TFrameSlideItem* item = NewItem();
  const TSize area = AreaSize(item);
  ASSERT_FALSE(Requests.empty());
  EXPECT_EQ(Requests.back().Width, area.Width);
  EXPECT_EQ(Requests.back().Height, area.Height);
  TImage* first = Picture(area.Width, area.Height / 2);
  ASSERT_TRUE(item->SetPicture(first, area, TSize{400, 200}, false));
  TImage* small = Picture(10, 5);
  // One pixel less than the area's width is enough for a refusal. The refused picture remains
  // usable, since the same one is handed in again below with force.
  EXPECT_FALSE(item->SetPicture(small, TSize{area.Width - 1, area.Height}, TSize{10, 5}, false));
  EXPECT_EQ(item->Picture, first);
  EXPECT_EQ(item->SourceSize.Width, 400);
  EXPECT_TRUE(item->SetPicture(small, TSize{10, 5}, TSize{10, 5}, true));
  EXPECT_EQ(item->Picture, small);
  // The picture holds its whole source: a resize within it asks for nothing.
  const size_t asked = Requests.size();
  EXPECT_FALSE(item->RequestPicture(false));
  item->SetSize(110, 130);
  EXPECT_EQ(Requests.size(), asked);
  // Forcing skips the check that just returned false, and adds exactly one request.
  EXPECT_TRUE(item->RequestPicture(true));
  EXPECT_EQ(Requests.size(), asked + 1);
}

TEST_F(SlideItem, WithTheCaptionPictureAndShadowSitOnTheBottomWithoutItTheyAreCentred) {
  for (bool caption : {true, false}) {
    TFrameSlideItem* item = NewItem();
    item->Theme->ShowCaption = caption;
    item->SetCaption(u"clip.mp4");
    const TSize area = AreaSize(item);
    // Half as high as the area: fitted, it keeps the area's width.
    ASSERT_TRUE(item->SetPicture(Picture(area.Width, area.Height / 2), area, TSize{0, 0}, false));
    ASSERT_NE(item->Shadow, nullptr);
    TPlacementSurface s;
    item->Paint(&s);
    // The shadow has to be drawn first, or it would cover the picture.
    ASSERT_EQ(s.Draws.size(), 2u);
    const TRect p = item->GetPictureArea();
    const int32_t ph = item->Picture->Height();
    // In an area 100 high, a picture 50 high starts 50 below the area's top with the caption and
    // 25 below it without.
    const float wantY = caption ? float(p.Bottom - ph) : float(p.Top + (area.Height - ph) / 2);
    EXPECT_EQ(s.Draws[0].Image, item->Shadow);
    EXPECT_EQ(s.Draws[1].Image, item->Picture);
    EXPECT_FLOAT_EQ(s.Draws[1].Y, wantY) << caption;
    EXPECT_FLOAT_EQ(s.Draws[0].Y, wantY + item->ShadowOffset.Y) << caption;
    // The picture is as wide as the area, so no space is left over at the sides.
    EXPECT_FLOAT_EQ(s.Draws[1].X, float(p.Left));
    // The shadow is 20 pixels wider than the picture, as the next test checks, so starting 8 to
    // the left leaves 12 on the right.
    EXPECT_EQ(item->ShadowOffset.X, -8);
  }
}

TEST_F(SlideItem, ShadowsAreSharedBySizeAndNoneIsMadeForAnEmptyFitOrATransparentPicture) {
  TFrameSlideItem* a = NewItem();
  TFrameSlideItem* b = NewItem();
  const TSize area = AreaSize(a);
  ASSERT_TRUE(a->SetPicture(Picture(area.Width, 40), area, TSize{}, false));
  // Read after the first item has its shadow, so a second rendering would show as a higher count.
  const int32_t rendered = GetShadowCache()->RenderCount;
  // Twice the size in both directions, this fits the area at half scale and again comes out
  // area.Width x 40, the size whose shadow exists already.
  ASSERT_TRUE(b->SetPicture(Picture(area.Width * 2, 80), area, TSize{}, true));
  ASSERT_NE(a->Shadow, nullptr);
  EXPECT_EQ(a->Shadow, b->Shadow);
  EXPECT_EQ(GetShadowCache()->RenderCount, rendered);
  testsupport::WritePng(a->Shadow->GetBitmap(), "slide-item-shadow");
  EXPECT_EQ(a->Shadow->Width(), area.Width + 20);
  EXPECT_EQ(a->Shadow->Height(), 40 + 20);
  TFrameSlideItem* thin = NewItem();
  // Shrunk to the width of a 100 pixel item, the single row would be at most 0.025 pixels high, so
  // the fit is empty.
  ASSERT_TRUE(thin->SetPicture(Picture(4000, 1), area, TSize{}, true));
  EXPECT_EQ(thin->Shadow, nullptr);
  TFrameSlideItem* clear = NewItem();
  // Size and area match the first item's, so the pixel format alone decides that there is no
  // shadow.
  ASSERT_TRUE(clear->SetPicture(Picture(area.Width, 40, pfA8R8G8B8()), area, TSize{}, true));
  EXPECT_EQ(clear->Shadow, nullptr);
  // Large sizes are not kept, yet one rendering serves while it lives.
  TPoint offset;
  TImage* big1 = GetShadowCache()->GetShadow(1500, 10, offset);
  TImage* big2 = GetShadowCache()->GetShadow(1500, 10, offset);
  ASSERT_TRUE(big1 && big2);
  // The stores are compared, not the image pointers: two calls may return different images over
  // one rendering.
  EXPECT_EQ(big1->Store, big2->Store);
  const int32_t kept = GetShadowCache()->KeptCount();
  TImage* big3 = GetShadowCache()->GetShadow(1500, 10, offset);
  EXPECT_EQ(GetShadowCache()->KeptCount(), kept);
  // Each successful GetShadow call gives the caller a reference, so three calls need three
  // releases.
  TRefObject::Release(big3);
  TRefObject::Release(big1);
  TRefObject::Release(big2);
  EXPECT_EQ(GetShadowCache()->GetShadow(0, 10, offset), nullptr);
}

TEST_F(SlideItem, WithoutAPictureAPlaceholderBoxIsPaintedAndOnlyThePictureIsHit) {
  TFrameSlideItem* item = NewItem();
  TPlacementSurface s;
  item->Paint(&s);
  ASSERT_FALSE(s.Fills.empty());
  EXPECT_EQ(s.Fills.back().second, T.Styles->DkShadow3D);
  const TRect box = s.Fills.back().first;
  EXPECT_EQ(box.Bottom, item->GetPictureArea().Bottom);
  const TSize area0 = AreaSize(item);
  // The placeholder has the proportions 3:2; an area 90 wide and 100 high would give a box of 90 x
  // 60.
  const TSize fit = FitSize(3, 2, area0.Width, area0.Height);
  EXPECT_EQ(box.Right - box.Left, fit.Width);
  EXPECT_EQ(box.Bottom - box.Top, fit.Height);
  EXPECT_TRUE(item->PtInControl(1, 1)) << "the whole item without a picture";
  const TSize area = AreaSize(item);
  ASSERT_TRUE(item->SetPicture(Picture(area.Width / 2, area.Height / 4), area, TSize{}, true));
  const TRect r = item->GetPictureRect();
  EXPECT_TRUE(item->PtInControl((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
  // The column lies within the picture's width, so the height alone makes this a miss.
  EXPECT_FALSE(item->PtInControl(r.Left, r.Top - 2)) << "the empty space above the picture";
  EXPECT_FALSE(item->PtInControl(-1, 5));
  // Off screen the item only fills its rectangle.
  item->OnIsVisible = [](TFrameSlideItem*) { return false; };
  // A fresh surface, so the placeholder's fills from the first Paint are not counted.
  TPlacementSurface off;
  item->Paint(&off);
  EXPECT_TRUE(off.Draws.empty());
  ASSERT_EQ(off.Fills.size(), 1u);
  EXPECT_EQ(off.Fills[0].second, 0xFFFFFFFFu);
}

TEST_F(SlideItem, FreeingAnItemCancelsItsRequestAndACloneAsksAgain) {
  TFrameSlideItem* item = NewItem();
  item->OnCancelRequest = [this](TFrameSlideItem*, const String&, const TSize& s) { Cancels.push_back(s); };
  item->SetKey(u"/videos/a.mp4");
  item->SetCaption(u"a.mp4");
  // The handlers come along with the key and caption. The copy joins Items so that TearDown frees
  // it.
  TFrameSlideItem* copy = item->Clone(T.Top->CreateChildFrame());
  Items.push_back(copy);
  EXPECT_EQ(copy->GetKey(), u"/videos/a.mp4");
  EXPECT_EQ(copy->Caption, u"a.mp4");
  EXPECT_EQ(copy->Width, item->Width);
  EXPECT_FALSE(Cancels.empty()) << "the clone Cancels before it asks";
  // Emptied so that the count below covers nothing but the freeing.
  Cancels.clear();
  // The original was created first, so it is the front entry; it leaves the list before it is
  // freed.
  Items.erase(Items.begin());
  TRefObject::Free(item);
  ASSERT_EQ(Cancels.size(), 1u);
  // The cancel on freeing passes a size of 0 x 0, not that of the item's area.
  EXPECT_EQ(Cancels[0].Width, 0);
  EXPECT_EQ(Cancels[0].Height, 0);
}

}  // namespace
