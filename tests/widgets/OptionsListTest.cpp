// The options list on the fixed-metrics text device under a 400 x 300 top
// control: line layout, the spacer, the scroll bar's thresholds and offset,
// choices, radio groups, captions and column edges.
#include "widgets/tqFrameOptionsList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/tqStyledRadioButton.h"
#include "tests/widgets/WidgetFixtures.h"

namespace {

// A real conversion, not a copy of units, because the choices tested below include letters beyond
// ASCII.
std::string Utf8(const String& S) { return TByteString::FromStr(S).ToUtf8(); }

// A property of a chosen height without margins.
int32_t gTallHeight = 0;
// A creating function receives nothing but the frame, so the height comes through the global,
// which must be set before the property is added. With no margins the line is exactly that high,
// which lets the tests hit the scroll bar's threshold to the pixel.
TOptionsProp* CreateTallProp(TDrawFrame* Frame) {
  auto* p = new TOptionsProp(Frame);
  p->MarginTop = p->MarginBottom = 0;
  p->SetSize(0, gTallHeight);
  return p;
}

// A property whose value lives in the inner control's name.
void NameValue(String& Value, TFrameControl* Control, const String& NewValue, bool Set) {
  // One procedure both writes and reads: after a set, Value is read back from the control, so the
  // caller sees what was really stored.
  if (Set) Control->SetName(NewValue);
  Value = TFrameControl::GetName(Control);
}
// The inner control's name shows the raw stored text, so a test can compare it with what GetValue
// makes of it.
TOptionsProp* CreateNamedProp(TDrawFrame* Frame) {
  auto* p = new TOptionsPropProxy(Frame);
  auto* inner = new TFrameControl(p->CreateChildFrame());
  inner->SetSize(50, 20);
  p->SetControls(inner, nullptr);
  p->ValueProc = NameValue;
  return p;
}

TOptionsProp* CreateRadioProp(TDrawFrame* Frame) {
  auto* p = new TOptionsProp(Frame);
  TFrameRadioButton* radio = CreateStyledRadioButton(p->CreateChildFrame(), u"Radio");
  p->SetControls(radio, nullptr);
  return p;
}

struct OptionsList : testing::Test {
  void SetUp() override { List = CreateOptionsList(Tree.Top); }
  // A list holding one tall line of that height.
  void OneLine(int32_t H) {
    // The height must be set before AddProp creates the property, and the lines arranged after it,
    // or the scroll bar would still reflect the old content. The list has to be empty beforehand,
    // since GetLastLine makes a line only then.
    gTallHeight = H;
    List->GetLastLine()->AddProp(CreateTallProp);
    List->ArrangeLines(0);
  }
  widgetfix::TStyledTree Tree;
  TFrameOptionsList* List = nullptr;
};

TEST_F(OptionsList, AnEmptyListGetsALineOfFormatZeroAndMeasuresItsMargins) {
  List->Top = 5;
  List->Bottom = 7;
  EXPECT_EQ(List->Width, 400);
  TOptionsLine* line = List->GetLastLine();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->Format, 0);
  EXPECT_EQ(List->Count(), 1);
  // The empty line adds no height, so only the margins remain: 5 + 7 = 12.
  EXPECT_EQ(List->ArrangeLines(0), 12);
  EXPECT_FALSE(List->IsScrollBarVisible());
  EXPECT_EQ(List->GetLastLine(), line);
}

TEST_F(OptionsList, ALineAfterAnEmptyOneGivesThatOneASpacer) {
  TOptionsLine* first = List->AddLine(0);
  // Adding the second line is what fills the first with a spacer, 8 + 2 * 4 = 16 high, so the
  // second starts at 16. The second stays empty because nothing follows it yet.
  TOptionsLine* second = List->AddLine(0);
  ASSERT_EQ(first->Count(), 1);
  EXPECT_EQ(first->Height, 8 + 2 * 4) << "8 pixels unscaled and the property's margins";
  EXPECT_EQ(second->GetPosition().Y, 16);
  EXPECT_EQ(second->Count(), 0);
}

TEST_F(OptionsList, TheScrollBarShowsOnlyWhenTheContentIsTallerThanTheList) {
  const struct {
    int32_t height;
    bool bar;
  } cases[] = {{300, false}, {301, true}, {299, false}};
  // The case of 299 comes after 301 so that a bar already shown has to go away again and give its
  // width back to the lines.
  for (const auto& c : cases) {
    // The range reaches far past the end and is cut to the lines there are. On the first pass
    // there are none.
    List->DeleteLines(0, 100);
    OneLine(c.height);
    EXPECT_EQ(List->IsScrollBarVisible(), c.bar) << c.height;
    const int32_t bar = c.bar ? List->ScrollBar->Width : 0;
    EXPECT_EQ(List->Lines[0]->Width, 400 - bar) << c.height;
    EXPECT_EQ(List->GetClientSize().X, 400 - bar) << c.height;
  }
  ASSERT_NE(List->ScrollBar, nullptr);
  EXPECT_GT(List->ScrollBar->Width, 0);
  EXPECT_FALSE(List->ScrollBar->AcceptsWheel);
}

TEST_F(OptionsList, ShrinkingWhileAtTheBottomPullsTheOffsetBackAndHidingTheBarResetsIt) {
  OneLine(400);
  // Content of 400 in a list of 300 can scroll by 100 at most, and bringing its last 10 pixels
  // into view needs all of it.
  List->ScrollRectIntoView(TRect{0, 390, 10, 400});
  EXPECT_EQ(List->ScrollOffset(), 100);
  gTallHeight = 350;
  List->Lines[0]->Props[0]->SetSize(0, 350);
  List->ArrangeLines(0);
  // At a height of 350 the largest offset is 350 - 300 = 50. The bar's position is a fraction of
  // the range, so it stays at 1 while the offset shrinks.
  EXPECT_EQ(List->ScrollOffset(), 50);
  EXPECT_FLOAT_EQ(List->ScrollBar->Position, 1.0f);
  List->Lines[0]->Props[0]->SetSize(0, 200);
  List->ArrangeLines(0);
  EXPECT_FALSE(List->IsScrollBarVisible());
  EXPECT_EQ(List->ScrollOffset(), 0);
}

TEST_F(OptionsList, TheWheelOverAPropertyScrollsTheListAndLeavesItsValue) {
  OneLine(1000);
  TOptionsProp* named = List->Lines[0]->InsertProp(0, CreateNamedProp, String(), u"kept");
  ASSERT_NE(named, nullptr);
  EXPECT_FALSE(named->Control->AcceptsWheel) << "made while wheel hits were off";
  Tree.Wheel(30, 30, -1);
  // One notch down moves the list by 32 pixels. The five notches up below would lead to 32 - 160 =
  // -128 and are stopped at 0.
  EXPECT_EQ(List->ScrollOffset(), 32);
  EXPECT_EQ(Utf8(named->GetValue()), "kept");
  Tree.Wheel(30, 30, 5);
  EXPECT_EQ(List->ScrollOffset(), 0) << "kept within the range";

  List->NoScrollBar = true;
  List->SetScrollBarVisible(false);
  // Arranged again because content of 1000 would otherwise bring the bar back: NoScrollBar has to
  // hold against it.
  List->ArrangeLines(0);
  Tree.Wheel(30, 30, -1);
  EXPECT_EQ(List->ScrollOffset(), 0) << "without the bar the wheel does nothing";
}

TEST_F(OptionsList, ChoicesStoreTheIndexOfAWordAndReadTheWordBack) {
  TOptionsProp* p = List->GetLastLine()->AddProp(CreateNamedProp);
  const struct {
    const char16_t* choices;
    const char16_t* set;
    const char* stored;
    const char* read;
  } cases[] = {
      {u"Low,High", u"high", "1", "High"},   {u"Low,High", u"LOW", "0", "Low"},
      {u"Low,High", u"Medium", "Medium", "Medium"},  // no choice: kept as it is
      {u"Low,High", u"1", "1", "High"},       // a number is no word of the list
      {u"Low,High", u"7", "7", "7"},          // out of range: unchanged on reading
      {u"", u"anything", "anything", "anything"},
      {u"Größe,Ärger", u"ärger", "1", "Ärger"},  // folded beyond ASCII
  };
  for (const auto& c : cases) {
    // The choices must be set before the value, as a word is turned into its index when it is
    // stored: "high" matches "High" regardless of case, is kept as "1" and read back as "High".
    // The same property serves all the cases, so each one replaces the choices of the one before.
    p->SetChoices(c.choices);
    p->SetValue(c.set);
    EXPECT_EQ(Utf8(TFrameControl::GetName(p->Control)), c.stored) << Utf8(c.set);
    EXPECT_EQ(Utf8(p->GetValue()), c.read) << Utf8(c.set);
  }
  p->SetChoices(String());
  p->SetValue(u"42");
  EXPECT_EQ(p->GetValueAsInteger(), 42);
  p->SetValue(u"x");
  // Text that is no number reads as 0 and raises no error.
  EXPECT_EQ(p->GetValueAsInteger(), 0);
}

TEST_F(OptionsList, ARadioButtonUnchecksOnlyItsOwnGroupInEveryLine) {
  // The cast is unchecked, so it may be used only on properties made by CreateRadioProp.
  auto radio = [](TOptionsLine* line, int32_t i) { return static_cast<TFrameRadioButton*>(line->GetPropControl(i)); };
  List->AddGroup(u"First", 0);
  TOptionsLine* a1 = List->AddLine(0);
  a1->AddProp(CreateRadioProp);
  TOptionsLine* a2 = List->AddLine(0);
  a2->AddProp(CreateRadioProp);
  List->AddGroup(u"Second", 0);
  TOptionsLine* b1 = List->AddLine(0);
  b1->AddProp(CreateRadioProp);
  ASSERT_NE(radio(a1, 0), nullptr);
  EXPECT_NE(a1->Props[0]->Group, b1->Props[0]->Group);

  // The two buttons of the first group stand in different lines, and the one of the second group
  // is checked between them. Checking a2 must therefore reach across lines to clear a1, yet leave
  // b1 alone.
  radio(a1, 0)->SetChecked(true);
  radio(b1, 0)->SetChecked(true);
  radio(a2, 0)->SetChecked(true);
  EXPECT_FALSE(radio(a1, 0)->Checked);
  EXPECT_TRUE(radio(a2, 0)->Checked);
  EXPECT_TRUE(radio(b1, 0)->Checked) << "another group";
}

TEST_F(OptionsList, CaptionsLoseTheirMnemonicMarks) {
  // A pair of marks gives one ampersand and a single mark vanishes, read from the left: in "&&&x"
  // the first two become "&" and the third is dropped, leaving "&x". A lone mark at the end goes
  // too.
  const struct {
    const char16_t* text;
    const char* shown;
  } cases[] = {{u"&Video", "Video"}, {u"A && B", "A & B"}, {u"End&", "End"}, {u"&&&x", "&x"}, {u"", ""}};
  for (const auto& c : cases) EXPECT_EQ(Utf8(StripAmpersands(c.text)), c.shown) << Utf8(c.text);
  TOptionsLine* header = List->AddGroup(u"Audio && &Video", 0);
  EXPECT_EQ(Utf8(header->Props[0]->GetCaption()), "Audio & Video");
  ASSERT_NE(header->Props[0]->Extra, nullptr);
  EXPECT_EQ(header->Props[0]->Extra->Height, 1);
}

TEST_F(OptionsList, ColumnEdgesFollowTheLineFormat) {
  TOptionsLine* line = List->GetLastLine();
  TOptionsProp* p = line->AddProp(CreateNamedProp);
  EXPECT_EQ(line->GetColumnX(0), 12);
  EXPECT_EQ(line->GetColumnX(1), 400);
  // The property is inset by 3 pixels on both sides of its column, which runs from 12 to 400, so
  // its width is 388 - 6 = 382.
  EXPECT_EQ(p->GetPosition().X, 12 + 3);
  EXPECT_EQ(p->Width, 400 - 12 - 6);

  const struct {
    std::vector<int32_t> positions;
    bool nested;
    std::vector<int32_t> edges;  // columns 0..2
  } cases[] = {
      {{100, 50}, true, {50, 50, 400}},
      {{100, 50}, false, {100, 50, 400}},
      {{}, false, {0, 400, 400}},
      {{500}, false, {400, 400, 400}},  // cut to the client width
  };
  for (const auto& c : cases) {
    TOptionsLineFormat* f = List->GetLineFormat(3);
    f->Clear();
    // The second argument is the index of the last position, not their number, so an empty list
    // passes -1 and adds no column.
    f->AddColumns(c.positions.data(), static_cast<int32_t>(c.positions.size()) - 1, 8);
    f->NestedMinimum = c.nested;
    TOptionsLine* other = List->AddLine(3);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(other->GetColumnX(i), c.edges[static_cast<size_t>(i)]) << i;
  }
  // Bad indexes are answered with null: there is no format -1, and the line holds a single
  // property, so place 5 and control 1 do not exist.
  EXPECT_EQ(List->GetLineFormat(-1), nullptr);
  EXPECT_EQ(line->InsertProp(5, CreateNamedProp), nullptr);
  EXPECT_EQ(line->GetPropControl(1), nullptr);
}

TEST_F(OptionsList, DeletingLinesClosesTheGapAndIgnoresRangesOutside) {
  for (int32_t i = 0; i < 4; ++i) List->AddLine(0)->AddProp(CreateNamedProp);
  TOptionsLine* last = List->Lines[3];
  List->DeleteLines(1, 2);
  ASSERT_EQ(List->Count(), 2);
  EXPECT_EQ(List->Lines[1], last);
  EXPECT_EQ(last->Index, 1);
  // The first range lies wholly past the end and the second runs backwards. Both must leave the
  // two lines as they are.
  List->DeleteLines(5, 9);
  List->DeleteLines(1, 0);
  EXPECT_EQ(List->Count(), 2);
  TOptionsLine* inserted = List->InsertLine(0, 0);
  EXPECT_EQ(List->Lines[0], inserted);
  // Inserting at the front renumbers the lines behind it, so this one goes from 1 to 2.
  EXPECT_EQ(last->Index, 2);
}

}  // namespace
