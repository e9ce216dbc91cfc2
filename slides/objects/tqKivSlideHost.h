// The service object of a show's slides: owns the producers that turn
// picture keys into pictures and attaches them to the show's file accessor,
// so that picture keys resolve like file names; holds the display profile and
// target scale objects use, the list of shared video-frame extractors, and
// relays the callbacks of the slide producer.
//
// The key resolver may be called on the background image worker; the
// producers it uses are the host's own and are not locked here.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "slides/objects/tqKivHostServices.h"

class TColorProfile;

class TAbstractExtractorWrapper : public TRefObject {
 public:
  String ExtractorName;
};

using TBufferSizeFunc = std::function<TSize()>;
using THostCallbackFunc = std::function<int32_t(int32_t what, void* data)>;
// A bitmap store of an effect resource number, or nil.
using TEffectResourceFunc = std::function<TRefPtr<TBitmapStore>(int32_t resource)>;
using TObjectQueryFunc = std::function<int32_t(TRefObject* object, int32_t question, void* data)>;

class TKivSlideHost : public TRefObject {
 public:
  TKivSlideHost(TRefPtr<TFileAccessor> fileAccessor, bool ownsAccessor, const String& buttonPath,
                TBufferSizeFunc bufferSize, THostCallbackFunc secondCallback, THostCallbackFunc thirdCallback,
                TEffectResourceFunc effectResource);

  TRefPtr<TButtonProducerHost> ButtonProducers;
  TRefPtr<TButtonGenerator> ButtonGenerator;
  TRefPtr<TMaskGenerator> MaskGenerator;
  std::vector<TRefPtr<TAbstractExtractorWrapper>> Extractors;
  TBufferSizeFunc BufferSizeCallback;
  TEffectResourceFunc EffectResourceCallback;
  TRefPtr<TRefObject> KeyLoader;
  double TargetScale = 1;
  TSize ScreenSize{1920, 1080};
  bool ExactFrames = false;
  int32_t SlideCount = 0;
  bool ClipOption1 = false, ClipOption2 = false;
  TRefPtr<TFileAccessor> FileAccessor;
  bool OwnsAccessor = false;
  String ButtonPath;
  TRefPtr<TTextProducer> TextProducer;
  TRefPtr<TImageTaskQueue> ImageTasks;
  TRefPtr<TRefObject> EngineObject;  // one further object the show engine may give
  TObjectQueryFunc ObjectCallback;
  THostCallbackFunc SecondCallback, ThirdCallback;
  TColorProfile* DisplayProfile = nullptr;  // given by the show engine, not owned
  TSize ProjectSize{0, 0};                  // the project's slide size; a box of this size follows the slide

  // The key resolver: nil for an unknown prefix, a malformed key or a
  // producer that cannot answer.
  TImagePtr LoadImageByKey(const String& key);
  TImagePtr OpenButtonPicture(const String& name);
  void CheckProgress(float progress, bool& cancel);
  TRefPtr<TButtonProducer> GetButtonProducer(const String& name);
  TSize GetBufferSize();
  int32_t CallHostCallback(int32_t what, void* data);
  TRefPtr<TAbstractExtractorWrapper> FindExtractor(const String& name);
  void AddExtractor(TRefPtr<TAbstractExtractorWrapper> wrapper);
  void RemoveExtractor(TAbstractExtractorWrapper* wrapper);

  // The picture a "TextWithSize:" key stands for.
  TImagePtr MakeSizedText(const String& key);
  // The scale at which a w x h text fills a W x H placeholder: 90 % of the
  // width, or 20 % of the height when the width rule would be taller.
  static double SizedTextScale(int32_t W, int32_t H, int32_t w, int32_t h);
  // The installed services this host was made with (nil without).
  TSlideHostServices* GetServices() const { return Services_.get(); }

 protected:
  void Cleanup() override;

 private:
  TRefPtr<TSlideHostServices> Services_;
};
