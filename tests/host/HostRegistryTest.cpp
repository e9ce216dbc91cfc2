// The registry stand-in of host/registry.
#include "host/registry/HostRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

// Lays the text out as the registry stores it: low byte first, then a two-byte zero. "v" becomes
// 76 00 00 00, and an empty text still gives two bytes.
std::vector<uint8_t> Utf16Bytes(const std::u16string& s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    out.push_back(uint8_t(c & 0xFF));
    out.push_back(uint8_t(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Points the registry at a new temporary folder for each test. The folder is set for the whole
// process, so it has to be in place before the first key is opened or created.
class HostRegistry : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = testsupport::MakeTempDir("reg");
    RegSetStoreFolder(folder_);
  }
  void TearDown() override { RegSetStoreFolder(""); }

  // Uses EXPECT because gtest's ASSERT macros need a void function; after a failure the test runs
  // on with whatever handle it got. The caller closes the handle.
  HKEY Create(HKEY root, const char16_t* path) {
    HKEY k = 0;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), REG_ERROR_SUCCESS);
    return k;
  }
  // The stored size includes the closing zero. A failed ASSERT here leaves only this helper, not
  // the test that called it.
  void SetString(HKEY k, const char16_t* name, const std::u16string& text) {
    auto bytes = Utf16Bytes(text);
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_SZ, bytes.data(), uint32_t(bytes.size())), REG_ERROR_SUCCESS);
  }
  std::string folder_;
};

TEST_F(HostRegistry, ValuesSurviveARereadOfTheFiles) {
  HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Reeltune\\Test");
  SetString(k, nullptr, u"default");
  uint32_t dword = 7;
  ASSERT_EQ(RegSetValueExW(k, u"Count", 0, REG_DWORD, reinterpret_cast<uint8_t*>(&dword), 4), REG_ERROR_SUCCESS);
  // Quotes, an equals sign, a backslash, a percent sign and brackets all have a meaning in the
  // store's text file, so this name survives only if it is escaped on writing and decoded on
  // reading.
  std::u16string odd = u"we\u00EFrd=\"name\"\\%[x]";
  SetString(k, odd.c_str(), u"\u20AC");
  RegCloseKey(k);
  EXPECT_TRUE(testsupport::FileExists(folder_ + "/HKEY_CURRENT_USER.reg"));

  RegSetStoreFolder(folder_);  // drops what is loaded: everything comes from the file
  HKEY r = 0;
  // The path differs from the one created by its leading backslash and its letter case; neither
  // may matter.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"\\software\\REELTUNE\\test", 0, KEY_READ, &r), REG_ERROR_SUCCESS);
  uint32_t type = 0, size = 0;
  // The empty name reaches the value that was set under a null name. Without a data buffer the
  // call reports just type and size.
  ASSERT_EQ(RegQueryValueExW(r, u"", nullptr, &type, nullptr, &size), REG_ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 16u);  // "default" and its zero, two bytes each
  uint32_t got = 0;
  size = 4;
  ASSERT_EQ(RegQueryValueExW(r, u"count", nullptr, &type, reinterpret_cast<uint8_t*>(&got), &size), REG_ERROR_SUCCESS);
  EXPECT_EQ(got, 7u);
  EXPECT_EQ(type, REG_DWORD);
  // Room for the sign and its zero: 4 bytes, exactly what is stored.
  char16_t euro[2] = {};
  size = sizeof euro;
  ASSERT_EQ(RegQueryValueExW(r, odd.c_str(), nullptr, &type, reinterpret_cast<uint8_t*>(euro), &size),
            REG_ERROR_SUCCESS);
  EXPECT_EQ(euro[0], u'\u20AC');
  RegCloseKey(r);
}

// Sub-keys come out sorted by name, so "Alpha" precedes "beta" although it was created second.
// Values keep the order in which they were set, so "z" precedes "a".
TEST_F(HostRegistry, EnumeratesKeysInOrderAndValuesAsSet) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Base");
  RegCloseKey(Create(k, u"beta"));
  RegCloseKey(Create(k, u"Alpha"));
  SetString(k, u"z", u"1");
  SetString(k, u"a", u"2");
  char16_t name[64];
  uint32_t len = 64;
  ASSERT_EQ(RegEnumKeyExW(k, 0, name, &len, nullptr, nullptr, nullptr, nullptr), REG_ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, len), u"Alpha");
  // The length is the buffer's capacity on the way in and the name's length without its zero on
  // the way out. Left at 5 after "Alpha", it would make the next call see too small a buffer.
  len = 64;
  ASSERT_EQ(RegEnumKeyExW(k, 1, name, &len, nullptr, nullptr, nullptr, nullptr), REG_ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, len), u"beta");
  len = 64;
  EXPECT_EQ(RegEnumKeyExW(k, 2, name, &len, nullptr, nullptr, nullptr, nullptr), REG_ERROR_NO_MORE_ITEMS);
  len = 5;  // "Alpha" needs 6 with its zero
  EXPECT_EQ(RegEnumKeyExW(k, 0, name, &len, nullptr, nullptr, nullptr, nullptr), REG_ERROR_MORE_DATA);

  uint32_t type = 0, size = 0;
  len = 64;
  ASSERT_EQ(RegEnumValueW(k, 0, name, &len, nullptr, &type, nullptr, &size), REG_ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, len), u"z");
  // The data size is in bytes, unlike the name length, which is in characters: "1" and its zero
  // take 4.
  EXPECT_EQ(size, 4u);
  RegCloseKey(k);
}

TEST_F(HostRegistry, ErrorsAreTheWin32Codes) {
  HKEY k = 0;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Missing\\Key", 0, KEY_READ, &k), REG_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k, 0u);
  EXPECT_EQ(RegCloseKey(0x1234567), REG_ERROR_INVALID_HANDLE);

  // Creating a nested path also creates the keys above it, so "A" can be opened on its own below.
  HKEY w = Create(HKEY_CURRENT_USER, u"A\\B");
  RegCloseKey(w);
  HKEY r = 0;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_READ, &r), REG_ERROR_SUCCESS);
  uint8_t b = 1;
  // The handle was opened for reading, so the write is refused; the query after it finds no value
  // "x", which shows that nothing was stored.
  EXPECT_EQ(RegSetValueExW(r, u"x", 0, REG_BINARY, &b, 1), REG_ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegQueryValueExW(r, u"x", nullptr, nullptr, nullptr, nullptr), REG_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"A"), REG_ERROR_ACCESS_DENIED);  // has a sub-key
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"A\\B"), REG_ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"A"), REG_ERROR_SUCCESS);
  uint32_t size = 0;
  // The handle outlives its key: the same query that reported a missing value above now reports a
  // deleted key. The handle still has to be closed.
  EXPECT_EQ(RegQueryValueExW(r, u"x", nullptr, nullptr, nullptr, &size), REG_ERROR_KEY_DELETED);
  RegCloseKey(r);

  // A short buffer reports the size needed.
  HKEY v = Create(HKEY_CURRENT_USER, u"V");
  SetString(v, u"s", u"hello");
  uint8_t small[4];
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(v, u"s", nullptr, nullptr, small, &size), REG_ERROR_MORE_DATA);
  // "hello" and its zero are 6 characters of two bytes each; the buffer offered only 4 bytes.
  EXPECT_EQ(size, 12u);
  RegCloseKey(v);
}

TEST_F(HostRegistry, SaveKeyWritesANewFileOnly) {
  HKEY k = Create(HKEY_CURRENT_USER, u"Save\\Me");
  SetString(k, u"n", u"v");
  std::string file = folder_ + "/saved.reg";
  ASSERT_EQ(RegSaveKeyExW(k, file.c_str(), nullptr, REG_LATEST_FORMAT), REG_ERROR_SUCCESS);
  std::string text = testsupport::ReadFile(file);
  // A value is written as its quoted name, its type number (1 for REG_SZ) and its bytes in hex, so
  // "v" with its zero reads 76000000.
  EXPECT_NE(text.find("\"n\"=1:76000000"), std::string::npos) << text;
  EXPECT_EQ(RegSaveKeyW(k, file.c_str(), nullptr), REG_ERROR_ALREADY_EXISTS);
  RegCloseKey(k);
}

TEST_F(HostRegistry, DamagedLinesAreSkipped) {
  testsupport::WriteFile(folder_ + "/HKEY_CLASSES_ROOT.reg",
                         "REELTUNE REGISTRY 1\n"
                         "[.txt]\n"
                         "@=1:7400\n"
                         "\"bad\"=1:7\n"       // odd hex
                         "\"bad2\"=x:00\n"     // no type
                         "garbage line\n"
                         "[broken\n"
                         "\"lost\"=1:00\n"     // belongs to no key
                         "[.txt\\%00ZZ]\n"     // bad escape
                         "[.doc]\n"
                         "\"ok\"=4:01000000\n");
  HKEY k = 0;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".txt", 0, KEY_READ, &k), REG_ERROR_SUCCESS);
  uint32_t size = 0;
  EXPECT_EQ(RegQueryValueExW(k, nullptr, nullptr, nullptr, nullptr, &size), REG_ERROR_SUCCESS);
  // The two bytes 74 00 come back as the file has them; no closing zero is added to a string
  // stored without one.
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(RegQueryValueExW(k, u"bad", nullptr, nullptr, nullptr, &size), REG_ERROR_FILE_NOT_FOUND);
  char16_t name[8];
  uint32_t len = 8;
  // The header with the bad escape lies under .txt, so a half-decoded name would show up here as a
  // sub-key.
  EXPECT_EQ(RegEnumKeyExW(k, 0, name, &len, nullptr, nullptr, nullptr, nullptr), REG_ERROR_NO_MORE_ITEMS);
  RegCloseKey(k);
  // This key follows all the damaged lines, so finding it shows that reading resumes at the next
  // sound header.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".doc", 0, KEY_READ, &k), REG_ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(k, u"ok", nullptr, nullptr, nullptr, &size), REG_ERROR_SUCCESS);
  RegCloseKey(k);
}

// Keys are kept, written and freed level by level: a hand-edited file that
// nests them hundreds of thousands deep must not exhaust the stack.
TEST_F(HostRegistry, KeysNestMostFiveHundredTwelveDeep) {
  // Joins depth names with backslashes: a depth of 3 gives k\k\k.
  auto nested = [](size_t depth) {
    std::string path;
    for (size_t i = 0; i < depth; ++i) path += i ? "\\k" : "k";
    return path;
  };
  // The header that is far too deep comes first, so the 512-deep key and "Other" are found only if
  // that one is dropped without giving up on the rest of the file.
  testsupport::WriteFile(folder_ + "/HKEY_CURRENT_USER.reg", "REELTUNE REGISTRY 1\n"
                                                             "[" + nested(300000) + "]\n@=1:0000\n"
                                                             "[" + nested(512) + "]\n\"deep\"=4:01000000\n"
                                                             "[Other]\n");
  HKEY k = Create(HKEY_CURRENT_USER, u"Other");
  SetString(k, u"v", u"x");  // rewrites the whole file
  RegCloseKey(k);
  RegSetStoreFolder(folder_);  // and reads it again
  // The limit itself and the first depth beyond it. The paths are plain ASCII, so widening them
  // character by character is exact.
  const std::string deepPath = nested(512), tooDeepPath = nested(513);
  const std::u16string deepest(deepPath.begin(), deepPath.end()), tooDeep(tooDeepPath.begin(), tooDeepPath.end());
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, deepest.c_str(), 0, KEY_ALL_ACCESS, &k), REG_ERROR_SUCCESS);
  uint32_t size = 0;
  EXPECT_EQ(RegQueryValueExW(k, u"deep", nullptr, nullptr, nullptr, &size), REG_ERROR_SUCCESS);
  HKEY deeper = 0;
  // Depth counts from the root, not from the handle: k already lies at 512, so this short relative
  // path would reach 514.
  EXPECT_EQ(RegCreateKeyExW(k, u"one\\more", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
            REG_ERROR_INVALID_PARAMETER);
  RegCloseKey(k);
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, tooDeep.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper,
                            nullptr),
            REG_ERROR_INVALID_PARAMETER);
}

TEST_F(HostRegistry, ChangesByAnotherWriterAreSeen) {
  // Brings the root into memory before its file is replaced, so that the open below meets a store
  // that already holds older contents.
  HKEY k = Create(HKEY_CURRENT_USER, u"Shared");
  RegCloseKey(k);
  // Another process rewrites the file.
  testsupport::WriteFile(folder_ + "/HKEY_CURRENT_USER.reg",
                         "REELTUNE REGISTRY 1\n[Shared]\n\"from\"=1:6F000000\n[Other]\n");
  // "Other" exists only in the rewritten file. No RegSetStoreFolder call forces a reload here, so
  // the store has to notice the change by itself.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Other", 0, KEY_READ, &k), REG_ERROR_SUCCESS);
  RegCloseKey(k);
}

}  // namespace
