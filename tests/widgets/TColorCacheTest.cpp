/*
 * Checks a list of recent colours, newest first, and its mirror in an ini section made of Count
 * and Color0 upwards. Binding a section with AssignStore loads the colours from it, and later
 * changes to the cache are written back until another store or null is assigned. The tests build a
 * document, bind its section, change the cache and then read the raw strings. The section is a
 * plain pointer into the document, so the document is declared first and outlives the cache.
 */
#include "widgets/TColorCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/io/tqStream.h"

namespace {

TRefPtr<TIniFile> Document(const std::string& text) {
  auto document = MakeRef<TIniFile>();
  auto stream = MakeRef<TStringStream>(text);
  document->LoadFromStream(stream.get());
  return document;
}

std::vector<TFColorA> Colors(const TColorCache& cache) {
  std::vector<TFColorA> out;
  for (int32_t i = 0; i < cache.Count(); ++i) out.push_back(cache.GetColor(i));
  return out;
}

// The default cannot be mistaken for a stored number, so a removed key can be told from one that
// holds 0.
String Value(TIniList* store, const String& key) { return TIniList::ReadString(store, key, u"<none>"); }

TEST(ColorCache, AddingMovesAListedColourToTheFrontAndKeepsTheOthersInOrder) {
  auto cache = MakeRef<TColorCache>();
  // The result tells whether the colour was new to the list, not whether the order changed.
  EXPECT_TRUE(cache->AddColor(1));
  EXPECT_TRUE(cache->AddColor(2));
  EXPECT_TRUE(cache->AddColor(3));
  EXPECT_EQ((std::vector<TFColorA>{3, 2, 1}), Colors(*cache));
  // The third (the oldest) comes first again; nothing is added.
  EXPECT_FALSE(cache->AddColor(1));
  EXPECT_EQ((std::vector<TFColorA>{1, 3, 2}), Colors(*cache));
}

TEST(ColorCache, ASeventeenthColourDropsTheOldestAndTheStoreKeepsSixteen) {
  auto document = MakeRef<TIniFile>();
  TIniList* store = TIniFile::GetOrAddSection(document.get(), u"ColorCache");
  auto cache = MakeRef<TColorCache>();
  cache->AssignStore(store);
  // Colour 1 drops out on the last turn, leaving 17 down to 2; index 15 therefore holds 17 - 15 =
  // 2.
  for (TFColorA c = 1; c <= 17; ++c) cache->AddColor(c);
  ASSERT_EQ(16, cache->Count());
  EXPECT_EQ(17u, cache->GetColor(0));
  EXPECT_EQ(2u, cache->GetColor(15));
  EXPECT_EQ(u"16", Value(store, u"Count"));
  EXPECT_EQ(u"2", Value(store, u"Color15"));
  EXPECT_EQ(u"<none>", Value(store, u"Color16"));
}

TEST(ColorCache, TheSectionRoundTripsThroughTheSettingsText) {
  auto document = MakeRef<TIniFile>();
  auto cache = MakeRef<TColorCache>();
  cache->AssignStore(TIniFile::GetOrAddSection(document.get(), u"ColorCache"));
  cache->AddColor(0xFF00FF00u);
  cache->AddColor(0xFFFF0000u);  // opaque red: 4294901760
  auto saved = MakeRef<TMemoryStream>();
  ASSERT_TRUE(TIniList::SaveToStream(TIniFile::FindSection(document.get(), u"ColorCache"), saved.get(), false));
  // Saving leaves the position behind the written text, so loading without the rewind would find
  // nothing.
  saved->SetPosition(0);
  auto reread = MakeRef<TIniFile>();
  reread->LoadFromStream(saved.get());
  // Colours are stored as unsigned decimals; as a signed 32-bit number this one would read -65536.
  EXPECT_EQ(u"4294901760", TIniFile::ReadString(reread.get(), u"ColorCache", u"Color0", u""));
  auto other = MakeRef<TColorCache>();
  other->AssignStore(TIniFile::FindSection(reread.get(), u"ColorCache"));
  EXPECT_EQ((std::vector<TFColorA>{0xFFFF0000u, 0xFF00FF00u}), Colors(*other));
}

TEST(ColorCache, StoredValuesAreReadAsTheyStandAndGarbageIsLeftOut) {
  struct Case {
    const char* name;
    std::string section;
    std::vector<TFColorA> colors;
    const char16_t* count;  // the store's "Count" afterwards
  };
  // A missing colour counts as 0 and keeps its place, while one that is unreadable, negative or
  // above 4294967295 is dropped and the rest move up. In the garbage case only Color1=9 survives,
  // so Count goes from 4 to 1. A Count that is missing or not a number is left as it was, but a
  // negative one is rewritten as 0.
  const std::vector<Case> cases = {
      {"missing values read 0", "Count=3\nColor0=7\n", {7, 0, 0}, u"3"},
      {"no count", "Color0=7\n", {}, u"<none>"},
      {"count not a number", "Count=lots\nColor0=7\n", {}, u"lots"},
      {"negative count", "Count=-4\nColor0=7\n", {}, u"0"},
      {"huge count is cut", "Count=2000000000\nColor0=5\nColor1=6\n", std::vector<TFColorA>(16, 0), u"16"},
      {"garbage colours dropped", "Count=4\nColor0=red\nColor1=9\nColor2=-1\nColor3=99999999999\n", {9}, u"1"},
      {"largest colour", "Count=1\nColor0=4294967295\n", {0xFFFFFFFFu}, u"1"},
  };
  for (const Case& c : cases) {
    auto document = Document("[ColorCache]\n" + c.section);
    TIniList* store = TIniFile::FindSection(document.get(), u"ColorCache");
    auto cache = MakeRef<TColorCache>();
    cache->AssignStore(store);
    std::vector<TFColorA> want = c.colors;
    // The section names only two colours, so the other fourteen places stay 0.
    if (std::string(c.name) == "huge count is cut") want[0] = 5, want[1] = 6;
    EXPECT_EQ(want, Colors(*cache)) << c.name;
    EXPECT_EQ(String(c.count), Value(store, u"Count")) << c.name;
    // A rewritten store names no colour past the cache's count.
    if (cache->Count() > 0) {
      // In the garbage case 9 moves from Color1 to Color0, so the old Color1 has to be gone. Cases
      // that end with an empty cache skip this check and say nothing about a leftover Color0.
      EXPECT_EQ(u"<none>", Value(store, u"Color" + IntToStr(cache->Count()))) << c.name;
    }
  }
}

TEST(ColorCache, ShrinkingRemovesTheDroppedValuesAndGrowingWritesZeros) {
  auto document = Document("[ColorCache]\nCount=3\nColor0=1\nColor1=2\nColor2=3\n");
  TIniList* store = TIniFile::FindSection(document.get(), u"ColorCache");
  auto cache = MakeRef<TColorCache>();
  cache->AssignStore(store);
  cache->SetCount(1);
  EXPECT_EQ(u"1", Value(store, u"Count"));
  EXPECT_EQ(u"<none>", Value(store, u"Color1"));
  EXPECT_EQ(u"<none>", Value(store, u"Color2"));
  cache->SetCount(2);
  // The new place holds 0, not the 2 that stood there before the shrinking.
  EXPECT_EQ(u"0", Value(store, u"Color1"));
  EXPECT_EQ(0u, cache->GetColor(1));
  // Out of range: no change, 0 read.
  cache->SetColor(5, 9);
  EXPECT_EQ(0u, cache->GetColor(5));
  EXPECT_EQ(u"<none>", Value(store, u"Color5"));
  // Unbinding keeps the colours; later changes no longer reach the store.
  cache->AssignStore(nullptr);
  cache->AddColor(42);
  EXPECT_EQ(42u, cache->GetColor(0));
  // The cache now starts with 42, while the section keeps the value from before the unbinding.
  EXPECT_EQ(u"1", Value(store, u"Color0"));
}

}  // namespace
