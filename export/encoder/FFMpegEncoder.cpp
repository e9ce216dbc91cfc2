/*
 * Encodes pictures and sound with FFmpeg and muxes them into a TStream. Open builds the I/O
 * context, the container and the streams that the mode asks for; each Encode call then takes one
 * picture or one audio frame from the callbacks, choosing the stream that lags behind.
 * TFFAudioResampler turns the callback's samples into the encoder's format on the way. CloseFile
 * drains the encoders that were fed, writes the trailer and releases what Open made; it also runs
 * at the start of Open and in Cleanup, which is how a half-finished Open gets cleared away.
 */
#include "export/encoder/FFMpegEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/base/zqTypes.h"
#include "core/log/tqLog.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"
#include "export/encoder/RoadTrace.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegDll2.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using optionlines::TCommand;
using optionlines::TCommandLine;

namespace {

void Log(const String& text) { GetDebugLog()->Add(u"ffmpeg: " + text); }
void LogCode(const String& text, int64_t code) { Log(text + Int64ToStr(code)); }
String U(const std::string& utf8) { return Utf8ToUnicode(utf8); }

// The codecs for which OpenVideoStream passes on the colour range, primaries, transfer curve and
// colour space; for the others these fields are left alone.
bool IsTaggedCodec(AVCodecID id) {
  return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_AV1;
}

// x264 checks its preset and tune names only when it opens, and then writes
// the refusal straight to standard error, past FFmpeg's log; the names are
// x264's fixed tables, so they are checked here first.
constexpr const char* X264Presets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                       "medium",    "slow",      "slower",   "veryslow", "placebo"};
constexpr const char* X264Tunes[] = {"film", "animation", "grain",       "stillimage", "psnr",
                                     "ssim", "fastdecode", "zerolatency", "touhou"};

template <size_t N>
bool Listed(const char* const (&names)[N], const std::string& name) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// Empty covers three cases alike: no private data, an option the encoder does not have, and an
// option without a value. RefusedX264Preset treats them all as nothing to refuse.
std::string PrivateOption(AVCodecContext* context, const char* name) {
  if (!ff::av_opt_get || !context->priv_data) return std::string();
  uint8_t* value = nullptr;
  if (ff::av_opt_get(context->priv_data, name, 0, &value) < 0 || !value) return std::string();
  std::string text(reinterpret_cast<const char*>(value));
  // av_opt_get hands over a string it allocated, so it goes back through av_free once it is
  // copied.
  ff::av_free(value);
  return text;
}

// What x264 would refuse of the preset and tune options ("invalid preset
// 'x'"); empty when both are fine. x264 takes a preset or tune as a number
// too, and several tunes joined by one of ",./-+".
String RefusedX264Preset(AVCodecContext* context) {
  // Only digits count as a number: "5" passes unchecked, while "5a" is looked up by name and
  // refused.
  auto number = [](const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; };
  const std::string preset = PrivateOption(context, "preset");
  if (!preset.empty() && !number(preset) && !Listed(X264Presets, preset))
    return u"invalid preset '" + Utf8ToUnicode(preset) + u"'";
  const std::string tune = PrivateOption(context, "tune");
  size_t start = 0;
  // For "film,zerolatency" the first turn cuts out "film" (0 to 4) and the second "zerolatency" (5
  // to 16); start is then 17 and the loop ends. A trailing separator gives one empty part, which
  // is skipped.
  while (start <= tune.size() && !tune.empty()) {
    const size_t end = std::min(tune.find_first_of(",./-+", start), tune.size());
    const std::string part = tune.substr(start, end - start);
    if (!part.empty() && !number(part) && !Listed(X264Tunes, part)) return u"invalid tune '" + Utf8ToUnicode(part) + u"'";
    start = end + 1;
  }
  return String();
}

// A sample of functions from libavformat, libavcodec, libswresample and libavutil. Once these are
// bound, Open calls the other functions without testing them.
bool FFmpegBound() {
  return ff::avformat_alloc_output_context2 && ff::avcodec_find_encoder_by_name && ff::avio_alloc_context &&
         ff::swr_alloc_set_opts2 && ff::av_frame_alloc;
}

// The extension of a file name, dot included; empty when it has none.
std::string ExtensionOf(const String& fileName) {
  const size_t slash = fileName.find_last_of(u"/\\");
  const size_t dot = fileName.rfind(u'.');
  // A dot in a folder name is no extension: "a.b/clip" gives an empty string and "a.b/clip.mp4"
  // gives ".mp4".
  if (dot == String::npos || (slash != String::npos && dot < slash)) return std::string();
  return UnicodeToUtf8(fileName.substr(dot));
}

// The frame's duration is counted in the encoder's time base: 1 for a picture, the number of
// samples for sound. Which field holds it depends on the libavutil headers.
void SetFrameDuration(AVFrame* frame, int64_t duration) {
#if FF_GATE_LAVU_60
  frame->duration = duration;
#else
  frame->pkt_duration = duration;
#endif
}

}  // namespace

// Null means that the formats are not known, and OpenVideoStream then skips its check instead of
// refusing the encoder. A list that is returned ends with AV_PIX_FMT_NONE.
const AVPixelFormat* EncoderPixelFormats(const AVCodec* codec) {
  if (!codec) return nullptr;
#if FF_GATE_LAVC_71
  if (ff::avcodec_get_supported_config) {
    const void* list = nullptr;
    // Success with a null list says that the encoder names no restriction; the caller sees null,
    // just as after a failure.
    if (ff::avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_PIX_FORMAT, 0, &list, nullptr) >= 0)
      return static_cast<const AVPixelFormat*>(list);
    return nullptr;
  }
#endif
#if LIBAVCODEC_VERSION_MAJOR < 62
  return codec->pix_fmts;
#else
  return nullptr;
#endif
}

// OpenAudioStream encodes in the first format of this list, so the order matters there.
const AVSampleFormat* EncoderSampleFormats(const AVCodec* codec) {
  if (!codec) return nullptr;
#if FF_GATE_LAVC_71
  if (ff::avcodec_get_supported_config) {
    const void* list = nullptr;
    if (ff::avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_SAMPLE_FORMAT, 0, &list, nullptr) >= 0)
      return static_cast<const AVSampleFormat*>(list);
    return nullptr;
  }
#endif
#if LIBAVCODEC_VERSION_MAJOR < 62
  return codec->sample_fmts;
#else
  return nullptr;
#endif
}

// ---- I/O callbacks ----
// These run inside FFmpeg's C code: nothing may unwind through it, so every
// exception is caught here, logged and answered as an I/O error.

int AVIORead(void* opaque, uint8_t* buffer, int size) {
  try {
    const int32_t n = static_cast<TStream*>(opaque)->Read(buffer, size, size);
    // A read callback reports the end of the data with AVERROR_EOF, not with a count of 0.
    return n > 0 ? n : AVERROR_EOF;
  } catch (...) {
    LogSwallowedException(u"AVIORead", u"answered as an I/O error");
    return AVERROR(EIO);
  }
}

int AVIOWrite(void* opaque, TAVIOWriteBuffer buffer, int size) {
  try {
    const int32_t n = static_cast<TStream*>(opaque)->Write(buffer, size, size);
    // FFmpeg ignores a short count; a short write must fail the muxer, or
    // the file is silently cut.
    if (n != size) return AVERROR(EIO);
    return n;
  } catch (...) {
    LogSwallowedException(u"AVIOWrite", u"answered as an I/O error");
    return AVERROR(EIO);
  }
}

int64_t AVIOSeek(void* opaque, int64_t offset, int whence) {
  try {
    auto* stream = static_cast<TStream*>(opaque);
    if (whence < 0) return 0;
    // AVSEEK_FORCE may be combined with the whence value. Left in, it would match no case below,
    // and the seek would be answered with 0 without moving the stream.
    whence &= ~AVSEEK_FORCE;
    // The three moves answer 0 rather than the new position; only AVSEEK_SIZE returns a quantity,
    // and it leaves the position alone.
    switch (whence) {
      case SEEK_SET:
        stream->SetPosition(offset);
        return 0;
      case SEEK_CUR:
        stream->SetPosition(stream->GetPosition() + offset);
        return 0;
      case SEEK_END:
        stream->SetPosition(stream->GetSize() + offset);
        return 0;
      case AVSEEK_SIZE:
        return stream->GetSize();
      default:
        return 0;
    }
  } catch (...) {
    LogSwallowedException(u"AVIOSeek", u"answered as an I/O error");
    return AVERROR(EIO);
  }
}

// ---- TFFAudioResampler ----

TFFAudioResampler::TFFAudioResampler() { LoadFFmpeg(0); }

// Needs OutputFrame set beforehand and refuses a second call, because Context exists by then.
// Settings left at 0 or -1 become stereo at 44,100 Hz on both sides, with 16-bit samples in and
// planar float out.
bool TFFAudioResampler::Init() {
  if (Context || !OutputFrame || !ff::swr_alloc_set_opts2) return false;
  if (InputLayout.nb_channels == 0) ff::av_channel_layout_from_mask(&InputLayout, AV_CH_LAYOUT_STEREO);
  if (InputSampleRate == 0) InputSampleRate = 44100;
  if (InputSampleFormat == -1) InputSampleFormat = AV_SAMPLE_FMT_S16;
  if (OutputLayout.nb_channels == 0) ff::av_channel_layout_from_mask(&OutputLayout, AV_CH_LAYOUT_STEREO);
  if (OutputSampleRate == 0) OutputSampleRate = 44100;
  if (OutputSampleFormat == -1) OutputSampleFormat = AV_SAMPLE_FMT_FLTP;
  const int r = ff::swr_alloc_set_opts2(&Context, &OutputLayout, static_cast<AVSampleFormat>(OutputSampleFormat),
                                        OutputSampleRate, &InputLayout, static_cast<AVSampleFormat>(InputSampleFormat),
                                        InputSampleRate, 0, nullptr);
  if (r < 0 || !Context) {
    Log(u"Cannot create audio resample context.");
    return false;
  }
  // A context that fails here stays in Context, where Cleanup frees it.
  if (ff::swr_init(Context) < 0) {
    Log(u"Cannot initialize audio resample context.");
    return false;
  }
  return true;
}

// Converts as many samples as OutputFrame holds, so the buffer at InputPtr must contain at least
// that many. Only one input plane is passed, which means that the input format has to be
// interleaved.
int32_t TFFAudioResampler::Resample() {
  if (!Context || !OutputFrame) return 0;
  const uint8_t* in[1] = {InputPtr};
  const int samples = OutputFrame->nb_samples;
  const int r = ff::swr_convert(Context, OutputFrame->extended_data, samples, in, samples);
  if (r < 0) {
    Log(u"swr_convert(audio) failed");
    return 0;
  }
  // With equal rates one input frame gives one output frame; whatever the
  // resampler still holds back is silence here, not last frame's samples.
  if (r < samples)
    ff::av_samples_set_silence(OutputFrame->extended_data, r, samples - r, OutputLayout.nb_channels,
                               static_cast<AVSampleFormat>(OutputSampleFormat));
  // Bytes over all channels: 1024 samples of stereo float give 1024 * 2 * 4 = 8192. FillAudioFrame
  // takes 0 as a failure, whether the conversion failed or gave no samples.
  return r * OutputLayout.nb_channels * ff::av_get_bytes_per_sample(static_cast<AVSampleFormat>(OutputSampleFormat));
}

void TFFAudioResampler::Cleanup() {
  // The bindings are tested because Cleanup also runs when FFmpeg could not be loaded.
  if (ff::av_channel_layout_uninit) {
    ff::av_channel_layout_uninit(&InputLayout);
    ff::av_channel_layout_uninit(&OutputLayout);
  }
  if (Context && ff::swr_free) ff::swr_free(&Context);
  TRefObject::Cleanup();
}

// ---- TFFEncoder ----

TFFEncoder::TFFEncoder() {
  LoadFFmpeg(0);
  SetInputChannelMask(AV_CH_LAYOUT_STEREO);
}

void TFFEncoder::SetInputChannelMask(uint64_t mask) {
  // A native-order layout owns no memory, so it is made without FFmpeg.
  std::memset(&InputChannelLayout, 0, sizeof InputChannelLayout);
  InputChannelLayout.order = AV_CHANNEL_ORDER_NATIVE;
  // One channel for each bit that is set: mask 0x3 gives 2 channels, 0x3F gives 6.
  InputChannelLayout.nb_channels = __builtin_popcountll(mask);
  InputChannelLayout.u.mask = mask;
}

void TFFEncoder::Cleanup() {
  // An encoder released with its file still open drains and finishes it here, so the stream has to
  // be alive until then.
  CloseFile(true);
  if (ff::av_channel_layout_uninit) ff::av_channel_layout_uninit(&InputChannelLayout);
  TRefObject::Cleanup();
}

bool TFFEncoder::Open(TStream* stream, const String& fileName, const String& videoOptions,
                      const String& audioOptions, uint8_t mode, bool writeHeader) {
  CloseFile(true);
  Stream = stream;
  FileName = fileName;
  ErrorText_.clear();
  Mode_ = mode;
  VideoOptions = MakeRef<TCommandLine>(videoOptions, u'-');
  AudioOptions = MakeRef<TCommandLine>(audioOptions, u'-');
  // Set before the first check that can fail: CloseFile does nothing while Open_ is false and
  // would leave partly built contexts behind.
  Open_ = true;
  if (!FFmpegBound()) {
    Log(u"The FFmpeg libraries are not loaded.");
    return false;
  }
  if (!Stream) {
    Log(u"No output stream.");
    return false;
  }
  if (mode > emVideoAudio) {
    LogCode(u"Unknown encoder mode: ", mode);
    return false;
  }
  if (!OpenOutput()) return false;
  // Video is opened before sound, so in a file with both it is stream 0.
  if ((mode == emVideoOnly || mode == emVideoAudio) && !OpenVideoStream()) return false;
  if ((mode == emAudioOnly || mode == emVideoAudio) && !OpenAudioStream()) return false;
  // Without the header here, WriteHeader has to follow before encoding starts, since packets that
  // come out earlier are refused.
  if (writeHeader) return WriteHeader();
  return true;
}

void TFFEncoder::Fail(const String& reason) {
  Log(reason);
  // The first reason is kept, so a follow-up failure does not hide its cause; later ones still
  // reach the log.
  if (ErrorText_.empty()) ErrorText_ = reason;
}

// The reason FFmpeg gave for a failed call: its last error message on this
// thread when it wrote one, else the text of the code.
static String FFmpegReason(int code) {
  const String said = TakeFFmpegErrorMessage();
  return said.empty() ? FFmpegErrorText(String(), code) : said;
}

bool TFFEncoder::OpenOutput() {
  IOBuffer = static_cast<uint8_t*>(ff::av_malloc(FFEncoderIOBufferSize));
  // Marks the buffer as ours to free. CloseFile frees it through the I/O context once there is
  // one, and directly otherwise.
  BufferOwned = IOBuffer != nullptr;
  if (!IOBuffer) return false;
  AVIOContext* io = ff::avio_alloc_context(IOBuffer, FFEncoderIOBufferSize, 1, Stream, AVIORead, AVIOWrite, AVIOSeek);
  if (!io) {
    ff::av_free(IOBuffer);
    IOBuffer = nullptr;
    BufferOwned = false;
    return false;
  }
  IOCtx = io;
  // Only the extension decides the container: "shows/a.mp4" is looked up as "test.mp4". A name
  // without an extension finds no format and fails below.
  const std::string name = "test" + ExtensionOf(FileName);
  OutputFormat = ff::av_guess_format(nullptr, name.c_str(), nullptr);
  if (!OutputFormat) {
    Log(u"av_guess_format() failed.");
    Fail(u"no container is known for the file name " + FileName);
    return false;
  }
  const int r = ff::avformat_alloc_output_context2(&FormatCtx, OutputFormat, nullptr, name.c_str());
  if (r < 0 || !FormatCtx) {
    LogCode(u"avformat_alloc_output_context2() failed: ", r);
    return false;
  }
  FormatCtx->pb = IOCtx;
  // The flag tells libavformat that the I/O context belongs to the caller, so CloseFile has to
  // free it itself.
  FormatCtx->flags |= AVFMT_FLAG_CUSTOM_IO;
  return true;
}

// Writes the text options into the context before it is opened. Only a bad macquality value makes
// this fail.
bool TFFEncoder::ApplyOptions(AVCodecContext* context, TCommandLine* options) {
  if (!context || !options) return true;
  const String kind = context->codec_type == AVMEDIA_TYPE_AUDIO ? u"audio" : u"video";
  for (int32_t i = 0; i < options->GetCount(); ++i) {
    TCommand* command = options->GetCommand(i);
    const String name = TCommand::GetName(command);
    const String value = command->GetParamsText();
    if (name == u"macquality") {
      double q = 0;
      // The limit keeps the product below within an int: 1,000,000 * 118 (FF_QP2LAMBDA) is
      // 118,000,000.
      if (!TryStrToFloat(value, q) || !std::isfinite(q) || std::fabs(q) > 1e6) {
        Log(u"macquality: \"" + value + u"\" is not a number.");
        return false;
      }
      // Added to the flags set so far: replacing them would drop the global
      // header and leave MP4 and MKV streams without extradata.
      context->flags |= AV_CODEC_FLAG_QSCALE;
      // The quality is rounded first, then scaled: 12.4 becomes 12 and is stored as 12 * 118 =
      // 1416.
      context->global_quality = static_cast<int>(std::nearbyint(q)) * FF_QP2LAMBDA;
      continue;
    }
    const std::string n8 = UnicodeToUtf8(name), v8 = UnicodeToUtf8(value);
    // Searching the children lets a name reach the codec's private options, such as x264's crf, as
    // well as the general ones. A refused option is only logged, and the encoder opens with what
    // could be set.
    const int r = ff::av_opt_set(context, n8.c_str(), v8.c_str(), AV_OPT_SEARCH_CHILDREN);
    GetDebugLog()->Add(u"ffmpeg: av_opt_set(" + kind + u", " + name + u"," + value + u") Result: " + IntToStr(r));
  }
  return true;
}

bool TFFEncoder::OpenVideoStream() {
  if (VideoCodecName.empty()) {
    Log(u"Video codec is not set.");
    return false;
  }
  const std::string name = UnicodeToUtf8(VideoCodecName);
  VideoCodec = ff::avcodec_find_encoder_by_name(name.c_str());
  // The lookup by name finds audio encoders too, hence the test of the type.
  if (!VideoCodec || VideoCodec->type != AVMEDIA_TYPE_VIDEO) {
    VideoCodec = nullptr;
    Log(u"avcodec_find_encoder_by_name(" + VideoCodecName + u") failed");
    Fail(u"unknown video encoder " + VideoCodecName);
    return false;
  }
  if (Width <= 0 || Height <= 0 || FrameRateNum <= 0 || FrameRateDen <= 0) {
    Log(u"Video size or frame rate is not set.");
    return false;
  }
  // An encoder that does not take the format fails deep inside avcodec_open2
  // with a message of its own; say it here plainly instead.
  if (const AVPixelFormat* formats = EncoderPixelFormats(VideoCodec)) {
    bool listed = false;
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f)
      if (*f == PixelFormat) listed = true;
    if (!listed) {
      const char* pixName = ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(PixelFormat));
      Fail(u"video encoder " + VideoCodecName + u" does not take pixel format " +
           (pixName ? U(pixName) : IntToStr(PixelFormat)));
      return false;
    }
  }
  VideoStream_ = ff::avformat_new_stream(FormatCtx, VideoCodec);
  if (!VideoStream_) {
    Log(u"avformat_new_stream(video) failed.");
    return false;
  }
  // nb_streams already counts the new stream, so the ids run from 0.
  VideoStream_->id = static_cast<int>(FormatCtx->nb_streams) - 1;
  if (Rotation != 0) {
    int32_t* matrix = nullptr;
#if FF_GATE_PACKET_SIDE_DATA
    AVPacketSideData* sd =
        ff::av_packet_side_data_new(&VideoStream_->codecpar->coded_side_data, &VideoStream_->codecpar->nb_coded_side_data,
                                    AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t), 0);
    if (sd) matrix = reinterpret_cast<int32_t*>(sd->data);
#else
    matrix = reinterpret_cast<int32_t*>(
        ff::av_stream_new_side_data(VideoStream_, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
#endif
    if (matrix)
      ff::av_display_rotation_set(matrix, Rotation);
    else
      std::fputs("Cannot create side data for rotation.\n", stdout);
  }
  VideoCtx = ff::avcodec_alloc_context3(VideoCodec);
  if (!VideoCtx) {
    Log(u"fVideoCtx is nil.");
    return false;
  }
  VideoParams = VideoStream_->codecpar;
  if (!VideoParams) {
    Log(u"fVideoParams is nil.");
    return false;
  }
  // The settings go into the stream's parameters first and are copied from there into the context.
  // Time base, GOP size and flags have no field there and are set on the context after the copy.
  VideoParams->codec_id = VideoCtx->codec_id;
  VideoParams->codec_type = AVMEDIA_TYPE_VIDEO;
  VideoParams->bit_rate = VideoBitRate;
  VideoParams->width = Width;
  VideoParams->height = Height;
  VideoParams->format = PixelFormat;
  if (IsTaggedCodec(VideoCtx->codec_id)) {
    VideoParams->color_range = ColorRange;
    VideoParams->color_primaries = ColorPrimaries;
    VideoParams->color_trc = ColorTrc;
    VideoParams->color_space = ColorSpace;
  }
  int r = ff::avcodec_parameters_to_context(VideoCtx, VideoParams);
  if (r < 0) {
    LogCode(u"avcodec_parameters_to_context(fVideoCtx, fVideoParams) failed: ", r);
    return false;
  }
#if !defined(FF_API_TICKS_PER_FRAME) || FF_API_TICKS_PER_FRAME
  VideoCtx->ticks_per_frame = 1;
#endif
  // One tick is one frame: at 30000/1001 frames a second the time base is 1001/30000, and picture
  // n has time stamp n. Writing the header may change the stream's time base, which is why
  // EncodeVideoEx rescales each packet.
  VideoStream_->time_base = AVRational{FrameRateDen, FrameRateNum};
  VideoCtx->time_base = AVRational{FrameRateDen, FrameRateNum};
  VideoCtx->framerate = AVRational{FrameRateNum, FrameRateDen};
  // Defaults only: ApplyOptions runs later, so an option for the GOP size or for B-frames replaces
  // them.
  VideoCtx->gop_size = VideoCtx->codec_id == AV_CODEC_ID_MPEG4 ? 25 : 250;
  VideoCtx->keyint_min = 25;
  VideoCtx->max_b_frames = MaxBFrames;
  // FFmpeg's own default is one thread; encoders then use a single core. Let
  // them choose ("-threads" in the options still overrides this).
  VideoCtx->thread_count = 0;
  // Such containers keep the codec set-up in their header, so the encoder must deliver it as
  // extradata when it opens and not inside the packets.
  if (OutputFormat->flags & AVFMT_GLOBALHEADER) VideoCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (VideoCtx->codec_id == AV_CODEC_ID_H264 || VideoCtx->codec_id == AV_CODEC_ID_HEVC) {
    // Set before the text options, so that a preset given there wins. An H.264 or HEVC encoder
    // that does not know this preset refuses it, which is only logged.
    r = ff::av_opt_set(VideoCtx->priv_data, "preset", "slow", 0);
    if (r < 0) LogCode(u"av_opt_set() failed: ", r);
  }
  if (!ApplyOptions(VideoCtx, VideoOptions.get())) return false;
  if (VideoCodecName == u"libx264") {
    const String refused = RefusedX264Preset(VideoCtx);
    if (!refused.empty()) {
      Fail(u"x264 rejects the options: " + refused);
      return false;
    }
  }
  // Comes after the options, so with these two encoders neither MaxBFrames nor an option brings
  // B-frames back.
  if (VideoCodecName == u"h264_qsv" || VideoCodecName == u"h264_videotoolbox") VideoCtx->max_b_frames = 0;
  // A ceiling for large pictures without a set bit rate: one long enough side is sufficient, so
  // 3840 x 1600 gets 60 Mbit/s with a buffer of one second, while 1920 x 1080 gets none. It also
  // replaces a maximum rate given in the options.
  if (VideoCodecName == u"libx264" && VideoCtx->bit_rate == 0 && (Width >= 3840 || Height >= 2160)) {
    VideoCtx->rc_max_rate = 60000000;
    VideoCtx->rc_buffer_size = 60000000;
  }
  r = ff::avcodec_parameters_from_context(VideoParams, VideoCtx);
  if (r < 0) LogCode(u"avcodec_parameters_from_context(fVideoParams, fVideoCtx) failed: ", r);
  // The name is compared in lower case. As this follows ApplyOptions, a refs option has no effect
  // with these encoders.
  if (LowerCase(VideoCodecName).find(u"nvenc") != String::npos) VideoCtx->refs = 0;
  TakeFFmpegErrorMessage();  // only what this open says counts
  r = ff::avcodec_open2(VideoCtx, VideoCodec, nullptr);
  if (r < 0) {
    LogCode(u"avcodec_open2(video) failed: ", r);
    Fail(VideoCodecName + u" rejects the options: " + FFmpegReason(r));
    // CloseFile reads this mark and leaves the trailer out.
    VideoOpenFailed = true;
    return false;
  }
  // Copied once more, because opening fills in the extradata and may adjust values, and the muxer
  // reads the stream's parameters, not the context.
  r = ff::avcodec_parameters_from_context(VideoParams, VideoCtx);
  if (r < 0) LogCode(u"avcodec_parameters_from_context(fVideoParams, fVideoCtx) failed: ", r);
  if (!AllocVideoFrame()) return false;
  VideoPacketFresh = true;
  // Both last time stamps start at 0, so VideoAhead is false at first and a file with sound begins
  // with a picture.
  LastVideoTs = 0;
  VideoFramesSent_ = 0;
  VideoFramesEncoded = 0;
  VideoPackets = 0;
  return true;
}

bool TFFEncoder::AllocVideoFrame() {
  // One frame serves for the whole file: VideoStep makes it writable again and has it refilled for
  // each picture. Its format and size come from the opened context, so that they match what the
  // encoder expects.
  VideoFrame_ = ff::av_frame_alloc();
  if (!VideoFrame_) {
    Log(u"av_frame_alloc(video) failed");
    return false;
  }
  VideoFrame_->format = VideoCtx->pix_fmt;
  VideoFrame_->width = VideoCtx->width;
  VideoFrame_->height = VideoCtx->height;
  VideoFrame_->pts = 0;
  int r = ff::av_frame_get_buffer(VideoFrame_, 0);
  if (r < 0) {
    LogCode(u"av_frame_get_buffer() failed: ", r);
    return false;
  }
  r = ff::av_frame_make_writable(VideoFrame_);
  if (r < 0) {
    LogCode(u"av_frame_make_writable() failed: ", r);
    return false;
  }
  return true;
}

bool TFFEncoder::OpenAudioStream() {
  if (AudioCodecName.empty()) {
    Log(u"Audio codec is not set.");
    return false;
  }
  const std::string name = UnicodeToUtf8(AudioCodecName);
  AudioCodec = ff::avcodec_find_encoder_by_name(name.c_str());
  if (!AudioCodec || AudioCodec->type != AVMEDIA_TYPE_AUDIO) {
    AudioCodec = nullptr;
    Log(u"avcodec_find_encoder_by_name(" + AudioCodecName + u") failed");
    Fail(u"unknown audio encoder " + AudioCodecName);
    return false;
  }
  AudioStream_ = ff::avformat_new_stream(FormatCtx, AudioCodec);
  if (!AudioStream_) {
    Log(u"avformat_new_stream(audio) failed.");
    return false;
  }
  AudioStream_->id = static_cast<int>(FormatCtx->nb_streams) - 1;
  AudioCtx = ff::avcodec_alloc_context3(AudioCodec);
  if (!AudioCtx) {
    Log(u"fAudioCtx is nil.");
    return false;
  }
  AudioParams = AudioStream_->codecpar;
  if (!AudioParams) {
    Log(u"fAudioParams is nil.");
    return false;
  }
  AudioParams->codec_id = AudioCodec->id;
  AudioParams->codec_type = AVMEDIA_TYPE_AUDIO;
  AudioParams->bit_rate = AudioBitRate;
  ff::av_channel_layout_uninit(&AudioParams->ch_layout);
  ff::av_channel_layout_from_mask(&AudioParams->ch_layout, static_cast<uint32_t>(ChannelMask));
  AudioParams->sample_rate = AudioSampleRate;
  const AVSampleFormat* formats = EncoderSampleFormats(AudioCodec);
  // The resampler later converts to this format, so the callback's samples need not be in it.
  AudioParams->format = formats ? formats[0] : -1;
  int r = ff::avcodec_parameters_to_context(AudioCtx, AudioParams);
  if (r < 0) {
    LogCode(u"avcodec_parameters_to_context(fAudioCtx, fAudioParams) failed: ", r);
    return false;
  }
  if (AudioSampleRate > 0) {
    // One tick is one sample, which is how EncodeAudioEx numbers its frames.
    AudioCtx->time_base = AVRational{1, AudioSampleRate};
    AudioStream_->time_base = AVRational{1, AudioSampleRate};
  }
  // As for video: MP4 and MKV want the codec set-up in the stream header.
  if (OutputFormat->flags & AVFMT_GLOBALHEADER) AudioCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (!ApplyOptions(AudioCtx, AudioOptions.get())) return false;
  r = ff::avcodec_parameters_from_context(AudioParams, AudioCtx);
  if (r < 0) LogCode(u"avcodec_parameters_from_context(fAudioParams, fAudioCtx) failed: ", r);
  // Drops a message left by earlier calls, so that the reason reported below belongs to this open.
  TakeFFmpegErrorMessage();
  r = ff::avcodec_open2(AudioCtx, AudioCodec, nullptr);
  if (r < 0) {
    LogCode(u"avcodec_open2(audio) failed: ", r);
    Fail(AudioCodecName + u" rejects the audio set-up: " + FFmpegReason(r));
    AudioOpenFailed = true;
    return false;
  }
  r = ff::avcodec_parameters_from_context(AudioParams, AudioCtx);
  if (r < 0) LogCode(u"avcodec_parameters_from_context(fAudioParams, fAudioCtx) failed: ", r);
  // PCM encoders take any number of samples and report a frame size of 0; the 1024 gives
  // AllocAudioFrame something to allocate. Any other encoder that reports 0 fails there.
  if (AudioCtx->frame_size == 0 && AudioCodecName.compare(0, 4, u"pcm_") == 0) AudioCtx->frame_size = 1024;
  if (!AllocAudioFrame()) return false;
  AudioPacketFresh = true;
  LastAudioTs = 0;
  AudioFramesSent_ = 0;
  AudioPackets = 0;
  // Set up after AllocAudioFrame, because Init refuses to work without an output frame. The output
  // side is read from the opened context, so it matches that frame.
  Resampler = MakeRef<TFFAudioResampler>();
  ff::av_channel_layout_copy(&Resampler->InputLayout, &InputChannelLayout);
  Resampler->InputSampleRate = InputSampleRate;
  Resampler->InputSampleFormat = InputSampleFormat;
  ff::av_channel_layout_copy(&Resampler->OutputLayout, &AudioCtx->ch_layout);
  Resampler->OutputSampleRate = AudioCtx->sample_rate;
  Resampler->OutputSampleFormat = AudioCtx->sample_fmt;
  Resampler->OutputFrame = AudioFrame_;
  if (!Resampler->Init()) {
    Log(u"Failed to init fAudioResampler.");
    return false;
  }
  return true;
}

bool TFFEncoder::AllocAudioFrame() {
  AudioFrame_ = ff::av_frame_alloc();
  if (!AudioFrame_) {
    Log(u"av_frame_alloc(audio) failed");
    return false;
  }
  if (AudioCtx->frame_size <= 0) {
    Log(u"Audio. The encoder has no frame size.");
    return false;
  }
  AudioFrame_->nb_samples = AudioCtx->frame_size;
  AudioFrame_->format = AudioCtx->sample_fmt;
  ff::av_channel_layout_copy(&AudioFrame_->ch_layout, &AudioCtx->ch_layout);
  AudioFrame_->sample_rate = AudioCtx->sample_rate;
  AudioFrame_->pts = 0;
  // Only a test that channels, frame size and sample format go together; the size itself is not
  // used.
  const int n = ff::av_samples_get_buffer_size(nullptr, AudioCtx->ch_layout.nb_channels, AudioCtx->frame_size,
                                               AudioCtx->sample_fmt, 0);
  if (n < 0) {
    Log(u"Audio. Could not get sample buffer size.");
    return false;
  }
  // Default alignment: a per-channel byte count is no power of two for
  // every frame size (1536 samples of AC-3), and FFmpeg aligns by masking.
  if (ff::av_frame_get_buffer(AudioFrame_, 0) < 0) {
    Log(u"Audio. av_frame_get_buffer() failed");
    return false;
  }
  return true;
}

bool TFFEncoder::WriteHeader() {
  if (Mode_ != emAudioOnly && VideoStream_) VideoStream_->avg_frame_rate = AVRational{FrameRateNum, FrameRateDen};
  TakeFFmpegErrorMessage();
  const int r = ff::avformat_write_header(FormatCtx, nullptr);
  if (r < 0) {
    LogCode(u"avformat_write_header() failed: ", r);
    Fail(u"the container rejects the streams: " + FFmpegReason(r));
    return false;
  }
  // From here on packets may be written, and CloseFile has encoders to drain and a trailer to
  // write.
  HeaderWritten_ = true;
  return true;
}

bool TFFEncoder::VideoAhead() const {
  if (!VideoStream_ || !AudioStream_) return false;
  // Compares the last packets written, each in its stream's own time base: 45,000 in 1/90000 is
  // 0.5 s and 20,480 in 1/44100 is about 0.464 s, so the picture is ahead and sound comes next. On
  // a tie the picture goes first.
  return ff::av_compare_ts(LastVideoTs, VideoStream_->time_base, LastAudioTs, AudioStream_->time_base) > 0;
}

bool TFFEncoder::AudioBehindVideoEnd() const {
  // Compared by what was sent, not by the packets out so far: both encoders
  // hold frames back, and packet times would carry the sound one or two
  // audio frames past the end of the picture.
  if (!AudioCtx || !AudioFrame_ || AudioCtx->sample_rate <= 0) return false;
  // Example: 50 pictures at 25 a second last 2 s. At 48,000 Hz with 1024 samples a frame, 93
  // frames reach 1.984 s and are still behind; the 94th reaches 2.005 s and ends the top-up.
  const int64_t audioEnd = static_cast<int64_t>(AudioFramesSent_) * AudioFrame_->nb_samples;
  return ff::av_compare_ts(audioEnd, AVRational{1, AudioCtx->sample_rate}, VideoFramesEncoded,
                           AVRational{FrameRateDen, FrameRateNum}) < 0;
}

bool TFFEncoder::VideoStep() {
  if (!VideoFrame_ || !FrameCallback) return false;
  // The encoder may still hold a reference to the last frame's buffers.
  if (ff::av_frame_make_writable(VideoFrame_) < 0) return false;
  // The callback fills the frame in place and gets its index, counted from 0, since the counter is
  // raised only in EncodeVideoEx. When it answers false, no picture is sent.
  if (!FrameCallback(this, VideoFrame_, VideoFramesSent_)) return false;
  roadtrace::TScope trace(roadtrace::stSendFrame, VideoFramesSent_);
  EncodeVideoEx(VideoFrame_);
  return true;
}

bool TFFEncoder::AudioStep() {
  if (!FillAudioFrame()) return false;
  EncodeAudioEx(AudioFrame_);
  return true;
}

// One call feeds at most one picture or one audio frame. False means that nothing was fed, be it
// because the source ended or because a step before the encoder failed.
bool TFFEncoder::Encode() {
  if (!Open_) return false;
  switch (Mode_) {
    case emVideoOnly:
      return VideoStep();
    case emAudioOnly:
      return AudioStep();
    case emVideoAudio:
      return VideoAhead() ? AudioStep() : VideoStep();
    default:
      return false;
  }
}

bool TFFEncoder::FillAudioFrame() {
  if (!AudioFrame_ || !Resampler) return false;
  if (!AudioCallback) {
    Log(u"Audio callback is not set.");
    return false;
  }
  const int32_t samples = AudioFrame_->nb_samples;
  // The fallbacks here and in the next line are the same as in the resampler's Init. If they
  // differed, the resampler could read more than the buffer holds.
  const int32_t channels = InputChannelLayout.nb_channels > 0 ? InputChannelLayout.nb_channels : 2;
  const int32_t format = InputSampleFormat == -1 ? AV_SAMPLE_FMT_S16 : InputSampleFormat;
  // 1024 samples of 16-bit stereo need 1024 * 2 * 2 = 4096 bytes.
  const int32_t bytes = samples * channels * ff::av_get_bytes_per_sample(static_cast<AVSampleFormat>(format));
  if (bytes <= 0) return false;
  if (!AudioInputBuffer || bytes > AudioInputBufferSize) {
    // The result goes into a variable of its own: when av_realloc fails, the old block stays valid
    // and CloseFile still has its address.
    auto* grown = static_cast<uint8_t*>(ff::av_realloc(AudioInputBuffer, static_cast<size_t>(bytes)));
    if (!grown) return false;
    AudioInputBuffer = grown;
    AudioInputBufferSize = bytes;
  }
  // The callback answers in bytes, not samples: below 0 is a failure, 0 a dry source, and less
  // than asked is filled up with silence.
  int32_t got = AudioCallback(this, AudioInputBuffer, bytes);
  if (got < 0) {
    Log(u"Failed in Get Audio Callback");
    return false;
  }
  // Audio alone ends with its source; beside video a dry source gives
  // silence, so that the sound keeps up with the picture.
  if (got == 0 && Mode_ == emAudioOnly) return false;
  // Capping the count keeps the copy of silence below from getting a negative length. Silence is
  // the middle value 0x80 for unsigned 8-bit samples and zero for the other formats.
  if (got > bytes) got = bytes;
  // A short read must not leave the previous frame's samples behind.
  if (got < bytes)
    std::memset(AudioInputBuffer + got, format == AV_SAMPLE_FMT_U8 ? 0x80 : 0, static_cast<size_t>(bytes - got));
  // The encoder may still refer to the frame's buffers, and making it writable can replace them.
  // The resampler therefore has to run after this, when the data pointers are final.
  if (ff::av_frame_make_writable(AudioFrame_) < 0) return false;
  Resampler->OutputFrame = AudioFrame_;
  Resampler->InputPtr = AudioInputBuffer;
  if (Resampler->Resample() < 1) {
    Log(u"Failed in fAudioResampler.Resample");
    return false;
  }
  return true;
}

// Sends one picture and writes every packet that comes out. A null frame drains the encoder: it
// gives out what it still holds and then answers AVERROR_EOF.
bool TFFEncoder::EncodeVideoEx(AVFrame* frame) {
  if (!Open_ || !VideoCtx || !VideoStream_) return false;
  // The draining call is counted too: after 50 pictures and the drain this counter is 51, while
  // VideoFramesEncoded stays at 50. The length of the picture is therefore taken from
  // VideoFramesEncoded.
  ++VideoFramesSent_;
  VideoFed = true;
  // One packet object is reused. It is prepared again only after a packet has come out, not while
  // the encoder merely takes in frames.
  if (VideoPacketFresh) {
    if (!VideoPacket) VideoPacket = ff::av_packet_alloc();
    if (!VideoPacket) return false;
    VideoPacket->data = nullptr;
    VideoPacket->size = 0;
    VideoPacket->stream_index = VideoStream_->index;
    VideoPacketFresh = false;
  }
  if (frame) {
    ++VideoFramesEncoded;
    frame->pts = VideoFramesSent_ - 1;
    SetFrameDuration(frame, 1);
  }
  int r = ff::avcodec_send_frame(VideoCtx, frame);
  if (r < 0) {
    LogCode(u"avcodec_send_frame() failed: ", r);
    Fail(VideoCodecName + u" fails while encoding: " + FFmpegReason(r));
    return false;
  }
  // Every packet that is ready is written now; one left in the encoder would
  // make the next send answer EAGAIN and lose that frame.
  for (;;) {
    r = ff::avcodec_receive_packet(VideoCtx, VideoPacket);
    if (r < 0) break;
    VideoPacketFresh = true;
    // A packet cannot be written before the header, so one that comes out too early is dropped and
    // the call fails.
    if (!HeaderWritten_) {
      ff::av_packet_unref(VideoPacket);
      Log(u"Video packet before the header.");
      return false;
    }
    // From frames to the stream's ticks: picture 30 at 30 frames a second becomes 15,360 in a time
    // base of 1/15360.
    ff::av_packet_rescale_ts(VideoPacket, AVRational{FrameRateDen, FrameRateNum}, VideoStream_->time_base);
    // Read before the write, which takes over the packet's reference and leaves the packet blank.
    // VideoAhead compares this value.
    LastVideoTs = VideoPacket->pts;
    VideoPacket->stream_index = VideoStream_->index;
    const int w = ff::av_interleaved_write_frame(FormatCtx, VideoPacket);
    ff::av_packet_unref(VideoPacket);
    if (w < 0) {
      Log(u"Saving video frame failed (" + IntToStr(VideoFramesSent_) + u"): " + IntToStr(w));
      Fail(u"writing the video failed: " + FFmpegReason(w));
      return false;
    }
    ++VideoPackets;
    // At the first packet of the drain the sound is carried on to the end of the picture, with
    // silence once its source is dry. This has to happen while the audio encoder still takes
    // frames, so before CloseFile drains it.
    if (!frame && Mode_ == emVideoAudio && AudioFrame_)
      while (AudioBehindVideoEnd() && FillAudioFrame()) EncodeAudioEx(AudioFrame_);
  }
  // EAGAIN only says that the encoder wants more input, which is the normal end of a round.
  // AVERROR_EOF is expected only after a null frame.
  if (r == AVERROR(EAGAIN)) return true;
  if (r == AVERROR_EOF && !frame) return true;
  Log(u"avcodec_receive_packet(" + IntToStr(VideoFramesSent_) + u") failed: " + IntToStr(r));
  return false;
}

// Works like EncodeVideoEx, null frame included, but counts time in samples. VideoStep never comes
// here; sound is sent by AudioStep, by the top-up during the video drain and by CloseFile.
bool TFFEncoder::EncodeAudioEx(AVFrame* frame) {
  if (!Open_ || !AudioCtx || !AudioStream_) return false;
  ++AudioFramesSent_;
  AudioFed = true;
  if (AudioPacketFresh) {
    if (!AudioPacket) AudioPacket = ff::av_packet_alloc();
    if (!AudioPacket) return false;
    AudioPacket->data = nullptr;
    AudioPacket->size = 0;
    AudioPacket->stream_index = AudioStream_->index;
    AudioPacketFresh = false;
  }
  if (frame) {
    // Numbered from 0 like video, so that sound and picture start together.
    frame->pts = static_cast<int64_t>(AudioFramesSent_ - 1) * frame->nb_samples;
    // Time stamp and duration both count samples: with 1024 a frame, the third frame starts at
    // 2048 and lasts 1024.
    SetFrameDuration(frame, frame->nb_samples);
  }
  int r = ff::avcodec_send_frame(AudioCtx, frame);
  if (r < 0) {
    LogCode(u"avcodec_send_frame(audio) failed: ", r);
    return false;
  }
  for (;;) {
    r = ff::avcodec_receive_packet(AudioCtx, AudioPacket);
    if (r < 0) break;
    AudioPacketFresh = true;
    if (!HeaderWritten_) {
      ff::av_packet_unref(AudioPacket);
      Log(u"Audio packet before the header.");
      return false;
    }
    ff::av_packet_rescale_ts(AudioPacket, AudioCtx->time_base, AudioStream_->time_base);
    // Noted for VideoAhead, which uses it to choose the next stream to feed.
    LastAudioTs = AudioPacket->pts;
    AudioPacket->stream_index = AudioStream_->index;
    const int w = ff::av_interleaved_write_frame(FormatCtx, AudioPacket);
    ff::av_packet_unref(AudioPacket);
    if (w < 0) {
      Log(u"Saving audio pack failed (" + IntToStr(AudioFramesSent_) + u"): " + IntToStr(w));
      return false;
    }
    ++AudioPackets;
  }
  if (r == AVERROR(EAGAIN)) return true;
  if (r == AVERROR_EOF && !frame) return true;
  Log(u"avcodec_receive_packet (audio) (" + IntToStr(AudioFramesSent_) + u") failed: " + IntToStr(r));
  return false;
}

bool TFFEncoder::CloseFile(bool writeTrailer) {
  // Closing twice is harmless, and Open and Cleanup can call this without knowing the state.
  if (!Open_) return true;
  bool ok = true;
  if (FormatCtx && HeaderWritten_) {
    // Video is drained first, because its drain may still send sound, and the audio encoder takes
    // no more frames after its own null frame. An encoder that was never fed is not drained.
    if (Mode_ != emAudioOnly && VideoFed && !EncodeVideoEx(nullptr)) ok = false;
    if (Mode_ != emVideoOnly && AudioFed && !EncodeAudioEx(nullptr)) ok = false;
  }
  VideoFed = false;
  AudioFed = false;
  // A trailer needs a header: after a failed open or header there is
  // nothing for it to finish.
  if (writeTrailer && FormatCtx && HeaderWritten_ && !VideoOpenFailed && !AudioOpenFailed) {
    const int r = ff::av_write_trailer(FormatCtx);
    if (r < 0) {
      LogCode(u"av_write_trailer() failed: ", r);
      ok = false;
    }
  }
  // The resampler points at AudioFrame_, so it goes before the frame.
  Resampler.reset();
  if (VideoFrame_) ff::av_frame_free(&VideoFrame_);
  if (AudioFrame_) ff::av_frame_free(&AudioFrame_);
  if (AudioInputBuffer) ff::av_free(AudioInputBuffer);
  AudioInputBuffer = nullptr;
  AudioInputBufferSize = 0;
  if (VideoCtx) ff::avcodec_free_context(&VideoCtx);
  if (AudioCtx) ff::avcodec_free_context(&AudioCtx);
  VideoParams = nullptr;
  AudioParams = nullptr;
  if (VideoPacket) ff::av_packet_free(&VideoPacket);
  if (AudioPacket) ff::av_packet_free(&AudioPacket);
  // FFmpeg may have replaced the buffer it was given: free the current one.
  if (IOCtx) {
    if (BufferOwned) ff::av_free(IOCtx->buffer);
    // avio_context_free releases the context but not its buffer, which is why the buffer was freed
    // just before.
    ff::avio_context_free(&IOCtx);
  } else if (BufferOwned && IOBuffer) {
    ff::av_free(IOBuffer);
  }
  BufferOwned = false;
  IOBuffer = nullptr;
  if (FormatCtx) {
    // The I/O context is gone by now, so the format context must not keep a pointer to it.
    FormatCtx->pb = nullptr;
    ff::avformat_free_context(FormatCtx);
    FormatCtx = nullptr;
  }
  // The streams belonged to the format context and went with it; these pointers would dangle.
  VideoStream_ = nullptr;
  AudioStream_ = nullptr;
  VideoCodec = nullptr;
  AudioCodec = nullptr;
  OutputFormat = nullptr;
  VideoOptions.reset();
  AudioOptions.reset();
  VideoOpenFailed = false;
  AudioOpenFailed = false;
  HeaderWritten_ = false;
  // The stream, the file name and the error text stay as they are, so the reason for a failure can
  // still be read after closing. The next Open clears that text.
  Open_ = false;
  return ok;
}
