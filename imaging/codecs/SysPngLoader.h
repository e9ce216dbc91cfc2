// PNG files as image stores: the loader decodes the file when it is opened
// and the store converts the decoded image into its full-size bitmap on the
// first request (smaller levels come by halving). Also the ".png" reader of
// colour profiles.
#pragma once

#include <memory>

#include "imaging/SysImage.h"
#include "imaging/codecs/SysPng.h"
#include "imaging/tqColorProfile.h"

class TPngBitmapStore : public TSysBitmapStore {
 public:
  // Takes the decoded image over.
  TPngBitmapStore(const String& FileName, std::unique_ptr<TPNGObject> AImage, const TImageLoadCallback& Callback);

  // Present from creation until level 0 has been made.
  std::unique_ptr<TPNGObject> Image;

  void LoadLevel(TLevelBitmap& Item, int32_t Level) override;

 protected:
  void Cleanup() override;
};

// The loader of ".png"; nil (stream back where it was) for anything that is
// not a PNG it can show.
TBitmapStore* LoadPngStore(TStream* Stream, const String& FileName, bool OwnsStream, TImageLoadCallback& Callback);
// The profile of the file's iCCP chunk, or nil.
TColorProfile* ReadPngColorProfile(TStream* Stream, const String& FileName);

// Registers the loader for ".png" and the profile reader for ".png"; once.
void RegisterPngLoaders();
