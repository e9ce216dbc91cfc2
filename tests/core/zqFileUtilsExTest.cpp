/*
 * Checks folder listing, file attributes and times, special folder lookup and link reading against
 * real files in temporary folders. The listing tests share a fixture that fills a fresh folder
 * with five files and one subfolder, and the expected names and the count of 6 follow from that
 * set. Names turns the callback-driven listing into a sorted vector that can be compared whole.
 * The special folder tests take their expected paths from the environment first and then change it
 * through EnvGuard, whose destructor puts the old values back when the test ends.
 */
#include "core/io/zqFileUtilsEx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/text/tqUnicode.h"
#include "tests/support/TestSupport.h"

namespace {

String U(const std::string& s) { return Utf8ToUnicode(s); }

// Returning true and leaving the stop flag alone lets the listing run through all matches. The
// result is sorted because a folder's entries come in no fixed order.
std::vector<String> Names(const String& folder, const String& mask) {
  std::vector<String> names;
  EnumFolder(nullptr, folder, mask, [&](void*, int32_t, const TFileParams& p, bool&) {
    names.push_back(p.Name);
    return true;
  });
  std::sort(names.begin(), names.end());
  return names;
}

class FolderEnum : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = testsupport::MakeTempDir("enum");
    // The names differ in the case, number and place of their dots so that each mask below picks a
    // different set. The five bytes of content are the Size expected in EntryParams.
    for (const char* f : {"b.txt", "a.TXT", ".a", "noext", "c.txt.bak"}) testsupport::WriteFile(Dir + "/" + f, "12345");
    mkdir((Dir + "/sub.d").c_str(), 0700);
  }
  std::string Dir;
};

TEST_F(FolderEnum, MasksSelectEntries) {
  const String d = U(Dir);
  EXPECT_EQ(Names(d, u"*.*"), (std::vector<String>{u".a", u"a.TXT", u"b.txt", u"c.txt.bak", u"noext", u"sub.d"}));
  // Case is ignored, so "a.TXT" matches, but the mask must cover the whole name, which leaves out
  // "c.txt.bak".
  EXPECT_EQ(Names(d, u"*.txt"), (std::vector<String>{u"a.TXT", u"b.txt"}));
  // "*." picks names without a dot: ".a" and "sub.d" both drop out.
  EXPECT_EQ(Names(d, u"*."), (std::vector<String>{u"noext"}));
  EXPECT_EQ(Names(d, u"*.none"), (std::vector<String>{}));
  // Without a callback the entries are still counted: five files and one folder.
  EXPECT_EQ(EnumFolder(nullptr, d, u"*", nullptr), 6);
}

TEST_F(FolderEnum, EntryParams) {
  TFileParams p;
  ASSERT_TRUE(QueryFileParams(U(Dir + "/c.txt.bak"), p));
  EXPECT_EQ(p.Name, u"c.txt.bak");
  // The position counts from 1 and is that of the last dot: in "c.txt.bak" the dots stand at 2 and
  // 6.
  EXPECT_EQ(p.ExtPos, 6);
  EXPECT_EQ(p.ShortName, p.Name);
  EXPECT_FALSE(p.IsFolder);
  EXPECT_EQ(p.Size, 5);
  EXPECT_EQ(p.SizeOnDisk, 5);
  EXPECT_EQ(p.Attributes, FILE_ATTRIBUTE_NORMAL);
  // The same p is filled again, so the size of 5 from the file must be overwritten with 0 for the
  // folder.
  ASSERT_TRUE(QueryFileParams(U(Dir + "/sub.d"), p));
  EXPECT_TRUE(p.IsFolder);
  EXPECT_EQ(p.Size, 0);
  EXPECT_FALSE(QueryFileParams(U(Dir + "/none"), p));
  uint32_t attr = 0;
  EXPECT_TRUE(GetFileAttr(U(Dir + "/.a"), attr));
  EXPECT_EQ(attr, FILE_ATTRIBUTE_HIDDEN);
  // Only read-only is passed here, yet hidden is still reported afterwards for the name with a
  // leading dot.
  EXPECT_TRUE(SetFileAttr(U(Dir + "/.a"), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(GetFileAttr(U(Dir + "/.a"), attr));
  EXPECT_EQ(attr, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(GetFileAttr(U(Dir + "/none"), attr));
  // "*" and "?" belong to the name asked about: no other entry answers.
  EXPECT_FALSE(QueryFileParams(U(Dir + "/b*"), p));
  EXPECT_FALSE(GetFileAttr(U(Dir + "/b.tx?"), attr));
  // Now a file is really called "b*". Its size of 1 tells it from "b.txt", which holds 5 bytes and
  // would match the same text as a mask.
  testsupport::WriteFile(Dir + "/b*", "1");
  ASSERT_TRUE(QueryFileParams(U(Dir + "/b*"), p));
  EXPECT_EQ(p.Name, u"b*");
  EXPECT_EQ(p.Size, 1);
}

TEST_F(FolderEnum, ListAndStop) {
  auto list = MakeRef<TList>();
  EXPECT_EQ(ListFolder(U(Dir), list.get()), 6);
  ASSERT_EQ(list->Count(), 6);
  int folders = 0;
  for (int32_t i = 0; i < list->Count(); ++i) {
    auto* info = list->ItemAs<TFileInfo>(i);
    EXPECT_EQ(info->Index, i);
    // Kind is 0 for a folder and 1 for a file, so the fixture's single subfolder gives a folder
    // count of 1.
    EXPECT_EQ(info->Kind, info->Params.IsFolder ? 0 : 1);
    folders += info->Kind == 0;
  }
  EXPECT_EQ(folders, 1);
  list->FreeItems();

  // Stopping and counting are separate: the return value decides whether the current entry counts,
  // and stop ends the listing after it. Entries 0 and 1 count, entry 2 stops, so there are 3 calls
  // either way and the result is 3 or 2.
  for (bool takeThird : {false, true}) {
    int calls = 0;
    const int32_t n = EnumFolder(nullptr, U(Dir), u"*.*", [&](void*, int32_t index, const TFileParams&, bool& stop) {
      ++calls;
      if (index == 2) {
        stop = true;
        return takeThird;
      }
      return true;
    });
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(n, takeThird ? 3 : 2);
  }
  int value = 7;
  EnumFolder(&value, U(Dir), u"*", [&](void* data, int32_t, const TFileParams&, bool& stop) {
    EXPECT_EQ(data, &value);
    stop = true;
    return true;
  });
}

TEST_F(FolderEnum, Errors) {
  const std::string empty = testsupport::MakeTempDir("empty");
  EXPECT_EQ(EnumFolder(nullptr, U(empty), u"*.*", nullptr), 0);
  EXPECT_THROW(EnumFolder(nullptr, U(Dir + "/missing"), u"*.*", nullptr), EFolderNotFound);
  // A path that names a file is reported like a folder that does not exist.
  EXPECT_THROW(EnumFolder(nullptr, U(Dir + "/b.txt"), u"*.*", nullptr), EFolderNotFound);
  try {
    auto list = MakeRef<TList>();
    ListFolder(U(Dir + "/missing"), list.get());
    ADD_FAILURE();
  } catch (const EFolderError& e) {
    EXPECT_EQ(e.ErrorCode, ERROR_PATH_NOT_FOUND);
  }
  // Root passes over permission bits and could list a folder of mode 0, so the check runs only for
  // other users.
  if (geteuid() != 0) {
    const std::string closed = testsupport::MakeTempDir("closed");
    chmod(closed.c_str(), 0);
    EXPECT_THROW(EnumFolder(nullptr, U(closed), u"*", nullptr), EFolderAccessDenied);
    chmod(closed.c_str(), 0700);
  }
}

TEST(FileTimes, SetAndQuery) {
  const std::string dir = testsupport::MakeTempDir("times");
  testsupport::WriteFile(dir + "/f", "x");
  const TSystemTime t = MakeSystemTime(2021, 3, 14, 15, 9, 26, 535);
  ASSERT_TRUE(SetFileTimes(U(dir + "/f"), t, t, t));
  TFileParams p;
  ASSERT_TRUE(QueryFileParams(U(dir + "/f"), p));
  // Only the write and access times are compared; POSIX has no call that sets a creation time.
  for (const TSystemTime* got : {&p.LastWrite, &p.LastAccess}) {
    EXPECT_EQ(got->Year, 2021);
    EXPECT_EQ(got->Month, 3);
    EXPECT_EQ(got->Day, 14);
    EXPECT_EQ(got->Hour, 15);
    EXPECT_EQ(got->Minute, 9);
    EXPECT_EQ(got->Second, 26);
    EXPECT_EQ(got->Millisecond, 535);
  }
  EXPECT_TRUE(SetFileTimes(U(dir), t, t, t));
  EXPECT_FALSE(SetFileTimes(U(dir + "/none"), t, t, t));
  // One invalid time among the three is enough to make the whole call fail.
  TSystemTime bad = t;
  bad.Month = 13;
  EXPECT_FALSE(SetFileTimes(U(dir + "/f"), t, bad, t));
}

// Sets environment variables for the life of a test and restores them.
class EnvGuard {
 public:
  void Set(const char* name, const std::string* value) {
    const char* old = std::getenv(name);
    // The old value is copied before the change because setenv may invalidate the pointer from
    // getenv. The flag keeps a variable that was unset apart from one that was empty.
    Saved_.push_back({name, old ? std::string(old) : std::string(), old != nullptr});
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~EnvGuard() {
    // Entries are undone newest first. If a name went from "a" to "b" to "c", the saved values are
    // "a" and "b", and writing "b" and then "a" ends at the original.
    for (auto it = Saved_.rbegin(); it != Saved_.rend(); ++it) {
      if (it->Had)
        setenv(it->Name.c_str(), it->Value.c_str(), 1);
      else
        unsetenv(it->Name.c_str());
    }
  }

 private:
  struct Entry {
    std::string Name, Value;
    bool Had;
  };
  std::vector<Entry> Saved_;
};

TEST(SpecialFolders, XdgLocations) {
  // A std::string cannot be built from null, so these four variables must be set before the
  // program starts.
  const std::string home = std::getenv("HOME");
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  const std::string data = std::getenv("XDG_DATA_HOME");
  const std::string docs = std::getenv("XDG_DOCUMENTS_DIR");
  EXPECT_EQ(GetAppDataFolder(2, false), U(config));
  EXPECT_EQ(GetAppDataFolder(2, true), U(config + "/"));
  EXPECT_EQ(GetAppDataFolder(1, false), U(data));
  // With no REELTUNE_PROGRAMDATA in effect, index 0 gives the same folder as index 1; further down
  // that variable takes over.
  EXPECT_EQ(GetAppDataFolder(0, false), U(data));
  EXPECT_EQ(GetDocumentsFolder(false, true), U(docs + "/"));
  EXPECT_EQ(GetDocumentsFolder(true, false), U(docs));
  // Media folders that do not exist fall back to the documents.
  EXPECT_EQ(GetMediaFolder(1, false), U(docs));
  EXPECT_EQ(GetMediaFolder(0, false), U(docs));
  mkdir((home + "/Music").c_str(), 0700);
  EXPECT_EQ(GetMediaFolder(2, false), U(home + "/Music"));
  EXPECT_EQ(GetSpecialFolder(36), u"");

  EnvGuard env;
  const std::string own = testsupport::MakeTempDir("programdata");
  env.Set("REELTUNE_PROGRAMDATA", &own);
  EXPECT_EQ(GetAppDataFolder(0, false), U(own));
  const std::string relative = "relative/path";
  env.Set("XDG_CONFIG_HOME", &relative);  // relative XDG values are ignored
  EXPECT_EQ(GetAppDataFolder(2, false), U(home + "/.config"));
  // A null pointer unsets the variable, which brings out the default below the home folder.
  env.Set("XDG_DATA_HOME", nullptr);
  env.Set("XDG_DOCUMENTS_DIR", nullptr);
  EXPECT_EQ(GetAppDataFolder(1, false), U(home + "/.local/share"));
  EXPECT_EQ(GetDocumentsFolder(false, false), U(home + "/Documents"));
  // The result stays empty even when a trailing "/" is asked for, so it cannot be mistaken for the
  // root.
  EXPECT_EQ(GetWindowsFolder(true), u"");
}

TEST(SpecialFolders, TempFolder) {
  const std::string tmp = std::getenv("TMPDIR");
  EXPECT_EQ(GetTempFolder(false), U(tmp));
  EXPECT_EQ(GetTempFolder(true), U(tmp + "/"));
  EnvGuard env;
  const std::string other = testsupport::MakeTempDir("othertemp");
  const std::string missing = other + "/missing";
  // A TMPDIR that names no existing folder is passed over in favour of TEMP. Once TEMP and TMP are
  // unset too, "/tmp" is what remains.
  env.Set("TMPDIR", &missing);
  env.Set("TEMP", &other);
  EXPECT_EQ(GetTempFolder(false), U(other));
  env.Set("TEMP", nullptr);
  env.Set("TMP", nullptr);
  EXPECT_EQ(GetTempFolder(false), u"/tmp");
}

TEST(SpecialFolders, ReparseTarget) {
  const std::string dir = testsupport::MakeTempDir("reparse");
  testsupport::WriteFile(dir + "/f", "x");
  ASSERT_EQ(symlink((dir + "/f").c_str(), (dir + "/l").c_str()), 0);
  String target;
  // Starts as true so that the later check proves the call wrote false.
  bool mount = true;
  EXPECT_TRUE(ReadReparseTarget(U(dir + "/l"), target, mount));
  EXPECT_EQ(target, U(dir + "/f"));
  EXPECT_FALSE(mount);
  EXPECT_FALSE(ReadReparseTarget(U(dir + "/f"), target, mount));
  EXPECT_FALSE(ReadReparseTarget(U(dir + "/none"), target, mount));
}

}  // namespace
