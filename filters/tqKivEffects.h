// Descriptions of slide changes: which transition runs with which
// parameters (TKivEffect), and the transition into one slide with its
// length, edge smoothing, elapsed time and the draw filter cached for it
// (TKivFilter). Also the small helpers on the four-double time record of a
// slide.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"

// Effect kinds.
enum : int32_t {
  ekDissolve = 1,
  ekHourHand = 2,
  ekShapes = 3,
  ekGates = 4,
  ekPage = 5,
  ekMosaic = 6,
  ekPush = 7,
  ekSlide = 8,
  ekCurling = 9,
  ekFlip = 10,
  ekSwap = 11,
  ekCustom = 12,
};

// The narrowest edge smoothing; anything below 0.1 is taken as this.
inline constexpr double MinSmoothLine = 0.001;

class TKivEffect : public TRefObject {
 public:
  explicit TKivEffect(int32_t kind);

  double SmoothLine = MinSmoothLine;
  int32_t Kind = 0;
  int32_t VariantCount = 0;
  std::vector<int32_t> IntParams;
  std::vector<float> FloatParams;
  std::vector<bool> Flags;
  String Name;
  TRefPtr<TRefObject> Settings;  // the custom effect's settings node (kind 12)

  void SetSmoothLine(double value);
  // Flag i, false when the array is shorter.
  bool Flag(size_t index) const { return index < Flags.size() && Flags[index]; }
  int32_t IntParam(size_t index, int32_t fallback = 0) const {
    return index < IntParams.size() ? IntParams[index] : fallback;
  }
  float FloatParam(size_t index, float fallback = 0) const {
    return index < FloatParams.size() ? FloatParams[index] : fallback;
  }
  // The number of variants the flags allow: set directions (or shapes),
  // times set actions for the kinds with actions; 1 for the kinds with one
  // switch when it is set. 0 means the description makes no effect.
  int32_t CountVariants() const;
  // A copy sharing Settings.
  TRefPtr<TKivEffect> Clone() const;

 protected:
  void Cleanup() override;
};

class TKivFilter : public TRefObject {
 public:
  TRefPtr<TKivEffect> Effect;
  double Duration = 0;
  float SmoothLine = static_cast<float>(MinSmoothLine);
  double Time = 0;
  // The draw filter made from Effect for the current rectangle; the 3D
  // layer above makes and reads it.
  TRefPtr<TRefObject> DrawFilter;

 protected:
  void Cleanup() override;
};

// A slide's time record: one span from Left lasting Width, one from Top
// lasting Height.
struct TDoubleRect {
  double Left = 0, Top = 0, Width = 0, Height = 0;
};

double FloatRectBottom(const TDoubleRect& rect);
double FloatRectRight(const TDoubleRect& rect);
// Adds delta in place; answers the changed double.
double* IncFloat(double& value, double delta);
