/*
 * Checks shadows from their text key to their place in the drawing. The generator reduces an
 * over-large shape, paints it as a bitmap, pads and blurs it, and names the result by its key.
 * Object shadows go through the accessor instead: they ask it for a key, and TShadowAccessor hands
 * that to a new generator, which may come back for the picture named in it. Expected sizes follow
 * from a blur factor of blur + 1 and a margin of Ceil(2.5 * factor) on every side.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/tqPixelFormat.h"
#include "content/tqShadowGenerator2.h"
#include "content/tqShowProducers.h"
#include "slides/objects/tqKivTextParams.h"

namespace {

String U(const char* s) {
  String r;
  for (; *s; ++s) r.push_back(char16_t(*s));
  return r;
}

TImagePtr SolidImage(int32_t w, int32_t h, TFColorA color, const String& name) {
  TSysBitmap* b = NewSysBitmap(w, h, pfA8R8G8B8());
  b->FillRect(TRect{0, 0, w, h}, color);
  return TImagePtr::Adopt(CreateImageFromBitmap(b, true, name));
}

// Needs a non-null image that outlives the use of the pointer, which is held by no reference here.
TSysBitmap* Bits(const TImagePtr& image) {
  return dynamic_cast<TSysBitmap*>(image->Store->GetBitmap(0, pfA8R8G8B8(), TSysBitmap::ClassInfo()));
}

uint8_t AlphaAt(const TImagePtr& image, int32_t x, int32_t y) { return uint8_t(Bits(image)->Row32(y)[x] >> 24); }

// Answers shadow keys through the generator and other names from a table;
// counts the shadow keys asked.
class TShadowAccessor : public TFileAccessor {
 public:
  std::map<String, TImagePtr> Images;
  // Kept in the order asked, repeats included, so a test can check both how often and with which
  // key a shadow was requested.
  std::vector<String> ShadowKeys;
  TImagePtr GetImage(const String& name) override {
    if (name.rfind(u"Shadow: ", 0) == 0) {
      ShadowKeys.push_back(name);
      TKivShadowGenerator g(nullptr);
      // Passes itself on, so the generator can look up the picture named inside the key through
      // this same method.
      return g.MakeShadowKey(name, this);
    }
    auto it = Images.find(name);
    // An unknown name gives null, which is how the tests stand in for a missing picture.
    return it == Images.end() ? nullptr : it->second;
  }
  bool ReadSourceFile(const String&, std::string&) override { return false; }
  TRefPtr<TRefObject> RegisterKeyLoader(TKeyLoaderFunc) override { return nullptr; }
};

class ShadowGeneratorTest : public ::testing::Test {};

uint8_t AlphaOf(TSysBitmap* b, int32_t x, int32_t y) { return uint8_t(b->Row32(y)[x] >> 24); }

// A plain rectangle without a picture: mode 8 fills it with Alpha1 alone. The blur keeps its
// default unless a test sets it.
TShadowParams RectParams(float w, float h) {
  TShadowParams p;
  p.SetShapeRect(TFloatRect{0, 0, w, h});
  p.SetImageName(kNoShadowImage);
  p.SetAlpha1(255);
  p.SetAlpha2(255);
  p.SetFillMode(8);
  return p;
}

}  // namespace

TEST(ShadowKey, RoundTripsWithColonsInTheImageName) {
  TShadowParams p;
  p.SetShapeRect(TFloatRect{1.5f, 2, 300.25f, 40});
  // Padding is written to two decimals, so 3.14159 reads back as 3.14. That is why the last check
  // compares keys and not this field.
  p.SetPadding(TFloatPoint{3.14159f, 0});
  p.SetShapeAlpha(128);
  p.SetSize(16);
  p.SetSpreadIndex(7);
  p.SetFillMode(6);
  p.SetAlpha1(200);
  p.SetAlpha2(0);
  p.SetLevel(2);
  p.SetTextShadow(true);
  // The name is the fifteenth and last field, so it runs to the end of the key and may hold
  // colons.
  p.SetImageName(u"C:\\pics\\a:b.png");
  const String key = GetShadowKey(p);
  EXPECT_EQ(key, U("Shadow: 1.5:2:300.25:40:3.14:0:128:16:7:6:200:0:2:1:C:\\pics\\a:b.png"));
  TShadowParams q;
  ParseShadowKey(key, q);
  EXPECT_EQ(q.PictureName, p.PictureName);
  EXPECT_EQ(GetShadowKey(q), key);
}

TEST(ShadowKey, MalformedFieldsFallBack) {
  // A byte that is unreadable or outside 0 to 255 becomes 255 for the shape's alpha but 0 for
  // Alpha1, a bad fill mode becomes 8, and a size that is no finite float becomes 0. The text flag
  // takes 1 but not the word true. Fields the key does not reach end up at the same values.
  struct Case {
    const char* Key;
    uint8_t BackAlpha, FillMode, Alpha1;
    float Size;
    bool Parts;
    const char* Name;
  } cases[] = {
      {"Shadow: 0:0:10:10:0:0:x:16:0:y:9:9:0:1:img", 255, 8, 9, 16, true, "img"},
      {"Shadow: 0:0:10:10:0:0:300:nan:0:-1:256:9:0:true:img", 255, 8, 0, 0, false, "img"},
      {"Shadow: 0:0:10:10:0:0:7:1e60:0:3:1:9:0:0:", 7, 3, 1, 0, false, ""},
      {"Shadow: 1:2", 255, 8, 0, 0, false, ""},
      {"Sha", 255, 8, 0, 0, false, ""},
  };
  for (const Case& c : cases) {
    TShadowParams p;
    ParseShadowKey(U(c.Key), p);
    EXPECT_EQ(p.ShapeAlpha, c.BackAlpha) << c.Key;
    EXPECT_EQ(p.FillMode, c.FillMode) << c.Key;
    EXPECT_EQ(p.Alpha1, c.Alpha1) << c.Key;
    EXPECT_EQ(p.BlurSize, c.Size) << c.Key;
    EXPECT_EQ(p.TextShadow, c.Parts) << c.Key;
    EXPECT_EQ(p.PictureName, U(c.Name)) << c.Key;
  }
}

TEST(ShadowKey, SameShadowIgnoresTheImageNameButNotTheRectShapeFlag) {
  TShadowParams a = RectParams(10, 10), b = a;
  b.SetImageName(u"other");
  EXPECT_TRUE(SameShadow(a, false, b, false));
  EXPECT_FALSE(SameShadow(a, false, b, true));
  b.SetSize(17);
  EXPECT_FALSE(SameShadow(a, false, b, false));
}

TEST(ShadowSize, ReductionHalvesByAreaThenBySide) {
  // Halving goes on while the area is over 700,000 or a side over 10,000. 836 x 836 = 698,896
  // stays, 837 x 837 = 700,569 is halved once, and 4000 x 4000 takes three steps to 500 x 500. The
  // 20000 x 10 strip is small in area and is halved for its side alone.
  struct Case {
    float W, H;
    int32_t Factor, Count;
  } cases[] = {
      {1000, 1000, 2, 1}, {4000, 4000, 8, 3}, {20000, 10, 2, 1}, {100, 100, 1, 0}, {836, 836, 1, 0}, {837, 837, 2, 1},
      {INFINITY, 5, 1, 0}, {NAN, 5, 1, 0}, {3e38f, 3e38f, 0, -1},
  };
  for (const Case& c : cases) {
    float w = c.W, h = c.H;
    // No count can be -5, so the call must write n even when nothing is halved.
    int32_t n = -5;
    const int32_t f = ReduceShadowSize(w, h, n);
    if (c.Count < 0) {  // huge: must end, at most 10,000 a side
      EXPECT_LE(w, 10000);
      // The product is taken in double, so rounding in float cannot hide an area just over the
      // limit.
      EXPECT_LE(double(w) * h, 700000);
      continue;
    }
    EXPECT_EQ(f, c.Factor) << c.W << "x" << c.H;
    EXPECT_EQ(n, c.Count) << c.W << "x" << c.H;
  }
}

TEST(ShadowSize, ScalingToTheFixedArea) {
  TShadowParams p = RectParams(100, 100);
  // The fixed area is 40,000, so 100 x 100 grows by sqrt(40000 / 10000) = 2.
  ScaleShadowToArea(p);
  EXPECT_EQ(p.ShapeRect.Right, 200);
  EXPECT_EQ(p.ShapeRect.Bottom, 200);
  TShadowParams big = RectParams(400, 100);
  big.SetPadding(TFloatPoint{50, 0});
  // The padding counts on both sides: (400 + 2 * 50) * 100 = 50,000. With k about 0.894, 357.8
  // rounds to 358 and 44.7 to 45.
  ScaleShadowToArea(big);  // k = sqrt(40000 / 50000)
  EXPECT_EQ(big.ShapeRect.Right, 358);
  EXPECT_EQ(big.Inset.X, 45);
  TShadowParams empty = RectParams(0, 100);
  // An area of zero yields no usable factor, so the shape must come back as it was.
  ScaleShadowToArea(empty);
  EXPECT_EQ(empty.ShapeRect.Right, 0);
  EXPECT_EQ(empty.ShapeRect.Bottom, 100);
}

TEST(ShadowGradient, DirectionsAndSolidFill) {
  TRefPtr<TSysBitmap> b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(10, 4, pfA8R8G8B8()));
  auto alpha = [&](int32_t x, int32_t y) { return int32_t(b->Row32(y)[x] >> 24); };
  // Mode 6 runs from left to right in steps of 200 / 10 = 20. The second alpha would fall one step
  // past the last column, so x = 9 still has 20.
  FillShadowGradient(b.get(), 200, 0, 6);
  EXPECT_EQ(alpha(0, 0), 200);
  EXPECT_EQ(alpha(0, 3), 200);
  EXPECT_EQ(alpha(1, 0), 180);
  EXPECT_EQ(alpha(9, 0), 20);
  EXPECT_EQ(b->Row32(0)[5] & 0xFFFFFFu, 0u);  // black
  // Mode 5 runs down the 4 rows, so row 3 has 100 * 3 / 4 = 75.
  FillShadowGradient(b.get(), 0, 100, 5);
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(0, 3), 75);
  // Mode 0 runs along the diagonal: k is x + y, 9 + 3 = 12, out of width + height = 14, and 140 *
  // 12 / 14 = 120.
  FillShadowGradient(b.get(), 0, 140, 0);
  EXPECT_EQ(alpha(9, 3), 120);  // k = 12 of 14
  FillShadowGradient(b.get(), 77, 0, 8);
  EXPECT_EQ(alpha(4, 2), 77);
  FillShadowGradient(b.get(), 1, 2, 9);  // unknown mode: unchanged
  EXPECT_EQ(alpha(4, 2), 77);
}

TEST_F(ShadowGeneratorTest, AThousandSquareIsHalvedOnceForArea) {
  TKivShadowGenerator g(nullptr);
  TShadowParams p = RectParams(1000, 1000);
  p.SetSize(16);
  p.SetSpreadIndex(3);
  // 1,000,000 pixels become 500 x 500 = 250,000: factor 2, so the blur is
  // halved too.
  TRefPtr<TSysBitmap> shape = g.MakeShapeBitmap(p, nullptr);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->Width, 500);
  EXPECT_EQ(shape->Height, 500);
  TImagePtr shadow = g.MakeShadow(p, nullptr);
  ASSERT_TRUE(shadow);
  // Blur 8: factor 9, a margin of Ceil(22.5) = 23 on every side.
  EXPECT_EQ(shadow->Width(), 546);
  EXPECT_EQ(shadow->Height(), 546);
  EXPECT_EQ(g.Producer->DropShadow->Margin(), 23);
  EXPECT_EQ(g.Producer->GetCurves().PresetIndex, 3);
  // The image is named by the key of the parameters as asked for, 1000 x 1000 with blur 16, and
  // not by the reduced ones.
  EXPECT_EQ(shadow->Params.FileName, GetShadowKey(p));
  EXPECT_EQ(AlphaAt(shadow, 273, 273), 255);
  // Contour 3 ("Cove - Deep") lifts nothing to 63.
  EXPECT_EQ(AlphaAt(shadow, 0, 0), 63);
  EXPECT_EQ(Bits(shadow)->Row32(273)[273] & 0xFFFFFFu, 0xFFFFFFu);  // white, tinted when drawn
}

TEST_F(ShadowGeneratorTest, ShadowEdgeHasTheBSplineProfile) {
  TKivShadowGenerator g(nullptr);
  TShadowParams p = RectParams(60, 60);
  p.SetSize(5);  // factor 6, margin 15
  TImagePtr shadow = g.MakeShadow(p, nullptr);
  ASSERT_TRUE(shadow);
  // 60 + 2 * 15 = 90, so row and column 45 run through the middle of the shape.
  ASSERT_EQ(shadow->Width(), 90);
  // Across the shape's border (x = 15) the alpha rises smoothly over about
  // four times the factor, half way near the border itself.
  const int32_t y = 45;
  EXPECT_EQ(AlphaAt(shadow, 0, y), 0);
  for (int32_t x = 1; x <= 45; ++x) EXPECT_GE(AlphaAt(shadow, x, y), AlphaAt(shadow, x - 1, y)) << x;
  // Four times the factor is 24 columns, from about x = 3 to x = 27 around the border at 15. The
  // samples at 4 and 27 sit at the two ends of that rise.
  EXPECT_LT(AlphaAt(shadow, 4, y), 20);
  EXPECT_GT(AlphaAt(shadow, 15, y), 90);
  EXPECT_LT(AlphaAt(shadow, 15, y), 170);
  EXPECT_GT(AlphaAt(shadow, 27, y), 245);
  EXPECT_EQ(AlphaAt(shadow, 45, y), 255);
}

TEST_F(ShadowGeneratorTest, AShadowLooksTheSameWhateverShadowCameBefore) {
  // The generator shares its producer among all shadows: a contour index
  // that names no preset must not inherit the contour of the shadow before.
  TShadowParams plain = RectParams(30, 30);
  plain.SetSize(3);
  plain.SetSpreadIndex(42);
  // Makes the plain shadow as the second one of a fresh generator, so the only thing that can
  // differ between two calls is the contour used just before.
  auto after = [&](int32_t previous) {
    TKivShadowGenerator g(nullptr);
    TShadowParams before = RectParams(20, 20);
    before.SetSize(3);
    before.SetSpreadIndex(previous);
    EXPECT_TRUE(g.MakeShadow(before, nullptr));
    return g.MakeShadow(plain, nullptr);
  };
  TImagePtr afterCone = after(1), afterLinear = after(0);
  ASSERT_TRUE(afterCone);
  ASSERT_TRUE(afterLinear);
  ASSERT_EQ(afterCone->Width(), afterLinear->Width());
  for (int32_t y = 0; y < afterCone->Height(); ++y)
    for (int32_t x = 0; x < afterCone->Width(); ++x)
      ASSERT_EQ(Bits(afterCone)->Row32(y)[x], Bits(afterLinear)->Row32(y)[x]) << x << "," << y;
  // Blur 3 gives factor 4 and margin 10, so the picture is 50 x 50 and 25 is its middle.
  EXPECT_EQ(AlphaAt(afterCone, 25, 25), 255);  // no ring: the middle stays solid
}

TEST_F(ShadowGeneratorTest, AStoppedShadowIsNeverHandedOut) {
  int32_t asked = 0, stopAt = 3;
  // Answers false on one call only, the one numbered stopAt, and true again on later calls.
  TKivShadowGenerator g([&](float) { return ++asked != stopAt; });
  TShadowParams p = RectParams(30, 30);
  p.SetSize(3);
  EXPECT_FALSE(g.MakeShadow(p, nullptr));
  // The generator went on asking and was told to go on, yet the result was still dropped: a single
  // refusal must be remembered to the end of the shadow.
  EXPECT_GT(asked, stopAt);
  // The same generator makes the whole shadow once it is let go on.
  stopAt = -1;
  // asked only counts up from a positive number, so it cannot meet -1 and nothing stops this run.
  TImagePtr shadow = g.MakeShadow(p, nullptr);
  ASSERT_TRUE(shadow);
  EXPECT_EQ(AlphaAt(shadow, 25, 25), 255);
  // Per-glyph shadows: a stop in any glyph drops the whole list.
  std::vector<TImagePtr> glyphs{SolidImage(5, 6, 0xFF000000u, String()), SolidImage(6, 6, 0xFF000000u, String())};
  // The count has to restart because a stop needs asked to equal stopAt exactly; a count already
  // past 200 would never trigger it.
  asked = 0;
  stopAt = 200;
  EXPECT_FALSE(g.MakePartShadows(p, glyphs));
  stopAt = -1;
  EXPECT_TRUE(g.MakePartShadows(p, glyphs));
}

TEST_F(ShadowGeneratorTest, ABlurTooLargeToPadGivesNoShadow) {
  TKivShadowGenerator g(nullptr);
  // A blur of a million would need a margin of 2.5 million pixels on each side of a 20 x 20 shape,
  // and an infinite one has no pixel count at all.
  for (const float size : {1e6f, 1e12f, INFINITY}) {
    TShadowParams p = RectParams(20, 20);
    p.SetSize(size);
    EXPECT_FALSE(g.MakeShadow(p, nullptr)) << size;
  }
}

TEST_F(ShadowGeneratorTest, PaddingKeepsTheBackgroundAlphaAroundTheShape) {
  TKivShadowGenerator g(nullptr);
  TShadowParams p = RectParams(10, 10);
  // Padding is added on both sides, 10 + 2 * 4 = 18 by 10 + 2 * 2 = 14, so the shape covers
  // columns 4 to 13 and rows 2 to 11. The samples below sit just inside and just outside those
  // bounds.
  p.SetPadding(TFloatPoint{4, 2});
  p.SetShapeAlpha(30);
  TRefPtr<TSysBitmap> shape = g.MakeShapeBitmap(p, nullptr);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->Width, 18);
  EXPECT_EQ(shape->Height, 14);
  EXPECT_EQ(AlphaOf(shape.get(), 0, 0), 30);
  EXPECT_EQ(AlphaOf(shape.get(), 3, 5), 30);
  EXPECT_EQ(AlphaOf(shape.get(), 4, 2), 255);
  EXPECT_EQ(AlphaOf(shape.get(), 13, 11), 255);
  EXPECT_EQ(AlphaOf(shape.get(), 14, 11), 30);
}

TEST_F(ShadowGeneratorTest, ShapesWithoutAreaOrImageGiveNoShadow) {
  TKivShadowGenerator g(nullptr);
  TShadowAccessor accessor;
  // In turn: nothing at all, no height, right before left, an infinite width and a width that is
  // no number.
  const TFloatRect rects[] = {{0, 0, 0, 0}, {0, 0, 10, 0}, {10, 0, 0, 10}, {0, 0, INFINITY, 10}, {0, 0, NAN, 10}};
  for (const TFloatRect& r : rects) {
    TShadowParams p = RectParams(1, 1);
    p.SetShapeRect(r);
    EXPECT_FALSE(g.MakeShadow(p, &accessor));
  }
  TShadowParams missing = RectParams(10, 10);
  missing.SetImageName(u"missing.png");
  EXPECT_FALSE(g.MakeShadow(missing, &accessor));
}

TEST_F(ShadowGeneratorTest, ImageAlphaIsTheShape) {
  TSysBitmap* b = NewSysBitmap(8, 8, pfA8R8G8B8());
  // Red with alpha 0 around an opaque square: a shape read from colour instead of alpha would
  // cover the whole picture.
  b->FillRect(TRect{0, 0, 8, 8}, 0x00FF0000u);
  b->FillRect(TRect{2, 2, 6, 6}, 0xFF00FF00u);
  TShadowAccessor accessor;
  accessor.Images[u"pic"] = TImagePtr::Adopt(CreateImageFromBitmap(b, true, u"pic"));
  TShadowParams p = RectParams(6, 6);
  // The shape starts at pixel 2, 2 of the picture, so the opaque square from 2 to 5 lands on 0 to
  // 3, and 4, 4 is already transparent.
  p.SetShapeRect(TFloatRect{2, 2, 8, 8});
  p.SetImageName(u"pic");
  p.SetShapeAlpha(0);
  TKivShadowGenerator g(nullptr);
  TRefPtr<TSysBitmap> shape = g.MakeShapeBitmap(p, &accessor);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->Width, 6);
  EXPECT_EQ(AlphaOf(shape.get(), 0, 0), 255);
  EXPECT_EQ(AlphaOf(shape.get(), 3, 3), 255);
  EXPECT_EQ(AlphaOf(shape.get(), 4, 4), 0);
  // Blur 0 still pads by 3 (factor 1).
  p.SetSize(0);
  TImagePtr shadow = g.MakeShadow(p, &accessor);
  ASSERT_TRUE(shadow);
  EXPECT_EQ(shadow->Width(), 12);
}

TEST_F(ShadowGeneratorTest, HostileShapesStayWithinTheirBitmap) {
  TSysBitmap* b = NewSysBitmap(8, 8, pfA8R8G8B8());
  b->FillRect(TRect{0, 0, 8, 8}, 0xFF000000u);
  TShadowAccessor accessor;
  accessor.Images[u"pic"] = TImagePtr::Adopt(CreateImageFromBitmap(b, true, u"pic"));
  TKivShadowGenerator g(nullptr);
  // A huge shape that a negative padding brings back to a few pixels.
  TShadowParams p = RectParams(1, 1);
  p.SetImageName(u"pic");
  p.SetShapeRect(TFloatRect{0, 0, 1e6f, 8});
  // Takes 499,995 off each side, so 1,000,000 columns come down to 10. Only the final size is
  // small; the shape itself still reaches far beyond the bitmap.
  p.SetPadding(TFloatPoint{-0.5e6f + 5, 1});
  TRefPtr<TSysBitmap> shape = g.MakeShapeBitmap(p, &accessor);
  ASSERT_TRUE(shape);
  EXPECT_LE(shape->Width, 16);
  EXPECT_TRUE(g.MakeShadow(p, &accessor));
  // Halved past 31 times: still a small bitmap.
  TShadowParams huge = RectParams(3e38f, 3e38f);
  TRefPtr<TSysBitmap> big = g.MakeShapeBitmap(huge, nullptr);
  // The size after so many halvings is left open; what counts is that a bitmap comes back and
  // keeps to the area limit.
  ASSERT_TRUE(big);
  EXPECT_LE(int64_t(big->Width) * big->Height, 700000);
}

TEST_F(ShadowGeneratorTest, PerGlyphTextGivesOneShadowPerGlyph) {
  TShadowAccessor accessor;
  TImagePtr text = SolidImage(30, 10, 0xFF000000u, u"Text: abc");
  auto* info = new TTextBitmapInfo();
  for (int32_t i = 0; i < 3; ++i) {
    TTextGlyph glyph;
    // The glyphs differ in width, so a shadow put in the wrong place in the list shows up below.
    glyph.Bitmap = SolidImage(4 + i, 6, 0xFF000000u, String());
    info->Glyphs.push_back(glyph);
  }
  // The glyph pictures travel as a tag on the text image's store, and that is where the shadow has
  // to find them.
  text->Store->AddTag(info);
  accessor.Images[u"Text: abc"] = text;
  TShadowParams p = RectParams(30, 10);
  p.SetTextShadow(true);
  TRefPtr<TKivShadow> s = TKivShadow::CreateForImage(text.get(), u"Text: abc", p, 1, &accessor);
  ASSERT_TRUE(s->Image);
  // Not 30 + 86 = 116: with per-glyph shadows the image of the whole is only 16 wide, and the real
  // shadows are in Parts.
  EXPECT_EQ(s->Image->Width(), 16);
  ASSERT_EQ(s->Parts.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(s->Parts[i]->Image);
    EXPECT_EQ(s->Parts[i]->Image->Width(), int32_t(4 + i + 86));  // blur 16 pads by 43
  }
}

TEST_F(ShadowGeneratorTest, ObjectShadowsAskForTheirKeys) {
  TShadowAccessor accessor;
  // A 24-bit bitmap has no alpha from which a shape could be taken.
  TImagePtr opaque = TImagePtr::Adopt(CreateImageFromBitmap(NewSysBitmap(4, 4, pfR8G8B8()), true, u"a.jpg"));
  TShadowParams p = RectParams(40, 40);
  p.SetSize(10);
  // Without alpha the shape is the rectangle; the key carries the size
  // times the factor, the shadow the size as given.
  TRefPtr<TKivShadow> s = TKivShadow::CreateForImage(opaque.get(), u"a.jpg", p, 0.5f, &accessor);
  ASSERT_EQ(accessor.ShadowKeys.size(), 1u);
  // The size field is 10 * 0.5 = 5. The name field does not mention a.jpg, since the shape does
  // not depend on that picture.
  EXPECT_EQ(accessor.ShadowKeys[0], U("Shadow: 0:0:40:40:0:0:255:5:0:8:255:255:0:0:N\\A"));
  EXPECT_EQ(s->Params.BlurSize, 10);
  // True means the shadow still fits the parameters; false, as for q, that the caller needs a new
  // one.
  EXPECT_TRUE(s->Update(p));
  TShadowParams q = p;
  q.SetSize(11);
  EXPECT_FALSE(s->Update(q));

  TRefPtr<TKivShadow> box = TKivShadow::AssignScaled(RectParams(100, 100), &accessor);
  ASSERT_EQ(accessor.ShadowKeys.size(), 2u);
  EXPECT_EQ(accessor.ShadowKeys[1], U("Shadow: 0:0:200:200:0:0:255:8:0:8:255:255:0:0:N\\A"));
  EXPECT_TRUE(box->Scaled);
  ASSERT_TRUE(box->Image);
  EXPECT_EQ(box->Image->Width(), 246);  // blur 8: padded by 23
  EXPECT_TRUE(box->Update(RectParams(100, 100)));
  // 100.2 x 100.2 also scales to 200 x 200, so a small change of size needs no new picture.
  EXPECT_TRUE(box->Update(RectParams(100.2f, 100.2f)));  // the same scaled picture
  // 200 x 100 scales by sqrt(2) to about 283 x 141, which is another picture.
  EXPECT_FALSE(box->Update(RectParams(200, 100)));
}

TEST(ShadowOffset, FollowsTheScreenOrTheObjectsAxes) {
  const T3DPoint P{10, 20, 5};
  const T3DPoint A{0, 2, 0}, B{-2, 0, 0};  // turned a quarter, twice the size
  // With the last argument false, the direction ignores how the object is turned: angle 0 moves
  // along X. The length of A still sets the scale s.
  const T3DPoint flat = GetShadowOffsetPoint(P, A, B, 0, 50, 2, false);
  EXPECT_FLOAT_EQ(flat.X, 12);  // s = 2, d = 2 * 50 * 2 * 0.01
  EXPECT_FLOAT_EQ(flat.Y, 20);
  EXPECT_FLOAT_EQ(flat.Z, 5);
  // Now angle 0 follows A, which points along Y, so the same distance of 2 is added to Y.
  const T3DPoint turned = GetShadowOffsetPoint(P, A, B, 0, 50, 2, true);
  EXPECT_NEAR(turned.X, 10, 1e-5);
  EXPECT_NEAR(turned.Y, 22, 1e-5);
  // At 90 degrees the offset follows B, which points along negative X: 10 - 2 = 8.
  const T3DPoint down = GetShadowOffsetPoint(P, A, B, 90, 50, 2, true);
  EXPECT_NEAR(down.X, 8, 1e-5);
  EXPECT_NEAR(down.Y, 20, 1e-5);
}

TEST_F(ShadowGeneratorTest, DrawPlanCentresTheLargerImage) {
  TRefPtr<TKivShadow> s = MakeRef<TKivShadow>();
  s->Params = RectParams(1000, 1000);
  // The parameters reduce to 500 x 500 while the image measures 520 x 510, the extra being the
  // blur's margin.
  s->Image = SolidImage(520, 510, 0xFF000000u, String());
  TShadowDrawArgs a;
  a.Frame.Origin = T3DPoint{0, 0, 0};
  a.U = T3DPoint{1, 0, 0};
  a.V = T3DPoint{0, 1, 0};
  a.Point = TFloatPoint{8, 4};
  a.Opacity = 0;
  EXPECT_FALSE(s->PlanDraw(a).Visible);
  a.Opacity = 50;
  // Without a distance the origin below shows the centring alone.
  a.Distance = 0;
  const TShadowDrawPlan plan = s->PlanDraw(a);
  ASSERT_TRUE(plan.Visible);
  // Reduced by 2: the image is 20 x 10 reduced pixels larger, centred.
  EXPECT_FLOAT_EQ(plan.Origin.X, -20);
  EXPECT_FLOAT_EQ(plan.Origin.Y, -10);
  EXPECT_FLOAT_EQ(plan.AxisA.X, 2);
  EXPECT_FLOAT_EQ(plan.Anchor.X, 4);
  EXPECT_FLOAT_EQ(plan.Anchor.Y, 2);
  const TShadowPlacement place = s->GetPlacement(1000, 1000);
  EXPECT_FLOAT_EQ(place.Scale, 2);
  // The same 20 as in the plan, but here as a positive distance from the image's edge to the
  // shape.
  EXPECT_FLOAT_EQ(place.Offset.X, 20);
  s->Image = nullptr;
  EXPECT_FALSE(s->PlanDraw(a).Visible);
}

TEST_F(ShadowGeneratorTest, ServicesMakeShadowsThroughTheAccessor) {
  TShowProducerServices services;
  TShadowAccessor accessor;
  // Without an object image the services take the scaled way, which the Scaled flag confirms.
  TRefPtr<TShadow> box = services.MakeShadow(nullptr, String(), RectParams(50, 50), 1, &accessor);
  ASSERT_TRUE(box);
  EXPECT_TRUE(static_cast<TKivShadow*>(box.get())->Scaled);
  TRefPtr<TShadowGenerator> g = services.CreateShadowGenerator(nullptr);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->MakeShadowKey(U("Shadow: 0:0:10:10:0:0:255:4:0:8:255:255:0:0:N\\A"), &accessor));
  // The fields fall back instead of raising an error, so the refusal has to show as a missing
  // image.
  EXPECT_FALSE(g->MakeShadowKey(U("Shadow: garbage"), &accessor));
}

TEST(ShowProducers, InstalledAsTheSlideLayersServices) {
  // The services are shared by the whole process, so the ones found here are put back at the end
  // for the tests that follow.
  TRefPtr<TSlideHostServices> previous = GetSlideHostServices();
  InstallShowProducers();
  TRefPtr<TSlideHostServices> s = GetSlideHostServices();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->CreateShadowGenerator(nullptr));
  EXPECT_TRUE(s->CreateMaskGenerator(nullptr));
  EXPECT_TRUE(s->CreateButtonProducers(nullptr, nullptr));
  EXPECT_TRUE(s->CreateTextProducer(nullptr));
  SetSlideHostServices(previous);
}
