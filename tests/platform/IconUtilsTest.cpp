// The platform's icon service: drive icons from a mount table the test
// gives, icon names of files, folders and file types, folder information
// that may name only pictures, and images from the built-in library and
// from icon files.
#include "platform/win32/winIconUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/text/tqUnicode.h"
#include "documents/stores/tqRegistry.h"
#include "tests/support/RegistryDefaults.h"
#include "tests/support/TestSupport.h"

namespace {

// A 2 x 2 icon file, every pixel the given colour.
std::string TinyIco(uint32_t argb) {
  std::string s;
  // Icon files are little-endian, so the low byte goes first.
  auto w16 = [&](uint32_t v) { s.append({char(v & 0xFF), char(v >> 8 & 0xFF)}); };
  auto w32 = [&](uint32_t v) {
    w16(v & 0xFFFF);
    w16(v >> 16);
  };
  // The file header: a reserved zero, type 1 for icons, and one image.
  w16(0), w16(1), w16(1);
  s.append({2, 2, 0, 0});
  // One plane and 32 bits per pixel, then the size and offset of the image data. The size is a
  // 40-byte bitmap header, 16 bytes of pixels and 8 of mask; the offset 22 is the 6-byte file
  // header plus this 16-byte entry.
  w16(1), w16(32), w32(40 + 16 + 8), w32(22);
  // The height is 4 for a picture of 2 rows, since an icon's bitmap header counts the colour rows
  // and the mask rows together. The six zero fields that follow complete the 40 bytes.
  w32(40), w32(2), w32(4), w16(1), w16(32);
  for (int i = 0; i < 6; ++i) w32(0);
  for (int i = 0; i < 4; ++i) w32(argb);
  // The mask has one bit per pixel, and each of its two rows is padded to 4 bytes. Zero bits leave
  // the pixels showing.
  w32(0), w32(0);
  return s;
}

uint32_t PixelAt(TImage* image, int32_t x, int32_t y) {
  TDirectBitmap* b = image->GetDirectBitmap();
  // Stays 0, a fully transparent pixel, if nothing is read.
  uint32_t p = 0;
  b->ReadPixels32(&p, 0, x, y, 1);
  return p;
}

// The registry folder, the mount table reader and the removable-device query are global, so SetUp
// points them at test data and TearDown resets them. Without the reset, later tests in the process
// would see this mount table.
class IconUtils : public ::testing::Test {
 protected:
  void SetUp() override {
    RegSetStoreFolder(testsupport::MakeTempDir("reg"));
    Dir = testsupport::MakeTempDir("icons");
    // Each line begins with device, folder and file system type. A space inside a name is written
    // as the octal escape \040, so the stick's folder reads "/media/usb stick". The last line has
    // too few fields to be a mount.
    MountTableReader = [] {
      return std::string(
          "overlay / overlay rw,relatime 0 0\n"
          "proc /proc proc rw 0 0\n"
          "/dev/sda2 /data ext4 rw 0 0\n"
          "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
          "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
          "server:/films /net/films nfs4 rw 0 0\n"
          "//nas/share /net/share cifs rw 0 0\n"
          "tmpfs /run/scratch tmpfs rw 0 0\n"
          "short line\n");
    };
    // The file system type alone does not tell a removable disk from a fixed one, so the device is
    // asked about separately. Only the stick's device says yes.
    RemovableDeviceQuery = [](const std::string& device) { return device == "/dev/sdb1"; };
  }
  void TearDown() override {
    MountTableReader = nullptr;
    RemovableDeviceQuery = nullptr;
    RegSetStoreFolder("");
  }
  String Path(const std::string& name) const { return Utf8ToUnicode(Dir + "/" + name); }

  std::string Dir;
  TRefPtr<TWinIconUtils> Icons = MakeRef<TWinIconUtils>();
};

TEST_F(IconUtils, StockNamesNameTheBuiltInGroups) {
  // A name is a library, a comma and an index, with nothing before the comma for the built-in
  // library. An unknown kind such as 7 gives an empty name, just as siNone does.
  const std::pair<int32_t, const char16_t*> cases[] = {{siNone, u""},         {siError, u",-98"},
                                                       {siWarning, u",-84"},  {siQuestion, u",-99"},
                                                       {siInformation, u",-81"}, {siFile, u",-2"},
                                                       {siFolder, u",-4"},    {7, u""}};
  for (const auto& [kind, name] : cases) EXPECT_EQ(Icons->GetStockIconName(kind), name) << kind;
  EXPECT_EQ(Icons->GetDefaultIconName(), u",-2");
}

TEST_F(IconUtils, MountsGiveDriveIcons) {
  // A trailing slash makes no difference, nfs4 and cifs share the network icon, and a mount of no
  // known drive kind, such as /proc, has an icon of its own.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"/", u",-36"},           {u"/data", u",-32"},          {u"/data/", u",-32"},
      {u"/media/usb stick", u",-35"}, {u"/media/cdrom", u",-30"}, {u"/net/films", u",-33"},
      {u"/net/share", u",-33"},  {u"/run/scratch", u",-34"},   {u"/proc", u",-75"},
  };
  for (const auto& [path, name] : cases) {
    EXPECT_EQ(Icons->GetPathIconName(path), name) << UnicodeToUtf8(path);
    String folder;
    EXPECT_TRUE(Icons->GetFolderIconName(path, folder));
    EXPECT_EQ(folder, name);
  }
  // A later mount on the same folder is the one in effect.
  MountTableReader = [] { return std::string("/dev/sda2 /data ext4 rw 0 0\n/dev/sr1 /data udf ro 0 0\n"); };
  // The ext4 line alone would give -32. The answer also shows that the table is read anew, since
  // the same service object has already answered for /data above.
  EXPECT_EQ(Icons->GetPathIconName(u"/data"), u",-30");
}

TEST_F(IconUtils, PathsFilesAndFileTypes) {
  testsupport::WriteFile(Dir + "/app.exe", "MZ");
  testsupport::WriteFile(Dir + "/pic.ICO", TinyIco(0xFF00FF00));
  mkdir((Dir + "/plain").c_str(), 0755);
  // The lookup takes two steps: the extension's default value names a class, and the default value
  // of that class's DefaultIcon key is returned as it stands. The file film.reelicon is not
  // created, so the name alone decides.
  testsupport::SetRegistryDefault(HKEY_CLASSES_ROOT, u".reelicon", u"ReelIconFile");
  testsupport::SetRegistryDefault(HKEY_CLASSES_ROOT, u"ReelIconFile\\DefaultIcon", u"/icons/reel.ico,0");
  // Programs and icon files stand for their own icon only when they exist; otherwise the generic
  // program or file icon is used. Extensions are compared without regard to case, as pic.ICO
  // shows.
  const std::pair<String, String> cases[] = {
      {Path("app.exe"), Path("app.exe")},
      {Path("missing.exe"), u",-15"},
      {Path("missing.scr"), u",-15"},
      {Path("pic.ICO"), Path("pic.ICO")},
      {Path("missing.ico"), u",-2"},
      {Path("notes.unknowntype"), u",-2"},
      {Path("noextension"), u",-2"},
      {Path("film.reelicon"), u"/icons/reel.ico,0"},
      {Path("plain"), u",-4"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(Icons->GetPathIconName(path), name) << UnicodeToUtf8(path);
  EXPECT_EQ(Icons->GetExtensionIconName(u".EXE"), u",-15");
}

TEST_F(IconUtils, FolderInformationNamesPicturesOnly) {
  struct Case {
    const char* ini;
    std::string icon;  // relative to the folder when it begins with "@"
    const char16_t* description;
  } cases[] = {
      {"IconFile=folder.ico\r\nIconIndex=0\r\nLocalizedResourceName=Films\r\n", "@folder.ico,0", u"Films"},
      {"IconResource=/pictures/reel.png\r\n", "/pictures/reel.png", u""},
      {"IconResource=,-99\r\n", ",-99", u""},
      // Modules and programs are never read for data's sake.
      {"IconResource=shell32.dll,3\r\n", ",-4", u""},
      {"IconResource=/usr/lib/x86_64-linux-gnu/libc.so.6,0\r\n", ",-4", u""},
      {"IconFile=/bin/sh\r\n", ",-4", u""},
      {"LocalizedResourceName=Only a name\r\n", ",-4", u"Only a name"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    // One folder per case, so that no desktop.ini is left over from the case before.
    const std::string folder = Dir + "/custom" + std::to_string(n++);
    mkdir(folder.c_str(), 0755);
    testsupport::WriteFile(folder + "/desktop.ini", std::string("[.ShellClassInfo]\r\n") + c.ini);
    const String f = Utf8ToUnicode(folder);
    String name, description;
    // Unmarked (writable) folders keep the plain icon whatever they hold.
    ASSERT_TRUE(Icons->GetFolderIconInfo(f, name, description));
    EXPECT_EQ(name, u",-4");
    // Taking the write permission away is what marks the folder as customised; from here on its
    // desktop.ini counts.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    ASSERT_TRUE(Icons->GetFolderIconInfo(f, name, description));
    // Restored before the checks, because an ordinary user cannot delete files from a folder
    // without write permission.
    chmod(folder.c_str(), 0755);
    // For example "@folder.ico,0" becomes the folder's path followed by "/folder.ico,0": a
    // relative icon file is resolved against the folder that names it.
    const std::string expected = c.icon[0] == '@' ? folder + "/" + c.icon.substr(1) : c.icon;
    EXPECT_EQ(UnicodeToUtf8(name), expected);
    EXPECT_EQ(description, c.description);
  }
}

TEST_F(IconUtils, ImagesFromTheBuiltInLibraryAndFromFiles) {
  // The last location holds the smallest 32-bit integer, whose negation does not fit in 32 bits;
  // it must end as "no image" like an unknown index.
  struct Case {
    const char16_t* location;
    int32_t size;  // 0: no image
  } cases[] = {{u",-98", 32}, {u",-98", 48}, {u",-98", 16}, {u",-36", 256}, {u",0", 32},
               {u",-5", 0},   {u"", 0},      {u",-2147483648", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(UnicodeToUtf8(c.location) + " " + std::to_string(c.size));
    const int32_t asked = c.size ? c.size : 32;
    // LoadIconBitmap hands its reference to the caller, and Adopt takes it over so that the image
    // is released with the pointer.
    TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(Icons->LoadIconBitmap(c.location, asked, asked));
    if (!c.size) {
      EXPECT_EQ(image, nullptr);
      continue;
    }
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), c.size);
    EXPECT_EQ(image->Height(), c.size);
    EXPECT_EQ(PixelAt(image.get(), 0, 0) >> 24, 0u) << "a transparent corner";
  }
  // The error icon: a red disc with a white cross through its middle.
  TRefPtr<TImage> error = TRefPtr<TImage>::Adopt(Icons->LoadIconBitmap(u",-98", 32, 32));
  // Pixels are 0xAARRGGBB. The first point lies on the disc above the cross and the second at the
  // centre. The red and green limits leave room for shading.
  const uint32_t ring = PixelAt(error.get(), 16, 4), middle = PixelAt(error.get(), 16, 16);
  EXPECT_EQ(ring >> 24, 255u);
  EXPECT_GT((ring >> 16) & 0xFF, 180u);
  EXPECT_LT((ring >> 8) & 0xFF, 80u);
  EXPECT_EQ(middle & 0xFFFFFF, 0xFFFFFFu);

  testsupport::WriteFile(Dir + "/green.ico", TinyIco(0xFF00FF00));
  TRefPtr<TImage> green = TRefPtr<TImage>::Adopt(Icons->LoadIconBitmap(Path("green.ico"), 32, 32));
  ASSERT_NE(green, nullptr);
  // Pixel 1, 1 lies inside even a 2 x 2 picture, so this holds whether or not the image was
  // enlarged to the size asked for.
  EXPECT_EQ(PixelAt(green.get(), 1, 1), 0xFF00FF00u);
  // Modules are never loaded; broken or missing files have no image.
  testsupport::WriteFile(Dir + "/broken.ico", "not an icon");
  for (const String& location : {String(u"/bin/sh,0"), Path("broken.ico"), Path("missing.ico"), Path("x.dll,-3")})
    EXPECT_EQ(TRefPtr<TImage>::Adopt(Icons->LoadIconBitmap(location, 32, 32)), nullptr) << UnicodeToUtf8(location);
}

TEST_F(IconUtils, TheUnitInstallsTheServiceForEveryCaller) {
  InitWinIconUtilsUnit();
  TIconUtils* service = GetIconUtils();
  ASSERT_NE(dynamic_cast<TWinIconUtils*>(service), nullptr);
  // Goes through the free function, which has to find the installed service by itself.
  TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(GetIconBitmap(service->GetStockIconName(siInformation), false, 48, 48));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Width(), 48);
  // The service is global; taking it out keeps it from reaching later tests.
  SetIconUtils(nullptr);
}

TEST(MountTable, FieldsEscapesAndKinds) {
  const std::vector<TMountEntry> m =
      ParseMountTable("a\\040b /x\\011y\\134z  ext4 rw 0 0\n\n  only two\n/dev/x /y\\04 vfat\ttrailing");
  // The blank line and the line with two fields are dropped. Runs of spaces and tabs separate
  // fields, and a last line without a line end still counts.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].Device, "a b");
  // Octal 011 is 9, a tab, and octal 134 is 92, a backslash.
  EXPECT_EQ(m[0].Dir, "/x\ty\\z");
  EXPECT_EQ(m[0].Type, "ext4");
  EXPECT_EQ(m[1].Dir, "/y\\04");  // a cut escape stays as it is
  EXPECT_EQ(m[1].Type, "vfat");
  const std::pair<const char*, int32_t> kinds[] = {{"NFS4", dtRemote}, {"fuse.sshfs", dtRemote}, {"ramfs", dtRamDisk},
                                                   {"udf", dtCDRom},   {"btrfs", dtFixed},       {"sysfs", dtUnknown}};
  // Type names are compared without regard to case.
  for (const auto& [type, kind] : kinds) EXPECT_EQ(DriveTypeOfMount({"/dev/x", "/m", type}, false), kind) << type;
  // The removable flag decides here, where the type alone names an ordinary disk format.
  EXPECT_EQ(DriveTypeOfMount({"/dev/sdc1", "/m", "exfat"}, true), dtRemovable);
}

}  // namespace
