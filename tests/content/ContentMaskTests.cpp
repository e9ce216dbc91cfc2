/*
 * Checks the masks and normal maps drawn from a text key. Make runs a key through a generator and
 * wraps the image in TMask, which reads the pixels back as 24-bit colour. A key's fields are
 * width, height, kind, P1, P2, P3, angle, phase offset and orientation; kinds 0 and 1 give grey
 * shapes, 2 to 4 normals and 5 noise. The tests sample pixels whose value follows from the
 * geometry, or compare whole pictures byte by byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "imaging/SysBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "content/tqMaskGenerator.h"

namespace {

String U(const char* s) {
  String r;
  for (; *s; ++s) r.push_back(char16_t(*s));
  return r;
}

// Holds the image for as long as the raw Bits pointer from its store is in use. Without an image
// Bits stays null, and the readers below need it set.
struct TMask {
  TImagePtr Image;
  TSysBitmap* Bits = nullptr;
  explicit TMask(TImagePtr image) : Image(std::move(image)) {
    if (Image)
      Bits = dynamic_cast<TSysBitmap*>(Image->Store->GetBitmap(0, pfR8G8B8(), TSysBitmap::ClassInfo()));
  }
  // Red, green, blue of a pixel.
  std::array<int32_t, 3> At(int32_t x, int32_t y) const {
    const uint8_t* p = Bits->Row8(y) + size_t(x) * 3;
    return {p[2], p[1], p[0]};
  }
  int32_t Grey(int32_t x, int32_t y) const { return At(x, y)[0]; }
  std::string Bytes() const {
    std::string s;
    // Takes only the pixel bytes of each row, so padding at a row's end cannot make equal pictures
    // differ.
    for (int32_t y = 0; y < Bits->Height; ++y) s.append(reinterpret_cast<const char*>(Bits->Row8(y)), size_t(Bits->Width) * 3);
    return s;
  }
};

TMask Make(const char* key, TProgressFunc stop = nullptr) {
  TKivMaskGenerator g(std::move(stop));
  return TMask(g.RenderPresetKey(U(key)));
}

// A normal straight out of the surface: red and green at their middle, blue full.
const std::array<int32_t, 3> kFlat{128, 128, 255};

}  // namespace

TEST(MaskKey, RoundTripAndFallbacks) {
  TPresetMaskParams p;
  p.Kind = 3, p.P1 = 12.5f, p.P2 = 3, p.P3 = -0.1f, p.PhaseOffset = true, p.Angle = 45, p.Width = 64, p.Height = 32;
  p.Orientation = 2;
  const String key = MakePresetMaskKey(p);
  // -0.1f is written with the digits of its double value, so it reads back as the same float.
  EXPECT_EQ(key, U("PresetedMask:64:32:3:12.5:3:-0.1000000014901161:45:1:2"));
  TPresetMaskParams q;
  ParsePresetMaskKey(q, key);
  EXPECT_EQ(MakePresetMaskKey(q), key);

  // A field that is unreadable or out of range gets a fixed default, such as width 512 or kind 0,
  // while fields past the end of the key keep what r held before. Without the full prefix nothing
  // is touched.
  struct Case {
    const char* Key;
    int32_t W, H, Kind;
    float P1;
    bool Phase;
  } cases[] = {
      {"PresetedMask:abc:  256:9:x:0:0:0:true:0", 512, 256, 0, 0, false},
      {"PresetedMask: 10:20:5: 7.5", 10, 20, 5, 7.5f, true},  // the rest keeps its values
      {"PresetedMask:", 512, 88, 2, 1, true},  // one empty field
      {"Pre", 77, 88, 2, 1, true},
  };
  for (const Case& c : cases) {
    TPresetMaskParams r;
    r.Width = 77, r.Height = 88, r.Kind = 2, r.P1 = 1, r.PhaseOffset = true;
    ParsePresetMaskKey(r, U(c.Key));
    EXPECT_EQ(r.Width, c.W) << c.Key;
    EXPECT_EQ(r.Height, c.H) << c.Key;
    EXPECT_EQ(r.Kind, c.Kind) << c.Key;
    EXPECT_EQ(r.P1, c.P1) << c.Key;
    EXPECT_EQ(r.PhaseOffset, c.Phase) << c.Key;
  }
}

TEST(MaskKey, SizesAreClamped) {
  // The pixel budget is 8192 x 8192 = 67,108,864, which 16384 x 4096 meets exactly. 16384 x 8192
  // is twice that, so both sides shrink by the square root of 2, rounded down: 11585 x 5792.
  struct Case {
    int32_t W, H, EW, EH;
  } cases[] = {{100000, 100000, 8192, 8192}, {0, -5, 1, 1}, {16384, 4096, 16384, 4096}, {16384, 8192, 11585, 5792},
               // Each side on its own: a long thin strip is within the pixel
               // budget but not within a side.
               {100000, 1, 16384, 1}, {1, 100000, 1, 16384}};
  for (const Case& c : cases) {
    const TSize s = ClampPresetMaskSize(c.W, c.H);
    EXPECT_EQ(s.Width, c.EW) << c.W << "x" << c.H;
    EXPECT_EQ(s.Height, c.EH) << c.W << "x" << c.H;
  }
  const TMask tiny = Make("PresetedMask:-3:0:5:0:0:-7:0:0:0");
  ASSERT_TRUE(tiny.Bits);
  EXPECT_EQ(tiny.Bits->Width, 1);
  EXPECT_EQ(tiny.Bits->Height, 1);
}

TEST(MaskShapes, RoundedRectangleFromDiscToSoftEdgedRectangle) {
  const TMask disc = Make("PresetedMask:21:21:0:0:100:0:0:0:0");
  ASSERT_TRUE(disc.Bits);
  EXPECT_EQ(disc.Image->Params.FileName, U("PresetedMask:21:21:0:0:100:0:0:0:0"));
  for (int32_t y = 0; y < 21; ++y)
    for (int32_t x = 0; x < 21; ++x) {
      // The ring between 8 and 11 goes unchecked because the edge is soft there.
      const double d = std::hypot(x - 10, y - 10);
      if (d < 8) {
        EXPECT_EQ(disc.Grey(x, y), 255) << x << "," << y;
      }
      if (d > 11) {
        EXPECT_EQ(disc.Grey(x, y), 0) << x << "," << y;
      }
    }
  // With P2 at 0 the corners stay square, and the soft edge shows as one black pixel all round.
  const TMask rect = Make("PresetedMask:8:6:0:0:0:0:0:0:0");
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const bool edge = x == 0 || y == 0 || x == 7 || y == 5;
      EXPECT_EQ(rect.Grey(x, y), edge ? 0 : 255) << x << "," << y;
    }
}

TEST(MaskShapes, CornerRadiusBeyondTheRangeIsClamped) {
  // P2 is held to 0 to 100, so each extreme must match its limit byte for byte.
  EXPECT_EQ(Make("PresetedMask:21:21:0:0:-1e20:0:0:0:0").Bytes(), Make("PresetedMask:21:21:0:0:0:0:0:0:0").Bytes());
  EXPECT_EQ(Make("PresetedMask:21:21:0:0:1e20:0:0:0:0").Bytes(), Make("PresetedMask:21:21:0:0:100:0:0:0:0").Bytes());
}

TEST(MaskShapes, EllipseWithoutFeatherHasAHardEdge) {
  const TMask e = Make("PresetedMask:20:10:1:0:0:0:0:0:0");
  ASSERT_TRUE(e.Bits);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) EXPECT_TRUE(e.Grey(x, y) == 0 || e.Grey(x, y) == 255);
  EXPECT_EQ(e.Grey(10, 5), 255);
  EXPECT_EQ(e.Grey(0, 0), 0);
  const TMask soft = Make("PresetedMask:40:40:1:50:0:0:0:0:0");
  EXPECT_GT(soft.Grey(20, 20), 250);
  // This pixel is 13 rows above the centre of a radius of 20, inside the band that a P1 of 50
  // softens.
  const int32_t mid = soft.Grey(20, 7);
  EXPECT_GT(mid, 0);
  EXPECT_LT(mid, 255);
}

TEST(MaskNormals, LensAndRipplesAreFlatOutsideTheirCircle) {
  for (const char* key : {"PresetedMask:32:32:2:50:0:0:0:0:0", "PresetedMask:32:32:4:0:3:0:0:0:0"}) {
    const TMask m = Make(key);
    ASSERT_TRUE(m.Bits) << key;
    EXPECT_EQ(m.At(0, 0), kFlat) << key;
    EXPECT_EQ(m.At(31, 31), kFlat) << key;
    EXPECT_EQ(m.At(31, 0), kFlat) << key;
  }
  // The ripple's centre pixel has no direction: flat.
  EXPECT_EQ(Make("PresetedMask:32:32:4:0:3:0:0:0:0").At(16, 16), kFlat);
  // A lens tilts towards its centre: left of it the normal points left.
  const TMask lens = Make("PresetedMask:32:32:2:50:0:0:0:0:0");
  // Columns 10 and 22 lie six to either side of 16, so red must cross 128 between them.
  EXPECT_GT(lens.At(10, 16)[0], 128);
  EXPECT_LT(lens.At(22, 16)[0], 128);
}

TEST(MaskNormals, WavesWithPhaseOffsetAreFlatAtTheOrigin) {
  const TMask w = Make("PresetedMask:40:8:3:0:2:10:30:1:0");
  EXPECT_EQ(w.At(0, 0), kFlat);
  // Guards against a mask that is flat everywhere, which would pass the other checks.
  EXPECT_NE(w.At(5, 0), kFlat);
  // Across the width: every row is alike.
  EXPECT_EQ(w.At(5, 0), w.At(5, 7));
  // Orientation 1 runs the waves down the height, so here a row is alike from left to right.
  const TMask down = Make("PresetedMask:8:40:3:0:2:10:30:1:1");
  EXPECT_EQ(down.At(0, 5), down.At(7, 5));
}

TEST(MaskNoise, SeedsRepeatAndStayInRange) {
  const TMask a = Make("PresetedMask:24:24:5:20:2:1.5:0:0:0");
  const TMask b = Make("PresetedMask:24:24:5:20:2:1.5:0:0:0");
  // P2 is the scale and P3 the seed; c differs from a and b in the seed alone.
  const TMask c = Make("PresetedMask:24:24:5:20:2:2.5:0:0:0");
  EXPECT_EQ(a.Bytes(), b.Bytes());
  EXPECT_NE(a.Bytes(), c.Bytes());
  // Scales below 1 are 1.
  EXPECT_EQ(Make("PresetedMask:24:24:5:20:0.1:1:0:0:0").Bytes(), Make("PresetedMask:24:24:5:20:0:1:0:0:0").Bytes());
  // Negative and huge seeds are brought into range.
  const TMask neg = Make("PresetedMask:24:24:5:20:2:-1234567.5:0:0:0");
  const TMask huge = Make("PresetedMask:24:24:5:20:2:1e30:0:0:0");
  ASSERT_TRUE(neg.Bits);
  ASSERT_TRUE(huge.Bits);
  EXPECT_EQ(neg.Bytes(), Make("PresetedMask:24:24:5:20:2:-1234567.5:0:0:0").Bytes());
}

TEST(MaskGeneration, AStopLeavesTheRemainingRowsBlack) {
  int32_t rows = 0;
  // The third call answers false. Row 2 is still drawn, and from row 3 on the bitmap keeps its
  // black.
  const TMask m = Make("PresetedMask:10:10:0:0:0:0:0:0:0", [&rows](float) { return ++rows < 3; });
  ASSERT_TRUE(m.Bits);
  EXPECT_EQ(m.Grey(5, 2), 255);
  EXPECT_EQ(m.Grey(5, 3), 0);
  EXPECT_EQ(m.Grey(5, 9), 0);
}
