// A font whose metrics claim far more than its glyphs ink (an ascent and an
// advance of about 2^20 pixels at the size drawn) must not size the text's
// canvas: the canvas shrinks to the ink, and text whose ink itself is too
// large is refused with a log line. The font is made here, byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log/tqLog.h"
#include "imaging/SysBitmap.h"
#include "tests/text/FontTestSupport.h"

namespace {

using fonttest::Font;

struct TBytes {
  std::string B;
  void U16(uint32_t v) { B += char(v >> 8), B += char(v); }
  void U32(uint32_t v) { U16(v >> 16), U16(v & 0xFFFF); }
  void Zeros(size_t n) { B.append(n, '\0'); }
};

// A TrueType font of two glyphs: .notdef (empty) and a 4 x 4 unit square for
// "A" to "Z", at 16 units to the em, with an ascent and advances of 32767
// units: at 512 pixels to the em each claims 2^20 pixels, while the square
// inks 128 x 128.
std::string HugeMetricsFont() {
  TBytes head, hhea, maxp, hmtx, glyf, loca, cmap, name, post;
  head.U32(0x00010000), head.U32(0x00010000), head.U32(0), head.U32(0x5F0F3CF5);
  head.U16(0x000B), head.U16(16), head.Zeros(16);
  head.U16(0), head.U16(0), head.U16(4), head.U16(4);  // xMin yMin xMax yMax
  head.U16(0), head.U16(8), head.U16(2), head.U16(0), head.U16(0);
  hhea.U32(0x00010000), hhea.U16(32767), hhea.U16(0), hhea.U16(0), hhea.U16(32767);
  hhea.U16(0), hhea.U16(0), hhea.U16(4), hhea.U16(1), hhea.U16(0), hhea.U16(0), hhea.Zeros(8);
  hhea.U16(0), hhea.U16(2);
  maxp.U32(0x00010000), maxp.U16(2), maxp.U16(4), maxp.U16(1), maxp.U16(0), maxp.U16(0), maxp.U16(2);
  maxp.Zeros(18);
  for (int g = 0; g < 2; ++g) hmtx.U16(32767), hmtx.U16(0);
  glyf.U16(1), glyf.U16(0), glyf.U16(0), glyf.U16(4), glyf.U16(4);  // one contour, its box
  glyf.U16(3), glyf.U16(0);                                          // last point, no instructions
  glyf.B += std::string(4, '\x01');                                  // on-curve, long coordinates
  for (uint32_t dx : {0u, 0u, 4u, 0u}) glyf.U16(dx);
  for (uint32_t dy : {0u, 4u, 0u, 0xFFFCu}) glyf.U16(dy);
  glyf.Zeros(glyf.B.size() % 4 ? 4 - glyf.B.size() % 4 : 0);
  loca.U16(0), loca.U16(0), loca.U16(uint32_t(glyf.B.size() / 2)), loca.U16(0);
  cmap.U16(0), cmap.U16(1), cmap.U16(3), cmap.U16(1), cmap.U32(12);
  cmap.U16(4), cmap.U16(32), cmap.U16(0), cmap.U16(4), cmap.U16(4), cmap.U16(1), cmap.U16(0);
  cmap.U16(0x5A), cmap.U16(0xFFFF), cmap.U16(0), cmap.U16(0x41), cmap.U16(0xFFFF);
  cmap.U16(0x10000 - 64), cmap.U16(1), cmap.U16(0), cmap.U16(0);
  const std::vector<std::pair<uint32_t, std::string>> names = {{1, "Huge Metrics"}, {2, "Regular"}, {4, "Huge Metrics"}};
  name.U16(0), name.U16(uint32_t(names.size())), name.U16(uint32_t(6 + 12 * names.size()));
  TBytes strings;
  for (const auto& [id, text] : names) {
    name.U16(3), name.U16(1), name.U16(0x409), name.U16(id), name.U16(uint32_t(2 * text.size()));
    name.U16(uint32_t(strings.B.size()));
    for (char c : text) strings.U16(uint8_t(c));
  }
  name.B += strings.B;
  post.U32(0x00030000), post.U32(0), post.U16(0xFFFE), post.U16(1), post.Zeros(20);

  const std::vector<std::pair<const char*, std::string*>> tables = {
      {"cmap", &cmap.B}, {"glyf", &glyf.B}, {"head", &head.B}, {"hhea", &hhea.B}, {"hmtx", &hmtx.B},
      {"loca", &loca.B}, {"maxp", &maxp.B}, {"name", &name.B}, {"post", &post.B}};
  TBytes font;
  font.U32(0x00010000), font.U16(uint32_t(tables.size())), font.U16(128), font.U16(3);
  font.U16(uint32_t(16 * tables.size() - 128));
  uint32_t offset = uint32_t(12 + 16 * tables.size());
  std::string body;
  for (const auto& [tag, data] : tables) {
    std::string padded = *data;
    padded.append((4 - padded.size() % 4) % 4, '\0');
    uint32_t sum = 0;
    for (size_t i = 0; i < padded.size(); i += 4)
      sum += uint32_t(uint8_t(padded[i])) << 24 | uint32_t(uint8_t(padded[i + 1])) << 16 |
             uint32_t(uint8_t(padded[i + 2])) << 8 | uint8_t(padded[i + 3]);
    font.B += tag;
    font.U32(sum), font.U32(offset), font.U32(uint32_t(data->size()));
    offset += uint32_t(padded.size());
    body += padded;
  }
  return font.B + body;
}

class FontCanvasBound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Path = "huge-metrics.ttf";
    FILE* f = std::fopen(Path.c_str(), "wb");
    ASSERT_TRUE(f);
    const std::string bytes = HugeMetricsFont();
    ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    char* real = realpath(Path.c_str(), nullptr);
    ASSERT_TRUE(real);
    Path = real;
    std::free(real);
    SetScreenDpi(96);
    ASSERT_TRUE(UsePrivateFontFiles({fonttest::kDejaVu, Path}));
    InstallFontServices();
  }
  static void TearDownTestSuite() {
    UsePrivateFontFiles({});
    SetScreenDpi(0);
  }
  static inline std::string Path;
};

TEST_F(FontCanvasBound, MetricsClaimingMillionsOfPixelsGiveTheInkOrARefusal) {
  const TFontParams font = Font(u"Huge Metrics", 384);  // 512 pixels to the em at 96 dpi
  TRefPtr<TFTFont> ft = CreateFontFromParams(font);
  ASSERT_TRUE(ft);
  ASSERT_GE(ft->Ascent, 1000000) << "the made font must claim its huge ascent";
  std::vector<String> log;
  SetDebugOutputSink([&](const String& s) { log.push_back(s); });
  // One glyph: the canvas is its 128 x 128 ink and a pixel or two around it,
  // placed where the metrics' canvas would have it.
  {
    TRefPtr<TShapedTextElement> e = MakeRef<TShapedTextElement>(font, tdNone);
    e->InsertText(1, u"A", 1, 1);
    TPoint origin;
    TRefPtr<TBitmap> bitmap = TRefPtr<TBitmap>::Adopt(e->RenderBitmap(font, origin));
    ASSERT_TRUE(bitmap);
    EXPECT_GE(bitmap->Width, 128);
    EXPECT_LE(bitmap->Width, 140);
    EXPECT_GE(bitmap->Height, 128);
    EXPECT_LE(bitmap->Height, 140);
    // The square stands on the baseline, 2^20 pixels below the top.
    EXPECT_GT(origin.Y, ft->Ascent - 140);
    EXPECT_LT(origin.Y, ft->Ascent - 120);
    auto* sys = dynamic_cast<TSysBitmap*>(bitmap.get());
    ASSERT_TRUE(sys);
    int ink = 0;
    for (int32_t y = 0; y < sys->Height; ++y)
      for (int32_t x = 0; x < sys->Width; ++x) ink += (sys->Row32(y)[x] >> 24) == 255;
    EXPECT_GT(ink, 120 * 120);
  }
  EXPECT_TRUE(log.empty());
  // Two glyphs 2^20 pixels apart: their ink alone is past any canvas.
  {
    TRefPtr<TShapedTextElement> e = MakeRef<TShapedTextElement>(font, tdNone);
    e->InsertText(1, u"AB", 1, 2);
    TPoint origin;
    EXPECT_EQ(nullptr, e->RenderBitmap(font, origin));
  }
  SetDebugOutputSink(nullptr);
  ASSERT_EQ(1u, log.size());
  EXPECT_NE(String::npos, log[0].find(u"not drawn")) << UnicodeToUtf8(log[0]);
}

}  // namespace
