/*
 * Renders a project's show frame by frame into a render pool from which an encoder reads. Setup
 * opens the project, works out where the picture lies in the frame, makes the pool and starts
 * RenderLoop. Outside FrameServerMode one pool serves both sides; in that mode an empty
 * SharedPoolName creates a shared pool that is only read here, while a given name opens that pool
 * and renders into it. RenderLoop takes a slot, draws into it and publishes it, following the
 * reader's seeks. FrameIndex and FrameRendered are accessed under the monitor's lock.
 */
#include "export/encoder/KivFrameServer3.h"

#include <cmath>

#include "core/base/zqTypes.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "export/encoder/RoadTrace.h"
#include "imaging/tqPixelFormat.h"
#include "media/ffmpeg/FFMpegVideoSource2.h"
#include "media/tqVideoSource.h"

namespace {

// Under the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundHalfEven(float v) { return static_cast<int32_t>(std::nearbyint(v)); }

// The bytes of a pixel are V, U, Y, so black is 128, 128, 16 and not zero.
void FillVideoBlack(TSysBitmap* b) {
  for (int32_t y = 0; y < b->Height; ++y) {
    uint8_t* p = b->Row8(y);
    for (int32_t x = 0; x < b->Width; ++x, p += 3) {
      p[0] = 128;
      p[1] = 128;
      p[2] = 16;
    }
  }
}

}  // namespace

TFirstPassRunner RunFirstPassHook = [](const String& fileName, const String& resultFile, const String& filterPrefix,
                                       int32_t previewWidth, int32_t previewHeight, int32_t firstFrame,
                                       int32_t lastFrame, double startMs,
                                       const std::function<bool(double, TSysBitmap*)>& progress) {
  return RunStabilizationAnalysis(fileName, resultFile, filterPrefix, previewWidth, previewHeight, firstFrame,
                                  lastFrame, startMs, progress);
};

// Without fill, the target is the centred part of the frame that the fitted picture covers:
// 1440x1080 in 1920x1080 gives 240, 0, 1680, 1080. With fill, the target is the whole frame and
// the drawing rectangle overhangs it: a covering size of 1920x1440 gives a top of -180 and a
// bottom of 1260.
TRenderPlacement ComputeRenderPlacement(const TSize& screen, const TSize& frame, bool fill) {
  TRenderPlacement p;
  const float W = static_cast<float>(frame.Width), H = static_cast<float>(frame.Height);
  if (!fill) {
    const TSize fitted = FitSizeInto(screen, frame);
    const float fw = static_cast<float>(fitted.Width), fh = static_cast<float>(fitted.Height);
    p.TargetRect = TRect{RoundHalfEven((W - fw) * 0.5f), RoundHalfEven((H - fh) * 0.5f),
                         RoundHalfEven(W * 0.5f + fw * 0.5f), RoundHalfEven(H * 0.5f + fh * 0.5f)};
    p.RenderSize = fitted;
    p.DrawRect = FloatRect(0, 0, fw, fh);
  } else {
    const TSize covered = CoverSize(screen, frame);
    const float cw = static_cast<float>(covered.Width), ch = static_cast<float>(covered.Height);
    p.TargetRect = TRect{0, 0, frame.Width, frame.Height};
    p.RenderSize = covered;
    const float left = (W - cw) * 0.5f, top = (H - ch) * 0.5f;
    p.DrawRect = FloatRect(left, top, left + cw, top + ch);
  }
  return p;
}

TRenderMonitor::TRenderMonitor() {
  if (CreateAppPostBoxHook) {
    // The box belongs to this monitor and is released before it goes, so
    // the handler never sees a dead monitor.
    PostBox = TRefPtr<TPostBox>::Adopt(
        CreateAppPostBoxHook([this](uint32_t message, TRefObject* object) { HandlePost(message, object); }));
  }
}

// Message 0 is what RenderLoop posts when it ends.
void TRenderMonitor::HandlePost(uint32_t message, TRefObject*) {
  if (message == 0 && FinishHandler) FinishHandler(this);
}

// Returns false when rendering cannot start. ErrorText explains failures of the project or its
// show, but stays empty when the frame size is not positive or a pool cannot be made.
bool TRenderMonitor::Setup(const String& projectFile, const TSize& frameSize, const TSize& /*sourceSize*/,
                           int32_t lengthLimit, double frameRate, bool interlaced, bool lineAveraging, bool fieldOrder,
                           bool colorCorrection, bool fill, bool probeOnly) {
  Interlaced = interlaced;
  ErrorText.clear();
  TProgramData* prog = GetProgData();
  bool refused = false;
  TIniFile* opened = nullptr;
  try {
    // The opener raises its open error for a file that cannot be read; a
    // task with such a project fails like one that cannot be used.
    opened = OpenProjectFile(projectFile, IncludeTrailingPathDelimiter(prog->ButtonsFolder()), prog->VersionText(),
                             refused);
  } catch (const std::exception& e) {
    GetDebugLog()->Add(u"Render monitor: " + Utf8ToUnicode(e.what()));
    ErrorText = u"cannot open the project " + projectFile + u": " + Utf8ToUnicode(e.what());
    opened = nullptr;
  }
  // Adopted before the refusal is tested, so a project that was opened but refused is released
  // too.
  Project_ = TRefPtr<TIniFile>::Adopt(opened);
  if (!Project_ || refused) {
    Project_.reset();
    if (refused)
      ErrorText = u"the project " + projectFile + u" is of a newer generation than this program reads";
    else if (ErrorText.empty())
      ErrorText = u"cannot open the project " + projectFile;
    GetDebugLog()->Add(u"Render monitor: cannot open the project " + projectFile);
    return false;
  }
  if (RebaseProjectPathsHook) RebaseProjectPathsHook(Project_.get(), projectFile);
  if (!probeOnly) prog->ProjectOpened(Project_.get());

  TIniFile* doc = Project_.get();
  const TSize screen{TIniFile::ReadInteger(doc, u"Main", u"opt_scr_width", 0),
                     TIniFile::ReadInteger(doc, u"Main", u"opt_scr_height", 0)};
  const int32_t slides = TIniFile::ReadInteger(doc, u"Times", u"opt_slidescount", 0);
  // The show's length is the sync position numbered by the slide count: with 12 slides it is read
  // from opt_synchpos12.
  Duration_ = TIniFile::ReadInteger(doc, u"Times", u"opt_synchpos" + IntToStr(slides), 0);
  if (slides < 0 || slides > MaxProjectSlides || Duration_ > MaxProjectDurationMs) {
    ErrorText = u"the project " + projectFile + u" is out of range: " + IntToStr(slides) + u" slides, " +
                IntToStr(Duration_) + u" ms (at most " + IntToStr(MaxProjectSlides) + u" slides and " +
                IntToStr(MaxProjectDurationMs / 3600000) + u" hours)";
    GetDebugLog()->Add(u"Render monitor: " + ErrorText);
    return false;
  }
  // The limit is in seconds and is compared in 64 bits, since a large one times 1000 would
  // overflow. The 32-bit product is assigned only when it is below the duration, so it fits.
  if (lengthLimit > 0 && static_cast<int64_t>(lengthLimit) * 1000 < Duration_) Duration_ = lengthLimit * 1000;
  if (Duration_ < 0) Duration_ = 0;
  if (frameSize.Width <= 0 || frameSize.Height <= 0) return false;
  FrameRate_ = frameRate;
  Placement_ = ComputeRenderPlacement(screen, frameSize, fill);

  // Must be worked out before the creating branch below fills in SharedPoolName, or that side
  // would pass for the child.
  const bool notChild = !(FrameServerMode && !SharedPoolName.empty());
  Transform_ = MakeRef<TKivVideoTransform>(interlaced, lineAveraging, fieldOrder, colorCorrection, notChild);
  TFileAccessor* accessor = GetFileAccessorHook ? GetFileAccessorHook() : nullptr;
  if (!Transform_->Setup(accessor, doc, fill, Placement_.RenderSize, Placement_.DrawRect)) {
    ErrorText = u"the show of the project " + projectFile + u" cannot be made";
    return false;
  }
  Transform_->ResetOutput();

  if (!FrameServerMode) {
    WriterPool = MakeRef<TThreadRenderPool>(frameSize, PoolSlots);
    ReaderPool_ = WriterPool;
    if (WriterPool->SlotCount() == 0) return false;
  } else if (SharedPoolName.empty()) {
    // The creating side only reads; the child process renders.
    ReaderPool_ = MakeRef<TSharedRenderPool>(String(), frameSize, 3);
    if (ReaderPool_->SlotCount() == 0) return false;
    SharedPoolName = static_cast<TSharedRenderPool*>(ReaderPool_.get())->GetName();
    return true;
  } else {
    // The frame size and the 3 slots must equal the creator's, because each side computes the slot
    // layout from them and does not read it from the header.
    WriterPool = MakeRef<TSharedRenderPool>(SharedPoolName, frameSize, 3);
    if (WriterPool->SlotCount() == 0) return false;
  }
  LastDrawnSlot = -1;
  // The views cover only the target rectangle, so drawing leaves the bars around a fitted picture
  // untouched.
  for (int32_t i = 0; i < WriterPool->SlotCount(); ++i) {
    SlotViews[i] = WriterPool->SlotView(i, Placement_.TargetRect);
    if (!SlotViews[i]) return false;
  }
  // Started last, because the loop uses the transform, the pool and the slot views at once.
  return Start([this] { RenderLoop(); });
}

// False also on the side that opened a pool by name, which has no reader pool.
bool TRenderMonitor::ReadFrame(int32_t index, TSysBitmap* target) {
  TRenderPool* pool = ReaderPool_.get();
  return pool && pool->ReadFrame(index, target);
}

bool TRenderMonitor::ReadFrameInPlace(int32_t index, const std::function<void(TSysBitmap* frame)>& read) {
  TRenderPool* pool = ReaderPool_.get();
  return pool && pool->ReadFrameInPlace(index, read);
}

void TRenderMonitor::Terminate() {
  // The creating side has a pool name too but no writer pool, so it falls through to the reader
  // pool.
  TRenderPool* pool = (FrameServerMode && !SharedPoolName.empty() && WriterPool) ? WriterPool.get() : ReaderPool_.get();
  // The pool is stopped first so that a side waiting for a slot or a frame gives up; otherwise
  // RenderLoop could stay in TakeFreeSlot and not see the termination.
  if (pool) pool->Stop();
  TActiveMonitor::Terminate();
}

// This is the index of the next frame and not a count: after a jump to frame 500 it gives 500.
int32_t TRenderMonitor::FramesRendered() {
  TMonitorLock guard(*this);
  return FrameIndex;
}

// Draws frame FrameIndex into the taken slot and reports success through FrameRendered. The lock
// is held only around the shared fields, not during the slow drawing.
void TRenderMonitor::RenderFrame(int32_t slot) {
  int32_t index = 0;
  {
    TMonitorLock guard(*this);
    index = FrameIndex;
  }
  const double step = 1000.0 / FrameRate_;
  const float duration = static_cast<float>(Duration_);
  const double t1 = ClampFloat(static_cast<float>(index * step), 0, duration);
  // An interlaced frame needs a second time half a frame later: at 25 frames per second, frame 10
  // has 400 ms and 420 ms. Both are kept within the show.
  const double t2 = Interlaced ? ClampFloat(static_cast<float>((index + 0.5) * step), 0, duration) : 0.0;
  // The frame is drawn (read back) straight into its pool slot, saving a
  // copy of every frame. A frame the transform does not draw again shows
  // the last picture drawn, which the slot it went to still holds.
  TSysBitmap* view = SlotViews[slot].get();
  bool drawn = false;
  const bool ok = Transform_->RenderFrame(t1, t2, view, &drawn);
  if (ok && !drawn) {
    if (LastDrawnSlot < 0)
      FillVideoBlack(view);
    else if (LastDrawnSlot != slot)
      view->CopyRect(RectOfSize(view->GetSize()), SlotViews[LastDrawnSlot].get(), TPoint{0, 0}, pmNoPremultiply);
  }
  // Also set when the picture was only copied here: this slot is now the newest holder, while the
  // older one may be overwritten next.
  if (ok) LastDrawnSlot = slot;
  // A failed draw may have left part of a picture in the slot.
  else if (drawn && LastDrawnSlot == slot)
    LastDrawnSlot = -1;
  if (ok) {
    TMonitorLock guard(*this);
    FrameRendered = true;
  } else {
    GetDebugLog()->Add(u"Render Fail at Idx " + IntToStr(index));
  }
}

void TRenderMonitor::RenderLoop() {
  if (FirstPassCallback) RunFirstPasses();
  {
    TMonitorLock guard(*this);
    FrameIndex = 0;
  }
  // The last index is included: 10000 ms at 25 frames per second gives 250, so frames 0 to 250 are
  // rendered. A show of length 0 still gives frame 0.
  const int32_t last = static_cast<int32_t>(Duration_ * FrameRate_ * 0.001);
  for (;;) {
    if (Terminated()) break;
    int32_t index = 0;
    {
      TMonitorLock guard(*this);
      index = FrameIndex;
      FrameRendered = false;
    }
    if (WriterPool->IsStopped() || index > last) break;
    int32_t slot = -1;
    {
      roadtrace::TScope trace(roadtrace::stPoolWrite, index);
      slot = WriterPool->TakeFreeSlot();
    }
    if (slot < 0) break;
    {
      roadtrace::TScope trace(roadtrace::stRender, index);
      RenderFrame(slot);
    }
    bool rendered = false;
    {
      TMonitorLock guard(*this);
      rendered = FrameRendered;
    }
    // Taking the slot took any seek the reader asked for: the frame in hand
    // is stored only when it is still the one the reader wants next.
    int32_t expected = index;
    // If the reader asked for frame 100 while 40 was in hand, the pool's write index is now 100:
    // the test fails, expected becomes 100, and the slot stays free because it is not published. A
    // seek to 40 itself passes, and the frame is used.
    if (rendered && WriterPool->SyncWriteIndex(expected)) {
      WriterPool->PublishSlot(slot);
      TMonitorLock guard(*this);
      // Keeps step with the write index, which PublishSlot has just advanced.
      ++FrameIndex;
      continue;
    }
    if (rendered) {
      TMonitorLock guard(*this);
      FrameIndex = expected;
    }
    GetDebugLog()->Add(u" Jump " + IntToStr(expected) + u", " + IntToStr(last));
  }
  // Posted however the loop ended, so the finish handler also runs after a stop.
  if (PostBox) PostBox->Post(0, nullptr);
}

// Runs the stabilization analysis of each listed clip before rendering, weighting progress by clip
// length in ms.
void TRenderMonitor::RunFirstPasses() {
  const std::vector<TStabilizedClip> clips = ListStabilizedClips(Project_.get());
  if (clips.empty()) return;
  // The show's own length is part of the total, leaving a share for the rendering: a 60000 ms show
  // with one 20000 ms clip ends its first pass at 0.25.
  FirstPassTotal = Duration_;
  TRefPtr<TIniFile> filters = MakeRef<TIniFile>();
  filters->LoadFromFile(GetProgData()->ProgramFolder() + u"videofilters.ini");
  std::vector<TVideoParams> params(clips.size());
  std::vector<double> weights(clips.size());
  for (size_t i = 0; i < clips.size(); ++i) {
    GetVideoFileParams(params[i], clips[i].FileName);
    // Clamped to the file's real length, so a clip marked longer than its file does not distort
    // the progress.
    weights[i] = ClampFloat(static_cast<float>(clips[i].EndMs - clips[i].StartMs), 0,
                            static_cast<float>(params[i].DurationMsRounded()));
    FirstPassTotal += weights[i];
  }
  FirstPassDone = 0;
  for (size_t i = 0; i < clips.size() && !Terminated(); ++i) {
    FirstPassCurrent = weights[i];
    const double rate = params[i].FrameRate;
    const int32_t first = static_cast<int32_t>(clips[i].StartMs * rate * 0.001);
    const int32_t lastFrame = static_cast<int32_t>(clips[i].EndMs * rate * 0.001);
    const String key = clips[i].Mode == 1   ? u"StabilizationFirstPassStrong"
                       : clips[i].Mode == 2 ? u"StabilizationFirstPassTripod"
                                            : u"StabilizationFirstPassMedium";
    const String filter = TIniFile::ReadString(filters.get(), u"Main", key, String()) + u":result=";
    // The preview is small: it only shows that the pass is moving.
    int32_t pw = 320, ph = 180;
    // Keeps the video's proportions at width 320 and makes the height even and at least 2:
    // 1920x800 gives 133, then 132.
    if (params[i].Width > 0 && params[i].Height > 0) ph = std::max(2, 320 * params[i].Height / params[i].Width) & ~1;
    if (!RunFirstPassHook) break;
    try {
      RunFirstPassHook(clips[i].FileName, GetTransformFileName(clips[i].FileName), filter, pw, ph, first,
                             lastFrame, clips[i].StartMs, [this](double p, TSysBitmap* preview) {
                               const double overall =
                                   FirstPassTotal > 0 ? (p * FirstPassCurrent + FirstPassDone) / FirstPassTotal : 0;
                               if (FirstPassCallback) FirstPassCallback(p, overall, preview);
                               // Answering false after termination asks the analysis to stop.
                               return !Terminated();
                             });
    } catch (const std::exception& e) {
      // A clip that cannot be analysed is rendered without its analysis.
      GetDebugLog()->Add(u"First pass of " + clips[i].FileName + u" failed: " + Utf8ToUnicode(e.what()));
    }
    // A failed clip counts as done too, so the overall progress still moves on.
    FirstPassDone += FirstPassCurrent;
  }
}

void TRenderMonitor::FreeObjects() {
  // The views share the pools' rows, so they go before the pools.
  for (auto& v : SlotViews) v.reset();
  WriterPool.reset();
  ReaderPool_.reset();
  Transform_.reset();
  Project_.reset();
  if (PostBox) PostBox->Close();
  PostBox.reset();
}

void TRenderMonitor::Cleanup() {
  FreeObjects();
  TActiveMonitor::Cleanup();
}
