// Decoding a video ahead of the show on a worker thread, so that drawing
// never waits for the decoder while the show plays forward.
//
// One TVideoFrameExtractor serves one video source. Its five frames circulate
// between three queues: the worker decodes into free frames and hands them
// over as ready; the consumer (drawing or show thread) moves ready frames to
// current, picks the frame (or two frames, to blend) around its time, and
// sends spent frames back to free. Seeking is asked by the consumer and done
// by the worker; a generation number discards frames decoded for a position
// that was given up. The factory makes the frames and keeps the extractors it
// made, freeing each once its worker has ended.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "core/threads/tqMonitors.h"
#include "export/seams/ExportSeams.h"
#include "media/tqVideoSource.h"

class TVideoFrameExtractor;

class TVideoFrame : public TRefObject {
 public:
  // Copies the source's video parameters.
  explicit TVideoFrame(TVideoSource* source);

  TFrameInfo Info;
  TVideoParams Params;
  int32_t SequenceNumber = 0;
  bool SeekFrame = false;
  int32_t Generation = 0;
  // Drawers holding the frame (TVideoFrameHold); under the extractor's
  // monitor. The worker never decodes into a held frame.
  int32_t DrawHolds = 0;

  // Takes the picture the source holds after its last decode into the
  // frame's own picture. The base frame has no picture and answers true.
  virtual bool ReadImage(TVideoSource* source);
};

using TVideoFrameQueue = std::deque<TRefPtr<TVideoFrame>>;

class TVideoFrameFactory : public TVideoFrameFactorySeam {
 public:
  TVideoFrameFactory() = default;

  // The extractors made here. The factory holds the one reference of each:
  // a consumer uses its pointer until it calls TVideoFrameExtractor::Reset.
  std::vector<TVideoFrameExtractor*> Extractors;

  // A new frame for the source (the base makes frames without a picture).
  virtual TRefPtr<TVideoFrame> CreateFrame(TVideoSource* source);

  // A started extractor over the source (which it takes a reference of), or
  // nil without a source; then frees extractors whose workers have ended.
  TVideoFrameExtractor* CreateExtractor(TVideoSource* source, double startMs);
  // all: stops every worker, waits for each and frees every extractor;
  // otherwise frees those that were told to stop and have ended.
  void CollectExtractors(bool all);

  void AddExtractor(TVideoFrameExtractor* extractor);
  void RemoveExtractor(TVideoFrameExtractor* extractor);

 protected:
  void Cleanup() override;
};

class TVideoFrameExtractor : public TActiveMonitor {
 public:
  static constexpr int32_t FrameCount = 5;

  // Registers with the factory and makes the frames; Start runs the worker.
  TVideoFrameExtractor(TVideoFrameFactory* factory, TVideoSource* source, double startMs);

  TVideoFrameFactory* Factory = nullptr;  // cleared when the factory lets go
  TRefPtr<TVideoSource> Source;

  // The consumer's positioning call; asks for a seek when the time lies
  // outside the decoded window.
  void SetTime(double t);
  // Advances to the time without ever asking for a seek; answers the blend
  // weight of the second current frame.
  float Update(double t);
  // Whether the frame for the time is there.
  bool IsReady();
  // Blocks until IsReady, the end of the stream or the worker's end;
  // answers IsReady.
  bool WaitReady();
  // Blocks until the frame for the time is settled, without waiting for the
  // decode-ahead to fill: the first current frame is of the position asked
  // for and the frame after it is there too (a frame's end is known only
  // from its successor's start; the length a source gives a frame read by
  // time is a guess), or the stream ends with it; or the worker has ended.
  // What a single drawing of the time needs. Answers whether the frame for
  // the time is there.
  bool WaitFrameSettled();
  void SetInterpolate(bool interpolate);
  // The current frame at the index, nil outside.
  TVideoFrame* GetCurrentFrame(int32_t index);
  // The current frame at the index held for drawing (empty outside): a seek
  // from another thread may send it back to the free frames meanwhile, but
  // the worker decodes into it only once the hold has ended.
  class TVideoFrameHold HoldCurrentFrame(int32_t index);
  int32_t CurrentFrameCount();
  // The consumer gives the extractor up: the worker stops, the factory frees
  // the extractor once it has ended. The pointer must not be used after.
  void Reset();

  // Read by consumers under the monitor or from their own thread.
  bool GetInterpolate();
  float GetBlend();
  int32_t GetChangeCount();
  int32_t GetGeneration();
  bool GetEndOfStream();
  bool GetSeekRequested();

  // The worker's next sequence number (1 to 2147483647, then 1 again); may
  // be set under the monitor.
  int32_t SequenceCounter = 1;

  // Starts the worker (once).
  bool StartWorker();

 protected:
  void Cleanup() override;

 private:
  void Execute();
  friend class TVideoFrameHold;
  // Under the monitor, in the worker: the first free frame that no drawer
  // holds, numbered and stamped with the generation; nil when there is none.
  TRefPtr<TVideoFrame> TakeFreeFrame();
  bool HasFreeFrame() const;
  // A decode that raises counts as a failed one.
  bool Decode(TVideoFrame* frame, bool seek, double seekTime);
  void FreeSpareFrames(TRefPtr<TVideoFrame>& cur);
  float UpdateLocked(double t);
  bool IsReadyLocked();
  bool IsFrameSettledLocked();
  // Under the monitor, waits until the test (a ...Locked check) holds or the
  // worker can deliver nothing more; answers the test.
  bool WaitUntil(bool (TVideoFrameExtractor::*reached)());
  static void AppendJoined(TVideoFrameQueue& queue, TRefPtr<TVideoFrame> frame);

  TVideoFrameQueue FreeFrames, ReadyFrames, CurrentFrames;
  double Time = 0;
  double Duration = 0;
  bool SeekRequested = false;
  int32_t Generation = 0;
  bool Ready = false;
  bool EndOfStream = false;
  bool Interpolate = false;
  float Blend = 0;
  int32_t ShownNumber = 0;
  float ShownBlend = 0;
  int32_t ChangeCount = 0;
};

// A drawer's hold on one frame of an extractor, for the length of a draw:
// the frame's picture is not decoded into while the hold lives. The hold
// keeps the frame and its extractor alive.
class TVideoFrameHold {
 public:
  TVideoFrameHold() = default;
  TVideoFrameHold(TVideoFrameHold&& other) noexcept = default;
  TVideoFrameHold& operator=(TVideoFrameHold&& other) noexcept;
  TVideoFrameHold(const TVideoFrameHold&) = delete;
  TVideoFrameHold& operator=(const TVideoFrameHold&) = delete;
  ~TVideoFrameHold() { Reset(); }

  TVideoFrame* get() const { return Frame_.get(); }
  explicit operator bool() const { return static_cast<bool>(Frame_); }
  // Ends the hold (the worker may take the frame again).
  void Reset();

 private:
  friend class TVideoFrameExtractor;
  TRefPtr<TVideoFrameExtractor> Extractor_;
  TRefPtr<TVideoFrame> Frame_;
};
