// The sounds that the audio and video clips of a slide make: each clip with
// sound becomes one timed piece of a file, gathered for one slide (its own
// objects, and those of the custom transition that leads into it).
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"

class TIniFile;
class TIniList;
class TKIVEffectManagerImpl;

// One sound taken from a clip; times in ms from the start of the slide's
// sound.
struct TExtraMusicItem {
  // The clip's file, macros expanded when the expanded file exists; prefixed
  // "LoadFromDisk:" when the clip is read from disk.
  String FileName;
  int32_t TimeLine = 0;
  int32_t BeginTime = 0;
  int32_t Duration = 0;
  float Volume = 1.0f;  // 1.0 = unchanged
  bool Reverse = false;
};
using TExtraMusicItemArray = std::vector<TExtraMusicItem>;
using TWStrArray = std::vector<String>;

// The name prefix of a clip that is opened from disk rather than through the
// show's file accessor.
extern const String LoadFromDiskPrefix;

// The clips of slide N (1-based) of the show: the slide's own objects, cut to
// the slide's length plus the transition out of it, then those of a custom
// transition into the slide. A nil effect manager means no transitions.
TExtraMusicItemArray GatherSlideClips(TIniFile* project, TKIVEffectManagerImpl* effects, TIniList* slideSection,
                                      int32_t show, int32_t slideNumber);

// Walks the objects below parent ("KeyPoint" objects skipped with their
// contents) and appends the audible clips. A clip of its own is cut to
// maxLength from the slide's start; a clip that stands in the tracks section
// sounds once, from the first slide that uses it, and not before
// earliestStart.
void CollectClipSounds(TIniFile* project, double earliestStart, int64_t maxLength, TIniList* parent, TIniList* tracks,
                       TExtraMusicItemArray& clips, TWStrArray& usedGuids);
