// Small fixtures of the slide tests: settings documents from text.
#pragma once

#include <string>

#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"

namespace slidetest {

// A document parsed from INI text (object blocks as "object Name:Class").
TRefPtr<TIniFile> ParseIni(const std::string& text);
// The first object block of a list with that name.
TIniObject* Obj(TIniList* list, const char* name);
String Str(TIniList* list, const char* key);

}  // namespace slidetest
