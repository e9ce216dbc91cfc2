/*
 * Checks how icons are chosen and loaded: from an ICO stream, from an icon group in a resource
 * package, and through the global icon service by name or path. Each test image is filled with a
 * colour made from its pixel size, so reading one pixel back tells which entry was picked. The
 * look-ups return a reference the caller owns, hence the Adopt around their results. The service
 * tests share a fixture that puts a package on disk and resets the global state they change.
 */
#include "documents/stores/tqIconUtils.h"

#include <gtest/gtest.h>

#include "core/text/tqUnicode.h"
#include "core/io/zqPathMacros.h"
#include "tests/documents/TqResWriter.h"
#include "tests/support/TestSupport.h"

namespace {

using testres::GroupEntry;
using testres::PutLE16;
using testres::PutLE32;

// Puts the size in the low bits under full alpha: 32 gives 0xFF000020, 256 gives 0xFF000100. The
// result is not 0, which PixelOf returns for a missing image.
uint32_t ColorOf(int size) { return 0xFF000000u | uint32_t(size); }

// The colour of the image's top-left pixel, which tells which entry it was.
uint32_t PixelOf(TImage* image) {
  TBitmap* b = image ? image->GetBitmap() : nullptr;
  if (!b) return 0;
  uint32_t p = 0;
  b->ReadPixels32(&p, 0, 0, 0, 1);
  return p;
}

TRefPtr<TMemoryStream> StreamOf(const std::string& bytes) {
  TRefPtr<TMemoryStream> s = MakeRef<TMemoryStream>();
  s->Write(bytes.data(), int32_t(bytes.size()), int32_t(bytes.size()));
  // Writing leaves the position at the end, and TIcoFile starts reading at the current position.
  s->SetPosition(0);
  return s;
}

// An ICO file of 32-bit icon bitmaps of the given sizes (0 for 256).
std::string IcoFile(const std::vector<int>& sizes, size_t prefix = 0) {
  std::string out(prefix, 'p');
  std::string head, images;
  PutLE16(head, 0);
  PutLE16(head, 1);
  PutLE16(head, uint16_t(sizes.size()));
  // The header takes 6 bytes and an entry 16: for {16, 32} the first image lies at 38, and as a 16
  // px DIB takes 40 + 1024 + 64 = 1128 bytes, the second lies at 1166. The prefix isn't counted,
  // because offsets run from the header.
  size_t offset = 6 + 16 * sizes.size();
  for (int s : sizes) {
    int px = s ? s : 256;
    std::string dib = testres::IconDib(px, ColorOf(px));
    head += char(s & 0xFF);
    head += char(s & 0xFF);
    head += char(0);
    head += char(0);
    PutLE16(head, 1);
    PutLE16(head, 32);
    PutLE32(head, uint32_t(dib.size()));
    PutLE32(head, uint32_t(offset + images.size()));
    images += dib;
  }
  return out + head + images;
}

TEST(IcoFile, ChoosesBySize) {
  auto s = StreamOf(IcoFile({16, 32, 48}));
  TRefPtr<TIcoFile> ico = MakeRef<TIcoFile>(s.get(), false);
  ASSERT_EQ(ico->Count, 3);
  // The smallest image not under the wanted size wins, 32 for 24; when none is large enough the
  // largest does, 48 for 64.
  TRefPtr<TImage> a = TRefPtr<TImage>::Adopt(ico->GetImage(24, 24, false));
  EXPECT_EQ(PixelOf(a.get()), ColorOf(32));
  TRefPtr<TImage> b = TRefPtr<TImage>::Adopt(ico->GetImage(64, 64, false));
  EXPECT_EQ(PixelOf(b.get()), ColorOf(48));
  EXPECT_EQ(ico->LoadImage(3), nullptr);
}

TEST(IcoFile, DataStartsAtTheStreamPosition) {
  auto s = StreamOf(IcoFile({16}, 7));
  // The directory gives 22 (6 + 16) for the image, which really lies at 29; the reader has to add
  // the position it started from.
  s->SetPosition(7);
  TRefPtr<TIcoFile> ico = MakeRef<TIcoFile>(s.get(), false);
  TRefPtr<TImage> a = TRefPtr<TImage>::Adopt(ico->GetImage(16, 16, false));
  EXPECT_EQ(PixelOf(a.get()), ColorOf(16));
}

TEST(IcoFile, HalvesALargeImage) {
  auto s = StreamOf(IcoFile({0}));
  TRefPtr<TIcoFile> ico = MakeRef<TIcoFile>(s.get(), false);
  TRefPtr<TImage> a = TRefPtr<TImage>::Adopt(ico->GetImage(20, 20, true));
  ASSERT_TRUE(a);
  // 256 is halved to 128, 64 and 32; another step would give 16, less than the 20 asked for.
  EXPECT_EQ(a->Width(), 32);
  EXPECT_EQ(a->Height(), 32);
  TRefPtr<TImage> whole = TRefPtr<TImage>::Adopt(ico->GetImage(20, 20, false));
  EXPECT_EQ(whole->Width(), 256);  // 0 counts as 256
}

TEST(IcoFile, HeadersThatAreNoIcons) {
  struct Case {
    uint16_t Reserved, Type, Count;
  };
  // One field is wrong in each triple: the reserved word, the type, then the count. No directory
  // follows these six bytes, so the header must be refused before entries are read, and without an
  // exception.
  for (Case c : {Case{1, 1, 1}, Case{0, 3, 1}, Case{0, 1, 0}}) {
    std::string h;
    PutLE16(h, c.Reserved);
    PutLE16(h, c.Type);
    PutLE16(h, c.Count);
    auto s = StreamOf(h);
    TRefPtr<TIcoFile> ico = MakeRef<TIcoFile>(s.get(), false);
    EXPECT_EQ(ico->Count, 0);
    EXPECT_EQ(ico->GetImage(16, 16, true), nullptr);
  }
  // Here the header is good but the data ends 4 bytes into the second entry, and that throws.
  std::string cut = IcoFile({16, 32}).substr(0, 6 + 20);
  auto s = StreamOf(cut);
  EXPECT_THROW(MakeRef<TIcoFile>(s.get(), false), EStreamReadError);
}

// A package with the group "folder" of 16, 32 and 48 px images.
std::string FolderPackage(const std::vector<GroupEntry>& entries) {
  std::vector<testres::Resource> res = {{"icogrp", "folder", testres::IconGroup(entries)}};
  for (const auto& e : entries) {
    int px = e.Width ? e.Width : 256;
    res.push_back({"icon", "_" + std::to_string(e.Id), testres::IconDib(px, ColorOf(px))});
  }
  return testres::Package(res);
}

TRefPtr<TTqResSource> OpenPackage(const std::string& bytes) {
  TRefPtr<TTqResSource> src = MakeRef<TTqResSource>();
  // release() gives up this function's reference, and Open takes the stream over. The check below
  // is an EXPECT because an ASSERT can't stand in a function that returns a value.
  TStream* s = StreamOf(bytes).release();
  EXPECT_TRUE(src->Open(s, true));
  return src;
}

TEST(IconGroup, ChoosesBySize) {
  auto src = OpenPackage(FolderPackage({{16, 16, 32, 1}, {32, 32, 32, 2}, {48, 48, 32, 3}}));
  TRefPtr<TResIconGroup> group = MakeRef<TResIconGroup>(src.get(), false);
  ASSERT_TRUE(group->Load(u"folder"));
  EXPECT_EQ(group->Count, 3);
  TRefPtr<TImage> a = TRefPtr<TImage>::Adopt(group->ChooseImage(32, 32));
  EXPECT_EQ(PixelOf(a.get()), ColorOf(32));
  TRefPtr<TImage> b = TRefPtr<TImage>::Adopt(group->ChooseImage(64, 64));
  EXPECT_EQ(PixelOf(b.get()), ColorOf(48));
  TRefPtr<TImage> c = TRefPtr<TImage>::Adopt(group->ChooseImage(1, 1));
  EXPECT_EQ(PixelOf(c.get()), ColorOf(16));
  // A failed Load also drops the group loaded before it.
  EXPECT_FALSE(group->Load(u"missing"));
  EXPECT_EQ(group->Count, 0);
}

TEST(IconGroup, ZeroSizeCountsAs256) {
  auto src = OpenPackage(FolderPackage({{48, 48, 32, 1}, {0, 0, 32, 2}}));
  TRefPtr<TResIconGroup> group = MakeRef<TResIconGroup>(src.get(), false);
  ASSERT_TRUE(group->Load(u"folder"));
  TRefPtr<TImage> a = TRefPtr<TImage>::Adopt(group->ChooseImage(100, 100));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Width(), 256);
}

TEST(IconGroup, MalformedDirectoriesAreRefused) {
  std::string good = testres::IconGroup({{16, 16, 32, 1}});
  // A directory with one entry is 6 + 14 = 20 bytes, and the length must fit the count exactly: 21
  // and 19 are refused, as are a cut header, type 2 and a count of 0.
  const std::string cases[] = {good + "x", good.substr(0, good.size() - 1), good.substr(0, 5),
                               testres::IconGroup({{16, 16, 32, 1}}, 2), testres::IconGroup({})};
  for (const auto& g : cases) {
    auto src = OpenPackage(testres::Package({{"icogrp", "g", g}}));
    TRefPtr<TResIconGroup> group = MakeRef<TResIconGroup>(src.get(), false);
    EXPECT_FALSE(group->Load(u"g"));
    EXPECT_EQ(group->Count, 0);
  }
  // An entry whose image resource is missing gives no image.
  auto src = OpenPackage(testres::Package({{"icogrp", "g", good}}));
  TRefPtr<TResIconGroup> group = MakeRef<TResIconGroup>(src.get(), false);
  ASSERT_TRUE(group->Load(u"g"));
  EXPECT_EQ(group->ChooseImage(16, 16), nullptr);
}

int32_t Ppi144() { return 144; }

// The program's icon package, found through the main root folder.
class IconService : public testing::Test {
 protected:
  void SetUp() override {
    std::string root = testsupport::MakeTempDir("tqroot");
    std::string folder = root + "/VivA/Common/Resources";
    ASSERT_EQ(system(("mkdir -p '" + folder + "' '" + root + "/VivA/Main'").c_str()), 0);
    testsupport::WriteFile(folder + "/icons.tqres",
                           FolderPackage({{16, 16, 32, 1}, {32, 32, 32, 2}, {48, 48, 32, 3}}));
    ASSERT_TRUE(SetFolderMacro(u"%TQROOT%", Utf8ToUnicode(root), false));
    SetIconUtils(nullptr);  // a fresh default service
  }
  // The hook and the service are global, so later tests would otherwise run at 144 ppi or with a
  // recorder.
  void TearDown() override {
    ScreenPixelsPerInchHook = nullptr;
    SetIconUtils(nullptr);
  }
};

TEST_F(IconService, ServesTheIconPackage) {
  TRefPtr<TImage> a = TRefPtr<TImage>::Adopt(GetIconBitmap(u"folder", false, 32, 32));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Width(), 32);
  EXPECT_EQ(PixelOf(a.get()), ColorOf(32));

  ScreenPixelsPerInchHook = Ppi144;
  TIconImage b = GetIconImage(u"folder", 0, 0);
  TRefPtr<TImage> hold = TRefPtr<TImage>::Adopt(b.Image);
  ASSERT_TRUE(b.Image);
  // A size of 0 asks for the default scaled by the screen density: 32 x 144 / 96 = 48.
  EXPECT_EQ(b.Width, 48);
  EXPECT_EQ(b.Height, 48);
  EXPECT_EQ(PixelOf(b.Image), ColorOf(48));

  // Resizing gives exactly the size asked for.
  TRefPtr<TImage> c = TRefPtr<TImage>::Adopt(GetIconBitmap(u"folder", true, 40, 40));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Width(), 40);
  EXPECT_EQ(c->Height(), 40);
  EXPECT_EQ(GetIconBitmap(u"", true, 32, 32), nullptr);
  EXPECT_EQ(GetIconBitmap(u"nothing", false, 32, 32), nullptr);
  TIconImage none = GetIconImage(u"nothing", 16, 16);
  EXPECT_EQ(none.Image, nullptr);
  EXPECT_EQ(none.Width, 0);
}

// Records what the icon service was asked for.
class RecordingIcons : public TDefIconUtils {
 public:
  std::vector<std::pair<String, int32_t>> Asked;
  TImage* GetIconImageByName(const String& Name, int32_t Width, int32_t Height) override {
    // Packs both sizes in one number, 48 x 48 as 48048, which stays readable while Height is below
    // 1000. Returning null makes the path look-up go on to its fallback name.
    Asked.push_back({Name, Width * 1000 + Height});
    return nullptr;
  }
};

TEST_F(IconService, DensityAndPathNames) {
  auto* rec = new RecordingIcons();
  // The test's own reference, so that rec can be read whatever the service does with its own; Free
  // at the end gives it back.
  TRefObject::AddRef(rec);
  SetIconUtils(rec);
  ScreenPixelsPerInchHook = Ppi144;
  EXPECT_EQ(GetIconBitmap(u"x", false, 0, 0), nullptr);
  ASSERT_EQ(rec->Asked.size(), 1u);
  EXPECT_EQ(rec->Asked[0].second, 48048);

  rec->Asked.clear();
  std::string dir = testsupport::MakeTempDir("folder");
  EXPECT_EQ(GetIconBitmapForPath(Utf8ToUnicode(dir), 16, 16), nullptr);
  EXPECT_EQ(GetIconBitmapForPath(u"/no/such/file.txt", 16, 16), nullptr);
  // Two calls make two requests each: the name found for the path, then "file" when that gave
  // nothing, even if it was "file" already.
  ASSERT_EQ(rec->Asked.size(), 4u);
  EXPECT_EQ(rec->Asked[0].first, u"folder");
  EXPECT_EQ(rec->Asked[1].first, u"file");  // the default, tried again
  EXPECT_EQ(rec->Asked[2].first, u"file");
  // A zero size doesn't mean the default here: the call ends before the service is asked, so the
  // count stays 4.
  EXPECT_EQ(GetIconBitmapForPath(u"/x", 0, 16), nullptr);
  EXPECT_EQ(rec->Asked.size(), 4u);
  TRefObject::Free(rec);
}

TEST(IconNames, StockAndPathNames) {
  TRefPtr<TDefIconUtils> d = MakeRef<TDefIconUtils>();
  const char16_t* stock[] = {u"", u"dlg_error", u"dlg_warning", u"dlg_question", u"dlg_information", u"file", u"folder", u""};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d->GetStockIconName(i), stock[i]);
  String name, second = u"x";
  EXPECT_TRUE(d->GetIconNames(u"", name, second));
  EXPECT_EQ(name, u"folder");
  EXPECT_EQ(second, u"");
  EXPECT_TRUE(d->GetIconName(u"/no/such/file", name));
  EXPECT_EQ(name, u"file");
  // The base class supplies no names, so both look-ups come back empty-handed even for an existing
  // folder.
  TRefPtr<TIconUtils> base = MakeRef<TIconUtils>();
  EXPECT_FALSE(base->GetIconName(u"/", name));
  EXPECT_EQ(base->GetIconNameForFile(u"/"), u"");
}

}  // namespace
