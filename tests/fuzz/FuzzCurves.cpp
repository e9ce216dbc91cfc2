// libFuzzer target: a contour curve record (length-prefixed name, count and
// points), any bytes. A record is taken whole or not at all: a refusal or a
// read error leaves the identity curve, and a taken curve passes through its
// last point (and its first, unless a later point shares its X).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/io/tqStream.h"
#include "effects/CurvesUnit.h"

namespace {

bool IsIdentity(const TCurvesData& c) {
  for (int i = 0; i < 256; ++i)
    if (c.Table[static_cast<size_t>(i)] != i) return false;
  return c.Points.empty() && c.FirstPoint.X == 0 && c.FirstPoint.Y == 0 && c.LastPoint.X == 255 &&
         c.LastPoint.Y == 255;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TRefPtr<TStringStream> s = MakeRef<TStringStream>(std::string(reinterpret_cast<const char*>(Data), Size));
  TCurvesData c;
  c.LoadPreset(1);  // a shaped curve, so a refused record must undo it
  bool taken = false;
  try {
    if (c.ReadName(s.get())) taken = c.LoadFromStream(s.get());
    else c.Reset();
  } catch (const EStreamReadError&) {
    if (!IsIdentity(c)) __builtin_trap();
    return 0;
  }
  if (!taken) {
    if (!IsIdentity(c)) __builtin_trap();
    return 0;
  }
  // The points are written last, in order, so a later point on the same X
  // wins over the first point.
  bool firstShared = c.LastPoint.X == c.FirstPoint.X;
  for (const TCurvePoint& p : c.Points) firstShared = firstShared || p.X == c.FirstPoint.X;
  if (!firstShared && c.Table[static_cast<size_t>(c.FirstPoint.X)] != c.FirstPoint.Y) __builtin_trap();
  if (c.Table[static_cast<size_t>(c.LastPoint.X)] != c.LastPoint.Y) __builtin_trap();
  return 0;
}
