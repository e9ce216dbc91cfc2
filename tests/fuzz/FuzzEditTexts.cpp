// libFuzzer target: what users type or paste into the editors. The first
// byte chooses the reader: time texts of the time edit, numbers of the spin
// edit (the second byte gives the decimal places), or text from the
// clipboard made fit for one line. Besides not crashing: a time that reads
// is within the 16-bit fields and reads back from its own text as the same
// time; a number that reads is finite and its written form reads as a
// number again; a pasted line holds no control character, no lone surrogate
// and no more than the limit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/FuzzSupport.h"
#include "widgets/tqFrameSpinEditHelper.h"
#include "widgets/tqKivTimeEdit.h"
#include "widgets/tqStdFrameEdit.h"

namespace {

void CheckTime(const String& text) {
  TTimeRec rec;
  bool negative = false;
  const int32_t fault = ParseTime(text, rec, negative);
  if (fault < 0 || fault > static_cast<int32_t>(text.size())) std::abort();
  if (fault != 0) return;
  if (rec.Minutes > 59 || rec.Seconds > 59 || rec.Milliseconds > 999) std::abort();
  const int64_t ms = TimeRecToMs(rec);
  if (ms < 0 || ms > 65535LL * 3600000 + 3599999) std::abort();
  for (bool trim : {false, true}) {
    TTimeRec back;
    bool backNegative = false;
    if (ParseTime(FormatTime(rec, negative, 14, trim), back, backNegative) != 0) std::abort();
    if (!(back == rec) || backNegative != negative) std::abort();
  }
  if (!(MsToTimeRec(ms) == rec)) std::abort();
}

void CheckNumber(const String& text, int32_t decimals) {
  for (uint8_t kind : {skInteger, skDecimal}) {
    double v = 0;
    if (!ReadSpinNumber(text, kind, v)) continue;
    if (!std::isfinite(v)) std::abort();
    const String written = FormatSpinNumber(v, decimals, 3, u'.');
    double back = 0;
    if (!ReadSpinNumber(written, skDecimal, back)) std::abort();
    if (written.size() > 400) std::abort();
  }
}

void CheckPaste(const String& text, int32_t limit) {
  const String line = SanitizeSingleLineText(text, limit);
  if (static_cast<int32_t>(line.size()) > limit) std::abort();
  for (size_t i = 0; i < line.size(); ++i) {
    const char16_t c = line[i];
    if (c < 32 || c == 127 || (c >= 0x80 && c <= 0x9F)) std::abort();
    if (c >= 0xDC00 && c <= 0xDFFF) std::abort();
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= line.size() || line[i + 1] < 0xDC00 || line[i + 1] > 0xDFFF) std::abort();
      ++i;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const uint8_t which = Data[0] % 4;
  const uint8_t arg = Data[1];
  const String text = fuzz::TextOf(Data + 2, Size - 2);
  switch (which) {
    case 0:
    case 1: CheckTime(text); break;
    case 2: CheckNumber(text, arg % 5); break;
    default: CheckPaste(text, 1 + arg % 64); break;
  }
  return 0;
}
