// Clearing and drawing of the Direct3D 11 renderer, and the constants of
// draw operators. Every draw goes through the CPU device's rasteriser, which
// is installed on the first draw.
#include <mutex>

#include "host/d3d11/HostD3D11Raster.h"
#include "render3d/engine/DX11Wrapper.h"

namespace {

void EnsureRasterizer() {
  static std::once_flag once;
  std::call_once(once, InstallD3D11Rasterizer);
}

// The size of a target surface: a texture's, or the device's for the back
// buffer.
TRect TargetRect(TDX11Renderer& r, T3DSurface* target) {
  // A device rectangle of (100, 50, 900, 650) comes out as (0, 0, 800, 600), the target's own
  // coordinates.
  if (auto* s = dynamic_cast<TDX11Surface*>(target); s && s->Texture)
    return TRect{0, 0, s->Texture->Size.Width, s->Texture->Size.Height};
  const TRect a = r.GetDeviceRect();
  return TRect{0, 0, a.Width(), a.Height()};
}

// Does nothing for a nil surface, one without a texture or a T3DSurfaceRT, so Clear can pass
// SecondTarget without testing it.
void ClearTextureTarget(T3DSurface* target, const float color[4]) {
  auto* s = dynamic_cast<TDX11Surface*>(target);
  if (!s || !s->Texture || dynamic_cast<T3DSurfaceRT*>(target)) return;
  TDX11Texture* t = s->Texture;
  if (!t->Renderer || !t->Renderer->Created) return;
  // Comes before the test of TargetView, so that a view made by this call is already seen.
  t->CreateResources();
  if (t->TargetView) t->Renderer->DXDevice->Context->ClearRenderTargetView(t->TargetView.Get(), color);
}

}  // namespace

// One rectangle that covers the target clears the view directly; everything else is drawn as
// triangles through Draw. The last two parameters are ignored. False means the renderer is not
// created; a rectangle that could not be filled still answers true.
bool TDX11Renderer::Clear(const TRect* rects, int32_t high, int32_t count, uint32_t color, float, uint32_t) {
  TDXLockGuard lock;
  if (!Created) return false;
  if (!rects || count < 1) return true;
  // high is the last index of rects, so high = 1 with count = 5 leaves two rectangles.
  count = std::min(count, high + 1);
  // The whole current target replaces, alpha included. The target's own
  // rectangle is what must be covered: the device's area is in window
  // coordinates and need not start at (0, 0).
  const TRect whole = TargetRect(*this, CurrentTarget);
  const TRect& r0 = rects[0];
  // Several rectangles take the triangle path even if together they cover the target.
  if (count == 1 && r0.Left <= whole.Left && r0.Top <= whole.Top && r0.Right >= whole.Right &&
      r0.Bottom >= whole.Bottom) {
    constexpr double k = 1.0 / 255;
    // The colour is laid out as 0xAARRGGBB and the view wants red first: 0x80FF0000 becomes (1, 0,
    // 0, 0.502).
    const float c[4] = {static_cast<float>(((color >> 16) & 0xFF) * k), static_cast<float>(((color >> 8) & 0xFF) * k),
                        static_cast<float>((color & 0xFF) * k), static_cast<float>(((color >> 24) & 0xFF) * k)};
    if (dynamic_cast<T3DSurfaceRT*>(CurrentTarget)) {
      ID3D11RenderTargetView* view =
          Offscreen ? (OffscreenTexture ? OffscreenTexture->TargetView.Get() : nullptr) : BackBufferView.Get();
      if (view) DXDevice->Context->ClearRenderTargetView(view, c);
    } else {
      ClearTextureTarget(CurrentTarget, c);
      ClearTextureTarget(SecondTarget, c);
    }
    return true;
  }

  // Rectangles are filled with two triangles each, blended.
  if (!FillOperator) {
    // CreateDrawOperator needs pixel code and fills the empty vertex slot with built-in 0.
    // SetCodes then puts built-in 1 there, and since the drawing state is only made in the loop
    // below, it is built from these final codes.
    auto shader = MakeRef<TDX11DevShader>(static_cast<uint8_t>(0), 1);
    shader->Code.SetCode(1, DX11BuiltinShaderCode(9));
    FillOperator = shader->CreateDrawOperator(this);
    shader->Code.SetCodes(DX11BuiltinShaderCode(9), DX11BuiltinShaderCode(1));
  }
  if (!FillVertexList) FillVertexList = MakeRef<TDX11VertexList>(this);
  if (!ViewportBuffer) {
    TDXParamsList l;
    l.Init({dxpt_Vector4});
    ViewportBuffer = MakeRef<TDXConstantBuffer>(DXDevice.get(), l);
  }
  auto* op = dynamic_cast<TDX11DrawOperator*>(FillOperator.get());
  if (!op) return true;
  const double W = ViewportRect.Width(), H = ViewportRect.Height();
  // Built-in 1 divides positions by this size, so it is written again on each call to follow the
  // current viewport.
  if (ViewportBuffer->Map()) {
    ViewportBuffer->SetVector4(0, MakeVector4(static_cast<float>(W), static_cast<float>(H), 0, 0));
    ViewportBuffer->Unmap();
  }
  const double L = ViewportRect.Left, B = ViewportRect.Bottom;
  for (int32_t i = 0; i < count; ++i) {
    const TRect& r = rects[i];
    auto vertex = [&](int32_t px, int32_t py) {
      T3DVertex v;
      // Moves the origin to the middle of the viewport and turns y upwards. In a viewport of (0,
      // 0, 800, 600) the point (0, 0) becomes (-400, 300), which built-in 1 scales to (-1, 1), the
      // top left corner.
      v.X = static_cast<float>((px - L) - W * 0.5);
      v.Y = static_cast<float>((B - py) - H * 0.5);
      v.Z = 0;
      v.Color = color;
      return v;
    };
    const T3DVertex six[6] = {vertex(r.Left, r.Top),  vertex(r.Left, r.Bottom), vertex(r.Right, r.Bottom),
                              vertex(r.Left, r.Top),  vertex(r.Right, r.Bottom), vertex(r.Right, r.Top)};
    FillVertexList->SetTriangleCount(0, 2, 3);
    FillVertexList->SetVertices(0, six, 5, 0, 6);
    // Made here and not left to Draw, which would bind MatrixBuffer to the vertex shader, whereas
    // built-in 1 expects the viewport size in constant buffer 0. The pixel shader takes its colour
    // from the vertices and needs no buffer.
    if (!op->DrawingState) {
      TDXParamsArray vs{AddRefDXObject(ViewportBuffer.get())};
      op->DrawingState = CreateDXDrawingState(DXDevice.get(), op->DevShader->Code, DeviceVertexLayout(), vs, {});
      if (!op->DrawingState) continue;
    }
    // Draw takes its own TDXLockGuard while this one is held, so the guard has to allow nesting on
    // one thread.
    Draw(nullptr, -1, 0, FillVertexList.get(), FillOperator.get());
  }
  return true;
}

bool TDX11Renderer::Draw(T3DTexture* const* textures, int32_t high, int32_t count, T3DVertexList* list,
                         TDrawOperator* op) {
  TDXLockGuard lock;
  if (!Created) return false;
  EnsureRasterizer();
  // A selected operator overrides the one passed in, except for FillOperator: otherwise a
  // selection left by SetDrawOperator would change how Clear fills.
  TDX11DrawOperator* o = SelectedOperator && op != FillOperator.get() ? SelectedOperator
                                                                      : dynamic_cast<TDX11DrawOperator*>(op);
  auto* vl = dynamic_cast<TDX11VertexList*>(list);
  if (!o || !o->DevShader || !vl) return false;
  count = textures ? std::max(0, std::min(count, high + 1)) : 0;

  std::vector<TShaderTextureParam> slots;
  // An entry that is not a TDX11Texture still adds an empty slot, so later textures keep their
  // index: with (A, nil, B), B stays in slot 2.
  for (int32_t i = 0; i < count; ++i) {
    TShaderTextureParam p;
    if (auto* t = dynamic_cast<TDX11Texture*>(textures[i])) {
      t->CreateResources();
      p.View = t->ShaderView;
      p.Filtered = t->Filtered;
      p.AddressU = t->AddressU;
      p.AddressV = t->AddressV;
      p.Anisotropic = t->Anisotropic;
      p.MipBias = t->LodBias;
    }
    slots.push_back(std::move(p));
  }
  auto params = MakeRef<TDXPixelShaderParams>(DXDevice.get(), o->DevShader->BlendMode, slots);

  // Built on the operator's first draw and reused afterwards. It keeps the buffers it finds now,
  // so the constants must be set before that draw for the pixel shader to get them.
  if (!o->DrawingState) {
    TDXParamsArray vs{AddRefDXObject(MatrixBuffer.get())};
    TDXParamsArray ps;
    if (o->ConstantBuffer) ps.push_back(AddRefDXObject(o->ConstantBuffer.get()));
    o->VertexLayout = DeviceVertexLayout();
    if (MatrixBuffer) o->BufferLayout = MatrixBuffer->Layout;
    o->DrawingState.reset();
    o->DrawingState = CreateDXDrawingState(DXDevice.get(), o->DevShader->Code, o->VertexLayout, vs, ps);
    if (!o->DrawingState) return false;
  }
  // Nothing drawn (a failed apply, a list without buffers) answers false.
  if (!o->DrawingState->Apply(params.get())) return false;
  if (!vl->VertexBuffer || !vl->IndexBuffer) return false;
  if (!vl->VertexBuffer->Apply() || !vl->IndexBuffer->Apply()) return false;
  DXDevice->Context->DrawIndexed(static_cast<UINT>(vl->IndexCount), static_cast<UINT>(vl->FirstIndex), 0);
  return true;
}

// Binds at once, outside of any operator. A later Draw that passes an array reaching this slot
// replaces the binding.
bool TDX11Renderer::SetTexture(int32_t slot, T3DTexture* texture) {
  TDXLockGuard lock;
  auto* t = dynamic_cast<TDX11Texture*>(texture);
  if (!Created || !t || slot < 0 || slot >= static_cast<int32_t>(D3D11_RESOURCE_SLOTS)) return false;
  t->CreateResources();
  ID3D11ShaderResourceView* view = t->ShaderView.Get();
  DXDevice->Context->PSSetShaderResources(static_cast<UINT>(slot), 1, &view);
  return true;
}

bool TDX11Renderer::SetDrawOperator(TDrawOperator* op) {
  TDXLockGuard lock;
  // Nil, or an operator of another kind, ends the selection, and Draw uses its own argument again.
  SelectedOperator = dynamic_cast<TDX11DrawOperator*>(op);
  return true;
}

// Values are kept per index, and the buffer is written only when the last index arrives. With
// three constants, 0 and 1 are just stored and 2 uploads them all, so callers set them in
// ascending order with the last one closing the set.
bool TDX11Renderer::SetConstant(int32_t index, const float* values, int32_t high) {
  TDXLockGuard lock;
  if (!Created) return false;
  TDX11DrawOperator* o = SelectedOperator;
  if (!o || !o->DevShader || index < 0 || index >= o->DevShader->ConstantCount) return true;
  auto& items = o->Constants;
  const size_t at = static_cast<size_t>(index);
  if (at < items.size() && items[at]) {
    items[at]->SetValues(values, high);
  } else if (at <= items.size()) {
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), MakeRef<TConstBufferItem>(values, high));
  }
  if (index != o->DevShader->ConstantCount - 1) return true;
  if (!o->ConstantBuffer) {
    // The layout follows the value counts at the first upload and is not rebuilt later, so a
    // constant has to keep its length from then on.
    TDXParamTypeArray types;
    for (const auto& item : items) {
      const size_t n = item ? item->Values.size() : 0;
      types.push_back(n == 2 ? dxpt_Vector2 : n == 3 ? dxpt_Vector3 : n == 4 ? dxpt_Vector4 : dxpt_Float);
    }
    TDXParamsList l;
    l.Init(types);
    o->ConstantBuffer = MakeRef<TDXConstantBuffer>(DXDevice.get(), l);
  }
  if (!o->ConstantBuffer->Map()) return true;
  const int32_t fields = o->ConstantBuffer->Layout.Count;
  for (int32_t f = 0; f < fields && f < static_cast<int32_t>(items.size()); ++f) {
    const auto& item = items[static_cast<size_t>(f)];
    if (!item) continue;
    const std::vector<float>& v = item->Values;
    // The setter is chosen by the number of values; an item with none or with more than four
    // leaves its field unwritten.
    switch (v.size()) {
      case 1:
        o->ConstantBuffer->SetFloat(f, v[0]);
        break;
      case 2:
        o->ConstantBuffer->SetVector2(f, v.data());
        break;
      case 3:
        o->ConstantBuffer->SetVector3(f, v.data());
        break;
      case 4:
        o->ConstantBuffer->SetVector4(f, MakeVector4(v[0], v[1], v[2], v[3]));
        break;
      default:
        break;
    }
  }
  o->ConstantBuffer->Unmap();
  return true;
}
