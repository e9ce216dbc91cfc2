#include <gtest/gtest.h>

#include <cstring>

#include "drawproxy/ProxyConfig.h"
#include "engine/KivThirdSlide3.h"
#include "slides/objects/tqKivSlideHost.h"
#include "slides/show/KivRootItem.h"
#include "slides/show/tqKivSlideUtils3.h"
#include "tests/engine/ShowOverlayFixture.h"

namespace {

using showtest::TTableAccessor;

// The encoder's road below the video transform: the overlay made through
// the pipeline's seam, selected by the root item with one slide and drawn
// by the draw proxy into the pipeline's "R8G8B8" target.
class ShowOverlayPipeline : public ::testing::TestWithParam<TSize> {
 protected:
  void SetUp() override {
    InitDX11Wrapper();
    showtest::InitImaging();
    SavedRoot = InstallKivRootItem();
    RegisterDrawProxy();
    InstallShowOverlay();
    TextureSourceFactory = [](T3DScreen* s) -> TRefPtr<ITextureSource> { return MakeRef<drawfx::TFxTextureSource>(s); };
  }
  void TearDown() override {
    TextureSourceFactory = nullptr;
    ShowRootFactory = SavedRoot;
  }
  TShowRootFactory SavedRoot;
};

TEST_P(ShowOverlayPipeline, FramesCarryTheLogoAndNothingElse) {
  const TSize out = GetParam();
  auto accessor = MakeRef<TTableAccessor>();
  accessor->Pictures[u"logo"] = showtest::SolidImage(400, 200, 0xFFFFFFFFu);
  accessor->Files[u"bar.ini"] = "[Common]\nVideoStyle=1\n";
  auto project =
      showtest::ParseIni("[Main]\nopt_fcp=1\nopt_nav_inifile=bar.ini\nopt_logo=1\nopt_logo_fn=logo\nopt_logo_pos=5\n");
  showtest::TPanelFactoryScope panels;

  TShowServices* services = GetShowServices();
  ASSERT_NE(nullptr, services);
  auto wrapper = TRefPtr<T3DWrapper>::Adopt(services->CreateDeviceWrapper());
  ASSERT_TRUE(wrapper);
  const TRect rect{0, 0, out.Width, out.Height};
  ASSERT_TRUE(wrapper->NeedsOutput(rect));
  wrapper->SetOutput(rect, nullptr);
  wrapper->SetupOutput(out, false, false, true, false, false);  // plain RGB
  wrapper->SetOutputDirty(true);
  TRootItem* root = wrapper->RootItem();
  ASSERT_NE(nullptr, root);
  auto overlay =
      TRefPtr<::TThirdSlide>::Adopt(services->CreateProjectOverlay(accessor.get(), project.get(), root, nullptr));
  ASSERT_TRUE(overlay);
  EXPECT_TRUE(panels.Made.empty());

  // One black slide of the project's size over the whole show.
  auto host = MakeRef<TKivSlideHost>(
      accessor, true, u"",
      [] {
        return TSize{1920, 1080};
      },
      nullptr, nullptr, nullptr);
  auto timing = MakeRef<TTiming>();
  auto container = MakeRef<TDrawContainer>();
  container->Timing = timing;
  container->Times = TDoubleRect{0, 10000, 0, 0};
  container->Slide = MakeRef<TKivSlide>(host.get(), 0, nullptr);
  container->Slide->SetSize(1920, 1080);
  container->Slide->End = 10000;
  TSlideEntry* entries[1] = {container.get()};
  timing->CurrentTime = 500;

  auto target = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(out.Width, out.Height, pfR8G8B8()));
  for (int32_t y = 0; y < out.Height; ++y) std::memset(target->Row8(y), 0x55, static_cast<size_t>(out.Width) * 3);
  ASSERT_TRUE(root->SelectSlidesAtTime(entries, 1, overlay.get()));
  wrapper->Output.Target = target.get();
  ASSERT_TRUE(wrapper->DrawSlides(entries, 1, overlay.get()));
  wrapper->Output.Target = nullptr;

  auto rgb = [&](int32_t x, int32_t y) {
    const uint8_t* p = target->Row8(y) + 3 * x;
    return (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
  };
  // The logo is 216 x 108 of 1920 x 1080 at the top left, scaled with the
  // frame; the rest is the black slide (no bar, no exit button).
  const int32_t lw = 216 * out.Width / 1920, lh = 108 * out.Height / 1080;
  EXPECT_EQ(0xFFFFFFu, rgb(lw / 2, lh / 2));
  EXPECT_EQ(0xFFFFFFu, rgb(1, 1));
  EXPECT_EQ(0u, rgb(lw + 1, lh / 2));
  EXPECT_EQ(0u, rgb(lw / 2, lh + 1));
  EXPECT_EQ(0u, rgb(out.Width / 2, out.Height - 2));  // where a bar would be
  EXPECT_EQ(0u, rgb(out.Width - 2, 2));               // where the exit button would be
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShowOverlayPipeline, ::testing::Values(TSize{1920, 1080}, TSize{320, 180}));

}  // namespace
