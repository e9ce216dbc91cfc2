// Timestamps of the stages of a conversion, per frame, for finding where the
// road waits. Off unless the environment variable "REELTUNE_ROAD_TRACE"
// names a file; then every mark is kept in memory (no file access on the
// hot path) and the lines "stage frame start_us end_us" are written to that
// file when the encoding ends. Costs the test of a flag a mark when off.
// Header only, so that the lower layers of the road (the frame extractor,
// the draw proxy) can mark their stages without a link to this library.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace roadtrace {

enum TStage : uint8_t {
  stRender,      // render thread: the transform renders the frame
  stPoolWrite,   // render thread: waiting for a free slot and the copy into it
  stPoolRead,    // encoder thread: waiting for the frame and the copy out
  stYuvSplit,    // encoder thread: packed YUV into the frame's planes
  stSendFrame,   // encoder thread: avcodec_send_frame and the packets out
  stDecode,      // extractor worker: one decode
  stWaitReady,   // drawing side: waiting for the extractor's frame
  stReadImage,   // extractor worker: the decoded picture into the frame's own
  stDraw,        // render thread: the device draws the root item
  stConvert,     // render thread: the output shader (RGB into packed YUV)
  stReadBack,    // render thread: the back buffer into the target bitmap
  stPrepare,     // render thread: the slide cache and the slides at the time
  stTake,        // encoder thread: waiting for the frame read ahead
  stStageCount
};

namespace detail {

struct TMark {
  TStage Stage;
  int32_t Frame;
  int64_t Start, End;
};

struct TTrace {
  std::mutex Lock;
  std::vector<TMark> Marks;
  std::string File;
  bool On = false;
  TTrace() {
    const char* f = std::getenv("REELTUNE_ROAD_TRACE");
    if (f && *f) {
      File = f;
      On = true;
      Marks.reserve(1 << 16);
    }
  }
};

inline TTrace& Trace() {
  static TTrace t;
  return t;
}

inline const char* const StageNames[stStageCount] = {"render",     "pool_write", "pool_read",  "yuv_split",
                                                     "send_frame", "decode",     "wait_ready", "read_image",
                                                     "draw",       "convert",    "read_back",  "prepare",    "take"};

}  // namespace detail

inline bool Enabled() { return detail::Trace().On; }

inline int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline void Mark(TStage stage, int32_t frame, int64_t startUs, int64_t endUs) {
  detail::TTrace& t = detail::Trace();
  if (!t.On) return;
  std::lock_guard<std::mutex> g(t.Lock);
  t.Marks.push_back(detail::TMark{stage, frame, startUs, endUs});
}

// Writes what was gathered to the file and forgets it.
inline void Flush() {
  detail::TTrace& t = detail::Trace();
  if (!t.On) return;
  std::vector<detail::TMark> marks;
  {
    std::lock_guard<std::mutex> g(t.Lock);
    marks.swap(t.Marks);
  }
  std::FILE* f = std::fopen(t.File.c_str(), "a");
  if (!f) return;
  for (const detail::TMark& m : marks)
    std::fprintf(f, "%s %d %lld %lld\n", detail::StageNames[m.Stage], m.Frame, static_cast<long long>(m.Start),
                 static_cast<long long>(m.End));
  std::fclose(f);
}

// Marks the scope's duration when tracing is on.
class TScope {
 public:
  TScope(TStage stage, int32_t frame) : Stage(stage), Frame(frame), Start(Enabled() ? NowUs() : -1) {}
  ~TScope() {
    if (Start >= 0) Mark(Stage, Frame, Start, NowUs());
  }
  TScope(const TScope&) = delete;
  TScope& operator=(const TScope&) = delete;

 private:
  TStage Stage;
  int32_t Frame;
  int64_t Start;
};

}  // namespace roadtrace
