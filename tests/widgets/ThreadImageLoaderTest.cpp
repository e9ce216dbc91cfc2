/*
 * Checks how thumbnail and icon requests become pictures, in three steps: the size arithmetic
 * alone, the loader called directly on the test's thread, and the request pool, first bare and
 * then with its worker. The tests write their own bitmaps to a temporary folder, so the expected
 * sizes and colours follow from bytes made here. Codecs and built-in pictures are program-wide
 * state that the fixture sets up before a load and takes down afterwards. The worker's results are
 * awaited by pumping messages, while a cached icon is delivered within Add.
 */
#include "widgets/tqThreadImageLoader2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/text/tqUnicode.h"
#include "imaging/codecs/SysImageCodecs.h"
#include "platform/win32/winApplication.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/PngDump.h"
#include "tests/support/TestSupport.h"

namespace {

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
void Put16(std::string& s, uint16_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8));
}

// A 24-bit bottom-up BMP of one colour; Claimed overrides the header's size
// (the pixel data stays that of Width x Height).
std::string Bmp(int32_t Width, int32_t Height, uint8_t R, uint8_t G, uint8_t B, int32_t ClaimedW = 0,
                int32_t ClaimedH = 0) {
  // BMP rows are padded to a multiple of four bytes: a width of 2 has 6 bytes of colour and a
  // stride of 8, so two zero bytes end the row.
  const int32_t stride = (Width * 3 + 3) & ~3;
  std::string s = "BM";
  // The 54 bytes are the 14-byte file header and the 40-byte info header. The file size follows
  // the real dimensions even when others are claimed: 2 x 2 gives 54 + 16 = 70 bytes.
  Put32(s, uint32_t(54 + stride * Height));
  Put32(s, 0);
  Put32(s, 54);
  Put32(s, 40);
  Put32(s, uint32_t(ClaimedW ? ClaimedW : Width));
  Put32(s, uint32_t(ClaimedH ? ClaimedH : Height));
  Put16(s, 1);
  Put16(s, 24);
  for (int i = 0; i < 6; ++i) Put32(s, 0);
  for (int32_t y = 0; y < Height; ++y) {
    for (int32_t x = 0; x < Width; ++x) {
      s.push_back(char(B));
      s.push_back(char(G));
      s.push_back(char(R));
    }
    s.append(size_t(stride - Width * 3), '\0');
  }
  return s;
}

String U(const std::string& s) { return Utf8ToUnicode(s); }

// Gives the pixel as 0xAARRGGBB, or 0 when the image yields no bitmap of the class asked for.
uint32_t PixelAt(TImage* image, int32_t x, int32_t y) {
  auto* b = dynamic_cast<TSysBitmap*>(image->Store->GetBitmap(0, pfA8R8G8B8(), TSysBitmap::ClassInfo()));
  return b ? b->Row32(y)[x] : 0;
}

bool IsGreyBox(TImage* image) {
  for (int32_t y = 0; y < image->Height(); ++y)
    for (int32_t x = 0; x < image->Width(); ++x)
      if (PixelAt(image, x, y) != 0xFF808080u) return false;
  return true;
}

// TearDown undoes the two global registrations in reverse order. A derived fixture that adds state
// on top has to undo its own part first and then call this one.
class ThumbnailPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterImageCodecs();
    InstallThumbnailPictures();
    Dir = testsupport::MakeTempDir("thumbs");
  }
  // The codecs go again: other tests of this program draw without them.
  void TearDown() override {
    DoneThumbnailPictures();
    UnregisterImageCodecs();
  }

  // Runs one request to its end on the calling thread, without pool or worker, so the result can
  // be read on return. A file name is taken relative to Dir; an icon name is passed on unchanged.
  TRefPtr<TThreadImageData> Load(const std::string& name, TSize size, bool fromFile = true) {
    auto r = MakeRef<TThreadImageData>();
    r->FileName = fromFile ? U(Dir + "/" + name) : U(name);
    r->FromFile = fromFile;
    r->Size = size;
    LoadThreadImage(r.get(), [] { return false; });
    return r;
  }
  std::string Dir;
};

TEST(ThumbnailFit, FitsTheLimitingSideAndRoundsTheOther) {
  struct Case {
    TSize size, box, want;
  };
  // The side with the smaller scale fills the box and the other is rounded to the nearest pixel.
  // For 200 x 300 in 40 x 50 the height becomes 50 and the width 33.3, hence 33; for 3 x 2 in 7 x
  // 7 the height is 4.67, hence 5, where truncation would give 4.
  const Case cases[] = {
      {{400, 300}, {100, 100}, {100, 75}},  {{300, 400}, {100, 100}, {75, 100}},
      {{100, 100}, {160, 90}, {90, 90}},    {{1000, 1}, {50, 50}, {50, 0}},
      {{200, 300}, {40, 50}, {33, 50}},     {{3, 2}, {7, 7}, {7, 5}},
  };
  for (const Case& c : cases) {
    const TSize got = FitSize(c.size.Width, c.size.Height, c.box.Width, c.box.Height);
    EXPECT_EQ(got.Width, c.want.Width) << c.size.Width << "x" << c.size.Height;
    EXPECT_EQ(got.Height, c.want.Height) << c.size.Width << "x" << c.size.Height;
  }
  // A thin picture keeps at least one pixel.
  const TSize thin = FitSize1(TSize{10000, 1}, TSize{50, 50});
  EXPECT_EQ(thin.Height, 1);
  // The exact height is 50 / 10000 = 0.005, which rounds to 0: the minimum of one pixel belongs to
  // FitSize1, not to FitSize.
  EXPECT_EQ(FitSize(10000, 1, 50, 50).Height, 0);
}

TEST_F(ThumbnailPictures, EachKindOfRequestGetsItsPicture) {
  testsupport::WriteFile(Dir + "/red.bmp", Bmp(40, 20, 255, 0, 0));
  testsupport::WriteFile(Dir + "/broken.bmp", "BM this is not a bitmap");
  testsupport::WriteFile(Dir + "/notes.txt", "text");
  // A header that claims 60000 x 60000 pixels over a few bytes of data.
  testsupport::WriteFile(Dir + "/huge.bmp", Bmp(2, 2, 0, 0, 255, 60000, 60000));
  struct Case {
    const char* name;
    bool fromFile;
    TSize size;
    TSize want;
    bool grey;
    TSize source;
  };
  // A square icon in a 30 x 40 box is limited by the width and comes out 30 x 30, while the grey
  // box for an unknown icon name fills the whole 50 x 20. SourceSize is set only for the picture
  // that decodes, so huge.bmp ends up just like broken.bmp.
  const Case cases[] = {
      {"red.bmp", true, {30, 30}, {30, 15}, false, {40, 20}},
      {"broken.bmp", true, {30, 40}, {30, 30}, false, {0, 0}},  // the picture icon
      {"huge.bmp", true, {30, 40}, {30, 30}, false, {0, 0}},
      {"notes.txt", true, {24, 24}, {24, 24}, false, {0, 0}},
      {"missing.bmp", true, {24, 24}, {24, 24}, false, {0, 0}},
      {"video", false, {50, 20}, {20, 20}, false, {0, 0}},
      {"no-such-icon", false, {50, 20}, {50, 20}, true, {0, 0}},
  };
  for (const Case& c : cases) {
    auto r = Load(c.name, c.size, c.fromFile);
    ASSERT_NE(r->Picture, nullptr) << c.name;
    EXPECT_EQ(r->Picture->Width(), c.want.Width) << c.name;
    EXPECT_EQ(r->Picture->Height(), c.want.Height) << c.name;
    EXPECT_EQ(IsGreyBox(r->Picture), c.grey) << c.name;
    EXPECT_EQ(r->SourceSize.Width, c.source.Width) << c.name;
    EXPECT_EQ(r->SourceSize.Height, c.source.Height) << c.name;
  }
  auto red = Load("red.bmp", {30, 30});
  EXPECT_EQ(PixelAt(red->Picture, 15, 7), 0xFFFF0000u);
}

TEST_F(ThumbnailPictures, AFolderWithoutPicturesShowsOnlyBackAndFront) {
  const auto redPixels = [](TImage* image) {
    int32_t n = 0;
    for (int32_t y = 0; y < image->Height(); ++y)
      for (int32_t x = 0; x < image->Width(); ++x) {
        const uint32_t p = PixelAt(image, x, y);
        n += (p >> 24) == 255 && ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) < 40 && (p & 0xFF) < 40;
      }
    return n;
  };
  std::filesystem::create_directories(Dir + "/empty");
  std::filesystem::create_directories(Dir + "/bare");
  // A folder named like a picture file sits beside the two real pictures, and the red photo must
  // still show.
  std::filesystem::create_directories(Dir + "/photos/sub.bmp");
  testsupport::WriteFile(Dir + "/empty/readme.txt", "");
  testsupport::WriteFile(Dir + "/photos/a.bmp", Bmp(60, 40, 255, 0, 0));
  testsupport::WriteFile(Dir + "/photos/b.bmp", Bmp(40, 40, 0, 0, 255));
  auto empty = Load("empty", {100, 100});
  auto bare = Load("bare", {100, 100});
  auto photos = Load("photos", {100, 100});
  testsupport::WritePng(photos->Picture->GetBitmap(), "folder-with-photo");
  testsupport::WritePng(empty->Picture->GetBitmap(), "folder-empty");
  ASSERT_TRUE(empty->Picture && bare->Picture && photos->Picture);
  EXPECT_EQ(empty->Picture->Width(), 100);
  EXPECT_EQ(empty->Picture->Height(), 100);
  EXPECT_EQ(redPixels(empty->Picture), 0);
  EXPECT_GT(redPixels(photos->Picture), 100);
  // A folder holding only a text file must look exactly like an empty one. The check is fatal, so
  // one difference does not bring thousands of messages.
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x)
      ASSERT_EQ(PixelAt(empty->Picture, x, y), PixelAt(bare->Picture, x, y)) << x << "," << y;
  // The folder's back shows where the front does not reach; corners stay clear.
  EXPECT_EQ(PixelAt(empty->Picture, 0, 0) >> 24, 0u);
  EXPECT_EQ(PixelAt(empty->Picture, 50, 30) >> 24, 255u);
  // Without the built-in pictures there is no folder picture: the grey box.
  DoneThumbnailPictures();
  auto none = Load("empty", {20, 20});
  EXPECT_TRUE(IsGreyBox(none->Picture));
}

// The pool without a loader: ordering and merging of requests.
TEST(ImageTaskPool, RepeatedKeysMergeAndUrgentRequestsGoFirst) {
  auto pool = MakeRef<TImageTaskPool>();
  const auto keys = [&] {
    std::string s;
    for (int32_t i = 0; i < pool->PendingCount(); ++i) s += UnicodeToUtf8(pool->PendingAt(i)->Key);
    return s;
  };
  pool->Add(u"a", u"/one", TSize{10, 10}, true, false);
  pool->Add(u"b", u"/two", TSize{10, 10}, true, false);
  pool->Add(u"c", u"/three", TSize{10, 10}, true, false);
  // A repeated key does not queue a second request: name, size and source are replaced by the
  // newest ones, and without the urgent flag the entry keeps its place.
  EXPECT_TRUE(pool->Add(u"a", u"/one-again", TSize{20, 30}, false, false));
  EXPECT_EQ(keys(), "abc");
  EXPECT_EQ(pool->PendingAt(0)->FileName, u"/one-again");
  EXPECT_EQ(pool->PendingAt(0)->Size.Width, 20);
  EXPECT_EQ(pool->PendingAt(0)->Size.Height, 30);
  EXPECT_FALSE(pool->PendingAt(0)->FromFile);
  // Urgent moves an entry that is already waiting to the front. The next urgent one goes before
  // it, so the latest urgent request comes first.
  pool->Add(u"c", u"/three", TSize{10, 10}, true, true);
  EXPECT_EQ(keys(), "cab");
  pool->Add(u"d", u"/four", TSize{10, 10}, true, true);
  EXPECT_EQ(keys(), "dcab");
  EXPECT_TRUE(pool->Remove(u"a"));
  EXPECT_FALSE(pool->Remove(u"a"));
  EXPECT_EQ(keys(), "dcb");
  EXPECT_FALSE(pool->Feed(nullptr));
  EXPECT_EQ(pool->FindCached(u"video", TSize{10, 10}), nullptr);
}

class ImageLoaderWorker : public ThumbnailPictures {
 protected:
  void SetUp() override {
    ThumbnailPictures::SetUp();
    A = testsupport::FreshApplication();
  }
  void TearDown() override {
    DoneWinApplicationUnit();
    ThumbnailPictures::TearDown();
  }
  TWinApplication* A = nullptr;
};

TEST_F(ImageLoaderWorker, ResultsArriveOnTheUserInterfaceThreadInPriorityOrder) {
  for (int i = 0; i < 4; ++i) testsupport::WriteFile(Dir + "/" + std::to_string(i) + ".bmp", Bmp(8, 8, 0, 200, 0));
  std::vector<std::string> seen;
  const auto ui = std::this_thread::get_id();
  bool offThread = false;
  TImageTaskPoolEx* pool = CreateImageTaskPool([&](uint32_t id, TThreadImageData* r) {
    offThread |= std::this_thread::get_id() != ui;
    EXPECT_EQ(id, 0u);
    EXPECT_NE(r->Picture, nullptr);
    seen.push_back(UnicodeToUtf8(r->Key));
  });
  // Paused so that the worker cannot take k0 before the urgent k2 is queued; otherwise the order
  // would depend on timing.
  pool->SetPaused(true);
  for (int i = 0; i < 4; ++i)
    pool->Add(U("k" + std::to_string(i)), U(Dir + "/" + std::to_string(i) + ".bmp"), TSize{16, 16}, true, false);
  pool->Add(u"k2", U(Dir + "/2.bmp"), TSize{16, 16}, true, true);
  EXPECT_EQ(pool->PendingCount(), 4);
  pool->SetPaused(false);
  EXPECT_TRUE(testsupport::PumpUntil(A, [&] { return seen.size() == 4; }, 20));
  EXPECT_EQ(seen, (std::vector<std::string>{"k2", "k0", "k1", "k3"}));
  EXPECT_FALSE(offThread);
  TRefObject::Release(pool);
}

// The square icon is 24 x 24 in a 32 x 24 box and in a 24 x 40 box alike. The second request
// therefore finds the first one's picture although the boxes differ, and both results are the same
// TImage.
TEST_F(ImageLoaderWorker, AnIconAlreadyMadeIsAnsweredFromTheCacheWithoutTheWorker) {
  int results = 0;
  TImage* first = nullptr;
  TImage* second = nullptr;
  TImageTaskPoolEx* pool = CreateImageTaskPool([&](uint32_t, TThreadImageData* r) {
    ++results;
    (results == 1 ? first : second) = r->Picture;
  });
  pool->Add(u"one", u"video", TSize{32, 24}, false, false);
  ASSERT_TRUE(testsupport::PumpUntil(A, [&] { return results == 1; }, 20));
  EXPECT_NE(pool->FindCached(u"video", TSize{24, 24}), nullptr);
  pool->Add(u"two", u"video", TSize{24, 40}, false, false);
  // No message has been pumped since the Add, so this result did not wait for a posted one.
  EXPECT_EQ(results, 2);  // delivered within Add
  EXPECT_EQ(first, second);
  TRefObject::Release(pool);
}

TEST_F(ImageLoaderWorker, PostsStayAtTenASecondAndFreeingThePoolDoesNotWaitForTheRest) {
  // 200 small pictures take far less than 100 ms each to make: the post
  // interval alone limits the pace.
  const std::string folder = Dir + "/many";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 200; ++i) testsupport::WriteFile(folder + "/" + std::to_string(i) + ".bmp", Bmp(4, 4, 9, 9, 9));
  int results = 0;
  TImageTaskPoolEx* pool = CreateImageTaskPool([&](uint32_t, TThreadImageData*) { ++results; });
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i)
    pool->Add(U(std::to_string(i)), U(folder + "/" + std::to_string(i) + ".bmp"), TSize{8, 8}, true, false);
  testsupport::PumpUntil(A, [] { return false; }, 1.5);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(results, 1);
  // One post per 100 ms, plus one because the first need not wait: after 1500 ms at most 16 of the
  // 200 may have come. A slow machine lengthens the measured time and raises the bound with it.
  EXPECT_LE(results, elapsed / 100 + 1) << elapsed << " ms";
  // Many requests must still be waiting here, so that the pool is released with work left.
  EXPECT_GT(pool->PendingCount(), 100);
  const int before = results;
  TRefObject::Release(pool);
  // Nothing arrives after the pool is gone.
  testsupport::PumpUntil(A, [] { return false; }, 0.3);
  EXPECT_EQ(results, before);
}

}  // namespace
