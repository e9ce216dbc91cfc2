// libFuzzer target: the HEIF path of the still-image decoder (the
// clean-aperture proxy, the rotation reader, and opening, decoding and
// composing through libheif under a ".heic" name).
#include "stills/FFMpegStillImage.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  auto s = fuzz::StreamOf(Data, Size);
  {
    TRefPtr<THeifClapProxyStream> proxy = TRefPtr<THeifClapProxyStream>::Adopt(CreateClapProxy(s.get(), u"f.heic", false));
    uint8_t buf[97];
    proxy->SetPosition(0);
    while (proxy->Read(buf, sizeof buf, static_cast<int32_t>(Size % 97 + 1)) > 0) {
    }
  }
  s->SetPosition(0);
  (void)ReadHeifRotation(s.get());
  TRefPtr<TFFMpegStillImageDecoder> decoder = MakeRef<TFFMpegStillImageDecoder>();
  if (decoder->Open(s.get(), u"f.heic") && int64_t(decoder->Width) * decoder->Height <= (1 << 20) &&
      decoder->DecodeTiles()) {
    TRefPtr<TSysBitmap> b = TRefPtr<TSysBitmap>::Adopt(
        NewSysBitmap(decoder->Width, decoder->Height, decoder->HasAlpha ? pfA8R8G8B8() : pfR8G8B8()));
    decoder->ComposeInto(b.get());
  }
  return 0;
}

// The AV1 and HEVC decoders behind libheif keep small blocks on some error
// paths of crafted input; they are not ours to free, so the leak checker
// passes over allocations made inside them (ours would show our frames
// without theirs).
extern "C" const char* __lsan_default_suppressions() { return "leak:libdav1d.so\nleak:libde265.so\n"; }
