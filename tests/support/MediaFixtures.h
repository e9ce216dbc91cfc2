// Media files made at test time through the loaded FFmpeg libraries: small
// clips of a synthetic pattern whose luma tells the frame index, with the
// variations the media tests need. Nothing is downloaded. The files are made
// once per process in a folder below $TMPDIR.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/ffmpeg/FFMpegHeaders.h"

namespace mediafixtures {

// The parameters of one synthetic clip: codec, container, picture and
// stream facts; WriteClip and ClipOnce make a file of them.
struct TClipParams {
  std::string Encoder = "libx264";
  std::string Muxer = "mp4";
  int Width = 64;
  int Height = 48;
  int Frames = 50;
  AVRational Rate = {25, 1};
  int Gop = 10;
  int BFrames = 2;
  AVPixelFormat PixelFormat = AV_PIX_FMT_YUV420P;
  // Degrees counter-clockwise of a display matrix on the stream, as
  // av_display_rotation_get reads it back; 0 for none.
  int Rotation = 0;
  // Mirrors added to that matrix after the turn (av_display_matrix_flip):
  // the shown picture flipped left to right, or top to bottom.
  bool FlipShownH = false;
  bool FlipShownV = false;
  bool Interlaced = false;
  AVColorSpace ColorSpace = AVCOL_SPC_UNSPECIFIED;
  AVColorRange ColorRange = AVCOL_RANGE_UNSPECIFIED;
  // Colour tags written as raw numbers (from 0 up), also ones no FFmpeg enum
  // names, as damaged or exotic files carry them; -1 leaves the tag alone.
  int RawColorSpace = -1;
  int RawColorPrimaries = -1;
  int RawColorTransfer = -1;
  // A busy picture (gradients and motion) instead of the flat index pattern.
  bool BusyPattern = false;
  // A white block over the top-left quarter (a quarter of the width and of
  // the height) of the stored flat pattern and a grey one along the top
  // edge right of the middle (from 1/2 to 3/4 of the width, 1/8 of the
  // height), which together tell how a picture was turned or mirrored.
  bool CornerMarker = false;
  // Paints frame `index` (8-bit planes of the pixel format) instead of the
  // built-in pattern when set.
  std::function<void(AVFrame* frame, int index)> Paint;
  // Container tags (name, value).
  std::vector<std::pair<std::string, std::string>> Tags;
  // Added to every time stamp the muxer writes (microseconds), so that the
  // streams start there.
  int64_t StartOffsetUs = 0;
  // Private options of the encoder (name, value).
  std::vector<std::pair<std::string, std::string>> Options = {{"preset", "veryfast"}, {"crf", "16"}};
};

// Loads the FFmpeg libraries the fixtures need; false when they are missing.
bool EnsureFFmpeg();
// The display matrix WriteClip puts on the stream for the parameters' turn
// and mirrors; false when they ask for none.
bool DisplayMatrixOf(const TClipParams& params, int32_t matrix[9]);
// Encodes the clip into path; false with the reason in error.
bool WriteClip(const std::string& path, const TClipParams& params, std::string& error);

// The luma a frame index is painted with, and the index a luma reads as.
uint8_t LumaOfIndex(int index);
int IndexOfLuma(double luma);
// The mean luma of the 8 x 8 block at the top-left corner of an 8-bit plane.
double CornerLuma(const uint8_t* plane, int lineSize);

// The folder the fixtures are written to.
const std::string& FixtureFolder();
// Each made once per process; the path of the file (empty when it could not
// be made, with the reason on standard error).
// 64 x 48, 50 frames at 25 fps, gop 10, B-frames; tagged title "Fixture
// clip" and comment "made at test time".
const std::string& H264Clip();
// The same with a display matrix, mirrored after the turn when asked.
const std::string& RotatedClip(int degrees, bool flipShownH = false, bool flipShownV = false);
const std::string& InterlacedMpeg2Clip();       // 50 interlaced frames a second, MPEG-2 in MPEG-TS
const std::string& ProgressiveMpeg2Clip50();    // 50 progressive frames a second
const std::string& TenBitClip();                // FFV1, yuv420p10le, lossless
const std::string& FullRangeClip();             // FFV1, yuvj420p
const std::string& CoverArtOnlyFile();          // MP3 with an attached picture
const std::string& TruncatedFile();             // the first 40 % of H264Clip
const std::string& TruncatedTransportStream();  // the first half of the interlaced MPEG-TS
const std::string& GarbageFile();               // 4096 pseudo-random bytes

// The clip of those parameters under that name, made once per process (empty when
// it could not be made, with the reason on standard error).
const std::string& ClipOnce(const std::string& name, const TClipParams& params);
// MPEG-2 in MPEG-TS whose picture size changes: 10 frames of 64 x 48, then
// 10 of 96 x 64 (two streams joined byte by byte, as a broadcast switch
// does).
const std::string& SizeChangeTransportStream();

std::string ReadWholeFile(const std::string& path);

}  // namespace mediafixtures
