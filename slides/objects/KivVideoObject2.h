// Video and audio clips on slides.
//
// A TKivVideo shows a clip in step with the show: it maps the show time to
// the clip's source time (start, length, speed), positions the clip's
// decode-ahead extractor and draws the current frame (or two, blended) with
// the video kernels: cropped, bordered, aspect-corrected, rotated,
// deinterlaced, chroma-keyed and colour-managed. Videos of the same clip in
// the same loop of the show share one TExtractorWrapper (one source, one
// extractor), which the slide host lists by name.
//
// A TKivAudio stands for an audio clip in the slide; it draws its preview
// picture only when the root slide draws at target scale.
//
// What this unit needs of the layers around it reaches it through the slide
// host: the frame factory through the host callback (hcVideoFrameFactory),
// the project's sections ("Tracks", "Times") through the host's section
// callback (ThirdCallback, hcFindSection), and the "Video not found" picture
// through the placeholder hook below, which the show engine installs.
#pragma once

#include <cstdint>
#include <functional>

#include "media/tqClipProps.h"
#include "render3d/video/tqVideoFrameUtils.h"
#include "slides/objects/tqKivImage.h"

// The questions the host callbacks answer for clips.
enum : int32_t {
  // SecondCallback: data is a TVideoFrameFactorySeam** to fill; non-zero
  // when a factory was given.
  hcVideoFrameFactory = 1,
  // ThirdCallback: data is a TKivSectionQuery*; non-zero when found.
  hcFindSection = 2,
};

struct TKivSectionQuery {
  String Name;
  TIniList* Section = nullptr;
};

// The project section of the name through the host's section callback; nil
// without a host, a callback or such a section.
TIniList* FindHostSection(TKivSlideHost* host, const String& name);
// The frame factory the host's producer supplies, or nil.
TVideoFrameFactory* GetHostFrameFactory(TKivSlideHost* host);

// A slide that knows the loop of the show it belongs to (the same clip in
// another loop gets its own wrapper). Slides that do not say are in loop 0.
class IKivLoopedSlide {
 public:
  virtual ~IKivLoopedSlide() = default;
  virtual int32_t GetLoopNumber() const = 0;
};
int32_t SlideLoopNumber(TKivSlideBase* root);

// The "Video not found" picture with the last component of the clip's file
// name (loadError: the "Video load error:" form); nil when none can be made.
using TVideoPlaceholderFunc = std::function<TImagePtr(const String& fileName, bool loadError)>;
void SetVideoPlaceholderMaker(TVideoPlaceholderFunc maker);
TImagePtr MakeVideoPlaceholder(const String& fileName, bool loadError);

// Turns the show's file accessor into the clip routines' accessor. Without
// a resolver (or when it answers nil) an accessor that itself is one is
// used, else clip files are opened from disk by their names.
using TClipAccessorResolver = std::function<TRefPtr<IClipFileAccessor>(TFileAccessor* accessor)>;
void SetClipAccessorResolver(TClipAccessorResolver resolver);
TRefPtr<IClipFileAccessor> ResolveClipAccessor(TFileAccessor* accessor);

// Deinterlacing choices of "DeinterlaceType".
enum : uint8_t { dtAuto = 0, dtWave = 1, dtBobEven = 2, dtBobOdd = 3 };

class TExtractorWrapper : public TAbstractExtractorWrapper {
 public:
  TExtractorWrapper(TKivSlideHost* host, const String& name);

  TKivSlideHost* Host = nullptr;  // not counted
  TRefPtr<TIniList> Props;        // the clip's object record, set at each load
  TRefPtr<TFrameSource> Source;
  TVideoFrameExtractor* Extractor = nullptr;  // given up with Reset; the factory frees it
  TRefPtr<TSpeedHelper> TimingHelper;
  String ClipGUID;
  String FileName;
  bool Started = false;
  uint8_t State = 2;  // 0 source and extractor open, 2 none

  // (Re)opens the clip of Props: keeps source and extractor while the file
  // and the speed mode stay; remakes both otherwise.
  void Open();
  TVideoFrameFactory* GetFrameFactory();
  void SetTime(double t, bool updateOnly);
  void Prepare(double t, bool wait);
  bool IsReady(double t);
  // The clip record: the "Tracks" record of "ClipGUID" when there is one,
  // else the object's own record.
  TIniList* GetClipRecord();
  TRefPtr<IClipObjectList> GetClipList();

 protected:
  void Cleanup() override;
  void GiveUpExtractor();
  // Why the clip file did not open, for the missing-file report: no file
  // named, no such file, FFmpeg's reason, or the text of what was thrown.
  String ClipOpenFailure(IClipFileAccessor* accessor, const String& thrown) const;
};

class TKivAudio : public TKivObject {
 public:
  using TKivObject::TKivObject;

  String ClipGUID;
  String FileName;
  TImagePtr PreviewImage;

  void DrawSelf(T3DDrawer* drawer) override;
  void LoadProps(TKivObjectProps* props, bool reused) override;

 protected:
  void Cleanup() override;
};

class TKivVideo : public TKivObject {
 public:
  using TKivObject::TKivObject;

  String ClipGUID;
  TRefPtr<TExtractorWrapper> Wrapper;
  TRefPtr<TShadow> ShadowPicture;
  TImagePtr Placeholder;
  double AspectFactor = 1;
  int32_t ImageIndex = -2147483647;
  double ClipDuration = 0, ClipStart = 0, SourceStart = 0;
  bool AutoRotate = false;
  int32_t VideoRotateAngle = 0;
  uint8_t DeinterlaceType = dtAuto;
  bool Antialiased = true;
  bool ChromaEnable = false;
  float KeyColor[3] = {0, 0, 0};
  float ChromaDelta = 0;
  double SpeedFactor = 1;
  int32_t DrawnChangeCount = 0;
  bool Started = false;
  bool Reverse = false;
  TFloatPoint Inset{0, 0};  // the border inset
  TRefPtr<TSysBitmap> ColorCorrection;

  bool IsChanged() override;
  void Draw(T3DDrawer* drawer) override;
  void PrepareDraw(T3DDrawer* drawer, double a, double b) override;
  void DrawSelf(T3DDrawer* drawer) override;
  TSysBitmap* GetColorCorrection() override;
  void LoadProps(TKivObjectProps* props, bool reused) override;
  void SetTime(double t, bool flag, bool withChildren) override;
  void InitDefaults() override;
  TSize GetImageSize() override;
  bool IsReadyAt(double t) override;

  // The clip's source time (ms) for a time from the root slide's start.
  double ClipTime(double t);
  // The synchronisation shift of a clip record (0 without one).
  double SyncShift();
  TVideoSource* GetSource() const { return Wrapper ? Wrapper->Source.get() : nullptr; }
  TVideoFrameExtractor* GetExtractor() const { return Wrapper ? Wrapper->Extractor : nullptr; }
  String GetClipFileName() const { return Wrapper ? Wrapper->FileName : String(); }
  // The total rotation in degrees (the source's plus the object's; 0
  // without AutoRotate).
  int64_t TotalRotation() const;
  // Whether the source's picture is shown flipped left to right before it
  // is turned (a mirrored display matrix; false without AutoRotate).
  bool ShownMirrored() const;
  // The deinterlacing resolved for the source and the field mode at a blend.
  uint8_t ResolvedDeinterlace() const;
  uint8_t FieldModeAt(double blend) const;
  void UpdateSize();
  // The drawing axes and anchor of the picture for the current size.
  void GetPictureGeometry(T3DPoint& axisX, T3DPoint& axisY, TFloatPoint& anchor);
  // A finished background shadow; any thread may call it.
  void ShadowReady(TRefPtr<TShadow> shadow);

 protected:
  void Cleanup() override;
  void AttachWrapper();
  void DetachWrapper();
  bool WrapperNameChanged() const;
  void OpenClip();
  void UpdateShadow();
  void TakeDeliveredShadow();
  bool DrawVisible();

  TRefPtr<TShadowMailbox> Mailbox_ = MakeRef<TShadowMailbox>();
  String QueuedShadowKey_;
};

// Every video of the tree whose clip GUID equals the GUID, or whose
// main-image number equals the index, recomputes its size and transform.
void UpdateVideoSizes(TKivObject* root, const String& clipGUID, int32_t imageIndex);

// The main-image lookups of the text macros for videos, which a slide asks
// before its image lookups: a video with a main-image number answers its
// clip's file name and frame size; false for any other object.
bool FindMainVideo(TKivObject* object, TMacroMainImage& image);
// The first video of the tree (depth first) whose main-image number is the
// number.
bool FindMainVideoByIndex(TKivObject* root, int32_t number, TMacroMainImage& image);

// Installs the factory of videos (kind 8) and audio clips (kind 12) in front
// of the one installed before (once; later calls do nothing).
void RegisterClipObjectKinds();
