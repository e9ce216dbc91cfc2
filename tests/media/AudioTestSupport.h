// Helpers of the audio tests: WAV files built byte by byte, test signals, an
// in-memory audio source that counts what is read from it, and a guard that
// switches the opener and converter hooks off for one test.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/io/tqStream.h"
#include "core/text/tqUnicode.h"
#include "media/tqAudioSource.h"
#include "tests/support/TestSupport.h"

namespace audiotest {

inline void PutU16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void PutU32(std::string& s, uint32_t v) {
  PutU16(s, v & 0xFFFF);
  PutU16(s, v >> 16);
}

// A chunk: its tag, size field and bytes (padded to an even length).
inline std::string Chunk(const char* tag, const std::string& body) {
  std::string s(tag, 4);
  PutU32(s, static_cast<uint32_t>(body.size()));
  s += body;
  if (body.size() & 1) s.push_back('\0');
  return s;
}

inline std::string FmtBody(int tag, int channels, int rate, int bits) {
  std::string f;
  PutU16(f, static_cast<uint32_t>(tag));
  PutU16(f, static_cast<uint32_t>(channels));
  PutU32(f, static_cast<uint32_t>(rate));
  PutU32(f, static_cast<uint32_t>(static_cast<uint64_t>(rate) * channels * bits / 8));
  PutU16(f, static_cast<uint32_t>(channels * bits / 8));
  PutU16(f, static_cast<uint32_t>(bits));
  return f;
}

inline std::string Riff(const std::string& chunks) {
  std::string s = "RIFF";
  PutU32(s, static_cast<uint32_t>(4 + chunks.size()));
  return s + "WAVE" + chunks;
}

// A canonical 44-byte-header WAV; extra chunks go between "fmt " and "data".
inline std::string MakeWav(int rate, int channels, int bits, const std::string& data,
                           const std::string& between = std::string(), int tag = 1) {
  return Riff(Chunk("fmt ", FmtBody(tag, channels, rate, bits)) + between + Chunk("data", data));
}

inline std::string SamplesBytes(const std::vector<int16_t>& samples) {
  std::string s(samples.size() * 2, '\0');
  std::memcpy(s.data(), samples.data(), s.size());
  return s;
}

// frames x channels samples of a sine, amplitude a, the channels a quarter
// period apart.
inline std::vector<int16_t> Sine(int frames, int channels, int rate, double hz, double a) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * static_cast<size_t>(channels));
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      s[static_cast<size_t>(f) * channels + c] =
          static_cast<int16_t>(std::lround(a * std::sin(2 * M_PI * hz * f / rate + c * M_PI / 2)));
  return s;
}

inline TMemoryStream* StreamOf(const std::string& bytes) {
  auto* s = new TMemoryStream();
  if (!bytes.empty()) s->Write(bytes.data(), static_cast<int32_t>(bytes.size()), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

// Writes the bytes to a new file below the test folder; its path as text.
inline String WriteTempFile(const std::string& name, const std::string& bytes) {
  static const std::string dir = testsupport::MakeTempDir("audio");
  const std::string path = dir + "/" + name;
  testsupport::WriteFile(path, bytes);
  return Utf8ToUnicode(path);
}

// A source over samples held in memory; counts the bytes read from it.
class TMemAudioSource : public TAudioSource {
 public:
  TMemAudioSource(const TAudioFormat& format, std::vector<int16_t> samples, double positionMs = 0)
      : TAudioSource(format, 0, positionMs), Samples(std::move(samples)) {
    const int64_t bytes = static_cast<int64_t>(Samples.size()) * 2;
    SetDurationMs(AudioBytesToMs(format, bytes));
    Size = bytes;
  }
  int32_t ReadData(void* buffer, int32_t, int32_t count) override {
    const int64_t left = static_cast<int64_t>(Samples.size()) * 2 - Position;
    const int32_t n = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(left, count)));
    if (n > 0) std::memcpy(buffer, reinterpret_cast<const uint8_t*>(Samples.data()) + Position, static_cast<size_t>(n));
    BytesRead += n;
    if (ReadCounter) *ReadCounter += n;
    return n;
  }
  std::vector<int16_t> Samples;
  int64_t BytesRead = 0;
  // Also counts into this, when set (it outlives the source).
  int64_t* ReadCounter = nullptr;
};

// Reads the whole rest of a source (at most limit bytes) in reads of chunk
// bytes; stops at the first read that delivers nothing.
inline std::vector<int16_t> ReadAll(TAudioSource* source, int64_t limit, int32_t chunk = 10000) {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
  while (static_cast<int64_t>(bytes.size()) < limit) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(chunk, limit - static_cast<int64_t>(bytes.size())));
    const int32_t n = source->Read(buffer.data(), chunk - 1, want);
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
  }
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Switches both hooks off while it lives.
class THooksOff {
 public:
  THooksOff() : open_(OpenAudioSourceHook), convert_(ConvertAudioSourceHook) {
    OpenAudioSourceHook = nullptr;
    ConvertAudioSourceHook = nullptr;
  }
  ~THooksOff() {
    OpenAudioSourceHook = open_;
    ConvertAudioSourceHook = convert_;
  }

 private:
  TOpenAudioSourceFunc open_;
  TConvertAudioSourceFunc convert_;
};

}  // namespace audiotest
