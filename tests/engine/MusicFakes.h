// The audio output of the music tests: its clock moves only when the test
// advances it; its channels record what they were told (play, stop, the
// offset they were opened at) in one log, each line stamped with the clock.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/io/tqStream.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "media/tqAudioPlayer.h"
#include "projects/tqKivSource2.h"

namespace musicfake {

class TFakeOutput;

class TFakeChannel : public TChannel {
 public:
  TFakeChannel(TFakeOutput* output, const String& name, int32_t startMs, int32_t durationMs);
  TFakeOutput* Output;
  String File;
  int32_t StartMs = 0;
  int32_t DurationMs = 0;
  bool Playing = false;
  int Plays = 0, Pauses = 0;

  TMusicPlayer* GetPlayer() override;
  String GetFileName() override { return File; }
  float GetVolume() override { return 1; }
  void SetVolume(float) override {}
  int32_t GetDuration() override { return DurationMs; }
  int32_t GetTime() override { return StartMs; }
  void Seek(int32_t ms) override { StartMs = ms; }
  bool Play() override;
  bool Pause(int32_t) override;
  bool IsPlaying() override { return Playing; }

 protected:
  void Cleanup() override;
};

class TFakeOutput : public TMusicPlayer {
 public:
  double Now = 0;
  // Sounds by name and their whole length in ms; other names do not open.
  std::map<String, int32_t> Durations;
  int32_t DefaultDuration = -1;  // >= 0: every name opens with this length
  std::mutex Lock;
  std::vector<std::string> Log;
  int Created = 0, Destroyed = 0;

  bool IsAvailable() override { return true; }
  double GetTime() override {
    std::lock_guard<std::mutex> lk(Lock);
    return Now;
  }
  void Advance(double ms) {
    std::lock_guard<std::mutex> lk(Lock);
    Now += ms;
  }
  TChannel* CreateChannel(const String& name, int32_t startMs) override {
    int32_t duration = DefaultDuration;
    auto it = Durations.find(name);
    if (it != Durations.end()) duration = it->second;
    if (duration < 0) {
      Note("fail " + UnicodeToUtf8(name));
      return nullptr;
    }
    {
      std::lock_guard<std::mutex> lk(Lock);
      ++Created;
    }
    Note("open " + UnicodeToUtf8(name) + "@" + std::to_string(startMs));
    return new TFakeChannel(this, name, startMs, duration);
  }
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lk(Lock);
    Log.push_back(std::to_string(static_cast<long long>(Now)) + " " + what);
  }
  std::vector<std::string> TakeLog() {
    std::lock_guard<std::mutex> lk(Lock);
    std::vector<std::string> out;
    out.swap(Log);
    return out;
  }
};

inline TFakeChannel::TFakeChannel(TFakeOutput* output, const String& name, int32_t startMs, int32_t durationMs)
    : Output(output), File(name), StartMs(startMs), DurationMs(durationMs) {
  TRefObject::AddRef(Output);
}
inline TMusicPlayer* TFakeChannel::GetPlayer() { return Output; }
inline bool TFakeChannel::Play() {
  ++Plays;
  Playing = true;
  Output->Note("play " + UnicodeToUtf8(File));
  return true;
}
inline bool TFakeChannel::Pause(int32_t) {
  ++Pauses;
  Playing = false;
  Output->Note("stop " + UnicodeToUtf8(File));
  return true;
}
inline void TFakeChannel::Cleanup() {
  {
    std::lock_guard<std::mutex> lk(Output->Lock);
    ++Output->Destroyed;
  }
  TRefObject::Release(Output);
  TChannel::Cleanup();
}

// ---- shows ----

// A slide's Music object with one sound comment.
inline std::string Comment(const std::string& file, int durationMs) {
  return "object Music:Music\nobject Comment:TSoundComment\n FileName=" + file + "\n Duration=" +
         std::to_string(durationMs) + "\nend\nend\n";
}

// The project's Music object with one track of one item.
inline std::string MainMusic(const std::string& file, int durationMs, bool repeat) {
  return std::string("object Music:Music\n") + (repeat ? "object Options:TMusicOptions\n IsRepeat=1\nend\n" : "") +
         "object Track0:TMusicTrack\n object Item1:TMusicItem\n  FileName=" + file +
         "\n  Duration=" + std::to_string(durationMs) + "\n end\nend\nend\n";
}

// A show of slides ending at the given times; [Main] gets the extra lines,
// slide i its text (the slide sections always exist).
inline TRefPtr<TKivSourceImpl> Show(const std::vector<int>& ends, const std::string& main,
                                    const std::vector<std::string>& slides = {}) {
  std::string s = "[Main]\n" + main + "[Times]\nopt_slidescount=" + std::to_string(ends.size()) + "\n";
  for (size_t i = 0; i < ends.size(); ++i)
    s += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(ends[i]) + "\n";
  for (size_t i = 0; i < ends.size(); ++i)
    s += "[Slide" + std::to_string(i + 1) + "]\nslideid=s" + std::to_string(i + 1) + "\n" +
         (i < slides.size() ? slides[i] : std::string());
  auto* doc = new TIniFile();
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(s);
  doc->LoadFromStream(stream.get());
  return TRefPtr<TKivSourceImpl>::Adopt(new TKivSourceImpl(nullptr, doc, true));
}

// Every output that MakeRecordedOutput made, for tests that install it as the
// player factory and move the clocks of whatever outputs the player opened.
struct TRecordedOutputs {
  std::mutex Lock;
  std::vector<TRefPtr<TFakeOutput>> List;
};

inline TRecordedOutputs& RecordedOutputs() {
  static TRecordedOutputs outputs;
  return outputs;
}

// A player factory: a fake output, recorded; the caller takes one reference.
inline TMusicPlayer* MakeRecordedOutput() {
  auto out = MakeRef<TFakeOutput>();
  TRecordedOutputs& r = RecordedOutputs();
  std::lock_guard<std::mutex> lk(r.Lock);
  r.List.push_back(out);
  TRefObject::AddRef(out.get());
  return out.get();
}

inline void AdvanceRecordedOutputs(double ms) {
  TRecordedOutputs& r = RecordedOutputs();
  std::lock_guard<std::mutex> lk(r.Lock);
  for (auto& o : r.List) o->Advance(ms);
}

inline void ClearRecordedOutputs() {
  TRecordedOutputs& r = RecordedOutputs();
  std::lock_guard<std::mutex> lk(r.Lock);
  r.List.clear();
}

}  // namespace musicfake
