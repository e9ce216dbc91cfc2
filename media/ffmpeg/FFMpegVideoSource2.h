// The frame source of every video file FFmpeg can open: TVideoSource2 wraps
// the FFmpeg video decoder and serves frames by time and by index, with the
// denoise and stabilisation filter chains of "videofilters.ini" in front of
// its output. It decides per source whether to decode on the graphics
// hardware (at most 10 sources at once) and on how many threads, and falls
// back to software decoding when hardware decoding fails.
//
// Stabilisation runs in two passes: RunStabilizationAnalysis writes a
// transform file for a video into a work folder of the process, and a source
// opened with DoStabilize applies it. Transform files are keyed by the
// video's full path, size and modification time, so two different files of
// the same name never share one, and a changed file is analysed anew.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"
#include "imaging/SysBitmap.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "media/ffmpeg/FFMpegUtils2.h"
#include "media/tqVideoSource.h"

// The extensions that always go to FFmpeg.
extern const char16_t* const FFmpegVideoExtensions;
// Where "videofilters.ini" is read from; empty (the default) means the
// program's own folder.
extern String VideoFiltersFolder;
// The settings file of the filter chains, section "Main".
String VideoFiltersFileName();

class TVideoSource2 : public TFrameSource {
 public:
  // Opens the decoder at once; without success Decoder stays nil (and an
  // owned stream is freed).
  TVideoSource2(TStream* stream, bool ownsStream, const String& fileName, const TVideoExtParams& ext);

  String FileName;
  int64_t StreamStart = 0;
  TStream* Stream = nullptr;  // held by OwnedStream when the source owns it
  bool OwnsStream = false;
  TRefPtr<TIniFile> Filters;
  bool UseHardware = false;  // decodes with hardware and holds a slot
  bool FirstFrameDecoded = false;
  bool DoStabilize = false;
  String FilterString;
  bool DoDenoise = false;
  int32_t StabilizeStrength = 0;
  int32_t DenoiseStrength = 0;
  int32_t Zoom = 0;
  int32_t FailureCount = 0;  // failed frame requests since the last seek
  bool MultiThreaded = false;
  bool ForEncoder = false;
  bool ParamsOnly = false;
  TRefPtr<TFFMpegVideo> Decoder;
  double FrameDurationUs = 0;
  double FramesPerUs = 0;
  int32_t DecodedIndex = -1;   // the frame the decoder holds; -1 none
  // The decoder still holds the stream's first frame, decoded on opening,
  // and has not moved since: a read at its time needs no seek.
  bool HoldsOpeningFrame = false;
  int32_t LastIndexLimit = 0;  // the last frame, once a request ran past it; 0 none
  TFFConvertorCache YUVConvertor;
  TFFConvertorCache BitmapConvertor;
  TFFConvertorCache RGBAConvertor;

  // The frame whose display interval holds the time.
  bool ReadFrameAt(double timeMs, TFrameInfo& info) override;
  bool ReadNextFrame(TFrameInfo& info) override;
  bool GetYUVImage(TYUVImage* image) override;
  bool GetBitmap(TSysBitmap* bitmap) override;
  String GetPixelFormatName() override;
  bool IsHardwareDecoded() override;
  // Short steps forward are decoded, longer ones sought; an index past the
  // end gives the last frame.
  bool DecodeFrame(int32_t index) override;

  // The filter description the decoder gets.
  String BuildFilterString();
  bool OpenDecoder(TStream* stream, const String& fileName);

 protected:
  void Cleanup() override;

 private:
  TRefPtr<TStream> OwnedStream;
  void FillFrameInfo(TFrameInfo& info);
  void FreeDecoder();
  bool SeekToIndex(int32_t& index);
};

// The process-wide hardware decoding slots (at most 10 taken).
bool AcquireHardwareSlot();
void ReleaseHardwareSlot();
int32_t HardwareSlotsInUse();
// The decoder threads of a source: the processor count for a codec that
// decodes on hardware when several threads are wanted, else 1; 8 becomes 6.
// A source for an encoder takes at most 8.
int32_t VideoDecodeThreadCount(bool hardwareCodec, bool multiThreaded, int32_t processors, bool forEncoder = false);

// The source factory and the supported-file test of this unit, and their
// registration in the hook chain (once; later calls do nothing).
TFrameSource* CreateFFmpegVideoSource(TStream* stream, bool ownsStream, const String& fileName,
                                      const TVideoExtParams& ext);
bool IsFFmpegVideoFile(const String& fileName);
void RegisterFFmpegVideoSource();

// The transform file of a video: a path in this process's transform folder,
// the same for every call with the same file (same full path, size and
// modification time).
String GetTransformFileName(const String& fileName);
// The transform folder, a work folder made on first use (trailing "/").
String GetTransformFolder();
// A path as a value inside a filter graph description: ":" becomes "\\:",
// "\" becomes "\\\\", the graph's separators "," ";" "[" "]" get one
// backslash and "'" becomes "\\\'".
String EscapeFilterPath(const String& path);
String AppendEscapedFilterPath(const String& prefix, const String& path);

// Fraction of the pass done (may exceed 1 at the end) and the preview; the
// answer says whether to go on.
using TStabilizationProgress = std::function<bool(double fraction, TSysBitmap* preview)>;
// The first stabilisation pass over a video: its frames from firstFrame to
// lastFrame go through filterPrefix + transformPath (an analysis filter
// that takes ":result="), which writes the transform file when the pass
// ends. True when the pass ran to its end.
bool RunStabilizationAnalysis(const String& fileName, const String& transformPath, const String& filterPrefix,
                              int32_t previewWidth, int32_t previewHeight, int32_t firstFrame, int32_t lastFrame,
                              double startTimeMs, const TStabilizationProgress& progress);
