// The settings document tree: look-ups, find-or-create placement, typed
// values, paths, and loading and saving files.
#include "documents/ini/tqIni.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "core/io/tqStream.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"
#include "tests/documents/IniTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using initest::Parse;
using initest::Written;

// The tests build paths as UTF-8 std::string because the POSIX calls and file helpers take those;
// the document's own calls take String, so a path is converted at the point of use.
String U(const std::string& path) { return Utf8ToUnicode(path); }

// The names in a folder other than "." and "..".
std::vector<std::string> FolderEntries(const std::string& dir) {
  // A folder that cannot be opened yields an empty list, so a test expecting one file name fails
  // instead of passing by accident. readdir gives no fixed order, which does no harm here because
  // the callers expect exactly one entry.
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

// The UTF-8 byte order mark. Saved files start with it, while text from Written is compared
// without it.
const std::string kBom = "\xEF\xBB\xBF";

}  // namespace

// ---------------------------------------------------------------------------
// Round trip of a fixture

TEST(IniFileTest, FixtureLoadsAndSavesToTheCanonicalBytes) {
  // Comments, blank lines, a repeated key, nested objects, a repeated section
  // header, LF, CR and CR LF line ends, stored as UTF-16LE with its mark.
  const String text =
      u"; settings fixture\n"
      u"\n"
      u"Version=3\r"
      u"  [Main]  extra\r\n"
      u"Name = \u00dcberblick \n"
      u"Name=second\n"
      u"\r\n"
      u"object Window:TForm\n"
      u"    Left=10\n"
      u"  object Child\n"
      u"  Top=2\n"
      u"  ; inner comment\n"
      u"  end\n"
      u"end\n"
      u"[Other]\n"
      u"x=1\n"
      u"[main]\n"
      u"late=yes";
  // FF FE marks little-endian UTF-16, so the low byte of a code unit goes first: U+00DC becomes DC
  // 00.
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : text) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  const std::string dir = testsupport::MakeTempDir("fixture");
  const std::string path = dir + "/settings.ini";
  testsupport::WriteFile(path, utf16);

  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  ASSERT_TRUE(doc->LoadFromFile(U(path)));
  // With a repeated key the last one wins, although both lines stay in the file. An empty section
  // name reads the keys that stand before the first header.
  EXPECT_EQ(TIniFile::ReadString(doc.get(), u"Main", u"Name", u""), u"second");
  EXPECT_EQ(TIniFile::ReadString(doc.get(), u"", u"Version", u""), u"3");
  // The parts name the section, two nested object blocks and the key. The final false asks for a
  // plain look-up that creates nothing.
  EXPECT_EQ(TIniItem::GetInteger(TIniList::ResolvePath(doc.get(), u"Main:Window:Child:Top", u':', false), 0), 2);
  ASSERT_TRUE(doc->SaveToFile(U(path)));

  // Loading normalises the text: the word after the [Main] header and the spaces around "=" go,
  // indentation becomes two spaces per level, and line ends become CR LF, also after the last
  // line. The second header [main] matches the first without regard to case, so late=yes moves up
  // into that section, ahead of [Other]. The string literal is split after \x9C because the "be"
  // that follows would otherwise be read as more hex digits.
  const std::string expected = kBom +
                               "; settings fixture\r\n"
                               "\r\n"
                               "Version=3\r\n"
                               "[Main]\r\n"
                               "Name=\xC3\x9C" "berblick\r\n"
                               "Name=second\r\n"
                               "\r\n"
                               "object Window:TForm\r\n"
                               "  Left=10\r\n"
                               "  object Child\r\n"
                               "    Top=2\r\n"
                               "    ; inner comment\r\n"
                               "  end\r\n"
                               "end\r\n"
                               "late=yes\r\n"
                               "[Other]\r\n"
                               "x=1\r\n";
  const std::string first = testsupport::ReadFile(path);
  EXPECT_EQ(first, expected);

  // The canonical form must be a fixed point: loading and saving it again may not change a byte.
  TRefPtr<TIniFile> again = MakeRef<TIniFile>();
  ASSERT_TRUE(again->LoadFromFile(U(path)));
  ASSERT_TRUE(again->SaveToFile(U(path)));
  EXPECT_EQ(testsupport::ReadFile(path), first);
  EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"settings.ini"});  // no temporary left
}

TEST(IniFileTest, AnsiFileIsWrittenBackAsUtf8) {
  const std::string dir = testsupport::MakeTempDir("ansi");
  const std::string path = dir + "/a.ini";
  // A lone E9 is not valid UTF-8 and the file has no mark, so the bytes must be read as ANSI text.
  // The same letter is then saved as C3 A9.
  testsupport::WriteFile(path, "[S]\nk=caf\xE9\n");
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  ASSERT_TRUE(doc->LoadFromFile(U(path)));
  ASSERT_TRUE(doc->SaveToFile(U(path)));
  EXPECT_EQ(testsupport::ReadFile(path), kBom + "[S]\r\nk=caf\xC3\xA9\r\n");
}

TEST(IniFileTest, WriteIntoEmptyDocumentAndSave) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  // The document has no sections yet, so this one call has to create both the section and the key.
  ASSERT_TRUE(TIniFile::WriteString(doc.get(), u"S", u"key", u"value"));
  const std::string path = testsupport::MakeTempDir("new") + "/new.ini";
  ASSERT_TRUE(doc->SaveToFile(U(path)));
  // A section made by a write gets a blank line after it, unlike a parsed one, which keeps just
  // the lines it was read with.
  EXPECT_EQ(testsupport::ReadFile(path), kBom + "[S]\r\nkey=value\r\n\r\n");
}

TEST(IniFileTest, MissingFileClearsTheDocument) {
  // The document is filled first, so the checks below can tell a cleared document from one that
  // was empty all along.
  TRefPtr<TIniFile> doc = Parse("[S]\r\na=1\r\n");
  EXPECT_FALSE(doc->LoadFromFile(U(testsupport::TempRoot() + "/no-such.ini")));
  EXPECT_EQ(doc->Count(), 0);
  EXPECT_EQ(TObjectList::GetCount(doc->Sections()), 0);
}

// ---------------------------------------------------------------------------
// Saving replaces the file only when the whole text was written

namespace {

// The name that the last save asked to create. The test reads it afterwards to learn where the new
// text was going.
String LastCreated;
TStream* CreateFullDisk(const String& name, bool) {
  LastCreated = name;
  return new initest::TFullDiskStream(8);
}

// Swaps the global stream creation hook for the lifetime of the scope. Saved is initialised before
// the body overwrites the hook, and the destructor puts it back even when a failed ASSERT leaves
// the test early, so later tests do not inherit the replacement.
struct CreateHookScope {
  explicit CreateHookScope(TCreateStreamFunc f) : Saved(CreateStreamHook) { CreateStreamHook = f; }
  ~CreateHookScope() { CreateStreamHook = Saved; }
  TCreateStreamFunc Saved;
};

}  // namespace

TEST(IniSaveTest, FailedWriteKeepsTheOldFile) {
  const std::string dir = testsupport::MakeTempDir("full");
  const std::string path = dir + "/keep.ini";
  testsupport::WriteFile(path, "old settings");
  TRefPtr<TIniFile> doc = Parse("[S]\r\nkey=a value longer than the room on the disk\r\n");
  {
    // The inner block ends the hook's life before the second save below, which needs the normal
    // file creation again.
    CreateHookScope hook(&CreateFullDisk);
    EXPECT_FALSE(doc->SaveToFile(U(path)));
  }
  EXPECT_EQ(testsupport::ReadFile(path), "old settings");
  // The text went to a sibling, never to the target itself.
  EXPECT_NE(LastCreated, U(path));
  // rfind with start position 0 can match only at the very beginning, so a result of 0 means that
  // the name begins with the target's folder.
  EXPECT_EQ(UnicodeToUtf8(LastCreated).rfind(dir + "/", 0), 0u);
  EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"keep.ini"});
  // The document is unchanged and a later save succeeds.
  ASSERT_TRUE(doc->SaveToFile(U(path)));
  EXPECT_EQ(testsupport::ReadFile(path), kBom + "[S]\r\nkey=a value longer than the room on the disk\r\n");
}

namespace {

// What the disk sync step saw: the target must still hold the old text while
// the new one is synced, and the synced stream must hold the whole new text.
struct SyncWatch {
  // The members are static because the hook is a plain function that carries no object with it.
  // They keep their values between saves, so a test must set Target, Calls and Answer itself
  // before it relies on them.
  static inline std::string Target, TargetAtSync, SyncedText;
  static inline int Calls = 0;
  static inline bool Answer = true;
  static bool Sync(TStream* stream) {
    ++Calls;
    TargetAtSync = testsupport::ReadFile(Target);
    // The save calls this right after writing, so the current position is the length of the text.
    // The stream is rewound to read that many bytes back, and the position is then restored so
    // that the save finds the stream as it left it.
    const int64_t end = stream->GetPosition();
    stream->SetPosition(0);
    SyncedText.assign(static_cast<size_t>(end), '\0');
    stream->Read(SyncedText.data(), static_cast<int32_t>(end), static_cast<int32_t>(end));
    stream->SetPosition(end);
    // Returning false here plays a disk that could not confirm the data, which must make the whole
    // save fail.
    return Answer;
  }
};

// Installs the watcher in the static TIniFile::SyncHook and restores the earlier function on every
// way out of the test.
struct SyncHookScope {
  SyncHookScope() : Saved(TIniFile::SyncHook) { TIniFile::SyncHook = &SyncWatch::Sync; }
  ~SyncHookScope() { TIniFile::SyncHook = Saved; }
  TIniFile::TSyncFunc Saved;
};

}  // namespace

TEST(IniSaveTest, TextIsSyncedBeforeItReplacesTheFile) {
  const std::string dir = testsupport::MakeTempDir("sync");
  SyncWatch::Target = dir + "/s.ini";
  testsupport::WriteFile(SyncWatch::Target, "old");
  TRefPtr<TIniFile> doc = Parse("[S]\r\nk=v\r\n");
  SyncHookScope scope;
  SyncWatch::Calls = 0;
  SyncWatch::Answer = true;
  ASSERT_TRUE(doc->SaveToFile(U(SyncWatch::Target)));
  // One call shows that the step ran once. The target still reading "old" during it shows that the
  // replacement comes after the sync, so an interruption before that point leaves the old settings
  // whole.
  EXPECT_EQ(SyncWatch::Calls, 1);
  EXPECT_EQ(SyncWatch::TargetAtSync, "old");
  EXPECT_EQ(SyncWatch::SyncedText, kBom + "[S]\r\nk=v\r\n");
  EXPECT_EQ(testsupport::ReadFile(SyncWatch::Target), kBom + "[S]\r\nk=v\r\n");
  // A failed sync fails the save and keeps the old file, with no temporary left.
  testsupport::WriteFile(SyncWatch::Target, "old");
  // The hook is still installed from above and only its answer changes, so the failure below comes
  // from the sync step alone.
  SyncWatch::Answer = false;
  EXPECT_FALSE(doc->SaveToFile(U(SyncWatch::Target)));
  EXPECT_EQ(testsupport::ReadFile(SyncWatch::Target), "old");
  EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"s.ini"});
}

TEST(IniSaveTest, TargetsThatCannotBeReplacedFail) {
  const std::string dir = testsupport::MakeTempDir("bad");
  TRefPtr<TIniFile> doc = Parse("a=1\r\n");
  // The parent folder does not exist, and saving does not create it.
  EXPECT_FALSE(doc->SaveToFile(U(dir + "/missing/sub.ini")));
  // A folder in the file's place is not replaced, and no temporary stays.
  mkdir((dir + "/folder.ini").c_str(), 0700);
  // The file inside lets the test see that the folder's content survives the refused save.
  testsupport::WriteFile(dir + "/folder.ini/inside", "x");
  EXPECT_FALSE(doc->SaveToFile(U(dir + "/folder.ini")));
  EXPECT_EQ(testsupport::ReadFile(dir + "/folder.ini/inside"), "x");
  EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"folder.ini"});
  EXPECT_FALSE(doc->SaveToFile(u""));
}

TEST(IniSaveTest, UnwritableFolderFailsAndLeavesTheFile) {
  // The superuser may write whatever the permission bits say, so the save would succeed and the
  // test would prove nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  const std::string dir = testsupport::MakeTempDir("ro");
  const std::string path = dir + "/ro.ini";
  testsupport::WriteFile(path, "old");
  // Mode 0500 still lets the owner list and enter the folder but not add, rename or delete
  // entries. The file itself stays writable, so writing over it in place would succeed and be
  // caught by the last check.
  chmod(dir.c_str(), 0500);
  TRefPtr<TIniFile> doc = Parse("a=1\r\n");
  EXPECT_FALSE(doc->SaveToFile(U(path)));
  // Write permission on the folder is needed again before its entries can be deleted.
  chmod(dir.c_str(), 0700);
  EXPECT_EQ(testsupport::ReadFile(path), "old");
}

TEST(IniSaveTest, ReplacementKeepsPermissionsAndSymbolicLinks) {
  const std::string dir = testsupport::MakeTempDir("perm");
  const std::string real = dir + "/real.ini";
  const std::string link = dir + "/link.ini";
  testsupport::WriteFile(real, "old");
  chmod(real.c_str(), 0600);
  // The link's target is relative, so it is resolved from the folder of the link and not from the
  // working directory of the test.
  ASSERT_EQ(symlink("real.ini", link.c_str()), 0);
  TRefPtr<TIniFile> doc = Parse("a=1\r\n");
  ASSERT_TRUE(doc->SaveToFile(U(link)));
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it. A save that simply renamed its new
  // file over the link path would leave a regular file here.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(testsupport::ReadFile(real), kBom + "a=1\r\n");
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions. The replacement has to take over
  // 0600, or private settings would become readable to other users.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---------------------------------------------------------------------------
// Values never change the structure of the file

TEST(IniSingleLineTest, LineBreaksAreRefusedEverywhere) {
  TRefPtr<TIniFile> doc = Parse("[S]\r\nk=old\r\n");
  TIniItem* k = TIniList::FindValue(TIniFile::FindSection(doc.get(), u"S"), u"k");
  // Written as it stands, this value would end its own line and be read back as a new section
  // [Evil] with a key admin.
  const String injected = u"x\r\n[Evil]\r\nadmin=1";
  EXPECT_FALSE(TIniItem::SetString(k, injected));
  // LF alone and CR alone are refused as well, because the loader accepts either one as a line
  // end. A refusal returns false and leaves the old name and value in place.
  EXPECT_FALSE(TIniItem::SetString(k, u"a\nb"));
  EXPECT_FALSE(TIniItem::SetString(k, u"a\rb"));
  EXPECT_FALSE(TIniItem::SetRawValue(k, TByteString::FromUtf8("a\nb")));
  EXPECT_FALSE(TIniItem::SetName(k, u"k\n[Evil]"));
  EXPECT_EQ(TIniItem::GetString(k), u"old");
  EXPECT_EQ(TIniItem::GetName(k), u"k");

  // The writers that find or create their target must refuse a bad section name, key or value
  // before they add anything. The check of the written text further down would show a leftover
  // empty key or section.
  EXPECT_FALSE(TIniFile::WriteString(doc.get(), u"S", u"k", injected));
  EXPECT_FALSE(TIniFile::WriteString(doc.get(), u"S", u"new\nkey", u"v"));
  EXPECT_FALSE(TIniFile::WriteString(doc.get(), u"New\r\nSection", u"k", u"v"));
  EXPECT_FALSE(TIniFile::WriteInteger(doc.get(), u"S", u"a\nb", 1));
  EXPECT_FALSE(TIniList::WriteString(doc.get(), u"k", injected));
  EXPECT_EQ(TIniFile::GetOrAddSection(doc.get(), u"A\nB"), nullptr);
  // The break sits in the middle part of the path. S exists and would be found first, yet no
  // object block may be left behind when the call gives up.
  EXPECT_EQ(TIniList::ForcePath(doc.get(), u"S:Obj\n:Key"), nullptr);
  EXPECT_EQ(TIniList::ForcePath(doc.get(), u"S:Key\n"), nullptr);
  // A constructor has no result to return, so it reports a line break by throwing. The parent is
  // passed in here, and the document must not keep a half-built child.
  EXPECT_THROW(new TIniObject(doc.get(), u"O\n[Evil]", u""), EIniError);
  EXPECT_THROW(new TIniObject(doc.get(), u"O", u"C\rk=v"), EIniError);
  EXPECT_THROW(new TIniItem(TByteString::FromUtf8("k"), TByteString::FromUtf8("v\n[Evil]")), EIniError);
  // Nothing was added, and the text still reads back as the same tree.
  EXPECT_EQ(Written(doc.get()), "[S]\r\nk=old\r\n");

  // A multi-line text goes in through the escaped form and comes back whole.
  TByteString encoded;
  // The encoded form holds no line break, so SetRawValue takes it. Raw text has to be read with
  // GetRawValue and decoded by the caller, as done below.
  EncodeIniValue(encoded, injected);
  ASSERT_TRUE(TIniItem::SetRawValue(k, encoded));
  TRefPtr<TIniFile> reread = Parse(Written(doc.get()));
  // One section means that the [Evil] inside the value was not taken for a header.
  EXPECT_EQ(TObjectList::GetCount(reread->Sections()), 1);
  String decoded;
  DecodeIniValueStr(decoded, TIniItem::GetRawValue(TIniList::ResolvePath(reread.get(), u"S:k", u':', false)));
  EXPECT_EQ(decoded, injected);
}

// ---------------------------------------------------------------------------
// Look-ups

TEST(IniLookupTest, RepeatedKeysAndCase) {
  TRefPtr<TIniFile> doc = Parse("[S]\r\na=1\r\nkey=1\r\na=2\r\n");
  TIniList* s = TIniFile::FindSection(doc.get(), u"s");
  ASSERT_NE(s, nullptr);
  // Both a=1 and a=2 are in the list, and the later line gives the answer.
  EXPECT_EQ(TIniList::ReadString(s, u"a", u""), u"2");
  EXPECT_EQ(TIniFile::ReadInteger(doc.get(), u"S", u"A", 0), 2);
  TIniItem* key = TIniList::FindValue(s, u"KEY");
  ASSERT_NE(key, nullptr);
  TIniItem::SetString(key, u"x");
  // Writing through the found item changes only its value. The spelling "key" and its place
  // between the two others stay, although it was looked up as KEY.
  EXPECT_EQ(Written(doc.get()), "[S]\r\na=1\r\nkey=x\r\na=2\r\n");
  EXPECT_EQ(TIniList::FindValue(s, u""), nullptr);
  EXPECT_EQ(TIniList::FindValue(nullptr, u"a"), nullptr);
  EXPECT_EQ(TIniFile::ReadString(nullptr, u"S", u"a", u"def"), u"def");
}

TEST(IniLookupTest, HashSurvivesGrowthInsertionsRemovalsAndRenames) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  // The names are Key0 to Key39, added in order at document level, so the number in a name is also
  // the index of its item.
  for (int i = 0; i < 40; ++i) TIniList::GetOrAddIndexedValue(doc.get(), u"Key", i);
  EXPECT_NE(TIniList::FindValue(doc.get(), u"key7"), nullptr);  // builds the hash
  EXPECT_GE(doc->BucketCount(), 64);
  // These 160 keys arrive after the hash was built, so the loop below checks that it follows the
  // growing list.
  for (int i = 40; i < 200; ++i) TIniList::GetOrAddIndexedValue(doc.get(), u"Key", i);
  for (int i = 0; i < 200; ++i) {
    TIniItem* item = TIniList::FindIndexedValue(doc.get(), u"KEY", i);
    ASSERT_NE(item, nullptr) << i;
    EXPECT_EQ(item->Index(), i);
    EXPECT_EQ(TIniList::FindValue(doc.get(), u"key" + IntToStr(i)), item);
  }
  // Inserting in the middle keeps the chains in index order.
  TIniList::Insert(doc.get(), 5, new TIniItem(TByteString::FromUtf8("key7"), TByteString::FromUtf8("later")));
  // The new key7 goes in at index 5 and pushes the original from index 7 to 8. The original is now
  // the last of that name, so its empty value is returned and not "later".
  EXPECT_EQ(TIniList::ReadString(doc.get(), u"key7", u""), u"");  // the original stands later
  // Extract hands the item over to the caller, which is why it is freed below. The index then has
  // to forget key0 and shift the items behind it.
  TIniItem* removed = TIniList::Extract(doc.get(), 0);
  EXPECT_EQ(TIniList::FindValue(doc.get(), u"key0"), nullptr);
  TRefObject::Free(removed);
  TIniItem* k9 = TIniList::FindValue(doc.get(), u"key9");
  ASSERT_TRUE(TIniItem::SetName(k9, u"Renamed"));
  // A rename must move the item between chains: the old name finds nothing and the new one finds
  // the same object.
  EXPECT_EQ(TIniList::FindValue(doc.get(), u"key9"), nullptr);
  EXPECT_EQ(TIniList::FindValue(doc.get(), u"RENAMED"), k9);
  ASSERT_TRUE(TIniItem::SetName(k9, u"RENAMED"));  // same name, other case: only the bytes
  EXPECT_EQ(TIniItem::GetName(k9), u"RENAMED");
  EXPECT_EQ(TIniList::FindValue(doc.get(), u"renamed"), k9);
}

// Short lists are searched in place and longer ones through buckets; both
// must answer like a scan for the last child of the name, while lists grow
// past the limit and shrink below it again.
TEST(IniLookupTest, ShortAndLongListsAnswerTheLastChildOfTheName) {
  // Five names for lists of up to 20 items and more force many duplicates, which is where picking
  // the last child can go wrong.
  const std::vector<String> names = {u"a", u"B", u"c", u"dd", u"E"};
  // The plain model for the comparison: it scans from the end, skips children that are not values,
  // and so meets the last match first.
  auto reference = [](TIniList* list, const String& name) -> TIniItem* {
    for (int32_t i = list->Count() - 1; i >= 0; --i) {
      TIniItem* item = list->Item(i);
      if (item->IsValue() && SameTextIgnoreCase(TIniItem::GetName(item), name)) return item;
    }
    return nullptr;
  };
  // A small generator with a fixed seed, so a failure can be repeated with the same build.
  // Unsigned overflow wraps by definition, and the upper bits are used because the low bits of
  // such a generator repeat quickly. The argument n must not be 0.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int32_t start : {0, 3, 8, 9, 20}) {
    TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
    TIniList* s = TIniFile::GetOrAddSection(doc.get(), u"S");
    for (int32_t i = 0; i < start; ++i)
      TIniList::Insert(s, s->Count(), new TIniItem(TByteString::FromStr(names[next(5)]), TByteString::FromUtf8("v")));
    for (int step = 0; step < 300; ++step) {
      const uint32_t op = next(3);
      // An empty list is forced into an insertion, since the other two branches would otherwise
      // ask for a random number below 0 items.
      if (op == 0 || s->Count() == 0) {
        // There is one more place to insert than there are items: with Count 3 the index runs from
        // 0 to 3, and 3 appends.
        TIniList::Insert(s, static_cast<int32_t>(next(static_cast<uint32_t>(s->Count()) + 1)),
                         new TIniItem(TByteString::FromStr(names[next(5)]), TByteString::FromUtf8("v")));
      } else if (op == 1) {
        TRefObject::Free(TIniList::Extract(s, static_cast<int32_t>(next(static_cast<uint32_t>(s->Count())))));
      } else {
        TIniItem::SetName(s->Item(static_cast<int32_t>(next(static_cast<uint32_t>(s->Count())))), names[next(5)]);
      }
      // The full set of names is compared after each step, so the message gives the start size and
      // the first step at which the look-up went wrong.
      for (const String& n : names) ASSERT_EQ(TIniList::FindValue(s, n), reference(s, n)) << start << " " << step;
    }
  }
}

TEST(IniLookupTest, IndexedNamesMatchTheExactDigits) {
  TRefPtr<TIniFile> doc = Parse("item03=a\r\nITEM3=b\r\n3=c\r\n");
  // The number is matched as written digits: item03 is not item 3, while ITEM3 is, because letter
  // case is ignored. With an empty prefix the key is just the digits.
  EXPECT_EQ(TIniItem::GetString(TIniList::FindIndexedValue(doc.get(), u"item", 3)), u"b");
  EXPECT_EQ(TIniItem::GetString(TIniList::FindIndexedValue(doc.get(), u"", 3)), u"c");
  // ITEM3 is only a prefix of item30, and that must not count as a match.
  EXPECT_EQ(TIniList::FindIndexedValue(doc.get(), u"item", 30), nullptr);
  TIniItem* made = TIniList::GetOrAddIndexedValue(doc.get(), u"item", 4);
  EXPECT_EQ(TIniItem::GetName(made), u"item4");
  // Index is the position in the list, not the number in the name: three keys stand before it.
  EXPECT_EQ(made->Index(), 3);
}

// ---------------------------------------------------------------------------
// Typed values

TEST(IniValueTest, BooleansIntegersAndFloats) {
  // The item has no parent, so the typed accessors are tested apart from any list.
  TRefPtr<TIniItem> item = MakeRef<TIniItem>();
  // The first two rows use a default opposite to the text, so the text must decide. In the last
  // three the expected result equals the default passed in.
  struct BoolCase {
    const char16_t* Text;
    bool Def, Result;
  } bools[] = {{u"1", false, true}, {u"0", true, false}, {u"true", true, true}, {u"01", false, false},
               {u"", true, true}};
  for (const BoolCase& c : bools) {
    TIniItem::SetString(item.get(), c.Text);
    EXPECT_EQ(TIniItem::GetBool(item.get(), c.Def), c.Result);
  }
  // Trailing letters make the whole text invalid: the default is returned and not the leading 12.
  TIniItem::SetString(item.get(), u"12abc");
  EXPECT_EQ(TIniItem::GetInteger(item.get(), -1), -1);
  // The number is above 2147483647, so the 32-bit reader gives the default and does not cut it
  // short, while the 64-bit reader returns it whole.
  TIniItem::SetString(item.get(), u"99999999999");
  EXPECT_EQ(TIniItem::GetInteger(item.get(), -1), -1);
  EXPECT_EQ(TIniItem::GetInt64(item.get(), -1), 99999999999LL);
  TIniItem::SetInteger(item.get(), -42);
  EXPECT_EQ(TIniItem::GetString(item.get()), u"-42");
  TIniItem::SetInt64(item.get(), -99999999999LL);
  EXPECT_EQ(TIniItem::GetString(item.get()), u"-99999999999");
  TIniItem::SetBool(item.get(), true);
  EXPECT_EQ(TIniItem::GetString(item.get()), u"1");

  // A whole number is stored without a decimal point, and 1/3 gets 16 digits, enough to read back
  // the same double.
  struct FloatCase {
    double Value;
    const char16_t* Text;
  } floats[] = {{0.5, u"0.5"}, {2.0, u"2"}, {1.0 / 3, u"0.3333333333333333"}, {-1.25, u"-1.25"}};
  for (const FloatCase& c : floats) {
    TIniItem::SetFloat(item.get(), c.Value);
    EXPECT_EQ(TIniItem::GetString(item.get()), c.Text);
  }
  TIniItem::SetString(item.get(), u"1e3");
  EXPECT_EQ(TIniItem::GetFloat(item.get(), 0), 1000.0);
  // A comma is not a decimal separator here, so the result is the default 7 and not 1 or 1.5.
  TIniItem::SetString(item.get(), u"1,5");
  EXPECT_EQ(TIniItem::GetFloat(item.get(), 7), 7.0);

  // Missing items give defaults and ignore writes.
  EXPECT_EQ(TIniItem::GetInteger(nullptr, 5), 5);
  EXPECT_EQ(TIniItem::GetString(nullptr), u"");
  EXPECT_FALSE(TIniItem::SetString(nullptr, u"x"));
  TIniItem::SetFloat(nullptr, 1);
  EXPECT_EQ(TIniItem::GetList(nullptr, ';').GetCount(), 0);
}

TEST(IniValueTest, ListsAndValueComparisons) {
  TRefPtr<TIniFile> doc = Parse("[S]\r\nlist=1;2;;x\r\nmode=Fast\r\n");
  TCommaList list = TIniFile::ReadList(doc.get(), u"S", u"list", ';');
  // The empty part between the two separators counts, which gives four entries. Entries are
  // numbered from 0, so entry 1 is the 2.
  EXPECT_EQ(list.GetCount(), 4);
  EXPECT_EQ(list.GetInt(1, 0), 2);
  TIniItem* mode = TIniList::FindValue(TIniFile::FindSection(doc.get(), u"S"), u"mode");
  // The third argument turns on matching without regard to case, and the last one is returned when
  // no candidate fits.
  EXPECT_EQ(TIniItem::IndexOfValue(mode, {u"slow", u"fast"}, true, -1), 1);
  EXPECT_EQ(TIniItem::IndexOfValue(mode, {u"slow", u"fast"}, false, -1), -1);
  EXPECT_TRUE(TIniItem::ValueEquals(mode, u"Fast", false));
  // A null item does not equal even the empty text, so a missing key can be told from an empty
  // one.
  EXPECT_FALSE(TIniItem::ValueEquals(nullptr, u"", true));
}

// ---------------------------------------------------------------------------
// Find-or-create placement and paths

TEST(IniPlacementTest, NewKeysGoBeforeBlankLinesAndObjects) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TIniFile::WriteString(doc.get(), u"S", u"a", u"1");
  TIniFile::WriteString(doc.get(), u"S", u"b", u"2");
  TIniList* s = TIniFile::FindSection(doc.get(), u"S");
  // Remove the last key of the key block, then add a new one.
  TIniItem* b = TIniList::FindValue(s, u"b");
  // Detach takes the item out of its list and leaves the reference with the test, which frees it
  // next.
  ASSERT_TRUE(TIniItem::Detach(b));
  TRefObject::Free(b);
  // The end of the key block has to move back after the removal. If it did not, c would land
  // behind the blank line that closes the section.
  TIniFile::WriteString(doc.get(), u"S", u"c", u"3");
  EXPECT_EQ(Written(doc.get()), "[S]\r\na=1\r\nc=3\r\n\r\n");

  TRefPtr<TIniFile> parsed = Parse("[S]\r\nk=1\r\n; comment\r\nobject O\r\nend\r\n");
  // The comment does not belong to the key block, so the new key goes right after k=1 and ahead of
  // the comment.
  TIniFile::WriteString(parsed.get(), u"S", u"new", u"v");
  EXPECT_EQ(Written(parsed.get()), "[S]\r\nk=1\r\nnew=v\r\n; comment\r\nobject O\r\nend\r\n");
}

TEST(IniPlacementTest, SectionsDocumentLevelAndPaths) {
  TRefPtr<TIniFile> doc = Parse("lead=1\r\n[S]\r\nk=1\r\n\r\n");
  EXPECT_EQ(TIniFile::FindSection(doc.get(), u""), doc.get());
  EXPECT_EQ(TIniFile::ReadString(doc.get(), u"", u"lead", u""), u"1");
  EXPECT_EQ(TIniFile::FindSection(doc.get(), u"missing"), nullptr);

  TIniList* s = TIniFile::FindSection(doc.get(), u"S");
  TIniItem* key = TIniList::ForcePath(s, u"Obj:Key");
  ASSERT_NE(key, nullptr);
  // The second call finds what the first created and returns the same item, adding nothing.
  EXPECT_EQ(TIniList::ForcePath(s, u"Obj:Key"), key);
  TIniItem* second = TIniList::ForcePath(s, u"Obj2:Key");
  TIniItem::SetString(key, u"v");
  // New object blocks follow the keys but stay ahead of the section's closing blank line. Obj2's
  // key was created and given no value, so it is written as "Key=".
  EXPECT_EQ(Written(doc.get()), "lead=1\r\n[S]\r\nk=1\r\nobject Obj\r\n  Key=v\r\nend\r\nobject Obj2\r\n  Key=\r\nend\r\n\r\n");
  EXPECT_EQ(TIniList::NextObject(s, TIniList::FirstObject(s)), second->Parent());
  EXPECT_EQ(TIniList::NextObject(s, static_cast<TIniObject*>(second->Parent())), nullptr);

  // Starting from a document, the first part is a section, the middle parts are object blocks and
  // the last is a key. All three levels are created here.
  TIniItem* left = TIniList::ForcePath(doc.get(), u"Main:Window:Left");
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(TIniList::ResolvePath(doc.get(), u"main:window:left", u':', false), left);
  // When creating, an empty section part means the document itself, so the key is placed at
  // document level.
  EXPECT_EQ(TIniList::ForcePath(doc.get(), u":Key")->Parent(), doc.get());
  EXPECT_EQ(TIniList::ResolvePath(doc.get(), u":lead", u':', false), nullptr);  // no create: empty section finds nothing
  // A path that ends in the separator returns the container reached so far, here the section and
  // below it the object block.
  EXPECT_EQ(TIniList::ResolvePath(doc.get(), u"S:", u':', false), s);
  EXPECT_EQ(TIniList::ResolvePath(doc.get(), u"S:Obj:", u':', false), key->Parent());
  EXPECT_EQ(TIniList::ResolvePath(s, u":Key", u':', false), key);  // the first object block
  EXPECT_EQ(TIniList::ResolvePath(doc.get(), u"S|k", u'|', false), TIniList::FindValue(s, u"k"));
}

TEST(IniPlacementTest, InsertRefusesCyclesAndMovesItems) {
  TRefPtr<TIniFile> doc = Parse("[S]\r\nobject A\r\nobject B\r\nend\r\nend\r\n");
  TIniList* s = TIniFile::FindSection(doc.get(), u"S");
  TIniObject* a = TIniList::FindObject(s, u"A");
  TIniObject* b = TIniList::FindObject(a, u"B");
  // A is B's parent, so putting it inside B would close a loop. Putting it inside itself is the
  // shortest such loop.
  EXPECT_FALSE(TIniList::Insert(b, 0, a));
  EXPECT_FALSE(TIniList::Insert(a, 0, a));
  TIniItem* stray = new TIniItem();
  EXPECT_FALSE(TIniList::Insert(a, 5, stray));  // past Count
  // A refused insertion does not take the item over, so the caller still has to free it.
  TRefObject::Free(stray);
  EXPECT_EQ(b->Parent(), a);

  // A section belongs only in a document; nothing changes on the attempt.
  TIniSection* loose = new TIniSection(false);
  EXPECT_THROW(TIniList::Insert(a, 0, loose), std::bad_cast);
  EXPECT_EQ(loose->Parent(), nullptr);
  EXPECT_EQ(a->Count(), 1);
  TRefObject::Free(loose);

  // Assigning a document with sections to an object block is the same
  // misuse; the copies made before the refusal are not lost.
  const size_t liveBefore = LiveObjectCount();
  {
    TRefPtr<TIniFile> other = Parse("[T]\r\nk=v\r\n");
    TRefPtr<TIniObject> block = MakeRef<TIniObject>();
    EXPECT_THROW(block->Assign(other.get()), std::bad_cast);
  }
  EXPECT_EQ(LiveObjectCount(), liveBefore);

  // Moving an object block to another parent updates both object lists.
  EXPECT_TRUE(TIniList::Insert(s, 0, b));
  EXPECT_EQ(b->Parent(), s);
  EXPECT_EQ(TObjectList::GetCount(a->Objects()), 0);
  EXPECT_EQ(TObjectList::GetCount(s->Objects()), 2);
  EXPECT_EQ(TIniList::FirstObject(s), b);
  EXPECT_EQ(b->ListIndex(), 0);
  EXPECT_EQ(a->ListIndex(), 1);
  EXPECT_EQ(Written(doc.get()), "[S]\r\nobject B\r\nend\r\nobject A\r\nend\r\n");
}

TEST(IniPlacementTest, FreeingAChildDetachesItAndFreeingTheDocumentReleasesAll) {
  TRefPtr<TIniFile> doc = Parse("[S]\r\na=1\r\nb=2\r\n");
  TIniList* s = TIniFile::FindSection(doc.get(), u"S");
  TIniItem* a = TIniList::FindValue(s, u"a");
  TRefObject::Free(a);  // the list's reference
  EXPECT_EQ(s->Count(), 1);
  EXPECT_EQ(TIniList::FindValue(s, u"a"), nullptr);
  // Only b is left, at index 0, so the key block now ends at 1. A stale end would misplace the
  // next new key.
  EXPECT_EQ(s->ValueEnd(), 1);

  // An item held elsewhere survives the document.
  TIniItem* b = TIniList::FindValue(s, u"b");
  // Adds a second reference beside the list's own. When the document goes, the item loses its
  // parent but keeps its text, and the test must free this reference at the end.
  TRefObject::AddRef(b);
  doc.reset();
  EXPECT_EQ(b->Parent(), nullptr);
  EXPECT_EQ(TIniItem::GetString(b), u"2");
  TRefObject::Free(b);
}

TEST(IniPlacementTest, CloneAndAssign) {
  TRefPtr<TIniFile> doc = Parse("top=1\r\n[S]\r\nk=1\r\nobject O:C\r\n  x=1\r\nend\r\n\r\n");
  // Adopt takes over the reference that Clone returns without adding another. The cast below shows
  // that the copy has the real type of the source, although it comes back as a TIniItem.
  TRefPtr<TIniItem> copy = TRefPtr<TIniItem>::Adopt(doc->Clone());
  auto* copiedDoc = dynamic_cast<TIniFile*>(copy.get());
  ASSERT_NE(copiedDoc, nullptr);
  EXPECT_EQ(Written(copiedDoc), Written(doc.get()));
  // Changing the copy must leave the source alone, which shows that the children were copied and
  // not shared.
  TIniFile::WriteString(copiedDoc, u"S", u"k", u"2");
  EXPECT_EQ(TIniFile::ReadString(doc.get(), u"S", u"k", u""), u"1");
  EXPECT_EQ(TObjectList::GetCount(copiedDoc->Sections()), 1);

  // Assigning a section's contents to an object copies the children.
  TIniObject* o = TIniList::FindObject(TIniFile::FindSection(doc.get(), u"S"), u"O");
  TRefPtr<TIniObject> target = MakeRef<TIniObject>(nullptr, u"T", u"");
  target->Assign(TIniFile::FindSection(doc.get(), u"S"));
  // The target keeps its own name T and takes only the children, including the nested block and
  // the blank line. The indentation follows the new depth.
  EXPECT_EQ(Written(target.get()), "object T\r\n  k=1\r\n  object O:C\r\n    x=1\r\n  end\r\n\r\nend\r\n");
  // Assigning from one of its own children keeps that child alive.
  TIniList* s = TIniFile::FindSection(doc.get(), u"S");
  // The source o is itself among the children being replaced, and the section ends up holding only
  // what o contained. The pointer o should not be used after this.
  s->Assign(o);
  EXPECT_EQ(Written(s), "[S]\r\nx=1\r\n");

  // A single item is taken through its text.
  TRefPtr<TIniItem> line = MakeRef<TIniItem>(TByteString::FromUtf8("a"), TByteString::FromUtf8("b"));
  TRefPtr<TIniList> list = MakeRef<TIniList>();
  list->Assign(line.get());
  EXPECT_EQ(TIniList::ReadString(list.get(), u"a", u""), u"b");
  TRefPtr<TIniFile> fromItem = MakeRef<TIniFile>();
  // The text "a=b" has no header before it, so the key lands at document level and no section is
  // made.
  fromItem->Assign(line.get());
  EXPECT_EQ(Written(fromItem.get()), "a=b\r\n");
}
