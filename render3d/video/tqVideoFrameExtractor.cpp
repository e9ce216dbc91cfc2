/*
 * Decodes video frames ahead on a worker thread and lets a consumer step or seek through them.
 * Execute fills frames one at a time without the lock and queues them under the extractor's
 * monitor; SetTime and Update move them on and hand spent ones back, which gives the worker room
 * to go on. Time, Generation, SeekRequested and EndOfStream are the state both sides share, so
 * they change under that monitor. Where both monitors are needed, the factory's is taken before
 * the extractor's. An extractor is given up with Reset and freed later by CollectExtractors.
 */
#include "render3d/video/tqVideoFrameExtractor.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/log/tqLog.h"
#include "export/encoder/RoadTrace.h"

// ---- TVideoFrame ----

TVideoFrame::TVideoFrame(TVideoSource* source) {
  if (source) Params = source->Params;
}

bool TVideoFrame::ReadImage(TVideoSource*) { return true; }

// ---- TVideoFrameFactory ----

TRefPtr<TVideoFrame> TVideoFrameFactory::CreateFrame(TVideoSource* source) { return MakeRef<TVideoFrame>(source); }

TVideoFrameExtractor* TVideoFrameFactory::CreateExtractor(TVideoSource* source, double startMs) {
  if (!source) return nullptr;
  // The list's reference is the one made here; the extractor registers
  // itself in its constructor.
  TRefPtr<TVideoFrameExtractor> e = MakeRef<TVideoFrameExtractor>(this, source, startMs);
  TVideoFrameExtractor* result = e.release();
  if (!result->StartWorker()) DebugOutput(u"video: the frame extractor's worker did not start");
  // An extractor's worker has often not ended yet when its consumer calls Reset, so the sweep made
  // there leaves it in the list. This later sweep picks up such leftovers.
  CollectExtractors(false);
  return result;
}

void TVideoFrameFactory::AddExtractor(TVideoFrameExtractor* extractor) {
  TMonitorLock lock(*this);
  Extractors.push_back(extractor);
}

void TVideoFrameFactory::RemoveExtractor(TVideoFrameExtractor* extractor) {
  TMonitorLock lock(*this);
  Extractors.erase(std::remove(Extractors.begin(), Extractors.end(), extractor), Extractors.end());
}

void TVideoFrameFactory::CollectExtractors(bool all) {
  std::vector<TVideoFrameExtractor*> taken;
  {
    TMonitorLock lock(*this);
    // Every worker is told to stop before any is waited for, so they wind down side by side and
    // not one after the other.
    if (all)
      for (TVideoFrameExtractor* e : Extractors) e->Terminate();
    for (auto it = Extractors.begin(); it != Extractors.end();) {
      TVideoFrameExtractor* e = *it;
      // The zero timeout only asks whether the worker has ended, so a busy worker is left for a
      // later sweep and the monitor is not held for it.
      if (all || (e->Terminated() && e->WaitForTimeout(0))) {
        TMonitorLock extractorLock(*e);
        // With Factory cleared, the extractor's own Cleanup does not call RemoveExtractor for an
        // entry that is already gone from the list.
        e->Factory = nullptr;
        taken.push_back(e);
        it = Extractors.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Freed outside the factory's monitor: an extractor's cleanup frees its
  // frames and their device textures.
  for (TVideoFrameExtractor* e : taken) {
    if (all) e->WaitFor();
    TRefObject::Free(e);
  }
}

void TVideoFrameFactory::Cleanup() {
  CollectExtractors(true);
  TVideoFrameFactorySeam::Cleanup();
}

// ---- TVideoFrameExtractor ----

namespace {

void MoveAll(TVideoFrameQueue& from, TVideoFrameQueue& to) {
  for (auto& f : from) to.push_back(std::move(f));
  from.clear();
}

}  // namespace

TVideoFrameExtractor::TVideoFrameExtractor(TVideoFrameFactory* factory, TVideoSource* source, double startMs)
    : Factory(factory), Source(TRefPtr<TVideoSource>::Share(source)) {
  if (Factory) Factory->AddExtractor(this);
  // Must be known before SetTime below, because UpdateLocked limits the time to Duration; with 0
  // here every start position would become 0.
  Duration = source ? source->GetDurationMs() : 0;
  for (int32_t i = 0; i < FrameCount; ++i) {
    TRefPtr<TVideoFrame> f = factory ? factory->CreateFrame(source) : MakeRef<TVideoFrame>(source);
    if (f) FreeFrames.push_back(std::move(f));
  }
  // Without a start time no seek is asked for, and the worker begins with the picture the source
  // already holds. With one, SetTime finds no current frames and so requests a seek, raising
  // Generation to 1.
  if (startMs > 0) SetTime(startMs);
}

bool TVideoFrameExtractor::StartWorker() {
  return Start([this] { Execute(); });
}

void TVideoFrameExtractor::AppendJoined(TVideoFrameQueue& queue, TRefPtr<TVideoFrame> frame) {
  // A frame shows until the next one starts.
  if (!queue.empty()) queue.back()->Info.NextTime = frame->Info.Time;
  queue.push_back(std::move(frame));
}

namespace {

bool Unheld(const TRefPtr<TVideoFrame>& f) { return f->DrawHolds == 0; }

}  // namespace

bool TVideoFrameExtractor::HasFreeFrame() const { return std::any_of(FreeFrames.begin(), FreeFrames.end(), Unheld); }

TRefPtr<TVideoFrame> TVideoFrameExtractor::TakeFreeFrame() {
  auto it = std::find_if(FreeFrames.begin(), FreeFrames.end(), Unheld);
  if (it == FreeFrames.end()) return nullptr;
  TRefPtr<TVideoFrame> f = std::move(*it);
  FreeFrames.erase(it);
  f->SequenceNumber = SequenceCounter;
  // Skips 0 when it wraps, since UpdateLocked uses 0 as the number for having no current frame.
  SequenceCounter = SequenceCounter == std::numeric_limits<int32_t>::max() ? 1 : SequenceCounter + 1;
  f->Generation = Generation;
  f->SeekFrame = false;
  return f;
}

bool TVideoFrameExtractor::Decode(TVideoFrame* frame, bool seek, double seekTime) {
  try {
    return seek ? Source->ReadFrameAt(seekTime, frame->Info) : Source->ReadNextFrame(frame->Info);
  } catch (...) {
    LogSwallowedException(u"Decoding a video frame ahead", u"the stream counts as ended until the next seek");
    return false;
  }
}

// Each round finishes the frame decoded in the round before: it reads the picture, queues the
// frame, then waits for a free one and decodes into it. A seek frame stays back in pending for one
// more round, until its successor shows whether it is really the frame for the target.
void TVideoFrameExtractor::Execute() {
  TRefPtr<TVideoFrame> cur, pending;
  bool ok = false;
  double seekTime = 0, lastSeekTime = 0;
  {
    TMonitorLock lock(*this);
    // The first frame takes the picture the source holds, without a decode.
    if (!SeekRequested) {
      cur = TakeFreeFrame();
      ok = static_cast<bool>(cur);
    }
  }
  for (;;) {
    bool last = false;
    if (cur && ok) {
      roadtrace::TScope trace(roadtrace::stReadImage, cur->SequenceNumber);
      try {
        // Has to come before the next decode, because the source holds only the picture of its
        // latest one.
        cur->ReadImage(Source.get());
      } catch (...) {
        LogSwallowedException(u"Reading a decoded video picture", u"the frame keeps its old picture");
      }
      // Marks the end by time as well as by the source's own flag. With a Duration of 1000, a
      // frame whose NextTime is 1000 or more is the last.
      if (!cur->Info.IsLast && Duration <= cur->Info.NextTime) cur->Info.IsLast = true;
      last = cur->Info.IsLast;
    }
    if (Terminated()) break;
    bool seek = false;
    {
      TMonitorLock lock(*this);
      // Only a frame of the position asked for now tells where the stream
      // ends: one decoded for an abandoned position must not keep the worker
      // from seeking.
      if (cur && (!ok || last) && cur->Generation == Generation) EndOfStream = true;
      if (pending) {
        // Walks forward from where the source landed to the target. For target 100 and frames at
        // 40, 80 and 120, the one at 40 is pending first; 80 is not past 100, so it takes over as
        // the seek frame; 120 is past it, so 80 goes to ready, followed by 120.
        if (ok && cur && !cur->SeekFrame && cur->Info.Time <= lastSeekTime) {
          // The newer frame still starts at or before the target.
          FreeFrames.push_back(std::move(pending));
          cur->SeekFrame = true;
        } else {
          ReadyFrames.push_back(std::move(pending));
        }
        pending.reset();
      }
      if (cur) {
        if (!ok)
          FreeFrames.push_back(std::move(cur));
        else if (!cur->SeekFrame || EndOfStream)
          ReadyFrames.push_back(std::move(cur));
        else
          pending = std::move(cur);
        cur.reset();
      }
      // A frame a drawer still holds is not free yet: its hold ends under
      // the monitor, which wakes this wait.
      while (!Terminated() && (!HasFreeFrame() || EndOfStream)) Wait();
      if (Terminated()) break;
      seekTime = Time;
      cur = TakeFreeFrame();
      cur->SeekFrame = SeekRequested;
      seek = SeekRequested;
      if (SeekRequested) {
        // A pending frame is always a seek frame, and UpdateLocked accepts those of any
        // generation. While positions change quickly, the picture of an earlier seek can therefore
        // still reach the current frames.
        if (pending) ReadyFrames.push_back(std::move(pending));
        pending.reset();
        lastSeekTime = seekTime;
        // Cleared under the same lock that stamped the frame's Generation and copied Time. A
        // SetTime made during the decode sets the flag again and is served in the next round.
        SeekRequested = false;
      }
    }
    // Decoded without the monitor: the frame is the worker's alone now.
    {
      roadtrace::TScope trace(roadtrace::stDecode, cur->SequenceNumber);
      ok = Decode(cur.get(), seek, seekTime);
    }
    // Written after the decode because the source is handed the whole Info to fill. UpdateLocked
    // compares this number to notice a new picture.
    if (ok) cur->Info.Index = cur->SequenceNumber;
  }
  FreeSpareFrames(cur);
  pending.reset();
}

void TVideoFrameExtractor::FreeSpareFrames(TRefPtr<TVideoFrame>& cur) {
  TVideoFrameQueue spare;
  {
    TMonitorLock lock(*this);
    // Only the swap needs the monitor; the frames are released after it, so a consumer is not held
    // up while their pictures are freed.
    spare.swap(FreeFrames);
  }
  spare.clear();
  cur.reset();
}

void TVideoFrameExtractor::SetTime(double t) {
  TMonitorLock lock(*this);
  if (!CurrentFrames.empty() && !SeekRequested && CurrentFrames.back()->Generation == Generation) {
    // Ready frames that continue the current run widen the window before it is tested, so a time
    // already decoded does not cause a seek. A waiting seek frame ends the run, and since it
    // leaves ReadyFrames non-empty, a new seek is requested.
    while (!ReadyFrames.empty() && !ReadyFrames.front()->SeekFrame) {
      AppendJoined(CurrentFrames, std::move(ReadyFrames.front()));
      ReadyFrames.pop_front();
    }
    // Both ends count as inside. With current frames at 0, 40 and 80 and the last ending at 120, a
    // time of 100 needs no seek while 130 does.
    SeekRequested =
        !(ReadyFrames.empty() && CurrentFrames.front()->Info.Time <= t && CurrentFrames.back()->Info.NextTime >= t);
  } else {
    SeekRequested = true;
  }
  if (SeekRequested) {
    // From here on, frames decoded for the former position no longer match. UpdateLocked drops
    // them unless they are seek frames, and their end of stream is ignored by the worker.
    Generation = Generation == std::numeric_limits<int32_t>::max() ? 0 : Generation + 1;
    EndOfStream = false;
    const size_t keep = Interpolate && CurrentFrames.size() >= 2 && Blend > 0 ? 2 : 1;
    // The kept frames stay on screen while the worker seeks.
    while (CurrentFrames.size() > keep) {
      FreeFrames.push_back(std::move(CurrentFrames.back()));
      CurrentFrames.pop_back();
    }
  }
  // Cleared even without a seek. UpdateLocked sets it again at once if the stream has ended or no
  // free frame is left.
  Ready = false;
  UpdateLocked(t);
}

float TVideoFrameExtractor::Update(double t) {
  TMonitorLock lock(*this);
  return UpdateLocked(t);
}

// Takes over the ready frames, frees those that have ended by the time and works out the blend.
// The caller must hold the monitor.
float TVideoFrameExtractor::UpdateLocked(double t) {
  Time = t <= 0 ? 0 : std::min(t, Duration);
  for (auto& f : ReadyFrames) {
    if (!f->SeekFrame && f->Generation != Generation) {
      FreeFrames.push_back(std::move(f));
      continue;
    }
    // A seek frame starts a new run, so the old one goes first; otherwise AppendJoined would
    // stretch the last old frame to the new position.
    if (f->SeekFrame) MoveAll(CurrentFrames, FreeFrames);
    AppendJoined(CurrentFrames, std::move(f));
  }
  ReadyFrames.clear();
  const bool full = FreeFrames.empty() && !CurrentFrames.empty() && CurrentFrames.back()->Generation == Generation;
  // While a seek is on its way every current frame is of an older
  // generation: what is on screen (one frame, or the two being blended)
  // stays as it is until the seek frame arrives.
  const bool seeking = !CurrentFrames.empty() && CurrentFrames.back()->Generation != Generation;
  if (!Ready && (EndOfStream || full)) Ready = true;
  if (seeking) return Blend;
  // Keeps at least one frame, so there is still a picture when the decoder falls behind. At time
  // 90, frames ending at 40 and 80 are freed and the one ending at 120 becomes the first.
  for (size_t i = 0; i < CurrentFrames.size() && CurrentFrames.size() > 1;) {
    TVideoFrame* f = CurrentFrames[i].get();
    if (f->Info.NextTime <= Time || f->Generation != Generation) {
      FreeFrames.push_back(std::move(CurrentFrames[i]));
      CurrentFrames.erase(CurrentFrames.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  TVideoFrame* first = CurrentFrames.empty() ? nullptr : CurrentFrames.front().get();
  Blend = first && Interpolate && CurrentFrames.size() >= 2
              ? static_cast<float>(Source->GetRangeFraction(first->Info.Time, first->Info.NextTime, Time))
              : 0;
  const int32_t number = first ? first->Info.Index : 0;
  // The count moves only when the picture or its blend weight differs from the last one, so a
  // consumer can compare counts to see whether a redraw is needed.
  if (number != ShownNumber || Blend != ShownBlend) {
    ShownNumber = number;
    ShownBlend = Blend;
    ++ChangeCount;
  }
  return Blend;
}

bool TVideoFrameExtractor::IsReadyLocked() {
  // A consumer blocked in WaitUntil makes no Update calls, so the check itself takes in new
  // frames. That also frees the ended ones, which the worker needs to go on.
  if (!ReadyFrames.empty()) UpdateLocked(Time);
  if (!Ready || CurrentFrames.empty()) return false;
  const TVideoFrame* first = CurrentFrames.front().get();
  return first->Generation == Generation && (first->Info.NextTime >= Time || EndOfStream);
}

bool TVideoFrameExtractor::IsReady() {
  TMonitorLock lock(*this);
  return IsReadyLocked();
}

bool TVideoFrameExtractor::WaitUntil(bool (TVideoFrameExtractor::*reached)()) {
  roadtrace::TScope trace(roadtrace::stWaitReady, -1);
  TMonitorLock lock(*this);
  for (;;) {
    const bool done = (this->*reached)();
    // A worker that has ended (also after a decode raised) delivers nothing
    // more.
    if (done || Terminated() || EndOfStream || State() == asDone || State() == asNotStarted) return done;
    Wait();
  }
}

bool TVideoFrameExtractor::WaitReady() { return WaitUntil(&TVideoFrameExtractor::IsReadyLocked); }

bool TVideoFrameExtractor::IsFrameSettledLocked() {
  if (!ReadyFrames.empty()) UpdateLocked(Time);
  if (CurrentFrames.empty()) return false;
  const TVideoFrame* first = CurrentFrames.front().get();
  if (first->Generation != Generation) return false;
  if (EndOfStream) return true;
  // Two current frames of the generation: the first one's end is its
  // successor's start, and UpdateLocked has let go of frames that ended.
  return CurrentFrames.size() >= 2 && first->Info.NextTime >= Time;
}

bool TVideoFrameExtractor::WaitFrameSettled() { return WaitUntil(&TVideoFrameExtractor::IsFrameSettledLocked); }

void TVideoFrameExtractor::SetInterpolate(bool interpolate) {
  TMonitorLock lock(*this);
  if (interpolate == Interpolate) return;
  Interpolate = interpolate;
  UpdateLocked(Time);
}

TVideoFrame* TVideoFrameExtractor::GetCurrentFrame(int32_t index) {
  TMonitorLock lock(*this);
  if (index < 0 || static_cast<size_t>(index) >= CurrentFrames.size()) return nullptr;
  // This pointer does not count as a hold: a later SetTime or Update may free the frame for
  // decoding. Drawing goes through HoldCurrentFrame.
  return CurrentFrames[static_cast<size_t>(index)].get();
}

TVideoFrameHold TVideoFrameExtractor::HoldCurrentFrame(int32_t index) {
  TVideoFrameHold hold;
  TMonitorLock lock(*this);
  if (index < 0 || static_cast<size_t>(index) >= CurrentFrames.size()) return hold;
  hold.Frame_ = CurrentFrames[static_cast<size_t>(index)];
  // Counted under the same monitor in which TakeFreeFrame tests DrawHolds, so the worker cannot
  // take the frame between the choice and the hold.
  ++hold.Frame_->DrawHolds;
  hold.Extractor_ = TRefPtr<TVideoFrameExtractor>::Share(this);
  return hold;
}

TVideoFrameHold& TVideoFrameHold::operator=(TVideoFrameHold&& other) noexcept {
  if (this != &other) {
    // Ends the hold already kept here. Overwriting the references alone would leave DrawHolds
    // raised, and the worker could not use that frame again.
    Reset();
    Extractor_ = std::move(other.Extractor_);
    Frame_ = std::move(other.Frame_);
  }
  return *this;
}

void TVideoFrameHold::Reset() {
  if (Frame_ && Extractor_) {
    TMonitorLock lock(*Extractor_);
    --Frame_->DrawHolds;
  }
  // Released only after the lock has closed, and the extractor last: this may be its final
  // reference, and the monitor must outlive the lock on it.
  Frame_.reset();
  Extractor_.reset();
}

int32_t TVideoFrameExtractor::CurrentFrameCount() {
  TMonitorLock lock(*this);
  return static_cast<int32_t>(CurrentFrames.size());
}

bool TVideoFrameExtractor::GetInterpolate() {
  TMonitorLock lock(*this);
  return Interpolate;
}
float TVideoFrameExtractor::GetBlend() {
  TMonitorLock lock(*this);
  return Blend;
}
int32_t TVideoFrameExtractor::GetChangeCount() {
  TMonitorLock lock(*this);
  return ChangeCount;
}
int32_t TVideoFrameExtractor::GetGeneration() {
  TMonitorLock lock(*this);
  return Generation;
}
bool TVideoFrameExtractor::GetEndOfStream() {
  TMonitorLock lock(*this);
  return EndOfStream;
}
bool TVideoFrameExtractor::GetSeekRequested() {
  TMonitorLock lock(*this);
  return SeekRequested;
}

void TVideoFrameExtractor::Reset() {
  TVideoFrameFactory* factory = nullptr;
  {
    TMonitorLock lock(*this);
    Terminate();
    MoveAll(ReadyFrames, FreeFrames);
    MoveAll(CurrentFrames, FreeFrames);
    factory = Factory;
  }
  // Called without the extractor's monitor, because CollectExtractors takes the factory's first
  // and then the extractor's. It may free this object, so no member may be touched afterwards.
  if (factory) factory->CollectExtractors(false);
}

void TVideoFrameExtractor::Cleanup() {
  TVideoFrameQueue frames;
  {
    TMonitorLock lock(*this);
    MoveAll(FreeFrames, frames);
    MoveAll(ReadyFrames, frames);
    MoveAll(CurrentFrames, frames);
  }
  frames.clear();
  Source.reset();
  TVideoFrameFactory* factory = nullptr;
  {
    TMonitorLock lock(*this);
    // Taken out under the lock but used outside it, which keeps the lock order. It is null when
    // CollectExtractors has already unlisted this extractor.
    factory = std::exchange(Factory, nullptr);
  }
  if (factory) factory->RemoveExtractor(this);
  TActiveMonitor::Cleanup();
}
