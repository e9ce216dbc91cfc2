// Smooths the show clock: after a warm-up it advances by the mean of the last
// 32 raw steps and is pulled a sixth of the way towards the raw value, so
// that frames move evenly although the raw clock advances unevenly.
#pragma once

#include <cstdint>

class TFrameInterpolator {
 public:
  static constexpr int32_t kRingSize = 32;
  static constexpr int32_t kWarmUp = 16;

  TFrameInterpolator() { Reset(); }

  void Reset();
  // On: raw values pass through. Off: the hold ends after the next value.
  void SetHold(bool on);
  double Next(double raw);

  bool Holding() const { return Hold_; }
  int32_t WarmUp() const { return WarmUp_; }
  int32_t Samples() const { return Samples_; }

 private:
  double Value_ = 0;
  int32_t WarmUp_ = kWarmUp;
  double LastRaw_ = 0;
  double Ring_[kRingSize] = {};
  int32_t Samples_ = 0;
  int32_t RingIndex_ = 0;
  double Sum_ = 0;
  bool Hold_ = false;
  bool ReleasePending_ = false;
};
