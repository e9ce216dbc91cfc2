// TFFMpegVideo: one video stream decoded frame by frame.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "core/base/zqTypes.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "media/ffmpeg/FFMpegUtils2.h"

namespace {

void Log(const String& text) { GetDebugLog()->Add(text); }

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
  const AVPacketSideData* sd = ff::av_packet_side_data_get(stream->codecpar->coded_side_data,
                                                           stream->codecpar->nb_coded_side_data,
                                                           AV_PKT_DATA_DISPLAYMATRIX);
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

int64_t RescaleToMicroseconds(int64_t t, int64_t start, AVRational timeBase) {
  if (t == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  if (start != AV_NOPTS_VALUE) t -= start;
  return ff::av_rescale_q(t, timeBase, AV_TIME_BASE_Q);
}

}  // namespace

TFFMpegVideo::TFFMpegVideo() {
  Stream = new TFFAVStream();
  Stream->SeekMode = 1;
  RequestedThreads = 1;
  AddHWUser();
  ReadStreamFacts();
}

void TFFMpegVideo::Cleanup() {
  Close();
  TRefObject::Free(Stream);
  Stream = nullptr;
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
  EOFReached = false;
  SeekStream = -1;
  CurrentStream = -1;
  ResetFrame();
  // The context is freed, not only closed: a reopened decoder makes a new one.
  if (CodecContext && ff::avcodec_free_context) ff::avcodec_free_context(&CodecContext);
  CodecContext = nullptr;
  if (Stream) Stream->Close();
  ReadStreamFacts();
  UseHW = false;
  HWDecided = false;
  FreeFilterGraph();
  FilterFailed = false;
  FilterError.clear();
  IsHWFrame = false;
}

void TFFMpegVideo::ReadStreamFacts() {
  FileDuration = 0;
  FrameCount = 0;
  StreamCount = -1;
  VideoStreamCount = -1;
  FirstVideoStream = -1;
  AVFormatContext* fc = Stream ? Stream->FormatContext : nullptr;
  if (!fc) {
    VideoInfo = TVideoStreamInfo();
    return;
  }
  StreamCount = static_cast<int32_t>(fc->nb_streams);
  VideoStreamCount = 0;
  for (int32_t i = 0; i < StreamCount; ++i) {
    const AVStream* s = AVStreamAt(fc->streams, i);
    if (s->disposition != AV_DISPOSITION_ATTACHED_PIC && s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (VideoStreamCount == 0) FirstVideoStream = i;
      ++VideoStreamCount;
    }
  }
  GetVideoStreamInfo(VideoInfo, -1);
  TFileStreamInfo fileInfo;
  GetFileInfo(fileInfo);
  FileDuration = fileInfo.Duration;
  if (VideoStreamCount >= 1 && VideoInfo.FrameRate.den > 0) {
    const double seconds = (VideoInfo.DurationUs >= 1 ? VideoInfo.DurationUs : FileDuration) / 1000000.0;
    FrameCount = static_cast<int64_t>(std::nearbyint(VideoInfo.FrameRate.num * seconds / VideoInfo.FrameRate.den));
  }
}

bool TFFMpegVideo::CheckStreamIndex(int32_t index) {
  if (index >= StreamCount || index < 0) {
    Log(u"ffmpeg: stream index #" + IntToStr(index) + u" is invalid.");
    return false;
  }
  if (AVStreamAt(Stream->FormatContext->streams, index)->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    Log(u"ffmpeg: stream #" + IntToStr(index) + u" is not video stream.");
    return false;
  }
  return true;
}

void TFFMpegVideo::GetVideoStreamInfo(TVideoStreamInfo& info, int32_t streamIndex) {
  info = TVideoStreamInfo();
  AVFormatContext* fc = Stream ? Stream->FormatContext : nullptr;
  if (!fc) return;
  if (streamIndex == -1) {
    streamIndex = FirstVideoStream;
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
  info.StartTimeUs = s->start_time == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                                      : ff::av_rescale_q(s->start_time, s->time_base, AV_TIME_BASE_Q);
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
                  static_cast<int64_t>(info.SampleAspect.den) * info.Height, 1048576);
    if (info.DisplayRatio.den != 0)
      info.DisplayAspect = static_cast<float>(info.DisplayRatio.num) / info.DisplayRatio.den;
  }
  if (info.DisplayAspect == -1.0f && info.Height > 0)
    info.DisplayAspect = static_cast<float>(info.Width) / info.Height;
  info.PixelFormat = par->format;
  if (const AVPixFmtDescriptor* d = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format)))
    info.BitDepth = d->comp[0].depth;
  info.ColorSpace = par->color_space;
  info.ColorPrimaries = par->color_primaries;
  info.ColorTransfer = par->color_trc;
  info.HasAlpha = IsAlphaStreamFormat(par->format);
  info.FrameRate = (s->avg_frame_rate.num != 0 && s->avg_frame_rate.den != 0) ? s->avg_frame_rate : s->r_frame_rate;
  if (const int32_t* matrix = DisplayMatrixOf(s)) {
    const double angle = ff::av_display_rotation_get(matrix);
    if (!std::isnan(angle)) {
      const int32_t v = static_cast<int32_t>(-angle);
      info.Rotation = ((v % 360) + 360) % 360;
    }
  }
}

void TFFMpegVideo::GetFileInfo(TFileStreamInfo& info) const { Stream->GetFileInfo(info); }

int32_t TFFMpegVideo::SelectVideoStream(int32_t streamIndex) {
  if (!Stream->IsOpen()) return -1;
  if (streamIndex == -1) {
    streamIndex = CurrentStream != -1 ? CurrentStream : FirstVideoStream;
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
  TCodecContextPtr ctx = NewSlotCodecContext(slot, Stream->FormatContext, SelectVideoStream(-1));
  if (!ctx) return false;
  if (ctx->width == 0 || ctx->height == 0) {
    Log(u"ffmpeg: frame size of codec is invalid in OpenVideoDecoder");
    return false;
  }
  ThreadCount = EnsureRange(RequestedThreads, 1, 8);
  const bool hw = UseHW && HWDecodingReady;
  ctx->thread_count = hw ? 1 : ThreadCount;
  if (ctx->thread_count > 1) ctx->thread_type = FF_THREAD_SLICE;
  if (CodecContext) ff::avcodec_free_context(&CodecContext);
  CodecContext = nullptr;
  const AVCodec* decoder = nullptr;
  if (ctx->codec_id == AV_CODEC_ID_AV1 && hw)
    decoder = ff::avcodec_find_decoder_by_name("av1");
  else
    decoder = ff::avcodec_find_decoder(ctx->codec_id);
  if (!decoder) {
    Log(u"ffmpeg: avcodec_find_decoder: Unsupported codec");
    return false;
  }
  Log(u"ffmpeg: avcodec_find_decoder: LDecoder.name = " + Utf8ToUnicode(std::string(decoder->name)));
  if (hw) {
    ctx->get_format = GetHWFormat;
    ctx->hw_device_ctx = ff::av_buffer_ref(HWDeviceContext);
  }
  if (ff::avcodec_open2(ctx.get(), decoder, nullptr) < 0) {
    Log(u"ffmpeg: Error while opening codec for input file stream");
    return false;
  }
  CodecContext = ctx.release();
  slot.CodecContext = CodecContext;
  if (!FilterString.empty()) SetUpFilterGraph(CodecContext->width, CodecContext->height, CodecContext->pix_fmt);
  if (!slot.Packet) slot.Packet = ff::av_packet_alloc();
  if (!slot.Packet) {
    slot.CodecContext = nullptr;
    ff::avcodec_free_context(&CodecContext);
    return false;
  }
  return true;
}

void TFFMpegVideo::SetUpFilterGraph(int32_t width, int32_t height, int32_t format) {
  FreeFilterGraph();
  GraphWidth_ = width;
  GraphHeight_ = height;
  GraphFormat_ = format;
  if (BuildFilterGraph(FilterString)) return;
  // A graph that cannot be built is reported, and the frames go out
  // unfiltered; nothing is put in its place.
  FreeFilterGraph();
  FilterFailed = true;
  if (FilterError.empty()) FilterError = u"Could not build the filter graph";
  Log(u"ffmpeg: filter graph \"" + FilterString + u"\" failed (" + FilterError + u"), decoding without filter");
}

bool TFFMpegVideo::BuildFilterGraph(const String& description) {
  auto failWith = [this](const char16_t* text) {
    Log(String(u"ffmpeg: ") + text);
    FilterError = text;
    return false;
  };
  if (!ff::avfilter_graph_alloc) return failWith(u"The filter library is not loaded");
  BufferFilter = ff::avfilter_get_by_name("buffer");
  BufferSinkFilter = ff::avfilter_get_by_name("buffersink");
  Graph = ff::avfilter_graph_alloc();
  if (!Graph) return failWith(u"Could not allocate filter graph");
  const AVStream* s = AVStreamAt(Stream->FormatContext->streams, Stream->Slot.StreamIndex);
  const char* formatName = ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(GraphFormat_));
  if (!formatName) return failWith(u"Could not create buffer source");
  const int32_t size[2] = {GraphWidth_, GraphHeight_};
  const int32_t rest[4] = {s->time_base.num, s->time_base.den, CodecContext->sample_aspect_ratio.num,
                           CodecContext->sample_aspect_ratio.den > 0 ? CodecContext->sample_aspect_ratio.den : 1};
  char head[64], tail[160];
  FormatIntArgs(head, sizeof head, "video_size=%dx%d", size, 2);
  FormatIntArgs(tail, sizeof tail, ":time_base=%d/%d:pixel_aspect=%d/%d", rest, 4);
  std::snprintf(Args, sizeof Args, "%s:pix_fmt=%s%s", head, formatName, tail);
  if (!BufferFilter ||
      ff::avfilter_graph_create_filter(&SourceContext, BufferFilter, "in", Args, nullptr, Graph) < 0)
    return failWith(u"Could not create buffer source");
  if (!BufferSinkFilter ||
      ff::avfilter_graph_create_filter(&SinkContext, BufferSinkFilter, "out", nullptr, nullptr, Graph) < 0)
    return failWith(u"Could not create buffer sink");
  FilterDescription = UnicodeToUtf8(description);
  Outputs = ff::avfilter_inout_alloc();
  Inputs = ff::avfilter_inout_alloc();
  if (!Outputs || !Inputs) return failWith(u"Could not allocate filter graph");
  Outputs->name = ff::av_strdup("in");
  Outputs->filter_ctx = SourceContext;
  Outputs->pad_idx = 0;
  Outputs->next = nullptr;
  Inputs->name = ff::av_strdup("out");
  Inputs->filter_ctx = SinkContext;
  Inputs->pad_idx = 0;
  Inputs->next = nullptr;
  if (ff::avfilter_graph_parse_ptr(Graph, FilterDescription.c_str(), &Inputs, &Outputs, nullptr) < 0)
    return failWith(u"Error while parsing filter graph");
  if (ff::avfilter_graph_config(Graph, nullptr) < 0) return failWith(u"Error while configuring filter graph");
  return true;
}

void TFFMpegVideo::FreeFilterGraph() {
  if (Inputs) ff::avfilter_inout_free(&Inputs);
  if (Outputs) ff::avfilter_inout_free(&Outputs);
  Inputs = Outputs = nullptr;
  if (Graph) ff::avfilter_graph_free(&Graph);
  Graph = nullptr;
  SourceContext = SinkContext = nullptr;
}

void TFFMpegVideo::ClearSideData() {
  MasteringDisplay = nullptr;
  ContentLight = nullptr;
  MasteringData = nullptr;
  ContentLightData = nullptr;
  ICCProfile.clear();
}

void TFFMpegVideo::ResetFrame() {
  if (ff::av_frame_free) {
    if (SWFrame) ff::av_frame_free(&SWFrame);
    if (Frame) ff::av_frame_free(&Frame);
    if (FilterFrame) ff::av_frame_free(&FilterFrame);
  }
  SWFrame = Frame = FilterFrame = nullptr;
  SourceFrame = OutFrame = nullptr;
  ClearSideData();
  if (FrameTime != AV_NOPTS_VALUE && Stream) Stream->PrevFrameTime = FrameTime;
  FrameFormat = AV_PIX_FMT_NONE;
  FrameWidth = FrameHeight = -1;
  PacketStreamIndex = -1;
  PacketPos = -1;
  KeyFrame = Interlaced = TopFieldFirst = false;
  PictType = 0;
  FrameTime = PacketDTS = PacketPTS = AV_NOPTS_VALUE;
  HasFrameInfo = false;
}

void TFFMpegVideo::ComputeFrameTime() {
  const AVStream* s = AVStreamAt(Stream->FormatContext->streams, Stream->Slot.StreamIndex);
  const int64_t start = s->start_time;
  const AVPacket* pkt = Stream->Slot.Packet;
  if (Frame->pts != AV_NOPTS_VALUE) {
    Frame->pts = Frame->best_effort_timestamp;
    FrameTime = RescaleToMicroseconds(Frame->best_effort_timestamp, start, s->time_base);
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
      FrameTime != AV_NOPTS_VALUE)
    next = 2 * FrameTime - Stream->PrevFrameTime;
  if (FrameTime != AV_NOPTS_VALUE) Stream->PrevFrameTime = FrameTime;
  FrameTime = next;
}

bool TFFMpegVideo::ReadNextFrame(int64_t targetTime) {
  IsHWFrame = false;
  if (!HWDecided) {
    UseHW = RequestHW;
    HWDecided = true;
  }
  ClearSideData();
  SourceFrame = nullptr;
  OutFrame = nullptr;
  if (!Stream->IsOpen()) return false;
  if (Stream->EndOfStream && Stream->ReadFailed) return false;
  if (!OpenDecoder()) return false;
  if (!SWFrame) SWFrame = ff::av_frame_alloc();
  if (!Frame) Frame = ff::av_frame_alloc();
  if (!FilterFrame) FilterFrame = ff::av_frame_alloc();
  if (!SWFrame || !Frame || !FilterFrame) return false;
  TFFDecoderSlot& slot = Stream->Slot;
  int r;
  for (;;) {
    if (!Stream->ReadPacket(Stream->FormatContext, slot)) {
      if (Stream->EndOfStream) EOFReached = true;
      return false;
    }
    r = ff::avcodec_receive_frame(CodecContext, Frame);
    if (r >= 0) {
      MasteringDisplay = ff::av_frame_get_side_data(Frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
      if (MasteringDisplay)
        MasteringData = reinterpret_cast<const AVMasteringDisplayMetadata*>(MasteringDisplay->data);
      ContentLight = ff::av_frame_get_side_data(Frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
      if (ContentLight) ContentLightData = reinterpret_cast<const AVContentLightMetadata*>(ContentLight->data);
      const AVFrameSideData* icc = ff::av_frame_get_side_data(Frame, AV_FRAME_DATA_ICC_PROFILE);
      if (icc && icc->size > 0) ICCProfile.assign(icc->data, icc->data + icc->size);
    }
    if (r == AVERROR_EOF) EOFReached = true;
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
      Stream->ReleasePacket(slot);
      continue;
    }
    break;
  }
  if (r < 0) return false;
  ComputeFrameTime();
  if (targetTime != INT64_MIN && FrameTime != AV_NOPTS_VALUE && FrameTime < targetTime) return true;
  const bool hw = UseHW && HWDecodingReady;
  SourceFrame = Frame;
  if (hw && Frame->format == HWPixelFormat) {
    IsHWFrame = true;
    ff::av_frame_unref(SWFrame);
    if (ff::av_hwframe_transfer_data(SWFrame, Frame, 0) < 0) return false;
    ff::av_frame_copy_props(SWFrame, Frame);
    SourceFrame = SWFrame;
  }
  if (Graph) {
    if (FilterFrame->width > 0) ff::av_frame_unref(FilterFrame);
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
    OutFrame = SourceFrame;
  } else {
    if (SourceFrame->width < 1) {
      OutFrame = SourceFrame;
    } else {
      // The source keeps its own reference: the frame facts below read it.
      if (ff::av_buffersrc_add_frame_flags(SourceContext, SourceFrame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return false;
      // Keep the newest frame the sink gives; each one is taken into a clean
      // frame so that none of them leaks.
      AVFrame* got = ff::av_frame_alloc();
      while (got && ff::av_buffersink_get_frame(SinkContext, got) >= 0) {
        ff::av_frame_unref(FilterFrame);
        ff::av_frame_move_ref(FilterFrame, got);
      }
      if (got) ff::av_frame_free(&got);
      OutFrame = FilterFrame;
    }
  }
  FrameFormat = OutFrame->format;
  PictType = OutFrame->pict_type;
  FrameWidth = Frame->width;
  FrameHeight = Frame->height;
  KeyFrame = FFFrameIsKey(Frame);
  Interlaced = FFFrameIsInterlaced(Frame);
  TopFieldFirst = FFFrameTopFieldFirst(Frame);
  if (slot.Packet) {
    PacketDTS = slot.Packet->dts;
    PacketPTS = slot.Packet->pts;
    PacketStreamIndex = slot.Packet->stream_index;
    PacketPos = slot.Packet->pos;
  }
  HasFrameInfo = true;
  if (Interlaced && VideoInfo.FrameRate.num > 0 && VideoInfo.FrameRate.den > 0 &&
      static_cast<double>(VideoInfo.FrameRate.num) / VideoInfo.FrameRate.den > 48.0) {
    VideoInfo.FrameRate.num /= 2;
    FrameCount /= 2;
  }
  return true;
}

bool TFFMpegVideo::Seek(int64_t time) {
  EOFReached = false;
  if (!HWDecided) {
    UseHW = RequestHW;
    HWDecided = true;
  }
  // Frame times count from the stream's start; the demuxer seeks on the
  // stream's own time stamps, which begin at that start.
  const int32_t index = SeekStream >= 0 ? SeekStream : FirstVideoStream;
  if (index >= 0 && index < StreamCount) {
    const AVStream* s = AVStreamAt(Stream->FormatContext->streams, index);
    int64_t absolute;
    if (s->start_time != AV_NOPTS_VALUE &&
        !__builtin_add_overflow(time, ff::av_rescale_q(s->start_time, s->time_base, AV_TIME_BASE_Q), &absolute))
      time = absolute;
  }
  const bool ok = Stream->Seek(CodecContext, SeekStream, time);
  if (!ok && Stream->EndOfStream) EOFReached = true;
  ResetFrame();
  return ok;
}

bool FFEarlierSeekTime(int64_t time, int64_t& seekAt) {
  // A second before the start at the most: transport streams seek on
  // decoding times, so the first key frame lies before a seek to time 0.
  const int64_t earliest = std::min<int64_t>(time, 0) - 1000000;
  if (seekAt <= earliest) return false;
  const int64_t back = std::max<int64_t>(1000000, 2 * (time - seekAt));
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
  if (FrameCount > 0) d = static_cast<uint32_t>(FileDuration / FrameCount);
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
      const bool landedAfter = first && (!ok || (FrameTime != AV_NOPTS_VALUE && FrameTime > time + H));
      if (landedAfter && FFEarlierSeekTime(time, seekAt)) break;
      if (!ok) return false;
      if (Stream->EndOfStream || time <= 0) return true;
      // A frame without a time cannot be placed: the search goes on past it.
      if (FrameTime != AV_NOPTS_VALUE && (FrameTime >= time + H || time + H - FrameTime < D)) return true;
    }
  }
}

bool TFFMpegVideo::IsHardwareCodec() const {
  switch (VideoInfo.CodecID) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_VP9:
    case AV_CODEC_ID_HEVC:
    case AV_CODEC_ID_AV1:
      return true;
    default:
      return false;
  }
}

bool TFFMpegVideo::WantsHardware() {
  auto bigEnough = [this]() {
    int64_t fps = 30;
    if (VideoInfo.FrameRate.num != 0 && VideoInfo.FrameRate.den != 0)
      fps = static_cast<int64_t>(std::nearbyint(static_cast<double>(VideoInfo.FrameRate.num) / VideoInfo.FrameRate.den));
    return fps * VideoInfo.Width * VideoInfo.Height > 30000000;
  };
  switch (VideoInfo.CodecID) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_VP9:
    case AV_CODEC_ID_HEVC:
      return bigEnough();
    case AV_CODEC_ID_AV1:
      return CheckAV1Hardware() && bigEnough();
    default:
      return false;
  }
}

bool TFFMpegVideo::CheckAV1Hardware() {
  if (!HWDecodingReady) {
    Log(u"ffmpeg: AV1 HW check: hardware decoder not available");
    return false;
  }
  const AVCodec* decoder = ff::avcodec_find_decoder_by_name("av1");
  if (!decoder) {
    Log(u"ffmpeg: AV1 HW check: av1 decoder not found");
    return false;
  }
  Log(u"ffmpeg: AV1 HW check: checking hw_configs for decoder");
  int32_t i = 0;
  for (;; ++i) {
    const AVCodecHWConfig* config = ff::avcodec_get_hw_config(decoder, i);
    if (!config) break;
    Log(u"ffmpeg: AV1 HW check: config[" + IntToStr(i) + u"] device_type=" + DeviceTypeName(config->device_type) +
        u" methods=" + IntToStr(config->methods));
    if (config->device_type == HWDeviceType && (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) != 0) {
      Log(u"ffmpeg: AV1 HW check: SUPPORTED via " + HWDeviceTypeText(HWDeviceType));
      return true;
    }
  }
  Log(u"ffmpeg: AV1 HW check: no more hw configs (checked " + IntToStr(i) + u" configs)");
  Log(u"ffmpeg: AV1 HW check: NOT SUPPORTED");
  return false;
}
