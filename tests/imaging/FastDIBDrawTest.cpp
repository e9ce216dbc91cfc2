// Drawing DIBs onto the windows of the host stand-in (headless backend).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/FastDIB.h"
#include "tests/support/XvfbServer.h"

namespace {

class FastDIBDraw : public testing::Test {
 protected:
  void SetUp() override {
    HostUseHeadless();
    window_ = HostCreateWindow(u"dib", 8, 8, nullptr);
    dc_ = HostGetDC(window_);
  }
  void TearDown() override { HostCloseDisplay(); }
  uint32_t At(int32_t X, int32_t Y) {
    std::vector<uint32_t> px;
    EXPECT_TRUE(HostReadPixels(dc_, X, Y, 1, 1, px));
    return px.empty() ? 0 : px[0];
  }
  void Fill(uint32_t Color) {
    std::vector<uint32_t> px(64, Color);
    HostBlt(dc_, 0, 0, 8, 8, HostPixels{reinterpret_cast<const uint8_t*>(px.data()), 32, 8, 8, 32}, 0, 0);
  }
  HWND window_ = 0;
  HostDC dc_ = 0;
};

TEST_F(FastDIBDraw, CopiesTopRowFirstForBothRowOrders) {
  for (int32_t height : {3, -3}) {
    TRefPtr<TFastDIB> dib = MakeRef<TFastDIB>();
    ASSERT_TRUE(dib->SetSize(2, height, 24));
    // Image row r (0 the top) holds blue 10 * r + column.
    for (int32_t r = 0; r < 3; ++r) {
      uint8_t* row = dib->Rows[size_t(height > 0 ? 2 - r : r)];
      for (int32_t c = 0; c < 2; ++c) row[c * 3] = uint8_t(10 * r + c);
    }
    Fill(0);
    ASSERT_TRUE(dib->Draw(dc_, 1, 1, 2, 3, 0, 0));
    EXPECT_EQ(At(1, 1), 0u) << height;
    EXPECT_EQ(At(2, 1), 1u) << height;
    EXPECT_EQ(At(1, 3), 20u) << height;
    // A source point inside the image and a cut at the window's edge.
    ASSERT_TRUE(dib->Draw(dc_, 7, 7, 2, 2, 1, 2));
    EXPECT_EQ(At(7, 7), 21u) << height;
  }
  TRefPtr<TFastDIB> dib16 = MakeRef<TFastDIB>();
  ASSERT_TRUE(dib16->SetSize(2, 2, 16));
  EXPECT_FALSE(dib16->Draw(dc_, 0, 0, 2, 2, 0, 0));
  TRefPtr<TFastDIB> empty = MakeRef<TFastDIB>();
  EXPECT_FALSE(empty->Draw(dc_, 0, 0, 2, 2, 0, 0));
}

TEST_F(FastDIBDraw, AlphaBlendsOntoTheWindow) {
  TRefPtr<TFastDIB> dib = MakeRef<TFastDIB>();
  ASSERT_TRUE(dib->SetSize(4, 1, 32));
  // Alpha 128 of colour 255, alpha 128 of colour 0, alpha 0, alpha 255.
  const uint32_t pixels[4] = {0x80FFFFFFu, 0x80000000u, 0x00123456u, 0xFF0A0B0Cu};
  for (int i = 0; i < 4; ++i) dib->Row32(0)[i] = pixels[i];
  Fill(0);
  ASSERT_TRUE(dib->DrawAlpha(dc_, 0, 0, 1, 1, 0, 0));
  EXPECT_EQ(At(0, 0), 0x808080u);
  Fill(0xFFFFFF);
  ASSERT_TRUE(dib->DrawAlpha(dc_, 0, 0, 4, 1, 0, 0));
  EXPECT_EQ(At(1, 0), 0x808080u);
  EXPECT_EQ(At(2, 0), 0xFFFFFFu);
  EXPECT_EQ(At(3, 0), 0x0A0B0Cu);
  // Cut against the DIB: nothing past its right edge.
  Fill(0);
  ASSERT_TRUE(dib->DrawAlpha(dc_, 5, 0, 3, 1, 2, 0));
  EXPECT_EQ(At(6, 0), 0x0A0B0Cu);
  EXPECT_EQ(At(7, 0), 0u);
  EXPECT_FALSE(dib->DrawAlpha(0, 0, 0, 1, 1, 0, 0));
}

TEST_F(FastDIBDraw, ScreenDepthFromTheDisplay) {
  // Headless: a 32-bit screen of 8-bit channels.
  TRefPtr<TFastDIB> dib = MakeRef<TFastDIB>();
  ASSERT_TRUE(dib->SetSize(3, 2, 0));
  EXPECT_EQ(dib->Header.BitCount, 32);
  EXPECT_EQ(GetScreenGreenBits(), 6);
}

// A 16-bit screen on a private X server: DIBs of the screen's depth take its
// 5-6-5 channels, and copies to its windows go through the visual's masks.
TEST(FastDIBDraw16, ScreenOfSixteenBits) {
  testsupport::XvfbServer server;
  std::string error;
  if (!server.Start(64, 64, 16, error)) {
    GTEST_SKIP() << "no X server for this test: " << error;
  }
  ASSERT_TRUE(HostOpenX11Display(server.Display()));
  EXPECT_EQ(HostScreenBitsPerPixel(), 16);
  EXPECT_EQ(GetScreenGreenBits(), 6);
  TRefPtr<TFastDIB> dib = MakeRef<TFastDIB>();
  ASSERT_TRUE(dib->SetSize(3, 2, 0));
  EXPECT_EQ(dib->Header.BitCount, 16);
  EXPECT_EQ(dib->Header.Compression, BI_BITFIELDS);
  EXPECT_EQ(dib->RBits, 5);
  EXPECT_EQ(dib->GBits, 6);
  EXPECT_EQ(dib->BBits, 5);
  uint32_t masks[3];
  std::memcpy(masks, dib->Info.Colors.data(), sizeof masks);
  EXPECT_EQ(masks[0], 63488u);
  EXPECT_EQ(masks[1], 2016u);
  EXPECT_EQ(masks[2], 31u);

  HWND w = HostCreateWindow(u"16", 8, 8, nullptr);
  ASSERT_NE(w, 0u);
  HostShowWindow(w, true);
  HostDC dc = HostGetDC(w);
  TRefPtr<TFastDIB> colours = MakeRef<TFastDIB>();
  ASSERT_TRUE(colours->SetSize(3, 1, 24));
  const uint8_t bgr[9] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  std::memcpy(colours->Rows[0], bgr, 9);
  ASSERT_TRUE(colours->Draw(dc, 0, 0, 3, 1, 0, 0));
  std::vector<uint32_t> px;
  ASSERT_TRUE(HostReadPixels(dc, 0, 0, 3, 1, px));
  EXPECT_EQ(px[0], 0x0000FFu);
  EXPECT_EQ(px[1], 0x00FF00u);
  EXPECT_EQ(px[2], 0xFF0000u);
  HostCloseDisplay();
}

}  // namespace
