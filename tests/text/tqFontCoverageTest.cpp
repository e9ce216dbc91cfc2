/*
 * Checks which characters a font coverage set reports, both for ranges set by hand and for
 * characters read from real faces. A set holds pages of 256 characters, and an empty page that is
 * filled in one step points at a single shared, reference-counted full page, so several tests
 * compare page pointers with FullPage() as well as bits. The other tests cover the helpers for
 * font names and string lists and the list of installed families. Those that need real faces run
 * on the PinnedFonts fixture.
 */
#include "text/fonts/tqFontCoverage.h"

#include <gtest/gtest.h>

#include "tests/text/FontTestSupport.h"

namespace {

using fontcoverage::FullPage;
using fontcoverage::TBitSet;
using fontcoverage::TFullBitSet;

int CountBits(const TBitSet* page) {
  int n = 0;
  for (uint32_t i = 0; i < 256; ++i) n += page->Contains(i);
  return n;
}

TEST(FontUnicodeChars, RangesAndPages) {
  TRefPtr<TFontUnicodeChars> set = MakeRef<TFontUnicodeChars>();
  set->SetRange(0x41, 0x5A);
  ASSERT_GE(set->Capacity(), 1);
  EXPECT_EQ(CountBits(set->Pages[0]), 26);
  EXPECT_TRUE(set->Contains(0x41));
  EXPECT_TRUE(set->Contains(0x5A));
  EXPECT_FALSE(set->Contains(0x40));
  EXPECT_FALSE(set->Contains(0x5B));

  // The full page outlives this set and others may hold it too, so the test compares with a count
  // taken now, not with a fixed number.
  const int32_t before = FullPage()->RefCount();
  set->SetRange(0x4E00, 0x9FFF);
  for (uint32_t p = 0x4E; p <= 0x9F; ++p) EXPECT_EQ(set->Pages[p], FullPage()) << p;
  // Each page slot holds one reference: pages 0x4E to 0x9F are 82 slots, and releasing the set
  // must give all 82 back.
  EXPECT_EQ(FullPage()->RefCount(), before + (0x9F - 0x4E + 1));
  EXPECT_GE(set->Capacity(), 0xA0);
  // Capacity grows by doubling from 4.
  EXPECT_EQ(set->Capacity() & (set->Capacity() - 1), 0);
  EXPECT_FALSE(set->Contains(0x4DFF));
  EXPECT_TRUE(set->Contains(0x9FFF));
  EXPECT_FALSE(set->Contains(0xA000));
  // Far above the last page.
  EXPECT_FALSE(set->Contains(0x10FFFF));
  EXPECT_FALSE(set->Contains(0xFFFFFFFF));
  set.reset();
  EXPECT_EQ(FullPage()->RefCount(), before);
}

TEST(FontUnicodeChars, FullRangeOnPartPageKeepsOwnPage) {
  TRefPtr<TFontUnicodeChars> set = MakeRef<TFontUnicodeChars>();
  set->SetRange(0x10, 0x20);
  // Page 0 already has its own bits for 0x10 to 0x20, so filling it sets the remaining bits there
  // and does not swap in the shared page.
  set->SetPageRange(0, 0, 255);
  ASSERT_NE(set->Pages[0], FullPage());
  EXPECT_EQ(CountBits(set->Pages[0]), 256);
  // A full page is never changed.
  set->SetPageRange(1, 0, 255);
  // Page 1 now points at the shared page, where a write would show up in every set that uses it.
  set->SetPageRange(1, 3, 4);
  EXPECT_EQ(set->Pages[1], FullPage());
  // Ranges over several pages and beyond Unicode.
  set->SetRange(0x1F0, 0x310);
  // The range covers the end of page 1, all of page 2 and 0x00 to 0x10 of page 3.
  EXPECT_TRUE(set->Contains(0x2FF));
  EXPECT_TRUE(set->Contains(0x310));
  EXPECT_FALSE(set->Contains(0x311));
  set->SetRange(0x10FFF0, 0x7FFFFFFF);
  EXPECT_TRUE(set->Contains(0x10FFFF));
}

TEST(FontQueries, LocalizedNamesAndLists) {
  EXPECT_EQ(GetLocalizedName(u"DejaVu Sans \t "), u"DejaVu Sans");
  // A name of 31 characters is the longest that comes back; at 32 the result is empty, not cut
  // short.
  EXPECT_EQ(GetLocalizedName(String(31, u'x')), String(31, u'x'));
  EXPECT_EQ(GetLocalizedName(String(32, u'x')), u"");
  TRefPtr<TStringList> list = MakeRef<TStringList>();
  for (const char16_t* s : {u"b", u"a", u"b", u"B", u"a"}) list->Add(s);
  SortUnique(list.get());
  // Duplicates are dropped by exact case, so a, b and B remain.
  ASSERT_EQ(list->GetCount(), 3);
  EXPECT_EQ(IndexOfFrom(list.get(), 0, u"b"), list->IndexOf(u"b"));
  EXPECT_EQ(IndexOfFrom(list.get(), list->GetCount(), u"b"), -1);
}

class FontCoverageFonts : public fonttest::PinnedFonts {};

TEST_F(FontCoverageFonts, CoverageFromTheFace) {
  TRefPtr<TFontUnicodeChars> dejavu = MakeRef<TFontUnicodeChars>();
  ASSERT_TRUE(FcFontCharacters(fonttest::Font(u"DejaVu Sans", 10), dejavu.get(), 0, 0));
  EXPECT_TRUE(dejavu->Contains('A'));
  EXPECT_TRUE(dejavu->Contains(0x05D0));  // Hebrew alef
  EXPECT_TRUE(dejavu->Contains(0x0627));  // Arabic alef
  EXPECT_FALSE(dejavu->Contains(0x4E2D));
  TRefPtr<TFontUnicodeChars> droid = MakeRef<TFontUnicodeChars>();
  ASSERT_TRUE(FcFontCharacters(fonttest::Font(u"Droid Sans Fallback", 10), droid.get(), 0, 0));
  EXPECT_TRUE(droid->Contains(0x4E2D));
  EXPECT_EQ(droid->Pages[0x4E], FullPage());  // the CJK block is complete
}

TEST_F(FontCoverageFonts, FamilyList) {
  TRefPtr<TStringList> list = MakeRef<TStringList>();
  EnumSystemFontFamilies(list.get(), true);
  // The regular, bold and oblique faces merge under the family name.
  ASSERT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->Get(0), u"DejaVu Sans");
  EXPECT_EQ(list->Get(1), u"Droid Sans Fallback");
  EXPECT_EQ(list->Get(2), u"Liberation Sans");
}

}  // namespace
