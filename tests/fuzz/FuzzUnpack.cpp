// libFuzzer target: the inflate and stored-data unpack streams over arbitrary
// bytes, read in pieces with seeks back and forth. The first byte picks the
// method and how the declared size relates to the data.
#include <vector>

#include "documents/zip/tqUnpackMethod.h"
#include "documents/zip/zqInflate.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const uint8_t mode = Data[0];
  auto source = fuzz::StreamOf(Data + 1, Size - 1);
  const int64_t declared = (mode & 2) ? int64_t(Size - 1) * ((mode >> 2) & 7) : int64_t(Size);
  try {
    TRefPtr<TUnpackStream> u = TRefPtr<TUnpackStream>::Adopt((mode & 1) ? static_cast<TUnpackStream*>(new TInflateStream(source.get(), declared))
                                                                        : static_cast<TUnpackStream*>(new TRestoreStream(source.get(), declared)));
    std::vector<uint8_t> buffer(4096);
    int64_t total = 0;
    for (int round = 0; round < 64; ++round) {
      const int32_t got = u->Read(buffer.data(), 4096, 1 + (round * 977) % 4096);
      if (got <= 0) break;
      total += got;
    }
    u->SetPosition(total / 2);
    u->Read(buffer.data(), 4096, 100);
    u->SetPosition(0);
    u->Read(buffer.data(), 4096, 4096);
  } catch (const std::exception&) {
  }
  return 0;
}
