// The numbers column of the colour dialog: what each field shows for a
// colour, how a change in one field reaches the others, the hex field's
// rewrite when it loses the focus, exact HSB values behind rounded rows,
// and the alpha field with its draggable label.
#include "widgets/tqFrameColorPanelEdits.h"

#include <gtest/gtest.h>

#include "tests/widgets/EditFixtures.h"
#include "widgets/tqFrameColorControls.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

// Copies code unit by code unit into char, so the result is right for ASCII alone; the digits,
// minus signs and hex letters compared here all qualify.
std::string Utf8(const String& S) { return std::string(S.begin(), S.end()); }

// Each test gets a fresh 200 by 300 panel and a counter on its fcChanged event. The counter is
// attached after SetSize, so the first sizing cannot add to N.
class ColorEdits : public editfix::EditTest {
 public:
  void SetUp() override {
    EditTest::SetUp();
    Panel = new TFrameColorPanel_Edits(Top->CreateChildFrame());
    Panel->SetSize(200, 300);
    Changes = MakeRef<TCounter>();
    Panel->GetEvents()->AddHandler(fc::fcChanged, Changes.get());
  }
  struct TCounter : TEventHandler {
    int32_t N = 0;
    void HandleEvent(TRefObject*, uint32_t, int64_t) override { ++N; }
  };
  std::string Shown(TColorComponentEdit* R) { return Utf8(R->Edit->GetText()); }
  std::string Hex() { return Utf8(Panel->HexEdit->GetText()); }
  TFColor Color() {
    TFColor c;
    Panel->GetColor(c);
    return c;
  }
  TFrameColorPanel_Edits* Panel = nullptr;
  TRefPtr<TCounter> Changes;
};

TEST_F(ColorEdits, EveryFieldShowsTheColour) {
  // A colour without saturation shows hue -1. For 10, 20, 30 the spread is 20: hue 60 * (4 - 10 /
  // 20) = 210, saturation 20 / 30 = 67 percent, brightness 30 / 255 = 12 percent.
  struct {
    TFColor C;
    const char *R, *G, *B, *H, *S, *V, *Hex;
  } const Cases[] = {
      {MakeFColor(128, 128, 128), "128", "128", "128", "-1", "0", "50", "808080"},
      {MakeFColor(255, 0, 0), "255", "0", "0", "0", "100", "100", "FF0000"},
      {MakeFColor(0, 0, 0), "0", "0", "0", "-1", "0", "0", "000000"},
      {MakeFColor(255, 0, 128), "255", "0", "128", "330", "100", "100", "FF0080"},
      {MakeFColor(10, 20, 30), "10", "20", "30", "210", "67", "12", "0A141E"},
  };
  for (const auto& C : Cases) {
    // The same panel goes through all cases, so values left over from the previous colour would
    // show: black after red must bring the hue back from 0 to -1.
    Panel->SetColor(C.C);
    EXPECT_EQ(Shown(Panel->RedRow), C.R);
    EXPECT_EQ(Shown(Panel->GreenRow), C.G);
    EXPECT_EQ(Shown(Panel->BlueRow), C.B);
    EXPECT_EQ(Shown(Panel->HueRow), C.H) << C.Hex;
    EXPECT_EQ(Shown(Panel->SaturationRow), C.S) << C.Hex;
    EXPECT_EQ(Shown(Panel->BrightnessRow), C.V) << C.Hex;
    EXPECT_EQ(Hex(), C.Hex);
    EXPECT_EQ(Color(), C.C);
  }
}

TEST_F(ColorEdits, TypingIntoTheHexFieldFollowsTheColourTextAndLeavingRewritesIt) {
  Panel->SetColor(MakeFColor(1, 2, 3));
  Panel->HexEdit->Editor->SetFocus();
  Panel->HexEdit->Editor->SelectAll();
  Changes->N = 0;
  Type(u"F00");
  EXPECT_EQ(Hex(), "F00");
  // "#F00" reads as the number 0xF00: green 15.
  EXPECT_EQ(Color(), MakeFColor(0, 15, 0));
  EXPECT_EQ(Shown(Panel->GreenRow), "15");
  // One change per keystroke: F reads as blue 15, F0 as blue 240 and F00 as green 15.
  EXPECT_EQ(Changes->N, 3);
  // Taking the focus away triggers the rewrite; the short text becomes the six digits of the
  // colour it stood for, so the colour itself does not move.
  Panel->RedRow->Edit->Editor->SetFocus();
  EXPECT_EQ(Hex(), "000F00");
  EXPECT_EQ(Color(), MakeFColor(0, 15, 0));
}

TEST_F(ColorEdits, CanonicalHexTexts) {
  const TFColorA current = MakeFColorA(0x12, 0x34, 0x56, 255);
  // Six hex digits are kept as typed, case included. Any other length or a foreign character falls
  // back to the current colour without its alpha, 123456; the leading # and the leading space fail
  // because they make seven characters.
  struct {
    const char16_t* Text;
    const char* Want;
  } const Cases[] = {
      {u"FF0000", "FF0000"}, {u"ff00aa", "ff00aa"}, {u"F00", "123456"},   {u"1234567", "123456"},
      {u"GG0000", "123456"}, {u"", "123456"},       {u"#FF0000", "123456"}, {u" FF0000", "123456"},
  };
  for (const auto& C : Cases) EXPECT_EQ(Utf8(CanonicalHexText(C.Text, current)), C.Want) << Utf8(C.Text);
}

TEST_F(ColorEdits, AnUnreadableHexTextIsBlack) {
  Panel->SetColor(MakeFColor(200, 100, 50));
  // The text is set by code here and reaches the colour with no focus change. Bad digits give
  // black rather than keeping 200, 100, 50.
  Panel->HexEdit->SetText(u"GG0000");
  EXPECT_EQ(Color(), MakeFColor(0, 0, 0));
  EXPECT_EQ(Shown(Panel->RedRow), "0");
}

TEST_F(ColorEdits, HSBKeepsTheExactValuesBehindRoundedRows) {
  Changes->N = 0;
  Panel->SetHSB(210.6, 0.333, 0.75);
  EXPECT_EQ(Shown(Panel->HueRow), "211");
  EXPECT_EQ(Shown(Panel->SaturationRow), "33");
  EXPECT_EQ(Shown(Panel->BrightnessRow), "75");
  TFColor want;
  HSBToRGB(210.6, 0.333, 0.75, want);
  EXPECT_EQ(Color(), want);
  double h, s, b;
  Panel->GetHSB(h, s, b);
  // A hue read back from its row would be 211, so this shows that the exact value is stored.
  EXPECT_DOUBLE_EQ(h, 210.6);
  EXPECT_NEAR(s, 0.333, 1e-12);
  EXPECT_NEAR(b, 0.75, 1e-12);
  EXPECT_EQ(Changes->N, 1);
  // Halves round to even.
  Panel->SetHSB(210.5, 0.5, 0.5);
  EXPECT_EQ(Shown(Panel->HueRow), "210");
  // Both halves are needed: 210.5 alone would also pass with rounding down, 211.5 alone with
  // rounding up.
  Panel->SetHSB(211.5, 0.5, 0.5);
  EXPECT_EQ(Shown(Panel->HueRow), "212");
}

TEST_F(ColorEdits, TypingARowUpdatesTheOthers) {
  Panel->SetColor(MakeFColor(0, 0, 0));
  Panel->RedRow->Edit->Editor->SetFocus();
  Panel->RedRow->Edit->Editor->SelectAll();
  Type(u"255");
  EXPECT_EQ(Color(), MakeFColor(255, 0, 0));
  EXPECT_EQ(Hex(), "FF0000");
  EXPECT_EQ(Shown(Panel->HueRow), "0");
  EXPECT_EQ(Shown(Panel->SaturationRow), "100");
  Panel->BrightnessRow->Edit->Editor->SetFocus();
  Panel->BrightnessRow->Edit->Editor->SelectAll();
  // Passes through brightness 5 before reaching 50, so hue 0 and saturation 100 have to survive
  // the step. The result is 0.5 * 255 = 127.5, stored as 128 or hex 80.
  Type(u"50");
  EXPECT_EQ(Color(), MakeFColor(128, 0, 0));
  EXPECT_EQ(Shown(Panel->RedRow), "128");
  EXPECT_EQ(Hex(), "800000");
}

TEST_F(ColorEdits, TheRowSliderFollowsAndSetsTheValue) {
  TColorComponentEdit* r = Panel->RedRow;
  ASSERT_TRUE(r->Slider);
  Panel->SetColor(MakeFColor(51, 0, 0));
  EXPECT_NEAR(r->Slider->Position, 0.2, 1e-6);
  r->Slider->SetPosition(0.5f, true);
  // 127.5 is shown as 128 and the value becomes the integer shown.
  EXPECT_EQ(Shown(r), "128");
  EXPECT_EQ(r->Value, 128);
  EXPECT_EQ(Color().R, 128);
}

TEST_F(ColorEdits, AlphaIsHiddenWithoutUseAndItsLabelDragsIt) {
  EXPECT_FALSE(Panel->IsAlphaVisible());
  EXPECT_FALSE(Panel->AlphaLabel->GetVisible());
  EXPECT_EQ(Panel->GetAlpha(), 255);
  Panel->SetAlpha(100);
  EXPECT_EQ(Panel->GetAlpha(), 100);
  Panel->SetUseAlpha(true);
  EXPECT_TRUE(Panel->IsAlphaVisible());
  TFloatEditHelper* drag = AttachFloatEditHelper(Panel->AlphaEdit, nullptr, 0, 0, false);
  ASSERT_TRUE(drag && drag->Hook);
  EXPECT_EQ(drag->Hook->Parent, Panel->AlphaLabel);
  Panel->SetAlpha(250);
  fu::TMouseData m;
  m.Kind = fu::fmDown;
  m.Button = 1;
  m.State = fu::fsLeft;
  m.ScreenPos = TPoint{100, 5};
  drag->Hook->MouseEvent(m);
  m.Kind = fu::fmMove;
  m.Button = 0;
  // 30 pixels to the right add 30: 250 + 30 = 280, held at 255.
  m.ScreenPos = TPoint{130, 5};
  drag->Hook->MouseEvent(m);
  EXPECT_EQ(Panel->GetAlpha(), 255);
  EXPECT_EQ(Utf8(Panel->AlphaEdit->GetText()), "255");
  // The drag counts from the last pointer position and the clamped value: 3 pixels back from 255
  // give 252. Measured from the press, 250 + 27 would still be held at 255.
  m.ScreenPos = TPoint{127, 5};
  drag->Hook->MouseEvent(m);
  EXPECT_EQ(Panel->GetAlpha(), 252);
}

TEST_F(ColorEdits, LayoutStacksTheRowsAndGrowsWithTheAlphaField) {
  // The returned point is the extent of the content: the right edge of the alpha field and the
  // bottom of the hex field.
  const TPoint p = Panel->Layout();
  const int32_t g = Panel->RowGap;
  EXPECT_EQ(g, 10);
  EXPECT_EQ(Panel->RedRow->GetPosition(), (TPoint{g, g / 2}));
  const int32_t h = Panel->RedRow->Height;
  EXPECT_EQ(Panel->GreenRow->GetPosition().Y, g / 2 + h + g);
  // An extra gap between the two groups.
  EXPECT_EQ(Panel->HueRow->GetPosition().Y, g / 2 + 3 * (h + g) + g);
  // Six row steps plus two extra gaps, one between the groups and one before the hex field. With
  // rows 20 high this would be 5 + 180 + 20 = 205.
  EXPECT_EQ(Panel->HexEdit->GetPosition().Y, g / 2 + 6 * (h + g) + 2 * g);
  EXPECT_EQ(p.Y, Panel->HexEdit->GetPosition().Y + Panel->HexEdit->Height);
  // The edits of every row start in one column.
  EXPECT_EQ(Panel->RedRow->Edit->GetPosition().X, Panel->HueRow->Edit->GetPosition().X);
  EXPECT_GE(Panel->RedRow->Label->GetPosition().X, 0);
  // The alpha field lies right of the hex field.
  EXPECT_GT(Panel->AlphaEdit->GetPosition().X, Panel->HexEdit->GetPosition().X + Panel->HexEdit->Width);
  EXPECT_EQ(p.X, Panel->AlphaEdit->GetPosition().X + Panel->AlphaEdit->Width);
}

}  // namespace

namespace {

class ColorEditsResize : public ColorEdits {};

TEST_F(ColorEditsResize, ResizingKeepsTheColour) {
  Panel->SetUseAlpha(true);
  Panel->SetAlpha(200);
  Panel->SetColor(MakeFColor(40, 160, 220));
  Changes->N = 0;
  Panel->SetSize(220, 340);
  Panel->SetSize(120, 340);
  EXPECT_EQ(Color(), MakeFColor(40, 160, 220));
  EXPECT_EQ(Hex(), "28A0DC");
  // Resizing is pure layout; a change event here would look like an edit to listeners.
  EXPECT_EQ(Changes->N, 0);
  EXPECT_EQ(Panel->GetAlpha(), 200);
  // The slider lies right of the edit and still shows the value.
  TColorComponentEdit* g = Panel->GreenRow;
  EXPECT_GE(g->Slider->GetPosition().X, g->Edit->GetPosition().X + g->Edit->Width);
  EXPECT_NEAR(g->Slider->Position, 160 / 255.0, 1e-6);
  // Each edit has room for three digits besides its buttons, whatever the
  // font was when it was made.
  TFrameEdit* e = Panel->RedRow->Edit;
  const int32_t w = e->Width;
  e->SetText(u"360 ");
  EXPECT_EQ(w, e->GetWidth());
}

}  // namespace
