// TFFMpegAudio: one audio stream decoded frame by frame.
#include "media/ffmpeg/FFMpegDll2Audio.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/base/zqTypes.h"
#include "core/log/tqLog.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/tqAudioSource.h"

namespace {

void Log(const String& text) { GetDebugLog()->Add(text); }

// The struct is zeroed even when FFmpeg's function is not bound, so nb_channels is 0 afterwards.
// ConvertFrame reads that 0 as "not set yet" for OutLayout and SourceLayout.
void UninitLayout(AVChannelLayout& layout) {
  if (ff::av_channel_layout_uninit) ff::av_channel_layout_uninit(&layout);
  layout = AVChannelLayout{};
}

// Planar output of several channels: Data holds one plane after another.
// The samples are made interleaved (the packed form of the format) and
// parted into planes when the read is complete.
bool IsPlanarOutput(int32_t format, int32_t channels) {
  // With one channel the planar and packed forms have the same bytes, so no reordering is needed
  // and the answer is false.
  return channels > 1 && ff::av_sample_fmt_is_planar &&
         ff::av_sample_fmt_is_planar(static_cast<AVSampleFormat>(format)) != 0;
}

int32_t ConvertedFormat(int32_t format, int32_t channels) {
  // Planar S16P with 2 channels becomes packed S16, while S16P with 1 channel stays as it is.
  return IsPlanarOutput(format, channels) && ff::av_get_packed_sample_fmt
             ? ff::av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format))
             : format;
}

// Interleaved frames of size bytes into planes, in place.
void InterleavedToPlanes(uint8_t* data, int32_t size, int32_t channels, int32_t bytesPerSample) {
  // With 2 channels of 2 bytes a frame takes 4 bytes, so 4096 bytes are 1024 frames. The first
  // sample of channel 1 moves from byte 2 to byte 2048, the start of the second plane. A trailing
  // partial frame is left where it was.
  const int32_t frameBytes = channels * bytesPerSample;
  if (!data || frameBytes <= 0 || size < frameBytes) return;
  const int32_t frames = size / frameBytes;
  std::vector<uint8_t> planes(static_cast<size_t>(frames) * static_cast<size_t>(frameBytes));
  for (int32_t f = 0; f < frames; ++f)
    for (int32_t c = 0; c < channels; ++c)
      std::memcpy(planes.data() + (static_cast<size_t>(c) * frames + f) * bytesPerSample,
                  data + static_cast<size_t>(f) * frameBytes + static_cast<size_t>(c) * bytesPerSample,
                  static_cast<size_t>(bytesPerSample));
  std::memcpy(data, planes.data(), planes.size());
}

// Room beyond the proportional count of a resampler's output: its filter
// holds back and releases up to a few hundred samples around each frame.
constexpr int64_t ResamplerSlackSamples = 256;

// The union holds a speaker mask only in these orders. In a custom order the same bytes are a
// pointer to a channel map, which must not be read as a mask, so the result is 0.
uint64_t LayoutMask(const AVChannelLayout& layout) {
  return layout.order == AV_CHANNEL_ORDER_NATIVE || layout.order == AV_CHANNEL_ORDER_AMBISONIC ? layout.u.mask : 0;
}

}  // namespace

TFFMpegAudio::TFFMpegAudio() : Stream(MakeRef<TFFAVStream>()) {
  // Mode 2 lets the stream's Seek try again with AVSEEK_FLAG_ANY when the normal backward seek
  // fails.
  Stream->SeekMode = 2;
  ReadStreamFacts();
  ResetOutput();
}

// Close has to come first, because it clears the codec context pointer in the stream's slot.
// Afterwards Stream is null, which the methods that test it treat as closed.
void TFFMpegAudio::Cleanup() {
  Close();
  Stream.reset();
  TRefObject::Cleanup();
}

// Returns false when the stream can't be opened or is refused, and the decoder is closed then. The
// decoder itself is not opened here but at the first read. With useStreamFormat the requested
// format is overwritten, so a later Open without it starts from the values taken here.
bool TFFMpegAudio::Open(TStream* source, const String& name, bool useStreamFormat) {
  Close();
  bool ok = Stream->Open(source, name);
  ReadStreamFacts();
  // A damaged header may claim any rate (1.7 GHz was seen): beyond what any
  // sound is recorded at, the stream is refused rather than resampled.
  if (ok && AudioInfo_.SampleRate > MaxWavSampleRate) {
    // The message is built before Close, which resets AudioInfo_ and with it the rate.
    GetDebugLog()->Add(u"ffmpeg: audio stream of " + IntToStr(AudioInfo_.SampleRate) + u" Hz refused in " + name);
    Close();
    ReadStreamFacts();
    ok = false;
  }
  if (useStreamFormat) {
    // A stream without a rate (no audio stream) keeps the requested one.
    if (AudioInfo_.SampleRate > 0) SampleRate = AudioInfo_.SampleRate;
    // Only mono is taken over: a stream of 6 channels is still mixed to the requested count, 2 by
    // default. After a failed open Channels is -1 here and the request stays.
    if (AudioInfo_.Channels == 1) Channels = 1;
  }
  // The requested format is settled by now, so the output getters are right before the first read.
  ResetOutput();
  return ok;
}

// These values come into force at the next ResetOutput, which each read runs. OutLayout lasts
// until Close and a resampler already built keeps its format, so the call belongs before Open.
void TFFMpegAudio::SetOutputFormat(int32_t channels, int32_t sampleRate, int32_t sampleFormat) {
  Channels = channels;
  SampleRate = sampleRate;
  SampleFormat = sampleFormat;
}

// Samples still held in the resampler are dropped with it. The next ConvertFrame that needs one
// builds it anew, and the cleared flag lets that one be flushed at the end of the stream.
void TFFMpegAudio::FreeResampler() {
  Resampler.reset();
  ResamplerFlushed = false;
}

// May be called repeatedly, and also when nothing is open. The requested format survives, so the
// object can be opened again.
void TFFMpegAudio::Close() {
  CurrentStream = -1;
  SeekStream = -1;
  SourceRate = -1;
  SourceFormat = -1;
  UninitLayout(SourceLayout);
  UninitLayout(OutLayout);
  UninitLayout(FrameLayout);
  // No usable frame has 0 channels, so the next one fails the comparison in ConvertFrame and its
  // layout is copied afresh.
  FrameLayoutChannels = 0;
  FrameLayoutMask = 0;
  FrameLayoutOrder = 0;
  FramesRead_ = 0;
  // Clears Data_ before Buffer is released below, so that it doesn't point into freed memory.
  ResetOutput();
  FreeResampler();
  CodecContext.reset();
  Frame.reset();
  // Swapping with an empty vector gives the memory back, which clear() would not do.
  std::vector<uint8_t>().swap(ConvertBuffer);
  std::vector<uint8_t>().swap(Buffer);
  if (Stream) {
    // The slot's codec context was ours and is gone.
    Stream->Slot.CodecContext = nullptr;
    Stream->Close();
  }
  // The format context is gone, so this puts the facts back to their closed values: counts of -1
  // and a duration of 0.
  ReadStreamFacts();
}

// Copies the requested format into the one in force and forgets the last read. Buffer keeps its
// memory and FramesRead_ its count.
void TFFMpegAudio::ResetOutput() {
  OutChannels_ = Channels;
  OutSampleRate_ = SampleRate;
  OutSampleFormat_ = SampleFormat;
  BytesPerSample_ =
      ff::av_get_bytes_per_sample ? ff::av_get_bytes_per_sample(static_cast<AVSampleFormat>(OutSampleFormat_)) : 0;
  // Computed in 64 bits and then clamped, as a large rate with many channels could overflow an
  // int. Stereo S16 at 44100 Hz gives 2 * 44100 * 2 = 176400.
  const int64_t perSecond = int64_t(OutChannels_) * OutSampleRate_ * BytesPerSample_;
  BytesPerSecond_ = static_cast<int32_t>(std::clamp<int64_t>(perSecond, 0, INT32_MAX));
  FrameTime_ = AV_NOPTS_VALUE;
  PacketDTS_ = AV_NOPTS_VALUE;
  PacketPTS_ = AV_NOPTS_VALUE;
  DataDuration_ = AV_NOPTS_VALUE;
  PacketStreamIndex_ = -1;
  HasFrame_ = false;
  Data_ = nullptr;
  DataSize_ = 0;
}

void TFFMpegAudio::ReadStreamFacts() {
  FileDuration_ = 0;
  StreamCount_ = -1;
  AudioStreamCount_ = -1;
  FirstAudioStream_ = -1;
  AVFormatContext* fc = Stream ? Stream->FormatContext() : nullptr;
  if (!fc) {
    AudioInfo_ = TAudioStreamInfo();
    return;
  }
  StreamCount_ = static_cast<int32_t>(fc->nb_streams);
  AudioStreamCount_ = 0;
  for (int32_t i = 0; i < StreamCount_; ++i) {
    if (AVStreamAt(fc->streams, i)->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    // This is the index among all streams of the container, not among the audio streams: with
    // video at 0 and sound at 1 it is 1.
    if (AudioStreamCount_ == 0) FirstAudioStream_ = i;
    ++AudioStreamCount_;
  }
  // Needs StreamCount_ and FirstAudioStream_ from above, since -1 is resolved through them.
  GetAudioStreamInfo(AudioInfo_, -1);
  TFileStreamInfo fileInfo;
  GetFileInfo(fileInfo);
  FileDuration_ = fileInfo.Duration;
}

// The info is reset first, so an early return leaves numbers of -1 and empty names. An index of -1
// means the first audio stream.
void TFFMpegAudio::GetAudioStreamInfo(TAudioStreamInfo& info, int32_t streamIndex) {
  info = TAudioStreamInfo();
  AVFormatContext* fc = Stream ? Stream->FormatContext() : nullptr;
  if (!fc) return;
  if (streamIndex == -1) streamIndex = FirstAudioStream_;
  if (streamIndex < 0 || streamIndex >= StreamCount_) return;
  AVStream* s = AVStreamAt(fc->streams, streamIndex);
  const AVCodecParameters* par = s->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_AUDIO) return;
  info.Language = GetMetadataTag(s->metadata, u"language", String());
  info.CodecName = CodecDisplayName(par);
  // A zero denominator would break the rescaling below. It is replaced in the stream itself: 5/0
  // becomes 5/5, one second per unit, and 0/0 becomes 0/1.
  if (s->time_base.den == 0) s->time_base.den = s->time_base.num != 0 ? s->time_base.num : 1;
  info.StartTime = s->start_time;
  info.StartTimeUs =
      s->start_time == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : ff::av_rescale_q(s->start_time, s->time_base, AV_TIME_BASE_Q);
  info.Duration = s->duration;
  // Duration stays in units of the stream's time base and DurationUs is in microseconds: 441000
  // units of 1/44100 s give 10000000. An unknown duration is AV_NOPTS_VALUE in both, not the -1 of
  // a missing stream.
  info.DurationUs =
      s->duration == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : ff::av_rescale_q(s->duration, s->time_base, AV_TIME_BASE_Q);
  info.BitRate = static_cast<int32_t>(static_cast<uint32_t>(par->bit_rate));
  info.Channels = par->ch_layout.nb_channels;
  info.SampleRate = par->sample_rate;
  info.SampleFormat = par->format;
}

void TFFMpegAudio::GetFileInfo(TFileStreamInfo& info) const {
  if (Stream)
    Stream->GetFileInfo(info);
  else
    info = TFileStreamInfo();
}

// With -1 the current stream is kept, or the first audio stream taken if none was chosen. Returns
// the index now in use, or -1 with the earlier choice unchanged.
int32_t TFFMpegAudio::SelectAudioStream(int32_t streamIndex) {
  if (!Stream || !Stream->IsOpen()) return -1;
  if (streamIndex == -1) {
    streamIndex = CurrentStream != -1 ? CurrentStream : FirstAudioStream_;
    if (streamIndex == -1) {
      Log(u"ffmpeg: No audio stream.");
      return -1;
    }
  }
  if (streamIndex < 0 || streamIndex >= StreamCount_) {
    Log(u"ffmpeg: Stream index is invalid (" + IntToStr(streamIndex) + u")");
    return -1;
  }
  if (AVStreamAt(Stream->FormatContext()->streams, streamIndex)->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    Log(u"ffmpeg: Stream is not audio stream (" + IntToStr(streamIndex) + u")");
    return -1;
  }
  // What the resampler holds belongs to the other stream and must not run into this one. The same
  // stream again keeps the last read and the resampler.
  if (streamIndex != CurrentStream) {
    ResetOutput();
    FreeResampler();
  }
  CurrentStream = streamIndex;
  // Until a stream is selected this is -1, and Seek then leaves the choice of stream to FFmpeg.
  SeekStream = streamIndex;
  return streamIndex;
}

// Runs once per opened file, at the first read, and fixes the stream decoded from then on. Later
// calls only report how that attempt went.
bool TFFMpegAudio::OpenDecoder() {
  TFFDecoderSlot& slot = Stream->Slot;
  if (slot.Opened) return slot.CodecContext != nullptr;
  // Set before the work, so that a failed attempt is not repeated at each read. Close replaces the
  // slot and so allows a new one.
  slot.Opened = true;
  TCodecContextPtr ctx = NewSlotCodecContext(slot, Stream->FormatContext(), SelectAudioStream(-1));
  if (!ctx) return false;
  CodecContext.reset();
  const AVCodec* decoder = ff::avcodec_find_decoder(ctx->codec_id);
  if (!decoder) {
    Log(u"ffmpeg: Unsupported codec (id=" + IntToStr(ctx->codec_id) + u") for input file stream #" +
        IntToStr(slot.StreamIndex));
    return false;
  }
  if (ff::avcodec_open2(ctx.get(), decoder, nullptr) < 0) {
    Log(u"ffmpeg: Error while opening codec for input file stream #" + IntToStr(slot.StreamIndex));
    return false;
  }
  // ReadPacket refuses a slot that lacks a packet or a codec context, so both must be there before
  // success is returned.
  if (!slot.Packet) slot.Packet.reset(ff::av_packet_alloc());
  if (!slot.Packet) return false;
  CodecContext = std::move(ctx);
  // The slot only borrows the context. CodecContext owns it, which is why Close clears this
  // pointer.
  slot.CodecContext = CodecContext.get();
  return true;
}

// Writes at offset, not at the end of Buffer: 0 starts a new read, and 512 bytes at offset 4096
// make DataSize_ 4608. A negative size is taken as an FFmpeg error code and handed back.
int32_t TFFMpegAudio::AppendSamples(const uint8_t* samples, int32_t size, int32_t offset) {
  if (size < 0) return size;
  const int64_t needed = static_cast<int64_t>(offset) + size;
  if (needed > INT32_MAX) return AVERROR(ENOMEM);
  // At least one byte is kept, so Data() is not null even when a frame yields no samples.
  if (Buffer.size() < static_cast<size_t>(std::max<int64_t>(needed, 1))) {
    try {
      Buffer.resize(static_cast<size_t>(std::max<int64_t>(needed, 1)));
    } catch (const std::bad_alloc&) {
      return AVERROR(ENOMEM);
    }
  }
  if (size > 0) std::memcpy(Buffer.data() + offset, samples, static_cast<size_t>(size));
  // Set again at each call, because the resize may have moved the buffer.
  Data_ = Buffer.data();
  DataSize_ = static_cast<int32_t>(needed);
  return size;
}

// Returns the number of bytes appended at offset, or a negative value on failure. Frames already
// in the output format are copied directly and others go through the resampler.
int32_t TFFMpegAudio::ConvertFrame(AVFrame* frame, int32_t offset) {
  const AVChannelLayout& fl = frame->ch_layout;
  // A cheap comparison of count, mask and order, so that the layout is checked and copied only
  // when it changes.
  if (fl.nb_channels != FrameLayoutChannels || LayoutMask(fl) != FrameLayoutMask ||
      static_cast<int32_t>(fl.order) != FrameLayoutOrder) {
    UninitLayout(FrameLayout);
    // An unusable layout, or one that names no speakers (a WAV file without
    // a channel mask), counts as the default one of its channel count.
    const bool copied = fl.order != AV_CHANNEL_ORDER_UNSPEC && ff::av_channel_layout_check(&fl) &&
                        ff::av_channel_layout_copy(&FrameLayout, &fl) >= 0;
    if (!copied) {
      UninitLayout(FrameLayout);
      ff::av_channel_layout_default(&FrameLayout, fl.nb_channels);
    }
    FrameLayoutChannels = fl.nb_channels;
    FrameLayoutMask = LayoutMask(fl);
    FrameLayoutOrder = static_cast<int32_t>(fl.order);
  }
  if (ff::av_channel_layout_compare(&FrameLayout, &SourceLayout) != 0 || frame->sample_rate != SourceRate ||
      frame->format != SourceFormat) {
    // The resampler was made for one input format, so a change in the middle of the stream needs a
    // new one. Before the first frame SourceLayout is empty and there is nothing to free.
    if (SourceLayout.nb_channels > 0) FreeResampler();
    UninitLayout(SourceLayout);
    ff::av_channel_layout_copy(&SourceLayout, &FrameLayout);
    SourceRate = frame->sample_rate;
    SourceFormat = frame->format;
  }
  if (OutLayout.nb_channels == 0) ff::av_channel_layout_default(&OutLayout, OutChannels_);
  const int32_t convertedFormat = ConvertedFormat(OutSampleFormat_, OutChannels_);
  // The direct copy reads only data[0], which in a planar frame of several channels is just the
  // first one. Comparing convertedFormat rules that case out.
  if (ff::av_channel_layout_compare(&OutLayout, &SourceLayout) == 0 && OutSampleRate_ == SourceRate &&
      OutSampleFormat_ == SourceFormat && convertedFormat == OutSampleFormat_ && !Resampler) {
    // Alignment 1 means no padding, so 1024 stereo S16 samples are exactly 4096 bytes.
    const int size = ff::av_samples_get_buffer_size(nullptr, fl.nb_channels, frame->nb_samples,
                                                    static_cast<AVSampleFormat>(frame->format), 1);
    if (size < 0) return size;
    return AppendSamples(frame->data[0], size, offset);
  }
  if (!Resampler) {
    SwrContext* made = nullptr;
    if (ff::swr_alloc_set_opts2(&made, &OutLayout, static_cast<AVSampleFormat>(convertedFormat), OutSampleRate_,
                                &SourceLayout, static_cast<AVSampleFormat>(SourceFormat), SourceRate, 0, nullptr) < 0)
      made = nullptr;
    TSwrContextPtr ctx(made);
    // A context that can't be initialised is dropped, so Resampler stays null and the next frame
    // tries again.
    if (ctx && ff::swr_init(ctx.get()) < 0) {
      Log(u"ffmpeg: swr_init() failed");
      ctx.reset();
    }
    Resampler = std::move(ctx);
    ResamplerFlushed = false;
  }
  if (!Resampler) {
    Log(u"ffmpeg: Can not resample");
    return -1;
  }
  if (SourceRate <= 0) return -1;
  // Room for everything the resampler can give for this input, including
  // what it holds back from earlier frames: nothing stays behind between
  // reads, so no sample is lost or repeated at block boundaries.
  int64_t count = static_cast<int64_t>(OutSampleRate_) * frame->nb_samples / SourceRate + ResamplerSlackSamples;
  // The larger estimate wins. For 1024 samples from 48000 to 44100 Hz the proportional count is
  // 940, and with the slack 1196.
  if (ff::swr_get_out_samples)
    count = std::max<int64_t>(count, ff::swr_get_out_samples(Resampler.get(), frame->nb_samples));
  // Samples of up to 8 channels of 8 bytes must stay inside an int.
  if (count > INT32_MAX / 64) return AVERROR(ENOMEM);
  const int bufferSize = ff::av_samples_get_buffer_size(nullptr, OutChannels_, static_cast<int>(count),
                                                        static_cast<AVSampleFormat>(convertedFormat), 0);
  if (bufferSize < 0) return bufferSize;
  if (ConvertBuffer.size() < static_cast<size_t>(bufferSize)) {
    // Grown with a margin, as FFmpeg's own fast allocation does, so that
    // frames of slowly growing sizes do not reallocate each time.
    try {
      // A need of 4864 bytes allocates 4864 + 304 + 32 = 5200. The old contents are already in
      // Buffer and may be lost.
      ConvertBuffer.assign(static_cast<size_t>(bufferSize) + bufferSize / 16 + 32, 0);
    } catch (const std::bad_alloc&) {
      Log(u"ffmpeg: no memory for the resampler's output");
      return AVERROR(ENOMEM);
    }
  }
  const int32_t frameBytes = OutChannels_ * BytesPerSample_;
  // extended_data lists the planes even when there are more channels than data[] has entries for.
  const uint8_t** in = const_cast<const uint8_t**>(frame->extended_data);
  int32_t inCount = frame->nb_samples;
  int32_t appended = 0;
  for (;;) {
    // One pointer is enough, because the resampler writes the packed form even when planar output
    // is wanted.
    uint8_t* out = ConvertBuffer.data();
    const int converted = ff::swr_convert(Resampler.get(), &out, static_cast<int>(count), in, inCount);
    if (converted < 0) {
      Log(u"ffmpeg: swr_convert() failed");
      return converted;
    }
    const int32_t r = AppendSamples(ConvertBuffer.data(), converted * frameBytes, offset + appended);
    if (r < 0) return r;
    appended += r;
    // A full output may leave samples in the resampler: take them too, with
    // no further input (an empty input is not the end-of-stream flush).
    if (converted < count) break;
    inCount = 0;
  }
  return appended;
}

// Delivers the resampler's tail as a read of its own, at most once per resampler. This read has no
// packet behind it, so FrameTime_ and the packet times stay unknown.
bool TFFMpegAudio::FlushResampler() {
  if (!Resampler || ResamplerFlushed || ConvertBuffer.empty() || BytesPerSample_ <= 0) return false;
  ResamplerFlushed = true;
  ResetOutput();
  const int32_t frameBytes = OutChannels_ * BytesPerSample_;
  // No new size is worked out: the buffer left by earlier frames sets how much each round takes,
  // 5200 bytes being 1300 stereo S16 samples.
  const int count = static_cast<int>(ConvertBuffer.size() / static_cast<size_t>(std::max(frameBytes, 1)));
  if (count < 1) return false;
  int32_t size = 0;
  for (;;) {
    uint8_t* out = ConvertBuffer.data();
    // Null input tells the resampler that the stream is over, so it gives out what its filter held
    // back. The loop runs until nothing more comes.
    const int converted = ff::swr_convert(Resampler.get(), &out, count, nullptr, 0);
    if (converted <= 0) break;
    const int32_t r = AppendSamples(ConvertBuffer.data(), converted * frameBytes, size);
    if (r < 0) return false;
    size += r;
  }
  if (size <= 0) return false;
  FinishRead();
  return true;
}

// The common end of a successful read. It must run once, after the last append, since the place of
// each plane depends on the total number of frames.
void TFFMpegAudio::FinishRead() {
  if (IsPlanarOutput(OutSampleFormat_, OutChannels_))
    InterleavedToPlanes(Buffer.data(), DataSize_, OutChannels_, BytesPerSample_);
  const double divisor = static_cast<double>(BytesPerSample_) * OutSampleRate_ * OutChannels_;
  // 4096 bytes of stereo S16 at 44100 Hz last 4096 * 1000000 / 176400, rounded to 23220
  // microseconds.
  DataDuration_ = divisor > 0 ? static_cast<int64_t>(std::nearbyint(DataSize_ * 1000000.0 / divisor)) : 0;
  HasFrame_ = true;
  ++FramesRead_;
}

// Returns false at the end of the stream and on errors alike; CanReadOn helps to tell them apart.
bool TFFMpegAudio::ReadNextFrame() {
  if (!Stream || !Stream->IsOpen()) return false;
  if (Stream->EndOfStream && Stream->ReadFailed) return false;
  if (!OpenDecoder()) return false;
  if (!Frame) Frame.reset(ff::av_frame_alloc());
  if (!Frame) return false;
  ResetOutput();
  TFFDecoderSlot& slot = Stream->Slot;
  int r = 0;
  for (;;) {
    // At the end of the file the first failed read sends the decoder an empty packet, so its
    // delayed frames still come out. EndOfStream is set once those are drained, and only then is
    // the resampler flushed.
    if (!Stream->ReadPacket(Stream->FormatContext(), slot)) {
      // The samples the resampler held back are the last of the stream.
      return Stream->EndOfStream && FlushResampler();
    }
    r = ff::avcodec_receive_frame(CodecContext.get(), Frame.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
      // The decoder wants more input. ReadPacket hands back a pending packet unchanged, so without
      // the release the loop would never advance.
      Stream->ReleasePacket(slot);
      continue;
    }
    break;
  }
  if (r < 0) return false;
  // The packet stays pending until the decoder asks for input: a packet that
  // decodes to several frames delivers them in the following reads.
  const AVPacket* packet = slot.Packet.get();
  // The decoding time is preferred, with the presentation time as the fallback.
  const int64_t t = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  if (t == AV_NOPTS_VALUE || packet->stream_index < 0 ||
      packet->stream_index >= static_cast<int32_t>(Stream->FormatContext()->nb_streams)) {
    FrameTime_ = AV_NOPTS_VALUE;
  } else {
    const AVStream* s = AVStreamAt(Stream->FormatContext()->streams, packet->stream_index);
    const int64_t start = s->start_time;
    // With a time base of 1/1000 s, a start of 500 and a packet at 1500 the result is 1000000
    // microseconds. Several frames from one packet all get that packet's time.
    FrameTime_ = ff::av_rescale_q(start != AV_NOPTS_VALUE ? t - start : t, s->time_base, AV_TIME_BASE_Q);
  }
  PacketDTS_ = packet->dts;
  PacketPTS_ = packet->pts;
  LastConverted = ConvertFrame(Frame.get(), 0);
  PacketStreamIndex_ = packet->stream_index;
  if (LastConverted < 0) {
    // A conversion that failed part of the way may already have appended samples, and these must
    // not be delivered.
    Data_ = nullptr;
    DataSize_ = 0;
    return false;
  }
  FinishRead();
  return true;
}

// True does not promise a frame: when decoding ends before the time is reached the result is still
// true, with HasFrame false.
bool TFFMpegAudio::Seek(int64_t time) {
  if (!Stream) return false;
  // For these two codecs a frame is read first if nothing was decoded yet. That opens the decoder
  // and selects the stream, so the seek below has both a context to flush and a stream index.
  if (!Frame && !CodecContext && (AudioInfo_.CodecName == u"MP2" || AudioInfo_.CodecName == u"AC3")) ReadNextFrame();
  const bool ok = Stream->Seek(CodecContext.get(), SeekStream, time);
  // What the resampler holds belongs to the old position.
  FreeResampler();
  ResetOutput();
  // A failed seek to 0 is accepted while nothing has been read, as the stream is still at its
  // start.
  if (!ok && !(FramesRead_ == 0 && time == 0)) return false;
  for (;;) {
    if (!ReadNextFrame()) return true;
    // For a time of 50000 and frames of 23220 microseconds from 0, the second ends at 46440 and is
    // passed over. The third ends at 69660, so the loop stops there. Without a frame time there is
    // nothing to compare, and the first frame is accepted.
    if (Stream->EndOfStream || time < 1 || FrameTime_ == AV_NOPTS_VALUE) return true;
    // Stop at the frame that holds the time, not the one after it.
    if (time < FrameTime_ + std::max<int64_t>(DataDuration_, 1)) return true;
  }
}
