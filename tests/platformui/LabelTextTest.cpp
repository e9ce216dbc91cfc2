// A label of the child controls with the text painter of the drawn menus:
// its text appears inside its rectangle in the button-text colour over the
// colour its parent names, and nothing outside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/win32/winCommonControls.h"
#include "platformui/winMenuSystem.h"
#include "text/fonts/ftFontFaces.h"
#include "text/fonts/ftFontUtils.h"

namespace {

constexpr uint32_t kGrey = 0xC8C8C8;

std::intptr_t DialogProc(HWND W, std::uint32_t Msg, std::uintptr_t WP, std::intptr_t LP) {
  if (Msg == WM_CTLCOLORSTATIC) return kCtlColorSet | kGrey;
  if (Msg == HWM_PAINT) {
    HostPaintStruct ps;
    HostBeginPaint(W, ps);
    HostRect r;
    HostGetClientRect(W, r);
    FillDCRect(ps.DC, r, kGrey);
    HostEndPaint(W, ps);
    return 0;
  }
  return HostDefWindowProc(W, Msg, WP, LP);
}

TEST(LabelText, DrawnInsideTheLabelOverItsParentsColour) {
  HostUseHeadless();
  const bool hadFonts = FontUtils() != nullptr;
  UsePrivateFontFiles({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
  InstallFontUtils();
  InstallLabelTextPainter();
  {
    const HWND dialog = HostCreateWindow(u"Dialog", 160, 60, DialogProc);
    HostShowWindow(dialog, true);
    auto label = TRefPtr<TWinLabel>::Adopt(new TWinLabel);
    label->Create(dialog);
    label->SetBounds(HostRect{20, 20, 120, 40});
    label->SetText(u"&Preview");
    label->Show(true);
    for (int i = 0; i < 5; ++i) {
      HostMsg m;
      while (HostPeekMessage(m, 0, 0, 0, true)) HostDispatchMessage(m);
    }
    std::vector<uint32_t> px;
    ASSERT_TRUE(HostReadPixels(HostGetDC(dialog), 0, 0, 160, 60, px));
    int inked = 0, outside = 0;
    for (int32_t y = 0; y < 60; ++y)
      for (int32_t x = 0; x < 160; ++x) {
        const uint32_t c = px[size_t(y) * 160 + size_t(x)] & 0xFFFFFF;
        const bool in = x >= 20 && x < 120 && y >= 20 && y < 40;
        if (c != kGrey) (in ? inked : outside)++;
        if (in && c != kGrey) {
          EXPECT_LT(c & 0xFF, 0xC8u) << "ink is darker than the background";
        }
      }
    EXPECT_GT(inked, 40) << "the text shows";
    EXPECT_EQ(outside, 0);
    // The ink ends well before the label's right edge: "Preview" without
    // its "&" is narrower than 100 pixels at this size.
    int32_t right = 0;
    for (int32_t y = 20; y < 40; ++y)
      for (int32_t x = 20; x < 120; ++x)
        if ((px[size_t(y) * 160 + size_t(x)] & 0xFFFFFF) != kGrey) right = std::max(right, x);
    EXPECT_LT(right, 110);
    label = nullptr;
    HostDestroyWindow(dialog);
  }
  StaticTextPainter() = nullptr;
  HostCloseDisplay();
  if (!hadFonts) SetFontUtils(nullptr);
  UsePrivateFontFiles({});
}

}  // namespace
