#include "drawproxy/ProxyConfig.h"

#include <atomic>
#include <mutex>

#include "export/encoder/RoadTrace.h"
#include "render3d/screen/ProxyOutputKernels.h"
#include "render3d/video/tqVideoFrameUtils.h"

namespace proxy3d {

namespace {

std::atomic<bool> ReadThroughOn{true};

TRefPtr<TRenderTargetTexture> NewTarget(T3DScreen* screen, const TSize& size) {
  auto t = MakeRef<TRenderTargetTexture>(screen, size, false, false, false);
  // Texel for pixel: the output pass copies, weaves and averages whole rows.
  t->PointSampling = true;
  return t;
}

}  // namespace

T3DWrapper::T3DWrapper() {
  Screen = MakeRef<T3DScreen>();
  Drawer = MakeRef<T3DDrawer>(Screen.get());
}

void T3DWrapper::AttachDevice(TDrawDevice* device) {
  if (!Screen) return;
  Screen->SetDevice(device);
  if (!device) {
    // Without a device nothing may look ready.
    Screen->DeviceLost();
    return;
  }
  if (Drawer) Drawer->PrepareResources();
}

bool T3DWrapper::IsSupported() { return Drawer && Drawer->GetRenderLevel() == 2; }

const char* T3DWrapper::OutputKernelFor(bool interlaced, bool blendLines, bool yuv, bool tvRange) {
  if (interlaced) {
    if (blendLines) return yuv ? OutputKernelWeaveBlendYUV601 : OutputKernelWeaveBlend;
    return yuv ? OutputKernelWeaveYUV601 : OutputKernelWeave;
  }
  if (blendLines) return yuv ? OutputKernelBlendYUV601 : OutputKernelBlend;
  if (tvRange) return yuv ? OutputKernelTVRangeYUV601 : OutputKernelTVRange;
  return yuv ? OutputKernelYUV709 : OutputKernelCopy;
}

void T3DWrapper::SetOptions(const TSize& size, bool interlaced, bool blendLines, bool topFieldFirst, bool yuv,
                            bool tvRange) {
  TDeviceWrapper::SetOptions(size, interlaced, blendLines, topFieldFirst, yuv, tvRange);
  if (!IsSupported()) return;
  Target1 = NewTarget(Screen.get(), size);
  Ready = Target1->GetDeviceTexture() != nullptr;
  if (!Ready) return;
  const bool lines = interlaced || blendLines;
  Target2 = interlaced ? NewTarget(Screen.get(), size) : nullptr;
  RegisterProxyOutputKernels();
  OutputKernel = OutputKernelFor(interlaced, blendLines, yuv, tvRange);
  // Blend mode 2 replaces the back buffer: nothing of the previous frame
  // stays under a frame that is not opaque.
  OutputShader = MakeRef<TShader>(Screen.get(), ProxyOutputShaderCode(OutputKernel), 2, lines ? 2 : 0);
}

bool T3DWrapper::SetReadThroughKernel(bool enabled) { return ReadThroughOn.exchange(enabled); }

TProxyOutputRowFunc T3DWrapper::ReadThroughRows() const {
  if (!ReadThroughOn.load(std::memory_order_relaxed) || Interlaced || FieldPass != 0 || !TargetBitmap || !Target1 ||
      !Screen)
    return nullptr;
  // The pass maps target pixel to texel one for one only when the frame's
  // size is the device's; its kernel then sees each texel alone.
  const TRenderTargetTexture* a = Target1.get();
  if (a->Width != Screen->DeviceRect.Width() || a->Height != Screen->DeviceRect.Height() ||
      TargetBitmap->Width > a->Width || TargetBitmap->Height > a->Height)
    return nullptr;
  return ProxyOutputRowsTo24(OutputKernel);
}

bool T3DWrapper::RenderRoot(TDrawItem* root) {
  if (!Drawer || !root) return false;
  if (!Drawer->Offscreen) {
    Drawer->Draw(root, View);
    return true;
  }
  if (!Ready || !Screen || !Screen->IsReady()) return false;
  TRenderTargetTexture* target = FieldPass == 2 ? Target2.get() : Target1.get();
  T3DTexture* device = target ? target->GetDeviceTexture() : nullptr;
  if (!device) return false;
  Screen->BeginDraw();
  Screen->SetRenderTarget(device, 0, 0, true);
  // What the root item leaves uncovered is black, not the field before.
  Screen->Clear(0xFF000000u, true);
  {
    roadtrace::TScope trace(roadtrace::stDraw, -1);
    Drawer->Draw(root, View);
  }
  Screen->SetRenderTarget(nullptr, 0, 0, true);
  bool result = true;
  // A progressive frame read into a bitmap goes from its target through the
  // kernel's row code, the back buffer left as it was: no pass writes a
  // frame of pixels that the read-back then reads again and packs.
  const TProxyOutputRowFunc rows = ReadThroughRows();
  T3DTexture* source = rows ? device : nullptr;
  // The first field waits in its target for the second pass.
  if (FieldPass != 1 && !source) {
    roadtrace::TScope trace(roadtrace::stConvert, -1);
    result = Convert();
  }
  Screen->EndDraw(false);
  if (FieldPass != 1 && result && TargetBitmap) {
    roadtrace::TScope trace(roadtrace::stReadBack, -1);
    if (source) {
      T3DSurface* surface = source->GetSurface(0);
      result = surface && surface->ConvertToBitmap(TargetBitmap, rows);
    } else {
      result = Drawer->ReadPixels(TargetBitmap);
    }
  }
  return result;
}

bool T3DWrapper::Convert() {
  TRenderTargetTexture* a = Target1.get();
  TRenderTargetTexture* b = nullptr;
  if (Interlaced) {
    b = Target2.get();
    if (!TopFieldFirst) std::swap(a, b);
    if (!b) return false;
  }
  if (!a || !OutputShader) return false;
  T3DRenderer* renderer = Screen->Renderer.get();
  TDrawOperator* op = OutputShader->GetDeviceShader();
  if (!renderer || !op || !renderer->SetDrawOperator(op)) return false;
  // Rows are measured in the allocation the image sits in; the last row
  // of the image is the limit of the row below.
  const float c0[4] = {static_cast<float>(a->AllocWidth), static_cast<float>(a->AllocHeight),
                       static_cast<float>(a->Width), static_cast<float>(a->Height)};
  const float c1[4] = {static_cast<float>(a->InvAllocWidth), static_cast<float>(a->InvAllocHeight), 0,
                       static_cast<float>((a->Height - 0.5) * a->InvAllocHeight)};
  bool ok = renderer->SetConstant(0, c0, 3) && renderer->SetConstant(1, c1, 3);
  if (ok) {
    Screen->BeginDraw();
    T3DViewParams saved;
    Screen->GetView(saved);
    const TRect d{0, 0, Screen->DeviceRect.Width(), Screen->DeviceRect.Height()};
    T3DViewParams v;
    v.Viewport = d;
    v.ViewRect = TFloatRect{0, 0, static_cast<float>(d.Right), static_cast<float>(d.Bottom)};
    v.ViewSize = TFloatPoint{static_cast<float>(d.Right), static_cast<float>(d.Bottom)};
    Screen->SetView(v);
    // The field's size stretched over the device's.
    const TFloatRect texels{0, 0, static_cast<float>(a->Width), static_cast<float>(a->Height)};
    const T3DPoint axisX{a->Width > 0 ? static_cast<float>(d.Right) / a->Width : 1, 0, 0};
    const T3DPoint axisY{0, a->Height > 0 ? static_cast<float>(d.Bottom) / a->Height : 1, 0};
    if (!b) {
      Screen->DrawTexture(a, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, axisX, axisY, texels);
    } else {
      TCustomTexture* layers[2] = {a, b};
      const TFloatRect rects[2] = {texels, texels};
      Screen->DrawTexturedQuad(layers, 2, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, axisX, axisY, rects, 0xFFFFFFFFu,
                               0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
    }
    Screen->SetView(saved);
    ok = Screen->EndDraw(false);
  }
  renderer->SetDrawOperator(nullptr);
  return ok;
}

void T3DWrapper::Cleanup() {
  OutputShader.reset();
  Target1.reset();
  Target2.reset();
  // The draw manager's objects live on the screen: they go first.
  Drawer.reset();
  if (Screen) Screen->SetDevice(nullptr);
  Screen.reset();
  TDeviceWrapper::Cleanup();
}

}  // namespace proxy3d

TDrawProxy* CreateDrawProxy() {
  auto wrapper = MakeRef<proxy3d::T3DWrapper>();
  return new TDrawProxy(wrapper.get());
}

namespace {

// Show services that make draw proxies and pass every other request on.
class TProxyShowServices : public TChainedShowServices {
 public:
  T3DWrapper* CreateDeviceWrapper() override { return CreateDrawProxy(); }
  // Video frames of the slides live on the proxy's screen; a wrapper of
  // another layer is passed on.
  TVideoFrameFactorySeam* CreateFrameFactory(T3DWrapper* wrapper, int32_t shaderCount) override {
    auto* proxy = dynamic_cast<TDrawProxy*>(wrapper);
    auto* own = proxy ? dynamic_cast<proxy3d::T3DWrapper*>(proxy->Wrapper.get()) : nullptr;
    if (!own || !own->Screen) return TChainedShowServices::CreateFrameFactory(wrapper, shaderCount);
    // Every kernel: clips may blend frames, weave fields or key a colour.
    auto* factory = new TVideoFrameFactory3D(own->Screen.get(), true);
    return factory;
  }
};

}  // namespace

void RegisterDrawProxy() {
  static TProxyShowServices* services = new TProxyShowServices();  // lives for the process, as the hook does
  InstallChainedShowServices(services);
}
