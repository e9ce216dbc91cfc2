// Decoded FFmpeg frames into the program's bitmaps and YUV images. The usual
// layouts (8-bit 4:2:0 planar, NV12, 10-bit 4:2:0 planar, P010 and the packed
// RGBA orders) are copied by our own loops; everything else goes through
// swscale at unchanged size (TFFVideoFormatConvertor). Also the pixel-format
// lists that choose between the YUV and the RGBA path, and the aspect-ratio
// classifier.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "imaging/SysBitmap.h"
#include "media/ffmpeg/FFMpegHeaders.h"
#include "media/tqVideoSource.h"

// Plane pointers and line sizes laid out like the start of an AVFrame.
struct TFFFrameView {
  uint8_t* data[8] = {};
  int linesize[8] = {};
};

class TFFVideoFormatConvertor : public TRefObject {
 public:
  TFFVideoFormatConvertor(int32_t destFormat, int32_t scaleFlags);

  uint8_t* Buffer = nullptr;  // own destination memory; nil when writing elsewhere
  int32_t BufferSize = 0;
  int32_t ScaleFlags = SWS_BICUBIC;
  SwsContext* Context = nullptr;
  int32_t SourceFormat = AV_PIX_FMT_NONE;  // NONE: Context must be (re)made
  int32_t ContextWidth = 0, ContextHeight = 0;
  uint8_t* DestData[8] = {};
  int DestLinesize[8] = {};
  int32_t Width = 0, Height = 0;
  int32_t DestFormat = AV_PIX_FMT_NONE;
  TFFFrameView FrameView;

  void SetDestFormat(int32_t format, int32_t flags);
  // Own destination memory of that size; false unless both are above 0.
  bool PrepareBuffer(int32_t width, int32_t height);
  // For writing into memory owned elsewhere (set with SetDestPlane).
  void SetTargetSize(int32_t width, int32_t height);
  void SetDestPlane(int32_t index, uint8_t* pointer, int32_t lineSize);
  // Converts the frame (at least Width x Height) into the destination.
  // Conversions into RGB use the frame's own matrix and range.
  bool Convert(const AVFrame* frame, int32_t sourceFormat);
  const TFFFrameView& DestAsFrame();

 protected:
  void Cleanup() override;
};

// The planes of a TYUVImage while they are held, or a temporary plane set.
struct TYUVPlanes {
  TSysBitmap* Planes[3] = {};
  int32_t PlaneCount = 0;  // 3, or 1 for a grey or RGBA image
  int32_t Width = 0, Height = 0;
  bool IsGrey = false;
};

// 5-6-5 grey of the limited-range luma of each byte value.
const uint16_t* GreyLookup();

bool FrameToBitmap24(TSysBitmap* bitmap, const AVFrame* frame, int32_t format, TFFVideoFormatConvertor*& convertor);
bool FrameToBitmap32(TSysBitmap* bitmap, const AVFrame* frame, int32_t format, TFFVideoFormatConvertor*& convertor);
bool FrameToYUVImage(TYUVImage* image, const AVFrame* frame, int32_t format, TFFVideoFormatConvertor*& convertor);
bool FrameToRGBAImage(TYUVImage* image, const AVFrame* frame, int32_t format, TFFVideoFormatConvertor*& convertor);
bool LockImagePlanes(TYUVImage* image, TYUVPlanes& planes);
bool UnlockImagePlanes(TYUVImage* image, TYUVPlanes& planes);
bool CopyFrameToPlanes(TYUVPlanes& planes, const AVFrame* frame, int32_t format, TFFVideoFormatConvertor*& convertor);
// Three new "Y8" bitmaps: width x height and two of the rounded-up half size.
void CreatePlaneSet(TYUVPlanes& planes, int32_t width, int32_t height);
void FreePlaneSet(TYUVPlanes& planes);
// Packs Y, U, V (and 255) bytes per pixel; chroma from sample (x / 2, y / 2).
bool PlanesToRGB24(const TYUVPlanes& planes, TSysBitmap* bitmap);
bool PlanesToRGB32(const TYUVPlanes& planes, TSysBitmap* bitmap);

// The frame's YUV matrix (0 BT.601, 1 BT.709, 2 BT.2020; BT.601 when it
// signals none) and whether its samples use the full range.
int32_t FrameColorStandard(const AVFrame* frame);
bool FrameIsFullRange(const AVFrame* frame, int32_t format);

bool IsRGBAPixelFormat(int32_t format);
bool IsAlphaPixelFormat(int32_t format);
// 1 for 16:9, 2 for 4:3 (within 0.001), 0 otherwise.
int32_t AspectClass(float aspect);
// The format into the buffer with "%%" as "%" and each "%d", "%i" or "%u"
// replaced by the next argument; at most bufferSize - 1 characters, zero
// terminated.
void FormatIntArgs(char* buffer, int32_t bufferSize, const char* format, const int32_t* args, int32_t argCount);
