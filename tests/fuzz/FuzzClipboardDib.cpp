// libFuzzer target: picture blocks another program puts on the clipboard,
// bare and behind a bitmap file header. Besides not crashing: an accepted
// block gives a picture with both sides above 0, and the block we would write
// for it reads back as a picture of the same size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/base/SysObj.h"
#include "platform/win32/winClipbrd.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  auto dib = TRefPtr<TFastDIB>::Adopt(DibFromClipboard(Data, Size));
  if (dib) {
    if (dib->Header.Width < 1 || dib->AbsHeight < 1 || dib->Rows.size() != size_t(dib->AbsHeight)) std::abort();
    const std::vector<uint8_t> block = DibToClipboard(dib.get());
    auto back = TRefPtr<TFastDIB>::Adopt(DibFromClipboard(block.data(), block.size()));
    if (!back || back->Header.Width != dib->Header.Width || back->AbsHeight != dib->AbsHeight) std::abort();
  }
  auto file = TRefPtr<TFastDIB>::Adopt(DibFromBmpFile(Data, Size));
  if (file && (file->Header.Width < 1 || file->AbsHeight < 1)) std::abort();
  return 0;
}
