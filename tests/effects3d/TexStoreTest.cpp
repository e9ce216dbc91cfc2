/*
 * Tests how textures made from images are cached: which keys share a texture, which bitmap format
 * is asked of the image's store, and how long the cached items last. Requests go through a texture
 * source, which looks for an item in the texture store reached from the image and makes a texture
 * when none fits. A fixture supplies an offscreen screen, a source on it and a small picture. The
 * tests compare texture pointers and count the items in the store's chains, so they depend on its
 * bucket layout. Later tests cover several screens, threads and actual drawing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/log/tqLog.h"
#include "effects3d/Dev3DEffectsUnit.h"
#include "effects3d/Dev3DTexStore.h"
#include "tests/effects3d/EffectsFixture.h"

using namespace fx3d;

namespace {

// A bitmap store over one bitmap that notes every format asked of it (nil
// for the store's own) and may give no bitmap at all.
class TNotingStore : public TWrapperBitmapStore {
 public:
  TNotingStore(TSysBitmap* bitmap, bool empty)
      : TWrapperBitmapStore(u"noted.png", bitmap, false, TImageLoadCallback()), Empty(empty) {}
  bool Empty;
  // Requests in the order they came, as level and format. Calls to MatchBitmap carry no level and
  // are noted as -1.
  std::vector<std::pair<int32_t, TPixelFormat*>> Asked;
  // The request is noted before the Empty check, so a refused one is recorded too. When Empty is
  // set, the item is left just as the caller passed it in.
  void ProduceBitmap(TLevelBitmap& item, int32_t level, TPixelFormat* format, TBitmapClass cls) override {
    Asked.emplace_back(level, format);
    if (!Empty) TWrapperBitmapStore::ProduceBitmap(item, level, format, cls);
  }
  TBitmap* MatchBitmap(TBitmap* bitmap, TBitmapClass cls, TPixelFormat* format) override {
    Asked.emplace_back(-1, format);
    return TWrapperBitmapStore::MatchBitmap(bitmap, cls, format);
  }
};

class TexStore : public ::testing::Test {
 protected:
  // The screen has to be open before the source is made on it.
  void SetUp() override {
    A.Open(64, 64);
    Source = MakeRef<TTextureSource>(A.Screen.get());
    Picture = NewBitmap(16, 8, [](int32_t x, int32_t) { return x < 8 ? 0x80FF0000u : 0xFF0000FFu; });
    Image = TRefPtr<TImage>::Adopt(WrapBitmapAsImage(Picture.get(), false, u"picture.png"));
  }
  // Reverse order of SetUp: the image and the source are released while the screen they were used
  // with is still open.
  void TearDown() override {
    Image.reset();
    Source.reset();
    A.Close();
  }
  // Walks every chain, so items of all sources and keys are counted, not just those of one
  // manager.
  int CountItems(TTexStore* store) const {
    int n = 0;
    for (TTexItem* head : store->Buckets)
      for (TTexItem* i = head; i; i = i->Next) ++n;
    return n;
  }
  TOffscreen A;
  TRefPtr<TTextureSource> Source;
  TRefPtr<TSysBitmap> Picture;
  TRefPtr<TImage> Image;
};

TEST_F(TexStore, KeysShareATextureByTheMatchRule) {
  const struct {
    TTexKey A, B;
    bool Shared;
  } cases[] = {
      // Without the grid the cell counts play no part.
      {{0, 1, 1, false, false}, {0, 4, 3, false, false}, true},
      {{0, 2, 2, true, false}, {0, 2, 2, true, false}, true},
      {{0, 2, 2, true, false}, {0, 2, 3, true, false}, false},
      {{0, 2, 2, true, false}, {0, 3, 2, true, false}, false},
      {{0, 1, 1, false, false}, {0, 1, 1, true, false}, false},
      {{0, 1, 1, false, false}, {0, 1, 1, false, true}, false},
      {{0, 1, 1, false, false}, {1, 1, 1, false, false}, false},
      // One chain (3 mod 8 = 11 mod 8), two textures.
      {{3, 1, 1, false, false}, {11, 1, 1, false, false}, false},
  };
  for (const auto& c : cases) {
    // Each case wraps the picture anew and so starts with an empty texture store. Otherwise items
    // of earlier cases would spoil the count of 1 or 2 below.
    auto image = TRefPtr<TImage>::Adopt(WrapBitmapAsImage(Picture.get(), false, u"p.png"));
    TMultiTexture6* a = Source->GetTexture(image.get(), c.A);
    TMultiTexture6* b = Source->GetTexture(image.get(), c.B);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(c.Shared, a == b) << c.A.Level << "/" << c.B.Level << " " << c.B.Columns << "x" << c.B.Rows;
    EXPECT_EQ(a, Source->GetTexture(image.get(), c.A)) << "found again";
    TTexStore* store = GetTexStore(image.get(), false);
    ASSERT_NE(nullptr, store);
    EXPECT_EQ(c.Shared ? 1 : 2, CountItems(store));
  }
}

TEST_F(TexStore, LevelsOfOneChainStayApartAndCarryTheirLevel) {
  // The width keeps level 11 wider than one pixel: 4096 / 8 = 512 at level 3 and 4096 / 2048 = 2
  // at level 11. The height of 8 is down to 1 at level 3 and stays there.
  auto big = NewBitmap(4096, 8, [](int32_t, int32_t) { return 0xFF204060u; });
  auto image = TRefPtr<TImage>::Adopt(WrapBitmapAsImage(big.get(), false, u"wide.png"));
  TMultiTexture6* l3 = Source->GetTexture(image.get(), TTexKey{3, 1, 1, false, false});
  TMultiTexture6* l11 = Source->GetTexture(image.get(), TTexKey{11, 1, 1, false, false});
  ASSERT_NE(nullptr, l3);
  ASSERT_NE(nullptr, l11);
  EXPECT_NE(l3, l11);
  // The texture holds the level's bitmap, not the full picture.
  EXPECT_EQ((TRect{0, 0, 512, 1}), l3->SourceRect);
  EXPECT_EQ((TRect{0, 0, 2, 1}), l11->SourceRect);
  TTexStore* store = GetTexStore(image.get(), false);
  ASSERT_NE(nullptr, store);
  // Both levels fall in chain 3, and the item made last stands at its head, so this is level 11.
  // Finding level 3 below therefore has to step past it.
  EXPECT_EQ(store->Buckets[3], store->Find(Source->Manager->Serial, TTexKey{11, 1, 1, false, false}));
  EXPECT_EQ(l3, store->Find(Source->Manager->Serial, TTexKey{3, 1, 1, false, false})->Texture.get());
}

TEST_F(TexStore, ImageHandlesOverOneBitmapStoreShareStoreAndTexture) {
  TRefPtr<TImage> other = TRefPtr<TImage>::Adopt(Image->Clone());
  ASSERT_EQ(Image->Store, other->Store);
  EXPECT_EQ(nullptr, GetTexStore(Image.get(), false)) << "none until asked for";
  const TTexKey key{0, 1, 1, false, false};
  TMultiTexture6* a = Source->GetTexture(Image.get(), key);
  EXPECT_EQ(a, Source->GetTexture(other.get(), key));
  EXPECT_EQ(GetTexStore(Image.get(), false), GetTexStore(other.get(), true));
  EXPECT_EQ(nullptr, GetTexStore(nullptr, true));
  EXPECT_EQ(nullptr, Source->GetTexture(nullptr, key));
}

TEST_F(TexStore, TheLevelAndAlphaDecideTheFormatAsked) {
  const struct {
    int32_t Level;
    bool Premultiplied, Alpha;
    bool AsksPremultiplied;
  } cases[] = {
      {0, true, true, false},  // level 0 in the store's own format
      {1, true, true, true},   {1, false, true, false},
      {1, true, false, false},  // no alpha: the store's own
      {2, true, true, true},
  };
  for (const auto& c : cases) {
    auto bitmap = NewBitmap(8, 8, [](int32_t, int32_t) { return 0x80402010u; }, c.Alpha ? pfA8R8G8B8() : pfR8G8B8());
    auto store = TRefPtr<TNotingStore>::Adopt(new TNotingStore(bitmap.get(), false));
    auto image = MakeRef<TImage>(store.get());
    ASSERT_NE(nullptr, Source->GetTexture(image.get(), TTexKey{c.Level, 1, 1, false, c.Premultiplied}));
    ASSERT_FALSE(store->Asked.empty());
    // The first thing asked is the lookup of the key's level.
    EXPECT_EQ(c.AsksPremultiplied ? pfA8r8g8b8() : nullptr, store->Asked.front().second)
        << c.Level << c.Premultiplied << c.Alpha;
  }
}

TEST_F(TexStore, NoBitmapForTheLevelGivesNoTextureAndOneLogLine) {
  struct TLines : TLog {
    // The lines are kept in the test, not in the log object, so they can be read after the log has
    // been taken down.
    std::vector<String>* Lines;
    explicit TLines(std::vector<String>* lines) : Lines(lines) {}
    void Add(const String& text) override { Lines->push_back(text); }
  };
  std::vector<String> lines;
  SetDebugLog(new TLines(&lines));
  auto bitmap = NewBitmap(8, 8, [](int32_t, int32_t) { return 0xFF000000u; });
  auto store = TRefPtr<TNotingStore>::Adopt(new TNotingStore(bitmap.get(), true));
  auto image = MakeRef<TImage>(store.get());
  EXPECT_EQ(nullptr, Source->GetTexture(image.get(), TTexKey{}));
  // A second failure at another level of the same store must not add a second line.
  EXPECT_EQ(nullptr, Source->GetTexture(image.get(), TTexKey{2, 1, 1, false, false}));
  SetDebugLog(nullptr);
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(String::npos, lines[0].find(u"noted.png"));
  // The failed requests still leave a texture store behind, but with no item in it.
  EXPECT_EQ(0, CountItems(GetTexStore(image.get(), false)));
}

TEST_F(TexStore, ASourceWhereAFreedOneLivedNeverMatchesItsItems) {
  const TTexKey key{0, 1, 1, false, false};
  TMultiTexture6* first = Source->GetTexture(Image.get(), key);
  ASSERT_NE(nullptr, first);
  Source.reset();
  EXPECT_EQ(nullptr, first->Manager) << "the manager's end detaches the texture, which stays valid";
  // Each pass frees its source at the end, which gives the next one a chance to land on the same
  // address. A match by address instead of by serial number could then return a texture of a dead
  // manager.
  for (int i = 0; i < 4; ++i) {
    auto again = MakeRef<TTextureSource>(A.Screen.get());
    TMultiTexture6* t = again->GetTexture(Image.get(), key);
    ASSERT_NE(nullptr, t);
    EXPECT_NE(first, t);
    EXPECT_EQ(again->Manager.get(), t->Manager);
  }
}

TEST_F(TexStore, TwoDrawManagersOnTwoScreensGetOneTextureEachFrameAfterFrame) {
  TOffscreen b;
  b.Open(32, 32);
  auto saved = TextureSourceFactory;
  // The factory is global. It is replaced only while the two drawers are built, then put back for
  // the other tests.
  TextureSourceFactory = nullptr;
  InstallEffectsUnit();
  auto d1 = MakeRef<T3DDrawer>(A.Screen.get());
  auto d2 = MakeRef<T3DDrawer>(b.Screen.get());
  TextureSourceFactory = saved;
  ASSERT_NE(nullptr, d1->TextureSource.get());
  ASSERT_NE(nullptr, d2->TextureSource.get());
  const TTexKey key{0, 1, 1, false, false};
  TMultiTexture6* t1 = d1->TextureSource->GetTexture(Image.get(), key);
  TMultiTexture6* t2 = d2->TextureSource->GetTexture(Image.get(), key);
  EXPECT_NE(t1, t2);
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(t1, d1->TextureSource->GetTexture(Image.get(), key));
    EXPECT_EQ(t2, d2->TextureSource->GetTexture(Image.get(), key));
  }
  // One item per manager, although the image and key are the same, and repeated frames add none.
  EXPECT_EQ(2, CountItems(GetTexStore(Image.get(), false)));
  // Both drawers go before the second screen closes, as one of them was made on it.
  d1.reset();
  d2.reset();
  b.Close();
}

TEST_F(TexStore, ThreadsAskingForOneKeyAtOnceGetOneTexture) {
  for (int round = 0; round < 4; ++round) {
    auto image = TRefPtr<TImage>::Adopt(WrapBitmapAsImage(Picture.get(), false, u"p.png"));
    // The four rounds pair levels 0 and 1 with the last flag, first off, then on.
    const TTexKey key{round % 2, 1, 1, false, round > 1};
    std::atomic<int> ready{0};
    std::vector<TMultiTexture6*> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        // A starting gate: each thread counts itself in and spins until all eight have arrived, so
        // that the requests overlap as much as possible.
        ready.fetch_add(1);
        while (ready.load() < 8) std::this_thread::yield();
        // Each thread writes only its own element, so the vector needs no lock. It is read after
        // the joins.
        got[static_cast<size_t>(i)] = Source->GetTexture(image.get(), key);
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(1u, std::set<TMultiTexture6*>(got.begin(), got.end()).size());
    // Needed beside the set size, because eight null results would also make a set of one.
    EXPECT_NE(nullptr, got[0]);
    EXPECT_EQ(1, CountItems(GetTexStore(image.get(), false)));
  }
}

// A draw manager drawing an image at level 1 shows it at its full size,
// from the half-size bitmap of the level.
TEST_F(TexStore, ALevelReachesTheTextureTheDrawManagerDraws) {
  auto saved = TextureSourceFactory;
  TextureSourceFactory = nullptr;
  InstallEffectsUnit();
  auto d = MakeRef<T3DDrawer>(A.Screen.get());
  TextureSourceFactory = saved;
  d->PrepareResources();
  d->Offscreen = true;
  auto halves = NewBitmap(32, 32, [](int32_t x, int32_t) { return x < 16 ? 0xFFFF0000u : 0xFF0000FFu; });
  auto image = TRefPtr<TImage>::Adopt(WrapBitmapAsImage(halves.get(), false, u"halves.png"));
  d->BeginDraw();
  A.Screen->Clear(0, true);
  TImageDrawParams p;
  p.Level = 1;
  d->DrawImage(image.get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, UnitX, UnitY, p);
  d->EndDraw();
  auto out = A.Read();
  EXPECT_TRUE(Near(0xFFFF0000u, out->Row32(10)[4], 2));
  // Column 28 is covered only if the 16-pixel level bitmap is stretched back to 32 pixels. Drawn
  // at its own size it would end at column 15.
  EXPECT_TRUE(Near(0xFF0000FFu, out->Row32(10)[28], 2));
  // Row and column 40 lie outside the 32 x 32 picture but inside the 64 x 64 screen, so the
  // cleared value must remain.
  EXPECT_EQ(0u, out->Row32(40)[40]) << "drawn at the picture's size, no larger";
  TMultiTexture6* t = d->TextureSource->GetTexture(image.get(), TTexKey{1, 1, 1, false, false});
  ASSERT_NE(nullptr, t);
  EXPECT_EQ((TRect{0, 0, 16, 16}), t->SourceRect);
  // The drawer must be gone before TearDown closes its screen.
  d.reset();
}

}  // namespace
