// BMP and DIB files as image stores: the bitmap read whole by the BMP reader
// and wrapped in a TWrapperBitmapStore.
#pragma once

#include <vector>

#include "imaging/SysImage.h"

// The loader function for ".bmp" and ".dib". A file the reader refuses, and a
// stream error while reading, give nil with the stream where it was.
TBitmapStore* LoadBmpStore(TStream* Stream, const String& FileName, bool OwnsStream, TImageLoadCallback& Callback);
const std::vector<String>& BmpExtensions();
