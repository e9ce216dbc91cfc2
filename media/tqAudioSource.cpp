/*
 * Turns streams into pull-driven audio and adapts that audio to a required format. A consumer
 * calls Read, which asks ReadData for bytes and advances Position; block-based sources fill a
 * block in ReadBlock and hand it out piecemeal. Converters are sources too, each owning the source
 * it wraps, so a read travels down the chain to the stream and the samples come back up. Opening
 * tries the installed hook first and then the WAV reader. Ownership passes with the pointers, so a
 * failed conversion has already freed its input.
 */
#include "media/tqAudioSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/base/zqTypes.h"
#include "core/log/tqLog.h"

// Both hooks may be null: opening then goes straight to the WAV reader, and conversion is left
// with the built-in mono doubling and 16-bit stereo rate change.
TOpenAudioSourceFunc OpenAudioSourceHook = nullptr;
TConvertAudioSourceFunc ConvertAudioSourceHook = nullptr;

// ---- format helpers ----

int32_t GetBytesPerFrame(const TAudioFormat& format) {
  // Multiplied in 64 bits so that a huge width or channel count cannot wrap. 16 bits x 2 channels
  // gives 32 bits and 4 bytes; 12 bits x 1 channel rounds up to 2 bytes. The 0 for an empty format
  // is what callers test before dividing.
  const int64_t bits = static_cast<int64_t>(format.BitsPerSample) * format.Channels.Count;
  if (bits <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>((bits + 7) / 8, INT32_MAX));
}

bool SameAudioFormat(const TAudioFormat& a, const TAudioFormat& b) {
  return a.SampleRate == b.SampleRate && a.BitsPerSample == b.BitsPerSample && a.SampleFlags == b.SampleFlags &&
         a.Channels.Speakers == b.Channels.Speakers;
}

TSampleType MakeSampleType(int32_t bits, TSampleFlags flags) { return TSampleType{bits, flags}; }

TChannelSet ChannelSetFromSpeakers(uint32_t speakers) {
  // Masked before counting, so Count agrees with the bits kept in Speakers.
  speakers &= AllSpeakersMask;
  return TChannelSet{static_cast<int32_t>(__builtin_popcount(speakers)), speakers};
}

TAudioFormat MakeStereoFormat(const TAudioFormat& format) {
  TAudioFormat f = format;
  f.Channels = StereoChannelSet;
  return f;
}

TAudioFormat FormatWithRate(const TAudioFormat& format, int32_t rate) {
  TAudioFormat f = format;
  f.SampleRate = rate;
  return f;
}

TAudioFormat MakeMixFormat(int32_t rate) { return TAudioFormat{rate, 16, sfSigned, StereoChannelSet}; }

double AudioBytesToMs(const TAudioFormat& format, int64_t bytes) {
  const int32_t bpf = GetBytesPerFrame(format);
  if (bpf <= 0 || format.SampleRate <= 0) return 0;
  // The integer division drops a partial frame before the conversion: at 44100 Hz with 4-byte
  // frames, 176403 bytes count as 44100 frames, exactly 1000 ms.
  return static_cast<double>(bytes / bpf) * 1000.0 / format.SampleRate;
}

int32_t GreatestCommonDivisor(int32_t a, int32_t b) {
  // 64-bit values because the magnitude of INT32_MIN does not fit in 32 bits. For 44100 and 48000
  // the remainders run 44100, 3900, 1200, 300, 0, which leaves 300.
  int64_t x = std::llabs(a), y = std::llabs(b);
  while (y != 0) {
    const int64_t t = x % y;
    x = y;
    y = t;
  }
  return static_cast<int32_t>(std::min<int64_t>(x, INT32_MAX));
}

void MakeRatio(int32_t a, int32_t b, int32_t& outA, int32_t& outB) {
  // INT32_MIN is excluded because negating it would overflow.
  if (b < 0 && a != INT32_MIN && b != INT32_MIN) {
    a = -a;
    b = -b;
  }
  if (b != 1) {
    const int32_t g = GreatestCommonDivisor(a, b);
    // The test also keeps a zero divisor out: the pair 0, 0 has divisor 0 and passes through
    // unchanged.
    if (g > 1) {
      a /= g;
      b /= g;
    }
  }
  outA = a;
  outB = b;
}

void ResampleLinear16(const int16_t* src, int16_t* dst, int32_t srcFrames, int32_t dstFrames) {
  if (srcFrames < 1 || dstFrames < 1) return;
  // The step is in 1/256ths of an input frame. Stretching 3 frames to 5 gives 2 x 256 / 4 = 128,
  // so output frame 1 lies halfway between input frames 0 and 1, and output frame 4 lands on input
  // frame 2. A single output frame takes step 0 and copies the first input frame.
  const float step = dstFrames < 2 ? 0.0f
                                   : static_cast<float>(static_cast<double>(srcFrames - 1) * 256.0) /
                                         static_cast<float>(dstFrames - 1);
  for (int32_t i = 0; i < dstFrames; ++i) {
    const int64_t p = static_cast<int64_t>(std::nearbyint(static_cast<float>(i) * step));
    // Float rounding may push the position past the end, so the frame index is held at the last
    // input frame.
    const int64_t f = std::min<int64_t>(p / 256, srcFrames - 1);
    const int32_t r = static_cast<int32_t>(p % 256);
    const int16_t* s = src + 2 * f;
    int16_t* d = dst + 2 * static_cast<int64_t>(i);
    // The last input frame has no successor to blend with; reading s[c + 2] there would run past
    // the buffer.
    if (r == 0 || f + 1 >= srcFrames) {
      d[0] = s[0];
      d[1] = s[1];
    } else {
      // The blend lies between the two neighbouring samples, so narrowing to 16 bits loses
      // nothing. The product is at most 255 x 65535 in magnitude and fits an int.
      for (int c = 0; c < 2; ++c) d[c] = static_cast<int16_t>(s[c] + r * (s[c + 2] - s[c]) / 256);
    }
  }
}

// ---- TAudioSource ----

namespace {

// A frame count as a 64-bit integer, ties to even; clamped far inside the
// range so that the byte count cannot overflow.
int64_t RoundFrames(double frames) {
  // Only NaN differs from itself; it must be caught here because clamping would let it through to
  // the integer cast.
  if (!(frames == frames)) return 0;
  constexpr double limit = 1e15;
  frames = std::clamp(frames, -limit, limit);
  return static_cast<int64_t>(std::nearbyint(frames));
}

}  // namespace

TAudioSource::TAudioSource(const TAudioFormat& format, double durationMs, double positionMs)
    : Format(format), BytesPerFrame(GetBytesPerFrame(format)) {
  // MsToBytes needs Format and BytesPerFrame, which the initialiser list has set by now. At 44100
  // Hz with 4-byte frames, 10 ms becomes 441 frames and Position 1764.
  Position = MsToBytes(positionMs);
  SetDurationMs(durationMs);
}

int32_t TAudioSource::Read(void* buffer, int32_t bufferHigh, int32_t count) {
  // bufferHigh is an index, not a size, hence the + 1. ReadData implementations may rely on count
  // being positive and within the buffer when called through here.
  count = std::min(count, bufferHigh < 0 ? 0 : bufferHigh + 1);
  if (count <= 0 || !buffer) return 0;
  const int32_t n = ReadData(buffer, bufferHigh, count);
  // A zero or negative answer goes back to the caller unchanged and leaves Position alone.
  if (n > 0) Position += n;
  return n;
}

int64_t TAudioSource::MsToBytes(double ms) const {
  return RoundFrames(static_cast<double>(Format.SampleRate) * ms / 1000.0) * BytesPerFrame;
}

double TAudioSource::BytesToMs(int64_t bytes) const { return AudioBytesToMs(Format, bytes); }

void TAudioSource::SetDurationMs(double ms) {
  DurationMs = ms;
  // Size is rounded to whole frames while DurationMs keeps the exact value given, so the two can
  // differ by a fraction of a frame.
  Size = MsToBytes(ms);
}

// ---- TBlockAudioSource ----

int32_t TBlockAudioSource::ReadData(void* buffer, int32_t /*bufferHigh*/, int32_t count) {
  // Position is moved only for the duration of ReadBlock and put back at the end, because Read
  // adds the delivered count itself. Leaving it advanced would count the same bytes twice.
  const int64_t p = Position;
  int32_t delivered = 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // The rest of a block survives between calls: with a 4096-byte block and a 1000-byte request,
    // 3096 bytes wait in BlockPtr and BlockLeft for the next one.
    if (BlockLeft > 0) {
      const int32_t n = std::min(BlockLeft, count);
      std::memcpy(out + delivered, BlockPtr, static_cast<size_t>(n));
      BlockPtr += n;
      BlockLeft -= n;
      count -= n;
      delivered += n;
      if (count == 0) break;
    }
    if (BlockLeft == 0) {
      Position = p + delivered;
      BlockPtr = nullptr;
      BlockLeft = ReadBlock(BlockPtr);
      if (BlockLeft > 0 && !BlockPtr) BlockLeft = -1;  // a producer that lied about its block
    }
    // A 0 from the producer ends only this call, and the next one asks again. A negative value
    // stays in BlockLeft, so the producer is not asked any more.
    if (BlockLeft <= 0) break;
  }
  Position = p;
  return delivered;
}

// ---- WAV ----

namespace {

bool ReadTag(TStream* stream, const char* tag) {
  char got[4];
  if (stream->Read(got, 4, 4) != 4) return false;
  return std::memcmp(got, tag, 4) == 0;
}

uint32_t ReadU32(TStream* stream) { return stream->ReadCardinal(); }
uint16_t ReadU16(TStream* stream) { return stream->ReadWord(); }

bool ValidSampleWidth(int32_t tag, int32_t bits) {
  switch (tag) {
    case WaveFormatPCM:
      return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case WaveFormatFloat:
      return bits == 32 || bits == 64;
    default:
      return bits >= 1 && bits <= 64;
  }
}

// The header as it stands, or 0; the caller restores the position.
int32_t ParseWavHeader(TStream* stream, int64_t start, int64_t size, TWavInfo& info) {
  // 36 bytes are the RIFF header (12), the chunk header of "fmt " (8) and its smallest contents
  // (16). The "fmt " chunk has to come directly after "WAVE".
  if (size <= start + 36) return 0;
  stream->SetPosition(start);
  if (!ReadTag(stream, "RIFF")) return 0;
  stream->SetPosition(start + 8);
  if (!ReadTag(stream, "WAVE") || !ReadTag(stream, "fmt ")) return 0;
  const int64_t fmtSize = ReadU32(stream);
  if (fmtSize < 16 || start + 20 + fmtSize > size) return 0;
  const int32_t tag = ReadU16(stream);
  const int32_t channels = ReadU16(stream);
  TAudioFormat format;
  if (channels == 1)
    format.Channels = MonoChannelSet;
  else if (channels == 2)
    format.Channels = StereoChannelSet;
  else
    return 0;
  const uint32_t rate = ReadU32(stream);
  if (rate < 1 || rate > static_cast<uint32_t>(MaxWavSampleRate)) return 0;
  format.SampleRate = static_cast<int32_t>(rate);
  // Skips the byte rate and block alignment fields, which are not used; the frame size is computed
  // from width and channels instead.
  stream->SetPosition(start + 34);
  format.BitsPerSample = ReadU16(stream);
  if (!ValidSampleWidth(tag, format.BitsPerSample)) return 0;
  // 8-bit PCM is unsigned; every wider PCM sample is signed.
  if (tag == WaveFormatFloat)
    format.SampleFlags = sfSigned | sfFloat;
  else if (tag == WaveFormatPCM && format.BitsPerSample == 8)
    format.SampleFlags = 0;
  else
    format.SampleFlags = sfSigned;
  // Chunks are word-aligned: an odd size is followed by a pad byte.
  int64_t pos = start + 20 + fmtSize + (fmtSize & 1);
  // Each round moves on by at least the 8-byte chunk header, so the walk ends. A 27-byte chunk
  // advances pos by 8 + 27 + 1 = 36. The 32-bit sizes are held in 64 bits, so adding them cannot
  // wrap.
  while (pos + 8 <= size) {
    stream->SetPosition(pos);
    // The tag has to be read before the size, since each read moves the stream on.
    const bool isData = ReadTag(stream, "data");
    const int64_t chunkSize = ReadU32(stream);
    if (isData) {
      // A "data" chunk that claims more bytes than the stream has rejects the whole header rather
      // than being cut short.
      if (pos + 8 + chunkSize > size) return 0;
      info.Format = format;
      info.DataOffset = pos + 8;
      info.DataSize = chunkSize;
      return tag;
    }
    pos += 8 + chunkSize + (chunkSize & 1);
  }
  return 0;
}

}  // namespace

int64_t StreamPositionOf(TStream* stream) {
  if (!stream) return -1;
  try {
    return stream->GetPosition();
  } catch (...) {
    LogSwallowedException(u"Reading an audio stream's position", u"taken as unknown (-1)");
    return -1;
  }
}

void RestoreStreamPosition(TStream* stream, int64_t position) {
  // Accepts the -1 of StreamPositionOf and does nothing, so callers can save and restore without
  // checking in between.
  if (!stream || position < 0) return;
  try {
    stream->SetPosition(position);
  } catch (...) {
    LogSwallowedException(u"Putting an audio stream back to " + Int64ToStr(position), u"the stream stays where it is");
  }
}

int32_t ReadWavHeader(TStream* stream, TWavInfo& info) {
  const int64_t start = StreamPositionOf(stream);
  if (start < 0) return 0;
  int32_t tag = 0;
  // Parsed into a local so that info stays untouched on failure. On success the stream is left
  // inside the header, and the WAV source seeks to the samples itself.
  TWavInfo found;
  try {
    tag = ParseWavHeader(stream, start, stream->GetSize(), found);
  } catch (...) {
    LogSwallowedException(u"Reading a WAV header", u"the stream is no WAV source");
    tag = 0;
  }
  if (tag == 0) {
    RestoreStreamPosition(stream, start);
    return 0;
  }
  info = found;
  return tag;
}

TWavAudioSource::TWavAudioSource(TStream* stream, const TWavInfo& info, double positionMs)
    : TBlockAudioSource(info.Format, AudioBytesToMs(info.Format, info.DataSize), positionMs),
      Stream(TRefPtr<TStream>::Adopt(stream)) {
  DataEnd = info.DataOffset + info.DataSize;
  // Keeps the start inside the "data" chunk: a negative position begins at its first byte, and one
  // past the end begins at DataEnd, where the first ReadBlock finds nothing left.
  const int64_t start = std::min(info.DataOffset + std::max<int64_t>(Position, 0), DataEnd);
  if (Stream) Stream->SetPosition(start);
  WavBuffer.resize(static_cast<size_t>(std::max(BytesPerFrame, 1)) *
                   static_cast<size_t>(std::max(Format.SampleRate, 1)));
}

void TWavAudioSource::Cleanup() {
  // With the holder empty, a later ReadBlock answers -1.
  Stream.reset();
  TBlockAudioSource::Cleanup();
}

int32_t TWavAudioSource::ReadBlock(const uint8_t*& block) {
  if (!Stream) return -1;
  try {
    // Only the "data" chunk is sound: chunks after it are never delivered.
    int64_t n = std::min<int64_t>(DataEnd - Stream->GetPosition(), static_cast<int64_t>(WavBuffer.size()));
    // Cuts to whole frames: with 10 bytes left and 4-byte frames, 8 are read, and the 2 left over
    // yield 0 at the next call.
    if (BytesPerFrame > 0) n -= n % BytesPerFrame;
    if (n < 1) return n < 0 ? -1 : 0;
    const int32_t got = Stream->Read(WavBuffer.data(), static_cast<int32_t>(WavBuffer.size()), static_cast<int32_t>(n));
    if (got > 0) block = WavBuffer.data();
    return got;
  } catch (...) {
    LogSwallowedException(u"Reading WAV samples", u"the source ends here");
    return -1;
  }
}

// ---- converters ----

TMono2StereoResampler::TMono2StereoResampler(TAudioSource* source)
    : TBlockAudioSource(MakeStereoFormat(source->Format), source->DurationMs, source->GetPositionMs()),
      Source(TRefPtr<TAudioSource>::Adopt(source)),
      SourceFrameBytes(source->BytesPerFrame) {
  // Frames are copied as bytes, so any sample width works as long as a frame is whole bytes.
  // OutBuf has twice the frames of InBuf and so holds a full read doubled.
  InBuf.resize(static_cast<size_t>(FramesIn) * static_cast<size_t>(std::max(SourceFrameBytes, 0)));
  OutBuf.resize(static_cast<size_t>(FramesOut) * static_cast<size_t>(std::max(SourceFrameBytes, 0)));
}

void TMono2StereoResampler::Cleanup() {
  Source.reset();
  TBlockAudioSource::Cleanup();
}

int32_t TMono2StereoResampler::ReadBlock(const uint8_t*& block) {
  block = OutBuf.data();
  if (!Source || SourceFrameBytes <= 0) return -1;
  const int32_t want = static_cast<int32_t>(InBuf.size());
  const int32_t n = Source->Read(InBuf.data(), want - 1, want);
  // The end of the wrapped source also comes out as 0, so later reads ask it again.
  if (n <= 0) return 0;
  // Only whole frames are doubled; sources deliver whole frames.
  const int32_t frames = n / SourceFrameBytes;
  const size_t fb = static_cast<size_t>(SourceFrameBytes);
  for (int32_t f = 0; f < frames; ++f) {
    const uint8_t* in = InBuf.data() + f * fb;
    uint8_t* out = OutBuf.data() + 2 * f * fb;
    std::memcpy(out, in, fb);
    std::memcpy(out + fb, in, fb);
  }
  return 2 * frames * SourceFrameBytes;
}

bool TAudioResampler::BlockFrames(int32_t sourceRate, int32_t targetRate, int32_t& srcFrames, int32_t& dstFrames) {
  srcFrames = 0;
  dstFrames = 0;
  int32_t a = 0, b = 0;
  MakeRatio(sourceRate, targetRate, a, b);
  if (a < 1 || b < 1) return false;
  // Picks the smallest multiple that gives at least 1024 output frames. 44100 to 48000 reduces to
  // 147:160, so k is 1023 / 160 + 1 = 7 and a block turns 1029 frames into 1120.
  const int64_t k = 1023 / b + 1;
  const int64_t src = k * a, dst = k * b;
  if (src > MaxBlockFrames || dst > MaxBlockFrames) return false;
  srcFrames = static_cast<int32_t>(src);
  dstFrames = static_cast<int32_t>(dst);
  return true;
}

TAudioResampler::TAudioResampler(TAudioSource* source, int32_t targetRate)
    : TBlockAudioSource(FormatWithRate(source->Format, targetRate), source->DurationMs, source->GetPositionMs()),
      Source(TRefPtr<TAudioSource>::Adopt(source)) {
  // On a refused ratio both counts stay 0, the buffers are empty and ReadBlock answers -1. The raw
  // pointer is still valid here because Source now holds it.
  BlockFrames(source->Format.SampleRate, targetRate, SrcFrames, DstFrames);
  InBuf.resize(static_cast<size_t>(SrcFrames) * static_cast<size_t>(std::max(BytesPerFrame, 0)));
  OutBuf.resize(static_cast<size_t>(DstFrames) * static_cast<size_t>(std::max(BytesPerFrame, 0)));
}

void TAudioResampler::Cleanup() {
  Source.reset();
  TBlockAudioSource::Cleanup();
}

int32_t TAudioResampler::ReadBlock(const uint8_t*& block) {
  block = OutBuf.data();
  // The interpolation handles 16-bit stereo only, which is 4 bytes per frame.
  if (!Source || !IsReady() || BytesPerFrame != 4) return -1;
  const int32_t want = BytesPerFrame * SrcFrames;
  const int32_t n = Source->Read(InBuf.data(), want - 1, want);
  if (n < 1) return 0;
  // The missing tail is filled with silence, so the interpolation does not pick up samples left
  // from the previous block.
  if (n < want) std::memset(InBuf.data() + n, 0, static_cast<size_t>(want - n));
  ResampleLinear16(reinterpret_cast<const int16_t*>(InBuf.data()), reinterpret_cast<int16_t*>(OutBuf.data()), SrcFrames,
                   DstFrames);
  const int32_t full = BytesPerFrame * DstFrames;
  if (n == want) return full;
  // A short read gives the share of the block it covers, in whole frames.
  const int64_t frames = (static_cast<int64_t>(DstFrames) * n + want - 1) / want;
  return static_cast<int32_t>(frames) * BytesPerFrame;
}

// ---- opening and converting ----

TAudioSource* OpenAudioSource(TStream* stream, const String& name, bool ownsStream, double positionMs) {
  if (!stream) return nullptr;
  // Saved before the hook runs, because a failed opener may leave the stream anywhere and the WAV
  // header is parsed from the current position.
  const int64_t start = StreamPositionOf(stream);
  TAudioSource* source = nullptr;
  if (OpenAudioSourceHook) {
    try {
      source = OpenAudioSourceHook(stream, name, ownsStream, positionMs);
    } catch (...) {
      LogSwallowedException(u"Opening " + name + u" through the installed openers", u"the WAV reader is tried");
      source = nullptr;
    }
  }
  if (!source) {
    RestoreStreamPosition(stream, start);
    TWavInfo info;
    // ReadWavHeader also recognises float and other tags, but only PCM becomes a source here.
    if (ReadWavHeader(stream, info) == WaveFormatPCM) {
      // The source takes a reference of its own; a source that fails to
      // be made has dropped it again through its holder.
      TRefObject::AddRef(stream);
      try {
        source = new TWavAudioSource(stream, info, positionMs);
      } catch (...) {
        LogSwallowedException(u"Opening the WAV source " + name, u"the stream is no audio source");
        source = nullptr;
      }
      // The reference the caller handed over is not needed beside it.
      if (source && ownsStream) TRefObject::Free(stream);
    }
  }
  // On failure the reference the caller handed over goes.
  if (!source && ownsStream) TRefObject::Free(stream);
  return source;
}

TAudioSource* OpenWithChain(TOpenAudioSourceFunc own, TOpenAudioSourceFunc previous, TStream* stream,
                            const String& name, bool ownsStream, double positionMs) {
  const int64_t start = StreamPositionOf(stream);
  TAudioSource* source = own(stream, name, ownsStream, positionMs);
  if (source) return source;
  RestoreStreamPosition(stream, start);
  // Both openers get the same ownsStream value; previous is asked only after own has returned
  // null.
  return previous ? previous(stream, name, ownsStream, positionMs) : nullptr;
}

namespace {

// A new stream of the name through OpenStreamHook, or nil.
TStream* OpenNamedStream(const String& fileName) {
  if (!OpenStreamHook) return nullptr;
  try {
    return OpenStreamHook(fileName);
  } catch (...) {
    LogSwallowedException(u"Opening " + fileName, u"no audio source");
    return nullptr;
  }
}

}  // namespace

TAudioSource* OpenAudioSourceFile(const String& fileName, double positionMs) {
  TStream* stream = OpenNamedStream(fileName);
  return stream ? OpenAudioSource(stream, fileName, true, positionMs) : nullptr;
}

TAudioSource* ConvertAudioSource(TAudioSource* source, const TAudioFormat& target) {
  if (!source) return nullptr;
  if (source->Format.Channels.Count == 1 && target.Channels.Count == 2) {
    // Everything except the channels is converted first, then the frames are doubled. The
    // intermediate format keeps the source's single channel, so the recursion goes one level deep.
    // The built-in rate converter takes stereo only, so a mono source at another rate depends on
    // the hook.
    TAudioFormat intermediate = target;
    intermediate.Channels = source->Format.Channels;
    TAudioSource* mono = ConvertAudioSource(source, intermediate);
    // The inner call has already freed the source, so it must not be touched here.
    if (!mono) return nullptr;
    return new TMono2StereoResampler(mono);
  }
  if (SameAudioFormat(source->Format, target)) return source;
  TAudioSource* result = nullptr;
  if (ConvertAudioSourceHook) result = ConvertAudioSourceHook(source, target);
  if (!result && source->Format.BitsPerSample == 16 && target.BitsPerSample == 16 &&
      source->Format.Channels.Count == 2 && target.Channels.Count == 2 && source->Format.SampleFlags == sfSigned &&
      target.SampleFlags == sfSigned) {
    int32_t src = 0, dst = 0;
    if (TAudioResampler::BlockFrames(source->Format.SampleRate, target.SampleRate, src, dst))
      result = new TAudioResampler(source, target.SampleRate);
  }
  // The source was handed over: without a converter it goes.
  if (!result) TRefObject::Free(source);
  return result;
}

bool GetAudioDuration(TStream* stream, const String& name, double& durationMs) {
  durationMs = 0;
  const int64_t position = StreamPositionOf(stream);
  if (position < 0) return false;
  // The material starts at the stream's start, wherever the stream stands.
  RestoreStreamPosition(stream, 0);
  // Opened without ownership, so the caller's stream outlives the temporary source.
  TRefPtr<TAudioSource> source = TRefPtr<TAudioSource>::Adopt(OpenAudioSource(stream, name, false, 0));
  const bool opened = source != nullptr;
  if (opened) durationMs = source->DurationMs;
  // The source is released before the position goes back, so it no longer holds the stream when
  // the caller's position is restored.
  source.reset();
  RestoreStreamPosition(stream, position);
  return opened;
}

bool GetAudioFileDuration(const String& fileName, double& durationMs) {
  durationMs = 0;
  // The holder keeps the stream for the whole measurement and releases it on return, since
  // GetAudioDuration does not take it over.
  TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(OpenNamedStream(fileName));
  if (!stream) return false;
  return GetAudioDuration(stream.get(), fileName, durationMs);
}
