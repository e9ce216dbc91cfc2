#include "app/VCEncoderTask.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "app/VCEncoderFormView.h"
#include "app/VCEncoderRole.h"
#include "core/base/zqTypes.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "core/threads/zqThreads2.h"
#include "export/encoder/KivVideoEncoder.h"
#include "export/form/EncoderParams.h"
#include "platform/tqApplication.h"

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

// The encoder's window is asked for: a display is named and not refused.
bool EncoderWindowWanted() {
  const char* display = std::getenv("DISPLAY");
  const char* wanted = std::getenv("REELTUNE_DISPLAY");
  return display && *display && !(wanted && std::strcmp(wanted, "headless") == 0);
}

// Why the line cannot run at all (said before any window opens); empty
// when it can.
String UnusableRunLine(const TEncoderParams& p) {
  const std::vector<String> projects = SplitParamList(p.ProjectFiles);
  const std::vector<String> outputs = SplitParamList(p.OutputFiles);
  if (projects.empty() || outputs.size() != projects.size())
    return u"the parameter string names no project, or not one output per project";
  return CheckEncoderRunParams(p);
}

// The role with a display: the progress form in a window of its own. The
// program ends when the window closes; closing it in the middle of a run
// (after the form's question) stops the encoder, which deletes its partial
// file, so nothing stays under the output's name.
int RunEncoderWindow(const String& line) {
  TRefPtr<TFormServices> window;
  TFrameEncoderFormView* view = ShowEncoderWindow(line, [] {
    if (TApplication* app = Application()) app->Terminate();
  }, window);
  if (!view) {
    Say(stderr, "error: the encoder window cannot open");
    return EncoderExitFailed;
  }
  // The closed window may free its tree, the form with it, before the loop
  // ends: the form's logic is held for the result.
  TRefPtr<TKivFrameEncoder> form = TRefPtr<TKivFrameEncoder>::Share(view->Encoder());
  Application()->Run();
  const bool ok = form->State() == TEncoderFormState::Ended && form->Success();
  const std::string projects = UnicodeToUtf8(form->Params().ProjectFiles);
  Say(stderr, ok ? "done " + projects : "error: the conversion did not finish: " + projects);
  // The window's tree goes with its services; the form's logic, last, stops
  // a job that still runs and tidies its files.
  window->OnCloseQuery = nullptr;
  window.reset();
  form.reset();
  return ok ? EncoderExitOk : EncoderExitFailed;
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
  const String unusable = UnusableRunLine(p);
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
  if (EncoderWindowWanted()) {
    const bool loaded = InitRoleUnits(argc, argv, false);
    int code = EncoderExitNoFFmpeg;
    if (!loaded) {
      std::fprintf(stderr, "error: the FFmpeg libraries cannot be loaded\n");
    } else if (!RoleHasDisplay()) {
      // The display did not open: the role goes on as without one.
      std::set_new_handler(OutOfMemory);
      code = RunEncoderTask(Utf8ToUnicode(argv[2]), stderr);
    } else {
      TEncoderParams p;
      ParseEncoderParams(Utf8ToUnicode(argv[2]), p);
      const String unusable = UnusableRunLine(p);
      if (!unusable.empty()) {
        Say(stderr, "error: " + UnicodeToUtf8(unusable));
        code = EncoderExitBadUsage;
      } else {
        code = RunEncoderWindow(Utf8ToUnicode(argv[2]));
      }
    }
    DoneEncoderRole();
    return code;
  }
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
