// libFuzzer target: option descriptors (":section:key=choice:default") read
// and written through an option store over a settings document parsed from
// the rest of the input. Input: descriptor, a zero byte, settings text.
#include "core/text/tqByteString.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "documents/stores/tqOptionsStore.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string bytes = fuzz::Bytes(Data, Size);
  const size_t split = bytes.find('\0');
  const String descriptor = Utf8ToUnicode(bytes.substr(0, split));
  auto text = MakeRef<TStringStream>(split == std::string::npos ? std::string() : bytes.substr(split + 1));
  TRefPtr<TIniFile> document = MakeRef<TIniFile>();
  try {
    document->LoadFromStream(text.get());
    TOptionDescriptor parts;
    ParseOptionDescriptor(descriptor, parts);
    TRefPtr<TIniOptionsStore> store = MakeRef<TIniOptionsStore>();
    store->Document = document.get();
    TByteString value;
    store->GetOptionValue(descriptor, value);
    store->SetOptionValue(descriptor, value);
    store->SetOptionDefault(descriptor);
  } catch (const std::exception&) {
  }
  return 0;
}
