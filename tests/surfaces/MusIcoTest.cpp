// The audio-file icon store: shared stores per extension, the label, the
// halved levels, names without a stream, and loads from several threads.
#include "surfaces/SysMusIcoLoader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>
#include <vector>

#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "imaging/codecs/SysPngLoader.h"
#include "imaging/tqPixelFormat.h"
#include "tests/surfaces/SurfaceTestFonts.h"

namespace {

TImage* gNilLabel(const String&) { return nullptr; }

class MusIco : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    surfacetest::PinFonts();
    RegisterPngLoaders();
    RegisterMusIcoLoader();
  }
  static void TearDownTestSuite() {
    UnregisterMusIcoLoader();
    surfacetest::UnpinFonts();
  }
  void TearDown() override { RenderExtensionLabelHook = DefaultRenderExtensionLabel; }

  static TRefPtr<TImage> Load(const String& Name) { return TRefPtr<TImage>::Adopt(LoadImageFromStream(nullptr, Name)); }
  static TDirectBitmap* Level(TImage* Image, int32_t L) {
    return dynamic_cast<TDirectBitmap*>(Image->Store->GetBitmap(L, pfA8R8G8B8(), TDirectBitmap::ClassInfo()));
  }
  // Pixels of exactly the label grey in the rows of the lower part.
  static int32_t GreyPixels(TDirectBitmap* B, int32_t FromRow) {
    int32_t n = 0;
    for (int32_t y = FromRow; y < B->Height; ++y)
      for (uint32_t p : B->Rows32[size_t(y)]) n += (p & 0xFFFFFFu) == 0x626262u && AlphaOf(p) == 255;
    return n;
  }
};

TEST_F(MusIco, StoresAreSharedPerExtension) {
  struct Case {
    String A, B;
    bool Same;
  };
  const Case cases[] = {
      {u"song.mp3", u"other.MP3", true},
      {u"/music/a.wav", u"clip.wav.audiopreview", true},
      {u"a.flac", u"a.ogg", false},
      {u"x.m4a", u"X.M4A.AUDIOPREVIEW", true},
  };
  for (const Case& c : cases) {
    TRefPtr<TImage> a = Load(c.A), b = Load(c.B);
    ASSERT_TRUE(a && b) << UnicodeToUtf8(c.A) << " / " << UnicodeToUtf8(c.B);
    EXPECT_EQ(a->Store == b->Store, c.Same) << UnicodeToUtf8(c.A) << " / " << UnicodeToUtf8(c.B);
  }
  // The name of the preview request loses its ".audiopreview".
  TRefPtr<TImage> wav = TRefPtr<TImage>::Adopt(AudioPreviewImage(u"clip.wav"));
  ASSERT_TRUE(wav);
  auto* store = dynamic_cast<TMusIcoStore*>(wav->Store);
  ASSERT_NE(store, nullptr);
  TRefPtr<TImage> again = TRefPtr<TImage>::Adopt(AudioPreviewImage(u"zzz.wav"));
  EXPECT_EQ(again->Store, wav->Store);
  EXPECT_EQ(wav->Store->Params.Size, (TSize{256, 256}));
  EXPECT_EQ(wav->Store->Params.PixelFormat, pfA8R8G8B8());

  // Only ".audiopreview": the store of the empty extension, no label text.
  TRefPtr<TImage> bare = Load(u"x.audiopreview");
  ASSERT_TRUE(bare);
  TDirectBitmap* icon = Level(bare.get(), 0);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(GreyPixels(icon, 128), 0);

  // With a stream (a file opened by name) the contents are ignored and an
  // owned stream is released.
  TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(new TStringStream("not audio"));
  TRefObject::AddRef(stream.get());  // the reference handed over
  TRefPtr<TImage> opened = TRefPtr<TImage>::Adopt(CreateImageFromStream(stream.get(), u"f.mp3", true));
  ASSERT_TRUE(opened);
  EXPECT_EQ(stream->RefCount(), 1) << "the owned reference was released";
  EXPECT_EQ(stream->GetPosition(), 0) << "and the stream never read";
  EXPECT_EQ(opened->Store, Load(u"g.mp3")->Store);

  // Not a registered audio extension, or a name without any: nothing, and
  // the missing stream is never touched.
  EXPECT_FALSE(Load(u"song.xyz"));
  EXPECT_FALSE(Load(u"noextension"));
  EXPECT_FALSE(Load(u"picture.png"));
  EXPECT_FALSE(Load(u"picture.bmp"));
}

TEST_F(MusIco, FileNameOfTheStore) {
  TRefPtr<TImage> wav = Load(u"clip.wav.audiopreview");
  ASSERT_TRUE(wav);
  // The first name a store was made for stays its name, whichever file asks.
  const String first = wav->Store->Params.FileName;
  EXPECT_EQ(UpperCase(ExtractFileExt(first)), u".WAV");
  EXPECT_EQ(ExtractFileExt(first).find(u"audiopreview"), String::npos);
}

TEST_F(MusIco, LabelInTheLowerPartAndHalvedLevels) {
  TRefPtr<TImage> mp3 = Load(u"track.mp3");
  ASSERT_TRUE(mp3);
  TDirectBitmap* icon = Level(mp3.get(), 0);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->Width, 256);
  EXPECT_EQ(icon->Height, 256);
  {
    std::vector<uint32_t> px;
    for (auto& row : icon->Rows32)
      for (uint32_t p : row) {
        // Over a checker board, so that transparency shows.
        const uint32_t a = AlphaOf(p), bg = 0xC0C0C0u;
        uint32_t out = 0;
        for (int c = 0; c < 3; ++c) {
          const uint32_t s = (p >> (8 * c)) & 0xFF, d = (bg >> (8 * c)) & 0xFF;
          out |= ((s * a + d * (255 - a)) / 255) << (8 * c);
        }
        px.push_back(out);
      }
    surfacetest::SaveReviewBmp(px, 256, 256, "MusIcoMP3.bmp");
  }
  const int32_t lower = GreyPixels(icon, 150);
  EXPECT_GT(lower, 400) << "grey label pixels";
  EXPECT_EQ(GreyPixels(icon, 0) - lower, 0) << "the label lies in the lower part only";
  // Rows below the label's bottom (21 pixels from the edge) hold no label.
  EXPECT_EQ(GreyPixels(icon, 256 - 21), 0);
  // Level 1 is the icon halved.
  TDirectBitmap* half = Level(mp3.get(), 1);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->Width, 128);
  EXPECT_EQ(half->Height, 128);
  // Where the label grey covers the whole neighbourhood of a halved pixel
  // (4 x 4 around it), the halved pixel is label grey too.
  auto allGrey = [&](int32_t x0, int32_t y0) {
    for (int32_t y = y0 - 1; y <= y0 + 2; ++y)
      for (int32_t x = x0 - 1; x <= x0 + 2; ++x)
        if (icon->Rows32[size_t(y)][size_t(x)] != 0xFF626262u) return false;
    return true;
  };
  int32_t blocks = 0;
  for (int32_t y = 150; y + 2 < 256; y += 2)
    for (int32_t x = 2; x + 2 < 256; x += 2) {
      if (!allGrey(x, y)) continue;
      ++blocks;
      EXPECT_EQ(half->Rows32[size_t(y / 2)][size_t(x / 2)], 0xFF626262u) << x << "," << y;
    }
  EXPECT_GT(blocks, 10);
  TRefPtr<TImage> wma = Load(u"a.wma");
  TDirectBitmap* other = Level(wma.get(), 0);
  EXPECT_NE(icon->Rows32, other->Rows32) << "each extension has its own label";

  // "Arial" comes through fontconfig's matching; the pinned set has
  // Liberation Sans, its metric twin.
  std::cout << "label face for Arial: " << UnicodeToUtf8(ResolvedFamily(u"Arial")) << "\n";
  // The label as the default hook renders it: 50 pixels of text height.
  TRefPtr<TImage> label = TRefPtr<TImage>::Adopt(DefaultRenderExtensionLabel(u"MP3"));
  ASSERT_TRUE(label);
  EXPECT_GE(label->Height(), 50);
  EXPECT_LE(label->Height(), 53);
  EXPECT_GT(label->Width(), label->Height());
}

TEST_F(MusIco, NilLabelKeepsThePicture) {
  RenderExtensionLabelHook = gNilLabel;
  TRefPtr<TImage> ogg = Load(u"no-label.ogg");
  ASSERT_TRUE(ogg);
  TDirectBitmap* icon = Level(ogg.get(), 0);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(GreyPixels(icon, 0), 0);
  int32_t opaque = 0;
  for (auto& row : icon->Rows32)
    for (uint32_t p : row) opaque += AlphaOf(p) == 255;
  EXPECT_GT(opaque, 256 * 128) << "the built-in picture is there";
}

TEST_F(MusIco, FreedStoreGivesANewOneInTheSameSlot) {
  int32_t slot = -1;
  TMusIcoStore* before = nullptr;
  {
    TRefPtr<TImage> a = Load(u"gone.flac");
    ASSERT_TRUE(a);
    auto* s = dynamic_cast<TMusIcoStore*>(a->Store);
    slot = s->SlotIndex;
    before = s;
  }
  TRefPtr<TImage> b = Load(u"back.flac");
  ASSERT_TRUE(b);
  auto* s = dynamic_cast<TMusIcoStore*>(b->Store);
  EXPECT_EQ(s->SlotIndex, slot);
  EXPECT_EQ(s->Params.FileName, u"back.flac") << "made anew";
  (void)before;
}

TEST(BlendBitmapOnto, ClampsTheDestinationNotTheSource) {
  struct Case {
    int32_t X, Y;
    int32_t DX, DY;  // where source pixel (0, 0) lands
  };
  const Case cases[] = {{1, 1, 1, 1}, {-2, -1, 0, 0}, {3, 3, 3, 3}};
  for (const Case& c : cases) {
    TRefPtr<TDirectBitmap> dest = MakeRef<TDirectBitmap>(4, 4, pfA8R8G8B8());
    TRefPtr<TDirectBitmap> src = MakeRef<TDirectBitmap>(2, 2, pfA8R8G8B8());
    src->Rows32[0][0] = MakeFColorA(10, 20, 30, 255);
    src->Rows32[1][1] = MakeFColorA(1, 2, 3, 255);
    BlendBitmapOnto(dest.get(), src.get(), c.X, c.Y);
    EXPECT_EQ(dest->Rows32[size_t(c.DY)][size_t(c.DX)], MakeFColorA(10, 20, 30, 255)) << c.X;
    int32_t set = 0;
    for (auto& row : dest->Rows32)
      for (uint32_t p : row) set += p != 0;
    EXPECT_EQ(set, c.X == 3 ? 1 : 2) << c.X;  // cut at the destination's edge
  }
}

TEST_F(MusIco, LoadsFromSeveralThreads) {
  const String names[] = {u"t.mp3", u"t.wav", u"t.ogg", u"t.flac", u"t.m4a", u"t.wma"};
  std::atomic<int32_t> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        TRefPtr<TImage> image = Load(names[(t + i) % 6]);
        if (!image || !Level(image.get(), i % 2)) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  TRefPtr<TImage> a = Load(u"x.mp3"), b = Load(u"y.mp3");
  EXPECT_EQ(a->Store, b->Store);
}

}  // namespace
