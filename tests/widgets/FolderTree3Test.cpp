// The special-folder registry: one manager between the unit's start and end,
// children kept sorted and found by name in any case, subtrees freed with
// their item.
#include "widgets/tqFolderTree3.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Narrow(const String& S) { return std::string(S.begin(), S.end()); }

std::string Names(TSpecialFolderItem* Item) {
  std::string out;
  for (int32_t i = 0; i < Item->ChildCount(); ++i) out += (i ? "," : "") + Narrow(Item->Child(i)->Name);
  return out;
}

}  // namespace

TEST(SpecialFolders, TheRegistryLivesFromStartToEnd) {
  DoneFolderTree3Unit();
  EXPECT_EQ(nullptr, SpecialFolders());
  InitFolderTree3Unit();
  TSpecialFolderManager* m = SpecialFolders();
  ASSERT_NE(nullptr, m);
  InitFolderTree3Unit();  // a second start keeps the registry
  EXPECT_EQ(m, SpecialFolders());
  ASSERT_NE(nullptr, m->Root);
  EXPECT_TRUE(m->Root->Name.empty());
  EXPECT_EQ(0, m->Root->ChildCount());
  // A tree left in it is freed at the end (the sanitizer sees any leak).
  m->Root->AddChild(u"Desktop")->AddChild(u"Documents")->AddChild(u"Work");
  DoneFolderTree3Unit();
  EXPECT_EQ(nullptr, SpecialFolders());
  DoneFolderTree3Unit();  // and a second end is harmless
  EXPECT_EQ("NetRoot", Narrow(NetRootName));
}

TEST(SpecialFolders, ChildrenAreSortedAndFoundInAnyCase) {
  auto root = TRefPtr<TSpecialFolderItem>::Adopt(new TSpecialFolderItem(String()));
  EXPECT_FALSE(root->Flag);
  TSpecialFolderItem* b = root->AddChild(u"beta");
  root->AddChild(u"Alpha");
  root->AddChild(u"gamma");
  EXPECT_EQ("Alpha,beta,gamma", Names(root.get()));
  const struct {
    const char16_t* name;
    const char* found;
  } cases[] = {{u"BETA", "beta"}, {u"alpha", "Alpha"}, {u"Gamma", "gamma"}, {u"delta", nullptr}, {u"", nullptr}};
  for (const auto& c : cases) {
    TSpecialFolderItem* f = root->FindChild(c.name);
    if (c.found) {
      ASSERT_NE(nullptr, f) << c.found;
      EXPECT_EQ(c.found, Narrow(f->Name));
    } else {
      EXPECT_EQ(nullptr, f);
    }
  }
  EXPECT_EQ(b, root->AddChild(u"Beta"));  // one item per name, whatever its case
  EXPECT_EQ(3, root->ChildCount());
  EXPECT_EQ(nullptr, root->Child(3));
  EXPECT_EQ(nullptr, root->Child(-1));
}
