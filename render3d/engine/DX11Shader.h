// The Direct3D 11 objects that drawing uses: a vertex shader with its input
// layout, a pixel shader with the textures, samplers and blend state that go
// with it, the constant buffers of each stage, and a drawing state applying
// both shaders together. Also the bytecode record of a device shader and the
// run-time shader compiler, which this platform does not have: compiled
// bytecode (the device's kernel tokens) is recognised by its signature and
// used unchanged, and compiling source text fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render3d/engine/DX11Buffers.h"

// True when the length exceeds 4 and the data begins "DXBC".
bool IsShaderBytecode(const void* data, size_t length);

// Slot 0 the vertex-shader bytecode, slot 1 the pixel-shader bytecode.
struct TShadersCode {
  std::string Code[2];

  // Stores bytecode in slot 0 or 1 (true); anything else empties the slot
  // (false). Slots from 2 on: false, nothing changes.
  bool SetCode(int32_t slot, const std::string& bytes);
  bool SetBytes(int32_t slot, const void* data, size_t length);
  void SetCodes(const std::string& pixel, const std::string& vertex);
  // Bytecode is stored as it is; other text goes to the compiler.
  bool Compile(int32_t slot, const std::string& source, const std::string& entry, const std::string& target);
  bool CompileFile(int32_t slot, const String& fileName, const std::string& entry, const std::string& target);
  bool HasCode(int32_t slot) const { return slot >= 0 && slot < 2 && !Code[slot].empty(); }
  bool IsComplete() const { return HasCode(0) && HasCode(1); }
};

// The library name the compiler would be loaded from.
extern const char* const ShaderCompilerLibrary;
// Loads the compiler on the first call only; false here: the message
// "ERROR: Shader compile .dll not loaded: " with the library's name goes to
// the debug output once.
bool LoadShaderCompiler();
// E_NOTIMPL without a compiler.
HRESULT CompileShaderText(const std::string& source, const std::string& entry, const std::string& target,
                          std::string& bytecode);
HRESULT CompileShaderFile(const String& fileName, const std::string& entry, const std::string& target,
                          std::string& bytecode);

// A TDXParamsList as vertex input elements.
struct TDXInputLayoutDesc {
  std::vector<std::string> SemanticNames;  // low bytes of the field names
  std::vector<D3D11_INPUT_ELEMENT_DESC> Elements;
  TDXParamsList Params;

  void Init(const TDXParamsList& params);
  // Nil layout when the list has no field or the creation fails.
  bool CreateInputLayout(ID3D11Device* device, const std::string& bytecode, TComPtr<ID3D11InputLayout>& layout);
};

// One texture slot of a pixel shader.
struct TShaderTextureParam {
  TComPtr<ID3D11ShaderResourceView> View;  // may be nil
  uint8_t Filtered = 0;
  uint8_t AddressU = amWrap;
  uint8_t AddressV = amWrap;
  float MipBias = 0;
  uint8_t Anisotropic = 0;
};

using TDXParamsArray = std::vector<TRefPtr<TDXConstantBuffer>>;

class TDXShaderParams : public TDXResource {
 public:
  // Takes over the references of the buffers.
  TDXShaderParams(TDXDevice* device, TDXParamsArray buffers);
  bool Valid = false;
  TDXParamsArray Buffers;
  std::vector<ID3D11Buffer*> BufferInterfaces;
  bool IsValid() const { return Valid; }
  bool Apply() override { return Valid; }

 protected:
  void Cleanup() override;
};

class TDXPixelShaderParams;

class TDXPixelShader : public TDXShaderParams {
 public:
  TDXPixelShader(TDXDevice* device, const std::string& bytecode, TDXParamsArray buffers);
  TComPtr<ID3D11PixelShader> Shader;
  TDXPixelShaderParams* Params = nullptr;  // not owned; set before each apply
  bool Apply() override;

 protected:
  void Cleanup() override;
};

class TDXVertexShader : public TDXShaderParams {
 public:
  TDXVertexShader(TDXDevice* device, const TDXParamsList& layout, const std::string& bytecode, TDXParamsArray buffers);
  TComPtr<ID3D11VertexShader> Shader;
  TDXInputLayoutDesc LayoutDesc;
  TComPtr<ID3D11InputLayout> Layout;
  bool Apply() override;

 protected:
  void Cleanup() override;
};

// Per draw: the texture views, the blend state of the mode and a sampler per
// texture slot.
class TDXPixelShaderParams : public TRefObject {
 public:
  TDXPixelShaderParams(TDXDevice* device, uint8_t blendMode, const std::vector<TShaderTextureParam>& slots);
  std::vector<TComPtr<ID3D11ShaderResourceView>> Views;
  TComPtr<ID3D11BlendState> Blend;
  std::vector<TComPtr<ID3D11SamplerState>> Samplers;

 protected:
  void Cleanup() override;
};

// The descriptions the parameters are made from.
D3D11_BLEND_DESC DXBlendDesc(uint8_t blendMode);
D3D11_SAMPLER_DESC DXSamplerDesc(const TShaderTextureParam& slot);

class TDXDrawingState : public TRefObject {
 public:
  TDXDrawingState(TRefPtr<TDXVertexShader> vertex, TRefPtr<TDXPixelShader> pixel);
  bool Valid = false;
  TRefPtr<TDXPixelShader> PixelShader;
  TRefPtr<TDXVertexShader> VertexShader;
  bool Apply(TDXPixelShaderParams* params);

 protected:
  void Cleanup() override;
};

// Nil when the record lacks either bytecode or either shader is not valid.
TRefPtr<TDXDrawingState> CreateDXDrawingState(TDXDevice* device, const TShadersCode& code, const TDXParamsList& layout,
                                              TDXParamsArray vertexBuffers, TDXParamsArray pixelBuffers);
