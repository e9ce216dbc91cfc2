// What the menu tests share: keys and clicks injected into a window, the
// messages run, and a handler that records the entries a description's
// event chose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controls/tqMenuServices.h"
#include "host/window/HostWindow.h"

namespace menufix {

inline constexpr uint32_t kVkReturn = 0x0D, kVkMenu = 0x12, kVkEscape = 0x1B, kVkRight = 0x27, kVkDown = 0x28;

inline void Key(HWND W, uint32_t Vk, bool Down, const std::u16string& Text = u"") {
  HostInput in;
  in.Kind = Down ? HostInputKind::KeyDown : HostInputKind::KeyUp;
  in.VirtualKey = Vk;
  in.Text = Text;
  HostInjectInput(W, in);
}
inline void Press(HWND W, uint32_t Vk) {
  Key(W, Vk, true);
  Key(W, Vk, false);
}
inline void Click(HWND W, int32_t X, int32_t Y) {
  HostInput in;
  in.Button = 1;
  in.X = X;
  in.Y = Y;
  in.Kind = HostInputKind::ButtonDown;
  HostInjectInput(W, in);
  in.Kind = HostInputKind::ButtonUp;
  HostInjectInput(W, in);
}
inline void Pump() {
  for (int i = 0; i < 5; ++i) {
    HostMsg m;
    while (HostPeekMessage(m, 0, 0, 0, true)) HostDispatchMessage(m);
  }
}

// The selected index of the description during each event 13.
class TSelectLog : public TEventHandler {
 public:
  std::vector<int32_t> During;
  TMenuDesc* Desc = nullptr;
  void HandleEvent(TRefObject*, uint32_t EventId, int64_t) override {
    if (EventId == mdItemSelected && Desc) During.push_back(Desc->SelectedIndex);
  }
};

// A log registered with the description.
inline TRefPtr<TSelectLog> LogSelections(TMenuDesc* Desc) {
  auto log = TRefPtr<TSelectLog>::Adopt(new TSelectLog);
  log->Desc = Desc;
  Desc->AddSelectHandler(log.get(), false, mdItemSelected);
  return log;
}

}  // namespace menufix
