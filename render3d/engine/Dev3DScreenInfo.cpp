#include "render3d/engine/Dev3DScreenInfo.h"

#include <limits>
#include <mutex>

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
  if (!p) p = MakeRef<T3DScreenInfo>();
  return p.get();
}

void Set3DScreenInfo(T3DScreenInfo* info) {
  std::lock_guard<std::mutex> guard(InfoLock);
  Installed() = TRefPtr<T3DScreenInfo>::Adopt(info);
}
