/*
 * Checks how quoted text is cut into lines and how a block of lines is measured. The measuring
 * test runs on a fake vectorizer, so the sizes are fixed numbers that can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "projects/converters/KivTextMeasure.h"
#include "tests/content/TextPipeFakes.h"

namespace {

std::vector<String> Split(const String& text) {
  TRefPtr<TStringList> list = MakeRef<TStringList>();
  SplitQuotedText(text, list.get());
  std::vector<String> out;
  // The strings are copied out, so the result outlives the list.
  for (int32_t i = 0; i < list->GetCount(); ++i) out.push_back(list->Get(i));
  return out;
}

TEST(SplitQuotedText, Lines) {
  const struct {
    String Text;
    std::vector<String> Lines;
  } cases[] = {
      {u"\"A^&B\"", {u"A", u"B"}},
      {u"\"\"", {u" "}},
      {u"", {u" "}},
      {u"x^y", {u"x^y"}},
      {u"\"a^&\"", {u"a", u""}},
      {u"^", {u"^"}},
      {u"\"", {u"\""}},  // a single character keeps its quote
      {u"a^^&b", {u"a^^&b"}},  // a "^" takes the next character along, even a "^"
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.Text), c.Lines) << std::string(c.Text.begin(), c.Text.end());
}

TEST(MeasureTextBlock, FakeMetrics) {
  textpipe::FakeVectorizerScope fake;
  TRefPtr<TStringList> lines = MakeRef<TStringList>();
  TInParams p;
  p.Font.Name = u"Arial";
  p.Font.Size = 10;
  p.LineSpacing = 10;
  // Starting at -1 shows that zero results were really written.
  int32_t w = -1, h = -1, lh = -1;
  MeasureTextBlock(p, w, h, lh);  // no list
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(lh, 20);
  p.Lines = lines.get();
  MeasureTextBlock(p, w, h, lh);  // an empty list
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_GT(lh, 0);
  lines->Add(u"abc");
  lines->Add(u"abcdefg");
  MeasureTextBlock(p, w, h, lh);
  // Spacing counts only between lines, so two lines add it once.
  EXPECT_EQ(h, 45);  // (40 + 10 + 40) / 2
  EXPECT_EQ(w, 35);  // 70 / 2
  // The text splits into "ab" and "c": width 2 * 10 / 2, height (40 + 40) / 2.
  MeasureCommentText(w, h, lh, 12, u"\"ab^&c\"", u"Arial", 0, 1);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 40);
}

}  // namespace
