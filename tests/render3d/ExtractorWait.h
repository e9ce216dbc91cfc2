// Waiting for a frame extractor in the tests without ever hanging the suite.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "render3d/video/tqVideoFrameExtractor.h"

namespace extractortest {

// WaitReady on another thread, bounded: a WaitReady that does not return in
// time fails the test and is woken by ending the worker (it returns once
// the extractor is told to stop), so the waiting thread ends and the test
// goes on to fail instead of blocking in the future's destructor.
inline bool WaitReadyWithin(TVideoFrameExtractor* e, std::chrono::seconds limit) {
  auto f = std::async(std::launch::async, [e] { return e->WaitReady(); });
  if (f.wait_for(limit) == std::future_status::ready) return f.get();
  ADD_FAILURE() << "the extractor's WaitReady did not return within " << limit.count() << " s";
  e->Terminate();
  f.wait();
  return false;
}

// WaitFrameSettled on another thread. A wait still blocked when the object
// goes is woken by ending the worker, so that a test fails instead of
// hanging.
class TSettledWait {
 public:
  explicit TSettledWait(TVideoFrameExtractor* e)
      : E(e), F(std::async(std::launch::async, [e] { return e->WaitFrameSettled(); })) {}
  ~TSettledWait() {
    if (F.valid() && F.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      E->Terminate();
      F.wait();
    }
  }
  TSettledWait(const TSettledWait&) = delete;
  TSettledWait& operator=(const TSettledWait&) = delete;

  bool ReturnedWithin(std::chrono::milliseconds limit) { return F.wait_for(limit) == std::future_status::ready; }
  // Only once ReturnedWithin said so.
  bool Result() { return F.get(); }

 private:
  TVideoFrameExtractor* E;
  std::future<bool> F;
};

}  // namespace extractortest
