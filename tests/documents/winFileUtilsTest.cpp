/*
 * Exercises the lookup of folder icons, localized folder names and file type icons from
 * desktop.ini files and the registry. Tests build an ini document from text, or write one into a
 * temporary folder, and compare the string that comes back. The fixture points the registry at a
 * fresh folder for each test, so values set in one test do not reach another.
 */
#include "documents/stores/winFileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/text/tqUnicode.h"
#include "documents/stores/tqRegistry.h"
#include "tests/support/RegistryDefaults.h"
#include "tests/support/TestSupport.h"

namespace {

// The caller owns the returned document and wraps it with Adopt. The stream is rewound because
// writing leaves it at the end, where there would be nothing to load.
TIniFile* IniOf(const std::string& text) {
  auto* doc = new TIniFile();
  TRefPtr<TMemoryStream> s = MakeRef<TMemoryStream>();
  s->Write(text.data(), int32_t(text.size()), int32_t(text.size()));
  s->SetPosition(0);
  EXPECT_TRUE(doc->LoadFromStream(s.get()));
  return doc;
}

class ShellInfo : public testing::Test {
 protected:
  void SetUp() override { RegSetStoreFolder(testsupport::MakeTempDir("reg")); }
  void TearDown() override { RegSetStoreFolder(""); }
};

// A folder counts as customized only when it cannot be written. LoadFolderDesktopIni asks for that
// mark, while LoadDesktopIni reads the file regardless.
TEST_F(ShellInfo, DesktopIniIsReadOnlyForMarkedFolders) {
  std::string dir = testsupport::MakeTempDir("custom");
  testsupport::WriteFile(dir + "/desktop.ini", "[.ShellClassInfo]\r\nIconResource=/icons/a.tqres,2\r\n");
  String folder = Utf8ToUnicode(dir);
  EXPECT_EQ(LoadFolderDesktopIni(folder), nullptr);  // writable: not customized
  TRefPtr<TIniFile> plain = TRefPtr<TIniFile>::Adopt(LoadDesktopIni(folder));
  ASSERT_TRUE(plain);
  // 0555 takes the write permission from everyone, which is the mark itself.
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  TRefPtr<TIniFile> marked = TRefPtr<TIniFile>::Adopt(LoadFolderDesktopIni(folder));
  // Restored before the check, so a failing ASSERT does not leave a write-protected folder behind.
  chmod(dir.c_str(), 0755);
  ASSERT_TRUE(marked);
  EXPECT_EQ(GetDesktopIniIcon(marked.get()), u"/icons/a.tqres,2");
  EXPECT_EQ(LoadDesktopIni(u"/no/such/folder"), nullptr);
  EXPECT_EQ(LoadFolderDesktopIni(u"/no/such/folder"), nullptr);
}

TEST_F(ShellInfo, IconPrecedence) {
  // The icon that the CLSID case below finds through its class key.
  testsupport::SetRegistryDefault(HKEY_CLASSES_ROOT, u"CLSID\\{1234}\\DefaultIcon", u"/lib/icons.tqres,-7");
  struct Case {
    const char* Ini;
    const char16_t* Expected;
  };
  // IconResource wins over IconFile, and IconFile gets ",index" only when IconIndex has a value. A
  // CLSID leads to its DefaultIcon entry in the registry, an unknown one gives an empty string,
  // and keys in other sections do not count.
  const Case cases[] = {
      {"[.ShellClassInfo]\r\nIconResource=r.dll,1\r\nIconFile=f.ico\r\n", u"r.dll,1"},
      {"[.ShellClassInfo]\r\nIconFile=f.ico\r\nIconIndex=\r\n", u"f.ico"},
      {"[.ShellClassInfo]\r\nIconFile=f.ico\r\nIconIndex=3\r\n", u"f.ico,3"},
      {"[.ShellClassInfo]\r\nCLSID={1234}\r\n", u"/lib/icons.tqres,-7"},
      {"[.ShellClassInfo]\r\nCLSID={9999}\r\n", u""},
      {"[Other]\r\nIconFile=f.ico\r\n", u""},
  };
  for (const auto& c : cases) {
    TRefPtr<TIniFile> doc = TRefPtr<TIniFile>::Adopt(IniOf(c.Ini));
    EXPECT_EQ(GetDesktopIniIcon(doc.get()), c.Expected) << c.Ini;
  }
}

TEST_F(ShellInfo, LocalizedNames) {
  struct Case {
    const char* Ini;
    const char16_t* Expected;
  };
  // Plain text is returned as it stands. A value starting with "@" refers to a resource, and these
  // references all give an empty string.
  const Case cases[] = {
      {"[.ShellClassInfo]\r\nLocalizedResourceName=My Videos\r\n", u"My Videos"},
      {"[.ShellClassInfo]\r\nLocalizedResourceName=@shell32.dll,21790\r\n", u""},
      {"[.ShellClassInfo]\r\nLocalizedResourceName=@a,b,-3\r\n", u""},
      {"[.ShellClassInfo]\r\nLocalizedResourceName=@/usr/lib/x.so,-3\r\n", u""},
      {"[.ShellClassInfo]\r\n", u""},
  };
  for (const auto& c : cases) {
    TRefPtr<TIniFile> doc = TRefPtr<TIniFile>::Adopt(IniOf(c.Ini));
    EXPECT_EQ(GetDesktopIniLocalizedName(doc.get()), c.Expected) << c.Ini;
  }
}

TEST_F(ShellInfo, IconForExtensionFromTheRegistry) {
  // Two steps: the extension's default value names a class, and that class has the DefaultIcon.
  testsupport::SetRegistryDefault(HKEY_CLASSES_ROOT, u".kiv", u"KivProject");
  testsupport::SetRegistryDefault(HKEY_CLASSES_ROOT, u"KivProject\\DefaultIcon", u"\"shell32.dll\",3");
  // The quotes around the file go, a name without a folder gets the system folder in front, and
  // the index 3 stays.
  EXPECT_EQ(GetIconForExtension(u".KIV"), u"%SystemRoot%/system32/shell32.dll,3");
  // Capitals and small letters share one entry: a later registry change is
  // not seen for either spelling.
  testsupport::SetRegistryDefault(HKEY_CLASSES_ROOT, u"KivProject\\DefaultIcon", u"/other/icon.tqres,1");
  EXPECT_EQ(GetIconForExtension(u".kiv"), u"%SystemRoot%/system32/shell32.dll,3");

  // The machine's classes are asked when the classes root has nothing; a
  // path with a folder stays as it is; no comma, no index.
  testsupport::SetRegistryDefault(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.mkv", u"");
  // Here DefaultIcon sits directly under the extension, with no class name between. The extension
  // has to be a new one, since an answer already given for .kiv would be repeated.
  testsupport::SetRegistryDefault(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.mkv\\DefaultIcon", u"/usr/share/icons/video.ico");
  EXPECT_EQ(GetIconForExtension(u".mkv"), u"/usr/share/icons/video.ico");
  EXPECT_EQ(GetIconForExtension(u".none"), u"");
}

TEST(ShellDrive, NoDriveLetters) {
  // The result is "/" unless SYSTEMROOT is set; with it set, any letter passes.
  char16_t letter = GetSystemDriveLetter();
  EXPECT_TRUE(letter == u'/' || getenv("SYSTEMROOT"));
}

}  // namespace
