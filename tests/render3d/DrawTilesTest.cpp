/*
 * Draws bitmaps through textures cut into tiles and checks the tile layout, the pixels on the
 * target and the life of the tiles. A texture asks the manager for a tile size, builds tiles that
 * overlap by a border, fills them from its source bitmap when drawn, and gives them back when it
 * is destroyed. Pixels are read straight from the memory of the software render target, so the
 * comparisons with the source can be exact. The last test covers the store that keeps a texture
 * per manager for an image.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "host/d3d11/HostD3D11Raster.h"
#include "imaging/SysImage.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/tqImage.h"
#include "render3d/draw/Dev3DExt2.h"
#include "render3d/engine/DX11Wrapper.h"

namespace {

// The divisors 999 and 699 are the last column and row of a 1000 x 700 image, so red and green run
// from 0 to 255. Blue flips its lowest bit at each step along a row or column, which exposes a
// shift by one pixel. For (500, 0) red is 127 and blue 244, giving 0xFF7F00F4.
uint32_t Gradient(int32_t x, int32_t y) {
  return 0xFF000000u | (static_cast<uint32_t>(x * 255 / 999) << 16) | (static_cast<uint32_t>(y * 255 / 699) << 8) |
         static_cast<uint32_t>((x ^ y) & 0xFF);
}

TRefPtr<TSysBitmap> MakeBitmap(int32_t w, int32_t h, uint32_t (*f)(int32_t, int32_t)) {
  // The formats are set up before PixelFormatByName looks one up. Adopt takes over the reference
  // that NewSysBitmap returns.
  InitSysPixelFormat();
  auto b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(w, h, PixelFormatByName(u"A8R8G8B8")));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->Row32(y)[x] = f(x, y);
  return b;
}

class Tiles : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDX11Wrapper();
    Device = Get3DEngine()->CreateOffscreenDevice(W, H);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.get());
    ASSERT_TRUE(Screen->IsReady());
    Screen->BeginDraw();
    Manager = MakeRef<TTextureManager6>(Screen.get());
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp fails, and then BeginDraw was not reached, so
    // the nesting is checked first.
    if (Screen->DrawNesting > 0) Screen->EndDraw(false);
    Manager.reset();
    Screen.reset();
    Device.reset();
  }
  // Reads the renderer's current target, so it must be called while the screen is drawing. The
  // four bytes are copied into an integer because the store hands out the address of raw texel
  // memory.
  uint32_t Pixel(int32_t x, int32_t y) {
    auto* r = dynamic_cast<TDX11Renderer*>(Screen->Renderer.get());
    auto* s = dynamic_cast<TDX11Surface*>(r->CurrentTarget);
    const D3D11TexelStore* st = s->Texture->Texture2D->Stores[0];
    uint32_t v;
    std::memcpy(&v, st->PixelAt(static_cast<UINT>(x), static_cast<UINT>(y), 0), 4);
    return v;
  }
  TRefPtr<TMultiTexture6> Texture(TSysBitmap* b) {
    auto t = MakeRef<TMultiTexture6>(Manager.get());
    t->SetSource(b, false, TRect{0, 0, b->Width, b->Height}, 1, 1, false, false);
    return t;
  }
  // Draws at pixel scale with the top left corner at (x, y).
  void Draw(TMultiTexture6* t, float x, float y) {
    TFloatFrame3D f;
    // Unit axes map one image pixel to one screen pixel. The eye sits over the middle of the
    // target, H units in front of it.
    InitFloatFrame3D(f, T3DPoint{x, y, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, T3DPoint{0, 0, 1});
    const T3DPoint eye{W / 2.0f, H / 2.0f, -static_cast<float>(H)};
    t->Draw(f, TFloatPoint{0, 0}, eye,
            TFloatRect{0, 0, static_cast<float>(t->Source->Width), static_cast<float>(t->Source->Height)});
  }
  // The defaulted comparison lets a whole layout be checked with one EXPECT_EQ on vectors.
  struct TileInfo {
    int32_t TileW, TileH, UsedW, UsedH, X, Y;
    bool operator==(const TileInfo&) const = default;
  };
  static std::vector<TileInfo> Layout(const TMultiTexture6& t) {
    std::vector<TileInfo> r;
    for (const TTextureTile* tile : t.Tiles)
      r.push_back({tile->Width, tile->Height, tile->UsedSize.Width, tile->UsedSize.Height, tile->Position.X,
                   tile->Position.Y});
    return r;
  }

  static constexpr int32_t W = 1000, H = 700;
  TRefPtr<TRendererDevice> Device;
  TRefPtr<T3DScreen> Screen;
  TRefPtr<TTextureManager6> Manager;
};

TEST_F(Tiles, ChoosingTheTileSize) {
  // The sizes include the one pixel border on both sides, so 1002 x 702 stands for a 1000 x 700
  // image. 64 x 64 fits the smallest tile here, while 65 x 65 already needs 256 x 128.
  const struct {
    int32_t W, H, TileW, TileH;
  } cases[] = {{1002, 702, 512, 512}, {1002, 192, 512, 256}, {64, 64, 64, 64}, {65, 65, 256, 128},
               {30, 500, 256, 512},   {500, 30, 512, 256},    {200, 200, 256, 256}, {1, 1, 64, 64}};
  for (const auto& c : cases) {
    TTileManager* m = Manager->ChooseTileManager(c.W, c.H);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(c.TileW, m->TileWidth) << c.W << "x" << c.H;
    EXPECT_EQ(c.TileH, m->TileHeight) << c.W << "x" << c.H;
  }
  EXPECT_EQ(nullptr, Manager->ChooseTileManager(0, 100));
  EXPECT_EQ(nullptr, Manager->ChooseTileManager(100, -1));
}

TEST_F(Tiles, ImagesAreCoveredStripByStripWithOverlappingBorders) {
  auto b = MakeBitmap(1000, 700, Gradient);
  auto t = Texture(b.get());
  t->BuildTiles();
  // Positions are in image pixels and start at -1 for the border. The first tile spans columns -1
  // to 510 and the second starts at 509, so they share two columns. The second uses 492 columns,
  // 509 to 1000, ending one past the last image column 999. The lower strip needs only 192 rows
  // and therefore gets tiles 256 high.
  const std::vector<TileInfo> want = {
      {512, 512, 512, 512, -1, -1}, {512, 512, 492, 512, 509, -1},
      {512, 256, 512, 192, -1, 509}, {512, 256, 492, 192, 509, 509}};
  EXPECT_EQ(want, Layout(*t));
  for (const TTextureTile* tile : t->Tiles) EXPECT_FALSE(tile->ContentsValid);  // made, not filled

  auto small = MakeBitmap(62, 62, Gradient);
  auto s = Texture(small.get());
  s->BuildTiles();
  EXPECT_EQ((std::vector<TileInfo>{{64, 64, 64, 64, -1, -1}}), Layout(*s));
  auto odd = MakeBitmap(63, 63, Gradient);
  auto o = Texture(odd.get());
  o->BuildTiles();
  EXPECT_EQ((std::vector<TileInfo>{{256, 128, 65, 65, -1, -1}}), Layout(*o));
}

TEST_F(Tiles, AGradientReadsBackIdenticallyWithoutSeams) {
  auto b = MakeBitmap(1000, 700, Gradient);
  auto t = Texture(b.get());
  Screen->Clear(0xFF000000u, false);
  Draw(t.get(), 0, 0);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) ASSERT_EQ(Gradient(x, y), Pixel(x, y)) << x << "," << y;
  for (const TTextureTile* tile : t->Tiles) {
    EXPECT_TRUE(tile->Prepared);
    EXPECT_FALSE(tile->NeedsUpdate);
  }
}

TEST_F(Tiles, EdgesRepeatTheNearestImagePixels) {
  // A 62 x 62 image in a 64 x 64 tile: every border pixel repeats its
  // neighbour inside the image.
  auto b = MakeBitmap(62, 62, Gradient);
  auto t = Texture(b.get());
  t->BuildTiles();
  TTextureTile* tile = t->Tiles[0];
  auto out = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(64, 64, PixelFormatByName(u"A8R8G8B8")));
  // Tile column x shows image column x - 1, held within 0 to 61: column 0 asks for -1 and gets 0,
  // column 63 asks for 62 and gets 61.
  tile->FillBits(out.get());
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x)
      ASSERT_EQ(Gradient(std::clamp(x - 1, 0, 61), std::clamp(y - 1, 0, 61)), out->Row32(y)[x]) << x << "," << y;
  EXPECT_FALSE(tile->NeedsUpdate);
}

TEST_F(Tiles, AntialiasingSoftensOnlyTheOuterEdges) {
  auto b = MakeBitmap(600, 300, [](int32_t, int32_t) { return 0xFFFFFFFFu; });
  auto t = Texture(b.get());
  t->Antialias = true;
  Screen->Clear(0x00000000u, false);
  // The image covers columns 20 to 619 and rows 20 to 319, so the samples at 19, 620 and 320 lie
  // just outside it. The seam at image column 510 falls on screen column 530, inside the range 525
  // to 535 checked below.
  Draw(t.get(), 20, 20);
  ASSERT_EQ(2u, t->Tiles.size());  // the seam is at image column 510
  // Outer edges: the ring outside the image is partly covered.
  const int32_t left = static_cast<int32_t>(Pixel(19, 100) >> 24);
  const int32_t top = static_cast<int32_t>(Pixel(100, 19) >> 24);
  const int32_t right = static_cast<int32_t>(Pixel(620, 100) >> 24);
  const int32_t bottom = static_cast<int32_t>(Pixel(100, 320) >> 24);
  for (int32_t a : {left, top, right, bottom}) {
    EXPECT_GT(a, 0);
    EXPECT_LT(a, 255);
  }
  // The seam between the tiles stays solid.
  for (int32_t x = 525; x <= 535; ++x) EXPECT_EQ(0xFFFFFFFFu, Pixel(x, 100)) << x;
  EXPECT_EQ(0xFFFFFFFFu, Pixel(20, 20));
}

TEST_F(Tiles, OpacityZeroBuildsNothingAndTheVertexAlphaIsTheOpacity) {
  auto b = MakeBitmap(100, 100, Gradient);
  auto t = Texture(b.get());
  t->Opacity = 0;
  Draw(t.get(), 0, 0);
  EXPECT_TRUE(t->Tiles.empty());
  t->Opacity = 128;
  t->Tinted = true;
  t->TintColour = 0x123456;
  Draw(t.get(), 0, 0);
  ASSERT_EQ(1u, t->Tiles.size());
  // Opacity 128 is 0x80 in the top byte, above the tint's 0x123456.
  EXPECT_EQ(0x80123456u, Screen->QuadBuffer->Vertices[0].Color);
}

TEST_F(Tiles, FreedTilesAreReusedLastInFirstOut) {
  auto b = MakeBitmap(100, 100, Gradient);
  auto t = Texture(b.get());
  t->BuildTiles();
  TTextureTile* first = t->Tiles[0];
  t.reset();
  // 102 is the 100 pixel image plus its two borders, which finds the manager the tile came from.
  TTileManager* m = Manager->ChooseTileManager(102, 102);
  ASSERT_EQ(1u, m->FreeTiles.size());
  // A returned tile is marked for update, so its next owner fills it again instead of showing the
  // old image.
  EXPECT_TRUE(first->NeedsUpdate);
  EXPECT_EQ(nullptr, first->Owner);
  auto u = Texture(b.get());
  u->BuildTiles();
  EXPECT_EQ(first, u->Tiles[0]);
  EXPECT_TRUE(m->FreeTiles.empty());
  // One tile in total shows that the second texture reused the first one's tile and made none.
  EXPECT_EQ(1u, m->AllTiles.size());
}

TEST_F(Tiles, AGoneManagerBuildsNothingButBuiltTilesKeepDrawing) {
  auto b = MakeBitmap(100, 100, Gradient);
  auto built = Texture(b.get());
  built->BuildTiles();
  auto unbuilt = Texture(b.get());
  // The manager goes before its textures here; its destruction clears their back pointers, and
  // tiles already built stay with their texture.
  Manager.reset();
  EXPECT_EQ(nullptr, built->Manager);
  Screen->Clear(0xFF000000u, false);
  Draw(unbuilt.get(), 0, 0);
  EXPECT_TRUE(unbuilt->Tiles.empty());
  EXPECT_EQ(0xFF000000u, Pixel(50, 50));
  Draw(built.get(), 0, 0);
  EXPECT_EQ(Gradient(50, 50), Pixel(50, 50));
  built.reset();  // its tiles have no manager now: freed (ASan checks)
}

TEST_F(Tiles, ImageTexturesLiveInTheImagesStore) {
  auto b = MakeBitmap(80, 40, Gradient);
  auto image = TRefPtr<TImage>::Adopt(WrapBitmapAsImage(b.get(), false, u"x.png"));
  ASSERT_NE(nullptr, image.get());
  TImageTexStore* store = GetImageTexStore(image.get());
  ASSERT_NE(nullptr, store);
  EXPECT_EQ(store, GetImageTexStore(image.get()));
  EXPECT_EQ(nullptr, store->Find(Manager.get()));
  TImageTex* t = store->Get(Manager.get(), image.get());
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(t, store->Get(Manager.get(), image.get()));
  EXPECT_EQ(80, t->Source->Width);
  auto other = MakeRef<TTextureManager6>(Screen.get());
  TImageTex* t2 = store->Get(other.get(), image.get());
  EXPECT_NE(t, t2);
  EXPECT_EQ(2u, store->Items.size());
  other.reset();
  auto third = MakeRef<TTextureManager6>(Screen.get());
  // The new manager may be allocated at the address of the destroyed one, so this also demands
  // that the old entry is not mistaken for its own.
  EXPECT_EQ(nullptr, store->Find(third.get()));  // the stale entry is dropped on the way
  EXPECT_EQ(1u, store->Items.size());
  EXPECT_EQ(t, store->Find(Manager.get()));
  Screen->Clear(0xFF000000u, false);
  Draw(t, 0, 0);
  EXPECT_EQ(Gradient(10, 10), Pixel(10, 10));
}

}  // namespace
