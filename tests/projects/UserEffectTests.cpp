/*
 * Tests the user effect manager, whose effects are blocks in a settings document while their
 * sources are files in a folder per effect. The fixture builds a manager over a temporary store,
 * and the tests look up an entry, open its source through a variant section, edit that and save
 * it. The last test covers the hooks through which such managers are created.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/io/zqFileUtils.h"
#include "documents/ini/tqIni.h"
#include "documents/stores/tqVirtFileResSys.h"
#include "projects/KivEffManagerEx.h"
#include "projects/converters/KivProjectConverter1.h"
#include "projects/kivEffResourceUtils2.h"
#include "tests/projects/KivProjectTestUtil.h"
#include "tests/support/TestSupport.h"

namespace {
using namespace kivtest;

TRefPtr<TIniFile> Doc(const std::string& text) {
  auto doc = MakeRef<TIniFile>();
  auto stream = MakeRef<TStringStream>(text);
  // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
  // one.
  EXPECT_TRUE(doc->LoadFromStream(stream.get()));
  return doc;
}

struct UserEffectSources : ::testing::Test {
  ProgramDouble program;
  std::string root = testsupport::MakeTempDir("store");
  std::string folder = root + "/Transitions";
  // Swirl has its own time of 1500 inside a root that says 1000, so a lookup shows which one wins.
  TRefPtr<TIniFile> store = Doc(
      "[Main]\r\nobject TheEffect:AnEffect\r\n  time=1000\r\n"
      "  object Swirl:custom\r\n    key=checked\r\n    checked=1\r\n    slide_1=v1\r\n    time=1500\r\n  end\r\n"
      "  object bad:custom\r\n    key=checked\r\n    checked=1\r\n    slide_1=b1\r\n  end\r\n"
      "end\r\n");
  // Declared after the store, so it is destroyed before the document it was built on.
  TRefPtr<TKIVUserEffectManager> manager;

  void SetUp() override {
    RegisterKivProjectConverters();  // the opener reads the saved sources
    ForceDirectories(U(folder));
    // Makes the temporary root the place that %store% stands for in saved file names.
    SetVirtualFolders(U(root), 0);
    manager = TRefPtr<TKIVUserEffectManager>::Adopt(
        new TKIVUserEffectManager(new TIniEffectManagerData(store.get()), U(folder)));
  }
  // The virtual folders outlast the fixture object, so each test has to clear them.
  void TearDown() override { ClearVirtualFolders(); }
  // Gives null for an entry of another type as well as for a missing one, so callers assert before
  // use.
  TUserEffectProp* Entry(const char16_t* name) { return dynamic_cast<TUserEffectProp*>(manager->FindEffect(name)); }
};

TEST_F(UserEffectSources, SourceFileIsNamedAfterTheFoldedEffectName) {
  TUserEffectProp* swirl = Entry(u"Swirl");
  ASSERT_NE(swirl, nullptr);
  EXPECT_EQ(A(swirl->SourceFileName()), folder + "/swirl/swirl.effsrc");
  EXPECT_EQ(swirl->GetTime(), 1500);
  // A missing source makes a new document with a new project's [Main].
  TIniList* section = swirl->GetVariantSection(0, true);
  ASSERT_NE(section, nullptr);
  // Variant 0 reads slide_1, whose value v1 gives the section name effect_v1.
  EXPECT_EQ(TIniItem::GetName(section), u"effect_v1");
  EXPECT_EQ(TIniFile::ReadString(swirl->SourceDocument(), u"Main", u"minorversion", u""), u"34");
  EXPECT_TRUE(DirectoryExists(U(folder + "/swirl")));
  // Opening creates the folder, but the file itself is written only by Save.
  EXPECT_FALSE(FileExists(swirl->SourceFileName()));
  EXPECT_FALSE(swirl->SourceRejected());
}

TEST_F(UserEffectSources, SaveGathersFilesAndRewritesTheirNames) {
  ForceDirectories(U(folder + "/pics"));
  // The picture starts outside the effect's own folder, so Save has to copy it there and change
  // ImageName to match.
  testsupport::WriteFile(folder + "/pics/a.png", "picture bytes");
  TUserEffectProp* swirl = Entry(u"Swirl");
  TIniList* section = swirl->GetVariantSection(0, true);
  auto* rootObject = new TIniObject(section, u"Container", u"Root");
  auto* image = new TIniObject(rootObject, u"a", u"Image");
  TIniList::WriteString(image, u"ImageName", U(folder + "/pics/a.png"));
  ASSERT_TRUE(swirl->Save());
  const std::string saved = testsupport::ReadFile(folder + "/swirl/swirl.effsrc");
  EXPECT_NE(saved.find("ImageName=%store%\\Transitions\\swirl\\a.png\r\n"), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(folder + "/swirl/a.png"), "picture bytes");
  EXPECT_EQ(TIniList::ReadString(swirl->Block(), u"minorversion", u""), u"34");

  // A second save finds the file in place and keeps the store name.
  ASSERT_TRUE(swirl->Save());
  EXPECT_EQ(testsupport::ReadFile(folder + "/swirl/a.png"), "picture bytes");
  EXPECT_EQ(testsupport::ReadFile(folder + "/swirl/swirl.effsrc"), saved);

  // Renaming discards what was not saved; the saved source opens again.
  TIniList::WriteString(swirl->GetVariantSection(0, true), u"unsaved", u"1");
  // The name stays the same, so the source path does too and the next section request reads the
  // file saved above.
  swirl->Rename(u"Swirl", u"custom");
  TIniList* reopened = swirl->GetVariantSection(0, true);
  EXPECT_EQ(TIniList::ReadString(reopened, u"unsaved", u"none"), u"none");
  EXPECT_FALSE(swirl->SourceRejected());
  EXPECT_NE(TIniList::FindObject(reopened, u"Container"), nullptr);
}

TEST_F(UserEffectSources, UnreadableSourceIsNeverReplaced) {
  ForceDirectories(U(folder + "/bad"));
  const std::string file = folder + "/bad/bad.effsrc";
  testsupport::WriteFile(file, "this is no project file\r\n");
  TUserEffectProp* bad = Entry(u"bad");
  TIniList* section = bad->GetVariantSection(0, true);
  ASSERT_NE(section, nullptr);
  EXPECT_TRUE(bad->SourceRejected());
  // With an edit pending, a refused save cannot be put down to having nothing to write.
  TIniList::WriteString(section, u"k", u"v");
  EXPECT_FALSE(bad->Save());
  EXPECT_EQ(testsupport::ReadFile(file), "this is no project file\r\n");
}

TEST_F(UserEffectSources, EffectNamesThatLeaveTheFolderGetNoSource) {
  // Each name would make a path that climbs out of the folder or nests deeper than one level.
  for (const char16_t* name : {u"..", u"a/b", u"a\\b"}) {
    auto doc = Doc("[Main]\r\nobject TheEffect:AnEffect\r\nend\r\n");
    auto m = TRefPtr<TKIVUserEffectManager>::Adopt(
        new TKIVUserEffectManager(new TIniEffectManagerData(doc.get()), U(folder)));
    auto* block = new TIniObject(m->GetRootEffect(), name, u"custom");
    TIniList::WriteString(block, u"slide_1", u"x");
    // The block was added after the manager was built, so the reset comes before the lookup.
    m->Reset();
    auto* entry = dynamic_cast<TUserEffectProp*>(m->FindEffect(name));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->SourceFileName(), u"");
    // Such an effect can still be edited in memory; only saving fails.
    EXPECT_NE(entry->GetVariantSection(0, true), nullptr);
    EXPECT_FALSE(entry->Save());
  }
}

TEST_F(UserEffectSources, StartUpInstallsBothHooks) {
  // The hooks are static and shared by the whole test program, so the old ones are kept here and
  // put back at the end. The checks between are EXPECTs, which let a failing test still reach that
  // restore.
  auto oldUser = TKIVEffectManagerImpl::UserStoreManagerHook;
  auto oldStore = TKIVEffectManagerImpl::StoreManagerHook;
  InstallUserEffectManagers();
  auto doc = MakeRef<TIniFile>();
  TRefPtr<TKIVEffectManagerImpl> a =
      TRefPtr<TKIVEffectManagerImpl>::Adopt(TKIVEffectManagerImpl::UserStoreManagerHook(new TIniEffectManagerData(doc.get())));
  TRefPtr<TKIVEffectManagerImpl> b = TRefPtr<TKIVEffectManagerImpl>::Adopt(
      TKIVEffectManagerImpl::StoreManagerHook(new TIniEffectManagerData(doc.get()), U(folder)));
  EXPECT_NE(dynamic_cast<TKIVUserEffectManager*>(a.get()), nullptr);
  EXPECT_NE(dynamic_cast<TKIVUserEffectManager*>(b.get()), nullptr);
  EXPECT_EQ(A(b->GetFolder()), folder);
  TKIVEffectManagerImpl::UserStoreManagerHook = oldUser;
  TKIVEffectManagerImpl::StoreManagerHook = oldStore;
}

}  // namespace
