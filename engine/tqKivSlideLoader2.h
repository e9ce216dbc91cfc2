// The slide loader of the preview: keeps the slides around the current
// moment of a show built ahead of time on a worker of its own (10 ms
// polling) and hands each new set of built slides to the show engine on the
// user-interface thread, coalesced to one message in flight.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "export/seams/ExportSeams.h"
#include "projects/tqKivSource2.h"
#include "platform/tqAppPostman.h"
#include "engine/tqKivEngineUtils2.h"
#include "slides/objects/tqKivSlideHost.h"
#include "slides/show/tqKivSlideUtils3.h"

class TKivSlideLoader;

// Up to three built slides, as handed over and as drawn; the slide entries
// carry their time record (start Left, end Top, incoming transition Width,
// outgoing transition Height).
class TSlidesCache : public TRefObject {
 public:
  static constexpr int32_t kMaxEntries = 3;
  explicit TSlidesCache(TKivSlideLoader* loader = nullptr) : Loader(loader) {}
  TKivSlideLoader* Loader = nullptr;  // not counted
  TRefPtr<TSlidesCache> Next;         // the next set of a pending chain

  int32_t GetCount() const { return Count_; }
  TDrawContainer* GetEntry(int32_t index) const {
    return index >= 0 && index < Count_ ? Entries_[index].get() : nullptr;
  }
  void Add(TRefPtr<TDrawContainer> entry);
  void ReleaseAll();
  // Drops its own entries, then takes the other's: copies with
  // addReference, otherwise moves them out of the other set.
  void TakeFrom(TSlidesCache* other, bool addReference);
  // One entry's own span holds t (start + incoming transition .. end), or
  // two entries' whole spans hold it (start .. end + outgoing transition):
  // t lies in a transition whose two slides are both built.
  bool Covers(double t) const;
  static bool Covers(const TSlidesCache* set, double t) { return set && set->Covers(t); }

 protected:
  void Cleanup() override;

 private:
  TRefPtr<TDrawContainer> Entries_[kMaxEntries];
  int32_t Count_ = 0;
};

class TKivSlideLoader : public TAppPostMonitor {
 public:
  using TSlidesReady = std::function<void(TSlidesCache* set)>;
  using TPreloadEntry = std::function<void(TDrawContainer* entry)>;
  static constexpr int32_t kMinSize = 10;
  static constexpr uint32_t kPollMs = 10;

  // The producer and the cache for the source (held, owned when
  // ownsSource: the loader then takes over the caller's reference), the
  // producer sized from the draw controller's view; the worker starts at
  // once. The draw controller and the frame factory are held by reference:
  // the loader may outlive the engine on its kill thread.
  TKivSlideLoader(TKivSourceImpl* source, bool ownsSource, TKivDrawController* drawController,
                  TVideoFrameFactorySeam* frameFactory, TPreloadEntry preload, TSlidesReady onSlidesReady,
                  double startMs, int32_t depth);

  TKivSourceImpl* Source() const { return Source_; }
  TKivSlideProducer* Producer() const { return Producer_.get(); }
  TKivSlideCache* Cache() const { return Cache_.get(); }
  TTiming* Timing() const { return Timing_.get(); }
  int32_t CacheDepth() const { return CacheDepth_; }
  // The show time: written on the user-interface thread, read by the
  // worker (atomically) and by the slides (through the timing, on the
  // user-interface thread).
  double GetShowTime() const { return ShowTime_.load(); }
  void SetShowTime(double t);
  // The producer's size from the view (each side at least 10).
  void UpdateSize();
  // The slide cache changed (worker thread).
  void SetChanged(const TContainerArray& containers);
  // Sets waiting to be handed over (tests).
  int32_t PendingCount();
  // Messages posted so far (tests).
  int32_t PostedCount() const { return Posted_.load(); }

 protected:
  void HandleMessage(uint32_t message, TRefObject* object) override;
  void Execute() override;
  void Cleanup() override;

 private:
  TKivSourceImpl* Source_ = nullptr;
  bool OwnsSource_ = false;
  TRefPtr<TKivDrawController> DrawController_;
  TRefPtr<TKivSlideCache> Cache_;
  TRefPtr<TKivSlideProducer> Producer_;
  TRefPtr<TSlidesCache> Pending_;  // newest first
  int32_t CacheDepth_ = 0;
  TSlidesReady OnSlidesReady_;
  bool ScaleFlag_ = false;
  TRefPtr<TTiming> Timing_;
  std::atomic<double> ShowTime_{0};
  std::atomic<int32_t> Posted_{0};
};
