/*
 * Checks the loading of a container made of named text fields and a raw-deflated BMP. Opening
 * parses the fields and gives a store of the size they state; the first request for level 0
 * decompresses the payload, so corrupt data shows up there. A loader that declines returns null,
 * puts the stream back and leaves its ownership with the caller, so another loader can try. The
 * last tests cover loaders sharing an extension and the plain BMP loader.
 */
#include <gtest/gtest.h>

#include "core/io/tqStreamUtils.h"
#include "imaging/codecs/SysBmpStore.h"
#include "imaging/codecs/SysGfxLoader.h"
#include "imaging/codecs/SysImageCodecs.h"
#include "imaging/zqZLib.h"
#include "tests/imaging/CodecTestFiles.h"

using namespace codectest;

namespace {

// The products fit a byte up to x = 6 and y = 5; beyond that they spill into the next channel, so
// pixel values are compared in smaller pictures.
uint32_t Pattern(int x, int y) { return 0xFF000000u | uint32_t(x * 40) << 16 | uint32_t(y * 50) << 8 | 0x33; }

Bytes Container(const TFields& Fields, const Bytes& Bmp) { return MakeContainer(Fields, RawDeflate(Bmp)); }

TRefPtr<TBitmapStore> GfxStoreOf(const Bytes& File, const String& Name) {
  // This reference ends on return, before a bitmap is asked for, so the store must itself hold on
  // to what it later decompresses.
  TRefPtr<TMemoryStream> s = StreamOf(File);
  TImageLoadCallback none;
  return TRefPtr<TBitmapStore>::Adopt(LoadGfxStore(s.get(), Name, false, none));
}

// A stand-in for another codec registered under ".png": takes real PNG data.
int PngLoaderCalls = 0;
// The 3 x 2 size is fixed, so a width of 3 shows that this loader was chosen.
TBitmapStore* FakePngLoader(TStream* S, const String& Name, bool Owns, TImageLoadCallback& Cb) {
  ++PngLoaderCalls;
  const int64_t pos = S->GetPosition();
  uint8_t sig[8] = {};
  S->Read(sig, 8, 8);
  // Put back before the signature is judged, so a refusal leaves the stream ready for the next
  // loader.
  S->SetPosition(pos);
  if (sig[0] != 137 || sig[1] != 'P') return nullptr;
  TSysBitmap* b = NewSysBitmap(3, 2, pfR8G8B8());
  auto* store = new TWrapperBitmapStore(Name, b, true, Cb);
  // Ownership passes on success; after the refusal above the stream is still the caller's.
  if (Owns) TRefObject::Free(S);
  return store;
}

}  // namespace

TEST(GfxContainer, OpensWithTheFieldsSizeAndTheBmpAsLevelZero) {
  // The payload is 4 x 3; the fields say 40 x 30, and the store follows them.
  const Bytes file = Container(StandardFields(40, 30), MakeBmp(4, 3, 24, Pattern));
  TRefPtr<TBitmapStore> store = GfxStoreOf(file, u"pic.tqgfx");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.Size.Width, 40);
  EXPECT_EQ(store->Params.Size.Height, 30);
  // The reported format has alpha although the BMP inside has 24 bits.
  EXPECT_EQ(store->Params.PixelFormat, pfA8R8G8B8());
  auto* profile = dynamic_cast<TDumpColorProfile*>(store->Data);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->Name, u"pic.tqgfx");
  EXPECT_TRUE(profile->Data.empty());

  auto* gfx = dynamic_cast<TGfxBitmapStore*>(store.get());
  ASSERT_TRUE(gfx);
  EXPECT_EQ(gfx->Image->File, u"picture.bmp");
  EXPECT_EQ(gfx->Image->OriginalSize, 1234);
  // This call decompresses the payload; the checks on Bitmap and Data below depend on it having
  // run.
  TBitmap* b = store->GetBitmap(0, nullptr, nullptr);
  ASSERT_TRUE(b);
  EXPECT_EQ(b, gfx->Image->Bitmap) << "level 0 stays the image's";
  EXPECT_EQ(gfx->Image->Data, nullptr) << "the compressed bytes are released";
  ASSERT_EQ(b->Width, 4);
  ASSERT_EQ(b->Height, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      TFColor c;
      b->ReadPixels24(&c, 0, x, y, 1);
      EXPECT_EQ(c.R, x * 40);
      EXPECT_EQ(c.G, y * 50);
      EXPECT_EQ(c.B, 0x33);
    }
  EXPECT_TRUE(store->GetBitmap(1, nullptr, nullptr)) << "smaller levels by halving";
}

TEST(GfxContainer, ZeroAlphaStaysTransparentOnlyUnderPng) {
  // Alpha is zero while the colour is not. Under .png, in either letter case, it stays as
  // transparency; under the other names it becomes 255.
  const Bytes file = Container(StandardFields(2, 2), MakeBmp(2, 2, 32, [](int, int) { return 0x00406080u; }));
  struct Case {
    const char16_t* Name;
    uint8_t Alpha;
  };
  for (const Case& c : {Case{u"x.png", 0}, Case{u"x.PNG", 0}, Case{u"x.tqgfx", 255}, Case{u"x.bmp", 255}}) {
    TRefPtr<TBitmapStore> store = GfxStoreOf(file, c.Name);
    ASSERT_TRUE(store);
    TBitmap* b = store->GetBitmap(0, nullptr, nullptr);
    ASSERT_TRUE(b);
    uint32_t p = 0;
    b->ReadPixels32(&p, 0, 1, 1, 1);
    EXPECT_EQ(p >> 24, c.Alpha);
    EXPECT_EQ(p & 0xFFFFFF, 0x406080u);
  }
}

TEST(GfxContainer, RefusedContentLeavesTheStreamWhereItWas) {
  const Bytes payload = RawDeflate(MakeBmp(2, 2, 24, Pattern));
  TFields noOriginal = StandardFields(2, 2);
  noOriginal.pop_back();
  TFields textWidth = StandardFields(2, 2);
  // Digits with trailing text do not count as a number, so the whole header is refused.
  textWidth[1].second = "12px";
  TFields noFile = StandardFields(2, 2);
  noFile.erase(noFile.begin());
  // With an empty payload the fields come last, so dropping three bytes cuts into a field's text.
  Bytes cutText = MakeContainer(StandardFields(2, 2), {});
  cutText.resize(cutText.size() - 3);
  Bytes cutLength = MakeContainer({{"File", "a"}}, {});
  cutLength[4] = 2;  // says two fields, holds one and a half
  cutLength.push_back(4);
  const Bytes cases[] = {
      MakeContainer(noOriginal, payload),
      MakeContainer(textWidth, payload),
      MakeContainer(noFile, payload),
      MakeContainer(StandardFields(0, 5), payload),
      MakeContainer(StandardFields(100000, 5), payload),
      cutText,
      cutLength,
      {'T', 'Q', 'G', 'F'},
      {'T', 'Q', 'G', 'F', 1},
      {'T', 'Q', 'G'},
      MakePng(3, 2, true),
      MakeBmp(2, 2, 24, Pattern),
  };
  int i = 0;
  for (const Bytes& c : cases) {
    SCOPED_TRACE(i++);
    // Starting at 5 tells a restored position from a rewind to 0.
    TRefPtr<TMemoryStream> s = StreamOf(c, 5);
    TImageLoadCallback none;
    // Ownership is offered with true, yet the count of 1 below shows that a refusal does not take
    // it.
    EXPECT_EQ(LoadGfxStore(s.get(), u"x.png", true, none), nullptr);
    EXPECT_EQ(s->GetPosition(), 5);
    EXPECT_EQ(s->RefCount(), 1);
  }
}

TEST(GfxContainer, FieldsKeepEveryValueAndTheFirstCounts) {
  TFields fields = StandardFields(7, 9);
  // A repeated key adds a second value to the same item; Width still reads as 7, the first.
  fields.push_back({"Width", "99"});
  fields.push_back({"Comment", "\xC3\xA9t\xC3\xA9"});
  fields.push_back({"", ""});
  TRefPtr<TGfxImage> image = MakeRef<TGfxImage>();
  // The temporary stream lives until this statement ends, which is enough because a header-only
  // load keeps no Data.
  ASSERT_TRUE(image->Load(StreamOf(MakeContainer(fields, {})).get(), u"n", true));
  EXPECT_EQ(image->Width, 7);
  String text;
  ASSERT_TRUE(image->GetFieldText(u"Comment", text));
  EXPECT_EQ(text, u"\u00E9t\u00E9");
  EXPECT_FALSE(image->GetFieldText(u"comment", text)) << "keys are case-sensitive";
  TKeyItem* item = nullptr;
  ASSERT_TRUE(image->Fields->Find(u"Width", item));
  EXPECT_EQ(item->Count(), 2);
  int32_t n = 0;
  // The field exists but holds a file name, so the integer read fails instead of giving 0.
  EXPECT_FALSE(image->GetFieldInteger(u"File", n));
  EXPECT_EQ(image->Data, nullptr) << "header only";
}

TEST(GfxContainer, BadPayloads) {
  // Corrupt deflate data raises when level 0 is made; a payload that is no
  // BMP gives no bitmap.
  Bytes corrupt = MakeContainer(StandardFields(2, 2), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  TRefPtr<TBitmapStore> a = GfxStoreOf(corrupt, u"a.tqgfx");
  ASSERT_TRUE(a);
  EXPECT_THROW(a->GetBitmap(0, nullptr, nullptr), EZDecompressionError);
  // This payload decompresses properly into 100 bytes that are no BMP, so the failure is a null
  // bitmap and not an exception.
  TRefPtr<TBitmapStore> b = GfxStoreOf(Container(StandardFields(2, 2), Bytes(100, 'x')), u"b.tqgfx");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->GetBitmap(0, nullptr, nullptr), nullptr);
}

TEST(GfxContainer, PartialStreamProgressIsTakenOver) {
  const Bytes bmp = MakeBmp(64, 64, 24, Pattern);
  TRefPtr<TMemoryStream> whole = StreamOf(Container(StandardFields(64, 64), bmp), 0);
  TRefPtr<TPartialStream> window =
      TRefPtr<TPartialStream>::Adopt(new TPartialStream(whole.get(), 0, whole->GetSize(), false));
  int calls = 0;
  // Set before loading, since the image's Data takes over the buffer size of 256 while the store
  // is being opened.
  window->SetProgressHandler([&](TPartialStream*) { ++calls; }, 256);
  TImageLoadCallback none;
  TRefPtr<TBitmapStore> store = TRefPtr<TBitmapStore>::Adopt(LoadGfxStore(window.get(), u"p.tqgfx", false, none));
  ASSERT_TRUE(store);
  auto* gfx = dynamic_cast<TGfxBitmapStore*>(store.get());
  auto* data = dynamic_cast<TPartialStream*>(gfx->Image->Data);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->CopyBufferSize(), 256);
  ASSERT_TRUE(store->GetBitmap(0, nullptr, nullptr));
}

TEST(GfxContainer, SharedExtensionsReachTheirOwnLoaders) {
  const Bytes png = MakePng(3, 2, true);
  const Bytes bmp = MakeBmp(5, 4, 24, Pattern);
  const Bytes gfx = Container(StandardFields(8, 6), MakeBmp(8, 6, 24, Pattern));
  // Both registration orders are run because the content must decide, not which loader came first.
  for (bool pngFirst : {true, false}) {
    SCOPED_TRACE(pngFirst);
    if (pngFirst) RegisterImageLoader(FakePngLoader, {u".png"});
    RegisterImageCodecs();
    if (!pngFirst) RegisterImageLoader(FakePngLoader, {u".png"});
    struct Case {
      const Bytes* File;
      const char16_t* Name;
      int Width;
    };
    // The width identifies the loader: 3 for PNG, 5 for BMP, 8 for the container. Several names
    // disagree with their content, such as PNG data called a.bmp.
    for (const Case& c : {Case{&png, u"a.png", 3}, Case{&bmp, u"a.bmp", 5}, Case{&bmp, u"a.dib", 5},
                          Case{&gfx, u"a.png", 8}, Case{&gfx, u"a.bmp", 8}, Case{&gfx, u"a.tqgfx", 8},
                          Case{&gfx, u"a.gif|framesatlas", 8}, Case{&gfx, u"a.dib", 8},
                          Case{&png, u"a.bmp", 3}}) {
      TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(LoadImageFromData(AsString(*c.File), c.Name));
      ASSERT_TRUE(image);
      EXPECT_EQ(image->Width(), c.Width);
      EXPECT_TRUE(image->GetBitmap());
    }
    // Both are removed inside the loop, so the second pass starts without the first one's
    // registrations.
    UnregisterImageLoader(FakePngLoader);
    UnregisterImageCodecs();
  }
}

TEST(BmpStore, LoadsOrDeclines) {
  // All-zero alpha becomes opaque; a cut-off file is declined in place.
  const Bytes bmp = MakeBmp(3, 2, 32, [](int x, int) { return uint32_t(x) * 0x10; });
  TRefPtr<TMemoryStream> s = StreamOf(bmp, 2);
  TImageLoadCallback none;
  TRefPtr<TBitmapStore> store = TRefPtr<TBitmapStore>::Adopt(LoadBmpStore(s.get(), u"x.dib", false, none));
  ASSERT_TRUE(store);
  EXPECT_TRUE(dynamic_cast<TWrapperBitmapStore*>(store.get()));
  TBitmap* b = store->GetBitmap(0, nullptr, nullptr);
  ASSERT_TRUE(b);
  uint32_t p[3];
  // Row 1, three pixels from column 0: the last has x = 2, hence blue 0x20.
  b->ReadPixels32(p, 0, 0, 1, 3);
  EXPECT_EQ(p[2], 0xFF000020u);

  // 10 bytes end inside the 14-byte BMP file header; the last cut lacks a single byte, so even an
  // almost complete file is declined.
  for (size_t cut : {size_t(10), size_t(30), size_t(60), bmp.size() - 1}) {
    SCOPED_TRACE(cut);
    TRefPtr<TMemoryStream> t = StreamOf(Bytes(bmp.begin(), bmp.begin() + long(cut)), 2);
    EXPECT_EQ(LoadBmpStore(t.get(), u"x.dib", true, none), nullptr);
    EXPECT_EQ(t->GetPosition(), 2);
    EXPECT_EQ(t->RefCount(), 1);
  }
}
