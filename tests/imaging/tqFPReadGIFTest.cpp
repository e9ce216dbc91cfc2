/*
 * Feeds TFPReaderGif with GIF data assembled by TGifBuilder and checks the decoded pixels, the
 * facts the reader keeps about a frame, and how it copes with damaged input. TReaderFixture pairs
 * one stream with one reader: the tests call First before Next or SkipFrame, and each call moves
 * on through the same stream, so Control, Descriptor and FrameDecoded describe the frame met last.
 * A null frame means the end or a refused image, while a frame that fails to decode is a bitmap of
 * zeros with FrameDecoded false.
 */
#include "imaging/tqFPReadGIF.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/log/tqLog.h"
#include "tests/support/GifBuilder.h"

using giftest::Opaque;
using giftest::TGifBuilder;

namespace {

// Eight different 0xRRGGBB entries, 24 bytes in the file, so a pixel's colour tells its index.
const giftest::TPalette kPalette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF,
                                    0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF};

using BitmapPtr = TRefPtr<TDirectBitmap>;

// The reader hands frames out through a reference parameter. The pointer starts as null, so a call
// that delivers nothing gives a null BitmapPtr; otherwise Adopt takes over the raw pointer.
struct TReaderFixture {
  explicit TReaderFixture(const std::string& bytes)
      : Stream(MakeRef<TStringStream>(bytes)), Reader(MakeRef<TFPReaderGif>()) {}
  BitmapPtr First() {
    TDirectBitmap* b = nullptr;
    Reader->ReadFirstFrame(Stream.get(), b);
    return BitmapPtr::Adopt(b);
  }
  BitmapPtr Next() {
    TDirectBitmap* b = nullptr;
    Reader->ReadNextFrame(Stream.get(), b);
    return BitmapPtr::Adopt(b);
  }
  TRefPtr<TStringStream> Stream;
  TRefPtr<TFPReaderGif> Reader;
};

// Adding the row number i / w shifts each row against the one above, so misplaced rows show up.
// With w = 10 and 8 colours the rows start with 0, 7, 6, 5, 4.
std::vector<uint8_t> Ramp(int w, int h, int colours) {
  std::vector<uint8_t> v(static_cast<size_t>(w * h));
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>((i * 7 + i / static_cast<size_t>(w)) % colours);
  return v;
}

// Loops over the size of the bitmap, so indices must hold at least Width * Height values, and the
// size itself is not checked. A failed ASSERT leaves only this helper; the calling test goes on.
// The default -1 matches no index.
void ExpectPixels(TDirectBitmap* b, const std::vector<uint8_t>& indices, int transparentIndex = -1) {
  ASSERT_NE(b, nullptr);
  for (int y = 0; y < b->Height; ++y)
    for (int x = 0; x < b->Width; ++x) {
      uint8_t i = indices[static_cast<size_t>(y * b->Width + x)];
      uint32_t want = Opaque(kPalette[i]);
      if (i == transparentIndex) want &= 0x00FFFFFFu;
      ASSERT_EQ(b->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)], want) << x << "," << y;
    }
}

bool AllZero(TDirectBitmap* b) {
  for (const auto& row : b->Rows32)
    for (uint32_t p : row)
      if (p != 0) return false;
  return true;
}

// Collects what goes to the debug log while it lives.
struct TLogCapture {
  TLogCapture() {
    TLog* log = new TLog();
    // The lambda holds this, so the object must stay where it is. The destructor body switches the
    // log back before Lines is destroyed.
    log->Output = [this](const String& s) { Lines.push_back(s); };
    SetDebugLog(log);
  }
  ~TLogCapture() { SetDefaultDebugLog(); }
  bool Has(const String& text) const {
    for (const String& l : Lines)
      if (l.find(text) != String::npos) return true;
    return false;
  }
  std::vector<String> Lines;
};

}  // namespace

TEST(GifReader, Signature) {
  struct TCase {
    std::string bytes;
    bool ok;
  } cases[] = {
      {"GIF89a1234567", true}, {"GIF87a1234567", true}, {"GIF88a1234567", false},
      {"GIF89a", false},       {"PNG89a1234567", false},
  };
  for (const TCase& c : cases) {
    auto s = MakeRef<TStringStream>(c.bytes);
    s->SetPosition(0);
    // Thirteen bytes are needed, the 6-byte signature and the 7-byte screen descriptor, so GIF89a
    // alone fails. The position must be left as it was.
    EXPECT_EQ(TFPReaderGif::CheckSignature(s.get()), c.ok) << c.bytes;
    EXPECT_EQ(s->GetPosition(), 0);
  }
}

TEST(GifReader, SingleImageWithoutExtensions) {
  std::vector<uint8_t> px = Ramp(6, 4, 8);
  TGifBuilder g;
  g.Header(6, 4, kPalette, 0, "87a").Image(0, 0, 6, 4, px).Trailer();
  TReaderFixture f(g.Bytes);
  BitmapPtr b = f.First();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->PixelFormat, pfA8R8G8B8());
  EXPECT_EQ(b->GetSize(), (TSize{6, 4}));
  // px contains index 0, the background index given to Header, and it is expected opaque: a
  // background of 0 does not make pixels transparent, unlike the 4 in
  // ScreenBackgroundIsTransparentWithoutControl.
  ExpectPixels(b.get(), px);
  EXPECT_TRUE(f.Reader->FrameDecoded);
  EXPECT_FALSE(f.Reader->Animated);
  EXPECT_FALSE(f.Reader->HasLoopExtension);
  EXPECT_EQ(f.Reader->LoopCount, 1);
  EXPECT_EQ(f.Reader->Header.ScreenWidth, 6);
  EXPECT_EQ(f.Next(), nullptr);
  EXPECT_FALSE(f.Reader->SkipFrame(f.Stream.get()));
}

// Both 0 and 65535 in the file are reported as 0, which means endless; 65534 is still a plain
// count.
TEST(GifReader, LoopCounts) {
  struct TCase {
    int stored, expected;
  } cases[] = {{0, 0}, {65535, 0}, {3, 3}, {65534, 65534}};
  for (const TCase& c : cases) {
    TGifBuilder g;
    g.Header(2, 2, kPalette).Loop(c.stored).Image(0, 0, 2, 2, {1, 2, 3, 4}).Trailer();
    TReaderFixture f(g.Bytes);
    ASSERT_NE(f.First(), nullptr);
    EXPECT_TRUE(f.Reader->Animated) << c.stored;  // even with one image
    EXPECT_TRUE(f.Reader->HasLoopExtension);
    EXPECT_EQ(f.Reader->LoopCount, c.expected) << c.stored;
  }
}

TEST(GifReader, SecondImageMakesAnimatedAndKeepsEachFramesControl) {
  // No loop extension: the reader looks past the first image. The second
  // image's control extension must stay the second image's.
  TGifBuilder g;
  g.Header(2, 2, kPalette).Control(1, 0).Image(0, 0, 2, 2, {1, 1, 1, 1});
  g.Comment("between").Control(2, 25, 3).Image(0, 0, 2, 2, {3, 2, 3, 2}).Trailer();
  TReaderFixture f(g.Bytes);
  BitmapPtr first = f.First();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(f.Reader->Animated);
  EXPECT_FALSE(f.Reader->HasLoopExtension);
  // Bits 2 to 4 hold the disposal method. A value of 1 here shows that looking ahead did not leave
  // the second image's extension in Control.
  EXPECT_EQ(f.Reader->Control.Packedbit >> 2 & 7, 1);
  EXPECT_EQ(f.Reader->Control.DelayTime, 0);  // a delay of 0 stays 0
  BitmapPtr second = f.Next();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(f.Reader->HasControl);
  EXPECT_EQ(f.Reader->Control.Packedbit >> 2 & 7, 2);
  EXPECT_EQ(f.Reader->Control.DelayTime, 25);
  ExpectPixels(second.get(), {3, 2, 3, 2}, 3);
  EXPECT_EQ(f.Next(), nullptr);
}

TEST(GifReader, TransparentIndexAndItsRestore) {
  std::vector<uint8_t> px = {5, 1, 5, 2, 5, 3};
  TGifBuilder g;
  // Both frames use the same global palette, so whatever the reader changes in it for index 5 has
  // to be undone before the second frame.
  g.Header(3, 2, kPalette).Loop(0).Control(0, 10, 5).Image(0, 0, 3, 2, px);
  g.Control(0, 10).Image(0, 0, 3, 2, px).Trailer();
  TReaderFixture f(g.Bytes);
  BitmapPtr first = f.First();
  ExpectPixels(first.get(), px, 5);
  EXPECT_TRUE(f.Reader->Transparent);
  // The next frame has no transparent colour: index 5 is opaque again.
  BitmapPtr second = f.Next();
  ExpectPixels(second.get(), px);
  EXPECT_FALSE(f.Reader->Transparent);
}

TEST(GifReader, ScreenBackgroundIsTransparentWithoutControl) {
  std::vector<uint8_t> px = {0, 4, 4, 0};
  TGifBuilder g;
  g.Header(2, 2, kPalette, 4).Image(0, 0, 2, 2, px).Trailer();
  TReaderFixture f(g.Bytes);
  BitmapPtr b = f.First();
  ExpectPixels(b.get(), px, 4);
}

TEST(GifReader, InterlacedEqualsPlain) {
  std::vector<uint8_t> px = Ramp(10, 5, 8);
  TGifBuilder plain, interlaced;
  plain.Header(10, 5, kPalette).Image(0, 0, 10, 5, px).Trailer();
  // Five interlaced rows are stored in the order 0, 4, 2, 1, 3, but px is passed in display order
  // to both builders.
  interlaced.Header(10, 5, kPalette).Image(0, 0, 10, 5, px, true).Trailer();
  TReaderFixture a(plain.Bytes), b(interlaced.Bytes);
  BitmapPtr pa = a.First(), pb = b.First();
  ASSERT_NE(pb, nullptr);
  EXPECT_TRUE(b.Reader->Interlaced);
  ExpectPixels(pb.get(), px);
  EXPECT_EQ(pa->Rows32, pb->Rows32);
}

TEST(GifReader, FrameAtOffsetAndLocalPalette) {
  const giftest::TPalette local = {0x123456, 0x654321};
  TGifBuilder g;
  g.Header(8, 8, kPalette).Loop(0).Image(0, 0, 8, 8, std::vector<uint8_t>(64, 1));
  // The bitmap covers only the frame's own 3 x 3 area, not the 8 x 8 screen; its place on the
  // screen is found in Descriptor.
  g.Image(2, 2, 3, 3, {0, 1, 0, 1, 0, 1, 0, 1, 0}, false, local).Trailer();
  TReaderFixture f(g.Bytes);
  ASSERT_NE(f.First(), nullptr);
  BitmapPtr b = f.Next();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetSize(), (TSize{3, 3}));
  EXPECT_EQ(f.Reader->Descriptor.Left, 2);
  EXPECT_EQ(f.Reader->Descriptor.Top, 2);
  EXPECT_EQ(b->Rows32[0][0], Opaque(0x123456));
  EXPECT_EQ(b->Rows32[0][1], Opaque(0x654321));
}

TEST(GifReader, SkipFramePassesImagesAndKeepsTheirFacts) {
  TGifBuilder g;
  g.Header(4, 4, kPalette).Loop(0);
  for (int i = 0; i < 5; ++i) g.Control(i % 4, 10 * i).Image(i % 2, 0, 3, 4, Ramp(3, 4, 8), false, kPalette);
  g.Trailer();
  TReaderFixture f(g.Bytes);
  ASSERT_NE(f.First(), nullptr);
  int n = 1;
  // First takes image 0, so the skips meet images 1 to 4 and n ends at 5. The delay 10 * n shows
  // which image was passed, and each local palette has to be stepped over as well.
  while (f.Reader->SkipFrame(f.Stream.get())) {
    EXPECT_EQ(f.Reader->Control.DelayTime, 10 * n);
    EXPECT_EQ(f.Reader->Descriptor.Left, n % 2);
    ++n;
  }
  EXPECT_EQ(n, 5);
  // A skip that runs into the end of the data is false too.
  TGifBuilder cut;
  cut.Header(4, 4, kPalette).Loop(0).Image(0, 0, 4, 4, Ramp(4, 4, 8)).Image(0, 0, 4, 4, Ramp(4, 4, 8));
  TReaderFixture c(cut.Bytes.substr(0, cut.Bytes.size() - 6));
  ASSERT_NE(c.First(), nullptr);
  EXPECT_FALSE(c.Reader->SkipFrame(c.Stream.get()));
}

TEST(GifReader, TruncatedFileEndsCleanly) {
  std::vector<uint8_t> px = Ramp(16, 16, 8);
  TGifBuilder g;
  g.Header(16, 16, kPalette).Loop(0).Image(0, 0, 16, 16, px).Image(0, 0, 16, 16, px).Trailer();
  const size_t headerEnd = 13 + 24 + 19;  // header, palette, loop extension
  // Cuts start behind the loop extension, since an extension cut short raises EStreamReadError
  // instead of ending the frames.
  for (size_t cut = headerEnd; cut < g.Bytes.size(); cut += 7) {
    TLogCapture log;
    TReaderFixture f(g.Bytes.substr(0, cut));
    BitmapPtr first = f.First();
    if (first && !f.Reader->FrameDecoded) {
      EXPECT_TRUE(AllZero(first.get())) << cut;
    }
    // The bound of 4 stops the count if a reader yields frames without end; the file holds two.
    int frames = first ? 1 : 0;
    while (frames < 4 && f.Next()) ++frames;
    EXPECT_LE(frames, 2) << cut;
  }
}

TEST(GifReader, DataAfterTheLastPixelIsPassedOver) {
  // Extra sub-blocks (holding "," and ";") after the pixels are complete
  // belong to the image: the next frame must still be found.
  std::vector<uint8_t> px = {1, 2, 3, 4};
  TGifBuilder g;
  g.Header(2, 2, kPalette).Loop(0).Descriptor(0, 0, 2, 2);
  std::string data = giftest::PackCodes(giftest::LiteralCodes(3, px), false);
  g.Byte(3);
  // PackCodes is told false and the terminator is added by hand, after a sub-block of length 3.
  // The explicit 4 counts that length byte too.
  g.Bytes += data + std::string("\x03,;,", 4) + std::string(1, '\0');
  g.Image(0, 0, 2, 2, {4, 3, 2, 1}).Trailer();
  TReaderFixture f(g.Bytes);
  ExpectPixels(f.First().get(), px);
  BitmapPtr second = f.Next();
  ExpectPixels(second.get(), {4, 3, 2, 1});
  EXPECT_EQ(f.Next(), nullptr);
}

// Crafted code streams: each must end promptly with a failed, all-zero frame
// and leave the next frame readable.
TEST(GifReader, CraftedCodeStreamsFailTheFrameOnly) {
  // With a code size of 8, clear is 256, end is 257 and codes start at 9 bits; 258 is the first
  // free entry.
  const int clear = 256, end = 257, b = 9;
  struct TCase {
    const char* what;
    std::vector<std::pair<int, int>> codes;
    const char16_t* warning;
  } cases[] = {
      // 259 -> 260 -> 259 ...: a prefix cycle of length two.
      {"prefix cycle", {{clear, b}, {0, b}, {260, b}, {259, b}, {1, b}, {259, b}, {259, b}},
       u"DecodeCircular"},
      {"end code too early", {{clear, b}, {1, b}, {end, b}}, nullptr},
      // 8 and 304 codes of 9 bits fill whole bytes: no bit is left over.
      {"codes run out", {{clear, b}, {1, b}, {2, b}, {3, b}, {4, b}, {5, b}, {6, b}, {7, b}},
       u"DecodeTooFewBits"},
      {"only clear codes", std::vector<std::pair<int, int>>(304, {clear, b}), u"DecodeTooFewBits"},
  };
  for (const TCase& c : cases) {
    TLogCapture log;
    TGifBuilder g;
    // The image asks for 100 x 100 = 10000 pixels, more than these streams deliver.
    g.Header(100, 100, kPalette).Loop(0).Descriptor(0, 0, 100, 100).Codes(8, c.codes);
    g.Image(0, 0, 2, 1, {6, 7}).Trailer();
    TReaderFixture f(g.Bytes);
    auto t0 = std::chrono::steady_clock::now();
    BitmapPtr first = f.First();
    ASSERT_NE(first, nullptr) << c.what;
    EXPECT_FALSE(f.Reader->FrameDecoded) << c.what;
    EXPECT_TRUE(AllZero(first.get())) << c.what;
    if (c.warning) {
      EXPECT_TRUE(log.Has(c.warning)) << c.what;
    }
    BitmapPtr next = f.Next();
    ExpectPixels(next.get(), {6, 7});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << c.what;
  }
}

TEST(GifReader, OversizedImagesAndBadCodeSizesAreRefused) {
  TLogCapture log;
  TGifBuilder g;
  g.Header(4, 4, kPalette).Loop(0).Image(0, 0, 2, 2, {1, 2, 3, 4});
  // Three bad images, then a good one. The first is far too large, the second has only 40000
  // pixels but a side of 20000, and the third needs a clear code of 4096, 13 bits long, where LZW
  // codes in GIF stop at 12.
  g.Descriptor(0, 0, 65535, 65535).Codes(8, {{256, 9}, {1, 9}, {257, 9}});
  g.Descriptor(0, 0, 20000, 2).Codes(8, {{256, 9}, {1, 9}, {257, 9}});
  g.Descriptor(0, 0, 2, 2).Codes(12, {{4096, 13}, {1, 13}});
  g.Image(0, 0, 1, 1, {5}).Trailer();
  TReaderFixture f(g.Bytes);
  ASSERT_NE(f.First(), nullptr);
  // Null is a refusal here, not the end: the next calls still find the images behind it.
  EXPECT_EQ(f.Next(), nullptr);  // 65535 x 65535: nothing allocated
  EXPECT_FALSE(f.Reader->FrameDecoded);
  EXPECT_EQ(f.Next(), nullptr);  // wider than the maximum side
  // This size is within bounds, so the failure shows as a bitmap of zeros instead of null.
  BitmapPtr badCodeSize = f.Next();
  ASSERT_NE(badCodeSize, nullptr);
  EXPECT_FALSE(f.Reader->FrameDecoded);
  EXPECT_TRUE(AllZero(badCodeSize.get()));
  ExpectPixels(f.Next().get(), {5});
  EXPECT_TRUE(log.Has(u"too large"));
  // Two limits apply: 4096 * 4096 = 16777216 pixels in all, and 16384 for one side.
  EXPECT_TRUE(GifImageSizeAllowed(4096, 4096));
  EXPECT_FALSE(GifImageSizeAllowed(4097, 4096));
  EXPECT_TRUE(GifImageSizeAllowed(16384, 1));
  EXPECT_FALSE(GifImageSizeAllowed(16385, 1));
}

TEST(GifReader, ExtensionCutShortRaisesReadError) {
  TGifBuilder g;
  g.Header(2, 2, kPalette).Comment("a comment that is cut");
  // The comment's block length promises more bytes than remain, and that raises instead of giving
  // a null frame.
  TReaderFixture f(g.Bytes.substr(0, g.Bytes.size() - 8));
  EXPECT_THROW(f.First(), EStreamReadError);
}

TEST(GifReader, ImagesAsSystemBitmaps) {
  TGifBuilder g;
  g.Header(2, 1, kPalette).Loop(0).Image(0, 0, 2, 1, {1, 2}).Image(0, 0, 1, 1, {3}).Trailer();
  auto s = MakeRef<TStringStream>(g.Bytes);
  auto r = MakeRef<TFPReaderGif>();
  ASSERT_TRUE(TFPReaderGif::CheckHeader(s.get()));
  TRefPtr<TSysBitmap> a = TRefPtr<TSysBitmap>::Adopt(r->ReadFirstImage(s.get()));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Row32(0)[1], Opaque(kPalette[2]));
  TRefPtr<TSysBitmap> b = TRefPtr<TSysBitmap>::Adopt(r->ReadNextImage(s.get()));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Row32(0)[0], Opaque(kPalette[3]));
  EXPECT_EQ(r->ReadNextImage(s.get()), nullptr);
}

TEST(GifReader, ARefusedImageLeavesThePaletteAlone) {
  // The refused image names another transparent colour than the one before
  // it; the palette was not changed for it, so nothing is put back after it.
  TGifBuilder g;
  g.Header(2, 1, kPalette).Loop(0).Control(0, 10, 5).Image(0, 0, 2, 1, {5, 1});
  g.Control(0, 10, 6).Descriptor(0, 0, 20000, 2).Codes(8, {{256, 9}, {1, 9}, {257, 9}});
  g.Control(0, 10).Image(0, 0, 2, 1, {6, 5}).Trailer();
  TReaderFixture f(g.Bytes);
  ExpectPixels(f.First().get(), {5, 1}, 5);
  EXPECT_EQ(f.Next(), nullptr);
  // Index 5 must be opaque again after the first frame, and index 6 must be untouched by the
  // refused one.
  ExpectPixels(f.Next().get(), {6, 5});
}
