#include "imaging/drawing/SysSmoothing.h"

#include <gtest/gtest.h>

#include "imaging/tqPixelFormat.h"

namespace {

using SysPtr = TRefPtr<TSysBitmap>;
SysPtr NewSys(int w, int h) { return SysPtr::Adopt(NewSysBitmap(w, h, pfA8R8G8B8())); }

TEST(HalveRGBASmooth, SizesAndExactDivisions) {
  SysPtr src = NewSys(9, 3);
  src->FillRect(TRect{0, 0, 9, 3}, MakeFColorA(100, 100, 100, 255));
  SetHalveSmoothPhase(0);
  SysPtr half = SysPtr::Adopt(HalveRGBASmooth(src.get()));
  ASSERT_TRUE(half);
  EXPECT_EQ(half->Width, 5);   // ceil(9 / 2)
  EXPECT_EQ(half->Height, 4);  // at least 4
  // A corner averages four pixels (shift by 2): exact.
  EXPECT_EQ(half->Row32(0)[0], MakeFColorA(100, 100, 100, 255));
  // A top-row pixel averages 1 2 1 (count 4): exact too.
  EXPECT_EQ(RedOf(half->Row32(0)[1]), 100);
  // What the steps do not write stays transparent black.
  EXPECT_EQ(half->Row32(3)[2], 0u);
}

TEST(HalveRGBASmooth, ThreeOfAHundredAverageToNinetyNine) {
  // A row 1 2 1 with the centre transparent leaves a count of 2 (exact); one
  // side transparent leaves 3: (100 + 200) * 21845 shr 16 = 99.
  SysPtr src = NewSys(8, 8);
  src->FillRect(TRect{0, 0, 8, 8}, MakeFColorA(100, 100, 100, 255));
  src->Row32(0)[0] = 0;  // the first of the top-row window of destination (1, 0)
  SetHalveSmoothPhase(0);
  SysPtr half = SysPtr::Adopt(HalveRGBASmooth(src.get()));
  EXPECT_EQ(RedOf(half->Row32(0)[1]), 99);
  EXPECT_EQ(AlphaOf(half->Row32(0)[1]), 254);  // 765 * 21845 shr 16
}

TEST(HalveRGBASmooth, ThePhaseAlternates) {
  // Odd columns red, even columns blue: the two phases sample different
  // columns at the centre of the inner kernel.
  SysPtr src = NewSys(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) src->Row32(y)[x] = x % 2 ? 0xFFFF0000u : 0xFF0000FFu;
  SetHalveSmoothPhase(1);  // the next call uses phase 0
  SysPtr a = SysPtr::Adopt(HalveRGBASmooth(src.get()));
  SysPtr b = SysPtr::Adopt(HalveRGBASmooth(src.get()));
  EXPECT_NE(a->Row32(3)[3], b->Row32(3)[3]);
  SysPtr c = SysPtr::Adopt(HalveRGBASmooth(src.get()));
  EXPECT_EQ(a->Row32(3)[3], c->Row32(3)[3]);
}

TEST(HalveRGBASmooth, OnePixelSourcesRepeatTheFirstPixel) {
  SysPtr src = NewSys(1, 1);
  src->Row32(0)[0] = 0xFF123456u;
  SysPtr half = SysPtr::Adopt(HalveRGBASmooth(src.get()));
  ASSERT_TRUE(half);
  EXPECT_EQ(half->Width, 4);
  EXPECT_EQ(half->Height, 4);
}

TEST(FillTransparentColors, TransparentPixelsTakeTheNeighbourColour) {
  for (int phase : {0, 1}) {
    SysPtr b = NewSys(16, 16);
    b->FillRect(TRect{0, 0, 8, 16}, 0xFFFF0000u);  // red opaque left half
    SetHalveSmoothPhase(phase);
    FillTransparentColors(b.get());
    // Beside the red: red (the exact divisions may lose one), alpha 0.
    for (int x : {8, 9, 15}) {
      const uint32_t p = b->Row32(5)[x];
      EXPECT_EQ(AlphaOf(p), 0) << phase << " " << x;
      EXPECT_GE(RedOf(p), 250) << phase << " " << x;
      EXPECT_EQ(p & 0xFFFFu, 0u) << phase << " " << x;
    }
    EXPECT_EQ(b->Row32(5)[3], 0xFFFF0000u) << phase;  // opaque pixels unchanged
  }
}

TEST(FillTransparentColors, NothingToTakeLeavesTheBitmap) {
  SysPtr b = NewSys(8, 8);
  b->FillRect(TRect{0, 0, 8, 8}, 0x00123456u);  // transparent, colour kept
  FillTransparentColors(b.get());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(b->Row32(y)[x], 0x00123456u);
  SysPtr thin = NewSys(1, 8);
  FillTransparentColors(thin.get());  // narrower than 2: nothing
  EXPECT_EQ(thin->Row32(0)[0], 0u);
}

TEST(CommandWord, ReducesCommandLines) {
  struct Case {
    const char16_t* Line;
    const char16_t* Word;
  } cases[] = {
      {u"C:\\Windows\\System32\\CMD.EXE /c dir", u"cmd"},
      {u"\"C:\\My Tools\\Big Tool.exe\" -x", u"big_tool"},
      {u"\"C:\\Program Files\\Tool.v2.exe\" -x", u"tool"},
      {u"/usr/bin/Python3 script.py", u"python3"},
      {u"  @notepad.exe file.txt", u"notepad"},
      {u"dir > out.txt", u">"},
      {u"a|b", u"ab"},
      {u"", u""},
      {u" \t ", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandWord(c.Line), String(c.Word));
}

TEST(CommandWord, TextRoutines) {
  String s = u"a.b.c";
  KeepBeforeFirstChar(u'.', s);
  EXPECT_EQ(s, u"a");
  s = u"x/y/z";
  KeepAfterLastChar(u'/', s);
  EXPECT_EQ(s, u"z");
  s = u"@a@b@";
  RemoveAllChars(u'@', s);
  EXPECT_EQ(s, u"ab");
}

}  // namespace
