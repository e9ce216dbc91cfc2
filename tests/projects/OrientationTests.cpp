// Which way up images are loaded: folder information first, then the
// image's metadata, and the turn the loaders apply.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/text/tqUnicode.h"
#include "imaging/FastDIB.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/codecs/SysImageCodecs.h"
#include "projects/RotationsLib2.h"
#include "content/tqKivFileAccessor2.h"
#include "tests/imaging/CodecTestFiles.h"
#include "tests/support/ExifFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

// A decodable JPEG of the size, left half red and right half blue, with an
// EXIF orientation when code is not 0.
std::string TwoColourJpeg(int w, int h, int code) {
  // Three bytes per pixel, red first. The cast comes first so that the product is computed in
  // size_t and not in int.
  codectest::Bytes pixels(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = x < w / 2 ? 255 : 0;
      p[1] = 0;
      p[2] = x < w / 2 ? 0 : 255;
    }
  std::string jpeg = codectest::AsString(codectest::WriteJpeg(codectest::TJpegSpec(w, h, 3, false, 95), pixels));
  if (code == 0) return jpeg;
  // 0x0112 is the Orientation tag of TIFF and EXIF.
  exiffixture::TTiff tiff(false);
  tiff.Short(true, 0x0112, static_cast<uint16_t>(code));
  // The EXIF segment goes right after the first two bytes, the start-of-image marker, which must
  // stay at the front of a JPEG.
  return jpeg.substr(0, 2) + exiffixture::App1Exif(tiff.Build()) + jpeg.substr(2);
}

// The two switches and the HEIF reader are shared by the whole process, so they are set to a known
// state before each test and put back after it. TearDown runs even when an ASSERT ends a test
// early.
class Orientation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dir ends with a slash, so the tests can append file names directly.
    Dir = testsupport::MakeTempDir("orientation") + "/";
    SetHeifRotationReader(nullptr);
    SetFolderInfoOrientation(true);
    SetMetadataOrientation(true);
  }
  void TearDown() override {
    // A test may install a reader that refers to its own local variables, so it must not stay
    // installed for a later test.
    SetHeifRotationReader(nullptr);
    SetFolderInfoOrientation(true);
    SetMetadataOrientation(true);
  }
  String Path(const std::string& name) const { return Utf8ToUnicode(Dir + name); }
  std::string Dir;
};

TEST_F(Orientation, SectionNamesAreLowerCaseFileNamesWithBracketsReplaced) {
  // The folder part is dropped and the rest put in lower case. Square brackets become angle
  // brackets, since they would otherwise clash with the brackets that enclose a section name in an
  // INI file.
  EXPECT_EQ(FolderInfoSectionName(u"/pics/Photo[1].JPG"), u"photo<1>.jpg");
  EXPECT_EQ(FolderInfoSectionName(u"IMG_01.jpeg"), u"img_01.jpeg");
  EXPECT_EQ(FolderInfoSectionName(u"/a/b/[x]]"), u"<x>>");
}

TEST_F(Orientation, FolderEntriesWinOverTheMetadata) {
  // Both images carry EXIF orientation 3, so an answer other than 3 can only come from the folder
  // file.
  testsupport::WriteFile(Dir + "Photo[1].JPG", TwoColourJpeg(16, 8, 3));
  testsupport::WriteFile(Dir + "plain.jpg", TwoColourJpeg(16, 8, 3));
  // The entries 1, 3, 6 and 8 are passed on. 5 and 0 are answered as 1 and still hide the
  // metadata, while -1 counts as no entry and lets the EXIF value 3 through.
  const struct {
    const char* entry;  // the RotationAngle line of photo<1>.jpg; empty: none
    int32_t expected;
  } cases[] = {
      {"RotationAngle=6", 6}, {"RotationAngle=8", 8}, {"RotationAngle=1", 1}, {"RotationAngle=3", 3},
      {"RotationAngle=5", 1}, {"RotationAngle=0", 1}, {"RotationAngle=-1", 3},  // -1: no entry, EXIF 3
      {"", 3},
  };
  for (const auto& c : cases) {
    // The file is rewritten for each case under the same name, so every call has to see its
    // current content; an answer remembered from the previous case would fail.
    testsupport::WriteFile(Dir + "TesmarFolderInfo2.ini", std::string("[photo<1>.jpg]\n") + c.entry + "\n");
    // The orientation comes back both as the result and through the reference, and the two must
    // agree.
    int32_t value = 0;
    EXPECT_EQ(GetImageOrientation(Path("Photo[1].JPG"), value), c.expected) << c.entry;
    EXPECT_EQ(value, c.expected) << c.entry;
  }
  // Another image of the folder has no section: its metadata answer.
  EXPECT_EQ(GetImageOrientation(Path("plain.jpg")), 3);
  // With folder information off the metadata answer.
  testsupport::WriteFile(Dir + "TesmarFolderInfo2.ini", "[photo<1>.jpg]\nRotationAngle=6\n");
  SetFolderInfoOrientation(false);
  EXPECT_EQ(GetImageOrientation(Path("Photo[1].JPG")), 3);
}

TEST_F(Orientation, TheOlderFileIsReadOnlyWithoutTheNewerOne) {
  // The content is no real PNG. The orientation comes from the folder file alone, so the image
  // need not be decodable.
  testsupport::WriteFile(Dir + "a.png", "not read");
  testsupport::WriteFile(Dir + "TesmarFolderInfo.ini", "[a.png]\nRotationAngle=8\n");
  EXPECT_EQ(GetImageOrientation(Path("a.png")), 8);
  // Once the newer file exists it decides alone, and the answer changes from 8 to 3 although the
  // older file is still there.
  testsupport::WriteFile(Dir + "TesmarFolderInfo2.ini", "[a.png]\nRotationAngle=3\n");
  EXPECT_EQ(GetImageOrientation(Path("a.png")), 3);
  // Names that only differ in case are other files on Linux.
  std::filesystem::create_directories(Dir + "sub");
  testsupport::WriteFile(Dir + "sub/tesmarfolderinfo2.ini", "[a.png]\nRotationAngle=6\n");
  testsupport::WriteFile(Dir + "sub/a.png", "not read");
  // Neither folder file is found under its exact name and PNG metadata is not read, so the default
  // of 1 remains.
  EXPECT_EQ(GetImageOrientation(Path("sub/a.png")), 1);
}

TEST_F(Orientation, MetadataOfJpegAndHeif) {
  testsupport::WriteFile(Dir + "noexif.jpg", TwoColourJpeg(16, 8, 0));
  testsupport::WriteFile(Dir + "six.JPEG", TwoColourJpeg(16, 8, 6));
  testsupport::WriteFile(Dir + "seven.jfif", TwoColourJpeg(16, 8, 7));
  // The data breaks off right after the marker of an APP1 segment. Such a file must give the
  // default of 1, as must the missing file and the empty name below.
  testsupport::WriteFile(Dir + "broken.jpe", "\xFF\xD8\xFF\xE1\x00");
  EXPECT_EQ(GetImageOrientation(Path("noexif.jpg")), 1);
  EXPECT_EQ(GetImageOrientation(Path("six.JPEG")), 6);
  EXPECT_EQ(GetImageOrientation(Path("seven.jfif")), 1);
  EXPECT_EQ(GetImageOrientation(Path("broken.jpe")), 1);
  EXPECT_EQ(GetImageOrientation(Path("missing.jpg")), 1);
  EXPECT_EQ(GetImageOrientation(u""), 1);

  int32_t degrees = 0;
  String asked;
  // The reader captures by reference, so changing degrees changes its next answer, and asked shows
  // which name it was given.
  SetHeifRotationReader([&](const String& name) {
    asked = name;
    return degrees;
  });
  const struct {
    // Exactly 90, 180 and 270 have a matching orientation. Other angles are neither rounded nor
    // wrapped: 300 does not become 270, and neither does -90.
    int32_t degrees, expected;
  } heif[] = {{0, 1}, {45, 1}, {90, 6}, {180, 3}, {270, 8}, {300, 1}, {-90, 1}};
  for (const auto& c : heif) {
    degrees = c.degrees;
    EXPECT_EQ(GetImageOrientation(Path("x.HEIC")), c.expected) << c.degrees;
  }
  // The reader receives the full path with its case unchanged.
  EXPECT_EQ(asked, Path("x.HEIC"));
  degrees = 270;
  EXPECT_EQ(GetImageOrientation(Path("x.avif")), 8);
  EXPECT_EQ(GetImageOrientation(Path("x.heif")), 8);
  EXPECT_EQ(GetImageOrientation(Path("x.png")), 1);  // no metadata read for other types
  // The reader would still answer 270 and six.JPEG still holds a 6, so the two results of 1 show
  // that the switch covers both kinds of metadata.
  SetMetadataOrientation(false);
  EXPECT_EQ(GetImageOrientation(Path("x.heic")), 1);
  EXPECT_EQ(GetImageOrientation(Path("six.JPEG")), 1);
}

TEST_F(Orientation, TheCallbackTurnsAndSwapsTheSides) {
  // Only the quarter turns 6 and 8 swap the sides, from 40x30 to 30x40. The half turn keeps them,
  // and codes without a turn, such as 2 and 9, leave the size alone and return no function.
  const struct {
    int32_t code;
    TPostProcessFunc turn;
    bool swapped;
  } cases[] = {{1, nullptr, false}, {2, nullptr, false}, {3, ImageRotate180, false},
               {6, ImageRotateCW, true}, {8, ImageRotateCCW, true}, {9, nullptr, false}};
  for (const auto& c : cases) {
    TImageParams p;
    p.Size = TSize{40, 30};
    EXPECT_EQ(TRotationCallbackClass::TransformFor(c.code, p), c.turn) << c.code;
    EXPECT_EQ(p.Size.Width, c.swapped ? 30 : 40) << c.code;
    EXPECT_EQ(p.Size.Height, c.swapped ? 40 : 30) << c.code;
  }
}

TEST_F(Orientation, AJpegTurnedByItsExifLoadsUprightThroughTheFileAccessor) {
  InstallDibBitmapFactory();
  InitSysPixelFormat();
  RegisterImageCodecs();
  InitFileAccessorUnit();
  // The turn applies to sources made while this unit is active, so it is started before the
  // accessor loads the image.
  InitRotationsUnit();
  const std::string name = Dir + "portrait.jpg";
  // Stored as 64x32 with orientation 6, the image must come out as 32x64.
  testsupport::WriteFile(name, TwoColourJpeg(64, 32, 6));
  TRefPtr<TKivFileAccessor> accessor = NewDefaultFileAccessor();
  TImagePtr image = accessor->GetImage(Utf8ToUnicode(name));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width(), 32);
  EXPECT_EQ(image->Height(), 64);
  TSysBitmap* b = image->GetSysBitmap(false, false, false);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->Rows.size(), 64u);
  // A quarter turn clockwise: the left half (red) becomes the top half.
  auto red = [&](int x, int y) { return b->Rows[static_cast<size_t>(y)][x * 3 + 2]; };
  // Each pixel takes three bytes with blue first and red last, the reverse of the order in which
  // TwoColourJpeg writes them.
  auto blue = [&](int x, int y) { return b->Rows[static_cast<size_t>(y)][x * 3]; };
  // Both points lie well away from the colour edge at row 32, and the limits are loose because
  // JPEG does not keep exact values.
  EXPECT_GT(red(16, 8), 200);
  EXPECT_LT(blue(16, 8), 60);
  EXPECT_GT(blue(16, 56), 200);
  EXPECT_LT(red(16, 56), 60);
  // Accessor and image are released first, so nothing of the turned load is held here when the
  // unit ends.
  accessor.reset();
  image.reset();
  DoneRotationsUnit();
  // Sources made after the unit is done load as stored.
  testsupport::WriteFile(Dir + "again.jpg", TwoColourJpeg(64, 32, 6));
  TRefPtr<TKivFileAccessor> plain = NewDefaultFileAccessor();
  TImagePtr stored = plain->GetImage(Utf8ToUnicode(Dir + "again.jpg"));
  ASSERT_TRUE(stored);
  // The same orientation 6 no longer has an effect: the width is the stored 64, not 32.
  EXPECT_EQ(stored->Width(), 64);
}

}  // namespace
