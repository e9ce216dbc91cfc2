// Speed ramps: a clip that slows down, speeds up and freezes, described by
// points (source time, speed) in the clip's "Speeds" value. Between two
// points the speed changes linearly in output time, so the source advances
// by the trapezoid of the two speeds; two zero-speed points freeze the
// picture for the source time written between them, which is taken out of
// all later source times. TSpeedHelper maps between the clip's output time
// (what the show plays) and the source time (where in the file that lies),
// both ways; TSpeedVideoSource presents any frame source on the output time
// line.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/text/tqByteString.h"
#include "documents/ini/tqIni.h"
#include "media/tqVideoSource.h"

struct TSpeedInterval {
  double OutputTime = 0;
  double SourceTime = 0;
  double Speed = 0;
};

using TSpeedArray = std::vector<TSpeedInterval>;

struct TSpeeds {
  TSpeedArray Points;

  int32_t Count() const { return static_cast<int32_t>(Points.size()); }
  // Reads the fields of text in pairs (source ms, speed; a field that is not
  // a number reads 0). An odd number of fields changes nothing and answers
  // false; otherwise the answer is whether the points changed. Output times
  // are 0 until ComputeOutputTimes.
  bool Parse(const TByteString& text, uint8_t separator = ',');
  // Output times of the points in list order; freezes shift later source
  // times.
  void ComputeOutputTimes();
};

// Both directions over a point list (see the unit's comment); past the last
// point the last speed continues, and a last (or first) speed of 0 runs one
// to one.
double SpeedSourceToOutput(double sourceTime, const TSpeedArray& points);
double SpeedOutputToSource(double outputTime, const TSpeedArray& points);
// (x1 - x0) * 2 / (s0 + s1), or x1 - x0 when the sum is zero.
double SpeedTrapezoidTime(double x0, double x1, double s0, double s1);
// (s0 + s1) * (t1 - t0) * 0.5.
double SpeedTrapezoidArea(double t0, double t1, double s0, double s1);

class TSpeedHelper : public TRefObject {
 public:
  // The clip object is read, never owned.
  explicit TSpeedHelper(TIniList* clip);

  TIniList* Clip = nullptr;
  TSpeeds Points;
  TByteString SpeedsText;  // the raw "Speeds" last loaded
  bool UseSpeeds = false;  // "UseSpeeds" last loaded

  // Reloads the clip's "UseSpeeds" and "Speeds"; reparses only when one of
  // them changed since the last load (then the answer is true).
  bool Load(TIniList* clip);
  double SourceToOutput(double sourceTime) const;
  double OutputToSource(double outputTime) const;
  // The clip's start and length in output time, its rate and its show start.
  double GetOutputStart() const;
  double GetOutputDuration() const;
  double GetRate() const;
  double GetKivStart() const;

 private:
  bool Loaded_ = false;
  bool RampActive() const;
};

class TSpeedVideoSource : public TFrameSource {
 public:
  // Takes the inner source over; its parameters are copied.
  explicit TSpeedVideoSource(TFrameSource* source);

  TRefPtr<TSpeedHelper> Ramp;  // nil until LoadSpeeds
  TRefPtr<TFrameSource> Source;

  // Makes or reloads the ramp; then the frame rate becomes that of the
  // output time line (same frame count over the output duration). True when
  // the ramp was made or changed.
  bool LoadSpeeds(TIniList* clip);

  bool ReadFrameAt(double timeMs, TFrameInfo& info) override;
  bool ReadNextFrame(TFrameInfo& info) override;
  double GetRangeFraction(double startMs, double endMs, double timeMs) override;
  bool GetYUVImage(TYUVImage* image) override;
  bool GetBitmap(TSysBitmap* bitmap) override;
  // By index the inner frame of the same index: only time follows the ramp.
  bool DecodeFrame(int32_t index) override;

 protected:
  void Cleanup() override;
};
