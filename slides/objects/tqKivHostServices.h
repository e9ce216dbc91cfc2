// What the slide host needs of the show engine, as the smallest seams: the
// show's file accessor with its key loaders, the picture producers (buttons,
// custom buttons, shadows, texts, preset masks), the background image-task
// queue and the glyph-cache identity. The show engine implements them and
// installs its factory through SetSlideHostServices at start; without one the
// host has no producers and their keys give no picture.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/base/SysObj.h"
#include "imaging/tqColors.h"
#include "imaging/tqImage.h"

using TImagePtr = TRefPtr<TImage>;

// Resolves a picture key ("Button: ...") into a picture, or nil when the key
// is not one it knows (the accessor then treats it as a file name).
using TKeyLoaderFunc = std::function<TImagePtr(const String& key)>;
// A progress report of a producer; false means stop.
using TProgressFunc = std::function<bool(float progress)>;
// Opens a picture by name for the button producers.
using TOpenPictureFunc = std::function<TImagePtr(const String& name)>;

class TFileAccessor : public TRefObject {
 public:
  // The picture of a file name or key, loaded on first use; nil when missing.
  virtual TImagePtr GetImage(const String& nameOrKey) = 0;
  // The bytes of a file of the show's file source; false when it has none.
  virtual bool ReadSourceFile(const String& name, std::string& bytes) = 0;
  // Makes the accessor ask the loader for keys until the registration object
  // is released.
  virtual TRefPtr<TRefObject> RegisterKeyLoader(TKeyLoaderFunc loader) = 0;
};

class TButtonProducer : public TRefObject {
 public:
  virtual bool IsReady() = 0;
  // The face of a state; customName tells that the producer's name is itself
  // a custom button key.
  virtual TImagePtr RenderState(int32_t state, bool customName, int32_t flag, const TSize& size) = 0;
};

class TButtonProducerHost : public TRefObject {
 public:
  virtual TRefPtr<TButtonProducer> GetProducer(const String& name) = 0;
};

// The parsed parts of a "Button: " key.
struct TButtonKeyParts {
  String ProducerName;
  int32_t State = 0;
  int32_t Flag = 0;
  TSize Size;
};

class TButtonGenerator : public TRefObject {
 public:
  // Parses a "CustomBtn:" key into a description and a state and renders it.
  virtual TImagePtr RenderCustomKey(const String& key) = 0;
};

class TMaskGenerator : public TRefObject {
 public:
  // Parses a "PresetedMask:" key and renders the mask.
  virtual TImagePtr RenderPresetKey(const String& key) = 0;
};

class TShadowGenerator : public TRefObject {
 public:
  // Parses a "Shadow: " key and makes the shadow (a shadow of a text picture
  // from that picture's line bitmaps) with pictures from the accessor.
  virtual TImagePtr MakeShadowKey(const String& key, TFileAccessor* accessor) = 0;
};

class TTextProducer : public TRefObject {
 public:
  // Parses a "Text: " key and makes the text picture.
  virtual TImagePtr MakeTextKey(const String& key) = 0;
  // A one-line text with the default font parameters: its bitmap size at
  // scale 1.
  virtual bool MeasureSimpleText(const String& text, int32_t& width, int32_t& height) = 0;
  // The same text rendered at the scale in two colours into a new bitmap
  // (the caller owns it); nil when it cannot be made.
  virtual TSysBitmap* RenderSimpleText(const String& text, double scale, TFColorA color, TFColorA color2) = 0;
};

// The background image worker of the show engine.
class TImageTaskQueue : public TRefObject {
 public:
  // Stops the worker; queued tasks are dropped.
  virtual void Stop() = 0;
};

// The factory the show engine installs.
class TSlideHostServices : public TRefObject {
 public:
  virtual TRefPtr<TButtonProducerHost> CreateButtonProducers(TOpenPictureFunc openPicture, TProgressFunc progress) = 0;
  virtual TRefPtr<TButtonGenerator> CreateButtonGenerator() = 0;
  virtual TRefPtr<TTextProducer> CreateTextProducer(TProgressFunc progress) = 0;
  virtual TRefPtr<TMaskGenerator> CreateMaskGenerator(TProgressFunc progress) = 0;
  virtual TRefPtr<TShadowGenerator> CreateShadowGenerator(TProgressFunc progress) = 0;
  // Splits a "Button: " key; false when it is malformed.
  virtual bool ParseButtonKey(const String& key, TButtonKeyParts& parts) = 0;
  // The identity of the process-wide glyph cache (the cache is cleared when
  // it changes).
  virtual void SetGlyphCacheIdentity(const String& identity) = 0;
};

// The installed factory (nil until the show engine installs one); set at
// start, before hosts are made.
TRefPtr<TSlideHostServices> GetSlideHostServices();
void SetSlideHostServices(TRefPtr<TSlideHostServices> services);

// The texture-resolution setting: a process-wide single with the built-in
// value 1.3333; the converter sets 1.0 at start. Hosts copy it as their
// target scale.
float GetTextureResolution();
void SetTextureResolution(float value);
