/*
 * Feeds slides through the show's root item to a device wrapper that draws them. TDrawProxy ties
 * the parts together: SetSize must first attach a ready device; then DrawSlides hands the wrapper
 * its bitmap and field pass, copies the project values, and calls DrawFrame to select and render.
 * TProxyRootItem and TDrawProxy share one root item, so values passed through the first apply to
 * frames drawn by the second.
 */
#include "drawproxy/KivDrawProxy3.h"

#include <vector>

// Device wrapper -------------------------------------------------------------------------------------------

void TDeviceWrapper::SetOptions(const TSize& size, bool interlaced, bool blendLines, bool topFieldFirst, bool,
                                bool) {
  Size = size;
  Interlaced = interlaced;
  BlendLines = blendLines;
  TopFieldFirst = topFieldFirst;
}

// When off, RenderRoot in proxy3d::T3DWrapper draws straight through the drawer, skipping the
// field targets, conversion and read-back.
void TDeviceWrapper::SetOffscreen(bool offscreen) {
  if (Drawer) Drawer->Offscreen = offscreen;
}

void TDeviceWrapper::Cleanup() {
  Drawer.reset();
  TRefObject::Cleanup();
}

// The pipeline's root item ---------------------------------------------------------------------------------

void TProxyRootItem::PassProjectValues() {
  if (!Root) return;
  Root->HiderColor = TFColor{HiderColor[0], HiderColor[1], HiderColor[2]};
  Root->UnsharpAmount = UnsharpAmount;
  Root->MotionBlurFrames = MotionBlurFrames;
  Root->MotionBlurWeightBase = MotionBlurFramesPow2;
  Root->MotionBlurFade = MotionBlurFade;
}

// Converts the pointers one by one, since an array of derived pointers cannot stand in for an
// array of base pointers. A null array or a count of zero or less gives an empty list.
std::vector<TRefObject*> TProxyRootItem::Containers(TSlideEntry* const* entries, int32_t count) {
  std::vector<TRefObject*> containers;
  if (entries && count > 0) containers.assign(entries, entries + count);
  return containers;
}

bool TProxyRootItem::SelectSlidesAtTime(TSlideEntry* const* entries, int32_t count, TThirdSlide* overlay) {
  if (!Root) return false;
  // The pipeline writes the project values once at set-up, on this object.
  PassProjectValues();
  const std::vector<TRefObject*> containers = Containers(entries, count);
  return Root->SelectSlidesAtTime(containers.data(), static_cast<int32_t>(containers.size()), overlay, false);
}

bool TProxyRootItem::IsAnimated() { return Root && Root->IsChanged(); }

void TProxyRootItem::Cleanup() {
  Root.reset();
  TRootItem::Cleanup();
}

// Draw proxy -----------------------------------------------------------------------------------------------

TDrawProxy::TDrawProxy(TDeviceWrapper* wrapper) : Wrapper(TRefPtr<TDeviceWrapper>::Share(wrapper)) {
  Root = CreateShowRootItem(true);
  // Without a root item PipelineRoot stays null, which makes DrawSlides return false.
  if (Root) PipelineRoot = MakeRef<TProxyRootItem>(Root.get());
}

bool TDrawProxy::SizeChanged(const TRect& r) {
  if (!Wrapper || !Wrapper->Drawer || !Wrapper->Drawer->IsDeviceReady()) return true;
  if (r == Rect) return false;
  if (r.IsEmpty()) return !Rect.IsEmpty();
  return true;
}

void TDrawProxy::SetSize(const TRect& r, const T3DViewParams* view) {
  if (!Wrapper) return;
  // The screen lets go of the old device before it is freed.
  Wrapper->AttachDevice(nullptr);
  Device.reset();
  if (T3DEngine* engine = Get3DEngine(); engine && !r.IsEmpty())
    Device = engine->CreateOffscreenDevice(r.Width(), r.Height());
  if (!Device) return;
  Wrapper->AttachDevice(Device.get());
  T3DDrawer* drawer = Wrapper->Drawer.get();
  if (!drawer || !drawer->IsDeviceReady()) return;
  T3DViewParams v;
  if (view)
    v = *view;
  else
    drawer->Screen->GetView(v);
  // Both copies of the view are needed: DrawFrame gives the proxy's to the root item, while
  // RenderRoot draws with the wrapper's.
  Rect = r;
  View = v;
  Wrapper->View = v;
}

bool TDrawProxy::DrawFrame(TRefObject* const* containers, int32_t count, TRefObject* overlay) {
  if (!Wrapper || !Wrapper->Drawer || !Wrapper->Drawer->IsDeviceReady() || !Root) return false;
  const bool selected = Root->SelectSlidesAtTime(containers, count, overlay, false);
  Root->View = View;
  if (!selected) return false;
  return Wrapper->RenderRoot(Root.get());
}

void TDrawProxy::SetOutput(const TRect& rect, TRefObject*) { SetSize(rect, nullptr); }

void TDrawProxy::SetOutputDirty(bool dirty) {
  if (Wrapper) Wrapper->SetOffscreen(dirty);
}

void TDrawProxy::SetupOutput(const TSize& size, bool interlaced, bool lineAveraging, bool fieldOrder,
                             bool colorCorrection, bool notFrameServerChild) {
  if (Wrapper) Wrapper->SetOptions(size, interlaced, lineAveraging, fieldOrder, colorCorrection, notFrameServerChild);
}

bool TDrawProxy::DrawSlides(TSlideEntry* const* entries, int32_t count, TThirdSlide* overlay) {
  if (!Wrapper || !PipelineRoot) return false;
  // RenderRoot reads these two, so they are set before DrawFrame. Off screen, pass 1 only fills
  // the first field's target; pass 2 fills the second, then converts both and reads the result
  // into the bitmap.
  Wrapper->TargetBitmap = Output.Target;
  Wrapper->FieldPass = static_cast<uint8_t>(Output.FieldMode);
  // DrawFrame calls the show's root directly, bypassing TProxyRootItem::SelectSlidesAtTime, which
  // would otherwise copy these values.
  PipelineRoot->PassProjectValues();
  const std::vector<TRefObject*> containers = TProxyRootItem::Containers(entries, count);
  return DrawFrame(containers.data(), static_cast<int32_t>(containers.size()), overlay);
}

void TDrawProxy::Cleanup() {
  PipelineRoot.reset();
  Root.reset();
  // Another reference may keep the wrapper alive, so it is detached before Device is released.
  if (Wrapper) Wrapper->AttachDevice(nullptr);
  Wrapper.reset();
  Device.reset();
  T3DWrapper::Cleanup();
}
