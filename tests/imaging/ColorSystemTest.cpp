// Profile folders, profile names and the display's profile from the X root
// window.
#include "imaging/tqColorSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "core/text/tqUnicode.h"
#include "host/window/HostWindow.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XvfbServer.h"

// Xlib last: its macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Looks the variable up again on each call. With XDG_DATA_HOME unset the result is "/icc" at the
// file system root, so the test expects the variable to name a writable folder.
std::string UserIccFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  return std::string(data ? data : "") + "/icc";
}

TEST(ColorSystem, FoldersAndProfileNames) {
  // The user's folder exists before the folders are first looked up.
  mkdir(UserIccFolder().c_str(), 0700);
  // The text is no real ICC profile, so the checks below rest on file names and existence only.
  // sRGB.icc is the file that the lookup for colour space 0 must find.
  testsupport::WriteFile(UserIccFolder() + "/sRGB.icc", "profile");
  testsupport::WriteFile(UserIccFolder() + "/mine.icc", "profile");
  ASSERT_FALSE(GetColorDirectories().empty());
  EXPECT_EQ(GetColorDirectory(), Utf8ToUnicode(UserIccFolder() + "/"));

  // Found is the expected return value and Result the string afterwards: ResolveProfilePath edits
  // its argument in place and leaves it alone when nothing is found.
  struct Case {
    std::string Name;
    bool Found;
    std::string Result;
  };
  const std::string folder = UserIccFolder() + "/";
  const Case cases[] = {
      {"mine.icc", true, folder + "mine.icc"},
      {folder + "mine.icc", true, folder + "mine.icc"},  // an existing path stays
      {"missing.icc", false, "missing.icc"},
      {"../icc/mine.icc", false, "../icc/mine.icc"},  // a folder part is never looked up
      {"", false, ""},
  };
  for (const Case& c : cases) {
    String name = Utf8ToUnicode(c.Name);
    EXPECT_EQ(ResolveProfilePath(name), c.Found) << c.Name;
    EXPECT_EQ(UnicodeToUtf8(name), c.Result) << c.Name;
  }

  String file;
  EXPECT_TRUE(GetDisplayProfileName(file, 0));
  EXPECT_EQ(UnicodeToUtf8(file), folder + "sRGB.icc");
  EXPECT_TRUE(GetDisplayProfileName(file, LCS_WINDOWS_COLOR_SPACE));
  // An unknown colour space fails and also clears the name that the call before had filled in.
  EXPECT_FALSE(GetDisplayProfileName(file, 0x12345678));
  EXPECT_TRUE(file.empty());
  InstallColorSystem();
  EXPECT_EQ(DisplayProfileNameHook, &GetDisplayProfileName);
}

TEST(ColorSystem, DisplayProfileFromTheRootWindow) {
  HostUseHeadless();
  std::vector<uint8_t> data;
  EXPECT_FALSE(GetDisplayProfileData(data));
  EXPECT_EQ(LoadDisplayColorProfile(), nullptr);
  HostCloseDisplay();

  testsupport::XvfbServer server;
  std::string error;
  if (!server.Start(64, 64, 24, error)) {
    GTEST_SKIP() << "no X server for this test: " << error;
  }
  ASSERT_TRUE(HostOpenX11Display(server.Display()));
  EXPECT_EQ(LoadDisplayColorProfile(), nullptr) << "no property: no display profile";
  TColorProfile* srgb = GetSRGBColorProfile();
  ASSERT_NE(srgb, nullptr);
  Display* dpy = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(dpy, nullptr);
  // With format 8 the element count is a count of bytes, so the whole profile goes in as it is.
  XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_ICC_PROFILE", False), XA_CARDINAL, 8,
                  PropModeReplace, srgb->Data.data(), int(srgb->Data.size()));
  // Waits until the server has handled the change; the display's own connection could otherwise
  // read the root window too early.
  XSync(dpy, False);
  XCloseDisplay(dpy);
  TRefPtr<TColorProfile> shown = TRefPtr<TColorProfile>::Adopt(LoadDisplayColorProfile());
  // Compares pointers, not contents: the loader must recognise the bytes and return the shared
  // object.
  EXPECT_EQ(shown.get(), srgb) << "the sRGB bytes give the built-in sRGB profile";
  HostCloseDisplay();
}

}  // namespace
