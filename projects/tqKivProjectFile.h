// The project file: a settings document (".kiv") holding [Main] (header keys,
// show options, the music block and the default transition), [Tracks], one
// section per slide ("Slide1" ... "SlideN" in playing order) and [Times]
// (slide count and slide end times). Here: the keys a new project writes,
// reading and writing [Times], the sync-position reader and the relocation
// of files that moved beside the project.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/base/SysObj.h"

class TIniFile;
class TIniList;

// The generation of files this version writes.
inline constexpr int32_t KivMinorVersion = 34;

using TKeyValue = std::pair<const char16_t*, const char16_t*>;

// The header keys of [Main] in their order, with the values of this program
// (filetype, CreationTool and KivVersion are filled by the caller's texts).
const std::vector<TKeyValue>& ProjectHeaderKeys();
// The show options of [Main] with the values of a new project, in order.
const std::vector<TKeyValue>& NewProjectMainOptions();
// The keys of a new slide section, in order; ScaleMode comes from the
// program option (scaleKeyFrames).
std::vector<std::pair<String, String>> NewSlideKeys(bool scaleKeyFrames);

// Fills an empty document as a new project: [Main] with the header keys and
// show options, the music block and the default transition, then [Tracks].
void InitNewProject(TIniFile* project, const String& creationTool, const String& kivVersion,
                    const String& buttonsFolder);
// Appends the section of a new slide ("Slide" and the next number) with its
// keys, its root object and its transition; returns it.
TIniList* AddNewSlideSection(TIniFile* project, bool scaleKeyFrames);

// The section name of slide k (from 1).
String SlideSectionName(int32_t k);
// The number of slide sections Slide1, Slide2 ... present without a gap.
int32_t CountSlideSections(const TIniFile* project);

// Slide durations from [Times]: for k up to the smaller of opt_slidescount
// and the slides present, opt_synchpos<k> - opt_synchpos<k-1> (a missing key
// reads 0).
std::vector<int32_t> ReadSlideDurations(const TIniFile* project);

struct TSlideTime {
  int64_t Start = 0;     // ms from the show's start
  int64_t Duration = 0;  // ms
};
// Rewrites [Times]: opt_synchpos<k> = start of slide k+1 for k < count, the
// last one the last start plus its duration, then opt_slidescount. With no
// slides only opt_slidescount=0.
void WriteSlideTimes(TIniFile* project, const std::vector<TSlideTime>& slides);
// The same for slides played back to back.
void WriteSlideDurations(TIniFile* project, const std::vector<int32_t>& durations);

// Position 0 is 0; position k the integer opt_synchpos<k>, 0 when absent.
int32_t GetSyncPosition(const TIniFile* project, int32_t k);

// The drive-path test: longer than 3 characters, the second and third ":\".
bool IsDrivePath(const String& value);

// After opening, when the project file exists and [Main] minorversion is
// above 9: every value of every section and nested block (KeyPoint blocks
// excepted) that is a drive path, or a rooted "/..." path, whose file is
// missing while a file of its file name lies beside the project, is
// replaced by that file. Returns the number of values rewritten.
int32_t RebaseProjectPaths(TIniFile* project, const String& projectFile);
