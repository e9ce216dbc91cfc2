/*
 * Checks colour profiles, the transforms built from them, the lookup cube for single colours and
 * the registry of profile loaders. Test profiles are made in memory with Little CMS, and colours
 * go through ConvertBitmapICC, a transform object or TransformColor before being compared with the
 * input or with each other. Built-in profiles are shared objects, so several checks compare
 * pointers. The display profile and the loader registry are global state: a test that sets the
 * display profile has to clear it again, because other tests count on sRGB being the default.
 */
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/io/tqStream.h"
#include "core/text/tqUnicode.h"
#include "imaging/tqColorProfile.h"
#include "imaging/tqICCColorProfile.h"
#include "imaging/tqLcms.h"
#include "tests/support/TestSupport.h"

namespace {

using SysPtr = TRefPtr<TSysBitmap>;
using ProfilePtr = TRefPtr<TColorProfile>;

SysPtr NewSys(int w, int h, TPixelFormat* f) { return SysPtr::Adopt(NewSysBitmap(w, h, f)); }

// The bytes of an RGB profile made with Little CMS (the curve is taken over).
std::vector<uint8_t> RGBProfileData(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
  // All three channels share one curve. Little CMS copies it into the profile, so it is freed
  // once, right after the profile is made, and the caller must not use it again.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  cmsUInt32Number size = 0;
  // Without a buffer this only reports the size needed, which the second call then fills.
  cmsSaveProfileToMem(h, nullptr, &size);
  std::vector<uint8_t> data(size);
  cmsSaveProfileToMem(h, data.data(), &size);
  cmsCloseProfile(h);
  return data;
}

// Display P3: P3 primaries, D65, the sRGB curve.
std::vector<uint8_t> DisplayP3Data() {
  // In the order Little CMS expects for curve type 4: the exponent, then a, b, c and d. The curve
  // is (a * x + b) ^ 2.4 from d = 0.04045 upwards and c * x below it; at x = 1 the bracket is
  // 1.055 / 1.055, so white stays 1.
  const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  return RGBProfileData({0.3127, 0.3290, 1.0}, {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}},
                        cmsBuildParametricToneCurve(nullptr, 4, params));
}

// Every combination of the levels 0, 37, 74, ... 255 in an "R8G8B8" bitmap.
SysPtr ColourGrid() {
  std::vector<int> levels;
  // The steps end at 222, since 259 is past the limit, and 255 is added by hand. That makes 8
  // levels and 512 colours in a bitmap of 64 x 8.
  for (int v = 0; v < 255; v += 37) levels.push_back(v);
  levels.push_back(255);
  const int n = static_cast<int>(levels.size());
  // Red picks the row, green a block of n columns and blue the column within the block.
  SysPtr b = NewSys(n * n, n, pfR8G8B8());
  for (int r = 0; r < n; ++r)
    for (int g = 0; g < n; ++g)
      for (int bl = 0; bl < n; ++bl)
        b->Row24(r)[g * n + bl] = MakeFColor(static_cast<uint8_t>(levels[static_cast<size_t>(r)]),
                                             static_cast<uint8_t>(levels[static_cast<size_t>(g)]),
                                             static_cast<uint8_t>(levels[static_cast<size_t>(bl)]));
  return b;
}

// Compares bytes, so alpha counts as well where the format has it. Both bitmaps must have the same
// size and format, because the loops take their limits from a alone.
int MaxDifference(TSysBitmap* a, TSysBitmap* b) {
  int worst = 0;
  for (int y = 0; y < a->Height; ++y)
    for (int x = 0; x < a->Width * a->BytesPerPixel(); ++x)
      worst = std::max(worst, std::abs(a->Row8(y)[x] - b->Row8(y)[x]));
  return worst;
}

TEST(ColorProfiles, BuiltInProfilesAndTheirDescriptions) {
  struct Case {
    const char16_t* name;
    const char16_t* description;
  } cases[] = {{u"sRGB", u"sRGB IEC61966-2.1"},
               {u"AdobeRGB", u"Adobe RGB (1998)"},
               {u"BT2020_G24", u"BT.2020 gamma 2.4"},
               {u"FunkyRGB", u"FunkyRGB"}};
  for (const Case& c : cases) {
    TColorProfile* p = GetBuiltInColorProfile(c.name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Name, c.name);
    String text;
    ProfileDescription(text, p->Data);
    EXPECT_EQ(text, c.description);
  }
  EXPECT_EQ(GetBuiltInColorProfile(u"none"), nullptr);
  // With no display profile set, the sRGB object itself is returned.
  EXPECT_EQ(GetDisplayColorProfile(), GetSRGBColorProfile());
}

TEST(ColorProfiles, FromDataRecognisesSRGBNearTheStart) {
  EXPECT_EQ(ColorProfileFromData({}, u"x"), nullptr);
  std::vector<uint8_t> data(1000, 0);
  const std::string text = "sRGB IEC61966-2.1";
  // The rest of the data is zeros and no valid profile, so recognition can rest only on this text.
  // It is found at offset 300 but no longer at 600 below, which shows that the search covers only
  // the front part.
  std::memcpy(data.data() + 300, text.data(), text.size());
  ProfilePtr p = ProfilePtr::Adopt(ColorProfileFromData(data, u"x"));
  EXPECT_EQ(p.get(), GetSRGBColorProfile());
  std::vector<uint8_t> late(1000, 0);
  std::memcpy(late.data() + 600, text.data(), text.size());
  ProfilePtr q = ProfilePtr::Adopt(ColorProfileFromData(late, u"late"));
  EXPECT_NE(q.get(), GetSRGBColorProfile());
  EXPECT_EQ(q->Name, u"late");
  // Data that is not recognised is kept byte for byte and is not checked at this point.
  EXPECT_EQ(q->Data, late);
}

TEST(ColorProfiles, TransformsAreMadeOnlyWhenNeeded) {
  // A missing source stands for sRGB, so source and target are the same here and no transform is
  // made.
  EXPECT_EQ(CreateColorTransform(nullptr, GetSRGBColorProfile()), nullptr);
  // A missing target stands for the display profile, which is sRGB until one is set.
  EXPECT_EQ(CreateColorTransform(nullptr, nullptr), nullptr);
  TRefPtr<TColorTransform> t =
      TRefPtr<TColorTransform>::Adopt(CreateColorTransform(nullptr, GetBuiltInColorProfile(u"FunkyRGB")));
  ASSERT_NE(dynamic_cast<TICCColorTransform*>(t.get()), nullptr);
  String text;
  // True asks for the target's description and false for the source's, which is sRGB because none
  // was given.
  t->GetDescription(text, true);
  EXPECT_EQ(text, u"FunkyRGB");
  t->GetDescription(text, false);
  EXPECT_EQ(text, u"sRGB IEC61966-2.1");

  // With a display profile set, it is the default target.
  SetDisplayColorProfile(GetBuiltInColorProfile(u"AdobeRGB"), false);
  TRefPtr<TColorTransform> d = TRefPtr<TColorTransform>::Adopt(CreateColorTransform(nullptr, nullptr));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Target, GetBuiltInColorProfile(u"AdobeRGB"));
  // Clearing the display profile brings back the sRGB default that the other tests expect.
  SetDisplayColorProfile(nullptr, false);
  EXPECT_EQ(GetDisplayColorProfile(), GetSRGBColorProfile());

  TRefPtr<TColorTransform> e = TRefPtr<TColorTransform>::Adopt(GetEmptyColorTransform());
  EXPECT_NE(dynamic_cast<TEmptyColorTransform*>(e.get()), nullptr);
}

TEST(ColorProfiles, RoundTripThroughDisplayP3StaysWithinOneLevel) {
  // Through a half-float bitmap in the wider space and back. (An 8-bit
  // bitmap in between cannot promise one level: near the edge of sRGB's
  // gamut half a level of P3 is several levels of sRGB.)
  ProfilePtr p3 = ProfilePtr::Adopt(NewColorProfile(DisplayP3Data(), u"P3"));
  SysPtr original = ColourGrid();
  auto there = TRefPtr<TColorTransform>::Adopt(CreateColorTransform(GetSRGBColorProfile(), p3.get()));
  auto back = TRefPtr<TColorTransform>::Adopt(CreateColorTransform(p3.get(), GetSRGBColorProfile()));
  ASSERT_NE(there, nullptr);
  ASSERT_NE(back, nullptr);
  // Both transforms work from one bitmap to another here, so the original stays untouched for the
  // comparison.
  SysPtr wide = NewSys(original->Width, original->Height, pfA16R16G16B16());
  there->TransformBitmapTo(wide.get(), original.get());
  SysPtr restored = NewSys(original->Width, original->Height, pfR8G8B8());
  back->TransformBitmapTo(restored.get(), wide.get());
  EXPECT_LE(MaxDifference(restored.get(), original.get()), 1);

  // In place in 8 bits the colours do move.
  SysPtr work = NewSys(original->Width, original->Height, pfR8G8B8());
  work->CopyFrom(original.get());
  there->TransformBitmap(work.get());
  // This shows that the outward transform really changes colours; otherwise the round trip above
  // would pass without converting anything.
  EXPECT_GT(MaxDifference(work.get(), original.get()), 5);
}

TEST(ColorProfiles, ChannelOrderAndAlpha) {
  // Red into FunkyRGB comes out in its blue channel; a red-first format gets
  // the same colours as a blue-first one, and alpha rides along.
  TColorProfile* funky = GetBuiltInColorProfile(u"FunkyRGB");
  SysPtr bgra = NewSys(2, 1, pfA8R8G8B8()), rgba = NewSys(2, 1, pfA8B8G8R8());
  bgra->Row32(0)[0] = MakeFColorA(255, 0, 0, 77);
  bgra->Row32(0)[1] = MakeFColorA(10, 200, 90, 255);
  // CopyFrom translates between the channel orders, so both bitmaps start with the same colours in
  // different byte positions.
  rgba->CopyFrom(bgra.get());
  const TRect all = Rect(0, 0, 2, 1);
  // The target profile is passed before the source profile. Source and destination are the same
  // bitmap, so this also covers converting in place.
  ASSERT_TRUE(ConvertBitmapICC(bgra.get(), bgra.get(), all, {0, 0}, funky->Data, GetSRGBColorProfile()->Data, 0));
  ASSERT_TRUE(ConvertBitmapICC(rgba.get(), rgba.get(), all, {0, 0}, funky->Data, GetSRGBColorProfile()->Data, 0));
  const TFColorA red = bgra->Row32(0)[0];
  EXPECT_GT(BlueOf(red), 240);
  EXPECT_LT(RedOf(red), 20);
  // Alpha is no colour and must come through unchanged, so it is compared exactly while the
  // colours get some room.
  EXPECT_EQ(AlphaOf(red), 77);
  // Brings the red-first result back into blue-first order, since MaxDifference compares bytes by
  // position.
  SysPtr check = NewSys(2, 1, pfA8R8G8B8());
  check->CopyFrom(rgba.get());
  EXPECT_LE(MaxDifference(check.get(), bgra.get()), 1);

  // Without alpha in the source, the destination's alpha becomes opaque.
  SysPtr rgb = NewSys(2, 1, pfR8G8B8());
  rgb->Row24(0)[0] = MakeFColor(255, 0, 0);
  SysPtr out = NewSys(2, 1, pfA8R8G8B8());
  ASSERT_TRUE(ConvertBitmapICC(out.get(), rgb.get(), all, {0, 0}, funky->Data, GetSRGBColorProfile()->Data, 0));
  EXPECT_EQ(AlphaOf(out->Row32(0)[0]), 255);
  EXPECT_GT(BlueOf(out->Row32(0)[0]), 240);
}

TEST(ColorProfiles, HalfFloatDestination) {
  SysPtr rgb = NewSys(2, 1, pfR8G8B8());
  // Only the first pixel is painted; the second stays black and is checked through p[4] below.
  rgb->Row24(0)[0] = MakeFColor(255, 255, 255);
  SysPtr half = NewSys(2, 1, pfA16R16G16B16());
  const auto& srgb = GetSRGBColorProfile()->Data;
  // The same profile on both sides still converts and returns true, unlike CreateColorTransform,
  // which returns null for equal profiles. Only the number format changes, so 255 has to become
  // 1.0.
  ASSERT_TRUE(ConvertBitmapICC(half.get(), rgb.get(), Rect(0, 0, 2, 1), {0, 0}, srgb, srgb, 0));
  const uint16_t* p = half->Row16(0);
  EXPECT_NEAR(p[0], 0x3C00, 2);  // 1.0
  EXPECT_NEAR(p[2], 0x3C00, 2);
  EXPECT_EQ(p[3], 0x3C00);  // opaque
  EXPECT_EQ(p[4], 0);       // black
}

// Every pair of formats the conversion takes, through an identity transform:
// pure red stays red whatever order either side keeps its channels in.
TEST(ColorProfiles, RedStaysRedBetweenEveryFormatPair) {
  TPixelFormat* const formats[] = {pfR8G8B8(),   pfB8G8R8(),   pfA8R8G8B8(), pfA8B8G8R8(),
                                   pfX8B8G8R8(), pfA8r8g8b8(), pfA8b8g8r8(), pfA16R16G16B16()};
  // Half floats are blue, green, red, alpha in memory; 0x3C00 is 1.0.
  auto paintRed = [](TSysBitmap* b) {
    if (b->PixelFormat == pfA16R16G16B16()) {
      // Half floats are written directly, so the check of this format does not depend on CopyFrom;
      // the 8-bit formats are painted through it.
      const uint16_t red[4] = {0, 0, 0x3C00, 0x3C00};
      std::memcpy(b->Row16(0), red, sizeof red);
      return;
    }
    SysPtr red = NewSys(1, 1, pfA8R8G8B8());
    red->Row32(0)[0] = MakeFColorA(255, 0, 0, 255);
    b->CopyFrom(red.get());
  };
  auto describe = [](TSysBitmap* b) {
    if (b->PixelFormat == pfA16R16G16B16()) {
      const uint16_t* p = b->Row16(0);
      // Non-negative halves sort like their bit patterns, so integer comparisons work. The red
      // bounds are about 0.992 and 1.016, and 0x2000 is 1/128, or two 8-bit levels. A negative
      // value has its top bit set and fails the last bound.
      const bool red = p[2] >= 0x3BF0 && p[2] <= 0x3C10 && p[1] < 0x2000 && p[0] < 0x2000 && p[3] == 0x3C00;
      return std::string(red ? "red" : "not red") + " (half B " + std::to_string(p[0]) + " G " +
             std::to_string(p[1]) + " R " + std::to_string(p[2]) + " A " + std::to_string(p[3]) + ")";
    }
    SysPtr check = NewSys(1, 1, pfA8R8G8B8());
    check->CopyFrom(b);
    const TFColorA c = check->Row32(0)[0];
    // Opaque too where the format keeps alpha.
    const bool red = RedOf(c) >= 250 && GreenOf(c) <= 5 && BlueOf(c) <= 5 &&
                     (!b->PixelFormat->HasAlpha || AlphaOf(c) == 255);
    return std::string(red ? "red" : "not red") + " (R " + std::to_string(RedOf(c)) + " G " +
           std::to_string(GreenOf(c)) + " B " + std::to_string(BlueOf(c)) + " A " + std::to_string(AlphaOf(c)) +
           ")";
  };
  const auto& srgb = GetSRGBColorProfile()->Data;
  for (TPixelFormat* from : formats)
    for (TPixelFormat* to : formats) {
      // Names the pair in every failure message, since the loops run through 64 combinations on
      // the same lines.
      SCOPED_TRACE(from->Name + " -> " + to->Name);
      ASSERT_TRUE(IsLcmsFormat(from) && IsLcmsFormat(to));
      SysPtr source = NewSys(1, 1, from), dest = NewSys(1, 1, to);
      paintRed(source.get());
      // Checks the painted source first, so that a later failure points to the conversion. Four
      // characters are enough to tell "red " from "not ".
      ASSERT_EQ(describe(source.get()).substr(0, 4), "red ");
      ASSERT_TRUE(ConvertBitmapICC(dest.get(), source.get(), Rect(0, 0, 1, 1), {0, 0}, srgb, srgb, 0));
      EXPECT_EQ(describe(dest.get()).substr(0, 4), "red ") << describe(dest.get());
    }

  // Half floats hold straight colour: a premultiplied source is restored on
  // the way (half-transparent full red is red 1.0 at alpha 0.5).
  SysPtr premul = NewSys(1, 1, pfA8r8g8b8()), half = NewSys(1, 1, pfA16R16G16B16());
  premul->Row32(0)[0] = MakeFColorA(128, 0, 0, 128);
  ASSERT_TRUE(ConvertBitmapICC(half.get(), premul.get(), Rect(0, 0, 1, 1), {0, 0}, srgb, srgb, 0));
  // Red 128 over alpha 128 is 1.0 once the premultiplication is undone. Dividing by alpha enlarges
  // rounding errors, hence a wider tolerance than for alpha itself.
  EXPECT_NEAR(half->Row16(0)[2], 0x3C00, 16);
  EXPECT_NEAR(half->Row16(0)[3], 0x3804, 2);  // 128 / 255
}

TEST(ColorProfiles, CorruptProfilesAreRejected) {
  // The fixed seed gives the same junk on each run.
  std::mt19937 rng(3);
  std::vector<uint8_t> junk(600);
  for (auto& b : junk) b = static_cast<uint8_t>(rng());
  // 200 bytes keep the whole 128-byte header but cut the profile off soon after it, so a check of
  // the header alone would not notice.
  std::vector<uint8_t> truncated(GetSRGBColorProfile()->Data.begin(), GetSRGBColorProfile()->Data.begin() + 200);
  std::vector<uint8_t> badTags = GetSRGBColorProfile()->Data;
  // The tag count in bytes 128 to 131 stays intact; only the entries after it are spoiled.
  for (size_t i = 132; i < 400 && i < badTags.size(); ++i) badTags[i] = 0xEE;  // the tag table
  for (const auto* data : {&junk, &truncated, &badTags}) {
    SysPtr b = ColourGrid();
    SysPtr copy = NewSys(b->Width, b->Height, pfR8G8B8());
    copy->CopyFrom(b.get());
    // A rejected profile must give false and leave the bitmap as it was, even when converting in
    // place.
    EXPECT_FALSE(ConvertBitmapICC(b.get(), b.get(), RectOfSize(b->GetSize()), {0, 0}, *data,
                                  GetSRGBColorProfile()->Data, 0));
    EXPECT_EQ(MaxDifference(b.get(), copy.get()), 0);
    // The text starts out non-empty to show that a failed lookup clears it.
    String text = u"x";
    ProfileDescription(text, *data);
    EXPECT_TRUE(text.empty());
    // Making a profile or a transform from bad data still succeeds; the failure shows only on use,
    // where pixels and colours pass through unchanged.
    ProfilePtr p = ProfilePtr::Adopt(NewColorProfile(*data, u"bad"));
    auto t = TRefPtr<TColorTransform>::Adopt(CreateColorTransform(nullptr, p.get()));
    ASSERT_NE(t, nullptr);
    t->TransformBitmap(b.get());
    EXPECT_EQ(MaxDifference(b.get(), copy.get()), 0);
    TFColor c;
    TransformColor(p.get(), c, MakeFColor(1, 2, 3));
    EXPECT_EQ(c, MakeFColor(1, 2, 3));
  }
}

TEST(ColorProfiles, FormatsWithoutAPixelType) {
  SysPtr rgb = NewSys(2, 2, pfR8G8B8()), a8 = NewSys(2, 2, pfA8());
  // A marker value that reveals any write to the refused destination.
  a8->Row8(0)[0] = 9;
  const auto& srgb = GetSRGBColorProfile()->Data;
  const auto& adobe = GetBuiltInColorProfile(u"AdobeRGB")->Data;
  // Adobe RGB and sRGB differ, so only the pixel format can be the reason for refusing, first as
  // destination and then as source.
  EXPECT_FALSE(ConvertBitmapICC(a8.get(), rgb.get(), Rect(0, 0, 2, 2), {0, 0}, adobe, srgb, 0));
  EXPECT_FALSE(ConvertBitmapICC(rgb.get(), a8.get(), Rect(0, 0, 2, 2), {0, 0}, adobe, srgb, 0));
  EXPECT_EQ(a8->Row8(0)[0], 9);
  EXPECT_FALSE(IsLcmsFormat(pfB5G6R5()));
  // Format names list the channels from the highest byte down, so B8G8R8 has red first in memory
  // and matches the RGB type of Little CMS.
  EXPECT_EQ(LcmsTypeOfFormat(pfB8G8R8()), static_cast<cmsUInt32Number>(TYPE_RGB_8));
  // Lower-case colour letters mark premultiplied formats.
  EXPECT_EQ(LcmsTypeOfFormat(pfA8r8g8b8()), static_cast<cmsUInt32Number>(TYPE_BGRA_8_PREMUL));
  EXPECT_EQ(LcmsTransformFlags(true, 1, true),
            static_cast<cmsUInt32Number>(cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NULLTRANSFORM));
  // Nothing inside the destination: false.
  EXPECT_FALSE(ConvertBitmapICC(rgb.get(), rgb.get(), Rect(5, 5, 9, 9), {0, 0}, adobe, srgb, 0));
}

TEST(ColorProfiles, SingleColoursThroughTheCube) {
  TFColor c;
  ProfilePtr srgbCopy = ProfilePtr::Share(GetSRGBColorProfile());
  TransformColor(GetSRGBColorProfile(), c, MakeFColor(12, 200, 99));
  EXPECT_EQ(c, MakeFColor(12, 200, 99));
  // CubeReady says that the question of a cube is settled, not that one exists. For sRGB it is set
  // while Cube stays null, so code that sees it set still has to test the pointer.
  EXPECT_TRUE(GetSRGBColorProfile()->CubeReady.load());
  EXPECT_EQ(GetSRGBColorProfile()->Cube, nullptr);
  TransformColor(nullptr, c, MakeFColor(5, 6, 7));  // no display profile: unchanged
  EXPECT_EQ(c, MakeFColor(5, 6, 7));

  ProfilePtr p3 = ProfilePtr::Adopt(NewColorProfile(DisplayP3Data(), u"P3"));
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes only its own element and nothing is
  // reallocated under them.
  std::vector<TFColor> seen(4);
  // The profile is new and has no cube yet, so the four threads compete for its first use; all
  // must get the same colour.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] { TransformColor(p3.get(), seen[static_cast<size_t>(t)], MakeFColor(255, 0, 0)); });
  for (auto& th : threads) th.join();
  for (const TFColor& s : seen) EXPECT_EQ(s, seen[0]);
  ASSERT_NE(p3->Cube, nullptr);
  // The cube has 32 nodes per channel, laid out 32 wide with 32 * 32 = 1024 rows.
  EXPECT_EQ(p3->Cube->GetSize(), (TSize{32, 1024}));

  // The cube agrees with converting the colours themselves.
  auto t = TRefPtr<TColorTransform>::Adopt(CreateColorTransform(nullptr, p3.get()));
  SysPtr grid = ColourGrid();
  SysPtr direct = NewSys(grid->Width, grid->Height, pfR8G8B8());
  t->TransformBitmapTo(direct.get(), grid.get());
  // Most grid levels fall between nodes, which are about 8.2 levels apart: 37 * 31 / 255 is
  // roughly 4.5, halfway between nodes 4 and 5. The tolerance of 2 covers interpolation and
  // rounding.
  for (int y = 0; y < grid->Height; ++y)
    for (int x = 0; x < grid->Width; ++x) {
      TransformColor(p3.get(), c, grid->Row24(y)[x]);
      const TFColor want = direct->Row24(y)[x];
      ASSERT_NEAR(c.R, want.R, 2) << x << "," << y;
      ASSERT_NEAR(c.G, want.G, 2);
      ASSERT_NEAR(c.B, want.B, 2);
    }
  // Lattice corners come from single nodes.
  TransformColor(p3.get(), c, MakeFColor(255, 255, 255));
  // White is the last node of all, column 31 of row 31 * 32 + 31 = 1023, and must match exactly
  // because nothing is interpolated there.
  EXPECT_EQ(c, p3->Cube->Row24(31 * 32 + 31)[31]);
}

TEST(ColorProfiles, RenderingIntentReachesLittleCMS) {
  // A profile with a D50 white: relative colorimetric keeps white white,
  // absolute colorimetric shows the bluer D65 white of sRGB.
  const auto data = RGBProfileData({0.3457, 0.3585, 1.0}, {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}},
                                   cmsBuildGamma(nullptr, 2.2));
  ProfilePtr warm = ProfilePtr::Adopt(NewColorProfile(data, u"D50"));
  TFColor white[2];
  for (int i = 0; i < 2; ++i) {
    // Each round makes a new transform, so the intent is set before its first use.
    auto t = TRefPtr<TColorTransform>::Adopt(CreateColorTransform(nullptr, warm.get()));
    auto* icc = dynamic_cast<TICCColorTransform*>(t.get());
    ASSERT_NE(icc, nullptr);
    icc->Intent = i == 0 ? INTENT_RELATIVE_COLORIMETRIC : INTENT_ABSOLUTE_COLORIMETRIC;
    icc->BlackPointCompensation = true;
    SysPtr b = NewSys(1, 1, pfR8G8B8());
    b->Row24(0)[0] = MakeFColor(255, 255, 255);
    icc->TransformBitmap(b.get());
    white[i] = b->Row24(0)[0];
  }
  EXPECT_EQ(white[0], MakeFColor(255, 255, 255));
  // Absolute colorimetric keeps the difference between the two whites, so white is no longer
  // neutral and blue stands clearly above red.
  EXPECT_GT(white[1].B, white[1].R + 10);
}

// Loaders for the profile registry: one that reads and declines, one that
// takes whatever it gets and records where it started.
int64_t SeenAt = -1;
TColorProfile* Decliner(TStream* s, const String&) {
  uint8_t buf[10];
  // Moves the stream on purpose before declining, so that the registry has to put the position
  // back for the next loader.
  s->Read(buf, 10, 10);
  return nullptr;
}
TColorProfile* Taker(TStream* s, const String&) {
  SeenAt = s->GetPosition();
  // Takes the bytes from the current position to the end, not the whole stream.
  std::vector<uint8_t> data(static_cast<size_t>(s->GetSize() - SeenAt));
  s->Read(data.data(), static_cast<int32_t>(data.size()), static_cast<int32_t>(data.size()));
  // The name is left empty so that the registry has to fill it in; the test expects the file name
  // there.
  return NewColorProfile(data, String());
}

TEST(ColorProfiles, ProfileLoaderRegistry) {
  // An empty extension list matches any file name, so this loader gets every stream first and
  // declines it.
  RegisterColorProfileLoader(Decliner, {});
  RegisterColorProfileLoader(Taker, {u".icc"});
  TRefPtr<TStringStream> s = MakeRef<TStringStream>(std::string(40, 'z'));
  // Starting at 5 in a stream of 40 bytes leaves 35 for the loader. It also tells putting the
  // position back apart from rewinding to 0.
  s->SetPosition(5);
  // The upper-case extension still has to match the registered ".icc".
  ProfilePtr p = ProfilePtr::Adopt(LoadColorProfile(s.get(), u"a.ICC"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(SeenAt, 5);  // put back after the loader that declined
  EXPECT_EQ(p->Name, u"a.ICC");
  EXPECT_EQ(p->Data.size(), 35u);
  EXPECT_EQ(LoadColorProfile(s.get(), u"a.jpg"), nullptr);  // only the decliner matches

  const std::string dir = testsupport::MakeTempDir("icc");
  testsupport::WriteFile(dir + "/x.icc", "0123456789abcdef");
  ProfilePtr f = ProfilePtr::Adopt(LoadColorProfileFromFile(Utf8ToUnicode(dir + "/x.icc")));
  ASSERT_NE(f, nullptr);
  // The file loader goes through the same registry, and Taker receives all 16 bytes of the file.
  EXPECT_EQ(f->Data.size(), 16u);
  // A file that cannot be opened gives null, even though its extension has a loader.
  EXPECT_EQ(LoadColorProfileFromFile(Utf8ToUnicode(dir + "/missing.icc")), nullptr);
}

}  // namespace
