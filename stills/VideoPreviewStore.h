// Video files opened like images: the picture is one frame from the middle
// of the video (at most 10 seconds in), converted from YUV to 32-bit BGRA
// (BT.709, or BT.2020 with a transform into sRGB), scaled to the display
// aspect, decorated by OverlayPreviewHook and turned (and mirrored) as the
// video's display matrix shows it.
#pragma once

#include <cstdint>

#include "imaging/SysImage.h"
#include "media/tqVideoSource.h"

// Clockwise degrees into 0 ... 359 (-90 gives 270).
int32_t NormalizeRotation(int32_t Angle);
// Width x Height, widened for aspect kind 1 (4:3) or 2 (16:9) from the
// height, with the sides swapped for a quarter turn when ApplyRotation.
TSize VideoDisplaySize(const TVideoParams& Params, bool ApplyRotation);

// The frame holder a frame source decodes into: Y, U, V planes (4:2:0) in
// "A8", or one "A8R8G8B8" plane for packed BGRA video.
class TDirectYUVImage : public TYUVImage {
 public:
  explicit TDirectYUVImage(const TVideoParams& Params);

  TRefPtr<TSysDirectWrapper> PlaneViews[3];  // each owns its plane
  int32_t DisplayWidth = 0, DisplayHeight = 0;  // not swapped by the turn
  int32_t Rotation = 0;
  bool Mirrored = false;  // flipped left to right before the turn

  // Plane 0, 1 or 2 (the packed plane also under YUVPlaneRGBA); nil
  // otherwise.
  TSysBitmap* GetPlane(int32_t Index) override;
  bool ReleasePlane(int32_t Index, TSysBitmap* Bitmap) override;
  void Commit() override {}
  // A new "A8R8G8B8" bitmap of the display size.
  TDirectBitmap* ToBitmap(bool IsBT2020);
};

class TVideoPreviewImage : public TSysBitmapStore {
 public:
  TVideoPreviewImage(const String& FileName, TFrameSource* ASource, bool AOwnsSource,
                     const TImageLoadCallback& Callback);

  TFrameSource* Source = nullptr;
  uint8_t IsBT2020 = 0;
  bool OwnsSource = false;
  TRefPtr<TDirectYUVImage> Frame;
  // The frame index decoded (-1 before).
  int32_t DecodedIndex = -1;

  // Decodes the preview frame once and lets the source go.
  void EnsureFrame();
  void LoadLevel(TLevelBitmap& Item, int32_t Level) override;

 protected:
  void Cleanup() override;

 private:
  void DropSource();
};

TBitmapStore* LoadVideoPreview(TStream* Stream, const String& FileName, bool OwnsStream, TImageLoadCallback& Callback);
// The extensions the preview loader serves, each with its dot.
std::vector<String> VideoPreviewExtensions();

// Whole-bitmap turns of 32-bit direct bitmaps (in place, or replacing B).
void FlipVertical32(TDirectBitmap* B);
void Turn180x32(TDirectBitmap* B);
// Row x of the result is column x of B.
TRefPtr<TDirectBitmap> Transpose32(TDirectBitmap* B);
