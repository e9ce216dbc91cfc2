/*
 * Checks how images are loaded, stored and served at different sizes and formats. Three fake
 * loaders share LoadAs, which accepts a tiny made-up file format and returns a TTestStore that
 * paints a gradient as level 0. The tests load such bytes by name, stream or file, then ask the
 * store for levels and watch which bitmaps are made, shared or freed. Calls and LevelLoads record
 * what the loaders and the store did; the fixture clears both before each of its tests and takes
 * its loaders out afterwards. The closing tests cover mip level choice and the global load
 * callback modes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/io/tqStream.h"
#include "core/text/tqUnicode.h"
#include "host/priority/HostPriority.h"
#include "imaging/SysImage.h"
#include "imaging/tqImage.h"
#include "imaging/zqLoadCallBack.h"
#include "tests/support/TestSupport.h"

namespace {

// Test images: "TST" + a byte naming the loader that may take it + width +
// height + alpha flag. Level 0 is a gradient; loads are counted.
std::string TestImageBytes(char loader, int w, int h, bool alpha) {
  // Width and height take one byte each, which makes seven bytes in all, just what LoadAs reads.
  return std::string("TST") + loader + static_cast<char>(w) + static_cast<char>(h) + static_cast<char>(alpha ? 1 : 0);
}

// Atomic because one test asks for levels from several threads at once.
std::atomic<int> LevelLoads{0};
std::vector<std::string> Calls;  // loaders asked, in order

// Decodes level 0 only. Blue holds x * 10 and green y * 10, so a test can tell from a pixel's
// colour where it came from.
class TTestStore : public TSysBitmapStore {
 public:
  TTestStore(const String& name, const TSize& size, TPixelFormat* format, const TImageLoadCallback& cb)
      : TSysBitmapStore(name, size, format, cb), Decoded(size) {}
  // Kept apart from Params.Size, which a load callback may swap for an image that is turned after
  // decoding.
  TSize Decoded;  // the size the codec decodes, before any turn
  void LoadLevel(TLevelBitmap& Item, int32_t Level) override {
    // Leaves Item empty for the smaller levels, which the store then makes by halving; LevelLoads
    // therefore counts real decodes.
    if (Level != 0) return;
    ++LevelLoads;
    TSysBitmap* b = NewSysBitmapOfSize(Decoded, Params.PixelFormat);
    for (int y = 0; y < b->Height; ++y)
      for (int x = 0; x < b->Width; ++x) {
        uint8_t* p = b->PixelAddress(x, y);
        p[0] = static_cast<uint8_t>(x * 10);
        p[1] = static_cast<uint8_t>(y * 10);
        p[2] = 100;
        // A 24-bit pixel has no fourth byte; writing one would hit the next pixel or run past the
        // row.
        if (b->BytesPerPixel() == 4) p[3] = 255;
      }
    Item.Bitmap = b;
    // Hands the new bitmap over to the level, which has to free it.
    Item.Owned = true;
  }
};

// Follows the loader contract: on a match it returns a store and releases the stream if it was
// handed over; otherwise it returns null and leaves the stream as it found it.
TBitmapStore* LoadAs(char name, TStream* s, const String& fileName, bool ownsStream, TImageLoadCallback& cb) {
  // Noted before the signature is checked, so loaders that decline are listed too.
  Calls.push_back(std::string(1, name));
  const int64_t pos = s->GetPosition();
  uint8_t head[7] = {};
  if (s->Read(head, 7, 7) != 7 || head[0] != 'T' || head[1] != 'S' || head[2] != 'T' || head[3] != name) {
    // The next loader reads from the same stream and would miss the signature if the position
    // stayed moved.
    s->SetPosition(pos);
    return nullptr;
  }
  auto* store = new TTestStore(fileName, TSize{head[4], head[5]}, head[6] ? pfA8R8G8B8() : pfR8G8B8(), cb);
  if (ownsStream) TRefObject::Free(s);
  return store;
}

TBitmapStore* LoaderA(TStream* s, const String& f, bool o, TImageLoadCallback& c) { return LoadAs('A', s, f, o, c); }
TBitmapStore* LoaderB(TStream* s, const String& f, bool o, TImageLoadCallback& c) { return LoadAs('B', s, f, o, c); }
TBitmapStore* LoaderP(TStream* s, const String& f, bool o, TImageLoadCallback& c) { return LoadAs('P', s, f, o, c); }

class ImageStores : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stray blank, the star, the missing dot and the capitals are deliberate: the tests reach
    // these loaders through ".tst" all the same.
    RegisterImageLoader(LoaderA, {u" *.tst", u"two"});
    RegisterImageLoader(LoaderB, {u".TST"});
    RegisterImageLoader(LoaderP, {u"png"});
    Calls.clear();
    LevelLoads = 0;
  }
  void TearDown() override {
    UnregisterImageLoader(LoaderA);
    UnregisterImageLoader(LoaderB);
    UnregisterImageLoader(LoaderP);
    // The default callback is global; left in place, it would turn the images of later tests as
    // well.
    DefaultImageLoadCallback() = nullptr;
  }
  static TRefPtr<TImage> Load(const std::string& bytes, const String& name) {
    return TRefPtr<TImage>::Adopt(LoadImageFromData(bytes, name));
  }
  // Only this test's loaders: other units may have registered theirs.
  static std::vector<std::string> OurCalls() {
    std::vector<std::string> out;
    for (const auto& c : Calls)
      if (c == "A" || c == "B" || c == "P") out.push_back(c);
    return out;
  }
};

TEST_F(ImageStores, ExtensionsChooseTheLoaders) {
  // Blanks and the star go and a leading dot is added where it is missing, so a lone "*" ends up
  // as ".".
  EXPECT_EQ(NormalizeExtension(u" *.tst"), u".tst");
  EXPECT_EQ(NormalizeExtension(u"tst"), u".tst");
  EXPECT_EQ(NormalizeExtension(u"*"), u".");

  auto img = Load(TestImageBytes('B', 3, 2, false), u"/x/pic.tst");
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(OurCalls(), (std::vector<std::string>{"A", "B"}));  // A declined and put the stream back
  EXPECT_EQ(img->Width(), 3);
  EXPECT_EQ(img->Params.FileName, u"/x/pic.tst");

  Calls.clear();
  EXPECT_EQ(Load(TestImageBytes('P', 3, 2, false), u"pic.tst"), nullptr);  // only loaders of ".tst" asked
  EXPECT_EQ(OurCalls(), (std::vector<std::string>{"A", "B"}));

  Calls.clear();
  // A name without an extension rules no loader out, so P gets its turn after A and B have
  // declined.
  EXPECT_NE(Load(TestImageBytes('P', 3, 2, false), u"noext"), nullptr);  // every loader, in order
  EXPECT_EQ(OurCalls(), (std::vector<std::string>{"A", "B", "P"}));
}

TEST_F(ImageStores, BmpNamesWithPngData) {
  // PNG data under ".bmp" goes to the loaders of ".png"; under ".BMP" no
  // signature test is made.
  std::string png = "\x89PNG\r\n\x1a\n";
  // A now stands for ".bmp" too, so its absence from the first list shows that the PNG signature
  // overruled the name. The second load finds A under ".BMP", so the loader lookup ignores case.
  RegisterImageLoader(LoaderA, {u"bmp"});
  auto img = Load(png + "rest", u"a.bmp");
  EXPECT_EQ(img, nullptr);
  EXPECT_EQ(OurCalls(), (std::vector<std::string>{"P"}));
  Calls.clear();
  Load(png + "rest", u"a.BMP");
  EXPECT_EQ(OurCalls(), (std::vector<std::string>{"A"}));
}

TEST_F(ImageStores, StreamReferences) {
  TRefPtr<TStringStream> s = MakeRef<TStringStream>(TestImageBytes('A', 2, 2, false));
  TRefPtr<TImage> img = TRefPtr<TImage>::Adopt(LoadImageFromStream(s.get(), u"a.tst"));
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(s->RefCount(), 1);  // not taken over
  TRefPtr<TStringStream> bad = MakeRef<TStringStream>(std::string("nothing"));
  // The call below takes over one reference. This extra one keeps the stream alive so that its
  // count and position can be read afterwards.
  TRefObject::AddRef(bad.get());
  EXPECT_EQ(CreateImageFromStream(bad.get(), u"a.tst", true), nullptr);
  EXPECT_EQ(bad->RefCount(), 1);  // the owned reference was dropped
  EXPECT_EQ(bad->GetPosition(), 0);
}

TEST_F(ImageStores, FilesAndMissingFiles) {
  const std::string dir = testsupport::MakeTempDir("img");
  testsupport::WriteFile(dir + "/p.tst", TestImageBytes('A', 5, 4, true));
  auto img = TRefPtr<TImage>::Adopt(LoadImageFromFile(Utf8ToUnicode(dir + "/p.tst")));
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->Height(), 4);
  EXPECT_EQ(LoadImageFromFile(Utf8ToUnicode(dir + "/missing.tst")), nullptr);
}

TEST_F(ImageStores, LevelsHalveAndAreCachedPerFormatAndClass) {
  auto img = Load(TestImageBytes('A', 7, 5, true), u"a.tst");
  ASSERT_NE(img, nullptr);
  TBitmapStore* store = img->Store;
  TBitmap* l0 = store->GetBitmap(0, pfA8R8G8B8(), TSysBitmap::ClassInfo());
  ASSERT_NE(l0, nullptr);
  EXPECT_EQ(store->GetBitmap(0, pfA8R8G8B8(), TSysBitmap::ClassInfo()), l0);
  EXPECT_EQ(img->GetBitmap(), l0);
  // Sizes are halved and rounded up: 7x5 gives 4x3, then 2x2, then 1x1.
  const TSize sizes[] = {{7, 5}, {4, 3}, {2, 2}, {1, 1}};
  for (int level = 1; level < 4; ++level) {
    TBitmap* b = store->GetBitmap(level, pfA8R8G8B8(), TSysBitmap::ClassInfo());
    ASSERT_NE(b, nullptr) << level;
    EXPECT_EQ(b->GetSize(), sizes[level]) << level;
    EXPECT_EQ(b->PixelFormat, pfA8R8G8B8());
    EXPECT_EQ(store->GetBitmap(level, pfA8R8G8B8(), TSysBitmap::ClassInfo()), b);
  }
  EXPECT_EQ(LevelLoads.load(), 1);  // one decode; the rest by halving
  // The premultiplied working bitmaps are cached on their levels too.
  TBitmap* pm = store->GetBitmap(2, pfA8r8g8b8(), TSysBitmap::ClassInfo());
  EXPECT_EQ(pm->PixelFormat, pfA8r8g8b8());
  // Another format of a level: a converted clone, made once.
  TBitmap* rgb = store->GetBitmap(1, pfR8G8B8(), nullptr);
  EXPECT_EQ(rgb->PixelFormat, pfR8G8B8());
  EXPECT_EQ(store->GetBitmap(1, pfR8G8B8(), nullptr), rgb);
  // A direct bitmap is served by the wrapped bitmap of a cached wrapper.
  TBitmap* direct = store->GetBitmap(0, pfA8R8G8B8(), TDirectBitmap::ClassInfo());
  ASSERT_NE(dynamic_cast<TDirectBitmap*>(direct), nullptr);
  // The same object, not a copy: the system bitmap of level 0 wraps the direct bitmap that is
  // handed out here.
  EXPECT_EQ(direct, dynamic_cast<TSysDirectWrapper*>(l0)->Bitmap);
  EXPECT_EQ(img->GetDirectBitmap(), direct);
  EXPECT_EQ(store->GetBitmap(-1, nullptr, nullptr), nullptr);
}

TEST_F(ImageStores, HalvingDoesNotBleedTransparentColour) {
  // Opaque blue beside transparent red: the smaller level stays blue.
  TSysBitmap* b = NewSysBitmap(2, 2, pfA8R8G8B8());
  b->Row32(0)[0] = MakeFColorA(0, 0, 255, 255);
  b->Row32(0)[1] = b->Row32(1)[0] = b->Row32(1)[1] = MakeFColorA(255, 0, 0, 0);
  auto img = TRefPtr<TImage>::Adopt(WrapBitmapAsImage(b, true, u"mem"));
  TBitmap* half = img->Store->GetBitmap(1, pfA8R8G8B8(), nullptr);
  ASSERT_EQ(half->GetSize(), (TSize{1, 1}));
  uint32_t px;
  half->ReadPixels32(&px, 0, 0, 0, 1);
  EXPECT_EQ(RedOf(px), 0);
  EXPECT_GE(BlueOf(px), 250);
  // The opaque pixel counts for 3/4 in each direction, 9/16 in all, so alpha is 255 * 9 / 16 =
  // 143. Its blue stays near 255 because colours are weighted by alpha; a plain average would let
  // red in.
  EXPECT_EQ(AlphaOf(px), 255 * 9 / 16);
}

TEST_F(ImageStores, ConcurrentRequestsMakeEachLevelOnce) {
  auto img = Load(TestImageBytes('A', 40, 30, false), u"a.tst");
  // Sized in advance, so each thread writes its own slot and no lock is needed.
  std::vector<TBitmap*> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] { got[static_cast<size_t>(t)] = img->Store->GetBitmap(2, pfR8G8B8(), nullptr); });
  for (auto& th : threads) th.join();
  // Equal pointers show that all threads got the one cached bitmap, not eight equal ones.
  for (TBitmap* b : got) EXPECT_EQ(b, got[0]);
  EXPECT_EQ(LevelLoads.load(), 1);
  // 40x30 becomes 20x15 and then 10x8, with 7.5 rounded up.
  EXPECT_EQ(got[0]->GetSize(), (TSize{10, 8}));
}

TEST_F(ImageStores, WrappedBitmaps) {
  EXPECT_EQ(WrapBitmapAsImage(nullptr, true, u""), nullptr);
  // A direct bitmap: wrapped, and freed once with the store when owned.
  auto direct = MakeRef<TDirectBitmap>(3, 3, pfR8G8B8());
  // The image takes over this reference because it is told to own the bitmap; the local pointer
  // keeps the other, so the count must be 2 inside the block and 1 after it.
  TRefObject::AddRef(direct.get());
  {
    auto img = TRefPtr<TImage>::Adopt(CreateImageFromBitmap(direct.get(), true, u"d"));
    EXPECT_EQ(img->GetDirectBitmap(), direct.get());
    EXPECT_EQ(direct->RefCount(), 2);
    auto clone = TRefPtr<TImage>::Adopt(img->Clone());
    // A clone shares the store, so cached levels serve both images, and the store must outlive
    // whichever goes first.
    EXPECT_EQ(clone->Store, img->Store);
  }
  EXPECT_EQ(direct->RefCount(), 1);

  // A system bitmap the store does not own survives it.
  TRefPtr<TSysBitmap> sys = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(4, 2, pfA8R8G8B8()));
  {
    auto img = TRefPtr<TImage>::Adopt(WrapBitmapAsImage(sys.get(), false, u"s"));
    EXPECT_EQ(img->GetBitmap(), sys.get());
    // The first flag asks for alpha and the last for premultiplied colour. Only the plain alpha
    // request matches the wrapped bitmap, so only it returns that very object.
    EXPECT_EQ(img->GetSysBitmap(true, false, false), sys.get());
    EXPECT_EQ(img->GetSysBitmap(true, false, true)->PixelFormat, pfA8r8g8b8());
    EXPECT_EQ(img->GetSysBitmap(false, false, false)->PixelFormat, pfR8G8B8());
    EXPECT_NE(img->Store->GetBitmap(1, nullptr, nullptr), nullptr);
  }
  EXPECT_EQ(sys->RefCount(), 1);

  // ImageFromBitmap hands the progress callback to the store.
  int calls = 0;
  auto img = TRefPtr<TImage>::Adopt(ImageFromBitmap(NewSysBitmap(2, 2, pfR8G8B8()), true, [&](float) {
    ++calls;
    return true;
  }));
  // The bitmap is 24-bit, so asking for 32 bits makes the store convert it, and that work reports
  // progress.
  img->Store->GetBitmap(0, pfA8R8G8B8(), nullptr);
  EXPECT_GT(calls, 0);
}

TEST_F(ImageStores, TagsLiveWithTheStore) {
  auto img = Load(TestImageBytes('A', 2, 2, false), u"a.tst");
  TBitmapStore* store = img->Store;
  TList* tag = new TList;
  // The test keeps a reference of its own, so the count can still be read once the store is gone.
  TRefObject::AddRef(tag);
  store->AddTag(tag);
  EXPECT_EQ(store->FindTag<TList>(), tag);
  // Tags are looked up by class, and a TList is no TStream.
  EXPECT_EQ(store->FindTag<TStream>(), nullptr);
  EXPECT_TRUE(store->RemoveTag(tag));
  // The tag has already left the store, so a second removal finds nothing.
  EXPECT_FALSE(store->RemoveTag(tag));
  store->AddTag(tag);
  img->GetTags()->Add(new TList);
  img.reset();
  EXPECT_EQ(tag->RefCount(), 1);  // the store freed its reference
  TRefObject::Free(tag);
}

TEST_F(ImageStores, LoadCallbackTurnsTheImage) {
  // The callback sees the parameters before any level is made. It has to swap the sides itself,
  // since Params.Size must describe the turned image, and the function it returns then turns the
  // decoded bitmap.
  DefaultImageLoadCallback() = [](TImageParams& p) -> TPostProcessFunc {
    std::swap(p.Size.Width, p.Size.Height);
    return ImageRotateCW;
  };
  auto img = Load(TestImageBytes('A', 3, 2, false), u"a.tst");
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->Params.Size, (TSize{2, 3}));
  auto* b = dynamic_cast<TSysBitmap*>(img->GetBitmap());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetSize(), (TSize{2, 3}));
  // Clockwise: the bottom-left source pixel (0, 1) lands at (0, 0).
  EXPECT_EQ(b->Row24(0)[0].B, 0);
  // Green is y * 10, so 10 marks source row 1; the blue of 20 below marks source column 2.
  EXPECT_EQ(b->Row24(0)[0].G, 10);
  EXPECT_EQ(b->Row24(2)[1].B, 20);  // source (2, 0)
}

TEST(ImageStoreHelpers, MipLevels) {
  // Halving goes on only while both sides stay above the wanted size. For 300, 1000 goes to 500
  // but not to 250; for 100 it reaches 125 at level 3.
  EXPECT_EQ(GetMipLevel({1000, 1000}, 300, 300), 1);
  EXPECT_EQ(GetMipLevel({1000, 1000}, 1000, 1000), 0);
  EXPECT_EQ(GetMipLevel({1000, 1000}, 100, 100), 3);
  // The short side decides: halving 200 would give exactly 100, which is no longer above the
  // wanted height.
  EXPECT_EQ(GetMipLevel({1000, 200}, 100, 100), 0);
  EXPECT_EQ(GetMipLevel({1000, 1000}, 0, 0), 10);  // stops at one pixel
  TRefObject* objects[3] = {new TList, nullptr, new TList};
  // Null entries are skipped and not counted, so three slots give 2.
  EXPECT_EQ(FreeAndNilObjects(objects, 3), 2);
  EXPECT_EQ(objects[0], nullptr);
}

// The mode is global and the steps build on each other: mode 2 raises the process priority, mode 1
// brings it back to normal, and the final 0 leaves the NoWait callback in place.
TEST(LoadCallbackModes, ModesAndPriority) {
  EXPECT_TRUE(CallLoadCallback(0.5f));
  SetLoadCallbackMode(3);
  // In mode 3 the callback returns false; in the other modes called here it returns true.
  EXPECT_FALSE(CallLoadCallback(0.5f));
  SetLoadCallbackMode(2);
  EXPECT_EQ(GetPriorityClass(), HIGH_PRIORITY_CLASS);
  EXPECT_TRUE(CallLoadCallback(0.5f));
  SetLoadCallbackMode(1);
  EXPECT_EQ(GetPriorityClass(), NORMAL_PRIORITY_CLASS);
  EXPECT_TRUE(CallLoadCallback(0.5f));
  SetLoadCallbackMode(7);  // not a mode
  // A number that is no mode is ignored, and the mode set before it stays.
  EXPECT_EQ(GetLoadCallbackMode(), 1);
  SetLoadCallbackMode(0);
  EXPECT_EQ(LoadCallback.load(), TDefCallBack::NoWait);
  EXPECT_FALSE(SetPriorityClass(12345));
}

}  // namespace
