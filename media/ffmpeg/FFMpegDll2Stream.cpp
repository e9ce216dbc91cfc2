// TFFAVStream: the demuxer over one of the program's own streams.
#include <algorithm>
#include <cstdio>
#include <string>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "core/log/tqLog.h"

namespace {

// FFmpeg calls back into C++ here (a C-callback boundary): nothing may escape
// as an exception, a failure goes back as an FFmpeg error code.
int ReadCallback(void* opaque, uint8_t* buffer, int size) {
  TStream* source = static_cast<TStream*>(opaque);
  if (!source || size <= 0) return AVERROR_EOF;
  try {
    const int32_t n = source->Read(buffer, size, size);
    return n > 0 ? n : AVERROR_EOF;
  } catch (...) {
    LogSwallowedException(u"ffmpeg: reading the input stream", u"the demuxer gets an I/O error");
    return AVERROR(EIO);
  }
}

// A C-callback boundary as ReadCallback.
int64_t SeekCallback(void* opaque, int64_t offset, int whence) {
  TStream* source = static_cast<TStream*>(opaque);
  if (!source) return AVERROR(EINVAL);
  try {
    if (whence == AVSEEK_SIZE) return source->GetSize();
    int64_t position;
    switch (whence) {
      case SEEK_SET:
        position = offset;
        break;
      case SEEK_CUR:
        position = source->GetPosition() + offset;
        break;
      case SEEK_END:
        position = source->GetSize() + offset;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (position < 0) return AVERROR(EINVAL);
    source->SetPosition(position);
    return position;
  } catch (...) {
    LogSwallowedException(u"ffmpeg: seeking in the input stream", u"the demuxer gets an I/O error");
    return AVERROR(EIO);
  }
}

// A whole decimal number (optional sign); 0 otherwise.
int32_t TagNumber(const String& text) {
  const std::string s = UnicodeToUtf8(text);
  if (s.empty()) return 0;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i >= s.size()) return 0;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
    if (v > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(s[0] == '-' ? -v : v);
}

String ReplaceAll(String text, const String& from, const String& to) {
  for (size_t pos = text.find(from); pos != String::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

}  // namespace

TFFAVStream::TFFAVStream() { LoadFFmpeg(0); }

void TFFAVStream::Cleanup() {
  Close();
  TRefObject::Cleanup();
}

bool TFFAVStream::Open(TStream* source, const String& name) {
  Close();
  Source = source;
  if (!ff::avformat_alloc_context || !ff::avio_alloc_context || !ff::avformat_open_input) {
    ErrorText = name + u": the FFmpeg libraries are not loaded";
    return false;
  }
  if (!source) {
    ErrorText = name + u": no stream";
    return false;
  }
  TFormatContextPtr formatContext(ff::avformat_alloc_context());
  if (!formatContext) return false;
  // The I/O context takes the buffer over from here on.
  TAVMemoryPtr buffer(static_cast<uint8_t*>(ff::av_malloc(FFIOBufferSize)));
  if (!buffer) return false;
  IOContext_.reset(
      ff::avio_alloc_context(buffer.get(), FFIOBufferSize, 0, Source, ReadCallback, nullptr, SeekCallback));
  if (!IOContext_) return false;
  buffer.release();
  formatContext->pb = IOContext_.get();
  formatContext->flags |= AVFMT_FLAG_NONBLOCK | AVFMT_FLAG_CUSTOM_IO;
  const std::string url = UnicodeToUtf8(name);
  // On failure avformat_open_input frees the format context itself.
  AVFormatContext* opened = formatContext.release();
  TakeFFmpegErrorMessage();  // only what this open says counts
  const int r = ff::avformat_open_input(&opened, url.c_str(), nullptr, nullptr);
  if (r < 0) {
    // The code says little ("invalid data"); the demuxer's own message, when
    // it wrote one, says what is wrong ("moov atom not found").
    const String said = TakeFFmpegErrorMessage();
    String reason = FFmpegErrorText(String(), r);
    if (!reason.empty() && reason[0] >= u'A' && reason[0] <= u'Z') reason[0] = static_cast<char16_t>(reason[0] + 32);
    if (!said.empty()) reason += u" (" + said + u")";
    Close();
    ErrorText = FFmpegErrorText(name, r);
    SetFFmpegErrorMessage(reason);
    return false;
  }
  FormatContext_.reset(opened);
  Name_ = name;
  DamageReported_ = false;
  PacketEnds_.clear();
  if (ff::avformat_find_stream_info(FormatContext_.get(), nullptr) < 0) {
    Close();
    ErrorText = u"Could not find codec parameters: " + name;
    SetFFmpegErrorMessage(u"could not find the codec parameters");
    return false;
  }
  // Probing may have read to the end.
  IOContext_->eof_reached = 0;
  IOContext_->error = 0;
  return true;
}

void TFFAVStream::Close() {
  FreePacket(Slot);
  Slot = TFFDecoderSlot();
  // The demuxer first: it reads through the I/O context up to its close.
  FormatContext_.reset();
  IOContext_.reset();
  EndOfStream = false;
  ReadFailed = false;
  PrevFrameTime = AV_NOPTS_VALUE;
}

void TFFAVStream::GetFileInfo(TFileStreamInfo& info) const {
  info = TFileStreamInfo();
  info.Duration = -1;
  const AVFormatContext* fc = FormatContext_.get();
  if (!fc) {
    info.StartTime = AV_NOPTS_VALUE;
    return;
  }
  info.StartTime = fc->start_time;
  if (fc->duration != AV_NOPTS_VALUE) info.Duration = fc->duration;
  info.BitRate = static_cast<int32_t>(static_cast<uint32_t>(fc->bit_rate));
  const AVDictionary* tags = fc->metadata;
  info.Year = TagNumber(GetMetadataTag(tags, u"year", String()));
  info.Track = TagNumber(GetMetadataTag(tags, u"track", String()));
  info.Title = GetMetadataTag(tags, u"title", String());
  info.Author = GetMetadataTag(tags, u"author", String());
  info.Copyright = GetMetadataTag(tags, u"copyright", String());
  info.Comment = GetMetadataTag(tags, u"comment", String());
  info.Album = GetMetadataTag(tags, u"album", String());
  info.Genre = GetMetadataTag(tags, u"genre", String());
}

namespace {
// How far short of its promised length a stream may end before the file
// counts as cut: container durations are rounded, and the last packet's
// length is not always known.
constexpr double EarlyEndSlackSeconds = 0.5;
constexpr double EarlyEndSlackShare = 0.05;
}  // namespace

bool TFFAVStream::ReadPacket(AVFormatContext* formatContext, TFFDecoderSlot& slot) {
  if (slot.PacketPending) return true;
  if (!formatContext || !slot.Packet || !slot.CodecContext) return false;
  if (slot.DrainAfterFirst && slot.FirstSent) {
    // Once: the decoder gives what it holds; later packets find it at its
    // end and are refused.
    slot.DrainAfterFirst = false;
    slot.PacketPending = true;
    if (ff::avcodec_send_packet(slot.CodecContext, nullptr) < 0) ReleasePacket(slot);
    return slot.PacketPending;
  }
  for (;;) {
    const int r = ff::av_read_frame(formatContext, slot.Packet.get());
    bool draining = false;
    if (r < 0 && r != AVERROR(EAGAIN)) {
      const bool isEOF = r == AVERROR_EOF;
      if (!DamageReported_) ReportEarlyEnd(formatContext, slot.StreamIndex, r);
      if (!ReadFailed) {
        ReadFailed = true;
      } else if (r == AVERROR(EPIPE) || isEOF || (formatContext->pb && ff::avio_feof(formatContext->pb) != 0)) {
        EndOfStream = true;
      }
    }
    if (r < 0) {
      if (r != AVERROR_EOF || EndOfStream) return false;
      draining = true;
    } else if (slot.Packet->stream_index >= 0) {
      const auto index = static_cast<size_t>(slot.Packet->stream_index);
      if (index >= PacketEnds_.size()) PacketEnds_.resize(index + 1, AV_NOPTS_VALUE);
      const AVPacket* packet = slot.Packet.get();
      const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (at != AV_NOPTS_VALUE) PacketEnds_[index] = std::max(PacketEnds_[index], at + std::max<int64_t>(packet->duration, 0));
    }
    if (r >= 0 && slot.Packet->stream_index != slot.StreamIndex) {
      ff::av_packet_unref(slot.Packet.get());
      continue;
    }
    slot.PacketPending = true;
    const int s = ff::avcodec_send_packet(slot.CodecContext, draining ? nullptr : slot.Packet.get());
    if (draining && s == AVERROR_EOF) EndOfStream = true;
    if (s < 0) ReleasePacket(slot);
    if (s >= 0 && !draining) slot.FirstSent = true;
    return slot.PacketPending;
  }
}

void TFFAVStream::ReportEarlyEnd(AVFormatContext* formatContext, int32_t streamIndex, int result) {
  // A read error, or the end of the data well before the end its index
  // promises: a cut or damaged file, whose rest is missing from the show.
  String reason;
  if (result != AVERROR_EOF) {
    reason = TakeFFmpegErrorMessage();
    if (reason.empty()) reason = FFmpegErrorText(String(), result);
  } else if (streamIndex >= 0 && static_cast<uint32_t>(streamIndex) < formatContext->nb_streams &&
             static_cast<size_t>(streamIndex) < PacketEnds_.size() && PacketEnds_[streamIndex] != AV_NOPTS_VALUE) {
    const AVStream* stream = AVStreamAt(formatContext->streams, streamIndex);
    const double unit = av_q2d(stream->time_base);
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    if (stream->duration > 0 && unit > 0) {
      const double promised = static_cast<double>(stream->duration) * unit;
      const double read = static_cast<double>(PacketEnds_[streamIndex] - start) * unit;
      if (promised - read > std::max(EarlyEndSlackSeconds, promised * EarlyEndSlackShare)) {
        char text[96];
        std::snprintf(text, sizeof text, "the data ends at %.2f s of %.2f s", read, promised);
        reason = Utf8ToUnicode(text);
      }
    }
  }
  if (reason.empty()) return;
  DamageReported_ = true;
  ReportMissingFile(u"media file", Name_, reason, true);
}

void TFFAVStream::ReleasePacket(TFFDecoderSlot& slot) {
  if (!slot.PacketPending) return;
  if (slot.Packet) ff::av_packet_unref(slot.Packet.get());
  slot.PacketPending = false;
}

void TFFAVStream::FreePacket(TFFDecoderSlot& slot) {
  slot.Packet.reset();
  slot.PacketPending = false;
}

bool TFFAVStream::Seek(AVCodecContext* codecContext, int32_t streamIndex, int64_t time) {
  if (!IsOpen()) return false;
  AVFormatContext* fc = FormatContext_.get();
  if (streamIndex >= static_cast<int32_t>(fc->nb_streams)) return false;
  if (streamIndex >= 0)
    // Rounded down: a backward seek must not aim past the time.
    time = ff::av_rescale_q_rnd(time, AV_TIME_BASE_Q, AVStreamAt(fc->streams, streamIndex)->time_base, AV_ROUND_DOWN);
  if (codecContext) ff::avcodec_flush_buffers(codecContext);
  EndOfStream = false;
  ReadFailed = false;
  int r = ff::av_seek_frame(fc, streamIndex, time, AVSEEK_FLAG_BACKWARD);
  if (r < 0 && SeekMode == 2) r = ff::av_seek_frame(fc, streamIndex, time, AVSEEK_FLAG_ANY);
  if (r < 0) GetDebugLog()->Add(u"ffmpeg: Could not seek to position");
  ReleasePacket(Slot);
  return r >= 0;
}

String CodecDisplayName(const AVCodecParameters* parameters) {
  if (!parameters || !ff::avcodec_find_decoder) return String();
  const AVCodec* decoder = ff::avcodec_find_decoder(parameters->codec_id);
  if (!decoder || !decoder->name) return String();
  String name = Utf8ToUnicode(std::string(decoder->name));
  name = ReplaceAll(name, u"h264", u"H.264");
  name = ReplaceAll(name, u"mpeg2video", u"MPEG2");
  return UpperCase(name);
}
