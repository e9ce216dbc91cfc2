/*
 * Moves sound and pictures from pull-style sources into files. The WAV path writes a header with
 * empty sizes, copies converted blocks and goes back to fill in the sizes once the length is
 * known. The compressed path sets the encoder's input format to match the source, converting it if
 * needed, and installs callbacks through which the encoder fetches audio bytes and video frames.
 * The source must be set before the encoder is configured, and the encoder configured before it is
 * opened.
 */
#include "export/form/AVEncodeHelper.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log/tqLog.h"
#include "imaging/SysBitmap.h"
#include "media/ffmpeg/FFMpegAudioSource.h"
#include "media/ffmpeg/FFMpegBind.h"

namespace {

// Stores the low byte first, as RIFF files require whatever the host's byte order: 0x1234 becomes
// 34 12.
void PutU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  PutU16(p, v & 0xFFFF);
  PutU16(p + 2, v >> 16);
}

// The planes of an encoder frame as the Y, U and V planes of a YUV image.
class TFramePlanes : public TYUVImage {
 public:
  // The row pointers lead into the frame's own buffers, so the frame must outlive this object.
  // Rows are linesize apart, which may exceed the width because of padding. Chroma planes are
  // halved both ways: a 1280x720 frame has U and V planes of 640x360.
  explicit TFramePlanes(AVFrame* frame) : TYUVImage(frame->width, frame->height) {
    for (int p = 0; p < 3; ++p) {
      const int h = p == 0 ? frame->height : frame->height / 2;
      const int w = p == 0 ? frame->width : frame->width / 2;
      TScanLines rows(static_cast<size_t>(h));
      for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p];
      Planes[p] = TRefPtr<TSysBitmap>::Adopt(new TSysBitmap(TSize{w, h}, pfY8(), rows, frame->linesize[p]));
    }
  }
  TSysBitmap* GetPlane(int32_t plane) override {
    return plane >= 0 && plane < 3 ? Planes[plane].get() : nullptr;
  }
  // Nothing is locked or copied by GetPlane, so releasing only checks that the bitmap belongs to
  // that plane.
  bool ReleasePlane(int32_t plane, TSysBitmap* bitmap) override { return GetPlane(plane) == bitmap; }
  void Commit() override {}

 protected:
  void Cleanup() override {
    for (auto& p : Planes) p.reset();
    TYUVImage::Cleanup();
  }

 private:
  TRefPtr<TSysBitmap> Planes[3];
};

}  // namespace

// ---- TWavWriter ----

TWavWriter::TWavWriter(TStream* stream, bool takeOver) : Stream(stream) {
  // Cleanup gives up one reference in either case, so one is added here when the caller keeps its
  // own.
  if (!takeOver) TRefObject::AddRef(Stream);
  // The WAV may begin in the middle of a stream; sizes and the header position are counted from
  // here.
  StartPos = Stream ? Stream->GetPosition() : 0;
}

void TWavWriter::Cleanup() {
  try {
    // A writer dropped without Finish still gets its sizes patched.
    Finish();
  } catch (...) {
    // The clean-up runs from a release and must not throw.
    LogSwallowedException(u"TWavWriter::Cleanup", u"header not patched");
  }
  TRefObject::Free(Stream);
  Stream = nullptr;
  TRefObject::Cleanup();
}

void TWavWriter::FillHeader(uint32_t riffSize, uint32_t dataSize) {
  uint8_t* h = HeaderBytes;
  std::memcpy(h, "RIFF", 4);
  PutU32(h + 4, riffSize);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  // 16 is the length of the format chunk, and the 1 after it marks uncompressed PCM.
  PutU32(h + 16, 16);
  PutU16(h + 20, 1);
  PutU16(h + 22, static_cast<uint32_t>(Channels));
  PutU32(h + 24, static_cast<uint32_t>(SampleRate));
  // Bytes per second: 16-bit stereo at 44100 Hz has blocks of 4 bytes, giving 176400.
  PutU32(h + 28, static_cast<uint32_t>(BlockAlign) * static_cast<uint32_t>(SampleRate));
  PutU16(h + 32, static_cast<uint32_t>(BlockAlign));
  PutU16(h + 34, static_cast<uint32_t>(BitsPerSample));
  std::memcpy(h + 36, "data", 4);
  PutU32(h + 40, dataSize);
}

void TWavWriter::WriteHeader(int32_t sampleRate, int32_t bitsPerSample, int32_t channels) {
  SampleRate = sampleRate;
  BitsPerSample = bitsPerSample;
  Channels = channels;
  BlockAlign = channels * bitsPerSample / 8;
  // The sizes are not known yet; Finish writes the header again with the real ones.
  FillHeader(0, 0);
  Write(HeaderBytes, WavHeaderSize);
  DataStartPos = Stream->GetPosition();
}

void TWavWriter::Write(const void* buffer, int32_t count) {
  if (Finished_ || !Stream || count <= 0) return;
  if (Stream->Write(buffer, count, count) != count) throw EStreamWriteError("WAV data could not be written");
}

void TWavWriter::Finish() {
  if (Finished_ || !Stream) return;
  // Set before any stream access, so that a Finish that throws is not run again by Cleanup.
  Finished_ = true;
  const int64_t end = Stream->GetPosition();
  // Drops whatever an older, longer content left behind the new end.
  Stream->SetSize(end);
  int64_t at = StartPos;
  // A position above 0 shows that a header was written, as it follows 44 bytes. With start 0 and
  // 1000 data bytes the end is 1044: the RIFF size is 1036, leaving out its first 8 bytes, and the
  // data size 1000. Without a header the data begins at StartPos.
  if (DataStartPos > 0) {
    // The sizes are 32-bit in the file: beyond 4 GiB they wrap.
    FillHeader(static_cast<uint32_t>(end - StartPos - 8), static_cast<uint32_t>(end - StartPos - WavHeaderSize));
    Stream->SetPosition(StartPos);
    if (Stream->Write(HeaderBytes, WavHeaderSize, WavHeaderSize) != WavHeaderSize)
      throw EStreamWriteError("WAV header could not be written");
    at = DataStartPos;
  }
  Stream->SetPosition(at);
  DataLength_ = end - at;
}

// ---- TAVEncodeHelper ----

void TAVEncodeHelper::SetAudioSource(TAudioSource* source) { Audio = TRefPtr<TAudioSource>::Share(source); }
void TAVEncodeHelper::SetVideoSource(TFrameSource* source) { Video = TRefPtr<TFrameSource>::Share(source); }

void TAVEncodeHelper::Cleanup() {
  Audio.reset();
  Video.reset();
  TRefObject::Cleanup();
}

bool TAVEncodeHelper::ConvertAudio(const TAudioFormat& format) {
  if (!Audio) return false;
  // The converter takes over the reference it is given (and frees it when
  // it cannot convert), so it gets one of its own.
  TRefObject::AddRef(Audio.get());
  TAudioSource* converted = ConvertAudioSource(Audio.get(), format);
  if (!converted) return false;
  // When the source itself comes back, the helper already holds it, so the extra reference is
  // returned.
  if (converted == Audio.get()) {
    TRefObject::Release(converted);
    return true;
  }
  Audio = TRefPtr<TAudioSource>::Adopt(converted);
  return true;
}

bool TAVEncodeHelper::ConfigureEncoder(TFFEncoder* encoder) {
  if (!encoder) return false;
  TAudioFormat format;
  if (Audio) {
    // Keeps the source's format apart from the rate, which must be the encoder's. A failed
    // conversion returns before the encoder has been touched.
    format = FormatWithRate(Audio->Format, encoder->AudioSampleRate);
    // The encoder's resampler reads one interleaved plane.
    format.SampleFlags = static_cast<TSampleFlags>(format.SampleFlags & ~sfPlanar);
    if (!ConvertAudio(format)) return false;
    // Read again from the source now held, so that the encoder is told what will really be
    // delivered.
    format = Audio->Format;
  } else {
    // Without a source the encoder still gets a complete input format; ProvideAudio then answers 0
    // bytes.
    format.SampleRate = encoder->AudioSampleRate;
    format.BitsPerSample = 16;
    format.SampleFlags = sfSigned;
    format.Channels = ChannelSetFromSpeakers(static_cast<uint32_t>(encoder->ChannelMask));
  }
  encoder->InputSampleRate = format.SampleRate;
  encoder->SetInputChannelMask(SpeakersToChannelLayout(format.Channels));
  encoder->InputSampleFormat = AudioFormatToAVSampleFormat(format);
  // Both callbacks capture a bare pointer, so the helper must stay alive as long as the encoder
  // may call them.
  encoder->FrameCallback = [this](TFFEncoder*, AVFrame* frame, int32_t) { return ProvideVideoFrame(frame); };
  encoder->AudioCallback = [this](TFFEncoder*, void* buffer, int32_t count) { return ProvideAudio(buffer, count); };
  return true;
}

bool TAVEncodeHelper::ProvideVideoFrame(AVFrame* frame) {
  if (!Video || !frame) return false;
  TFrameInfo info;
  // Reading moves the source on by one frame; the picture is then written straight into the
  // encoder's planes.
  if (!Video->ReadNextFrame(info)) return false;
  auto planes = MakeRef<TFramePlanes>(frame);
  return Video->GetYUVImage(planes.get());
}

int32_t TAVEncodeHelper::ProvideAudio(void* buffer, int32_t byteCount) {
  if (!Audio) return 0;
  // Passes the buffer's last index and then the number of bytes wanted. The result is the number
  // of bytes delivered.
  return Audio->Read(buffer, byteCount - 1, byteCount);
}

// ---- drivers ----

bool WriteWavFromSource(TStream* stream, TAudioSource* source, int32_t sampleRate, bool writeHeader) {
  if (!stream || !source) return false;
  if (sampleRate == 0) sampleRate = source->Format.SampleRate;
  // The conversion consumes a reference, so the caller's own is protected by an extra one.
  TRefObject::AddRef(source);
  auto converter = TRefPtr<TAudioSource>::Adopt(ConvertAudioSource(source, MakeMixFormat(sampleRate)));
  if (!converter) return false;
  auto writer = MakeRef<TWavWriter>(stream, false);
  if (writeHeader) writer->WriteHeader(converter->Format.SampleRate, 16, 2);
  std::vector<uint8_t> buffer(WavCopyBlockSize);
  // Stays false for an empty source, whose loop never runs.
  bool ok = false;
  while (converter->Position < converter->Size) {
    // The last block is cut to what remains: 250000 bytes go as 102400, 102400 and 45200.
    const auto count = static_cast<int32_t>(std::min<int64_t>(converter->Size - converter->Position, WavCopyBlockSize));
    const int32_t got = converter->Read(buffer.data(), WavCopyBlockSize - 1, count);
    // A short read ends the copy without writing that block, and the answer is false even if
    // earlier blocks went well.
    if (got < count) {
      ok = false;
      break;
    }
    writer->Write(buffer.data(), got);
    ok = true;
  }
  // Called here rather than left to Cleanup, which would swallow a failure to patch the header. It
  // also runs after a short read, so the sizes match what was written.
  writer->Finish();
  return ok;
}

String AudioContainerForCodec(const String& codecName) {
  if (codecName == u"libmp3lame") return u".mp3";
  if (codecName == u"aac") return u".m4a";
  // Matches the prefix, so every PCM variant such as pcm_s16le gets a WAV; the other names must
  // match exactly, including case.
  if (codecName.compare(0, 4, u"pcm_") == 0) return u".wav";
  if (codecName == u"flac") return u".flac";
  if (codecName == u"libopus" || codecName == u"libvorbis" || codecName == u"opus" || codecName == u"vorbis")
    return u".ogg";
  if (codecName == u"ac3") return u".ac3";
  if (codecName == u"mp2") return u".mp2";
  return String();
}

bool EncodeAudioToStream(TAudioSource* source, TStream* stream, int32_t bitRate, const String& codecName) {
  if (!source || !stream) return false;
  // Declared before the encoder and so released after it, which keeps the callbacks' target alive.
  auto helper = MakeRef<TAVEncodeHelper>();
  helper->SetAudioSource(source);
  auto encoder = MakeRef<TFFEncoder>();
  // Taking the source's own rate avoids a rate conversion.
  encoder->AudioSampleRate = source->Format.SampleRate;
  encoder->AudioCodecName = codecName;
  encoder->ChannelMask = 3;
  encoder->AudioBitRate = bitRate;
  if (!helper->ConfigureEncoder(encoder.get())) {
    GetDebugLog()->Add(u"ffmpeg: The sound cannot be converted for " + codecName + u".");
    return false;
  }
  // The muxer is chosen by the name's extension: an empty name finds none.
  const String hint = AudioContainerForCodec(codecName);
  if (hint.empty()) {
    GetDebugLog()->Add(u"ffmpeg: No container is known for audio codec " + codecName + u".");
    return false;
  }
  if (!encoder->Open(stream, hint, String(), String(), emAudioOnly, true)) {
    encoder->CloseFile(false);
    return false;
  }
  // Encode answers false when the source delivers nothing more, so a source
  // that stops short of its size cannot keep this loop going.
  TAudioSource* audio = helper->AudioSource();
  while (audio->Position < audio->Size && encoder->Encode()) {
  }
  return encoder->CloseFile(true);
}

bool EncodeAudioFile(const String& fileName, TAudioSource* source, int32_t bitRate, const String& codecName) {
  // Checked first, so that no file is created for a missing source.
  if (!source) return false;
  TStream* stream = CreateStreamHook ? CreateStreamHook(fileName, true) : nullptr;
  if (!stream) return false;
  // Holds the new stream's reference and drops it on return, whether or not the encoding
  // succeeded.
  auto holder = TRefPtr<TStream>::Adopt(stream);
  return EncodeAudioToStream(source, stream, bitRate, codecName);
}
