/*
 * Checks how the memory and string streams grow, clamp and move bytes, and how the typed, text and
 * copy routines built on them treat short or odd input. Most tests write into a fresh stream and
 * then compare its raw bytes, its position or the returned count with fixed values. Reads and
 * writes share one position, so a test that reads back what it wrote has to move the position
 * first. Raw transfers report a short count, whereas typed reads and writes raise when they cannot
 * finish. A small subclass cuts writes short or hides the size to reach those paths.
 */
#include "core/io/tqStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

template <class T>
TRefPtr<T> Make() {
  return MakeRef<T>();
}

// Takes the bytes from the start up to the size, wherever the position stands, and leaves the
// position alone. The explicit length keeps embedded zero bytes. It must not be given a stream
// that hides its size, since -1 would turn into a huge length.
std::string Contents(TMemoryStream* s) {
  return std::string(reinterpret_cast<const char*>(s->Memory()), static_cast<size_t>(s->GetSize()));
}

// A stream that takes at most Limit bytes per write and tells no size, to
// provoke short transfers.
class TShortStream : public TMemoryStream {
 public:
  int32_t Limit = 1 << 30;
  bool HideSize = false;
  // -1 stands for an unknown size, so a copy from such a stream has to read until nothing more
  // comes.
  int64_t GetSize() override { return HideSize ? -1 : TMemoryStream::GetSize(); }
  int32_t WriteData(const void* b, int32_t len, int32_t off, int32_t count) override {
    // Only the count is cut; buffer length and offset pass through, so the caller sees an ordinary
    // write that returned less than it asked for.
    return TMemoryStream::WriteData(b, len, off, std::min(count, Limit));
  }
  // The generic copy, which goes through WriteData.
  int64_t CopyFrom(TStream* source, int64_t count) override { return TStream::CopyFrom(source, count); }
};

TEST(MemoryStream, CapacityGrowsInSteps) {
  auto s = Make<TMemoryStream>();
  for (int i = 0; i < 20; ++i) {
    s->WriteByte(static_cast<uint8_t>(i));
    // Sixteen bytes fit the first step; the seventeenth, written at i = 16, moves the capacity to
    // 32.
    EXPECT_EQ(s->Capacity(), i < 16 ? 16 : 32) << i;
  }
  EXPECT_EQ(s->GetSize(), 20);
  EXPECT_EQ(s->GetPosition(), 20);
  auto t = Make<TMemoryStream>();
  std::vector<uint8_t> bytes(33, 7);
  EXPECT_EQ(t->Write(bytes.data(), 33, 33), 33);
  EXPECT_EQ(t->Capacity(), 48);
  // 0, 16, 32, 48, 112, 176, 240, 304, 608, 1216
  auto u = Make<TMemoryStream>();
  // The request is rounded up to the next step of the list: 608 is too small for 1000, so 1216 is
  // taken. The size becomes the requested 1000, not the rounded capacity.
  ASSERT_TRUE(u->SetCapacity(1000));
  EXPECT_EQ(u->Capacity(), 1216);
  EXPECT_EQ(u->GetSize(), 1000);
  // A refused request returns false and leaves the existing buffer as it was.
  EXPECT_FALSE(u->SetCapacity(MemoryStreamLimit));
  EXPECT_EQ(u->Capacity(), 1216);
}

TEST(MemoryStream, SizeAndPositionClamp) {
  auto s = Make<TMemoryStream>();
  s->SetSize(30);
  s->SetPosition(20);
  // Shrinking below the position pulls it back from 20 to the new end at 10. Positions out of
  // range are likewise clamped to 0 or the size without an error.
  s->SetSize(10);
  EXPECT_EQ(s->GetPosition(), 10);
  s->SetPosition(1000);
  EXPECT_EQ(s->GetPosition(), 10);
  s->SetPosition(-5);
  EXPECT_EQ(s->GetPosition(), 0);
  s->SetPosition(10);
  uint8_t b[4];
  // At the end a raw read just returns 0, while a typed read has no way to report a missing byte
  // and raises.
  EXPECT_EQ(s->ReadData(b, 4, 0, 4), 0);
  EXPECT_THROW(s->ReadByte(), EStreamReadError);
  // A negative size counts as 0, and size 0 also gives the buffer up.
  s->SetSize(-1);
  EXPECT_EQ(s->GetSize(), 0);
  EXPECT_EQ(s->Capacity(), 0);
}

TEST(MemoryStream, GrowingSizeNeverShowsOldBytes) {
  auto s = Make<TMemoryStream>();
  s->WriteAnsiText("secret");
  // Cutting to 2 and growing to 6 again must not bring back "cret": the regained bytes have to be
  // zeroed, even where the old buffer is still large enough.
  s->SetSize(2);
  s->SetSize(6);
  EXPECT_EQ(Contents(s.get()), std::string("se\0\0\0\0", 6));
}

TEST(MemoryStream, ReadAndWriteHonourBufferBounds) {
  auto s = Make<TMemoryStream>();
  const char src[4] = {'a', 'b', 'c', 'd'};
  // Offset beyond the buffer writes nothing; a count longer than the buffer
  // takes only what the buffer holds.
  EXPECT_EQ(s->WriteData(src, 4, 4, 1), 0);
  // The arguments are buffer, buffer length, offset and count. From offset 2 of 4 only two bytes
  // are left, so 10 becomes 2 and "cd" is written.
  EXPECT_EQ(s->WriteData(src, 4, 2, 10), 2);
  // A negative offset is taken as 0, so this adds the "a" behind "cd".
  EXPECT_EQ(s->WriteData(src, 4, -3, 1), 1);
  EXPECT_EQ(Contents(s.get()), "cda");
  s->SetPosition(0);
  char out[8] = {};
  // The stream has three bytes and five are asked for, but offset 6 leaves room for just two in
  // the buffer of 8.
  EXPECT_EQ(s->ReadData(out, 8, 6, 5), 2);
  EXPECT_EQ(std::string(out + 6, 2), "cd");
}

TEST(Stream, TypedEndianAccess) {
  auto s = Make<TMemoryStream>();
  // The same byte pairs are read in both orders: 12 34 gives 0x1234 big-endian and 0x3412
  // little-endian. FF FE read big-endian is 0xFFFE, which is -2 as a signed 16-bit value.
  const uint8_t bytes[] = {0x12, 0x34, 0x12, 0x34, 0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04};
  s->Write(bytes, sizeof bytes, sizeof bytes);
  s->SetPosition(0);
  EXPECT_EQ(s->ReadWordBE(), 0x1234);
  EXPECT_EQ(s->ReadWord(), 0x3412);
  EXPECT_EQ(s->ReadSmallIntBE(), -2);
  EXPECT_EQ(s->ReadCardinal(), 0x04030201u);
  EXPECT_EQ(s->ReadCardinalBE(), 0x01020304u);

  auto w = Make<TMemoryStream>();
  w->WriteByte(0xAB);
  w->WriteChar('Z');
  w->WriteWord(0x1234);
  w->WriteCardinal(0xDEADBEEF);
  w->WriteInteger(-2);
  w->WriteSingle(1.5f);
  // Multi-byte values are stored low byte first. The sizes add up as 1 + 1 + 2 + 4 + 4 + 4 = 16,
  // which puts the integer at offset 8.
  EXPECT_EQ(Contents(w.get()), std::string("\xAB" "Z\x34\x12\xEF\xBE\xAD\xDE\xFE\xFF\xFF\xFF\x00\x00\xC0\x3F", 16));
  w->SetPosition(8);
  EXPECT_EQ(w->ReadInteger(), -2);
  EXPECT_EQ(w->ReadSingle(), 1.5f);
  // One byte is left for a two-byte read, so it raises instead of returning half a value.
  w->SetPosition(15);
  EXPECT_THROW(w->ReadWord(), EStreamReadError);
}

TEST(Stream, ShortWritesRaise) {
  auto s = Make<TShortStream>();
  // With one byte per write, WriteByte still completes, but a word gets one byte of two and counts
  // as failed.
  s->Limit = 1;
  EXPECT_NO_THROW(s->WriteByte(1));
  EXPECT_THROW(s->WriteWord(1), EStreamWriteError);
  EXPECT_THROW(s->WriteAnsiText("ab"), EStreamWriteError);
  auto src = Make<TMemoryStream>();
  src->WriteAnsiText("hello");
  src->SetPosition(0);
  EXPECT_THROW(s->CopyFrom(src.get(), 5), EStreamWriteError);
}

TEST(Stream, TextWriters) {
  struct Case {
    String text;
    int32_t start, count;
    std::string bytes;
  };
  // Start is 1-based and the count is in UTF-16 units. A start of 0 is treated as 1 without
  // shortening the count, and a start past the end writes nothing. INT32_MAX means "to the end",
  // so start plus count must not be allowed to overflow.
  const Case cases[] = {
      {u"AB", 1, INT32_MAX, std::string("A\0B\0", 4)},
      {u"AB", 2, 5, std::string("B\0", 2)},
      {u"AB", 0, 1, std::string("A\0", 2)},
      {u"AB", 3, 1, ""},
      {u"", 1, 1, ""},
      {u"\u20AC", 1, 1, "\xAC\x20"},
  };
  for (const Case& c : cases) {
    auto s = Make<TMemoryStream>();
    s->WriteUnicodeText(c.text, c.start, c.count);
    EXPECT_EQ(Contents(s.get()), c.bytes);
  }
  auto a = Make<TMemoryStream>();
  a->WriteAnsiText("");
  EXPECT_EQ(a->GetSize(), 0);
  a->WriteAnsiText("hello", 4, 10);
  a->WriteAnsiText("hello", 9, 1);
  EXPECT_EQ(Contents(a.get()), "lo");
  // Larger than one chunk.
  std::string big(5000, 'x');
  // The different last character shows whether the tail behind the last full chunk arrived in its
  // place.
  big[4999] = 'y';
  a->Clear();
  a->WriteAnsiText(big);
  EXPECT_EQ(Contents(a.get()), big);
  String wide(3000, u'w');
  a->Clear();
  a->WriteUnicodeText(wide);
  EXPECT_EQ(a->GetSize(), 6000);
}

TEST(Stream, TextReaders) {
  auto s = Make<TMemoryStream>();
  s->WriteAnsiText("abcde");
  s->SetPosition(0);
  String text = u"xyz";
  // Five bytes hold two whole units: "ab" becomes 0x6261 and "cd" 0x6463. The odd "e" makes no
  // unit, and the third character of the text stays "z".
  EXPECT_EQ(s->ReadUnicodeChars(text, 1, 3), 2);
  EXPECT_EQ(text, String(u"\u6261\u6463z"));
  s->SetPosition(1);
  std::string a = "-----";
  // From index 2 the string has room for four characters, so the requested 10 is cut to 4 and the
  // string keeps its length.
  EXPECT_EQ(s->ReadAnsiChars(a, 2, 10), 4);
  EXPECT_EQ(a, "-bcde");
  std::string big(5000, '.');
  auto b = Make<TMemoryStream>();
  b->WriteAnsiText(std::string(4500, 'q'));
  b->SetPosition(0);
  EXPECT_EQ(b->ReadAnsiChars(big, 1, 5000), 4500);
  // Index 4499 is the last character read; the one behind it must still be the original dot.
  EXPECT_EQ(big.substr(4499, 2), "q.");
}

TEST(Stream, LoadFromStreamCopiesWholeSourceAndRestoresIt) {
  auto src = Make<TMemoryStream>();
  src->WriteAnsiText("0123456789");
  src->SetPosition(4);
  auto dst = Make<TMemoryStream>();
  // The old text is longer than the source, so its tail would survive if loading did not also cut
  // the size.
  dst->WriteAnsiText("old contents that are longer");
  dst->LoadFromStream(src.get());
  EXPECT_EQ(Contents(dst.get()), "0123456789");
  EXPECT_EQ(dst->GetPosition(), 0);
  EXPECT_EQ(src->GetPosition(), 4);

  auto unsized = Make<TShortStream>();
  unsized->WriteAnsiText("abc");
  unsized->HideSize = true;
  unsized->SetPosition(2);
  // Without a size to go by, loading still has to start at the source's beginning, not at its
  // position 2, and run to its end.
  dst->LoadFromStream(unsized.get());
  EXPECT_EQ(Contents(dst.get()), "abc");
  EXPECT_EQ(unsized->GetPosition(), 2);

  // A failing target still restores the source.
  auto failing = Make<TShortStream>();
  failing->Limit = 2;
  EXPECT_THROW(failing->LoadFromStream(src.get()), EStreamWriteError);
  EXPECT_EQ(src->GetPosition(), 4);
  EXPECT_EQ(failing->GetPosition(), 0);
}

TEST(Stream, CopyFrom) {
  auto src = Make<TMemoryStream>();
  std::string data(100000, 'a');
  // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so misplaced data
  // shows in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  src->WriteAnsiText(data);
  src->SetPosition(10);
  auto dst = Make<TMemoryStream>();
  // The count is an upper limit: from position 10 the copy returns the 99990 bytes that are left.
  EXPECT_EQ(dst->CopyFrom(src.get(), 1 << 30), 100000 - 10);
  EXPECT_EQ(Contents(dst.get()), data.substr(10));
  EXPECT_EQ(dst->CopyFrom(src.get(), 10), 0);
  EXPECT_EQ(dst->CopyFrom(src.get(), -1), 0);

  auto unsized = Make<TShortStream>();
  unsized->WriteAnsiText(data);
  unsized->SetPosition(0);
  unsized->HideSize = true;
  auto dst2 = Make<TMemoryStream>();
  // Here the count ends the copy, since the source hides its size and holds more than 70000 bytes.
  EXPECT_EQ(dst2->CopyFrom(unsized.get(), 70000), 70000);

  auto str = MakeRef<TStringStream>("xy");
  // The position is moved behind "xy" so that the copy appends instead of overwriting it.
  str->SetPosition(2);
  src->SetPosition(99990);
  EXPECT_EQ(str->CopyFrom(src.get(), 100), 10);
  EXPECT_EQ(str->Text(), "xy" + data.substr(99990));
}

TEST(StringStream, Basics) {
  auto s = MakeRef<TStringStream>("abc");
  EXPECT_EQ(s->GetSize(), 3);
  char buf[5];
  EXPECT_EQ(s->Read(buf, 5, 5), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  // The read left the position at 3, so these 33 characters are appended and make 36.
  s->WriteAnsiText("defghijklmnopqrstuvwxyz0123456789");
  EXPECT_EQ(s->Text(), "abcdefghijklmnopqrstuvwxyz0123456789");
  // Only a lower bound is checked: the underlying string may be longer than the text, which is why
  // the contents are compared through Text.
  EXPECT_GE(s->DataString().size(), 36u);
  s->SetSize(4);
  EXPECT_EQ(s->GetPosition(), 4);
  EXPECT_EQ(s->Text(), "abcd");
  s->SetSize(6);
  EXPECT_EQ(s->Text(), std::string("abcd\0\0", 6));
  s->Clear();
  EXPECT_EQ(s->GetSize(), 0);
  EXPECT_TRUE(s->DataString().empty());
}

TEST(Stream, ExceptionDefaultMessages) {
  // Without a message of its own, an exception reports its class name in a fixed frame; a given
  // message is used unchanged.
  EXPECT_STREQ(EStreamReadError().what(), "Tesmar Exception: \"EStreamReadError\"");
  EXPECT_STREQ(EStreamError("Incorrect Position").what(), "Incorrect Position");
  try {
    throw EStreamSeekError();
  } catch (const EStreamError& e) {
    // Caught by reference to the base class, the exception keeps the message of the derived one.
    EXPECT_STREQ(e.what(), "Tesmar Exception: \"EStreamSeekError\"");
  }
}

}  // namespace
