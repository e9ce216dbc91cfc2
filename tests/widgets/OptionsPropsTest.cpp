// The editing kinds of the options list on the fixed-metrics text device:
// which control each factory makes, the value texts read and written
// through the property, and values changed by scripted keys and clicks in
// the editors reaching the property.
#include "widgets/tqFrameOptionsProps.h"
#include "widgets/tqKivFrameOptionsProps.h"

#include <gtest/gtest.h>

#include <string>

#include "controls/tqStyledCheckBox.h"
#include "widgets/tqFrameMemo.h"
#include "widgets/tqStdFrameEdit.h"
#include "tests/widgets/WidgetFixtures.h"

namespace fc = tqFrameControls;

namespace {

// Narrow text lets results be compared with plain string literals and printed readably when a
// check fails.
std::string Utf8(const String& S) { return TByteString::FromStr(S).ToUtf8(); }

// Gives each test a control tree with an options list in it. The two creation procs are globals
// that outlive a test, so SetUp saves them before replacing them and TearDown puts them back; a
// test that skipped this would change the controls made by later tests.
struct OptionsProps : testing::Test {
  // The styled check box, and the look-independent push button whatever
  // look an earlier test left installed.
  void SetUp() override {
    SavedCheckBox = CreateCheckBoxProc;
    SavedButton = CreateButtonProc;
    CreateCheckBoxProc = CreateStyledCheckBox;
    CreateButtonProc = nullptr;
    // The list is made after the procs are set, so properties added by a test get the check box
    // and button chosen above.
    List = CreateOptionsList(Tree.Top);
  }
  void TearDown() override {
    CreateCheckBoxProc = SavedCheckBox;
    CreateButtonProc = SavedButton;
  }
  // Each property gets a new line, so the rows of a table-driven test do not share one. Caption
  // and value default to empty, which leaves a control as its factory made it.
  TOptionsProp* Add(TOptionsPropFactory Factory, const String& Caption = String(), const String& Value = String()) {
    return List->AddLine(0)->AddProp(Factory, Caption, Value);
  }
  static String Caption(TOptionsProp* P) {
    auto* c = dynamic_cast<TFrameCaption*>(P->CaptionControl);
    return c ? c->Text : u"<none>";
  }

  widgetfix::TStyledTree Tree;
  TFrameOptionsList* List = nullptr;
  TFrameCheckBox* (*SavedCheckBox)(TDrawFrame*, const String&) = nullptr;
  TFrameButton* (*SavedButton)(TDrawFrame*, const String&) = nullptr;
};

TEST_F(OptionsProps, EachFactoryMakesItsEditor) {
  const struct {
    const char* name;
    TOptionsPropFactory factory;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    bool (*isKind)(TFrameControl*);
    bool captionIsOwn;  // the caption control belongs to the inner control
    bool hasValue;
  } cases[] = {
      {"check", CreateCheckBoxProp, [](TFrameControl* c) { return dynamic_cast<TFrameCheckBox*>(c) != nullptr; },
       true, true},
      {"edit", CreateEditProp,
       [](TFrameControl* c) { return dynamic_cast<TFrameEdit*>(c) && !dynamic_cast<TFrameTimeEdit*>(c); }, false,
       true},
      {"text", CreateEditTextProp, [](TFrameControl* c) { return dynamic_cast<TFrameEditText*>(c) != nullptr; },
       false, true},
      {"paragraph", CreateMultilineProp,
       [](TFrameControl* c) {
         // A multiline control alone does not pass: the paragraph kind must also wrap its words.
         auto* m = dynamic_cast<TFrameMultiline*>(c);
         return m && m->WordWrap;
       },
       false, true},
      {"button", CreateButtonProp, [](TFrameControl* c) { return dynamic_cast<TFrameButton*>(c) != nullptr; }, true,
       true},
      {"combo", CreateComboProp,
       [](TFrameControl* c) { return dynamic_cast<TFrameButton*>(c) && FindComboHelper(c); }, true, true},
      {"colour", CreateColorProp,
       [](TFrameControl* c) {
         // Count is tested first because back() on an empty child list is undefined. The colour
         // helper is expected as the button's last child.
         return dynamic_cast<TFrameButton*>(c) && c->Count() > 0 &&
                dynamic_cast<TOptionsColorHelper*>(c->Children.back()) != nullptr;
       },
       false, true},
      {"time", CreateTimeEditProp,
       [](TFrameControl* c) {
         // The format is compared as a whole, so a further flag beside seconds and milliseconds
         // fails too.
         auto* t = dynamic_cast<TFrameTimeEdit*>(c);
         return t && t->TrimZeros && t->Format == (tfSeconds | tfMilliseconds);
       },
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TOptionsProp* p = Add(c.factory);
    // These two checks end the test at once, since the lines below go through both pointers.
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->Control, nullptr);
    EXPECT_TRUE(c.isKind(p->Control));
    EXPECT_EQ(p->HasValue(), c.hasValue);
    if (c.captionIsOwn) {
      ASSERT_NE(p->CaptionControl, nullptr);
      EXPECT_EQ(p->CaptionControl->Parent, p->Control);
    } else {
      EXPECT_EQ(p->CaptionControl, nullptr);
    }
    EXPECT_FALSE(p->Control->AcceptsWheel) << "made inside a property";
  }
}

TEST_F(OptionsProps, CheckBoxAndButtonCaptionsAndAlignment) {
  // The ampersand is absent from the caption shown: "&Loud" appears as "Loud". Combo choices
  // differ, as a later test shows with "R&D".
  TOptionsProp* check = Add(CreateCheckBoxProp, u"&Loud");
  EXPECT_EQ(Caption(check), u"Loud");
  EXPECT_EQ(static_cast<TFrameCaption*>(check->CaptionControl)->Alignment, caLeft);
  EXPECT_FALSE(static_cast<TFrameCheckBox*>(check->Control)->AutoSize);
  TOptionsProp* button = Add(CreateButtonProp, u"Browse");
  EXPECT_EQ(Caption(button), u"Browse");
  // A button property has its caption as its value, so writing a value replaces the caption given
  // at creation.
  EXPECT_EQ(Utf8(button->GetValue()), "Browse");
  button->SetValue(u"Other");
  EXPECT_EQ(Utf8(button->GetValue()), "Other");
}

TEST_F(OptionsProps, CheckBoxValueTexts) {
  // Texts and states are numbered differently: "1" is state 2 and "2" is state 1. Other texts read
  // as "0", even "01", so the match is on the exact text. The rows run in order on one box, and
  // "yes" and the empty text each follow a non-zero state, so they must really clear it.
  const struct {
    const char16_t* in;
    const char* out;
    uint8_t state;
  } cases[] = {
      {u"1", "1", 2}, {u"2", "2", 1}, {u"0", "0", 0}, {u"1", "1", 2}, {u"yes", "0", 0},
      {u"2", "2", 1}, {u"", "0", 0},  {u"01", "0", 0}, {u"2", "2", 1}, {u"1", "1", 2},
  };
  TOptionsProp* p = Add(CreateCheckBoxProp);
  auto* box = static_cast<TFrameCheckBox*>(p->Control);
  for (const auto& c : cases) {
    p->SetValue(c.in);
    EXPECT_EQ(Utf8(p->GetValue()), c.out) << Utf8(c.in);
    EXPECT_EQ(box->State, c.state) << Utf8(c.in);
  }
}

TEST_F(OptionsProps, ComboShowsTheChoiceOfAnIndex) {
  TOptionsProp* p = Add(CreateComboProp, u"Low|Mid|High");
  auto* combo = static_cast<TComboProp*>(p);
  // The property's caption holds the whole list of choices, parted by "|", while the caption
  // control shows just the current choice.
  EXPECT_EQ(Utf8(p->GetCaption()), "Low|Mid|High");
  EXPECT_EQ(Caption(p), u"Low") << "the first choice until a value is set";
  ASSERT_EQ(combo->Combo->Items.size(), 3u);
  EXPECT_EQ(combo->Combo->Items[2], u"High");
  // An index outside 0 to 2, such as "7" or "-1", shows nothing and reads back empty. The text of
  // a choice works as well as its index: "High" reads back as "2".
  const struct {
    const char16_t* in;
    const char16_t* shown;
    const char* out;
  } cases[] = {
      {u"1", u"Mid", "1"},     {u"7", u"", ""},         {u"2", u"High", "2"}, {u"High", u"High", "2"},
      {u"-1", u"", ""},        {u"0", u"Low", "0"},     {u" x", u"Low", "0"},
  };
  for (const auto& c : cases) {
    p->SetValue(c.in);
    EXPECT_EQ(Caption(p), c.shown) << Utf8(c.in);
    EXPECT_EQ(Utf8(p->GetValue()), c.out) << Utf8(c.in);
  }
  // Equal choices: the last one is the value read back.
  combo->SetText(u"A|B|A");
  // Index 0 shows "A", and the value is found again from that shown text. "A" also stands at index
  // 2, so "2" comes back.
  p->SetValue(u"0");
  EXPECT_EQ(Utf8(p->GetValue()), "2");
  // An ampersand in a choice is shown as it stands, so it still reads back.
  combo->SetText(u"R&D|Sales");
  // New choices bring the first one back into view without a SetValue, hence the value "0" below.
  EXPECT_EQ(Caption(p), u"R&D");
  EXPECT_EQ(Utf8(p->GetValue()), "0");
}

TEST_F(OptionsProps, ColourValueTexts) {
  // The setup text picks the form in which the value is written, whatever form was read. As a
  // plain number, red is the lowest byte and blue the highest: #0000FF is 255 * 65536 = 16711680.
  // The number 16777216 is one more than three bytes can hold and so reads as the default.
  const struct {
    const char16_t* setup;
    const char16_t* in;
    const char* out;
  } cases[] = {
      {u"Color_RGB,usealpha", u"255,0,0,128", "255,0,0,128"},
      {u"Color_RGB,usealpha", u"255,0,0", "255,0,0"},  // opaque: no alpha field
      {u"Color_HEX", u"255,0,0,128", "#FF0000"},       // without alpha read opaque
      {u"", u"0,128,255", "#0080FF"},                  // hex is the default form
      {u"Color_INT", u"#0000FF", "16711680"},
      {u"Color_int", u"#0000FF", "#0000FF"},  // an unknown form keeps the current one
      {u"Color_HEX,usealpha", u"#00FF00,64", "#00FF00,64"},
      {u"Color_RGB", u"16711680", "0,0,255"},
      {u"Color_RGB,usealpha", u"#FF0000,0", "255,0,0,0"},
      // Stored texts are outside input: one that is not exactly a colour
      // form reads as the default colour.
      {u"Color_HEX", u"#GGGGGG", "#FFFFFF"},
      {u"Color_HEX", u"#12345", "#FFFFFF"},
      {u"Color_HEX", u"#1234567", "#FFFFFF"},
      {u"Color_RGB", u"300,0,0", "255,255,255"},
      {u"Color_RGB", u"255,0,0,256", "255,255,255"},
      {u"Color_RGB", u"-1,0,0", "255,255,255"},
      {u"Color_HEX", u"1,2,3,4,5", "#FFFFFF"},
      {u"Color_HEX", u",,,", "#FFFFFF"},
      {u"Color_HEX", u"16777216", "#FFFFFF"},
      {u"Color_HEX", u"red", "#FFFFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.setup) + " " + Utf8(c.in));
    // A new property for each row keeps the form and colour of one row from reaching the next,
    // which matters for the rows that expect a default.
    TOptionsProp* p = Add(CreateColorProp, c.setup, c.in);
    auto* color = static_cast<TOptionsProp_Color*>(p);
    // A malformed text still gives a defined colour, the default one; the empty text is the case
    // that makes the button undefined, as the next test shows.
    EXPECT_FALSE(color->Helper->Undefined);
    EXPECT_EQ(Utf8(p->GetValue()), c.out);
  }
}

TEST_F(OptionsProps, AnEmptyColourTextMakesTheButtonUndefined) {
  auto* p = static_cast<TOptionsProp_Color*>(Add(CreateColorProp, u"Color_RGB", u"10,20,30"));
  p->SetValue(String());
  EXPECT_TRUE(p->Helper->Undefined);
  EXPECT_EQ(Utf8(p->GetValue()), "");
  EXPECT_EQ(p->Helper->GetColor(), 0xFFFFFFFFu) << "the default colour while undefined";
  // Writing a colour ends the undefined state; no separate call is needed.
  p->SetValue(u"1,2,3");
  EXPECT_FALSE(p->Helper->Undefined);
  EXPECT_EQ(Utf8(p->GetValue()), "1,2,3");
  // Undefined set from outside (several objects differ): the text last
  // written is what reads back.
  p->Helper->SetUndefined(true);
  EXPECT_EQ(Utf8(p->GetValue()), "1,2,3");
}

TEST_F(OptionsProps, TheColourSwatchSitsInsideItsButtonAndTakesNoHits) {
  TOptionsProp* p = Add(CreateColorProp);
  TFrameControl* button = p->Control;
  TOptionsColorHelper* helper = static_cast<TOptionsProp_Color*>(p)->Helper;
  EXPECT_EQ(AttachColorButton(button), helper) << "one helper per button";
  // The swatch keeps 5 pixels free on each side: 30 - 2 * 5 = 20 wide and 20 - 2 * 5 = 10 high.
  button->SetSize(30, 20);
  EXPECT_EQ(helper->Width, 20);
  EXPECT_EQ(helper->Height, 10);
  EXPECT_EQ(helper->GetPosition().X, 5);
  EXPECT_EQ(helper->GetPosition().Y, 5);
  EXPECT_FALSE(helper->PtInControl(10, 10));
  // The top byte, 0x64, is the alpha. It reads back as 0xFF while the colour bytes 112233 stay.
  helper->SetColor(0x64112233u);
  EXPECT_EQ(helper->GetColor(), 0xFF112233u) << "alpha is forced opaque while alpha is not used";
}

TEST_F(OptionsProps, TimeValueTexts) {
  TOptionsProp* p = Add(CreateTimeEditProp);
  auto* edit = static_cast<TFrameTimeEdit*>(p->Control);
  EXPECT_EQ(Utf8(edit->GetText()), "0.0");
  // The value counts milliseconds, unlike the text shown in the edit.
  EXPECT_EQ(Utf8(p->GetValue()), "0");
  // The rows build on each other: 90500 ms is 1 minute 30.5 seconds, and the two unreadable texts
  // after it must leave that time standing. Moving them would change what they expect.
  const struct {
    const char16_t* in;
    const char* shown;
    const char* out;
  } cases[] = {
      {u"90500", "1:30.5", "90500"},
      {u"1:30", "1:30.5", "90500"},  // not a number: the time stays
      {u"12x", "1:30.5", "90500"},
      {u"3600000", "1:00:00.0", "3600000"},
      {u"-2500", "0.0", "0"},  // without a range never negative
      {u"99999999999999999999", "0.0", "0"},
      {u"", "", ""},
      {u"0", "0.0", "0"},  // an emptied edit takes even the time it still holds
      {u"2000", "2.0", "2000"},
  };
  for (const auto& c : cases) {
    p->SetValue(c.in);
    EXPECT_EQ(Utf8(edit->GetText()), c.shown) << Utf8(c.in);
    EXPECT_EQ(Utf8(p->GetValue()), c.out) << Utf8(c.in);
  }
}

TEST_F(OptionsProps, TheSameTextWrittenTwiceChangesTheEditorsOnce) {
  const struct {
    const char* name;
    TOptionsPropFactory factory;
  } cases[] = {{"edit", CreateEditProp}, {"text", CreateEditTextProp},
               {"check", CreateCheckBoxProp}, {"time", CreateTimeEditProp}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TOptionsProp* p = Add(c.factory);
    // Each text must differ from the control's starting value, or the first write would change
    // nothing, and must read back unchanged. "abc" would not do for a time.
    const String value = c.factory == CreateCheckBoxProp ? u"1" : c.factory == CreateTimeEditProp ? u"4000" : u"abc";
    // Counting starts once the property exists, so events from its creation are left out.
    auto changes = widgetfix::CountEvents(p->Control, {fc::fcChanged});
    p->SetValue(value);
    p->SetValue(value);
    EXPECT_EQ((*changes)[fc::fcChanged], 1);
    EXPECT_EQ(p->GetValue(), value);
  }
}

TEST_F(OptionsProps, AParagraphTakesItsNewTextWithTheCaretAfterIt) {
  TOptionsProp* p = Add(CreateMultilineProp, String(), u"first words");
  auto* paragraph = static_cast<TFrameMultiline*>(p->Control);
  p->SetValue(u"other");
  EXPECT_EQ(Utf8(paragraph->Text), "other");
  // Caret positions count from 1: after the five letters of "other" the caret is at 6. Equal start
  // and end mean that nothing is selected.
  EXPECT_EQ(paragraph->SelStart, 6);
  EXPECT_EQ(paragraph->SelEnd, 6);
}

// Values edited in the editors themselves, as a user would, read back
// through the property.
TEST_F(OptionsProps, EditingInTheEditorsUpdatesTheValues) {
  TOptionsProp* check = Add(CreateCheckBoxProp, u"Loud");
  TOptionsProp* edit = Add(CreateEditProp);
  TOptionsProp* combo = Add(CreateComboProp, u"Low|Mid|High");
  TOptionsProp* time = Add(CreateTimeEditProp);
  // The lines are laid out before the click, because its point is worked out from where the check
  // box lies.
  List->ArrangeLines(0);

  // A click on the check box, and Space on it again.
  const TPoint at = check->Control->ClientToScreen(5, check->Control->Height / 2);
  const TPoint origin = Tree.Tree.Device->ScreenOrigin;
  // ClientToScreen gives screen coordinates, while the tree's click takes them relative to the
  // device's origin, so the origin is subtracted.
  Tree.Click(at.X - origin.X, at.Y - origin.Y);
  EXPECT_EQ(Utf8(check->GetValue()), "1");
  // Keys go to the focused control, so each editor below is given the focus before its keys are
  // sent.
  check->Control->SetFocus();
  Tree.Key(32);
  EXPECT_EQ(Utf8(check->GetValue()), "0");

  // Typed into the edit.
  auto* e = static_cast<TFrameEdit*>(edit->Control);
  // The focus goes to the edit's inner Editor, which takes the typing, not to the edit around it.
  e->Editor->SetFocus();
  for (char16_t ch : std::u16string(u"clip")) Tree.Key(ch, 0, 2);
  EXPECT_EQ(Utf8(edit->GetValue()), "clip");

  // Down steps the combo to the next choice.
  combo->Control->SetFocus();
  Tree.Key(40);
  EXPECT_EQ(Utf8(combo->GetValue()), "1");
  Tree.Key(40);
  EXPECT_EQ(Utf8(combo->GetValue()), "2");

  // A typed time is read at once and written anew when the focus leaves.
  auto* t = static_cast<TFrameTimeEdit*>(time->Control);
  t->Editor->SetFocus();
  // The edit already shows a time; with its text selected, the typed characters replace it and do
  // not join it.
  t->Editor->SelectAll();
  for (char16_t ch : std::u16string(u"2.5")) Tree.Key(ch, 0, 2);
  // The focus is still in the edit here, so the value 2500 comes from the typing alone.
  EXPECT_EQ(Utf8(time->GetValue()), "2500");
  e->Editor->SetFocus();
  EXPECT_EQ(Utf8(t->GetText()), "2.5");
  EXPECT_EQ(Utf8(time->GetValue()), "2500");
}

TEST(DecimalInt64, ReadsOnlyWholeNumbers) {
  // Both ends of the 64-bit range are read, and one past the upper end is refused and not wrapped
  // round. A leading sign is allowed, but a sign alone, a leading space or a fraction is not.
  const struct {
    const char16_t* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {u"0", true, 0},
      {u"-9223372036854775808", true, INT64_MIN},
      {u"9223372036854775807", true, INT64_MAX},
      {u"9223372036854775808", false, 0},
      {u"+12", true, 12},
      {u"", false, 0},
      {u"-", false, 0},
      {u" 1", false, 0},
      {u"1.5", false, 0},
  };
  for (const auto& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(ParseDecimalInt64(c.text, v), c.ok) << Utf8(c.text);
    // The number is compared only after a successful read; the zeros in the refused rows are
    // fillers.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << Utf8(c.text);
    }
  }
}

}  // namespace

// The colour button painted in a drawn window of the headless backend.
#include "controls/tqDrawFormServices.h"
#include "tests/widgets/ToolkitScope.h"

namespace {

TEST(ColorPropPaint, TheSwatchShowsTheColourOverACheckerboardOrNothing) {
  widgetfix::TToolkitScope scope;
  // The headless backend is chosen before the first form is made, so the windows in the loop are
  // drawn by it.
  HostUseHeadless();
  const struct {
    const char* name;
    const char16_t* setup;
    const char16_t* value;
    // At alpha 128 red covers about half. Over white, green and blue keep 255 * 127 / 255 = 127,
    // or 0x7F. Over a grey of 0xCC they keep 204 * 127 / 255, about 102 or 0x66, and red comes to
    // 128 + 102, about 0xE5.
    uint32_t whiteCell, greyCell;  // 0: the button's own face shows
  } cases[] = {
      {"opaque", u"Color_HEX", u"#FF0000", 0xFF0000u, 0xFF0000u},
      {"translucent", u"Color_RGB,usealpha", u"255,0,0,128", 0xFF7F7Fu, 0xE56666u},
      {"translucent without alpha", u"Color_RGB", u"255,0,0,128", 0xFF0000u, 0xFF0000u},
      {"undefined", u"Color_HEX", u"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(0, false)));
    s->SetBoundsRect(TRect{40, 40, 200, 100});
    s->Show();
    // The property stands directly in the window without a list, so the test sets its text, value
    // and bounds itself and frees it at the end of the row.
    TOptionsProp* p = CreateColorProp(s->Root()->CreateChildFrame());
    p->SetText(c.setup);
    p->SetValue(c.value);
    p->SetBoundsRect(TRect{10, 10, 40, 30});
    const testsupport::TPicture picture = goldenwin::ReadForm(s->Form, false);
    // Guards the pixel reads below, the rightmost of which is at x 23.
    ASSERT_GT(picture.Width, 40);
    auto at = [&](int32_t x, int32_t y) { return picture.Pixels[size_t(y) * size_t(picture.Width) + size_t(x)]; };
    // The swatch is inset 5 pixels; its first cells are at swatch x 0..5 and 6..11.
    const uint32_t white = at(10 + 5 + 2, 10 + 5 + 2), grey = at(10 + 5 + 8, 10 + 5 + 2);
    // This point is 3 pixels inside the button and so left of the swatch, which starts at 5; it
    // gives the face colour to compare with.
    const uint32_t face = at(10 + 3, 10 + 7);
    if (c.whiteCell) {
      EXPECT_TRUE(widgetfix::PixelsNear(white, c.whiteCell)) << std::hex << white;
      EXPECT_TRUE(widgetfix::PixelsNear(grey, c.greyCell)) << std::hex << grey;
    } else {
      // An undefined colour draws no swatch, so both cell points must match the face exactly,
      // without the tolerance used for blended colours.
      EXPECT_EQ(white, face);
      EXPECT_EQ(grey, face);
    }
    TRefObject::Free(p);
  }
}

}  // namespace

// A click on a colour property's button opens the colour dialog; what the
// user does there reaches the property's value.
#include "tests/widgets/ColorDialogFixture.h"

namespace {

TEST(ColorPropDialog, AColourChosenInTheDialogIsThePropertysValue) {
  using namespace colordlgfix;
  TDialogScope d;
  // The host holds the list and is freed at the end of the test, while the dialog scope still
  // exists.
  auto* host = new TFrameControl(d.Main->Control->CreateChildFrame());
  host->SetBoundsRect(TRect{0, 0, 300, 200});
  TFrameOptionsList* list = CreateOptionsList(host);
  const struct {
    const char* name;
    const char16_t* setup;
    const char16_t* before;
    bool ok;
    const char* after;
  } cases[] = {
      {"OK", u"Color_HEX", u"#102030", true, "#FF0000"},
      {"Cancel", u"Color_HEX", u"#102030", false, "#102030"},
      {"OK on an undefined colour", u"Color_RGB", u"", true, "255,0,0"},
      {"Cancel on an undefined colour", u"Color_RGB", u"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TOptionsProp* p = list->AddLine(0)->AddProp(CreateColorProp, c.setup);
    p->SetValue(c.before);
    // Each row adds a line, so the list is laid out again to give the new button its place before
    // it is clicked.
    list->ArrangeLines(0);
    // The handler must be armed before the click that opens the dialog. It captures the row by
    // reference, so it has to run within this pass of the loop.
    d.Arm([&](TFrameColorDlgPanel* panel) {
      // The preset is picked in the Cancel rows too, so they show that a picked colour is dropped
      // and not merely that nothing was chosen.
      PickPreset(panel, 0, 1);  // red
      if (c.ok)
        PressOk(panel);
      else
        PressCancel(panel);
    });
    Click(p->Control);
    EXPECT_TRUE(d.Shown);
    // Cancel on an undefined colour must leave it undefined, which reads as the empty text and not
    // as the default colour.
    EXPECT_EQ(Utf8(p->GetValue()), c.after);
  }
  TRefObject::Free(host);
}

}  // namespace
