// A scripted encoder job for the tests of the encoder progress form: its
// progress follows the test's clock, so a test decides to the millisecond
// what the form sees at each tick.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/text/tqUnicode.h"
#include "export/progress/EncoderFormView.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqImage.h"
#include "imaging/tqPixelFormat.h"

namespace formjob {

// A job whose progress follows the test's clock: it takes LengthMs of
// elapsed time from its start, then finishes (completed unless told not).
struct TJobScript {
  uint32_t* Now = nullptr;
  uint32_t LengthMs = 1500;
  bool FailStart = false;
  bool FailRun = false;
  std::vector<std::pair<std::string, std::string>> Started;  // (project, output)
  int Stops = 0;
  int32_t RenderLengthMs = 2000;  // of the show being encoded
  // The preview picture (one reference to the caller); empty: a 4 x 4 one.
  std::function<TImage*()> Preview;
};

class TScriptedJob : public TEncoderJob {
 public:
  explicit TScriptedJob(TJobScript* s) : S(s) {}
  bool Start(const String& project, const String& output, const TEncoderParams&) override {
    S->Started.emplace_back(UnicodeToUtf8(project), UnicodeToUtf8(output));
    StartAt = *S->Now;
    return !S->FailStart;
  }
  void Stop() override {
    if (!Finished()) {
      StopAt = Elapsed();
      Stopped = true;
    }
    ++S->Stops;
  }
  bool Finished() { return Stopped || Elapsed() >= S->LengthMs; }
  bool IsFinished() override { return Finished(); }
  bool IsCompleted() override { return Finished() && !Stopped && !S->FailRun; }
  bool IsFirstPass() override { return false; }
  double GetProgress() override { return std::min(100.0, Elapsed() * 100.0 / S->LengthMs); }
  uint32_t GetElapsedMs() override {
    if (Stopped) return StopAt;
    return Elapsed();
  }
  TImage* GetPreviewImage() override {
    if (S->Preview) return S->Preview();
    TRefPtr<TSysBitmap> b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(4, 4, pfR8G8B8()));
    return CreateImageFromBitmap(b.get(), false, u"preview");
  }
  bool IsPaused() override { return Paused; }
  void SetPaused(bool p) override { Paused = p; }
  int32_t RenderLengthMs() override { return S->RenderLengthMs; }

 private:
  uint32_t Elapsed() { return std::min<uint32_t>(*S->Now - StartAt, S->LengthMs); }
  TJobScript* S;
  uint32_t StartAt = 0;
  uint32_t StopAt = 0;
  bool Stopped = false;
  bool Paused = false;
};

}  // namespace formjob
