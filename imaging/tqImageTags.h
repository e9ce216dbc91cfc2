// Tags that image loaders attach to an image's bitmap store. TTilesTag
// describes an image laid out as a row of animation frames (an animated GIF
// opened as a frames atlas); the slideshow copies it into the animation keys
// of its image objects.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/SysObj.h"

class TBitmapStore;
class TImage;

class TTilesTag : public TRefObject {
 public:
  // Attached to Store (which then owns it) when one is given.
  explicit TTilesTag(TBitmapStore* Store);

  int32_t FrameCount = 0;
  int32_t Columns = 0;
  int32_t Rows = 0;
  int32_t TileWidth = 0;
  int32_t TileHeight = 0;
  int32_t Duration = 0;  // sum of the frame delays, ms
  int32_t Interval = 0;  // Duration div FrameCount, ms
  std::string Intervals;  // the frame delays in ms, decimal, joined by ","
  int32_t RepeatCount = 0;

  // The tag attached to the image's store, or nil (also for a nil image).
  static TTilesTag* GetFrom(TImage* Image);
};
