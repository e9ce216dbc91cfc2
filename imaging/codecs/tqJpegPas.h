// The libjpeg decoder (6b interface) behind the JPEG store: TJpegLoader reads
// the header of an in-memory JPEG file and decodes it at full size or at 1/2,
// 1/4 or 1/8 through the decoder's DCT scaling into a bottom-up TFastDIB;
// ReadJpegIccProfile finds the embedded ICC profile by walking the markers.
//
// libjpeg is C: its fatal errors leave the decoder through longjmp back to
// the call that began the work, which destroys the decompression object. No
// C++ exception ever passes through the decoder's frames; one raised by a
// progress handler is held and raised again once the decoder is gone.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/base/zqExceptions.h"
#include "core/io/tqStream.h"
#include "imaging/FastDIB.h"
#include "imaging/codecs/tqjstream.h"
#include "imaging/tqColors.h"
#include "imaging/tqRects.h"

// A fatal decoder error while reading a header: "JPEG error #<code>".
class EJpegError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};

// What the header gave.
class TJPEGData : public TRefObject {
 public:
  std::unique_ptr<TJStream> Data = std::make_unique<TJStream>();  // the compressed bytes
  uint32_t Height = 0, Width = 0;
  bool Grayscale = false;     // the file's colour space is greyscale
  bool CMYK = false;          // the file's colour space is CMYK
  bool NotDecodable = false;  // unknown, CMYK or YCCK: not decoded
};

class TJpegLoader;
// Stage 0 start, 1 running, 2 end; the rectangle is the band of rows
// finished since the last report.
using TJpegProgressEvent = std::function<void(TJpegLoader* Sender, int32_t Stage, uint8_t PercentDone,
                                              bool RedrawNow, const TRect& Rect, const String& Message)>;

class TJpegLoader : public TRefObject {
 public:
  TJpegLoader();

  TRefPtr<TJPEGData> Data;            // replaced by each load
  std::array<TFColor, 256> Palette{};  // filled when the decoder quantizes
  int32_t PaletteCount = 0;
  TJpegProgressEvent OnProgress;
  uint8_t Scale = 0;  // output size is 1 / 2^Scale, 0..3
  bool GrayscaleOutput = false;
  bool Smoothing = true;  // block smoothing of progressive images
  bool PaletteMode = false;
  uint8_t Quality = 90;  // not used when decoding
  // Off: fast integer DCT, ordered dithering, no two-pass quantization.
  bool HighQuality = false;
  // Decode multi-scan files scan by scan (buffered-image mode).
  bool ProgressiveDisplay = false;
  bool Progressive = false;  // the file has multiple scans
  // "JPEG error #<code>" of the last Decode that failed; empty after success.
  String LastError;
  // The millisecond clock of the progress reports.
  uint32_t (*Clock)() = nullptr;

  // Takes min(Count, bytes left) bytes of Stream into a new TJPEGData and
  // reads the header; no pixels. Raises EJpegError when the decoder rejects
  // the header. A stream with more than TJStream::MaxSize bytes left, or a
  // header beyond the size limits (MaxBmpPixels, MaxBmpSide), leaves the data
  // without size, with a debug-log line.
  void LoadFromStream(TStream* Stream, int64_t Count);
  // (0, 0) without data.
  void GetSize(int32_t& Width, int32_t& Height) const;
  // A new 24-bit (blue, green, red) or 8-bit (palette indices) bitmap at
  // 1 / 2^AScale, or nil on a decoder error. Scale is set for this call only.
  TDibBitmap* Decode(uint8_t AScale);
};

// The bytes of the first APP2 segment after its 14-byte identifier, read
// from the stream's beginning; empty when there is none. Problems end the
// walk with a debug-log line and never raise.
std::vector<uint8_t> ReadJpegIccProfile(TStream* Stream);
// The same walk over a file held in memory.
std::vector<uint8_t> ReadJpegIccProfile(const uint8_t* Data, int64_t Size);
