/*
 * Checks item lists, which pack a path into a row of counted names, against a real folder tree in
 * a temporary directory. The fixture makes a nested folder, a name with non-ASCII letters, a
 * hidden file and a symbolic link, and notes how many lists the allocator has out. TearDown
 * expects the same number again, so a test must free each list it receives. The unit has to be
 * running whenever the allocator is asked.
 */
#include "platform/win32/winShellFolders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "core/text/tqUnicode.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The names of a list's items, in order.
std::vector<std::string> Names(PCItemIDList list) {
  std::vector<std::string> names;
  // An item is a two-byte count that includes itself, followed by the name: "sub" has the count 5
  // and three name bytes. A count of zero ends the list.
  for (PCItemIDList item = list; item && (item[0] | item[1]); item = NextItemId(item)) {
    uint16_t count;
    // Copied rather than read through a pointer, since an item after an odd-sized one starts at an
    // odd address.
    std::memcpy(&count, item, 2);
    names.emplace_back(reinterpret_cast<const char*>(item + 2), count - 2u);
  }
  return names;
}

std::vector<uint8_t> Bytes(PCItemIDList list) { return {list, list + ItemListSize(list)}; }

class ShellFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    InitWinShellFoldersUnit();
    // Resolved first, so that a link in the temporary path can't make the paths compared below
    // differ.
    Dir = fs::canonical(testsupport::MakeTempDir("shell-folders")).string();
    fs::create_directories(Dir + "/sub/Deep");
    std::ofstream(Dir + "/sub/Deep/Größe 1.txt") << "x";
    std::ofstream(Dir + "/.hidden") << "x";
    fs::create_symlink(Dir + "/sub", Dir + "/link");
    Live = ShellMalloc()->LiveCount();
  }
  void TearDown() override {
    EXPECT_EQ(ShellMalloc()->LiveCount(), Live) << "every list made on the way was given back";
    DoneWinShellFoldersUnit();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  String U(const std::string& s) { return Utf8ToUnicode(s); }
  std::string Dir;
  int32_t Live = 0;
};

TEST_F(ShellFolders, APathParsedAtOnceGivesTheListOfTheStepByStepSearch) {
  const std::string path = Dir + "/sub/Deep/Größe 1.txt";
  PItemIDList whole = nullptr;
  // On the way in these are the attributes asked about, on the way out those that hold; the folder
  // bit must drop for a file.
  uint32_t attributes = SFGAO_FOLDER | SFGAO_FILESYSTEM;
  ASSERT_TRUE(PathToItemList(nullptr, U(path), whole, &attributes));
  EXPECT_EQ(attributes, static_cast<uint32_t>(SFGAO_FILESYSTEM)) << "a file, no folder";
  // The same list, one component at a time from the desktop down.
  TRefPtr<TShellFolder> folder = GetDesktopFolder();
  PItemIDList built = nullptr;
  // The root is the first item below the desktop. relative_path() leaves it out, so it is put in
  // by hand.
  std::vector<std::string> parts{"/"};
  for (const auto& p : fs::path(path).relative_path()) parts.push_back(p.string());
  for (size_t i = 0; i < parts.size(); ++i) {
    PItemIDList item = nullptr;
    ASSERT_TRUE(FindChildItem(folder.get(), U(parts[i]), item, nullptr)) << parts[i];
    // Joining makes a new list and leaves both inputs to the caller, so both are freed below. In
    // the first round built is null and the result is a copy of item.
    PItemIDList longer = ItemListConcat(built, item);
    // The last component is a file and can't be bound as a folder. The item is still needed here,
    // so it is freed only afterwards.
    if (i + 1 < parts.size()) folder = folder->BindToObject(item);
    ItemListFree(built);
    ItemListFree(item);
    built = longer;
  }
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(Bytes(whole), Bytes(built));
  EXPECT_EQ(Names(whole), parts);
  // The format: counts that include themselves and two zero bytes at the end.
  size_t expected = 2;
  // Names count in UTF-8 bytes: "Größe 1.txt" has 11 characters but 13 bytes, so its item takes
  // 15.
  for (const auto& p : parts) expected += 2 + p.size();
  EXPECT_EQ(ItemListSize(whole), expected);
  EXPECT_EQ(whole[expected - 2], 0);
  EXPECT_EQ(whole[expected - 1], 0);
  EXPECT_EQ(GetDisplayNameText(GetDesktopFolder().get(), whole, SHGDN_FORPARSING), U(path));
  EXPECT_EQ(GetDisplayNameText(GetDesktopFolder().get(), whole, SHGDN_INFOLDER), u"Größe 1.txt");
  EXPECT_TRUE(ItemListFree(whole));
  EXPECT_TRUE(ItemListFree(built));
}

TEST_F(ShellFolders, ANameDifferingInCaseIsFoundThroughTheAddressBarName) {
  PItemIDList list = nullptr;
  // Case is ignored beyond ASCII too: the Ö typed here has to find the ö on disk.
  ASSERT_TRUE(PathToItemList(nullptr, U(Dir + "/SUB/deep/GRÖßE 1.TXT"), list, nullptr));
  EXPECT_EQ(GetDisplayNameText(GetDesktopFolder().get(), list, SHGDN_FORPARSING), U(Dir + "/sub/Deep/Größe 1.txt"))
      << "the list names the real items";
  ItemListFree(list);
  // The folder itself parses exactly only; the search through its children
  // finds hidden ones too.
  auto sub = MakeRef<TShellFolder>(Dir);
  PItemIDList item = nullptr;
  EXPECT_FALSE(sub->ParseDisplayName(u".HIDDEN", item, nullptr));
  uint32_t attributes = SFGAO_HIDDEN | SFGAO_FOLDER;
  ASSERT_TRUE(FindChildItem(sub.get(), u".HIDDEN", item, &attributes));
  EXPECT_EQ(Names(item), std::vector<std::string>{".hidden"});
  EXPECT_EQ(attributes, static_cast<uint32_t>(SFGAO_HIDDEN));
  ItemListFree(item);
}

TEST_F(ShellFolders, MissingOrUnusableComponentsGiveFalseAndLeakNoList) {
  // In turn: a missing folder on the way, a missing last name, a ".." component, a file used as a
  // folder, a relative path and an empty one.
  for (const std::string& path : {Dir + "/sub/nope/Größe 1.txt", Dir + "/sub/Deep/missing", Dir + "/sub/../sub",
                                  Dir + "/sub/Deep/Größe 1.txt/below", std::string("relative/path"), std::string()}) {
    SCOPED_TRACE(path);
    // A value that is not null shows that a failing call clears the result instead of leaving it
    // alone.
    PItemIDList list = reinterpret_cast<PItemIDList>(1);
    EXPECT_FALSE(PathToItemList(nullptr, U(path), list, nullptr));
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(ShellMalloc()->LiveCount(), Live);
  }
}

TEST_F(ShellFolders, AttributesAndEnumerationFlags) {
  struct Case {
    std::string name;
    uint32_t attributes;
  };
  auto folder = MakeRef<TShellFolder>(Dir);
  for (const Case& c : {Case{"sub", SFGAO_FOLDER | SFGAO_FILESYSTEM}, Case{".hidden", SFGAO_HIDDEN | SFGAO_FILESYSTEM},
                        Case{"link", SFGAO_LINK | SFGAO_FOLDER | SFGAO_FILESYSTEM}}) {
    SCOPED_TRACE(c.name);
    PItemIDList item = nullptr;
    // All four bits are asked about, so a bit that wrongly holds is noticed as well as one that is
    // missing. The link counts as a folder because its target is one.
    uint32_t attributes = SFGAO_LINK | SFGAO_HIDDEN | SFGAO_FOLDER | SFGAO_FILESYSTEM;
    ASSERT_TRUE(folder->ParseDisplayName(U(c.name), item, &attributes));
    EXPECT_EQ(attributes, c.attributes);
    ItemListFree(item);
  }
  auto names = [&](uint32_t flags) {
    std::set<std::string> seen;
    TRefPtr<TShellEnumIDList> e = folder->EnumObjects(flags);
    PItemIDList item = nullptr;
    // Next hands over a new item each time, which the loop frees. EnumObjects may return null, as
    // it does for a missing folder, hence the test of e.
    while (e && e->Next(item)) {
      seen.insert(Names(item)[0]);
      ItemListFree(item);
    }
    return seen;
  };
  EXPECT_EQ(names(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS), (std::set<std::string>{"sub", "link"}));
  EXPECT_EQ(names(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN),
            (std::set<std::string>{"sub", "link", ".hidden"}));
  // The link is absent here: the enumeration treats it as a folder too.
  EXPECT_EQ(names(SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN), (std::set<std::string>{".hidden"}));
  EXPECT_EQ(MakeRef<TShellFolder>(Dir + "/missing")->EnumObjects(SHCONTF_FOLDERS), nullptr);
}

TEST_F(ShellFolders, TheAllocatorFreesOnlyWhatItHandedOut) {
  void* foreign = std::malloc(16);
  EXPECT_FALSE(ItemListFree(static_cast<PItemIDList>(foreign)));
  std::memset(foreign, 0, 16);  // still ours: nothing freed it
  std::free(foreign);
  EXPECT_FALSE(ItemListFree(nullptr));
  PItemIDList one = ItemListFromName("a");
  // Joining with null gives a copy of its own, so one and two are both freed below.
  PItemIDList two = ItemListConcat(nullptr, one);
  EXPECT_EQ(Bytes(two), Bytes(one));
  PItemIDList three = ItemListConcat(one, two);
  EXPECT_EQ(Names(three), (std::vector<std::string>{"a", "a"}));
  // Two items of 2 + 1 bytes and the two closing zero bytes.
  EXPECT_EQ(ItemListSize(three), 8u);
  EXPECT_EQ(ItemListSize(nullptr), 0u);
  for (PItemIDList l : {one, two, three}) EXPECT_TRUE(ItemListFree(l));
  EXPECT_FALSE(ItemListFree(one)) << "already given back";
  DoneWinShellFoldersUnit();
  EXPECT_EQ(ItemListAlloc(4), nullptr) << "no allocator outside the unit's life";
  PItemIDList list = nullptr;
  EXPECT_FALSE(PathToItemList(nullptr, U(Dir), list, nullptr));
  // Started again because TearDown asks the allocator and ends the unit. The count is taken anew,
  // as the earlier one belongs to the unit's previous life.
  InitWinShellFoldersUnit();
  Live = ShellMalloc()->LiveCount();
}

}  // namespace
