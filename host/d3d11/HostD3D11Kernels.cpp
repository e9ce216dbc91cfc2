/*
 * Keeps native kernels in one process-wide list under a mutex. Registration appends a checked
 * copy, and lookup matches the bytes after the signature against the stored names.
 */
#include "host/d3d11/HostD3D11Kernels.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr char kSignature[4] = {'D', 'X', 'B', 'C'};

struct TRegistry {
  // Guards the vector alone: each kernel has its own allocation, so a pointer already handed out
  // survives the vector's growth.
  std::mutex Lock;
  // Kernels are never freed: shaders made from a replaced kernel keep it.
  std::vector<std::unique_ptr<D3D11Kernel>> Kernels;
};
TRegistry& Registry() {
  static TRegistry* r = new TRegistry;  // lives for the process, shaders point into it
  return *r;
}

}  // namespace

void D3D11KernelConstants::Vector4(UINT slot, UINT offset, float out[4]) const {
  for (int i = 0; i < 4; ++i) out[i] = 0;
  if (slot >= D3D11_CONSTANT_BUFFER_SLOTS) return;
  const D3D11ConstantBytes& s = Slots[slot];
  // Must precede the unsigned subtraction below, which would wrap for an offset past Size.
  if (!s.Data || offset >= s.Size) return;
  // A register cut by the buffer's end keeps its leading bytes: Size 24, offset 16 copies 8,
  // leaving out[2] and out[3] zero.
  const size_t n = std::min<size_t>(16, s.Size - offset);
  std::memcpy(out, s.Data + offset, n);
}

std::string D3D11KernelBytecode(std::string_view name) {
  // The length is explicit because kSignature has no terminating zero.
  std::string r(kSignature, 4);
  r.append(name);
  return r;
}

bool D3D11RegisterKernel(const D3D11Kernel& kernel) {
  if (kernel.Name.empty()) return false;
  if (kernel.Stage == D3D11ShaderStage::Vertex ? !kernel.Vertex : !kernel.Pixel) return false;
  if (kernel.Stage == D3D11ShaderStage::Pixel && kernel.Outputs != 1 && kernel.Outputs != 2) return false;
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  r.Kernels.push_back(std::make_unique<D3D11Kernel>(kernel));
  return true;
}

const D3D11Kernel* D3D11FindKernel(const void* bytecode, size_t length) {
  if (!bytecode || length <= 4 || std::memcmp(bytecode, kSignature, 4) != 0) return nullptr;
  // The name runs to length exactly, so a trailing zero byte counted in it would prevent a match.
  const std::string_view name(static_cast<const char*>(bytecode) + 4, length - 4);
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  // The newest registration of a name wins.
  for (auto it = r.Kernels.rbegin(); it != r.Kernels.rend(); ++it)
    if ((*it)->Name == name) return it->get();
  return nullptr;
}
