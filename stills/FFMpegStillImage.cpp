/*
 * Opens a still picture, decodes it and composes it into a bitmap through FFmpeg or libheif. Open
 * chooses the back end from the file extension and the FFmpeg headers, then fills size, alpha, ICC
 * profile and tile list; DecodeTiles and ComposeInto follow that choice and have to be called in
 * this order. Both libraries read through one proxy stream, which Close therefore drops after
 * them. FFmpeg may deliver several tiles to be placed by offset, while libheif hands over one
 * finished image. The turn stored in a HEIF file is read separately and is not applied to the
 * pixels.
 */
#include "stills/FFMpegStillImage.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "media/ffmpeg/FFMpegBind.h"

// Tile grids arrived with the stream groups of libavformat 61 (FFmpeg 7).
#if LIBAVFORMAT_VERSION_MAJOR >= 61
#define REELTUNE_FF_STREAM_GROUPS 1
#else
#define REELTUNE_FF_STREAM_GROUPS 0
#endif

namespace {

// The most pixels a still picture may have; bigger ones are refused before
// anything is decoded (the bound of the BMP and PNG readers).
constexpr int64_t kMaxStillPixels = int64_t(1) << 26;
// The side limit alone would let through 16384 x 16384, four times kMaxStillPixels, so the pixel
// counts are checked as well.
constexpr int kMaxStillSide = 16384;

void LogHeif(const std::string& Text) { GetDebugLog()->Add(Utf8ToUnicode("heif: " + Text)); }

}  // namespace

bool IsHeifOrAvifFileName(const String& FileName) {
  const String ext = LowerCase(ExtractFileExt(FileName));
  return ext == u".heic" || ext == u".heif" || ext == u".avif";
}

bool StillImagesUseFFmpegForHeif() { return REELTUNE_FF_STREAM_GROUPS != 0; }

// ---- libheif reading through our stream (the clap proxy) ----

namespace {

// C callbacks of libheif: nothing may be thrown across them, so a failing
// stream is reported as a read error (and logged).
int64_t HeifGetPosition(void* UserData) {
  try {
    return static_cast<TStream*>(UserData)->GetPosition();
  } catch (const std::exception& e) {
    LogHeif(std::string("stream position failed: ") + e.what());
    return 0;
  }
}

// libheif wants the whole block or an error, so the loop goes on after short reads, and an early
// end of the stream returns 1.
int HeifRead(void* Data, size_t Size, void* UserData) {
  auto* s = static_cast<TStream*>(UserData);
  try {
    auto* out = static_cast<uint8_t*>(Data);
    while (Size > 0) {
      // The stream counts in int32_t, so one step is at most 1 GiB; a request of 2.5 GiB goes in
      // steps of 1, 1 and 0.5.
      const int32_t step = static_cast<int32_t>(std::min<size_t>(Size, 1 << 30));
      const int32_t got = s->Read(out, step, step);
      if (got <= 0) return 1;
      out += got;
      Size -= static_cast<size_t>(got);
    }
    return 0;
  } catch (const std::exception& e) {
    LogHeif(std::string("stream read failed: ") + e.what());
    return 1;
  }
}

int HeifSeek(int64_t Position, void* UserData) {
  try {
    auto* s = static_cast<TStream*>(UserData);
    // A position equal to the size is valid and means the end of the data.
    if (Position < 0 || Position > s->GetSize()) return 1;
    s->SetPosition(Position);
    return 0;
  } catch (const std::exception& e) {
    LogHeif(std::string("stream seek failed: ") + e.what());
    return 1;
  }
}

// The stream is already complete and does not grow, so there is nothing to wait for: the target
// either lies within the size or beyond the end.
heif_reader_grow_status HeifWaitForSize(int64_t Target, void* UserData) {
  try {
    return Target > static_cast<TStream*>(UserData)->GetSize() ? heif_reader_grow_status_size_beyond_eof
                                                               : heif_reader_grow_status_size_reached;
  } catch (const std::exception& e) {
    LogHeif(std::string("stream size failed: ") + e.what());
    return heif_reader_grow_status_size_beyond_eof;
  }
}

// The leading 1 is the version of libheif's reader interface; it tells the library which callbacks
// the structure holds.
heif_reader kHeifReader = {1, HeifGetPosition, HeifRead, HeifSeek, HeifWaitForSize};

// Turns a libheif result into a bool and logs a failure under the name of the step; the message
// may be null.
bool HeifOK(const heif_error& e, const char* What) {
  if (e.code == heif_error_Ok) return true;
  LogHeif(std::string(What) + ": " + (e.message ? e.message : ""));
  return false;
}

}  // namespace

// ---- the decoder ----

TFFMpegStillImageDecoder::TFFMpegStillImageDecoder() : Demuxer(MakeRef<TFFAVStream>()) {}

// Close needs Demuxer, so it runs before the members are reset. Converter and Demuxer survive
// Close and serve the next Open.
void TFFMpegStillImageDecoder::Cleanup() {
  Close();
  Converter.reset();
  Demuxer.reset();
  TRefObject::Cleanup();
}

// Returns the object to its unopened state and may be called repeatedly. The ff:: entries are
// tested before use because OpenHeif does not load FFmpeg, so they may be unset here.
void TFFMpegStillImageDecoder::Close() {
  for (TFFHeifTile& t : Tiles)
    if (t.Frame && ff::av_frame_free) ff::av_frame_free(&t.Frame);
  Tiles.clear();
  if (Packet && ff::av_packet_free) ff::av_packet_free(&Packet);
  if (ScratchFrame && ff::av_frame_free) ff::av_frame_free(&ScratchFrame);
  if (CodecContext && ff::avcodec_free_context) ff::avcodec_free_context(&CodecContext);
  Packet = nullptr;
  ScratchFrame = nullptr;
  CodecContext = nullptr;
  // The demuxer and the libheif context go before Proxy, since both read through it.
  if (Demuxer) Demuxer->Close();
  CloseHeif();
  Proxy.reset();
  CodecID = AV_CODEC_ID_NONE;
  Width = Height = OffsetX = OffsetY = 0;
  IccProfile.clear();
  HasAlpha = false;
  Backend = TStillImageBackend::None;
}

// Starts from a closed state and returns to it on failure, so the back ends can return false
// midway and leave their partly built objects to Close.
bool TFFMpegStillImageDecoder::Open(TStream* Stream, const String& FileName) {
  Close();
  if (!Demuxer || !Stream) return false;
  Proxy = TRefPtr<THeifClapProxyStream>::Adopt(CreateClapProxy(Stream, FileName, false));
  bool ok = false;
  if (IsHeifOrAvifFileName(FileName) && !StillImagesUseFFmpegForHeif()) {
    ok = OpenHeif();
    if (ok) Backend = TStillImageBackend::Heif;
  } else {
    ok = OpenFFmpeg(FileName);
    if (ok) Backend = TStillImageBackend::FFmpeg;
  }
  // Multiplied in 64 bits, so large sides cannot overflow. The limit is 67108864 pixels: 8192 x
  // 8192 passes, 8193 x 8192 is refused.
  if (ok && int64_t(Width) * Height > kMaxStillPixels) {
    LogHeif("picture of " + std::to_string(Width) + " x " + std::to_string(Height) + " refused");
    ok = false;
  }
  if (!ok) Close();
  return ok;
}

bool TFFMpegStillImageDecoder::DecodeTiles() {
  switch (Backend) {
    case TStillImageBackend::FFmpeg: return DecodeTilesFFmpeg();
    case TStillImageBackend::Heif: return DecodeHeif();
    default: return false;
  }
}

bool TFFMpegStillImageDecoder::ComposeInto(TSysBitmap* Bitmap) {
  // The back ends clip to Width and Height rather than to the bitmap, so the bitmap must have
  // exactly this size.
  if (!Bitmap || Bitmap->Width != Width || Bitmap->Height != Height) return false;
  // The back ends write either 3 or 4 bytes per pixel and treat anything that is not 4 as 3.
  if (Bitmap->BytesPerPixel() != 3 && Bitmap->BytesPerPixel() != 4) return false;
  switch (Backend) {
    case TStillImageBackend::FFmpeg: return ComposeFFmpeg(Bitmap);
    case TStillImageBackend::Heif: return ComposeHeif(Bitmap);
    default: return false;
  }
}

// ---- the FFmpeg back end ----

bool TFFMpegStillImageDecoder::OpenFFmpeg(const String& FileName) {
  // Has to succeed before any ff:: function is called.
  if (!LoadFFmpeg(0)) return false;
  // The demuxer gets a neutral name with the real extension: "Photo.WEBP" is opened as
  // "image.webp".
  if (!Demuxer->Open(Proxy.get(), u"image" + LowerCase(ExtractFileExt(FileName)))) return false;
  // CollectTiles comes first because the three steps after it rely on Tiles, and OpenDecoder also
  // on CodecID.
  if (!CollectTiles()) return false;
  ReadIccProfile();
  if (!OpenDecoder() || !ReadGridLayout()) return false;
  HasAlpha = IsAlphaPixelFormat(Tiles[0].PixelFormat);
  return !Tiles.empty();
}

// Lists the streams that make up the picture. The first tile grid wins; without one, the first
// video stream becomes the only tile. Positions are left at 0 and are filled in by ReadGridLayout.
bool TFFMpegStillImageDecoder::CollectTiles() {
  Tiles.clear();
  AVFormatContext* fc = Demuxer->FormatContext();
  if (!fc) return false;
#if REELTUNE_FF_STREAM_GROUPS
  for (unsigned g = 0; g < fc->nb_stream_groups; ++g) {
    const AVStreamGroup* group = fc->stream_groups[g];
    if (!group || group->type != AV_STREAM_GROUP_PARAMS_TILE_GRID) continue;
    for (unsigned i = 0; i < group->nb_streams; ++i) {
      const AVStream* s = group->streams[i];
      // One unusable stream spoils the whole grid, because a picture with a hole is not accepted.
      if (!s || !s->codecpar) {
        Tiles.clear();
        return false;
      }
      TFFHeifTile t;
      t.StreamIndex = s->index;
      t.Width = s->codecpar->width;
      t.Height = s->codecpar->height;
      t.PixelFormat = s->codecpar->format;
      Tiles.push_back(t);
    }
    // All tiles share one decoder, so the codec of the first stream stands for the grid.
    if (!Tiles.empty()) CodecID = group->streams[0]->codecpar->codec_id;
    // An empty grid fails here and does not fall back to a plain video stream.
    return !Tiles.empty();
  }
#endif
  for (unsigned i = 0; i < fc->nb_streams; ++i) {
    const AVStream* s = fc->streams[i];
    if (s && s->codecpar && s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      TFFHeifTile t;
      t.StreamIndex = s->index;
      t.Width = s->codecpar->width;
      t.Height = s->codecpar->height;
      t.PixelFormat = s->codecpar->format;
      Tiles.push_back(t);
      CodecID = s->codecpar->codec_id;
      return true;
    }
  }
  return false;
}

// Takes the profile from the first tile's stream and copies it, since the side data belongs to the
// demuxer. A missing profile or library function leaves it empty and does not stop opening.
void TFFMpegStillImageDecoder::ReadIccProfile() {
  IccProfile.clear();
  AVFormatContext* fc = Demuxer->FormatContext();
  if (!fc || Tiles.empty()) return;
  const AVStream* s = fc->streams[Tiles[0].StreamIndex];
#if FF_GATE_PACKET_SIDE_DATA
  if (!ff::av_packet_side_data_get) return;
  const AVPacketSideData* sd =
      ff::av_packet_side_data_get(s->codecpar->coded_side_data, s->codecpar->nb_coded_side_data, AV_PKT_DATA_ICC_PROFILE);
  if (sd && sd->data && sd->size > 0) IccProfile.assign(sd->data, sd->data + sd->size);
#elif FF_GATE_HAS_STREAM_SIDE_DATA
  if (!ff::av_stream_get_side_data) return;
  size_t size = 0;
  const uint8_t* data = ff::av_stream_get_side_data(s, AV_PKT_DATA_ICC_PROFILE, &size);
  if (data && size > 0) IccProfile.assign(data, data + size);
#endif
}

// Sets up one codec context for all tiles from the parameters of the first, plus the packet and
// scratch frame that decoding reuses. On failure the context is freed and null again, while packet
// and frame wait for Close.
bool TFFMpegStillImageDecoder::OpenDecoder() {
  AVFormatContext* fc = Demuxer->FormatContext();
  if (Tiles.empty() || !fc) return false;
  if (CodecContext) ff::avcodec_free_context(&CodecContext);
  const AVCodec* codec = ff::avcodec_find_decoder(static_cast<AVCodecID>(CodecID));
  if (!codec) return false;
  CodecContext = ff::avcodec_alloc_context3(codec);
  if (!CodecContext) return false;
  bool ok = ff::avcodec_parameters_to_context(CodecContext, fc->streams[Tiles[0].StreamIndex]->codecpar) >= 0;
  if (ok) {
    // With one thread there is no frame threading, which would hold frames back inside the codec.
    CodecContext->thread_count = 1;
    const int r = ff::avcodec_open2(CodecContext, codec, nullptr);
    if (r < 0) {
      GetDebugLog()->Add(u"ffmpeg: avcodec_open2: " + Utf8ToUnicode(std::to_string(r)));
      ok = false;
    }
  }
  if (ok && !Packet) Packet = ff::av_packet_alloc();
  if (ok && !ScratchFrame) ScratchFrame = ff::av_frame_alloc();
  ok = ok && Packet && ScratchFrame;
  if (!ok) ff::avcodec_free_context(&CodecContext);
  return ok;
}

// Sets the output size and each tile's place. The coded grid can be larger than the picture;
// OffsetX and OffsetY tell where the picture begins in it, and ComposeFFmpeg subtracts them.
bool TFFMpegStillImageDecoder::ReadGridLayout() {
#if REELTUNE_FF_STREAM_GROUPS
  AVFormatContext* fc = Demuxer->FormatContext();
  for (unsigned g = 0; fc && g < fc->nb_stream_groups; ++g) {
    const AVStreamGroup* group = fc->stream_groups[g];
    if (!group || group->type != AV_STREAM_GROUP_PARAMS_TILE_GRID) continue;
    const AVStreamGroupTileGrid* grid = group->params.tile_grid;
    if (!grid) return false;
    Width = grid->width;
    Height = grid->height;
    OffsetX = grid->horizontal_offset;
    OffsetY = grid->vertical_offset;
    // CollectTiles made one tile per stream of the group, so a different count means that the
    // layout and the tiles do not match.
    if (static_cast<size_t>(grid->nb_tiles) != Tiles.size()) return false;
    for (unsigned k = 0; k < grid->nb_tiles; ++k) {
      // idx counts within the group, not within the file, so it is first turned into the file's
      // stream index and then matched with a tile.
      const unsigned idx = grid->offsets[k].idx;
      if (idx >= group->nb_streams || !group->streams[idx]) return false;
      const int32_t streamIndex = group->streams[idx]->index;
      auto tile = std::find_if(Tiles.begin(), Tiles.end(), [&](const TFFHeifTile& t) { return t.StreamIndex == streamIndex; });
      if (tile == Tiles.end()) return false;
      tile->X = grid->offsets[k].horizontal;
      tile->Y = grid->offsets[k].vertical;
    }
    return true;
  }
#endif
  // Without a grid there are no positions, so only a single tile can be laid out; it is the whole
  // picture.
  if (Tiles.size() != 1) return false;
  Width = Tiles[0].Width;
  Height = Tiles[0].Height;
  OffsetX = OffsetY = 0;
  return Width > 0 && Height > 0;
}

// Reads packets until each tile has its frame or the input ends. Tiles may arrive in any order, as
// each packet finds its tile by stream index.
bool TFFMpegStillImageDecoder::DecodeTilesFFmpeg() {
  AVFormatContext* fc = Demuxer ? Demuxer->FormatContext() : nullptr;
  if (Tiles.empty() || !CodecContext || !Packet || !fc) return false;
  // Frames of an earlier run are freed, otherwise their tiles would count as done and remaining
  // could not reach 0.
  for (TFFHeifTile& t : Tiles)
    if (t.Frame) ff::av_frame_free(&t.Frame);
  ff::av_seek_frame(fc, -1, 0, AVSEEK_FLAG_BACKWARD);  // a still is often not seekable; its packets are queued
  size_t remaining = Tiles.size();
  while (remaining > 0) {
    if (ff::av_read_frame(fc, Packet) < 0) break;
    // Packets of other streams, and further packets for a tile that already has its frame, match
    // nothing and are dropped.
    auto tile = std::find_if(Tiles.begin(), Tiles.end(),
                             [&](const TFFHeifTile& t) { return t.StreamIndex == Packet->stream_index && !t.Frame; });
    if (tile != Tiles.end()) {
      // The previous tile left the codec drained, and in that state it accepts no new packet until
      // it is flushed.
      ff::avcodec_flush_buffers(CodecContext);
      if (ff::avcodec_send_packet(CodecContext, Packet) >= 0) {
        // The null packet announces the end of input, so the codec gives out the frame at once
        // instead of waiting for more data.
        const int drain = ff::avcodec_send_packet(CodecContext, nullptr);
        // EAGAIN and EOF are no failures here: a frame may still be waiting to be received.
        if (drain >= 0 || drain == AVERROR(EAGAIN) || drain == AVERROR_EOF) {
          AVFrame* frame = ff::av_frame_alloc();
          if (frame) {
            if (ff::avcodec_receive_frame(CodecContext, frame) >= 0) {
              // The tile owns the frame from here on. Further frames from the same packet are
              // discarded through ScratchFrame.
              tile->Frame = frame;
              while (ff::avcodec_receive_frame(CodecContext, ScratchFrame) >= 0) ff::av_frame_unref(ScratchFrame);
              // Counted only on success, so after a failure a later packet of the same stream can
              // still fill the tile.
              --remaining;
            } else {
              ff::av_frame_free(&frame);
            }
          }
        }
      }
    }
    ff::av_packet_unref(Packet);
  }
  return remaining == 0;
}

// Converts each decoded tile to the bitmap's format and copies the part that lies inside the
// picture. A tile that cannot be converted is left out, and the others are still placed.
bool TFFMpegStillImageDecoder::ComposeFFmpeg(TSysBitmap* Bitmap) {
  const bool wide = Bitmap->BytesPerPixel() == 4;
  bool placed = false;
  for (const TFFHeifTile& t : Tiles) {
    if (!t.Frame || t.Frame->width < 1 || t.Frame->height < 1) continue;
    // (dx, dy) is the target in the picture, (sx, sy) the first used pixel of the tile. With
    // OffsetX 8, a 512 wide tile at X 0 gives dx -8, which becomes sx 8, w 504, dx 0.
    int32_t dx = t.X - OffsetX, dy = t.Y - OffsetY, sx = 0, sy = 0, w = t.Frame->width, h = t.Frame->height;
    if (dx < 0) {
      sx = -dx;
      w += dx;
      dx = 0;
    }
    if (dy < 0) {
      sy = -dy;
      h += dy;
      dy = 0;
    }
    // Cuts at the right edge: in a picture 1000 wide with OffsetX 8, the tile at X 512 starts at
    // 504 and keeps 496 of its 512 columns.
    w = std::min(w, Width - dx);
    h = std::min(h, Height - dy);
    if (w <= 0 || h <= 0) continue;
    // A decoder may give a frame far larger than the file announced (the
    // picture was bounded by the announced size): what lies right of and
    // below the picture is cut off before the conversion, so the tile never
    // outgrows the picture. Only the right and bottom edges move, so no
    // plane's origin or alignment changes.
    if (sx + w < t.Frame->width || sy + h < t.Frame->height) {
      t.Frame->crop_left = t.Frame->crop_top = 0;
      // In that example sx + w is 496, so 16 columns are cropped. Applying the crop reduces the
      // frame's own width and height, from which the temporary bitmap is sized.
      t.Frame->crop_right = static_cast<size_t>(t.Frame->width - (sx + w));
      t.Frame->crop_bottom = static_cast<size_t>(t.Frame->height - (sy + h));
      if (ff::av_frame_apply_cropping(t.Frame, AV_FRAME_CROP_UNALIGNED) < 0) {
        DebugOutput(u"still image: a decoded tile larger than the picture cannot be cut; it is left out");
        continue;
      }
    }
    TRefPtr<TSysBitmap> tile =
        TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(t.Frame->width, t.Frame->height, Bitmap->PixelFormat));
    const bool ok = wide ? FrameToBitmap32(tile.get(), t.Frame, t.Frame->format, Converter)
                         : FrameToBitmap24(tile.get(), t.Frame, t.Frame->format, Converter);
    if (!ok) continue;
    // The left and top parts outside the picture are still in the converted tile; the source point
    // skips them.
    Bitmap->CopyRect(TRect{dx, dy, dx + w, dy + h}, tile.get(), TPoint{sx, sy}, pmNoPremultiply);
    placed = true;
  }
  return placed;
}

// ---- the libheif back end ----

bool TFFMpegStillImageDecoder::OpenHeif() {
  // Context and handle stay in members because DecodeHeif needs them after this method; on failure
  // Open releases them through Close.
  HeifContext_ = heif_context_alloc();
  if (!HeifContext_) return false;
  // libheif sizes the canvas of overlay and grid images from their own
  // boxes, not from the item's size property: bound every side before it
  // reads anything.
  heif_context_set_maximum_image_size_limit(HeifContext_, kMaxStillSide);
  // The container is parsed from its first byte, wherever the stream stood before.
  Proxy->SetPosition(0);
  if (!HeifOK(heif_context_read_from_reader(HeifContext_, &kHeifReader, Proxy.get(), nullptr), "cannot read"))
    return false;
  if (!HeifOK(heif_context_get_primary_image_handle(HeifContext_, &HeifHandle_), "no primary image")) return false;
  // The coded size: transformations (crop, turn) are not applied.
  Width = heif_image_handle_get_ispe_width(HeifHandle_);
  Height = heif_image_handle_get_ispe_height(HeifHandle_);
  if (Width <= 0 || Height <= 0) return false;
  // The size after transformations bounds what decoding allocates as well.
  const int64_t shown = int64_t(heif_image_handle_get_width(HeifHandle_)) * heif_image_handle_get_height(HeifHandle_);
  if (shown > kMaxStillPixels) return false;
  HasAlpha = heif_image_handle_has_alpha_channel(HeifHandle_) != 0;
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(HeifHandle_);
  // Only these two types carry ICC data; other colour descriptions leave IccProfile empty.
  if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
    const size_t size = heif_image_handle_get_raw_color_profile_size(HeifHandle_);
    // A profile must be smaller than 64 MiB, which bounds the allocation by more than the file's
    // own claim.
    if (size > 0 && size < (size_t(64) << 20)) {
      IccProfile.resize(size);
      // A profile that cannot be read is dropped, and the picture still opens.
      if (!HeifOK(heif_image_handle_get_raw_color_profile(HeifHandle_, IccProfile.data()), "colour profile"))
        IccProfile.clear();
    }
  }
  // One pseudo-tile stands for the whole picture.
  TFFHeifTile t;
  // This tile has no stream and no frame; ComposeHeif works from HeifImage_ instead.
  t.Width = Width;
  t.Height = Height;
  Tiles.push_back(t);
  return true;
}

bool TFFMpegStillImageDecoder::DecodeHeif() {
  if (!HeifHandle_) return false;
  // Releases the result of an earlier call, which the new pointer would otherwise overwrite.
  if (HeifImage_) {
    heif_image_release(HeifImage_);
    HeifImage_ = nullptr;
  }
  heif_decoding_options* options = heif_decoding_options_alloc();
  if (!options) return false;
  // Keeps the decoded image in the coded orientation, matching the Width and Height that OpenHeif
  // took.
  options->ignore_transformations = 1;
  // Asking for interleaved RGB or RGBA leaves the conversion from YUV to libheif, so ComposeHeif
  // only has to reorder bytes.
  const heif_error e = heif_decode_image(HeifHandle_, &HeifImage_, heif_colorspace_RGB,
                                         HasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options);
  heif_decoding_options_free(options);
  if (!HeifOK(e, "cannot decode")) {
    HeifImage_ = nullptr;
    return false;
  }
  return HeifImage_ != nullptr;
}

bool TFFMpegStillImageDecoder::ComposeHeif(TSysBitmap* Bitmap) {
  if (!HeifImage_) return false;
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(HeifImage_, heif_channel_interleaved, &stride);
  if (!plane) return false;
  // The decoded image may differ from the announced size; only the common area is copied, and
  // pixels beyond it are not written.
  const int32_t w = std::min(Width, heif_image_get_width(HeifImage_, heif_channel_interleaved));
  const int32_t h = std::min(Height, heif_image_get_height(HeifImage_, heif_channel_interleaved));
  if (w <= 0 || h <= 0) return false;
  const int in = HasAlpha ? 4 : 3;
  const bool wide = Bitmap->BytesPerPixel() == 4;
  for (int32_t y = 0; y < h; ++y) {
    // Rows are found by stride, because libheif may pad them beyond w * in bytes.
    const uint8_t* s = plane + static_cast<size_t>(y) * static_cast<size_t>(stride);
    uint8_t* d = Bitmap->Row8(y);
    for (int32_t x = 0; x < w; ++x, s += in) {
      // libheif stores R, G, B and the bitmap B, G, R: the bytes 10, 20, 30 become 30, 20, 10.
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      if (wide) {
        // A picture without alpha becomes fully opaque in a 32-bit bitmap.
        d[3] = HasAlpha ? s[3] : 255;
        d += 4;
      } else {
        d += 3;
      }
    }
  }
  return true;
}

// Releases in the reverse order of creation and clears the pointers, so a second call does
// nothing.
void TFFMpegStillImageDecoder::CloseHeif() {
  if (HeifImage_) heif_image_release(HeifImage_);
  if (HeifHandle_) heif_image_handle_release(HeifHandle_);
  if (HeifContext_) heif_context_free(HeifContext_);
  HeifImage_ = nullptr;
  HeifHandle_ = nullptr;
  HeifContext_ = nullptr;
}

// ---- rotation ----

int32_t ReadHeifRotation(TStream* Stream) {
  // Walks down the nested boxes meta, iprp, ipco and irot, each search bounded by the end of the
  // box around it. A box that is missing or a stream that fails gives 0.
  if (!Stream) return 0;
  const int64_t saved = Stream->GetPosition();
  int32_t result = 0;
  try {
    const int64_t size = Stream->GetSize();
    int64_t metaEnd = 0, iprpEnd = 0, ipcoEnd = 0, irotEnd = 0;
    // The 4 bytes skipped inside meta are its version and flags; its child boxes start after them.
    if (size >= 16 && HeifFindBox(Stream, 0, size, HeifBoxMeta, metaEnd) && Stream->GetPosition() + 4 <= metaEnd &&
        HeifFindBox(Stream, Stream->GetPosition() + 4, metaEnd, HeifBoxIprp, iprpEnd) &&
        HeifFindBox(Stream, Stream->GetPosition(), iprpEnd, HeifBoxIpco, ipcoEnd) &&
        HeifFindBox(Stream, Stream->GetPosition(), ipcoEnd, HeifBoxIrot, irotEnd) &&
        irotEnd - Stream->GetPosition() >= 1) {
      // The low two bits count quarter turns: a value of 1 is 90 degrees counter-clockwise,
      // returned as 270 clockwise. The modulo below turns 360 back into 0.
      const int32_t angle = (Stream->ReadByte() & 3) * 90;  // counter-clockwise
      result = (360 - angle) % 360;
    }
  } catch (const std::exception& e) {
    LogHeif(std::string("rotation not read: ") + e.what());
    result = 0;
  }
  // Placed after the catch so that the position is also restored when reading failed.
  Stream->SetPosition(saved);
  return result;
}

int32_t ReadHeifFileRotation(const String& FileName, bool CheckName) {
  if (CheckName && !IsHeifOrAvifFileName(FileName)) return 0;
  if (!FileExists(FileName) || !OpenStreamHook) return 0;
  TRefPtr<TStream> s = TRefPtr<TStream>::Adopt(OpenStreamHook(FileName));
  return s ? ReadHeifRotation(s.get()) : 0;
}
