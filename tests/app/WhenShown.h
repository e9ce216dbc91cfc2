// Runs a step of a test once a modal window is up, so that what it does
// (a click, a key) lands in that window's modal run.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "controls/tqDrawFormServices.h"
#include "platform/tqForms.h"

namespace apptest {

// Runs Then once, when the form it listens to becomes visible.
struct TOnShown : TEventHandler {
  std::function<void()> Then;
  void HandleEvent(TRefObject* S, uint32_t, int64_t) override {
    if (static_cast<TTqForm*>(S)->Visible && Then) std::exchange(Then, nullptr)();
  }
};

// Has Watch run Then once the window of the control is shown.
inline void WhenShown(TFrameControl* Control, TOnShown* Watch, std::function<void()> Then) {
  auto* s = dynamic_cast<TDrawFormServices*>(GetControlFormServices(Control));
  ASSERT_TRUE(s && s->Form && s->Form->Events);
  Watch->Then = std::move(Then);
  s->Form->Events->AddHandler(fcVisibility + 1u, Watch);
}

}  // namespace apptest
