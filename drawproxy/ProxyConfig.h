// The device wrapper of the draw proxy on the 3D engine: a 3D screen over the
// proxy's off-screen device, its draw manager, one render target per field
// and the output shader chosen by the options. And the factory through
// which the export pipeline makes its proxy.
#pragma once

#include <cstdint>

#include "render3d/draw/Dev3DRTPool.h"
#include "drawproxy/KivDrawProxy3.h"
#include "render3d/screen/ProxyOutputKernels.h"

// In a namespace of its own: the export pipeline's seam of the whole proxy
// carries the same name.
namespace proxy3d {

class T3DWrapper : public TDeviceWrapper {
 public:
  T3DWrapper();

  TRefPtr<TRenderTargetTexture> Target1;  // progressive frame or first field
  TRefPtr<TRenderTargetTexture> Target2;  // second field (interlaced only)
  TRefPtr<TShader> OutputShader;
  TRefPtr<T3DScreen> Screen;

  // Nil detaches the screen and drops its renderer.
  void AttachDevice(TDrawDevice* device) override;
  bool IsSupported() override;
  void SetOptions(const TSize& size, bool interlaced, bool blendLines, bool topFieldFirst, bool yuv,
                  bool tvRange) override;
  bool RenderRoot(TDrawItem* root) override;

  // The output kernel the options choose.
  static const char* OutputKernelFor(bool interlaced, bool blendLines, bool yuv, bool tvRange);

  // Whether a progressive frame with a colour kernel is read out of its
  // target through the kernel's row code in one step (on at start) instead
  // of the output pass into the back buffer and its read-back (the same
  // bytes); returns the setting before. Tests compare the two.
  static bool SetReadThroughKernel(bool enabled);

 protected:
  void Cleanup() override;

 private:
  bool Convert();
  // The output kernel's row code when this frame is read out of Target1
  // through it, else nil (the pass and the read-back).
  TProxyOutputRowFunc ReadThroughRows() const;

  const char* OutputKernel = nullptr;
};

}  // namespace proxy3d

// A new proxy over a new 3D device wrapper (the caller holds the reference).
TDrawProxy* CreateDrawProxy();

// Makes the export pipeline's device wrappers draw proxies: installs show
// services that answer CreateDeviceWrapper with CreateDrawProxy and hand
// every other request to the services installed before (call it after
// those). Calling it again changes nothing.
void RegisterDrawProxy();
