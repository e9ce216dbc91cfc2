#include "imaging/codecs/SysGifLoader.h"

#include <gtest/gtest.h>

#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "imaging/tqImageTags.h"
#include "tests/support/GifBuilder.h"
#include "tests/support/TestSupport.h"

using giftest::Opaque;
using giftest::TGifBuilder;

namespace {

const giftest::TPalette kPalette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF};

std::vector<uint8_t> Solid(int w, int h, uint8_t index) { return std::vector<uint8_t>(static_cast<size_t>(w * h), index); }

TRefPtr<TBitmapStore> Open(const std::string& bytes, const String& name) {
  RegisterGifLoaders();
  auto s = MakeRef<TStringStream>(bytes);
  TImageLoadCallback cb;
  return TRefPtr<TBitmapStore>::Adopt(LoadBitmapStore(s.get(), name, false, cb));
}

uint32_t Pixel(TBitmapStore* store, int x, int y) {
  auto* b = dynamic_cast<TSysBitmap*>(store->GetBitmap(0, pfA8R8G8B8(), TSysBitmap::ClassInfo()));
  return b ? b->Row32(y)[x] : 0xDEADBEEFu;
}

// 12 frames of 100 x 80, each a solid colour, delays cycling 0, 5, 10.
std::string TwelveFrames() {
  TGifBuilder g;
  g.Header(100, 80, kPalette).Loop(3);
  for (int i = 0; i < 12; ++i) g.Control(1, (i % 3) * 5).Image(0, 0, 100, 80, Solid(100, 80, static_cast<uint8_t>(i % 8)), false, {}, 8);
  return g.Trailer().Bytes;
}

}  // namespace

TEST(SysGifLoader, FramesAtlas) {
  const std::string file = TwelveFrames();
  auto store = Open(file, u"x.gif|framesatlas");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.Size.Width, 1200);
  EXPECT_EQ(store->Params.Size.Height, 80);
  auto* tag = store->FindTag<TTilesTag>();
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->FrameCount, 12);
  EXPECT_EQ(tag->Columns, 12);
  EXPECT_EQ(tag->Rows, 1);
  EXPECT_EQ(tag->TileWidth, 100);
  EXPECT_EQ(tag->TileHeight, 80);
  EXPECT_EQ(tag->Intervals, "50,50,100,50,50,100,50,50,100,50,50,100");
  EXPECT_EQ(tag->Duration, 800);
  EXPECT_EQ(tag->Interval, 66);
  EXPECT_EQ(tag->RepeatCount, 3);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(Pixel(store.get(), i * 100 + 50, 40), Opaque(kPalette[i % 8])) << i;
  TImage image(store.get());
  EXPECT_EQ(TTilesTag::GetFrom(&image), tag);
  EXPECT_EQ(TTilesTag::GetFrom(nullptr), nullptr);

  // The same file as ".gif": the first frame only, no tag.
  auto plain = Open(file, u"x.gif");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Params.Size.Width, 100);
  EXPECT_EQ(plain->FindTag<TTilesTag>(), nullptr);
  auto first = Open(file, u"x.gif_first_frame");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Params.Size.Width, 100);
}

TEST(SysGifLoader, Durations) {
  TGifBuilder g;
  g.Header(4, 4, kPalette).Loop(0);
  for (int d : {0, 5, 10}) g.Control(1, d).Image(0, 0, 4, 4, Solid(4, 4, 1));
  auto store = Open(g.Trailer().Bytes, u"a.gif|framesatlas");
  ASSERT_TRUE(store);
  auto* tag = store->FindTag<TTilesTag>();
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->Intervals, "50,50,100");
  EXPECT_EQ(tag->Duration, 200);
  EXPECT_EQ(tag->Interval, 66);
  EXPECT_EQ(tag->RepeatCount, 0);
}

// Disposal 2 on frame 1 covering (10, 10)-(20, 20): frame 2's holes inside
// that square stay transparent, its holes elsewhere show frame 1.
TEST(SysGifLoader, DisposalHoles) {
  TGifBuilder g;
  g.Header(30, 30, kPalette).Loop(0);
  g.Control(1, 1).Image(0, 0, 30, 30, Solid(30, 30, 1));
  g.Control(2, 1).Image(10, 10, 10, 10, Solid(10, 10, 2));
  // Frame 2: everything transparent (index 7 transparent).
  g.Control(1, 1, 7).Image(0, 0, 30, 30, Solid(30, 30, 7));
  // Frame 3 after disposal 1: holes show frame 2.
  g.Control(1, 1, 7).Image(0, 0, 2, 2, Solid(2, 2, 3));
  auto store = Open(g.Trailer().Bytes, u"d.gif|framesatlas");
  ASSERT_TRUE(store);
  ASSERT_EQ(store->Params.Size.Width, 120);
  EXPECT_EQ(Pixel(store.get(), 30 + 15, 15), Opaque(kPalette[2]));  // frame 1 inside its square
  EXPECT_EQ(Pixel(store.get(), 30 + 5, 5), Opaque(kPalette[1]));    // frame 1 outside: filled from frame 0
  EXPECT_EQ(Pixel(store.get(), 60 + 15, 15) >> 24, 0u);             // frame 2 inside the square: hole
  EXPECT_EQ(Pixel(store.get(), 60 + 5, 15), Opaque(kPalette[1]));   // left of it: frame 1
  EXPECT_EQ(Pixel(store.get(), 60 + 25, 15), Opaque(kPalette[1]));  // right of it
  EXPECT_EQ(Pixel(store.get(), 60 + 15, 25), Opaque(kPalette[1]));  // below it
  EXPECT_EQ(Pixel(store.get(), 90 + 1, 1), Opaque(kPalette[3]));
  EXPECT_EQ(Pixel(store.get(), 90 + 15, 15) >> 24, 0u);  // the hole carried on
  EXPECT_EQ(Pixel(store.get(), 90 + 5, 5), Opaque(kPalette[1]));
}

TEST(SysGifLoader, SingleFrameAndFailures) {
  // One frame without loop extension: the frame only, no tag.
  TGifBuilder g;
  g.Header(6, 5, kPalette).Image(0, 0, 6, 5, Solid(6, 5, 4)).Trailer();
  auto store = Open(g.Bytes, u"one.gif|framesatlas");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.Size.Width, 6);
  EXPECT_EQ(store->FindTag<TTilesTag>(), nullptr);

  // Not a GIF: nil, stream where it was and still the caller's.
  auto s = MakeRef<TStringStream>(std::string("xxGIF12345678901234567890"));
  s->SetPosition(2);
  TImageLoadCallback cb;
  EXPECT_EQ(LoadGifStore(s.get(), u"n.gif", true, cb, false), nullptr);
  EXPECT_EQ(s->GetPosition(), 2);
  EXPECT_EQ(s->RefCount(), 1);
  // A header without any image.
  TGifBuilder empty;
  empty.Header(6, 5, kPalette).Trailer();
  auto e = MakeRef<TStringStream>(empty.Bytes);
  EXPECT_EQ(LoadGifStore(e.get(), u"e.gif", false, cb, true), nullptr);
  EXPECT_EQ(e->GetPosition(), 0);
}

// A screen of 65,535 x 65,535 with a small animation gives no atlas (it
// would ask for gigabytes); the first frame is shown.
TEST(SysGifLoader, HugeScreenGivesNoAtlas) {
  TGifBuilder g;
  g.Header(65535, 65535, kPalette).Loop(0);
  g.Control(1, 1).Image(0, 0, 4, 4, Solid(4, 4, 1));
  g.Control(1, 1).Image(0, 0, 4, 4, Solid(4, 4, 2));
  auto store = Open(g.Trailer().Bytes, u"h.gif|framesatlas");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.Size.Width, 4);
  EXPECT_EQ(store->FindTag<TTilesTag>(), nullptr);
}

// 4000 x 4000 frames: three fit in the bound, a fourth would pass it.
TEST(SysGifLoader, AtlasBound) {
  TGifBuilder g;
  g.Header(4000, 4000, kPalette).Loop(0);
  for (int i = 0; i < 5; ++i) g.Control(1, 1).Image(0, 0, 2, 2, Solid(2, 2, static_cast<uint8_t>(i + 1)));
  auto store = Open(g.Trailer().Bytes, u"big.gif|framesatlas");
  ASSERT_TRUE(store);
  auto* tag = store->FindTag<TTilesTag>();
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->FrameCount, 3);
  EXPECT_EQ(store->Params.Size.Width, 12000);
}

// A small screen with large frames: the frames held for the composition
// stay within the bound as well.
TEST(SysGifLoader, LargeFramesOnASmallScreenAreBounded) {
  TGifBuilder g;
  g.Header(2, 2, kPalette).Loop(0);
  // 4096 x 4096 frames whose data is cut short decode as all-zero frames of
  // 16 Mi pixels each; four of them pass 52,428,800.
  for (int i = 0; i < 6; ++i) g.Control(1, 1).Descriptor(0, 0, 4096, 4096).Codes(2, {{4, 3}, {5, 3}});
  auto store = Open(g.Trailer().Bytes, u"f.gif|framesatlas");
  ASSERT_TRUE(store);
  auto* tag = store->FindTag<TTilesTag>();
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->FrameCount, 3);
}

TEST(SysGifLoader, IsFramesAtlasImageName) {
  const std::string dir = testsupport::MakeTempDir("atlas");
  for (const char* f : {"pic.PNG", "pic.bmp", "x.gif"}) testsupport::WriteFile(dir + "/" + f, "data");
  const String d = Utf8ToUnicode(dir) + u"/";
  EXPECT_TRUE(IsFramesAtlasImageName(d + u"pic.PNG", false));
  EXPECT_FALSE(IsFramesAtlasImageName(d + u"pic.bmp", false));
  EXPECT_TRUE(IsFramesAtlasImageName(d + u"pic.bmp", true));
  EXPECT_FALSE(IsFramesAtlasImageName(d + u"missing.png", false));
  EXPECT_TRUE(IsFramesAtlasImageName(d + u"x.gif|framesatlas", false));
  EXPECT_TRUE(IsFramesAtlasImageName(d + u"x.gif|FramesAtlas", false));
  EXPECT_FALSE(IsFramesAtlasImageName(d + u"y.gif|framesatlas", false));
  EXPECT_FALSE(IsFramesAtlasImageName(d + u"x.gif|other", false));
  EXPECT_FALSE(IsFramesAtlasImageName(d + u"x.gif", false));
}
