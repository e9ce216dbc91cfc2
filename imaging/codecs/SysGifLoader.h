// GIF files as image stores. Under ".gif" and ".gif_first_frame" the store
// holds the first frame. Under ".gif|framesatlas" an animated GIF becomes
// one wide bitmap, the frames atlas: every frame composed onto the logical
// screen (holes filled as the previous frame's disposal says) and laid out
// left to right in cells of the screen's size, with a TTilesTag on the store
// that tells the show how to play it.
#pragma once

#include <cstdint>

#include "imaging/SysImage.h"
#include "imaging/tqFPReadGIF.h"

// The atlas stays within this many pixels apart from its first frame.
inline constexpr int64_t GifAtlasMaxPixels = 52428800;

// One frame held while the atlas is built.
class TImgStore : public TRefObject {
 public:
  TGIFImageDescriptor Descriptor;
  TGIFGraphicsControlExtension Control;
  TRefPtr<TDirectBitmap> Bitmap;  // until composed
};

// A TWrapperBitmapStore, or nil (the stream where it was, and still the
// caller's).
TBitmapStore* LoadGifStore(TStream* Stream, const String& FileName, bool OwnsStream, TImageLoadCallback& Callback,
                           bool Atlas);
// Without "|": an existing ".png" file (or ".bmp" with AllowBmp). With "|":
// the part before it names an existing file and the whole name ends in
// ".gif|framesatlas". Path macros are expanded first.
bool IsFramesAtlasImageName(const String& Name, bool AllowBmp);

// Registers ".gif", ".gif_first_frame" and ".gif|framesatlas"; once.
void RegisterGifLoaders();
