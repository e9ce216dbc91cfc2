// libFuzzer target: the encoder parameter string, parsed into its fields and
// turned into the video option line, read both as UTF-8 and as raw UTF-16.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/text/tqUnicode.h"
#include "export/form/EncoderParams.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}

namespace {

void Check(const String& text) {
  TEncoderParams p;
  ParseEncoderParams(text, p);
  // Frame sizes are even (an odd INT32_MAX cannot be raised).
  if ((p.FrameWidth & 1) && p.FrameWidth != INT32_MAX) std::abort();
  if ((p.FrameHeight & 1) && p.FrameHeight != INT32_MAX) std::abort();
  // No field holds the separator.
  for (const String* f : {&p.ProjectFiles, &p.OutputFiles, &p.AudioCodec, &p.VideoCodec, &p.QualityTemplate,
                          &p.VideoOptions, &p.CaptionNote, &p.PageWidthText, &p.PageHeightText})
    if (f->find(u'|') != String::npos) std::abort();
  // The lists join back into the field.
  String joined;
  const auto items = SplitParamList(p.ProjectFiles);
  for (size_t i = 0; i < items.size(); ++i) joined += (i ? u"?" : u"") + items[i];
  if (joined != p.ProjectFiles) std::abort();
  const String line = BuildVideoOptionLine(p.Flags, p.VideoRate, p.QualityTemplate, p.VideoOptions);
  if ((p.Flags & epQualityMode) && !(p.Flags & epLossless) && line.empty()) std::abort();
  (void)ApplyQualityTemplate(p.QualityTemplate, p.VideoOptions);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string bytes(reinterpret_cast<const char*>(Data), Size);
  String units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  Check(Utf8ToUnicode(bytes));
  Check(units);
  return 0;
}
