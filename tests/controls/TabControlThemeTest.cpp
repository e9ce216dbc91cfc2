// The tab control's bases and the simple 3D tab theme: the theme cache, the
// bevel and arrow routines, the theme's geometry, state names and pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrameFixtures.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqSimpleTabControlTheme.h"
#include "controls/tqStdTabControl.h"
#include "controls/tqThemedControlUtils.h"
#include "core/io/zqFileStream.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqPixelFormat.h"

namespace {

using framefix::TRecordingDevice;

TRefPtr<TStylesStore> BuiltInStore() {
  TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(OpenStreamByName(kBuiltInStylesName));
  return MakeRef<TStylesStore>(stream.get(), u"lightcolors");
}

// A theme derived from the simple one, to see the cache tell classes apart.
class TDerivedTabTheme : public TSimpleTabControlTheme {
 public:
  static const TControlThemeClass ThemeClass;
  const TControlThemeClass* ClassType() const override { return &ThemeClass; }
};
TFrameControlTheme* CreateDerivedTabTheme() { return new TDerivedTabTheme(); }
const TControlThemeClass TDerivedTabTheme::ThemeClass{&TSimpleTabControlTheme::ThemeClass, CreateDerivedTabTheme};

// A device whose fonts are all 15 pixels high.
class TFixedFontDevice : public TRecordingDevice {
 public:
  void GetFontMetrics(TFontMetrics& M, const TFontParams&) override { M = TFontMetrics{12, 3, 15}; }
};

// A top control carrying a colour set, as a window's top control does.
class TStyledTop : public TFrameControl {
 public:
  TStyledTop(TDrawFrame* F, TControlStyles* S) : TFrameControl(F), Styles(S) {}
  TControlStyles* Styles;
  TControlStyles* GetStyles() override { return Styles; }
};

// Rows of a bitmap as text: '.' untouched, otherwise the letter given for
// the colour (or '?').
std::vector<std::string> Picture(TDirectBitmap* B, const std::vector<std::pair<TFColorA, char>>& Legend) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < B->Height; ++y) {
    std::string row;
    for (int32_t x = 0; x < B->Width; ++x) {
      const uint32_t p = B->Rows32[y][x];
      char c = p == 0 ? '.' : '?';
      for (const auto& [color, letter] : Legend)
        if (p == color) c = letter;
      row += c;
    }
    rows.push_back(row);
  }
  return rows;
}

class TTabHeight18 : public TSimpleTabControlTheme {
 public:
  int32_t TabHeight(TFrameControl*) override { return 18; }
};

class SimpleTabTheme : public testing::Test {
 protected:
  void SetUp() override {
    Store = BuiltInStore();
    Styles = MakeRef<TControlStyles>(Store.get(), 96, 96);
    Theme = GetControlThemeOf<TSimpleTabControlTheme>(Styles.get(), kTabControlStyleName,
                                                      &TSimpleTabControlTheme::ThemeClass);
    ASSERT_NE(Theme, nullptr);
  }
  // Distinct colours, so that a picture shows which one went where.
  void UseLetterColours() {
    Styles->DefFill = 0xFF0000F0u;
    Styles->DefColor = 0xFF0000A0u;
    Styles->Light3D = 0xFF0000B0u;
    Styles->HiLight3D = 0xFF0000C0u;
    Styles->Shadow3D = 0xFF0000D0u;
    Styles->DkShadow3D = 0xFF0000E0u;
  }
  std::vector<std::pair<TFColorA, char>> Legend() const {
    return {{Styles->DefFill, 'f'}, {Styles->DefColor, 't'}, {Styles->Light3D, 'l'}, {Styles->HiLight3D, 'H'},
            {Styles->Shadow3D, 's'}, {Styles->DkShadow3D, 'D'}, {0xFF000000u, '#'}};
  }
  TRefPtr<TStylesStore> Store;
  TRefPtr<TControlStyles> Styles;
  TSimpleTabControlTheme* Theme = nullptr;
};

}  // namespace

TEST(ControlThemeCache, OneThemePerColourSetStyleAndClass) {
  TRefPtr<TStylesStore> store = BuiltInStore();
  auto a = MakeRef<TColorStyles>(store.get(), 1.0f);
  auto b = MakeRef<TColorStyles>(store.get(), 1.0f);
  const TControlThemeClass* simple = &TSimpleTabControlTheme::ThemeClass;

  TFrameControlTheme* first = GetControlTheme(a.get(), u"tabctrl", simple);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Styles, a.get());
  EXPECT_EQ(first->Style, a->FindStyle(u"tabctrl"));
  EXPECT_EQ(GetControlTheme(a.get(), u"tabctrl", simple), first);
  // The base class is answered by the cached descendant.
  EXPECT_EQ(GetControlTheme(a.get(), u"tabctrl", &TFrameTabControlTheme::ThemeClass), first);

  TFrameControlTheme* derived = GetControlTheme(a.get(), u"tabctrl", &TDerivedTabTheme::ThemeClass);
  ASSERT_NE(derived, nullptr);
  EXPECT_NE(derived, first);
  EXPECT_NE(dynamic_cast<TDerivedTabTheme*>(derived), nullptr);
  EXPECT_EQ(GetControlTheme(a.get(), u"tabctrl", &TDerivedTabTheme::ThemeClass), derived);

  // Another style, or another colour set on the same store, gets its own.
  EXPECT_NE(GetControlTheme(a.get(), u"btn", simple), first);
  TFrameControlTheme* other = GetControlTheme(b.get(), u"tabctrl", simple);
  EXPECT_NE(other, first);
  EXPECT_EQ(other->Styles, b.get());

  // An abstract class or none makes nothing.
  EXPECT_EQ(GetControlTheme(b.get(), u"list", &TFrameTabControlTheme::ThemeClass), nullptr);
  EXPECT_EQ(GetControlTheme(b.get(), u"tabctrl", nullptr), nullptr);
  EXPECT_EQ(GetControlTheme(nullptr, u"tabctrl", simple), nullptr);
}

TEST(ControlThemeCache, ThemesGoWithTheirStore) {
  // Freed with the style item: AddressSanitizer's leak check sees the rest.
  TRefPtr<TStylesStore> store = BuiltInStore();
  auto styles = MakeRef<TColorStyles>(store.get(), 1.0f);
  TFrameControlTheme* theme = GetControlTheme(styles.get(), u"tabctrl", &TSimpleTabControlTheme::ThemeClass);
  ASSERT_NE(theme, nullptr);
  EXPECT_EQ(theme->RefCount(), 1);
}

TEST(ThemedControlUtils, BevelLayers) {
  // Each layer over the earlier ones: a outer top-left, b inner top-left,
  // c outer bottom-right, d inner bottom-right, e fill.
  struct Case {
    int32_t Size;
    std::vector<std::string> Rows;
  } cases[] = {
      {4, {"aaac", "abdc", "addc", "cccc"}},
      {5, {"aaaac", "abbdc", "abedc", "adddc", "ccccc"}},
      {6, {"aaaaac", "abbbdc", "abeedc", "abeedc", "addddc", "cccccc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    TRefPtr<TDirectBitmap> b = MakeRef<TDirectBitmap>(c.Size, c.Size, pfA8R8G8B8());
    DrawBevel(b.get(), 0xFF00000Au, 0xFF00000Bu, 0xFF00000Cu, 0xFF00000Du, 0xFF00000Eu);
    EXPECT_EQ(Picture(b.get(), {{0xFF00000Au, 'a'}, {0xFF00000Bu, 'b'}, {0xFF00000Cu, 'c'}, {0xFF00000Du, 'd'},
                                {0xFF00000Eu, 'e'}}),
              c.Rows);
  }
  // Degenerate sizes draw what fits and do not fault.
  for (int32_t s : {1, 2, 3}) {
    TRefPtr<TDirectBitmap> b = MakeRef<TDirectBitmap>(s, s, pfA8R8G8B8());
    DrawBevel(b.get(), 1, 2, 3, 4, 5);
    EXPECT_EQ(b->Rows32[s - 1][s - 1], 3u);
  }
}

TEST(ThemedControlUtils, ArrowGlyphRows) {
  struct Case {
    int32_t Height;
    bool Right;
    std::vector<std::string> Rows;
  } cases[] = {
      {8, true, {"#...", "##..", "###.", "####", "####", "###.", "##..", "#..."}},
      {8, false, {"...#", "..##", ".###", "####", "####", ".###", "..##", "...#"}},
      {5, true, {"#...", "##..", "##..", "##..", "#..."}},
      {2, true, {"#...", "#...", "....", "....", "...."}},
      {1, true, {"....", "....", "....", "....", "...."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Height << (c.Right ? " right" : " left"));
    const int32_t rows = static_cast<int32_t>(c.Rows.size());
    TRefPtr<TDirectBitmap> b = MakeRef<TDirectBitmap>(6, rows, pfA8R8G8B8());
    DrawArrowGlyph(b.get(), 1, 0, c.Height, 0xFF000000u, c.Right);
    std::vector<std::string> got = Picture(b.get(), {{0xFF000000u, '#'}});
    for (auto& r : got) r = r.substr(1, 4);  // drawn from x 1
    EXPECT_EQ(got, c.Rows);
  }
}

TEST_F(SimpleTabTheme, Sizes) {
  EXPECT_EQ(Theme->TabHeight(nullptr), 22);
  EXPECT_EQ(Theme->AutoRepeatInterval(), 120);
  EXPECT_EQ(Theme->DefaultAlignment(nullptr), 0);
  EXPECT_EQ(Theme->TabWidthForText(40), 54);
  EXPECT_EQ(Theme->SingleTabEdge(1), tekSingle);
  EXPECT_EQ(Theme->ContentRect({80, 20}), (TRect{7, 2, 73, 20}));
  EXPECT_EQ(Theme->ActiveOffset(tsActive | tsHot), (TPoint{0, -2}));
  EXPECT_EQ(Theme->ActiveOffset(tsHot), (TPoint{0, 0}));

  // The tab height is "Wg" in the control's frame plus 4.
  auto device = MakeRef<TFixedFontDevice>();
  TDrawFrame* root = TDrawFrame::CreateRoot(device.get());
  auto* top = new TStyledTop(root->InsertFrame(0), Styles.get());
  EXPECT_EQ(Theme->TabHeight(top), 19);

  struct Case {
    TPoint Size;
    int32_t Position;
    bool Arrows;
    TRect Strip, Arrow0, Arrow1, Page;
  } cases[] = {
      {{300, 200}, tpTop, false, {0, 0, 300, 21}, {281, 0, 300, 19}, {262, 0, 281, 19}, {6, 26, 294, 194}},
      {{300, 200}, tpTop, true, {0, 0, 262, 21}, {281, 0, 300, 19}, {262, 0, 281, 19}, {6, 26, 294, 194}},
      {{300, 200}, tpBottom, true, {0, 179, 262, 200}, {281, 179, 300, 198}, {262, 179, 281, 198},
       {6, 4, 294, 172}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Position << " " << c.Arrows);
    EXPECT_EQ(Theme->StripRect(top, c.Size, c.Arrows, c.Position), c.Strip);
    EXPECT_EQ(Theme->ArrowRect(top, c.Size, 0, c.Position), c.Arrow0);
    EXPECT_EQ(Theme->ArrowRect(top, c.Size, 1, c.Position), c.Arrow1);
    // The page's inset from the strip stays 22 whatever the tab height.
    EXPECT_EQ(Theme->PageRect(c.Size, c.Position), c.Page);
  }
  TRefObject::Free(top);
  TRefObject::Free(root);

  // A 300-pixel control with 18-pixel tabs.
  auto t18 = MakeRef<TTabHeight18>();
  EXPECT_EQ(t18->StripRect(nullptr, {300, 100}, true, tpTop).Right, 264);
  EXPECT_EQ(t18->ArrowRect(nullptr, {300, 100}, 1, tpTop), (TRect{264, 0, 282, 18}));
  EXPECT_EQ(t18->ArrowRect(nullptr, {300, 100}, 0, tpTop), (TRect{282, 0, 300, 18}));
}

TEST_F(SimpleTabTheme, StateNames) {
  struct Case {
    uint32_t Flags;
    int32_t Position;
    const char16_t* Name;
  } cases[] = {
      {0, tpTop, u""},          {tsHot, tpTop, u"h"},
      {tsActive, tpTop, u"s"},  {tsActive | tsHot, tpTop, u"sh"},
      {0, tpBottom, u"b"},      {tsActive | tsHot, tpBottom, u"bsh"},
  };
  for (const Case& c : cases) EXPECT_EQ(Theme->StateName(c.Flags, c.Position), String(c.Name));
}

TEST_F(SimpleTabTheme, StripBackgroundFramesThePageBelowTheStrip) {
  UseLetterColours();
  for (int32_t position : {tpTop, tpBottom}) {
    TPoint offset{9, 9};
    TImage* image = Theme->StripBackground(Theme->StateName(0, position), 3, {7, 8}, offset);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(offset, (TPoint{0, 0}));
    TRefObject::Free(image);
    TRefPtr<TDirectBitmap> b = TRefPtr<TDirectBitmap>::Adopt(Theme->StripBackgroundBitmap(3, {7, 8}));
    EXPECT_EQ(Picture(b.get(), Legend()), (std::vector<std::string>{
                                              ".......",
                                              ".......",
                                              ".......",
                                              "HHHHHHt",
                                              "Hllllst",
                                              "Hlfffst",
                                              "Hssssst",
                                              "ttttttt",
                                          }));
  }
}

TEST_F(SimpleTabTheme, ArrowPictures) {
  UseLetterColours();
  // 8 x 8: a = 4 - 1 = 3, b = 2, glyph height 4; pressed moves it by one.
  for (const char16_t* state : {u"", u"s"}) {
    for (int32_t index : {0, 1}) {
      SCOPED_TRACE(testing::Message() << (state[0] ? "pressed " : "released ") << index);
      TRefPtr<TDirectBitmap> b = TRefPtr<TDirectBitmap>::Adopt(Theme->ArrowBitmap(state, index, {8, 8}));
      const bool pressed = state[0] == u's';
      // The bevel's outer corners tell the states apart.
      EXPECT_EQ(b->Rows32[0][0], pressed ? Styles->Shadow3D : Styles->DefFill);
      EXPECT_EQ(b->Rows32[7][7], pressed ? Styles->HiLight3D : Styles->DkShadow3D);
      EXPECT_EQ(b->Rows32[1][1], pressed ? Styles->DkShadow3D : Styles->HiLight3D);
      // The glyph: 4 rows high from (a, b), a = 3 (2 for the left arrow),
      // b = 2, one more each when pressed; 2 columns at its widest.
      const int32_t a = 3 + (pressed ? 1 : 0) - (index == 1 ? 1 : 0), top = 2 + (pressed ? 1 : 0);
      std::vector<std::string> glyph;
      for (int32_t y = top; y < top + 4; ++y) {
        std::string row;
        for (int32_t x = a; x < a + 2; ++x) row += b->Rows32[y][x] == 0xFF000000u ? '#' : '.';
        glyph.push_back(row);
      }
      EXPECT_EQ(glyph, index == 0 ? (std::vector<std::string>{"#.", "##", "##", "#."})
                                  : (std::vector<std::string>{".#", "##", "##", ".#"}));
    }
  }
}

TEST_F(SimpleTabTheme, TabPictures) {
  UseLetterColours();
  // The outer corners stay transparent; the right side is the text colour
  // outside the dark shadow; an active tab grows by 4 (not to the left when
  // it touches the strip's left end) and its sides stop 2 rows short.
  struct Case {
    const char16_t* State;
    uint8_t Edge, Cut;
    TPoint Size, Offset, BitmapSize;
    std::vector<std::string> Rows;
  } cases[] = {
      {u"", tekMiddle, 0, {6, 4}, {0, 0}, {6, 4}, {"..HH..", ".Hfft.", "HfffDt", "HfffDt"}},
      {u"", tekMiddle, tceLeft | tceRight, {4, 3}, {0, 0}, {4, 3}, {"HHHH", "ffff", "ffff"}},
      {u"", tekMiddle, tceLeft, {4, 3}, {0, 0}, {4, 3}, {"HH..", "fft.", "ffDt"}},
      {u"s", tekMiddle, 0, {4, 3}, {-2, -2}, {8, 7},
       {"..HHHH..", ".Hfffft.", "HfffffDt", "HfffffDt", "HfffffDt", "HfffffDt", "..ffff.."}},
      {u"s", tekFirstTouching, 0, {8, 3}, {0, -2}, {8, 7},
       {"..HHHH..", ".Hfffft.", "HfffffDt", "HfffffDt", "HfffffDt", "HfffffDt", "..ffff.."}},
      {u"sh", tekLastTouching, tceRight, {4, 3}, {-2, -2}, {8, 7},
       {"..HHHHHH", ".Hffffff", "Hfffffff", "Hfffffff", "Hfffffff", "Hfffffff", "..ffffff"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.State[0] ? "active" : "inactive") << " edge " << int(c.Edge) << " cut "
                                    << int(c.Cut));
    TPoint offset{9, 9};
    TRefPtr<TDirectBitmap> b =
        TRefPtr<TDirectBitmap>::Adopt(Theme->TabBitmap(c.State, c.Edge, c.Cut, c.Size, offset));
    ASSERT_TRUE(b);
    EXPECT_EQ(offset, c.Offset);
    EXPECT_EQ((TPoint{b->Width, b->Height}), c.BitmapSize);
    EXPECT_EQ(Picture(b.get(), Legend()), c.Rows);
  }
}

TEST(StdTabControl, HookAndPage) {
  EXPECT_EQ(CreateTabControl(nullptr), nullptr);  // nothing installed here
  auto device = MakeRef<TRecordingDevice>();
  TDrawFrame* root = TDrawFrame::CreateRoot(device.get());
  struct TPlainPage : TFramePage {
    using TFramePage::TFramePage;
    TFrameControl* GetTabButton() override { return nullptr; }
    TFrameCaption* GetCaptionControl() override { return nullptr; }
    bool GetTabVisible() override { return true; }
    void SetTabVisible(bool) override {}
  };
  auto* page = new TPlainPage(root->InsertFrame(0));
  page->SetSize(50, 50);
  EXPECT_FALSE(page->PtInControl(10, 10));
  TRefObject::Free(page);
  TRefObject::Free(root);
}
