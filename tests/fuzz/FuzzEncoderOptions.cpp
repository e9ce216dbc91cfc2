// libFuzzer target: the encoder options' stored choices ("EncoderOptions_HD"
// of "EncoderSettings.ini") read over the two encoder settings files, all
// three documents from the input, then the parameter string made from them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/VCEncoderParams.h"
#include "app/VCEncoderSettings.h"
#include "core/io/tqStream.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  TIniFile::SyncHook = [](TStream*) { return true; };
  return 0;
}

namespace {

TRefPtr<TIniFile> Document(const std::string& bytes) {
  auto stream = MakeRef<TStringStream>(bytes);
  auto document = MakeRef<TIniFile>();
  document->LoadFromStream(stream.get());
  return document;
}

const String& ProjectFile() {
  static const String file = [] {
    char name[] = "/tmp/fuzz-encoderoptions-XXXXXX";
    const char* made = mkdtemp(name);
    if (!made) std::abort();
    return Utf8ToUnicode(std::string(made) + "/project.kiv");
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Three documents separated by a form feed: stored choices, H.264 file,
  // AV1 file.
  const std::string bytes(reinterpret_cast<const char*>(Data), Size);
  std::string parts[3];
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t end = i < 2 ? bytes.find('\f', start) : std::string::npos;
    parts[i] = bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  TRefPtr<TIniFile> settings = Document(parts[0]), hd = Document(parts[1]), av1 = Document(parts[2]);
  const TEncoderOptionsValues values = LoadEncoderOptions(settings.get(), hd.get(), av1.get());
  if (values.FormatIdx != 0 && values.FormatIdx != 1) std::abort();
  ReadEncoderSizePresets(hd.get());
  ReadEncoderList(hd.get(), u"FPS");
  StoreEncoderOptions(settings.get(), values);
  TEncoderParamsInput input;
  input.Options = values;
  input.HdFile = hd.get();
  input.Av1File = av1.get();
  input.ProjectFile = ProjectFile();
  input.OutputName = u"/tmp/out.mp4";
  input.VendorPrefix = String();
  input.HardwareTest = [](const THardwareTestRequest&) { return false; };
  const String params = MakeEncoderParams(input);
  if (params.empty()) std::abort();
  return 0;
}
