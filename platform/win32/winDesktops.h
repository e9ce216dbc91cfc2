// Desktop switches (the screen saver or locker turning on or off) reported
// to the objects that listen, on the user-interface thread; and the window
// manager's window attributes.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "host/window/HostWindow.h"

class TDesktopChangeHook;
// (hook, event id, parameter)
using TDesktopChangeEvent = std::function<void(TDesktopChangeHook* Sender, uint32_t EventId, int64_t Param)>;

// Listens while it lives; the newest hook hears a switch first.
class TDesktopChangeHook : public TRefObject {
 public:
  // Installs the window system's report on first use.
  explicit TDesktopChangeHook(TDesktopChangeEvent OnChange = nullptr);
  TDesktopChangeHook* Next = nullptr;
  TDesktopChangeEvent OnChange;

 protected:
  void Cleanup() override;
};

// The application event id of a desktop switch; 0 until a hook installed it.
uint32_t DesktopEventId();
// Forgets the report (tests; the next hook installs it again).
void DoneWinDesktopsUnit();

// Window-manager attributes: the dark-mode attributes (19 and 20) set the
// window's theme variant to "dark" (or remove it); any other attribute is
// not implemented here.
inline constexpr int32_t HE_NOTIMPL = static_cast<int32_t>(0x80004001);
inline constexpr int32_t HS_OK = 0;
int32_t DwmSetWindowAttributeDyn(HWND Window, uint32_t Attribute, const void* Data, uint32_t Size);
