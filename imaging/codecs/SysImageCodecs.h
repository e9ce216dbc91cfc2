// The one list of image loaders that start-up registers, in order. Every
// loader that declines leaves the stream where it found it, so the order
// decides only which loader answers first for a shared extension, never
// whether a file opens.
#pragma once

#include <vector>

#include "imaging/tqImage.h"

struct TImageLoaderEntry {
  TImageLoaderFunc Loader;
  const std::vector<String>& (*Extensions)();
};

// The graphics container first (it answers only for its own signature), then
// BMP/DIB and JPEG. Further codecs append their entry here.
const std::vector<TImageLoaderEntry>& StandardImageLoaders();
// Registers the list; a loader already registered is moved to its place.
void RegisterImageCodecs();
// Removes every registration of the list's loaders.
void UnregisterImageCodecs();
