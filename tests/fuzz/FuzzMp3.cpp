// libFuzzer target: MP3 data through the MP3 source (libmpg123 over the
// program's stream): opened, read to the end, opened again at 1 s.
#include <vector>

#include "media/tqMP3Source.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::vector<uint8_t> buffer(8192);
  for (double start : {0.0, 1000.0}) {
    TStream* s = fuzz::StreamOf(Data, Size).release();
    try {
      TRefPtr<TAudioSource> a = TRefPtr<TAudioSource>::Adopt(MP3OpenHook(s, u"fuzz.mp3", true, start));
      if (!a) continue;
      for (int i = 0; i < 256; ++i)
        if (a->Read(buffer.data(), 8192, 8192) <= 0) break;
    } catch (const std::exception&) {
    }
  }
  return 0;
}
