// What the export pipeline needs of the layers above it (the 3D device, the
// slide model, the show engine, the project layer, the platform layer and the
// application), declared here as the smallest abstract classes and hooks.
// Those layers implement them and install their factories at start-up; until
// then the hooks answer "nothing" and an export cannot render a project.
// Also the few pure helpers the pipeline shares with those layers (fitting a
// size, the graphics vendor, starting a process).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/threads/tqMonitors.h"
#include "imaging/SysBitmap.h"
#include "imaging/geometry/tqFloatTypes.h"

class TIniFile;

// ---- Show objects ----

// The show's clock: the current time in milliseconds that the producer and
// the slides read.
class TTiming : public TRefObject {
 public:
  double CurrentTime = 0;
};

// The slide layer's file accessor (slides/objects/tqKivHostServices.h): the
// pipeline only hands it on, so its pointer is all it needs here.
class TFileAccessor;
// Opaque objects of the higher layers that the pipeline only hands on.
class TKIVEffectManager : public TRefObject {};
// The 3D layer's video frame factory (TVideoFrameFactory and
// TVideoFrameFactory3D of render3d/video derive from it): the pipeline only
// holds it and hands it on to the slide producer.
class TVideoFrameFactorySeam : public TMonitor {};
// One built slide held by the cache.
class TSlideEntry : public TRefObject {};
// The overlay draw item of a project, drawn above the slides.
class TThirdSlide : public TRefObject {};

// The root draw item of a rendered show.
class TRootItem : public TRefObject {
 public:
  // Picks the slide of the current time, the previous one while its
  // transition runs, and the overlay; true when something is to be shown.
  virtual bool SelectSlidesAtTime(TSlideEntry* const* entries, int32_t count, TThirdSlide* overlay) = 0;
  // True when the root or any of its draw items moves.
  virtual bool IsAnimated() = 0;

  // Written by the video transform.
  uint8_t HiderColor[3] = {0, 0, 0};  // blue, green, red
  float UnsharpAmount = 0;
  int32_t MotionBlurFrames = 0;
  double MotionBlurFramesPow2 = 0;
  int32_t MotionBlurFade = 0;
};

// The show source over a project tree.
class TKivSource : public TRefObject {
 public:
  // The effect manager of the show (not owned by the caller), or nil.
  virtual TKIVEffectManager* EffectManager() = 0;
  bool RepeatableRandom = false;
};

// Makes the slides of a show for a screen size.
class TSlideProducer : public TRefObject {
 public:
  // Size of the screen, horizontal and vertical scale in percent, fill.
  virtual void SetScreenSize(const TSize& size, int32_t scaleX, int32_t scaleY, bool fill) = 0;
  // The object of the producer's project tree the overlay is made over.
  virtual TRefObject* ProjectObject() = 0;
};

// The built slides around the current time.
class TSlideCache : public TRefObject {
 public:
  // Builds the slides needed around the time, frees those out of range.
  virtual void Prepare(double timeMs) = 0;
  virtual double SpanStart() const = 0;
  virtual double SpanEnd() const = 0;
  virtual int32_t EntryCount() const = 0;
  virtual TSlideEntry* const* Entries() const = 0;
};

// Where the device draws: the target bitmap (set only while a frame is
// drawn) and the field mode (0 whole frame, 1 first field, 2 second field).
struct TRenderOutput {
  TSysBitmap* Target = nullptr;
  int32_t FieldMode = 0;
};

// The off-screen 3D device wrapper. Each drawn frame lands in the target as
// "R8G8B8" holding video-range YUV (Y in the red byte, U in green, V in
// blue).
class T3DWrapper : public TRefObject {
 public:
  TRenderOutput Output;

  virtual TRootItem* RootItem() = 0;
  // Whether the output has to be (re)made for the rectangle.
  virtual bool NeedsOutput(const TRect& rect) = 0;
  // A render target of the rectangle's size handed to the renderer.
  virtual void SetOutput(const TRect& rect, TRefObject* view) = 0;
  virtual void SetOutputDirty(bool dirty) = 0;
  // The render targets and the final conversion chosen by the flags.
  virtual void SetupOutput(const TSize& size, bool interlaced, bool lineAveraging, bool fieldOrder,
                           bool colorCorrection, bool notFrameServerChild) = 0;
  // Selects the slides for the root's current time and draws the root item
  // into the output; false when the device is not ready or drawing fails.
  virtual bool DrawSlides(TSlideEntry* const* entries, int32_t count, TThirdSlide* overlay) = 0;
};

// The factories of the show objects, one set per program, installed by the
// layers that implement them. Every Create answers a new object (the caller
// owns one reference) or nil.
class TShowServices {
 public:
  virtual ~TShowServices() = default;
  virtual T3DWrapper* CreateDeviceWrapper() = 0;
  virtual TVideoFrameFactorySeam* CreateFrameFactory(T3DWrapper* wrapper, int32_t shaderCount) = 0;
  virtual TKivSource* CreateShowSource(TFileAccessor* accessor, TIniFile* project, bool repeatableRandom) = 0;
  // The producer reads the show time from the timing.
  virtual TSlideProducer* CreateSlideProducer(TKivSource* source, TTiming* timing,
                                              TVideoFrameFactorySeam* frameFactory) = 0;
  // Depth clamped to 1..3; the cache owns the producer when asked.
  virtual TSlideCache* CreateSlideCache(TSlideProducer* producer, bool owned, int32_t depth) = 0;
  virtual TThirdSlide* CreateProjectOverlay(TFileAccessor* accessor, TIniFile* project, TRootItem* root,
                                            TRefObject* producerObject) = 0;
};

// The installed services, nil until a layer installs them. Installing
// returns the previous set (not owned by this unit).
TShowServices* GetShowServices();
TShowServices* SetShowServices(TShowServices* services);

// A set that answers the factories it overrides and passes every other call
// to the set installed before it, so that each layer installs only what it
// owns. Installing puts it in front of the current set and answers that one;
// installing it again while it is in front changes nothing.
class TChainedShowServices : public TShowServices {
 public:
  TShowServices* Next = nullptr;
  T3DWrapper* CreateDeviceWrapper() override { return Next ? Next->CreateDeviceWrapper() : nullptr; }
  TVideoFrameFactorySeam* CreateFrameFactory(T3DWrapper* wrapper, int32_t shaderCount) override {
    return Next ? Next->CreateFrameFactory(wrapper, shaderCount) : nullptr;
  }
  TKivSource* CreateShowSource(TFileAccessor* accessor, TIniFile* project, bool repeatableRandom) override {
    return Next ? Next->CreateShowSource(accessor, project, repeatableRandom) : nullptr;
  }
  TSlideProducer* CreateSlideProducer(TKivSource* source, TTiming* timing,
                                      TVideoFrameFactorySeam* frameFactory) override {
    return Next ? Next->CreateSlideProducer(source, timing, frameFactory) : nullptr;
  }
  TSlideCache* CreateSlideCache(TSlideProducer* producer, bool owned, int32_t depth) override {
    return Next ? Next->CreateSlideCache(producer, owned, depth) : nullptr;
  }
  TThirdSlide* CreateProjectOverlay(TFileAccessor* accessor, TIniFile* project, TRootItem* root,
                                    TRefObject* producerObject) override {
    return Next ? Next->CreateProjectOverlay(accessor, project, root, producerObject) : nullptr;
  }
};
TShowServices* InstallChainedShowServices(TChainedShowServices* services);

// The show engine's global file accessor (nil until installed).
extern std::function<TFileAccessor*()> GetFileAccessorHook;

// ---- Projects ----

// Opens a project file as its settings document (the caller owns it); nil,
// or refused set, when it cannot be used. The project layer installs the
// real opener with its version converters; nil until then.
using TOpenProjectFunc = std::function<TIniFile*(const String& fileName, const String& buttonsFolder,
                                                 const String& versionText, bool& refused)>;
extern TOpenProjectFunc OpenProjectFileHook;
TIniFile* OpenProjectFile(const String& fileName, const String& buttonsFolder, const String& versionText,
                          bool& refused);
// Fixes up the file references of a project relative to its file; nothing
// until the project layer installs it.
extern std::function<void(TIniFile* project, const String& projectFile)> RebaseProjectPathsHook;

// One clip of a project that asks for stabilisation.
struct TStabilizedClip {
  String FileName;
  double StartMs = 0;
  double EndMs = 0;
  int32_t Mode = 0;  // 0 medium, 1 strong, 2 tripod
};

// Questions about an opened project, answered by the slide model.
struct TProjectQuestions {
  std::function<bool(TIniFile*)> HasMusic;
  std::function<bool(TIniFile*)> HasAudioItems;
  std::function<std::vector<TStabilizedClip>(TIniFile*)> ListStabilizedClips;
  // Empty: the built-in search of ProjectFirstVideoFileName.
  std::function<String(TIniFile*)> FindFirstVideoFileName;
};
TProjectQuestions& ProjectQuestions();

bool ProjectHasMusic(TIniFile* project);
bool ProjectHasAudioItems(TIniFile* project);
std::vector<TStabilizedClip> ListStabilizedClips(TIniFile* project);
// The file name of the first video object of the sections "Slide1",
// "Slide2", ... (an object block of class "Video" with a "FileName", at any
// depth); empty when there is none.
String ProjectFirstVideoFileName(TIniFile* project);

// ---- Audio track list ----

struct TKivAudioTrack {
  String FileName;
  double StartMs = 0;
  double LengthMs = 0;
};

// The audio tracks of a project document.
class TKivAudioParser : public TRefObject {
 public:
  // With an effect manager, or nil (then one is made over the document for
  // the time of the build).
  virtual bool Load(TIniFile* project, TKIVEffectManager* effects) = 0;
  virtual int32_t TrackCount() const = 0;
  virtual TKivAudioTrack Track(int32_t index) const = 0;
  // "opt_synchpos" followed by the slide count, in [Times].
  virtual int32_t ProjectLengthMs() const = 0;
  // Music files that were missing or unusable: their items stay silent and
  // the rest plays; the names are for the log.
  virtual bool HasMissingFiles() const { return false; }
  virtual std::vector<String> MissingFiles() const { return {}; }
};
// Makes a new track list (nil until the project layer installs the hook).
extern std::function<TKivAudioParser*()> CreateAudioParserHook;

// ---- Platform and application ----

// A post box whose messages the user-interface thread hands to the handler;
// nil until the platform layer installs the postman.
using TPostHandler = std::function<void(uint32_t message, TRefObject* object)>;
extern std::function<TPostBox*(const TPostHandler& handler)> CreateAppPostBoxHook;

// The program-data object.
class TProgramData {
 public:
  virtual ~TProgramData() = default;
  // The program's folder, with a trailing delimiter.
  virtual String ProgramFolder();
  virtual String ButtonsFolder();
  virtual String VersionText();
  // Called with each opened project; does nothing in this program.
  virtual void ProjectOpened(TIniFile* project);
};
// The installed program data, or a default one over the executable's folder.
TProgramData* GetProgData();
TProgramData* SetProgData(TProgramData* data);

// Starts a program with an argument array (no shell); with wait, waits for
// its end. True when it was started (and, with wait, ended with status 0).
bool RunProcess(const std::vector<std::string>& argv, bool wait);

// ---- Graphics helpers ----

// The graphics adapter's vendor: 0 Intel, 1 NVIDIA, 2 AMD, 3 any other or
// none. Read from the PCI vendor ids of <drmFolder>/card*/device/vendor.
int32_t GpuVendorKindOfId(uint32_t vendorId);
int32_t GetGpuVendorKind(const std::string& drmFolder = "/sys/class/drm");

// The smallest size of size's aspect ratio covering bounds, the other side
// rounded (FitSizeInto of imaging/tqRects.h is the largest one inside).
TSize CoverSize(const TSize& size, const TSize& bounds);
