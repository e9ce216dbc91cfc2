// libFuzzer target: the header readers of GetImageFileSize (PNG, GIF, BMP,
// graphics container) on a file, and the BMP/DIB store on a stream.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/io/tqStream.h"
#include "core/text/tqUnicode.h"
#include "imaging/codecs/SysBmpStore.h"
#include "imaging/codecs/SysImageFileSize.h"

namespace {
std::string Folder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  char pattern[] = "/tmp/fuzz-imagefiles-XXXXXX";
  if (char* made = mkdtemp(pattern)) Folder = made;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const char* const names[] = {"f.png", "f.gif", "f.bmp", "f.tqgfx"};
  if (!Folder.empty()) {
    const std::string path = Folder + "/" + names[Size % 4];
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      if (Size) std::fwrite(Data, 1, Size, f);
      std::fclose(f);
      uint16_t w, h;
      GetImageFileSize(Utf8ToUnicode(path), w, h);
      std::remove(path.c_str());
    }
  }
  // The BMP reader keeps a cut-off direct-colour file as a picture of zeros,
  // so a tiny file may claim up to 2^26 pixels: such headers are left to the
  // size readers above, or the search crawls.
  if (Size >= 26) {
    const int64_t w = int32_t(Data[18] | Data[19] << 8 | Data[20] << 16 | uint32_t(Data[21]) << 24);
    const int64_t h = int32_t(Data[22] | Data[23] << 8 | Data[24] << 16 | uint32_t(Data[25]) << 24);
    if (std::llabs(w * h) > (int64_t(1) << 18)) return 0;
  }
  TRefPtr<TMemoryStream> stream = MakeRef<TMemoryStream>();
  if (Size) stream->Write(Data, static_cast<int32_t>(Size), static_cast<int32_t>(Size));
  stream->SetPosition(0);
  TImageLoadCallback none;
  TRefPtr<TBitmapStore> store = TRefPtr<TBitmapStore>::Adopt(LoadBmpStore(stream.get(), u"f.dib", false, none));
  if (store) store->GetBitmap(0, nullptr, nullptr);
  return 0;
}
