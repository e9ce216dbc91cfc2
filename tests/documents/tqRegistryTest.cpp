/*
 * Exercises TRegistry against a key store kept in a temporary folder. The fixture creates a fresh
 * store with two string values for each of its tests, which then open keys through the
 * reader-style calls (OpenKey, ReadString) or pass handles to the lower-level ones (SetValue,
 * EnumKey). Handles from CreateKey are closed by the test itself, while OpenKey keeps its handle
 * in Key and closes it on the next call. The last test swaps the global factory behind
 * NewRegistry.
 */
#include "documents/stores/tqRegistry.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/TestSupport.h"

namespace {

// Gives the bytes of a string as UTF-16, low byte first, with a two-byte terminator. "Reeltune"
// takes 8 * 2 + 2 = 18 bytes, the size the tests below expect.
std::vector<uint8_t> Utf16z(const String& s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    out.push_back(uint8_t(c & 0xFF));
    out.push_back(uint8_t(c >> 8));
  }
  out.insert(out.end(), {0, 0});
  return out;
}

// Notes each handle before passing it on to the real close, so a test can check which keys were
// closed and in what order.
class RecordingRegistry : public TRegistry {
 public:
  std::vector<HKEY> Closed;
  bool CloseKeyHandle(HKEY key) override {
    Closed.push_back(key);
    return TRegistry::CloseKeyHandle(key);
  }
};

class Registry : public testing::Test {
 protected:
  void SetUp() override {
    RegSetStoreFolder(testsupport::MakeTempDir("reg"));
    reg_ = TRefPtr<TRegistry>::Adopt(NewRegistry());
    HKEY k = 0;
    ASSERT_TRUE(reg_->CreateKey(HKEY_CURRENT_USER, u"Software\\Test", KEY_ALL_ACCESS, k));
    ASSERT_TRUE(reg_->SetValue(k, u"Name", REG_SZ, Utf16z(u"Reeltune")));
    ASSERT_TRUE(reg_->SetValue(k, u"Empty", REG_SZ, Utf16z(u"")));
    reg_->CloseKeyHandle(k);
  }
  void TearDown() override { RegSetStoreFolder(""); }
  TRefPtr<TRegistry> reg_;
};

TEST_F(Registry, ReadStringGivesTextEmptyOrDefault) {
  ASSERT_TRUE(reg_->OpenKey(HKEY_CURRENT_USER, u"Software\\Test", false));
  EXPECT_EQ(reg_->ReadString(u"Name", u"dflt"), u"Reeltune");
  EXPECT_EQ(reg_->ReadString(u"Missing", u"dflt"), u"dflt");
  // A value that exists but is empty gives the empty text; the default is only for a value that
  // can't be read.
  EXPECT_EQ(reg_->ReadString(u"Empty", u"dflt"), u"");
  EXPECT_EQ(reg_->GetValueSize(u"Name"), 18);
  // The size -1 means that there is no such value, which keeps it apart from a value without data.
  EXPECT_EQ(reg_->GetValueSize(u"Missing"), -1);
  reg_->CloseKey();
  EXPECT_FALSE(reg_->Opened);
  EXPECT_EQ(reg_->GetValueSize(u"Name"), -1);
  EXPECT_EQ(reg_->ReadString(u"Name", u"dflt"), u"dflt");
}

TEST_F(Registry, OpenKeyClosesThePreviousKeyFirst) {
  auto rec = MakeRef<RecordingRegistry>();
  ASSERT_TRUE(rec->OpenKey(HKEY_CURRENT_USER, u"Software", false));
  HKEY first = rec->Key;
  ASSERT_TRUE(rec->OpenKey(HKEY_CURRENT_USER, u"Software\\Test", false));
  ASSERT_EQ(rec->Closed.size(), 1u);
  EXPECT_EQ(rec->Closed[0], first);
  // The old key is closed before the new one is tried, so even this failing call adds a second
  // entry to Closed and leaves Key at 0, not at the earlier handle.
  EXPECT_FALSE(rec->OpenKey(HKEY_CURRENT_USER, u"Software\\Nowhere", false));
  EXPECT_EQ(rec->Closed.size(), 2u);
  EXPECT_EQ(rec->Key, 0u);
}

TEST_F(Registry, WriteAccessAllowsSettingValues) {
  ASSERT_TRUE(reg_->OpenKey(HKEY_CURRENT_USER, u"Software\\Test", true));
  EXPECT_TRUE(reg_->SetValue(reg_->Key, u"New", REG_SZ, Utf16z(u"x")));
  EXPECT_TRUE(reg_->DeleteValue(reg_->Key, u"New"));
  EXPECT_FALSE(reg_->DeleteValue(reg_->Key, u"New"));
  // Reopening without write access replaces the writable handle, and the same SetValue that worked
  // above is now refused.
  ASSERT_TRUE(reg_->OpenKey(HKEY_CURRENT_USER, u"Software\\Test", false));
  EXPECT_FALSE(reg_->SetValue(reg_->Key, u"New", REG_SZ, Utf16z(u"x")));
}

TEST_F(Registry, EnumKeyReturnsLongNames) {
  // 300 characters would not fit a 256-unit name buffer, so a fixed buffer of that size would cut
  // the name or fail.
  String longName(300, u'k');
  HKEY base = 0, sub = 0;
  ASSERT_TRUE(reg_->CreateKey(HKEY_CURRENT_USER, u"Long", KEY_ALL_ACCESS, base));
  ASSERT_TRUE(reg_->CreateKey(base, longName, KEY_ALL_ACCESS, sub));
  reg_->CloseKeyHandle(sub);
  String name;
  ASSERT_TRUE(reg_->EnumKey(base, 0, name));
  EXPECT_EQ(name, longName);
  EXPECT_FALSE(reg_->EnumKey(base, 1, name));
  EXPECT_TRUE(reg_->DeleteKey(base, longName));
  reg_->CloseKeyHandle(base);
}

TEST_F(Registry, EnumValueAndSaveKey) {
  ASSERT_TRUE(reg_->OpenKey(HKEY_CURRENT_USER, u"Software\\Test", false));
  char16_t name[32];
  uint32_t nameLength = 32, type = 0, dataLength = 0;
  // nameLength goes in as the buffer's capacity, 32, and comes back as the name's length without
  // terminator, 4. With a null data pointer the call only reports the size needed.
  ASSERT_TRUE(reg_->EnumValue(reg_->Key, 0, name, nameLength, type, nullptr, dataLength));
  EXPECT_EQ(String(name, nameLength), u"Name");
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(dataLength, 18u);
  String file = u"saved-key.reg";
  EXPECT_TRUE(reg_->SaveKey(reg_->Key, file));
  EXPECT_FALSE(reg_->SaveKey(reg_->Key, file));  // never overwrites
}

TEST(RegistryFactoryHook, IsReplaceable) {
  // Static, because a lambda without captures can still reach it.
  static int made = 0;
  TRegistryFactory previous = RegistryFactory;
  RegistryFactory = []() -> TRegistry* {
    ++made;
    return new RecordingRegistry();
  };
  TRefPtr<TRegistry> r = TRefPtr<TRegistry>::Adopt(NewRegistry());
  EXPECT_NE(dynamic_cast<RecordingRegistry*>(r.get()), nullptr);
  EXPECT_EQ(made, 1);
  // The factory is global, so the earlier one is put back for later tests.
  RegistryFactory = previous;
}

}  // namespace
