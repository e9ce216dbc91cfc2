// Video frames drawn through the video kernels on the CPU device: colours of
// known YUV values, field selection, blending, chroma key, grading, RGBA
// frames; the key-colour conversions; frames decoded ahead by the extractor.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>

#include "core/io/zqFileStream.h"
#include "core/text/tqUnicode.h"
#include "media/ffmpeg/FFMpegVideoSource2.h"
#include "media/tqYUVPlanes.h"
#include "render3d/engine/DX11Wrapper.h"
#include "render3d/video/VideoFrameKernels.h"
#include "render3d/video/tqVideoFrameUtils.h"
#include "tests/render3d/ExtractorWait.h"
#include "tests/support/MediaFixtures.h"

namespace {

using namespace std::chrono_literals;

// Sample of plane 0 (Y), 1 (U), 2 (V) at (x, y) of that plane in frame n;
// for RGBA sources the BGRA pixel.
using TPlaneFunc = std::function<uint8_t(int32_t n, int32_t plane, int32_t x, int32_t y)>;
using TRGBAFunc = std::function<uint32_t(int32_t x, int32_t y)>;

// 25 fps; writes its pictures through the image's plane locks as the
// decoders do.
class TPictureSource : public TFrameSource {
 public:
  // Leaves Colours empty, so a source made this way must be given a three-plane image: GetYUVImage
  // calls Colours for a single plane, and calling an empty std::function throws.
  TPictureSource(int32_t w, int32_t h, TPlaneFunc f, int32_t frames = 50) : Planes(std::move(f)) {
    Params.Width = w;
    Params.Height = h;
    Params.FrameRate = 25;
    Params.FrameCount = frames;
  }
  // IsRGB marks the source as BGRA, and GetYUVImage then expects the locked image to have one
  // plane. Planes stays empty here, the reverse of the constructor above.
  TPictureSource(int32_t w, int32_t h, TRGBAFunc f) : Colours(std::move(f)) {
    Params.Width = w;
    Params.Height = h;
    Params.FrameRate = 25;
    Params.FrameCount = 50;
    Params.IsRGB = true;
  }
  TPlaneFunc Planes;
  TRGBAFunc Colours;
  // Index of the last successful DecodeFrame. GetYUVImage paints this picture, so a decode has to
  // come before the image is fetched.
  int32_t Current = 0;

  // A refused index leaves Current alone, so a later GetYUVImage still paints the picture decoded
  // before.
  bool DecodeFrame(int32_t index) override {
    if (index < 0 || index >= Params.FrameCount) return false;
    Current = index;
    return true;
  }
  // Locks the planes, paints them from the callbacks and unlocks them. The loops stop at the
  // smaller of the picture and the bitmap, so a larger allocation keeps its padding unwritten and
  // a smaller one is not overrun.
  bool GetYUVImage(TYUVImage* image) override {
    TYUVPlanes planes;
    if (!LockImagePlanes(image, planes)) return false;
    const int32_t w = Params.Width, h = Params.Height;
    if (planes.PlaneCount == 1) {
      TSysBitmap* b = planes.Planes[0];
      for (int32_t y = 0; y < std::min(h, b->Height); ++y)
        for (int32_t x = 0; x < std::min(w, b->Width); ++x) b->Row32(y)[x] = Colours(x, y);
    } else {
      for (int32_t p = 0; p < 3; ++p) {
        TSysBitmap* b = planes.Planes[p];
        // Chroma is half size in both directions, rounded up so that an odd last column or row
        // still has a sample: 1025 x 9 luma gives 513 x 5 chroma.
        const int32_t pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
        for (int32_t y = 0; y < std::min(ph, b->Height); ++y)
          for (int32_t x = 0; x < std::min(pw, b->Width); ++x) b->Row8(y)[x] = Planes(Current, p, x, y);
      }
    }
    // The unlock comes before the commit, and a failed unlock leaves the image uncommitted and is
    // passed on to the caller as false.
    const bool ok = UnlockImagePlanes(image, planes);
    if (ok) image->Commit();
    return ok;
  }
  bool GetBitmap(TSysBitmap*) override { return false; }
};

// A colour cube on the device whose entries come from a function of the
// input bytes (r, g, b) -> ARGB.
class TCubeTexture : public TCustomTexture {
 public:
  // The nominal 2D size stacks the N blue slices below each other, so N = 16 gives 16 x 256. The
  // device texture itself is a volume, built in GetDeviceTexture.
  TCubeTexture(T3DScreen* screen, int32_t n, std::function<uint32_t(int, int, int)> f)
      : TCustomTexture(screen), N(n), Entry(std::move(f)) {
    SetSize(TSize{n, n * n});
  }
  int32_t N;
  std::function<uint32_t(int, int, int)> Entry;
  // Builds the volume at the first call with a ready screen and keeps it in DeviceTexture, so
  // Entry is evaluated for one fill and later calls return the same texture. Before the screen is
  // ready the result is null.
  T3DTexture* GetDeviceTexture() override {
    if (!DeviceTexture && Screen && Screen->IsReady()) {
      DeviceTexture = Screen->Renderer->CreateVolumeTexture(N, N, N);
      auto* v = DeviceTexture ? dynamic_cast<TVolumeSurface*>(DeviceTexture->GetSurface(0)) : nullptr;
      if (!v) return nullptr;
      T3DBox box;
      box.Right = box.Bottom = box.Back = N;
      TSysBitmap* b = v->LockBox(0, box);
      if (!b) return nullptr;
      // Spreads entry index i over the byte range so that the last entry reaches 255 and not 240.
      // With N = 16, i = 15 gives 240 + 15 = 255 and i = 1 gives 16 + 1 = 17.
      auto id = [&](int i) { return i * 256 / N + i * 256 / N / N; };
      // Red runs along a row, green down the rows of a slice and blue from slice to slice, so with
      // N = 16 the entry for green 2, blue 3 starts at row 2 + 3 * 16 = 50.
      for (int bl = 0; bl < N; ++bl)
        for (int g = 0; g < N; ++g)
          for (int r = 0; r < N; ++r) b->Row32(g + bl * N)[r] = Entry(id(r), id(g), id(bl));
      v->UnlockBox(0, b);
    }
    return DeviceTexture.get();
  }
  // Empty because GetDeviceTexture writes the entries into the locked volume itself.
  void FillBits(TSysBitmap*) override {}
};

// A 256 x 16 ramp: pixel i of every row from a function of i -> ARGB.
class TRampTexture : public TCustomTexture {
 public:
  TRampTexture(T3DScreen* screen, std::function<uint32_t(int)> f) : TCustomTexture(screen), Entry(std::move(f)) {
    SetSize(TSize{256, 16});
  }
  std::function<uint32_t(int)> Entry;
  // All rows are alike, so the result of a lookup does not depend on the row it samples.
  void FillBits(TSysBitmap* b) override {
    for (int32_t y = 0; y < b->Height; ++y)
      for (int32_t x = 0; x < b->Width; ++x) b->Row32(y)[x] = Entry(x);
  }
};

struct TRGB {
  int R, G, B, A;
};

// Gives each test its own offscreen device, a screen already inside BeginDraw and a factory with
// the full kernel set. Tests make pictures with Frame, paint them with Draw and read the target
// back with Pixel, without ending the drawing in between.
class VideoFrame : public ::testing::Test {
 protected:
  void SetUp() override { Open(64, 48); }
  void TearDown() override { Close(); }
  // The screen needs its device before it can be ready, and the factory is built on the ready
  // screen. A failed ASSERT_TRUE returns from Open alone: in SetUp that still keeps the test body
  // from running, but a body that calls Open itself goes on.
  void Open(int32_t w, int32_t h) {
    InitDX11Wrapper();
    Device = Get3DEngine()->CreateOffscreenDevice(w, h);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.get());
    ASSERT_TRUE(Screen->IsReady());
    Screen->BeginDraw();
    Factory = MakeRef<TVideoFrameFactory3D>(Screen.get(), true);
  }
  // Takes things down in the reverse order of Open: the factory before the screen it was built on,
  // the screen before its device. It copes with an Open that stopped halfway, and a test may call
  // it and then Open again at another size, since TearDown closes whatever is open then.
  void Close() {
    Factory.reset();
    // DrawNesting is checked because Open may have returned before its BeginDraw.
    if (Screen && Screen->DrawNesting > 0) Screen->EndDraw(false);
    Screen.reset();
    Device.reset();
  }
  // Reads picture index from the source and then loads it into a new frame. The order matters,
  // since ReadImage takes whatever picture the source holds at that moment. Two calls on one
  // source give two frames with different pictures, which the blending test relies on.
  TRefPtr<TVideoFrame3D> Frame(TPictureSource* source, int32_t index = 0) {
    TRefPtr<TVideoFrame> f = Factory->CreateFrame(source);
    auto* f3 = static_cast<TVideoFrame3D*>(f.get());
    TFrameInfo info;
    EXPECT_TRUE(source->ReadFrame(index, info));
    EXPECT_TRUE(f3->ReadImage(source));
    // The local f drops its reference at the return, so the result shares ownership instead of
    // wrapping the bare pointer.
    return TRefPtr<TVideoFrame3D>::Share(f3);
  }
  // Draws 1:1 at the target's top-left corner over a clear background.
  void Draw(TVideoFrame3D* f, TVideoFrame3D* second, TVideoDrawParams p, uint32_t background = 0xFF000000u) {
    // Clearing first keeps consecutive draws of a test independent. It also wipes anything painted
    // before, so tests that need a prepared background call DrawVideoFrame directly.
    Screen->Clear(background, false);
    // A right edge of 0 stands for an unset rectangle and becomes the whole frame. p is a copy, so
    // the caller's parameters stay as they were and can be used for the next draw.
    if (p.SourceRect.Right == 0)
      p.SourceRect = TFloatRect{0, 0, static_cast<float>(f->Params.Width), static_cast<float>(f->Params.Height)};
    DrawVideoFrame(f, second, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, p);
  }
  // Reads the target's texel straight from the texture's CPU store. The word is 0xAARRGGBB, so red
  // sits in bits 16 to 23. Coordinates are not checked against the target's size.
  TRGB Pixel(int32_t x, int32_t y) {
    auto* r = dynamic_cast<TDX11Renderer*>(Screen->Renderer.get());
    auto* s = dynamic_cast<TDX11Surface*>(r->CurrentTarget);
    uint32_t v;
    std::memcpy(&v, s->Texture->Texture2D->Stores[0]->PixelAt(static_cast<UINT>(x), static_cast<UINT>(y), 0), 4);
    return TRGB{static_cast<int>((v >> 16) & 255), static_cast<int>((v >> 8) & 255), static_cast<int>(v & 255),
                static_cast<int>(v >> 24)};
  }
  // Maps video range luma, 16 to 235, to 0 to 255 without clamping: 76 gives 60 * 255 / 219 =
  // 69.9, so 70, while luma below 16 gives a negative number.
  static int GreyOfLuma(int y) { return static_cast<int>(std::lround((y - 16) * 255.0 / 219.0)); }

  TRefPtr<TRendererDevice> Device;
  TRefPtr<T3DScreen> Screen;
  TRefPtr<TVideoFrameFactory3D> Factory;
};

// Evaluates want and got once and leaves alpha out of the comparison. The do-while makes it a
// single statement that can be a loop body without braces. A braced TRGB passed as an argument
// needs parentheses around it, as the preprocessor would split it at its commas.
#define EXPECT_RGB_NEAR(want, got, tol, what)           \
  do {                                                  \
    const TRGB w_ = (want), g_ = (got);                 \
    EXPECT_NEAR(w_.R, g_.R, tol) << (what) << " red";   \
    EXPECT_NEAR(w_.G, g_.G, tol) << (what) << " green"; \
    EXPECT_NEAR(w_.B, g_.B, tol) << (what) << " blue";  \
  } while (0)

// 100 % colour bars of BT.709 video: Y, U, V bytes and the RGB they show.
struct TBar {
  uint8_t Y, U, V;
  TRGB RGB;
};
// Tests pick bars by position: 3 is green, 5 is red and 7, the last, is blue. Reordering the table
// would change what they draw and expect.
constexpr TBar Bars[8] = {
    {235, 128, 128, {255, 255, 255, 255}}, {219, 16, 138, {255, 255, 0, 255}}, {188, 154, 16, {0, 255, 255, 255}},
    {173, 42, 26, {0, 255, 0, 255}},       {78, 214, 230, {255, 0, 255, 255}}, {63, 102, 240, {255, 0, 0, 255}},
    {16, 128, 128, {0, 0, 0, 255}},        {32, 240, 118, {0, 0, 255, 255}},
};

TEST_F(VideoFrame, ColourBarsComeOutRightAlsoAtOddSizesAndAtTheEdges) {
  // The fixture's 64 x 48 target is too narrow for the 1025 wide picture, so it is replaced by a
  // wider one.
  Close();
  Open(1040, 16);
  // 1025 wide: the chroma allocation is half the luma one (1024 of 2048);
  // 20 wide: both allocations are at their 32-texel minimum in the old
  // scheme. The last column and row read the padding.
  const struct { int32_t W, H, BarCount; } sizes[] = {{1025, 9, 8}, {20, 9, 4}, {64, 16, 8}};
  for (const auto& s : sizes) {
    const int32_t w = s.W, n = s.BarCount;
    const int32_t first = 8 - n;  // the last bar is always blue
    // Bar number at luma column x. At width 20 with 4 bars, columns 0 to 4 are bar 4 (magenta) and
    // columns 15 to 19 are bar 7 (blue).
    auto bar = [=](int32_t x) { return first + std::min(n - 1, x * n / w); };
    auto source = MakeRef<TPictureSource>(w, s.H, [=](int32_t, int32_t p, int32_t x, int32_t) {
      // Chroma sample x takes the bar of luma column 2x, held to the last column of the picture.
      const TBar& b = Bars[bar(p ? std::min(w - 1, 2 * x) : x)];
      return p == 0 ? b.Y : p == 1 ? b.U : b.V;
    });
    auto f = Frame(source.get());
    Draw(f.get(), nullptr, TVideoDrawParams{});
    for (int32_t i = 0; i < n; ++i) {
      // First and last column of bar i, both bounds rounded up to match bar(). For width 1025 bar
      // 0 is 0 to (1025 + 7) / 8 - 1 = 128. The middle is sampled, away from the neighbours'
      // chroma.
      const int32_t x0 = (i * w + n - 1) / n, x1 = ((i + 1) * w + n - 1) / n - 1;
      EXPECT_RGB_NEAR(Bars[first + i].RGB, Pixel((x0 + x1) / 2, s.H / 2), 2,
                      "bar " + std::to_string(i) + " of " + std::to_string(w));
    }
    for (int32_t y = 0; y < s.H; ++y)
      EXPECT_RGB_NEAR(Bars[7].RGB, Pixel(w - 1, y), 2,
                      "last column of " + std::to_string(w) + " row " + std::to_string(y));
    // From two columns into the bar: the chroma left of it blends in before.
    for (int32_t x = (w * (n - 1) + n - 1) / n + 2; x < w; ++x)
      EXPECT_RGB_NEAR(Bars[7].RGB, Pixel(x, s.H - 1), 2,
                      "last row of " + std::to_string(w) + " column " + std::to_string(x));
    EXPECT_EQ(255, Pixel(w - 1, 0).A);
  }
}

// White video covers columns 20 to 35 here. Column 28 is well inside and must be full white, 19 is
// the first column outside and must be partly lit, and 18 must still be the black background.
TEST_F(VideoFrame, AntialiasedFramesKeepTheirColoursInsideAndFadeAtTheEdges) {
  auto source = MakeRef<TPictureSource>(
      16, 16, [](int32_t, int32_t p, int32_t, int32_t) { return static_cast<uint8_t>(p ? 128 : 235); });
  auto f = Frame(source.get());
  Screen->Clear(0xFF000000u, false);
  TVideoDrawParams p;
  p.Antialiased = true;
  p.SourceRect = TFloatRect{0, 0, 16, 16};
  // Placed off the target's corner, which Draw cannot do, so that there are pixels to the left of
  // the frame for the fade to fall on.
  DrawVideoFrame(f.get(), nullptr, T3DPoint{20, 10, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, p);
  EXPECT_NEAR(255, Pixel(28, 18).G, 2);
  // The edge fades over the pixel outside it.
  const int edge = Pixel(19, 18).G;
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 255);
  EXPECT_EQ(0, Pixel(18, 18).G);
}

TEST_F(VideoFrame, AFactoryWithoutTheFullSetDrawsWithThePlainKernel) {
  Factory = MakeRef<TVideoFrameFactory3D>(Screen.get(), false);
  EXPECT_TRUE(Factory->PlainShader);
  EXPECT_FALSE(Factory->FieldShader || Factory->KeyShader || Factory->BlendShader || Factory->LookupShader ||
               Factory->CurveShader);
  // Frame 0 alternates luma 16 on even rows with 32 on odd ones, frame 1 is a flat 200. Each
  // ignored setting would show: field mode 1 would turn row 5 into the mean of two rows of 16,
  // which is 0 instead of 19, and frame 1 mixed in would lift the black of row 4.
  auto source = MakeRef<TPictureSource>(16, 16, [](int32_t n, int32_t p, int32_t, int32_t y) {
    return static_cast<uint8_t>(p ? 128 : (n ? 200 : 16 + 16 * (y & 1)));
  });
  auto a = Frame(source.get(), 0), b = Frame(source.get(), 1);
  TVideoDrawParams p;
  p.FieldMode = 1;
  p.KeyEnabled = true;
  Draw(a.get(), b.get(), p);
  // The first frame alone, whole, unkeyed.
  EXPECT_NEAR(GreyOfLuma(32), Pixel(4, 5).G, 1.5);
  EXPECT_NEAR(0, Pixel(4, 4).G, 1.5);
}

// The table fixes exact bytes: 50 % is 127.5 and must give 127, while 10 % is 25.5 and must give
// 26. Neither plain truncation nor rounding halves up meets both, so a change to the rounding in
// VideoOpacityAlpha shows here.
TEST_F(VideoFrame, OpacityBecomesTheVertexAlpha) {
  const struct {
    float Opacity;
    int Alpha;
  } cases[] = {{100, 255}, {50, 127}, {10, 26}, {0, 0}, {1, 3}};
  for (const auto& c : cases) EXPECT_EQ(c.Alpha, VideoOpacityAlpha(c.Opacity)) << c.Opacity;
  // Drawn at half opacity over white: straight alpha blending.
  auto source = MakeRef<TPictureSource>(
      16, 16, [](int32_t, int32_t p, int32_t, int32_t) { return static_cast<uint8_t>(p ? 128 : 16); });
  auto f = Frame(source.get());
  TVideoDrawParams p;
  p.Opacity = 50;
  // Black at alpha 127 over white leaves 255 * (1 - 127 / 255) = 128.
  Draw(f.get(), nullptr, p, 0xFFFFFFFFu);
  EXPECT_NEAR(128, Pixel(5, 5).R, 2);
}

// A background filled over part of the target, as a slide's is under its
// video: an opaque video over all of it leaves nothing of it, a translucent
// one blends over it, and one over part of it leaves the rest.
TEST_F(VideoFrame, AVideoOverItsBackgroundCoversItOrBlendsOverIt) {
  // Y 126, U V 128: grey 128.
  auto source = MakeRef<TPictureSource>(
      16, 16, [](int32_t, int32_t p, int32_t, int32_t) { return static_cast<uint8_t>(p ? 128 : 126); });
  auto f = Frame(source.get());
  auto* r = dynamic_cast<TDX11Renderer*>(Screen->Renderer.get());
  auto* target = dynamic_cast<TDX11Surface*>(r->CurrentTarget);
  // At half opacity the grey 128 gives about (128 + 255) / 2 = 191 over the white fill and 64 over
  // the black clear colour. In the last case the fill reaches beyond the video, so both sampled
  // points lie over white and must show the video alone.
  const struct {
    float Opacity;
    float Fill;       // the background's size
    int Inside;       // red inside the background and the video
    int VideoAlone;   // inside the video only
  } cases[] = {{100, 10, 128, 128}, {50, 10, 191, 64}, {100, 24, 128, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE("opacity " + std::to_string(c.Opacity) + ", background " + std::to_string(c.Fill));
    Screen->Clear(0xFF000000u, false);
    // White.
    Screen->FillQuad(T3DPoint{0, 0, 0}, T3DPoint{c.Fill, 0, 0}, T3DPoint{0, c.Fill, 0}, T3DPoint{c.Fill, c.Fill, 0},
                     0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
    // Not drawn yet: the target's pixels are the background's once used.
    EXPECT_TRUE(target->Texture->Texture2D->Stores[0]->HasDeferredFill());
    TVideoDrawParams p;
    p.Opacity = c.Opacity;
    p.SourceRect = TFloatRect{0, 0, 16, 16};
    // Called directly because Draw would clear the target and take the background with it.
    DrawVideoFrame(f.get(), nullptr, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, p);
    EXPECT_NEAR(c.Inside, Pixel(5, 5).R, 2);
    // Column and row 13 lie inside the 16 x 16 video but outside a fill of size 10.
    EXPECT_NEAR(c.VideoAlone, Pixel(13, 13).R, 2);
    // Outside the video: the background where it reaches, else the clear colour.
    EXPECT_EQ(c.Fill > 20 ? 255 : 0, Pixel(20, 20).R);
    EXPECT_EQ(0, Pixel(40, 30).R);
  }
}

// Mode 1 keeps the even rows and replaces an odd row by the mean of its neighbours, mode 2 does
// the opposite, and mode 0 shows the rows as they are. Mode 1, row 1 is (16 + 60) / 2 = 38, drawn
// as grey 25.6.
TEST_F(VideoFrame, FieldModesTakeOneFieldAndInterpolateTheOther) {
  // Rows of clearly different luma, the same across each row.
  static constexpr uint8_t Rows[8] = {16, 200, 60, 120, 30, 230, 90, 16};
  auto source = MakeRef<TPictureSource>(
      16, 8, [](int32_t, int32_t p, int32_t, int32_t y) { return p ? static_cast<uint8_t>(128) : Rows[y]; });
  auto f = Frame(source.get());
  const struct {
    uint8_t Mode;
    int32_t Row;
    double Luma;
  } cases[] = {
      {1, 1, (Rows[0] + Rows[2]) / 2.0},
      {1, 2, Rows[2]},
      {1, 3, (Rows[2] + Rows[4]) / 2.0},
      {1, 4, Rows[4]},
      {2, 2, (Rows[1] + Rows[3]) / 2.0},
      {2, 1, Rows[1]},
      {2, 3, Rows[3]},
      {2, 4, (Rows[3] + Rows[5]) / 2.0},
      {0, 1, Rows[1]},
      {0, 2, Rows[2]},
  };
  for (const auto& c : cases) {
    TVideoDrawParams p;
    p.FieldMode = c.Mode;
    Draw(f.get(), nullptr, p);
    // The scaling of GreyOfLuma, kept in double so that the expected value is not rounded before
    // the comparison.
    EXPECT_NEAR((c.Luma - 16) * 255 / 219, Pixel(7, c.Row).R, 1.5) << "mode " << int(c.Mode) << " row " << c.Row;
  }
}

// Factor 0 shows the first frame and 1 the second, with luma mixed linearly between: 0.5 gives (50
// + 200) / 2 = 125. Factors outside 0 to 1 act as the nearer end, and NaN must fall back to the
// first frame.
TEST_F(VideoFrame, TwoFramesBlendByTheClampedFactor) {
  auto source = MakeRef<TPictureSource>(16, 16, [](int32_t n, int32_t p, int32_t, int32_t) {
    return static_cast<uint8_t>(p ? 128 : (n == 0 ? 50 : 200));
  });
  auto a = Frame(source.get(), 0), b = Frame(source.get(), 1);
  const struct {
    double Factor;
    int Luma;
  } cases[] = {{0, 50}, {0.5, 125}, {1, 200}, {1.7, 200}, {-3, 50}, {NAN, 50}};
  for (const auto& c : cases) {
    TVideoDrawParams p;
    p.BlendFactor = c.Factor;
    Draw(a.get(), b.get(), p);
    EXPECT_NEAR(GreyOfLuma(c.Luma), Pixel(8, 8).G, 1.5) << c.Factor;
  }
}

TEST_F(VideoFrame, ColourStandardChoosesTheCoefficients) {
  // Neutral U keeps blue at the luma's grey of 130 in all cases, while V, 32 above neutral, raises
  // red and lowers green by amounts that depend on the standard. Standards 0 and 3 must give the
  // same colour.
  auto source = MakeRef<TPictureSource>(16, 16, [](int32_t, int32_t p, int32_t, int32_t) {
    return static_cast<uint8_t>(p == 0 ? 128 : p == 1 ? 128 : 160);
  });
  auto f = Frame(source.get());
  // Y' = 0.5117, V' = 0.12549: R = Y' + Rv V', G = Y' - Gv V'.
  const struct {
    uint8_t Standard;
    TRGB RGB;
  } cases[] = {{0, {188, 113, 130, 255}},
               {3, {188, 113, 130, 255}},
               {1, {184, 110, 130, 255}},
               {2, {182, 104, 130, 255}}};  // BT.601
  for (const auto& c : cases) {
    TVideoDrawParams p;
    p.ColorStandard = c.Standard;
    Draw(f.get(), nullptr, p);
    EXPECT_RGB_NEAR(c.RGB, Pixel(4, 4), 1, "standard " + std::to_string(c.Standard));
  }
}

// Alpha is 0 up to the tolerance, 1 from one and a half times the tolerance, and linear between:
// distance 0.125 at tolerance 0.1 gives 0.025 / 0.05 = 0.5. With tolerance 0 an exact match is
// still cut out and any of the tested distances is kept. The distance is taken along U alone.
TEST(VideoKey, CornerAlphaFollowsTheTolerance) {
  const struct {
    float D, Tolerance, Alpha;
  } cases[] = {{0, 0, 0},       {0.001f, 0, 1},       {0.5f, 0, 1},     {0.05f, 0.1f, 0},
               {0.1f, 0.1f, 0}, {0.125f, 0.1f, 0.5f}, {0.15f, 0.1f, 1}, {0.3f, 0.1f, 1}};
  for (const auto& c : cases)
    EXPECT_NEAR(c.Alpha, ChromaKeyCornerAlpha(0.3f + c.D, 0.4f, 0.3f, 0.4f, c.Tolerance), 1e-5)
        << c.D << " / " << c.Tolerance;
}

TEST(VideoKey, SpillAlongTheKeyIsRemovedAndOtherChromaKept) {
  // The key is given as raw chroma around the neutral 128 / 255 = 0.50196, whereas the u and v
  // passed to SuppressSpill are offsets from neutral.
  const float keyU = 0.50196f + 0.3f, keyV = 0.50196f;  // the key lies along +U
  const struct {
    float U, V, WantU, WantV;
  } cases[] = {
      {0.2f, 0, 0, 0},              // pure spill: grey
      {-0.2f, 0, -0.2f, 0},         // away from the key: kept
      {0.1f, 0.05f, 0.05f, 0.05f},  // along part limited to the across part
      {0, 0.1f, 0, 0.1f},
  };
  for (const auto& c : cases) {
    // Copies, because SuppressSpill changes its first two arguments in place.
    float u = c.U, v = c.V;
    SuppressSpill(u, v, keyU, keyV);
    EXPECT_NEAR(c.WantU, u, 1e-5) << c.U << "," << c.V;
    EXPECT_NEAR(c.WantV, v, 1e-5) << c.U << "," << c.V;
  }
}

TEST_F(VideoFrame, ChromaKeyCutsOutTheKeyColour) {
  // Left half green (the key), right half red.
  auto source = MakeRef<TPictureSource>(32, 16, [](int32_t, int32_t p, int32_t x, int32_t) {
    // Chroma columns are doubled to luma columns. The change at luma column 16 falls on chroma
    // column 8, so no chroma sample straddles the two colours.
    const TBar& b = Bars[(p ? 2 * x : x) < 16 ? 3 : 5];
    return p == 0 ? b.Y : p == 1 ? b.U : b.V;
  });
  auto f = Frame(source.get());
  TVideoDrawParams p;
  p.KeyEnabled = true;
  p.KeyColor[1] = 1;
  p.KeyTolerance = 0.1f;
  // Blue occurs in neither half of the picture, so where it shows the video has been cut out.
  // Columns 4 and 28 are far enough from the middle to be free of blended chroma.
  Draw(f.get(), nullptr, p, 0xFF0000FFu);  // over blue
  EXPECT_RGB_NEAR((TRGB{0, 0, 255, 255}), Pixel(4, 8), 2, "keyed out");
  EXPECT_RGB_NEAR((TRGB{255, 0, 0, 255}), Pixel(28, 8), 2, "kept");
}

// Amount mixes the results of the two lookups: 0 is Texture1 alone, 1 is Texture2 alone. Luma 76
// is grey 70, so the inverting cube gives 185, the identity cube 70 and the half way mix 127.5.
// Kind 1 uses the cubes, kind 2 the ramps, and kind 0 must ignore the textures even though they
// are set.
TEST_F(VideoFrame, GradingGoesThroughTheLookups) {
  auto invert = [](int r, int g, int b) {
    return 0xFF000000u | static_cast<uint32_t>((255 - r) << 16 | (255 - g) << 8 | (255 - b));
  };
  auto identity = [](int r, int g, int b) { return 0xFF000000u | static_cast<uint32_t>(r << 16 | g << 8 | b); };
  auto inv = MakeRef<TCubeTexture>(Screen.get(), 16, invert);
  auto id = MakeRef<TCubeTexture>(Screen.get(), 16, identity);
  auto source = MakeRef<TPictureSource>(
      16, 16, [](int32_t, int32_t p, int32_t, int32_t) { return static_cast<uint8_t>(p ? 128 : 16 + 60); });
  auto f = Frame(source.get());
  const int grey = GreyOfLuma(76);
  const struct {
    uint8_t Kind;
    float Amount;
    int Want;
  } cases[] = {{0, 0, grey}, {1, 0, 255 - grey}, {1, 1, grey}, {1, 0.5f, 128}};
  for (const auto& c : cases) {
    TVideoDrawParams p;
    p.Grading.Kind = c.Kind;
    p.Grading.Amount = c.Amount;
    p.Grading.Texture1 = inv.get();
    p.Grading.Texture2 = id.get();
    Draw(f.get(), nullptr, p);
    EXPECT_NEAR(c.Want, Pixel(8, 8).G, 2) << int(c.Kind) << " " << c.Amount;
  }
  // Curves: each channel through the ramps.
  auto invRamp = MakeRef<TRampTexture>(Screen.get(), [](int i) {
    return 0xFF000000u | static_cast<uint32_t>((255 - i) << 16 | (255 - i) << 8 | (255 - i));
  });
  auto idRamp = MakeRef<TRampTexture>(Screen.get(),
                                      [](int i) { return 0xFF000000u | static_cast<uint32_t>(i << 16 | i << 8 | i); });
  for (const auto& c : {std::pair<float, int>{0, 255 - grey}, {1, grey}}) {
    TVideoDrawParams p;
    p.Grading.Kind = 2;
    p.Grading.Amount = c.first;
    p.Grading.Texture1 = invRamp.get();
    p.Grading.Texture2 = idRamp.get();
    Draw(f.get(), nullptr, p);
    EXPECT_NEAR(c.second, Pixel(8, 8).G, 2) << "curves " << c.first;
  }
  // A graded frame without lookups is drawn ungraded, not black.
  TVideoDrawParams p;
  // Both textures are left unset in this new parameter block.
  p.Grading.Kind = 1;
  Draw(f.get(), nullptr, p);
  EXPECT_NEAR(grey, Pixel(8, 8).G, 2);
}

TEST_F(VideoFrame, RGBAFramesDrawTheirColoursAndGradeThroughTheLookupKernel) {
  auto source = MakeRef<TPictureSource>(16, 16, TRGBAFunc([](int32_t, int32_t) { return 0xFF204080u; }));
  auto f = Frame(source.get());
  // Fatal, since the checks below would otherwise exercise the YUV path.
  ASSERT_TRUE(f->YUV->IsRGBA);
  Draw(f.get(), nullptr, TVideoDrawParams{});
  EXPECT_RGB_NEAR((TRGB{0x20, 0x40, 0x80, 255}), Pixel(3, 3), 1, "plain");
  auto inv = MakeRef<TCubeTexture>(Screen.get(), 16, [](int r, int g, int b) {
    return 0xFF000000u | static_cast<uint32_t>((255 - r) << 16 | (255 - g) << 8 | (255 - b));
  });
  TVideoDrawParams p;
  // The same inverting cube goes in both places, so the graded result does not depend on Amount,
  // which this test leaves alone.
  p.Grading.Texture1 = inv.get();
  p.Grading.Texture2 = inv.get();
  // Kind 0: the screen's own shader, the lookups are not looked at.
  Draw(f.get(), nullptr, p);
  EXPECT_RGB_NEAR((TRGB{0x20, 0x40, 0x80, 255}), Pixel(3, 3), 1, "kind 0 with lookups");
  p.Grading.Kind = 1;
  Draw(f.get(), nullptr, p);
  EXPECT_RGB_NEAR((TRGB{255 - 0x20, 255 - 0x40, 255 - 0x80, 255}), Pixel(3, 3), 3, "graded");
}

// Results are whole steps of 1/256, so white is 255/256 and not 1. The last colour follows BT.601:
// 1.164 * (0.5 - 0.0625) = 0.509, less 0.813 * 0.5, is 0.103, or 26/256 green, while red exceeds
// the range and is clamped.
TEST(VideoKeyColours, ConversionsGiveKnownValues) {
  const struct {
    T3DPoint YUV;
    T3DPoint RGB;
  } toRGB[] = {
      {{0.0625f, 0.5f, 0.5f}, {0, 0, 0}},
      {{0.92f, 0.5f, 0.5f}, {255 / 256.0f, 255 / 256.0f, 255 / 256.0f}},
      {{0.0f, 0.5f, 0.5f}, {0, 0, 0}},  // below black clamps
      {{0.5f, 0.5f, 1.0f}, {255 / 256.0f, 26 / 256.0f, 130 / 256.0f}},
  };
  for (const auto& c : toRGB) {
    const T3DPoint rgb = VideoYUVToRGB(c.YUV);
    EXPECT_FLOAT_EQ(c.RGB.X, rgb.X) << c.YUV.X;
    EXPECT_FLOAT_EQ(c.RGB.Y, rgb.Y) << c.YUV.X;
    EXPECT_FLOAT_EQ(c.RGB.Z, rgb.Z) << c.YUV.X;
  }
  // This direction uses full range luma: black gives Y 0, not 0.0625, and white gives 255/256. The
  // two functions are therefore no inverses of each other, and a colour sent through both does not
  // keep its Y.
  const struct {
    float RGB[3];
    T3DPoint YUV;
  } toYUV[] = {
      {{0, 0, 0}, {0, 0.5f, 0.5f}},
      {{1, 1, 1}, {255 / 256.0f, 0.5f, 0.5f}},
      {{0.5f, 0.5f, 0.5f}, {128 / 256.0f, 0.5f, 0.5f}},
  };
  for (const auto& c : toYUV) {
    const T3DPoint yuv = RGBToVideoYUV(c.RGB);
    EXPECT_NEAR(c.YUV.X, yuv.X, 1e-6) << c.RGB[0];
    EXPECT_NEAR(c.YUV.Y, yuv.Y, 1e-6) << c.RGB[0];
    EXPECT_NEAR(c.YUV.Z, yuv.Z, 1e-6) << c.RGB[0];
  }
}

TEST_F(VideoFrame, FramesDecodedAheadShowTheirPictures) {
  // Frame n: Y = 16 + 8 n.
  auto source = MakeRef<TPictureSource>(
      32, 16, [](int32_t n, int32_t p, int32_t, int32_t) { return static_cast<uint8_t>(p ? 128 : 16 + 8 * n); });
  TVideoFrameExtractor* e = Factory->CreateExtractor(source.get(), 0);
  ASSERT_TRUE(e);
  for (int32_t k : {0, 1, 2, 5, 9}) {
    // At 25 fps a frame lasts 40 ms, and the extra millisecond puts the time inside frame k
    // instead of on its boundary: k = 9 asks for 361 ms.
    e->Update(k * 40.0 + 1);
    // The picture is decoded apart from the Update call, so the current frame is fetched once the
    // extractor reports ready. The limit turns a stalled decode into a failure instead of a hang.
    ASSERT_TRUE(extractortest::WaitReadyWithin(e, 5s));
    auto* f = static_cast<TVideoFrame3D*>(e->GetCurrentFrame(0));
    ASSERT_TRUE(f);
    Draw(f, nullptr, TVideoDrawParams{});
    EXPECT_NEAR(GreyOfLuma(16 + 8 * k), Pixel(10, 10).G, 1.5) << k;
  }
  // Runs while source, a local of this test, still exists. The factory that made the extractor
  // lives on until TearDown.
  e->Reset();
}

TEST_F(VideoFrame, DecodedClipFramesShowTheLumaOfTheirIndex) {
  // The generated H.264 clip: 64 x 48, frame k painted with LumaOfIndex(k)
  // (a small moving square at the bottom aside).
  const std::string& clip = mediafixtures::H264Clip();
  // An empty path means there is no clip to decode, so the test is skipped instead of failing on
  // machines where FFmpeg cannot make it.
  if (clip.empty()) GTEST_SKIP() << "FFmpeg could not make the clip";
  TStream* stream = new TFileStream(Utf8ToUnicode(clip), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  TRefPtr<TFrameSource> source =
      TRefPtr<TFrameSource>::Adopt(CreateFFmpegVideoSource(stream, true, Utf8ToUnicode(clip), DefaultVideoExtParams));
  ASSERT_TRUE(source);
  TVideoFrameExtractor* e = Factory->CreateExtractor(source.get(), 0);
  ASSERT_TRUE(e);
  // Forward play with a jump back and one ahead.
  for (int32_t k : {0, 1, 2, 3, 10, 11, 30, 4, 5, 49}) {
    // Times lie 5 ms into frame k. The order makes the extractor go from 11 ahead to 30, back to 4
    // and ahead again to 49, so a frame left over from before a jump would show the wrong luma.
    e->SetTime(k * 40.0 + 5);
    ASSERT_TRUE(extractortest::WaitReadyWithin(e, 10s)) << k;
    auto* f = static_cast<TVideoFrame3D*>(e->GetCurrentFrame(0));
    ASSERT_TRUE(f);
    Draw(f, nullptr, TVideoDrawParams{});
    // The sampled point is near the top, clear of the moving square. The tolerance is wider than
    // for the synthetic sources because the luma has been through lossy H.264 coding.
    EXPECT_NEAR(GreyOfLuma(mediafixtures::LumaOfIndex(k)), Pixel(20, 10).G, 3) << k;
  }
  e->Reset();
}

}  // namespace
