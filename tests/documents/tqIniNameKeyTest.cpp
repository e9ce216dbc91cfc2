// The name key an item keeps beside its name: whatever it decides alone must
// be what the full comparison says, it must follow every change of the name,
// and the look-ups built on it (in place and hashed) must find what a plain
// scan finds. Also the look-ahead requests of a pass over many lists, which
// must read nothing outside the lists and change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "tests/documents/IniTestSupport.h"

namespace {

using initest::Scan;

TByteString Bytes(const std::string& s) { return TByteString::FromUtf8(s); }

// Names around the key's limits: empty, exactly and just past its bytes,
// long ones sharing their first bytes, case, bytes beyond ASCII before and
// after the limit (some fold to ASCII), a NUL, a broken sequence, and names
// past the length the key can count.
std::vector<std::string> Names() {
  return {"",
          "a",
          "A",
          "time",
          "TIME",
          "tim",
          "timex",
          "TheEffect",
          "theeffecT",
          "0123456789",
          "0123456789a",
          "0123456789A",
          "012345678",
          "opt_synchpos1",
          "opt_synchpos2",
          "OPT_SYNCHPOS1",
          "opt_slidescount",
          "K",
          "k",
          "\xE2\x84\xAA",  // Kelvin sign, folds to k
          "\342\204\252ey",
          "key",
          "stop",
          "\xC5\xBFtop",  // long s, folds to s
          "STRASSE",
          "stra\303\237e",
          "0123456789\xC3\x84",
          "0123456789\xC3\xA4",
          std::string("a\0b", 3),
          std::string("a\0", 2),
          "ab\xFF",
          "ab",
          std::string(300, 'x'),
          std::string(300, 'X'),
          std::string(299, 'x'),
          std::string(255, 'y'),
          std::string(254, 'y')};
}

TEST(IniNameKey, DecidesOnlyWhatTheNamesSay) {
  const std::vector<std::string> names = Names();
  int32_t decided = 0;
  for (const std::string& stored : names) {
    const TByteString bytes = Bytes(stored);
    const TIniNameKey storedKey(bytes);
    for (const std::string& wanted : names) {
      const String text = Utf8ToUnicode(wanted);
      const int32_t m = TIniNameKey::Match(storedKey, TIniNameKey(text));
      if (m < 0) continue;
      ++decided;
      EXPECT_EQ(m == 1, bytes.CompareStrIgnoreCase(text) == 0)
          << "stored \"" << stored << "\", wanted \"" << wanted << "\"";
    }
  }
  // Most pairs are decided by the keys alone.
  EXPECT_GT(decided, static_cast<int32_t>(names.size() * names.size() / 2));
}

TEST(IniNameKey, ShortAsciiNamesAreDecidedAlone) {
  struct TCase {
    std::string Stored;
    const char16_t* Wanted;
    int32_t Expected;
  };
  const std::vector<TCase> cases = {
      {"time", u"TIME", 1},
      {"TheEffect", u"theeffect", 1},
      {"0123456789", u"0123456789", 1},
      {"time", u"tim", 0},
      {"tim", u"time", 0},
      {"ref", u"time", 0},
      {"", u"a", 0},
      {std::string("a\0", 2), u"a", 0},
      // Past the key's bytes or beyond ASCII only the names tell, unless the
      // known bytes already differ.
      {"0123456789a", u"0123456789A", -1},
      {"opt_synchpos1", u"opt_slidescount", 0},
      {"\xE2\x84\xAA", u"k", -1},
      {"k", u"\u212A", -1},
      {"stra\303\237e", u"STRAX", -1},
      {"stra\303\237e", u"STRIX", 0},
      {"stra\303\237e", u"STRASSE", -1},
      {"ab\xFF", u"ab", -1},
      {"ab\xFF", u"ax", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored);
    EXPECT_EQ(TIniNameKey::Match(TIniNameKey(Bytes(c.Stored)), TIniNameKey(String(c.Wanted))), c.Expected);
  }
}


void ExpectLookupsAgree(TIniList* list, const std::vector<std::string>& wanted) {
  for (const std::string& w : wanted) {
    SCOPED_TRACE(w);
    const String name = Utf8ToUnicode(w);
    if (name.empty()) continue;
    EXPECT_EQ(TIniList::FindValue(list, name), Scan<TIniItem>(list, name, true));
    EXPECT_EQ(TIniList::FindObject(list, name), Scan<TIniObject>(list, name, false));
    EXPECT_EQ(TIniList::FindItemOfClass<TIniItem>(list, name), Scan<TIniItem>(list, name, false));
  }
}

// Lists of the names above (values and objects), short ones searched in
// place and long ones hashed; then every name is changed through each way a
// name changes, and the look-ups must follow.
TEST(IniNameKey, LookUpsFollowEveryChangeOfAName) {
  const std::vector<std::string> names = Names();
  for (int32_t keep : {6, 8, 37, 80}) {
    SCOPED_TRACE(keep);
    TRefPtr<TIniObject> list = MakeRef<TIniObject>(nullptr, u"L", u"");
    for (int32_t i = 0; i < keep; ++i) {
      const std::string& n = names[static_cast<size_t>(i) % names.size()];
      if (n.empty()) {
        TIniList::Add(list.get(), new TIniItem(TByteString(), Bytes("plain")));
      } else if (i % 4 == 3) {
        auto* object = new TIniObject();
        TIniList::Add(list.get(), object);
        TIniItem::SetRawName(object, Bytes(n));
      } else {
        TIniList::Add(list.get(), new TIniItem(Bytes(n), Bytes(std::to_string(i))));
      }
    }
    ExpectLookupsAgree(list.get(), names);
    // Renamed in place (same name but case), to another name, to empty and
    // back: the key and, for a hashed list, the bucket must follow.
    for (int32_t i = 0; i < list->Count(); ++i) {
      TIniItem* item = list->Item(i);
      switch (i % 4) {
        case 0:
          TIniItem::SetName(item, Utf8ToUnicode(names[static_cast<size_t>(i + 5) % names.size()]));
          break;
        case 1:
          TIniItem::SetRawName(item, Bytes("TIME"));
          break;
        case 2:
          TIniItem::SetRawName(item, TByteString());
          break;
        default:
          TIniItem::SetName(item, TIniItem::GetName(item) + u"x");
          break;
      }
    }
    for (int32_t i = 0; i < list->Count(); ++i) {
      const TIniNameKey& key = list->Item(i)->NameKey();
      const TIniNameKey fresh(list->Item(i)->RawName());
      EXPECT_EQ(std::string(key.Folded, key.Folded + TIniNameKey::kBytes),
                std::string(fresh.Folded, fresh.Folded + TIniNameKey::kBytes))
          << i;
      EXPECT_EQ(key.Known, fresh.Known) << i;
      EXPECT_EQ(key.Length, fresh.Length) << i;
    }
    std::vector<std::string> wanted = names;
    for (const std::string& n : names) wanted.push_back(n + "x");
    ExpectLookupsAgree(list.get(), wanted);
    // A copy (Assign) and a clone carry the keys with the names.
    TRefPtr<TIniObject> copy = MakeRef<TIniObject>(nullptr, u"C", u"");
    copy->Assign(list.get());
    ExpectLookupsAgree(copy.get(), wanted);
    TRefPtr<TIniList> clone = TRefPtr<TIniList>::Adopt(static_cast<TIniList*>(list->Clone()));
    ExpectLookupsAgree(clone.get(), wanted);
    // Values added by name after the changes go where the scan says.
    for (const char16_t* n : {u"time", u"0123456789A", u"OPT_SYNCHPOS2", u"new"}) {
      TIniItem* found = TIniList::GetOrAddValue(list.get(), n);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(TIniList::FindValue(list.get(), n), Scan<TIniItem>(list.get(), n, true));
    }
  }
}

// A rename to a name equal ignoring case keeps the item where it is, and its
// key must still change with the bytes (here from ASCII to beyond).
TEST(IniNameKey, RenameWithinTheSameFoldKeepsTheKeyRight) {
  for (const char* from : {"k", "\xE2\x84\xAA"}) {
    const std::string to = std::string(from) == "k" ? "\xE2\x84\xAA" : "K";
    TRefPtr<TIniFile> doc = initest::Parse(std::string("[S]\na=1\n") + from + "=2\nb=3\n");
    TIniList* s = TIniFile::FindSection(doc.get(), u"S");
    TIniItem* item = s->Item(1);
    ASSERT_TRUE(TIniItem::SetRawName(item, Bytes(to)));
    EXPECT_EQ(item->Index(), 1);
    const TIniNameKey fresh(item->RawName());
    EXPECT_EQ(item->NameKey().Known, fresh.Known);
    EXPECT_EQ(item->NameKey().Length, fresh.Length);
    EXPECT_EQ(TIniList::FindValue(s, u"k"), item);
    EXPECT_EQ(TIniList::FindValue(s, u"\u212A"), item);
    EXPECT_EQ(TIniList::FindValue(s, u"kk"), nullptr);
  }
}

// The hashed look-up of long ASCII names (hashed in place) and of names
// beyond ASCII (hashed the general way) in the same list.
TEST(IniNameKey, HashedListsFindLongAndMixedNames) {
  std::string text = "[T]\n";
  std::vector<std::string> wanted;
  for (int32_t i = 1; i <= 60; ++i) {
    const std::string n = i % 3 == 0 ? "Stra\303\237e" + std::to_string(i) : "opt_SynchPos" + std::to_string(i);
    text += n + "=" + std::to_string(i) + "\n";
    wanted.push_back(n);
  }
  text += "\xC3\x84rger=x\n" + std::string(300, 'q') + "=long\n";
  TRefPtr<TIniFile> doc = initest::Parse(text);
  TIniList* t = TIniFile::FindSection(doc.get(), u"T");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(TIniList::ReadString(t, u"OPT_SYNCHPOS59", u""), u"59");
  EXPECT_EQ(TIniList::ReadString(t, u"STRA\u00DFE6", u""), u"6");
  EXPECT_EQ(TIniList::ReadString(t, u"\u00E4RGER", u""), u"x");
  EXPECT_EQ(TIniList::ReadString(t, String(300, u'Q'), u""), u"long");
  EXPECT_EQ(TIniList::FindValue(t, u"opt_synchpos61"), nullptr);
  EXPECT_GT(t->BucketCount(), 0);
  wanted.push_back("OPT_SYNCHPOS7");
  wanted.push_back("\xC3\xA4rger");
  ExpectLookupsAgree(t, wanted);
  // Added and removed while hashed.
  TIniList::WriteString(t, u"Opt_Synchpos100", u"100");
  TIniItem* gone = TIniList::FindValue(t, u"opt_synchpos1");
  ASSERT_TRUE(TIniItem::Detach(gone));
  TRefObject::Free(gone);
  EXPECT_EQ(TIniList::ReadString(t, u"OPT_SYNCHPOS100", u""), u"100");
  EXPECT_EQ(TIniList::FindValue(t, u"opt_synchpos1"), nullptr);
  ExpectLookupsAgree(t, wanted);
}

TEST(IniPrefetch, ReadsOnlyTheListsAndChangesNothing) {
  std::string text = "[Empty]\n[Short]\na=1\nobject O:C\n  x=1\nend\n[Long]\n";
  for (int32_t i = 0; i < 40; ++i) text += "object B" + std::to_string(i) + "\n  v=" + std::to_string(i) + "\nend\n";
  TRefPtr<TIniFile> doc = initest::Parse(text);
  const std::string before = initest::Written(doc.get());
  for (int32_t stage = 0; stage < 3; ++stage) {
    TIniList::Prefetch(nullptr, stage);
    TIniList::Prefetch(doc.get(), stage);
    for (const char16_t* s : {u"Empty", u"Short", u"Long"}) {
      TIniList* section = TIniFile::FindSection(doc.get(), s);
      ASSERT_NE(section, nullptr);
      TIniList::Prefetch(section, stage);
      for (int32_t i = 0; i < section->Count(); ++i)
        if (auto* list = dynamic_cast<TIniList*>(section->Item(i))) TIniList::Prefetch(list, stage);
    }
  }
  EXPECT_EQ(initest::Written(doc.get()), before);
}

}  // namespace
