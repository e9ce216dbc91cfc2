// The single-line editor driven by scripted keys and mouse records: undo
// steps merged from keystrokes, word stops, the clipboard keys, the
// focusing click, horizontal scrolling, clamped selections, the caret's
// blinking on an injected clock, the input method's client and the context
// menu's commands.
#include "widgets/tqStdFrameEdit.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/tqClipbrd.h"
#include "tests/widgets/EditFixtures.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

enum : uint16_t { vkBack = 8, vkEnd = 35, vkHome = 36, vkLeft = 37, vkRight = 39, vkDelete = 46 };
enum : uint16_t { vkA = 65, vkC = 67, vkV = 86, vkX = 88, vkY = 89, vkZ = 90, vkInsert = 45 };

class StdFrameEdit : public editfix::EditTest {
 protected:
  void SetUp() override {
    EditTest::SetUp();
    E = CreateEditText(Top->CreateChildFrame(), u"edit");
    E->SetSize(200, 12);
    Changes = MakeRef<framefix::TChangeCounter>();
    E->GetEvents()->AddHandler(fc::fcChanged, Changes.get());
  }
  void TearDown() override {
    Changes.reset();
    EditTest::TearDown();
  }
  // Gives the editor a text and the focus, caret at Caret, with no undo
  // history before it.
  void Start(const std::u16string& text, int32_t caret) {
    E->SetText(text);
    E->SetFocus();
    E->UndoList.reset();
    E->SelectRange(caret, caret);
  }
  TFrameEditText* E = nullptr;
  TRefPtr<framefix::TChangeCounter> Changes;
};

TEST_F(StdFrameEdit, KeystrokesMergeIntoUndoSteps) {
  struct Case {
    const char* name;
    const char16_t* text;
    int32_t caret;
    std::function<void(StdFrameEdit&)> edit;
    const char16_t* edited;
    int32_t undos;  // Ctrl+Z presses after the edit
    const char16_t* undone;
    const char16_t* redone;  // after one Ctrl+Y
  };
  const Case cases[] = {
      {"three typed characters are one step", u"", 0, [](StdFrameEdit& t) { t.Type(u"abc"); }, u"abc", 1, u"",
       u"abc"},
      {"three Backspaces and a typed character are one step", u"hello", 5,
       [](StdFrameEdit& t) {
         for (int i = 0; i < 3; ++i) t.KeyDown(vkBack);
         t.Type(u"X");
       },
       u"heX", 1, u"hello", u"heX"},
      {"each forward Delete is a step of its own", u"hello", 0,
       [](StdFrameEdit& t) {
         for (int i = 0; i < 3; ++i) t.KeyDown(vkDelete);
       },
       u"lo", 1, u"llo", u"lo"},
      {"a caret move between typing starts a new step", u"", 0,
       [](StdFrameEdit& t) {
         t.Type(u"ab");
         t.KeyDown(vkLeft);
         t.Type(u"c");
       },
       u"acb", 1, u"ab", u"acb"},
      {"typing over a selection restores the selection's text", u"one two", 4,
       [](StdFrameEdit& t) {
         t.KeyDown(vkEnd, ssShift);
         t.Type(u"six");
       },
       u"one six", 1, u"one two", u"one six"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.text, c.caret);
    c.edit(*this);
    EXPECT_EQ(E->GetText(), c.edited);
    for (int i = 0; i < c.undos; ++i) EXPECT_TRUE(KeyDown(vkZ, ssCtrl));
    EXPECT_EQ(E->GetText(), c.undone);
    EXPECT_TRUE(KeyDown(vkY, ssCtrl));
    EXPECT_EQ(E->GetText(), c.redone);
  }
}

TEST_F(StdFrameEdit, UndoSelectsTheRestoredTextAndMovingDropsRedo) {
  Start(u"", 0);
  Type(u"ab");
  KeyDown(vkLeft);
  Type(u"c");
  ASSERT_EQ(E->GetText(), u"acb");
  KeyDown(vkZ, ssCtrl);
  KeyDown(vkZ, ssCtrl);
  EXPECT_EQ(E->GetText(), u"");
  KeyDown(vkY, ssCtrl);
  EXPECT_EQ(E->GetText(), u"ab");
  // The redone text is selected, caret at its start as it was typed forwards.
  EXPECT_EQ(E->SelStart(), 0);
  EXPECT_EQ(E->SelEnd(), 2);
  // Moving the caret drops the step that could still be redone.
  KeyDown(vkHome);
  EXPECT_FALSE(E->UndoList->CanUndo(true));
  KeyDown(vkY, ssCtrl);
  EXPECT_EQ(E->GetText(), u"ab");
  // Ctrl+Shift+Z is redo as well; with nothing to redo it changes nothing.
  KeyDown(vkZ, ssCtrl | ssShift);
  EXPECT_EQ(E->GetText(), u"ab");
}

TEST_F(StdFrameEdit, WordStops) {
  struct Case {
    const char16_t* text;
    int32_t caret;
    uint16_t key;
    uint8_t shift;
    int32_t caretAfter;
    const char16_t* textAfter;
  };
  const Case cases[] = {
      // From the end of the first word: past the next word and its spaces.
      {u"one two three", 3, vkRight, ssCtrl, 8, u"one two three"},
      {u"one two three", 0, vkRight, ssCtrl, 4, u"one two three"},
      {u"one two three", 13, vkLeft, ssCtrl, 8, u"one two three"},
      {u"one two three", 8, vkLeft, ssCtrl, 4, u"one two three"},
      {u"a_b,c", 0, vkRight, ssCtrl, 2, u"a_b,c"},  // the underscore is a delimiter
      {u"\u00e9t\u00e9 x", 0, vkRight, ssCtrl, 4, u"\u00e9t\u00e9 x"},  // letters above 127 are word characters
      // Ctrl+Backspace back to the word start, Ctrl+Delete to the next stop.
      {u"one two", 7, vkBack, ssCtrl, 4, u"one "},
      {u"one two", 0, vkDelete, ssCtrl, 0, u"two"},
      {u"one two", 7, vkBack, ssCtrl | ssShift, 7, u"one two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.caret) + " key " + std::to_string(c.key));
    Start(c.text, c.caret);
    EXPECT_TRUE(KeyDown(c.key, c.shift));
    EXPECT_EQ(E->Caret, c.caretAfter);
    EXPECT_EQ(E->GetText(), c.textAfter);
  }
  EXPECT_EQ(NextWordBoundary(u"", 1), 1);
  EXPECT_EQ(PrevWordBoundary(u"", 0), 0);
  EXPECT_EQ(PrevWordBoundary(u"  ", 2), 0);
}

TEST_F(StdFrameEdit, ClipboardKeys) {
  Start(u"one two", 4);
  KeyDown(vkEnd, ssShift);
  KeyDown(vkDelete);  // Delete over a selection keeps what it removed
  EXPECT_EQ(E->GetText(), u"one ");
  EXPECT_EQ(Clipboard->GetText(), u"two");
  KeyDown(vkHome, ssShift);
  KeyDown(vkBack);
  EXPECT_EQ(E->GetText(), u"");
  EXPECT_EQ(Clipboard->GetText(), u"one ");
  // Ctrl+C, Ctrl+Insert copy; Ctrl+V and Shift+Insert paste.
  Start(u"abc", 0);
  KeyDown(vkRight, ssShift);
  EXPECT_TRUE(KeyDown(vkC, ssCtrl));
  EXPECT_EQ(Clipboard->GetText(), u"a");
  KeyDown(vkEnd);
  EXPECT_TRUE(KeyDown(vkV, ssCtrl));
  EXPECT_TRUE(KeyDown(vkInsert, ssShift));
  EXPECT_EQ(E->GetText(), u"abcaa");
  KeyDown(vkHome, ssShift | ssCtrl);
  KeyDown(vkInsert, ssCtrl);
  EXPECT_EQ(Clipboard->GetText(), u"abcaa");
  // Ctrl+X cuts as the menu's Cut does.
  EXPECT_TRUE(KeyDown(vkX, ssCtrl));
  EXPECT_EQ(E->GetText(), u"");
  EXPECT_EQ(Clipboard->GetText(), u"abcaa");
  // Alt with a key is never the editor's.
  EXPECT_FALSE(KeyDown(vkV, ssAlt | ssCtrl));
}

TEST_F(StdFrameEdit, PastedTextBecomesOneBoundedLine) {
  struct Case {
    const char16_t* clip;
    const char16_t* pasted;
  };
  const Case cases[] = {
      {u"path/to/file\n", u"path/to/file"},
      {u"a\r\nb\tc\u0007", u"abc"},
      {u"x\u0085y\u007f", u"xy"},
      {u"\U0001F600 ok", u"\U0001F600 ok"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    Start(u"", 0);
    Clipboard->SetText(c.clip);
    KeyDown(vkV, ssCtrl);
    EXPECT_EQ(E->GetText(), c.pasted);
  }
  Start(u"", 0);
  Clipboard->SetText(String(kMaxInsertLength + 10, u'w'));
  KeyDown(vkV, ssCtrl);
  EXPECT_EQ(E->TextLength(), kMaxInsertLength);
  // The cut never splits a pair of surrogates, and lone halves go.
  const String pair = u"\U0001F600";
  EXPECT_EQ(SanitizeSingleLineText(u"ab" + pair, 3), u"ab");
  EXPECT_EQ(SanitizeSingleLineText(String(1, char16_t(0xD800)) + u"x" + String(1, char16_t(0xDC00)), 10), u"x");
}

TEST_F(StdFrameEdit, ReadOnlyRefusesChangesButCopiesAndSelects) {
  Start(u"fixed", 5);
  Type(u"ab");
  E->SetReadOnly(true);
  Clipboard->SetText(u"zz");
  EXPECT_FALSE(Char(u'q'));
  EXPECT_FALSE(KeyDown(vkBack));
  KeyDown(vkDelete);
  KeyDown(vkV, ssCtrl);
  KeyDown(vkZ, ssCtrl);
  E->RunCommand(ecPaste);
  E->RunCommand(ecDelete);
  E->RunCommand(ecUndo);
  EXPECT_EQ(E->GetText(), u"fixedab");
  EXPECT_TRUE(KeyDown(vkA, ssCtrl));
  EXPECT_EQ(E->GetSelText(), u"fixedab");
  E->RunCommand(ecCut);  // only copies
  EXPECT_EQ(E->GetText(), u"fixedab");
  EXPECT_EQ(Clipboard->GetText(), u"fixedab");
}

TEST_F(StdFrameEdit, FocusingClickSelectsAllAndTheNextClickPlacesTheCaret) {
  E->SetText(u"hello world");
  ASSERT_FALSE(E->Focused);
  Mouse(E, fu::fmDown, 1, 34, 5);
  EXPECT_TRUE(E->Focused);
  EXPECT_EQ(E->GetSelText(), u"hello world");
  // The drag of the focusing click keeps the selection.
  Mouse(E, fu::fmMove, 0, 80, 5, fu::fsLeft, true);
  EXPECT_EQ(E->GetSelText(), u"hello world");
  Mouse(E, fu::fmUp, 1, 80, 5, 0, true);
  // Now a press places the caret at the nearest boundary (34 is nearer 30).
  Mouse(E, fu::fmDown, 1, 34, 5);
  EXPECT_TRUE(E->SelectionEmpty());
  EXPECT_EQ(E->Caret, 3);
  Mouse(E, fu::fmMove, 0, 54, 5, fu::fsLeft, true);
  EXPECT_EQ(E->GetSelText(), u"lo");
  Mouse(E, fu::fmUp, 1, 54, 5, 0, true);
  // A double click selects the word and the delimiters after it.
  Mouse(E, fu::fmDoubleClick, 1, 20, 5);
  EXPECT_EQ(E->GetSelText(), u"hello ");
}

TEST_F(StdFrameEdit, CharAtPointTakesTheNearerBoundary) {
  E->SetText(u"abcd");
  struct Case {
    int32_t x, pos;
  } cases[] = {{-5, 0}, {0, 0}, {4, 0}, {5, 0}, {6, 1}, {15, 1}, {16, 2}, {39, 4}, {500, 4}};
  for (const Case& c : cases) EXPECT_EQ(E->CharAtPoint(c.x), c.pos) << c.x;
}

TEST_F(StdFrameEdit, WideTextScrollsInSteps) {
  struct Case {
    int32_t width;  // the view is one pixel less
    int32_t caret;
    int32_t scroll;
  };
  // Thirty characters: 300 pixels.
  const Case cases[] = {
      {101, 10, 0},   // the caret at the view's right edge
      {101, 11, 64},  // one character further: a whole step
      {101, 30, 200},  // never past the overflow
      {41, 5, 40},    // a narrow editor steps by its own width
      {301, 30, 0},   // wide enough: no scrolling at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "/" + std::to_string(c.caret));
    E->SetSize(c.width, 12);
    Start(String(30, u'm'), 0);
    E->ScrollX = 0;
    E->SelectRange(c.caret, c.caret);
    EXPECT_EQ(E->ScrollX, c.scroll);
    EXPECT_EQ(E->CaretViewX, c.caret * 10 - c.scroll);
  }
  // Back to the start: the scroll steps down until the caret shows.
  E->SetSize(101, 12);
  Start(String(30, u'm'), 30);
  ASSERT_EQ(E->ScrollX, 200);
  E->SelectRange(13, 13);
  EXPECT_EQ(E->ScrollX, 72);
  // A new long text leaves the caret at its end and the scroll as it needs.
  E->SetText(String(40, u'm'));
  EXPECT_EQ(E->Caret, 40);
  EXPECT_EQ(E->ScrollX, 300);
}

TEST_F(StdFrameEdit, SelectRangeClampsAndTellsOfChanges) {
  E->SetText(u"abc");
  const int32_t before = Changes->Changes;
  E->SelectRange(99, -5);
  EXPECT_EQ(E->Caret, 3);
  EXPECT_EQ(E->Anchor, 0);
  EXPECT_EQ(Changes->Changes, before + 1);
  E->SelectRange(3, 0);  // the same selection: no event
  EXPECT_EQ(Changes->Changes, before + 1);
  EXPECT_EQ(E->ReplaceRange(1, 99, u"Z"), u"bc");
  EXPECT_EQ(E->GetText(), u"aZ");
}

TEST_F(StdFrameEdit, CaretBlinksOnTheInjectedClock) {
  Start(u"abc", 1);
  E->SelectRange(2, 2);  // restarts the blink phase now
  struct Step {
    uint32_t at;
    bool shown;
  } steps[] = {{100, true}, {499, true}, {500, false}, {999, false}, {1000, true}, {1700, false}};
  for (const Step& s : steps) {
    RunTicksAt(s.at);
    EXPECT_EQ(E->CaretShown, s.shown) << s.at;
  }
  Top->SetFocused(false);
  Tree.Top->SetFocused(false);
  EXPECT_FALSE(E->CaretShown);
  EXPECT_EQ(E->BlinkRequests, 0);
}

TEST_F(StdFrameEdit, InputClientEditsThroughTheEditor) {
  Start(u"hello", 5);
  TTextInputClient* client = E->InputClient.get();
  EXPECT_EQ(client->GetTextLength(), 5);
  EXPECT_TRUE(client->ReplaceText(u" wo\nrld", 5, 0));
  EXPECT_EQ(E->GetText(), u"hello world");
  String part;
  client->GetText(part, 6, 5);
  EXPECT_EQ(part, u"world");
  client->SetSelection(MakeTextRange(0, 5));
  EXPECT_EQ(E->GetSelText(), u"hello");
  client->InsertText(u"HELLO");
  EXPECT_EQ(E->GetText(), u"HELLO world");
  // The method's text is an undo step like typing.
  KeyDown(vkZ, ssCtrl);
  EXPECT_EQ(E->GetText(), u"hello world");
}

TEST_F(StdFrameEdit, ContextMenuCommands) {
  TMenuDesc* menu = EditContextMenu();
  ASSERT_EQ(menu->ItemCount(), 9);
  EXPECT_EQ(menu->MenuName, u"EditContextMenu");
  Start(u"one two", 7);
  Clipboard->SetText(String());
  struct Enabled {
    int32_t id;
    bool on;
  };
  // Nothing typed, nothing selected, an empty clipboard.
  for (Enabled e : {Enabled{ecUndo, false}, Enabled{ecRedo, false}, Enabled{ecCut, false}, Enabled{ecCopy, false},
                    Enabled{ecPaste, false}, Enabled{ecDelete, false}, Enabled{ecSelectAll, true}})
    EXPECT_EQ(E->IsCommandEnabled(e.id), e.on) << e.id;
  // The menu's choice arrives under event 100 and runs the command.
  auto choose = [&](int32_t id) {
    auto* d = new TMenuDesc(u"EditContextMenu");
    d->Assign(EditContextMenu());
    d->AddSelectHandler(E, false, kEditContextMenuEvent);
    for (int32_t i = 0; i < d->ItemCount(); ++i)
      if (d->Items[static_cast<size_t>(i)].Id == id) d->Select(i);
    TRefObject::Free(d);
  };
  choose(ecSelectAll);
  EXPECT_FALSE(E->IsCommandEnabled(ecSelectAll));
  choose(ecCut);
  EXPECT_EQ(E->GetText(), u"");
  EXPECT_EQ(Clipboard->GetText(), u"one two");
  EXPECT_TRUE(E->IsCommandEnabled(ecUndo));
  EXPECT_TRUE(E->IsCommandEnabled(ecPaste));
  choose(ecUndo);
  EXPECT_EQ(E->GetText(), u"one two");
  choose(ecRedo);
  EXPECT_EQ(E->GetText(), u"");
  choose(ecPaste);
  choose(ecPaste);
  EXPECT_EQ(E->GetText(), u"one twoone two");
  // Without form services there is no menu to show.
  EXPECT_FALSE(E->ShowContextMenu(TPoint{0, 0}));
}

}  // namespace
