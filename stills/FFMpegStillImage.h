// Still images in containers the program has no codec of its own for: HEIF,
// AVIF, TIFF, WebP, PSD. TFFMpegStillImageDecoder opens the file through the
// clean-aperture proxy (so the whole coded picture is shown), finds the
// picture, decodes it and composes it into a bitmap of its output size, and
// gives the picture's ICC profile and whether it has alpha.
//
// Two back ends sit behind the one interface:
// - FFmpeg's demuxer (TFFAVStream) and decoders, with the tiles of a HEIF
//   tile grid from the demuxer's stream groups. TIFF, WebP and PSD always go
//   this way, and HEIF/AVIF too when the loaded FFmpeg has stream groups
//   (FFmpeg 7).
// - libheif (HEVC through libde265, AV1 through dav1d or aom) for ".heic",
//   ".heif" and ".avif" when the FFmpeg headers have no stream groups:
//   FFmpeg 5.1 opens no HEIF item at all. The picture is decoded with the
//   file's transformations ignored (no crop, no turn); the turn stays with
//   ReadHeifRotation, as on the FFmpeg path.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "imaging/SysBitmap.h"
#include "imaging/codecs/SysHeifClapProxy.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "media/ffmpeg/FFMpegUtils2.h"

struct heif_context;
struct heif_image_handle;
struct heif_image;

struct TFFHeifTile {
  int32_t StreamIndex = -1;
  int32_t Width = 0, Height = 0;  // coded size
  int32_t PixelFormat = AV_PIX_FMT_NONE;
  AVFrame* Frame = nullptr;  // empty until decoded
  int32_t X = 0, Y = 0;      // top-left corner in the coded grid
};

// Which library decodes the opened picture.
enum class TStillImageBackend : uint8_t { None, FFmpeg, Heif };

class TFFMpegStillImageDecoder : public TRefObject {
 public:
  TFFMpegStillImageDecoder();

  TRefPtr<TFFAVStream> Demuxer;
  TRefPtr<THeifClapProxyStream> Proxy;
  AVCodecContext* CodecContext = nullptr;
  int32_t CodecID = AV_CODEC_ID_NONE;
  std::vector<TFFHeifTile> Tiles;
  AVPacket* Packet = nullptr;
  AVFrame* ScratchFrame = nullptr;
  int32_t Width = 0, Height = 0;
  int32_t OffsetX = 0, OffsetY = 0;
  TFFConvertorCache Converter;
  std::vector<uint8_t> IccProfile;
  bool HasAlpha = false;
  TStillImageBackend Backend = TStillImageBackend::None;

  // Prepares decoding; Stream stays the caller's (and must live until Close).
  bool Open(TStream* Stream, const String& FileName);
  void Close();
  // Decodes every tile; true when all have a picture.
  bool DecodeTiles();
  // Places the decoded picture into Bitmap ("A8R8G8B8" or "R8G8B8",
  // Width x Height); true when anything was placed.
  bool ComposeInto(TSysBitmap* Bitmap);

 protected:
  void Cleanup() override;

 private:
  bool OpenFFmpeg(const String& FileName);
  bool CollectTiles();
  void ReadIccProfile();
  bool OpenDecoder();
  bool ReadGridLayout();
  bool DecodeTilesFFmpeg();
  bool ComposeFFmpeg(TSysBitmap* Bitmap);

  bool OpenHeif();
  bool DecodeHeif();
  bool ComposeHeif(TSysBitmap* Bitmap);
  void CloseHeif();

  heif_context* HeifContext_ = nullptr;
  heif_image_handle* HeifHandle_ = nullptr;
  heif_image* HeifImage_ = nullptr;
};

// ".heic", ".heif" or ".avif", ignoring case.
bool IsHeifOrAvifFileName(const String& FileName);
// Whether HEIF and AVIF go through FFmpeg (its headers have stream groups)
// rather than libheif.
bool StillImagesUseFFmpegForHeif();
// Clockwise degrees (0, 90, 180, 270) of the first "irot" property of the
// file; 0 without one. The position is restored.
int32_t ReadHeifRotation(TStream* Stream);
// 0 when CheckName is set and the name is not HEIF or AVIF, or when the file
// cannot be opened; otherwise ReadHeifRotation of the file.
int32_t ReadHeifFileRotation(const String& FileName, bool CheckName);
