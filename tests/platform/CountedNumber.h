// A numbered parameter object that counts how many of its kind were
// released, so that a test sees a refused or dropped parameter go.
#pragma once

#include <atomic>

#include "core/base/SysObj.h"

namespace platformtest {

class TNumber : public TRefObject {
 public:
  explicit TNumber(int n) : N(n) {}
  int N;
  static inline std::atomic<int> Freed{0};

 protected:
  void Cleanup() override {
    ++Freed;
    TRefObject::Cleanup();
  }
};

}  // namespace platformtest
