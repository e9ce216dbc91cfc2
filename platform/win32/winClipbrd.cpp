/*
 * Moves text, rich text, HTML and pictures between the program and a clipboard store, and converts
 * pictures between DIBs, BMP files and PNG files. TClipboard gathers writes in Pending_ from the
 * outermost Open to the last Close, then hands them to its store in a single Set; reads come from
 * Pending_ once the opening has changed something, else from the store. InitWinClipbrdUnit picks
 * the X selection or the in-process map unless it is given a store. Incoming BMP blocks pass all
 * size checks before memory for their picture is taken.
 */
#include "platform/win32/winClipbrd.h"

#include <zlib.h>

#include <bit>
#include <cstring>
#include <limits>

#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"
#include "host/window/HostSelection.h"
#include "host/window/HostWindow.h"
#include "imaging/tqImage.h"

namespace {

void LogBadImage(const char16_t* why) { GetDebugLog()->Add(String(u"clipboard image refused: ") + why); }

// Copies with memcpy because the offsets used, 2 and 10, are not both multiples of four. The
// caller must have sized the vector to hold at + 4 bytes.
void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); }

// Walks run-length data as the decoder would: every run, literal and skip
// must stay inside the picture, every literal inside the data, and the data
// must end the picture. Broken data gives no picture rather than a partial one.
// Run-length data packs a large picture into few bytes (a skip passes 255
// rows in four); a clipboard picture of 8 bits or less needs no more memory
// than this, its row table included.
constexpr uint64_t kMaxRunLengthPicture = uint64_t(16) << 20;

bool RunsAreWhole(const uint8_t* data, size_t size, int64_t width, int64_t height, bool four) {
  size_t i = 0;
  int64_t row = 0, col = 0;
  while (i < size) {
    const uint8_t n = data[i++];
    if (i >= size) return false;
    const uint8_t e = data[i++];
    if (n > 0) {
      col += n;
      if (col > width || row >= height) return false;
      continue;
    }
    if (e == 0) {
      ++row;
      col = 0;
      // A row equal to the height is accepted here, since the last row may be ended before the end
      // mark comes. Pixels or skips placed there are refused by the other branches.
      if (row > height) return false;
    } else if (e == 1) {
      return true;
    } else if (e == 2) {
      if (i + 2 > size) return false;
      col += data[i];
      row += data[i + 1];
      i += 2;
      if (col > width || row >= height) return false;
    } else {
      // Literals are padded to an even byte count. With four bits a pixel, e = 5 takes 3 data
      // bytes and 1 pad byte, so i moves by 4. The pad may be absent at the very end: i then
      // passes size and the loop stops.
      const size_t bytes = four ? (size_t(e) + 1) / 2 : e;
      if (i + bytes > size) return false;
      i += bytes + (bytes & 1);
      col += e;
      if (col > width || row >= height) return false;
    }
  }
  // Data without its end mark is whole only when every row was ended.
  return row >= height;
}

void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

void PngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBE32(out, static_cast<uint32_t>(data.size()));
  // Taken after the length is written, because a PNG chunk's checksum covers the type and the data
  // but not the length.
  const size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + at, static_cast<uInt>(out.size() - at));
  PutBE32(out, static_cast<uint32_t>(crc));
}

// A channel of a 16- or 32-bit pixel scaled to 8 bits.
uint8_t Channel(uint32_t pixel, uint32_t mask) {
  // An empty mask must leave here: its shift would be 32 and the division below would be by zero.
  if (!mask) return 0;
  const int shift = std::countr_zero(mask);
  const uint32_t max = mask >> shift;
  // Adding half of max rounds to nearest. For mask 0x7C00 max is 31, so a value of 16 gives (16 *
  // 255 + 15) / 31 = 132. The 64-bit product keeps wide masks from overflowing.
  return uint8_t((uint64_t((pixel & mask) >> shift) * 255 + max / 2) / max);
}

// A top-down image row of the DIB as the PNG holds it: the indices of a
// palette picture as they are, else red, green, blue.
void PngRow(TFastDIB* dib, int32_t y, std::vector<uint8_t>& row) {
  const TBitmapInfoHeader& h = dib->Header;
  // A positive height means the rows are stored bottom-up, so with three rows image row 0 is
  // Rows[2]. A negative height means they are already top-down.
  const uint8_t* src = dib->Rows[size_t(h.Height > 0 ? dib->AbsHeight - 1 - y : y)];
  const int32_t w = h.Width;
  row.clear();
  row.push_back(0);  // no filter
  if (h.BitCount <= 8) {
    // Only bytes that hold pixels are copied, without the DIB's padding to four bytes: 10 pixels
    // of 4 bits give (40 + 7) / 8 = 5 bytes.
    row.insert(row.end(), src, src + (size_t(w) * h.BitCount + 7) / 8);
    return;
  }
  uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};
  // Without bit fields a 16-bit pixel holds five bits a channel. Masks carried by the DIB override
  // these defaults on the next line, so the order matters.
  if (h.BitCount == 16) masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
  if (h.Compression == BI_BITFIELDS) std::memcpy(masks, dib->Info.Colors.data(), 12);
  for (int32_t x = 0; x < w; ++x) {
    if (h.BitCount == 24) {
      const uint8_t* p = src + size_t(x) * 3;
      // A 24-bit DIB pixel is stored blue first, while PNG wants red first.
      row.insert(row.end(), {p[2], p[1], p[0]});
      continue;
    }
    uint32_t v = 0;
    if (h.BitCount == 16) {
      uint16_t v16;
      std::memcpy(&v16, src + size_t(x) * 2, 2);
      v = v16;
    } else {
      std::memcpy(&v, src + size_t(x) * 4, 4);
    }
    row.insert(row.end(), {Channel(v, masks[0]), Channel(v, masks[1]), Channel(v, masks[2])});
  }
}

}  // namespace

std::vector<uint8_t> PngFromDib(TFastDIB* dib) {
  if (!dib || dib->Rows.empty() || dib->Header.Width <= 0 || dib->AbsHeight <= 0) return {};
  const TBitmapInfoHeader& h = dib->Header;
  const bool palette = h.BitCount <= 8;
  std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  PutBE32(ihdr, uint32_t(h.Width));
  PutBE32(ihdr, uint32_t(dib->AbsHeight));
  // Bit depth, then colour type 3 for a palette or 2 for plain RGB, then the zeros for
  // compression, filter and interlace method.
  ihdr.insert(ihdr.end(), {uint8_t(palette ? h.BitCount : 8), uint8_t(palette ? 3 : 2), 0, 0, 0});
  PngChunk(out, "IHDR", ihdr);
  if (palette) {
    std::vector<uint8_t> plte;
    // Writes the full table for the bit count, 16 entries for 4 bits, so that each index a pixel
    // can hold has a colour.
    for (uint32_t i = 0; i < (1u << h.BitCount); ++i) {
      const TRGBQuad& c = dib->Info.Colors[i];
      plte.insert(plte.end(), {c.Red, c.Green, c.Blue});
    }
    PngChunk(out, "PLTE", plte);
  }
  std::vector<uint8_t> raw, row;
  for (int32_t y = 0; y < dib->AbsHeight; ++y) {
    PngRow(dib, y, row);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  // packedSize goes in as the room available and comes back as the length used; the resize below
  // cuts off the unused tail.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return {};
  packed.resize(packedSize);
  PngChunk(out, "IDAT", packed);
  PngChunk(out, "IEND", {});
  return out;
}

// ---- the window system's store ----

void TSelectionClipboardStore::Set(const TClipFormats& formats) {
  // A refusal is only logged. The caller gets no result, and TClipboard::Close drops its pending
  // formats either way.
  if (!HostClipboardSet(formats)) GetDebugLog()->Add(u"clipboard: the X server did not give us the selection");
}

bool TSelectionClipboardStore::Get(const std::string& format, std::vector<uint8_t>& data) {
  return HostClipboardGet(format, data);
}

uint32_t TSelectionClipboardStore::Sequence() { return HostClipboardSequence(); }

// ---- the in-process store ----

void TInProcessClipboardStore::Set(const TClipFormats& formats) {
  {
    std::lock_guard<std::mutex> g(Lock_);
    Formats_ = formats;
    ++Sequence_;
  }
  // Called after the lock is released: Lock_ is not recursive, so a listener that read the store
  // from within this call would otherwise block on it.
  HostClipboardChanged();
}

bool TInProcessClipboardStore::Get(const std::string& format, std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> g(Lock_);
  const auto it = Formats_.find(format);
  if (it == Formats_.end()) return false;
  // Copied out under the lock, so a Set from another thread cannot replace the bytes during the
  // copy.
  data = it->second;
  return true;
}

uint32_t TInProcessClipboardStore::Sequence() {
  std::lock_guard<std::mutex> g(Lock_);
  return Sequence_;
}

TInProcessClipboardStore* InProcessClipboardStore() {
  // Never deleted, so the pointer stays valid until the process ends, whatever the order of
  // shutdown.
  static auto* store = new TInProcessClipboardStore;
  return store;
}

// ---- the clipboard ----

TClipboard::TClipboard(TClipboardStore* store) : Store_(store ? store : InProcessClipboardStore()) {
  StartSequence();
  Notifier_ = MakeRef<TClipbrdNotifier>();
  // The callback holds a bare pointer to this clipboard, which is why Cleanup drops the notifier
  // before the base class cleans up.
  Notifier_->OnChange = [this](TRefObject*) { CheckChanged(); };
}

void TClipboard::Cleanup() {
  Notifier_.reset();
  TClipbrd::Cleanup();
}

bool TClipboard::Open() {
  // No other program can hold a clipboard of selections: opening succeeds.
  AccessDenied_ = false;
  // Only the outermost Open starts afresh. A nested one must keep Pending_ and the flags, or it
  // would lose what the enclosing opening has already written.
  if (OpenCount_ == 0) {
    ++StoreOpens_;
    Emptied_ = false;
    Dirty_ = false;
    Pending_.clear();
  }
  ++OpenCount_;
  return true;
}

void TClipboard::Close() {
  if (OpenCount_ <= 0) return;
  if (--OpenCount_ > 0) return;
  // An opening that only read leaves Dirty_ false and the store untouched, so reading never
  // replaces the content or moves the sequence. An unmatched Close has already returned above.
  if (Dirty_) Store_->Set(Pending_);
  Pending_.clear();
  Dirty_ = false;
}

// Takes effect only between Open and Close: outside them, the next outermost Open resets Dirty_
// and the request is lost. Closing with nothing pending sets an empty content.
void TClipboard::Clear() {
  Pending_.clear();
  Dirty_ = true;
}

// Makes the first Write of an opening drop the older pending content and lets later ones add to
// it. This is how SetImage keeps both its BMP and its PNG form.
void TClipboard::EmptyOnce() {
  if (OpenCount_ > 0 && !Emptied_) {
    Clear();
    Emptied_ = true;
  }
}

bool TClipboard::Read(const std::string& format, std::vector<uint8_t>& data) {
  data.clear();
  Open();
  // What we wrote in this opening is what the clipboard holds for us.
  bool found;
  // Dirty_ can be true here only inside an enclosing opening, as the Open above resets it
  // otherwise. After a Clear the format is reported missing even though the store may still hold
  // it.
  if (Dirty_) {
    const auto it = Pending_.find(format);
    found = it != Pending_.end();
    if (found) data = it->second;
  } else {
    found = Store_->Get(format, data);
  }
  Close();
  return found;
}

// Called with no opening around it, its own Close is the last one, so this single format becomes
// the whole content. To offer several formats together, the caller must open first.
void TClipboard::Write(const std::string& format, std::vector<uint8_t> data) {
  Open();
  EmptyOnce();
  Pending_[format] = std::move(data);
  Dirty_ = true;
  Close();
}

void TClipboard::PutText(const String& text) {
  const std::string utf8 = UnicodeToUtf8(text);
  Open();
  // Every text replaces the whole content.
  Clear();
  // Marks the emptying as done, so a later Write in the same opening adds its format beside the
  // text instead of removing it.
  Emptied_ = true;
  Pending_[kClipTextFormat] = std::vector<uint8_t>(utf8.begin(), utf8.end());
  Close();
}

String TClipboard::GetText() {
  std::vector<uint8_t> data;
  if (!Read(kClipTextFormat, data)) return String();
  // The text ends at its first zero, within the length the owner gave.
  size_t n = 0;
  while (n < data.size() && data[n] != 0) ++n;
  return Utf8ToUnicode(std::string(reinterpret_cast<const char*>(data.data()), n));
}

bool TClipboard::TextStartsWith(const String& text, bool ignoreCase) {
  std::vector<uint8_t> data;
  if (!Read(kClipTextFormat, data)) return false;
  size_t n = 0;
  while (n < data.size() && data[n] != 0) ++n;
  const String have = Utf8ToUnicode(std::string(reinterpret_cast<const char*>(data.data()), n));
  // Compares lengths after conversion, in units of String, so that the prefix taken below has the
  // full length of text. An empty text matches whenever the clipboard has the text format.
  if (have.size() < text.size()) return false;
  const String head = have.substr(0, text.size());
  return ignoreCase ? SameTextIgnoreCase(head, text) : head == text;
}

uint32_t TClipboard::GetSequenceNumber() { return Store_->Sequence(); }

bool TClipboard::GetFormatData(int32_t kind, std::string& data) {
  data.clear();
  const char* format = kind == cfkRichText ? kClipRtfFormat : kind == cfkHTML ? kClipHtmlFormat : nullptr;
  std::vector<uint8_t> bytes;
  if (!format || !Read(format, bytes)) return false;
  data.assign(bytes.begin(), bytes.end());
  // A format that is present but has no bytes counts as absent, as does a kind other than rich
  // text or HTML.
  return !data.empty();
}

void TClipboard::SetImage(TImage* image) {
  if (!image || !image->Store) return;
  auto* bitmap = dynamic_cast<TDibBitmap*>(image->Store->GetBitmap(0, nullptr, TDibBitmap::ClassInfo()));
  // Tested before Open, so an image that yields no usable DIB leaves the present content alone.
  if (!bitmap || !bitmap->DIB || bitmap->DIB->Header.Width <= 0 || bitmap->DIB->AbsHeight <= 0) return;
  // Both forms in one copy: programs of this system read PNG rather than BMP.
  Open();
  Write(kClipBmpFormat, BmpFileFromDib(DibToClipboard(bitmap->DIB)));
  Write(kClipPngFormat, PngFromDib(bitmap->DIB));
  Close();
}

TImage* TClipboard::GetImage() {
  std::vector<uint8_t> data;
  // BMP comes first, and PNG is tried only when no BMP is offered. A BMP that is refused gives no
  // picture, without falling back to PNG.
  if (!Read(kClipBmpFormat, data)) {
    // Many programs put pictures only as PNG; its reader bounds what it
    // takes from outside.
    if (!Read(kClipPngFormat, data) || data.empty()) return nullptr;
    TImage* image = LoadImageFromData(std::string(data.begin(), data.end()), u"clipboard.png");
    if (!image) LogBadImage(u"not a readable PNG");
    return image;
  }
  TFastDIB* dib = DibFromBmpFile(data.data(), data.size());
  if (!dib) return nullptr;
  TDibBitmap* bitmap = WrapFastDIB(dib, true);
  return bitmap && CreateImageFromBitmap ? CreateImageFromBitmap(bitmap, true, String()) : nullptr;
}

// ---- DIB blocks ----

uint32_t DibHeaderSize(const TBitmapInfoHeader& header) {
  if (header.BitCount <= 8) return 40 + 4 * (1u << header.BitCount);
  if ((header.BitCount == 16 || header.BitCount == 32) && header.Compression == BI_BITFIELDS) return 52;
  return 40;
}

std::vector<uint8_t> DibToClipboard(TFastDIB* dib) {
  if (!dib || dib->Rows.empty()) return {};
  TBitmapInfoHeader h = dib->Header;
  // Only the 40-byte header is written, with the table or masks right behind it, so Size must say
  // 40 whatever the source header said.
  h.Size = 40;
  h.SizeImage = static_cast<uint32_t>(int64_t(dib->Stride) * dib->AbsHeight);
  const uint32_t headerSize = DibHeaderSize(h);
  std::vector<uint8_t> out(headerSize + size_t(h.SizeImage));
  std::memcpy(out.data(), &h, 40);
  // The colour table, or the three masks, which the DIB keeps in its first
  // colour entries.
  std::memcpy(out.data() + 40, dib->Info.Colors.data(), headerSize - 40);
  // Rows go out in stored order; the sign of the copied Height tells the reader whether they run
  // bottom-up or top-down.
  for (int32_t i = 0; i < dib->AbsHeight; ++i)
    std::memcpy(out.data() + headerSize + size_t(i) * size_t(dib->Stride), dib->Rows[size_t(i)], size_t(dib->Stride));
  return out;
}

// Checks header, format, dimensions, table and data length in that order, each step relying on the
// ones before it. The caller owns the DIB returned.
TFastDIB* DibFromClipboard(const uint8_t* data, size_t size) {
  if (!data || size < 40) return LogBadImage(u"shorter than its header"), nullptr;
  TBitmapInfoHeader h;
  // Copied rather than cast: the block may be unaligned, as it is when DibFromBmpFile passes data
  // + 14.
  std::memcpy(&h, data, 40);
  // Later header versions keep the masks where the first one puts them and
  // their colour table behind their own size.
  if (h.Size != 40 && h.Size != 108 && h.Size != 124) return LogBadImage(u"unknown header"), nullptr;
  if (h.Size > size) return LogBadImage(u"shorter than its header"), nullptr;
  // The lowest 32-bit height is refused because its absolute value does not fit in 32 bits.
  if (h.Width <= 0 || h.Height == 0 || h.Height == std::numeric_limits<int32_t>::min())
    return LogBadImage(u"no width or height"), nullptr;
  const uint32_t bits = h.BitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return LogBadImage(u"bad bit count"), nullptr;
  const bool known = h.Compression == BI_RGB || (h.Compression == BI_RLE8 && bits == 8) ||
                     (h.Compression == BI_RLE4 && bits == 4) ||
                     (h.Compression == BI_BITFIELDS && (bits == 16 || bits == 32));
  if (!known) return LogBadImage(u"unknown compression"), nullptr;
  const bool rle = h.Compression == BI_RLE8 || h.Compression == BI_RLE4;
  if (rle && h.Height < 0) return LogBadImage(u"run-length data top-down"), nullptr;
  const uint64_t absHeight = h.Height < 0 ? uint64_t(-int64_t(h.Height)) : uint64_t(h.Height);
  // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, which round up to four 32-bit
  // words, or 16 bytes.
  const uint64_t step = ((uint64_t(bits) * uint64_t(h.Width) + 31) / 32) * 4;
  // The product cannot wrap: step is at most 2^33 - 4 and absHeight at most 2^31 - 1, which stays
  // just below 2^64.
  if (step * absHeight > uint64_t(MaxDibBytes)) return LogBadImage(u"too large"), nullptr;

  TBitmapInfo info;
  info.Header = h;
  uint64_t at = h.Size;
  if (h.Compression == BI_BITFIELDS) {
    if (size < 52) return LogBadImage(u"masks missing"), nullptr;
    std::memcpy(info.Colors.data(), data + 40, 12);
    // Behind a 40-byte header the masks are extra data and push the pixels to 52. The longer
    // headers contain them, so there at remains the header's own size.
    if (h.Size == 40) at = 52;
  }
  if (bits <= 8) {
    // A table may list fewer colours than the bit count allows.
    const uint64_t colors = h.ClrUsed > 0 && h.ClrUsed < (1u << bits) ? h.ClrUsed : (1u << bits);
    // With 8 bits and ClrUsed 16, the table takes 64 bytes and the pixels behind a 40-byte header
    // start at 104.
    if (at + 4 * colors > size) return LogBadImage(u"colour table cut off"), nullptr;
    std::memcpy(info.Colors.data(), data + at, size_t(4 * colors));
    at += 4 * colors;
  }
  // Cannot go below zero, since the header, the masks and the table have each been checked against
  // size.
  const uint64_t available = size - at;
  if (h.SizeImage > available) return LogBadImage(u"pixel data cut off"), nullptr;
  // Everything is checked before the picture's memory is taken: a small
  // block must not claim a huge picture.
  const uint64_t rows = step * absHeight;
  // A SizeImage of zero means no length was given, so all the remaining bytes are taken as
  // run-length data.
  const uint64_t runBytes = h.SizeImage ? h.SizeImage : available;
  if (rle) {
    // The row pointers count too: 4096 by 4096 at 8 bits fills the 16 MiB with rows alone and is
    // refused.
    if (rows + absHeight * sizeof(void*) > kMaxRunLengthPicture) return LogBadImage(u"too large"), nullptr;
    if (!RunsAreWhole(data + at, size_t(runBytes), h.Width, int64_t(absHeight), h.Compression == BI_RLE4))
      return LogBadImage(u"broken run-length data"), nullptr;
  } else if (rows > available) {
    return LogBadImage(u"pixel data cut off"), nullptr;
  }

  auto dib = TRefPtr<TFastDIB>::Adopt(new TFastDIB);
  // The copy below moves step bytes into each row, so the DIB's own stride must be exactly that.
  if (!dib->SetSizeFromInfo(info) || dib->Rows.empty() || uint64_t(dib->Stride) != step)
    return LogBadImage(u"cannot be held"), nullptr;
  if (rle) {
    const std::vector<uint8_t> runs(data + at, data + at + runBytes);
    if (h.Compression == BI_RLE8)
      dib->DecodeRLE8(runs);
    else
      dib->DecodeRLE4(runs);
  } else {
    for (int32_t i = 0; i < dib->AbsHeight; ++i)
      std::memcpy(dib->Rows[size_t(i)], data + at + uint64_t(i) * step, size_t(step));
  }
  if (dib->Header.Width < 1 || dib->AbsHeight < 1) return LogBadImage(u"empty"), nullptr;
  return dib.release();
}

TFastDIB* DibFromBmpFile(const uint8_t* data, size_t size) {
  if (!data || size < 14 || data[0] != 'B' || data[1] != 'M') return LogBadImage(u"no bitmap file"), nullptr;
  // Only the "BM" mark of the file header is read; where the pixels start is worked out from the
  // block itself.
  return DibFromClipboard(data + 14, size - 14);
}

std::vector<uint8_t> BmpFileFromDib(const std::vector<uint8_t>& dib) {
  if (dib.size() < 40) return {};
  TBitmapInfoHeader h;
  std::memcpy(&h, dib.data(), 40);
  std::vector<uint8_t> out(14 + dib.size());
  out[0] = 'B';
  out[1] = 'M';
  PutU32(out, 2, static_cast<uint32_t>(out.size()));
  // The pixel offset assumes a block laid out as DibToClipboard makes it, with a 40-byte header
  // and a full table. For 8 bits it is 14 + 40 + 1024 = 1078.
  PutU32(out, 10, 14 + DibHeaderSize(h));
  std::memcpy(out.data() + 14, dib.data(), dib.size());
  return out;
}

// ---- unit ----

TSelectionClipboardStore* SelectionClipboardStore() {
  static auto* store = new TSelectionClipboardStore;
  return store;
}

void InitWinClipbrdUnit(TClipboardStore* store) {
  DoneWinClipbrdUnit();
  // The X selection is started only when the caller gave no store. If starting it fails, store
  // stays null and TClipboard falls back to the in-process one.
  if (!store && HostDisplay() == HostDisplayKind::X11 && HostClipboardStart()) store = SelectionClipboardStore();
  Clipboard = new TClipboard(store);
}

void DoneWinClipbrdUnit() {
  // A running clipboard manager keeps what we copied; without one it goes
  // with the process.
  if (Clipboard && HostClipboardOwned() && !HostClipboardSaveToManager(2000))
    GetDebugLog()->Add(u"clipboard content not handed to a clipboard manager");
  // The hand-over above comes first, while the clipboard still exists. Clearing the pointer below
  // makes a second call do nothing.
  if (Clipboard) TRefObject::Free(Clipboard);
  Clipboard = nullptr;
}
