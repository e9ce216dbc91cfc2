// libFuzzer target: the check of a stored encoder parameter string and the
// patch a run applies to it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/VCEncoderParams.h"
#include "core/text/tqUnicode.h"
#include "export/form/EncoderParams.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const String text = Utf8ToUnicode(std::string(reinterpret_cast<const char*>(Data), Size));
  const size_t fields = static_cast<size_t>(std::count(text.begin(), text.end(), u'|')) + 1;
  String error;
  // Fields are separators plus one, so an empty text counts as one field. The check must accept up
  // to 23 fields, 22 separators, and fill the error exactly when it refuses.
  const bool ok = CheckEncoderParams(text, error);
  if (ok != (fields <= 23) || ok != error.empty()) std::abort();

  String patched = text;
  // Texts the check refused are patched too, and even then the number of fields must not change.
  PatchEncoderParams(patched, u"/w/project.kiv", u"/o/out.mp4", 1920, 1080);
  if (static_cast<size_t>(std::count(patched.begin(), patched.end(), u'|')) + 1 != fields) std::abort();
  TEncoderParams p;
  ParseEncoderParams(patched, p);
  // Shorter texts are exempt, as the patch adds no missing fields. Both sizes are even, so the
  // parser's evening of frame sizes leaves them alone.
  if (fields > 10 && (p.FrameWidth != 1920 || p.FrameHeight != 1080)) std::abort();
  if (fields > 2 && p.OutputFiles != u"/o/out.mp4") std::abort();
  // An empty note may stay empty; rfind from position 0 tests only the prefix.
  if (fields > 22 && !p.CaptionNote.empty() && p.CaptionNote.rfind(u"[1920x1080", 0) != 0) std::abort();
  return 0;
}
