// The slide producer turns the slides of a project into live slides sized
// for one output; a draw container is one built slide with its time record
// as the cache and the root item hold it; the slide cache keeps the few
// containers needed around the current moment of the show.
//
// Slide indexes are unwrapped: an index past the last slide is a later loop
// of a repeating show (index mod count, shifted by loop x show length), and
// -1 is the lead-in slide standing before the first one.
//
// Threads: the producer and the cache belong to the thread that prepares
// (the export's render thread, or the show engine's loader thread). Handed
// out containers are reference-counted: the change handler receives one
// reference per container, which the receiving (drawing) side holds until it
// takes the next array, so a container the cache drops stays alive while it
// is drawn.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <cstdint>
#include <functional>
#include <vector>

#include "export/seams/ExportSeams.h"
#include "filters/tqKivEffects.h"
#include "slides/objects/tqKivSlide.h"

class TIniFile;
class TIniList;

// What the producer needs of a show's data source. The project layer's
// source implements it; tests build one from a project document.
class TSlideShowSource : public TRefObject {
 public:
  virtual TIniFile* GetProject() = 0;
  virtual TFileAccessor* GetAccessor() = 0;
  virtual int32_t GetSlideCount() = 0;
  // The last synchronisation position (ms).
  virtual double GetShowLength() = 0;
  // True when the show ends after its last slide instead of starting again:
  // no slide of a later round is ever shown.
  virtual bool ShowEndsAfterLastSlide() { return false; }
  // Start, End, TransIn, TransOut of slide index 0 .. count - 1.
  virtual TDoubleRect GetSlideRecord(int32_t index) = 0;
  // The section of the n-th slide in playing order; nil when missing.
  virtual TIniList* GetSlideSection(int32_t index) = 0;
  // The transition into a slide (nil for none), its length and smoothing.
  virtual TRefPtr<TKivEffect> GetTransition(int32_t index, double& duration, float& smoothLine) = 0;
};

// Turns the pipeline's show source into the producer's (installed by the
// project layer); nil while none is installed or for a source it does not
// know.
using TSlideSourceAdapter = std::function<TRefPtr<TSlideShowSource>(TKivSource* source)>;
extern TSlideSourceAdapter SlideSourceAdapter;

class TKivSlideProducer;

class TDrawContainer : public TSlideEntry {
 public:
  TFloatPoint SlideSize{0, 0};  // slide units at build time
  TRefPtr<TTiming> Timing;
  TRefPtr<TKivSlide> Slide;  // nil when the project has no section for it
  TDoubleRect Times;         // already shifted for later loops
  double LoopOffset = 0;
  TKivFilter* Transition = nullptr;  // owned by the slide
  int32_t Index = 0;

  // The slide at time - loop offset, the transition at time - Start.
  void SetTime(double t, bool flag);
  double GetTime() const { return Timing ? Timing->CurrentTime : 0; }
};

class TKivSlideProducer : public TSlideProducer {
 public:
  // host nil: the producer makes its own over the source's accessor, with
  // handlerA as its section finder fallback and handlerB as the host's
  // callback (the export's answers its video frame factory).
  TKivSlideProducer(TSlideShowSource* source, bool exactFrames, THostCallbackFunc handlerA,
                    THostCallbackFunc handlerB, TKivSlideHost* host);

  TRefPtr<TSlideShowSource> Source;
  TRefPtr<TKivSlideHost> Host;
  TRefPtr<TTiming> Timing;  // assigned after construction
  TSize OutputSize{0, 0};
  float ScaleX = 100, ScaleY = 100;
  double Ratio = 1.333333333;
  bool Cover = false;
  TFloatPoint OutputCenter{0, 0};
  TSize SlidePixels{0, 0};
  TSize ProjectSize{1920, 1080};
  int32_t Cursor = 0;
  bool ExactFrames = false;

  // The seam's form (scales as whole percents).
  void SetScreenSize(const TSize& size, int32_t scaleX, int32_t scaleY, bool fill) override {
    SetScreenSize(size, static_cast<float>(scaleX), static_cast<float>(scaleY), fill);
  }
  TRefObject* ProjectObject() override { return Source.get(); }

  void SetScreenSize(const TSize& size, float scaleX, float scaleY, bool cover);
  bool IsCover() const { return Cover; }
  bool GetSlideSize(TFloatPoint& size) const;
  bool GetSlideRect(TRect& rect) const;
  TSize GetVisibleSlideSize() const;
  void GetViewParams(TRect& rect, const TSize& size) const;
  TIniList* FindSection(const String& name) const;
  void GetSlideTimes(TDoubleRect& record, int32_t index) const;
  // false (first 0, last -1) for a show without slides.
  bool FindSlideRange(double time, int32_t& first, int32_t& last);
  TRefPtr<TKivSlide> BuildSlide(int32_t index, int32_t loopNumber);
  TRefPtr<TDrawContainer> CreateContainer(int32_t index);
  int32_t SlideCount() const { return Source ? Source->GetSlideCount() : 0; }

  // The slide size of a layout: the pure computation of SetScreenSize.
  static TSize LayoutSlide(const TSize& output, float scaleX, float scaleY, double ratio, bool cover);

 private:
  void SetScales(TKivSlide* slide) const;
  // The visible slide size for the host's size callback (width << 32 |
  // height), shared so that the callback stays valid without the producer.
  std::shared_ptr<std::atomic<uint64_t>> VisibleSize_ = std::make_shared<std::atomic<uint64_t>>(0);
};

// A new dialog slide of that name ("help" or a custom dialog's), or nil.
TRefPtr<TKivDialog> GetDialogSlide(TKivSlideProducer* producer, const String& name);

using TContainerArray = std::vector<TRefPtr<TDrawContainer>>;

class TKivSlideCache : public TSlideCache {
 public:
  // The cache holds the producer (so it lives as long as the cache); the
  // depth is clamped to 1 .. 3.
  TKivSlideCache(TKivSlideProducer* producer, int32_t depth);

  // Called for each new container before it is inserted.
  std::function<void(TKivSlideCache* cache, TDrawContainer* container)> OnAdd;
  // Called after the set changed, with a reference to every container now
  // cached; the receiver may keep the array as long as it needs it.
  std::function<void(TKivSlideCache* cache, const TContainerArray& containers)> OnChange;

  TRefPtr<TKivSlideProducer> Producer;
  int32_t Depth = 2;
  int32_t FirstIndex = -2147483647;
  uint32_t LastRebuild = 0;  // clock ms of the last rebuild for a new size
  bool RebuildClockSet = false;

  // For exports: true when the set changed.
  bool PrepareFrame(double time);
  // For the loader thread: true when it built or rebuilt a container.
  bool PrepareAsync(double time);
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(Items_.size()); }
  TDrawContainer* Item(int32_t i) const { return Items_[i].get(); }

  // The seam.
  void Prepare(double timeMs) override { PrepareFrame(timeMs); }
  double SpanStart() const override;
  double SpanEnd() const override;
  int32_t EntryCount() const override { return Count(); }
  TSlideEntry* const* Entries() const override { return Entries_.data(); }

 protected:
  void Cleanup() override;

 private:
  void DoChange();
  void DoAdd(TDrawContainer* container);
  void SyncEntries();
  std::vector<TRefPtr<TDrawContainer>> Items_;  // at most 3, by index
  std::vector<TSlideEntry*> Entries_;
};

// Installs the producer and cache factories into the pipeline's show
// services in front of those installed before (again: nothing changes).
// The producer takes the pipeline's source through SlideSourceAdapter.
// Answers the services installed before.
TShowServices* InstallSlideShowServices();
