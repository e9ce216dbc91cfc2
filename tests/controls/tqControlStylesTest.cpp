#include "controls/tqControlStyles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/io/zqFileStream.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr TFColorA kDefault = 0x12345678u;

TFColorA Rgb(uint32_t rgb, uint32_t alpha = 255) { return alpha << 24 | rgb; }

// The built-in text as the program carries it.
std::string BuiltInText() {
  TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(OpenStreamByName(kBuiltInStylesName));
  EXPECT_TRUE(stream) << "the built-in styles text is not in the program";
  if (!stream) return std::string();
  std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
  stream->Read(bytes.data(), static_cast<int32_t>(bytes.size()), static_cast<int32_t>(bytes.size()));
  return bytes;
}

TRefPtr<TStylesStore> StoreOf(const std::string& text, int32_t theme) {
  return MakeRef<TStylesStore>(TByteString::FromUtf8(text), theme == stDarkTheme ? u"darkcolors" : u"lightcolors");
}

TRefPtr<TStylesStore> BuiltInStore(int32_t theme) { return StoreOf(BuiltInText(), theme); }

TRefPtr<TStylesStore> FixtureStore(const char* name, int32_t theme) {
  const std::string path = std::string(REELTUNE_STYLES_FIXTURES) + "/" + name;
  TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(OpenStreamByName(Utf8ToUnicode(path)));
  EXPECT_TRUE(stream) << path;
  return MakeRef<TStylesStore>(stream.get(), theme == stDarkTheme ? u"darkcolors" : u"lightcolors");
}

TImage* ImageOf(int32_t width, int32_t height, TPixelFormat* format, const std::vector<uint32_t>& pixels) {
  auto* bitmap = new TDirectBitmap(width, height, format);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t p = pixels[static_cast<size_t>(y * width + x)];
      if (format->BytesPerPixel == 4)
        bitmap->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)] = p;
      else
        bitmap->Rows24[static_cast<size_t>(y)][static_cast<size_t>(x)] = FColorAToFColor(p);
    }
  return CreateImageFromBitmap(bitmap, true, String());
}

uint32_t PixelOf(TImage* image, int32_t x, int32_t y) {
  TDirectBitmap* bitmap = image->GetDirectBitmap();
  if (bitmap->BytesPerPixel() == 4) return bitmap->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)];
  return FColorToFColorA(bitmap->Rows24[static_cast<size_t>(y)][static_cast<size_t>(x)], 255);
}

// Captures the debug log while it lives.
struct LogCapture {
  std::vector<String> Lines;
  LogCapture() {
    TLog* log = new TLog();
    log->Output = [this](const String& s) { Lines.push_back(s); };
    SetDebugLog(log);
  }
  ~LogCapture() { SetDefaultDebugLog(); }
};

// Every test of the per-process stores starts and ends with none of them and
// with the look-up in a folder of its own.
class StylesLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    DoneControlStylesUnit();
    unsetenv("TQROOT");
    folder = testsupport::MakeTempDir("program");
    SetStylesProgramFolder(Utf8ToUnicode(folder));
  }
  void TearDown() override {
    DoneControlStylesUnit();
    SetStylesProgramFolder(String());
    unsetenv("TQROOT");
  }
  // A styles text whose light "min" tells which copy was read.
  static std::string TextWithMin(const std::string& min) { return "[lightcolors]\nmin=" + min + "\nmax=#101010\n"; }

  std::string folder;
};

}  // namespace

// ---------------------------------------------------------------------------
// Colours

TEST(StylesStore, LevelsOfBothThemes) {
  struct Case {
    int32_t theme;
    double level;
    TFColorA expected;
  };
  const Case cases[] = {
      {stLightTheme, 0.5, Rgb(0x808080)},   // 240 + round(-112)
      {stDarkTheme, 0.5, Rgb(0x949494)},    // 56 + round(92)
      {stLightTheme, -0.05, Rgb(0xFBFBFB)},  // extrapolated: 240 + round(11.2)
      {stLightTheme, 1.2, Rgb(0x000000)},   // clamped below
      {stDarkTheme, 1.2, Rgb(0xFFFFFF)},    // clamped above
      {stLightTheme, 0, Rgb(0xF0F0F0)},
      {stLightTheme, 1, Rgb(0x101010)},
  };
  TRefPtr<TStylesStore> stores[2] = {BuiltInStore(stLightTheme), BuiltInStore(stDarkTheme)};
  for (const Case& c : cases)
    EXPECT_EQ(stores[c.theme]->LevelColor(c.level), c.expected) << "theme " << c.theme << " level " << c.level;
  EXPECT_FALSE(stores[stLightTheme]->IsDark);
  EXPECT_TRUE(stores[stDarkTheme]->IsDark);
  EXPECT_EQ(stores[stDarkTheme]->Levels[0], Rgb(0x383838));
  EXPECT_EQ(stores[stDarkTheme]->Levels[255], Rgb(0xF0F0F0));
  EXPECT_EQ(stores[stLightTheme]->Levels[128], stores[stLightTheme]->LevelColor(128 / 255.0));
}

TEST(StylesStore, ColourValues) {
  TRefPtr<TStylesStore> dark = BuiltInStore(stDarkTheme);
  struct Case {
    const char16_t* value;
    TFColorA expected;
  };
  const Case cases[] = {
      {u"selfone", Rgb(0x0078D7)},  // a key of the colour section
      {u"0.4", dark->LevelColor(0.4)},
      {u"ScrollDef", dark->LevelColor(0.3)},  // a key whose value is a level
      {u"#FF0000", Rgb(0xFF0000)},
      {u"#FF0000,128", Rgb(0xFF0000, 128)},
      {u"#ff0000 , 0", Rgb(0xFF0000, 0)},
      {u"  -0.05  ", dark->LevelColor(-0.05)},
      {u"", kDefault},
      {u"#FF00", kDefault},
      {u"#FF0000,256", kDefault},
      {u"#FF0000,", kDefault},
      {u"#GG0000", kDefault},
      {u"#FF0000 red", kDefault},
      {u"1.", kDefault},
      {u".5", kDefault},
      {u"1e3", kDefault},
      {u"nosuchcolour", kDefault},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dark->GetColor(c.value, kDefault), c.expected) << UnicodeToUtf8(c.value);
    EXPECT_EQ(dark->ParseColor(c.value, kDefault), c.expected) << UnicodeToUtf8(c.value);
  }
  // GetColor reads a key's value; ParseColor takes the text as the value.
  EXPECT_EQ(dark->GetColor(u"min", kDefault), Rgb(0x383838));
  EXPECT_EQ(dark->ParseColor(u"#123456", kDefault), Rgb(0x123456));
}

TEST(StylesStore, HandEditedTextFallsBackWhereItIsBroken) {
  TRefPtr<TStylesStore> store = FixtureStore("edited-styles.txt", stLightTheme);
  // An indented line starting with ";" is a comment: min is the later key.
  EXPECT_EQ(store->MinColor, Rgb(0xF0F0F0));
  // A ";" after a value belongs to the value, which is then no colour: max
  // takes its default, black.
  EXPECT_EQ(store->MaxColor, Rgb(0x000000));
  // Colour names that lead back to themselves end in the caller's default.
  EXPECT_EQ(store->GetColor(u"selfone", kDefault), kDefault);
  EXPECT_EQ(store->GetColor(u"ring2", kDefault), kDefault);
  EXPECT_EQ(store->ParseColor(u"ring1", kDefault), kDefault);
  // A state naming such a colour takes the state's own default.
  TStyleState* hot = store->GetStyleState(u"default", u"hot", 1);
  EXPECT_EQ(hot->Color, store->TextColor);
  EXPECT_EQ(hot->Fill, store->LevelColor(0.2));
  EXPECT_EQ(store->GetStyleState(u"txt", u"sel", 1)->Fill, store->FillColor);
}

// ---------------------------------------------------------------------------
// Sections and states

TEST(StylesStore, StatesResolveThroughReferencesAndFallBacks) {
  TRefPtr<TStylesStore> light = BuiltInStore(stLightTheme);
  TRefPtr<TStylesStore> dark = BuiltInStore(stDarkTheme);
  // A key of the state's name refers to another section's object.
  EXPECT_EQ(dark->GetStyleState(u"radiobtn", u"press", 1), dark->GetStyleState(u"radiobtn", u"hot", 1));
  EXPECT_EQ(dark->GetStyleState(u"radiobtn", u"press", 1)->Color, Rgb(0x0078D7));
  // A state the section lacks comes from "default", then from its "def".
  EXPECT_EQ(dark->GetStyleState(u"scroll", u"focused", 1), dark->GetStyleState(u"default", u"focused", 1));
  EXPECT_EQ(dark->GetStyleState(u"edit", u"nosuchstate", 1)->Object, dark->DefObject);
  EXPECT_EQ(dark->GetStyleState(u"nosuchcontrol", u"hot", 1), dark->GetStyleState(u"default", u"hot", 1));
  // The light theme's buttons have sections of their own.
  EXPECT_EQ(light->FindStyleSection(u"btn"), TIniFile::FindSection(light->Doc.get(), u"light_btn"));
  EXPECT_EQ(light->FindStyleSection(u"SPDBTN"), TIniFile::FindSection(light->Doc.get(), u"light_spdbtn"));
  EXPECT_EQ(dark->FindStyleSection(u"btn"), TIniFile::FindSection(dark->Doc.get(), u"btn"));
  EXPECT_EQ(light->FindStyleSection(u"scroll"), TIniFile::FindSection(light->Doc.get(), u"scroll"));
  EXPECT_EQ(light->FindStyleSection(u""), light->DefaultSection);
  // The light speed button refers its states to the light button's.
  EXPECT_EQ(light->GetStyleState(u"spdbtn", u"hot", 1), light->GetStyleState(u"light_btn", u"hot", 1));
  EXPECT_EQ(light->GetStyleState(u"spdbtn", u"hot", 1)->Fill, Rgb(0xE5F1FB));
  // A dark button has no states of its own: "default" answers.
  EXPECT_EQ(dark->GetStyleState(u"btn", u"down", 1), dark->GetStyleState(u"default", u"down", 1));
  // Items keep their section and hand out its states.
  TStyleItem* item = light->GetItem(u"btn");
  EXPECT_EQ(item, light->GetItem(u"btn"));
  EXPECT_EQ(item->Section, light->FindStyleSection(u"btn"));
  EXPECT_EQ(item->GetState(u"down", 1), light->GetStyleState(u"light_btn", u"down", 1));
}

TEST(StylesStore, StateValuesComeFromTheirObject) {
  TRefPtr<TStylesStore> light = BuiltInStore(stLightTheme);
  TStyleState* hot = light->GetStyleState(u"default", u"hot", 1);
  EXPECT_EQ(hot->Fill, light->LevelColor(0.2));
  EXPECT_EQ(hot->Color, Rgb(0x1080C0));
  EXPECT_EQ(hot->FrameColor, hot->Color);
  EXPECT_EQ(hot->FrameWidth(), 2);
  EXPECT_EQ(hot->Radius(), 3);
  EXPECT_TRUE(hot->Font.SingleColor);
  EXPECT_EQ(hot->Font.Color, FColorAToFColor(hot->Color));
  EXPECT_EQ(hot->Font.Color2, FColorAToFColor(hot->Fill));
  // framecolor apart from the text colour.
  TStyleState* txt = light->GetStyleState(u"txt", u"def", 1);
  EXPECT_EQ(txt->FrameColor, light->LevelColor(0.8));
  EXPECT_EQ(txt->Color, light->LevelColor(1));
  // Keys left out take the store's defaults.
  TStyleState* focused = light->GetStyleState(u"default", u"focused", 1);
  EXPECT_EQ(focused->Fill, light->FillColor);
  EXPECT_EQ(light->GetStyleState(u"checkbox", u"def", 1)->FrameWidth(), 1.5);
  EXPECT_EQ(light->GetStyleState(u"default", u"info", 1)->Kind, skBox);

  TRefPtr<TStylesStore> patch = StoreOf("[x]\nobject def\n  typ=9Patch\n  frame=wide\nend\n", stLightTheme);
  TStyleState* state = patch->GetStyleState(u"x", u"def", 1);
  EXPECT_EQ(state->Kind, skNinePatch);
  EXPECT_EQ(state->FrameWidth(), 0);
  // Without a colour section the ramp runs from white to black.
  EXPECT_EQ(patch->MinColor, Rgb(0xFFFFFF));
  EXPECT_EQ(patch->MaxColor, Rgb(0x000000));
  EXPECT_EQ(state->Color, Rgb(0x000000));
}

TEST(StylesStore, StatesAreCachedPerScale) {
  TRefPtr<TStylesStore> store = BuiltInStore(stDarkTheme);
  TStyleState* atHalf = store->GetStyleState(u"scroll", u"hot", 1.5f);
  EXPECT_EQ(store->GetStyleState(u"scroll", u"hot", 1.5f), atHalf);
  TStyleState* atOne = store->GetStyleState(u"scroll", u"hot", 1);
  EXPECT_NE(atOne, atHalf);
  EXPECT_EQ(atOne->Scale, 1.0f);
  EXPECT_EQ(atHalf->Scale, 1.5f);
  EXPECT_EQ(TIniItem::GetInteger(TIniList::FindValue(atHalf->Object, u"%idx150"), -1), 0);
  EXPECT_EQ(TIniItem::GetInteger(TIniList::FindValue(atOne->Object, u"%idx"), -1), 1);

  // A state first read unbound takes the first scale asked for.
  TStyleState* unbound = store->GetStyleState(u"txt", u"sel", 0);
  EXPECT_EQ(unbound->Scale, 0.0f);
  EXPECT_EQ(store->GetStyleState(u"txt", u"sel", 2), unbound);
  EXPECT_EQ(unbound->Scale, 2.0f);
  EXPECT_NE(store->GetStyleState(u"txt", u"sel", 3), unbound);

  // Index keys already in the text never hand out another object's state.
  TRefPtr<TStylesStore> forged =
      StoreOf("[a]\nobject def\n  fone=#010101\nend\n[b]\nobject def\n  %idx=0\n  %idx150=99\n  fone=#020202\nend\n",
              stLightTheme);
  EXPECT_EQ(forged->GetStyleState(u"a", u"def", 1)->Fill, Rgb(0x010101));
  EXPECT_EQ(forged->GetStyleState(u"b", u"def", 1)->Fill, Rgb(0x020202));
  EXPECT_EQ(forged->GetStyleState(u"b", u"def", 1.5f)->Fill, Rgb(0x020202));
}

// ---------------------------------------------------------------------------
// Icons and pictures

TEST(StylesStore, IconsDrawInTheirColours) {
  TRefPtr<TStylesStore> light = BuiltInStore(stLightTheme);
  TRefPtr<TImage> arrow = TRefPtr<TImage>::Adopt(light->GetIcon(u"Arrow", 20, 18, Rgb(0xFF0000), 0));
  ASSERT_TRUE(arrow);
  EXPECT_EQ(arrow->Width(), 10);  // 5 x 9 fitted into 20 x 18
  EXPECT_EQ(arrow->Height(), 18);
  EXPECT_EQ(PixelOf(arrow.get(), 1, 9), Rgb(0xFF0000));
  // A layer with a colour of its own: a level of the theme.
  TRefPtr<TImage> separator = TRefPtr<TImage>::Adopt(light->GetIcon(u"DropDownSep", 16, 21, Rgb(0xFF0000), 0));
  ASSERT_TRUE(separator);
  EXPECT_EQ(PixelOf(separator.get(), 0, 10), light->LevelColor(0.4));
  EXPECT_EQ(AlphaOf(PixelOf(separator.get(), 8, 10)), 0);
  for (const char16_t* name : {u"CheckBox", u"Check", u"CheckNet", u"CheckOpt", u"DropDown"}) {
    TRefPtr<TImage> icon = TRefPtr<TImage>::Adopt(light->GetIcon(name, 13, 13, Rgb(0), 90));
    EXPECT_TRUE(icon) << UnicodeToUtf8(name);
  }
  EXPECT_EQ(light->GetIcon(u"NoSuchIcon", 16, 16, 0, 0), nullptr);
  EXPECT_EQ(light->GetIcon(u"", 16, 16, 0, 0), nullptr);
}

TEST(StylesStore, RecolouringMapsThroughTheDarkRamp) {
  TRefPtr<TStylesStore> dark = BuiltInStore(stDarkTheme);
  TRefPtr<TStylesStore> light = BuiltInStore(stLightTheme);
  EXPECT_EQ(dark->RecolorColor(Rgb(0xFFFFFF, 7)), Rgb(0x383838, 7));
  EXPECT_EQ(dark->RecolorColor(Rgb(0x000000)), Rgb(0xF0F0F0));

  for (TPixelFormat* format : {pfA8R8G8B8(), pfR8G8B8()}) {
    TImage* image = ImageOf(2, 1, format, {Rgb(0xFFFFFF, 200), Rgb(0x000000)});
    TImage* recoloured = dark->RecolorImage(image);  // takes over image
    ASSERT_NE(recoloured, nullptr);
    EXPECT_NE(recoloured, image);
    const uint32_t alpha = format->HasAlpha ? 200 : 255;
    EXPECT_EQ(PixelOf(recoloured, 0, 0), Rgb(0x383838, alpha)) << format->BytesPerPixel;
    EXPECT_EQ(PixelOf(recoloured, 1, 0), Rgb(0xF0F0F0));
    EXPECT_EQ(recoloured->GetDirectBitmap()->PixelFormat->HasAlpha, format->HasAlpha);
    TRefObject::Free(recoloured);
  }
  TImage* image = ImageOf(1, 1, pfA8R8G8B8(), {Rgb(0xFFFFFF)});
  EXPECT_EQ(light->RecolorImage(image), image);
  TRefObject::Free(image);
  EXPECT_EQ(dark->RecolorImage(nullptr), nullptr);
}

TEST(StylesStore, TintingMovesPixelsTowardsTheColourBySaturation) {
  // Grey, the most saturated pixel, one half as saturated, transparent red.
  TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(
      ImageOf(4, 1, pfA8R8G8B8(), {Rgb(0x808080), Rgb(0xC04040), Rgb(0xA06060), Rgb(0xC04040, 0)}));
  TRefPtr<TImage> tinted = TRefPtr<TImage>::Adopt(TintImage(image.get(), Rgb(0x00FF00)));
  ASSERT_TRUE(tinted);
  EXPECT_EQ(PixelOf(tinted.get(), 0, 0), Rgb(0x808080));  // grey keeps its level
  // The most saturated pixel (l 96, s 96) goes nearly all the way: s' is
  // 96 * (65536 div 96) div 256 = 255, and 96 + 255 * (c - 96) div 256.
  EXPECT_EQ(PixelOf(tinted.get(), 1, 0), Rgb(0x01FE01));
  // Half as saturated (l 112, s 48): s' 127, about half way.
  EXPECT_EQ(PixelOf(tinted.get(), 2, 0), Rgb(0x39B639));
  EXPECT_EQ(AlphaOf(PixelOf(tinted.get(), 3, 0)), 0);
  EXPECT_EQ(PixelOf(image.get(), 1, 0), Rgb(0xC04040));  // the original stays

  // Without any colour every pixel keeps its grey; 24-bit images come back
  // with alpha.
  TRefPtr<TImage> grey = TRefPtr<TImage>::Adopt(ImageOf(2, 1, pfR8G8B8(), {Rgb(0x202020), Rgb(0xE0E0E0)}));
  TRefPtr<TImage> same = TRefPtr<TImage>::Adopt(TintImage(grey.get(), Rgb(0xFF0000)));
  ASSERT_TRUE(same);
  EXPECT_EQ(PixelOf(same.get(), 0, 0), Rgb(0x202020));
  EXPECT_EQ(PixelOf(same.get(), 1, 0), Rgb(0xE0E0E0));
  EXPECT_TRUE(same->GetDirectBitmap()->PixelFormat->HasAlpha);
  EXPECT_EQ(TintImage(nullptr, 0), nullptr);
}

// ---------------------------------------------------------------------------
// Finding and reading the styles text

TEST_F(StylesLookup, AFileBesideTheProgramWinsOverTheBuiltInCopy) {
  EXPECT_EQ(GetStylesStore(stLightTheme)->MinColor, Rgb(0xF0F0F0));
  DoneControlStylesUnit();
  testsupport::WriteFile(folder + "/styles.txt", TextWithMin("#010203"));
  EXPECT_EQ(FindStylesTextFile(), Utf8ToUnicode(folder + "/styles.txt"));
  TStylesStore* store = GetStylesStore(stLightTheme);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->MinColor, Rgb(0x010203));
  EXPECT_EQ(GetStylesStore(stLightTheme), store);  // loaded once
  // The dark store reads the same file, which has no dark colours.
  EXPECT_EQ(GetStylesStore(stDarkTheme)->MinColor, Rgb(0xFFFFFF));
  EXPECT_EQ(GetStylesStore(2), nullptr);
}

TEST_F(StylesLookup, TheDeveloperCopyNeedsTqRoot) {
  // Where the developer path points when TQROOT has no value: a folder
  // literally named so beside the program. It must not be read.
  const std::string literal = folder + "/%TQROOT%/Src/Composite/Controls";
  ASSERT_EQ(system(("mkdir -p '" + literal + "'").c_str()), 0);
  testsupport::WriteFile(literal + "/styles.txt", TextWithMin("#0A0A0A"));
  // Nor a file of that name in the current folder.
  const std::string cwd = testsupport::MakeTempDir("cwd");
  testsupport::WriteFile(cwd + "/styles.txt", TextWithMin("#0B0B0B"));
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_EQ(FindStylesTextFile(), String());
  setenv("TQROOT", "", 1);
  EXPECT_EQ(FindStylesTextFile(), String());
  EXPECT_EQ(GetStylesStore(stLightTheme)->MinColor, Rgb(0xF0F0F0));
  ASSERT_EQ(chdir(previous), 0);

  const std::string root = testsupport::MakeTempDir("root");
  ASSERT_EQ(system(("mkdir -p '" + root + "/Src/Composite/Controls'").c_str()), 0);
  testsupport::WriteFile(root + "/Src/Composite/Controls/styles.txt", TextWithMin("#0C0C0C"));
  setenv("TQROOT", root.c_str(), 1);
  EXPECT_EQ(FindStylesTextFile(), Utf8ToUnicode(root + "/Src/Composite/Controls/styles.txt"));
  DoneControlStylesUnit();
  EXPECT_EQ(GetStylesStore(stLightTheme)->MinColor, Rgb(0x0C0C0C));
  // The program's own copy still comes first.
  testsupport::WriteFile(folder + "/styles.txt", TextWithMin("#0D0D0D"));
  DoneControlStylesUnit();
  EXPECT_EQ(GetStylesStore(stLightTheme)->MinColor, Rgb(0x0D0D0D));
}

TEST_F(StylesLookup, TextIsReadAsUtf8WithOrWithoutAMark) {
  // A non-ASCII colour name shows that the bytes are taken as UTF-8.
  const std::string body = "[lightcolors]\nmin=#203040\nGr\xC3\xBCn=#00C000\n";
  for (const std::string& prefix : {std::string(), std::string("\xEF\xBB\xBF")}) {
    DoneControlStylesUnit();
    testsupport::WriteFile(folder + "/styles.txt", prefix + body);
    TStylesStore* store = GetStylesStore(stLightTheme);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->MinColor, Rgb(0x203040)) << "mark: " << !prefix.empty();
    EXPECT_EQ(store->GetColor(u"Gr\u00FCn", kDefault), Rgb(0x00C000)) << "mark: " << !prefix.empty();
  }
}

TEST_F(StylesLookup, AFileThatDoesNotReadIsLoggedOnceAndTheBuiltInCopyUsed) {
  const std::string bad[] = {
      "[lightcolors]\nmin=#010101\nname=\xC3\x28\n",  // broken UTF-8
      std::string("[lightcolors]\nmin=#010101\n") + std::string(2, '\0'),
      "",
  };
  for (const std::string& text : bad) {
    DoneControlStylesUnit();
    testsupport::WriteFile(folder + "/styles.txt", text);
    LogCapture log;
    TStylesStore* light = GetStylesStore(stLightTheme);
    TStylesStore* dark = GetStylesStore(stDarkTheme);
    ASSERT_NE(light, nullptr);
    ASSERT_NE(dark, nullptr);
    EXPECT_EQ(light->MinColor, Rgb(0xF0F0F0));
    EXPECT_EQ(dark->MinColor, Rgb(0x383838));
    // The failure is kept: a mended file is not read before the next start.
    testsupport::WriteFile(folder + "/styles.txt", TextWithMin("#020202"));
    EXPECT_EQ(StylesText().ToUtf8(), BuiltInText());
    ASSERT_EQ(log.Lines.size(), 1u) << text.size();
    EXPECT_NE(log.Lines[0].find(u"styles.txt"), String::npos);
  }
}

TEST(StylesText, ReasonsForTextThatIsRefused) {
  struct Case {
    std::string bytes;
    bool ok;
  };
  const Case cases[] = {
      {"min=#000000\n", true},
      {"\xEF\xBB\xBFmin=#000000\n", true},
      {std::string("\xFF\xFEm\0=\0#\0", 8), true},  // UTF-16 after its mark
      {"min=\xFF\n", false},
      {std::string("a\0b", 3), false},
      {"\xEF\xBB\xBF", false},
  };
  for (const Case& c : cases) {
    TRefPtr<TStringStream> stream = MakeRef<TStringStream>(c.bytes);
    TByteString text;
    String reason;
    EXPECT_EQ(ReadStylesText(stream.get(), text, reason), c.ok) << c.bytes.size();
    EXPECT_EQ(reason.empty(), c.ok);
    if (c.ok) {
      EXPECT_EQ(text.Bytes()[0], 'm');
    }
  }
  TByteString text;
  String reason;
  EXPECT_FALSE(ReadStylesText(nullptr, text, reason));
}
