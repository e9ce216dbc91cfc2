// Opening results with the desktop: a file or link with its handler
// ("xdg-open"), a file shown selected in the file manager (the D-Bus
// FileManager1 ShowItems call, else its folder opened). Every program is
// started with an argument array, never through a shell.
#pragma once

#include <string>
#include <vector>

#include "core/base/SysObj.h"

// "file://" + the absolute path with every byte but unreserved ones and "/"
// percent-encoded.
std::string FileUri(const String& path);
// The full path of a program found in $PATH; empty when none.
std::string FindProgramInPath(const std::string& name);
// The argument arrays (the program's full path first); empty when the
// program is missing.
std::vector<std::string> DesktopOpenArgv(const String& target);
std::vector<std::string> ShowItemsArgv(const String& file);
// Start them; false when nothing could be started.
bool OpenWithDesktop(const String& target);
bool ShowInFileManager(const String& file);
