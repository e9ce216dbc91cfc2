// The graphics container: "TQGF", a count of (key, value) text fields, and a
// raw-deflated BMP file. TGfxImage reads the fields and keeps the compressed
// payload until the first decode; TGfxBitmapStore is its image store. The
// loader is registered for ".tqgfx" and for ".bmp", ".dib", ".png" and
// ".gif|framesatlas": any content other than a container is left, with the
// stream where it was, to the other loaders of those names.
#pragma once

#include <cstdint>
#include <vector>

#include "core/containers/tqHashLists.h"
#include "imaging/SysImage.h"
#include "imaging/tqColorProfile.h"

inline constexpr char GfxSignature[4] = {'T', 'Q', 'G', 'F'};

// One field value.
class TFieldValue : public TRefObject {
 public:
  explicit TFieldValue(const String& AValue) : Value(AValue) {}
  String Value;
};

class TGfxImage : public TRefObject {
 public:
  TGfxImage();

  THashList* Fields = nullptr;  // key -> its TFieldValue objects, in file order
  int32_t Width = 0, Height = 0;
  String File;
  int32_t OriginalSize = 0;
  TStream* Data = nullptr;            // the compressed payload, until the first decode
  TDirectBitmap* Bitmap = nullptr;    // the decoded image
  TPixelFormat* PixelFormat = nullptr;
  String Name;
  bool OpaqueIfNoAlpha = true;

  // Fields, then (unless HeaderOnly) the payload into memory. False, with
  // the stream back where it was, for a wrong signature, a cut-off field,
  // a missing "File", or a missing or non-numeric "Width", "Height" or
  // "OriginalSize".
  bool Load(TStream* Stream, const String& AName, bool HeaderOnly);
  // Inflates and decodes on the first call (the payload is then released);
  // nil when the payload is no acceptable BMP or inflates beyond the size a
  // BMP of the largest allowed image needs. Corrupt deflate data raises
  // EZDecompressionError.
  TDirectBitmap* GetBitmap();
  // The first value of the key.
  bool GetFieldText(const String& Key, String& Value);
  bool GetFieldInteger(const String& Key, int32_t& Value);

 protected:
  void Cleanup() override;
};

class TGfxBitmapStore : public TSysBitmapStore {
 public:
  // Takes over the caller's reference of the image.
  TGfxBitmapStore(const String& FileName, const TSize& Size, const TImageLoadCallback& Callback, TGfxImage* Image);
  TGfxImage* Image = nullptr;  // owned

  // Level 0 is the image's bitmap (it stays the image's); other levels are
  // made by halving.
  void LoadLevel(TLevelBitmap& Item, int32_t Level) override;

 protected:
  void Cleanup() override;
};

// A profile that carries only a name.
class TDumpColorProfile : public TColorProfile {
 public:
  explicit TDumpColorProfile(const String& AName) : TColorProfile({}, AName) {}
};

TBitmapStore* LoadGfxStore(TStream* Stream, const String& FileName, bool OwnsStream, TImageLoadCallback& Callback);
const std::vector<String>& GfxExtensions();
