/*
 * Keeps shader bytecode, turns it into device shaders and binds them for a draw. TShadersCode
 * holds vertex code in slot 0 and pixel code in slot 1, and CreateDXDrawingState makes a pair of
 * shader objects from it, the vertex one with its input layout. Applying the state binds the
 * vertex shader, then the pixel shader with the blend state, samplers and views of the current
 * draw. There is no compiler behind the compile calls, so a slot can only be filled with ready
 * bytecode.
 */
#include "render3d/engine/DX11Shader.h"

#include <cstring>
#include <mutex>

#include "core/log/tqLog.h"

// The length is tested before the four bytes are read, and the mark alone, with nothing after it,
// is refused.
bool IsShaderBytecode(const void* data, size_t length) {
  return data && length > 4 && std::memcmp(data, "DXBC", 4) == 0;
}

bool TShadersCode::SetCode(int32_t slot, const std::string& bytes) {
  return SetBytes(slot, bytes.data(), bytes.size());
}

// Data that is not bytecode empties the slot, so earlier code does not survive a failed call. A
// slot out of range changes nothing.
bool TShadersCode::SetBytes(int32_t slot, const void* data, size_t length) {
  if (slot < 0 || slot >= 2) return false;
  if (IsShaderBytecode(data, length)) {
    Code[slot].assign(static_cast<const char*>(data), length);
    return true;
  }
  Code[slot].clear();
  return false;
}

// Takes the pixel code first, the reverse of the slot order. Each slot is set on its own, so one
// bad code empties only its own slot.
void TShadersCode::SetCodes(const std::string& pixel, const std::string& vertex) {
  SetCode(0, vertex);
  SetCode(1, pixel);
}

bool TShadersCode::Compile(int32_t slot, const std::string& source, const std::string& entry,
                           const std::string& target) {
  if (slot < 0 || slot >= 2) return false;
  // Source that is already bytecode is stored as it is, and entry and target then play no part.
  if (SetCode(slot, source)) return true;
  std::string out;
  if (CompileShaderText(source, entry, target, out) == 0 && IsShaderBytecode(out.data(), out.size())) {
    Code[slot] = std::move(out);
    return true;
  }
  Code[slot].clear();
  return false;
}

bool TShadersCode::CompileFile(int32_t slot, const String& fileName, const std::string& entry,
                               const std::string& target) {
  if (slot < 0 || slot >= 2) return false;
  std::string out;
  if (CompileShaderFile(fileName, entry, target, out) == 0 && IsShaderBytecode(out.data(), out.size())) {
    Code[slot] = std::move(out);
    return true;
  }
  Code[slot].clear();
  return false;
}

const char* const ShaderCompilerLibrary = "d3dcompiler_47.dll";

bool LoadShaderCompiler() {
  // This platform has no run-time shader compiler: the first attempt says
  // so, later ones reuse that answer.
  static std::once_flag once;
  std::call_once(once, [] {
    DebugOutput(u"ERROR: Shader compile .dll not loaded: \"" +
                String(ShaderCompilerLibrary, ShaderCompilerLibrary + std::strlen(ShaderCompilerLibrary)) + u"\"");
  });
  return false;
}

HRESULT CompileShaderText(const std::string&, const std::string&, const std::string&, std::string& bytecode) {
  // Cleared first, so a failed call cannot leave old bytes for the caller to mistake for a result.
  bytecode.clear();
  if (!LoadShaderCompiler()) return E_NOTIMPL;
  return E_NOTIMPL;
}

HRESULT CompileShaderFile(const String&, const std::string&, const std::string&, std::string& bytecode) {
  bytecode.clear();
  if (!LoadShaderCompiler()) return E_NOTIMPL;
  return E_NOTIMPL;
}

// Input layouts -------------------------------------------------------------------

void TDXInputLayoutDesc::Init(const TDXParamsList& params) {
  Params = params;
  // The names are completed before any element is made, because each element keeps a pointer into
  // its string. SemanticNames must not change while Elements is in use.
  SemanticNames.assign(static_cast<size_t>(params.Count), std::string());
  for (int32_t i = 0; i < params.Count && static_cast<size_t>(i) < params.Names.size(); ++i)
    for (char16_t c : params.Names[static_cast<size_t>(i)])
      SemanticNames[static_cast<size_t>(i)].push_back(static_cast<char>(c & 0xFF));
  Elements.clear();
  for (int32_t i = 0; i < params.Count; ++i) {
    D3D11_INPUT_ELEMENT_DESC e;
    e.SemanticName = SemanticNames[static_cast<size_t>(i)].c_str();
    switch (params.Types[static_cast<size_t>(i)]) {
      case dxpt_Float:
        e.Format = DXGI_FORMAT_R32_FLOAT;
        break;
      case dxpt_Vector2:
        e.Format = DXGI_FORMAT_R32G32_FLOAT;
        break;
      case dxpt_Vector3:
        e.Format = DXGI_FORMAT_R32G32B32_FLOAT;
        break;
      case dxpt_Vector4:
        e.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
        break;
      default:
        // The element is added all the same, so Elements keeps one entry per parameter.
        e.Format = DXGI_FORMAT_UNKNOWN;
        break;
    }
    e.AlignedByteOffset = static_cast<UINT>(params.Offsets[static_cast<size_t>(i)]);
    Elements.push_back(e);
  }
}

bool TDXInputLayoutDesc::CreateInputLayout(ID3D11Device* device, const std::string& bytecode,
                                           TComPtr<ID3D11InputLayout>& layout) {
  // Reset first, so every failure leaves the layout nil. The device gets the vertex bytecode too,
  // since Direct3D matches the elements against the shader's input signature.
  layout.Reset();
  if (!device || Elements.empty()) return false;
  if (DX11Failed(device->CreateInputLayout(Elements.data(), static_cast<UINT>(Elements.size()), bytecode.data(),
                                           bytecode.size(), layout.ReleaseAndGetAddressOf())))
    return false;
  return static_cast<bool>(layout);
}

// Shaders --------------------------------------------------------------------------

TDXShaderParams::TDXShaderParams(TDXDevice* device, TDXParamsArray buffers)
    : TDXResource(device), Buffers(std::move(buffers)) {
  // Plain pointers taken once, here; Buffers holds the objects they belong to. A nil buffer keeps
  // its place, so the ones after it stay at their register numbers.
  for (const auto& b : Buffers) BufferInterfaces.push_back(b ? b->Buffer.Get() : nullptr);
}

void TDXShaderParams::Cleanup() {
  // The plain pointers go before the references that keep their buffers alive.
  BufferInterfaces.clear();
  Buffers.clear();
  Valid = false;
  TDXResource::Cleanup();
}

TDXPixelShader::TDXPixelShader(TDXDevice* device, const std::string& bytecode, TDXParamsArray buffers)
    : TDXShaderParams(device, std::move(buffers)) {
  if (Device && Device->Device)
    Valid = !DX11Failed(
        Device->Device->CreatePixelShader(bytecode.data(), bytecode.size(), nullptr, Shader.ReleaseAndGetAddressOf()));
}

void TDXPixelShader::Cleanup() {
  Shader.Reset();
  Params = nullptr;
  TDXShaderParams::Cleanup();
}

// Binds the constant buffers, the shader and, when Params is set, the state of the draw. Without
// Params the blend state, samplers and textures bound earlier stay in effect.
bool TDXPixelShader::Apply() {
  if (!Valid || !Device || !Device->Context) return false;
  TDXLockGuard lock;
  ID3D11DeviceContext* c = Device->Context.Get();
  if (!BufferInterfaces.empty())
    c->PSSetConstantBuffers(0, static_cast<UINT>(BufferInterfaces.size()), BufferInterfaces.data());
  c->PSSetShader(Shader.Get(), nullptr, 0);
  if (Params) {
    const float factor[4] = {0, 0, 0, 0};
    // The factor matters only to blend modes that use it, and DXBlendDesc has none. The mask of
    // all ones lets every sample through, and a nil Blend selects Direct3D's default, no blending.
    c->OMSetBlendState(Params->Blend.Get(), factor, 0xFFFFFFFFu);
    for (size_t i = 0; i < Params->Samplers.size(); ++i) {
      ID3D11SamplerState* s = Params->Samplers[i].Get();
      c->PSSetSamplers(static_cast<UINT>(i), 1, &s);
    }
    // A nil view unbinds its slot, so a texture of an earlier draw does not show there. Slots past
    // the end of Views are left alone.
    for (size_t i = 0; i < Params->Views.size(); ++i) {
      ID3D11ShaderResourceView* v = Params->Views[i].Get();
      c->PSSetShaderResources(static_cast<UINT>(i), 1, &v);
    }
  }
  return Valid;
}

TDXVertexShader::TDXVertexShader(TDXDevice* device, const TDXParamsList& layout, const std::string& bytecode,
                                 TDXParamsArray buffers)
    : TDXShaderParams(device, std::move(buffers)) {
  if (!Device || !Device->Device) return;
  if (DX11Failed(Device->Device->CreateVertexShader(bytecode.data(), bytecode.size(), nullptr,
                                                    Shader.ReleaseAndGetAddressOf())))
    return;
  LayoutDesc.Init(layout);
  LayoutDesc.CreateInputLayout(Device->Device.Get(), bytecode, Layout);
  // A vertex shader counts only together with its layout. When the layout fails, the shader is
  // dropped too, so no half-made object remains.
  Valid = static_cast<bool>(Layout);
  if (!Valid) Shader.Reset();
}

void TDXVertexShader::Cleanup() {
  Layout.Reset();
  Shader.Reset();
  TDXShaderParams::Cleanup();
}

bool TDXVertexShader::Apply() {
  if (!Valid || !Device || !Device->Context) return false;
  TDXLockGuard lock;
  ID3D11DeviceContext* c = Device->Context.Get();
  if (!BufferInterfaces.empty())
    c->VSSetConstantBuffers(0, static_cast<UINT>(BufferInterfaces.size()), BufferInterfaces.data());
  c->IASetInputLayout(Layout.Get());
  c->VSSetShader(Shader.Get(), nullptr, 0);
  return Valid;
}

// Per-draw parameters ------------------------------------------------------------------

D3D11_BLEND_DESC DXBlendDesc(uint8_t blendMode) {
  D3D11_RENDER_TARGET_BLEND_DESC t;
  t.BlendEnable = 1;
  t.BlendOp = t.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  t.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  // Colour weights differ between modes 0 and 1, alpha weights do not. In mode 0 a source alpha of
  // 0.5 mixes the colours half and half, and over a target alpha of 0.5 it gives 0.5 + 0.5 x 0.5 =
  // 0.75. A source weight of one for alpha is what lets coverage add up this way.
  switch (blendMode) {
    case 0:  // straight alpha
      t.SrcBlend = D3D11_BLEND_SRC_ALPHA;
      t.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
      t.SrcBlendAlpha = D3D11_BLEND_ONE;
      t.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
      break;
    case 1:  // premultiplied alpha
      t.SrcBlend = D3D11_BLEND_ONE;
      t.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
      t.SrcBlendAlpha = D3D11_BLEND_ONE;
      t.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
      break;
    // Any other mode ends here. Blending stays enabled, but weights of one and zero make the
    // source overwrite the target.
    default:  // replace
      t.SrcBlend = D3D11_BLEND_ONE;
      t.DestBlend = D3D11_BLEND_ZERO;
      t.SrcBlendAlpha = D3D11_BLEND_ONE;
      t.DestBlendAlpha = D3D11_BLEND_ZERO;
      break;
  }
  D3D11_BLEND_DESC d;
  for (auto& r : d.RenderTarget) r = t;
  return d;
}

namespace {
D3D11_TEXTURE_ADDRESS_MODE AddressMode(uint8_t mode) {
  switch (mode) {
    case amClamp:
      return D3D11_TEXTURE_ADDRESS_CLAMP;
    case amMirror:
      return D3D11_TEXTURE_ADDRESS_MIRROR;
    default:
      return D3D11_TEXTURE_ADDRESS_WRAP;
  }
}
}  // namespace

D3D11_SAMPLER_DESC DXSamplerDesc(const TShaderTextureParam& slot) {
  D3D11_SAMPLER_DESC d;
  // Anisotropic has an effect only together with Filtered; an unfiltered slot samples points
  // whatever it says.
  d.Filter = !slot.Filtered     ? D3D11_FILTER_MIN_MAG_MIP_POINT
             : slot.Anisotropic ? D3D11_FILTER_ANISOTROPIC
                                : D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  d.MaxAnisotropy = slot.Filtered && slot.Anisotropic ? 4 : 1;
  d.AddressU = AddressMode(slot.AddressU);
  d.AddressV = d.AddressW = AddressMode(slot.AddressV);
  d.MipLODBias = slot.MipBias;
  d.ComparisonFunc = D3D11_COMPARISON_NEVER;
  for (float& c : d.BorderColor) c = 0;
  // Wider than any real mip chain, so the limits never cut off a level.
  d.MinLOD = -999;
  d.MaxLOD = 999;
  return d;
}

TDXPixelShaderParams::TDXPixelShaderParams(TDXDevice* device, uint8_t blendMode,
                                           const std::vector<TShaderTextureParam>& slots) {
  // Filled before the device test, so there is one view per slot even without a device. Samplers
  // may then be empty, which is why Apply walks the two lists separately.
  for (const TShaderTextureParam& s : slots) Views.push_back(s.View);
  if (!device || !device->Device) return;
  // Failures leave the states nil; the draw then runs with the defaults.
  const D3D11_BLEND_DESC blend = DXBlendDesc(blendMode);
  device->Device->CreateBlendState(&blend, Blend.ReleaseAndGetAddressOf());
  for (const TShaderTextureParam& s : slots) {
    const D3D11_SAMPLER_DESC d = DXSamplerDesc(s);
    TComPtr<ID3D11SamplerState> sampler;
    device->Device->CreateSamplerState(&d, sampler.ReleaseAndGetAddressOf());
    // Added even when creation failed, so that sampler i still belongs to texture i.
    Samplers.push_back(std::move(sampler));
  }
}

void TDXPixelShaderParams::Cleanup() {
  Views.clear();
  Samplers.clear();
  Blend.Reset();
  TRefObject::Cleanup();
}

// Drawing states -----------------------------------------------------------------------------

TDXDrawingState::TDXDrawingState(TRefPtr<TDXVertexShader> vertex, TRefPtr<TDXPixelShader> pixel)
    : PixelShader(std::move(pixel)), VertexShader(std::move(vertex)) {
  // Tests the members because the parameters have been moved from. The outcome is fixed here, and
  // only Cleanup withdraws it.
  Valid = PixelShader && VertexShader && PixelShader->IsValid() && VertexShader->IsValid();
}

void TDXDrawingState::Cleanup() {
  PixelShader.reset();
  VertexShader.reset();
  Valid = false;
  TRefObject::Cleanup();
}

// Params has to be set before the pixel shader applies, as that call reads the blend state,
// samplers and views from it. If the vertex shader fails, the pixel side is not touched.
bool TDXDrawingState::Apply(TDXPixelShaderParams* params) {
  if (!Valid || !VertexShader->Apply()) return false;
  PixelShader->Params = params;
  return PixelShader->Apply();
}

// Answers nil instead of an invalid state when a code is missing or a shader fails, so callers
// need only test the pointer. The layout describes the vertex input and goes to the vertex shader
// alone.
TRefPtr<TDXDrawingState> CreateDXDrawingState(TDXDevice* device, const TShadersCode& code, const TDXParamsList& layout,
                                              TDXParamsArray vertexBuffers, TDXParamsArray pixelBuffers) {
  if (!code.IsComplete()) return nullptr;
  auto vertex = MakeRef<TDXVertexShader>(device, layout, code.Code[0], std::move(vertexBuffers));
  auto pixel = MakeRef<TDXPixelShader>(device, code.Code[1], std::move(pixelBuffers));
  if (!vertex->IsValid() || !pixel->IsValid()) return nullptr;
  return MakeRef<TDXDrawingState>(std::move(vertex), std::move(pixel));
}
