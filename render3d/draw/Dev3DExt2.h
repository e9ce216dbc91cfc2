// Images of any size as tiled textures: tiles of at most 512 x 512 pixels,
// each with a one-pixel border that repeats the neighbouring image pixels,
// taken from per-size pools of a texture manager and drawn as plain or
// antialiased quads. A freed tile waits in its pool for the next image.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/SysBitmap.h"
#include "render3d/screen/Dev3DApp2.h"

class TTileManager;
class TMultiTexture6;
class TTextureManager6;
class TImage;

using TSharedLock = std::shared_ptr<std::recursive_mutex>;

class TTextureTile : public TCustomTexture {
 public:
  TTextureTile(TTileManager* manager, int32_t width, int32_t height);

  TTileManager* Manager = nullptr;  // nil once the tile manager is gone
  TSharedLock ManagerLock;
  TMultiTexture6* Owner = nullptr;
  TPoint Position;  // the image pixel under tile pixel (0, 0)
  TSize UsedSize;   // content plus the two border pixels
  bool NeedsUpdate = true;
  bool Prepared = false;
  int32_t FreedFrame = 0;

  // Copies the source from Position and repeats the edge pixels beyond it.
  void FillBits(TSysBitmap* bitmap) override;
  void Prepare() override;
  // One textured quad over the visible part (tile coordinates).
  void DrawPlain(const TFloatFrame3D& frame, const TFloatPoint& anchor, const TFloatRect& part, uint32_t colour,
                 bool tinted);
  void DrawAntialiased(const TFloatFrame3D& frame, const TFloatPoint& anchor, const T3DPoint& eye,
                       const TFloatRect& part, uint32_t colour, uint32_t flags);
  // Makes the device texture without filling it.
  bool CreateDeviceTexture();
  // Back to the tile manager for reuse (the caller's reference goes with
  // it); a tile without manager is freed.
  void Release();
};

class TTileManager : public TRefObject {
 public:
  TTileManager(TTextureManager6* owner, int32_t tileWidth, int32_t tileHeight);

  TSharedLock Lock;
  TTextureManager6* Owner = nullptr;
  int32_t TileWidth = 0, TileHeight = 0;
  std::vector<TTextureTile*> FreeTiles;  // each holds one reference
  std::vector<TTextureTile*> AllTiles;

  // The tile given back last, or a new one; the caller gets one reference.
  TTextureTile* TakeTile(int32_t width, int32_t height);
  // Takes the caller's reference into FreeTiles; nil is ignored.
  void FreeTile(TTextureTile* tile);
  void Detach();

 protected:
  void Cleanup() override;
};

class TTextureManager6 : public TRefObject {
 public:
  explicit TTextureManager6(T3DScreen* screen);

  TSharedLock Lock;
  T3DScreen* Screen = nullptr;
  // Unique for the process: what tells the textures of two managers apart
  // in caches that outlive a manager (a new one may live where a freed one
  // did).
  const uint64_t Serial;
  std::vector<TRefPtr<TTileManager>> TileManagers;
  std::vector<TMultiTexture6*> Textures;
  std::atomic<int32_t> Allocating{0};

  // The tile size covering most of width x height, then wasting least,
  // then the earlier one; nil when none covers anything.
  TTileManager* ChooseTileManager(int32_t width, int32_t height);
  void AddTexture(TMultiTexture6* texture);
  void RemoveTexture(TMultiTexture6* texture);

 protected:
  void Cleanup() override;
};

// The tile sizes, largest first.
extern const TSize TileSizes[9];

class TMultiTexture6 : public TRefObject {
 public:
  explicit TMultiTexture6(TTextureManager6* manager);

  TTextureManager6* Manager = nullptr;  // nil once the manager is gone
  TSharedLock ManagerLock;
  int32_t Index = -1;
  std::vector<TTextureTile*> Tiles;  // each holds one reference
  bool Premultiplied = false;
  bool OwnsSource = false;
  TRect SourceRect;
  TRefPtr<TBitmap> Source;
  std::recursive_mutex Lock;
  uint8_t Opacity = 255;
  bool PointSampling = false, Mipmapped = false;
  double MipBias = 0;
  bool Antialias = false;
  bool Tinted = false;
  uint32_t TintColour = 0xFFFFFF;

  // tilesAcross x tilesDown is the cell grid of the tile-bitmap switch.
  void SetSource(TSysBitmap* bitmap, bool ownsSource, const TRect& sourceRect, int32_t tilesAcross,
                 int32_t tilesDown, bool premultiplied, bool tileBitmap);
  void BuildTiles();
  void UpdateTiles();
  void PrepareTiles();
  void Draw(const TFloatFrame3D& frame, const TFloatPoint& anchor, const T3DPoint& eye, const TFloatRect& rect);
  void Draw2D(const TFloatPoint& origin, const TFloatPoint& anchor, const T3DPoint& eye, const TFloatPoint& axisX,
              const TFloatPoint& axisY);
  void FreeTiles();

 protected:
  void Cleanup() override;

 private:
  void AllocTiles(int32_t x, int32_t y, int32_t width, int32_t height);
  void BuildLocked();
};

class TImageTexStore;

class TImageTex : public TMultiTexture6 {
 public:
  using TMultiTexture6::TMultiTexture6;
  TImageTexStore* Store = nullptr;
  int32_t StoreIndex = -1;

 protected:
  void Cleanup() override;
};

// The tiled textures made from one image, at most one per texture manager;
// a tag of the image's bitmap store.
class TImageTexStore : public TRefObject {
 public:
  std::recursive_mutex Lock;
  std::vector<TImageTex*> Items;  // each holds one reference

  TImageTex* Find(TTextureManager6* manager);
  TImageTex* Add(TTextureManager6* manager, TImage* image);
  TImageTex* Get(TTextureManager6* manager, TImage* image);
  void Remove(TImageTex* texture);

 protected:
  void Cleanup() override;
};

// The store in the tags of the image's bitmap store, made on first use.
TImageTexStore* GetImageTexStore(TImage* image);
