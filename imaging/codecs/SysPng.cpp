/*
 * Decodes PNG files into a device-independent bitmap and, where needed, a separate alpha plane.
 * TPNGObject::LoadFromStream checks the signature, creates chunk objects by name through the
 * registry and lets them read their own data. Chunks find one another through their Owner: the
 * header holds the bitmap and palette, the gamma chunk fills the owner's table, and the first
 * image-data chunk inflates, unfilters and copies the rows. File order therefore matters, since
 * gamma, palette and an RGB colour key must be known before the pixels are decoded.
 * ReadPngIccProfile walks a stream on its own, without these objects.
 */
#include "imaging/codecs/SysPng.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "imaging/zqZlibUnpack.h"

const char* const EPngErrorText = "There is no such palette entry.";
const char* const EPngUnexpectedEndText =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file.";
const char* const EPngInvalidIHDRText =
    "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data (ihdr) "
    "might be corrupted";
const char* const EPNGMissingMultipleIDATText =
    "This \"Portable Network Graphics\" image is invalid because it has missing image parts.";
const char* const EPNGZLIBErrorText = "Could not decompress the image because it contains invalid compressed data.";
const char* const EPNGInvalidPaletteText = "The \"Portable Network Graphics\" image contains an invalid palette.";
const char* const EPNGInvalidFileHeaderText =
    "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an invalid "
    "header. This file may be corruped, try obtaining it again.";
const char* const EPNGIHDRNotFirstText =
    "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is not the "
    "first)";
const char* const EPNGSizeExceedsText =
    "This \"Portable Network Graphics\" image is not supported because either it's width or height exceeds the "
    "maximum size, which is 65535 pixels length.";
const char* const EPNGPixelsExceedText =
    "This \"Portable Network Graphics\" image is not supported because it has more than 67,108,864 pixels.";
const char* const EPNGUnknownCriticalChunkText =
    "This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded.";
const char* const EPNGUnknownCompressionText =
    "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which could not be "
    "decoded.";
const char* const EPNGUnknownInterlaceText =
    "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be decoded.";
const char* const EPNGNoImageDataText = "This \"Portable Network Graphics\" image contains no data.";
const char* const EPNGHeaderNotPresentText =
    "This operation is not valid because the current image contains no valid header.";

const uint8_t PngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

namespace {

uint32_t BE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool NameIs(const char* Name, const char* Text) { return std::memcmp(Name, Text, 4) == 0; }

// ---- the chunk class registry ----

struct TChunkClass {
  char Name[4];
  TChunkFactory Factory;
};

template <class T>
std::unique_ptr<TChunk> MakeChunk(TPNGObject* Owner) {
  return std::make_unique<T>(Owner);
}

struct TChunkRegistry {
  std::mutex Lock;
  std::vector<TChunkClass> Classes;
  TChunkRegistry() {
    Add(TChunkIEND::GetName(), MakeChunk<TChunkIEND>);
    Add(TChunkIHDR::GetName(), MakeChunk<TChunkIHDR>);
    Add(TChunkIDAT::GetName(), MakeChunk<TChunkIDAT>);
    Add(TChunkPLTE::GetName(), MakeChunk<TChunkPLTE>);
    Add(TChunkgAMA::GetName(), MakeChunk<TChunkgAMA>);
    Add(TChunktRNS::GetName(), MakeChunk<TChunktRNS>);
    Add(TChunktIME::GetName(), MakeChunk<TChunktIME>);
    Add(TChunktEXt::GetName(), MakeChunk<TChunktEXt>);
    Add(TChunkzTXt::GetName(), MakeChunk<TChunkzTXt>);
  }
  void Add(const char* Name, TChunkFactory Factory) {
    TChunkClass c{};
    std::memcpy(c.Name, Name, 4);
    c.Factory = Factory;
    Classes.push_back(c);
  }
};

TChunkRegistry& Registry() {
  static TChunkRegistry* registry = new TChunkRegistry;
  return *registry;
}

// Bytes of Pixels pixels of a file row.
int64_t BytesForPixels(int64_t Pixels, uint8_t ColorType, uint8_t BitDepth) {
  // Depths below 8 occur only with grey and palette images, so only those round up: 10 pixels at 1
  // bit need (10 + 7) / 8 = 2 bytes. A 16-bit RGB row takes 6 bytes a pixel.
  switch (ColorType) {
    case 0:
    case 3: return (Pixels * BitDepth + 7) / 8;
    case 2: return Pixels * BitDepth * 3 / 8;
    case 4: return Pixels * BitDepth * 2 / 8;
    case 6: return Pixels * BitDepth * 4 / 8;
    default: return 0;
  }
}

// The standard's pairs of colour type and bit depth.
bool ValidDepth(uint8_t ColorType, uint8_t BitDepth) {
  switch (ColorType) {
    case 0: return BitDepth == 1 || BitDepth == 2 || BitDepth == 4 || BitDepth == 8 || BitDepth == 16;
    case 3: return BitDepth == 1 || BitDepth == 2 || BitDepth == 4 || BitDepth == 8;
    case 2:
    case 4:
    case 6: return BitDepth == 8 || BitDepth == 16;
    default: return false;
  }
}

void LogWarning(const std::string& Text) { GetDebugLog()->Add(Utf8ToUnicode("png: " + Text)); }

}  // namespace

// Names must be exactly four characters; other calls are ignored. New entries go to the end and
// CreateClassChunk takes the first match, so a name registered earlier, built-in ones included,
// keeps its class.
void RegisterChunk(const char* Name, TChunkFactory Factory) {
  if (!Name || !Factory || std::strlen(Name) != 4) return;
  TChunkRegistry& reg = Registry();
  std::lock_guard<std::mutex> guard(reg.Lock);
  reg.Add(Name, Factory);
}

// Copies the factory out under the lock and calls it after unlocking, so a factory that itself
// uses the registry does not deadlock. An unregistered name yields a plain TChunk, which
// TPNGObject::LoadFromStream recognises by its exact type.
std::unique_ptr<TChunk> CreateClassChunk(TPNGObject* Owner, const char* Name) {
  TChunkFactory factory = nullptr;
  {
    TChunkRegistry& reg = Registry();
    std::lock_guard<std::mutex> guard(reg.Lock);
    for (const TChunkClass& c : reg.Classes)
      if (NameIs(c.Name, Name)) {
        factory = c.Factory;
        break;
      }
  }
  return factory ? factory(Owner) : std::make_unique<TChunk>(Owner);
}

// Inflates a whole zlib stream in 16 KB steps. True means the end marker was reached within Limit
// bytes; on false Out may hold a partial result, so callers must not use it.
bool PngInflateAll(const uint8_t* Data, size_t Size, int64_t Limit, std::vector<uint8_t>& Out) {
  Out.clear();
  z_stream z{};
  if (ZInflateInit(z) != Z_OK) return false;
  struct TEnd {
    z_stream& Z;
    ~TEnd() { ZInflateEnd(Z); }
  } end{z};
  z.next_in = const_cast<Bytef*>(Data);
  z.avail_in = static_cast<uInt>(std::min<size_t>(Size, 0x7FFFFFFF));
  uint8_t buf[16384];
  for (;;) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    const int r = ZInflate(z, Z_NO_FLUSH);
    const size_t got = sizeof buf - z.avail_out;
    // Checked before the append, so Out does not grow past Limit however far a small input
    // expands.
    if (static_cast<int64_t>(Out.size() + got) > Limit) return false;
    Out.insert(Out.end(), buf, buf + got);
    if (r == Z_STREAM_END) return true;
    if (r != Z_OK) return false;  // corrupt, cut off (buffer error) or wanting a dictionary
  }
}

// ---- TChunk ----

TChunk::TChunk(TPNGObject* AOwner) : Owner(AOwner), Data(1, 0) {}

void TChunk::Assign(const TChunk& Source) {
  std::memcpy(Name, Source.Name, 4);
  Data = Source.Data;
  DataSize = Source.DataSize;
}

// Stores the chunk's bytes with a zero after them, so Data is not empty even for a zero-length
// chunk. A stream that ends early gives a smaller DataSize and no error, so derived classes must
// check DataSize, not Size.
bool TChunk::LoadFromStream(TStream* Stream, const char* AName, uint32_t Size) {
  std::memcpy(Name, AName, 4);
  // Never more than the stream still holds: a length field alone must not
  // make us allocate gigabytes.
  // The standard's lengths stay below 2^31; one single read takes no more.
  int64_t take = std::min<int64_t>(Size, 0x7FFFFFFE);
  const int64_t total = Stream->GetSize();
  if (total >= 0) take = std::min<int64_t>(take, std::max<int64_t>(0, total - Stream->GetPosition()));
  if (total >= 0) {
    Data.assign(static_cast<size_t>(take) + 1, 0);
    const int32_t got = take > 0 ? Stream->Read(Data.data(), static_cast<int32_t>(take), static_cast<int32_t>(take)) : 0;
    DataSize = static_cast<uint32_t>(std::max(got, 0));
  } else {
    // A stream that cannot tell its size: grow as the bytes come.
    Data.assign(1, 0);
    DataSize = 0;
    while (DataSize < Size) {
      // Growing by at most 1 MB at a time ties the allocation to bytes that really arrived: a huge
      // length over a 5-byte stream costs one step.
      const uint32_t step = std::min<uint32_t>(Size - DataSize, 1u << 20);
      Data.resize(DataSize + step + 1);
      const int32_t got = Stream->Read(Data.data() + DataSize, static_cast<int32_t>(step), static_cast<int32_t>(step));
      if (got <= 0) break;
      DataSize += static_cast<uint32_t>(got);
      if (static_cast<uint32_t>(got) < step) break;
    }
    Data.resize(DataSize + 1);
  }
  Data[DataSize] = 0;
  Stream->ReadCardinalBE();  // the CRC, not verified
  return true;
}

void TChunk::SaveToStream(TStream*) {}

// ---- TChunkIHDR ----

TChunkIHDR::~TChunkIHDR() { FreeImageData(); }

// Also runs at the start of PrepareImageData, so preparing again releases the earlier bitmap. The
// bitmap is deselected before its context goes and is deleted after it. ImageData points into the
// bitmap's memory and ImageAlpha into AlphaBlock_, so those two are only cleared.
void TChunkIHDR::FreeImageData() {
  if (ImageDC) {
    if (ImageHandle) SelectDeviceObject(ImageDC, nullptr);
    DeleteDeviceContext(ImageDC);
    ImageDC = nullptr;
  }
  if (ImageHandle) {
    DeleteImageObject(ImageHandle);
    ImageHandle = nullptr;
  }
  ImageData = nullptr;
  FreeZeroedPixels(AlphaBlock_, AlphaSize_);
  AlphaBlock_ = nullptr;
  ImageAlpha = nullptr;
}

// Validates the fields before it allocates pixel memory, and the decoder relies on these limits:
// the widest row, 65,535 pixels of 8 bytes, is 524,280 bytes and fits its 32-bit counters.
bool TChunkIHDR::LoadFromStream(TStream* Stream, const char* AName, uint32_t Size) {
  TChunk::LoadFromStream(Stream, AName, Size);
  if (DataSize < 13) TPNGObject::RaiseError<EPngInvalidIHDR>(EPngInvalidIHDRText);
  const uint8_t* d = Data.data();
  Width = BE32(d);
  Height = BE32(d + 4);
  BitDepth = d[8];
  ColorType = d[9];
  CompressionMethod = d[10];
  FilterMethod = d[11];
  InterlaceMethod = d[12];
  if (Width > 65535 || Height > 65535) TPNGObject::RaiseError<EPNGSizeExceeds>(EPNGSizeExceedsText);
  if (CompressionMethod != 0) TPNGObject::RaiseError<EPNGUnknownCompression>(EPNGUnknownCompressionText);
  if (InterlaceMethod > 1) TPNGObject::RaiseError<EPNGUnknownInterlace>(EPNGUnknownInterlaceText);
  // Pairs outside the standard would be decoded with row sizes that do not
  // match the in-memory layout.
  if (!ValidDepth(ColorType, BitDepth)) TPNGObject::RaiseError<EPngInvalidIHDR>(EPngInvalidIHDRText);
  if (int64_t(Width) * Height > PngMaxPixels) TPNGObject::RaiseError<EPNGSizeExceeds>(EPNGPixelsExceedText);
  Owner->InterlaceMethod = InterlaceMethod;
  PrepareImageData();
  return true;
}

// Chooses the in-memory layout, which can differ from the file's: 16-bit samples are kept as
// 8-bit, and grey with alpha becomes an 8-bit picture plus an alpha plane. Images of fewer than 8
// bits keep their depth. CopyRow depends on these choices.
void TChunkIHDR::PrepareImageData() {
  FreeImageData();
  bool alpha = false;
  switch (ColorType) {
    case 2:
      BitsPerPixel = 24;
      HasPalette = false;
      break;
    case 6:
      // Blue, green, red, alpha in one pixel: the section is then already
      // the store's "A8R8G8B8" picture and needs no conversion pass.
      BitsPerPixel = 32;
      HasPalette = false;
      break;
    case 0:
      BitsPerPixel = BitDepth == 16 ? 8 : BitDepth;
      HasPalette = true;
      break;
    case 3:
      BitsPerPixel = BitDepth;
      HasPalette = true;
      break;
    case 4:
      BitsPerPixel = 8;
      HasPalette = true;
      alpha = true;
      break;
    default: TPNGObject::RaiseError<EPngInvalidIHDR>(EPngInvalidIHDRText);
  }
  BytesPerRow = static_cast<int32_t>(DibStride(Width, BitsPerPixel));
  TBitmapInfo info;
  info.Header.Width = static_cast<int32_t>(Width);
  info.Header.Height = static_cast<int32_t>(Height);
  info.Header.BitCount = static_cast<uint16_t>(BitsPerPixel);
  info.Header.Planes = 1;
  info.Header.ClrUsed = HasPalette ? (1u << BitsPerPixel) : 0;
  ImageDC = NewDeviceContext();
  uint8_t* bits = nullptr;
  ImageHandle = NewDibSection(ImageDC, info, 0, &bits, nullptr, 0);
  ImageData = bits;
  if (alpha) AllocateAlpha();
}

// One byte per pixel, zeroed, so pixels the decoder does not reach stay fully transparent. A
// second call keeps the existing plane.
void TChunkIHDR::AllocateAlpha() {
  if (ImageAlpha) return;
  AlphaSize_ = size_t(Width) * Height;
  AlphaBlock_ = AllocZeroedPixels(AlphaSize_);
  ImageAlpha = AlphaBlock_;
}

// ---- TChunkPLTE ----

bool TChunkPLTE::LoadFromStream(TStream* Stream, const char* AName, uint32_t Size) {
  TChunk::LoadFromStream(Stream, AName, Size);
  if (DataSize % 3 != 0 || DataSize / 3 > 256) TPNGObject::RaiseError<EPNGInvalidPalette>(EPNGInvalidPaletteText);
  Count = static_cast<int32_t>(DataSize / 3);
  TChunkIHDR* header = Owner->GetHeader();
  const uint8_t* g = Owner->GammaTable;
  for (int32_t i = 0; i < Count; ++i) {
    const uint8_t* p = Data.data() + i * 3;
    // The file's red, green, blue become blue, green, red, passed through the gamma table as it
    // stands now; a gamma chunk that came later would not change them. The colours are kept in the
    // header, where the decoder writes grey ramps too.
    header->Palette[i] = TRGBQuad{g[p[2]], g[p[1]], g[p[0]], 0};
  }
  return true;
}

TRGBQuad TChunkPLTE::GetPaletteItem(int32_t Index) const {
  if (Index < 0 || Index >= Count) TPNGObject::RaiseError<EPngError>(EPngErrorText);
  return Owner->GetHeader()->Palette[Index];
}

// ---- TChunkgAMA ----

TChunkgAMA::TChunkgAMA(TPNGObject* AOwner) : TChunk(AOwner) {
  Data.assign(5, 0);
  Data[3] = 1;
  DataSize = 4;
}

uint32_t TChunkgAMA::GetValue() const { return DataSize == 4 ? BE32(Data.data()) : 1; }

bool TChunkgAMA::LoadFromStream(TStream* Stream, const char* AName, uint32_t Size) {
  TChunk::LoadFromStream(Stream, AName, Size);
  const uint32_t value = GetValue();
  // Zero would divide by zero below, so the table is left as it was.
  if (value == 0) return true;
  // The stored value is the gamma times 100,000, and the exponent corrects it for a 2.2 display:
  // 45,455 gives about 1 and an unchanged table, 100,000 gives about 0.4545, which lifts entry 64
  // to 136.
  const double e = 1.0 / (value / 100000.0 * 2.2);
  bool identity = true;
  for (int i = 0; i < 256; ++i) {
    const double b = i / 255.0;
    const double p = e == 0 ? 1.0 : (b == 0 ? 0.0 : std::exp(e * std::log(b)));
    const double v = std::nearbyint(p * 255.0);
    Owner->GammaTable[i] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
    identity = identity && Owner->GammaTable[i] == i;
  }
  Owner->GammaIdentity = identity;
  return true;
}

// ---- TChunktRNS ----

bool TChunktRNS::LoadFromStream(TStream* Stream, const char* AName, uint32_t Size) {
  TChunk::LoadFromStream(Stream, AName, Size);
  if (DataSize > 256) TPNGObject::RaiseError<EPNGInvalidPalette>(EPNGInvalidPaletteText);
  // Palette entries without a byte in the chunk count as opaque, so the table starts at 255
  // throughout.
  std::memset(PaletteValues, 255, sizeof PaletteValues);
  std::memcpy(PaletteValues, Data.data(), DataSize);
  const uint8_t type = Owner->GetHeader()->ColorType;
  if (type == 0 || type == 2) {
    BitTransparency = true;
  } else if (type == 3) {
    int32_t below = 0;
    for (uint32_t i = 0; i < DataSize; ++i)
      if (Data[i] < 255) ++below;
    // Exactly one entry below 255, whatever its value, counts as a single transparent colour:
    // {255, 0, 255} sets the flag, {0, 128} does not. GetTransparencyMode turns the flag into mode
    // 1 and its absence into mode 2.
    BitTransparency = below == 1;
  }
  return true;
}

// ---- tIME, tEXt, zTXt ----

bool TChunktIME::LoadFromStream(TStream* Stream, const char* AName, uint32_t Size) {
  TChunk::LoadFromStream(Stream, AName, Size);
  if (DataSize == 7) {
    Year = BE16(Data.data());
    Month = Data[2];
    Day = Data[3];
    Hour = Data[4];
    Minute = Data[5];
    Second = Data[6];
  }
  return true;
}

bool TChunktEXt::LoadFromStream(TStream* Stream, const char* AName, uint32_t Size) {
  TChunk::LoadFromStream(Stream, AName, Size);
  const char* p = reinterpret_cast<const char*>(Data.data());
  // The search stops at DataSize, so the added final zero is no separator; without one in the data
  // the whole chunk becomes Keyword and Text is empty.
  const size_t zero = std::find(Data.begin(), Data.begin() + DataSize, 0) - Data.begin();
  Keyword.assign(p, zero);
  Text = zero < DataSize ? std::string(p + zero + 1, DataSize - zero - 1) : std::string();
  return true;
}

bool TChunkzTXt::LoadFromStream(TStream* Stream, const char* AName, uint32_t Size) {
  TChunk::LoadFromStream(Stream, AName, Size);
  const char* p = reinterpret_cast<const char*>(Data.data());
  const size_t zero = std::find(Data.begin(), Data.begin() + DataSize, 0) - Data.begin();
  Keyword.assign(p, zero);
  Text.clear();
  // The keyword's zero is followed by one method byte, so with a 5-letter keyword the zero is at 5
  // and the compressed data begins at 7. Text that fails to inflate is logged and left empty, and
  // the image still loads.
  if (zero + 2 <= DataSize) {
    std::vector<uint8_t> out;
    if (PngInflateAll(Data.data() + zero + 2, DataSize - zero - 2, PngMaxInflatedText, out))
      Text.assign(out.begin(), out.end());
    else
      LogWarning("compressed text \"" + Keyword + "\" could not be inflated");
  }
  return true;
}

// ---- TChunkIDAT ----

TChunkIDAT::TChunkIDAT(TPNGObject* AOwner) : TChunk(AOwner) {}

TChunkIDAT::~TChunkIDAT() {
  if (ZlibOpen_) ZInflateEnd(Zlib_);
}

// Unlike the base method it keeps no chunk bytes: it decodes straight from the stream into the
// header's bitmap, and DataSize stays 0. One call reads across the following IDAT chunks as rows
// need them. The header, and for indexed images the palette, must already be loaded, or it raises.
bool TChunkIDAT::LoadFromStream(TStream* Stream, const char* AName, uint32_t Size) {
  std::memcpy(Name, AName, 4);
  DataSize = 0;
  Header_ = Owner->GetHeader();
  TChunkIHDR* h = Header_;
  if (h->ColorType == 3 && !Owner->Chunks.ItemFromClass<TChunkPLTE>())
    TPNGObject::RaiseError<EPNGInvalidPalette>(EPNGInvalidPaletteText);
  if (h->ColorType == 0 || h->ColorType == 4) {
    // Grey samples are copied as palette indices, so gamma is applied to this ramp and not to the
    // pixels. At 2 bits the four entries start from 0, 85, 170 and 255; 16-bit grey uses the
    // 256-entry ramp because BitsPerPixel is 8.
    const int32_t entries = 1 << h->BitsPerPixel;
    for (int32_t i = 0; i < entries; ++i) {
      const uint8_t v = Owner->GammaTable[i * 255 / (entries - 1)];
      h->Palette[i] = TRGBQuad{v, v, v, 0};
    }
  }
  // An RGB image with a transparent colour gets an alpha plane that marks it.
  HasKey_ = false;
  if (h->ColorType == 2)
    if (TChunktRNS* t = Owner->Chunks.ItemFromClass<TChunktRNS>(); t && t->DataSize >= 6) {
      HasKey_ = true;
      KeyR_ = BE16(t->Data.data());
      KeyG_ = BE16(t->Data.data() + 2);
      KeyB_ = BE16(t->Data.data() + 4);
      h->AllocateAlpha();
    }

  ImageWidth_ = static_cast<int32_t>(h->Width);
  ImageHeight_ = static_cast<int32_t>(h->Height);
  RowBytes_ = static_cast<int32_t>(BytesForPixels(ImageWidth_, h->ColorType, h->BitDepth));
  // Distance to the same byte of the pixel on the left, for the row filters: 6 for 16-bit RGB, and
  // 1 where pixels are a byte or smaller.
  switch (h->ColorType) {
    case 2: Offset_ = 3 * h->BitDepth / 8; break;
    case 4: Offset_ = 2 * h->BitDepth / 8; break;
    case 6: Offset_ = 4 * h->BitDepth / 8; break;
    case 0: Offset_ = h->BitDepth == 16 ? 2 : 1; break;
    default: Offset_ = 1; break;
  }
  Input_.resize(65535);
  Zlib_ = z_stream{};
  ZlibOpen_ = false;
  ZlibEnded_ = false;
  EndPos_ = Stream->GetPosition() + Size;
  // Each buffer holds the filter byte and one row. The zeros serve as the row above the first one.
  for (auto& b : RowBuffer_) b.assign(static_cast<size_t>(RowBytes_) + 1, 0);
  RowUsed_ = 0;

  if (Owner->InterlaceMethod == 1) DecodeInterlaced(Stream);
  else DecodeNonInterlaced(Stream);

  if (ZlibOpen_) ZInflateEnd(Zlib_);
  ZlibOpen_ = false;
  for (auto& b : RowBuffer_) std::vector<uint8_t>().swap(b);
  std::vector<uint8_t>().swap(Input_);
  // The rows may be complete before the chunk's bytes are used up, so the stream is put at its
  // end. Later IDAT chunks are skipped by TPNGObject::LoadFromStream.
  Stream->SetPosition(EndPos_);
  Stream->ReadCardinalBE();  // the CRC of the last image-data chunk
  return true;
}

// Inflates up to N bytes, with input and inflate state carried over between calls. It returns
// fewer only when the compressed stream has ended or the file gives no more bytes; callers treat 0
// as the end of the picture.
int32_t TChunkIDAT::ZLibRead(TStream* Stream, uint8_t* Buffer, int32_t N) {
  int32_t produced = 0;
  while (produced < N && !ZlibEnded_) {
    if (Zlib_.avail_in == 0) {
      const int64_t pos = Stream->GetPosition();
      if (pos >= EndPos_) {
        // Steps over the finished chunk's CRC to the next chunk's length and name. Rows are still
        // wanted here, so a chunk other than IDAT is an error. An empty IDAT chunk leads straight
        // back into this branch.
        Stream->ReadCardinalBE();  // CRC
        const uint32_t length = Stream->ReadCardinalBE();
        char name[4];
        if (Stream->Read(name, 4, 4) != 4) TPNGObject::RaiseError<EPngUnexpectedEnd>(EPngUnexpectedEndText);
        if (!NameIs(name, "IDAT"))
          TPNGObject::RaiseError<EPNGMissingMultipleIDAT>(EPNGMissingMultipleIDATText);
        EndPos_ = Stream->GetPosition() + length;
        continue;
      }
      const int32_t want = static_cast<int32_t>(std::min<int64_t>(65535, EndPos_ - pos));
      const int32_t got = Stream->Read(Input_.data(), static_cast<int32_t>(Input_.size()), want);
      if (got <= 0) break;
      Zlib_.next_in = Input_.data();
      Zlib_.avail_in = static_cast<uInt>(got);
    }
    if (!ZlibOpen_) {
      // Keep the input set up above: init resets only what it owns.
      Bytef* in = Zlib_.next_in;
      const uInt avail = Zlib_.avail_in;
      const int r = ZInflateInit(Zlib_);
      if (r != Z_OK)
        TPNGObject::RaiseError<EPNGZLIBError>(std::string(EPNGZLIBErrorText) + "\r\n Description: " +
                                              ZLibResultText(r));
      Zlib_.next_in = in;
      Zlib_.avail_in = avail;
      ZlibOpen_ = true;
    }
    Zlib_.next_out = Buffer + produced;
    Zlib_.avail_out = static_cast<uInt>(N - produced);
    const int r = ZInflate(Zlib_, Z_NO_FLUSH);
    produced = N - static_cast<int32_t>(Zlib_.avail_out);
    if (r == Z_STREAM_END) {
      ZlibEnded_ = true;
    } else if (r < 0 || r == Z_NEED_DICT) {
      // A stream that wants a preset dictionary can never make progress.
      TPNGObject::RaiseError<EPNGZLIBError>(std::string(EPNGZLIBErrorText) + "\r\n Description: " +
                                            ZLibResultText(r));
    }
  }
  return produced;
}

namespace {

// With p = a + b - c the three distances are |p - a|, |p - b| and |p - c|, written without p. For
// a = 100, b = 50, c = 60 they are 10, 40 and 30, so a wins. Ties go to a, then b, an order the
// format fixes.
inline uint8_t Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : (pb <= pc ? b : c));
}

// Works in place from left to right, as r[i - D] must already be restored. The first D bytes have
// no left pixel; with a and c zero the predictor is simply the byte above.
template <int D>
void PaethRow(uint8_t* r, const uint8_t* p, int32_t n) {
  for (int32_t i = 0; i < D && i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + p[i]);
  for (int32_t i = D; i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + Paeth(r[i - D], p[i], p[i - D]));
}

template <int D>
void SubRow(uint8_t* r, int32_t n) {
  for (int32_t i = D; i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + r[i - D]);
}

template <int D>
void AverageRow(uint8_t* r, const uint8_t* p, int32_t n) {
  for (int32_t i = 0; i < D && i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + (p[i] >> 1));
  for (int32_t i = D; i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + ((r[i - D] + p[i]) >> 1));
}

#if defined(__SSE2__)
// Whole pixels of 3 or 4 bytes at a time for the filters that depend on the
// pixel to the left: the chain stays serial, but per pixel, not per byte.
template <int D>
inline __m128i LoadPixel(const uint8_t* p) {
  // Copies exactly D bytes, so a 3-byte pixel at the end of a row does not read beyond it. The
  // bytes are widened to 16 bits because the filters need negative differences and 9-bit sums.
  int32_t v = 0;
  std::memcpy(&v, p, D);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}
// The pack step saturates, so callers must pass lanes already reduced to 0..255.
template <int D>
inline void StorePixel(uint8_t* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
  std::memcpy(p, &x, D);
}
inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Same result as PaethRow: a and c start at zero for the missing left pixel, and each restored
// pixel becomes a for the next one while b becomes c.
template <int D>
void PaethRowSimd(uint8_t* r, const uint8_t* p, int32_t n) {
  const __m128i lowByte = _mm_set1_epi16(0xFF);
  __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + D <= n; i += D) {
    const __m128i b = LoadPixel<D>(p + i);
    const __m128i x = LoadPixel<D>(r + i);
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    const __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc, ac));
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    const __m128i pred =
        Select(_mm_cmpeq_epi16(smallest, pa), a, Select(_mm_cmpeq_epi16(smallest, pb), b, c));
    // Filter sums wrap at 256: 250 + 10 must become 4, where the saturating pack alone would store
    // 255.
    a = _mm_and_si128(_mm_add_epi16(x, pred), lowByte);
    StorePixel<D>(r + i, a);
    c = b;
  }
  for (; i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + Paeth(i >= D ? r[i - D] : 0, p[i], i >= D ? p[i - D] : 0));
}

template <int D>
void AverageRowSimd(uint8_t* r, const uint8_t* p, int32_t n) {
  const __m128i lowByte = _mm_set1_epi16(0xFF);
  __m128i a = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + D <= n; i += D) {
    const __m128i b = LoadPixel<D>(p + i);
    const __m128i x = LoadPixel<D>(r + i);
    // Halving in 16-bit lanes rounds down as the format requires; the byte-average instruction
    // would round up.
    a = _mm_and_si128(_mm_add_epi16(x, _mm_srli_epi16(_mm_add_epi16(a, b), 1)), lowByte);
    StorePixel<D>(r + i, a);
  }
  for (; i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + (((i >= D ? r[i - D] : 0) + p[i]) >> 1));
}

template <int D>
void SubRowSimd(uint8_t* r, int32_t n) {
  __m128i a = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + D <= n; i += D) {
    a = _mm_add_epi8(a, _mm_cvtsi32_si128([&] {
                       int32_t v = 0;
                       std::memcpy(&v, r + i, D);
                       return v;
                     }()));
    const int32_t x = _mm_cvtsi128_si32(a);
    std::memcpy(r + i, &x, D);
  }
  for (; i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + (i >= D ? r[i - D] : 0));
}
#endif

// Picks the filter by its type number. Type 2 needs just the row above, so it uses the plain loop
// at all distances; type 0 and numbers above 4 leave the row as it is.
template <int D>
void Unfilter(uint8_t Type, uint8_t* r, const uint8_t* p, int32_t n) {
#if defined(__SSE2__)
  if constexpr (D == 3 || D == 4) {
    switch (Type) {
      case 1: SubRowSimd<D>(r, n); return;
      case 3: AverageRowSimd<D>(r, p, n); return;
      case 4: PaethRowSimd<D>(r, p, n); return;
      default: break;
    }
  }
#endif
  switch (Type) {
    case 1: SubRow<D>(r, n); break;
    case 2:
      for (int32_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(r[i] + p[i]);
      break;
    case 3: AverageRow<D>(r, p, n); break;
    case 4: PaethRow<D>(r, p, n); break;
    default: break;
  }
}

}  // namespace

// Row and Prior both begin with a filter byte, and Prior must already be unfiltered. The switch
// turns the run-time distance into a template constant; the result replaces Row and serves as
// Prior for the next call.
void TChunkIDAT::FilterRow(uint8_t* Row, const uint8_t* Prior, int32_t RowBytes, int32_t Distance) {
  const uint8_t type = Row[0];
  uint8_t* r = Row + 1;
  const uint8_t* p = Prior + 1;
  switch (Distance) {
    case 1: Unfilter<1>(type, r, p, RowBytes); break;
    case 2: Unfilter<2>(type, r, p, RowBytes); break;
    case 3: Unfilter<3>(type, r, p, RowBytes); break;
    case 4: Unfilter<4>(type, r, p, RowBytes); break;
    case 6: Unfilter<6>(type, r, p, RowBytes); break;
    case 8: Unfilter<8>(type, r, p, RowBytes); break;
    default: break;  // no other distance exists for a valid header
  }
}

// Places file pixel i in column Start + i * Step of row Y, converting it to the layout chosen by
// PrepareImageData. Plain images use 0 and 1, interlaced passes their own values. 16-bit samples
// keep their high byte, which comes first in the file.
void TChunkIDAT::CopyRow(const uint8_t* Src, int32_t Y, int32_t Start, int32_t Step, int32_t Count) {
  TChunkIHDR* h = Header_;
  uint8_t* line = h->Scanline(Y);
  uint8_t* alpha = h->AlphaScanline(Y);
  const uint8_t* g = Owner->GammaTable;
  const bool gamma = !Owner->GammaIdentity;
  const int depth = h->BitDepth;
  switch (h->ColorType) {
    case 2: {
      uint8_t* d = line + Start * 3;
      uint8_t* a = alpha ? alpha + Start : nullptr;
      if (depth == 8) {
        for (int32_t i = 0; i < Count; ++i, Src += 3, d += 3 * Step) {
          if (a) {
            *a = Src[0] == KeyR_ && Src[1] == KeyG_ && Src[2] == KeyB_ ? 0 : 255;
            a += Step;
          }
          d[0] = gamma ? g[Src[2]] : Src[2];
          d[1] = gamma ? g[Src[1]] : Src[1];
          d[2] = gamma ? g[Src[0]] : Src[0];
        }
      } else {
        for (int32_t i = 0; i < Count; ++i, Src += 6, d += 3 * Step) {
          // The key is compared before gamma and with all 16 bits, though just the high bytes are
          // stored: with a key sample of 0x1200, 0x12FF looks the same in the bitmap but stays
          // opaque.
          if (a) {
            *a = BE16(Src) == KeyR_ && BE16(Src + 2) == KeyG_ && BE16(Src + 4) == KeyB_ ? 0 : 255;
            a += Step;
          }
          d[0] = g[Src[4]];
          d[1] = g[Src[2]];
          d[2] = g[Src[0]];
        }
      }
      break;
    }
    case 6: {
      uint8_t* d = line + Start * 4;
      if (depth == 8) {
        if (!gamma && Step == 1) {
          for (int32_t i = 0; i < Count; ++i, Src += 4, d += 4) {
            // Moves a pixel as one little-endian word: hex bytes 11 22 33 44 load as 0x44332211
            // and become 0x44112233, stored as 33 22 11 44.
            uint32_t v;
            std::memcpy(&v, Src, 4);
            // R G B A in the file -> B G R A in memory.
            v = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
            std::memcpy(d, &v, 4);
          }
        } else {
          for (int32_t i = 0; i < Count; ++i, Src += 4, d += 4 * Step) {
            d[0] = g[Src[2]];
            d[1] = g[Src[1]];
            d[2] = g[Src[0]];
            d[3] = Src[3];
          }
        }
      } else {
        for (int32_t i = 0; i < Count; ++i, Src += 8, d += 4 * Step) {
          d[0] = g[Src[4]];
          d[1] = g[Src[2]];
          d[2] = g[Src[0]];
          d[3] = Src[6];
        }
      }
      break;
    }
    case 0:
    case 3: {
      if (depth == 16) {
        for (int32_t i = 0; i < Count; ++i) line[Start + i * Step] = Src[i * 2];
      } else if (Step == 1 && Start == 0) {
        // File and bitmap both put the leftmost pixel in the high bits, so packed rows are copied
        // whole; the last interlace pass, with start 0 and step 1, comes here as well.
        std::memcpy(line, Src, static_cast<size_t>((int64_t(Count) * depth + 7) / 8));
      } else if (depth == 8) {
        for (int32_t i = 0; i < Count; ++i) line[Start + i * Step] = Src[i];
      } else {
        // Unpacks one pixel and repacks it elsewhere. At depth 2, pixel 5 sits in byte 1 at shift
        // 4; with start 1 and step 2 it goes to column 11, which is byte 2 at shift 0.
        const int perByte = 8 / depth;
        const int mask = (1 << depth) - 1;
        for (int32_t i = 0; i < Count; ++i) {
          const int v = Src[i / perByte] >> ((perByte - 1 - i % perByte) * depth) & mask;
          const int32_t x = Start + i * Step;
          const int shift = (perByte - 1 - x % perByte) * depth;
          uint8_t& b = line[x / perByte];
          // Clears just this pixel's bits, since its neighbours in the byte may come from other
          // passes.
          b = static_cast<uint8_t>((b & ~(mask << shift)) | v << shift);
        }
      }
      break;
    }
    case 4: {
      const int size = depth == 16 ? 4 : 2;
      const int alphaAt = depth == 16 ? 2 : 1;
      for (int32_t i = 0; i < Count; ++i, Src += size) {
        line[Start + i * Step] = Src[0];
        alpha[Start + i * Step] = Src[alphaAt];
      }
      break;
    }
    default: break;
  }
}

// An inflate stream that ends early is not an error here: a partly read row is padded with zeros
// and still decoded, and the rows after it are left unwritten.
void TChunkIDAT::DecodeNonInterlaced(TStream* Stream) {
  const int32_t n = RowBytes_ + 1;
  for (int32_t y = 0; y < ImageHeight_; ++y) {
    uint8_t* cur = RowBuffer_[RowUsed_].data();
    const uint8_t* prev = RowBuffer_[1 - RowUsed_].data();
    const int32_t got = ZLibRead(Stream, cur, n);
    if (got == 0) break;
    if (got < n) std::memset(cur + got, 0, static_cast<size_t>(n - got));
    FilterRow(cur, prev, RowBytes_, Offset_);
    CopyRow(cur + 1, y, 0, 1, ImageWidth_);
    RowUsed_ = 1 - RowUsed_;
  }
}

// Decodes the seven passes, each a smaller picture with its own row length and filter history,
// scattered over the bitmap by the start and step tables.
void TChunkIDAT::DecodeInterlaced(TStream* Stream) {
  static const int32_t rowStart[7] = {0, 0, 4, 0, 2, 0, 1};
  static const int32_t colStart[7] = {0, 4, 0, 2, 0, 1, 0};
  static const int32_t rowInc[7] = {8, 8, 8, 4, 4, 2, 2};
  static const int32_t colInc[7] = {8, 8, 4, 4, 2, 2, 1};
  for (int p = 0; p < 7; ++p) {
    // Rounds up: for width 5 the second pass, start 4 and step 8, has (5 - 4 + 7) / 8 = 1 column,
    // for width 4 none. An empty pass has no bytes in the file, not even filter bytes, so it must
    // be skipped without reading.
    const int32_t cols = (ImageWidth_ - colStart[p] + colInc[p] - 1) / colInc[p];
    if (cols <= 0 || rowStart[p] >= ImageHeight_) continue;
    const int32_t bytes = static_cast<int32_t>(BytesForPixels(cols, Header_->ColorType, Header_->BitDepth));
    const int32_t n = bytes + 1;
    // A pass's first row is filtered against zeros, not against the last row of the pass before.
    std::memset(RowBuffer_[1 - RowUsed_].data(), 0, static_cast<size_t>(n));
    for (int32_t y = rowStart[p]; y < ImageHeight_; y += rowInc[p]) {
      uint8_t* cur = RowBuffer_[RowUsed_].data();
      const uint8_t* prev = RowBuffer_[1 - RowUsed_].data();
      const int32_t got = ZLibRead(Stream, cur, n);
      if (got == 0) return;
      if (got < n) std::memset(cur + got, 0, static_cast<size_t>(n - got));
      FilterRow(cur, prev, bytes, Offset_);
      CopyRow(cur + 1, y, colStart[p], colInc[p], cols);
      RowUsed_ = 1 - RowUsed_;
    }
  }
}

// ---- TPNGObject ----

TPNGObject::TPNGObject() { ResetGamma(); }

void TPNGObject::ResetGamma() {
  for (int i = 0; i < 256; ++i) GammaTable[i] = static_cast<uint8_t>(i);
  GammaIdentity = true;
}

void TPNGObject::LoadFromStream(TStream* Stream) {
  ResetGamma();
  Chunks.Clear();
  InterlaceMethod = 0;
  uint8_t sig[8];
  if (Stream->Read(sig, 8, 8) != 8 || std::memcmp(sig, PngSignature, 8) != 0)
    RaiseError<EPNGInvalidFileHeader>(EPNGInvalidFileHeaderText);
  bool hasImageData = false;
  for (;;) {
    uint8_t head[8];
    if (Stream->Read(head, 8, 8) != 8) RaiseError<EPngUnexpectedEnd>(EPngUnexpectedEndText);
    const uint32_t length = BE32(head);
    const char* name = reinterpret_cast<const char*>(head + 4);
    if (Chunks.Count() == 0 && !NameIs(name, "IHDR")) RaiseError<EPNGIHDRNotFirst>(EPNGIHDRNotFirstText);
    // The first IDAT object has already read across the others as needed, so later ones are passed
    // over: length bytes of data and 4 of CRC.
    if (NameIs(name, "cHRM") || (NameIs(name, "IDAT") && hasImageData)) {
      Stream->SetPosition(Stream->GetPosition() + int64_t(length) + 4);
      continue;
    }
    if (NameIs(name, "IDAT")) hasImageData = true;
    Chunks.Items.push_back(CreateClassChunk(this, name));
    TChunk* chunk = Chunks.Items.back().get();
    // Bit 0x20 of the first letter marks lower case, that is an optional chunk: 'I' is 0x49 and
    // critical, 't' is 0x74 and may be ignored. The exact type test finds names with no registered
    // class.
    if (typeid(*chunk) == typeid(TChunk) && (name[0] & 0x20) == 0)
      RaiseError<EPNGUnknownCriticalChunk>(EPNGUnknownCriticalChunkText);
    if (!chunk->LoadFromStream(Stream, name, length)) break;
    if (NameIs(name, "IEND")) break;
  }
  if (!hasImageData) RaiseError<EPNGNoImageData>(EPNGNoImageDataText);
}

bool TPNGObject::HeaderPresent() const {
  return Chunks.Count() > 0 && dynamic_cast<TChunkIHDR*>(Chunks.Item(0)) != nullptr;
}

TChunkIHDR* TPNGObject::GetHeader() const {
  if (!HeaderPresent()) RaiseError<EPNGHeaderNotPresent>(EPNGHeaderNotPresentText);
  return static_cast<TChunkIHDR*>(Chunks.Item(0));
}

int32_t TPNGObject::GetWidth() const { return HeaderPresent() ? static_cast<int32_t>(GetHeader()->Width) : 0; }
int32_t TPNGObject::GetHeight() const { return HeaderPresent() ? static_cast<int32_t>(GetHeader()->Height) : 0; }

uint8_t* TPNGObject::GetScanline(int32_t Y) const {
  TChunkIHDR* h = GetHeader();
  return h->ImageData ? h->Scanline(Y) : nullptr;
}

uint8_t* TPNGObject::GetAlphaScanline(int32_t Y) const {
  TChunkIHDR* h = GetHeader();
  return h->AlphaScanline(Y);
}

// 0 means opaque, 1 one transparent colour, 2 alpha in several levels. Colour types 4 and 6 carry
// their own alpha, so a transparency chunk makes no difference to them.
int32_t TPNGObject::GetTransparencyMode() const {
  if (!HeaderPresent()) return 0;
  TChunktRNS* t = Chunks.ItemFromClass<TChunktRNS>();
  switch (GetHeader()->ColorType) {
    case 0:
    case 2: return t ? 1 : 0;
    case 3: return !t ? 0 : (t->BitTransparency ? 1 : 2);
    case 4:
    case 6: return 2;
    default: return 0;
  }
}

// ---- the ICC profile ----

std::vector<uint8_t> ReadPngIccProfile(TStream* Stream) {
  // Looks for the iCCP chunk by stepping from header to header, starting at the stream's current
  // position. A failed check or read gives an empty vector, the same result as a file without a
  // profile; the stream is not moved back.
  std::vector<uint8_t> none;
  if (!Stream) return none;
  uint8_t sig[8];
  if (Stream->Read(sig, 8, 8) != 8 || std::memcmp(sig, PngSignature, 8) != 0) return none;
  const int64_t size = Stream->GetSize();
  for (;;) {
    const int64_t pos = Stream->GetPosition();
    if (size >= 0 && size - pos < 12) return none;
    uint8_t head[8];
    if (Stream->Read(head, 8, 8) != 8) return none;
    // Dropping the top bit keeps the length within a positive int32_t, which the read calls below
    // take.
    const uint32_t length = BE32(head) & 0x7FFFFFFF;
    if (std::memcmp(head + 4, "iCCP", 4) != 0) {
      if (std::memcmp(head + 4, "IEND", 4) == 0) return none;
      Stream->SetPosition(pos + 8 + int64_t(length) + 4);
      continue;
    }
    // A profile name has at most 79 bytes; with its zero and the method byte that makes 81.
    uint8_t start[81];
    const int32_t got = Stream->Read(start, 81, static_cast<int32_t>(std::min<uint32_t>(81, length)));
    const uint8_t* zero = std::find(start, start + std::max(got, 0), 0);
    if (zero + 1 >= start + got) return none;  // no name end, or no method byte
    if (zero[1] != 0) return none;
    const int64_t nameBytes = zero - start + 2;
    const int64_t rest = int64_t(length) - nameBytes;
    if (rest <= 0 || (size >= 0 && rest > size - (pos + 8 + nameBytes))) return none;
    std::vector<uint8_t> compressed(static_cast<size_t>(rest));
    // The first read may have gone past the name into the compressed data, so the stream is set
    // back to where that begins.
    Stream->SetPosition(pos + 8 + nameBytes);
    if (Stream->Read(compressed.data(), static_cast<int32_t>(rest), static_cast<int32_t>(rest)) != rest) return none;
    std::vector<uint8_t> profile;
    if (!PngInflateAll(compressed.data(), compressed.size(), PngMaxInflatedText, profile)) return none;
    return profile;
  }
}
