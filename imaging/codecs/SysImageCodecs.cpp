/*
 * Keeps one fixed, ordered list of loader functions with their extensions and applies it to the
 * image loader registry; registering first removes a loader's earlier entry, so calling it twice
 * does not list a loader twice.
 */
#include "imaging/codecs/SysImageCodecs.h"

#include "imaging/codecs/SysBmpStore.h"
#include "imaging/codecs/SysGfxLoader.h"
#include "imaging/codecs/SysJpegLoader.h"

const std::vector<TImageLoaderEntry>& StandardImageLoaders() {
  static const std::vector<TImageLoaderEntry> loaders{
      {LoadGfxStore, GfxExtensions},
      {LoadBmpStore, BmpExtensions},
      {LoadJpegStore, JpegExtensions},
  };
  return loaders;
}

void RegisterImageCodecs() {
  for (const TImageLoaderEntry& e : StandardImageLoaders()) {
    UnregisterImageLoader(e.Loader);
    RegisterImageLoader(e.Loader, e.Extensions());
  }
}

void UnregisterImageCodecs() {
  for (const TImageLoaderEntry& e : StandardImageLoaders()) UnregisterImageLoader(e.Loader);
}
