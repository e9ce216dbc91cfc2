// A new application object for the next test: the one before goes, the main
// thread's queue is emptied of what it left (its wake-ups, a quit message),
// and the factory makes a fresh one.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/tqApplication.h"
#include "platform/win32/winApplication.h"

namespace testsupport {

inline TWinApplication* FreshApplication() {
  InitWinApplicationUnit();
  DoneWinApplicationUnit();
  TMsg m;
  while (HostPeekMessage(m, 0, 0, 0, true)) {
  }
  CreateApplication();
  return static_cast<TWinApplication*>(WinApplication());
}

// Runs the application's messages until Done holds or the seconds passed;
// whether Done holds.
inline bool PumpUntil(TWinApplication* A, const std::function<bool()>& Done, double Seconds = 5) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
  while (!Done() && std::chrono::steady_clock::now() < end) {
    A->ProcessMessages(0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return Done();
}

// The result of work on another thread, the application's messages running
// meanwhile (the other side may need our answers); the work must end within
// the seconds.
template <class T>
T AwaitPumping(TWinApplication* A, std::future<T> F, double Seconds = 20) {
  PumpUntil(A, [&F] { return F.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, Seconds);
  if (F.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    // Waits rather than abandoning work that still refers to the caller.
    F.wait();
    ADD_FAILURE() << "the other thread's work took longer than " << Seconds << " s";
  }
  return F.get();
}
// Runs the application's messages until Done answers true or Ms have
// passed; generous by default, as a busy machine may take seconds to bring
// an event round.
inline bool PumpUntil(const std::function<bool()>& Done, int Ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (std::chrono::steady_clock::now() < end) {
    Application()->HandleMessages();
    if (Done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Application()->HandleMessages();
  return Done();
}
}  // namespace testsupport
