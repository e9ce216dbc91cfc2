/*
 * Each raw clock value goes through Next, which returns it unchanged during a hold, the warm-up
 * and the filling of the ring, and smooths it afterwards.
 */
#include "engine/tqFrameInterpolation.h"

void TFrameInterpolator::Reset() {
  WarmUp_ = kWarmUp;
  Samples_ = 0;
  RingIndex_ = 0;
  Sum_ = 0;
}

void TFrameInterpolator::SetHold(bool on) {
  if (on) {
    Hold_ = true;
    ReleasePending_ = false;
  } else if (Hold_) {
    ReleasePending_ = true;
  }
}

double TFrameInterpolator::Next(double raw) {
  auto endHold = [this] {
    if (ReleasePending_) {
      Hold_ = false;
      ReleasePending_ = false;
    }
  };
  if (!Hold_) {
    if (WarmUp_ < 1) {
      // Counting stops at the first value past the ring so that it cannot
      // overflow in a long show.
      if (Samples_ <= kRingSize) ++Samples_;
      // Once the ring is full, this slot holds the oldest step, which must leave the sum before
      // being overwritten.
      if (Samples_ > kRingSize) Sum_ -= Ring_[RingIndex_];
      const double step = raw - LastRaw_;
      Sum_ += step;
      Ring_[RingIndex_] = step;
      RingIndex_ = (RingIndex_ + 1) % kRingSize;
      if (Samples_ > kRingSize) {
        Value_ += Sum_ * 0.03125;
        Value_ += (raw - Value_) * 0.16666666666666666;
        LastRaw_ = raw;
        endHold();
        return Value_;
      }
    } else {
      --WarmUp_;
    }
  }
  // Following the raw value here keeps the first step after a hold down to one call's advance, not
  // the whole hold.
  Value_ = raw;
  LastRaw_ = raw;
  endHold();
  return Value_;
}
