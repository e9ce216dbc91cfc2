// A new application object for the next test: the one before goes, the main
// thread's queue is emptied of what it left (its wake-ups, a quit message),
// and the factory makes a fresh one.
#pragma once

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

}  // namespace testsupport
