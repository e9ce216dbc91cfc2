// The spin edit: stepping integers and decimals within a range from the
// keys, the wheel and the held buttons (300 ms, then every 50 ms), the
// numbers written on focus loss and Enter, and what a typed text that is no
// number does.
#include "widgets/tqFrameSpinEditHelper.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/widgets/EditFixtures.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

enum : uint16_t { vkReturn = 13, vkUp = 38, vkDown = 40 };

// The members are public because the table's lambdas reach them through a SpinEdit&, which
// protected access from a derived test would not allow. Other is there only to take the focus
// away.
class SpinEdit : public editfix::EditTest {
 public:
  void SetUp() override {
    EditTest::SetUp();
    Edit = CreateEdit(Top->CreateChildFrame());
    // The button presses below rely on this size: at x 110, y 5 hits the upper button and y 15 the
    // lower.
    Edit->SetSize(120, 22);
    Other = CreateEdit(Top->CreateChildFrame());
    Spin = AttachSpinEditHelper(Edit);
  }
  void Focus() { Edit->Editor->SetFocus(); }
  void Blur() { Other->Editor->SetFocus(); }
  TFrameEdit* Edit = nullptr;
  TFrameEdit* Other = nullptr;
  TSpinEditHelper* Spin = nullptr;
};

TEST_F(SpinEdit, AttachingGivesButtonsAndIsDoneOnce) {
  EXPECT_EQ(Edit->ButtonsKind, ebUpDown);
  EXPECT_EQ(AttachSpinEditHelper(Edit), Spin);
  TRepeatHelper* r = Edit->FindTag<TRepeatHelper>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->FirstDelay, 300);
  EXPECT_EQ(r->Interval, 50);
}

// The integer kind drops the fraction of a step, so 2.7 counts as 2 and 3 goes to 5; a zero step
// would go nowhere and counts as 1. Decimals are written with two to three places: 1.5 becomes
// 1.50 and 1.23456 becomes 1.235.
TEST_F(SpinEdit, StepsAndFormats) {
  struct Case {
    const char* name;
    uint8_t kind;
    double step, lo, hi;
    const char16_t* text;
    std::function<void(SpinEdit&)> act;
    const char16_t* result;
  };
  auto up = [](SpinEdit& t) { t.KeyDown(vkUp); };
  auto down = [](SpinEdit& t) { t.KeyDown(vkDown); };
  auto blur = [](SpinEdit& t) { t.Blur(); };
  auto enter = [](SpinEdit& t) { t.KeyDown(vkReturn); };
  const Case cases[] = {
      {"integer at the top stays", skInteger, 1, 0, 10, u"10", up, u"10"},
      {"integer steps down", skInteger, 1, 0, 10, u"10", down, u"9"},
      {"integer at the bottom stays", skInteger, 1, 0, 10, u"0", down, u"0"},
      {"no number is left alone", skInteger, 1, 0, 10, u"ten", up, u"ten"},
      {"a fractional step counts whole", skInteger, 2.7, 0, 10, u"3", up, u"5"},
      {"a zero step is one", skInteger, 0, 0, 10, u"3", up, u"4"},
      {"decimal step", skDecimal, 0.25, 0, 10, u"1.00", up, u"1.25"},
      {"decimal comma reads", skDecimal, 0.25, 0, 10, u"1,5", up, u"1.75"},
      {"decimal written on focus loss", skDecimal, 1, 0, 10, u"1.5", blur, u"1.50"},
      {"three places kept at most", skDecimal, 1, 0, 10, u"1.23456", blur, u"1.235"},
      {"leading point", skDecimal, 1, 0, 10, u".5", blur, u"0.50"},
      {"comma written as point", skDecimal, 1, 0, 10, u"2,5", blur, u"2.50"},
      {"clamped on Enter", skDecimal, 1, 0, 10, u"12.5", enter, u"10.00"},
      {"an empty text on focus loss", skDecimal, 1, 0, 10, u"", blur, u"0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The field is set directly because SetKind also rewrites the text; Decimals therefore has to
    // be set along with it.
    Spin->Kind = c.kind;
    Spin->Decimals = c.kind == skInteger ? 0 : 2;
    Spin->StepSize = c.step;
    Spin->SetRange(c.lo, c.hi);
    Spin->StoredValue = 0;
    Edit->SetText(c.text);
    // A blur row needs a focus to lose, and the row before may have left it on the other edit.
    Focus();
    c.act(*this);
    EXPECT_EQ(Edit->GetText(), c.result);
  }
}

// An empty text reads as 0 in both kinds. Exponents, inf and nan are refused, though the usual
// library parsers accept them. Twenty nines exceed a 64-bit integer, so just the decimal kind
// reads them, and the nearest double is 1e20.
TEST(SpinNumbers, ReadAndWritten) {
  struct Case {
    const char16_t* text;
    bool integer, decimal;
    double value;
  } cases[] = {
      {u"12", true, true, 12},       {u"", true, true, 0},         {u"-3", true, true, -3},
      {u".5", false, true, 0.5},     {u"1,25", false, true, 1.25}, {u"1e3", false, false, 0},
      {u"inf", false, false, 0},     {u"nan", false, false, 0},    {u"1.2.3", false, false, 0},
      {u" 1", false, false, 0},      {u"\u0661", false, false, 0},  // digits of other scripts are not read
      {u"99999999999999999999", false, true, 1e20},
  };
  for (const auto& c : cases) {
    // Starting from -1 shows that a read which gives 0 really wrote it.
    double v = -1;
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ReadSpinNumber(c.text, skInteger, v), c.integer);
    v = -1;
    const bool ok = ReadSpinNumber(c.text, skDecimal, v);
    EXPECT_EQ(ok, c.decimal);
    if (ok) {
      EXPECT_DOUBLE_EQ(v, c.value);
    }
  }
  // Without decimals the fraction is cut toward zero, so -7.9 gives -7, while places after the
  // point are rounded. A value that rounds to zero loses its minus sign, and 1e20 is written in
  // full although it exceeds 64 bits.
  struct Out {
    double v;
    int32_t decimals;
    const char16_t* text;
  } outs[] = {
      {1.5, 2, u"1.50"},  {1.23456, 2, u"1.235"}, {2, 2, u"2.00"},     {-0.0001, 2, u"0.00"},
      {7.9, 0, u"7"},     {-7.9, 0, u"-7"},       {1e20, 0, u"100000000000000000000"},
      {0.125, 3, u"0.125"},
  };
  for (const Out& o : outs) EXPECT_EQ(FormatSpinNumber(o.v, o.decimals, 3, u'.'), o.text) << o.v;
  EXPECT_EQ(FormatSpinNumber(1.5, 2, 3, u','), u"1,50");
}

TEST_F(SpinEdit, ReadOnlyDoesNotStep) {
  Edit->SetText(u"5");
  Focus();
  Edit->Editor->SetReadOnly(true);
  KeyDown(vkUp);
  // Called directly, Step must refuse too, so the check cannot sit in the key handling alone.
  Spin->Step(2);
  EXPECT_EQ(Edit->GetText(), u"5");
}

TEST_F(SpinEdit, WheelStepsOnlyWhileFocused) {
  Spin->Kind = skInteger;
  Edit->SetText(u"5");
  Blur();
  fu::TMouseData m;
  m.Kind = fu::fmWheel;
  m.Wheel.DeltaY = 1;
  Edit->MouseEvent(m);
  EXPECT_EQ(Edit->GetText(), u"5");
  Focus();
  Edit->MouseEvent(m);
  // The event counts whether it reaches the frame or the editor inside it, so the two calls take 5
  // to 7.
  Edit->Editor->MouseEvent(m);
  EXPECT_EQ(Edit->GetText(), u"7");
  m.Wheel.DeltaY = -3;  // one step per event, whatever the notches
  Edit->MouseEvent(m);
  EXPECT_EQ(Edit->GetText(), u"6");
}

TEST_F(SpinEdit, HeldUpButtonRepeatsAfter300ThenEvery50) {
  Spin->Kind = skInteger;
  Edit->SetText(u"0");
  Mouse(Edit, fu::fmDown, 1, 110, 5, fu::fsLeft);
  EXPECT_EQ(Edit->GetText(), u"1");
  EXPECT_TRUE(Edit->Editor->Focused);
  EXPECT_EQ(Edit->Editor->GetSelText(), u"1");
  struct Step {
    uint32_t at;
    const char16_t* text;
  } steps[] = {{299, u"1"}, {300, u"2"}, {349, u"2"}, {350, u"3"}, {400, u"4"}};
  for (const Step& s : steps) {
    RunTicksAt(s.at);
    EXPECT_EQ(Edit->GetText(), s.text) << s.at;
  }
  Mouse(Edit, fu::fmUp, 1, 110, 5, 0, true);
  // A repeat still running would be due at 450, so the unchanged 4 shows that the release ended
  // it.
  RunTicksAt(1000);
  EXPECT_EQ(Edit->GetText(), u"4");
  // The lower button steps down.
  Mouse(Edit, fu::fmDown, 1, 110, 15, fu::fsLeft);
  EXPECT_EQ(Edit->GetText(), u"3");
}

TEST_F(SpinEdit, SetKindRewritesTheText) {
  Edit->SetText(u"3.7");
  Spin->SetKind(skDecimal);
  EXPECT_EQ(Edit->GetText(), u"3.70");
  Edit->SetText(u"42");
  Spin->SetKind(skInteger);
  EXPECT_EQ(Edit->GetText(), u"42");
  EXPECT_EQ(Spin->Decimals, 0);
  // The kind is already integer here, yet SetKind still reads the text again; 4.5 is no integer,
  // so the text is emptied rather than cut to 4.
  Edit->SetText(u"4.5");
  Spin->SetKind(skInteger);
  EXPECT_EQ(Edit->GetText(), u"");
}

TEST_F(SpinEdit, ApplyWhileTypingClampsAsTheUserTypes) {
  Spin->Kind = skInteger;
  Spin->Decimals = 0;
  Spin->SetRange(0, 50);
  Spin->ApplyWhileTyping = true;
  Edit->SetText(String());
  Focus();
  Type(u"7");
  EXPECT_EQ(Edit->GetText(), u"7");
  // The second digit makes 77, which is pulled down to 50 at once, without Enter or focus loss.
  Type(u"7");
  EXPECT_EQ(Edit->GetText(), u"50");
}

}  // namespace
