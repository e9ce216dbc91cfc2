/*
 * Exercises a Windows-style file interface on top of a POSIX file system, using real files in
 * temporary directories. Paths pass from String to bytes and back through OSPathOf and PathFromOS,
 * which must lose nothing even for names that are not UTF-8. Calls report failure by their result
 * and put the reason in GetLastError, which is therefore read right after the call it belongs to.
 * Callers reach the implementation through FileAPIClass, and the last test swaps that object.
 */
#include "core/io/winFileAPI.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/text/tqUnicode.h"
#include "tests/support/TestSupport.h"

namespace {

// Suits only well-formed UTF-8, since Utf8ToUnicode returns empty text for anything else. Names
// with other bytes go through PathFromOS.
String U(const std::string& s) { return Utf8ToUnicode(s); }

TEST(FileMask, WildcardRules) {
  struct Case {
    const char16_t* name;
    const char16_t* mask;
    bool match;
  };
  // The table holds the DOS conventions that plain wildcard matching would miss: "*.*" also takes
  // names without a dot, "readme.*" takes "readme", and a mask ending in a dot takes only names
  // without an extension. An empty mask matches nothing.
  const Case cases[] = {
      {u"file.txt", u"*.*", true},
      {u"noext", u"*.*", true},
      {u".hidden", u"*.*", true},
      {u"a.b.c", u"*", true},
      {u"File.TXT", u"*.txt", true},
      {u"file.txt", u"*.TXT", true},
      {u"file.txt2", u"*.txt", false},
      {u"file.tx", u"*.txt", false},
      {u"abc", u"a?c", true},
      {u"ac", u"a?c", false},
      {u"abbc", u"a?c", false},
      {u"readme", u"readme.*", true},
      {u"readme.md", u"readme.*", true},
      {u"readme.md", u"readme.", false},
      {u"readme", u"readme.", true},
      {u"noext", u"*.", true},
      {u"has.ext", u"*.", false},
      {u"x.kivvc", u"*.kiv", false},
      {u"\u00C4rger.txt", u"\u00E4*", true},  // folding beyond ASCII
      {u"\U0001F600.png", u"?.png", true},      // one character, two code units
      {u"anything", u"", false},
      {u"aXbXc", u"a*b*c", true},
      {u"aXbXd", u"a*b*c", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesFileMask(c.name, c.mask), c.match)
        << UnicodeToUtf8(c.name) << " ~ " << UnicodeToUtf8(c.mask);
}

TEST(FileAPI, PathsCrossTheKernelLosslessly) {
  // A character above U+FFFF goes out in the standard four-byte form.
  EXPECT_EQ(OSPathOf(u"/t/\U0001F600"), "/t/\xF0\x9F\x98\x80");
  EXPECT_EQ(PathFromOS("/t/\xF0\x9F\x98\x80"), String(u"/t/\U0001F600"));
  // A name that is not UTF-8 survives the round trip and can be opened.
  const std::string dir = testsupport::MakeTempDir("bytes");
  // 0xFF never occurs in UTF-8, and 0xC3 would need a continuation byte where "n" follows.
  const std::string raw = dir + "/bad\xFF\xC3name";
  testsupport::WriteFile(raw, "x");
  TWin32FindData fd;
  TFindHandle h = FileAPIClass().FindFirstFile(U(dir) + u"/bad*", fd);
  ASSERT_NE(h, nullptr);
  // The name found carries the odd bytes in some encoded form. OSPathOf must turn them back into
  // the very bytes on disk, or the file could be listed but not opened.
  EXPECT_EQ(OSPathOf(fd.FileName), "bad\xFF\xC3name");
  FileAPIClass().FindClose(h);
  const String path = U(dir) + u"/" + fd.FileName;
  EXPECT_EQ(OSPathOf(path), raw);
  EXPECT_NE(FileAPIClass().GetFileAttributes(path), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(FileAPIClass().DeleteFile(path));
}

// Byte names that a lenient UTF-8 reader would take for other names (overlong
// forms, encoded surrogates, values beyond Unicode) must come back as their
// own bytes, never as "/", "." or a different character.
TEST(FileAPI, NamesThatAreNotStrictUtf8KeepTheirBytes) {
  const char* const names[] = {
      "\xC0\xAF",              // overlong "/"
      "\xC0\xAE\xC0\xAE",        // overlong ".."
      "\xE0\x80\xAFx",          // three-byte overlong "/"
      "\xF0\x80\x80\xAF",        // four-byte overlong "/"
      "\xC1\x81",              // overlong "A"
      "\xC0\x80",              // overlong NUL
      "\xED\xA0\xBD\xED\xB8\x80",  // a surrogate pair written as two sequences
      "\xED\xB2\x80",          // an encoded lone surrogate
      "\xF4\x90\x80\x80",        // beyond U+10FFFF
      "\xF8\x88\x80\x80\x80",    // five-byte form
  };
  for (const char* raw : names) {
    const String name = PathFromOS(raw);
    EXPECT_EQ(OSPathOf(name), raw) << testing::PrintToString(std::string(raw));
    // C0 AF read leniently gives 0x2F, a slash, and C1 81 gives 0x41, the letter A. A slash
    // appearing this way would change which directory a path leads to.
    EXPECT_EQ(name.find_first_of(u"/.A"), String::npos) << testing::PrintToString(std::string(raw));
    // A NUL would end the path early once it is passed on as a C string.
    EXPECT_EQ(name.find(u'\0'), String::npos) << testing::PrintToString(std::string(raw));
  }
  // Well-formed text still reads as text.
  EXPECT_EQ(PathFromOS("\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF"), String(u"\u00E9\u20AC\U0010FFFF"));
}

TEST(FileAPI, SearchErrors) {
  TFileAPI& api = FileAPIClass();
  const std::string dir = testsupport::MakeTempDir("search");
  TWin32FindData fd;
  // The error tells two cases apart: the directory to search is missing (path not found), or it
  // exists but nothing in it matches (file not found). The same holds for a name without
  // wildcards, where the parent directory decides.
  EXPECT_EQ(api.FindFirstFile(U(dir + "/missing/*"), fd), nullptr);
  EXPECT_EQ(TFileAPI::GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(api.FindFirstFile(U(dir + "/*.none"), fd), nullptr);
  EXPECT_EQ(TFileAPI::GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(api.FindFirstFile(U(dir + "/missing"), fd), nullptr);
  EXPECT_EQ(TFileAPI::GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(api.FindFirstFile(U(dir + "/missing/x"), fd), nullptr);
  EXPECT_EQ(TFileAPI::GetLastError(), ERROR_PATH_NOT_FOUND);
  testsupport::WriteFile(dir + "/one.txt", "12345");
  TFindHandle h = api.FindFirstFile(U(dir + "/one.txt"), fd);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(fd.FileName, u"one.txt");
  EXPECT_EQ(fd.FileSize, 5u);
  EXPECT_EQ(fd.FileAttributes, FILE_ATTRIBUTE_NORMAL);
  // The first call already delivered the single match, so the next step reports the end. The
  // handle stays open until FindClose.
  EXPECT_FALSE(api.FindNextFile(h, fd));
  EXPECT_EQ(TFileAPI::GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(api.FindClose(h));
}

TEST(FileAPI, AttributesFromStat) {
  TFileAPI& api = FileAPIClass();
  const std::string dir = testsupport::MakeTempDir("attr");
  testsupport::WriteFile(dir + "/f", "x");
  testsupport::WriteFile(dir + "/.h", "x");
  // Link targets are relative to the directory holding the link, so "f" is the file next to it and
  // "." the directory itself.
  ASSERT_EQ(symlink("f", (dir + "/link").c_str()), 0);
  ASSERT_EQ(symlink(".", (dir + "/dirlink").c_str()), 0);
  EXPECT_EQ(api.GetFileAttributes(U(dir)), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(api.GetFileAttributes(U(dir + "/f")), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(api.GetFileAttributes(U(dir + "/.h")), FILE_ATTRIBUTE_HIDDEN);
  // The link itself is described, not the file behind it. For a link to a directory the directory
  // bit is added.
  EXPECT_EQ(api.GetFileAttributes(U(dir + "/link")), FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(api.GetFileAttributes(U(dir + "/dirlink")), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(api.GetFileAttributes(U(dir + "/none")), INVALID_FILE_ATTRIBUTES);
  // Setting read-only and then normal must bring back the first state, since normal stands for no
  // other attribute.
  EXPECT_TRUE(api.SetFileAttributes(U(dir + "/f"), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(api.GetFileAttributes(U(dir + "/f")), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(api.SetFileAttributes(U(dir + "/f"), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(api.GetFileAttributes(U(dir + "/f")), FILE_ATTRIBUTE_NORMAL);
  String target;
  EXPECT_TRUE(api.ReadLink(U(dir + "/link"), target));
  // The target comes back as stored in the link, without being resolved to a full path.
  EXPECT_EQ(target, u"f");
  EXPECT_FALSE(api.ReadLink(U(dir + "/f"), target));
  EXPECT_EQ(TFileAPI::GetLastError(), ERROR_NOT_A_REPARSE_POINT);
}

TEST(FileAPI, ShareModesAndDispositions) {
  TFileAPI& api = FileAPIClass();
  const std::string dir = testsupport::MakeTempDir("share");
  const String name = U(dir + "/f");
  // Share mode 0 shuts out every other open until this handle is closed.
  THandle a = api.CreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  // The file exists and is also locked by the first handle. For CREATE_NEW the existence error
  // must win over the sharing error.
  EXPECT_EQ(api.CreateFile(name, GENERIC_READ, FILE_SHARE_READ, nullptr, CREATE_NEW, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(TFileAPI::GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(api.CreateFile(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(TFileAPI::GetLastError(), ERROR_SHARING_VIOLATION);
  uint32_t done = 0;
  EXPECT_TRUE(TFileAPI::WriteFile(a, "hello", 5, done));
  EXPECT_EQ(done, 5u);
  // A blocked CREATE_ALWAYS must not have cut the holder's file.
  EXPECT_EQ(api.CreateFile(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(api.GetFileSize(a), 5);
  EXPECT_TRUE(api.CloseHandle(a));

  THandle b = api.CreateFile(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  // The open succeeded, and the last error only tells the caller that the file was already there.
  // When OPEN_ALWAYS creates the file, as at the end of this test, it is ERROR_SUCCESS.
  EXPECT_EQ(TFileAPI::GetLastError(), ERROR_ALREADY_EXISTS);
  THandle c = api.CreateFile(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0);
  EXPECT_NE(c, INVALID_HANDLE_VALUE);
  // Refusing to share conflicts with the two readers already open, although all of them only read.
  EXPECT_EQ(api.CreateFile(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  api.CloseHandle(b);
  api.CloseHandle(c);

  THandle d = api.CreateFile(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0);
  ASSERT_NE(d, INVALID_HANDLE_VALUE);
  EXPECT_EQ(TFileAPI::GetLastError(), ERROR_ALREADY_EXISTS);
  // With no holder left, CREATE_ALWAYS does cut the five bytes to none.
  EXPECT_EQ(api.GetFileSize(d), 0);
  api.CloseHandle(d);
  THandle e = api.CreateFile(U(dir + "/new"), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0);
  EXPECT_EQ(TFileAPI::GetLastError(), ERROR_SUCCESS);
  api.CloseHandle(e);
}

TEST(FileAPI, OnlyFilesOpen) {
  TFileAPI& api = FileAPIClass();
  const std::string dir = testsupport::MakeTempDir("kinds");
  // A fifo without a writer would block a plain open forever.
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(api.CreateFile(U(dir + "/fifo"), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(TFileAPI::GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(api.CreateFile(U(dir), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  // A directory opens only with the backup flag. The same call without it failed just above.
  THandle h = api.CreateFile(U(dir), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  api.CloseHandle(h);
}

TEST(FileAPI, MoveNeverOverwritesUnlessAsked) {
  TFileAPI& api = FileAPIClass();
  const std::string dir = testsupport::MakeTempDir("move");
  testsupport::WriteFile(dir + "/a", "A");
  testsupport::WriteFile(dir + "/b", "B");
  EXPECT_FALSE(api.MoveFile(U(dir + "/a"), U(dir + "/b"), 0));
  EXPECT_EQ(TFileAPI::GetLastError(), ERROR_ALREADY_EXISTS);
  // The refused move must leave the target's content as it was.
  EXPECT_EQ(testsupport::ReadFile(dir + "/b"), "B");
  EXPECT_TRUE(api.MoveFile(U(dir + "/a"), U(dir + "/c"), 0));
  EXPECT_EQ(testsupport::ReadFile(dir + "/c"), "A");
  EXPECT_TRUE(api.MoveFile(U(dir + "/c"), U(dir + "/b"), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(testsupport::ReadFile(dir + "/b"), "A");
  EXPECT_FALSE(api.MoveFile(U(dir + "/none"), U(dir + "/x"), 0));
  EXPECT_EQ(TFileAPI::GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FileAPI, ProgramAndFolders) {
  TFileAPI& api = FileAPIClass();
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  // readlink adds no terminating zero, so the string is built from the returned length.
  EXPECT_EQ(OSPathOf(api.GetModuleFileName(nullptr)), std::string(buf, static_cast<size_t>(n)));
  // Depends on the name of the test program, so renaming the binary means changing this text.
  EXPECT_NE(api.GetCommandLine().find(u"core_tests"), String::npos);
  const std::string dir = testsupport::MakeTempDir("cwd");
  // The working directory belongs to the whole process, so it is put back for the tests that run
  // later.
  const String old = api.GetCurrentDirectory();
  EXPECT_TRUE(api.SetCurrentDirectory(U(dir)));
  EXPECT_EQ(api.GetCurrentDirectory(), U(dir));
  EXPECT_TRUE(api.SetCurrentDirectory(old));
  EXPECT_FALSE(api.SetCurrentDirectory(U(dir + "/none")));
  // The running program carries no version resource, which is reported as all bits set.
  EXPECT_EQ(api.GetFileVersion(api.GetModuleFileName(nullptr)), 0xFFFFFFFFu);
  std::string shortPath;
  EXPECT_TRUE(api.GetShortPathName(u"/a/\u00E9", shortPath));
  EXPECT_EQ(shortPath, "/a/\xC3\xA9");
  EXPECT_EQ(LongPathName(String(300, u'a')), String(300, u'a'));
}

TEST(FileAPI, ReplacedClassRedirectsCallers) {
  struct TCountingAPI : TFileAPI {
    int Calls = 0;
    uint32_t GetFileAttributes(const String& path) override {
      ++Calls;
      return TFileAPI::GetFileAttributes(path);
    }
  } counting;
  // The object lives on the stack, so it must be uninstalled before the test ends, or later calls
  // would use a dead object. Passing nullptr brings back the default, so only the first of the two
  // calls is counted.
  SetFileAPIClass(&counting);
  FileAPIClass().GetFileAttributes(u"/");
  SetFileAPIClass(nullptr);
  FileAPIClass().GetFileAttributes(u"/");
  EXPECT_EQ(counting.Calls, 1);
}

}  // namespace
