/*
 * Checks the bitmap classes on small images: which class the factory makes, cloning, views onto
 * foreign rows, clipped and overlapping copies, format conversion, progress calls, premultiplying
 * and filling. Many tests take their source from Numbered, whose pixel values spell out their own
 * coordinates, so a result shows which source pixel landed where. System and direct bitmaps are
 * often put through the same operation. One test replaces the global BitmapFactory, which
 * NewSysBitmap depends on, and has to put it back for the tests that follow.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/FastDIB.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqBitmap.h"

namespace {

using SysPtr = TRefPtr<TSysBitmap>;

SysPtr NewSys(int w, int h, TPixelFormat* f) { return SysPtr::Adopt(NewSysBitmap(w, h, f)); }

// A 32-bit bitmap whose pixel (x, y) is the value 0xFF000000 | y << 8 | x.
SysPtr Numbered(int w, int h) {
  SysPtr b = NewSys(w, h, pfA8R8G8B8());
  // Pixel (3, 2) is 0xFF000203: blue 3, green 2, red 0. Both coordinates must stay below 256, or
  // they would spill into the next channel.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->Row32(y)[x] = 0xFF000000u | static_cast<uint32_t>(y << 8 | x);
  return b;
}

TEST(BitmapFactory, ClassesItMakes) {
  struct Case {
    TBitmapClass asked;
    TBitmapClass made;
  } cases[] = {
      {TDirectBitmap::ClassInfo(), TDirectBitmap::ClassInfo()},
      {TBitmap::ClassInfo(), TSysDirectWrapper::ClassInfo()},
      {TSysBitmap::ClassInfo(), TSysDirectWrapper::ClassInfo()},
      {nullptr, TSysDirectWrapper::ClassInfo()},
      {TSysDirectWrapper::ClassInfo(), TSysDirectWrapper::ClassInfo()},
      {TCropBitmap::ClassInfo(), nullptr},
      {TRefBitmap::ClassInfo(), nullptr},
  };
  for (const Case& c : cases) {
    TRefPtr<TBitmap> b = TRefPtr<TBitmap>::Adopt(BitmapFactory(3, 2, pfR8G8B8(), c.asked, nullptr, {}));
    // A null class in made means the factory must return nothing. Those rows name a class in
    // asked, so reading its Name is valid here, unlike in the row that asks for nullptr.
    if (!c.made) {
      EXPECT_EQ(b, nullptr) << c.asked->Name;
      continue;
    }
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->ClassType(), c.made);
    EXPECT_EQ(b->GetSize(), (TSize{3, 2}));
    EXPECT_EQ(b->PixelFormat, pfR8G8B8());
  }
  // Without a class this function makes nothing, whereas BitmapFactory above falls back to
  // TSysDirectWrapper.
  EXPECT_EQ(CreateDirectBitmapOfClass(1, 1, pfA8(), nullptr, nullptr, {}), nullptr);
}

TEST(BitmapFactory, NewSysBitmapRefusesAnotherClass) {
  const TBitmapFactoryFunc saved = BitmapFactory;
  BitmapFactory = [](int32_t w, int32_t h, TPixelFormat* f, TBitmapClass, TBitmap* s,
                     const TProgressCallback& p) -> TBitmap* {
    // Ignores the class asked for and makes a TDirectBitmap, which is not a TSysBitmap, so
    // NewSysBitmap has to throw instead of returning it.
    return CreateDirectBitmapOfClass(w, h, f, TDirectBitmap::ClassInfo(), s, p);
  };
  EXPECT_THROW(NewSysBitmap(2, 2, pfA8()), EInvalidCast);
  // EXPECT_THROW lets the test go on after a failure, so this line is reached either way;
  // otherwise later NewSysBitmap calls would throw too.
  BitmapFactory = saved;
}

TEST(Bitmaps, CloningKeepsClassFormatAndPixels) {
  SysPtr src = Numbered(4, 3);
  TRefPtr<TBitmap> copy = TRefPtr<TBitmap>::Adopt(src->Clone());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->ClassType(), TSysDirectWrapper::ClassInfo());
  auto* s = dynamic_cast<TSysBitmap*>(copy.get());
  EXPECT_EQ(s->Row32(2)[3], src->Row32(2)[3]);

  TRefPtr<TBitmap> rgb = TRefPtr<TBitmap>::Adopt(src->CloneEx(pfB8G8R8(), TDirectBitmap::ClassInfo(), {}));
  auto* d = dynamic_cast<TDirectBitmap*>(rgb.get());
  ASSERT_NE(d, nullptr);
  // Pixel (3, 2): blue 3, green 2, red 0; in "B8G8R8" red comes first.
  EXPECT_EQ(d->Rows8.size(), 0u);
  // The fields of Rows24 name byte positions, not the colours of this format: B is byte 0 and
  // holds red 0, R is byte 2 and holds blue 3.
  EXPECT_EQ(d->Rows24[2][3].B, 0);  // memory byte 0 is red
  EXPECT_EQ(d->Rows24[2][3].G, 2);
  EXPECT_EQ(d->Rows24[2][3].R, 3);

  TRefPtr<TCropBitmap> crop = MakeRef<TCropBitmap>(Rect(1, 1, 3, 3), src.get(), false);
  // Crop and reference views refuse to be cloned and return null.
  EXPECT_EQ(crop->Clone(), nullptr);
  TRefPtr<TRefBitmap> ref = MakeRef<TRefBitmap>(src->GetSize(), src->PixelFormat, src->Rows, 0, nullptr, false);
  EXPECT_EQ(ref->Clone(), nullptr);
  // A base class is enough for a match, an unrelated view class is not, and a different format
  // fails even when no class is asked for.
  EXPECT_TRUE(ref->Matches(pfA8R8G8B8(), TSysBitmap::ClassInfo()));
  EXPECT_FALSE(ref->Matches(pfA8R8G8B8(), TCropBitmap::ClassInfo()));
  EXPECT_FALSE(ref->Matches(pfR8G8B8(), nullptr));
}

TEST(Bitmaps, CropViewsShareTheSourceRows) {
  SysPtr src = Numbered(5, 4);
  TRefPtr<TCropBitmap> crop = MakeRef<TCropBitmap>(Rect(3, 1, 9, 3), src.get(), false);
  // The rectangle is cut at the source's right edge: columns 3 and 4 of five remain, with rows 1
  // and 2, hence 2 x 2.
  EXPECT_EQ(crop->GetSize(), (TSize{2, 2}));
  EXPECT_EQ(crop->Row32(0)[0], src->Row32(1)[3]);
  // View pixel (1, 1) lies at source (3 + 1, 1 + 1), so the write must show up at (4, 2).
  crop->Row32(1)[1] = 7;
  EXPECT_EQ(src->Row32(2)[4], 7u);
  // A rectangle wholly outside the source gives an empty view, not an error.
  TRefPtr<TCropBitmap> none = MakeRef<TCropBitmap>(Rect(10, 10, 20, 20), src.get(), false);
  EXPECT_EQ(none->GetSize(), (TSize{0, 0}));
  // An owned source lives as long as the view.
  TSysBitmap* owned = NewSysBitmap(2, 2, pfA8());
  TRefPtr<TCropBitmap> holder = MakeRef<TCropBitmap>(Rect(0, 0, 1, 1), owned, true);
  EXPECT_EQ(holder->Owner, owned);
}

TEST(Bitmaps, ReadPixelsIsCutAtTheRowAndTheBuffer) {
  SysPtr src = Numbered(4, 2);
  uint8_t buf[12] = {};
  // The result counts bytes: 10 pixels are asked for from x = 2 of a row of four, so 2 pixels of 4
  // bytes are read.
  EXPECT_EQ(src->ReadPixels(buf, 12, 0, 2, 1, 10), 8);  // two pixels left in the row
  // Writing starts at byte 4 of 12, which leaves 8 bytes. Starting at x = 4, just past the row,
  // reads nothing.
  EXPECT_EQ(src->ReadPixels(buf, 12, 4, 0, 0, 10), 8);  // room for two pixels
  EXPECT_EQ(src->ReadPixels(buf, 12, 0, 4, 0, 1), 0);
  TRefPtr<TDirectBitmap> d = MakeRef<TDirectBitmap>(4, 2, pfA8R8G8B8());
  d->CopyFrom(src.get());
  EXPECT_EQ(d->ReadPixels(buf, 12, 0, 3, 1, 5), 4);
  uint32_t px[4] = {};
  // The offset counts pixels here, not bytes: with 1, the first pixel read goes to px[1]. The
  // result is still in bytes.
  EXPECT_EQ(d->ReadPixels32(px, 1, 1, 1, 2), 8);
  EXPECT_EQ(px[1], 0xFF000101u);
  EXPECT_EQ(px[2], 0xFF000102u);
}

TEST(Bitmaps, CopyClipsBothRectanglesAndShiftsTheSource) {
  SysPtr src = Numbered(4, 4);
  for (bool direct : {false, true}) {
    TRefPtr<TBitmap> dst;
    if (direct) {
      auto d = MakeRef<TDirectBitmap>(3, 3, pfA8R8G8B8());
      // Cutting the target to start at (0, 0) drops one column and two rows, so the source point
      // moves from (1, 1) to (2, 3). Right and bottom edges are exclusive, which leaves 2 x 1
      // pixels.
      d->CopyRect(Rect(-1, -2, 2, 1), src.get(), Point(1, 1));
      dst = d;
    } else {
      auto s = NewSys(3, 3, pfA8R8G8B8());
      s->CopyRect(Rect(-1, -2, 2, 1), src.get(), Point(1, 1), pmNoPremultiply);
      dst = s;
    }
    uint32_t row[3];
    dst->ReadPixels32(row, 0, 0, 0, 3);
    // Dest (0, 0) gets source (2, 3); the copy is 2 x 1 pixels.
    EXPECT_EQ(row[0], 0xFF000302u) << direct;
    EXPECT_EQ(row[1], 0xFF000303u) << direct;
    EXPECT_EQ(row[2], 0u) << direct;
    dst->ReadPixels32(row, 0, 0, 1, 3);
    EXPECT_EQ(row[0], 0u) << direct;
  }
}

TEST(Bitmaps, CopyWithinOneBitmapMovesTheOriginalPixels) {
  // Moving a 3 x 3 block one pixel right and one row down inside a 4 x 4
  // bitmap: every target pixel gets the pixel that stood there before.
  SysPtr original = Numbered(4, 4);
  auto expect = [&](auto pixel, const char* what) {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        // Pixels in row 0 and column 0 lie outside the target and must stay as they were.
        const uint32_t want = x >= 1 && y >= 1 ? original->Row32(y - 1)[x - 1] : original->Row32(y)[x];
        EXPECT_EQ(pixel(x, y), want) << what << " " << x << "," << y;
      }
  };
  SysPtr sys = SysPtr::Adopt(static_cast<TSysBitmap*>(original->Clone()));
  // Source and target overlap. Copying rows from the top down would read row 1 after it had been
  // overwritten, and smear row 0 over the whole block.
  sys->CopyRect(Rect(1, 1, 4, 4), sys.get(), Point(0, 0), pmNoPremultiply);
  expect([&](int x, int y) { return sys->Row32(y)[x]; }, "system");

  // The null format keeps the 32-bit one, so the values can be compared with the original
  // directly.
  auto direct = TRefPtr<TDirectBitmap>::Adopt(
      static_cast<TDirectBitmap*>(original->CloneEx(nullptr, TDirectBitmap::ClassInfo(), {})));
  direct->CopyRect(Rect(1, 1, 4, 4), direct.get(), Point(0, 0));
  expect([&](int x, int y) { return direct->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)]; }, "direct");
}

TEST(Bitmaps, CopyConvertsThroughTheConverters) {
  SysPtr src = NewSys(2, 1, pfR8G8B8());
  src->Row24(0)[0] = MakeFColor(1, 2, 3);
  src->Row24(0)[1] = MakeFColor(4, 5, 6);
  auto d = MakeRef<TDirectBitmap>(2, 1, pfA8R8G8B8());
  d->CopyFrom(src.get());
  EXPECT_EQ(d->Rows32[0][1], MakeFColorA(4, 5, 6, 255));
  SysPtr back = NewSys(2, 1, pfB8G8R8());
  back->CopyFrom(d.get());  // not a system bitmap: read through ReadPixels
  // Red comes first in B8G8R8, so byte 3 is the red of the second pixel, 4.
  EXPECT_EQ(back->Row8(0)[3], 4);
}

TEST(Bitmaps, ProgressOfSystemCopies) {
  SysPtr src = Numbered(4, 4);
  SysPtr dst = NewSys(4, 4, pfA8R8G8B8());
  std::vector<float> calls;
  dst->OnProgress = [&](float v) {
    calls.push_back(v);
    // Returning false stops the copy. The first call comes before any row is copied, and the
    // closing 1.0 is still reported.
    return false;
  };
  dst->CopyFrom(src.get());
  EXPECT_EQ(calls, (std::vector<float>{0.0f, 1.0f}));
  EXPECT_EQ(dst->Row32(0)[0], 0u);  // no row copied

  calls.clear();
  dst->OnProgress = [&](float v) {
    calls.push_back(v);
    return true;
  };
  dst->CopyRect(Rect(5, 0, 9, 4), src.get(), Point(0, 0), pmNoPremultiply);
  EXPECT_TRUE(calls.empty());  // nothing to copy: no progress either
  dst->CopyFrom(src.get());
  // Four rows give steps of a quarter, which float holds exactly, so the values can be compared
  // for equality.
  EXPECT_EQ(calls, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
  EXPECT_EQ(dst->Row32(3)[3], src->Row32(3)[3]);
}

TEST(Bitmaps, PremultiplyingCopies) {
  SysPtr src = NewSys(2, 1, pfA8R8G8B8());
  src->Row32(0)[0] = MakeFColorA(200, 100, 50, 128);
  src->Row32(0)[1] = MakeFColorA(200, 100, 50, 255);
  struct Case {
    TPixelFormat* format;
    int32_t mode;
    TFColorA first;
  } cases[] = {
      {pfA8R8G8B8(), pmExact, MakeFColorA(100, 50, 25, 128)},
      {pfA8R8G8B8(), pmFast, MakeFColorA(100, 50, 25, 128)},
      {pfA8R8G8B8(), pmNoPremultiply, MakeFColorA(200, 100, 50, 128)},
      // Premultiplied once by the converter, not a second time by the flag.
      {pfA8r8g8b8(), pmExact, MakeFColorA(100, 50, 25, 128)},
  };
  // At alpha 128, 200 * 128 / 255 is about 100, and 100 and 50 become 50 and 25. Premultiplying a
  // second time would bring red down to about 50. The opaque second pixel must not change in any
  // mode.
  for (const Case& c : cases) {
    SysPtr dst = NewSys(2, 1, c.format);
    dst->CopyRect(Rect(0, 0, 2, 1), src.get(), Point(0, 0), c.mode);
    EXPECT_EQ(dst->Row32(0)[0], c.first) << c.format->Name << " " << c.mode;
    EXPECT_EQ(dst->Row32(0)[1], MakeFColorA(200, 100, 50, 255));
  }
  SysPtr rgb = NewSys(2, 1, pfR8G8B8());
  // The target has no alpha channel, and the colours arrive unscaled although pmExact is asked
  // for.
  rgb->CopyRect(Rect(0, 0, 2, 1), src.get(), Point(0, 0), pmExact);
  EXPECT_EQ(rgb->Row24(0)[0], MakeFColor(200, 100, 50));
}

// Rows handed in from outside need not start on a 4-byte boundary (a view
// into a packed buffer, the pixels of a DIB inside a file image at byte 54):
// the premultiplying copy and the row routines work on them all the same.
TEST(Bitmaps, PremultiplyingUnalignedRows) {
  SysPtr src = NewSys(3, 2, pfA8R8G8B8());
  for (int y = 0; y < 2; ++y) {
    src->Row32(y)[0] = MakeFColorA(255, 100, 50, 128);
    src->Row32(y)[1] = MakeFColorA(200, 100, 50, 255);
    src->Row32(y)[2] = MakeFColorA(255, 255, 255, 0);
  }
  using Row = std::vector<uint8_t>;
  // Bytes run blue, green, red, alpha. The modes differ in the first pixel's red: 255 at alpha 128
  // is 128 exactly, but 127 in fast mode. Alpha 0 clears the whole pixel.
  const Row exact = {25, 50, 128, 128, 50, 100, 200, 255, 0, 0, 0, 0};
  const Row fast = {25, 50, 127, 128, 50, 100, 200, 255, 0, 0, 0, 0};
  // The largest offset, 54, plus two rows of 12 bytes ends at 78, within these 88 bytes.
  std::vector<uint8_t> memory(64 + 2 * 12);
  for (size_t offset : {1, 2, 3, 54}) {
    uint8_t* at = memory.data() + offset;
    ASSERT_NE(reinterpret_cast<uintptr_t>(at) % 4, 0u);
    TRefPtr<TFastDIB> dib = MakeRef<TFastDIB>();
    ASSERT_TRUE(dib->SetSizeEx(at, 3, -2, 32, 0, 0, 0));  // top-down, rows 12 bytes apart
    // Two ways to reach the same memory: a reference bitmap given its row pointers, and a wrapper
    // around the DIB. The views are declared after dib, so they are destroyed before it.
    SysPtr views[] = {
        SysPtr::Adopt(new TRefBitmap(TSize{3, 2}, pfA8R8G8B8(), TScanLines{at, at + 12}, 12, nullptr, false)),
        SysPtr::Adopt(WrapFastDIB(dib.get(), false))};
    for (const SysPtr& view : views)
      for (int32_t mode : {pmExact, pmFast}) {
        SCOPED_TRACE(std::to_string(offset) + " " + view->ClassType()->Name + (mode == pmExact ? " exact" : " fast"));
        const Row& want = mode == pmExact ? exact : fast;
        // Clears out the previous result, so that a copy that wrote nothing could not pass on old
        // bytes.
        std::fill(memory.begin(), memory.end(), uint8_t{7});
        view->CopyRect(Rect(0, 0, 3, 2), src.get(), Point(0, 0), mode);
        EXPECT_EQ(Row(at, at + 12), want);
        EXPECT_EQ(Row(at + 12, at + 24), want);
        // Then the row routine itself, in place: the untouched source row is put at the unaligned
        // address and must come out like the copy.
        std::memcpy(at, src->Row8(0), 12);
        (mode == pmExact ? PremultiplyRow : PremultiplyRowFast)(reinterpret_cast<uint32_t*>(at), 3);
        EXPECT_EQ(Row(at, at + 12), want);
      }
  }
}

TEST(Bitmaps, FillRectOfDirectBitmaps) {
  auto grey = MakeRef<TDirectBitmap>(3, 2, pfY8());
  // Cut to columns 0 and 1 of row 1, so (2, 1) and row 0 keep their zeros.
  grey->FillRect(Rect(-5, 1, 2, 9), MakeFColorA(30, 60, 90, 255));
  EXPECT_EQ(grey->Rows8[1][0], 60);
  EXPECT_EQ(grey->Rows8[1][1], 60);
  EXPECT_EQ(grey->Rows8[1][2], 0);
  EXPECT_EQ(grey->Rows8[0][0], 0);

  auto x555 = MakeRef<TDirectBitmap>(2, 1, pfB5G5R5X1());
  x555->FillRect(Rect(0, 0, 2, 1), MakeFColorA(255, 255, 255, 255));
  // Three full 5-bit channels give 0x7FFF; the unused top bit stays clear although alpha is 255.
  EXPECT_EQ(x555->Rows16[0][1], 32767);
  auto x565 = MakeRef<TDirectBitmap>(1, 1, pfB5G6R5());
  x565->FillRect(Rect(0, 0, 1, 1), MakeFColorA(255, 0, 8, 255));
  // Red 255 becomes 31 in the top five bits, 0xF800, and blue 8 loses three bits and becomes 1.
  EXPECT_EQ(x565->Rows16[0][0], 0xF801);
  auto rgb = MakeRef<TDirectBitmap>(1, 1, pfR8G8B8());
  rgb->FillRect(Rect(0, 0, 1, 1), MakeFColorA(1, 2, 3, 4));
  EXPECT_EQ(rgb->Rows24[0][0], MakeFColor(1, 2, 3));
  auto argb = MakeRef<TDirectBitmap>(1, 1, pfA8R8G8B8());
  argb->FillRect(Rect(0, 0, 1, 1), MakeFColorA(1, 2, 3, 4));
  EXPECT_EQ(argb->Rows32[0][0], MakeFColorA(1, 2, 3, 4));
}

TEST(Bitmaps, FillRectOfSystemBitmaps) {
  // Wider than the 3,072-byte pattern: the whole row is filled.
  SysPtr wide = NewSys(1000, 3, pfA8R8G8B8());
  wide->FillRect(Rect(0, 1, 1000, 2), MakeFColorA(9, 8, 7, 255));
  // A row is 4,000 bytes, so the pattern has to be laid down more than once; the rows above and
  // below must stay zero.
  for (int x = 0; x < 1000; ++x) ASSERT_EQ(wide->Row32(1)[x], MakeFColorA(9, 8, 7, 255)) << x;
  EXPECT_EQ(wide->Row32(0)[0], 0u);
  EXPECT_EQ(wide->Row32(2)[999], 0u);

  SysPtr rgb = NewSys(1100, 1, pfR8G8B8());  // 3,300 bytes, odd pattern length
  // Covers 1,094 pixels or 3,282 bytes, again more than one pattern. Pixels 4 and 1099 check that
  // neither edge is overrun.
  rgb->FillRect(Rect(5, 0, 1099, 1), MakeFColorA(1, 2, 3, 255));
  EXPECT_EQ(rgb->Row24(0)[4], MakeFColor(0, 0, 0));
  for (int x = 5; x < 1099; ++x) ASSERT_EQ(rgb->Row24(0)[x], MakeFColor(1, 2, 3)) << x;
  EXPECT_EQ(rgb->Row24(0)[1099], MakeFColor(0, 0, 0));

  SysPtr y8 = NewSys(2, 1, pfY8());
  y8->FillRect(Rect(0, 0, 2, 1), MakeFColorA(30, 60, 90, 200));
  // The direct bitmap above got 60 from the same colour at alpha 255, so the two kinds of bitmap
  // fill grey differently.
  EXPECT_EQ(y8->Row8(0)[0], 200);  // grey matches alpha

  SysPtr pm = NewSys(1, 1, pfA8r8g8b8());
  pm->FillRect(Rect(0, 0, 1, 1), MakeFColorA(255, 255, 255, 128));
  // The format holds premultiplied colours, so white at alpha 128 is stored as 255 * 128 / 255 =
  // 128 in each channel.
  EXPECT_EQ(pm->Row32(0)[0], MakeFColorA(128, 128, 128, 128));
}

}  // namespace
