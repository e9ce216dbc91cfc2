// Paths inside the object blocks of a settings document, as the slide
// templates of presets and projects use them: "Outer:Inner:Key" walks nested
// object blocks by name and ends at an item of the block reached. Also the
// edit that turns an image clip of a template into a video clip, and the
// fresh GUID text every copied object block gets. Pure helpers over the
// settings document; the slide model above uses the same ones.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/base/zqTypes.h"
#include "documents/ini/tqIni.h"

// The text before the first ":" names a nested object block of the list
// (compared ignoring case, first in block order); when one matches, the rest
// is resolved inside it (a path that ends there gives the block). When none
// matches, the whole remaining path names an item of the list: found, or with
// create made as a key. Nil for a missing list or an empty path (or rest).
TIniItem* ResolveTemplatePath(TIniList* list, const String& path, bool create);
// The item found without creation when it is an object block, else nil.
TIniList* ResolveTemplateObject(TIniList* list, const String& path);
// The item (key or block) at the path, made as a key when missing and asked.
TIniItem* ResolveTemplateItem(TIniList* list, const String& path, bool create);

// Makes an image clip a video clip: class "Video", "FileName" and
// "Duration" as given, "AutoRotate" true, a new "GUID", and the image-only
// keys removed.
void ConvertImageObjectToVideo(TIniList* block, const String& fileName, const String& duration);

