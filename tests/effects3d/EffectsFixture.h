// An off-screen CPU device with a 3D screen on it, bitmaps and images made
// from functions of the pixel position, and a read-back of the screen.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "imaging/SysImage.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/tqPixelFormat.h"
#include "render3d/draw/DrawManager3D3.h"
#include "render3d/engine/DX11Wrapper.h"
#include "tests/render3d/DrawFxFixture.h"

namespace fx3d {

inline const T3DPoint UnitX{1, 0, 0}, UnitY{0, 1, 0};

// Pixels are always written in 32-bit ARGB first, and any other format is reached by a conversion
// from that bitmap, so f returns ARGB whatever format is asked for. A null format means ARGB.
inline TRefPtr<TSysBitmap> NewBitmap(int32_t w, int32_t h, const std::function<uint32_t(int32_t, int32_t)>& f,
                                     TPixelFormat* format = nullptr) {
  InitSysPixelFormat();
  auto b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(w, h, pfA8R8G8B8()));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->Row32(y)[x] = f(x, y);
  if (!format || format == pfA8R8G8B8()) return b;
  auto converted = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(w, h, format));
  converted->CopyFrom(b.get());
  return converted;
}

using drawfx::Channel;
using drawfx::Near;

struct TOffscreen {
  TRefPtr<TRendererDevice> Device;
  TRefPtr<T3DScreen> Screen;
  int32_t W = 0, H = 0;

  // Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this function, not
  // the test that called it.
  void Open(int32_t w, int32_t h) {
    InitDX11Wrapper();
    W = w, H = h;
    Device = Get3DEngine()->CreateOffscreenDevice(w, h);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.get());
    ASSERT_TRUE(Screen->IsReady());
  }
  // Lets go of the screen before the device it was set on.
  void Close() {
    Screen.reset();
    Device.reset();
  }
  T3DViewParams View() const {
    T3DViewParams v;
    Screen->GetView(v);
    return v;
  }
  // The screen's back buffer as straight ARGB.
  TRefPtr<TSysBitmap> Read() const {
    auto out = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(W, H, pfA8R8G8B8()));
    T3DSurface* back = nullptr;
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. On failure
    // the test is marked failed and the caller still receives the bitmap.
    EXPECT_TRUE(Screen->Renderer->GetBackBuffer(back) && back);
    if (back) {
      EXPECT_TRUE(back->CopyToBitmap(out.get()));
    }
    return out;
  }
};

}  // namespace fx3d
