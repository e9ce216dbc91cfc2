/*
 * Draws a bitmap as a set of textures of fixed sizes that are pooled and reused. A texture manager
 * owns one tile pool per size; a multi texture cuts its source into tiles from these pools, each
 * with a one-pixel border, and draws the tiles that meet the wanted rectangle. Tiles are filled
 * from the source on demand and go back to their pool when the texture is freed. Managers,
 * textures and tiles can go away in different orders, so they share the manager's lock by shared
 * pointer and clear their links to one another. The image store at the end keeps one such texture
 * per manager for an image.
 */
#include "render3d/draw/Dev3DExt2.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/containers/tqLists.h"
#include "core/log/tqLog.h"
#include "imaging/tqImage.h"
#include "imaging/tqTileBitmap.h"
#include "imaging/zqLoadCallBack.h"

// The order matters: of two sizes that fit equally well, ChooseTileManager keeps the earlier one.
const TSize TileSizes[9] = {{512, 512}, {512, 256}, {256, 512}, {256, 256}, {256, 128},
                            {128, 256}, {256, 64},  {64, 256},  {64, 64}};

// Tiles -------------------------------------------------------------------------------------------------

TTextureTile::TTextureTile(TTileManager* manager, int32_t width, int32_t height)
    : TCustomTexture(manager && manager->Owner ? manager->Owner->Screen : nullptr),
      Manager(manager),
      ManagerLock(manager ? manager->Lock : std::make_shared<std::recursive_mutex>()) {
  SetSize(TSize{width, height});
}

void TTextureTile::FillBits(TSysBitmap* bitmap) {
  // Each early return in this method leaves NeedsUpdate as it was, so an interrupted fill still
  // counts as due.
  if (!CallLoadCallback(0)) return;
  TBitmap* source = Owner ? Owner->Source.get() : nullptr;
  const int32_t uw = std::min(UsedSize.Width, bitmap->Width), uh = std::min(UsedSize.Height, bitmap->Height);
  // Position is the tile's corner in the source and is -1 for a first tile. A source 100 wide then
  // gives UsedSize 102, left 1 and right 101, which leaves columns 0 and 101 for the border.
  if (!source || uw <= 0 || uh <= 0) return;
  // The part of the used area that lies inside the source, in tile pixels.
  const int32_t left = std::clamp(-Position.X, 0, uw), top = std::clamp(-Position.Y, 0, uh);
  const int32_t right = std::clamp(source->Width - Position.X, left, uw);
  const int32_t bottom = std::clamp(source->Height - Position.Y, top, uh);
  if (right > left && bottom > top)
    CopyRectInBands(bitmap, TRect{left, top, right, bottom}, source, TPoint{Position.X + left, Position.Y + top},
                    pmNoPremultiply);
  if (!CallLoadCallback(0)) return;
  if (right > left && bottom > top) {
    const float step = bitmap->Height > 0 ? 1.0f / static_cast<float>(bitmap->Height) : 0;
    float progress = 0;
    auto report = [&] {
      progress += step;
      return !bitmap->OnProgress || bitmap->OnProgress(progress);
    };
    // The border repeats the nearest source pixel, so filtering at the rim finds matching colours.
    // Columns come first, because the rows copied above and below then bring their corners along.
    for (int32_t y = top; y < bottom; ++y) {
      uint32_t* row = bitmap->Row32(y);
      std::fill(row, row + left, row[left]);
      std::fill(row + right, row + uw, row[right - 1]);
      if (!report()) return;
    }
    for (int32_t y = 0; y < top; ++y) {
      std::copy_n(bitmap->Row32(top), uw, bitmap->Row32(y));
      if (!report()) return;
    }
    for (int32_t y = bottom; y < uh; ++y) {
      std::copy_n(bitmap->Row32(bottom - 1), uw, bitmap->Row32(y));
      if (!report()) return;
    }
  }
  // The new contents have not been prepared yet, so the next Prepare does its work again.
  NeedsUpdate = false;
  Prepared = false;
}

bool TTextureTile::CreateDeviceTexture() {
  if (DeviceTexture) return true;
  if (!Screen || !Screen->IsReady() || AllocWidth <= 0 || AllocHeight <= 0) return false;
  DeviceTexture =
      Screen->Renderer->CreateTexture(Format, TSize{Width, Height}, TSize{AllocWidth, AllocHeight}, Mipmapped);
  if (!DeviceTexture) return false;
  DeviceTexture->Premultiplied = Premultiplied;
  return true;
}

void TTextureTile::Prepare() {
  // Has to precede GetDeviceTexture, in the same order as in UpdateTiles.
  if (NeedsUpdate) ContentsValid = false;
  GetDeviceTexture();
  // Runs at most once per fill, since Prepared stays set until FillBits or Release clears it.
  // Drawing sets it too, so a tile already drawn skips this and its short sleep.
  if (!Prepared) {
    TCustomTexture::Prepare();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Prepared = true;
    CallLoadCallback(0);
  }
}

void TTextureTile::DrawPlain(const TFloatFrame3D& frame, const TFloatPoint& anchor, const TFloatRect& part,
                             uint32_t colour, bool tinted) {
  if (!Screen) return;
  (void)tinted;  // the quad always modulates by the vertex colour; white leaves the texture as it is
  TCustomTexture* layers[1] = {this};
  Screen->DrawTexturedQuad(layers, 1, frame.Origin, anchor, frame.AxisU, frame.AxisV, &part, colour, colour, colour,
                           colour);
  Prepared = true;
}

void TTextureTile::DrawAntialiased(const TFloatFrame3D& frame, const TFloatPoint& anchor, const T3DPoint& eye,
                                   const TFloatRect& part, uint32_t colour, uint32_t flags) {
  if (!Screen) return;
  TAntialiasGrid grid;
  Screen->ComputeAntialiasedQuad(grid, frame, anchor, eye, part, flags);
  // The antialiased grid may reach past the part, so its coordinates are held to the content
  // without the border: 1 to 101 for a used width of 102.
  const float maxU = static_cast<float>(UsedSize.Width - 1), maxV = static_cast<float>(UsedSize.Height - 1);
  for (T3DTexCoord& t : grid.Tex) {
    t.U = std::clamp(t.U, 1.0f, maxU);
    t.V = std::clamp(t.V, 1.0f, maxV);
  }
  TCustomTexture* layers[1] = {this};
  Screen->DrawAntialiasedQuad(layers, 1, grid, colour, colour, colour, colour, flags);
  Prepared = true;
}

void TTextureTile::Release() {
  // The lock is held by shared pointer and so is still valid when the manager is gone.
  std::unique_lock<std::recursive_mutex> guard(*ManagerLock);
  if (TTileManager* m = Manager) {
    Prepared = false;
    // The next texture to take this tile has other contents, so it must be filled again.
    NeedsUpdate = true;
    Owner = nullptr;
    m->FreeTile(this);
    return;
  }
  // Dropping the reference may destroy the tile and with it the last hold on the mutex, which must
  // not be locked then.
  guard.unlock();
  TRefObject::Release(this);
}

// Tile managers -----------------------------------------------------------------------------------------

TTileManager::TTileManager(TTextureManager6* owner, int32_t tileWidth, int32_t tileHeight)
    : Lock(std::make_shared<std::recursive_mutex>()), Owner(owner), TileWidth(tileWidth), TileHeight(tileHeight) {}

TTextureTile* TTileManager::TakeTile(int32_t width, int32_t height) {
  std::lock_guard<std::recursive_mutex> guard(*Lock);
  TTextureTile* tile = nullptr;
  if (!FreeTiles.empty()) {
    // The tile freed last is taken first. It keeps its device texture if it has one, and was
    // marked for refilling in Release.
    tile = FreeTiles.back();
    FreeTiles.pop_back();
  } else {
    tile = new TTextureTile(this, TileWidth, TileHeight);
    tile->NeedsUpdate = true;
    // AllTiles lists tiles in use as well as free ones, so that Detach can reach them all.
    AllTiles.push_back(tile);
  }
  // A request larger than the tile is cut down, so the caller has to read UsedSize to learn what
  // it got.
  tile->UsedSize = TSize{std::min(width, TileWidth), std::min(height, TileHeight)};
  return tile;
}

void TTileManager::FreeTile(TTextureTile* tile) {
  if (!tile) return;
  std::lock_guard<std::recursive_mutex> guard(*Lock);
  tile->FreedFrame = Owner && Owner->Screen ? Owner->Screen->FrameCounter : 0;
  FreeTiles.push_back(tile);
}

void TTileManager::Detach() {
  std::vector<TTextureTile*> kept;
  {
    std::lock_guard<std::recursive_mutex> guard(*Lock);
    // AllocTiles tests this link and stops taking tiles from a detached pool.
    Owner = nullptr;
    // Tiles still in use are freed by their texture from now on.
    for (TTextureTile* t : AllTiles) t->Manager = nullptr;
    AllTiles.clear();
    kept.swap(FreeTiles);
  }
  // Released outside the lock. Tiles in use are not in this list; having lost their Manager, they
  // drop their own reference in Release. A second call finds both lists empty.
  for (TTextureTile* t : kept) TRefObject::Release(t);
}

void TTileManager::Cleanup() {
  Detach();
  TRefObject::Cleanup();
}

// Texture manager ---------------------------------------------------------------------------------------

namespace {
std::atomic<uint64_t> NextManagerSerial{1};
}  // namespace

TTextureManager6::TTextureManager6(T3DScreen* screen)
    : Lock(std::make_shared<std::recursive_mutex>()), Screen(screen), Serial(NextManagerSerial.fetch_add(1)) {
  for (const TSize& s : TileSizes) TileManagers.push_back(MakeRef<TTileManager>(this, s.Width, s.Height));
}

// Prefers the size that covers most of the request, then the one with the least unused area. For
// 102 x 102 several sizes cover everything; 256 x 128 and 128 x 256 both waste 22364 pixels, and
// the earlier 256 x 128 wins. A width or height of 0 or less gives nullptr.
TTileManager* TTextureManager6::ChooseTileManager(int32_t width, int32_t height) {
  TTileManager* best = nullptr;
  int64_t bestArea = 0, bestWaste = 0;
  for (const auto& m : TileManagers) {
    const int64_t area = static_cast<int64_t>(std::clamp(width, 0, m->TileWidth)) *
                         std::clamp(height, 0, m->TileHeight);
    const int64_t waste = static_cast<int64_t>(m->TileWidth) * m->TileHeight - area;
    if (area > bestArea || (area == bestArea && area > 0 && waste < bestWaste)) {
      best = m.get();
      bestArea = area;
      bestWaste = waste;
    }
  }
  return best;
}

void TTextureManager6::AddTexture(TMultiTexture6* texture) {
  std::lock_guard<std::recursive_mutex> guard(*Lock);
  texture->Index = static_cast<int32_t>(Textures.size());
  // A plain pointer without a reference: the texture has to remove itself in its Cleanup.
  Textures.push_back(texture);
}

void TTextureManager6::RemoveTexture(TMultiTexture6* texture) {
  std::lock_guard<std::recursive_mutex> guard(*Lock);
  const int32_t i = texture->Index;
  // Makes a second removal, or one after the manager's Cleanup, do nothing.
  if (i < 0 || i >= static_cast<int32_t>(Textures.size()) || Textures[static_cast<size_t>(i)] != texture) return;
  TMultiTexture6* last = Textures.back();
  Textures[static_cast<size_t>(i)] = last;
  // The last texture moves into the gap, so removal needs no search. When it is the removed
  // texture itself, the -1 set below must come after this line.
  last->Index = i;
  Textures.pop_back();
  texture->Index = -1;
}

void TTextureManager6::Cleanup() {
  {
    std::lock_guard<std::recursive_mutex> guard(*Lock);
    if (Allocating.load() > 0) DebugOutput(u"!!!!!!!!!! TTextureManager6 Dispose due AllocTiles");
    for (TMultiTexture6* t : Textures) {
      // Textures may outlive the manager; with this link cleared they build no more tiles and skip
      // RemoveTexture.
      t->Manager = nullptr;
      t->Index = -1;
    }
    Textures.clear();
  }
  // Detached explicitly, because a pool that is still referenced elsewhere would keep pointing at
  // this manager.
  for (auto& m : TileManagers) m->Detach();
  TileManagers.clear();
  TRefObject::Cleanup();
}

// Tiled textures ----------------------------------------------------------------------------------------

TMultiTexture6::TMultiTexture6(TTextureManager6* manager)
    : Manager(manager), ManagerLock(manager ? manager->Lock : std::make_shared<std::recursive_mutex>()) {
  if (manager) manager->AddTexture(this);
}

void TMultiTexture6::SetSource(TSysBitmap* bitmap, bool ownsSource, const TRect& sourceRect, int32_t tilesAcross,
                               int32_t tilesDown, bool premultiplied, bool tileBitmap) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  // The tiles were cut to the old source's size, so they go back before it is replaced. A null
  // bitmap then leaves the texture empty, and BuildLocked does nothing.
  FreeTiles();
  Source.reset();
  OwnsSource = ownsSource;
  SourceRect = sourceRect;
  Premultiplied = premultiplied;
  if (!bitmap) return;
  if (tileBitmap)
    Source = TRefPtr<TBitmap>::Adopt(new TTileBitmap(bitmap, tilesAcross, tilesDown, ownsSource));
  else
    Source = TRefPtr<TBitmap>::Adopt(new TCropBitmap(sourceRect, bitmap, ownsSource));
}

// Fills the area in strips from top to bottom. The first tile of a strip sets its height and the
// recursion covers what is left to its right. An area of 600 x 300 takes a 512 x 512 tile holding
// 510 x 300, then a 256 x 512 tile for the remaining 90 x 300.
void TMultiTexture6::AllocTiles(int32_t x, int32_t y, int32_t width, int32_t height) {
  while (height > 0 && width > 0 && Manager) {
    // Two more pixels each way make room for the border.
    TTileManager* m = Manager->ChooseTileManager(width + 2, height + 2);
    if (!m || !m->Owner) return;
    TTextureTile* tile = m->TakeTile(width + 2, height + 2);
    tile->SetMipmapped(Mipmapped);
    tile->SetPremultiplied(Premultiplied);
    tile->Owner = this;
    // Shifted by the border, so tile pixel 1 is source pixel x.
    tile->Position = TPoint{x - 1, y - 1};
    Tiles.push_back(tile);
    const int32_t cw = tile->UsedSize.Width - 2, ch = tile->UsedSize.Height - 2;
    // Without any content the loop would not advance.
    if (cw <= 0 || ch <= 0) return;
    if (cw < width) AllocTiles(x + cw, y, width - cw, ch);
    y += ch;
    height -= ch;
  }
}

void TMultiTexture6::BuildLocked() {
  // The caller holds Lock. A thread that waited for another one's build finds the tiles here and
  // leaves.
  if (!Tiles.empty() || !Source) return;
  AllocTiles(0, 0, Source->Width, Source->Height);
  for (TTextureTile* t : Tiles) {
    // Made, not filled: every tile counts as unfilled after the build.
    t->CreateDeviceTexture();
    t->ContentsValid = false;
  }
}

void TMultiTexture6::BuildTiles() {
  TTextureManager6* m = Manager;
  if (!m) return;
  // Raised before waiting for the lock, so the manager's Cleanup can report a build under way; it
  // does not wait for it.
  ++m->Allocating;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    BuildLocked();
  }
  // The manager may have gone during the build; the counter then belongs to
  // nobody.
  if (Manager)
    --m->Allocating;
  else
    DebugOutput(u"!!!!!!!!!! fTexMan removed due AllocTiles");
}

void TMultiTexture6::UpdateTiles() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  // BuildTiles takes Lock again, which works because the mutex is recursive.
  if (Tiles.empty()) BuildTiles();
  for (TTextureTile* t : Tiles) {
    t->SetMipmapped(Mipmapped);
    t->MipBias = MipBias;
    t->SetPremultiplied(Premultiplied);
    // The settings above go first, so that they are in place when the device texture is fetched.
    if (t->NeedsUpdate) {
      t->ContentsValid = false;
      t->GetDeviceTexture();
    }
  }
}

void TMultiTexture6::PrepareTiles() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  if (Tiles.empty()) BuildTiles();
  for (TTextureTile* t : Tiles) {
    t->SetMipmapped(Mipmapped);
    t->SetPremultiplied(Premultiplied);
    t->Prepare();
  }
}

void TMultiTexture6::Draw(const TFloatFrame3D& frame, const TFloatPoint& anchor, const T3DPoint& eye,
                          const TFloatRect& rect) {
  if (Opacity == 0) return;
  UpdateTiles();
  std::lock_guard<std::recursive_mutex> guard(Lock);
  // Opacity fills the top byte: 128 without a tint gives 0x80FFFFFF.
  const uint32_t colour = (static_cast<uint32_t>(Opacity) << 24) | (Tinted ? (TintColour & 0xFFFFFFu) : 0xFFFFFFu);
  for (TTextureTile* t : Tiles) {
    t->Opacity = Opacity;
    t->PointSampling = PointSampling;
    const float px = static_cast<float>(t->Position.X), py = static_cast<float>(t->Position.Y);
    // Rectangle and anchor move by the same offset into tile pixels, so all tiles can share one
    // frame. For a tile at 509, a left edge at 510 becomes 1.
    const TFloatRect moved{rect.Left - px, rect.Top - py, rect.Right - px, rect.Bottom - py};
    const TFloatPoint a{anchor.X - px, anchor.Y - py};
    const float uw = static_cast<float>(t->UsedSize.Width - 1), uh = static_cast<float>(t->UsedSize.Height - 1);
    // Cuts off the border, so neighbouring tiles meet without overlapping.
    const TFloatRect part{std::max(moved.Left, 1.0f), std::max(moved.Top, 1.0f), std::min(moved.Right, uw),
                          std::min(moved.Bottom, uh)};
    if (!(part.Right > part.Left) || !(part.Bottom > part.Top)) continue;
    uint32_t flags = 0;
    // An edge is smoothed only in a tile that contains it; smoothing the inner joins would show
    // seams. Drawing 0 to 600 with tiles at -1 and 509, the first gets aeLeft and the second
    // aeRight.
    if (Antialias && !PointSampling) {
      if (moved.Left >= 1) flags |= aeLeft;
      if (moved.Top >= 1) flags |= aeTop;
      if (moved.Right <= uw) flags |= aeRight;
      if (moved.Bottom <= uh) flags |= aeBottom;
    }
    if (flags == 0)
      t->DrawPlain(frame, a, part, colour, Tinted);
    else
      t->DrawAntialiased(frame, a, eye, part, colour, flags);
  }
}

void TMultiTexture6::Draw2D(const TFloatPoint& origin, const TFloatPoint& anchor, const T3DPoint& eye,
                            const TFloatPoint& axisX, const TFloatPoint& axisY) {
  TFloatFrame3D f;
  f.Origin = T3DPoint{origin.X, origin.Y, 0};
  f.AxisU = T3DPoint{axisX.X, axisX.Y, 0};
  f.AxisV = T3DPoint{axisY.X, axisY.Y, 0};
  f.AxisW = T3DPoint{0, 0, 1};
  const double det = static_cast<double>(axisX.X) * axisY.Y - static_cast<double>(axisX.Y) * axisY.X;
  // Axes that are parallel or zero have no inverse and get 0 instead of a division by zero. Axes
  // (2, 0) and (0, 3) give 1/6.
  f.InvDet = det != 0 ? 1 / det : 0;
  const TFloatRect r{0, 0, static_cast<float>(SourceRect.Right - SourceRect.Left),
                     static_cast<float>(SourceRect.Bottom - SourceRect.Top)};
  Draw(f, anchor, eye, r);
}

void TMultiTexture6::FreeTiles() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  std::vector<TTextureTile*> list;
  // Tiles is emptied before the first release, so the list never holds a tile that is already back
  // in its pool.
  list.swap(Tiles);
  for (TTextureTile* t : list) t->Release();
}

void TMultiTexture6::Cleanup() {
  FreeTiles();
  Source.reset();
  {
    // Keeps the manager's Cleanup from clearing the link between the test and the call.
    // RemoveTexture takes the same recursive lock again.
    std::lock_guard<std::recursive_mutex> guard(*ManagerLock);
    if (Manager) Manager->RemoveTexture(this);
    Manager = nullptr;
  }
  TRefObject::Cleanup();
}

// Image textures ----------------------------------------------------------------------------------------

void TImageTex::Cleanup() {
  // A texture still listed in a store takes itself out first, so the store keeps no pointer to it.
  if (TImageTexStore* s = Store) s->Remove(this);
  TMultiTexture6::Cleanup();
}

void TImageTexStore::Remove(TImageTex* texture) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  const int32_t i = texture->StoreIndex;
  if (i < 0 || i >= static_cast<int32_t>(Items.size()) || Items[static_cast<size_t>(i)] != texture) return;
  TImageTex* last = Items.back();
  Items[static_cast<size_t>(i)] = last;
  last->StoreIndex = i;
  // Only the entry goes; the store's reference is left for the caller to release, as Find does.
  Items.pop_back();
  texture->StoreIndex = -1;
  texture->Store = nullptr;
}

TImageTex* TImageTexStore::Find(TTextureManager6* manager) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  // i stays put after a removal, because the last entry has moved into that place.
  for (size_t i = 0; i < Items.size();) {
    TImageTex* t = Items[i];
    if (!t->Manager) {
      // Its manager is gone: the entry can never serve again.
      Remove(t);
      TRefObject::Release(t);
      continue;
    }
    if (t->Manager == manager) return t;
    ++i;
  }
  return nullptr;
}

TImageTex* TImageTexStore::Add(TTextureManager6* manager, TImage* image) {
  if (!manager || !image) return nullptr;
  TSysBitmap* bitmap = image->GetSysBitmap(true, true, false);
  if (!bitmap) return nullptr;
  auto* t = new TImageTex(manager);
  // Not owned: the bitmap remains the image's.
  t->SetSource(bitmap, false, TRect{0, 0, image->Width(), image->Height()}, 1, 1,
               bitmap->PixelFormat && bitmap->PixelFormat->Premultiplied, false);
  std::lock_guard<std::recursive_mutex> guard(Lock);
  t->Store = this;
  t->StoreIndex = static_cast<int32_t>(Items.size());
  // The reference from the creation belongs to the store, which gives it up in Find or Cleanup.
  Items.push_back(t);
  return t;
}

TImageTex* TImageTexStore::Get(TTextureManager6* manager, TImage* image) {
  // Held across both steps, so two threads cannot each add a texture for the same manager. The
  // image is used only when none is found.
  std::lock_guard<std::recursive_mutex> guard(Lock);
  if (TImageTex* t = Find(manager)) return t;
  return Add(manager, image);
}

void TImageTexStore::Cleanup() {
  std::vector<TImageTex*> list;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    list.swap(Items);
    for (TImageTex* t : list) {
      // Cleared before the release below, so that the texture's own Cleanup does not call back
      // into this store.
      t->Store = nullptr;
      t->StoreIndex = -1;
    }
  }
  for (TImageTex* t : list) TRefObject::Release(t);
  TRefObject::Cleanup();
}

TImageTexStore* GetImageTexStore(TImage* image) {
  if (!image || !image->Store) return nullptr;
  TBitmapStore* store = image->Store;
  // Search and creation happen under one tag lock, so concurrent callers get the same store.
  // Images that share a bitmap store also share the textures kept here.
  TList* tags = store->LockTags(true);
  TImageTexStore* found = nullptr;
  int32_t index;
  if (tags->FindByClass<TImageTexStore>(index)) {
    found = tags->ItemAs<TImageTexStore>(index);
  } else {
    found = new TImageTexStore;
    tags->Add(found);
  }
  store->UnlockTags();
  return found;
}
