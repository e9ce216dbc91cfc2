/*
 * Builds small JPEG files in memory with TIFF blocks of chosen entries, loads them with TExif and
 * compares the fields and texts it produces. One camera block, made in either byte order, serves
 * as the reference: it is read whole, from a file on disk, cut at each length and with random
 * bytes replaced. Other tests feed single entries or call the static text functions directly, to
 * pin rounding, limits and unknown values. The last test lets exiv2 write the metadata, so that
 * the reader is not checked against the fixture builder alone.
 */
#include "slides/project/JpegExif.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <random>

#include "core/io/zqFileStream.h"
#include "core/text/tqUnicode.h"
#include "tests/support/ExifFixtures.h"
#include "tests/support/TestSupport.h"

using exiffixture::TTiff;

namespace {

// First argument of the TTiff calls: it selects the main directory or the Exif sub-directory for
// an entry.
constexpr bool Ifd0 = true;
constexpr bool Sub = false;

std::string U8(const String& s) { return UnicodeToUtf8(s); }

// The result outlives the stream, which is released on return, so the reader must have dropped its
// stream pointer by then.
TExif Load(const std::string& bytes) {
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(bytes);
  TExif exif;
  exif.LoadFromStream(stream.get());
  EXPECT_EQ(exif.Stream, nullptr);
  return exif;
}

// A camera's block: texts, enumerations and rationals in both directories.
std::string CameraTiff(bool bigEndian) {
  TTiff t(bigEndian);
  // The number after the directory is the tag. The trailing spaces of tag 305 are there to be
  // trimmed by the reader.
  t.Ascii(Ifd0, 271, "Canon")
      .Ascii(Ifd0, 272, "X1")  // short enough to sit in the entry itself
      .Short(Ifd0, 274, 6)
      .Rational(Ifd0, 282, 72, 1)
      .Rational(Ifd0, 283, 300, 1)
      .Ascii(Ifd0, 305, "Firmware 1.0  ")
      .Ascii(Ifd0, 306, "2020:01:02 03:04:05")
      .Ascii(Ifd0, 33432, "(c) Someone");
  // The user comment needs its explicit length of 15, an 8-byte character code and 7 bytes of
  // text, because the zeros inside would otherwise end the string early.
  t.Rational(Sub, 33434, 10, 1250)
      .Rational(Sub, 33437, 28, 10)
      .Short(Sub, 34850, 1)
      .Short(Sub, 34855, 400)
      .Ascii(Sub, 36867, "2019:05:01 12:30:00")
      .Ascii(Sub, 36868, "2019:05:01 12:31:00")
      .Rational(Sub, 37122, 5, 1)
      .Rational(Sub, 37377, 6643856, 1000000)
      .Rational(Sub, 37378, 4, 1)
      .Rational(Sub, 37381, 3, 1)
      .Short(Sub, 37383, 255)
      .Short(Sub, 37384, 21)
      .Short(Sub, 37385, 16)
      .Rational(Sub, 37386, 50, 1)
      .Undefined(Sub, 37510, std::string("ASCII\0\0\0 Hello ", 15))
      .Short(Sub, 40962, 6000)
      .Long(Sub, 40963, 4000);
  return t.Build();
}

std::string CameraJpeg(bool bigEndian) {
  // The APP0 segment comes first, so the Exif block has to be searched for and does not directly
  // follow the start of the file.
  return exiffixture::Jpeg(exiffixture::App0() + exiffixture::App1Exif(CameraTiff(bigEndian)));
}

void ExpectCamera(const TExif& e) {
  EXPECT_TRUE(e.HasExif);
  EXPECT_EQ(U8(e.Make), "Canon");
  EXPECT_EQ(U8(e.Model), "X1");
  EXPECT_EQ(e.Orientation, 6);
  EXPECT_EQ(U8(e.OrientationText), "Rotated 90 right");
  EXPECT_EQ(e.XResolution, 72u);
  EXPECT_EQ(e.YResolution, 300u);
  EXPECT_EQ(U8(e.Software), "Firmware 1.0");
  EXPECT_EQ(U8(e.DateTime), "2020:01:02 03:04:05");
  EXPECT_EQ(U8(e.Rights), "(c) Someone");
  // The stored 10/1250 is shortened to a numerator of 1.
  EXPECT_EQ(U8(e.ExposureTime), "1/125 seconds");
  EXPECT_EQ(U8(e.FNumber), "2.8");
  EXPECT_EQ(e.ExposureProgram, 1);
  EXPECT_EQ(U8(e.ExposureProgramText), "Manual Control");
  EXPECT_EQ(e.ISOSpeed, 400);
  EXPECT_EQ(U8(e.GetISOText()), "400");
  EXPECT_EQ(U8(e.DateTimeOriginal), "2019:05:01 12:30:00");
  EXPECT_EQ(U8(e.DateTimeDigitized), "2019:05:01 12:31:00");
  EXPECT_EQ(U8(e.CompressedBitsPerPixel), "5.0");
  // The stored value is an exponent of two: 2^6.643856 is about 100, hence 1/100.
  EXPECT_EQ(U8(e.ShutterSpeed), "1/100 seconds");
  EXPECT_EQ(U8(e.Aperture), "4.0");
  // The stored 3/1 is only divided out; it is not turned from an APEX value into an f-number.
  EXPECT_EQ(U8(e.MaxAperture), "3.0");
  EXPECT_EQ(e.MeteringMode, 255);
  EXPECT_EQ(U8(e.MeteringModeText), "Other");
  EXPECT_EQ(U8(e.LightSourceText), "D65");
  EXPECT_EQ(e.Flash, 16);
  EXPECT_EQ(U8(e.FlashText), "No Flash");
  // The focal length keeps the fraction form, even with a denominator of 1.
  EXPECT_EQ(U8(e.FocalLength), "50/1 mm");
  // Both the character code in front and the spaces around the text are gone.
  EXPECT_EQ(U8(e.UserComment), "Hello");
  EXPECT_EQ(e.Width, 6000u);  // a SHORT size keeps its 16 bits
  EXPECT_EQ(e.Height, 4000u);
}

TEST(Exif, ReadsACameraBlockInBothByteOrders) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "MM" : "II");
    const TExif e = Load(CameraJpeg(bigEndian));
    EXPECT_EQ(e.BigEndian, bigEndian);
    EXPECT_NE(e.ExifOffset, 0u);
    ExpectCamera(e);
  }
}

TEST(Exif, LoadFromFileReadsAndMissingFileLeavesAllEmpty) {
  const std::string path = testsupport::MakeTempDir("exif") + "/cam.jpg";
  testsupport::WriteFile(path, CameraJpeg(true));
  TExif e;
  e.LoadFromFile(Utf8ToUnicode(path));
  ExpectCamera(e);
  // The same object is loaded again on purpose: a failed load must also clear what the previous
  // one left.
  e.LoadFromFile(Utf8ToUnicode(path + ".missing"));
  EXPECT_FALSE(e.HasExif);
  EXPECT_TRUE(e.Make.empty());
  EXPECT_EQ(e.ISOSpeed, 0);
}

TEST(Exif, IsoText) {
  TTiff t(false);
  // A stored speed of 0 reads as "Auto", while an object that has loaded nothing gives an empty
  // text. The two must stay distinct.
  t.Short(Sub, 34855, 0);
  const TExif e = Load(exiffixture::Jpeg(exiffixture::App1Exif(t.Build())));
  EXPECT_EQ(U8(e.GetISOText()), "Auto");
  EXPECT_TRUE(TExif().GetISOText().empty());
}

TEST(Exif, RationalTexts) {
  struct Case {
    uint32_t num, den;
    const char* fraction;
    const char* decimal;
    const char* shutter;
  };
  // Fractions are shortened only in some cases: 10/1250 becomes 1/125, but 28/10 stays. The
  // shutter text rounds 2^(num/den), so 28/10 gives 2^2.8 = 6.96 and thus 1/7. With a zero
  // denominator the decimal text is empty. Values too large differ: 20000/1 gives no shutter text,
  // 65535/1 gives "1 seconds".
  const Case cases[] = {
      {10, 1250, "1/125", "0.01", "1/1 seconds"},  // shutter: 2^0.008 rounds to 1
      {2, 1, "2/1", "2.0", "1/4 seconds"},
      {50, 1, "50/1", "50.0", "1/1125899906842624 seconds"},
      {28, 10, "28/10", "2.8", "1/7 seconds"},
      {7, 1000000, "0", "0.0", "1/1 seconds"},
      {0, 5, "0/5", "0.0", "1/1 seconds"},
      {3, 0, "1/0", "", "1 seconds"},
      {0, 0, "0/0", "", ""},
      {20000, 1, "20000/1", "20000.0", ""},
      {65535, 1, "65535/1", "65535.0", "1 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den));
    EXPECT_EQ(U8(TExif::FractionText(c.num, c.den)), c.fraction);
    EXPECT_EQ(U8(TExif::DecimalText(c.num, c.den)), c.decimal);
    EXPECT_EQ(U8(TExif::ShutterSpeedText(c.num, c.den)), c.shutter);
  }
  // The largest shutter speed still shown is a long but finite number.
  const std::string huge = U8(TExif::ShutterSpeedText(16000, 1));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // 2^16000 has 4817 digits, far beyond the range of a 64-bit double.
  EXPECT_EQ(huge.rfind("1/", 0), 0u);
  EXPECT_GT(huge.size(), 4000u);
}

TEST(Exif, ValueTextTables) {
  // The values checked here include the ends of a table, the numbers just outside it and gaps
  // within it, such as light source 4. Those without an entry give "Unknown".
  EXPECT_EQ(U8(TExif::OrientationToText(1)), "Normal");
  EXPECT_EQ(U8(TExif::OrientationToText(8)), "Rotated 90 left");
  EXPECT_EQ(U8(TExif::OrientationToText(0)), "Unknown");
  EXPECT_EQ(U8(TExif::OrientationToText(9)), "Unknown");
  EXPECT_EQ(U8(TExif::ExposureProgramToText(8)), "Landscape Mode");
  EXPECT_EQ(U8(TExif::ExposureProgramToText(9)), "Unknown");
  EXPECT_EQ(U8(TExif::MeteringModeToText(6)), "Partial");
  EXPECT_EQ(U8(TExif::MeteringModeToText(7)), "Unknown");
  EXPECT_EQ(U8(TExif::LightSourceToText(2)), "Flourescent");
  EXPECT_EQ(U8(TExif::LightSourceToText(4)), "Unknown");
  EXPECT_EQ(U8(TExif::FlashToText(25)), "Flash (Auto)");
  EXPECT_EQ(U8(TExif::FlashToText(7)), "Flash Strobe");
}

TEST(Exif, MarkerSearch) {
  TTiff t(false);
  t.Ascii(Ifd0, 271, "Maker");
  const std::string app1 = exiffixture::App1Exif(t.Build());
  struct Case {
    const char* name;
    std::string file;
    bool found;
  };
  // The two long APP0 cases lie on either side of the search limit: an argument of 2060 is still
  // found, 2068 is not. In the case without a start of image, the Exif block itself is intact, so
  // the refusal comes from the first two bytes.
  const Case cases[] = {
      {"right after the start", exiffixture::Jpeg(app1), true},
      {"after a short APP0 (word search)", exiffixture::Jpeg(exiffixture::App0() + app1), true},
      {"after an odd APP0 (byte search)", exiffixture::Jpeg(exiffixture::App0(15) + app1), true},
      {"at the end of the byte search", exiffixture::Jpeg(exiffixture::App0(68 + 1998 - 6) + app1), true},
      {"beyond the searched bytes", exiffixture::Jpeg(exiffixture::App0(68 + 2000) + app1), false},
      {"no start of image", std::string("\xFF\xD9", 2) + app1, false},
      {"empty", std::string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TExif e = Load(c.file);
    EXPECT_EQ(e.HasExif, c.found);
    EXPECT_EQ(U8(e.Make), c.found ? "Maker" : "");
  }
}

TEST(Exif, TextEncodingsAndLimits) {
  // Bytes that are not valid UTF-8 are taken as Windows-1252, where 0x80 is the euro sign. A text
  // over the limit is dropped whole, not cut, and the entries after it are still read. The user
  // comment holds only its 8-byte code and three spaces, so nothing is left of it.
  TTiff t(true);
  t.Ascii(Ifd0, 270, "Caf\xC3\xA9 au lait")                // UTF-8
      .Ascii(Ifd0, 315, "Jos\xE9 M\xFCller\x80")             // Windows-1252
      .Ascii(Ifd0, 271, std::string(10001, 'x'))             // too long: not read
      .Ascii(Ifd0, 272, "Model\t \x01")                       // trailing controls cut
      .Undefined(Ifd0, 37510, std::string("ASCII\0\0\0   ", 11));
  const TExif e = Load(exiffixture::Jpeg(exiffixture::App1Exif(t.Build())));
  EXPECT_EQ(e.ImageDescription, u"Caf\u00E9 au lait");
  EXPECT_EQ(e.Artist, u"Jos\u00E9 M\u00FCller\u20AC");
  EXPECT_TRUE(e.Make.empty());
  EXPECT_EQ(U8(e.Model), "Model");
  EXPECT_TRUE(e.UserComment.empty());
}

TEST(Exif, UserCommentOfTheSubDirectoryWins) {
  TTiff t(false);
  // Neither comment starts with a character code, and the expected text is complete, so the reader
  // must not cut 8 bytes blindly.
  t.Undefined(Ifd0, 37510, "first comment").Undefined(Sub, 37510, "second comment");
  EXPECT_EQ(U8(Load(exiffixture::Jpeg(exiffixture::App1Exif(t.Build()))).UserComment), "second comment");
}

TEST(Exif, BadOffsetsStopReadingAndKeepWhatWasRead) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "MM" : "II");
    TTiff t(bigEndian);
    // The order of the entries matters: reading ends at the unreachable rational, so Make before
    // it is kept and Model after it stays empty. The offset is 16 below 2^32, so adding 16 or more
    // to it in 32 bits would wrap to a small number.
    t.Ascii(Ifd0, 271, "Canon")
        .Offset(Ifd0, 33437, 5, 1, 0xFFFFFFF0u)  // rational far beyond the end
        .Ascii(Ifd0, 272, "Model after the damage");
    const TExif e = Load(exiffixture::Jpeg(exiffixture::App1Exif(t.Build())));
    EXPECT_TRUE(e.HasExif);
    EXPECT_EQ(U8(e.Make), "Canon");
    EXPECT_TRUE(e.FNumber.empty());
    EXPECT_TRUE(e.Model.empty());

    TTiff s(bigEndian);
    // ExifOffset keeps the value as read even if no directory can be reached there, so a nonzero
    // offset does not prove that the sub-directory was loaded.
    s.Ascii(Ifd0, 271, "Canon").Offset(Ifd0, 34665, 4, 1, 0x7FFFFFF0u);  // sub-directory nowhere
    const TExif f = Load(exiffixture::Jpeg(exiffixture::App1Exif(s.Build())));
    EXPECT_EQ(U8(f.Make), "Canon");
    EXPECT_EQ(f.ExifOffset, 0x7FFFFFF0u);

    TTiff u(bigEndian);
    // Unlike a bad offset, an excessive count skips just its own entry: the orientation behind it
    // is still read.
    u.Offset(Ifd0, 271, 2, 0xFFFFFFFFu, 40).Short(Ifd0, 274, 3);  // huge count: not read, no fault
    const TExif g = Load(exiffixture::Jpeg(exiffixture::App1Exif(u.Build())));
    EXPECT_TRUE(g.Make.empty());
    EXPECT_EQ(g.Orientation, 3);
  }
}

// Fields either keep the value of the whole file or stay empty.
void ExpectPartOfCamera(const TExif& e, const TExif& full) {
  // A text cut short by the end of the file would fail here, since only the full text or none is
  // accepted.
  auto same = [](const String& got, const String& want) { return got.empty() || got == want; };
  EXPECT_TRUE(same(e.Make, full.Make));
  EXPECT_TRUE(same(e.Model, full.Model));
  EXPECT_TRUE(same(e.DateTimeOriginal, full.DateTimeOriginal));
  EXPECT_TRUE(same(e.ExposureTime, full.ExposureTime));
  EXPECT_TRUE(same(e.FNumber, full.FNumber));
  EXPECT_TRUE(same(e.UserComment, full.UserComment));
  EXPECT_TRUE(same(e.FocalLength, full.FocalLength));
  // For numbers, 0 stands for a field that was not read.
  EXPECT_TRUE(e.ISOSpeed == 0 || e.ISOSpeed == full.ISOSpeed);
  EXPECT_TRUE(e.Width == 0 || e.Width == full.Width);
}

TEST(Exif, EveryPrefixLoadsAndKeepsWhatItHolds) {
  for (bool bigEndian : {false, true}) {
    const std::string file = CameraJpeg(bigEndian);
    const TExif full = Load(file);
    // Empty fields satisfy the comparison, so a reader that found nothing would pass each length.
    // This count proves that Make was read at least once.
    size_t fieldsSeen = 0;
    // The range takes in both the empty file and the complete one.
    for (size_t n = 0; n <= file.size(); ++n) {
      SCOPED_TRACE(n);
      const TExif e = Load(file.substr(0, n));
      ExpectPartOfCamera(e, full);
      fieldsSeen += !e.Make.empty();
      // Stops at the first bad length, which would otherwise be followed by a failure for many of
      // the longer ones.
      if (HasFailure()) return;
    }
    EXPECT_GT(fieldsSeen, 0u);
  }
}

TEST(Exif, RandomDamageNeverThrows) {
  // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
  std::mt19937 rng(1234);
  for (bool bigEndian : {false, true}) {
    const std::string file = CameraJpeg(bigEndian);
    for (int i = 0; i < 3000; ++i) {
      std::string damaged = file;
      // One to four bytes are overwritten. Positions may repeat and a new byte may equal the old
      // one, so a copy can also end up unchanged.
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < flips; ++k) damaged[rng() % damaged.size()] = static_cast<char>(rng());
      TExif e;
      // Only the absence of exceptions is checked, as damaged bytes may still form valid but
      // different values. The temporary stream lives until the call has finished.
      EXPECT_NO_THROW(e.LoadFromStream(MakeRef<TStringStream>(damaged).get()));
    }
  }
}

// exiv2 as an independent writer: what it stores, we read.
TEST(Exif, ReadsWhatExiv2Wrote) {
  const std::string dir = testsupport::MakeTempDir("exiv2");
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "MM" : "II");
    const std::string path = dir + (bigEndian ? "/be.jpg" : "/le.jpg");
    // The starting file has no Exif block, so the values read back below can only come from exiv2.
    testsupport::WriteFile(path, exiffixture::Jpeg(exiffixture::App0()));
    {
      // The inner block releases the image before the file is opened again for reading.
      auto image = Exiv2::ImageFactory::open(path);
      image->readMetadata();
      Exiv2::ExifData& data = image->exifData();
      data["Exif.Image.Make"] = "Nikon";
      // The integer type selects the stored entry type: uint16_t gives a SHORT and uint32_t a
      // LONG, so both widths are covered.
      data["Exif.Image.Orientation"] = uint16_t(3);
      data["Exif.Photo.ISOSpeedRatings"] = uint16_t(800);
      data["Exif.Photo.FNumber"] = Exiv2::URational(18, 10);
      data["Exif.Photo.DateTimeOriginal"] = "2021:06:07 08:09:10";
      data["Exif.Photo.PixelXDimension"] = uint32_t(1920);
      // The byte order has to be set before writeMetadata, which encodes the entries with it.
      image->setByteOrder(bigEndian ? Exiv2::bigEndian : Exiv2::littleEndian);
      image->writeMetadata();
    }
    TExif e;
    e.LoadFromFile(Utf8ToUnicode(path));
    EXPECT_TRUE(e.HasExif);
    EXPECT_EQ(e.BigEndian, bigEndian);
    EXPECT_EQ(U8(e.Make), "Nikon");
    EXPECT_EQ(U8(e.OrientationText), "Rotated 180");
    EXPECT_EQ(e.ISOSpeed, 800);
    EXPECT_EQ(U8(e.FNumber), "1.8");
    EXPECT_EQ(U8(e.DateTimeOriginal), "2021:06:07 08:09:10");
    EXPECT_EQ(e.Width, 1920u);
  }
}

}  // namespace
