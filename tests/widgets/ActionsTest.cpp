// Actions: captions through the translator, shortcut texts, the shortcut
// table, menus built from lists and the menu bar kept by the helper.
#include "widgets/tqActions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "documents/locale/tqLocal.h"
#include "tests/support/TestSupport.h"

namespace {

// Windows virtual key codes; a letter's code is its capital in ASCII.
constexpr uint16_t kVkF5 = 0x74, kVkX = 'X', kVkO = 'O';
constexpr uint8_t kShift = 2, kAlt = 4, kCtrl = 8;

std::string Utf8(const String& S) { return TByteString::FromStr(S).ToUtf8(); }

// A translator that knows a few captions of the section "Menu".
struct ActionsTest : testing::Test {
  // Translator() hands out a reference to the translator in use, so it is swapped in place and
  // TearDown has to put the saved one back. The first handler records the names of the actions
  // that run; there is no update handler.
  void SetUp() override {
    Saved = Translator();
    Translator() = [](String& out, const String& section, const String& key, const String& def) {
      static const std::map<String, String> known = {
          {u"Menu/Open", u"&Open"}, {u"Menu/Save", u"&Save"}, {u"Other/Quit", u"&Quit"}};
      auto it = known.find(section + u"/" + key);
      out = it == known.end() ? def : it->second;
    };
    Set = MakeRef<TActionsSet>(nullptr, u"Menu");
    Set->SetHandlers([this](TActionsSet*, TAction* a) { Ran.push_back(Utf8(a->Name.ToStr())); }, nullptr);
  }
  void TearDown() override { Translator() = Saved; }

  // The captions of a description, "-" for separators.
  static std::vector<std::string> Captions(TMenuDesc* D) {
    // A null description gives an empty list, the same as a menu that shows nothing.
    std::vector<std::string> out;
    if (D)
      for (const auto& item : D->Items) out.push_back(Utf8(item.Caption));
    return out;
  }

  TTranslator Saved;
  TRefPtr<TActionsSet> Set;
  std::vector<std::string> Ran;
};

TEST_F(ActionsTest, CaptionsComeFromTheSpecificationOrTheName) {
  // An empty specification looks up the name in the set's section: "Menu/Open" gives "&Open", and
  // keep decides whether the "&" stays. "Other:Quit" names a section of its own, and "=" takes the
  // rest literally. A failed lookup shows "?" and the action's name, not the key, as
  // "Other:Nothing" on Y gives "?Y".
  const struct {
    const char16_t* name;
    const char16_t* spec;
    bool keep;
    const char* caption;
  } cases[] = {
      {u"Open", u"", false, "Open"},        {u"Open", u"", true, "&Open"},
      {u"X", u"Save", true, "&Save"},       {u"X", u"Other:Quit", false, "Quit"},
      {u"X", u"=Lit&eral", false, "Lit&eral"},  // untranslated and as it stands
      {u"Missing", u"", false, "?Missing"},  {u"Y", u"Other:Nothing", true, "?Y"},
      {u"Z", u":Save", true, "?Z"},  // a colon first is part of the key
  };
  uint32_t id = 1;
  for (const auto& c : cases) {
    TAction* a = Set->AddAction(id++, c.name, c.spec);
    EXPECT_EQ(Utf8(a->GetCaption(c.keep)), c.caption) << Utf8(c.name) << " " << Utf8(c.spec);
  }
}

TEST_F(ActionsTest, ShortcutTextsKeepThePartsThatParse) {
  // Each part between the separators is parsed alone, and one that fails is dropped without harm
  // to the rest. ",,Ctrl+,+,Ctrl+O," has six parts: three empty ones, "Ctrl+", "+" and "Ctrl+O",
  // of which only "Ctrl+O" yields a shortcut.
  const struct {
    const char16_t* text;
    std::vector<TShortcut> shortcuts;
  } cases[] = {
      {u"Ctrl+Shift+F5,Alt+X", {MakeShortcut(kVkF5, kCtrl | kShift, 15), MakeShortcut(kVkX, kAlt, 15)}},
      {u"Foo+X", {}},
      {u"Foo+X,Ctrl+O", {MakeShortcut(kVkO, kCtrl, 15)}},
      {u",,Ctrl+,+,Ctrl+O,", {MakeShortcut(kVkO, kCtrl, 15)}},
      {u"", {}},
      {u"NoSuchKey", {}},
  };
  for (const auto& c : cases) {
    TAction* a = Set->AddAction(3, u"Act");
    a->SetShortcuts(c.text, u',');
    EXPECT_EQ(a->Shortcuts, c.shortcuts) << Utf8(c.text);
  }
}

TEST_F(ActionsTest, HundredsOfShortcutPartsAreReadWithoutTrouble) {
  TAction* a = Set->AddAction(3, u"Act");
  String text;
  // Even rounds add a part that does not parse, odd ones Ctrl+F5, which leaves 250 of 500. Equal
  // shortcuts are kept and not merged.
  for (int32_t i = 0; i < 500; ++i) text += i % 2 ? u"Ctrl+F5," : u"Bogus+++,";
  a->SetShortcuts(text, u',');
  EXPECT_EQ(a->Shortcuts.size(), 250u);
  EXPECT_TRUE(Set->HandleKey(kVkF5, kCtrl));
}

TEST_F(ActionsTest, ADisabledActionLetsALaterOneWithTheSameShortcutRun) {
  TAction* first = Set->AddAction(1, u"First");
  TAction* second = Set->AddAction(2, u"Second");
  first->SetShortcuts(u"Ctrl+O", u',');
  second->SetShortcuts(u"Ctrl+O", u',');
  // The newest action comes first in the set's list and so in the bucket.
  second->Disabled = true;
  EXPECT_TRUE(Set->HandleKey(kVkO, kCtrl));
  EXPECT_EQ(Ran, std::vector<std::string>{"First"});
  // Ctrl+Shift is 8 | 2 = 10; under the mask 15 it stays 10 and does not match the 8 of Ctrl
  // alone.
  EXPECT_FALSE(Set->HandleKey(kVkO, kCtrl | kShift)) << "the mask wants every modifier as written";
  first->Disabled = true;
  EXPECT_FALSE(Set->HandleKey(kVkO, kCtrl));
  EXPECT_EQ(Ran.size(), 1u);
}

TEST_F(ActionsTest, TogglesFlipAndChildSetsAnswerWhatTheParentDoesNot) {
  TAction* toggle = Set->AddAction(1, u"Toggle");
  toggle->Toggle = true;
  toggle->SetShortcuts(u"Alt+X", u',');
  EXPECT_TRUE(Set->HandleKey(kVkX, kAlt));
  EXPECT_TRUE(toggle->Checked);
  EXPECT_TRUE(Ran.empty());

  auto* child = new TActionsSet(Set.get(), u"Menu");
  TRefObject::Free(child);  // the parent keeps it
  std::vector<std::string> childRan;
  child->SetHandlers([&](TActionsSet*, TAction* a) { childRan.push_back(Utf8(a->Name.ToStr())); }, nullptr);
  child->AddAction(40, u"Deep")->SetShortcuts(u"F5", u',');
  // The parent has no F5, so the key goes on to the child, whose own handler records it.
  // FindAction searches the same way and returns null when neither set knows the id.
  EXPECT_TRUE(Set->HandleKey(kVkF5, 0));
  EXPECT_EQ(childRan, std::vector<std::string>{"Deep"});
  EXPECT_EQ(Set->FindAction(40), child->FindAction(40));
  EXPECT_EQ(Set->FindAction(41), nullptr);
}

TEST_F(ActionsTest, MenusShowNoLeadingTrailingOrDoubleSeparators) {
  for (uint32_t id = 1; id <= 4; ++id) Set->AddAction(id, u"A" + std::u16string(1, char16_t(u'0' + id)), u"=A" + std::u16string(1, char16_t(u'0' + id)));
  Set->FindAction(3)->Hidden = true;
  Set->FindAction(4)->Disabled = true;
  Set->FindAction(4)->HideWhenDisabled = true;
  // -1 stands for a separator. One is written only between two items that show, so in {1, -1, 3,
  // -1, 2} the hidden 3 brings two separators together and they become one.
  const struct {
    std::vector<int64_t> ids;
    std::vector<std::string> captions;
  } cases[] = {
      {{-1, 1, -1, -1, 2, -1}, {"A1", "-", "A2"}},
      {{1, -1, 3, -1, 2}, {"A1", "-", "A2"}},  // a hidden action between separators
      {{1, -1, 4}, {"A1"}},                    // hidden because disabled
      {{-1, 3, -1, 4, -1}, {}},                // nothing shows: no description
  };
  for (const auto& c : cases) {
    TMenuDesc* d = Set->CreateList(c.ids)->BuildMenu();
    EXPECT_EQ(Captions(d), c.captions);
    // BuildMenu returns null rather than an empty menu, so callers must test for it before use.
    EXPECT_EQ(d == nullptr, c.captions.empty());
    TRefObject::Free(d);
  }
}

TEST_F(ActionsTest, MenuItemsCarryStateShortcutAndRunTheirActionWhenSelected) {
  TAction* open = Set->AddAction(1, u"Open");
  TAction* radio = Set->AddAction(2, u"Radio", u"=Radio");
  TAction* off = Set->AddAction(3, u"Off", u"=Off");
  TAction* repeated = Set->AddAction(4, u"Recent");
  open->SetShortcuts(u"Ctrl+O", u',');
  open->Checked = true;
  radio->Radio = true;
  off->Disabled = true;
  // One action with a count of 3 becomes three items, and ItemCaption is asked for each with sub
  // from 0 to 2.
  repeated->RepeatCount = 3;
  repeated->ItemCaption = [](String& caption, TAction*, int32_t sub, bool& isDefault) {
    caption = u"File " + std::u16string(1, char16_t(u'1' + sub));
    isDefault = sub == 1;
  };
  TMenuDesc* d = Set->CreateList({1, 2, 3, -1, 4})->BuildMenu();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Captions(d), (std::vector<std::string>{"&Open", "Radio", "Off", "-", "File 1", "File 2", "File 3"}));
  EXPECT_EQ(d->Items[0].Flags, csChecked);
  EXPECT_EQ(d->Items[0].ShortCut, MakeShortcut(kVkO, kCtrl, 15));
  EXPECT_EQ(d->Items[1].Flags, csRadioUnchecked);
  EXPECT_TRUE(d->Items[2].Disabled);
  // Items 0 to 3 are Open, Radio, Off and the separator, so the repeats start at 4 and the
  // default, sub 1, is item 5.
  EXPECT_EQ(d->DefaultIndex, 5);
  EXPECT_EQ(ActionByRegistryId(d->Items[4].Id), repeated);

  // Item 6 is sub 6 - 4 = 2. The action itself keeps that index, since the run handler is given no
  // more than the set and the action.
  d->Select(6);
  EXPECT_EQ(repeated->SelectedSubIndex, 2);
  d->Select(0);
  EXPECT_EQ(Ran, (std::vector<std::string>{"Recent", "Open"}));
  d->Select(2);
  EXPECT_EQ(Ran.size(), 2u) << "a disabled item runs nothing";
  TRefObject::Free(d);
}

// The count of a repeated action may come from its update handler (the
// items of the moment): the first menu built already shows them all, and a
// later build follows a new count.
TEST_F(ActionsTest, ARepeatCountSetByTheUpdateHandlerCountsInTheFirstMenu) {
  TAction* recent = Set->AddAction(4, u"Recent");
  int32_t items = 3;
  // Replaces both handlers, so nothing is recorded in Ran here. The update handler has to run
  // before the items are counted, or the first menu would show the count from before it.
  Set->SetHandlers(nullptr, [&](TActionsSet*, TAction* a) {
    if (a == recent) a->RepeatCount = items;
  });
  recent->ItemCaption = [](String& caption, TAction*, int32_t sub, bool&) {
    caption = u"File " + std::u16string(1, char16_t(u'1' + sub));
  };
  TActionsList* list = Set->CreateList({4});
  TMenuDesc* d = list->BuildMenu();
  EXPECT_EQ(Captions(d), (std::vector<std::string>{"File 1", "File 2", "File 3"}));
  TRefObject::Free(d);
  items = 2;
  d = list->BuildMenu();
  EXPECT_EQ(Captions(d), (std::vector<std::string>{"File 1", "File 2"}));
  TRefObject::Free(d);
}

TEST_F(ActionsTest, ReleasingAnActionMovesTheLastIntoItsRegistrySlot) {
  const int32_t before = ActionRegistryCount();
  // Made before Kept, so that its "Unknown" is not the last entry and its release leaves a gap to
  // fill. Code that stores a RegistryId has to reckon with its changing when another action is
  // released.
  auto other = MakeRef<TActionsSet>(nullptr, u"Menu");
  TAction* kept = Set->AddAction(7, u"Kept");
  const int32_t keptId = kept->RegistryId;
  EXPECT_EQ(ActionRegistryCount(), before + 2);
  other.reset();  // its "Unknown" goes; the last registered takes its slot
  EXPECT_EQ(ActionRegistryCount(), before + 1);
  EXPECT_NE(kept->RegistryId, keptId);
  EXPECT_EQ(ActionByRegistryId(kept->RegistryId), kept);
}

TEST_F(ActionsTest, ShortcutsLoadFromASettingsFile) {
  TAction* open = Set->AddAction(1, u"Open");
  TAction* save = Set->AddAction(2, u"Save");
  save->SetShortcuts(u"Ctrl+S", u',');
  const std::string path = testsupport::MakeTempDir("keys") + "/shortcuts.ini";
  // The temporary stream closes at the end of the statement, so the text is in the file before
  // LoadShortcuts reads it.
  std::ofstream(path) << "[Keys]\nOpen=Ctrl+O,Nonsense+,Alt+X\n";
  EXPECT_FALSE(Set->LoadShortcuts(TByteString::FromUtf8(path).ToStr(), u"Other"));
  EXPECT_EQ(save->Shortcuts.size(), 1u) << "nothing changes without the section";
  EXPECT_TRUE(Set->LoadShortcuts(TByteString::FromUtf8(path).ToStr(), u"Keys"));
  EXPECT_EQ(open->Shortcuts.size(), 2u);
  EXPECT_TRUE(save->Shortcuts.empty()) << "a missing key clears the shortcuts";
  EXPECT_FALSE(Set->LoadShortcuts(u"/nonexistent/dir/ShortCut.ini", u"Keys"));
}

// Menu services that keep their entries and show nothing.
struct TEntry : TMainMenuItem {
  void Changed() override {}
  void MenuDescChanged() override {}
};
struct TBar : TMenuServices {
  TMainMenuItem* CreateMainMenuItem(int32_t, const String&) override { return new TEntry; }
  void ShowPopup(int32_t, int32_t, TMenuDesc*) override {}
};

TEST_F(ActionsTest, TheMenuBarFollowsItsListAndAnEntryWithoutListRunsItsAction) {
  auto bar = MakeRef<TBar>();
  // Declared after the bar and so destroyed before it, as the helper gets only a bare pointer to
  // the bar.
  auto helper = MakeRef<TMainMenuActionsHelper>(nullptr, bar.get());
  TAction* file = Set->AddAction(1, u"File", u"=&File");
  TAction* open = Set->AddAction(2, u"Open");
  TAction* about = Set->AddAction(3, u"About", u"=&About");
  (void)open;
  helper->BeginUpdate();
  helper->AddMenu(file, Set->CreateList({2}));
  // No action and no list make a separator, captioned "-".
  helper->AddMenu(nullptr, nullptr);
  helper->AddMenu(about, nullptr);
  helper->EndUpdate();
  ASSERT_EQ(bar->MainItemCount(), 3);
  EXPECT_EQ(Utf8(bar->MainItems[0]->Caption), "&File");
  EXPECT_EQ(Utf8(bar->MainItems[1]->Caption), "-");
  EXPECT_EQ(Captions(bar->MainItems[0]->MenuDesc), std::vector<std::string>{"&Open"});

  about->Hidden = true;
  helper->Rebuild();
  // A hidden entry keeps its place in the bar, where a menu would leave the item out, so the
  // indexes of the others hold.
  EXPECT_TRUE(bar->MainItems[2]->Hidden);
  bar->MainItems[2]->OnClick(bar->MainItems[2]);
  EXPECT_EQ(Ran, std::vector<std::string>{"About"});
  bar->MainItems[0]->MenuDesc->Select(0);
  EXPECT_EQ(Ran, (std::vector<std::string>{"About", "Open"}));

  // Rebuild follows helper->Bar, so entries cut from it vanish from the menu bar as well.
  helper->Bar.resize(1);  // sub-lists of the dropped entries are the set's
  helper->Rebuild();
  EXPECT_EQ(bar->MainItemCount(), 1);
}

}  // namespace
