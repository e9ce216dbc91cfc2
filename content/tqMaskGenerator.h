// Preset masks: grey shapes (rounded rectangle, ellipse, noise) and normal
// maps for displacement (lens, waves, ripples) computed from a few numbers
// and named by a "PresetedMask:" key, which stands where an image file name
// would stand.
#pragma once

#include <cstdint>

#include "slides/objects/tqKivHostServices.h"

struct TPresetMaskParams {
  uint8_t Kind = 0;  // 0 rounded rectangle, 1 ellipse, 2 lens, 3 waves, 4 ripples, 5 noise
  float P1 = 0;      // feather %, lens depth, noise contrast
  float P2 = 0;      // corner radius %, number of waves, noise scale
  float P3 = 0;      // phase % of a cycle, noise seed in hundredths
  bool PhaseOffset = false;
  float Angle = 0;  // degrees, waves
  int32_t Width = 512, Height = 512;
  int32_t Orientation = 0;
};

// "PresetedMask:" and Width, Height, Kind, P1, P2, P3, Angle, PhaseOffset,
// Orientation joined by ":".
String MakePresetMaskKey(const TPresetMaskParams& Params);
// Fields may start with blanks; a malformed one falls back (sizes 512, kind
// 0 also outside 1-5, numbers 0, the flag set only by "1"); fields missing
// at the end leave the record as it was.
void ParsePresetMaskKey(TPresetMaskParams& Params, const String& Key);
// The size a mask is made at: each side 1..16,384 and at most 2^26 pixels
// (larger masks are scaled down keeping their aspect).
TSize ClampPresetMaskSize(int32_t Width, int32_t Height);

class TKivMaskGenerator : public TMaskGenerator {
 public:
  explicit TKivMaskGenerator(TProgressFunc Stop) : Stop(std::move(Stop)) {}
  TProgressFunc Stop;  // asked after each row; false stops (the rest stays black)

  // The "R8G8B8" mask of the parameters, named by their key.
  TImagePtr Generate(const TPresetMaskParams& Params);
  TImagePtr RenderPresetKey(const String& Key) override;
};
