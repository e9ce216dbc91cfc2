// A window made through the form services in the light and the dark theme,
// at 96 and 144 dpi, headless and on a private X server: the theme's
// background behind the content, a content component kept 10 pixels (at
// 96 dpi) inside it, and a box in the theme's selection colour inside that;
// and a popup's shadow laid over the light background as a compositor
// would blend it at 64 of 256.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "controls/tqControlStyles.h"
#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "platform/zqScreen.h"
#include "surfaces/hostDrawForm.h"
#include "tests/controls/GoldenWindow.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/XvfbServer.h"

namespace {

constexpr int32_t kWidth = 160, kHeight = 120;  // at 96 dpi

int32_t Scaled(int32_t Length, int32_t Dpi) { return static_cast<int32_t>(std::nearbyint(Length * Dpi / 96.0)); }

// The content: the theme's text fill, with a box of its selection fill.
class TContent : public TFormComponent {
 public:
  using TFormComponent::TFormComponent;
  void Paint(TDrawSurfaceEx* S) override {
    TControlStyles* styles = GetStyles();
    S->FillRect(TRect{0, 0, Width, Height}, styles->TxtFill | 0xFF000000u);
    S->FillRect(TRect{ScaleX(20), ScaleY(20), ScaleX(80), ScaleY(60)}, styles->SelFill | 0xFF000000u);
  }
};

testsupport::TPicture DrawWindow(int32_t Dpi, bool Dark, bool FromServer) {
  goldenwin::TDpiScope scope(Dpi);
  InstallHostDrawSurfaceHook();
  testsupport::FreshApplication();
  InstallDrawFormServices();
  SetDarkModeSetting(Dark);
  testsupport::TPicture picture;
  {
    auto services = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(0, false)));
    TServiceForm* form = services->Form;
    form->SetClientSize(Scaled(kWidth, Dpi), Scaled(kHeight, Dpi));
    auto* content = new TContent(services->Root(), false, false, true);
    const int32_t m = content->ScaleX(10);
    content->SetMargins(m, m, m, m);
    content->SetFitToOwner(true);
    services->Show();
    picture = goldenwin::ReadForm(form, FromServer);
  }
  SetDarkModeSetting(false);
  FormServicesFactory() = nullptr;
  FreeThemeControlStyles();
  UninstallHostDrawSurfaceHook();
  HostCloseDisplay();
  testsupport::FreshApplication();
  return picture;
}

std::string Name(int32_t Dpi, bool Dark) { return std::string("FormServices") + (Dark ? "Dark" : "Light") + std::to_string(Dpi); }

class GoldenFormServices : public testing::TestWithParam<std::tuple<int32_t, bool>> {};

}  // namespace

TEST_P(GoldenFormServices, HeadlessBackBuffer) {
  const auto [dpi, dark] = GetParam();
  HostUseHeadless();
  const testsupport::TPicture picture = DrawWindow(dpi, dark, false);
  ASSERT_EQ(Scaled(kWidth, dpi), picture.Width);
  EXPECT_MATCHES_GOLDEN(Name(dpi, dark), picture, 2);
}

TEST_P(GoldenFormServices, XvfbWindow) {
  const auto [dpi, dark] = GetParam();
  testsupport::XvfbServer server;
  XVFB_OR_SKIP(server, 400, 300);
  const testsupport::TPicture picture = DrawWindow(dpi, dark, true);
  ASSERT_EQ(Scaled(kWidth, dpi), picture.Width);
  EXPECT_MATCHES_GOLDEN(Name(dpi, dark), picture, 2);
}

INSTANTIATE_TEST_SUITE_P(Themes, GoldenFormServices, testing::Combine(testing::Values(96, 144), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int32_t, bool>>& i) {
                           return std::string(std::get<1>(i.param) ? "Dark" : "Light") + "At" +
                                  std::to_string(std::get<0>(i.param));
                         });

// The shadow of a 100 x 60 popup over a white owner, blended as the
// compositor does with the window's opacity of 64 / 256.
TEST(GoldenPopupShadow, BlendedOverTheOwner) {
  const int32_t pw = 100, ph = 60, r = kShadowRadius;
  const int32_t w = pw + 2 * r + 20, h = ph + 2 * r + 20;
  const std::vector<uint8_t> alphas = ShadowAlphas(pw + 2 * r, ph + 2 * r);
  testsupport::TPicture picture;
  picture.Width = w;
  picture.Height = h;
  picture.Pixels.assign(static_cast<size_t>(w) * h, 0xFFFFFFu);
  for (int32_t y = 0; y < ph + 2 * r; ++y)
    for (int32_t x = 0; x < pw + 2 * r; ++x) {
      const int32_t a = alphas[static_cast<size_t>(y) * (pw + 2 * r) + x] * kShadowOpacity / 256;
      const uint32_t v = static_cast<uint32_t>(255 - 255 * a / 255);
      picture.Pixels[static_cast<size_t>(y + 10) * w + x + 10] = v << 16 | v << 8 | v;
    }
  // The popup itself, grey, over the middle of its shadow.
  for (int32_t y = 0; y < ph; ++y)
    for (int32_t x = 0; x < pw; ++x) picture.Pixels[static_cast<size_t>(y + 10 + r) * w + x + 10 + r] = 0xC8C8C8u;
  EXPECT_MATCHES_GOLDEN("PopupShadow", picture, 2);
}
