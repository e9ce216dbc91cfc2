// Tone curves: a first point, a last point and any points between them,
// joined by a uniform Catmull-Rom spline and sampled into a 256-entry table.
// The drop shadow uses one as its contour, loaded from the ten built-in
// presets by index.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class TStream;

// A point is valid when both coordinates lie in 0..255.
struct TCurvePoint {
  int32_t X = 0;
  int32_t Y = 0;
};

// Number of built-in contour presets ("Linear" .. "Tooth").
constexpr int32_t CurvePresetCount = 10;

class TCurvesData {
 public:
  TCurvesData();

  // The loaded preset's name; empty after an invalid preset index.
  std::string Name;
  // The last preset asked for; -1 after an invalid index.
  int32_t PresetIndex = 0;
  std::array<uint8_t, 256> Table{};
  TCurvePoint FirstPoint{0, 0};
  TCurvePoint LastPoint{255, 255};
  // The points between the end points, in their stored order.
  std::vector<TCurvePoint> Points;

  // The identity curve: (0, 0) to (255, 255), Table[i] = i, no middle points.
  void Reset();
  void ClearPoints();
  // Loads preset 0..9. Any other index gives the identity curve with an
  // empty Name and PresetIndex -1: a producer shared by many shadows must
  // not hand one shadow's contour on to the next.
  void LoadPreset(int32_t Index);
  // A 32-bit little-endian length and that many bytes. A length below 0 or
  // of 1,000,000 or more empties Name and answers false. A record that ends
  // early resets the curve and raises EStreamReadError.
  bool ReadName(TStream* Stream);
  // A big-endian count 2..255, then the points as big-endian word pairs.
  // A count out of range or a coordinate above 255 resets the curve and
  // answers false; a record that ends early resets it and raises
  // EStreamReadError.
  bool LoadFromStream(TStream* Stream);
  // Recomputes Table from the points.
  void Build();
  // Table[Index]; an index outside 0..255 is clamped into it.
  uint8_t GetValue(int32_t Index) const;
};

// The preset record of an index 0..9 (length-prefixed name, big-endian count
// and points), as LoadPreset reads it; empty for any other index.
const std::string& CurvePresetRecord(int32_t Index);
