// The GIF reader: decodes GIF87a and GIF89a files frame by frame into
// "A8R8G8B8" bitmaps of each frame's own size. It keeps each frame's image
// descriptor and graphic control extension and the file's loop count for the
// caller; composing frames into an animation is the caller's work.
//
// Crafted files are bounded: an image larger than GifMaxImagePixels (or wider
// or taller than GifMaxImageSide) is refused before anything is allocated,
// the LZW decoder produces exactly the image's pixels, follows a code chain no
// longer than its 4,096-entry table and reads no further than the image's own
// data sub-blocks, so no file makes it allocate without bound or loop for
// ever.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqRects.h"

// The sane maximum of one GIF image: 16,384 pixels a side and 16 Mi pixels
// (4,096 x 4,096) in all. The format allows 65,535 x 65,535, which would ask
// for gigabytes on the word of a 13-byte header.
constexpr int32_t GifMaxImageSide = 16384;
constexpr int64_t GifMaxImagePixels = int64_t{1} << 24;
bool GifImageSizeAllowed(int64_t Width, int64_t Height);

// A growable colour table of "A8R8G8B8" values.
class TFPPalette : public TRefObject {
 public:
  std::vector<TFColorA> Colors;
  int32_t Count = 0;

  void Clear();
  // Appends a colour (the array grows to 16, then doubles); its index.
  int32_t Add(TFColorA Color);
  // Below 0 counts as 0; the array grows when needed.
  void SetCount(int32_t NewCount);
  // The colour at an index of the array; the zero colour outside it.
  TFColorA ColorAt(int32_t Index) const;
};

enum TFPImgProgressStage : uint8_t { psStarting = 0, psRunning = 1, psEnding = 2 };

// Sender, stage, percent done, redraw flag, rectangle, message, and a
// continue flag that the handler may clear to stop the reading.
using TFPImgProgressEvent = std::function<void(TRefObject* Sender, TFPImgProgressStage Stage, uint8_t PercentDone,
                                               bool RedrawNow, const TRect& Rect, const String& Message,
                                               bool& Continue)>;

class TFPCustomImageReader : public TRefObject {
 public:
  TFPImgProgressEvent OnProgress;
  // Calls OnProgress when set; the continue flag stays true otherwise.
  void DoProgress(TFPImgProgressStage Stage, uint8_t PercentDone, bool RedrawNow, const TRect& Rect,
                  const String& Message, bool& Continue);
};

// The file structures as they are stored (little-endian).
struct TGIFHeader {
  char Signature[3] = {};
  char Version[3] = {};
  uint16_t ScreenWidth = 0;
  uint16_t ScreenHeight = 0;
  uint8_t Packedbit = 0;  // bit 7 global colour table, bits 0-2 its size
  uint8_t BackgroundColor = 0;
  uint8_t AspectRatio = 0;
};

struct TGIFImageDescriptor {
  uint16_t Left = 0;
  uint16_t Top = 0;
  uint16_t Width = 0;
  uint16_t Height = 0;
  uint8_t Packedbit = 0;  // bit 7 local colour table, bit 6 interlaced, bits 0-2 size
};

struct TGIFGraphicsControlExtension {
  uint8_t BlockSize = 0;
  uint8_t Packedbit = 0;  // bits 2-4 disposal, bit 0 transparent colour present
  uint16_t DelayTime = 0;  // hundredths of a second
  uint8_t ColorIndex = 0;
  uint8_t BlockTerminator = 0;
};

class TFPReaderGif : public TFPCustomImageReader {
 public:
  TFPReaderGif();

  // The facts of the file.
  bool Animated = false;  // a second image follows the first, or a loop extension was seen
  int32_t LoopCount = 1;  // 0: for ever
  bool HasLoopExtension = false;  // a "NETSCAPE2.0" application extension was seen

  // The facts of the frame just read.
  TGIFHeader Header;
  TGIFImageDescriptor Descriptor;
  TGIFGraphicsControlExtension Control;
  bool Transparent = false;
  bool HasControl = false;
  // Not the design's: whether the last frame's pixels decoded completely
  // (a frame that failed comes out all zero).
  bool FrameDecoded = false;
  // Not the design's: the stream position just after the image data of the
  // frame read or skipped last (before any look-ahead).
  int64_t ImageEndPos = 0;

  int32_t Width = 0;
  int32_t Height = 0;
  bool Interlaced = false;
  uint8_t BitsPerPixel = 0;
  uint8_t Background = 0;
  uint8_t ScreenDepth = 0;
  TFColorA TransparentColor = 0;

  // Whether the 13 bytes at the stream's position start with "GIF" and the
  // version "87a" or "89a"; the position is restored.
  static bool CheckSignature(TStream* Stream);
  static bool CheckHeader(TStream* Stream) { return CheckSignature(Stream); }

  // From the stream's beginning through the first image; Bitmap is nil when
  // there is none. Stream read errors inside an extension raise.
  void ReadFirstFrame(TStream* Stream, TDirectBitmap*& Bitmap);
  // The next frame; nil at the trailer; all zero when its pixels could not
  // be decoded (or it is larger than the sane maximum).
  void ReadNextFrame(TStream* Stream, TDirectBitmap*& Bitmap);
  // Passes over the next image; false at the trailer or when the data ends.
  bool SkipFrame(TStream* Stream);

  // The same for the media callers, as system bitmaps (new, owned by the
  // caller; each wraps and owns the frame's TDirectBitmap).
  TSysBitmap* ReadFirstImage(TStream* Stream);
  TSysBitmap* ReadNextImage(TStream* Stream);
  bool SkipNextImage(TStream* Stream) { return SkipFrame(Stream); }

 protected:
  void Cleanup() override;

 private:
  uint8_t ReadBlockIntroducer(TStream* Stream, bool* AtEnd = nullptr);
  void ReadApplicationExtension(TStream* Stream);
  void SkipBytes(TStream* Stream, int32_t Count);
  void SkipExtensionBlocks(TStream* Stream);
  void ReadPalette(TStream* Stream, TFPPalette* Palette, int32_t TableSize);
  void ReadFramePalette(TStream* Stream);
  bool ReadDescriptorOK(TStream* Stream);
  bool ApplyFrameHeader();
  TDirectBitmap* DecodeFrame(TStream* Stream);
  bool DecodePixels(TStream* Stream);
  void StorePixels(TDirectBitmap* Bitmap);
  void TakePendingControl();

  // LZW.
  void InitTables();
  int32_t NextPixel(TStream* Stream);
  int32_t ReadCode(TStream* Stream, int32_t Bits);
  bool FillByte(TStream* Stream);
  void SkipImageData(TStream* Stream);

  // Skipping through a read-ahead cache; Position is the reading position.
  bool CachedByte(TStream* Stream, int64_t& Position, uint8_t& Value);

  void Progress(TStream* Stream, bool& Continue);

  TRefPtr<TFPPalette> LocalPalette_;
  TRefPtr<TFPPalette> GlobalPalette_;
  TFPPalette* Palette_ = nullptr;  // the one the current frame uses
  std::vector<uint16_t> Pixels_;   // palette index per pixel, (height + 1) x width

  // A graphic control extension met while looking past the first image
  // belongs to the second one.
  bool PendingControl_ = false;
  TGIFGraphicsControlExtension Pending_;

  // LZW decoder state.
  std::vector<uint16_t> Prefix_;
  std::vector<uint16_t> Suffix_;
  std::vector<uint16_t> Stack_;
  int32_t StackTop_ = 0;
  int32_t FirstCode_ = 0;
  int32_t OldCode_ = 0;
  int32_t CodeSize_ = 0;
  int32_t MinCodeSize_ = 0;
  int32_t NextCode_ = 0;
  int32_t CodeLimit_ = 0;
  int32_t ClearCode_ = 0;
  int32_t EndCode_ = 0;
  uint32_t BitBuffer_ = 0;
  int32_t BitCount_ = 0;
  uint8_t Block_[255] = {};  // the data sub-block being read
  int32_t BlockPos_ = 0;
  int32_t BlockLen_ = 0;
  bool DataDone_ = false;  // the zero-size sub-block (or the stream's end) was met
  bool FirstCall_ = true;

  // Read-ahead cache of SkipFrame.
  std::vector<uint8_t> Cache_;
  TStream* CacheStream_ = nullptr;
  int64_t CacheStart_ = 0;
  int32_t CacheLength_ = 0;
};
