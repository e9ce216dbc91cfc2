/*
 * Encodes small media files at test time with FFmpeg and hands out their paths, so that no binary
 * fixtures are needed. WriteClip does the main work: PaintFrame draws a frame whose brightness
 * tells its number, the encoder takes it, and WritePackets moves the finished packets into the
 * muxer. The named fixtures fill in a TClipParams, or cut, join or invent bytes, and go through a
 * cache that makes a file on first request and answers an empty path on failure. Calls through
 * ff:: need EnsureFFmpeg to have succeeded first. LumaOfIndex, CornerLuma and IndexOfLuma let a
 * test turn a decoded picture back into its frame number.
 */
#include "tests/support/MediaFixtures.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegDll2.h"

namespace mediafixtures {

namespace {

std::string ErrorOf(const char* what, int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  // The zeroed buffer stays a valid empty string when the function is not bound, so the message
  // then ends after the colon.
  if (ff::av_strerror) ff::av_strerror(code, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

// A Paint callback replaces the whole built-in picture. Otherwise the frame is flat grey at
// LumaOfIndex(index), which CornerLuma can measure after decoding.
void PaintFrame(AVFrame* f, const TClipParams& params, int index) {
  if (params.Paint) {
    params.Paint(f, index);
    return;
  }
  // Ten-bit samples take two bytes each and hold the eight-bit value times four, so 235 is stored
  // as 940.
  const bool tenBit = f->format == AV_PIX_FMT_YUV420P10LE;
  // Chroma planes have half the size, rounded up: a width of 65 gives 33 chroma columns.
  const int cw = (f->width + 1) / 2, ch = (f->height + 1) / 2;
  auto put = [&](int plane, int x, int y, int value) {
    // The line size counts bytes, so the row is found on the byte pointer before any cast to
    // 16-bit samples.
    uint8_t* row = f->data[plane] + static_cast<ptrdiff_t>(y) * f->linesize[plane];
    if (tenBit)
      reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(value << 2);
    else
      row[x] = static_cast<uint8_t>(value);
  };
  const int luma = LumaOfIndex(index);
  for (int y = 0; y < f->height; ++y)
    for (int x = 0; x < f->width; ++x) {
      int v = luma;
      if (params.BusyPattern) {
        // A diagonal ramp that shifts by 3 per frame; the next line inverts every fourth diagonal
        // of 16 x 16 blocks. At frame 0 the block at the origin is inverted, so its first pixel is
        // 255 instead of 0.
        v = (x + 2 * y + 3 * index) & 0xFF;
        if (((x / 16 + y / 16 + index) & 3) == 0) v = 255 - v;
      } else if (y >= f->height - 8 && x >= (index * 2) % (f->width - 8) && x < (index * 2) % (f->width - 8) + 8) {
        // The left edge advances 2 pixels per frame and wraps at width - 8: at width 64, frame 30
        // starts at 60 % 56 = 4. The width must be greater than 8 for this modulo.
        v = 235;  // a small square moving along the bottom
      }
      // Two marks of different brightness and size, placed unevenly, so that turned and mirrored
      // pictures can be told apart. They cover the corner that CornerLuma measures, so the frame
      // number cannot be read there while they are on.
      if (params.CornerMarker && x < f->width / 4 && y < f->height / 4) v = 235;
      if (params.CornerMarker && x >= f->width / 2 && x < 3 * f->width / 4 && y < f->height / 8) v = 160;
      put(0, x, y, v);
    }
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      // 128 is neutral chroma, which keeps the plain picture grey.
      put(1, x, y, params.BusyPattern ? (x * 3 + index) & 0xFF : 128);
      put(2, x, y, params.BusyPattern ? (y * 5 + 2 * index) & 0xFF : 128);
    }
}

// FFmpeg headers that define the flag macro keep these properties in the frame's flags; the others
// have separate fields. Both branches say top field first, in line with the AV_FIELD_TT that
// WriteClip gives the encoder.
void SetInterlaced(AVFrame* f) {
#ifdef AV_FRAME_FLAG_INTERLACED
  f->flags |= AV_FRAME_FLAG_INTERLACED | AV_FRAME_FLAG_TOP_FIELD_FIRST;
#else
  f->interlaced_frame = 1;
  f->top_field_first = 1;
#endif
}

// Returns true also when the clip needs no matrix; false means that the side data could not be
// allocated. Must run after avcodec_parameters_from_context, which resets the stream's parameters,
// and before the header is written.
bool AddDisplayMatrix(AVStream* st, const TClipParams& params) {
  int32_t matrix[9];
  if (!DisplayMatrixOf(params, matrix)) return true;
#if FF_GATE_PACKET_SIDE_DATA
  // The new side data belongs to the stream's parameters and is freed with them, so only the nine
  // numbers are copied in.
  AVPacketSideData* sd = ff::av_packet_side_data_new(&st->codecpar->coded_side_data, &st->codecpar->nb_coded_side_data,
                                                     AV_PKT_DATA_DISPLAYMATRIX, sizeof matrix, 0);
  if (!sd) return false;
  std::memcpy(sd->data, matrix, sizeof matrix);
#else
  uint8_t* data = ff::av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, sizeof matrix);
  if (!data) return false;
  std::memcpy(data, matrix, sizeof matrix);
#endif
  return true;
}

// Drains the encoder's packets into the muxer.
int WritePackets(AVCodecContext* enc, AVFormatContext* oc, AVStream* st, AVPacket* pkt) {
  for (;;) {
    int r = ff::avcodec_receive_packet(enc, pkt);
    // EAGAIN means the encoder wants another frame, EOF that it is fully flushed. Both end the
    // loop as success, so the same function serves after each frame and after the final flush.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
    if (r < 0) return r;
    // The muxer may have replaced the stream's time base while writing the header, so it is read
    // here for each packet. One frame at 1/50 becomes 1800 ticks at 1/90000.
    ff::av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
    pkt->stream_index = st->index;
    // The muxer takes over the packet's data and leaves the packet blank, ready for the next
    // receive.
    r = ff::av_interleaved_write_frame(oc, pkt);
    if (r < 0) return r;
  }
}

// Cleans up on every return path. The output file is closed first, because freeing the format
// context does not close it.
struct TMuxer {
  AVFormatContext* Context = nullptr;
  ~TMuxer() {
    if (!Context) return;
    if (Context->pb) ff::avio_closep(&Context->pb);
    ff::avformat_free_context(Context);
  }
};

// Frees whichever of the three were allocated, so an early error return needs no cleanup of its
// own.
struct TEncoder {
  AVCodecContext* Context = nullptr;
  AVFrame* Frame = nullptr;
  AVPacket* Packet = nullptr;
  ~TEncoder() {
    if (Frame) ff::av_frame_free(&Frame);
    if (Packet) ff::av_packet_free(&Packet);
    if (Context) ff::avcodec_free_context(&Context);
  }
};

// An existing entry counts as success, since the folder outlives a test run. Only the last path
// component is created.
bool MakeDir(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Makes a fixture once per process; an empty path when it failed.
const std::string& Once(const std::string& name, bool (*make)(const std::string& path, std::string& error)) {
  // Callers keep references into this map; a std::map leaves its elements in place when others are
  // added. Failures are stored too, as empty paths, and are not tried again.
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  std::string path = FixtureFolder() + "/" + name, error;
  // The maker runs only once FFmpeg is loaded, so an empty error text here is reported as a failed
  // load.
  if (!EnsureFFmpeg() || !make(path, error)) {
    std::fprintf(stderr, "media fixture %s: %s\n", name.c_str(), error.empty() ? "FFmpeg not loaded" : error.c_str());
    path.clear();
  }
  // The entry is added only now, after the maker has returned, because a maker may call Once
  // itself: TruncatedFile does so through H264Clip.
  return made[name] = path;
}

// Both encoders are opened before the header is written, since the header needs the parameters of
// both streams. The picture packet then goes in ahead of the sound.
bool WriteCoverArtOnly(const std::string& path, std::string& error) {
  TMuxer mux;
  int r = ff::avformat_alloc_output_context2(&mux.Context, nullptr, "mp3", path.c_str());
  // The comma operator stores the message and then returns false; the same form is used for the
  // errors below.
  if (r < 0 || !mux.Context) return error = ErrorOf("mp3 muxer", r), false;
  // The picture: one PNG frame.
  TEncoder pic;
  const AVCodec* png = ff::avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!png) return error = "no PNG encoder", false;
  pic.Context = ff::avcodec_alloc_context3(png);
  pic.Context->width = 32;
  pic.Context->height = 32;
  pic.Context->pix_fmt = AV_PIX_FMT_RGB24;
  pic.Context->time_base = {1, 25};
  if ((r = ff::avcodec_open2(pic.Context, png, nullptr)) < 0) return error = ErrorOf("png", r), false;
  pic.Frame = ff::av_frame_alloc();
  pic.Frame->width = 32;
  pic.Frame->height = 32;
  pic.Frame->format = AV_PIX_FMT_RGB24;
  ff::av_frame_get_buffer(pic.Frame, 0);
  // 96 bytes are 32 RGB pixels of 3 bytes; the line itself may be longer. Row y gets grey y * 8,
  // from 0 to 248.
  for (int y = 0; y < 32; ++y) std::memset(pic.Frame->data[0] + y * pic.Frame->linesize[0], y * 8, 96);
  pic.Packet = ff::av_packet_alloc();
  ff::avcodec_send_frame(pic.Context, pic.Frame);
  // A null frame ends the input, so the encoder must hand out its one packet at the next call.
  ff::avcodec_send_frame(pic.Context, nullptr);
  if ((r = ff::avcodec_receive_packet(pic.Context, pic.Packet)) < 0) return error = ErrorOf("png packet", r), false;
  // The sound: a second of silence.
  TEncoder snd;
  const AVCodec* mp3 = ff::avcodec_find_encoder(AV_CODEC_ID_MP3);
  if (!mp3) return error = "no MP3 encoder", false;
  snd.Context = ff::avcodec_alloc_context3(mp3);
  snd.Context->sample_rate = 44100;
  snd.Context->sample_fmt = AV_SAMPLE_FMT_S16P;  // one that libmp3lame takes
  ff::av_channel_layout_default(&snd.Context->ch_layout, 1);
  snd.Context->bit_rate = 64000;
  snd.Context->time_base = {1, 44100};
  if ((r = ff::avcodec_open2(snd.Context, mp3, nullptr)) < 0) return error = ErrorOf("mp3", r), false;
  AVStream* as = ff::avformat_new_stream(mux.Context, nullptr);
  ff::avcodec_parameters_from_context(as->codecpar, snd.Context);
  as->time_base = snd.Context->time_base;
  AVStream* vs = ff::avformat_new_stream(mux.Context, nullptr);
  ff::avcodec_parameters_from_context(vs->codecpar, pic.Context);
  // Marks the stream as cover art, which the mp3 muxer stores as a picture in the ID3 tag.
  vs->disposition = AV_DISPOSITION_ATTACHED_PIC;
  vs->time_base = {1, 90000};
  if ((r = ff::avio_open(&mux.Context->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
    return error = ErrorOf("open", r), false;
  if ((r = ff::avformat_write_header(mux.Context, nullptr)) < 0) return error = ErrorOf("header", r), false;
  pic.Packet->stream_index = vs->index;
  pic.Packet->flags |= AV_PKT_FLAG_KEY;
  if ((r = ff::av_interleaved_write_frame(mux.Context, pic.Packet)) < 0) return error = ErrorOf("picture", r), false;
  snd.Frame = ff::av_frame_alloc();
  snd.Packet = ff::av_packet_alloc();
  // Audio frames must have the size the encoder states; 1152 samples is used when it states none.
  snd.Frame->nb_samples = snd.Context->frame_size > 0 ? snd.Context->frame_size : 1152;
  snd.Frame->format = snd.Context->sample_fmt;
  ff::av_channel_layout_copy(&snd.Frame->ch_layout, &snd.Context->ch_layout);
  snd.Frame->sample_rate = 44100;
  ff::av_frame_get_buffer(snd.Frame, 0);
  int64_t pts = 0;
  // With 1152 samples a frame, 40 frames are 46080 samples, a little over one second at 44100 Hz.
  for (int i = 0; i < 40; ++i) {
    ff::av_frame_make_writable(snd.Frame);
    // Planar sound has one buffer per channel, all of the same size, and FFmpeg gives that size in
    // linesize[0] only.
    for (int p = 0; p < AV_NUM_DATA_POINTERS && snd.Frame->data[p]; ++p)
      std::memset(snd.Frame->data[p], 0, static_cast<size_t>(snd.Frame->linesize[0]));
    snd.Frame->pts = pts;
    // The time base is 1/44100, so timestamps count samples.
    pts += snd.Frame->nb_samples;
    if ((r = ff::avcodec_send_frame(snd.Context, snd.Frame)) < 0) return error = ErrorOf("mp3 frame", r), false;
    if ((r = WritePackets(snd.Context, mux.Context, as, snd.Packet)) < 0) return error = ErrorOf("mp3 write", r), false;
  }
  ff::avcodec_send_frame(snd.Context, nullptr);
  if ((r = WritePackets(snd.Context, mux.Context, as, snd.Packet)) < 0) return error = ErrorOf("mp3 flush", r), false;
  if ((r = ff::av_write_trailer(mux.Context)) < 0) return error = ErrorOf("trailer", r), false;
  return true;
}

}  // namespace

bool EnsureFFmpeg() {
  // Loading and the log level are handled on the first call only, and a failure then is final for
  // the process. After a success LoadFFmpeg is still asked on each call, and its current answer is
  // returned.
  static const bool loaded = [] {
    if (!LoadFFmpeg(63)) return false;
    // FFmpeg's own messages only with REELTUNE_FFMPEG_LOG set.
    ff::av_log_set_level(std::getenv("REELTUNE_FFMPEG_LOG") ? AV_LOG_INFO : AV_LOG_QUIET);
    return true;
  }();
  return loaded && LoadFFmpeg(63);
}

// Frame 0 gives 16, frame 7 gives 44 and frame 49 gives 212; frame 50 starts again at 16. The step
// of 4 leaves room for coding loss.
uint8_t LumaOfIndex(int index) { return static_cast<uint8_t>(16 + 4 * (index % 50)); }

// Rounds to the nearest step, so 44.9 still reads as 7. The result is the index modulo 50: frame
// 57 also reads as 7.
int IndexOfLuma(double luma) { return static_cast<int>(std::lround((luma - 16.0) / 4.0)); }

// Averages the top left 8 x 8 pixels to even out coding noise. The plane must have one-byte
// samples and be at least that large.
double CornerLuma(const uint8_t* plane, int lineSize) {
  double sum = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) sum += plane[y * lineSize + x];
  return sum / 64.0;
}

// The order matters: the encoder is opened, its parameters go to the stream, then come the header,
// the frames, the flush and the trailer. On failure error holds the reason, and a partly written
// file may remain at the path.
bool WriteClip(const std::string& path, const TClipParams& params, std::string& error) {
  if (!EnsureFFmpeg()) return error = "FFmpeg not loaded", false;
  const AVCodec* codec = ff::avcodec_find_encoder_by_name(params.Encoder.c_str());
  if (!codec) return error = "no encoder " + params.Encoder, false;
  TMuxer mux;
  int r = ff::avformat_alloc_output_context2(&mux.Context, nullptr, params.Muxer.c_str(), path.c_str());
  if (r < 0 || !mux.Context) return error = ErrorOf("muxer", r), false;
  TEncoder enc;
  enc.Context = ff::avcodec_alloc_context3(codec);
  AVCodecContext* c = enc.Context;
  c->width = params.Width;
  c->height = params.Height;
  c->pix_fmt = params.PixelFormat;
  // The time base is the inverse of the frame rate, so a frame's timestamp is simply its index.
  c->time_base = {params.Rate.den, params.Rate.num};
  c->framerate = params.Rate;
  c->gop_size = params.Gop;
  c->max_b_frames = params.BFrames;
  c->colorspace = params.ColorSpace;
  c->color_range = params.ColorRange;
  // Numbers beyond the enums go in by their bits: assigning them as the enum
  // would be undefined.
  auto setRaw = [](auto& field, int value) {
    static_assert(sizeof(field) == sizeof(int));
    // A negative number means not set and leaves the field as it is; raw values therefore go in
    // after the named ones and override them.
    if (value >= 0) std::memcpy(&field, &value, sizeof value);
  };
  setRaw(c->colorspace, params.RawColorSpace);
  setRaw(c->color_primaries, params.RawColorPrimaries);
  setRaw(c->color_trc, params.RawColorTransfer);
  if (params.Interlaced) {
    c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    c->field_order = AV_FIELD_TT;
  }
  if (params.Encoder == "mpeg2video" || params.Encoder == "mpeg4") c->bit_rate = 2000000;
  // Some containers keep the codec's headers once in the file header instead of in the packets.
  // The encoder must know this before it is opened.
  if (mux.Context->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  for (const auto& [k, v] : params.Options) ff::av_dict_set(&options, k.c_str(), v.c_str(), 0);
  r = ff::avcodec_open2(c, codec, &options);
  // Opening the encoder removes the options it used; the rest is freed here, before the result is
  // checked, so that the error return does not leak it.
  ff::av_dict_free(&options);
  if (r < 0) return error = ErrorOf("open encoder", r), false;
  AVStream* st = ff::avformat_new_stream(mux.Context, nullptr);
  // Taken after opening, because only then does the context hold the encoder's header data.
  if ((r = ff::avcodec_parameters_from_context(st->codecpar, c)) < 0) return error = ErrorOf("parameters", r), false;
  st->time_base = c->time_base;
  st->avg_frame_rate = params.Rate;
  if (!AddDisplayMatrix(st, params)) return error = "display matrix", false;
  for (const auto& [k, v] : params.Tags) ff::av_dict_set(&mux.Context->metadata, k.c_str(), v.c_str(), 0);
  // Shifts all written timestamps by this many microseconds, so a clip can start at a time other
  // than zero.
  mux.Context->output_ts_offset = params.StartOffsetUs;
  if ((r = ff::avio_open(&mux.Context->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
    return error = ErrorOf("open", r), false;
  if ((r = ff::avformat_write_header(mux.Context, nullptr)) < 0) return error = ErrorOf("header", r), false;
  enc.Frame = ff::av_frame_alloc();
  enc.Packet = ff::av_packet_alloc();
  enc.Frame->width = c->width;
  enc.Frame->height = c->height;
  enc.Frame->format = c->pix_fmt;
  // Width, height and format must be set by now, as the buffer size is worked out from them.
  if ((r = ff::av_frame_get_buffer(enc.Frame, 0)) < 0) return error = ErrorOf("frame", r), false;
  for (int i = 0; i < params.Frames; ++i) {
    // The encoder may still hold a reference to the previous picture. This gives the frame a
    // buffer of its own in that case, so that painting does not change a picture still waiting to
    // be encoded.
    ff::av_frame_make_writable(enc.Frame);
    PaintFrame(enc.Frame, params, i);
    enc.Frame->pts = i;
    enc.Frame->colorspace = params.ColorSpace;
    enc.Frame->color_range = params.ColorRange;
    setRaw(enc.Frame->colorspace, params.RawColorSpace);
    setRaw(enc.Frame->color_primaries, params.RawColorPrimaries);
    setRaw(enc.Frame->color_trc, params.RawColorTransfer);
    if (params.Interlaced) SetInterlaced(enc.Frame);
    if ((r = ff::avcodec_send_frame(c, enc.Frame)) < 0) return error = ErrorOf("encode", r), false;
    if ((r = WritePackets(c, mux.Context, st, enc.Packet)) < 0) return error = ErrorOf("write", r), false;
  }
  // Flushes the frames the encoder held back, for example for B-frames; without this the clip
  // would lose its last pictures.
  ff::avcodec_send_frame(c, nullptr);
  if ((r = WritePackets(c, mux.Context, st, enc.Packet)) < 0) return error = ErrorOf("flush", r), false;
  if ((r = ff::av_write_trailer(mux.Context)) < 0) return error = ErrorOf("trailer", r), false;
  return true;
}

const std::string& FixtureFolder() {
  static const std::string folder = [] {
    // An unset and an empty TMPDIR both lead to /tmp. The folder is the same for later runs, which
    // write over the files of earlier ones.
    const char* base = std::getenv("TMPDIR");
    std::string f = std::string(base && *base ? base : "/tmp") + "/media-fixtures";
    MakeDir(f);
    return f;
  }();
  return folder;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string& H264Clip() {
  // The lambdas given to Once capture nothing, which lets them convert to the plain function
  // pointer it takes.
  return Once("clip50.mp4", [](const std::string& path, std::string& error) {
    TClipParams params;
    params.Tags = {{"title", "Fixture clip"}, {"comment", "made at test time"}};
    return WriteClip(path, params, error);
  });
}

// Returns false and leaves the matrix untouched when the clip is neither turned nor mirrored.
bool DisplayMatrixOf(const TClipParams& params, int32_t matrix[9]) {
  if (params.Rotation == 0 && !params.FlipShownH && !params.FlipShownV) return false;
  // av_display_rotation_get reports the opposite sign of the angle given to
  // av_display_rotation_set; the matrix made here reads back as degrees
  // counter-clockwise.
  ff::av_display_rotation_set(matrix, -params.Rotation);
  // Applied after the rotation, so the flips act on the picture as shown, not as stored.
  ff::av_display_matrix_flip(matrix, params.FlipShownH, params.FlipShownV);
  return true;
}

// Keeps its own cache, because the function pointer taken by Once cannot carry the angle and
// flips.
const std::string& RotatedClip(int degrees, bool flipShownH, bool flipShownV) {
  static std::map<std::string, std::string> made;
  // Adding 360 keeps the minus sign out of names for angles from -360 up: -90 gives
  // rotated270.mp4, and 90 with both flips gives rotated450hv.mp4.
  const std::string name = "rotated" + std::to_string(degrees + 360) + (flipShownH ? "h" : "") +
                           (flipShownV ? "v" : "") + ".mp4";
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  std::string path = FixtureFolder() + "/" + name, error;
  TClipParams params;
  params.Frames = 10;
  params.Rotation = degrees;
  params.FlipShownH = flipShownH;
  params.FlipShownV = flipShownV;
  if (!WriteClip(path, params, error)) {
    std::fprintf(stderr, "media fixture rotated: %s\n", error.c_str());
    path.clear();
  }
  return made[name] = path;
}

namespace {
// The interlaced and progressive clips differ in this one flag only, so a test can compare how the
// two are treated. Each lasts 20 frames at 50 per second, 0.4 s.
bool WriteMpeg2(const std::string& path, bool interlaced, std::string& error) {
  TClipParams params;
  params.Encoder = "mpeg2video";
  params.Muxer = "mpegts";
  params.Width = 64;
  params.Height = 48;
  params.Frames = 20;
  params.Rate = {50, 1};
  params.Gop = 10;
  params.BFrames = 0;
  params.Interlaced = interlaced;
  params.Options.clear();
  return WriteClip(path, params, error);
}
}  // namespace

const std::string& InterlacedMpeg2Clip() {
  return Once("interlaced.ts",
              [](const std::string& path, std::string& error) { return WriteMpeg2(path, true, error); });
}

const std::string& ProgressiveMpeg2Clip50() {
  return Once("progressive50.ts",
              [](const std::string& path, std::string& error) { return WriteMpeg2(path, false, error); });
}

const std::string& TenBitClip() {
  return Once("tenbit.mkv", [](const std::string& path, std::string& error) {
    TClipParams params;
    // A lossless codec, so the ten-bit samples come back exactly as PaintFrame stored them.
    params.Encoder = "ffv1";
    params.Muxer = "matroska";
    params.PixelFormat = AV_PIX_FMT_YUV420P10LE;
    params.Frames = 10;
    params.BFrames = 0;
    params.Options.clear();
    return WriteClip(path, params, error);
  });
}

const std::string& FullRangeClip() {
  return Once("fullrange.mkv", [](const std::string& path, std::string& error) {
    TClipParams params;
    params.Encoder = "ffv1";
    params.Muxer = "matroska";
    params.PixelFormat = AV_PIX_FMT_YUV420P;
    // Only the label changes: PaintFrame writes the same numbers, so frame 0 still holds luma 16,
    // which in full range is a dark grey and not black.
    params.ColorRange = AVCOL_RANGE_JPEG;
    params.ColorSpace = AVCOL_SPC_BT709;
    params.Frames = 4;
    params.BFrames = 0;
    params.Options.clear();
    return WriteClip(path, params, error);
  });
}

const std::string& CoverArtOnlyFile() { return Once("coveronly.mp3", WriteCoverArtOnly); }

const std::string& TruncatedFile() {
  return Once("truncated.mp4", [](const std::string& path, std::string& error) {
    const std::string& whole = H264Clip();
    if (whole.empty()) return error = "no source clip", false;
    const std::string bytes = ReadWholeFile(whole);
    // Keeps the first two fifths, so 1000 bytes become 400. Whatever the muxer wrote at the end,
    // such as an MP4 index, is lost.
    WriteBytes(path, bytes.substr(0, bytes.size() * 2 / 5));
    return true;
  });
}

const std::string& TruncatedTransportStream() {
  return Once("truncated.ts", [](const std::string& path, std::string& error) {
    const std::string& whole = InterlacedMpeg2Clip();
    if (whole.empty()) return error = "no source clip", false;
    const std::string bytes = ReadWholeFile(whole);
    // A transport stream has no index at its end, so the first half can still be read up to the
    // cut, which may fall inside a packet.
    WriteBytes(path, bytes.substr(0, bytes.size() / 2));
    return true;
  });
}

// The name alone is the key: a second call with the same name and other parameters gets the first
// file. It must also differ from the other fixtures' names, as they share the folder. The
// container comes from params.Muxer, not from the extension.
const std::string& ClipOnce(const std::string& name, const TClipParams& params) {
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  std::string path = FixtureFolder() + "/" + name, error;
  if (!WriteClip(path, params, error)) {
    std::fprintf(stderr, "media fixture %s: %s\n", name.c_str(), error.c_str());
    path.clear();
  }
  return made[name] = path;
}

const std::string& SizeChangeTransportStream() {
  return Once("sizechange.ts", [](const std::string& path, std::string& error) {
    std::string joined;
    for (auto [w, h] : {std::pair<int, int>{64, 48}, {96, 64}}) {
      TClipParams params;
      params.Encoder = "mpeg2video";
      params.Muxer = "mpegts";
      params.Width = w;
      params.Height = h;
      params.Frames = 10;
      params.BFrames = 0;
      params.Options.clear();
      const std::string part = path + ".part";
      if (!WriteClip(part, params, error)) return false;
      // Transport streams can be joined byte by byte, as they have no header for the whole file.
      // The reader meets 10 frames of 64 x 48, then 10 of 96 x 64.
      joined += ReadWholeFile(part);
      std::remove(part.c_str());
    }
    WriteBytes(path, joined);
    return true;
  });
}

const std::string& GarbageFile() {
  return Once("garbage.mp4", [](const std::string& path, std::string&) {
    std::string bytes(4096, '\0');
    // A fixed start value makes the bytes the same in every run. It must not be zero, since the
    // shifts and XORs below would then give only zeros.
    uint32_t x = 2463534242u;
    for (char& b : bytes) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<char>(x & 0xFF);
    }
    WriteBytes(path, bytes);
    return true;
  });
}

}  // namespace mediafixtures
