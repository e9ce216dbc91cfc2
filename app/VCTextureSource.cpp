#include "app/VCTextureSource.h"

#include <mutex>
#include <vector>

#include "render3d/draw/Dev3DExt2.h"

namespace {

// The textures of one bitmap store, by the manager that made them and key.
class TEncoderTexStore : public TRefObject {
 public:
  struct TItem {
    TTextureKey Key;
    TRefPtr<TMultiTexture6> Texture;
  };
  std::mutex Lock;
  std::vector<TItem> Items;

 protected:
  void Cleanup() override {
    Items.clear();
    TRefObject::Cleanup();
  }
};

}  // namespace

TEncoderTextureSource::TEncoderTextureSource(T3DScreen* screen)
    : TTextureSource(screen), Manager(MakeRef<TTextureManager6>(screen)) {}

TMultiTexture6* TEncoderTextureSource::GetTexture(TImage* image, const TTextureKey& key) {
  if (!image || !image->Store || !Manager) return nullptr;
  TBitmapStore* store = image->Store;
  auto* tag = store->FindTag<TEncoderTexStore>();
  if (!tag) {
    store->AddTag(new TEncoderTexStore());  // the store's tag list holds the one reference
    tag = store->FindTag<TEncoderTexStore>();
    if (!tag) return nullptr;
  }
  std::lock_guard<std::mutex> g(tag->Lock);
  for (auto it = tag->Items.begin(); it != tag->Items.end();) {
    // A texture whose manager has gone (its draw manager ended) is detached:
    // it can never be drawn again, and a new manager may sit at its address.
    if (!it->Texture || !it->Texture->Manager) {
      it = tag->Items.erase(it);
      continue;
    }
    if (it->Texture->Manager == Manager.get() && it->Key == key) return it->Texture.get();
    ++it;
  }
  TSysBitmap* bitmap = image->GetSysBitmap(true, true, false);
  if (!bitmap) return nullptr;
  auto texture = MakeRef<TMultiTexture6>(Manager.get());
  // The bitmap belongs to the store's cache, which outlives the tag.
  texture->SetSource(bitmap, false, TRect{0, 0, image->Width(), image->Height()}, key.Columns, key.Rows,
                     key.Premultiplied, key.TileBitmap);
  tag->Items.push_back({key, texture});
  return texture.get();
}

void TEncoderTextureSource::Cleanup() {
  // Releasing the manager detaches the textures it made; their stores free
  // them later.
  Manager.reset();
  TTextureSource::Cleanup();
}

bool InstallEncoderTextureSource() {
  if (TextureSourceFactory) return false;
  TextureSourceFactory = [](T3DScreen* screen) -> TRefPtr<TTextureSource> {
    return MakeRef<TEncoderTextureSource>(screen);
  };
  return true;
}
