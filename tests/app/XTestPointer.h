// Real pointer input on a test's X server through XTest, for test files
// whose own names clash with Xlib's macros (Status, Window, None): nothing
// of Xlib shows in this header. Each step is flushed to the server before
// it returns; the caller pumps its own messages in between.
#pragma once

#include <string>

#include "imaging/tqRects.h"

namespace apptest {

class TXTestPointer {
 public:
  TXTestPointer() = default;
  TXTestPointer(const TXTestPointer&) = delete;
  TXTestPointer& operator=(const TXTestPointer&) = delete;
  ~TXTestPointer();

  // False when the display does not open or has no XTest.
  bool Open(const std::string& Display);
  void MoveTo(TPoint Screen);
  // Button 1 is the left one.
  void Button(bool Down, unsigned int Which = 1);

 private:
  void* Dpy_ = nullptr;
};

}  // namespace apptest
