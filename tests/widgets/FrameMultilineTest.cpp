// The paragraph layout on the fixed-metrics text device: every code unit
// is 10 pixels wide and a line 12 high, so rows, carets and hits are exact.
#include "widgets/tqFrameMemo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/widgets/WidgetFixtures.h"

namespace {

std::string Utf8(const String& S) { return TByteString::FromStr(S).ToUtf8(); }

struct Paragraph : testing::Test {
  TFrameMultiline* Make(const String& Text, int32_t Width, bool Wrap) {
    auto* m = CreateFrameMultiline(Tree.Top->CreateChildFrame());
    m->SetWordWrap(Wrap);
    m->SetSize(Width, 100);
    m->SetText(Text);
    return m;
  }
  // The rows' texts.
  static std::vector<std::string> RowTexts(TFrameMultiline* M) {
    std::vector<std::string> out;
    for (size_t i = 0; i < M->Rows.size(); ++i) {
      const int32_t from = M->Rows[i].First;
      const int32_t to = i + 1 < M->Rows.size() ? M->Rows[i + 1].First : M->GetLength() + 1;
      out.push_back(Utf8(M->Text.substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from))));
    }
    return out;
  }
  widgetfix::TStyledTree Tree;
};

TEST_F(Paragraph, WordWrapBreaksAfterSpacesOrInsideAWordThatCannotFit) {
  const struct {
    const char16_t* text;
    int32_t width;
    std::vector<std::string> rows;
  } cases[] = {
      {u"abcdefghij", 35, {"abc", "def", "ghi", "j"}},  // the longest prefix that fits
      {u"abc", 5, {"a", "b", "c"}},                      // narrower than a character
      {u"ab cd", 35, {"ab ", "cd"}},                      // the space stays on the row before
      {u"ab     cd", 35, {"ab     ", "cd"}},              // even spaces beyond the width
      {u"ab cd ef", 200, {"ab cd ef"}},
      {u"ab cdefgh", 45, {"ab ", "cdef", "gh"}},
      {u"ab\u00A0cd", 35, {"ab\u00A0", "cd"}},  // a no-break space is a space separator too
  };
  for (const auto& c : cases) {
    TFrameMultiline* m = Make(c.text, c.width, true);
    EXPECT_EQ(RowTexts(m), c.rows) << Utf8(c.text) << " in " << c.width;
    EXPECT_EQ(m->GetHeight(c.width), 12 * static_cast<int32_t>(c.rows.size()));
  }
}

TEST_F(Paragraph, HeightsForOtherWidthsAndWithoutWrapping) {
  TFrameMultiline* m = Make(u"abcdef", 30, true);
  EXPECT_EQ(m->GetHeight(30), 24);
  EXPECT_EQ(m->GetHeight(60), 12) << "counted anew for another width";
  EXPECT_EQ(m->GetHeight(0), 72) << "one character a row at the least";
  EXPECT_EQ(m->GetWidth(), 60);
  m->SetWordWrap(false);
  EXPECT_EQ(m->Rows.size(), 1u);
  EXPECT_EQ(m->GetHeight(30), 12);
}

TEST_F(Paragraph, AnEmptyParagraphIsOneRowHighWithACaretAtItsStart) {
  TFrameMultiline* m = Make(u"", 100, true);
  EXPECT_EQ(m->GetHeight(100), 12);
  EXPECT_EQ(m->CaretRect(1), (TRect{0, 0, 0, 12}));
  bool end = true;
  EXPECT_EQ(m->CharAtPoint(m->ClientToScreen(50, 5), end), 0);
  EXPECT_FALSE(end);
}

TEST_F(Paragraph, CaretRectanglesOfCharactersAndAfterTheEnd) {
  TFrameMultiline* m = Make(u"abc def", 35, true);  // rows "abc " and "def"
  const struct {
    int32_t position;
    TRect rect;
  } cases[] = {
      {1, {0, 0, 10, 12}},   {4, {30, 0, 35, 12}},  // cut to the width {5, {0, 12, 10, 24}},
      {8, {30, 12, 30, 24}},  // zero width at the end of the last row
      {9, {0, 0, 0, 0}},      // beyond: nothing
  };
  for (const auto& c : cases) EXPECT_EQ(m->CaretRect(c.position), c.rect) << c.position;
}

TEST_F(Paragraph, HitTestsClampToTheRowsAndFlagTheEndOfAWrappedRow) {
  TFrameMultiline* m = Make(u"abc def", 35, true);
  const struct {
    int32_t x, y, column;
    bool endOfRow;
  } cases[] = {
      {0, 0, 0, false},    {14, 3, 1, false}, {16, 3, 2, false},
      {200, 3, 4, true},   // the end of "abc ", not the paragraph's end
      {200, 90, 7, false},  // below the rows: the last row; its end is the paragraph's
      {-5, -20, 0, false},  // above: the first row
      {12, 15, 5, false},
  };
  for (const auto& c : cases) {
    bool end = !c.endOfRow;
    EXPECT_EQ(m->CharAtPoint(m->ClientToScreen(c.x, c.y), end), c.column) << c.x << "," << c.y;
    EXPECT_EQ(end, c.endOfRow) << c.x << "," << c.y;
  }
}

// Draws nothing; records each text drawn with its origin.
struct TTextLog : framefix::TImageRecordingSurface {
  std::vector<std::pair<std::string, int32_t>> Texts;
  void DrawText(TTextElement* E, const TPoint& At, const TRect& Clip) override {
    if (auto* f = dynamic_cast<framefix::TFixedTextElement*>(E)) Texts.emplace_back(Utf8(f->Text), At.X);
  }
};

TEST_F(Paragraph, ARightToLeftRunBetweenLeftToRightRunsIsInVisualOrder) {
  // Two Hebrew words and the space between them read right to left.
  TFrameMultiline* m = Make(u"ab \u05D0\u05D1 \u05D2\u05D3 cd", 300, false);
  ASSERT_EQ(m->Runs.size(), 7u);
  EXPECT_TRUE(m->IsRightToLeftRun(2));
  EXPECT_FALSE(m->IsRightToLeftRun(3)) << "the space takes the level but is no right-to-left class";
  EXPECT_FALSE(m->IsRightToLeftRun(0));

  TTextLog log;
  m->Paint(&log);
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"ab", 0}, {" ", 20}, {"\u05D2\u05D3", 30}, {" ", 50}, {"\u05D0\u05D1", 60}, {" ", 80}, {"cd", 90}};
  EXPECT_EQ(log.Texts, expected);

  bool end = false;
  EXPECT_EQ(m->CharAtPoint(m->ClientToScreen(32, 4), end), 6) << "the second word lies left";
  EXPECT_EQ(m->CharAtPoint(m->ClientToScreen(62, 4), end), 3);
  EXPECT_EQ(m->CaretRect(4), (TRect{60, 0, 70, 12}));
  EXPECT_EQ(m->CaretRect(7), (TRect{30, 0, 40, 12}));
}

TEST_F(Paragraph, ASelectionIsDrawnInThreeClippedPartsAndReplacingItRelaysTheText) {
  TFrameMultiline* m = Make(u"abcdef", 200, true);
  m->SetSelection(3, 2);
  EXPECT_EQ(Utf8(m->GetSelText()), "cd");
  TTextLog log;
  m->Paint(&log);
  ASSERT_EQ(log.Fills.size(), 1u);
  EXPECT_EQ(log.Fills[0].first, (TRect{20, 0, 40, 12}));
  EXPECT_EQ(log.Texts.size(), 3u);

  EXPECT_EQ(Utf8(m->ReplaceSelection(u"XYZ ")), "cd");
  EXPECT_EQ(Utf8(m->Text), "abXYZ ef");
  EXPECT_EQ(m->Runs.size(), 3u);
  m->SetSelection(50, 5);
  EXPECT_EQ(m->SelStart, 9);
  EXPECT_EQ(m->SelEnd, 9);
}

TEST_F(Paragraph, RunAndRowLookups) {
  // Runs "abc", " ", "def"; rows are found by column (0-based).
  TFrameMultiline* m = Make(u"abc def", 35, true);
  const struct {
    int32_t position, run, before, after, row;
  } cases[] = {{1, 0, 0, 1, 0}, {3, 0, 0, 1, 0}, {4, 1, 0, 2, 1}, {5, 2, 1, 3, 1}, {7, 2, 2, 3, 1}, {30, 2, 2, 3, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(m->FindRun(c.position), c.run) << c.position;
    EXPECT_EQ(m->RunBefore(c.position), c.before) << c.position;
    EXPECT_EQ(m->RunAfter(c.position), c.after) << c.position;
    EXPECT_EQ(m->RowOfChar(c.position), c.row) << c.position;
  }
}

}  // namespace
