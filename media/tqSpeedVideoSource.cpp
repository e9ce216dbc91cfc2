/*
 * Maps times between a clip's output and its source through a list of speed points, and wraps a
 * frame source so that its times follow that map. Load parses the points and ComputeOutputTimes
 * then gives each its output time; both mapping functions find the stretch a time falls in and
 * rely on those values. TSpeedVideoSource turns requested output times into source times, reads
 * the inner source, and turns the reported times back. It reads nothing by time until LoadSpeeds
 * has made the ramp.
 */
#include "media/tqSpeedVideoSource.h"

#include <algorithm>
#include <cmath>

namespace {

// Whether a value, taken as a single-precision float, is away from zero;
// NaN counts as zero.
bool IsNotZero(double value) {
  const float f = static_cast<float>(value);
  return std::fabs(f) > 1.0f / 3.4e38f;
}

// The start of a stretch: its output time, source time and speed.
struct TSegment {
  double O0 = 0, X0 = 0, S0 = 0;
};

// The point before index i, or the start (0, 0, first speed) for i = 0.
TSegment SegmentBefore(const TSpeedArray& points, size_t i) {
  // The list must not be empty. Taking the first point's own speed makes the stretch before it run
  // at constant speed.
  if (i == 0) return {0, 0, points.front().Speed};
  const TSpeedInterval& p = points[i - 1];
  return {p.OutputTime, p.SourceTime, p.Speed};
}

const TIniItem* ClipValue(const TIniList* clip, const char16_t* key) {
  return clip ? TIniList::FindValue(clip, key) : nullptr;
}

double ClipFloat(const TIniList* clip, const char16_t* key, double def) {
  return TIniItem::GetFloat(ClipValue(clip, key), def);
}

bool ClipBool(const TIniList* clip, const char16_t* key) { return TIniItem::GetBool(ClipValue(clip, key), false); }

}  // namespace

// ---- TSpeeds ----

bool TSpeeds::Parse(const TByteString& text, uint8_t separator) {
  TCommaList fields;
  fields.Init(text, separator);
  const int32_t n = fields.GetCount();
  if (n % 2 != 0) return false;
  const size_t count = static_cast<size_t>(n / 2);
  const size_t kept = std::min(count, Points.size());
  bool changed = count != Points.size();
  Points.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const double source = fields.GetFloat(static_cast<int32_t>(2 * i), 0);
    const double speed = fields.GetFloat(static_cast<int32_t>(2 * i + 1), 0);
    if (i < kept && (Points[i].SourceTime != source || Points[i].Speed != speed)) changed = true;
    // The output time is cleared even for an unchanged point, so ComputeOutputTimes has to follow
    // each successful parse.
    Points[i] = {0, source, speed};
  }
  return changed;
}

// Works in place and only on freshly parsed points, as a second run would lose the freezes. Points
// (1000, 1), (2000, 0), (3000, 0), (4000, 1) get output times 1000, 3000, 4000 and 6000, and their
// source times become 1000, 2000, 2000 and 3000.
void TSpeeds::ComputeOutputTimes() {
  if (Points.empty()) return;
  double hold = 0;
  double prevSpeed = Points.front().Speed;
  // With a first speed of 0 the time before that point runs one to one, so both clocks start at
  // its source time.
  double prevSource = Points.front().Speed == 0 ? Points.front().SourceTime : 0;
  double out = prevSource;
  for (TSpeedInterval& p : Points) {
    p.SourceTime -= hold;
    if (IsNotZero(prevSpeed + p.Speed)) {
      out += (p.SourceTime - prevSource) * 2 / (prevSpeed + p.Speed);
      prevSource = p.SourceTime;
    } else {
      // Both speeds 0: the picture stands for the time written between them.
      hold += p.SourceTime - prevSource;
      out += p.SourceTime - prevSource;
      p.SourceTime = prevSource;
    }
    p.OutputTime = out;
    prevSpeed = p.Speed;
  }
}

// ---- the mappings ----

double SpeedTrapezoidTime(double x0, double x1, double s0, double s1) {
  return IsNotZero(s0 + s1) ? (x1 - x0) * 2 / (s0 + s1) : x1 - x0;
}

double SpeedTrapezoidArea(double t0, double t1, double s0, double s1) { return (s0 + s1) * (t1 - t0) * 0.5; }

double SpeedSourceToOutput(double x, const TSpeedArray& points) {
  const size_t n = points.size();
  if (n == 0) return x;
  if (n == 1) return IsNotZero(points[0].Speed) ? x / points[0].Speed : x;
  size_t i = 0;
  while (i < n && points[i].SourceTime < x) ++i;
  if (i == 0 && points[0].Speed == 0) return x;
  if (i == n && points[n - 1].Speed == 0) return x - points[n - 1].SourceTime + points[n - 1].OutputTime;
  const TSegment seg = SegmentBefore(points, i);
  double s = seg.S0;
  if (i < n) {
    const double dO = points[i].OutputTime - seg.O0;
    if (dO != 0) {
      // Speed is linear in output time, so its square is linear in source time. Between (1000, 1)
      // and (2000, 0), with output times 1000 and 3000, x = 1500 gives r = 0.5 and s = 0.707,
      // which is output time 1586.
      const double r = seg.S0 * seg.S0 + 2 * (points[i].Speed - seg.S0) * (x - seg.X0) / dO;
      // Near a standstill rounding can push r below zero, where the root would be NaN.
      s = r < 0.00001 ? 0 : std::sqrt(r);
    }
  }
  return seg.O0 + SpeedTrapezoidTime(seg.X0, x, seg.S0, s);
}

double SpeedOutputToSource(double t, const TSpeedArray& points) {
  const size_t n = points.size();
  if (n == 0) return t;
  if (n == 1) return IsNotZero(points[0].Speed) ? t * points[0].Speed : t;
  size_t i = 0;
  while (i < n && points[i].OutputTime < t) ++i;
  if (i == 0 && points[0].Speed == 0) return t;
  if (i == n && points[n - 1].Speed == 0) return t - points[n - 1].OutputTime + points[n - 1].SourceTime;
  const TSegment seg = SegmentBefore(points, i);
  double s = seg.S0;
  if (i < n) {
    const double dO = points[i].OutputTime - seg.O0;
    // Here the speed at t follows directly by interpolation. In a freeze both speeds are 0, so the
    // area is 0 and the source time stands still.
    if (dO != 0) s = seg.S0 + (t - seg.O0) * (points[i].Speed - seg.S0) / dO;
  }
  return seg.X0 + SpeedTrapezoidArea(seg.O0, t, seg.S0, s);
}

// ---- TSpeedHelper ----

TSpeedHelper::TSpeedHelper(TIniList* clip) { Load(clip); }

bool TSpeedHelper::Load(TIniList* clip) {
  const bool use = ClipBool(clip, u"UseSpeeds");
  const TByteString text = TIniItem::GetRawValue(ClipValue(clip, u"Speeds"));
  if (Loaded_ && use == UseSpeeds && text.GetLength() == SpeedsText.GetLength() && text.Equals(SpeedsText)) {
    // The other getters read their values straight from the clip, so the pointer is renewed even
    // when the speeds are the same.
    Clip = clip;
    return false;
  }
  Loaded_ = true;
  SpeedsText = text;
  UseSpeeds = use;
  Clip = clip;
  if (!use) {
    // Without points both mappings return their input.
    Points.Points.clear();
  } else {
    // An odd field count keeps the points as they were.
    TCommaList fields;
    fields.Init(text, ',');
    // Checked here because Parse answers false both for an odd count and for unchanged points, and
    // the output times may be computed only after a real parse.
    if (fields.GetCount() % 2 == 0) {
      Points.Parse(text);
      Points.ComputeOutputTimes();
    }
  }
  return true;
}

double TSpeedHelper::SourceToOutput(double sourceTime) const { return SpeedSourceToOutput(sourceTime, Points.Points); }

double TSpeedHelper::OutputToSource(double outputTime) const { return SpeedOutputToSource(outputTime, Points.Points); }

// The switch is read from the clip at each call, while the points are those of the last Load.
bool TSpeedHelper::RampActive() const { return ClipBool(Clip, u"UseSpeeds") && Points.Count() > 0; }

double TSpeedHelper::GetOutputStart() const {
  const double start = ClipFloat(Clip, u"StartVideoTime", 0);
  if (RampActive()) return SourceToOutput(start);
  const double rate = ClipFloat(Clip, u"FPSMultiplier", 1);
  return IsNotZero(rate) ? start / rate : start;
}

double TSpeedHelper::GetOutputDuration() const {
  const double start = ClipFloat(Clip, u"StartVideoTime", 0);
  const double duration = ClipFloat(Clip, u"Duration", 0);
  // The map is not linear, so both ends are mapped and subtracted; mapping the duration alone
  // would measure from time 0.
  if (RampActive()) return SourceToOutput(start + duration) - SourceToOutput(start);
  const double rate = ClipFloat(Clip, u"FPSMultiplier", 1);
  return IsNotZero(rate) ? duration / rate : duration;
}

// With a ramp the speed is already in the time mapping, so the rate is 1.
double TSpeedHelper::GetRate() const { return RampActive() ? 1 : ClipFloat(Clip, u"FPSMultiplier", 1); }

double TSpeedHelper::GetKivStart() const { return ClipFloat(Clip, u"StartKIVTime", 0); }

// ---- TSpeedVideoSource ----

TSpeedVideoSource::TSpeedVideoSource(TFrameSource* source) : Source(TRefPtr<TFrameSource>::Adopt(source)) {
  if (Source) Params = Source->Params;
}

void TSpeedVideoSource::Cleanup() {
  Ramp.reset();
  Source.reset();
  TFrameSource::Cleanup();
}

bool TSpeedVideoSource::LoadSpeeds(TIniList* clip) {
  bool result;
  if (!Ramp) {
    Ramp = MakeRef<TSpeedHelper>(clip);
    result = true;
  } else {
    result = Ramp->Load(clip);
  }
  if (Source) {
    const double d = Source->GetDurationMs();
    const double o = Ramp->SourceToOutput(d);
    if (IsNotZero(o) && o > -3.4e38 && o < 3.4e38) {
      // Starts from the inner source's rate, not from Params, so repeated loads do not add up. 25
      // frames a second over 10 s stretched to 20 s become 12.5.
      Params.FrameRate = Source->Params.FrameRate * d / o;
      FrameDuration = 0;  // the frame step follows the new rate
    }
  }
  return result;
}

bool TSpeedVideoSource::ReadFrameAt(double timeMs, TFrameInfo& info) {
  if (!Source || !Ramp) return false;
  const bool ok = Source->ReadFrameAt(Ramp->OutputToSource(timeMs), info);
  // A frame that meets a freeze is stretched over it: with the points traced at
  // ComputeOutputTimes, source times 2000 to 2040 become output times 3000 to 4400.
  info.NextTime = Ramp->SourceToOutput(info.NextTime);
  info.Time = Ramp->SourceToOutput(info.Time);
  return ok;
}

bool TSpeedVideoSource::ReadNextFrame(TFrameInfo& info) {
  if (!Source || !Ramp) return false;
  const bool ok = Source->ReadNextFrame(info);
  info.NextTime = Ramp->SourceToOutput(info.NextTime);
  info.Time = Ramp->SourceToOutput(info.Time);
  return ok;
}

// The fraction is measured in source time, so it follows the ramp: if speed falls from 1 to 0 over
// the range, its middle gives 0.75. Times outside the range give 0.
double TSpeedVideoSource::GetRangeFraction(double startMs, double endMs, double timeMs) {
  if (!Ramp) return TFrameSource::GetRangeFraction(startMs, endMs, timeMs);
  const double a = Ramp->OutputToSource(startMs);
  const double b = Ramp->OutputToSource(endMs) - a;
  const double c = Ramp->OutputToSource(timeMs) - a;
  return b > 0 && c > 0 && b >= c ? c / b : 0;
}

bool TSpeedVideoSource::GetYUVImage(TYUVImage* image) { return Source && Source->GetYUVImage(image); }

bool TSpeedVideoSource::GetBitmap(TSysBitmap* bitmap) { return Source && Source->GetBitmap(bitmap); }

bool TSpeedVideoSource::DecodeFrame(int32_t index) {
  if (!Source) return false;
  TFrameInfo scratch;
  // The inner times are dropped; ReadFrame has already filled the caller's from this source's own
  // rate.
  return Source->ReadFrame(index, scratch);
}
