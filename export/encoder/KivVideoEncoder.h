// One encoding: one slideshow project into one output video file. Encode2
// sets it up (the render monitor that plays the project on its own thread
// into a render pool, the FFmpeg encoder and muxer on the output file, the
// project's audio) and starts the encoder thread, which pulls the frames in
// order (read from the pool a few frames ahead by a reader thread of its
// own), splits their packed YUV into the planes of the FFmpeg frame, pulls
// audio when the muxer asks, and finishes the file. The progress form polls
// the state through the getters and pauses, resumes or stops it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/threads/tqMonitors.h"
#include "export/encoder/FFMpegEncoder.h"
#include "export/encoder/KivFrameServer3.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqImage.h"
#include "media/tqAudioSource.h"

class TFileStream;

// Packed "R8G8B8" video-range YUV (byte 0 V, 1 U, 2 Y) into planes. Sizes
// are even. 4:2:0 and NV12 take the chroma of each 2 x 2 block's top-left
// pixel, 4:2:2 that of each pair's left pixel.
void SplitYUV420P(TSysBitmap* source, uint8_t* y, uint8_t* u, uint8_t* v, int32_t yLineSize, int32_t chromaLineSize);
void SplitNV12(TSysBitmap* source, uint8_t* y, uint8_t* uv, int32_t yLineSize, int32_t uvLineSize);
void SplitYUV422P(TSysBitmap* source, uint8_t* y, uint8_t* u, uint8_t* v, int32_t yLineSize, int32_t chromaLineSize);
// Video-range YUV back to RGB (BT.601) for the preview.
void YUV24ToRGB24(TSysBitmap* source, TSysBitmap* target);
// 0 below 0, 255 above 255, else truncated.
uint8_t ClampToByte(double v);

// An FFmpeg frame owned by its holder.
struct TAVFrameFree {
  void operator()(AVFrame* frame) const;
};
using TAVFramePtr = std::unique_ptr<AVFrame, TAVFrameFree>;

// Reads the frames of an encoding from the render monitor, in order, ahead
// of the encoder thread, straight from the render pool's slots into frames
// of the encoder's format (its planes filled by Fill): a queue of a few
// frames behind the render pool, so that neither the render thread nor the
// video encoder stalls while the other is slow for a moment (x264 takes
// frames in bursts when its frame threads free up). Each
// rendered frame (2.7 MB at 1280 x 720) is so read once, not copied first.
class TFrameReadAhead : public TActiveMonitor {
 public:
  // A frame with buffers of the encoder's format and size, for Fill.
  using TAcquire = std::function<TAVFramePtr()>;
  // The frame's planes from the rendered frame; false when they cannot be.
  using TFill = std::function<bool(TSysBitmap* rendered, AVFrame* frame)>;
  TFrameReadAhead(TRenderMonitor* monitor, int32_t total, int32_t depth, TAcquire acquire, TFill fill)
      : Monitor(monitor), Total(total), Depth(depth < 1 ? 1 : depth), Acquire(std::move(acquire)), Fill(std::move(fill)) {}
  bool Start() { return TActiveMonitor::Start([this] { Run(); }); }
  // The next frame in order, waiting until it has been read; false when the
  // reading failed (the pool was stopped), ended or was stopped.
  bool Take(TAVFramePtr& frame);

 protected:
  void Cleanup() override;

 private:
  void Run();

  TRenderMonitor* Monitor;  // outlives this: the encoder ends the reading first
  int32_t Total;
  int32_t Depth;
  TAcquire Acquire;
  TFill Fill;
  std::deque<TAVFramePtr> Ready;
  bool Ended = false;
};

// The frames a read-ahead asked to keep asked frames of frameBytes each
// holds: asked, but no more than fit in ReadAheadBudgetBytes (about the
// eight frames of a 1280 x 720 encoding), and at least two, so that the
// encoder can take one while the next is read. Larger frames would only
// hold more memory: x264's bursts are counted in frames, and they are
// covered by a few.
constexpr int64_t ReadAheadBudgetBytes = int64_t{12} << 20;
int32_t ReadAheadFrames(int32_t asked, int64_t frameBytes);

// The file an encoding writes until it is complete: beside the output, with
// a hidden name and the output's extension ("/v/.a.partial.mp4" for
// "/v/a.mp4"), so that the output's name only ever holds a finished file.
String PartialOutputFileName(const String& outputFile);

// The frame sizes and rates an encoding takes: what the video encoders
// accept on a side, a pixel budget that keeps the frame buffers of the road
// (render pool, read-ahead, encoder look-ahead) within a machine's memory,
// and rates of one frame in a thousand seconds up to a thousand a second.
constexpr int32_t MaxFrameSide = 16384;
constexpr int64_t MaxFramePixels = int64_t{8192} * 4320;
constexpr double MinFrameRate = 0.001;
constexpr double MaxFrameRate = 1000;
// Empty when the size and rate are within those bounds (and the size is
// even, as 4:2:0 needs), else what is wrong.
String CheckFrameBounds(int32_t width, int32_t height, int32_t rateNumerator, int32_t rateDenominator);

class TKivEncoder : public TActiveMonitor {
 public:
  TKivEncoder() = default;

  bool Encode2(const String& projectFile, const String& outputFile, const String& videoCodec,
               const String& audioCodec, const String& videoOptions, const String& qualityTemplate,
               const TSize& frameSize, int32_t rate, int32_t rateNumerator, int32_t rateDenominator,
               int32_t audioBitRate, int32_t audioSampleRate, int32_t lengthLimit, bool qualityMode, bool lossless,
               bool interlaced, bool fieldOrder, bool lineAveraging, bool fill, bool colorCorrection,
               bool probeOnly);
  void Stop();
  void SetPaused(bool paused);
  bool IsPaused();
  double GetProgress();
  uint32_t GetElapsedMs();
  bool IsFinished();
  // Set after the last frame, and also by a stop.
  bool IsAllFramesSent();
  // Every frame sent, the file closed without error, and no stop.
  bool IsCompleted();
  bool IsFirstPass();
  // Why the encoding could not start or did not complete, in one line for
  // the user ("cannot write /v/a.mp4: read-only file system"); empty while
  // nothing failed.
  String GetErrorText();
  // A new image of the last frame (RGB), or nil when there is no new one.
  TImage* GetPreviewImage();

  // The callbacks.
  bool ReadVideoFrame(TFFEncoder* encoder, AVFrame* frame, int32_t index);
  int32_t ReadAudio(TFFEncoder* encoder, void* buffer, int32_t byteCount);
  void FirstPassProgress(double pass, double overall, TSysBitmap* preview);
  bool SetAudioFormat(const TAudioFormat& format);

  void Terminate() override;

  // Frames read from the render pool ahead of the encoder thread; 0 has the
  // frame callback read each one itself. Set before Encode2.
  int32_t ReadAheadDepth = DefaultReadAheadFrames;
  static constexpr int32_t DefaultReadAheadFrames = 8;

  // For tests and the benchmark.
  TFFEncoder* FFEncoder() const { return FF.get(); }
  TRenderMonitor* RenderMonitor() const { return Monitor.get(); }
  int32_t TotalFrames() const { return Total; }
  int32_t Duration() const { return Duration_; }
  bool Transposed() const { return Transpose; }
  // Waits for the encoder thread (at once when none runs).
  void WaitForEnd() { WaitFor(); }

 protected:
  void Cleanup() override;

 private:
  void EncodeLoop();
  void FinishEncoding();
  void UpdateElapsed();
  // Waits without the monitor until not paused or stopped.
  void WaitWhilePaused();
  TRefPtr<TSysBitmap> AcquireFrameBitmap(int32_t width, int32_t height);
  void ReleaseFrameBitmap(TRefPtr<TSysBitmap> bitmap);
  bool FillFrame(TSysBitmap* source, AVFrame* frame);
  // FillFrame from a rendered frame, turned first for a portrait output.
  bool FillFromRendered(TSysBitmap* rendered, AVFrame* frame);
  // A frame of the encoder's format for the read-ahead, from FramePool or
  // new; nil when none can be had.
  TAVFramePtr AcquireFrame();
  // The read-ahead keeps a copy of a rendered frame for the preview when
  // none is waiting to be shown.
  void KeepPreview(TSysBitmap* rendered);
  // Stops the frame read-ahead and waits for its thread.
  void EndReadAhead();
  // Opens the partial file of the output (see PartialOutputFileName), taking
  // its lock: a partial file left by a killed run is taken over and cut; one
  // that a running encoding holds is refused.
  bool OpenPartialOutput(const String& outputFile);
  // Closes and deletes the partial file; the output's name is not touched.
  void DiscardOutput();
  // Puts the complete partial file in the output's place.
  bool PublishOutput();
  // Keeps the first reason of a failure; answers false for the caller.
  bool Fail(const String& reason);

  TRefPtr<TFFEncoder> FF;
  TRefPtr<TRenderMonitor> Monitor;
  TRefPtr<TFrameReadAhead> ReadAhead;
  TRefPtr<TAudioSource> Audio;
  int32_t FrameWidth = 0;
  int32_t FrameHeight = 0;
  TRefPtr<TFileStream> Output;
  String OutputFile;
  String PartialFile;
  String ErrorText;
  TRefPtr<TSysBitmap> LastFrame;
  std::vector<TRefPtr<TSysBitmap>> BitmapPool;
  TRefPtr<TSysBitmap> Rotated;  // the thread that fills the frames only
  // The encoder's frames: format and size, frames the read-ahead fills
  // again (under the monitor), and the shell that swaps a filled frame's
  // buffers into the encoder's (encoder thread only).
  int32_t FrameFormat = -1, EncodedWidth = 0, EncodedHeight = 0;
  std::vector<TAVFramePtr> FramePool;
  TAVFramePtr SwapShell;
  double Progress = 0;
  double FirstPassShare = 0;
  uint32_t StartTick = 0;
  uint32_t FinalElapsed = 0;
  uint32_t Elapsed = 0;
  uint32_t ElapsedAtPause = 0;
  bool Finished = false;
  bool Paused = false;
  bool AllFramesSent = false;
  bool AllFramesDone = false;
  bool Completed = false;
  bool Stopped = false;
  bool FirstPass = false;
  bool Transpose = false;
  bool SemiPlanar = false;
  bool Planar422 = false;
  int32_t Duration_ = 0;
  int32_t Total = 0;
  double FrameRate = 0;
  bool ProbeOnly = false;

  // The pause gate: the callbacks sleep here, not in the monitor, so that a
  // paused encoder costs no wake-ups while the other threads take the lock.
  std::mutex GateMutex;
  std::condition_variable GateChanged;
  bool GatePaused = false;
};
