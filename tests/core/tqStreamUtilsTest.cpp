/*
 * Checks three wrappers around another stream: a read cache that loads whole blocks, a window onto
 * part of a source, and an adapter that offers seek, read and write calls and also serves as a
 * standard stream buffer. The sources hold bytes computed from their offsets, so a wrong position
 * shows up as a wrong value. The cache tests also look at the reads that reached the source, and
 * the window tests at the source bytes just beyond the window. Several tests keep a plain pointer
 * to the source, which is valid only while its owner lives.
 */
#include "core/io/tqStreamUtils.h"

#include <gtest/gtest.h>

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A source that records its reads and can be told to come short.
class TRecordingStream : public TMemoryStream {
 public:
  explicit TRecordingStream(int32_t size) {
    // The byte at offset p is p + 1, the same rule by which Bytes builds the expected text. The
    // position then goes back to 0, as the writes left it at the end.
    for (int32_t i = 0; i < size; ++i) WriteByte(static_cast<uint8_t>(i + 1));
    SetPosition(0);
  }
  // Holds the position before a read and the count asked for, not the count delivered.
  struct Read {
    int64_t At;
    int32_t Count;
    bool operator==(const Read&) const = default;
  };
  std::vector<Read> Reads;
  int64_t Delivered = 0;
  int32_t MaxPerRead = 1 << 30;
  int32_t ReadData(void* b, int32_t len, int32_t off, int32_t count) override {
    // Recorded before the count is cut, so the list shows what the cache requested even when the
    // source comes short; Delivered adds up what it really got.
    Reads.push_back({GetPosition(), count});
    const int32_t n = TMemoryStream::ReadData(b, len, off, std::min(count, MaxPerRead));
    Delivered += n;
    return n;
  }
};

// Gives the expected contents from offset "from" on: Bytes(40, 50) starts with the value 41.
std::string Bytes(int from, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>(from + i + 1);
  return s;
}

TEST(CachedReadStream, LoadsBlocksOnce) {
  auto* src = new TRecordingStream(100);
  auto cache = MakeRef<TCachedReadStream>(src, true, 10);
  // The requested block size of 10 is raised to 64.
  EXPECT_EQ(cache->BlockSize(), 64);
  EXPECT_EQ(cache->GetSize(), 100);
  char buf[64];
  EXPECT_EQ(cache->Read(buf, 64, 5), 5);
  EXPECT_EQ(std::string(buf, 5), Bytes(0, 5));
  // Five bytes were wanted, but the whole first block is loaded.
  EXPECT_EQ(src->Reads, (std::vector<TRecordingStream::Read>{{0, 64}}));
  EXPECT_EQ(cache->CacheCapacity(), 64);

  cache->SetPosition(40);
  // Offsets 40 to 89 cross the block border at 64. The first block is already there, so only the
  // second is fetched, with a full 64 requested although the source has just 36 bytes left.
  EXPECT_EQ(cache->Read(buf, 64, 50), 50);
  EXPECT_EQ(std::string(buf, 50), Bytes(40, 50));
  EXPECT_EQ(src->Reads.size(), 2u);
  EXPECT_EQ(src->Reads[1], (TRecordingStream::Read{64, 64}));
  EXPECT_EQ(cache->CacheCapacity(), 128);

  cache->SetPosition(95);
  // From 95 there are five bytes to the end, so the 10 asked for are cut to 5.
  EXPECT_EQ(cache->Read(buf, 64, 10), 5);
  EXPECT_EQ(std::string(buf, 5), Bytes(95, 5));
  cache->SetPosition(0);
  EXPECT_EQ(cache->Read(buf, 64, 64), 64);
  // Everything came from the cache: no further source reads.
  EXPECT_EQ(src->Reads.size(), 2u);

  cache->SetPosition(1000);
  EXPECT_EQ(cache->GetPosition(), 100);
  cache->SetPosition(-3);
  EXPECT_EQ(cache->GetPosition(), 0);
}

TEST(CachedReadStream, ShortSourceGivesOnlyWhatCame) {
  auto* src = new TRecordingStream(200);
  src->MaxPerRead = 30;
  auto cache = MakeRef<TCachedReadStream>(src, true, 64);
  std::vector<char> buf(200, 'x');
  // Each block is topped up where it ended; the bytes returned are all real.
  const int32_t n = cache->Read(buf.data(), 200, 100);
  EXPECT_GT(n, 0);
  EXPECT_LE(n, 100);
  EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(n)), Bytes(0, n));
  EXPECT_EQ(cache->GetPosition(), n);
  std::string all;
  cache->SetPosition(0);
  while (all.size() < 200) {
    const int32_t k = cache->Read(buf.data(), 200, 200);
    // A read that returned nothing would keep this loop going for ever, so the test stops there.
    ASSERT_GT(k, 0);
    all.append(buf.data(), static_cast<size_t>(k));
  }
  EXPECT_EQ(all, Bytes(0, 200));
  // No byte of the source was read twice.
  EXPECT_EQ(src->Delivered, 200);
}

TEST(CachedReadStream, SourceEndingEarlyReturnsLoadedBytesOnly) {
  // The size promises 100 bytes, the source delivers 70.
  class TLyingStream : public TRecordingStream {
   public:
    TLyingStream() : TRecordingStream(70) {}
    int64_t GetSize() override { return 100; }
  };
  auto cache = MakeRef<TCachedReadStream>(new TLyingStream(), true, 64);
  char buf[100];
  EXPECT_EQ(cache->Read(buf, 100, 100), 70);
  EXPECT_EQ(std::string(buf, 70), Bytes(0, 70));
  // The position stands at 70 of a claimed 100. The read must return 0 and not hand out unfilled
  // cache bytes as data.
  EXPECT_EQ(cache->Read(buf, 100, 10), 0);
}

TEST(CachedReadStream, OwnershipOfSource) {
  auto src = MakeRef<TMemoryStream>();
  {
    auto cache = MakeRef<TCachedReadStream>(src.get(), false, 64);
  }
  // With ownership declined, destroying the cache leaves the source with just this test's
  // reference, and it can still be used.
  EXPECT_EQ(src->RefCount(), 1);
  EXPECT_EQ(src->GetSize(), 0);
}

class PartialStream : public ::testing::Test {
 protected:
  void SetUp() override {
    Source = MakeRef<TMemoryStream>();
    // Here each byte equals its offset, without the plus one of the recording source. The writes
    // leave the position at 100.
    for (int i = 0; i < 100; ++i) Source->WriteByte(static_cast<uint8_t>(i));
  }
  TRefPtr<TMemoryStream> Source;
};

TEST_F(PartialStream, WindowBounds) {
  auto w = MakeRef<TPartialStream>(Source.get(), 10, 20, false);
  EXPECT_EQ(w->GetSize(), 20);
  EXPECT_EQ(w->GetPosition(), 0);
  // Creating the window moves the source to the window's start.
  EXPECT_EQ(Source->GetPosition(), 10);
  uint8_t buf[50];
  EXPECT_EQ(w->Read(buf, 50, 50), 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(buf[i], 10 + i);
  // The window is at its end even though the source goes on for another 70 bytes.
  EXPECT_EQ(w->Read(buf, 50, 50), 0);
  try {
    // Positions 0 to 20 are valid, 20 being the end. Unlike a memory stream, the window raises on
    // others instead of clamping them.
    w->SetPosition(21);
    FAIL();
  } catch (const EStreamError& e) {
    EXPECT_STREQ(e.what(), "Incorrect Position");
  }
  EXPECT_THROW(w->SetPosition(-1), EStreamError);
  try {
    w->SetSize(5);
    FAIL();
  } catch (const EStreamError& e) {
    EXPECT_STREQ(e.what(), "Stream Cannot be resized");
  }
  w->SetPosition(15);
  const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Window position 15 is source offset 25, so five of the ten bytes fit, at 25 to 29. Offset 29
  // gets the value 5, and offset 30 keeps its 30.
  EXPECT_EQ(w->WriteData(data, 10, 0, 10), 5);
  EXPECT_EQ(Source->GetSize(), 100);
  EXPECT_EQ(Source->Memory()[29], 5);
  EXPECT_EQ(Source->Memory()[30], 30);
}

TEST_F(PartialStream, CreationChecksTheSource) {
  // The first window would end at 110 of 100 bytes; the next two have a negative start or size. In
  // the last, start plus size exceeds 64 bits, so a plain sum could wrap round and pass the check.
  for (auto [start, size] : {std::pair<int64_t, int64_t>{90, 20}, {-1, 5}, {0, -1}, {INT64_MAX, 10}}) {
    try {
      // Ownership is requested, but a constructor that raises must leave the source to its caller.
      MakeRef<TPartialStream>(Source.get(), start, size, true);
      ADD_FAILURE();
    } catch (const EStreamError& e) {
      EXPECT_STREQ(e.what(), "Insufficient Source Size");
    }
  }
  // The failed windows did not take the source.
  EXPECT_EQ(Source->RefCount(), 1);
  // An empty window right at the end is allowed, as 100 + 0 does not pass the size.
  EXPECT_NO_THROW(MakeRef<TPartialStream>(Source.get(), 100, 0, false));
}

TEST_F(PartialStream, CopyFromStaysInsideTheWindow) {
  auto w = MakeRef<TPartialStream>(Source.get(), 10, 20, false);
  int calls = 0;
  w->SetProgressHandler([&](TPartialStream* sender) {
    EXPECT_EQ(sender, w.get());
    ++calls;
  }, 300);
  w->SetPosition(15);
  auto other = MakeRef<TStringStream>(std::string(50, '\xEE'));
  // The copy is cut to the five bytes left in the window, so it neither overwrites offset 30 nor
  // lengthens the source.
  EXPECT_EQ(w->CopyFrom(other.get(), 50), 5);
  EXPECT_EQ(calls, 2);  // one chunk, handler before and after its write
  EXPECT_EQ(Source->GetSize(), 100);
  EXPECT_EQ(Source->Memory()[29], 0xEE);
  EXPECT_EQ(Source->Memory()[30], 30);
  EXPECT_EQ(w->CopyFrom(other.get(), 50), 0);
}

TEST_F(PartialStream, ChunksAndProgress) {
  auto w = MakeRef<TPartialStream>(Source.get(), 0, 100, false);
  int calls = 0;
  w->SetProgressHandler([&](TPartialStream*) { ++calls; }, 10);
  // The chunk size is held between 256 and 1048576: 10 is raised and 5000000 is cut. Without a
  // handler the given size is ignored and 32768 is used.
  EXPECT_EQ(w->CopyBufferSize(), 256);
  w->SetProgressHandler([&](TPartialStream*) { ++calls; }, 5000000);
  EXPECT_EQ(w->CopyBufferSize(), 1048576);
  w->SetProgressHandler(nullptr, 10);
  EXPECT_EQ(w->CopyBufferSize(), 32768);
  w->SetProgressHandler([&](TPartialStream*) { ++calls; }, 256);
  auto big = MakeRef<TMemoryStream>();
  big->SetSize(1000);
  auto wb = MakeRef<TPartialStream>(big.get(), 0, 1000, false);
  wb->SetProgressHandler([&](TPartialStream*) { ++calls; }, 256);
  std::vector<uint8_t> buf(1000);
  EXPECT_EQ(wb->Read(buf.data(), 1000, 1000), 1000);
  // Reading calls the handler once per chunk. The counter was never reset, so this also shows that
  // setting a handler does not call it.
  EXPECT_EQ(calls, 4);  // 256 + 256 + 256 + 232
}

TEST(RuntimeStreamAdapter, SeekAndReadWrite) {
  auto* mem = new TMemoryStream();
  for (int i = 0; i < 100; ++i) mem->WriteByte(static_cast<uint8_t>(i));
  TRuntimeStreamAdapter a(mem);
  EXPECT_EQ(a.GetSize(), 100);
  // The second argument is the origin: 2 counts from the end, 1 from the current position and 0
  // from the start. This gives 100 - 10 = 90, then 90 + 5 = 95, then 3. The unknown origin 7 moves
  // nothing and returns the current position.
  EXPECT_EQ(a.Seek(-10, 2), 90);
  EXPECT_EQ(a.Seek(5, 1), 95);
  EXPECT_EQ(a.Seek(3, 0), 3);
  EXPECT_EQ(a.Seek(50, 7), 3);
  uint8_t buf[4];
  EXPECT_EQ(a.Read(buf, 4), 4);
  EXPECT_EQ(buf[0], 3);
  // The read went from 3 to 7, so this write lands on offset 7.
  EXPECT_EQ(a.Write("\xFF", 1), 1);
  EXPECT_EQ(mem->Memory()[7], 0xFF);
  a.SetSize(20);
  EXPECT_EQ(a.GetSize(), 20);
}

TEST(RuntimeStreamAdapter, StandardStreams) {
  auto* mem = new TMemoryStream();
  TRuntimeStreamAdapter a(mem);
  std::iostream io(&a);
  io << "hello world " << 42;
  // The flush hands buffered characters on, so that the size on the next line counts all 14.
  io.flush();
  EXPECT_EQ(mem->GetSize(), 14);
  io.seekg(0);
  std::string word;
  int number = 0;
  io >> word;
  EXPECT_EQ(word, "hello");
  // The read-ahead does not move the logical position.
  EXPECT_EQ(static_cast<int64_t>(io.tellg()), 5);
  // Reading stopped in the middle, so the write has to move to the end first or it would overwrite
  // text there.
  io.seekp(0, std::ios::end);
  io << "!";
  // Nothing is flushed here, so a "!" still held in the buffer has to be written out by this seek,
  // or the last read would miss it.
  io.seekg(6);
  io >> word >> number;
  EXPECT_EQ(word, "world");
  EXPECT_EQ(number, 42);
  char rest[4] = {};
  // Parsing 42 stopped at the "!", which is the one byte left of the four asked for.
  io.read(rest, 4);
  EXPECT_EQ(io.gcount(), 1);
  EXPECT_EQ(rest[0], '!');
}

}  // namespace
