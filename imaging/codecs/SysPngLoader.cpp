/*
 * Reads PNG streams into image stores and registers that loader. LoadPngStore decodes the whole
 * stream first, turns away an image without a size or a pixel format, and gives the decoded object
 * to a TPngBitmapStore. LoadLevel later makes the level 0 bitmap from it, by handing the decoded
 * section over or by copying, and then drops it. Decoding and conversion errors go to the debug
 * log instead of the caller.
 */
#include "imaging/codecs/SysPngLoader.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"

namespace {

// The pixel memory of a level-0 bitmap: one zeroed block (a full-size photo
// is tens of megabytes, and fresh zero pages cost no fill pass).
class TPixelBlock : public TRefObject {
 public:
  explicit TPixelBlock(size_t ASize) : Bytes(AllocZeroedPixels(ASize)), Size(ASize) {}
  uint8_t* Bytes;
  size_t Size;

 protected:
  void Cleanup() override {
    FreeZeroedPixels(Bytes, Size);
    Bytes = nullptr;
    TRefObject::Cleanup();
  }
};

// A system bitmap over a new block of Width x Height pixels.
TSysBitmap* NewBlockBitmap(int32_t Width, int32_t Height, TPixelFormat* Format) {
  // Rows are packed without padding: 5 pixels of 3 bytes take 15 bytes, where a bitmap section
  // would use 16.
  const size_t stride = static_cast<size_t>(Width) * static_cast<size_t>(Format->BytesPerPixel);
  TRefPtr<TPixelBlock> block = MakeRef<TPixelBlock>(stride * static_cast<size_t>(Height));
  TScanLines rows(static_cast<size_t>(Height));
  for (int32_t y = 0; y < Height; ++y) rows[static_cast<size_t>(y)] = block->Bytes + stride * static_cast<size_t>(y);
  return new TRefBitmap(TSize{Width, Height}, Format, rows, static_cast<int32_t>(stride), block.release(), true);
}

void LogFailure(const String& FileName, const char* What, const std::string& Message) {
  GetDebugLog()->Add(u"png: " + Utf8ToUnicode(What) + u" \"" + FileName + u"\": " + Utf8ToUnicode(Message));
}
}  // namespace

// The base is initialised before the member Image, so AImage still holds the object while its size
// and format are read.
TPngBitmapStore::TPngBitmapStore(const String& FileName, std::unique_ptr<TPNGObject> AImage,
                                 const TImageLoadCallback& Callback)
    : TSysBitmapStore(FileName, TSize{AImage->GetWidth(), AImage->GetHeight()},
                      ChoosePngPixelFormat(AImage.get(), false), Callback),
      Image(std::move(AImage)) {}

void TPngBitmapStore::LoadLevel(TLevelBitmap& Item, int32_t Level) {
  if (Level != 0 || !Image) return;
  // RGB and RGBA images decode into a section that already is the picture
  // in the store's format: it is handed over instead of copied.
  if (TChunkIHDR* h = Image->GetHeader(); h->ImageHandle && h->ImageHandle->View &&
                                         h->ImageHandle->View->PixelFormat == Params.PixelFormat) {
    // Grey, palette and colour-key images fail the test above, having no view or one of another
    // format, and take the copying path below.
    HBITMAP* section = h->ImageHandle;
    // The header chunk goes away with Image; this extra reference keeps the section's pixels alive
    // for the new bitmap.
    TRefObject::AddRef(section);
    // The stride is negative because the rows lie bottom-up: each next picture line starts Stride
    // bytes lower in memory.
    Item.Bitmap = new TRefBitmap(section->View->GetSize(), section->View->PixelFormat, section->Rows,
                                 -section->Stride, section, true);
    Item.Owned = true;
    Item.Level = 0;
    Image.reset();
    return;
  }
  TRefPtr<TSysBitmap> bitmap = TRefPtr<TSysBitmap>::Adopt(
      NewBlockBitmap(Image->GetWidth(), Image->GetHeight(), ChoosePngPixelFormat(Image.get(), false)));
  bool done = false;
  try {
    done = CopyPngToBitmap(Image.get(), bitmap.get());
  } catch (const std::exception& e) {
    LogFailure(Params.FileName, "conversion failed for", e.what());
  }
  if (done) {
    Image.reset();
  } else {
    // Nothing drawn: a bitmap of the store's size and format.
    bitmap = TRefPtr<TSysBitmap>::Adopt(NewSysBitmapOfSize(Params.Size, Params.PixelFormat));
  }
  Item.Bitmap = bitmap.release();
  Item.Owned = true;
  Item.Level = 0;
}

// Image is still set here when level 0 was never made or its conversion failed.
void TPngBitmapStore::Cleanup() {
  Image.reset();
  TSysBitmapStore::Cleanup();
}

TBitmapStore* LoadPngStore(TStream* Stream, const String& FileName, bool OwnsStream, TImageLoadCallback& Callback) {
  if (!Stream) return nullptr;
  const int64_t start = Stream->GetPosition();
  auto image = std::make_unique<TPNGObject>();
  try {
    image->LoadFromStream(Stream);
  } catch (const std::exception& e) {
    LogFailure(FileName, "cannot read", e.what());
    image.reset();
  }
  if (!image || image->GetWidth() < 1 || image->GetHeight() < 1 || !ChoosePngPixelFormat(image.get(), false)) {
    Stream->SetPosition(start);
    return nullptr;
  }
  TRefPtr<TPngBitmapStore> store = MakeRef<TPngBitmapStore>(FileName, std::move(image), Callback);
  // The profile needs a second pass from the start, which moves the position, so the position
  // after decoding is kept and put back.
  const int64_t end = Stream->GetPosition();
  Stream->SetPosition(start);
  store->Data = ReadPngColorProfile(Stream, FileName);
  Stream->SetPosition(end);
  // Ownership passes only on success; after a nil return the caller still has the stream, even
  // with OwnsStream set.
  if (OwnsStream) TRefObject::Free(Stream);
  return store.release();
}

TColorProfile* ReadPngColorProfile(TStream* Stream, const String& FileName) {
  return ColorProfileFromData(ReadPngIccProfile(Stream), FileName);
}

void RegisterPngLoaders() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterImageLoader(LoadPngStore, {u".png"});
    RegisterColorProfileLoader(ReadPngColorProfile, {u".png"});
  });
}
