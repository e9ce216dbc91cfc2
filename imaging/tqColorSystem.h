// Where colour profiles live on this system and which one the display uses:
// the profile folders (the user's "icc" data folder, then
// "/usr/share/color/icc"), finding a profile file by name in them, and the
// display's profile as the X server publishes it (the root window's
// _ICC_PROFILE property, set by colour-management daemons), else none.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/tqColorProfile.h"

// The profile folders that exist, each ending with "/": the user's first.
// Looked up once and remembered (also when none exists).
const std::vector<String>& GetColorDirectories();
// The first of them, or empty.
String GetColorDirectory();
// True when FileName exists; otherwise a plain file name (no folder part)
// found in one of the profile folders becomes that path and the result is
// true; else false. A name with a folder part is never looked up elsewhere.
bool ResolveProfilePath(String& FileName);

// Standard colour spaces of GetDisplayProfileName.
inline constexpr uint32_t LCS_sRGB = 0x73524742;                // 'sRGB'
inline constexpr uint32_t LCS_WINDOWS_COLOR_SPACE = 0x57696E20;  // 'Win '

// ProfileID 0: the display's profile file; the X server gives no file name,
// only the profile's bytes (GetDisplayProfileData), so this asks the
// standard space next, as for any other ProfileID: "sRGB.icc" (or
// "sRGB Color Space Profile.icm") in the profile folders for the sRGB and
// system spaces. Empty when nothing is found.
bool GetDisplayProfileName(String& FileName, uint32_t ProfileID);
// The bytes of the root window's _ICC_PROFILE; false without an X display or
// without the property.
bool GetDisplayProfileData(std::vector<uint8_t>& Data);
// A profile over those bytes (the built-in sRGB when they describe it), or
// nil.
TColorProfile* LoadDisplayColorProfile();

// The hook for the display profile's file name; empty until
// InstallColorSystem puts GetDisplayProfileName in.
using TDisplayProfileNameFunc = bool (*)(String& FileName, uint32_t ProfileID);
extern TDisplayProfileNameFunc DisplayProfileNameHook;
void InstallColorSystem();
