// Child controls in a dialog window: a label and a picture panel paint at
// their rectangles, headless and on a private X server; the picture is
// fitted and centred, and refitted after a resize; a label's class is
// registered once; a click on a label that holds the capture reaches it.
#include "platform/win32/winCommonControls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/tqUnicode.h"
#include "imaging/FastDIB.h"
#include "imaging/codecs/SysImageCodecs.h"
#include "tests/support/TestSupport.h"
#include "tests/support/BackendTest.h"

namespace {

constexpr uint32_t kDialogGrey = 0x808080, kRed = 0xE01010, kBlue = 0x1010E0;
constexpr uintptr_t kDialogFont = 77;

// The dialog window: grey, the colour below its labels, and the font its
// controls take over.
std::intptr_t DialogProc(HWND W, std::uint32_t Msg, std::uintptr_t WP, std::intptr_t LP) {
  if (Msg == WM_GETFONT) return static_cast<std::intptr_t>(kDialogFont);
  if (Msg == WM_CTLCOLORSTATIC) return kCtlColorSet | kDialogGrey;
  if (Msg == HWM_PAINT) {
    HostPaintStruct ps;
    HostBeginPaint(W, ps);
    HostRect r;
    HostGetClientRect(W, r);
    FillDCRect(ps.DC, r, kDialogGrey);
    HostEndPaint(W, ps);
    return 0;
  }
  return HostDefWindowProc(W, Msg, WP, LP);
}

// A 24-bit BMP of Width x Height: the left half red, the right half blue.
std::string TwoColourBmp(int32_t Width, int32_t Height) {
  const int32_t stride = (Width * 3 + 3) & ~3;
  std::string b(size_t(54 + stride * Height), '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, uint32_t(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(Width));
  put32(22, uint32_t(Height));
  b[26] = 1;
  b[28] = 24;
  for (int32_t y = 0; y < Height; ++y)
    for (int32_t x = 0; x < Width; ++x) {
      const uint32_t c = x < Width / 2 ? kRed : kBlue;
      const size_t at = size_t(54 + y * stride + x * 3);
      b[at] = char(c & 0xFF);
      b[at + 1] = char((c >> 8) & 0xFF);
      b[at + 2] = char((c >> 16) & 0xFF);
    }
  return b;
}

// Counts the class registrations that pass through the window calls.
class TCountingAPI : public TWndAPI {
 public:
  int Registered = 0;
  uint32_t RegisterClass(const TWndClassRecord& Record) override {
    ++Registered;
    return TWndAPI::RegisterClass(Record);
  }
};

class ChildControls : public testsupport::BackendTest {
 protected:
  static void SetUpTestSuite() {
    BackendTest::SetUpTestSuite();
    InstallDibBitmapFactory();
    RegisterImageCodecs();
  }
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dialog_ = HostCreateWindow(u"Dialog", 120, 100, DialogProc);
    ASSERT_NE(dialog_, 0u);
    HostShowWindow(dialog_, true);
    StaticTextPainter() = [this](std::vector<uint32_t>& Pixels, int32_t W, int32_t H, const String& Text,
                                 uintptr_t Font) {
      painted_.push_back(Text);
      fonts_.push_back(Font);
      // A mark where the text begins.
      if (W > 1 && H > 1) Pixels[0] = Pixels[1] = 0x123456;
    };
  }
  void TearDown() override {
    StaticTextPainter() = nullptr;
    BackendTest::TearDown();
  }
  uint32_t At(int32_t X, int32_t Y) {
    std::vector<uint32_t> px;
    EXPECT_TRUE(HostReadPixels(HostGetDC(dialog_), X, Y, 1, 1, px));
    return px.empty() ? 0xDEAD : px[0] & 0xFFFFFF;
  }

  HWND dialog_ = 0;
  std::vector<String> painted_;
  std::vector<uintptr_t> fonts_;
};

TEST_P(ChildControls, ALabelPaintsItsTextOverTheDialogAtItsPlace) {
  TRefPtr<TWinLabel> label = TRefPtr<TWinLabel>::Adopt(new TWinLabel);
  label->Create(dialog_);
  ASSERT_NE(label->Handle, 0u);
  EXPECT_EQ(label->Font, kDialogFont) << "the parent's font";
  EXPECT_EQ(label->GetBounds(), (HostRect{0, 0, 31, 13})) << "the default size";
  label->SetBounds(HostRect{10, 70, 60, 84});
  label->SetText(u"Preview");
  label->Show(true);
  Pump();
  ASSERT_FALSE(painted_.empty());
  EXPECT_EQ(painted_.back(), u"Preview");
  EXPECT_EQ(fonts_.back(), kDialogFont);
  EXPECT_EQ(At(10, 70), 0x123456u);
  EXPECT_EQ(At(11, 70), 0x123456u);
  EXPECT_EQ(At(12, 71), kDialogGrey) << "over the colour the dialog names";
  EXPECT_EQ(At(9, 70), kDialogGrey);
  // Going away takes its window along.
  const HWND h = label->Handle;
  label = nullptr;
  EXPECT_FALSE(HostIsWindow(h));
}

TEST_P(ChildControls, APictureIsFittedCentredAndRefittedAfterAResize) {
  const std::string file = testsupport::TempRoot() + "/two.bmp";
  testsupport::WriteFile(file, TwoColourBmp(40, 20));
  TRefPtr<TImagePanel> panel = TRefPtr<TImagePanel>::Adopt(new TImagePanel);
  panel->Create(dialog_);
  EXPECT_FALSE(panel->LoadImage(Utf8ToUnicode(testsupport::TempRoot() + "/missing.bmp")));
  ASSERT_TRUE(panel->LoadImage(Utf8ToUnicode(file)));
  panel->SetBounds(HostRect{20, 10, 80, 70});  // 60 x 60: the picture 60 x 30 at row 15
  panel->Show(true);
  Pump();
  const uint32_t face = GetSysColor(COLOR_BTNFACE);
  struct Probe {
    int32_t X, Y;
    uint32_t Rgb;
  };
  for (const Probe& p : {Probe{25, 15, face}, Probe{25, 35, kRed}, Probe{75, 35, kBlue}, Probe{25, 60, face},
                         Probe{19, 35, kDialogGrey}, Probe{81, 35, kDialogGrey}})
    EXPECT_EQ(At(p.X, p.Y), p.Rgb) << p.X << "," << p.Y;
  // Narrower than high: 20 x 40 shows the picture 20 x 10 at row 15, the
  // bands above and below.
  panel->SetBounds(HostRect{20, 10, 40, 50});
  HostInvalidateRect(dialog_, nullptr, true);
  Pump();
  ASSERT_NE(panel->Fitted, nullptr);
  EXPECT_EQ(panel->Fitted->Header.Width, 20);
  EXPECT_EQ(panel->Fitted->AbsHeight, 10);
  for (const Probe& p : {Probe{22, 30, kRed}, Probe{38, 30, kBlue}, Probe{30, 14, face}, Probe{30, 45, face},
                         Probe{60, 30, kDialogGrey}})
    EXPECT_EQ(At(p.X, p.Y), p.Rgb) << p.X << "," << p.Y;
  // Without a picture the panel is the dialog colour.
  panel->ClearImage();
  Pump();
  EXPECT_EQ(At(30, 30), face);
}

// The same on both backends: run headless.
class ChildControlsClass : public ChildControls {};

TEST_P(ChildControlsClass, TheLabelClassIsRegisteredOnceAndAClickReachesTheLabel) {
  TCountingAPI api;
  SetWndAPI(&api);
  TRefPtr<TWinLabel> first = TRefPtr<TWinLabel>::Adopt(new TWinLabel);
  first->Create(dialog_);
  const int afterFirst = api.Registered;
  EXPECT_LE(afterFirst, 1);
  TRefPtr<TWinLabel> second = TRefPtr<TWinLabel>::Adopt(new TWinLabel);
  second->Create(dialog_);
  SetWndAPI(nullptr);
  EXPECT_EQ(api.Registered, afterFirst) << "the second label finds its class";
  TWndClassRecord rec;
  ASSERT_TRUE(GetWinClassInfo(u"TWinLabel", rec));
  EXPECT_EQ(rec.Proc, &InitialWndProc);
  int clicks = 0;
  second->OnClick = [&](TWinLabel*) { ++clicks; };
  second->Show(true);
  HostInput in;
  in.Button = 1;
  in.X = 3;
  in.Y = 3;
  // Released inside while it holds the capture: a click.
  HostSetCapture(second->Handle);
  in.Kind = HostInputKind::ButtonUp;
  HostInjectInput(second->Handle, in);
  Pump();
  EXPECT_EQ(clicks, 1);
  // Released outside, or without the capture: none.
  in.X = 40;
  HostInjectInput(second->Handle, in);
  HostReleaseCapture();
  in.X = 3;
  HostInjectInput(second->Handle, in);
  Pump();
  EXPECT_EQ(clicks, 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, ChildControls, testing::Values(false, true), testsupport::BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, ChildControlsClass, testing::Values(false), testsupport::BackendName);

}  // namespace
