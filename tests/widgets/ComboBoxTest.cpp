// The combo helper on an edit control of a drawn window of the headless
// backend, with the helper's clock replaced by a counter the test moves:
// stepping while closed, the menu that Escape closes restoring the text,
// dividers, type-ahead within a second, Enter choosing and the guard that
// keeps the closing click from reopening the menu; and the slider combo's
// steps, normal forms, slider and number checker on a second edit.
#include "widgets/tqFrameComboBox.h"
#include "widgets/tqFrameSliderCombobox.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStyledControls.h"
#include "platform/zqScreen.h"
#include "surfaces/hostDrawForm.h"
#include "tests/support/FreshApplication.h"
#include "tests/widgets/PinnedFonts.h"

namespace {

std::string Utf8(const String& S) { return TByteString::FromStr(S).ToUtf8(); }

// Keys reach the helper by two routes: KeyToEdit hands them straight to the edit's UnhandledKey
// while the menu is closed, and Route sends them through the owner form once it is open. Edit and
// Helper are plain pointers created under Owner, so they must not be used after TearDown resets
// it.
class ComboBox : public testing::Test {
 public:
  void SetUp() override {
    HostUseHeadless();
    HostScreenConfig config;
    config.Monitors.push_back(HostMonitor{{0, 0, 1000, 800}, {0, 0, 1000, 760}, true});
    HostSetHeadlessScreens(config);
    DoneScreenUnit();
    Fonts = std::make_unique<editfix::TPinnedFonts>();
    InstallHostDrawSurfaceHook();
    testsupport::FreshApplication();
    InstallDrawFormServices();
    InstallStyledControls();
    Owner = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(0, false)));
    ASSERT_NE(Owner, nullptr);
    Owner->SetBoundsRect(TRect{100, 100, 900, 700});
    Owner->Show();
    Edit = CreateEdit(Owner->Root()->CreateChildFrame());
    Edit->SetBoundsRect(TRect{20, 20, 220, 44});
    Helper = AttachComboEdit(nullptr, Edit, true);
    // The lambda reads the fixture's Clock at each call, so a test moves the time just by adding
    // to the member and never sleeps.
    Helper->Clock = [this] { return Clock; };
    Helper->AddItems({u"Low", u"Medium", u"High"});
    Edit->SetFocus();
  }
  void TearDown() override {
    // The window goes first, while the styles and the surface hook are still installed; the fonts,
    // made before both, go last.
    Owner.reset();
    FormServicesFactory() = nullptr;
    FreeThemeControlStyles();
    UninstallHostDrawSurfaceHook();
    HostSetHeadlessScreens(HostScreenConfig{});
    DoneScreenUnit();
    HostCloseDisplay();
    testsupport::FreshApplication();
    Fonts.reset();
  }
  // A key the edit leaves unhandled while the menu is closed.
  void KeyToEdit(uint16_t Code, uint8_t Shift = 0) {
    TKeyboardData k;
    k.Key = Code;
    k.Shift = Shift;
    k.Kind = 1;
    Edit->UnhandledKey(k);
    // Handled is expected even when the text stays the same, as for Down on the last choice.
    EXPECT_TRUE(k.Handled) << Code;
  }
  // A key or character the window routes while the menu is open.
  void Route(uint16_t Code, uint8_t Kind = 1) {
    // Kind 1 is a key press and 2 a typed character: Escape goes as Route(27), a letter as
    // Route(u'h', 2).
    TKeyboardData k;
    k.Key = Code;
    k.Kind = Kind;
    Owner->RouteKey(k);
  }
  std::string Text() const { return Utf8(Edit->GetText()); }

  std::unique_ptr<editfix::TPinnedFonts> Fonts;
  TRefPtr<TDrawFormServices> Owner;
  TFrameEdit* Edit = nullptr;
  TComboHelper* Helper = nullptr;
  int64_t Clock = 10000;
};

TEST_F(ComboBox, KeysStepThroughTheChoicesWhileTheMenuIsClosed) {
  const struct {
    const char16_t* start;
    uint16_t key;
    const char* after;
  } cases[] = {
      {u"Medium", 40, "High"}, {u"High", 40, "High"},   // Down, and Down at the end
      {u"Low", 35, "High"},    {u"High", 36, "Low"},    // End, Home
      {u"nothing", 40, "Low"}, {u"nothing", 38, "Low"}, // no match: from the first choice
      {u"medium", 38, "Low"},  {u"Low", 34, "High"},    // case folded; Page Down
  };
  // For "medium" the match is index 1 in spite of the small m, and Up moves to index 0, "Low". For
  // "nothing" there is no index to step from, so Up and Down both land on "Low".
  for (const auto& c : cases) {
    Edit->SetText(c.start);
    KeyToEdit(c.key);
    EXPECT_EQ(Text(), c.after) << Utf8(c.start) << " key " << c.key;
  }
  EXPECT_FALSE(Helper->IsOpen());
  // A second attach gives back the helper the edit already has instead of stacking another on it.
  EXPECT_EQ(AttachComboEdit(nullptr, Edit, true), Helper);
  EXPECT_EQ(FindComboHelper(Edit), Helper);
}

TEST_F(ComboBox, EscapeRestoresTheTextFromWhenTheMenuOpened) {
  Edit->SetText(u"Medium");
  Edit->Click();
  ASSERT_TRUE(Helper->IsOpen());
  EXPECT_EQ(Helper->Menu->GetSelectedIndex(), 1);
  // The menu opened with "Medium" in the edit. The typed h now overwrites that with "High", so
  // Escape has to bring back the text kept at the opening, not the last one written.
  Helper->Live = true;
  Route(u'h', 2);  // live: the typed choice is written at once
  EXPECT_EQ(Text(), "High");
  Route(27);
  EXPECT_FALSE(Helper->IsOpen());
  EXPECT_EQ(Text(), "Medium");
}

TEST_F(ComboBox, TypedCharactersWithinASecondExtendThePrefixAndEnterChooses) {
  // Replaces the three choices from SetUp. Three of these begin with h, at indexes 1, 2 and 3, so
  // a one-letter and a two-letter prefix select different items.
  Helper->Items = {u"Low", u"Hat", u"Hi-Fi", u"High"};
  Edit->SetText(u"");
  Edit->Click();
  ASSERT_TRUE(Helper->IsOpen());
  Route(u'h', 2);
  EXPECT_EQ(Helper->Menu->GetSelectedIndex(), 1);
  // Still within the second, so the i is added to the h. "Hat" no longer fits, and "Hi-Fi" at 2
  // wins over "High" at 3 because it comes first.
  Clock += 900;
  Route(u'i', 2);
  EXPECT_EQ(Helper->Menu->GetSelectedIndex(), 2) << "the first item beginning with \"hi\"";
  Clock += 1001;
  Route(u'l', 2);
  EXPECT_EQ(Helper->Menu->GetSelectedIndex(), 0) << "a pause starts a new prefix";
  // The clock stands still between l and h, so the prefix grows to "lh"; a prefix without a match
  // leaves the selection where it was.
  Route(u'h', 2);
  EXPECT_EQ(Helper->Menu->GetSelectedIndex(), 0) << "\"lh\" matches nothing";
  Route(13, 2);  // Enter arrives as a character
  EXPECT_FALSE(Helper->IsOpen());
  EXPECT_EQ(Text(), "Low");
}

TEST_F(ComboBox, ADividerIsNeverSelected) {
  Helper->Items = {u"Low", u"-", u"High"};
  // The text equals the divider's own caption, so a plain search by text would find index 1; the
  // menu must open with nothing selected instead.
  Edit->SetText(u"-");
  Edit->Click();
  ASSERT_TRUE(Helper->IsOpen());
  EXPECT_EQ(Helper->Menu->GetSelectedIndex(), -1);
  EXPECT_FALSE(Helper->Menu->GetList()->GetItem(1)->Selectable);
  Route(27);
  EXPECT_EQ(Text(), "-");
}

TEST_F(ComboBox, AClickWithin200MsOfTheCloseDoesNotReopen) {
  Edit->SetText(u"Low");
  Edit->Click();
  ASSERT_TRUE(Helper->IsOpen());
  Edit->Click();  // a click while open closes
  EXPECT_FALSE(Helper->IsOpen());
  // The menu closed at 10000, so this click comes at 10199 and is swallowed.
  Clock += 199;
  Edit->Click();
  EXPECT_FALSE(Helper->IsOpen());
  // At 10200 the guard is over: exactly 200 ms is enough. The swallowed click didn't start a new
  // wait, or this one, 1 ms later, would be ignored too.
  Clock += 1;
  Edit->Click();
  EXPECT_TRUE(Helper->IsOpen());
  TKeyboardData k;  // Alt+Down in the editor closes it like Escape
  k.Key = 40;
  k.Shift = 4;
  k.Kind = 1;
  Edit->Editor->KeyEvent(k);
  EXPECT_TRUE(k.Handled);
  EXPECT_FALSE(Helper->IsOpen());
  EXPECT_EQ(Text(), "Low");
}

TEST_F(ComboBox, AContinuedTextKeepsItsCompletionSelected) {
  TFrameEditText* editor = Edit->Editor;
  editor->SetText(u"Me");
  // The caret stands behind "Me". As "Medium" continues that text, only the added "dium" gets
  // selected, so that further typing would replace it.
  editor->SelectRange(2, 2);
  SetComboEditText(editor, u"Medium", true);
  EXPECT_EQ(Text(), "Medium");
  EXPECT_EQ(Utf8(editor->GetSelText()), "dium");
  SetComboEditText(editor, u"Low", false);
  EXPECT_EQ(Text(), "Medium") << "without apply nothing is written";
  // "Low" doesn't continue "Medium", so there is no completion to mark and the selection ends up
  // empty.
  SetComboEditText(editor, u"Low", true);
  EXPECT_EQ(Text(), "Low");
  EXPECT_TRUE(editor->SelectionEmpty());
}

// Adds a second edit with the slider helper below the first one. The inherited Edit stays useful:
// giving it the focus is how the tests make Num lose it.
struct SliderCombo : ComboBox {
  void SetUp() override {
    ComboBox::SetUp();
    Num = CreateEdit(Owner->Root()->CreateChildFrame());
    Num->SetBoundsRect(TRect{20, 60, 220, 84});
    Slider = AttachSliderEdit(nullptr, Num);
    Num->SetFocus();
  }
  void Key(uint16_t Code) {
    TKeyboardData k;
    k.Key = Code;
    k.Kind = 1;
    Num->UnhandledKey(k);
    EXPECT_TRUE(k.Handled);
  }
  std::string NumText() const { return Utf8(Num->GetText()); }
  TFrameEdit* Num = nullptr;
  tqFrameSliderCombobox::TScrollHelper* Slider = nullptr;
};

TEST_F(SliderCombo, UpAndDownStepWithinTheRange) {
  const struct {
    const char16_t* start;
    uint16_t key;
    const char* after;
  } cases[] = {
      {u"99.6", 38, "100"}, {u"abc", 40, "0"}, {u"50", 38, "51"}, {u"0", 40, "0"}, {u"12", 40, "11"},
      {u"1e400", 38, "1"},  // not a finite number: from the minimum
  };
  // The results are held between 0 and 100: 99.6 plus 1 would be 100.6 and becomes 100. "abc"
  // counts as the minimum 0, and Down can't go below it; "1e400" is too large for a double and
  // also starts from 0, so Up gives 1.
  for (const auto& c : cases) {
    Num->SetText(c.start);
    Key(c.key);
    EXPECT_EQ(NumText(), c.after) << Utf8(c.start);
  }
  EXPECT_EQ(AttachSliderEdit(nullptr, Num), Slider);
  EXPECT_EQ(FindScrollHelper(Num), Slider);
  EXPECT_EQ(Num->ButtonsKind, ebDropDown);
}

TEST_F(SliderCombo, TypedTextsTakeTheirNormalForm) {
  const struct {
    int32_t decimals;
    const char16_t* text;
    const char* normal;
  } cases[] = {
      {2, u"3", "3.00"},  {2, u".5", "0.50"}, {2, u"1.23456", "1.23"}, {2, u"", "0.00"},
      {2, u"1.50", "1.50"}, {0, u"12.7", "12"}, {0, u".", "0"},       {0, u"", "0"},
  };
  for (const auto& c : cases) {
    Slider->SetDecimals(c.decimals);
    String t = c.text;
    // NormalizeText rewrites t in place and returns whether it was normal already: true for
    // "1.50", false for "3". Surplus digits are cut, not rounded, as "12.7" turning into "12"
    // shows.
    const bool was = Slider->NormalizeText(t);
    EXPECT_EQ(Utf8(t), c.normal) << Utf8(c.text);
    EXPECT_EQ(was, Utf8(c.text) == c.normal) << Utf8(c.text);
  }
  // The separator is a setting of the helper: the comma is kept and the missing digit is filled in
  // behind it.
  Slider->DecimalSeparator = u',';
  Slider->SetDecimals(2);
  String comma = u"2,5";
  Slider->NormalizeText(comma);
  EXPECT_EQ(Utf8(comma), "2,50");
}

TEST_F(SliderCombo, ANotNormalTextIsRewrittenWhenTheEditLosesTheFocus) {
  Slider->Normalize = true;
  Slider->SetDecimals(2);
  Slider->Maximum = 10;
  Num->Editor->SetFocus();
  Num->Editor->ReplaceSelection(u"3");
  // Moving the focus to the other edit is what triggers the rewriting; until then the typed "3"
  // may stand as it is.
  Edit->SetFocus();
  EXPECT_EQ(NumText(), "3.00");
  Num->Editor->SetFocus();
  // Without selecting all, the "50" would be inserted into "3.00" instead of replacing it.
  Num->Editor->SelectAll();
  Num->Editor->ReplaceSelection(u"50");
  Edit->SetFocus();
  EXPECT_EQ(NumText(), "10.00") << "clamped to the maximum";
}

TEST_F(SliderCombo, TheSliderWritesTheValueWithItsDecimals) {
  Slider->Minimum = 0;
  Slider->Maximum = 1;
  Slider->SetDecimals(2);
  // Live lets the tracker's move reach the edit while the slider is still open, which is when the
  // text is checked below.
  Slider->Live = true;
  Num->SetText(u"0");
  Num->Click();
  ASSERT_TRUE(Slider->IsOpen());
  auto* tracker = dynamic_cast<TFrameMediaTracker*>(Slider->Slider);
  ASSERT_NE(tracker, nullptr);
  EXPECT_EQ(TFrameControl::GetName(tracker), u"ID_Scroller");
  // 0.5 is exact in a float, so two decimals give "0.50" without a rounding doubt.
  tracker->SetPosition(0.5f, true);
  EXPECT_EQ(NumText(), "0.50");
  Num->Click();  // a click while open closes
  EXPECT_FALSE(Slider->IsOpen());
  EXPECT_FALSE(Slider->Open);
}

TEST_F(SliderCombo, TheCheckerKeepsTheLastNumericText) {
  Num->Editor->SetFocus();
  Num->Editor->SelectAll();
  Num->Editor->ReplaceSelection(u"2,5");  // a decimal comma is a number
  // The checker remembers "2,5" as the last good text; "abc" then replaces it in the editor, and
  // once the focus has left, the remembered text is back.
  Num->Editor->SelectAll();
  Num->Editor->ReplaceSelection(u"abc");
  Edit->SetFocus();
  EXPECT_EQ(NumText(), "2,5");
  const struct {
    const char16_t* text;
    bool numeric;
  } cases[] = {{u"1.5", true}, {u"1,5", true}, {u"-3", true}, {u"", false}, {u"1.5x", false}, {u"nan", false}};
  // The whole text has to be a finite number: an empty text, a trailing letter and "nan" are
  // refused, while a sign and either decimal mark pass.
  for (const auto& c : cases)
    EXPECT_EQ(tqFrameSliderCombobox::TEditNumChecker::IsNumeric(c.text), c.numeric) << Utf8(c.text);
}

}  // namespace
