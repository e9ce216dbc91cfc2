// Reads one value of settings text straight from a stream, without building a
// settings document (project loading asks for the format version this way
// before it decides how to open a file).
#pragma once

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "documents/text/tqTextScanner.h"

// Equal length and equal after mapping "A"-"Z" to "a"-"z".
bool SameTextAscii(const String& A, const String& B);

// A scanner over the bytes of the stream from its position (1024-character
// buffers), a UTF-8 byte-order mark there skipped. The scanner owns its reader.
TTextScanner* CreateIniScanner(TStream* Stream, bool OwnsStream);

// The value of Key in Section, or Default. The stream is read from its current
// position and is not freed. Names and values are compared and returned byte
// by byte (plain ASCII in practice).
void ScanIniValue(String& Result, TStream* Stream, const String& Section, const String& Key,
                  const String& Default);
