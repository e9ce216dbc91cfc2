// Clearing and drawing of the Direct3D 11 renderer. They come with the
// rasteriser of the CPU device; until then the renderer draws nothing and
// says so, and only the choice of draw operator is recorded.
#include "render3d/engine/DX11Wrapper.h"

bool TDX11Renderer::Clear(const TRect*, int32_t, int32_t, uint32_t, float, uint32_t) { return false; }

bool TDX11Renderer::Draw(T3DTexture* const*, int32_t, int32_t, T3DVertexList*, TDrawOperator*) { return false; }

bool TDX11Renderer::SetTexture(int32_t, T3DTexture*) { return false; }

bool TDX11Renderer::SetDrawOperator(TDrawOperator* op) {
  TDXLockGuard lock;
  SelectedOperator = dynamic_cast<TDX11DrawOperator*>(op);
  return true;
}

bool TDX11Renderer::SetConstant(int32_t, const float*, int32_t) { return false; }
