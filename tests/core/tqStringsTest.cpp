/*
 * Builds reference-counted string lists, changes them through their public calls and compares the
 * resulting order, counts and attached objects with fixed expectations. Texts copies a list into a
 * vector, so a whole order can be compared at once. Sorting is switched on before or after
 * filling, since a list must reorder existing entries as well as place new ones. Objects carry a
 * counter of frees, which shows which calls destroy an attached object and which only drop the
 * pointer.
 */
#include "core/containers/tqStrings.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/text/tqCaseFolding.h"
#include "tests/core/TxtTestObjects.h"

namespace {

std::vector<String> Texts(TStringList* l) {
  std::vector<String> out;
  for (int32_t i = 0; i < l->GetCount(); ++i) out.push_back(l->Get(i));
  return out;
}


TEST(TxtStringList, SortedUnderBothCaseRules) {
  TRefPtr<TStringList> l = MakeRef<TStringList>();
  l->SetSorted(true);
  for (const char16_t* t : {u"b", u"B", u"a"}) l->Add(t);
  EXPECT_EQ(Texts(l.get()), (std::vector<String>{u"B", u"a", u"b"}));
  // Changing the rule re-sorts the filled list: B, a, b becomes a, then B and b. Only index 0 is
  // checked, because B and b are now equal and may stand either way round.
  l->SetCaseInsensitive(true);
  EXPECT_EQ(l->Get(0), u"a");

  // Insertion and look-up under each rule: a table of texts added in a
  // scrambled order comes out in the rule's order and is found again.
  struct Case {
    bool CaseInsensitive;
    std::vector<String> Expected;
  } cases[] = {
      {false, {u"Alpha", u"Beta", u"alpha", u"beta", u"\u00C4", u"\u00E4", u"\U00010400", u"\U00010428"}},
      {true, {u"Alpha", u"alpha", u"Beta", u"beta", u"\u00C4", u"\u00E4", u"\U00010400", u"\U00010428"}},
  };
  for (const Case& c : cases) {
    TRefPtr<TStringList> s = MakeRef<TStringList>();
    s->SetCaseInsensitive(c.CaseInsensitive);
    s->SetSorted(true);
    // The indices are a permutation of 0 to 7, so each text goes in once and far from its final
    // place.
    for (size_t k : {5, 2, 7, 0, 3, 6, 1, 4}) s->Add(c.Expected[k]);
    std::vector<String> got = Texts(s.get());
    if (c.CaseInsensitive) {
      // Equal under folding: each pair may come in either order.
      for (size_t k = 0; k < got.size(); k += 2) {
        EXPECT_TRUE(SameTextIgnoreCase(got[k], got[k + 1])) << k;
        EXPECT_TRUE(SameTextIgnoreCase(got[k], c.Expected[k])) << k;
      }
    } else {
      EXPECT_EQ(got, c.Expected);
    }
    for (const String& t : c.Expected) {
      const int32_t i = s->IndexOf(t);
      ASSERT_GE(i, 0);
      // Under folding the search may land on either text of a pair, so the entry found is compared
      // by folding too.
      EXPECT_TRUE(c.CaseInsensitive ? SameTextIgnoreCase(s->Get(i), t) : s->Get(i) == t);
    }
    EXPECT_EQ(s->IndexOf(u"ALPHA") >= 0, c.CaseInsensitive);
    int32_t index = -1;
    // "Ab" precedes "Alpha" under both rules, since b is below l. A failed Find still sets the
    // index, to the place where the text would go.
    EXPECT_FALSE(s->Find(u"Ab", index));
    EXPECT_EQ(index, 0);
    // Both rules put surrogates below U+FFFF (the folded comparison of texts
    // of different lengths covers the shorter length only).
    EXPECT_FALSE(s->Find(u"\uFFFF", index));
    EXPECT_EQ(index, 8);
  }
}

TEST(TxtStringList, DuplicatesAndInsert) {
  TRefPtr<TStringList> l = MakeRef<TStringList>();
  l->SetSorted(true);
  EXPECT_EQ(l->Add(u"m"), 0);
  EXPECT_EQ(l->Add(u"m"), 0);  // before the equal entry
  EXPECT_EQ(l->GetCount(), 2);
  EXPECT_EQ(l->IndexOf(u"m") >= 0, true);
  l->Add(u"z");
  EXPECT_TRUE(l->Insert(l->GetCount(), u"a"));  // appended, then sorted
  EXPECT_EQ(l->Get(0), u"a");
  EXPECT_FALSE(l->Insert(9, u"x"));
  EXPECT_FALSE(l->Insert(-1, u"x"));
  // Put on a sorted list moves the entry: replacing "a" in a, m, m, z gives m, m, z, zz.
  l->Put(0, u"zz");
  EXPECT_EQ(l->Get(l->GetCount() - 1), u"zz");
  l->Put(99, u"x");  // ignored
  EXPECT_EQ(l->GetCount(), 4);
  EXPECT_EQ(l->Get(99), u"");
}

TEST(TxtStringList, NilSlotsAndEmptyText) {
  TRefPtr<TStringList> l = MakeRef<TStringList>();
  l->SetCount(3);
  // Reads the inner list directly, because the string list's own GetItem would fill the slot being
  // checked.
  EXPECT_EQ(l->ItemList->GetItem(1), nullptr);
  EXPECT_EQ(l->IndexOf(u""), 0);  // a nil slot matches the empty text
  EXPECT_EQ(l->Get(1), u"");
  EXPECT_NE(l->GetItem(1), nullptr);  // created on demand
  EXPECT_EQ(l->GetItem(3), nullptr);
  l->Put(0, u"x");
  l->SetCount(1);
  EXPECT_EQ(l->GetCount(), 1);
  EXPECT_EQ(l->Get(0), u"x");

  TRefPtr<TStringList> s = MakeRef<TStringList>();
  s->SetSorted(true);
  s->Add(u"");
  s->Add(u"b");
  EXPECT_EQ(s->IndexOf(u""), -1);  // only a nil slot holds the empty text
  // Index 1 proves that the empty text sits at 0, although the search for it fails.
  EXPECT_EQ(s->IndexOf(u"b"), 1);
}

TEST(TxtStringList, Objects) {
  int freed = 0;
  TRefPtr<TStringList> l = MakeRef<TStringList>();
  TCountedObject* kept = new TCountedObject(&freed);
  l->AddObject(u"one", kept);
  l->AddObject(u"two", new TCountedObject(&freed));
  l->Add(u"three");
  EXPECT_EQ(l->GetObject(0), kept);
  EXPECT_EQ(l->GetObject(7), nullptr);
  l->Delete(0);
  EXPECT_EQ(freed, 0);  // the object outlives its entry
  EXPECT_EQ(l->ExtractObject(5), nullptr);
  // After the deletion the entries are "two" and "three", so this attaches kept to "three".
  // ClearObjects(true) then frees both objects.
  l->PutObject(1, kept);
  l->ClearObjects(true);
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(l->GetCount(), 0);
}

TEST(TxtStringList, AssignAndFill) {
  TRefPtr<TStringList> sorted = MakeRef<TStringList>();
  sorted->SetSorted(true);
  sorted->Add(u"b");
  TRefPtr<TStringList> other = MakeRef<TStringList>();
  other->Add(u"c");
  other->Add(u"a");
  sorted->AddStrings(other.get());
  EXPECT_EQ(Texts(sorted.get()), (std::vector<String>{u"a", u"b", u"c"}));

  // A list's own fill replaces; TStrings' fill appends.
  TRefPtr<TStringList> target = MakeRef<TStringList>();
  target->Add(u"old");
  IStrings* asList = target->GetIStrings();
  asList->Fill(other.get());
  EXPECT_EQ(Texts(target.get()), (std::vector<String>{u"c", u"a"}));
  TRefPtr<TStrings> wrapper = MakeRef<TStrings>();
  wrapper->Add(u"old");
  IStrings* asWrapper = wrapper->GetIStrings();
  asWrapper->Fill(other.get());
  EXPECT_EQ(Texts(wrapper->Strings), (std::vector<String>{u"old", u"c", u"a"}));
  EXPECT_EQ(asWrapper->GetCount(), 3);
  asWrapper->Put(0, u"new");
  EXPECT_EQ(asWrapper->Get(0), u"new");

  int freed = 0;
  TCountedObject* obj = new TCountedObject(&freed);
  other->PutObject(0, obj);
  TRefPtr<TStringList> copy = MakeRef<TStringList>();
  copy->Add(u"x");
  copy->Add(u"y");
  copy->Add(u"z");
  // Assign replaces the three entries and takes over the object pointers along with the texts.
  copy->Assign(other.get());
  EXPECT_EQ(Texts(copy.get()), (std::vector<String>{u"c", u"a"}));
  EXPECT_EQ(copy->GetObject(0), obj);
  copy->AddStringList(other.get());
  EXPECT_EQ(copy->GetCount(), 4);
  EXPECT_EQ(copy->GetObject(2), obj);
  copy->SetSorted(true);
  EXPECT_EQ(Texts(copy.get()), (std::vector<String>{u"a", u"a", u"c", u"c"}));
  // The test frees the object itself. Both lists still hold the pointer until they go out of
  // scope, so their teardown must not free it again.
  TRefObject::Free(obj);
}

// A descendant that makes its own entries.
class TTaggedItem : public TStringItem {
 public:
  int Tag = 42;
};
class TTaggedList : public TStringList {
 public:
  TStringItem* CreateItem(TList*, int32_t) override { return new TTaggedItem; }
};

TEST(TxtStringList, CustomItems) {
  TRefPtr<TTaggedList> l = MakeRef<TTaggedList>();
  l->Add(u"a");
  l->SetCount(2);
  EXPECT_EQ(static_cast<TTaggedItem*>(l->GetItem(0))->Tag, 42);
  // SetCount left this slot nil, so GetItem makes the entry on demand, and that path must use the
  // overridden CreateItem as well.
  EXPECT_EQ(static_cast<TTaggedItem*>(l->GetItem(1))->Tag, 42);
}

}  // namespace
