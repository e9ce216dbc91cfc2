#include "media/ffmpeg/FFMpegAudioSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/log/tqLog.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegDll2.h"

namespace {

TOpenAudioSourceFunc PreviousOpenHook = nullptr;

// Reads of the decoder that may fail one after another within one block
// before the source gives an empty block.
constexpr int32_t kMaxFailedReads = 1024;

// Room beyond the proportional count of a resampler's output: its filter
// holds back and releases up to a few hundred frames around each block.
constexpr int64_t kResamplerSlackFrames = 256;

// Speaker positions 18 to 24 sit at FFmpeg's bits 29 to 35.
constexpr int kHighPositions = 18;
constexpr int kHighShift = 11;

uint64_t PositionBit(int position) {
  return uint64_t{1} << (position < kHighPositions ? position : position + kHighShift);
}

}  // namespace

int32_t AudioFormatToAVSampleFormat(const TSampleType& type) {
  const bool planar = (type.SampleFlags & sfPlanar) != 0;
  if (type.SampleFlags & sfFloat) {
    if (type.BitsPerSample == 32) return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    if (type.BitsPerSample == 64) return planar ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_DBL;
    return -1;
  }
  if (!(type.SampleFlags & sfSigned)) {
    if (type.BitsPerSample == 8) return planar ? AV_SAMPLE_FMT_U8P : AV_SAMPLE_FMT_U8;
    return -1;
  }
  switch (type.BitsPerSample) {
    case 16:
      return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    case 32:
      return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
    case 64:
      return planar ? AV_SAMPLE_FMT_S64P : AV_SAMPLE_FMT_S64;
    default:
      return -1;
  }
}

TSampleType AVSampleFormatToSampleType(int32_t format) {
  switch (format) {
    case AV_SAMPLE_FMT_U8:
      return {8, 0};
    case AV_SAMPLE_FMT_S16:
      return {16, sfSigned};
    case AV_SAMPLE_FMT_S32:
      return {32, sfSigned};
    case AV_SAMPLE_FMT_FLT:
      return {32, sfSigned | sfFloat};
    case AV_SAMPLE_FMT_DBL:
      return {64, sfSigned | sfFloat};
    case AV_SAMPLE_FMT_U8P:
      return {8, sfPlanar};
    case AV_SAMPLE_FMT_S16P:
      return {16, sfSigned | sfPlanar};
    case AV_SAMPLE_FMT_S32P:
      return {32, sfSigned | sfPlanar};
    case AV_SAMPLE_FMT_FLTP:
      return {32, sfSigned | sfFloat | sfPlanar};
    case AV_SAMPLE_FMT_DBLP:
      return {64, sfSigned | sfFloat | sfPlanar};
    case AV_SAMPLE_FMT_S64:
      return {64, sfSigned};
    case AV_SAMPLE_FMT_S64P:
      return {64, sfSigned | sfPlanar};
    default:
      return {0, 0};
  }
}

uint64_t SpeakersToChannelLayout(const TChannelSet& channels) {
  uint64_t mask = 0;
  for (int p = 0; p <= 24; ++p)
    if (channels.Speakers & (1u << p)) mask |= PositionBit(p);
  return mask;
}

TChannelSet ChannelLayoutToSpeakers(uint64_t mask) {
  uint32_t speakers = 0;
  for (int p = 0; p <= 24; ++p)
    if (mask & PositionBit(p)) speakers |= 1u << p;
  return ChannelSetFromSpeakers(speakers);
}

TAudioFormat FFMpegAudioFormat(const TFFMpegAudio* decoder) {
  TAudioFormat f;
  f.SampleRate = decoder->OutSampleRate();
  const TSampleType type = AVSampleFormatToSampleType(decoder->OutSampleFormat());
  f.BitsPerSample = type.BitsPerSample;
  f.SampleFlags = type.SampleFlags;
  if (decoder->OutChannels() == 1)
    f.Channels = MonoChannelSet;
  else if (decoder->OutChannels() == 2)
    f.Channels = StereoChannelSet;
  return f;
}

bool IsPlanarFormat(const TAudioFormat& format) { return (format.SampleFlags & sfPlanar) != 0; }

bool IsFFMpegAvailable() { return LoadFFmpeg(0); }

// ---- TFFMpegAudioSource ----

TFFMpegAudioSource::TFFMpegAudioSource(TFFMpegAudio* decoder, TStream* stream, double positionMs)
    : TBlockAudioSource(FFMpegAudioFormat(decoder), decoder->FileDuration() / 1000.0, positionMs),
      Stream(TRefPtr<TStream>::Adopt(stream)),
      Decoder(TRefPtr<TFFMpegAudio>::Adopt(decoder)) {
  if (positionMs <= 0) return;
  const int64_t time = static_cast<int64_t>(std::nearbyint(positionMs * 1000.0));
  if (!Decoder->Seek(time)) {
    SeekFailed = true;
    return;
  }
  // The seek stops in the frame that holds the time: its samples from the
  // time on are the first ones delivered, so the source starts on the very
  // sample its Position names.
  if (!Decoder->HasFrame() || !Decoder->Data() || BytesPerFrame <= 0) return;
  const int64_t frames = Decoder->DataSize() / BytesPerFrame;
  int64_t skip = 0;
  if (Decoder->FrameTime() != AV_NOPTS_VALUE && time > Decoder->FrameTime())
    skip = static_cast<int64_t>(std::nearbyint(static_cast<double>(time - Decoder->FrameTime()) * Format.SampleRate /
                                               static_cast<double>(AV_TIME_BASE)));
  skip = std::clamp<int64_t>(skip, 0, frames);
  StartData_ = Decoder->Data() + skip * BytesPerFrame;
  StartSize_ = static_cast<int32_t>((frames - skip) * BytesPerFrame);
}

void TFFMpegAudioSource::Cleanup() {
  Decoder.reset();
  Stream.reset();
  TBlockAudioSource::Cleanup();
}

int32_t TFFMpegAudioSource::ReadBlock(const uint8_t*& block) {
  if (!Decoder) return -1;
  if (StartData_) {
    block = std::exchange(StartData_, nullptr);
    if (StartSize_ > 0) return std::exchange(StartSize_, 0);
  }
  // A packet that does not decode (damaged data) is skipped: an empty block
  // would end a converter over this source, or leave a gap in a mix, with
  // the rest of the file still to come. Only the end of the material, or a
  // stream that keeps failing, gives one.
  for (int32_t tries = 0; tries < kMaxFailedReads; ++tries) {
    if (Decoder->ReadNextFrame()) {
      if (Decoder->DataSize() <= 0) continue;
      block = Decoder->Data();
      return Decoder->DataSize();
    }
    if (!Decoder->CanReadOn()) break;
  }
  return 0;
}

// ---- TFFMpegAudioConverter ----

TFFMpegAudioConverter::TFFMpegAudioConverter(TAudioSource* source, const TAudioFormat& target)
    : TBlockAudioSource(target, source->DurationMs, source->GetPositionMs()),
      Source(TRefPtr<TAudioSource>::Adopt(source)) {
  MakeRatio(source->Format.SampleRate, target.SampleRate, InUnits, OutUnits);
  int32_t srcFrames = 0, dstFrames = 0;
  if (!TAudioResampler::BlockFrames(source->Format.SampleRate, target.SampleRate, srcFrames, dstFrames)) return;
  if (source->BytesPerFrame <= 0 || BytesPerFrame <= 0) return;
  InBytes = srcFrames * source->BytesPerFrame;
  OutBytes = dstFrames * BytesPerFrame;
  InBuf.resize(static_cast<size_t>(InBytes));
  OutBuf.resize(static_cast<size_t>(OutBytes));
  AVChannelLayout outLayout = {}, inLayout = {};
  if (ff::av_channel_layout_from_mask(&outLayout, SpeakersToChannelLayout(target.Channels)) < 0 ||
      ff::av_channel_layout_from_mask(&inLayout, SpeakersToChannelLayout(source->Format.Channels)) < 0) {
    ff::av_channel_layout_uninit(&outLayout);
    ff::av_channel_layout_uninit(&inLayout);
    return;
  }
  SwrContext* made = nullptr;
  if (ff::swr_alloc_set_opts2(&made, &outLayout, static_cast<AVSampleFormat>(AudioFormatToAVSampleFormat(target)),
                              target.SampleRate, &inLayout,
                              static_cast<AVSampleFormat>(AudioFormatToAVSampleFormat(source->Format)),
                              source->Format.SampleRate, 0, nullptr) < 0)
    made = nullptr;
  SwrCtx.reset(made);
  ff::av_channel_layout_uninit(&outLayout);
  ff::av_channel_layout_uninit(&inLayout);
  if (SwrCtx && ff::swr_init(SwrCtx.get()) < 0) {
    GetDebugLog()->Add(u"ffmpeg: swr_init() failed");
    SwrCtx.reset();
  }
  // No silent priming block: it would delay the output by the resampler's
  // filter length and add samples that the material does not have.
}

TAudioSource* TFFMpegAudioConverter::DetachSource() { return Source.release(); }

void TFFMpegAudioConverter::Cleanup() {
  Source.reset();
  SwrCtx.reset();
  TBlockAudioSource::Cleanup();
}

bool TFFMpegAudioConverter::Convert(const uint8_t* input, int32_t frames) {
  const size_t frameBytes = static_cast<size_t>(BytesPerFrame);
  for (;;) {
    int64_t room = static_cast<int64_t>(frames) * OutUnits / std::max(InUnits, 1) + kResamplerSlackFrames;
    if (ff::swr_get_out_samples) room = std::max<int64_t>(room, ff::swr_get_out_samples(SwrCtx.get(), frames));
    room = std::min<int64_t>(room, INT32_MAX / 64);
    const size_t old = Pending_.size();
    Pending_.resize(old + static_cast<size_t>(room) * frameBytes);
    uint8_t* out = Pending_.data() + old;
    const uint8_t* in = input;
    const int got = ff::swr_convert(SwrCtx.get(), &out, static_cast<int>(room), input ? &in : nullptr, frames);
    Pending_.resize(old + static_cast<size_t>(std::max(got, 0)) * frameBytes);
    if (got < 0) {
      GetDebugLog()->Add(u"ffmpeg: swr_convert() failed");
      return false;
    }
    OutFrames += got;
    // The input is consumed in the first call; a full output means more may
    // be waiting inside the resampler (a flush runs until it gives nothing).
    if (input && got < room) return true;
    if (!input && got == 0) return true;
    frames = 0;
  }
}

void TFFMpegAudioConverter::Finish() {
  Flushed = true;
  Convert(nullptr, 0);
  // The resampler's own rounding at the end may differ by a frame from what
  // the input length implies: cut or pad to the exact count.
  const int64_t expected = (InFrames * OutUnits + InUnits - 1) / std::max(InUnits, 1);
  const size_t frameBytes = static_cast<size_t>(BytesPerFrame);
  if (OutFrames > expected) {
    const size_t cut =
        std::min(static_cast<size_t>(OutFrames - expected) * frameBytes, Pending_.size() - PendingStart_);
    Pending_.resize(Pending_.size() - cut);
  } else if (OutFrames < expected) {
    Pending_.resize(Pending_.size() + static_cast<size_t>(expected - OutFrames) * frameBytes, 0);
  }
  OutFrames = expected;
}

int32_t TFFMpegAudioConverter::ReadBlock(const uint8_t*& block) {
  if (!SwrCtx || InBuf.empty() || OutBuf.empty() || !Source) return 0;
  const int32_t srcFrameBytes = Source->BytesPerFrame;
  while (!Flushed && Pending_.size() - PendingStart_ < static_cast<size_t>(OutBytes)) {
    const int32_t n = Source->Read(InBuf.data(), InBytes - 1, InBytes);
    const int32_t frames = n > 0 ? n / srcFrameBytes : 0;
    if (frames < 1) {
      // The source has nothing more: what the resampler holds comes now.
      Finish();
      break;
    }
    InFrames += frames;
    if (!Convert(InBuf.data(), frames)) return 0;
  }
  const size_t available = Pending_.size() - PendingStart_;
  const int32_t n = static_cast<int32_t>(std::min(available, static_cast<size_t>(OutBytes)));
  if (n <= 0) return 0;
  std::memcpy(OutBuf.data(), Pending_.data() + PendingStart_, static_cast<size_t>(n));
  PendingStart_ += static_cast<size_t>(n);
  if (PendingStart_ == Pending_.size()) {
    Pending_.clear();
    PendingStart_ = 0;
  } else if (PendingStart_ >= static_cast<size_t>(OutBytes) * 4) {
    Pending_.erase(Pending_.begin(), Pending_.begin() + static_cast<ptrdiff_t>(PendingStart_));
    PendingStart_ = 0;
  }
  block = OutBuf.data();
  return n;
}

// ---- openers and the converter hook ----

TAudioSource* OpenFFMpegAudioSource(TStream* stream, const String& name, bool ownsStream, double positionMs) {
  if (!stream || !IsFFMpegAvailable()) return nullptr;
  TRefPtr<TFFMpegAudio> decoder = MakeRef<TFFMpegAudio>();
  if (!decoder->Open(stream, name, true)) return nullptr;
  // A file without sound is no audio source, whatever its duration.
  if (decoder->AudioStreamCount() < 1) return nullptr;
  if (positionMs * 1000.0 >= static_cast<double>(decoder->FileDuration())) return nullptr;
  const TAudioFormat format = FFMpegAudioFormat(decoder.get());
  if (IsPlanarFormat(format) || GetBytesPerFrame(format) <= 0 || format.SampleRate <= 0) return nullptr;
  // The source holds a reference of its own; the caller's goes with success
  // when it was handed over.
  TRefPtr<TFFMpegAudioSource> source = TRefPtr<TFFMpegAudioSource>::Adopt(
      new TFFMpegAudioSource(decoder.release(), TRefPtr<TStream>::Share(stream).release(), positionMs));
  if (source->SeekFailed) return nullptr;
  // The reference the caller handed over is not needed beside the source's.
  if (ownsStream) TRefObject::Free(stream);
  return source.release();
}

TAudioSource* FFMpegOpenHook(TStream* stream, const String& name, bool ownsStream, double positionMs) {
  return OpenWithChain(OpenFFMpegAudioSource, PreviousOpenHook, stream, name, ownsStream, positionMs);
}

TAudioSource* FFMpegConvertHook(TAudioSource* source, const TAudioFormat& target) {
  if (!source) return nullptr;
  if (IsPlanarFormat(source->Format) || IsPlanarFormat(target)) return nullptr;
  if (!IsFFMpegAvailable()) return nullptr;
  // Sample types and channel sets FFmpeg has no name for are not converted.
  if (AudioFormatToAVSampleFormat(source->Format) < 0 || AudioFormatToAVSampleFormat(target) < 0) return nullptr;
  if (SpeakersToChannelLayout(source->Format.Channels) == 0 || SpeakersToChannelLayout(target.Channels) == 0)
    return nullptr;
  TRefPtr<TFFMpegAudioConverter> converter = MakeRef<TFFMpegAudioConverter>(source, target);
  if (!converter->SwrCtx) {
    // The source stays the caller's.
    converter->DetachSource();
    return nullptr;
  }
  return converter.release();
}

void InitFFMpegAudioSourceUnit() {
  PreviousOpenHook = OpenAudioSourceHook;
  OpenAudioSourceHook = FFMpegOpenHook;
  ConvertAudioSourceHook = FFMpegConvertHook;
}
