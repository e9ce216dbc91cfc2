/*
 * Tests resource packages read by TTqResSource, the choice of a source by file name, the splitting
 * of "file,index" paths, and the behaviour of Windows modules on Linux. Packages are built in
 * memory as strings, some are then damaged at known offsets, and each is opened through a stream.
 * Failures are expected to show as false, null or empty results. Sources, lists and streams
 * returned as raw pointers belong to the caller, so the tests adopt them.
 */
#include "documents/stores/tqResUtils.h"

#include <gtest/gtest.h>

#include "core/io/zqFileUtils.h"
#include "documents/stores/winResUtils.h"
#include "tests/documents/TqResWriter.h"
#include "tests/support/TestSupport.h"

namespace {

TRefPtr<TMemoryStream> StreamOf(const std::string& bytes) {
  TRefPtr<TMemoryStream> s = MakeRef<TMemoryStream>();
  if (!bytes.empty()) s->Write(bytes.data(), int32_t(bytes.size()), int32_t(bytes.size()));
  s->SetPosition(0);
  return s;
}

bool Opens(const std::string& bytes) {
  TRefPtr<TTqResSource> src = MakeRef<TTqResSource>();
  auto s = StreamOf(bytes);
  return src->Open(s.get(), false);
}

TEST(ResPackage, LayoutChecks) {
  // The smallest package: 6 bytes of magic, 4 filler bytes and a 4-byte index length, 14 in all.
  // The index ends where that last number begins, so a length of 0 puts it at 10, while 5 puts it
  // at 14 - 4 - 5 = 5, inside the magic.
  std::string tiny = "TQRES0";
  tiny += std::string(4, 'x');
  testres::PutLE32(tiny, 0);
  ASSERT_EQ(tiny.size(), 14u);
  EXPECT_TRUE(Opens(tiny));
  EXPECT_FALSE(Opens(tiny.substr(1)));  // 13 bytes
  std::string wrongMagic = tiny;
  wrongMagic[5] = '1';
  EXPECT_FALSE(Opens(wrongMagic));
  std::string before6 = "TQRES0";
  before6 += std::string(4, 'x');
  testres::PutLE32(before6, 5);  // the index would start at 5
  EXPECT_FALSE(Opens(before6));
  std::string negative = tiny;
  // Offset 10 holds the index length; four FF bytes make it -1 as a signed number.
  negative.replace(10, 4, "\xFF\xFF\xFF\xFF");
  EXPECT_FALSE(Opens(negative));
}

TEST(ResPackage, ReadsAndListsResources) {
  // One leading underscore of a stored name is dropped: "_7" is read as "7" and "__x" as "_x". A
  // name without one, such as "blob", is used as it stands.
  std::string pkg = testres::Package({{"icon", "_7", "seven"}, {"icon", "__x", "under"}, {"data", "blob", "b"}});
  TRefPtr<TTqResSource> src = MakeRef<TTqResSource>();
  auto s = StreamOf(pkg);
  ASSERT_TRUE(src->Open(s.get(), false));
  auto bytes = src->ReadResource(ResTypeIcon(), u"7");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "seven");
  bytes = src->ReadResource(ResTypeIcon(), u"_x");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "under");
  bytes = src->ReadResource(TResType{rkOther, u"data"}, u"blob");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "b");
  EXPECT_TRUE(src->ReadResource(ResTypeIcon(), u"8").empty());
  EXPECT_TRUE(src->ReadResource(ResTypeIconGroup(), u"7").empty());

  TRefPtr<TResList> list = TRefPtr<TResList>::Adopt(src->ListResources(ResTypeIcon(), 1));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Count, 2);
  EXPECT_EQ(list->Names[0], u"7");
  EXPECT_EQ(list->Names[1], u"_x");
  EXPECT_EQ(src->GetResourceName(ResTypeIcon(), 1), u"_x");
  // Indexes start at 0, so 2 is just past the two icons and gives an empty name, not an error.
  EXPECT_EQ(src->GetResourceName(ResTypeIcon(), 2), u"");

  TRefPtr<TStream> r = TRefPtr<TStream>::Adopt(src->OpenResource(ResTypeIcon(), u"7"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetSize(), 5);
  // A missing resource gives null here, not an empty stream, unlike ReadResource, which returns no
  // bytes.
  EXPECT_EQ(src->OpenResource(ResTypeIcon(), u"missing"), nullptr);
}

TEST(ResPackage, BadOffsetsReadEmpty) {
  std::string pkg = testres::Package({{"icon", "a", "abc"}},
                                     "[icon]\r\nzero=0\r\nneg=-5\r\npast=99999\r\ntext=abc\r\n");
  // A block whose count runs past the end.
  std::string cut = testres::Package({{"icon", "big", "xyz"}});
  // The first block's byte count is at offset 6, right after the magic. These bytes make it 65536,
  // low byte first, far more than the package holds. The explicit length 4 is needed because the
  // string would otherwise end at its first zero byte.
  cut.replace(6, 4, std::string("\x00\x00\x01\x00", 4));
  TRefPtr<TTqResSource> src = MakeRef<TTqResSource>();
  auto s = StreamOf(pkg);
  ASSERT_TRUE(src->Open(s.get(), false));
  // All four names are in the index, so the lookup succeeds and it is the offset that must be
  // rejected: too low, negative, past the end, or not a number.
  for (const char16_t* name : {u"zero", u"neg", u"past", u"text"}) EXPECT_TRUE(src->ReadResource(ResTypeIcon(), name).empty());
  auto s2 = StreamOf(cut);
  // The same source is opened again without a Close in between, and must then read from the new
  // stream.
  ASSERT_TRUE(src->Open(s2.get(), false));
  EXPECT_TRUE(src->ReadResource(ResTypeIcon(), u"big").empty());
  src->Close();
  EXPECT_TRUE(src->ReadResource(ResTypeIcon(), u"big").empty());
  EXPECT_EQ(src->ListResources(ResTypeIcon(), 0), nullptr);
}

// Accepts any name and records it, so the test can see that the factory was asked and with which
// path.
TResSource* FakeFactory(const String& name) {
  auto* src = new TTqResSource();
  src->FileName = u"factory:" + name;
  return src;
}

TEST(ResPackage, OpenResourceSourceByExtension) {
  std::string dir = testsupport::MakeTempDir("res");
  testsupport::WriteFile(dir + "/icons.TQRES", testres::Package({{"icon", "_1", "one"}}));
  // The magic is right, but the last four bytes, "else", read as an index length of about 1.7
  // billion, so opening it as a package fails.
  testsupport::WriteFile(dir + "/broken.tqres", "TQRES0 nothing else");
  String folder = Utf8ToUnicode(dir);

  TRefPtr<TResSource> pkg = TRefPtr<TResSource>::Adopt(OpenResourceSource(folder + u"/icons.TQRES"));
  ASSERT_TRUE(pkg);
  EXPECT_FALSE(pkg->ReadResource(ResTypeIcon(), u"1").empty());

  TResSourceFactory previous = ResourceSourceFactory;
  EXPECT_EQ(OpenResourceSource(folder + u"/broken.tqres"), nullptr);
  ResourceSourceFactory = FakeFactory;
  // A package that can't be opened is handed on to the factory with its full path, rather than
  // failing at once.
  TRefPtr<TResSource> fallback = TRefPtr<TResSource>::Adopt(OpenResourceSource(folder + u"/broken.tqres"));
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->FileName, u"factory:" + folder + u"/broken.tqres");
  ResourceSourceFactory = previous;
}

TEST(ResPackage, ParseResourcePath) {
  String file;
  // Starts at a value that no case expects, so a call that left index alone would show.
  int32_t index = 99;
  ParseResourcePath(u"/opt/app/module.dll,-3", file, index);
  EXPECT_EQ(file, u"/opt/app/module.dll");
  EXPECT_EQ(index, -3);
  ParseResourcePath(u"/opt/app/icons.tqres", file, index);
  EXPECT_EQ(file, u"/opt/app/icons.tqres");
  EXPECT_EQ(index, 0);
  // The split is at the last comma, so the one in the folder name stays in the file part. A tail
  // that is not a number gives index 0.
  ParseResourcePath(u"/a,b/c,x", file, index);
  EXPECT_EQ(file, u"/a,b/c");
  EXPECT_EQ(index, 0);
  ParseResourcePath(u",5", file, index);
  EXPECT_EQ(file, u"");
  EXPECT_EQ(index, 5);
}

TEST(WinResources, ModulesAreNotFoundOnLinux) {
  std::string dir = testsupport::MakeTempDir("mod");
  // The file exists, so the failures below come from its not being loaded as a module, not from a
  // missing path.
  testsupport::WriteFile(dir + "/shell.dll", "MZ not a module here");
  String dll = Utf8ToUnicode(dir) + u"/shell.dll";
  EXPECT_EQ(LoadModuleAsData(dll), nullptr);
  EXPECT_EQ(OpenWinResSource(dll), nullptr);
  TRefPtr<TWinResSource> src = MakeRef<TWinResSource>();
  EXPECT_FALSE(src->Open(dll, nullptr, true));
  // After a failed Open the source can still be asked, and it answers as if it had no resources.
  EXPECT_EQ(src->ListResources(ResTypeIcon(), 10), nullptr);
  EXPECT_TRUE(src->ReadResource(ResTypeIcon(), u"1").empty());
  EXPECT_EQ(ExtractShellIcon(dll + u",0", 32, 32), nullptr);
}

}  // namespace
