// What the preview asks of the window it plays in, beyond the frame tree and
// the drawing frame form: whether a modal state blocks the window, and
// event 0 when the window goes away. The program's window services provide
// it; tests make their own.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/threads/tqEventList.h"

// Events of the host's list.
enum : uint32_t { phGoingAway = 0 };

class TPreviewHost : public TRefObject {
 public:
  TPreviewHost() : Events(MakeRef<TEventList>(16, 1)) {}
  TRefPtr<TEventList> Events;
  // A modal state blocks the window.
  virtual bool IsBusy() { return false; }
  // Sends phGoingAway (once).
  void GoAway();

 private:
  bool Gone_ = false;
};
