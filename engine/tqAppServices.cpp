/*
 * Passes on the screen's refresh rate and switches the process priority with the load mode, whose
 * state is kept in atomics.
 */
#include "engine/tqAppServices.h"

#include <sys/resource.h>

#include <atomic>
#include <cerrno>

#include "core/log/tqLog.h"
#include "host/priority/HostPriority.h"
#include "render3d/engine/Dev3DScreenInfo.h"

namespace {

std::atomic<int32_t> LoadMode{0};
std::atomic<bool> RefusalLogged{false};

}  // namespace

int32_t GetDisplayRefreshRate() {
  T3DScreenInfo* info = Get3DScreenInfo();
  return info ? info->GetRefreshRate() : 60;
}

void SetLoadMode(int32_t mode) {
  // Repeating the current mode stops here, without another priority call.
  if (LoadMode.exchange(mode) == mode) return;
  const uint32_t cls = mode == 2 ? HIGH_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS;
  SetPriorityClass(cls);
  if (mode != 2) return;
  // getpriority can return -1 as a valid nice value, so only errno tells a failure. A higher nice
  // value means lower priority.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);
  if (errno == 0 && nice > NiceOfPriorityClass(cls) && !RefusalLogged.exchange(true))
    DebugOutput(u"SetLoadMode: the raised priority was refused; the show plays at normal priority");
}

int32_t GetLoadMode() { return LoadMode.load(); }
