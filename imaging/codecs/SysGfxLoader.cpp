/*
 * Loads a container of text fields and a deflated BMP in two stages: the fields are parsed and the
 * payload copied into memory at load time, while inflating and decoding wait until level 0 is
 * asked for. LoadGfxStore checks the signature, lets TGfxImage read the stream, checks the size
 * and gives the image to the store, which owns it from then on. Later decoding works from the
 * memory copy, so the source stream may be freed as soon as loading ends.
 */
#include "imaging/codecs/SysGfxLoader.h"

#include <cstring>

#include "core/base/zqTypes.h"
#include "core/io/tqStreamUtils.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"
#include "imaging/tqBitmapLoader.h"
#include "imaging/zqZlibUnpack.h"

namespace {

// The most bytes a payload may inflate to: a 32-bit BMP of the largest image
// the BMP reader accepts, with room for headers and a palette. Deflate packs
// a thousand to one, so a small file could otherwise ask for gigabytes.
constexpr int64_t kMaxInflatedBytes = MaxBmpPixels * 4 + (int64_t(1) << 20);

// A type of its own lets GetBitmap catch the size limit alone and leave other stream and inflate
// errors to its caller.
class EInflatedTooLarge : public EStreamWriteError {
 public:
  EInflatedTooLarge() : EStreamWriteError("inflated graphics container payload too large") {}
};

// A memory stream that refuses to grow past a limit.
class TBoundedMemoryStream : public TMemoryStream {
 public:
  explicit TBoundedMemoryStream(int64_t ALimit) : Limit(ALimit) {}
  int32_t WriteData(const void* Buffer, int32_t BufferLength, int32_t Offset, int32_t Count) override {
    // The end of the write is what counts, and the test comes before any byte is stored: with a
    // limit of 100 and the position at 90, a write of 10 passes and one of 11 throws.
    if (Count > 0 && GetPosition() + Count > Limit) throw EInflatedTooLarge();
    return TMemoryStream::WriteData(Buffer, BufferLength, Offset, Count);
  }
  int64_t Limit;
};

// A 16-bit length and that many bytes of UTF-8. False when the length word is
// cut off; a cut-off text is left empty.
bool ReadText(TStream* Stream, String& Text) {
  Text.clear();
  // Measuring what is left first turns a cut-off length word into a plain false instead of a
  // failed read.
  if (Stream->GetSize() - Stream->GetPosition() < 2) return false;
  const uint16_t length = Stream->ReadWord();
  if (length == 0) return true;
  std::string bytes(length, '\0');
  if (Stream->Read(bytes.data(), length, length) == length) Text = Utf8ToUnicode(bytes);
  return true;
}

}  // namespace

// ---- TGfxImage ----

TGfxImage::TGfxImage() : Fields(new THashList(251)) {}

void TGfxImage::Cleanup() {
  if (Fields) Fields->Clear(true);
  FreeAndNilObject(Fields);
  FreeAndNilObject(Data);
  FreeAndNilObject(Bitmap);
  TRefObject::Cleanup();
}

// Repeated keys collect under one item and index 0 is the earliest, so "Width" given as 10 and
// then as 20 yields 10. Value is left alone when the key is not found.
bool TGfxImage::GetFieldText(const String& Key, String& Value) {
  TKeyItem* item = nullptr;
  if (!Fields->Find(Key, item) || !item || item->Count() < 1) return false;
  Value = item->ItemAs<TFieldValue>(0)->Value;
  return true;
}

bool TGfxImage::GetFieldInteger(const String& Key, int32_t& Value) {
  String text;
  return GetFieldText(Key, text) && TryStrToInt(text, Value);
}

bool TGfxImage::Load(TStream* Stream, const String& AName, bool HeaderOnly) {
  if (!Stream) return false;
  const int64_t start = Stream->GetPosition();
  // The refusals below return through this lambda, which is what lets LoadGfxStore give up after a
  // false result without rewinding.
  auto fail = [&] {
    Stream->SetPosition(start);
    return false;
  };
  char signature[4] = {};
  if (Stream->Read(signature, 4, 4) != 4 || std::memcmp(signature, GfxSignature, 4) != 0) return fail();
  // A file cut off inside the count is refused like any other cut-off field.
  if (Stream->GetSize() - Stream->GetPosition() < 2) return fail();
  const uint16_t count = Stream->ReadWord();
  for (uint32_t i = 0; i < count; ++i) {
    String key, value;
    if (!ReadText(Stream, key) || !ReadText(Stream, value)) return fail();
    Fields->Get(key)->Add(new TFieldValue(value));
  }
  // These four are required even with HeaderOnly. A false from any of them stops the chain, so the
  // members after it keep their earlier values.
  if (!GetFieldText(u"File", File) || !GetFieldInteger(u"Width", Width) || !GetFieldInteger(u"Height", Height) ||
      !GetFieldInteger(u"OriginalSize", OriginalSize))
    return fail();

  if (!HeaderOnly) {
    // The container stores no payload length: whatever follows the last field, up to the end of
    // the stream, is taken as compressed data.
    const int64_t rest = Stream->GetSize() - Stream->GetPosition();
    TRefPtr<TMemoryStream> copy = MakeRef<TMemoryStream>();
    if (rest > 0 && copy->CopyFrom(Stream, rest) < rest) return fail();
    copy->SetPosition(0);
    FreeAndNilObject(Data);
    if (auto* partial = dynamic_cast<TPartialStream*>(Stream)) {
      // The size has to be read before release() empties copy. The window then owns the memory
      // stream and carries the source's progress handler and buffer size on to the later decode.
      const int64_t size = copy->GetSize();
      auto* window = new TPartialStream(copy.release(), 0, size, true);
      window->SetProgressHandler(partial->ProgressHandler(), partial->CopyBufferSize());
      Data = window;
    } else {
      Data = copy.release();
    }
  }
  PixelFormat = pfA8R8G8B8();
  Name = AName;
  return true;
}

TDirectBitmap* TGfxImage::GetBitmap() {
  // Covers both finished states: a decoded bitmap is returned again without work, and once Data is
  // gone a failed decode keeps giving nil. The bitmap stays the property of the image.
  if (!Data || Bitmap) return Bitmap;
  Data->SetPosition(0);
  TRefPtr<TBoundedMemoryStream> inflated = MakeRef<TBoundedMemoryStream>(kMaxInflatedBytes);
  TRefPtr<TInflator> inflator = MakeRef<TInflator>();
  try {
    inflator->Inflate(Data, inflated.get());
  } catch (const EInflatedTooLarge& e) {
    GetDebugLog()->Add(u"Graphics container: payload inflates beyond " + Int64ToStr(kMaxInflatedBytes) +
                       u" bytes: " + Name);
    // Dropping the payload makes the refusal final, so a later call does not inflate up to the
    // limit again.
    FreeAndNilObject(Data);
    return nullptr;
  }
  const int64_t size = inflated->GetSize();
  // The window does not own the inflated stream, which has its own TRefPtr. Being declared later,
  // the window is destroyed first, while the stream it looks into still exists.
  TRefPtr<TPartialStream> window =
      TRefPtr<TPartialStream>::Adopt(new TPartialStream(inflated.get(), 0, size, false));
  // This matches when Load wrapped the payload in a window, which it does only for a source that
  // was itself a TPartialStream.
  if (auto* partial = dynamic_cast<TPartialStream*>(Data))
    window->SetProgressHandler(partial->ProgressHandler(), partial->CopyBufferSize());
  Bitmap = LoadBmpFromStream(window.get(), OpaqueIfNoAlpha);
  // Released whether or not the BMP reader accepted the data. An exception from Inflate other than
  // the size limit skips this line and leaves Data in place.
  FreeAndNilObject(Data);
  return Bitmap;
}

// ---- TGfxBitmapStore ----

TGfxBitmapStore::TGfxBitmapStore(const String& FileName, const TSize& Size, const TImageLoadCallback& Callback,
                                 TGfxImage* AImage)
    : TSysBitmapStore(FileName, Size, pfA8R8G8B8(), Callback), Image(AImage) {}

void TGfxBitmapStore::Cleanup() {
  FreeAndNilObject(Image);
  TSysBitmapStore::Cleanup();
}

void TGfxBitmapStore::LoadLevel(TLevelBitmap& Item, int32_t Level) {
  if (Level != 0 || !Image) return;
  Item.Bitmap = Image->GetBitmap();
  // The image frees its bitmap in its own Cleanup, so the level must not count as owner or it
  // would be freed twice.
  Item.Owned = false;
  Item.Level = 0;
}

// ---- the loader ----

TBitmapStore* LoadGfxStore(TStream* Stream, const String& FileName, bool OwnsStream, TImageLoadCallback& Callback) {
  if (!Stream) return nullptr;
  const int64_t start = Stream->GetPosition();
  char signature[4] = {};
  const int32_t n = Stream->Read(signature, 4, 4);
  // Load reads the signature again from the start, and another loader may want the stream if this
  // one declines, so the peek is undone at once.
  Stream->SetPosition(start);
  if (n != 4 || std::memcmp(signature, GfxSignature, 4) != 0) return nullptr;

  TRefPtr<TGfxImage> image = MakeRef<TGfxImage>();
  // Has to be set before the first GetBitmap, which passes the flag to the BMP reader and then
  // keeps the result.
  if (CompareUnicodeStrings(ExtractFileExt(FileName), u".png", true) == 0) image->OpaqueIfNoAlpha = false;
  if (!image->Load(Stream, FileName, false)) return nullptr;
  // The store's size comes from the fields; one that no bitmap could have is
  // refused rather than handed to code that allocates by it.
  const int64_t w = image->Width, h = image->Height;
  // The sides are held in 64 bits so that the product cannot wrap: 65536 x 65536 is 4294967296,
  // which a 32-bit integer would turn into 0.
  if (w < 1 || h < 1 || w > MaxBmpSide || h > MaxBmpSide || w * h > MaxBmpPixels) {
    GetDebugLog()->Add(u"Graphics container: bad size " + Int64ToStr(w) + u" x " + Int64ToStr(h) + u": " + FileName);
    Stream->SetPosition(start);
    return nullptr;
  }
  // Taken before image.release() below, after which the pointer no longer leads to the image.
  const TSize size{image->Width, image->Height};
  TRefPtr<TGfxBitmapStore> store =
      TRefPtr<TGfxBitmapStore>::Adopt(new TGfxBitmapStore(FileName, size, Callback, image.release()));
  // This Data is the store's colour profile and has nothing to do with the image's compressed
  // Data.
  if (!store->Data) store->Data = new TDumpColorProfile(FileName);
  if (OwnsStream) TRefObject::Free(Stream);
  return store.release();
}

const std::vector<String>& GfxExtensions() {
  static const std::vector<String> extensions{u".tqgfx", u".bmp", u".dib", u".png", u".gif|framesatlas"};
  return extensions;
}
