// libFuzzer target: the binary readers of the text pipeline. The first byte
// chooses the reader: a cached vector text (whose font keys are resolved
// through a glyph-cache file made of the same bytes), a glyph-cache file, or
// the show identity of an "ExeGUID" file. A text that reads is written again
// and must read back to the same pointers, and is rendered small in both
// modes of the text producer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "content/tqGlyphCache.h"
#include "content/tqTextProducer2.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const std::string bytes = fuzz::Bytes(Data + 1, Size - 1);
  // Every run starts from an empty cache.
  GetFontCache()->SetKey(u"run");
  GetFontCache()->SetKey(u"");
  switch (Data[0] % 3) {
    case 0: {
      TRefPtr<TStringStream> s = MakeRef<TStringStream>(bytes);
      TRefPtr<TCachedVectorText> t;
      try {
        t = ReadCachedVectorText(s.get(), [&](const String& key) {
          if (GetFontCache()->Find(key)) return;
          TRefPtr<TStringStream> c = MakeRef<TStringStream>(bytes);
          LoadGlyphCacheFile(c.get());
        });
      } catch (const EStreamReadError&) {
        return 0;
      }
      TRefPtr<TMemoryStream> out = MakeRef<TMemoryStream>();
      WriteCachedVectorText(t.get(), out.get());
      TRefPtr<TCachedVectorText> back = ReadCachedVectorText(out.get(), nullptr);
      if (back->Lines.size() != t->Lines.size()) __builtin_trap();
      for (size_t i = 0; i < t->Lines.size(); ++i) {
        if (back->Lines[i].Pointers.size() != t->Lines[i].Pointers.size()) __builtin_trap();
        TPath p;
        for (int32_t j = 0; j < t->GetGlyphCount(int32_t(i)); ++j) t->GetGlyphPath(int32_t(i), j, p);
      }
      t->GetBitmapSize(1.0, 10);
      // Hostile outlines and metrics go through the producer too, small
      // (texts beyond a megapixel only through the size refusal).
      const TFloatPoint size = t->GetBitmapSize(0.05, 0);
      const double scale = double(size.X) * size.Y <= double(1 << 20) ? 0.05 : 1e4;
      TRefPtr<TTextProducer2> producer = MakeRef<TTextProducer2>();
      producer->SetVectorText(t.get(), false);
      producer->Align = TTextAlign((Data[0] / 3) % 3);
      TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(
          producer->ProduceSimple(0xFFFFFFFFu, 0xFF000000u, scale));
      TTxtBmpList items;
      if (scale < 1) producer->ProduceGlyphs(0xFFFFFFFFu, 0x00FFFFFFu, scale, false, false, TFloatPoint{0, 0}, items);
      break;
    }
    case 1: {
      TRefPtr<TStringStream> s = MakeRef<TStringStream>(bytes);
      if (LoadGlyphCacheFile(s.get())) {
        TGlyphCache* c = GetFontCache()->Caches.back().get();
        TRefPtr<TMemoryStream> out = MakeRef<TMemoryStream>();
        WriteGlyphCacheFile(c, out.get());
        out->SetPosition(0);
        if (!LoadGlyphCacheFile(out.get())) __builtin_trap();
      }
      break;
    }
    default: {
      const String id = ReadShowIdentity(bytes);
      if (id.size() * 2 + 4 > bytes.size() && !id.empty()) __builtin_trap();
      break;
    }
  }
  return 0;
}
