/*
 * Builds the list of sounds for one slide by walking its object tree. GatherSlideClips works out
 * the slide's start and length from the "Times" section and the transition out of it, then lets
 * CollectClipSounds recurse through the slide's section and the sections of a custom transition
 * into it. For each video or audio object met, AppendClip decides whether it sounds and with what
 * times. Both walks share the result and the list of used GUIDs, so a track clip added by the
 * slide is not added again by the transition.
 */
#include "projects/MusicConverterUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/zqTypes.h"
#include "core/io/tqFileCopyUtils.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "projects/KivEffManager.h"
#include "content/tqKivFileAccessor2.h"
#include "slides/project/tqKivUtils.h"

const String LoadFromDiskPrefix = u"LoadFromDisk:";

namespace {

TIniItem* Value(const TIniList* list, const char16_t* key) { return TIniList::FindValue(list, key); }
String ReadText(const TIniList* list, const char16_t* key) { return TIniItem::GetString(Value(list, key)); }
bool ReadBool(const TIniList* list, const char16_t* key, bool def) { return TIniItem::GetBool(Value(list, key), def); }
double ReadFloat(const TIniList* list, const char16_t* key, double def) {
  return TIniItem::GetFloat(Value(list, key), def);
}

// A time in ms rounded to a whole ms, held within 32 bits.
int64_t RoundMs(double value) {
  // NaN would pass through the clamp unchanged and make llround's result unspecified, so it counts
  // as 0, as infinities do. Finite values are clamped before rounding: 3e9 gives 2147483647.
  if (!std::isfinite(value)) return 0;
  constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  return static_cast<int64_t>(std::llround(std::clamp(value, lo, hi)));
}

int32_t ToInt32(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void AppendClip(TIniFile* project, double earliestStart, int64_t maxLength, TIniObject* obj, TIniList* tracks,
                TExtraMusicItemArray& clips, TWStrArray& usedGuids) {
  const String guid = ReadText(obj, u"ClipGUID");
  // An object whose GUID finds a track clip takes all its settings from that clip; otherwise its
  // own keys are read.
  TIniObject* clip = guid.empty() ? nullptr : FindVideoClip(tracks, guid);
  TIniList* keys = clip ? static_cast<TIniList*>(clip) : static_cast<TIniList*>(obj);
  // The comparison is exact, so a multiplier of 1.01 already silences the clip.
  bool silent = ReadBool(keys, u"Mute", false) || ReadFloat(keys, u"FPSMultiplier", 1.0) != 1.0 ||
                ReadBool(keys, u"UseSpeeds", false);
  const int64_t timeLine = RoundMs(ReadFloat(keys, u"StartKIVTime", 0));
  // A clip with its own keys is cut below: with maxLength 5000 and a start of 4000, a duration of
  // 3000 becomes 1000. A start of 6000 gives -1000, and the clip is dropped.
  int64_t duration = RoundMs(ReadFloat(keys, u"Duration", 0));
  if (clip) {
    // A clip shared by several slides sounds once, from its first slide.
    if (earliestStart > GetClipStartTime(project, guid)) silent = true;
    if (std::any_of(usedGuids.begin(), usedGuids.end(), [&](const String& g) { return SameTextIgnoreCase(g, guid); }))
      silent = true;
  } else {
    // 64-bit: the slide's length may be "to the end of time" plus a
    // transition, and the clip may start past it.
    duration = std::min(duration, maxLength - timeLine);
  }
  const double volume = ReadFloat(keys, u"Volume", 100) * 0.01;
  String name = ReadText(keys, u"FileName");
  if (MacroFileExists(name)) name = ExpandPathMacros(name);
  if (silent || volume == 0 || duration <= 0 || SameTextIgnoreCase(ExtractStoredFileExt(name), u".gif")) return;
  TExtraMusicItem item;
  item.FileName = ReadBool(keys, u"LoadFromDisk", false) ? LoadFromDiskPrefix + name : name;
  item.TimeLine = ToInt32(timeLine);
  item.BeginTime = ToInt32(RoundMs(ReadFloat(keys, u"StartVideoTime", 0)));
  item.Duration = ToInt32(duration);
  item.Volume = static_cast<float>(volume);
  item.Reverse = ReadBool(keys, u"Reverse", false);
  clips.push_back(item);
  // Only track clips are noted; objects with their own keys may use the same file several times.
  if (clip) usedGuids.push_back(guid);
}

}  // namespace

void CollectClipSounds(TIniFile* project, double earliestStart, int64_t maxLength, TIniList* parent, TIniList* tracks,
                       TExtraMusicItemArray& clips, TWStrArray& usedGuids) {
  for (TIniObject* o = TIniList::FirstObject(parent); o; o = TIniList::NextObject(parent, o)) {
    if (IsObjectOfClass(o, u"KeyPoint")) continue;
    if (IsObjectOfClass(o, u"Video") || IsObjectOfClass(o, u"Audio"))
      AppendClip(project, earliestStart, maxLength, o, tracks, clips, usedGuids);
    // The walk also goes below audio and video objects. Start times are not added up on the way
    // down, so a nested clip keeps its own.
    CollectClipSounds(project, earliestStart, maxLength, o, tracks, clips, usedGuids);
  }
}

TExtraMusicItemArray GatherSlideClips(TIniFile* project, TKIVEffectManagerImpl* effects, TIniList* slideSection,
                                      int32_t show, int32_t slideNumber) {
  TExtraMusicItemArray clips;
  TWStrArray used;
  if (!project || !slideSection || slideNumber < 1) return clips;
  TIniList* times = TIniFile::FindSection(project, u"Times");
  TIniList* tracks = TIniFile::FindSection(project, u"Tracks");
  // Slide N starts at opt_synchpos(N-1) and ends at opt_synchposN: slide 3 reads keys 2 and 3.
  // Slide 1 starts at 0 without a key.
  const double slideStart =
      slideNumber > 1 ? ReadFloat(times, (u"opt_synchpos" + IntToStr(slideNumber - 1)).c_str(), 0) : 0;
  int64_t transition = 0;
  if (effects) {
    // Effect index N leads out of slide N (1-based). The last slide has a way out only in a
    // repeating show, through effect 0.
    if (effects->GetSlideCount(show) > slideNumber)
      transition = effects->GetSlideEffectTime(show, slideNumber);
    else if (SameTextIgnoreCase(TIniFile::ReadString(project, u"Main", u"opt_repeat", String()), u"repeat"))
      transition = effects->GetSlideEffectTime(show, 0);
  }
  const double end =
      ReadFloat(times, (u"opt_synchpos" + IntToStr(slideNumber)).c_str(), std::numeric_limits<int32_t>::max());
  // With start 10000, end 15000 and a transition of 2000, clips may sound for 7000 ms.
  const int64_t slideLength = RoundMs(end) - RoundMs(slideStart);
  CollectClipSounds(project, slideStart, slideLength + std::max<int64_t>(transition, 0), slideSection, tracks, clips,
                    used);
  if (!effects) return clips;
  TEffectProp* into = effects->GetSlideEffect(show, slideNumber - 1);
  if (!into || !SameTextIgnoreCase(into->GetKind(), u"custom")) return clips;
  const int32_t variants = into->GetVariantCount();
  for (int32_t k = 0; k < variants; ++k) {
    TIniItem* item = into->GetVariantItem(k);
    if (!item) continue;
    TIniList* section = TIniFile::FindSection(project, u"effect_" + TIniItem::GetString(item));
    // Each checked variant adds its clips, cut to the transition's own time instead of the slide's
    // length.
    if (section && into->IsVariantChecked(k))
      CollectClipSounds(project, slideStart, into->GetTime(), section, tracks, clips, used);
  }
  return clips;
}
