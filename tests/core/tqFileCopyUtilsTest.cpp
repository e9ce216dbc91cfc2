/*
 * Copies real files and folders inside temporary directories and checks contents, times,
 * permission bits, result codes and the entries left behind. Counting the entries of a folder
 * after a copy shows whether a temporary sibling remained. Failures are forced in two ways: a
 * derived copier wraps the target stream in one that runs out of room, and a replaced file API
 * refuses to list one folder. The later tests cover trees reached through links, the splitting of
 * paths and the search for subfolders that hold a given file.
 */
#include "core/io/tqFileCopyUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/text/tqUnicode.h"
#include "core/io/zqFileStream.h"
#include "core/io/zqFileUtils.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::FileExists;
using testsupport::MakeTempDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Paths stay UTF-8 for the POSIX calls and are converted only where they enter the code under
// test.
String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string S(const String& s) { return UnicodeToUtf8(s); }

// The i / 251 term keeps the bytes from repeating every 256: byte 0 is 0, while byte 256 is (1792
// + 1) & 0xFF = 1. A chunk written twice or in the wrong place can therefore show up in a
// comparison.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// Returns -1 if the file cannot be examined. The seconds are widened before the multiplication:
// 1.7e9 seconds become 1.7e18, which fits below the 64-bit limit of about 9.2e18.
int64_t MTimeNs(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The mask keeps the permission, set-id and sticky bits and drops the file type. A result of 0 can
// also mean that stat failed.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Entries of a folder other than "." and "..".
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  TList* list = new TList();
  ListFolder(U(folder), list);
  for (int32_t i = 0; i < list->Count(); ++i) names.push_back(S(list->ItemAs<TFileInfo>(i)->Params.Name));
  // The names were copied into strings above, so they stay valid when the list's records go.
  list->FreeItems();
  TRefObject::Free(list);
  return names;
}

TEST(FileCopier, CopiesContentTimesAndAttributes) {
  const std::string dir = MakeTempDir("copy");
  const std::string src = dir + "/src.bin", dst = dir + "/dst.bin";
  // Larger than the biggest buffer step, so the loop runs several times.
  WriteFile(src, Pattern(200000));
  // Makes the source read-only, so that there is an attribute for the copy to carry over.
  chmod(src.c_str(), 0444);
  TRefPtr<TFileCopier> copier = MakeRef<TFileCopier>();
  copier->BufferSize = 1;  // clamped to the minimum
  ASSERT_EQ(fcCopied, copier->CopyFile(U(src), U(dst)));
  EXPECT_EQ(ReadFile(src), ReadFile(dst));
  EXPECT_EQ(static_cast<int32_t>(copier->Buffer.size()), TFileCopier::MinBufferSize);
  // Times to the millisecond the entry records carry.
  EXPECT_NEAR(static_cast<double>(MTimeNs(src)), static_cast<double>(MTimeNs(dst)), 1e6);
  uint32_t a = 0;
  ASSERT_TRUE(GetFileAttr(U(dst), a));
  EXPECT_TRUE(a & FILE_ATTRIBUTE_READONLY);
  // Only the finished file is left: no temporary sibling.
  EXPECT_EQ(2u, Entries(dir).size());

  const std::string plain = dir + "/plain.bin";
  // With all three options off, the target keeps neither the times nor the attributes of the
  // source, so it stays writable and has a later time.
  ASSERT_EQ(fcCopied, CopyFileWithOptions(U(src), U(plain), false, false, false));
  ASSERT_TRUE(GetFileAttr(U(plain), a));
  EXPECT_FALSE(a & FILE_ATTRIBUTE_READONLY);
  EXPECT_GT(MTimeNs(plain), MTimeNs(src));
}

// A missing source or a folder in its place gives fcSourceFailed. A target that is a folder, that
// exists without permission to overwrite, or whose parent folder is missing gives fcTargetFailed.
TEST(FileCopier, ResultCodesLeaveTheTargetAlone) {
  const std::string dir = MakeTempDir("codes");
  const std::string src = dir + "/src.txt", old = dir + "/old.txt", sub = dir + "/sub";
  WriteFile(src, "new contents");
  WriteFile(old, "old contents");
  mkdir(sub.c_str(), 0700);
  struct Case {
    std::string source, target;
    bool overwrite;
    int32_t code;
  };
  const Case cases[] = {
      {dir + "/missing.txt", dir + "/t1.txt", true, fcSourceFailed},
      {sub, dir + "/t2.txt", true, fcSourceFailed},
      {src, sub, true, fcTargetFailed},
      {src, old, false, fcTargetFailed},
      {src, dir + "/no/such/folder/t3.txt", true, fcTargetFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.code, CopyFileWithOptions(U(c.source), U(c.target), true, true, c.overwrite)) << c.source << " -> " << c.target;
  }
  EXPECT_EQ("old contents", ReadFile(old));
  EXPECT_FALSE(FileExists(dir + "/t1.txt"));
  EXPECT_FALSE(FileExists(dir + "/t2.txt"));
  // A folder given as the target is an error; the file is not placed inside it as the cp command
  // would do.
  EXPECT_EQ((std::vector<std::string>{}), Entries(sub));
}

TEST(FileCopier, OverwritesAReadOnlyTarget) {
  const std::string dir = MakeTempDir("ro");
  const std::string src = dir + "/src.txt", dst = dir + "/dst.txt";
  WriteFile(src, "fresh");
  // Longer than the new contents, so bytes left over from the old file would be noticed.
  WriteFile(dst, "stale and longer");
  // 0440 lacks the owner's write bit. The replaced file ends up as 0640: the owner's write bit
  // comes from the writable source, the group's read bit from the old target.
  chmod(dst.c_str(), 0440);
  ASSERT_EQ(fcCopied, CopyFileWithOptions(U(src), U(dst), true, true, true));
  EXPECT_EQ("fresh", ReadFile(dst));
  // The source's attributes (writable), the old target's permissions for
  // the group.
  EXPECT_EQ(0640u, ModeOf(dst));
  EXPECT_EQ(2u, Entries(dir).size());
}

TEST(FileCopier, APrivateFileStaysPrivate) {
  const std::string dir = MakeTempDir("private");
  const std::string src = dir + "/secret.txt", dst = dir + "/copy.txt", old = dir + "/old.txt";
  WriteFile(src, "secret");
  chmod(src.c_str(), 0600);
  WriteFile(old, "old");
  chmod(old.c_str(), 0640);
  // Under this mask a file created in the ordinary way would be 0644, so finding 0600 shows that
  // the source's permissions were applied.
  const mode_t mask = umask(022);
  const int32_t fresh = CopyFileWithOptions(U(src), U(dst), true, true, false);
  const int32_t replaced = CopyFileWithOptions(U(src), U(old), true, true, true);
  // The mask belongs to the whole process. It is restored before the assertions, because a failing
  // ASSERT leaves the test at once.
  umask(mask);
  ASSERT_EQ(fcCopied, fresh);
  EXPECT_EQ(0600u, ModeOf(dst));
  // A replaced target keeps its own permissions, as before.
  ASSERT_EQ(fcCopied, replaced);
  EXPECT_EQ(0640u, ModeOf(old));
}

// 255 bytes is the usual limit for one file name on Linux, so a temporary name made by adding a
// suffix to the target's name could not be created.
TEST(FileCopier, ANameOfTheLongestLengthIsCopied) {
  const std::string dir = MakeTempDir("long");
  const std::string src = dir + "/s.txt", dst = dir + "/" + std::string(255, 'n');
  WriteFile(src, "long");
  ASSERT_EQ(fcCopied, CopyFileWithOptions(U(src), U(dst), true, true, false));
  EXPECT_EQ("long", ReadFile(dst));
  EXPECT_EQ(2u, Entries(dir).size());
}

// Opening the target for writing before noticing that it is also the source would empty the file.
// The copy counts as done instead.
TEST(FileCopier, CopyOntoItselfKeepsTheFile) {
  const std::string dir = MakeTempDir("self");
  const std::string f = dir + "/same.txt";
  WriteFile(f, "precious");
  EXPECT_EQ(fcCopied, CopyFileWithOptions(U(f), U(f), true, true, true));
  EXPECT_EQ("precious", ReadFile(f));
}

// A target stream that fails once a number of bytes went through, as a full
// disk does.
class TFullDiskStream : public TStream {
 public:
  // Takes ownership of inner, which Cleanup frees. The room is measured from the start of the
  // stream and not per write.
  TFullDiskStream(TStream* inner, int64_t room) : Inner(inner), Room(room) {}
  TStream* Inner;
  int64_t Room;
  int64_t GetPosition() override { return Inner->GetPosition(); }
  void SetPosition(int64_t p) override { Inner->SetPosition(p); }
  int64_t GetSize() override { return Inner->GetSize(); }
  void SetSize(int64_t n) override { Inner->SetSize(n); }
  int32_t ReadData(void* b, int32_t l, int32_t o, int32_t c) override { return Inner->ReadData(b, l, o, c); }
  int32_t WriteData(const void* b, int32_t l, int32_t o, int32_t c) override {
    // Tested before anything is passed on, so a chunk that does not fit is refused whole. With a
    // room of 100000, writing 4096 bytes at position 98304 would reach 102400 and throws.
    if (Inner->GetPosition() + c > Room) throw EStreamWriteError("No space left on device");
    return Inner->WriteData(b, l, o, c);
  }

 protected:
  void Cleanup() override {
    TRefObject::Free(Inner);
    TStream::Cleanup();
  }
};

// Only the creation of the target stream is replaced; the copy itself runs the inherited code.
// Room has to be set first, because at its default of 0 even a write of one byte fails.
class TFullDiskCopier : public TFileCopier {
 public:
  int64_t Room = 0;

 protected:
  TStream* CreateTargetStream(const String& path) override {
    return new TFullDiskStream(TFileCopier::CreateTargetStream(path), Room);
  }
};

TEST(FileCopier, AFailedWriteLeavesNoFileAndKeepsTheOldTarget) {
  const std::string dir = MakeTempDir("full");
  const std::string src = dir + "/big.bin", fresh = dir + "/fresh.bin", old = dir + "/old.bin";
  WriteFile(src, Pattern(300000));
  WriteFile(old, "the old target survives");
  TRefPtr<TFullDiskCopier> copier = MakeRef<TFullDiskCopier>();
  // The source has 300000 bytes, so a write has to fail before the copy is complete.
  copier->Room = 100000;
  copier->Overwrite = true;
  EXPECT_EQ(fcWriteFailed, copier->CopyFile(U(src), U(fresh)));
  EXPECT_FALSE(FileExists(fresh));
  // The same copier runs again after a failure, this time with a target that exists. Writing
  // straight into that file would have destroyed its old contents by now.
  EXPECT_EQ(fcWriteFailed, copier->CopyFile(U(src), U(old)));
  EXPECT_EQ("the old target survives", ReadFile(old));
  EXPECT_EQ(2u, Entries(dir).size());  // the source and the old target, no sibling left
}

// Refuses to list one folder, as an unreadable folder would.
class TLockedFolderAPI : public TFileAPI {
 public:
  // Matched anywhere in the requested path, so it has to be specific enough to hit a single
  // folder.
  std::string Locked;
  TFindHandle FindFirstFile(const String& pathOrMask, TWin32FindData& data) override {
    if (S(pathOrMask).find(Locked) != std::string::npos) {
      // The null handle does not tell why the search failed; the error code marks it as a denied
      // access.
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    return TFileAPI::FindFirstFile(pathOrMask, data);
  }
};

TEST(FileCopier, CopiesFoldersBeforeFilesAndGoesOnAfterAFailure) {
  const std::string dir = MakeTempDir("tree");
  const std::string a = dir + "/a", b = dir + "/b";
  mkdir(a.c_str(), 0700);
  mkdir((a + "/s").c_str(), 0700);
  mkdir((a + "/locked").c_str(), 0700);
  mkdir((a + "/skipped").c_str(), 0700);
  WriteFile(a + "/x.txt", "x");
  WriteFile(a + "/s/y.txt", "y");
  WriteFile(a + "/locked/z.txt", "z");
  WriteFile(a + "/skipped/w.txt", "w");
  // A link back to the top must not make the copy run in circles.
  ASSERT_EQ(0, symlink(a.c_str(), (a + "/s/loop").c_str()));

  TLockedFolderAPI api;
  // The closing slash limits the match to a listing of the folder's contents. The folder itself
  // still appears as an entry when its parent is listed.
  api.Locked = "/a/locked/";
  // Replaces the file API for the whole process with an object on this stack. It has to be taken
  // out again before the test can return, so no ASSERT may stand in between.
  SetFileAPIClass(&api);
  std::vector<std::string> seen;
  TRefPtr<TFileCopier> copier = MakeRef<TFileCopier>();
  // Returning false leaves an entry out, and for a folder everything below it too. A filtered
  // entry is still recorded in seen.
  copier->OnFilter = [&](TFileCopier*, const String& folder, TFileInfo* entry) {
    // Drops the temporary directory from the front. The folder arrives with its closing separator,
    // so "/a/" and "x.txt" join to "/a/x.txt".
    seen.push_back(S(folder).substr(dir.size()) + S(entry->Params.Name));
    return entry->Params.Name != u"skipped";
  };
  const bool ok = copier->CopyFolder(U(a), U(b));
  SetFileAPIClass(nullptr);

  EXPECT_FALSE(ok);  // the locked folder and the linked one were not copied
  EXPECT_EQ("x", ReadFile(b + "/x.txt"));
  EXPECT_EQ("y", ReadFile(b + "/s/y.txt"));
  EXPECT_FALSE(FileExists(b + "/skipped"));
  EXPECT_FALSE(FileExists(b + "/s/loop"));
  EXPECT_FALSE(FileExists(b + "/locked/z.txt"));
  // The working list must be empty again even though parts of the tree failed.
  EXPECT_EQ(0, copier->FileList->Count());
  // Every folder of a level is handled before its first file.
  auto pos = [&](const std::string& e) {
    for (size_t i = 0; i < seen.size(); ++i)
      if (seen[i] == e) return static_cast<int>(i);
    return -1;
  };
  ASSERT_GE(pos("/a/x.txt"), 0);
  EXPECT_LT(pos("/a/s"), pos("/a/x.txt"));
  EXPECT_LT(pos("/a/locked"), pos("/a/x.txt"));
  // This file lies one level deeper and still comes first, because a subfolder is copied
  // completely before the files beside it.
  EXPECT_LT(pos("/a/s/y.txt"), pos("/a/x.txt"));

  // Without the lock the same copy succeeds, and copying into its own tree
  // is refused.
  unlink((a + "/s/loop").c_str());
  // The link had to go as well, since a linked folder that is not copied makes the result false.
  EXPECT_TRUE(CopyFolderWithOptions(U(a), U(dir + "/c"), true, true, false));
  EXPECT_EQ("z", ReadFile(dir + "/c/locked/z.txt"));
  // The target lies inside the source, so the copy would come across its own output.
  EXPECT_FALSE(CopyFolderWithOptions(U(a), U(a + "/inner"), true, true, false));
  EXPECT_FALSE(FileExists(a + "/inner"));
  EXPECT_FALSE(CopyFolderWithOptions(u"", U(dir + "/d"), true, true, false));
}

TEST(FileCopier, StaysOutOfItsOwnTreeAndOutOfLinkedTargets) {
  const std::string dir = MakeTempDir("spelt");
  const std::string a = dir + "/a";
  mkdir(a.c_str(), 0700);
  mkdir((a + "/s").c_str(), 0700);
  WriteFile(a + "/s/y.txt", "y");
  ASSERT_EQ(0, symlink(a.c_str(), (dir + "/link").c_str()));
  // The source's own tree, spelt with "..", "." or through a link.
  for (const std::string& target : {a + "/../a/inner", a + "/./inner", dir + "/link/inner", dir + "/link"}) {
    // Comparing the path texts would miss these. The first three all name a folder inside the
    // source, and the last one names the source itself.
    EXPECT_FALSE(CopyFolderWithOptions(U(a), U(target), true, true, true)) << target;
  }
  EXPECT_FALSE(FileExists(a + "/inner"));

  // A target whose subfolder is a link elsewhere: nothing is written there.
  const std::string b = dir + "/b", outside = MakeTempDir("outside");
  mkdir(b.c_str(), 0700);
  ASSERT_EQ(0, symlink(outside.c_str(), (b + "/s").c_str()));
  // The subfolder s of the target leads to another directory, so copying y.txt through it would
  // write outside the target tree even with overwriting allowed.
  EXPECT_FALSE(CopyFolderWithOptions(U(a), U(b), true, true, true));
  EXPECT_FALSE(FileExists(outside + "/y.txt"));
}

// Both kinds of separator are accepted, and one at the end is ignored, so "name/" gives the same
// parts as "name". The parent of "/top" is empty without its separator and "/" with it, while a
// bare name has no parent in either form.
TEST(FileCopier, PathParts) {
  struct Case {
    const char16_t* path;
    const char16_t* last;
    const char16_t* parent;
    const char16_t* parentWith;
  };
  const Case cases[] = {
      {u"C:\\a\\b\\", u"b", u"C:\\a", u"C:\\a\\"},
      {u"C:\\a\\b", u"b", u"C:\\a", u"C:\\a\\"},
      {u"/usr/lib/", u"lib", u"/usr", u"/usr/"},
      {u"/top", u"top", u"", u"/"},
      {u"name", u"name", u"", u""},
      {u"name/", u"name", u"", u""},
      {u"", u"", u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.last, ExtractLastPathPart(c.path)) << S(c.path);
    EXPECT_EQ(c.parent, ExtractParentPath(c.path, false)) << S(c.path);
    EXPECT_EQ(c.parentWith, ExtractParentPath(c.path, true)) << S(c.path);
  }
}

// Names out of stored paths cut at either separator, whichever system wrote
// them; a dot in a folder is no extension.
TEST(FileCopier, StoredFileTitleAndExtension) {
  // The extension begins at the last dot of the last path part and includes that dot, so
  // "y.tar.gz" splits into "y.tar" and ".gz". In the second case the only dot belongs to the
  // folder, which leaves the extension empty.
  struct Case {
    const char16_t* path;
    const char16_t* title;
    const char16_t* ext;
  };
  const Case cases[] = {
      {u"C:\\pics\\Sun.Set.JPG", u"Sun.Set", u".JPG"},
      {u"C:\\a.b\\pic", u"pic", u""},
      {u"/x/a.b/y.tar.gz", u"y.tar", u".gz"},
      {u"%SHOW%/sub\\clip.mp4", u"clip", u".mp4"},
      {u"noext", u"noext", u""},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.title, ExtractStoredFileTitle(c.path)) << S(c.path);
    EXPECT_EQ(c.ext, ExtractStoredFileExt(c.path)) << S(c.path);
  }
}

TEST(FileCopier, CollectsSubfoldersWithTheFile) {
  const std::string dir = MakeTempDir("collect");
  for (const char* name : {"old", "none", "new"}) {
    mkdir((dir + "/" + name).c_str(), 0700);
    // One folder stays empty and has to be missing from the result, which leaves two names out of
    // three folders.
    if (std::string(name) != "none") WriteFile(dir + "/" + name + "/task.ini", "x");
    usleep(20000);  // creation times apart by more than the records' millisecond
  }
  WriteFile(dir + "/task.ini", "a file at the top is no subfolder");
  TStringList* names = new TStringList();
  // Starts at a value that neither check below accepts, so both calls have to write it.
  int32_t newest = -2;
  CollectSubfoldersWithFile(U(dir), u"task.ini", names, newest);
  ASSERT_EQ(2, names->GetCount());
  ASSERT_GE(newest, 0);
  // The result is an index into names. It is checked through the name it points to, as the order
  // of the listing is not fixed.
  EXPECT_EQ(u"new", names->Get(newest));
  // A missing folder sets the index to -1 but leaves the list alone, so the two names found before
  // are still there.
  CollectSubfoldersWithFile(U(dir + "/missing"), u"task.ini", names, newest);
  EXPECT_EQ(-1, newest);
  EXPECT_EQ(2, names->GetCount());
  TRefObject::Free(names);
  TSystemTime c, a, w;
  EXPECT_TRUE(GetFileTimesOf(U(dir), c, a, w));
  EXPECT_FALSE(GetFileTimesOf(U(dir + "/missing"), c, a, w));
}

}  // namespace
