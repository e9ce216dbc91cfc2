/*
 * Checks the parsers for property values and sized text keys, then a slide host surrounded by
 * fakes. The fixture installs the fake services, builds the host and removes the services again,
 * so the host works with what it took while being built. The host registers a loader with the
 * accessor, and a key passed to GetImage goes through it to the host, which picks a producer by
 * the prefix of the key. The fakes answer with solid pictures whose size or colour tells where
 * they came from.
 */
#include <gtest/gtest.h>

#include <map>

#include "SlideTestUtil.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "slides/objects/tqKivPropTexts.h"
#include "slides/objects/tqKivSlideHost.h"

using namespace slidetest;

namespace {

TImagePtr SolidPicture(int32_t w, int32_t h, TFColorA color, const String& name) {
  TSysBitmap* b = NewSysBitmap(w, h, pfA8R8G8B8());
  b->FillRect(TRect{0, 0, w, h}, color);
  return TImagePtr::Adopt(CreateImageFromBitmap(b, true, name));
}

// Files by name; keys go to the registered loader first.
class TFakeAccessor : public TFileAccessor {
 public:
  std::map<String, TImagePtr> Pictures;
  std::map<String, std::string> Files;
  // Names are noted before any lookup, so a test can see what was asked for even when no picture
  // was found.
  std::vector<String> Asked;
  // Holds the host's loader from RegisterKeyLoader until the registration is released; empty at
  // other times.
  TKeyLoaderFunc Loader;
  TImagePtr GetImage(const String& name) override {
    Asked.push_back(name);
    // A null answer from the loader is no final failure: the name is then looked up among the
    // plain pictures.
    if (Loader)
      if (TImagePtr p = Loader(name)) return p;
    auto it = Pictures.find(name);
    return it == Pictures.end() ? nullptr : it->second;
  }
  bool ReadSourceFile(const String& name, std::string& bytes) override {
    auto it = Files.find(name);
    if (it == Files.end()) return false;
    bytes = it->second;
    return true;
  }
  // The returned object stands for the registration. Releasing it empties Loader, so whoever
  // registers has to hold on to it.
  TRefPtr<TRefObject> RegisterKeyLoader(TKeyLoaderFunc loader) override {
    Loader = std::move(loader);
    struct TRegistration : TRefObject {
      // A plain pointer that does not keep the accessor alive, so the accessor must outlive the
      // registration.
      TFakeAccessor* Owner;
      explicit TRegistration(TFakeAccessor* o) : Owner(o) {}
      void Cleanup() override {
        Owner->Loader = nullptr;
        TRefObject::Cleanup();
      }
    };
    return TRefPtr<TRefObject>::Adopt(new TRegistration(this));
  }
};

// Producers that answer a picture per key and record what they were asked.
struct TFakeServices : TSlideHostServices {
  std::vector<String> Calls;
  // Starts with a text that no test passes in, so a host that never set the identity is told apart
  // from one that set an empty text.
  String Identity = u"<unset>";
  struct TProducer : TButtonProducer {
    bool Ready = true;
    bool IsReady() override { return Ready; }
    // The state goes into the low byte of an opaque colour: state 2 gives 0xFF000002.
    TImagePtr RenderState(int32_t state, bool, int32_t, const TSize& size) override {
      return SolidPicture(size.Width, size.Height, 0xFF000000u | static_cast<uint32_t>(state), u"button");
    }
  };
  struct TProducers : TButtonProducerHost {
    TRefPtr<TProducer> One = MakeRef<TProducer>();
    TOpenPictureFunc Open;
    TRefPtr<TButtonProducer> GetProducer(const String& name) override {
      // Hands out the shared One instead of a new producer, so a test can clear Ready and the host
      // sees it at its next key.
      return name == u"Blue" ? TRefPtr<TButtonProducer>(One) : nullptr;
    }
  };
  struct TText : TTextProducer {
    TImagePtr MakeTextKey(const String& key) override { return SolidPicture(3, 3, 0xFFFFFFFFu, key); }
    bool MeasureSimpleText(const String&, int32_t& w, int32_t& h) override {
      // A fixed size makes the scale that the host computes predictable, whatever the text.
      w = 200;
      h = 20;
      return true;
    }
    double LastScale = 0;
    TSysBitmap* RenderSimpleText(const String&, double scale, TFColorA, TFColorA) override {
      // Kept so that a test can check the scale the host chose. At scale 1 the bitmap is 200 x 20,
      // in a blue that stands out from the greys of the background.
      LastScale = scale;
      TSysBitmap* b = NewSysBitmap(static_cast<int32_t>(200 * scale), static_cast<int32_t>(20 * scale), pfA8R8G8B8());
      b->FillRect(TRect{0, 0, b->Width, b->Height}, 0xFF0000FFu);
      return b;
    }
  };
  struct TMask : TMaskGenerator {
    TImagePtr RenderPresetKey(const String& key) override { return SolidPicture(1, 1, 0xFF00FF00u, key); }
  };
  struct TShadow : TShadowGenerator {
    TImagePtr MakeShadowKey(const String& key, TFileAccessor*) override { return SolidPicture(1, 1, 0x80000000u, key); }
  };
  struct TCustom : TButtonGenerator {
    TImagePtr RenderCustomKey(const String& key) override { return SolidPicture(1, 1, 0xFF123456u, key); }
  };
  TRefPtr<TProducers> Producers = MakeRef<TProducers>();
  TRefPtr<TText> Text = MakeRef<TText>();
  TRefPtr<TButtonProducerHost> CreateButtonProducers(TOpenPictureFunc open, TProgressFunc) override {
    // The host's callback is kept so that a test can open a picture the way a button producer
    // would.
    Producers->Open = std::move(open);
    return Producers;
  }
  TRefPtr<TButtonGenerator> CreateButtonGenerator() override { return MakeRef<TCustom>(); }
  TRefPtr<TTextProducer> CreateTextProducer(TProgressFunc) override { return Text; }
  TRefPtr<TMaskGenerator> CreateMaskGenerator(TProgressFunc) override { return MakeRef<TMask>(); }
  TRefPtr<TShadowGenerator> CreateShadowGenerator(TProgressFunc) override { return MakeRef<TShadow>(); }
  bool ParseButtonKey(const String& key, TButtonKeyParts& parts) override {
    // "Button: <name>:<state>" with a fixed size.
    const size_t colon = key.find(u':', 8);
    if (colon == String::npos) return false;
    // "Button: " takes 8 characters. In "Button: Blue:2" the next colon is at 12, so the name is
    // the 4 characters from 8, "Blue", and the single digit after the colon gives state 2.
    parts.ProducerName = key.substr(8, colon - 8);
    parts.State = key[colon + 1] - u'0';
    parts.Size = TSize{4, 2};
    return true;
  }
  void SetGlyphCacheIdentity(const String& identity) override { Identity = identity; }
};

struct HostFixture {
  TRefPtr<TFakeAccessor> Accessor = MakeRef<TFakeAccessor>();
  TRefPtr<TFakeServices> Services = MakeRef<TFakeServices>();
  // Declared last and so destroyed first, while the accessor that its registration points to still
  // exists.
  TRefPtr<TKivSlideHost> Host;
  explicit HostFixture(const String& buttonPath = u"C:\\Buttons\\", bool withServices = true) {
    Accessor->Files[u"ExeGUID"] = "{1234}";
    Accessor->Pictures[u"m.png"] = SolidPicture(2, 2, MakeFColorA(255, 255, 255, 255), u"m.png");
    // The services are a global setting that the host reads while it is built, so they must be in
    // place before MakeRef. Line by line, the later reset keeps one test's fakes from reaching the
    // next.
    SetSlideHostServices(withServices ? TRefPtr<TSlideHostServices>(Services) : nullptr);
    Host = MakeRef<TKivSlideHost>(
        Accessor, true, buttonPath,
        [] {
          return TSize{8, 4};
        },
        nullptr, nullptr,
        [](int32_t n) -> TRefPtr<TBitmapStore> {
          // Number 3 is the one resource that exists; another number gives null, which the host
          // must turn into a missing picture.
          if (n != 3) return nullptr;
          TImagePtr p = SolidPicture(16, 16, 0xFF336699u, u"res");
          // Share adds a reference, because p gives up its own when the lambda returns.
          return TRefPtr<TBitmapStore>::Share(p->Store);
        });
    SetSlideHostServices(nullptr);
  }
};

}  // namespace

// Comma and dot both separate decimals, but two separators make the text invalid. Decimals after
// the third are cut, not rounded: 9.9999 gives 9.999. Blanks around the number are accepted, while
// a trailing letter or a digit outside ASCII gives 0.
TEST(ValueTexts, Floats) {
  struct Case {
    const char16_t* Text;
    float Value;
  };
  const Case cases[] = {{u"3,14159", 3.141f}, {u"2.5", 2.5f}, {u"1.2.3", 0},  {u"12", 12}, {u"-0,5", -0.5f},
                        {u"abc", 0},          {u"", 0},       {u"1e3", 1000}, {u" 7 ", 7}, {u"9.9999", 9.999f},
                        {u"1,", 1},           {u"\u0663", 0}, {u"+4", 4},     {u"5x", 0}};
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(ParseFloatValueText(c.Text), c.Value) << TByteString::FromStr(c.Text).ToUtf8();
  EXPECT_EQ(FloatToValueText(2.50), u"2.5");
  // Six decimals are written and trailing zeros dropped. Large numbers are spelled out without an
  // exponent.
  EXPECT_EQ(FloatToValueText(1.0 / 3), u"0.333333");
  EXPECT_EQ(FloatToValueText(1e20), u"100000000000000000000");
  EXPECT_EQ(BoolToValueText(true), u"1");
  EXPECT_TRUE(ValueTextIsTrue(u"1"));
  EXPECT_FALSE(ValueTextIsTrue(u"true"));
}

TEST(ValueTexts, TypedItems) {
  TRefPtr<TIniFile> doc = ParseIni(
      "[S]\npair1=10\npair2=10,x\ncolor=#FF0000\nrgba=1,2,3,4\nrect=1,2,3,4\nrect3=1,2,3\nstyle=Bold,Italic,bold\n"
      "fs=fsUnderline,fsStrikeOut\npt=1.5,2\n");
  TIniList* s = TIniFile::FindSection(doc.get(), u"S");
  auto item = [&](const char* k) { return TIniList::FindValue(s, TByteString::FromUtf8(k).ToStr()); };
  // A single number is no pair, so the whole default is returned. In "10,x" the first part is good
  // and just the second falls back, which gives 10 and 6.
  EXPECT_EQ(ReadIntPairProp(item("pair1"), TIntPair{5, 6}), (TIntPair{5, 6}));
  EXPECT_EQ(ReadIntPairProp(item("pair2"), TIntPair{5, 6}), (TIntPair{10, 6}));
  EXPECT_EQ(ReadIntPairProp(nullptr, TIntPair{5, 6}), (TIntPair{5, 6}));
  EXPECT_EQ(ReadColorProp(item("color"), {1, 2, 3}), (std::array<uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(ReadColorAlphaProp(item("rgba"), 0), MakeFColorA(1, 2, 3, 4));
  EXPECT_EQ(ReadRectProp(item("rect"), {}), (TFloat4{1, 2, 3, 4}));
  // Three numbers are too few for a rectangle and the default stays, yet the same item is a full
  // value for the point read next.
  EXPECT_EQ(ReadRectProp(item("rect3"), {9, 9, 9, 9}), (TFloat4{9, 9, 9, 9}));
  EXPECT_EQ(ReadPoint3Prop(item("rect3"), {}), (TFloat3{1, 2, 3}));
  // The file spells this key "pt", so the lookup ignores case.
  const TFloatPoint p = ReadPointProp(s, u"PT", TFloatPoint{});
  EXPECT_EQ(p.X, 1.5f);
  EXPECT_EQ(p.Y, 2);
  // Style names work with or without the "fs" prefix, and naming one twice does no harm.
  EXPECT_EQ(ReadFontStyleProp(item("style")), fsBold | fsItalic);
  EXPECT_EQ(ReadFontStyleKey(s, u"fs"), fsUnderline | fsStrikeOut);
  EXPECT_EQ(ColorToRGB(0x123456), (std::array<uint8_t, 3>{0x12, 0x34, 0x56}));
}

TEST(ValueTexts, TextWithSizeKeys) {
  struct Case {
    const char16_t* Key;
    int32_t W, H;
    const char16_t* Text;
  };
  // The first two colons after the prefix split off the numbers; what follows is text, further
  // colons included. A number that cannot be read becomes 0 and the function still returns true,
  // so the caller has to check the size.
  const Case cases[] = {
      {u"TextWithSize:200:50:Time: 10:30", 200, 50, u"Time: 10:30"},
      {u"TextWithSize: 400: 100:  hello", 400, 100, u"hello"},
      {u"TextWithSize:400 :100:t", 0, 100, u"t"},  // a trailing blank is malformed
      {u"TextWithSize:x:5:t", 0, 5, u"t"},
      {u"TextWithSize:7", 7, 0, u""},
      {u"TextWithSize:", 0, 0, u""},
  };
  for (const Case& c : cases) {
    int32_t w, h;
    String text;
    EXPECT_TRUE(ParseTextWithSizeKey(c.Key, w, h, text));
    EXPECT_EQ(w, c.W);
    EXPECT_EQ(h, c.H);
    EXPECT_EQ(text, String(c.Text));
  }
  int32_t w, h;
  String text;
  EXPECT_FALSE(ParseTextWithSizeKey(u"Text:", w, h, text));
}

TEST(SlideHost, PrefixesAreDispatchedExactly) {
  HostFixture f;
  TKivSlideHost* h = f.Host.get();
  // The blank after "Mask:" belongs to the prefix, and case counts, so the next two keys are not
  // recognised.
  EXPECT_TRUE(h->LoadImageByKey(u"Mask: m.png"));
  EXPECT_FALSE(h->LoadImageByKey(u"Mask:m.png"));
  EXPECT_FALSE(h->LoadImageByKey(u"mask: m.png"));
  EXPECT_FALSE(h->LoadImageByKey(u"EffectResource:x"));
  EXPECT_FALSE(h->LoadImageByKey(u"EffectResource:"));
  EXPECT_FALSE(h->LoadImageByKey(u"EffectResource:7"));  // the callback has none
  TImagePtr res = h->LoadImageByKey(u"EffectResource:3");
  ASSERT_TRUE(res);
  // The resource is 16 x 16 but comes back 8 wide, the width given by the size callback of the
  // fixture.
  EXPECT_EQ(res->Width(), 8);
  EXPECT_EQ(res->Params.FileName, u"effect resource");
  TImagePtr buffer = h->LoadImageByKey(u"SlideEffectBuffer:");
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->Height(), 4);
  EXPECT_TRUE(h->LoadImageByKey(u"Text: Arial:1"));
  EXPECT_TRUE(h->LoadImageByKey(u"Shadow: x"));
  EXPECT_TRUE(h->LoadImageByKey(u"PresetedMask:circle"));
  EXPECT_TRUE(h->LoadImageByKey(u"CustomBtn:abc"));
  EXPECT_TRUE(h->LoadImageByKey(u"Button: Blue:2"));
  EXPECT_FALSE(h->LoadImageByKey(u"Button: Red:2"));
  f.Services->Producers->One->Ready = false;
  EXPECT_FALSE(h->LoadImageByKey(u"Button: Blue:2"));
  EXPECT_FALSE(h->LoadImageByKey(u"Unknown: x"));
  EXPECT_FALSE(h->LoadImageByKey(u""));
  // Keys reach the host through the accessor, like file names.
  EXPECT_TRUE(f.Accessor->GetImage(u"PresetedMask:x"));
  EXPECT_EQ(f.Services->Identity, u"{1234}");
  // The scale is 1.3333 and not 4/3: the gap of about 0.00003 is far more than the 4 units in the
  // last place that this check allows.
  EXPECT_FLOAT_EQ(static_cast<float>(h->TargetScale), 1.3333f);
}

TEST(SlideHost, MaskPicturesWithoutAlphaMaskByTheirColours) {
  HostFixture f;
  TImagePtr mask = f.Host->LoadImageByKey(u"Mask: m.png");
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->Params.FileName, u"Mask: m.png");
  TSysBitmap* b = mask->GetSysBitmap(true, false, false);
  ASSERT_TRUE(b);
  EXPECT_EQ(AlphaOf(b->Row32(0)[0]), 255);  // white: fully opaque mask
  // A key that names itself cannot recurse without end.
  f.Accessor->Pictures.clear();
  // With the pictures cleared, the innermost name "m" finds nothing, so the nested key has to end
  // in null.
  EXPECT_FALSE(f.Host->LoadImageByKey(u"Mask: Mask: Mask: Mask: Mask: Mask: Mask: Mask: Mask: Mask: m"));
}

TEST(SlideHost, SizedTextTakesTheHeightRule) {
  // At scale 1.0 the text is 20 high, a fifth of the box height of 100. In the narrow box 0.45 *
  // 200 = 90, so the text takes nine tenths of the width of 100.
  EXPECT_DOUBLE_EQ(TKivSlideHost::SizedTextScale(400, 100, 200, 20), 1.0);
  EXPECT_DOUBLE_EQ(TKivSlideHost::SizedTextScale(100, 400, 200, 20), 0.45);
  HostFixture f;
  TImagePtr p = f.Host->LoadImageByKey(u"TextWithSize:400:100:Hello");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Width(), 400);
  EXPECT_EQ(p->Height(), 100);
  EXPECT_EQ(p->Params.FileName, u"Sized Text Zaglushka");
  EXPECT_DOUBLE_EQ(f.Services->Text->LastScale, 1.0);
  TSysBitmap* b = p->GetSysBitmap(true, false, false);
  // The first row belongs to a lighter edge around the darker fill. The 200 x 20 text, centred in
  // 400 x 100, covers x 100 to 299 and y 40 to 59, so x = 5 is background and x = 200 is text.
  EXPECT_EQ(b->Row32(0)[0], MakeFColorA(170, 170, 170, 255));
  EXPECT_EQ(b->Row32(50)[5], MakeFColorA(100, 100, 100, 255));
  EXPECT_EQ(b->Row32(50)[200], 0xFF0000FFu);  // the text, centred
  EXPECT_FALSE(f.Host->LoadImageByKey(u"TextWithSize:0:100:x"));
  // At 4 bytes a pixel this size would need about 40 GB, so the host must refuse it as it refuses
  // a width of 0.
  EXPECT_FALSE(f.Host->LoadImageByKey(u"TextWithSize:99999999:100:x"));
}

TEST(SlideHost, ButtonPicturesTakeThePathSeparator) {
  HostFixture f;
  // No such picture exists; the test looks at the name that the accessor was asked for. The
  // separator follows the button path, and it is added when the path does not end with one, as in
  // the second fixture.
  f.Host->OpenButtonPicture(u"Theme/Blue/face.png");
  ASSERT_FALSE(f.Accessor->Asked.empty());
  EXPECT_EQ(f.Accessor->Asked.back(), u"C:\\Buttons\\Theme\\Blue\\face.png");
  HostFixture unix(u"/data/buttons");
  unix.Services->Producers->Open(u"Theme\\face.png");
  EXPECT_EQ(unix.Accessor->Asked.back(), u"/data/buttons/Theme/face.png");
}

TEST(SlideHost, ExtractorsAndMissingServices) {
  HostFixture f(u"", false);
  EXPECT_FALSE(f.Host->LoadImageByKey(u"Button: Blue:1"));
  EXPECT_FALSE(f.Host->LoadImageByKey(u"Text: x"));
  // Masks need none of the missing services, so they still work.
  EXPECT_TRUE(f.Host->LoadImageByKey(u"Mask: m.png"));
  TRefPtr<TAbstractExtractorWrapper> w = MakeRef<TAbstractExtractorWrapper>();
  w->ExtractorName = u"clip.mp4";
  f.Host->AddExtractor(w);
  EXPECT_EQ(f.Host->FindExtractor(u"clip.mp4").get(), w.get());
  // Extractor names are compared with case.
  EXPECT_FALSE(f.Host->FindExtractor(u"CLIP.mp4"));
  f.Host->RemoveExtractor(w.get());
  EXPECT_FALSE(f.Host->FindExtractor(u"clip.mp4"));
  EXPECT_EQ(f.Host->CallHostCallback(1, nullptr), 0);
  // Releasing the host unhooks it from the accessor.
  f.Host.reset();
  EXPECT_FALSE(f.Accessor->Loader);
}
