/*
 * Builds a 256-entry tone table from a handful of control points. The presets are kept as byte
 * records in the stored-curve format, so LoadPreset takes the same two steps as a curve from a
 * stream: ReadName first, then LoadFromStream, which relies on the stream standing just past the
 * name. LoadFromStream fills the points and calls Build; code that edits the points itself has to
 * call Build before Table follows. Failed loads fall back to the identity curve, except a refused
 * name length, which leaves the curve alone.
 */
#include "effects/CurvesUnit.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"

namespace {

// Longest name ReadName accepts, exclusive.
constexpr int32_t MaxCurveNameLength = 1000000;
// Samples per spline segment; the step is the single-precision 0.001
// widened to double, so that tables match those built with that step.
constexpr int32_t SegmentSteps = 1000;

struct TPresetDef {
  const char* Name;
  std::initializer_list<TCurvePoint> Points;
};

void PutWordBE(std::string& s, int32_t v) {
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}

// Cone becomes 22 bytes: a length of 4 with the low byte first, the name, a count of 3 with the
// high byte first, and three points of four bytes.
std::string MakeRecord(const TPresetDef& def) {
  std::string name = def.Name;
  std::string s;
  const auto n = static_cast<uint32_t>(name.size());
  for (int i = 0; i < 4; ++i) s += static_cast<char>((n >> (8 * i)) & 0xFF);
  s += name;
  PutWordBE(s, static_cast<int32_t>(def.Points.size()));
  for (const TCurvePoint& p : def.Points) PutWordBE(s, p.X), PutWordBE(s, p.Y);
  return s;
}

const std::vector<std::string>& PresetRecords() {
  static const std::vector<std::string> records = [] {
    // The order is the preset index, and the drop shadow treats index 0 as the identity, so Linear
    // has to stay first. CurvePresetCount has to grow with the list.
    const TPresetDef defs[CurvePresetCount] = {
        {"Linear", {{0, 0}, {255, 255}}},
        {"Cone", {{0, 0}, {128, 255}, {255, 0}}},
        {"Cone - Inverted", {{0, 255}, {128, 0}, {255, 255}}},
        {"Cove - Deep", {{1, 63}, {148, 110}, {192, 255}}},
        {"Cove - Shallow", {{0, 127}, {83, 174}, {128, 255}}},
        {"Gaussian", {{0, 0}, {63, 11}, {113, 63}, {146, 194}, {191, 241}, {255, 255}}},
        {"Half Round", {{0, 0}, {27, 84}, {81, 178}, {173, 236}, {255, 255}}},
        {"Ring", {{0, 0}, {86, 255}, {172, 0}, {255, 255}}},
        {"Ring - Double", {{0, 0}, {48, 255}, {105, 0}, {158, 253}, {214, 1}, {255, 255}}},
        {"Tooth", {{0, 0}, {64, 127}, {128, 1}, {193, 127}, {255, 0}}},
    };
    std::vector<std::string> out;
    for (const TPresetDef& d : defs) out.push_back(MakeRecord(d));
    return out;
  }();
  return records;
}

bool ValidPoint(const TCurvePoint& p) { return p.X >= 0 && p.X <= 255 && p.Y >= 0 && p.Y <= 255; }

TCurvePoint ReadPoint(TStream* stream) {
  TCurvePoint p;
  p.X = stream->ReadWordBE();
  p.Y = stream->ReadWordBE();
  return p;
}

// Nearest integer, ties to even, clamped to a table index.
int32_t RoundClamp(double v) {
  const double r = std::nearbyint(v);
  if (!(r >= 0)) return 0;  // also catches NaN
  if (r > 255) return 255;
  return static_cast<int32_t>(r);
}

}  // namespace

const std::string& CurvePresetRecord(int32_t Index) {
  static const std::string empty;
  if (Index < 0 || Index >= CurvePresetCount) return empty;
  return PresetRecords()[static_cast<size_t>(Index)];
}

TCurvesData::TCurvesData() { Reset(); }

// Leaves Name and PresetIndex as they are; a caller giving up a preset clears those itself.
void TCurvesData::Reset() {
  FirstPoint = {0, 0};
  LastPoint = {255, 255};
  for (int32_t i = 0; i < 256; ++i) Table[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  ClearPoints();
}

void TCurvesData::ClearPoints() { Points.clear(); }

void TCurvesData::LoadPreset(int32_t Index) {
  PresetIndex = Index;
  if (Index < 0 || Index >= CurvePresetCount) {
    PresetIndex = -1;
    Name.clear();
    Reset();
    return;
  }
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(CurvePresetRecord(Index));
  // Both answers can be ignored: the built-in records have counts from 2 to 6 and coordinates
  // within 0..255.
  ReadName(stream.get());
  LoadFromStream(stream.get());
}

bool TCurvesData::ReadName(TStream* Stream) {
  int32_t length = 0;
  try {
    length = Stream->ReadInteger();
  } catch (const EStreamReadError&) {
    Name.clear();
    Reset();
    throw;
  }
  if (length < 0 || length >= MaxCurveNameLength) {
    Name.clear();
    return false;
  }
  std::string name(static_cast<size_t>(length), '\0');
  if (length > 0 && Stream->Read(name.data(), length, length) != length) {
    Name.clear();
    Reset();
    throw EStreamReadError();
  }
  Name = std::move(name);
  return true;
}

bool TCurvesData::LoadFromStream(TStream* Stream) {
  try {
    const int32_t count = Stream->ReadWordBE();
    if (count < 2 || count > 255) {
      Reset();
      return false;
    }
    ClearPoints();
    // The points go straight into the members, so a failure from here on calls Reset to leave no
    // half-read curve behind.
    FirstPoint = ReadPoint(Stream);
    if (!ValidPoint(FirstPoint)) {
      Reset();
      return false;
    }
    for (int32_t i = 0; i < count - 2; ++i) {
      const TCurvePoint p = ReadPoint(Stream);
      if (!ValidPoint(p)) {
        Reset();
        return false;
      }
      Points.push_back(p);
    }
    LastPoint = ReadPoint(Stream);
    if (!ValidPoint(LastPoint)) {
      Reset();
      return false;
    }
  } catch (const EStreamReadError&) {
    Reset();
    throw;
  }
  Build();
  return true;
}

void TCurvesData::Build() {
  std::vector<TCurvePoint> list;
  list.reserve(Points.size() + 2);
  list.push_back(FirstPoint);
  // A middle point in the same column as the one kept before it is dropped; the last point is
  // added untested.
  for (const TCurvePoint& p : Points)
    if (p.X != list.back().X) list.push_back(p);
  list.push_back(LastPoint);

  static constexpr double Basis[4][4] = {
      {-0.5, 1.5, -1.5, 0.5},
      {1.0, -2.5, 2.0, -0.5},
      {-0.5, 0.0, 0.5, 0.0},
      {0.0, 1.0, 0.0, 0.0},
  };
  const double h = static_cast<double>(0.001f);
  const double h2 = h * h, h3 = h2 * h;
  const auto n = static_cast<int32_t>(list.size());
  for (int32_t k = 0; k + 1 < n; ++k) {
    // At either end the missing neighbour is replaced by the end point itself. The segment runs
    // from g[1] to g[2]; the outer two only shape its slope.
    const TCurvePoint* g[4] = {&list[static_cast<size_t>(std::max(k - 1, 0))], &list[static_cast<size_t>(k)],
                               &list[static_cast<size_t>(k + 1)], &list[static_cast<size_t>(std::min(k + 2, n - 1))]};
    // Per coordinate: the cubic's coefficients (t^3, t^2, t, 1), then its
    // forward differences f, d1, d2, d3.
    double f[2], d1[2], d2[2], d3[2];
    for (int c = 0; c < 2; ++c) {
      double co[4];
      for (int r = 0; r < 4; ++r) {
        co[r] = 0;
        for (int j = 0; j < 4; ++j) co[r] += Basis[r][j] * (c == 0 ? g[j]->X : g[j]->Y);
      }
      f[c] = co[3];
      // For Linear, both coordinates follow -255 t^3 + 382.5 t^2 + 127.5 t: uneven along t but
      // equal to each other, so Table[i] = i. At its steepest a step moves x by 0.32, too little
      // to skip a column.
      d1[c] = h3 * co[0] + h2 * co[1] + h * co[2];
      d2[c] = 6 * h3 * co[0] + 2 * h2 * co[1];
      d3[c] = 6 * h3 * co[0];
    }
    int32_t x = RoundClamp(f[0]), y = RoundClamp(f[1]);
    Table[static_cast<size_t>(x)] = static_cast<uint8_t>(y);
    for (int32_t step = 0; step < SegmentSteps; ++step) {
      for (int c = 0; c < 2; ++c) {
        // The order matters: f has to take d1 before d1 takes d2, and d1 has to take d2 before d2
        // takes d3, or the samples run ahead.
        f[c] += d1[c];
        d1[c] += d2[c];
        d2[c] += d3[c];
      }
      const int32_t nx = RoundClamp(f[0]), ny = RoundClamp(f[1]);
      if (nx != x || ny != y) {
        x = nx;
        y = ny;
        Table[static_cast<size_t>(x)] = static_cast<uint8_t>(y);
      }
    }
  }
  // The flat runs outside the end points also cover samples that overshot them. Cove - Deep starts
  // at (1, 63) and ends at (192, 255), so entry 0 becomes 63 and entries 192 to 255 become 255.
  // The control points go in last, so that rounding along the spline cannot shift them.
  for (int32_t i = 0; i < FirstPoint.X; ++i) Table[static_cast<size_t>(i)] = static_cast<uint8_t>(FirstPoint.Y);
  for (int32_t i = LastPoint.X; i < 256; ++i) Table[static_cast<size_t>(i)] = static_cast<uint8_t>(LastPoint.Y);
  for (const TCurvePoint& p : list) Table[static_cast<size_t>(p.X)] = static_cast<uint8_t>(p.Y);
}

uint8_t TCurvesData::GetValue(int32_t Index) const { return Table[static_cast<size_t>(std::clamp(Index, 0, 255))]; }
