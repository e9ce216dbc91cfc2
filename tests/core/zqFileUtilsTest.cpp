/*
 * Checks path text functions and file operations. The path tests work on strings alone, mostly
 * through tables of cases, while the file tests build real trees with plain POSIX calls and look
 * at what is left afterwards. Two TFileAPI subclasses change a tree in the middle of a deletion to
 * show that it stays inside its folder. Such an object is installed with SetFileAPIClass and lives
 * on the test's stack, so nullptr must be set again before the test returns.
 */
#include "core/io/zqFileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/text/tqUnicode.h"
#include "tests/support/TestSupport.h"

namespace {

String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string S(const String& s) { return UnicodeToUtf8(s); }

TEST(PathText, Delimiters) {
  // An empty path gains a "/" and so becomes the root, and excluding the delimiter from the root
  // gives the empty path back.
  EXPECT_EQ(IncludeTrailingPathDelimiter(u""), u"/");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"/a"), u"/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"/a/"), u"/a/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter(u"/"), u"");
  // Only one delimiter is taken off, so a doubled one leaves a "/" behind.
  EXPECT_EQ(ExcludeTrailingPathDelimiter(u"/a//"), u"/a/");
  EXPECT_EQ(GetPathRootLength(u"/x"), 1);
  EXPECT_EQ(GetPathRootLength(u"x/y"), 0);
  // Drive letters are no roots here; only a leading "/" counts.
  EXPECT_EQ(GetPathRootLength(u"C:\\x"), 0);
  EXPECT_EQ(ExtractFileDrive(u"/usr/lib"), u"/");
  EXPECT_EQ(ExtractFileDrive(u"rel/x"), u"");
}

TEST(PathText, Components) {
  struct Case {
    const char16_t* path;
    const char16_t* folderWith;
    const char16_t* folderWithout;
    const char16_t* name;
    const char16_t* ext;
  };
  // A trailing "/" is ignored before the split, so "/a/b/" has the name "b". The root keeps its
  // "/" even when no delimiter is asked for, since "" would mean a relative path. A dot in a
  // folder name starts no extension, but a leading dot in the file name does, which makes
  // ".bashrc" all extension.
  const Case cases[] = {
      {u"/a/b/", u"/a/", u"/a", u"b", u""},
      {u"/a/b.txt", u"/a/", u"/a", u"b.txt", u".txt"},
      {u"/dir.x/file", u"/dir.x/", u"/dir.x", u"file", u""},
      {u"/top", u"/", u"/", u"top", u""},
      {u"rel/x.tar.gz", u"rel/", u"rel", u"x.tar.gz", u".gz"},
      {u"name", u"", u"", u"name", u""},
      {u".bashrc", u"", u"", u".bashrc", u".bashrc"},
      {u"", u"", u"", u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.path, true), c.folderWith) << S(c.path);
    EXPECT_EQ(ExtractFilePath(c.path, false), c.folderWithout) << S(c.path);
    EXPECT_EQ(ExtractFileName(c.path), c.name) << S(c.path);
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << S(c.path);
  }
  // Without an extension the position is one past the end: the path has 11 characters, so 12. The
  // length is then the path length minus the position plus 1: 11 - 12 + 1 = 0, and for "a.txt" 5 -
  // 2 + 1 = 4.
  EXPECT_EQ(GetExtensionPos(u"/dir.x/file"), 12);
  EXPECT_EQ(GetExtensionPos(u"a.txt"), 2);
  EXPECT_EQ(GetExtensionLength(u"a.txt"), 4);
  EXPECT_EQ(GetExtensionLength(u""), 0);
  EXPECT_EQ(ChangeFileExt(u"a.txt", u"md"), u"a.md");
  EXPECT_EQ(ChangeFileExt(u"a.txt", u".md"), u"a.md");
  EXPECT_EQ(ChangeFileExt(u"a.txt", u""), u"a");
  // The dot in "/d.x" belongs to the folder, so the extension is added to the name and nothing is
  // replaced.
  EXPECT_EQ(ChangeFileExt(u"/d.x/a", u"ini"), u"/d.x/a.ini");
}

TEST(PathText, CombineAndRelative) {
  // Exactly one "/" joins the two parts, whether both, one or neither bring it. An empty part adds
  // none.
  EXPECT_EQ(CombinePath(u"/a/", u"/b"), u"/a/b");
  EXPECT_EQ(CombinePath(u"/a", u"b"), u"/a/b");
  EXPECT_EQ(CombinePath(u"/a/", u"b"), u"/a/b");
  EXPECT_EQ(CombinePath(u"", u"b"), u"b");
  EXPECT_EQ(CombinePath(u"/a", u""), u"/a");
  struct Case {
    const char16_t* base;
    const char16_t* target;
    const char16_t* relative;
  };
  // The base counts as a folder with or without a trailing "/". Paths are compared part by part,
  // not by characters, so "/a/b/" and "/a/bc" share only "/a". Each base part left over gives one
  // "../": from "/a/b/c" to "/x/y" nothing is shared, which makes three.
  const Case cases[] = {
      {u"/A/B", u"/a/c/d.txt", u"../c/d.txt"},  // compared ignoring case, target's case kept
      {u"/a/b/", u"/a/b/c.txt", u"c.txt"},
      {u"/a/b", u"/a/b", u""},
      {u"/a/b/c", u"/x/y", u"../../../x/y"},
      {u"/a/b/", u"/a/bc", u"../bc"},
      {u"/a/", u"/a/b/c", u"b/c"},
      {u"rel/base", u"/a/b", u"/a/b"},  // no root: unchanged
      {u"/a", u"rel/x", u"rel/x"},
      // "." and doubled "/" are no folders to climb out of.
      {u"/a/./b", u"/a/c", u"../c"},
      {u"/a/b/.", u"/a/b/c", u"c"},
      {u"/a//b", u"/a/c", u"../c"},
      {u"/a/b/", u"/a//b/./c", u"c"},
      {u"/", u"/a/b", u"a/b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExtractRelativePath(c.base, c.target), c.relative) << S(c.base) << " -> " << S(c.target);
  // Case is ignored beyond ASCII as well: the two names differ in the case of an umlaut too.
  EXPECT_TRUE(SameFileName(u"/A/\u00C4.TXT", u"/a/\u00E4.txt"));
  EXPECT_FALSE(SameFileName(u"/a/b", u"/a/bb"));
}

TEST(FileUtils, ExistenceAndFolders) {
  const std::string dir = testsupport::MakeTempDir("exist");
  testsupport::WriteFile(dir + "/f", "x");
  EXPECT_TRUE(FileExists(U(dir + "/f")));
  EXPECT_FALSE(FileExists(U(dir)));
  EXPECT_FALSE(FileExists(u""));
  EXPECT_TRUE(DirectoryExists(U(dir)));
  EXPECT_FALSE(DirectoryExists(U(dir + "/f")));
  // All levels that do not exist yet are created, and the trailing "/" does no harm. Asking again
  // for a folder that exists also succeeds.
  EXPECT_TRUE(ForceDirectories(U(dir + "/x/y/z/")));
  EXPECT_TRUE(DirectoryExists(U(dir + "/x/y/z")));
  EXPECT_TRUE(ForceDirectories(U(dir + "/x/y")));
  // "f" is a file, so nothing can be created below it.
  EXPECT_FALSE(ForceDirectories(U(dir + "/f/sub")));
  EXPECT_FALSE(ForceDirectories(u""));
  // The current folder belongs to the whole process; the relative names below are resolved against
  // it.
  ASSERT_TRUE(SetCurrentFolder(U(dir)));
  EXPECT_FALSE(ForceDirectories(u"single"));  // a relative single name has no parent
  EXPECT_TRUE(ForceDirectories(u"x/rel"));
  EXPECT_EQ(GetCurrentFolder(true), U(dir + "/"));
  EXPECT_EQ(GetCurrentFolder(false), U(dir));
  EXPECT_TRUE(RemoveFolder(U(dir + "/x/rel")));
  EXPECT_FALSE(RemoveFolder(U(dir + "/x")));  // not empty
  EXPECT_FALSE(RemoveFolder(u""));
}

TEST(FileUtils, DeleteFolderTree) {
  const std::string dir = testsupport::MakeTempDir("tree");
  const std::string outside = testsupport::MakeTempDir("outside");
  testsupport::WriteFile(outside + "/keep", "keep");
  const std::string root = dir + "/root";
  mkdir(root.c_str(), 0700);
  mkdir((root + "/sub").c_str(), 0700);
  testsupport::WriteFile(root + "/sub/ro.txt", "r");
  testsupport::WriteFile(root + "/.hidden", "h");
  chmod((root + "/sub/ro.txt").c_str(), 0400);
  // Removing an entry needs write permission on its folder, not on the entry. For a user other
  // than root, "sub" must therefore be made writable before "ro.txt" can go.
  chmod((root + "/sub").c_str(), 0500);  // a read-only folder
  ASSERT_EQ(symlink(outside.c_str(), (root + "/link").c_str()), 0);
  EXPECT_TRUE(DeleteFolderTree(U(root + "/")));
  // The test helper also answers for folders, unlike the FileExists tested above.
  EXPECT_FALSE(testsupport::FileExists(root));
  // The link went; what it pointed to did not.
  EXPECT_EQ(testsupport::ReadFile(outside + "/keep"), "keep");
  // A folder that is already gone, an empty path and the file system root are all refused with
  // false.
  EXPECT_FALSE(DeleteFolderTree(U(root)));
  EXPECT_FALSE(DeleteFolderTree(u""));
  EXPECT_FALSE(DeleteFolderTree(u"/"));
  // A link given as the folder itself is removed as a link.
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/l2").c_str()), 0);
  EXPECT_TRUE(DeleteFolderTree(U(dir + "/l2")));
  EXPECT_EQ(testsupport::ReadFile(outside + "/keep"), "keep");
}

TEST(FileUtils, DeleteFolderTreeStaysInsideTheFolder) {
  // An entry whose bytes a lenient UTF-8 reader takes for "../victim" (overlong
  // forms of "." and "/") is the entry itself, not a path out of the folder.
  const std::string dir = testsupport::MakeTempDir("alias");
  testsupport::WriteFile(dir + "/victim", "keep");
  const std::string root = dir + "/root";
  mkdir(root.c_str(), 0700);
  // The low bits of C0 AE give 2E, ".", and those of C0 AF give 2F, "/". The last escape ends
  // before "v" because that is no hex digit.
  testsupport::WriteFile(root + "/\xC0\xAE\xC0\xAE\xC0\xAFvictim", "x");
  // Both outcomes matter: the odd entry must be gone, or its folder could not be removed, and the
  // file beside the folder must remain.
  EXPECT_TRUE(DeleteFolderTree(U(root)));
  EXPECT_FALSE(testsupport::FileExists(root));
  EXPECT_EQ(testsupport::ReadFile(dir + "/victim"), "keep");
}

// Puts a link to another folder in place of a subfolder at the moment the
// deletion starts listing that subfolder, as another local user could.
class TSwappingFileAPI : public TFileAPI {
 public:
  // Plain UTF-8 paths for the POSIX calls below. They must be filled in before the object is
  // installed.
  std::string Sub, Moved, Outside;
  int Calls = 0;
  TFindHandle FindFirstFile(const String& pathOrMask, TWin32FindData& data) override {
    // The first call lists the root and the second its only entry, "sub". The swap comes before
    // the base call, so the link is already in place when that listing starts.
    if (++Calls == 2) {
      // The folder has to move away first, since symlink fails when the name is taken.
      rename(Sub.c_str(), Moved.c_str());
      symlink(Outside.c_str(), Sub.c_str());
    }
    return TFileAPI::FindFirstFile(pathOrMask, data);
  }
};

TEST(FileUtils, DeleteFolderTreeIsNotLedOutByASwappedFolder) {
  const std::string dir = testsupport::MakeTempDir("swap");
  const std::string outside = testsupport::MakeTempDir("outside");
  testsupport::WriteFile(outside + "/keep", "keep");
  const std::string root = dir + "/root";
  mkdir(root.c_str(), 0700);
  mkdir((root + "/sub").c_str(), 0700);
  testsupport::WriteFile(root + "/sub/f", "x");
  TSwappingFileAPI api;
  api.Sub = root + "/sub";
  // Beside the root but in the same temporary folder: rename cannot cross file systems, and a
  // place inside the root would be deleted along with it.
  api.Moved = dir + "/moved";
  api.Outside = outside;
  SetFileAPIClass(&api);
  DeleteFolderTree(U(root));
  SetFileAPIClass(nullptr);
  // Fewer than two listings would mean that the swap never ran and the checks below proved
  // nothing.
  ASSERT_GE(api.Calls, 2);
  EXPECT_EQ(testsupport::ReadFile(outside + "/keep"), "keep");
  // What was deleted is the folder that was listed, wherever it went.
  EXPECT_FALSE(testsupport::FileExists(dir + "/moved/f"));
}

// Swaps the subfolder for a link to another folder as soon as the parent's
// listing has returned it, before the deletion opens it.
class TSwapAfterListingFileAPI : public TFileAPI {
 public:
  std::string Sub, Moved, Outside;
  // Limits the swap to one time and lets the test check that it took place.
  bool Swapped = false;
  TFindHandle FindFirstFile(const String& pathOrMask, TWin32FindData& data) override {
    // The base call comes first here, unlike in the class above, because the swap depends on the
    // entry it returns.
    TFindHandle h = TFileAPI::FindFirstFile(pathOrMask, data);
    if (h) SwapWhenListed(data);
    return h;
  }
  // "sub" need not be the first entry of the listing, so later entries are watched in the same
  // way.
  bool FindNextFile(TFindHandle search, TWin32FindData& data) override {
    const bool more = TFileAPI::FindNextFile(search, data);
    if (more) SwapWhenListed(data);
    return more;
  }

 private:
  void SwapWhenListed(const TWin32FindData& data) {
    // Only the bare name is compared, which is enough because the test tree holds a single entry
    // called "sub".
    if (Swapped || data.FileName != u"sub") return;
    Swapped = true;
    rename(Sub.c_str(), Moved.c_str());
    symlink(Outside.c_str(), Sub.c_str());
  }
};

TEST(FileUtils, DeleteFolderTreeDoesNotFollowALinkSwappedInAfterTheListing) {
  const std::string dir = testsupport::MakeTempDir("swap-listed");
  const std::string outside = testsupport::MakeTempDir("outside-listed");
  testsupport::WriteFile(outside + "/keep", "keep");
  const std::string root = dir + "/root";
  mkdir(root.c_str(), 0700);
  mkdir((root + "/sub").c_str(), 0700);
  testsupport::WriteFile(root + "/sub/f", "x");
  TSwapAfterListingFileAPI api;
  api.Sub = root + "/sub";
  api.Moved = dir + "/moved";
  api.Outside = outside;
  SetFileAPIClass(&api);
  // The result is kept and checked only after the replacement has been taken out again.
  const bool deleted = DeleteFolderTree(U(root));
  SetFileAPIClass(nullptr);
  ASSERT_TRUE(api.Swapped);
  EXPECT_EQ(testsupport::ReadFile(outside + "/keep"), "keep");
  // The link went as a link, and with it the folder.
  EXPECT_TRUE(deleted);
  struct stat st;
  // lstat does not follow links, so a link left in the place of the root would be noticed too.
  EXPECT_NE(lstat(root.c_str(), &st), 0);
}

TEST(FileUtils, DeleteAndRename) {
  const std::string dir = testsupport::MakeTempDir("del");
  // A file that does not exist is no error: the wanted state is already reached.
  EXPECT_NO_THROW(ForceDeleteFile(U(dir + "/missing")));
  testsupport::WriteFile(dir + "/ro", "x");
  chmod((dir + "/ro").c_str(), 0400);
  EXPECT_NO_THROW(ForceDeleteFile(U(dir + "/ro")));
  EXPECT_FALSE(testsupport::FileExists(dir + "/ro"));
  if (geteuid() != 0) {
    // A file in a folder that denies changes stays, with its attributes.
    mkdir((dir + "/locked").c_str(), 0700);
    testsupport::WriteFile(dir + "/locked/f", "x");
    // Without write permission on the folder the file cannot be unlinked, whatever its own mode.
    // Root would not be held back, hence the condition above.
    chmod((dir + "/locked").c_str(), 0500);
    try {
      ForceDeleteFile(U(dir + "/locked/f"));
      ADD_FAILURE();
    } catch (const EFileAccessError& e) {
      EXPECT_EQ(e.ErrorCode, ERROR_ACCESS_DENIED);
      // The message is the error code, a space and the path; 5 is the value of
      // ERROR_ACCESS_DENIED.
      EXPECT_EQ(e.Message(), "5 " + dir + "/locked/f");
    }
    chmod((dir + "/locked").c_str(), 0700);
  }
  testsupport::WriteFile(dir + "/a", "A");
  testsupport::WriteFile(dir + "/b", "B");
  // An existing target is refused and keeps its content, whereas plain POSIX rename would replace
  // it.
  EXPECT_FALSE(RenameFile(U(dir + "/a"), U(dir + "/b")));
  EXPECT_EQ(testsupport::ReadFile(dir + "/b"), "B");
  EXPECT_TRUE(RenameFile(U(dir + "/a"), U(dir + "/c")));
  EXPECT_EQ(testsupport::ReadFile(dir + "/c"), "A");
}

TEST(FileUtils, HandleRoutines) {
  const std::string dir = testsupport::MakeTempDir("handles");
  try {
    FileOpen(U(dir + "/missing"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ADD_FAILURE();
  } catch (const EFileOpenError& e) {
    // Here the message is the path alone, and the reason is found only in ErrorCode.
    EXPECT_EQ(e.Message(), dir + "/missing");
    EXPECT_EQ(e.ErrorCode, ERROR_FILE_NOT_FOUND);
  }
  THandle h = FileOpen(U(dir + "/f"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  const char text[] = "0123456789";
  // The arguments after the buffer are its size, an offset into it and the count wanted. From
  // offset 2 of 10 bytes only 8 are left, so "23456789" is written.
  EXPECT_EQ(FileWrite(h, text, 10, 2, 100), 8);  // cut to the buffer
  EXPECT_EQ(FileSize(h), 8);
  // Moving by 0 from origin 1, the current position, reads the position without changing it.
  EXPECT_EQ(FileSeek(h, 0, 1), 8);
  // Cutting the file to "2345" leaves the position at 8, past the new end. The next call grows it
  // to 6 with two zero bytes and moves to 1.
  FileSetSize(h, 4);
  EXPECT_EQ(FileSeek(h, 0, 1), 8);
  FileSetSizeAndPosition(h, 6, 1);
  EXPECT_EQ(FileSeek(h, 0, 1), 1);
  char buf[8] = {};
  // The buffer has room for 8 - 3 = 5 bytes, and the file holds 6 - 1 = 5 from here on. The
  // comparison gives the length because the data ends in zero bytes.
  EXPECT_EQ(FileRead(h, buf, 8, 3, 10), 5);
  EXPECT_EQ(std::string(buf + 3, 5), std::string("345\0\0", 5));
  EXPECT_THROW(FileSeek(h, -1, 0), EFileSeekError);
  EXPECT_THROW(FileSetSize(h, -1), EFileAccessError);
  FileClose(h);
  // After closing, each routine reports the dead handle with its own exception class.
  EXPECT_THROW(FileClose(h), EFileAccessError);
  EXPECT_THROW(FileRead(h, buf, 8, 0, 8), EFileReadError);
  EXPECT_THROW(FileWrite(h, buf, 8, 0, 8), EFileWriteError);
  EXPECT_THROW(FileSize(h), EFileError);
  EFileError fromCode = EFileError::CreateCode(ERROR_ACCESS_DENIED);
  EXPECT_EQ(fromCode.ErrorCode, ERROR_ACCESS_DENIED);
  // The Windows-style code is turned into the system's text for the matching errno value.
  EXPECT_EQ(fromCode.Message(), GetSysErrorMessage(EACCES));
}

TEST(FileUtils, Environment) {
  setenv("RT_FILEUTILS_VAR", "value", 1);
  unsetenv("RT_FILEUTILS_UNSET");
  EXPECT_EQ(GetEnvironmentValue(u"PATH"), GetEnvironmentValue(u"%PATH%"));
  EXPECT_FALSE(GetEnvironmentValue(u"PATH").empty());
  // Names are found whatever their case, and the percent signs around them may be left out, but
  // only as a pair.
  EXPECT_EQ(GetEnvironmentValue(u"rt_fileutils_var"), u"value");
  EXPECT_EQ(GetEnvironmentValue(u"RT_FILEUTILS_UNSET"), u"");
  EXPECT_EQ(GetEnvironmentValue(u"%RT_FILEUTILS_VAR"), u"");
  EXPECT_EQ(GetEnvironmentValue(u"%"), u"");
  EXPECT_EQ(GetEnvironmentValue(u""), u"");
  EXPECT_EQ(ExpandEnvironmentText(u"a%RT_FILEUTILS_VAR%b"), u"avalueb");
  EXPECT_EQ(ExpandEnvironmentText(u"%RT_FILEUTILS_UNSET%/x"), u"%RT_FILEUTILS_UNSET%/x");
  // The first pair names nothing and stays, but its closing "%" may open the next macro, so
  // "%RT_FILEUTILS_VAR%" is still replaced.
  EXPECT_EQ(ExpandEnvironmentText(u"%RT_FILEUTILS_UNSET%RT_FILEUTILS_VAR%"), u"%RT_FILEUTILS_UNSETvalue");
  EXPECT_EQ(ExpandEnvironmentText(u"100% sure"), u"100% sure");
  EXPECT_EQ(ExpandEnvironmentText(u"%%"), u"%%");
}

TEST(FileUtils, ProgramPath) {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  // readlink writes no terminating zero, so the string is built from the returned length.
  const std::string exe(buf, static_cast<size_t>(n));
  EXPECT_EQ(S(ExeFileName()), exe);
  EXPECT_EQ(S(ExeFolder()), exe.substr(0, exe.rfind('/') + 1));
}

}  // namespace
