// The per-file option lines of a preset on the styled test tree: which items
// get group headers, how several selected files show, choices swapping
// their sub-options in place, captions restoring defaults, the start,
// length and end rules, the "Auto" resolution and the colour's stored form.
#include "app/converter/tqVCPropHelper.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "controls/tqStdFrameControls.h"
#include "controls/tqStyledCheckBox.h"
#include "core/text/tqUnicode.h"
#include "documents/locale/tqLocal.h"
#include "tests/app/PresetItemsFixture.h"
#include "tests/widgets/WidgetFixtures.h"
#include "widgets/tqFrameOptionsProps.h"
#include "widgets/tqKivTimeEdit.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

// Turns the tree's strings into UTF-8, so that they compare with narrow literals and print
// readably when a check fails.
std::string A(const String& s) { return UnicodeToUtf8(s); }

using presetfix::TTestPreset;

// The fixture puts an options list on a styled tree and a helper over that list. A test builds a
// preset item by item, loads it through the helper, then compares two sides: what the lines show,
// and what the preset's items hold afterwards. The count of files given to LoadPreset chooses
// between single and multiple selection.
struct PropHelper : testing::Test {
  void SetUp() override {
    SavedCheckBox = CreateCheckBoxProc;
    // The check box factory is a process-wide pointer, so it is set before any line is built and
    // put back in TearDown; otherwise the styled boxes would leak into later tests.
    CreateCheckBoxProc = CreateStyledCheckBox;
    Tree.Top->SetSize(700, 500);
    List = CreateOptionsList(Tree.Top);
    Helper = TRefPtr<TVCPropHelper>::Adopt(TVCPropHelper::Create(List));
    // Counts the reports of a changed value, whichever line they come from. Tests compare it to
    // prove that one user action makes one report, however many lines or items change with it.
    Helper->OnValueChanged = [this](TOptionsProp*, bool) { ++Reports; };
  }
  void TearDown() override {
    // The helper is let go here, ahead of the members' own destruction. Preset is declared after
    // Helper and so is destroyed before it; without this reset the helper would briefly outlive
    // the preset it was loaded from.
    Helper.reset();
    CreateCheckBoxProc = SavedCheckBox;
  }
  // Asks the helper's registry first and takes the first line of that name, then falls back to
  // comparing the control names in the list. Null means neither knows the name, which a test also
  // uses to prove that a line is gone.
  TOptionsLine* Line(const String& Name) {
    auto lines = Helper->FindLines(Name);
    if (!lines.empty()) return lines.front();
    for (TOptionsLine* l : List->Lines)  // "Resolution" stays out of the registry
      if (TFrameControl::GetName(l) == Name) return l;
    return nullptr;
  }
  // An ordinary line keeps its value in the third place, after the caption in the first. Shorter
  // lines give null, so check boxes are reached through Props[0] instead, and a resolution line
  // through Props[1] and Props[3].
  TOptionsProp* ValueProp(const String& Name) {
    TOptionsLine* l = Line(Name);
    return l && l->Count() > 2 ? l->Props[2] : nullptr;
  }
  TFrameTimeEdit* TimeEdit(const String& Name) {
    TOptionsProp* p = ValueProp(Name);
    return p ? dynamic_cast<TFrameTimeEdit*>(p->Control) : nullptr;
  }
  // The names of the lines from the editor's first one; a header shows as
  // "#caption", an unnamed line as "-".
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (TOptionsLine* l : List->Lines) {
      // A group header is told from an option line by its shape: a single prop with Extra set. A
      // caption control of another type gives a bare "#".
      if (l->Count() == 1 && l->Props[0]->Extra) {
        auto* c = dynamic_cast<TFrameCaption*>(l->Props[0]->CaptionControl);
        names.push_back("#" + A(c ? c->Text : String()));
      } else {
        const String name = TFrameControl::GetName(l);
        names.push_back(name.empty() ? "-" : A(name));
      }
    }
    return names;
  }
  // Makes a real click through the tree rather than firing an event. The point 2,2 inside the
  // control goes to screen coordinates, and the device's origin is taken off again: a screen point
  // of 110,60 with an origin of 100,50 is pressed at 10,10. The control must have been laid out
  // before, or the point means nothing.
  void PressAt(TFrameControl* C) {
    const TPoint s = C->ClientToScreen(2, 2), o = Tree.Tree.Device->ScreenOrigin;
    Tree.Press(s.X - o.X, s.Y - o.Y);
    Tree.Release(s.X - o.X, s.Y - o.Y);
  }

  widgetfix::TStyledTree Tree;
  TFrameOptionsList* List = nullptr;
  TRefPtr<TVCPropHelper> Helper;
  TTestPreset Preset;
  int32_t Reports = 0;
  TFrameCheckBox* (*SavedCheckBox)(TDrawFrame*, const String&) = nullptr;
};

// A line's name is the path of guids down to its item, joined by colons. So "more" shows no header
// yet still appears in "video:more:t". The closing "-" is an unnamed line that ends the list after
// the last option.
TEST_F(PropHelper, OnlyTopLevelContainersGetAGroupHeader) {
  TVCPropItem* top = Preset.Add(nullptr, {{u"guid", u"video"}, {u"caption", u"Video"}});
  Preset.Add(top, {{u"guid", u"q"}, {u"caption", u"Quality"}, {u"subtype", u"edit"}});
  TVCPropItem* inner = Preset.Add(top, {{u"guid", u"more"}, {u"caption", u"More"}});
  Preset.Add(inner, {{u"guid", u"t"}, {u"caption", u"Title"}, {u"subtype", u"edit"}});
  TVCPropItem* hidden = Preset.Add(nullptr, {{u"guid", u"hid"}, {u"caption", u"Hidden"}, {u"isheader", u"0"}});
  Preset.Add(hidden, {{u"guid", u"x"}, {u"caption", u"X"}, {u"subtype", u"edit"}});
  Helper->LoadPreset(&Preset, 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"#Video", "video:q", "video:more:t", "-"}))
      << "the container one level down adds its lines without a header; \"isheader\" 0 adds nothing";
}

TEST_F(PropHelper, TwoFilesShowLockedAndDifferingValues) {
  TVCPropItem* top = Preset.Add(nullptr, {{u"guid", u"g"}, {u"caption", u"G"}});
  Preset.Add(top, {{u"guid", u"single"}, {u"caption", u"Single"}, {u"subtype", u"edit"}, {u"multiselect", u"No"}},
             u"a");
  // "NoDefine" is the stored value that stands for files that differ. The box shows it as its
  // middle state, the list of choices as an empty text.
  TVCPropItem* box = Preset.Add(top, {{u"guid", u"box"}, {u"caption", u"Box"}, {u"subtype", u"checkbox"}}, u"NoDefine");
  Preset.Add(box, {{u"guid", u"off"}});
  Preset.Add(box, {{u"guid", u"on"}});
  TVCPropItem* pick = Preset.Add(top, {{u"guid", u"pick"}, {u"caption", u"Pick"}, {u"subtype", u"enum"}}, u"NoDefine");
  Preset.Add(pick, {{u"guid", u"one"}, {u"caption", u"One"}});
  Preset.Add(pick, {{u"guid", u"two"}, {u"caption", u"Two"}});
  Helper->LoadPreset(&Preset, 2);

  EXPECT_FALSE(Line(u"g:single")->GetEnabled());
  EXPECT_TRUE(Line(u"g:box")->GetEnabled());
  auto* check = dynamic_cast<TFrameCheckBox*>(Line(u"g:box")->Props[0]->Control);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->State, 1) << "differing files show the mixed state";
  EXPECT_EQ(A(box->GetValue()), "NoDefine") << "a mixed box writes nothing";
  auto* combo = dynamic_cast<TComboProp*>(ValueProp(u"g:pick"));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(A(combo->Button->GetCaptionControl()->Text), "");
  EXPECT_EQ(A(combo->GetValue()), "");

  // With one file the same preset is all usable.
  Helper->LoadPreset(&Preset, 1);
  // The line is looked up anew after the second load, not kept from the first. The "multiselect"
  // value "No" locks it for two files and has no effect for one.
  EXPECT_TRUE(Line(u"g:single")->GetEnabled());
}

TEST_F(PropHelper, AnotherChoiceReplacesExactlyThePreviousBranch) {
  TVCPropItem* top = Preset.Add(nullptr, {{u"guid", u"g"}, {u"caption", u"G"}});
  TVCPropItem* mode = Preset.Add(top, {{u"guid", u"mode"}, {u"caption", u"Mode"}, {u"subtype", u"enum"}}, u"a");
  TVCPropItem* a = Preset.Add(mode, {{u"guid", u"a"}, {u"caption", u"A"}});
  Preset.Add(a, {{u"guid", u"a1"}, {u"caption", u"A1"}, {u"subtype", u"edit"}});
  Preset.Add(a, {{u"guid", u"a2"}, {u"caption", u"A2"}, {u"subtype", u"edit"}});
  TVCPropItem* b = Preset.Add(mode, {{u"guid", u"b"}, {u"caption", u"B"}});
  Preset.Add(b, {{u"guid", u"b1"}, {u"caption", u"B1"}, {u"subtype", u"edit"}});
  // An option behind the branch shows that the new lines go in at the place of the old ones and
  // not at the end of the list.
  Preset.Add(top, {{u"guid", u"after"}, {u"caption", u"After"}, {u"subtype", u"edit"}});
  Helper->LoadPreset(&Preset, 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"#G", "g:mode", "g:mode:a:a1", "g:mode:a:a2", "g:after", "-"}));

  TOptionsProp* combo = ValueProp(u"g:mode");
  // The control takes the index of the choice as text, while the item stores the guid: "1" is the
  // second child, so the item reads "b". The same prop is used again below, so its own line has to
  // survive the swap.
  combo->SetValue(u"1");  // what choosing "B" in the drop-down does
  EXPECT_EQ(Names(), (std::vector<std::string>{"#G", "g:mode", "g:mode:b:b1", "g:after", "-"}));
  EXPECT_EQ(A(mode->GetValue()), "b");
  EXPECT_EQ(Reports, 1);
  EXPECT_EQ(Line(u"g:mode:a:a1"), nullptr) << "deleted lines leave the registry";

  combo->SetValue(u"0");
  EXPECT_EQ(Names(), (std::vector<std::string>{"#G", "g:mode", "g:mode:a:a1", "g:mode:a:a2", "g:after", "-"}));
  EXPECT_EQ(A(mode->GetValue()), "a");
}

TEST_F(PropHelper, ACaptionClickRestoresTheDefaultAndReportsOnce) {
  TVCPropItem* top = Preset.Add(nullptr, {{u"guid", u"g"}, {u"caption", u"G"}});
  TVCPropItem* q = Preset.Add(top,
                              {{u"guid", u"q"},
                               {u"caption", u"Quality"},
                               {u"subtype", u"function"},
                               {u"a", u"0"},
                               {u"b", u"100"},
                               {u"default", u"75"}},
                              u"30");
  Helper->LoadPreset(&Preset, 1);
  // Gives the lines their positions, which PressAt needs to find the caption on the screen.
  List->ArrangeLines(0);
  TOptionsProp* value = ValueProp(u"g:q");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(A(value->GetValue()), "30");
  PressAt(Line(u"g:q")->Props[0]->CaptionControl);
  EXPECT_EQ(A(value->GetValue()), "75");
  EXPECT_EQ(A(q->GetValue()), "75");
  EXPECT_EQ(Reports, 1);
}

TEST_F(PropHelper, FunctionValuesAreKeptInTheirRange) {
  TVCPropItem* top = Preset.Add(nullptr, {{u"guid", u"g"}, {u"caption", u"G"}});
  TVCPropItem* q = Preset.Add(
      top, {{u"guid", u"q"}, {u"caption", u"Q"}, {u"subtype", u"function"}, {u"a", u"1"}, {u"b", u"10"}}, u"2");
  Helper->LoadPreset(&Preset, 1);
  // The cases run in order on one loaded line, and the last depends on the one before. With a
  // range of 1 to 10, 40 is cut to 10 and 0 raised to 1; a decimal comma is stored as a point;
  // "abc" is no number and leaves the 3.25 in place.
  const struct {
    const char16_t* typed;
    const char* stored;
  } cases[] = {{u"2.5", "2.5"}, {u"40", "10"}, {u"0", "1"}, {u"3,25", "3.25"}, {u"abc", "3.25"}};
  for (const auto& c : cases) {
    ValueProp(u"g:q")->SetValue(c.typed);
    EXPECT_EQ(A(q->GetValue()), c.stored) << A(c.typed);
  }
}

// Three time lines of one parent that names them as length, start and end,
// with the current file 10 s long.
struct TimeRules : PropHelper {
  void SetUp() override {
    // The base goes first, since it creates the helper that the next lines set up.
    PropHelper::SetUp();
    // The duration is the limit the end may not pass, and the position is what a click on a time
    // caption takes over.
    Helper->OnPreviewTimes = [](int64_t& Position, int64_t& Duration) {
      Position = 1234;
      Duration = 10000;
    };
    TVCPropItem* top = Preset.Add(
        nullptr, {{u"guid", u"cut"}, {u"caption", u"Cut"}, {u"calc", u"len"}, {u"a", u"start"}, {u"b", u"end"}});
    Start = Preset.Add(top, {{u"guid", u"start"}, {u"caption", u"Start"}, {u"subtype", u"time"}});
    Length = Preset.Add(top, {{u"guid", u"len"}, {u"caption", u"Length"}, {u"subtype", u"time"}});
    End = Preset.Add(top, {{u"guid", u"end"}, {u"caption", u"End"}, {u"subtype", u"time"}});
  }
  // The items get their values before the load, because the editors are filled from them. Loading
  // anew for each case keeps one case's result out of the next.
  void Load(int64_t S, int64_t L, int64_t E) {
    Start->SetValue(IntToStr(S));
    Length->SetValue(IntToStr(L));
    End->SetValue(IntToStr(E));
    Helper->LoadPreset(&Preset, 1);
  }
  std::vector<int64_t> Edits() {
    return {TimeEdit(u"cut:start")->GetTime(), TimeEdit(u"cut:len")->GetTime(), TimeEdit(u"cut:end")->GetTime()};
  }
  std::vector<std::string> Items() { return {A(Start->GetValue()), A(Length->GetValue()), A(End->GetValue())}; }
  TVCPropItem *Start = nullptr, *Length = nullptr, *End = nullptr;
};

// In the first case 8000 + 4000 would end at 12000, so the end stops at 10000 and the start
// becomes 10000 - 4000 = 6000. In the third, 9950 + 8000 is cut to 10000 while the length stays
// 8000, so the three need not add up. In the fifth, 50 - 1000 would be negative and the start
// stops at 0.
TEST_F(TimeRules, EachChangeKeepsStartLengthAndEndTogether) {
  const struct {
    int64_t s, l, e;       // loaded
    const char16_t* line;  // the edited one
    int64_t value;
    std::vector<int64_t> after;  // start, length, end
  } cases[] = {
      {8000, 1000, 9000, u"cut:len", 4000, {6000, 4000, 10000}},    // past the end: the start gives way
      {1000, 1000, 2000, u"cut:len", 3000, {1000, 3000, 4000}},     // fits: the end follows
      {1000, 8000, 9000, u"cut:start", 9950, {9950, 8000, 10000}},  // start beyond the end: the end moves, the length
                                                                    // stays
      {1000, 8000, 9000, u"cut:start", 3000, {3000, 6000, 9000}},   // before the end: the length follows
      {2000, 1000, 3000, u"cut:end", 50, {0, 1000, 50}},            // end before the start: the start goes to 0
      {2000, 1000, 3000, u"cut:end", 5000, {2000, 3000, 5000}},
  };
  for (const auto& c : cases) {
    Load(c.s, c.l, c.e);
    // Set back after loading, so that the count below covers the edit alone.
    Reports = 0;
    TimeEdit(c.line)->SetTime(c.value);
    EXPECT_EQ(Edits(), c.after) << A(c.line) << " " << c.value;
    EXPECT_EQ(Items(), (std::vector<std::string>{std::to_string(c.after[0]), std::to_string(c.after[1]),
                                                 std::to_string(c.after[2])}))
        << A(c.line) << " " << c.value;
    EXPECT_EQ(Reports, 1) << "the rules' own changes are not reported";
  }
}

TEST_F(TimeRules, ATimeCaptionClickTakesThePreviewPosition) {
  Load(0, 1000, 1000);
  TFrameControl* caption = Line(u"cut:start")->Props[0]->CaptionControl;
  // The click event is fired straight at the caption, so no layout is needed here, unlike with
  // PressAt.
  caption->FireEvent(fc::fcClick);
  EXPECT_EQ(TimeEdit(u"cut:start")->GetTime(), 1234);
  EXPECT_EQ(A(Start->GetValue()), "1234");
}

TEST_F(PropHelper, AutoResolutionShowsTheTurnedSourceSizeAndComesBack) {
  const struct {
    int32_t rotation;
    const char* w;
    const char* h;
  } cases[] = {{0, "1920", "1080"}, {90, "1080", "1920"}, {270, "1080", "1920"}, {180, "1920", "1080"}};
  for (const auto& c : cases) {
    TTestPreset preset;
    TVCPropItem* top = preset.Add(nullptr, {{u"guid", u"g"}, {u"caption", u"G"}});
    TVCPropItem* res = preset.Add(top, {{u"guid", u"res"}, {u"subtype", u"Resolution"}}, u"Auto");
    // Both callbacks are set before the load, as "Auto" is resolved from the current file's size
    // and rotation. A quarter turn swaps 1920 and 1080, a half turn does not.
    Helper->OnCurrentFileName = [](String& Name) { Name = u"clip.mp4"; };
    Helper->ReadFileParams = [&](TVideoParams& P, const String&) {
      P = TVideoParams{};
      P.Width = 1920;
      P.Height = 1080;
      P.Rotation = c.rotation;
      return true;
    };
    Helper->LoadPreset(&preset, 1);
    TOptionsLine* line = Line(u"res");
    ASSERT_NE(line, nullptr) << "the line is named by the item's own guid";
    EXPECT_EQ(A(line->Props[1]->GetValue()), c.w) << c.rotation;
    EXPECT_EQ(A(line->Props[3]->GetValue()), c.h) << c.rotation;
    // Changing the width leaves the height alone: "640x1080" unturned, "640x1920" at 90. Typing
    // the source's width again makes both sides match the turned source, and the item returns to
    // "Auto".
    line->Props[1]->SetValue(u"640");
    EXPECT_EQ(A(res->GetValue()), std::string("640x") + c.h) << c.rotation;
    line->Props[1]->SetValue(Utf8ToUnicode(c.w));
    EXPECT_EQ(A(res->GetValue()), "Auto") << c.rotation;
    // This preset lives for one round of the loop while the helper lives on, so the helper is
    // emptied before the preset goes.
    Helper->LoadPreset(nullptr, 0);
  }
}

TEST_F(PropHelper, AGlobalAspectLocksTheResolution) {
  TVCPropItem* top = Preset.Add(nullptr, {{u"guid", u"g"}, {u"caption", u"G"}});
  Preset.Add(top, {{u"guid", u"res"}, {u"subtype", u"Resolution"}}, u"800x600");
  Helper->LoadPreset(&Preset, 1);
  EXPECT_TRUE(Line(u"res")->GetEnabled());
  EXPECT_EQ(A(Line(u"res")->Props[1]->GetValue()), "800");
  Helper->SetGlobalAspect(u"1280x720");
  // The aspect is checked after a fresh load of the same preset, which now gives a locked line.
  Helper->LoadPreset(&Preset, 1);
  EXPECT_FALSE(Line(u"res")->GetEnabled());
}

TEST_F(PropHelper, AColourIsStoredAsThreeDecimals) {
  TVCPropItem* top = Preset.Add(nullptr, {{u"guid", u"g"}, {u"caption", u"G"}});
  TVCPropItem* colour = Preset.Add(top, {{u"guid", u"c"}, {u"caption", u"Colour"}, {u"subtype", u"color"}}, u"0,0,255");
  Helper->LoadPreset(&Preset, 1);
  TOptionsProp* prop = ValueProp(u"g:c");
  EXPECT_EQ(A(prop->GetValue()), "#0000FF") << "the button shows the hexadecimal form";
  prop->SetValue(u"#FF8000");
  // The item is read after this event, not straight after SetValue. FF, 80 and 00 become 255, 128
  // and 0.
  prop->Control->FireEvent(fc::fcChanged);  // what the colour dialog reports
  EXPECT_EQ(A(colour->GetValue()), "255,128,0");
}

TEST_F(PropHelper, ACheckBoxShowsTheBranchOfItsState) {
  TVCPropItem* top = Preset.Add(nullptr, {{u"guid", u"g"}, {u"caption", u"G"}});
  // "No" matches neither child's guid. The box takes it as off, shows that branch and stores "off"
  // in its place.
  TVCPropItem* box = Preset.Add(top, {{u"guid", u"box"}, {u"caption", u"Box"}, {u"subtype", u"checkbox"}}, u"No");
  TVCPropItem* off = Preset.Add(box, {{u"guid", u"off"}});
  Preset.Add(off, {{u"guid", u"o1"}, {u"caption", u"O1"}, {u"subtype", u"edit"}});
  TVCPropItem* on = Preset.Add(box, {{u"guid", u"on"}});
  Preset.Add(on, {{u"guid", u"n1"}, {u"caption", u"N1"}, {u"subtype", u"edit"}});
  Preset.Add(on, {{u"guid", u"n2"}, {u"caption", u"N2"}, {u"subtype", u"edit"}});
  Helper->LoadPreset(&Preset, 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"#G", "g:box", "g:box:off:o1", "-"}));
  EXPECT_EQ(A(box->GetValue()), "off") << "the loaded state is written back once";
  auto* check = dynamic_cast<TFrameCheckBox*>(Line(u"g:box")->Props[0]->Control);
  // State 2 is on; 1 is the mixed state of differing files.
  check->SetState(2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"#G", "g:box", "g:box:on:n1", "g:box:on:n2", "-"}));
  EXPECT_EQ(A(box->GetValue()), "on");
}

TEST_F(PropHelper, ALanguageChangeTranslatesCaptionsAndKeepsTheChosenEntry) {
  TVCPropItem* top = Preset.Add(nullptr, {{u"guid", u"g"}, {u"caption", u"Video"}});
  TVCPropItem* mode = Preset.Add(top, {{u"guid", u"mode"}, {u"caption", u"Mode"}, {u"subtype", u"enum"}}, u"fast");
  Preset.Add(mode, {{u"guid", u"slow"}, {u"caption", u"Slow"}});
  Preset.Add(mode, {{u"guid", u"fast"}, {u"caption", u"Fast"}});
  Helper->LoadPreset(&Preset, 1);
  const TTranslator saved = Translator();
  // Translates the "Property" section alone and hands back the default for any other key. The
  // translator is shared by the whole process, so it is put back right after the retranslation,
  // before a failing ASSERT could leave the test early.
  Translator() = [](String& Result, const String& Section, const String& Key, const String& Def) {
    const std::map<String, String> german{
        {u"Video", u"Film"}, {u"Mode", u"Modus"}, {u"Slow", u"Langsam"}, {u"Fast", u"Schnell"}};
    auto it = german.find(Key);
    Result = Section == u"Property" && it != german.end() ? it->second : Def;
  };
  Helper->RetranslateAll();
  Translator() = saved;
  auto* combo = dynamic_cast<TComboProp*>(ValueProp(u"g:mode"));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(A(combo->Button->GetCaptionControl()->Text), "Schnell");
  EXPECT_EQ(A(combo->ChoiceAt(0)), "Langsam");
  EXPECT_EQ(A(mode->GetValue()), "fast") << "translating is no change of the value";
  auto* caption = dynamic_cast<TFrameCaption*>(Line(u"g:mode")->Props[0]->CaptionControl);
  EXPECT_EQ(A(caption->Text), "Modus");
  EXPECT_EQ(Names().front(), "#Film");
  EXPECT_EQ(Reports, 0);
}

}  // namespace
