// A saved project encoded by the encoder role in this process, as the
// program's parameter string asks: the tests that render slides share it.
#pragma once

#include <string>

#include "core/text/tqUnicode.h"
#include "core/threads/zqThreads2.h"
#include "export/encoder/KivVideoEncoder.h"
#include "export/form/EncoderParams.h"
#include "tests/app/ConversionFixtures.h"

namespace conversionfixture {

// True when the encoder started, finished within five minutes and
// completed the file.
inline bool EncodeProject(const std::string& project, const std::string& output, int w, int h,
                          const std::string& videoOptions) {
  TEncoderParams p;
  ParseEncoderParams(Utf8ToUnicode(ParamLine(project, output, w, h, videoOptions)), p);
  auto encoder = MakeRef<TKivEncoder>();
  if (!StartEncoder(encoder.get(), p)) return false;
  for (int i = 0; i < 30000 && !encoder->IsFinished(); ++i) SysSleep(10);
  return encoder->IsCompleted();
}

}  // namespace conversionfixture
