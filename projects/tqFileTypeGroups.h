// File-type groups: the extension lists of the system (blank-separated,
// without dots), their dialog masks, and the filter texts of the open and
// save dialogs built from groups of them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"

const String& ImageFileExts();
const String& AudioFileExts();
const String& VideoFileExts();
const String& EffectFileExts();
const String& EffectPackageExts();
const String& ApplicationFileExts();
const String& ShowFileExts();
const String& ColorProfileExts();
const String& ProjectFileExts();

// "*." before each extension of the list, joined with ";".
String MakeExtMask(const String& list);
// The group's title (translated, English default), "|" and its mask; any
// number outside 1..13 gives the all-files filter.
String GetFileTypeFilter(int32_t group);
// The filters of the groups joined with "|"; the all-files filter when that
// is empty.
String BuildFileTypeFilter(const std::vector<int32_t>& groups);
