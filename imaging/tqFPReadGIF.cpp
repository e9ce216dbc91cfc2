/*
 * Decodes a GIF stream into one 32-bit bitmap per image. A frame goes from its block introducer
 * and descriptor to the palette, then DecodePixels fills Pixels_ with LZW palette indices and
 * StorePixels turns them into colours through Palette_. ReadFirstFrame has to run first, since it
 * creates both palettes and resets the state; ReadNextFrame and SkipFrame go on from the stream's
 * position. To learn whether a second image exists, the first read looks past its own frame and
 * keeps a control extension found there for the next call.
 */
#include "imaging/tqFPReadGIF.h"

#include <algorithm>
#include <cstring>

#include "core/log/tqLog.h"
#include "imaging/tqPixelFormat.h"

namespace {

constexpr int32_t kLzwTableSize = 4096;
constexpr int32_t kSkipCacheSize = 4096;

void Warn(const char16_t* text) { GetDebugLog()->Add(text); }

// A byte, or false at the stream's end.
bool TryReadByte(TStream* Stream, uint8_t& Value) { return Stream->Read(&Value, 1, 1) == 1; }

}  // namespace

// The sides are tested before the product, which keeps it within 2^28. A size of 16384 x 1024 is
// exactly 2^24 pixels and passes, 16384 x 1025 does not; a zero side is allowed.
bool GifImageSizeAllowed(int64_t Width, int64_t Height) {
  return Width >= 0 && Height >= 0 && Width <= GifMaxImageSide && Height <= GifMaxImageSide &&
         Width * Height <= GifMaxImagePixels;
}

// ---- TFPPalette ----

void TFPPalette::Clear() {
  Colors.clear();
  Count = 0;
}

int32_t TFPPalette::Add(TFColorA Color) {
  if (static_cast<size_t>(Count) >= Colors.size()) Colors.resize(Colors.empty() ? 16 : Colors.size() * 2);
  Colors[static_cast<size_t>(Count)] = Color;
  return Count++;
}

void TFPPalette::SetCount(int32_t NewCount) {
  NewCount = std::max(NewCount, 0);
  if (static_cast<size_t>(NewCount) > Colors.size()) Colors.resize(static_cast<size_t>(NewCount));
  Count = NewCount;
}

TFColorA TFPPalette::ColorAt(int32_t Index) const {
  return Index >= 0 && static_cast<size_t>(Index) < Colors.size() ? Colors[static_cast<size_t>(Index)] : 0;
}

// ---- TFPCustomImageReader ----

void TFPCustomImageReader::DoProgress(TFPImgProgressStage Stage, uint8_t PercentDone, bool RedrawNow,
                                      const TRect& Rect, const String& Message, bool& Continue) {
  if (OnProgress) OnProgress(this, Stage, PercentDone, RedrawNow, Rect, Message, Continue);
}

// ---- TFPReaderGif ----

TFPReaderGif::TFPReaderGif()
    : Prefix_(kLzwTableSize), Suffix_(kLzwTableSize), Stack_(kLzwTableSize + 1), Cache_(kSkipCacheSize) {}

void TFPReaderGif::Cleanup() {
  LocalPalette_.reset();
  GlobalPalette_.reset();
  // Palette_ only points at one of the two palettes released above, so it must not outlive them.
  Palette_ = nullptr;
  Pixels_.clear();
  TFPCustomImageReader::Cleanup();
}

bool TFPReaderGif::CheckSignature(TStream* Stream) {
  if (!Stream) return false;
  int64_t start = Stream->GetPosition();
  char buffer[13] = {};
  int32_t got = Stream->Read(buffer, sizeof(buffer), sizeof(buffer));
  Stream->SetPosition(start);
  if (got != 13 || std::memcmp(buffer, "GIF", 3) != 0) return false;
  return std::memcmp(buffer + 3, "87a", 3) == 0 || std::memcmp(buffer + 3, "89a", 3) == 0;
}

void TFPReaderGif::Progress(TStream* Stream, bool& Continue) {
  int64_t size = Stream->GetSize();
  uint8_t percent = 0;
  if (size > 0) percent = static_cast<uint8_t>(std::clamp<int64_t>(Stream->GetPosition() * 100 / size, 0, 100));
  DoProgress(psRunning, percent, false, TRect{}, String(), Continue);
}

void TFPReaderGif::SkipBytes(TStream* Stream, int32_t Count) {
  uint8_t scratch[256];
  while (Count > 0) {
    int32_t n = std::min<int32_t>(Count, sizeof(scratch));
    if (Stream->Read(scratch, sizeof(scratch), n) != n) throw EStreamReadError("Stream read error");
    Count -= n;
  }
}

void TFPReaderGif::SkipExtensionBlocks(TStream* Stream) {
  for (uint8_t n = Stream->ReadByte(); n != 0; n = Stream->ReadByte()) SkipBytes(Stream, n);
}

// At the top of each turn n is the size, already read, of the next sub-block, and zero ends the
// extension. An 11-byte sub-block is compared with the identifier; others are skipped by their
// size.
void TFPReaderGif::ReadApplicationExtension(TStream* Stream) {
  int32_t n = Stream->ReadByte();
  while (n != 0) {
    if (n != 11) {
      SkipBytes(Stream, n);
      n = Stream->ReadByte();
      continue;
    }
    char id[11];
    if (Stream->Read(id, sizeof(id), 11) != 11) throw EStreamReadError("Stream read error");
    if (std::memcmp(id, "NETSCAPE2.0", 11) != 0) {
      n = Stream->ReadByte();
      continue;
    }
    HasLoopExtension = true;
    int32_t m = Stream->ReadByte();
    if (m == 3) {
      uint8_t kind = Stream->ReadByte();
      uint16_t value = Stream->ReadWord();
      if (kind == 1) {
        Animated = true;
        // 65535 becomes 0, the value that means for ever here; a stored 0 stays 0 and a count of 5
        // stays 5.
        LoopCount = value == 65535 ? 0 : value;
      }
      n = Stream->ReadByte();
    } else {
      n = m;
    }
  }
}

// For '!' the extension is handled here and its facts land in the fields; other bytes go straight
// back to the caller. Callers therefore loop until ',' or ';' comes. Zero bytes between blocks are
// passed over.
uint8_t TFPReaderGif::ReadBlockIntroducer(TStream* Stream, bool* AtEnd) {
  uint8_t b = 0;
  do {
    if (!TryReadByte(Stream, b)) {
      // The stream ended while looking for a block: as if the trailer came.
      if (AtEnd) *AtEnd = true;
      return ';';
    }
  } while (b == 0);
  if (AtEnd) *AtEnd = false;
  if (b != '!') return b;
  uint8_t label = Stream->ReadByte();
  switch (label) {
    case 0x01:  // plain text: its header block, then its data
      SkipBytes(Stream, Stream->ReadByte());
      SkipExtensionBlocks(Stream);
      break;
    case 0xF9:
      Control.BlockSize = Stream->ReadByte();
      Control.Packedbit = Stream->ReadByte();
      Control.DelayTime = Stream->ReadWord();
      Control.ColorIndex = Stream->ReadByte();
      Control.BlockTerminator = Stream->ReadByte();
      HasControl = true;
      break;
    case 0xFE:
      SkipExtensionBlocks(Stream);
      break;
    case 0xFF:
      ReadApplicationExtension(Stream);
      break;
    default:
      break;
  }
  return b;
}

void TFPReaderGif::ReadPalette(TStream* Stream, TFPPalette* Palette, int32_t TableSize) {
  const int32_t n = 1 << (TableSize + 1);
  uint8_t rgb[3 * 256] = {};
  Stream->Read(rgb, sizeof(rgb), 3 * n);  // a short table reads as black
  Palette->Clear();
  for (int32_t i = 0; i < n; ++i)
    Palette->Add(MakeFColorA(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255));
  // Pads the array to 256 entries with the zero colour, then the real size goes back into Count. A
  // byte index beyond a short table still hits an existing entry, which ApplyFrameHeader needs
  // when it writes to Colors[Background].
  Palette->SetCount(256);
  Palette->Count = n;
}

bool TFPReaderGif::ReadDescriptorOK(TStream* Stream) {
  uint8_t d[9];
  if (Stream->Read(d, sizeof(d), 9) != 9) return false;
  Descriptor.Left = static_cast<uint16_t>(d[0] | d[1] << 8);
  Descriptor.Top = static_cast<uint16_t>(d[2] | d[3] << 8);
  Descriptor.Width = static_cast<uint16_t>(d[4] | d[5] << 8);
  Descriptor.Height = static_cast<uint16_t>(d[6] | d[7] << 8);
  Descriptor.Packedbit = d[8];
  return true;
}

void TFPReaderGif::ReadFramePalette(TStream* Stream) {
  if (Descriptor.Packedbit & 0x80) {
    ReadPalette(Stream, LocalPalette_.get(), Descriptor.Packedbit & 7);
    Palette_ = LocalPalette_.get();
  } else {
    Palette_ = GlobalPalette_.get();
  }
}

bool TFPReaderGif::ApplyFrameHeader() {
  BitsPerPixel = static_cast<uint8_t>((Header.Packedbit & 7) + 1);
  ScreenDepth = static_cast<uint8_t>(((Header.Packedbit & 0x70) >> 5) + 1);
  Background = Header.BackgroundColor;
  Width = Descriptor.Width;
  Height = Descriptor.Height;
  Interlaced = (Descriptor.Packedbit & 0x40) != 0;
  Transparent = Background != 0;
  if (HasControl) {
    Transparent = (Control.Packedbit & 1) != 0;
    if (Transparent) Background = Control.ColorIndex;
  }
  Pixels_.clear();
  if (!GifImageSizeAllowed(Width, Height)) {
    // The palette is not changed for a refused image: the next one must not
    // put a colour back for it.
    Transparent = false;
    return false;
  }
  Pixels_.assign(static_cast<size_t>(Height + 1) * static_cast<size_t>(Width), 0);
  if (Transparent && Palette_ && Palette_->Count > 0) {
    // Keeps the full colour and clears the alpha byte in the palette itself: 0xFF112233 becomes
    // 0x00112233, and StorePixels needs no test per pixel. The global palette serves later frames
    // too, hence ReadNextFrame puts the colour back first.
    TransparentColor = Palette_->ColorAt(Background);
    Palette_->Colors[Background] &= 0x00FFFFFFu;
  }
  return true;
}

// Hands the second image the control extension that ReadFirstFrame met while looking ahead, once.
// Callers clear HasControl before, so that an older frame's control is not carried over.
void TFPReaderGif::TakePendingControl() {
  if (!PendingControl_) return;
  Control = Pending_;
  HasControl = true;
  PendingControl_ = false;
}

void TFPReaderGif::InitTables() {
  for (int32_t i = 0; i < kLzwTableSize; ++i) {
    Prefix_[static_cast<size_t>(i)] = 0;
    Suffix_[static_cast<size_t>(i)] = static_cast<uint16_t>(i < ClearCode_ ? i : 0);
  }
}

// Joins the data sub-blocks into one run of bits, since a code may straddle two of them. ReadCode
// calls it with at most 11 bits waiting, so BitBuffer_ never holds more than 19 of its 32 bits.
bool TFPReaderGif::FillByte(TStream* Stream) {
  if (BlockPos_ >= BlockLen_) {
    if (DataDone_) return false;
    uint8_t k = 0;
    if (!TryReadByte(Stream, k) || k == 0) {
      // Remembered, so that neither a later call nor SkipImageData reads on into the block after
      // this image.
      DataDone_ = true;
      return false;
    }
    int32_t got = Stream->Read(Block_, sizeof(Block_), k);
    if (got < k) {
      Warn(u"GIFWarning: OutOfData! ");
      if (got <= 0) {
        DataDone_ = true;
        return false;
      }
    }
    BlockLen_ = got;
    BlockPos_ = 0;
  }
  BitBuffer_ |= static_cast<uint32_t>(Block_[BlockPos_++]) << BitCount_;
  BitCount_ += 8;
  return true;
}

int32_t TFPReaderGif::ReadCode(TStream* Stream, int32_t Bits) {
  // The first call answers with a clear code without touching the stream, so NextPixel starts from
  // fresh tables even when the data does not open with one.
  if (FirstCall_) {
    FirstCall_ = false;
    return ClearCode_;
  }
  while (BitCount_ < Bits) {
    if (!FillByte(Stream)) {
      if (BitCount_ == 0) Warn(u"GIFWarning: DecodeTooFewBits! ");
      return -1;
    }
  }
  // Codes lie lowest bit first. With 3-bit codes a buffer of 0x8C gives 0x8C & 7 = 4 and keeps
  // 0x8C >> 3 = 17 in the 5 bits left.
  int32_t code = static_cast<int32_t>(BitBuffer_ & ((1u << Bits) - 1));
  BitBuffer_ >>= Bits;
  BitCount_ -= Bits;
  return code;
}

// Gives one palette index per call, or a negative value: -1 when the data ends, -2 at the end
// code, -3 for a circular chain. A code's whole string goes on Stack_ last pixel first, and later
// calls pop it before another code is read.
int32_t TFPReaderGif::NextPixel(TStream* Stream) {
  if (StackTop_ > 0) return Stack_[static_cast<size_t>(--StackTop_)];
  int32_t code = ReadCode(Stream, CodeSize_);
  if (code < 0) {
    bool dummy = true;
    Progress(Stream, dummy);
    return code;
  }
  if (code == ClearCode_) {
    InitTables();
    CodeSize_ = MinCodeSize_ + 1;
    CodeLimit_ = 2 * ClearCode_;
    NextCode_ = ClearCode_ + 2;
    StackTop_ = 0;
    // Clear codes in a row collapse into one, such as the one ReadCode makes up followed by the
    // file's own. The code after them is a pixel itself and adds no table entry, having no
    // predecessor.
    do {
      code = ReadCode(Stream, CodeSize_);
      if (code < 0) return code;
    } while (code == ClearCode_);
    if (code == EndCode_) return -2;
    FirstCode_ = OldCode_ = code;
    return code;
  }
  if (code == EndCode_) return -2;
  const int32_t incoming = code;
  // A code not in the table yet means the previous string plus that string's first pixel. With a
  // minimum code size of 2, the codes 1 and 6 after a clear give 1, 1, 1: code 6 pushes FirstCode_
  // 1, then expands OldCode_ 1, and is stored as entry 6 below.
  if (code >= NextCode_) {
    Stack_[static_cast<size_t>(StackTop_++)] = static_cast<uint16_t>(FirstCode_);
    code = OldCode_;
  }
  while (code >= ClearCode_) {
    // A chain is never longer than the table: a longer one is circular.
    if (StackTop_ >= kLzwTableSize || Prefix_[static_cast<size_t>(code)] == code) {
      Warn(u"GIF Warning: DecodeCircular! ");
      return -3;
    }
    Stack_[static_cast<size_t>(StackTop_++)] = Suffix_[static_cast<size_t>(code)];
    code = Prefix_[static_cast<size_t>(code)];
  }
  FirstCode_ = Suffix_[static_cast<size_t>(code)];
  // Stack_ has one entry more than the table, for this push after a walk that filled 4096.
  Stack_[static_cast<size_t>(StackTop_++)] = static_cast<uint16_t>(FirstCode_);
  // The new entry is the previous code's string followed by the first pixel of this one. Once the
  // table is full, nothing is added until a clear code comes.
  if (NextCode_ < kLzwTableSize) {
    Prefix_[static_cast<size_t>(NextCode_)] = static_cast<uint16_t>(OldCode_);
    Suffix_[static_cast<size_t>(NextCode_)] = static_cast<uint16_t>(FirstCode_);
    ++NextCode_;
    // Codes widen as soon as the next free entry needs another bit: with 3-bit codes, filling
    // entry 7 makes NextCode_ 8, so codes become 4 bits and the limit 16. At a limit of 4096 the
    // width stays at 12 bits.
    if (NextCode_ >= CodeLimit_ && CodeLimit_ <= kLzwTableSize - 1) {
      CodeLimit_ *= 2;
      ++CodeSize_;
    }
  }
  OldCode_ = incoming;
  return Stack_[static_cast<size_t>(--StackTop_)];
}

void TFPReaderGif::SkipImageData(TStream* Stream) {
  // The rest of this image's data sub-blocks, up to the zero size: the
  // next block starts after them whatever the codes said.
  while (!DataDone_) {
    uint8_t k = 0;
    if (!TryReadByte(Stream, k) || k == 0) break;
    if (Stream->Read(Block_, sizeof(Block_), k) < k) break;
  }
  DataDone_ = true;
  BlockPos_ = BlockLen_ = 0;
}

bool TFPReaderGif::DecodePixels(TStream* Stream) {
  BitBuffer_ = 0;
  BitCount_ = 0;
  BlockPos_ = BlockLen_ = 0;
  DataDone_ = false;
  FirstCall_ = true;
  StackTop_ = 0;
  uint8_t s = 0;
  if (!TryReadByte(Stream, s)) return false;
  if (s < 1 || s > 11) {
    // Larger code sizes would need larger tables than the format's 12 bits.
    Warn(u"GIF Warning: bad LZW code size! ");
    SkipImageData(Stream);
    return false;
  }
  MinCodeSize_ = s;
  ClearCode_ = 1 << s;
  EndCode_ = ClearCode_ + 1;
  CodeSize_ = s + 1;
  CodeLimit_ = 2 * ClearCode_;
  NextCode_ = ClearCode_ + 2;
  OldCode_ = FirstCode_ = 0;
  InitTables();
  // Exactly the image's own pixels are produced.
  const size_t total = static_cast<size_t>(Width) * static_cast<size_t>(Height);
  bool ok = true;
  for (size_t i = 0; i < total; ++i) {
    int32_t v = NextPixel(Stream);
    if (v < 0) {
      ok = false;
      break;
    }
    Pixels_[i] = static_cast<uint16_t>(v);
  }
  SkipImageData(Stream);
  return ok;
}

void TFPReaderGif::StorePixels(TDirectBitmap* Bitmap) {
  const bool noTable = !Palette_ || Palette_->Count == 0;
  auto colorOf = [&](uint16_t index) -> TFColorA { return noTable || index > 255 ? 0 : Palette_->ColorAt(index); };
  auto storeRow = [&](size_t source, int32_t y) {
    std::vector<uint32_t>& row = Bitmap->Rows32[static_cast<size_t>(y)];
    for (int32_t x = 0; x < Width; ++x) row[static_cast<size_t>(x)] = colorOf(Pixels_[source + static_cast<size_t>(x)]);
  };
  size_t source = 0;
  if (!Interlaced) {
    for (int32_t y = 0; y < Height; ++y, source += static_cast<size_t>(Width)) storeRow(source, y);
    return;
  }
  // Interlaced rows come in four passes while the source runs straight on. For a height of 10 they
  // land in rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
  static const int32_t kStart[4] = {0, 4, 2, 1};
  static const int32_t kStep[4] = {8, 8, 4, 2};
  for (int32_t pass = 0; pass < 4; ++pass)
    for (int32_t y = kStart[pass]; y < Height; y += kStep[pass], source += static_cast<size_t>(Width))
      storeRow(source, y);
}

// Call it right after the descriptor was read: the local palette comes next in the stream, and
// ApplyFrameHeader needs Palette_ chosen for the transparent colour. The caller owns the bitmap;
// null comes back only for a refused size.
TDirectBitmap* TFPReaderGif::DecodeFrame(TStream* Stream) {
  FrameDecoded = false;
  ReadFramePalette(Stream);
  if (!ApplyFrameHeader()) {
    Warn(u"GIF Warning: image too large! ");
    uint8_t s = 0;
    DataDone_ = !TryReadByte(Stream, s);
    SkipImageData(Stream);
    ImageEndPos = Stream->GetPosition();
    return nullptr;
  }
  TRefPtr<TDirectBitmap> bitmap = MakeRef<TDirectBitmap>(Width, Height, pfA8R8G8B8());
  if (DecodePixels(Stream)) {
    StorePixels(bitmap.get());
    FrameDecoded = true;
  }
  ImageEndPos = Stream->GetPosition();
  return bitmap.release();
}

void TFPReaderGif::ReadFirstFrame(TStream* Stream, TDirectBitmap*& Bitmap) {
  Bitmap = nullptr;
  Animated = false;
  LoopCount = 1;
  HasLoopExtension = false;
  HasControl = false;
  Transparent = false;
  FrameDecoded = false;
  PendingControl_ = false;
  // The cache knows its stream by address alone; without this a new stream at an old address could
  // get stale bytes.
  CacheStream_ = nullptr;
  CacheLength_ = 0;
  if (!GlobalPalette_) GlobalPalette_ = MakeRef<TFPPalette>();
  if (!LocalPalette_) LocalPalette_ = MakeRef<TFPPalette>();
  GlobalPalette_->Clear();
  LocalPalette_->Clear();
  Palette_ = GlobalPalette_.get();
  Pixels_.clear();
  Width = Height = 0;

  bool go = true;
  DoProgress(psStarting, 0, false, TRect{}, String(), go);
  if (!go) return;
  Stream->SetPosition(0);
  uint8_t h[13];
  if (Stream->Read(h, sizeof(h), 13) != 13) return;
  std::memcpy(Header.Signature, h, 3);
  std::memcpy(Header.Version, h + 3, 3);
  Header.ScreenWidth = static_cast<uint16_t>(h[6] | h[7] << 8);
  Header.ScreenHeight = static_cast<uint16_t>(h[8] | h[9] << 8);
  Header.Packedbit = h[10];
  Header.BackgroundColor = h[11];
  Header.AspectRatio = h[12];
  Progress(Stream, go);
  if (!go) return;
  if (Header.Packedbit & 0x80) ReadPalette(Stream, GlobalPalette_.get(), Header.Packedbit & 7);

  TRefPtr<TDirectBitmap> image;
  TGIFGraphicsControlExtension firstControl;
  bool firstHasControl = false;
  bool haveImage = false;
  for (;;) {
    bool atEnd = false;
    uint8_t intro = ReadBlockIntroducer(Stream, &atEnd);
    if (intro == ';') {
      // Put the trailer back, so that ReadNextFrame or SkipFrame meets it and reports the end.
      if (!atEnd) Stream->SetPosition(Stream->GetPosition() - 1);
      break;
    }
    if (intro != ',') continue;
    if (haveImage) {
      Animated = true;
      Stream->SetPosition(Stream->GetPosition() - 1);
      break;
    }
    if (!ReadDescriptorOK(Stream)) break;
    image = TRefPtr<TDirectBitmap>::Adopt(DecodeFrame(Stream));
    // When a loop extension has already set Animated, there is no need to look for a second image.
    if (!image || !FrameDecoded || Animated) break;
    // Look on for a second image; what comes before it belongs to it.
    haveImage = true;
    firstControl = Control;
    firstHasControl = HasControl;
    HasControl = false;
  }
  if (haveImage) {
    // The look-ahead may have overwritten Control: what it found waits in Pending_ for the next
    // call, and the first frame's own control goes back.
    if (HasControl) {
      Pending_ = Control;
      PendingControl_ = true;
    }
    Control = firstControl;
    HasControl = firstHasControl;
  }
  DoProgress(psEnding, 100, false, TRect{0, 0, Width, Height}, String(), go);
  Bitmap = image.release();
}

void TFPReaderGif::ReadNextFrame(TStream* Stream, TDirectBitmap*& Bitmap) {
  Bitmap = nullptr;
  Pixels_.clear();
  FrameDecoded = false;
  // Restore before Palette_ can change. An index from Count up only met a zero padding entry,
  // which clearing the alpha left as it was, so it needs no restoring.
  if (Transparent && Palette_ && Background < Palette_->Count)
    Palette_->Colors[Background] = TransparentColor;
  Transparent = false;
  HasControl = false;
  TakePendingControl();
  for (;;) {
    uint8_t intro = ReadBlockIntroducer(Stream);
    if (intro == ';') return;
    if (intro == ',') break;
  }
  if (!ReadDescriptorOK(Stream)) return;
  Bitmap = DecodeFrame(Stream);
}

// Answers from a window of up to 4096 bytes that starts at the position missed, so walking small
// sub-blocks takes few reads. The stream's own position moves with the window; the reading
// position is Position.
bool TFPReaderGif::CachedByte(TStream* Stream, int64_t& Position, uint8_t& Value) {
  if (Stream != CacheStream_ || Position < CacheStart_ || Position >= CacheStart_ + CacheLength_) {
    Stream->SetPosition(Position);
    CacheStream_ = Stream;
    CacheStart_ = Position;
    CacheLength_ = std::max(Stream->Read(Cache_.data(), kSkipCacheSize, kSkipCacheSize), 0);
    if (CacheLength_ == 0) return false;
  }
  Value = Cache_[static_cast<size_t>(Position - CacheStart_)];
  ++Position;
  return true;
}

// Reads the sizes and jumps over palette and pixel data. Transparent, Background and Palette_ keep
// the state of the frame decoded last, so a later ReadNextFrame can still restore its palette
// entry.
bool TFPReaderGif::SkipFrame(TStream* Stream) {
  HasControl = false;
  TakePendingControl();
  for (;;) {
    uint8_t intro = ReadBlockIntroducer(Stream);
    if (intro == ';') return false;
    if (intro == ',') break;
  }
  if (!ReadDescriptorOK(Stream)) return false;
  int64_t pos = Stream->GetPosition();
  if (Descriptor.Packedbit & 0x80) pos += 3 * (1 << ((Descriptor.Packedbit & 7) + 1));
  uint8_t b = 0;
  bool ok = CachedByte(Stream, pos, b);  // the minimum code size
  while (ok) {
    ok = CachedByte(Stream, pos, b);
    if (!ok || b == 0) break;
    pos += b;
  }
  // On success pos is just past the zero size byte, while the stream stands wherever the cache
  // last read to.
  Stream->SetPosition(pos);
  ImageEndPos = pos;
  return ok;
}

TSysBitmap* TFPReaderGif::ReadFirstImage(TStream* Stream) {
  TDirectBitmap* b = nullptr;
  ReadFirstFrame(Stream, b);
  return b ? new TSysDirectWrapper(b, true) : nullptr;
}

TSysBitmap* TFPReaderGif::ReadNextImage(TStream* Stream) {
  TDirectBitmap* b = nullptr;
  ReadNextFrame(Stream, b);
  return b ? new TSysDirectWrapper(b, true) : nullptr;
}
