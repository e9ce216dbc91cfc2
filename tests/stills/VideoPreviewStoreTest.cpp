/*
 * Checks the preview picture made from one frame of a video: which frame is taken, its display
 * size, turning and mirroring, colour conversion and the film strips at its edges. Most tests hand
 * a TFakeSource to TVideoPreviewImage and read the result through Level0, which makes the store
 * decode if it has not done so yet. The store takes the source over and drops it after that one
 * frame, so a test must not use the source pointer afterwards. THookOff keeps the global overlay
 * hook out of tests that compare plain pixels or sizes, while the last tests use real clips with
 * the strips on.
 */
#include "stills/VideoPreviewStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "core/text/tqUnicode.h"
#include "imaging/SysBitmapTransforms.h"
#include "stills/ImagingFFmpegUnits.h"
#include "stills/VideoPreviewOverlay.h"
#include "imaging/tqColorProfile.h"
#include "media/MediaUnits.h"
#include "media/tqFloatColorUtils.h"
#include "media/tqYUVPlanes.h"
#include "tests/support/MediaFixtures.h"

namespace {

// A frame source of made-up parameters: frame i has luma 16 + i (mod 220),
// chroma U/V as given, and a white dot at the top-left corner.
class TFakeSource : public TFrameSource {
 public:
  // Params belongs to the base class, so it is assigned in the body; a constructor's initialiser
  // list can only set the class's own members and bases.
  explicit TFakeSource(const TVideoParams& p, uint8_t u = 128, uint8_t v = 128) : U(u), V(v) { Params = p; }
  uint8_t U, V;
  int32_t Decoded = -1;
  bool DecodeFrame(int32_t index) override {
    Decoded = index;
    return true;
  }
  // Paints from the index left by DecodeFrame, so that call has to come first. The planes stay
  // locked only while they are written, and a failed lock returns before anything needs unlocking.
  bool GetYUVImage(TYUVImage* image) override {
    TYUVPlanes planes;
    if (!LockImagePlanes(image, planes)) return false;
    for (int y = 0; y < planes.Height; ++y) {
      uint8_t* row = planes.Planes[0]->Row8(y);
      // The remainder keeps luma within 16 to 235: frame 75 gives 91, and frame 219 gives the top
      // value 235.
      for (int x = 0; x < planes.Width; ++x) row[x] = static_cast<uint8_t>(16 + Decoded % 220);
    }
    planes.Planes[0]->Row8(0)[0] = 235;
    // The chroma planes are filled using their own height and width, which may be smaller than
    // those of the luma plane.
    for (int i = 1; i < 3; ++i)
      for (int y = 0; y < planes.Planes[i]->Height; ++y)
        std::memset(planes.Planes[i]->Row8(y), i == 1 ? U : V, static_cast<size_t>(planes.Planes[i]->Width));
    UnlockImagePlanes(image, planes);
    return true;
  }
  // With no bitmap to offer, the picture can only come from GetYUVImage, so the YUV conversion is
  // always part of the test.
  bool GetBitmap(TSysBitmap*) override { return false; }
};

// The defaults describe a clip of 100 / 25 = 4 seconds, whose middle is frame 50 with luma 66.
TVideoParams Params(int w, int h, int rotation = 0, uint8_t aspect = 0, double rate = 25, int frames = 100) {
  TVideoParams p;
  p.Width = w;
  p.Height = h;
  p.Rotation = rotation;
  p.AspectKind = aspect;
  p.FrameRate = rate;
  p.FrameCount = frames;
  return p;
}

// Gives null if the store returns nothing or a bitmap of another class, so callers assert it
// before reading pixels.
TSysBitmap* Level0(TBitmapStore* store) {
  return dynamic_cast<TSysBitmap*>(store->GetBitmap(0, pfA8R8G8B8(), TSysBitmap::ClassInfo()));
}

// Saved is initialised before the constructor body clears the hook, so it holds the old value. The
// destructor puts that back even when a failed assertion leaves the test early.
struct THookOff {
  TOverlayPreviewFunc Saved = OverlayPreviewHook;
  THookOff() { OverlayPreviewHook = nullptr; }
  ~THookOff() { OverlayPreviewHook = Saved; }
};

}  // namespace

TEST(VideoPreview, RotationAndDisplaySize) {
  EXPECT_EQ(NormalizeRotation(-90), 270);
  EXPECT_EQ(NormalizeRotation(360), 0);
  EXPECT_EQ(NormalizeRotation(-360), 0);
  EXPECT_EQ(NormalizeRotation(450), 90);
  // The aspect kind sets the width from the height: kind 2 is 16:9, 576 * 16 / 9 = 1024, and kind
  // 1 is 4:3, 576 * 4 / 3 = 768.
  EXPECT_EQ(VideoDisplaySize(Params(720, 576, 0, 2), true).Width, 1024);
  EXPECT_EQ(VideoDisplaySize(Params(720, 576, 0, 1), true).Width, 768);
  const TSize turned = VideoDisplaySize(Params(720, 576, -90, 2), true);
  EXPECT_EQ(turned.Width, 576);
  EXPECT_EQ(turned.Height, 1024);
  // With false the rotation is left out, so the width is still 1024 although the clip has a
  // quarter turn.
  EXPECT_EQ(VideoDisplaySize(Params(720, 576, -90, 2), false).Width, 1024);
}

TEST(VideoPreview, FrameTimeAndAspect) {
  THookOff off;
  struct TCase {
    double Rate;
    int Frames;
    int WantIndex;
  };
  // 6 s: the frame at 3 s; 240 s at 1 fps: at 10 s; no frame rate: frame 0.
  const TCase cases[] = {{25, 150, 75}, {1, 240, 10}, {0, 100, 0}, {30, 1, 0}};
  for (const TCase& c : cases) {
    auto* src = new TFakeSource(Params(720, 576, 0, 2, c.Rate, c.Frames));
    TImageLoadCallback cb;
    TRefPtr<TVideoPreviewImage> store = MakeRef<TVideoPreviewImage>(u"v.mp4", src, true, cb);
    // The size comes from the parameters alone and must be right before any frame has been
    // decoded.
    EXPECT_EQ(store->Params.Size.Width, 1024);
    EXPECT_EQ(store->Params.Size.Height, 576);
    TSysBitmap* b = Level0(store.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width, 1024);
    EXPECT_EQ(b->Height, 576);
    // Only meaningful after Level0, since this store decodes on the first request.
    EXPECT_EQ(store->DecodedIndex, c.WantIndex);
    EXPECT_EQ(store->Source, nullptr);  // let go after the frame
  }
}

TEST(VideoPreview, Turns) {
  THookOff off;
  struct TCase {
    int Rotation;
    bool Mirrored;  // flipped left to right before the turn
    int W, H;       // of the result
    int DotX, DotY;  // where the source's top-left dot ends up
  };
  // Mirroring comes before the clockwise turn. With 90 and mirrored, the dot moves from (0, 0) to
  // (7, 0) in the 8 x 6 frame; the turn sends (x, y) to (5 - y, x), which gives (5, 7) in the 6 x
  // 8 result.
  const TCase cases[] = {{0, false, 8, 6, 0, 0},   {90, false, 6, 8, 5, 0}, {180, false, 8, 6, 7, 5},
                         {-90, false, 6, 8, 0, 7}, {270, false, 6, 8, 0, 7}, {0, true, 8, 6, 7, 0},
                         {90, true, 6, 8, 5, 7},   {180, true, 8, 6, 0, 5},  {270, true, 6, 8, 0, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Rotation) + (c.Mirrored ? " mirrored" : ""));
    TImageLoadCallback cb;
    TVideoParams p = Params(8, 6, c.Rotation);
    p.Mirrored = c.Mirrored;
    TRefPtr<TVideoPreviewImage> store = MakeRef<TVideoPreviewImage>(u"t.mp4", new TFakeSource(p), true, cb);
    EXPECT_EQ(store->Params.Size.Width, c.W);
    TSysBitmap* b = Level0(store.get());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->Width, c.W);
    ASSERT_EQ(b->Height, c.H);
    // The chroma is neutral, so the blue byte alone tells brightness: the dot has luma 235 against
    // 66 elsewhere. Searching for it avoids relying on exact converted values.
    int brightest = -1, bx = -1, by = -1;
    for (int y = 0; y < b->Height; ++y)
      for (int x = 0; x < b->Width; ++x)
        if (static_cast<int>(b->Row32(y)[x] & 0xFF) > brightest) {
          brightest = static_cast<int>(b->Row32(y)[x] & 0xFF);
          bx = x;
          by = y;
        }
    EXPECT_EQ(bx, c.DotX);
    EXPECT_EQ(by, c.DotY);
  }
}

TEST(VideoPreview, Bt2020UsesItsMatrixAndMapsToSrgb) {
  THookOff off;
  TVideoParams p = Params(4, 4);
  p.IsBT2020 = true;
  TImageLoadCallback cb;
  // Chroma well away from 128 is needed here, because neutral samples come out as the same grey
  // under either matrix and would prove nothing.
  auto* src = new TFakeSource(p, 90, 200);
  TRefPtr<TVideoPreviewImage> store = MakeRef<TVideoPreviewImage>(u"hdr.mkv", src, true, cb);
  TSysBitmap* b = Level0(store.get());
  ASSERT_NE(b, nullptr);
  // The expected pixel: the BT.2020 matrix, then BT2020_G24 -> sRGB.
  const int index = static_cast<int>(std::trunc(std::min(p.DurationMs() * 0.5, 10000.0) * p.FrameRate * 0.001));
  const uint8_t y = static_cast<uint8_t>(16 + index % 220), u = 90, v = 200;
  TRefPtr<TSysBitmap> want = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(1, 1, pfA8R8G8B8()));
  GetYUVConverter(YUVStandardBT2020)->DecodePlanarRow(&y, &u, &v, want->Row8(0), 1, 4, false);
  // Kept before the transform, which changes the bitmap in place.
  const uint32_t matrixOnly = want->Row32(0)[0];
  TRefPtr<TColorTransform> t = TRefPtr<TColorTransform>::Adopt(
      CreateColorTransform(GetBuiltInColorProfile(u"BT2020_G24"), GetBuiltInColorProfile(u"sRGB")));
  ASSERT_TRUE(t);
  t->TransformBitmap(want.get());
  // Pixel (2, 2) lies away from the white dot in the corner. Equality shows that both steps ran,
  // and the next check that the profile step really changes this colour, so leaving it out could
  // not pass unnoticed.
  EXPECT_EQ(b->Row32(2)[2], want->Row32(0)[0]);
  EXPECT_NE(b->Row32(2)[2], matrixOnly);
  // BT.709 for the same samples differs.
  TRefPtr<TSysBitmap> bt709 = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(1, 1, pfA8R8G8B8()));
  GetYUVConverter(YUVStandardBT709)->DecodePlanarRow(&y, &u, &v, bt709->Row8(0), 1, 4, false);
  EXPECT_NE(bt709->Row32(0)[0], matrixOnly);
}

TEST(VideoPreview, FilmStripOnBothEdges) {
  TSysBitmap* strip = FilmStripImage();
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->Width, 58);
  EXPECT_EQ(strip->Height, 187);
  // Made once, whichever thread asks first.
  std::vector<std::thread> threads;
  // Sized before the threads start, so the elements stay in place and each thread writes one of
  // its own without a lock. The index is captured by value because the loop goes on changing it.
  std::vector<TSysBitmap*> seen(4);
  for (int i = 0; i < 4; ++i) threads.emplace_back([&seen, i] { seen[static_cast<size_t>(i)] = FilmStripImage(); });
  for (auto& t : threads) t.join();
  for (TSysBitmap* s : seen) EXPECT_EQ(s, strip);

  struct TCase {
    int W, H;
    int StripH, Off;
  };
  // 16:9 exactly: strips of the full height, no crop; 2.35:1: 1.4 times the
  // height, cut by a seventh of that top and bottom.
  const TCase cases[] = {{192, 108, 108, 0}, {235, 100, 140, 20}, {64, 48, 48, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.W);
    TDirectBitmap* picture = new TDirectBitmap(c.W, c.H, pfA8R8G8B8());
    picture->FillRect(TRect{0, 0, c.W, c.H}, 0xFF808080u);
    TRefPtr<TSysBitmap> out = TRefPtr<TSysBitmap>::Adopt(DrawFilmStripBorders(picture, true));
    ASSERT_EQ(out->Width, c.W);
    ASSERT_EQ(out->Height, c.H);
    // The strip keeps the proportions of its 58 x 187 image: for a height of 108 that is 33.5
    // before rounding, 33 after it, and half is (33 - 2) / 2 = 15.
    const int stripW = static_cast<int>(std::nearbyint(c.StripH * 58.0 / 187.0));
    const int half = (stripW - 2) / 2;
    TRefPtr<TSysBitmap> scaled = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(stripW, c.StripH, pfA8R8G8B8()));
    ResizeNearest32(strip, scaled.get());
    for (int y = 0; y < c.H; ++y) {
      // The strip image holds both edges side by side. With half at 15, the left edge shows scaled
      // columns 1 to 14, and the right edge shows columns 15 to 29 in the last 15 columns of the
      // picture. Off skips the rows cut from the top, so for the 235 x 100 picture row 0 shows
      // strip row 20.
      for (int x = 0; x < half - 1; ++x) ASSERT_EQ(out->Row32(y)[x], scaled->Row32(y + c.Off)[x + 1]) << x << "," << y;
      for (int x = 0; x < half; ++x)
        ASSERT_EQ(out->Row32(y)[c.W - half + x], scaled->Row32(y + c.Off)[half + x]) << x << "," << y;
      // The middle column must still be the grey the picture was filled with.
      EXPECT_EQ(out->Row32(y)[c.W / 2], 0xFF808080u);
    }
  }
}

// Through the registry with real clips: the frame at 3 s of a 6 s clip and
// at 10 s of a 240 s clip, strips on both edges.
TEST(VideoPreview, RealClips) {
  InitMediaUnits();
  InitImagingFFmpegUnits();
  ASSERT_TRUE(mediafixtures::EnsureFFmpeg());
  mediafixtures::TClipParams six;
  six.Width = 96;
  six.Height = 54;
  six.Frames = 150;
  six.Gop = 25;
  const std::string& sixPath = mediafixtures::ClipOnce("preview6s.mp4", six);
  mediafixtures::TClipParams long240;
  long240.Width = 32;
  long240.Height = 18;
  long240.Frames = 240;
  long240.Rate = {1, 1};
  // Frame 10 lies inside the first group of 30 rather than at its start, so stopping at the
  // nearest key frame would give the wrong picture.
  long240.Gop = 30;
  long240.BFrames = 0;
  const std::string& longPath = mediafixtures::ClipOnce("preview240s.mp4", long240);
  ASSERT_FALSE(sixPath.empty());
  ASSERT_FALSE(longPath.empty());
  struct TCase {
    const std::string* Path;
    int W, H, Index;
  };
  for (const TCase& c : {TCase{&sixPath, 96, 54, 75}, TCase{&longPath, 32, 18, 10}}) {
    SCOPED_TRACE(*c.Path);
    // The caller keeps its stream: the frame is decoded at once.
    TRefPtr<TStringStream> s = MakeRef<TStringStream>(mediafixtures::ReadWholeFile(*c.Path));
    TImageLoadCallback cb;
    TRefPtr<TBitmapStore> store =
        TRefPtr<TBitmapStore>::Adopt(LoadBitmapStore(s.get(), Utf8ToUnicode(*c.Path), false, cb));
    ASSERT_TRUE(store);
    auto* preview = dynamic_cast<TVideoPreviewImage*>(store.get());
    ASSERT_NE(preview, nullptr);
    // Checked before level 0 is requested: the stream stays with the caller, so the frame has to
    // be decoded while loading.
    EXPECT_EQ(preview->DecodedIndex, c.Index);
    EXPECT_EQ(preview->Source, nullptr);
    TSysBitmap* b = Level0(store.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width, c.W);
    EXPECT_EQ(b->Height, c.H);
    // The middle shows the frame's luma as grey (limited range expanded).
    const int grey = static_cast<int>(b->Row32(c.H / 3)[c.W / 2] & 0xFF);
    // Reverses the expansion to full range, so a grey of 0 is luma 16 and 255 is luma 235.
    const double luma = grey * 219.0 / 255.0 + 16.0;
    // The clip's luma repeats every 50 frames, so frame 75 is recognised as 25 and frame 10 as 10.
    EXPECT_EQ(mediafixtures::IndexOfLuma(luma), c.Index % 50);
    // The edges carry the strip (not the picture's grey).
    EXPECT_NE(b->Row32(c.H / 3)[0], b->Row32(c.H / 3)[c.W / 2]);
    // Both edges are compared with the middle of the same row, so a strip missing on either side
    // is noticed.
    EXPECT_NE(b->Row32(c.H / 3)[c.W - 1], b->Row32(c.H / 3)[c.W / 2]);
  }
  // A clip with a quarter turn reports the swapped size.
  const std::string& turned = mediafixtures::RotatedClip(90);
  ASSERT_FALSE(turned.empty());
  {
    TRefPtr<TStringStream> s = MakeRef<TStringStream>(mediafixtures::ReadWholeFile(turned));
    TImageLoadCallback cb;
    TRefPtr<TBitmapStore> store = TRefPtr<TBitmapStore>::Adopt(LoadVideoPreview(s.get(), u"turned.mp4", false, cb));
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Params.Size.Width, 48);
    EXPECT_EQ(store->Params.Size.Height, 64);
    TSysBitmap* b = Level0(store.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width, 48);
  }
  // A file no source accepts is declined with the stream where it was.
  auto junk = MakeRef<TStringStream>(std::string(2000, 'j'));
  junk->SetPosition(10);
  TImageLoadCallback cb;
  EXPECT_EQ(LoadVideoPreview(junk.get(), u"junk.mp4", false, cb), nullptr);
  EXPECT_EQ(junk->GetPosition(), 10);
  // A handed-over stream lives with the source until the frame is made.
  auto* owned = new TStringStream(mediafixtures::ReadWholeFile(sixPath));
  TRefPtr<TBitmapStore> lazy = TRefPtr<TBitmapStore>::Adopt(LoadVideoPreview(owned, u"lazy.mp4", true, cb));
  ASSERT_TRUE(lazy);
  EXPECT_NE(dynamic_cast<TVideoPreviewImage*>(lazy.get())->Source, nullptr);
  EXPECT_NE(Level0(lazy.get()), nullptr);
  EXPECT_EQ(dynamic_cast<TVideoPreviewImage*>(lazy.get())->DecodedIndex, 75);
}

TEST(VideoPreview, Extensions) {
  const auto ext = VideoPreviewExtensions();
  // The count and both ends are fixed here, so adding or removing an extension means changing this
  // test too.
  EXPECT_EQ(ext.size(), 25u);
  EXPECT_EQ(ext.front(), u".avi");
  EXPECT_EQ(ext.back(), u".mxf");
}
