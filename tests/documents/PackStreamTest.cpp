/*
 * Sends data through the packing and unpacking streams and compares what comes back, with zlib
 * itself as a second judge of the deflate output. Pack and Unpack create their streams by method
 * name and move the data in chunks. Packed bytes go to the place where the target stream stands,
 * so a test must move it back to that place before unpacking. Deflate data is complete only after
 * Finish or the destruction of its stream. The other tests cover seeking, damaged input, misuse,
 * the method registry and progress calls.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/io/tqStream.h"
#include "documents/zip/tqPackMethod.h"
#include "documents/zip/tqUnpackMethod.h"
#include "documents/zip/zqDeflate.h"
#include "documents/zip/zqInflate.h"
#include "imaging/zqZLib.h"

namespace {

// Takes the whole buffer, whatever the stream position is, including bytes written before the
// packed data.
std::string Contents(TMemoryStream* s) {
  return std::string(reinterpret_cast<const char*>(s->Memory()), static_cast<size_t>(s->GetSize()));
}

// Compressible but not trivial bytes.
std::string Sample(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    // A fixed start value makes the bytes the same on every run. Three bits of x pick one of eight
    // letters, so deflate can shrink the text well below half; unsigned overflow simply wraps.
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>("abcdefgh"[(x >> 16) & 7] + (i % 1000 == 0 ? 1 : 0));
  }
  return s;
}

// Packs the data with the method into dest (after what dest already holds).
void Pack(const String& method, TStream* dest, const std::string& data, int32_t chunk) {
  TRefPtr<TPackStream> p = TRefPtr<TPackStream>::Adopt(CreatePackStream(method, dest, 3));
  // A failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_TRUE(p);
  for (size_t at = 0; at < data.size(); at += static_cast<size_t>(chunk)) {
    // The last chunk may be shorter: 3000000 bytes in chunks of 70001 make 42 full writes and one
    // of 59958.
    int32_t n = static_cast<int32_t>(std::min(data.size() - at, static_cast<size_t>(chunk)));
    ASSERT_EQ(p->WriteData(data.data() + at, n, 0, n), n);
  }
  // The size counts the bytes taken in, not the packed bytes that reached dest.
  EXPECT_EQ(p->GetSize(), static_cast<int64_t>(data.size()));
  // Writes the end of the deflate data. For a store stream the cast gives null and nothing needs
  // ending.
  if (auto* d = dynamic_cast<TDeflateStream*>(p.get())) d->Finish();
}

std::string Unpack(const String& method, TStream* source, int64_t size, int32_t chunk) {
  TRefPtr<TUnpackStream> u = TRefPtr<TUnpackStream>::Adopt(CreateUnpackStream(method, source, size));
  std::string out;
  std::vector<char> buf(static_cast<size_t>(chunk));
  // A read may return fewer bytes than asked for, so only zero or less ends the loop.
  for (;;) {
    int32_t n = u->ReadData(buf.data(), chunk, 0, chunk);
    if (n <= 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  return out;
}

TEST(PackStreams, RoundTripThreeMillionBytes) {
  const std::string data = Sample(3000000);
  struct Case {
    const char16_t* Pack;
    const char16_t* Unpack;
  } cases[] = {{u"Deflate", u"Inflate"}, {u"Store", u"ReStore"}};
  for (const Case& c : cases) {
    auto dest = MakeRef<TMemoryStream>();
    dest->Write("HDR", 3, 3);  // the packed data starts where dest stands
    Pack(c.Pack, dest.get(), data, 70001);
    // Unpacking begins at the current position, so the three header bytes must be skipped.
    dest->SetPosition(3);
    EXPECT_EQ(Unpack(c.Unpack, dest.get(), static_cast<int64_t>(data.size()), 65536), data);
    std::string all = Contents(dest.get());
    EXPECT_EQ(all.substr(0, 3), "HDR");
    if (std::u16string(c.Pack) == u"Deflate") {
      // Raw deflate: no zlib header, no checksum; zlib's raw inflater takes
      // exactly the bytes written.
      EXPECT_LT(all.size(), data.size() / 2);
      z_stream z{};
      // Negative window bits tell zlib to expect raw deflate, here with a 32 KB window.
      ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
      std::string out(data.size(), '\0');
      z.next_in = reinterpret_cast<Bytef*>(all.data() + 3);
      z.avail_in = static_cast<uInt>(all.size() - 3);
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      // One call is enough because out has room for all the data. Z_STREAM_END means the final
      // block was reached, and no input left over means nothing was written after it.
      EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
      EXPECT_EQ(z.avail_in, 0u);
      inflateEnd(&z);
      EXPECT_EQ(out, data);
    }
  }
}

TEST(PackStreams, EmptyDeflateWritesTheFinalBlockOnly) {
  auto dest = MakeRef<TMemoryStream>();
  // Destroying the stream writes the end by itself. The final-block bit, two bits for fixed codes
  // and a seven-bit end code make 10 bits, hence two bytes. The length is passed to std::string
  // because the second byte is zero.
  TRefObject::Free(new TDeflateStream(dest.get(), -1));
  EXPECT_EQ(Contents(dest.get()), std::string("\x03\x00", 2));
}

TEST(PackStreams, InflateSeeksBackAndForward) {
  const std::string data = Sample(2500000);
  auto dest = MakeRef<TMemoryStream>();
  Pack(u"deflate", dest.get(), data, 1 << 20);
  dest->SetPosition(0);
  TRefPtr<TUnpackStream> u = TRefPtr<TUnpackStream>::Adopt(new TInflateStream(dest.get(), 2500000));
  std::string a(1000, '\0'), b(1000, '\0');
  u->SetPosition(2000000);
  EXPECT_EQ(u->GetPosition(), 2000000);
  ASSERT_EQ(u->ReadData(a.data(), 1000, 0, 1000), 1000);
  EXPECT_EQ(a, data.substr(2000000, 1000));
  // Deflate data unpacks only forwards, so going back from 2001000 to 10 needs earlier data to be
  // unpacked again. The third seek repeats the first and must give the same bytes.
  u->SetPosition(10);
  ASSERT_EQ(u->ReadData(b.data(), 1000, 0, 1000), 1000);
  EXPECT_EQ(b, data.substr(10, 1000));
  u->SetPosition(2000000);
  ASSERT_EQ(u->ReadData(b.data(), 1000, 0, 1000), 1000);
  EXPECT_EQ(b, a);
  // Past the end: the skipping stops where the data ends.
  u->SetPosition(9000000);
  // The position stops at the real end, 2500000, and the next read returns 0 instead of failing.
  EXPECT_EQ(u->GetPosition(), 2500000);
  EXPECT_EQ(u->ReadData(b.data(), 1000, 0, 1000), 0);
  EXPECT_EQ(u->GetSize(), 2500000);
  // Before the start: a seek error, as from every stream, and the position
  // and the data stay as they were.
  u->SetPosition(1234);
  EXPECT_THROW(u->SetPosition(-1), EStreamSeekError);
  EXPECT_THROW(u->SetPosition(INT64_MIN), EStreamSeekError);
  EXPECT_EQ(u->GetPosition(), 1234);
  ASSERT_EQ(u->ReadData(b.data(), 1000, 0, 1000), 1000);
  EXPECT_EQ(b, data.substr(1234, 1000));
}

TEST(PackStreams, Errors) {
  auto dest = MakeRef<TMemoryStream>();
  TRefPtr<TPackStream> p = TRefPtr<TPackStream>::Adopt(new TStoreStream(dest.get(), 0));
  char buf[4];
  // Written as try and catch because the message text is checked too; ADD_FAILURE catches the case
  // where nothing is thrown.
  try {
    p->ReadData(buf, 4, 0, 4);
    ADD_FAILURE();
  } catch (const EPackError& e) {
    EXPECT_STREQ(e.what(), "Invalid Operation");
  }
  TRefPtr<TUnpackStream> u = TRefPtr<TUnpackStream>::Adopt(new TRestoreStream(dest.get(), 0));
  try {
    u->WriteData(buf, 4, 0, 4);
    ADD_FAILURE();
  } catch (const EUnpackError& e) {
    EXPECT_STREQ(e.what(), "Cannot write to read-only stream");
  }
  // Stored data cannot be read from before its start.
  auto stored = MakeRef<TMemoryStream>();
  stored->WriteAnsiText("xyz");
  stored->WriteAnsiText("data");
  // Position 0 of the restoring stream is offset 3 here. Position -1 would land on the "z" in
  // front of the data, so it must be refused.
  stored->SetPosition(3);
  TRefPtr<TUnpackStream> r = TRefPtr<TUnpackStream>::Adopt(new TRestoreStream(stored.get(), 4));
  EXPECT_THROW(r->SetPosition(-1), EStreamSeekError);
  EXPECT_EQ(r->GetPosition(), 0);
  EXPECT_EQ(r->ReadData(buf, 4, 0, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "data");
  // Compressed data cut before its end marker, and data that is no deflate.
  const std::string data = Sample(200000);
  auto packed = MakeRef<TMemoryStream>();
  Pack(u"Deflate", packed.get(), data, 4096);
  std::string bytes = Contents(packed.get());
  // Half the data has no end marker, which must raise an error rather than pass as a short result.
  auto cut = MakeRef<TStringStream>(bytes.substr(0, bytes.size() / 2));
  EXPECT_THROW(Unpack(u"Inflate", cut.get(), 200000, 4096), EZDecompressionError);
  // The first three bits are all ones: a final block of type 3, which deflate reserves as invalid.
  auto junk = MakeRef<TStringStream>(std::string(100, '\xFF'));
  EXPECT_THROW(Unpack(u"Inflate", junk.get(), 100, 4096), EZDecompressionError);
}

TEST(PackStreams, RegistryAndLevels) {
  EXPECT_EQ(FindPackMethod(u"deflate"), FindPackMethod(u"Deflate"));
  EXPECT_EQ(FindPackMethod(u"DEFLATE"), &TDeflateStream::Create);
  EXPECT_EQ(FindPackMethod(u"store"), &TStoreStream::Create);
  EXPECT_EQ(FindUnpackMethod(u"restore"), &TRestoreStream::Create);
  EXPECT_EQ(FindUnpackMethod(u"inflate"), &TInflateStream::Create);
  // Packing and unpacking names are looked up separately, so an unpacking name finds no pack
  // method. Names ignore case, and an unknown name gives null.
  EXPECT_EQ(FindPackMethod(u"Inflate"), nullptr);
  EXPECT_EQ(CreateUnpackStream(u"zstd", nullptr, 0), nullptr);
  const int32_t expected[] = {-1, 0, 1, 3, 5, 7, 9};
  // Levels start at -1, so the index is shifted by one: level 2 reads expected[3], which is 3.
  for (int8_t level = -1; level <= 5; ++level) EXPECT_EQ(DeflateLevel(level), expected[level + 1]);
  // Progress after every write and every read.
  auto dest = MakeRef<TMemoryStream>();
  int writes = 0, reads = 0;
  {
    // The inner block destroys the stream, which ends the deflate data before dest is rewound and
    // read.
    TRefPtr<TPackStream> p = TRefPtr<TPackStream>::Adopt(new TDeflateStream(dest.get(), 5));
    p->OnProgress = [&](TPackStream*) { ++writes; };
    for (int i = 0; i < 3; ++i) p->Write("abc", 3, 3);
  }
  dest->SetPosition(0);
  TRefPtr<TUnpackStream> u = TRefPtr<TUnpackStream>::Adopt(new TInflateStream(dest.get(), 9));
  u->OnProgress = [&](TUnpackStream*) { ++reads; };
  char out[9];
  EXPECT_EQ(u->ReadData(out, 9, 0, 9), 9);
  EXPECT_EQ(std::string(out, 9), "abcabcabc");
  EXPECT_EQ(writes, 3);
  // Progress follows the calls, not the chunks: three writes of 3 bytes come back in one read of
  // 9.
  EXPECT_EQ(reads, 1);
}

}  // namespace
