// The pixel size of an image file without its pixels: the headers of PNG,
// GIF, BMP and graphics-container files, the loader registry for the rest.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"

// Both 0 when the file does not exist, cannot be read or is not recognised.
// The results are the low 16 bits of the sizes (a 70,000-pixel-wide PNG
// reports 4,464): callers rely on that form.
void GetImageFileSize(const String& FileName, uint16_t& Width, uint16_t& Height);
