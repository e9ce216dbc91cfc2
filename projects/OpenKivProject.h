// Opening a project file: the generation marker picks the converters, the
// result is parsed into a settings document, and the project's effects are
// brought in line with the effect stores.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"

class TIniFile;

// The version text both the encoder and the user-effect support open with:
// "12.0" followed by the build "0", which reads as 1200.
String KivProgramVersionText();
// The program version text with its first "." removed, as a strict decimal
// integer; -1 when it is not one ("11.012" gives 11012).
int32_t RequestedKivVersion(const String& versionText);

// Opens the file read-only and shared for reading; raises the stream's open
// error when it cannot be opened. Returns the document (caller owns it) or
// nil. A requested version below the current generation (1100) is logged
// and refused.
TIniFile* OpenKivProjectFile(const String& fileName, const String& buttonsFolder, const String& versionText,
                             bool servicesFlag, bool& isNewer, bool& wasConverted, bool loadEffects);

namespace TOpenKivProjectFile {
// The same over an open stream.
TIniFile* OpenStream(TStream* stream, const String& fileName, const String& buttonsFolder,
                     const String& versionText, bool servicesFlag, bool& isNewer, bool& wasConverted,
                     bool loadEffects);
}  // namespace TOpenKivProjectFile
