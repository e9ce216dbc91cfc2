#include "app/VCEncoderTask.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "app/VCEncoderRole.h"
#include "core/base/zqTypes.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "core/threads/zqThreads2.h"
#include "export/encoder/KivVideoEncoder.h"
#include "export/form/EncoderParams.h"

namespace {

// How often the running conversion is looked at: often enough for a smooth
// progress line, rarely enough to cost nothing.
constexpr uint32_t ProgressPollMs = 50;

// Audio sample rates a conversion takes (0: the encoder's default); beyond
// them no encoder works, and the resampler's buffers grow with the rate.
constexpr int32_t MinAudioSampleRate = 1000;
constexpr int32_t MaxAudioSampleRate = 384000;

void Say(std::FILE* out, const std::string& line) {
  if (!out) return;
  std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
}

// The files a running conversion found missing, each once, until said.
class TMissingFiles {
 public:
  TMissingFiles() {
    SetMissingFileHandler([this](const String& kind, const String& file, const String& reason, bool opened) {
      std::lock_guard<std::mutex> g(Lock);
      const String key = kind + u"\n" + file;
      for (const String& seen : Seen)
        if (seen == key) return;
      Seen.push_back(key);
      Unsaid.push_back((opened ? "cannot read " : "cannot open ") + UnicodeToUtf8(kind) + " " +
                       UnicodeToUtf8(file) + (opened ? " to its end: " : ": ") + UnicodeToUtf8(reason));
    });
  }
  ~TMissingFiles() { SetMissingFileHandler(nullptr); }
  void SayNew(std::FILE* out) {
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> g(Lock);
      lines.swap(Unsaid);
    }
    for (const std::string& line : lines) Say(out, line);
  }
  bool Any() {
    std::lock_guard<std::mutex> g(Lock);
    return !Seen.empty();
  }

 private:
  std::mutex Lock;
  std::vector<String> Seen;
  std::vector<std::string> Unsaid;
};

// The partial file of the running conversion, for the out-of-memory exit.
char PartialFileForExit[4096];

// Memory ran out (a size no check caught, or the machine is full): the
// conversion cannot go on, and unwinding from any of its threads would leave
// the others waiting. The partial file goes and the process ends at once.
void OutOfMemory() {
  static const char message[] = "error: out of memory; the conversion is given up\n";
  if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
    // Nothing more can be said.
  }
  if (PartialFileForExit[0]) unlink(PartialFileForExit);
  _exit(EncoderExitFailed);
}

void RememberPartialFile(const String& output) {
  const std::string name = output.empty() ? std::string() : UnicodeToUtf8(PartialOutputFileName(output));
  if (name.size() >= sizeof PartialFileForExit) {
    PartialFileForExit[0] = 0;
    return;
  }
  std::memcpy(PartialFileForExit, name.c_str(), name.size() + 1);
}

// The debug log into the file REELTUNE_LOG names, one line each, from any
// thread.
class TFileLog : public TLog {
 public:
  explicit TFileLog(std::FILE* file) : File(file) {
    ShowThreadId = true;
    ShowTime = true;
    Output = [this](const String& line) {
      const std::string text = UnicodeToUtf8(line);
      std::lock_guard<std::mutex> g(Lock);
      std::fprintf(File, "%s\n", text.c_str());
      std::fflush(File);
    };
  }

 protected:
  void Cleanup() override {
    std::fclose(File);
    TLog::Cleanup();
  }

 private:
  std::FILE* File;
  std::mutex Lock;
};

bool StartFileLog() {
  const char* name = std::getenv("REELTUNE_LOG");
  if (!name || !*name) return true;
  std::FILE* f = std::fopen(name, "a");
  if (!f) {
    std::fprintf(stderr, "error: cannot write the log file %s: %s\n", name, std::strerror(errno));
    return false;
  }
  SetDebugLog(new TFileLog(f));
  return true;
}

}  // namespace

String CheckEncoderRunParams(const TEncoderParams& p) {
  if (p.FrameWidth <= 0 || p.FrameHeight <= 0 || p.RateNumerator <= 0 || p.RateDenominator <= 0)
    return u"the parameter string has no frame size or frame rate";
  const String bounds = CheckFrameBounds(p.FrameWidth, p.FrameHeight, p.RateNumerator, p.RateDenominator);
  if (!bounds.empty()) return bounds;
  if (p.AudioSampleRate != 0 && (p.AudioSampleRate < MinAudioSampleRate || p.AudioSampleRate > MaxAudioSampleRate))
    return u"the audio sample rate " + IntToStr(p.AudioSampleRate) + u" Hz is out of range (" +
           IntToStr(MinAudioSampleRate) + u" to " + IntToStr(MaxAudioSampleRate) + u")";
  if (!(p.Flags & epColorCorrection))
    return u"the flags lack colour correction (bit 0): without it the video's colours would be written wrong";
  return String();
}

bool StartEncoderRun(TKivEncoder& encoder, const TEncoderParams& p, const String& project, const String& output) {
  return encoder.Encode2(project, output, p.VideoCodec, p.AudioCodec, p.VideoOptions, p.QualityTemplate,
                         TSize{p.FrameWidth, p.FrameHeight}, p.VideoRate, p.RateNumerator, p.RateDenominator,
                         p.AudioBitRate, p.AudioSampleRate, p.LengthLimit, p.Flags & epQualityMode,
                         p.Flags & epLossless, p.Flags & epInterlaced, p.Flags & epFieldOrder,
                         p.Flags & epLineAveraging, p.Flags & epFill, p.Flags & epColorCorrection, false);
}

int RunEncoderTask(const String& paramString, std::FILE* progress) {
  TEncoderParams p;
  ParseEncoderParams(paramString, p);
  const std::vector<String> projects = SplitParamList(p.ProjectFiles);
  const std::vector<String> outputs = SplitParamList(p.OutputFiles);
  if (projects.empty() || outputs.size() != projects.size()) {
    Say(progress, "error: the parameter string names no project, or not one output per project");
    return EncoderExitBadUsage;
  }
  const String unusable = CheckEncoderRunParams(p);
  if (!unusable.empty()) {
    Say(progress, "error: " + UnicodeToUtf8(unusable));
    return EncoderExitBadUsage;
  }
  int result = EncoderExitOk;
  for (size_t i = 0; i < projects.size(); ++i) {
    const std::string name = UnicodeToUtf8(projects[i]);
    TMissingFiles missing;
    auto encoder = MakeRef<TKivEncoder>();
    RememberPartialFile(outputs[i]);
    const bool started = StartEncoderRun(*encoder, p, projects[i], outputs[i]);
    missing.SayNew(progress);
    if (!started) {
      Say(progress, "error: cannot convert " + name + ": " + UnicodeToUtf8(encoder->GetErrorText()));
      RememberPartialFile(String());
      return EncoderExitFailed;
    }
    int shown = -1;
    while (!encoder->IsFinished()) {
      missing.SayNew(progress);
      const int percent = static_cast<int>(encoder->GetProgress());
      if (percent != shown) {
        shown = percent;
        Say(progress, "progress " + std::to_string(percent) + "%");
      }
      SysSleep(ProgressPollMs);
    }
    missing.SayNew(progress);
    const bool ok = encoder->IsCompleted();
    if (!ok)
      Say(progress, "error: the conversion failed: " + name + ": " + UnicodeToUtf8(encoder->GetErrorText()));
    else if (missing.Any())
      Say(progress, "finished with missing files " + name);
    else
      Say(progress, "done " + name);
    encoder.reset();
    RememberPartialFile(String());
    if (!ok) return EncoderExitFailed;
    if (missing.Any()) result = EncoderExitMissingFiles;
  }
  return result;
}

int EncoderRoleMain(int argc, const char* const* argv) {
  // The program's leak report is off; a developer asks for it by naming
  // its file.
  DisableMemLeakReport = !std::getenv("REELTUNE_LEAK_REPORT");
  if (argc != 3 || std::strcmp(argv[1], "-encoder") != 0) {
    std::fprintf(stderr, "usage: %s -encoder \"<encoder parameter string>\"\n", argc > 0 ? argv[0] : "reeltune");
    return EncoderExitBadUsage;
  }
  if (!StartFileLog()) return EncoderExitBadUsage;
  if (!InitEncoderRole(argc, argv)) {
    std::fprintf(stderr, "error: the FFmpeg libraries cannot be loaded\n");
    DoneEncoderRole();
    return EncoderExitNoFFmpeg;
  }
  std::set_new_handler(OutOfMemory);
  const int code = RunEncoderTask(Utf8ToUnicode(argv[2]), stderr);
  DoneEncoderRole();
  return code;
}
