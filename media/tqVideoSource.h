// The interface through which the system gets video frames: the YUV image a
// decoded frame is copied into, the abstract video source (frames by time),
// the abstract frame source (frames by index), the records that describe a
// video file and the options for opening it, the chain of source factories,
// and the process-wide cache of file parameters.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/containers/tqLists.h"
#include "core/io/tqStream.h"
#include "core/threads/tqMonitors.h"
#include "imaging/SysBitmap.h"

struct TVideoParams {
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t AspectKind = 0;  // 0 other, 1 the frame is 4:3, 2 it is 16:9
  bool Interlaced = false;
  bool TopFieldFirst = false;
  double FrameRate = 0;  // frames per second; 0 when the stream gives none
  int32_t RateNumerator = 1;
  int32_t RateDenominator = 1;
  bool IsRGB = false;  // one packed RGBA plane instead of Y, U and V
  bool IsBT2020 = false;
  // The YUV matrix the frames are decoded by: 0 BT.601, 1 BT.709, 2 BT.2020
  // (the numbers of the float colour converters), by the stream's tag or,
  // untagged, by its size.
  uint8_t YUVMatrix = 1;
  bool Is10Bit = false;
  int32_t LoopDurationMs = 0;
  int32_t FrameCount = 0;
  String CodecClass;  // "MPEG2", "MPEG4", "H264", "VP9", "HEVC", "OTHER", "GIF"
  // How the picture is shown (the stream's display matrix): flipped left to
  // right when Mirrored, then turned Rotation degrees clockwise.
  int32_t Rotation = 0;
  bool Mirrored = false;

  // FrameCount * 1000 / FrameRate (0 unless the rate is above 0).
  double DurationMs() const;
  // (FrameCount / FrameRate) * 1000 rounded (halves to even); 0 likewise.
  int64_t DurationMsRounded() const;
};

// Every field zero or empty except the rate fraction 1/1.
extern const TVideoParams DefaultVideoParams;

struct TVideoExtParams {
  bool UseHardware = false;
  bool MultiThreaded = false;
  // The frames go to an encoder, not to a screen: the decoder needs only to
  // keep ahead of the encoder, which has the processors' other threads.
  bool ForEncoder = false;
  // Opened for its parameters only, never read: the first frame is the
  // first one decoded, drained at once, not the first one shown, so that a
  // decoder that reorders frames does not decode the frames it would hold
  // back first (three frames of a 4K stream with B-frames, a tenth of a
  // second). Such a source is not put into the parameter cache.
  bool ParamsOnly = false;
  String FilterString;  // replaces the built-in filter chain when not empty
  bool DoStabilize = false;
  bool DoDenoise = false;
  int32_t StabilizeStrength = 0;  // 1 strong, 2 tripod, else medium
  int32_t DenoiseStrength = 0;    // 1 strong, else medium
  int32_t Zoom = 0;
};

extern const TVideoExtParams DefaultVideoExtParams;

struct TFrameInfo {
  int32_t Index = -1;  // -1 when the source does not number its frames
  double Time = 0;     // start of the frame, ms of the source's time line
  double NextTime = 0;
  bool IsLast = false;
};

// Plane indexes of a TYUVImage.
enum : int32_t {
  YUVPlaneY = 0,
  YUVPlaneU = 1,
  YUVPlaneV = 2,
  YUVPlaneGrey = 3,
  YUVPlaneRGBA = 4,
};

// An image of Y, U and V planes, or of one RGBA or grey plane; also the lock
// that whoever fills or reads it holds.
class TYUVImage : public TMonitor {
 public:
  TYUVImage(int32_t width, int32_t height) : Width(width), Height(height) {}

  bool IsRGBA = false;
  bool IsGrey = false;
  int32_t Width = 0;
  int32_t Height = 0;

  // The bitmap of plane 0 (Y), 1 (U), 2 (V), 3 (grey) or 4 (RGBA), or nil.
  virtual TSysBitmap* GetPlane(int32_t plane) = 0;
  // Hands back a plane got by GetPlane; true when it was that plane.
  virtual bool ReleasePlane(int32_t plane, TSysBitmap* bitmap) = 0;
  // The planes now hold a new frame.
  virtual void Commit() = 0;

  // Images whose plane bitmaps are larger than the picture (room for the
  // texels that filtered sampling reads past the edge) repeat each row's
  // last picture byte and the last picture row into that room when the
  // plane comes back. PlanePicture gives the picture part of the plane's
  // bitmap they repeat from (0 x 0: the image repeats nothing); a writer that
  // wrote the repeat with the rows (PadPlaneBitmap's bytes) calls
  // PlaneEdgesWritten before handing the plane back, and the image leaves it.
  virtual TSize PlanePicture(int32_t plane, const TSysBitmap* bitmap) const;
  virtual void PlaneEdgesWritten(int32_t plane);
};

class TVideoSource : public TRefObject {
 public:
  TVideoParams Params;

  double GetDurationMs() const { return Params.DurationMs(); }

  // Makes the frame that shows at a time current; the base answers false.
  virtual bool ReadFrameAt(double timeMs, TFrameInfo& info);
  virtual bool ReadNextFrame(TFrameInfo& info) = 0;
  // (time - start) / (end - start) when that lies in (0, 1]; otherwise 0.
  virtual double GetRangeFraction(double startMs, double endMs, double timeMs);
  virtual bool GetYUVImage(TYUVImage* image) = 0;
  virtual bool GetBitmap(TSysBitmap* bitmap) = 0;
  virtual String GetPixelFormatName();
  virtual bool IsHardwareDecoded();
};

// A source that decodes by frame index and does the index arithmetic here.
class TFrameSource : public TVideoSource {
 public:
  TRefPtr<TList> OwnedObjects;
  double FrameDuration = 0;
  int32_t CurrentIndex = 0;

  bool ReadFrameAt(double timeMs, TFrameInfo& info) override;
  bool ReadNextFrame(TFrameInfo& info) override;

  virtual double GetFrameTime(int32_t index, bool& isLast);
  virtual bool DecodeFrame(int32_t index) = 0;
  virtual int64_t TimeToFrame(double timeMs);
  virtual bool ReadFrame(int32_t index, TFrameInfo& info);

  // Objects that live exactly as long as the source (freed with it).
  TList* GetOwnedObjects();

 protected:
  void Cleanup() override;
};

// The source factory chain. A registering unit keeps the hook it replaces and
// hands on what it cannot serve. With ownsStream the factory takes the stream
// over (also when it fails).
using TVideoSourceFactoryFunc = TFrameSource* (*)(TStream* stream, bool ownsStream, const String& fileName,
                                                  const TVideoExtParams& ext);
using TVideoSourceSupportedFunc = bool (*)(const String& fileName);
extern TVideoSourceFactoryFunc VideoSourceFactory;
extern TVideoSourceSupportedFunc VideoSourceSupported;

TFrameSource* CreateVideoSourceEx(TStream* stream, bool ownsStream, const String& fileName, const TVideoExtParams& ext);
TFrameSource* CreateVideoSource(TStream* stream, bool ownsStream, const String& fileName);

// The parameters of a video file, decoded once per file version and cached;
// DefaultVideoParams when the file is missing or cannot be opened.
void GetVideoFileParams(TVideoParams& params, const String& fileName);
// The cache key of a file: its name, ":" and its last-write time (to the
// second), as UTF-8.
std::string VideoParamsCacheKey(const String& fileName);
// Adds the parameters under the key unless the key is present.
void AddVideoParamsToCache(const std::string& key, const TVideoParams& params);
// Looks the key up; false when absent.
bool FindVideoParamsInCache(const std::string& key, TVideoParams& params);
