// Reverse play over a stand-in frame source whose pixels tell the frame
// index: block decoding, the mirrored time line, the stream form of the
// simple YUV image and a block store that runs full.
#include "media/tqReverseSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/io/tqStream.h"
#include "imaging/tqPixelFormat.h"
#include "media/ffmpeg/FFMpegUtils2.h"
#include "tests/media/MediaTestHelpers.h"

namespace {

// The byte a frame's pixel (x, y) of a plane holds.
uint8_t PixelOf(int32_t index, int32_t plane, int32_t x, int32_t y) {
  return static_cast<uint8_t>(index * 3 + plane * 50 + x + 7 * y);
}

// Frames by index whose every pixel tells its index; a negative index is
// frame 0 and one past the end the last frame, as the FFmpeg source does.
class TPatternFrames : public TFrameSource {
 public:
  TPatternFrames(int32_t width, int32_t height, int32_t frames, double rate) {
    Params.Width = width;
    Params.Height = height;
    Params.FrameCount = frames;
    Params.FrameRate = rate;
  }
  std::vector<int32_t> Decoded;
  int32_t Shown = -1;
  bool DecodeFrame(int32_t index) override {
    Decoded.push_back(index);
    Shown = std::clamp(index, 0, Params.FrameCount - 1);
    return true;
  }
  bool GetYUVImage(TYUVImage* image) override {
    for (int32_t p = 0; p < 3; ++p) {
      TSysBitmap* plane = image->GetPlane(p);
      if (!plane) return false;
      for (int32_t y = 0; y < plane->Height; ++y)
        for (int32_t x = 0; x < plane->Width; ++x) plane->Row8(y)[x] = PixelOf(Shown, p, x, y);
      image->ReleasePlane(p, plane);
    }
    return true;
  }
  bool GetBitmap(TSysBitmap*) override { return false; }
};

// Whether every stored pixel of the image is that of the frame.
bool ShowsFrame(TSimpleYUV* image, int32_t index) {
  if (!image) return false;
  TSysBitmap* planes[3] = {image->YPlane.get(), image->UPlane.get(), image->VPlane.get()};
  const int32_t w[3] = {2 * (image->Width / 2), image->Width / 2, image->Width / 2};
  const int32_t h[3] = {2 * (image->Height / 2), image->Height / 2, image->Height / 2};
  for (int32_t p = 0; p < 3; ++p)
    for (int32_t y = 0; y < h[p]; ++y)
      for (int32_t x = 0; x < w[p]; ++x)
        if (planes[p]->Row8(y)[x] != PixelOf(index, p, x, y)) return false;
  return true;
}

struct TReverseFixture {
  TPatternFrames* Inner;
  TRefPtr<TReverseSource> Reverse;
  TReverseFixture(int32_t frames = 250, int32_t width = 16, int32_t height = 12)
      : Inner(new TPatternFrames(width, height, frames, 25)), Reverse(MakeRef<TReverseSource>(Inner)) {}
};

TEST(ReverseSource, DecodesEachBlockOnceGoingBackwards) {
  TReverseFixture f;
  // Made around the source, it has decoded the block at the end already.
  ASSERT_EQ(20u, f.Inner->Decoded.size());
  EXPECT_EQ(230, f.Inner->Decoded.front());
  EXPECT_EQ(249, f.Inner->Decoded.back());
  f.Inner->Decoded.clear();

  TFrameInfo info;
  for (int32_t i = 100; i >= 81; --i) {
    ASSERT_TRUE(f.Reverse->ReadFrame(i, info)) << i;
    EXPECT_TRUE(ShowsFrame(f.Reverse->Current.get(), i)) << i;
  }
  std::vector<int32_t> expected;
  for (int32_t i = 81; i <= 100; ++i) expected.push_back(i);
  EXPECT_EQ(expected, f.Inner->Decoded);

  f.Inner->Decoded.clear();
  ASSERT_TRUE(f.Reverse->ReadFrame(80, info));
  EXPECT_TRUE(ShowsFrame(f.Reverse->Current.get(), 80));
  ASSERT_EQ(20u, f.Inner->Decoded.size());
  EXPECT_EQ(61, f.Inner->Decoded.front());
  EXPECT_EQ(80, f.Inner->Decoded.back());

  // Frame 5 first: the block reaches below 0, and the source answers frame 0.
  f.Inner->Decoded.clear();
  ASSERT_TRUE(f.Reverse->ReadFrame(5, info));
  EXPECT_EQ(-14, f.Inner->Decoded.front());
  EXPECT_TRUE(ShowsFrame(f.Reverse->Current.get(), 5));
}

TEST(ReverseSource, MirrorsTheTimeLineOfItsRange) {
  TReverseFixture f;
  f.Reverse->SetRange(0, 1000);
  EXPECT_EQ(25, f.Reverse->TimeToFrame(0));
  bool last = false;
  EXPECT_DOUBLE_EQ(1000, f.Reverse->GetFrameTime(0, last));
  EXPECT_DOUBLE_EQ(0, f.Reverse->GetFrameTime(25, last));

  // The frame at output time 0 shows source time 960..1000 (frame 24) and
  // the next one is frame 23; each covers its mirrored interval.
  TFrameInfo info;
  ASSERT_TRUE(f.Reverse->ReadFrameAt(0, info));
  EXPECT_TRUE(ShowsFrame(f.Reverse->Current.get(), 24));
  EXPECT_DOUBLE_EQ(0, info.Time);
  EXPECT_DOUBLE_EQ(40, info.NextTime);
  ASSERT_TRUE(f.Reverse->ReadFrameAt(39, info));
  EXPECT_TRUE(ShowsFrame(f.Reverse->Current.get(), 24));
  ASSERT_TRUE(f.Reverse->ReadNextFrame(info));
  EXPECT_TRUE(ShowsFrame(f.Reverse->Current.get(), 23));
  EXPECT_DOUBLE_EQ(40, info.Time);
  EXPECT_DOUBLE_EQ(80, info.NextTime);

  // Reading past frame 0 ends.
  ASSERT_TRUE(f.Reverse->ReadFrameAt(990, info));
  EXPECT_TRUE(ShowsFrame(f.Reverse->Current.get(), 0));
  EXPECT_FALSE(f.Reverse->ReadNextFrame(info));
}

TEST(ReverseSource, HandsFramesToImagesAndBitmaps) {
  TReverseFixture f;
  TFrameInfo info;
  ASSERT_TRUE(f.Reverse->ReadFrame(42, info));
  TRefPtr<TSimpleYUV> image = MakeRef<TSimpleYUV>(16, 12);
  ASSERT_TRUE(f.Reverse->GetYUVImage(image.get()));
  EXPECT_TRUE(ShowsFrame(image.get(), 42));

  TSysBitmap* rgb = NewSysBitmap(16, 12, GetPixelFormat(u"R8G8B8"));
  EXPECT_TRUE(f.Reverse->GetBitmap(rgb));
  TSysBitmap* argb = NewSysBitmap(16, 12, GetPixelFormat(u"A8R8G8B8"));
  EXPECT_FALSE(f.Reverse->GetBitmap(argb));
  TRefObject::Free(rgb);
  TRefObject::Free(argb);

  TRefPtr<TReverseSource> empty = MakeRef<TReverseSource>(new TPatternFrames(16, 12, 0, 25));
  EXPECT_FALSE(empty->GetYUVImage(image.get()));
}

TEST(SimpleYUV, StreamFormAndItsFailures) {
  EXPECT_EQ(12, SimpleYUVStreamSize(5, 3));
  TRefPtr<TSimpleYUV> image = MakeRef<TSimpleYUV>(5, 3);
  TPatternFrames frames(5, 3, 10, 25);
  frames.DecodeFrame(9);
  ASSERT_TRUE(frames.GetYUVImage(image.get()));
  TRefPtr<TMemoryStream> stream = MakeRef<TMemoryStream>();
  stream->WriteByte(0xAA);
  ASSERT_TRUE(WriteSimpleYUV(stream.get(), image.get()));
  EXPECT_EQ(1 + 12, stream->GetSize());
  TSimpleYUV* back = ReadSimpleYUV(stream.get(), 5, 3, 1);
  ASSERT_NE(nullptr, back);
  EXPECT_TRUE(ShowsFrame(back, 9));
  // The unstored last column and row repeat their neighbours.
  EXPECT_EQ(back->YPlane->Row8(0)[3], back->YPlane->Row8(0)[4]);
  EXPECT_EQ(0, std::memcmp(back->YPlane->Row8(1), back->YPlane->Row8(2), 5));
  TRefObject::Free(back);
  // A stream that ends too soon gives no image.
  EXPECT_EQ(nullptr, ReadSimpleYUV(stream.get(), 5, 3, 2));
}

// A block store that takes only so many bytes, as a memory stream at its
// growth limit does.
class TSmallStore : public TMemoryStream {
 public:
  explicit TSmallStore(int64_t room) : Room(room) {}
  int64_t Room;
  void SetSize(int64_t size) override { TMemoryStream::SetSize(std::min(size, Room)); }
  int32_t WriteData(const void* buffer, int32_t length, int32_t offset, int32_t count) override {
    if (GetPosition() + count > Room) return 0;
    return TMemoryStream::WriteData(buffer, length, offset, count);
  }
};

TEST(ReverseSource, AFullStoreNeverServesABrokenFrame) {
  TReverseFixture f;
  // Room for 5 frames and a bit of a sixth.
  f.Reverse->Cache = TRefPtr<TStream>::Adopt(new TSmallStore(5 * SimpleYUVStreamSize(16, 12) + 40));
  mediatest::TLogCapture log;
  TFrameInfo info;
  for (int32_t i = 100; i >= 81; --i) {
    ASSERT_TRUE(f.Reverse->ReadFrame(i, info)) << i;
    EXPECT_TRUE(ShowsFrame(f.Reverse->Current.get(), i)) << i;
  }
  EXPECT_GT(log.Count("does not fit the block store"), 0);
}

TEST(ReverseSource, BlocksOfLargeFramesFitTheStore) {
  EXPECT_EQ(20, ReverseBlockFrames(1920, 1080));
  EXPECT_EQ(20, ReverseBlockFrames(3840, 2160));
  EXPECT_EQ(10, ReverseBlockFrames(7680, 4320));
  EXPECT_EQ(1, ReverseBlockFrames(20000, 20000));
  EXPECT_EQ(20, ReverseBlockFrames(1, 1));
}

}  // namespace

TEST(ReverseSource, TheRangesFirstFrameIsTheLastOne) {
  // Played backwards, the range's first frame is the last shown, wherever
  // the range lies in the video (250 frames at 25 a second).
  struct Case {
    double start, end;
    int32_t lastFrame;
  };
  for (const Case& c : {Case{0, 10000, 0}, Case{1000, 2000, 25}, Case{0, 1000, 0}, Case{4000, 10000, 100}}) {
    TReverseFixture f;
    f.Reverse->SetRange(c.start, c.end);
    TFrameInfo info;
    ASSERT_TRUE(f.Reverse->ReadFrameAt(c.start, info));
    int32_t firstLast = -1, shown = f.Reverse->Cursor + 1;
    for (int32_t reads = 0; reads < 300 && firstLast < 0; ++reads, shown = f.Reverse->Cursor + 1) {
      if (info.IsLast) firstLast = shown;
      if (!f.Reverse->ReadNextFrame(info)) break;
    }
    EXPECT_EQ(c.lastFrame, firstLast) << c.start << ".." << c.end;
  }
}
