/*
 * Checks how colours, text styles, frame states and scale factors are derived from a styles store.
 * Each test parses a store from the built-in stream or from a short literal, hands it to a
 * TColorStyles or TControlStyles, and compares the fields with literal colours or with the store's
 * own answers. The last test asks for the shared set of a theme instead, so it has to reset the
 * unit around its checks.
 */
#include "controls/tqFrameControlStyles.h"

#include <gtest/gtest.h>

#include <string>

#include "core/io/zqFileStream.h"
#include "imaging/tqBitmap.h"

namespace {

// Puts alpha in the top byte, so Rgb(0xC3C3C3) is 0xFFC3C3C3. A value above 24 bits would run into
// the alpha.
TFColorA Rgb(uint32_t rgb, uint32_t alpha = 255) { return alpha << 24 | rgb; }

// Any theme but stDarkTheme reads the light section.
TRefPtr<TStylesStore> BuiltInStore(int32_t theme) {
  TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(OpenStreamByName(kBuiltInStylesName));
  return MakeRef<TStylesStore>(stream.get(), theme == stDarkTheme ? u"darkcolors" : u"lightcolors");
}

}  // namespace

TEST(ColorStyles, FieldsOfBothThemes) {
  TRefPtr<TStylesStore> light = BuiltInStore(stLightTheme);
  TRefPtr<TStylesStore> dark = BuiltInStore(stDarkTheme);
  auto l = MakeRef<TColorStyles>(light.get(), 1.0f);
  auto d = MakeRef<TColorStyles>(dark.get(), 1.0f);

  EXPECT_EQ(l->HotFill, Rgb(0xC3C3C3));  // level 0.2: 240 + round(-44.8)
  // A negative level runs past the ramp's start, away from its end: 56 - 37 = 19 = 0x13.
  EXPECT_EQ(d->HotFill, Rgb(0x131313));  // level -0.2: 56 + round(-36.8)
  // Dark: the middle of the ramp; light: the selection 96/256 of the way to
  // the default fill (#1080C0 towards #F0F0F0).
  EXPECT_EQ(d->SelBlendFill, Rgb(0x949494));
  // Per channel: 16 + 224 * 96 / 256 = 100 (0x64), 128 + 112 * 96 / 256 = 170 (0xAA), 192 + 48 *
  // 96 / 256 = 210 (0xD2).
  EXPECT_EQ(l->SelBlendFill, Rgb(0x64AAD2));

  EXPECT_EQ(l->DefState, light->GetStyleState(u"default", u"def", 1));
  EXPECT_EQ(l->SelState, light->GetStyleState(u"txt", u"sel", 1));
  EXPECT_EQ(l->DefFill, Rgb(0xF0F0F0));
  EXPECT_EQ(l->DefColor, Rgb(0x101010));
  EXPECT_EQ(l->TxtFill, light->LevelColor(-0.1));
  EXPECT_EQ(l->TxtFrameColor, light->LevelColor(0.8));
  EXPECT_EQ(l->SelFill, Rgb(0x1080C0));
  EXPECT_EQ(l->SelColor, Rgb(0xF0F0F0));
  EXPECT_EQ(l->InfoFill, Rgb(0xFFFFE0));
  EXPECT_EQ(l->DlgFill, Rgb(0xFBFBFB));
  EXPECT_EQ(l->Light3D, light->LevelColor(0.8));
  EXPECT_EQ(l->DkShadow3D, light->LevelColor(0.3));
  EXPECT_EQ(d->SelFill, Rgb(0x0078D7));
  EXPECT_TRUE(d->IsDark());
  EXPECT_FALSE(l->IsDark());

  // Dialog and dimmed texts: the selection fill toned towards the text
  // colour; the dialog text stands on the dialog fill.
  const TFColor muted = MakeFColor(0x10 + (0x10 - 0x10) * 96 / 256, 0x80 + (0x10 - 0x80) * 96 / 256,
                                   0xC0 + (0x10 - 0xC0) * 96 / 256);
  // The expected colour works out as red 0x10, green 128 - 42 = 0x56 and blue 192 - 66 = 0x7E.
  EXPECT_EQ(l->DlgFont.Color, muted);
  EXPECT_EQ(l->DimFont.Color, muted);
  EXPECT_EQ(l->DlgFont.Color2, FColorAToFColor(l->DlgFill));
  EXPECT_EQ(l->DimFont.Color2, l->DefFont.Color2);
  // The plain style name resolves to the section carrying the theme's prefix.
  EXPECT_EQ(l->FindStyle(u"btn")->Section, light->FindStyleSection(u"light_btn"));
}

TEST(ColorStyles, ThreeDColoursDefaultToTheFrameColour) {
  // Only 3DShadow is given, so the other 3D colours must come from fallbacks.
  TRefPtr<TStringStream> text = MakeRef<TStringStream>("[lightcolors]\nmin=#FFFFFF\nmax=#000000\n3DShadow=#112233\n");
  auto store = MakeRef<TStylesStore>(text.get(), u"lightcolors");
  auto styles = MakeRef<TColorStyles>(store.get(), 1.0f);
  EXPECT_EQ(styles->Shadow3D, Rgb(0x112233));
  EXPECT_EQ(styles->Light3D, styles->DefColor);
  EXPECT_EQ(styles->HiLight3D, Rgb(0x000000));
}

TEST(ControlStyles, ScaleComesFromTheDevicesPixelsPerInch) {
  TRefPtr<TStylesStore> store = BuiltInStore(stLightTheme);
  auto styles = MakeRef<TControlStyles>(store.get(), 144, 120);
  // 144 / 96 and 120 / 96 are exact in binary, so plain equality is enough.
  EXPECT_EQ(styles->ScaleX, 1.5);
  EXPECT_EQ(styles->ScaleY, 1.25);
  // The states first read unbound were taken over for the window's scale.
  EXPECT_EQ(styles->DefState->Scale, 1.5f);
  EXPECT_EQ(store->GetStyleState(u"default", u"def", 1.5f), styles->DefState);
  EXPECT_EQ(store->GetStyleState(u"default", u"def", 0), styles->DefState);
  // Counted after both lookups, so a state added by either of them would show here.
  EXPECT_EQ(store->States.size(), 5u);
}

TEST(ControlStyles, CheckerIsMadeOnceInTheTextColour) {
  TRefPtr<TStylesStore> store = BuiltInStore(stDarkTheme);
  auto styles = MakeRef<TControlStyles>(store.get(), 96, 96);
  TImage* checker = styles->GetChecker();
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(styles->GetChecker(), checker);
  ASSERT_EQ(checker->Width(), 32);
  ASSERT_EQ(checker->Height(), 32);
  TDirectBitmap* bitmap = checker->GetDirectBitmap();
  EXPECT_TRUE(bitmap->PixelFormat->HasAlpha);
  // Pixels whose row and column add up to an even number are set, the odd ones stay fully
  // transparent: 5 + 3 is set, 31 + 30 is not.
  EXPECT_EQ(bitmap->Rows32[0][0], store->MaxColor);
  EXPECT_EQ(bitmap->Rows32[5][3], store->MaxColor);
  EXPECT_EQ(bitmap->Rows32[0][1], 0u);
  EXPECT_EQ(bitmap->Rows32[31][30], 0u);
}

TEST(ControlStyles, OneSetPerThemeKeepsTheFirstWindowsScale) {
  // A set kept from an earlier caller would come back with that caller's scale and upset the
  // ScaleX checks.
  DoneControlStylesUnit();
  TControlStyles* first = GetThemeControlStyles(stLightTheme, 96, 96);
  ASSERT_NE(first, nullptr);
  TControlStyles* second = GetThemeControlStyles(stLightTheme, 144, 144);
  EXPECT_EQ(second, first);
  // 144 pixels per inch would give 1.5; the set made first wins.
  EXPECT_EQ(second->ScaleX, 1.0);
  TControlStyles* dark = GetThemeControlStyles(stDarkTheme, 144, 144);
  ASSERT_NE(dark, nullptr);
  EXPECT_NE(dark, first);
  EXPECT_EQ(dark->ScaleX, 1.5);
  EXPECT_TRUE(dark->IsDark());
  EXPECT_EQ(GetThemeControlStyles(5, 96, 96), nullptr);
  FreeThemeControlStyles();
  DoneControlStylesUnit();
}
