#include "media/tqMP3Source.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/base/zqTypes.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "core/threads/zqThreads2.h"
#include "core/log/tqLog.h"

bool Mpg123InitFailed = false;

namespace {

TOpenAudioSourceFunc PreviousOpenHook = nullptr;

void Log(const String& text) { GetDebugLog()->Add(text); }
void LogCode(const String& text, int64_t code) { GetDebugLog()->Add(text + Int64ToStr(code)); }
String ThreadIdText() { return Int64ToStr(CurrentThreadId()); }

// Blocks of the read cache while a file is scanned: the scan reads the whole
// file front to back, and 32 KiB is a few MP3 frames per read call.
constexpr int32_t ScanCacheBlockSize = 32768;

}  // namespace

void TMpg123HandleFree::operator()(mpg123_handle* handle) const {
  const int r = mpg123_close(handle);
  if (r != MPG123_OK) LogCode(u"mpg123_close() failed: ", r);
  mpg123_delete(handle);
}

// ---- TMP3Source ----

TMP3Source::TMP3Source(TStream* stream) : Stream(TRefPtr<TStream>::Share(stream)) {}

void TMP3Source::Cleanup() {
  DisableScanCache();
  Stream.reset();
  TRefObject::Cleanup();
}

void TMP3Source::EnableScanCache() {
  if (ScanCache || !Stream) return;
  // The cache owns the reference it is given.
  ScanCache = MakeRef<TCachedReadStream>(TRefPtr<TStream>::Share(Stream.get()).release(), true, ScanCacheBlockSize);
}

void TMP3Source::DisableScanCache() { ScanCache.reset(); }

mpg123_ssize_t TMP3Source::ReadCallback(void* handle, void* buffer, size_t count) {
  auto* self = static_cast<TMP3Source*>(handle);
  if (!self || !buffer) return -1;
  TStream* s = self->ScanCache ? static_cast<TStream*>(self->ScanCache.get()) : self->Stream.get();
  if (!s) return -1;
  // libmpg123 calls back into C++ here: nothing may escape as an exception.
  try {
    if (s->GetPosition() != self->ReadPos) s->SetPosition(self->ReadPos);
    const int32_t want = static_cast<int32_t>(std::min<size_t>(count, INT32_MAX));
    const int32_t n = s->Read(buffer, want, want);
    if (n > 0) self->ReadPos += n;
    return std::max(n, 0);
  } catch (...) {
    LogSwallowedException(u"Reading MP3 data", u"libmpg123 is told of a read error");
    return -1;
  }
}

off_t TMP3Source::SeekCallback(void* handle, off_t offset, int whence) {
  auto* self = static_cast<TMP3Source*>(handle);
  if (!self || !self->Stream) return -1;
  int64_t size = 0;
  // libmpg123 calls back into C++ here: nothing may escape as an exception.
  try {
    size = self->Stream->GetSize();
  } catch (...) {
    LogSwallowedException(u"Reading the MP3 stream's size", u"libmpg123 is told the seek failed");
    return -1;
  }
  int64_t p;
  switch (whence) {
    case SEEK_SET:
      p = offset;
      break;
    case SEEK_CUR:
      p = self->ReadPos + offset;
      break;
    case SEEK_END:
      p = size + offset;
      break;
    default:
      return 0;
  }
  if (p < 1) p = 0;
  if (p > size) p = size;
  self->ReadPos = p;
  return static_cast<off_t>(p);
}

// ---- TMP3Decoder ----

TMP3Decoder::TMP3Decoder() : InitFailed(Mpg123InitFailed) {}

void TMP3Decoder::Cleanup() {
  Close();
  TRefObject::Cleanup();
}

void TMP3Decoder::Close() {
  EndOfStream = false;
  SamplePos = 0;
  MpgHandle.reset();
  Reader.reset();
}

bool TMP3Decoder::Open(TStream* stream, const String& /*fileName*/) {
  Log(u"Open. Begin. ThreadID: " + ThreadIdText());
  if (InitFailed || !stream) return false;
  const uint32_t start = GetMsSinceStart();
  Close();
  Reader = MakeRef<TMP3Source>(stream);
  int error = MPG123_OK;
  MpgHandle.reset(mpg123_new(nullptr, &error));
  if (!MpgHandle) {
    Log(u"mpg123_new() failed, result is nil");
    return false;
  }
  // The library's own notes on damaged data would go to the program's
  // standard error; failures are logged here instead.
  mpg123_param(MpgHandle.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  int r = mpg123_replace_reader_handle(MpgHandle.get(), TMP3Source::ReadCallback, TMP3Source::SeekCallback, nullptr);
  if (r != MPG123_OK) {
    LogCode(u"mpg123_replace_reader_handle() failed: ", r);
    return false;
  }
  r = mpg123_open_handle(MpgHandle.get(), Reader.get());
  if (r != MPG123_OK) {
    LogCode(u"mpg123_open_handle() failed: ", r);
    return false;
  }
  // The scan reads the whole file once to count its samples exactly; its
  // reads and seeks go through the block cache.
  Reader->EnableScanCache();
  const uint32_t scanStart = GetMsSinceStart();
  r = mpg123_scan(MpgHandle.get());
  Log(u"After mpg123_scan(). Time = " + Int64ToStr(static_cast<uint32_t>(GetMsSinceStart() - scanStart)) + u" ms");
  if (r != MPG123_OK) LogCode(u"mpg123_scan() failed: ", r);
  Reader->DisableScanCache();
  if (!ReadFormat() || !SetupBuffer()) return false;
  Log(u"Open. End (" + Int64ToStr(static_cast<uint32_t>(GetMsSinceStart() - start)) + u" ms). ThreadID: " +
      ThreadIdText());
  return true;
}

bool TMP3Decoder::ReadFormat() {
  long rate = 0;
  int channels = 0, encoding = 0;
  int r = mpg123_getformat(MpgHandle.get(), &rate, &channels, &encoding);
  if (r != MPG123_OK) {
    LogCode(u"mpg123_getformat() failed: ", r);
    return false;
  }
  if (rate < 1 || rate > INT32_MAX || (channels != 1 && channels != 2)) {
    LogCode(u"mpg123_getformat() gave an unusable format, channels: ", channels);
    return false;
  }
  Rate = static_cast<int32_t>(rate);
  ChannelCount = channels;
  // The source declares signed 16-bit samples, so that is what the library
  // must deliver, whatever its native output is.
  Encoding = MPG123_ENC_SIGNED_16;
  r = mpg123_format_none(MpgHandle.get());
  if (r != MPG123_OK) {
    LogCode(u"mpg123_format_none() failed: ", r);
    return false;
  }
  r = mpg123_format(MpgHandle.get(), rate, channels, Encoding);
  if (r != MPG123_OK) {
    LogCode(u"mpg123_format() failed: ", r);
    return false;
  }
  r = mpg123_info(MpgHandle.get(), &FrameInfo);
  if (r != MPG123_OK) {
    LogCode(u"mpg123_info() failed: ", r);
    return false;
  }
  Bitrate = FrameInfo.bitrate;
  BytesPerSample = 2;
  SampleCount = mpg123_length(MpgHandle.get());
  DurationMs = SampleCount > 0 ? std::nearbyint(static_cast<double>(SampleCount) * 1000.0 / Rate) : 0;
  if (SampleCount < 1) {
    Log(u"Cannot detect the sample count of the MP3. mpg123_length() returns 0");
    return false;
  }
  return true;
}

bool TMP3Decoder::SetupBuffer() {
  OutBlockSize = mpg123_outblock(MpgHandle.get());
  if (OutBlockSize == 0) {
    Log(u"mpg123_outblock() failed. Size of buffer is 0.");
    return false;
  }
  DecodeBuffer.assign(static_cast<size_t>((OutBlockSize + 3) / 4), 0);
  return true;
}

bool TMP3Decoder::Read() {
  BytesDone = 0;
  if (InitFailed || !MpgHandle || DecodeBuffer.empty()) return false;
  size_t done = 0;
  const int r = mpg123_read(MpgHandle.get(), DecodeBuffer.data(), static_cast<size_t>(OutBlockSize), &done);
  BytesDone = done;
  if (r == MPG123_DONE) {
    EndOfStream = true;
  } else if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
    // The output format is fixed for the whole file; a new-format notice
    // carries no change and the decoding goes on.
    LogCode(u"mpg123_read() failed: ", r);
    return false;
  }
  if (ChannelCount > 0) SamplePos += static_cast<int64_t>(BytesDone / static_cast<uint64_t>(ChannelCount) / 2);
  return true;
}

bool TMP3Decoder::Seek(int64_t sample) {
  if (!MpgHandle) return false;
  const off_t r = mpg123_seek(MpgHandle.get(), static_cast<off_t>(sample), SEEK_SET);
  if (r < 0) {
    LogCode(u"mpg123_seek() failed: ", r);
    return false;
  }
  SamplePos = sample;
  EndOfStream = false;
  return true;
}

bool TMP3Decoder::SeekMs(int64_t ms) {
  return Seek(static_cast<int64_t>(std::nearbyint(static_cast<double>(Rate) * ms / 1000.0)));
}

// ---- TMpg123AudioSource ----

TMpg123AudioSource::TMpg123AudioSource(const TAudioFormat& format, double durationMs, double positionMs,
                                       TMP3Decoder* decoder, TStream* stream)
    : TBlockAudioSource(format, durationMs, positionMs),
      Stream(TRefPtr<TStream>::Adopt(stream)),
      Decoder(TRefPtr<TMP3Decoder>::Adopt(decoder)) {}

void TMpg123AudioSource::Cleanup() {
  Decoder.reset();
  Stream.reset();
  TBlockAudioSource::Cleanup();
}

int32_t TMpg123AudioSource::ReadBlock(const uint8_t*& block) {
  block = nullptr;
  if (!Decoder || !Decoder->Read()) return -1;
  const int32_t n = static_cast<int32_t>(std::min<uint64_t>(Decoder->BytesDone, INT32_MAX));
  if (n >= 1) block = reinterpret_cast<const uint8_t*>(Decoder->DecodeBuffer.data());
  return n;
}

// ---- opener ----

TAudioFormat MP3AudioFormat(const TMP3Decoder* decoder) {
  TAudioFormat f;
  f.SampleRate = decoder->Rate;
  f.BitsPerSample = 16;
  f.SampleFlags = sfSigned;
  if (decoder->ChannelCount == 1)
    f.Channels = MonoChannelSet;
  else if (decoder->ChannelCount == 2)
    f.Channels = StereoChannelSet;
  return f;
}

namespace {

TAudioSource* OpenMpg123Source(TStream* stream, const String& name, bool ownsStream, double positionMs) {
  if (!stream || !SameTextIgnoreCase(ExtractFileExt(name), u".mp3")) return nullptr;
  TRefPtr<TMP3Decoder> decoder = MakeRef<TMP3Decoder>();
  if (!decoder->Open(stream, name) || decoder->DurationMs <= 0) return nullptr;
  // The source holds a reference of its own; the caller's goes with success
  // when it was handed over.
  TMP3Decoder* d = decoder.get();
  TRefPtr<TMpg123AudioSource> source = MakeRef<TMpg123AudioSource>(
      MP3AudioFormat(d), d->DurationMs, positionMs, decoder.release(), TRefPtr<TStream>::Share(stream).release());
  // The decoder starts on the very sample the source's Position names.
  const int64_t sample = source->BytesPerFrame > 0 ? source->Position / source->BytesPerFrame : 0;
  if (sample > 0 && !d->Seek(sample)) return nullptr;
  // The reference the caller handed over is not needed beside the source's.
  if (ownsStream) TRefObject::Free(stream);
  return source.release();
}

}  // namespace

TAudioSource* MP3OpenHook(TStream* stream, const String& name, bool ownsStream, double positionMs) {
  return OpenWithChain(OpenMpg123Source, PreviousOpenHook, stream, name, ownsStream, positionMs);
}

void InitMP3SourceUnit() {
  if (mpg123_init() != MPG123_OK) {
    Log(u"mpg123_init() failed");
    Mpg123InitFailed = true;
  }
  PreviousOpenHook = OpenAudioSourceHook;
  OpenAudioSourceHook = MP3OpenHook;
}
