// libFuzzer target: the texts the encoder progress form takes from outside,
// the rendered page it cuts the video element from, the output names it puts
// into the muxing control file and the file URIs it hands to the desktop,
// plus its duration and speed texts for any number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/text/tqUnicode.h"
#include "export/progress/AuthoringMonitor.h"
#include "export/progress/DesktopOpen.h"
#include "export/progress/KivFrameEncoder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string bytes(reinterpret_cast<const char*>(Data), Size);
  const String text = Utf8ToUnicode(bytes);

  const String video = ExtractVideoElement(text);
  if (!video.empty()) {
    if (video.rfind(u"<video", 0) != 0) std::abort();
    if (video.size() < 14 || video.compare(video.size() - 8, 8, u"</video>") != 0) std::abort();
    if (text.find(video) == String::npos) std::abort();
  }

  std::vector<String> names;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(u'|', start);
    names.push_back(text.substr(start, end == String::npos ? String::npos : end - start));
    if (end == String::npos) break;
    start = end + 1;
  }
  bool safe = true;
  for (const String& n : names) safe = safe && IsAuthoringNameSafe(n);
  if (safe) {
    const std::string meta = BuildAuthoringMeta(names, Size & 1);
    size_t lines = 0;
    for (char c : meta) lines += c == '\n' || c == '\r';
    if (lines != 2) std::abort();
  }

  const std::string uri = FileUri(text);
  for (size_t i = 7; i < uri.size(); ++i) {
    const char c = uri[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("-_.~/%", c)) std::abort();
  }

  if (Size >= 8) {
    int64_t ms = 0;
    double fps = 0;
    std::memcpy(&ms, Data, 8);
    std::memcpy(&fps, Data, 8);
    const std::string d = UnicodeToUtf8(FormatDuration(ms));
    if (d.size() < 8 || d.find_first_not_of("0123456789:") != std::string::npos) std::abort();
    const std::string f = UnicodeToUtf8(FormatFps(fps));
    if (f.empty()) std::abort();
  }
  return 0;
}
