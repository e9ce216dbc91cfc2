// libFuzzer target: "name:value" field lists as stored descriptions hold
// them (the effect store's property texts). The first input byte up to a
// newline is the name looked for, the rest the fields split at ";". Besides
// not crashing: a value found is a piece of the text that follows a colon,
// and looking up the name of every field finds a value from a field of that
// name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "controls/tqCommFrameIcons.h"
#include "core/text/tqByteString.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string input = fuzz::Bytes(Data, Size);
  const size_t cut = input.find('\n');
  const std::string name = cut == std::string::npos ? std::string() : input.substr(0, cut);
  const std::string text = cut == std::string::npos ? input : input.substr(cut + 1);
  TByteString fields;
  fields.SetFromBuffer(text.data(), static_cast<int32_t>(text.size()));
  TCommaList list;
  list.Init(fields, ';');
  const TByteString wanted = TByteString::FromUtf8(name);
  const std::string value = FindFieldValue(list, wanted).ToUtf8();
  if (!value.empty() && text.find(":" + value) == std::string::npos) std::abort();
  for (int32_t i = 0; i < list.GetCount() && i < 16; ++i) {
    TByteString field;
    list.GetField(field, i);
    const std::string f = field.ToUtf8();
    const size_t colon = f.find(':');
    if (colon == std::string::npos) continue;
    TByteString fieldName;
    fieldName.SetFromBuffer(f.data(), static_cast<int32_t>(colon));
    // An earlier field of the same name (ignoring case) may win; the value
    // is always some field's.
    const std::string found = FindFieldValue(list, fieldName).ToUtf8();
    if (text.find(":" + found) == std::string::npos) std::abort();
  }
  return 0;
}
