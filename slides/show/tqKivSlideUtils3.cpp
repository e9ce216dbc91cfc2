/*
 * Works out where a slide sits in an output and which slides a moment of the show needs, then
 * builds those slides and keeps them ready. SetScreenSize has to run before anything is built,
 * because the units and scales given to slides and dialogs derive from SlidePixels. A cache call
 * then passes its time to FindSlideRange, which moves the producer's Cursor and answers the
 * outgoing and incoming slide; CreateContainer builds what is missing through BuildSlide, and
 * DoChange hands out the new set. The services at the end connect producer and cache to the
 * pipeline and pass sources and producers of other kinds down the chain.
 */
#include "slides/show/tqKivSlideUtils3.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "documents/ini/tqIni.h"
#include "slides/objects/KivVideoObject2.h"

TSlideSourceAdapter SlideSourceAdapter;

namespace {

// The lead-in's Start is also the End of the record standing before it, so the records of index -2
// and -1 meet without a gap.
constexpr double LeadInStart = -1073741823;
constexpr double BeforeStart = -2147483647;
constexpr int32_t MaxSlidePixels = 1 << 24;

double Round(double v) { return std::nearbyint(v); }  // ties to even in the default mode

// The value wraps after 2^32 ms, about 49.7 days. Differences must therefore be taken in uint32_t,
// as PrepareAsync does; they stay right across one wrap.
uint32_t ClockMs() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The largest factor at which b still lies inside a, or 0 for a b without area. With a = 1920x1080
// and b = 1440x1080 it is min(1.33, 1) = 1.
float Fit(const TFloatPoint& a, const TFloatPoint& b) {
  if (b.X == 0 || b.Y == 0) return 0;
  return std::min(a.X / b.X, a.Y / b.Y);
}

TIniList* Section(TIniFile* doc, const String& name) { return doc ? TIniFile::FindSection(doc, name) : nullptr; }

// The centred rectangle of a slide of pixel size s in an output of size o.
TRect CenteredRect(const TSize& o, const TSize& s) {
  // A slide larger than the output gets a negative left or top. For example, a 1440 pixels high
  // slide in a 1080 high output starts at 540 - 720 = -180.
  const int32_t left = static_cast<int32_t>(Round(o.Width * 0.5f - s.Width * 0.5));
  const int32_t top = static_cast<int32_t>(Round(o.Height * 0.5f - s.Height * 0.5));
  return TRect{left, top, left + s.Width, top + s.Height};
}

// Whatever falls wholly outside becomes the zero rectangle, so callers can test Right > Left alone
// and sizes taken from the result are never negative.
TRect Clip(const TRect& r, const TSize& o) {
  TRect c{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, o.Width), std::min(r.Bottom, o.Height)};
  if (c.Right <= c.Left || c.Bottom <= c.Top) return TRect{0, 0, 0, 0};
  return c;
}

}  // namespace

// ---- container ----

void TDrawContainer::SetTime(double t, bool flag) {
  // The slide was loaded with the unshifted record of its index, the container's Times are
  // shifted, hence the two different subtractions. With a show length of 60000 and a slide
  // starting at 10000, the second round at t = 70500 gives the slide 10500 and the transition
  // 70500 - 70000 = 500.
  if (Slide) Slide->Update(t - LoopOffset, flag, true);
  if (Transition) Transition->Time = t - Times.Left;
}

// ---- producer ----

TKivSlideProducer::TKivSlideProducer(TSlideShowSource* source, bool exactFrames, THostCallbackFunc handlerA,
                                     THostCallbackFunc handlerB, TKivSlideHost* host)
    : Source(TRefPtr<TSlideShowSource>::Share(source)), ExactFrames(exactFrames) {
  TIniFile* project = Source ? Source->GetProject() : nullptr;
  // With a host passed in, neither handler is used. The host's frame, count, size and clip
  // settings are still overwritten at the end of the constructor, so a shared host takes those of
  // the producer made last.
  if (host) {
    Host = TRefPtr<TKivSlideHost>::Share(host);
  } else {
    const String buttons = project ? TIniFile::ReadString(project, u"Main", u"PathToButtons", u"") : String();
    TRefPtr<TFileAccessor> accessor = TRefPtr<TFileAccessor>::Share(Source ? Source->GetAccessor() : nullptr);
    // The host's callbacks hold what they read, not the producer: slides
    // (and with them the host) may outlive it on a drawing side.
    TRefPtr<TSlideShowSource> held = Source;
    // The project's own sections come first; handlerA is asked when the name is not found there,
    // and for all other requests.
    THostCallbackFunc finder = [held, handlerA](int32_t what, void* data) -> int32_t {
      if (what == hcFindSection && data && held) {
        auto* q = static_cast<TKivSectionQuery*>(data);
        q->Section = Section(held->GetProject(), q->Name);
        if (q->Section) return 1;
      }
      return handlerA ? handlerA(what, data) : 0;
    };
    std::shared_ptr<std::atomic<uint64_t>> visible = VisibleSize_;
    // Width and height travel in one atomic value, so a reader on another thread cannot get the
    // width of one layout with the height of the next. Until SetScreenSize has run the callback
    // answers 0x0.
    Host = MakeRef<TKivSlideHost>(
        accessor, false, buttons,
        [visible] {
          const uint64_t v = visible->load();
          return TSize{static_cast<int32_t>(v >> 32), static_cast<int32_t>(v & 0xFFFFFFFFu)};
        },
        std::move(handlerB), std::move(finder), nullptr);
  }
  if (project) {
    ProjectSize = TSize{TIniFile::ReadInteger(project, u"Main", u"opt_scr_width", 1920),
                        TIniFile::ReadInteger(project, u"Main", u"opt_scr_height", 1080)};
  }
  Host->ExactFrames = exactFrames;
  Host->SlideCount = SlideCount();
  Host->ProjectSize = ProjectSize;
  Host->ClipOption1 = Host->ClipOption2 = true;
}

// Finds the pixel size of a slide of the given ratio: the largest that fits the output, or with
// cover the smallest that fills it. For 1920x1080, scales of 100 and ratio 4/3, t starts as
// 1440x1080; fitting gives k = 1 and keeps it, covering gives f = 0.75, k = 1.33 and 1920x1440.
// Equal scales cancel out, unequal ones change the shape: scaleX 50 with scaleY 100 gives
// 720x1080.
TSize TKivSlideProducer::LayoutSlide(const TSize& output, float scaleX, float scaleY, double ratio, bool cover) {
  // Written as a negation so that NaN is refused along with zero and negative scales, before the
  // divisions below.
  if (!(scaleX > 0) || !(scaleY > 0)) return TSize{0, 0};
  const TFloatPoint u{output.Width / scaleX * 100, output.Height / scaleY * 100};
  TFloatPoint t{static_cast<float>(u.Y * ratio), u.Y};
  float k;
  if (cover) {
    const float f = Fit(t, u);
    k = f == 0 ? 0 : 1 / f;
  } else {
    k = Fit(u, t);
  }
  // A factor this close to 1 is skipped, so a slide that already fits keeps its exact size instead
  // of picking up float rounding.
  if (std::fabs(k - 1) > 0.00001f) {
    t.X = static_cast<float>(static_cast<double>(t.X) * k);
    t.Y = static_cast<float>(static_cast<double>(t.Y) * k);
  }
  // A damaged ratio or scale can ask for any size; a slide stays within
  // 2^24 pixels a side so that its rectangles cannot overflow.
  auto pixels = [](double v) {
    // The negated test also turns NaN into 0; converting NaN to an integer would be undefined.
    if (!(v > 0)) return 0;
    return static_cast<int32_t>(std::min(Round(v), static_cast<double>(MaxSlidePixels)));
  };
  TSize s{pixels(t.X * scaleX / 100.0), pixels(t.Y * scaleY / 100.0)};
  // Odd sizes grow by one pixel to become even, but only while they are smaller than the output:
  // 853 in 1280 becomes 854, while a slide filling an output 1081 high stays 1081.
  if ((s.Width & 1) && s.Width < output.Width) ++s.Width;
  if ((s.Height & 1) && s.Height < output.Height) ++s.Height;
  return s;
}

void TKivSlideProducer::SetScreenSize(const TSize& size, float scaleX, float scaleY, bool cover) {
  ScaleX = scaleX;
  ScaleY = scaleY;
  TIniFile* project = Source ? Source->GetProject() : nullptr;
  // Below minor version 13 the slide takes the ratio of the output unless the project stores
  // opt_scr_ratio; from 13 on, or when no version is stored, the ratio comes from the project
  // size. An output without height falls back to 4:3.
  const int32_t minor = project ? TIniFile::ReadInteger(project, u"main", u"MinorVersion", 13) : 13;
  if (minor < 13) {
    Ratio = size.Height < 1 ? 1.333333333 : static_cast<double>(size.Width) / size.Height;
    if (project) Ratio = TIniFile::ReadFloat(project, u"main", u"opt_scr_ratio", Ratio);
  } else {
    Ratio = (size.Height < 1 || ProjectSize.Height == 0) ? 1.333333333
                                                         : static_cast<double>(ProjectSize.Width) / ProjectSize.Height;
  }
  Cover = cover;
  OutputSize = size;
  OutputCenter = TFloatPoint{size.Width * 0.5f, size.Height * 0.5f};
  SlidePixels = LayoutSlide(size, ScaleX, ScaleY, Ratio, Cover);
  // Must follow the assignments above, since the visible size is computed from OutputSize,
  // OutputCenter and SlidePixels. The store is what makes the new size known to the host's
  // callback.
  const TSize v = GetVisibleSlideSize();
  VisibleSize_->store((static_cast<uint64_t>(static_cast<uint32_t>(v.Width)) << 32) | static_cast<uint32_t>(v.Height));
}

// Converts pixels back to slide units by taking the scales out. A slide narrower than 32 units is
// answered as 32 wide in its pixel proportions, with false: 16x9 pixels at scale 100 give 32x18.
// SetScales uses the size even then, whereas PrepareAsync takes false as a reason not to rebuild.
bool TKivSlideProducer::GetSlideSize(TFloatPoint& size) const {
  size = TFloatPoint{SlidePixels.Width / ScaleX * 100, SlidePixels.Height / ScaleY * 100};
  if (size.X >= 32) return true;
  if (SlidePixels.Width >= 1 && SlidePixels.Height >= 1)
    size = TFloatPoint{32, static_cast<float>(SlidePixels.Height) * 32 / SlidePixels.Width};
  else
    size = TFloatPoint{32, 18};
  return false;
}

// Gives only the part of the slide inside the output. False means nothing is visible, and rect is
// then all zeros.
bool TKivSlideProducer::GetSlideRect(TRect& rect) const {
  const int32_t left = static_cast<int32_t>(Round(OutputCenter.X - SlidePixels.Width * 0.5));
  const int32_t top = static_cast<int32_t>(Round(OutputCenter.Y - SlidePixels.Height * 0.5));
  rect = Clip(TRect{left, top, left + SlidePixels.Width, top + SlidePixels.Height}, OutputSize);
  return rect.Right > rect.Left;
}

TSize TKivSlideProducer::GetVisibleSlideSize() const {
  TRect r;
  GetSlideRect(r);
  return TSize{r.Right - r.Left, r.Bottom - r.Top};
}

// Computes a layout for any size without touching the producer's own. The ratio is that of the
// project size whatever the minor version. In cover mode a visible slide is answered unclipped, so
// edges may lie outside: 4:3 in 1920x1080 gives top -180 and bottom 1260.
void TKivSlideProducer::GetViewParams(TRect& rect, const TSize& size) const {
  const double ratio = (size.Height < 1 || ProjectSize.Height == 0)
                           ? 1.333333333
                           : static_cast<double>(ProjectSize.Width) / ProjectSize.Height;
  const TRect full = CenteredRect(size, LayoutSlide(size, ScaleX, ScaleY, ratio, Cover));
  rect = Clip(full, size);
  if (rect.Right > rect.Left && Cover) rect = full;
}

TIniList* TKivSlideProducer::FindSection(const String& name) const {
  return Section(Source ? Source->GetProject() : nullptr, name);
}

void TKivSlideProducer::GetSlideTimes(TDoubleRect& record, int32_t index) const {
  const int32_t count = SlideCount();
  if (index == -1) {
    // The lead-in's TransOut is slide 0's TransIn, so it lasts exactly as long as the transition
    // that replaces it.
    record = TDoubleRect{LeadInStart, 0, 0, count > 0 ? Source->GetSlideRecord(0).Width : 0};
  } else if (index < -1) {
    record = TDoubleRect{BeforeStart, LeadInStart, 0, 0};
  } else if (count <= 0) {
    record = TDoubleRect{};
  } else {
    // With 5 slides, index 12 is slide 2 in loop 2, so its Start and End move by twice the show
    // length. Width and Height hold transition lengths, not moments, and stay as they are.
    record = Source->GetSlideRecord(index % count);
    const int32_t loop = index / count;
    if (loop > 0) {
      const double shift = loop * Source->GetShowLength();
      record.Left += shift;
      record.Top += shift;
    }
  }
}

// Finds the slides on show at a time, starting from where the last call left Cursor. First is the
// earliest slide whose Bottom has not passed; last is one higher while the next slide has already
// begun. All moments are compared in whole milliseconds.
bool TKivSlideProducer::FindSlideRange(double time, int32_t& first, int32_t& last) {
  const int32_t count = SlideCount();
  if (count <= 0) {
    first = 0;
    last = -1;
    return false;
  }
  const double t = Round(time);
  auto bottom = [this](int32_t i) {
    TDoubleRect r;
    GetSlideTimes(r, i);
    return Round(FloatRectBottom(r));
  };
  // A show that does not advance (length 0) has no later loops to walk to.
  const double length = Source->GetShowLength();
  const bool advances = length > 0;
  // Far jumps (a seek, a bad record) skip whole loops instead of walking
  // slide by slide; the walks below then settle on the slide.
  constexpr int32_t MaxCursor = 1 << 30;
  if (advances && std::isfinite(t)) {
    // The jump aims one loop short so that the forward walk can finish it. With 5 slides, length
    // 60000, Cursor 0 with Bottom 10000 and t = 610000, loops is 10 - 1 = 9; Cursor becomes 45 and
    // the walk goes on to 50, whose Bottom is 610000.
    const double loops = std::floor((t - bottom(Cursor)) / length) - 1;
    if (loops >= 1 || loops <= -2) {
      // The target is computed and clamped as a double, since a far time could exceed int32_t
      // before the limit applies.
      const double target = std::clamp(Cursor + loops * count, -1.0, static_cast<double>(MaxCursor));
      Cursor = static_cast<int32_t>(target);
    }
  }
  while (Cursor > -1 && bottom(Cursor - 1) > t) --Cursor;
  while (bottom(Cursor) < t && Cursor < MaxCursor && (advances || Cursor < count - 1)) ++Cursor;
  // The lead-in is only the outgoing side of a transition into slide 0:
  // without one its Bottom is slide 0's Start, and from that moment on it
  // has nothing left to show (else the show's first frame is the lead-in).
  if (Cursor == -1) {
    TDoubleRect r0;
    GetSlideTimes(r0, 0);
    const double start0 = Round(r0.Left);
    if (bottom(-1) <= start0 && start0 <= t) Cursor = 0;
  }
  first = last = Cursor;
  // During a transition both slides are needed: if slide 0 ends at 9000 with a TransOut of 1000
  // and slide 1 starts at 9000, t = 9500 gives first 0 and last 1.
  TDoubleRect next;
  GetSlideTimes(next, Cursor + 1);
  if (Round(next.Left) <= t && Round(FloatRectBottom(next)) >= t) last = Cursor + 1;
  return true;
}

// Sets the size in units and the percentages that bring it back to SlidePixels. Normally these
// equal ScaleX and ScaleY; with the 32 unit minimum they differ, for example 16 pixels over 32
// units give 50.
void TKivSlideProducer::SetScales(TKivSlide* slide) const {
  TFloatPoint units;
  GetSlideSize(units);
  slide->SetSize(units.X, units.Y);
  if (units.X > 0 && units.Y > 0) {
    slide->Props->SetCurrentValue(afScaleX, SlidePixels.Width * 100 / units.X);
    slide->Props->SetCurrentValue(afScaleY, SlidePixels.Height * 100 / units.Y);
  }
}

// Builds the slide for an index, or the lead-in for any negative one. Nil means a show without
// slides or a slide without a section. A positive slide count implies a Source, so it is not
// tested again.
TRefPtr<TKivSlide> TKivSlideProducer::BuildSlide(int32_t index, int32_t loopNumber) {
  const int32_t count = SlideCount();
  if (count <= 0) return nullptr;
  TIniFile* project = Source->GetProject();
  TIniList* main = Section(project, u"Main");
  TIniList* times = Section(project, u"Times");
  if (index >= 0) {
    index %= count;
    TIniList* section = Source->GetSlideSection(index);
    if (!section) return nullptr;
    auto slide = MakeRef<TKivSlide>(Host.get(), loopNumber, this);
    slide->SlideIndex = index;
    SetScales(slide.get());
    // The record of the wrapped index, without loop shift: the slide lives in first-round time,
    // and TDrawContainer::SetTime subtracts the offset.
    const TDoubleRect r = Source->GetSlideRecord(index);
    slide->LoadSlide(main, section, times, false, index, r.Width, r.Height, false);
    // Set again after loading, so the finished slide has the producer's size and scales whatever
    // LoadSlide did to them.
    SetScales(slide.get());
    double duration = 0;
    float smooth = 0;
    TRefPtr<TKivEffect> effect = Source->GetTransition(index, duration, smooth);
    // The filter is created even when the slide has no effect, so only Effect tells whether there
    // is a transition.
    slide->Transition = MakeRef<TKivFilter>();
    slide->Transition->Effect = effect;
    slide->Transition->Duration = duration;
    slide->Transition->SmoothLine = smooth;
    return slide;
  }
  // The lead-in is a background only, made from the main section and slide 0's, so that the first
  // transition has something to start from.
  auto slide = MakeRef<TKivSlide>(Host.get(), 0, this);
  slide->SlideIndex = -1;
  SetScales(slide.get());
  TDoubleRect r;
  GetSlideTimes(r, -1);
  slide->Start = r.Left;
  slide->End = r.Top;
  slide->TransIn = r.Width;
  slide->TransOut = r.Height;
  slide->LoadBackground(main, Source->GetSlideSection(0));
  return slide;
}

// Always answers a container, even when no slide could be built; users must expect a nil Slide.
// Timing has to be assigned to the producer beforehand, as it is taken over here.
TRefPtr<TDrawContainer> TKivSlideProducer::CreateContainer(int32_t index) {
  auto c = MakeRef<TDrawContainer>();
  c->Index = index;
  c->Timing = Timing;
  GetSlideTimes(c->Times, index);
  GetDebugLog()->Add(u"....................................... " + IntToStr(index));
  const int32_t count = SlideCount();
  if (count <= 0) return c;
  const int32_t loop = index >= count ? index / count : 0;
  c->LoopOffset = loop * Source->GetShowLength();
  c->Slide = BuildSlide(index >= 0 ? index % count : index, loop);
  if (c->Slide) {
    c->SlideSize = c->Slide->Size;
    // A borrowed pointer into the slide: it is valid only while the container keeps this Slide.
    c->Transition = c->Slide->Transition.get();
  }
  return c;
}

TRefPtr<TKivDialog> GetDialogSlide(TKivSlideProducer* producer, const String& name) {
  if (!producer || !producer->Source) return nullptr;
  TIniFile* project = producer->Source->GetProject();
  if (!project) return nullptr;
  TIniList* section = nullptr;
  if (name == u"help") {
    // Dialog sections are numbered from 1 without gaps; the first missing number ends the search,
    // and the first section marked as help wins.
    for (int32_t i = 1;; ++i) {
      TIniList* s = Section(project, u"dialog_" + IntToStr(i) + u"_");
      if (!s) break;
      if (TIniList::ReadBool(s, u"help", false)) {
        section = s;
        break;
      }
    }
  } else {
    // A custom dialog is looked up by its title, ignoring case: if custom_dialog3 holds the name,
    // the section is "dialog_3_". The numbers run from 2 to n + 1. Without a match the name itself
    // completes the section name.
    String key = name;
    const int32_t n = TIniFile::ReadInteger(project, u"Main", u"opt_customdialogscount", 0);
    TIniList* main = Section(project, u"Main");
    for (int32_t i = 2; i <= n + 1 && main; ++i) {
      TIniItem* item = TIniList::FindValue(main, u"custom_dialog" + IntToStr(i));
      if (item && SameTextIgnoreCase(TIniItem::GetString(item), name)) {
        key = IntToStr(i) + u"_";
        break;
      }
    }
    section = Section(project, u"dialog_" + key);
  }
  if (!section) return nullptr;
  auto dialog = MakeRef<TKivDialog>(producer->Host.get(), 0, producer);
  dialog->Pause = TIniList::ReadBool(section, u"DialogPause", true);
  // Taken straight from SlidePixels, without the 32 unit minimum of GetSlideSize, so the units can
  // be 0 and the scales below need their guard.
  const TFloatPoint units{producer->SlidePixels.Width / producer->ScaleX * 100,
                          producer->SlidePixels.Height / producer->ScaleY * 100};
  dialog->SetSize(units.X, units.Y);
  dialog->Start = dialog->End = dialog->TransIn = dialog->TransOut = 0;
  dialog->DialogName = name;
  dialog->DialogOpacity = 0;
  dialog->LoadSlide(Section(project, u"Main"), section, Section(project, u"Times"), false, -1, 0, 0, true);
  dialog->SlideIndex = -1;
  if (units.X > 0 && units.Y > 0) {
    dialog->Props->SetCurrentValue(afScaleX, producer->SlidePixels.Width * 100 / units.X);
    dialog->Props->SetCurrentValue(afScaleY, producer->SlidePixels.Height * 100 / units.Y);
  }
  // Runs once for time 0 after size and scales are set, so the caller receives a dialog already
  // updated with them.
  dialog->Update(0, false, true);
  return dialog;
}

// ---- cache ----

TKivSlideCache::TKivSlideCache(TKivSlideProducer* producer, int32_t depth)
    : Producer(TRefPtr<TKivSlideProducer>::Share(producer)), Depth(std::clamp(depth, 1, 3)) {}

// Drops the containers without calling OnChange. With Producer gone, later prepare calls return
// false at once.
void TKivSlideCache::Cleanup() {
  Items_.clear();
  Entries_.clear();
  Producer.reset();
  TSlideCache::Cleanup();
}

// Entries_ holds plain pointers into Items_, so it must be refreshed after each change of Items_
// or Entries() would hand out released containers.
void TKivSlideCache::SyncEntries() {
  Entries_.clear();
  for (const auto& c : Items_) Entries_.push_back(c.get());
  FirstIndex = Items_.empty() ? -2147483647 : Items_.front()->Index;
}

void TKivSlideCache::DoChange() {
  // Done before the handler is called, so that a handler reading Entries() or FirstIndex sees the
  // new set.
  SyncEntries();
  if (OnChange) OnChange(this, Items_);
}

void TKivSlideCache::DoAdd(TDrawContainer* container) {
  if (OnAdd) OnAdd(this, container);
}

void TKivSlideCache::Clear() {
  if (Items_.empty()) return;
  Items_.clear();
  DoChange();
}

// An empty cache answers a start far above its end, so no time falls within its span.
double TKivSlideCache::SpanStart() const { return Items_.empty() ? 1e300 : Items_.front()->Times.Left; }

double TKivSlideCache::SpanEnd() const {
  if (Items_.empty()) return -1e300;
  // The end is that of the second container where there is one; a third one, built ahead, does not
  // extend the span.
  const TDrawContainer* c = Items_.size() > 1 ? Items_[1].get() : Items_[0].get();
  return FloatRectBottom(c->Times);
}

// Builds everything the moment needs before returning. Containers are matched by index alone;
// slide sizes are compared only in PrepareAsync.
bool TKivSlideCache::PrepareFrame(double time) {
  if (!Producer) return false;
  int32_t first = 0, last = -1;
  if (!Producer->FindSlideRange(time, first, last)) {
    const bool had = !Items_.empty();
    Clear();
    return had;
  }
  int32_t n = std::max(last - first + 1, Depth);
  // A show that ends after its last slide has no later round: nothing is
  // built ahead past its last slide, and nothing at all from its end on (a
  // conversion renders that moment once more and never reads it). Such a
  // slide would open its clips and decode them ahead, each with its own
  // decoder threads and frames, for nothing: a slide of the next round
  // starts at the show's end, so no moment before it draws one.
  if (Producer->Source && Producer->Source->ShowEndsAfterLastSlide()) {
    const double length = Producer->Source->GetShowLength();
    if (length > 0 && time >= length) {
      const bool had = !Items_.empty();
      Clear();
      return had;
    }
    // Trims the slides built ahead to those left, but never below the ones on show. With 5 slides,
    // Depth 3 and only slide 3 showing, n is max(1, min(3, 2)) = 2: slides 3 and 4.
    n = std::max(last - first + 1, std::min(n, Producer->SlideCount() - first));
  }
  if (!Items_.empty() && first == FirstIndex && n == Count()) return false;
  bool removed = false;
  // Runs backwards so that erasing does not shift the positions still to be visited.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    const int32_t idx = Items_[i]->Index;
    if (idx < first || idx > first + n - 1) {
      Items_.erase(Items_.begin() + i);
      removed = true;
    }
  }
  // The removed containers live on in arrays handed out before; the change
  // handler's receivers release them.
  if (removed) DoChange();
  bool built = false;
  // Merges kept and new containers in index order; k can simply advance because Items_ is sorted.
  // With 4 and 5 cached and 5 and 6 needed, 4 is gone by now, 5 is reused and only 6 is built.
  std::vector<TRefPtr<TDrawContainer>> next;
  size_t k = 0;
  for (int32_t idx = first; idx < first + n; ++idx) {
    if (k < Items_.size() && Items_[k]->Index == idx) {
      next.push_back(Items_[k++]);
      continue;
    }
    TRefPtr<TDrawContainer> c = Producer->CreateContainer(idx);
    DoAdd(c.get());
    next.push_back(c);
    built = true;
  }
  Items_ = std::move(next);
  if (built) DoChange();
  SyncEntries();
  return true;
}

// Does at most one missing slide per call, so the loader thread calls it repeatedly. Slides are
// rebuilt for a new size only once the whole window is cached.
bool TKivSlideCache::PrepareAsync(double time) {
  if (!Producer) return false;
  int32_t first = 0, last = -1;
  if (!Producer->FindSlideRange(time, first, last)) {
    Clear();
    return false;
  }
  const int32_t end = first + Depth - 1;
  // The last container stays even when it lies outside the window, so after a jump the old slide
  // remains available until a new one is in. The next call then removes it.
  for (int32_t i = Count() - 1; i >= 0 && Count() > 1; --i) {
    const int32_t idx = Items_[i]->Index;
    if (idx < first || idx > end) {
      Items_.erase(Items_.begin() + i);
      DoChange();
    }
  }
  for (int32_t idx = first; idx <= end; ++idx) {
    bool cached = false;
    for (const auto& c : Items_) cached = cached || c->Index == idx;
    if (cached) continue;
    TRefPtr<TDrawContainer> c = Producer->CreateContainer(idx);
    DoAdd(c.get());
    // Inserts before the first higher index to keep Items_ sorted, which SpanStart, FirstIndex and
    // the merge in PrepareFrame rely on.
    auto at = std::find_if(Items_.begin(), Items_.end(), [idx](const auto& x) { return x->Index > idx; });
    Items_.insert(at, c);
    DoChange();
    return true;
  }
  const uint32_t now = ClockMs();
  TFloatPoint size;
  // Rebuilds start at least 100 ms after the last one. RebuildClockSet marks that LastRebuild
  // holds a real time, as 0 is also a possible clock value.
  if ((RebuildClockSet && now - LastRebuild < 100) || !Producer->GetSlideSize(size)) return false;
  bool rebuilt = false;
  for (auto& item : Items_) {
    if (item->SlideSize.X == size.X && item->SlideSize.Y == size.Y) continue;
    TRefPtr<TDrawContainer> c = Producer->CreateContainer(item->Index);
    DoAdd(c.get());
    // Replaces the container in place under the same index; receivers holding the old one keep it
    // alive until they take the next array.
    item = c;
    DoChange();
    LastRebuild = ClockMs();
    RebuildClockSet = true;
    rebuilt = true;
    // Blocks the calling thread after each rebuild, at least 150 ms for three containers, so this
    // method does not belong on a thread that draws.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return rebuilt;
}

// ---- start-up ----

namespace {

class TSlideShowServices : public TChainedShowServices {
 public:
  TSlideProducer* CreateSlideProducer(TKivSource* source, TTiming* timing,
                                      TVideoFrameFactorySeam* frameFactory) override {
    TRefPtr<TSlideShowSource> own = SlideSourceAdapter ? SlideSourceAdapter(source) : nullptr;
    // Without an adapter, or for a source it does not know, the request goes to the services
    // installed before; with none there the answer is nil.
    if (!own) return Next ? Next->CreateSlideProducer(source, timing, frameFactory) : nullptr;
    // The frame factory is the pipeline's and outlives the producer.
    THostCallbackFunc handlerB = [frameFactory](int32_t what, void* data) -> int32_t {
      if (what != hcVideoFrameFactory || !data || !frameFactory) return 0;
      *static_cast<TVideoFrameFactorySeam**>(data) = frameFactory;
      return 1;
    };
    auto* producer = new TKivSlideProducer(own.get(), true, nullptr, handlerB, nullptr);
    producer->Timing = TRefPtr<TTiming>::Share(timing);
    return producer;
  }
  TSlideCache* CreateSlideCache(TSlideProducer* producer, bool owned, int32_t depth) override {
    // The cache needs the members of TKivSlideProducer, so a producer made by other services goes
    // on to the next in the chain. For our own, owned plays no part: the cache shares the producer
    // by reference.
    auto* own = dynamic_cast<TKivSlideProducer*>(producer);
    if (!own) return Next ? Next->CreateSlideCache(producer, owned, depth) : nullptr;
    auto* cache = new TKivSlideCache(own, depth);
    return cache;
  }
};

TSlideShowServices& OwnServices() {
  // A single static instance, so the pointer given to the chain stays valid until the program ends
  // and repeated installs pass the same object.
  static TSlideShowServices services;
  return services;
}

}  // namespace

TShowServices* InstallSlideShowServices() { return InstallChainedShowServices(&OwnServices()); }
