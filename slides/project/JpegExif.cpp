/*
 * Finds the EXIF block of a JPEG stream and turns its directory entries into the fields of TExif.
 * LoadFromStream clears the object, puts a cache around the source and calls ReadExif, which sets
 * Base_ and BigEndian; ReadDirectory then hands each entry to ReadEntry, which picks the field by
 * tag. Stream reads go through ReadBytes, which checks them against Size_ and throws TExifFault,
 * so a bad offset in the first directory also leaves the sub-directory unread. Size_, Base_ and
 * BigEndian must be set before a directory is read. The static text functions use no object state.
 */
#include "slides/project/JpegExif.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "core/io/tqStreamUtils.h"
#include "core/io/zqFileStream.h"
#include "core/log/tqLog.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"

namespace {

// Raised by the reader when an offset or count leads outside the stream; it
// never leaves LoadFromStream.
struct TExifFault {};

constexpr int32_t kCacheBlock = 1024;
constexpr int32_t kMarkerWords = 33;
constexpr int32_t kSearchBytes = 2000;
// A longer text is skipped without ending the reading, and a damaged count cannot ask for a huge
// buffer.
constexpr uint32_t kMaxTextBytes = 10000;

enum : uint16_t {
  tagImageDescription = 270,
  tagMake = 271,
  tagModel = 272,
  tagOrientation = 274,
  tagXResolution = 282,
  tagYResolution = 283,
  tagSoftware = 305,
  tagDateTime = 306,
  tagArtist = 315,
  tagRights = 33432,
  tagExposureTime = 33434,
  tagFNumber = 33437,
  tagExifOffset = 34665,
  tagExposureProgram = 34850,
  tagISOSpeed = 34855,
  tagDateTimeOriginal = 36867,
  tagDateTimeDigitized = 36868,
  tagCompressedBitsPerPixel = 37122,
  tagShutterSpeed = 37377,
  tagAperture = 37378,
  tagMaxAperture = 37381,
  tagMeteringMode = 37383,
  tagLightSource = 37384,
  tagFlash = 37385,
  tagFocalLength = 37386,
  tagUserComment = 37510,
  tagWidth = 40962,
  tagHeight = 40963,
};

String Ascii(const char* s) {
  String r;
  while (*s) r.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s++)));
  return r;
}

// Stored texts are ASCII or UTF-8 when they are valid as such; anything else
// was written in a Windows code page.
String DecodeText(const uint8_t* p, int32_t n) {
  String text;
  if (TryUtf8ToUnicode(p, n, 0, n, text)) return text;
  return MultiByteToUnicode(p, n, 0, n, CP_WINDOWS_1252);
}

}  // namespace

// Assigning a new object also resets the private offsets and SawExifOffset_, which a hand-written
// list of fields could miss when one is added.
void TExif::Clear() {
  TStream* keep = Stream;
  *this = TExif();
  Stream = keep;
}

void TExif::LoadFromFile(const String& FileName) {
  TRefPtr<TFileStream> file = TRefPtr<TFileStream>::Adopt(OpenReadFileStream(FileName));
  if (!file) {
    Clear();
    return;
  }
  LoadFromStream(file.get());
}

void TExif::LoadFromStream(TStream* Source) {
  Clear();
  Stream = nullptr;
  if (!Source) return;
  TRefPtr<TCachedReadStream> cache =
      TRefPtr<TCachedReadStream>::Adopt(new TCachedReadStream(Source, false, kCacheBlock));
  // Borrowed from cache, so it is set back to null below before cache is released; both handlers
  // fall through to that line.
  Stream = cache.get();
  try {
    // ReadBytes measures against this size, so it has to be known before ReadExif runs.
    Size_ = cache->GetSize();
    ReadExif();
  } catch (const TExifFault&) {
    // Damaged or cut block: what was read before it stays.
  } catch (const std::exception& e) {
    // A failing source (a read error of the file): the same as damage, but
    // worth a line in the log.
    GetDebugLog()->Add(u"exif: " + Utf8ToUnicode(e.what()));
  }
  Stream = nullptr;
}

void TExif::ReadBytes(int64_t Position, void* Buffer, int32_t Count) {
  // Written as a subtraction so that the check cannot overflow: with Size_ 100 and Position 96, a
  // Count of 8 exceeds the 4 bytes left and throws.
  if (Position < 0 || Count < 0 || Position > Size_ || Count > Size_ - Position) throw TExifFault();
  Stream->SetPosition(Position);
  if (Stream->ReadData(Buffer, Count, 0, Count) != Count) throw TExifFault();
}

// The bytes 01 12 give 0x0112 (274, the orientation tag) in big-endian order and 0x1201 (4609)
// otherwise.
uint16_t TExif::Word(const uint8_t* p) const {
  return BigEndian ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Bytes are widened before they are shifted, since a byte of 128 or more shifted by 24 does not
// fit a signed int.
uint32_t TExif::Cardinal(const uint8_t* p) const {
  if (BigEndian)
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
  return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

void TExif::ReadExif() {
  uint8_t soi[2];
  ReadBytes(0, soi, 2);
  if (soi[0] != 0xFF || soi[1] != 0xD8) return;

  // The APP1 marker: first word by word right after the start of image, then
  // anywhere in the next bytes.
  int64_t marker = -1;
  int64_t pos = 2;
  // With an 18-byte segment at 2, APP1 starts at 20 and is found at i = 9. A short stream ends the
  // loop early.
  for (int32_t i = 0; i < kMarkerWords && pos + 2 <= Size_; ++i, pos += 2) {
    uint8_t w[2];
    ReadBytes(pos, w, 2);
    if (w[0] == 0xFF && w[1] == 0xE1) {
      marker = pos;
      break;
    }
  }
  if (marker < 0) {
    // Then byte by byte through the next bytes. The words already read are
    // searched again: a block of odd length puts the marker at an odd
    // position that the word search cannot see.
    const int64_t end = std::min<int64_t>(pos + kSearchBytes, Size_);
    const int32_t n = static_cast<int32_t>(end - 2);
    if (n < 2) return;
    // Holds the largest n: after 33 words pos is 68, end is at most 2068 and n at most 2066, which
    // is 2000 + 66.
    uint8_t block[kSearchBytes + 2 * kMarkerWords];
    ReadBytes(2, block, n);
    for (int32_t i = 0; i + 1 < n; ++i)
      if (block[i] == 0xFF && block[i + 1] == 0xE1) {
        marker = 2 + i;
        break;
      }
    if (marker < 0) return;
  }

  // FF E1, the block length, "Exif" and one zero; the TIFF header follows
  // the second zero.
  uint8_t head[9];
  ReadBytes(marker, head, 9);
  if (head[0] != 0xFF || head[1] != 0xE1) return;
  // Set before the TIFF header is read, so a block cut right here still counts as found, with its
  // fields empty.
  HasExif = true;
  // Two marker bytes, two length bytes and six for Exif with its two zeros make 10. Offsets inside
  // the block count from here, so a marker at 20 gives 30.
  Base_ = marker + 10;

  uint8_t tiff[8];
  ReadBytes(Base_, tiff, 8);
  // Must come before the first call of Cardinal. Anything other than MM is read as little-endian.
  BigEndian = tiff[0] == 'M' && tiff[1] == 'M';
  const uint32_t first = Cardinal(tiff + 4);

  ReadDirectory(first, true);
  // Only a sub-directory announced by the first one is read, and only once.
  if (SawExifOffset_) ReadDirectory(ExifOffset, false);
}

// Entries of 12 bytes follow a two-byte count: with Offset 8, entry 3 starts at 8 + 2 + 36 = 46
// from Base_.
void TExif::ReadDirectory(uint32_t Offset, bool First) {
  uint8_t w[2];
  ReadBytes(Base_ + Offset, w, 2);
  uint32_t count = Word(w);
  // A first directory with a zero count is still tried; the loop then ends at a zero tag, after
  // 100 entries or at a fault.
  if (count == 0 && First) count = 100;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t entry[12];
    ReadBytes(Base_ + Offset + 2 + 12 * static_cast<int64_t>(i), entry, 12);
    if (Word(entry) == 0) break;
    ReadEntry(entry, First);
  }
}

// A value of up to four bytes sits in the entry itself, in bytes 8 to 11; for a longer one the
// field holds its offset from Base_. Count is taken as bytes whatever the entry's type. False
// leaves Bytes untouched.
bool TExif::ReadTextBytes(const uint8_t* Entry, uint32_t Count, std::string& Bytes) {
  if (Count > kMaxTextBytes) return false;
  Bytes.assign(Count, '\0');
  if (Count <= 4)
    std::memcpy(Bytes.data(), Entry + 8, Count);
  else
    ReadBytes(Base_ + Cardinal(Entry + 8), Bytes.data(), static_cast<int32_t>(Count));
  while (!Bytes.empty() && Bytes.back() == '\0') Bytes.pop_back();
  return true;
}

bool TExif::ReadText(const uint8_t* Entry, uint32_t Count, String& Text) {
  std::string bytes;
  if (!ReadTextBytes(Entry, Count, bytes)) return false;
  Text = TrimRight(DecodeText(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size())));
  return true;
}

void TExif::ReadRational(uint32_t Offset, uint32_t& Numerator, uint32_t& Denominator) {
  uint8_t r[8];
  ReadBytes(Base_ + Offset, r, 8);
  Numerator = Cardinal(r);
  Denominator = Cardinal(r + 4);
}

// A tag met again normally overwrites its field, so values of the sub-directory, read second,
// replace those of the first directory.
void TExif::ReadEntry(const uint8_t* Entry, bool First) {
  const uint16_t tag = Word(Entry);
  const uint16_t type = Word(Entry + 2);
  const uint32_t count = Cardinal(Entry + 4);
  const uint32_t field = Cardinal(Entry + 8);
  // BYTE and SHORT entries hold their first value at the start of the field.
  uint32_t wide = field;  // the whole first value
  // The field cannot be used as a whole here: a big-endian SHORT of 6 is stored as 00 06 00 00,
  // which Cardinal reads as 393216, while the first two bytes give 6.
  if (type == 1)
    wide = Entry[8];
  else if (type == 3)
    wide = Word(Entry + 8);
  const uint8_t small = static_cast<uint8_t>(wide);
  uint32_t num = 0;
  uint32_t den = 0;

  switch (tag) {
    case tagImageDescription: ReadText(Entry, count, ImageDescription); break;
    case tagMake: ReadText(Entry, count, Make); break;
    case tagModel: ReadText(Entry, count, Model); break;
    case tagRights: ReadText(Entry, count, Rights); break;
    case tagDateTime: ReadText(Entry, count, DateTime); break;
    case tagDateTimeOriginal: ReadText(Entry, count, DateTimeOriginal); break;
    case tagDateTimeDigitized: ReadText(Entry, count, DateTimeDigitized); break;
    case tagSoftware: ReadText(Entry, count, Software); break;
    case tagArtist: ReadText(Entry, count, Artist); break;
    case tagUserComment: {
      // A comment in the first directory does not replace one already read, while one in the
      // sub-directory may.
      if (First && !UserComment.empty()) break;
      std::string bytes;
      if (!ReadTextBytes(Entry, count, bytes)) break;
      // The character code of ASCII text goes, with the blanks around it.
      static const char kAsciiCode[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
      size_t from = 0;
      if (bytes.size() >= 8 && bytes.compare(0, 8, kAsciiCode, 8) == 0) from = 8;
      String text = TrimRight(DecodeText(reinterpret_cast<const uint8_t*>(bytes.data()) + from,
                                         static_cast<int32_t>(bytes.size() - from)));
      if (from) text = TrimSpaces(text);
      UserComment = text;
      break;
    }
    case tagOrientation:
      Orientation = small;
      OrientationText = OrientationToText(small);
      break;
    case tagExposureProgram:
      ExposureProgram = small;
      ExposureProgramText = ExposureProgramToText(small);
      break;
    case tagMeteringMode:
      MeteringMode = small;
      MeteringModeText = MeteringModeToText(small);
      break;
    case tagLightSource:
      LightSource = small;
      LightSourceText = LightSourceToText(small);
      break;
    case tagFlash:
      Flash = small;
      FlashText = FlashToText(small);
      break;
    case tagISOSpeed: ISOSpeed = static_cast<uint16_t>(wide); break;
    // Sizes are SHORT or LONG; a SHORT keeps all its 16 bits.
    case tagWidth: Width = wide; break;
    case tagHeight: Height = wide; break;
    case tagExifOffset:
      ExifOffset = field;
      // Noted only for the first directory, so a sub-directory naming another one cannot start a
      // chain or loop of reads.
      if (First) SawExifOffset_ = true;
      break;
    case tagXResolution:
      ReadRational(field, num, den);
      XResolution = num;
      break;
    case tagYResolution:
      ReadRational(field, num, den);
      YResolution = num;
      break;
    case tagExposureTime:
      ReadRational(field, num, den);
      ExposureTime = FractionText(num, den) + u" seconds";
      break;
    case tagFocalLength:
      ReadRational(field, num, den);
      FocalLength = FractionText(num, den) + u" mm";
      break;
    case tagFNumber:
      ReadRational(field, num, den);
      FNumber = DecimalText(num, den);
      break;
    case tagAperture:
      ReadRational(field, num, den);
      Aperture = DecimalText(num, den);
      break;
    case tagMaxAperture:
      ReadRational(field, num, den);
      MaxAperture = DecimalText(num, den);
      break;
    case tagCompressedBitsPerPixel:
      ReadRational(field, num, den);
      CompressedBitsPerPixel = DecimalText(num, den);
      break;
    case tagShutterSpeed:
      ReadRational(field, num, den);
      ShutterSpeed = ShutterSpeedText(num, den);
      break;
    default: break;
  }
}

String TExif::GetISOText() const {
  if (!HasExif) return String();
  if (ISOSpeed == 0) return u"Auto";
  return Ascii(std::to_string(ISOSpeed).c_str());
}

// 28/10 gives 280 hundredths, then 2.80 and 2.8; 8/1 gives 8.00 and then 8.0, since a single zero
// is dropped.
String TExif::DecimalText(uint32_t Numerator, uint32_t Denominator) {
  if (Denominator == 0) return String();
  // Formatted by hand so that no locale changes the decimal point.
  const double v = static_cast<double>(Numerator) / Denominator;
  const uint64_t hundredths = static_cast<uint64_t>(std::llround(v * 100.0));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu.%02u", static_cast<unsigned long long>(hundredths / 100),
                static_cast<unsigned>(hundredths % 100));
  std::string s = buf;
  if (s.back() == '0') s.pop_back();
  return Ascii(s.c_str());
}

// 10/1250 becomes 1/125 because 1250 is a multiple of 10, while 5/2 stays as it is. The test for a
// zero numerator also guards the modulo.
String TExif::FractionText(uint32_t Numerator, uint32_t Denominator) {
  if (Denominator == 1000000) return u"0";
  if (Numerator != 0 && Denominator % Numerator == 0) {
    Denominator /= Numerator;
    Numerator = 1;
  }
  return Ascii((std::to_string(Numerator) + "/" + std::to_string(Denominator)).c_str());
}

// The value is the exponent of a power of two: 7/1 gives 2^7 = 128 and the text 1/128 seconds. A
// zero denominator with a nonzero numerator divides to infinity and takes the first return.
String TExif::ShutterSpeedText(uint32_t Numerator, uint32_t Denominator) {
  const float v = static_cast<float>(Numerator) / static_cast<float>(Denominator);
  if (v >= 65535.0f) return u"1 seconds";
  if (!(v <= 16000.0f)) return String();  // also a 0/0 rational
  // Up to 2^16000: the extended type of x86 holds it.
  const long double seconds = std::pow(2.0L, static_cast<long double>(v));
  // 2^16000 has 4817 digits, so the accepted values fit with their closing zero.
  std::string digits(4950, '\0');
  const int n = std::snprintf(digits.data(), digits.size(), "%.0Lf", seconds);
  if (n < 0 || static_cast<size_t>(n) >= digits.size()) return String();
  digits.resize(static_cast<size_t>(n));
  return Ascii(("1/" + digits + " seconds").c_str());
}

String TExif::OrientationToText(uint8_t Value) {
  static const char* const kTexts[] = {"Normal", "Mirrored", "Rotated 180", "Rotated 180, mirrored",
                                       "Rotated 90 left, mirrored", "Rotated 90 right",
                                       "Rotated 90 right, mirrored", "Rotated 90 left"};
  // The values start at 1 and the table at 0, so 6 picks entry 5, Rotated 90 right.
  if (Value >= 1 && Value <= 8) return Ascii(kTexts[Value - 1]);
  return u"Unknown";
}

String TExif::ExposureProgramToText(uint8_t Value) {
  static const char* const kTexts[] = {"Unknown", "Manual Control", "Normal Program",
                                       "Aperture Priority", "Shutter Priority", "Creative Program",
                                       "Action Program", "Portrait Mode", "Landscape Mode"};
  // The bound is the table's last index, so both have to change together.
  if (Value <= 8) return Ascii(kTexts[Value]);
  return u"Unknown";
}

String TExif::MeteringModeToText(uint8_t Value) {
  static const char* const kTexts[] = {"Unknown", "Average", "Center Weighted Average", "Spot",
                                       "Multi Spot", "Pattern", "Partial"};
  if (Value <= 6) return Ascii(kTexts[Value]);
  if (Value == 255) return u"Other";
  return u"Unknown";
}

String TExif::LightSourceToText(uint8_t Value) {
  switch (Value) {
    case 1: return u"Daylight";
    case 2: return u"Flourescent";
    case 3: return u"Tungsten";
    case 10: return u"Flash";
    case 17: return u"Standard Light A";
    case 18: return u"Standard Light B";
    case 19: return u"Standard Light C";
    case 20: return u"D55";
    case 21: return u"D65";
    case 22: return u"D75";
    case 255: return u"Other";
    default: return u"Unknown";
  }
}

String TExif::FlashToText(uint8_t Value) {
  switch (Value) {
    case 1: return u"Flash";
    case 5: return u"Flash No Strobe";
    case 7: return u"Flash Strobe";
    case 25: return u"Flash (Auto)";
    default: return u"No Flash";
  }
}
