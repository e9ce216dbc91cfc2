// Path macros: names between percent signs ("%APPDATA%", "%APPPATH%" ...) in
// the paths of settings, resource names and library locations. ExpandPath
// turns such a path into an absolute path: "\" becomes "/" (so relative
// "..\Common\x" texts written for Windows resolve natively), macros are
// replaced, and what is still relative is resolved against the program's
// folder. A path that begins with "/" is rooted and never made relative.
//
// Built-in macros, looked up in this order (names ignore case):
//   %TEMP%          GetTempFolder
//   %TARGETOS%      "Linux64"
//   %APPNAME%       the program's file name without extension
//   %APPPATH%       the program's folder
//   %EXENAME%       the program's full path
//   %APPDATA%       GetAppDataFolder roaming ($XDG_CONFIG_HOME)
//   %LOCALAPPDATA%  GetAppDataFolder local ($XDG_DATA_HOME)
//   %PROGRAMDATA%   GetAppDataFolder common ($REELTUNE_PROGRAMDATA or $XDG_DATA_HOME)
//   %SYSTEMROOT%    GetWindowsFolder (empty here unless SYSTEMROOT is set)
// then macros registered with SetFolderMacro, then environment variables.
// Values come without a trailing "/"; a macro without a value stays as written.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"

// "%TQROOT%/VivA/Main/" (unexpanded): the base of relative icon paths.
const String& MainRootFolder();

// A copy of path passed through NormalizePath.
String ExpandPath(const String& path);
// "\" to "/", ExpandFolderMacros over the whole path, ResolveRelativePath
// against the program's folder.
void NormalizePath(String& path);
// Replaces every macro (or, with onlyAtStart, only one that begins the path);
// inserted values are not expanded again. True when any was replaced.
bool ExpandFolderMacros(String& path, bool onlyAtStart);
// The value of "%NAME%" or a bare "NAME"; with withDelimiter a non-empty value
// gets one trailing "/", without it loses one.
String GetFolderMacroValue(const String& macro, bool withDelimiter);
// Registers (or changes) a macro; false for an empty name. With normalise the
// value is expanded, loses a trailing "/" and is stored only when that folder
// exists.
bool SetFolderMacro(const String& name, const String& value, bool normalise);
bool LookupFolderMacro(const String& name, String& value);
// Index of a registered macro (the name gets its percent signs), -1 when it
// is not registered; with append a new empty entry is made.
int32_t FindFolderMacro(const String& name, bool append);
// Resolves leading "../" steps of path against baseFolder (which keeps the
// "/" that closes the folder reached). A rooted path comes back unchanged;
// steps above the root of a rooted base stay at the root; a relative base
// that runs out of folders leaves only the remainder. With separator "\" both
// texts are read with "\" as "/". "." and a ".." without "/" are plain text.
String ResolveRelativePath(const String& baseFolder, const String& path, char16_t separator);
String ResolveAppRelativePath(const String& path, char16_t separator);
String ResolveFolderRelativePath(const String& path, bool programFolder, char16_t separator);
// The next complete macro from position (1-based, in and out: afterwards just
// past its closing "%"), anywhere with search, else only at position 1;
// case-folded with fold. False when there is none (position after the text).
bool FindNextMacro(const String& text, int32_t& position, String& macro, bool fold, bool search);
// True for the root "/" alone (or followed by one more "/").
bool IsRootPath(const String& path);
// Paths here always use "/".
char16_t GetPathSeparator(const String& path);
