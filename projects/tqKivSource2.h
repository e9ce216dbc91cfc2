// The data source of a show: the project tree for as long as the show runs,
// the show options that playback reads, the time line of the slides (start,
// end and transition lengths of every slide, endlessly repeated rounds) and
// the project's effect manager. Also the natural text order.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "core/base/SysObj.h"
#include "export/seams/ExportSeams.h"
#include "projects/KivEffManager.h"
#include "filters/tqKivEffects.h"

class TIniFile;
class TIniList;

struct TKivSlideTime {
  double Start = 0;
  double End = 0;
  double TransitionIn = 0;
  double TransitionOut = 0;
  String SlideId;
};

// Fills the pipeline's show-source type.
class TKivSourceImpl : public TKivSource {
 public:
  // Keeps the accessor (owned only once OwnsAccessor is set) and the tree
  // (owned when ownsProject). The caller sets the deterministic transition
  // flag (RepeatableRandom: picks follow the slide index) after creation
  // when it needs it.
  TKivSourceImpl(TFileAccessor* accessor, TIniFile* project, bool ownsProject);

  TKIVEffectManager* EffectManager() override { return Effects_.get(); }
  TKIVEffectManagerImpl* Effects() const { return Effects_.get(); }
  TIniFile* Project() const { return Project_; }
  TFileAccessor* Accessor() const { return Accessor_; }
  bool OwnsAccessor = false;

  int32_t SlideCount() const { return SlideCount_; }
  // 0 "repeat", 1 "close", 2 "stop"; non-zero ends the show after its last
  // slide. A missing key or another text repeats (readings of opt_repeat
  // differ between the readers of a project; this one repeats by default).
  int32_t ShowEnds() const { return ShowEnds_; }
  double ShowLength() const { return ShowLength_; }
  double DefaultTransitionTime() const { return DefaultTime_; }
  const uint8_t* HiderColor() const { return HiderColor_; }  // blue, green, red
  float UnsharpAmount() const { return UnsharpAmount_; }
  int32_t MotionBlurFrames() const { return MotionBlurFrames_; }
  int32_t MotionBlurFade() const { return MotionBlurFade_; }
  bool PauseWhenInactive() const { return PauseWhenInactive_; }
  bool ScreenSaverMode() const { return false; }  // no screen-saver builds here

  // The record of an index on the endless time line; returns the round.
  // Without slides the record is empty and the round 0.
  int32_t GetSlideTime(int32_t index, TKivSlideTime& record) const;
  // The slide index at a show time; -1 before the first slide (t <= 0), and
  // always -1 without slides or with a show length of 0 or less.
  int32_t GetSlideIndexAt(double t) const;
  // The length of the transition into a slide index in ms.
  double GetTransitionTime(int32_t index);

  // The transition into a slide (nil for none), its time and smoothing.
  TRefPtr<TKivEffect> GetSlideTransition(int32_t slideIndex, double& time, double& smoothLine);
  // One variant of the next default transition (nil when there is none or
  // the index is negative).
  TRefPtr<TKivEffect> PickDefault(int32_t slideIndex);
  // Makes the list of the checked transitions again and shuffles it.
  void BuildDefaultTransitions();
  int32_t DefaultTransitionCount() const { return static_cast<int32_t>(Defaults_.size()); }
  uint32_t TransitionSeed = 0;

 protected:
  void Cleanup() override;

 private:
  void BuildTimes();

  TRefPtr<TKIVEffectManagerImpl> Effects_;
  TIniFile* Project_ = nullptr;
  bool OwnsProject_ = false;
  TFileAccessor* Accessor_ = nullptr;
  TIniList* Main_ = nullptr;
  TIniList* Times_ = nullptr;
  std::vector<TKivSlideTime> SlideTimes_;
  int32_t SlideCount_ = 0;
  int32_t ShowEnds_ = 0;
  double ShowLength_ = 0;
  uint8_t HiderColor_[3] = {0, 0, 0};
  float UnsharpAmount_ = 0;
  int32_t MotionBlurFrames_ = 0;
  int32_t MotionBlurFade_ = 0;
  double DefaultTime_ = 0;
  bool PauseWhenInactive_ = true;
  std::vector<TRefPtr<TKivEffect>> Defaults_;
  std::vector<int32_t> Order_;
  int32_t PickCounter_ = 0;
  bool VariantParity_ = false;
  // Per source, seeded from the monotonic clock.
  std::mt19937 Random_;
  void ShuffleOrder();
};

// Texts cut into digit runs and other runs: digit runs compare as numbers
// (equal numbers: more leading zeros first), other runs without case and,
// unless ignoreCase, then by code unit. Negative, 0 or positive.
int32_t CompareNatural(const String& a, const String& b, bool ignoreCase);

// Installs the show source of this layer into the pipeline's show services:
// CreateShowSource makes a TKivSourceImpl over the caller's project (not
// owned) with the deterministic transition flag; every other factory goes to
// the services that were installed before. Answers those (nil when none).
// Calling it again while it is installed changes nothing.
TShowServices* InstallKivShowSource();
