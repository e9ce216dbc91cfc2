/*
 * Keeps one process-wide object that answers the 3D engine's questions about monitors, refresh
 * rate and colour depth. Get3DScreenInfo makes the headless default on demand, Set3DScreenInfo
 * replaces whatever is installed, and InstallPlatformScreenInfo copies the platform screen's
 * values into a new object and installs it the same way. One mutex guards the installed reference.
 */
#include "render3d/engine/Dev3DScreenInfo.h"

#include <limits>
#include <mutex>
#include <vector>

#include "platform/zqScreen.h"

namespace {
std::mutex InfoLock;
TRefPtr<T3DScreenInfo>& Installed() {
  static TRefPtr<T3DScreenInfo>* p = new TRefPtr<T3DScreenInfo>;  // lives for the process
  return *p;
}
}  // namespace

TRect MissingMonitorBounds() {
  constexpr int32_t maxInt = std::numeric_limits<int32_t>::max();
  constexpr int32_t minInt = std::numeric_limits<int32_t>::min();
  return TRect{maxInt, maxInt, minInt, minInt};
}

TRect T3DScreenInfo::GetMonitorBounds(int32_t index) {
  return index == 0 ? TRect{0, 0, 1920, 1080} : MissingMonitorBounds();
}

T3DScreenInfo* Get3DScreenInfo() {
  std::lock_guard<std::mutex> guard(InfoLock);
  TRefPtr<T3DScreenInfo>& p = Installed();
  // The reference is empty at the start and after a null was installed. Filling it under the lock
  // keeps two threads from each making a default.
  if (!p) p = MakeRef<T3DScreenInfo>();
  return p.get();
}

void Set3DScreenInfo(T3DScreenInfo* info) {
  std::lock_guard<std::mutex> guard(InfoLock);
  Installed() = TRefPtr<T3DScreenInfo>::Adopt(info);
}

namespace {
// A snapshot: the 3D layer asks from its own threads, the screen answers on
// the user-interface thread only.
class TPlatformScreenInfo : public T3DScreenInfo {
 public:
  std::vector<TRect> Bounds;
  int32_t Refresh = 60;
  int32_t Depth = 32;
  int32_t GetMonitorCount() override { return static_cast<int32_t>(Bounds.size()); }
  TRect GetMonitorBounds(int32_t index) override {
    return index >= 0 && index < GetMonitorCount() ? Bounds[size_t(index)] : MissingMonitorBounds();
  }
  int32_t GetRefreshRate() override { return Refresh; }
  int32_t GetBitsPerPixel() override { return Depth; }
};
}  // namespace

void InstallPlatformScreenInfo() {
  TScreen* screen = GetScreen();
  screen->Refresh();
  if (screen->GetMonitorCount() == 0) return;
  // Filled completely before Set3DScreenInfo publishes it, so other threads never see a partial
  // monitor list.
  auto* info = new TPlatformScreenInfo;
  for (int32_t i = 0; i < screen->GetMonitorCount(); ++i) info->Bounds.push_back(screen->GetMonitor(i)->GetBoundsRect());
  info->Refresh = screen->GetRefreshRate();
  info->Depth = screen->GetColorDepth();
  Set3DScreenInfo(info);
}
