// The list theme: item height from the item font, the item colours of each
// state, the background with its frame joined to the item above, and one
// theme per colour set made through the replaceable hook.
#include "controls/tqFrameListTheme.h"

#include <gtest/gtest.h>

#include "core/io/zqFileStream.h"
#include "tests/controls/FrameFixtures.h"
#include "tests/controls/StyledFixtures.h"

namespace {

// Every call loads a new store from the built-in styles, so no test sees style items that another
// one has used. Dark only picks which colour set is read.
TRefPtr<TStylesStore> BuiltInStore(bool Dark) {
  TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(OpenStreamByName(kBuiltInStylesName));
  return MakeRef<TStylesStore>(stream.get(), Dark ? u"darkcolors" : u"lightcolors");
}

// The recording device reports zeroed metrics, which would leave the item height nothing to
// follow. This one gives the same metrics for any font, so the result does not depend on installed
// fonts.
class TSixteenDevice : public framefix::TRecordingDevice {
 public:
  void GetFontMetrics(TFontMetrics& M, const TFontParams&) override { M = TFontMetrics{13, 3, 16}; }
};

// The theme hands out colours without alpha while the surface records fills with it; full alpha
// makes the two comparable.
TFColorA Opaque(const TFColor& C) { return FColorToFColorA(C, 255); }

}  // namespace

TEST(ListTheme, AnItemInASixteenPixelFontIsTwentyTwoHighAndNoFrameGivesZero) {
  auto store = BuiltInStore(false);
  auto styles = MakeRef<TColorStyles>(store.get(), 1.0f);
  auto device = MakeRef<TSixteenDevice>();
  TDrawFrame* root = TDrawFrame::CreateRoot(device.get());
  TListTheme* theme = GetListTheme(styles.get());
  ASSERT_NE(nullptr, theme);
  // The 16 pixel font height plus 6 more at scale 1.0 gives 22.
  EXPECT_EQ(22, theme->ItemHeight(root));
  EXPECT_EQ(0, theme->ItemHeight(nullptr));
  // The root is a plain pointer, so it is freed by hand, while the device it was created on is
  // still held.
  TRefObject::Free(root);
}

TEST(ListTheme, OneThemePerColourSetThroughTheHook) {
  auto store = BuiltInStore(false);
  auto a = MakeRef<TColorStyles>(store.get(), 1.0f);
  auto b = MakeRef<TColorStyles>(store.get(), 1.5f);
  TListTheme* ta = GetListTheme(a.get());
  EXPECT_EQ(ta, GetListTheme(a.get()));
  TListTheme* tb = GetListTheme(b.get());
  EXPECT_NE(ta, tb) << "sets of one store share the style item, not the theme";
  EXPECT_EQ(b.get(), tb->Styles);
  EXPECT_EQ(nullptr, GetListTheme(nullptr));

  // Adds no behaviour; its type alone lets the dynamic_cast below tell that the hook made the
  // theme.
  struct TRicher : TListTheme {
    using TListTheme::TListTheme;
  };
  // Static, so the lambda can count without a capture and stays convertible to a plain function
  // pointer.
  static int made = 0;
  const TCreateListThemeHook saved = CreateListThemeHook;
  CreateListThemeHook = [](TColorStyles* S) -> TListTheme* {
    ++made;
    return new TRicher(S);
  };
  // A new set is needed, since a and b already have their themes and would not reach the hook.
  auto c = MakeRef<TColorStyles>(store.get(), 2.0f);
  EXPECT_NE(nullptr, dynamic_cast<TRicher*>(GetListTheme(c.get())));
  GetListTheme(c.get());
  EXPECT_EQ(1, made);
  // The hook is global, so it is put back for the tests that follow.
  CreateListThemeHook = saved;
}

TEST(ListTheme, ItemColoursOfEachState) {
  for (bool dark : {false, true}) {
    auto store = BuiltInStore(dark);
    auto s = MakeRef<TColorStyles>(store.get(), 1.0f);
    TListTheme* theme = GetListTheme(s.get());
    const TFColor shadow = FColorAToFColor(s->Shadow3D), txtFill = FColorAToFColor(s->TxtFill);
    // Without focus the selection is halfway between the text background and the 3D shadow; the
    // hot colour is then averaged from this again with the text fill.
    const TFColor unfocusedSel = AverageFColor(s->TxtFont.Color2, shadow);
    // The background field is the expected return value of GetItemFont. The rows also fix
    // precedence: disabled wins over selected, and selected wins over hot, so an item that is both
    // gets the unmixed selection colour.
    struct Case {
      const char* what;
      bool focused, enabled;
      uint32_t state;
      bool background;
      TFColor text, back;
    } cases[] = {
        {"plain", true, true, 0, false, s->TxtFont.Color, s->TxtFont.Color2},
        {"disabled", true, false, lsSelected, true, FColorAToFColor(s->Light3D), s->TxtFont.Color2},
        {"selected, focused", true, true, lsSelected, true, s->SelFont.Color, s->SelFont.Color2},
        {"selected, unfocused", false, true, lsSelected, true, s->TxtFont.Color, unfocusedSel},
        {"hot, focused", true, true, lsHot, true, s->SelFont.Color, AverageFColor(s->SelFont.Color2, txtFill)},
        {"hot, unfocused", false, true, lsHot, true, s->TxtFont.Color, AverageFColor(unfocusedSel, txtFill)},
        {"selected and hot", false, true, lsSelected | lsHot, true, s->TxtFont.Color, unfocusedSel},
    };
    for (const Case& c : cases) {
      // Fresh for each case, so colours left by the one before cannot satisfy the checks.
      TFontParams f;
      EXPECT_EQ(c.background, theme->GetItemFont(c.focused, c.enabled, c.state, f)) << c.what << dark;
      EXPECT_EQ(c.text, f.Color) << c.what << dark;
      EXPECT_EQ(c.back, f.Color2) << c.what << dark;
    }
  }
}

TEST(ListTheme, BackgroundAndFrameJoinTheHighlightedItemAbove) {
  auto store = BuiltInStore(false);
  auto s = MakeRef<TColorStyles>(store.get(), 1.0f);
  TListTheme* theme = GetListTheme(s.get());
  TFontParams f;
  TFColor frame;
  ASSERT_TRUE(theme->GetItemColors(true, true, lsSelected, f, frame));
  const TFColorA back = Opaque(f.Color2), line = Opaque(frame);
  // With equal colours the frame would not be drawn, and the fill lists below would not apply.
  ASSERT_NE(back, line);
  const TRect r{0, 0, 50, 20};
  {
    framefix::TImageRecordingSurface canvas;
    theme->DrawItem(true, true, lsSelected, 0, 0, &canvas, r);
    // The top and bottom lines take the full width and the sides run from 1 to 19, so no corner is
    // filled twice.
    const std::vector<std::pair<TRect, TFColorA>> expected{
        {r, back},
        {TRect{0, 0, 50, 1}, line},
        {TRect{0, 1, 1, 19}, line},
        {TRect{49, 1, 50, 19}, line},
        {TRect{0, 19, 50, 20}, line},
    };
    EXPECT_EQ(expected, canvas.Fills);
  }
  {
    framefix::TImageRecordingSurface canvas;
    // The fourth argument is the state of the item above. Hot differs from selected but still
    // counts as highlighted, so the top line goes and the sides start at 0 instead of 1.
    theme->DrawItem(true, true, lsSelected, lsHot, 0, &canvas, r);
    const std::vector<std::pair<TRect, TFColorA>> expected{
        {r, back},
        {TRect{0, 0, 1, 19}, line},
        {TRect{49, 0, 50, 19}, line},
        {TRect{0, 19, 50, 20}, line},
    };
    EXPECT_EQ(expected, canvas.Fills) << "no line between joined items";
  }
  {
    framefix::TImageRecordingSurface canvas;
    theme->DrawItem(true, true, 0, lsSelected, 0, &canvas, r);
    EXPECT_TRUE(canvas.Fills.empty()) << "a plain item has no background of its own";
  }
  {
    framefix::TImageRecordingSurface canvas;
    // State 0 here shows that being disabled is enough to get a background, without any selection.
    theme->DrawItem(true, false, 0, 0, 0, &canvas, r);
    ASSERT_EQ(1u, canvas.Fills.size()) << "disabled: the background only, its frame is the same colour";
    EXPECT_EQ(Opaque(s->TxtFont.Color2), canvas.Fills[0].second);
  }
}
