// The test of a file's extension against a list of extensions, used to tell
// which files a source or a dialog takes.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"

// The position (from 0) of the file's extension, without its dot, among the
// blank-separated words of list, compared ignoring case; -1 when the name has
// no extension or the list does not hold it. The extension is what follows
// the last dot of the last path component.
int32_t IndexOfFileExt(const String& fileName, const String& list);
