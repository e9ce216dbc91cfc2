// The ICC data of the built-in colour profiles, made once with Little CMS:
// "sRGB" (described "sRGB IEC61966-2.1", ICC 2.1), "AdobeRGB" ("Adobe RGB
// (1998)", 2.1), "BT2020_G24" (BT.2020 primaries, pure 2.4 gamma, 4.2) and
// "FunkyRGB" (the sRGB primaries turned: red is sRGB's green, green its blue,
// blue its red; 2.4).
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"

// Empty for an unknown name.
std::vector<uint8_t> BuiltInProfileData(const String& Name);
