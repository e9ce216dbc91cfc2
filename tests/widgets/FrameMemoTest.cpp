// The multi-line editor driven by scripted keys and mouse records on the
// fixed-metrics text device (every code unit 10 pixels wide, lines 12
// high; the text starts 5 pixels in from the memo's corner): line breaks of
// every kind, the caret after pastes and Enter, joining lines, vertical
// moves that keep their x, word moves over runs, double and triple clicks
// on the injected clock, undo and redo, the context menu's commands and the
// read-only mode that never changes the text.
#include "widgets/tqFrameMemo.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controls/tqStyledScrollBar.h"
#include "platform/tqClipbrd.h"
#include "tests/widgets/EditFixtures.h"
#include "widgets/tqStdFrameEdit.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

enum : uint16_t {
  vkBack = 8,
  vkReturn = 13,
  vkPrior = 33,
  vkNext = 34,
  vkEnd = 35,
  vkHome = 36,
  vkLeft = 37,
  vkUp = 38,
  vkRight = 39,
  vkDown = 40,
  vkInsert = 45,
  vkDelete = 46,
};
enum : uint16_t { vkA = 65, vkC = 67, vkV = 86, vkX = 88, vkY = 89, vkZ = 90 };

// The memo's text is 5 pixels in from its corner (the inner margin).
constexpr int32_t kLeft = 5, kTop = 5, kCharW = 10, kLineH = 12;

std::string Utf8(const String& S) { return TByteString::FromStr(S).ToUtf8(); }

class FrameMemo : public editfix::EditTest {
 public:
  void SetUp() override {
    EditTest::SetUp();
    SavedBars = CreateScrollBarProc;
    CreateScrollBarProc = CreateStyledScrollBar;
    M = CreateFrameMemo(Top->CreateChildFrame(), u"memo");
    M->SetSize(300, 200);
    Changes = MakeRef<framefix::TChangeCounter>();
    M->GetEvents()->AddHandler(fc::fcChanged, Changes.get());
  }
  void TearDown() override {
    Changes.reset();
    EditTest::TearDown();
    CreateScrollBarProc = SavedBars;
  }
  // A focused memo holding the text, caret at the offset, no undo history.
  void Start(const std::u16string& text, int32_t caret) {
    M->SetFocus();
    M->SelectAll();
    M->ReplaceSelection(text);
    M->UndoList->Clear();
    M->InputClient->SetSelection(MakeTextRange(caret, caret));
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (int32_t i = 0; i < M->GetLineCount(); ++i) out.push_back(Utf8(M->GetLine(i)->Text));
    return out;
  }
  // A mouse record at a character cell: column and line, and an x within
  // the cell.
  void MouseAt(uint8_t kind, int32_t col, int32_t line, int32_t dx = 3, uint8_t state = 0) {
    Mouse(M, kind, kind == fu::fmMove ? 0 : 1, kLeft + col * kCharW + dx, kTop + line * kLineH + 6, state,
          kind == fu::fmMove);
  }
  int32_t CaretOffset() const { return M->OffsetOf(M->Caret); }

  TFrameMemo* M = nullptr;
  decltype(CreateScrollBarProc) SavedBars = nullptr;
  TRefPtr<framefix::TChangeCounter> Changes;
};

TEST_F(FrameMemo, EveryKindOfBreakMakesOneLine) {
  const struct {
    const char16_t* text;
    std::vector<std::string> lines;
  } cases[] = {
      {u"a\r\nb", {"a", "b"}},          // CR LF is one break
      {u"a\nb", {"a", "b"}},            //
      {u"a\rb", {"a", "b"}},            //
      {u"a\n\rb", {"a", "b"}},          // so is LF CR
      {u"a\r\n\r\nb", {"a", "", "b"}},  // two pairs, two breaks
      {u"a\r\rb", {"a", "", "b"}},
      {u"a\n\nb", {"a", "", "b"}},
      {u"\r\n", {"", ""}},
      {u"abc", {"abc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    Start(u"", 0);
    M->ReplaceSelection(c.text);
    EXPECT_EQ(Lines(), c.lines);
    // The caret follows the inserted text, a break counting one unit.
    EXPECT_EQ(M->Caret, M->EndPos());
    int32_t units = -1;
    for (const std::string& l : c.lines) units += static_cast<int32_t>(l.size()) + 1;
    EXPECT_EQ(CaretOffset(), units);
    EXPECT_EQ(M->InputClient->GetTextLength(), units);
  }
  // One line: the length the input method sees is the line's.
  Start(u"hello", 0);
  EXPECT_EQ(M->InputClient->GetTextLength(), 5);
  String part;
  M->InputClient->GetText(part, 1, 3);
  EXPECT_EQ(part, u"ell");
}

TEST_F(FrameMemo, PasteAndEnterLeaveTheCaretAfterWhatTheyInserted) {
  Start(u"XY", 1);
  Clipboard->SetText(u"ab\r\ncd");
  EXPECT_TRUE(KeyDown(vkV, ssCtrl));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Xab", "cdY"}));
  EXPECT_EQ(M->Caret, (TMemoPos{2, 1}));
  EXPECT_TRUE(M->SelectionEmpty());
  Char(u'z');  // typing goes on right after the paste
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Xab", "cdzY"}));
  // Shift+Insert pastes as well; control characters other than breaks and
  // tabs are dropped.
  Start(u"", 0);
  Clipboard->SetText(u"p\tq\u0007\nr");
  EXPECT_TRUE(KeyDown(vkInsert, ssShift));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"p\tq", "r"}));
  EXPECT_EQ(M->Caret, (TMemoPos{1, 1}));

  // Enter over a selection replaces it with a break, caret at the new
  // line's start.
  Start(u"hello world", 3);
  M->SetSel(TMemoPos{3, 0}, TMemoPos{8, 0});
  EXPECT_TRUE(KeyDown(vkReturn));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"hel", "rld"}));
  EXPECT_EQ(M->Caret, (TMemoPos{0, 1}));
  EXPECT_TRUE(M->SelectionEmpty());
  // With a modifier Enter inserts nothing.
  KeyDown(vkReturn, ssShift);
  EXPECT_EQ(M->GetLineCount(), 2);
}

TEST_F(FrameMemo, BackspaceAndDeleteAcrossLineEnds) {
  Start(u"ab\r\ncd", 3);  // the start of "cd"
  ASSERT_EQ(M->Caret, (TMemoPos{0, 1}));
  EXPECT_TRUE(KeyDown(vkBack));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"abcd"}));
  EXPECT_EQ(M->Caret, (TMemoPos{2, 0}));
  // Delete at the end of a line that is not the last joins the next one.
  Start(u"ab\r\ncd", 2);
  KeyDown(vkDelete);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"abcd"}));
  EXPECT_EQ(M->Caret, (TMemoPos{2, 0}));
  // At the end of the last line Delete does nothing at all: no change, no
  // step to undo.
  Start(u"ab\r\ncd", 5);
  const int32_t changes = Changes->Changes;
  EXPECT_TRUE(KeyDown(vkDelete));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"ab", "cd"}));
  EXPECT_EQ(Changes->Changes, changes);
  EXPECT_FALSE(M->UndoList->CanUndo());
  // Backspace at the very start does nothing either.
  Start(u"ab", 0);
  KeyDown(vkBack);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"ab"}));
  // Over a selection across lines both remove it.
  Start(u"one\r\ntwo\r\nsix", 0);
  M->SetSel(TMemoPos{1, 0}, TMemoPos{2, 2});
  KeyDown(vkDelete);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"ox"}));
  EXPECT_EQ(M->Caret, (TMemoPos{1, 0}));
  // Ctrl+Backspace takes the word before the caret.
  Start(u"one two", 7);
  KeyDown(vkBack, ssCtrl);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"one "}));
}

TEST_F(FrameMemo, VerticalMovesKeepTheirX) {
  Start(u"abcdefghij\r\nabc\r\nabcdefghij", 8);
  EXPECT_TRUE(KeyDown(vkDown));
  EXPECT_EQ(M->Caret, (TMemoPos{3, 1}));  // the short line's end
  EXPECT_TRUE(KeyDown(vkDown));
  EXPECT_EQ(M->Caret, (TMemoPos{8, 2}));  // back at the x where the moves started
  KeyDown(vkUp);
  KeyDown(vkUp);
  EXPECT_EQ(M->Caret, (TMemoPos{8, 0}));
  // A horizontal move renews the x that vertical moves aim at.
  KeyDown(vkDown);
  KeyDown(vkLeft);
  KeyDown(vkDown);
  EXPECT_EQ(M->Caret, (TMemoPos{2, 2}));
  // Up on the first line goes to the text's start, Down on the last to its
  // end; Shift extends the selection.
  KeyDown(vkDown);
  EXPECT_EQ(M->Caret, (TMemoPos{10, 2}));
  Start(u"abc\r\nabc", 2);
  KeyDown(vkUp);
  EXPECT_EQ(M->Caret, (TMemoPos{0, 0}));
  KeyDown(vkDown, ssShift);
  EXPECT_EQ(M->GetSelText(), u"abc\r\nab") << "aims at the x before the first move";
}

TEST_F(FrameMemo, HomeAndEndOnWrappedRows) {
  M->SetWordWrap(true);
  // 300 - 10 pixels wide: 29 characters a row. "aaaa… " breaks after the
  // space.
  const String first(20, u'a'), second(20, u'b');
  Start(first + u" " + second, 25);  // on the second row
  KeyDown(vkHome);
  EXPECT_EQ(M->Caret, (TMemoPos{21, 0}));
  KeyDown(vkHome);  // at a row start: the start of the row above
  EXPECT_EQ(M->Caret, (TMemoPos{0, 0}));
  KeyDown(vkEnd);  // before the row's last character, the space
  EXPECT_EQ(M->Caret, (TMemoPos{20, 0}));
  M->SetSel(TMemoPos{25, 0}, TMemoPos{25, 0});
  KeyDown(vkEnd);
  EXPECT_EQ(M->Caret, (TMemoPos{41, 0}));
  KeyDown(vkEnd);  // at the line end: no move
  EXPECT_EQ(M->Caret, (TMemoPos{41, 0}));
  KeyDown(vkHome, ssCtrl | ssShift);
  EXPECT_EQ(M->Anchor, (TMemoPos{41, 0}));
  EXPECT_EQ(M->Caret, (TMemoPos{0, 0}));
}

TEST_F(FrameMemo, WordMovesGoByRuns) {
  const struct {
    const char16_t* text;
    int32_t caret;  // offset
    uint16_t key;
    TMemoPos after;
  } cases[] = {
      {u"one two three", 0, vkRight, {4, 0}},   // over the word and its spaces
      {u"one two three", 3, vkRight, {8, 0}},   // from a word's end: past the next word too
      {u"one two three", 8, vkRight, {13, 0}},  // from the start of the last run: the line end
      {u"one two\r\nx", 3, vkRight, {0, 1}},    // the walk runs off the line: the next line
      {u"one\r\ntwo", 3, vkRight, {0, 1}},      // at a line end: the next line's start
      {u"one", 3, vkRight, {3, 0}},             // at the text's end: stays
      {u"one two three", 13, vkLeft, {8, 0}},
      {u"one two three", 8, vkLeft, {4, 0}},   // over the spaces, then the word
      {u"one two three", 2, vkLeft, {0, 0}},
      {u"ab12 cd", 7, vkLeft, {5, 0}},
      {u"ab12 cd", 4, vkLeft, {0, 0}},  // letters and digits are runs of one word
      {u"one\r\ntwo", 4, vkLeft, {3, 0}},  // at a line start: the previous line's end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text) + " from " + std::to_string(c.caret));
    Start(c.text, c.caret);
    EXPECT_TRUE(KeyDown(c.key, ssCtrl));
    EXPECT_EQ(M->Caret, c.after);
  }
}

TEST_F(FrameMemo, ClicksPlaceSelectRunsAndSelectAll) {
  Start(u"one 123  six\r\nnext", 0);
  // A press places the caret at the nearest boundary, Shift extends, a drag
  // extends.
  MouseAt(fu::fmDown, 2, 0, 7);
  EXPECT_EQ(M->Caret, (TMemoPos{3, 0}));
  MouseAt(fu::fmDown, 1, 1, 2, ssShift);
  EXPECT_EQ(M->GetSelText(), u" 123  six\r\nn");
  MouseAt(fu::fmDown, 0, 0, 1);
  MouseAt(fu::fmMove, 2, 0, 1, fu::fsLeft);
  EXPECT_EQ(M->GetSelText(), u"on");
  // Below the last line: its end.
  Mouse(M, fu::fmDown, 1, 50, 150);
  EXPECT_EQ(M->Caret, M->EndPos());

  const struct {
    int32_t col;
    const char16_t* run;
  } runs[] = {{1, u"one"}, {5, u"123"}, {7, u"  "}, {10, u"six"}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.col);
    Now = Now + 2000;  // long after the last click
    MouseAt(fu::fmDown, r.col, 0);
    MouseAt(fu::fmUp, r.col, 0);
    MouseAt(fu::fmDoubleClick, r.col, 0);
    EXPECT_EQ(M->GetSelText(), r.run);
  }
  // A third press at the same point within 500 ms selects everything.
  Now = Now + 499;
  MouseAt(fu::fmDown, 10, 0);
  EXPECT_EQ(M->GetSelText(), u"one 123  six\r\nnext");
  // Later, or at another point, it places the caret.
  Now = Now + 2000;
  MouseAt(fu::fmDoubleClick, 10, 0);
  Now = Now + 500;
  MouseAt(fu::fmDown, 10, 0);
  EXPECT_TRUE(M->SelectionEmpty());
  MouseAt(fu::fmDoubleClick, 10, 0);
  Now = Now + 100;
  MouseAt(fu::fmDown, 1, 1);
  EXPECT_TRUE(M->SelectionEmpty());
  EXPECT_EQ(M->Caret.Line, 1);
}

TEST_F(FrameMemo, UndoAndRedo) {
  struct Case {
    const char* name;
    const char16_t* text;
    int32_t caret;
    std::function<void(FrameMemo&)> edit;
    std::vector<std::string> edited;
    std::vector<std::string> undone;  // after one Ctrl+Z; one Ctrl+Y brings back the edited text
  };
  const Case cases[] = {
      {"a typed character", u"ab", 2, [](FrameMemo& t) { t.Char(u'c'); }, {"abc"}, {"ab"}},
      {"typing is one step", u"", 0, [](FrameMemo& t) { t.Type(u"xyz"); }, {"xyz"}, {""}},
      {"a replacement of a backward selection", u"hello world", 11,
       [](FrameMemo& t) {
         for (int i = 0; i < 5; ++i) t.KeyDown(vkLeft, ssShift);
         t.Char(u'X');
       },
       {"hello X"}, {"hello world"}},
      {"a replacement of a backward selection over lines", u"ab\r\ncd", 5,
       [](FrameMemo& t) {
         t.M->SetSel(TMemoPos{2, 1}, TMemoPos{1, 0});
         t.Type(u"Q");
       },
       {"aQ"}, {"ab", "cd"}},
      {"Backspaces are one step", u"ab\r\ncd", 5,
       [](FrameMemo& t) {
         for (int i = 0; i < 4; ++i) t.KeyDown(vkBack);
       },
       {"a"}, {"ab", "cd"}},
      {"Deletes are one step", u"ab\r\ncd", 1,
       [](FrameMemo& t) {
         for (int i = 0; i < 3; ++i) t.KeyDown(vkDelete);
       },
       {"ad"}, {"ab", "cd"}},
      {"a paste of two lines", u"XY", 1,
       [](FrameMemo& t) {
         Clipboard->SetText(u"1\r\n2");
         t.KeyDown(vkV, ssCtrl);
       },
       {"X1", "2Y"}, {"XY"}},
      {"typing after a caret move is a step of its own", u"", 0,
       [](FrameMemo& t) {
         t.Type(u"ab");
         t.KeyDown(vkLeft);
         t.Type(u"c");
       },
       {"acb"}, {"ab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.text, c.caret);
    c.edit(*this);
    EXPECT_EQ(Lines(), c.edited);
    EXPECT_TRUE(KeyDown(vkZ, ssCtrl));
    EXPECT_EQ(Lines(), c.undone);
    EXPECT_TRUE(KeyDown(vkY, ssCtrl));
    EXPECT_EQ(Lines(), c.edited);
    // Ctrl+Shift+Z is redo too: undo once more, then redo that way.
    KeyDown(vkZ, ssCtrl);
    KeyDown(vkZ, ssCtrl | ssShift);
    EXPECT_EQ(Lines(), c.edited);
  }
  // A new edit after an undo drops what could be redone.
  Start(u"", 0);
  Type(u"ab");
  KeyDown(vkZ, ssCtrl);
  Type(u"c");
  EXPECT_FALSE(M->UndoList->CanRedo());
  KeyDown(vkY, ssCtrl);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"c"}));
}

TEST_F(FrameMemo, ReadOnlyNeverChangesTheText) {
  Start(u"fixed\r\ntext", 0);
  Type(u"ab");
  M->SetReadOnly(true);
  const std::vector<std::string> before = Lines();
  M->SelectAll();
  Clipboard->SetText(u"zz");
  EXPECT_TRUE(KeyDown(vkX, ssCtrl));  // copies, deletes nothing
  EXPECT_EQ(Clipboard->GetText(), u"abfixed\r\ntext");
  KeyDown(vkDelete, ssShift);
  KeyDown(vkZ, ssCtrl);
  KeyDown(vkY, ssCtrl);
  KeyDown(vkV, ssCtrl);
  KeyDown(vkInsert, ssShift);
  KeyDown(vkReturn);
  KeyDown(vkBack);
  KeyDown(vkDelete);
  KeyDown(vkBack, ssCtrl);
  Char(u'q');
  EXPECT_FALSE(M->InputClient->ReplaceText(u"ime", 0, 2));
  EXPECT_EQ(Lines(), before);
  // Every command of the context menu, as the menu delivers it.
  for (int32_t id : {ecUndo, ecRedo, ecCut, ecPaste, ecDelete}) {
    SCOPED_TRACE(id);
    // Undo and redo are off; the others may show, but change nothing.
    EXPECT_EQ(M->IsCommandEnabled(id), id != ecUndo && id != ecRedo);
    auto* d = new TMenuDesc(u"EditContextMenu");
    d->Assign(EditContextMenu());
    d->AddSelectHandler(M, false, kMemoContextMenuEvent);
    for (int32_t i = 0; i < d->ItemCount(); ++i)
      if (d->Items[static_cast<size_t>(i)].Id == id) d->Select(i);
    TRefObject::Free(d);
    EXPECT_EQ(Lines(), before);
  }
  // Copying and selecting still work; the owner still appends through
  // ReplaceSelection, as a log does.
  KeyDown(vkHome, ssCtrl);
  KeyDown(vkRight, ssShift);
  KeyDown(vkC, ssCtrl);
  EXPECT_EQ(Clipboard->GetText(), u"a");
  M->SetSel(M->EndPos(), M->EndPos());
  M->ReplaceSelection(u"\r\nlogged");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"abfixed", "text", "logged"}));
}

TEST_F(FrameMemo, ContextMenuCommandsWhenEditable) {
  Start(u"one two", 7);
  Clipboard->SetText(String());
  for (int32_t id : {ecUndo, ecRedo, ecCut, ecCopy, ecPaste, ecDelete})
    EXPECT_FALSE(M->IsCommandEnabled(id)) << id;
  EXPECT_TRUE(M->IsCommandEnabled(ecSelectAll));
  M->RunCommand(ecSelectAll);
  M->RunCommand(ecCut);
  EXPECT_EQ(Lines(), (std::vector<std::string>{""}));
  EXPECT_EQ(Clipboard->GetText(), u"one two");
  EXPECT_FALSE(M->IsCommandEnabled(ecSelectAll)) << "an empty memo";
  EXPECT_TRUE(M->IsCommandEnabled(ecUndo));
  M->RunCommand(ecUndo);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"one two"}));
  EXPECT_TRUE(M->IsCommandEnabled(ecRedo));
  M->RunCommand(ecPaste);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"one twoone two"}));
  M->SetSel(TMemoPos{0, 0}, TMemoPos{4, 0});
  M->RunCommand(ecDelete);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"twoone two"}));
  // Without form services there is no menu to show.
  EXPECT_FALSE(M->ShowContextMenu(TPoint{0, 0}));
}

TEST_F(FrameMemo, UpdatesBatchAndParagraphsShiftTheSelection) {
  Start(u"a\r\nb", 3);
  const int32_t changes = Changes->Changes;
  M->BeginUpdate();
  M->BeginUpdate();
  M->InsertParagraph(0, u"first");
  M->InsertParagraph(3, u"last");
  M->EndUpdate();
  EXPECT_EQ(Changes->Changes, changes);
  M->EndUpdate();
  EXPECT_EQ(Changes->Changes, changes + 1);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"first", "a", "b", "last"}));
  EXPECT_EQ(M->Caret, (TMemoPos{1, 2}));  // still after "b"
  EXPECT_FALSE(M->InsertParagraph(9, u"x"));
  EXPECT_EQ(M->GetLine(9), nullptr);
  // Offsets and positions map both ways, past the end to the end.
  EXPECT_EQ(M->OffsetOf(TMemoPos{0, 2}), 8);
  EXPECT_EQ(M->PosOfOffset(7), (TMemoPos{1, 1}));
  EXPECT_EQ(M->PosOfOffset(8), (TMemoPos{0, 2}));
  EXPECT_EQ(M->PosOfOffset(999), M->EndPos());
}

TEST_F(FrameMemo, TheCaretScrollsIntoViewAndBlinks) {
  std::u16string text;
  for (int i = 0; i < 40; ++i) text += u"line\r\n";
  Start(text + u"end", 0);
  ASSERT_NE(M->ScrollBox->VertBar, nullptr);
  EXPECT_EQ(M->ScrollBox->Content->GetPosition().Y, 0);
  KeyDown(vkEnd, ssCtrl);
  const int32_t y = M->ScrollBox->Content->GetPosition().Y;
  EXPECT_LT(y, 0);
  // The caret's top and bottom are inside the viewport.
  const TRect caret = M->CaretControl->GetBoundsRect();
  EXPECT_GE(caret.Top + y, 0);
  EXPECT_LE(caret.Bottom + y, M->ScrollBox->Viewport->Height);
  KeyDown(vkHome, ssCtrl);
  EXPECT_EQ(M->ScrollBox->Content->GetPosition().Y, 0);
  // Page Down moves by the viewport's height (200 pixels: 16 lines and a
  // bit), Page Up back.
  ASSERT_EQ(M->ScrollBox->Viewport->Height, 200);
  KeyDown(vkNext);
  EXPECT_EQ(M->Caret, (TMemoPos{0, 16}));
  KeyDown(vkPrior);
  EXPECT_EQ(M->Caret, (TMemoPos{0, 0}));

  // The wheel moves the content a line a notch, never past its start.
  const auto wheel = [&](int32_t notches) {
    fu::TMouseData m;
    m.Kind = fu::fmWheel;
    m.Pos = TPoint{50, 50};
    m.Wheel = MakeWheelRecord(notches, 0, nullptr);
    m.HitCode = M->HitTest(m);
    M->MouseEvent(m);
    return m.HitCode;
  };
  EXPECT_EQ(wheel(-2), 1);
  EXPECT_EQ(M->ScrollBox->Content->GetPosition().Y, -2 * kLineH);
  wheel(5);
  EXPECT_EQ(M->ScrollBox->Content->GetPosition().Y, 0);

  // The blink's phase on the injected clock, restarted by a move.
  KeyDown(vkRight);
  struct Step {
    uint32_t at;
    bool shown;
  } steps[] = {{100, true}, {499, true}, {500, false}, {999, false}, {1000, true}};
  const uint32_t base = Now - editfix::EditTest::Start;
  for (const Step& s : steps) {
    RunTicksAt(base + s.at);
    EXPECT_EQ(M->CaretControl->Shown, s.shown) << s.at;
  }
  Top->SetFocused(false);
  Tree.Top->SetFocused(false);
  EXPECT_FALSE(M->CaretControl->GetVisible());
  EXPECT_EQ(wheel(-1), 0) << "an unfocused memo takes no wheel";
}

}  // namespace
