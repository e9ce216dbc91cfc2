// Device shaders, draw operators and the built-in shaders of the Direct3D 11
// renderer.
#include <array>

#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "host/d3d11/HostD3D11Kernels.h"
#include "render3d/engine/DX11BuiltinKernels.h"
#include "render3d/engine/DX11Wrapper.h"

// The table is filled on the first call, once even when threads race for it. An index out of range
// answers a shared empty string, so the returned reference stays valid either way.
const std::string& DX11BuiltinShaderCode(int32_t index) {
  static const std::array<std::string, DX11BuiltinShaderCount> codes = [] {
    std::array<std::string, DX11BuiltinShaderCount> c;
    for (int32_t i = 0; i < DX11BuiltinShaderCount; ++i)
      c[static_cast<size_t>(i)] = D3D11KernelBytecode(DX11BuiltinKernelName(i));
    return c;
  }();
  static const std::string none;
  return index >= 0 && index < DX11BuiltinShaderCount ? codes[static_cast<size_t>(index)] : none;
}

// high is the last index, not a count: 3 copies four floats, while -1 or nil values leaves the
// item empty.
void TConstBufferItem::SetValues(const float* values, int32_t high) {
  Values.assign(values, values + (high >= 0 && values ? high + 1 : 0));
}

// Pixel code is required, vertex code is not: an empty slot 0 gets built-in 0, the matrix
// transform.
bool TDX11DevShader::Prepare(T3DRenderer*) {
  if (!Code.HasCode(1)) return false;
  if (Code.HasCode(0)) return true;
  return Code.SetCode(0, DX11BuiltinShaderCode(0));
}

bool TDX11DevShader::SetPixelShader(const std::string& code) {
  if (IsShaderBytecode(code.data(), code.size())) return Code.SetCode(1, code);
  return Compile(1, code);
}

bool TDX11DevShader::SetCodeBytes(int32_t stage, const uint8_t* bytes, int32_t high) {
  const size_t length = high >= 0 && bytes ? static_cast<size_t>(high) + 1 : 0;
  if (IsShaderBytecode(bytes, length)) return Code.SetBytes(stage, bytes, length);
  if (stage == 0 || stage == 1) return TDevShader::SetCodeBytes(stage, bytes, high);
  return false;
}

namespace {
// A shader text that could name a file of the source folder: one short line.
bool CouldBeFileName(const std::string& text) {
  // The explicit length 3 is needed because the set begins with a NUL, which would otherwise end
  // the literal and leave nothing to search for.
  return !text.empty() && text.size() < 256 && text.find_first_of(std::string("\0\r\n", 3)) == std::string::npos;
}
}  // namespace

bool TDX11DevShader::Compile(int32_t stage, const std::string& text) {
  switch (stage) {
    case 0:
      Code.Compile(0, text, "VS", "vs_4_0");
      break;
    case 1: {
      // Pixel text is tried as a file name in the source folder first and compiled as text when no
      // such file exists. Vertex text is always taken as source.
      const String name = CouldBeFileName(text) ? ShaderSourceFolder() + Utf8ToUnicode(text) : String();
      if (!name.empty() && FileExists(name))
        Code.CompileFile(1, name, "PS", "ps_4_0");
      else
        Code.Compile(1, text, "PS", "ps_4_0");
      break;
    }
    default:
      return false;
  }
  return Code.HasCode(stage);
}

TRefPtr<TDrawOperator> TDX11DevShader::CreateDrawOperator(T3DRenderer* renderer) {
  if (!renderer || !Prepare(renderer)) return nullptr;
  return MakeRef<TDX11DrawOperator>(this, renderer);
}

TDX11DrawOperator::TDX11DrawOperator(TDX11DevShader* shader, T3DRenderer* renderer)
    : TDrawOperator(shader, renderer), DevShader(shader) {}

void TDX11DrawOperator::Cleanup() {
  {
    TDXLockGuard lock;
    ConstantBuffer.reset();
    Constants.clear();
    DrawingState.reset();
  }
  // Draw refuses an operator whose DevShader is nil, so one that was cleaned up draws nothing
  // more.
  DevShader = nullptr;
  TDrawOperator::Cleanup();
}
