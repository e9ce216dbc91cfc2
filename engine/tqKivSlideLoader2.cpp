/*
 * Keeps a show's slides built ahead on a worker and passes each changed set to a callback on the
 * message thread. Execute polls the slide cache with the atomic show time; the cache's OnChange
 * arrives in SetChanged, which wraps the containers in a TSlidesCache and links it in front of
 * Pending_ under the object's monitor. Only the set that finds the chain empty posts a message,
 * and HandleMessage takes the whole chain and delivers it oldest first.
 */
#include "engine/tqKivSlideLoader2.h"

#include <algorithm>

#include "core/log/tqLog.h"
#include "core/time/zqClock.h"
#include "projects/KivSlideSource.h"

void TSlidesCache::Add(TRefPtr<TDrawContainer> entry) {
  // A null entry or a fourth one is dropped silently, so slots 0 to Count_ - 1 are non-null and
  // Covers can use them unchecked.
  if (!entry || Count_ >= kMaxEntries) return;
  Entries_[Count_++] = std::move(entry);
}

void TSlidesCache::ReleaseAll() {
  for (auto& e : Entries_) e.reset();
  Count_ = 0;
}

void TSlidesCache::TakeFrom(TSlidesCache* other, bool addReference) {
  ReleaseAll();
  if (!other) return;
  for (int32_t i = 0; i < other->Count_; ++i)
    Entries_[i] = addReference ? other->Entries_[i] : std::move(other->Entries_[i]);
  Count_ = other->Count_;
  // The moved-out slots are empty now, so the count has to drop with them.
  if (!addReference) other->Count_ = 0;
}

// Example: A has Left 0, Width 500, Top 3000, Height 1000 and B has Left 3000, Width 1000, Top
// 6000. At t = 3400 neither own span fits (A ends at 3000, B starts at 4000), but both whole spans
// do, so the answer is true; with A alone it is false.
bool TSlidesCache::Covers(double t) const {
  int32_t whole = 0;
  for (int32_t i = 0; i < Count_; ++i) {
    const TDoubleRect& r = Entries_[i]->Times;
    if (r.Left + r.Width <= t && t <= r.Top) return true;
    if (r.Left <= t && t <= r.Top + r.Height) ++whole;
  }
  return whole >= 2;
}

void TSlidesCache::Cleanup() {
  ReleaseAll();
  // A long chain goes link by link, not by recursion.
  TRefPtr<TSlidesCache> next = std::move(Next);
  // A link that someone else holds too ends the walk: it keeps its own Next, and only this
  // reference is dropped.
  while (next && next->RefCount() == 1) {
    TRefPtr<TSlidesCache> after = std::move(next->Next);
    next = std::move(after);
  }
  next.reset();
  TRefObject::Cleanup();
}

TKivSlideLoader::TKivSlideLoader(TKivSourceImpl* source, bool ownsSource, TKivDrawController* drawController,
                                 TVideoFrameFactorySeam* frameFactory, TPreloadEntry preload,
                                 TSlidesReady onSlidesReady, double startMs, int32_t depth)
    : Source_(source),
      OwnsSource_(ownsSource),
      DrawController_(TRefPtr<TKivDrawController>::Share(drawController)),
      OnSlidesReady_(std::move(onSlidesReady)) {
  Timing_ = MakeRef<TTiming>();
  Timing_->CurrentTime = startMs;
  ShowTime_.store(startMs);
  TRefPtr<TVideoFrameFactorySeam> factory = TRefPtr<TVideoFrameFactorySeam>::Share(frameFactory);
  // The handler lends a bare factory pointer and keeps the factory alive through its capture. Any
  // other request, null data or an absent factory is answered with 0 and leaves data untouched.
  THostCallbackFunc handlerB = [factory](int32_t what, void* data) -> int32_t {
    if (what != hcVideoFrameFactory || !data || !factory) return 0;
    *static_cast<TVideoFrameFactorySeam**>(data) = factory.get();
    return 1;
  };
  auto slideSource = MakeRef<TKivSlideSource>(source);
  Producer_ = MakeRef<TKivSlideProducer>(slideSource.get(), false, nullptr, handlerB, nullptr);
  Producer_->Timing = Timing_;
  Cache_ = MakeRef<TKivSlideCache>(Producer_.get(), depth);
  if (preload) Cache_->OnAdd = [preload](TKivSlideCache*, TDrawContainer* c) { preload(c); };
  Cache_->OnChange = [this](TKivSlideCache*, const TContainerArray& containers) { SetChanged(containers); };
  CacheDepth_ = Cache_->Depth;
  UpdateSize();
  // Last, because the worker uses the cache, the producer and the show time from its first turn.
  Start();
}

void TKivSlideLoader::SetShowTime(double t) {
  Timing_->CurrentTime = t;
  ShowTime_.store(t);
}

void TKivSlideLoader::UpdateSize() {
  TSize size{kMinSize, kMinSize};
  if (DrawController_) {
    const TRect r = DrawController_->GetRect();
    size = TSize{std::max(kMinSize, r.Right - r.Left), std::max(kMinSize, r.Bottom - r.Top)};
  }
  // The worker comes here about every 10 ms, so an unchanged size and scale flag must not reach
  // SetScreenSize again.
  if (size.Width == Producer_->OutputSize.Width && size.Height == Producer_->OutputSize.Height &&
      Producer_->IsCover() == ScaleFlag_)
    return;
  Producer_->SetScreenSize(size, 100.0f, 100.0f, ScaleFlag_);
}

void TKivSlideLoader::SetChanged(const TContainerArray& containers) {
  if (!OnSlidesReady_) return;
  auto set = MakeRef<TSlidesCache>(this);
  const size_t n = std::min<size_t>(containers.size(), TSlidesCache::kMaxEntries);
  for (size_t i = 0; i < n; ++i)
    if (containers[i]) set->Add(containers[i]);
  bool first = false;
  {
    TMonitorLock lock(*this);
    first = !Pending_;
    set->Next = std::move(Pending_);
    Pending_ = std::move(set);
  }
  // Three changes before the message is handled give one message and a chain of three.
  if (first) {
    ++Posted_;
    PostBox()->Post(1, nullptr);
  }
}

int32_t TKivSlideLoader::PendingCount() {
  TMonitorLock lock(*this);
  int32_t n = 0;
  for (TSlidesCache* s = Pending_.get(); s; s = s->Next.get()) ++n;
  return n;
}

void TKivSlideLoader::HandleMessage(uint32_t message, TRefObject*) {
  if (message != 1) return;
  TRefPtr<TSlidesCache> chain;
  {
    TMonitorLock lock(*this);
    // Emptying Pending_ under the lock makes the next SetChanged post again, so sets that arrive
    // during the callbacks get a message of their own.
    chain = std::move(Pending_);
  }
  // Newest first: turn the chain round to hand the sets over oldest first.
  std::vector<TRefPtr<TSlidesCache>> sets;
  while (chain) {
    TRefPtr<TSlidesCache> next = std::move(chain->Next);
    sets.push_back(std::move(chain));
    chain = std::move(next);
  }
  for (auto it = sets.rbegin(); it != sets.rend(); ++it) {
    if (Terminated()) break;
    if (OnSlidesReady_) OnSlidesReady_(it->get());
    it->reset();
  }
}

void TKivSlideLoader::Execute() {
  while (!Terminated()) {
    try {
      UpdateSize();
      if (!Terminated()) Cache_->PrepareAsync(ShowTime_.load());
    } catch (...) {
      LogSwallowedException(u"Building the slides of the preview", u"the loader tries again at its next turn");
    }
    SleepMs(kPollMs);
  }
}

void TKivSlideLoader::Cleanup() {
  // No late message reaches a loader that is going.
  DetachMessages();
  TRefPtr<TSlidesCache> pending;
  {
    TMonitorLock lock(*this);
    pending = std::move(Pending_);
  }
  pending.reset();
  if (Cache_) {
    // OnChange holds a bare this, so it is cleared in case the cache has another holder.
    Cache_->OnChange = nullptr;
    Cache_->OnAdd = nullptr;
  }
  Cache_.reset();
  Producer_.reset();
  // The cache and the producer were built on the source and go before it.
  if (OwnsSource_ && Source_) TRefObject::Free(Source_);
  Source_ = nullptr;
  Timing_.reset();
  DrawController_.reset();
  TAppPostMonitor::Cleanup();
}
