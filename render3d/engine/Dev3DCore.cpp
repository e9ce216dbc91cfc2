/*
 * Holds the one shared engine and the base behaviour that a concrete 3D implementation builds on.
 * The engine is made on demand through a hook, under a lock, and released at process exit. Devices
 * and renderers point at each other without ownership, so whichever is cleaned up first clears the
 * link on the other side. Shaders compile code by stage, and draw operators hold a reference to
 * their shader.
 */
#include "render3d/engine/Dev3DCore.h"

#include <algorithm>
#include <mutex>

namespace {

bool NoEngineAvailable() { return false; }

std::mutex& EngineLock() {
  // Allocated and not deleted, so the mutex outlives the static objects destroyed at exit.
  static std::mutex* m = new std::mutex;  // used by the exit-time release too
  return *m;
}
std::atomic<T3DEngine*> Engine{nullptr};

// Frees the engine when the process ends.
struct TEngineRelease {
  ~TEngineRelease() { Free3DEngine(); }
};

}  // namespace

std::atomic<TCreate3DEngineFunc> Create3DEngineHook{nullptr};
std::atomic<TIs3DEngineAvailableFunc> Is3DEngineAvailable{NoEngineAvailable};

T3DEngine* Get3DEngine() {
  if (T3DEngine* e = Engine.load(std::memory_order_acquire)) return e;
  static TEngineRelease release;
  std::lock_guard<std::mutex> guard(EngineLock());
  T3DEngine* e = Engine.load(std::memory_order_relaxed);
  // Checked again under the lock, as another thread may have made the engine meanwhile. The hook
  // runs with this non-recursive lock held, so it must not call Get3DEngine or Free3DEngine. A nil
  // result isn't final: the next call tries again.
  if (!e) {
    if (TCreate3DEngineFunc hook = Create3DEngineHook.load()) e = hook();
    Engine.store(e, std::memory_order_release);
  }
  return e;
}

void Free3DEngine() {
  std::lock_guard<std::mutex> guard(EngineLock());
  TRefObject::Free(Engine.exchange(nullptr));
}

TRefPtr<TDrawOperator> CreateDrawOperatorFromCode(T3DRenderer* renderer, const std::string& code, uint8_t blendMode,
                                                  int32_t constantCount) {
  if (!renderer) return nullptr;
  T3DEngine* engine = Get3DEngine();
  if (!engine) return nullptr;
  TRefPtr<TDevShader> shader = engine->CreateDevShader(blendMode, constantCount);
  if (!shader) return nullptr;
  shader->SetPixelShader(code);
  return shader->CreateDrawOperator(renderer);
}

// Drawing devices --------------------------------------------------------------

TDrawDevice::TDrawDevice(uint32_t window) : Window(window) {}

void TDrawDevice::SetArea(const TRect& area, const TPoint& origin, bool fullMonitor) {
  const bool sameArea = area == Area || (area.IsEmpty() && Area.IsEmpty());
  if (sameArea && origin == Origin && fullMonitor == FullMonitor) return;
  // Stored before the loop, since Resize follows the device's Area.
  Area = area;
  Origin = origin;
  FullMonitor = fullMonitor;
  // A renderer may leave the list while resizing; walk a copy.
  const std::vector<T3DRenderer*> renderers = Renderers;
  for (T3DRenderer* r : renderers) r->Resize();
}

TRect TDrawDevice::GetScreenRect() const {
  // Only the area's size counts: origin (100, 50) with area (10, 20, 210, 120) gives (100, 50,
  // 300, 150).
  return TRect{Origin.X, Origin.Y, Origin.X + Area.Width(), Origin.Y + Area.Height()};
}

void TDrawDevice::Cleanup() {
  Messengers.clear();
  // With Device nil, a renderer that outlives the device skips the removal in its own Cleanup.
  for (T3DRenderer* r : Renderers) r->Device = nullptr;
  Renderers.clear();
  TRefObject::Cleanup();
}

// Renderers ------------------------------------------------------------------------

T3DRenderer::T3DRenderer(TDrawDevice* device) : Device(device) {
  if (Device) Device->Renderers.push_back(this);
}

void T3DRenderer::Cleanup() {
  if (Device) {
    auto& list = Device->Renderers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    Device = nullptr;
  }
  TRefObject::Cleanup();
}

// Device shaders and draw operators ---------------------------------------------------

TDevShader::TDevShader(uint8_t blendMode, int32_t constantCount) : BlendMode(blendMode), ConstantCount(constantCount) {}

bool TDevShader::SetPixelShader(const std::string& code) {
  // Two separate calls, so the pixel stage is compiled even when the vertex stage fails.
  const bool vertex = Compile(0, code);
  const bool pixel = Compile(1, code);
  return vertex && pixel;
}

bool TDevShader::SetCodeBytes(int32_t stage, const uint8_t* bytes, int32_t high) {
  std::string code;
  // high is the last index, so 0 means one byte; below 0, or without bytes, empty code is
  // compiled.
  if (high >= 0 && bytes) code.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(high) + 1);
  return Compile(stage, code);
}

TDrawOperator::TDrawOperator(TDevShader* shader, T3DRenderer* renderer)
    : Shader(TRefPtr<TDevShader>::Share(shader)), Renderer(renderer) {}

void TDrawOperator::Cleanup() {
  Shader.reset();
  Renderer = nullptr;
  TRefObject::Cleanup();
}
