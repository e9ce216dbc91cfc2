// libFuzzer target: compound file masks. The input is a mask text, a zero
// byte, and names to match, one per line.
#include "core/text/tqUnicode.h"
#include "documents/stores/tqFileMasks.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string bytes = fuzz::Bytes(Data, Size);
  const size_t split = bytes.find('\0');
  const String mask = Utf8ToUnicode(bytes.substr(0, split));
  const std::string names = split == std::string::npos ? std::string("a.txt\nB.JPG\n.x") : bytes.substr(split + 1);
  TRefPtr<TCompoundFileMask> m = MakeRef<TCompoundFileMask>();
  try {
    m->SetMask(mask);
  } catch (const std::exception&) {
    // A malformed mask keeps what was parsed before the error; it still matches.
  }
  size_t start = 0;
  for (int i = 0; i < 16 && start <= names.size(); ++i) {
    size_t end = names.find('\n', start);
    if (end == std::string::npos) end = names.size();
    m->Matches(Utf8ToUnicode(names.substr(start, end - start)));
    start = end + 1;
  }
  return 0;
}
