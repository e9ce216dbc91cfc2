/*
 * Exercises a virtual file store built from a chain of real folders: lookup by name, creation of
 * missing files, and link files that let several names share one content. Each fixture test starts
 * with a fresh writable user folder in front of a read-only shared one, lays out files by hand,
 * and then opens names through the store. Link files end in .kivlnk and work in both directions: a
 * target's file lists its links, and a link's file names its target. The write tests check that
 * the first write separates a name from its group without changing what the other names read. The
 * later tests cover clean-up, names that lead out of the store, and links that never end.
 */
#include "documents/stores/tqVirtFileResSys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/text/tqUnicode.h"
#include "core/io/zqFileUtils.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Reads from position 0 whatever the stream's position was, and leaves it at the end. The empty
// check keeps a zero-length read from being issued at all.
std::string ReadAll(TStream* s) {
  std::string out(size_t(s->GetSize()), '\0');
  s->SetPosition(0);
  if (!out.empty()) s->ReadData(out.data(), int32_t(out.size()), 0, int32_t(out.size()));
  return out;
}

// Replaces the whole content. The write comes first, so it is the write that triggers any
// separation from a link group. SetSize then cuts the old tail: "LINK" over "target" would
// otherwise leave "LINKet".
void Write(TStream* s, const std::string& text) {
  s->SetPosition(0);
  s->Write(text.data(), int32_t(text.size()), int32_t(text.size()));
  s->SetSize(int64_t(text.size()));
}

// The quotes keep names with spaces, such as "Slide Styles", in one piece. A failed ASSERT leaves
// only this helper, so the calling test runs on.
void MakeDirs(const std::string& path) { ASSERT_EQ(system(("mkdir -p '" + path + "'").c_str()), 0); }

// Numbering starts at 1 and each line ends in CR LF: {"a.txt", "b.txt"} becomes
// "item1=a.txt\r\nitem2=b.txt\r\n".
std::string Link(const std::vector<std::string>& items) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) s += "item" + std::to_string(i + 1) + "=" + items[i] + "\r\n";
  return s;
}

// The values "item1", "item2", ... of a link file.
std::vector<std::string> LinkItems(const std::string& path) {
  std::vector<std::string> items;
  std::string text = ReadFile(path);
  // Stops at the first missing number, so items after a gap are not seen. The "=" in the key keeps
  // item1 from matching item10.
  for (int i = 1;; ++i) {
    std::string key = "item" + std::to_string(i) + "=";
    size_t at = text.find(key);
    if (at == std::string::npos) break;
    // Without a line end after the last item this is npos, and substr then takes the rest of the
    // text.
    size_t end = text.find_first_of("\r\n", at);
    items.push_back(text.substr(at + key.size(), end - at - key.size()));
  }
  return items;
}

TEST(VirtualNames, ExpandAndLastName) {
  struct Case {
    const char16_t* In;
    const char16_t* Out;
  };
  // The variable's case does not matter, and text before a known variable is dropped with it:
  // "lead%store%/x" gives "x". An unknown variable leaves the name untouched, backslash included.
  const Case expand[] = {
      {u"%STYLES%\\a.kiv", u"Slide Styles/a.kiv"}, {u"%effects%\\t.ini", u"Transitions/t.ini"},
      {u"%Store%\\x.txt", u"x.txt"},                {u"%other%\\x", u"%other%\\x"},
      {u"plain/name", u"plain/name"},              {u"lead%store%/x", u"x"},
      {u"%store%", u""},
  };
  for (const auto& c : expand) EXPECT_EQ(ExpandVirtualFolder(c.In), c.Out);
  // A separator at the end is ignored, so "a\b\" gives "b", while a lone "/" has no last name.
  const Case last[] = {{u"a/b/c.txt", u"c.txt"}, {u"a\\b\\", u"b"}, {u"name", u"name"}, {u"/", u""}, {u"", u""}};
  for (const auto& c : last) EXPECT_EQ(ExtractLastName(c.In), c.Out);
  EXPECT_EQ(ConvertForwardSlashes(u"a\\b/c"), u"a/b/c");
  // A ".." part is refused even where the path would end up inside: "a\..\x" amounts to "x" but
  // still fails. "..a" passes below because it is an ordinary name that merely starts with dots.
  for (const char16_t* bad : {u"", u"/etc/passwd", u"../x", u"a/../../x", u"a\\..\\x", u".."})
    EXPECT_FALSE(IsInsideFolderName(bad));
  for (const char16_t* good : {u"a", u"a/b.txt", u"..a/b", u"a/./b"}) EXPECT_TRUE(IsInsideFolderName(good));
}

class VirtualFolders_ : public testing::Test {
 protected:
  // The folders must exist before they are registered. The list is separated by "|" and has no
  // closing slashes, while user_ and shared_ carry one so that tests can append names directly.
  void SetUp() override {
    base_ = testsupport::MakeTempDir("store");
    user_ = base_ + "/user/";
    shared_ = base_ + "/shared/";
    MakeDirs(user_);
    MakeDirs(shared_);
    SetVirtualFolders(Utf8ToUnicode(base_ + "/user|" + base_ + "/shared"), 0);
  }
  // The chain is shared by the whole process, so it must not outlive the test's folders.
  void TearDown() override { ClearVirtualFolders(); }
  // Takes over the reference that OpenVirtualStream returns. A refused name gives an empty
  // pointer, which tests as false.
  TRefPtr<TVirtualStream> Open(const char16_t* name) {
    return TRefPtr<TVirtualStream>::Adopt(OpenVirtualStream(name));
  }
  std::string base_, user_, shared_;
};

TEST_F(VirtualFolders_, ChainFindsAndCreates) {
  ASSERT_TRUE(VirtualFolders());
  EXPECT_FALSE(VirtualFolders()->ReadOnly);
  EXPECT_TRUE(VirtualFolders()->Next->ReadOnly);
  EXPECT_EQ(FindVirtualFolder(Utf8ToUnicode(base_ + "/shared")), VirtualFolders()->Next);

  MakeDirs(shared_ + "Slide Styles");
  WriteFile(shared_ + "Slide Styles/s.kiv", "shared style");
  // The user folder has no such file, so the search goes on to the second folder.
  auto s = Open(u"%styles%\\s.kiv");
  ASSERT_TRUE(s);
  EXPECT_EQ(ReadAll(s.get()), "shared style");
  EXPECT_TRUE(VirtualFileExists(u"%styles%\\s.kiv"));
  EXPECT_EQ(ResolveVirtualPath(u"%styles%\\s.kiv"), Utf8ToUnicode(shared_ + "Slide Styles/s.kiv"));

  // A name found nowhere is created in the first, writable folder, and its missing "Transitions"
  // folder is made on the way.
  auto n = Open(u"%effects%\\new.ini");
  ASSERT_TRUE(n);
  Write(n.get(), "fresh");
  n.reset();
  EXPECT_EQ(ReadFile(user_ + "Transitions/new.ini"), "fresh");
  EXPECT_FALSE(FileExists(shared_ + "Transitions/new.ini"));
  // A name that does not exist still resolves, to the place where it would be created.
  EXPECT_EQ(ResolveVirtualPath(u"nowhere.txt"), Utf8ToUnicode(user_ + "nowhere.txt"));
}

TEST_F(VirtualFolders_, LinksAndChainsOfLinks) {
  WriteFile(user_ + "target.txt", "content");
  // The target's own list. Because target.txt exists as a file, its link file means "these names
  // point at me" and is not followed.
  WriteFile(user_ + "target.txt.kivlnk", Link({"a.txt", "b.txt"}));
  WriteFile(user_ + "a.txt.kivlnk", Link({"target.txt"}));
  WriteFile(user_ + "b.txt.kivlnk", Link({"a.txt"}));  // b → a → target
  auto a = Open(u"a.txt");
  ASSERT_TRUE(a);
  EXPECT_EQ(ReadAll(a.get()), "content");
  // The stream keeps the name it was asked for, not that of the file it reads.
  EXPECT_EQ(a->Name, u"a.txt");
  auto b = Open(u"b.txt");
  ASSERT_TRUE(b);
  EXPECT_EQ(ReadAll(b.get()), "content");
  EXPECT_TRUE(VirtualFileExists(u"b.txt"));
  EXPECT_EQ(ResolveVirtualPath(u"b.txt"), Utf8ToUnicode(user_ + "target.txt"));
}

// The target keeps its name and takes the new content, so the old content has to move first.
// l1.txt, first in the list, becomes a real file with "old" and takes over the remaining list
// {l2.txt}, and l2.txt is pointed at l1.txt instead of t.txt.
TEST_F(VirtualFolders_, WritingATargetLeavesTheGroupUnderItsFirstLink) {
  WriteFile(user_ + "t.txt", "old");
  WriteFile(user_ + "t.txt.kivlnk", Link({"l1.txt", "l2.txt"}));
  WriteFile(user_ + "l1.txt.kivlnk", Link({"t.txt"}));
  WriteFile(user_ + "l2.txt.kivlnk", Link({"t.txt"}));
  auto t = Open(u"t.txt");
  ASSERT_TRUE(t);
  Write(t.get(), "new");
  t.reset();
  EXPECT_EQ(ReadFile(user_ + "t.txt"), "new");
  EXPECT_FALSE(FileExists(user_ + "t.txt.kivlnk"));
  EXPECT_EQ(ReadFile(user_ + "l1.txt"), "old");
  EXPECT_EQ(LinkItems(user_ + "l1.txt.kivlnk"), std::vector<std::string>{"l2.txt"});
  EXPECT_EQ(LinkItems(user_ + "l2.txt.kivlnk"), std::vector<std::string>{"l1.txt"});
  auto l2 = Open(u"l2.txt");
  ASSERT_TRUE(l2);
  EXPECT_EQ(ReadAll(l2.get()), "old");
}

// Copy on write: l1.txt gets a full copy of the target before the change, drops its link file, and
// disappears from the target's list.
TEST_F(VirtualFolders_, WritingThroughALinkGivesItAFileOfItsOwn) {
  WriteFile(user_ + "t.txt", "shared content");
  WriteFile(user_ + "t.txt.kivlnk", Link({"l1.txt", "l2.txt"}));
  WriteFile(user_ + "l1.txt.kivlnk", Link({"t.txt"}));
  WriteFile(user_ + "l2.txt.kivlnk", Link({"t.txt"}));
  auto l1 = Open(u"l1.txt");
  ASSERT_TRUE(l1);
  // Position 7 lies just after "shared ". The move to a new file happens in the middle of the
  // stream, so the first seven bytes must be copied and the position must carry over: 7 + 7 = 14.
  l1->SetPosition(7);
  l1->Write("CONTENT", 7, 7);
  EXPECT_EQ(l1->GetPosition(), 14);
  l1.reset();
  EXPECT_EQ(ReadFile(user_ + "l1.txt"), "shared CONTENT");
  EXPECT_EQ(ReadFile(user_ + "t.txt"), "shared content");
  EXPECT_FALSE(FileExists(user_ + "l1.txt.kivlnk"));
  EXPECT_EQ(LinkItems(user_ + "t.txt.kivlnk"), std::vector<std::string>{"l2.txt"});
}

// The link file names its target, but the target's own link file does not
// list the link (lost or never written): after the first write the link name
// is a file of its own, and later writes to it leave the old target alone.
TEST_F(VirtualFolders_, AnUnlistedLinkSeparatesCompletely) {
  WriteFile(user_ + "t.txt", "target");
  WriteFile(user_ + "l.txt.kivlnk", Link({"t.txt"}));
  // The first round opens l.txt through its link, the second opens the plain file the first one
  // left behind.
  for (const char* text : {"LINK", "AGAIN"}) {
    auto l = Open(u"l.txt");
    ASSERT_TRUE(l);
    Write(l.get(), text);
    l.reset();
    EXPECT_EQ(ReadFile(user_ + "l.txt"), text);
    EXPECT_EQ(ReadFile(user_ + "t.txt"), "target");
    EXPECT_FALSE(FileExists(user_ + "l.txt.kivlnk"));
    EXPECT_FALSE(FileExists(user_ + "t.txt.kivlnk"));
  }
}

// The first link name cannot get the old content (its folder is a file):
// the write fails and every link name still reads the old content.
TEST_F(VirtualFolders_, WritingATargetThatCannotLeaveItsGroupFails) {
  WriteFile(user_ + "t.txt", "content");
  WriteFile(user_ + "blocked", "a file where the link's folder would be");
  WriteFile(user_ + "t.txt.kivlnk", Link({"blocked/l.txt", "l2.txt"}));
  WriteFile(user_ + "l2.txt.kivlnk", Link({"t.txt"}));
  auto t = Open(u"t.txt");
  ASSERT_TRUE(t);
  // The error has to come before any byte of the target changes. Both texts are seven bytes long,
  // so a size check would not notice an overwrite.
  EXPECT_THROW(t->Write("CHANGED", 7, 7), EStreamWriteError);
  t.reset();
  EXPECT_EQ(ReadFile(user_ + "t.txt"), "content");
  auto l2 = Open(u"l2.txt");
  ASSERT_TRUE(l2);
  EXPECT_EQ(ReadAll(l2.get()), "content");
}

// Dropping the only link of a file under Mirror deletes the file, both link files and the folders
// left empty, up to but not including the store folder.
TEST_F(VirtualFolders_, RemovingTheLastLinkOfAMirrorTargetDeletesIt) {
  MakeDirs(user_ + "Mirror/sub");
  WriteFile(user_ + "Mirror/sub/t.kiv", "x");
  WriteFile(user_ + "Mirror/sub/t.kiv.kivlnk", Link({"names/l.kiv"}));
  MakeDirs(user_ + "names");
  WriteFile(user_ + "names/l.kiv.kivlnk", Link({"Mirror/sub/t.kiv"}));
  {
    // The linker is opened by the link's name, yet removing that name also reaches the target and
    // its list.
    TRefPtr<TFileLinker> linker = MakeRef<TFileLinker>(Utf8ToUnicode(user_), u"names/l.kiv", false);
    ASSERT_TRUE(linker->Load());
    EXPECT_EQ(linker->GetCount(), 1);
    linker->Remove(u"names/l.kiv");
  }
  EXPECT_FALSE(FileExists(user_ + "Mirror/sub/t.kiv"));
  EXPECT_FALSE(FileExists(user_ + "Mirror/sub/t.kiv.kivlnk"));
  EXPECT_FALSE(FileExists(user_ + "names/l.kiv.kivlnk"));
  struct stat st;
  EXPECT_NE(stat((user_ + "names").c_str(), &st), 0);     // emptied folders go
  EXPECT_NE(stat((user_ + "Mirror").c_str(), &st), 0);
  EXPECT_EQ(stat(user_.c_str(), &st), 0);                 // never the store itself
}

TEST_F(VirtualFolders_, NamesThatLeaveTheStoreAreRefused) {
  // Lies next to the user folder, so "../victim.txt" taken from there would reach it.
  WriteFile(base_ + "/victim.txt", "keep me");
  // A link whose target lies outside the store, a caller's name with "..",
  // and a rooted name of no store folder.
  WriteFile(user_ + "evil.txt.kivlnk", Link({"../victim.txt"}));
  WriteFile(user_ + "abs.txt.kivlnk", Link({base_ + "/victim.txt"}));
  EXPECT_FALSE(Open(u"evil.txt"));
  EXPECT_FALSE(Open(u"abs.txt"));
  EXPECT_FALSE(Open(u"../victim.txt"));
  // Expansion removes "%store%\" and leaves a name starting with "..", so the check has to apply
  // to the expanded name.
  EXPECT_FALSE(Open(u"%store%\\..\\victim.txt"));
  EXPECT_FALSE(VirtualFileExists(u"evil.txt"));
  // A refused name resolves to nothing, unlike a missing one, which gets a path in the first
  // folder.
  EXPECT_EQ(ResolveVirtualPath(u"../victim.txt"), u"");
  TRefPtr<TVirtualStream> rooted =
      TRefPtr<TVirtualStream>::Adopt(OpenVirtualStream(Utf8ToUnicode(user_ + "../victim.txt")));
  EXPECT_FALSE(rooted);

  // A group file listing names outside the store: they are not taken in,
  // so writing the target (which moves the group) touches nothing outside.
  WriteFile(user_ + "t.txt", "target");
  WriteFile(user_ + "t.txt.kivlnk", Link({"../victim.txt", "ok.txt"}));
  WriteFile(user_ + "ok.txt.kivlnk", Link({"t.txt"}));
  {
    TRefPtr<TFileLinker> linker = MakeRef<TFileLinker>(Utf8ToUnicode(user_), u"t.txt", false);
    ASSERT_TRUE(linker->Load());
    EXPECT_EQ(linker->Items, std::vector<String>{u"ok.txt"});
    // Removing a name that was not taken into the group must leave the outside file alone.
    linker->Remove(u"../victim.txt");
  }
  auto t = Open(u"t.txt");
  ASSERT_TRUE(t);
  // Moves the group to ok.txt, the first name that was accepted, not the first one listed.
  Write(t.get(), "changed");
  t.reset();
  EXPECT_EQ(ReadFile(base_ + "/victim.txt"), "keep me");
  EXPECT_EQ(ReadFile(user_ + "ok.txt"), "target");
  EXPECT_FALSE(FileExists(base_ + "/victim.txt.kivlnk"));

  TRefPtr<TFileLinker> outside = MakeRef<TFileLinker>(Utf8ToUnicode(user_), u"../victim.txt", false);
  EXPECT_FALSE(outside->Load());
  // After a refused Load, the linker must not delete the file its name leads to.
  outside->RemoveTarget();
  EXPECT_TRUE(FileExists(base_ + "/victim.txt"));
}

TEST_F(VirtualFolders_, LinkCyclesEnd) {
  WriteFile(user_ + "a.txt.kivlnk", Link({"b.txt"}));
  WriteFile(user_ + "b.txt.kivlnk", Link({"a.txt"}));
  // c0 to c39 each link to the next name and only c40 has content. No name comes up twice, so this
  // is a long chain and not a cycle.
  for (int i = 0; i < 40; ++i)
    WriteFile(user_ + "c" + std::to_string(i) + ".kivlnk", Link({"c" + std::to_string(i + 1)}));
  WriteFile(user_ + "c40", "end");
  // Following a cycle must end: a lost cycle check fails the test in
  // seconds instead of hanging the suite.
  testsupport::ExpectEndsWithin(10, "following a cycle of links", [&] {
    int32_t tried = 0;
    bool broken = false;
    FollowLinks(Utf8ToUnicode(user_), Utf8ToUnicode(user_ + "a.txt"), tried, broken);
    EXPECT_TRUE(broken) << "a cycle is reported as a broken link";
    // Opening a missing name normally creates it; a cycle has to give null instead.
    EXPECT_FALSE(Open(u"a.txt")) << "a cycle opened";
    EXPECT_FALSE(VirtualFileExists(u"a.txt")) << "a cycle exists";
    // Nothing was created behind the links.
    EXPECT_FALSE(FileExists(user_ + "a.txt") || FileExists(user_ + "b.txt")) << "a cycle created a file";
    // A long chain ends as well.
    broken = false;
    FollowLinks(Utf8ToUnicode(user_), Utf8ToUnicode(user_ + "c0"), tried, broken);
    EXPECT_TRUE(broken) << "a chain of 40 links is cut";
  });
}

}  // namespace
