/*
 * Checks option stores that read and write INI data through descriptors of the form
 * ":section:key:default", where the section may be empty and "key=choice" turns the option into a
 * yes/no question. TIniOptionsStore works on a whole document and TItemOptionsStore on a flat list
 * of items. The last test ties controls to options: a control's name is its descriptor, and global
 * hooks supply its name and value.
 */
#include "documents/stores/tqOptionsStore.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The caller owns the returned document and must adopt it. Empty text skips the write, but the
// load still runs and must accept an empty stream.
TIniFile* Doc(const std::string& text) {
  TIniFile* doc = new TIniFile();
  TRefPtr<TMemoryStream> s = MakeRef<TMemoryStream>();
  if (!text.empty()) s->Write(text.data(), int32_t(text.size()), int32_t(text.size()));
  s->SetPosition(0);
  EXPECT_TRUE(doc->LoadFromStream(s.get()));
  return doc;
}

struct ReadCase {
  const char* Stored;  // leading lines of the document
  const char16_t* Descriptor;
  const char* Expected;
};

// For a "key=choice" descriptor the result is "1" if the stored value equals the choice and "0" if
// it differs. The default counts only while the key is absent: "::bstyle=0:1" gives "0" when 2 is
// stored, but "1" for an empty document.
TEST(OptionsStore, ReadTable) {
  const ReadCase cases[] = {
      {"", u"::DefDuration:5000", "5000"},
      {"DefDuration=3000\r\n", u"::DefDuration:5000", "3000"},
      {"bstyle=2\r\n", u"::bstyle=2", "1"},
      {"bstyle=2\r\n", u"::bstyle=0:1", "0"},
      {"", u"::bstyle=0:1", "1"},
      {"", u"::bstyle=2", ""},
      {"bstyle=2\r\n", u"::bstyle = 2", "1"},    // blanks around "=" are not part of key or choice
      {"bstyle=2\r\n", u"::BSTYLE=2", "1"},      // keys ignore case
      {"bstyle=abc\r\n", u"::bstyle=ABC", "0"},  // choices do not
      {"k=1\r\n", u"Main:k:1", ""},              // no leading ":"
      {"k=1\r\n", u":Main:k:1:x", ""},           // five fields
      {"k=1\r\n", u":Main", ""},                 // two fields
      {"k=1\r\n", u"::k", "1"},
      {"[Main]\r\nsav_autorecovery=0\r\n", u":Main:sav_autorecovery:1", "0"},
      {"[Main]\r\n", u":Main:sav_autorecovery:1", "1"},
      {"", u":Missing:key:dflt", "dflt"},
  };
  for (const auto& c : cases) {
    TRefPtr<TIniOptionsStore> store = MakeRef<TIniOptionsStore>();
    TRefPtr<TIniFile> doc = TRefPtr<TIniFile>::Adopt(Doc(c.Stored));
    store->Document = doc.get();
    EXPECT_EQ(store->GetOptionValue(c.Descriptor).ToUtf8(), c.Expected)
        << c.Stored << " / " << TByteString::FromStr(c.Descriptor).ToUtf8();
  }
}

TEST(OptionsStore, WritesAndTypedAccess) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TRefPtr<TIniOptionsStore> store = MakeRef<TIniOptionsStore>();
  store->Document = doc.get();
  // The 5000 in the descriptor is only a fallback for reading; what gets stored is the 3000.
  store->SetOptionInteger(u"::DefDuration:5000", 3000);
  EXPECT_EQ(store->GetOptionString(u"::DefDuration:5000"), u"3000");
  EXPECT_EQ(TIniItem::GetRawValue(TIniList::FindValue(doc.get(), u"DefDuration")).ToUtf8(), "3000");

  // Switching a choice off while the key is absent adds nothing. Switching it on stores the choice
  // itself, "3", so options that share a key exclude each other, like radio buttons.
  store->SetOptionBool(u"::bstyle=3", false);
  EXPECT_EQ(TIniList::FindValue(doc.get(), u"bstyle"), nullptr);
  store->SetOptionBool(u"::bstyle=3", true);
  EXPECT_EQ(TIniItem::GetRawValue(TIniList::FindValue(doc.get(), u"bstyle")).ToUtf8(), "3");
  EXPECT_TRUE(store->GetOptionBool(u"::bstyle=3"));
  EXPECT_FALSE(store->GetOptionBool(u"::bstyle=2"));
  // The default "1" means that this choice is on, so the key is set to "4" in place of "3".
  store->SetOptionDefault(u"::bstyle=4:1");
  EXPECT_TRUE(store->GetOptionBool(u"::bstyle=4"));

  store->SetOptionString(u":Main:Title", u"Caf\u00E9");
  EXPECT_EQ(TIniFile::ReadString(doc.get(), u"Main", u"Title", u""), u"Caf\u00E9");
  store->SetOptionString(u":Main:n", u"12 ");
  // The whole text must be a number: the trailing blank in "12 " makes the result 0, not 12.
  EXPECT_EQ(store->GetOptionInteger(u":Main:n"), 0);
  store->SetOptionString(u":Main:n", u"-12");
  EXPECT_EQ(store->GetOptionInteger(u":Main:n"), -12);

  // Invalid descriptors and empty keys write nothing.
  int32_t before = doc->Count();
  store->SetOptionString(u"Main:k:v", u"x");
  store->SetOptionString(u"::", u"x");
  EXPECT_EQ(doc->Count(), before);

  // With no Document set, a write is dropped without an error and a read falls back to the
  // default.
  TRefPtr<TIniOptionsStore> empty = MakeRef<TIniOptionsStore>();
  empty->SetOptionString(u"::k", u"v");
  EXPECT_EQ(empty->GetOptionString(u"::k:d"), u"d");
}

TEST(OptionsStore, ItemStoreIgnoresSections) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TRefPtr<TItemOptionsStore> store = MakeRef<TItemOptionsStore>();
  store->Items = doc.get();
  // A descriptor with a section is outside what this store handles, so the write is dropped. The
  // read then gives the default "1"; a stored false would have shown up as "0".
  store->SetOptionBool(u":Main:sav_autorecovery:1", false);
  EXPECT_EQ(store->GetOptionString(u":Main:sav_autorecovery:1"), u"1");
  EXPECT_EQ(doc->Count(), 0);
  store->SetOptionInteger(u"::DefDuration", 3000);
  EXPECT_EQ(store->GetOptionInteger(u"::DefDuration:5000"), 3000);
  TRefPtr<TItemOptionsStore> none = MakeRef<TItemOptionsStore>();
  EXPECT_EQ(none->GetOptionString(u"::DefDuration:5000"), u"5000");
}

// A stand-in for the toolkit's controls behind the seams.
struct FakeControls {
  // The map is static so that the hooks below, which capture nothing, can all reach it. It links
  // each control to its name and value.
  static std::map<TFrameControl*, std::pair<String, String>>& All() {
    static std::map<TFrameControl*, std::pair<String, String>> all;
    return all;
  }
};

TEST(OptionsStore, ControlsThroughTheSeams) {
  ControlNameHook = [](TFrameControl* c) { return FakeControls::All()[c].first; };
  ControlGetValueHook = [](TFrameControl* c) { return FakeControls::All()[c].second; };
  ControlSetValueHook = [](TFrameControl* c, const String& v) { FakeControls::All()[c].second = v; };
  // These made-up addresses serve only as map keys; the hooks never dereference them.
  auto* edit = reinterpret_cast<TFrameControl*>(0x10);
  auto* unnamed = reinterpret_cast<TFrameControl*>(0x20);
  FakeControls::All()[edit] = {u"::Speed:2", u"7"};
  FakeControls::All()[unnamed] = {u"", u"x"};

  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TRefPtr<TIniOptionsStore> store = MakeRef<TIniOptionsStore>();
  store->Document = doc.get();
  bool modified = false;
  store->IsControlModified(edit, modified);
  EXPECT_TRUE(modified);  // "2" stored (as default) against "7"
  store->SaveControlValue(edit);
  EXPECT_EQ(store->GetOptionString(u"::Speed"), u"7");
  // Cleared first, because the flag still holds true from the earlier call and would hide a call
  // that leaves it alone.
  modified = false;
  store->IsControlModified(edit, modified);
  EXPECT_FALSE(modified);
  FakeControls::All()[edit].second = u"1";
  // Loading goes from the store to the control, so the unsaved "1" gives way to the stored "7".
  store->LoadControlValue(edit);
  EXPECT_EQ(FakeControls::All()[edit].second, u"7");
  store->SaveControlValue(unnamed);
  // The one entry is Speed: a control with an empty name has no descriptor and saves nothing.
  EXPECT_EQ(doc->Count(), 1);

  // The hooks are global, so they are cleared to keep later tests from calling these fakes.
  ControlNameHook = nullptr;
  ControlGetValueHook = nullptr;
  ControlSetValueHook = nullptr;
}

}  // namespace
