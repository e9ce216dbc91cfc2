#include "app/VCEncoderTask.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/VCEncoderRole.h"
#include "core/text/tqUnicode.h"
#include "core/threads/zqThreads2.h"
#include "export/encoder/KivVideoEncoder.h"
#include "export/form/EncoderParams.h"

namespace {

// How often the running conversion is looked at: often enough for a smooth
// progress line, rarely enough to cost nothing.
constexpr uint32_t ProgressPollMs = 50;

void Say(std::FILE* out, const std::string& line) {
  if (!out) return;
  std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
}

}  // namespace

int RunEncoderTask(const String& paramString, std::FILE* progress) {
  TEncoderParams p;
  ParseEncoderParams(paramString, p);
  const std::vector<String> projects = SplitParamList(p.ProjectFiles);
  const std::vector<String> outputs = SplitParamList(p.OutputFiles);
  if (projects.empty() || outputs.size() != projects.size()) {
    Say(progress, "error: the parameter string names no project, or not one output per project");
    return EncoderExitBadUsage;
  }
  if (p.FrameWidth <= 0 || p.FrameHeight <= 0 || p.RateNumerator <= 0 || p.RateDenominator <= 0) {
    Say(progress, "error: the parameter string has no frame size or frame rate");
    return EncoderExitBadUsage;
  }
  for (size_t i = 0; i < projects.size(); ++i) {
    const std::string name = UnicodeToUtf8(projects[i]);
    auto encoder = MakeRef<TKivEncoder>();
    const bool started = encoder->Encode2(
        projects[i], outputs[i], p.VideoCodec, p.AudioCodec, p.VideoOptions, p.QualityTemplate,
        TSize{p.FrameWidth, p.FrameHeight}, p.VideoRate, p.RateNumerator, p.RateDenominator, p.AudioBitRate,
        p.AudioSampleRate, p.LengthLimit, p.Flags & epQualityMode, p.Flags & epLossless, p.Flags & epInterlaced,
        p.Flags & epFieldOrder, p.Flags & epLineAveraging, p.Flags & epFill, p.Flags & epColorCorrection, false);
    if (!started) {
      Say(progress, "error: cannot convert " + name);
      return EncoderExitFailed;
    }
    int shown = -1;
    while (!encoder->IsFinished()) {
      const int percent = static_cast<int>(encoder->GetProgress());
      if (percent != shown) {
        shown = percent;
        Say(progress, "progress " + std::to_string(percent) + "%");
      }
      SysSleep(ProgressPollMs);
    }
    const bool ok = encoder->IsCompleted();
    Say(progress, (ok ? "done " : "error: the conversion failed: ") + name);
    encoder.reset();
    if (!ok) return EncoderExitFailed;
  }
  return EncoderExitOk;
}

int EncoderRoleMain(int argc, const char* const* argv) {
  if (argc != 3 || std::strcmp(argv[1], "-encoder") != 0) {
    std::fprintf(stderr, "usage: %s -encoder \"<encoder parameter string>\"\n", argc > 0 ? argv[0] : "reeltune");
    return EncoderExitBadUsage;
  }
  if (!InitEncoderRole(argc, argv)) {
    std::fprintf(stderr, "error: the FFmpeg libraries cannot be loaded\n");
    DoneEncoderRole();
    return EncoderExitNoFFmpeg;
  }
  const int code = RunEncoderTask(Utf8ToUnicode(argv[2]), stderr);
  DoneEncoderRole();
  return code;
}
