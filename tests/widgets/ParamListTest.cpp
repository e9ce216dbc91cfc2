/*
 * Checks a list that maps names to numbers, ignoring case and giving -1 for an unknown name. The
 * tests fill it with Add and query it through ValueOf or IndexOf. Up to five entries are searched
 * one by one; from six on, a lookup builds an index first. Several tests therefore repeat their
 * lookups on a short and a longer list, as both ways must give the same answers.
 */
#include "widgets/tqParamList.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// At most 8 entries, the number of names. Values are the position plus 10, so "Button" at position
// 4 has the value 14.
TParamInfoList WithEntries(int32_t n) {
  static const char16_t* const kNames[] = {u"Check", u"Edit", u"Line", u"Multiline", u"Button",
                                           u"Combo", u"Color", u"Time"};
  TParamInfoList list;
  for (int32_t i = 0; i < n; ++i) list.Add(String(kNames[i]), 10 + i);
  return list;
}

TEST(ParamInfoList, FiveEntriesAreSearchedLinearlyAndASixthBuildsTheIndexAtTheNextLookup) {
  TParamInfoList list = WithEntries(5);
  EXPECT_EQ(list.ValueOf(u"button"), 14);
  EXPECT_TRUE(list.Index.empty());
  EXPECT_LT(list.BuildIndex(), 1);

  list.Add(String(u"Combo"), 15);
  EXPECT_TRUE(list.Index.empty()) << "the index waits for a lookup";
  EXPECT_EQ(list.ValueOf(u"COMBO"), 15);
  EXPECT_EQ(list.Index.size(), list.Items.size());
  EXPECT_EQ(list.BuildIndex(), static_cast<int32_t>(list.Items.size()) - 1);
}

// Entries added after the index exists must be found through it, also when
// the additions outgrow the entry array and so the index's width.
TEST(ParamInfoList, EntriesAddedAfterAnIndexedLookupAreFound) {
  TParamInfoList list = WithEntries(6);
  ASSERT_EQ(list.ValueOf(u"check"), 10);
  ASSERT_FALSE(list.Index.empty());

  list.Add(String(u"Time"), 77);
  EXPECT_EQ(list.ValueOf(u"time"), 77);
  auto name = [](const char* prefix, int32_t i) { return TByteString::FromUtf8(prefix + std::to_string(i)).ToStr(); };
  // With the seven entries already there this makes 47.
  for (int32_t i = 0; i < 40; ++i) list.Add(name("extra", i), 100 + i);
  EXPECT_GT(list.Items.size(), 8u);
  for (int32_t i = 0; i < 40; ++i) EXPECT_EQ(list.ValueOf(name("EXTRA", i)), 100 + i);
  EXPECT_EQ(list.ValueOf(name("EXTRA", 40)), -1);
  EXPECT_EQ(list.ValueOf(u"Check"), 10);
}

TEST(ParamInfoList, LookupsIgnoreCaseButNeverMatchAPrefixOrAnUnknownName) {
  struct Case {
    const char16_t* name;
    int32_t expected;
  };
  const Case cases[] = {
      {u"MULTILINE", 13}, {u"multiline", 13}, {u"Multi", -1}, {u"Multiline2", -1},
      {u"", -1},          {u"Nothing", -1},   {u"edit", 11},
  };
  for (int32_t n : {5, 8}) {  // linear and indexed
    TParamInfoList list = WithEntries(n);
    for (const Case& c : cases) EXPECT_EQ(list.ValueOf(c.name), c.expected) << n << " entries, " << String(c.name).size();
  }
}

TEST(ParamInfoList, NamesOutsideAsciiFoldThroughTheUnicodeTable) {
  // Two entries are searched directly, eight through the index.
  for (int32_t extra : {0, 6}) {
    TParamInfoList list = WithEntries(extra);
    list.Add(String(u"Größe"), 1);
    list.Add(String(u"ΣΥΝΟΨΗ"), 2);
    EXPECT_EQ(list.ValueOf(u"GRÖßE"), 1);
    EXPECT_EQ(list.ValueOf(u"σύνοψη"), -1) << "accents differ";
    EXPECT_EQ(list.ValueOf(u"συνοψη"), 2);
  }
}

TEST(ParamInfoList, ARangeOfALongerTextIsLookedUp) {
  TParamInfoList list = WithEntries(8);
  const String text = u"[color]";
  // Positions count from 1: five characters from 2 are "color", entry 6, while four give "colo", a
  // mere prefix.
  EXPECT_EQ(list.IndexOf(text, 2, 5), 6);
  EXPECT_EQ(list.IndexOf(text, 2, 4), -1);
  EXPECT_EQ(TParamInfoList{}.Count(), 0);
  EXPECT_EQ(TParamInfoList{}.ValueOf(u"x"), -1);
}

}  // namespace
