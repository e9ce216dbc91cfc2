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
#include "media/ffmpeg/FFMpegHolders.h"
#include "media/tqVideoSource.h"
#include "media/tqYUVPlanes.h"

// Plane pointers and line sizes laid out like the start of an AVFrame.
struct TFFFrameView {
  uint8_t* data[8] = {};
  int linesize[8] = {};
};

class TFFVideoFormatConvertor : public TRefObject {
 public:
  TFFVideoFormatConvertor(int32_t destFormat, int32_t scaleFlags);

  TAVMemoryPtr Buffer;  // own destination memory; nil when writing elsewhere
  int32_t BufferSize = 0;
  int32_t ScaleFlags = SWS_BICUBIC;
  TSwsContextPtr Context;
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
};

// The convertor a caller keeps between calls for the formats our own loops do
// not copy; made on first need and owned by the holder.
using TFFConvertorCache = TRefPtr<TFFVideoFormatConvertor>;

// maxThreads above 1 lets our own YUV loops decode a large frame in bands on
// the shared thread pool (the bytes are those of one thread).
bool FrameToBitmap24(TSysBitmap* bitmap, const AVFrame* frame, int32_t format, TFFConvertorCache& convertor,
                     int32_t maxThreads = 1);
bool FrameToBitmap32(TSysBitmap* bitmap, const AVFrame* frame, int32_t format, TFFConvertorCache& convertor,
                     int32_t maxThreads = 1);
bool FrameToYUVImage(TYUVImage* image, const AVFrame* frame, int32_t format, TFFConvertorCache& convertor);
bool FrameToRGBAImage(TYUVImage* image, const AVFrame* frame, int32_t format, TFFConvertorCache& convertor);
bool CopyFrameToPlanes(TYUVPlanes& planes, const AVFrame* frame, int32_t format, TFFConvertorCache& convertor);
// The YUV matrix (0 BT.601, 1 BT.709, 2 BT.2020) of a picture of this size
// with this matrix tag (an AVColorSpace value): the tag's when it names one
// of them; otherwise BT.709 for high definition (width 1280 or more, or
// height 720 or more) and BT.601 below, as players take untagged video.
int32_t ColorStandardOf(int32_t colorSpace, int32_t width, int32_t height);
// The frame's YUV matrix by its tag and size (ColorStandardOf) and whether
// its samples use the full range.
int32_t FrameColorStandard(const AVFrame* frame);
// A stream's or frame's colour tags as integers. Files may carry values no
// FFmpeg enum names (matrix coefficients 128 in an MPEG-2 sequence display
// extension); FFmpeg stores them as they are, and loading such a value as the
// enum is undefined. Values outside the enum's known range come back as
// unspecified.
int32_t KnownColorSpace(const AVColorSpace& field);
int32_t KnownColorPrimaries(const AVColorPrimaries& field);
int32_t KnownColorTransfer(const AVColorTransferCharacteristic& field);
bool FrameIsFullRange(const AVFrame* frame, int32_t format);

bool IsRGBAPixelFormat(int32_t format);
bool IsAlphaPixelFormat(int32_t format);
// 1 for 16:9, 2 for 4:3 (within 0.001), 0 otherwise.
int32_t AspectClass(float aspect);
// The format into the buffer with "%%" as "%" and each "%d", "%i" or "%u"
// replaced by the next argument; at most bufferSize - 1 characters, zero
// terminated.
void FormatIntArgs(char* buffer, int32_t bufferSize, const char* format, const int32_t* args, int32_t argCount);
