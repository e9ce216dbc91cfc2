// The toolkit's small image helpers (rounded rectangles, resizing and
// scaling with their hand-over rules) and the "name:value" field lookup.
#include "controls/tqCommFrameIcons.h"

#include <gtest/gtest.h>

#include <string>

#include "imaging/tqBitmap.h"

namespace {

TRefPtr<TImage> SolidImage(int32_t W, int32_t H, TFColorA Color) {
  auto* b = new TDirectBitmap(W, H, pfA8R8G8B8());
  b->FillRect(TRect{0, 0, W, H}, Color);
  return TRefPtr<TImage>::Adopt(CreateImageFromBitmap(b, true, u"solid.bmp"));
}

TFColorA PixelOf(TImage* I, int32_t X, int32_t Y) {
  TDirectBitmap* b = I->GetDirectBitmap();
  return b ? b->Rows32[static_cast<size_t>(Y)][static_cast<size_t>(X)] : 0;
}

}  // namespace

TEST(RoundRectImage, FillsTheRectangleButItsCorners) {
  for (const auto& side : {TSize{0, 10}, TSize{10, 0}, TSize{-3, 5}})
    EXPECT_EQ(nullptr, CreateRoundRectImage(side.Width, side.Height, 2, 0xFF336699u))
        << side.Width << " x " << side.Height;
  auto image = TRefPtr<TImage>::Adopt(CreateRoundRectImage(24, 12, 4, 0xFF336699u));
  ASSERT_TRUE(image);
  EXPECT_EQ(24, image->Width());
  EXPECT_EQ(12, image->Height());
  EXPECT_EQ(0xFF336699u, PixelOf(image.get(), 12, 6));  // the middle
  EXPECT_EQ(0xFF336699u, PixelOf(image.get(), 0, 6));   // the straight left edge
  EXPECT_EQ(0xFF336699u, PixelOf(image.get(), 12, 11));  // the straight bottom edge
  EXPECT_EQ(0u, AlphaOf(PixelOf(image.get(), 0, 0)));   // outside the rounded corners
  EXPECT_EQ(0u, AlphaOf(PixelOf(image.get(), 23, 11)));
}

TEST(ResizeBitmapTo, KeepsAHandedOverImageOfTheSizeAndReleasesOthers) {
  TRefPtr<TImage> kept = SolidImage(40, 40, 0xFF204060u);
  TImage* same = ResizeBitmapTo(TRefPtr<TImage>(kept).release(), 40, 40, true);
  EXPECT_EQ(kept.get(), same);  // the caller's reference came back
  TRefObject::Release(same);

  // Not handed over: a new image, the caller's one untouched.
  auto copy = TRefPtr<TImage>::Adopt(ResizeBitmapTo(kept.get(), 40, 40, false));
  ASSERT_TRUE(copy);
  EXPECT_NE(kept.get(), copy.get());
  EXPECT_EQ(1, kept->RefCount());

  // Handed over and resized: the source's reference is dropped.
  TRefObject::AddRef(kept.get());
  auto smaller = TRefPtr<TImage>::Adopt(ResizeBitmapTo(kept.get(), 10, 5, true));
  ASSERT_TRUE(smaller);
  EXPECT_EQ(1, kept->RefCount());
  EXPECT_EQ(10, smaller->Width());
  EXPECT_EQ(5, smaller->Height());
  EXPECT_EQ(0xFF204060u, PixelOf(smaller.get(), 9, 4));  // a solid image stays solid
  EXPECT_EQ(u"solid.bmp", smaller->Params.FileName);

  // No image for a side below 1; a handed-over source is still released.
  EXPECT_EQ(nullptr, ResizeBitmapTo(kept.get(), 0, 4, false));
  TRefObject::AddRef(kept.get());
  EXPECT_EQ(nullptr, ResizeBitmapTo(kept.get(), 4, -1, true));
  EXPECT_EQ(1, kept->RefCount());
  EXPECT_EQ(nullptr, ResizeBitmapTo(nullptr, 4, 4, true));
}

TEST(ScaleImage, ScalesBothSidesRounded) {
  TRefPtr<TImage> source = SolidImage(30, 20, 0xFF808080u);
  const struct {
    double Factor;
    int32_t W, H;  // 0: no image
  } cases[] = {{1.5, 45, 30}, {0.5, 15, 10}, {1.25, 38, 25}, {1.0, 30, 20},
               {0.01, 0, 0},  {0, 0, 0},     {-2, 0, 0},     {1e12, 0, 0}};
  for (const auto& c : cases) {
    auto scaled = TRefPtr<TImage>::Adopt(ScaleImage(source.get(), c.Factor, false));
    if (c.W == 0) {
      EXPECT_FALSE(scaled) << c.Factor;
      continue;
    }
    ASSERT_TRUE(scaled) << c.Factor;
    EXPECT_EQ(c.W, scaled->Width()) << c.Factor;
    EXPECT_EQ(c.H, scaled->Height()) << c.Factor;
    EXPECT_NE(source.get(), scaled.get());
  }
  // A handed-over image at factor 1 comes back as it is.
  TRefObject::AddRef(source.get());
  TImage* same = ScaleImage(source.get(), 1.00005, true);
  EXPECT_EQ(source.get(), same);
  TRefObject::Release(same);
  // A factor near 0 is no factor of 1: no image, and the handed-over one
  // is let go.
  TRefObject::AddRef(source.get());
  EXPECT_EQ(nullptr, ScaleImage(source.get(), 0.00005, true));
  EXPECT_EQ(1, source->RefCount());
}

TEST(FindFieldValue, FindsTheFirstNamedFieldIgnoringCase) {
  const struct {
    const char* Fields;
    const char* Name;
    const char* Expected;
  } cases[] = {
      {"name:Fade;id:42", "ID", "42"},
      {"name:Fade;id:42", "size", ""},
      {"name:Fade;id:42", "name", "Fade"},
      {"url:http://a/b;x:1", "url", "http://a/b"},  // split at the first colon only
      {"plain;id:7", "plain", ""},                   // a field without a colon is skipped
      {"plain;id:7", "id", "7"},
      {"id:1;ID:2", "Id", "1"},                      // the first match wins
      {"id:", "id", ""},                             // an empty value
      {":v;id:3", "", "v"},                          // an empty name matches an empty name
      {"idx:9", "id", ""},                           // a longer name is another name
      {"", "id", ""},
      {";;id:5;;", "id", "5"},
  };
  for (const auto& c : cases) {
    TCommaList list;
    list.Init(TByteString::FromUtf8(c.Fields), ';');
    EXPECT_EQ(c.Expected, FindFieldValue(list, TByteString::FromUtf8(c.Name)).ToUtf8())
        << c.Fields << " / " << c.Name;
  }
}
