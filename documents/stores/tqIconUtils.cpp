/*
 * Finds the stored icon image that suits a requested size and loads it, from an ICO stream or from
 * an icon group in a resource source. A request by name goes from GetIconBitmap to the shared
 * service, which opens its package on first use, reads the group's directory, picks an entry and
 * decodes it; the result is resampled if the caller wants the exact size. The service pointer
 * lives in one slot behind a mutex. An icon that is missing or does not decode ends as nil.
 */
#include "documents/stores/tqIconUtils.h"

#include <cstring>
#include <mutex>

#include "core/io/zqFileUtils.h"
#include "core/io/zqPathMacros.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/tqBitmapLoader.h"

TScreenPixelsPerInchFunc ScreenPixelsPerInchHook = nullptr;

namespace {

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

int32_t SizeOf(uint8_t v) { return v ? v : 256; }

// The image at the stream's position: a PNG file or an icon bitmap. The
// position is where the image starts.
TImage* LoadIconImageAt(TStream* stream) {
  const int64_t start = stream->GetPosition();
  uint8_t head[8] = {};
  const bool png = stream->ReadData(head, 8, 0, 8) == 8 && std::memcmp(head, kPngSignature, 8) == 0;
  // Both loaders need the stream at the start of the image, so the bytes read to tell the format
  // are given back. An image shorter than 8 bytes counts as no PNG.
  stream->SetPosition(start);
  if (png) return LoadImageFromStream(stream, u".png");
  TDirectBitmap* bmp = LoadIconDib(stream);
  return bmp ? ImageFromBitmap(bmp, true, TProgressCallback()) : nullptr;
}

int32_t ScreenPixelsPerInch() {
  int32_t ppi = ScreenPixelsPerInchHook ? ScreenPixelsPerInchHook() : 96;
  return ppi > 0 ? ppi : 96;
}

struct TServiceSlot {
  std::mutex Lock;
  TIconUtils* Service = nullptr;
  ~TServiceSlot();
};

// Set when the service slot has gone at process end; later calls get nil.
bool ServiceEnded = false;

TServiceSlot& Slot() {
  static TServiceSlot slot;
  return slot;
}

TServiceSlot::~TServiceSlot() {
  // The flag is a plain bool that outlives the slot, so GetIconUtils can still read it afterwards.
  ServiceEnded = true;
  TRefObject::Free(Service);
  Service = nullptr;
}

}  // namespace

// ---- ICO files ----------------------------------------------------------------

TIcoFile::TIcoFile(TStream* AStream, bool TakeOwnership, const String& AName)
    : Name(AName), Stream(AStream), OwnsStream(TakeOwnership) {
  if (!Stream) return;
  // The ICO data may begin in the middle of a stream; LoadImage adds Start to the entry's offset.
  Start = Stream->GetPosition();
  const uint16_t reserved = Stream->ReadWord();
  const uint16_t type = Stream->ReadWord();
  const uint16_t count = Stream->ReadWord();
  if (reserved != 0 || (type != 1 && type != 2) || count == 0) return;
  IsCursor = type == 2;
  std::vector<TIcoDirEntry> entries(count);
  for (auto& e : entries) {
    e.Width = Stream->ReadByte();
    e.Height = Stream->ReadByte();
    e.ColorCount = Stream->ReadByte();
    e.Reserved = Stream->ReadByte();
    e.Planes = Stream->ReadWord();
    e.BitCount = Stream->ReadWord();
    e.BytesInRes = Stream->ReadCardinal();
    e.ImageOffset = Stream->ReadCardinal();
  }
  // Stored once the whole directory has been read; after an early return Count is still 0 and the
  // image methods give nil.
  Entries = std::move(entries);
  Count = count;
}

void TIcoFile::Cleanup() {
  if (OwnsStream) TRefObject::Free(Stream);
  Stream = nullptr;
  TRefObject::Cleanup();
}

TImage* TIcoFile::LoadImage(int32_t Index) {
  if (!Stream || Index < 0 || Index >= Count) return nullptr;
  try {
    Stream->SetPosition(Start + Entries[size_t(Index)].ImageOffset);
    return LoadIconImageAt(Stream);
  } catch (const std::exception&) {
    return nullptr;
  }
}

TImage* TIcoFile::GetImage(int32_t Width, int32_t Height, bool AllowHalving) {
  int32_t large = -1, small = -1;
  for (int32_t i = 0; i < Count; ++i) {
    const TIcoDirEntry& e = Entries[size_t(i)];
    const int32_t w = SizeOf(e.Width), h = SizeOf(e.Height);
    // Small means too small on both sides; an entry that reaches the size on one side is large, as
    // 64 x 16 is for 32 x 32.
    if (w < Width && h < Height) {
      if (small < 0) {
        small = i;
      } else {
        const TIcoDirEntry& c = Entries[size_t(small)];
        if (!(w <= SizeOf(c.Width) && h <= SizeOf(c.Height) && e.BitCount <= c.BitCount)) small = i;
      }
    } else if (large < 0) {
      large = i;
    } else {
      const TIcoDirEntry& c = Entries[size_t(large)];
      // The current pick stays if the new entry is at least as big on both sides and no deeper; a
      // deeper one takes over even when bigger. For 32 x 32 and entries of 48, 32 and 256 at equal
      // depth, the pick moves from 48 to 32 and stays there.
      if (!(w >= SizeOf(c.Width) && h >= SizeOf(c.Height) && e.BitCount <= c.BitCount)) large = i;
    }
  }
  const int32_t chosen = large >= 0 ? large : small;
  if (chosen < 0) return nullptr;
  TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(LoadImage(chosen));
  // A size below 1 must not reach the loop: with 0 for both sides its condition would hold
  // forever.
  if (!image || !AllowHalving || !image->Store || Width < 1 || Height < 1) return image.release();
  int32_t level = 0, w = image->Width(), h = image->Height();
  // Halves while the result still covers the size: for 48, an image of 256 goes to 128 and then
  // 64, level 2, and stops because 64 is below 96.
  while (w >= 2 * Width && h >= 2 * Height) {
    w /= 2;
    h /= 2;
    ++level;
  }
  if (level == 0) return image.release();
  TBitmap* bitmap = image->Store->GetBitmap(level, nullptr, nullptr);
  if (!bitmap) return image.release();
  TImage* result = ImageFromBitmap(bitmap, false, TProgressCallback());
  if (!result) return image.release();
  // The level belongs to the loaded image's store, which the new image keeps.
  if (result->Store) result->Store->AddTag(image.release());
  return result;
}

// ---- icon groups ----------------------------------------------------------------

TResIconGroup::TResIconGroup(TResSource* ASource, bool AOwnsSource) : Source(ASource), OwnsSource(AOwnsSource) {}

void TResIconGroup::ClearEntries() {
  for (TIconDirEntry* e : Entries) TRefObject::Free(e);
  Entries.clear();
  Count = 0;
}

void TResIconGroup::Cleanup() {
  ClearEntries();
  if (OwnsSource) TRefObject::Free(Source);
  Source = nullptr;
  TRefObject::Cleanup();
}

bool TResIconGroup::Load(const String& Name) {
  // Cleared first, so a load that fails leaves no entries of an earlier group.
  ClearEntries();
  if (!Source) return false;
  TByteDynArray data = Source->ReadResource(ResTypeIconGroup(), Name);
  if (data.size() < 6) return false;
  auto word = [&](size_t at) { return uint16_t(data[at] | (data[at + 1] << 8)); };
  const uint16_t type = word(2), count = word(4);
  // The exact size also keeps the reads below inside data: 3 entries need 6 + 3 * 14 = 48 bytes.
  if (type != 1 || count < 1 || 6 + size_t(count) * 14 != data.size()) return false;
  for (size_t i = 0; i < count; ++i) {
    const size_t p = 6 + i * 14;
    auto* e = new TIconDirEntry();
    e->Width = data[p];
    e->Height = data[p + 1];
    e->ColorCount = data[p + 2];
    e->Reserved = data[p + 3];
    e->Planes = word(p + 4) ? word(p + 4) : 1;
    e->BitCount = word(p + 6);
    e->BytesInRes = uint32_t(word(p + 8)) | uint32_t(word(p + 10)) << 16;
    e->ID = word(p + 12);
    Entries.push_back(e);
  }
  Count = count;
  return true;
}

TImage* TResIconGroup::LoadImage(int32_t Index) {
  if (!Source || Index < 0 || Index >= Count) return nullptr;
  // Each image is a resource of its own, named by the entry's ID in decimal digits.
  TRefPtr<TStream> s = TRefPtr<TStream>::Adopt(
      Source->OpenResource(ResTypeIcon(), TByteString::FromUtf8(std::to_string(Entries[size_t(Index)]->ID)).ToStr()));
  if (!s) return nullptr;
  try {
    return LoadIconImageAt(s.get());
  } catch (const std::exception&) {
    return nullptr;
  }
}

TImage* TResIconGroup::ChooseImage(int32_t Width, int32_t Height) {
  if (Count == 0) return nullptr;
  int32_t fit = -1, best = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const TIconDirEntry& e = *Entries[size_t(i)];
    // Unlike in TIcoFile::GetImage, an entry must reach the size on both sides to fit. Among those
    // that fit, a smaller or deeper one takes over: for 32, entries of 48, 16 and 32 at equal
    // depth give the last.
    const bool covers = e.SizeX() >= Width && e.SizeY() >= Height;
    if (covers) {
      if (fit < 0) {
        fit = i;
      } else {
        const TIconDirEntry& f = *Entries[size_t(fit)];
        if (!(f.BitCount >= e.BitCount && f.SizeX() <= e.SizeX() && f.SizeY() <= e.SizeY())) fit = i;
      }
    } else if (i > 0) {
      // best starts as entry 0 and counts when nothing fits; an entry that is bigger on a side or
      // deeper replaces it.
      const TIconDirEntry& b = *Entries[size_t(best)];
      if (!(b.BitCount >= e.BitCount && b.SizeX() >= e.SizeX() && b.SizeY() >= e.SizeY())) best = i;
    }
  }
  return LoadImage(fit >= 0 ? fit : best);
}

// ---- the service ----------------------------------------------------------------

String TIconUtils::GetStockIconName(int32_t) { return String(); }
String TIconUtils::GetIconNameForFile(const String&) { return GetDefaultIconName(); }

// Relies on the virtual GetIconNames. TDefIconUtils makes the call the other way round, so it must
// override both; without its own GetIconName the two would call each other endlessly.
bool TIconUtils::GetIconName(const String& Path, String& Name) {
  String second;
  return GetIconNames(Path, Name, second);
}

bool TIconUtils::GetIconNames(const String&, String& Name, String& SecondName) {
  Name.clear();
  SecondName.clear();
  return false;
}

String TIconUtils::GetDefaultIconName() { return String(); }
TImage* TIconUtils::GetIconImageByName(const String&, int32_t, int32_t) { return nullptr; }

String TDefIconUtils::GetStockIconName(int32_t Kind) {
  switch (Kind) {
    case siError: return u"dlg_error";
    case siWarning: return u"dlg_warning";
    case siQuestion: return u"dlg_question";
    case siInformation: return u"dlg_information";
    case siFile: return u"file";
    case siFolder: return u"folder";
    default: return String();
  }
}

String TDefIconUtils::GetIconNameForFile(const String& Path) { return DirectoryExists(Path) ? u"folder" : u"file"; }

bool TDefIconUtils::GetIconName(const String& Path, String& Name) {
  Name = (Path.empty() || DirectoryExists(Path)) ? u"folder" : u"file";
  return true;
}

bool TDefIconUtils::GetIconNames(const String& Path, String& Name, String& SecondName) {
  SecondName.clear();
  return GetIconName(Path, Name);
}

String TDefIconUtils::GetDefaultIconName() { return u"file"; }

void TDefIconUtils::Cleanup() {
  TRefObject::Free(Source);
  Source = nullptr;
  TIconUtils::Cleanup();
}

bool TDefIconUtils::OpenPackage() {
  if (Source) return true;
  if (Tried_) return false;
  // Set before the attempt, so a package that cannot be opened is looked for once per service and
  // not again for each icon.
  Tried_ = true;
  const String relative = u"../Common/Resources/icons.tqres";
  const String candidates[2] = {ExpandPath(relative),
                                ExpandPath(ResolveRelativePath(MainRootFolder(), relative, PathDelim))};
  for (const String& path : candidates) {
    TStream* stream = OpenStreamHook ? OpenStreamHook(path) : nullptr;
    if (!stream) continue;
    TRefPtr<TTqResSource> package = MakeRef<TTqResSource>();
    if (package->Open(stream, true)) {
      Source = package.release();
      return true;
    }
  }
  return false;
}

TImage* TDefIconUtils::GetIconImageByName(const String& Name, int32_t Width, int32_t Height) {
  if (!OpenPackage()) return nullptr;
  TRefPtr<TResIconGroup> group = MakeRef<TResIconGroup>(Source, false);
  if (!group->Load(Name)) return nullptr;
  return group->ChooseImage(Width, Height);
}

TIconUtils* GetIconUtils() {
  // Asked before Slot(), because the static slot is already being destroyed once the flag is set.
  if (ServiceEnded) return nullptr;
  TServiceSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.Lock);
  if (!slot.Service && !ServiceEnded) slot.Service = new TDefIconUtils();
  return slot.Service;
}

void SetIconUtils(TIconUtils* Service) {
  TServiceSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.Lock);
  TRefObject::Free(slot.Service);
  // After nil is installed, the next GetIconUtils call makes a new TDefIconUtils.
  slot.Service = Service;
}

TImage* GetIconBitmap(const String& Name, bool Resize, int32_t Width, int32_t Height) {
  if (Name.empty()) return nullptr;
  // At 144 pixels per inch this gives 32 * 144 / 96 = 48. It has to come before the height, which
  // falls back to this result.
  if (Width < 1) Width = 32 * ScreenPixelsPerInch() / 96;
  if (Height < 1) Height = Width;
  TIconUtils* service = GetIconUtils();
  if (!service) return nullptr;
  TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(service->GetIconImageByName(Name, Width, Height));
  // Without Resize the image keeps the size of the entry the service picked, which can differ from
  // the size asked for.
  if (!image || !Resize || (image->Width() == Width && image->Height() == Height)) return image.release();
  TBitmap* bitmap = image->GetBitmap();
  if (!bitmap) return nullptr;
  // The pixels are copied before the image is let go, since bitmap comes from it. The copy also
  // gives source and target of the resampling the same 32-bit format.
  TRefPtr<TDirectBitmap> copy = MakeRef<TDirectBitmap>(bitmap->Width, bitmap->Height, pfA8R8G8B8());
  copy->CopyFrom(bitmap);
  image.reset();
  TRefPtr<TDirectBitmap> sized = MakeRef<TDirectBitmap>(Width, Height, pfA8R8G8B8());
  if (!ResizeBitmapBilinear(sized.get(), copy.get())) return nullptr;
  return ImageFromBitmap(sized.release(), true, TProgressCallback());
}

TIconImage GetIconImage(const String& Name, int32_t Width, int32_t Height) {
  TIconImage r;
  r.Image = GetIconBitmap(Name, false, Width, Height);
  if (!r.Image) return r;
  // Reports the size asked for even when the image has another: asking for 20 and getting a
  // 32-pixel image gives Width 20, so drawing at that size is left to the caller. Below 1, the
  // image's own size is reported.
  r.Width = Width < 1 ? r.Image->Width() : Width;
  r.Height = Height < 1 ? r.Image->Height() : Height;
  return r;
}

TImage* GetIconBitmapForPath(const String& Path, int32_t Width, int32_t Height) {
  if (Width < 1 || Height < 1) return nullptr;
  TIconUtils* service = GetIconUtils();
  if (!service) return nullptr;
  TImage* image = GetIconBitmap(service->GetIconNameForFile(Path), true, Width, Height);
  // When the icon for the path cannot be loaded, the default icon is tried; if that fails too, the
  // result is nil.
  if (!image) image = GetIconBitmap(service->GetDefaultIconName(), true, Width, Height);
  return image;
}
