/*
 * Checks the undo engine from the bytes of its store up to whole editing histories. A test loads a
 * document, points the engine at it and commits; from then on sections are recognised by the
 * undoid key that Commit writes into them. The present state lives in memory and reaches the store
 * only when the next commit or a step back needs it, which is why many tests commit once more than
 * seems necessary. Changes inside a section must be reported to Commit, while added, removed and
 * renamed sections are found without a report. Results are compared as document text and, where
 * the format matters, as raw store bytes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "projects/tqIniUndo.h"

namespace {

String U(const std::string& s) { return Utf8ToUnicode(s); }

// Uses EXPECT rather than ASSERT because a fatal assertion can only stand in a function that
// returns void.
TRefPtr<TIniFile> Doc(const std::string& text) {
  auto doc = MakeRef<TIniFile>();
  auto stream = MakeRef<TStringStream>(text);
  EXPECT_TRUE(doc->LoadFromStream(stream.get()));
  return doc;
}

// Written this way the text begins with the first section, without a byte order mark, so the
// expected strings can start at the bracket.
std::string Text(TIniFile* doc) {
  auto stream = MakeRef<TStringStream>();
  TIniList::SaveToStream(doc, stream.get(), false);
  return stream->Text();
}

// The cast holds only for an engine made with CreateIniUndo(true), as in the fixture. An engine
// made with false keeps its store in a file.
std::vector<uint8_t> StoreBytes(TIniUndo* undo) {
  auto* store = static_cast<TMemoryStream*>(undo->Store());
  return std::vector<uint8_t>(store->Memory(), store->Memory() + store->GetSize());
}

// Makes a failed comparison of store contents readable: the byte 15 becomes "0F " and the
// difference can be found by position.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
    out += ' ';
  }
  return out;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Lets the expected store contents be written piece by piece, one part for each field.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Looks the section up at each use. No test keeps a section pointer across a restore, which may
// remove or rebuild sections.
TIniList* Sec(TIniFile* doc, const std::string& name) { return TIniFile::FindSection(doc, U(name)); }

// Keeps the document as a member beside the engine, so it stays alive through all the commits and
// steps of a test. Use has to be called before the first Commit.
struct IniUndoEngine : ::testing::Test {
  TRefPtr<TIniUndo> undo = TRefPtr<TIniUndo>::Adopt(CreateIniUndo(true));
  TRefPtr<TIniFile> doc;
  void Use(const std::string& text) {
    doc = Doc(text);
    undo->Document = doc.get();
  }
};

// ---- store codecs ----

TEST(IniUndoCodec, VarintsAndNameRuns) {
  // Numbers are stored seven bits to a byte, lowest group first, with the high bit set while more
  // bytes follow. 300 is 2 * 128 + 44, so it gives 44 + 128 = AC and then 02. 268435455 is 2^28 -
  // 1, the largest value that fits in four bytes.
  struct Case {
    uint64_t value;
    std::vector<uint8_t> bytes;
  } cases[] = {{0, {0}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {300, {0xAC, 0x02}}, {268435455, {0xFF, 0xFF, 0xFF, 0x7F}}};
  for (auto& c : cases) {
    std::vector<uint8_t> out;
    AppendUndoVarint(out, c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
    TUndoReader reader(out.data(), out.size());
    EXPECT_EQ(reader.Varint64(), c.value);
  }
  // A 32-bit count never takes a fifth byte.
  const uint8_t five[] = {0x80, 0x80, 0x80, 0x80, 0x01};
  TUndoReader reader(five, sizeof five);
  // The five bytes spell 2^28, one more than the largest four-byte value. The failure is told by
  // Ok(), not by the returned number, so Ok() has to be asked after reading.
  reader.Varint32();
  EXPECT_FALSE(reader.Ok());

  // After the count, a name is stored as its length and characters. A length of 0 after a name
  // starts a run instead, and the next byte tells how many names follow by counting up: x09 with a
  // run of 2 gives x10 and x11. An empty first name is written as a run of 0. s1 and s3 are not
  // neighbours, so both are written out.
  struct NameCase {
    std::vector<std::string> names;
    std::vector<uint8_t> bytes;
  } names[] = {
      {{}, {0}},
      {{"A", "B"}, {2, 1, 'A', 1, 'B'}},
      {{"", "a9", "a10", "b"}, {4, 0, 0, 2, 'a', '9', 0, 1, 1, 'b'}},
      {{"x09", "x10", "x11"}, {3, 3, 'x', '0', '9', 0, 2}},
      {{"s1", "s3"}, {2, 2, 's', '1', 2, 's', '3'}},
  };
  for (auto& c : names) {
    std::vector<uint8_t> out;
    AppendUndoNames(out, c.names);
    EXPECT_EQ(out, c.bytes);
    TUndoReader back(out.data(), out.size());
    std::vector<std::string> read;
    ASSERT_TRUE(ParseUndoNames(back, static_cast<uint32_t>(c.names.size()), read));
    EXPECT_EQ(read, c.names);
  }
  // A run with nothing before it, a run longer than the count, a count that
  // differs from the state's.
  for (std::vector<uint8_t> bad : {std::vector<uint8_t>{1, 0, 1}, {2, 1, 'a', 0, 5}, {3, 1, 'a'}, {2, 2, 'a', 'b', 0, 1}}) {
    // The second sample would make 1 + 5 names where 2 are announced. The last one asks for a run
    // after "ab", which has no number at its end to count up.
    TUndoReader back(bad.data(), bad.size());
    std::vector<std::string> read;
    // The sample that begins with 3 is read with an expected count of 2, so it fails by the
    // mismatch alone. The others are given their own count and must fail for what follows it.
    EXPECT_FALSE(ParseUndoNames(back, bad[0] == 3 ? 2 : bad[0], read));
  }
}

// ---- engine ----

TEST_F(IniUndoEngine, FirstCommitStoresNothingSecondStoresStateZero) {
  // Shows that storing lags one commit behind: the first commit only numbers the sections, in
  // document order, and the second one writes state 0.
  Use("[A]\r\nk=v\r\n[B]\r\n");
  undo->Commit({});
  EXPECT_EQ(undo->StateIndex(), 0);
  EXPECT_EQ(undo->StateCount(), 1);
  EXPECT_EQ(undo->Store()->GetSize(), 0);
  EXPECT_EQ(Text(doc.get()), "[A]\r\nk=v\r\nundoid=1\r\n[B]\r\nundoid=2\r\n");

  undo->Commit({});
  EXPECT_EQ(undo->StateIndex(), 1);
  EXPECT_EQ(undo->StateCount(), 2);
  // A's text at 0, B's at 16, the names at 27, the record at 32.
  const auto state0 = Cat({{15},
                           Bytes("k=v\r\nundoid=1\r\n"),
                           {10},
                           Bytes("undoid=2\r\n"),
                           {2, 1, 'A', 1, 'B'},
                           {0, 27, 2, 0, 0, 16},
                           {14, 0, 0, 0, 46, 0, 0, 0}});
  EXPECT_EQ(Hex(StoreBytes(undo.get())), Hex(state0));
  EXPECT_EQ(undo->StorePos(), 46);

  // B changes: only its new text and one record are added; A's text and the
  // names are shared.
  TIniList::WriteString(Sec(doc.get(), "B"), u"x", u"1");
  // A reported section gets a fresh identifier, here 3, because 2 still stands for the text
  // already stored for the older states.
  undo->Commit({Sec(doc.get(), "B")});
  EXPECT_EQ(TIniList::ReadString(Sec(doc.get(), "B"), u"undoid", u""), u"3");
  undo->Commit({});
  // State 1 (nothing changed since state 0) is one record of 14 bytes at 46;
  // state 2 adds B's new text at 60 and its record.
  const std::vector<uint8_t> state1 = {1, 27, 2, 0, 0, 16, 14, 0, 0, 0, 14, 0, 0, 0};
  const auto state2 = Cat({{15}, Bytes("undoid=3\r\nx=1\r\n"), {2, 27, 2, 0, 0, 60}, {14, 0, 0, 0, 30, 0, 0, 0}});
  // State 2 adds 1 + 15 bytes of text and a record of 14, hence its total of 30. Its text lies at
  // 46 + 14 = 60, the position given in its record.
  EXPECT_EQ(Hex(StoreBytes(undo.get())), Hex(Cat({state0, state1, state2})));
}

TEST_F(IniUndoEngine, FortySlidesStoreOneNameAndARun) {
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "[Slide" + std::to_string(i) + "]\r\n";
  Use(text);
  undo->Commit({});
  undo->Commit({});
  const auto bytes = StoreBytes(undo.get());
  const auto at = static_cast<size_t>(undo->Names()->StoreOffset);
  // Forty names shrink to the count, the six characters of Slide1 and a run of 39, since each
  // following name is the one before plus one.
  const std::vector<uint8_t> expected = Cat({{40, 6}, Bytes("Slide1"), {0, 39}});
  ASSERT_GE(bytes.size(), at + expected.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + expected.size()), expected);
  // The record follows the names at once.
  EXPECT_EQ(bytes[at + expected.size()], 0);
}

TEST_F(IniUndoEngine, UndoStoresTheCurrentStateSoRedoComesBack) {
  Use("[A]\r\nk=1\r\n");
  undo->Commit({});
  const std::string before = Text(doc.get());
  TIniList::WriteString(Sec(doc.get(), "A"), u"k", u"2");
  undo->Commit({Sec(doc.get(), "A")});
  const std::string after = Text(doc.get());
  const int64_t stored = undo->Store()->GetSize();

  // false steps back and true steps forward. State 1 was only in memory until now, so it must be
  // stored before the document is changed, or the redo below would have nothing to read.
  ASSERT_TRUE(undo->Step(false, {}));
  EXPECT_EQ(Text(doc.get()), before);
  EXPECT_EQ(undo->StateIndex(), 0);
  EXPECT_EQ(undo->StateCount(), 2);
  EXPECT_GT(undo->Store()->GetSize(), stored);
  EXPECT_EQ(undo->RedoLengths().size(), 2u);
  // State 0 is the first one, so there is nothing before it and the step is refused.
  EXPECT_FALSE(undo->Step(false, {}));

  ASSERT_TRUE(undo->Step(true, {}));
  EXPECT_EQ(Text(doc.get()), after);
  EXPECT_EQ(undo->StateIndex(), 1);
  EXPECT_FALSE(undo->CanStep(true));
  // Undo again reads what is stored; nothing more is written.
  const int64_t size = undo->Store()->GetSize();
  ASSERT_TRUE(undo->Step(false, {}));
  EXPECT_EQ(undo->Store()->GetSize(), size);
  EXPECT_EQ(Text(doc.get()), before);
}

TEST_F(IniUndoEngine, CommitAfterUndoCutsTheRedoStates) {
  // Builds four states with k from 0 to 3, so that going back to state 1 leaves two states to be
  // cut.
  Use("[A]\r\nk=0\r\n");
  undo->Commit({});
  for (int i = 1; i <= 3; ++i) {
    TIniList::WriteString(Sec(doc.get(), "A"), u"k", U(std::to_string(i)));
    undo->Commit({Sec(doc.get(), "A")});
  }
  ASSERT_TRUE(undo->Restore(1, {}));
  EXPECT_EQ(TIniList::ReadString(Sec(doc.get(), "A"), u"k", u""), u"1");
  const int64_t cut = undo->StorePos();
  TIniList::WriteString(Sec(doc.get(), "A"), u"k", u"9");
  undo->Commit({Sec(doc.get(), "A")});
  EXPECT_EQ(undo->StateIndex(), 2);
  // States 2 and 3 are gone and k=9 takes the place of state 2, which leaves three states: 0, 1
  // and 9.
  EXPECT_EQ(undo->StateCount(), 3);
  EXPECT_FALSE(undo->CanStep(true));
  EXPECT_TRUE(undo->RedoLengths().empty());
  // The store was cut at the old position; state 1 was written again after it.
  EXPECT_EQ(undo->Store()->GetSize(), undo->StorePos());
  EXPECT_GT(undo->StorePos(), cut);
  ASSERT_TRUE(undo->Step(false, {}));
  EXPECT_EQ(TIniList::ReadString(Sec(doc.get(), "A"), u"k", u""), u"1");
  ASSERT_TRUE(undo->Restore(0, {}));
  EXPECT_EQ(TIniList::ReadString(Sec(doc.get(), "A"), u"k", u""), u"0");
  ASSERT_TRUE(undo->Restore(2, {}));
  EXPECT_EQ(TIniList::ReadString(Sec(doc.get(), "A"), u"k", u""), u"9");
}

TEST_F(IniUndoEngine, UnreportedChangeKeepsTheOldText) {
  Use("[A]\r\nk=old\r\n[B]\r\n");
  undo->Commit({});
  TIniList::WriteString(Sec(doc.get(), "A"), u"k", u"new");
  TIniList::WriteString(Sec(doc.get(), "B"), u"k", u"b");
  // Only B is reported. The engine has no other way here to learn of the change in A, so its copy
  // of A stays at the old text.
  undo->Commit({Sec(doc.get(), "B")});
  EXPECT_EQ(TIniList::ReadString(undo->Item(0)->Copy.get(), u"k", u""), u"old");
  // Rebuilt from the state, A shows what was stored for it.
  ASSERT_TRUE(undo->Restore(1, {Sec(doc.get(), "A")}));
  EXPECT_EQ(TIniList::ReadString(Sec(doc.get(), "A"), u"k", u""), u"old");
  EXPECT_EQ(TIniList::ReadString(Sec(doc.get(), "B"), u"k", u""), u"b");
}

TEST_F(IniUndoEngine, RestoreRenamesThroughAGuidNameAndReleasesTheLeftover) {
  Use("[X]\r\nk=first\r\n");
  undo->Commit({});
  // After the rename a new X is made, so going back must give the first section a name that
  // another section still holds. The identifiers tell the two apart: Z keeps 1 and the new X gets
  // 2.
  TIniItem::SetRawName(Sec(doc.get(), "X"), TByteString::FromStr(u"Z"));
  TIniFile::WriteString(doc.get(), u"X", u"k", u"second");
  undo->Commit({});
  ASSERT_EQ(Text(doc.get()), "[Z]\r\nk=first\r\nundoid=1\r\n[X]\r\nk=second\r\nundoid=2\r\n\r\n");
  ASSERT_TRUE(undo->Step(false, {}));
  EXPECT_EQ(Text(doc.get()), "[X]\r\nk=first\r\nundoid=1\r\n");
  ASSERT_TRUE(undo->Step(true, {}));
  EXPECT_EQ(Text(doc.get()), "[Z]\r\nk=first\r\nundoid=1\r\n[X]\r\nk=second\r\nundoid=2\r\n\r\n");
}

TEST_F(IniUndoEngine, ResetStartsAgainFromTheDocument) {
  Use("[A]\r\nk=1\r\n");
  undo->Commit({});
  TIniList::WriteString(Sec(doc.get(), "A"), u"k", u"2");
  undo->Commit({Sec(doc.get(), "A")});
  // Goes back to k=1 before the reset, so a state that could be redone exists and has to vanish
  // with the rest.
  undo->Step(false, {});
  undo->Reset();
  EXPECT_EQ(undo->StateIndex(), 0);
  EXPECT_EQ(undo->StateCount(), 1);
  EXPECT_EQ(undo->Store()->GetSize(), 0);
  EXPECT_TRUE(undo->RedoLengths().empty());
  EXPECT_FALSE(undo->CanStep(true));
  TIniList::WriteString(Sec(doc.get(), "A"), u"k", u"3");
  undo->Commit({Sec(doc.get(), "A")});
  ASSERT_TRUE(undo->Step(false, {}));
  // The step ends at k=1, the text the document had at the reset, and not at the k=2 committed
  // earlier.
  EXPECT_EQ(TIniList::ReadString(Sec(doc.get(), "A"), u"k", u""), u"1");
}

TEST_F(IniUndoEngine, CopiedIdentifierGetsANewOne) {
  Use("[A]\r\nk=a\r\n");
  undo->Commit({});
  // A section copied with its identifier must not share the other's text.
  TIniFile::WriteString(doc.get(), u"B", u"k", u"b");
  // Writes A's identifier into B by hand, as copying a whole section would. A keeps 1, and B must
  // be given the next free number, or both would point to one stored text.
  TIniFile::WriteString(doc.get(), u"B", u"undoid", u"1");
  undo->Commit({});
  EXPECT_EQ(TIniFile::ReadString(doc.get(), u"A", u"undoid", u""), u"1");
  EXPECT_EQ(TIniFile::ReadString(doc.get(), u"B", u"undoid", u""), u"2");
  const std::string text = Text(doc.get());
  ASSERT_TRUE(undo->Step(false, {}));
  EXPECT_EQ(TIniFile::FindSection(doc.get(), u"B"), nullptr);
  ASSERT_TRUE(undo->Step(true, {}));
  EXPECT_EQ(Text(doc.get()), text);
}

TEST_F(IniUndoEngine, InvalidIndexDoesNothing) {
  Use("[A]\r\n");
  undo->Commit({});
  undo->Commit({});
  const std::string text = Text(doc.get());
  const int64_t size = undo->Store()->GetSize();
  // Two states exist, 0 and 1, so 2 is the first index past the end.
  for (int32_t index : {-1, 2, 100}) {
    EXPECT_FALSE(undo->Restore(index, {}));
    EXPECT_EQ(undo->StateIndex(), 1);
  }
  EXPECT_EQ(Text(doc.get()), text);
  EXPECT_EQ(undo->Store()->GetSize(), size);
  // This engine gets neither a store nor a document. Commit must then do nothing, and the index of
  // -1 tells that there is no state at all.
  TIniUndo bare(nullptr, false);
  bare.Commit({});
  EXPECT_EQ(bare.StateIndex(), -1);
  EXPECT_FALSE(bare.CanStep(false));
}

TEST_F(IniUndoEngine, DamagedStoreIsRefusedAndChangesNothing) {
  Use("[A]\r\nk=0\r\n");
  undo->Commit({});
  TIniList::WriteString(Sec(doc.get(), "A"), u"k", u"1");
  undo->Commit({Sec(doc.get(), "A")});
  undo->Commit({});  // state 1 stored
  const int64_t pos = undo->StorePos();
  // State 1's total length now claims more than the store holds.
  undo->Store()->SetPosition(pos - 4);
  // The last four bytes of a state are its total length. The way to state 0 leads back over state
  // 1, so a wrong length there must stop the restore.
  undo->Store()->WriteCardinal(0x7FFFFFFF);
  const std::string text = Text(doc.get());
  EXPECT_FALSE(undo->Restore(0, {}));
  EXPECT_EQ(undo->StateIndex(), 2);
  EXPECT_EQ(undo->StorePos(), pos);
  // Going back would first have to store state 2. The unchanged size shows that a refused restore
  // leaves nothing behind in the store.
  EXPECT_EQ(undo->Store()->GetSize(), pos);
  EXPECT_EQ(Text(doc.get()), text);
}

// A section text the store cannot give back must not cost the section its
// present keys: the restore is refused and the document stays as it is.
TEST_F(IniUndoEngine, SectionTextPastTheEndKeepsThePresentSection) {
  Use("[A]\r\nk=0\r\n[B]\r\nk=b\r\n");
  undo->Commit({});
  undo->Commit({});  // state 0 stored: A at 0, B after it
  // Redirect B's position in the record (the last delta byte before the two
  // lengths) far past the end of the store.
  const int64_t pos = undo->StorePos();
  // The two lengths take the last 8 bytes, so the ninth from the end is B's delta. 7F stays a
  // one-byte number and keeps the layout whole, but points to 127 where state 0 ends at 51.
  undo->Store()->SetPosition(pos - 9);
  undo->Store()->WriteByte(0x7F);
  TIniFile::WriteString(doc.get(), u"B", u"k", u"changed");
  undo->Commit({Sec(doc.get(), "B")});
  const std::string text = Text(doc.get());
  const int64_t storePos = undo->StorePos();
  EXPECT_FALSE(undo->Restore(0, {}));
  EXPECT_EQ(Text(doc.get()), text);
  EXPECT_EQ(TIniFile::ReadString(doc.get(), u"B", u"k", u"none"), u"changed");
  EXPECT_NE(TIniFile::ReadString(doc.get(), u"B", u"undoid", u""), u"");
  EXPECT_EQ(undo->StateIndex(), 2);
  EXPECT_EQ(undo->StorePos(), storePos);
  // The engine still works: the state before is reachable and comes back.
  ASSERT_TRUE(undo->Restore(1, {}));
  EXPECT_EQ(TIniFile::ReadString(doc.get(), u"B", u"k", u""), u"b");
  ASSERT_TRUE(undo->Restore(2, {}));
  EXPECT_EQ(Text(doc.get()), text);
}

// Random edits, each committed with its changes reported; every state must
// come back exactly.
TEST_F(IniUndoEngine, RandomHistoryRestoresEveryState) {
  Use("[Main]\r\na=1\r\n[Slide1]\r\n[Slide2]\r\n[Times]\r\n");
  // The fixed seed gives the same edits on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::string> states;
  undo->Commit({});
  states.push_back(Text(doc.get()));
  for (int step = 0; step < 60; ++step) {
    std::vector<TIniList*> changed;
    const int count = TObjectList::GetCount(doc->Sections());
    const int what = static_cast<int>(rng() % 5);
    TIniList* section = TSectionList::GetSection(doc->Sections(), static_cast<int32_t>(rng() % count));
    // Adds a section whenever fewer than three are left. Removal therefore leaves at least two,
    // and the remainder by count above never divides by zero.
    if (what == 0 || count < 3) {
      TIniFile::GetOrAddSection(doc.get(), U("N" + std::to_string(step)));
    } else if (what == 1) {
      // Extract takes the section out of the document, and adopting it lets it be freed at the end
      // of this branch.
      TRefPtr<TIniItem> gone = TRefPtr<TIniItem>::Adopt(TIniList::Extract(doc.get(), section->Index()));
    } else if (what == 2) {
      TIniItem::SetRawName(section, TByteString::FromUtf8("R" + std::to_string(step)));
    } else {
      TIniList::WriteString(section, u"v", U(std::to_string(step)));
      // Only a changed value is reported. The other edits leave the list empty, so Commit has to
      // notice them by comparing the sections.
      changed.push_back(section);
    }
    undo->Commit(changed);
    states.push_back(Text(doc.get()));
    if (rng() % 4 == 0) {
      const int32_t back = static_cast<int32_t>(rng() % states.size());
      ASSERT_TRUE(undo->Restore(back, {}));
      ASSERT_EQ(Text(doc.get()), states[static_cast<size_t>(back)]) << step;
      // The next commit cuts the states after the restored one, so the expected list drops them
      // too.
      states.resize(static_cast<size_t>(back) + 1);
    }
  }
  // Walks back in steps of three and then forward in steps of two. Restoring alone cuts nothing,
  // so the later states must still be there.
  for (int32_t i = static_cast<int32_t>(states.size()) - 1; i >= 0; i -= 3) {
    ASSERT_TRUE(undo->Restore(i, {}));
    EXPECT_EQ(Text(doc.get()), states[static_cast<size_t>(i)]) << i;
  }
  for (int32_t i = 0; i < static_cast<int32_t>(states.size()); i += 2) {
    ASSERT_TRUE(undo->Restore(i, {}));
    EXPECT_EQ(Text(doc.get()), states[static_cast<size_t>(i)]) << i;
  }
}

TEST(IniUndoStore, FileStoreIsPrivateAndGoesWithTheEngine) {
  TRefPtr<TIniUndo> undo = TRefPtr<TIniUndo>::Adopt(CreateIniUndo(false));
  const String name = undo->StoreFileName;
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(ExtractFilePath(name), IniUndoFolder());
  const String file = ExtractFileName(name);
  EXPECT_EQ(file.size(), 38u + 4u);
  EXPECT_EQ(file.substr(38), u".dat");
  struct stat st {};
  ASSERT_EQ(stat(UnicodeToUtf8(name).c_str(), &st), 0);
  // The mask leaves out the file type bits. 0600 means that only the owner can read or write the
  // store, which holds document text.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto doc = Doc("[A]\r\nk=1\r\n");
  undo->Document = doc.get();
  undo->Commit({});
  TIniFile::WriteString(doc.get(), u"A", u"k", u"2");
  undo->Commit({TIniFile::FindSection(doc.get(), u"A")});
  ASSERT_TRUE(undo->Step(false, {}));
  EXPECT_EQ(TIniFile::ReadString(doc.get(), u"A", u"k", u""), u"1");
  // Releasing the engine must delete its file, or each session would leave one behind.
  undo.reset();
  EXPECT_FALSE(FileExists(name));
}

}  // namespace
