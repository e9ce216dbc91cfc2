// The time edit: typed times read and written back on focus loss, refused
// texts giving the old text and selection back, the range, and stepping the
// field under the caret with the keys, the wheel and the buttons.
#include "widgets/tqKivTimeEdit.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/widgets/EditFixtures.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

enum : uint16_t { vkReturn = 13, vkUp = 38, vkDown = 40 };

TEST(TimeTexts, ParsedAndFaultsPlaced) {
  struct Case {
    const char16_t* text;
    int32_t fault;
    int64_t ms;
    bool negative;
  } cases[] = {
      {u"90.5", 0, 90500, false},
      {u"1:30.500", 0, 90500, false},
      {u"1:2:3", 0, 3723000, false},
      {u"::5.05", 0, 5050, false},
      {u"", 0, 0, false},
      {u"-", 0, 0, true},
      {u"--1", 0, 1000, false},
      {u"-1:00", 0, 60000, true},
      {u"75:90", 0, (75 * 60 + 90) * 1000, false},  // seconds carry into minutes, minutes into hours
      {u"1:2:3:4", 6, 0, false},
      {u"1.2345", 6, 0, false},
      {u"1.2a", 4, 0, false},
      {u"1.2.3", 4, 0, false},
      {u"12a", 3, 0, false},
      {u"1 :2", 2, 0, false},
      // Fields stop at 65535: nothing a user types overflows.
      {u"123456789:0:0", 0, 65535LL * 3600000, false},
      {u"70000", 0, 65535LL * 1000, false},
      {u"123456789012345678901234567890:59:59.999", 0, 65535LL * 3600000 + 3599999, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    TTimeRec rec;
    bool negative = false;
    EXPECT_EQ(ParseTime(c.text, rec, negative), c.fault);
    if (c.fault == 0) {
      EXPECT_EQ(TimeRecToMs(rec), c.ms);
      EXPECT_EQ(negative, c.negative);
    }
  }
}

TEST(TimeTexts, Formatted) {
  struct Case {
    int64_t ms;
    uint8_t format;
    bool trim;
    const char16_t* text;
  } cases[] = {
      {0, 14, false, u"0:00.000"},
      {90500, 14, false, u"1:30.500"},
      {90500, 14, true, u"1:30.5"},
      {90000, 14, true, u"1:30.0"},
      {3600000, 14, false, u"1:00:00.000"},
      {3723000, 0, false, u"1:02:03"},
      {5000, 0, false, u"5"},
      {5050, 0, false, u"5.050"},
      {0, 0, false, u"0"},
      {65535LL * 3600000 + 3599999, 14, false, u"65535:59:59.999"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTime(MsToTimeRec(c.ms), false, c.format, c.trim), c.text) << c.ms;
  EXPECT_EQ(FormatTime(MsToTimeRec(1000), true, 14, false), u"-0:01.000");
  EXPECT_EQ(MsToTimeRec(INT64_MAX).Hours, 65535);
  struct Field {
    const char16_t* text;
    int32_t caret, field, start, end;
  } fields[] = {
      {u"1:30.500", 3, tiSeconds, 2, 4}, {u"1:30.500", 1, tiMinutes, 0, 1}, {u"1:30.500", 6, tiMilliseconds, 5, 8},
      {u"1:00:00.000", 0, tiHours, 0, 1}, {u"-1:00", 2, tiMinutes, 1, 2},   {u"5", 1, tiSeconds, 0, 1},
  };
  for (const auto& f : fields) {
    EXPECT_EQ(TimeFieldAt(f.text, f.caret), f.field) << f.caret;
    int32_t s = -1, e = -1;
    TimeFieldRange(f.text, f.field, s, e);
    EXPECT_EQ(s, f.start);
    EXPECT_EQ(e, f.end);
  }
}

class TimeEdit : public editfix::EditTest {
 public:
  void SetUp() override {
    EditTest::SetUp();
    T = CreateTimeEdit(Top->CreateChildFrame(), u"time");
    T->SetAutoHeight(false);
    T->SetSize(120, 22);
    Other = CreateEdit(Top->CreateChildFrame());
  }
  void Focus() { T->Editor->SetFocus(); }
  void Blur() { Other->Editor->SetFocus(); }
  // Types the text over the whole editor, as a user replacing it would.
  void TypeOver(const std::u16string& text) {
    Focus();
    T->Editor->SelectAll();
    Type(text);
  }
  TFrameTimeEdit* T = nullptr;
  TFrameEdit* Other = nullptr;
};

TEST_F(TimeEdit, StartsAtZeroCentredWithRepeatingButtons) {
  EXPECT_EQ(T->GetText(), u"0:00.000");
  EXPECT_EQ(T->ButtonsKind, ebUpDown);
  EXPECT_EQ(T->Editor->Alignment, eaCenter);
  ASSERT_NE(T->FindTag<TRepeatHelper>(), nullptr);
  EXPECT_EQ(T->FindTag<TRepeatHelper>()->FirstDelay, 500);
}

TEST_F(TimeEdit, TypedTimesAreWrittenAnewOnFocusLoss) {
  struct Case {
    const char16_t* typed;
    bool trim;
    int64_t lo, hi;
    int64_t ms;
    const char16_t* shown;
  } cases[] = {
      {u"90.5", false, 0, 0, 90500, u"1:30.500"},
      {u"90.5", true, 0, 0, 90500, u"1:30.5"},
      {u"-1:00", false, 0, 0, 0, u"0:00.000"},         // no range: never negative
      {u"-1:00", false, -5000, 10000, -5000, u"-0:05.000"},
      {u"-1:00", false, 0, 10000, 0, u"0:00.000"},
      {u"1:00", false, 0, 10000, 10000, u"0:10.000"},
      {u"3600", false, 0, 0, 3600000, u"1:00:00.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed, c.typed + std::char_traits<char16_t>::length(c.typed)));
    T->TrimZeros = c.trim;
    T->SetRange(c.lo, c.hi);
    T->SetTime(0);
    TypeOver(c.typed);
    EXPECT_EQ(T->GetText(), c.typed);  // read, not yet written anew
    Blur();
    EXPECT_EQ(T->GetTime(), c.ms);
    EXPECT_EQ(T->GetText(), c.shown);
  }
}

TEST_F(TimeEdit, RefusedTextGivesTheOldTextAndSelectionBack) {
  T->SetTime(62000);
  Focus();
  // The listener of the control's change reads the time that is typed.
  int64_t seen = -1;
  struct TReader : TEventHandler {
    TFrameTimeEdit* T = nullptr;
    int64_t* Seen = nullptr;
    void HandleEvent(TRefObject*, uint32_t Id, int64_t) override {
      if (Id == tqFrameControls::fcChanged) *Seen = T->GetTime();
    }
  };
  auto reader = MakeRef<TReader>();
  reader->T = T;
  reader->Seen = &seen;
  T->GetEvents()->AddHandler(fc::fcChanged, reader.get());
  T->Editor->SelectAll();
  Type(u"1:2:3");
  EXPECT_EQ(seen, 3723000);
  // A fourth field is refused: the text stays as it was, caret and all.
  Char(u':');
  EXPECT_EQ(T->GetText(), u"1:2:3");
  EXPECT_EQ(T->Editor->Caret, 5);
  EXPECT_EQ(T->GetTime(), 3723000);
  Char(u'x');
  EXPECT_EQ(T->GetText(), u"1:2:3");
  // A refused paste over a selection gives the selection back as well.
  T->Editor->SelectRange(4, 2);
  Clipboard->SetText(u"1:2:3:4");
  KeyDown(86, ssCtrl);
  EXPECT_EQ(T->GetText(), u"1:2:3");
  EXPECT_EQ(T->Editor->Caret, 4);
  EXPECT_EQ(T->Editor->Anchor, 2);
  EXPECT_EQ(seen, 3723000);
}

TEST_F(TimeEdit, StepsTheFieldUnderTheCaret) {
  struct Case {
    int64_t ms;
    int32_t caret;
    uint16_t key;
    const char16_t* text;
    int32_t selStart, selEnd;
  } cases[] = {
      {90500, 3, vkUp, u"1:31.500", 2, 4},
      {90500, 6, vkUp, u"1:30.600", 5, 8},
      {90500, 1, vkDown, u"0:30.500", 0, 1},
      {90500, 0, vkUp, u"2:30.500", 0, 1},
      {3600000, 0, vkDown, u"0:00:00.000", 0, 1},  // the stepped field stays shown
      {59500, 3, vkUp, u"1:00.500", 2, 4},
      {0, 3, vkDown, u"0:00.000", 2, 4},  // no range: not below zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    T->SetTime(c.ms);
    Focus();
    T->Editor->SelectRange(c.caret, c.caret);
    EXPECT_TRUE(KeyDown(c.key));
    EXPECT_EQ(T->GetText(), c.text);
    EXPECT_EQ(T->Editor->SelStart(), c.selStart);
    EXPECT_EQ(T->Editor->SelEnd(), c.selEnd);
  }
  // With a field selected, stepping again steps the same field.
  T->SetTime(90500);
  Focus();
  T->Editor->SelectRange(4, 2);
  KeyDown(vkUp);
  KeyDown(vkUp);
  EXPECT_EQ(T->GetText(), u"1:32.500");
  T->Editor->SelectRange(5, 2);  // the selection ends just after the point
  KeyDown(vkUp);
  EXPECT_EQ(T->GetText(), u"1:33.500");
}

TEST_F(TimeEdit, ButtonsWheelAndReadOnly) {
  T->SetTime(90500);
  Focus();
  T->Editor->SelectRange(6, 6);
  Mouse(T, fu::fmDown, 1, 110, 5, fu::fsLeft);  // the up button: half a second
  EXPECT_EQ(T->GetText(), u"1:31.000");
  Mouse(T, fu::fmUp, 1, 110, 5, 0, true);
  T->Editor->SelectRange(6, 6);
  fu::TMouseData m;
  m.Kind = fu::fmWheel;
  m.Wheel.DeltaY = -1;
  T->Editor->MouseEvent(m);
  EXPECT_EQ(T->GetText(), u"1:30.900");
  T->Editor->SetReadOnly(true);
  KeyDown(vkUp);
  EXPECT_EQ(T->GetText(), u"1:30.900");
  // Enter writes the typed text anew.
  T->Editor->SetReadOnly(false);
  TypeOver(u"75");
  KeyDown(vkReturn);
  EXPECT_EQ(T->GetText(), u"1:15.000");
}

}  // namespace
