// The program's own drawn file dialog, where no dialog program can ask:
// driven headless through its window by injected keys, and pictured in the
// light and the dark theme at 96 and 144 dpi (with and without the picture
// preview) against golden pictures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "controls/tqControlStyles.h"
#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqFrameDialogs.h"
#include "controls/tqStyledControls.h"
#include "core/io/winFileAPI.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "imaging/FastDIB.h"
#include "imaging/codecs/SysImageCodecs.h"
#include "imaging/codecs/SysPngLoader.h"
#include "platform/tqApplication.h"
#include "platform/win32/winApplication.h"
#include "platformui/winDialogs.h"
#include "platformui/winFrameDialogs.h"
#include "platformui/winVistaFileDialogs.h"
#include "platformui/winXPFileDialogs.h"
#include "surfaces/hostDrawForm.h"
#include "tests/controls/GoldenWindow.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/PngDump.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XvfbServer.h"
#include "text/fonts/ftFontFaces.h"
#include "text/fonts/ftFontUtils.h"

namespace {

String U(const std::string& s) { return Utf8ToUnicode(s); }

// Folders under "/Golden" are read from a folder of the test's own, so
// that the dialog shows the same path on every run.
class TGoldenFolderAPI : public TFileAPI {
 public:
  explicit TGoldenFolderAPI(String ARoot) : Root(std::move(ARoot)) {}
  String Root;
  String Map(const String& Path) const {
    const String prefix = u"/Golden";
    // Only a whole component matches: "/Golden" becomes Root and "/Golden/a" becomes Root + "/a",
    // while "/Goldenrod" stays as it is. The size is compared first, so the character after the
    // prefix is read only when there is one.
    if (Path.compare(0, prefix.size(), prefix) == 0 && (Path.size() == prefix.size() || Path[prefix.size()] == u'/'))
      return Root + Path.substr(prefix.size());
    return Path;
  }
  // Searching, attributes and opening are the calls redirected here. A call the dialog makes
  // through another method would get "/Golden" as a real path.
  TFindHandle FindFirstFile(const String& Mask, TWin32FindData& Data) override {
    return TFileAPI::FindFirstFile(Map(Mask), Data);
  }
  uint32_t GetFileAttributes(const String& Path) override { return TFileAPI::GetFileAttributes(Map(Path)); }
  THandle CreateFile(const String& Path, uint32_t Access, uint32_t Share, const void* Security, uint32_t Disposition,
                     uint32_t Flags, THandle Template) override {
    return TFileAPI::CreateFile(Map(Path), Access, Share, Security, Disposition, Flags, Template);
  }
};

// Execute runs the dialog's modal loop on the test's own thread and returns only when the dialog
// ends. A test therefore queues its steps with WhileOpen first and then calls Execute; the steps
// must end with a key that closes the dialog.
class DrawnDialog : public testing::Test {
 protected:
  void SetUp() override {
    // Fresh style stores: the styled button keeps measures of the first
    // window that used its style, so a test sees only its own.
    FreeThemeControlStyles();
    DoneControlStylesUnit();
    HostUseHeadless();
    // Remembered so that TearDown removes the font utilities only if this fixture brought them in.
    HadFonts = FontUtils() != nullptr;
    // One fixed font file keeps the text's shapes and widths from depending on the fonts a machine
    // has set up.
    EXPECT_TRUE(UsePrivateFontFiles({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}));
    InstallFontUtils();
    InstallDibBitmapFactory();
    RegisterImageCodecs();
    RegisterPngLoaders();
    InstallHostDrawSurfaceHook();
    testsupport::FreshApplication();
    InstallDrawFormServices();
    InstallStyledControls();
    InitWinFrameDialogsUnit();
    DialogAnswerHook() = nullptr;
  }
  void TearDown() override {
    SetDarkModeSetting(false);
    // These factories and hooks outlive the fixture, so they are cleared for whatever test runs
    // next in the process.
    OpenDialogFactory() = nullptr;
    SaveDialogFactory() = nullptr;
    FolderDialogFactory() = nullptr;
    DrawnFileDialogHook() = nullptr;
    DrawnFolderDialogHook() = nullptr;
    FormServicesFactory() = nullptr;
    FreeThemeControlStyles();
    DoneControlStylesUnit();
    UninstallHostDrawSurfaceHook();
    testsupport::FreshApplication();
    if (!HadFonts) SetFontUtils(nullptr);
    UsePrivateFontFiles({});
    SetFileAPIClass(nullptr);
    HostCloseDisplay();
  }
  // Runs Body inside the dialog's loop, once the dialog shows.
  void WhileOpen(std::function<void(TDrawnFileDialog*)> Body) {
    // Kept in a member because the posted call runs after WhileOpen has returned. Locals that Body
    // captures by reference must live until Execute is done.
    Steps = std::move(Body);
    Application()->PostCall(TEventMethod(this,
                                         [this](TRefObject*, uint32_t, TEventParam) {
                                           // A failed ASSERT here leaves only this call, not the
                                           // test itself.
                                           TDrawnFileDialog* d = CurrentDrawnDialog();
                                           ASSERT_NE(nullptr, d);
                                           Steps(d);
                                         }),
                            nullptr, 0, nullptr);
  }
  // The key-down carries the text and must be accepted. The key-up has no text, and its result is
  // not checked.
  static void Key(TDrawnFileDialog* D, uint32_t VirtualKey, const String& Text = String()) {
    HostInput in;
    in.Kind = HostInputKind::KeyDown;
    in.VirtualKey = VirtualKey;
    in.Text = Text;
    EXPECT_TRUE(HostInjectInput(DrawnDialogWindow(D), in));
    in.Kind = HostInputKind::KeyUp;
    in.Text.clear();
    HostInjectInput(DrawnDialogWindow(D), in);
  }
  static void Type(TDrawnFileDialog* D, const String& Text) {
    for (char16_t c : Text) {
      // A letter's virtual key is the code of its capital: 'a' is 97 and gives 65. Other
      // characters pass their own code, and the character itself travels in the text.
      const uint32_t vk = (c >= u'a' && c <= u'z') ? uint32_t(c - 32) : uint32_t(c);
      Key(D, vk, String(1, c));
    }
  }
  bool HadFonts = false;
  std::function<void(TDrawnFileDialog*)> Steps;
};

TEST_F(DrawnDialog, WithoutADialogProgramATypedNameIsConfirmed) {
  const std::string folder = testsupport::MakeTempDir("drawn");
  // With a dialog program at hand the drawn dialog would not be asked, and the steps below would
  // find no dialog.
  ASSERT_FALSE(ItemDialogsAvailable());
  auto d = TRefPtr<TFrameFormSaveDialog>::Adopt(CreateSaveDialog(nullptr));
  d->InitialFolder = U(folder);
  d->DefaultExt = u"mp4";
  d->Filter = u"Videos|*.mp4";
  String shown;
  WhileOpen([&](TDrawnFileDialog* dialog) {
    shown = DrawnDialogFolder(dialog);
    Type(dialog, u"typed");
    Key(dialog, 13);
  });
  ASSERT_TRUE(d->Execute());
  EXPECT_EQ(shown, U(folder));
  // The typed name has no extension, so the default one is added: "typed" becomes "typed.mp4".
  EXPECT_EQ(d->FileName, U(folder + "/typed.mp4"));
  EXPECT_EQ(CurrentDrawnDialog(), nullptr);
  // The dialog has to leave its modal loop behind it; a count left over would show up here.
  EXPECT_EQ(ModalLoopCount(), 0);
}

TEST_F(DrawnDialog, EscapeCancelsAndKeepsTheName) {
  auto d = TRefPtr<TFrameFormSaveDialog>::Adopt(CreateSaveDialog(nullptr));
  d->FileName = u"/v/was.mp4";
  WhileOpen([&](TDrawnFileDialog* dialog) {
    // Changes the name in the dialog first, so the check below proves that a cancelled dialog does
    // not write it back.
    Type(dialog, u"x");
    Key(dialog, 27);
  });
  EXPECT_FALSE(d->Execute());
  EXPECT_EQ(d->FileName, u"/v/was.mp4");
}

TEST_F(DrawnDialog, AnExistingFileIsReplacedOnlyAfterASecondOk) {
  const std::string folder = testsupport::MakeTempDir("exists");
  testsupport::WriteFile(folder + "/there.mp4", "x");
  auto d = TRefPtr<TFrameFormSaveDialog>::Adopt(CreateSaveDialog(nullptr));
  d->InitialFolder = U(folder);
  d->DefaultExt = u"mp4";
  d->Options = 1;  // confirm overwrite
  String nameAfterFirst;
  bool stillOpen = false;
  WhileOpen([&](TDrawnFileDialog* dialog) {
    Type(dialog, u"there");
    // Meets the existing file, so this first OK must leave the dialog open. What it did is looked
    // at in a call posted after it, while the dialog's loop still runs.
    Key(dialog, 13);
    // Looked at once the first OK was handled, then the second one.
    Application()->PostCall(TEventMethod(&stillOpen,
                                         [&, dialog](TRefObject*, uint32_t, TEventParam) {
                                           // dialog is captured by value, since the outer function
                                           // and its parameter are gone when this call runs; the
                                           // results are locals of the test and still there.
                                           stillOpen = CurrentDrawnDialog() == dialog;
                                           nameAfterFirst = DrawnDialogName(dialog);
                                           Key(dialog, 13);
                                         }),
                            nullptr, 0, nullptr);
  });
  ASSERT_TRUE(d->Execute());
  EXPECT_TRUE(stillOpen);
  // The name in the dialog stays as typed; the extension appears only in the result.
  EXPECT_EQ(nameAfterFirst, u"there");
  EXPECT_EQ(d->FileName, U(folder + "/there.mp4"));
}

TEST_F(DrawnDialog, AFolderTypedIsEnteredAndAFileThereChosen) {
  const std::string folder = testsupport::MakeTempDir("enter");
  mkdir((folder + "/sub").c_str(), 0755);
  testsupport::WriteFile(folder + "/sub/inner.mp4", "x");
  auto d = TRefPtr<TFrameFormOpenDialog>::Adopt(CreateOpenDialog(nullptr));
  d->InitialFolder = U(folder);
  String inSub, selectedInSub;
  WhileOpen([&](TDrawnFileDialog* dialog) {
    Type(dialog, u"sub");
    // The typed name is a folder, so Enter opens it and the dialog stays. The rest runs in a later
    // call, once the new folder is shown.
    Key(dialog, 13);
    Application()->PostCall(TEventMethod(&inSub,
                                         [&, dialog](TRefObject*, uint32_t, TEventParam) {
                                           inSub = DrawnDialogFolder(dialog);
                                           // Choosing a file puts its name in the name field, and
                                           // the Enter below then takes that name from the folder
                                           // just entered.
                                           EXPECT_TRUE(DrawnDialogSelect(dialog, u"inner.mp4"));
                                           selectedInSub = DrawnDialogName(dialog);
                                           Key(dialog, 13);
                                         }),
                            nullptr, 0, nullptr);
  });
  ASSERT_TRUE(d->Execute());
  EXPECT_EQ(inSub, U(folder + "/sub"));
  EXPECT_EQ(selectedInSub, u"inner.mp4");
  EXPECT_EQ(d->Files, (std::vector<String>{U(folder + "/sub/inner.mp4")}));
}

TEST_F(DrawnDialog, SeveralFilesComeBackInTheOrderChosen) {
  const std::string folder = testsupport::MakeTempDir("several");
  for (const char* n : {"a.mp4", "b.mp4", "c.mp4"}) testsupport::WriteFile(folder + "/" + n, "x");
  auto d = TRefPtr<TFrameFormOpenDialog>::Adopt(CreateOpenDialog(nullptr));
  d->InitialFolder = U(folder);
  d->Options = odAllowMultiSelect;
  WhileOpen([&](TDrawnFileDialog* dialog) {
    EXPECT_TRUE(DrawnDialogSelect(dialog, u"c.mp4"));
    // The last argument adds to the selection instead of replacing it. The order c, a, b is not
    // alphabetical, so a sorted result would fail below.
    EXPECT_TRUE(DrawnDialogSelect(dialog, u"a.mp4", true));
    EXPECT_TRUE(DrawnDialogSelect(dialog, u"b.mp4", true));
    Key(dialog, 13);
  });
  ASSERT_TRUE(d->Execute());
  EXPECT_EQ(d->Files, (std::vector<String>{U(folder + "/c.mp4"), U(folder + "/a.mp4"), U(folder + "/b.mp4")}));
  // With several files chosen, FileName is the first of them.
  EXPECT_EQ(d->FileName, U(folder + "/c.mp4"));
}

TEST_F(DrawnDialog, TheFolderBrowserStartsOnTheInitialFolder) {
  const std::string folder = testsupport::MakeTempDir("browse");
  mkdir((folder + "/pick").c_str(), 0755);
  // An existing folder is shown selected within its parent; for a missing one the browser falls
  // back to the current folder with nothing selected.
  for (bool exists : {true, false}) {
    auto d = TRefPtr<TFrameFormFolderDialog>::Adopt(CreateFolderDialog(nullptr));
    d->Folder = U(folder + (exists ? "/pick" : "/gone"));
    String shown, selected;
    WhileOpen([&](TDrawnFileDialog* dialog) {
      shown = DrawnDialogFolder(dialog);
      selected = DrawnDialogName(dialog);
      // With nothing selected, Enter returns the folder being shown.
      Key(dialog, 13);
    });
    ASSERT_TRUE(d->Execute()) << exists;
    if (exists) {
      EXPECT_EQ(shown, U(folder));
      EXPECT_EQ(selected, u"pick");
      EXPECT_EQ(d->Folder, U(folder + "/pick"));
    } else {
      EXPECT_EQ(shown, GetCurrentFolder(false)) << "nothing selected: the current folder";
      EXPECT_EQ(selected, u"");
      EXPECT_EQ(d->Folder, GetCurrentFolder(false));
    }
  }
}

// A picture of a gradient, 64 x 48.
void WritePoster(const std::string& Path, int32_t W, int32_t H) {
  // Four bytes a pixel: the first grows from left to right, the second from top to bottom. At
  // width 64, x = 32 gives 127 and the last column 251. A failed ASSERT returns from this helper
  // only, so the calling test goes on.
  ASSERT_TRUE(testsupport::WritePngFile(Path, W, H, [&](int32_t y, uint8_t* row) {
    for (int32_t x = 0; x < W; ++x) {
      row[x * 4] = uint8_t(x * 255 / W);
      row[x * 4 + 1] = uint8_t(y * 255 / H);
      row[x * 4 + 2] = 160;
      row[x * 4 + 3] = 255;
    }
  }));
}

TEST_F(DrawnDialog, ThePreviewShowsThePicturesSizeAndClearsForAFolder) {
  const std::string folder = testsupport::MakeTempDir("preview");
  mkdir((folder + "/sub").c_str(), 0755);
  WritePoster(folder + "/poster.png", 640, 480);
  testsupport::WriteFile(folder + "/broken.png", "not a picture");
  auto d = MakeRef<TOpenDialog>(HWND(0));
  d->InitialFolder = U(folder);
  d->Preview = true;
  std::vector<String> labels;
  WhileOpen([&](TDrawnFileDialog* dialog) {
    // The good picture comes before both the folder and the broken file, so each of those has a
    // size on show that it must clear.
    for (const char16_t* n : {u"poster.png", u"sub", u"poster.png", u"broken.png"}) {
      EXPECT_TRUE(DrawnDialogSelect(dialog, n));
      labels.push_back(DrawnDialogPreviewText(dialog));
    }
    Key(dialog, 27);
  });
  // The dialog was left with Escape; only the collected labels matter here.
  EXPECT_FALSE(d->Execute());
  EXPECT_EQ(labels, (std::vector<String>{u"(640x480)", u"", u"(640x480)", u""}));
}

// ---- pictures ----

struct TGoldenCase {
  int32_t Dpi;
  bool Dark;
  bool Preview;
  // True to run the dialog on an Xvfb display, false to run it headless.
  bool FromServer;
};

// FromServer is left out on purpose of the name: both ways of running are compared with the same
// golden picture. Dark with preview at 144 dpi gives "PictureDialogDark144".
std::string GoldenName(const TGoldenCase& C) {
  return std::string(C.Preview ? "PictureDialog" : "FileDialog") + (C.Dark ? "Dark" : "Light") +
         std::to_string(C.Dpi);
}

// The screen's DPI is set before anything of the window system starts.
class GoldenDrawnDialog : public DrawnDialog, public testing::WithParamInterface<TGoldenCase> {
 protected:
  void SetUp() override {
    Dpi = std::make_unique<goldenwin::TDpiScope>(GetParam().Dpi);
    DrawnDialog::SetUp();
  }
  void TearDown() override {
    // The DPI scope ends last, after the base class has closed the display.
    DrawnDialog::TearDown();
    Dpi.reset();
  }
  std::unique_ptr<goldenwin::TDpiScope> Dpi;
};

TEST_P(GoldenDrawnDialog, MatchesItsPicture) {
  const TGoldenCase c = GetParam();
  testsupport::XvfbServer server;
  // The display closes before its server stops, whatever way the test ends.
  struct TCloseDisplay {
    // Locals are destroyed in reverse order, so closeDisplay has to stay declared after server.
    ~TCloseDisplay() { HostCloseDisplay(); }
  } closeDisplay;
  const char* path = std::getenv("PATH");
  // Copied, because the pointer from getenv may not outlive the setenv below. An unset PATH is
  // kept as an empty one.
  const std::string savedPath = path ? path : "";
  if (c.FromServer) {
    // Comes before PATH is changed, so a skipped test leaves it as it was.
    XVFB_OR_SKIP(server, 1000, 700);
    // With a display a dialog program would ask instead: none on the path.
    setenv("PATH", testsupport::MakeTempDir("nobin").c_str(), 1);
    // SetUp made these for the headless host; they are set up again now that a display is there.
    InstallHostDrawSurfaceHook();
    testsupport::FreshApplication();
    InstallDrawFormServices();
  }
  SetDarkModeSetting(c.Dark);
  const std::string root = testsupport::MakeTempDir("golden");
  for (const char* d : {"Holiday", "Work"}) mkdir((root + "/" + d).c_str(), 0755);
  // notes.txt matches only the second filter, "All files", while the dialog opens with the first.
  for (const char* f : {"clip one.mp4", "clip two.mp4", "notes.txt"}) testsupport::WriteFile(root + "/" + f, "x");
  WritePoster(root + "/poster.png", 64, 48);
  TGoldenFolderAPI api(U(root));
  // api is a local of this test, so it has to be taken out again before the test returns.
  SetFileAPIClass(&api);
  auto d = MakeRef<TOpenDialog>(HWND(0));
  // The path appears in the picture; the temporary folder's real name would change with each run.
  d->InitialFolder = u"/Golden";
  d->FileName = u"clip one.mp4";
  d->Filter = u"Videos and pictures|*.mp4;*.png|All files|*.*";
  d->Preview = c.Preview;
  testsupport::TPicture picture;
  WhileOpen([&](TDrawnFileDialog* dialog) {
    if (c.Preview) {
      // Replaces the preset "clip one.mp4", so the preview has a picture to show.
      EXPECT_TRUE(DrawnDialogSelect(dialog, u"poster.png"));
    }
    auto* services = dynamic_cast<TDrawFormServices*>(DrawnDialogServices(dialog));
    ASSERT_NE(nullptr, services);
    // Pending changes, such as the selection just made, are carried out first; otherwise the form
    // could be read in an earlier state.
    services->ProcessUpdates();
    picture = goldenwin::ReadForm(services->Form, c.FromServer);
    // Sent after the form is read, since the window is there only while the dialog runs.
    Key(dialog, 27);
  });
  EXPECT_FALSE(d->Execute());
  SetFileAPIClass(nullptr);
  setenv("PATH", savedPath.c_str(), 1);
  // Stops before the comparison when the steps never got as far as reading the form.
  ASSERT_GT(picture.Width, 0);
  EXPECT_MATCHES_GOLDEN(GoldenName(c), picture, 2);
}

INSTANTIATE_TEST_SUITE_P(Themes, GoldenDrawnDialog,
                         testing::ValuesIn([] {
                           // Two values each for server, preview, DPI and theme make 16 cases; the
                           // first eight run headless.
                           std::vector<TGoldenCase> cases;
                           for (bool server : {false, true})
                             for (bool preview : {false, true})
                               for (int32_t dpi : {96, 144})
                                 for (bool dark : {false, true}) cases.push_back({dpi, dark, preview, server});
                           return cases;
                         }()),
                         [](const testing::TestParamInfo<TGoldenCase>& i) {
                           // Test names must be unique, and GoldenName is the same for both ways
                           // of running, so the suffix tells them apart.
                           return GoldenName(i.param) + (i.param.FromServer ? "OnXvfb" : "Headless");
                         });

}  // namespace
