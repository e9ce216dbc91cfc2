/*
 * Supplies the memory, device-context and bitmap-section objects behind the PNG reader and
 * converts its decoded image into a drawable bitmap. A section is a reference-counted, zeroed
 * buffer with bottom-up rows, and its view, where there is one, points into that same buffer.
 * ChoosePngPixelFormat decides the target format, and CopyPngToBitmap asks it again and refuses a
 * target that differs, so a change to one affects the other. The remaining functions wrap deflate,
 * grow counted arrays and load an embedded picture.
 */
#include "imaging/codecs/SysPngTypes.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/io/zqResourceTable.h"
#include "imaging/codecs/SysPng.h"
#include "imaging/zqZLib.h"

// ---- zeroed pixel memory ----

// calloc: large blocks come straight from the system as untouched zero pages
// (huge pages were tried and dropped: on a busy machine their compaction
// stalls cost more than the faults they save).
uint8_t* AllocZeroedPixels(size_t Size) {
  // A size of 0 still asks for one byte, since calloc may answer a zero size with null, which
  // would look like exhausted memory.
  auto* p = static_cast<uint8_t*>(std::calloc(Size ? Size : 1, 1));
  if (!p) throw std::bad_alloc();
  return p;
}

void FreeZeroedPixels(uint8_t* Block, size_t) { std::free(Block); }

// ---- device-context objects ----

void HBITMAP::Cleanup() {
  // The view goes first because its rows point into Bits.
  TRefObject::Free(View);
  View = nullptr;
  FreeZeroedPixels(Bits, BitsSize);
  Bits = nullptr;
  TRefObject::Cleanup();
}

// Rounds a row up to whole 32-bit words. Width 5 at 24 bits is 120 bits; 120 + 31 = 151, cut down
// to 128, gives 16 bytes for 15 bytes of pixels.
int64_t DibStride(int64_t Width, int32_t BitsPerPixel) { return ((Width * BitsPerPixel + 31) & ~int64_t(31)) / 8; }

HDC* NewDeviceContext() { return new HDC; }

// Puts the object into the slot for its type and returns what was there before. Nil can mean a
// missing context, an empty slot or an object of another type.
TRefObject* SelectDeviceObject(HDC* Context, TRefObject* Object) {
  if (!Context) return nullptr;
  if (auto* b = dynamic_cast<HBITMAP*>(Object)) {
    TRefObject* old = Context->Bitmap;
    Context->Bitmap = b;
    return old;
  }
  if (auto* p = dynamic_cast<HPALETTE*>(Object)) {
    TRefObject* old = Context->Palette;
    Context->Palette = p;
    return old;
  }
  if (!Object) {
    // Nil deselects the image (what the header chunk does before freeing).
    TRefObject* old = Context->Bitmap;
    Context->Bitmap = nullptr;
    return old;
  }
  return nullptr;
}

HBITMAP* NewDibSection(HDC* Context, const TBitmapInfo& Info, uint32_t, uint8_t** Bits, void*, uint32_t) {
  TRefPtr<HBITMAP> b = MakeRef<HBITMAP>();
  b->Header = Info.Header;
  b->FirstColor = Info.Colors[0];
  // Only the magnitudes count; the rows are laid out bottom-up whatever the sign of Height.
  const int32_t width = std::abs(Info.Header.Width), height = std::abs(Info.Header.Height);
  const int32_t bpp = Info.Header.BitCount;
  b->Stride = static_cast<int32_t>(DibStride(width, bpp));
  const size_t size = static_cast<size_t>(b->Stride) * static_cast<size_t>(height);
  b->Bits = AllocZeroedPixels(size);
  b->BitsSize = size;
  // Rows is indexed from the top of the picture: with height 3, row 0 starts at Bits + 2 * Stride
  // and row 2 at Bits.
  b->Rows.resize(static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y)
    b->Rows[static_cast<size_t>(y)] = b->Bits + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(b->Stride);
  // Depths below 8 bits get no view, so users of a section must test View first, as LoadLevel
  // does.
  TPixelFormat* format = bpp == 8 ? pfA8() : bpp == 24 ? pfR8G8B8() : bpp == 32 ? pfA8R8G8B8() : nullptr;
  if (format) b->View = new TSysBitmap(TSize{width, height}, format, b->Rows, -b->Stride);
  if (Bits) *Bits = b->Bits;
  SelectDeviceObject(Context, b.get());
  return b.release();
}

// The view is dropped even when others still hold the section, as after LoadLevel's hand-over. A
// holder must therefore use Rows and Stride, not View.
void DeleteImageObject(TRefObject* Object) {
  if (!Object) return;
  if (auto* b = dynamic_cast<HBITMAP*>(Object)) {
    TRefObject::Free(b->View);
    b->View = nullptr;
  }
  TRefObject::Free(Object);
}

void DeleteDeviceContext(HDC* Context) {
  if (!Context) return;
  Context->Bitmap = nullptr;
  Context->Palette = nullptr;
  TRefObject::Free(Context);
}

// ---- deflate entry points ----

int32_t PngDeflate(z_stream& Stream, int32_t Flush) { return ZDeflate(Stream, Flush); }
int32_t PngDeflateEnd(z_stream& Stream) { return ZDeflateEnd(Stream); }

int32_t PngDeflateInit(z_stream& Stream, int32_t Level, const char* Version, int32_t StreamSize) {
  // The allocators must be set before deflateInit_, which already allocates its state through
  // them.
  ZLibSetAllocators(Stream);
  return deflateInit_(&Stream, Level, Version, StreamSize);
}

int32_t PngDeflateInit2(z_stream& Stream, int32_t Level, int32_t Method, int32_t WindowBits, int32_t MemLevel,
                        int32_t Strategy, const char* Version, int32_t StreamSize) {
  ZLibSetAllocators(Stream);
  return deflateInit2_(&Stream, Level, Method, WindowBits, MemLevel, Strategy, Version, StreamSize);
}

int32_t PngDeflateInit2Default(z_stream& Stream, int32_t Level, int32_t Method, int32_t WindowBits,
                               int32_t MemLevel, int32_t Strategy) {
  return ZDeflateInit2(Stream, Level, Method, WindowBits, MemLevel, Strategy);
}

// ---- conversion ----

TPixelFormat* ChoosePngPixelFormat(TPNGObject* Image, bool Wants32Bits) {
  // LoadPngStore takes nil to mean that the image cannot be shown.
  if (!Image || !Image->HeaderPresent()) return nullptr;
  TChunkIHDR* h = Image->GetHeader();
  // This and the next two tests come before Wants32Bits, so an image that needs alpha gets 32 bits
  // even when the caller asks for 24.
  if (h->ColorType == 3) return pfA8R8G8B8();
  if (Image->GetTransparencyMode() == 2) return pfA8R8G8B8();
  // An RGB image with a transparent colour shows that colour transparent.
  if (h->ColorType == 2 && Image->Chunks.ItemFromClass<TChunktRNS>()) return pfA8R8G8B8();
  return Wants32Bits ? pfA8R8G8B8() : pfR8G8B8();
}

// Samples are packed with the first pixel in the highest bits. With 2 bits, the byte 0x1B yields
// 0, 1, 2, 3; for i = 1 the shift is (4 - 1 - 1) * 2 = 4. Table needs an entry for every possible
// sample value. Sizes other than 1, 2, 4 and 8 leave Dest unchanged.
void UnpackIndexedRow(uint8_t* Dest, const uint8_t* Source, const uint8_t* Table, int32_t BitsPerSample,
                      int32_t Count) {
  if (BitsPerSample == 8) {
    for (int32_t i = 0; i < Count; ++i) Dest[i] = Table[Source[i]];
    return;
  }
  if (BitsPerSample != 1 && BitsPerSample != 2 && BitsPerSample != 4) return;
  const int perByte = 8 / BitsPerSample;
  const int mask = (1 << BitsPerSample) - 1;
  for (int32_t i = 0; i < Count; ++i) {
    const int v = Source[i / perByte] >> ((perByte - 1 - i % perByte) * BitsPerSample) & mask;
    Dest[i] = Table[v];
  }
}

namespace {

// Row y of a target we can write: a system bitmap's row table or a direct
// bitmap's own rows.
uint8_t* TargetRow(TBitmap* Target, int32_t Y) {
  // CopyPngToBitmap admits only these two classes before it asks for a row.
  if (auto* s = dynamic_cast<TSysBitmap*>(Target)) return s->Row8(Y);
  if (auto* d = dynamic_cast<TDirectBitmap*>(Target)) {
    if (Target->BytesPerPixel() == 4) return reinterpret_cast<uint8_t*>(d->Rows32[static_cast<size_t>(Y)].data());
    if (Target->BytesPerPixel() == 3) return reinterpret_cast<uint8_t*>(d->Rows24[static_cast<size_t>(Y)].data());
  }
  return nullptr;
}

// Blue sits in the lowest byte, so a little-endian store writes blue, green, red, alpha, the order
// of the 32-bit section. The casts keep A << 24 out of signed arithmetic.
inline uint32_t Pack(uint8_t B, uint8_t G, uint8_t R, uint8_t A) {
  return uint32_t(B) | uint32_t(G) << 8 | uint32_t(R) << 16 | uint32_t(A) << 24;
}

}  // namespace

// False means that Target was not written. A palette index out of range throws instead, possibly
// after earlier pixels were stored, and LoadLevel then discards the bitmap.
bool CopyPngToBitmap(TPNGObject* Image, TBitmap* Target) {
  if (!Image || !Target || !Image->HeaderPresent()) return false;
  TChunkIHDR* h = Image->GetHeader();
  if (!h->ImageData) return false;
  const int32_t w = static_cast<int32_t>(h->Width), ht = static_cast<int32_t>(h->Height);
  if (Target->Width != w || Target->Height != ht || !Target->PixelFormat) return false;
  // The target's own depth is passed as the wish, so an opaque image fits a 24-bit or a 32-bit
  // target, while one that needs alpha fits only 32 bits.
  const bool wide = Target->PixelFormat->BitsPerPixel == 32;
  if (Target->PixelFormat != ChoosePngPixelFormat(Image, wide)) return false;
  if (!(dynamic_cast<TSysBitmap*>(Target) || dynamic_cast<TDirectBitmap*>(Target))) return false;
  const int32_t bpp = wide ? 4 : 3;

  switch (h->ColorType) {
    case 0: {
      // This is the depth in memory, not the file's BitDepth: 16-bit samples are held as 8.
      const int depth = h->BitsPerPixel;
      uint8_t table[256];
      const int levels = 1 << depth;
      // Spreads the levels over 0 to 255: 2-bit samples become 0, 85, 170 and 255. Entries past
      // the last level are not looked up.
      for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i < levels ? i * 255 / (levels - 1) : 0);
      std::vector<uint8_t> grey(static_cast<size_t>(w));
      for (int32_t y = 0; y < ht; ++y) {
        const uint8_t* line = Image->GetScanline(y);
        // At 8 bits the table maps each value to itself, so the line is used directly.
        if (depth < 8) {
          UnpackIndexedRow(grey.data(), line, table, depth, w);
          line = grey.data();
        }
        uint8_t* d = TargetRow(Target, y);
        if (wide) {
          auto* d32 = reinterpret_cast<uint32_t*>(d);
          for (int32_t x = 0; x < w; ++x) d32[x] = Pack(line[x], line[x], line[x], 255);
        } else {
          for (int32_t x = 0; x < w; ++x, d += 3) d[0] = d[1] = d[2] = line[x];
        }
      }
      return true;
    }
    case 4: {
      for (int32_t y = 0; y < ht; ++y) {
        const uint8_t* line = Image->GetScanline(y);
        const uint8_t* a = Image->GetAlphaScanline(y);
        auto* d32 = reinterpret_cast<uint32_t*>(TargetRow(Target, y));
        for (int32_t x = 0; x < w; ++x) d32[x] = Pack(line[x], line[x], line[x], a[x]);
      }
      return true;
    }
    // Copied row by row, because the section is bottom-up and the target has its own row order.
    case 6: {
      // The section holds blue, green, red, alpha already.
      for (int32_t y = 0; y < ht; ++y)
        std::memcpy(TargetRow(Target, y), Image->GetScanline(y), static_cast<size_t>(w) * 4);
      return true;
    }
    case 2: {
      for (int32_t y = 0; y < ht; ++y) {
        const uint8_t* line = Image->GetScanline(y);
        const uint8_t* a = Image->GetAlphaScanline(y);
        uint8_t* d = TargetRow(Target, y);
        if (!wide) {
          // Only the pixels are copied, not the section's row padding, which a packed target has
          // no room for: 15 of 16 bytes at width 5.
          std::memcpy(d, line, static_cast<size_t>(w) * 3);
        } else if (a) {
          // The alpha plane was filled during decoding, where the transparent colour was matched.
          auto* d32 = reinterpret_cast<uint32_t*>(d);
          for (int32_t x = 0; x < w; ++x, line += 3) d32[x] = Pack(line[0], line[1], line[2], a[x]);
        } else {
          auto* d32 = reinterpret_cast<uint32_t*>(d);
          for (int32_t x = 0; x < w; ++x, line += 3) d32[x] = Pack(line[0], line[1], line[2], 255);
        }
      }
      (void)bpp;
      return true;
    }
    case 3: {
      TChunkPLTE* plte = Image->Chunks.ItemFromClass<TChunkPLTE>();
      TChunktRNS* trns = Image->Chunks.ItemFromClass<TChunktRNS>();
      const int32_t count = plte ? plte->Count : 0;
      // If several entries have alpha 0, the last one is remembered. The loop ends at the
      // palette's count, so alpha values beyond it are ignored.
      int32_t transparent = -1;
      if (trns)
        for (int32_t i = 0; i < count; ++i)
          if (trns->PaletteValues[i] == 0) transparent = i;
      const bool partial = Image->GetTransparencyMode() == 2;
      uint32_t lut[256];
      for (int32_t i = 0; i < 256; ++i) {
        if (i >= count) {
          lut[i] = 0;
          continue;
        }
        const TRGBQuad c = plte->GetPaletteItem(i);
        // The remembered entry becomes 0 in all four bytes, colour included. Without partial
        // transparency the others are made opaque.
        lut[i] = i == transparent ? 0 : Pack(c.Blue, c.Green, c.Red, partial ? trns->PaletteValues[i] : 255);
      }
      const int depth = h->BitsPerPixel;
      const int perByte = 8 / depth;
      const int mask = (1 << depth) - 1;
      for (int32_t y = 0; y < ht; ++y) {
        const uint8_t* line = Image->GetScanline(y);
        auto* d32 = reinterpret_cast<uint32_t*>(TargetRow(Target, y));
        for (int32_t x = 0; x < w; ++x) {
          const int v = depth == 8 ? line[x] : line[x / perByte] >> ((perByte - 1 - x % perByte) * depth) & mask;
          // GetPaletteItem is called only for the exception it raises on an index past the
          // palette, such as sample 5 with 3 colours. The zeroed entries of lut are thus never
          // drawn.
          if (v >= count) plte ? (void)plte->GetPaletteItem(v) : TPNGObject::RaiseError<EPngError>(EPngErrorText);
          d32[x] = lut[v];
        }
      }
      return true;
    }
    default: return false;
  }
}

// ---- growable arrays ----

namespace {
// Items.size() serves as the capacity and the arrays' Count as the used length. Capacity starts at
// MinCapacity and doubles: from empty, Count 100 with MinCapacity 16 goes 16, 32, 64, 128. The
// lower bound of 1 lets the loop leave 0 when MinCapacity is 0, and 64-bit lengths keep the
// doubling from overflowing.
template <class T>
void GrowTo(std::vector<T>& Items, int32_t Count, int32_t MinCapacity) {
  if (static_cast<int64_t>(Items.size()) >= Count) return;
  int64_t length = static_cast<int64_t>(Items.size());
  while (length < Count) length = MinCapacity > length ? MinCapacity : std::max<int64_t>(length * 2, 1);
  Items.resize(static_cast<size_t>(length));
}
}  // namespace

// Returns the index of the first new item, unlike GrowIntegerArray, which returns the last:
// growing by 3 from Count 5 gives 5 here and 7 there.
int32_t GrowByteArray(TCountedByteArray& Array, int32_t N, int32_t MinCapacity) {
  const int32_t first = Array.Count;
  Array.Count += N;
  GrowTo(Array.Items, Array.Count, MinCapacity);
  return first;
}

int32_t GrowIntegerArray(TCountedIntegerArray& Array, int32_t N, int32_t MinCapacity) {
  Array.Count += N;
  GrowTo(Array.Items, Array.Count, MinCapacity);
  return Array.Count - 1;
}

int32_t AppendInteger(TCountedIntegerArray& Array, int32_t Value, int32_t MinCapacity) {
  // With a growth of 1 the last index is also that of the new item.
  const int32_t i = GrowIntegerArray(Array, 1, MinCapacity);
  Array.Items[static_cast<size_t>(i)] = Value;
  return i;
}

// ---- the embedded picture ----

const std::string& PngEmbeddedImage() {
  // Loaded once, on the first call, and never deleted, so the returned reference stays valid until
  // the process ends. A resource that is not found leaves an empty string, and the search is not
  // repeated.
  static const std::string* image = [] {
    const uint8_t* data = nullptr;
    size_t size = 0;
    auto* s = new std::string;
    if (FindResourceData(u"PngEmbeddedImage", RT_RCDATA, data, size)) s->assign(reinterpret_cast<const char*>(data), size);
    return s;
  }();
  return *image;
}
