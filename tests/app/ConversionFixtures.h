// What a conversion of a new user needs, made at test time: a generated clip
// with sound, a logo picture, a preset package (".kivvc") whose template
// puts the clip on one slide and shows the logo, and the readers of what
// the encoder wrote (decoded pictures and sound through the ffmpeg command).
// The end-to-end test and the end-to-end benchmark share them.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "export/encoder/KivVideoEncoder.h"
#include "export/form/EncoderParams.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/ZipFixture.h"

namespace conversionfixture {

constexpr const char* FfmpegProgram = "/usr/bin/ffmpeg";

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  const size_t n = std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  if (n != bytes.size()) throw std::runtime_error("cannot write " + path);
}

// Field Index of an encoder parameter string; "<none>" when it has fewer.
inline std::string ParamField(const std::string& params, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    start = params.find('|', start);
    if (start == std::string::npos) return "<none>";
    ++start;
  }
  return params.substr(start, params.find('|', start) - start);
}

// Runs a program with arguments (no shell); true on exit status 0.
inline bool Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What ffprobe says of a file's streams: "codec,width,height,frames" of
// the video and the audio codec, and the duration.
inline std::string Probe(const std::string& file, const std::string& entries, const std::string& stream) {
  int fds[2];
  if (pipe(fds) != 0) return std::string();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl("/usr/bin/ffprobe", "ffprobe", "-v", "error", "-count_frames", "-select_streams", stream.c_str(),
          "-show_entries", entries.c_str(), "-of", "csv=p=0", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ',')) out.pop_back();
  return out;
}

// An opaque 8-bit RGB PNG of the size, each pixel's red, green and blue
// from pixel(x, y, rgb).
inline std::string RgbPng(int w, int h, const std::function<void(int, int, uint8_t*)>& pixel) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const char* type, const std::string& data) {
    std::string body = std::string(type, 4) + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
  };
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back('\0');  // no filter
    for (int x = 0; x < w; ++x) {
      uint8_t rgb[3] = {0, 0, 0};
      pixel(x, y, rgb);
      raw.append(reinterpret_cast<const char*>(rgb), 3);
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  packed.resize(size);
  const std::string header = be32(static_cast<uint32_t>(w)) + be32(static_cast<uint32_t>(h)) +
                             std::string{8, 2, 0, 0, 0};  // 8-bit RGB
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

// A PNG of the size: the left half red, the right half blue, opaque.
inline std::string TwoColourPng(int w, int h) {
  return RgbPng(w, h, [w](int x, int, uint8_t* rgb) {
    const bool left = x < w / 2;
    rgb[0] = left ? 255 : 0;
    rgb[1] = 0;
    rgb[2] = left ? 0 : 255;
  });
}

// A 16-bit stereo WAV of a tone in both channels.
inline std::string ToneWav(int rate, double seconds, double hz, int amplitude) {
  const auto frames = static_cast<uint32_t>(rate * seconds);
  std::string d;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](uint32_t v) {
    d.push_back(static_cast<char>(v));
    d.push_back(static_cast<char>(v >> 8));
  };
  d += "RIFF";
  u32(36 + frames * 4);
  d += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(2);
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate) * 4);
  u16(4);
  u16(16);
  d += "data";
  u32(frames * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v));
  }
  return d;
}

// The clip of a new user: frames painted with their index (the media
// fixtures' luma pattern), H.264, and a 440 Hz stereo tone as AAC, in MP4.
// Empty with a message on stderr when it cannot be made.
inline std::string MakeToneClip(const std::string& dir, const std::string& name, int w, int h, int frames,
                                int rate, bool busy = false) {
  mediafixtures::TClipParams p;
  p.Width = w;
  p.Height = h;
  p.Frames = frames;
  p.Rate = {rate, 1};
  p.BFrames = 0;
  p.BusyPattern = busy;
  p.Gop = rate;
  p.Options = {{"preset", busy ? "veryfast" : "ultrafast"}, {"crf", "16"}};
  const std::string video = dir + "/" + name + "-video.mp4";
  std::string error;
  if (!mediafixtures::EnsureFFmpeg() || !mediafixtures::WriteClip(video, p, error)) {
    std::fprintf(stderr, "clip %s: %s\n", name.c_str(), error.c_str());
    return std::string();
  }
  const std::string wav = dir + "/" + name + "-tone.wav";
  WriteBytes(wav, ToneWav(44100, static_cast<double>(frames) / rate, 440.0, 10000));
  const std::string clip = dir + "/" + name + ".mp4";
  if (!Run({FfmpegProgram, "-v", "error", "-y", "-i", video, "-i", wav, "-map", "0:v", "-map", "1:a", "-c:v", "copy",
            "-c:a", "aac", "-b:a", "160k", "-t", std::to_string(static_cast<double>(frames) / rate), clip})) {
    std::fprintf(stderr, "clip %s: ffmpeg could not add the sound\n", name.c_str());
    return std::string();
  }
  return clip;
}

inline const std::string PresetXml = R"(<?xml version="1.0" encoding="utf-8"?>
<template name="One clip with a logo" filename="template.kiv">
  <body>
    <properties>
      <prop guid="Resolution" caption="Size" subtype="enum" default="Auto">
        <prop guid="Auto"/>
      </prop>
    </properties>
    <slide>
      <sectionlink section="SlideTemplate"/>
    </slide>
  </body>
</template>
)";

// A generation-34 template of one slide whose main clip the builder fills,
// with the logo at the top right when logo is not empty; music names a
// music file when not empty; clipKeys are more lines of the clip's block.
inline std::string TemplateKiv(const std::string& logo, const std::string& music,
                               const std::string& clipKeys = std::string()) {
  std::string s = "[Main]\r\nMinorVersion=34\r\nopt_repeat=stop\r\n";
  if (!logo.empty())
    s += "opt_logo=1\r\nopt_logo_fn=" + logo + "\r\nopt_logo_pos=6\r\nopt_logo_size=25\r\nopt_logo_opacity=100\r\n";
  if (!music.empty())
    s += "object Music:Music\r\n object Track0:TMusicTrack\r\n  object Item0:TMusicItem\r\n   FileName=" + music +
         "\r\n   Duration=2000\r\n  end\r\n end\r\nend\r\n";
  s += "[SlideTemplate]\r\n"
       "object Container:Root\r\n"
       "  object Clip:Video\r\n"
       "    ImageIndex=1\r\n" +
       clipKeys +
       "    FileName=placeholder.mp4\r\n"
       "  end\r\n"
       "end\r\n";
  return s;
}

inline void WritePresetPackage(const std::string& path, const std::string& logo, const std::string& music,
                               const std::string& clipKeys = std::string()) {
  WriteBytes(path, zipfixture::Build({{"preset.xml", PresetXml, true},
                                      {"template.kiv", TemplateKiv(logo, music, clipKeys), true}}));
}

// The encoder's parameter string for one project into one file: H.264 and
// AAC at the size, 25 frames a second, 44,100 Hz, colour correction on (the
// options panel's default: the rendered RGB becomes BT.601 video-range YUV);
// quality gives crf (x 10 in the field) in quality mode, else 2000 kbit/s.
inline std::string ParamLine(const std::string& project, const std::string& output, int w, int h,
                             const std::string& videoOptions, int quality = 0) {
  const std::string rate = quality > 0 ? std::to_string(quality * 10) : std::string("2000");
  const std::string flags = quality > 0 ? "65" : "1";  // 1: colour correction, 64: quality mode
  return project + "|0|" + output + "|0|0|||||" + std::to_string(w) + "|" + std::to_string(h) + "|aac|libx264|" +
         rate + "|25|1|128|44100|0|" + flags + "|" + (quality > 0 ? "-crf" : "") + "|" + videoOptions + "|";
}

// Starts an encoder on a parsed parameter string, every option and flag as
// the string gives it (probe only off); false when it does not start.
inline bool StartEncoder(TKivEncoder* encoder, const TEncoderParams& p) {
  return encoder->Encode2(p.ProjectFiles, p.OutputFiles, p.VideoCodec, p.AudioCodec, p.VideoOptions,
                          p.QualityTemplate, TSize{p.FrameWidth, p.FrameHeight}, p.VideoRate, p.RateNumerator,
                          p.RateDenominator, p.AudioBitRate, p.AudioSampleRate, p.LengthLimit, p.Flags & epQualityMode,
                          p.Flags & epLossless, p.Flags & epInterlaced, p.Flags & epFieldOrder,
                          p.Flags & epLineAveraging, p.Flags & epFill, p.Flags & epColorCorrection, false);
}

// Every frame of a file as packed RGB of its size, decoded by ffmpeg.
inline std::vector<std::vector<uint8_t>> DecodeRgbFrames(const std::string& path, int w, int h) {
  std::vector<std::vector<uint8_t>> frames;
  const std::string cmd = std::string(FfmpegProgram) + " -v error -i '" + path +
                          "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return frames;
  const size_t size = static_cast<size_t>(w) * h * 3;
  std::vector<uint8_t> f(size);
  while (std::fread(f.data(), 1, size, p) == size) frames.push_back(f);
  pclose(p);
  return frames;
}

// The mean luma (BT.601 of the decoded RGB, video range) of a block.
inline double BlockLuma(const std::vector<uint8_t>& rgb, int w, int x0, int y0, int size) {
  double sum = 0;
  for (int y = y0; y < y0 + size; ++y)
    for (int x = x0; x < x0 + size; ++x) {
      const uint8_t* px = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      sum += 16 + (65.481 * px[0] + 128.553 * px[1] + 24.966 * px[2]) / 255.0;
    }
  return sum / (size * size);
}

// The sound of a file as 16-bit stereo at 44,100 Hz, interleaved.
inline std::vector<int16_t> DecodeStereo(const std::string& path) {
  std::vector<int16_t> out;
  const std::string cmd = std::string(FfmpegProgram) + " -v error -i '" + path +
                          "' -vn -f s16le -ac 2 -ar 44100 - 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  int16_t buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, sizeof(int16_t), 4096, p)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(p);
  return out;
}

// The power of one frequency in a stretch of the left channel (Goertzel),
// normalised by the stretch's length.
inline double TonePower(const std::vector<int16_t>& stereo, size_t firstFrame, size_t frames, double hz) {
  const double w = 2 * M_PI * hz / 44100.0, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = firstFrame; i < firstFrame + frames && 2 * i < stereo.size(); ++i) {
    const double s0 = stereo[2 * i] / 32768.0 + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return frames ? power / (static_cast<double>(frames) * frames) : 0;
}

}  // namespace conversionfixture
