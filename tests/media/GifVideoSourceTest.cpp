/*
 * Runs the GIF video source on animations built in memory and compares its pictures, pixel by
 * pixel, with those of a small second composer. The same frame list goes two ways: BuildGif turns
 * it into file bytes for Open, and Reference turns it into the expected pictures. Pictures are
 * read back by frame index through RenderFrame, or by time, where ReadFrameAt picks the frame and
 * GetBitmap or GetYUVImage then delivers it. Further tests cover timing and loop counts, stored
 * key pictures, files that are refused or cut short, and registration with the general video
 * factory.
 */
#include "media/tqGifVideoSource.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/tqPixelFormat.h"
#include "media/ffmpeg/FFMpegVideoSource2.h"
#include "tests/support/GifBuilder.h"

using giftest::Opaque;
using giftest::TGifBuilder;

namespace {

const giftest::TPalette kPalette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF,
                                    0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080};
constexpr int kClear = 7;  // the transparent index of the frames that have one

// One frame as both BuildGif and Reference take it. The indices are row by row, width * height of
// them. The delay is in the file's hundredths of a second, so 10 is 100 ms; the source plays a
// delay of 0 as 50 ms.
struct TFrameSpec {
  int left, top, width, height;
  std::vector<uint8_t> indices;
  int disposal;
  int delay;
  bool transparent;
};

std::vector<uint8_t> Solid(int w, int h, uint8_t index) { return std::vector<uint8_t>(static_cast<size_t>(w * h), index); }

// A loops value of 0 writes an endless loop, a positive one a limited loop, and -1 leaves the loop
// extension out altogether.
std::string BuildGif(int w, int h, const std::vector<TFrameSpec>& frames, int loops = 0) {
  TGifBuilder g;
  g.Header(w, h, kPalette);
  if (loops >= 0) g.Loop(loops);
  for (const TFrameSpec& f : frames) {
    g.Control(f.disposal, f.delay, f.transparent ? kClear : -1);
    g.Image(f.left, f.top, f.width, f.height, f.indices);
  }
  g.Trailer();
  return g.Bytes;
}

using TPicture = std::vector<uint32_t>;

// The GIF rules, written out plainly: each frame is drawn over what the
// previous one left; disposal 2 clears its rectangle afterwards, disposal 3
// puts back what was there before it.
std::vector<TPicture> Reference(int w, int h, const std::vector<TFrameSpec>& frames) {
  std::vector<TPicture> out;
  TPicture canvas(static_cast<size_t>(w * h), 0);
  for (const TFrameSpec& f : frames) {
    // Copied before anything is drawn, since disposal 3 has to bring back this state and not the
    // drawn one.
    TPicture before = canvas;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        uint8_t i = f.indices[static_cast<size_t>(y * f.width + x)];
        int cx = f.left + x, cy = f.top + y;
        // A skipped pixel keeps what lies beneath it. The second half of the test drops what hangs
        // over the screen: a 2x2 frame at (3, 3) on a 4x4 screen draws one pixel.
        if ((f.transparent && i == kClear) || cx >= w || cy >= h) continue;
        canvas[static_cast<size_t>(cy * w + cx)] = Opaque(kPalette[i]);
      }
    // The picture is taken before the disposal, which shows only in the frames that follow.
    out.push_back(canvas);
    if (f.disposal == 2)
      for (int y = f.top; y < std::min(h, f.top + f.height); ++y)
        for (int x = f.left; x < std::min(w, f.left + f.width); ++x) canvas[static_cast<size_t>(y * w + x)] = 0;
    if (f.disposal == 3) canvas = before;
  }
  return out;
}

// The cast keeps a null pointer null, so a refused file can be compared with nullptr.
TRefPtr<TGifVideoSource> Open(const std::string& bytes, const char16_t* name = u"anim.gif") {
  TFrameSource* s = CreateGifVideoSource(new TStringStream(bytes), true, name, DefaultVideoExtParams);
  return TRefPtr<TGifVideoSource>::Adopt(static_cast<TGifVideoSource*>(s));
}

// Renders into a new bitmap each time, so pixels of an earlier call cannot make a result look
// right. The rows are copied one by one into a packed picture that compares directly with one from
// Reference.
TPicture Render(TGifVideoSource* s, int index) {
  TRefPtr<TSysBitmap> b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(s->ScreenWidth, s->ScreenHeight, pfA8R8G8B8()));
  EXPECT_TRUE(s->RenderFrame(b.get(), index)) << index;
  TPicture p;
  for (int y = 0; y < b->Height; ++y) p.insert(p.end(), b->Row32(y), b->Row32(y) + b->Width);
  return p;
}

// Disposals 1, 2, 3 and 0, transparent pixels, frames smaller than the
// screen and one larger than it.
const std::vector<TFrameSpec> kDisposalFrames = {
    {0, 0, 4, 4, Solid(4, 4, 1), 1, 0, false},
    {0, 0, 2, 2, {2, 2, 2, kClear}, 2, 10, true},
    {2, 2, 2, 2, {kClear, 3, 3, 3}, 1, 20, true},
    {0, 1, 4, 1, Solid(4, 1, 4), 3, 10, false},
    {1, 1, 2, 2, {kClear, 5, 5, 5}, 1, 10, true},
    {0, 0, 4, 4, Solid(4, 4, kClear), 2, 10, true},
    {3, 3, 2, 2, {6, 6, 6, 6}, 0, 10, false},
    {1, 0, 2, 4, {kClear, 2, 3, kClear, 5, 5, kClear, 1}, 3, 10, true},
    {0, 0, 1, 1, {4}, 1, 10, false},
};

// An RGBA image, as the 3D layer's textures give one.
class TRgbaImage : public TYUVImage {
 public:
  TRgbaImage(int w, int h) : TYUVImage(w, h), Plane(TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(w, h, pfA8R8G8B8()))) {
    IsRGBA = true;
  }
  TSysBitmap* GetPlane(int32_t plane) override { return plane == YUVPlaneRGBA ? Plane.get() : nullptr; }
  bool ReleasePlane(int32_t plane, TSysBitmap* b) override { return plane == YUVPlaneRGBA && b == Plane.get(); }
  void Commit() override {}
  TRefPtr<TSysBitmap> Plane;
};

// Still says it is RGBA but hands out no plane at all, which makes delivery into it fail.
class TYOnlyImage : public TRgbaImage {
 public:
  using TRgbaImage::TRgbaImage;
  TSysBitmap* GetPlane(int32_t) override { return nullptr; }
};

}  // namespace

// Delays of 0, 10 and 20 play as 50, 100 and 200 ms, which add up to a loop of 350 ms.
TEST(GifVideoSource, ParamsFromDelaysAndLoopCount) {
  struct TCase {
    int loops;
    int32_t frameCount;
  } cases[] = {{0, 1000000}, {3, 7}, {1, 7}};
  for (const TCase& c : cases) {
    std::vector<TFrameSpec> frames = {{0, 0, 3, 2, Solid(3, 2, 1), 1, 0, false},
                                      {0, 0, 3, 2, Solid(3, 2, 2), 1, 10, false},
                                      {0, 0, 3, 2, Solid(3, 2, 3), 1, 20, false}};
    TRefPtr<TGifVideoSource> s = Open(BuildGif(3, 2, frames, c.loops));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Params.Width, 3);
    EXPECT_EQ(s->Params.Height, 2);
    EXPECT_TRUE(s->Params.IsRGB);
    EXPECT_EQ(s->Params.CodecClass, u"GIF");
    EXPECT_EQ(s->Params.RateNumerator, 0);
    EXPECT_EQ(s->Params.RateDenominator, 0);
    EXPECT_DOUBLE_EQ(s->Params.FrameRate, 20.0);  // 1000 / 50 ms
    EXPECT_EQ(s->Params.LoopDurationMs, 350);
    // A limited loop counts the frames of a single pass, whatever its number of loops: 350 ms at
    // 20 per second is 7. An endless one gets a large fixed count instead.
    EXPECT_EQ(s->Params.FrameCount, c.frameCount) << c.loops;
    ASSERT_EQ(s->Frames.size(), 3u);
    EXPECT_EQ(s->Frames[0]->DelayMs(), 50);
    EXPECT_EQ(s->Frames[1]->DelayMs(), 100);
    EXPECT_EQ(s->Frames[2]->DelayMs(), 200);
    // The frames start at 0, 50 and 150 ms, so 149 still belongs to the second one. A time past
    // the end gives the last frame; this call does not loop.
    EXPECT_EQ(s->FrameAtTime(0), 0);
    EXPECT_EQ(s->FrameAtTime(50), 1);
    EXPECT_EQ(s->FrameAtTime(149), 1);
    EXPECT_EQ(s->FrameAtTime(150), 2);
    EXPECT_EQ(s->FrameAtTime(1000), 2);
  }
}

// Frame k is filled with palette colour k + 1, so the one pixel tells which frame was delivered. A
// time that is an exact multiple of the 350 ms loop shows the end of the pass, not its start: 350
// and 700 give colour 3. With two loops 750 ms gives colour 3 too, where further looping would be
// 50 ms into a pass and give colour 2.
TEST(GifVideoSource, TimeOfAnIndexLoopsOrStaysOnTheLastFrame) {
  std::vector<TFrameSpec> frames = {{0, 0, 1, 1, {1}, 1, 5, false},
                                    {0, 0, 1, 1, {2}, 1, 10, false},
                                    {0, 0, 1, 1, {3}, 1, 20, false}};
  struct TCase {
    int loops;
    double timeMs;
    uint8_t colour;
  } cases[] = {
      {0, 0, 1},   {0, 50, 2},  {0, 400, 2},  // index 8 at 20 per second: 50 ms into the second loop
      {0, 350, 3}, {0, 700, 3}, {0, 1049, 3},
      {2, 400, 2}, {2, 650, 3}, {2, 700, 3},  {2, 750, 3}, {2, 5000, 3},  // twice, then the last frame
  };
  for (const TCase& c : cases) {
    TRefPtr<TGifVideoSource> s = Open(BuildGif(1, 1, frames, c.loops));
    ASSERT_NE(s, nullptr);
    TFrameInfo info;
    ASSERT_TRUE(s->ReadFrameAt(c.timeMs, info));
    TRefPtr<TSysBitmap> b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(1, 1, pfA8R8G8B8()));
    ASSERT_TRUE(s->GetBitmap(b.get()));
    EXPECT_EQ(b->Row32(0)[0], Opaque(kPalette[c.colour])) << c.loops << " " << c.timeMs;
  }
}

// Each picture depends on the frames before it, so a request out of order must give the same
// result as playing from the start.
TEST(GifVideoSource, ComposesDisposalsInAnyOrder) {
  const std::vector<TPicture> want = Reference(4, 4, kDisposalFrames);
  const std::string gif = BuildGif(4, 4, kDisposalFrames);
  const int n = static_cast<int>(kDisposalFrames.size());
  std::vector<std::vector<int>> orders;
  std::vector<int> forward, backward;
  for (int i = 0; i < n; ++i) forward.push_back(i);
  for (int i = n - 1; i >= 0; --i) backward.push_back(i);
  orders.push_back(forward);
  orders.push_back(backward);
  orders.push_back({1, 2, 0, 5, 4, 6, 3, 8, 7, 2});
  // Starts in the middle and leaves out frames 0 and 2, which must be composed all the same for
  // the others to come out right.
  orders.push_back({4, 6, 8, 3, 7, 5, 1});
  for (const std::vector<int>& order : orders) {
    TRefPtr<TGifVideoSource> s = Open(gif);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(static_cast<int>(s->Frames.size()), n);
    for (int i : order) EXPECT_EQ(Render(s.get(), i), want[static_cast<size_t>(i)]) << "frame " << i;
    // The second round meets the state the first one left: another last rendered frame and any key
    // pictures stored by then.
    for (int i : order) EXPECT_EQ(Render(s.get(), i), want[static_cast<size_t>(i)]) << "again " << i;
  }
  // Inside the rectangle of a frame of disposal 2 the next frame is
  // transparent where it draws nothing.
  EXPECT_EQ(want[2][0], 0u);
  // Pixel 5 is (1, 1), which frame 1 itself left undrawn. Disposal 2 clears the whole rectangle,
  // so the colour of frame 0 goes there as well.
  EXPECT_EQ(want[2][5], 0u);
}

TEST(GifVideoSource, KeyPicturesEveryTenFrames) {
  std::vector<TFrameSpec> frames;
  for (int i = 0; i < 30; ++i) {
    // The frames walk over the screen and go through the four disposals. Every fourth one starts
    // at column 3 and hangs over the right edge by a pixel. In even frames the second pixel is
    // transparent, in odd ones it is drawn in colour 7.
    int x = i % 4, y = i / 4 % 4;
    frames.push_back({x, y, 2, 1, {static_cast<uint8_t>(i % 6 + 1), kClear}, i % 4, 10, i % 2 == 0});
  }
  // A full first picture gives the later disposals something to clear or put back.
  frames[0] = {0, 0, 4, 4, Solid(4, 4, 1), 1, 10, false};
  const std::vector<TPicture> want = Reference(4, 4, frames);
  TRefPtr<TGifVideoSource> s = Open(BuildGif(4, 4, frames));
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->Frames[0]->KeyImage, nullptr);
  // Only the first key picture is there after opening; those of frames 10 and 20 are stored when
  // composing passes them on the way to 25.
  EXPECT_EQ(s->Frames[10]->KeyImage, nullptr);
  EXPECT_EQ(Render(s.get(), 25), want[25]);
  EXPECT_NE(s->Frames[10]->KeyImage, nullptr);
  EXPECT_NE(s->Frames[20]->KeyImage, nullptr);
  EXPECT_EQ(s->LastRendered, 25);
  // The direct successor of the last rendered frame, the case of normal playback.
  EXPECT_EQ(Render(s.get(), 26), want[26]);
  // Jumps both ways, onto key frames (20, 0), just before and after one (9, 11) and to the last
  // frame.
  for (int i : {9, 29, 15, 20, 0, 11, 28, 3}) EXPECT_EQ(Render(s.get(), i), want[static_cast<size_t>(i)]) << i;
}

// A few bytes may declare a tall screen with hundreds of tiny frames (found by
// fuzzing): composing draws each frame on the same canvas instead of making
// and filling two screen-sized canvases per frame, and the pictures stay
// right across key frames, disposals and a seek back.
TEST(GifVideoSource, TinyFramesOnATallScreen) {
  // One canvas is 32 * 16384 * 4 bytes, or 2 MiB; two for each of the 600 frames would come to
  // about 2.4 GB of filling.
  constexpr int W = 32, H = 16384, N = 600;
  std::vector<TFrameSpec> frames;
  // Frame i has row i to itself, so no frame draws over another and each row shows the fate of one
  // frame. Every seventh, from frame 3 on, has disposal 2.
  for (int i = 0; i < N; ++i)
    frames.push_back({i % 16 * 2, i, 2, 1, Solid(2, 1, static_cast<uint8_t>(i % 6 + 1)), i % 7 == 3 ? 2 : 1, 10, false});
  TRefPtr<TGifVideoSource> s = Open(BuildGif(W, H, frames));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(static_cast<int>(s->Frames.size()), N);
  // One bitmap serves all the requests, so a render must also overwrite what a later frame left in
  // it: after N - 1, frame 123 needs the rows below it empty again.
  TRefPtr<TSysBitmap> b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(W, H, pfA8R8G8B8()));
  auto pixelAfter = [&](int frame, int i) {
    // What frame i left at its own place once frame `frame` is shown.
    if (i > frame) return 0u;
    if (i < frame && i % 7 == 3) return 0u;  // disposal 2 cleared it
    return Opaque(kPalette[static_cast<size_t>(i % 6 + 1)]);
  };
  // A jump to the end, seeks back, and a step from 457 to 458. Frame 458 has disposal 2 and must
  // still be visible while it is the one shown; 123 and 599 directly follow such a frame, whose
  // row must be empty by then.
  for (int frame : {N - 1, 123, 0, 457, 458, N - 1}) {
    ASSERT_TRUE(s->RenderFrame(b.get(), frame)) << frame;
    for (int i = 0; i < N; i += 1) {
      ASSERT_EQ(b->Row32(i)[i % 16 * 2], pixelAfter(frame, i)) << "frame " << frame << ", row " << i;
      // The pixel to the right of the frame, wrapping to column 0 when the frame ends at the right
      // edge, must be untouched.
      ASSERT_EQ(b->Row32(i)[(i % 16 * 2 + 2) % W], 0u) << "frame " << frame << ", row " << i;
    }
  }
}

TEST(GifVideoSource, DeliversIntoTheRgbaPlane) {
  const std::vector<TPicture> want = Reference(4, 4, kDisposalFrames);
  TRefPtr<TGifVideoSource> s = Open(BuildGif(4, 4, kDisposalFrames));
  ASSERT_NE(s, nullptr);
  TRefPtr<TRgbaImage> image = MakeRef<TRgbaImage>(4, 4);
  // 220 ms: frames of 50, 100, 200 ... ms; at 20 frames per second index 4.
  TFrameInfo info;
  ASSERT_TRUE(s->ReadFrameAt(220, info));
  EXPECT_EQ(info.Index, 4);
  ASSERT_TRUE(s->GetYUVImage(image.get()));
  TPicture got;
  for (int y = 0; y < 4; ++y) got.insert(got.end(), image->Plane->Row32(y), image->Plane->Row32(y) + 4);
  // Index 4 stands for 200 ms, so the time asked for, 220, is rounded to the frame grid first. The
  // frames start at 0, 50, 150 and 350 ms, which makes this frame 2.
  EXPECT_EQ(got, want[static_cast<size_t>(s->FrameAtTime(200))]);
  TRefPtr<TYOnlyImage> planar = MakeRef<TYOnlyImage>(4, 4);
  EXPECT_FALSE(s->GetYUVImage(planar.get()));
}

TEST(GifVideoSource, FilesThatAreNoLoopingAnimation) {
  std::vector<TFrameSpec> two = {{0, 0, 1, 1, {1}, 1, 10, false}, {0, 0, 1, 1, {2}, 1, 10, false}};
  TGifBuilder hugeScreen;
  // 65535 is the most a GIF's 16-bit size fields can hold. At four bytes a pixel such a canvas
  // would take about 17 GB.
  hugeScreen.Header(65535, 65535, kPalette).Loop(0).Image(0, 0, 1, 1, {1}).Trailer();
  struct TCase {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no loop extension", BuildGif(1, 1, two, -1)},
      {"not a GIF", "GIF00a" + BuildGif(1, 1, two).substr(6)},
      {"no image", BuildGif(1, 1, {})},
      {"screen beyond the maximum", hugeScreen.Bytes},
      {"empty", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(Open(c.bytes), nullptr) << c.what;
  EXPECT_EQ(CreateGifVideoSource(nullptr, true, u"a.gif", DefaultVideoExtParams), nullptr);
  // The extension counts in any mix of upper and lower case.
  EXPECT_NE(Open(BuildGif(1, 1, two), u"UPPER.GIF"), nullptr);
  EXPECT_TRUE(IsGifVideoFile(u"x/y/anim.Gif"));
}

TEST(GifVideoSource, TruncatedFileEndsCleanly) {
  const std::string gif = BuildGif(4, 4, kDisposalFrames);
  const std::vector<TPicture> want = Reference(4, 4, kDisposalFrames);
  for (size_t cut = 60; cut < gif.size(); cut += 5) {
    TRefPtr<TGifVideoSource> s = Open(gif.substr(0, cut));
    // A cut that leaves too little to open gives no source, which is a valid outcome here.
    if (!s) continue;
    ASSERT_LE(s->Frames.size(), kDisposalFrames.size());
    TRefPtr<TSysBitmap> b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(4, 4, pfA8R8G8B8()));
    // Goes backwards, so the last frame, the one that may be cut, is tried first and must not
    // spoil the pictures rendered after it.
    for (int i = static_cast<int>(s->Frames.size()) - 1; i >= 0; --i) {
      if (!s->RenderFrame(b.get(), i)) continue;
      // Frames whose data is all there are right.
      if (i + 1 < static_cast<int>(s->Frames.size())) {
        TPicture got;
        for (int y = 0; y < 4; ++y) got.insert(got.end(), b->Row32(y), b->Row32(y) + 4);
        EXPECT_EQ(got, want[static_cast<size_t>(i)]) << cut << " " << i;
      }
    }
    // An index one past the end is refused, not clamped.
    EXPECT_FALSE(s->RenderFrame(b.get(), static_cast<int>(s->Frames.size())));
  }
}

TEST(GifVideoSource, RegistersInFrontOfTheChain) {
  // The GIF source is registered second, and the global hooks then hold its functions. Opening
  // through the general factory below must end up at it.
  RegisterFFmpegVideoSource();
  RegisterGifVideoSource();
  EXPECT_EQ(VideoSourceFactory, &CreateGifVideoSource);
  EXPECT_EQ(VideoSourceSupported, &IsGifVideoFile);
  std::vector<TFrameSpec> two = {{0, 0, 1, 1, {1}, 1, 10, false}, {0, 0, 1, 1, {2}, 1, 10, false}};
  TRefPtr<TFrameSource> s = TRefPtr<TFrameSource>::Adopt(
      CreateVideoSourceEx(new TStringStream(BuildGif(1, 1, two)), true, u"clip.gif", DefaultVideoExtParams));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Params.CodecClass, u"GIF");
}
