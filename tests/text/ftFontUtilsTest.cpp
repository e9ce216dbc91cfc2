/*
 * Checks text measuring, rendering and shadows as the installed font services deliver them.
 * Expected figures come from FreeType called directly, from arithmetic on points and DPI, or from
 * a second rendering of the same text. Text ranges are passed as a first character, counted from
 * 1, and a count. Tests that change process-wide state, such as the DPI override, the environment
 * variable or the installed services object, set it again at their end, because later tests in the
 * same process read it.
 */
#include "text/fonts/ftFontUtils.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>

#include "host/window/HostWindow.h"
#include "imaging/SysBitmap.h"
#include "tests/text/FontTestSupport.h"

namespace {

using fonttest::Font;

class FontServices : public fonttest::PinnedFonts {};

// FreeType's own figures for DejaVu Sans at 16 pixels.
struct TFreeTypeFigures {
  // Whole pixels. Descent is positive below the baseline, the opposite of FreeType's own sign.
  int Ascent = 0, Descent = 0, Width = 0;
};
// Opens a library and face of its own, so the result does not depend on the font services being
// tested. Width adds up advances rounded glyph by glyph, without kerning. The text is read one
// char at a time as a character code, so it has to be plain ASCII.
TFreeTypeFigures FreeTypeFigures(const char* text) {
  TFreeTypeFigures r;
  FT_Library lib;
  FT_Face face;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  EXPECT_EQ(FT_New_Face(lib, fonttest::kDejaVu.c_str(), 0, &face), 0);
  // A width of 0 means the same as the height. 16 pixels is what a 12-point font comes to at 96
  // dpi: 12 * 96 / 72.
  FT_Set_Pixel_Sizes(face, 0, 16);
  r.Ascent = int(face->size->metrics.ascender >> 6);
  // The minus binds before the shift: a descender of -256 becomes 256 and then 4 pixels.
  r.Descent = int(-face->size->metrics.descender >> 6);
  for (const char* p = text; *p; ++p) {
    FT_Load_Glyph(face, FT_Get_Char_Index(face, FT_ULong(*p)), FT_LOAD_DEFAULT);
    // Advances are in 1/64 pixel. Adding 32 first rounds to the nearest pixel: 620 (9.69 pixels)
    // gives 652 >> 6 = 10, where a bare shift would give 9.
    r.Width += int((face->glyph->advance.x + 32) >> 6);
  }
  // The face goes first: closing the library also frees the faces still open in it, which would
  // leave this handle stale.
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return r;
}

TEST_F(FontServices, HelloMatchesFreeType) {
  const TFreeTypeFigures ft = FreeTypeFigures("Hello");
  const TFontParams font = Font(u"DejaVu Sans", 12);
  const TFontMetrics m = FontUtils()->GetFontMetrics(font);
  EXPECT_EQ(m.Ascent, ft.Ascent);
  EXPECT_EQ(m.Descent, ft.Descent);
  EXPECT_EQ(m.Height, ft.Ascent + ft.Descent);
  int32_t l = 0, r = 0;
  const int32_t w = FontUtils()->MeasureText(font, u"Hello", 1, 5, l, r);
  EXPECT_EQ(w - l - r, ft.Width);  // the extent without the overhangs
  // Overhangs come back as zero or negative, so subtracting them above can only widen w, never
  // narrow it.
  EXPECT_LE(l, 0);
  EXPECT_LE(r, 0);
  EXPECT_EQ(FontUtils()->GetTextWidth(font, u"Hello", 1, 5), w);
  TRefPtr<TFTFont> f = CreateFontFromParams(font);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->PixelSize, 16);
}

TEST_F(FontServices, PixelSizesAndRanges) {
  // Sizes are points and may be fractional: 10 points at 120 dpi is 16.67 pixels and becomes 17,
  // while 8.25 points at 96 dpi is exactly 11.
  struct Case {
    float Size;
    int32_t Dpi, Pixels;
  };
  // round(dpi * size / 72), ties to even.
  for (const Case& c : {Case{12, 96, 16}, Case{9, 96, 12}, Case{8.25f, 96, 11}, Case{10, 120, 17}, Case{4.5f, 96, 6},
                        Case{1.5f, 96, 2}, Case{0, 96, 0}})
    EXPECT_EQ(PointsToPixels(c.Size, c.Dpi), c.Pixels) << c.Size << " at " << c.Dpi;
  const TFontParams font = Font(u"DejaVu Sans", 12);
  int32_t l, r;
  // Empty means that a measured width of 0 is expected. A start of 0 or past the last letter is
  // not moved into the text, but a count that runs too far is cut at the end.
  struct Range {
    int32_t First, Count;
    bool Empty;
  };
  for (const Range& rg : {Range{0, 3, true}, Range{6, 1, true}, Range{1, 0, true}, Range{3, -1, true},
                          Range{1, 100, false}, Range{5, 1, false}})
    EXPECT_EQ(FontUtils()->MeasureText(font, u"Hello", rg.First, rg.Count, l, r) == 0, rg.Empty)
        << rg.First << "," << rg.Count;
  EXPECT_EQ(FontUtils()->MeasureText(font, u"Hello", 1, 100, l, r), FontUtils()->MeasureText(font, u"Hello", 1, 5, l, r));
}

TEST_F(FontServices, ScreenDpiFollowsTheWindowsVariableUnlessOverridden) {
  // Text must scale with the windows' controls: REELTUNE_DPI, read as the
  // windows read it, comes before the server's resource; SetScreenDpi still
  // wins (the suite holds it at 96 and lets go of it here).
  SetScreenDpi(0);
  // The baseline is read with neither override nor variable in force, so the refused values below
  // can be compared with whatever DPI this machine reports.
  unsetenv("REELTUNE_DPI");
  int32_t plain = 0, y = 0;
  GetScreenDpi(plain, y);
  const struct {
    const char* Value;
    int32_t Dpi;  // 0: the DPI without the variable
  } cases[] = {{"144", 144}, {"120", 120}, {"144dpi", 0}, {"961", 0}, {"", 0}};
  for (const auto& c : cases) {
    setenv("REELTUNE_DPI", c.Value, 1);
    int32_t x = 0;
    GetScreenDpi(x, y);
    const int32_t want = c.Dpi ? c.Dpi : plain;
    EXPECT_EQ(x, want) << '"' << c.Value << '"';
    EXPECT_EQ(y, want) << '"' << c.Value << '"';
    if (c.Dpi) {
      // An accepted value must give text the same DPI that the windows use, or labels would no
      // longer fit their controls.
      EXPECT_EQ(x, HostGetDpi()) << '"' << c.Value << '"';
    }
  }
  setenv("REELTUNE_DPI", "144", 1);
  // The font is requested while the variable holds 144, so 12 points become 12 * 144 / 72 = 24
  // pixels.
  TRefPtr<TFTFont> f = CreateFontFromParams(Font(u"DejaVu Sans", 12));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->PixelSize, 24);
  // The variable still says 144 here; the explicit setting has to win over it.
  SetScreenDpi(120);
  int32_t x = 0;
  GetScreenDpi(x, y);
  EXPECT_EQ(x, 120);
  // Both the variable and the override outlive this test, so the usual 96 dpi is set again for the
  // tests that follow.
  unsetenv("REELTUNE_DPI");
  SetScreenDpi(96);
}

TEST_F(FontServices, LongFaceNameBecomesArial) {
  // 32 characters is the first length that is replaced; 31 still counts as a name. Comparing
  // pointers works because equal requests yield the same font object.
  const String longName(32, u'Q');
  EXPECT_EQ(CreateFontHandle(longName, 96, 10, 0).get(), CreateFontHandle(u"Arial", 96, 10, 0).get());
  EXPECT_NE(CreateFontHandle(String(31, u'Q'), 96, 10, 0).get(), CreateFontHandle(u"Arial", 96, 10, 0).get());
}

TEST_F(FontServices, RenderSingleColorCarriesCoverageInAlpha) {
  TFontParams font = Font(u"DejaVu Sans", 12);
  font.Color = MakeFColor(200, 10, 20);
  // Text and background colours differ in every channel, so a pixel shows which of the two it was
  // filled from.
  font.Color2 = MakeFColor(1, 2, 3);
  TPoint origin;
  TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(FontUtils()->RenderText(font, u"Hello", 1, 5, origin));
  ASSERT_TRUE(image);
  // The draw rectangle is relative to the text's origin. Its size becomes the image's size and its
  // top left corner the returned origin, which tells a caller where to place the image.
  const TRect rect = static_cast<TFTFontUtils*>(FontUtils())->GetTextDrawRect(font, u"Hello", 1, 5);
  EXPECT_EQ(image->Width(), rect.Width());
  EXPECT_EQ(image->Height(), rect.Height());
  EXPECT_EQ(origin, (TPoint{rect.Left, rect.Top}));
  auto* bitmap = dynamic_cast<TSysBitmap*>(image->GetBitmap());
  ASSERT_TRUE(bitmap);
  ASSERT_EQ(bitmap->BytesPerPixel(), 4);
  int full = 0, clear = 0, partial = 0;
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      // Colours are not blended in this mode. A pixel touched by a glyph holds the full text
      // colour and an untouched one the background colour, while antialiasing shows in the alpha
      // byte alone. The colour comparisons therefore mask alpha out or set it to 0.
      const uint32_t p = bitmap->Row32(y)[x];
      const uint8_t a = AlphaOf(p);
      if (a == 0) {
        ++clear;
        EXPECT_EQ(p, FColorToFColorA(font.Color2, 0));  // background bytes kept
      } else {
        EXPECT_EQ(ClearAlpha(p), ClearAlpha(FColorToFColorA(font.Color, 0)));
        (a == 255 ? full : partial)++;
      }
    }
  EXPECT_GT(full, 20);  // stems and bars
  EXPECT_GT(clear, full);
  // Above the capitals lies background.
  EXPECT_EQ(AlphaOf(bitmap->Row32(0)[0]), 0);
}

TEST_F(FontServices, RenderRangesAndOpaqueBackground) {
  // The last argument selects the opaque form: three bytes per pixel with no alpha, the text drawn
  // over Color2.
  TFontParams font = Font(u"DejaVu Sans", 12, 0, false);
  font.Color = MakeFColor(0, 0, 0);
  font.Color2 = MakeFColor(255, 255, 255);
  TPoint o1, o2, o3;
  TRefPtr<TImage> a = TRefPtr<TImage>::Adopt(FontUtils()->RenderText(font, u"Hello", 1, 5, o1));
  // Rendering takes a start of 0 like a start of 1, unlike MeasureText, which reports 0 for it.
  TRefPtr<TImage> b = TRefPtr<TImage>::Adopt(FontUtils()->RenderText(font, u"Hello", 0, 5, o2));
  TRefPtr<TImage> c = TRefPtr<TImage>::Adopt(FontUtils()->RenderText(font, u"Hello", 1, 99, o3));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->Width(), b->Width());
  EXPECT_EQ(a->Width(), c->Width());
  EXPECT_EQ(o1, o2);
  auto* bitmap = dynamic_cast<TSysBitmap*>(a->GetBitmap());
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->BytesPerPixel(), 3);
  int dark = 0;
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t x = 0; x < bitmap->Width; ++x) dark += bitmap->Row24(y)[x] == MakeFColor(0, 0, 0);
  EXPECT_GT(dark, 20);
  EXPECT_EQ(bitmap->Row24(0)[0], MakeFColor(255, 255, 255));
  // Starts non-zero to show that the origin is cleared even when no image is returned.
  TPoint none{7, 7};
  EXPECT_EQ(FontUtils()->RenderText(font, u"Hello", 6, 1, none), nullptr);
  EXPECT_EQ(none, TPoint{});
}

// A glyph whose box is far larger than the canvas is rendered clipped to
// the canvas (a malformed outline can claim any box): the window shows the
// same coverage as that part of the glyph rendered whole.
TEST_F(FontServices, GlyphsLargerThanTheCanvasAreRenderedClipped) {
  TRefPtr<TFTFont> font = CreateFontHandle(u"DejaVu Sans", 96, 300, 0);  // 400 pixels to the em
  ASSERT_TRUE(font);
  const uint32_t glyph = font->GlyphIndex(u'W');
  TCoverageCanvas whole(700, 500), window(48, 40);
  // The x position is in 1/64 pixel and the baseline in whole pixels. Here x is 5 pixels plus
  // 17/64; the window's call moves it by whole pixels and keeps the 17, since another fraction
  // would change the antialiasing and the comparison would fail.
  DrawGlyphCoverage(font.get(), glyph, 5 * 64 + 17, 420, whole);
  // The window's origin lies at (120, 210) of the whole canvas.
  DrawGlyphCoverage(font.get(), glyph, (5 - 120) * 64 + 17, 420 - 210, window);
  int inked = 0, differ = 0;
  for (int32_t y = 0; y < window.Height; ++y)
    for (int32_t x = 0; x < window.Width; ++x) {
      // Coverage is one byte per pixel, row after row. Window pixel (0, 0) matches index 210 * 700
      // + 120 = 147120 of the whole canvas.
      const uint8_t a = window.Pixels[size_t(y * window.Width + x)];
      const uint8_t b = whole.Pixels[size_t((y + 210) * whole.Width + x + 120)];
      inked += b > 0;
      differ += a != b;
    }
  // Without enough ink in the compared area, two blank canvases would pass as equal.
  EXPECT_GT(inked, 100);
  EXPECT_EQ(differ, 0);
}

TEST_F(FontServices, DrawRectWithUnderline) {
  TFontParams font = Font(u"DejaVu Sans", 12);
  auto* utils = static_cast<TFTFontUtils*>(FontUtils());
  const TRect plain = utils->GetTextDrawRect(font, u"Hello", 1, 5);
  const TTextExtentInfo info = MeasureTextInfoOf(font, u"Hello", 1, 5);
  EXPECT_EQ(plain.Right, info.InnerWidth + 1);
  EXPECT_EQ(plain.Bottom, info.Height);
  font.Style = fsUnderline;
  int32_t pos, thick;
  utils->GetUnderlineMetrics(font, pos, thick);
  EXPECT_LT(pos, 0);
  EXPECT_GE(thick, 1);
  const TRect under = utils->GetTextDrawRect(font, u"Hello", 1, 5);
  // Positions below the baseline are negative, so subtracting pos moves down. With an ascent of
  // 15, a position of -4 and a thickness of 1, the line ends at 20 and stretches a rectangle 19
  // high; a line that ends higher leaves the height alone.
  EXPECT_EQ(under.Bottom, std::max(info.Height, info.Ascent - pos + thick));
  TPoint origin;
  TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(utils->RenderText(font, u"Hello", 1, 5, origin));
  ASSERT_TRUE(image);
  // The underline row is fully covered across the text.
  auto* bitmap = dynamic_cast<TSysBitmap*>(image->GetBitmap());
  const int32_t row = info.Ascent - pos;
  ASSERT_LT(row, bitmap->Height);
  EXPECT_EQ(AlphaOf(bitmap->Row32(row)[bitmap->Width / 2]), 255);
}

TEST_F(FontServices, ManyLiveDibsSwitchToPlainBitmaps) {
  // Holding the references keeps the instance counter up; the loop stops once it reaches 201.
  std::vector<TRefPtr<TCountDib>> held;
  while (CountDibInstances.load() <= 200) held.push_back(MakeRef<TCountDib>());
  TPoint origin;
  TRefPtr<TImage> image =
      TRefPtr<TImage>::Adopt(FontUtils()->RenderText(Font(u"DejaVu Sans", 12), u"Hi", 1, 2, origin));
  ASSERT_TRUE(image);
  const int32_t live = CountDibInstances.load();
  EXPECT_EQ(live, int32_t(held.size()));  // the rendering's own DIB is gone
  EXPECT_NE(dynamic_cast<TSysDirectWrapper*>(image->GetBitmap()), nullptr);
}

TEST_F(FontServices, DefaultFonts) {
  TFontParams f;
  FontUtils()->GetDefaultFont(f);
  EXPECT_FALSE(f.Name.empty());
  EXPECT_TRUE(f.SingleColor);
  const TFontParams message = GetSystemMessageFont();
  EXPECT_FALSE(message.SingleColor);
  EXPECT_EQ(message.Color2, MakeFColor(240, 240, 240));
}

TEST_F(FontServices, Shadows) {
  TTextShadow plain, strong;
  InitTextShadow(plain);
  InitTextShadow(strong);
  plain.Font = strong.Font = Font(u"DejaVu Sans", 12);
  strong.Strong = true;
  SetTextShadowText(plain, u"Hello");
  SetTextShadowText(strong, u"Hello");
  ASSERT_TRUE(plain.Image && strong.Image);
  // A strong shadow's image starts one pixel further right and one pixel higher than a plain
  // one's.
  EXPECT_EQ(strong.Offset.X - plain.Offset.X, 1);
  EXPECT_EQ(strong.Offset.Y - plain.Offset.Y, -1);
  TPoint origin;
  TRefPtr<TImage> text = TRefPtr<TImage>::Adopt(FontUtils()->RenderText(plain.Font, u"Hello", 1, 5, origin));
  EXPECT_EQ(plain.Image->Width(), text->Width() + 8);
  // The shadow image is 8 pixels wider than the text and starts 3 to its left, which leaves 5 on
  // the right. At the top it starts 5 pixels above the text.
  EXPECT_EQ(plain.Offset, (TPoint{origin.X - 3, origin.Y - 5}));
  EXPECT_EQ(plain.TextWidth, FontUtils()->GetTextWidth(plain.Font, u"Hello", 1, 5));
  // A rectangle smaller than the text puts the origin left of and above it.
  const TPoint o = GetTextShadowOrigin(plain, TRect{10, 10, 12, 12});
  EXPECT_LT(o.X, 10);
  EXPECT_LT(o.Y, 10);
  // The text is centred in the rectangle, then shifted by the shadow's offset. For a text 40 wide
  // in this rectangle of width 2, (2 - 40) / 2 = -19 puts the text at -9.
  EXPECT_EQ(o.X, 10 + (2 - plain.TextWidth) / 2 + plain.Offset.X);
  // The same text again changes nothing; an empty text releases the image.
  TImage* before = plain.Image;
  SetTextShadowText(plain, u"Hello");
  EXPECT_EQ(plain.Image, before);
  // Initialising doubles as the reset: the image pointer and the metrics return to their empty
  // values.
  InitTextShadow(plain);
  InitTextShadow(strong);
  EXPECT_EQ(plain.Image, nullptr);
  EXPECT_EQ(plain.Metrics, TFontMetrics{});
}

TEST(TextShadowBlur, SoftenAndTint) {
  TRefPtr<TDirectBitmap> b = MakeRef<TDirectBitmap>(3, 2, PixelFormatForBits(32));
  b->Rows32[0] = {0xFF000000u, 0x00000000u, 0xFF0000FFu};
  b->Rows32[1] = {0x00000000u, 0x00000000u, 0x00000000u};
  // Averages are taken per channel and round down: FF with 00 gives 7F, and 7F with 00 gives 3F.
  // The last column has no right neighbour and the top row none above it, so each skips that pass.
  SoftenBitmap(b.get());
  // Horizontal: x := avg(x, x + 1) left to right; vertical: row y + 1 :=
  // avg(row y + 1, row y) bottom up.
  EXPECT_EQ(b->Rows32[0], (std::vector<uint32_t>{0x7F000000u, 0x7F00007Fu, 0xFF0000FFu}));
  EXPECT_EQ(b->Rows32[1], (std::vector<uint32_t>{0x3F000000u, 0x3F00003Fu, 0x7F00007Fu}));
  // Tinting replaces the three colour bytes and keeps alpha, so 7F00007F becomes 7F010203.
  TintBitmapRGB(b.get(), MakeFColor(1, 2, 3));
  EXPECT_EQ(b->Rows32[0][0], 0x7F010203u);
  EXPECT_EQ(b->Rows32[1][2], 0x7F010203u);
}

TEST(FontUtilsSlot, NilServicesGiveEmptyResults) {
  TPoint origin{3, 3};
  TFontUtils* saved = FontUtils();
  // Taken before the slot is emptied, because the same object is installed again below and has to
  // be alive then.
  TRefObject::AddRef(saved);
  SetFontUtils(nullptr);
  EXPECT_EQ(RenderTextBitmap(TFontParams{}, u"x", 1, 1, origin), nullptr);
  EXPECT_EQ(origin, TPoint{});
  SetFontUtils(saved);
}

}  // namespace
