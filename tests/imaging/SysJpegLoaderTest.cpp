/*
 * Checks the bitmap store that LoadJpegStore makes from a JPEG stream. Loading looks at the
 * headers and either declines, with the stream back where it was, or gives a store with size,
 * format and colour profile; damage in the scan data shows up only when a bitmap is requested.
 * Levels 0 to 3 come from the codec, smaller ones by halving. The files are built in memory and
 * some are patched or cut at a marker.
 */
#include <gtest/gtest.h>

#include <set>

#include "imaging/codecs/SysImageCodecs.h"
#include "imaging/codecs/SysJpegLoader.h"
#include "imaging/tqColorProfile.h"
#include "tests/imaging/CodecTestFiles.h"

using namespace codectest;

namespace {

// The local stream reference ends on return, so the store itself has to hold whatever a later
// GetBitmap needs. Prefix puts other bytes before the JPEG.
TRefPtr<TBitmapStore> StoreOf(const Bytes& File, size_t Prefix = 0) {
  TRefPtr<TMemoryStream> s = StreamOf(File, Prefix);
  TImageLoadCallback none;
  return TRefPtr<TBitmapStore>::Adopt(LoadJpegStore(s.get(), u"photo.jpg", false, none));
}

TSysBitmap* Level(TBitmapStore* Store, int L) {
  return dynamic_cast<TSysBitmap*>(Store->GetBitmap(L, nullptr, nullptr));
}

// A stream that claims more bytes than it holds: 3 GiB.
class THugeStream : public TStream {
 public:
  int64_t Pos = 0;
  int64_t GetPosition() override { return Pos; }
  void SetPosition(int64_t P) override { Pos = P; }
  int64_t GetSize() override { return int64_t(3) << 30; }
  void SetSize(int64_t) override {}
  int32_t ReadData(void* Buffer, int32_t, int32_t Offset, int32_t Count) override {
    static const uint8_t head[2] = {0xFF, 0xD8};
    auto* out = static_cast<uint8_t*>(Buffer) + Offset;
    // Only the first two bytes, FF D8, look like a JPEG; the rest reads as zeros. The refusal
    // therefore has to come from the size, which is above 2,147,483,647, the largest signed 32-bit
    // value.
    for (int32_t i = 0; i < Count; ++i) out[i] = Pos + i < 2 ? head[Pos + i] : 0;
    Pos += Count;
    return Count;
  }
  int32_t WriteData(const void*, int32_t, int32_t, int32_t) override { return 0; }
};

}  // namespace

TEST(JpegStore, LevelsOfABaselineFile) {
  TRefPtr<TBitmapStore> store = StoreOf(MakeJpeg({1000, 700, 3, false}));
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.Size.Width, 1000);
  EXPECT_EQ(store->Params.Size.Height, 700);
  EXPECT_EQ(store->Params.PixelFormat, pfR8G8B8());
  EXPECT_EQ(store->Data, nullptr) << "no APP2, no profile";
  // Halves round up at each level: 700 / 8 = 87.5 gives 88, and 125 / 2 = 62.5 gives 63.
  const TSize sizes[] = {{1000, 700}, {500, 350}, {250, 175}, {125, 88}, {63, 44}};
  for (int level = 0; level < 5; ++level) {
    SCOPED_TRACE(level);
    TSysBitmap* b = Level(store.get(), level);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Width, sizes[level].Width);
    EXPECT_EQ(b->Height, sizes[level].Height);
  }
  // Level 4 is no decode of its own: the codec gives nothing for it.
  auto* jpeg = dynamic_cast<TJpegBitmapStore*>(store.get());
  ASSERT_TRUE(jpeg);
  TLevelBitmap item;
  jpeg->LoadLevel(item, 4);
  EXPECT_EQ(item.Bitmap, nullptr);
  jpeg->LoadLevel(item, -1);
  EXPECT_EQ(item.Bitmap, nullptr);
}

TEST(JpegStore, LevelZeroMatchesLibjpeg) {
  const Bytes file = MakeJpeg({120, 90, 3, false});
  TRefPtr<TBitmapStore> store = StoreOf(file);
  ASSERT_TRUE(store);
  TSysBitmap* b = Level(store.get(), 0);
  ASSERT_TRUE(b);
  // The comparison is byte for byte, so the reference needs the same fast integer DCT and the BGR
  // order; another DCT method may round differently.
  TPlainImage plain = PlainDecode(file, JDCT_IFAST, JCS_EXT_BGR);
  for (int y = 0; y < b->Height; ++y)
    ASSERT_EQ(0, std::memcmp(b->Row8(y), plain.Pixels.data() + size_t(y) * 120 * 3, 120 * 3)) << "row " << y;
}

TEST(JpegStore, GreyscaleBecomesGreyTwentyFourBit) {
  TRefPtr<TBitmapStore> store = StoreOf(MakeJpeg({200, 100, 1, false}));
  ASSERT_TRUE(store);
  float lastProgress = 0;
  // Set before the first bitmap is requested, because that request runs the decode that reports
  // progress.
  store->OnProgress = [&](float v) {
    lastProgress = v;
    return true;
  };
  TSysBitmap* b = Level(store.get(), 0);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->BytesPerPixel(), 3);
  EXPECT_FLOAT_EQ(lastProgress, 1.0f);
  std::set<int> levels;
  for (int y = 0; y < b->Height; ++y)
    for (int x = 0; x < b->Width; ++x) {
      const TFColor c = b->Row24(y)[x];
      ASSERT_EQ(c.B, c.G);
      ASSERT_EQ(c.G, c.R);
      levels.insert(c.G);
    }
  // The upper bound is below the 256 values a byte can hold; the lower one keeps a nearly flat
  // picture from passing.
  EXPECT_LE(levels.size(), 236u);
  EXPECT_GT(levels.size(), 16u);
}

TEST(JpegStore, CmykIsOpaqueBlackOfFullSizeAtEveryLevel) {
  TRefPtr<TBitmapStore> store = StoreOf(MakeJpeg({90, 50, 4, false}));
  ASSERT_TRUE(store);
  // A four-component file is not scaled down: level 3 stays 90 by 50, where 1/8 scaling would give
  // 12 by 7.
  for (int level = 0; level < 4; ++level) {
    SCOPED_TRACE(level);
    TSysBitmap* b = Level(store.get(), level);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Width, 90);
    EXPECT_EQ(b->Height, 50);
    for (int y = 0; y < b->Height; ++y)
      for (int x = 0; x < b->Width; ++x) ASSERT_EQ(b->Row24(y)[x], TFColor{});
  }
}

TEST(JpegStore, ColourProfileFromTheFirstApp2) {
  const Bytes profile = SrgbProfile();
  TJpegSpec one{32, 32};
  one.App2 = {IccSegment(profile)};
  TJpegSpec two{32, 32};
  two.App2 = {IccSegment(profile), IccSegment(Bytes(300, 7))};
  for (const TJpegSpec& spec : {one, two}) {
    // With 100 bytes in front, the profile is found only if segment positions count from where the
    // JPEG starts, not from the start of the stream.
    for (size_t prefix : {size_t(0), size_t(100)}) {
      SCOPED_TRACE(prefix);
      TRefPtr<TBitmapStore> store = StoreOf(MakeJpeg(spec), prefix);
      ASSERT_TRUE(store);
      ASSERT_TRUE(store->Data) << "also for a JPEG inside a larger stream";
      EXPECT_EQ(store->Data->Data, profile);
    }
  }
}

TEST(JpegStore, CutCopyStillLoadsAndDecodes) {
  const Bytes whole = MakeJpeg({100, 80, 3, false});
  const size_t sos = FindMarker(whole, 0xDA);
  ASSERT_NE(sos, std::string::npos);
  // For three components the scan header takes 14 bytes with its marker (2 + 2 + 1 + 6 + 3), so
  // the first cut leaves no image data at all. The bitmap must still have its full size.
  for (size_t extra : {size_t(14), size_t(200)}) {  // just after the scan header, and a little way into the data
    SCOPED_TRACE(extra);
    Bytes cut(whole.begin(), whole.begin() + long(sos + extra));
    TRefPtr<TBitmapStore> store = StoreOf(cut);
    ASSERT_TRUE(store);
    TSysBitmap* b = Level(store.get(), 0);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Width, 100);
    EXPECT_EQ(b->Height, 80);
  }
}

TEST(JpegStore, GarbageIsDeclinedWithTheStreamUnmoved) {
  const Bytes good = MakeJpeg({16, 16});
  const Bytes cases[] = {
      {},
      {0xFF},
      {0x89, 'P', 'N', 'G'},
      {0xFF, 0xD8},
      {0xFF, 0xD8, 0xFF, 0xD9},
      {0xFF, 0xD8, 1, 2, 3, 4, 5, 6, 7, 8},
      Bytes(good.begin(), good.begin() + 20),  // inside the first segment
  };
  for (const Bytes& c : cases) {
    SCOPED_TRACE(c.size());
    TRefPtr<TMemoryStream> s = StreamOf(c, 3);
    TImageLoadCallback none;
    EXPECT_EQ(LoadJpegStore(s.get(), u"x.jpg", true, none), nullptr);
    EXPECT_EQ(s->GetPosition(), 3);
    EXPECT_EQ(s->RefCount(), 1) << "a declined stream is not freed";
  }
}

TEST(JpegStore, StreamsOfTwoGigabytesAreRefused) {
  TRefPtr<THugeStream> s = MakeRef<THugeStream>();
  TLogCapture log;
  TImageLoadCallback none;
  EXPECT_EQ(LoadJpegStore(s.get(), u"x.jpg", false, none), nullptr);
  EXPECT_EQ(s->GetPosition(), 0);
  EXPECT_EQ(log.Count("JPEG stream too large"), 1);
}

TEST(JpegStore, DecoderErrorGivesNoBitmap) {
  Bytes file = MakeJpeg({64, 64, 3, true});
  const size_t second = FindMarker(file, 0xDA, FindMarker(file, 0xDA) + 2);
  ASSERT_NE(second, std::string::npos);
  // Offset 5 from the marker is the first component id, after marker, length and count. An id that
  // the frame doesn't define makes libjpeg fail in the second scan, after the headers were
  // accepted.
  file[second + 5] = 0x77;
  TRefPtr<TBitmapStore> store = StoreOf(file);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->GetBitmap(0, nullptr, nullptr), nullptr);
  EXPECT_EQ(store->GetBitmap(2, nullptr, nullptr), nullptr) << "nothing to halve either";
}

TEST(JpegStore, OwnedStreamIsFreedAndTheRegistryFindsTheLoader) {
  RegisterImageCodecs();
  const Bytes file = MakeJpeg({40, 30});
  for (const char16_t* name : {u"a.jpg", u"b.JPEG", u"c.jpe", u"d.jfif"}) {
    TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(LoadImageFromData(AsString(file), name));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Width(), 40);
    EXPECT_EQ(image->Height(), 30);
    EXPECT_TRUE(image->GetBitmap());
  }
  UnregisterImageCodecs();
}

TEST(JpegStore, OversizedHeadersAreDeclined) {
  const Bytes small = MakeJpeg({16, 16});
  const size_t sof = FindMarker(small, 0xC0);
  ASSERT_NE(sof, std::string::npos);
  // Height is at offsets 5 and 6 from the marker, width at 7 and 8, high byte first; 9000 is
  // stored as 0x23, 0x28. libjpeg's own side limit of 65500 stops only the first value, so 9000 by
  // 9000, or 81,000,000 pixels, has to be declined for another reason.
  for (uint16_t side : {uint16_t(65535), uint16_t(9000)}) {
    SCOPED_TRACE(side);
    Bytes file = small;
    file[sof + 5] = file[sof + 7] = uint8_t(side >> 8);
    file[sof + 6] = file[sof + 8] = uint8_t(side);
    TRefPtr<TMemoryStream> s = StreamOf(file, 1);
    TImageLoadCallback none;
    EXPECT_EQ(LoadJpegStore(s.get(), u"big.jpg", false, none), nullptr);
    EXPECT_EQ(s->GetPosition(), 1);
  }
}
