/*
 * Checks how HostReadJpegIptc turns the bytes of a JPEG into record-and-dataset entries. Most
 * inputs are put together in memory from the fixture helpers, so each test decides which segments
 * and resources the reader meets; the last test reads a file that exiv2 wrote instead. A call
 * gives back a success flag, the entries and an error text, and a file without IPTC counts as
 * success with no entries.
 */
#include "host/exif/HostExif.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <random>

#include "tests/support/ExifFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace exiffixture;

bool Read(const std::string& file, THostIptcData& out, std::string& error) {
  return HostReadJpegIptc(reinterpret_cast<const uint8_t*>(file.data()), file.size(), out, error);
}

const std::string kIptc = IptcRecord2({{5, "Title"}, {80, "Ann"}, {80, "Bob"}, {90, "Paris"}, {105, "Headline"}});

TEST(HostExif, ReadsRecord2Datasets) {
  // Another resource stands before the IPTC one, so the reader has to step over it to reach
  // 0x0404.
  const std::string file = Jpeg(App0() + App13(Resource(0x03ED, "resolution") + Resource(0x0404, kIptc)));
  THostIptcData d;
  std::string error;
  ASSERT_TRUE(Read(file, d, error)) << error;
  ASSERT_NE(d.Find(2, 90), nullptr);
  EXPECT_EQ(*d.Find(2, 90), "Paris");
  EXPECT_EQ(*d.Find(2, 5), "Title");
  EXPECT_EQ(d.FindAll(2, 80), (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_EQ(d.Find(2, 101), nullptr);
  EXPECT_EQ(d.Find(1, 90), nullptr);
}

TEST(HostExif, ResourceSplitOverTwoSegments) {
  const std::string resources = Resource(0x0404, kIptc);
  // The cut falls inside the single resource, and an APP0 lies between the halves: neither APP13
  // payload can be parsed alone.
  const size_t half = resources.size() / 2;
  const std::string file = Jpeg(App13(resources.substr(0, half)) + App0() + App13(resources.substr(half)));
  THostIptcData d;
  std::string error;
  ASSERT_TRUE(Read(file, d, error)) << error;
  ASSERT_NE(d.Find(2, 105), nullptr);
  EXPECT_EQ(*d.Find(2, 105), "Headline");
}

TEST(HostExif, FilesWithoutIptcAndNonJpegs) {
  THostIptcData d;
  std::string error;
  // A leftover entry shows that a successful read without IPTC empties the output instead of
  // adding to it.
  d.Datasets.push_back({2, 90, "stale"});
  EXPECT_TRUE(Read(Jpeg(App0()), d, error));
  EXPECT_TRUE(d.Datasets.empty());
  EXPECT_TRUE(Read(Jpeg(App13(Resource(0x03ED, "no iptc here"))), d, error));
  EXPECT_TRUE(d.Datasets.empty());
  EXPECT_FALSE(Read("GIF89a", d, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(Read("", d, error));
  EXPECT_FALSE(HostReadJpegIptc(nullptr, 0, d, error));
  // IPTC after the first scan is not metadata of the header.
  EXPECT_TRUE(Read(std::string("\xFF\xD8", 2) + ScanAndEnd() + App13(Resource(0x0404, kIptc)), d, error));
  EXPECT_TRUE(d.Datasets.empty());
}

TEST(HostExif, DamagedIptcIsAnErrorNotACrash) {
  // A dataset that claims more bytes than its resource holds.
  std::string bad = kIptc;
  // The last dataset ends in the 8 letters of "Headline", so the ninth byte from the end is the
  // low byte of its length: 8 becomes 127.
  bad[bad.size() - 9] = '\x7F';
  THostIptcData d;
  std::string error;
  EXPECT_FALSE(Read(Jpeg(App13(Resource(0x0404, bad))), d, error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(d.Datasets.empty());
  // Every prefix and random damage: an answer each time.
  const std::string file = Jpeg(App0() + App13(Resource(0x0404, kIptc)));
  for (size_t n = 0; n <= file.size(); ++n) Read(file.substr(0, n), d, error);
  // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    std::string damaged = file;
    for (int k = 0; k < 3; ++k) damaged[rng() % damaged.size()] = static_cast<char>(rng());
    Read(damaged, d, error);
  }
}

// exiv2 as the writer of a real file's IPTC block.
TEST(HostExif, ReadsWhatExiv2Wrote) {
  const std::string path = testsupport::MakeTempDir("iptc") + "/photo.jpg";
  testsupport::WriteFile(path, Jpeg(App0()));
  {
    // The inner block ends the image's life before the file is read back.
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::IptcData& iptc = image->iptcData();
    // City is dataset 2:90 and Headline 2:105, the numbers looked up below.
    iptc["Iptc.Application2.City"] = "Lyon";
    iptc["Iptc.Application2.Headline"] = "Written by exiv2";
    image->writeMetadata();
  }
  THostIptcData d;
  std::string error;
  ASSERT_TRUE(Read(testsupport::ReadFile(path), d, error)) << error;
  ASSERT_NE(d.Find(2, 90), nullptr);
  EXPECT_EQ(*d.Find(2, 90), "Lyon");
  ASSERT_NE(d.Find(2, 105), nullptr);
  EXPECT_EQ(*d.Find(2, 105), "Written by exiv2");
}

}  // namespace
