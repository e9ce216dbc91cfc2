/*
 * Checks that GetImageFileSize takes width and height out of files on disk, for several formats
 * and for damaged input. The test images are built in memory, written to a temporary directory by
 * the fixture and read back by name. The fixture registers the codecs before each test and
 * unregisters them afterwards. Both results are 16 bits wide, so larger sides wrap, and a file
 * that yields no size sets both to 0.
 */
#include <gtest/gtest.h>

#include "core/text/tqUnicode.h"
#include "imaging/codecs/SysImageCodecs.h"
#include "imaging/codecs/SysImageFileSize.h"
#include "tests/imaging/CodecTestFiles.h"
#include "tests/support/GifBuilder.h"
#include "tests/support/TestSupport.h"

using namespace codectest;

namespace {

// GIF bytes by hand: header with a screen, an optional global table, then
// the given blocks.
Bytes GifHeader(int ScreenW, int ScreenH, bool GlobalTable) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  PutLe16(b, uint16_t(ScreenW));
  PutLe16(b, uint16_t(ScreenH));
  b.push_back(GlobalTable ? 0x81 : 0x00);  // a table of 4 entries
  b.push_back(0);
  b.push_back(0);
  if (GlobalTable) b.insert(b.end(), 12, 0x20);
  return b;
}

void PutImage(Bytes& B, int X, int Y, int W, int H) {
  B.push_back(0x2C);
  PutLe16(B, uint16_t(X));
  PutLe16(B, uint16_t(Y));
  PutLe16(B, uint16_t(W));
  PutLe16(B, uint16_t(H));
  B.push_back(0);
  B.insert(B.end(), {2, 2, 0x4C, 0x01, 0});  // a tiny code stream
}

// Loop extension and a graphic control block whose delay is 44 (0x2C).
void PutAnimationBlocks(Bytes& B) {
  B.insert(B.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
  // 0x2C is also the byte that opens an image block, so a reader that searches for it instead of
  // stepping over whole blocks would take a size from the middle of this one.
  B.insert(B.end(), {0x21, 0xF9, 4, 0, 0x2C, 0x00, 0, 0});
}

Bytes Cut(Bytes B, size_t N) {
  B.resize(N);
  return B;
}

class ImageFileSize : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = testsupport::MakeTempDir("size");
    RegisterImageCodecs();
  }
  void TearDown() override { UnregisterImageCodecs(); }
  String Write(const std::string& Name, const Bytes& B) {
    const std::string path = Dir + "/" + Name;
    testsupport::WriteFile(path, AsString(B));
    return Utf8ToUnicode(path);
  }
  std::string Dir;
};

}  // namespace

TEST_F(ImageFileSize, FromHeadersAndTheRegistry) {
  Bytes animated = GifHeader(200, 200, true);
  PutAnimationBlocks(animated);
  PutImage(animated, 30, 20, 50, 40);
  // This image fills the 200 by 200 screen, yet 50 by 40 is expected: the first image counts, not
  // the largest or the screen.
  PutImage(animated, 0, 0, 200, 200);
  animated.push_back(0x3B);
  Bytes plainGif = GifHeader(90, 90, false);
  PutImage(plainGif, 0, 0, 17, 11);
  plainGif.push_back(0x3B);
  Bytes noImage = GifHeader(90, 90, true);
  noImage.push_back(0x3B);
  Bytes cutTable = GifHeader(90, 90, true);
  // 13 header bytes and 12 table bytes less 5 leave 20, so the file ends inside the colour table.
  cutTable.resize(cutTable.size() - 5);

  struct Case {
    const char* Name;
    Bytes File;
    uint16_t W, H;
  };
  // Sides wrap at 65536: 70000 becomes 4464, 70001 becomes 4465 and the height -100 of a top-down
  // bitmap becomes 65436. The PNG cut to 20 bytes still holds its width but no height, and then
  // both come back as 0.
  const Case cases[] = {
      {"wide.png", MakePng(70000, 300), 4464, 300},
      {"small.PNG", MakePng(640, 480, true), 640, 480},
      {"cut.png", Cut(MakePng(640, 480), 20), 0, 0},
      {"notpng.png", MakeBmp(3, 3, 24, [](int, int) { return 0u; }), 0, 0},
      {"anim.gif", animated, 50, 40},
      {"plain.gif", plainGif, 17, 11},
      {"noimage.gif", noImage, 0, 0},
      {"cuttable.gif", cutTable, 0, 0},
      {"topdown.bmp", MakeBmp(7, -100, 24, [](int, int) { return 0u; }), 7, 65436},
      {"bottomup.bmp", MakeBmp(9, 5, 32, [](int, int) { return 0u; }), 9, 5},
      {"cut.bmp", Bytes(20, 'B'), 0, 0},
      {"c.tqgfx", MakeContainer(StandardFields(70001, 12), {}), 4465, 12},
      {"bad.tqgfx", MakeContainer({{"File", "x"}}, {}), 0, 0},
      {"photo.jpg", MakeJpeg({123, 45}), 123, 45},
      {"photo.jfif", MakeJpeg({33, 44}), 33, 44},
      {"broken.jpg", {0xFF, 0xD8, 0xFF}, 0, 0},
      {"notes.txt", {'h', 'e', 'l', 'l', 'o'}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Starting at 1 shows that a failure really writes 0.
    uint16_t w = 1, h = 1;
    GetImageFileSize(Write(c.Name, c.File), w, h);
    EXPECT_EQ(w, c.W);
    EXPECT_EQ(h, c.H);
  }
  uint16_t w = 1, h = 1;
  GetImageFileSize(Utf8ToUnicode(Dir + "/missing.png"), w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST_F(ImageFileSize, GifBuiltByTheSharedBuilder) {
  using namespace giftest;
  // Whatever the builder writes before the first image, its size comes back.
  TGifBuilder gif;
  // The grey palette entry, the commas in the comment and the delay of 44 all put 0x2C bytes
  // before the first image.
  gif.Header(120, 80, {0x000000, 0xFFFFFF, 0x2C2C2C})
      .Loop(0)
      .Comment("a, b, c")
      .Control(2, 44, 1)
      .Image(10, 10, 30, 20, std::vector<uint8_t>(600, 1))
      .Trailer();
  uint16_t w = 0, h = 0;
  GetImageFileSize(Write("b.gif", Bytes(gif.Bytes.begin(), gif.Bytes.end())), w, h);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 20);
}
