// Images of audio files: the built-in picture (the embedded PNG) with the
// file's extension written on it in large grey letters, as an image format of
// the loader registry. The loader ignores the file's contents (it never reads
// the stream) and answers one shared store per extension, so "song.mp3" and
// "other.MP3" share one icon. AudioPreviewImage asks for such an image by
// name alone (the ".audiopreview" extension, no stream).
//
// Loads may run on several threads: the table of stores, the extension index
// and the picture are touched only under one lock; rendering an icon runs
// under the store's own level lock.
#pragma once

#include <cstdint>

#include "imaging/SysImage.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqImage.h"

class TMusIcoStore : public TSysBitmapStore {
 public:
  TMusIcoStore(const String& FileName, const TImageLoadCallback& Callback);

  int32_t SlotIndex = -1;         // its slot in the table of stores
  TImage* Base = nullptr;         // its own image over the picture
  TSysBitmap* Rendered = nullptr;  // the finished icon, made on first request

  // Level 0 is the icon (not owned by the cache); other levels come from
  // halving.
  void LoadLevel(TLevelBitmap& Item, int32_t Level) override;

 protected:
  void Cleanup() override;
};

// The registry's loader for "mp3", "wma", "ogg", "wav", "m4a", "flac" and
// ".audiopreview"; releases an owned stream without reading it.
TBitmapStore* LoadMusIcoStore(TStream* Stream, const String& FileName, bool OwnsStream,
                              TImageLoadCallback& Callback);
// The icon of a file name's extension.
TImage* AudioPreviewImage(const String& FileName);

// Source composited over Dest (both 32-bit straight alpha) with its top-left
// at (X, Y) clamped to 0: a negative position does not shift the source.
void BlendBitmapOnto(TDirectBitmap* Dest, TDirectBitmap* Source, int32_t X, int32_t Y);

// The label of an icon: the text in "Arial", 72 points, bold, rendered 50
// pixels high in grey (98, 98, 98) on transparent grey; nil when nothing can
// be laid out. A hook, so that the text producer of the show layer can take
// over; the default lays out the vector text and fills its glyphs with the
// raster helper.
using TExtensionLabelFunc = TImage* (*)(const String& Text);
extern TExtensionLabelFunc RenderExtensionLabelHook;
TImage* RenderExtensionLabel(const String& Text);
TImage* DefaultRenderExtensionLabel(const String& Text);

// Registers the loader (once); Unregister removes it and empties the cache.
void RegisterMusIcoLoader();
void UnregisterMusIcoLoader();
// Under the lock: the table and index emptied, the picture released. Stores
// still referenced live on, outside the table.
void ClearMusIcoCache();
