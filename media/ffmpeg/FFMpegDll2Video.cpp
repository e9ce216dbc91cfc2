// TFFMpegVideo: one video stream decoded frame by frame.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "core/base/zqTypes.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "media/ffmpeg/FFMpegUtils2.h"

namespace {

void Log(const String& text) { GetDebugLog()->Add(text); }

// Decoder threads at the most: FFmpeg's own cap for its automatic count.
// Every frame thread holds a frame of its own, so the count follows the
// processors asked for rather than growing without bound.
constexpr int32_t MaxDecoderThreads = 16;
// Above this rate an interlaced stream counts fields, not pictures: 50i and
// 60i streams carry 25 or 30 pictures a second.
constexpr double FieldRateThreshold = 48.0;
// Pixels a second from which hardware decoding pays for its copies back to
// memory: about a million pixels a frame (a little above 720p) at 30 fps.
constexpr int64_t HardwareMinPixelRate = 30000000;
// Taken when a stream gives no frame rate: the usual rate of phone and camera
// video.
constexpr int64_t DefaultFrameRate = 30;
// Largest term of a reduced display ratio: 2^20 holds every picture size
// exactly and still fits a float aspect.
constexpr int64_t MaxDisplayRatioTerm = 1 << 20;
constexpr int64_t SecondUs = 1000000;

bool IsAlphaStreamFormat(int32_t format) {
  switch (format) {
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_GBRAP:
    case AV_PIX_FMT_YUVA422P12BE:
    case AV_PIX_FMT_YUVA422P12LE:
    case AV_PIX_FMT_YUVA444P12BE:
    case AV_PIX_FMT_YUVA444P12LE:
      return true;
    default:
      return false;
  }
}

// The display matrix of a stream: among the codec parameters' coded side
// data in FFmpeg 7, on the stream itself in 5.1.
const int32_t* DisplayMatrixOf(const AVStream* stream) {
#if FF_GATE_PACKET_SIDE_DATA
  if (!ff::av_packet_side_data_get) return nullptr;
  const AVPacketSideData* sd = ff::av_packet_side_data_get(
      stream->codecpar->coded_side_data, stream->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
  if (!sd || sd->size < 9 * sizeof(int32_t)) return nullptr;
  return reinterpret_cast<const int32_t*>(sd->data);
#else
  if (!ff::av_stream_get_side_data) return nullptr;
  size_t size = 0;
  const uint8_t* data = ff::av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || size < 9 * sizeof(int32_t)) return nullptr;
  return reinterpret_cast<const int32_t*>(data);
#endif
}

// Device types are logged by FFmpeg's own name for them.
String DeviceTypeName(AVHWDeviceType type) {
  const char* name = ff::av_hwdevice_get_type_name ? ff::av_hwdevice_get_type_name(type) : nullptr;
  return name ? Utf8ToUnicode(std::string(name)) : String(u"none");
}

std::atomic<int32_t> DecoderThreadOverride{0};

int64_t RescaleToMicroseconds(int64_t t, int64_t start, AVRational timeBase) {
  if (t == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  if (start != AV_NOPTS_VALUE) t -= start;
  return ff::av_rescale_q(t, timeBase, AV_TIME_BASE_Q);
}

}  // namespace

int32_t SetDecoderThreadOverride(int32_t threads) { return DecoderThreadOverride.exchange(std::max(threads, 0)); }

TFFMpegVideo::TFFMpegVideo() : Stream(MakeRef<TFFAVStream>()) {
  Stream->SeekMode = 1;
  AddHWUser();
  ReadStreamFacts();
}

void TFFMpegVideo::Cleanup() {
  Close();
  Stream.reset();
  DropHWUser();
  TRefObject::Cleanup();
}

bool TFFMpegVideo::Open(TStream* source, const String& name) {
  Close();
  const bool ok = Stream->Open(source, name);
  ReadStreamFacts();
  return ok;
}

void TFFMpegVideo::Close() {
  EOFReached_ = false;
  SeekStream = -1;
  CurrentStream = -1;
  ResetFrame();
  // The context is freed, not only closed: a reopened decoder makes a new one.
  CodecContext.reset();
  if (Stream) Stream->Close();
  ReadStreamFacts();
  UseHW_ = false;
  HWDecided = false;
  FreeFilterGraph();
  FilterFailed_ = false;
  FilterError_.clear();
  IsHWFrame_ = false;
}

void TFFMpegVideo::ReadStreamFacts() {
  FileDuration_ = 0;
  FrameCount_ = 0;
  StreamCount_ = -1;
  VideoStreamCount_ = -1;
  FirstVideoStream_ = -1;
  AVFormatContext* fc = Stream ? Stream->FormatContext() : nullptr;
  if (!fc) {
    VideoInfo_ = TVideoStreamInfo();
    return;
  }
  StreamCount_ = static_cast<int32_t>(fc->nb_streams);
  VideoStreamCount_ = 0;
  for (int32_t i = 0; i < StreamCount_; ++i) {
    const AVStream* s = AVStreamAt(fc->streams, i);
    if (s->disposition != AV_DISPOSITION_ATTACHED_PIC && s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (VideoStreamCount_ == 0) FirstVideoStream_ = i;
      ++VideoStreamCount_;
    }
  }
  GetVideoStreamInfo(VideoInfo_, -1);
  TFileStreamInfo fileInfo;
  GetFileInfo(fileInfo);
  FileDuration_ = fileInfo.Duration;
  if (VideoStreamCount_ >= 1 && VideoInfo_.FrameRate.den > 0) {
    const double seconds =
        (VideoInfo_.DurationUs >= 1 ? VideoInfo_.DurationUs : FileDuration_) / static_cast<double>(SecondUs);
    FrameCount_ = static_cast<int64_t>(std::nearbyint(VideoInfo_.FrameRate.num * seconds / VideoInfo_.FrameRate.den));
  }
}

bool TFFMpegVideo::CheckStreamIndex(int32_t index) {
  if (index >= StreamCount_ || index < 0) {
    Log(u"ffmpeg: stream index #" + IntToStr(index) + u" is invalid.");
    return false;
  }
  if (AVStreamAt(Stream->FormatContext()->streams, index)->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    Log(u"ffmpeg: stream #" + IntToStr(index) + u" is not video stream.");
    return false;
  }
  return true;
}

void TFFMpegVideo::GetVideoStreamInfo(TVideoStreamInfo& info, int32_t streamIndex) {
  info = TVideoStreamInfo();
  AVFormatContext* fc = Stream ? Stream->FormatContext() : nullptr;
  if (!fc) return;
  if (streamIndex == -1) {
    streamIndex = FirstVideoStream_;
    if (streamIndex < 0) {
      Log(u"ffmpeg: no video stream.");
      return;
    }
  } else if (!CheckStreamIndex(streamIndex)) {
    return;
  }
  AVStream* s = AVStreamAt(fc->streams, streamIndex);
  const AVCodecParameters* par = s->codecpar;
  info.Language = GetMetadataTag(s->metadata, u"language", String());
  info.CodecName = CodecDisplayName(par);
  info.CodecID = par->codec_id;
  if (s->time_base.den == 0) s->time_base.den = s->time_base.num != 0 ? s->time_base.num : 1;
  info.StartTime = s->start_time;
  info.StartTimeUs =
      s->start_time == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : ff::av_rescale_q(s->start_time, s->time_base, AV_TIME_BASE_Q);
  info.Duration = s->duration;
  info.DurationUs =
      s->duration == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : ff::av_rescale_q(s->duration, s->time_base, AV_TIME_BASE_Q);
  info.BitRate = static_cast<int32_t>(static_cast<uint32_t>(par->bit_rate));
  info.Height = par->height;
  info.Width = par->width;
  info.SampleAspect = s->sample_aspect_ratio.num != 0 ? s->sample_aspect_ratio : par->sample_aspect_ratio;
  info.PixelAspect =
      info.SampleAspect.den != 0 ? static_cast<float>(info.SampleAspect.num) / info.SampleAspect.den : 0.0f;
  if (info.SampleAspect.num != 0) {
    ff::av_reduce(&info.DisplayRatio.num, &info.DisplayRatio.den,
                  static_cast<int64_t>(info.SampleAspect.num) * info.Width,
                  static_cast<int64_t>(info.SampleAspect.den) * info.Height, MaxDisplayRatioTerm);
    if (info.DisplayRatio.den != 0)
      info.DisplayAspect = static_cast<float>(info.DisplayRatio.num) / info.DisplayRatio.den;
  }
  if (info.DisplayAspect == -1.0f && info.Height > 0) info.DisplayAspect = static_cast<float>(info.Width) / info.Height;
  info.PixelFormat = par->format;
  if (const AVPixFmtDescriptor* d = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format)))
    info.BitDepth = d->comp[0].depth;
  info.ColorSpace = KnownColorSpace(par->color_space);
  info.ColorPrimaries = KnownColorPrimaries(par->color_primaries);
  info.ColorTransfer = KnownColorTransfer(par->color_trc);
  info.HasAlpha = IsAlphaStreamFormat(par->format);
  info.FrameRate = (s->avg_frame_rate.num != 0 && s->avg_frame_rate.den != 0) ? s->avg_frame_rate : s->r_frame_rate;
  if (const int32_t* matrix = DisplayMatrixOf(s)) DisplayOrientationOf(matrix, info.Rotation, info.Mirrored);
}

void DisplayOrientationOf(const int32_t matrix[9], int32_t& rotation, bool& mirrored) {
  rotation = 0;
  mirrored = false;
  // The picture's point (x, y) is shown at (a x + c y, b x + d y), with y
  // pointing down. A negative determinant is a mirror: taking the flip of
  // x out (negating a and b) leaves the turn.
  double a = matrix[0] / 65536.0, b = matrix[1] / 65536.0;
  const double c = matrix[3] / 65536.0, d = matrix[4] / 65536.0;
  const double across = std::hypot(a, c), down = std::hypot(b, d);
  if (!(across > 0) || !(down > 0) || !std::isfinite(across) || !std::isfinite(down)) return;
  const bool flip = a * d - b * c < 0;
  if (flip) a = -a, b = -b;
  const double degrees = std::atan2(b / down, a / across) * 180 / std::numbers::pi;
  if (!std::isfinite(degrees)) return;
  const auto v = static_cast<int32_t>(std::lround(degrees));
  rotation = ((v % 360) + 360) % 360;
  mirrored = flip;
}

void TFFMpegVideo::GetFileInfo(TFileStreamInfo& info) const { Stream->GetFileInfo(info); }

int32_t TFFMpegVideo::SelectVideoStream(int32_t streamIndex) {
  if (!Stream->IsOpen()) return -1;
  if (streamIndex == -1) {
    streamIndex = CurrentStream != -1 ? CurrentStream : FirstVideoStream_;
    if (streamIndex < 0) {
      Log(u"ffmpeg: no video stream.");
      return -1;
    }
  } else if (!CheckStreamIndex(streamIndex)) {
    return -1;
  }
  if (streamIndex != CurrentStream) ResetFrame();
  CurrentStream = streamIndex;
  SeekStream = streamIndex;
  return streamIndex;
}

bool TFFMpegVideo::OpenDecoder() {
  TFFDecoderSlot& slot = Stream->Slot;
  if (slot.Opened) return slot.CodecContext != nullptr;
  slot.Opened = true;
  TCodecContextPtr ctx = NewSlotCodecContext(slot, Stream->FormatContext(), SelectVideoStream(-1));
  if (!ctx) return false;
  if (ctx->width == 0 || ctx->height == 0) {
    Log(u"ffmpeg: the video stream gives no frame size; no decoder opened");
    return false;
  }
  const int32_t forced = DecoderThreadOverride.load();
  ThreadCount_ = EnsureRange(forced > 0 ? forced : RequestedThreads_, 1, MaxDecoderThreads);
  const bool hw = UseHW_ && HWDeviceReady();
  ctx->thread_count = hw ? 1 : ThreadCount_;
  // Frame threading keeps every core busy on streams of one slice a frame,
  // which is what cameras and phones write; the frames it holds back are
  // flushed on a seek and drained at the end of the stream, so the frames
  // that come out are those of one thread.
  if (ctx->thread_count > 1) ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  CodecContext.reset();
  const AVCodec* decoder = nullptr;
  if (ctx->codec_id == AV_CODEC_ID_AV1 && hw)
    decoder = ff::avcodec_find_decoder_by_name("av1");
  else
    decoder = ff::avcodec_find_decoder(ctx->codec_id);
  if (!decoder) {
    Log(u"ffmpeg: avcodec_find_decoder: Unsupported codec");
    return false;
  }
  Log(u"ffmpeg: decoding with " + Utf8ToUnicode(std::string(decoder->name)));
  if (hw) {
    ctx->get_format = GetHWFormat;
    ctx->hw_device_ctx = LockHWDevice()->NewContextRef();
  }
  if (ff::avcodec_open2(ctx.get(), decoder, nullptr) < 0) {
    Log(u"ffmpeg: Error while opening codec for input file stream");
    return false;
  }
  CodecContext = std::move(ctx);
  slot.CodecContext = CodecContext.get();
  slot.DrainAfterFirst = FirstFrameOnly_;
  slot.FirstSent = false;
  if (!FilterString_.empty()) SetUpFilterGraph(CodecContext->width, CodecContext->height, CodecContext->pix_fmt);
  if (!slot.Packet) slot.Packet.reset(ff::av_packet_alloc());
  if (!slot.Packet) {
    slot.CodecContext = nullptr;
    CodecContext.reset();
    return false;
  }
  return true;
}

void TFFMpegVideo::SetUpFilterGraph(int32_t width, int32_t height, int32_t format) {
  FreeFilterGraph();
  GraphWidth_ = width;
  GraphHeight_ = height;
  GraphFormat_ = format;
  if (BuildFilterGraph(FilterString_)) return;
  // A graph that cannot be built is reported, and the frames go out
  // unfiltered; nothing is put in its place.
  FreeFilterGraph();
  FilterFailed_ = true;
  if (FilterError_.empty()) FilterError_ = u"Could not build the filter graph";
  Log(u"ffmpeg: filter graph \"" + FilterString_ + u"\" failed (" + FilterError_ + u"), decoding without filter");
}

bool TFFMpegVideo::BuildFilterGraph(const String& description) {
  auto failWith = [this](const char16_t* text) {
    Log(String(u"ffmpeg: ") + text);
    FilterError_ = text;
    return false;
  };
  if (!ff::avfilter_graph_alloc) return failWith(u"The filter library is not loaded");
  const AVFilter* bufferFilter = ff::avfilter_get_by_name("buffer");
  const AVFilter* bufferSinkFilter = ff::avfilter_get_by_name("buffersink");
  Graph.reset(ff::avfilter_graph_alloc());
  if (!Graph) return failWith(u"Could not allocate filter graph");
  const AVStream* s = AVStreamAt(Stream->FormatContext()->streams, Stream->Slot.StreamIndex);
  const char* formatName = ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(GraphFormat_));
  if (!formatName) return failWith(u"Could not create buffer source");
  const int32_t size[2] = {GraphWidth_, GraphHeight_};
  const int32_t rest[4] = {s->time_base.num, s->time_base.den, CodecContext->sample_aspect_ratio.num,
                           CodecContext->sample_aspect_ratio.den > 0 ? CodecContext->sample_aspect_ratio.den : 1};
  // Room for the longest arguments: two sizes, a format name and four
  // 32-bit numbers come to well under 200 characters.
  char head[64], tail[160], args[512];
  FormatIntArgs(head, sizeof head, "video_size=%dx%d", size, 2);
  FormatIntArgs(tail, sizeof tail, ":time_base=%d/%d:pixel_aspect=%d/%d", rest, 4);
  std::snprintf(args, sizeof args, "%s:pix_fmt=%s%s", head, formatName, tail);
  if (!bufferFilter ||
      ff::avfilter_graph_create_filter(&SourceContext, bufferFilter, "in", args, nullptr, Graph.get()) < 0)
    return failWith(u"Could not create buffer source");
  if (!bufferSinkFilter ||
      ff::avfilter_graph_create_filter(&SinkContext, bufferSinkFilter, "out", nullptr, nullptr, Graph.get()) < 0)
    return failWith(u"Could not create buffer sink");
  FilterDescription = UnicodeToUtf8(description);
  // The open ends of the description: its input is fed by our source, its
  // output drains into our sink. Parsing takes them over and gives back
  // what it did not use.
  TFilterInOutPtr outputs(ff::avfilter_inout_alloc());
  TFilterInOutPtr inputs(ff::avfilter_inout_alloc());
  if (!outputs || !inputs) return failWith(u"Could not allocate filter graph");
  outputs->name = ff::av_strdup("in");
  outputs->filter_ctx = SourceContext;
  outputs->pad_idx = 0;
  outputs->next = nullptr;
  inputs->name = ff::av_strdup("out");
  inputs->filter_ctx = SinkContext;
  inputs->pad_idx = 0;
  inputs->next = nullptr;
  AVFilterInOut* in = inputs.release();
  AVFilterInOut* out = outputs.release();
  const int parsed = ff::avfilter_graph_parse_ptr(Graph.get(), FilterDescription.c_str(), &in, &out, nullptr);
  inputs.reset(in);
  outputs.reset(out);
  if (parsed < 0) return failWith(u"Error while parsing filter graph");
  if (ff::avfilter_graph_config(Graph.get(), nullptr) < 0) return failWith(u"Error while configuring filter graph");
  return true;
}

void TFFMpegVideo::FreeFilterGraph() {
  Graph.reset();
  SourceContext = SinkContext = nullptr;
}

void TFFMpegVideo::ClearSideData() {
  MasteringData_ = nullptr;
  ContentLightData_ = nullptr;
  ICCProfile_.clear();
}

void TFFMpegVideo::ResetFrame() {
  SWFrame.reset();
  Frame.reset();
  FilterFrame.reset();
  SourceFrame = OutFrame_ = nullptr;
  ClearSideData();
  if (FrameTime_ != AV_NOPTS_VALUE && Stream) Stream->PrevFrameTime = FrameTime_;
  FrameFormat_ = AV_PIX_FMT_NONE;
  FrameWidth_ = FrameHeight_ = -1;
  PacketStreamIndex_ = -1;
  PacketPos_ = -1;
  KeyFrame_ = Interlaced_ = TopFieldFirst_ = false;
  PictType_ = 0;
  FrameTime_ = PacketDTS_ = PacketPTS_ = AV_NOPTS_VALUE;
  HasFrameInfo_ = false;
}

void TFFMpegVideo::ComputeFrameTime() {
  const AVStream* s = AVStreamAt(Stream->FormatContext()->streams, Stream->Slot.StreamIndex);
  const int64_t start = s->start_time;
  const AVPacket* pkt = Stream->Slot.Packet.get();
  if (Frame->pts != AV_NOPTS_VALUE) {
    Frame->pts = Frame->best_effort_timestamp;
    FrameTime_ = RescaleToMicroseconds(Frame->best_effort_timestamp, start, s->time_base);
    return;
  }
  int64_t t = AV_NOPTS_VALUE;
  if (pkt) {
    if (pkt->dts == AV_NOPTS_VALUE && Frame->best_effort_timestamp != AV_NOPTS_VALUE)
      t = Frame->best_effort_timestamp;
    else
      t = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  }
  int64_t next = RescaleToMicroseconds(t, start, s->time_base);
  if (next == AV_NOPTS_VALUE && Stream->ReadFailed && Stream->PrevFrameTime != AV_NOPTS_VALUE &&
      FrameTime_ != AV_NOPTS_VALUE)
    next = 2 * FrameTime_ - Stream->PrevFrameTime;
  if (FrameTime_ != AV_NOPTS_VALUE) Stream->PrevFrameTime = FrameTime_;
  FrameTime_ = next;
}

bool TFFMpegVideo::ReadNextFrame(int64_t targetTime) {
  IsHWFrame_ = false;
  if (!HWDecided) {
    UseHW_ = RequestHW_;
    HWDecided = true;
  }
  ClearSideData();
  SourceFrame = nullptr;
  OutFrame_ = nullptr;
  if (!Stream->IsOpen()) return false;
  if (Stream->EndOfStream && Stream->ReadFailed) return false;
  if (!OpenDecoder()) return false;
  if (!SWFrame) SWFrame.reset(ff::av_frame_alloc());
  if (!Frame) Frame.reset(ff::av_frame_alloc());
  if (!FilterFrame) FilterFrame.reset(ff::av_frame_alloc());
  if (!SWFrame || !Frame || !FilterFrame) return false;
  TFFDecoderSlot& slot = Stream->Slot;
  int r;
  for (;;) {
    if (!Stream->ReadPacket(Stream->FormatContext(), slot)) {
      if (Stream->EndOfStream) EOFReached_ = true;
      return false;
    }
    r = ff::avcodec_receive_frame(CodecContext.get(), Frame.get());
    if (r >= 0) {
      const AVFrameSideData* mastering =
          ff::av_frame_get_side_data(Frame.get(), AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
      if (mastering) MasteringData_ = reinterpret_cast<const AVMasteringDisplayMetadata*>(mastering->data);
      const AVFrameSideData* light = ff::av_frame_get_side_data(Frame.get(), AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
      if (light) ContentLightData_ = reinterpret_cast<const AVContentLightMetadata*>(light->data);
      const AVFrameSideData* icc = ff::av_frame_get_side_data(Frame.get(), AV_FRAME_DATA_ICC_PROFILE);
      if (icc && icc->size > 0) ICCProfile_.assign(icc->data, icc->data + icc->size);
    }
    if (r == AVERROR_EOF) EOFReached_ = true;
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
      Stream->ReleasePacket(slot);
      continue;
    }
    break;
  }
  if (r < 0) return false;
  ComputeFrameTime();
  if (targetTime != INT64_MIN && FrameTime_ != AV_NOPTS_VALUE && FrameTime_ < targetTime) return true;
  const bool hw = UseHW_ && HWDeviceReady();
  SourceFrame = Frame.get();
  if (hw && Frame->format == HWDevicePixelFormat()) {
    IsHWFrame_ = true;
    ff::av_frame_unref(SWFrame.get());
    if (ff::av_hwframe_transfer_data(SWFrame.get(), Frame.get(), 0) < 0) return false;
    ff::av_frame_copy_props(SWFrame.get(), Frame.get());
    SourceFrame = SWFrame.get();
  }
  if (Graph) {
    if (FilterFrame->width > 0) ff::av_frame_unref(FilterFrame.get());
    if (SourceFrame->width >= 1 && (SourceFrame->width != GraphWidth_ || SourceFrame->height != GraphHeight_ ||
                                    SourceFrame->format != GraphFormat_)) {
      // The stream changed its picture size or format (or the frames come
      // from the hardware in another format than the decoder's): a graph
      // configured for other frames would read and write past them.
      Log(u"ffmpeg: frame size or format changed; filter graph built again");
      SetUpFilterGraph(SourceFrame->width, SourceFrame->height, SourceFrame->format);
    }
  }
  if (!Graph) {
    OutFrame_ = SourceFrame;
  } else {
    if (SourceFrame->width < 1) {
      OutFrame_ = SourceFrame;
    } else {
      // The source keeps its own reference: the frame facts below read it.
      if (ff::av_buffersrc_add_frame_flags(SourceContext, SourceFrame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return false;
      // Keep the newest frame the sink gives; each one is taken into a clean
      // frame so that none of them leaks.
      TFramePtr got(ff::av_frame_alloc());
      while (got && ff::av_buffersink_get_frame(SinkContext, got.get()) >= 0) {
        ff::av_frame_unref(FilterFrame.get());
        ff::av_frame_move_ref(FilterFrame.get(), got.get());
      }
      OutFrame_ = FilterFrame.get();
    }
  }
  FrameFormat_ = OutFrame_->format;
  PictType_ = OutFrame_->pict_type;
  FrameWidth_ = Frame->width;
  FrameHeight_ = Frame->height;
  KeyFrame_ = FFFrameIsKey(Frame.get());
  Interlaced_ = FFFrameIsInterlaced(Frame.get());
  TopFieldFirst_ = FFFrameTopFieldFirst(Frame.get());
  if (slot.Packet) {
    PacketDTS_ = slot.Packet->dts;
    PacketPTS_ = slot.Packet->pts;
    PacketStreamIndex_ = slot.Packet->stream_index;
    PacketPos_ = slot.Packet->pos;
  }
  HasFrameInfo_ = true;
  if (Interlaced_ && VideoInfo_.FrameRate.num > 0 && VideoInfo_.FrameRate.den > 0 &&
      static_cast<double>(VideoInfo_.FrameRate.num) / VideoInfo_.FrameRate.den > FieldRateThreshold) {
    VideoInfo_.FrameRate.num /= 2;
    FrameCount_ /= 2;
  }
  return true;
}

bool TFFMpegVideo::Seek(int64_t time) {
  EOFReached_ = false;
  if (!HWDecided) {
    UseHW_ = RequestHW_;
    HWDecided = true;
  }
  // Frame times count from the stream's start; the demuxer seeks on the
  // stream's own time stamps, which begin at that start.
  const int32_t index = SeekStream >= 0 ? SeekStream : FirstVideoStream_;
  if (index >= 0 && index < StreamCount_) {
    const AVStream* s = AVStreamAt(Stream->FormatContext()->streams, index);
    int64_t absolute;
    if (s->start_time != AV_NOPTS_VALUE &&
        !__builtin_add_overflow(time, ff::av_rescale_q(s->start_time, s->time_base, AV_TIME_BASE_Q), &absolute))
      time = absolute;
  }
  const bool ok = Stream->Seek(CodecContext.get(), SeekStream, time);
  if (!ok && Stream->EndOfStream) EOFReached_ = true;
  ResetFrame();
  return ok;
}

bool FFEarlierSeekTime(int64_t time, int64_t& seekAt) {
  // A second before the start at the most: transport streams seek on
  // decoding times, so the first key frame lies before a seek to time 0.
  const int64_t earliest = std::min<int64_t>(time, 0) - SecondUs;
  if (seekAt <= earliest) return false;
  const int64_t back = std::max<int64_t>(SecondUs, 2 * (time - seekAt));
  seekAt = time - back <= earliest ? earliest : time - back;
  return true;
}

bool TFFMpegVideo::SeekFrom(int64_t time) {
  // Containers that cannot seek before their start are sought to it.
  return Seek(time) || (time < 0 && Seek(0));
}

bool TFFMpegVideo::SeekToFrame(int64_t time) {
  if (!Stream->IsOpen()) return false;
  uint32_t d = 1;
  if (FrameCount_ > 0) d = static_cast<uint32_t>(FileDuration_ / FrameCount_);
  if (d == 0) d = 1;
  const int64_t D = d, H = D / 2;
  for (int64_t seekAt = time;;) {
    if (!SeekFrom(seekAt)) return false;
    for (bool first = true;; first = false) {
      const bool ok = ReadNextFrame(time - H);
      // The seek landed after the time: the key frame found lies after it
      // (B-frames of an open GOP show before their key frame), or the
      // container cannot seek exactly (transport streams). Again from
      // further back.
      const bool landedAfter = first && (!ok || (FrameTime_ != AV_NOPTS_VALUE && FrameTime_ > time + H));
      if (landedAfter && FFEarlierSeekTime(time, seekAt)) break;
      if (!ok) return false;
      if (Stream->EndOfStream || time <= 0) return true;
      // A frame without a time cannot be placed: the search goes on past it.
      if (FrameTime_ != AV_NOPTS_VALUE && (FrameTime_ >= time + H || time + H - FrameTime_ < D)) return true;
    }
  }
}

bool IsHardwareCodecId(int32_t codecId) {
  switch (codecId) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_VP9:
    case AV_CODEC_ID_HEVC:
    case AV_CODEC_ID_AV1:
      return true;
    default:
      return false;
  }
}

bool StreamWantsHardware(const TVideoStreamInfo& info, bool av1Hardware) {
  auto bigEnough = [&info]() {
    int64_t fps = DefaultFrameRate;
    if (info.FrameRate.num != 0 && info.FrameRate.den != 0)
      fps = static_cast<int64_t>(std::nearbyint(static_cast<double>(info.FrameRate.num) / info.FrameRate.den));
    return fps * info.Width * info.Height > HardwareMinPixelRate;
  };
  switch (info.CodecID) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_VP9:
    case AV_CODEC_ID_HEVC:
      return bigEnough();
    case AV_CODEC_ID_AV1:
      return av1Hardware && bigEnough();
    default:
      return false;
  }
}

bool TFFMpegVideo::IsHardwareCodec() const { return IsHardwareCodecId(VideoInfo_.CodecID); }

bool TFFMpegVideo::WantsHardware() {
  // The AV1 check logs what it finds: it runs for AV1 streams only.
  return StreamWantsHardware(VideoInfo_, VideoInfo_.CodecID == AV_CODEC_ID_AV1 && CheckAV1Hardware());
}

bool TFFMpegVideo::CheckAV1Hardware() {
  if (!HWDeviceReady()) {
    Log(u"ffmpeg: AV1 HW check: hardware decoder not available");
    return false;
  }
  const AVCodec* decoder = ff::avcodec_find_decoder_by_name("av1");
  if (!decoder) {
    Log(u"ffmpeg: AV1 HW check: av1 decoder not found");
    return false;
  }
  Log(u"ffmpeg: AV1 HW check: checking hw_configs for decoder");
  const AVHWDeviceType deviceType = LockHWDevice()->Type;
  int32_t i = 0;
  for (;; ++i) {
    const AVCodecHWConfig* config = ff::avcodec_get_hw_config(decoder, i);
    if (!config) break;
    Log(u"ffmpeg: AV1 HW check: config[" + IntToStr(i) + u"] device_type=" + DeviceTypeName(config->device_type) +
        u" methods=" + IntToStr(config->methods));
    if (config->device_type == deviceType && (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) != 0) {
      Log(u"ffmpeg: AV1 HW check: SUPPORTED via " + HWDeviceTypeText(deviceType));
      return true;
    }
  }
  Log(u"ffmpeg: AV1 HW check: no more hw configs (checked " + IntToStr(i) + u" configs)");
  Log(u"ffmpeg: AV1 HW check: NOT SUPPORTED");
  return false;
}
