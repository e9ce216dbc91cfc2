// Renders a slideshow project at a given moment into a frame-sized bitmap of
// packed video-range YUV, through the show objects of the layers above
// (show source, slide producer and cache, timing, overlay, off-screen 3D
// device). Frames in which nothing on screen can have changed are not drawn:
// the target keeps the previous picture.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "export/seams/ExportSeams.h"
#include "imaging/SysBitmap.h"
#include "imaging/geometry/tqFloatTypes.h"

class TIniFile;

class TKivVideoTransform : public TRefObject {
 public:
  TKivVideoTransform(bool interlaced, bool lineAveraging, bool fieldOrder, bool colorCorrection,
                     bool notFrameServerChild);

  // False when the show services are missing or refuse to make the show.
  bool Setup(TFileAccessor* accessor, TIniFile* project, bool fill, const TSize& renderSize,
             const TFloatRect& drawRect);
  void ResetOutput();
  // Times in milliseconds, non-decreasing from call to call. A frame that
  // shows what the one before showed is not drawn again: target keeps what
  // it holds. drawn (when given) tells whether the show was drawn into it.
  bool RenderFrame(double t1, double t2, TSysBitmap* target, bool* drawn = nullptr);
  TVideoFrameFactorySeam* GetFrameFactory() const { return FrameFactory.get(); }

  TKivSource* ShowSource() const { return Source.get(); }
  T3DWrapper* DeviceWrapper() const { return Wrapper.get(); }
  const TSize& RenderSize() const { return RenderSize_; }
  const TFloatRect& DrawRect() const { return DrawRect_; }

 protected:
  void Cleanup() override;

 private:
  void FreeObjects();
  bool PrepareAt(double t);
  bool DrawAt(double t);

  TSize RenderSize_;
  TRefPtr<TSlideCache> Cache;
  TRefPtr<TSlideProducer> Producer;
  TRefPtr<T3DWrapper> Wrapper;
  TRefPtr<TTiming> Timing;
  TRefPtr<TKivSource> Source;
  bool Interlaced = false;
  bool LineAveraging = false;
  bool FieldOrder = false;
  bool ColorCorrection = false;
  bool NotFrameServerChild = true;
  bool SecondFieldChanged = false;
  bool LastResult = false;
  TRefPtr<TThirdSlide> Overlay;
  TIniFile* Project = nullptr;
  TRect OutputRect;
  TFloatRect DrawRect_;
  TFloatPoint DrawSize;
  TRefPtr<TVideoFrameFactorySeam> FrameFactory;
};
