// libFuzzer target: the WAV header and the built-in WAV reader, every block
// read, then a second source opened mid-file.
#include <vector>

#include "media/tqAudioSource.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

void ReadAll(TAudioSource* source) {
  std::vector<uint8_t> buffer(8192);
  for (int i = 0; i < 256; ++i)
    if (source->Read(buffer.data(), 8192, 8192) <= 0) break;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  auto s = fuzz::StreamOf(Data, Size);
  try {
    TWavInfo info;
    if (ReadWavHeader(s.get(), info) != 0) return 0;
    // Each source takes a reference of the stream over.
    TRefObject::AddRef(s.get());
    TRefPtr<TWavAudioSource> a = MakeRef<TWavAudioSource>(s.get(), info, 0);
    ReadAll(a.get());
    TRefObject::AddRef(s.get());
    TRefPtr<TWavAudioSource> b = MakeRef<TWavAudioSource>(s.get(), info, 250);
    ReadAll(b.get());
  } catch (const std::exception&) {
  }
  return 0;
}
