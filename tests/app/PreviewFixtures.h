// What the preview tests of both windows share: turning the window's loop
// until a condition holds, and reading what the window shows of its viewer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "controls/tqDrawFrameForm.h"
#include "controls/tqFormServices.h"
#include "host/window/HostWindow.h"
#include "platform/win32/winApplication.h"
#include "viewer/tqFrameShowViewer.h"

namespace previewfix {

// The application's messages and the window's pending updates, turn by
// turn, until Done holds or 30 s passed.
inline bool Pump(TWinApplication* App, TFormServices* Services, const std::function<bool()>& Done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    App->ProcessMessages(0, 0);
    Services->ProcessUpdates();
    if (Done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Done();
}

// The viewer's area as its window shows it, as 0xRRGGBB values; empty when
// the window cannot be read.
inline std::vector<uint32_t> ViewerPixels(TFrameShowViewer* Viewer) {
  std::vector<uint32_t> px;
  TDrawFrameForm* form = Viewer ? Viewer->GetForm() : nullptr;
  if (!form || !form->Controller) return px;
  const TRect r = Viewer->WindowRect();
  if (r.IsEmpty() ||
      !HostReadPixels(HostGetDC(form->Controller->GetHandle()), r.Left, r.Top, r.Width(), r.Height(), px))
    px.clear();
  for (uint32_t& p : px) p &= 0xFFFFFFu;
  return px;
}

}  // namespace previewfix
