/*
 * Exercises buttons put together from nine patches of a theme image, from the key text to the
 * finished pixels. A producer first loads its settings, then gets the patch images through a
 * loader callback and renders a requested state and size; failures come back as an image tagged
 * with an error text. The host hands out producers by name, also to several threads, and custom
 * themes take their pictures from a file accessor instead. The patch cache is shared beyond a
 * single producer, so the fixture empties it around each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/tqPixelFormat.h"
#include "content/tqBtnWizzard.h"
#include "content/tqButtonGenerator2.h"
#include "content/tqShowProducers.h"
#include "slides/objects/tqKivObjects4.h"

namespace {

// Widens byte by byte, so it suits ASCII text only.
String U(const std::string& s) { return String(s.begin(), s.end()); }

// A 30 x 20 theme image with margins 10 (sides) and 5 (top, bottom): the
// middle columns are alike in every row, so that the image is a button.
TImagePtr ThemeImage(int32_t width = 30) {
  TSysBitmap* b = NewSysBitmap(width, 20, pfA8R8G8B8());
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // Columns 10 to 19 share key 0, while column 25 gets 25 * 8 = 200 in its first channel, so a
      // side patch drawn in the wrong place shows up. At width 30 the largest values, 29 * 8 = 232
      // and 19 * 12 = 228, still fit a byte.
      const int32_t key = x >= 10 && x < 20 ? 0 : x;
      b->Row32(y)[x] = MakeFColorA(uint8_t(key * 8), uint8_t(y * 12), uint8_t(100 + key), 255);
    }
  return TImagePtr::Adopt(CreateImageFromBitmap(b, true, u"theme"));
}

// Each entry is an image name, then left, top, right and bottom, with right and bottom exclusive.
// The columns add up as 10 + 10 + 10 = 30 and the rows as 5 + 10 + 5 = 20, the size of ThemeImage.
const char* kTheme =
    "[NormalState]\n"
    "LeftTop=img.png,0,0,10,5\nTop=img.png,10,0,20,5\nRightTop=img.png,20,0,30,5\n"
    "Right=img.png,20,5,30,15\nRightBottom=img.png,20,15,30,20\nBottom=img.png,10,15,20,20\n"
    "LeftBottom=img.png,0,15,10,20\nLeft=img.png,0,5,10,15\nCenter=img.png,10,5,20,15\n"
    "[TextParams]\nColor=#FF0000\nBtnOffset=12.5\nBtnMinWidth=80\nFiltering=bilinear\n";

TSysBitmap* Bits(const TImagePtr& image) {
  return dynamic_cast<TSysBitmap*>(image->Store->GetBitmap(0, pfA8R8G8B8(), TSysBitmap::ClassInfo()));
}

// An empty result also comes from a null image, so a test that expects success has to check the
// image itself as well.
String ErrorOf(const TImagePtr& image) {
  auto* tag = image && image->Store ? image->Store->FindTag<TButtonErrorTag>() : nullptr;
  return tag ? tag->Text : String();
}

class ButtonTest : public ::testing::Test {
 protected:
  // Without this, patches or remembered misses of an earlier test could answer for the loader and
  // spoil the counts in Loads.
  void SetUp() override { ClearButtonPatchCache(); }
  void TearDown() override { ClearButtonPatchCache(); }
  // Counts every call of the loader, including those that return null.
  std::atomic<int32_t> Loads{0};
  // The loader reads this member when it is called, so a test can swap the image before it makes a
  // button.
  TImagePtr Image = ThemeImage();
  TRefPtr<TKivButtonProducer> Producer(const String& name) {
    auto p = MakeRef<TKivButtonProducer>(name, [this](const String& key) -> TImagePtr {
      ++Loads;
      // The 8 is the length of "\img.png"; the key must have something in front of the backslash
      // too.
      return key.size() > 8 && key.substr(key.size() - 8) == u"\\img.png" ? Image : nullptr;
    }, nullptr);
    EXPECT_TRUE(p->LoadSettings(kTheme));
    return p;
  }
};

}  // namespace

TEST(ButtonKeys, KeysAndPatchEntries) {
  EXPECT_EQ(MakeButtonKey(1, 300, 0, 0, 0, u"Crystal"), U("Button: 1:300:0:0:0:Crystal"));
  String name;
  int32_t s, w, h, sa, l;
  // The name is the last field and takes the rest of the text, so its own colon does not split it.
  ASSERT_TRUE(ParseButtonKeyText(MakeButtonKey(2, 120, -30, 40, 5, u"a:b\\c"), name, s, w, h, sa, l));
  EXPECT_EQ(name, U("a:b\\c"));
  EXPECT_EQ(s, 2);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, -30);
  EXPECT_EQ(l, 5);
  // A field that is no number reads as 0 and absent fields are 0 or empty, yet the key is still
  // accepted; only a foreign prefix is refused.
  ASSERT_TRUE(ParseButtonKeyText(U("Button: x:10"), name, s, w, h, sa, l));
  EXPECT_EQ(s, 0);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(name, String());
  EXPECT_FALSE(ParseButtonKeyText(U("Shadow: 1"), name, s, w, h, sa, l));

  struct Case {
    const char* Text;
    const char* Name;
    int32_t L, T, R, B;
  } cases[] = {{"img.png,1,2,3,4", "img.png", 1, 2, 3, 4},
               {"img.png, 1 ,x,3", "img.png", 1, 0, 3, 0},
               {"", "", 0, 0, 0, 0},
               {"only", "only", 0, 0, 0, 0}};
  // Numbers may have spaces around them, and unreadable or missing ones become 0: " 1 ,x,3" gives
  // 1, 0, 3, 0.
  for (const Case& c : cases) {
    const TBtnIniString e = ParseBtnIniString(U(c.Text));
    EXPECT_EQ(e.ImageName, U(c.Name)) << c.Text;
    EXPECT_EQ(e.Left, c.L) << c.Text;
    EXPECT_EQ(e.Top, c.T) << c.Text;
    EXPECT_EQ(e.Right, c.R) << c.Text;
    EXPECT_EQ(e.Bottom, c.B) << c.Text;
  }
}

TEST_F(ButtonTest, ThemeValuesAndTheImageOwnWidth) {
  TRefPtr<TKivButtonProducer> p = Producer(u"Crystal");
  const TButtonTheme t = p->GetTheme();
  EXPECT_EQ(t.Width, 30);
  EXPECT_EQ(t.Height, 20);
  EXPECT_EQ(t.Filtering, 1);
  EXPECT_FLOAT_EQ(t.CaptionMargin, 12.5f);
  EXPECT_FLOAT_EQ(t.MinWidth, 80);
  // Height 0 asks for the theme's own height, 20. At the own width of 30 nothing is stretched, so
  // each pixel must equal its source.
  TImagePtr b = p->MakeButton(0, false, 30, 0, 0, 0);
  ASSERT_TRUE(b);
  EXPECT_EQ(ErrorOf(b), String());
  EXPECT_EQ(b->Params.FileName, U("Button: 0:30:0:0:0:Crystal"));
  TSysBitmap* out = Bits(b);
  TSysBitmap* in = Bits(Image);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) ASSERT_EQ(out->Row32(y)[x], in->Row32(y)[x]) << x << "," << y;
}

TEST_F(ButtonTest, WiderAndTooNarrowButtons) {
  TRefPtr<TKivButtonProducer> p = Producer(u"Crystal");
  TImagePtr wide = p->MakeButton(0, false, 50, 0, 0, 0);
  TSysBitmap* out = Bits(wide);
  TSysBitmap* in = Bits(Image);
  ASSERT_EQ(out->Width, 50);
  // Of the 50 columns the sides keep 10 each and the middle fills 30. Column 25 may be compared
  // with any source column from 10 to 19, as they are alike.
  for (int32_t y = 0; y < 20; ++y) {
    EXPECT_EQ(out->Row32(y)[3], in->Row32(y)[3]);
    EXPECT_EQ(out->Row32(y)[25], in->Row32(y)[12]);   // stretched middle
    EXPECT_EQ(out->Row32(y)[45], in->Row32(y)[25]);   // right side moved by 20
  }
  // Below the two side margins the width is clamped to them.
  TImagePtr narrow = p->MakeButton(0, false, 5, 0, 0, 0);
  // 10 + 10 = 20 leaves no middle, so the right side starts at column 10 and output column 15 is
  // source column 25.
  ASSERT_EQ(Bits(narrow)->Width, 20);
  EXPECT_EQ(Bits(narrow)->Row32(7)[15], in->Row32(7)[25]);
  // One shared image per key: the loader was asked once.
  EXPECT_EQ(Loads.load(), 1);
}

TEST_F(ButtonTest, ColourShiftsRecolourTheButton) {
  TRefPtr<TKivButtonProducer> p = Producer(u"Crystal");
  TImagePtr grey = p->MakeButton(0, false, 30, 0, -100, 0);
  ASSERT_EQ(ErrorOf(grey), String());
  // The source pixel has the channels 24, 120 and 103, so equal low bytes can only come from the
  // shift of -100.
  const uint32_t v = Bits(grey)->Row32(10)[3];
  EXPECT_EQ(v & 0xFF, (v >> 8) & 0xFF);
  EXPECT_EQ(v >> 24, 255u);
  EXPECT_EQ(grey->Params.FileName, U("Button: 0:30:0:-100:0:Crystal"));
}

TEST_F(ButtonTest, WrongOrMissingPatchImagesGiveTheErrorImage) {
  // The patches need 30 columns; an image of 29 is refused, not stretched to fit.
  Image = ThemeImage(29);
  TRefPtr<TKivButtonProducer> narrow = Producer(u"Narrow");
  EXPECT_EQ(ErrorOf(narrow->MakeButton(0, false, 40, 0, 0, 0)), U("Incorrect Image: img.png"));
  Image = nullptr;
  TRefPtr<TKivButtonProducer> missing = Producer(u"Missing");
  EXPECT_EQ(ErrorOf(missing->MakeButton(0, false, 40, 0, 0, 0)), U("Incorrect Image: img.png"));
  const int32_t asked = Loads.load();
  // Width 41 makes a new button key, so a stored button of width 40 cannot answer for the patch
  // image.
  missing->MakeButton(0, false, 41, 0, 0, 0);
  EXPECT_EQ(Loads.load(), asked);  // the miss is remembered
  // An unloaded theme has no size: error too.
  TKivButtonProducer empty(u"Empty", nullptr, nullptr);
  EXPECT_FALSE(empty.IsReady());
  EXPECT_EQ(ErrorOf(empty.MakeButton(0, false, 40, 0, 0, 0)), U("Incorrect Image: "));
}

TEST_F(ButtonTest, PatchRectanglesOutsideTheImageAreClipped) {
  TImagePtr image = Image;
  TKivButtonProducer p(u"Wild", [image](const String&) { return image; }, nullptr);
  // LeftTop spans 4294967295 columns, more than an int32_t can hold, while Right has no height and
  // Bottom no width. Center spills over all four edges of the 30 x 20 image.
  ASSERT_TRUE(p.LoadSettings(
      "[NormalState]\nRight=x,-2000000000,0,30,0\nBottom=x,0,-2000000000,0,20\n"
      "Left=x,0,-5,2000000000,2000000000\nCenter=x,-7,-7,99,99\nLeftTop=x,-2147483648,0,2147483647,20\n"));
  TImagePtr b = p.MakeButton(0, false, 40, 0, 0, 0);
  ASSERT_TRUE(b);
  EXPECT_EQ(ErrorOf(b), String());
  EXPECT_EQ(b->Height(), 20);
}

TEST_F(ButtonTest, HostKeepsOneProducerPerNameAndRendersFromManyThreads) {
  TImagePtr image = Image;
  TKivButtonProducerHost host([image](const String&) { return image; }, nullptr);
  TRefPtr<TButtonProducer> a = host.GetProducer(u"A"), b = host.GetProducer(u"B");
  EXPECT_EQ(host.GetProducer(u"A"), a);
  EXPECT_FALSE(a == b);
  ASSERT_TRUE(a->LoadSettings(kTheme));
  ASSERT_TRUE(b->LoadSettings(kTheme));
  std::atomic<int32_t> good{0};
  std::vector<std::thread> threads;
  for (int32_t i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Four threads share each producer and ask for the same widths 30 to 39, so equal keys are
      // requested concurrently. The index is captured by value because the loop changes it while
      // threads run.
      TRefPtr<TButtonProducer> p = i % 2 ? a : b;
      for (int32_t k = 0; k < 10; ++k) {
        TImagePtr img = p->RenderState(0, false, 0, TSize{30 + k, 0});
        if (img && ErrorOf(img).empty() && img->Width() == 30 + k) ++good;
      }
    });
  // The threads use locals by reference, so they must end before the count is read or the test
  // returns. 8 threads * 10 widths = 80.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 80);

  TShowProducerServices services;
  TButtonKeyParts parts;
  ASSERT_TRUE(services.ParseButtonKey(U("Button: 1:300:0:0:0:Crystal"), parts));
  EXPECT_EQ(parts.ProducerName, U("Crystal"));
  EXPECT_EQ(parts.State, 1);
  EXPECT_EQ(parts.Size.Width, 300);
}

namespace {

// Renders "CustomBtn:" keys with a parameter-theme generator.
class TCustomAccessor : public TFileAccessor {
 public:
  int32_t Asked = 0;
  TImagePtr GetImage(const String& key) override {
    ++Asked;
    // A fresh generator each time: the key alone has to carry both state and theme.
    TKivButtonGenerator g;
    return g.RenderCustomKey(key);
  }
  bool ReadSourceFile(const String&, std::string&) override { return false; }
  TRefPtr<TRefObject> RegisterKeyLoader(TKeyLoaderFunc) override { return nullptr; }
};

}  // namespace

TEST_F(ButtonTest, GeneratedThemesAreStretchedNinePatches) {
  TCustomAccessor accessor;
  TKivButtonProducerHost host(nullptr, nullptr);
  TRefPtr<TButtonProducer> p = host.GetProducer(u"CustomBtn:{}");
  ASSERT_TRUE(p->LoadCustom(u"{}", &accessor));
  // One request for each of the generator's states: None, Hot and Pressed.
  EXPECT_EQ(accessor.Asked, 3);
  auto* k = static_cast<TKivButtonProducer*>(p.get());
  EXPECT_EQ(k->Name, U("CustomBtn:{}"));
  EXPECT_TRUE(p->IsReady());
  const TButtonTheme t = p->GetTheme();
  EXPECT_EQ(t.Width, 1202);
  EXPECT_EQ(t.Height, 402);
  EXPECT_FLOAT_EQ(t.CaptionMargin, 50);
  EXPECT_FLOAT_EQ(t.MinWidth, 100);
  TImagePtr same = p->RenderState(0, true, 0, TSize{1202, 0});
  TSysBitmap* a = Bits(same);
  TSysBitmap* b = Bits(k->StateImages[0]);
  // Steps of 7 and 5 sample 58 * 241 = 13978 pixels instead of all 483204.
  for (int32_t y = 0; y < 402; y += 7)
    for (int32_t x = 0; x < 1202; x += 5) ASSERT_EQ(a->Row32(y)[x], b->Row32(y)[x]) << x << "," << y;
  TImagePtr small = p->RenderState(0, true, 0, TSize{300, 0});
  TSysBitmap* c = Bits(small);
  ASSERT_EQ(c->Width, 300);
  EXPECT_EQ(c->Row32(200)[150], b->Row32(200)[600]);  // the grey middle
  EXPECT_EQ(c->Row32(1)[1], b->Row32(1)[1]);          // corners kept
  // The right margin of 2 is copied unscaled, so output columns 298 and 299 are source columns
  // 1200 and 1201.
  EXPECT_EQ(c->Row32(400)[299], b->Row32(400)[1201]);
  // "{}" is a theme of empty states: no radius, no border, so the margins
  // are 0 and 2 (the image is 2 pixels wider than the design); narrower
  // widths are clamped to them.
  EXPECT_EQ(k->GetTheme().Width, 1202);
  TImagePtr narrow = p->RenderState(0, true, 0, TSize{1, 0});
  EXPECT_EQ(ErrorOf(narrow), String());
  // The requested width 1 is raised to 0 + 2.
  EXPECT_EQ(narrow->Width(), 2);
}
