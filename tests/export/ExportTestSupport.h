// Helpers of the export tests: a log catcher, ffprobe as a reader of the
// written files, a 440 Hz test source and a pattern frame filler.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "media/ffmpeg/FFMpegHeaders.h"
#include "media/tqAudioSource.h"
#include "tests/support/MediaFixtures.h"

namespace exporttest {

// Catches the debug log's lines for the length of a scope.
class TLogCatcher {
 public:
  // Lines come from the render monitor's and encoder's threads as well as
  // the test's own, so every access goes through one lock.
  TLogCatcher() {
    auto* log = new TLog();
    log->Output = [this](const String& line) { Add(UnicodeToUtf8(line)); };
    SetDebugLog(log);
    SetDebugOutputSink([this](const String& line) { Add(UnicodeToUtf8(line)); });
  }
  ~TLogCatcher() {
    SetDebugOutputSink(nullptr);
    SetDefaultDebugLog();
  }
  bool Has(const std::string& part) const {
    std::lock_guard<std::mutex> g(Lock);
    for (const auto& l : Lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string All() const {
    std::lock_guard<std::mutex> g(Lock);
    std::string s;
    for (const auto& l : Lines) s += l + "\n";
    return s;
  }

 private:
  void Add(std::string line) {
    std::lock_guard<std::mutex> g(Lock);
    Lines.push_back(std::move(line));
  }
  mutable std::mutex Lock;
  std::vector<std::string> Lines;
};

// ffprobe's flat output of a file: "streams.stream.0.codec_name" -> "h264"
// (quotes removed). Empty when ffprobe cannot read it.
inline std::map<std::string, std::string> Probe(const std::string& path) {
  std::map<std::string, std::string> out;
  const std::string cmd = "ffprobe -v error -show_streams -show_format -of flat '" + path + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const size_t eq = s.find('=');
    if (eq == std::string::npos) continue;
    std::string v = s.substr(eq + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    out[s.substr(0, eq)] = v;
  }
  pclose(p);
  return out;
}

inline double ProbeDouble(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return NAN;
  return std::atof(it->second.c_str());
}

inline std::string ProbeText(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// 440 Hz in both channels, 16-bit stereo, of a given length; ends with its
// size. StopAfter makes it stop delivering early while Size stays.
class TSineSource : public TAudioSource {
 public:
  TSineSource(int32_t rate, double ms)
      : TAudioSource(MakeMixFormat(rate), ms, 0) {
    SetDurationMs(ms);
  }
  int64_t StopAfter = -1;
  int32_t ReadData(void* buffer, int32_t, int32_t count) override {
    int64_t left = Size - Position;
    if (StopAfter >= 0) left = std::min<int64_t>(left, StopAfter - Position);
    const int32_t n = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(left, count))) / 4 * 4;
    auto* out = static_cast<int16_t*>(buffer);
    const int64_t first = Position / 4;
    for (int32_t i = 0; i < n / 4; ++i) {
      const double t = static_cast<double>(first + i) / Format.SampleRate;
      const auto v = static_cast<int16_t>(std::lround(12000.0 * std::sin(2 * M_PI * 440.0 * t)));
      out[2 * i] = v;
      out[2 * i + 1] = v;
    }
    return n;
  }
};

// Paints a YUV 4:2:0 frame with the luma of its index (chroma neutral).
inline void PaintIndexFrame(AVFrame* f, int index) {
  const uint8_t luma = mediafixtures::LumaOfIndex(index);
  for (int y = 0; y < f->height; ++y) std::memset(f->data[0] + y * f->linesize[0], luma, static_cast<size_t>(f->width));
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < f->height / 2; ++y) std::memset(f->data[p] + y * f->linesize[p], 128, static_cast<size_t>(f->width / 2));
}

}  // namespace exporttest
