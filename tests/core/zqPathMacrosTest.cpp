/*
 * Checks how %NAME% macros in paths are looked up and expanded and how relative paths are
 * resolved. A name is sought among the built-in macros, then the registered ones, then the
 * environment, and an unknown macro stays in the text. A path that has no root after expansion is
 * placed under the program's folder, which is why many expected values begin with ExeFolder(). The
 * registered macros live in a table that starts with the process, so the LIBPATH test runs its
 * lookups in fresh processes.
 */
#include "core/io/zqPathMacros.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "core/text/tqUnicode.h"
#include "core/io/zqFileUtils.h"
#include "tests/support/TestSupport.h"

namespace {

String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string S(const String& s) { return UnicodeToUtf8(s); }
String Env(const char* name) { return U(std::getenv(name)); }

TEST(PathMacros, BuiltInValues) {
  const String exeFolder = ExcludeTrailingPathDelimiter(ExeFolder());
  struct Case {
    const char16_t* path;
    String expanded;
  };
  // Macro names ignore case and backslashes become "/". "%TARGETOS%" gives only "Linux64", which
  // has no root, so the program's folder goes in front of it.
  const Case cases[] = {
      {u"%TEMP%/x", Env("TMPDIR") + u"/x"},
      {u"%TARGETOS%", ExeFolder() + u"Linux64"},
      {u"/lib/%TargetOS%/LibAV", u"/lib/Linux64/LibAV"},
      {u"/x/%APPNAME%.ini", u"/x/core_tests.ini"},
      {u"%APPPATH%\\data\\x.ini", exeFolder + u"/data/x.ini"},
      {u"%EXENAME%", ExeFileName()},
      {u"%APPDATA%/Vendor", Env("XDG_CONFIG_HOME") + u"/Vendor"},
      {u"%LOCALAPPDATA%/Vendor", Env("XDG_DATA_HOME") + u"/Vendor"},
      {u"%ProgramData%/Vendor", Env("XDG_DATA_HOME") + u"/Vendor"},
      // No system root here: the macro stays and the path is the program's.
      {u"%SYSTEMROOT%/x", ExeFolder() + u"%SYSTEMROOT%/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(ExpandPath(c.path)), S(c.expanded)) << S(c.path);
  // The flag adds the "/" to a value that is a plain name as well.
  EXPECT_EQ(GetFolderMacroValue(u"TARGETOS", true), u"Linux64/");
  EXPECT_EQ(GetFolderMacroValue(u"%APPPATH%", true), ExeFolder());
  EXPECT_EQ(GetFolderMacroValue(u"%APPPATH%", false), exeFolder);
  EXPECT_EQ(GetFolderMacroValue(u"%", false), u"");
  EXPECT_EQ(GetFolderMacroValue(u"", false), u"");
}

TEST(PathMacros, RelativeAndRootedPaths) {
  EXPECT_EQ(ExpandPath(u"/data/x.ini"), u"/data/x.ini");
  EXPECT_EQ(ExpandPath(u"data/x.ini"), ExeFolder() + u"data/x.ini");
  const String parent = ExtractFilePath(ExcludeTrailingPathDelimiter(ExeFolder()), true);
  // Separators and macros are handled together with the climb: "..\" removes the program's own
  // folder and the rest is added to its parent.
  EXPECT_EQ(ExpandPath(u"..\\Common\\%TARGETOS%\\LibAV"), parent + u"Common/Linux64/LibAV");
  EXPECT_EQ(ExpandPath(u"../x"), parent + u"x");
  struct Case {
    const char16_t* base;
    const char16_t* path;
    char16_t sep;
    const char16_t* result;
  };
  // Each leading "../" removes one part of the base: "/a/b/c/" loses "c" and "b" and gives "/a/x".
  // A path that has a root ignores the base. The result ends without "/" unless it is the root
  // itself.
  const Case cases[] = {
      {u"/a/b/c/", u"../../x", u'/', u"/a/x"},
      {u"/a/b/c", u"../../x", u'/', u"/a/x"},
      {u"/a/b/", u"../", u'/', u"/a"},
      {u"/a/b/", u"..", u'/', u"/a/b/.."},  // ".." without "/" is text
      {u"/a/b/", u"./x", u'/', u"/a/b/./x"},
      {u"/a/b/", u"..//x", u'/', u"/a/x"},
      {u"/a/", u"../../../x", u'/', u"/x"},  // not above the root
      {u"/a/", u"../../", u'/', u"/"},
      {u"rel/", u"../../x", u'/', u"x"},     // a relative base runs out
      {u"/a/b/c/", u"..\\..\\x", u'\\', u"/a/x"},
      {u"/a/b/", u"/abs/x", u'/', u"/abs/x"},
      {u"/a/b/", u"", u'/', u"/a/b"},
      {u"", u"../x", u'/', u"x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(S(ResolveRelativePath(c.base, c.path, c.sep)), S(c.result)) << S(c.base) << " + " << S(c.path);
  EXPECT_EQ(ResolveAppRelativePath(u"../y", u'/'), parent + u"y");
  const std::string dir = testsupport::MakeTempDir("cwd");
  ASSERT_TRUE(SetCurrentFolder(U(dir)));
  // The flag chooses the base: false takes the current folder set above, true the program's
  // folder.
  EXPECT_EQ(ResolveFolderRelativePath(u"z", false, u'/'), U(dir + "/z"));
  EXPECT_EQ(ResolveFolderRelativePath(u"z", true, u'/'), ExeFolder() + u"z");
}

TEST(PathMacros, EnvironmentAndRegisteredMacros) {
  setenv("RT_MACRO_DIR", "/opt/rt", 1);
  unsetenv("RT_MACRO_UNSET");
  EXPECT_EQ(ExpandPath(u"%rt_macro_dir%/y"), u"/opt/rt/y");
  EXPECT_EQ(ExpandPath(u"%RT_MACRO_UNSET%/y"), ExeFolder() + u"%RT_MACRO_UNSET%/y");

  // With false the value is stored as given, without a check that it names a folder.
  EXPECT_TRUE(SetFolderMacro(u"RTVALUE", u"/p/%RT_MACRO_DIR%", false));
  // A value with percent signs is not expanded again.
  EXPECT_EQ(ExpandPath(u"%RTVALUE%/%RT_MACRO_DIR%"), u"/p/%RT_MACRO_DIR%//opt/rt");
  String value;
  EXPECT_TRUE(LookupFolderMacro(u"%rtvalue%", value));
  EXPECT_EQ(value, u"/p/%RT_MACRO_DIR%");
  EXPECT_FALSE(LookupFolderMacro(u"RT_NOT_REGISTERED", value));
  // Either percent sign may be left out, and both spellings find the same index.
  const int32_t index = FindFolderMacro(u"RTValue%", false);
  EXPECT_GE(index, 0);
  EXPECT_EQ(FindFolderMacro(u"%RTVALUE", false), index);
  EXPECT_EQ(FindFolderMacro(u"RT_NOT_REGISTERED", false), -1);
  // With true an unknown name is added behind the existing entries with an empty value, so a
  // lookup then succeeds and returns "".
  const int32_t added = FindFolderMacro(u"RT_ADDED", true);
  EXPECT_GT(added, index);
  EXPECT_TRUE(LookupFolderMacro(u"RT_ADDED", value));
  EXPECT_EQ(value, u"");
  EXPECT_FALSE(SetFolderMacro(u"", u"/x", false));

  // Normalised values must name an existing folder and lose their "/".
  const std::string dir = testsupport::MakeTempDir("macro");
  // A refused value registers nothing, as the failed lookup after it shows.
  EXPECT_FALSE(SetFolderMacro(u"RTDIR", U(dir + "/missing"), true));
  EXPECT_FALSE(LookupFolderMacro(u"RTDIR", value));
  EXPECT_TRUE(SetFolderMacro(u"RTDIR", U(dir + "/"), true));
  EXPECT_TRUE(LookupFolderMacro(u"RTDIR", value));
  EXPECT_EQ(value, U(dir));
  EXPECT_EQ(ExpandPath(u"%RTDIR%\\sub"), U(dir + "/sub"));

  // Built-in macros come first.
  EXPECT_TRUE(SetFolderMacro(u"TARGETOS", u"Other", false));
  EXPECT_EQ(GetFolderMacroValue(u"%TARGETOS%", false), u"Linux64");
  // Registered macros come before the environment.
  setenv("RT_SHADOWED", "/env", 1);
  EXPECT_TRUE(SetFolderMacro(u"RT_SHADOWED", u"/registered", false));
  EXPECT_EQ(ExpandPath(u"%RT_SHADOWED%"), u"/registered");
}

TEST(PathMacros, ExpandAndFind) {
  String p = u"/%TARGETOS%/%TARGETOS%";
  EXPECT_TRUE(ExpandFolderMacros(p, false));
  EXPECT_EQ(p, u"/Linux64/Linux64");
  // With true only a macro at the very start is replaced; one further on stays, and if there is
  // none at the start the result is false.
  p = u"%TARGETOS%/%TARGETOS%";
  EXPECT_TRUE(ExpandFolderMacros(p, true));
  EXPECT_EQ(p, u"Linux64/%TARGETOS%");
  p = u"x/%TARGETOS%";
  EXPECT_FALSE(ExpandFolderMacros(p, true));
  EXPECT_EQ(p, u"x/%TARGETOS%");
  // The pair "% of %" uses up both signs, which leaves "TARGETOS%" without an opening one.
  // ExpandEnvironmentText differs: there a closing sign may open the next macro.
  p = u"100% of %TARGETOS%";
  EXPECT_FALSE(ExpandFolderMacros(p, false));  // "% of %" is looked up and stays
  p = u"%RT_NONE%%TARGETOS%";
  EXPECT_TRUE(ExpandFolderMacros(p, false));
  EXPECT_EQ(p, u"%RT_NONE%Linux64");
  p = u"no macros";
  EXPECT_FALSE(ExpandFolderMacros(p, false));

  // The position counts from 1 and moves past the macro found: "%Bc%" covers 2 to 5, so the search
  // goes on at 6. The first flag returns the macro in lower case.
  int32_t pos = 1;
  String macro;
  EXPECT_TRUE(FindNextMacro(u"a%Bc%d%E%", pos, macro, true, true));
  EXPECT_EQ(macro, u"%bc%");
  EXPECT_EQ(pos, 6);
  EXPECT_TRUE(FindNextMacro(u"a%Bc%d%E%", pos, macro, false, true));
  EXPECT_EQ(macro, u"%E%");
  EXPECT_FALSE(FindNextMacro(u"a%Bc%d%E%", pos, macro, false, true));
  // When nothing is found the position ends at the length plus 1, here 9 + 1.
  EXPECT_EQ(pos, 10);
  // With the last flag false the macro must begin right at the position, and "a" stands there.
  pos = 1;
  EXPECT_FALSE(FindNextMacro(u"a%B%", pos, macro, false, false));
  pos = 1;
  EXPECT_FALSE(FindNextMacro(u"%open", pos, macro, false, true));
  EXPECT_EQ(pos, 6);
}

TEST(PathMacros, RootsAndSeparator) {
  EXPECT_TRUE(IsRootPath(u"/"));
  EXPECT_TRUE(IsRootPath(u"//"));
  EXPECT_FALSE(IsRootPath(u"/a"));
  EXPECT_FALSE(IsRootPath(u""));
  EXPECT_FALSE(IsRootPath(u"a/"));
  EXPECT_EQ(GetPathSeparator(u"a\\b"), u'/');
  // The macro is returned unexpanded, so the caller still has to expand it.
  EXPECT_EQ(MainRootFolder(), u"%TQROOT%/VivA/Main/");
}

TEST(PathMacrosDeathTest, LibPathRegisteredAtStartWhenTheProductRootExists) {
  // In this style the child starts the program anew and runs this test again up to its own
  // EXPECT_EXIT, instead of continuing from a copy of the parent with its table already filled.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string root = testsupport::MakeTempDir("tqroot");
  // mkdir creates a single level, so the parent has to come first.
  ASSERT_EQ(mkdir((root + "/VivA").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/VivA/Common").c_str(), 0700), 0);
  // A fresh process, so that the macro table starts with this environment.
  EXPECT_EXIT(
      {
        setenv("TQROOT", root.c_str(), 1);
        String value;
        const bool ok = LookupFolderMacro(u"LIBPATH", value) && value == U(root + "/VivA/Common");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The opposite case: with a root that does not exist LIBPATH must stay unregistered. The exit
  // codes are turned round so that 0 again means success.
  EXPECT_EXIT(
      {
        setenv("TQROOT", (root + "/none").c_str(), 1);
        String value;
        std::exit(LookupFolderMacro(u"LIBPATH", value) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
