// The export pipeline's way into drawing. A draw proxy owns the show's root
// item and an off-screen device of the output size; per frame (or field) it
// lets the root item pick the visible slides and hands it to its device
// wrapper, which draws it, converts the picture in a final shader pass
// (copy, TV range, YUV, line blending, field weaving) and reads it back into
// the bitmap the pipeline hands in.
//
// To the pipeline the proxy is its device-wrapper seam (export/seams): the
// seam's calls are the proxy's size check, size, options, off-screen flag
// and frame, one to one.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "export/seams/ExportSeams.h"
#include "imaging/SysBitmap.h"
#include "render3d/draw/DrawManager3D3.h"
#include "slides/show/ShowRootItem.h"

// Holder of a draw manager with the output options.
class TDeviceWrapper : public TRefObject {
 public:
  bool Ready = false;  // the first field target exists on the device
  TSize Size{0, 0};    // output size given to SetOptions
  bool Interlaced = false;
  bool BlendLines = false;
  bool TopFieldFirst = false;
  TRefPtr<T3DDrawer> Drawer;
  TSysBitmap* TargetBitmap = nullptr;  // not owned; set by the pipeline around a frame
  uint8_t FieldPass = 0;               // 0 progressive, 1 first field, 2 second field
  T3DViewParams View;

  // Stores the output options (the base keeps size and the three line flags).
  virtual void SetOptions(const TSize& size, bool interlaced, bool blendLines, bool topFieldFirst, bool yuv,
                          bool tvRange);
  virtual void AttachDevice(TDrawDevice* device) = 0;
  virtual bool IsSupported() = 0;
  virtual bool RenderRoot(TDrawItem* root) = 0;
  void SetOffscreen(bool offscreen);

 protected:
  void Cleanup() override;
};

// The root item as the pipeline sees it: the selection forwards to the
// show's root item, with the project values the pipeline wrote.
class TProxyRootItem : public TRootItem {
 public:
  explicit TProxyRootItem(TShowRootItem* root) : Root(TRefPtr<TShowRootItem>::Share(root)) {}
  bool SelectSlidesAtTime(TSlideEntry* const* entries, int32_t count, TThirdSlide* overlay) override;
  bool IsAnimated() override;
  // Copies the project values the pipeline wrote here to the show's root.
  void PassProjectValues();
  static std::vector<TRefObject*> Containers(TSlideEntry* const* entries, int32_t count);
  TRefPtr<TShowRootItem> Root;

 protected:
  void Cleanup() override;
};

class TDrawProxy : public T3DWrapper {
 public:
  // Keeps the wrapper and makes the root item (none while no root-item
  // factory is installed: then every frame fails).
  explicit TDrawProxy(TDeviceWrapper* wrapper);

  TRefPtr<TDeviceWrapper> Wrapper;
  TRect Rect{0, 0, 0, 0};
  TRefPtr<TShowRootItem> Root;
  TRefPtr<TRendererDevice> Device;
  T3DViewParams View;

  // True when the device is not ready or the rectangle differs from the
  // stored one (two empty rectangles are the same).
  bool SizeChanged(const TRect& r);
  // A new off-screen device of the rectangle's size; the rectangle and the
  // view (nil: the device's own view) are kept only when the device is then
  // ready.
  void SetSize(const TRect& r, const T3DViewParams* view);
  // Selects and draws one pass into the wrapper's target bitmap; false when
  // the device is not ready, nothing is selected or drawing fails.
  bool DrawFrame(TRefObject* const* containers, int32_t count, TRefObject* overlay);

  // The device-wrapper seam of the pipeline.
  TRootItem* RootItem() override { return PipelineRoot.get(); }
  bool NeedsOutput(const TRect& rect) override { return SizeChanged(rect); }
  // The view object is not used: the root item is drawn with the device's
  // own view.
  void SetOutput(const TRect& rect, TRefObject* view) override;
  void SetOutputDirty(bool dirty) override;
  // Colour correction asks for YUV; a program that is not a frame-server
  // child gets TV range.
  void SetupOutput(const TSize& size, bool interlaced, bool lineAveraging, bool fieldOrder, bool colorCorrection,
                   bool notFrameServerChild) override;
  bool DrawSlides(TSlideEntry* const* entries, int32_t count, TThirdSlide* overlay) override;

 protected:
  void Cleanup() override;

 private:
  TRefPtr<TProxyRootItem> PipelineRoot;
};
