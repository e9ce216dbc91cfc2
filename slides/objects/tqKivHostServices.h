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
#include "slides/objects/tqKivShadowParams.h"
#include "slides/objects/tqKivTextParams.h"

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

// What a button reads of its theme.
struct TButtonTheme {
  int32_t Width = 0;          // the button width of the theme, pixels
  int32_t Height = 0;         // the theme height, pixels
  uint8_t Filtering = 2;      // 0 nearest, 1 bilinear, 2 default
  float CaptionMargin = 0;    // percent
  float MinWidth = 0;         // percent of the height
  TFColorA TextColor = 0xFFFFFFFFu;
};

class TButtonProducer : public TRefObject {
 public:
  virtual bool IsReady() = 0;
  // The face of a state; customName tells that the producer's name is itself
  // a custom button key.
  virtual TImagePtr RenderState(int32_t state, bool customName, int32_t flag, const TSize& size) = 0;
  // Loads a custom button description; false when it is malformed.
  virtual bool LoadCustom(const String&, TFileAccessor*) { return false; }
  // Loads a theme's settings document ("btn.ini"); false when unreadable.
  virtual bool LoadSettings(const std::string&) { return false; }
  virtual TButtonTheme GetTheme() { return TButtonTheme{}; }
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
  // Lays out the text of a "Text: " key: the bounds of the layout at scale
  // 1 and its line height; false when it cannot be laid out.
  virtual bool MeasureTextKey(const String&, TFloatRect&, float&) { return false; }
};

// Delivers a finished background shadow; called on the worker's thread.
using TShadowTaskDone = std::function<void(TRefPtr<TShadow> shadow)>;
// Delivers a finished picture with its key; called on the worker's thread.
using TPictureTaskDone = std::function<void(TImagePtr picture, const String& key)>;

// The background image worker of the show engine.
class TImageTaskQueue : public TRefObject {
 public:
  // Stops the worker; queued tasks are dropped.
  virtual void Stop() = 0;
  // Queues a shadow of the picture (by name, through the file accessor) for
  // the parameters' key and wakes the worker; key groups the tasks of one
  // object for CancelImageTasks.
  virtual void AddImageTask(TShadowTaskDone done, const String& key, const String& pictureName,
                            const TShadowParams& params, bool flag) = 0;
  // Marks the queued tasks of a key as cancelled and drops the current one:
  // none of them calls its completion afterwards.
  virtual void CancelImageTasks(const String& key) = 0;
  // Queues a picture of a key (a text picture) under the object's key;
  // false when the worker makes no pictures (the caller then asks the file
  // accessor itself). The completion runs on the worker's thread.
  virtual bool AddPictureTask(TPictureTaskDone, const String&, const String&) { return false; }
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
  // The same from the bytes of the show's "ExeGUID" file (empty when it has
  // none); by default they are read as UTF-8 text.
  virtual void SetGlyphCacheIdentityFile(const std::string& bytes);
  // The text producer of a host, with the host's file accessor (texts read
  // their outlines from the show's files); by default CreateTextProducer.
  virtual TRefPtr<TTextProducer> CreateTextProducerFor(TProgressFunc progress, TFileAccessor*) {
    return CreateTextProducer(std::move(progress));
  }
  // The shadow producer: a shadow of the picture (nil: of the parameters'
  // shape alone) made at once; nil when none can be made.
  virtual TRefPtr<TShadow> MakeShadow(TImage*, const String&, const TShadowParams&, double, TFileAccessor*) {
    return nullptr;
  }
  // A glyph animator from a "TextParams" text and a time scale; nil when
  // the engine has none.
  virtual TRefPtr<TTextGlyphAnimator> CreateGlyphAnimator(const String&, double) { return nullptr; }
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
