/*
 * Reads the show options and slide end times out of a project tree, lays the slides on an
 * endlessly repeating time line and chooses the transition into a slide. The constructor does all
 * the reading, so later calls work on the finished slide records and on the list of default
 * transitions with its shuffled order. Random picks share a generator, a counter and a parity
 * flag, which advance from call to call unless RepeatableRandom is set. The natural text
 * comparison stands apart from this, and the last part plugs the source into the chain of show
 * services.
 */
#include "projects/tqKivSource2.h"

#include <chrono>
#include <cmath>

#include "core/io/tqFileCopyUtils.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqStringUtils.h"
#include "documents/ini/tqIni.h"
#include "projects/tqKivSlideRandom.h"
#include "projects/tqKivSlideTransitions.h"
#include "slides/objects/tqKivHostServices.h"

namespace {

int32_t ReadInt(TIniList* list, const String& key, int32_t def) {
  int32_t v = 0;
  return TryStrToInt(TrimSpaces(TIniList::ReadString(list, key, u"")), v) ? v : def;
}

double ReadFloatKey(TIniList* list, const String& key, double def) {
  double v = 0;
  return TryStrToFloat(TrimSpaces(TIniList::ReadString(list, key, u"")), v) ? v : def;
}

// Start values that GetSlideTime gives for index -1 and for lower indexes.
constexpr double kBeforeFirstStart = -1073741823.0;
constexpr double kFarPastStart = -2147483647.0;

}  // namespace

TKivSourceImpl::TKivSourceImpl(TFileAccessor* accessor, TIniFile* project, bool ownsProject)
    : Project_(project), OwnsProject_(ownsProject), Accessor_(accessor) {
  // Main is added when missing because an option is written into it below, which changes the
  // caller's tree even when it is not owned. Times is only looked up.
  Main_ = TIniFile::GetOrAddSection(Project_, u"Main");
  Times_ = TIniFile::FindSection(Project_, u"Times");
  Effects_ = TRefPtr<TKIVEffectManagerImpl>::Adopt(new TKIVEffectManagerImpl(new TIniEffectManagerData(Project_)));
  // Screen-saver builds do not exist here; the flag is always written off.
  TIniList::WriteString(Main_, u"opt_ssaver", u"0");

  SlideCount_ = std::max(0, ReadInt(Times_, u"opt_slidescount", 0));
  String repeat = TIniList::ReadString(Main_, u"opt_repeat", u"");
  ShowEnds_ = SameTextIgnoreCase(repeat, u"close") ? 1 : SameTextIgnoreCase(repeat, u"stop") ? 2 : 0;
  uint32_t colour = static_cast<uint32_t>(ReadInt(Main_, u"opt_scr_hidercolor", 0));
  // The top byte of the 24-bit number goes first: 255 gives {0, 0, 255}.
  HiderColor_[0] = static_cast<uint8_t>(colour >> 16);
  HiderColor_[1] = static_cast<uint8_t>(colour >> 8);
  HiderColor_[2] = static_cast<uint8_t>(colour);
  UnsharpAmount_ = static_cast<float>(ReadFloatKey(Main_, u"opt_scr_unsharpamount", 0));
  MotionBlurFrames_ = ReadInt(Main_, u"opt_motion_blur_frames", 0);
  MotionBlurFade_ = ReadInt(Main_, u"opt_motion_blur_fade", 0);
  PauseWhenInactive_ = TIniList::ReadBool(Main_, u"opt_pausewheninactive", true);
  DefaultTime_ = Effects_->GetDefaultTime();
  // Must come before BuildDefaultTransitions, which already shuffles with this generator.
  Random_.seed(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  BuildDefaultTransitions();
  BuildTimes();
}

void TKivSourceImpl::Cleanup() {
  Defaults_.clear();
  // The effect manager was built over Project_, so it is let go before the tree is freed.
  Effects_.reset();
  if (OwnsProject_) TRefObject::Free(Project_);
  Project_ = nullptr;
  if (OwnsAccessor) TRefObject::Free(Accessor_);
  Accessor_ = nullptr;
  TKivSource::Cleanup();
}

double TKivSourceImpl::GetTransitionTime(int32_t index) {
  if (SlideCount_ <= 0 || index < 0) return 0;
  // A show that ends has no transition after its last slide. A repeating one wraps: with 5 slides,
  // index 5 gives the time of slide 0.
  if (ShowEnds_ != 0 && index >= SlideCount_) return 0;
  return Effects_->GetSlideEffectTime(0, index % SlideCount_);
}

void TKivSourceImpl::BuildTimes() {
  // The slide count comes from the file: records are made only for slides
  // the effect data can reach, which bounds the array by what is sane.
  SlideCount_ = std::min(SlideCount_, Effects_->GetSlideCount(0));
  // SlideCount_ has to be final here, since the records are sized by it and GetTransitionTime
  // wraps by it.
  SlideTimes_.assign(static_cast<size_t>(SlideCount_), TKivSlideTime());
  ShowLength_ = 0;
  double previous = 0;
  for (int32_t i = 0; i < SlideCount_; ++i) {
    TKivSlideTime& r = SlideTimes_[static_cast<size_t>(i)];
    // The key holds the end of the slide on the show's time line, not its duration, and counts
    // from 1: slide 0 reads "opt_synchpos1".
    r.End = ReadInt(Times_, u"opt_synchpos" + IntToStr(i + 1), 0);
    r.Start = previous;
    r.TransitionIn = GetTransitionTime(i);
    // The way out of a slide is the way into the next one. For the last slide this is slide 0
    // again, or 0 when the show ends.
    r.TransitionOut = GetTransitionTime(i + 1);
    // A transition may not outlast its slide: 2000 into a slide from 1000 to 1500 is cut to 500.
    if (r.End - r.Start < r.TransitionIn) r.TransitionIn = r.End - r.Start;
    previous = r.End;
    ShowLength_ = r.End;
    if (TIniList* section = GetSlideSection(Project_, i)) {
      r.SlideId = TIniList::ReadString(section, u"slideid", u"");
      if (r.SlideId.empty()) {
        String picture = TIniList::ReadString(section, u"Picture", u"");
        r.SlideId = ExtractStoredFileTitle(picture);
      }
    }
  }
}

int32_t TKivSourceImpl::GetSlideTime(int32_t index, TKivSlideTime& record) const {
  record = TKivSlideTime();
  if (index == -1) {
    // End stays 0, so this record reaches up to the start of the show and its way out is the first
    // slide's way in.
    record.Start = kBeforeFirstStart;
    record.TransitionOut = SlideTimes_.empty() ? 0 : SlideTimes_[0].TransitionIn;
    return -1;
  }
  if (index < -1) {
    record.Start = kFarPastStart;
    record.End = kBeforeFirstStart;
    return -1;
  }
  if (SlideCount_ <= 0) return 0;
  // With 3 slides and a show length of 9000, index 7 is slide 1 in round 2, moved by 18000.
  int32_t round = index / SlideCount_;
  record = SlideTimes_[static_cast<size_t>(index % SlideCount_)];
  if (round > 0) {
    record.Start += round * ShowLength_;
    record.End += round * ShowLength_;
  }
  return round;
}

int32_t TKivSourceImpl::GetSlideIndexAt(double t) const {
  // The negated comparisons also turn away NaN, which would pass a plain "<= 0" test.
  if (SlideCount_ <= 0 || !(ShowLength_ > 0) || !(t > 0) || !std::isfinite(t)) return -1;
  // The round by division, then a scan from the round before (a time on a
  // round's boundary belongs to the earlier slide).
  double first = std::floor(t / ShowLength_) - 1;
  if (first < 0) first = 0;
  // Tested in double before the cast, so that the end of the scan, (r0 + 3) * SlideCount_, still
  // fits 32 bits.
  if (first * SlideCount_ > INT32_MAX - 3.0 * SlideCount_) return -1;
  int32_t r0 = static_cast<int32_t>(first);
  TKivSlideTime record;
  for (int32_t index = r0 * SlideCount_; index < (r0 + 3) * SlideCount_; ++index) {
    GetSlideTime(index, record);
    // Both ends count as inside and the first match wins. With a show length of 9000, t = 9000
    // starts the scan in round 0 and finds its last slide, not the first slide of round 1.
    if (record.Start <= t && t <= record.End) return index;
  }
  return -1;
}

// ---- transitions ----

void TKivSourceImpl::ShuffleOrder() {
  const int32_t count = static_cast<int32_t>(Order_.size());
  for (int32_t i = 0; i + 1 < count; ++i) {
    int32_t j = static_cast<int32_t>(Random_() % static_cast<uint32_t>(count - i));
    // Swapping keeps Order_ a permutation of the indexes of Defaults_, which PickDefault needs.
    if (j != i) std::swap(Order_[static_cast<size_t>(i)], Order_[static_cast<size_t>(j)]);
  }
}

void TKivSourceImpl::BuildDefaultTransitions() {
  Defaults_.clear();
  DefaultTime_ = Effects_->GetDefaultTime();
  int32_t count = Effects_->GetEffectCount();
  for (int32_t i = 0; i < count; ++i) {
    TEffectProp* e = Effects_->GetEffect(i);
    if (!e || e->GetCheckState() == ecsNone) continue;
    if (!SameTextIgnoreCase(e->GetKind(), u"custom")) {
      // Null results are left out, because PickDefault dereferences the entries without a test. A
      // built-in kind makes one entry however many of its variants are checked.
      if (auto d = BuildTransitionByStdIndex(e, e->GetStdIndex())) Defaults_.push_back(d);
      continue;
    }
    int32_t variants = e->GetVariantCount();
    for (int32_t v = 0; v < variants; ++v) {
      // Here every checked variant that has an item becomes an entry of its own, so custom
      // variants are drawn like separate transitions.
      if (!e->IsVariantChecked(v) || !e->GetVariantItem(v)) continue;
      auto d = MakeRef<TKivEffect>(ekCustom);
      d->Settings = TRefPtr<TRefObject>::Adopt(e->BuildVariantSlide(v));
      d->VariantCount = 1;
      d->Flags = {true};
      Defaults_.push_back(d);
    }
  }
  Order_.resize(Defaults_.size());
  for (size_t i = 0; i < Order_.size(); ++i) Order_[i] = static_cast<int32_t>(i);
  ShuffleOrder();
}

TRefPtr<TKivEffect> TKivSourceImpl::PickDefault(int32_t slideIndex) {
  if (Defaults_.empty() || slideIndex < 0) return nullptr;
  const int32_t count = static_cast<int32_t>(Defaults_.size());
  int32_t i;
  if (RepeatableRandom) {
    // Neither the counter nor the parity moves in this mode, so the same slide gets the same pick
    // until the list is built again.
    i = slideIndex % count;
  } else {
    i = PickCounter_ % count;
    // Wraps at a multiple of count, so the walk through the list is not broken: with 5 entries,
    // 5119 is followed by 0.
    PickCounter_ = (PickCounter_ + 1) % (count * 1024);
    if (i == 0) ShuffleOrder();  // every round through the list takes a new order
  }
  const TKivEffect& d = *Defaults_[static_cast<size_t>(Order_[static_cast<size_t>(i)])];
  const int32_t n = std::max(1, d.VariantCount);
  int32_t v;
  if (RepeatableRandom) {
    v = static_cast<int32_t>((static_cast<uint32_t>(slideIndex) ^ TransitionSeed) % static_cast<uint32_t>(n));
    // Steps to the next variant when v has the wrong parity, so neighbouring slides tend to
    // alternate between odd and even ones. With VariantParity_ false, slide 3 wants an odd variant
    // and v = 2 of 4 becomes 3. For an odd n the wrap can miss: v = 2 of 3 becomes 0.
    if (((v & 1) != 0) != (VariantParity_ != ((slideIndex & 1) != 0))) v = (v + 1) % n;
  } else {
    v = static_cast<int32_t>(Random_() % static_cast<uint32_t>(n));
    if (((v & 1) == 0) != VariantParity_) v = (v + 1) % n;
    VariantParity_ = !VariantParity_;
  }
  return ReduceToVariant(d, v);
}

TRefPtr<TKivEffect> TKivSourceImpl::GetSlideTransition(int32_t slideIndex, double& time, double& smoothLine) {
  time = 0;
  smoothLine = 0;
  if (SlideCount_ <= 0 || slideIndex < 0) return nullptr;
  const int32_t slide = slideIndex % SlideCount_;
  TEffectProp* entry = Effects_->GetSlideEffect(0, slide);
  if (!entry) return nullptr;
  double v = 0;
  time = TryStrToFloat(TrimSpaces(entry->GetValue(u"time")), v) ? v : 0;
  smoothLine = TryStrToFloat(TrimSpaces(entry->GetValue(u"smoothline")), v) ? v : 0;
  const String name = entry->GetName();
  TRefPtr<TKivEffect> d;
  if (name == u"default" || name == u"defowntime") {
    d = PickDefault(slide);
    // "default" takes the project's default time, while "defowntime" keeps the time read from the
    // entry. Both take the smoothing of the picked effect.
    if (name == u"default") time = DefaultTime_;
    smoothLine = d ? d->SmoothLine : 0;
  } else if (name != u"quick") {
    // Unlike a default pick, this description is not reduced and still carries all its checked
    // variants.
    d = BuildTransitionByName(entry, name);
  }
  if (!d) {
    time = 0;
    return nullptr;
  }
  // Mosaic gets a fourth whole-number parameter behind columns, rows and appearance. It is fixed
  // by slide and seed in repeatable mode, otherwise a random number below 4096 * 4096.
  if (d->Kind == ekMosaic)
    d->IntParams.push_back(RepeatableRandom ? static_cast<int32_t>(static_cast<uint32_t>(slide) ^ TransitionSeed)
                                            : static_cast<int32_t>((Random_() % 4096) * 4096 + Random_() % 4096));
  // Tested last, so a default pick has already moved the counter and parity even when its zero
  // time drops the effect.
  if (time == 0) return nullptr;
  return d;
}

// ---- natural order ----

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

size_t RunEnd(const String& s, size_t start) {
  // Reads s[start] at once, so start must lie inside the text. The result is then past start,
  // which keeps CompareNatural moving.
  bool digits = IsDigit(s[start]);
  size_t i = start;
  while (i < s.size() && IsDigit(s[i]) == digits) ++i;
  return i;
}

int32_t Sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

int32_t CompareNatural(const String& a, const String& b, bool ignoreCase) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t ie = RunEnd(a, i), je = RunEnd(b, j);
    size_t la = ie - i, lb = je - j;
    int32_t r = 0;
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      if (la == lb) {
        // With equally many digits, code unit order is also numeric order.
        r = Sign(a.compare(i, la, b, j, lb));
      } else {
        size_t za = i, zb = j;
        while (za < ie && a[za] == u'0') ++za;
        while (zb < je && b[zb] == u'0') ++zb;
        // Numbers are compared by their digit count without leading zeros and never converted, so
        // long runs cannot overflow: "007" has 1 digit against 2 in "12" and comes first.
        size_t ra = ie - za, rb = je - zb;
        if (ra == rb) {
          r = Sign(a.compare(za, ra, b, zb, rb));
          if (r == 0) r = (za - i) > (zb - j) ? -1 : 1;  // more leading zeros first
        } else {
          r = ra < rb ? -1 : 1;
        }
      }
    } else {
      r = Sign(CompareTextRange(a, b, static_cast<int32_t>(i), static_cast<int32_t>(j), static_cast<int32_t>(la),
                                static_cast<int32_t>(lb)));
      // A difference in case decides at once, before later runs are seen: "a2" follows "A1"
      // because of the letter, not the digit.
      if (r == 0 && !ignoreCase) r = Sign(a.compare(i, la, b, j, lb));
    }
    if (r != 0) return r;
    i = ie;
    j = je;
  }
  // All shared runs were equal, so the text with something left over is the greater one.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// ---- start-up ----

namespace {

class TKivShowSourceServices : public TChainedShowServices {
 public:
  TKivSource* CreateShowSource(TFileAccessor* accessor, TIniFile* project, bool repeatableRandom) override {
    if (!project) return nullptr;
    // The project stays the caller's, so it has to outlive the source.
    auto* source = new TKivSourceImpl(accessor, project, false);
    source->RepeatableRandom = repeatableRandom;
    return source;
  }
};

TKivShowSourceServices& ShowSourceServices() {
  // Built on first use and kept until the process ends, so the installed pointer stays valid.
  static TKivShowSourceServices services;
  return services;
}

}  // namespace

TShowServices* InstallKivShowSource() { return InstallChainedShowServices(&ShowSourceServices()); }
