// The rendering half of one encoding: opens the task's project, works out
// the length and the placement of the picture in the output frame, and
// renders frame after frame on its own thread into a render pool of up to
// three slots, from which the encoder thread reads them. Optionally it first
// runs the stabilisation analysis over the project's clips.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/threads/tqMonitors.h"
#include "export/encoder/KivEncoderQueue.h"
#include "export/encoder/KivVideoTransform2.h"
#include "imaging/SysBitmap.h"
#include "imaging/geometry/tqFloatTypes.h"

class TIniFile;
class TRenderMonitor;

// Where the picture goes: the rectangle of the output frame it lands in, the
// size it is rendered at and the float rectangle the show is drawn into.
struct TRenderPlacement {
  TRect TargetRect;
  TSize RenderSize;
  TFloatRect DrawRect;
};
// Fit: the screen fitted inside the frame, centred, with bars. Fill: the
// screen covering the frame, centred and cut at its edges.
TRenderPlacement ComputeRenderPlacement(const TSize& screen, const TSize& frame, bool fill);

// Pass fraction, overall fraction, preview (RGB).
using TFirstPassCallback = std::function<void(double pass, double overall, TSysBitmap* preview)>;
// The stabilisation analysis of one clip (file, result file, filter prefix,
// preview size, first and last frame, start time, progress); holds the
// media layer's analysis, replaceable for tests.
using TFirstPassRunner =
    std::function<bool(const String& fileName, const String& resultFile, const String& filterPrefix,
                       int32_t previewWidth, int32_t previewHeight, int32_t firstFrame, int32_t lastFrame,
                       double startMs, const std::function<bool(double, TSysBitmap*)>& progress)>;
extern TFirstPassRunner RunFirstPassHook;

using TRenderFinishHandler = std::function<void(TRenderMonitor* monitor)>;

// The ranges of a project the render monitor takes: a show is rendered frame
// by frame and every slide is walked, so a stored count or length far beyond
// any real show (a day, ten thousand slides) is a broken file, not a task.
constexpr int32_t MaxProjectSlides = 10000;
constexpr int32_t MaxProjectDurationMs = 24 * 60 * 60 * 1000;

class TRenderMonitor : public TActiveMonitor {
 public:
  TRenderMonitor();

  // Opens the project and starts the render thread; false (nothing started)
  // when the project cannot be opened or its show cannot be made.
  bool Setup(const String& projectFile, const TSize& frameSize, const TSize& sourceSize, int32_t lengthLimit,
             double frameRate, bool interlaced, bool lineAveraging, bool fieldOrder, bool colorCorrection, bool fill,
             bool probeOnly);
  // Frame index into target, waiting until it is rendered; false when the
  // pool was stopped.
  bool ReadFrame(int32_t index, TSysBitmap* target);
  // The same in place: read gets the pool's slot holding the frame, valid
  // during the call only.
  bool ReadFrameInPlace(int32_t index, const std::function<void(TSysBitmap* frame)>& read);
  // Stops the pool (waking both sides), then sets the stop flag.
  void Terminate() override;
  // Releases the pools, the target bitmap, the project, the transform and
  // the post box. Only after the render thread has ended.
  void FreeObjects();

  int32_t Duration() const { return Duration_; }
  double FrameRate() const { return FrameRate_; }
  const TRenderPlacement& Placement() const { return Placement_; }
  TIniFile* Project() const { return Project_.get(); }
  TKivVideoTransform* Transform() const { return Transform_.get(); }
  TRenderPool* ReaderPool() const { return ReaderPool_.get(); }
  // Frames written into the pool so far.
  int32_t FramesRendered();

  // Why Setup failed, in a few words for the user; empty after a set-up
  // that worked.
  String ErrorText;
  TFirstPassCallback FirstPassCallback;
  TRenderFinishHandler FinishHandler;
  // The slots of the pool rendered into in this process (1 to 3, set
  // before Setup); a pool shared with another process always has three,
  // which both sides take for granted.
  int32_t PoolSlots = RenderPoolMaxSlots;
  // Off by default; nothing in this program switches it on.
  bool FrameServerMode = false;
  String SharedPoolName;

 protected:
  void Cleanup() override;

 private:
  void RenderLoop();
  void RenderFrame(int32_t slot);
  void RunFirstPasses();
  void HandlePost(uint32_t message, TRefObject* object);

  TRefPtr<TRenderPool> WriterPool;
  TRefPtr<TRenderPool> ReaderPool_;
  TRefPtr<TPostBox> PostBox;
  // The writer pool's slots, each a view of the placement's target
  // rectangle; the last one drawn into holds the last picture drawn (-1:
  // none yet, the picture is video black).
  TRefPtr<TSysBitmap> SlotViews[RenderPoolMaxSlots];
  int32_t LastDrawnSlot = -1;
  int32_t Duration_ = 0;
  double FrameRate_ = 0;
  bool Interlaced = false;
  TRefPtr<TKivVideoTransform> Transform_;
  TRenderPlacement Placement_;
  TRefPtr<TIniFile> Project_;
  int32_t FrameIndex = 0;
  bool FrameRendered = false;
  double FirstPassTotal = 0;
  double FirstPassDone = 0;
  double FirstPassCurrent = 0;
};
